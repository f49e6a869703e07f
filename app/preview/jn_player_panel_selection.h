#pragma once
// The timeline editor's selected block as the preview reads it by default: the block the editor-wide
// state holds, addressed by its video track index and clip index on the main timeline. A window or a
// test may hand the panel another reader instead.

#include "app/preview/jn_preview_types.h"

class CJNEditorBlockSelection : public IJNSelectedBlockSource
{
public:
    bool selectedBlock(SJNSelectedBlock* block) const override;

    // The one reader every panel and scene without a reader of its own uses.
    static CJNEditorBlockSelection* shared();
};

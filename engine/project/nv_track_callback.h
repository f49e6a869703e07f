#pragma once
// SNvTrackCallback: how the engine's threads read a track's own effects (track video effects,
// stickers, captions, compound caption items) while a timeline plays or exports, and named track
// properties. Called from engine threads concurrently with edits on the GUI thread.

#include "engine/foundation/nv_types.h"
#include "engine/foundation/nv_variant.h"

class INvEffectSettings;
struct SNvFxDescription;

class SNvTrackCallback
{
public:
    virtual void GetFxIds(CNvVector<int64_t>* ids) = 0;
    virtual bool GetFxDescription(int64_t effectId, SNvFxDescription* description) = 0;
    virtual bool FillFxSettings(int64_t effectId, INvEffectSettings* settings) = 0;
    virtual CNvVariant GetProperty(const CNvString& name) = 0;

protected:
    ~SNvTrackCallback() = default;
};

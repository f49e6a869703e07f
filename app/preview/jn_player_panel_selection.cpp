#include "app/preview/jn_player_panel_selection.h"

#include "app/model/jn_engine_manager.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_timeline_widget_manager.h"

bool CJNEditorBlockSelection::selectedBlock(SJNSelectedBlock* block) const
{
    // Never creates the editor's state: without one nothing is selected.
    CJNTimelineWidgetManager* state = CJNTimelineWidgetManager::existingInstance();
    CJNClipWidget* selected = state ? state->selectedClipWidget() : nullptr;
    if (!selected || !block)
        return false;
    block->trackType = selected->trackType();
    block->clipType = selected->clipType();
    block->videoTrackIndex =
        selected->videoTrackIndex(CJNEngineManager::getInstance()->mainTimelinePointer().data());
    // Blocks are addressed by the index of their clip on the track.
    block->indexInTrack = selected->clipIndex() >= 0 ? selected->clipIndex() : selected->indexInTrack();
    return true;
}

CJNEditorBlockSelection* CJNEditorBlockSelection::shared()
{
    static CJNEditorBlockSelection reader;
    return &reader;
}

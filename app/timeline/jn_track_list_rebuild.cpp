// The track list laid out afresh from the model: after opening a draft, after undo and redo, after a
// paste and after commands that change several rows at once.
//
// Rows come back where they were through the row positions saved in the tracks and timeline filters
// (uiIndex): effect rows first, then the video rows, the main row and the audio rows. A track or a
// filter whose saved position does not fit that sequence (a gap, a duplicate, a project written by
// hand) still plays, so it still gets a row: after the rows whose positions matched, and then every
// position is written afresh.

#include "app/model/jn_engine_manager.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_track_widget.h"

#include <QList>
#include <QVector>

#include <algorithm>

namespace {

// The tracks in the order their rows take, top to bottom from position `first`: each position takes
// the first not yet placed track whose uiIndex equals it; the tracks that match no position follow
// in `rest` order.
QList<CJNTrack*> OrderBySavedPosition(const QList<CJNTrack*>& tracks, int first, const QList<CJNTrack*>& rest)
{
    QList<CJNTrack*> placed;
    QList<CJNTrack*> left = tracks;
    for (int a = first, n = int(tracks.size()); n > 0; --n) {
        const auto it = std::find_if(left.begin(), left.end(), [a](CJNTrack* t) { return t->uiIndex == a; });
        if (it == left.end())
            continue;
        placed.append(*it);
        left.erase(it);
        ++a;
    }
    for (CJNTrack* t : rest)
        if (left.contains(t))
            placed.append(t);
    return placed;
}

} // namespace

void CJNTrackListWidget::rebuildRows(CJNTimeline* timeline)
{
    if (!timeline || !mainTrackRow())
        return;
    CJNTimelineWidgetManager* model = CJNTimelineWidgetManager::instance();

    // Every block goes first (rows taken out of the list are deleted later, and must not count as
    // holding blocks meanwhile), then every row between the null rows except the main row. The main
    // row and its frozen copy stay, and so do their blocks while a main track will stand behind them
    // again: their own rebuild below fills in again the blocks of clips that are unchanged.
    const bool keepMainBlocks = timeline->videoTrackCount() >= 2;
    for (int i = 1; i < count() - 1; ++i)
        if (CJNTrackWidget* row = trackRowAt(i))
            if (!keepMainBlocks || row != mainTrackRow())
                row->clearClipWidgets();
    if (frozenMainTrackRow() && !keepMainBlocks)
        frozenMainTrackRow()->clearClipWidgets();
    topNullTrackRow()->deleteChildWidgets();
    bottomNullTrackRow()->deleteChildWidgets();
    // A block being added from the browser was among them: that add is over.
    if (m_addingBlock || m_clipAddState == ClipAddState_Adding) {
        m_addingBlock = nullptr;
        m_clipAddState = ClipAddState_Cancelled;
    }
    onRemoveEmptyTrack();
    mainTrackRow()->setTrack(nullptr);
    if (frozenMainTrackRow())
        frozenMainTrackRow()->setTrack(nullptr);
    model->setAllTrackEmpty(true);
    model->setSelectedClipWidget(nullptr);

    // Effect rows: one per distinct saved position, in ascending order, numbered from 1. An effect
    // the browser previews is its own, for three seconds, as its preview track is: no row, no block.
    QVector<CJNTimelineFilter*> filters;
    timeline->getTimelineFilters(filters);
    filters.erase(std::remove_if(filters.begin(), filters.end(),
                                 [](const CJNTimelineFilter* f) { return !f || f->isPreview; }),
                  filters.end());
    QList<int> layers;
    for (CJNTimelineFilter* filter : qAsConst(filters))
        if (filter && !layers.contains(filter->uiIndex))
            layers.append(filter->uiIndex);
    std::sort(layers.begin(), layers.end());
    for (CJNTimelineFilter* filter : qAsConst(filters))
        if (filter)
            filter->uiIndex = 1 + layers.indexOf(filter->uiIndex);
    int a = 1;
    for (int k = 0; k < layers.size(); ++k, ++a)
        if (CJNTrackWidget* row = createTrackRow(EffectRow, a, false))
            row->rebuildClipWidgets();

    // Video rows above the main row: those without a matching position keep the engine's order,
    // the highest track on top.
    QList<CJNTrack*> videoTracks;
    for (int64_t i = 2; i < timeline->videoTrackCount(); ++i)
        // A material's preview track is the browser's, for three seconds: it gets no row.
        if (CJNTrack* track = timeline->getVideoTrackByIndex(uint32_t(i)); track && !track->isPreview())
            videoTracks.append(track);
    QList<CJNTrack*> videoRest = videoTracks;
    std::reverse(videoRest.begin(), videoRest.end());
    for (CJNTrack* track : OrderBySavedPosition(videoTracks, a, videoRest)) {
        if (CJNTrackWidget* row = createTrackRow(VideoRow, a, false)) {
            row->setTrack(track);
            row->rebuildClipWidgets();
        }
        ++a;
    }

    if (timeline->videoTrackCount() < 2) {
        // No main track: an empty editor.
        if (CJNClipWidget* selected = model->selectedClipWidget()) {
            selected->setSelected(false);
            model->setSelectedClipWidget(nullptr);
        }
        if (model->takeSelectionChanged())
            emit curEditClipChanged();
        if (QWidget* tip = mainTrackRow()->tipWidget())
            tip->show();
        renumberRows();
        emit updateTrack();
        return;
    }

    CJNVideoTrack* mainTrack = timeline->getVideoTrackByIndex(1);
    mainTrackRow()->setTrack(mainTrack);
    if (frozenMainTrackRow())
        frozenMainTrackRow()->setTrack(mainTrack);
    mainTrackRow()->setHighlighted(false);
    mainTrackRow()->rebuildClipWidgets();
    mainTrackRow()->syncMainRowTwin();
    model->setAllTrackEmpty(false);
    a = rowIndexOf(mainTrackRow()) + 1;

    // Audio rows below the main row: those without a matching position in the engine's order.
    QList<CJNTrack*> audioTracks;
    for (int64_t i = 0; i < timeline->audioTrackCount(); ++i)
        if (CJNTrack* track = timeline->getAudioTrackByIndex(uint32_t(i)))
            audioTracks.append(track);
    for (CJNTrack* track : OrderBySavedPosition(audioTracks, a, audioTracks)) {
        if (CJNTrackWidget* row = createTrackRow(AudioRow, a, false)) {
            row->setTrack(track);
            row->rebuildClipWidgets();
        }
        ++a;
    }

    // The tip shows exactly when no row of the program holds a block.
    CJNTrackWidget::updateEmptyTimelineState();
    // No current row after a rebuild (the highlight went with the rows).
    m_currentTrackRow = nullptr;
    renumberRows();
    emit signalAssetRefCountChanged(usedAssetPaths(), true);
    onRemoveEmptyTrack();
}

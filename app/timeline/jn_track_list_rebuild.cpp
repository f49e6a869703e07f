// The track list laid out afresh from the model: what opening a draft (and, later, undo and paste)
// needs to show the project's rows.

#include "app/model/jn_filter.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_track_widget.h"

#include <QList>
#include <QVector>

#include <algorithm>

void CJNTrackListWidget::rebuildRows(CJNTimeline* timeline)
{
    if (!timeline || !mainTrackRow())
        return;
    // Every row between the two null rows goes, except the main row, which is bound anew.
    for (int i = count() - 2; i >= 1; --i)
        if (trackRowAt(i) != mainTrackRow())
            delete takeItem(i);
    CJNVideoTrack* mainTrack = timeline->getVideoTrackByIndex(1);
    mainTrackRow()->setTrack(mainTrack);
    if (frozenMainTrackRow())
        frozenMainTrackRow()->setTrack(mainTrack);

    QVector<CJNTimelineFilter*> filters;
    timeline->getTimelineFilters(filters);
    QList<int> layers;
    for (CJNTimelineFilter* filter : qAsConst(filters))
        if (!layers.contains(filter->uiIndex))
            layers.append(filter->uiIndex);
    std::sort(layers.begin(), layers.end());
    for (CJNTimelineFilter* filter : qAsConst(filters))
        filter->uiIndex = 1 + layers.indexOf(filter->uiIndex);
    for (int k = 0; k < layers.size(); ++k)
        createTrackRow(EffectRow, 1 + k, false);
    for (int64_t i = 2; i < timeline->videoTrackCount(); ++i)
        if (CJNTrackWidget* row = createTrackRow(VideoRow, 1 + layers.size(), false))
            row->setTrack(timeline->getVideoTrackByIndex(uint32_t(i)));
    for (int64_t i = 0; i < timeline->audioTrackCount(); ++i)
        if (CJNTrackWidget* row = createTrackRow(AudioRow, count() - 1, false))
            row->setTrack(timeline->getAudioTrackByIndex(uint32_t(i)));

    renumberRows();
    for (int i = 1; i < count() - 1; ++i)
        if (CJNTrackWidget* row = trackRowAt(i))
            row->rebuildClipWidgets();
    mainTrackRow()->syncMainRowTwin();
    renumberRows();
}

#pragma once
// The timeline rows' one invariant, checked after every test operation: the track list is a faithful
// picture of the edit model.
// - Each main, video and audio row holds one block per engine clip of its track, in clip order, each
//   recording that clip's index, with the clip's timeline times and trims in ms and the block family
//   and kind the clip makes (a media clip a video block, carriers the block of their item); carriers
//   whose item is gone make no block.
// - Each effect row holds the timeline filters whose uiIndex is the row's position: one adjust block
//   per "Adjust" group when the first filter carries one, else one effect or filter block per filter.
// - Every cut between two touching video blocks carries exactly one marker linked to both, bound to
//   the engine's transition at that cut when there is one; no other markers.
// - Every track's uiIndex is its row's position in the list.
// Header-only: the application's libraries sit above the support library.

#include "app/model/jn_clip.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/model/jn_track_caption.h"
#include "app/model/jn_track_compound_caption.h"
#include "app/model/jn_track_sticker.h"
#include "app/model/jn_transition.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_track_widget.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <gtest/gtest.h>

namespace vantrel::test {

namespace rows_detail {

struct SExpectedBlock
{
    int clipIndex = -1;
    int family = 0;
    int kind = 6;
    int64_t start = 0, end = 0, trimIn = 0, trimOut = 0;
    QObject* bound = nullptr; // the item a carrier's block stands for
};

// The block the model says clip `index` of a video track makes, or false for none.
inline bool ExpectedVideoBlock(CJNVideoTrack* track, int index, SExpectedBlock* out)
{
    auto* clip = qobject_cast<CJNVideoClip*>(track->getClipByIndex(index));
    if (!clip)
        return false;
    out->clipIndex = index;
    out->start = clip->getInPoint() / 1000;
    out->end = clip->getOutPoint() / 1000;
    out->trimIn = clip->getTrimIn() / 1000;
    out->trimOut = clip->getTrimOut() / 1000;
    const int64_t probe = clip->getInPoint() + 1;
    switch (clip->getClipType()) {
    case 0:
        out->family = 0;
        out->kind = 6;
        return true;
    case 1: {
        QVector<CJNTrackSticker*> found;
        track->getStickersByTimelinePosition(probe, found);
        if (found.isEmpty())
            return false;
        out->family = 2;
        out->kind = 5;
        out->bound = found.last();
        return true;
    }
    case 2:
    case 3:
    case 4: {
        QVector<CJNTrackCaption*> found;
        track->getCaptionsByTimelinePosition(probe, found);
        if (found.isEmpty())
            return false;
        out->family = 2;
        out->kind = clip->getClipType() == 4 ? 1 : 0;
        out->bound = found.last();
        return true;
    }
    case 5: {
        QVector<CJNTrackCompoundCaption*> found;
        track->getCompoundCaptionsByTimelinePosition(probe, found);
        if (found.isEmpty())
            return false;
        out->family = 2;
        out->kind = 3;
        out->bound = found.last();
        return true;
    }
    default:
        return false;
    }
}

inline QString Describe(const CJNClipWidget* b)
{
    return QString("block(family %1 kind %2 clip %3 [%4, %5] trim [%6, %7])")
        .arg(b->trackType())
        .arg(b->clipType())
        .arg(b->clipIndex())
        .arg(b->startTime())
        .arg(b->endTime())
        .arg(b->trimIn())
        .arg(b->trimOut());
}

inline void CheckClipRow(CJNTrackWidget* row, const QString& where, QStringList& faults)
{
    CJNTrack* track = row->track();
    QVector<SExpectedBlock> expected;
    auto* video = qobject_cast<CJNVideoTrack*>(track);
    for (int i = 0; i < track->clipCount(); ++i) {
        SExpectedBlock e;
        if (video) {
            if (ExpectedVideoBlock(video, i, &e))
                expected.append(e);
        } else if (CJNClip* clip = track->getClipByIndex(i)) {
            e.clipIndex = i;
            e.family = 1;
            e.start = clip->getInPoint() / 1000;
            e.end = clip->getOutPoint() / 1000;
            e.trimIn = clip->getTrimIn() / 1000;
            e.trimOut = clip->getTrimOut() / 1000;
            expected.append(e);
        }
    }
    const QList<CJNClipWidget*> blocks = row->clipWidgets();
    if (blocks.size() != expected.size()) {
        faults << QString("%1: %2 blocks for %3 clips that make one").arg(where).arg(blocks.size()).arg(expected.size());
        return;
    }
    for (int i = 0; i < blocks.size(); ++i) {
        const CJNClipWidget* b = blocks[i];
        const SExpectedBlock& e = expected[i];
        if (b->clipIndex() != e.clipIndex || b->trackType() != e.family || b->clipType() != e.kind ||
            b->startTime() != e.start || b->endTime() != e.end || b->trimIn() != e.trimIn ||
            b->trimOut() != e.trimOut || (e.bound && b->boundObject() != e.bound))
            faults << QString("%1 block %2: %3, model clip %4 family %5 kind %6 [%7, %8] trim [%9, %10]")
                          .arg(where)
                          .arg(i)
                          .arg(Describe(b))
                          .arg(e.clipIndex)
                          .arg(e.family)
                          .arg(e.kind)
                          .arg(e.start)
                          .arg(e.end)
                          .arg(e.trimIn)
                          .arg(e.trimOut);
        if (b->parentWidget() != row || b->trackWidget() != row)
            faults << QString("%1 block %2 does not belong to its row").arg(where).arg(i);
    }
    // Markers: one per touching cut between two video blocks.
    int touching = 0;
    for (int i = 0; i + 1 < blocks.size(); ++i) {
        CJNClipWidget* a = blocks[i];
        CJNClipWidget* b = blocks[i + 1];
        if (a->trackType() != 0 || b->trackType() != 0 || b->startTime() != a->endTime())
            continue;
        ++touching;
        CJNClipWidget* marker = a->nextTransition();
        if (!marker || marker->prevClip() != a || marker->nextClip() != b || b->prevTransition() != marker ||
            !row->transitionWidgets().contains(marker)) {
            faults << QString("%1: cut %2 has no linked marker").arg(where).arg(i);
            continue;
        }
        CJNTransition* engine = nullptr;
        if (video && b->clipIndex() == a->clipIndex() + 1)
            engine = video->getTransitionByIndex(a->clipIndex());
        if (marker->boundObject() != engine)
            faults << QString("%1: marker of cut %2 bound to %3, engine transition %4")
                          .arg(where)
                          .arg(i)
                          .arg(quintptr(marker->boundObject()), 0, 16)
                          .arg(quintptr(engine), 0, 16);
    }
    if (row->transitionWidgets().size() != touching)
        faults << QString("%1: %2 markers for %3 touching cuts").arg(where).arg(row->transitionWidgets().size()).arg(touching);
}

inline void CheckEffectRow(CJNTrackWidget* row, CJNTimeline* timeline, int position, const QString& where,
                           QStringList& faults)
{
    QVector<CJNTimelineFilter*> all;
    if (timeline)
        timeline->getTimelineFilters(all);
    QList<CJNTimelineFilter*> filters;
    for (CJNTimelineFilter* f : all)
        if (f && f->uiIndex == position)
            filters.append(f);
    const QList<CJNClipWidget*> blocks = row->clipWidgets();
    const QString adjust = QStringLiteral("Adjust");
    if (!filters.isEmpty() && !filters.first()->getAttachment(adjust).isEmpty()) {
        int b = 0;
        while (!filters.isEmpty()) {
            const QString group = filters.first()->getAttachment(adjust);
            QList<QObject*> members{filters.takeFirst()};
            for (int i = 0; i < filters.size();) {
                if (filters[i]->getAttachment(adjust) == group)
                    members.append(filters.takeAt(i));
                else
                    ++i;
            }
            if (b >= blocks.size()) {
                faults << QString("%1: adjust group %2 has no block").arg(where).arg(group);
                return;
            }
            const CJNClipWidget* block = blocks[b++];
            auto* first = static_cast<CJNTimelineFilter*>(members.first());
            if (block->trackType() != 2 || block->clipType() != 8 || block->adjustFilters() != members ||
                block->startTime() != first->getInPoint() / 1000 ||
                block->endTime() != (first->getInPoint() + first->getDuration()) / 1000)
                faults << QString("%1: adjust block %2 is %3").arg(where).arg(b - 1).arg(Describe(block));
        }
        if (b != blocks.size())
            faults << QString("%1: %2 blocks for %3 adjust groups").arg(where).arg(blocks.size()).arg(b);
        return;
    }
    if (blocks.size() != filters.size()) {
        faults << QString("%1: %2 blocks for %3 filters").arg(where).arg(blocks.size()).arg(filters.size());
        return;
    }
    for (int i = 0; i < blocks.size(); ++i) {
        const CJNClipWidget* b = blocks[i];
        CJNTimelineFilter* f = filters[i];
        const int kind = f->uiType == 1 ? 7 : 6;
        if (b->trackType() != 2 || b->clipType() != kind || b->boundObject() != f ||
            b->startTime() != f->getInPoint() / 1000 || b->endTime() != (f->getInPoint() + f->getDuration()) / 1000)
            faults << QString("%1: block %2 is %3 for filter %4").arg(where).arg(i).arg(Describe(b)).arg(f->displayName);
    }
}

} // namespace rows_detail

// Checks the whole list (and the main row's frozen copy) against the model.
inline ::testing::AssertionResult RowsMatchModel(CJNTrackListWidget* list, CJNTimeline* timeline)
{
    using namespace rows_detail;
    QStringList faults;
    if (!list)
        return ::testing::AssertionFailure() << "no track list";
    for (int i = 1; i < list->count() - 1; ++i) {
        CJNTrackWidget* row = list->trackRowAt(i);
        const QString where = QString("row %1").arg(i);
        if (!row) {
            faults << where + ": no row";
            continue;
        }
        if (CJNTrack* track = row->track()) {
            if (track->uiIndex != i)
                faults << QString("%1: track uiIndex %2").arg(where).arg(track->uiIndex);
            CheckClipRow(row, where, faults);
        } else if (row->rowKind() == EffectRow) {
            CheckEffectRow(row, timeline, i, where, faults);
        } else if (!row->clipWidgets().isEmpty()) {
            faults << where + ": blocks without a track";
        }
    }
    CJNTrackWidget* frozen = list->frozenMainTrackRow();
    if (frozen && frozen->track())
        CheckClipRow(frozen, QStringLiteral("frozen copy"), faults);
    for (CJNTrackWidget* row : {list->topNullTrackRow(), list->bottomNullTrackRow()})
        if (row && !row->clipWidgets().isEmpty())
            faults << QStringLiteral("a null row holds blocks");
    if (faults.isEmpty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << faults.join(QLatin1Char('\n')).toStdString();
}

} // namespace vantrel::test

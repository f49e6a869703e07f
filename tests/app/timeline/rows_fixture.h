#pragma once
// The track rows' tests: the manager's main timeline emptied down to its background and main track,
// a fresh editor-wide state at UI scale 1.0, a shown track list over it, and helpers that add rows,
// carriers with their items and timeline filters, rebuild every row from the model and check the
// rows' invariant.

#include "tests/app/persistence/asset_package_fakes.h"
#include "tests/app/persistence/main_timeline_fixture.h"
#include "tests/app/timeline/event_pump.h"
#include "tests/support/indexed_clips.h"
#include "tests/support/timeline_rows_invariant.h"

#include "app/model/jn_engine_manager.h"
#include "app/widgets/common/jn_shell_resources.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_effect_clip_widget.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_track_widget.h"
#include "app/timeline/jn_transition_clip_widget.h"
#include "app/timeline/jn_video_clip_widget.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <optional>

namespace rowstest {

using vantrel::test::RowsMatchModel;
using vantrel::test::kSecond;

using timelinetest::Pump;

// Waits (pumping events) until the predicate holds or the time is up; answers the predicate.
template <typename Predicate> bool WaitFor(Predicate predicate, int ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!predicate() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return predicate();
}

class RowsTest : public undotest::MainTimelineTest
{
public:
    static void SetUpTestSuite()
    {
        undotest::MainTimelineTest::SetUpTestSuite();
        ensureShellResources();
    }

    void SetUp() override
    {
        keepingCaptions.emplace();
        undotest::MainTimelineTest::SetUp();
        if (HasFatalFailure())
            return;
        indexed = vantrel::test::IndexedClip();
        ASSERT_FALSE(indexed.isEmpty());
        CJNTimelineWidgetManager::destroyInstance();
        model = CJNTimelineWidgetManager::instance();
        model->setUiScale(1.0f);
        list = std::make_unique<CJNTrackListWidget>();
        list->resize(1600, 600);
        list->show();
        list->renumberRows();
        Pump();
    }

    void TearDown() override
    {
        list.reset();
        CJNTimelineWidgetManager::destroyInstance();
        model = nullptr;
        undotest::MainTimelineTest::TearDown();
        keepingCaptions.reset();
    }

    std::optional<vantrel::test::CScopedKeepingCaptionParts> keepingCaptions;

    CJNTrackWidget* MainRow() const { return list->mainTrackRow(); }

    // A video row with a new engine track directly above the main row.
    CJNTrackWidget* AddVideoRow()
    {
        return list->createTrackRow(VideoRow, list->rowIndexOf(list->mainTrackRow()), true);
    }
    // An audio row with a new engine track directly below the main row.
    CJNTrackWidget* AddAudioRow()
    {
        return list->createTrackRow(AudioRow, list->rowIndexOf(list->mainTrackRow()) + 1, true);
    }
    // An effect row directly below the top null row.
    CJNTrackWidget* AddEffectRow()
    {
        CJNTrackWidget* row = list->createTrackRow(EffectRow, 1, false);
        list->renumberRows();
        return row;
    }

    // A carrier clip of the given type at [in, in + duration) µs.
    CJNVideoClip* AddCarrier(CJNVideoTrack* track, int64_t in, int64_t duration, int type)
    {
        auto* clip = qobject_cast<CJNVideoClip*>(
            track->addClip(undotest::Manager().transparentImagePath(), in, 0, duration));
        if (clip)
            clip->setClipType(type);
        return clip;
    }
    CJNTrackCaption* AddCaption(CJNVideoTrack* track, int64_t in, int64_t duration, const QString& text,
                                int carrierType = 2)
    {
        if (!AddCarrier(track, in, duration, carrierType))
            return nullptr;
        return track->addCaption(text, in, duration, QString(), false);
    }
    CJNTrackSticker* AddSticker(CJNVideoTrack* track, int64_t in, int64_t duration)
    {
        if (!AddCarrier(track, in, duration, 1))
            return nullptr;
        return track->addAnimatedSticker(in, duration, vantrel::test::projectxml::kStickerPackage, false, QString(),
                                         false);
    }
    CJNTrackCompoundCaption* AddCompound(CJNVideoTrack* track, int64_t in, int64_t duration)
    {
        if (!AddCarrier(track, in, duration, 5))
            return nullptr;
        return track->addCompoundCaption(in, duration, vantrel::test::projectxml::kOneItemCompound);
    }
    CJNTimelineFilter* AddFilter(int64_t in, int64_t duration, int uiIndex, int uiType = 0,
                                 const QString& adjust = QString(), const QString& name = QStringLiteral("Sharpen"))
    {
        CJNTimelineFilter* filter = timeline->addBuiltinTimelineVideoFx(in, duration, name);
        if (!filter)
            return nullptr;
        filter->uiIndex = uiIndex;
        filter->uiType = uiType;
        filter->displayName = name;
        if (!adjust.isEmpty())
            filter->setAttachment(QStringLiteral("Adjust"), adjust);
        return filter;
    }

    // Every row rebuilt from the model (the frozen copy with the main row), as the list's rebuild
    // will do it.
    void RebuildAll()
    {
        list->renumberRows();
        for (int i = 1; i < list->count() - 1; ++i)
            if (CJNTrackWidget* row = list->trackRowAt(i))
                row->rebuildClipWidgets();
        MainRow()->syncMainRowTwin();
        list->renumberRows();
        Pump();
    }

    // Rows laid out afresh from the model, as the list's full rebuild does: effect rows first (in
    // the order of their filters' uiIndex), then the video tracks topmost-first, the main row and the
    // audio tracks; every row rebuilt.
    void LayRowsOut()
    {
        for (int i = list->count() - 2; i >= 1; --i)
            if (list->trackRowAt(i) != MainRow())
                delete list->takeItem(i);
        Pump();
        CJNVideoTrack* mainTrack = timeline->getVideoTrackByIndex(1);
        MainRow()->setTrack(mainTrack);
        list->frozenMainTrackRow()->setTrack(mainTrack);
        QVector<CJNTimelineFilter*> filters;
        timeline->getTimelineFilters(filters);
        QList<int> layers;
        for (CJNTimelineFilter* f : filters)
            if (!layers.contains(f->uiIndex))
                layers.append(f->uiIndex);
        std::sort(layers.begin(), layers.end());
        for (CJNTimelineFilter* f : filters)
            f->uiIndex = 1 + layers.indexOf(f->uiIndex);
        for (int k = 0; k < layers.size(); ++k)
            list->createTrackRow(EffectRow, 1 + k, false);
        for (int64_t i = 2; i < timeline->videoTrackCount(); ++i)
            list->createTrackRow(VideoRow, 1 + layers.size(), false)
                ->setTrack(timeline->getVideoTrackByIndex(uint32_t(i)));
        for (int64_t i = 0; i < timeline->audioTrackCount(); ++i)
            list->createTrackRow(AudioRow, list->count() - 1, false)
                ->setTrack(timeline->getAudioTrackByIndex(uint32_t(i)));
        RebuildAll();
    }

    ::testing::AssertionResult Matches() { return RowsMatchModel(list.get(), timeline); }

    QString indexed;
    CJNTimelineWidgetManager* model = nullptr;
    std::unique_ptr<CJNTrackListWidget> list;
};

} // namespace rowstest

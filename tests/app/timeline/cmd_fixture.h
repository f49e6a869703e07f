#pragma once
// The edit commands' tests: the whole timeline widget over the manager's main timeline, rows laid
// out from the model by the list's rebuild, a first undo snapshot, and the checks every command is
// held to: the engine's timeline is consistent, the wrappers match the engine, the rows match the
// model, and a command records one named step (undo gives the model back exactly, redo the result)
// or none (the model as it was).

#include "tests/app/persistence/asset_package_fakes.h"
#include "tests/app/timeline/event_pump.h"
#include "tests/app/timeline/frame_widget_fixture.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/timeline_rows_invariant.h"

#include "app/model/jn_engine_manager.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_track_caption.h"
#include "app/widgets/common/jn_shell_resources.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_timeline_consistency.h"

#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <memory>
#include <optional>

namespace cmdtest {

using frametest::Model;
using undotest::DumpModel;
using undotest::Manager;
using vantrel::test::kSecond;

using timelinetest::Pump;

// A 4 s picture with a 440 Hz sound.
inline QString VideoWithSound()
{
    return vantrel::test::RequiredMediaFixture({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30", "-f", "lavfi",
                                                "-i", "sine=frequency=440:sample_rate=48000", "-t", "4", "-c:v",
                                                "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a",
                                                "aac", "-shortest"},
                                               QStringLiteral("cmd_320x240_tone_4s.mp4"));
}

class CommandsTest : public frametest::FrameWidgetTest
{
public:
    static void SetUpTestSuite()
    {
        frametest::FrameWidgetTest::SetUpTestSuite();
        ensureShellResources();
    }
    void SetUp() override
    {
        keepingCaptions.emplace();
        frametest::FrameWidgetTest::SetUp();
    }
    void TearDown() override
    {
        frametest::FrameWidgetTest::TearDown();
        keepingCaptions.reset();
    }

    std::optional<vantrel::test::CScopedKeepingCaptionParts> keepingCaptions;

    CJNTrackListWidget* List() const { return widget->trackListWidget(); }
    CJNTrackWidget* MainRow() const { return List()->mainTrackRow(); }
    QPushButton* Button(const char* name) const { return widget->findChild<QPushButton*>(QLatin1String(name)); }

    // The rows laid out from the model as opening a draft does, and a first snapshot to undo to.
    void LoadRows()
    {
        widget->initViewport();
        widget->setTimeline(timeline);
        List()->rebuildRows(timeline);
        // Times resolve to the frame at the content's zoom, not at the start view's: the editable
        // length follows the content, as when it was added, and the view fits it.
        widget->onChangeTotalDuration(std::max<int64_t>(timeline->getDuration(), kSecond));
        widget->zoomToFit();
        widget->updateEditButtons();
        Manager().saveCurrentOperation(QStringLiteral("start"));
        Pump();
        Check("loaded");
    }

    // A video track above the main track, its uiIndex set as the list numbers it.
    CJNVideoTrack* AddVideoTrack() { return timeline->appendVideoTrack(); }
    // Undo and redo make every wrapper anew: tracks are fetched again after each step.
    CJNVideoTrack* Main() const { return timeline->getVideoTrackByIndex(1); }
    CJNAudioTrack* Sound(uint32_t i = 0) const { return timeline->getAudioTrackByIndex(i); }
    int VideoClipCount() const
    {
        int clips = 0;
        for (int64_t i = 1; i < timeline->videoTrackCount(); ++i)
            clips += timeline->getVideoTrackByIndex(uint32_t(i))->clipCount();
        return clips;
    }

    CJNTrackCaption* AddCaption(CJNVideoTrack* track, int64_t in, int64_t duration, const QString& text)
    {
        auto* carrier =
            qobject_cast<CJNVideoClip*>(track->addClip(Manager().transparentImagePath(), in, 0, duration));
        if (!carrier)
            return nullptr;
        carrier->setClipType(2);
        return track->addCaption(text, in, duration, QString(), false);
    }
    CJNTimelineFilter* AddFilter(int64_t in, int64_t duration, int uiIndex)
    {
        CJNTimelineFilter* filter = timeline->addBuiltinTimelineVideoFx(in, duration, QStringLiteral("Sharpen"));
        if (filter) {
            filter->uiIndex = uiIndex;
            filter->displayName = QStringLiteral("Sharpen");
        }
        return filter;
    }

    // Selects a block as a click does and lets the buttons follow.
    void Select(CJNClipWidget* block)
    {
        if (CJNClipWidget* old = Model()->selectedClipWidget())
            old->setSelected(false);
        if (block)
            block->setSelected(true);
        Model()->setSelectedClipWidget(block);
        Model()->takeSelectionChanged();
        widget->onCurEditClipChanged();
    }
    void SetNeedle(int64_t ms) { widget->setNeedleTime(ms); }

    // The three pictures of the model agree.
    void Check(const char* where)
    {
        SCOPED_TRACE(where);
        CNvProjTimeline* engine = undotest::EngineOf<CNvProjTimeline>(timeline);
        ASSERT_NE(engine, nullptr);
        CNvString error;
        EXPECT_TRUE(NvCheckTimelineConsistency(engine, &error)) << error.toStdString();
        undotest::ExpectWrappersMatchEngine(*timeline);
        EXPECT_TRUE(vantrel::test::RowsMatchModel(List(), timeline));
    }

    // Runs a command and holds it to one step named `step`, or to none when `step` is null.
    template <typename Command> void ExpectStep(const char* step, Command command)
    {
        SCOPED_TRACE(step ? step : "no step");
        const QString before = DumpModel(*timeline);
        const int32_t index = Manager().undoIndex();
        command();
        Pump();
        Check("after the command");
        const QString after = DumpModel(*timeline);
        if (!step) {
            EXPECT_EQ(Manager().undoIndex(), index);
            EXPECT_EQ(Manager().undoCount(), index + 1);
            return;
        }
        ASSERT_EQ(Manager().undoIndex(), index + 1) << "one step";
        EXPECT_EQ(Manager().undoCount(), index + 2);
        EXPECT_TRUE(Button("btn_undo")->isEnabled());
        widget->on_btn_undo_clicked();
        Pump();
        Check("undone");
        EXPECT_EQ(DumpModel(*timeline).toStdString(), before.toStdString());
        EXPECT_EQ(Model()->selectedClipWidget(), nullptr);
        EXPECT_TRUE(Button("btn_redo")->isEnabled());
        widget->on_btn_redo_clicked();
        Pump();
        Check("redone");
        EXPECT_EQ(DumpModel(*timeline).toStdString(), after.toStdString());
        // The step's name: one step back in the history and forward again answers it.
        Manager().undo();
        EXPECT_EQ(Manager().redo(), QString::fromLatin1(step));
        List()->rebuildRows(timeline);
        Pump();
        Check("history walked");
        EXPECT_EQ(DumpModel(*timeline).toStdString(), after.toStdString());
    }

    // Watches for the next popup menu: fn runs on it once it is open, then it closes. Destroy the
    // watch after the call that should have opened one.
    template <typename Fn> std::unique_ptr<QTimer> WatchPopup(Fn fn)
    {
        auto timer = std::make_unique<QTimer>();
        timer->setInterval(20);
        QTimer* raw = timer.get();
        QObject::connect(raw, &QTimer::timeout, [raw, fn] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                raw->stop();
                fn(menu);
                // Closed from the menu's own loop: a close before that loop runs would not end it.
                QMetaObject::invokeMethod(menu, &QWidget::close, Qt::QueuedConnection);
            }
        });
        timer->start();
        return timer;
    }
};

} // namespace cmdtest

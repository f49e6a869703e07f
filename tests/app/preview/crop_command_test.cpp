// The timeline's crop command with the dialog the preview library registers: the dialog runs modally
// over the timeline widget on the selected clip; OK records one "clip crop operator" snapshot that
// undo takes back, the close button records nothing, and the window cover comes and goes.

#include "tests/app/preview/crop_harness.h"

#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_crop_command.h"
#include "app/timeline/jn_timeline_widget.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_track_widget.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <functional>

namespace croptest {
namespace {

// The widget takes its host by pointer and can ask it whether playback is running. This stub
// answers no, so the crop command is tested without a player.
class CNotPlaying : public IJNTimelineWidgetHost
{
public:
    bool isPlaying() const override { return false; }
};

// Puts one clip on the main track, shows it in a real timeline widget and selects it, which is the
// state the crop command starts from.
class CropCommand : public CropTest
{
public:
    void SetUp() override
    {
        // The manager is a singleton that holds the selected clip widget, so it is dropped first
        // to keep a selection from an earlier test out of this one.
        CJNTimelineWidgetManager::destroyInstance();
        CropTest::SetUp();
        // A fatal failure or skip in the base SetUp only returns from that function, so it has to
        // be tested here before the timeline is used.
        if (HasFatalFailure() || IsSkipped())
            return;
        JNRegisterCropDialog();
        clip = AddClip(VideoPath());
        ASSERT_NE(clip, nullptr);
        // Gives undo a state to go back to: the first test expects undo to land on this
        // "createClip" snapshot.
        Manager()->saveCurrentOperation("createClip");
        main->uiIndex = 1;
        widget = std::make_unique<CJNTimeLineWidget>(nullptr, &host);
        widget->resize(1144, 600);
        widget->show();
        widget->initViewport();
        widget->setTimeline(timeline);
        CJNTrackWidget* row = widget->trackListWidget()->mainTrackRow();
        row->setTrack(main);
        row->rebuildClipWidgets();
        ASSERT_EQ(row->clipWidgets().size(), 1);
        CJNTimelineWidgetManager::instance()->setSelectedClipWidget(row->clipWidgets().first());
    }
    void TearDown() override
    {
        // The widget goes while the manager and the base fixture's timeline still exist. After an
        // early return from SetUp it is null, and reset does nothing.
        widget.reset();
        CJNTimelineWidgetManager::destroyInstance();
        JNSetCropDialogRunner({});
        CropTest::TearDown();
    }

    // Runs the command; `act` is given the modal dialog once its crop rectangle is placed.
    void RunCommand(std::function<void(CJNCropWidget*)> act)
    {
        bool acted = false;
        // Polls from the dialog's own loop; the poll ends with this call, whether a dialog came or not.
        QTimer poll;
        poll.setInterval(20);
        // The command blocks in the dialog's modal loop, so the test can reach the dialog only
        // from a timer that fires inside that loop.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* modal = qobject_cast<CJNCropWidget*>(QApplication::activeModalWidget());
            if (modal && modal->displaySize().isValid()) {
                // Stopped before acting, so that events handled during the action cannot start it
                // a second time.
                poll.stop();
                acted = true;
                act(modal);
            }
        });
        poll.start();
        // Returns once the dialog has closed, so the action must close it or the test hangs here.
        // If no dialog opens, the action is never run and the check below fails.
        widget->on_btn_trim_clicked();
        EXPECT_TRUE(acted);
    }

    // Declared before the widget that points to it, so it is destroyed after the widget.
    CNotPlaying host;
    std::unique_ptr<CJNTimeLineWidget> widget;
    CJNVideoClip* clip = nullptr;
};

TEST_F(CropCommand, OkRecordsOneSnapshotThatUndoTakesBack)
{
    ASSERT_TRUE(SeekMain(kSecond));
    QSignalSpy cover(widget.get(), &CJNTimeLineWidget::showWindowCover);
    const int32_t before = Manager()->undoCount();
    // Becomes null when the dialog is destroyed, which lets the test check the deletion without
    // touching a dead object.
    QPointer<CJNCropWidget> seen;
    RunCommand([&](CJNCropWidget* dialog) {
        seen = dialog;
        EXPECT_EQ(dialog->parentWidget(), widget.get());
        const QRectF r = dialog->displayRect();
        dialog->cropLabel()->setCropRect(QRectF(r.x() + r.width() / 4, r.y() + r.height() / 4, r.width() / 2,
                                                r.height() / 2));
        dialog->angleSlider()->setValue(30);
        dialog->findChild<QPushButton*>("btn_cropOk")->click();
    });
    EXPECT_TRUE(seen.isNull()) << "the dialog is deleted after the command";
    EXPECT_EQ(vantrel::test::EngineOf<CNvProjTimeline>(Manager()->cropTimelinePointer().data()), nullptr)
        << "the crop timeline left the engine";
    ASSERT_EQ(cover.count(), 2);
    EXPECT_TRUE(cover.at(0).at(0).toBool());
    EXPECT_FALSE(cover.at(1).at(0).toBool());
    EXPECT_EQ(Manager()->undoCount(), before + 1);

    CJNVideoClip* cropped = MainClip();
    ASSERT_NE(cropped, nullptr);
    EXPECT_EQ(RegionVertices(CJNCropWidget::defaultRawFx(cropped, "Mask Generator")).size(), 8);
    EXPECT_DOUBLE_EQ(CJNCropWidget::defaultRawFx(cropped, "Transform 2D")->getFloatParam("Rotation"), 30);
    EXPECT_NEAR(cropped->getCropScale(), 2, 1e-4);

    // Undo returns the name of the snapshot it restores, not of the one it takes back.
    EXPECT_EQ(Manager()->undo(), "createClip");
    // Looked up again, so the checks read the clip the track holds after the undo and not a
    // pointer from before it.
    CJNVideoClip* restored = MainClip();
    ASSERT_NE(restored, nullptr);
    EXPECT_TRUE(RegionVertices(CJNCropWidget::defaultRawFx(restored, "Mask Generator")).isEmpty());
    EXPECT_DOUBLE_EQ(CJNCropWidget::defaultRawFx(restored, "Transform 2D")->getFloatParam("Rotation"), 0);
    EXPECT_FLOAT_EQ(restored->getCropScale(), 1.0f);
    EXPECT_DOUBLE_EQ(restored->getPositioner()->getFloatParam("Scale X"), 1);
}

TEST_F(CropCommand, CloseRecordsNothing)
{
    const int32_t before = Manager()->undoCount();
    QSignalSpy cover(widget.get(), &CJNTimeLineWidget::showWindowCover);
    RunCommand([](CJNCropWidget* dialog) { dialog->findChild<QPushButton*>("btn_cropClose")->click(); });
    EXPECT_EQ(Manager()->undoCount(), before);
    // The cover is raised and lowered on this path as well; only the snapshot is left out.
    EXPECT_EQ(cover.count(), 2);
    EXPECT_TRUE(RegionVertices(CJNCropWidget::defaultRawFx(MainClip(), "Mask Generator")).isEmpty());
}

TEST_F(CropCommand, NothingRunsWithoutSelectionOrDialog)
{
    QSignalSpy cover(widget.get(), &CJNTimeLineWidget::showWindowCover);
    CJNTimelineWidgetManager::instance()->setSelectedClipWidget(nullptr);
    widget->on_btn_trim_clicked();
    EXPECT_EQ(cover.count(), 0);

    // With a clip selected again, the missing dialog runner is the one thing left that can stop
    // the command.
    CJNTimelineWidgetManager::instance()->setSelectedClipWidget(
        widget->trackListWidget()->mainTrackRow()->clipWidgets().first());
    JNSetCropDialogRunner({});
    widget->on_btn_trim_clicked();
    EXPECT_EQ(cover.count(), 0);
}

} // namespace
} // namespace croptest

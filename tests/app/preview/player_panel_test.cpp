// The player panel on the offscreen platform over a real engine timeline: layout and aspect-ratio
// tables, the slider, play/pause and its notices, asset previews, drops and robustness.

#include "tests/app/preview/player_harness.h"

#include "app/widgets/common/jn_custome_combo_box.h"
#include "app/widgets/common/jn_prograss_slider.h"
#include "app/widgets/lists/jn_drag_payload.h"
#include "tests/support/media_fixtures.h"

#include <QApplication>
#include <QGraphicsSceneDragDropEvent>
#include <QGraphicsView>
#include <QLabel>
#include <QLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>

using namespace playertest;

namespace {

// Makes a single grey frame as a PNG. The size is part of the file name, so each size asked for
// gets its own fixture.
QString ImageOfSize(int w, int h)
{
    return vantrel::test::RequiredMediaFixture(
        {"-f", "lavfi", "-i", QString("color=c=gray:s=%1x%2,format=rgb24").arg(w).arg(h), "-frames:v", "1"},
        QString("player_image_%1x%2.png").arg(w).arg(h));
}

// Ratio codes are kept as item data, so the row of an item is free to differ from its code. An
// unknown code gives -1, which as a current index would clear the selection.
int ComboIndexOfCode(CJNCustomeComboBox* combo, int code)
{
    return combo->findData(code);
}

// Chooses a ratio item as the user's pick does: the combo's current item changes with signals.
void ChooseRatio(CJNPlayerPanel* panel, int code)
{
    // QComboBox reports a change of index only when the index really changes. Choosing the item
    // that is already current therefore does nothing, and the tests below order their picks with
    // that in mind.
    static_cast<QComboBox*>(panel->ratioComboBox())
        ->setCurrentIndex(ComboIndexOfCode(panel->ratioComboBox(), code));
}

// Sends one left-button mouse event straight to the widget. Delivery is synchronous, so its
// handlers have run when this returns. `buttons` is the state after the event: left for a press or
// a drag move, none for a release.
void SendMouse(QWidget* widget, QEvent::Type type, const QPoint& pos, Qt::MouseButtons buttons)
{
    // A move has no causing button in Qt, hence NoButton; the held button shows only in `buttons`.
    QMouseEvent event(type, pos, widget->mapToGlobal(pos),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Layout and aspect ratio

TEST_F(PlayerTest, PreviewLayoutFollowsTheRatioTableAndTheViewCoversThePicture)
{
    // Each picture is the largest of its ratio that fits, with fractions cut off, and is centred.
    // For 16:9 the width is 410 · 16 / 9 = 728 and the left edge (1000 − 728) / 2 = 136; for 3:4
    // they are 307 and 346. Code 9 is no known ratio and takes the whole area, as 0 does.
    MakePanel(1000, 500);
    struct Row
    {
        int code;
        QRect geometry;
    };
    // W = 1000, H = 500 − 90 = 410.
    const Row rows[] = {{0, QRect(0, 0, 1000, 410)},  {1, QRect(136, 0, 728, 410)},
                        {2, QRect(227, 0, 546, 410)}, {3, QRect(295, 0, 410, 410)},
                        {4, QRect(346, 0, 307, 410)}, {5, QRect(385, 0, 230, 410)},
                        {9, QRect(0, 0, 1000, 410)}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        panel->layoutLiveWindow(row.code);
        EXPECT_EQ(panel->liveWindow()->geometry(), row.geometry);
        // The view starts at the origin of the live window, not at the window's own offset in the
        // panel, and the scene has the same size, so one scene unit is one pixel.
        EXPECT_EQ(panel->graphicsView()->geometry(), QRect(QPoint(0, 0), row.geometry.size()));
        EXPECT_EQ(panel->graphicsScene()->sceneRect(), QRectF(QPointF(0, 0), QSizeF(row.geometry.size())));
    }
    // A narrow, tall panel: 16:9 takes the width, 9:16 the height.
    panel->resize(400, 890);
    panel->layoutLiveWindow(1);
    // The height left is 890 − 90 = 800. The full width of 400 gives a height of 225, centred at y
    // = 287.
    EXPECT_EQ(panel->liveWindow()->geometry(), QRect(0, (800 - 225) / 2, 400, 225));
    panel->layoutLiveWindow(5);
    // At the full height of 800, 9:16 would need a width of 450, more than the 400 there is. So
    // the width limits this one too: 400 · 16 / 9 = 711 high, with (800 − 711) / 2 = 44 above it.
    EXPECT_EQ(panel->liveWindow()->geometry(), QRect((400 - 400) / 2, 44, 400, 711));
}

// Goes through the combo box, so the whole chain runs: the pick changes the timeline's size, the
// preview is laid out again and an undo step is recorded. The fixed ratios give a short side of
// 720; "Original" takes the size of the first clip, here 320 × 180.
TEST_F(PlayerTest, RatioChoiceResizesTheTimelineRecordsOneStepAndLaysOutThePreview)
{
    MakePanel(1000, 500);
    // Gives the first undo in the loop a state to go back to.
    Manager()->saveCurrentOperation("base");
    struct Row
    {
        int code;
        QSize size;
        QRect geometry;
    };
    // The rows start with 9:16 because the timeline starts as 16:9: each pick has to differ from
    // the one before it, or the box would send no signal and no step would come.
    const Row rows[] = {
        {5, QSize(720, 1280), QRect(385, 0, 230, 410)}, {2, QSize(960, 720), QRect(227, 0, 546, 410)},
        {3, QSize(720, 720), QRect(295, 0, 410, 410)},  {4, QSize(720, 960), QRect(346, 0, 307, 410)},
        {1, QSize(1280, 720), QRect(136, 0, 728, 410)}, {0, QSize(320, 180), QRect(0, 0, 1000, 410)}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        const int steps = Manager()->undoCount();
        ChooseRatio(panel.get(), row.code);
        EXPECT_EQ(timeline->getVideoResolution().width, row.size.width());
        EXPECT_EQ(timeline->getVideoResolution().height, row.size.height());
        EXPECT_EQ(panel->liveWindow()->geometry(), row.geometry);
        // The size and the layout are checked at once, but the step may arrive later from the
        // event loop, so it is waited for.
        ASSERT_TRUE(PumpUntil([&] { return Manager()->undoCount() == steps + 1; }, 5000));
        // The step is the ratio change: one back and forward again names it.
        Manager()->undo();
        EXPECT_EQ(Manager()->redo(), QStringLiteral("timelime ratio change"));
    }
}

// "Original" shrinks a large clip until its short side is 720, keeps a small one as it is, and
// adjusts odd sizes: 322 × 181 becomes 324 × 182, the next width divisible by 4 and the next even
// height.
TEST_F(PlayerTest, OriginalRatioTakesTheFirstClipsSize)
{
    struct Row
    {
        int w, h;
        QSize canvas;
    };
    const Row rows[] = {{3840, 2160, QSize(1280, 720)},
                        {1080, 1920, QSize(720, 1280)},
                        {640, 360, QSize(640, 360)},
                        {322, 181, QSize(324, 182)}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.w);
        // Emptying the timeline makes the old `main` unusable, so a fresh track is assigned before
        // the clip of this row is added.
        EmptyTimeline();
        main = timeline->appendVideoTrack();
        ASSERT_NE(main->appendClip(ImageOfSize(row.w, row.h)), nullptr);
        MakePanel(1000, 500, 0, false);
        EXPECT_EQ(panel->firstClipCanvasSize(), row.canvas);
        // Going to 16:9 first makes the following pick of "Original" a real change of index,
        // whatever the new panel's box showed at the start.
        ChooseRatio(panel.get(), 1);
        ChooseRatio(panel.get(), 0);
        EXPECT_EQ(QSize(timeline->getVideoResolution().width, timeline->getVideoResolution().height),
                  row.canvas);
    }
}

// With nothing usable on the main track "Original" has no size: the timeline keeps its size, no step
// is recorded and the box shows the ratio the timeline has.
TEST_F(PlayerTest, OriginalWithoutAUsableFirstClipChangesNothing)
{
    MakePanel(1000, 500);
    // The clips behind move down after each removal, so index 0 is right every time. The assertion
    // also ends the loop if a removal fails.
    while (main->clipCount() > 0)
        ASSERT_TRUE(main->removeClip(0, false));
    ASSERT_EQ(main->clipCount(), 0);
    Manager()->saveCurrentOperation("base");
    const int steps = Manager()->undoCount();
    // This is Qt's invalid default size, used here to say that there is no size to take.
    EXPECT_EQ(panel->firstClipCanvasSize(), QSize(-1, -1));
    ChooseRatio(panel.get(), 0);
    // Steps can be recorded with a delay, so a wrongly queued one gets time to appear before the
    // count is compared.
    PumpFor(400);
    EXPECT_EQ(timeline->getVideoResolution().width, 1280);
    EXPECT_EQ(timeline->getVideoResolution().height, 720);
    EXPECT_EQ(Manager()->undoCount(), steps);
    // The pick of "Original" is taken back: 1280 × 720 is 16:9, which is code 1.
    EXPECT_EQ(panel->ratioComboBox()->currentData().toInt(), 1);
    EXPECT_EQ(panel->liveWindow()->geometry(), QRect(136, 0, 728, 410));
}

// The opposite direction to a user's pick: the timeline's size changes first and the box follows
// it. The box must move without setting off the handler of a pick, which would resize the timeline
// and record a step.
TEST_F(PlayerTest, SyncRatioBoxMatchesTheTimelineWithoutAStep)
{
    MakePanel(1000, 500);
    Manager()->saveCurrentOperation("base");
    const int steps = Manager()->undoCount();
    struct Row
    {
        int w, h, code;
        QRect geometry;
    };
    // Ratios are matched, not sizes: 1920 × 1080 counts as 16:9 just as 1280 × 720 does. 1280 ×
    // 800 is 16:10, which has no item of its own, so the box falls back to "Original" and the
    // preview fills the area.
    const Row rows[] = {{1920, 1080, 1, QRect(136, 0, 728, 410)},
                        {1080, 1920, 5, QRect(385, 0, 230, 410)},
                        {1280, 800, 0, QRect(0, 0, 1000, 410)},
                        {960, 720, 2, QRect(227, 0, 546, 410)}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.w);
        ASSERT_TRUE(timeline->changeVideoSize(row.w, row.h, 0));
        panel->syncRatioBox();
        EXPECT_EQ(panel->ratioComboBox()->currentData().toInt(), row.code);
        EXPECT_EQ(panel->liveWindow()->geometry(), row.geometry);
        // Had the sync acted as a pick, 1920 × 1080 would now be 1280 × 720.
        EXPECT_EQ(timeline->getVideoResolution().width, row.w);
    }
    PumpFor(300);
    EXPECT_EQ(Manager()->undoCount(), steps);
}

// ---------------------------------------------------------------------------------------------------
// Times and the slider

TEST_F(PlayerTest, FortyMinuteTimelineKeepsItsSliderRangeAndValue)
{
    EmptyTimeline();
    main = timeline->appendVideoTrack();
    // Forty minutes are 2,400,000,000 µs, above the 32-bit limit of 2,147,483,647, so times must
    // stay 64-bit. The slider holds milliseconds instead, and 2,400,000 fits its int. A still
    // image is used because it can be trimmed to any length.
    const int64_t forty = 40LL * 60 * kSecond;
    ASSERT_NE(main->appendClipWithTrim(ImageOfSize(320, 180), 0, forty), nullptr);
    ASSERT_EQ(timeline->getDuration(), forty);
    const int64_t at = 39LL * 60 * kSecond + 30 * kSecond;
    MakePanel(1000, 500, at, false);
    EXPECT_EQ(panel->durationLabel()->text(), QStringLiteral("00:40:00"));
    EXPECT_EQ(panel->currentTimeLabel()->text(), QStringLiteral("00:39:30"));
    EXPECT_EQ(panel->progressSlider()->maximum(), int(forty / 1000));
    EXPECT_EQ(panel->progressSlider()->value(), int(at / 1000));
    // 36 minutes are 2,160,000,000 µs, also just past the 32-bit limit, so the seek path is
    // checked for overflow as well as the set-up path.
    panel->onTimelineSeekChange(36LL * 60 * kSecond);
    EXPECT_EQ(panel->progressSlider()->value(), 36 * 60 * 1000);
    EXPECT_EQ(panel->fullScreenCurrentTimeLabel()->text(), QStringLiteral("00:36:00"));
}

// Two sources move the shown time: the needle, and the preview line, which carries the needle's
// position as its second argument. The label follows whichever moved last, while the resume
// position says where the next play starts.
TEST_F(PlayerTest, NeedleAndPreviewLineSeeksShowTheirTimes)
{
    MakePanel(1000, 500, 0, false);
    // A negative time is clamped to 0, for the label and for the next play.
    panel->onTimelineSeekChange(-5);
    EXPECT_EQ(panel->resumePosition(), 0);
    EXPECT_EQ(panel->currentTimeLabel()->text(), QStringLiteral("00:00:00"));
    // The label cuts fractions off: 3.5 s is shown as 3, while the resume position keeps the exact
    // time.
    panel->onTimelineSeekChange(3 * kSecond + 500000);
    EXPECT_EQ(panel->resumePosition(), 3 * kSecond + 500000);
    EXPECT_EQ(panel->currentTimeLabel()->text(), QStringLiteral("00:00:03"));
    // Past the end: the preview line shows its time but the next play starts at the needle.
    panel->onPreviewLineSeekChange(9 * kSecond, kSecond);
    EXPECT_EQ(panel->resumePosition(), kSecond);
    EXPECT_EQ(panel->currentTimeLabel()->text(), QStringLiteral("00:00:09"));
    // 2 s lies inside the 4 s timeline, so here the preview line itself is the next start and the
    // needle at 1 s is ignored.
    panel->onPreviewLineSeekChange(2 * kSecond, kSecond);
    EXPECT_EQ(panel->resumePosition(), 2 * kSecond);
    // The colour tells which time the label shows: orange while the preview line is visible, white
    // for the needle.
    panel->onPreviewLineVisibleChanged(true);
    EXPECT_TRUE(panel->currentTimeLabel()->styleSheet().contains("255,128,0"));
    panel->onPreviewLineVisibleChanged(false);
    EXPECT_TRUE(panel->currentTimeLabel()->styleSheet().contains("white"));
}

// A drag of the slider's handle seeks on every move; its release starts playback once. The play
// action used to run on every move, so playback toggled with each step of the drag.
TEST_F(PlayerTest, SliderDragSeeksOnEachMoveAndPlaysOnceOnRelease)
{
    MakePanel(1000, 500);
    // The slider sits in this bar and has no usable size until the bar is shown and laid out. Both
    // the handle's place and the steps of the drag are worked out from that size.
    panel->fullScreenBar()->show();
    CJNPrograssSlider* slider = panel->progressSlider();
    PumpUntil([&] { return slider->isVisible() && slider->width() > 50; }, 5000);
    ASSERT_GT(slider->width(), 50);
    // The panel sends this signal when playback starts, so its count is the number of starts.
    // Other tests below use it the same way.
    QSignalSpy starts(panel.get(), &CJNPlayerPanel::hidePreviewLineAndSeekOldTime);
    // Asks the style where the handle is drawn. The range and the position must be copied in,
    // since the handle's place depends on them; a press beside the handle would not be a drag of
    // it.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = Qt::Horizontal;
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->value();
    option.sliderValue = slider->value();
    const QRect handle =
        slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    const QPoint start = handle.center();
    SendMouse(slider, QEvent::MouseButtonPress, start, Qt::LeftButton);
    EXPECT_TRUE(panel->isSliderHeld());
    // Five moves of a twelfth of the width each, ending at 5/12, so the handle stays inside the
    // slider and short of the end.
    for (int i = 1; i <= 5; ++i)
        SendMouse(slider, QEvent::MouseMove, start + QPoint(i * slider->width() / 12, 0), Qt::LeftButton);
    EXPECT_EQ(starts.count(), 0) << "moves only seek";
    EXPECT_FALSE(panel->isPlaying());
    EXPECT_GT(panel->resumePosition(), 0);
    SendMouse(slider, QEvent::MouseButtonRelease, start + QPoint(5 * slider->width() / 12, 0), Qt::NoButton);
    EXPECT_EQ(starts.count(), 1);
    EXPECT_TRUE(panel->isPlaying());
    EXPECT_FALSE(panel->isSliderHeld());
}

// ---------------------------------------------------------------------------------------------------
// Playback

TEST_F(PlayerTest, PlaybackLabelsFollowAndTheEndResetsTheControls)
{
    MakePanel(1000, 500);
    QSignalSpy starts(panel.get(), &CJNPlayerPanel::hidePreviewLineAndSeekOldTime);
    panel->playButton()->click();
    EXPECT_TRUE(panel->isPlaying());
    EXPECT_EQ(starts.count(), 1);
    // Waits to 1.1 s, a little past the full second, so that the labels have clearly changed to 1
    // s.
    ASSERT_TRUE(PumpUntil([&] { return panel->resumePosition() >= kSecond + kSecond / 10; }));
    EXPECT_EQ(panel->currentTimeLabel()->text(), QStringLiteral("00:00:01"));
    EXPECT_EQ(panel->fullScreenCurrentTimeLabel()->text(), QStringLiteral("00:00:01"));
    EXPECT_EQ(panel->progressSlider()->value(), int(panel->resumePosition() / 1000));
    ASSERT_TRUE(PumpUntil([&] { return !panel->isPlaying(); }));
    ASSERT_TRUE(WaitStopped());
    // Leaves time for a second end notice, which would make the count below 2.
    PumpFor(100);
    EXPECT_EQ(notices.ended, 1);
    EXPECT_EQ(panel->resumePosition(), 0);
    // After the end the next start is 0, but the label and the slider keep showing the end: two
    // clips of 2 s give 4 s.
    EXPECT_EQ(panel->currentTimeLabel()->text(), QStringLiteral("00:00:04"));
    EXPECT_EQ(panel->progressSlider()->value(), int(2 * kClipUs / 1000));
    // The next play starts again from the beginning.
    panel->playButton()->click();
    ASSERT_TRUE(PumpUntil([&] { return notices.positions > 0 && panel->resumePosition() > 0; }));
    EXPECT_LT(panel->resumePosition(), kSecond);
    panel->playButton()->click();
    EXPECT_FALSE(panel->isPlaying());
    ASSERT_TRUE(WaitStopped());
}

// Play can fail for two reasons, a refusal by the engine or a timeline of zero length. Both must
// leave the panel stopped, without the start signal.
TEST_F(PlayerTest, RefusedOrEmptyPlaybackLeavesThePanelStopped)
{
    // A timeline the engine no longer knows: playback is refused.
    std::unique_ptr<CJNTimeline> other(Manager()->createTimeline(
        JNDefaultVideoResolution(), JNDefaultFrameRate(), JNDefaultAudioResolution(), 0));
    ASSERT_TRUE(other);
    // Track 0 is the background and does not count for the duration.
    other->appendVideoTrack();
    ASSERT_NE(other->appendVideoTrack()->appendClip(clips[0]), nullptr);
    MakePanel(1000, 500, 0, false);
    // The panel takes the timeline before it is removed, so it knows a duration above 0. The
    // refusal then has to come from the engine and not from the check for an empty timeline.
    // `other` still owns the object, so the panel's pointer stays valid.
    panel->setCurrentTimeline(other.get(), 0);
    ASSERT_GT(panel->duration(), 0);
    ASSERT_TRUE(Manager()->removeTimeline(other.get()));
    QSignalSpy starts(panel.get(), &CJNPlayerPanel::hidePreviewLineAndSeekOldTime);
    panel->on_btnClicked();
    EXPECT_FALSE(panel->isPlaying());
    EXPECT_EQ(starts.count(), 0);
    EXPECT_EQ(Manager()->getStreamingEngineState(), 0);

    // An empty timeline has no duration: play does nothing.
    EmptyTimeline();
    panel->setCurrentTimeline(timeline, 0);
    EXPECT_EQ(panel->duration(), 0);
    panel->on_btnClicked();
    EXPECT_FALSE(panel->isPlaying());
    EXPECT_EQ(starts.count(), 0);
}

// An asset preview on the main timeline plays the 3 s after its start: from 9 s with the preview at 5 s
// it plays 5 s to 8 s.
TEST_F(PlayerTest, AssetPreviewPlaysThreeSecondsFromItsStart)
{
    // Three more clips make five of 2 s, 10 s in all, so both the preview line at 9 s and the end
    // at 8 s lie inside the timeline.
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(main->appendClip(clips[i % 2]), nullptr);
    ASSERT_EQ(timeline->getDuration(), 5 * kClipUs);
    MakePanel(1000, 500, 0, false);
    timeline->setPreviewMode(true);
    timeline->setPreviewStart(5 * kSecond);
    panel->onPreviewLineSeekChange(9 * kSecond, 0);
    ASSERT_EQ(panel->resumePosition(), 9 * kSecond);
    int64_t first = -1;
    int64_t last = -1;
    // Notes the first and the last position played, then passes each notice on through the base
    // class, so the panel still follows playback as usual.
    struct Recorder : CNoticeForwarder
    {
        int64_t* first;
        int64_t* last;
        void OnPlaybackPosition(CNvProjTimeline* t, int64_t p) override
        {
            if (*first < 0)
                *first = p;
            *last = p;
            CNoticeForwarder::OnPlaybackPosition(t, p);
        }
    } recorder;
    recorder.first = &first;
    recorder.last = &last;
    recorder.panel = panel.get();
    Manager()->streamingContext()->SetCallback(&recorder);
    panel->on_btnClicked();
    EXPECT_TRUE(panel->isPlaying());
    // Also ends on a stop, so a run cut short fails at the checks below and not by running out of
    // time.
    ASSERT_TRUE(PumpUntil([&] { return recorder.ended > 0 || recorder.stopped > 0; }));
    ASSERT_TRUE(WaitStopped());
    // The recorder is a local object, so the harness's own callback has to be back in place before
    // it goes out of scope.
    Manager()->streamingContext()->SetCallback(&notices);
    // Positions arrive at intervals, so the first may be up to half a second late and the last
    // half a second early. None may lie beyond 8 s.
    EXPECT_GE(first, 5 * kSecond);
    EXPECT_LT(first, 5 * kSecond + kSecond / 2);
    EXPECT_GT(last, 7 * kSecond + kSecond / 2);
    EXPECT_LE(last, 8 * kSecond);
    EXPECT_EQ(recorder.ended, 1);
    timeline->setPreviewMode(false);
}

// Loading an item moves the panel to the manager's separate preview timeline and starts it without
// a click. Setting the project's timeline again brings the normal title back.
TEST_F(PlayerTest, BrowserItemPreviewPlaysItFromZero)
{
    MakePanel(1000, 500, 0, false);
    SJNAssetItemInfo item;
    item.type = JNItemType(2);
    item.filePath = clips[1];
    item.duration = kClipUs;
    panel->loadPreviewAsset(item);
    EXPECT_EQ(panel->titleLabel()->text(), QStringLiteral("Previewing: Video"));
    EXPECT_EQ(panel->timeline(), Manager()->previewTimelinePointer().data());
    EXPECT_EQ(panel->durationLabel()->text(), QStringLiteral("00:00:02"));
    EXPECT_TRUE(panel->isPlaying());
    // Waits until the engine really plays, so the click below stops a running playback and not one
    // still starting.
    ASSERT_TRUE(PumpUntil([] { return Manager()->getStreamingEngineState() == 3; }, 10000));
    panel->on_btnClicked();
    EXPECT_FALSE(panel->isPlaying());
    ASSERT_TRUE(WaitStopped());
    // Back to the project: the title says so.
    panel->setCurrentTimeline(timeline, 0);
    EXPECT_EQ(panel->titleLabel()->text(), QStringLiteral("Player"));
    // A file the engine cannot read leaves the panel without a preview timeline.
    item.filePath = "/nonexistent/clip.mp4";
    panel->loadPreviewAsset(item);
    EXPECT_EQ(panel->timeline(), nullptr);
    EXPECT_FALSE(panel->isPlaying());
}

// The key event goes directly to the panel, so the test does not depend on which widget has the
// focus.
TEST_F(PlayerTest, PlayEnablingAndEscape)
{
    MakePanel(1000, 500, 0, false);
    panel->setPlayEnabled(false);
    EXPECT_FALSE(panel->playButton()->isEnabled());
    panel->setPlayEnabled(true);
    EXPECT_TRUE(panel->playButton()->isEnabled());
    QSignalSpy normal(panel.get(), &CJNPlayerPanel::signalPlayNormal);
    QSignalSpy full(panel.get(), &CJNPlayerPanel::signalFullscreenClicked);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(panel.get(), &esc);
    EXPECT_EQ(normal.count(), 1);
    panel->fullScreenButton()->click();
    EXPECT_EQ(full.count(), 1);
    panel->setTitle("Preview: Video");
    EXPECT_EQ(panel->titleLabel()->text(), QStringLiteral("Preview: Video"));
}

// The bars' buttons carry no text: each shows its picture, the play button one per state.
TEST_F(PlayerTest, ButtonsShowAPictureForEachState)
{
    MakePanel(1000, 500);
    // Icons cannot be compared with each other, so each is drawn at 20 × 20 and compared by its
    // pixels. It is drawn in the normal mode even for a disabled button, so a different result
    // means a different icon and not Qt's greying.
    auto picture = [](QPushButton* button) { return button->icon().pixmap(QSize(20, 20)).toImage(); };
    for (QPushButton* button : {panel->playButton(), panel->fullScreenButton(), panel->normalSizeButton(),
                                panel->fullScreenPlayButton()}) {
        ASSERT_NE(button, nullptr);
        EXPECT_FALSE(button->icon().isNull()) << button->objectName().toStdString();
    }
    panel->setPlayEnabled(true);
    const QImage play = picture(panel->playButton());
    panel->setPlayEnabled(false);
    const QImage disabled = picture(panel->playButton());
    panel->setPlayEnabled(true);
    panel->playButton()->click();
    ASSERT_TRUE(panel->isPlaying());
    const QImage pause = picture(panel->playButton());
    // The full-screen bar has its own play button, which must follow a click on the other one.
    EXPECT_EQ(picture(panel->fullScreenPlayButton()), pause);
    panel->playButton()->click();
    ASSERT_TRUE(WaitStopped());
    EXPECT_EQ(picture(panel->playButton()), play);
    EXPECT_NE(play, disabled);
    EXPECT_NE(play, pause);
    EXPECT_NE(picture(panel->fullScreenButton()), picture(panel->normalSizeButton()));

    // The ratio pop-up shows a picture beside each ratio (not beside "Original").
    CJNCustomeComboBox* ratio = panel->ratioComboBox();
    ratio->showPopup();
    EXPECT_TRUE(ratio->itemIcon(0).isNull());
    for (int i = 1; i < ratio->count(); ++i)
        EXPECT_FALSE(ratio->itemIcon(i).isNull()) << ratio->itemText(i).toStdString();
    ratio->hidePopup();
}

// The time labels show their whole text whatever the font: a fixed width cut the digits off.
TEST_F(PlayerTest, TimeLabelsShowTheirWholeTextInAnyFont)
{
    // 0 keeps the font the panel comes with; the other values set a pixel size.
    for (int pixels : {0, 12, 20}) {
        SCOPED_TRACE(pixels);
        MakePanel(1000, 500, 0, true);
        if (pixels > 0) {
            QFont font = panel->font();
            font.setPixelSize(pixels);
            panel->setFont(font);
        }
        panel->fullScreenBar()->show();
        QApplication::processEvents();
        for (QLabel* label :
             {panel->currentTimeLabel(), panel->durationLabel(), panel->fullScreenCurrentTimeLabel()}) {
            // Applies a pending layout now, so the widths read below belong to the new font.
            label->parentWidget()->layout()->activate();
            const int needed = label->fontMetrics().horizontalAdvance(label->text());
            // The contents rectangle leaves out frame and margins, so it is the room the text
            // really has.
            EXPECT_GE(label->contentsRect().width(), needed) << label->text().toStdString();
            EXPECT_GE(label->width(), 53);
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Drops

// Drops name a live drag of this program; any other payload (another program's, a finished drag's,
// malformed text) is refused without being followed.
TEST_F(PlayerTest, DropsTakeOnlyLiveDragsOfThisProgram)
{
    MakePanel(1000, 500, 0, false);
    QSignalSpy added(panel.get(), &CJNPlayerPanel::signalAddItem);
    SJNAssetItemInfo dropped;
    // The record is copied inside the slot, so the test does not rely on the sent pointer after
    // the signal.
    QObject::connect(panel.get(), &CJNPlayerPanel::signalAddItem, panel.get(),
                     [&dropped](const SJNAssetItemInfo* item) { dropped = *item; });
    QWidget source;
    SJNAssetItemInfo record;
    record.name = "dragged";
    record.filePath = clips[0];
    // The lease makes the record known under a token for as long as it lives. Resetting it further
    // down stands for the end of the drag.
    auto lease = std::make_unique<CJNDragRecordLease>(record, &source);

    // Sends the enter and then the drop, even if the enter was refused, so the drop handler meets
    // each payload. The result tells only about the enter; whether the drop was taken shows in the
    // signal count.
    const auto sceneDrop = [&](QMimeData* mime, QWidget* from) {
        QGraphicsSceneDragDropEvent enter(QEvent::GraphicsSceneDragEnter);
        enter.setMimeData(mime);
        enter.setSource(from);
        QApplication::sendEvent(panel->graphicsScene(), &enter);
        const bool accepted = enter.isAccepted();
        QGraphicsSceneDragDropEvent drop(QEvent::GraphicsSceneDrop);
        drop.setMimeData(mime);
        drop.setSource(from);
        drop.setProposedAction(Qt::MoveAction);
        QApplication::sendEvent(panel->graphicsScene(), &drop);
        return accepted;
    };

    std::unique_ptr<QMimeData> live(makeClipVideoMimeData(lease->token()));
    EXPECT_TRUE(sceneDrop(live.get(), &source));
    ASSERT_EQ(added.count(), 1);
    EXPECT_EQ(dropped.name, QStringLiteral("dragged"));

    QWidget stranger;
    QMimeData foreign;
    // The number is the address of a real record. Code that took it for a pointer would find a
    // valid item and send the signal, so the count would give it away.
    foreign.setData(kClipVideoMimeFormat, QByteArray::number(qlonglong(reinterpret_cast<quintptr>(&record))));
    QMimeData malformed;
    malformed.setData(kClipVideoMimeFormat, "not a number");
    QMimeData other;
    other.setText("hello");
    // Entering is decided by the format alone, so wrong contents still get in and only the plain
    // text is turned away. Contents and source are checked at the drop.
    EXPECT_TRUE(sceneDrop(&foreign, &source));
    EXPECT_TRUE(sceneDrop(&malformed, &source));
    EXPECT_FALSE(sceneDrop(&other, &source));
    // The token is live here, but it must also come from the widget that started the drag: another
    // widget or no source is refused.
    EXPECT_TRUE(sceneDrop(live.get(), &stranger));
    EXPECT_TRUE(sceneDrop(live.get(), nullptr));
    lease.reset();
    EXPECT_TRUE(sceneDrop(live.get(), &source)) << "a finished drag still looks like one";
    // Still the one from the first drop: none of the six payloads after it added anything.
    EXPECT_EQ(added.count(), 1);

    // The panel itself: a drop event made here has no drag source, as a drop from another program.
    QDropEvent drop(QPointF(10, 10), Qt::MoveAction, &foreign, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel.get(), &drop);
    EXPECT_FALSE(drop.isAccepted());
    QDragEnterEvent enterOther(QPoint(10, 10), Qt::MoveAction, &other, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel.get(), &enterOther);
    EXPECT_FALSE(enterOther.isAccepted());
    EXPECT_EQ(added.count(), 1);
}

// ---------------------------------------------------------------------------------------------------
// Robustness

TEST_F(PlayerTest, NoticesAfterTheTimelineIsReplacedOrRemovedDoNothing)
{
    std::unique_ptr<CJNTimeline> other(Manager()->createTimeline(
        JNDefaultVideoResolution(), JNDefaultFrameRate(), JNDefaultAudioResolution(), 0));
    ASSERT_TRUE(other);
    other->appendVideoTrack();
    ASSERT_NE(other->appendVideoTrack()->appendClip(clips[1]), nullptr);
    MakePanel(1000, 500, 0, false);
    panel->setCurrentTimeline(other.get(), 0);
    Manager()->removeTimeline(other.get());
    // Deletes the object itself, after which the panel must report no timeline instead of keeping
    // the old pointer.
    other.reset();
    EXPECT_EQ(panel->timeline(), nullptr);
    // Calls the handlers directly, as notices still waiting in the event loop would. Each must
    // cope with having no timeline.
    panel->onPlaybackPosition(kSecond);
    panel->onPlaybackStopped();
    panel->onPlaybackEnd();
    panel->onTimelineTrackRefresh(nullptr, nullptr);
    panel->on_ratioBoxChange("16:9");
    panel->on_prograssValueChanged(kSecond);
    panel->frameSelectedBlock();
    panel->updateFrameGeometry();
    EXPECT_FALSE(panel->isPlaying());
    // Replaced by the main timeline: old notices of the other timeline go nowhere.
    panel->setCurrentTimeline(timeline, 0);
    panel->onPlaybackPosition(kSecond / 2);
    EXPECT_EQ(panel->resumePosition(), kSecond / 2);
    panel->onTimelineTrackRefresh(timeline, nullptr);
}

// Forty clicks are an even number of toggles, so a panel that starts stopped must end stopped,
// however late the engine's notices arrive.
TEST_F(PlayerTest, PlayStopStormsEndStoppedAndResponsive)
{
    MakePanel(1000, 500);
    for (int i = 0; i < 40; ++i) {
        panel->on_btnClicked();
        // Events run only after every third click, so the clicks between follow each other before
        // the panel has heard from the engine. The seeks add jumps at a different rhythm.
        if (i % 3 == 0)
            QCoreApplication::processEvents();
        if (i % 7 == 0)
            panel->on_prograssValueChanged((i % 4) * kSecond / 2);
    }
    EXPECT_FALSE(panel->isPlaying());
    ASSERT_TRUE(WaitStopped());
    PumpFor(200);
    // One normal play and stop shows that the panel and the engine still work together after the
    // storm.
    panel->on_btnClicked();
    EXPECT_TRUE(panel->isPlaying());
    ASSERT_TRUE(PumpUntil([&] { return Manager()->getStreamingEngineState() == 3; }, 10000));
    panel->on_btnClicked();
    ASSERT_TRUE(WaitStopped());
}

TEST_F(PlayerTest, PanelDeletedWhilePlaying)
{
    MakePanel(1000, 500);
    panel->on_btnClicked();
    // Several positions must have arrived, so the panel is deleted in the middle of playback and
    // not during its start.
    ASSERT_TRUE(PumpUntil([&] { return notices.positions > 2; }));
    panel.reset();
    // Notices keep coming until the engine stops; nothing receives them.
    PumpFor(200);
    // The panel that would have stopped playback is gone, so the test stops the engine itself.
    Manager()->stop(0);
    ASSERT_TRUE(WaitStopped());
    // A new panel takes the timeline again.
    MakePanel(1000, 500);
    panel->on_btnClicked();
    ASSERT_TRUE(PumpUntil([&] { return panel->resumePosition() > 0; }));
    panel->on_btnClicked();
    ASSERT_TRUE(WaitStopped());
}

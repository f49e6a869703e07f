// Selecting, moving, trimming and splitting blocks with the pointer on the track rows. Every gesture
// is checked against the model, the engine and the undo history.

#include "tests/app/timeline/move_fixture.h"

#include "app/widgets/common/jn_reminder_widget.h"
#include "tests/app/widgets/widgets_test_support.h"

#include <QLabel>
#include <QTimer>

using namespace movetest;

namespace {

// Closes the modal dialog once it shows; answers its labels' texts through `seen`. The watch ends
// with the handle.
widgets_test::PendingAction CloseModalSoon(QString* seen)
{
    // `seen` is held as a bare pointer and written when the dialog comes up, so the caller's
    // string has to outlive the returned handle. Declaring the string first, as the notice test
    // does, gives that order.
    return widgets_test::whenUp([seen](QWidget* modal) {
        // The texts are collected before the dialog is closed. Labels with no text are skipped,
        // and the "|" after each text keeps a search from matching across two labels.
        for (QLabel* label : modal->findChildren<QLabel*>())
            if (!label->text().isEmpty())
                seen->append(label->text() + "|");
        modal->close();
    });
}

} // namespace

// Three blocks of two seconds fill 0 to 6000 ms, so 3000 and 3100 fall in the second block and
// 7000 falls past the last one. Both spies stay connected through the whole test, so their counts
// add up over the clicks.
TEST_F(MoveTest, PressAndReleaseOnABlockSelectsItWithoutAStep)
{
    MainClips(3);
    QSignalSpy clicked(MainRow(), &CJNTrackWidget::clipClicked);
    QSignalSpy changed(MainRow(), &CJNTrackWidget::curEditClipChanged);
    const SStep s = Begin();
    CJNClipWidget* second = MainRow()->clipWidgetAt(1);
    Press(MainRow(), At(MainRow(), 3000));
    Release(MainRow(), At(MainRow(), 3000));
    EXPECT_EQ(model->selectedClipWidget(), second);
    EXPECT_TRUE(second->isSelected());
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).value<CJNClipWidget*>(), second);
    EXPECT_EQ(changed.count(), 1);
    ExpectStep(s, false, "click");
    // A second click on the same block changes nothing more.
    Press(MainRow(), At(MainRow(), 3100));
    Release(MainRow(), At(MainRow(), 3100));
    // Still 1 in total: selecting the block that is already selected must not emit the change
    // signal again.
    EXPECT_EQ(changed.count(), 1);
    // A click on free space seeks and clears the selection.
    Press(MainRow(), At(MainRow(), 7000));
    Release(MainRow(), At(MainRow(), 7000));
    EXPECT_EQ(model->selectedClipWidget(), nullptr);
    EXPECT_FALSE(second->isSelected());
    ExpectStep(s, false, "click on free space");
}

// No clips are laid here, so a press anywhere on the main row hits free space. The expected times
// are 30 fps frame starts cut to whole ms: 50 ms is 1.5 frames and rounds up to frame 2 (66 ms),
// 49 ms is 1.47 frames and rounds down to frame 1 (33 ms), 10 ms goes to frame 0, and 100 ms is
// exactly frame 3.
TEST_F(MoveTest, PressOnFreeSpaceSeeksToTheNearestFrame)
{
    struct SCase
    {
        double msPerPixel;
        int64_t expected;
    };
    // One pixel right of the margin is 50 ms or 49 ms.
    for (const SCase& c : {SCase{50.0, 66}, SCase{49.0, 33}, SCase{10.0, 0}, SCase{100.0, 100}}) {
        // The model's scale is pixels per ms, the inverse of the table's value. Time zero lies at
        // the row margin, so one pixel to its right stands for exactly `msPerPixel` ms.
        ASSERT_TRUE(model->setScale(1.0 / c.msPerPixel));
        QSignalSpy seek(MainRow(), &CJNTrackWidget::noClipClickedForSeek);
        const QPoint p(model->rowMargin() + 1, MainRow()->height() / 2);
        Press(MainRow(), p);
        Release(MainRow(), p);
        ASSERT_EQ(seek.count(), 1) << c.msPerPixel;
        EXPECT_EQ(seek.at(0).at(0).value<int64_t>(), c.expected) << c.msPerPixel;
    }
    EXPECT_EQ(undotest::Manager().undoCount(), 0);
}

// At 0.1 px per ms the first block spans 0 to 200 px and its neighbour 200 to 400 px, with its
// middle at 300. After 80 px the right edge is at 280 and nothing swaps; after 100 px it is at 300
// and the two change places. The row shows the swap while the button is held, but the undo history
// grows only on release.
TEST_F(MoveTest, MainRowDragPastTheNeighboursMiddleSwapsLiveAndCommitsOneMove)
{
    MainClips(3);
    const QList<int64_t> trims = MainTrims();
    const SStep s = Begin();
    CJNClipWidget* first = MainRow()->clipWidgetAt(0);
    const QPoint from = At(MainRow(), 1000);
    Press(MainRow(), from);
    // 80 px right: the block's right edge has not reached the neighbour's middle yet.
    Drag(MainRow(), from, from + QPoint(80, 0));
    EXPECT_EQ(MainRow()->clipWidgetAt(0), first);
    Drag(MainRow(), from + QPoint(80, 0), from + QPoint(100, 0));
    EXPECT_EQ(MainRow()->clipWidgetAt(1), first) << "swapped while held";
    EXPECT_EQ(first->startTime(), 2000);
    EXPECT_EQ(MainRow()->clipWidgetAt(0)->startTime(), 0);
    EXPECT_EQ(undotest::Manager().undoCount(), s.count) << "nothing recorded while held";
    Release(MainRow(), from + QPoint(100, 0));
    // The clips were cut from seconds 0, 1 and 2, so their trim-in points identify them: the first
    // two have changed places and the third has stayed.
    EXPECT_EQ(MainTrims(), (QList<int64_t>{trims[1], trims[0], trims[2]}));
    EXPECT_EQ(main->clipCount(), 3);
    ExpectStep(s, true, "main-row swap");
    // `ExpectStep` ended with a redo back to the newest state. A further redo that returns an
    // empty name shows that no second step lies behind the first.
    EXPECT_EQ(undotest::Manager().redo(), QString()) << "one step only";
}

// Moving 30 px takes the first block's right edge to 230 px, short of the neighbour's middle at
// 300, so no swap happens on the way. The release at the starting point must then leave both model
// and history as they were.
TEST_F(MoveTest, MainRowDragBackToItsPlaceRecordsNothing)
{
    MainClips(3);
    const SStep s = Begin();
    const QPoint from = At(MainRow(), 500);
    Press(MainRow(), from);
    Drag(MainRow(), from, from + QPoint(30, 0));
    Drag(MainRow(), from + QPoint(30, 0), from);
    Release(MainRow(), from);
    ExpectStep(s, false, "no net move");
}

TEST_F(MoveTest, MagnetSnapsOntoTheLeftNeighboursEndOnlyWhenCloseAndOn)
{
    struct SCase
    {
        int gapPx;
        bool magnet;
        bool snaps;
    };
    for (const SCase& c : {SCase{12, true, true}, SCase{20, true, false}, SCase{12, false, false}}) {
        SCOPED_TRACE(testing::Message() << "gap " << c.gapPx << " magnet " << c.magnet);
        // Each case starts from an emptied timeline, so the tracks are appended again and `main`
        // is pointed at the new one before the rows are laid out.
        Empty();
        main = timeline->appendVideoTrack();
        main->uiIndex = 0;
        CJNVideoTrack* upper = timeline->appendVideoTrack();
        ASSERT_TRUE(upper->addClip(indexed, 0, 0, kSecond));
        ASSERT_TRUE(upper->addClip(indexed, 3 * kSecond, 0, kSecond));
        undotest::Manager().saveCurrentOperation(QStringLiteral("start"));
        LayRowsOut();
        model->setMagnetOn(c.magnet);
        // Video rows lie above the main row in the list, so the row just before it is the one
        // showing `upper`.
        CJNTrackWidget* row = list->trackRowAt(list->rowIndexOf(MainRow()) - 1);
        ASSERT_EQ(row->rowKind(), VideoRow);
        ASSERT_EQ(row->clipWidgets().size(), 2);
        CJNClipWidget* moved = row->clipWidgetAt(1);
        const SStep s = Begin();
        // The block's left edge goes to gap px right of the first block's end (1000 ms = 100 px).
        const QPoint from = At(row, 3500);
        // A block widget begins one handle width left of its clip's start, so `HandleWidth` is
        // added to get the edge that matters. With the block starting at 3000 ms and a gap of 12
        // px, the move is 100 + 12 - 300 = -188 px.
        const int dx = model->timeToRowX(1000) + c.gapPx - (moved->x() + CJNClipWidget::HandleWidth);
        Press(row, from);
        Drag(row, from, from + QPoint(dx, 0));
        if (c.snaps) {
            EXPECT_EQ(moved->x() + CJNClipWidget::HandleWidth, model->timeToRowX(1000)) << "snapped while held";
        }
        Release(row, from + QPoint(dx, 0));
        // Track 0 is the background and track 1 the main track, so the first video row is track 2.
        CJNVideoTrack* track = timeline->getVideoTrackByIndex(2);
        ASSERT_EQ(track->clipCount(), 2);
        const int64_t in = track->getClipByIndex(1)->getInPoint();
        if (c.snaps) {
            EXPECT_EQ(in, kSecond);
        } else {
            // Model times are in microseconds. Unsnapped gaps of 12 and 20 px are about 120 and
            // 200 ms, so a 50 ms floor tells them from a snap and still leaves room for rounding
            // to a frame.
            EXPECT_GT(in, kSecond + 50000);
        }
        ExpectStep(s, true, "video row move");
    }
}

TEST_F(MoveTest, RightTrimOfAMainRowBlockShiftsLaterBlocksWhileHeldAndCommitsGapless)
{
    MainClips(3);
    const SStep s = Begin();
    CJNClipWidget* first = MainRow()->clipWidgetAt(0);
    CJNClipWidget* second = MainRow()->clipWidgetAt(1);
    CJNClipWidget* third = MainRow()->clipWidgetAt(2);
    const int x2 = second->x();
    const int x3 = third->x();
    // Three pixels in from the right edge lies on the trim handle. The events go to the block
    // itself, not to the row; a right trim keeps the block's left edge in place, so positions
    // relative to the block stay valid during the gesture.
    const QPoint handle(first->width() - 3, first->height() / 2);
    Send(first, QEvent::MouseButtonPress, handle, Qt::LeftButton, Qt::LeftButton);
    for (int d = 5; d <= 30; d += 5)
        Send(first, QEvent::MouseMove, handle + QPoint(d, 0), Qt::NoButton, Qt::LeftButton);
    // The pointer travels 30 px, or 300 ms. The 2 px allowed either way is less than one frame
    // (3.3 px), and the third block must shift by exactly as much as the second because the main
    // row has no gaps.
    const int shift = second->x() - x2;
    EXPECT_GE(shift, 28);
    EXPECT_LE(shift, 32);
    EXPECT_EQ(third->x() - x3, shift);
    Send(first, QEvent::MouseButtonRelease, handle + QPoint(30, 0), Qt::LeftButton, Qt::NoButton);
    Pump();
    ASSERT_EQ(main->clipCount(), 3);
    const int64_t end0 = main->getClipByIndex(0)->getOutPoint();
    EXPECT_GT(end0, kSecond + 250000);
    EXPECT_EQ(main->getClipByIndex(1)->getInPoint(), end0);
    EXPECT_EQ(main->getClipByIndex(2)->getInPoint(), main->getClipByIndex(1)->getOutPoint());
    // The row and its frozen copy show the committed trim without a relayout.
    ExpectStep(s, true, "right trim");
}

// The middle block is cut from second 1 of the file, so its left handle has material to pull out
// into: 20 px to the left asks for 200 ms of it. The same motion on the right handle shortens the
// block instead.
TEST_F(MoveTest, ATrimPulledBackToWhereItStartedRecordsNothing)
{
    MainClips(3);
    for (const bool right : {true, false}) {
        SCOPED_TRACE(right ? "right handle" : "left handle");
        const SStep s = Begin();
        CJNClipWidget* block = MainRow()->clipWidgetAt(1);
        // Pointer positions are fixed on the row: a left trim moves the block under the pointer.
        const QPoint handle = block->mapTo(MainRow(), QPoint(right ? block->width() - 3 : 3, block->height() / 2));
        // Converts from the row on every call, using the block's position at that moment.
        // Positions worked out once in block coordinates would drift as soon as a left trim moved
        // the block.
        const auto at = [&](int d) { return block->mapFrom(MainRow(), handle + QPoint(d, 0)); };
        Send(block, QEvent::MouseButtonPress, at(0), Qt::LeftButton, Qt::LeftButton);
        for (const int d : {-10, -20, -10, 0})
            Send(block, QEvent::MouseMove, at(d), Qt::NoButton, Qt::LeftButton);
        Send(block, QEvent::MouseButtonRelease, at(0), Qt::LeftButton, Qt::NoButton);
        Pump();
        ExpectStep(s, false, "trim pulled back");
    }
}

// The limit applies to each part: 250 ms cut at 100 gives 100 and 150 and splits, cut at 99 gives
// 99 and 151 and is refused, and 150 cut at 75 fails on both sides. A refused cut inside the block
// shows a reminder; a cut at 0 or at the very end is refused silently.
TEST_F(MoveTest, SplitNeedsBothPartsLongerThan99Ms)
{
    struct SCase
    {
        int64_t lengthMs;
        int64_t atMs;
        bool splits;
    };
    for (const SCase& c : {SCase{250, 120, true}, SCase{150, 75, false}, SCase{250, 0, false}, SCase{250, 250, false},
                           SCase{250, 100, true}, SCase{250, 99, false}}) {
        SCOPED_TRACE(testing::Message() << c.lengthMs << " at " << c.atMs);
        Empty();
        main = timeline->appendVideoTrack();
        main->uiIndex = 0;
        ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, c.lengthMs * 1000));
        LayRowsOut();
        // Reminders already on the row are removed first, so that one found after the split must
        // come from this case.
        qDeleteAll(MainRow()->findChildren<CJNReminderWidget*>());
        const SStep s = Begin();
        EXPECT_EQ(MainRow()->splitClipAt(c.atMs), c.splits);
        EXPECT_EQ(main->clipCount(), c.splits ? 2 : 1);
        const bool interior = c.atMs > 0 && c.atMs < c.lengthMs;
        EXPECT_EQ(!MainRow()->findChildren<CJNReminderWidget*>().isEmpty(), !c.splits && interior);
        EXPECT_TRUE(Consistent());
        // `splitClipAt` changes the model without saving an undo step. `ExpectStep` does not fit
        // here: with no step recorded it would demand an unchanged model, which a successful split
        // breaks.
        EXPECT_EQ(undotest::Manager().undoCount(), s.count) << "the caller records";
    }
}

TEST_F(MoveTest, VideoRowBlockMovesToFreeTimeOrOverAnOverlapIntoANewRow)
{
    CJNVideoTrack* upper = timeline->appendVideoTrack();
    ASSERT_TRUE(upper->addClip(indexed, 0, 0, kSecond));
    ASSERT_TRUE(upper->addClip(indexed, 2 * kSecond, 0, kSecond));
    undotest::Manager().saveCurrentOperation(QStringLiteral("start"));
    LayRowsOut();
    // With the magnet off the block lands where the pointer leaves it, not at a neighbour's edge.
    model->setMagnetOn(false);
    CJNTrackWidget* row = list->trackRowAt(list->rowIndexOf(MainRow()) - 1);
    // Right into free time: one step.
    SStep s = Begin();
    QPoint from = At(row, 2500);
    Press(row, from);
    Drag(row, from, from + QPoint(200, 0));
    Release(row, from + QPoint(200, 0));
    // 200 px is two seconds, so the block goes from 2 s to about 4 s; the bound of 3.8 s leaves
    // room for frame rounding.
    EXPECT_GT(upper->getClipByIndex(1)->getInPoint(), 3 * kSecond + 800000);
    ExpectStep(s, true, "free move");
    // Onto the first block: the insert line below the row announced a new row, and the block
    // goes there at the time it was let go.
    upper = timeline->getVideoTrackByIndex(2);
    // `ExpectStep` ran undo and redo and rebuilt the rows, so the track and row pointers taken
    // before it must not be used again.
    row = list->trackRowAt(list->rowIndexOf(MainRow()) - 1);
    ASSERT_EQ(row->clipWidgets().size(), 2);
    const int64_t start = row->clipWidgetAt(1)->startTime();
    s = Begin();
    from = QPoint(model->timeToRowX(start + 500), row->height() - 4);
    // Brings the block's start to 300 ms, inside the first block's 0 to 1000 ms. From a start of
    // 4000 ms that is 370 px to the left.
    const QPoint to = from - QPoint(model->timeToRowX(start) - model->timeToRowX(300), 0);
    Press(row, from);
    Drag(row, from, to);
    EXPECT_TRUE(list->isInsertLineVisible());
    Release(row, to);
    EXPECT_FALSE(list->isInsertLineVisible());
    EXPECT_EQ(timeline->videoTrackCount(), 4);
    // Background, main and two video rows make four tracks; the two clips are now shared between
    // the video rows, with none lost or doubled.
    EXPECT_EQ(timeline->getVideoTrackByIndex(2)->clipCount() + timeline->getVideoTrackByIndex(3)->clipCount(), 2);
    ExpectStep(s, true, "onto a taken place");
}

TEST_F(MoveTest, MainRowBlockMovesToAVideoRowAndTheMainRowCloses)
{
    MainClips(3);
    CJNVideoTrack* upper = timeline->appendVideoTrack();
    ASSERT_TRUE(upper->addClip(indexed, 5 * kSecond, 0, kSecond));
    // Saved after the extra clip is added, so that clip belongs to the state the gesture's undo
    // returns to and not to the gesture's own step.
    undotest::Manager().saveCurrentOperation(QStringLiteral("video row"));
    LayRowsOut();
    model->setMagnetOn(false);
    CJNTrackWidget* row = list->trackRowAt(list->rowIndexOf(MainRow()) - 1);
    const SStep s = Begin();
    const QPoint from = At(MainRow(), 3000);
    // The events of a drag keep going to the row that was pressed, so the target on the other row
    // is expressed in the main row's coordinates. The block lands on 2 to 4 s, clear of the clip
    // at 5 s.
    const QPoint to = MainRow()->mapFromGlobal(row->mapToGlobal(At(row, 3000)));
    Press(MainRow(), from);
    Drag(MainRow(), from, to);
    Release(MainRow(), to);
    EXPECT_EQ(main->clipCount(), 2);
    // The clip that started at 4 s has moved up to 2 s to fill the place of the one taken out.
    EXPECT_EQ(main->getClipByIndex(1)->getInPoint(), 2 * kSecond) << "gapless";
    EXPECT_EQ(upper->clipCount(), 2);
    ExpectStep(s, true, "main to video row");
}

TEST_F(MoveTest, ABlockLetGoOnTheTopNullRowWithFiveVideoRowsShowsTheNoticeAndGoesBack)
{
    for (int i = 0; i < 5; ++i) {
        CJNVideoTrack* t = timeline->appendVideoTrack();
        ASSERT_TRUE(t->addClip(indexed, 0, 0, kSecond));
    }
    MainClips(1);
    ASSERT_EQ(model->videoRowCount(), 5);
    CJNTrackWidget* row = list->trackRowAt(list->rowIndexOf(MainRow()) - 1);
    CJNTrackWidget* top = list->topNullTrackRow();
    const SStep s = Begin();
    const QPoint from = At(row, 500);
    const QPoint to = row->mapFromGlobal(top->mapToGlobal(QPoint(from.x(), top->height() / 2)));
    QString seen;
    Press(row, from);
    Drag(row, from, to);
    // Set up before the release, because the release is what opens the dialog. The handle is kept
    // in a named variable since the watch stops when it is destroyed.
    const auto closer = CloseModalSoon(&seen);
    Release(row, to);
    EXPECT_TRUE(seen.contains("There are already 5 video tracks")) << seen.toStdString();
    EXPECT_TRUE(top->clipWidgets().isEmpty());
    ExpectStep(s, false, "sixth video row refused");
}

TEST_F(MoveTest, MainRowDragFarAndBackInOneJumpLeavesTheRowWhole)
{
    MainClips(6);
    const SStep s = Begin();
    const QPoint from = At(MainRow(), 3000);
    Press(MainRow(), from);
    Drag(MainRow(), from, from + QPoint(500, 0));
    // A single move event covers the whole 500 px back, unlike the small steps of `Drag`, so the
    // row has to undo several live swaps at once without losing or doubling a block.
    Send(MainRow(), QEvent::MouseMove, from, Qt::NoButton, Qt::LeftButton);
    Release(MainRow(), from);
    EXPECT_EQ(MainRow()->clipWidgets().size(), 6);
    EXPECT_EQ(main->clipCount(), 6);
    EXPECT_TRUE(Consistent());
    (void)s;
}

// Every video row holds two clips, and the one dragged is the second, at 2 to 3 s. Its row keeps
// the other clip, so the new row adds to the four instead of replacing one.
TEST_F(MoveTest, ABlockLetGoOnTheTopNullRowWithFourVideoRowsMakesTheFifth)
{
    for (int i = 0; i < 4; ++i) {
        CJNVideoTrack* t = timeline->appendVideoTrack();
        ASSERT_TRUE(t->addClip(indexed, 0, 0, kSecond));
        ASSERT_TRUE(t->addClip(indexed, 2 * kSecond, 0, kSecond));
    }
    MainClips(1);
    ASSERT_EQ(model->videoRowCount(), 4);
    CJNTrackWidget* row = list->trackRowAt(list->rowIndexOf(MainRow()) - 1);
    CJNTrackWidget* top = list->topNullTrackRow();
    const SStep s = Begin();
    const QPoint from = At(row, 2500);
    const QPoint to = row->mapFromGlobal(top->mapToGlobal(QPoint(from.x(), top->height() / 2)));
    Press(row, from);
    Drag(row, from, to);
    Release(row, to);
    EXPECT_EQ(timeline->videoTrackCount(), 7) << "background, main, four and the new one";
    EXPECT_EQ(model->videoRowCount(), 5);
    EXPECT_TRUE(top->clipWidgets().isEmpty());
    ExpectStep(s, true, "fifth video row");
}

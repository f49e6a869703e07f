// Selecting, moving and trimming blocks with the real pointer on the X server: the press, the held
// moves and the release reach the rows as a user's would (the row grabs the pointer at the press).

#include "tests/app/timeline/move_fixture.h"
#include "tests/app/timeline/xcb/rows_on_x.h"

#include <QTest>

using namespace movetest;

namespace {

// Runs the move tests' rows under the real pointer. Global turns a time on a row into the screen
// point that moveTo and RealDrag take, since the pointer is moved in screen coordinates and not in
// a widget's. A test takes its Begin snapshot after the setup, so that ExpectStep judges the
// gesture alone.
class MovePointerXcbTest : public rowsx::RowsOnX<MoveTest>
{
protected:
    QPoint Global(CJNTrackWidget* row, int64_t t) const { return row->mapToGlobal(At(row, t)); }
};

using vantrel::test::XTestInput;

} // namespace

TEST_F(MovePointerXcbTest, AClickSelectsAndAClickOnFreeSpaceSeeks)
{
    MainClips(3);
    // The spy runs over both clicks: the single signal counted at the end also shows that the
    // click on the block asked for no seek.
    QSignalSpy seek(MainRow(), &CJNTrackWidget::noClipClickedForSeek);
    const SStep s = Begin();
    // The main row's blocks last two seconds each, so 3000 ms falls in the second one (2000 to
    // 4000) and 7000 ms lies past the last end at 6000.
    input.moveTo(Global(MainRow(), 3000));
    input.press();
    input.release();
    Pump(30);
    EXPECT_EQ(model->selectedClipWidget(), MainRow()->clipWidgetAt(1));
    input.moveTo(Global(MainRow(), 7000));
    input.press();
    input.release();
    Pump(30);
    EXPECT_EQ(model->selectedClipWidget(), nullptr);
    ASSERT_EQ(seek.count(), 1);
    EXPECT_EQ(seek.at(0).at(0).value<int64_t>(), 7000);
    ExpectStep(s, false, "clicks");
}

TEST_F(MovePointerXcbTest, AHeldMainRowBlockSwapsLiveAndTheReleaseRecordsOneMove)
{
    MainClips(3);
    const QList<int64_t> trims = MainTrims();
    CJNClipWidget* first = MainRow()->clipWidgetAt(0);
    const SStep s = Begin();
    const QPoint from = Global(MainRow(), 1000);
    // The button stays down, so the swap and the unchanged undo count can be checked in mid-drag.
    // RealDrag pumps events only when it releases; hence the Pump after the release below.
    RealDrag(from, from + QPoint(100, 0), false);
    EXPECT_EQ(MainRow()->clipWidgetAt(1), first) << "swapped while held";
    EXPECT_EQ(undotest::Manager().undoCount(), s.count);
    input.release();
    Pump(30);
    EXPECT_EQ(MainTrims(), (QList<int64_t>{trims[1], trims[0], trims[2]}));
    ExpectStep(s, true, "real swap");
}

TEST_F(MovePointerXcbTest, TheMagnetPullsABlockOntoItsNeighbourOnlyFromClose)
{
    for (int gap : {12, 20}) {
        SCOPED_TRACE(gap);
        Empty();
        main = timeline->appendVideoTrack();
        main->uiIndex = 0;
        CJNVideoTrack* upper = timeline->appendVideoTrack();
        ASSERT_TRUE(upper->addClip(indexed, 0, 0, kSecond));
        ASSERT_TRUE(upper->addClip(indexed, 3 * kSecond, 0, kSecond));
        undotest::Manager().saveCurrentOperation(QStringLiteral("start"));
        LayRowsOut();
        model->setMagnetOn(true);
        CJNTrackWidget* row = list->trackRowAt(list->rowIndexOf(MainRow()) - 1);
        CJNClipWidget* moved = row->clipWidgetAt(1);
        // A block's widget starts one handle width before its visible edge. With the neighbour's
        // end at x = 100 and the visible edge at 300, a gap of 12 gives dx = 112 - 300 = -188.
        const int dx = model->timeToRowX(1000) + gap - (moved->x() + CJNClipWidget::HandleWidth);
        const SStep s = Begin();
        const QPoint from = Global(row, 3500);
        RealDrag(from, from + QPoint(dx, 0));
        upper = timeline->getVideoTrackByIndex(2);
        ASSERT_EQ(upper->clipCount(), 2);
        if (gap == 12) {
            EXPECT_EQ(upper->getClipByIndex(1)->getInPoint(), kSecond);
        } else {
            // From 20 px away the block must stay over 50 ms clear of the neighbour's end; from 12
            // px it must land on it exactly.
            EXPECT_GT(upper->getClipByIndex(1)->getInPoint(), kSecond + 50000);
        }
        ExpectStep(s, true, "magnet");
    }
}

TEST_F(MovePointerXcbTest, ARightTrimPushesTheLaterMainRowBlocksWhileHeld)
{
    MainClips(3);
    CJNClipWidget* first = MainRow()->clipWidgetAt(0);
    CJNClipWidget* third = MainRow()->clipWidgetAt(2);
    const int x3 = third->x();
    // A click selects (and raises) the block first: its right handle lies under the next block's
    // left one otherwise.
    input.moveTo(Global(MainRow(), 1000));
    input.press();
    input.release();
    Pump(30);
    ASSERT_EQ(model->selectedClipWidget(), first);
    const SStep s = Begin();
    const QPoint handle = first->mapToGlobal(QPoint(first->width() - 4, first->height() - 6));
    RealDrag(handle, handle + QPoint(30, 0), false);
    // Two pixels of slack allow for rounding between pixels and times.
    EXPECT_NEAR(third->x() - x3, 30, 2) << "pushed while held";
    input.release();
    Pump(30);
    ASSERT_EQ(main->clipCount(), 3);
    EXPECT_EQ(main->getClipByIndex(1)->getInPoint(), main->getClipByIndex(0)->getOutPoint());
    EXPECT_EQ(main->getClipByIndex(2)->getInPoint(), main->getClipByIndex(1)->getOutPoint());
    EXPECT_GT(main->getClipByIndex(0)->getOutPoint(), 2 * kSecond + 250000);
    ExpectStep(s, true, "real trim");
}

TEST_F(MovePointerXcbTest, AMainRowBlockDraggedUpLandsOnTheVideoRowAndTheMainRowCloses)
{
    MainClips(3);
    CJNVideoTrack* upper = timeline->appendVideoTrack();
    ASSERT_TRUE(upper->addClip(indexed, 7 * kSecond, 0, kSecond));
    undotest::Manager().saveCurrentOperation(QStringLiteral("video row"));
    LayRowsOut();
    // Without the magnet the block keeps its time: held one second in and let go at 3000 ms, it
    // covers 2 to 4 s, clear of the clip at 7 s.
    model->setMagnetOn(false);
    CJNTrackWidget* row = list->trackRowAt(list->rowIndexOf(MainRow()) - 1);
    const SStep s = Begin();
    RealDrag(Global(MainRow(), 3000), Global(row, 3000));
    EXPECT_EQ(main->clipCount(), 2);
    // The former third clip moves from 4 s to 2 s to fill the hole.
    EXPECT_EQ(main->getClipByIndex(1)->getInPoint(), 2 * kSecond);
    EXPECT_EQ(timeline->getVideoTrackByIndex(2)->clipCount(), 2);
    ExpectStep(s, true, "real move up");
}

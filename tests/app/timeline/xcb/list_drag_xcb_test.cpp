// Blocks dragged with the real pointer on the X server onto a place their row cannot take: the row
// shows the insert line and, at the release, the track list moves the clip into a new row above or
// below, never into the main row; one step, undone and redone exactly.

#include "tests/app/timeline/list_fixture.h"
#include "tests/app/timeline/xcb/frame_xtest_input.h"

#include <QTest>

using namespace listtest;

namespace {

class ListDragXcbTest : public ListTest
{
protected:
    void SetUp() override
    {
        ListTest::SetUp();
        if (HasFatalFailure())
            return;
        if (!input.isAvailable())
            GTEST_SKIP() << "no XTEST on this display";
        list->move(20, 20);
        list->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list.get()));
    }
    void TearDown() override
    {
        input.release(1);
        frametest::XTestInput::settle(30);
        ListTest::TearDown();
    }

    void RealDrag(QPoint from, QPoint to)
    {
        input.moveTo(from);
        input.press();
        const QPoint d = to - from;
        const int steps = std::max(2, std::max(std::abs(d.x()), std::abs(d.y())) / 6);
        for (int i = 1; i <= steps; ++i)
            input.moveTo(from + d * i / steps);
        input.release();
        Pump(30);
    }

    frametest::XTestInput input;
};

TEST_F(ListDragXcbTest, ABlockLetGoOnATakenPlaceGoesToANewRowAboveOrBelow)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, 6 * kSecond));
    VideoTrackWithClipsAt({0, 3});
    undotest::Manager().saveCurrentOperation(QStringLiteral("start"));
    list->rebuildRows(timeline);
    Pump(30);

    struct SCase
    {
        const char* what;
        bool upperHalf;
    };
    for (const SCase& c : {SCase{"above", true}, SCase{"below, not into the main row", false}}) {
        CJNTrackWidget* row = RowsOfKind(VideoRow).last();
        ASSERT_EQ(row->clipWidgets().size(), 2) << c.what;
        const int y = c.upperHalf ? 8 : row->height() - 6;
        const QPoint from = row->mapToGlobal(QPoint(model->timeToRowX(3500), y));
        const QPoint to = row->mapToGlobal(QPoint(model->timeToRowX(700), y));
        const int rowsBefore = RowsOfKind(VideoRow).size();
        CJNTrack* source = row->track();
        const int mainClips = main->clipCount();
        const SStep s = Begin();
        RealDrag(from, to);
        ASSERT_EQ(RowsOfKind(VideoRow).size(), rowsBefore + 1) << c.what;
        EXPECT_EQ(main->clipCount(), mainClips) << c.what;
        // The moved clip is alone in its new row, directly above or below the row it left.
        CJNTrackWidget* left = nullptr;
        CJNTrackWidget* made = nullptr;
        for (CJNTrackWidget* r : RowsOfKind(VideoRow))
            (r->track() == source ? left : made) = r;
        ASSERT_NE(made, nullptr) << c.what;
        ASSERT_NE(left, nullptr) << c.what;
        EXPECT_EQ(made->clipWidgets().size(), 1) << c.what;
        EXPECT_EQ(left->clipWidgets().size(), 1) << c.what;
        EXPECT_EQ(std::abs(Pos(made) - Pos(left)), 1) << c.what;
        EXPECT_EQ(Pos(made) < Pos(left), c.upperHalf) << c.what;
        EXPECT_FALSE(list->isInsertLineVisible()) << c.what;
        ExpectListStep(s, true, c.what);
        // Back to the start for the next case.
        list->undoAndRebuild();
        Pump(30);
        main = timeline->getVideoTrackByIndex(1);
        ASSERT_EQ(DumpModel(*timeline), s.before) << c.what;
    }
}

} // namespace

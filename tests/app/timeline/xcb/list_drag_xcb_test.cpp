// Blocks dragged with the real pointer on the X server onto a place their row cannot take: the row
// shows the insert line and, at the release, the track list moves the clip into a new row above or
// below, never into the main row; one step, undone and redone exactly.

#include "tests/app/timeline/list_fixture.h"
#include "tests/app/timeline/xcb/rows_on_x.h"

#include <QTest>

using namespace listtest;

namespace {

using ListDragXcbTest = rowsx::RowsOnX<ListTest>;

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

// The placement rules every row applies: which block kinds a row kind takes (effect rows never mix
// adjustments with effects), where an existing block may go (canPlaceClip, decided on the widgets'
// pixels), where a new item may go (canPlaceItem, on times), and the kind tests of the insert line
// and the five-video-row limit.

#include "tests/app/timeline/rows_fixture.h"

using namespace rowstest;

namespace {

// A block of family 2 (no media needed) on a row, spanning [start, end] ms.
CJNClipWidget* Put(CJNTrackWidget* row, int64_t start, int64_t end, int kind = 0)
{
    // The times go in after the block is on its row, and updatePosition comes last: canPlaceClip
    // judges pixels, so a block with times but no matching position would be judged in the wrong
    // place.
    auto* block = new CJNEffectClipWidget(2, kind, nullptr);
    row->addClipWidget(block, true);
    block->setTimes(start, end, end - start);
    block->updatePosition();
    return block;
}

// A video block (family 0) on a row, spanning [start, end] ms, trims 0 .. its length.
CJNClipWidget* PutVideo(CJNTrackWidget* row, int64_t start, int64_t end)
{
    // The trims start at 0 and span the same length as the times, so a block at 1000 to 2000 gets
    // trims 0 to 1000. The last argument stays 10000 whatever the span.
    auto* block = new CJNVideoClipWidget(0, nullptr);
    row->addClipWidget(block, true);
    block->setClipTimes(start, end, 0, end - start, 10000);
    block->updatePosition();
    return block;
}

// The block widget moved to the x of time t, its times unchanged (as the row's drag does).
void MoveTo(CJNClipWidget* block, int64_t t)
{
    // A block widget starts one handle's width left of its start time, so HandleWidth is taken off
    // to land the bar itself, not the handle, on t. Leaving it out would shift every touch case in
    // the tables below.
    block->move(CJNTimelineWidgetManager::instance()->timeToRowX(t) - CJNClipWidget::HandleWidth, block->y());
}

} // namespace

// Adds nothing to RowsTest; TEST_F takes the suite name from the class, so this gives the
// placement tests a suite of their own.
class RowsPlacementTest : public RowsTest
{
};

// Checks every block kind against every row kind on empty rows, always at 0 to 1000, so that no
// other block can cause a refusal and the answer depends on the kinds alone.
TEST_F(RowsPlacementTest, TheKindRuleTable)
{
    struct Kind
    {
        // Handed to canPlaceItem as its last two arguments: the block's family and its kind within
        // that family.
        int tt, ct;
    };
    // The order is the column order of the expected table, so a new entry needs a new column in
    // all six rows. For example {2, 0} is the fourth entry, true in the video and top null rows
    // only.
    const Kind kinds[] = {{0, 6}, {1, 6}, {3, 6}, {2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}, {2, 6}, {2, 7}, {2, 8}};
    // Expected per row kind 0..5, in the order of `kinds`.
    const QVector<QVector<bool>> expected = {
        {true, false, false, false, false, false, false, false, false, false, false, false}, // main
        {true, false, false, true, true, false, true, true, true, false, false, false},      // video
        {false, true, false, false, false, false, false, false, false, false, false, false}, // audio
        {false, false, false, false, false, false, false, false, false, true, true, true},   // effect
        {true, false, true, true, true, true, true, true, true, true, true, true},           // top null
        {false, true, false, false, false, false, false, false, false, false, false, false}, // bottom null
    };
    // The loop value is both the row's constructor argument and the index into the expected table.
    // Each row stands alone, outside the list, and is destroyed at the end of its pass.
    for (int kind = 0; kind <= 5; ++kind) {
        auto row = std::make_unique<CJNTrackWidget>(kind);
        for (size_t i = 0; i < std::size(kinds); ++i)
            EXPECT_EQ(row->canPlaceItem(0, 1000, kinds[i].tt, kinds[i].ct), expected[kind][int(i)])
                << "row kind " << kind << ", block " << kinds[i].tt << "/" << kinds[i].ct;
    }
}

// Blocks sit at 0 to 1000 and the items are tried at 5000, far clear of them, so only the kind
// already on the row can refuse. Kind 8 stands against kinds 6 and 7, which may share a row.
TEST_F(RowsPlacementTest, EffectRowsNeverMixAdjustmentsWithEffectsWhateverTheTimes)
{
    CJNTrackWidget* adjust = list->createTrackRow(EffectRow, 1, false);
    CJNTrackWidget* effects = list->createTrackRow(EffectRow, 1, false);
    Put(adjust, 0, 1000, 8);
    Put(effects, 0, 1000, 6);
    EXPECT_FALSE(adjust->canPlaceItem(5000, 1000, 2, 6));
    EXPECT_FALSE(adjust->canPlaceItem(5000, 1000, 2, 7));
    EXPECT_TRUE(adjust->canPlaceItem(5000, 1000, 2, 8));
    EXPECT_FALSE(effects->canPlaceItem(5000, 1000, 2, 8));
    EXPECT_TRUE(effects->canPlaceItem(5000, 1000, 2, 7));
    // An existing block is judged against the others only.
    CJNClipWidget* moving = Put(effects, 6000, 7000, 7);
    // Only the widget moves, to 8000 to 9000; the other block there is of kind 6, so a kind 7
    // block is welcome until the kind 8 stray joins the row below.
    MoveTo(moving, 8000);
    EXPECT_TRUE(effects->canPlaceClip(8000, moving));
    auto* stray = new CJNEffectClipWidget(2, 8, nullptr);
    effects->addClipWidget(stray, true);
    stray->setTimes(9000, 9500, 500);
    EXPECT_FALSE(effects->canPlaceClip(12000, moving));
}

// The moving block is 500 long, so each case covers t to t + 500. Sharing an edge is allowed: at
// 500 it ends exactly at 1000 and fits, at 501 it ends at 1001 and is refused.
TEST_F(RowsPlacementTest, CanPlaceClipOnAnOrdinaryRowTouchesButNeverOverlaps)
{
    CJNTrackWidget* row = list->createTrackRow(VideoRow, 1, false);
    Put(row, 1000, 2000);
    Put(row, 3000, 4000);
    CJNClipWidget* moving = Put(row, 6000, 6500);
    struct Case
    {
        int64_t t;
        bool expected;
        const char* what;
    };
    const Case cases[] = {
        {2000, true, "left edge on the first block's right edge"},
        {1999, false, "one millisecond further left"},
        {500, true, "right edge on the first block's left edge"},
        {501, false, "one further right"},
        {2200, true, "in the gap"},
        {2500, true, "right edge on the second block's left edge"},
        {2600, false, "running into the second block"},
        {-100, true, "left of time 0 is taken as 0"},
        {4000, true, "after the last block"},
        {6000, true, "where it already is"},
    };
    for (const Case& c : cases) {
        // The widget is held at time 0 as its leftmost place, but canPlaceClip still gets the raw
        // time, so the -100 case also checks that a negative time is accepted. The last case,
        // 6000, shows that a block does not stand in its own way.
        MoveTo(moving, std::max<int64_t>(c.t, 0));
        EXPECT_EQ(row->canPlaceClip(c.t, moving), c.expected) << c.what;
    }
    // A longer block covering a whole one is refused.
    CJNClipWidget* wide = Put(row, 8000, 11000);
    // At 500 the 3000 long block reaches 3500: it swallows 1000 to 2000 whole, with neither of its
    // own edges inside that block, and runs into 3000 to 4000.
    MoveTo(wide, 500);
    EXPECT_FALSE(row->canPlaceClip(500, wide));
}

// The main row is looser than an ordinary one, where any overlap is refused. Both moved blocks are
// 500 long and are tried at 800, so the differing answers come from where each stood before the
// move.
TEST_F(RowsPlacementTest, OnTheMainRowABlockFromBeforeMayEndInsideTheNextBlock)
{
    CJNTrackWidget* row = list->createTrackRow(TrackRowKind::MainRow, 1, false);
    CJNClipWidget* before = PutVideo(row, 0, 500);
    PutVideo(row, 1000, 2000);
    PutVideo(row, 2000, 3000);
    CJNClipWidget* after = PutVideo(row, 6000, 6500);
    // The rule speaks of blocks before and after one another, so the row is put in order before
    // any widget is moved.
    row->sortClipWidgets();
    MoveTo(before, 800); // ends at 1300, inside [1000, 2000], before the block after it
    EXPECT_TRUE(row->canPlaceClip(800, before));
    MoveTo(before, 1700); // ends at 2200: past the block after the one hit
    EXPECT_FALSE(row->canPlaceClip(1700, before));
    // The first block's widget is still at 1700 to 2200 from the step above, clear of 800 to 1300,
    // so the overlap here is with the block at 1000 to 2000.
    MoveTo(after, 800); // the same place, coming from after
    EXPECT_FALSE(row->canPlaceClip(800, after));
    // Family and kind still decide first.
    auto* caption = Put(row, 9000, 9500, 0);
    // 4000 to 4500 is free on this row, so the refusal can only come from the block's family and
    // kind.
    MoveTo(caption, 4000);
    EXPECT_FALSE(row->canPlaceClip(4000, caption));
}

// No widget is needed here: the item is just a start and a length, compared with the times of the
// blocks on the row. Family 2, kind 0 is one a video row takes, which leaves the times to decide.
TEST_F(RowsPlacementTest, CanPlaceItemTable)
{
    CJNTrackWidget* row = list->createTrackRow(VideoRow, 1, false);
    Put(row, 1000, 2000);
    Put(row, 3000, 4000);
    struct Case
    {
        int64_t t, len;
        bool expected;
        const char* what;
    };
    const Case cases[] = {
        {2000, 1000, true, "from a block's end to the next block's start"},
        {2000, 1500, false, "from a block's end into the next block"},
        {500, 500, true, "ending at a block's start"},
        {1500, 200, false, "inside a block"},
        {4500, 100, true, "after every block"},
        {0, 5000, false, "covering blocks"},
        {-300, 300, true, "left of 0 taken from 0"},
        {2100, 800, true, "in the gap"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(row->canPlaceItem(c.t, c.len, 2, 0), c.expected) << c.what;
}

// These tests are stricter than canPlaceItem: 2/4 may be placed on a video row there but is
// accepted by no row here, and the two null rows accept none of these blocks.
TEST_F(RowsPlacementTest, InsertLineAndVideoRowKindTests)
{
    struct Case
    {
        int tt, ct;
        bool fits;
        QVector<bool> accepts; // row kinds 0..5
    };
    const Case cases[] = {
        {0, 6, true, {true, true, false, false, false, false}},
        {1, 6, false, {false, false, true, false, false, false}},
        {2, 0, true, {false, true, false, false, false, false}},
        {2, 4, false, {false, false, false, false, false, false}},
        {2, 5, true, {false, true, false, false, false, false}},
        {2, 7, false, {false, false, false, true, false, false}},
        {3, 6, false, {false, false, false, false, false, false}},
    };
    // The index in this vector is the row kind, matching the order of the accepts lists.
    std::vector<std::unique_ptr<CJNTrackWidget>> rows;
    for (int kind = 0; kind <= 5; ++kind)
        rows.push_back(std::make_unique<CJNTrackWidget>(kind));
    for (const Case& c : cases) {
        // The widget class follows the family: 2 is an effect block, 3 a transition, and both 0
        // and 1 use the video block class.
        std::unique_ptr<CJNClipWidget> block;
        if (c.tt == 2)
            block = std::make_unique<CJNEffectClipWidget>(c.tt, c.ct);
        else if (c.tt == 3)
            block = std::make_unique<CJNTransitionClipWidget>(c.tt);
        else
            block = std::make_unique<CJNVideoClipWidget>(c.tt);
        EXPECT_EQ(CJNTrackWidget::fitsVideoRow(block.get()), c.fits) << c.tt << "/" << c.ct;
        for (int kind = 0; kind <= 5; ++kind)
            EXPECT_EQ(CJNTrackWidget::rowAcceptsKind(rows[kind].get(), block.get()), c.accepts[kind])
                << c.tt << "/" << c.ct << " on row kind " << kind;
    }
    // Null arguments must answer false rather than be dereferenced.
    EXPECT_FALSE(CJNTrackWidget::rowAcceptsKind(nullptr, nullptr));
    EXPECT_FALSE(CJNTrackWidget::fitsVideoRow(nullptr));
}

TEST_F(RowsPlacementTest, RowLookupsAndTheStaticRowFinders)
{
    CJNTrackWidget* row = list->createTrackRow(VideoRow, 1, false);
    CJNClipWidget* a = Put(row, 1000, 2000);
    CJNClipWidget* b = Put(row, 3000, 4000);
    // A block's end time still counts as inside it, so 2000 finds the block ending there while
    // 2500 falls in the gap. Past the last block, the flag chooses between the last block and
    // null.
    EXPECT_EQ(row->clipWidgetAtTime(2000), a);
    EXPECT_EQ(row->clipWidgetAtTime(2500), nullptr);
    EXPECT_EQ(row->clipWidgetAtTime(9000, true), b);
    EXPECT_EQ(row->clipWidgetAtTime(9000, false), nullptr);
    EXPECT_EQ(row->clipWidgetAtX(model->timeToRowX(3500)), b);
    // The flag picks the direction from the given index, and the neighbour is returned only once
    // the time has reached it: 3200 is inside the block from 3000, 2900 is short of it.
    EXPECT_EQ(row->neighbourClipWidget(0, 3200, true), b);
    EXPECT_EQ(row->neighbourClipWidget(0, 2900, true), nullptr);
    EXPECT_EQ(row->neighbourClipWidget(1, 1900, false), a);
    EXPECT_EQ(row->neighbourClipWidget(1, 2100, false), nullptr);
    EXPECT_EQ(row->clipWidgetAt(2), nullptr);
    EXPECT_EQ(row->indexOfClipWidget(b), 1);
    EXPECT_EQ(row->trackList(), list.get());
    EXPECT_EQ(list->frozenMainTrackRow()->trackList(), list.get());
    EXPECT_EQ(CJNTrackWidget::mainRow(), MainRow());
    EXPECT_EQ(CJNTrackWidget::topNullRow(), list->topNullTrackRow());
    EXPECT_EQ(CJNTrackWidget::bottomNullRow(), list->bottomNullTrackRow());
    // The video row made above with a false last argument does not count here, so the main row is
    // still the topmost; the row made below with true takes its place.
    EXPECT_EQ(CJNTrackWidget::topVideoRow(), MainRow());
    CJNTrackWidget* lower = AddVideoRow();
    CJNTrackWidget* upper = list->createTrackRow(VideoRow, 1, true);
    EXPECT_EQ(CJNTrackWidget::topVideoRow(), upper);
    EXPECT_NE(CJNTrackWidget::topVideoRow(), lower);
}

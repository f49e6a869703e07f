// The track list's share of dragging: the block a browser material makes while carried, drops on
// insert lines and null rows that make rows and engine tracks, moves of existing blocks into
// adjacent or new rows, the five video row limit, the insert line, and drags in the row spacing.
// After each: rows against the model, wrappers against the engine, the engine's own consistency.

#include "tests/app/timeline/list_fixture.h"

#include "app/widgets/common/jn_item_type.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QSignalSpy>

namespace listtest {
namespace {

// What `addedClip` announced (its pointer arguments are not meta-types a spy can keep).
struct SAdded
{
    // The three lists grow together, so index i in each belongs to one announcement and the size
    // of `rows` is the number of announcements. Rows and blocks are plain pointers: read them
    // before a cancel or rebuild can delete what they point to.
    QList<CJNTrackWidget*> rows;
    QList<CJNClipWidget*> blocks;
    QList<AddedClipInfo> infos;
    int count() const { return rows.size(); }
    void clear() { rows.clear(), blocks.clear(), infos.clear(); }
};

// No mouse is simulated here: the tests emit the rows' signals and call the list's slots in the
// order a gesture would. The list holds one carried block at a time, so a test that carries twice
// has to cancel in between.
class ListMoveTest : public ListTest
{
public:
    // The connection is not undone when the returned record dies, so the record has to outlive
    // every `addedClip` the test can cause. Keep it in a local for the rest of the test.
    std::unique_ptr<SAdded> Record()
    {
        // On the heap so that the address captured by the lambda stays the same when the
        // `unique_ptr` is handed to the caller.
        auto added = std::make_unique<SAdded>();
        SAdded* a = added.get();
        QObject::connect(list.get(), &CJNTrackListWidget::addedClip, list.get(),
                         [a](CJNTrackWidget* row, CJNClipWidget* block, AddedClipInfo info) {
                             a->rows << row;
                             a->blocks << block;
                             a->infos << info;
                         });
        return added;
    }
    // Durations go in as microseconds while blocks count in milliseconds: a duration of 2 *
    // kSecond becomes a block 2000 long.
    SJNAssetItemInfo Item(JNItemType type, const QString& path, int64_t durationUs)
    {
        SJNAssetItemInfo item;
        item.type = type;
        item.name = QStringLiteral("material");
        item.filePath = path;
        item.duration = durationUs;
        return item;
    }
    // A material carried into a row as the rows report it; the block the list made for it.
    CJNClipWidget* Carry(CJNTrackWidget* row, const SJNAssetItemInfo& item)
    {
        // The main row reports materials through a signal of its own, so the kind of row decides
        // which of the list's handlers is exercised.
        if (row->isMainRow())
            emit row->addMainVideoClip(item);
        else
            emit row->addClip(item);
        // Read straight after the emit, without pumping, so the list must have made the block
        // before the signal returns. The pointer stays the list's, and a cancel deletes the block.
        return list->addingBlock();
    }
    // The block of a row at a time.
    static CJNClipWidget* BlockAt(CJNTrackWidget* row, int64_t ms) { return row->clipWidgetAtTime(ms); }
};

TEST_F(ListMoveTest, CarriedMaterialMakesOneSelectedPlaceholderAndCancelLeavesTheModel)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, 2 * kSecond));
    VideoTrackWithClipsAt({0});
    list->rebuildRows(timeline);
    // Taken before the block is made: the comparison at the end then covers everything that
    // carrying and cancelling did to the model and the undo stack.
    const SStep s = Begin();
    CJNTrackWidget* row = RowsOfKind(VideoRow).first();
    CJNClipWidget* block = Carry(row, Item(JNItemType_Caption, QString(), 2 * kSecond));
    ASSERT_NE(block, nullptr);
    // A caption has no media path, yet it still gets a block: an effect block of track type 2,
    // starting at 0 and as long as its duration.
    EXPECT_NE(qobject_cast<CJNEffectClipWidget*>(block), nullptr);
    EXPECT_EQ(block->trackType(), 2);
    EXPECT_EQ(block->clipType(), JNBlockKind_Caption);
    EXPECT_EQ(block->startTime(), 0);
    EXPECT_EQ(block->endTime(), 2000);
    EXPECT_EQ(block->length(), 2000);
    EXPECT_EQ(model->selectedClipWidget(), block);
    EXPECT_TRUE(block->isDragging());
    EXPECT_EQ(list->clipAddState(), ClipAddState_Adding);
    // A second report while the first is carried makes nothing.
    emit row->addClip(Item(JNItemType_Sticker, QString(), kSecond));
    EXPECT_EQ(list->addingBlock(), block);
    // Two blocks are the track's own clip and the carried caption; a third would mean that the
    // sticker report was not ignored.
    EXPECT_EQ(row->clipWidgets().size(), 2);

    // A QPointer turns null when its object is destroyed, which a raw pointer cannot show. It is
    // checked after pumping, so a deferred deletion counts too.
    QPointer<CJNClipWidget> guard(block);
    list->onClipAddStateChanged(ClipAddState_Cancelled);
    Pump();
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(list->addingBlock(), nullptr);
    EXPECT_EQ(model->selectedClipWidget(), nullptr);
    ExpectListStep(s, false, "cancelled add");
}

TEST_F(ListMoveTest, CarriedTransitionIsAMarkerOfItsRowAndGoesWithTheCancel)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, 2 * kSecond));
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, 2 * kSecond));
    list->rebuildRows(timeline);
    const SStep s = Begin();
    // The main row has two adjoining clips and may already hold markers, the top null row stands
    // for an empty one. The counts are therefore taken per row and compared relatively.
    for (CJNTrackWidget* row : {MainRow(), list->topNullTrackRow()}) {
        const int markers = row->transitionWidgets().size();
        const int blocks = row->clipWidgets().size();
        // Emitted directly instead of through `Carry`, which would send `addMainVideoClip` for the
        // main row and so miss this path.
        emit row->addClip(Item(JNItemType_Transition, QString(), kSecond));
        CJNClipWidget* marker = list->addingBlock();
        ASSERT_NE(qobject_cast<CJNTransitionClipWidget*>(marker), nullptr);
        EXPECT_EQ(row->transitionWidgets().size(), markers + 1);
        EXPECT_EQ(row->clipWidgets().size(), blocks);
        list->onClipAddStateChanged(ClipAddState_Cancelled);
        Pump();
        EXPECT_EQ(list->addingBlock(), nullptr);
        EXPECT_EQ(row->transitionWidgets().size(), markers);
        // Only the pointer values are compared with the list of living blocks, so a stale marker
        // is reported without being dereferenced.
        for (CJNClipWidget* m : row->transitionWidgets())
            EXPECT_TRUE(CJNClipWidget::allClipWidgets().contains(m)) << "a deleted marker left in its row";
    }
    ExpectListStep(s, false, "cancelled transition");
}

TEST_F(ListMoveTest, CancelInTheMainRowAndOfANewRowLeavesTheModelAsItWas)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, 2 * kSecond));
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, 2 * kSecond));
    list->rebuildRows(timeline);
    const SStep s = Begin();
    CJNClipWidget* block = Carry(MainRow(), Item(JNItemType_Video, indexed, kSecond));
    ASSERT_NE(block, nullptr);
    // The rows make room in the main row while the material is carried between the two clips; a
    // cancel there gives the main row back as the model has it.
    block->setStartEnd(2000, 3000);
    // The clips stand at 0-2000 and 2000-4000. A carried second at 2000-3000 pushes the later one
    // by 1000, to 3000-5000. Only the widgets change; the engine's clips stay, so the rows agree
    // with the model again only if the cancel restores them.
    MainRow()->clipWidgets().at(1)->setStartEnd(3000, 5000);
    list->onClipAddStateChanged(ClipAddState_Cancelled);
    Pump();
    ASSERT_TRUE(Consistent());
    // This second carry gives a new block only because the cancel before it cleared the adding
    // state.
    block = Carry(MainRow(), Item(JNItemType_Video, indexed, kSecond));
    block->setStartEnd(2000, 3000);
    // Dropped on the insert line above the main row: a new video row and engine track.
    auto recorded = Record();
    SAdded& added = *recorded;
    list->onAddNewTrack(MainRow(), InsertPosLineRegion_Above, block);
    ASSERT_EQ(added.count(), 1);
    ASSERT_EQ(RowsOfKind(VideoRow).size(), 1);
    EXPECT_EQ(model->videoRowCount(), 1);
    // The engine's count also includes the track at index 0 and the main one at index 1, so a
    // single video row means three tracks, while `videoRowCount` leaves the main row out.
    EXPECT_EQ(timeline->videoTrackCount(), 3);
    const auto info = added.infos.first();
    EXPECT_EQ(info.path, indexed);
    // The announcement is in engine time: the block's 2000 ms become 2,000,000 microseconds.
    EXPECT_EQ(info.inPoint, 2000 * 1000);
    EXPECT_EQ(info.outPoint, 3000 * 1000);
    EXPECT_EQ(info.trackType, VideoRow);
    EXPECT_EQ(info.clipType, 0);
    // Whoever receives the block could not make its clip: the add is cancelled.
    list->onClipAddStateChanged(ClipAddState_Cancelled);
    Pump();
    EXPECT_TRUE(RowsOfKind(VideoRow).isEmpty());
    EXPECT_EQ(model->videoRowCount(), 0);
    EXPECT_EQ(timeline->videoTrackCount(), 2) << "the track made for the row goes with it";
    // A track was made and removed in between, so this also shows that the round trip leaves
    // neither a trace in the model nor an undo step.
    ExpectListStep(s, false, "cancelled drop");
}

TEST_F(ListMoveTest, DropAboveTheTopVideoRowUnderAnEffectRowMakesARowAndTrackAboveIt)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, 4 * kSecond));
    AddFilter(0, kSecond, 1);
    CJNVideoTrack* upper = VideoTrackWithClipsAt({0});
    list->rebuildRows(timeline);
    CJNTrackWidget* target = RowsOfKind(VideoRow).first();
    // Makes sure of the layout the case depends on: the effect row lies directly above the target,
    // so the new video row has to go between the two.
    ASSERT_EQ(list->trackRowAt(Pos(target) - 1)->rowKind(), EffectRow);
    CJNClipWidget* block = Carry(target, Item(JNItemType_Video, indexed, kSecond));
    auto recorded = Record();
    SAdded& added = *recorded;
    list->onAddNewTrack(target, InsertPosLineRegion_Above, block);
    ASSERT_EQ(added.count(), 1);
    auto* row = added.rows.first();
    ASSERT_NE(row, nullptr);
    // Positions are read after the insertion. The target has moved down by one and the new row has
    // the place it held before.
    EXPECT_EQ(Pos(row), Pos(target) - 1);
    EXPECT_EQ(row->rowKind(), VideoRow);
    ASSERT_NE(row->track(), nullptr);
    // Rows count downwards and video tracks upwards: a row one place higher belongs to a track
    // whose index is one greater.
    EXPECT_EQ(row->track()->getIndex(), upper->getIndex() + 1);
    EXPECT_TRUE(row->clipWidgets().contains(block));
    EXPECT_FALSE(list->isInsertLineVisible());
}

TEST_F(ListMoveTest, DropBelowTheLowestVideoRowOntoTheMainRowGoesToItsEnd)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, 2 * kSecond));
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, 2 * kSecond));
    VideoTrackWithClipsAt({0});
    list->rebuildRows(timeline);
    CJNTrackWidget* target = RowsOfKind(VideoRow).first();
    CJNClipWidget* last = MainRow()->clipWidgets().last();
    // Measured before the drop, because afterwards the dropped block is itself in the main row.
    const int lastRight = last->x() + last->width();
    CJNClipWidget* block = Carry(target, Item(JNItemType_Video, indexed, kSecond));
    // A time well past the main row's end, to show that the drop does not keep it. The two clips
    // end at 4 s, so the one-second block has to land at 4-5 s.
    block->setStartEnd(6000, 7000);
    auto recorded = Record();
    SAdded& added = *recorded;
    list->onAddNewTrack(target, InsertPosLineRegion_Below, block);
    ASSERT_EQ(added.count(), 1);
    EXPECT_EQ(added.rows.first(), MainRow());
    const auto info = added.infos.first();
    EXPECT_EQ(info.inPoint, 4 * kSecond);
    EXPECT_EQ(info.outPoint, 5 * kSecond);
    EXPECT_EQ(info.trackType, int(TrackRowKind::MainRow));
    EXPECT_EQ(block->startTime(), 4000);
    EXPECT_EQ(block->endTime(), 5000);
    // In time the blocks only touch, at 4000, but on screen the new one begins 20 pixels before
    // the right edge of the last.
    EXPECT_EQ(block->x(), lastRight - 20);
    EXPECT_EQ(RowsOfKind(VideoRow).size(), 1) << "no new row";
}

TEST_F(ListMoveTest, AudioBelowARowThatCannotTakeItGetsARowDirectlyBelow)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, 2 * kSecond));
    CJNAudioTrack* first = AudioTrackWithClipsAt({0});
    list->rebuildRows(timeline);
    CJNTrackWidget* target = RowsOfKind(AudioRow).first();
    // The carried second starts at 0, where the row already has a clip, so the row itself has no
    // room for it.
    CJNClipWidget* block = Carry(target, Item(JNItemType_Audio, audio, kSecond));
    ASSERT_EQ(block->trackType(), 1);
    list->onAddNewTrack(target, InsertPosLineRegion_Below, block);
    ASSERT_EQ(RowsOfKind(AudioRow).size(), 2);
    CJNTrackWidget* row = RowsOfKind(AudioRow).at(1);
    EXPECT_EQ(Pos(row), Pos(target) + 1);
    ASSERT_NE(row->track(), nullptr);
    // The lowest audio row has index 0, so a track put below the existing one takes that index and
    // moves the older track up to 1.
    EXPECT_EQ(row->track()->getIndex(), 0) << "inserted at index 0";
    EXPECT_EQ(first->getIndex(), 1);
}

TEST_F(ListMoveTest, FiveVideoRowsRefuseAStickerRowButNotAnEffectRow)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, 2 * kSecond));
    for (int i = 0; i < 5; ++i)
        VideoTrackWithClipsAt({0});
    undotest::Manager().saveCurrentOperation(QStringLiteral("start"));
    list->rebuildRows(timeline);
    ASSERT_EQ(model->videoRowCount(), 5);
    CJNTrackWidget* target = RowsOfKind(VideoRow).first();

    SStep s = Begin();
    CJNClipWidget* sticker = Carry(target, Item(JNItemType_Sticker, QString(), kSecond));
    QPointer<CJNClipWidget> guard(sticker);
    {
        // The dialog is modal and would hold `onAddNewTrack` until someone closes it. The closer's
        // timer does that, so it has to exist before the call; the scope ends it right after.
        CModalCloser closer;
        list->onAddNewTrack(target, InsertPosLineRegion_Above, sticker);
        EXPECT_TRUE(closer.sawTitle(kFiveRows));
    }
    Pump();
    EXPECT_TRUE(guard.isNull()) << "the add is cancelled";
    EXPECT_EQ(list->clipAddState(), ClipAddState_Cancelled);
    EXPECT_EQ(model->videoRowCount(), 5);
    ExpectListStep(s, false, "sixth row");

    auto recorded = Record();
    SAdded& added = *recorded;
    // The rows are looked up again here instead of using `target`, since the cancelled add may
    // have rebuilt them.
    CJNClipWidget* effect = Carry(RowsOfKind(VideoRow).first(), Item(JNItemType_Effect, QString(), kSecond));
    ASSERT_EQ(effect->clipType(), JNBlockKind_TimelineEffect);
    list->onAddNewTrack(RowsOfKind(VideoRow).first(), InsertPosLineRegion_Above, effect);
    ASSERT_EQ(RowsOfKind(EffectRow).size(), 1);
    // The effect goes to position 1, directly below the top null row, although five video rows
    // exist: the limit does not apply to effect rows.
    EXPECT_EQ(Pos(RowsOfKind(EffectRow).first()), 1);
    EXPECT_EQ(added.count(), 1);
}

TEST_F(ListMoveTest, TopNullRowMakesEffectAndVideoRowsAnnouncingOnlyNewMaterials)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, 2 * kSecond));
    AddFilter(0, kSecond, 1);
    list->rebuildRows(timeline);
    auto recorded = Record();
    SAdded& added = *recorded;

    CJNClipWidget* effect = Carry(list->topNullTrackRow(), Item(JNItemType_Filter, QString(), kSecond));
    list->onAddTrackUnderTopNullTrack(effect, false);
    EXPECT_EQ(RowsOfKind(EffectRow).size(), 2);
    // The new effect row is placed above the one the filter already had, so the carried block is
    // alone in the row at position 1.
    EXPECT_EQ(list->trackRowAt(1)->clipWidgets(), QList<CJNClipWidget*>{effect});
    EXPECT_EQ(added.count(), 1);
    // Cancel first, then rebuild: while a block is still being added, the next `Carry` would make
    // nothing.
    list->onClipAddStateChanged(ClipAddState_Cancelled);
    list->rebuildRows(timeline);

    // Both rounds have to build the same row and track; the flag decides only whether `addedClip`
    // is emitted.
    for (const bool isMove : {false, true}) {
        added.clear();
        const int64_t videoTracks = timeline->videoTrackCount();
        CJNClipWidget* video = Carry(list->topNullTrackRow(), Item(JNItemType_Video, indexed, kSecond));
        list->onAddTrackUnderTopNullTrack(video, isMove);
        ASSERT_EQ(RowsOfKind(VideoRow).size(), 1) << isMove;
        CJNTrackWidget* row = RowsOfKind(VideoRow).first();
        // Position 0 is the top null row and the effect rows follow it, so with one effect row the
        // video row is at 2.
        EXPECT_EQ(Pos(row), list->effectRowCount() + 1);
        EXPECT_EQ(timeline->videoTrackCount(), videoTracks + 1);
        // An appended track gets the old count as its index: with two tracks before, the new one
        // is found at index 2.
        EXPECT_EQ(row->track(), timeline->getVideoTrackByIndex(uint32_t(videoTracks))) << "appended";
        EXPECT_EQ(added.count(), isMove ? 0 : 1);
        list->onClipAddStateChanged(ClipAddState_Cancelled);
        list->rebuildRows(timeline);
    }
}

TEST_F(ListMoveTest, MovesIntoAdjacentRowsNeverTakeTheMainRowOrTheSourceRow)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, 4 * kSecond));
    VideoTrackWithClipsAt({0, 5}); // lower row, right above the main row
    VideoTrackWithClipsAt({3});    // upper row
    undotest::Manager().saveCurrentOperation(QStringLiteral("start"));
    list->rebuildRows(timeline);
    ASSERT_EQ(RowsOfKind(VideoRow).size(), 2);

    // The source is the lower row in every case; `targetUpper` picks the row at whose edge the
    // block is dropped. The lower row keeps its clip at 5 s and so survives the move, which makes
    // three rows when one is added and two when the upper row is used.
    struct SCase
    {
        const char* what;
        bool targetUpper;
        InsertPosLineRegion region;
        int videoRowsAfter;
    };
    // Below the lower row is the main row: a new row between them. Above the lower row from the
    // lower row: the upper row is free at 0 s and takes the clip. Below the upper row from the lower
    // row: the adjacent row is the source, so a new row.
    for (const SCase& c : {SCase{"next to main", false, InsertPosLineRegion_Below, 3},
                           SCase{"into the upper row", false, InsertPosLineRegion_Above, 2},
                           SCase{"source is adjacent", true, InsertPosLineRegion_Below, 3}}) {
        // The rows were rebuilt by the previous round, so row and block pointers are fetched anew
        // each time.
        list->rebuildRows(timeline);
        CJNTrackWidget* upper = RowsOfKind(VideoRow).at(0);
        CJNTrackWidget* lower = RowsOfKind(VideoRow).at(1);
        CJNClipWidget* block = BlockAt(lower, 100);
        ASSERT_NE(block, nullptr) << c.what;
        // Taken before the move, while the block is still in its source row: the list uses this
        // index to tell which of the track's clips to move.
        const int index = lower->clipIndexOfBlock(block);
        const int mainClips = main->clipCount();
        const SStep s = Begin();
        list->onMoveToNewTrack(c.targetUpper ? upper : lower, c.region, block, lower, index);
        Pump();
        // The row whose gesture it is records the step.
        undotest::Manager().saveCurrentOperation(QStringLiteral("moveClip"));
        EXPECT_EQ(main->clipCount(), mainClips) << c.what;
        EXPECT_EQ(RowsOfKind(VideoRow).size(), c.videoRowsAfter) << c.what;
        // Includes an undo and a redo and ends in the redone state, which is why another undo
        // follows before the next case.
        ExpectListStep(s, true, c.what);
        undotest::Manager().undo();
        list->rebuildRows(timeline);
        // Undo can replace the engine's track objects, so the fixture's pointer to the main track
        // is fetched again before it is used.
        main = timeline->getVideoTrackByIndex(1);
        ASSERT_EQ(DumpModel(*timeline), s.before) << c.what;
    }
}

TEST_F(ListMoveTest, EffectMovedIntoANewRowFollowsTheBlockAndRecordsNothingItself)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, 4 * kSecond));
    CJNTimelineFilter* filter = AddFilter(0, kSecond, 1, 0, QString(), QStringLiteral("Sharpen"));
    // The second filter keeps the old effect row from becoming empty, so two effect rows are
    // expected after the move.
    AddFilter(2 * kSecond, kSecond, 1);
    undotest::Manager().saveCurrentOperation(QStringLiteral("start"));
    list->rebuildRows(timeline);
    CJNTrackWidget* effects = RowsOfKind(EffectRow).first();
    CJNClipWidget* block = BlockBoundTo(effects, filter);
    ASSERT_NE(block, nullptr);
    // Only the block is moved here. The list has to carry its new time over to the filter, whose
    // in point goes from 0 to 3 s.
    block->setStartEnd(3000, 4000);
    const int32_t steps = undotest::Manager().undoCount();
    list->onMoveToNewTrack(effects, InsertPosLineRegion_Above, block, effects, 0);
    Pump();
    // The step belongs to the row whose gesture it is; one recorded by the list as well would make
    // a single drag need two undos.
    EXPECT_EQ(undotest::Manager().undoCount(), steps);
    ASSERT_EQ(RowsOfKind(EffectRow).size(), 2);
    EXPECT_EQ(filter->getInPoint(), 3 * kSecond);
    EXPECT_EQ(filter->uiIndex, 1);
    // Found through the filter it is bound to, since the move may have replaced the block that was
    // dragged.
    EXPECT_NE(BlockBoundTo(list->trackRowAt(1), filter), nullptr);
    EXPECT_TRUE(Consistent());
}

// A move the engine refuses changes nothing, and no other clip is moved in its place.
TEST_F(ListMoveTest, RefusedMoveRebuildsTheRowsAndMovesNoOtherClip)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, 4 * kSecond));
    VideoTrackWithClipsAt({0});    // lower row
    VideoTrackWithClipsAt({0, 5}); // upper row
    undotest::Manager().saveCurrentOperation(QStringLiteral("start"));
    list->rebuildRows(timeline);
    // From above the lower row the neighbour is the upper row; from below the upper row it is the
    // source itself, which calls for a new row. The refusal is thus tried on both paths.
    for (const InsertPosLineRegion region : {InsertPosLineRegion_Above, InsertPosLineRegion_Below}) {
        CJNTrackWidget* upper = RowsOfKind(VideoRow).at(0);
        CJNTrackWidget* lower = RowsOfKind(VideoRow).at(1);
        CJNClipWidget* block = BlockAt(lower, 100);
        ASSERT_NE(block, nullptr);
        // The upper track is free from 2 to 3 s, so the refusal cannot come from an overlap, only
        // from the clip index.
        block->setStartEnd(2000, 3000);
        const SStep s = Begin();
        // Clip 1 of the lower track does not exist: the engine refuses (the upper track has one).
        list->onMoveToNewTrack(region == InsertPosLineRegion_Above ? lower : upper, region, block, lower, 1);
        Pump();
        EXPECT_EQ(DumpModel(*timeline), s.before) << region;
        // Still two rows: where the path had begun to make a new one, nothing of it may remain
        // after the refusal.
        EXPECT_EQ(RowsOfKind(VideoRow).size(), 2) << region;
        EXPECT_TRUE(Consistent()) << region;
    }
}

TEST_F(ListMoveTest, InsertLineSitsAtTheRowEdgeAndPaintsInItsColour)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, 4 * kSecond));
    VideoTrackWithClipsAt({0});
    list->rebuildRows(timeline);
    Pump();
    CJNTrackWidget* row = RowsOfKind(VideoRow).first();
    const QRect r = list->visualItemRect(list->item(Pos(row)));
    InsertPosLineRegion region = InsertPosLineRegion_Below;
    bool show = true;
    list->onShowInsertPosLine(row, region, show);
    EXPECT_TRUE(list->isInsertLineVisible());
    // The line lies outside the row, in the spacing. `bottom()` is the last pixel inside the
    // rectangle, so a row from y 40 to 99 has its line at 101 below and at 37 above.
    EXPECT_EQ(list->insertLine(), QLine(0, r.bottom() + 2, r.right(), r.bottom() + 2));
    // Grabbing renders the viewport at once, so no pumping is needed before the pixel is read.
    QImage shot = list->viewport()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(r.right() / 2, r.bottom() + 2), QColor(QStringLiteral("#4388FF")));

    region = InsertPosLineRegion_Above;
    list->onShowInsertPosLine(row, region, show);
    EXPECT_EQ(list->insertLine(), QLine(0, r.top() - 3, r.right(), r.top() - 3));
    // A row the list does not show keeps the line where it was.
    list->onShowInsertPosLine(nullptr, region, show);
    EXPECT_EQ(list->insertLine(), QLine(0, r.top() - 3, r.right(), r.top() - 3));
    show = false;
    list->onShowInsertPosLine(row, region, show);
    EXPECT_FALSE(list->isInsertLineVisible());
    shot = list->viewport()->grab().toImage();
    EXPECT_NE(shot.pixelColor(r.right() / 2, r.top() - 3), QColor(QStringLiteral("#4388FF")));
}

TEST_F(ListMoveTest, DragsInTheRowSpacingAreOfferedToTheRowBeside)
{
    // All rows empty: no row at any gap.
    list->rebuildRows(timeline);
    Pump();
    const QRect mainRect = list->visualItemRect(list->item(Pos(MainRow())));
    // One pixel above the main row, where the neighbour is the top null row.
    const QPoint gap(20, mainRect.top() - 1);
    EXPECT_EQ(list->trackRowAt(Pos(MainRow()) - 1), list->topNullTrackRow());
    EXPECT_EQ(list->trackRowAtGap(gap), nullptr);

    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, 4 * kSecond));
    list->rebuildRows(timeline);
    Pump();
    const QRect r = list->visualItemRect(list->item(Pos(MainRow())));
    QPoint between(20, r.top() - 1);
    // The pixel above the row's rectangle may still belong to an item, so the search goes upwards
    // to the first free one. It stops at y 0, hence the check after the loop.
    while (list->itemAt(between) && between.y() > 0)
        between.ry() -= 1;
    ASSERT_EQ(list->itemAt(between), nullptr);
    EXPECT_EQ(list->trackRowAtGap(between), MainRow());
    EXPECT_EQ(list->trackRowAtGap(r.center()), nullptr) << "over a row the row has the drag";

    // The drag format is taken; anything else is refused. Nothing changes either way.
    const QString before = DumpModel(*timeline);
    // The payload is the same for both, so the format name alone decides.
    for (const char* format : {"clipvideomimedata", "text/plain"}) {
        QMimeData data;
        data.setData(QString::fromLatin1(format), QByteArray("12345"));
        QDragEnterEvent enter(between, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Item views receive drags on their viewport, and the point is in its coordinates.
        // `sendEvent` delivers at once, so the event and its data can live on the stack.
        QApplication::sendEvent(list->viewport(), &enter);
        EXPECT_EQ(enter.isAccepted(), QByteArray(format) == "clipvideomimedata") << format;
        // Sent for the refused format too, although a real drag would not get this far, to show
        // that the drop itself leaves the model alone.
        QDropEvent drop(between, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &drop);
        Pump();
    }
    EXPECT_EQ(DumpModel(*timeline), before);
    EXPECT_TRUE(Consistent());
}

} // namespace
} // namespace listtest

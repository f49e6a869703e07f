// Trimming blocks by their handles on a real main timeline: the width, one-frame, left-bound,
// timeline-start and media bounds (a picture, having none, grows either way), the stops at
// neighbours on ordinary rows, the live shift signal on the main row, symmetric transition resizing
// with its limits, press and release without a move changing nothing, undo steps, the recorded clip
// index, change events, the split tool and the single selection.

#include "block_test_row.h"

#include "app/model/jn_filter.h"
#include "app/model/jn_transition.h"
#include "app/timeline/jn_effect_clip_widget.h"
#include "app/timeline/jn_transition_clip_widget.h"
#include "app/timeline/jn_video_clip_widget.h"

#include <QSignalSpy>

#include <memory>

namespace blocktest {
namespace {

using undotest::DumpModel;

// One clip in milliseconds: its place on the track and the part of the media it shows. Its end
// follows from these: in 1000 with trims 1000 and 3000 ends at 3000. MakeRow multiplies by 1000
// for the engine, which counts in microseconds.
struct SClipSpec
{
    int64_t inMs;
    int64_t trimInMs;
    int64_t trimOutMs;
};

// One handle drag and the times it must end with. The scale is in pixels per millisecond, so at
// 0.1 a dx of 100 asks for 1000 ms. The fields are filled by position, and image stands last so
// that video rows can leave it out.
struct STrimCase
{
    const char* what;
    bool main;
    double scale;
    int rowMargin;
    std::vector<SClipSpec> clips;
    // Place in the row of the block to drag, which is also its clip's index, as MakeRow adds one
    // block per clip in order.
    int block;
    bool right;
    int dx;
    // Expected after the drag, in milliseconds: the block's place on the timeline and the range of
    // its media.
    int64_t start, end, trimIn, trimOut;
    bool image = false;
};

class BlockTrimTest : public BlocksTest
{
protected:
    // Lays the clips on the main track or a new video track and makes a row of video blocks for them.
    std::unique_ptr<CTestRow> MakeRow(bool onMain, const std::vector<SClipSpec>& clips, bool image = false)
    {
        // An ordinary row gets a new track with each call, whereas the main row uses the
        // timeline's one main track, so clips already there would stay.
        CJNVideoTrack* track = onMain ? main : timeline->appendVideoTrack();
        EXPECT_NE(track, nullptr);
        for (const SClipSpec& c : clips)
            EXPECT_NE(track->addClip(image ? this->image : video, c.inMs * 1000, c.trimInMs * 1000, c.trimOutMs * 1000),
                      nullptr);
        auto row = std::make_unique<CTestRow>(track, onMain);
        // A picture's block is as long as its clip, as the rows build it.
        if (image && !clips.empty())
            row->mediaLengthMs = clips.front().trimOutMs - clips.front().trimInMs;
        row->show();
        // Block i is recorded as standing for clip i, so in rows made here the place in the list
        // and the clip index agree.
        for (int i = 0; i < track->clipCount(); ++i) {
            auto* block = new CJNVideoClipWidget(0);
            block->setFilePath(image ? this->image : video);
            row->add(block, i);
        }
        return row;
    }
};

// Presses on a handle, moves and releases, and checks the block's times twice: during the drag,
// when the block limits itself, and after the release, when they have gone through the engine.
// Undo and redo then show that the drag was recorded as one step.
TEST_F(BlockTrimTest, HandleDragsTrimWithinEveryBoundAndTheEngineTakesTheResult)
{
    // Which bound wins depends on the scale. A block is 20 px wider than its time, so 21 px at
    // 0.02 means 1 px or 50 ms, more than a frame. At 0.1 a 33 ms frame already makes 23 px, so
    // there the frame limit is met first. The left trim from 3000 with 500 ms of media before it
    // asks for 1000 ms but stops at 2500.
    const std::vector<STrimCase> cases = {
        {"right trim grows with the drag", false, 0.1, 138, {{0, 0, 2000}}, 0, true, 100, 0, 3000, 0, 3000},
        {"right trim stops at the media's end", false, 0.1, 138, {{0, 0, 2000}}, 0, true, 300, 0, 4000, 0, 4000},
        {"right trim stops at 21 px", false, 0.02, 138, {{0, 0, 2000}}, 0, true, -100, 0, 50, 0, 50},
        {"right trim keeps one frame", false, 0.1, 138, {{0, 0, 2000}}, 0, true, -1000, 0, 33, 0, 33},
        {"right trim stops at the next block", false, 0.1, 138, {{0, 0, 2000}, {3000, 0, 1000}}, 0, true, 200,
         0, 3000, 0, 3000},
        {"left trim follows the drag", false, 0.1, 138, {{1000, 1000, 3000}}, 0, false, -50, 500, 3000, 500, 3000},
        {"left trim stops at x 128", false, 0.1, 138, {{1000, 1000, 3000}}, 0, false, -150, 0, 3000, 0, 3000},
        {"left trim stops at the media's start", false, 0.1, 138, {{3000, 500, 2500}}, 0, false, -100, 2500, 5000,
         0, 2500},
        {"left trim stops at time 0", false, 0.1, 500, {{200, 2000, 3000}}, 0, false, -100, 0, 1200, 1800, 3000},
        {"left trim stops at the previous block", false, 0.1, 138, {{0, 0, 800}, {1000, 1000, 3000}}, 1, false,
         -50, 800, 3000, 800, 3000},
        {"left trim keeps one frame", false, 0.1, 138, {{1000, 1000, 3000}}, 0, false, 300, 2966, 3000, 2966, 3000},
        {"the main row has no neighbour stop", true, 0.1, 138, {{0, 0, 2000}, {2000, 0, 2000}}, 0, true, 100, 0,
         3000, 0, 3000},
        {"an image grows without bound", false, 0.1, 138, {{0, 0, 2000}}, 0, true, 1000, 0, 12000, 0, 12000, true},
        // A picture has no media start: a left trim moves its clip earlier and lengthens it.
        {"an image grows to the left", false, 0.1, 138, {{2000, 0, 2000}}, 0, false, -50, 1500, 4000, 0, 2500,
         true},
        {"an image shrinks from the left", false, 0.1, 138, {{2000, 0, 2000}}, 0, false, 50, 2500, 4000, 0, 1500,
         true},
    };
    for (const STrimCase& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        ASSERT_TRUE(model()->setScale(c.scale));
        // The margin is where time 0 lies, and a block starts 10 px before its time. So 138 puts a
        // block at time 0 on x 128, while 500 leaves room to the left and lets time 0 itself be
        // the stop.
        model()->setRowMargin(c.rowMargin);
        std::unique_ptr<CTestRow> row = MakeRow(c.main, c.clips, c.image);
        CJNClipWidget* block = row->blocks.at(c.block);
        ASSERT_NE(block, nullptr);
        ASSERT_NE(block->clip(), nullptr);
        // Records a starting step once the clips are in place, so the count below grows by the
        // trim alone and undo has a state to go back to.
        manager().saveCurrentOperation(QStringLiteral("start"));
        const int steps = manager().undoCount();
        QSignalSpy triming(block, &CJNClipWidget::triming);
        QSignalSpy seeks(block, &CJNClipWidget::seekOnTriming);

        // Five pixels in from the edge lies on the handle, so the press starts a trim.
        const QPoint at(c.right ? block->width() - 5 : 5, block->height() / 2);
        Press(block, at);
        MoveBy(block, at, c.dx);
        EXPECT_EQ(block->startTime(), c.start);
        EXPECT_EQ(block->endTime(), c.end);
        EXPECT_EQ(block->trimIn(), c.trimIn);
        EXPECT_EQ(block->trimOut(), c.trimOut);
        EXPECT_GE(block->width(), CJNClipWidget::MinimumWidth);
        EXPECT_EQ(triming.count(), c.main ? 1 : 0) << "only the main row shifts live";
        ASSERT_GE(seeks.count(), 1);
        // While dragging, the preview is asked to show the time of the edge that moves: the end
        // for the right handle, the start for the left.
        EXPECT_EQ(seeks.last().at(0).value<int64_t>(), c.right ? c.end : c.start);
        ReleaseAt(block, at, c.dx);

        // The row took the times back from the engine: the engine holds what the block showed.
        EXPECT_EQ(block->startTime(), c.start);
        EXPECT_EQ(block->endTime(), c.end);
        EXPECT_EQ(block->trimIn(), c.trimIn);
        EXPECT_EQ(block->trimOut(), c.trimOut);
        EXPECT_EQ(seeks.last().at(0).value<int64_t>(), -1) << "back to the needle";
        ASSERT_EQ(manager().undoCount(), steps + 1);
        // Undo followed by redo leaves the trimmed state in place for the comparison of wrappers
        // and engine. Redo returns the name of the step it applies again, which is how the trim's
        // name is read here.
        manager().undo();
        EXPECT_EQ(manager().redo(), QStringLiteral("trimClip"));
        undotest::ExpectWrappersMatchEngine(*timeline);
    }
}

// Drags the left handle of the second main clip by 50 px, which is 500 ms here. The clip loses its
// first 500 ms of media but still begins where the first clip ends, so the time is taken out of
// the track and no gap is left.
TEST_F(BlockTrimTest, MainRowTrimsRippleTheFollowingClipsAndReportTheShift)
{
    std::unique_ptr<CTestRow> row = MakeRow(true, {{0, 0, 2000}, {2000, 0, 2000}});
    CJNClipWidget* second = row->blocks.at(1);
    QSignalSpy triming(second, &CJNClipWidget::triming);
    QSignalSpy mainTrim(second, &CJNClipWidget::signaltrimingMaintrackClip);
    Drag(second, 5, 50);
    ASSERT_EQ(triming.count(), 1);
    // The first argument is the shift in pixels, not in milliseconds.
    EXPECT_EQ(triming.at(0).at(0).toInt(), 50);
    EXPECT_EQ(triming.at(0).at(1).value<ClipMoveType>(), ClipMoveType_LeftTrim);
    EXPECT_EQ(mainTrim.count(), 1);
    CJNClip* first = main->getClipByIndex(0);
    CJNClip* trimmed = main->getClipByIndex(1);
    ASSERT_TRUE(first && trimmed);
    EXPECT_EQ(trimmed->getTrimIn(), 500000);
    EXPECT_EQ(trimmed->getInPoint(), first->getOutPoint()) << "the main track stays gapless";
}

// A click on a handle must not count as a trim. The middle of three clips is used, so that both
// its edges have a neighbour to be measured against, and the whole model is compared as text
// before and after.
TEST_F(BlockTrimTest, PressAndReleaseWithoutAMoveChangesNothing)
{
    for (bool onMain : {false, true}) {
        for (bool right : {false, true}) {
            SCOPED_TRACE(testing::Message() << (onMain ? "main" : "ordinary") << (right ? " right" : " left"));
            Reset();
            // The media ranges differ from clip to clip, so a trim applied to the wrong clip would
            // show in the dump.
            std::unique_ptr<CTestRow> row = MakeRow(onMain, {{0, 500, 1500}, {1000, 0, 1000}, {3000, 1000, 2000}});
            manager().saveCurrentOperation(QStringLiteral("start"));
            const int steps = manager().undoCount();
            const QString before = DumpModel(*timeline);
            CJNClipWidget* block = row->blocks.at(1);
            // Three pixels from the edge with a move of 0: a press and a release on the handle,
            // nothing between them.
            Drag(block, right ? block->width() - 3 : 3, 0);
            EXPECT_EQ(DumpModel(*timeline), before);
            EXPECT_EQ(manager().undoCount(), steps);
            EXPECT_EQ(block->trimIn(), 0);
            EXPECT_EQ(block->trimOut(), 1000);
        }
    }
}

// A block's place in its row and its clip's index in the track may differ. The drag must reach the
// clip recorded with the block, clip 1, although the block is first in the list.
TEST_F(BlockTrimTest, BlocksTrimTheClipOfTheirRecordedIndexNotOfTheirListPlace)
{
    // Clip 0 stands for an item without a block (a carrier, say): the row's only block is clip 1.
    CJNVideoTrack* track = timeline->appendVideoTrack();
    // One clip at 0 and one at 2000 ms, both showing the first second of the media, so that a trim
    // of the wrong one is easy to tell.
    ASSERT_NE(track->addClip(video, 0, 0, 1000000), nullptr);
    ASSERT_NE(track->addClip(video, 2000000, 0, 1000000), nullptr);
    CTestRow row(track, false);
    row.show();
    auto* block = new CJNVideoClipWidget(0);
    block->setFilePath(video);
    row.add(block, 1);
    ASSERT_EQ(block->indexInTrack(), 0);
    EXPECT_EQ(block->clip(), track->getClipByIndex(1));
    // 50 px add 500 ms: the clip's trim out goes from 1000 to 1500 ms and the block's end from
    // 3000 to 3500.
    Drag(block, block->width() - 5, 50);
    EXPECT_EQ(track->getClipByIndex(0)->getTrimOut(), 1000000) << "the clip without block is untouched";
    EXPECT_EQ(track->getClipByIndex(1)->getTrimOut(), 1500000);
    EXPECT_EQ(block->endTime(), 3500);

    // A block that stands for no clip applies nothing and records nothing.
    auto* loose = new CJNVideoClipWidget(0);
    loose->setFilePath(video);
    // Index -1 ties the block to no clip. Its times are then set by hand, as there is no clip to
    // take them from, and place it clear of the first block.
    row.add(loose, -1);
    loose->setClipTimes(5000, 6000, 0, 1000, 4000);
    const QString before = DumpModel(*timeline);
    const int steps = manager().undoCount();
    Drag(loose, loose->width() - 5, 50);
    EXPECT_EQ(loose->clip(), nullptr);
    EXPECT_EQ(DumpModel(*timeline), before);
    EXPECT_EQ(manager().undoCount(), steps);
}

// Lengths in milliseconds: the two clips beside the cut, and the transition after the drag. Each
// case begins with a transition of 1000 ms.
struct STransitionCase
{
    const char* what;
    int64_t firstLength;
    int64_t secondLength;
    bool right;
    int dx;
    int64_t length;
};

// A handle moves both ends, so the length changes by twice the drag: 20 px are 200 ms a side, and
// 1000 becomes 1400. The upper limit is twice the shorter clip, 2000 for one of 1000 ms, and 5000
// where twice 4000 would give 8000.
TEST_F(BlockTrimTest, TransitionsResizeSymmetricallyBetween100MsAndTwiceTheShorterNeighbourAtMost5000)
{
    const STransitionCase cases[] = {
        {"grows to twice the shorter clip", 1000, 4000, true, 1000, 2000},
        {"shrinks to 100 ms", 1000, 4000, true, -1000, 100},
        {"left handle grows too", 1000, 4000, false, -1000, 2000},
        {"left handle shrinks", 1000, 4000, false, 1000, 100},
        {"in between", 1000, 4000, true, 20, 1400},
        {"long clips stop at 5000 ms", 4000, 4000, true, 1000, 5000},
    };
    for (const STransitionCase& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        std::unique_ptr<CTestRow> row =
            MakeRow(true, {{0, 0, c.firstLength}, {c.firstLength, 0, c.secondLength}});
        CJNVideoTransition* engineTransition = main->setBuiltinTransition(0, QStringLiteral("Fade"));
        ASSERT_NE(engineTransition, nullptr);
        manager().saveCurrentOperation(QStringLiteral("start"));
        auto* marker = new CJNTransitionClipWidget(3, row.get());
        // Centred on the cut, which lies at the first clip's length: 500 ms on either side of it.
        marker->setTimes(c.firstLength - 500, c.firstLength + 500, 1000);
        marker->setPrevClip(row->blocks.at(0));
        marker->setNextClip(row->blocks.at(1));
        marker->setBoundObject(engineTransition);
        marker->updatePosition();
        marker->show();
        // Giving the marker its neighbours also links the blocks back to it, so setPrevClip and
        // setNextClip keep both directions in step.
        EXPECT_EQ(row->blocks.at(0)->nextTransition(), marker);
        EXPECT_EQ(row->blocks.at(1)->prevTransition(), marker);
        // Without an engine transition the marker does not resize, and the length checks below
        // would fail for that reason instead.
        ASSERT_TRUE(marker->hasEngineTransition());
        const int64_t centre = c.firstLength;
        const QPoint at(c.right ? marker->width() - 4 : 4, 25);
        Press(marker, at);
        MoveBy(marker, at, c.dx);
        EXPECT_EQ(marker->endTime() - marker->startTime(), c.length);
        // Halving a sum of whole milliseconds drops the remainder, so the centre may lie 1 ms off.
        EXPECT_LE(std::abs((marker->startTime() + marker->endTime()) / 2 - centre), 1) << "about its centre";
        ReleaseAt(marker, at, c.dx);
        CJNTransition* now = main->getTransitionByIndex(0);
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now->getDuration(), c.length * 1000);
        EXPECT_EQ(manager().redo(), QString()) << "nothing to redo";
        manager().undo();
        EXPECT_EQ(manager().redo(), QStringLiteral("trimClip"));
        // The marker is a child of the row. Qt takes a deleted child out of its parent, so the row
        // does not delete it a second time when it goes at the end of the round.
        delete marker;
    }
}

// Takes away what a resize needs, first the engine transition and then the neighbours one after
// the other, and drags after each loss. The marker must keep its times.
TEST_F(BlockTrimTest, ATransitionMissingANeighbourOrItsEngineTransitionIsNotResized)
{
    std::unique_ptr<CTestRow> row = MakeRow(true, {{0, 0, 2000}, {2000, 0, 2000}});
    auto* marker = new CJNTransitionClipWidget(3, row.get());
    marker->setTimes(1500, 2500, 1000);
    marker->setPrevClip(row->blocks.at(0));
    marker->setNextClip(row->blocks.at(1));
    marker->updatePosition();
    marker->show();
    // No engine transition at the cut.
    Drag(marker, marker->width() - 4, 50);
    EXPECT_EQ(marker->startTime(), 1500);
    EXPECT_EQ(marker->endTime(), 2500);
    // Gives the cut its engine transition, so that the drags below meet a missing neighbour and
    // not a missing transition.
    ASSERT_NE(main->setBuiltinTransition(0, QStringLiteral("Fade")), nullptr);
    // The next block is gone: its link clears and the resize does nothing (it crashed before).
    delete row->blocks.at(1).data();
    EXPECT_EQ(marker->nextClip(), nullptr);
    // Both handles are dragged, since a resize from either side needs the limits of both
    // neighbours.
    Drag(marker, marker->width() - 4, 50);
    Drag(marker, 4, -50);
    EXPECT_EQ(marker->startTime(), 1500);
    EXPECT_EQ(marker->endTime(), 2500);
    // And the other way round.
    delete row->blocks.at(0).data();
    EXPECT_EQ(marker->prevClip(), nullptr);
    Drag(marker, marker->width() - 4, 50);
    EXPECT_EQ(marker->endTime(), 2500);
    delete marker;
}

// Qt reports changes of palette, font, language, enabled state and parent through the same
// changeEvent. The row must let its block go for the change of parent and ignore the others.
TEST_F(BlockTrimTest, OnlyAReparentingTakesABlockOutOfItsRow)
{
    std::unique_ptr<CTestRow> row = MakeRow(false, {{0, 0, 2000}});
    QPointer<CJNClipWidget> block = row->blocks.at(0);
    QPalette palette = block->palette();
    palette.setColor(QPalette::Window, Qt::red);
    block->setPalette(palette);
    QFont font = block->font();
    font.setPointSize(font.pointSize() + 3);
    block->setFont(font);
    // sendEvent delivers at once, so its effect, if it had one, would be visible in the checks
    // below without waiting for the event loop.
    QEvent language(QEvent::LanguageChange);
    QApplication::sendEvent(block, &language);
    block->setEnabled(false);
    block->setEnabled(true);
    EXPECT_EQ(row->takeCount, 0);
    EXPECT_EQ(row->indexOfClipWidget(block), 0);
    EXPECT_TRUE(block->isVisible());

    CTestRow other(nullptr, false);
    // setParent hides a widget in Qt, hence the check that the block is hidden. The old row must
    // have dropped it by the time the call returns.
    block->setParent(&other);
    EXPECT_EQ(row->takeCount, 1);
    EXPECT_EQ(row->indexOfClipWidget(block), -1);
    EXPECT_TRUE(block->isHidden());
    delete block.data();
}

// The split tool is chosen by the block's cursor, so a plain press and release with the split
// cursor set cuts the clip where it was clicked.
TEST_F(BlockTrimTest, TheSplitToolSplitsAtTheClickedTimeAndRecordsTheStep)
{
    std::unique_ptr<CTestRow> row = MakeRow(false, {{0, 0, 2000}});
    CJNClipWidget* block = row->blocks.at(0);
    block->setCursor(Qt::SplitHCursor);
    manager().saveCurrentOperation(QStringLiteral("start"));
    // Time begins 10 px inside the block, so x 60 is 50 px into the clip, or 500 ms at 0.1 px per
    // millisecond.
    const QPoint at(60, 30);
    Press(block, at);
    ReleaseAt(block, at, 0);
    EXPECT_EQ(row->splitCount, 1);
    EXPECT_EQ(row->splitTime, model()->rowXToTime(block->mapTo(row.get(), at).x()));
    EXPECT_EQ(row->splitTime, 500);
    manager().undo();
    // Step names are compared letter by letter, so the spelling here has to stay the one that the
    // split records.
    EXPECT_EQ(manager().redo(), QStringLiteral("splite clip"));
}

// trimInTo and trimOutTo take a time on the timeline, not in the media. The two agree here because
// the clip starts at 0 with its media untrimmed: trimming to 1000 and then to 2000 leaves the
// media from 1000 to 2000 where it was.
TEST_F(BlockTrimTest, ToolbarTrimsMoveTheEdgeToTheNeedleAndRecordTheirSteps)
{
    std::unique_ptr<CTestRow> row = MakeRow(false, {{0, 0, 3000}});
    CJNClipWidget* block = row->blocks.at(0);
    manager().saveCurrentOperation(QStringLiteral("start"));
    CJNVideoTrack* track = qobject_cast<CJNVideoTrack*>(row->track.data());
    block->trimInTo(1000);
    EXPECT_EQ(block->startTime(), 1000);
    EXPECT_EQ(block->trimIn(), 1000);
    EXPECT_EQ(track->getClipByIndex(0)->getTrimIn(), 1000000);
    // On an ordinary track the clip's start moves with the trim and leaves a gap before it, unlike
    // on the main track.
    EXPECT_EQ(track->getClipByIndex(0)->getInPoint(), 1000000);
    block->trimOutTo(2000);
    EXPECT_EQ(block->endTime(), 2000);
    EXPECT_EQ(block->trimOut(), 2000);
    EXPECT_EQ(track->getClipByIndex(0)->getTrimOut(), 2000000);
    // Undo returns the name of the step it goes back to, redo that of the step it applies again.
    // After a left and then a right trim, undoing once names the left one and redoing names the
    // right one.
    EXPECT_EQ(manager().undo(), QStringLiteral("trim left Clip"));
    EXPECT_EQ(manager().redo(), QStringLiteral("trim right Clip"));
}

// Selection is one for the whole editor, not one per row. Two blocks of an ordinary row, one of
// the main row and an effect block are chosen in turn, each choice having to clear the one before.
TEST_F(BlockTrimTest, SelectingABlockDeselectsEveryOtherBlockOfEveryRow)
{
    std::unique_ptr<CTestRow> first = MakeRow(false, {{0, 0, 1000}, {2000, 0, 1000}});
    std::unique_ptr<CTestRow> second = MakeRow(true, {{0, 0, 1000}});
    auto* effect = new CJNEffectClipWidget(2, 6);
    CTestRow effects;
    effects.add(effect, -1);
    QList<CJNClipWidget*> all = {first->blocks.at(0), first->blocks.at(1), second->blocks.at(0), effect};
    for (CJNClipWidget* chosen : all) {
        chosen->setSelected(true);
        int selected = 0;
        // Counts over the editor's own list of blocks, so a selected block outside the four tested
        // here would be noticed too.
        for (CJNClipWidget* b : CJNClipWidget::allClipWidgets())
            selected += b->isSelected() ? 1 : 0;
        EXPECT_EQ(selected, 1);
        EXPECT_TRUE(chosen->isSelected());
    }
    CJNClipWidget::clearAllSelection();
    for (CJNClipWidget* b : all)
        EXPECT_FALSE(b->isSelected());
}

// Blocks and markers are known to the model in several ways: the list of blocks, the selected
// block, the hidden markers and the links between neighbours. Deleting one must clear them all, or
// a dangling pointer would be left behind.
TEST_F(BlockTrimTest, ADeletedBlockOrMarkerLeavesEveryEditorWideList)
{
    std::unique_ptr<CTestRow> row = MakeRow(true, {{0, 0, 1000}, {1000, 0, 1000}});
    auto* marker = new CJNTransitionClipWidget(3, row.get());
    marker->setPrevClip(row->blocks.at(0));
    marker->setNextClip(row->blocks.at(1));
    CJNClipWidget* selected = row->blocks.at(1);
    model()->setSelectedClipWidget(selected);
    // Hides the marker and keeps it in the model's list of hidden markers, so the deletion below
    // happens while that list still names it.
    model()->hideSelectionTransitions({marker});
    EXPECT_TRUE(marker->isHidden());
    ASSERT_EQ(model()->hiddenMarkers().size(), 1);
    // Counted with the marker and both blocks alive, so it should drop by one for the marker and
    // by another for the selected block.
    const int live = model()->blocks().size();
    delete marker;
    EXPECT_TRUE(model()->hiddenMarkers().isEmpty());
    EXPECT_EQ(model()->blocks().size(), live - 1);
    delete selected;
    EXPECT_EQ(model()->selectedClipWidget(), nullptr);
    EXPECT_EQ(model()->blocks().size(), live - 2);
    EXPECT_EQ(row->blocks.at(0)->nextTransition(), nullptr);
    // Showing the hidden markers again after their deletion touches nothing (ASan watches).
    model()->hideSelectionTransitions({});
}

} // namespace
} // namespace blocktest

namespace blocktest {
namespace {

// Dragging and trimming blocks that lack a row, a track or a filter must neither crash nor touch
// the model. The dump and the undo count are taken first and compared at the very end, after both
// kinds of block were tried.
TEST_F(BlockTrimTest, BlocksWithoutRowOrTrackAreInert)
{
    manager().saveCurrentOperation(QStringLiteral("start"));
    const int steps = manager().undoCount();
    const QString before = undotest::DumpModel(*timeline);
    // No row at all.
    CJNVideoClipWidget loose(0);
    // The index alone does not make a clip: with no row there is no track to look it up in, so
    // clip() stays null below and speed() falls back to 1.
    loose.setClipIndex(0);
    loose.setClipTimes(0, 1000, 0, 1000, 4000);
    loose.show();
    Drag(&loose, loose.width() - 3, 40);
    Drag(&loose, 3, -40);
    loose.trimInTo(200);
    loose.trimOutTo(800);
    EXPECT_EQ(loose.clip(), nullptr);
    EXPECT_FLOAT_EQ(loose.speed(), 1.0f);
    EXPECT_EQ(loose.indexInTrack(), 0);
    EXPECT_EQ(loose.videoTrackIndex(timeline), 0);
    // A row without a track (an effect row), and an effect block without its filter.
    CTestRow effects;
    effects.show();
    auto* effect = new CJNEffectClipWidget(2, 7);
    effects.add(effect, -1);
    // The block gets a length and so has handles to drag, while no filter is bound to it that
    // could take the new times.
    effect->setTimes(0, 2000, 2000);
    Drag(effect, effect->width() - 3, 40);
    Drag(effect, 3, 20);
    EXPECT_EQ(effect->boundObject(), nullptr);
    EXPECT_EQ(undotest::DumpModel(*timeline), before);
    EXPECT_EQ(manager().undoCount(), steps) << "nothing applied, nothing recorded";
}

} // namespace
} // namespace blocktest

namespace blocktest {
namespace {

// Effect blocks trim filters on the timeline instead of clips on a track. A single effect is bound
// as one object, an adjust block holds a group of filters, and a drag must carry the new times to
// the filters behind the block.
TEST_F(BlockTrimTest, EffectAndAdjustBlocksTrimTheirTimelineFilters)
{
    // The engine takes start and duration in microseconds: 1000000 and 2000000 are the 1000 to
    // 3000 ms the block is given below.
    CJNTimelineFilter* effect = timeline->addBuiltinTimelineVideoFx(1000000, 2000000, QStringLiteral("Sharpen"));
    CJNTimelineFilter* first = timeline->addBuiltinTimelineVideoFx(4000000, 2000000, QStringLiteral("Sharpen"));
    CJNTimelineFilter* second = timeline->addBuiltinTimelineVideoFx(4000000, 2000000, QStringLiteral("Sharpen"));
    ASSERT_TRUE(effect && first && second);
    CTestRow row;
    row.show();
    auto* block = new CJNEffectClipWidget(2, 6);
    row.add(block, -1);
    block->setBoundObject(effect);
    block->setTimes(1000, 3000, 2000);
    block->updatePosition();
    auto* adjust = new CJNEffectClipWidget(2, 8);
    row.add(adjust, -1);
    adjust->setAdjustFilters({first, second});
    adjust->setTimes(4000, 6000, 2000);
    adjust->updatePosition();
    EXPECT_EQ(block->height(), 30);
    manager().saveCurrentOperation(QStringLiteral("start"));

    // An effect has no media bound: it grows to the right and, at the left, lengthens with its start.
    Drag(block, block->width() - 3, 50);
    EXPECT_EQ(block->endTime(), 3500);
    EXPECT_EQ((effect->getInPoint() + effect->getDuration()), 3500000);
    Drag(block, 3, -50);
    EXPECT_EQ(block->startTime(), 500);
    // With no media to cut into, a left drag keeps the trim in at 0 and puts the new length into
    // the trim out: 3500 less 500 gives 3000.
    EXPECT_EQ(block->trimIn(), 0);
    EXPECT_EQ(block->trimOut(), 3000);
    EXPECT_EQ(effect->getInPoint(), 500000);
    // An adjust group moves all its filters.
    Drag(adjust, adjust->width() - 3, -50);
    EXPECT_EQ((first->getInPoint() + first->getDuration()), 5500000);
    EXPECT_EQ((second->getInPoint() + second->getDuration()), 5500000);
    // Takes back the last drag, that of the adjust block, and redo then names it. Both filters of
    // the group were moved by one trim.
    manager().undo();
    EXPECT_EQ(manager().redo(), QStringLiteral("trimClip"));
}

} // namespace
} // namespace blocktest

// Seeded random gestures with the real pointer on a timeline of every row kind: clicks, drags along
// a row, across rows, onto insert lines and null rows, trims, clicks on free space, splits, deletes
// and pastes, with undo and redo mixed in. After every step the rows, the wrappers and the engine
// agree, and the step recorded one undo step (undo gives back the model from before it, redo the one
// after) or none (the model unchanged). At the end everything is undone back to the start.

#include "tests/app/timeline/move_fixture.h"
#include "tests/support/xtest_input.h"

#include "app/model/jn_clipboard_item.h"

#include <QTest>
#include <QTimer>

#include <random>

using namespace movetest;

namespace {

// Drives the list with injected pointer input chosen by a seeded generator and checks the model
// after each gesture that was made. Generate builds the rows and records a first undo entry. Step
// then draws one of twelve cases, looks up a block or row that is on screen at that moment, and
// acts through Click, RealDrag or a direct call on the list, a row or the engine manager. Its
// return value steers the test body: null skips the checks, a leading "=" marks an undo or redo,
// and other text gets the full undo check. Because targets depend on the current layout, a seed
// replays only while drawing order and layout stay the same.
class GestureRandomXcbTest : public MoveTest, public ::testing::WithParamInterface<unsigned>
{
protected:
    void SetUp() override
    {
        MoveTest::SetUp();
        // An ASSERT that fails in the base SetUp returns only from that function, so the failure
        // has to be tested for here before the list is used.
        if (HasFatalFailure())
            return;
        if (!input.isAvailable())
            GTEST_SKIP() << "no XTEST on this display";
        list->resize(1600, 1000);
        list->move(10, 10);
        list->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list.get()));
        // The five-video-row notice and any other modal dialog close as soon as they show.
        closer.setInterval(30);
        // A dialog run with exec blocks the step that opened it, but its nested event loop still
        // delivers timer events, so this can close it and let the step go on.
        QObject::connect(&closer, &QTimer::timeout, [] {
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        });
        closer.start();
    }
    void TearDown() override
    {
        // This runs after a skipped or failed SetUp too, when the timer may never have been
        // started; stopping it is harmless then.
        closer.stop();
        // A test that ends in the middle of a drag would leave the button down on the X server,
        // where it would carry over into the next test.
        input.release(1);
        vantrel::test::XTestInput::settle(30);
        MoveTest::TearDown();
    }

    // Gives 0 to n - 1. For n of 0 or less it answers 0 without drawing, since a distribution
    // whose upper bound is below its lower one is undefined; callers must still handle the empty
    // list.
    int Pick(int n) { return n <= 0 ? 0 : std::uniform_int_distribution<int>(0, n - 1)(rng); }
    // Both ends are included, and a must not be greater than b.
    int Between(int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); }

    // Main row, two video rows with clips, a caption, a sticker and a compound caption, an audio
    // row, an effect row and an adjustment row.
    void Generate()
    {
        // The trim range shifts with i % 3 while its length stays two seconds: 0-2, 1-3, 2-4, then
        // 0-2 again.
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(main->appendClipWithTrim(indexed, (i % 3) * kSecond, (i % 3) * kSecond + 2 * kSecond));
        CJNVideoTrack* v1 = timeline->appendVideoTrack();
        ASSERT_TRUE(v1->addClip(indexed, 0, 0, kSecond));
        ASSERT_TRUE(AddCaption(v1, 3 * kSecond, kSecond, QStringLiteral("random")));
        ASSERT_TRUE(AddSticker(v1, 6 * kSecond, kSecond));
        CJNVideoTrack* v2 = timeline->appendVideoTrack();
        ASSERT_TRUE(AddCompound(v2, kSecond, kSecond));
        ASSERT_TRUE(v2->addClip(indexed, 4 * kSecond, 0, kSecond));
        CJNAudioTrack* a = timeline->appendAudioTrack();
        ASSERT_TRUE(a->addClip(audio, 0, 0, kSecond));
        ASSERT_TRUE(a->addClip(audio, 3 * kSecond, 0, kSecond));
        ASSERT_TRUE(AddFilter(0, kSecond, 1));
        ASSERT_TRUE(AddFilter(2 * kSecond, kSecond, 2, 0, QStringLiteral("filter0")));
        // Records the generated rows as an entry of their own, so that undoing every random step
        // ends at this state and not at an empty timeline.
        undotest::Manager().saveCurrentOperation(QStringLiteral("start"));
        LayRowsOut();
        ASSERT_TRUE(Consistent());
    }

    // A point of a block low in its row (under the markers), in global coordinates; null when it
    // is out of view.
    QPoint Reachable(CJNClipWidget* block, int dx = 0)
    {
        if (!block || !block->isVisible())
            return QPoint();
        const QPoint local(block->width() / 2 + dx, block->height() - 5);
        const QPoint global = block->mapToGlobal(local);
        QWidget* viewport = list->viewport();
        // The point must lie at least 4 pixels inside the viewport; a block that is partly
        // scrolled out counts as unreachable when this one point is outside.
        if (!viewport->rect().adjusted(4, 4, -4, -4).contains(viewport->mapFromGlobal(global)))
            return QPoint();
        return global;
    }
    QList<CJNTrackWidget*> Rows() const
    {
        QList<CJNTrackWidget*> rows;
        for (int i = 0; i < list->count(); ++i)
            if (CJNTrackWidget* row = list->trackRowAt(i))
                rows.append(row);
        return rows;
    }
    CJNClipWidget* RandomBlock(bool mediaOnly = false)
    {
        QList<CJNClipWidget*> blocks;
        // Only blocks that can be clicked now are candidates, so the same draw may select a
        // different block once the layout has changed.
        for (CJNTrackWidget* row : Rows())
            for (CJNClipWidget* block : row->clipWidgets())
                if (!Reachable(block).isNull() &&
                    (!mediaOnly || block->trackType() == JNBlockFamily_Video || block->trackType() == JNBlockFamily_Audio))
                    blocks.append(block);
        return blocks.isEmpty() ? nullptr : blocks[Pick(blocks.size())];
    }
    void Click(const QPoint& global)
    {
        input.moveTo(global);
        input.press();
        input.release();
        // Injected events come back through the X connection, so the event loop has to run before
        // their effect can be read.
        Pump(20);
    }
    void RealDrag(const QPoint& from, const QPoint& to)
    {
        input.moveTo(from);
        input.press();
        const QPoint d = to - from;
        // Splits the way into moves of about 7 pixels, at least two. A drag of (250, 0) takes 250
        // / 7 = 35 moves, the first of 7 pixels; multiplying before dividing makes the last one
        // land exactly on the end point.
        const int steps = std::max(2, std::max(std::abs(d.x()), std::abs(d.y())) / 7);
        for (int i = 1; i <= steps; ++i)
            input.moveTo(from + d * i / steps);
        input.release();
        Pump(30);
    }
    // A point in a row at a random time, low in the row, or on the border between two rows.
    QPoint RowPoint(CJNTrackWidget* row, bool border)
    {
        const int x = model->timeToRowX(Between(0, 9000));
        const int y = border ? (Pick(2) ? 1 : row->height() - 2) : row->height() - 5;
        return row->mapToGlobal(QPoint(x, y));
    }

    // One step; answers what it was, or null when it could not be made.
    const char* Step()
    {
        CJNEngineManager& m = undotest::Manager();
        switch (Pick(12)) {
        case 0: {
            const QPoint at = Reachable(RandomBlock());
            if (at.isNull())
                return nullptr;
            Click(at);
            return "click";
        }
        case 1:
        case 2: {
            CJNClipWidget* block = RandomBlock();
            const QPoint at = Reachable(block);
            if (at.isNull())
                return nullptr;
            RealDrag(at, at + QPoint(Between(-250, 250), 0));
            return "drag along the row";
        }
        case 3:
        case 4: {
            CJNClipWidget* block = RandomBlock();
            const QPoint at = Reachable(block);
            const QList<CJNTrackWidget*> rows = Rows();
            if (at.isNull() || rows.isEmpty())
                return nullptr;
            CJNTrackWidget* target = rows[Pick(rows.size())];
            const bool border = Pick(3) == 0;
            QPoint to = RowPoint(target, border);
            // Only the height of the row point is kept; the x stays within 150 pixels of where the
            // block was grabbed.
            to.setX(at.x() + Between(-150, 150));
            if (!list->viewport()->rect().contains(list->viewport()->mapFromGlobal(to)))
                return nullptr;
            RealDrag(at, to);
            return border ? "drag onto an insert line" : "drag to another row";
        }
        case 5: {
            CJNClipWidget* block = RandomBlock(true);
            const QPoint at = Reachable(block);
            if (at.isNull())
                return nullptr;
            Click(at);
            const bool right = Pick(2);
            // The grip is 4 pixels inside the chosen edge: for a block 100 wide, x is 96 on the
            // right and 4 on the left.
            const QPoint handle = block->mapToGlobal(QPoint(right ? block->width() - 4 : 4, block->height() - 5));
            RealDrag(handle, handle + QPoint(Between(-40, 40), 0));
            return right ? "right trim" : "left trim";
        }
        case 6: {
            // With no rows Pick gives 0 and value() answers null instead of reading out of range.
            CJNTrackWidget* row = Rows().value(Pick(Rows().size()));
            if (!row || row->rowKind() == TopNullRow || row->rowKind() == BottomNullRow)
                return nullptr;
            Click(row->mapToGlobal(QPoint(model->timeToRowX(14000), row->height() - 5)));
            return "click on free space";
        }
        case 7: {
            CJNClipWidget* block = RandomBlock(true);
            auto* row = block ? qobject_cast<CJNTrackWidget*>(block->trackWidget()) : nullptr;
            if (!row)
                return nullptr;
            // What the split command does at the needle.
            const int64_t t = block->startTime() + Between(0, int(block->endTime() - block->startTime()));
            // The time may fall exactly on either end of the block. An entry is saved only if the
            // row reports a split; otherwise the step must leave the model unchanged.
            if (row->splitClipAt(t))
                m.saveCurrentOperation(QStringLiteral("splite clip"));
            return "split";
        }
        case 8: {
            CJNClipWidget* block = RandomBlock();
            const QPoint at = Reachable(block);
            auto* row = block ? qobject_cast<CJNTrackWidget*>(block->trackWidget()) : nullptr;
            if (at.isNull() || !row)
                return nullptr;
            Click(at);
            // The click may have selected something else or nothing; then nothing is deleted and
            // the step is checked as a plain click.
            if (model->selectedClipWidget() != block)
                return "click";
            const QString before = DumpModel(*timeline);
            row->deleteClipWidget(block);
            // Comparing the dumps keeps a deletion that changed nothing from recording an empty
            // undo step.
            if (DumpModel(*timeline) != before)
                m.saveCurrentOperation(QStringLiteral("deleteClip"));
            Relayout();
            return "delete";
        }
        case 9: {
            CJNClipWidget* block = RandomBlock();
            const QPoint at = Reachable(block);
            if (at.isNull())
                return nullptr;
            Click(at);
            if (!model->selectedClipWidget())
                return nullptr;
            list->copySelectedClip();
            if (!m.hasClipboardItem())
                return nullptr;
            // A local copy whose address goes into the list below, so that pointer is valid only
            // until this case ends.
            SJNClipboardItem item = m.clipboardItems().first();
            list->pasteClipboardItems(Between(0, 9000), QList<SJNClipboardItem*>{&item}, Pick(3), false, false);
            if (list->lastPastePlacedCount() > 0)
                m.saveCurrentOperation(QStringLiteral("paste clip"));
            Pump(20);
            return "paste";
        }
        case 10:
            // The condition itself performs the undo, and only when the index is above startIndex,
            // so the generated rows are never undone.
            if (m.undoIndex() <= startIndex || m.undo().isEmpty())
                return nullptr;
            Relayout();
            return "=undo";
        default:
            // The redo runs inside the condition too, and only when a later entry exists: with 5
            // entries, index 4 stops here and index 3 goes on.
            if (m.undoIndex() + 1 >= m.undoCount() || m.redo().isEmpty())
                return nullptr;
            Relayout();
            return "=redo";
        }
    }

    std::mt19937 rng;
    vantrel::test::XTestInput input;
    QTimer closer;
    int32_t startIndex = 0;
};

} // namespace

TEST_P(GestureRandomXcbTest, EveryGestureKeepsRowsAndModelInStepAndUndoesToTheStart)
{
    const unsigned seed = GetParam();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    rng.seed(seed);
    ASSERT_NO_FATAL_FAILURE(Generate());
    CJNEngineManager& m = undotest::Manager();
    startIndex = m.undoIndex();
    const QString initial = DumpModel(*timeline);
    int made = 0;
    for (int step = 0; step < 30; ++step) {
        // Has to be taken before Step, as the checks below compare the undo count and index with
        // it.
        const SStep s = Begin();
        const char* what = Step();
        if (!what)
            continue;
        ++made;
        SCOPED_TRACE(testing::Message() << "step " << step << ": " << what);
        ASSERT_TRUE(Consistent());
        // Undo and redo move the index without recording anything, so the one-step checks do not
        // apply to them.
        if (what[0] == '=')
            continue;
        ASSERT_LE(m.undoCount() - s.count, 1) << "one step at most";
        // Judged by the index, because the count need not grow when a step is recorded after an
        // undo.
        const bool recorded = m.undoIndex() != s.index;
        ASSERT_NO_FATAL_FAILURE(ExpectStep(s, recorded, what));
        // The macro above stops only on fatal failures; this also ends the run after a failed
        // EXPECT, before later steps build on a wrong state.
        if (HasFailure())
            return;
    }
    // At least half of the 30 draws must have been carried out, or the run would pass while
    // testing little.
    EXPECT_GE(made, 15);
    // An undo that answers empty fails the test here, which also keeps the loop from running
    // forever if the index stops falling.
    while (m.undoIndex() > startIndex)
        ASSERT_FALSE(m.undo().isEmpty());
    Relayout();
    EXPECT_TRUE(Consistent());
    EXPECT_EQ(DumpModel(*timeline).toStdString(), initial.toStdString());
}

// Each seed runs as a separate test with its own fixture; a failure names the seed and step
// through the scoped traces.
INSTANTIATE_TEST_SUITE_P(Seeds, GestureRandomXcbTest, ::testing::Values(1u, 2u, 3u, 5u, 8u, 13u));

#pragma once
// Pointer gestures on the track rows: mouse events sent to a row as the pointer would send them
// (press, moves with the left button held, release), and the checks every gesture ends with: rows
// against the model, wrappers against the engine, the engine timeline's own consistency, and the
// undo history (one step or none; undo gives back the dump from before, redo the one after).

#include "tests/app/model/model_invariants.h"
#include "tests/app/timeline/rows_fixture.h"

#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_timeline_consistency.h"

#include <QMouseEvent>
#include <QSignalSpy>

namespace movetest {

using namespace rowstest;
using vantrel::test::DumpModel;
using vantrel::test::ExpectWrappersMatchEngine;

class MoveTest : public RowsTest
{
public:
    void SetUp() override
    {
        RowsTest::SetUp();
        if (HasFatalFailure())
            return;
        // One ms is a tenth of a pixel: a second is 100 px, a frame 3.3 px.
        model->setScale(0.1);
    }

    static void Send(QWidget* row, QEvent::Type type, const QPoint& pos, Qt::MouseButton button,
                     Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, pos, row->mapToGlobal(pos), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(row, &event);
    }
    static void Press(QWidget* row, const QPoint& pos, Qt::MouseButton button = Qt::LeftButton)
    {
        Send(row, QEvent::MouseButtonPress, pos, button, button);
    }
    // Moves with the left button held, in steps of at most 8 px from `from` to `to`.
    static void Drag(QWidget* row, const QPoint& from, const QPoint& to)
    {
        const QPoint d = to - from;
        const int steps = std::max(1, std::max(std::abs(d.x()), std::abs(d.y())) / 8);
        for (int i = 1; i <= steps; ++i)
            Send(row, QEvent::MouseMove, from + d * i / steps, Qt::NoButton, Qt::LeftButton);
    }
    static void Release(QWidget* row, const QPoint& pos, Qt::MouseButton button = Qt::LeftButton)
    {
        Send(row, QEvent::MouseButtonRelease, pos, button, Qt::NoButton);
        Pump();
    }
    // A point of a row at time t, low in the row, under the transition markers.
    QPoint At(CJNTrackWidget* row, int64_t t) const
    {
        return QPoint(model->timeToRowX(t), row->height() - 4);
    }

    // Rows, wrappers and engine agree.
    ::testing::AssertionResult Consistent()
    {
        ::testing::AssertionResult rows = Matches();
        if (!rows)
            return rows;
        ExpectWrappersMatchEngine(*timeline);
        CNvProjTimeline* plain = nullptr;
        timeline->getEngineObject(&plain);
        const CNvComPtr<CNvProjTimeline> engine = CNvComPtr<CNvProjTimeline>::Adopt(plain);
        CNvString error;
        if (!NvCheckTimelineConsistency(engine.Get(), &error))
            return ::testing::AssertionFailure() << "engine timeline: " << error.toStdString();
        return ::testing::AssertionSuccess();
    }

    // The history around one gesture: `before` dump and step count from before it.
    struct SStep
    {
        QString before;
        int32_t count = 0;
        int32_t index = 0;
    };
    SStep Begin()
    {
        CJNEngineManager& m = undotest::Manager();
        return SStep{DumpModel(*timeline), m.undoCount(), m.undoIndex()};
    }
    // The lines where two dumps differ, for failure messages.
    static std::string DumpDiff(const QString& a, const QString& b)
    {
        const QStringList la = a.split('\n');
        const QStringList lb = b.split('\n');
        std::string out;
        for (int i = 0, shown = 0; i < std::max(la.size(), lb.size()) && shown < 6; ++i) {
            if (la.value(i) == lb.value(i))
                continue;
            out += "\n  line " + std::to_string(i) + ":\n    - " + la.value(i).toStdString() + "\n    + " +
                   lb.value(i).toStdString();
            ++shown;
        }
        return out;
    }
    // Checks one step was recorded (or none), that a recorded step changed the model, and that undo
    // and redo restore the dumps exactly.
    void ExpectStep(const SStep& s, bool recorded, const char* what)
    {
        CJNEngineManager& m = undotest::Manager();
        ASSERT_TRUE(Consistent()) << what;
        if (!recorded) {
            EXPECT_EQ(m.undoCount(), s.count) << what;
            const QString now = DumpModel(*timeline);
            EXPECT_TRUE(now == s.before) << what << ": the model changed without a step" << DumpDiff(s.before, now);
            return;
        }
        ASSERT_EQ(m.undoIndex(), s.index + 1) << what;
        const QString after = DumpModel(*timeline);
        EXPECT_TRUE(after != s.before) << what << ": a step recorded for no change";
        EXPECT_FALSE(m.undo().isEmpty()) << what;
        Relayout();
        const QString undone = DumpModel(*timeline);
        EXPECT_TRUE(undone == s.before) << what << ": undo" << DumpDiff(s.before, undone);
        EXPECT_TRUE(Consistent()) << what;
        EXPECT_FALSE(m.redo().isEmpty()) << what;
        Relayout();
        const QString redone = DumpModel(*timeline);
        EXPECT_TRUE(redone == after) << what << ": redo" << DumpDiff(after, redone);
        EXPECT_TRUE(Consistent()) << what;
    }
    // After undo or redo the rows follow the model as the editor's own undo does: every row laid
    // out again from the saved row positions.
    void Relayout()
    {
        model->setSelectedClipWidget(nullptr);
        list->rebuildRows(timeline);
        main = timeline->getVideoTrackByIndex(1);
        Pump();
    }

    // Main-row clips of the indexed file, two seconds each, cut from different seconds so each is
    // told apart by its trim.
    void MainClips(int n)
    {
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(main->appendClipWithTrim(indexed, (i % 3) * kSecond, (i % 3) * kSecond + 2 * kSecond));
        undotest::Manager().saveCurrentOperation(QStringLiteral("start"));
        LayRowsOut();
        ASSERT_TRUE(Consistent());
    }
    QList<int64_t> MainTrims() const
    {
        QList<int64_t> trims;
        for (int i = 0; i < main->clipCount(); ++i)
            trims.append(main->getClipByIndex(i)->getTrimIn());
        return trims;
    }
};

} // namespace movetest

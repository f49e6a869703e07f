// The needle stands over the track rows; a drag of a material that reaches it must land on the row
// beneath, also when it is released at once, before the window has looked past the needle.

#include "app/timeline/jn_timeline_needle.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QListWidget>
#include <QMimeData>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

// A drop target that takes any drag and records what reached it, in order, with the positions of the
// moves and the drop in its own coordinates. Over a view the drags go to the view's handlers.
template <class Base>
class CDropRecorderOf : public Base
{
public:
    explicit CDropRecorderOf(QWidget* parent) : Base(parent) { this->setAcceptDrops(true); }
    QStringList events;
    QPoint moveAt;
    QPoint dropAt;

protected:
    void dragEnterEvent(QDragEnterEvent* e) override
    {
        events << QStringLiteral("enter");
        e->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* e) override
    {
        events << QStringLiteral("move");
        moveAt = e->pos();
        e->acceptProposedAction();
    }
    void dragLeaveEvent(QDragLeaveEvent*) override { events << QStringLiteral("leave"); }
    void dropEvent(QDropEvent* e) override
    {
        events << QStringLiteral("drop");
        dropAt = e->pos();
        e->acceptProposedAction();
    }
};

using CDropRecorder = CDropRecorderOf<QWidget>;

// A list view whose rows are drawn on its viewport: drags over the spacing between rows go to it.
class CListRecorder : public CDropRecorderOf<QListWidget>
{
public:
    explicit CListRecorder(QWidget* parent) : CDropRecorderOf<QListWidget>(parent) { viewport()->setAcceptDrops(true); }
};

struct SNeedleOverRow
{
    QWidget frame;
    // The timeline holding the row and the needle: the frame itself, or a window of its own inside it.
    QWidget* host = nullptr;
    CDropRecorder* row = nullptr;
    CJNTimelineNeedle* needle = nullptr;
    QMimeData mime;

    explicit SNeedleOverRow(bool ownWindow = false)
    {
        frame.resize(400, 200);
        host = &frame;
        if (ownWindow) {
            host = new QWidget(&frame);
            host->setGeometry(frame.rect());
            host->setAttribute(Qt::WA_DontCreateNativeAncestors);
            host->setAttribute(Qt::WA_NativeWindow);
        }
        row = new CDropRecorder(host);
        row->setGeometry(0, 40, 400, 60);
        needle = new CJNTimelineNeedle(host);
        needle->setNeedleHeight(200);
        needle->move(100, 0);
        needle->raise();
        mime.setText(QStringLiteral("material"));
    }
};

TEST(NeedleDrop, ADragReleasedWhereItReachedTheNeedleLandsOnTheRowBeneath)
{
    SNeedleOverRow rig;
    const QPoint onNeedle(5, 60); // over the row (frame y 60 is row y 20)
    QDragEnterEvent enter(onNeedle, Qt::CopyAction, &rig.mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(rig.needle, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(rig.needle->testAttribute(Qt::WA_TransparentForMouseEvents)) << "later moves look past it";
    QDropEvent drop(onNeedle, Qt::CopyAction, &rig.mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(rig.needle, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(rig.row->events, (QStringList{"enter", "move", "drop"}));
    EXPECT_EQ(rig.row->dropAt, QPoint(105, 20)) << "in the row's own coordinates";
}

TEST(NeedleDrop, ADragLeavingTheNeedleLeavesTheRowItWasPassedTo)
{
    SNeedleOverRow rig;
    QDragEnterEvent enter(QPoint(5, 60), Qt::CopyAction, &rig.mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(rig.needle, &enter);
    QDragLeaveEvent leave;
    QApplication::sendEvent(rig.needle, &leave);
    EXPECT_EQ(rig.row->events, (QStringList{"enter", "move", "leave"}));
}

TEST(NeedleDrop, ADragOverNoRowIsRefused)
{
    SNeedleOverRow rig;
    const QPoint belowTheRow(5, 150);
    QDragEnterEvent enter(belowTheRow, Qt::CopyAction, &rig.mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(rig.needle, &enter);
    EXPECT_FALSE(enter.isAccepted());
    QDropEvent drop(belowTheRow, Qt::CopyAction, &rig.mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(rig.needle, &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_TRUE(rig.row->events.isEmpty());
}

// The window follows every enter with a move, and sends later moves and the drop to the needle as
// long as the pointer stays on it: the toolkit has made the needle its current drag target, so what
// the needle passes on must go straight to the row, not back through the application to itself.
TEST(NeedleDrop, MovesAndTheDropAfterTheEnterReachTheRowBeneath)
{
    SNeedleOverRow rig;
    QDragEnterEvent enter(QPoint(5, 60), Qt::CopyAction, &rig.mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(rig.needle, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDragMoveEvent move(QPoint(4, 70), Qt::CopyAction, &rig.mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(rig.needle, &move);
    EXPECT_TRUE(move.isAccepted()) << "a refused move would cancel the drop on release";
    EXPECT_EQ(rig.row->events, (QStringList{"enter", "move", "move"}));
    EXPECT_EQ(rig.row->moveAt, QPoint(104, 30)) << "in the row's own coordinates";
    QDropEvent drop(QPoint(4, 70), Qt::CopyAction, &rig.mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(rig.needle, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(rig.row->events, (QStringList{"enter", "move", "move", "drop"}));
    EXPECT_EQ(rig.row->dropAt, QPoint(104, 30));
}

// Between two rows the needle stands over the list's viewport; the list takes the drag there and
// hands it to the nearest row.
TEST(NeedleDrop, ADragBetweenRowsReachesTheListAroundTheViewport)
{
    QWidget frame;
    frame.resize(400, 200);
    auto* list = new CListRecorder(&frame);
    list->setGeometry(0, 40, 400, 120);
    auto* needle = new CJNTimelineNeedle(&frame);
    needle->setNeedleHeight(200);
    needle->move(100, 0);
    needle->raise();
    frame.show(); // lays the viewport out inside the list
    QMimeData mime;
    mime.setText(QStringLiteral("material"));
    const QPoint onNeedle(5, 90);
    const QPoint inViewport = list->viewport()->mapFrom(&frame, QPoint(105, 90));

    QDragEnterEvent enter(onNeedle, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(needle, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDragMoveEvent move(onNeedle, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(needle, &move);
    EXPECT_TRUE(move.isAccepted());
    EXPECT_EQ(list->moveAt, inViewport) << "in the viewport's coordinates, as the view reads them";
    QDropEvent drop(onNeedle, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(needle, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(list->events, (QStringList{"enter", "move", "move", "drop"}));
    EXPECT_EQ(list->dropAt, inViewport);
}

// The needle lets the rows have the mouse while a drag goes on over its window, and takes it back
// once the drag dropped in the window or left it, whatever became of the drop. Its window is the one
// the drags come through: the timeline's own when it has one inside the editor.
TEST(NeedleDrop, TheNeedleTakesTheMouseBackWhenTheDragEndsInItsWindow)
{
    for (const bool ownWindow : {false, true}) {
        for (const QEvent::Type end : {QEvent::Drop, QEvent::DragLeave}) {
            SCOPED_TRACE(end == QEvent::Drop ? "drop" : "leave");
            SCOPED_TRACE(ownWindow ? "timeline in a window of its own" : "timeline in the window");
            SNeedleOverRow rig(ownWindow);
            rig.frame.show();
            QWindow* window = rig.host->windowHandle();
            ASSERT_NE(window, nullptr);
            ASSERT_EQ(window != rig.frame.windowHandle(), ownWindow);
            QDragEnterEvent enter(QPoint(5, 60), Qt::CopyAction, &rig.mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(rig.needle, &enter);
            ASSERT_TRUE(rig.needle->testAttribute(Qt::WA_TransparentForMouseEvents));
            QDragMoveEvent move(QPoint(150, 60), Qt::CopyAction, &rig.mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(window, &move);
            QApplication::processEvents();
            EXPECT_TRUE(rig.needle->testAttribute(Qt::WA_TransparentForMouseEvents)) << "the drag goes on";
            if (end == QEvent::Drop) {
                QDropEvent drop(QPoint(150, 60), Qt::CopyAction, &rig.mime, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(window, &drop);
            } else {
                QDragLeaveEvent leave;
                QApplication::sendEvent(window, &leave);
            }
            QApplication::processEvents();
            EXPECT_FALSE(rig.needle->testAttribute(Qt::WA_TransparentForMouseEvents)) << "the drag is over";
        }
    }
}

} // namespace

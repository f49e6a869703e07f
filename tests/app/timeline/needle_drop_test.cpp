// The needle stands over the track rows; a drag of a material that reaches it must land on the row
// beneath, also when it is released at once, before the window has looked past the needle.

#include "app/timeline/jn_timeline_needle.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// A row that takes any drag and records what reached it, in order.
class CDropRecorder : public QWidget
{
public:
    explicit CDropRecorder(QWidget* parent) : QWidget(parent) { setAcceptDrops(true); }
    QStringList events;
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

struct SNeedleOverRow
{
    QWidget frame;
    CDropRecorder* row = nullptr;
    CJNTimelineNeedle* needle = nullptr;
    QMimeData mime;

    SNeedleOverRow()
    {
        frame.resize(400, 200);
        row = new CDropRecorder(&frame);
        row->setGeometry(0, 40, 400, 60);
        needle = new CJNTimelineNeedle(&frame);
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

} // namespace

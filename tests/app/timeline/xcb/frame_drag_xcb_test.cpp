// A drag of a material over the timeline on real X: where it crosses the needle it passes through
// to the track row underneath, and the needle takes the mouse again once the drag is over, and
// whenever the add is done or cancelled.

#include "tests/app/timeline/frame_widget_fixture.h"
#include "tests/support/xtest_input.h"

#include <QDrag>
#include <QDragMoveEvent>
#include <QMimeData>
#include <QTest>
#include <QTimer>

using namespace frametest;
using vantrel::test::XTestInput;

namespace {

// Records where drags reach a widget (in the timeline frame's coordinates).
class DragWatcher : public QObject
{
public:
    DragWatcher(QWidget* watched, QWidget* frame) : m_watched(watched), m_frame(frame)
    {
        watched->installEventFilter(this);
    }
    QVector<int> xs;

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (object == m_watched && (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove))
            xs.append(m_watched->mapTo(m_frame, static_cast<QDragMoveEvent*>(event)->pos()).x());
        return false;
    }

private:
    QWidget* m_watched;
    QWidget* m_frame;
};

class FrameDragXcbTest : public FrameWidgetTest
{
protected:
    void SetUp() override
    {
        FrameWidgetTest::SetUp();
        if (HasFatalFailure())
            return;
        if (!input.isAvailable())
            GTEST_SKIP() << "no XTEST on this display";
        widget->move(40, 40);
        widget->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
        ASSERT_NO_FATAL_FAILURE(LoadFourSeconds());
    }
    void TearDown() override
    {
        input.release(1);
        FrameWidgetTest::TearDown();
    }
    XTestInput input;
};

} // namespace

TEST_F(FrameDragXcbTest, ADragCrossingTheNeedleReachesTheRowBelow)
{
    Zoom()->setValue(1799999);
    widget->seekTo(JNFrameGrid::frameUs(10));
    CJNTrackWidget* row = widget->trackListWidget()->mainTrackRow();
    const int lineX = widget->needle()->x() + 5;
    const int rowY = row->mapTo(widget.get(), QPoint(0, row->height() / 2)).y();
    ASSERT_GT(rowY, widget->needle()->y());
    ASSERT_LT(rowY, widget->needle()->y() + widget->needle()->height());
    DragWatcher watcher(row, widget.get());

    const auto at = [&](int x) { return widget->mapToGlobal(QPoint(x, rowY)); };
    input.moveTo(at(lineX - 80));
    input.press();
    const QPoint path[] = {at(lineX - 60), at(lineX - 20), at(lineX - 2), at(lineX), at(lineX + 1), at(lineX + 1)};
    int delay = 150;
    for (const QPoint& p : path) {
        QTimer::singleShot(delay, widget.get(), [this, p] { input.moveTo(p); });
        delay += 120;
    }
    QTimer::singleShot(delay + 100, widget.get(), [this] { input.release(); });
    QTimer::singleShot(delay + 3000, widget.get(), [this] { input.release(); }); // never hang
    auto* drag = new QDrag(widget.get());
    auto* mime = new QMimeData;
    mime->setData(QStringLiteral("clipvideomimedata"), QByteArray("1"));
    drag->setMimeData(mime);
    drag->exec(Qt::CopyAction);
    XTestInput::settle(100);

    // The drop was refused: the drag is over and the needle takes the mouse again by itself.
    EXPECT_FALSE(widget->needle()->testAttribute(Qt::WA_TransparentForMouseEvents));
    bool reachedUnderTheNeedle = false;
    for (int x : watcher.xs)
        reachedUnderTheNeedle |= std::abs(x - lineX) <= 2;
    EXPECT_TRUE(reachedUnderTheNeedle) << "drag positions on the row: " << watcher.xs.size();

    // The add was cancelled: the needle can be dragged again.
    widget->needle()->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    widget->onClipAddCancel(JNItemType_Video);
    EXPECT_FALSE(widget->needle()->testAttribute(Qt::WA_TransparentForMouseEvents));
    widget->needle()->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    widget->onAddedClip(nullptr, nullptr, AddedClipInfo());
    EXPECT_FALSE(widget->needle()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

// A block that is shown, or asks to be repainted while it paints, is painted again: where the view
// cuts it (a block at either edge of the timeline's view), the part that shows.

#include "app/timeline/jn_clip_widget.h"
#include "tests/app/timeline/event_pump.h"

#include <QPaintEvent>
#include <QRegion>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Records the regions of the paint events a widget receives.
class CPaintSpy : public QObject
{
public:
    explicit CPaintSpy(QWidget* widget) { widget->installEventFilter(this); }
    QVector<QRegion> regions;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            regions.append(static_cast<QPaintEvent*>(event)->region());
        return false;
    }
};

// A block that asks once, from inside its paint, to be painted again.
class CRepaintingBlock : public CJNClipWidget
{
public:
    using CJNClipWidget::CJNClipWidget;
    bool askAgain = false;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        CJNClipWidget::paintEvent(event);
        if (askAgain) {
            askAgain = false;
            update();
        }
    }
};

// A window with a 300-pixel view at x 50, standing for the timeline's view inside its frame.
struct SView
{
    SView()
    {
        window.resize(400, 100);
        view = new QWidget(&window);
        view->setGeometry(50, 0, 300, 100);
        window.show();
    }
    QWidget window;
    QWidget* view = nullptr;
};

TEST(BlockRepaint, ABlockShownPaintsThePartTheViewShows)
{
    struct SCase
    {
        const char* what;
        QRect geometry; // in the view
        QRect shows;    // in the block
    };
    const SCase cases[] = {
        {"cut by the left edge", QRect(-60, 10, 200, 76), QRect(60, 0, 140, 76)},
        {"cut by the right edge", QRect(250, 10, 200, 76), QRect(0, 0, 50, 76)},
        {"whole in the view", QRect(20, 10, 200, 76), QRect(0, 0, 200, 76)},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        SView view;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view.window));
        CJNClipWidget block(0, view.view, 6);
        block.hide();
        block.setGeometry(c.geometry);
        QCoreApplication::processEvents();
        CPaintSpy spy(&block);
        block.show();
        timelinetest::Pump(50);
        ASSERT_FALSE(spy.regions.isEmpty());
        EXPECT_EQ(spy.regions.first().boundingRect(), c.shows);
    }
}

TEST(BlockRepaint, ABlockAskingFromItsPaintIsPaintedAgain)
{
    SView view;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view.window));
    CRepaintingBlock block(0, view.view, 6);
    block.setGeometry(-60, 10, 200, 76);
    CPaintSpy spy(&block);
    block.askAgain = true;
    block.show();
    timelinetest::Pump(50);
    ASSERT_EQ(spy.regions.size(), 2);
    EXPECT_EQ(spy.regions.last().boundingRect(), QRect(60, 0, 140, 76));
}

} // namespace

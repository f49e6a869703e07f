// The frameless main window's own frame: title-bar drags, edge snaps on the screen pressed on
// (given screen rectangles, a second screen beside the primary and one left of it), restore on the
// next drag, double click on the title bar, the resize band's regions and cursors, edge drags held
// at the minimum size. Events are sent straight to the title bar and the window with their global
// positions; geometry is asserted, not window-manager state.

#include "app/shell/jn_frameless_main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHoverEvent>
#include <QIcon>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <memory>
#include <ostream>
#include <vector>

// Drives a real window through its event handlers and compares the geometry, cursor, icon and
// properties it ends up with. ScreensWindow replaces the desktop's screens with three fixed
// rectangles, so the expected positions are plain numbers. The fixture builds a fresh 800x600
// window at (100, 100) for each test; Mouse and Hover turn global points into the local positions
// that events carry, reading the window's geometry at that moment. Order matters: a hover picks
// the resize region before a press uses it, and a press picks the screen before a release snaps.
// The PrintTo overloads make failed comparisons readable.
static inline void PrintTo(const QRect& r, std::ostream* os)
{
    *os << "QRect(" << r.x() << ", " << r.y() << ", " << r.width() << "x" << r.height() << ")";
}
// Stays in the global namespace beside QPoint, because GoogleTest finds PrintTo by
// argument-dependent lookup. Moved into the anonymous namespace below it would no longer be found,
// and failures would show raw bytes.
static inline void PrintTo(const QPoint& p, std::ostream* os)
{
    *os << "QPoint(" << p.x() << ", " << p.y() << ")";
}

namespace {

// The three rectangles touch without overlapping: the primary's last column is 1919 and the right
// screen starts at 1920, while the left screen ends at -1. Their sizes differ, so a snap worked
// out from the wrong screen gives a visibly wrong rectangle.
const QRect kPrimary(0, 0, 1920, 1040);
const QRect kRightScreen(1920, 0, 1280, 1024);
const QRect kLeftScreen(-1280, 200, 1280, 800);

// Overrides the screen query, so snap and maximise targets do not depend on the monitors of the
// machine that runs the tests.
class ScreensWindow : public CJNFramelessMainWindow
{
public:
    QList<QRect> screens{kPrimary, kRightScreen, kLeftScreen};

protected:
    QList<QRect> availableScreenGeometries() const override { return screens; }
};

class FramelessWindowTest : public ::testing::Test
{
protected:
    // The title bar and its button are created before show(), so they become visible together with
    // their parent. The minimum size of 400x300 set here is the limit that the edge-drag cases run
    // into.
    void SetUp() override
    {
        window = std::make_unique<ScreensWindow>();
        titleBar = new QWidget(window.get());
        titleBar->setGeometry(0, 0, 800, 40);
        maxButton = new QPushButton(titleBar);
        QObject::connect(maxButton, &QPushButton::clicked, window.get(),
                         &CJNFramelessMainWindow::on_btnMaxClicked);
        window->setTitleBar(titleBar);
        window->setMaximizeButton(maxButton);
        window->setMinimumSize(400, 300);
        window->setGeometry(100, 100, 800, 600);
        window->show();
        // The later numbers all build on this rectangle. If the platform placed the window
        // elsewhere, this fatal check fails and GoogleTest skips the test body.
        ASSERT_EQ(window->geometry(), QRect(100, 100, 800, 600));
    }

    // Sends one event straight to the target, so no real pointer or window system is involved. The
    // local position is worked out from the window's geometry on each call, so it stays right
    // after an earlier event moved or resized the window: global (150, 110) on the title bar of a
    // window at (100, 100) gives (50, 10).
    void Mouse(QWidget* target, QEvent::Type type, const QPoint& global,
               Qt::MouseButton button = Qt::LeftButton)
    {
        const QPoint local = global - window->geometry().topLeft() - target->mapTo(window.get(), QPoint());
        // Follows Qt's convention: after a release no button is held any more, while a move names
        // no causing button but still reports the pressed one as held.
        const Qt::MouseButtons buttons =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, local, local, global, type == QEvent::MouseMove ? Qt::NoButton : button,
                          buttons, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }

    // A title-bar drag from one global point to another, released there.
    void DragTitle(const QPoint& from, const QPoint& to)
    {
        Mouse(titleBar, QEvent::MouseButtonPress, from);
        Mouse(titleBar, QEvent::MouseMove, to);
        Mouse(titleBar, QEvent::MouseButtonRelease, to);
    }

    // Sent to the window itself, with positions relative to its top left corner. Points just
    // outside the window become negative coordinates, such as (-3, -3) for (97, 97).
    void Hover(const QPoint& global)
    {
        const QPoint local = global - window->geometry().topLeft();
        QHoverEvent event(QEvent::HoverMove, local, local);
        QApplication::sendEvent(window.get(), &event);
    }

    // QIcon has no equality operator, so icons are compared through their pixels, both rendered at
    // 16x16.
    QImage IconImage() const { return maxButton->icon().pixmap(16, 16).toImage(); }
    static QImage ResourceImage(const char* path)
    {
        return QIcon(QString::fromLatin1(path)).pixmap(16, 16).toImage();
    }

    // Owns the title bar and, through it, the button by Qt parentage; the two raw pointers below
    // are valid only while this window lives.
    std::unique_ptr<ScreensWindow> window;
    QWidget* titleBar = nullptr;
    QPushButton* maxButton = nullptr;
};

} // namespace

TEST_F(FramelessWindowTest, TitleBarDragMovesTheWindowWithThePress)
{
    // Pressed 50, 10 into the title bar; the window follows the cursor at that offset.
    DragTitle(QPoint(150, 110), QPoint(700, 400));
    EXPECT_EQ(window->geometry(), QRect(650, 390, 800, 600));
    EXPECT_FALSE(window->property("autoRect").toBool());
}

// Each case makes a full round: press, move, release near an edge, then a second drag. The
// autoRect property tells whether the window lies snapped, and oldRect holds the geometry to go
// back to.
TEST_F(FramelessWindowTest, ReleaseNearAnEdgeSnapsOnThePressedScreenAndTheNextDragRestores)
{
    struct SCase
    {
        const char* name;
        QPoint press;
        QPoint release;
        QRect snapped;
    };
    // The releases lie 3 to 5 pixels from an edge. A top release fills the screen, a side release
    // takes half its width at full height: on the right screen 1280 / 2 = 640, so the right half
    // starts at 1920 + 640 = 2560.
    const SCase cases[] = {
        {"primary top", QPoint(150, 110), QPoint(600, 5), kPrimary},
        {"primary left", QPoint(150, 110), QPoint(3, 500), QRect(0, 0, 960, 1040)},
        {"primary right", QPoint(150, 110), QPoint(1915, 500), QRect(960, 0, 960, 1040)},
        {"right screen top", QPoint(2000, 300), QPoint(2500, 4), kRightScreen},
        {"right screen left", QPoint(2000, 300), QPoint(1925, 600), QRect(1920, 0, 640, 1024)},
        {"right screen right", QPoint(2000, 300), QPoint(3195, 600), QRect(2560, 0, 640, 1024)},
        {"left screen top", QPoint(-600, 500), QPoint(-600, 205), kLeftScreen},
        {"left screen left", QPoint(-600, 500), QPoint(-1275, 700), QRect(-1280, 200, 640, 800)},
        {"left screen right", QPoint(-600, 500), QPoint(-3, 700), QRect(-640, 200, 640, 800)},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Start from a window lying on the pressed screen.
        const QRect start(c.press - QPoint(50, 10), QSize(800, 600));
        // Needed in each round, since the previous case leaves the window elsewhere. For the left
        // screen the window spans x -650 to 149 and so reaches into the primary; the press at -600
        // is what decides the screen.
        window->setGeometry(start);
        Mouse(titleBar, QEvent::MouseButtonPress, c.press);
        Mouse(titleBar, QEvent::MouseMove, c.release);
        const QRect beforeRelease = window->geometry();
        Mouse(titleBar, QEvent::MouseButtonRelease, c.release);
        EXPECT_EQ(window->geometry(), c.snapped);
        EXPECT_TRUE(window->property("autoRect").toBool());
        // Remembered no higher and no further left than the screen's own corner.
        const QRect screen = c.snapped.width() == kPrimary.width() / 2 || c.snapped == kPrimary ? kPrimary
                             : kRightScreen.contains(c.snapped.topLeft())                       ? kRightScreen
                                                                                                : kLeftScreen;
        const QRect remembered(
            QPoint(std::max(beforeRelease.x(), screen.x()), std::max(beforeRelease.y(), screen.y())),
            beforeRelease.size());
        // For "primary left" the move puts the window at (3 - 50, 500 - 10) = (-47, 490), which is
        // remembered as (0, 490). For "left screen top" it is (-650, 195), remembered as (-650,
        // 200).
        EXPECT_EQ(window->property("oldRect").toRect(), remembered);

        // The next drag first puts the remembered geometry back.
        Mouse(titleBar, QEvent::MouseButtonPress, c.release);
        // This move only restores: the window lands exactly on the remembered rectangle, and the
        // 30 pixels travelled are not added to it.
        Mouse(titleBar, QEvent::MouseMove, c.release + QPoint(0, 30));
        EXPECT_EQ(window->geometry(), remembered);
        EXPECT_FALSE(window->property("autoRect").toBool());
        // Released away from the edges: no new snap.
        Mouse(titleBar, QEvent::MouseButtonRelease, c.press);
        EXPECT_FALSE(window->property("autoRect").toBool());
    }
}

TEST_F(FramelessWindowTest, RememberedGeometryStartsNoHigherOrFurtherLeftThanTheScreen)
{
    window->setGeometry(-50, -20, 800, 600);
    // No move follows this press, so the window still lies at (-50, -20) when the release snaps
    // it. That shows the clamping to (0, 0) belongs to remembering the geometry, not to dragging.
    Mouse(titleBar, QEvent::MouseButtonPress, QPoint(0, -10));
    Mouse(titleBar, QEvent::MouseButtonRelease, QPoint(5, 500));
    EXPECT_EQ(window->property("oldRect").toRect(), QRect(0, 0, 800, 600));
    EXPECT_EQ(window->geometry(), QRect(0, 0, 960, 1040));
}

TEST_F(FramelessWindowTest, ReleaseAwayFromTheEdgesDoesNotSnap)
{
    DragTitle(QPoint(150, 110), QPoint(1000, 500));
    EXPECT_FALSE(window->property("autoRect").toBool());
    EXPECT_EQ(window->geometry(), QRect(950, 490, 800, 600));
}

TEST_F(FramelessWindowTest, DoubleClickOnTheTitleBarTogglesMaximisedAndTheIcon)
{
    EXPECT_EQ(IconImage(), ResourceImage(":/res/images/common/btn_max.png"));
    Mouse(titleBar, QEvent::MouseButtonDblClick, QPoint(300, 110));
    EXPECT_TRUE(window->isMaximizedToDesktop());
    // The maximised rectangle is one pixel taller than the available one: 1040 + 1 = 1041.
    EXPECT_EQ(window->geometry(), QRect(0, 0, 1920, 1041));
    // Filling the screen, it shows no resize band.
    Hover(QPoint(0, 0));
    EXPECT_EQ(window->resizeRegion(), 0);
    EXPECT_EQ(IconImage(), ResourceImage(":/res/images/common/btn_max_restore.png"));
    // Guards the icon checks themselves: if both resources failed to load, their empty images
    // would be equal and the comparisons above would prove nothing.
    EXPECT_NE(IconImage(), ResourceImage(":/res/images/common/btn_max.png"));

    // The window's top is now at 0, so y = 10 hits the title bar, where the first double click
    // needed y = 110.
    Mouse(titleBar, QEvent::MouseButtonDblClick, QPoint(300, 10));
    EXPECT_FALSE(window->isMaximizedToDesktop());
    EXPECT_EQ(window->windowState(), Qt::WindowNoState);
    EXPECT_EQ(window->geometry(), QRect(100, 100, 800, 600));
    EXPECT_EQ(IconImage(), ResourceImage(":/res/images/common/btn_max.png"));
}

TEST_F(FramelessWindowTest, MaximiseButtonFillsTheScreenLastPressedOn)
{
    window->setGeometry(2000, 100, 800, 600);
    // A press and release on the spot moves nothing and is too far from the edges to snap, but it
    // makes the right screen the one that the button click below fills.
    Mouse(titleBar, QEvent::MouseButtonPress, QPoint(2100, 110));
    Mouse(titleBar, QEvent::MouseButtonRelease, QPoint(2100, 110));
    maxButton->click();
    EXPECT_EQ(window->geometry(), QRect(1920, 0, 1280, 1025));
    maxButton->click();
    EXPECT_EQ(window->geometry(), QRect(2000, 100, 800, 600));
}

TEST_F(FramelessWindowTest, ResizeBandRegionsAndCursors)
{
    // Window edges: left 100, top 100, right 899, bottom 699; the band is 4 pixels.
    struct SCase
    {
        QPoint at;
        int region;
        Qt::CursorShape cursor;
    };
    // Region values add up from 1 for top, 2 for bottom, 4 for left and 8 for right, so the bottom
    // right corner is 2 + 8 = 10. The band reaches to both sides of an edge: 3 pixels away counts
    // (x = 103 and x = 902), 4 pixels away does not (x = 104 and x = 895).
    const SCase cases[] = {
        {{100, 100}, 5, Qt::SizeFDiagCursor}, {{97, 97}, 5, Qt::SizeFDiagCursor},
        {{500, 101}, 1, Qt::SizeVerCursor},   {{500, 96}, 0, Qt::ArrowCursor},
        {{899, 100}, 9, Qt::SizeBDiagCursor}, {{100, 699}, 6, Qt::SizeBDiagCursor},
        {{500, 699}, 2, Qt::SizeVerCursor},   {{899, 699}, 10, Qt::SizeFDiagCursor},
        {{500, 400}, 0, Qt::ArrowCursor},     {{899, 400}, 8, Qt::SizeHorCursor},
        {{902, 400}, 8, Qt::SizeHorCursor},   {{103, 400}, 4, Qt::SizeHorCursor},
        {{104, 400}, 0, Qt::ArrowCursor},     {{895, 400}, 0, Qt::ArrowCursor},
    };
    for (const SCase& c : cases) {
        Hover(c.at);
        EXPECT_EQ(window->resizeRegion(), c.region) << c.at.x() << "," << c.at.y();
        EXPECT_EQ(window->cursor().shape(), c.cursor) << c.at.x() << "," << c.at.y();
    }
}

TEST_F(FramelessWindowTest, NoResizeBandWhileExactlyMaximisedOrFullScreen)
{
    for (const Qt::WindowStates state :
         {Qt::WindowStates(Qt::WindowMaximized), Qt::WindowStates(Qt::WindowFullScreen)}) {
        window->setWindowState(state);
        window->updateResizeRegionAt(window->frameGeometry().topLeft());
        EXPECT_EQ(window->resizeRegion(), 0);
    }
    // Maximised and full screen at once is neither: the band works.
    window->setWindowState(Qt::WindowMaximized | Qt::WindowFullScreen);
    window->updateResizeRegionAt(window->frameGeometry().topLeft());
    // The same corner point gives top plus left here, so the zeros in the loop come from the
    // window state and not from a point that misses the band.
    EXPECT_EQ(window->resizeRegion(), 5);
}

TEST_F(FramelessWindowTest, EdgeDragsResizeAndStopAtTheMinimumSize)
{
    struct SCase
    {
        const char* name;
        QPoint grab;
        std::vector<QPoint> moves;
        QRect result;
    };
    // QRect edges are inclusive, so the opposite edge stays at 699 or 899. Dragging the top to 50
    // gives a height of 699 - 50 + 1 = 650. At the minimum height of 300 the top stops at 699 -
    // 300 + 1 = 400, however far the cursor goes on.
    const SCase cases[] = {
        {"top up", {500, 100}, {{500, 50}}, QRect(100, 50, 800, 650)},
        {"top down to the minimum and beyond",
         {500, 100},
         {{500, 300}, {500, 420}, {500, 650}},
         QRect(100, 400, 800, 300)},
        {"bottom down", {500, 699}, {{500, 800}}, QRect(100, 100, 800, 701)},
        {"bottom up beyond the minimum", {500, 699}, {{500, 150}}, QRect(100, 100, 800, 300)},
        {"left beyond the minimum", {100, 400}, {{700, 400}}, QRect(500, 100, 400, 600)},
        {"right out", {899, 400}, {{1000, 400}}, QRect(100, 100, 901, 600)},
        {"bottom-right corner", {899, 699}, {{999, 799}}, QRect(100, 100, 900, 700)},
        {"top-left corner", {100, 100}, {{50, 60}}, QRect(50, 60, 850, 640)},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        window->setGeometry(100, 100, 800, 600);
        // The hover must come before the press: it sets the region that the drag then works with.
        Hover(c.grab);
        ASSERT_NE(window->resizeRegion(), 0);
        Mouse(window.get(), QEvent::MouseButtonPress, c.grab);
        for (const QPoint& to : c.moves)
            Mouse(window.get(), QEvent::MouseMove, to);
        Mouse(window.get(), QEvent::MouseButtonRelease, c.moves.back());
        EXPECT_EQ(window->geometry(), c.result);
        EXPECT_GE(window->width(), window->minimumWidth());
        EXPECT_GE(window->height(), window->minimumHeight());
    }
}

TEST_F(FramelessWindowTest, PressInTheTitleBarAreaOfTheWindowDragsIt)
{
    // A press that reaches the window itself inside the title bar's rectangle (no edge) moves it.
    Hover(QPoint(300, 120));
    // With a region set, the same press would resize the window instead of moving it.
    ASSERT_EQ(window->resizeRegion(), 0);
    Mouse(window.get(), QEvent::MouseButtonPress, QPoint(300, 120));
    Mouse(window.get(), QEvent::MouseMove, QPoint(400, 220));
    Mouse(window.get(), QEvent::MouseButtonRelease, QPoint(400, 220));
    EXPECT_EQ(window->geometry(), QRect(200, 200, 800, 600));
    // Below the title bar, without an edge, nothing moves.
    Mouse(window.get(), QEvent::MouseButtonPress, QPoint(500, 500));
    Mouse(window.get(), QEvent::MouseMove, QPoint(600, 600));
    Mouse(window.get(), QEvent::MouseButtonRelease, QPoint(600, 600));
    EXPECT_EQ(window->geometry(), QRect(200, 200, 800, 600));
}

TEST_F(FramelessWindowTest, ResizesReportTheInterfaceScaleAndCloseCloses)
{
    std::vector<float> scales;
    window->setUiScaleHandler([&scales](float scale) { scales.push_back(scale); });
    window->resize(900, 650);
    titleBar->resize(900, 40);
    // Both the window and the title bar were resized, and at least two reports must have come in.
    // The last one is the logical DPI divided by 96, so 96 DPI gives 1.0.
    ASSERT_GE(scales.size(), 2u);
    EXPECT_FLOAT_EQ(scales.back(), float(QGuiApplication::primaryScreen()->logicalDotsPerInch() / 96.0));
    window->on_btnCloseClicked();
    EXPECT_FALSE(window->isVisible());
}

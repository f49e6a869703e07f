/*
 * Turns raw mouse and hover events into the moves, resizes, snaps and maximising that a system
 * frame would otherwise provide. The window filters its own events and those of its title bar: the
 * title bar handler gets its events first and consumes the gestures it handles, and what it
 * declines can reach the window as an ordinary press. Hovering chooses the resize region, and that
 * region decides whether the next press resizes or drags. Title bar presses also record the screen
 * that later snaps and maximising fill. Because the toolkit's window state can be lost once a
 * geometry is set, a flag of the window's own remembers that it fills the screen.
 */
#include "app/shell/jn_frameless_main_window.h"

#include "app/widgets/common/jn_shell_resources.h"

#include <QAbstractButton>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QHoverEvent>
#include <QIcon>
#include <QMouseEvent>
#include <QScreen>
#include <QVariant>

#include <algorithm>
#include <cstdlib>

namespace {

// Dynamic properties of the window: the first is true while it is snapped, the second holds the
// geometry the next title bar drag gives back.
const char kAutoRect[] = "autoRect";
const char kOldRect[] = "oldRect";
const char kMaxIcon[] = ":/res/images/common/btn_max.png";
const char kRestoreIcon[] = ":/res/images/common/btn_max_restore.png";

// A new edge position along one axis, kept so that the size stays within [minimum, maximum]:
// the edge stops where the window reaches either limit instead of pushing the opposite edge.
int ClampedEdge(int wanted, int opposite, bool leadingEdge, int minimum, int maximum)
{
    // Edges are inclusive pixels. With the right edge at 899 and a minimum width of 400, a left
    // edge wanted at 600 stops at 899 - 400 + 1 = 500. The minimum must not exceed the maximum, as
    // std::clamp requires.
    if (leadingEdge) {
        // The edge lies before the opposite one: size = opposite - edge + 1.
        return std::clamp(wanted, opposite - maximum + 1, opposite - minimum + 1);
    }
    return std::clamp(wanted, opposite + minimum - 1, opposite + maximum - 1);
}

} // namespace

CJNFramelessMainWindow::CJNFramelessMainWindow(QWidget* parent) : QMainWindow(parent)
{
    ensureShellResources();
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::Window);
    // Hover moves drive the resize cursor along the edges.
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    // The window is its own event filter, so eventFilter sees its events before the normal
    // handlers do.
    installEventFilter(this);
}

CJNFramelessMainWindow::~CJNFramelessMainWindow() = default;

// Moves the filter from the old bar to the new one; null leaves the window without a title bar.
// Only a plain pointer is kept, so the bar has to stay alive while it is set.
void CJNFramelessMainWindow::setTitleBar(QWidget* titleBar)
{
    if (m_titleBar)
        m_titleBar->removeEventFilter(this);
    m_titleBar = titleBar;
    if (m_titleBar)
        m_titleBar->installEventFilter(this);
}

// Only the icon is managed here; connecting the button's click to on_btnMaxClicked is left to the
// caller.
void CJNFramelessMainWindow::setMaximizeButton(QAbstractButton* button)
{
    m_maxButton = button;
    if (m_maxButton)
        m_maxButton->setIcon(QIcon(QString::fromLatin1(kMaxIcon)));
}

// The order matters: callers take the first entry as the fallback when no screen has been cached
// yet.
QList<QRect> CJNFramelessMainWindow::availableScreenGeometries() const
{
    QList<QRect> rects;
    if (QScreen* primary = QGuiApplication::primaryScreen())
        rects.append(primary->availableGeometry());
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != QGuiApplication::primaryScreen())
            rects.append(screen->availableGeometry());
    }
    return rects;
}

// A point outside every available area, such as one over a task bar, leaves the previously cached
// screen in place.
void CJNFramelessMainWindow::cacheScreenAt(const QPoint& globalPos)
{
    for (const QRect& rect : availableScreenGeometries()) {
        if (rect.contains(globalPos)) {
            m_screenRect = rect;
            m_screenCached = true;
            return;
        }
    }
}

void CJNFramelessMainWindow::maximizeToDesktop()
{
    // The screen the title bar was last pressed on, else the primary one; one pixel taller than
    // the available area, as the maximised editor has always been.
    QRect screen = m_screenRect;
    if (!m_screenCached) {
        const QList<QRect> rects = availableScreenGeometries();
        screen = rects.isEmpty() ? QRect() : rects.first();
    }
    // Saved only on the way in: a second call while maximised would otherwise overwrite the normal
    // geometry with the screen-sized one.
    if (!isMaximizedToDesktop())
        m_normalGeometry = geometry();
    showMaximized();
    if (!screen.isEmpty())
        setGeometry(screen.x(), screen.y(), screen.width(), screen.height() + 1);
    m_maximizedToDesktop = true;
}

bool CJNFramelessMainWindow::isMaximizedToDesktop() const
{
    // Placing the maximised window on its screen clears the toolkit's maximised state on some
    // platforms: the window remembers that it filled the screen itself.
    const Qt::WindowStates state = windowState();
    // The comparisons are exact, so a window that is maximised and also minimised does not count.
    // The flag counts only while no other state is set.
    return state == Qt::WindowMaximized || (m_maximizedToDesktop && state == Qt::WindowNoState);
}

void CJNFramelessMainWindow::on_btnMinClicked()
{
    showMinimized();
}

void CJNFramelessMainWindow::on_btnMaxClicked()
{
    if (isMaximizedToDesktop()) {
        showNormal();
        m_maximizedToDesktop = false;
        // Without a window manager nothing puts the old geometry back.
        if (m_normalGeometry.isValid())
            setGeometry(m_normalGeometry);
        if (m_maxButton)
            m_maxButton->setIcon(QIcon(QString::fromLatin1(kMaxIcon)));
    } else {
        maximizeToDesktop();
        if (m_maxButton)
            m_maxButton->setIcon(QIcon(QString::fromLatin1(kRestoreIcon)));
    }
}

void CJNFramelessMainWindow::on_btnCloseClicked()
{
    showNormal();
    close();
}

// 96 DPI gives 1.0 and 144 DPI gives 1.5; without a primary screen the scale is 1.0.
void CJNFramelessMainWindow::reportUiScale()
{
    if (!m_uiScaleHandler)
        return;
    QScreen* primary = QGuiApplication::primaryScreen();
    m_uiScaleHandler(primary ? float(primary->logicalDotsPerInch() / 96.0) : 1.0f);
}

bool CJNFramelessMainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && (watched == this || watched == m_titleBar))
        reportUiScale();
    // A title-bar gesture is the title bar's alone: passed on, the unhandled press would reach the
    // window too and drag it a second time from where the press began.
    if (m_titleBar && watched == m_titleBar && titleBarEvent(event))
        return true;
    // The result is ignored on purpose of flow: the window's own events continue to the base class
    // and the normal handlers whatever windowEvent did with them.
    if (watched == this)
        windowEvent(event);
    return QMainWindow::eventFilter(watched, event);
}

// A null target stands for the whole pressed screen. The old geometry is stored before the window
// changes size, for the next title bar drag to restore.
void CJNFramelessMainWindow::snapTo(const QRect& target, const QRect& candidateOld)
{
    setProperty(kAutoRect, true);
    setProperty(kOldRect, candidateOld);
    if (target.isNull()) {
        showMaximized();
        // No window manager may be there to size it: fill the pressed screen.
        setGeometry(m_screenRect);
        m_maximizedToDesktop = true;
    } else {
        setGeometry(target);
    }
}

bool CJNFramelessMainWindow::titleBarEvent(QEvent* event)
{
    // Over the resize band the title bar gives way: the unhandled press travels up to the window,
    // which starts a resize instead of a drag.
    if (m_resizeRegion != 0)
        return false;
    if (!m_screenCached) {
        const QList<QRect> rects = availableScreenGeometries();
        if (!rects.isEmpty()) {
            m_screenRect = rects.first();
            m_screenCached = true;
        }
    }

    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Done for any button, before the drag starts, so the release measures its distances on
        // this screen.
        cacheScreenAt(mouse->globalPos());
        if (mouse->button() == Qt::LeftButton) {
            m_titleDragging = true;
            m_titlePressPos = mouse->pos();
            mouse->accept();
            return true;
        }
        return false;
    }
    case QEvent::MouseMove: {
        if (!m_titleDragging)
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        showNormal();
        m_maximizedToDesktop = false;
        // The first move after a snap only restores the old geometry; the moves after it drag the
        // window again.
        if (property(kAutoRect).toBool()) {
            setGeometry(property(kOldRect).toRect());
            setProperty(kAutoRect, false);
        } else {
            // The window's corner goes to the cursor less the press offset: pressed at (50, 10)
            // with the cursor now at (400, 300), it lands at (350, 290).
            move(mouse->globalPos() - m_titlePressPos);
        }
        mouse->accept();
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (!m_titleDragging)
            return false;
        m_titleDragging = false;
        // Still set means the window was snapped and no move followed the press, so a plain click
        // keeps the snap as it is.
        if (property(kAutoRect).toBool())
            return true;
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The pressed screen's own rectangle: its halves and edges, wherever it lies on the desktop.
        const QRect screen = m_screenRect;
        QRect candidate = geometry();
        // The geometry to restore later must not start left of or above the screen: on a screen at
        // (0, 0), a window dropped at (-30, -5) is remembered at (0, 0).
        candidate.moveTo(std::max(candidate.x(), screen.x()), std::max(candidate.y(), screen.y()));
        const QPoint at = mouse->globalPos() - screen.topLeft();
        const int halfWidth = screen.width() / 2;
        // The top is tested first, so a top corner fills the screen instead of half of it. On a
        // 1920-wide screen starting at x 1920, a release at x 1925 is 5 pixels in and takes the
        // left half, 960 wide.
        if (at.y() < kSnapDistance)
            snapTo(QRect(), candidate);
        else if (at.x() < kSnapDistance)
            snapTo(QRect(screen.x(), screen.y(), halfWidth, screen.height()), candidate);
        else if (at.x() > screen.width() - kSnapDistance)
            snapTo(QRect(screen.x() + halfWidth, screen.y(), halfWidth, screen.height()), candidate);
        return true;
    }
    case QEvent::MouseButtonDblClick:
        if (m_maxButton)
            m_maxButton->click();
        else
            on_btnMaxClicked();
        return true;
    default:
        return false;
    }
}

bool CJNFramelessMainWindow::windowEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::HoverMove:
        // The region is frozen while the button is down, so a resize keeps its edge even when the
        // cursor strays from it.
        if (!m_pressed)
            updateResizeRegionAt(mapToGlobal(static_cast<QHoverEvent*>(event)->pos()));
        return false;
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        m_pressed = true;
        m_pressPos = mouse->pos();
        m_dragOffset = mouse->globalPos() - frameGeometry().topLeft();
        return true;
    }
    case QEvent::MouseMove: {
        if (!m_pressed)
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        const bool inTitleBar =
            m_titleBar &&
            QRect(m_titleBar->mapTo(this, QPoint(0, 0)), m_titleBar->size()).contains(m_pressPos);
        // A press outside the title bar also goes to resizeTo, which returns at once without a
        // region: dragging the window's body does nothing.
        if (m_resizeRegion != 0 || !inTitleBar)
            resizeTo(mouse->globalPos());
        else
            move(mouse->globalPos() - m_dragOffset);
        return true;
    }
    case QEvent::MouseButtonRelease:
        m_pressed = false;
        // Hover updates were held back during the drag, so the region and cursor are worked out
        // afresh from where the cursor ended.
        if (m_resizeRegion != 0)
            updateResizeRegion();
        return false;
    default:
        return false;
    }
}

void CJNFramelessMainWindow::resizeTo(const QPoint& globalPos)
{
    if (m_resizeRegion == 0)
        return;
    // With no system frame, the frame and the geometry coincide, which lets these edges go
    // straight into setGeometry.
    const QRect frame = frameGeometry();
    int left = frame.left();
    int top = frame.top();
    int right = frame.left() + frame.width() - 1;
    int bottom = frame.top() + frame.height() - 1;
    const int minW = std::max(minimumWidth(), 1), maxW = maximumWidth();
    const int minH = std::max(minimumHeight(), 1), maxH = maximumHeight();
    if (m_resizeRegion & RegionTop)
        top = ClampedEdge(globalPos.y(), bottom, true, minH, maxH);
    else if (m_resizeRegion & RegionBottom)
        bottom = ClampedEdge(globalPos.y(), top, false, minH, maxH);
    if (m_resizeRegion & RegionLeft)
        left = ClampedEdge(globalPos.x(), right, true, minW, maxW);
    else if (m_resizeRegion & RegionRight)
        right = ClampedEdge(globalPos.x(), left, false, minW, maxW);
    setGeometry(QRect(QPoint(left, top), QPoint(right, bottom)));
}

void CJNFramelessMainWindow::updateResizeRegion()
{
    updateResizeRegionAt(QCursor::pos());
}

void CJNFramelessMainWindow::updateResizeRegionAt(const QPoint& globalPos)
{
    // Exactly maximised or exactly full screen: no edge to drag. (Both at once is neither.)
    if (isMaximizedToDesktop() || windowState() == Qt::WindowFullScreen) {
        m_resizeRegion = 0;
        return;
    }
    const QRect frame = frameGeometry();
    const int left = frame.left(), top = frame.top();
    const int right = frame.left() + frame.width() - 1, bottom = frame.top() + frame.height() - 1;
    const int m = m_resizeMargin;
    // With a margin of 4 and the left edge at 100, x from 97 to 103 is near and 104 is not.
    const bool nearLeft = std::abs(globalPos.x() - left) < m;
    const bool nearRight = std::abs(globalPos.x() - right) < m;
    const bool nearTop = std::abs(globalPos.y() - top) < m;
    const bool nearBottom = std::abs(globalPos.y() - bottom) < m;

    Qt::CursorShape shape;
    // Left is tested before right, so in a window narrow enough to be near both, the left corner
    // or edge wins.
    if (nearTop && nearLeft) {
        m_resizeRegion = RegionTop | RegionLeft;
        shape = Qt::SizeFDiagCursor;
    } else if (nearTop && !nearRight) {
        m_resizeRegion = RegionTop;
        shape = Qt::SizeVerCursor;
    } else if (nearTop) {
        m_resizeRegion = RegionTop | RegionRight;
        shape = Qt::SizeBDiagCursor;
    } else if (nearBottom && nearLeft) {
        m_resizeRegion = RegionBottom | RegionLeft;
        shape = Qt::SizeBDiagCursor;
    } else if (nearBottom && !nearRight) {
        m_resizeRegion = RegionBottom;
        shape = Qt::SizeVerCursor;
    } else if (nearBottom) {
        m_resizeRegion = RegionBottom | RegionRight;
        shape = Qt::SizeFDiagCursor;
    } else if (!nearLeft && !nearRight) {
        m_resizeRegion = 0;
        shape = Qt::ArrowCursor;
    } else if (!nearLeft) {
        m_resizeRegion = RegionRight;
        shape = Qt::SizeHorCursor;
    } else {
        m_resizeRegion = RegionLeft;
        shape = Qt::SizeHorCursor;
    }
    setCursor(shape);
}

/*
 * Lets the user move and resize a crop rectangle with the mouse over a picture, in the widget's
 * own pixels. A press is classified by hitTest and raises one of three flags (outside, moving,
 * resizing); later moves with the left button held go to moveStep or resizeStep by that flag, and
 * the release clears them. The steps change m_cropRect only within m_bounds, so the bounds have to
 * be set before any editing or ratio choice. Painting reads nothing but m_cropRect, and the widget
 * emits no signal: its user asks for the rectangle when it is needed.
 */
#include "app/preview/jn_crop_label.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace {

// Corner zones are 6 pixels, edge zones 5, both inside the rectangle.
constexpr double kCorner = 6.0;
constexpr double kEdge = 5.0;

// Width over height of a ratio mode; 0 for the free mode.
double ratioOf(int mode)
{
    switch (mode) {
    case CJNCropLabel::Ratio16x9: return 16.0 / 9.0;
    case CJNCropLabel::Ratio4x3: return 4.0 / 3.0;
    case CJNCropLabel::Ratio1x1: return 1.0;
    case CJNCropLabel::Ratio3x4: return 3.0 / 4.0;
    case CJNCropLabel::Ratio9x16: return 9.0 / 16.0;
    default: return 0.0;
    }
}

// Height over width, and width over height, as the resize keeps them (the stored constants).
double heightPerWidth(int mode)
{
    switch (mode) {
    case CJNCropLabel::Ratio16x9: return 0.5625;
    case CJNCropLabel::Ratio4x3: return 0.75;
    case CJNCropLabel::Ratio1x1: return 1.0;
    case CJNCropLabel::Ratio3x4: return 1.3333333333333333;
    case CJNCropLabel::Ratio9x16: return 1.7777777777777777;
    default: return 0.0;
    }
}

// Reciprocal of heightPerWidth, for drags in which the width leads. With 16:9, a width of 320
// divided by 1.7777777777777777 gives a height of 180.
double widthPerHeight(int mode)
{
    switch (mode) {
    case CJNCropLabel::Ratio16x9: return 1.7777777777777777;
    case CJNCropLabel::Ratio4x3: return 1.3333333333333333;
    case CJNCropLabel::Ratio1x1: return 1.0;
    case CJNCropLabel::Ratio3x4: return 0.75;
    case CJNCropLabel::Ratio9x16: return 0.5625;
    default: return 0.0;
    }
}

} // namespace

CJNCropLabel::CJNCropLabel(QWidget* parent) : QLabel(parent)
{
    // Without tracking, Qt sends move events only while a button is down, and the hover cursors in
    // mouseMoveEvent would not appear.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

void CJNCropLabel::setCropRect(const QRectF& rect)
{
    // Taken as given, without fitting it to the bounds or to the ratio mode: the caller passes a
    // rectangle that already lies inside the bounds.
    m_cropRect = rect;
    update();
}

void CJNCropLabel::setBoundRect(const QRectF& rect)
{
    // Neither moves the crop rectangle nor repaints. A caller that changes the bounds sets a
    // matching crop rectangle afterwards.
    m_bounds = rect;
}

void CJNCropLabel::setRatio(int mode)
{
    m_ratioMode = mode;
    QRectF rect = m_bounds;
    const double ratio = ratioOf(mode);
    if (ratio > 0 && m_bounds.height() > 0) {
        const QPointF centre = m_bounds.center();
        // Bounds wider than the ratio limit the height, otherwise the width limits. For bounds of
        // 880 x 495 and 1:1, 1.78 > 1 gives 495 x 495, and after centring the left edge lies 192.5
        // pixels in from the bounds.
        if (m_bounds.width() / m_bounds.height() > ratio)
            rect.setSize(QSizeF(m_bounds.height() * ratio, m_bounds.height()));
        else
            rect.setSize(QSizeF(m_bounds.width(), m_bounds.width() / ratio));
        rect.moveCenter(centre);
    }
    m_cropRect = rect;
    update();
}

int CJNCropLabel::hitTest(const QPoint& point)
{
    const double x = point.x();
    const double y = point.y();
    const double L = m_cropRect.left();
    const double T = m_cropRect.top();
    const double R = m_cropRect.right();
    const double B = m_cropRect.bottom();
    int region = RegionOutside;
    // The corners are tested before the edges because the zones overlap. With a rectangle from
    // (100, 100) to (300, 200), the point (104, 103) also lies in the top and left edge zones but
    // has to count as the top-left corner. The two right corners exclude x == R, so a point
    // exactly on that border falls through to the right edge.
    if (L <= x && x <= L + kCorner && T <= y && y <= T + kCorner)
        region = RegionTopLeft;
    else if (R - kCorner <= x && x < R && T <= y && y <= T + kCorner)
        region = RegionTopRight;
    else if (L <= x && x <= L + kCorner && B - kCorner <= y && y <= B)
        region = RegionBottomLeft;
    else if (R - kCorner <= x && x < R && B - kCorner <= y && y <= B)
        region = RegionBottomRight;
    else if (R - kEdge <= x && x <= R && T <= y && y <= B)
        region = RegionRight;
    else if (T <= y && y <= T + kEdge && L <= x && x <= R)
        region = RegionTop;
    else if (B - kEdge <= y && y <= B && L <= x && x <= R)
        region = RegionBottom;
    else if (L <= x && x <= L + kEdge && T <= y && y <= B)
        region = RegionLeft;
    else
        return m_cropRect.contains(QPointF(x, y)) ? RegionInside : RegionOutside;

    // Reached for edges and corners only; inside and outside have returned above without touching
    // the cursor, so the mouse handlers choose it for them.
    switch (region) {
    case RegionTop:
    case RegionBottom: setCursor(Qt::SizeVerCursor); break;
    case RegionLeft:
    case RegionRight: setCursor(Qt::SizeHorCursor); break;
    case RegionTopLeft:
    case RegionBottomRight: setCursor(Qt::SizeFDiagCursor); break;
    default: setCursor(Qt::SizeBDiagCursor); break;
    }
    return region;
}

void CJNCropLabel::mousePressEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    // The region is decided once, at the press. The flag set here steers the whole drag, even when
    // the pointer later crosses another zone.
    const int region = hitTest(event->pos());
    if (region == RegionInside) {
        setCursor(Qt::ClosedHandCursor);
        m_lastPoint = event->localPos();
        m_moving = true;
    } else if (region == RegionOutside) {
        setCursor(Qt::ArrowCursor);
        m_pressedOutside = true;
    } else {
        m_lastPoint = event->localPos();
        m_resizing = true;
        m_activeRegion = region;
    }
}

void CJNCropLabel::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton) {
        if (m_pressedOutside) {
            // Nothing follows a press outside the rectangle.
        } else if (m_moving) {
            moveStep(event->localPos());
        } else if (m_resizing) {
            resizeStep(event->localPos());
        }
        update();
        return;
    }
    // Hovering: for an edge or a corner hitTest has already set the cursor, so only the two
    // remaining regions are handled here.
    const int region = hitTest(event->pos());
    if (region == RegionOutside)
        setCursor(Qt::ArrowCursor);
    else if (region == RegionInside)
        setCursor(Qt::OpenHandCursor);
}

void CJNCropLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_cropRect.contains(event->localPos()))
        setCursor(m_moving ? Qt::OpenHandCursor : Qt::ArrowCursor);
    // All three flags fall together, so the next press starts from a clean state. m_activeRegion
    // keeps its last value and is read only while m_resizing is set.
    m_pressedOutside = false;
    m_moving = false;
    m_resizing = false;
}

void CJNCropLabel::moveStep(const QPointF& p)
{
    // A pointer outside the rectangle moves nothing and leaves m_lastPoint alone, so on return the
    // distance is measured from the last point that was used.
    if (!m_cropRect.contains(p))
        return;
    setCursor(Qt::ClosedHandCursor);
    QRectF rect = m_cropRect;
    // Whole pixels only, truncated toward zero.
    rect.moveLeft(rect.left() + std::trunc(p.x() - m_lastPoint.x()));
    rect.moveTop(rect.top() + std::trunc(p.y() - m_lastPoint.y()));
    // The limits shift the rectangle with moveLeft and moveTop, which keep its size; setLeft or
    // setTop would shrink it against the border. A rectangle 200 wide that reaches past a right
    // bound of 880 ends with its left edge at 680.
    if (rect.left() <= m_bounds.left())
        rect.moveLeft(m_bounds.left());
    if (rect.right() >= m_bounds.right())
        rect.moveLeft(m_bounds.right() - rect.width());
    if (rect.top() <= m_bounds.top())
        rect.moveTop(m_bounds.top());
    if (rect.bottom() >= m_bounds.bottom())
        rect.moveTop(m_bounds.bottom() - rect.height());
    m_lastPoint = p;
    m_cropRect = rect;
}

void CJNCropLabel::resizeStep(const QPointF& p)
{
    QRectF candidate = m_cropRect;
    switch (m_activeRegion) {
    case RegionTop: candidate.setTop(p.y()); break;
    case RegionBottom: candidate.setBottom(p.y()); break;
    case RegionLeft: candidate.setLeft(p.x()); break;
    case RegionRight: candidate.setRight(p.x()); break;
    case RegionTopLeft: candidate.setTopLeft(p); break;
    case RegionBottomLeft: candidate.setBottomLeft(p); break;
    case RegionTopRight: candidate.setTopRight(p); break;
    case RegionBottomRight: candidate.setBottomRight(p); break;
    default: return;
    }
    // Dragging an edge past the opposite one makes the width or height negative, which this test
    // also refuses. The current rectangle then stays, so it cannot turn inside out.
    if (candidate.width() < MinimumSide || candidate.height() < MinimumSide)
        return;
    if (m_ratioMode != RatioFree) {
        // The top-left corner stays; the edge dragged decides which side follows.
        if (m_activeRegion == RegionTop || m_activeRegion == RegionBottom)
            candidate.setWidth(candidate.height() / heightPerWidth(m_ratioMode));
        else
            candidate.setHeight(candidate.width() / widthPerHeight(m_ratioMode));
    }
    m_lastPoint = p;
    // The candidate is taken whole or not at all. It is not clipped to the bounds, since cutting
    // one side would break the ratio just applied.
    if (candidate.left() >= m_bounds.left() && candidate.right() <= m_bounds.right() &&
        candidate.top() >= m_bounds.top() && candidate.bottom() <= m_bounds.bottom())
        m_cropRect = candidate;
}

void CJNCropLabel::paintEvent(QPaintEvent* event)
{
    QLabel::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);

    const QRectF& r = m_cropRect;
    // The left and right strips span the full height, and the top and bottom ones only the
    // rectangle's width. The strips therefore meet without overlapping; an overlap would add up
    // the translucent black and show darker corners.
    painter.setPen(QPen(QColor(0, 0, 0, 1), 0));
    painter.setBrush(QColor(0, 0, 0, 100));
    painter.drawRect(QRectF(0, 0, r.left(), height()));
    painter.drawRect(QRectF(r.right(), 0, width() - r.right(), height()));
    painter.drawRect(QRectF(r.left(), 0, r.width(), r.top()));
    painter.drawRect(QRectF(r.left(), r.bottom(), r.width(), height() - r.bottom()));

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, 1));
    painter.drawRect(r);

    // A rectangle without width or height, such as the initial one, gets no centre lines or
    // handles.
    if (r.width() != 0 && r.height() != 0) {
        painter.setPen(QPen(Qt::white, 1, Qt::DashLine));
        painter.drawLine(QPoint(int(r.left() + r.width() / 2), int(r.top() + 1)),
                         QPoint(int(r.right() - r.width() / 2), int(r.bottom())));
        painter.drawLine(QPoint(int(r.left() + 1), int(r.top() + r.height() / 2)),
                         QPoint(int(r.right()), int(r.bottom() - r.height() / 2)));
        painter.setPen(QPen(Qt::white, 1));
        painter.setBrush(Qt::white);
        const QPointF centres[8] = {r.topLeft(),
                                    r.topRight(),
                                    r.bottomLeft(),
                                    r.bottomRight(),
                                    QPointF(r.center().x(), r.top()),
                                    QPointF(r.center().x(), r.bottom()),
                                    QPointF(r.left(), r.center().y()),
                                    QPointF(r.right(), r.center().y())};
        for (const QPointF& c : centres)
            painter.drawRect(QRectF(c.x() - 5, c.y() - 5, 10, 10));
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
}

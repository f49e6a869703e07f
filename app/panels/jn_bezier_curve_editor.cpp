/*
 * Edits a speed curve as key points in widget pixels, with curve text as its form outside.
 * setCurve lays the points over the current width and keeps a copy as the reset target; adding,
 * deleting, resetting and dragging change the points, the cubic paths between neighbours are
 * rebuilt from them, and the result leaves as text. Stored x values refer to m_width, so a resize
 * has to rescale them together with m_xScale. The time line and the selected index are shared by
 * mouse handling, adding and deleting, which is why each move of the line is followed by a new
 * test against the points.
 */
#include "app/panels/jn_bezier_curve_editor.h"

#include "app/panels/jn_speed_curve_text.h"

#include <QDebug>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

CJNBezierCurveEditor::CJNBezierCurveEditor(QWidget* parent)
    : QWidget(parent)
    , m_curvePen(QBrush(Qt::white, Qt::SolidPattern), 2, Qt::SolidLine)
    , m_gridColors{QColor(86, 86, 90), QColor(86, 86, 90), QColor(Qt::gray), QColor(86, 86, 90),
                   QColor(86, 86, 90)}
    , m_gridPenStyles{Qt::CustomDashLine, Qt::DashLine, Qt::DashLine, Qt::DashLine, Qt::CustomDashLine}
{
    m_curvePen.setColor(Qt::white);
    // A point's y is a pixel of this fixed height, so a mouse y can be stored without conversion
    // and resizeEvent has x alone to rescale.
    setFixedHeight(int(kJNCurveHeight));
    // drawGrid assigns the lines by index, so the list must already hold five entries.
    for (int i = 0; i < 5; ++i)
        m_gridLines.append(QLineF());
}

double CJNBezierCurveEditor::currentWidth() const
{
    return width() > 0 ? double(width()) : m_width;
}

double CJNBezierCurveEditor::minimumGap() const
{
    return JNSpeedCurveMinGap(m_xScale, m_radius);
}

QString CJNBezierCurveEditor::curveText() const
{
    return curveToString();
}

QString CJNBezierCurveEditor::curveToString() const
{
    return JNWriteSpeedCurveText(m_points, m_xScale);
}

void CJNBezierCurveEditor::parseCurve(const QString& text)
{
    m_points.clear();
    // The text's x is written per pixel of the width the points are laid over now.
    m_width = currentWidth();
    // With a base of 1 and a width of 500 this is 0.002 per pixel. It has to be set before the
    // text is read, because minimumGap() uses it.
    m_xScale = m_baseWidth / m_width;
    m_points = JNReadSpeedCurveText(text, m_width, minimumGap());
}

void CJNBezierCurveEditor::setCurve(const QString& text)
{
    if (m_dragging) {
        // A curve given while a point is held replaces it; the hold ends without a change.
        m_dragging = false;
    }
    parseCurve(text);
    m_loadedPoints = m_points;
    rebuildCurve();
    updateIntersectStatus();
}

void CJNBezierCurveEditor::rebuildSegment(int segment)
{
    if (segment < 0 || segment + 1 >= m_points.size() || segment >= m_segments.size())
        return;
    const QPointF p0 = m_points.at(segment);
    const QPointF p1 = m_points.at(segment + 1);
    // Both control points sit at the middle x: between (0, 20) and (100, 60) they are (50, 20) and
    // (50, 60). The curve is flat at its ends and its x keeps growing, which addKeyPointAtLine
    // needs when it walks the path.
    const double midX = (p0.x() + p1.x()) / 2;
    QPainterPath path(p0);
    path.cubicTo(QPointF(midX, p0.y()), QPointF(midX, p1.y()), p1);
    m_segments[segment] = path;
}

void CJNBezierCurveEditor::rebuildSegmentsAt(int index)
{
    const int count = m_points.size();
    if (index < 0 || index >= count)
        return;
    // Point 2 of 5 touches segments 1 and 2, an end point just one. A drag uses this instead of
    // rebuildCurve, which would emit the text on each mouse move.
    if (index == 0) {
        rebuildSegment(0);
    } else if (index == count - 1) {
        rebuildSegment(index - 1);
    } else {
        rebuildSegment(index - 1);
        rebuildSegment(index);
    }
}

void CJNBezierCurveEditor::rebuildCurve(bool emitText)
{
    m_segments.clear();
    // rebuildSegment writes by index and ignores an index past the list, so the empty entries come
    // first.
    for (int i = 0; i + 1 < m_points.size(); ++i)
        m_segments.append(QPainterPath());
    for (int i = 0; i + 1 < m_points.size(); ++i)
        rebuildSegment(i);
    m_pointAtLine = false;
    for (int i = 0; i + 1 < m_points.size(); ++i) {
        if (std::fabs(m_points.at(i).x() - m_lineX) < m_radius) {
            m_selectedIndex = i;
            m_pointAtLine = true;
            break;
        }
    }
    update();
    if (emitText)
        emit signalCurveSpeedChange(curveToString());
}

void CJNBezierCurveEditor::updateIntersectStatus()
{
    for (int i = 0; i < m_points.size(); ++i) {
        if (std::fabs(m_lineX - m_points.at(i).x()) <= m_radius) {
            m_selectedIndex = i;
            if (i != 0 && i != m_points.size() - 1) {
                m_pointAtLine = true;
                emit keyPointIntersectStatus(KeyPointIntersect);
            } else {
                emit keyPointIntersectStatus(EndPointIntersect);
            }
            return;
        }
    }
    m_pointAtLine = false;
    emit keyPointIntersectStatus(NoIntersect);
}

void CJNBezierCurveEditor::addKeyPointAtLine()
{
    // The first point right of the line is where the new one is inserted. It stays -1 when the
    // line is at or past the last point; then nothing is added.
    int next = -1;
    for (int i = 1; i < m_points.size(); ++i) {
        if (m_points.at(i).x() > m_lineX) {
            next = i;
            break;
        }
    }
    const double gap = minimumGap();
    if (next > 0 && (m_lineX - m_points.at(next - 1).x() < gap || m_points.at(next).x() - m_lineX < gap)) {
        // Too close to a neighbour to be written apart from it.
        qDebug() << "speed curve: no room for a key point at the time line";
        next = -1;
    }
    if (next > 0 && next - 1 < m_segments.size()) {
        const QPainterPath& segment = m_segments.at(next - 1);
        QPointF sample = m_points.at(next);
        // The path is sampled in 100 steps until it reaches the line, which gives the new point a
        // height close to the drawn curve.
        for (int k = 1; k <= 100; ++k) {
            const QPointF at = segment.pointAtPercent(k / 100.0);
            if (at.x() >= m_lineX) {
                sample = at;
                break;
            }
        }
        m_points.insert(next, QPointF(m_lineX, sample.y()));
        m_selectedIndex = next;
        m_pointAtLine = true;
        emit keyPointIntersectStatus(KeyPointIntersect);
    }
    rebuildCurve();
}

void CJNBezierCurveEditor::deleteKeyPointAtLine()
{
    // Only an inner point may go: the ends hold the curve's span.
    if (m_pointAtLine && m_selectedIndex > 0 && m_selectedIndex < m_points.size() - 1) {
        m_points.removeAt(m_selectedIndex);
        m_pointAtLine = false;
        emit keyPointIntersectStatus(NoIntersect);
    }
    rebuildCurve();
}

void CJNBezierCurveEditor::resetCurve()
{
    // The hold is dropped first, or the coming release would write the held point's old place into
    // the restored curve.
    m_dragging = false;
    emit keyPointIntersectStatus(NoIntersect);
    m_selectedIndex = 0;
    m_points = m_loadedPoints;
    rebuildCurve();
}

void CJNBezierCurveEditor::setCurTimeLinePos(double fraction)
{
    // std::clamp passes a NaN through, and every later distance test against the line would then
    // fail.
    if (!std::isfinite(fraction))
        return;
    m_lineX = std::clamp(fraction, 0.0, 1.0) * m_width;
    updateIntersectStatus();
    update();
}

void CJNBezierCurveEditor::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressPos = event->pos();
    // Only a drag of this press may count as a change.
    m_lastDragPos = QPoint(0, 0);
    // Holding needs the press within the radius in both directions, while the time line's status
    // compares x alone: a press high above a point selects it without holding it.
    int held = -1;
    for (int i = 0; i < m_points.size(); ++i) {
        if (QLineF(m_points.at(i), QPointF(m_pressPos)).length() <= m_radius) {
            held = i;
            break;
        }
    }
    if (held >= 0) {
        m_selectedIndex = held;
        m_heldIndex = held;
        m_heldOrigin = m_points.at(held);
        m_dragging = true;
    }
    m_lineX = m_pressPos.x();
    updateIntersectStatus();
    // The status test takes the first point near the line, which may be a neighbour of the held
    // one.
    if (m_dragging)
        m_selectedIndex = held;
    emit signalCurtimeLinePos(m_lineX / m_width);
    update();
}

void CJNBezierCurveEditor::mouseMoveEvent(QMouseEvent* event)
{
    const int count = m_points.size();
    if (m_dragging && m_heldIndex >= 0 && m_heldIndex < count) {
        // The held point, whatever the time line's status has selected meanwhile.
        const int index = m_heldIndex;
        const int y = std::clamp(event->pos().y(), int(m_radius), int(kJNCurveHeight - m_radius));
        double x = m_points.at(index).x();
        if (index != 0 && index != count - 1) {
            const double gap = minimumGap();
            // The limits are rounded inwards, so whole pixels still keep the gap: a left neighbour
            // at 100.4 and a gap of 10 give 111.
            const double low = std::ceil(m_points.at(index - 1).x() + gap);
            const double high = std::floor(m_points.at(index + 1).x() - gap);
            // Neighbours already closer than the gap leave no room: the point keeps its x.
            if (low <= high)
                x = std::clamp(double(event->pos().x()), low, high);
        }
        m_lastDragPos = QPoint(int(x), y);
        m_lineX = x;
        m_points[index] = QPointF(x, y);
        rebuildSegmentsAt(index);
    } else {
        m_lineX = std::clamp(double(event->pos().x()), 0.0, double(width()));
        updateIntersectStatus();
    }
    emit signalCurtimeLinePos(m_lineX / m_width);
    update();
}

void CJNBezierCurveEditor::mouseReleaseEvent(QMouseEvent* event)
{
    Q_UNUSED(event);
    if (!m_dragging)
        return;
    m_dragging = false;
    // The press cleared m_lastDragPos, so 0 means no movement on that axis. From x 100, a drag to
    // 106 is an edit and one to 105 is not.
    const bool movedX = m_lastDragPos.x() != 0 && std::abs(m_lastDragPos.x() - m_pressPos.x()) > 5;
    const bool movedY = m_lastDragPos.y() != 0 && std::abs(m_lastDragPos.y() - m_pressPos.y()) > 5;
    if (movedX || movedY) {
        emit signalCurveSpeedChange(curveToString());
        return;
    }
    // A jitter below the threshold is no edit: the point goes back, so what is shown stays what
    // the clip has.
    restoreHeldPoint();
}

void CJNBezierCurveEditor::hideEvent(QHideEvent* event)
{
    // A hold cut short by hiding records nothing.
    if (m_dragging) {
        m_dragging = false;
        restoreHeldPoint();
    }
    QWidget::hideEvent(event);
}

void CJNBezierCurveEditor::restoreHeldPoint()
{
    if (m_heldIndex < 0 || m_heldIndex >= m_points.size())
        return;
    m_points[m_heldIndex] = m_heldOrigin;
    rebuildSegmentsAt(m_heldIndex);
    update();
}

void CJNBezierCurveEditor::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const double newWidth = event->size().width();
    // A width of 0 would put the points at x 0, and no later ratio could spread them again.
    if (!(newWidth > 0))
        return;
    // Rescale from the width the points are laid over (an invalid old size, as on the first show,
    // still moves them), and keep writing x per pixel of the new width. A resize is no edit: the
    // curve's text does not change, so nothing is emitted.
    const double ratio = m_width > 0 ? newWidth / m_width : 1.0;
    if (ratio != 1.0) {
        for (QPointF& point : m_points)
            point.setX(point.x() * ratio);
        for (QPointF& point : m_loadedPoints)
            point.setX(point.x() * ratio);
        m_heldOrigin.setX(m_heldOrigin.x() * ratio);
        m_lineX *= ratio;
    }
    m_width = newWidth;
    // x times scale stays the same: 200 at a width of 500 becomes 300 at 750, and both give 0.4.
    m_xScale = m_baseWidth / newWidth;
    rebuildCurve(false);
}

void CJNBezierCurveEditor::drawGrid(QPainter& painter)
{
    for (int k = 0; k < 5; ++k) {
        // With a radius of 5 the lines lie at 5, 32.5, 60, 87.5 and 115. drawLabels reads the
        // stored lines, so it must run after this.
        const double y = m_radius + k * (30 - m_radius / 2);
        m_gridLines[k] = QLineF(0, y, width(), y);
        QPen pen(m_gridColors[k], 1, Qt::PenStyle(m_gridPenStyles[k]));
        painter.setPen(pen);
        painter.drawLine(m_gridLines.at(k));
    }
}

void CJNBezierCurveEditor::drawLabels(QPainter& painter)
{
    painter.drawText(m_gridLines.at(0).p1() + QPointF(10, 15), tr("10x"));
    painter.drawText(m_gridLines.at(2).p1() + QPointF(10, 7), tr("1x"));
    painter.drawText(m_gridLines.at(4).p1() + QPointF(10, -3), tr("0.1x"));
}

void CJNBezierCurveEditor::drawCurve(QPainter& painter)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen = m_curvePen;
    pen.setWidth(2);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    for (const QPainterPath& segment : m_segments)
        painter.drawPath(segment);
    for (int i = 0; i < m_points.size(); ++i) {
        const bool end = i == 0 || i == m_points.size() - 1;
        painter.setBrush(end ? Qt::white : Qt::black);
        painter.drawEllipse(m_points.at(i), m_radius, m_radius);
    }
    if (m_pointAtLine && m_selectedIndex >= 0 && m_selectedIndex < m_points.size()) {
        painter.setBrush(Qt::white);
        painter.drawEllipse(m_points.at(m_selectedIndex), m_radius, m_radius);
    }
}

void CJNBezierCurveEditor::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    // drawGrid leaves its last pen set; this one is put back for the labels.
    const QPen initialPen = painter.pen();
    painter.fillRect(rect(), Qt::black);
    drawGrid(painter);
    painter.setPen(initialPen);
    drawLabels(painter);
    drawCurve(painter);
    painter.setPen(m_curvePen);
    painter.drawLine(QPointF(m_lineX, m_radius), QPointF(m_lineX, height() - m_radius));
}

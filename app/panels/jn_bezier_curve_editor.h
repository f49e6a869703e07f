#pragma once
// CJNBezierCurveEditor: the widget in which the user shapes a clip's speed curve. x runs over the
// clip's source material across the width, y over the speed scale of jn_speed_curve_text.h; key
// points are joined by cubic segments that are flat at every point, and a vertical time line marks
// the current position. Changes of the curve leave as curve text (signalCurveSpeedChange).

#include <QColor>
#include <QLineF>
#include <QList>
#include <QPainterPath>
#include <QPen>
#include <QPoint>
#include <QPointF>
#include <QVector>
#include <QWidget>

class CJNBezierCurveEditor : public QWidget
{
    Q_OBJECT
public:
    enum IntersectStatus
    {
        EndPointIntersect = 0, // the time line lies on the first or the last key point
        KeyPointIntersect = 1, // on an inner key point
        NoIntersect = 2,       // on no key point
    };
    Q_ENUM(IntersectStatus)

    explicit CJNBezierCurveEditor(QWidget* parent = nullptr);

    // Replaces the curve and the reset target by the text's key points, then reports the curve
    // text and the key-point status.
    void setCurve(const QString& text);
    void addKeyPointAtLine();
    void deleteKeyPointAtLine();
    void resetCurve();
    // The time line at a fraction of the width.
    void setCurTimeLinePos(double fraction);

    // Read back by the tests and the owner.
    const QVector<QPointF>& keyPoints() const { return m_points; }
    const QVector<QPointF>& loadedPoints() const { return m_loadedPoints; }
    QString curveText() const;
    double lineX() const { return m_lineX; }
    double xScale() const { return m_xScale; }
    double layoutWidth() const { return m_width; }
    bool isDragging() const { return m_dragging; }
    bool isPointAtLine() const { return m_pointAtLine; }
    int selectedIndex() const { return m_selectedIndex; }
    double radius() const { return m_radius; }
    // The smallest pixel distance kept between neighbouring key points.
    double minimumGap() const;

signals:
    void keyPointIntersectStatus(CJNBezierCurveEditor::IntersectStatus flag);
    void signalCurveSpeedChange(QString text);
    void signalCurtimeLinePos(double dcurtime);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void parseCurve(const QString& text);
    // Rebuilds every segment and the point-at-line state; emits the curve text when asked.
    void rebuildCurve(bool emitText = true);
    void rebuildSegmentsAt(int index);
    void rebuildSegment(int segment);
    QString curveToString() const;
    void updateIntersectStatus();
    void drawGrid(QPainter& painter);
    void drawLabels(QPainter& painter);
    void drawCurve(QPainter& painter);
    // Puts the held point back where the press found it.
    void restoreHeldPoint();
    // The width the points are laid over: the widget's, or the last recorded one while it has none.
    double currentWidth() const;

    double m_radius = 5.0;
    QPen m_curvePen;
    QColor m_gridColors[5];
    int m_gridPenStyles[5];
    bool m_dragging = false;
    int m_selectedIndex = 0;
    bool m_pointAtLine = false;
    double m_lineX = 0.0;
    QPoint m_pressPos;
    QPoint m_lastDragPos;
    // The point a press took, and where it was then.
    int m_heldIndex = -1;
    QPointF m_heldOrigin;
    QVector<QPointF> m_loadedPoints;
    QVector<QPointF> m_points;
    QList<QPainterPath> m_segments;
    QList<QLineF> m_gridLines;
    int m_baseWidth = 1;
    double m_xScale = 1.0 / 500;
    double m_width = 500.0;
};

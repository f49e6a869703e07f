#pragma once
// CJNCropLabel: the transparent overlay of the crop dialog's preview on which the crop rectangle is
// drawn and edited. It lies over the preview window at its origin with the same size, so its
// coordinates are the preview window's pixels. Everything outside the rectangle is shaded; the
// rectangle is moved by dragging inside it and resized by its edges and corners, never leaving the
// bounds (the picture's area), never below 50 pixels a side, keeping the chosen ratio.
// GUI thread only.

#include <QLabel>
#include <QPointF>
#include <QRectF>

class CJNCropLabel : public QLabel
{
    Q_OBJECT
public:
    // The regions of the rectangle a point can hit.
    enum Region
    {
        RegionTop = 0,
        RegionBottom = 1,
        RegionLeft = 2,
        RegionRight = 3,
        RegionTopLeft = 4,
        RegionBottomLeft = 5,
        RegionTopRight = 6,
        RegionBottomRight = 7,
        RegionInside = 8,
        RegionOutside = 9,
    };
    // The ratio modes, numbered as the dialog's ratio box items carry them.
    enum RatioMode
    {
        RatioFree = 0,
        Ratio16x9 = 1,
        Ratio4x3 = 2,
        Ratio1x1 = 3,
        Ratio3x4 = 4,
        Ratio9x16 = 5,
    };
    // The smallest width and height a resize may leave.
    static constexpr double MinimumSide = 50.0;

    explicit CJNCropLabel(QWidget* parent = nullptr);

    void setCropRect(const QRectF& rect);
    QRectF getCropRect() const { return m_cropRect; }
    void setBoundRect(const QRectF& rect);
    QRectF boundRect() const { return m_bounds; }
    // Stores the mode and replaces the rectangle by the largest one of that ratio, centred in the
    // bounds (the whole bounds for the free mode).
    void setRatio(int mode);
    int ratioMode() const { return m_ratioMode; }

    // The region of a point (whole pixels); sets the region's resize cursor for the edges and
    // corners.
    int hitTest(const QPoint& point);
    int activeRegion() const { return m_activeRegion; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void moveStep(const QPointF& p);
    void resizeStep(const QPointF& p);

    bool m_pressedOutside = false;
    bool m_moving = false;
    bool m_resizing = false;
    QPointF m_lastPoint;
    QRectF m_cropRect{0, 0, 0, 0};
    int m_activeRegion = RegionOutside;
    QRectF m_bounds;
    int m_ratioMode = RatioFree;
};

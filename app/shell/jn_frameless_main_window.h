#pragma once
// CJNFramelessMainWindow: the frameless top-level window the main edit window is built on. It draws
// no system frame: it moves when dragged by its title bar, snaps to the whole screen (top edge) or to
// the screen's left or right half (side edges) when a title-bar drag ends near an edge, resizes from
// a 4-pixel band along its edges and corners, and carries the minimise, maximise and close actions
// of its own buttons. Snaps use the screen the title bar was pressed on.
//
// The window built on it hands over its title bar (setTitleBar) and maximise button
// (setMaximizeButton); the title bar may be any child widget.

#include <QList>
#include <QPoint>
#include <QRect>
#include <QMainWindow>

#include <functional>

class QAbstractButton;

class CJNFramelessMainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Resize region bits; corners combine them (5 top-left, 9 top-right, 6 bottom-left,
    // 10 bottom-right); 0 is no edge.
    enum EResizeRegion
    {
        RegionTop = 1,
        RegionBottom = 2,
        RegionLeft = 4,
        RegionRight = 8
    };
    static constexpr int kResizeMargin = 4;
    // A title-bar release this close to a screen edge snaps the window.
    static constexpr int kSnapDistance = 10;

    explicit CJNFramelessMainWindow(QWidget* parent = nullptr);
    ~CJNFramelessMainWindow() override;

    void setTitleBar(QWidget* titleBar);
    QWidget* titleBar() const { return m_titleBar; }
    void setMaximizeButton(QAbstractButton* button);
    QAbstractButton* maximizeButton() const { return m_maxButton; }
    // Called with the interface scale (primary screen's logical DPI / 96) on every resize of the
    // window or its title bar; the main edit window hands it to the timeline editor.
    void setUiScaleHandler(std::function<void(float)> handler) { m_uiScaleHandler = std::move(handler); }

    int resizeRegion() const { return m_resizeRegion; }
    // Maximised over the available area of the screen last pressed on (the primary one before
    // any press), one pixel taller.
    void maximizeToDesktop();
    // Exactly maximised, or filling its screen after maximizeToDesktop or a snap to the top.
    bool isMaximizedToDesktop() const;
    // The edge or corner under the cursor, and its cursor shape; none while exactly maximised or
    // exactly full screen.
    void updateResizeRegion();
    void updateResizeRegionAt(const QPoint& globalPos);

    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void on_btnMinClicked();
    void on_btnMaxClicked();
    void on_btnCloseClicked();

protected:
    // The available geometries of the screens, in the desktop's coordinates, primary first. Tests
    // override it to lay out screens the platform does not have.
    virtual QList<QRect> availableScreenGeometries() const;

private:
    bool titleBarEvent(QEvent* event);
    bool windowEvent(QEvent* event);
    void resizeTo(const QPoint& globalPos);
    void reportUiScale();
    void cacheScreenAt(const QPoint& globalPos);
    void snapTo(const QRect& target, const QRect& candidateOld);

    QWidget* m_titleBar = nullptr;
    QAbstractButton* m_maxButton = nullptr;
    std::function<void(float)> m_uiScaleHandler;

    // Title-bar drag.
    bool m_titleDragging = false;
    QPoint m_titlePressPos;
    // Window drag and resize.
    bool m_pressed = false;
    QPoint m_pressPos;
    QPoint m_dragOffset;
    int m_resizeMargin = kResizeMargin;
    int m_resizeRegion = 0;

    // The available geometry of the screen last pressed on.
    bool m_screenCached = false;
    QRect m_screenRect;
    // The geometry before the maximise button maximised the window.
    QRect m_normalGeometry;
    bool m_maximizedToDesktop = false;
};

#pragma once
// CJNTimelineNeedle: the playhead of the timeline, a 10-pixel-wide widget whose vertical line sits at
// its x = 5 under a head image. It can be dragged while some track holds a block; the timeline widget
// turns its position into a frame and seeks. A drag of a material that enters it passes through to
// the track rows below.

#include <QEvent>
#include <QImage>
#include <QLine>
#include <QPointer>
#include <QWidget>

class QDropEvent;

class CJNTimelineNeedle : public QWidget
{
    Q_OBJECT
public:
    explicit CJNTimelineNeedle(QWidget* parent = nullptr);
    ~CJNTimelineNeedle() override;

    // h is the timeline frame's height; the needle is 30 pixels shorter.
    void setNeedleHeight(int h);
    int needleHeight() const { return m_needleHeight; }
    int headHeight() const { return m_headHeight; }
    QLine line() const { return m_line; }
    // The head picture the last paint drew.
    QImage headImage() const { return m_headImage; }

signals:
    void needlePosChanged(int x);
    void needleMoveStop();
    void signalNeedleMouseisPressed(bool pressed);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QImage loadHead(bool disabled);
    // The head picture of either look, read from the resources the first time it is drawn.
    const QImage& head(bool disabled);
    // The widget under the needle that takes drops, looking past the needle itself.
    QWidget* dropTargetAt(const QPoint& pos);
    // Hands a drag event the needle received to the widget under it, entering that widget first
    // when the drag reached it through the needle.
    void forwardDrag(QDropEvent* event, QEvent::Type type);

    // The widget the needle passes the current drag to, while the window still sends it here.
    QPointer<QWidget> m_dragTarget;

    QImage m_headImage;
    QImage m_heads[2];
    int m_needleHeight = 500;
    QLine m_line;
    int m_headHeight = 12;
};

#pragma once
// CJNTimelineNeedle: the playhead of the timeline, a 10-pixel-wide widget whose vertical line sits at
// its x = 5 under a head image. It can be dragged while some track holds a block; the timeline widget
// turns its position into a frame and seeks. A drag of a material that enters it passes through to
// the track rows below.

#include <QImage>
#include <QLine>
#include <QWidget>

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

private:
    static QImage loadHead(bool disabled);

    QImage m_headImage;
    int m_needleHeight = 500;
    QLine m_line;
    int m_headHeight = 12;
};

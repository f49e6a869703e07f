#pragma once
// CJNTimelinePreviewLine: the orange line that follows the mouse over the rows while the hover
// preview is on. The timeline widget shows, hides and places it; it never takes the mouse.

#include <QLine>
#include <QWidget>

class CJNTimelinePreviewLine : public QWidget
{
    Q_OBJECT
public:
    explicit CJNTimelinePreviewLine(QWidget* parent = nullptr);
    ~CJNTimelinePreviewLine() override;

    // h is the timeline frame's height; the line is 42 pixels shorter.
    void setLineHeight(int h);
    int lineHeight() const { return m_lineHeight; }
    QLine line() const { return m_line; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_lineHeight = 500;
    QLine m_line;
};

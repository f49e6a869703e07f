#pragma once
// CJNTimeLineRuler: the strip of labelled time ticks above the track rows. Its ticks follow the
// time/pixel model's zoom (pixels and frames per labelled tick) and scroll offset; a left-button
// press or drag on it asks the timeline widget to move the needle there.

#include "app/timeline/jn_block_painting.h"

#include <QFrame>
#include <QString>
#include <QVector>

#include <cstdint>
#include <map>

struct RulerTick
{
    int tickX = 0;              // pixels in the ruler
    QString label = QStringLiteral("00:00"); // drawn for major ticks only
    bool major = false;
};

class CJNTimeLineRuler : public QFrame
{
    Q_OBJECT
public:
    explicit CJNTimeLineRuler(QWidget* parent = nullptr);
    ~CJNTimeLineRuler() override;

    // The editable length in pixels at scale 1 (kept for the widget; drawing does not use it).
    void setLength(int64_t length);
    int64_t length() const { return m_length; }

    // The ticks for the time/pixel model and this ruler's width as they are now.
    const QVector<RulerTick>& ticks() const;
    // Lays the ticks out again from the time/pixel model and this ruler's width.
    void rebuildTicks();

    // The tick layout for a scroll offset, a labelled-tick spacing in pixels, a tick unit in frames,
    // the bound of the tick range and the ruler's width. Pure, so tests and benchmarks can call it.
    static QVector<RulerTick> layoutTicks(int scrollOffset, int majorTickPx, int unitFrames,
                                          int screenWidth, int rulerWidth);
    // The label of the labelled tick number k (k = pixel / majorTickPx) for a unit of frames.
    static QString tickLabel(double k, int unitFrames);
    // Subdivisions of one labelled tick for a unit of frames.
    static int subdivisions(int unitFrames);

public slots:
    // After every scroll of the timeline.
    void onScrolled();

signals:
    // The pointer's global x while the left button is held on the ruler.
    void changeNeedlePos(int globalX);
    void needleMoveStop();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void handlePointer(QMouseEvent* event);

    int64_t m_length = 12600000;
    // Laid out when read: a zoom step changes the length and scrolls, and is painted once.
    mutable QVector<RulerTick> m_ticks;
    mutable bool m_ticksStale = true;
    // The labels drawn so far, shaped.
    std::map<QString, CJNShapedText> m_labels;
};

// "hh:mm:ss", or "00:mm:ss" under one hour, from whole seconds.
QString formatRulerSecondsHMS(int seconds);

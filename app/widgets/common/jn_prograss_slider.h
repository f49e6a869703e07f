#pragma once
// CJNPrograssSlider: the click-to-seek progress slider of the player, the music preview and the
// crop dialog. Callers work in microseconds: range and value arrive as 64-bit numbers and are
// divided by the value divisor into the slider's own units; the signal multiplies back.

#include <QSlider>

#include <cstdint>

class CJNPrograssSlider : public QSlider
{
    Q_OBJECT
public:
    explicit CJNPrograssSlider(QWidget* parent = nullptr);

    // A divisor of 0 or less is refused: the previous one stays.
    void setValueDivisor(int divisor);
    int valueDivisor() const { return m_divisor; }
    void setRange(int64_t min, int64_t max);
    void setValue(int64_t value);

signals:
    void sliderValueChanged(int64_t value);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int valueAtX(int x) const;

    bool m_handleDrag = false;
    int m_divisor = 1;
};

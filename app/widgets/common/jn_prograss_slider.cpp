#include "app/widgets/common/jn_prograss_slider.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <limits>

namespace {

// The slider holds int units; a quotient beyond that is pinned rather than wrapped.
int toSliderUnits(int64_t value, int divisor)
{
    const int64_t units = value / divisor;
    return int(std::clamp<int64_t>(units, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

CJNPrograssSlider::CJNPrograssSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    setObjectName("slider_prograss");
    // The signal's argument type by the name it is declared with, for queued connections.
    qRegisterMetaType<int64_t>("int64_t");
}

void CJNPrograssSlider::setValueDivisor(int divisor)
{
    if (divisor <= 0)
        return;
    m_divisor = divisor;
}

void CJNPrograssSlider::setRange(int64_t min, int64_t max)
{
    QSlider::setRange(toSliderUnits(min, m_divisor), toSliderUnits(max, m_divisor));
}

void CJNPrograssSlider::setValue(int64_t value)
{
    QSlider::setValue(toSliderUnits(value, m_divisor));
}

int CJNPrograssSlider::valueAtX(int x) const
{
    if (width() <= 0)
        return minimum();
    const double span = double(maximum()) - double(minimum());
    const double at = double(minimum()) + double(x) / double(width()) * span;
    // A drag beyond either end pins to that end (and keeps the conversion defined).
    return int(std::clamp(at, double(minimum()), double(maximum())));
}

void CJNPrograssSlider::mousePressEvent(QMouseEvent* event)
{
    emit sliderPressed();
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    if (handle.contains(event->pos()))
        m_handleDrag = true;
    else
        QSlider::setValue(valueAtX(event->pos().x()));
    QSlider::mousePressEvent(event);
}

void CJNPrograssSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (m_handleDrag) {
        QSlider::setValue(valueAtX(event->pos().x()));
        emit sliderValueChanged(int64_t(value()) * m_divisor);
    }
    QSlider::mouseMoveEvent(event);
}

void CJNPrograssSlider::mouseReleaseEvent(QMouseEvent* event)
{
    emit sliderValueChanged(int64_t(value()) * m_divisor);
    m_handleDrag = false;
    QSlider::mouseReleaseEvent(event);
}

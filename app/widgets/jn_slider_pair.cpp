/*
 * Builds two composite widgets in which a slider and a spin box show one value. The spin box holds
 * it in its own units and the slider holds a scaled integer, so each slot converts before passing
 * a change on. In both pairs setValue() writes only the spin box, whose signal then moves the
 * slider. The double pair emits its value from the spin box side and reports a finished change
 * through two flags read in eventFilter(); the int pair emits from the slider side and reports
 * plain mouse releases.
 */
#include "app/widgets/jn_slider_pair.h"

#include "app/widgets/jn_slider.h"
#include "app/widgets/jn_spin_box.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QSignalBlocker>

#include <algorithm>
#include <climits>

namespace {

// Slider positions are ints: keep a scaled bound inside them.
int scaledBound(double value, double factor)
{
    // Clamped before the cast, since converting an out-of-range double to int is undefined:
    // 3,000,000 × 1000 is 3e9 and becomes 2147483647.
    return int(std::clamp(value * factor, double(INT_MIN), double(INT_MAX)));
}

} // namespace

CJNDoubleSlider::CJNDoubleSlider(QWidget* parent)
    : QFrame(parent)
{
    m_slider = new CJNSlider(this, false);
    m_slider->setOrientation(Qt::Horizontal);
    m_slider->setSizePolicy(QSizePolicy::Expanding, m_slider->sizePolicy().verticalPolicy());
    m_slider->setRange(0, 1000000);
    m_slider->setValue(0);
    m_spinBox = new CJNDoubleSpinBox(this);
    m_spinBox->setFixedSize(70, 20);
    m_spinBox->setRange(0, 1000);
    m_spinBox->setSingleStep(10);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_slider);
    layout->addWidget(m_spinBox);

    connect(m_slider, &QSlider::valueChanged, this, &CJNDoubleSlider::onSliderValueChanged);
    connect(m_spinBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &CJNDoubleSlider::onSpinBoxValueChanged);
    connect(m_spinBox, &CJNDoubleSpinBox::endTracking, this, &CJNDoubleSlider::onSpinBoxEndTracking);
    connect(m_spinBox, &QAbstractSpinBox::editingFinished, this, &CJNDoubleSlider::onSpinBoxEndTracking);
    m_slider->installEventFilter(this);
    m_spinBox->installEventFilter(this);
}

void CJNDoubleSlider::setRange(double min, double max)
{
    // If the new bounds move the spin box's value, its signal reaches the slider while that still
    // has its old range; the slider's own setRange() then pulls it in. Going from 0..10 to
    // 100..200, the slider stops at 10000 and then moves to 100000.
    m_spinBox->setRange(min, max);
    m_spinBox->setSingleStep((max - min) / 100);
    m_slider->setRange(scaledBound(min, 1000), scaledBound(max, 1000));
}

void CJNDoubleSlider::setValue(double value)
{
    m_spinBox->setValue(value);
}

double CJNDoubleSlider::value() const
{
    return m_spinBox->value();
}

void CJNDoubleSlider::setSuffix(const QString& suffix)
{
    m_spinBox->setSuffix(suffix);
}

void CJNDoubleSlider::setGrooveGradient(const QLinearGradient& gradient)
{
    m_slider->setGrooveGradient(gradient);
}

void CJNDoubleSlider::setTagValue(const QString& key, const QString& value)
{
    m_tags.insert(key, value);
}

QString CJNDoubleSlider::tagValue(const QString& key) const
{
    return m_tags.value(key);
}

void CJNDoubleSlider::onSliderValueChanged(int value)
{
    // When this changes the spin box, onSpinBoxValueChanged() runs inside the call and writes the
    // slider back from the rounded value: with two decimals, 1234 becomes 1.23 and then 1230.
    m_spinBox->setValue(value / 1000.0);
    m_changed = true;
}

void CJNDoubleSlider::onSpinBoxValueChanged(double value)
{
    m_changed = true;
    {
        // Blocked so that the slider's truncated position does not come back through
        // onSliderValueChanged() and overwrite the spin box.
        const QSignalBlocker blocker(m_slider);
        m_slider->setValue(scaledBound(value, 1000));
    }
    m_slider->update();
    emit valueChanged(value);
}

void CJNDoubleSlider::onSpinBoxEndTracking()
{
    // Nothing is emitted here: eventFilter() reports the change at the next event that reaches
    // either widget.
    m_endTracking = true;
}

bool CJNDoubleSlider::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == m_slider || watched == m_spinBox) &&
        (event->type() == QEvent::MouseButtonRelease || m_endTracking) && m_changed) {
        // Cleared before the signals, so that an event arriving while a slot runs does not report
        // the same change twice.
        m_changed = false;
        m_endTracking = false;
        emit sliderMouseReleaseValueChange(m_spinBox->value());
        emit sliderMouseRelease();
    }
    return QFrame::eventFilter(watched, event);
}

CJNIntSlider::CJNIntSlider(QWidget* parent)
    : QFrame(parent)
{
    m_slider = new CJNSlider(this, false);
    m_slider->setOrientation(Qt::Horizontal);
    m_slider->setSizePolicy(QSizePolicy::Expanding, m_slider->sizePolicy().verticalPolicy());
    m_slider->setRange(0, 10000);
    m_slider->setPageStep(100);
    m_slider->setValue(0);
    m_spinBox = new CJNSpinBox(this);
    m_spinBox->setFixedSize(70, 20);
    m_spinBox->setRange(0, 100);
    m_spinBox->setSingleStep(1);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_slider);
    layout->addWidget(m_spinBox);

    connect(m_slider, &QSlider::valueChanged, this, &CJNIntSlider::onSliderValueChanged);
    connect(m_spinBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &CJNIntSlider::onSpinBoxValueChanged);
    m_slider->installEventFilter(this);
    m_spinBox->installEventFilter(this);
}

void CJNIntSlider::setRange(int min, int max)
{
    m_spinBox->setRange(min, max);
    // The difference is taken in 64 bits because it may not fit an int. A range under 100 would
    // give a step of 0, hence the floor: 0..50 steps by 1, 0..1000 by 10.
    m_spinBox->setSingleStep(std::max(1, int((qint64(max) - min) / 100)));
    m_slider->setRange(scaledBound(min, 100), scaledBound(max, 100));
    m_slider->setPageStep(100);
}

void CJNIntSlider::setValue(double value)
{
    m_spinBox->setValue(int(std::clamp(value, double(INT_MIN), double(INT_MAX))));
}

void CJNIntSlider::setSuffix(const QString& suffix)
{
    m_spinBox->setSuffix(suffix);
}

void CJNIntSlider::setTagValue(const QString& key, const QString& value)
{
    m_tags.insert(key, value);
}

QString CJNIntSlider::tagValue(const QString& key) const
{
    return m_tags.value(key);
}

void CJNIntSlider::onSliderValueChanged(int value)
{
    m_spinBox->setValue(value / 100);
    // The signal carries the slider's position, not the spin box's units: 300 stands for 3.
    emit valueChanged(value);
}

void CJNIntSlider::onSpinBoxValueChanged(int value)
{
    // Not blocked, because valueChanged is emitted from the slider's slot. A value of 3 moves the
    // slider to 300, whose slot sets 3 again; that changes nothing and ends the loop.
    m_slider->setValue(scaledBound(value, 100));
}

bool CJNIntSlider::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == m_slider || watched == m_spinBox) && event->type() == QEvent::MouseButtonRelease)
        emit sliderMouseRelease();
    return QFrame::eventFilter(watched, event);
}

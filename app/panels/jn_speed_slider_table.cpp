/*
 * Converts between slider positions and speed factors with two piecewise linear functions, and
 * keeps a slider, a factor box and a time box in step. The two follow functions take the control
 * the user moved as the source and write the others while the caller's quiet flag is set, so the
 * caller's handlers can ignore those writes.
 */
#include "app/panels/jn_speed_slider_table.h"

#include "app/widgets/jn_slider.h"
#include "app/widgets/jn_spin_box.h"

#include <QScopedValueRollback>

#include <algorithm>

namespace {

void setStep(EJNSpeedSpinStep* out, EJNSpeedSpinStep step)
{
    if (out)
        *out = step;
}

} // namespace

// One position per piece: 100 gives 0.5, 500 gives 3.5, 700 gives 7.5 and 900 gives 55.
double JNSpeedFromSliderPosition(int position, EJNSpeedSpinStep* step)
{
    setStep(step, EJNSpeedSpinStep::Keep);
    if (position >= 1 && position <= 400) {
        setStep(step, EJNSpeedSpinStep::Fine);
        return position / 200.0;
    }
    if (position >= 401 && position <= 600)
        return (position - 400) * 0.015 + 2;
    if (position >= 601 && position <= 800)
        return (position - 600) * 0.025 + 5;
    if (position >= 801 && position <= 1000) {
        setStep(step, EJNSpeedSpinStep::Coarse);
        return (position - 800) * 0.45 + 10;
    }
    return 0;
}

// Not an exact inverse: position 500 is factor 3.5, but 3.5 gives 1.5 × 66 + 400 = 499.
int JNSliderPositionFromSpeed(double speed, EJNSpeedSpinStep* step)
{
    setStep(step, EJNSpeedSpinStep::Keep);
    // The pieces overlap at their ends; the first that holds wins.
    if (speed > 0 && speed < 2.1) {
        setStep(step, EJNSpeedSpinStep::Fine);
        return int(speed * 200);
    }
    if (speed > 2 && speed < 5.1)
        return int((speed - 2) * 66 + 400);
    if (speed > 5 && speed < 10.1)
        return int((speed - 5) * 40 + 600);
    if (speed > 10 && speed < 100.1) {
        setStep(step, EJNSpeedSpinStep::Coarse);
        return int((speed - 10) * 2.2222222222222223 + 800);
    }
    return 0;
}

// A step that already suits the piece is kept: 0.5 survives Fine but becomes 1 under Coarse.
double JNApplySpeedSpinStep(double currentStep, EJNSpeedSpinStep step)
{
    if (step == EJNSpeedSpinStep::Fine && currentStep > 0.9)
        return 0.1;
    if (step == EJNSpeedSpinStep::Coarse && currentStep < 1)
        return 1;
    return currentStep;
}

// Positions 0 to 19 all give 0.1, so the result can be used as a divisor.
double JNClampedSpeedFromSliderPosition(int position, EJNSpeedSpinStep* step)
{
    return std::clamp(JNSpeedFromSliderPosition(position, step), kJNMinSpeedFactor, kJNMaxSpeedFactor);
}

double JNSpeedControlsFollowSlider(const SJNSpeedControls& controls, double sourceSeconds, bool* quiet)
{
    // The slider snaps to whole steps from inside its own handler, after which the handler may still
    // be called with the position before the snap: the slider's value is the one shown.
    EJNSpeedSpinStep step = EJNSpeedSpinStep::Keep;
    const double speed = JNClampedSpeedFromSliderPosition(controls.slider->value(), &step);
    controls.factor->setSingleStep(JNApplySpeedSpinStep(controls.factor->singleStep(), step));
    // Puts back the flag's earlier value on return, so a caller that was already quiet stays
    // quiet.
    const QScopedValueRollback<bool> guard(*quiet, true);
    controls.time->setValue(sourceSeconds / speed);
    controls.factor->setValue(speed);
    return speed;
}

void JNSpeedControlsFollowFactor(const SJNSpeedControls& controls, double factor, double sourceSeconds,
                                 bool* quiet)
{
    EJNSpeedSpinStep step = EJNSpeedSpinStep::Keep;
    const int position = JNSliderPositionFromSpeed(factor, &step);
    controls.factor->setSingleStep(JNApplySpeedSpinStep(controls.factor->singleStep(), step));
    const QScopedValueRollback<bool> guard(*quiet, true);
    // The factor is used unclamped here, so the caller must pass one above zero. 10 s at factor 4
    // shows 2.5 s and slider position 532.
    controls.time->setValue(sourceSeconds / factor);
    controls.slider->setValue(position);
}

#include "app/panels/jn_speed_slider_table.h"

double JNSpeedFromSliderPosition(int, EJNSpeedSpinStep* step)
{
    if (step)
        *step = EJNSpeedSpinStep::Keep;
    return 0;
}
int JNSliderPositionFromSpeed(double, EJNSpeedSpinStep* step)
{
    if (step)
        *step = EJNSpeedSpinStep::Keep;
    return 0;
}
double JNApplySpeedSpinStep(double currentStep, EJNSpeedSpinStep) { return currentStep; }
double JNClampedSpeedFromSliderPosition(int position, EJNSpeedSpinStep* step)
{
    return JNSpeedFromSliderPosition(position, step);
}

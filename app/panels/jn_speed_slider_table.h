#pragma once
// The speed slider's scale, shared by the audio page and the constant-speed page: slider positions
// 1 … 1000 run through four linear pieces (ticks at 200, 400, 600 and 800 are 1×, 2×, 5× and 10×,
// 1000 is 100×), and the speed spin box's single step follows the piece: fine below 2×, coarse
// above 10×.

// What a mapping asks of the speed spin box's single step.
enum class EJNSpeedSpinStep
{
    Keep,   // leave the step as it is
    Fine,   // 0.1, when the step is above 0.9
    Coarse, // 1, when the step is below 1
};

// The speed factor at a slider position (0 outside 1 … 1000).
double JNSpeedFromSliderPosition(int position, EJNSpeedSpinStep* step = nullptr);
// The slider position for a speed factor, truncated toward zero (0 outside 0 … 100.1).
int JNSliderPositionFromSpeed(double speed, EJNSpeedSpinStep* step = nullptr);
// The spin box's new single step for a mapping's request.
double JNApplySpeedSpinStep(double currentStep, EJNSpeedSpinStep step);

// The speed spin boxes' range: a factor shown or applied stays inside it.
constexpr double kJNMinSpeedFactor = 0.1;
constexpr double kJNMaxSpeedFactor = 100.0;
// The factor at a slider position kept inside the spin boxes' range, so the time shown beside the
// slider is the time the clip gets.
double JNClampedSpeedFromSliderPosition(int position, EJNSpeedSpinStep* step = nullptr);

class CJNSlider;
class CJNDoubleSpinBox;

// The three speed controls both pages show: the slider, the factor box and the resulting time.
struct SJNSpeedControls
{
    CJNSlider* slider = nullptr;
    CJNDoubleSpinBox* factor = nullptr;
    CJNDoubleSpinBox* time = nullptr;
};
// The slider moved: the factor box shows its clamped factor (with its step) and the time box the
// source length at it, while `quiet` is set (the pages' own handlers stay out). Returns the factor.
double JNSpeedControlsFollowSlider(const SJNSpeedControls& controls, double sourceSeconds, bool* quiet);
// A factor was typed: the slider and the time box follow it, likewise quietly.
void JNSpeedControlsFollowFactor(const SJNSpeedControls& controls, double factor, double sourceSeconds,
                                 bool* quiet);

#pragma once
// The editor's times in one place. The edit model and the engine count microseconds; the timeline
// widgets keep whole milliseconds for display, on a fixed grid of 30 pictures a second whatever the
// timeline's own frame rate (its rulers, snaps and media lengths all count that grid). Conversions
// between the two go through here.

#include "engine/foundation/nv_rational.h"

#include <cstdint>

// The timeline widgets' frame grid.
constexpr SNvRational kJNEditorFrameRate = {30, 1};
// One picture of that grid in milliseconds (1000 / 30).
constexpr double kJNEditorFrameMs = 1000.0 * kJNEditorFrameRate.den / kJNEditorFrameRate.num;

// Whole milliseconds of a widget time as the model's microseconds.
constexpr int64_t JNMsToUs(int64_t ms)
{
    return ms * 1000;
}

// A model time in whole milliseconds for the widgets, cut toward zero.
constexpr int64_t JNUsToMs(int64_t us)
{
    return us / 1000;
}

// Fractional milliseconds as fractional microseconds, nothing rounded (pixel and drag arithmetic
// rounds later, where it places or sizes something).
constexpr double JNMsToUsExact(double ms)
{
    return ms * 1000.0;
}

// Fractional microseconds as fractional milliseconds, nothing rounded.
constexpr double JNUsToMsExact(double us)
{
    return us / 1000.0;
}

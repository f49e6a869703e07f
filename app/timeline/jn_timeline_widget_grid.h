#pragma once
// The needle's frame grid: 30 frames per second whatever the timeline's rate. The needle keeps a
// frame index; times come and go through these conversions so that a seek, the needle's x and the
// time labels name the same frame.
//
// Frame f lies at f × 1000 / 30 ms. A time in ms maps to the last frame whose whole-millisecond time
// is at or before it (33 ms is frame 1, 32 ms frame 0), so a frame's own whole-ms time maps back to
// it. The engine is sought to the first whole microsecond at or after the frame's exact time, so an
// engine that truncates positions to frames shows that frame too.

#include "app/model/jn_editor_times.h"

#include <cstdint>

namespace JNFrameGrid {

constexpr double kFrameDurationMs = kJNEditorFrameMs;
// The integer forms below count the editor's grid of 30 frames a second.
static_assert(kJNEditorFrameRate.num == 30 && kJNEditorFrameRate.den == 1,
              "the grid's integer forms are for 30 fps");

// The frame of a time in ms; negative times give frame 0.
inline int64_t frameOfMs(int64_t ms)
{
    return ms <= 0 ? 0 : (3 * ms + 2) / 100;
}

// Whole milliseconds of frame f (f × 1000 / 30 truncated).
inline int64_t frameMs(int64_t frame)
{
    return frame <= 0 ? 0 : (100 * frame) / 3;
}

// The first whole microsecond at or after frame f's exact time.
inline int64_t frameUs(int64_t frame)
{
    return frame <= 0 ? 0 : (100000 * frame + 2) / 3;
}

// The frame of a time in µs, by its whole milliseconds.
inline int64_t frameOfUs(int64_t us)
{
    return us <= 0 ? 0 : frameOfMs(JNUsToMs(us));
}

// The frame nearest to a time in ms (halves away from zero), never below 0.
inline int64_t nearestFrameOfMs(int64_t ms)
{
    return ms <= 0 ? 0 : (3 * ms + 50) / 100;
}

} // namespace JNFrameGrid

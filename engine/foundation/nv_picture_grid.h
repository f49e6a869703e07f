#pragma once
// The frame grid of a rate, counted from picture 0 at time 0: the time (µs) each picture is shown
// at and the picture shown at each time. Every conversion between pictures and times goes through
// here, so a picture's time is the same wherever it is asked for. A rate that is not positive in
// both terms stands for 25 fps.

#include "engine/foundation/nv_rational.h"

#include <cstdint>

// The time of a picture, rounded to the nearest µs, halves away from zero.
int64_t NvTimeOfPicture(int64_t picture, SNvRational rate);
// The picture whose time is nearest to `time`, halves away from zero.
int64_t NvNearestPicture(int64_t time, SNvRational rate);
// The picture shown at `time`: the last whose time is at or before it.
int64_t NvPictureShownAt(int64_t time, SNvRational rate);
// The time of the picture shown at `time`; times at or before 0 and invalid rates pass through.
int64_t NvPictureStartAt(int64_t time, SNvRational rate);

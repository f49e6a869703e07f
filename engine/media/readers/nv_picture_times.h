#pragma once
// Picture times in one place. A time (µs) maps to a picture of a frame grid counted from 0 and a
// picture to the time it is shown at; a stream's stamp maps to the time its picture stands for.
// Containers whose tick does not divide a picture's duration (Matroska's milliseconds at 30 or
// 30000/1001 fps) round the grid times into their stamps: such a stamp stands for the grid time
// within half a tick of it. The reader gives every picture that time when it decodes it, so the
// held picture, the reverse worker's queue, the pictures handed out and the requests of the video
// source all speak of the same time.

#include "engine/foundation/nv_picture_grid.h"
#include "engine/foundation/nv_rational.h"

#include <cstdint>

class CNvPictureTimes
{
public:
    CNvPictureTimes() = default;
    // timeBase: the stream's tick; rate: its nominal frame rate (either invalid: stamps are exact).
    CNvPictureTimes(SNvRational timeBase, SNvRational rate);

    // Stamps are rounded grid times, read back to the grid.
    bool IsGridded() const { return m_halfTickUs > 0; }
    SNvRational GridRate() const { return m_gridRate; }

    // The time (µs) a stamp in ticks stands for; INT64_MIN passes through.
    int64_t ShownTimeOfStamp(int64_t stamp) const;
    // The same for a stamp already rescaled to µs.
    int64_t ShownTime(int64_t us) const;
    // Where a picture stamped `stamp` lasting `ticks` ends, in shown time: on the grid, the start
    // of the picture as many grid steps on as the duration spans; otherwise the stamped end.
    int64_t ShownEnd(int64_t stamp, int64_t ticks) const;
    // Whether a picture stamped `stamp` starts where the one before it ended.
    bool Follows(int64_t previousStamp, int64_t previousTicks, int64_t stamp) const;

    // The frame grid of a rate counted from 0 (25 fps for an invalid rate), as the foundation's
    // picture grid counts it; picture times are rounded to the nearest µs, halves away from zero.
    static int64_t TimeOfPicture(int64_t picture, SNvRational rate);
    // The picture whose time is nearest to `time`.
    static int64_t NearestPicture(int64_t time, SNvRational rate);
    // The picture shown at `time`: the last whose time is at or before it.
    static int64_t PictureShownAt(int64_t time, SNvRational rate);
    // The time of the picture shown at `time`; times at or before 0 and invalid rates pass through.
    static int64_t PictureStartAt(int64_t time, SNvRational rate);

private:
    int64_t StampToMicroseconds(int64_t stamp) const;

    SNvRational m_timeBase = {0, 1};
    SNvRational m_gridRate = {0, 1};
    int64_t m_halfTickUs = 0; // 0: stamps are exact
};

/*
 * Maps rounded stream stamps back to the exact times of a frame grid, in microseconds. The
 * constructor alone decides whether a grid applies; afterwards a positive m_halfTickUs makes the
 * other methods snap to m_gridRate, while 0 leaves stamps merely rescaled. Picture ends and the
 * adjacency test are built on the same snapped times, so they can be compared for equality.
 */
#include "engine/media/readers/nv_picture_times.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr SNvRational kMicroseconds = {1, 1000000};

bool IsValid(SNvRational r)
{
    return r.num > 0 && r.den > 0;
}

} // namespace

CNvPictureTimes::CNvPictureTimes(SNvRational timeBase, SNvRational rate) : m_timeBase(timeBase)
{
    if (!IsValid(timeBase) || !IsValid(rate))
        return;
    // A picture lasts timeBase.den × rate.den / (timeBase.num × rate.num) ticks: not a whole number,
    // the stamps were rounded. Only ticks well below a picture can be read back to the grid.
    if ((int64_t(timeBase.den) * rate.den) % (int64_t(timeBase.num) * rate.num) == 0)
        return;
    const int64_t halfTick = NvRescaleQ(1, timeBase, kMicroseconds) / 2;
    // Millisecond ticks at 30 fps: 1000 is no multiple of 30, and 4 × 500 µs lies below the 33333
    // µs of a picture, so the grid is used. A 90 kHz clock has 3000 whole ticks per picture and
    // returned above.
    if (4 * halfTick < NvRescaleQ(1, SNvRational{rate.den, rate.num}, kMicroseconds)) {
        m_gridRate = rate;
        m_halfTickUs = halfTick;
    }
}

int64_t CNvPictureTimes::StampToMicroseconds(int64_t stamp) const
{
    return IsValid(m_timeBase) ? NvRescaleQ(stamp, m_timeBase, kMicroseconds) : stamp;
}

int64_t CNvPictureTimes::ShownTime(int64_t us) const
{
    if (m_halfTickUs <= 0 || us == INT64_MIN)
        return us;
    const int64_t grid = TimeOfPicture(NearestPicture(us, m_gridRate), m_gridRate);
    return std::llabs(grid - us) <= m_halfTickUs ? grid : us;
}

int64_t CNvPictureTimes::ShownTimeOfStamp(int64_t stamp) const
{
    if (stamp == INT64_MIN)
        return stamp;
    return ShownTime(StampToMicroseconds(stamp));
}

int64_t CNvPictureTimes::ShownEnd(int64_t stamp, int64_t ticks) const
{
    const int64_t start = ShownTimeOfStamp(stamp);
    if (m_halfTickUs > 0 && ticks > 0) {
        const int64_t picture = NearestPicture(start, m_gridRate);
        if (TimeOfPicture(picture, m_gridRate) == start) {
            // At least one step, or a duration under half a picture would end where it starts.
            const int64_t spanned =
                std::max<int64_t>(1, NearestPicture(StampToMicroseconds(ticks), m_gridRate));
            return TimeOfPicture(picture + spanned, m_gridRate);
        }
    }
    if (stamp > INT64_MAX - ticks)
        return start;
    return ShownTimeOfStamp(stamp + ticks);
}

// At 30 fps in milliseconds, stamp 33 lasting 33 is followed by 67: the sum gives 66, but both
// sides map to 66667 µs.
bool CNvPictureTimes::Follows(int64_t previousStamp, int64_t previousTicks, int64_t stamp) const
{
    if (m_halfTickUs <= 0)
        return stamp == previousStamp + previousTicks;
    // Stamps rounded from the grid step by one tick more or less (33 and 34 ms at 30 fps).
    return ShownTimeOfStamp(stamp) == ShownEnd(previousStamp, previousTicks);
}

int64_t CNvPictureTimes::TimeOfPicture(int64_t picture, SNvRational rate)
{
    return NvTimeOfPicture(picture, rate);
}

int64_t CNvPictureTimes::NearestPicture(int64_t time, SNvRational rate)
{
    return NvNearestPicture(time, rate);
}

int64_t CNvPictureTimes::PictureShownAt(int64_t time, SNvRational rate)
{
    return NvPictureShownAt(time, rate);
}

int64_t CNvPictureTimes::PictureStartAt(int64_t time, SNvRational rate)
{
    return NvPictureStartAt(time, rate);
}

/*
 * Converts between picture numbers and microseconds by rescaling with the rate, and derives the
 * shown picture by correcting the nearest one.
 */
#include "engine/foundation/nv_picture_grid.h"

namespace {

bool IsValid(SNvRational r)
{
    return r.num > 0 && r.den > 0;
}

SNvRational GridOf(SNvRational rate)
{
    return IsValid(rate) ? rate : SNvRational{25, 1};
}

} // namespace

int64_t NvTimeOfPicture(int64_t picture, SNvRational rate)
{
    const SNvRational r = GridOf(rate);
    return NvRescale(picture, int64_t(r.den) * 1000000, r.num);
}

int64_t NvNearestPicture(int64_t time, SNvRational rate)
{
    const SNvRational r = GridOf(rate);
    return NvRescale(time, r.num, int64_t(r.den) * 1000000);
}

int64_t NvPictureShownAt(int64_t time, SNvRational rate)
{
    int64_t picture = NvNearestPicture(time, rate);
    // The nearest picture may still lie ahead: at 25 fps, time 30000 rounds to picture 1, whose
    // time is 40000, so picture 0 is shown.
    if (NvTimeOfPicture(picture, rate) > time)
        --picture;
    return picture;
}

int64_t NvPictureStartAt(int64_t time, SNvRational rate)
{
    if (!IsValid(rate) || time <= 0)
        return time;
    return NvTimeOfPicture(NvPictureShownAt(time, rate), rate);
}

/*
 * Reads and writes effect parameters that may or may not carry keyframes, finds the time at which
 * an editor does so, and computes the translation that keeps a placement in step when it turns or
 * scales about a point. The geometry touches no instance: callers pass in current values and store
 * the result themselves.
 */
#include "engine/project/nv_keyed_param.h"

#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_proj_streaming_host.h"
#include "engine/project/nv_proj_timeline.h"

#include <cmath>

double NvGetKeyedParamFloat(const CNvAppFxInstance* instance, const CNvByteArray& name, int64_t time)
{
    if (!instance)
        return 0.0;
    if (instance->HasKeyFrames(name))
        return instance->GetParamFloatAtTime(name, time);
    return instance->GetParamFloat(name);
}

bool NvSetKeyedParamFloat(CNvAppFxInstance* instance, const CNvByteArray& name, int64_t time, double value)
{
    if (!instance)
        return false;
    if (instance->HasKeyFrames(name))
        return instance->SetParamFloatAtTime(name, time, value);
    return instance->SetParamFloat(name, value);
}

int64_t NvTimelineCursorPosition(const CNvProjTimeline* timeline)
{
    INvProjStreamingHost* host = NvGetProjStreamingHost();
    if (!timeline || !host || timeline->IsDetached())
        return 0;
    return host->GetTimelinePosition(timeline->GetStreamingContext(), const_cast<CNvProjTimeline*>(timeline));
}

namespace {
// Leaves the output untouched on failure.
bool FiniteResult(const QPointF& p, QPointF* result)
{
    if (!std::isfinite(p.x()) || !std::isfinite(p.y()))
        return false;
    *result = p;
    return true;
}
} // namespace

bool NvRotateAboutPoint(const QPointF& anchor, const QPointF& translation, float degrees,
                        const QPointF& centre, QPointF* result)
{
    const double radians = double(degrees) * M_PI / 180.0;
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    // Vector from the centre to where the anchor stands now. With anchor (2,0), translation (8,0),
    // centre (0,0) and 90 degrees it is (10,0), turns to (0,10), and taking the anchor off again
    // gives the translation (-2,10).
    const QPointF d = translation + anchor - centre;
    const QPointF turned(c * d.x() - s * d.y(), s * d.x() + c * d.y());
    return FiniteResult(centre + turned - anchor, result);
}

bool NvScaleAboutPoint(const QPointF& anchor, const QPointF& translation, float factor, const QPointF& centre,
                       QPointF* result)
{
    const QPointF d = translation + anchor - centre;
    return FiniteResult(centre + d * double(factor) - anchor, result);
}

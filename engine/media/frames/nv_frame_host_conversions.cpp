#include "engine/media/frames/nv_frame_host_conversions.h"

#include "engine/foundation/nv_log.h"

// The host converter is not linked into this build yet: every conversion reports failure, so the
// callers make no frame instead of handing out unconverted pixels.

bool NvFrameHostConversionsAvailable() { return false; }

bool NvFrameTransformImage(const SNvImagePlanes*, int32_t, int32_t, int32_t, const SNvImagePlanes*, bool, bool,
                           int32_t)
{
    NvError() << "Host image transform is not available!";
    return false;
}

bool NvFrameConvertYuv420P10ToYuv420P(const SNvImagePlanes*, const SNvImagePlanes*, int32_t, int32_t)
{
    NvError() << "Host 10-bit conversion is not available!";
    return false;
}

bool NvFrameConvertYuv422P10ToYuv420P(const SNvImagePlanes*, const SNvImagePlanes*, int32_t, int32_t)
{
    NvError() << "Host 10-bit conversion is not available!";
    return false;
}

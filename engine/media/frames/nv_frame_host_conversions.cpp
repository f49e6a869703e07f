/*
 * Puts null and size checks in front of the host converter's routines, so that frame code gets a
 * plain bool. Sizes are checked as signed values before they are cast to unsigned; a negative one
 * would otherwise reach the converter as a huge count.
 */
#include "engine/media/frames/nv_frame_host_conversions.h"

#include "engine/media/convert/nv_high_bit_convert.h"
#include "engine/media/convert/nv_image_transform.h"

bool NvFrameTransformImage(const SNvImagePlanes* source, int32_t pixelFormat, int32_t width, int32_t height,
                           const SNvImagePlanes* destination, bool mirror, bool flip, int32_t degrees)
{
    if (!source || !destination || width <= 0 || height <= 0)
        return false;
    return NvcTransformImage(source, pixelFormat, uint32_t(width), uint32_t(height), destination, mirror,
                             flip, degrees);
}

bool NvFrameConvertYuv420P10ToYuv420P(const SNvImagePlanes* source, const SNvImagePlanes* destination,
                                      int32_t width, int32_t height)
{
    if (!source || !destination || width <= 0 || height <= 0)
        return false;
    // The converter's result is not looked at here, so true means that the arguments passed the
    // checks and the call was made.
    NvcConvertYuv420P10ToYuv420P(source, destination, uint32_t(width), uint32_t(height));
    return true;
}

bool NvFrameConvertYuv422P10ToYuv420P(const SNvImagePlanes* source, const SNvImagePlanes* destination,
                                      int32_t width, int32_t height)
{
    if (!source || !destination || width <= 0 || height <= 0)
        return false;
    NvcConvert10BitPlanarTo8Bit(source, destination, uint32_t(width), uint32_t(height));
    return true;
}

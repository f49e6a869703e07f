#pragma once
// Everything of a video frame except its pixel access: host, FFmpeg, GPU and wrapper frames derive
// from it and implement GetPlanes and GetTexture. Geometry and format are set by the concrete
// frame before it is handed out and never change afterwards, so they are read without the lock.

#include "engine/media/frames/nv_base_frame_common.h"
#include "engine/media/frames/nv_video_frame.h"

class CNvBaseVideoFrame : public CNvBaseFrameCommon<INvVideoFrame>
{
public:
    NV_DECLARE_IUNKNOWN

    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;

    int32_t GetPixelFormat() override { return m_pixelFormat; }
    int32_t GetMemoryLocation() override { return m_memoryLocation; }
    NvResult GetImagePosition(SNvImagePosition* out) override;
    NvResult GetPixelAspectRatio(SNvRational* out) override;
    NvResult GetProxyScale(SNvRational* out) override;
    NvResult SetDisplayRotation(int32_t rotation) override;
    int32_t GetDisplayRotation() override;
    NvResult SetTimeValue2(int64_t value) override;
    int64_t GetTimeValue2() override;

protected:
    CNvBaseVideoFrame() = default;
    ~CNvBaseVideoFrame() override = default;

    // Construction-time fields, set by the concrete frame.
    int32_t m_pixelFormat = NV_PIXFMT_NONE;
    int32_t m_memoryLocation = NV_MEMORY_LOCATION_NONE;
    SNvImagePosition m_imagePosition = {0, 0, 0, 0};
    SNvRational m_pixelAspectRatio = {1, 1};
    SNvRational m_proxyScale = {1, 1};

    // Guarded by m_lock.
    int32_t m_displayRotation = 0;

    int64_t m_timeValue2 = 0;
};

/*
 * Answers for the parts of a video frame that do not depend on where its pixels live. The geometry
 * getters copy fields out without locking, so they rely on the concrete frame having filled them
 * before sharing it. Rotation and m_timeValue2 may change later, so they go through m_lock, shared
 * for reads and exclusive for writes.
 */
#include "engine/media/frames/nv_base_video_frame.h"

#include <mutex>

bool operator==(const SNvImagePosition& a, const SNvImagePosition& b)
{
    // Compares raw bytes, so the struct must stay free of padding, whose content is not defined.
    return std::memcmp(&a, &b, sizeof(SNvImagePosition)) == 0;
}

NvResult CNvBaseVideoFrame::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (iid == IID_INvVideoFrame)
        return GetInterface(static_cast<INvVideoFrame*>(this), out);
    // Ids not matched here go on to the base class, so a further interface needs its own test
    // above.
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

NvResult CNvBaseVideoFrame::GetImagePosition(SNvImagePosition* out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = m_imagePosition;
    return NV_NOERROR;
}

NvResult CNvBaseVideoFrame::GetPixelAspectRatio(SNvRational* out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = m_pixelAspectRatio;
    return NV_NOERROR;
}

NvResult CNvBaseVideoFrame::GetProxyScale(SNvRational* out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = m_proxyScale;
    return NV_NOERROR;
}

NvResult CNvBaseVideoFrame::SetDisplayRotation(int32_t rotation)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    m_displayRotation = rotation;
    return NV_NOERROR;
}

int32_t CNvBaseVideoFrame::GetDisplayRotation()
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    return m_displayRotation;
}

NvResult CNvBaseVideoFrame::SetTimeValue2(int64_t value)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    m_timeValue2 = value;
    return NV_NOERROR;
}

int64_t CNvBaseVideoFrame::GetTimeValue2()
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    return m_timeValue2;
}

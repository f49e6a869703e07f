#pragma once
// What a video frame and a block of audio samples share once handed out: the stream time and the
// properties and objects they carry from producer to consumer, all behind one read-write lock
// (the concrete bases guard their own changeable fields with it too). Interface is the frame's
// public interface (INvVideoFrame, INvAudioSamples); both declare these calls alike.

#include "engine/foundation/nv_light_unknown.h"
#include "engine/foundation/nv_result.h"
#include "engine/media/frames/nv_frame_attributes.h"

#include <cstdint>
#include <mutex>
#include <shared_mutex>

template <typename Interface> class CNvBaseFrameCommon : public CNvLightUnknown, public Interface
{
public:
    NvResult SetStreamTime(int64_t time) override
    {
        std::unique_lock<std::shared_mutex> lock(m_lock);
        m_streamTime = time;
        return NV_NOERROR;
    }
    int64_t GetStreamTime() override
    {
        std::shared_lock<std::shared_mutex> lock(m_lock);
        return m_streamTime;
    }

    void SetProperty(const char* name, const CNvVariant& value) override
    {
        if (!name)
            return;
        std::unique_lock<std::shared_mutex> lock(m_lock);
        m_attributes.SetProperty(name, value);
    }
    CNvVariant GetProperty(const char* name) override
    {
        if (!name)
            return CNvVariant();
        std::shared_lock<std::shared_mutex> lock(m_lock);
        return m_attributes.GetProperty(name);
    }
    NvResult SetObject(const SNvGuid& id, INvUnknown* object) override
    {
        std::unique_lock<std::shared_mutex> lock(m_lock);
        m_attributes.SetObject(id, object);
        return NV_NOERROR;
    }
    NvResult GetObject(const SNvGuid& id, INvUnknown** out) override
    {
        if (!out)
            return NV_E_NULL_POINTER;
        std::shared_lock<std::shared_mutex> lock(m_lock);
        *out = m_attributes.GetObject(id);
        return *out ? NV_NOERROR : NV_E_NOT_FOUND;
    }

protected:
    CNvBaseFrameCommon() = default;
    ~CNvBaseFrameCommon() override = default;

    mutable std::shared_mutex m_lock;
    // Guarded by m_lock once handed out; INT64_MIN (NV_NO_STREAM_TIME) until a producer stamps it.
    int64_t m_streamTime = INT64_MIN;

private:
    CNvFrameAttributes m_attributes;
};

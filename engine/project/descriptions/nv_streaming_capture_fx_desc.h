#pragma once
// CNvStreamingCaptureFxDesc: what the application puts around a capture: background clips under
// the captured picture, foreground clips above it, and the callbacks through which the capture
// timeline's tracks and clips reach their effects. The video source builds its capture timeline
// from it, and while a capture is recorded through the file writer its sound runs through the
// audio effects listed here, in order. The time range and the current time are read by effect callbacks on the processor's
// thread while the source's thread moves them, so they are kept under a lock of their own.

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/foundation/nv_types.h"
#include "engine/project/nv_app_fx_instance.h"

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <vector>

class SNvClipCallback;
class SNvTrackCallback;

// Rows of the capture timeline.
enum : int32_t
{
    NV_CAPTURE_ROW_CAPTURE = 0,
    NV_CAPTURE_ROW_FOREGROUND = 1,
    NV_CAPTURE_ROW_BACKGROUND = 2,
};

struct SNvCaptureFxClip
{
    CNvString path;
    int64_t duration = 0; // µs
};

class CNvStreamingCaptureFxDesc : public CNvRefCountedObjBase
{
public:
    CNvStreamingCaptureFxDesc() = default;

    void SetTimeRange(int64_t start, int64_t end)
    {
        std::unique_lock<std::shared_mutex> lock(m_timeLock);
        m_start = start;
        m_end = end;
    }
    void GetTimeRange(int64_t* start, int64_t* end) const
    {
        std::shared_lock<std::shared_mutex> lock(m_timeLock);
        if (start)
            *start = m_start;
        if (end)
            *end = m_end;
    }
    void SetCurrentTime(int64_t time)
    {
        std::unique_lock<std::shared_mutex> lock(m_timeLock);
        m_currentTime = time;
    }
    int64_t CurrentTime() const
    {
        std::shared_lock<std::shared_mutex> lock(m_timeLock);
        return m_currentTime;
    }

    // Set up before the description is handed to the engine; read only afterwards.
    void SetTrackCallback(int32_t row, SNvTrackCallback* callback)
    {
        if (row >= 0 && row <= 2)
            m_trackCallbacks[row] = callback;
    }
    SNvTrackCallback* TrackCallback(int32_t row) const
    {
        return row >= 0 && row <= 2 ? m_trackCallbacks[row] : nullptr;
    }
    void AddClip(int32_t row, const CNvString& path, int64_t duration, SNvClipCallback* callback)
    {
        if (row == NV_CAPTURE_ROW_BACKGROUND)
            m_background.push_back({path, duration});
        else if (row == NV_CAPTURE_ROW_FOREGROUND)
            m_foreground.push_back({path, duration});
        else if (row != NV_CAPTURE_ROW_CAPTURE)
            return;
        m_clipCallbacks[row].push_back(callback);
    }
    void SetCaptureClipCallback(SNvClipCallback* callback)
    {
        m_clipCallbacks[NV_CAPTURE_ROW_CAPTURE].assign(1, callback);
    }
    SNvClipCallback* ClipCallback(int32_t row, int32_t index) const
    {
        if (row < 0 || row > 2)
            return nullptr;
        const std::vector<SNvClipCallback*>& callbacks = m_clipCallbacks[row];
        if (index < 0 || size_t(index) >= callbacks.size()) {
            // The capture row has a clip callback only when one was given.
            if (row != NV_CAPTURE_ROW_CAPTURE)
                NvError() << "Clip index out of range!";
            return nullptr;
        }
        return callbacks[size_t(index)];
    }
    // Audio effect instances applied to the recorded sound, in the order added (null is ignored).
    void AddAudioEffect(CNvAppFxInstance* instance)
    {
        if (instance)
            m_audioEffects.emplace_back(instance);
    }
    const std::vector<CNvComPtr<CNvAppFxInstance>>& AudioEffects() const { return m_audioEffects; }
    const std::vector<SNvCaptureFxClip>& BackgroundClips() const { return m_background; }
    const std::vector<SNvCaptureFxClip>& ForegroundClips() const { return m_foreground; }

protected:
    ~CNvStreamingCaptureFxDesc() override = default;

private:
    mutable std::shared_mutex m_timeLock;
    int64_t m_start = 0;
    int64_t m_end = 0;
    int64_t m_currentTime = 0;
    SNvTrackCallback* m_trackCallbacks[3] = {nullptr, nullptr, nullptr};
    std::vector<SNvClipCallback*> m_clipCallbacks[3];
    std::vector<SNvCaptureFxClip> m_background;
    std::vector<SNvCaptureFxClip> m_foreground;
    std::vector<CNvComPtr<CNvAppFxInstance>> m_audioEffects;
};

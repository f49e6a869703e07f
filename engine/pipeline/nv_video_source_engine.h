#pragma once
// What the video source needs of the streaming engine while it opens and reads clips: timelines by
// id, status and file-error reports, the HDR settings and the shared interruption flag that its
// readers poll. The streaming engine implements it (tests use a recording fake).

#include "engine/foundation/nv_types.h"

#include <cstdint>

class CNvEngineTimeline;
class CNvInterruptionRefObject;
class CNvSourceVideoFrameDesc;
class CNvWebReaderManager;
class INvUnknown;
class INvVideoFrame;

// Status codes the video source posts to the application.
constexpr int32_t NV_SOURCE_STATUS_PLAYBACK_FAILED = 7;
constexpr int32_t NV_SOURCE_STATUS_SEEK_FAILED = 8;
constexpr int32_t NV_SOURCE_STATUS_READER_FAILED = 15;
// File-error kinds reported through the engine.
constexpr int32_t NV_FILE_ERROR_READER_CREATION = 2;
constexpr int32_t NV_FILE_ERROR_READ = 3;

class INvVideoSourceEngine
{
public:
    virtual CNvEngineTimeline* GetEngineTimeline(int32_t id) = 0;
    virtual void PostStatus(int32_t code, int64_t value1, int64_t value2, const CNvString& text) = 0;
    virtual void NotifyFileError(int32_t kind, const CNvString& path) = 0;
    virtual void RegisterSourceObject(INvUnknown* object) = 0;
    virtual int32_t GetState() = 0;
    virtual uint32_t GetCreationFlags() = 0;
    virtual bool IsHdrOutput() = 0;
    virtual float GetSdrToHdrGain() = 0;
    virtual int32_t GetWebReaderCount() = 0;
    virtual CNvWebReaderManager* GetWebReaderManager() = 0;
    virtual CNvInterruptionRefObject* GetInterruption() = 0;

protected:
    ~INvVideoSourceEngine() = default;
};

#pragma once
// The streaming engine's components and the factory through which the engine creates them. Each
// component is a CNvObject that the engine moves into a named thread of its own and drives with
// posted events (see nv_streaming_component_events.h); the calls below are the few the engine makes
// directly. Every component answers CNvStreamingSyncRequestEvent (2000) with a reply when it has
// stopped or dropped its caches. The engine ends a component with deleteLater on its object, quit
// and wait on its thread.
//
// GL contexts: a context belongs to the thread that creates it, so the parameter records a
// component receives hold a GL context that is set to share with the engine's share root but not
// created yet; the component creates it (CNvOpenGLContext::Create) on its own thread before it sets
// up its render context there.

#include "engine/components/nv_streaming_component_events.h"
#include "engine/components/nv_streaming_engine_host.h"
#include "engine/foundation/nv_object.h"
#include "engine/foundation/nv_rational.h"
#include "engine/foundation/nv_types.h"
#include "engine/foundation/nv_variant.h"
#include "engine/media/frames/nv_video_resolution.h"
#include "engine/project/nv_audio_resolution.h"

#include <cstdint>

class CNvProjTimeline;
class CNvRectF;
class CNvStreamingContext;
class CNvThread;
class INvEffectContext;
class QWidget;
struct SZebOglContextInitParams;

// Video source: decodes the clips of the running timeline ("Video Source Thread").
// Events: 1000 initialise, 1011 start, 1016 a video credit came back, 1022 late frame, 2000.
class INvStreamingVideoSource
{
public:
    virtual CNvObject* Object() = 0;
    virtual void QueueSeekRequest(int32_t timelineId, int64_t streamTime, int32_t liveWindowId,
                                  const SNvVideoResolution& resolution, uint32_t seekFlags) = 0;
    virtual void SetStopping(bool stopping) = 0;
    // Per-timeline reader state, made when an engine timeline is registered and dropped with it.
    virtual void AddTimeline(int32_t timelineId) = 0;
    virtual bool RemoveTimeline(int32_t timelineId) = 0;
    // Capture mode: the application's host frame for the open buffer capture device, from any
    // thread (the device takes a reference). 0x86666006 when no buffer capture device is open.
    virtual NvResult SendBufferCaptureFrame(INvVideoFrame* /*hostFrame*/, int64_t /*timestamp*/)
    {
        return NvResult(0x86666006);
    }

protected:
    ~INvStreamingVideoSource() = default;
};

// Video processor: runs the per-frame effect graph on the GPU ("Video Processor Thread").
// Events: 1000 initialise, 1001 preload (answered by 2005 to the engine), 1002 new run, 1005 the
// video source ended, 2000.
class INvStreamingVideoProcessor
{
public:
    virtual CNvObject* Object() = 0;
    // Its event 1003: a decoded source frame (or none) of an operation.
    virtual void PostNotifyFrame(INvVideoFrame* frame, int32_t operation, int64_t streamTime, int64_t sourceTime,
                                 CNvSourceVideoFrameDesc* description) = 0;
    // Its event 1008: a nested timeline's request settled.
    virtual void PostNotifyTimeline(int32_t operation, int32_t parentSubOperation, int32_t subOperation,
                                    void* parentLink) = 0;
    // Takes the operation over.
    virtual void PostStreamingOperation(SNvStreamingOperation* operation) = 0;
    // Frees an effect context's resources, or only its caches, on the processor's thread.
    virtual void PostCleanupEffectContextEvent(INvEffectContext* context) = 0;
    virtual void PostReleaseEffectContextCaches(INvEffectContext* context) = 0;
    virtual void SetStoppingFlag(bool stopping) = 0;
    // Plain event 1005: the video source ended.
    virtual void PostSourceEndEvent() = 0;

protected:
    ~INvStreamingVideoProcessor() = default;
};

// Audio source: decodes and mixes the audio of the running timeline ("Audio Source Thread").
// Events: 1001 initialise, 1002 start, 1004 an audio credit came back, 2000.
class INvStreamingAudioSource
{
public:
    virtual CNvObject* Object() = 0;
    virtual void SetStopping(bool stopping) = 0;
    virtual void AddTimeline(int32_t timelineId) = 0;
    virtual bool RemoveTimeline(int32_t timelineId) = 0;

protected:
    ~INvStreamingAudioSource() = default;
};

// Streaming output: paces playback frames by stream time and drives the audio output. It is its own
// thread ("Output Thread", which the engine starts at priority 6); the engine ends it with
// RequestQuit and a wait on Thread(), then deletes it.
class INvStreamingOutputComponent
{
public:
    virtual ~INvStreamingOutputComponent() = default;
    virtual CNvThread* Thread() = 0;
    virtual void StartOutput(CNvEngineTimeline* timeline, int64_t start, CNvTimeRemapSegments* timeRemap,
                             bool pacingMode) = 0;
    // Takes a reference to the frame; returns its video credit when it cannot queue it.
    virtual void QueueFrame(INvVideoFrame* frame, int64_t streamTime, const CNvStreamingVideoFrameInfo* frameInfo) = 0;
    virtual void MarkEndOfStream() = 0;
    virtual void PushAudioSamples(INvAudioSamples* samples, int64_t streamTime) = 0;
    // Drops every queued frame (returning its credit) and waits until the output is idle.
    virtual void StopOutput() = 0;
    virtual void RequestQuit() = 0;
};

// What a compile request hands the file-writer feed.
struct SNvFileWriterStartInfo
{
    CNvString path;
    int64_t start = 0;
    int64_t end = 0;
    SNvVideoResolution resolution{};
    SNvRational frameRate{0, 1};
    SNvAudioResolution audioResolution{};
    CNvMap<CNvString, CNvVariant> configuration;
    uint32_t flags = 0; // compile flags
};

// The HDR transfer an export's settings ask for ("video-color-transfer", its words compared as they
// stand): 1 PQ ("st2084"), 2 HLG ("hlg", "hlg dolby vision"), 0 none. The writer tags and converts
// its pictures by it; the engine keeps an HDR export's pictures in half floats by it.
inline int32_t NvExportHdrTransferKind(const CNvMap<CNvString, CNvVariant>& configuration)
{
    const CNvString transfer = configuration.value(QStringLiteral("video-color-transfer")).ToString();
    if (transfer == QLatin1String("st2084"))
        return 1;
    if (transfer == QLatin1String("hlg") || transfer == QLatin1String("hlg dolby vision"))
        return 2;
    return 0;
}

// Whether the export's encoder is HEVC ("video-encoder-name", its case ignored, as the writer picks
// it): the one encoder the writer gives the HDR set-up (BT.2020 and the transfer in the stream).
// Any other encoder is sent SDR pictures, 8 bits, tone-mapped: HDR codes in a stream that says
// BT.709 would play washed out and dim.
inline bool NvExportEncoderTakesHdr(const CNvMap<CNvString, CNvVariant>& configuration)
{
    return configuration.value(QStringLiteral("video-encoder-name"))
               .ToString()
               .compare(QLatin1String("hevc"), Qt::CaseInsensitive) == 0;
}

// File-writer feed: converts frames and audio of an export and writes them ("File Writer Thread",
// made at the first export). Events: 1000 initialise, 1005 the audio source ended, 2000.
class INvStreamingFileWriterFeed
{
public:
    virtual CNvObject* Object() = 0;
    virtual void PostStart(const SNvFileWriterStartInfo& info) = 0;
    // Take references; the feed returns the credits when it writes or drops them.
    virtual void PostVideoFrame(INvVideoFrame* frame, int64_t streamTime) = 0;
    virtual void PostAudioSamples(INvAudioSamples* samples, int64_t streamTime) = 0;
    virtual void PostVideoStreamEnd() = 0;
    virtual void PostSourceEndEvent() = 0;
    // Any thread. Off: audio blocks posted from now on are not taken, their credits come straight
    // back (a recording that stops without waiting for the feed). The next start turns it on.
    virtual void SetAudioEnabled(bool enabled) = 0;
    virtual void SetStoppingFlag(bool stopping) = 0;
    // The video source could not start the export: the writer fails with result 4.
    virtual void AbortWithSourceError() = 0;
    // Whether the running export writes a decoded 8-bit 4:2:0 picture of its own size as it is
    // (SDR, YUV out): such a picture can skip the GPU. Any thread; false before the start is done.
    virtual bool TakesHostPictures() const { return false; }
    // A host picture of the running export that nobody holds, in the format and geometry of `like`
    // (an 8-bit 4:2:0 picture of the export's own size), for a picture made on the host to be
    // written into: the feed keeps such pictures from its start, so that an export makes none while
    // it runs. Any thread; false (and *out null) when the export takes no host pictures, `like` is
    // of another kind, or every kept picture is in use.
    virtual bool TakeFreeHostPicture(INvVideoFrame* like, INvVideoFrame** out)
    {
        (void)like;
        if (out)
            *out = nullptr;
        return false;
    }

protected:
    ~INvStreamingFileWriterFeed() = default;
};

// Capture devices: only their count is used (it sizes the engine's per-device tables).
class INvCaptureDeviceEnumerator
{
public:
    virtual ~INvCaptureDeviceEnumerator() = default;
    virtual int32_t GetDeviceCount() = 0;
};

// A preview widget's container as the streaming context binds timelines to it. Mode 1 shows a
// timeline's preview, 0 nothing. Ids are positive and never reused in a process; 0 names no live
// window. Created, changed and destroyed on the GUI thread; PresentFrame comes from engine threads.
class INvLiveWindowContainer
{
public:
    virtual ~INvLiveWindowContainer() = default;
    virtual int32_t GetLiveWindowId() = 0;
    virtual QWidget* Widget() = 0;
    virtual int32_t GetMode() = 0;
    virtual void SetMode(int32_t mode) = 0;
    virtual CNvProjTimeline* GetTimeline() = 0;
    virtual void AttachTimeline(CNvProjTimeline* timeline) = 0;
    virtual void DetachTimeline() = 0;
    // Canvas coordinates, centred and y up; an empty rectangle clears it.
    virtual void SetCanvasRect(const CNvRectF& rect) = 0;
    virtual void PresentFrame(INvVideoFrame* frame, int64_t streamTime,
                              const CNvStreamingVideoFrameInfo* frameInfo) = 0;
    // GUI thread: the widget's size in device pixels (each side rounded); 0 × 0 when unknown.
    virtual void GetPixelSize(int32_t* width, int32_t* height)
    {
        *width = 0;
        *height = 0;
    }
};

// Creates the engine's components. The engine calls it on the GUI thread while it is built (the file
// writer at the first export) and owns what it gets: CNvObject components through their Object(),
// the output and the enumerator through their virtual destructors. A null result leaves that
// component out: the engine logs it and goes on without it.
class INvStreamingComponentFactory
{
public:
    virtual ~INvStreamingComponentFactory() = default;
    // The GL parameter records are taken over by the component.
    virtual INvStreamingVideoSource* CreateVideoSource(INvStreamingEngineHost* engine,
                                                       SZebOglContextInitParams* glParams) = 0;
    virtual INvStreamingVideoProcessor* CreateVideoProcessor(INvStreamingEngineHost* engine,
                                                             SZebOglContextInitParams* glParams) = 0;
    virtual INvStreamingAudioSource* CreateAudioSource(INvStreamingEngineHost* engine) = 0;
    virtual INvStreamingOutputComponent* CreateStreamingOutput(INvStreamingEngineHost* engine) = 0;
    virtual INvStreamingFileWriterFeed* CreateFileWriterFeed(INvStreamingEngineHost* engine,
                                                             SZebOglContextInitParams* glParams) = 0;
    virtual INvCaptureDeviceEnumerator* CreateCaptureDeviceEnumerator() = 0;
    // One reference for the caller, or null when the system has no output device.
    virtual CNvAbstractAudioOutputDeviceInfo* CreateDefaultAudioOutputDeviceInfo() = 0;
    // GUI thread.
    virtual CNvWebReaderManager* CreateWebReaderManager() = 0;

    // The streaming context's side, on the GUI thread: a container for a preview widget (null on
    // failure); the frame synchronizer object for the "live window handler" thread, made from the
    // engine's synchronizer GL parameters, which it takes over (null: the thread runs without one);
    // and the notice to every live-window widget that a context is going away, so that each drops a
    // frame it holds from that context.
    virtual INvLiveWindowContainer* CreateLiveWindowContainer(CNvStreamingContext* context, int32_t mode,
                                                              QWidget* widget) = 0;
    virtual CNvObject* CreateFrameSynchronizer(CNvStreamingContext* context, SZebOglContextInitParams* glParams) = 0;
    virtual void NotifyLiveWindowsContextClosing(CNvStreamingContext* context) = 0;
};

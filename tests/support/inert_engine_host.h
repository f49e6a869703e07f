/*
 * Answers each host call with a fixed refusal, zero or null and holds no state, so a component
 * under test can be driven without an engine behind it. Calls may come in any order because no
 * answer depends on an earlier one. The exceptions to plain constants are the posted event, which
 * is consumed, and the two calls that write through a pointer.
 */
#pragma once
// A stand-in for the streaming engine that answers everything as an idle engine with nothing to
// give: no credits, no timelines, no grabber, notices dropped (events freed). Test hosts derive from
// it and override only what their component uses.

#include "engine/components/nv_streaming_engine_host.h"
#include "engine/foundation/nv_event.h"

namespace vantrel::test {

class InertEngineHost : public INvStreamingEngineHost
{
public:
    // As no credit is granted, the matching return has nothing to count; a derived host that
    // grants credits usually needs to override both halves of the pair.
    bool TryTakeVideoCredit() override { return false; }
    void ReturnVideoCredit() override {}
    bool TryTakeAudioCredit() override { return false; }
    void ReturnAudioCredit() override {}
    void DeliverAudioSamples(INvAudioSamples*, int64_t) override {}
    void NotifyAudioSourceEnd() override {}
    void NotifyVideoSourceEnd() override {}
    void PostSourceFrame(INvVideoFrame*, int32_t, int64_t, int64_t, CNvSourceVideoFrameDesc*) override {}
    void PostTrackSettled(int32_t, int32_t, int32_t, void*) override {}
    void PostStreamingOperation(SNvStreamingOperation*) override {}
    void OnProcessedVideoFrame(INvVideoFrame*, int64_t, CNvEngineTimeline*, int32_t,
                               const CNvStreamingVideoFrameInfo*, uint32_t) override
    {
    }
    void NotifyVideoStreamEnd() override {}
    int32_t GetGrabberPixelFormat() override { return -1; }
    bool HandSeekResultToGrabber(INvVideoFrame*, int64_t) override { return false; }
    void PresentVideoFrame(INvVideoFrame*, int64_t, const CNvStreamingVideoFrameInfo*) override {}
    void NotifyPlaybackEnd() override {}
    void NotifyVideoOutputDelay(int64_t, int64_t) override {}
    void NotifyAudioOutputDelay(int64_t) override {}
    void NotifyAudioPeakLevels(const void*, int64_t) override {}
    void NotifyFileError(int32_t, const CNvString&) override {}
    void PostStatus(int32_t, int64_t, int64_t, const CNvString&) override {}
    // The host takes ownership of the event, so it must come from new, and an override must delete
    // it or hand it on, or it leaks.
    void PostEngineEvent(CNvEvent* event) override { delete event; }
    void RegisterSourceObject(INvUnknown*) override {}
    uint64_t GetPoolSize(int32_t) override { return 0; }
    CNvEngineTimeline* GetEngineTimeline(int32_t) override { return nullptr; }
    // The sub-state pointer is optional, but when given it is written, so the caller never reads
    // an unset value.
    int32_t GetState(int32_t* subState) override
    {
        if (subState)
            *subState = 0;
        return 0;
    }
    int32_t GetCurrentTimelineId() override { return 0; }
    int32_t GetCurrentLiveWindowId() override { return 0; }
    uint32_t GetCreationFlags() override { return 0; }
    int32_t GetReaderLimit() override { return 24; }
    // Unlike the sub-state above, this pointer is written unchecked, so callers must pass a valid
    // address.
    void GetInterruptionObject(CNvInterruptionRefObject** object) override { *object = nullptr; }
    CNvWebReaderManager* GetWebReaderManager() override { return nullptr; }
    CNvAbstractAudioOutputDeviceInfo* GetAudioOutputDeviceInfo() override { return nullptr; }
    INvAudioSamplesAllocator* GetHostAudioSamplesAllocator() override { return nullptr; }
};

} // namespace vantrel::test

/*
 * Lets a video source run without the real engine, and keeps what it hands over so that tests can
 * check it afterwards. The source takes a credit, posts frames and an operation, and the engine
 * double either returns the credit at once or holds it in flight until the test releases it. Calls
 * may arrive on the source's thread while the test thread reads, so the recorded lists sit behind
 * one mutex and the tallies are atomic. Timelines must be registered with the engine before the
 * source is told to play or seek them by id.
 */
#pragma once
// What the video source tests share: a recording stand-in for the streaming engine, counting and
// scripted reader factories, and helpers that build engine timelines over index-marked clips.

#include "engine/components/nv_streaming_component_events.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_light_unknown.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/media/readers/nv_interruption_ref_object.h"
#include "engine/media/readers/nv_video_file_reader.h"
#include "engine/pipeline/nv_streaming_operation.h"
#include "engine/pipeline/nv_streaming_video_source.h"
#include "engine/project/descriptions/nv_engine_timeline.h"
#include "engine/project/descriptions/nv_engine_timeline_desc.h"
#include "engine/project/descriptions/nv_source_frame_desc.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "tests/engine/project/engine_desc_fakes.h"
#include "tests/support/indexed_clips.h"
#include "tests/support/inert_engine_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace vantrel::test {

// The render thread's picture services as the engine sets them up there: a host and a GPU picture
// allocator and a thread-checked effect resource manager over them. Made and shut down on the
// render thread.
struct SRenderThreadServices
{
    CNvComPtr<INvVideoFrameAllocator> hostAllocator, gpuAllocator;
    CNvComPtr<INvVideoEffectResourceManager> manager;

    // A part that cannot be made fails the test (fatally: call it under ASSERT_NO_FATAL_FAILURE).
    void Create()
    {
        ASSERT_EQ(NvCreateHostVideoFrameAllocator(0, hostAllocator.ReleaseAndGetAddressOf()), NV_NOERROR);
        ASSERT_EQ(
            NvCreateGpuVideoFrameAllocator(64 << 20, false, true, gpuAllocator.ReleaseAndGetAddressOf()),
            NV_NOERROR);
        // The manager is built over both allocators, so it has to come last. Each assertion leaves
        // the function at the first failure, and the later members then stay null.
        ASSERT_EQ(NvCreateVideoEffectResourceManager(hostAllocator.Get(), gpuAllocator.Get(), true,
                                                     manager.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
    }
    void Shutdown()
    {
        // Takes the parts down in the reverse of their making: the manager goes while both
        // allocators it was built over still work. Every pointer is used unchecked, so this needs
        // a Create that went through.
        manager->Shutdown();
        manager.Reset();
        gpuAllocator->Shutdown();
        hostAllocator->Shutdown();
    }
};

// A recording stand-in for the streaming engine: credits with a budget, every frame, operation and
// notice the source hands over, in order and with the thread that made the call.
class RecordingEngine : public InertEngineHost
{
public:
    struct SStatus
    {
        int32_t code;
        CNvString text;
    };
    struct SFileError
    {
        int32_t kind;
        CNvString path;
    };
    struct SFrame
    {
        // PostSourceFrame records 0 here; the tests tell pictures apart by track and stream time.
        int32_t timelineId;
        int32_t track;
        int64_t streamTime;
        int64_t sourceTime;
        int index; // the picture's index mark, -1 without a picture
        bool hasFrame;
    };
    struct SOperation
    {
        // 0 when the operation has no timeline. Registered ids start at 1, so the two cannot be
        // confused.
        int32_t timelineId;
        bool root;
        uint64_t operationNumber;
        int64_t time;
        int32_t seek;
    };

    RecordingEngine()
        : interruption(CNvComPtr<CNvInterruptionRefObject>::Adopt(new CNvInterruptionRefObject()))
    {
    }
    virtual ~RecordingEngine()
    {
        for (auto& entry : timelines)
            entry.second->Release();
    }

    // Registers a timeline built from the description under a new id.
    CNvEngineTimeline* AddTimeline(const CNvEngineTimelineDesc& description)
    {
        // The reference from Create stays with the map until the engine's destructor releases it.
        // The returned pointer is borrowed and must not be used after the engine is gone.
        CNvEngineTimeline* timeline = CNvEngineTimeline::Create(&description);
        timeline->SetEngineTimelineId(nextId);
        // The key is the id set on the line before, and the counter moves on afterwards: the first
        // timeline gets 1 and leaves 2 for the next.
        timelines[nextId++] = timeline;
        return timeline;
    }

    bool TryTakeVideoCredit() override
    {
        // A failed exchange reloads the count into the local, so the loop tests a fresh value each
        // time and cannot take the count below zero. With one credit and two callers, both may
        // read 1; one swaps in 0, the other reloads 0 and is refused.
        int32_t left = credits.load();
        while (left > 0)
            if (credits.compare_exchange_weak(left, left - 1)) {
                ++taken;
                return true;
            }
        return false;
    }
    void ReturnVideoCredit() override
    {
        // The credit is added before the event is posted, so a source woken by the event finds it
        // there.
        ++credits;
        ++returned;
        // The pointer is loaded once, so the test and the use see the same value. With no source
        // set, as in the clock tests, the credit is only counted and the test calls the source
        // directly.
        if (CNvObject* receiver = source.load())
            CNvObject::postEvent(receiver, new CNvEvent(NV_VIDEO_SOURCE_EVENT_VIDEO_CREDIT));
    }
    // Audio credits are granted without limit and left out of the taken tally, which balances
    // video credits only.
    bool TryTakeAudioCredit() override { return true; }
    void NotifyVideoSourceEnd() override { ++sourceEnds; }
    void PostSourceFrame(INvVideoFrame* frame, int32_t, int64_t streamTime, int64_t sourceTime,
                         CNvSourceVideoFrameDesc* description) override;
    void PostTrackSettled(int32_t, int32_t, int32_t, void*) override { ++settled; }
    void PostStreamingOperation(SNvStreamingOperation* operation) override;
    bool HandSeekResultToGrabber(INvVideoFrame* frame, int64_t) override
    {
        // Only answers without a picture are counted, as for seeks that were dropped, stopped or
        // past the end.
        if (!frame)
            ++grabAnswers;
        return true;
    }
    void NotifyFileError(int32_t kind, const CNvString& path) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        fileErrors.push_back({kind, path});
    }
    void PostStatus(int32_t code, int64_t, int64_t, const CNvString& text = CNvString()) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        statuses.push_back({code, text});
    }
    void RegisterSourceObject(INvUnknown*) override { ++registered; }
    CNvEngineTimeline* GetEngineTimeline(int32_t id) override
    {
        // An unknown id gives null, which the test with timeline 9999 relies on. No reference is
        // added here, unlike in GetInterruptionObject.
        const auto it = timelines.find(id);
        return it == timelines.end() ? nullptr : it->second;
    }
    int32_t GetState(int32_t* subState = nullptr) override
    {
        if (subState)
            *subState = 0;
        return state;
    }
    uint32_t GetCreationFlags() override { return creationFlags; }
    void GetInterruptionObject(CNvInterruptionRefObject** object) override
    {
        if (!object)
            return;
        // The caller receives a reference of its own and has to release it.
        interruption->AddRef();
        *object = interruption.Get();
    }

    int CountStatus(int32_t code)
    {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const SStatus& s : statuses)
            n += s.code == code;
        return n;
    }
    int CountFileErrors(int32_t kind)
    {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const SFileError& e : fileErrors)
            n += e.kind == kind;
        return n;
    }
    std::vector<SFrame> Frames()
    {
        // The copy is made under the lock, so a test can walk it while the source keeps adding. It
        // does not grow, so a waiting loop has to ask again on each round.
        std::lock_guard<std::mutex> lock(mutex);
        return frames;
    }
    std::vector<SOperation> Operations()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return operations;
    }

    std::map<int32_t, CNvEngineTimeline*> timelines;
    int32_t nextId = 1;
    // Guards the four vectors below; the atomic counters do without it.
    std::mutex mutex;
    std::vector<SStatus> statuses;
    std::vector<SFileError> fileErrors;
    std::vector<SFrame> frames;
    std::vector<SOperation> operations;
    std::atomic<int> registered{0};
    std::atomic<int> settled{0};
    std::atomic<int> sourceEnds{0};
    // Tests overwrite this to set the pace: 1000 so that credits do not run out, 3 to make
    // playback wait for returns, 0 to let the seek queue fill. Setting it leaves taken and
    // returned alone, so their balance still holds.
    std::atomic<int32_t> credits{6};
    std::atomic<int> taken{0};
    std::atomic<int> returned{0};
    // Operations handed over and not yet finished by a stand-in processor (credits in flight).
    std::atomic<int> inFlight{0};
    // When set, the stand-in processor finishes every operation at once (returns its credit).
    std::atomic<bool> finishOperations{true};
    // Receives the credit events. The seek fixture clears it before handing the source to
    // deleteLater, so that later returns post nothing to a dying object.
    std::atomic<CNvObject*> source{nullptr};
    std::atomic<int> grabAnswers{0};
    std::atomic<int32_t> state{3};
    uint32_t creationFlags = 0;
    CNvComPtr<CNvInterruptionRefObject> interruption;
};

inline void RecordingEngine::PostSourceFrame(INvVideoFrame* frame, int32_t, int64_t streamTime,
                                             int64_t sourceTime, CNvSourceVideoFrameDesc* description)
{
    // The mark is read now because the record keeps only the number, not a reference to the
    // picture.
    const int index = frame ? FrameIndexOf(frame) : -1;
    std::lock_guard<std::mutex> lock(mutex);
    frames.push_back(
        {0, description ? description->trackIndex : -1, streamTime, sourceTime, index, frame != nullptr});
}

inline void RecordingEngine::PostStreamingOperation(SNvStreamingOperation* operation)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        operations.push_back({operation->timeline ? operation->timeline->EngineTimelineId() : 0,
                              operation->root, operation->operationNumber, operation->time, operation->seek});
    }
    // The operation belongs to this function and is deleted on the next line, so the flag must be
    // saved first.
    const bool root = operation->root;
    delete operation;
    // Only root operations carry a credit.
    if (!root)
        return;
    // In state 0 the credit comes back even when the test asked to hold operations.
    if (state == 0 || finishOperations) {
        ReturnVideoCredit();
    } else {
        // The credit stays out until the test lowers this count and calls ReturnVideoCredit
        // itself, doing both for each operation held.
        ++inFlight;
    }
}

// A reader that answers scripted pictures: each call of GetNextFrame takes the next entry
// (a picture time, or a failure code when negative) and answers the host frame of that time.
class ScriptedReader : public CNvLightUnknown, public INvVideoFileReader
{
public:
    NV_DECLARE_IUNKNOWN
    ScriptedReader(int32_t type, int64_t duration) : m_type(type), m_duration(duration) {}

    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override
    {
        if (iid == IID_INvVideoFileReader)
            return GetInterface(static_cast<INvVideoFileReader*>(this), out);
        return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
    }
    int32_t GetStreamCount() override { return streams; }
    NvResult GetStreamInfo(int32_t, SNvVideoStreamInfo* out) override
    {
        *out = SNvVideoStreamInfo{};
        // Every stream index gets the same answer. The size matches the pictures of MakeFrame, and
        // 25 frames per second means 40000 time units a frame, with 1000000 to the second.
        out->duration = m_duration;
        out->width = 64;
        out->height = 48;
        out->frameRate = {25, 1};
        out->pixelAspectRatio = {1, 1};
        return NV_NOERROR;
    }
    NvResult GetFrameAtTime(int64_t time, int64_t, const void*, int32_t, const SNvVideoReaderRequestOptions*,
                            INvVideoFrame** out) override
    {
        // Bypasses the script: the picture carries exactly the requested time, and no entry is
        // used up.
        requestedTimes.push_back(time);
        return MakeFrame(time, out);
    }
    NvResult Seek(int64_t time, int64_t) override
    {
        // The seek is noted even when seekResult is a failure. The script does not move, so a test
        // must script the pictures that should follow the seek.
        seeks.push_back(time);
        return seekResult;
    }
    NvResult GetNextFrame(const void*, int32_t, void*, INvVideoFrame** out) override
    {
        *out = nullptr;
        if (script.empty())
            return NV_E_END_OF_STREAM;
        const int64_t next = script.front();
        // The entry is used up and counted before it is judged, so scripted failures count as
        // reads and the end of the stream does not. A script of 0, 40000 and one failure gives two
        // pictures, the failure, then end of stream, with reads at 3. Time 0 is a picture, as only
        // negative entries are failures.
        script.erase(script.begin());
        ++reads;
        if (next < 0)
            return NvResult(next);
        return MakeFrame(next, out);
    }
    NvResult QueueCueTime(int64_t time, int32_t skip) override
    {
        // Only the lowest bit of skip is kept: 3 is stored as true, 2 as false.
        cues.push_back({time, (skip & 1) != 0});
        return NV_NOERROR;
    }
    int32_t GetReaderType() override { return m_type; }

    static NvResult MakeFrame(int64_t time, INvVideoFrame** out)
    {
        // Made on the first call and shared by all readers; the language guards this
        // initialisation when several threads arrive together.
        static CNvComPtr<INvVideoFrameAllocator> allocator = [] {
            CNvComPtr<INvVideoFrameAllocator> made;
            NvCreateHostVideoFrameAllocator(0, made.ReleaseAndGetAddressOf());
            return made;
        }();
        SNvImagePosition position{64, 48, 0, 0};
        const SNvRational one{1, 1};
        CNvComPtr<INvVideoFrame> frame;
        const NvResult result =
            allocator->AllocateVideoFrame(10, &position, &one, &one, 0, frame.ReleaseAndGetAddressOf());
        // On failure the caller's pointer is left as it was; GetNextFrame has already set it to
        // null.
        if (NV_FAILED(result))
            return result;
        frame->SetStreamTime(time);
        *out = frame.Detach();
        return NV_NOERROR;
    }

    std::vector<int64_t> script;
    std::vector<int64_t> seeks;
    std::vector<int64_t> requestedTimes;
    std::vector<SNvCuePoint> cues;
    NvResult seekResult = NV_NOERROR;
    int32_t streams = 1;
    int reads = 0;

protected:
    // Being protected, it rules out readers on the stack and a direct delete from a test; they
    // live on the heap and end with their last reference.
    ~ScriptedReader() override = default;

private:
    int32_t m_type;
    int64_t m_duration;
};

// A factory that counts its calls and makes readers through a function (or fails with a code).
class CountingFactory : public CNvLightUnknown, public INvVideoFileReaderFactory
{
public:
    NV_DECLARE_IUNKNOWN
    using Maker =
        std::function<NvResult(const CNvString& path, const CNvVideoReaderOptions&, INvVideoFileReader**)>;
    explicit CountingFactory(Maker maker) : m_maker(std::move(maker)) {}
    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override
    {
        if (iid == IID_INvVideoFileReaderFactory)
            return GetInterface(static_cast<INvVideoFileReaderFactory*>(this), out);
        return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
    }
    NvResult CreateReader(const CNvString& path, const CNvVideoReaderOptions& options, void*,
                          const SNvAVFileInfo*, INvVideoFileReader** out) override
    {
        // Counted before the maker runs, so calls that fail are included. The maker must not be
        // empty, and whatever it captures by reference has to outlive the factory.
        ++calls;
        paths.push_back(path);
        lastOptions = options;
        return m_maker(path, options, out);
    }
    std::atomic<int> calls{0};
    std::vector<CNvString> paths;
    CNvVideoReaderOptions lastOptions;

protected:
    ~CountingFactory() override = default;

private:
    Maker m_maker;
};

// Clip callback answering properties, with an optional key-frame index.
class PipelineClipCallback : public FakeClipCallback
{
public:
    bool DetectVideoFileKeyframeInterval(uint8_t, INvAVFileExtraInfo** info) override
    {
        if (!keyframes || !info)
            return false;
        // The reference added here is for the caller. The field itself owns nothing, so the test
        // must keep the index alive while the callback is in use.
        keyframes->AddRef();
        *info = keyframes;
        return true;
    }
    INvAVFileExtraInfo* keyframes = nullptr;
};

inline SNvVideoResolution Resolution(int32_t width = 320, int32_t height = 240)
{
    return SNvVideoResolution{width, height, 1, 1, 1, 1, 0};
}

} // namespace vantrel::test

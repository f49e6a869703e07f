#pragma once
// What the capture device tests share: an engine stand-in that keeps the video and audio credit
// budgets, a device callback that takes and returns credits through it like the video source and
// records what the devices deliver, host frames of a chosen picture, and a CNvThread with a render
// context current whose event loop runs the devices' timers and events.

#include "engine/components/nv_streaming_engine_host.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_event.h"
#include "engine/foundation/nv_object.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_wait_object.h"
#include "engine/media/frames/nv_audio_samples.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/pipeline/capture/nv_video_capture_device.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "tests/engine/effects/gpu_image_effect_test_support.h"
#include "tests/engine/render/render_test_support.h"
#include "tests/support/gl_test_environment.h"
#include "tests/support/inert_engine_host.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

namespace vantrel::test {

// The engine as far as credits go: a video and an audio budget.
class CCreditHost : public InertEngineHost
{
public:
    CCreditHost(int32_t video, int32_t audio)
        : videoBudget(video), audioBudget(audio), videoLeft(video), audioLeft(audio)
    {
    }

    bool TryTakeVideoCredit() override { return Take(videoLeft); }
    void ReturnVideoCredit() override { ++videoLeft; }
    bool TryTakeAudioCredit() override { return Take(audioLeft); }
    void ReturnAudioCredit() override { ++audioLeft; }
    int32_t GetState(int32_t* subState) override
    {
        if (subState)
            *subState = 0;
        return NV_STREAMING_STATE_CAPTURE_PREVIEW;
    }

    const int32_t videoBudget, audioBudget;
    std::atomic<int32_t> videoLeft, audioLeft;

private:
    static bool Take(std::atomic<int32_t>& left)
    {
        int32_t n = left.load();
        while (n > 0)
            if (left.compare_exchange_weak(n, n - 1))
                return true;
        return false;
    }
};

struct SDeliveredFrame
{
    int64_t streamTime;
    int32_t width, height, format, rotation;
    CNvComPtr<INvVideoFrame> frame; // kept only when asked
};

struct SDeliveredBlock
{
    int64_t streamTime;
    int32_t rate, format, channels, count;
    bool silent;
};

// Behaves towards a device like the video source: credits through the host, and each delivered
// frame or block is used at once, so its credit comes straight back.
class CRecordingCaptureCallback : public INvVideoCaptureDeviceCallback
{
public:
    explicit CRecordingCaptureCallback(CCreditHost* host) : m_host(host) {}

    void OnCapturedVideoFrame(INvVideoFrame* frame, int32_t) override
    {
        SImagePosition position = Position(frame);
        {
            std::lock_guard<std::mutex> lock(mutex);
            frames.push_back({frame->GetStreamTime(), position.width, position.height,
                              frame->GetPixelFormat(), frame->GetDisplayRotation(),
                              keepFrames ? CNvComPtr<INvVideoFrame>(frame) : CNvComPtr<INvVideoFrame>()});
        }
        m_host->ReturnVideoCredit();
        changed.notify_all();
    }
    void OnCapturedAudioSamples(INvAudioSamples* samples, int32_t) override
    {
        SNvAudioSamplesPlanes planes{};
        samples->GetPlanes(&planes);
        bool silent = true;
        const int32_t count = samples->GetActualSampleCount();
        const int32_t channels = samples->GetChannelCount();
        const int16_t* interleaved = reinterpret_cast<const int16_t*>(planes.planes[0]);
        for (int32_t i = 0; samples->GetSampleFormat() == 1 && i < count * channels; ++i)
            silent = silent && interleaved[i] == 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            blocks.push_back({samples->GetStreamTime(), samples->GetSampleRate(), samples->GetSampleFormat(),
                              channels, count, silent});
        }
        m_host->ReturnAudioCredit();
    }
    void OnCaptureError(NvResult, int32_t) override {}
    void OnRecordingError(NvResult error, int32_t) override { recordingErrors.push_back(error); }
    void OnCaptureDeviceNotification(bool value, int32_t code) override
    {
        notifications.push_back({value, code});
    }
    void OnRecordingDuration(int32_t, int64_t, int64_t) override {}
    bool TryTakeVideoCredit() override { return m_host->TryTakeVideoCredit(); }
    void ReturnVideoCredit() override { m_host->ReturnVideoCredit(); }
    bool TryTakeAudioCredit() override { return m_host->TryTakeAudioCredit(); }
    void ReturnAudioCredit() override { m_host->ReturnAudioCredit(); }
    void OnGrabbedFrame(INvVideoFrame* frame, int64_t timestamp) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            grabbed.push_back({timestamp, Position(frame).width, Position(frame).height,
                               frame->GetPixelFormat(), frame->GetDisplayRotation(),
                               CNvComPtr<INvVideoFrame>(frame)});
        }
        changed.notify_all();
        if (onGrabbed)
            onGrabbed(frame);
    }

    std::vector<SDeliveredFrame> Frames()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames;
    }
    std::vector<SDeliveredFrame> Grabbed()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return grabbed;
    }
    std::vector<SDeliveredBlock> Blocks()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return blocks;
    }
    void ClearFrames()
    {
        std::lock_guard<std::mutex> lock(mutex);
        frames.clear();
    }
    bool WaitForGrabbed(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return grabbed.size() >= count; });
    }

    bool keepFrames = false;
    std::function<void(INvVideoFrame*)> onGrabbed;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SDeliveredFrame> frames, grabbed;
    std::vector<SDeliveredBlock> blocks;
    std::vector<NvResult> recordingErrors;
    std::vector<std::pair<bool, int32_t>> notifications;

private:
    using SImagePosition = SNvImagePosition;
    static SNvImagePosition Position(INvVideoFrame* frame)
    {
        SNvImagePosition p{};
        frame->GetImagePosition(&p);
        return p;
    }
    CCreditHost* m_host;
};

// A host RGBA frame of the picture (8-bit values, top row first).
inline CNvComPtr<INvVideoFrame> HostRgbaFrame(INvVideoFrameAllocator* allocator, const SPicture& picture)
{
    const SNvImagePosition position{picture.width, picture.height, 0, 0};
    const SNvRational square{1, 1};
    CNvComPtr<INvVideoFrame> frame;
    EXPECT_EQ(allocator->AllocateVideoFrame(NV_PIXFMT_RGBA, &position, &square, &square, 0,
                                            frame.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    SNvVideoFramePlanes planes{};
    frame->GetPlanes(&planes);
    const std::vector<uint8_t> bytes = ToBytes(picture);
    for (int y = 0; y < picture.height; ++y)
        std::memcpy(planes.planes[0] + y * planes.pitches[0], bytes.data() + size_t(y * picture.width * 4),
                    size_t(picture.width * 4));
    return frame;
}

// Runs a function on the thread of an object: the event carries it.
class CTaskEvent : public CNvEvent
{
public:
    explicit CTaskEvent(std::function<void()> fn) : CNvEvent(1500), task(std::move(fn)) {}
    std::function<void()> task;
};

class CTaskRunner : public CNvObject
{
protected:
    void customEvent(CNvEvent* event) override
    {
        if (event->type() == 1500)
            static_cast<CTaskEvent*>(event)->task();
    }
};

// A CNvThread whose event loop runs with a render context current and a resource manager of the
// engine's kind (built-in effects registered), like the video source's thread.
class CGlCaptureThread : public CNvThread
{
public:
    CGlCaptureThread() { setObjectName(CNvString("Capture test thread")); }
    ~CGlCaptureThread() override
    {
        quit();
        PumpUntil([this] { return isFinished(); });
        wait();
    }

    bool Start()
    {
        NvRegisterBuiltinVideoEffects();
        start();
        PumpUntil([this] { return m_ready.load() != 0; });
        return m_ready.load() == 1;
    }

    // Runs fn on the thread and returns when it has run, processing the GUI thread's events meanwhile.
    void Run(const std::function<void()>& fn)
    {
        if (!m_runner)
            return;
        std::atomic<bool> done{false};
        CNvObject::postEvent(m_runner, new CTaskEvent([&] {
                                 fn();
                                 done.store(true);
                             }));
        PumpUntil([&] { return done.load(); });
    }

    // Lets the event loop run for a while (devices' timers fire meanwhile).
    static void PumpUntil(const std::function<bool()>& condition)
    {
        while (!condition()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QThread::msleep(1);
        }
    }

    CZebContext* context = nullptr;
    CNvComPtr<INvVideoEffectResourceManager> manager;
    CNvComPtr<INvVideoFrameAllocator> hostAllocator;
    CNvComPtr<INvVideoFrameAllocator> gpuAllocator;

protected:
    void run() override
    {
        std::unique_ptr<CZebDevice, DeviceDeleter> device(CZebDevice::Create(ZEB_BACKEND_OPENGL));
        context = CreateRenderContext(device.get());
        if (!context || !context->MakeCurrent()) {
            m_ready.store(2);
            return;
        }
        NvCreateHostVideoFrameAllocator(0, hostAllocator.ReleaseAndGetAddressOf());
        NvCreateGpuVideoFrameAllocator(64 << 20, false, true, gpuAllocator.ReleaseAndGetAddressOf());
        NvCreateVideoEffectResourceManager(hostAllocator.Get(), gpuAllocator.Get(), true,
                                           manager.ReleaseAndGetAddressOf());
        m_runner = new CTaskRunner;
        m_ready.store(manager ? 1 : 2);
        CNvThread::run();
        delete m_runner;
        m_runner = nullptr;
        if (manager)
            manager->Shutdown();
        manager.Reset();
        if (gpuAllocator)
            gpuAllocator->Shutdown();
        gpuAllocator.Reset();
        hostAllocator.Reset();
        context->DoneCurrent();
        delete context;
        context = nullptr;
    }

private:
    std::atomic<int> m_ready{0};
    CTaskRunner* m_runner = nullptr;
};

// One render thread for a whole test suite (SetUpTestSuite / TearDownTestSuite): each GL context
// made on a thread hands a surface over through the GUI thread, which is slow.
class CSharedGlCaptureThread
{
public:
    static void Acquire()
    {
        if (s_thread || !GlContextAvailable())
            return;
        s_thread = new CGlCaptureThread;
        if (!s_thread->Start())
            Release();
    }
    static void Release()
    {
        delete s_thread;
        s_thread = nullptr;
    }
    // Without GL (the tests skip then) a thread that was never started and runs nothing.
    static CGlCaptureThread& Get()
    {
        static CGlCaptureThread* idle = new CGlCaptureThread;
        return s_thread ? *s_thread : *idle;
    }

private:
    static inline CGlCaptureThread* s_thread = nullptr;
};

} // namespace vantrel::test

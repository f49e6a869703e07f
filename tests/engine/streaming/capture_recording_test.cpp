// Capture mode end to end through the engine with every real component: the emulated device and the
// buffer device preview (their frames reach the live window the capture is bound to) and record
// about two seconds through the file-writer feed, which ffprobe reads back with the capture size,
// H.264 and as many frames as were shown while recording. The notices arrive in their order, the
// engine is in state 1 from the request on, a stop while recording leaves a complete file, and
// after each scenario both credit budgets are whole.

#include "engine/audio/nv_audio_effect_members.h"
#include "engine/foundation/nv_thread.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/streaming/nv_streaming_context.h"
#include "engine/streaming/nv_streaming_context_callback.h"
#include "engine/streaming/nv_streaming_engine.h"
#include "tests/support/gl_test_environment.h"
#include "tests/support/ignoring_engine_callback.h"
#include "tests/support/media_probe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::test {
namespace {

// Drives a streaming engine through capture preview, recording and frame grabbing, and judges it
// by what it reports and by the file it writes. The fixture builds a new engine for each test and
// connects it to a callback that logs notices as text lines and counts frames under a mutex. A
// test starts a preview, waits for a count or a notice with the pumping helpers, which keep the
// event loop running meanwhile, then stops and compares. A preview has to run before a recording
// is requested, and a file is probed once its recording or the whole engine has been stopped.
constexpr int32_t kLiveWindow = 7;
constexpr int kToolWaitMs = 120000;

// Turns engine notices into lines such as "started 0", so that tests can compare their order or
// wait for one of them. The lists are only appended to, which means a notice once seen stays seen
// for the rest of the test.
class CaptureCallback : public IgnoringEngineCallback
{
public:
    void OnVideoFrameReady(INvVideoFrame* frame, int64_t streamTime, int32_t liveWindowId,
                           const CNvStreamingVideoFrameInfo*) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Frames for another live window are neither counted nor measured, so the counts cover
        // just the window the tests bind.
        if (liveWindowId != kLiveWindow)
            return;
        SNvImagePosition position{};
        frame->GetImagePosition(&position);
        shown.push_back(streamTime);
        // The engine hands the frame to the recording right after showing it.
        if (engine && engine->IsWritingCapture(streamTime))
            ++recorded;
        width = position.width;
        height = position.height;
    }
    void OnCaptureDeviceCapability(int32_t i) override { Add("caps " + std::to_string(i)); }
    void OnCapturePreviewResolution(int32_t i) override { Add("preview " + std::to_string(i)); }
    void OnCaptureDeviceStarted(int32_t i) override { Add("started " + std::to_string(i)); }
    void OnCaptureDeviceError(int32_t i, int32_t r) override
    {
        Add("error " + std::to_string(i) + " " + std::to_string(r));
    }
    void OnCaptureDeviceStopped(int32_t i) override { Add("stopped " + std::to_string(i)); }
    // This notice is logged as "recording", the line the tests wait for to know that a requested
    // recording has begun.
    void OnCaptureDeviceReserved(int32_t i) override { Add("recording " + std::to_string(i)); }
    void OnCaptureRecordingFinished(int32_t i) override { Add("finished " + std::to_string(i)); }
    void OnCaptureRecordingFailed(int32_t i) override { Add("failed " + std::to_string(i)); }
    void OnStreamingEngineStateChanged(int32_t state) override { Add("state " + std::to_string(state)); }

    // Takes the mutex itself, as do the readers below. The mutex is not recursive, so calling any
    // of them with it already held would deadlock.
    void Add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        notices.push_back(line);
    }
    // Returns a copy, so the caller can compare at leisure while further notices are being added.
    std::vector<std::string> Notices()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return notices;
    }
    size_t ShownCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return shown.size();
    }
    std::vector<int64_t> Shown()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return shown;
    }
    // Matches the whole line: "started 1" does not satisfy a wait for "started 10".
    bool Has(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(notices.begin(), notices.end(), line) != notices.end();
    }

    std::mutex mutex;
    std::vector<std::string> notices;
    std::vector<int64_t> shown;
    int32_t width = 0, height = 0;
    // Not owned: the fixture holds the engine. While this is null, frames are still counted as
    // shown but not as recorded.
    CNvStreamingEngine* engine = nullptr;
    // Atomic because the tests read it without taking the mutex.
    std::atomic<int> recorded{0};
};

class CaptureRecording : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VANTREL_REQUIRE_GL();
        ASSERT_TRUE(dir.isValid());
        NvRegisterBuiltinAudioEffects();
        engine.reset(NvCreateStreamingEngine(0, NvGetStreamingComponentFactory()));
        ASSERT_TRUE(engine);
        // Set before the callback is registered, so that the first frame delivered can already be
        // checked against the recording state.
        callback.engine = engine.get();
        engine->SetCallback(&callback);
        // The engine's components start on their threads; let them initialise.
        PumpFor(200);
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion in SetUp failed, and then there may be no engine.
        if (engine) {
            // The credits are compared after the stop, when frames in flight should have given
            // theirs back. A test that has already stopped the engine stops it a second time here.
            engine->Stop(0);
            EXPECT_EQ(engine->GetVideoCredits(), engine->GetVideoBudget());
            EXPECT_EQ(engine->GetAudioCredits(), 14);
        }
        engine.reset();
    }
    // The limit counts rounds, not elapsed time: a round handles events for about 5 ms at most and
    // then sleeps 1 ms, so 60000 rounds can last well over a minute. The condition is evaluated
    // once more after the loop, so one that comes true in the last round still counts. It must
    // therefore bear repeated calls.
    template <typename Condition> bool PumpUntil(Condition condition, int ms = 60000)
    {
        for (int i = 0; i < ms && !condition(); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            NvSleepMilliseconds(1);
        }
        return condition();
    }
    void PumpFor(int ms)
    {
        for (int i = 0; i < ms; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            NvSleepMilliseconds(1);
        }
    }
    // Frames shown with a stream time at or after `from`.
    size_t ShownFrom(int64_t from)
    {
        size_t n = 0;
        // Walks a copy of the times, so the callback's mutex is free during the count. With from =
        // 2000000, the times 1960000, 2000000 and 2040000 give 2.
        for (int64_t t : callback.Shown())
            n += t >= from ? 1 : 0;
        return n;
    }

    QTemporaryDir dir;
    CaptureCallback callback;
    // Declared after the callback and the directory, so it is destroyed before them even without
    // the reset in TearDown.
    std::unique_ptr<CNvStreamingEngine> engine;
};

TEST_F(CaptureRecording, EmulatedDevicePreviewsAndRecordsTwoSecondsThroughTheFileWriter)
{
    ASSERT_GE(engine->CaptureDeviceCount(), 1);
    ASSERT_TRUE(engine->StartCapturePreview(0, kLiveWindow, 0, 0, nullptr, 0, 0));
    // Checked without pumping in between: the state has to be set by the time the start call
    // returns.
    EXPECT_EQ(engine->GetState(), NV_STREAMING_STATE_CAPTURE_PREVIEW);
    ASSERT_TRUE(PumpUntil([&] { return callback.ShownCount() >= 5; }));
    // Notices of the start in their order: preview format, capabilities, started.
    const std::vector<std::string> start = callback.Notices();
    const std::vector<std::string> expected = {"state 1", "preview 0", "caps 0", "started 0"};
    // Guards the next line, which would step past the end of a shorter list. Notices after the
    // fourth are ignored.
    ASSERT_GE(start.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(start.begin(), start.begin() + 4), expected);
    const SNvVideoResolution preview = engine->CapturePreviewResolution(0);
    EXPECT_GT(preview.width, 0);
    EXPECT_EQ(callback.width, preview.width);
    EXPECT_EQ(callback.height, preview.height);

    const QString path = dir.filePath(QStringLiteral("emulated.mp4"));
    // At least five frames have been shown, so the list is not empty. Stream times are in
    // microseconds: if the last one is 160000, the wait below ends with a frame at 2160000 or
    // later.
    const int64_t before = callback.Shown().back();
    ASSERT_TRUE(engine->StartCaptureRecording(path, 1.0f, {}, 0));
    ASSERT_TRUE(PumpUntil([&] { return callback.Has("recording 0"); }));
    ASSERT_TRUE(PumpUntil([&] { return ShownFrom(before + 2000000) >= 1; }));
    engine->StopCaptureRecording(true);
    // Leaves time for a late failure notice; without it the next check could pass merely because
    // the notice was still on its way.
    PumpFor(100);
    EXPECT_FALSE(callback.Has("failed 0"));

    const QJsonObject probe = ProbeStreamsAndFormat(path, kToolWaitMs);
    const QJsonObject video = ProbedStreamOf(probe, "video");
    ASSERT_FALSE(video.isEmpty()) << "no video stream in " << path.toStdString();
    EXPECT_EQ(video.value("codec_name").toString(), QStringLiteral("h264"));
    EXPECT_EQ(video.value("width").toInt(), preview.width);
    EXPECT_EQ(video.value("height").toInt(), preview.height);
    const QJsonObject audio = ProbedStreamOf(probe, "audio");
    EXPECT_FALSE(audio.isEmpty());
    // As many frames as went to the recording (one more or less where the stop met a frame on its
    // way), at least two seconds of them.
    const int frames = video.value("nb_read_frames").toString().toInt();
    EXPECT_NEAR(frames, callback.recorded.load(), 1);
    // The tolerance above would accept an empty video against a count of one, so a minimum is
    // required as well.
    EXPECT_GE(frames, 10);

    engine->Stop(0);
    EXPECT_EQ(engine->GetState(), NV_STREAMING_STATE_STOPPED);
    EXPECT_TRUE(PumpUntil([&] { return callback.Has("stopped 0"); }));
}

TEST_F(CaptureRecording, StoppingTheEngineWhileRecordingLeavesAPlayableFile)
{
    ASSERT_TRUE(engine->StartCapturePreview(0, kLiveWindow, 0, 0, nullptr, 0, 0));
    ASSERT_TRUE(PumpUntil([&] { return callback.ShownCount() >= 3; }));
    // The test does not create the folder "sub", so the file can exist only if the engine makes
    // it.
    const QString path = dir.filePath(QStringLiteral("sub/stopped.mp4"));
    ASSERT_TRUE(engine->StartCaptureRecording(path, 1.0f, {}, 0));
    const size_t at = callback.ShownCount();
    // Waits for 20 frames though 10 are required below, which leaves room for frames shown before
    // the recording took hold.
    ASSERT_TRUE(PumpUntil([&] { return callback.ShownCount() >= at + 20; }));
    engine->Stop(0);
    EXPECT_TRUE(QFile::exists(path));
    const QJsonObject video = ProbedStreamOf(ProbeStreamsAndFormat(path, kToolWaitMs), "video");
    ASSERT_FALSE(video.isEmpty());
    EXPECT_GE(video.value("nb_read_frames").toString().toInt(), 10);
}

TEST_F(CaptureRecording, RecordingRequestsOutsideCaptureAreRefused)
{
    EXPECT_FALSE(engine->StartCaptureRecording(dir.filePath(QStringLiteral("none.mp4")), 1.0f, {}, 0));
    // Device indexes start at 0, so the count plus 5 lies beyond the last device. The state check
    // that follows shows that neither refusal moved the engine out of its stopped state.
    EXPECT_FALSE(engine->StartCapturePreview(engine->CaptureDeviceCount() + 5, kLiveWindow, 0, 0, nullptr, 0, 0));
    EXPECT_EQ(engine->GetState(), NV_STREAMING_STATE_STOPPED);
    EXPECT_EQ(engine->SendBufferCaptureFrame(nullptr, 0), NvResult(0x86666006));
}

TEST_F(CaptureRecording, BufferDeviceShowsAndRecordsHandedInFramesFromAnotherThread)
{
    constexpr int32_t kW = 320, kH = 240;
    ASSERT_TRUE(engine->StartBufferCapturePreview(kLiveWindow, kW, kH, {25, 1}, 0, false, 0));
    const int32_t index = engine->BufferCaptureDeviceIndex();
    ASSERT_TRUE(PumpUntil([&] { return callback.Has("started " + std::to_string(index)); }));

    CNvComPtr<INvVideoFrameAllocator> allocator;
    ASSERT_EQ(NvCreateHostVideoFrameAllocator(0, allocator.ReleaseAndGetAddressOf()), NV_NOERROR);
    std::atomic<bool> quit{false};
    std::atomic<int> sent{0};
    const QString path = dir.filePath(QStringLiteral("buffer.mp4"));
    std::thread feeder([&] {
        // Times advance by 40000 microseconds per frame, matching both the 25 frames per second
        // requested above and the 40 ms sleep. A new frame is allocated each round, so one already
        // handed in is never overwritten here.
        int64_t ts = 5000000;
        while (!quit.load()) {
            const SNvImagePosition position{kW, kH, 0, 0};
            const SNvRational square{1, 1};
            CNvComPtr<INvVideoFrame> frame;
            if (NV_FAILED(allocator->AllocateVideoFrame(NV_PIXFMT_RGBA, &position, &square, &square, 0,
                                                        frame.ReleaseAndGetAddressOf())))
                break;
            SNvVideoFramePlanes planes{};
            frame->GetPlanes(&planes);
            // Rows are filled one by one because the pitch may exceed the 1280 bytes of pixels.
            // The value changes with each frame: 5000000 gives 125 and 5040000 gives 126.
            for (int y = 0; y < kH; ++y)
                std::memset(planes.planes[0] + y * planes.pitches[0], (ts / 40000) % 200, size_t(kW * 4));
            if (engine->SendBufferCaptureFrame(frame.Get(), ts) == NV_NOERROR)
                ++sent;
            ts += 40000;
            NvSleepMilliseconds(40);
        }
    });
    EXPECT_TRUE(PumpUntil([&] { return callback.ShownCount() >= 5; }));
    EXPECT_EQ(callback.width, kW);
    EXPECT_EQ(callback.height, kH);
    ASSERT_TRUE(engine->StartCaptureRecording(path, 1.0f, {}, 0));
    ASSERT_TRUE(PumpUntil([&] { return callback.Has("recording " + std::to_string(index)); }));
    const size_t at = callback.ShownCount();
    EXPECT_TRUE(PumpUntil([&] { return callback.ShownCount() >= at + 50; }));
    engine->StopCaptureRecording(true);
    // Capture stops while frames keep coming from the other thread.
    engine->Stop(0);
    // The flag must be set before the join, or the join would never return. The thread uses the
    // engine and this test's locals by reference, so it has to end before they go away.
    quit.store(true);
    feeder.join();
    EXPECT_GT(sent.load(), 0);

    const QJsonObject probe = ProbeStreamsAndFormat(path, kToolWaitMs);
    const QJsonObject video = ProbedStreamOf(probe, "video");
    ASSERT_FALSE(video.isEmpty());
    EXPECT_EQ(video.value("codec_name").toString(), QStringLiteral("h264"));
    EXPECT_EQ(video.value("width").toInt(), kW);
    EXPECT_EQ(video.value("height").toInt(), kH);
    // The buffer device has no sound: the recording has none either.
    EXPECT_TRUE(ProbedStreamOf(probe, "audio").isEmpty());
    const int frames = video.value("nb_read_frames").toString().toInt();
    EXPECT_NEAR(frames, callback.recorded.load(), 1);
    // Ten fewer than the 50 frames waited for, as slack for those that passed before or after the
    // actual recording.
    EXPECT_GE(frames, 40);
    EXPECT_TRUE(PumpUntil([&] { return callback.Has("stopped " + std::to_string(index)); }));
}

// Takes the grabbed frames the engine hands on, noting whether each came on the GUI thread.
class CGrabbedFrames : public INvStreamingCapturedVideoFrameGrabberCallback
{
public:
    void OnCapturedVideoFrameGrabbed(INvVideoFrame* frame, int64_t streamTime, int32_t deviceIndex) override
    {
        // Deviations are counted here and asserted later by the test. A null frame still counts
        // and adds its time, but leaves the last known position as it was.
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        offGuiThread += NvIsOnGuiThread() ? 0 : 1;
        withoutFrame += frame ? 0 : 1;
        if (frame)
            frame->GetImagePosition(&position);
        times.push_back(streamTime);
        index = deviceIndex;
    }
    std::mutex mutex;
    int count = 0, offGuiThread = 0, withoutFrame = 0;
    // Starts at -1 so that a report from device 0 can be told from no report at all.
    int32_t index = -1;
    SNvImagePosition position{};
    std::vector<int64_t> times;
};

TEST_F(CaptureRecording, GrabbedFramesReachTheirReceiverOnTheGuiThread)
{
    CGrabbedFrames grabbed;
    engine->SetCapturedFrameReceiver(&grabbed);
    // Nothing is handed on while the device keeps no grabber.
    ASSERT_TRUE(engine->StartCapturePreview(0, kLiveWindow, 0, 0, nullptr, 0, 0));
    ASSERT_TRUE(PumpUntil([&] { return callback.ShownCount() >= 5; }));
    PumpFor(100);
    {
        // The lock is confined to this block: the receiver takes the same mutex on the GUI thread,
        // so pumping events while holding it would deadlock.
        std::lock_guard<std::mutex> lock(grabbed.mutex);
        EXPECT_EQ(grabbed.count, 0);
    }
    engine->Stop(0);

    // The same preview as before except for the flag 0x1, which makes the device keep a grabber.
    // The receiver set earlier stays registered across the stop.
    ASSERT_TRUE(engine->StartCapturePreview(0, kLiveWindow, 0, 0x1, nullptr, 0, 0));
    ASSERT_TRUE(PumpUntil([&] {
        std::lock_guard<std::mutex> lock(grabbed.mutex);
        return grabbed.count >= 3;
    }));
    int64_t latest = -1;
    EXPECT_TRUE(engine->LatestCapturedFrame(&latest));
    {
        std::lock_guard<std::mutex> lock(grabbed.mutex);
        EXPECT_EQ(grabbed.offGuiThread, 0);
        EXPECT_EQ(grabbed.withoutFrame, 0);
        EXPECT_EQ(grabbed.index, 0);
        EXPECT_GT(grabbed.position.width, 0);
        // Equal neighbouring times pass too; only a step backwards fails.
        EXPECT_TRUE(std::is_sorted(grabbed.times.begin(), grabbed.times.end()));
    }
    engine->Stop(0);
    // After the stop no frame is left to hand on, and none arrives.
    EXPECT_FALSE(engine->LatestCapturedFrame());
    int before = 0;
    {
        std::lock_guard<std::mutex> lock(grabbed.mutex);
        before = grabbed.count;
    }
    PumpFor(200);
    std::lock_guard<std::mutex> lock(grabbed.mutex);
    EXPECT_EQ(grabbed.count, before);
}

} // namespace
} // namespace vantrel::test

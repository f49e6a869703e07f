// Every query and control of both capture devices answers what callers rely on, in every state:
// before start, capturing, stopped and closed. After Close, operations with a result code answer
// 0x86666006 and the rest their defaults, without reaching the emulated device's deleted worker.

#include "tests/engine/pipeline/capture/capture_test_support.h"

#include "engine/pipeline/capture/nv_buffer_capture_device.h"
#include "engine/pipeline/capture/nv_emulated_capture_device.h"

namespace vantrel::test {
namespace {

// Holds two capture devices, an emulated one and a buffer one, to a shared table of expected
// answers. Walk takes a device through start, stop and close on the device thread and has
// CheckAnswers query it in each state, while the state names only label failures. SExpected
// carries what differs between devices and states, and the fixed answers for unsupported features
// sit in CheckAnswers itself. The order inside Walk matters, because each check relies on the
// state left by the call before it.
enum EState
{
    kBeforeStart,
    kCapturing,
    kStopped,
    kClosed
};

const char* StateName(EState s)
{
    return s == kBeforeStart ? "before start"
           : s == kCapturing ? "capturing"
           : s == kStopped   ? "stopped"
                             : "closed";
}

struct SExpected
{
    // This also selects the branch in CheckAnswers: the other fields are compared only when it is
    // NV_NOERROR.
    NvResult result; // of the operations with a result code
    SNvVideoResolution resolution;
    SNvRational rate;
    SNvAudioResolution audio;
    SNvCaptureSize size;
};

// Calls every operation but the lifecycle ones and compares with the table.
void CheckAnswers(INvVideoCaptureDevice* d, const SExpected& e, const std::string& where)
{
    SCOPED_TRACE(where);
    SNvVideoResolution resolution{};
    EXPECT_EQ(d->GetVideoResolution(&resolution), e.result);
    SNvRational rate{};
    EXPECT_EQ(d->GetFrameRate(&rate), e.result);
    SNvAudioResolution audio{};
    EXPECT_EQ(d->GetAudioFormat(&audio), e.result);
    // The list starts with one marker entry. A successful query must append to it, giving two
    // entries, and a refused one must leave it alone.
    CNvVector<SNvCaptureSize> sizes{{1, 1}};
    EXPECT_EQ(d->GetSupportedCaptureSizes(&sizes), e.result);
    if (e.result == NV_NOERROR) {
        EXPECT_EQ(resolution.width, e.resolution.width);
        EXPECT_EQ(resolution.height, e.resolution.height);
        EXPECT_EQ(resolution.pixelAspectNum, 1);
        EXPECT_EQ(resolution.pixelAspectDen, 1);
        EXPECT_EQ(rate.num, e.rate.num);
        EXPECT_EQ(rate.den, e.rate.den);
        EXPECT_EQ(audio.sampleRate, e.audio.sampleRate);
        EXPECT_EQ(audio.sampleFormat, e.audio.sampleFormat);
        EXPECT_EQ(audio.channelCount, e.audio.channelCount);
        ASSERT_EQ(sizes.size(), 2) << "appended";
        EXPECT_EQ(sizes[1], e.size);
    } else {
        EXPECT_EQ(sizes.size(), 1);
    }
    // The state is judged before the argument: an open device complains about the null pointer,
    // while a closed one still answers with its state error.
    EXPECT_EQ(d->GetVideoResolution(nullptr), e.result == NV_NOERROR ? NV_E_NULL_POINTER : e.result);
    EXPECT_EQ(d->GetRecordingOrientation(), 0);
    EXPECT_EQ(d->GetOrientation(), 0);
    EXPECT_EQ(d->SetFlashMode(1), 0);
    EXPECT_FALSE(d->IsFlashSupported());
    // Calls without a result, like this one, are made only to show that they return in every
    // state.
    d->CancelAutoFocus();
    EXPECT_FALSE(d->IsAutoFocusSupported());
    d->StartContinuousFocus();
    EXPECT_FALSE(d->IsContinuousFocusSupported());
    const CNvRectF rect;
    d->SetExposureRect(&rect);
    EXPECT_FALSE(d->IsExposureRectSupported());
    EXPECT_FALSE(d->IsZoomSupported());
    EXPECT_EQ(d->GetMaxZoom(), 0);
    CNvVector<int32_t> ratios;
    d->GetZoomRatios(&ratios);
    EXPECT_TRUE(ratios.isEmpty());
    EXPECT_FALSE(d->SetZoom(2));
    EXPECT_FALSE(d->SetZoomFactor(2.0f));
    EXPECT_FALSE(d->IsTorchSupported());
    d->SetTorch(1);
    EXPECT_FALSE(d->IsStabilizationSupported());
    EXPECT_EQ(d->GetStabilizationMode(), 0);
    d->SetStabilizationMode(1);
    EXPECT_FALSE(d->IsExposureCompensationSupported());
    EXPECT_FALSE(d->IsWhiteBalanceLockSupported());
    // Both start at 7, so reading 0 afterwards proves that the call wrote them and did not just
    // leave them untouched.
    int32_t low = 7, high = 7;
    EXPECT_EQ(d->GetExposureCompensationRange(&low, &high), 0);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 0);
    EXPECT_EQ(d->GetExposureCompensationStep(), 0.0f);
    EXPECT_FALSE(d->SetExposureCompensation(1));
    EXPECT_FALSE(d->SetWhiteBalance(0.5f));
}

class CaptureDeviceAnswers : public ::testing::Test
{
public:
    static void SetUpTestSuite() { CSharedGlCaptureThread::Acquire(); }
    static void TearDownTestSuite() { CSharedGlCaptureThread::Release(); }

protected:
    void SetUp() override
    {
        VANTREL_REQUIRE_GL();
        ASSERT_TRUE(thread.isRunning());
    }

    // Walks a device through its states on the device thread, checking the table in each.
    void Walk(INvVideoCaptureDevice* d, int32_t startResult, const SExpected& before,
              const SExpected& capturing, const SExpected& stopped, const char* name)
    {
        thread.Run([&] {
            CheckAnswers(d, before, std::string(name) + ", " + StateName(kBeforeStart));
            // The expected result is a parameter because the devices differ: the emulated one
            // answers NV_NOERROR, the buffer one that its start is pending.
            ASSERT_EQ(d->StartCapture(0, {}, 0, nullptr), startResult);
            CheckAnswers(d, capturing, std::string(name) + ", " + StateName(kCapturing));
            d->StopCapture();
            CheckAnswers(d, stopped, std::string(name) + ", " + StateName(kStopped));
            d->Close();
            // The empty values are placeholders that are never compared, since the result is not
            // NV_NOERROR.
            SExpected closed{NV_E_NOT_READY, {}, {}, {}, {}};
            CheckAnswers(d, closed, std::string(name) + ", " + StateName(kClosed));
            EXPECT_EQ(d->StartCapture(0, {}, 0, nullptr), NV_E_NOT_READY);
            EXPECT_EQ(d->StartRecording("/tmp/never.mp4", 1.0f, {}, 0), NV_E_NOT_READY);
            EXPECT_EQ(d->StopRecording(), NV_E_NOT_READY);
            // Stop, focus and a second Close are repeated on the closed device, where they must
            // return without effect on the test.
            d->StopCapture();
            d->SetFocusRect(nullptr);
            d->Close();
        });
    }

    CCreditHost host{3, 3};
    CRecordingCaptureCallback callback{&host};
    CGlCaptureThread& thread = CSharedGlCaptureThread::Get();
};

TEST_F(CaptureDeviceAnswers, EmulatedDeviceInEveryState)
{
    CNvComPtr<INvVideoCaptureDeviceFactory> factory;
    CNvComPtr<INvVideoCaptureDevice> device;
    thread.Run([&] {
        ASSERT_EQ(NvCreateEmulatedCaptureDeviceFactory(thread.manager.Get(), thread.gpuAllocator.Get(),
                                                       factory.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        ASSERT_EQ(factory->CreateCaptureDevice(0, &callback, device.ReleaseAndGetAddressOf()), NV_NOERROR);
    });
    // The resolution is upright, 720 × 1280, while the supported size is listed as 1280 × 720. The
    // audio is 44100 Hz with two channels.
    const SExpected open{NV_NOERROR, {720, 1280, 1, 1, 1, 1, 0}, {25, 1}, {44100, 1, 2}, {1280, 720}};
    // One table serves three states, because starting and stopping must not change any of these
    // answers.
    Walk(device.Get(), NV_NOERROR, open, open, open, "emulated");
    // The last references are dropped on the device thread, the device before the factory that
    // created it, and the credits are compared only afterwards.
    thread.Run([&] {
        device.Reset();
        factory.Reset();
    });
    EXPECT_EQ(host.videoLeft.load(), host.videoBudget);
    EXPECT_EQ(host.audioLeft.load(), host.audioBudget);
}

TEST_F(CaptureDeviceAnswers, BufferDeviceInEveryState)
{
    CNvComPtr<INvVideoCaptureDevice> device;
    thread.Run([&] {
        ASSERT_EQ(NvCreateBufferCaptureDevice(thread.manager.Get(), thread.gpuAllocator.Get(),
                                              thread.hostAllocator.Get(), &callback,
                                              device.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        // This reference lives only inside the lambda, so it is released on the device thread and
        // `device` alone keeps the object alive.
        CNvComPtr<INvBufferCaptureDevice> buffer;
        ASSERT_EQ(device->QueryInterface(IID_INvBufferCaptureDevice,
                                         reinterpret_cast<void**>(buffer.ReleaseAndGetAddressOf())),
                  NV_NOERROR);
        CNvComPtr<INvVideoCaptureDevice> same;
        ASSERT_EQ(buffer->QueryInterface(IID_INvVideoCaptureDevice,
                                         reinterpret_cast<void**>(same.ReleaseAndGetAddressOf())),
                  NV_NOERROR);
        // Going to the other interface and back must yield the identical pointer, so callers may
        // compare devices by address.
        EXPECT_EQ(same.Get(), device.Get());
        EXPECT_EQ(device->QueryInterface(IID_INvVideoCaptureDevice, nullptr), NV_E_NULL_POINTER);
        // Before Init the device already answers with defaults: 30 frames a second and a size of
        // 720 × 1280, equal to its resolution.
        SExpected defaults{NV_NOERROR, {720, 1280, 1, 1, 1, 1, 0}, {30, 1}, {44100, 1, 1}, {720, 1280}};
        CheckAnswers(device.Get(), defaults, "buffer, before Init");
        // With a third argument of 3 the sides are swapped in the reported resolution, 720 × 1280,
        // but the supported size stays as given, 1280 × 720.
        buffer->Init({1280, 720}, {25, 1}, 3, false);
    });
    const SExpected configured{NV_NOERROR, {720, 1280, 1, 1, 1, 1, 0}, {25, 1}, {44100, 1, 1}, {1280, 720}};
    Walk(device.Get(), NV_S_CAPTURE_START_PENDING, configured, configured, configured, "buffer");
    thread.Run([&] {
        // Walk has left the device closed, so recording is refused here as well.
        EXPECT_EQ(device->StartRecording("/tmp/never.mp4", 1.0f, {}, 0), NV_E_NOT_READY);
        device.Reset();
    });
}

} // namespace
} // namespace vantrel::test

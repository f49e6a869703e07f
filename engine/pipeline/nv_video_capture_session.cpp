// The video source's capture session: opening the emulated or the buffer capture device and
// starting its preview, the device callbacks, recording (by the device itself or through the
// engine's file-writer feed), the capture timeline each captured frame is shown in, and the capture
// teardown that every stop of the source runs.

#include "engine/pipeline/nv_video_capture_session.h"
#include "engine/components/nv_streaming_components.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_path.h"
#include "engine/foundation/nv_rational.h"
#include "engine/foundation/nv_wait_object.h"
#include "engine/media/frames/nv_audio_samples.h"
#include "engine/media/frames/nv_host_audio_samples.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/pipeline/capture/nv_buffer_capture_device.h"
#include "engine/pipeline/capture/nv_emulated_capture_device.h"
#include "engine/pipeline/nv_streaming_operation.h"
#include "engine/project/descriptions/nv_engine_timeline.h"
#include "engine/project/descriptions/nv_engine_timeline_desc.h"
#include "engine/project/nv_app_fx_desc.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_aspect_ratio.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_sync_object.h"
#include "engine/render/opengl/nv_opengl_context.h"

#include <algorithm>

namespace {

// The code reported with DEVICE_FAILED when opening a device or starting its preview fails.
// OpenBufferCaptureDevice also uses it as its starting result, so a render context that cannot be
// set up ends in the same branch as a failed creation.
constexpr NvResult kCaptureDeviceFailure = NvResult(0x86667002);
// A special result of the device's StartRecording and StopRecording. On a stop it still counts as
// a finished recording, and StopCaptureRecording reports a device failure after it; on a start it
// adds the same device failure to the recording failure.
constexpr NvResult kRecordingOutcome = NvResult(0x86667003);
// StartCapturePreview treats this result of StartCapture as a start, not as a failure, and
// remembers it in m_captureOptionFlag for later recordings.
constexpr NvResult kCaptureStartPending = NvResult(0x86667010);
// Returned to a sender of frames when no buffer device is open, and used as the stop result when a
// recording has lost its device, which makes that stop report a failure.
constexpr NvResult kNotOpened = NvResult(0x86666006);
// The capture timeline spans 30 days from the capture time it was built at.
constexpr int64_t kCaptureRange = 2592000000000LL;
// Recorded sound whose effects lag the captured sound by more than this is timed afresh.
constexpr int64_t kRecordAudioMaxDelay = 10000000;
// Fallback budget for an engine that gives no pool size: three 1920x1080 frames at four bytes a
// pixel, 24,883,200 bytes.
constexpr uint64_t kCapturePoolBytes = 3ull * 1920 * 1080 * 4;
// EnsureCaptureTimeline finds the capture clip by this path. The leading colon matters too:
// DeliverOtherCaptureTracks leaves out clips whose path starts with one, so the name is not opened
// as a file.
const char* const kCaptureClipPath = ":capture";

// The cast to unsigned keeps a result with its top bit set from printing as a negative number:
// kCaptureDeviceFailure gives "86667002".
QString Hex(NvResult result)
{
    return QString::number(uint32_t(result), 16);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Devices and preview

CNvVideoCaptureSession::CNvVideoCaptureSession(INvVideoCaptureSessionHost& host,
                                               SZebOglContextInitParams* glParams)
    : m_host(host), m_engine(host.SourceEngine()), m_captureGlParams(glParams)
{
}

// The factory was created with the render context's resource manager and GPU allocator, so it has
// to be released before the context is torn down.
CNvVideoCaptureSession::~CNvVideoCaptureSession()
{
    m_emulatedDeviceFactory.Reset();
    m_captureRenderContext.Teardown();
}

// Capturing has no source mode of its own: it is a source that is not idle while its mode is NONE.
// Recording requests and the device's frame and sound callbacks are turned away when this is
// false.
bool CNvVideoCaptureSession::SourceCapturing() const
{
    return !m_host.SourceIdle() && m_host.SourceMode() == NV_SOURCE_MODE_NONE;
}

// Only stores the description and raises the flag; the next captured frame rebuilds the timeline
// in EnsureCaptureTimeline. A null description counts as a change as well and leads to a timeline
// without effects. Until the rebuild, recorded sound passes through unprocessed.
void CNvVideoCaptureSession::SetCaptureFxDesc(const CNvComPtr<CNvStreamingCaptureFxDesc>& fxDesc)
{
    m_captureFxDesc = fxDesc;
    m_captureFxChanged = true;
}

// The index is just a starting value; ApplyRotationVariants works it out again from the device's
// orientation with the next processed frame.
void CNvVideoCaptureSession::SetRotationVariants(std::vector<SNvCaptureRotationVariant> variants)
{
    m_captureRotationVariants = std::move(variants);
    m_captureRotationIndex = 0;
}

// Does nothing once the context is ready, so both open methods call it first. A failure leaves the
// context unready, and the next open tries again.
bool CNvVideoCaptureSession::EnsureCaptureRenderContext()
{
    if (m_captureRenderContext.IsReady())
        return true;
    if (!m_captureGlParams) {
        NvError() << "The video source has no GL parameters to capture with!";
        return false;
    }
    // The engine hands over a context that shares with its root but is made on this thread.
    if (m_captureGlParams->glContext && !m_captureGlParams->glContext->IsValid() &&
        !m_captureGlParams->glContext->Create(0)) {
        NvError() << "Failed to create OpenGL context for video source!";
        return false;
    }
    // An engine that is absent or reports a pool size of 0 gets kCapturePoolBytes, so the pools
    // are not set up with an empty budget.
    uint64_t budget = m_engine ? m_engine->GetPoolSize(NV_POOL_KIND_VIDEO_SOURCE) : 0;
    if (budget == 0)
        budget = kCapturePoolBytes;
    if (!m_captureRenderContext.Setup(m_captureGlParams.get(), budget, false)) {
        NvError() << "Failed to set up the video source's render context!";
        return false;
    }
    return true;
}

// Every failure before the preview posts DEVICE_FAILED and leaves m_captureDevice as it was. The
// factory is made on the first open and kept for later ones. This device is not put into
// m_sharedCaptureDevice, because frames from outside are accepted for a buffer device alone.
void CNvVideoCaptureSession::OpenCaptureDevice(int32_t deviceIndex, int32_t resolutionGrade, int32_t flags,
                                               CNvStreamingCaptureFxDesc* fxDesc, int32_t width,
                                               int32_t height)
{
    if (!EnsureCaptureRenderContext()) {
        m_engine->PostStatus(NV_CAPTURE_STATUS_DEVICE_FAILED, deviceIndex, kCaptureDeviceFailure);
        return;
    }
    if (!m_emulatedDeviceFactory &&
        (NV_FAILED(NvCreateEmulatedCaptureDeviceFactory(m_captureRenderContext.ResourceManager(),
                                                        m_captureRenderContext.GpuAllocator(),
                                                        m_emulatedDeviceFactory.ReleaseAndGetAddressOf())) ||
         !m_emulatedDeviceFactory)) {
        m_emulatedDeviceFactory.Reset();
        NvWarning() << "Failed to create emulated capture device!";
        m_engine->PostStatus(NV_CAPTURE_STATUS_DEVICE_FAILED, deviceIndex, kCaptureDeviceFailure);
        return;
    }
    CNvComPtr<INvVideoCaptureDevice> device;
    const NvResult created =
        m_emulatedDeviceFactory->CreateCaptureDevice(deviceIndex, this, device.ReleaseAndGetAddressOf());
    if (NV_FAILED(created) || !device) {
        NvError() << "Failed to open " << deviceIndex << "th capture device! errno=0x" << Hex(created);
        m_engine->PostStatus(NV_CAPTURE_STATUS_DEVICE_FAILED, deviceIndex, kCaptureDeviceFailure);
        return;
    }
    // The device and its index must be stored before the preview starts, since StartCapturePreview
    // works on m_captureDevice and clears both again if the start fails.
    m_captureDevice = device;
    m_captureDeviceIndex = deviceIndex;
    StartCapturePreview(deviceIndex, resolutionGrade, CNvCaptureOptions(), flags, fxDesc, width, height);
}

// Differs from OpenCaptureDevice in two ways: the device is also published for
// SendBufferCaptureFrame, and its picture format comes from the start event instead of a
// resolution grade.
void CNvVideoCaptureSession::OpenBufferCaptureDevice(const CNvVideoSourceStartBufferCaptureEvent& start)
{
    CNvComPtr<INvVideoCaptureDevice> device;
    NvResult created = kCaptureDeviceFailure;
    if (EnsureCaptureRenderContext())
        created = NvCreateBufferCaptureDevice(
            m_captureRenderContext.ResourceManager(), m_captureRenderContext.GpuAllocator(),
            m_captureRenderContext.HostAllocator(), this, device.ReleaseAndGetAddressOf());
    if (NV_FAILED(created) || !device) {
        NvError() << "Failed to open " << 0 << "th capture device! errno=0x" << Hex(created);
        m_engine->PostStatus(NV_CAPTURE_STATUS_DEVICE_FAILED, 0, kCaptureDeviceFailure);
        return;
    }
    m_captureDevice = device;
    {
        // SendBufferCaptureFrame copies this pointer under the same lock, so a sender on another
        // thread gets either a full reference or null, not a pointer that is half changed.
        std::lock_guard<std::mutex> lock(m_captureLock);
        m_sharedCaptureDevice = device;
    }
    m_captureDeviceIndex = start.deviceIndex;
    CNvComPtr<INvBufferCaptureDevice> buffer;
    if (NV_FAILED(device->QueryInterface(IID_INvBufferCaptureDevice,
                                         reinterpret_cast<void**>(buffer.ReleaseAndGetAddressOf()))) ||
        !buffer) {
        NvError() << "Failed to query buffer capture interface";
        return;
    }
    // The size, rate, rotation and mirroring have to be set before the preview starts, because
    // StartCapturePreview then asks the device for its resolution and frame rate and passes them
    // on to the host.
    buffer->Init({start.width, start.height}, start.frameRate, start.rotation, start.mirror);
    StartCapturePreview(start.deviceIndex, 0, CNvCaptureOptions(), start.flags, nullptr, 0, 0);
}

// Starts the stored device and brings host and engine in line with it. A failed start undoes the
// open completely: the device is closed, both pointers are dropped and the index returns to 0, so
// a later open begins afresh.
void CNvVideoCaptureSession::StartCapturePreview(int32_t deviceIndex, int32_t resolutionGrade,
                                                 const CNvCaptureOptions& options, int32_t flags,
                                                 CNvStreamingCaptureFxDesc* fxDesc, int32_t width,
                                                 int32_t height)
{
    // While this is set, ProcessCapturedFrame drops frames. EnsureCaptureTimeline clears it as
    // soon as it takes up a change of the capture effects.
    m_requireFxOnFirstFrame = (flags & NV_CAPTURE_FLAG_WAIT_FOR_EFFECTS) != 0;
    const SNvCaptureSize size{width, height};
    // A height of 0 means that the caller asks for no particular size and the device gets null;
    // the width is not looked at for this choice.
    const NvResult started =
        m_captureDevice->StartCapture(resolutionGrade, options, flags, height != 0 ? &size : nullptr);
    if (NV_FAILED(started) && started != kCaptureStartPending) {
        m_engine->PostStatus(NV_CAPTURE_STATUS_DEVICE_FAILED, deviceIndex, kCaptureDeviceFailure);
        m_captureDevice->Close();
        m_captureDevice.Reset();
        {
            std::lock_guard<std::mutex> lock(m_captureLock);
            m_sharedCaptureDevice.Reset();
        }
        m_captureDeviceIndex = 0;
        m_requireFxOnFirstFrame = false;
        return;
    }
    if (started == kCaptureStartPending || (flags & NV_CAPTURE_FLAG_RECORDING_SETUP))
        m_captureOptionFlag = true;
    // Starting from the current output resolution means that a device call which writes nothing
    // leaves the host's value unchanged.
    SNvVideoResolution resolution = m_host.OutputResolution();
    m_captureDevice->GetVideoResolution(&resolution);
    m_host.SetOutputResolution(resolution);
    m_captureDevice->GetFrameRate(&m_captureFrameRate);
    m_captureDevice->GetAudioFormat(&m_captureAudioFormat);
    // Captured frames are compared with the stream time, so it returns to 0 here; otherwise the
    // first frame of a new preview would be measured against the end of an earlier stream.
    m_host.SetStreamTime(0);
    m_host.BeginCaptureStream();
    // The session takes its own reference to the description. A null one does not clear a
    // description set earlier through SetCaptureFxDesc; that one is still waiting for the first
    // frame.
    if (fxDesc) {
        m_captureFxDesc = CNvComPtr<CNvStreamingCaptureFxDesc>(fxDesc);
        m_captureFxChanged = true;
    }
    m_engine->PostEngineEvent(new CNvStreamingCapturePreviewResEvent(deviceIndex, m_host.OutputResolution()));
    PostCaptureCapabilities(deviceIndex);
    // Posted after the resolution and the capabilities, so the start is announced once the data
    // describing the preview has been sent.
    m_engine->PostStatus(NV_CAPTURE_STATUS_PREVIEW_STARTED, deviceIndex, 0);
}

// Reads the capabilities as one snapshot when the preview starts. Later changes in the device are
// not sent from here, and the device must still be in m_captureDevice.
void CNvVideoCaptureSession::PostCaptureCapabilities(int32_t deviceIndex)
{
    INvVideoCaptureDevice* d = m_captureDevice.Get();
    SNvCaptureDeviceCapabilities caps;
    caps.deviceIndex = deviceIndex;
    caps.flashSupported = d->IsFlashSupported();
    caps.autoFocusSupported = d->IsAutoFocusSupported();
    caps.continuousFocusSupported = d->IsContinuousFocusSupported();
    caps.exposureRectSupported = d->IsExposureRectSupported();
    caps.zoomSupported = d->IsZoomSupported();
    caps.maxZoom = d->GetMaxZoom();
    d->GetZoomRatios(&caps.zoomRatios);
    caps.torchSupported = d->IsTorchSupported();
    caps.stabilizationSupported = d->IsStabilizationSupported();
    caps.exposureCompensationSupported = d->IsExposureCompensationSupported();
    caps.whiteBalanceLockSupported = d->IsWhiteBalanceLockSupported();
    d->GetExposureCompensationRange(&caps.exposureCompensationMin, &caps.exposureCompensationMax);
    caps.exposureCompensationStep = d->GetExposureCompensationStep();
    CNvVector<SNvCaptureSize> sizes;
    d->GetSupportedCaptureSizes(&sizes);
    for (const SNvCaptureSize& size : sizes)
        caps.captureSizes.emplace_back(size.width, size.height);
    m_engine->PostEngineEvent(new CNvStreamingCaptureDeviceCapsEvent(std::move(caps)));
}

// Takes its own reference to the device under the lock and then lets the lock go. The device stays
// alive during the hand-over even if a teardown drops the shared pointer meanwhile, and that
// teardown does not have to wait on m_captureLock for a slow frame.
NvResult CNvVideoCaptureSession::SendBufferCaptureFrame(INvVideoFrame* hostFrame, int64_t timestamp)
{
    CNvComPtr<INvVideoCaptureDevice> device;
    {
        std::lock_guard<std::mutex> lock(m_captureLock);
        device = m_sharedCaptureDevice;
    }
    CNvComPtr<INvBufferCaptureDevice> buffer;
    if (device)
        device->QueryInterface(IID_INvBufferCaptureDevice,
                               reinterpret_cast<void**>(buffer.ReleaseAndGetAddressOf()));
    if (!buffer) {
        NvError() << "No buffer capture device is open to take the frame!";
        return kNotOpened;
    }
    // The device's own lock keeps the hand-over away from a stop that deletes its worker.
    return buffer->SendVideoFrame(hostFrame, timestamp);
}

// ---------------------------------------------------------------------------------------------
// Recording

CNvMap<CNvString, CNvVariant>
CNvVideoCaptureSession::FileWriterRecordingSettings(int32_t rotation, int32_t deviceIndex,
                                                    float bitrateMultiplier, const CNvCaptureOptions& options,
                                                    int32_t flags)
{
    // A key missing from the options reads as false here and as 0 in the integer helper below, so
    // the settings that use them are still written with a definite value.
    auto truth = [&](const char* key) {
        const auto it = options.find(QString::fromLatin1(key));
        return it != options.end() && it.value().ToBool();
    };
    auto integer = [&](const char* key) {
        const auto it = options.find(QString::fromLatin1(key));
        return it != options.end() ? it.value().ToInt() : 0;
    };
    CNvMap<CNvString, CNvVariant> settings;
    // With flag 0x20 the rotation is left out of the settings altogether, which differs from
    // writing a rotation of 0.
    if (!(flags & 0x20))
        settings.insert(QStringLiteral("video-stream-rotation"), CNvVariant(int32_t(rotation)));
    settings.insert(QStringLiteral("video-bitrate-grade"), CNvVariant(int32_t(2)));
    settings.insert(QStringLiteral("capture-device-index"), CNvVariant(int32_t(deviceIndex)));
    settings.insert(QStringLiteral("video-bitrate-multiplier"), CNvVariant(bitrateMultiplier));
    // Either source is enough: flag 0x2 or the option of the same name. An option set to false
    // does not cancel the flag.
    settings.insert(QStringLiteral("video-intra-frame-only"),
                    CNvVariant((flags & 0x2) != 0 || truth("video-intra-frame-only")));
    settings.insert(QStringLiteral("video-bitrate"), CNvVariant(int32_t(integer("video-bitrate"))));
    settings.insert(QStringLiteral("video-gop-size"), CNvVariant(int32_t(integer("video-gop-size"))));
    settings.insert(QStringLiteral("optimize-for-network-use"),
                    CNvVariant(truth("optimize-for-network-use")));
    // These two are copied only when the caller gave them, so the writer can tell "not chosen"
    // from a chosen value; no default is put in their place.
    for (const char* key : {"video-encoder-name", "video-color-transfer"}) {
        const auto it = options.find(QString::fromLatin1(key));
        if (it != options.end())
            settings.insert(QString::fromLatin1(key), it.value());
    }
    if (flags & 0x8)
        settings.insert(QStringLiteral("video-intra-frame-only-no-flush"), CNvVariant(true));
    return settings;
}

// Translates capture flags into the writer's own bits, which do not all have the same positions:
// 0x40 becomes 0x20 and 0x200 becomes 0x800. Bit 0x1 is set for every recording. For example,
// 0x244 gives 0x1 | 0x4 | 0x20 | 0x800 = 0x825. Bits without a line here are dropped, so a new
// capture flag needs its own.
uint32_t CNvVideoCaptureSession::FileWriterRecordingFlags(int32_t flags)
{
    uint32_t writer = 0x1;
    if (flags & 0x4)
        writer |= 0x4;
    if (flags & 0x10)
        writer |= 0x10;
    if (flags & 0x40)
        writer |= 0x20;
    if (flags & 0x80)
        writer |= 0x80;
    if (flags & 0x200)
        writer |= 0x800;
    return writer;
}

// Needs a capturing source with an open device and no recording under way; otherwise it reports
// RECORDING_FAILED and changes nothing. It then picks who writes the file, the device or the
// engine's file writer, and StopCaptureRecording and TeardownCapture follow that choice through
// m_deviceRecords.
void CNvVideoCaptureSession::StartCaptureRecording(const CNvString& path, float bitrateMultiplier,
                                                   const CNvCaptureOptions& options, int32_t flags)
{
    const int32_t index = m_captureDeviceIndex;
    if (!SourceCapturing() || !m_captureDevice) {
        NvError() << "Try to start recording while not capturing!";
        m_engine->PostStatus(NV_CAPTURE_STATUS_RECORDING_FAILED, index, 0);
        return;
    }
    if (m_recording) {
        NvError() << "Try to start recording while recording!";
        m_engine->PostStatus(NV_CAPTURE_STATUS_RECORDING_FAILED, index, 0);
        return;
    }
    if (!NvEnsureParentPath(path)) {
        NvError() << "Failed to make the folder of " << path;
        m_engine->PostStatus(NV_CAPTURE_STATUS_RECORDING_FAILED, index, 0);
        return;
    }
    // INT64_MIN marks "no sound yet": the first block that reaches the effects in
    // ApplyRecordingAudioEffects sets the base time, and the sample count runs from there.
    m_recordAudioBaseTime = INT64_MIN;
    m_recordAudioSampleCount = 0;
    m_recordingInPlayback = false;
    const int32_t state = m_engine->GetState();
    // A device that only takes frames from outside writes nothing of its own: its recordings go
    // through the file writer whatever the engine's state.
    CNvComPtr<INvBufferCaptureDevice> buffer;
    m_captureDevice->QueryInterface(IID_INvBufferCaptureDevice,
                                    reinterpret_cast<void**>(buffer.ReleaseAndGetAddressOf()));
    const bool fileWriter =
        state == NV_STREAMING_STATE_CAPTURE_PREVIEW || state == NV_STREAMING_STATE_PLAYING || buffer;
    if (!fileWriter) {
        // Set before the device is started, because OnRecordingDuration passes on the device's
        // reports only while it is true. True is also the resting value, so a failed start has
        // nothing to put back.
        m_deviceRecords = true;
        const NvResult started = m_captureDevice->StartRecording(path, bitrateMultiplier, options, flags);
        if (NV_FAILED(started)) {
            NvError() << "Failed to start recording!";
            m_engine->PostStatus(NV_CAPTURE_STATUS_RECORDING_FAILED, index, 0);
            if (started == kRecordingOutcome)
                m_engine->PostStatus(NV_CAPTURE_STATUS_DEVICE_FAILED, index, kRecordingOutcome);
            return;
        }
    } else {
        m_deviceRecords = false;
        m_recordingInPlayback = state == NV_STREAMING_STATE_PLAYING;
        // The m_captureOptionFlag kept from the preview start is merged into the flags here, so a
        // recording gets the setup flag even when its own caller did not pass it.
        SetupFileWriterRecording(path, m_captureDevice->GetRecordingOrientation(), bitrateMultiplier, options,
                                 flags | (m_captureOptionFlag ? NV_CAPTURE_FLAG_RECORDING_SETUP : 0));
        // SetupFileWriterRecording returns nothing, so its success is read from the recording
        // state. Without a writer the state stays off, and the two fields return to their resting
        // values before the failure is reported.
        if (!IsFileWriterRecording()) {
            m_deviceRecords = true;
            m_recordingInPlayback = false;
            m_engine->PostStatus(NV_CAPTURE_STATUS_RECORDING_FAILED, index, 0);
            return;
        }
    }
    m_engine->PostStatus(NV_CAPTURE_STATUS_RECORDING_STARTED, index, 0);
    // Raised only after a successful start, so a failed attempt does not block the next one with
    // "recording while recording".
    m_recording = true;
}

// Builds the start information from the host's stream time and the formats read from the device at
// the preview start, which is why a preview must be running first. Returns without touching the
// recording state when the engine has no writer.
void CNvVideoCaptureSession::SetupFileWriterRecording(const CNvString& path, int32_t rotation,
                                                      float bitrateMultiplier,
                                                      const CNvCaptureOptions& options, int32_t flags)
{
    INvStreamingFileWriterFeed* writer = m_engine->GetCaptureFileWriter();
    if (!writer) {
        NvError() << "No file writer to record the capture with!";
        return;
    }
    SNvFileWriterStartInfo info;
    info.path = path;
    info.start = m_host.StreamTime();
    // The length is unknown at the start; the recording runs until StopFileWriterRecording ends
    // the stream.
    info.end = -1;
    info.resolution = m_host.OutputResolution();
    info.frameRate = m_captureFrameRate;
    info.audioResolution = m_captureAudioFormat;
    info.configuration =
        FileWriterRecordingSettings(rotation, m_captureDeviceIndex, bitrateMultiplier, options, flags);
    info.flags = FileWriterRecordingFlags(flags);
    // The start goes to the writer before the recording state is raised. OnCapturedAudioSamples
    // posts sound as soon as that state is on, and with the order reversed a block could reach the
    // writer ahead of its start.
    writer->PostStart(info);
    m_fileWriterRecording.store(true, std::memory_order_release);
    m_engine->SetCaptureFileWriterRecording(true, m_host.StreamTime());
}

// Does nothing when no recording runs. When the device recorded, the result is reported from here;
// on the file-writer path this method posts no status, it only asks the writer to stop.
void CNvVideoCaptureSession::StopCaptureRecording(bool synchronous)
{
    if (!SourceCapturing() || !m_recording)
        return;
    const int32_t index = m_captureDeviceIndex;
    if (m_deviceRecords) {
        const NvResult stopped = m_captureDevice ? m_captureDevice->StopRecording() : kNotOpened;
        if (stopped == 0 || stopped == kRecordingOutcome) {
            m_engine->PostStatus(NV_CAPTURE_STATUS_RECORDING_FINISHED, index, 0);
            if (stopped == kRecordingOutcome)
                m_engine->PostStatus(NV_CAPTURE_STATUS_DEVICE_FAILED, index, kRecordingOutcome);
        } else {
            m_engine->PostStatus(NV_CAPTURE_STATUS_RECORDING_FAILED, index, 0);
        }
    } else {
        StopFileWriterRecording(synchronous);
    }
    // Back to the resting values whatever the stop returned, so even a recording whose stop failed
    // can be followed by a new one.
    m_recording = false;
    m_recordingInPlayback = false;
    m_deviceRecords = true;
}

// Ends the stream in a fixed order: no more frames are routed to the writer, then the end of the
// video and of the source are posted, and last the request to stop. With synchronous set, the call
// returns only after the writer has answered.
void CNvVideoCaptureSession::StopFileWriterRecording(bool synchronous)
{
    if (!IsFileWriterRecording())
        return;
    // Frames still on their way are not written once the stream has been ended.
    m_engine->SetCaptureFileWriterRecording(false, 0);
    if (INvStreamingFileWriterFeed* writer = m_engine->GetCaptureFileWriter()) {
        writer->PostVideoStreamEnd();
        writer->PostSourceEndEvent();
        if (synchronous) {
            // The event carries the address of this local object, so the wait must have no time
            // limit: returning early would leave the writer with a pointer to a dead object.
            CNvWaitObject waitObject(true, false);
            CNvObject::postEvent(writer->Object(),
                                 new CNvStreamingSyncRequestEvent(&waitObject, NV_SYNC_REQUEST_STOP, 0));
            waitObject.Wait(NV_WAIT_INFINITE);
        } else {
            // Nobody waits for this stop: sound the device still hands over is given back at once
            // instead of reaching a writer that is finishing.
            writer->SetAudioEnabled(false);
            CNvObject::postEvent(writer->Object(),
                                 new CNvStreamingSyncRequestEvent(nullptr, NV_SYNC_REQUEST_STOP, 0));
        }
    }
    // Lowered last, so IsFileWriterRecording stays true until the stop has been requested, and in
    // the synchronous case until it has been answered.
    m_fileWriterRecording.store(false, std::memory_order_release);
}

// ---------------------------------------------------------------------------------------------
// Teardown

void CNvVideoCaptureSession::TeardownCapture()
{
    // Everything below this block is reset even when no device is open, so the teardown can be run
    // after a failed open or a second time.
    if (m_captureDevice) {
        const int32_t index = m_captureDeviceIndex;
        // The recording is ended here directly because StopCaptureRecording returns early once the
        // source no longer counts as capturing. It comes before StopCapture and Close so that the
        // device or the writer can finish the file while the device is still open.
        if (m_recording) {
            if (m_deviceRecords) {
                const NvResult stopped = m_captureDevice->StopRecording();
                m_engine->PostStatus(stopped == 0 || stopped == kRecordingOutcome
                                         ? NV_CAPTURE_STATUS_RECORDING_FINISHED
                                         : NV_CAPTURE_STATUS_RECORDING_FAILED,
                                     index, 0);
            } else {
                // Waits for the writer, so the file is finished before the device and the capture
                // timeline go away.
                StopFileWriterRecording(true);
            }
            m_recording = false;
            m_recordingInPlayback = false;
            m_deviceRecords = true;
        }
        m_captureDevice->StopCapture();
        m_captureDevice->Close();
        m_captureDevice.Reset();
        {
            std::lock_guard<std::mutex> lock(m_captureLock);
            m_sharedCaptureDevice.Reset();
        }
        m_engine->PostStatus(NV_CAPTURE_STATUS_DEVICE_CLOSED, index, 0);
        m_captureDeviceIndex = 0;
        m_captureOptionFlag = false;
    }
    m_captureFxDesc.Reset();
    m_captureFxChanged = false;
    m_captureClipTrack = 0;
    // The track states point at clips of the capture timeline, so they are released before the
    // timeline is.
    ReleaseCaptureTrackStates();
    m_captureTimeline.Reset();
    m_timelineFxDesc.Reset();
    m_captureRotationVariants.clear();
    m_captureRotationIndex = 0;
    m_recordAudioBaseTime = INT64_MIN;
    m_recordAudioSampleCount = 0;
    m_recordAudioEffects.clear();
    m_recordAudioFxManager.Reset();
    m_requireFxOnFirstFrame = false;
}

// Passes a camera control from the event to the open device. The event type selects the call, and
// types not listed are ignored.
void CNvVideoCaptureSession::HandleCaptureControl(const CNvVideoSourceCaptureControlEvent& control)
{
    INvVideoCaptureDevice* device = m_captureDevice.Get();
    // A null rectangle is passed on for an event without one, so the device can tell "no area"
    // from a real rectangle.
    const CNvRectF* rect = control.hasRect ? &control.rect : nullptr;
    const uint16_t type = control.type();
    // While the device records itself and the engine asks so, the controls leave it alone; a focus
    // request is only reported.
    const bool guarded = m_recording && m_deviceRecords && (m_engine->GetCreationFlags() & 0x2u) &&
                         type != NV_VIDEO_SOURCE_EVENT_CANCEL_AUTO_FOCUS &&
                         type != NV_VIDEO_SOURCE_EVENT_FLASH;
    // For example, during a device recording with creation flag 0x2 set, a zoom request is dropped
    // silently, while cancelling auto focus and changing the flash still reach the device.
    if (guarded) {
        if (type == NV_VIDEO_SOURCE_EVENT_FOCUS_RECT)
            m_engine->PostStatus(NV_CAPTURE_STATUS_NOTIFICATION, 0, m_captureDeviceIndex);
        return;
    }
    switch (type) {
    case NV_VIDEO_SOURCE_EVENT_FOCUS_RECT:
        device->SetFocusRect(rect);
        return;
    case NV_VIDEO_SOURCE_EVENT_CANCEL_AUTO_FOCUS:
        device->CancelAutoFocus();
        return;
    case NV_VIDEO_SOURCE_EVENT_CONTINUOUS_FOCUS:
        device->StartContinuousFocus();
        return;
    case NV_VIDEO_SOURCE_EVENT_EXPOSURE_RECT:
        device->SetExposureRect(rect);
        return;
    case NV_VIDEO_SOURCE_EVENT_ZOOM:
        if (control.useFloat)
            device->SetZoomFactor(control.floatValue);
        else
            device->SetZoom(control.intValue);
        return;
    case NV_VIDEO_SOURCE_EVENT_TORCH:
        device->SetTorch(control.intValue);
        return;
    case NV_VIDEO_SOURCE_EVENT_EXPOSURE_COMPENSATION:
        if (control.useFloat)
            device->SetWhiteBalance(control.floatValue);
        else
            device->SetExposureCompensation(control.intValue);
        return;
    case NV_VIDEO_SOURCE_EVENT_STABILIZATION:
        device->SetStabilizationMode(control.intValue);
        return;
    case NV_VIDEO_SOURCE_EVENT_FLASH:
        device->SetFlashMode(control.intValue);
        return;
    default:
        return;
    }
}

// ---------------------------------------------------------------------------------------------
// Device callbacks

void CNvVideoCaptureSession::OnCapturedVideoFrame(INvVideoFrame* frame, int32_t)
{
    // A frame that goes no further must give its credit back, or each dropped frame would leave
    // one credit less for the ones to come.
    if (!frame || !SourceCapturing() || !m_captureDevice) {
        ReturnVideoCredit();
        return;
    }
    const int64_t time = frame->GetStreamTime();
    // A step back in time is only logged; the earlier time still becomes the stream time and the
    // frame is processed.
    if (time < m_host.StreamTime())
        NvWarning() << "Capture timestamp go back!!!";
    // Must come before ProcessCapturedFrame, which takes the time of the operation, the timeline
    // and the other tracks from the host and not from the frame.
    m_host.SetStreamTime(time);
    ProcessCapturedFrame(frame);
}

// Sound is kept only for a recording through the file writer. A block handed to the writer keeps
// its credit; a block dropped for whatever reason returns it at the end. The posted time is the
// one that ApplyRecordingAudioEffects put on the block.
void CNvVideoCaptureSession::OnCapturedAudioSamples(INvAudioSamples* samples, int32_t)
{
    if (samples && SourceCapturing() && IsFileWriterRecording()) {
        CNvComPtr<INvAudioSamples> recorded;
        ApplyRecordingAudioEffects(samples, &recorded);
        INvStreamingFileWriterFeed* writer = m_engine->GetCaptureFileWriter();
        if (recorded && writer) {
            writer->PostAudioSamples(recorded.Get(), recorded->GetStreamTime());
            return;
        }
    }
    ReturnAudioCredit();
}

// Only reports the error. The device stays open and a running recording stays marked as running
// until a stop or a teardown ends it.
void CNvVideoCaptureSession::OnCaptureError(NvResult error, int32_t deviceIndex)
{
    NvError() << "Capture error occurred in capture device(index= " << deviceIndex << ")! errno=" << error;
    m_engine->PostStatus(NV_CAPTURE_STATUS_DEVICE_FAILED, deviceIndex, error);
}

// The error code goes to the log, while the status carries 0. The recording state is left alone,
// so a later stop still goes through the device.
void CNvVideoCaptureSession::OnRecordingError(NvResult error, int32_t deviceIndex)
{
    NvError() << "Recording error occurred in capture device(index= " << deviceIndex << ")! errno=" << error;
    m_engine->PostStatus(NV_CAPTURE_STATUS_RECORDING_FAILED, deviceIndex, 0);
}

void CNvVideoCaptureSession::OnCaptureDeviceNotification(bool value, int32_t code)
{
    m_engine->PostStatus(NV_CAPTURE_STATUS_NOTIFICATION, value ? 1 : 0, code);
}

// Reports are passed on only when the device writes the file itself and the engine is in its
// capture-recording state; late reports after a stop fall away with that state.
void CNvVideoCaptureSession::OnRecordingDuration(int32_t value, int64_t first, int64_t second)
{
    if (m_deviceRecords && m_engine->GetState() == NV_STREAMING_STATE_CAPTURE_RECORDING)
        m_engine->PostEngineEvent(new CNvStreamingCaptureRecordingDurationEvent(value, first, second));
}

bool CNvVideoCaptureSession::TryTakeVideoCredit()
{
    return m_engine && m_engine->TryTakeVideoCredit();
}

void CNvVideoCaptureSession::ReturnVideoCredit()
{
    if (m_engine)
        m_engine->ReturnVideoCredit();
}

bool CNvVideoCaptureSession::TryTakeAudioCredit()
{
    return m_engine && m_engine->TryTakeAudioCredit();
}

void CNvVideoCaptureSession::ReturnAudioCredit()
{
    if (m_engine)
        m_engine->ReturnAudioCredit();
}

// A grabbed frame bypasses the capture timeline and goes straight to the engine. No credit is
// returned here, unlike for a dropped preview frame.
void CNvVideoCaptureSession::OnGrabbedFrame(INvVideoFrame* frame, int64_t timestamp)
{
    if (frame && !m_host.SourceIdle() && m_engine)
        m_engine->OnCaptureFrameGrabbed(frame, timestamp);
}

// ---------------------------------------------------------------------------------------------
// Capture timeline and captured frames

namespace {

CNvEngineTimelineDesc* NewCaptureTimelineDesc(const SNvVideoResolution& resolution)
{
    // The display ratio includes the shape of the pixels: 720x576 with a pixel aspect of 16:15
    // gives 768 / 576 = 1.33. A height or aspect denominator of 0 would divide by zero, so 16:9 is
    // used instead.
    const float ratio = resolution.height > 0 && resolution.pixelAspectDen > 0
                            ? float(resolution.width) * float(resolution.pixelAspectNum) /
                                  float(resolution.pixelAspectDen) / float(resolution.height)
                            : 16.0f / 9.0f;
    return new CNvEngineTimelineDesc(resolution, {30, 1}, NvAspectRatioFlagOfRatio(ratio), 44100, 2, nullptr);
}

// Lays the clips of one row end to end and stretches the last one to the end of the range. With a
// start at 10 s and clips of 2 s and 3 s, the first runs from 10 s to 12 s and the second from 12
// s to the end. An empty row adds no track, so the index of the capture track depends on the rows
// before it.
void AddCaptureRowClips(CNvEngineTimelineDesc* desc, CNvStreamingCaptureFxDesc* fx, int32_t row,
                        const std::vector<SNvCaptureFxClip>& clips, int64_t start, int64_t end)
{
    if (clips.empty())
        return;
    const int32_t track = desc->AddTrack(fx->TrackCallback(row));
    int64_t s = start;
    for (size_t i = 0; i < clips.size(); ++i) {
        const bool last = i + 1 == clips.size();
        SNvClipCallback* callback = fx->ClipCallback(row, int32_t(i));
        if (last) {
            // If the earlier clips already fill the range, the last one still gets a length of 1
            // instead of an empty or negative one.
            const int64_t out = std::max(end, s + 1);
            desc->AddClipToTrack(track, clips[i].path, s, out, 0, out - s, false, callback, 2);
        } else {
            // A clip with no duration, or a negative one, counts as 1 long, so the start of the
            // next clip still moves forward.
            const int64_t duration = std::max<int64_t>(clips[i].duration, 1);
            desc->AddClipToTrack(track, clips[i].path, s, s + duration, 0, duration, false, callback, 0);
            s += duration;
        }
    }
}

} // namespace

// Clearing the vector alone would not return what the host attached to the states, so each state
// goes back through the host first.
void CNvVideoCaptureSession::ReleaseCaptureTrackStates()
{
    for (SNvClipSourceState& state : m_captureTrackStates)
        m_host.ReleaseClipState(state);
    m_captureTrackStates.clear();
}

// Makes sure that there is a timeline for the current frame: rebuilt with the new effects after a
// change, the existing one otherwise, or a plain one holding just the capture clip. Returns false
// when building fails, and the caller then drops the frame.
bool CNvVideoCaptureSession::EnsureCaptureTimeline()
{
    CNvComPtr<CNvEngineTimeline> built;
    CNvComPtr<CNvStreamingCaptureFxDesc> builtFx;
    if (m_captureFxChanged) {
        // Cleared before the build, so a description that cannot be built is tried once and not
        // with every frame. After such a failure the next frame gets a plain timeline.
        m_captureFxChanged = false;
        m_requireFxOnFirstFrame = false;
        // Preloads and track states refer to clips of the old timeline, so both are let go before
        // the timeline is released.
        m_host.ResetPreloads();
        ReleaseCaptureTrackStates();
        m_captureTimeline.Reset();
        m_timelineFxDesc.Reset();
        if (m_captureFxDesc) {
            CNvStreamingCaptureFxDesc* fx = m_captureFxDesc.Get();
            const int64_t start = m_host.StreamTime();
            const int64_t end = start + kCaptureRange;
            fx->SetTimeRange(start, end);
            fx->SetCurrentTime(start);
            std::unique_ptr<CNvEngineTimelineDesc> desc(NewCaptureTimelineDesc(m_host.OutputResolution()));
            // Tracks are added from back to front: background, capture, foreground. With
            // background clips the capture clip is on the second track, without them on the first.
            AddCaptureRowClips(desc.get(), fx, NV_CAPTURE_ROW_BACKGROUND, fx->BackgroundClips(), start, end);
            const int32_t track = desc->AddTrack(nullptr);
            desc->AddClipToTrack(track, CNvString::fromLatin1(kCaptureClipPath), start, end, 0, end - start,
                                 false, fx->ClipCallback(NV_CAPTURE_ROW_CAPTURE, 0), 0);
            AddCaptureRowClips(desc.get(), fx, NV_CAPTURE_ROW_FOREGROUND, fx->ForegroundClips(), start, end);
            built = CNvComPtr<CNvEngineTimeline>::Adopt(CNvEngineTimeline::Create(desc.get()));
            builtFx = m_captureFxDesc;
            // The description has moved from pending to in use. With the pending slot empty, a
            // later change that brings no description builds a plain timeline.
            m_captureFxDesc.Reset();
            if (!built) {
                m_captureClipTrack = 0;
                return false;
            }
        }
    }
    if (!built) {
        // Nothing has changed, so the timeline is kept and only the effects' current time follows
        // the stream.
        if (m_captureTimeline) {
            if (m_timelineFxDesc)
                m_timelineFxDesc->SetCurrentTime(m_host.StreamTime());
            return true;
        }
        std::unique_ptr<CNvEngineTimelineDesc> desc(NewCaptureTimelineDesc(m_host.OutputResolution()));
        const int32_t track = desc->AddTrack(nullptr);
        desc->AddClipToTrack(track, CNvString::fromLatin1(kCaptureClipPath), m_host.StreamTime(),
                             m_host.StreamTime() + kCaptureRange, 0, kCaptureRange, false, nullptr, 0);
        built = CNvComPtr<CNvEngineTimeline>::Adopt(CNvEngineTimeline::Create(desc.get()));
        if (!built) {
            m_captureClipTrack = 0;
            return false;
        }
    }
    // The clip is looked up by its path because its track index depends on whether a background
    // row was added.
    CNvEngineClip* clip = built->FindClipByPath(CNvString::fromLatin1(kCaptureClipPath), true);
    if (!clip || !clip->track) {
        m_captureClipTrack = 0;
        return false;
    }
    m_captureClipTrack = clip->track->index;
    m_captureTimeline = std::move(built);
    // Null for a plain timeline, which makes ApplyRecordingAudioEffects hand the sound on
    // unchanged.
    m_timelineFxDesc = builtFx;
    ReleaseCaptureTrackStates();
    // One state for each video track of the new timeline, all starting empty; the old ones were
    // released first because they belong to other clips.
    m_captureTrackStates.resize(m_captureTimeline->VideoTracks().size());
    return true;
}

void CNvVideoCaptureSession::ProcessCapturedFrame(INvVideoFrame* frame)
{
    if (!EnsureCaptureTimeline()) {
        ReturnVideoCredit();
        return;
    }
    // Checked after EnsureCaptureTimeline, which clears the flag when it takes up an effect
    // change; checked earlier, the first frame with effects would be dropped too.
    if (m_requireFxOnFirstFrame) {
        NvWarning() << "drop no fx Frame, when it must be has fx on frist frame!";
        ReturnVideoCredit();
        return;
    }
    const int64_t time = m_host.StreamTime();
    // Set only for a recording that was started while the engine was playing, not for one started
    // from the capture preview.
    const uint32_t flags = m_recording && m_recordingInPlayback ? 256u : 0u;
    // This number ties the operation to its pictures: the captured frame and the frames of the
    // other tracks are all posted with it.
    const uint64_t operationNumber = m_host.TakeOperationNumber();
    auto* operation = new SNvStreamingOperation;
    operation->SetTimeline(m_captureTimeline.Get());
    operation->root = true;
    operation->operationNumber = operationNumber;
    operation->subOperationNumber = 0;
    operation->time = time;
    operation->streamingNumber = m_engine->GetCurrentLiveWindowId();
    operation->resolution = m_host.OutputResolution();
    operation->seek = 0;
    operation->flags = flags;
    operation->hdrGain = m_host.OutputHdrGain();
    // The operation goes to the engine before the frames that belong to it. The pointer is handed
    // over here and must not be used afterwards.
    m_engine->PostStreamingOperation(operation);

    NvAttachSyncObjectToFrame(frame);
    // The descriptor names the track of the capture clip, which is how the frame is placed between
    // the background and foreground rows.
    auto descriptor = CNvComPtr<CNvSourceVideoFrameDesc>::Adopt(
        new CNvSourceVideoFrameDesc(false, false, false, m_captureClipTrack, 0, nullptr));
    descriptor->flags |= NV_SOURCE_FRAME_DECODING;
    descriptor->region[0] = descriptor->region[1] = descriptor->region[2] = 0.0f;
    descriptor->region[3] = 1.0f;
    // The credit is not returned on this path, unlike in the two drops above: it travels on with
    // the frame.
    m_engine->PostSourceFrame(frame, int32_t(operationNumber), time, time, descriptor.Get());
    DeliverOtherCaptureTracks(operationNumber);
    ApplyRotationVariants();
}

// Decodes the background and foreground clips showing at the current stream time and posts them
// under the captured frame's operation number. If decoding fails, that operation has the captured
// frame alone.
void CNvVideoCaptureSession::DeliverOtherCaptureTracks(uint64_t operationNumber)
{
    if (!m_captureTimeline)
        return;
    const int64_t time = m_host.StreamTime();
    // The out point is exclusive: a clip ending at 12 s is released by a frame at exactly 12 s,
    // before the states are prepared for the clips that follow.
    for (SNvClipSourceState& state : m_captureTrackStates)
        if (state.clip && time >= state.clip->effectiveOut)
            m_host.ReleaseClipState(state);
    std::vector<CNvEngineClip*> clips;
    m_captureTimeline->GetVideoClipsAt(time, &clips);
    // The capture clip is among the clips found, but its picture came from the device and has been
    // posted already, so it must not be decoded.
    clips.erase(std::remove_if(clips.begin(), clips.end(),
                               [](CNvEngineClip* clip) { return clip->path.startsWith(QLatin1Char(':')); }),
                clips.end());
    if (clips.empty())
        return;
    m_host.PrepareClipStates(clips, m_captureTrackStates, time);
    std::vector<SNvDecodedClipFrame> frames;
    std::vector<SNvNestedTimelineRequest> nested;
    if (!m_host.DecodeClipStates(m_captureTimeline.Get(), m_captureTrackStates, clips, time, &frames,
                                 &nested))
        return;
    for (SNvDecodedClipFrame& decoded : frames) {
        // Checked for every frame, so a stop that comes in during this loop does not have to wait
        // for the rest to be posted.
        if (m_host.SourceStopping())
            break;
        decoded.descriptor->subOperation = 0;
        decoded.descriptor->region[0] = decoded.descriptor->region[1] = decoded.descriptor->region[2] = 0.0f;
        decoded.descriptor->region[3] = 1.0f;
        m_engine->PostSourceFrame(decoded.frame.Get(), int32_t(operationNumber), time, time,
                                  decoded.descriptor.Get());
    }
}

// Moves the orientations by one place, 1, 2, 3, 0 to 0, 1, 2, 3. Other values pass unchanged; one
// such as -1 then matches no variant, and every element is switched off.
int32_t CNvVideoCaptureSession::RotationVariantIndex(int32_t orientation)
{
    switch (orientation) {
    case 1:
        return 0;
    case 2:
        return 1;
    case 3:
        return 2;
    case 0:
        return 3;
    default:
        return orientation;
    }
}

// The end of the name tells which index an element is for, and a name without a known ending
// belongs to index 0. For index 1, "leaf_90" is enabled while "leaf" and "leaf_180" are disabled.
bool CNvVideoCaptureSession::RotationVariantEnabled(const CNvString& name, int32_t index)
{
    if (name.endsWith(QLatin1String("_90")))
        return index == 1;
    if (name.endsWith(QLatin1String("_180")))
        return index == 2;
    if (name.endsWith(QLatin1String("_270")))
        return index == 3;
    return index == 0;
}

// Runs after each processed frame and reads the orientation afresh, so turning the device takes
// effect without an event of its own. Every name is set explicitly, on or off, which also switches
// off the elements of the previous orientation.
void CNvVideoCaptureSession::ApplyRotationVariants()
{
    if (m_captureRotationVariants.empty() || !m_captureDevice)
        return;
    const int32_t index = RotationVariantIndex(m_captureDevice->GetOrientation());
    for (SNvCaptureRotationVariant& variant : m_captureRotationVariants) {
        if (!variant.effect)
            continue;
        for (const CNvString& name : variant.names)
            variant.effect->EnableElement(name, RotationVariantEnabled(name, index));
    }
    m_captureRotationIndex = index;
}

// ---------------------------------------------------------------------------------------------
// Recorded sound

void CNvVideoCaptureSession::ApplyRecordingAudioEffects(INvAudioSamples* samples,
                                                        CNvComPtr<INvAudioSamples>* out)
{
    // Runs a block through the audio effects of the current timeline and restamps it for the
    // recording. An effect that cannot be created, set up or rendered is skipped, and the block
    // goes on as it was, so a failing effect does not lose sound.
    if (!samples || !out)
        return;
    out->Reset();
    CNvStreamingCaptureFxDesc* fx = m_timelineFxDesc.Get();
    // Without effects in use the block keeps its own time. The same goes while a change is
    // pending, since the description in use is about to be replaced.
    if (!IsFileWriterRecording() || !m_captureTimeline || !fx || m_captureFxChanged) {
        *out = CNvComPtr<INvAudioSamples>(samples);
        return;
    }
    // Made with the first block that needs it and kept until the teardown. If creation fails, the
    // pointer stays null and the next block tries again.
    if (!m_recordAudioFxManager) {
        CNvComPtr<INvAudioSamplesAllocator> allocator;
        if (!NV_FAILED(NvCreateHostAudioSamplesAllocator(allocator.ReleaseAndGetAddressOf())) && allocator)
            NvCreateAudioEffectResourceManager(allocator.Get(),
                                               m_recordAudioFxManager.ReleaseAndGetAddressOf());
    }
    if (m_recordAudioBaseTime == INT64_MIN)
        m_recordAudioBaseTime = samples->GetStreamTime();

    CNvComPtr<INvAudioSamplesAllocator> allocator;
    if (m_recordAudioFxManager)
        m_recordAudioFxManager->GetAllocator(allocator.ReleaseAndGetAddressOf());
    CNvComPtr<INvAudioSamples> current(samples);
    for (const CNvComPtr<CNvAppFxInstance>& instance : fx->AudioEffects()) {
        CNvByteArray name;
        if (!instance || !instance->GetDesc() || !instance->GetDesc()->GetEffectName(&name))
            continue;
        // Effects are kept by name from block to block, so two instances with the same name share
        // one effect object; their settings and context still come from the instance itself.
        auto found = m_recordAudioEffects.find(name);
        if (found == m_recordAudioEffects.end()) {
            CNvComPtr<INvAudioEffect> created;
            if (NV_FAILED(NvCreateAudioEffect(name.constData(), allocator.Get(),
                                              created.ReleaseAndGetAddressOf())) ||
                !created) {
                NvError() << "Failed to create audio effect " << name;
                continue;
            }
            found = m_recordAudioEffects.emplace(name, created).first;
        }
        INvAudioEffect* effect = found->second.Get();
        if (!effect) {
            NvError() << "Audio effect is invalid, when Recording!";
            continue;
        }
        SNvEffectInfo info;
        effect->GetEffectInfo(&info);
        CNvComPtr<INvEffectSettings> settings;
        if (info.flags & NV_AUDIO_EFFECT_FLAG_SETTINGS_REQUIRED) {
            effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
            if (!settings)
                continue;
            instance->FillEffectSettings(settings.Get());
        }
        CNvComPtr<INvEffectContext> context;
        if (info.flags & NV_AUDIO_EFFECT_FLAG_CONTEXT_REQUIRED)
            instance->GetEffectInstance(context.ReleaseAndGetAddressOf(), true);
        INvAudioSamples* inputs[1] = {current.Get()};
        CNvComPtr<INvAudioSamples> rendered;
        if (NV_FAILED(NvRenderAudioEffect(effect, m_recordAudioFxManager.Get(), inputs, 1, settings.Get(),
                                          context.Get(), 0, rendered.ReleaseAndGetAddressOf())) ||
            !rendered) {
            NvError() << "Audio effect render failed, when Recording!";
            continue;
        }
        // The output becomes the input of the next effect, so the order of the list decides how
        // the sound is shaped.
        current = rendered;
    }

    // The recorded sound runs on from its first block, whatever delay the effects bring in.
    const int32_t rate = m_captureAudioFormat.sampleRate > 0 ? m_captureAudioFormat.sampleRate : 44100;
    // Time is counted in samples written, not taken from the input: with a base of 0 and 22050
    // samples at 44100 Hz already out, this block starts at 500000. The count is raised
    // afterwards, so a block is stamped with its start.
    const int64_t time =
        m_recordAudioBaseTime + NvRescaleQ(m_recordAudioSampleCount, {1, rate}, {1, 1000000});
    // Read before the new time is set: when no effect rendered, current is the input block itself,
    // and its own time would already be overwritten.
    const int64_t inputTime = samples->GetStreamTime();
    current->SetStreamTime(time);
    m_recordAudioSampleCount += current->GetActualSampleCount();
    // With 5 s of sound written from a base of 0 and input at 15.1 s, 5 s + 10 s lies before 15.1
    // s, so the base moves to 15.1 s and the count restarts. This block keeps its old time; the
    // next one starts at the new base.
    if (time + kRecordAudioMaxDelay < inputTime) {
        m_recordAudioBaseTime = inputTime;
        m_recordAudioSampleCount = 0;
        NvWarning() << "audio stream with effect delay more then 10 second";
    }
    *out = current;
}

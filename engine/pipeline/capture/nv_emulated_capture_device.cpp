/*
 * Plays a camera without hardware: it draws a coloured disc that circles the frame and delivers it
 * with blocks of silent stereo audio. The device checks its open state and forwards to a worker,
 * whose timer drives everything: a tick has the factory draw the pattern, records it if asked,
 * offers it to the grabber, fits it to the capture resolution and hands it to the callback, then
 * sends audio. The worker's frame counter is the one clock behind video times, audio times and the
 * recording offset. Capture must be running before a recording can start, and drawing needs a
 * current CZebContext. The factory's GPU objects are shared by the devices it creates.
 */
#include "engine/pipeline/capture/nv_emulated_capture_device.h"

#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_render_video_effect.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_event.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_object.h"
#include "engine/foundation/nv_path.h"
#include "engine/foundation/nv_rational.h"
#include "engine/media/frames/nv_audio_sample_utils.h"
#include "engine/media/frames/nv_audio_samples.h"
#include "engine/media/frames/nv_host_audio_samples.h"
#include "engine/media/frames/nv_host_frame_from_data.h"
#include "engine/output/nv_av_file_writer.h"
#include "engine/output/nv_ffmpeg_file_writer.h"
#include "engine/pipeline/capture/nv_video_capture_frame_grabber.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QColor>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <memory>

namespace {

// 64 bytes of 4x4 float matrix followed by 16 bytes of RGBA colour, in the order DrawTestPattern
// fills them.
constexpr int32_t kUniformBytes = 80;
// The centre of the disc plus 128 points on its rim.
constexpr int32_t kVertexCount = 129;
// 128 triangles of three indices, one for each rim segment.
constexpr int32_t kIndexCount = 384;
constexpr int64_t kPatternPeriod = 3000000; // µs of one turn and one hue cycle

// The cast to unsigned makes a negative code print as its bit pattern instead of with a minus
// sign.
CNvString Hex(NvResult r)
{
    return CNvString::number(uint32_t(r), 16).toUpper();
}

} // namespace

// Holds the capture and recording state of one device. No lock guards any of it, so starting,
// stopping, recording and the timer events belong on one thread.
class CNvEmulatedCaptureDeviceWorker : public CNvObject
{
public:
    CNvEmulatedCaptureDeviceWorker(CNvEmulatedCaptureDeviceFactory* factory,
                                   INvVideoEffectResourceManager* manager,
                                   INvVideoFrameAllocator* gpuAllocator,
                                   INvVideoFrameAllocator* hostAllocator,
                                   INvVideoCaptureDeviceCallback* callback, const SNvCaptureSize& size)
        : m_factory(factory), m_resourceManager(manager), m_gpuAllocator(gpuAllocator),
          m_hostAllocator(hostAllocator), m_callback(callback), m_frameSize(size)
    {
        // The requested size is still 0x0 here, so this passes no target aspect and gives
        // GetVideoResolution an answer before the first Start.
        ComputeCaptureResolution();
    }
    ~CNvEmulatedCaptureDeviceWorker() override
    {
        // Flushes a recording that is still open; with none running the call just returns
        // NV_E_FAIL, which is ignored.
        StopRecording();
        StopTimer();
    }

    // Fails while a timer is running, so a change of flags or requested size takes a StopTimer
    // first.
    NvResult Start(int32_t flags, const SNvCaptureSize* requestedSize)
    {
        if (m_timerId != 0)
            return NV_E_FAIL;
        m_startFlags = flags;
        // Dropped before the flags are tested, so a grabber from an earlier start does not survive
        // into one that did not ask for it.
        m_grabber.reset();
        if (flags & NV_CAPTURE_FLAG_GRAB_FRAMES)
            m_grabber.reset(new CNvVideoCaptureFrameGrabber(m_hostAllocator.Get(), m_callback,
                                                            (flags & NV_CAPTURE_FLAG_GRAB_FULL_SIZE) != 0));
        // A null request becomes 0x0, which ComputeCaptureResolution reads as no target and the
        // grabber receives as its target size.
        m_requestedSize = requestedSize ? *requestedSize : SNvCaptureSize{0, 0};
        ComputeCaptureResolution();
        m_audioFormat = SNvAudioResolution{44100, 1, 2};
        // Milliseconds per frame, rounded to nearest by adding half the divisor: at 25/1 this is
        // (1000 + 12) / 25 = 40.
        const int32_t interval = (m_frameRate.den * 1000 + m_frameRate.num / 2) / m_frameRate.num;
        // Stream times begin at 0 again with each start.
        m_frameCounter = 0;
        m_timerId = startTimer(interval);
        // An id of 0 means no timer, both as the result of startTimer and as the idle state tested
        // elsewhere.
        return m_timerId != 0 ? NV_NOERROR : NV_E_FAIL;
    }

    // Clearing the id makes a second call do nothing. A running recording stays open;
    // StopRecording has to end it separately.
    void StopTimer()
    {
        if (m_timerId != 0) {
            killTimer(m_timerId);
            m_timerId = 0;
        }
    }

    bool Capturing() const { return m_timerId != 0; }
    const SNvVideoResolution& CaptureResolution() const { return m_captureResolution; }
    const SNvRational& FrameRate() const { return m_frameRate; }
    const SNvAudioResolution& AudioFormat() const { return m_audioFormat; }
    INvVideoCaptureDeviceCallback* Callback() const { return m_callback; }

    // Opens the writer in steps and commits the member state only at the end. It needs a running
    // capture, no recording in progress and a non-empty path whose parent folder exists or can be
    // made.
    NvResult StartRecording(const CNvString& path, float multiplier, const CNvCaptureOptions& options,
                            int32_t flags)
    {
        if (m_timerId == 0 || m_recording || path.isEmpty() || !NvEnsureParentPath(path))
            return NV_E_FAIL;
        // Made for the first recording and kept for later ones. On failure the pointer is cleared,
        // so the next attempt tries again.
        if (!m_writerFactory) {
            const NvResult r = CreateFFmpegFileWriterFactory(m_writerFactory.ReleaseAndGetAddressOf());
            if (NV_FAILED(r) || !m_writerFactory) {
                NvError() << "Failed to create ffmpeg file writer factory! errno=0x" << Hex(r);
                m_writerFactory.Reset();
                return NV_E_FAIL;
            }
        }
        CNvFileWriterOptions writerOptions;
        writerOptions.insert("video-bitrate-multiplier", CNvVariant(multiplier));
        // The flag wins: when it is set, a value for the same key in the options is not looked at.
        if (flags & NV_CAPTURE_RECORD_INTRA_ONLY)
            writerOptions.insert("video-intra-frame-only", CNvVariant(true));
        else if (options.contains("video-intra-frame-only"))
            writerOptions.insert("video-intra-frame-only",
                                 CNvVariant(options.value("video-intra-frame-only").ToBool()));
        // Bit rate and GOP size are passed on only when the caller gave them; otherwise the writer
        // sees no such key.
        if (options.contains("video-bitrate"))
            writerOptions.insert("video-bitrate", CNvVariant(options.value("video-bitrate").ToInt()));
        if (options.contains("video-gop-size"))
            writerOptions.insert("video-gop-size", CNvVariant(options.value("video-gop-size").ToInt()));

        // A file that was there before this recording is the user's: a failed start leaves it alone.
        const bool existed = QFileInfo::exists(path);
        // Lets go of the writer before removing the file, since the writer may still have it open.
        auto fail = [&](CNvComPtr<INvAVFileWriter>& writer) {
            writer.Reset();
            if (!existed)
                QFile::remove(path);
            return NV_E_FAIL;
        };
        CNvComPtr<INvAVFileWriter> writer;
        NvResult r = m_writerFactory->CreateWriter(path, writerOptions, 0, writer.ReleaseAndGetAddressOf());
        if (NV_FAILED(r) || !writer) {
            NvError() << "Failed to create file writer! errno=0x" << Hex(r);
            return fail(writer);
        }
        // The format DrawTestPattern allocates, so a writer that accepts GPU frames gets them
        // without conversion.
        int32_t format = NV_PIXFMT_GPU_RGBA8;
        if (!writer->AcceptsGpuFrames()) {
            CNvVector<int32_t> formats;
            writer->GetSupportedVideoPixelFormats(&formats);
            if (formats.isEmpty()) {
                NvError() << "Couldn't find a valid input video pixel format!";
                return fail(writer);
            }
            // Prefers format 0, then 1, then whatever the writer lists first: {3, 1} gives 1 and
            // {5, 3} gives 5.
            format = formats.contains(0) ? 0 : formats.contains(1) ? 1 : formats.first();
        }
        // The full frame size, not the capture resolution, because ProduceVideoFrame writes the
        // frame before fitting it.
        const SNvVideoResolution resolution{m_frameSize.width, m_frameSize.height, 1, 1, 1, 1, 0};
        r = writer->AddVideoStream(resolution, m_frameRate, format, 0);
        if (NV_FAILED(r)) {
            NvError() << "Failed to add video stream for " << path << ", errno=" << int(r);
            return fail(writer);
        }
        r = writer->StartWriting();
        if (NV_FAILED(r)) {
            NvError() << "Failed to start file writer for " << path << ", errno=" << int(r);
            return fail(writer);
        }
        // Nothing below can fail, so an unsuccessful start leaves m_recording false and m_writer
        // empty.
        m_writer = writer;
        m_recordPixelFormat = format;
        // The time the next frame will carry, which makes that frame time 0 in the file. Starting
        // at counter 50 stores 2000000 µs, and frame 50 is written at 2000000 - 2000000 = 0.
        m_recordTimeOffset = CounterTime();
        m_recording = true;
        return NV_NOERROR;
    }

    // Returns NV_E_FAIL both when nothing is being recorded and when the final flush fails.
    NvResult StopRecording()
    {
        if (!m_recording)
            return NV_E_FAIL;
        m_recordPixelFormat = -1;
        m_recordTimeOffset = 0;
        m_recording = false;
        // The members are reset before flushing, so the worker can take a new recording even if
        // the flush fails. The local pointer releases the writer on return.
        CNvComPtr<INvAVFileWriter> writer = std::move(m_writer);
        writer->FlushVideoStream();
        const NvResult r = writer->FlushWriter();
        if (r < 0) {
            NvError() << "Failed to flush writer! errno=0x" << Hex(r);
            return NV_E_FAIL;
        }
        return NV_NOERROR;
    }

protected:
    void timerEvent(CNvTimerEvent* event) override;
    void customEvent(CNvEvent*) override {}

private:
    // Close reads m_recording directly.
    friend class CNvEmulatedCaptureDevice;

    // Converts the counter to microseconds by using the inverted frame rate as time base: at 25/1,
    // counter 3 gives 3 * 1/25 s = 120000.
    int64_t CounterTime() const
    {
        return NvRescaleQ(int64_t(m_frameCounter), SNvRational{m_frameRate.den, m_frameRate.num},
                          SNvRational{1, 1000000});
    }

    void ComputeCaptureResolution()
    {
        // Both sides must be positive for the request to count; otherwise a null aspect is passed.
        const bool target = m_requestedSize.width > 0 && m_requestedSize.height > 0;
        const SNvRational aspect{m_requestedSize.width, m_requestedSize.height};
        NvComputeFitSize(m_frameSize.width, m_frameSize.height, 1, target ? &aspect : nullptr,
                         &m_captureResolution);
    }

    void ProduceVideoFrame();
    void ProduceAudio();

    // A plain pointer without a reference: the factory has to stay alive as long as ticks can
    // draw.
    CNvEmulatedCaptureDeviceFactory* const m_factory;
    CNvComPtr<INvVideoEffectResourceManager> m_resourceManager;
    CNvComPtr<INvVideoFrameAllocator> m_gpuAllocator;
    CNvComPtr<INvVideoFrameAllocator> m_hostAllocator;
    // Created by the first tick that produces audio.
    CNvComPtr<INvAudioSamplesAllocator> m_audioAllocator;
    // Not reference counted here, so the callback has to outlive the worker.
    INvVideoCaptureDeviceCallback* const m_callback;
    std::unique_ptr<CNvVideoCaptureFrameGrabber> m_grabber;

    const SNvCaptureSize m_frameSize;
    // ProduceAudio has the same 25 written into its sample count, so the two must change together.
    const SNvRational m_frameRate{25, 1};
    SNvCaptureSize m_requestedSize{0, 0};
    int32_t m_startFlags = 0;
    SNvVideoResolution m_captureResolution{};
    SNvAudioResolution m_audioFormat{44100, 1, 2};
    // 0 while capture is stopped.
    int32_t m_timerId = 0;
    // Ticks handled since Start.
    int32_t m_frameCounter = 0;

    bool m_recording = false;
    // Chosen by StartRecording for writers that need host frames; -1 while not recording.
    int32_t m_recordPixelFormat = -1;
    // Microseconds taken off the stream time of each recorded frame.
    int64_t m_recordTimeOffset = 0;
    CNvComPtr<INvAVFileWriterFactory> m_writerFactory;
    // Set exactly while m_recording is true, which is why ProduceVideoFrame uses it without a null
    // test.
    CNvComPtr<INvAVFileWriter> m_writer;
};

void CNvEmulatedCaptureDeviceWorker::timerEvent(CNvTimerEvent* event)
{
    // Ignores a tick that arrives after StopTimer has cleared the id.
    if (!m_callback || m_timerId == 0)
        return;
    (void)event;
    ProduceVideoFrame();
    ProduceAudio();
    // Advances after both producers have run, so the picture and sound of one tick share a time.
    // It also advances when a frame was dropped, which leaves a gap instead of shifting later
    // times.
    ++m_frameCounter;
}

void CNvEmulatedCaptureDeviceWorker::ProduceAudio()
{
    // A failed creation leaves the pointer empty, so this tick has no audio and the next one tries
    // again.
    if (!m_audioAllocator &&
        NV_FAILED(NvCreateHostAudioSamplesAllocator(m_audioAllocator.ReleaseAndGetAddressOf())))
        m_audioAllocator.Reset();
    if (!m_audioAllocator)
        return;
    // A credit is needed for each block. Once taken, it must be returned if the block cannot be
    // made; after delivery it is not returned here.
    if (!m_callback->TryTakeAudioCredit()) {
        NvError() << "Captured audio frame has been dropped!";
        return;
    }
    // 1764 samples per channel, which is 40 ms at 44100 Hz and so exactly one tick of the 25 fps
    // clock.
    const int32_t count = 44100 / 25;
    CNvComPtr<INvAudioSamples> samples;
    if (NV_FAILED(
            m_audioAllocator->AllocateAudioSamples(1, 44100, count, 2, samples.ReleaseAndGetAddressOf())) ||
        !samples) {
        m_callback->ReturnAudioCredit();
        return;
    }
    SNvAudioSamplesPlanes planes{};
    samples->GetPlanes(&planes);
    NvFillAudioSilence(planes.planes, 0, count, 2, 1);
    samples->SetActualSampleCount(count);
    samples->SetStreamTime(CounterTime());
    m_callback->OnCapturedAudioSamples(samples.Get(), 0);
}

// Works on the full-size drawn frame for the recording, the grabber and the attached host copy;
// only the frame delivered at the end is fitted to the capture resolution.
void CNvEmulatedCaptureDeviceWorker::ProduceVideoFrame()
{
    // Without a credit nothing is drawn, so the tick adds nothing to a recording or to the grabber
    // either.
    if (!m_callback->TryTakeVideoCredit())
        return;
    CNvComPtr<INvVideoFrame> frame =
        m_factory->DrawTestPattern(m_frameSize.width, m_frameSize.height, CounterTime());
    if (!frame) {
        m_callback->ReturnVideoCredit();
        return;
    }
    if (m_recording) {
        if (frame->GetMemoryLocation() != NV_MEMORY_LOCATION_GPU) {
            NvError() << "We currently only support GPU input frame!";
            m_callback->OnRecordingError(NV_E_UNSUPPORTED_CAPTURE_INPUT, 0);
        } else {
            // A writer that accepts GPU frames gets the drawn frame itself; any other gets a host
            // copy in the format its stream was opened with.
            CNvComPtr<INvVideoFrame> written = frame;
            NvResult r = NV_NOERROR;
            if (!m_writer->AcceptsGpuFrames()) {
                written.Reset();
                r = NvDownloadVideoFrameToHostSimple(frame.Get(), m_resourceManager.Get(),
                                                     m_recordPixelFormat, written.ReleaseAndGetAddressOf());
            }
            if (NV_SUCCEEDED(r) && written)
                r = m_writer->WriteVideoFrame(written.Get(), frame->GetStreamTime() - m_recordTimeOffset);
            // Covers a failed download as well as a failed write. The error is only reported: the
            // recording is not ended here and the frame still goes on to delivery.
            if (NV_FAILED(r) || !written)
                m_callback->OnRecordingError(NV_E_UNSUPPORTED_CAPTURE_INPUT, 0);
        }
    }
    // The grabber gets a host copy in YUV420P. If the download fails, only this offer is skipped.
    if ((m_startFlags & NV_CAPTURE_FLAG_GRAB_FRAMES) && m_grabber) {
        CNvComPtr<INvVideoFrame> copy;
        if (NV_SUCCEEDED(NvDownloadVideoFrameToHostSimple(
                frame.Get(), m_resourceManager.Get(), NV_PIXFMT_YUV420P, copy.ReleaseAndGetAddressOf())) &&
            copy) {
            SNvImagePosition position{};
            copy->GetImagePosition(&position);
            SNvCaptureGrabInfo info{};
            info.width = uint32_t(position.width);
            info.height = uint32_t(position.height);
            info.pixelFormat = copy->GetPixelFormat();
            info.rotation = copy->GetDisplayRotation();
            // 0x0 when Start was given no requested size.
            info.targetWidth = m_requestedSize.width;
            info.targetHeight = m_requestedSize.height;
            info.timestamp = frame->GetStreamTime();
            info.mirror = 0;
            info.yuvColorMatrix = copy->GetProperty(NV_FRAME_PROPERTY_YUV_COLOR_MATRIX).ToInt();
            info.fullRange = copy->GetProperty(NV_FRAME_PROPERTY_FULL_RANGE_YUV).ToBool() ? 1 : 0;
            info.sensorRotation = 0;
            m_grabber->OfferFrame(copy.Get(), info);
        }
    }
    SNvConformOptions options;
    options.useGivenPlacement = true;
    options.exactAspectOnly = false;
    options.placementOffset = 0.0f;
    options.fillFactor = 1.0f;
    options.resizerLevel = 1.0f;
    options.rgbGain = 1.0f;
    options.mirror = 0;
    options.backgroundMode = 0;
    options.backgroundColor[3] = 1.0f;
    CNvComPtr<INvVideoFrame> conformed;
    NvConformVideoFrame(frame.Get(), m_captureResolution, m_resourceManager.Get(), m_gpuAllocator.Get(),
                        false, &options, conformed.ReleaseAndGetAddressOf());
    // The result code is not looked at; an empty pointer is what signals failure, and the credit
    // goes back.
    if (!conformed) {
        m_callback->ReturnVideoCredit();
        return;
    }
    // Conforming may hand back the same frame, which already has its time; a new one needs it
    // copied over.
    if (conformed.Get() != frame.Get())
        conformed->SetStreamTime(frame->GetStreamTime());
    // The copy is made from the drawn frame, not the fitted one, and travels as an object attached
    // to the delivered frame.
    if (m_startFlags & NV_CAPTURE_FLAG_ATTACH_HOST_FRAME) {
        CNvComPtr<INvVideoFrame> copy;
        if (NV_SUCCEEDED(NvDownloadVideoFrameToHostSimple(
                frame.Get(), m_resourceManager.Get(), NV_PIXFMT_YUV420P, copy.ReleaseAndGetAddressOf())) &&
            copy) {
            copy->SetDisplayRotation(1);
            copy->SetProperty("phys-orient", CNvVariant(int32_t(90)));
            conformed->SetObject(NV_FRAME_OBJECT_SOURCE_HOST_FRAME, copy.Get());
        }
    }
    // The video credit is not returned on this path; it goes along with the delivered frame.
    m_callback->OnCapturedVideoFrame(conformed.Get(), 0);
}

// ---- enumerator ----

NvResult CNvEmulatedCaptureDeviceEnumerator::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    // Answers for its own interface and leaves other ids to the base class.
    if (iid == IID_INvVideoCaptureDeviceEnumerator)
        return GetInterface(static_cast<INvVideoCaptureDeviceEnumerator*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

// Writes 0 for a valid index and leaves the output untouched on failure.
NvResult CNvEmulatedCaptureDeviceEnumerator::GetDeviceInfo(int32_t index, int64_t* info)
{
    if (!info)
        return NV_E_NULL_POINTER;
    if (index < 0 || index >= GetDeviceCount())
        return NV_E_INVALID_ARGUMENT;
    *info = 0;
    return NV_NOERROR;
}

NvResult NvCreateEmulatedCaptureDeviceEnumerator(INvVideoCaptureDeviceEnumerator** out)
{
    // The new object is handed over without an AddRef, so callers receive it straight into an
    // empty smart pointer slot.
    if (!out)
        return NV_E_NULL_POINTER;
    *out = new CNvEmulatedCaptureDeviceEnumerator;
    return NV_NOERROR;
}

namespace {

// Adapts the video device enumerator to the more general listing interface, which here only asks
// for a count.
class CNvEmulatedCaptureDeviceListing : public INvCaptureDeviceEnumerator
{
public:
    CNvEmulatedCaptureDeviceListing()
    {
        NvCreateEmulatedCaptureDeviceEnumerator(m_enumerator.ReleaseAndGetAddressOf());
    }
    int32_t GetDeviceCount() override { return m_enumerator ? m_enumerator->GetDeviceCount() : 0; }

private:
    CNvComPtr<INvVideoCaptureDeviceEnumerator> m_enumerator;
};

} // namespace

// Nothing here keeps the pointer, so the caller takes over the new object.
INvCaptureDeviceEnumerator* NvCreateEmulatedCaptureDeviceListing()
{
    return new CNvEmulatedCaptureDeviceListing;
}

// ---- factory ----

CNvEmulatedCaptureDeviceFactory::CNvEmulatedCaptureDeviceFactory(
    INvVideoEffectResourceManager* resourceManager, INvVideoFrameAllocator* gpuAllocator)
    : m_resourceManager(resourceManager), m_gpuAllocator(gpuAllocator)
{
    NvCreateEmulatedCaptureDeviceEnumerator(m_enumerator.ReleaseAndGetAddressOf());
}

CNvEmulatedCaptureDeviceFactory::~CNvEmulatedCaptureDeviceFactory()
{
    // These are raw pointers released by hand; those that PrepareRenderObjects never made are
    // still null.
    for (auto* buffer : {m_uniforms, m_vertices, m_indices})
        if (buffer)
            buffer->Release();
    if (m_pipeline)
        m_pipeline->Release();
}

NvResult CNvEmulatedCaptureDeviceFactory::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    if (iid == IID_INvVideoCaptureDeviceFactory)
        return GetInterface(static_cast<INvVideoCaptureDeviceFactory*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

int32_t CNvEmulatedCaptureDeviceFactory::GetDeviceCount()
{
    // Needs no null test, because creating the enumerator in the constructor fails only for a null
    // output pointer.
    return m_enumerator->GetDeviceCount();
}

NvResult CNvEmulatedCaptureDeviceFactory::GetDeviceInfo(int32_t index, int64_t* info)
{
    return m_enumerator->GetDeviceInfo(index, info);
}

NvResult CNvEmulatedCaptureDeviceFactory::CreateCaptureDevice(int32_t index,
                                                              INvVideoCaptureDeviceCallback* callback,
                                                              INvVideoCaptureDevice** out)
{
    if (!callback || !out)
        return NV_E_NULL_POINTER;
    if (index < 0 || index >= GetDeviceCount())
        return NV_E_INVALID_ARGUMENT;
    CNvComPtr<INvVideoFrameAllocator> host;
    m_resourceManager->GetHostVideoFrameAllocator(host.ReleaseAndGetAddressOf());
    // The device is given this factory as a plain pointer to draw with, so it does not keep the
    // factory alive.
    auto* device = new CNvEmulatedCaptureDevice(this, m_resourceManager.Get(), m_gpuAllocator.Get(),
                                                host.Get(), callback);
    *out = static_cast<INvVideoCaptureDevice*>(device);
    return NV_NOERROR;
}

// Builds the shared GPU objects on first use and returns true only when all four exist. Each is
// tested on its own, so after a partial failure the next call makes just the missing ones.
bool CNvEmulatedCaptureDeviceFactory::PrepareRenderObjects()
{
    if (m_pipeline && m_uniforms && m_vertices && m_indices)
        return true;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    if (!m_pipeline)
        m_pipeline = NvCreateQuadProgram(
            context, false, ":/shaders/DrawColor2DCommon.vert.kvc", ":/shaders/DrawColor2DCommon.frag.kvc", 1,
            "Failed to make the test pattern program!", "emulated capture device");
    if (!m_uniforms)
        m_uniforms =
            context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    if (!m_vertices) {
        // Vertex 0 stays at the origin as the centre; rim vertex k + 1 begins at float 2 + 2k.
        float vertices[kVertexCount * 2] = {0, 0};
        for (int k = 0; k < 128; ++k) {
            // Steps round a unit circle by 360 / 128 = 2.8125 degrees. For k = 32 theta is 90
            // degrees, so floats 66 and 67 hold about (0, 1).
            const double theta = k / 128.0 * 2 * M_PI;
            vertices[2 + 2 * k] = float(std::cos(theta));
            vertices[3 + 2 * k] = float(std::sin(theta));
        }
        m_vertices =
            context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, sizeof(vertices));
        // A buffer that could not be filled is dropped, so a non-null pointer means the data is in
        // place and the upload is not repeated.
        if (m_vertices && !NvWriteGpuBuffer(m_vertices, vertices, sizeof(vertices))) {
            m_vertices->Release();
            m_vertices = nullptr;
        }
    }
    if (!m_indices) {
        uint16_t indices[kIndexCount];
        // A fan round the centre: k = 0 gives 0, 1, 2 and k = 126 gives 0, 127, 128.
        for (int k = 0; k < 127; ++k) {
            indices[3 * k] = 0;
            indices[3 * k + 1] = uint16_t(k + 1);
            indices[3 * k + 2] = uint16_t(k + 2);
        }
        // The last triangle closes the disc from rim vertex 128 back to 1. It starts at 127 * 3 =
        // 381.
        indices[381] = 0;
        indices[382] = 128;
        indices[383] = 1;
        m_indices = context->CreateBuffer(ZEB_BUFFER_USAGE_INDEX, ZEB_BUFFER_UPDATE_DYNAMIC, sizeof(indices));
        if (m_indices && !NvWriteGpuBuffer(m_indices, indices, sizeof(indices))) {
            m_indices->Release();
            m_indices = nullptr;
        }
    }
    return m_pipeline && m_uniforms && m_vertices && m_indices;
}

// Returns an empty pointer when any step fails, so a caller never sees a partly drawn frame.
CNvComPtr<INvVideoFrame> CNvEmulatedCaptureDeviceFactory::DrawTestPattern(int32_t w, int32_t h, int64_t t)
{
    // Position within the cycle, from 0 up to but not including 1 for t >= 0: t = 3750000 gives
    // 0.25. At 40000 µs a tick, the picture repeats after 75 frames.
    const double f = double(t % kPatternPeriod) / double(kPatternPeriod);
    if (!PrepareRenderObjects())
        return {};
    const SNvImagePosition position{w, h, 0, 0};
    const SNvRational square{1, 1};
    CNvComPtr<INvVideoFrame> frame;
    if (NV_FAILED(m_gpuAllocator->AllocateVideoFrame(NV_PIXFMT_GPU_RGBA8, &position, &square, &square, 0,
                                                     frame.ReleaseAndGetAddressOf())) ||
        !frame || !frame->GetTexture())
        return {};
    frame->SetDisplayRotation(1);

    // Radius of the disc; the next line sets the radius of its path so that the two add up to half
    // the height. With h = 720 they are 120 and 240, and the disc just reaches the top and bottom
    // edges.
    const int32_t r = h / 6;
    const int32_t R = h / 2 - r;
    CNvMatrix4x4 m;
    // One unit is one pixel, with the origin in the middle of the frame.
    m.ortho(-w / 2.0f, w / 2.0f, -h / 2.0f, h / 2.0f, -1.0f, 1.0f);
    CZebContext* context = CZebContext::GetCurrent();
    // Multiplied from the left so that the correction applies after the projection.
    if (context && !context->GetClipSpaceCorrection().isIdentity())
        m = context->GetClipSpaceCorrection() * m;
    // Translation is appended before scale, so a vertex is scaled first and then moved, and the
    // path radius is not scaled. With h = 720 and f = 0.25 the centre lies at (0, 240).
    m.translate(float(std::cos(2 * M_PI * f) * R), float(std::sin(2 * M_PI * f) * R));
    m.scale(float(r), float(r));
    // The same fraction drives the hue, so colour and position stay in step: f = 0 is red, f = 0.5
    // is cyan.
    const QColor colour = QColor::fromHsvF(f, 1.0, 1.0, 1.0);
    float block[kUniformBytes / 4];
    // The matrix takes floats 0 to 15 and the colour 16 to 19, filling all 80 bytes.
    std::memcpy(block, m.constData(), 64);
    block[16] = float(colour.redF());
    block[17] = float(colour.greenF());
    block[18] = float(colour.blueF());
    block[19] = float(colour.alphaF());
    // This one buffer serves each draw of the factory, so it has to be rewritten before the pass
    // that uses it is encoded.
    if (!NvWriteGpuBuffer(m_uniforms, block, kUniformBytes))
        return {};
    const SZebResourceBinding bindings[1] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms)};
    SNvGpuPassDesc pass;
    pass.target = frame->GetTexture();
    pass.pipeline = m_pipeline;
    pass.vertices = m_vertices;
    pass.indices = m_indices;
    pass.indexCount = kIndexCount;
    pass.bindings = bindings;
    pass.bindingCount = 1;
    // The disc covers only part of the target, so the rest must be cleared of whatever the texture
    // held.
    pass.loadAction = ZEB_LOAD_CLEAR;
    if (NV_FAILED(NvEncodeGpuPass(pass)))
        return {};
    frame->SetStreamTime(t);
    return frame;
}

NvResult NvCreateEmulatedCaptureDeviceFactory(INvVideoEffectResourceManager* resourceManager,
                                              INvVideoFrameAllocator* gpuAllocator,
                                              INvVideoCaptureDeviceFactory** out)
{
    if (!resourceManager || !gpuAllocator || !out)
        return NV_E_NULL_POINTER;
    *out = new CNvEmulatedCaptureDeviceFactory(resourceManager, gpuAllocator);
    return NV_NOERROR;
}

// ---- device ----

CNvEmulatedCaptureDevice::CNvEmulatedCaptureDevice(CNvEmulatedCaptureDeviceFactory* factory,
                                                   INvVideoEffectResourceManager* resourceManager,
                                                   INvVideoFrameAllocator* gpuAllocator,
                                                   INvVideoFrameAllocator* hostAllocator,
                                                   INvVideoCaptureDeviceCallback* callback)
{
    // The frame size is fixed for the worker's lifetime; a size requested in StartCapture affects
    // only the capture resolution.
    m_worker = new CNvEmulatedCaptureDeviceWorker(factory, resourceManager, gpuAllocator, hostAllocator,
                                                  callback, m_defaultSize);
}

CNvEmulatedCaptureDevice::~CNvEmulatedCaptureDevice()
{
    // Does nothing after Close, which has already deleted the worker and cleared the pointer.
    delete m_worker;
}

NvResult CNvEmulatedCaptureDevice::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    if (iid == IID_INvVideoCaptureDevice)
        return GetInterface(static_cast<INvVideoCaptureDevice*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

// The resolution grade and the options have no effect; only the flags and the requested size reach
// the worker.
NvResult CNvEmulatedCaptureDevice::StartCapture(int32_t, const CNvCaptureOptions&, int32_t flags,
                                                const SNvCaptureSize* requestedSize)
{
    if (!m_opened || !m_worker)
        return NV_E_NOT_READY;
    return m_worker->Start(flags, requestedSize);
}

void CNvEmulatedCaptureDevice::StopCapture()
{
    if (m_opened && m_worker)
        m_worker->StopTimer();
}

NvResult CNvEmulatedCaptureDevice::GetVideoResolution(SNvVideoResolution* out)
{
    // The open state is tested before the argument, so a closed device answers NV_E_NOT_READY even
    // for a null pointer.
    if (!m_opened || !m_worker)
        return NV_E_NOT_READY;
    if (!out)
        return NV_E_NULL_POINTER;
    *out = m_worker->CaptureResolution();
    return NV_NOERROR;
}

NvResult CNvEmulatedCaptureDevice::GetFrameRate(SNvRational* out)
{
    if (!m_opened || !m_worker)
        return NV_E_NOT_READY;
    if (!out)
        return NV_E_NULL_POINTER;
    *out = m_worker->FrameRate();
    return NV_NOERROR;
}

NvResult CNvEmulatedCaptureDevice::GetAudioFormat(SNvAudioResolution* out)
{
    if (!m_opened || !m_worker)
        return NV_E_NOT_READY;
    if (!out)
        return NV_E_NULL_POINTER;
    *out = m_worker->AudioFormat();
    return NV_NOERROR;
}

NvResult CNvEmulatedCaptureDevice::GetSupportedCaptureSizes(CNvVector<SNvCaptureSize>* sizes)
{
    if (!m_opened)
        return NV_E_NOT_READY;
    if (!sizes)
        return NV_E_NULL_POINTER;
    // Appends without clearing, so entries already in the caller's list stay.
    sizes->append(SNvCaptureSize{1280, 720});
    return NV_NOERROR;
}

NvResult CNvEmulatedCaptureDevice::StartRecording(const CNvString& path, float bitrateMultiplier,
                                                  const CNvCaptureOptions& options, int32_t flags)
{
    if (!m_opened || !m_worker)
        return NV_E_NOT_READY;
    return m_worker->StartRecording(path, bitrateMultiplier, options, flags);
}

NvResult CNvEmulatedCaptureDevice::StopRecording()
{
    if (!m_opened || !m_worker)
        return NV_E_NOT_READY;
    return m_worker->StopRecording();
}

// The rectangle is not used. While capture is running, the callback is notified at once, within
// this call.
void CNvEmulatedCaptureDevice::SetFocusRect(const CNvRectF*)
{
    if (m_opened && m_worker && m_worker->Capturing() && m_worker->Callback())
        m_worker->Callback()->OnCaptureDeviceNotification(false, 0);
}

// Final for this device: nothing here makes a new worker, so later calls that need one return
// NV_E_NOT_READY. A second Close finds no worker and changes nothing.
void CNvEmulatedCaptureDevice::Close()
{
    if (m_worker) {
        // The recording is flushed while the worker still exists, then the timer is stopped, and
        // only then is the worker deleted.
        if (m_worker->m_recording)
            m_worker->StopRecording();
        m_worker->StopTimer();
        delete m_worker;
        m_worker = nullptr;
    }
    m_opened = false;
}

/*
 * Presents frames handed in by the application as a capture device. SendVideoFrame parks a host
 * frame in the worker's single slot and posts an event; the worker then uploads the frame to the
 * GPU, turns and mirrors it, gives it a time relative to the first frame and passes it to the
 * callback. Captured audio goes straight to the callback, with its times moved onto the video's
 * timeline. Init has to come before StartCapture, and StopCapture delivers what is pending and
 * deletes the worker, which only the constructor creates, so a stopped device cannot be started
 * again.
 */
#include "engine/pipeline/capture/nv_buffer_capture_device.h"

#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_transform2d.h"
#include "engine/effects/nv_render_video_effect.h"
#include "engine/effects/nv_video_effect.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_event.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_object.h"
#include "engine/foundation/nv_pixel_helpers.h"
#include "engine/media/frames/nv_audio_samples.h"
#include "engine/media/frames/nv_host_audio_samples.h"
#include "engine/media/frames/nv_host_frame_from_data.h"
#include "engine/pipeline/capture/nv_video_capture_frame_grabber.h"

// Does the delivery for the device, which owns it. The device and callback pointers are not
// counted, so both must outlive the worker.
class CNvBufferCaptureDeviceWorker : public CNvObject
{
public:
    CNvBufferCaptureDeviceWorker(CNvBufferCaptureDevice* device,
                                 INvVideoEffectResourceManager* resourceManager,
                                 INvVideoFrameAllocator* gpuAllocator, INvVideoFrameAllocator* hostAllocator,
                                 INvAudioSamplesAllocator* audioAllocator,
                                 INvVideoCaptureDeviceCallback* callback)
        : m_device(device), m_resourceManager(resourceManager), m_gpuAllocator(gpuAllocator),
          m_hostAllocator(hostAllocator), m_audioAllocator(audioAllocator), m_callback(callback)
    {
    }

    // There is one slot, so a newer frame replaces one not yet taken. If A, B and C arrive before
    // the first event is handled, C is delivered and the two other events find the slot empty.
    void Hold(INvVideoFrame* frame, int64_t time)
    {
        std::lock_guard<std::mutex> lock(m_pendingLock);
        m_pendingFrame = CNvComPtr<INvVideoFrame>(frame);
        m_pendingTime = time;
    }

    INvVideoFrameAllocator* HostAllocator() const { return m_hostAllocator.Get(); }
    INvVideoCaptureDeviceCallback* Callback() const { return m_callback; }
    bool FirstFrameSeen() const { return m_firstFrameSeen; }
    int64_t RelativeTime() const { return m_relativeTime; }

protected:
    void customEvent(CNvEvent* event) override
    {
        // Frame events count only while capture is on, which is why StopCapture flushes them
        // before it clears the flag.
        if (event->type() == NV_CAPTURE_WORKER_EVENT_FRAME && m_device->m_started.load())
            SendVideoFrame();
    }

private:
    void SendVideoFrame()
    {
        if (!m_callback) {
            NvError() << "CNvBufferCaptureDeviceWorker::SendVideoFrame() invalid params!";
            return;
        }
        // The credit is taken before the frame, so without one the frame stays in the slot for a
        // later event or until a newer frame replaces it. From here on, each exit that does not
        // reach OnCapturedVideoFrame must return the credit.
        if (!m_callback->TryTakeVideoCredit())
            return;
        CNvComPtr<INvVideoFrame> host;
        int64_t time = 0;
        {
            // The lock covers only the handover; the upload and rendering run without it, so
            // Hold() is not kept waiting.
            std::lock_guard<std::mutex> lock(m_pendingLock);
            host = std::move(m_pendingFrame);
            time = m_pendingTime;
            m_pendingTime = 0;
        }
        if (!host) {
            // Another event already took the frame this one was posted for.
            m_callback->ReturnVideoCredit();
            return;
        }
        // The first frame taken defines time 0, even if its upload then fails. Frames stamped
        // 5000000 and 5033333 become 0 and 33333. The flag also opens the way for audio in
        // OnAudioSamplesCaptured.
        if (!m_firstFrameSeen) {
            m_baseTime = time;
            m_firstFrameSeen = true;
        }
        m_relativeTime = time - m_baseTime;

        host->SetStreamTime(m_relativeTime);
        CNvComPtr<INvVideoFrame> gpu;
        if (NV_FAILED(
                NvUploadVideoFrameToGpu(host.Get(), m_resourceManager.Get(), gpu.ReleaseAndGetAddressOf())) ||
            !gpu) {
            NvError() << "CNvBufferCaptureDeviceWorker::SendVideoFrame() UploadVideoFrameToGPUHelper failed!";
            m_callback->ReturnVideoCredit();
            return;
        }
        // The turning is done on the picture itself in Orient, from the device's own setting, so
        // no rotation may remain for a viewer to apply again.
        gpu->SetDisplayRotation(0);
        CNvComPtr<INvVideoFrame> oriented = Orient(gpu.Get());
        if (!oriented) {
            m_callback->ReturnVideoCredit();
            return;
        }
        if (m_device->m_startFlags & NV_CAPTURE_FLAG_ATTACH_HOST_FRAME) {
            CNvComPtr<INvVideoFrame> copy = HostCopy(host.Get());
            // A failed copy does not hold the frame back; it is delivered without the attachment.
            if (copy)
                oriented->SetObject(NV_FRAME_OBJECT_SOURCE_HOST_FRAME, copy.Get());
        }
        // Set again because Orient may have returned a newly allocated frame that does not carry
        // the time.
        oriented->SetStreamTime(host->GetStreamTime());
        m_callback->OnCapturedVideoFrame(oriented.Get(), 0);
    }

    // Returns the given frame itself when there is nothing to turn or mirror, a new GPU frame
    // otherwise, and an empty pointer on failure.
    CNvComPtr<INvVideoFrame> Orient(INvVideoFrame* frame)
    {
        const int32_t rotation = m_device->m_rotation;
        const bool mirror = m_device->m_mirror;
        if (rotation == 0 && !mirror)
            return CNvComPtr<INvVideoFrame>(frame);
        CNvComPtr<INvVideoEffect> transform;
        if (NV_FAILED(m_resourceManager->GetGpuTransform2D(transform.ReleaseAndGetAddressOf())) || !transform)
            return {};
        CNvComPtr<INvEffectSettings> settings;
        if (NV_FAILED(transform->CreateEffectSettings(settings.ReleaseAndGetAddressOf())) || !settings)
            return {};
        if (mirror)
            settings->SetFloatParam(NV_GPU_TRANSFORM2D_PARAM_SCALE_X, -1.0);
        // The rotation counts quarter turns: 1 becomes -90 degrees and 3 becomes -270.
        settings->SetFloatParam(NV_GPU_TRANSFORM2D_PARAM_ROTATION, -90.0 * rotation);
        // Init has already swapped width and height for quarter turns, so the output is allocated
        // in its final shape.
        const SNvVideoResolution& r = m_device->m_videoResolution;
        // An 8-bit target would cut the depth of a high precision input, so that case gets a
        // half-float texture.
        const int32_t format = NvIsHighPrecisionTexturePixFmt(frame->GetPixelFormat()) ? NV_PIXFMT_GPU_RGBA16F
                                                                                       : NV_PIXFMT_GPU_RGBA8;
        const SNvImagePosition position{r.width, r.height, 0, 0};
        const SNvRational par{r.pixelAspectNum, r.pixelAspectDen};
        const SNvRational proxy{r.proxyScaleNum, r.proxyScaleDen};
        CNvComPtr<INvVideoFrame> out;
        if (NV_FAILED(m_gpuAllocator->AllocateVideoFrame(format, &position, &par, &proxy, 0,
                                                         out.ReleaseAndGetAddressOf())) ||
            !out)
            return {};
        INvVideoFrame* inputs[1] = {frame};
        if (NV_FAILED(transform->Render(inputs, 1, out.Get(), settings.Get(), nullptr, 0)))
            return {};
        return out;
    }

    // Builds a host memory version of the source frame, turned and mirrored like the GPU one. An
    // empty pointer means that the planes could not be had or the builder gave nothing.
    CNvComPtr<INvVideoFrame> HostCopy(INvVideoFrame* host)
    {
        SNvVideoFramePlanes planes{};
        if (host->GetPlanes(&planes) != NV_NOERROR)
            return {};
        // The copy must show the picture of the frame it is attached to: the host builder turns and
        // mirrors in the same order as the GPU orientation, so the rotation is used as it is (turning
        // the other way when mirrored would attach a picture upside down against the frame).
        const int32_t rotation = m_device->m_rotation;
        SNvImagePosition position{};
        host->GetImagePosition(&position);
        CNvComPtr<INvVideoFrame> copy;
        NvCreateHostVideoFrameFromData(&planes, host->GetPixelFormat(), position.width, position.height,
                                       rotation, m_device->m_mirror, false, nullptr, m_hostAllocator.Get(),
                                       copy.ReleaseAndGetAddressOf());
        if (!copy)
            return {};
        // The builder is given only planes, pixel format, size and orientation, so the colour
        // matrix and range needed to read YUV data correctly are carried over separately.
        copy->SetProperty(NV_FRAME_PROPERTY_YUV_COLOR_MATRIX,
                          CNvVariant(host->GetProperty(NV_FRAME_PROPERTY_YUV_COLOR_MATRIX).ToInt()));
        copy->SetProperty(NV_FRAME_PROPERTY_FULL_RANGE_YUV,
                          CNvVariant(host->GetProperty(NV_FRAME_PROPERTY_FULL_RANGE_YUV).ToBool()));
        return copy;
    }

    CNvBufferCaptureDevice* const m_device;
    CNvComPtr<INvVideoEffectResourceManager> m_resourceManager;
    CNvComPtr<INvVideoFrameAllocator> m_gpuAllocator;
    CNvComPtr<INvVideoFrameAllocator> m_hostAllocator;
    CNvComPtr<INvAudioSamplesAllocator> m_audioAllocator;
    INvVideoCaptureDeviceCallback* const m_callback;

    // Guards the pending frame and its time, which are written in Hold and taken in SendVideoFrame
    // and must change together.
    std::mutex m_pendingLock;
    CNvComPtr<INvVideoFrame> m_pendingFrame;
    int64_t m_pendingTime = 0;

    bool m_firstFrameSeen = false;
    int64_t m_baseTime = 0;
    // Time of the latest frame taken, counted from the first. The first audio block after a start
    // is aligned to it.
    int64_t m_relativeTime = 0;
};

CNvBufferCaptureDevice::CNvBufferCaptureDevice(INvVideoEffectResourceManager* resourceManager,
                                               INvVideoFrameAllocator* gpuAllocator,
                                               INvVideoFrameAllocator* hostAllocator,
                                               INvAudioSamplesAllocator* audioAllocator,
                                               INvVideoCaptureDeviceCallback* callback)
{
    // The worker is made here and nowhere else; StartCapture fails once StopCapture has deleted
    // it.
    m_worker = new CNvBufferCaptureDeviceWorker(this, resourceManager, gpuAllocator, hostAllocator,
                                                audioAllocator, callback);
}

CNvBufferCaptureDevice::~CNvBufferCaptureDevice()
{
    // The grabber was built with the worker's allocator and callback, so it goes first. After
    // StopCapture both are already gone and these two steps do nothing.
    m_grabber.reset();
    delete m_worker;
}

NvResult CNvBufferCaptureDevice::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    // Each cast selects the base that belongs to the requested interface, since the interfaces of
    // one object can have different addresses. Other ids are left to the base class.
    if (!out)
        return NV_E_NULL_POINTER;
    if (iid == IID_INvVideoCaptureDevice)
        return GetInterface(static_cast<INvVideoCaptureDevice*>(this), out);
    if (iid == IID_INvBufferCaptureDevice)
        return GetInterface(static_cast<INvBufferCaptureDevice*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

NvResult CNvBufferCaptureDevice::Init(const SNvCaptureSize& size, const SNvRational& frameRate,
                                      int32_t rotation, bool mirror)
{
    m_captureSize = size;
    m_rotation = rotation;
    m_mirror = mirror;
    m_frameRate = frameRate;
    // An odd number of quarter turns swaps the sides: 1920 x 1080 with rotation 1 or 3 is reported
    // as 1080 x 1920. The pixel aspect and proxy scale keep the values they had.
    const bool turned = rotation == 1 || rotation == 3;
    m_videoResolution.width = turned ? size.height : size.width;
    m_videoResolution.height = turned ? size.width : size.height;
    m_initialized = true;
    return NV_NOERROR;
}

// Success means the frame was accepted, not that it was delivered: a newer frame may replace it,
// or the callback may have no credit to give.
NvResult CNvBufferCaptureDevice::SendVideoFrame(INvVideoFrame* hostFrame, int64_t timestamp)
{
    if (!hostFrame)
        return NV_E_NULL_POINTER;
    // StopCapture deletes the worker under this lock: holding it keeps the worker alive here.
    std::lock_guard<std::mutex> lock(m_deviceLock);
    if (!m_started.load() || !m_worker) {
        NvWarning() << "Buffer capture device is not capturing: a frame handed in is dropped!";
        return NV_E_NOT_READY;
    }
    // The frame must be in the slot before the event is posted, or the event could be handled
    // first and find nothing.
    m_worker->Hold(hostFrame, timestamp);
    CNvObject::postEvent(m_worker, new CNvEvent(NV_CAPTURE_WORKER_EVENT_FRAME));
    return NV_NOERROR;
}

// Fails when the device is closed, not initialised, already stopped once or still capturing. Only
// the flags are used; the other arguments are ignored.
NvResult CNvBufferCaptureDevice::StartCapture(int32_t, const CNvCaptureOptions&, int32_t flags,
                                              const SNvCaptureSize*)
{
    if (m_closed)
        return NV_E_NOT_READY;
    if (!m_initialized || !m_worker) {
        NvError() << "Buffer capture device is not initialized!";
        return NV_E_FAIL;
    }
    if (m_started.load())
        return NV_E_FAIL;
    // Makes the next audio block set the offset between audio and video times anew.
    m_audioSynced = false;
    m_audioVideoBase = 0;
    m_audioFirstTime = 0;
    m_startFlags = flags;
    // The grabber exists only when this flag is given, and the full size flag has no effect
    // without it.
    if (flags & NV_CAPTURE_FLAG_GRAB_FRAMES)
        m_grabber.reset(new CNvVideoCaptureFrameGrabber(m_worker->HostAllocator(), m_worker->Callback(),
                                                        (flags & NV_CAPTURE_FLAG_GRAB_FULL_SIZE) != 0));
    // Set last, so frames are refused until the flags and the grabber are in place.
    m_started.store(true);
    return NV_S_CAPTURE_START_PENDING;
}

void CNvBufferCaptureDevice::StopCapture()
{
    if (!m_started.load())
        return;
    {
        // The flush below calls the callback with this lock held, so a callback must not hand in a
        // new frame through SendVideoFrame, which takes the same lock.
        std::lock_guard<std::mutex> lock(m_deviceLock);
        // Deliver what was handed in before the stop, then no delivery can run any more.
        if (m_worker)
            CNvObject::sendPostedEvents(m_worker, 0);
        // Cleared only after the flush, because the worker ignores frame events once the flag is
        // off.
        m_started.store(false);
        delete m_worker;
        m_worker = nullptr;
    }
    m_grabber.reset();
    // A later StartCapture is refused from here on.
    m_initialized = false;
}

// Gives the size after turning, which is the size of the delivered frames, while
// GetSupportedCaptureSizes reports the size as it was passed to Init.
NvResult CNvBufferCaptureDevice::GetVideoResolution(SNvVideoResolution* out)
{
    if (m_closed)
        return NV_E_NOT_READY;
    if (!out)
        return NV_E_NULL_POINTER;
    *out = m_videoResolution;
    return NV_NOERROR;
}

NvResult CNvBufferCaptureDevice::GetFrameRate(SNvRational* out)
{
    if (m_closed)
        return NV_E_NOT_READY;
    if (!out)
        return NV_E_NULL_POINTER;
    *out = m_frameRate;
    return NV_NOERROR;
}

// A fixed answer that does not depend on the samples passed to OnAudioSamplesCaptured.
NvResult CNvBufferCaptureDevice::GetAudioFormat(SNvAudioResolution* out)
{
    if (m_closed)
        return NV_E_NOT_READY;
    if (!out)
        return NV_E_NULL_POINTER;
    *out = SNvAudioResolution{44100, 1, 1};
    return NV_NOERROR;
}

NvResult CNvBufferCaptureDevice::GetSupportedCaptureSizes(CNvVector<SNvCaptureSize>* sizes)
{
    if (m_closed)
        return NV_E_NOT_READY;
    if (!sizes)
        return NV_E_NULL_POINTER;
    // Adds the one size the device has to the caller's list; entries already there are kept.
    sizes->append(m_captureSize);
    return NV_NOERROR;
}

NvResult CNvBufferCaptureDevice::StartRecording(const CNvString&, float, const CNvCaptureOptions&, int32_t)
{
    // This device writes nothing itself: the video source records its frames through the file writer.
    return m_closed ? NV_E_NOT_READY : NV_NOERROR;
}

NvResult CNvBufferCaptureDevice::StopRecording()
{
    return m_closed ? NV_E_NOT_READY : NV_NOERROR;
}

// Only sets the flag that makes StartCapture and the getters answer NV_E_NOT_READY. A capture in
// progress goes on until StopCapture.
void CNvBufferCaptureDevice::Close()
{
    // No audio device is ever attached here, so there is nothing to close but the device itself.
    m_closed = true;
}

void CNvBufferCaptureDevice::OnAudioSamplesCaptured(INvAudioSamples* samples, int64_t, int64_t)
{
    // Audio that arrives before the first video frame is dropped, since there is no video time yet
    // to align it to.
    if (!m_started.load() || !samples || !m_worker || !m_worker->FirstFrameSeen() || !m_worker->Callback())
        return;
    INvVideoCaptureDeviceCallback* callback = m_worker->Callback();
    // Comes after the checks above, so none of the early exits has a credit to give back.
    if (!callback->TryTakeAudioCredit()) {
        NvDebug() << "Captured audio frame has been dropped!";
        return;
    }
    // The first block is placed at the time of the latest video frame, and later blocks keep their
    // distance from it. With video at 40000 and a first block at 900000, that block gets 40000 and
    // one at 910000 gets 50000.
    if (!m_audioSynced) {
        m_audioVideoBase = m_worker->RelativeTime();
        m_audioFirstTime = samples->GetStreamTime();
        m_audioSynced = true;
    }
    samples->SetStreamTime(m_audioVideoBase + (samples->GetStreamTime() - m_audioFirstTime));
    callback->OnCapturedAudioSamples(samples, 0);
}

// Creates the device without a size or rate: the caller still has to call Init before
// StartCapture.
NvResult NvCreateBufferCaptureDevice(INvVideoEffectResourceManager* resourceManager,
                                     INvVideoFrameAllocator* gpuAllocator,
                                     INvVideoFrameAllocator* hostAllocator,
                                     INvVideoCaptureDeviceCallback* callback, INvVideoCaptureDevice** out)
{
    if (!resourceManager || !gpuAllocator || !hostAllocator || !callback || !out)
        return NV_E_INVALID_ARGUMENT;
    *out = nullptr;
    // The output was cleared before this first step that can fail, so the caller gets null when
    // the allocator cannot be made.
    CNvComPtr<INvAudioSamplesAllocator> audio;
    const NvResult r = NvCreateHostAudioSamplesAllocator(audio.ReleaseAndGetAddressOf());
    if (NV_FAILED(r))
        return r;
    auto* device =
        new CNvBufferCaptureDevice(resourceManager, gpuAllocator, hostAllocator, audio.Get(), callback);
    *out = static_cast<INvVideoCaptureDevice*>(device);
    return NV_NOERROR;
}

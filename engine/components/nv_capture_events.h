#pragma once
// Capture mode's traffic between the streaming engine and the video source: the requests the
// engine posts to the source (open a device and start its preview, start and stop a recording,
// replace the capture effects or the orientation variants) and the notices the source posts back
// for the GUI thread (preview format, capability record, recording duration), with the capture
// status codes of CNvStreamingStatusEvent.

#include "engine/components/nv_streaming_component_events.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_rect.h"
#include "engine/foundation/nv_light_unknown.h"
#include "engine/foundation/nv_variant.h"
#include "engine/project/descriptions/nv_streaming_capture_fx_desc.h"

#include <cstdint>
#include <utility>
#include <vector>

// Events of the video source in capture mode.
enum : uint16_t
{
    NV_VIDEO_SOURCE_EVENT_START_CAPTURE = 1001,        // CNvVideoSourceStartCaptureEvent
    NV_VIDEO_SOURCE_EVENT_START_RECORDING = 1002,      // CNvVideoSourceStartRecordingEvent
    NV_VIDEO_SOURCE_EVENT_STOP_RECORDING = 1003,       // CNvVideoSourceStopRecordingSyncEvent
    NV_VIDEO_SOURCE_EVENT_CAPTURE_FX = 1017,           // CNvVideoSourceChangeCaptureFxDescEvent
    NV_VIDEO_SOURCE_EVENT_START_BUFFER_CAPTURE = 1018, // CNvVideoSourceStartBufferCaptureEvent
    NV_VIDEO_SOURCE_EVENT_ROTATION_VARIANTS = 1020,    // CNvVideoSourceCaptureRotationVariantsEvent
    // Device controls (CNvVideoSourceCaptureControlEvent): focus rectangle, cancel auto focus,
    // continuous focus, exposure rectangle, zoom, torch, exposure compensation, stabilisation, flash.
    NV_VIDEO_SOURCE_EVENT_FOCUS_RECT = 1004,
    NV_VIDEO_SOURCE_EVENT_CANCEL_AUTO_FOCUS = 1005,
    NV_VIDEO_SOURCE_EVENT_CONTINUOUS_FOCUS = 1006,
    NV_VIDEO_SOURCE_EVENT_EXPOSURE_RECT = 1007,
    NV_VIDEO_SOURCE_EVENT_ZOOM = 1008,
    NV_VIDEO_SOURCE_EVENT_TORCH = 1009,
    NV_VIDEO_SOURCE_EVENT_EXPOSURE_COMPENSATION = 1010,
    NV_VIDEO_SOURCE_EVENT_STABILIZATION = 1019,
    NV_VIDEO_SOURCE_EVENT_FLASH = 1021,
};

// A device control: its argument is an integer, a float (when useFloat), a rectangle (when
// hasRect) or nothing, as the control takes.
class CNvVideoSourceCaptureControlEvent : public CNvEvent
{
public:
    CNvVideoSourceCaptureControlEvent(uint16_t type, int32_t intValue, float floatValue = 0.0f,
                                      bool useFloat = false, const CNvRectF* rect = nullptr)
        : CNvEvent(type), intValue(intValue), floatValue(floatValue), useFloat(useFloat), hasRect(rect != nullptr),
          rect(rect ? *rect : CNvRectF())
    {
    }
    int32_t intValue;
    float floatValue;
    bool useFloat;
    bool hasRect;
    CNvRectF rect;
};

// Capture status codes of CNvStreamingStatusEvent (posted by the video source).
enum : int32_t
{
    NV_CAPTURE_STATUS_PREVIEW_STARTED = 0,    // device index
    NV_CAPTURE_STATUS_DEVICE_CLOSED = 1,      // device index
    NV_CAPTURE_STATUS_DEVICE_FAILED = 2,      // device index, error code
    NV_CAPTURE_STATUS_NOTIFICATION = 3,       // flag, value
    NV_CAPTURE_STATUS_RECORDING_STARTED = 4,  // device index
    NV_CAPTURE_STATUS_RECORDING_FINISHED = 5, // device index
    NV_CAPTURE_STATUS_RECORDING_FAILED = 6,   // device index
};

// Type 1001: open a capture device of the emulated factory and start its preview.
class CNvVideoSourceStartCaptureEvent : public CNvEvent
{
public:
    CNvVideoSourceStartCaptureEvent(int32_t deviceIndex, int32_t resolutionGrade, int32_t flags,
                                    CNvStreamingCaptureFxDesc* fxDesc, int32_t width, int32_t height)
        : CNvEvent(NV_VIDEO_SOURCE_EVENT_START_CAPTURE), deviceIndex(deviceIndex),
          resolutionGrade(resolutionGrade), flags(flags), fxDesc(fxDesc), width(width), height(height)
    {
    }
    int32_t deviceIndex;
    int32_t resolutionGrade;
    int32_t flags;
    CNvComPtr<CNvStreamingCaptureFxDesc> fxDesc; // may be null
    int32_t width;
    int32_t height; // 0: the device chooses the size
};

// Type 1018: open the buffer capture device with its configuration and start its preview.
class CNvVideoSourceStartBufferCaptureEvent : public CNvEvent
{
public:
    CNvVideoSourceStartBufferCaptureEvent(int32_t deviceIndex, int32_t width, int32_t height,
                                          const SNvRational& frameRate, int32_t rotation, bool mirror, int32_t flags)
        : CNvEvent(NV_VIDEO_SOURCE_EVENT_START_BUFFER_CAPTURE), deviceIndex(deviceIndex), width(width),
          height(height), frameRate(frameRate), rotation(rotation), mirror(mirror), flags(flags)
    {
    }
    int32_t deviceIndex;
    int32_t width;
    int32_t height;
    SNvRational frameRate;
    int32_t rotation; // quarter turns 0..3
    bool mirror;
    int32_t flags;
};

// Type 1002: start recording the capture to a file.
class CNvVideoSourceStartRecordingEvent : public CNvEvent
{
public:
    CNvVideoSourceStartRecordingEvent(const CNvString& path, float bitrateMultiplier,
                                      const CNvMap<CNvString, CNvVariant>& options, int32_t flags)
        : CNvEvent(NV_VIDEO_SOURCE_EVENT_START_RECORDING), path(path), bitrateMultiplier(bitrateMultiplier),
          options(options), flags(flags)
    {
    }
    CNvString path;
    float bitrateMultiplier;
    CNvMap<CNvString, CNvVariant> options;
    int32_t flags;
};

// Type 1003: stop the running recording; with a wait object the sender waits until the recording
// has ended (its file is complete).
class CNvVideoSourceStopRecordingSyncEvent : public CNvReplyEvent
{
public:
    explicit CNvVideoSourceStopRecordingSyncEvent(CNvWaitObject* waitObject)
        : CNvReplyEvent(NV_VIDEO_SOURCE_EVENT_STOP_RECORDING, waitObject)
    {
    }
};

// Type 1017: the capture effects applied from the next captured frame on (null: none).
class CNvVideoSourceChangeCaptureFxDescEvent : public CNvEvent
{
public:
    explicit CNvVideoSourceChangeCaptureFxDescEvent(CNvStreamingCaptureFxDesc* fxDesc)
        : CNvEvent(NV_VIDEO_SOURCE_EVENT_CAPTURE_FX), fxDesc(fxDesc)
    {
    }
    CNvComPtr<CNvStreamingCaptureFxDesc> fxDesc;
};

// An effect with orientation variants: named elements of it are switched on for one orientation of
// the device and off for the others.
class INvCaptureRotationVariantTarget : public INvUnknown
{
public:
    virtual void EnableElement(const CNvString& name, bool enabled) = 0;

protected:
    ~INvCaptureRotationVariantTarget() override = default;
};

struct SNvCaptureRotationVariant
{
    CNvComPtr<INvCaptureRotationVariantTarget> effect;
    CNvStringList names;
};

// Type 1020: replaces the orientation variants.
class CNvVideoSourceCaptureRotationVariantsEvent : public CNvEvent
{
public:
    explicit CNvVideoSourceCaptureRotationVariantsEvent(std::vector<SNvCaptureRotationVariant> variants)
        : CNvEvent(NV_VIDEO_SOURCE_EVENT_ROTATION_VARIANTS), variants(std::move(variants))
    {
    }
    std::vector<SNvCaptureRotationVariant> variants;
};

// Type 2004 to the engine: the preview format of a started device.
class CNvStreamingCapturePreviewResEvent : public CNvEvent
{
public:
    CNvStreamingCapturePreviewResEvent(int32_t deviceIndex, const SNvVideoResolution& resolution)
        : CNvEvent(NV_STREAMING_EVENT_CAPTURE_PREVIEW_RES), deviceIndex(deviceIndex), resolution(resolution)
    {
    }
    int32_t deviceIndex;
    SNvVideoResolution resolution;
};

// Type 2003 to the engine: what a started device answered to its capability queries.
struct SNvCaptureDeviceCapabilities
{
    int32_t deviceIndex = 0;
    bool flashSupported = false;
    bool autoFocusSupported = false;
    bool continuousFocusSupported = false;
    bool exposureRectSupported = false;
    bool zoomSupported = false;
    int32_t maxZoom = 0;
    CNvVector<int32_t> zoomRatios;
    bool torchSupported = false;
    bool stabilizationSupported = false;
    bool exposureCompensationSupported = false;
    bool whiteBalanceLockSupported = false;
    int32_t exposureCompensationMin = 0;
    int32_t exposureCompensationMax = 0;
    float exposureCompensationStep = 0.0f;
    std::vector<std::pair<int32_t, int32_t>> captureSizes;
};

class CNvStreamingCaptureDeviceCapsEvent : public CNvEvent
{
public:
    explicit CNvStreamingCaptureDeviceCapsEvent(SNvCaptureDeviceCapabilities capabilities)
        : CNvEvent(NV_STREAMING_EVENT_CAPTURE_CAPS), capabilities(std::move(capabilities))
    {
    }
    SNvCaptureDeviceCapabilities capabilities;
};

// Type 2006 to the engine: a device recording's duration notice.
class CNvStreamingCaptureRecordingDurationEvent : public CNvEvent
{
public:
    CNvStreamingCaptureRecordingDurationEvent(int32_t deviceIndex, int64_t duration, int64_t start)
        : CNvEvent(NV_STREAMING_EVENT_CAPTURE_DURATION), deviceIndex(deviceIndex), duration(duration),
          start(start)
    {
    }
    int32_t deviceIndex;
    int64_t duration;
    int64_t start;
};

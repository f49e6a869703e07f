#pragma once
// CNvSourceVideoFrameDesc: what travels with every decoded source frame and tells the video
// pipeline how to place it on the canvas; and the placement itself as a pure computation (scale,
// centre, offsets, background and source rectangle for the 2D transform), so it can be checked
// without a GPU (nv_prepare_source_frame.h renders it).

#include "engine/foundation/nv_rect.h"
#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/media/frames/nv_video_resolution.h"

#include <cstdint>

// The bits of CNvSourceVideoFrameDesc::flags; every reader and writer of the word names them here.
enum ENvSourceFrameFlag : uint32_t
{
    NV_SOURCE_FRAME_IMAGE = 1u << 0,
    NV_SOURCE_FRAME_SEEK = 1u << 1,        // decoded for a seek rather than for playback
    NV_SOURCE_FRAME_OWNS_CREDIT = 1u << 2, // the frame owns a video credit of its own
    // Set by the video source while decoding when the processor is to fit the picture to the canvas;
    // without it the uploaded picture goes on as it is.
    NV_SOURCE_FRAME_DECODING = 1u << 3,
    NV_SOURCE_FRAME_FLIP = 1u << 4,
    NV_SOURCE_FRAME_NO_AMBIGUOUS_CROP = 1u << 5,
    NV_SOURCE_FRAME_ZOOM_MODES_ONLY = 1u << 6,
    NV_SOURCE_FRAME_NO_MOTION = 1u << 7,
    NV_SOURCE_FRAME_TURN_REGION_CENTRES = 1u << 8,
    NV_SOURCE_FRAME_ROI = 1u << 9, // the clip shows a region of interest of its pictures
};

class CNvSourceVideoFrameDesc : public CNvRefCountedObjBase
{
public:
    CNvSourceVideoFrameDesc(bool image, bool seek, bool ownsCredit, int32_t trackIndex, int32_t subOperation,
                            void* data);

    uint32_t flags = 0;
    int32_t trackIndex = 0;   // the video track the picture is made for
    int32_t subOperation = 0; // the sub-operation (root or nested timeline) whose graph it feeds
    void* data = nullptr;
    int32_t backgroundMode = 0; // 1 blurred background
    float backgroundColor[4] = {0, 0, 0, 0};
    int32_t frameGeometry = 0;
    uint8_t frameGeometryData[16] = {};
    float transformParameter = 1.0f;     // parameter 800 of the transform effect
    float highPrecisionParameter = 1.0f; // handed to high-precision frames' settings
    int64_t value64 = 1;
    int32_t extraRotation = 0;   // quarter turns 0..3
    int32_t imageMotionMode = 0; // 0 zoom in, 1 zoom out, 2 region to region
    float progress = 0.0f;
    CNvRectF startRegion{-1, 1, 1, -1};
    CNvRectF endRegion{-1, 1, 1, -1};
    float sourceRect[4] = {-1, 1, 1, -1}; // left, top, right, bottom
    // What the video source read of the clip, for the processor's fitting of the frame.
    int32_t regionMode = 0;
    float region[4] = {0, 0, 0, 1};
    float opacity = 1.0f;
    bool originalRender = false;
    float hdrGain = 1.0f;
    bool positionerEnabled = false;
    int32_t proxyScaleNum = 0;
    int32_t proxyScaleDen = 1;
    float flipValues[2] = {0, 0};
    int32_t sourceKind = 0; // 2 video file; for images the clip's image-motion mode

protected:
    ~CNvSourceVideoFrameDesc() override = default;
};

// The parameters of the 2D transform that places a source frame on the canvas.
struct SNvSourcePlacement
{
    int32_t mode = 0;
    bool fill = false;                    // parameter 2200
    float scaleX = 1.0f;                  // 100
    float scaleY = 1.0f;                  // 200
    float centreX = 0.0f;                 // 400
    float centreY = 0.0f;                 // 500
    float offsetX = 0.0f;                 // 600
    float offsetY = 0.0f;                 // 700
    float background[4] = {0, 0, 0, 0};   // 1700
    float sourceRect[4] = {-1, 1, 1, -1}; // 1800..2100
    float transformParameter = 1.0f;      // 800
    bool identity = true;
    bool blurredBackground = false; // the placed frame goes over a blurred copy of itself
};

// The placement of a frame whose canvas rectangle is `frameRect` onto a target whose canvas
// rectangle is `targetRect` (both centred, y up). `nearEqualAspect` is the frame-conformance test's
// answer that the display aspect ratios lie within 0.05 of each other.
SNvSourcePlacement NvComputeSourcePlacement(const CNvSourceVideoFrameDesc& description,
                                            const SNvVideoResolution& target, const CNvRectF& frameRect,
                                            const CNvRectF& targetRect, bool nearEqualAspect);

#pragma once
// The picture object every engine component passes around: readers return it, effects read and
// render into it, copiers move it between host memory and GPU textures. Also the engine's pixel
// formats and the allocator interface through which frames are made.

#include "engine/foundation/nv_light_unknown.h"
#include "engine/foundation/nv_pixel_helpers.h"
#include "engine/foundation/nv_rational.h"
#include "engine/foundation/nv_result.h"
#include "engine/foundation/nv_variant.h"

#include <cstdint>

class CZebTexture;

// Pixel formats. Multi-byte samples are little-endian; the 10-bit formats keep their samples in
// 16-bit words (low bits for the planar ones, high bits for P010).
enum ENvPixelFormat : int32_t
{
    NV_PIXFMT_NONE = -1,
    NV_PIXFMT_YUV420P = 0,
    NV_PIXFMT_YUYV422 = 1,
    NV_PIXFMT_YUV422P = 2,
    NV_PIXFMT_UYVY422 = 3,
    NV_PIXFMT_NV12 = 4,
    NV_PIXFMT_NV21 = 5,
    NV_PIXFMT_GRAY8 = 6,
    NV_PIXFMT_RGB24 = 7,
    NV_PIXFMT_BGR24 = 8,
    NV_PIXFMT_ARGB = 9,
    NV_PIXFMT_RGBA = 10,
    NV_PIXFMT_BGRA = 11,
    NV_PIXFMT_GPU_RGBA8 = 12,
    NV_PIXFMT_GPU_RGBA16F = 13,
    NV_PIXFMT_YUV420P10 = 14,
    NV_PIXFMT_YUV422P10 = 15,
    NV_PIXFMT_P010 = 16,
    NV_PIXFMT_LAST = NV_PIXFMT_P010,
};

enum ENvMemoryLocation : int32_t
{
    NV_MEMORY_LOCATION_NONE = -1,
    NV_MEMORY_LOCATION_HOST = 0,
    NV_MEMORY_LOCATION_GPU = 1,
};

// Width and height of the picture, then two values every producer sets to 0. Compared as 16 bytes.
struct SNvImagePosition
{
    int32_t width;
    int32_t height;
    int32_t reserved1;
    int32_t reserved2;
};
static_assert(sizeof(SNvImagePosition) == 16, "an image position is 16 bytes");

bool operator==(const SNvImagePosition& a, const SNvImagePosition& b);
inline bool operator!=(const SNvImagePosition& a, const SNvImagePosition& b)
{
    return !(a == b);
}

// Four plane pointers, then four pitches in bytes (48 bytes); unused planes are null with pitch 0.
using SNvVideoFramePlanes = SNvImagePlanes;
static_assert(sizeof(SNvVideoFramePlanes) == 48, "a plane description is 48 bytes");

// "Unset" stream time.
constexpr int64_t NV_NO_STREAM_TIME = INT64_MIN;

// Frame property names the engine uses.
constexpr const char NV_FRAME_PROPERTY_YUV_COLOR_MATRIX[] = "yuv-color-matrix";
constexpr const char NV_FRAME_PROPERTY_FULL_RANGE_YUV[] = "full-range-yuv";
constexpr const char NV_FRAME_PROPERTY_COLOR_TRANSFER[] = "color-transfer-characteristic";
constexpr const char NV_FRAME_PROPERTY_HDR_INFO[] = "hdr-info";
constexpr const char NV_FRAME_PROPERTY_NON_PREMUL[] = "non-premul";
constexpr const char NV_FRAME_PROPERTY_UPLOAD_HALF_FLOAT[] = "upload-to-gpu-half-float";
constexpr const char NV_FRAME_PROPERTY_SDR_TO_HDR_GAIN[] = "sdr-to-hdr-rgb-gain";
// On a half-float GPU frame, what its colour is: true when SDR (white at 1, values outside 0 … 1
// only for colours outside the RGB cube, as a placement that keeps them makes), false or absent
// when it is the HDR working colour half-float frames otherwise hold. Only half-float frames say it.
constexpr const char NV_FRAME_PROPERTY_SDR_HALF_FLOAT[] = "sdr-half-float";
constexpr const char NV_FRAME_PROPERTY_SUBIMAGE[] = "subimage";
constexpr const char NV_FRAME_PROPERTY_LOW_BIT_VALID[] = "low_bit_valid_in_component";

// {50584abe-ef4b-48b9-93e6-59ce1ae29ac5}
constexpr SNvGuid IID_INvVideoFrame = {
    0x50584abe, 0xef4b, 0x48b9, {0x93, 0xe6, 0x59, 0xce, 0x1a, 0xe2, 0x9a, 0xc5}};
// {7b8fdb28-6c5e-4717-af24-e9082411a75d}
constexpr SNvGuid IID_INvVideoFrameAllocator = {
    0x7b8fdb28, 0x6c5e, 0x4717, {0xaf, 0x24, 0xe9, 0x08, 0x24, 0x11, 0xa7, 0x5d}};
// {0e5956ac-23f9-4b16-ac6a-6c5dc06b0c29}
constexpr SNvGuid IID_INvVideoFrameTextureControl = {
    0x0e5956ac, 0x23f9, 0x4b16, {0xac, 0x6a, 0x6c, 0x5d, 0xc0, 0x6b, 0x0c, 0x29}};
// Attached to a GPU frame made by uploading a host frame: that host frame.
// {BB15F3D2-3E2A-4F65-8029-E62033E789BA}
constexpr SNvGuid NV_FRAME_OBJECT_SOURCE_HOST_FRAME = {
    0xBB15F3D2, 0x3E2A, 0x4F65, {0x80, 0x29, 0xE6, 0x20, 0x33, 0xE7, 0x89, 0xBA}};

class INvVideoFrame : public INvUnknown
{
public:
    virtual int32_t GetPixelFormat() = 0;
    virtual int32_t GetMemoryLocation() = 0;
    virtual NvResult GetImagePosition(SNvImagePosition* out) = 0;
    virtual NvResult GetPixelAspectRatio(SNvRational* out) = 0;
    virtual NvResult GetProxyScale(SNvRational* out) = 0;
    virtual NvResult SetDisplayRotation(int32_t rotation) = 0;
    virtual int32_t GetDisplayRotation() = 0;
    virtual NvResult GetPlanes(SNvVideoFramePlanes* out) = 0;
    // No reference is added; null for host frames.
    virtual CZebTexture* GetTexture() = 0;
    virtual NvResult SetStreamTime(int64_t time) = 0;
    virtual int64_t GetStreamTime() = 0;
    virtual NvResult SetTimeValue2(int64_t value) = 0;
    virtual int64_t GetTimeValue2() = 0;
    virtual void SetProperty(const char* name, const CNvVariant& value) = 0;
    virtual CNvVariant GetProperty(const char* name) = 0;
    virtual NvResult SetObject(const SNvGuid& id, INvUnknown* object) = 0;
    virtual NvResult GetObject(const SNvGuid& id, INvUnknown** out) = 0;
};

class INvVideoFrameAllocator : public INvUnknown
{
public:
    virtual NvResult AllocateVideoFrame(int32_t pixelFormat, const SNvImagePosition* imagePosition,
                                        const SNvRational* pixelAspectRatio, const SNvRational* proxyScale,
                                        int32_t displayRotation, INvVideoFrame** out) = 0;
    virtual NvResult Cleanup() = 0;
    virtual NvResult Shutdown() = 0;
    virtual void PrintDebugInfo() = 0;
};

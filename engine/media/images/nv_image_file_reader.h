#pragma once
// The engine's image file reader interfaces: a factory that opens image files and a reader that
// answers the picture at a requested size as a frame. Local files and resource paths are read by
// the common image reader, remote images by the web image reader.

#include "engine/foundation/nv_light_unknown.h"
#include "engine/foundation/nv_result.h"
#include "engine/foundation/nv_size_limit.h"
#include "engine/foundation/nv_types.h"

class INvVideoFrame;

// {b23e67da-9e24-485e-9327-a3637a2c219c}
constexpr SNvGuid IID_INvImageFileReaderFactory = {
    0xb23e67da, 0x9e24, 0x485e, {0x93, 0x27, 0xa3, 0x63, 0x7a, 0x2c, 0x21, 0x9c}};
// {6db72ed7-6245-4e07-9bad-c7ace6f949bd}
constexpr SNvGuid IID_INvImageFileReader = {
    0x6db72ed7, 0x6245, 0x4e07, {0x9b, 0xad, 0xc7, 0xac, 0xe6, 0xf9, 0x49, 0xbd}};

// Bit 0 of a reader's flags: do not keep the last frame for reuse.
constexpr int32_t NV_IMAGE_READER_FLAG_NO_REUSE = 1;

class INvImageFileReader : public INvUnknown
{
public:
    // requestedSize: the box the picture is shown in; a negative side means the file's own size.
    // rotationOffset: quarter turns added to the file's own orientation.
    virtual NvResult ReadImage(const SNvSize& requestedSize, int32_t rotationOffset, INvVideoFrame** out) = 0;
    virtual CNvString GetPath() = 0;
};

class INvImageFileReaderFactory : public INvUnknown
{
public:
    virtual NvResult CreateReader(const CNvString& path, int32_t flags, INvImageFileReader** out) = 0;
};

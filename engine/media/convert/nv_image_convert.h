#pragma once
// The host image converter's entry points: NvcDirectConvertImage (equal size, any supported pair of
// formats, through up to two intermediate images) and NvcConvertImage (any size), the fixed table of
// conversion paths, the table of direct steps and the planner that orders conversion and scaling so
// that conversions run at the smaller size.
//
// Matrix code: 0 BT.709, 1 BT.601, 2 BT.2020; full-range flag: 1 full, else limited. Destination
// planes must not overlap the source planes. No locks: the path table is read-only once built and
// every call uses only its caller's context.

#include "engine/media/convert/nv_image_convert_context.h"
#include "engine/media/convert/nv_image_scale.h"

#include <cstdint>
#include <vector>

// One planned step of NvcConvertImage: kind 0 scales in the current format, kind 1 converts to
// `targetFormat` at the current size.
struct SNvImageConvertStep
{
    int32_t kind;
    int32_t targetFormat;
};

bool NvcDirectConvertImage(SNvImageConvertBuffers* buffers, const SNvImagePlanes* source,
                           int32_t sourceFormat, uint32_t width, uint32_t height,
                           const SNvImagePlanes* destination, int32_t destinationFormat, int32_t matrixCode,
                           int32_t fullRange);
// Only the conversion pair of the context is used.
bool NvcDirectConvertImage(SNvImageConvertContext* context, const SNvImagePlanes* source,
                           int32_t sourceFormat, uint32_t width, uint32_t height,
                           const SNvImagePlanes* destination, int32_t destinationFormat, int32_t matrixCode,
                           int32_t fullRange);
bool NvcConvertImage(SNvImageConvertContext* context, const SNvImagePlanes* source, int32_t sourceFormat,
                     uint32_t sourceWidth, uint32_t sourceHeight, const SNvImagePlanes* destination,
                     int32_t destinationFormat, uint32_t destinationWidth, uint32_t destinationHeight,
                     int32_t matrixCode, int32_t fullRange);
// Runs one direct step on the whole image; false (with a message) for a pair outside the step table.
bool NvcConvertImageStep(const SNvImagePlanes* source, int32_t sourceFormat, uint32_t width, uint32_t height,
                         const SNvImagePlanes* destination, int32_t destinationFormat, int32_t matrixCode,
                         int32_t fullRange);
bool NvcHasConversionPath(int32_t sourceFormat, int32_t targetFormat);
// The intermediates of a path (-1 for an empty slot); false when the table has no such pair.
bool NvcGetConversionPath(int32_t sourceFormat, int32_t targetFormat, int32_t intermediates[2]);
// Number of pairs in the path table.
uint32_t NvcConversionPathCount();
bool NvcPlanConvertScale(int32_t sourceFormat, int32_t destinationFormat, bool shrink,
                         std::vector<SNvImageConvertStep>* plan);
void NvcBuildConversionPathTable();
void NvcAddConversionPath(int32_t sourceFormat, int32_t targetFormat, int32_t firstIntermediate,
                          int32_t secondIntermediate);

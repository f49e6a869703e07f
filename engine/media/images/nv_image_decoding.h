#pragma once
// The one road from image files to QImage: whole images (optionally scaled), rectangular regions,
// images held in memory and image metadata (format, size, orientation), from plain paths and from
// resource paths beginning with ":/". Pictures the toolkit refuses are tried with FFmpeg's image
// decoders before a read fails (those keep no orientation metadata). Every operation works on
// objects it makes for the call, so it may run on any thread. Failures give a null QImage (false,
// rotation 0) and are not logged through the engine log.

#include "engine/foundation/nv_types.h"

#include <QImage>
#include <QSize>

class QImageReader;
class QRect;

// What NvReadImageInfo learns without decoding pixels.
struct SNvImageFileInfo
{
    CNvByteArray format;  // the reader's format name ("png", "jpeg", ...)
    int32_t width = 0;    // stored width
    int32_t height = 0;   // stored height, non-negative
    int32_t rotation = 0; // quarter turns clockwise from the orientation metadata, 0..3
    int32_t mirror = 0;   // 1 when the orientation metadata also mirrors the picture
};

// How a target size is met: 0 exactly, 1 fitting inside (aspect kept), 2 and any other value
// covering it (aspect kept).
enum ENvImageAspectMode : int32_t
{
    NV_IMAGE_ASPECT_STRETCH = 0,
    NV_IMAGE_ASPECT_FIT = 1,
    NV_IMAGE_ASPECT_COVER = 2,
};

// A pixel region; right and bottom are inclusive.
struct SNvImageRegion
{
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// A target size with a side <= 0 means no target size.
QImage NvReadImage(const CNvString& path);
QImage NvReadImageScaled(const CNvString& path, const QSize& targetSize);
QImage NvReadQImage(const CNvString& path, bool autoTransform, const QSize& targetSize, int32_t aspectMode);
QImage NvReadQImageFromBytes(const CNvByteArray& bytes, bool autoTransform, const QSize& targetSize,
                             int32_t aspectMode);
// Decodes only the region, without applying the orientation metadata. A scaled size with both sides
// positive is the size the region is decoded at (decoders that can, such as JPEG's, then never hold
// the region at full resolution).
QImage NvReadQImageRegion(const CNvString& path, const SNvImageRegion& region,
                          const QSize& scaledSize = QSize());

QImage NvReadImageWithReader(QImageReader* reader, bool autoTransform, const QSize& targetSize,
                             int32_t aspectMode);
QImage NvReadImageRegionWithReader(QImageReader* reader, const QRect& rect,
                                   const QSize& scaledSize = QSize());
void NvReadImageInfo(QImageReader* reader, SNvImageFileInfo* info);

// True when the path could be read and both sides are positive.
bool NvDetectImageInfo(const CNvString& path, SNvImageFileInfo* info);
// Rotation 0..3 of an image file ("file://" prefix allowed), 0 on any failure.
int32_t NvGetImageFileRotation(const CNvString& path);

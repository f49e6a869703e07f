/*
 * Makes and releases pictures whose record and pixel buffer are separate allocations. A record can
 * exist without a buffer, so a non-null record does not prove that there are pixels.
 */
#include "engine/media/frames/nv_host_image.h"

#include "engine/media/frames/nv_aligned_memory.h"

#include <new>

void NvAllocateHostImage(SNvHostImage** out, int32_t width, int32_t height, int32_t pixelFormat)
{
    if (!out)
        return;
    auto* image = new (std::nothrow) SNvHostImage{};
    *out = image;
    if (!image)
        return;
    image->refCount.store(1, std::memory_order_relaxed);
    image->width = width;
    image->height = height;
    image->pixelFormat = pixelFormat;
    if (width <= 0 || height <= 0 || pixelFormat < 0 || pixelFormat > NV_PIXFMT_LAST)
        return;
    const uint32_t size = NvImageBufferSizeOfPixFmt(pixelFormat, width, height, 4);
    image->buffer = NvAlignedMalloc(size);
    if (image->buffer)
        NvFillImagePlanesOfPixFmt(&image->planes, image->buffer, pixelFormat, width, height, 4);
}

void NvReleaseHostImageBuffer(SNvHostImage* image)
{
    if (!image)
        return;
    // fetch_sub returns the count before the decrement, so 1 marks the last holder.
    // Acquire-release ordering makes the other threads' writes visible before the memory goes.
    if (image->refCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    NvAlignedFree(image->buffer);
    delete image;
}

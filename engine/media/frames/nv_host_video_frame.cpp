/*
 * Makes host frames, each owning at most one pixel buffer, and decides where that buffer goes when
 * the frame ends. An allocator checks the description, sizes and obtains the buffer, lays the
 * planes out in it and hands both to a new frame. The frame's recycled size carries the decision:
 * non-zero returns the buffer to the process-wide store, zero frees it. Recycling allocators share
 * that one store, so a buffer released by a frame of one can serve another.
 */
#include "engine/media/frames/nv_host_video_frame.h"

#include "engine/foundation/nv_kept_buffers.h"
#include "engine/media/frames/nv_aligned_memory.h"

#include <new>

namespace {

// Never destroyed: buffers of frames still held at exit come back to it.
CNvKeptBuffers* Recycled()
{
    static CNvKeptBuffers* store = new CNvKeptBuffers(NV_RECYCLED_HOST_FRAME_KEEP_BYTES, &NvAlignedFree);
    return store;
}

} // namespace

CNvHostVideoFrame::CNvHostVideoFrame(uint8_t* buffer, const SNvVideoFramePlanes& planes, int32_t pixelFormat,
                                     const SNvImagePosition& imagePosition,
                                     const SNvRational& pixelAspectRatio, const SNvRational& proxyScale,
                                     int32_t displayRotation, size_t recycledSize)
    : m_buffer(buffer), m_planes(planes), m_recycledSize(recycledSize)
{
    m_pixelFormat = pixelFormat;
    m_memoryLocation = NV_MEMORY_LOCATION_HOST;
    m_imagePosition = imagePosition;
    m_pixelAspectRatio = pixelAspectRatio;
    m_proxyScale = proxyScale;
    m_displayRotation = displayRotation;
}

CNvHostVideoFrame::~CNvHostVideoFrame()
{
    // The size given back must be the one the buffer was allocated with, since the store hands
    // buffers out by size.
    if (m_recycledSize != 0)
        Recycled()->Give(m_buffer, m_recycledSize);
    else
        NvAlignedFree(m_buffer);
}

NvResult CNvHostVideoFrame::GetPlanes(SNvVideoFramePlanes* out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = m_planes;
    return NV_NOERROR;
}

// No recycled size is passed, so it defaults to 0 and an owned buffer is freed rather than put in
// the store.
CNvHostVideoFrameWrapper::CNvHostVideoFrameWrapper(uint8_t* ownedBuffer, const SNvVideoFramePlanes* planes,
                                                   int32_t pixelFormat, int32_t width, int32_t height,
                                                   const SNvRational* pixelAspectRatio,
                                                   int32_t displayRotation)
    : CNvHostVideoFrame(ownedBuffer, planes ? *planes : SNvVideoFramePlanes{}, pixelFormat,
                        {width, height, 0, 0}, pixelAspectRatio ? *pixelAspectRatio : SNvRational{1, 1},
                        {1, 1}, displayRotation)
{
}

NvResult CNvHostVideoFrameAllocator::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (iid == IID_INvVideoFrameAllocator)
        return GetInterface(static_cast<INvVideoFrameAllocator*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

// Either returns a frame holding its creation reference or leaves *out null, with no buffer left
// behind on the failure paths.
NvResult CNvHostVideoFrameAllocator::AllocateVideoFrame(int32_t pixelFormat,
                                                        const SNvImagePosition* imagePosition,
                                                        const SNvRational* pixelAspectRatio,
                                                        const SNvRational* proxyScale,
                                                        int32_t displayRotation, INvVideoFrame** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = nullptr;
    // Missing descriptions are refused as invalid rather than read through a null pointer.
    if (!imagePosition || !pixelAspectRatio || !proxyScale)
        return NV_E_INVALID_ARGUMENT;
    if (pixelFormat < 0 || pixelFormat > NV_PIXFMT_LAST || imagePosition->width <= 0 ||
        imagePosition->height <= 0 || pixelAspectRatio->num <= 0 || pixelAspectRatio->den <= 0 ||
        proxyScale->num <= 0 || proxyScale->den <= 0)
        return NV_E_INVALID_ARGUMENT;

    const int32_t alignment = RowAlignment();
    SNvVideoFramePlanes planes{};
    uint8_t* buffer = nullptr;
    size_t recycledSize = 0;
    // Formats without host planes skip the whole block: their frame carries a null buffer, zeroed
    // planes and a recycled size of 0.
    if (NvPlaneCountOfPixFmt(pixelFormat) > 0) {
        // 0 here means the picture would not fit a 32-bit size (logged by the helper).
        const uint32_t size =
            NvImageBufferSizeOfPixFmt(pixelFormat, imagePosition->width, imagePosition->height, alignment);
        if (size == 0)
            return NV_E_OUT_OF_MEMORY;
        // An empty-handed store is no failure; the request falls through to a fresh allocation of
        // the same size.
        buffer = m_recycling ? Recycled()->Take(size) : nullptr;
        if (!buffer)
            buffer = NvAlignedMalloc(size);
        if (!buffer)
            return NV_E_OUT_OF_MEMORY;
        // Set for freshly allocated buffers too, which is how the store gets filled: a new buffer
        // enters it when its first frame is destroyed.
        if (m_recycling)
            recycledSize = size;
        // Uses the same format, size and alignment as the size computation above; a different
        // alignment here could lay rows out past the end of the buffer.
        NvFillImagePlanesOfPixFmt(&planes, buffer, pixelFormat, imagePosition->width, imagePosition->height,
                                  alignment);
    }
    auto* frame = new (std::nothrow) CNvHostVideoFrame(buffer, planes, pixelFormat, *imagePosition,
                                                       *pixelAspectRatio, *proxyScale, displayRotation,
                                                       recycledSize);
    // No frame exists to own the buffer, so it is returned here by the same rule as in the frame's
    // destructor.
    if (!frame) {
        if (recycledSize != 0)
            Recycled()->Give(buffer, recycledSize);
        else
            NvAlignedFree(buffer);
        return NV_E_OUT_OF_MEMORY;
    }
    *out = frame; // the creation reference goes to the caller
    return NV_NOERROR;
}

NvResult NvCreateHostVideoFrameAllocator(int32_t rowAlignment, INvVideoFrameAllocator** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = nullptr;
    // A power of two shares no bit with its predecessor: 64 & 63 is 0, while 48 & 47 is 32 and is
    // refused. Zero passes as well and later selects the default alignment.
    if (rowAlignment < 0 || rowAlignment > 4096 || (rowAlignment & (rowAlignment - 1)) != 0)
        return NV_E_INVALID_ARGUMENT;
    auto* allocator = new (std::nothrow) CNvHostVideoFrameAllocator(rowAlignment);
    if (!allocator)
        return NV_E_OUT_OF_MEMORY;
    *out = allocator;
    return NV_NOERROR;
}

NvResult NvCreateRecyclingHostVideoFrameAllocator(int32_t rowAlignment, INvVideoFrameAllocator** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = nullptr;
    if (rowAlignment < 0 || rowAlignment > 4096 || (rowAlignment & (rowAlignment - 1)) != 0)
        return NV_E_INVALID_ARGUMENT;
    // The second argument turns recycling on for the allocator's lifetime, as the member is const.
    auto* allocator = new (std::nothrow) CNvHostVideoFrameAllocator(rowAlignment, true);
    if (!allocator)
        return NV_E_OUT_OF_MEMORY;
    *out = allocator;
    return NV_NOERROR;
}

uint64_t NvRecycledHostFrameBytesKept()
{
    return Recycled()->KeptBytes();
}

// Affects the store shared by the whole process, not one allocator; later recycling allocations
// start with fresh memory until frames give buffers back.
void NvFreeRecycledHostFrameBuffers()
{
    Recycled()->FreeKept();
}

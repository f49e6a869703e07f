#pragma once
// Frames whose pixels lie in ordinary memory: frames the host allocator makes (one owned buffer,
// the engine's host layout) and wrappers over planes laid out by somebody else.
//
// A recycling allocator's frames give their buffer back to one process-wide store of released
// buffers by size, which hands them out again (not zeroed: every maker writes its picture whole).
// Memory the process has not touched yet costs a page fault per 4 KB at first write, which on a
// virtual machine is dearer than the copy itself; a stream of pictures of one size (a conversion,
// and the next conversion of a new convertor) then runs on buffers already in use. The store
// keeps at most `NV_RECYCLED_HOST_FRAME_KEEP_BYTES` of free buffers; beyond that a buffer is freed.

#include "engine/media/frames/nv_base_video_frame.h"

#include <cstddef>

class CNvHostVideoFrame : public CNvBaseVideoFrame
{
public:
    // Takes ownership of the buffer (aligned memory, may be null for texture formats). A non-zero
    // `recycledSize` (the buffer's size) sends the buffer to the store of recycled buffers instead
    // of freeing it.
    CNvHostVideoFrame(uint8_t* buffer, const SNvVideoFramePlanes& planes, int32_t pixelFormat,
                      const SNvImagePosition& imagePosition, const SNvRational& pixelAspectRatio,
                      const SNvRational& proxyScale, int32_t displayRotation, size_t recycledSize = 0);

    NvResult GetPlanes(SNvVideoFramePlanes* out) override;
    CZebTexture* GetTexture() override { return nullptr; }

protected:
    ~CNvHostVideoFrame() override;

private:
    uint8_t* m_buffer;
    SNvVideoFramePlanes m_planes;
    size_t m_recycledSize;
};

// A host frame over planes described by their maker: no planes means none, no pixel aspect ratio
// means square pixels, and the proxy scale is always 1.
class CNvHostVideoFrameWrapper : public CNvHostVideoFrame
{
public:
    // ownedBuffer (aligned memory) is freed with the frame; null when the planes belong to someone
    // who keeps them alive longer than the frame.
    CNvHostVideoFrameWrapper(uint8_t* ownedBuffer, const SNvVideoFramePlanes* planes, int32_t pixelFormat,
                             int32_t width, int32_t height, const SNvRational* pixelAspectRatio,
                             int32_t displayRotation);

protected:
    ~CNvHostVideoFrameWrapper() override = default;
};

class CNvHostVideoFrameAllocator : public CNvLightUnknown, public INvVideoFrameAllocator
{
public:
    // 0 means the default alignment of 4 bytes.
    explicit CNvHostVideoFrameAllocator(int32_t rowAlignment, bool recycling = false)
        : m_rowAlignment(rowAlignment), m_recycling(recycling)
    {
    }

    NV_DECLARE_IUNKNOWN
    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;

    NvResult AllocateVideoFrame(int32_t pixelFormat, const SNvImagePosition* imagePosition,
                                const SNvRational* pixelAspectRatio, const SNvRational* proxyScale,
                                int32_t displayRotation, INvVideoFrame** out) override;
    NvResult Cleanup() override { return NV_NOERROR; }
    NvResult Shutdown() override { return NV_NOERROR; }
    void PrintDebugInfo() override {}

    int32_t RowAlignment() const { return m_rowAlignment == 0 ? 4 : m_rowAlignment; }

protected:
    ~CNvHostVideoFrameAllocator() override = default;

private:
    const int32_t m_rowAlignment;
    const bool m_recycling;
};

// Row alignment must be 0 (meaning 4) or a power of two up to 4096; anything else gives
// 0x86666001 and no allocator.
NvResult NvCreateHostVideoFrameAllocator(int32_t rowAlignment, INvVideoFrameAllocator** out);

constexpr uint64_t NV_RECYCLED_HOST_FRAME_KEEP_BYTES = 64ull * 1024 * 1024;

// The same, with frames whose buffers come from and go back to the store of recycled buffers.
NvResult NvCreateRecyclingHostVideoFrameAllocator(int32_t rowAlignment, INvVideoFrameAllocator** out);
// Bytes of free buffers the store keeps now.
uint64_t NvRecycledHostFrameBytesKept();
// Frees the buffers the store keeps (buffers of frames still alive come back as usual).
void NvFreeRecycledHostFrameBuffers();

#pragma once
// GPU video frames: frames whose pixels live in a render texture drawn from the rendering thread's
// texture pool, and the allocator that makes them. A frame gives its texture back to the pool when
// it dies, from whatever thread that happens in.

#include "engine/media/frames/nv_base_video_frame.h"
#include "engine/media/frames/nv_video_frame.h"

class CNvGpuVideoFrameAllocator;
class CNvTextureManager;
class CNvThread;

class INvVideoFrameTextureControl : public INvUnknown
{
public:
    // The thread whose pool the frame's texture belongs to; null without an allocator.
    virtual CNvThread* GetOwnerThread() = 0;

protected:
    ~INvVideoFrameTextureControl() override = default;
};

class CNvGpuVideoFrame : public CNvBaseVideoFrame, public INvVideoFrameTextureControl
{
public:
    // Takes over one reference to the texture; adds one to the allocator.
    CNvGpuVideoFrame(CNvGpuVideoFrameAllocator* allocator, CZebTexture* texture, int32_t pixelFormat,
                     const SNvImagePosition& imagePosition, const SNvRational& pixelAspectRatio,
                     const SNvRational& proxyScale, int32_t displayRotation);

    NvResult QueryInterface(const SNvGuid& iid, void** out) override
    {
        return NonDelegatingQueryInterface(iid, out);
    }
    int32_t AddRef() override { return NonDelegatingAddRef(); }
    int32_t Release() override { return NonDelegatingRelease(); }
    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;

    NvResult GetPlanes(SNvVideoFramePlanes* out) override;
    // No reference added.
    CZebTexture* GetTexture() override { return m_texture; }
    CNvThread* GetOwnerThread() override;

protected:
    ~CNvGpuVideoFrame() override;

private:
    CNvGpuVideoFrameAllocator* m_allocator;
    CZebTexture* m_texture;
};

class CNvGpuVideoFrameAllocator : public CNvLightUnknown, public INvVideoFrameAllocator
{
public:
    NV_DECLARE_IUNKNOWN
    CNvGpuVideoFrameAllocator(uint64_t budget, bool creationFlag, bool threadBound);

    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;
    NvResult AllocateVideoFrame(int32_t pixelFormat, const SNvImagePosition* imagePosition,
                                const SNvRational* pixelAspectRatio, const SNvRational* proxyScale,
                                int32_t displayRotation, INvVideoFrame** out) override;
    NvResult Cleanup() override;
    NvResult Shutdown() override;
    void PrintDebugInfo() override;

    CNvTextureManager* TextureManager() const { return m_manager; }

protected:
    ~CNvGpuVideoFrameAllocator() override;

private:
    CNvTextureManager* m_manager;
    const bool m_threadBound;
};

// 0x86666002 for a null out pointer.
NvResult NvCreateGpuVideoFrameAllocator(uint64_t budget, bool creationFlag, bool threadBound,
                                        INvVideoFrameAllocator** out);

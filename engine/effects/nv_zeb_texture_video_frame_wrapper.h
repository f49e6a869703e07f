#pragma once
// A render texture seen as a GPU video frame, so that effects and the copiers can draw into or from
// a texture that no frame allocator made (uploaded pictures, cached frame-sequence textures). The
// frame holds one reference to the texture and never gives it back to any pool.

#include "engine/media/frames/nv_base_video_frame.h"

class CZebTexture;

class CNvZebTextureVideoFrameWrapper : public CNvBaseVideoFrame
{
public:
    // Adds a reference to the texture. pixelFormat is NV_PIXFMT_GPU_RGBA8 or NV_PIXFMT_GPU_RGBA16F.
    CNvZebTextureVideoFrameWrapper(CZebTexture* texture, int32_t pixelFormat,
                                   const SNvRational& pixelAspectRatio, const SNvRational& proxyScale,
                                   int32_t displayRotation);

    // No host planes: an all-null description.
    NvResult GetPlanes(SNvVideoFramePlanes* out) override;
    // No reference added.
    CZebTexture* GetTexture() override { return m_texture; }

protected:
    ~CNvZebTextureVideoFrameWrapper() override;

private:
    CZebTexture* m_texture;
};

// Wraps a valid colour texture (formats up to R32F) as a GPU frame: RGBA8 for the 8-bit formats,
// RGBA16F for the wider ones; proxy scale 1:1, rotation 0. out is cleared first; nothing for a null
// or invalid texture or a depth or stencil format.
void NvWrapTextureAsVideoFrame(CZebTexture* texture, const SNvRational& pixelAspectRatio,
                               INvVideoFrame** out);

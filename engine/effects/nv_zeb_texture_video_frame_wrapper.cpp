/*
 * Presents an existing texture as a GPU frame by filling in the description that the frame base
 * class stores. NvWrapTextureAsVideoFrame checks the texture and picks the pixel format, then the
 * constructor takes a reference that the destructor gives back.
 */
#include "engine/effects/nv_zeb_texture_video_frame_wrapper.h"

#include "engine/foundation/nv_com_ptr.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <new>

CNvZebTextureVideoFrameWrapper::CNvZebTextureVideoFrameWrapper(CZebTexture* texture, int32_t pixelFormat,
                                                               const SNvRational& pixelAspectRatio,
                                                               const SNvRational& proxyScale,
                                                               int32_t displayRotation)
    : m_texture(texture)
{
    if (m_texture)
        m_texture->AddRef();
    m_pixelFormat = pixelFormat;
    m_memoryLocation = NV_MEMORY_LOCATION_GPU;
    const SZebSize size = m_texture ? m_texture->Size() : SZebSize{};
    // The picture covers the whole texture with no offset; a null texture leaves the default size.
    m_imagePosition = {size.width, size.height, 0, 0};
    m_pixelAspectRatio = pixelAspectRatio;
    m_proxyScale = proxyScale;
    m_displayRotation = displayRotation;
}

CNvZebTextureVideoFrameWrapper::~CNvZebTextureVideoFrameWrapper()
{
    if (m_texture)
        m_texture->Release();
}

NvResult CNvZebTextureVideoFrameWrapper::GetPlanes(SNvVideoFramePlanes* out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = SNvVideoFramePlanes{};
    return NV_NOERROR;
}

void NvWrapTextureAsVideoFrame(CZebTexture* texture, const SNvRational& pixelAspectRatio, INvVideoFrame** out)
{
    if (!out)
        return;
    *out = nullptr;
    if (!texture || !texture->IsValid() || texture->Format() < 0 || texture->Format() > ZEB_FORMAT_R32F)
        return;
    // Relies on the order of the format enum: everything up to LA8 counts as 8-bit, everything
    // after it as wider.
    const int32_t format = texture->Format() <= ZEB_FORMAT_LA8 ? NV_PIXFMT_GPU_RGBA8 : NV_PIXFMT_GPU_RGBA16F;
    auto* frame = new (std::nothrow)
        CNvZebTextureVideoFrameWrapper(texture, format, pixelAspectRatio, SNvRational{1, 1}, 0);
    // If the allocation fails, out keeps the null written above, which is the caller's only sign
    // of failure.
    if (frame)
        *out = frame;
}

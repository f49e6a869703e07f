#include "engine/effects/nv_deferred_upload_frame.h"

#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_render_video_effect.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

bool IsOne(float level)
{
    return std::fabs(level - 1.0f) <= 0.001f;
}

} // namespace

CNvDeferredUploadFrame::CNvDeferredUploadFrame(INvVideoFrame* host, INvVideoEffectResourceManager* manager,
                                               float level)
    : m_host(host), m_manager(manager), m_context(CZebContext::GetCurrent()), m_level(level)
{
    m_pixelFormat = NV_PIXFMT_GPU_RGBA8;
    m_memoryLocation = NV_MEMORY_LOCATION_GPU;
    host->GetImagePosition(&m_imagePosition);
    host->GetPixelAspectRatio(&m_pixelAspectRatio);
    host->GetProxyScale(&m_proxyScale);
    m_displayRotation = host->GetDisplayRotation();
    // What the upload would say of its frame: YUV carries no alpha. A faded picture is a new render.
    if (IsOne(level))
        SetProperty(NV_FRAME_PROPERTY_OPAQUE, CNvVariant(true));
}

CNvDeferredUploadFrame::~CNvDeferredUploadFrame() = default;

NvResult CNvDeferredUploadFrame::GetPlanes(SNvVideoFramePlanes* out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    std::memset(out, 0, sizeof(*out));
    return NV_NOERROR;
}

INvVideoFrame* CNvDeferredUploadFrame::PendingHostFrame()
{
    std::lock_guard<std::mutex> lock(m_convertLock);
    return m_converted || m_failed || m_transformed ? nullptr : m_host.Get();
}

CNvComPtr<INvVideoFrame> CNvDeferredUploadFrame::HoldUndrawnPlanes(float transform[12], bool* transformed)
{
    std::lock_guard<std::mutex> lock(m_convertLock);
    if (m_converted || m_failed)
        return CNvComPtr<INvVideoFrame>();
    if (transformed)
        *transformed = m_transformed;
    if (m_transformed && transform)
        std::copy(m_transform, m_transform + 12, transform);
    return m_host;
}

INvVideoEffectResourceManager* CNvDeferredUploadFrame::Manager()
{
    std::lock_guard<std::mutex> lock(m_convertLock);
    return m_manager.Get();
}

bool CNvDeferredUploadFrame::IsUndrawn()
{
    std::lock_guard<std::mutex> lock(m_convertLock);
    return !m_converted && !m_failed;
}

CZebTexture* CNvDeferredUploadFrame::GetTexture()
{
    std::lock_guard<std::mutex> lock(m_convertLock);
    if (!m_converted && !m_failed && !Convert())
        return nullptr;
    return m_converted ? m_converted->GetTexture() : nullptr;
}

bool CNvDeferredUploadFrame::Convert()
{
    if (CZebContext::GetCurrent() != m_context || !m_context) {
        NvError() << "A deferred video frame can only be drawn on the thread that made it!";
        return false;
    }
    // The upload and the fitting at the level, as the frame's preparation would have drawn them.
    const CNvComPtr<INvVideoFrame> result =
        NvDrawUndrawnPicture(m_host.Get(), m_manager.Get(), m_level, m_transformed ? m_transform : nullptr);
    if (!result || !result->GetTexture()) {
        NvError() << "Failed to upload video frame to GPU!";
        m_failed = true;
        m_host.Reset();
        m_manager.Reset();
        return false;
    }
    ++m_conversions;
    m_converted = result;
    // The picture is drawn: the host planes are not needed any more.
    m_host.Reset();
    m_manager.Reset();
    return true;
}

CNvComPtr<INvVideoFrame> NvDrawUndrawnPicture(INvVideoFrame* host, INvVideoEffectResourceManager* manager,
                                              float level, const float* transform)
{
    CNvComPtr<INvVideoFrame> uploaded;
    if (transform) {
        // The upload draws the colour transform too (only at full opacity).
        NvUploadVideoFrameToGpuTransformed(host, manager, transform, uploaded.ReleaseAndGetAddressOf());
        return uploaded;
    }
    if (NV_FAILED(NvUploadVideoFrameToGpu(host, manager, uploaded.ReleaseAndGetAddressOf())) || !uploaded ||
        IsOne(level))
        return uploaded;
    CNvComPtr<INvVideoFrameAllocator> allocator;
    manager->GetGpuVideoFrameAllocator(allocator.ReleaseAndGetAddressOf());
    const SNvFrameGeometry geometry = NvFrameGeometryOf(host);
    const SNvVideoResolution own{geometry.position.width,    geometry.position.height,
                                 geometry.pixelAspectRatio.num, geometry.pixelAspectRatio.den,
                                 geometry.proxyScale.num,   geometry.proxyScale.den,
                                 0};
    SNvConformOptions options;
    options.resizerLevel = level;
    CNvComPtr<INvVideoFrame> faded;
    if (allocator)
        NvConformVideoFrame(uploaded.Get(), own, manager, allocator.Get(), false, &options,
                            faded.ReleaseAndGetAddressOf());
    return faded;
}

bool NvCanDeferUpload(INvVideoFrame* host)
{
    if (!host || host->GetMemoryLocation() == NV_MEMORY_LOCATION_GPU)
        return false;
    const int32_t format = host->GetPixelFormat();
    if (format != NV_PIXFMT_YUV420P && format != NV_PIXFMT_NV12 && format != NV_PIXFMT_YUV420P10)
        return false;
    if (host->GetProperty(NV_FRAME_PROPERTY_UPLOAD_HALF_FLOAT).ToBool() ||
        host->GetProperty(NV_FRAME_PROPERTY_COLOR_TRANSFER).ToInt() != 0)
        return false;
    SNvImagePosition position{};
    host->GetImagePosition(&position);
    if (position.width <= 0 || position.height <= 0)
        return false;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    switch (format) {
    case NV_PIXFMT_YUV420P:
        return context->GetTextureFormatCaps(ZEB_FORMAT_R8);
    case NV_PIXFMT_NV12:
        return context->GetTextureFormatCaps(ZEB_FORMAT_R8) && context->GetTextureFormatCaps(ZEB_FORMAT_RG8);
    default:
        return context->GetTextureFormatCaps(ZEB_FORMAT_R16);
    }
}

NvResult NvCreateDeferredUploadFrame(INvVideoFrame* host, INvVideoEffectResourceManager* manager, float level,
                                     INvVideoFrame** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    *out = nullptr;
    if (!manager || !(level > 0.0f && level <= 1.0f) || !NvCanDeferUpload(host))
        return NV_E_INVALID_ARGUMENT;
    *out = new CNvDeferredUploadFrame(host, manager, level); // construction reference
    return NV_NOERROR;
}

CNvDeferredUploadFrame* NvPendingDeferredFrame(INvVideoFrame* frame)
{
    auto* deferred = dynamic_cast<CNvDeferredUploadFrame*>(frame);
    return deferred && deferred->IsUndrawn() ? deferred : nullptr;
}

bool NvIsDrawnOnFirstUse(INvVideoFrame* frame)
{
    if (NvPendingDeferredFrame(frame))
        return true;
    auto* onUse = dynamic_cast<CNvDrawnOnUseFrame*>(frame);
    return onUse && onUse->IsUndrawn();
}

NvResult NvCreateColourTransformedFrame(INvVideoFrame* frame, const float transform[12], INvVideoFrame** out)
{
    if (!out || !transform)
        return NV_E_NULL_POINTER;
    *out = nullptr;
    CNvDeferredUploadFrame* deferred = NvPendingDeferredFrame(frame);
    bool hasTransform = false;
    CNvComPtr<INvVideoFrame> host = deferred ? deferred->HoldUndrawnPlanes(nullptr, &hasTransform) : nullptr;
    if (!host || hasTransform || !IsOne(deferred->Level()) || host->GetPixelFormat() != NV_PIXFMT_YUV420P ||
        CZebContext::GetCurrent() != deferred->MakerContext() || !deferred->Manager())
        return NV_E_INVALID_ARGUMENT;
    for (int i = 0; i < 12; ++i)
        if (!std::isfinite(transform[i]))
            return NV_E_INVALID_ARGUMENT;
    auto* transformed = new CNvDeferredUploadFrame(host.Get(), deferred->Manager(), 1.0f);
    transformed->m_transformed = true;
    std::copy(transform, transform + 12, transformed->m_transform);
    *out = transformed; // construction reference
    return NV_NOERROR;
}

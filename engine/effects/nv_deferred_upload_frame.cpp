/*
 * Presents a host YUV frame as an RGBA8 GPU frame whose texture is drawn at the first GetTexture
 * call. NvCreateDeferredUploadFrame admits suitable frames; until the drawing, HoldUndrawnPlanes
 * lets a consumer read the planes directly, and NvCreateColourTransformedFrame can wrap the same
 * planes with a colour transform. A frame moves once from undrawn to converted or failed, and then
 * drops its host planes and manager. That state is read and changed under m_convertLock, and the
 * drawing needs the context in which the frame was made.
 */
#include "engine/effects/nv_deferred_upload_frame.h"

#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_host_gpu_copier.h"
#include "engine/effects/nv_render_video_effect.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_frame_conform_helpers.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// A level of 0.9995 counts as full, which spares the extra fading pass and keeps the opaque mark.
bool IsOne(float level)
{
    return std::fabs(level - 1.0f) <= 0.001f;
}

// Per chroma pair (U << 8 | V): the lowest and the highest luma code whose pixel stays inside the
// RGB cube, within one code value, under one matrix index.
struct SCubeLumaLimits
{
    // Signed 16 bits are needed because low can be 256 and high can be -1, values no luma byte
    // satisfies, for chroma pairs that have no valid luma at all.
    int16_t low[65536];
    int16_t high[65536];
};

// Each of the seven tables is built on first use and kept for the life of the process. It takes
// 256 KiB, hence the heap. An index outside 0 to 6 is clamped.
const SCubeLumaLimits& CubeLumaLimits(int32_t index)
{
    static std::once_flag once[7];
    static std::unique_ptr<SCubeLumaLimits> tables[7];
    const int32_t i = std::clamp(index, 0, 6);
    // Threads that ask for the same index during the build wait here, so none of them sees a
    // half-filled table.
    std::call_once(once[i], [i] {
        auto t = std::make_unique<SCubeLumaLimits>();
        double g[5];
        NvHostGpuCopierYuvToRgb(i, g);
        const SNvYuvOffsets zero = NvHostGpuCopierYuvOffsets(i, false);
        const double margin = 1.0 / 255.0;
        for (int32_t u = 0; u < 256; ++u)
            for (int32_t v = 0; v < 256; ++v) {
                const double cu = u / 255.0 - zero.chroma, cv = v / 255.0 - zero.chroma;
                // Chroma shifts each channel by its own amount while luma moves all three equally.
                // The smallest shift therefore sets the lower luma limit and the largest sets the
                // upper one.
                const double r = g[1] * cv, gr = -g[2] * cu - g[3] * cv, b = g[4] * cu;
                const double lo = std::min({r, gr, b}), hi = std::max({r, gr, b});
                // g0 (y / 255 - zero) + lo >= -margin and g0 (y / 255 - zero) + hi <= 1 + margin.
                const double yLow = 255.0 * (zero.luma + (-margin - lo) / g[0]);
                const double yHigh = 255.0 * (zero.luma + (1.0 + margin - hi) / g[0]);
                // Limits round inward: 16.3 gives a low of 17, and 235.7 gives a high of 235. The
                // 1e-9 stops floating-point noise from pushing an exact integer to the next code.
                t->low[u << 8 | v] = int16_t(std::clamp(std::ceil(yLow - 1e-9), 0.0, 256.0));
                t->high[u << 8 | v] = int16_t(std::clamp(std::floor(yHigh + 1e-9), -1.0, 255.0));
            }
        tables[i] = std::move(t);
    });
    return *tables[i];
}

} // namespace

// Remembers the context current at this moment, so it must run on the thread that will draw.
// Geometry is copied from the host, because it can still be asked for after the host has been
// dropped.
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
    // The planes read as empty with a success code, and asking for them does not start the
    // drawing.
    std::memset(out, 0, sizeof(*out));
    return NV_NOERROR;
}

// Returns a borrowed pointer that a later GetTexture call can invalidate by dropping the host.
// Transformed frames give null, since their planes alone would show the wrong colours.
INvVideoFrame* CNvDeferredUploadFrame::PendingHostFrame()
{
    std::lock_guard<std::mutex> lock(m_convertLock);
    return m_converted || m_failed || m_transformed ? nullptr : m_host.Get();
}

// Unlike PendingHostFrame, this adds a reference, so the planes outlive a drawing that happens
// meanwhile. It also hands out transformed frames, so a caller must look at the flag. When the
// result is null, neither output is written.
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

bool CNvDeferredUploadFrame::LeavesRgbCube()
{
    std::lock_guard<std::mutex> lock(m_convertLock);
    if (m_converted || m_failed || !m_host)
        return false;
    // A negative value means not scanned yet. The answer is kept because the scan may have to read
    // the whole picture.
    if (m_leavesCube < 0)
        m_leavesCube = NvYuv420LeavesRgbCube(m_host.Get()) ? 1 : 0;
    return m_leavesCube == 1;
}

// False after a failed drawing as well, since the host planes are gone by then.
bool CNvDeferredUploadFrame::IsUndrawn()
{
    std::lock_guard<std::mutex> lock(m_convertLock);
    return !m_converted && !m_failed;
}

CZebTexture* CNvDeferredUploadFrame::GetTexture()
{
    // Held through the whole drawing, so a second caller waits and then finds the finished
    // texture. The mutex is not recursive, so nothing called from Convert may come back to this
    // frame's locking methods.
    std::lock_guard<std::mutex> lock(m_convertLock);
    if (!m_converted && !m_failed && !Convert())
        return nullptr;
    return m_converted ? m_converted->GetTexture() : nullptr;
}

// Expects m_convertLock to be held by the caller.
bool CNvDeferredUploadFrame::Convert()
{
    // A call from the wrong thread returns false without setting m_failed, so the right thread can
    // still draw the frame later.
    if (CZebContext::GetCurrent() != m_context || !m_context) {
        NvError() << "A deferred video frame can only be drawn on the thread that made it!";
        return false;
    }
    // The upload and the fitting at the level, as the frame's preparation would have drawn them.
    const CNvComPtr<INvVideoFrame> result =
        NvDrawUndrawnPicture(m_host.Get(), m_manager.Get(), m_level, m_transformed ? m_transform : nullptr);
    if (!result || !result->GetTexture()) {
        NvError() << "Failed to upload video frame to GPU!";
        // A failed drawing is final: later GetTexture calls return null without trying again.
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
    // At full level the upload is the result. A null result reports failure, which Convert
    // detects.
    if (NV_FAILED(NvUploadVideoFrameToGpu(host, manager, uploaded.ReleaseAndGetAddressOf())) || !uploaded ||
        IsOne(level))
        return uploaded;
    CNvComPtr<INvVideoFrameAllocator> allocator;
    manager->GetGpuVideoFrameAllocator(allocator.ReleaseAndGetAddressOf());
    const SNvFrameGeometry geometry = NvFrameGeometryOf(host);
    // The target repeats the host's own size, aspect and proxy scale, so the conform step is there
    // for the level and not for a change of geometry.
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

// Reports whether a pixel would fall outside the RGB range by more than the margin. Formats other
// than 8-bit 4:2:0 give false without being scanned, as does a frame whose planes cannot be read.
bool NvYuv420LeavesRgbCube(INvVideoFrame* host)
{
    const int32_t format = host ? host->GetPixelFormat() : -1;
    if (format != NV_PIXFMT_YUV420P && format != NV_PIXFMT_NV12)
        return false;
    SNvImagePosition position{};
    SNvVideoFramePlanes planes{};
    host->GetImagePosition(&position);
    const bool nv12 = format == NV_PIXFMT_NV12;
    if (NV_FAILED(host->GetPlanes(&planes)) || !planes.planes[0] || !planes.planes[1] ||
        (!nv12 && !planes.planes[2]) || position.width <= 0 || position.height <= 0)
        return false;
    int32_t matrix = 0, full = 0;
    NvGetYuvColorSpace(host, &matrix, &full);
    const SCubeLumaLimits& limits = CubeLumaLimits(NvHostGpuCopierMatrixIndex(matrix, full));
    const int32_t w = position.width, h = position.height;
    for (int32_t cy = 0; cy < (h + 1) / 2; ++cy) {
        const uint8_t* top = planes.planes[0] + int64_t(2 * cy) * planes.pitches[0];
        // With an odd height the last chroma row covers one luma row, which then stands in for
        // both. A height of 5 gives three chroma rows, the last using luma row 4 twice.
        const uint8_t* bottom = 2 * cy + 1 < h ? top + planes.pitches[0] : top;
        const uint8_t* u = planes.planes[1] + int64_t(cy) * planes.pitches[1];
        // NV12 interleaves U and V in one plane, so V starts one byte later and both advance by
        // two.
        const uint8_t* v = nv12 ? u + 1 : planes.planes[2] + int64_t(cy) * planes.pitches[2];
        const int32_t step = nv12 ? 2 : 1;
        bool outside = false;
        for (int32_t cx = 0; cx < w / 2; ++cx) {
            const int32_t a = top[2 * cx], b = top[2 * cx + 1], c = bottom[2 * cx], d = bottom[2 * cx + 1];
            const int32_t key = int32_t(u[cx * step]) << 8 | v[cx * step];
            // One chroma pair covers four luma samples, so comparing their extremes decides for
            // all four.
            const int32_t lo = std::min(std::min(a, b), std::min(c, d));
            const int32_t hi = std::max(std::max(a, b), std::max(c, d));
            outside |= lo < limits.low[key] || hi > limits.high[key];
        }
        // An odd width leaves a final column with its own chroma sample: at width 5, cx is 2 and
        // the luma column is 4.
        if (w & 1) {
            const int32_t cx = w / 2;
            const int32_t key = int32_t(u[cx * step]) << 8 | v[cx * step];
            const int32_t a = top[2 * cx], c = bottom[2 * cx];
            outside |= std::min(a, c) < limits.low[key] || std::max(a, c) > limits.high[key];
        }
        // Tested once per chroma row, which keeps the inner loop free of an exit and still stops
        // early.
        if (outside)
            return true;
    }
    return false;
}

bool NvCanDeferUpload(INvVideoFrame* host)
{
    if (!host || host->GetMemoryLocation() == NV_MEMORY_LOCATION_GPU)
        return false;
    const int32_t format = host->GetPixelFormat();
    if (format != NV_PIXFMT_YUV420P && format != NV_PIXFMT_NV12 && format != NV_PIXFMT_YUV420P10)
        return false;
    // The deferred frame announces RGBA8 before anything is drawn, so frames asking for a
    // half-float upload or carrying a colour transfer are left out.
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
    // The planes have to fit textures the device supports: single-channel for planar 8-bit, an
    // added two-channel format for NV12's chroma, and 16-bit for the 10-bit format.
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
    // Written as a negated range so that a NaN level is refused too; a level of 0 is refused as
    // well.
    if (!manager || !(level > 0.0f && level <= 1.0f) || !NvCanDeferUpload(host))
        return NV_E_INVALID_ARGUMENT;
    *out = new CNvDeferredUploadFrame(host, manager, level); // construction reference
    return NV_NOERROR;
}

// The answer is a snapshot, as another thread may draw the frame right after it. Callers that need
// the planes must still check what HoldUndrawnPlanes returns.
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
    // A held host implies that deferred is not null, so the later conditions may use it. A frame
    // that already has a transform is refused because transforms are not combined, and a faded one
    // because the transforming upload ignores the level.
    if (!host || hasTransform || !IsOne(deferred->Level()) || host->GetPixelFormat() != NV_PIXFMT_YUV420P ||
        CZebContext::GetCurrent() != deferred->MakerContext() || !deferred->Manager())
        return NV_E_INVALID_ARGUMENT;
    for (int i = 0; i < 12; ++i)
        if (!std::isfinite(transform[i]))
            return NV_E_INVALID_ARGUMENT;
    // The new frame shares the host planes; the source frame stays undrawn and can still be drawn
    // untransformed.
    auto* transformed = new CNvDeferredUploadFrame(host.Get(), deferred->Manager(), 1.0f);
    // Set without the lock, which is possible because no other code has the pointer yet.
    transformed->m_transformed = true;
    std::copy(transform, transform + 12, transformed->m_transform);
    *out = transformed; // construction reference
    return NV_NOERROR;
}

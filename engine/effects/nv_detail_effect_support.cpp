/*
 * Small building blocks that an effect's render method chains together: find a sub-effect, make
 * settings for it, render it, and allocate frames or fill buffers in between. Failures come back
 * as a null pointer, false or an error code, and the sub-effect settings helper accepts a null
 * sub-effect, so a caller can test once after two steps. The only state kept here is an atomic
 * counter that forces buffer writes to fail.
 */
#include "engine/effects/nv_detail_effect_support.h"

#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

int32_t NvReadIntInRange(INvEffectSettings* settings, int32_t id, int32_t lo, int32_t hi)
{
    // Null settings give the lower bound, not the parameter's default. With a range of 1 to 9, a
    // stored 12 reads as 9. The bounds must satisfy lo <= hi, as std::clamp requires.
    return std::clamp(settings ? settings->GetIntParam(id) : lo, lo, hi);
}

NvResult NvAllocateIntermediate(INvVideoEffectResourceManager* manager, INvVideoFrame* like,
                                INvVideoFrame** out, int32_t width, int32_t height, int32_t format)
{
    *out = nullptr;
    if (!manager)
        return NV_E_FAIL;
    CNvComPtr<INvVideoFrameAllocator> allocator;
    NvResult r = manager->GetGpuVideoFrameAllocator(allocator.ReleaseAndGetAddressOf());
    if (NV_FAILED(r))
        return r;
    if (!allocator)
        return NV_E_FAIL;
    SNvImagePosition pos = {0, 0, 0, 0};
    SNvRational par = {1, 1}, proxy = {1, 1};
    like->GetImagePosition(&pos);
    like->GetPixelAspectRatio(&par);
    like->GetProxyScale(&proxy);
    // Both sizes must be positive to take effect: 640 by 0 keeps the size of the model frame. The
    // position's other fields are kept either way.
    if (width > 0 && height > 0) {
        pos.width = width;
        pos.height = height;
    }
    r = allocator->AllocateVideoFrame(format > 0 ? format : like->GetPixelFormat(), &pos, &par, &proxy, 0,
                                      out);
    if (NV_FAILED(r))
        return r;
    // A reported success without a texture is turned into a failure, and the frame is released so
    // that the caller never owns one it cannot draw into.
    if (!*out || !(*out)->GetTexture()) {
        if (*out)
            (*out)->Release();
        *out = nullptr;
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

CNvComPtr<INvVideoEffect> NvNamedSubEffect(CNvBaseVideoEffect* parent, const char* name)
{
    CNvComPtr<INvUnknown> object;
    parent->GetNamedObject(name, object.ReleaseAndGetAddressOf());
    CNvComPtr<INvVideoEffect> effect;
    // The lookup's return code is not used; a missing object, or one without the video effect
    // interface, leaves the result null.
    if (object)
        object->QueryInterface(IID_INvVideoEffect, reinterpret_cast<void**>(effect.ReleaseAndGetAddressOf()));
    return effect;
}

CNvComPtr<INvEffectSettings> NvSubEffectSettings(INvVideoEffect* sub, INvEffectSettings* parentSettings)
{
    CNvComPtr<INvEffectSettings> settings;
    if (!sub || NV_FAILED(sub->CreateEffectSettings(settings.ReleaseAndGetAddressOf())) || !settings)
        return {};
    // Without parent settings the new object keeps the times and HDR gain it was created with.
    if (parentSettings) {
        int64_t current = 0, start = 0, end = 1;
        parentSettings->GetTimes(&current, &start, &end);
        settings->SetTimes(current, start, end);
        settings->SetHdrGain(parentSettings->GetHdrGain());
    }
    return settings;
}

NvResult NvRenderSubEffect(INvVideoEffect* sub, INvVideoFrame* input, INvVideoFrame* output,
                           INvEffectSettings* settings)
{
    INvVideoFrame* inputs[1] = {input};
    return sub->Render(inputs, 1, output, settings, nullptr, 0);
}

CZebGraphicsPipelineState* NvCreateBlendedQuadProgram(CZebContext* context, bool halfFloat,
                                                      const QString& vertexShader,
                                                      const QString& fragmentShader, int32_t attributeCount,
                                                      const SZebBlendState& blend, const char* failure,
                                                      const QByteArray& effectName)
{
    return NvCreateQuadProgram(context, halfFloat, vertexShader, fragmentShader, attributeCount, failure,
                               effectName, &blend);
}

namespace {
std::atomic<int32_t> g_failingBufferWrites{0};
}

void NvFailGpuBufferWritesForTests(int32_t count)
{
    g_failingBufferWrites.store(count > 0 ? count : 0);
}

bool NvWriteGpuBufferAt(CZebBuffer* buffer, int32_t offset, const void* data, int32_t size)
{
    // A failed exchange reloads the counter into left and tries again, so two threads cannot use
    // up the same forced failure. A count of 2 fails two writes, then real mapping resumes.
    for (int32_t left = g_failingBufferWrites.load(); left > 0;)
        if (g_failingBufferWrites.compare_exchange_weak(left, left - 1))
            return false;
    CZebContext* context = CZebContext::GetCurrent();
    void* mapped = context && buffer ? context->MapBufferRange(buffer, offset, size) : nullptr;
    if (!mapped)
        return false;
    // Nothing here compares offset and size with the buffer's length; the caller keeps them within
    // it.
    std::memcpy(mapped, data, size_t(size));
    context->UnmapBufferRange(mapped);
    return true;
}

/*
 * Lends the textures of video frames to foreign GL code for the length of one scope. Begin takes
 * references on the frames, builds a wrapper carrying the GL name for each and then switches the
 * context to its external phase; End switches it back and drops everything. The free functions
 * reach the helper through the current context, and a helper has one scope open at a time.
 */
#include "engine/render/abstraction/zeb_external_rendering.h"

#include "engine/render/abstraction/nv_zeb_resource_holders.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "engine/render/opengl/zeb_ogl_resources.h"

#include <cstring>

namespace {

const std::vector<INvVideoFrame*> kNoFrames;

// Gives null unless the frame is on the GPU and its texture still has a context of the OpenGL
// backend.
CZebTexture* OglTextureOf(INvVideoFrame* frame)
{
    if (!frame || frame->GetMemoryLocation() != NV_MEMORY_LOCATION_GPU)
        return nullptr;
    CZebTexture* texture = frame->GetTexture();
    CZebContext* owner = texture ? texture->GetContext() : nullptr;
    return owner && owner->GetBackendType() == ZEB_BACKEND_OPENGL ? texture : nullptr;
}

} // namespace

CNvOglTexVideoFrameWrapper* CNvOglTexVideoFrameWrapper::CreateFromFrame(INvVideoFrame* frame)
{
    auto* wrapper = new CNvOglTexVideoFrameWrapper();
    wrapper->m_pixelFormat = NV_PIXFMT_GPU_RGBA8;
    wrapper->m_memoryLocation = NV_MEMORY_LOCATION_GPU;
    if (frame) {
        SNvImagePosition pos = {0, 0, 0, 0};
        frame->GetImagePosition(&pos);
        wrapper->m_imagePosition = {pos.width, pos.height, 0, 0};
        frame->GetPixelAspectRatio(&wrapper->m_pixelAspectRatio);
        frame->GetProxyScale(&wrapper->m_proxyScale);
    }
    if (CZebTexture* texture = OglTextureOf(frame)) {
        // The wrapper gets just the GL name and no reference to the source frame, so the source
        // must outlive it; Begin ensures this by holding its own reference.
        wrapper->m_glName = NvGetTextureGLName(texture);
        if (!texture->IsBottomUp())
            wrapper->SetProperty(NV_FRAME_PROPERTY_OGL_TEX_UPSIDE_DOWN, CNvVariant(true));
    }
    return wrapper;
}

NvResult CNvOglTexVideoFrameWrapper::GetPlanes(SNvVideoFramePlanes* out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    std::memset(out, 0, sizeof(*out));
    return NV_NOERROR;
}

void NvReleaseAndClearObjects(std::vector<INvVideoFrame*>& objects)
{
    for (INvVideoFrame* o : objects)
        if (o)
            o->Release();
    objects.clear();
}

CZebExternalRenderingHelper::~CZebExternalRenderingHelper()
{
    End();
    ReleaseAll();
}

void CZebExternalRenderingHelper::ReleaseAll()
{
    NvReleaseAndClearObjects(m_inputGL);
    NvReleaseAndClearObjects(m_outputGL);
    NvReleaseAndClearObjects(m_inputs);
    NvReleaseAndClearObjects(m_outputs);
}

bool CZebExternalRenderingHelper::Begin(INvVideoFrame* const* inputs, int32_t inputCount,
                                        INvVideoFrame* const* outputs, int32_t outputCount)
{
    if (m_active || (inputCount > 0 && !inputs) || (outputCount > 0 && !outputs) || !m_context ||
        m_context->GetBackendType() != ZEB_BACKEND_OPENGL)
        return false;
    auto take = [](INvVideoFrame* const* frames, int32_t count, std::vector<INvVideoFrame*>& kept,
                   std::vector<INvVideoFrame*>& wrapped) {
        for (int32_t i = 0; i < count; ++i) {
            if (frames[i])
                frames[i]->AddRef();
            // Null frames are pushed too, which keeps both lists parallel to the caller's array:
            // for {A, null, B}, entry 2 of each belongs to B.
            kept.push_back(frames[i]);
            wrapped.push_back(CNvOglTexVideoFrameWrapper::CreateFromFrame(frames[i]));
        }
    };
    take(inputs, inputCount, m_inputs, m_inputGL);
    take(outputs, outputCount, m_outputs, m_outputGL);
    // The lists are already filled here, so a refused phase must empty them or the next Begin
    // would append to stale entries.
    if (!m_context->EnterExternalRenderingPhase()) {
        ReleaseAll();
        return false;
    }
    m_active = true;
    return true;
}

void CZebExternalRenderingHelper::End()
{
    if (!m_active)
        return;
    m_context->LeaveExternalRenderingPhase();
    if (m_context->GetBackendType() == ZEB_BACKEND_OPENGL) {
        for (auto* list : {&m_inputs, &m_outputs})
            for (INvVideoFrame* frame : *list)
                if (CZebTexture* texture = OglTextureOf(frame))
                    static_cast<CZebOglTexture*>(texture)->ForgetSamplingParams();
    }
    // The frames stay referenced until here because the loop above still reaches their textures.
    ReleaseAll();
    m_active = false;
}

SNvExternalRenderingScope NvBeginExternalGpuRendering(INvVideoFrame* const* inputs, int32_t inputCount,
                                                      INvVideoFrame* const* outputs, int32_t outputCount)
{
    SNvExternalRenderingScope result;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return result;
    result.scope = context->GetExternalRenderingHelper();
    // The scope is returned even when Begin fails. End it only on success: a nested Begin fails
    // yet returns the same helper, and ending that would close the outer scope.
    result.success = result.scope && result.scope->Begin(inputs, inputCount, outputs, outputCount);
    return result;
}

void NvEndExternalGpuRendering(CZebExternalRenderingHelper* scope)
{
    if (scope)
        scope->End();
}

const std::vector<INvVideoFrame*>& NvExternalRenderingInputTextures(CZebExternalRenderingHelper* scope)
{
    // The list is emptied when the scope ends, so read it before then. A null scope gives a shared
    // empty list.
    return scope ? scope->InputGLFrames() : kNoFrames;
}

const std::vector<INvVideoFrame*>& NvExternalRenderingOutputTextures(CZebExternalRenderingHelper* scope)
{
    return scope ? scope->OutputGLFrames() : kNoFrames;
}

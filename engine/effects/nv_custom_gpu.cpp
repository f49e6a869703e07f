// "custom gpu": the descriptor, the context that holds the program's renderer and the filter node's
// user object, and the effect that calls the renderer inside an external GL scope and lends it
// textures of its own.

#include "engine/effects/nv_custom_gpu.h"

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_external_rendering.h"
#include "engine/render/opengl/zeb_ogl_resources.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <mutex>
#include <set>

namespace {

class CNvCustomGpuDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvCustomGpuDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // GPU frames with settings and a context; the output keeps the proxy scale.
    uint32_t GetEffectFlags() override
    {
        return NV_VIDEO_EFFECT_FLAG_GPU_FRAMES | NV_VIDEO_EFFECT_FLAG_SETTINGS_REQUIRED |
               NV_VIDEO_EFFECT_FLAG_CONTEXT_REQUIRED | NV_VIDEO_EFFECT_FLAG_SAME_PROXY_SCALE;
    }
    // The renderer is handed as many frames as the external scope wraps, so its count can be one
    // or two.
    int32_t GetMaxInputCount() override { return 2; }
    // Id 100 is the one parameter defined below, a float that starts at 0 and runs from 0 to 1.
    int32_t GetProgressParamId() override { return 100; }
    void DefineParams() override { DefineFloatParam(100, 0, 0, 1); }
    NvResult MakeEffectContext(CNvBaseEffectContext** context) override;
};

// The program's renderer and the filter node's user object. Both are replaced while renders may
// run on the video processor thread, so both are taken under the mutex with a reference.
class CNvCustomGpuEffectContext : public CNvBaseEffectContext, public INvCustomGpuVideoEffectContext
{
public:
    explicit CNvCustomGpuEffectContext(INvEffectDescriptor* descriptor) : CNvBaseEffectContext(descriptor) {}

    // Both bases declare these three methods. One override for each serves both interfaces, so
    // references taken through either one count on the same object.
    NvResult QueryInterface(const SNvGuid& iid, void** out) override { return NonDelegatingQueryInterface(iid, out); }
    int32_t AddRef() override { return NonDelegatingAddRef(); }
    int32_t Release() override { return NonDelegatingRelease(); }
    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override
    {
        if (!out)
            return NV_E_NULL_POINTER;
        // The cast picks the base whose method table the caller will use; a pointer to the other
        // base would call the wrong functions.
        if (iid == IID_INvCustomGpuVideoEffectContext)
            return GetInterface(static_cast<INvCustomGpuVideoEffectContext*>(this), out);
        return CNvBaseEffectContext::NonDelegatingQueryInterface(iid, out);
    }

    void SetCustomEffect(INvCustomGpuVideoEffectRenderer* renderer) override
    {
        // Declared before the lock so that it is destroyed after the unlock. The old renderer's
        // last release can run foreign code, and if that code called back into this context with
        // the mutex held, the thread would block itself.
        CNvComPtr<INvCustomGpuVideoEffectRenderer> old;
        std::lock_guard<std::mutex> lock(m_mutex);
        old = std::exchange(m_renderer, CNvComPtr<INvCustomGpuVideoEffectRenderer>(renderer));
    }
    INvCustomGpuVideoEffectRenderer* GetCustomEffect() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The reference is added while the mutex is held, so a concurrent SetCustomEffect cannot
        // free the renderer in between. Detach passes that reference to the caller, who must
        // release or adopt it.
        CNvComPtr<INvCustomGpuVideoEffectRenderer> copy = m_renderer;
        return copy.Detach();
    }
    void SetUserObject(INvUnknown* object) override
    {
        // Released after the unlock, for the same reason as the old renderer in SetCustomEffect.
        CNvComPtr<INvUnknown> old;
        std::lock_guard<std::mutex> lock(m_mutex);
        old = std::exchange(m_userObject, CNvComPtr<INvUnknown>(object));
    }
    CNvComPtr<INvUnknown> UserObject()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The returned pointer is constructed before the lock is dropped, so the caller owns a
        // reference even if the object is replaced right afterwards.
        return m_userObject;
    }

protected:
    ~CNvCustomGpuEffectContext() override = default;
    // A reset drops the filter node's object but keeps the renderer.
    void ResetState() override { SetUserObject(nullptr); }

private:
    // Guards the two pointers below; calls into the renderer are made without it.
    std::mutex m_mutex;
    CNvComPtr<INvCustomGpuVideoEffectRenderer> m_renderer;
    CNvComPtr<INvUnknown> m_userObject;
};

NvResult CNvCustomGpuDesc::MakeEffectContext(CNvBaseEffectContext** context)
{
    if (!context)
        return NV_E_NULL_POINTER;
    *context = new CNvCustomGpuEffectContext(this);
    return NV_NOERROR;
}

// Null when the calling thread has no current GL context, so each use has to check the result.
QOpenGLFunctions* GL()
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context ? context->functions() : nullptr;
}

// glGetError reports one recorded error per call, so older ones are drained here; otherwise the
// check after our own calls would blame them for a foreign failure. The limit of 10 keeps the loop
// finite when a broken context reports errors endlessly.
void FlushGLErrors(QOpenGLFunctions* f)
{
    for (int i = 0; i < 10 && f->glGetError() != GL_NO_ERROR; ++i) {
    }
}

// Returns the renderer with a reference of its own, while face is a borrowed pointer that is good
// only as long as the context lives. The face can be set although the result is null: that is a
// context into which no renderer has been put.
CNvComPtr<INvCustomGpuVideoEffectRenderer> RendererOf(INvEffectContext* context, CNvCustomGpuEffectContext** face)
{
    *face = nullptr;
    if (!context)
        return {};
    // The interface pointer is cast down to CNvCustomGpuEffectContext below, so a context that
    // answers this interface id must be of that class.
    INvCustomGpuVideoEffectContext* custom = nullptr;
    context->QueryInterface(IID_INvCustomGpuVideoEffectContext, reinterpret_cast<void**>(&custom));
    if (!custom)
        return {};
    *face = static_cast<CNvCustomGpuEffectContext*>(custom);
    // GetCustomEffect already added a reference; Adopt takes it over without adding a second one,
    // which would leak the renderer.
    CNvComPtr<INvCustomGpuVideoEffectRenderer> renderer =
        CNvComPtr<INvCustomGpuVideoEffectRenderer>::Adopt(custom->GetCustomEffect());
    custom->Release(); // the caller's context keeps the face alive
    return renderer;
}

// Plays two parts: the engine's effect, and the callback object that the renderer receives in
// RenderEffect to allocate, fill and return textures.
class CNvCustomGpuEffect : public CNvBaseGPUVideoEffect, public INvCustomGpuVideoEffectCallback
{
public:
    CNvCustomGpuEffect() = default;

    // Needs a current GL context and leaves GL_TEXTURE_2D of the active unit bound to 0, so a
    // renderer must bind its own texture again after the call.
    uint32_t AllocateRGBATexture(int32_t width, int32_t height) override
    {
        QOpenGLFunctions* f = GL();
        if (!f || width <= 0 || height <= 0)
            return 0;
        GLuint name = 0;
        f->glGenTextures(1, &name);
        if (!name)
            return 0;
        FlushGLErrors(f);
        f->glBindTexture(GL_TEXTURE_2D, name);
        // The null pointer reserves storage without filling it; the contents are undefined until
        // something is uploaded or drawn.
        f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        // Without sampling state a texture with one level samples as incomplete (black) under the
        // default mipmapped filter.
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // Read after the parameter calls, so one check covers everything since the flush.
        const GLenum error = f->glGetError();
        f->glBindTexture(GL_TEXTURE_2D, 0);
        if (error != GL_NO_ERROR) {
            NvErrorF("Failed to allocate RGBA texture! errno=0x%x", error);
            // The name has not been recorded yet, so nothing else would delete it.
            f->glDeleteTextures(1, &name);
            return 0;
        }
        m_textures.insert(name);
        return name;
    }

    void ReclaimTexture(uint32_t texture) override
    {
        // The set is the proof of ownership: a name from elsewhere, or one reclaimed twice, is
        // refused before it reaches glDeleteTextures.
        const auto found = m_textures.find(texture);
        if (found == m_textures.end()) {
            NvErrorF("Try to reclaim texture (id=%d) which is not allocated by us!", int(texture));
            return;
        }
        m_textures.erase(found);
        if (QOpenGLFunctions* f = GL()) {
            const GLuint name = texture;
            f->glDeleteTextures(1, &name);
        }
    }

    // The texture must already be at least as large as the frame, because the upload replaces
    // texels and never resizes. A frame that is too large raises a GL error, and the method
    // returns false. Like allocation, it leaves the 2D binding at 0.
    bool UploadFrameToTexture(INvVideoFrame* frame, uint32_t texture) override
    {
        QOpenGLFunctions* f = GL();
        if (!frame || !texture || !f || frame->GetMemoryLocation() != NV_MEMORY_LOCATION_HOST)
            return false;
        SNvImagePosition position{};
        frame->GetImagePosition(&position);
        SNvVideoFramePlanes planes{};
        if (NV_FAILED(frame->GetPlanes(&planes)) || position.width <= 0 || position.height <= 0)
            return false;
        CNvComPtr<INvVideoFrame> rgba(frame);
        // A tight RGBA frame is uploaded as it is. At a width of 100 that means a pitch of exactly
        // 400 bytes; a pitch of 448 sends the frame through the copier.
        if (frame->GetPixelFormat() != NV_PIXFMT_RGBA || planes.pitches[0] != position.width * 4) {
            INvVideoEffectResourceManager* manager = ResourceManager();
            CNvComPtr<INvVideoFrameAllocator> allocator;
            CNvComPtr<INvVideoEffect> copier;
            if (!manager || NV_FAILED(manager->GetHostVideoFrameAllocator(allocator.ReleaseAndGetAddressOf())) ||
                !allocator || NV_FAILED(manager->GetHostCopier(copier.ReleaseAndGetAddressOf())) || !copier)
                return false;
            // The copy takes over the position, aspect, proxy scale and rotation of the source, so
            // the copier has only layout and format to change.
            SNvRational aspect{1, 1}, proxy{1, 1};
            frame->GetPixelAspectRatio(&aspect);
            frame->GetProxyScale(&proxy);
            CNvComPtr<INvVideoFrame> converted;
            if (NV_FAILED(allocator->AllocateVideoFrame(NV_PIXFMT_RGBA, &position, &aspect, &proxy,
                                                        frame->GetDisplayRotation(),
                                                        converted.ReleaseAndGetAddressOf())) ||
                !converted)
                return false;
            INvVideoFrame* inputs[1] = {frame};
            if (NV_FAILED(copier->Render(inputs, 1, converted.Get(), nullptr, nullptr, 0)))
                return false;
            // Keeps the copy alive past this block, since the upload reads its memory. The planes
            // must be fetched again because they still describe the original frame.
            rgba = converted;
            if (NV_FAILED(rgba->GetPlanes(&planes)))
                return false;
        }
        FlushGLErrors(f);
        f->glBindTexture(GL_TEXTURE_2D, texture);
        f->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // Rows of exactly width pixels: a padded frame was converted above.
        f->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, position.width, position.height, GL_RGBA, GL_UNSIGNED_BYTE,
                           planes.planes[0]);
        const GLenum error = f->glGetError();
        f->glBindTexture(GL_TEXTURE_2D, 0);
        if (error != GL_NO_ERROR) {
            NvErrorF("Failed to upload frame to RGBA texture! errno=0x%x", error);
            return false;
        }
        return true;
    }

    // For tests: the names allocated and not yet reclaimed.
    const std::set<uint32_t>& Textures() const { return m_textures; }

protected:
    ~CNvCustomGpuEffect() override
    {
        if (m_textures.empty())
            return;
        NvError() << "Custom Effect: Found un-released textures!";
        // The textures live in the share group of the thread's contexts; deleting them needs one
        // of those contexts current, which the processor thread has while effects are released.
        if (QOpenGLFunctions* f = GL())
            for (uint32_t name : m_textures) {
                const GLuint n = name;
                f->glDeleteTextures(1, &n);
            }
    }

    // Gives the renderer its chance to set up GL objects, in a scope without frames. With no
    // renderer in the context there is nothing to do. RenderEffect does not call Prepare itself.
    void OnUpdateContext(INvEffectContext* context, INvEffectSettings*, void*, uint8_t) override
    {
        CNvCustomGpuEffectContext* face = nullptr;
        CNvComPtr<INvCustomGpuVideoEffectRenderer> renderer = RendererOf(context, &face);
        if (!renderer)
            return;
        // The scope is ended on success and on failure alike, so begin and end stay paired.
        SNvExternalRenderingScope scope = NvBeginExternalGpuRendering(nullptr, 0, nullptr, 0);
        if (scope.success)
            renderer->Prepare();
        NvEndExternalGpuRendering(scope.scope);
    }

    // Draws by calling the renderer between the begin and the end of an external scope. A missing
    // renderer or a failed scope gives NV_E_FAIL with the output left undrawn; once the renderer
    // has been called, the result is NV_NOERROR.
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output, INvEffectSettings* settings,
                          INvEffectContext* context, int32_t) override
    {
        CNvCustomGpuEffectContext* face = nullptr;
        CNvComPtr<INvCustomGpuVideoEffectRenderer> renderer = RendererOf(context, &face);
        if (!renderer || !face)
            return NV_E_FAIL;
        // Holding a reference for the whole call keeps the object alive if the filter node swaps
        // it while the renderer runs.
        CNvComPtr<INvUnknown> user = face->UserObject();
        SNvExternalRenderingScope scope = NvBeginExternalGpuRendering(inputs, int32_t(count), &output, 1);
        if (!scope.success) {
            NvEndExternalGpuRendering(scope.scope);
            return NV_E_FAIL;
        }
        // The renderer takes a non-const array, so it gets a copy of the list and cannot alter the
        // scope's own. The frames in it must not be used after the scope has ended.
        std::vector<INvVideoFrame*> wrapped = NvExternalRenderingInputTextures(scope.scope);
        const std::vector<INvVideoFrame*>& outputs = NvExternalRenderingOutputTextures(scope.scope);
        renderer->RenderEffect(wrapped.data(), uint32_t(wrapped.size()), user.Get(),
                               outputs.empty() ? nullptr : outputs[0], settings, this);
        CZebContext* zeb = CZebContext::GetCurrent();
        // GL has its origin in the lower left corner, so the output texture is marked bottom-up
        // for whoever samples it next. The cast filters out a texture of another class.
        if (zeb && zeb->GetBackendType() == 0)
            if (auto* texture = dynamic_cast<CZebOglTexture*>(output->GetTexture()))
                texture->SetBottomUp(true);
        NvEndExternalGpuRendering(scope.scope);
        return NV_NOERROR;
    }

private:
    // Names allocated and not yet reclaimed. There is no lock, so the callback methods must not
    // run on two threads at once.
    std::set<uint32_t> m_textures;
};

} // namespace

NvResult NvCreateCustomGpuDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvCustomGpuDesc>(name, descriptor);
}

NvResult NvCreateCustomGpu(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                           INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvCustomGpuEffect, CNvCustomGpuDesc>(name, manager, managerFlag, effect);
}

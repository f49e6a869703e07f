#pragma once
// A guarded scope for code that issues GL calls itself (custom GPU effects, effect plug-ins): the
// scope takes the input and output frames, exposes each as a frame carrying its plain GL texture
// name, hands GL over to the foreign code and takes it back afterwards, telling the textures that
// their cached sampling state may no longer hold.
//
//   SNvExternalRenderingScope s = NvBeginExternalGpuRendering(in, 1, out, 1);
//   if (s.success) { ... NvGetFrameTextureGLName(NvExternalRenderingInputTextures(s.scope)[0]) ... }
//   NvEndExternalGpuRendering(s.scope);

#include "engine/media/frames/nv_base_video_frame.h"

#include <cstdint>
#include <vector>

class CZebContext;

constexpr const char NV_FRAME_PROPERTY_OGL_TEX_UPSIDE_DOWN[] = "ogl-tex-upside-down";

// A GPU frame that carries one GL texture name instead of a render texture. It holds nothing of its
// source: whoever made it keeps the source alive while the name is used.
class CNvOglTexVideoFrameWrapper : public CNvBaseVideoFrame
{
public:
    // A new wrapper with one reference; GL name 0 for anything but a GPU frame of the OpenGL backend.
    static CNvOglTexVideoFrameWrapper* CreateFromFrame(INvVideoFrame* frame);

    NvResult GetPlanes(SNvVideoFramePlanes* out) override;
    // Null: the wrapper has no render texture (a GL name passed off as one would be dereferenced by
    // whoever attaches fences to frames). Foreign code reads the name with NvGetFrameTextureGLName.
    CZebTexture* GetTexture() override { return nullptr; }
    uint32_t GLTextureName() const { return m_glName; }

protected:
    ~CNvOglTexVideoFrameWrapper() override = default;

private:
    CNvOglTexVideoFrameWrapper() = default;
    uint32_t m_glName = 0;
};

class CZebExternalRenderingHelper
{
public:
    explicit CZebExternalRenderingHelper(CZebContext* context) : m_context(context) {}
    ~CZebExternalRenderingHelper();
    CZebExternalRenderingHelper(const CZebExternalRenderingHelper&) = delete;
    CZebExternalRenderingHelper& operator=(const CZebExternalRenderingHelper&) = delete;

    // False (nothing kept) when already active, for a null array with a positive count, off the
    // OpenGL backend, or when the context refuses the external phase.
    bool Begin(INvVideoFrame* const* inputs, int32_t inputCount, INvVideoFrame* const* outputs,
               int32_t outputCount);
    void End();
    bool IsActive() const { return m_active; }

    const std::vector<INvVideoFrame*>& InputGLFrames() const { return m_inputGL; }
    const std::vector<INvVideoFrame*>& OutputGLFrames() const { return m_outputGL; }

private:
    void ReleaseAll();

    CZebContext* m_context;
    bool m_active = false;
    std::vector<INvVideoFrame*> m_inputs;
    std::vector<INvVideoFrame*> m_outputs;
    std::vector<INvVideoFrame*> m_inputGL;
    std::vector<INvVideoFrame*> m_outputGL;
};

struct SNvExternalRenderingScope
{
    CZebExternalRenderingHelper* scope = nullptr;
    bool success = false;
};

SNvExternalRenderingScope NvBeginExternalGpuRendering(INvVideoFrame* const* inputs, int32_t inputCount,
                                                      INvVideoFrame* const* outputs, int32_t outputCount);
void NvEndExternalGpuRendering(CZebExternalRenderingHelper* scope);
// The wrappers in the order the frames were given (an empty list for a null scope).
const std::vector<INvVideoFrame*>& NvExternalRenderingInputTextures(CZebExternalRenderingHelper* scope);
const std::vector<INvVideoFrame*>& NvExternalRenderingOutputTextures(CZebExternalRenderingHelper* scope);
// Releases every non-null pointer of the list and empties it.
void NvReleaseAndClearObjects(std::vector<INvVideoFrame*>& objects);

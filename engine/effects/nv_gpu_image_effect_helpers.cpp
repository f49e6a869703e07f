/*
 * Supplies what a GPU effect needs to draw: canvas geometry, quad vertices, pipelines, the
 * recording of a pass and mipmapped copies of a frame. An effect builds its pipeline once through
 * one of the program creators, fills a vertex buffer in the matching layout, and hands both to
 * NvEncodeGpuPass inside an SNvGpuPassDesc. The creators share InitProgramDesc for format and
 * shaders and CreateValidPipeline for the final check. Two process-wide switches, a hidden shader
 * path and a mask of hidden features, let tests make loading or feature queries fail; they act on
 * later calls, not on pipelines already built.
 */
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_culled_effect_program.h"

#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/foundation/nv_centered_rect.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_base_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

// The frame must not be null. Its size is in stored pixels, and ToRectF takes the pixel aspect
// ratio and proxy scale into account, so the rectangle can differ from the texture's size.
CNvRectF NvFrameCanvasRect(INvVideoFrame* frame)
{
    SNvImagePosition pos = {0, 0, 0, 0};
    SNvRational par = {1, 1}, proxy = {1, 1};
    frame->GetImagePosition(&pos);
    frame->GetPixelAspectRatio(&par);
    frame->GetProxyScale(&proxy);
    const CNvCenteredRect rect{uint32_t(pos.width), uint32_t(pos.height), pos.reserved1, pos.reserved2};
    return rect.ToRectF(par, proxy);
}

CNvMatrix4x4 NvCanvasProjection(const CNvRectF& rect)
{
    CNvMatrix4x4 projection;
    // Maps the rectangle onto clip space: with left -960 and right 960, x = 480 becomes 0.5. The
    // rectangle's top goes to +1 and its bottom to -1.
    projection.ortho(rect.left, rect.right, rect.bottom, rect.top, -1.0f, 1.0f);
    CZebContext* context = CZebContext::GetCurrent();
    // The correction is multiplied from the left, so it acts on coordinates that are already
    // projected. It comes from the current context; with none current the plain projection is
    // returned.
    if (context && !context->GetClipSpaceCorrection().isIdentity())
        projection = context->GetClipSpaceCorrection() * projection;
    return projection;
}

bool NvWriteGpuBuffer(CZebBuffer* buffer, const void* data, int32_t size)
{
    return NvWriteGpuBufferAt(buffer, 0, data, size);
}

// Writes four interleaved vertices: x and y, then one u, v pair per texture. `vertices` must hold
// 4 * (2 + 2 * count) floats, 16 for one texture and 24 for two. This is the layout
// NvCreateQuadProgramFor expects when its attributeCount is count + 1.
void NvFillQuadVertices(CZebContext* context, const bool* bottomUp, int count, float* vertices)
{
    const int stride = 2 + 2 * count;
    for (int c = 0; c < 4; ++c) {
        float xy[2];
        // The corner order comes from the context, so the vertices follow the order it uses for
        // its quads; u and v are derived from the sign of the position and not from the index.
        context->GetQuadCorner(c, xy);
        const float u = xy[0] > 0 ? 1.0f : 0.0f, v = xy[1] > 0 ? 1.0f : 0.0f;
        float* vertex = vertices + c * stride;
        vertex[0] = xy[0];
        vertex[1] = xy[1];
        for (int t = 0; t < count; ++t) {
            vertex[2 + 2 * t] = u;
            // Each texture has its own orientation. At an upper corner (y > 0) a bottom-up texture
            // gets v = 1 and a top-down one v = 0, so textures stored differently line up on the
            // same quad.
            vertex[3 + 2 * t] = bottomUp[t] ? v : 1.0f - v;
        }
    }
}

NvResult NvEncodeGpuPass(const SNvGpuPassDesc& pass)
{
    CZebContext* context = CZebContext::GetCurrent();
    // `target` is required even when a render buffer is drawn into, because the viewport is sized
    // from it.
    if (!context || !pass.target || !pass.pipeline || !pass.vertices)
        return NV_E_FAIL;
    CZebShaderResourceBindings* bindings =
        context->CreateShaderResourceBindings(pass.bindings, size_t(pass.bindingCount));
    if (!bindings)
        return NV_E_FAIL;
    SZebColorAttachment attachment;
    // With a render buffer the drawing goes there, and `target` receives the picture only if
    // resolveIntoTarget is set. Several passes can so build up one render buffer and leave the
    // resolve to the last.
    if (pass.renderBuffer) {
        attachment.InitRenderBuffer(pass.renderBuffer);
        if (pass.resolveIntoTarget)
            attachment.SetResolveTexture(pass.target);
    } else {
        attachment.Init(pass.target);
    }
    CZebGraphicsRenderTarget* target = CZebGraphicsRenderTarget::Create(attachment, nullptr, 0);
    attachment.Release();
    NvResult result = NV_E_FAIL;
    CZebCommandBuffer* cb = target ? context->BeginCommandEncoding(0) : nullptr;
    if (cb) {
        // The load action and clear colour belong to the render target and must be set before
        // BeginGraphicsPass, which starts the pass with them.
        target->colorLoadAction = pass.loadAction;
        std::memcpy(target->clearColor, pass.clearColor, sizeof(target->clearColor));
        const SZebSize size = pass.target->Size();
        cb->BeginGraphicsPass(target, 0);
        cb->SetGraphicsPipelineState(pass.pipeline);
        cb->SetViewport({0, 0, float(size.width), float(size.height), 0, 1});
        if (pass.scissor)
            cb->SetScissor({float(pass.scissorRect[0]), float(pass.scissorRect[1]),
                            float(pass.scissorRect[2]), float(pass.scissorRect[3])});
        const SZebVertexBufferBinding vb{pass.vertices, 0};
        cb->SetVertexBuffers(&vb, 1, pass.indices, 0, pass.indices32);
        cb->SetShaderResourceBindings(bindings);
        if (pass.indices) {
            // Splits a long index list into several draws: 20 indices with indicesPerDraw 8 give
            // draws of 8, 8 and 4. Without a limit the step is the whole count. An indexCount of 0
            // draws nothing, as the loop ends before a step of 0 could matter. For a triangle list
            // the limit must be a multiple of 3, or triangles would be cut apart.
            const int32_t step = pass.indicesPerDraw > 0 ? pass.indicesPerDraw : pass.indexCount;
            for (int32_t first = 0; first < pass.indexCount; first += step)
                cb->DrawIndexed(std::min(step, pass.indexCount - first), pass.firstIndex + first, 0, 1, 0);
        } else
            cb->Draw(pass.vertexCount, 0, 1, 0);
        cb->EndGraphicsPass();
        context->EndCommandEncoding();
        result = NV_NOERROR;
    }
    if (target)
        target->Release();
    bindings->Release();
    return result;
}

namespace {

// A GPU frame over a texture the caller owns, so that the frame copy can draw into it.
class CTextureFrame : public CNvBaseVideoFrame
{
public:
    // Takes no reference on the texture, so the texture must outlive the wrapper. The image size
    // is the texture's full size, which makes the copy's viewport cover all of it.
    CTextureFrame(CZebTexture* texture, int32_t format, const SNvRational& par) : m_texture(texture)
    {
        m_pixelFormat = format;
        m_memoryLocation = NV_MEMORY_LOCATION_GPU;
        m_imagePosition = {texture->Size().width, texture->Size().height, 0, 0};
        m_pixelAspectRatio = par;
    }
    NvResult GetPlanes(SNvVideoFramePlanes* out) override
    {
        // The pixels live in a texture, so there are no planes to describe: the caller gets an
        // empty structure and a success code.
        if (!out)
            return NV_E_NULL_POINTER;
        *out = {};
        return NV_NOERROR;
    }
    CZebTexture* GetTexture() override { return m_texture; }

private:
    CZebTexture* m_texture;
};

} // namespace

// The returned texture belongs to the caller, who must release it. Level 0 is drawn by the
// ordinary frame copy, and the smaller levels are then generated from it.
CZebTexture* NvMakeMipmappedCopy(INvVideoFrame* frame, INvVideoEffectResourceManager* manager)
{
    CZebContext* context = CZebContext::GetCurrent();
    CZebTexture* source = frame ? frame->GetTexture() : nullptr;
    if (!context || !source)
        return nullptr;
    // Render target usage lets the frame copy draw into the texture; mipmapped usage gives it the
    // levels that GenerateMipmap fills.
    CZebTexture* copy = context->CreateTexture(source->Format(), source->Size(), 1,
                                               ZEB_TEXTURE_USAGE_RENDER_TARGET | ZEB_TEXTURE_USAGE_MIPMAPPED);
    if (!copy)
        return nullptr;
    SNvRational par = {1, 1};
    frame->GetPixelAspectRatio(&par);
    // The wrapper carries the frame's pixel format because NvCopyGpuVideoFrame picks its pipeline
    // by the destination's format, and the texture was created with the source's.
    CTextureFrame* wrapper = new CTextureFrame(copy, frame->GetPixelFormat(), par);
    NvCopyGpuVideoFrame(frame, wrapper, manager);
    wrapper->Release();
    // The mipmaps need an encoding of their own, opened after the copy has closed its own: they
    // are computed from level 0, so the copy has to be recorded first.
    CZebCommandBuffer* cb = context->BeginCommandEncoding(0);
    if (!cb) {
        copy->Release();
        return nullptr;
    }
    cb->BeginBlitPass();
    cb->GenerateMipmap(copy);
    cb->EndBlitPass();
    context->EndCommandEncoding();
    return copy;
}

namespace {

// Guards g_hiddenShader, which a test may replace while another thread is creating a pipeline.
std::mutex g_hiddenShaderMutex;
QString g_hiddenShader;

bool IsShaderHidden(const QString& path)
{
    std::lock_guard<std::mutex> lock(g_hiddenShaderMutex);
    return !g_hiddenShader.isEmpty() && path == g_hiddenShader;
}

// A single RGBA16F (halfFloat) or RGBA8 target and the two shader stages; false, with `failure` and
// the effect's name logged, when either shader cannot be loaded.
bool InitProgramDesc(SZebGraphicsPipelineDesc* desc, int32_t colourFormat, const QString& vertexShader,
                     const QString& fragmentShader, const char* failure, const QByteArray& effectName)
{
    SZebRenderTargetFormat format;
    format.InitSingle(colourFormat, -1, -1, 0);
    desc->Init(format);
    // A hidden shader takes the same way out as one that fails to load, with the same log line and
    // result, so tests exercise the real failure path. Hiding either stage is enough.
    const bool hidden = IsShaderHidden(vertexShader) || IsShaderHidden(fragmentShader);
    const bool loaded = !hidden && desc->LoadVertexAndFragment(vertexShader, fragmentShader);
    if (!loaded)
        NvError() << failure << " video effect=" << effectName;
    return loaded;
}

// The pipeline the driver builds from desc, or null when it rejects it.
CZebGraphicsPipelineState* CreateValidPipeline(CZebContext* context, const SZebGraphicsPipelineDesc& desc)
{
    CZebGraphicsPipelineState* state = context->CreateGraphicsPipelineState(desc);
    // An object can come back although the build was rejected. It is released here, so callers
    // need only a null test.
    if (state && !state->IsValid()) {
        state->Release();
        state = nullptr;
    }
    return state;
}

} // namespace

CZebGraphicsPipelineState* NvCreateQuadProgram(CZebContext* context, bool halfFloat,
                                               const QString& vertexShader, const QString& fragmentShader,
                                               int32_t attributeCount, const char* failure,
                                               const QByteArray& effectName, const SZebBlendState* blend)
{
    return NvCreateQuadProgramFor(context, halfFloat ? ZEB_FORMAT_RGBA16F : ZEB_FORMAT_RGBA8, vertexShader,
                                  fragmentShader, attributeCount, failure, effectName, blend);
}

CZebGraphicsPipelineState* NvCreateQuadProgramFor(CZebContext* context, int32_t format,
                                                  const QString& vertexShader, const QString& fragmentShader,
                                                  int32_t attributeCount, const char* failure,
                                                  const QByteArray& effectName, const SZebBlendState* blend)
{
    // The upper limit is the size of the attribute table below.
    if (!context || attributeCount < 1 || attributeCount > 4)
        return nullptr;
    SZebGraphicsPipelineDesc desc;
    if (!InitProgramDesc(&desc, format, vertexShader, fragmentShader, failure, effectName))
        return nullptr;
    SZebVertexLayout layout;
    // Every attribute is two floats, 8 bytes, packed one after another: three attributes give a
    // stride of 24 with offsets 0, 8 and 16. Only the first attributeCount entries of the table
    // are handed over.
    const SZebVertexBufferLayout buffer{attributeCount * 8, 0, 1};
    const SZebVertexAttribute attributes[4] = {
        {1, 0, 0, 0, -1}, {1, 8, 0, 1, -1}, {1, 16, 0, 2, -1}, {1, 24, 0, 3, -1}};
    layout.SetBuffers(&buffer, &buffer + 1);
    layout.SetAttributes(attributes, attributes + attributeCount);
    desc.SetVertexLayout(layout);
    if (blend)
        desc.SetBlendState(0, *blend);
    return CreateValidPipeline(context, desc);
}

CZebGraphicsPipelineState* NvCreateEffectProgram(CZebContext* context, bool halfFloat,
                                                 const SNvProgramDesc& program, const char* failure,
                                                 const QByteArray& effectName)
{
    return NvCreateCulledEffectProgram(context, halfFloat, program, 0, failure, effectName);
}

CZebGraphicsPipelineState* NvCreateCulledEffectProgram(CZebContext* context, bool halfFloat,
                                                       const SNvProgramDesc& program, int32_t cullMode,
                                                       const char* failure, const QByteArray& effectName)
{
    // Eight is the size of the local attribute array, so a larger count would write past its end.
    if (!context || program.attributeCount < 1 || program.attributeCount > 8 || !program.attributes)
        return nullptr;
    SZebGraphicsPipelineDesc desc;
    if (!InitProgramDesc(&desc, halfFloat ? ZEB_FORMAT_RGBA16F : ZEB_FORMAT_RGBA8, program.vertexShader,
                         program.fragmentShader, failure, effectName))
        return nullptr;
    SZebVertexLayout layout;
    const SZebVertexBufferLayout buffer{program.stride, 0, 1};
    SZebVertexAttribute attributes[8];
    for (int32_t i = 0; i < program.attributeCount; ++i)
        attributes[i] = {program.attributes[i].components - 1, program.attributes[i].offset, 0, i, -1};
    layout.SetBuffers(&buffer, &buffer + 1);
    layout.SetAttributes(attributes, attributes + program.attributeCount);
    desc.SetVertexLayout(layout);
    // Without blending the descriptor keeps its default blend state, and the program's factors and
    // operations are ignored.
    if (program.blend) {
        SZebBlendState blend;
        blend.enabled = true;
        blend.srcColor = program.srcFactor;
        blend.dstColor = program.dstFactor;
        blend.colorOp = program.op;
        blend.srcAlpha = program.srcAlpha;
        blend.dstAlpha = program.dstAlpha;
        blend.alphaOp = program.alphaOp;
        desc.SetBlendState(0, blend);
    }
    desc.topology = program.topology;
    desc.cullMode = cullMode;
    desc.frontFace = 0;
    desc.scissorTest = program.scissor;
    // Must agree with the sample count of the surface drawn into, which for a multisampled pass is
    // the render buffer given to NvEncodeGpuPass.
    desc.sampleCount = program.sampleCount;
    return CreateValidPipeline(context, desc);
}

namespace {
// One bit per feature id, set while that feature is hidden; id 3 is the mask 8. Being atomic, it
// can be read without a lock.
std::atomic<uint64_t> g_hiddenFeatures{0};
}

bool NvContextHasFeature(CZebContext* context, int32_t id)
{
    if (!context)
        return false;
    // The range test comes first because shifting a 64-bit value by a negative amount or by 64 and
    // more is undefined. Ids outside 0..63 cannot be hidden and go straight to the context.
    if (id >= 0 && id < 64 && (g_hiddenFeatures.load() & (uint64_t(1) << id)))
        return false;
    return context->IsFeatureSupported(id);
}

// Holds a single path: hiding a second shader makes the first one loadable again, and an empty
// path hides none.
void NvHideShaderForTests(const QString& path)
{
    std::lock_guard<std::mutex> lock(g_hiddenShaderMutex);
    g_hiddenShader = path;
}

void NvHideContextFeatureForTests(int32_t id, bool hidden)
{
    if (id < 0 || id >= 64)
        return;
    // The atomic or/and changes just this bit, so calls for different ids on several threads do
    // not undo each other. Clearing a bit only lifts the hiding; whether the feature is supported
    // is still up to the context.
    if (hidden)
        g_hiddenFeatures.fetch_or(uint64_t(1) << id);
    else
        g_hiddenFeatures.fetch_and(~(uint64_t(1) << id));
}

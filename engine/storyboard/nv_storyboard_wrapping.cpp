/*
 * Draws an image moved, scaled and rotated within its own frame by computing, for each corner of a
 * full quad, which point of the input should appear there. InitRenderer creates the vertex buffer
 * and samplers, and Render refuses to draw without the buffer and the clamping sampler. Render
 * then reads the parameters at the frame's time, turns them into corner coordinates, fills the
 * buffer and encodes one pass. Coordinates that fall outside 0 to 1 are left to the chosen
 * sampler, which decides what the uncovered area shows.
 */
#include "engine/storyboard/nv_storyboard_wrapping.h"

#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_transform.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "engine/storyboard/nv_storyboard_instance_context.h"

#include <cmath>

namespace {

// Repeating and mirrored addressing on both axes is a capability of the render context.
constexpr int32_t kWrapAddressingFeature = 14;

} // namespace

void NvWrappingTextureCoordinates(float aspect, float anchorX, float anchorY, float scaleX, float scaleY,
                                  float rotationZ, float transX, float transY, bool bottomUp, float coords[8])
{
    // Here v is 1 at the top edge. The order has to match the corner order of GetQuadCorner,
    // because Render pairs the two by index.
    static const float kCorners[4][2] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}};
    const bool identity = scaleX == 1 && scaleY == 1 && rotationZ == 0 && transX == 0 && transY == 0;
    // Forward: move the anchor to the origin, scale, rotate, move back and translate; each call is
    // applied before what the transform already holds. Its inverse maps an output corner to the
    // input point shown there; a singular one is the identity.
    const float ax = (anchorX - 0.5f) * aspect;
    const float ay = anchorY - 0.5f;
    // Horizontal distances are multiplied by the aspect so that a rotation does not shear the
    // image, which makes transX a fraction of the width. With aspect 2, a centred anchor and
    // transX 0.25 the offset is 0.5, and the left edge ends up at u = -0.25.
    CNvTransform forward = CNvTransform::fromTranslate(ax + aspect * transX, ay + transY);
    if (std::fabs(rotationZ) > 0.001f)
        forward.rotate(rotationZ);
    forward.scale(scaleX, scaleY);
    forward.translate(-ax, -ay);
    const CNvTransform inverse = forward.inverted();
    // The loop divides by the aspect, so a zero or non-finite one leaves the plain corners in
    // place.
    const bool usable = std::isfinite(aspect) && aspect != 0;
    for (int i = 0; i < 4; ++i) {
        float u = kCorners[i][0];
        float v = kCorners[i][1];
        if (!identity && usable) {
            float qx = 0, qy = 0;
            // With aspect 1, a centred anchor and both scales 2, the top-left corner (-0.5, 0.5)
            // maps back to (-0.25, 0.25), giving u 0.25 and v 0.75: the middle half of the image
            // fills the frame.
            inverse.map((u - 0.5f) * aspect, v - 0.5f, &qx, &qy);
            u = qx / aspect + 0.5f;
            v = qy + 0.5f;
        }
        coords[2 * i] = u;
        coords[2 * i + 1] = bottomUp ? v : 1.0f - v;
    }
}

CNvStoryboardWrapping::CNvStoryboardWrapping(const CNvStoryboardEffectType* type, INvVideoEffectResourceManager* host)
    : CNvStoryboardBaseFilter(type, host)
{
}

CNvStoryboardWrapping::~CNvStoryboardWrapping()
{
    CleanupRenderer();
}

bool CNvStoryboardWrapping::InitRenderer(INvVideoEffect*)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    // 64 bytes hold four vertices of four floats each. Objects that already exist are kept when
    // this runs again.
    if (!m_vertices)
        m_vertices = context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, 64);
    SZebSamplerDesc desc;
    desc.minFilter = desc.magFilter = 2;
    if (!m_clamp)
        m_clamp = context->GetCachedSampler(0, desc);
    // These two samplers are optional: without the feature they stay null and Render falls back to
    // clamping, so the result below ignores them.
    if (NvContextHasFeature(context, kWrapAddressingFeature)) {
        desc.addressU = desc.addressV = 1;
        if (!m_repeat)
            m_repeat = context->GetCachedSampler(0, desc);
        desc.addressU = desc.addressV = 2;
        if (!m_mirrored)
            m_mirrored = context->GetCachedSampler(0, desc);
    }
    return m_vertices && m_clamp;
}

void CNvStoryboardWrapping::CleanupRenderer()
{
    NvReleaseRef(m_vertices);
    NvReleaseRef(m_clamp);
    NvReleaseRef(m_repeat);
    NvReleaseRef(m_mirrored);
}

void CNvStoryboardWrapping::PrecompilePrograms()
{
    if (INvVideoEffectResourceManager* host = RenderHost())
        if (CNvCommonPipelines* common = host->GetCommonPipelines())
            common->GetDrawIdentityTexture2D(0);
}

// The anchor is not tested because it has no effect without scaling or rotation. The tolerance
// also swallows tiny moves: a transX just under 0.001 is less than two pixels in a frame 1920
// wide.
bool CNvStoryboardWrapping::IsIdentity(CNvStoryboardEffectInstanceContext* context,
                                       const SNvStoryboardFilterRenderInfo& info, INvVideoFrame*)
{
    if (!context)
        return false;
    const auto g = [&](const char* n) { return context->GetFloatParam(QLatin1String(n), info.time); };
    return std::fabs(g("scaleX") - 1) < 0.001 && std::fabs(g("scaleY") - 1) < 0.001 &&
           std::fabs(g("rotationZ")) < 0.001 && std::fabs(g("transX")) < 0.001 && std::fabs(g("transY")) < 0.001;
}

bool CNvStoryboardWrapping::Render(CNvStoryboardEffectInstanceContext* context, INvVideoFrame* input,
                                   const SNvStoryboardFilterRenderInfo& info, INvVideoFrame* output)
{
    if (!context || !input || !output)
        return false;
    CZebContext* zeb = CZebContext::GetCurrent();
    INvVideoEffectResourceManager* host = RenderHost();
    CNvCommonPipelines* common = host ? host->GetCommonPipelines() : nullptr;
    CZebTexture* source = input->GetTexture();
    CZebTexture* target = output->GetTexture();
    if (!zeb || !common || !source || !target || !m_vertices || !m_clamp)
        return false;
    const SNvDrawIdentityTexture2DPipeline& draw = common->GetDrawIdentityTexture2D(IsHalfFloatGpuFrame(output) ? 2 : 0);
    if (!draw.pipeline || !draw.uniforms)
        return false;
    const float opacity = 1.0f;
    if (!NvWriteGpuBuffer(draw.uniforms, &opacity, 4))
        return false;

    const auto g = [&](const char* n) { return float(context->GetFloatParam(QLatin1String(n), info.time)); };
    const int32_t width = info.imagePosition.width;
    const int32_t height = info.imagePosition.height;
    const SNvRational par = info.pixelAspectRatio;
    // Display aspect, with square pixels assumed when the ratio is not positive: 1440 by 1080 at
    // 4:3 gives about 1.78.
    const float aspect = (par.num > 0 && par.den > 0 ? float(par.num) / float(par.den) : 1.0f) * float(width) /
                         float(std::max(1, height));
    float coords[8];
    NvWrappingTextureCoordinates(aspect, g("anchorX"), g("anchorY"), g("scaleX"), g("scaleY"), g("rotationZ"),
                                 g("transX"), g("transY"), source->IsBottomUp(), coords);
    float vertices[16];
    for (int i = 0; i < 4; ++i) {
        float xy[2];
        zeb->GetQuadCorner(i, xy);
        // Each vertex is x, y, u, v, filling the 64 bytes exactly.
        vertices[4 * i + 0] = xy[0];
        vertices[4 * i + 1] = xy[1];
        vertices[4 * i + 2] = coords[2 * i];
        vertices[4 * i + 3] = coords[2 * i + 1];
    }
    if (!NvWriteGpuBuffer(m_vertices, vertices, sizeof(vertices)))
        return false;

    // The mode is read at time 0, unlike the numeric parameters, so it stays the same for every
    // frame. An unknown mode clamps.
    const CNvString mode = context->GetStringParam(QStringLiteral("wrapMode"), 0);
    CZebSampler* sampler = m_clamp;
    if (mode == QLatin1String("repeat") && m_repeat)
        sampler = m_repeat;
    else if (mode == QLatin1String("mirroredRepeat") && m_mirrored)
        sampler = m_mirrored;
    const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, draw.uniforms),
                                            SZebResourceBinding::InitTexture(1, 3, source, sampler)};
    SNvGpuPassDesc pass;
    pass.target = target;
    pass.pipeline = draw.pipeline;
    pass.vertices = m_vertices;
    pass.bindings = entries;
    pass.bindingCount = 2;
    return NV_SUCCEEDED(NvEncodeGpuPass(pass));
}

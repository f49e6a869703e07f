/*
 * Finds edges with a Sobel or Roberts shader and draws them in a chosen colour, in place of the
 * picture or over it; the shining mode turns them into a glow instead. The plain path is one
 * EdgePass from input to output. The shining path runs EdgePass on a smoothed copy into an
 * intermediate frame, then ShiningPass blurs the picture and the edges and composites them into
 * the output. Both passes first copy the picture into their target, because the blend states read
 * it. When a pass fails, RenderEffect copies the input to the output and returns the error.
 */
#include "engine/effects/nv_edge.h"

#include "engine/effects/nv_bilateral_filter.h"
#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_effect_param_reads.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t kBlendDstAlpha = 8; // the render layer's factor table: destination alpha
constexpr int32_t kUniformBytes = 32; // color, strength, sampleStep, threshold, smoothEdge
// Four corners of eight floats, a position and one texture coordinate for each of three textures:
// 4 * 8 * 4 = 128 bytes.
constexpr int32_t kShiningQuadBytes = 128;
// The parameter's id, not a radius; ShiningPass stores 100 and then 120 under it.
constexpr int32_t kGaussianRadius = 100; // "gaussian blur" parameter

// The order has to agree with kSobel, kRoberts and kShining, since the same index picks the
// fragment shader here and the pipeline in m_programs.
const char* const kFragments[3] = {"SobelEdge", "RobertsEdge", "EdgeShining"};

// Blend mode 0 draws the colour weighted by the target's alpha in place of the target's; mode 1 lays it
// over the target (premultiplied). Neither touches the target's alpha.
SZebBlendState BlendFor(int mode)
{
    // With target alpha 0.5, mode 0 turns a colour of 0.8 into 0.4. In mode 1 a premultiplied 0.3
    // with alpha 0.25 over a target of 0.6 gives 0.3 + 0.6 * 0.75 = 0.75.
    SZebBlendState blend;
    blend.enabled = true;
    blend.srcColor = mode == 0 ? kBlendDstAlpha : ZEB_BLEND_ONE;
    blend.dstColor = mode == 0 ? ZEB_BLEND_ZERO : ZEB_BLEND_ONE_MINUS_SRC_ALPHA;
    blend.srcAlpha = ZEB_BLEND_ZERO;
    blend.dstAlpha = ZEB_BLEND_ONE;
    return blend;
}

bool IsOperator(const CNvString& type, const char* name)
{
    return type.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

// NaN is tested first because ordered comparisons with it are false, so clamp would pass it on to
// the shader; it becomes 1 here.
float ColourChannel(float v)
{
    return std::isnan(v) ? 1.0f : std::clamp(v, 0.0f, 1.0f);
}

} // namespace

// These names have to match the ones EdgePass and ShiningPass ask NvNamedSubEffect for; the
// shining render fails when either sub-effect is missing.
void CNvEdgeDesc::GetSubEffectNames(CNvList<CNvByteArray>* names)
{
    names->append("bilateral filter");
    names->append("gaussian blur");
}

void CNvEdgeDesc::DefineParams()
{
    DefineStringParam(NV_EDGE_PARAM_TYPE, 0, CNvString());
    DefineFloatParam(NV_EDGE_PARAM_STRENGTH, 0.5, 0, 1);
    DefineFloatParam(NV_EDGE_PARAM_THRESHOLD, 0, 0, 1);
    DefineFloatParam(NV_EDGE_PARAM_WIDTH, 1, 0, 10);
    DefineColorParam(NV_EDGE_PARAM_COLOR, 1, 1, 1, 1);
    DefineBoolParam(NV_EDGE_PARAM_KEEP_RGB, false);
    DefineFloatParam(NV_EDGE_PARAM_SHARP_INTENSITY, 0.5, 0, 1); // described; the render does not read it
    DefineBoolParam(NV_EDGE_PARAM_SMOOTH_EDGE, false);
    DefineBoolParam(NV_EDGE_PARAM_SHINING, false);
}

CNvEdge::~CNvEdge()
{
    DoCleanupRenderer();
}

// A type other than sobel or roberts, in any letter case, or a strength up to 0.00001 hands on
// input 0. The test ignores shining, so type and strength switch a shining render on or off even
// though its edge pass uses fixed values in their place.
bool CNvEdge::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*,
                            int32_t, int32_t* inputIndex)
{
    if (!settings)
        return false;
    const CNvString type = settings->GetStringParam(NV_EDGE_PARAM_TYPE);
    const double strength = NvReadFloatParam(settings, NV_EDGE_PARAM_STRENGTH, 0.5, 0, 1);
    if ((IsOperator(type, "sobel") || IsOperator(type, "roberts")) && strength > 0.00001)
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvEdge::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_FAIL;
    // One nearest sampler for each of the three textures ShiningPass binds; EdgePass reads through
    // the linear one, because its taps can fall between pixels.
    SZebSamplerDesc nearest;
    for (int i = 0; i < 3; ++i)
        m_nearest[i] = context->GetCachedSampler(i, nearest);
    SZebSamplerDesc linear;
    linear.minFilter = linear.magFilter = 2;
    m_linear = context->GetCachedSampler(0, linear);
    if (!m_nearest[0] || !m_nearest[1] || !m_nearest[2] || !m_linear) {
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

// Prepares variant 0 with blend mode 0 ahead of rendering; RenderEffect builds the other
// combinations when a frame first needs them.
void CNvEdge::PreparePrograms()
{
    EnsurePrograms(0, 0);
}

// The loops take references so that NvReleaseRef acts on the members themselves rather than on
// copies.
void CNvEdge::DoCleanupRenderer()
{
    for (auto& s : m_nearest)
        NvReleaseRef(s);
    NvReleaseRef(m_linear);
    NvReleaseRef(m_uniforms);
    NvReleaseRef(m_shiningQuad);
    for (auto& program : m_programs)
        for (auto& variant : program)
            for (auto& p : variant)
                NvReleaseRef(p);
}

// Fills the empty slots for one output variant and blend mode and leaves the built ones alone, so
// after the first success a call costs only checks. All three programs are needed for true, so one
// that fails to build stops plain edges as well as shining.
bool CNvEdge::EnsurePrograms(int variant, int mode)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    for (int program = 0; program < 3; ++program) {
        CZebGraphicsPipelineState*& p = m_programs[program][variant][mode];
        if (p)
            continue;
        const bool shining = program == kShining;
        const QString vertex = shining ? QStringLiteral(":/shaders/BlendWithMask.vert.kvc")
                                       : QStringLiteral(":/shaders/DrawIdentityTexture2DCommon.vert.kvc");
        const QString fragment = QStringLiteral(":/shaders/") + QString::fromLatin1(kFragments[program]) +
                                 QStringLiteral(".frag.kvc");
        const QByteArray failure = QByteArray("Failed to load the shaders of ") + kFragments[program] + '!';
        // Shining vertices hold four pairs of floats, a position and three texture coordinates, as
        // ShiningPass writes them.
        p = NvCreateBlendedQuadProgram(context, variant == 1, vertex, fragment, shining ? 4 : 2,
                                       BlendFor(mode), failure.constData(), EffectName());
    }
    if (!m_uniforms)
        m_uniforms =
            context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    if (!m_shiningQuad)
        m_shiningQuad =
            context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, kShiningQuadBytes);
    return m_programs[0][variant][mode] && m_programs[1][variant][mode] && m_programs[2][variant][mode] &&
           m_uniforms && m_shiningQuad;
}

// Shows the unprocessed input in place of an unfinished output, while still returning the error
// that caused it.
NvResult CNvEdge::FailWithCopy(INvVideoFrame* input, INvVideoFrame* output, NvResult result)
{
    NvCopyGpuVideoFrame(input, output, ResourceManager());
    return result;
}

NvResult CNvEdge::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                               INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    // Without a context or either texture there is nothing to copy between, so this case returns
    // at once instead of going through FailWithCopy.
    if (!CZebContext::GetCurrent() || !input->GetTexture() || !output->GetTexture())
        return NV_E_FAIL;
    const int variant = IsHalfFloatGpuFrame(output) ? 1 : 0;
    const int mode = settings->GetBoolParam(NV_EDGE_PARAM_KEEP_RGB) ? 1 : 0;
    if (!EnsurePrograms(variant, mode))
        return FailWithCopy(input, output, NV_E_FAIL);
    if (!settings->GetBoolParam(NV_EDGE_PARAM_SHINING)) {
        const NvResult r = EdgePass(input, output, settings, variant, mode, false);
        return NV_FAILED(r) ? FailWithCopy(input, output, r) : r;
    }
    CNvComPtr<INvVideoFrame> edges;
    NvResult r = NvAllocateIntermediate(ResourceManager(), output, edges.ReleaseAndGetAddressOf());
    if (NV_SUCCEEDED(r))
        r = EdgePass(input, edges.Get(), settings, variant, mode, true);
    if (NV_SUCCEEDED(r))
        r = ShiningPass(input, edges.Get(), output, settings, variant, mode);
    // A shining render that cannot finish shows the input, and says so.
    return NV_FAILED(r) ? FailWithCopy(input, output, r) : r;
}

// Two frames play a part: detection, where the shader looks for edges, and source, which fills the
// target underneath. They are the same frame unless shining is on, when detection is the smoothed
// copy.
NvResult CNvEdge::EdgePass(INvVideoFrame* source, INvVideoFrame* target, INvEffectSettings* settings,
                           int variant, int mode, bool shining)
{
    INvVideoEffectResourceManager* manager = ResourceManager();
    CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr;
    if (!pipelines)
        return NV_E_FAIL;
    INvVideoFrame* detection = source;
    // Declared outside the branch because detection points into it without holding a reference; it
    // has to last until the pass is encoded.
    CNvComPtr<INvVideoFrame> smoothed;
    if (shining) {
        // The edges of an edge-keeping smoothed copy: texture and noise do not glow.
        CNvComPtr<INvVideoEffect> filter = NvNamedSubEffect(this, "bilateral filter");
        CNvComPtr<INvEffectSettings> sub = NvSubEffectSettings(filter.Get(), settings);
        if (!sub) {
            NvError() << "The bilateral filter sub-effect is missing! video effect=" << EffectName();
            return NV_E_FAIL;
        }
        const NvResult allocated = NvAllocateIntermediate(manager, target, smoothed.ReleaseAndGetAddressOf());
        if (NV_FAILED(allocated))
            return allocated;
        sub->SetFloatParam(NV_BILATERAL_PARAM_INTENSITY, 1.0);
        sub->SetFloatParam(NV_BILATERAL_PARAM_NORM_FACTOR, 8.0);
        sub->SetIntParam(NV_BILATERAL_PARAM_SAMPLE_COUNT, 5);
        const NvResult r = NvRenderSubEffect(filter.Get(), source, smoothed.Get(), sub.Get());
        if (NV_FAILED(r)) {
            NvError() << "The bilateral filter failed! video effect=" << EffectName();
            return r;
        }
        detection = smoothed.Get();
    }
    // Has to come before the pass: ZEB_LOAD_LOAD keeps these pixels and the blend reads them, for
    // alpha in mode 0 and for colour in mode 1.
    NvCopyGpuVideoFrame(source, target, manager);

    const CNvString type = settings->GetStringParam(NV_EDGE_PARAM_TYPE);
    const int program = shining || IsOperator(type, "roberts") ? kRoberts : kSobel;
    // Shining keeps these constants whatever the settings say, and uses Roberts even when the type
    // is sobel; the plain path reads its own values over them.
    float colour[4] = {1, 1, 1, 1};
    float strength = 1, width = 10, threshold = 0.1f, smoothEdge = 1;
    if (!shining) {
        settings->GetColorParam(NV_EDGE_PARAM_COLOR, colour);
        strength = float(NvReadFloatParam(settings, NV_EDGE_PARAM_STRENGTH, 0.5, 0, 1));
        width = float(NvReadFloatParam(settings, NV_EDGE_PARAM_WIDTH, 1, 0, 10));
        threshold = float(NvReadFloatParam(settings, NV_EDGE_PARAM_THRESHOLD, 0, 0, 1));
        smoothEdge = settings->GetBoolParam(NV_EDGE_PARAM_SMOOTH_EDGE) ? 1.0f : 0.0f;
    }
    // The taps' distance is a length on the timeline's picture: a smaller preview or export draws
    // edges as wide on the picture.
    width *= float(NvFrameLengthScale(target));
    CZebTexture* detectionTexture = detection->GetTexture();
    const SZebSize size = target->GetTexture()->Size();
    // The taps' vertical direction follows the picture (up), whichever way the source is stored, so
    // that the Roberts diagonals fall alike on both storages.
    const float ySign = detectionTexture->IsBottomUp() ? 1.0f : -1.0f;
    // Steps become fractions of the texture: a width of 5 on a 1000 by 500 target gives 0.005 and
    // 0.01. The eight floats fill the 32 uniform bytes; the colour's alpha is read but not passed
    // on.
    const float block[8] = {ColourChannel(colour[0]),
                            ColourChannel(colour[1]),
                            ColourChannel(colour[2]),
                            strength,
                            width / float(size.width),
                            ySign * width / float(size.height),
                            threshold,
                            smoothEdge};
    CZebBuffer* quad =
        pipelines->GetCopyTexture2D(0).quads[CNvCommonPipelines::QuadFor(detectionTexture, false, false)];
    if (!quad || !NvWriteGpuBuffer(m_uniforms, block, sizeof(block)))
        return NV_E_FAIL;
    const SZebResourceBinding entries[2] = {
        SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
        SZebResourceBinding::InitTexture(1, 3, detectionTexture, m_linear)};
    SNvGpuPassDesc pass;
    pass.target = target->GetTexture();
    pass.pipeline = m_programs[program][variant][mode];
    pass.vertices = quad;
    pass.bindings = entries;
    pass.bindingCount = 2;
    pass.loadAction = ZEB_LOAD_LOAD;
    const NvResult r = NvEncodeGpuPass(pass);
    if (NV_FAILED(r))
        NvError() << "No command buffer for the edge pass! video effect=" << EffectName();
    return r;
}

// Blurs the picture into glow and the edges into mask, then draws picture, glow and mask together
// into the output. It returns at the first failure and leaves restoring the output to
// RenderEffect.
NvResult CNvEdge::ShiningPass(INvVideoFrame* picture, INvVideoFrame* edges, INvVideoFrame* output,
                              INvEffectSettings* settings, int variant, int mode)
{
    INvVideoEffectResourceManager* manager = ResourceManager();
    CNvComPtr<INvVideoEffect> blur = NvNamedSubEffect(this, "gaussian blur");
    CNvComPtr<INvEffectSettings> sub = NvSubEffectSettings(blur.Get(), settings);
    if (!sub) {
        NvError() << "The gaussian blur sub-effect is missing! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    CNvComPtr<INvVideoFrame> glow, mask;
    NvResult r = NvAllocateIntermediate(manager, output, glow.ReleaseAndGetAddressOf());
    if (NV_SUCCEEDED(r))
        r = NvAllocateIntermediate(manager, output, mask.ReleaseAndGetAddressOf());
    if (NV_FAILED(r))
        return r;
    // One settings object serves both blurs, so the radius is set again before the second; the
    // edges get the wider one, 120 against 100.
    sub->SetFloatParam(kGaussianRadius, 100);
    r = NvRenderSubEffect(blur.Get(), picture, glow.Get(), sub.Get());
    if (NV_SUCCEEDED(r)) {
        sub->SetFloatParam(kGaussianRadius, 120);
        r = NvRenderSubEffect(blur.Get(), edges, mask.Get(), sub.Get());
    }
    if (NV_FAILED(r)) {
        NvError() << "The gaussian blur failed! video effect=" << EffectName();
        return r;
    }

    // The composite blends into the output: it starts from the picture, so that its alpha (and,
    // with Keep RGB, its colour) is defined.
    NvCopyGpuVideoFrame(picture, output, manager);
    CZebContext* context = CZebContext::GetCurrent();
    // This order fixes the bindings 0 to 2, their samplers and the texture coordinates in each
    // vertex, so the lists below have to follow it. Each texture gets its own coordinates because
    // the three may differ in being stored bottom-up.
    CZebTexture* textures[3] = {picture->GetTexture(), glow->GetTexture(), mask->GetTexture()};
    float vertices[4][8];
    const bool bottomUp[3] = {textures[0]->IsBottomUp(), textures[1]->IsBottomUp(),
                              textures[2]->IsBottomUp()};
    NvFillQuadVertices(context, bottomUp, 3, &vertices[0][0]);
    if (!NvWriteGpuBuffer(m_shiningQuad, vertices, sizeof(vertices)))
        return NV_E_FAIL;
    const SZebResourceBinding entries[3] = {
        SZebResourceBinding::InitTexture(0, 3, textures[0], m_nearest[0]),
        SZebResourceBinding::InitTexture(1, 3, textures[1], m_nearest[1]),
        SZebResourceBinding::InitTexture(2, 3, textures[2], m_nearest[2])};
    SNvGpuPassDesc pass;
    pass.target = output->GetTexture();
    pass.pipeline = m_programs[kShining][variant][mode];
    pass.vertices = m_shiningQuad;
    pass.bindings = entries;
    pass.bindingCount = 3;
    pass.loadAction = ZEB_LOAD_LOAD;
    r = NvEncodeGpuPass(pass);
    if (NV_FAILED(r))
        NvError() << "No command buffer for the shining pass! video effect=" << EffectName();
    return r;
}

NvResult NvCreateEdgeDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvEdgeDesc>(name, descriptor);
}

NvResult NvCreateEdge(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                      INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvEdge, CNvEdgeDesc>(name, manager, managerFlag, effect);
}

/*
 * Makes a glow by running three sub-effects in a row, each into a frame of its own, and then
 * drawing the input and the last of those frames together in one pass. RenderEffect finds the
 * sub-effects by the names that GetSubEffectNames lists and gives each one the result of the step
 * before. Program builds the shaders on demand, along with the vertex and uniform buffers that
 * both variants share. Every failure in RenderEffect copies the input to the output and returns an
 * error.
 */
#include "engine/effects/nv_alpha_glow.h"

#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_param_clamp.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>

#include <cmath>

namespace {

// Four vertices of eight floats, 4 * 8 * 4 bytes; it must equal the size of the vertices array in
// RenderEffect.
constexpr int32_t kVertexBytes = 128; // four vertices {pos, input, glow, glow}
constexpr int32_t kUniformBytes = 16; // glow colour (vec3) and intensity

// Parameter of the sub-effects set here.
constexpr int32_t kBlurRadiusParam = 100;
constexpr int32_t kInflationRadiusParam = 100;
// Repeats NV_ALPHA_EDGE_PARAM_THRESHOLD as a number, so the two have to change together.
constexpr int32_t kEdgeThresholdParam = 300;

} // namespace

// RenderEffect looks these up by the same spelling; the order here does not matter, as the order
// of the steps is set there.
void CNvAlphaGlowDesc::GetSubEffectNames(CNvList<CNvByteArray>* names)
{
    names->append("gaussian blur");
    names->append("alpha edge");
    names->append("inflation");
}

void CNvAlphaGlowDesc::DefineParams()
{
    DefineFloatParam(NV_ALPHA_GLOW_PARAM_BLUR_RADIUS, 100, 0, 1000);
    // The default of 0 makes a fresh effect pass its input through until the intensity is raised.
    DefineFloatParam(NV_ALPHA_GLOW_PARAM_INTENSITY, 0, 0, 1);
    DefineFloatParam(NV_ALPHA_GLOW_PARAM_INFLATION, 0, 0, 1);
    DefineColorParam(NV_ALPHA_GLOW_PARAM_COLOR, 1, 1, 1, 1);
    DefineFloatParam(NV_ALPHA_GLOW_PARAM_THRESHOLD, 0, 0, 1);
}

CNvAlphaGlow::~CNvAlphaGlow()
{
    DoCleanupRenderer();
}

bool CNvAlphaGlow::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*,
                                 int32_t, int32_t* inputIndex)
{
    // The limit is far tighter than in the edge effect: an intensity of 0.000001 still runs the
    // whole chain.
    if (!settings || NvClampedFloatParam(settings, NV_ALPHA_GLOW_PARAM_INTENSITY, 0, 1) > 1e-12)
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvAlphaGlow::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_FAIL;
    const SZebSamplerDesc nearest;
    for (int i = 0; i < 3; ++i)
        m_samplers[i] = context->GetCachedSampler(i, nearest);
    if (!m_samplers[0] || !m_samplers[1] || !m_samplers[2]) {
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvAlphaGlow::PreparePrograms()
{
    // Builds the variant for outputs other than RGBA16F ahead of time; the half-float one waits
    // for the first such output.
    Program(0);
}

void CNvAlphaGlow::DoCleanupRenderer()
{
    for (auto& s : m_samplers)
        NvReleaseRef(s);
    NvReleaseRef(m_vertices);
    NvReleaseRef(m_uniforms);
    for (auto& p : m_programs)
        NvReleaseRef(p);
}

CZebGraphicsPipelineState* CNvAlphaGlow::Program(int variant)
{
    // A reference to the slot, so that the assignment below fills the cache; a null result stays
    // there and is tried again on the next call.
    CZebGraphicsPipelineState*& p = m_programs[variant];
    if (p)
        return p;
    CZebContext* context = CZebContext::GetCurrent();
    p = NvCreateQuadProgram(context, variant == 1, QStringLiteral(":/shaders/BlendWithMask.vert.kvc"),
                            QStringLiteral(":/shaders/AlphaGlow.frag.kvc"), 4,
                            "Failed to load the alpha glow shaders!", EffectName());
    if (p && !m_vertices)
        m_vertices = context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, kVertexBytes);
    if (p && !m_uniforms)
        m_uniforms =
            context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    // The program is returned even if a buffer could not be created, which is why RenderEffect
    // tests the buffers separately.
    return p;
}

NvResult CNvAlphaGlow::FailWithCopy(INvVideoFrame* input, INvVideoFrame* output, const char* reason)
{
    // A glow that cannot be drawn leaves the picture as it was, and says so.
    NvError() << reason << " video effect=" << EffectName();
    NvCopyGpuVideoFrame(input, output, ResourceManager());
    return NV_E_FAIL;
}

NvResult CNvAlphaGlow::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                    INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    const bool halfFloat = output->GetPixelFormat() == NV_PIXFMT_GPU_RGBA16F;
    CZebGraphicsPipelineState* program = Program(halfFloat ? 1 : 0);
    CZebContext* context = CZebContext::GetCurrent();
    if (!program || !m_vertices || !m_uniforms || !context || !input->GetTexture() || !output->GetTexture())
        return FailWithCopy(input, output, "The alpha glow program cannot be built!");

    INvVideoEffectResourceManager* manager = ResourceManager();
    CNvComPtr<INvVideoFrameAllocator> allocator;
    if (!manager || NV_FAILED(manager->GetGpuVideoFrameAllocator(allocator.ReleaseAndGetAddressOf())) ||
        !allocator)
        return FailWithCopy(input, output, "No GPU frame allocator!");

    double blurRadius = NvClampedFloatParam(settings, NV_ALPHA_GLOW_PARAM_BLUR_RADIUS, 0, 1000);
    // Only an exact 0 is raised to 1; a radius of 0.5 stays as it is.
    if (blurRadius == 0)
        blurRadius = 1;
    const double intensity = NvClampedFloatParam(settings, NV_ALPHA_GLOW_PARAM_INTENSITY, 0, 1);
    const double inflation = NvClampedFloatParam(settings, NV_ALPHA_GLOW_PARAM_INFLATION, 0, 1);
    const double threshold = NvClampedFloatParam(settings, NV_ALPHA_GLOW_PARAM_THRESHOLD, 0, 1);
    float color[4] = {1, 1, 1, 1};
    settings->GetColorParam(NV_ALPHA_GLOW_PARAM_COLOR, color);

    SNvImagePosition pos = {0, 0, 0, 0};
    SNvRational par = {1, 1}, proxy = {1, 1};
    // The intermediate frames take over the input's position, aspect and proxy scale, so each step
    // works on the same picture area and the results line up in the final pass.
    input->GetImagePosition(&pos);
    input->GetPixelAspectRatio(&par);
    input->GetProxyScale(&proxy);
    // The intermediate format follows the output, not the input, so a half-float output is not
    // reduced to eight bits on the way.
    const int32_t format = halfFloat ? NV_PIXFMT_GPU_RGBA16F : NV_PIXFMT_GPU_RGBA8;

    // The chain edge → widening → blur; every step must render, or the glow would be drawn from
    // whatever an intermediate frame held before.
    struct SStep
    {
        const char* name;
        int32_t param;
        double value;
    };
    // The inflation setting is scaled to a radius of up to 20, so 0.5 gives 10.
    const SStep steps[3] = {{"alpha edge", kEdgeThresholdParam, threshold},
                            {"inflation", kInflationRadiusParam, inflation * 20.0},
                            {"gaussian blur", kBlurRadiusParam, blurRadius}};
    // Holds the input of the next step; after the loop it is the blurred frame.
    CNvComPtr<INvVideoFrame> source(input);
    for (const SStep& step : steps) {
        CNvComPtr<INvUnknown> object;
        GetNamedObject(step.name, object.ReleaseAndGetAddressOf());
        CNvComPtr<INvVideoEffect> sub;
        if (!object ||
            NV_FAILED(object->QueryInterface(IID_INvVideoEffect,
                                             reinterpret_cast<void**>(sub.ReleaseAndGetAddressOf()))) ||
            !sub) {
            // Logged here and not through FailWithCopy because the message carries the step's
            // name.
            NvError() << "Sub-effect is missing: " << step.name << " video effect=" << EffectName();
            NvCopyGpuVideoFrame(input, output, manager);
            return NV_E_FAIL;
        }
        CNvComPtr<INvEffectSettings> subSettings;
        if (NV_FAILED(sub->CreateEffectSettings(subSettings.ReleaseAndGetAddressOf())) || !subSettings)
            return FailWithCopy(input, output, "Failed to create the settings of a glow step!");
        // One parameter is set for each step; the others stay as CreateEffectSettings left them.
        subSettings->SetFloatParam(step.param, step.value);
        // A new frame for each step, so a sub-effect does not read the texture it is writing.
        CNvComPtr<INvVideoFrame> target;
        if (NV_FAILED(allocator->AllocateVideoFrame(format, &pos, &par, &proxy, 0,
                                                    target.ReleaseAndGetAddressOf())) ||
            !target || !target->GetTexture())
            return FailWithCopy(input, output, "Failed to allocate a glow frame!");
        INvVideoFrame* subInputs[1] = {source.Get()};
        if (NV_FAILED(sub->Render(subInputs, 1, target.Get(), subSettings.Get(), nullptr, 0))) {
            NvError() << "Sub-effect failed: " << step.name << " video effect=" << EffectName();
            NvCopyGpuVideoFrame(input, output, manager);
            return NV_E_FAIL;
        }
        source = target;
    }

    // The blurred frame is bound twice because the vertex layout has three sets of texture
    // coordinates, one for the input and two for the glow.
    CZebTexture* textures[3] = {input->GetTexture(), source->GetTexture(), source->GetTexture()};
    float vertices[4][8];
    // Each texture has its own row order, and a wrong flag would flip that layer against the
    // others.
    const bool bottomUp[3] = {textures[0]->IsBottomUp(), textures[1]->IsBottomUp(),
                              textures[2]->IsBottomUp()};
    NvFillQuadVertices(context, bottomUp, 3, &vertices[0][0]);
    // The colour's alpha is left out; its place holds the intensity.
    const float block[4] = {color[0], color[1], color[2], float(intensity)};
    if (!NvWriteGpuBuffer(m_vertices, vertices, sizeof(vertices)) ||
        !NvWriteGpuBuffer(m_uniforms, block, sizeof(block)))
        return FailWithCopy(input, output, "Failed to write the glow pass buffers!");
    // The uniform block takes slot 0, so texture i sits in slot i + 1.
    const SZebResourceBinding entries[4] = {
        SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
        SZebResourceBinding::InitTexture(1, 3, textures[0], m_samplers[0]),
        SZebResourceBinding::InitTexture(2, 3, textures[1], m_samplers[1]),
        SZebResourceBinding::InitTexture(3, 3, textures[2], m_samplers[2])};
    SNvGpuPassDesc pass;
    pass.target = output->GetTexture();
    pass.pipeline = program;
    pass.vertices = m_vertices;
    pass.bindings = entries;
    pass.bindingCount = 4;
    if (NV_FAILED(NvEncodeGpuPass(pass)))
        return FailWithCopy(input, output, "No command buffer for the draw!");
    return NV_NOERROR;
}

NvResult NvCreateAlphaGlowDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvAlphaGlowDesc>(name, descriptor);
}

NvResult NvCreateAlphaGlow(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                           uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvAlphaGlow, CNvAlphaGlowDesc>(name, manager, managerFlag, effect);
}

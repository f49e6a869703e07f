/*
 * Renders a scatter blur as one quad drawn with a fragment shader and five floats of uniforms: the
 * size of a pixel step in x and y, a noise seed, the radius and the angle. The quad's vertices are
 * borrowed from the resource manager's common pipelines, so the effect itself holds just a uniform
 * buffer, a sampler and up to two programs. Variant 0 or 1 is chosen at each render from the
 * output's format, and its program is built on demand. If the program cannot be built or the pass
 * cannot be encoded, the input is copied to the output and the render still reports failure.
 */
#include "engine/effects/nv_particle_blur.h"

#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_effect_param_reads.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>

#include <cmath>
#include <ctime>

namespace {

// uvperpixel, seed, radius, angle: 20 bytes, padded for std140.
constexpr int32_t kUniformBytes = 32;

} // namespace

void CNvParticleBlurEffectDesc::DefineParams()
{
    DefineFloatParam(NV_PARTICLE_BLUR_PARAM_RADIUS, 50, 0, 100);
    DefineFloatParam(NV_PARTICLE_BLUR_PARAM_ANGLE, 45, 0, 360);
}

CNvParticleBlurEffect::~CNvParticleBlurEffect()
{
    DoCleanupRenderer();
}

// The result lies between 0 and 10 000. For example, 1 000 000 ticks become 142 857, then 20 408,
// then about 2915 after three divisions, while exactly 10 000 is left as it is.
float CNvParticleBlurEffect::SeedFromTicks(double ticks)
{
    // Infinity divided by 7 stays infinity and would keep the loop below running forever, so
    // values that are not finite become 0.
    double s = std::isfinite(ticks) ? std::fabs(ticks) : 0.0;
    while (s > 10000.0)
        s /= 7.0;
    return float(s);
}

NvResult CNvParticleBlurEffect::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context) {
        NvError() << "Current zeb context is nullptr in particle blur effect!";
        return NV_E_FAIL;
    }
    m_uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    if (!m_uniforms) {
        NvError() << "Allocate uniform buffer failed in particle blur effect.";
        return NV_E_FAIL;
    }
    SZebSamplerDesc nearest;
    m_sampler = context->GetCachedSampler(0, nearest);
    if (!m_sampler) {
        NvError() << "Allocate smapler failed in particle blur effect.";
        // The uniform buffer already exists at this point and is given back together with whatever
        // else was made.
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvParticleBlurEffect::PreparePrograms()
{
    // The half-float variant is left to the first render whose output needs it.
    EnsureProgram(0);
}

void CNvParticleBlurEffect::DoCleanupRenderer()
{
    NvReleaseRef(m_sampler);
    NvReleaseRef(m_uniforms);
    for (auto& p : m_programs)
        NvReleaseRef(p);
}

// The variant must be 0 or 1. A built program is kept until DoCleanupRenderer, and an empty slot
// is tried again at each call.
bool CNvParticleBlurEffect::EnsureProgram(int variant)
{
    if (!m_programs[variant])
        m_programs[variant] = NvCreateQuadProgram(
            CZebContext::GetCurrent(), variant == 1, QStringLiteral(":/shaders/DrawIdentityTexture2DCommon.vert.kvc"),
            QStringLiteral(":/shaders/ParticleBlur.frag.kvc"), 2, "Failed to load the shaders of the particle blur!",
            EffectName());
    return m_programs[variant] != nullptr;
}

NvResult CNvParticleBlurEffect::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                             INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    INvVideoEffectResourceManager* manager = ResourceManager();
    // The quad geometry comes from these pipelines, so without a manager there is nothing to draw
    // with.
    CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr;
    if (!pipelines || !input->GetTexture() || !output->GetTexture())
        return NV_E_FAIL;
    // The output's format decides, not the input's, because the program has to suit the target it
    // draws into.
    const int variant = IsHalfFloatGpuFrame(output) ? 1 : 0;
    if (!EnsureProgram(variant)) {
        NvCopyGpuVideoFrame(input, output, manager);
        return NV_E_FAIL;
    }
    const SZebSize size = output->GetTexture()->Size();
    // The angle turns counter-clockwise on the picture: a texture stored top row first has its v
    // axis pointing down, so the vertical step is turned round for it.
    const float ySign = input->GetTexture()->IsBottomUp() ? 1.0f : -1.0f;
    // For a 1920 × 1080 output the steps are about 0.00052 and ±0.00093. The radius is scaled to
    // the frame, so 50 at a length scale of 0.5 reaches 25. A clock that is unavailable returns
    // −1, which SeedFromTicks turns into 1.
    const float block[5] = {1.0f / float(size.width), ySign / float(size.height),
                            SeedFromTicks(double(std::clock())),
                            // The scatter's reach is a length on the timeline's picture.
                            float(NvReadFloatParam(settings, NV_PARTICLE_BLUR_PARAM_RADIUS, 50, 0, 100) *
                                  NvFrameLengthScale(output)),
                            float(NvReadFloatParam(settings, NV_PARTICLE_BLUR_PARAM_ANGLE, 45, 0, 360))};
    // Only the 20 bytes in use are written; the rest of the 32-byte buffer is padding.
    if (!NvWriteGpuBuffer(m_uniforms, block, sizeof(block))) {
        NvError() << "Can't map uniform buffer in particle blur!";
        return NV_E_FAIL;
    }
    // Only the vertex quads of the copy pipeline are used; the program bound below is this
    // effect's own.
    const SNvCopyTexture2DPipeline& copy = pipelines->GetCopyTexture2D(0);
    const SZebResourceBinding bindings[2] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
                                             SZebResourceBinding::InitTexture(1, 3, input->GetTexture(), m_sampler)};
    SNvGpuPassDesc pass;
    pass.target = output->GetTexture();
    pass.pipeline = m_programs[variant];
    pass.vertices = copy.quads[CNvCommonPipelines::QuadFor(input->GetTexture(), false, false)];
    pass.bindings = bindings;
    pass.bindingCount = 2;
    if (NV_FAILED(NvEncodeGpuPass(pass))) {
        // Nothing was drawn: a failure, not success with an undrawn output.
        NvError() << "No command buffer for the draw! video effect=" << EffectName();
        NvCopyGpuVideoFrame(input, output, manager);
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

NvResult NvCreateParticleBlurDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvParticleBlurEffectDesc>(name, descriptor);
}

NvResult NvCreateParticleBlur(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                              uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvParticleBlurEffect, CNvParticleBlurEffectDesc>(name, manager,
                                                                                        managerFlag, effect);
}

/*
 * Draws the picture once through a fragment shader that displaces it, driven by a clock taken from
 * the settings' current time. InitRenderer makes the linear sampler and the uniform buffer, and
 * RenderEffect needs both. Each render fills a small uniform block from the clock, the four wave
 * parameters and the input's storage order, then draws one quad into the output. If the program or
 * the draw fails, the render ends in CopyInputAndFail. NvDistortionClock has external linkage, so
 * other effects can share the same time base.
 */
#include "engine/effects/nv_noise_wave.h"

#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_effect_param_reads.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <limits>

namespace {

const char* const kFragmentShader = ":/shaders/NoiseWave.frag.kvc";
const char* const kVertexShader = ":/shaders/DrawIdentityTexture2DCommon.vert.kvc";
// time, magnitude, waveLength, waveAmplify, waveFrequency, then the storage order of the input.
constexpr int32_t kUniformBytes = 24;
// The wave's phase is the row divided by the wave length: a length of 0 would divide by zero.
constexpr double kShortestWave = 1e-4;

} // namespace

// A time of 2400000 gives 2.1. Null settings and an unset time both give 0.1, the value at time 0.
float NvDistortionClock(INvEffectSettings* settings)
{
    int64_t now = 0, start = 0, end = 0;
    if (settings)
        settings->GetTimes(&now, &start, &end);
    // The smallest int64 marks an unset time; taken as a number it would give a huge negative
    // clock.
    if (now == std::numeric_limits<int64_t>::min())
        now = 0;
    // The division runs in double and is narrowed last, so large times do not lose digits before
    // they are scaled.
    return float(double(now) / 1200000.0 + 0.1);
}

void CNvNoiseWaveDesc::DefineParams()
{
    DefineFloatParam(NV_NOISE_WAVE_PARAM_NOISE_MAGNITUDE, 0.01, 0, 0.5);
    // The declared minimum is 0, but RenderEffect reads this parameter with kShortestWave as its
    // lower bound.
    DefineFloatParam(NV_NOISE_WAVE_PARAM_WAVE_LENGTH, 0.05, 0, 0.5);
    DefineFloatParam(NV_NOISE_WAVE_PARAM_WAVE_AMPLIFY, 0.01, 0, 0.1);
    DefineFloatParam(NV_NOISE_WAVE_PARAM_WAVE_FREQUENCY, 1, 0, 50);
}

CNvNoiseWave::~CNvNoiseWave()
{
    DoCleanupRenderer();
}

NvResult CNvNoiseWave::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    m_uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    // The buffer is created before this test, so a failed sampler still leaves something to
    // release.
    if (!CachedSampler(&m_linear, 0, 2, 0) || !m_uniforms) {
        NvError() << "Failed to create the sampler or the uniform buffer! video effect=" << EffectName();
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvNoiseWave::PreparePrograms()
{
    // Builds variant 0 ahead of time; RenderEffect requests the variant it needs and checks the
    // result.
    EnsureQuadProgram(m_programs, 0, kVertexShader, kFragmentShader);
}

void CNvNoiseWave::DoCleanupRenderer()
{
    NvReleaseRef(m_linear);
    NvReleaseRef(m_uniforms);
    // Both variants are visited, including one that was never built and is still null.
    for (auto& p : m_programs)
        NvReleaseRef(p);
}

NvResult CNvNoiseWave::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                    INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    SPassStart start;
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    CZebTexture* source = start.source;
    const int variant = start.variant;
    // Another variant than the prepared one is built here, on the first render that needs it.
    if (!EnsureQuadProgram(m_programs, variant, kVertexShader, kFragmentShader) || !m_uniforms)
        return CopyInputAndFail(input, output, NV_E_FAIL);

    // Six members of 4 bytes each lie at offsets 0 to 20 without padding, as std140 packs scalars.
    // Their order is the shader's, so a new member has to be added on both sides.
    struct
    {
        float time, magnitude, waveLength, waveAmplify, waveFrequency;
        // The wave and the jitter follow the picture's rows: a texture stored bottom row first
        // counts its rows from the other end.
        int32_t bottomUp;
    } block;
    static_assert(sizeof(block) == kUniformBytes, "the shader's uniform block");
    block.time = NvDistortionClock(settings);
    block.magnitude = float(NvReadFloatParam(settings, NV_NOISE_WAVE_PARAM_NOISE_MAGNITUDE, 0.01, 0, 0.5));
    // A setting of 0 becomes 0.0001, while the default 0.05 passes unchanged.
    block.waveLength =
        float(NvReadFloatParam(settings, NV_NOISE_WAVE_PARAM_WAVE_LENGTH, 0.05, kShortestWave, 0.5));
    block.waveAmplify = float(NvReadFloatParam(settings, NV_NOISE_WAVE_PARAM_WAVE_AMPLIFY, 0.01, 0, 0.1));
    block.waveFrequency = float(NvReadFloatParam(settings, NV_NOISE_WAVE_PARAM_WAVE_FREQUENCY, 1, 0, 50));
    block.bottomUp = source->IsBottomUp() ? 1 : 0;

    // Sideways shifts land between texels, so the picture is read with the linear sampler.
    const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
                                            SZebResourceBinding::InitTexture(1, 3, source, m_linear)};
    SQuadPass pass;
    pass.pipelines = start.pipelines;
    pass.program = m_programs[variant];
    pass.oriented = source;
    pass.target = output->GetTexture();
    pass.uniforms = m_uniforms;
    // The pass keeps pointers to the block and the bindings, so both locals must live until
    // DrawQuadPass returns.
    pass.block = &block;
    pass.blockBytes = sizeof(block);
    pass.bindings = entries;
    pass.bindingCount = 2;
    if (const NvResult drawn = DrawQuadPass(pass); NV_FAILED(drawn))
        return CopyInputAndFail(input, output, drawn);
    return NV_NOERROR;
}

NvResult NvCreateNoiseWaveDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvNoiseWaveDesc>(name, descriptor);
}

NvResult NvCreateNoiseWaveEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                 uint8_t managerFlag, INvVideoEffect** effect)
{
    // Pairs the effect with the same descriptor class that NvCreateNoiseWaveDescriptor hands out.
    return NvCreateBuiltinVideoEffect<CNvNoiseWave, CNvNoiseWaveDesc>(name, manager, managerFlag, effect);
}

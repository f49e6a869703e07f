/*
 * Smooths a picture by taking its fine detail at half size and combining that detail with the
 * full-size input in a last overlay pass. InitRenderer fetches the samplers and the two
 * sub-effects, and must succeed before RenderEffect runs, which uses them unchecked. RenderEffect
 * then chains the frames: input to half-size copy, copy to highpass detail, detail to an optional
 * blur, and input plus detail to the output. The overlay programs and their uniform buffer are
 * built on demand by Program and kept until DoCleanupRenderer.
 */
#include "engine/effects/nv_neat.h"

#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_param_clamp.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t kOverlayUniformBytes = 64; // texCoordMatrix (three padded columns), intensity

// Parameters of the sub-effects set here.
constexpr int32_t kHighpassRadiusParam = 100;
constexpr int32_t kHighpassThresholdParam = 200;
// Parameter ids are local to an effect, so this one and the highpass radius can both be 100: each
// is set on its own sub-effect's settings.
constexpr int32_t kGaussianRadiusParam = 100;

// Looks up a sub-effect by name and asks it for its video effect interface. If there is no such
// object, or it lacks that interface, the result is an empty pointer, which the caller has to
// test.
CNvComPtr<INvVideoEffect> NamedEffect(CNvBaseVideoEffect* owner, const char* name)
{
    CNvComPtr<INvUnknown> object;
    owner->GetNamedObject(name, object.ReleaseAndGetAddressOf());
    CNvComPtr<INvVideoEffect> effect;
    if (object)
        object->QueryInterface(IID_INvVideoEffect, reinterpret_cast<void**>(effect.ReleaseAndGetAddressOf()));
    return effect;
}

} // namespace

// These names must be spelled exactly as in the NamedEffect calls in InitRenderer, which fails if
// either lookup comes back empty.
void CNvNeatEffectDesc::GetSubEffectNames(CNvList<CNvByteArray>* names)
{
    names->append("highpass");
    names->append("gaussian blur");
}

void CNvNeatEffectDesc::DefineParams()
{
    DefineFloatParam(NV_NEAT_PARAM_INTENSITY, 0.8, 0, 1);
    DefineFloatParam(NV_NEAT_PARAM_DETAILS_INTENSITY, 0.5, 0, 1);
    DefineFloatParam(NV_NEAT_PARAM_BLUR_THRESHOLD, 0.2, 0, 1);
    DefineFloatParam(NV_NEAT_PARAM_BLUR_RADIUS, 0.5, 0, 1);
}

// Blends linearly between the two limits. For a shorter side of 540 pixels the radius is 6 at
// blurRadius 0, 12 at 0.5 and 18 at 1.
double CNvNeatEffect::HighpassRadius(double shorter, float blurRadius)
{
    return (1.0 - blurRadius) * (shorter / 90.0) + blurRadius * (shorter / 30.0);
}

// Virtual calls in a destructor resolve to this class, so this runs the cleanup below. It may
// follow an earlier cleanup, for instance after a failed InitRenderer, and so must cope with
// members already released.
CNvNeatEffect::~CNvNeatEffect()
{
    DoCleanupRenderer();
}

// At an intensity of 0.00001 or less the overlay would change nothing visible, so input 0 is named
// as the result and the sub-effects are not run.
bool CNvNeatEffect::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*,
                                  int32_t, int32_t* inputIndex)
{
    if (!settings || float(NvClampedFloatParam(settings, NV_NEAT_PARAM_INTENSITY, 0, 1)) > 0.00001f)
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

// The base class goes first, and a context must be current because the samplers come from it. Once
// members have been filled, a failure releases them all again, so no half-built state is left
// behind.
NvResult CNvNeatEffect::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_FAIL;
    const SZebSamplerDesc nearest;
    m_nearest = context->GetCachedSampler(0, nearest);
    SZebSamplerDesc linear;
    linear.minFilter = linear.magFilter = 2;
    m_linear = context->GetCachedSampler(0, linear);
    m_highpass = NamedEffect(this, "highpass");
    m_gaussian = NamedEffect(this, "gaussian blur");
    if (!m_highpass || !m_gaussian) {
        // If both are missing, only the highpass is named, as it is tested first.
        NvError() << "Sub-effect is missing: " << (m_highpass ? "gaussian blur" : "highpass")
                  << " video effect=" << EffectName();
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    if (!m_nearest || !m_linear) {
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

// Builds the program for outputs other than RGBA16F ahead of time; the RGBA16F one waits for its
// first frame. The result can be ignored here because RenderEffect asks for the program again and
// checks it.
void CNvNeatEffect::PreparePrograms()
{
    Program(0);
}

void CNvNeatEffect::DoCleanupRenderer()
{
    NvReleaseRef(m_nearest);
    NvReleaseRef(m_linear);
    NvReleaseRef(m_uniforms);
    // Taken by reference so that the array slot itself is released, not a copy of the pointer;
    // Program relies on an empty slot to know it must build.
    for (auto& p : m_programs)
        NvReleaseRef(p);
    m_highpass.Reset();
    m_gaussian.Reset();
}

// Returns the cached program for index 0 or 1, building it on first use. A failed build leaves the
// slot null, so the next call tries again. Both programs share one uniform buffer, made with the
// first program that succeeds.
CZebGraphicsPipelineState* CNvNeatEffect::Program(int formatIndex)
{
    CZebGraphicsPipelineState*& p = m_programs[formatIndex];
    if (p)
        return p;
    CZebContext* context = CZebContext::GetCurrent();
    p = NvCreateQuadProgram(context, formatIndex == 1,
                            QStringLiteral(":/shaders/DrawIdentityTexture2DCommon.vert.kvc"),
                            QStringLiteral(":/shaders/NeatOverlay.frag.kvc"), 2,
                            "Failed to load the neat overlay shaders!", EffectName());
    if (p && !m_uniforms)
        m_uniforms =
            context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kOverlayUniformBytes);
    return p;
}

// Logs the reason and copies the input to the output so that a failed render still has a picture
// to show. The result is NV_E_FAIL however the copy turns out.
NvResult CNvNeatEffect::FailWithCopy(INvVideoFrame* input, INvVideoFrame* output, const char* reason)
{
    NvError() << reason << " video effect=" << EffectName();
    NvCopyGpuVideoFrame(input, output, ResourceManager());
    return NV_E_FAIL;
}

NvResult CNvNeatEffect::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                     INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    const int formatIndex = output->GetPixelFormat() == NV_PIXFMT_GPU_RGBA16F ? 1 : 0;
    // Has to come before the test of m_uniforms below, since this call is what creates the buffer.
    CZebGraphicsPipelineState* program = Program(formatIndex);
    CZebContext* context = CZebContext::GetCurrent();
    INvVideoEffectResourceManager* manager = ResourceManager();
    CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr;
    if (!program || !m_uniforms || !context || !pipelines || !input->GetTexture() || !output->GetTexture())
        return FailWithCopy(input, output, "The neat overlay program cannot be built!");
    // The common pipelines number their formats differently: RGBA16F is 2 here but 1 in
    // m_programs.
    const SNvCopyTexture2DPipeline& copy = pipelines->GetCopyTexture2D(formatIndex == 1 ? 2 : 0);
    if (!copy.pipeline)
        return FailWithCopy(input, output, "The neat overlay program cannot be built!");

    SNvImagePosition outPos = {0, 0, 0, 0};
    SNvRational par = {1, 1}, proxy = {1, 1};
    output->GetImagePosition(&outPos);
    output->GetPixelAspectRatio(&par);
    output->GetProxyScale(&proxy);
    // Half the output size, rounded down but never below 1: 1920 by 1080 gives 960 by 540, and a
    // height of 1 stays 1 instead of becoming 0.
    const SNvImagePosition working = {std::max(1, outPos.width >> 1), std::max(1, outPos.height >> 1), 0, 0};
    const float intensity = float(NvClampedFloatParam(settings, NV_NEAT_PARAM_INTENSITY, 0, 1));
    const float details = float(NvClampedFloatParam(settings, NV_NEAT_PARAM_DETAILS_INTENSITY, 0, 1));
    const float threshold = float(NvClampedFloatParam(settings, NV_NEAT_PARAM_BLUR_THRESHOLD, 0, 1));
    const float blurRadius = float(NvClampedFloatParam(settings, NV_NEAT_PARAM_BLUR_RADIUS, 0, 1));

    CNvComPtr<INvVideoFrameAllocator> allocator;
    if (NV_FAILED(manager->GetGpuVideoFrameAllocator(allocator.ReleaseAndGetAddressOf())) || !allocator)
        return FailWithCopy(input, output, "No GPU frame allocator!");
    // Working frames take the output's pixel format, so the copy pipeline chosen above fits them.
    // Success also requires a texture, because the passes below use it without a further test.
    auto allocate = [&](CNvComPtr<INvVideoFrame>& frame) {
        return NV_SUCCEEDED(allocator->AllocateVideoFrame(output->GetPixelFormat(), &working, &par, &proxy, 0,
                                                          frame.ReleaseAndGetAddressOf())) &&
               frame && frame->GetTexture();
    };

    // The working copy, drawn upright at half size.
    CNvComPtr<INvVideoFrame> half;
    if (!allocate(half))
        return FailWithCopy(input, output, "Failed to allocate a neat working frame!");
    {
        const SZebSize inSize = input->GetTexture()->Size();
        // When the input already has the working size, texels map one to one and nearest sampling
        // keeps them exact; otherwise linear sampling blends neighbours while scaling.
        const bool same = inSize.width == working.width && inSize.height == working.height;
        const SZebResourceBinding entries[1] = {
            SZebResourceBinding::InitTexture(0, 3, input->GetTexture(), same ? m_nearest : m_linear)};
        SNvGpuPassDesc pass;
        pass.target = half->GetTexture();
        pass.pipeline = copy.pipeline;
        pass.vertices = copy.quads[CNvCommonPipelines::QuadFor(input->GetTexture(), false, false)];
        pass.bindings = entries;
        pass.bindingCount = 1;
        if (NV_FAILED(NvEncodeGpuPass(pass)))
            return FailWithCopy(input, output, "No command buffer for the draw!");
    }

    // The detail layer, then optionally softened.
    CNvComPtr<INvVideoFrame> detail;
    if (!allocate(detail))
        return FailWithCopy(input, output, "Failed to allocate a neat working frame!");
    {
        CNvComPtr<INvEffectSettings> s;
        if (NV_FAILED(m_highpass->CreateEffectSettings(s.ReleaseAndGetAddressOf())) || !s)
            return FailWithCopy(input, output, "Failed to create the highpass settings!");
        // The radius is measured on the half-size copy, not on the output: a 1920 by 1080 output
        // gives a shorter side of 540.
        const double shorter = double(std::min(working.width, working.height));
        s->SetFloatParam(kHighpassRadiusParam, HighpassRadius(shorter, blurRadius));
        s->SetFloatParam(kHighpassThresholdParam, double(threshold));
        INvVideoFrame* subInputs[1] = {half.Get()};
        if (NV_FAILED(m_highpass->Render(subInputs, 1, detail.Get(), s.Get(), nullptr, 0)))
            return FailWithCopy(input, output, "Sub-effect failed: highpass");
    }
    // Maps the 0 to 1 setting to a blur radius of 0 to 2.5; the default 0.5 gives 1.25. Near zero
    // the blur is skipped and the highpass result is used directly.
    const float softening = details * 2.5f;
    if (std::fabs(softening) > 0.00001f) {
        // The blur needs a target of its own, as it can't read and write the same frame.
        CNvComPtr<INvVideoFrame> softened;
        if (!allocate(softened))
            return FailWithCopy(input, output, "Failed to allocate a neat working frame!");
        CNvComPtr<INvEffectSettings> s;
        if (NV_FAILED(m_gaussian->CreateEffectSettings(s.ReleaseAndGetAddressOf())) || !s)
            return FailWithCopy(input, output, "Failed to create the gaussian blur settings!");
        s->SetFloatParam(kGaussianRadiusParam, double(softening));
        INvVideoFrame* subInputs[1] = {detail.Get()};
        if (NV_FAILED(m_gaussian->Render(subInputs, 1, softened.Get(), s.Get(), nullptr, 0)))
            return FailWithCopy(input, output, "Sub-effect failed: gaussian blur");
        // From here on the overlay reads the blurred layer; this assignment keeps that frame alive
        // after softened goes out of scope.
        detail = softened;
    }

    // The quad reads the detail upright; the input's coordinates are flipped when its rows run the
    // other way.
    const bool sameOrientation = input->GetTexture()->IsBottomUp() == detail->GetTexture()->IsBottomUp();
    // Each matrix column is padded to four floats, which puts the intensity at index 12, byte 48.
    // With opposite row orders the second column holds -1 and the third an offset of 1, so v
    // becomes 1 - v: 0.25 reads from 0.75. With equal orders the matrix is the identity.
    const float block[16] = {1,         0,
                             0,         0, //
                             0,         sameOrientation ? 1.0f : -1.0f,
                             0,         0,
                             0,         sameOrientation ? 0.0f : 1.0f,
                             1,         0,
                             intensity, 0,
                             0,         0};
    if (!NvWriteGpuBuffer(m_uniforms, block, sizeof(block)))
        return FailWithCopy(input, output, "Failed to write the neat overlay buffer!");
    // The detail is half the output's size, so it is sampled linearly to avoid visible blocks when
    // enlarged.
    const SZebResourceBinding entries[3] = {
        SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
        SZebResourceBinding::InitTexture(1, 3, input->GetTexture(), m_nearest),
        SZebResourceBinding::InitTexture(2, 3, detail->GetTexture(), m_linear)};
    SNvGpuPassDesc pass;
    pass.target = output->GetTexture();
    pass.pipeline = program;
    // The quad is chosen for the detail texture, not the input; that is why the matrix above
    // corrects only the input's coordinates. Choosing it by the input would break that pairing.
    pass.vertices = copy.quads[CNvCommonPipelines::QuadFor(detail->GetTexture(), false, false)];
    pass.bindings = entries;
    pass.bindingCount = 3;
    if (NV_FAILED(NvEncodeGpuPass(pass)))
        return FailWithCopy(input, output, "No command buffer for the draw!");
    return NV_NOERROR;
}

NvResult NvCreateNeatEffectDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvNeatEffectDesc>(name, descriptor);
}

NvResult NvCreateNeatEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                            uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvNeatEffect, CNvNeatEffectDesc>(name, manager, managerFlag, effect);
}

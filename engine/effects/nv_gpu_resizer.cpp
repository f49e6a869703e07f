/*
 * Draws one GPU frame as a textured quad into an output frame, with a single matrix carrying the
 * whole placement. RenderEffect reads the geometry of both frames, picks a pipeline by output
 * format and background, and builds the matrix in canvas units or, in fit mode, in units of the
 * output height. It then fills the pipeline's uniform and vertex buffers and encodes one pass.
 * InitRenderer has to run first, because the draw takes its samplers from the members set there,
 * and DoCleanupRenderer gives those references up.
 */
#include "engine/effects/nv_gpu_resizer.h"

#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <algorithm>
#include <cstring>

namespace {

// Copied byte for byte into the uniform buffer, so order and size must match the shader's block:
// the matrix takes bytes 0 to 63, opacity starts at 64 and the gain at 68.
struct SDrawUniforms
{
    float mvp[16];
    float opacity;
    float rgbGain;
};
static_assert(sizeof(SDrawUniforms) == 72, "std140 block of the textured-quad program");

SNvRational ParOf(INvVideoFrame* f)
{
    // The 1:1 start value means that a getter which leaves r untouched still yields square pixels.
    SNvRational r = {1, 1};
    f->GetPixelAspectRatio(&r);
    return r;
}

SNvRational ProxyOf(INvVideoFrame* f)
{
    SNvRational r = {1, 1};
    f->GetProxyScale(&r);
    return r;
}

SNvImagePosition PositionOf(INvVideoFrame* f)
{
    SNvImagePosition p = {0, 0, 0, 0};
    f->GetImagePosition(&p);
    return p;
}

double Ratio(const SNvRational& r)
{
    // A zero denominator counts as 1.0 instead of being divided by; {4, 3} gives 1.333.
    return r.den != 0 ? double(r.num) / double(r.den) : 1.0;
}

} // namespace

void CNvGPUResizerDesc::DefineParams()
{
    // These defaults equal the values RenderEffect falls back to without settings, so a change
    // here needs the same change there.
    DefineFloatParam(NV_GPU_RESIZER_PARAM_SCALE, 1.0, -1000.0, 1000.0);
    DefineFloatParam(NV_GPU_RESIZER_PARAM_PAN, 0.0, -1.0, 1.0);
    DefineFloatParam(NV_GPU_RESIZER_PARAM_FILL_BLEND, 1.0, 0.0, 1.0);
    DefineFloatParam(NV_GPU_RESIZER_PARAM_OPACITY, 1.0, 0.0, 1.0);
    DefineBoolParam(NV_GPU_RESIZER_PARAM_MIRROR_X, false);
    DefineColorParam(NV_GPU_RESIZER_PARAM_BACKGROUND_COLOR, 0, 0, 0, 0);
}

CNvGPUResizer::~CNvGPUResizer()
{
    DoCleanupRenderer();
}

NvResult CNvGPUResizer::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    SZebSamplerDesc nearest, linear, mipmap;
    linear.minFilter = linear.magFilter = 2;
    // Copies linear, so both filters have to be set before this line.
    mipmap = linear;
    mipmap.mipmapMode = 2;
    m_nearest = context->GetCachedSampler(0, nearest);
    m_linear = context->GetCachedSampler(0, linear);
    m_linearMipmap = context->GetCachedSampler(0, mipmap);
    return NV_NOERROR;
}

// Requests variants 0 and 1 ahead of the first draw; variants 2 and 3, for RGBA16F outputs, are
// requested in RenderEffect.
void CNvGPUResizer::PreparePrograms()
{
    INvVideoEffectResourceManager* manager = ResourceManager();
    if (CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr) {
        pipelines->GetDrawTexture2DWithRGBGain(0);
        pipelines->GetDrawTexture2DWithRGBGain(1);
    }
}

void CNvGPUResizer::DoCleanupRenderer()
{
    NvReleaseRef(m_nearest);
    NvReleaseRef(m_linear);
    NvReleaseRef(m_linearMipmap);
}

NvResult CNvGPUResizer::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                     INvEffectSettings* settings, INvEffectContext*, int32_t option)
{
    INvVideoFrame* input = inputs[0];
    const int32_t inRotation = input->GetDisplayRotation(), outRotation = output->GetDisplayRotation();
    // The transform turns the quad by the input's rotation alone, so a turn that exists just on
    // the output cannot be drawn and is refused.
    if (inRotation == 0 && outRotation != 0) {
        NvError() << "You can't change image's display rotaton to a from zero to a non-zero value!";
        return NV_E_INVALID_ARGUMENT;
    }
    CZebContext* context = CZebContext::GetCurrent();
    INvVideoEffectResourceManager* manager = ResourceManager();
    CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr;
    CZebTexture* outputTexture = output->GetTexture();
    if (!context || !pipelines || !outputTexture || !input->GetTexture())
        return NV_E_FAIL;

    // Inputs with an HDR transfer are drawn like the others: their colour stays as it is (gain 1).
    const bool hdrTransfer = input->GetProperty(NV_FRAME_PROPERTY_COLOR_TRANSFER).ToInt() != 0;
    float background[4] = {0, 0, 0, 0};
    if (settings)
        settings->GetColorParam(NV_GPU_RESIZER_PARAM_BACKGROUND_COLOR, background);
    // One non-zero channel is enough: opaque black is a background, four zeros are none.
    const bool backgroundSet =
        background[0] != 0 || background[1] != 0 || background[2] != 0 || background[3] != 0;
    const bool halfOutput = output->GetPixelFormat() == NV_PIXFMT_GPU_RGBA16F;
    // Bit 1 of the index follows the output format and bit 0 the background, so an RGBA16F output
    // with a background takes variant 3.
    const SNvDrawTexture2DPipeline& program =
        pipelines->GetDrawTexture2DWithRGBGain((halfOutput ? 2 : 0) + (backgroundSet ? 1 : 0));
    // Tested before the mipmapped copy is made, so this return has nothing to release.
    if (!program.pipeline || !program.uniforms || !program.vertices)
        return NV_E_FAIL;

    const double scale = settings ? settings->GetFloatParam(NV_GPU_RESIZER_PARAM_SCALE) : 1.0;
    const SNvImagePosition inPos = PositionOf(input), outPos = PositionOf(output);
    const SNvRational inPar = ParOf(input), outPar = ParOf(output);
    // This flag selects nearest sampling, which blends no texels, turns the mipmapped copy off
    // and, without a background, leaves out the clear.
    const bool identity = inRotation == outRotation && (!settings || scale == 1.0) && inPos == outPos &&
                          NvIsRationalEqual(ProxyOf(input), ProxyOf(output)) &&
                          NvIsRationalEqual(inPar, outPar);

    CZebTexture* drawn = input->GetTexture();
    CZebTexture* mipmapped = nullptr;
    CZebSampler* sampler = identity ? m_nearest : m_linear;
    if ((option & NV_GPU_RESIZER_OPTION_MIPMAP) && !identity) {
        // A null copy leaves the input texture with plain linear sampling. A real one is an owned
        // reference released after the pass, so a return added in between would leak it.
        mipmapped = NvMakeMipmappedCopy(input, manager);
        if (mipmapped) {
            drawn = mipmapped;
            sampler = m_linearMipmap;
        }
    }

    // Placement: the quad Q in its own coordinates and the transform that puts it on the output.
    CNvRectF q;
    CNvMatrix4x4 transform;
    const bool mirror = settings && settings->GetBoolParam(NV_GPU_RESIZER_PARAM_MIRROR_X);
    if (!(option & NV_GPU_RESIZER_OPTION_FIT)) {
        q = NvFrameCanvasRect(input);
        const CNvRectF o = NvFrameCanvasRect(output);
        transform.ortho(o.left, o.right, o.bottom, o.top, -1.0f, 1.0f);
        // Matrix calls reach the points in reverse order: the centre moves to the origin, the quad
        // is turned and scaled there, then moved back and projected.
        const float mx = (q.left + q.right) * 0.5f, my = (q.top + q.bottom) * 0.5f;
        transform.translate(mx, my);
        transform.scale(float(scale), float(scale));
        transform.rotate(-90.0f * float(inRotation), 0, 0, 1);
        transform.translate(-mx, -my);
        if (mirror)
            transform.scale(-1.0f, 1.0f);
    } else {
        // g and o are display aspects, pixel shape included: 720x576 with 16:15 pixels gives
        // 1.333. Both heights must be non-zero.
        const double g = outPos.width * Ratio(outPar) / outPos.height;
        const double o = inPos.width * Ratio(inPar) / inPos.height;
        transform.ortho(float(-g / 2), float(g / 2), -0.5f, 0.5f, -1.0f, 1.0f);
        q = CNvRectF(float(-o / 2), 0.5f, float(o / 2), -0.5f);
        const bool turned = inRotation == 1 || inRotation == 3;
        // A quarter turn swaps the sides, so w, h and r describe the turned quad. With o = 1.333
        // and g = 1.778, fit is 1 and fill 1.333 when upright, but 0.75 and 1.778 when turned.
        const double w = turned ? 1.0 : o, h = turned ? o : 1.0, r = turned ? 1.0 / o : o;
        const double fit = std::min(1.0 / h, g / w), fill = std::max(1.0 / h, g / w);
        switch ((option >> NV_GPU_RESIZER_OPTION_VARIANT_SHIFT) & 3) {
        case 0:
            transform.scale(float(fit), float(fit));
            break;
        case 1: {
            const double b = settings ? settings->GetFloatParam(NV_GPU_RESIZER_PARAM_FILL_BLEND) : 1.0;
            const double c = settings ? settings->GetFloatParam(NV_GPU_RESIZER_PARAM_PAN) : 0.0;
            const double s = fit + (fill - fit) * b;
            // r against g tells which axis overflows. The pan moves by half the excess: with w =
            // 1.778, g = 1.333 and s = 1, a pan of 1 shifts by -0.222 and shows the right end.
            // Without excess it moves nothing.
            if (r >= g)
                transform.translate(float((s * w - g) * 0.5 * -c), 0.0f);
            else
                transform.translate(0.0f, float((s * h - 1.0) * 0.5 * -c));
            transform.scale(float(s), float(s));
            break;
        }
        default:
            transform.scale(float(g / w), float(1.0 / h));
            break;
        }
        // Being later calls, the turn and the mirror act before the scale: the mirror flips the
        // picture's own left and right, and the scale works along the output's axes.
        if (inRotation != 0)
            transform.rotate(-90.0f * float(inRotation), 0, 0, 1);
        if (mirror)
            transform.scale(-1.0f, 1.0f);
    }
    if (!context->GetClipSpaceCorrection().isIdentity())
        transform = context->GetClipSpaceCorrection() * transform;

    const float gain = settings && halfOutput ? settings->GetHdrGain() : 1.0f;
    SDrawUniforms uniforms;
    std::memcpy(uniforms.mvp, transform.constData(), sizeof(uniforms.mvp));
    uniforms.opacity = settings ? float(settings->GetFloatParam(NV_GPU_RESIZER_PARAM_OPACITY)) : 1.0f;
    // Written on every draw: the buffer is shared, so a skipped write would keep another draw's gain.
    uniforms.rgbGain = IsHalfFloatGpuFrame(input) || hdrTransfer ? 1.0f : gain;
    m_lastRgbGain = uniforms.rgbGain;
    // Asks the texture that is really sampled, which may be the copy. Bottom-up rows put
    // coordinate 1 at the top edge.
    const float tTop = drawn->IsBottomUp() ? 1.0f : 0.0f, tBottom = 1.0f - tTop;
    const float quad[16] = {q.left,  q.top, 0.0f, tTop, q.left,  q.bottom, 0.0f, tBottom,
                            q.right, q.top, 1.0f, tTop, q.right, q.bottom, 1.0f, tBottom};
    // A failed buffer write keeps this value and still reaches the release at the end.
    NvResult result = NV_E_FAIL;
    if (NvWriteGpuBuffer(program.uniforms, &uniforms, sizeof(uniforms)) &&
        NvWriteGpuBuffer(program.vertices, quad, sizeof(quad))) {
        const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, program.uniforms),
                                                SZebResourceBinding::InitTexture(1, 2, drawn, sampler)};
        SNvGpuPassDesc pass;
        pass.target = outputTexture;
        pass.pipeline = program.pipeline;
        pass.vertices = program.vertices;
        pass.bindings = entries;
        pass.bindingCount = 2;
        if (!identity || backgroundSet) {
            pass.loadAction = ZEB_LOAD_CLEAR;
            // The clear colour is premultiplied and takes the gain whatever the input's format:
            // {0.8, 0.4, 0, 0.5} with gain 3 clears to {1.2, 0.6, 0, 0.5}.
            for (int i = 0; i < 3; ++i)
                pass.clearColor[i] = background[i] * gain * background[3];
            pass.clearColor[3] = background[3];
        }
        result = NvEncodeGpuPass(pass);
        if (NV_FAILED(result))
            NvError() << "No command buffer for the draw! video effect=" << EffectName();
    }
    NvReleaseRef(mipmapped);
    return result;
}

NvResult NvCreateGPUResizerDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvGPUResizerDesc>(name, descriptor);
}

NvResult NvCreateGPUResizer(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                            uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvGPUResizer, CNvGPUResizerDesc>(name, manager, managerFlag, effect);
}

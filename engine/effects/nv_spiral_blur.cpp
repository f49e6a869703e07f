/*
 * Renders a rotational blur in two GPU passes. TurnPass draws the input, turned about the centre
 * and surrounded by repeats of itself, into an intermediate frame; SpiralPass then blurs that
 * frame into the output. InitRenderer asks the context for its capabilities first, because they
 * decide which samplers and programs exist and whether the mipmap variant can be chosen.
 * RenderEffect makes sure the programs are there before either pass runs, and the passes rely on
 * that. When a step fails, RenderEffect copies the input to the output and returns an error.
 */
#include "engine/effects/nv_spiral_blur.h"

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
#include <cstring>

namespace {

// Ten thousand full turns in degrees. The bound is used both where the angles are defined and
// where they are read.
constexpr double kMaxAngle = 3600000;
// center, blurRadians, firstRadians, sampleCount, width, height, radius, fullScreen: 44 bytes, padded.
constexpr int32_t kUniformBytes = 48;
constexpr int32_t kCapabilityFullNonPowerOfTwo = 14;
constexpr int32_t kCapabilityExplicitLevels = 30;

// A power of two has a single bit set, so clearing its lowest bit leaves 0: 1024 & 1023 is 0,
// while 1080 & 1079 is 1072. The test for v > 0 is needed because 0 would pass the bit test.
bool PowerOfTwo(int v)
{
    return v > 0 && (v & (v - 1)) == 0;
}

} // namespace

// The defaults and limits are written again at each NvReadFloatParam call of this effect and have
// to stay equal to these.
void CNvSpiralBlurDesc::DefineParams()
{
    DefineFloatParam(NV_SPIRAL_BLUR_PARAM_CENTER_X, 0, -1, 1);
    DefineFloatParam(NV_SPIRAL_BLUR_PARAM_CENTER_Y, 0, -1, 1);
    DefineFloatParam(NV_SPIRAL_BLUR_PARAM_RADIUS, 2000, 0, 10000);
    DefineFloatParam(NV_SPIRAL_BLUR_PARAM_ANGLE, 10, -kMaxAngle, kMaxAngle);
    DefineFloatParam(NV_SPIRAL_BLUR_PARAM_ROTATION, 0, -kMaxAngle, kMaxAngle);
    DefineBoolParam(NV_SPIRAL_BLUR_PARAM_FULL_SCREEN, true);
    DefineBoolParam(NV_SPIRAL_BLUR_PARAM_MIPMAP, false);
}

CNvSpiralBlur::~CNvSpiralBlur()
{
    DoCleanupRenderer();
}

// With mipmaps asked for and explicit levels present, a 1920 x 1080 frame still needs full
// non-power-of-two support, while 1024 x 512 passes without it.
bool CNvSpiralBlur::UsesMipmapPass(bool asked, bool explicitLevels, bool fullNonPowerOfTwo, int width, int height)
{
    return asked && explicitLevels && (fullNonPowerOfTwo || (PowerOfTwo(width) && PowerOfTwo(height)));
}

// A null context counts as supporting nothing. InitRenderer asks through this virtual method, so
// an override steers the samplers, the programs and the choice of pass alike.
bool CNvSpiralBlur::ContextSupports(CZebContext* context, int32_t capability)
{
    return context && context->IsFeatureSupported(capability);
}

bool CNvSpiralBlur::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*,
                                  int32_t, int32_t* inputIndex)
{
    if (!settings)
        return false;
    const double angle = NvReadFloatParam(settings, NV_SPIRAL_BLUR_PARAM_ANGLE, 10, -kMaxAngle, kMaxAngle);
    const double radius = NvReadFloatParam(settings, NV_SPIRAL_BLUR_PARAM_RADIUS, 2000, 0, 10000);
    // Both the blur angle and the radius must differ from zero for the effect to render; rotation
    // and the full-screen switch are not consulted.
    if (std::fabs(angle) > 1e-5 && std::fabs(radius) > 1e-5)
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

// Assigns the samplers and the buffer without releasing earlier ones, so DoCleanupRenderer has to
// run before a second init.
NvResult CNvSpiralBlur::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_FAIL;
    // Both answers are stored because EnsurePrograms and RenderEffect need them later; they must
    // be known before the samplers below are chosen.
    m_explicitLevels = ContextSupports(context, kCapabilityExplicitLevels);
    m_fullNonPowerOfTwo = ContextSupports(context, kCapabilityFullNonPowerOfTwo);
    SZebSamplerDesc plain;
    plain.minFilter = plain.magFilter = 2;
    m_plainSampler = context->GetCachedSampler(0, plain);
    SZebSamplerDesc fill = plain;
    // Without full non-power-of-two support the fill sampler keeps the same addressing as the
    // plain one, whatever the size of the frame.
    if (m_fullNonPowerOfTwo)
        fill.addressU = fill.addressV = 2; // mirrored repeat
    m_fillSampler = context->GetCachedSampler(0, fill);
    bool ready = m_plainSampler && m_fillSampler;
    // The mipmap sampler stays null without explicit levels. That is allowed, since UsesMipmapPass
    // then refuses the pass that would bind it.
    if (m_explicitLevels) {
        SZebSamplerDesc mipmap = plain;
        mipmap.mipmapMode = 2;
        m_mipmapSampler = context->GetCachedSampler(0, mipmap);
        ready = ready && m_mipmapSampler;
    }
    m_uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    if (!ready || !m_uniforms) {
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

// Builds the programs of variant 0 ahead of the first frame. The result can be ignored because
// RenderEffect calls EnsurePrograms again; the half-float variant is built when a frame first
// needs it.
void CNvSpiralBlur::PreparePrograms()
{
    EnsurePrograms(0);
}

// Also runs after a failed init, when some of the members are still null.
void CNvSpiralBlur::DoCleanupRenderer()
{
    NvReleaseRef(m_plainSampler);
    NvReleaseRef(m_fillSampler);
    NvReleaseRef(m_mipmapSampler);
    NvReleaseRef(m_uniforms);
    for (int v = 0; v < 2; ++v) {
        NvReleaseRef(m_spiral[v]);
        NvReleaseRef(m_spiralMipmap[v]);
    }
}

// Returns true when both passes can run for the variant: 0 for ordinary output, 1 for half-float
// output. Programs already built are kept, and absent ones are tried again on each call.
bool CNvSpiralBlur::EnsurePrograms(int variant)
{
    CZebContext* context = CZebContext::GetCurrent();
    INvVideoEffectResourceManager* manager = ResourceManager();
    CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr;
    // The turn pass has no program of its own but borrows the common texture-drawing pipeline,
    // entry 2 for half-float targets and 0 otherwise. Success here also means that the resource
    // manager is not null, which RenderEffect and both passes count on.
    if (!context || !pipelines || !pipelines->GetDrawTexture2D(variant == 1 ? 2 : 0).pipeline)
        return false;
    const QString vertex = QStringLiteral(":/shaders/DrawIdentityTexture2DCommon.vert.kvc");
    if (!m_spiral[variant])
        m_spiral[variant] = NvCreateQuadProgram(context, variant == 1, vertex, QStringLiteral(":/shaders/SpiralBlur.frag.kvc"),
                                                2, "Failed to load the shaders of the spiral blur!", EffectName());
    if (m_explicitLevels && !m_spiralMipmap[variant])
        m_spiralMipmap[variant] =
            NvCreateQuadProgram(context, variant == 1, vertex, QStringLiteral(":/shaders/SpiralBlurMipmap.frag.kvc"), 2,
                                "Failed to load the shaders of the spiral blur!", EffectName());
    // Where explicit levels are supported both programs are required, even if the mipmap parameter
    // is off, so SpiralPass can pick either one without checking it.
    return m_spiral[variant] && (!m_explicitLevels || m_spiralMipmap[variant]);
}

NvResult CNvSpiralBlur::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                     INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    INvVideoEffectResourceManager* manager = ResourceManager();
    // The output decides the variant for both passes. This holds for the turn pass too because the
    // intermediate frame is allocated in the output's pixel format.
    const int variant = IsHalfFloatGpuFrame(output) ? 1 : 0;
    if (!EnsurePrograms(variant) || !input->GetTexture() || !output->GetTexture()) {
        NvCopyGpuVideoFrame(input, output, manager);
        return NV_E_FAIL;
    }
    CNvComPtr<INvVideoFrameAllocator> allocator;
    NvResult r = manager->GetGpuVideoFrameAllocator(allocator.ReleaseAndGetAddressOf());
    if (NV_FAILED(r) || !allocator) {
        NvError() << "No GPU frame allocator! video effect=" << EffectName();
        NvCopyGpuVideoFrame(input, output, manager);
        // An allocator that reports success but yields null must still end as an error, hence the
        // replacement by NV_E_FAIL.
        return NV_FAILED(r) ? r : NV_E_FAIL;
    }
    // The intermediate frame takes position, pixel aspect and proxy scale from the output, so the
    // centre means the same point in both passes.
    SNvImagePosition pos = {0, 0, 0, 0};
    SNvRational par = {1, 1}, proxy = {1, 1};
    output->GetImagePosition(&pos);
    output->GetPixelAspectRatio(&par);
    output->GetProxyScale(&proxy);
    CNvComPtr<INvVideoFrame> turned;
    r = allocator->AllocateVideoFrame(output->GetPixelFormat(), &pos, &par, &proxy, 0,
                                      turned.ReleaseAndGetAddressOf());
    if (NV_FAILED(r) || !turned || !turned->GetTexture()) {
        NvError() << "Failed to allocate the intermediate frame! video effect=" << EffectName();
        NvCopyGpuVideoFrame(input, output, manager);
        return NV_FAILED(r) ? r : NV_E_FAIL;
    }
    const double cx = NvReadFloatParam(settings, NV_SPIRAL_BLUR_PARAM_CENTER_X, 0, -1, 1);
    const double cy = NvReadFloatParam(settings, NV_SPIRAL_BLUR_PARAM_CENTER_Y, 0, -1, 1);
    const double rotation = NvReadFloatParam(settings, NV_SPIRAL_BLUR_PARAM_ROTATION, 0, -kMaxAngle, kMaxAngle);
    if (NV_FAILED(TurnPass(input, turned.Get(), cx, cy, rotation, variant))) {
        NvCopyGpuVideoFrame(input, output, manager);
        return NV_E_FAIL;
    }
    // The mipmap chain would be made from the intermediate texture, so its size is the one to
    // test, not the input's.
    const SZebSize size = turned->GetTexture()->Size();
    const bool mipmap = UsesMipmapPass(settings->GetBoolParam(NV_SPIRAL_BLUR_PARAM_MIPMAP), m_explicitLevels,
                                       m_fullNonPowerOfTwo, size.width, size.height);
    if (NV_FAILED(SpiralPass(turned.Get(), output, settings, cx, cy, mipmap, variant))) {
        NvCopyGpuVideoFrame(input, output, manager);
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

// Draws the input into the target, turned by the rotation in degrees about the centre (cx, cy),
// which is given from -1 to 1 across the picture. A rotation near zero skips just the turning; the
// pass still runs, because SpiralPass reads its result.
NvResult CNvSpiralBlur::TurnPass(INvVideoFrame* input, INvVideoFrame* target, double cx, double cy, double rotation,
                                 int variant)
{
    CNvCommonPipelines* pipelines = ResourceManager()->GetCommonPipelines();
    const SNvDrawTexture2DPipeline& draw = pipelines->GetDrawTexture2D(variant == 1 ? 2 : 0);
    if (!draw.pipeline || !draw.uniforms || !draw.vertices)
        return NV_E_FAIL;
    // In this rectangle top is greater than bottom, so y grows upwards; the signs below depend on
    // it.
    const CNvRectF rect = NvFrameCanvasRect(input);
    CNvMatrix4x4 m = NvCanvasProjection(rect);
    // The centre is scaled by half the picture: on a canvas from -960 to 960, cx = 0.5 gives x =
    // 480, and cy = 1 gives the top edge. The opposite translations around the rotation make that
    // point the one that stays in place.
    if (std::fabs(rotation) > 1e-5) {
        // About the picture's own centre: an odd size puts its whole-pixel bounds off the origin.
        const float x = float((rect.left + rect.right) / 2 + (rect.right - rect.left) * cx / 2),
                    y = float((rect.top + rect.bottom) / 2 + (rect.top - rect.bottom) * cy / 2);
        m.translate(x, y);
        // Whole turns are removed in double precision before the narrowing to float, so 725
        // degrees become 5.
        m.rotate(float(std::fmod(rotation, 360.0)), 0, 0, 1);
        m.translate(-x, -y);
    }
    struct
    {
        float mvp[16];
        float opacity;
    } uniforms;
    std::memcpy(uniforms.mvp, m.constData(), sizeof(uniforms.mvp));
    uniforms.opacity = 1.0f;
    // Five times the picture's rectangle, the picture in the middle and repeated twice around it. The
    // rectangle is widened about its own centre: scaling it about the origin would move the picture
    // whenever an odd size leaves its whole-pixel bounds off centre.
    const double w = rect.right - rect.left, h = rect.top - rect.bottom;
    // The corners run from -2 to 3 in texture coordinates, five units over five widths, so 0 to 1
    // falls exactly on the original rectangle. For left = -960 and w = 1920 the quad spans -4800
    // to 4800, and x = -960 maps to (3840 / 9600) * 5 - 2 = 0.
    const float l = float(rect.left - 2 * w), r = float(rect.right + 2 * w), t = float(rect.top + 2 * h),
                b = float(rect.bottom - 2 * h);
    const bool upright = input->GetTexture()->IsBottomUp();
    // In a bottom-up texture v grows towards the top of the picture, in a top-down one towards its
    // bottom, so the two ends are swapped.
    const float vTop = upright ? 3.0f : -2.0f, vBottom = upright ? -2.0f : 3.0f;
    const float quad[16] = {l, t, -2.0f, vTop, l, b, -2.0f, vBottom, r, t, 3.0f, vTop, r, b, 3.0f, vBottom};
    // Uniforms and vertices live in the common pipeline's buffers, not in this effect's own, so
    // both are written anew for each turn pass.
    if (!NvWriteGpuBuffer(draw.uniforms, &uniforms, sizeof(uniforms)) ||
        !NvWriteGpuBuffer(draw.vertices, quad, sizeof(quad)))
        return NV_E_FAIL;
    // The fill sampler matters here: the coordinates outside 0 to 1 get their picture from its
    // addressing mode.
    const SZebResourceBinding bindings[2] = {SZebResourceBinding::InitBuffer(0, 3, draw.uniforms),
                                             SZebResourceBinding::InitTexture(1, 3, input->GetTexture(), m_fillSampler)};
    SNvGpuPassDesc pass;
    pass.target = target->GetTexture();
    pass.pipeline = draw.pipeline;
    pass.vertices = draw.vertices;
    pass.bindings = bindings;
    pass.bindingCount = 2;
    if (NV_FAILED(NvEncodeGpuPass(pass))) {
        NvError() << "No command buffer for the turn pass! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

// Blurs the turned frame into the output. The rotation is already in the picture, so this pass
// needs only the centre, the blur angle and the radius. A mipmapped copy that cannot be made is no
// error: the plain program takes over.
NvResult CNvSpiralBlur::SpiralPass(INvVideoFrame* turned, INvVideoFrame* output, INvEffectSettings* settings,
                                   double cx, double cy, bool mipmap, int variant)
{
    CNvCommonPipelines* pipelines = ResourceManager()->GetCommonPipelines();
    // One quad serves both variants, because it holds nothing but vertices.
    CZebBuffer* quad = pipelines->GetCopyTexture2D(0).quads[NV_QUAD_IDENTITY];
    const SZebSize size = turned->GetTexture()->Size();
    const bool upright = turned->GetTexture()->IsBottomUp();
    const double alpha =
        NvReadFloatParam(settings, NV_SPIRAL_BLUR_PARAM_ANGLE, 10, -kMaxAngle, kMaxAngle) * 0.017453292;
    // The angle may reach ±3 600 000 degrees; it is reduced by thirty turns, a whole period of both the
    // step α/15 (fifteen turns) and the first turn −α/2 (two turns). Fifteen turns alone would keep the
    // step but move the first tap half a turn round for every odd multiple.
    const double reduced = std::fmod(alpha, 2 * M_PI * 30);
    // Sixteen samples have fifteen gaps, and starting 7.5 steps back centres them on the unblurred
    // position. At 10 degrees the step is 2/3 of a degree and the samples reach from -5 to +5
    // degrees.
    const double step = reduced / 15, first = -7.5 * step;
    // The member order is the layout of the uniform buffer and adds up to the 48 bytes of
    // kUniformBytes; the initialiser below is positional and must follow it. The centre goes from
    // -1 … 1 to texture coordinates: cy = 0.5 becomes 0.75 in a bottom-up texture and 0.25 in a
    // top-down one. The angle pairs hold the sine first, then the cosine.
    struct
    {
        float center[2];
        float blurRadians[2];
        float firstRadians[2];
        int32_t sampleCount;
        float width, height, radius;
        int32_t fullScreen;
        float pad;
    } block = {{float((cx + 1) / 2), float(upright ? (cy + 1) / 2 : (1 - cy) / 2)},
               {float(std::sin(step)), float(std::cos(step))},
               {float(std::sin(first)), float(std::cos(first))},
               16,
               float(size.width),
               float(size.height),
               float(NvReadFloatParam(settings, NV_SPIRAL_BLUR_PARAM_RADIUS, 2000, 0, 10000)),
               settings->GetBoolParam(NV_SPIRAL_BLUR_PARAM_FULL_SCREEN) ? 1 : 0,
               0.0f};
    if (!quad || !NvWriteGpuBuffer(m_uniforms, &block, sizeof(block)))
        return NV_E_FAIL;
    CZebTexture* source = turned->GetTexture();
    // The copy comes back with a reference that this method releases after encoding.
    CZebTexture* mipmapped = mipmap ? NvMakeMipmappedCopy(turned, ResourceManager()) : nullptr;
    if (mipmap && !mipmapped)
        NvWarning() << "No mipmapped copy for the spiral blur; the plain pass is used. video effect=" << EffectName();
    const SZebResourceBinding bindings[2] = {
        SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
        mipmapped ? SZebResourceBinding::InitTexture(1, 3, mipmapped, m_mipmapSampler)
                  : SZebResourceBinding::InitTexture(1, 3, source, m_plainSampler)};
    SNvGpuPassDesc pass;
    pass.target = output->GetTexture();
    // Program, texture and sampler are all chosen by whether the copy exists, not by the mipmap
    // flag, so they still match each other after the fallback.
    pass.pipeline = mipmapped ? m_spiralMipmap[variant] : m_spiral[variant];
    pass.vertices = quad;
    pass.bindings = bindings;
    pass.bindingCount = 2;
    const NvResult r = NvEncodeGpuPass(pass);
    // Released only after the pass is encoded, since the bindings refer to it, and before the
    // result is looked at, so a failed encode does not leak it.
    if (mipmapped)
        mipmapped->Release();
    if (NV_FAILED(r))
        NvError() << "No command buffer for the spiral pass! video effect=" << EffectName();
    return r;
}

NvResult NvCreateSpiralBlurDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvSpiralBlurDesc>(name, descriptor);
}

NvResult NvCreateSpiralBlur(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                            INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvSpiralBlur, CNvSpiralBlurDesc>(name, manager, managerFlag, effect);
}

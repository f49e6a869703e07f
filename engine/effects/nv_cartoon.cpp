/*
 * Turns a picture into a cartoon: it is smoothed at half size, optionally recoloured through a
 * colour table and banded, and then dark lines are found, smoothed along their own direction and
 * drawn at full size. RenderEffect runs these steps as a chain of quad draws through Pass, each
 * reading frames an earlier step wrote, so their order is fixed. Two sub-effects, fetched by name,
 * supply the colour table and the direction field. Stroke-only mode leaves out the colour steps
 * and keeps the lines in a frame of their own. Programs, samplers, uniform buffers and kernels
 * live in members across frames, while intermediate frames are requested for each render.
 */
#include "engine/effects/nv_cartoon.h"

#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_effect_param_reads.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_lut.h"
#include "engine/effects/nv_release_ref.h"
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

// The default colour table is embedded with the beauty looks.
int qInitResources_vantrel_beauty_luts();

namespace {

// The initialiser is run for its side effect: it registers the embedded resources during static
// initialisation, before a render can ask for kDefaultTable. The value itself is not used.
[[maybe_unused]] const int kTablesRegistered = qInitResources_vantrel_beauty_luts();

const char* const kDefaultTable = ":/videoeffect/assets/cartoon.kvlut";
const char* const kIdentityVertex = ":/shaders/DrawIdentityTexture2DCommon.vert.kvc";

struct SProgramFiles
{
    const char* vertex;
    const char* fragment;
};

// Indexed by the program constants, as are kUniformBytes, m_programs and m_uniforms, so all of
// them must keep one order. The second XDOG pass appears twice with the same shaders because its
// two uses need different blend states, which are fixed when a program is built.
const SProgramFiles kPrograms[] = {
    {":/shaders/CartoonBilateralFilter.vert.kvc", ":/shaders/CartoonBilateralFilter.frag.kvc"},
    {kIdentityVertex, ":/shaders/CartoonGradingFirstPass.frag.kvc"},
    {kIdentityVertex, ":/shaders/CartoonGradingSecondPass.frag.kvc"},
    {":/shaders/CartoonXDOGGaussian.vert.kvc", ":/shaders/CartoonXDOGFirstPass.frag.kvc"},
    {":/shaders/CartoonXDOGGaussian.vert.kvc", ":/shaders/CartoonXDOGSecondPass.frag.kvc"},
    {":/shaders/CartoonXDOGGaussian.vert.kvc", ":/shaders/CartoonXDOGSecondPass.frag.kvc"},
    {kIdentityVertex, ":/shaders/CartoonLIC.frag.kvc"},
    {kIdentityVertex, ":/shaders/CartoonLICAlpha.frag.kvc"},
    {kIdentityVertex, ":/shaders/CopyTexture2DCommon.frag.kvc"},
};
// Bytes of each program's uniform block (std140, float arrays 16 bytes an element); the copy has none.
const int32_t kUniformBytes[] = {64, 128, 144, 144, 144, 144, 176, 160, 0};

// Writes a float array std140-style (one element per 16 bytes) from the float index `at`.
void PutArray(float* block, int at, const std::vector<float>& values)
{
    // Three values from index 0 land in floats 0, 4 and 8, so the next free index is 12. The three
    // floats after each value are not touched and keep what the block held before.
    for (size_t i = 0; i < values.size(); ++i)
        block[at + int(i) * 4] = values[i];
}

} // namespace

void CNvCartoonDesc::GetSubEffectNames(CNvList<CNvByteArray>* names)
{
    if (!names)
        return;
    // RenderEffect looks the sub-effects up by these exact names, so both places must change
    // together.
    names->append(CNvByteArray("lut"));
    names->append(CNvByteArray("tangent field"));
}

void CNvCartoonDesc::DefineParams()
{
    DefineBoolParam(NV_CARTOON_PARAM_GRAYSCALE, false);
    DefineBoolParam(NV_CARTOON_PARAM_STROKE_ONLY, false);
    DefineStringParam(NV_CARTOON_PARAM_LUT_FILE, 2, QString::fromLatin1(kDefaultTable));
}

// Returns Gaussian weights divided by their sum, so a blur with them keeps the overall brightness.
// Kernel(3, 0.5) has its centre at 1 and raw weights 0.135, 1, 0.135, which become about 0.107,
// 0.787, 0.107.
std::vector<float> CNvCartoon::Kernel(int taps, double sigma)
{
    const double centre = (taps - 1) / 2.0;
    // A sigma of zero or less is replaced by one that fits the length: 7 taps have their centre at
    // 3 and get 2.25.
    if (sigma <= 0)
        sigma = 0.75 * centre;
    std::vector<double> w(static_cast<size_t>(taps), 0.0);
    double sum = 0;
    for (int k = 0; k < taps; ++k)
        sum += w[size_t(k)] = std::exp(-(k - centre) * (k - centre) / (2 * sigma * sigma));
    std::vector<float> out;
    for (double v : w)
        out.push_back(float(v / sum));
    return out;
}

CNvCartoon::~CNvCartoon()
{
    DoCleanupRenderer();
}

NvResult CNvCartoon::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_NO_RENDER_CONTEXT;
    SZebSamplerDesc nearest;
    SZebSamplerDesc linear;
    linear.minFilter = linear.magFilter = 2;
    m_nearest = context->GetCachedSampler(0, nearest);
    m_linear = context->GetCachedSampler(0, linear);
    // Kept apart from m_linear because Pass uses it for the second texture, the direction field.
    m_fieldLinear = context->GetCachedSampler(1, linear);
    bool complete = m_nearest && m_linear && m_fieldLinear;
    for (int p = 0; p < kProgramCount; ++p)
        if (kUniformBytes[p] > 0)
            complete =
                (m_uniforms[p] = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC,
                                                       kUniformBytes[p])) != nullptr &&
                complete;
    if (!complete) {
        NvError() << "Failed to create the samplers or the uniform buffers! video effect=" << EffectName();
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    // The tap counts are tied to the block offsets in RenderEffect: with four floats per tap, 3
    // taps end at float 12, 7 at 28 and 9 at 36, where the next uniforms begin. Changing a length
    // means moving those offsets and the shader's array.
    m_bilateral = Kernel(3, 0.75);
    m_grading = Kernel(7, 2.25);
    m_narrow = Kernel(3, 0.5);
    m_wide = Kernel(5, 0.8);
    m_lic = Kernel(9, 3);
    return NV_NOERROR;
}

void CNvCartoon::PreparePrograms()
{
    // Builds variant 0 ahead of the first frame. The full-write line program serves stroke-only
    // mode alone, which is off by default, so it waits for EnsureProgram during a render, as does
    // variant 1.
    for (int p = 0; p < kProgramCount; ++p)
        if (p != kXdogSecondFull)
            EnsureProgram(p, 0);
}

void CNvCartoon::DoCleanupRenderer()
{
    for (auto& program : m_programs)
        for (auto& p : program)
            NvReleaseRef(p);
    for (auto& u : m_uniforms)
        NvReleaseRef(u);
    NvReleaseRef(m_nearest);
    NvReleaseRef(m_linear);
    NvReleaseRef(m_fieldLinear);
}

// Builds a program once per variant and keeps it; a failed build leaves the entry null, so the
// next call tries again. Programs not named in the branches below get no blend state and simply
// overwrite their target.
bool CNvCartoon::EnsureProgram(int program, int variant)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    if (!m_programs[program][variant]) {
        const QByteArray failure =
            QByteArray("Failed to build the program of ") + kPrograms[program].fragment + "!";
        SZebBlendState blend;
        const SZebBlendState* blending = nullptr;
        if (program == kXdogSecondAlpha) {
            // Only the edge mask is written: the graded colour underneath stays.
            blend.enabled = true;
            blend.srcColor = ZEB_BLEND_ZERO;
            blend.dstColor = ZEB_BLEND_ONE;
            blend.srcAlpha = ZEB_BLEND_ONE;
            blend.dstAlpha = ZEB_BLEND_ZERO;
            blending = &blend;
        } else if (program == kLic || program == kLicAlpha) {
            // The lines inside the picture's alpha, already in the target; the alpha stays.
            blend.enabled = true;
            // The new colour is multiplied by the alpha already in the target and replaces the old
            // colour: with a target alpha of 0.5 the drawn colour is halved, and the alpha remains
            // 0.5.
            blend.srcColor = ZEB_BLEND_DST_ALPHA;
            blend.dstColor = ZEB_BLEND_ZERO;
            blend.srcAlpha = ZEB_BLEND_ZERO;
            blend.dstAlpha = ZEB_BLEND_ONE;
            blending = &blend;
        } else if (program == kCopy) {
            // Ordinary alpha blending, so what the target held shows through: at a source alpha of
            // 0.5 half of it remains. The caller therefore clears the target first.
            blend.enabled = true;
            blend.srcColor = ZEB_BLEND_SRC_ALPHA;
            blend.dstColor = ZEB_BLEND_ONE_MINUS_SRC_ALPHA;
            blend.srcAlpha = ZEB_BLEND_SRC_ALPHA;
            blend.dstAlpha = ZEB_BLEND_ONE_MINUS_SRC_ALPHA;
            blending = &blend;
        }
        m_programs[program][variant] = NvCreateQuadProgram(
            context, variant == 1, QString::fromLatin1(kPrograms[program].vertex),
            QString::fromLatin1(kPrograms[program].fragment), 2, failure.constData(), EffectName(), blending);
    }
    return m_programs[program][variant] != nullptr;
}

// Draws one quad from first, and optionally second, into target. The load action must be
// ZEB_LOAD_LOAD when the blend state needs what the target already holds. Uniforms may be null
// only for kCopy, which has no block; bytes must match the program's entry in kUniformBytes.
NvResult CNvCartoon::Pass(int program, int variant, CZebBuffer* uniforms, const float* block, int32_t bytes,
                          INvVideoFrame* target, INvVideoFrame* first, CZebSampler* firstSampler,
                          INvVideoFrame* second, int32_t loadAction)
{
    CNvCommonPipelines* pipelines = ResourceManager() ? ResourceManager()->GetCommonPipelines() : nullptr;
    if (!pipelines) {
        NvError() << "No common pipelines! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    if (!EnsureProgram(program, variant))
        return NV_E_FAIL;
    if (uniforms && !NvWriteGpuBuffer(uniforms, block, bytes)) {
        NvError() << "Failed to map the uniform buffer! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    SZebResourceBinding entries[3];
    int count = 0;
    // The copy shader has its texture at binding 0. The other programs have the uniform block
    // there and their textures from 1 on.
    const int firstBinding = program == kCopy ? 0 : 1;
    if (program != kCopy)
        entries[count++] = SZebResourceBinding::InitBuffer(0, 3, uniforms);
    entries[count++] = SZebResourceBinding::InitTexture(firstBinding, 3, first->GetTexture(), firstSampler);
    if (second)
        entries[count++] = SZebResourceBinding::InitTexture(2, 3, second->GetTexture(), m_fieldLinear);
    SNvGpuPassDesc pass;
    pass.target = target->GetTexture();
    pass.pipeline = m_programs[program][variant];
    pass.vertices =
        pipelines->GetCopyTexture2D(0).quads[CNvCommonPipelines::QuadFor(first->GetTexture(), false, false)];
    pass.bindings = entries;
    pass.bindingCount = count;
    pass.loadAction = loadAction;
    if (!pass.vertices || NV_FAILED(NvEncodeGpuPass(pass))) {
        NvError() << "No command buffer for the draw! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

NvResult CNvCartoon::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                  INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    SPassStart start;
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    const int variant = start.variant;
    SNvImagePosition position;
    output->GetImagePosition(&position);
    // Half the output's size, rounded down but at least 1: 1081 rows give 540, and a single row
    // stays 1. The step sizes further down divide by these values.
    const int hw = position.width < 2 ? 1 : position.width / 2;
    const int hh = position.height < 2 ? 1 : position.height / 2;
    const bool strokeOnly = settings->GetBoolParam(NV_CARTOON_PARAM_STROKE_ONLY);
    const bool grayscale = settings->GetBoolParam(NV_CARTOON_PARAM_GRAYSCALE);
    // The gain of a half-float frame; an 8-bit frame never carries one over from an earlier frame.
    const float factor = variant == 1 ? settings->GetHdrGain() : 1.0f;

    CNvComPtr<INvVideoFrameAllocator> allocator;
    // Without a manager the allocator stays null, allocate returns empty frames, and the check
    // after the allocations ends the render.
    if (ResourceManager())
        ResourceManager()->GetGpuVideoFrameAllocator(allocator.ReleaseAndGetAddressOf());
    SNvRational aspect, proxy;
    input->GetPixelAspectRatio(&aspect);
    input->GetProxyScale(&proxy);
    const SNvImagePosition half = {hw, hh, 0, 0};
    auto allocate = [&](int32_t format) {
        CNvComPtr<INvVideoFrame> f;
        if (allocator && NV_FAILED(allocator->AllocateVideoFrame(format, &half, &aspect, &proxy, 0,
                                                                 f.ReleaseAndGetAddressOf())))
            f.Reset();
        // A frame without a texture cannot be drawn to or read from, so it counts as a failed
        // allocation.
        if (f && !f->GetTexture())
            f.Reset();
        return f;
    };
    // Follows the variant: half-float working frames for variant 1 and 8-bit ones otherwise. The
    // smoothed and graded pictures use the input's own format instead.
    const int32_t workFormat = variant == 1 ? NV_PIXFMT_GPU_RGBA16F : NV_PIXFMT_GPU_RGBA8;
    CNvComPtr<INvUnknown> lutObject, fieldObject;
    GetNamedObject("lut", lutObject.ReleaseAndGetAddressOf());
    GetNamedObject("tangent field", fieldObject.ReleaseAndGetAddressOf());
    CNvComPtr<INvVideoEffect> lut, field;
    if (lutObject)
        lutObject->QueryInterface(IID_INvVideoEffect, reinterpret_cast<void**>(lut.ReleaseAndGetAddressOf()));
    if (fieldObject)
        fieldObject->QueryInterface(IID_INvVideoEffect,
                                    reinterpret_cast<void**>(field.ReleaseAndGetAddressOf()));
    // The direction field is needed in both modes, but a missing colour table matters only when
    // colour is drawn.
    if (!field || (!strokeOnly && !lut)) {
        NvError() << "A sub-effect is missing! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    // Here a takes the smoothed picture and temp the result of each pass across. Later b holds the
    // graded colour with the line mask in its alpha, t1 the two blurs, p a copy of the lines and f
    // their direction field. All are obtained before the first draw.
    CNvComPtr<INvVideoFrame> a = allocate(input->GetPixelFormat()), temp = allocate(workFormat);
    CNvComPtr<INvVideoFrame> b = strokeOnly ? CNvComPtr<INvVideoFrame>() : allocate(input->GetPixelFormat());
    CNvComPtr<INvVideoFrame> t1 = allocate(workFormat), p = allocate(workFormat), f = allocate(workFormat);
    CNvComPtr<INvVideoFrame> stroke = strokeOnly ? allocate(workFormat) : CNvComPtr<INvVideoFrame>();
    CNvComPtr<INvVideoFrame> graded =
        strokeOnly ? CNvComPtr<INvVideoFrame>() : allocate(input->GetPixelFormat());
    if (!a || !temp || !t1 || !p || !f || (strokeOnly ? !stroke : (!b || !graded))) {
        NvError() << "Failed to allocate the intermediate frames! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }

    // 44 floats are 176 bytes, the largest entry in kUniformBytes, so one array serves each
    // program in turn.
    float block[44] = {};
    auto fail = [&]() { return CopyInputAndFail(input, output, NV_E_FAIL); };
    // The smoothing, banding and line kernels reach a fixed length on the timeline's picture: on a
    // frame made at another size (a small preview or grab) their steps follow its scale, so the
    // lines come out as wide, relative to the picture, as on the full frame.
    const float reach = float(NvFrameLengthScale(output));
    // Smoothing at half size: across into the temporary frame, then down into A.
    const SZebSize inSize = start.source->Size();
    // Filtering is needed only when the source is not already at the working size; otherwise
    // texels match one to one.
    CZebSampler* smoothing = inSize.width != hw || inSize.height != hh ? m_linear : m_nearest;
    PutArray(block, 0, m_bilateral);
    // Two texels of the half-size frame as a fraction of its width. At a width of 960 and a reach
    // of 1 that is 2 / 960; at a width of 480 and a reach of 0.5 it is the same fraction, so the
    // blur covers the same share of the picture.
    block[12] = 2.0f * reach / float(hw);
    block[13] = 0;
    if (NV_FAILED(Pass(kBilateral, variant, m_uniforms[kBilateral], block, kUniformBytes[kBilateral],
                       temp.Get(), input, smoothing, nullptr, ZEB_LOAD_DONT_CARE)))
        return fail();
    block[12] = 0;
    block[13] = 2.0f * reach / float(hh);
    if (NV_FAILED(Pass(kBilateral, variant, m_uniforms[kBilateral], block, kUniformBytes[kBilateral], a.Get(),
                       temp.Get(), m_nearest, nullptr, ZEB_LOAD_DONT_CARE)))
        return fail();

    if (!strokeOnly) {
        // The colour table, then the grading across and down with the banding.
        CNvComPtr<INvEffectSettings> lutSettings;
        if (NV_FAILED(lut->CreateEffectSettings(lutSettings.ReleaseAndGetAddressOf())) || !lutSettings)
            return fail();
        // The table path goes into settings created for this render, since the sub-effect reads it
        // under its own parameter id.
        lutSettings->SetStringParam(NV_LUT_PARAM_PATH, settings->GetStringParam(NV_CARTOON_PARAM_LUT_FILE));
        if (NV_FAILED(NvRenderSubEffect(lut.Get(), a.Get(), graded.Get(), lutSettings.Get())))
            return fail();
        // Clears leftovers of the smoothing block. The seven weights overwrite floats 0, 4 and so
        // on to 24, but float 13, the old vertical step, would otherwise stay.
        std::fill(std::begin(block), std::end(block), 0.0f);
        PutArray(block, 0, m_grading);
        block[28] = 2.0f * reach / float(hw);
        block[29] = 0;
        block[30] = 2.0f;
        // The first smoothing pass is already consumed, so temp can be reused. Frame a must stay
        // intact, because the line passes read it again.
        if (NV_FAILED(Pass(kGradingFirst, variant, m_uniforms[kGradingFirst], block,
                           kUniformBytes[kGradingFirst], temp.Get(), graded.Get(), m_nearest, nullptr,
                           ZEB_LOAD_DONT_CARE)))
            return fail();
        // The weights and float 30 carry over from the pass across; only the direction changes.
        // Floats 32 and 33 lie beyond the first pass's 128 bytes and belong to this one's 144.
        block[28] = 0;
        block[29] = 2.0f * reach / float(hh);
        block[31] = 0.23f;
        block[32] = 0.154f;
        block[33] = grayscale ? 1.0f : 0.0f;
        if (NV_FAILED(Pass(kGradingSecond, variant, m_uniforms[kGradingSecond], block,
                           kUniformBytes[kGradingSecond], b.Get(), temp.Get(), m_nearest, nullptr,
                           ZEB_LOAD_DONT_CARE)))
            return fail();
    }

    // Lines: the two blurs across, then down with the threshold into B's alpha (or a stroke frame).
    std::fill(std::begin(block), std::end(block), 0.0f);
    // The 3 narrow weights fill the slots up to float 11 and the 5 wide ones those from 12 to 31,
    // which puts the step at 32. Lines are taken from the smoothed picture before grading, so the
    // colour table does not move them.
    PutArray(block, 0, m_narrow);
    PutArray(block, 12, m_wide);
    block[32] = reach / float(hw);
    block[33] = 0;
    if (NV_FAILED(Pass(kXdogFirst, variant, m_uniforms[kXdogFirst], block, kUniformBytes[kXdogFirst],
                       t1.Get(), a.Get(), m_nearest, nullptr, ZEB_LOAD_DONT_CARE)))
        return fail();
    block[32] = 0;
    block[33] = reach / float(hh);
    INvVideoFrame* lines = strokeOnly ? stroke.Get() : b.Get();
    const int second = strokeOnly ? kXdogSecondFull : kXdogSecondAlpha;
    // In colour mode the target already holds the graded picture and only its alpha is written, so
    // it has to be loaded. The stroke frame has nothing worth keeping.
    if (NV_FAILED(Pass(second, variant, m_uniforms[second], block, kUniformBytes[second], lines, t1.Get(),
                       m_nearest, nullptr, strokeOnly ? ZEB_LOAD_DONT_CARE : ZEB_LOAD_LOAD)))
        return fail();
    // The edge direction of the line picture.
    if (NV_FAILED(
            Pass(kCopy, variant, nullptr, nullptr, 0, p.Get(), lines, m_nearest, nullptr, ZEB_LOAD_CLEAR)))
        return fail();
    // The field is computed from the copy in p, which leaves the line frame free to be read again
    // by the last pass.
    if (NV_FAILED(NvRenderSubEffect(field.Get(), p.Get(), f.Get(), nullptr))) {
        NvError() << "Failed to render the tangent field! video effect=" << EffectName();
        return fail();
    }

    // The lines smoothed along the field, full size, inside the input's alpha.
    NvCopyGpuVideoFrame(input, output, ResourceManager());
    std::fill(std::begin(block), std::end(block), 0.0f);
    PutArray(block, 0, m_lic);
    block[36] = reach / float(hw);
    block[37] = reach / float(hh);
    // The line colour is black in grayscale mode and a dark tint otherwise. A gain above 1 scales
    // it, so 0.293 becomes 0.586 at a gain of 2, while a gain of 1 or less leaves it alone. In
    // stroke-only mode these values are not uploaded, as that block ends after 40 floats.
    const float edge[3] = {grayscale ? 0.0f : 0.293f, grayscale ? 0.0f : 0.0742f, grayscale ? 0.0f : 0.2188f};
    for (int ch = 0; ch < 3; ++ch)
        block[40 + ch] = factor > 1.0f ? edge[ch] * factor : edge[ch];
    const int lic = strokeOnly ? kLicAlpha : kLic;
    // The output already holds the copied input and must be loaded, because this blend multiplies
    // the lines by the alpha stored there. The half-size line frame is enlarged here, hence the
    // linear sampler.
    if (NV_FAILED(Pass(lic, variant, m_uniforms[lic], block, kUniformBytes[lic], output, lines, m_linear,
                       f.Get(), ZEB_LOAD_LOAD)))
        return fail();
    return NV_NOERROR;
}

NvResult NvCreateCartoonDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvCartoonDesc>(name, descriptor);
}

NvResult NvCreateCartoonEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                               uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvCartoon, CNvCartoonDesc>(name, manager, managerFlag, effect);
}

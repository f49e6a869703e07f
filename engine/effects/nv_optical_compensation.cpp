/*
 * Remaps the picture between an angular range and a flat or sine range, with the arithmetic for
 * the ranges done on the CPU. RenderEffect turns the field of view, the image shape and the centre
 * into two ranges of four floats, and the invert flag decides which is the input and which the
 * output. The shader gets both in one uniform block and draws a single quad. InitRenderer makes
 * the buffer and the mirrored sampler; other samplers and programs are made on first use and kept
 * until cleanup.
 */
#include "engine/effects/nv_optical_compensation.h"

#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>

#include <cmath>

namespace {

// Index 0 is the forward shader and 1 the inverse, the same order as the rows of m_programs.
const char* const kShaders[2] = {":/shaders/OpticalCompensation.frag.kvc", ":/shaders/OpticalCompensationInv.frag.kvc"};
const char* const kVertexShader = ":/shaders/DrawIdentityTexture2DCommon.vert.kvc";
// std140: vec2 enabledAxis at 0, vec4 inputRange at 16, vec4 outputRange at 32, vec4 wrapMode at 48
// (the forward program's only).
constexpr int32_t kUniformBytes = 64;
constexpr float kPi = 3.1415927f;

// The descriptor admits 180, but the upper bound here is kMaxFov, which keeps the tangent of the
// half angle finite.
double Fov(INvEffectSettings* settings)
{
    return NvReadFloatParam(settings, NV_OPTICAL_COMPENSATION_PARAM_FOV, 45.0, 0.0,
                            CNvOpticalCompensation::kMaxFov);
}

// The whole text must match apart from case: "Mirror" equals "mirror", "mirrored" does not.
bool Is(const CNvString& text, const char* keyword)
{
    return text.compare(QLatin1String(keyword), Qt::CaseInsensitive) == 0;
}

} // namespace

void CNvOpticalCompensationDesc::DefineParams()
{
    DefineFloatParam(NV_OPTICAL_COMPENSATION_PARAM_FOV, 45, 0, 180);
    DefineBoolParam(NV_OPTICAL_COMPENSATION_PARAM_INVERT, false);
    DefineStringParam(NV_OPTICAL_COMPENSATION_PARAM_FOV_AXIS, 0, CNvString("x"));
    DefineStringParam(NV_OPTICAL_COMPENSATION_PARAM_WRAP_MODE, 0, CNvString("mirror"));
    DefineBoolParam(NV_OPTICAL_COMPENSATION_PARAM_ENABLE_X, true);
    DefineBoolParam(NV_OPTICAL_COMPENSATION_PARAM_ENABLE_Y, true);
    DefineFloatParam(NV_OPTICAL_COMPENSATION_PARAM_CENTER_X, 0, -1, 1);
    DefineFloatParam(NV_OPTICAL_COMPENSATION_PARAM_CENTER_Y, 0, -1, 1);
    DefineStringParam(NV_OPTICAL_COMPENSATION_PARAM_MODE, 0, CNvString("default"));
}

CNvOpticalCompensation::~CNvOpticalCompensation()
{
    DoCleanupRenderer();
}

bool CNvOpticalCompensation::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings,
                                           INvEffectContext*, int32_t, int32_t* inputIndex)
{
    // At a field of view of 0 both ranges collapse to zero and there is nothing to map. Null
    // settings answer false, because the angle cannot be read.
    if (!settings || std::fabs(Fov(settings)) > 0.00001)
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvOpticalCompensation::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_NO_RENDER_CONTEXT;
    m_uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    // Slot 2 is the mirrored sampler, which the default wrap mode uses; RenderEffect requests the
    // others when a setting asks for them.
    if (!m_uniforms || !CachedSampler(&m_samplers[2], 0, 2, 2)) {
        NvError() << "Failed to create the sampler or the uniform buffer! video effect=" << EffectName();
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvOpticalCompensation::PreparePrograms()
{
    // Only the forward program in variant 0 is built ahead; the inverse waits for the first render
    // that needs it.
    EnsureQuadProgram(m_programs[0], 0, kVertexShader, kShaders[0]);
}

void CNvOpticalCompensation::DoCleanupRenderer()
{
    // Slots for wrap modes that were never used are still null.
    for (auto& s : m_samplers)
        NvReleaseRef(s);
    NvReleaseRef(m_uniforms);
    for (auto& row : m_programs)
        for (auto& p : row)
            NvReleaseRef(p);
}

NvResult CNvOpticalCompensation::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                              INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    SPassStart start;
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    CZebTexture* source = start.source;
    const int variant = start.variant;
    const bool inverse = settings->GetBoolParam(NV_OPTICAL_COMPENSATION_PARAM_INVERT);

    const CNvString wrap = settings->GetStringParam(NV_OPTICAL_COMPENSATION_PARAM_WRAP_MODE);
    float wrapMode[4] = {0, 0, 0, 0};
    // Mirrored addressing is the starting value, so an unknown word keeps it, with all four shader
    // flags left at 0.
    int32_t address = 2;
    if (Is(wrap, "repeat")) {
        wrapMode[0] = 1;
        address = 1;
    } else if (Is(wrap, "mirror")) {
        wrapMode[1] = 1;
    } else if (Is(wrap, "clamp")) {
        wrapMode[2] = 1;
        address = 0;
    }
    // The address mode doubles as the slot index, so each mode keeps its own sampler between
    // renders.
    CZebSampler* sampler = CachedSampler(&m_samplers[address], 0, 2, address);
    // A copy of the input is not the compensated picture: the render says it failed.
    if (!EnsureQuadProgram(m_programs[inverse ? 1 : 0], variant, kVertexShader, kShaders[inverse ? 1 : 0]) ||
        !m_uniforms || !sampler)
        return CopyInputAndFail(input, output, NV_E_FAIL);

    SNvImagePosition position = {0, 0, 0, 0};
    output->GetImagePosition(&position);
    // The lower bound of 1 keeps both aspect divisions below from dividing by zero.
    const double w = std::max(1, position.width), h = std::max(1, position.height);
    const double half = Fov(settings) * 0.5 * kPi / 180.0;
    double hx = half, hy = half;
    // The field of view belongs to the named axis, and the other half angle follows from the image
    // shape through the tangent. For 90 degrees on 1920 by 1080, axis x gives hx 0.785 and hy
    // atan(0.5625), about 0.512. Text other than "x" selects the vertical axis.
    if (Is(settings->GetStringParam(NV_OPTICAL_COMPENSATION_PARAM_FOV_AXIS), "x"))
        hy = std::atan(std::tan(half) * h / w);
    else
        hx = std::atan(std::tan(half) * w / h);
    const double cx = NvReadFloatParam(settings, NV_OPTICAL_COMPENSATION_PARAM_CENTER_X, 0, -1, 1);
    double cy = NvReadFloatParam(settings, NV_OPTICAL_COMPENSATION_PARAM_CENTER_Y, 0, -1, 1);
    // The vertical centre changes sign with the storage order, so one setting moves the centre the
    // same way in the picture for both orders.
    if (!source->IsBottomUp())
        cy = -cy;
    // Cuts the range of -1 to 1 on one side so that 0 stays inside it. A centre of 0.5 gives -1 to
    // 0.5, -0.5 gives -0.5 to 1, and 1 gives -1 to 0.
    auto bounds = [](double c, double* lo, double* hi) {
        *lo = c > 0 ? -1.0 : -1.0 - c;
        *hi = c > 0 ? 1.0 - c : 1.0;
    };
    double xl, xh, yl, yh;
    bounds(cx, &xl, &xh);
    bounds(cy, &yl, &yh);
    // The three ranges share the order low x, low y, high x, high y, which the shader's vec4
    // fields rely on.
    const float angle[4] = {float(xl * hx), float(yl * hy), float(xh * hx), float(yh * hy)};
    // The bound scales the tangent here, while the sine below is taken of the scaled angle. With
    // hx 0.785 and a high bound of 0.5, flat gives 0.5 and sine about 0.383.
    const float flat[4] = {float(xl * std::tan(hx)), float(yl * std::tan(hy)), float(xh * std::tan(hx)),
                           float(yh * std::tan(hy))};
    const float sine[4] = {float(std::sin(xl * hx)), float(std::sin(yl * hy)), float(std::sin(xh * hx)),
                           float(std::sin(yh * hy))};
    const float* other =
        Is(settings->GetStringParam(NV_OPTICAL_COMPENSATION_PARAM_MODE), "restraint") ? sine : flat;
    // The forward direction goes from the flat or sine range to angles, and the inverse swaps the
    // two.
    const float* in = inverse ? angle : other;
    const float* out = inverse ? other : angle;
    // Floats 2 and 3 stay 0: they are the padding between the vec2 and the first vec4, which
    // std140 aligns to 16 bytes.
    float block[16] = {};
    block[0] = settings->GetBoolParam(NV_OPTICAL_COMPENSATION_PARAM_ENABLE_X) ? 1.0f : 0.0f;
    block[1] = settings->GetBoolParam(NV_OPTICAL_COMPENSATION_PARAM_ENABLE_Y) ? 1.0f : 0.0f;
    for (int i = 0; i < 4; ++i) {
        block[4 + i] = in[i];
        block[8 + i] = out[i];
        block[12 + i] = wrapMode[i];
    }
    const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
                                            SZebResourceBinding::InitTexture(1, 3, source, sampler)};
    SQuadPass pass;
    pass.pipelines = start.pipelines;
    pass.program = m_programs[inverse ? 1 : 0][variant];
    pass.oriented = source;
    pass.target = output->GetTexture();
    pass.uniforms = m_uniforms;
    pass.block = block;
    // The full 64 bytes are passed in both directions, so the inverse program also receives the
    // wrap flags it does not use.
    pass.blockBytes = sizeof(block);
    pass.bindings = entries;
    pass.bindingCount = 2;
    if (const NvResult drawn = DrawQuadPass(pass); NV_FAILED(drawn))
        return CopyInputAndFail(input, output, drawn);
    return NV_NOERROR;
}

NvResult NvCreateOpticalCompensationDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvOpticalCompensationDesc>(name, descriptor);
}

NvResult NvCreateOpticalCompensation(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                     uint8_t managerFlag, INvVideoEffect** effect)
{
    // Uses the same descriptor class as the function above, so the effect and its declared
    // parameters stay matched.
    return NvCreateBuiltinVideoEffect<CNvOpticalCompensation, CNvOpticalCompensationDesc>(name, manager,
                                                                                          managerFlag, effect);
}

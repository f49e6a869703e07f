/*
 * Recolours the lines of its input with a solid colour or a gradient, in one quad pass that reads
 * the input and a second, gradient frame. InitRenderer fetches a nested shape effect, and in
 * gradient mode RenderEffect has it paint the second frame before the pass that samples it is
 * encoded. The nested effect's own context lives in CNvLineColorContext, which creates nothing
 * itself but forwards resets and resource releases to it. Without the shape effect the solid
 * colour still works.
 */
#include "engine/effects/nv_line_color.h"

#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/effects/nv_shape.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>

namespace {

const char* const kVertexShader = ":/shaders/DrawIdentityTexture2DCommon.vert.kvc";
const char* const kFragmentShader = ":/shaders/LineColor.frag.kvc";
// std140: mat3 texCoordMatrix (three 16-byte columns), vec3 color, float transparent, isGradient, isGlow.
constexpr int32_t kUniformBytes = 72;
const float kBlack[4] = {0, 0, 0, 1};

} // namespace

// The name listed here must stay equal to the one InitRenderer passes to GetNamedObject, otherwise
// the gradient falls back to the solid colour. A null list is accepted and ignored.
void CNvLineColorEffectDesc::GetSubEffectNames(CNvList<CNvByteArray>* names)
{
    // The gradient is painted by the shape effect.
    if (names)
        names->append(CNvByteArray("shape"));
}

// RenderEffect accepts no other context type than the one made here: it checks with a dynamic_cast
// and fails on a mismatch.
NvResult CNvLineColorEffectDesc::MakeEffectContext(CNvBaseEffectContext** context)
{
    if (!context)
        return NV_E_NULL_POINTER;
    *context = new CNvLineColorContext(this);
    return NV_NOERROR;
}

void CNvLineColorEffectDesc::DefineParams()
{
    DefineMenuParam(NV_LINE_COLOR_PARAM_FILL_MODE, 0, 2);
    // The default is opaque black, the same value RenderEffect hands to NvReadColorParam as
    // kBlack; keep the two in step.
    DefineColorParam(NV_LINE_COLOR_PARAM_COLOR, 0, 0, 0, 1);
    DefineStringParam(NV_LINE_COLOR_PARAM_GRADIENT_DESC, 4, CNvString());
    DefineBoolParam(NV_LINE_COLOR_PARAM_TRANSPARENT_BACKGROUND, false);
    DefineMenuParam(NV_LINE_COLOR_PARAM_POSTPROCESS_TYPE, 0, 2);
}

void CNvLineColorContext::ResetState()
{
    // The nested context is null until the first render with a shape effect has created it, so a
    // reset before that has nothing to forward.
    if (shapeContext)
        shapeContext->Reset();
}

void CNvLineColorContext::ReleaseResources()
{
    if (shapeContext)
        shapeContext->ReleaseResourcesOnce();
}

CNvLineColorEffect::~CNvLineColorEffect()
{
    DoCleanupRenderer();
}

// Runs the base initialisation first, then makes the samplers and the uniform buffer. If one of
// these is missing, the clean-up drops those already obtained, so no half-built renderer is left
// behind.
NvResult CNvLineColorEffect::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_NO_RENDER_CONTEXT;
    SZebSamplerDesc mirrored;
    mirrored.addressU = mirrored.addressV = 2;
    m_samplers[0] = context->GetCachedSampler(0, mirrored);
    m_samplers[1] = context->GetCachedSampler(1, mirrored);
    m_uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    if (!m_samplers[0] || !m_samplers[1] || !m_uniforms) {
        NvError() << "Failed to create the samplers or the uniform buffer! video effect=" << EffectName();
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    // A missing shape effect is not an error: m_shape stays null and initialisation succeeds,
    // because only the gradient mode needs it. RenderEffect deals with the null pointer.
    CNvComPtr<INvUnknown> shape;
    GetNamedObject("shape", shape.ReleaseAndGetAddressOf());
    if (shape)
        shape->QueryInterface(IID_INvVideoEffect, reinterpret_cast<void**>(m_shape.ReleaseAndGetAddressOf()));
    return NV_NOERROR;
}

void CNvLineColorEffect::PreparePrograms()
{
    EnsureProgram(0);
}

// Also drops the nested shape effect, which the next InitRenderer fetches again. It runs from the
// destructor and after a failed initialisation too, so it has to cope with members that were never
// set.
void CNvLineColorEffect::DoCleanupRenderer()
{
    for (auto& s : m_samplers)
        NvReleaseRef(s);
    NvReleaseRef(m_uniforms);
    for (auto& p : m_programs)
        NvReleaseRef(p);
    m_shape.Reset();
}

// Keeps one program per variant. A failed build leaves the entry null, so the next call tries
// again instead of remembering the failure.
bool CNvLineColorEffect::EnsureProgram(int variant)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    if (!m_programs[variant])
        m_programs[variant] = NvCreateQuadProgram(
            context, variant == 1, QString::fromLatin1(kVertexShader), QString::fromLatin1(kFragmentShader),
            2, "Failed to build the program of :/shaders/LineColor.frag.kvc!", EffectName());
    return m_programs[variant] != nullptr;
}

NvResult CNvLineColorEffect::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                          INvEffectSettings* settings, INvEffectContext* effectContext,
                                          int32_t)
{
    INvVideoFrame* input = inputs[0];
    // The cast yields null both for a null context and for one of another effect, so this test
    // covers both before the pass is started.
    auto* lineContext = dynamic_cast<CNvLineColorContext*>(effectContext);
    if (!lineContext) {
        NvError() << "Effect context object is not this effect's! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_INVALID_ARGUMENT);
    }
    SPassStart start;
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    const int variant = start.variant;
    if (!start.pipelines) {
        NvError() << "No common pipelines! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    if (!EnsureProgram(variant) || !m_uniforms)
        return CopyInputAndFail(input, output, NV_E_FAIL);
    // Created at the first render and kept in the effect context, so the shape's state lasts from
    // frame to frame. The flag is set only when a context came back, so a failed creation is tried
    // again at the next frame.
    if (m_shape && !lineContext->shapeContextCreated) {
        m_shape->CreateEffectContext(lineContext->GetCreationFlag(),
                                     lineContext->shapeContext.ReleaseAndGetAddressOf());
        lineContext->shapeContextCreated = lineContext->shapeContext != nullptr;
    }

    // The gradient frame: bound in colour mode too, painted only for a gradient.
    SNvImagePosition position;
    SNvRational aspect, proxy;
    // The gradient frame takes the output's pixel format, position, aspect and proxy scale, so
    // that the two cover the same area. It cannot be skipped in colour mode: its texture fills the
    // third binding and also decides the flip and the quad used below.
    output->GetImagePosition(&position);
    output->GetPixelAspectRatio(&aspect);
    output->GetProxyScale(&proxy);
    CNvComPtr<INvVideoFrameAllocator> allocator;
    CNvComPtr<INvVideoFrame> gradient;
    ResourceManager()->GetGpuVideoFrameAllocator(allocator.ReleaseAndGetAddressOf());
    if (!allocator ||
        NV_FAILED(allocator->AllocateVideoFrame(output->GetPixelFormat(), &position, &aspect, &proxy, 0,
                                                gradient.ReleaseAndGetAddressOf())) ||
        !gradient || !gradient->GetTexture()) {
        NvError() << "Failed to allocate the gradient frame! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    // Only the menu value 1 means gradient; other values take the solid colour.
    bool isGradient = settings->GetMenuParam(NV_LINE_COLOR_PARAM_FILL_MODE) == 1;
    if (isGradient && !m_shape) {
        // The warning appears once per effect instance, not for each frame. Clearing isGradient
        // skips the shape render and also sets the shader's flag to 0, so the unpainted frame is
        // not asked for as a gradient.
        if (!m_missingShapeLogged)
            NvWarning() << "No shape effect for the gradient, the lines take the solid colour! video effect="
                        << EffectName();
        m_missingShapeLogged = true;
        isGradient = false;
    }
    if (isGradient) {
        CNvComPtr<INvEffectSettings> shapeSettings;
        if (NV_FAILED(m_shape->CreateEffectSettings(shapeSettings.ReleaseAndGetAddressOf())) ||
            !shapeSettings) {
            NvError() << "Failed to create the shape's settings! video effect=" << EffectName();
            return CopyInputAndFail(input, output, NV_E_FAIL);
        }
        // The shape is given the size of the output's image position so that its gradient spans
        // the frame, and the gradient description is handed on unchanged.
        shapeSettings->SetFloatParam(NV_SHAPE_PARAM_WIDTH, position.width);
        shapeSettings->SetFloatParam(NV_SHAPE_PARAM_HEIGHT, position.height);
        shapeSettings->SetMenuParam(NV_SHAPE_PARAM_FILL_MODE, 1);
        shapeSettings->SetStringParam(NV_SHAPE_PARAM_GRADIENT_DESC,
                                      settings->GetStringParam(NV_LINE_COLOR_PARAM_GRADIENT_DESC));
        INvVideoFrame* shapeInputs[1] = {input};
        // This must come before the pass below, which samples the frame painted here.
        if (NV_FAILED(m_shape->Render(shapeInputs, 1, gradient.Get(), shapeSettings.Get(),
                                      lineContext->shapeContext.Get(), 0))) {
            NvError() << "Failed to render the gradient! video effect=" << EffectName();
            return CopyInputAndFail(input, output, NV_E_FAIL);
        }
    }

    float colour[4];
    // The fourth component is read but not sent on: its place in the block, index 15, holds the
    // transparent background flag.
    NvReadColorParam(settings, NV_LINE_COLOR_PARAM_COLOR, kBlack, colour);
    CZebTexture* gradientTexture = gradient->GetTexture();
    // The quad follows the gradient frame; the input is read through a flip when stored the other way.
    const bool flip = start.source->IsBottomUp() != gradientTexture->IsBottomUp();
    // Counted in floats, the matrix columns start at 0, 4 and 8, with 3, 7 and 11 as padding left
    // at zero. The colour starts at 12, and the following float fits into the fourth slot of the
    // vec3. The total is 18 floats, or 72 bytes.
    float block[kUniformBytes / 4] = {};
    block[0] = 1;
    // For a texture coordinate v the matrix gives block[5] * v + block[9]. With a flip, 0.25
    // becomes -0.25 + 1 = 0.75; without one, v stays as it is.
    block[5] = flip ? -1.0f : 1.0f;
    block[9] = flip ? 1.0f : 0.0f;
    block[10] = 1;
    block[12] = colour[0];
    block[13] = colour[1];
    block[14] = colour[2];
    block[15] = settings->GetBoolParam(NV_LINE_COLOR_PARAM_TRANSPARENT_BACKGROUND) ? 1.0f : 0.0f;
    block[16] = isGradient ? 1.0f : 0.0f;
    // As with the fill mode, just the value 1 switches this on.
    block[17] = settings->GetMenuParam(NV_LINE_COLOR_PARAM_POSTPROCESS_TYPE) == 1 ? 1.0f : 0.0f;
    if (!NvWriteGpuBuffer(m_uniforms, block, kUniformBytes)) {
        NvError() << "Failed to map the uniform buffer! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    const SZebResourceBinding entries[3] = {
        SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
        SZebResourceBinding::InitTexture(1, 3, start.source, m_samplers[0]),
        SZebResourceBinding::InitTexture(2, 3, gradientTexture, m_samplers[1])};
    SNvGpuPassDesc pass;
    pass.target = output->GetTexture();
    pass.pipeline = m_programs[variant];
    // The quad is chosen by the gradient texture's orientation, the same one the flip was computed
    // against. Choosing it by the input instead would turn one of the two pictures upside down
    // whenever their storage orders differ.
    pass.vertices = start.pipelines->GetCopyTexture2D(0)
                        .quads[CNvCommonPipelines::QuadFor(gradientTexture, false, false)];
    pass.bindings = entries;
    pass.bindingCount = 3;
    // The quad may be null, so it is tested before the pass is encoded; both failures end in the
    // same error path.
    if (!pass.vertices || NV_FAILED(NvEncodeGpuPass(pass))) {
        NvError() << "No command buffer for the draw! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    return NV_NOERROR;
}

NvResult NvCreateLineColorDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvLineColorEffectDesc>(name, descriptor);
}

NvResult NvCreateLineColorEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                 uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvLineColorEffect, CNvLineColorEffectDesc>(name, manager, managerFlag,
                                                                                  effect);
}

/*
 * Sharpens a picture in two GPU passes: a horizontal seven-tap blur into an intermediate frame,
 * then a vertical blur combined with the source and pushed away from it by the amount. Both passes
 * share one uniform buffer, whose weights are uploaded again only when the radius changes, while
 * the step is rewritten before each draw. Programs are built on demand for each output format
 * variant and kept until cleanup. Once rendering has a context and both textures, a detected
 * failure asks for a copy of the input to the output and returns the error.
 */
#include "engine/effects/nv_sharpen.h"

#include "engine/effects/nv_described_video_effects.h"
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

// The defaults and ranges appear in DefineParams, IsPassThrough and RenderEffect, and must be
// changed together.
constexpr double kRadiusDefault = 5.1;
constexpr double kAmountDefault = 1.0;
// std140: seven weights in 16-byte slots (0 … 111), sampleStep at 112, amount at 120; padded to 128.
constexpr int32_t kUniformBytes = 128;
constexpr int32_t kStepOffset = 112;
// Three pairs of floats per vertex: 4 * 6 * 4 bytes = 96, the size of the vertex array filled in
// RenderEffect.
constexpr int32_t kSecondQuadBytes = 96; // four vertices {pos, texCoord, blurTexCoord}

// Indexed by pass; the names are also the base of the shader resource paths.
const char* const kProgramNames[2] = {"Sharpen1stPass", "Sharpen2ndPass"};

} // namespace

void CNvSharpenDesc::DefineParams()
{
    DefineFloatParam(NV_SHARPEN_PARAM_RADIUS, kRadiusDefault, 0, 10);
    DefineFloatParam(NV_SHARPEN_PARAM_AMOUNT, kAmountDefault, 0, 5);
}

CNvSharpen::~CNvSharpen()
{
    // In a destructor this virtual call runs this class's own version, not an override in a
    // derived class.
    DoCleanupRenderer();
}

// Gaussian weights for offsets -3 to 3 with a sigma of a third of the radius, divided by their sum
// so that the blur keeps overall brightness. Radius 3 gives sigma 1 and s = 2: about 0.399 in the
// centre, then 0.242, 0.054 and 0.004 to each side. The radius must be above zero, or the centre
// weight becomes 0 / 0.
void CNvSharpen::Weights(double radius, double weights[7])
{
    const double s = 2 * (radius / 3) * (radius / 3);
    double sum = 0;
    for (int k = -3; k <= 3; ++k)
        sum += weights[k + 3] = std::exp(-k * k / s);
    for (int k = 0; k < 7; ++k)
        weights[k] /= sum;
}

bool CNvSharpen::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*,
                               int32_t, int32_t* inputIndex)
{
    // Without settings there are no values to judge by, so the effect is not skipped.
    if (!settings)
        return false;
    const double radius = NvReadFloatParam(settings, NV_SHARPEN_PARAM_RADIUS, kRadiusDefault, 0, 10);
    const double amount = NvReadFloatParam(settings, NV_SHARPEN_PARAM_AMOUNT, kAmountDefault, 0, 5);
    // Both values must be above the threshold for a render: radius 5 with amount 0 passes input 0
    // through.
    if (radius > 0.00001 && amount > 0.00001)
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvSharpen::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_FAIL;
    SZebSamplerDesc nearest;
    m_nearest[0] = context->GetCachedSampler(0, nearest);
    m_nearest[1] = context->GetCachedSampler(1, nearest);
    m_uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    m_secondQuad =
        context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, kSecondQuadBytes);
    // One missing object fails the whole setup, and the cleanup releases whatever was already
    // obtained.
    if (!m_nearest[0] || !m_nearest[1] || !m_uniforms || !m_secondQuad) {
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvSharpen::PreparePrograms()
{
    // Builds only variant 0 ahead of time; the half-float variant waits for the first output that
    // needs it. The result can be ignored because RenderEffect asks again.
    EnsurePrograms(0);
}

void CNvSharpen::DoCleanupRenderer()
{
    for (auto& s : m_nearest)
        NvReleaseRef(s);
    NvReleaseRef(m_uniforms);
    NvReleaseRef(m_secondQuad);
    for (auto& pass : m_programs)
        for (auto& p : pass)
            NvReleaseRef(p);
    // A new uniform buffer holds no weights. Since rendered radii are above zero, -1 can't match
    // one, which forces a full upload on the next render.
    m_weightsRadius = -1.0;
}

bool CNvSharpen::EnsurePrograms(int variant)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    for (int pass = 0; pass < 2; ++pass) {
        // A built program is reused, while a slot left null by a failure is tried again on the
        // next call.
        if (m_programs[pass][variant])
            continue;
        const QString base = QStringLiteral(":/shaders/") + QString::fromLatin1(kProgramNames[pass]);
        const QByteArray failure = QByteArray("Failed to load the shaders of ") + kProgramNames[pass] + '!';
        m_programs[pass][variant] =
            NvCreateQuadProgram(context, variant == 1, base + ".vert.kvc", base + ".frag.kvc",
                                pass == 0 ? 2 : 3, failure.constData(), EffectName());
        m_programBuilds += m_programs[pass][variant] ? 1 : 0;
    }
    return m_programs[0][variant] && m_programs[1][variant];
}

// Gives the output the unsharpened picture and passes the caller's result through, so it serves
// errors as well as the zero-radius case, which returns success. The copy's own outcome is not
// reported.
NvResult CNvSharpen::FailWithCopy(INvVideoFrame* input, INvVideoFrame* output, NvResult result)
{
    NvCopyGpuVideoFrame(input, output, ResourceManager());
    return result;
}

NvResult CNvSharpen::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                  INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    CZebContext* context = CZebContext::GetCurrent();
    INvVideoEffectResourceManager* manager = ResourceManager();
    CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr;
    // Returns without the copy fallback, as there is no context or texture to copy with.
    if (!context || !input->GetTexture() || !output->GetTexture())
        return NV_E_FAIL;
    const int variant = IsHalfFloatGpuFrame(output) ? 1 : 0;
    if (!EnsurePrograms(variant) || !pipelines || !m_uniforms || !m_secondQuad)
        return FailWithCopy(input, output, NV_E_FAIL);
    const double radius = NvReadFloatParam(settings, NV_SHARPEN_PARAM_RADIUS, kRadiusDefault, 0, 10);
    const float amount = float(NvReadFloatParam(settings, NV_SHARPEN_PARAM_AMOUNT, kAmountDefault, 0, 5));
    // Without a spread the weights would divide by zero: such a render shows the input as it is.
    if (radius <= 0.00001)
        return FailWithCopy(input, output, NV_NOERROR);

    // The smart pointer gives up its reference to the intermediate frame on every return path
    // below.
    CNvComPtr<INvVideoFrame> blur;
    const NvResult allocated = NvAllocateIntermediate(manager, output, blur.ReleaseAndGetAddressOf());
    if (NV_FAILED(allocated)) {
        NvError() << "Failed to allocate an intermediate frame! video effect=" << EffectName();
        return FailWithCopy(input, output, allocated);
    }
    CZebTexture* source = input->GetTexture();
    CZebTexture* blurTexture = blur->GetTexture();

    // First pass: the horizontal blur, drawn upright whatever the input's storage.
    bool ok = true;
    // Weights depend on the radius alone, so an unchanged radius skips computing and uploading
    // them.
    if (std::fabs(radius - m_weightsRadius) > 0.00001) {
        double w[7];
        Weights(radius, w);
        // Thirty floats cover bytes 0 to 119. Weight k sits at float k * 4, the start of its
        // 16-byte slot, and the step at floats 28 and 29, whose zero second half makes the blur
        // horizontal. The amount at byte 120 is left for the second pass.
        float block[30] = {};
        for (int k = 0; k < 7; ++k)
            block[k * 4] = m_weights[k] = float(w[k]);
        block[28] = 1.0f / float(blurTexture->Size().width);
        ok = NvWriteGpuBufferAt(m_uniforms, 0, block, sizeof(block));
        if (ok) {
            // Recorded only after a successful write, so a failed upload is repeated on the next
            // render.
            m_weightsRadius = radius;
            ++m_weightUploads;
        }
    } else {
        // Needed even with cached weights, because the previous render's second pass left its
        // vertical step at this offset.
        const float step[2] = {1.0f / float(blurTexture->Size().width), 0.0f};
        ok = NvWriteGpuBufferAt(m_uniforms, kStepOffset, step, sizeof(step));
    }
    CZebBuffer* quad =
        pipelines->GetCopyTexture2D(0).quads[CNvCommonPipelines::QuadFor(source, false, false)];
    SNvGpuPassDesc pass;
    if (ok && quad) {
        const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
                                                SZebResourceBinding::InitTexture(1, 3, source, m_nearest[0])};
        pass.target = blurTexture;
        pass.pipeline = m_programs[0][variant];
        pass.vertices = quad;
        pass.bindings = entries;
        pass.bindingCount = 2;
        ok = NV_SUCCEEDED(NvEncodeGpuPass(pass));
    }
    if (!ok) {
        NvError() << "The blur pass could not draw! video effect=" << EffectName();
        return FailWithCopy(input, output, NV_E_FAIL);
    }

    // Second pass: the vertical blur and the push away from it. The step and amount are written after
    // the first draw was committed, so each draw reads its own values.
    const float tail[3] = {0.0f, 1.0f / float(output->GetTexture()->Size().height), amount};
    // The two textures may be stored in different directions: the source either way up, the blur
    // upright from the first pass. Each therefore gets its own texture coordinates, and a top-down
    // source yields {false, true}.
    const bool flipped = !source->IsBottomUp();
    float vertices[4][6];
    const bool bottomUp[2] = {!flipped, true};
    NvFillQuadVertices(context, bottomUp, 2, &vertices[0][0]);
    // Writes only from the step onwards, so the weights at bytes 0 to 111 stay in place and serve
    // the vertical blur too.
    if (!NvWriteGpuBufferAt(m_uniforms, kStepOffset, tail, sizeof(tail)) ||
        !NvWriteGpuBuffer(m_secondQuad, vertices, sizeof(vertices)))
        return FailWithCopy(input, output, NV_E_FAIL);
    const SZebResourceBinding entries[3] = {
        SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
        SZebResourceBinding::InitTexture(1, 3, source, m_nearest[0]),
        SZebResourceBinding::InitTexture(2, 3, blurTexture, m_nearest[1])};
    // Starts from a fresh descriptor because the old one still points at the first pass's binding
    // array, whose scope has ended.
    pass = SNvGpuPassDesc();
    pass.target = output->GetTexture();
    pass.pipeline = m_programs[1][variant];
    pass.vertices = m_secondQuad;
    pass.bindings = entries;
    pass.bindingCount = 3;
    if (NV_FAILED(NvEncodeGpuPass(pass))) {
        NvError() << "No command buffer for the draw! video effect=" << EffectName();
        return FailWithCopy(input, output, NV_E_FAIL);
    }
    return NV_NOERROR;
}

NvResult NvCreateSharpenDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvSharpenDesc>(name, descriptor);
}

// Names the same descriptor class as NvCreateSharpenDescriptor, so both functions rely on one set
// of parameter definitions.
NvResult NvCreateSharpen(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                         uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvSharpen, CNvSharpenDesc>(name, manager, managerFlag, effect);
}

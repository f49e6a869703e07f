/*
 * Draws the glow in three GPU steps, each reading what the one before it wrote: an alpha pass into
 * one intermediate frame, the gaussian blur sub-effect from that frame into a second, and an edge
 * pass that combines both with the colour into the output. RenderEffect runs the steps and picks
 * one of two program variants by the output's pixel format; EnsurePrograms creates a variant when
 * it is first needed and keeps it until cleanup. The descriptor lists the blur under the same name
 * BlurAlpha looks it up by. IsPassThrough settles a width of zero before any of this.
 */
#include "engine/effects/nv_segmentation_edge.h"

#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_effect_param_reads.h"
#include "engine/effects/nv_gaussian_blur.h"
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

namespace {

// DefineParams, IsPassThrough and RenderEffect use this default with the range 0 to 1000; a new
// default or range has to reach all three.
constexpr double kDefaultWidth = 5.0;
// Repeats the default that DefineParams gives the colour parameter, so keep the two equal.
const float kDefaultColor[4] = {1, 1, 1, 1};
// Both the list of sub-effects and the lookup in BlurAlpha use this constant; if the names
// differed, the lookup would find nothing and every render would end with a cleared output.
const char kGaussianBlur[] = "gaussian blur";
// std140 pads the vec3 block to 16 bytes.
constexpr int32_t kUniformBytes = 16;

} // namespace

void CNvSegmentationEdgeDesc::GetSubEffectNames(CNvList<CNvByteArray>* names)
{
    // A null list is ignored.
    if (names)
        names->push_back(kGaussianBlur);
}

void CNvSegmentationEdgeDesc::DefineParams()
{
    DefineFloatParam(NV_SEGMENTATION_EDGE_PARAM_WIDTH, kDefaultWidth, 0, 1000);
    DefineColorParam(NV_SEGMENTATION_EDGE_PARAM_COLOR, 1, 1, 1, 1);
}

CNvSegmentationEdge::~CNvSegmentationEdge()
{
    // The base destructor can no longer reach this class's override, so the references are
    // released here.
    DoCleanupRenderer();
}

bool CNvSegmentationEdge::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*,
                                        int32_t, int32_t* inputIndex)
{
    // The width alone decides: 0.000001 counts as zero and hands back input 0, while 0.001 is
    // rendered. Without settings the answer is no, and inputIndex is written only when the answer
    // is yes.
    if (!settings ||
        std::fabs(NvReadFloatParam(settings, NV_SEGMENTATION_EDGE_PARAM_WIDTH, kDefaultWidth, 0, 1000)) > 1e-5)
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvSegmentationEdge::InitRenderer()
{
    // The base has to be ready first; its failure code is returned as it is, with nothing created
    // here yet.
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_FAIL;
    SZebSamplerDesc nearest;
    m_samplers[0] = context->GetCachedSampler(0, nearest);
    m_samplers[1] = context->GetCachedSampler(1, nearest);
    // Dynamic because each render writes a new colour block into it.
    m_uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    // One missing object fails the whole setup, and the cleanup gives back whichever of the others
    // were created.
    if (!m_samplers[0] || !m_samplers[1] || !m_uniforms) {
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvSegmentationEdge::PreparePrograms()
{
    // Prepares only variant 0. Variant 1, for half-float output, is created by the first render
    // that needs it.
    EnsurePrograms(0);
}

void CNvSegmentationEdge::DoCleanupRenderer()
{
    // Also runs after a partly failed InitRenderer and from the destructor, so some of these
    // members may still be null.
    for (auto& s : m_samplers)
        NvReleaseRef(s);
    NvReleaseRef(m_uniforms);
    for (int v = 0; v < 2; ++v) {
        NvReleaseRef(m_alphaPrograms[v]);
        NvReleaseRef(m_edgePrograms[v]);
    }
}

// Creates only the programs still missing and returns true when both passes of the variant have
// one. A program that failed stays null, so the next render tries it again.
bool CNvSegmentationEdge::EnsurePrograms(int variant)
{
    CZebContext* context = CZebContext::GetCurrent();
    const QString vertex = QStringLiteral(":/shaders/DrawIdentityTexture2DCommon.vert.kvc");
    if (!m_alphaPrograms[variant])
        m_alphaPrograms[variant] = NvCreateQuadProgram(
            context, variant == 1, vertex, QStringLiteral(":/shaders/SegmentationBinary.frag.kvc"), 2,
            "Failed to load the shaders of the segmentation alpha pass!", EffectName());
    if (!m_edgePrograms[variant])
        m_edgePrograms[variant] = NvCreateQuadProgram(
            context, variant == 1, vertex, QStringLiteral(":/shaders/SegmentationEdge.frag.kvc"), 2,
            "Failed to load the shaders of the segmentation edge pass!", EffectName());
    return m_alphaPrograms[variant] && m_edgePrograms[variant];
}

// Blurs the alpha frame into the second frame through the sub-effect, with settings made for this
// call alone. Any failure is returned, and RenderEffect then clears the output.
NvResult CNvSegmentationEdge::BlurAlpha(INvVideoFrame* alpha, INvVideoFrame* blurred, double width,
                                        INvEffectSettings* settings)
{
    // The sub-effect is held as a general object; a missing object and one without the video
    // effect interface both leave blur null and end in the same error.
    CNvComPtr<INvUnknown> object;
    GetNamedObject(kGaussianBlur, object.ReleaseAndGetAddressOf());
    CNvComPtr<INvVideoEffect> blur;
    if (object)
        object->QueryInterface(IID_INvVideoEffect, reinterpret_cast<void**>(blur.ReleaseAndGetAddressOf()));
    if (!blur) {
        NvError() << "The gaussian blur sub-effect is missing! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    CNvComPtr<INvEffectSettings> blurSettings;
    if (NV_FAILED(blur->CreateEffectSettings(blurSettings.ReleaseAndGetAddressOf())) || !blurSettings) {
        NvError() << "No settings for the gaussian blur sub-effect! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    // The blur gets the same times and HDR gain as this effect, so both work for the same moment
    // and brightness.
    int64_t now = 0, start = 0, end = 1;
    settings->GetTimes(&now, &start, &end);
    blurSettings->SetTimes(now, start, end);
    blurSettings->SetHdrGain(settings->GetHdrGain());
    // The glow width is the blur radius, passed on unscaled: a width of 5 blurs with a radius of
    // 5.
    blurSettings->SetFloatParam(NV_GAUSSIAN_BLUR_PARAM_RADIUS, width);
    INvVideoFrame* inputs[1] = {alpha};
    const NvResult r = blur->Render(inputs, 1, blurred, blurSettings.Get(), nullptr, 0);
    if (NV_FAILED(r))
        NvError() << "The gaussian blur sub-effect failed! video effect=" << EffectName();
    return r;
}

NvResult CNvSegmentationEdge::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                           INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    INvVideoEffectResourceManager* manager = ResourceManager();
    // Half-float output takes variant 1, any other format variant 0. The intermediate frames share
    // the output's format, so one variant fits both passes.
    const int variant = output->GetPixelFormat() == NV_PIXFMT_GPU_RGBA16F ? 1 : 0;
    if (!EnsurePrograms(variant)) {
        // The picture is shown without a glow, yet the caller still gets a failure.
        NvCopyGpuVideoFrame(input, output, manager);
        return NV_E_FAIL;
    }
    CZebContext* context = CZebContext::GetCurrent();
    CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr;
    if (!context || !pipelines || !input->GetTexture() || !output->GetTexture())
        return NV_E_FAIL;
    // Only the vertex quads of the copy pipeline are used here; the programs are this effect's
    // own.
    const SNvCopyTexture2DPipeline& copy = pipelines->GetCopyTexture2D(0);

    CNvComPtr<INvVideoFrameAllocator> allocator;
    NvResult r = manager->GetGpuVideoFrameAllocator(allocator.ReleaseAndGetAddressOf());
    if (NV_FAILED(r) || !allocator) {
        NvError() << "No GPU frame allocator! video effect=" << EffectName();
        // A success code that comes with a null allocator must not be returned as success, so it
        // becomes a general failure. The frame allocation below does the same.
        return NV_FAILED(r) ? r : NV_E_FAIL;
    }
    SNvImagePosition pos = {0, 0, 0, 0};
    SNvRational par = {1, 1}, proxy = {1, 1};
    output->GetImagePosition(&pos);
    output->GetPixelAspectRatio(&par);
    output->GetProxyScale(&proxy);
    CNvComPtr<INvVideoFrame> alpha, blurred;
    // Both frames take the output's format, position, pixel aspect and proxy scale, so all three
    // images line up in the edge pass.
    r = allocator->AllocateVideoFrame(output->GetPixelFormat(), &pos, &par, &proxy, 0,
                                      alpha.ReleaseAndGetAddressOf());
    // Tried only once the first frame exists; otherwise r keeps the first failure.
    if (NV_SUCCEEDED(r) && alpha)
        r = allocator->AllocateVideoFrame(output->GetPixelFormat(), &pos, &par, &proxy, 0,
                                          blurred.ReleaseAndGetAddressOf());
    if (NV_FAILED(r) || !alpha || !blurred || !alpha->GetTexture() || !blurred->GetTexture()) {
        NvError() << "Failed to allocate the intermediate frames! video effect=" << EffectName();
        return NV_FAILED(r) ? r : NV_E_FAIL;
    }

    // Alpha pass: the input's coverage into all four channels.
    CZebBuffer* inputQuad = copy.quads[CNvCommonPipelines::QuadFor(input->GetTexture(), false, false)];
    const SZebResourceBinding alphaBindings[1] = {
        SZebResourceBinding::InitTexture(0, 3, input->GetTexture(), m_samplers[0])};
    // This description is filled again for the edge pass, so a field set for only one of the
    // passes would carry over into the other.
    SNvGpuPassDesc pass;
    pass.target = alpha->GetTexture();
    pass.pipeline = m_alphaPrograms[variant];
    pass.vertices = inputQuad;
    pass.bindings = alphaBindings;
    pass.bindingCount = 1;
    if (!inputQuad || NV_FAILED(NvEncodeGpuPass(pass))) {
        NvError() << "No command buffer for the alpha pass! video effect=" << EffectName();
        return NV_E_FAIL;
    }

    // Without its blur the glow pass would read an undrawn frame: the output is left transparent.
    const double width = NvReadFloatParam(settings, NV_SEGMENTATION_EDGE_PARAM_WIDTH, kDefaultWidth, 0, 1000);
    if (NV_FAILED(BlurAlpha(alpha.Get(), blurred.Get(), width, settings))) {
        // A value-initialised clear value is zero in every channel.
        SZebClearValue transparent{};
        const SZebSize size = output->GetTexture()->Size();
        context->ClearTexture(output->GetTexture(), transparent, 0, 0, size.width, size.height, 0, 0);
        return NV_E_FAIL;
    }

    float color[4];
    NvReadColorParam(settings, NV_SEGMENTATION_EDGE_PARAM_COLOR, kDefaultColor, color);
    // Premultiplies the colour by its alpha: (1, 0.5, 0, 0.5) becomes (0.5, 0.25, 0). The fourth
    // float is the padding.
    float block[4] = {color[0] * color[3], color[1] * color[3], color[2] * color[3], 0.0f};
    const float gain = settings->GetHdrGain();
    // Gain applies only to half-float output, which can hold values above 1: with a gain of 2 the
    // block above becomes (1, 0.5, 0). Gains up to 1, infinity and NaN leave the colour alone.
    if (variant == 1 && gain > 1.0f && std::isfinite(gain))
        for (int i = 0; i < 3; ++i)
            block[i] *= gain;
    // The alpha and blurred frames are drawn alike, so one quad reads both.
    CZebBuffer* edgeQuad = copy.quads[CNvCommonPipelines::QuadFor(alpha->GetTexture(), false, false)];
    // The block has to be in the buffer before the pass that reads it is encoded.
    if (!edgeQuad || !NvWriteGpuBuffer(m_uniforms, block, kUniformBytes))
        return NV_E_FAIL;
    // Slot 0 is the colour block, slot 1 the sharp alpha and slot 2 the blurred one; the edge
    // shader relies on this order.
    const SZebResourceBinding edgeBindings[3] = {
        SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
        SZebResourceBinding::InitTexture(1, 3, alpha->GetTexture(), m_samplers[0]),
        SZebResourceBinding::InitTexture(2, 3, blurred->GetTexture(), m_samplers[1])};
    // All five fields are replaced, so nothing of the alpha pass remains.
    pass.target = output->GetTexture();
    pass.pipeline = m_edgePrograms[variant];
    pass.vertices = edgeQuad;
    pass.bindings = edgeBindings;
    pass.bindingCount = 3;
    if (NV_FAILED(NvEncodeGpuPass(pass))) {
        NvError() << "No command buffer for the edge pass! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

NvResult NvCreateSegmentationEdgeDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    // The template ties the name to this descriptor class; the effect factory below names the same
    // class, so both describe the same parameters.
    return NvCreateBuiltinVideoEffectDescriptor<CNvSegmentationEdgeDesc>(name, descriptor);
}

NvResult NvCreateSegmentationEdge(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                  uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvSegmentationEdge, CNvSegmentationEdgeDesc>(name, manager, managerFlag,
                                                                                   effect);
}

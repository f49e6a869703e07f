/*
 * Applies a mask to a clip, drawn either from a text description or from a list of regions.
 * RenderEffect picks the path: regions are handed to the "shape mask" sub-effect, while a text
 * mask is rendered by the "storyboard" sub-effect into a temporary frame and then blended over a
 * copy of the input. InitRenderer must have fetched both sub-effects first. The storyboard's own
 * context is created on demand and lives inside this effect's context, so it carries over from one
 * frame to the next. When neither kind of mask is set, the input passes unchanged.
 */
#include "engine/effects/nv_mask_generator.h"

#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_mask_generator_region_info.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/effects/nv_shape_mask.h"
#include "engine/effects/nv_storyboard_desc.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>

namespace {

// Returns null both when the name is unknown and when the object is no video effect, so callers
// need a single check. The pointer holds its own reference.
CNvComPtr<INvVideoEffect> NamedEffect(CNvBaseVideoEffect* parent, const char* name)
{
    CNvComPtr<INvUnknown> object;
    parent->GetNamedObject(CNvByteArray(name), object.ReleaseAndGetAddressOf());
    CNvComPtr<INvVideoEffect> effect;
    if (object)
        object->QueryInterface(IID_INvVideoEffect, reinterpret_cast<void**>(effect.ReleaseAndGetAddressOf()));
    return effect;
}

// Regions to draw: an object that is a region info with at least one region. An empty list (the
// descriptor's default object) counts as none.
bool HasRegions(INvEffectSettings* s)
{
    CNvComPtr<CNvFxArbitraryData> object;
    s->GetObjectParam(NV_MASK_GENERATOR_PARAM_REGION_INFO, object.ReleaseAndGetAddressOf());
    // The list belongs to the object, so it may be read only while the smart pointer above holds
    // that object.
    const CNvList<SNvMaskRegion>* regions = object ? object->MaskRegions() : nullptr;
    return regions && !regions->isEmpty();
}

} // namespace

// These strings have to match the ones InitRenderer looks up; a name missing here would make its
// lookup fail.
void CNvMaskGeneratorDesc::GetSubEffectNames(CNvList<CNvByteArray>* names)
{
    if (!names)
        return;
    names->append(CNvByteArray("storyboard"));
    names->append(CNvByteArray("shape mask"));
}

// RenderTextMask and OnUpdateContext cast back to this context type, because it is what stores the
// storyboard's context.
NvResult CNvMaskGeneratorDesc::MakeEffectContext(CNvBaseEffectContext** context)
{
    if (!context)
        return NV_E_NULL_POINTER;
    *context = new CNvMaskGeneratorContext(this);
    return NV_NOERROR;
}

// The defaults set neither regions nor a text description, so untouched settings make the effect a
// pass-through.
void CNvMaskGeneratorDesc::DefineParams()
{
    DefineFloatParam(100, 0, 0, 1000);           // feather width
    DefineObjectParam(200, nullptr);             // region info
    DefineBoolParam(300, false);                 // keep rgb
    DefineBoolParam(400, false);                 // inverse region
    DefineStringParam(500, 0, CNvString("ndc")); // coordinate system
    DefineBoolParam(600, true);                  // feather compensation
    DefineStringParam(700, 1, CNvString());      // text mask description string
    DefineBoolParam(1000, false);                // is caption
}

void CNvMaskGeneratorContext::ResetState()
{
    // The nested context is absent until a text mask is updated or rendered for the first time. It
    // is reset in place, not replaced.
    if (storyboardContext)
        storyboardContext->Reset();
}

void CNvMaskGeneratorContext::ReleaseResources()
{
    // Only the resources go; the nested context itself stays attached and is used again by later
    // calls.
    if (storyboardContext)
        storyboardContext->ReleaseResourcesOnce();
}

CNvMaskGenerator::~CNvMaskGenerator()
{
    // Called here because once this destructor has finished, a virtual call from the base class no
    // longer reaches this class's cleanup.
    DoCleanupRenderer();
}

bool CNvMaskGenerator::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* s, INvEffectContext*, int32_t,
                                     int32_t* inputIndex)
{
    // Either source of a mask is enough to require a render. Null settings also answer false, and
    // must be tested first because the other checks read from them.
    if (!s || HasRegions(s) || !s->GetStringParam(NV_MASK_GENERATOR_PARAM_TEXT_MASK_DESCRIPTION).isEmpty())
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvMaskGenerator::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    // Nothing of this class has been acquired yet, so this return needs no cleanup, unlike the one
    // below.
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_FAIL;
    SZebSamplerDesc linear;
    linear.minFilter = linear.magFilter = 2;
    m_sampler = context->GetCachedSampler(0, linear);
    m_storyboard = NamedEffect(this, "storyboard");
    m_shapeMask = NamedEffect(this, "shape mask");
    // Both sub-effects are required up front, whichever mask is later asked for, so the render
    // paths can use them without fetching them again.
    if (!m_sampler || !m_storyboard || !m_shapeMask) {
        NvError() << "Sub-effects of the mask generator are missing! video effect=" << EffectName();
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvMaskGenerator::DoCleanupRenderer()
{
    NvReleaseRef(m_sampler);
    // Programs and quad buffer are released together, as TextCompositeProgram takes an existing
    // program to mean that the quad exists too.
    for (auto& p : m_composite)
        NvReleaseRef(p);
    NvReleaseRef(m_quad);
    m_storyboard.Reset();
    m_shapeMask.Reset();
}

// Builds the blending program for a variant on first use (1 for half-float output, 0 otherwise)
// and keeps it. A null result means that the text mask cannot be drawn.
CZebGraphicsPipelineState* CNvMaskGenerator::TextCompositeProgram(int variant)
{
    // A reference to the cache slot, so assigning p below stores the program for later calls.
    CZebGraphicsPipelineState*& p = m_composite[variant];
    if (p)
        return p;
    // Two floats of position at byte 0 and two of texture coordinate at byte 8 make 16 bytes per
    // vertex, the row layout of the quad in RenderTextMask.
    static const SNvProgramAttribute kQuad[2] = {{2, 0}, {2, 8}};
    SNvProgramDesc desc;
    desc.vertexShader = QStringLiteral(":/shaders/DrawIdentityTexture2DCommon.vert.kvc");
    desc.fragmentShader = QStringLiteral(":/shaders/CopyTexture2DCommon.frag.kvc");
    desc.attributes = kQuad;
    desc.attributeCount = 2;
    // The input (already in the output) where the mask is opaque, the mask's own colour where it
    // is not; alpha is the mask's.
    desc.blend = true;
    // Colour becomes mask * (1 - a) + input * a, where a is the mask's alpha. A mask of 0.4 with
    // alpha 0.25 over an input of 0.8 gives 0.3 + 0.2 = 0.5.
    desc.srcFactor = ZEB_BLEND_ONE_MINUS_SRC_ALPHA;
    desc.dstFactor = ZEB_BLEND_SRC_ALPHA;
    desc.op = ZEB_BLEND_OP_ADD;
    // Alpha is blended apart from colour: factors one and zero replace the input's alpha, so 0.25
    // in the example above stays 0.25.
    desc.srcAlpha = ZEB_BLEND_ONE;
    desc.dstAlpha = ZEB_BLEND_ZERO;
    desc.alphaOp = ZEB_BLEND_OP_ADD;
    CZebContext* context = CZebContext::GetCurrent();
    p = NvCreateEffectProgram(context, variant == 1, desc, "Failed to load the text mask shaders!", EffectName());
    // Four vertices of 16 bytes make 64. One buffer serves both variants, as the vertices do not
    // depend on the pixel format.
    if (p && !m_quad && context)
        m_quad = context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, 64);
    // A program without its quad is given back, because the early return above would otherwise
    // hand it out on the next call with no buffer to draw from.
    if (p && !m_quad)
        NvReleaseRef(p);
    return p;
}

// Translates this effect's settings into a new storyboard settings object on every call. Updating
// and rendering both go through here, so the storyboard gets the same description and flags in
// either case. An empty pointer means failure.
CNvComPtr<INvEffectSettings> CNvMaskGenerator::StoryboardSettings(INvEffectSettings* s)
{
    CNvComPtr<INvEffectSettings> ss;
    if (!m_storyboard || NV_FAILED(m_storyboard->CreateEffectSettings(ss.ReleaseAndGetAddressOf())) || !ss)
        return CNvComPtr<INvEffectSettings>();
    ss->SetStringParam(NV_STORYBOARD_PARAM_DESCRIPTION_STRING,
                       s->GetStringParam(NV_MASK_GENERATOR_PARAM_TEXT_MASK_DESCRIPTION));
    ss->SetBoolParam(NV_STORYBOARD_PARAM_NO_BACKGROUND,
                     true); // the storyboard starts from a transparent picture
    ss->SetBoolParam(NV_STORYBOARD_PARAM_IS_CAPTION, s->GetBoolParam(NV_MASK_GENERATOR_PARAM_IS_CAPTION));
    return ss;
}

void CNvMaskGenerator::EnsureStoryboardContext(INvEffectContext* context)
{
    auto* own = dynamic_cast<CNvMaskGeneratorContext*>(context);
    // Null or foreign contexts fail the cast and are left alone, which also makes the use of
    // context below valid. The flag keeps later calls from making a second context.
    if (!own || own->storyboardContextMade || !m_storyboard)
        return;
    CNvComPtr<INvEffectContext> made;
    // The nested context takes the creation flag of the outer one. The made flag is set only on
    // success, so a failed attempt is repeated at the next update or render.
    if (NV_SUCCEEDED(m_storyboard->CreateEffectContext(context->GetCreationFlag(), made.ReleaseAndGetAddressOf())) &&
        made) {
        own->storyboardContext = made;
        own->storyboardContextMade = true;
    }
}

void CNvMaskGenerator::OnUpdateContext(INvEffectContext* context, INvEffectSettings* s, void* argument, uint8_t flag)
{
    // An update can come before the first render, so the nested context may have to be made here.
    EnsureStoryboardContext(context);
    auto* own = dynamic_cast<CNvMaskGeneratorContext*>(context);
    CNvComPtr<INvEffectSettings> ss = StoryboardSettings(s);
    if (!ss || !own || !own->storyboardContext)
        return;
    // The argument and flag are forwarded untouched; only the context and the settings are swapped
    // for the storyboard's own.
    m_storyboard->UpdateContext(own->storyboardContext.Get(), ss.Get(), argument, flag);
}

// Passes the region parameters on to the shape mask. Where there is nothing to draw or no settings
// can be made, it copies the input and reports success.
NvResult CNvMaskGenerator::RenderRegionMask(INvVideoFrame* input, INvVideoFrame* output, INvEffectSettings* s)
{
    INvVideoEffectResourceManager* manager = ResourceManager();
    if (!HasRegions(s)) {
        // No regions: the clip stays as it is, as the pass-through question says.
        NvCopyGpuVideoFrame(input, output, manager);
        return NV_NOERROR;
    }
    CNvComPtr<INvEffectSettings> ms;
    if (NV_FAILED(m_shapeMask->CreateEffectSettings(ms.ReleaseAndGetAddressOf())) || !ms) {
        NvCopyGpuVideoFrame(input, output, manager);
        return NV_NOERROR;
    }
    CNvComPtr<CNvFxArbitraryData> regions;
    s->GetObjectParam(NV_MASK_GENERATOR_PARAM_REGION_INFO, regions.ReleaseAndGetAddressOf());
    // The shape mask has parameter ids of its own, so each value is carried over by hand. A
    // parameter added to the descriptor has no effect on region masks until it is forwarded here
    // too.
    ms->SetObjectParam(NV_SHAPE_MASK_PARAM_REGION_INFO, regions.Get());
    ms->SetBoolParam(NV_SHAPE_MASK_PARAM_KEEP_RGB, s->GetBoolParam(NV_MASK_GENERATOR_PARAM_KEEP_RGB));
    ms->SetBoolParam(NV_SHAPE_MASK_PARAM_INVERSE_REGION, s->GetBoolParam(NV_MASK_GENERATOR_PARAM_INVERSE_REGION));
    ms->SetStringParam(NV_SHAPE_MASK_PARAM_COORDINATE_SYSTEM,
                       s->GetStringParam(NV_MASK_GENERATOR_PARAM_COORDINATE_SYSTEM));
    ms->SetBoolParam(NV_SHAPE_MASK_PARAM_FEATHER_COMPENSATION,
                     s->GetBoolParam(NV_MASK_GENERATOR_PARAM_FEATHER_COMPENSATION));
    // The shape mask reads its feather width within range (NaN as 0) itself.
    ms->SetFloatParam(NV_SHAPE_MASK_PARAM_FEATHER_WIDTH, s->GetFloatParam(NV_MASK_GENERATOR_PARAM_FEATHER_WIDTH));
    INvVideoFrame* inputs[1] = {input};
    // The shape mask writes straight to the output, and its result is returned as it is.
    return m_shapeMask->Render(inputs, 1, output, ms.Get(), nullptr, 0);
}

// Needs TextCompositeProgram to have succeeded for this variant, since the final pass uses the
// stored program and quad without creating them. The mask is rendered first, then the input is
// copied, then the two are blended.
NvResult CNvMaskGenerator::RenderTextMask(int variant, INvVideoFrame* input, INvVideoFrame* output,
                                          INvEffectSettings* s, INvEffectContext* context)
{
    INvVideoEffectResourceManager* manager = ResourceManager();
    // Any missing piece leaves the clip shown and the render failed, never an undrawn output.
    auto fail = [&](const char* what) {
        NvError() << what << " video effect=" << EffectName();
        NvCopyGpuVideoFrame(input, output, manager);
        return NV_E_FAIL;
    };
    CNvComPtr<INvEffectSettings> ss = StoryboardSettings(s);
    if (!ss)
        return fail("No storyboard settings for the text mask!");
    // Repeated here because a render may arrive without an earlier update; it does nothing if the
    // context was already made.
    EnsureStoryboardContext(context);
    auto* own = dynamic_cast<CNvMaskGeneratorContext*>(context);
    if (!own || !own->storyboardContext)
        return fail("No storyboard context for the text mask!");
    CZebContext* zeb = CZebContext::GetCurrent();
    if (!zeb || !manager->GetCommonPipelines())
        return fail("No render context for the text mask!");
    CNvComPtr<INvVideoFrameAllocator> allocator;
    CNvComPtr<INvVideoFrame> mask;
    // Neutral starting values, in case a getter below leaves its argument unwritten.
    SNvImagePosition pos = {0, 0, 0, 0};
    SNvRational par = {1, 1}, proxy = {1, 1};
    output->GetImagePosition(&pos);
    output->GetPixelAspectRatio(&par);
    output->GetProxyScale(&proxy);
    // The mask frame copies the output's format, position, pixel aspect and proxy scale, so the
    // full quad below lays it over the output without any placement.
    if (NV_FAILED(manager->GetGpuVideoFrameAllocator(allocator.ReleaseAndGetAddressOf())) || !allocator ||
        NV_FAILED(allocator->AllocateVideoFrame(output->GetPixelFormat(), &pos, &par, &proxy, 0,
                                                mask.ReleaseAndGetAddressOf())) ||
        !mask || !mask->GetTexture())
        return fail("alloc video frame error!");
    int64_t current = 0, start = 0, end = 1;
    // The storyboard needs the clip's times to animate; if they cannot be read, its settings keep
    // the times they were created with.
    if (NV_SUCCEEDED(s->GetTimes(&current, &start, &end)))
        ss->SetTimes(current, start, end);
    INvVideoFrame* inputs[1] = {input};
    if (NV_FAILED(m_storyboard->Render(inputs, 1, mask.Get(), ss.Get(), own->storyboardContext.Get(), 0)))
        return fail("Render storyboard of the text mask failed!");
    // Must come before the blend pass, which reads the output's present content as its destination
    // colour.
    NvCopyGpuVideoFrame(input, output, manager);
    CZebTexture* t = mask->GetTexture();
    float quad[4][4];
    for (int c = 0; c < 4; ++c) {
        float xy[2];
        zeb->GetQuadCorner(c, xy);
        const float v = xy[1] > 0 ? 1.0f : 0.0f;
        quad[c][0] = xy[0];
        quad[c][1] = xy[1];
        quad[c][2] = xy[0] > 0 ? 1.0f : 0.0f;
        // Corners at +1 take texture coordinate 1 and the others 0, with v flipped for textures
        // stored top-down. The corner at y = +1 gets v = 1 on a bottom-up mask and v = 0 on a
        // top-down one.
        quad[c][3] = t->IsBottomUp() ? v : 1.0f - v;
    }
    if (!NvWriteGpuBuffer(m_quad, quad, sizeof(quad)))
        return fail("The text mask cannot be drawn!");
    const SZebResourceBinding binding = SZebResourceBinding::InitTexture(0, 3, t, m_sampler);
    SNvGpuPassDesc pass;
    pass.target = output->GetTexture();
    pass.pipeline = m_composite[variant];
    pass.vertices = m_quad;
    pass.bindings = &binding;
    pass.bindingCount = 1;
    // Keeps the input copied above; clearing the target would leave the blend nothing to mix the
    // mask with.
    pass.loadAction = ZEB_LOAD_LOAD;
    if (NV_FAILED(NvEncodeGpuPass(pass)))
        return fail("The text mask cannot be drawn!");
    return NV_NOERROR;
}

NvResult CNvMaskGenerator::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                        INvEffectSettings* s, INvEffectContext* context, int32_t)
{
    const int variant = IsHalfFloatGpuFrame(output) ? 1 : 0;
    // The text description takes precedence: when both are set, the regions are ignored.
    if (s->GetStringParam(NV_MASK_GENERATOR_PARAM_TEXT_MASK_DESCRIPTION).isEmpty())
        return RenderRegionMask(inputs[0], output, s);
    // Checked before the storyboard is rendered, so a missing program costs no wasted mask. The
    // clip still shows, but the failure is reported.
    if (!TextCompositeProgram(variant)) {
        NvCopyGpuVideoFrame(inputs[0], output, ResourceManager());
        return NV_E_FAIL;
    }
    return RenderTextMask(variant, inputs[0], output, s, context);
}

NvResult NvCreateMaskGeneratorDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvMaskGeneratorDesc>(name, descriptor);
}

NvResult NvCreateMaskGenerator(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                               uint8_t managerFlag, INvVideoEffect** effect)
{
    // Pairs the effect with the descriptor whose sub-effect names and context type it depends on.
    return NvCreateBuiltinVideoEffect<CNvMaskGenerator, CNvMaskGeneratorDesc>(name, manager, managerFlag, effect);
}

/*
 * Renders a transition between two video frames whose shape comes from a storyboard-drawn mask.
 * `RenderEffect` evaluates the source and destination tracks for the current time, draws each
 * input through its track's transform and opacity, renders the mask storyboard into a frame of its
 * own, combines the three in one pass and finally draws an optional overlay storyboard on the
 * output. Mask and overlay are both rendered by one internal storyboard effect, fetched in
 * `InitRenderer`, each with its own sub-context held by the wipe context. `PrepareFrame` fills the
 * per-render `SFrame` that the drawing steps share, so it has to run before them.
 */
#include "engine/storyboard/nv_storyboard_wipe_effect.h"

#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/effects/nv_storyboard_desc.h"
#include "engine/effects/nv_storyboard_wipe_desc.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_centered_rect.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/zeb_buffer_upload_manager.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "engine/storyboard/nv_storyboard_description.h"
#include "engine/storyboard/nv_storyboard_effect_context.h"
#include "engine/storyboard/nv_storyboard_filter.h"
#include "engine/storyboard/nv_storyboard_layer.h"
#include "engine/storyboard/nv_storyboard_layer_programs.h"
#include "engine/storyboard/nv_storyboard_render_math.h"
#include "engine/storyboard/nv_storyboard_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// Marks a time that has not been filled in. Zero would not do, as it is an ordinary position on a
// timeline.
constexpr int64_t kNoPosition = std::numeric_limits<int64_t>::min();

// Four pairs of floats at byte offsets 0, 8, 16 and 24: the position, then the texture coordinates
// for source, destination and mask. `DrawWipe` fills its vertices in this order, and the stride of
// 32 in `EnsureWipeProgram` must match.
const SNvProgramAttribute kWipeAttributes[4] = {{2, 0}, {2, 8}, {2, 16}, {2, 24}};

CNvRectF FrameRectOf(const SNvImagePosition& position, const SNvRational& aspect, const SNvRational& proxy)
{
    // Negative sizes are raised to 0 before the cast, since -1 as an unsigned number would become
    // 4294967295.
    CNvCenteredRect centred{uint32_t(std::max(0, position.width)), uint32_t(std::max(0, position.height)),
                            position.reserved1, position.reserved2};
    return centred.ToRectF(aspect, proxy);
}

// v of a texture's top and bottom edges: 1 at the top for rows stored bottom first.
void EdgeV(CZebTexture* texture, float* top, float* bottom)
{
    // A null texture is treated as stored top first, giving 0 at the top and 1 at the bottom.
    const bool bottomUp = texture && texture->IsBottomUp();
    *top = bottomUp ? 1.0f : 0.0f;
    *bottom = bottomUp ? 0.0f : 1.0f;
}

} // namespace

// Values of one render call, living on the stack of `RenderEffect`. The layers are owned here and
// stay null when the description has no such track. While `sceneKnown` is false, `sceneRect` is
// not usable and `DrawTrackImage` passes pictures through unchanged.
struct CNvStoryboardWipe::SFrame
{
    SNvImagePosition position{0, 0, 0, 0};
    SNvRational aspect{1, 1};
    SNvRational proxy{1, 1};
    CNvRectF rect;
    std::unique_ptr<SNvStoryboardLayer> sourceLayer;
    std::unique_ptr<SNvStoryboardLayer> destinationLayer;
    CNvRectF sceneRect;
    bool sceneKnown = false;
    float hdrGain = 1;
};

// --- descriptor ---------------------------------------------------------------------------------

NvResult CNvStoryboardWipeDesc::MakeEffectContext(CNvBaseEffectContext** context)
{
    // The context made here is the type `OnUpdateContext` and `RenderEffect` cast to; given
    // another kind, the first does nothing and the second fails.
    if (!context)
        return NV_E_NULL_POINTER;
    *context = new CNvStoryboardWipeEffectContext(this);
    return NV_NOERROR;
}

void CNvStoryboardWipeDesc::GetSubEffectNames(CNvList<CNvByteArray>* names)
{
    // Names the effects that a wipe depends on: those the storyboard filters use, and the
    // "storyboard" effect that `InitRenderer` looks up under this same name.
    AppendStoryboardFilterEffectNames(names);
    names->append(CNvByteArray("storyboard"));
}

// --- effect -------------------------------------------------------------------------------------

CNvStoryboardWipe::~CNvStoryboardWipe()
{
    DoCleanupRenderer();
}

NvResult CNvStoryboardWipe::InitRenderer()
{
    // The base class goes first, and its failure is passed on before anything is created here.
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_FAIL;
    for (int i = 0; i < 3; ++i) {
        // The old reference is let go before the member is overwritten, so that a repeated
        // initialisation does not leak samplers. The track sampler and the storyboard below follow
        // the same rule.
        NvReleaseRef(m_wipeSamplers[i]);
        m_wipeSamplers[i] = context->GetCachedSampler(i, SZebSamplerDesc()); // nearest, clamp
    }
    // Track pictures are scaled and turned by their layer, so they are sampled linearly, unlike
    // the inputs of the final wipe pass.
    SZebSamplerDesc linear;
    linear.minFilter = linear.magFilter = 2;
    NvReleaseRef(m_trackSampler);
    m_trackSampler = context->GetCachedSampler(0, linear);
    NvReleaseRef(m_storyboard);
    INvUnknown* object = nullptr;
    GetNamedObject("storyboard", &object);
    // `QueryInterface` takes a reference of its own for `m_storyboard`, so the one in `object` is
    // released here. Without a storyboard object initialisation still succeeds; mask and overlay
    // are then simply not drawn.
    if (object) {
        object->QueryInterface(IID_INvVideoEffect, reinterpret_cast<void**>(&m_storyboard));
        object->Release();
    }
    return NV_NOERROR;
}

void CNvStoryboardWipe::DoCleanupRenderer()
{
    // Gives back what `InitRenderer` and `EnsureWipeProgram` stored in members. The track pipeline
    // and its buffers are not among them, as they belong to the common pipelines.
    for (auto& s : m_wipeSamplers)
        NvReleaseRef(s);
    NvReleaseRef(m_trackSampler);
    for (auto& p : m_wipePrograms)
        NvReleaseRef(p);
    NvReleaseRef(m_wipeVertices);
    NvReleaseRef(m_wipeUniforms);
    NvReleaseRef(m_storyboard);
}

void CNvStoryboardWipe::PreparePrograms()
{
    // Only variant 0 is made ready ahead of time. Variant 1, for RGBA16F output, is built when
    // `RenderEffect` first meets such a frame.
    EnsureTrackProgram(0);
    EnsureWipeProgram(0);
}

// Checks that the shared drawing record is complete for the variant; nothing is stored here, and
// `DrawTrackImage` fetches the same record again. Both must choose the record number alike: 2 for
// variant 1, 0 otherwise.
bool CNvStoryboardWipe::EnsureTrackProgram(int32_t variant)
{
    INvVideoEffectResourceManager* manager = ResourceManager();
    CNvCommonPipelines* common = manager ? manager->GetCommonPipelines() : nullptr;
    if (!common || !CZebContext::GetCurrent())
        return false;
    // The buffers are shared with every other user of the common record.
    const SNvDrawSmoothTexture2DPipeline& draw = common->GetDrawSmoothTexture2D(variant == 1 ? 2 : 0, false);
    return draw.pipeline && draw.uniforms && draw.vertices && draw.indices;
}

// Builds the wipe pipeline of a variant (0, or 1 for RGBA16F output) and the two buffers both
// variants share. A piece that could not be made leaves the function answering false, and a later
// call tries again for whatever is still missing.
bool CNvStoryboardWipe::EnsureWipeProgram(int32_t variant)
{
    CZebContext* context = CZebContext::GetCurrent();
    // The usual path on later frames: with program and buffers in place nothing is created.
    if (m_wipePrograms[variant] && m_wipeVertices && m_wipeUniforms)
        return true;
    if (!context)
        return false;
    if (!m_wipePrograms[variant]) {
        SNvProgramDesc desc;
        desc.vertexShader = QStringLiteral(":/shaders/StoryboardWipe.vert.kvc");
        desc.fragmentShader = QStringLiteral(":/shaders/StoryboardWipe.frag.kvc");
        desc.stride = 32;
        desc.attributes = kWipeAttributes;
        desc.attributeCount = 4;
        m_wipePrograms[variant] =
            NvCreateEffectProgram(context, variant == 1, desc, "Failed to load the storyboard wipe shaders!", EffectName());
        if (!m_wipePrograms[variant])
            return false;
    }
    // 128 bytes are four vertices of 32 bytes each; the uniform buffer's 64 bytes are one 4x4
    // float matrix. `DrawWipe` writes just these sizes, so a larger vertex or uniform block means
    // changing both places.
    if (!m_wipeVertices)
        m_wipeVertices = context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, 128);
    if (!m_wipeUniforms)
        m_wipeUniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, 64);
    return m_wipeVertices && m_wipeUniforms;
}

// Translates the wipe's settings into settings for the internal storyboard, either for the overlay
// or for the mask. An empty result means there is nothing to draw, and callers skip the pass; a
// non-empty one also proves that `m_storyboard` is set, so they can use it without another test.
CNvComPtr<INvEffectSettings> CNvStoryboardWipe::BuildStoryboardSettings(INvEffectSettings* settings, bool overlay)
{
    if (!m_storyboard || !settings)
        return {};
    CNvComPtr<INvEffectSettings> made;
    m_storyboard->CreateEffectSettings(made.ReleaseAndGetAddressOf());
    if (!made)
        return {};
    if (overlay) {
        // The overlay can be given only as a file; the mask can be a file or a text.
        const CNvString file = settings->GetStringParam(NV_STORYBOARD_WIPE_PARAM_OVERLAY_DESCRIPTION_FILE);
        if (file.isEmpty())
            return {};
        made->SetStringParam(NV_STORYBOARD_PARAM_DESCRIPTION_FILE, file);
    } else {
        const CNvString file = settings->GetStringParam(NV_STORYBOARD_WIPE_PARAM_MASK_DESCRIPTION_FILE);
        const CNvString text = settings->GetStringParam(NV_STORYBOARD_WIPE_PARAM_MASK_DESCRIPTION_STRING);
        // A file wins over a text when both are set. `LoadMask` uses the same precedence, and the
        // two must agree, or the tracks would come from another description than the mask.
        if (!file.isEmpty()) {
            made->SetStringParam(NV_STORYBOARD_PARAM_DESCRIPTION_FILE, file);
        } else if (!text.isEmpty()) {
            // A mask text alone is the mask: its sources resolve in the embedded resources unless a
            // folder is given, as the wipe context reads it.
            const CNvString folder = settings->GetStringParam(NV_STORYBOARD_WIPE_PARAM_MASK_RESOURCE_DIR);
            made->SetStringParam(NV_STORYBOARD_PARAM_RESOURCE_DIR,
                                 folder.isEmpty() ? QStringLiteral(":/") : folder);
            made->SetStringParam(NV_STORYBOARD_PARAM_DESCRIPTION_STRING, text);
        } else {
            return {};
        }
    }
    made->SetBoolParam(NV_STORYBOARD_PARAM_NO_BACKGROUND,
                       settings->GetBoolParam(NV_STORYBOARD_WIPE_PARAM_NO_BACKGROUND));
    made->SetMenuParam(NV_STORYBOARD_PARAM_FILL_MODE,
                       settings->GetMenuParam(NV_STORYBOARD_WIPE_PARAM_FILL_MODE));
    // Written only when on; otherwise the new settings keep their own default.
    if (settings->GetBoolParam(NV_STORYBOARD_WIPE_PARAM_STRETCH_TIME))
        made->SetBoolParam(NV_STORYBOARD_PARAM_STRETCH_TIME, true);
    int64_t current = 0, start = 0, end = -1;
    // The sub-storyboard runs on the wipe's own clock, so that mask and overlay stay in step with
    // the tracks evaluated in `PrepareFrame`.
    settings->GetTimes(&current, &start, &end);
    made->SetTimes(current, start, end);
    return made;
}

void CNvStoryboardWipe::LoadMask(CNvStoryboardWipeEffectContext* context, INvEffectSettings* settings)
{
    // The parse context belongs to the concrete storyboard class, hence the cast. Without it the
    // context is left as it was, and `PrepareFrame` works with whatever description it holds.
    auto* storyboard = dynamic_cast<CNvStoryboard*>(m_storyboard);
    CNvStoryboardParseContext* parse = storyboard ? storyboard->ParseContext() : nullptr;
    if (!parse || !context || !settings)
        return;
    // The description is loaded into the wipe context for its source and destination tracks, scene
    // size and duration. The mask picture itself is drawn separately, from the settings made by
    // `BuildStoryboardSettings`.
    const CNvString file = settings->GetStringParam(NV_STORYBOARD_WIPE_PARAM_MASK_DESCRIPTION_FILE);
    if (!file.isEmpty())
        context->LoadDescriptionFile(parse, file);
    else
        context->LoadDescriptionString(
            parse, settings->GetStringParam(NV_STORYBOARD_WIPE_PARAM_MASK_DESCRIPTION_STRING));
}

// Brings the wipe context up to date and forwards the update to the sub-contexts. The order
// matters: the description is loaded, the sub-objects are ensured, and only then are the mask and
// overlay contexts asked for, each of which may be null.
void CNvStoryboardWipe::OnUpdateContext(INvEffectContext* context, INvEffectSettings* settings, void* /*argument*/,
                                        uint8_t flag)
{
    auto* wipe = dynamic_cast<CNvStoryboardWipeEffectContext*>(context);
    if (!wipe || !m_storyboard)
        return;
    CNvComPtr<INvEffectDescriptor> descriptor;
    m_storyboard->GetEffectDescriptor(descriptor.ReleaseAndGetAddressOf());
    LoadMask(wipe, settings);
    wipe->EnsureSubObjects(descriptor.Get());
    // The update is forwarded only when settings can be built too, that is, when a mask file or
    // text is given; the overlay likewise needs its file.
    if (wipe->MaskContext())
        if (CNvComPtr<INvEffectSettings> mask = BuildStoryboardSettings(settings, false))
            m_storyboard->UpdateContext(wipe->MaskContext(), mask.Get(), nullptr, flag);
    if (wipe->OverlayContext())
        if (CNvComPtr<INvEffectSettings> overlay = BuildStoryboardSettings(settings, true))
            m_storyboard->UpdateContext(wipe->OverlayContext(), overlay.Get(), nullptr, flag);
}

void CNvStoryboardWipe::PrepareFrame(INvVideoFrame* output, INvEffectSettings* settings,
                                     CNvStoryboardWipeEffectContext* context, SFrame* frame)
{
    output->GetImagePosition(&frame->position);
    output->GetPixelAspectRatio(&frame->aspect);
    output->GetProxyScale(&frame->proxy);
    // Filled before any early return, since `DrawWipe` needs the rectangle even when no
    // description is available.
    frame->rect = FrameRectOf(frame->position, frame->aspect, frame->proxy);
    LoadMask(context, settings);
    CNvStoryboardDescription* description = context->Description();
    // Returning here leaves the layers null and `sceneKnown` false, so both pictures enter the
    // wipe untransformed.
    if (!description)
        return;
    SNvStoryboardTimeInputs times;
    // Preset so that a time `GetTimes` leaves alone does not look like a real position.
    times.current = kNoPosition;
    times.start = kNoPosition;
    times.end = kNoPosition;
    settings->GetTimes(&times.current, &times.start, &times.end);
    times.duration = description->duration;
    times.stretchTime = settings->GetBoolParam(NV_STORYBOARD_WIPE_PARAM_STRETCH_TIME);
    // A span of zero or less stretches nothing rather than dividing by it.
    const SNvStoryboardFrameTime time = ComputeStoryboardFrameTime(times);
    if (!time.valid) {
        NvError() << "Current time or start time is invalid!";
        return;
    }
    // Gain above 1 is taken over only for RGBA16F output; in other cases `hdrGain` stays at 1.
    if (output->GetPixelFormat() == NV_PIXFMT_GPU_RGBA16F && settings->GetHdrGain() > 1)
        frame->hdrGain = settings->GetHdrGain();
    // `reset` takes ownership of the evaluated layer. Expression variables are read here, which is
    // why `RenderEffect` updates them before calling this function.
    if (description->wipeSrcPresent)
        frame->sourceLayer.reset(description->EvaluateWipeSrcTrack(time.time, context->ExpressionVariables()));
    if (description->wipeDstPresent)
        frame->destinationLayer.reset(description->EvaluateWipeDstTrack(time.time, context->ExpressionVariables()));
    // Width and height are switched together by one flag, so an override is not mixed with the
    // scene's own size.
    const bool override = description->hasSceneSizeOverride;
    const double w = override ? description->sceneWidthOverride : description->sceneWidth;
    const double h = override ? description->sceneHeightOverride : description->sceneHeight;
    frame->sceneRect = ComputeSceneViewRect(
        frame->rect, w, h, int32_t(settings->GetMenuParam(NV_STORYBOARD_WIPE_PARAM_FILL_MODE)));
    // Set last, once layers and scene rectangle are complete.
    frame->sceneKnown = true;
}

// Draws one input into a new frame of the output's size, placed by its track's layer. Whenever
// there is no layer, no known scene, or a resource or GPU step fails, it answers the input picture
// itself, so the wipe can still go on with an untransformed image.
CNvComPtr<INvVideoFrame> CNvStoryboardWipe::DrawTrackImage(int32_t variant, SFrame* frame,
                                                           INvVideoFrameAllocator* allocator, INvVideoFrame* image,
                                                           bool source)
{
    SNvStoryboardLayer* layer = source ? frame->sourceLayer.get() : frame->destinationLayer.get();
    CNvComPtr<INvVideoFrame> same(image);
    CZebContext* context = CZebContext::GetCurrent();
    INvVideoEffectResourceManager* manager = ResourceManager();
    CNvCommonPipelines* common = manager ? manager->GetCommonPipelines() : nullptr;
    if (!layer || !frame->sceneKnown || !context || !common || !image->GetTexture())
        return same;
    CNvComPtr<INvVideoFrame> made;
    // The new frame keeps the picture's pixel format but takes position, aspect and proxy scale
    // from the output, so that it lines up with the mask in the wipe pass.
    if (NV_FAILED(allocator->AllocateVideoFrame(image->GetPixelFormat(), &frame->position, &frame->aspect,
                                                &frame->proxy, 0, made.ReleaseAndGetAddressOf())) ||
        !made || !made->GetTexture())
        return same;
    // A turned or shrunken picture gets the storyboard layers' soft rim: a ramp to transparent half an
    // output pixel wide along its transformed outline, so that its edges are not stair-stepped.
    const SNvDrawSmoothTexture2DPipeline& draw = common->GetDrawSmoothTexture2D(variant == 1 ? 2 : 0, false);
    const CNvRectF& r = frame->sceneRect;
    float top = 0, bottom = 0;
    EdgeV(image->GetTexture(), &top, &bottom);
    const float l = r.left, t = r.top, rt = r.right, b = r.bottom;
    // Twelve vertices {position, texture coordinate, outward offset}: the picture and its outer ring.
    const float vertices[12][6] = {
        {l, t, 0, top, 0, 0},  {l, b, 0, bottom, 0, 0},  {rt, t, 1, top, 0, 0},  {rt, b, 1, bottom, 0, 0},
        {l, t, 0, top, 0, 1},  {l, t, 0, top, -1, 0},    {l, b, 0, bottom, -1, 0}, {l, b, 0, bottom, 0, -1},
        {rt, t, 1, top, 0, 1}, {rt, t, 1, top, 1, 0},    {rt, b, 1, bottom, 1, 0}, {rt, b, 1, bottom, 0, -1},
    };
    // The vertices are the corners of the scene rectangle; the layer's transform enters only
    // through this matrix, not through the vertex data.
    const QMatrix4x4 mvp = NvStoryboardLayerMvp(context->GetClipSpaceCorrection(), r, layer->transform);
    const CNvTransform& m = layer->transform;
    // A picture shrunk to nothing has no outline to push the rim along: it draws nothing.
    const bool degenerate = std::fabs(double(m.m11()) * m.m22() - double(m.m12()) * m.m21()) < 1e-12;
    // The 128 bytes are filled in order: 64 for the matrix, 8 for the pixel size, 4 each for rim
    // width and opacity, which makes 80, and 48 for a 3x3 matrix in padded rows. The write order
    // is the shader's layout and must not change alone.
    uint8_t block[128] = {};
    SZebUniformWriter writer;
    writer.Init(block, 0);
    writer.WriteMat4(mvp.constData());
    // Clip space is 2 units wide, so one pixel of a 1920 wide frame is 2/1920. The rim factor of
    // 0.5 makes that 1/1920, half a pixel. The lower limit of 1 prevents a division by zero.
    const float pixelSize[2] = {2.0f / float(std::max(1, frame->position.width)),
                                2.0f / float(std::max(1, frame->position.height))};
    writer.WriteVec2(pixelSize);
    writer.WriteFloat(degenerate ? 0.0f : 0.5f);
    // Animated opacity can leave the range, so it is limited: 1.3 draws as 1 and -0.2 as 0.
    writer.WriteFloat(degenerate ? 0.0f : float(std::clamp(layer->opacity, 0.0, 1.0)));
    writer.WriteMat3FromTransform(CNvTransform());
    if (!draw.pipeline || !draw.indices || !NvWriteGpuBuffer(draw.vertices, vertices, sizeof(vertices)) ||
        !NvWriteGpuBuffer(draw.uniforms, block, sizeof(block)))
        return same;
    const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, draw.uniforms),
                                            SZebResourceBinding::InitTexture(1, 3, image->GetTexture(), m_trackSampler)};
    SNvGpuPassDesc pass;
    pass.target = made->GetTexture();
    pass.pipeline = draw.pipeline;
    pass.vertices = draw.vertices;
    pass.indices = draw.indices;
    // 42 indices are 14 triangles: two for the picture, two for each of the four edge strips and
    // one for each of the four corners. The vertex order above has to fit the shared index buffer.
    pass.indexCount = 42;
    pass.bindings = entries;
    pass.bindingCount = 2;
    // The picture need not cover the whole frame, and what lies outside must not show the frame's
    // earlier content.
    pass.loadAction = ZEB_LOAD_CLEAR;
    if (NV_FAILED(NvEncodeGpuPass(pass)))
        return same;
    return made;
}

// Combines the two pictures under the mask into `output` with a single quad. The programs must
// have been ensured for this variant first, as the pipeline and buffers are used unchecked. False
// means that nothing usable was drawn.
bool CNvStoryboardWipe::DrawWipe(int32_t variant, SFrame* frame, INvVideoFrame* source, INvVideoFrame* destination,
                                 INvVideoFrame* mask, INvVideoFrame* output)
{
    CZebContext* context = CZebContext::GetCurrent();
    CZebTexture* textures[3] = {source->GetTexture(), destination->GetTexture(), mask->GetTexture()};
    if (!context || !textures[0] || !textures[1] || !textures[2] || !output->GetTexture())
        return false;
    const CNvRectF& r = frame->rect;
    // The corners run left top, left bottom, right top, right bottom, the zigzag of a triangle
    // strip. The tests on `c` below rely on it: 0 and 2 are at the top, 2 and 3 on the right.
    const float corners[4][2] = {{r.left, r.top}, {r.left, r.bottom}, {r.right, r.top}, {r.right, r.bottom}};
    float vertices[32];
    for (int c = 0; c < 4; ++c) {
        const bool atTop = c == 0 || c == 2;
        const float u = c >= 2 ? 1.0f : 0.0f;
        vertices[8 * c + 0] = corners[c][0];
        vertices[8 * c + 1] = corners[c][1];
        for (int t = 0; t < 3; ++t) {
            float top = 0, bottom = 0;
            // Asked for each texture separately, because the three may differ in row order. For
            // the right top corner (c = 2) the mask (t = 2) lands in floats 22 and 23: u is 1, and
            // v is 1 for a bottom-up texture or 0 otherwise.
            EdgeV(textures[t], &top, &bottom);
            vertices[8 * c + 2 + 2 * t] = u;
            vertices[8 * c + 3 + 2 * t] = atTop ? top : bottom;
        }
    }
    // With an identity transform the frame's rectangle is mapped as it stands; the tracks'
    // movement is already in the pictures.
    const QMatrix4x4 mvp = NvStoryboardLayerMvp(context->GetClipSpaceCorrection(), r, CNvTransform());
    if (!NvWriteGpuBuffer(m_wipeVertices, vertices, sizeof(vertices)) ||
        !NvWriteGpuBuffer(m_wipeUniforms, mvp.constData(), 64))
        return false;
    // Binding 0 is the matrix, 1 to 3 are source, destination and mask. The order of `textures`
    // also decides which coordinate pair belongs to which picture, so both must change together.
    const SZebResourceBinding entries[4] = {SZebResourceBinding::InitBuffer(0, 3, m_wipeUniforms),
                                            SZebResourceBinding::InitTexture(1, 3, textures[0], m_wipeSamplers[0]),
                                            SZebResourceBinding::InitTexture(2, 3, textures[1], m_wipeSamplers[1]),
                                            SZebResourceBinding::InitTexture(3, 3, textures[2], m_wipeSamplers[2])};
    SNvGpuPassDesc pass;
    pass.target = output->GetTexture();
    pass.pipeline = m_wipePrograms[variant];
    pass.vertices = m_wipeVertices;
    pass.bindings = entries;
    pass.bindingCount = 4;
    return NV_SUCCEEDED(NvEncodeGpuPass(pass));
}

NvResult CNvStoryboardWipe::RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                                         INvEffectSettings* settings, INvEffectContext* context, int32_t)
{
    // `inputs[0]` is the source and `inputs[1]` the destination; further inputs are not used.
    if (count < 2)
        return NV_E_INVALID_ARGUMENT;
    // The output's format alone picks the variant for both the track and the wipe pipelines.
    const int32_t variant = output->GetPixelFormat() == NV_PIXFMT_GPU_RGBA16F ? 1 : 0;
    if (!EnsureTrackProgram(variant) || !EnsureWipeProgram(variant)) {
        // The source is copied so that the output holds a picture, but the failure is still
        // reported.
        NvCopyGpuVideoFrame(inputs[0], output, ResourceManager());
        return NV_E_FAIL;
    }
    CZebContext* zeb = CZebContext::GetCurrent();
    auto* wipe = dynamic_cast<CNvStoryboardWipeEffectContext*>(context);
    if (!zeb || !wipe)
        return NV_E_FAIL;
    // Must precede `PrepareFrame`, which evaluates the tracks with these variables.
    wipe->UpdateExpressionVariables(settings->GetExpressionVariables());

    SFrame frame;
    PrepareFrame(output, settings, wipe, &frame);

    CNvComPtr<INvVideoFrameAllocator> allocator;
    INvVideoEffectResourceManager* manager = ResourceManager();
    const NvResult got = manager ? manager->GetGpuVideoFrameAllocator(allocator.ReleaseAndGetAddressOf()) : NV_E_FAIL;
    // Covers a call that reports success yet hands over no allocator: the first status would hide
    // it, so `NV_E_FAIL` is returned instead.
    if (NV_FAILED(got) || !allocator)
        return NV_FAILED(got) ? got : NV_E_FAIL;

    // Start as the plain inputs and are replaced only when a filter chain delivers a result.
    CNvComPtr<INvVideoFrame> sourceImage(inputs[0]);
    CNvComPtr<INvVideoFrame> destinationImage(inputs[1]);
    // Wipe tracks carry no filter chains as the description builds them; should one come, it runs
    // through the internal storyboard's filters.
    auto* storyboard = dynamic_cast<CNvStoryboard*>(m_storyboard);
    const CNvString directory = wipe->DescriptionDirectory() + QLatin1Char('/');
    const auto filtered = [&](SNvStoryboardLayer* layer, INvVideoFrame* input, CNvComPtr<INvVideoFrame>* image) {
        if (!layer || layer->filterEffects.isEmpty() || !storyboard)
            return;
        // The manager is ensured first and then asked for, as it may still be absent; the input is
        // then used unfiltered.
        storyboard->EnsureFilterManager(manager);
        if (!storyboard->FilterManager())
            return;
        INvVideoFrame* out = nullptr;
        storyboard->FilterManager()->ApplyFilters(layer->filterEffects, wipe->InstanceContexts(), layer->localTime,
                                                  frame.hdrGain, directory, input, CNvRectF(), &out);
        // The filter's output arrives with a reference already held, so it is adopted rather than
        // counted again.
        if (out)
            *image = CNvComPtr<INvVideoFrame>::Adopt(out);
    };
    filtered(frame.sourceLayer.get(), inputs[0], &sourceImage);
    filtered(frame.destinationLayer.get(), inputs[1], &destinationImage);

    // Filters come before the track drawing, so they work on the untransformed picture and the
    // layer's transform and opacity apply to their result.
    CNvComPtr<INvVideoFrame> sourceTrack =
        DrawTrackImage(variant, &frame, allocator.Get(), sourceImage.Get(), true);
    CNvComPtr<INvVideoFrame> destinationTrack =
        DrawTrackImage(variant, &frame, allocator.Get(), destinationImage.Get(), false);

    CNvComPtr<INvVideoFrame> mask;
    // The mask takes the output's geometry but the first input's pixel format. Unlike a failed
    // track picture, a missing mask ends the render, because the wipe pass cannot run without its
    // texture.
    const NvResult allocated = allocator->AllocateVideoFrame(inputs[0]->GetPixelFormat(), &frame.position,
                                                             &frame.aspect, &frame.proxy, 0,
                                                             mask.ReleaseAndGetAddressOf());
    if (NV_FAILED(allocated) || !mask || !mask->GetTexture())
        return NV_FAILED(allocated) ? allocated : NV_E_FAIL;

    CNvComPtr<INvEffectDescriptor> storyboardDescriptor;
    if (m_storyboard)
        m_storyboard->GetEffectDescriptor(storyboardDescriptor.ReleaseAndGetAddressOf());
    // Repeated here after `PrepareFrame` has loaded the description, so that the mask and overlay
    // contexts fetched below match the current state.
    wipe->EnsureSubObjects(storyboardDescriptor.Get());

    // A pooled mask frame holds whatever it last held: it starts as all source, whether or not a
    // mask is drawn into it.
    const SZebSize maskSize = mask->GetTexture()->Size();
    zeb->ClearTexture(mask->GetTexture(), SZebClearValue(), 0, 0, maskSize.width, maskSize.height, 0, 0);
    CNvComPtr<INvEffectSettings> maskSettings = BuildStoryboardSettings(settings, false);
    if (maskSettings && wipe->MaskContext()) {
        // The sub-context keeps its own expression variables, so they are passed on before its
        // storyboard is rendered. The overlay does the same.
        if (auto* maskContext = dynamic_cast<CNvStoryboardEffectContext*>(wipe->MaskContext()))
            maskContext->UpdateExpressionVariables(settings->GetExpressionVariables());
        // The mask frame is input and output at once: the storyboard draws over the cleared frame.
        INvVideoFrame* in[1] = {mask.Get()};
        m_storyboard->Render(in, 1, mask.Get(), maskSettings.Get(), wipe->MaskContext(), 1);
    }

    if (!DrawWipe(variant, &frame, sourceTrack.Get(), destinationTrack.Get(), mask.Get(), output))
        return NV_E_FAIL;

    // The overlay comes after the wipe, since it is drawn in place over the finished output and
    // the wipe pass would cover it.
    CNvComPtr<INvEffectSettings> overlaySettings = BuildStoryboardSettings(settings, true);
    if (overlaySettings && wipe->OverlayContext()) {
        if (auto* overlayContext = dynamic_cast<CNvStoryboardEffectContext*>(wipe->OverlayContext()))
            overlayContext->UpdateExpressionVariables(settings->GetExpressionVariables());
        // Only the overlay settings receive the gain, as the overlay adds to the visible picture,
        // while the mask only steers the mix.
        overlaySettings->SetHdrGain(frame.hdrGain);
        INvVideoFrame* in[1] = {output};
        m_storyboard->Render(in, 1, output, overlaySettings.Get(), wipe->OverlayContext(), 1);
    }
    return NV_NOERROR;
}

NvResult NvCreateStoryboardWipeEffectDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    // The template ties the given name to the wipe's descriptor class; the status comes straight
    // from the shared factory.
    return NvCreateBuiltinVideoEffectDescriptor<CNvStoryboardWipeDesc>(name, descriptor);
}

NvResult NvCreateStoryboardWipeEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                      uint8_t managerFlag, INvVideoEffect** effect)
{
    // Effect and descriptor class are given as a pair and must stay the matching one, because the
    // descriptor makes the context type that the effect casts to.
    return NvCreateBuiltinVideoEffect<CNvStoryboardWipe, CNvStoryboardWipeDesc>(name, manager, managerFlag, effect);
}

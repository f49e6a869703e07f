/*
 * Renders a 3D storyboard scene into a video frame on the GPU. RenderEffect loads the description,
 * evaluates transforms, camera and lights for the scene time, prepares the source texture of each
 * layer, leaves out layers that cannot be seen and passes the others to DrawLayer in document
 * order. One SNvStoryboard3DFrame carries the state of a render call through the helpers, while
 * the effect object keeps pipelines, uniform buffers, render buffers and image caches from frame
 * to frame. InitRenderer has to create those first, with a GPU context current. When there is no
 * scene to draw yet, DrawBackground fills the output instead.
 */
#include "engine/storyboard/nv_storyboard3d_effect.h"

#include "engine/effects/nv_caf_texture_cache.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_image_texture_cache.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/effects/nv_storyboard3d_desc.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_centered_rect.h"
#include "engine/foundation/nv_log.h"
#include "engine/project/nv_storyboard3d_info.h"
#include "engine/render/abstraction/nv_zeb_resource_holders.h"
#include "engine/render/abstraction/zeb_buffer_upload_manager.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "engine/storyboard/nv_3d_geometry_cache.h"
#include "engine/storyboard/nv_storyboard3d_camera.h"
#include "engine/storyboard/nv_storyboard3d_description.h"
#include "engine/storyboard/nv_storyboard3d_effect_context.h"
#include "engine/storyboard/nv_storyboard3d_image_cache.h"
#include "engine/storyboard/nv_storyboard3d_layer_draw.h"
#include "engine/storyboard/nv_storyboard3d_layer_info.h"
#include "engine/storyboard/nv_storyboard3d_programs.h"
#include "engine/storyboard/nv_storyboard3d_resources_preloader.h"
#include "engine/storyboard/nv_storyboard_effect_element.h"
#include "engine/storyboard/nv_storyboard_filter.h"

#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <cmath>
#include <deque>

// What one image source shows in one frame.
struct SNvStoryboard3DPreparedSource
{
    CNvComPtr<CZebTexture> texture;     // null: the layer draws white
    CNvComPtr<INvVideoFrame> filtered;  // the filter chain's frame, which owns the texture
    bool bottomUp = true;
    float width = 0, height = 0;        // scene-independent size: the input rectangle or the pixels
    // True for an RGBA16F texture. RenderEffect applies the HDR gain only to textures where this
    // is false.
    bool half = false;
};

// One render call's state.
struct SNvStoryboard3DFrame
{
    CZebContext* context = nullptr;
    CNvStoryboard3DEffectContext* effectContext = nullptr;
    CNvStoryboard3DDescription* description = nullptr;
    INvEffectSettings* settings = nullptr;
    // Borrowed from the caller; an entry is null when that input was not given.
    INvVideoFrame* inputs[2] = {nullptr, nullptr};
    INvVideoFrame* output = nullptr;
    // The first input's rectangle, or the output's when there is no input. Rectangles here have y
    // pointing up, so a height is top − bottom.
    CNvRectF inputRect;
    CNvRectF outputRect;
    int32_t colorFormat = ZEB_FORMAT_RGBA8;
    // Scene time in milliseconds, possibly stretched, as opposed to the clip times in
    // microseconds.
    double time = 0;
    SNvStoryboard3DCameraState camera;
    SNvStoryboard3DLightUniforms lights;
    // The view camera's near plane, or 1 with a face camera; used by the visibility test.
    float nearPlane = 1;
    // Null when the scene has no z-buffer. It belongs to m_renderBuffers and is not released with
    // the frame.
    CZebRenderBuffer* depth = nullptr;
    float background[4] = {0, 0, 0, 1};
    bool backgroundDrawn = false;
    // Stays 1 unless the output is RGBA16F, and is never below 1.
    float hdrGain = 1;
    // The texture each kept layer draws with, and whether its rows run bottom up.
    std::map<const CNvStoryboard3DLayerInfo*, std::pair<CNvComPtr<CZebTexture>, bool>> textures;
    // Sources prepared in this frame, in the order they were first met.
    std::deque<std::pair<const CNvStoryboard3DImageSource*, SNvStoryboard3DPreparedSource>> prepared;
    int32_t inputCount = 0;
    CNvString prefix;
    // Multisampling: asked by the scene and offered by the device; through render buffers resolved
    // into the output at the end (not through the texture extension).
    bool multisample = false;
    bool resolvePath = false;
    int32_t samples = 1;
    int32_t sizePolicy = 0; // of the render-buffer set: 0 exact, 2 one shared size that only grows
    // Set when a layer pass has resolved the colour buffer. If it is still false after the last
    // layer, RenderEffect adds an empty pass that resolves.
    bool resolved = false;
};

namespace {

// Rectangle of a frame, from its position, pixel aspect ratio and proxy scale. The starting values
// mean an empty image with square pixels at full scale.
CNvRectF FrameRect(INvVideoFrame* frame)
{
    SNvImagePosition p{0, 0, 0, 0};
    SNvRational a{1, 1}, s{1, 1};
    frame->GetImagePosition(&p);
    frame->GetPixelAspectRatio(&a);
    frame->GetProxyScale(&s);
    // Negative sizes become 0 before the cast; −1 would otherwise turn into 4294967295.
    const CNvCenteredRect c{uint32_t(std::max(0, p.width)), uint32_t(std::max(0, p.height)), p.reserved1,
                            p.reserved2};
    return c.ToRectF(a, s);
}

// dynamic_cast gives null for a context of another effect, so callers need one null test for both
// a missing and a foreign context.
CNvStoryboard3DEffectContext* Sb3DContext(INvEffectContext* context)
{
    return context ? dynamic_cast<CNvStoryboard3DEffectContext*>(context) : nullptr;
}

float Param(CNvStoryboard3DLayer* layer, const char* name, double time, CNvExpressionVarCtx* variables)
{
    return float(layer->FloatParam(name, time, variables));
}

const char* ShadingName(bool lit)
{
    return lit ? "standard shading" : "no shading";
}

} // namespace

// --- descriptor --------------------------------------------------------------------------------

NvResult CNvStoryboard3DDesc::MakeEffectContext(CNvBaseEffectContext** context)
{
    if (!context)
        return NV_E_NULL_POINTER;
    *context = new CNvStoryboard3DEffectContext(this);
    return NV_NOERROR;
}

// Creates the value object for a parameter id, which the caller receives by pointer. An unknown id
// writes null, so the caller never reads an unset pointer.
void CNvStoryboard3DDesc::CreateParamObject(int32_t id, CNvFxArbitraryData** object)
{
    if (!object)
        return;
    switch (id) {
    case 500:
        *object = new CNvStoryboard3DSceneAnimInfo();
        break;
    case 1350:
        *object = new CNvStoryboard3DFakeFaceLandmarks();
        break;
    case 1500:
        *object = new CNvStoryboard3DMorphingInfo();
        break;
    case 1600:
        *object = new CNvStoryboard3DSceneTexControlInfo();
        break;
    case 1700:
        *object = new CNvStoryboard3DMaterialInfo();
        break;
    case 1800:
        *object = new CNvStoryboard3DTextureInfo();
        break;
    case 1900:
        *object = new CNvStoryboard3DBoneOpInfo();
        break;
    default:
        *object = nullptr;
        break;
    }
}

// Image sources can run filters inside this effect, so the names of the filter effects are
// reported as its sub-effects.
void CNvStoryboard3DDesc::GetSubEffectNames(CNvList<CNvByteArray>* names)
{
    AppendStoryboardFilterEffectNames(names);
}

NvResult NvCreateStoryboard3DEffectDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvStoryboard3DDesc>(name, descriptor);
}

NvResult NvCreateStoryboard3DEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                    uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvStoryboard3D, CNvStoryboard3DDesc>(name, manager, managerFlag, effect);
}

// Hands over the two creators as function pointers; nothing is created at this point.
void NvRegisterStoryboard3DEffect()
{
    NvSetStoryboard3DEffectFactories(&NvCreateStoryboard3DEffectDescriptor, &NvCreateStoryboard3DEffect);
}

// --- renderer ----------------------------------------------------------------------------------

CNvStoryboard3D::CNvStoryboard3D()
    : m_parse(std::make_shared<CNvStoryboard3DParseContext>()),
      m_preloader(std::make_unique<CNvStoryboard3DResourcesPreloader>())
{
}

CNvStoryboard3D::~CNvStoryboard3D()
{
    // The preloader's thread reads descriptions of the parse context: it goes first.
    m_preloader.reset();
    DoCleanupRenderer();
    // The filter manager was made with this context's catalogue, and the cleanup above has already
    // destroyed it.
    m_parse.reset();
}

// Creates what lasts across frames and fails without a current GPU context. The "if missing" tests
// let a repeated call keep the filters, white texture, sampler and sign buffers. After a failure,
// DoCleanupRenderer can release whatever had been made.
NvResult CNvStoryboard3D::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_FAIL;
    m_multisampleBuffers = NvContextHasFeature(context, 6);
    // Rendering multisampled straight into a texture is used only where multisampled buffers exist
    // as well; with the buffers alone, RenderEffect takes the resolve path.
    m_multisampleToTexture = m_multisampleBuffers && NvContextHasFeature(context, 7);
    m_desktopGl = NvContextHasFeature(context, 8);
    m_depth24 = context->GetRenderBufferFormatCaps(ZEB_FORMAT_D24);
    m_depth32F = context->GetRenderBufferFormatCaps(ZEB_FORMAT_D32F);
    // A device limit of 16 gives 4 samples and a limit of 0 gives 1.
    m_sampleCount = std::clamp(context->GetLimit(2), 1, 4);
    const int32_t samples = m_sampleCount;
    // Eight slots, each created when it is first needed: 0 and 1 are colour, 2 to 7 are depth in
    // pairs of one format. DepthBuffer and SetupColorAttachment choose slots by number, so the
    // layout must match theirs.
    m_renderBuffers = std::make_unique<CNvZebTextureArray>(
        8,
        [context, samples](int32_t slot, int32_t width, int32_t height) {
            static const int32_t kFormats[8] = {ZEB_FORMAT_RGBA8, ZEB_FORMAT_RGBA16F, ZEB_FORMAT_D16, ZEB_FORMAT_D16,
                                                ZEB_FORMAT_D24,   ZEB_FORMAT_D24,     ZEB_FORMAT_D32F, ZEB_FORMAT_D32F};
            const bool colour = slot < 2;
            // Colour slots are always multisampled; of each depth pair the odd slot is. Slot 4 is
            // D24 with one sample and slot 5 is D24 with the full sample count.
            const int32_t count = colour || slot % 2 == 1 ? samples : 1;
            CZebRenderBuffer* buffer = context->CreateRenderBuffer(colour ? 0 : 1, kFormats[slot], -1,
                                                                   SZebSize{width, height}, count, 0);
            if (buffer && !buffer->IsValid())
                NvReleaseRef(buffer);
            return buffer;
        },
        128);
    m_images = std::make_unique<CNvImageTextureCache>(ResourceManager(), 50);
    m_sequences = std::make_unique<CNvCafTextureCache>(ResourceManager(), 16);
    if (!m_filters)
        m_filters.reset(CNvStoryboardFilterManager::Create(this, m_parse->Catalog(), ResourceManager()));
    m_geometry = std::make_unique<CNv3DGeometryCache>();
    // Bound wherever a layer has no texture, so the same shaders then show the plain material
    // colour.
    if (!m_white) {
        m_white = context->CreateTexture(ZEB_FORMAT_RGBA8, SZebSize{1, 1}, 1, 0);
        const uint32_t white = 0xFFFFFFFFu;
        if (!m_white || !context->UploadTextureImage(m_white, &white, 4, 0, 0, 1, 1, 0, 0))
            return NV_E_FAIL;
    }
    if (!m_linear) {
        SZebSamplerDesc linear;
        linear.minFilter = linear.magFilter = 2;
        m_linear = context->GetCachedSampler(0, linear);
    }
    // Two constant buffers holding +1 and −1. DrawLayer binds one per pass of a lit layer, so the
    // sign changes without rewriting a uniform buffer in between.
    for (int i = 0; i < 2; ++i) {
        if (m_normalSign[i])
            continue;
        const float sign = i == 0 ? 1.0f : -1.0f;
        m_normalSign[i] = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_STATIC, 4);
        if (!m_normalSign[i] || !m_normalSign[i]->UploadData(0, &sign, 4))
            return NV_E_FAIL;
    }
    // Comes after the sign buffers are filled, so that their uploads are part of the commit.
    context->CommitBufferUploads();
    return NV_NOERROR;
}

// Releases everything InitRenderer and later frames created. Each step copes with a missing
// object, so it also works after a failed or absent InitRenderer.
void CNvStoryboard3D::DoCleanupRenderer()
{
    if (m_geometry)
        m_geometry->ReleaseResources(true);
    m_geometry.reset();
    m_filters.reset();
    m_sequences.reset();
    m_images.reset();
    // The map holds plain pointers with a reference each; clearing it without this loop would leak
    // the pipelines.
    for (auto& entry : m_pipelines)
        NvReleaseRef(entry.second);
    m_pipelines.clear();
    for (auto& entry : m_uniforms)
        NvReleaseRef(entry.second);
    m_uniforms.clear();
    m_renderBuffers.reset();
    NvReleaseRef(m_normalSign[0]);
    NvReleaseRef(m_normalSign[1]);
    NvReleaseRef(m_white);
    NvReleaseRef(m_linear);
}

// Builds the standard meshes and filters ahead of the first frame; without InitRenderer it does
// nothing.
void CNvStoryboard3D::PrepareResources()
{
    if (m_geometry)
        m_geometry->PrepareStandardMeshes();
    if (m_filters)
        m_filters->PrepareFilters();
}

// Empties the caches but keeps the cache objects, so the next frame can rebuild what it needs. The
// white texture, sampler and sign buffers stay, because only InitRenderer creates them.
void CNvStoryboard3D::OnTrimCachedResources()
{
    if (m_geometry)
        m_geometry->ReleaseResources(false);
    if (m_images)
        m_images->Clear();
    if (m_sequences) {
        m_sequences->Clear();
        // Returns the sequence cache to 16 frames, the count InitRenderer creates it with.
        m_sequences->SetMaxFrameCount(16);
    }
    if (m_filters)
        m_filters->TrimFilterResources();
    for (auto& entry : m_pipelines)
        NvReleaseRef(entry.second);
    m_pipelines.clear();
    for (auto& entry : m_uniforms)
        NvReleaseRef(entry.second);
    m_uniforms.clear();
    if (m_renderBuffers)
        m_renderBuffers->ReleaseAll();
}

// Brings the context's description up to date with the settings; called on context updates and
// again for each render. A description file takes precedence over the description string. The clip
// length is converted from microseconds to milliseconds: start 2000000 and end 7000000 give 5000.
void CNvStoryboard3D::LoadDescription(CNvStoryboard3DEffectContext* context, INvEffectSettings* settings,
                                      bool twoInputs)
{
    int64_t current = 0, start = 0, end = 0;
    settings->GetTimes(&current, &start, &end);
    // An unset end has no clip length: −1, as the animations expect it.
    const double clipDuration = (end == INT64_MIN || start == INT64_MIN) ? -1.0 : double(end - start) / 1000.0;
    const bool clearCaches = settings->GetBoolParam(NV_STORYBOARD3D_PARAM_CLEAR_CACHES_ON_LOAD);
    const CNvString file = settings->GetStringParam(NV_STORYBOARD3D_PARAM_DESCRIPTION_FILE);
    if (!file.isEmpty())
        context->LoadDescriptionFile(m_parse.get(), file, clipDuration, twoInputs, clearCaches);
    else
        context->LoadDescriptionString(m_parse.get(),
                                       settings->GetStringParam(NV_STORYBOARD3D_PARAM_DESCRIPTION_STRING),
                                       clipDuration, twoInputs, clearCaches);
    // Must follow the load, because the prefix depends on whether the description came from a file
    // and on its folder.
    context->SetResourcePrefix(
        NvStoryboard3DResourcePrefix(settings->GetBoolParam(NV_STORYBOARD3D_PARAM_ABSOLUTE_RESOURCE_PATHS),
                                     settings->GetStringParam(NV_STORYBOARD3D_PARAM_RESOURCE_DIR),
                                     context->FromFile(), context->DescriptionFolder()));
}

// A non-null argument marks an effect with two inputs here, whereas RenderEffect goes by the input
// count.
void CNvStoryboard3D::OnUpdateContext(INvEffectContext* context, INvEffectSettings* settings, void* argument,
                                      uint8_t)
{
    CNvStoryboard3DEffectContext* effectContext = Sb3DContext(context);
    if (!effectContext || !settings)
        return;
    LoadDescription(effectContext, settings, argument != nullptr);
    CNvStoryboard3DDescription* description = effectContext->Description();
    // Realtime contexts stop here; their resources are read by the preloader, which RenderEffect
    // starts.
    if (!description || effectContext->IsRealtime() || !m_images || !m_geometry)
        return;
    // Export: read the scene's images and models now rather than in the first frame.
    const CNvString prefix = effectContext->ResourcePrefix();
    for (CNvStoryboard3DLayer* layer : description->Layers()) {
        // Only still images are loaded ahead; input frames and image sequences are left to the
        // render.
        if (layer->imageSource && layer->imageSource->kind == NV_SB3D_SOURCE_IMAGE) {
            const CNvString path = NvStoryboard3DResolveResourcePath(prefix, layer->imageSource->path);
            CNvComPtr<CZebTexture> texture;
            int32_t rotation = 0;
            // The returned texture is dropped on purpose: the call is made to fill m_images, where
            // PrepareSource finds it later.
            if (!path.isEmpty())
                m_images->GetOrLoad(path, &texture, &rotation);
        }
        if (layer->geometryType == NV_3D_GEOMETRY_CUSTOM && layer->GeometryParamSet()) {
            const CNvString path = NvStoryboard3DResolveResourcePath(
                prefix, layer->GeometryParamSet()->GetStringParam(QStringLiteral("modelFile"), 0, nullptr));
            if (path.isEmpty())
                continue;
            std::vector<SNv3DSubObject> subs;
            SNv3DBoundingBox box;
            m_geometry->LoadGeometryFile(path, &subs, &box);
            // Gives back the use that a successful load took, as the sub-objects are not kept
            // here.
            if (!subs.empty())
                m_geometry->ReleaseGeometryFile(path);
        }
    }
}

// Returns a cached pipeline or creates one. The map keeps the reference, so callers must not
// release the result, and a trim makes it stale. A failed creation is not stored and is tried
// again on the next call.
CZebGraphicsPipelineState* CNvStoryboard3D::Pipeline(const SNvStoryboard3DPipelineKey& key)
{
    // Every field that affects the pipeline has to be copied into this key; a field left out would
    // make two different requests share one pipeline.
    const PipelineKey k{key.kind,     key.colorFormat,         key.depthFormat,        key.sampleCount,
                        key.topology, key.vertexStride,        key.cullMode,           key.blendId,
                        key.polygonOffsetFactor, key.polygonOffsetUnits};
    auto found = m_pipelines.find(k);
    if (found != m_pipelines.end())
        return found->second;
    CZebGraphicsPipelineState* pipeline = NvStoryboard3DCreatePipeline(CZebContext::GetCurrent(), key);
    if (pipeline)
        m_pipelines[k] = pipeline;
    return pipeline;
}

// One dynamic buffer per program kind and stage, shared by all layers of that kind. Its content is
// rewritten for each use, so nothing in it may be expected to last from one layer to the next.
CZebBuffer* CNvStoryboard3D::UniformBuffer(int32_t kind, bool vertexStage)
{
    // A reference into the map, so the new buffer is stored by the assignment below. If creation
    // fails the entry stays null and the next call tries again.
    CZebBuffer*& buffer = m_uniforms[{kind, vertexStage}];
    if (!buffer) {
        const int32_t bytes =
            vertexStage ? NvStoryboard3DVertexBlockBytes(kind) : NvStoryboard3DFragmentBlockBytes(kind);
        buffer = CZebContext::GetCurrent()->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, bytes);
        if (!buffer)
            NvError() << "Get shader common ubo for stroyboard 3d failed!";
    }
    return buffer;
}

CZebRenderBuffer* CNvStoryboard3D::RenderBufferSlot(int32_t slot) const
{
    return m_renderBuffers ? m_renderBuffers->GetTexture(slot) : nullptr;
}

// Picks the deepest format the device offers and returns the buffer at the wanted size, or null.
// The array keeps ownership.
CZebRenderBuffer* CNvStoryboard3D::DepthBuffer(const SNvStoryboard3DFrame* frame, int32_t width, int32_t height)
{
    if (!m_renderBuffers)
        return nullptr;
    // A multisampled colour target needs a depth buffer of the same sample count (and, through
    // render buffers, of the same size).
    const bool floatDepth = m_depth32F && !(frame->multisample && m_multisampleToTexture);
    // The base slot is 6 for D32F, 4 for D24 and 2 for D16, and the slot after it is the
    // multisampled twin. A multisampled frame on a device with D24 but no D32F therefore uses 4 +
    // 1 = 5.
    int32_t slot = floatDepth ? 6 : m_depth24 ? 4 : 2;
    if (frame->multisample)
        ++slot;
    if (!m_renderBuffers->EnsureTexture(slot, width, height, frame->sizePolicy))
        return nullptr;
    return m_renderBuffers->GetTexture(slot);
}

// Sets up the colour target for one pass: the output texture itself, or on the resolve path a
// multisampled render buffer. The caller asks for resolve only in the pass that ends the frame,
// and releases the attachment afterwards.
bool CNvStoryboard3D::SetupColorAttachment(const SNvStoryboard3DFrame* frame, SZebColorAttachment* attachment,
                                           bool resolve)
{
    CZebTexture* output = frame->output->GetTexture();
    if (!frame->resolvePath) {
        attachment->Init(output);
        // Goes together with the implicit multisample flag that the callers pass when they create
        // the render target.
        if (frame->multisample)
            attachment->samples = uint8_t(frame->samples);
        return true;
    }
    // The slot's format has to equal the output's, since the pipelines are created for
    // frame->colorFormat.
    const int32_t slot = frame->colorFormat == ZEB_FORMAT_RGBA16F ? 1 : 0;
    const SZebSize size = output->Size();
    if (!m_renderBuffers || !m_renderBuffers->EnsureTexture(slot, size.width, size.height, frame->sizePolicy) ||
        !m_renderBuffers->GetTexture(slot)) {
        NvError() << "Can't alloc color render buffer in stroyboard 3d!";
        return false;
    }
    attachment->InitRenderBuffer(m_renderBuffers->GetTexture(slot));
    if (resolve) {
        // The buffer may be larger than the output (it keeps its size between frames): only the
        // output's corner is drawn and resolved.
        attachment->SetResolveTexture(output);
        attachment->SetResolveRegion(0, 0, size.width, size.height);
    }
    return true;
}

// Fills the target with a colour and draws the input over it if there is one. Without a
// multisampled frame the output texture is cleared directly. With one, the clear is the load
// action of a pass on the multisampled target, so that pass is needed even without an input.
bool CNvStoryboard3D::DrawBackground(INvVideoFrame* output, INvVideoFrame* input, const float colour[4],
                                     const SNvStoryboard3DFrame* frame)
{
    CZebContext* context = CZebContext::GetCurrent();
    CZebTexture* target = output->GetTexture();
    if (!context || !target)
        return false;
    const bool multisample = frame && frame->multisample;
    if (!multisample) {
        SZebClearValue clear;
        std::copy(colour, colour + 4, clear.color);
        context->ClearTexture(target, clear, 0, 0, target->Size().width, target->Size().height, 0, 0);
        // The clear above was all there was to do.
        if (!input || !input->GetTexture() || !m_geometry)
            return true;
    }
    const bool withInput = input && input->GetTexture() && m_geometry;
    // The first input on a unit quad placed at its rectangle within the output's.
    SNv3DVertexBufferDesc mesh;
    CNvMatrix4x4 unit;
    if (withInput && !m_geometry->GetPlaneMesh(1, 1, true, &mesh, &unit))
        return false;
    // Without an input the output's own rectangle stands in, which keeps the matrix below well
    // defined although no quad is drawn.
    const CNvRectF out = FrameRect(output), in = withInput ? FrameRect(input) : out;
    CNvMatrix4x4 mvp;
    // Maps the output rectangle to clip space and fits the quad to the input's rectangle. With an
    // output from −960 to 960 and an input from −480 to 480, the centre is 0 and the scale 960, so
    // the input covers the middle half of the width.
    mvp.ortho(out.left, out.right, out.bottom, out.top, -1, 1);
    mvp.translate((in.left + in.right) / 2, (in.top + in.bottom) / 2);
    mvp.scale(in.right - in.left, in.top - in.bottom);
    mvp = context->GetClipSpaceCorrection() * mvp;
    SNvStoryboard3DPipelineKey key;
    key.kind = NV_SB3D_PROGRAM_NO_SHADING;
    key.colorFormat = target->Format();
    key.topology = mesh.topology;
    key.vertexStride = mesh.vertexStride;
    key.blendId = 1;
    // Has to equal the sample count of the target the pass draws into.
    key.sampleCount = multisample ? frame->samples : 1;
    CZebGraphicsPipelineState* pipeline = Pipeline(key);
    CZebBuffer* vertexBlock = UniformBuffer(NV_SB3D_PROGRAM_NO_SHADING, true);
    CZebBuffer* fragmentBlock = UniformBuffer(NV_SB3D_PROGRAM_NO_SHADING, false);
    if (!pipeline || !vertexBlock || !fragmentBlock)
        return false;
    void* data = nullptr;
    SZebUniformWriter writer;
    SZebBufferMapping mapping = MapZebBuffer(vertexBlock, 0, vertexBlock->ByteSize(), &data);
    if (!data) {
        NvError() << " Can't map ubo buffer, when draw src image in storyboard3d!";
        return false;
    }
    writer.Init(data, 0);
    NvStoryboard3DWriteNoShadingVertexBlock(
        &writer, mvp, NvStoryboard3DTexCoordMatrix(withInput ? input->GetTexture()->IsBottomUp() : true),
        nullptr);
    // Unmapped before the second buffer is mapped, because the same mapping variable is used
    // again.
    UnmapZebBuffer(mapping);
    mapping = MapZebBuffer(fragmentBlock, 0, fragmentBlock->ByteSize(), &data);
    if (!data) {
        NvError() << " Can't map ubo buffer, when draw src image in storyboard3d!";
        return false;
    }
    writer.Init(data, 0);
    // White with a gain of 1 leaves the input's colours as they are.
    const float white[4] = {1, 1, 1, 1};
    NvStoryboard3DWriteNoShadingFragmentBlock(&writer, white, 1);
    UnmapZebBuffer(mapping);
    // Same slots as an unlit layer in DrawLayer: vertex block, fragment block, texture. The white
    // texture fills the third slot when there is no input.
    const SZebResourceBinding entries[3] = {
        SZebResourceBinding::InitBuffer(0, 3, vertexBlock), SZebResourceBinding::InitBuffer(1, 3, fragmentBlock),
        SZebResourceBinding::InitTexture(2, 2, withInput ? input->GetTexture() : m_white, m_linear)};
    CZebShaderResourceBindings* bindings = context->CreateShaderResourceBindings(entries, 3);
    SZebColorAttachment attachment;
    CZebGraphicsRenderTarget* renderTarget = nullptr;
    // The comma expression calls Init and then yields true, so the direct path always goes on to
    // create the render target.
    if (multisample ? SetupColorAttachment(frame, &attachment, false) : (attachment.Init(target), true))
        renderTarget = CZebGraphicsRenderTarget::Create(
            attachment, nullptr, multisample && !frame->resolvePath ? ZEB_RENDER_TARGET_IMPLICIT_MULTISAMPLE : 0);
    attachment.Release();
    bool drawn = false;
    CZebCommandBuffer* cb = bindings && renderTarget ? context->BeginCommandEncoding(0) : nullptr;
    if (cb) {
        // A multisampled frame starts in its own colour buffer: the clear happens there.
        renderTarget->colorLoadAction = multisample ? ZEB_LOAD_CLEAR : ZEB_LOAD_LOAD;
        std::copy(colour, colour + 4, renderTarget->clearColor);
        cb->BeginGraphicsPass(renderTarget, 0);
        cb->SetViewport({0, 0, float(target->Size().width), float(target->Size().height), 0, 1});
        SNvStoryboard3DSubObjectDraw draw;
        draw.frontPipeline = draw.backPipeline = pipeline;
        draw.mesh = &mesh;
        draw.bind = [&](CZebCommandBuffer* c, int32_t) { c->SetShaderResourceBindings(bindings); };
        // Without an input the pass holds no draw call; beginning it already performs the clear,
        // and that counts as success.
        drawn = withInput ? NvStoryboard3DDrawSubObject(cb, draw) : true;
        cb->EndGraphicsPass();
        context->EndCommandEncoding();
    } else if (bindings && renderTarget) {
        NvError() << "Begin command encoding failed when draw src image in storyboard3d.";
    }
    // Reached whether or not encoding began, so both references are released either way.
    NvReleaseRef(renderTarget);
    NvReleaseRef(bindings);
    return drawn;
}

// Draws one layer, with one render pass per sub-object. *first turns false as soon as a pass
// begins, so exactly one pass clears the targets; last marks the layer whose final pass may
// resolve. False means that the layer was given up, which does not stop the frame.
bool CNvStoryboard3D::DrawLayer(SNvStoryboard3DFrame* frame, CNvStoryboard3DLayerInfo* info, bool* first, bool last)
{
    CNvStoryboard3DLayer* layer = info->layer;
    CNvExpressionVarCtx* vars = frame->effectContext->ExpressionVariables();
    const bool lit = layer->shadingMode == 1;
    // Layers made of patch points use the bicubic programs, which receive the points in the vertex
    // block.
    const int32_t kind = info->patch ? (lit ? NV_SB3D_PROGRAM_BICUBIC_STANDARD_SHADING : NV_SB3D_PROGRAM_BICUBIC_NO_SHADING)
                                     : (lit ? NV_SB3D_PROGRAM_STANDARD_SHADING : NV_SB3D_PROGRAM_NO_SHADING);
    SNvStoryboard3DPipelineKey key;
    key.kind = kind;
    key.colorFormat = frame->colorFormat;
    // −1 means no depth buffer; pipelines with and without depth are thus kept apart in the cache.
    key.depthFormat = frame->depth ? frame->depth->Format() : -1;
    key.topology = info->GetTopology();
    key.blendId = NvStoryboard3DBlendId(layer->blendingMode);
    key.polygonOffsetFactor = layer->polygonOffsetFactor;
    key.polygonOffsetUnits = layer->polygonOffsetUnits;
    key.sampleCount = frame->multisample ? frame->samples : 1;
    // Each mesh is drawn by the pipelines of its vertex layout (the parts of one model may differ).
    std::vector<SNv3DSubObject> subs;
    info->AppendSubObjects(&subs);
    std::vector<std::pair<CZebGraphicsPipelineState*, CZebGraphicsPipelineState*>> pipelines;
    pipelines.reserve(subs.size());
    for (const SNv3DSubObject& sub : subs) {
        key.vertexStride = sub.desc.vertexStride;
        // Each sub-object gets two pipelines that differ only in the culled side, so its front and
        // back faces can be drawn separately.
        key.cullMode = 2;
        CZebGraphicsPipelineState* front = Pipeline(key);
        key.cullMode = 1;
        CZebGraphicsPipelineState* back = Pipeline(key);
        // One missing pipeline gives up the layer before any pass has begun, so no half of it is
        // drawn.
        if (!front || !back)
            return false;
        pipelines.emplace_back(front, back);
    }
    CZebBuffer* vertexBlock = UniformBuffer(kind, true);
    CZebBuffer* fragmentBlock = UniformBuffer(kind, false);
    if (!vertexBlock || !fragmentBlock)
        return false;

    // RenderEffect has stored an entry for every kept layer, with a null texture when there is
    // nothing to show.
    const auto& source = frame->textures[info];
    CZebTexture* texture = source.first ? source.first.Get() : m_white;
    const bool bottomUp = source.first ? source.second : true;
    const CNvTransform texMatrix = info->FitTextureCoordinates(frame->inputRect.right - frame->inputRect.left,
                                                               frame->inputRect.top - frame->inputRect.bottom) *
                                   NvStoryboard3DTexCoordMatrix(bottomUp);
    const float opacity = Param(layer, "opacity", frame->time, vars);
    const QVector3D diffuse(Param(layer, "diffuseR", frame->time, vars), Param(layer, "diffuseG", frame->time, vars),
                            Param(layer, "diffuseB", frame->time, vars));
    CZebContext* context = frame->context;
    void* data = nullptr;
    SZebUniformWriter writer;
    // The material is the same for all parts of the layer, so the fragment block is written once,
    // while the vertex block is rewritten for each sub-object.
    SZebBufferMapping mapping = MapZebBuffer(fragmentBlock, 0, fragmentBlock->ByteSize(), &data);
    if (!data) {
        NvError() << "Map fragment stage ubo buffer failed when draw " << ShadingName(lit)
                  << " layer in storyboard3d.";
        return false;
    }
    writer.Init(data, 0);
    if (lit) {
        SNvStoryboard3DMaterial material;
        material.diffuse = diffuse;
        material.specular = QVector3D(Param(layer, "specularR", frame->time, vars),
                                      Param(layer, "specularG", frame->time, vars),
                                      Param(layer, "specularB", frame->time, vars));
        material.ambient = QVector3D(Param(layer, "ambientR", frame->time, vars),
                                     Param(layer, "ambientG", frame->time, vars),
                                     Param(layer, "ambientB", frame->time, vars));
        material.glossiness = Param(layer, "glossiness", frame->time, vars);
        NvStoryboard3DWriteStandardFragmentBlock(&writer, material, opacity, info->rgbGain, frame->lights);
    } else {
        // The colour is premultiplied: diffuse (1, 0.5, 0) at opacity 0.5 is written as (0.5,
        // 0.25, 0, 0.5). The lit branch passes opacity on separately instead.
        const float colour[4] = {diffuse.x() * opacity, diffuse.y() * opacity, diffuse.z() * opacity, opacity};
        NvStoryboard3DWriteNoShadingFragmentBlock(&writer, colour, info->rgbGain);
    }
    UnmapZebBuffer(mapping);

    CNvMatrix4x4 layerMatrix = layer->WorldTransform();
    // The face matrix stands on the left, so it acts after the layer's world transform.
    // RenderEffect builds the same matrix for its visibility test; the two must agree, or visible
    // layers could be dropped.
    if (frame->camera.faceCamera && !layer->fixPosInFaceCamera)
        layerMatrix = frame->camera.faceMatrix * layerMatrix;
    const CNvMatrix4x4 correction = context->GetClipSpaceCorrection();
    const SZebSize size = frame->output->GetTexture()->Size();
    for (size_t subIndex = 0; subIndex < subs.size(); ++subIndex) {
        const SNv3DSubObject& sub = subs[subIndex];
        // True for the final part of the final layer only.
        const bool lastPass = last && subIndex + 1 == subs.size();
        const CNvMatrix4x4 model = layerMatrix * sub.modelMatrix;
        const CNvMatrix4x4 modelView = frame->camera.view * model;
        mapping = MapZebBuffer(vertexBlock, 0, vertexBlock->ByteSize(), &data);
        if (!data) {
            NvError() << "Map vertex stage ubo buffer failed when draw " << ShadingName(lit)
                      << " layer in storyboard3d.";
            // Skips this part alone. If it was the last one, no pass resolves, and RenderEffect
            // makes up for it because frame->resolved is still false.
            continue;
        }
        writer.Init(data, 0);
        const SNvStoryboard3DPatchPoints* patch = info->patch ? &info->patchPoints : nullptr;
        // Lights are given in eye space, so the lit program needs the model-view and normal
        // matrices apart from the projection. The unlit one needs just the combined matrix. In
        // both, the clip-space correction stands leftmost and so applies last.
        if (lit)
            NvStoryboard3DWriteStandardVertexBlock(&writer, modelView, modelView.normalMatrix(),
                                                   correction * frame->camera.projection, texMatrix, patch);
        else
            NvStoryboard3DWriteNoShadingVertexBlock(&writer, correction * frame->camera.viewProjection * model,
                                                    texMatrix, patch);
        UnmapZebBuffer(mapping);
        std::vector<SZebResourceBinding> entries;
        entries.push_back(SZebResourceBinding::InitBuffer(0, 3, vertexBlock));
        // The lit programs take the fragment block at 3 and the texture at both 4 and 5, because
        // slot 1 holds the normal sign. Unlit programs have it at 1 and the texture at 2.
        if (lit) {
            entries.push_back(SZebResourceBinding::InitBuffer(3, 3, fragmentBlock));
            entries.push_back(SZebResourceBinding::InitTexture(4, 2, texture, m_linear));
            entries.push_back(SZebResourceBinding::InitTexture(5, 2, texture, m_linear));
        } else {
            entries.push_back(SZebResourceBinding::InitBuffer(1, 3, fragmentBlock));
            entries.push_back(SZebResourceBinding::InitTexture(2, 2, texture, m_linear));
        }
        CZebShaderResourceBindings* bindings[2] = {nullptr, nullptr};
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<SZebResourceBinding> passEntries = entries;
            // Pass 0 gets the buffer with −1 and pass 1 the one with +1.
            if (lit)
                passEntries.push_back(SZebResourceBinding::InitBuffer(1, 3, m_normalSign[pass == 0 ? 1 : 0]));
            bindings[pass] = context->CreateShaderResourceBindings(passEntries.data(), passEntries.size());
        }
        SZebColorAttachment attachment;
        CZebGraphicsRenderTarget* target = nullptr;
        // Through render buffers only the very last pass resolves into the output.
        const bool resolve = lastPass && frame->resolvePath;
        if (SetupColorAttachment(frame, &attachment, resolve))
            target = CZebGraphicsRenderTarget::Create(
                attachment, frame->depth,
                frame->multisample && !frame->resolvePath ? ZEB_RENDER_TARGET_IMPLICIT_MULTISAMPLE : 0);
        attachment.Release();
        // The bindings are already made at this point and have to be released before leaving.
        if (!target) {
            NvReleaseRef(bindings[0]);
            NvReleaseRef(bindings[1]);
            return false;
        }
        CZebCommandBuffer* cb = bindings[0] && bindings[1] ? context->BeginCommandEncoding(0) : nullptr;
        if (cb) {
            // The first pass of the frame clears to the background colour and later ones keep what
            // is there. If DrawBackground ran before, *first is already false and its picture is
            // kept.
            target->colorLoadAction = *first ? ZEB_LOAD_CLEAR : ZEB_LOAD_LOAD;
            // The multisampled content lives on only through the resolve.
            target->colorStoreAction = resolve ? ZEB_STORE_DONT_CARE : ZEB_STORE_STORE;
            // Once true it stays true, so RenderEffect does not resolve a second time.
            frame->resolved = frame->resolved || resolve;
            std::copy(frame->background, frame->background + 4, target->clearColor);
            if (frame->depth) {
                target->depthLoadAction = *first ? ZEB_LOAD_CLEAR : ZEB_LOAD_LOAD;
                // Nothing reads depth after the last pass, so its content need not be stored.
                target->depthStoreAction = lastPass ? ZEB_STORE_DONT_CARE : ZEB_STORE_STORE;
                target->depthClearValue = 1.0f;
            }
            *first = false;
            cb->BeginGraphicsPass(target, 0);
            cb->SetViewport({0, 0, float(size.width), float(size.height), 0, 1});
            SNvStoryboard3DSubObjectDraw draw;
            draw.frontPipeline = pipelines[subIndex].first;
            draw.backPipeline = pipelines[subIndex].second;
            draw.mesh = &sub.desc;
            draw.attribMask = info->patch ? NV_3D_ATTRIB_TEXCOORD : (lit ? 7u : 3u);
            // A mirroring transform, such as a scale of −1 in x, reverses the winding of triangles
            // and so swaps which side counts as front.
            draw.mirrored = NvStoryboard3DIsMirrored(modelView);
            draw.drawFront = layer->drawFront;
            draw.drawBack = layer->drawBack;
            draw.uint32IndicesSupported = context->IsFeatureSupported(15);
            // Captures the bindings by reference, which holds because they are released only after
            // the encoding has ended.
            draw.bind = [&](CZebCommandBuffer* c, int32_t pass) { c->SetShaderResourceBindings(bindings[pass]); };
            NvStoryboard3DDrawSubObject(cb, draw);
            cb->EndGraphicsPass();
            context->EndCommandEncoding();
        } else {
            NvError() << "Begin command encoding failed when draw layer with " << ShadingName(lit)
                      << " in storyboard3d.";
        }
        NvReleaseRef(target);
        NvReleaseRef(bindings[0]);
        NvReleaseRef(bindings[1]);
    }
    return true;
}

// Gives the texture a source shows at the frame's time, with filters applied. Each source is
// prepared once per frame, so layers sharing it do not decode or filter it again. A failure is
// remembered too, as an entry without a texture.
const SNvStoryboard3DPreparedSource& CNvStoryboard3D::PrepareSource(SNvStoryboard3DFrame* frame,
                                                                    const CNvStoryboard3DImageSource* source)
{
    for (const auto& entry : frame->prepared)
        if (entry.first == source)
            return entry.second;
    CNvExpressionVarCtx* vars = frame->effectContext->ExpressionVariables();
    CNvStoryboardInstanceContextCache* instances = frame->effectContext->InstanceContexts();
    SNvStoryboard3DPreparedSource prepared;
    // Keeps the frame a filter chain made and takes its texture.
    auto takeFiltered = [&](INvVideoFrame* out) {
        // Adopts the reference that the filter call returned, while the texture takes a reference
        // of its own. If the chain gave no frame, the texture stays null and the layer draws
        // white.
        prepared.filtered = CNvComPtr<INvVideoFrame>::Adopt(out);
        prepared.texture.Reset();
        if (out && out->GetTexture())
            prepared.texture = CNvComPtr<CZebTexture>(out->GetTexture());
    };
    if (source->kind == NV_SB3D_SOURCE_INPUT1 || source->kind == NV_SB3D_SOURCE_INPUT2) {
        INvVideoFrame* input = frame->inputs[source->kind == NV_SB3D_SOURCE_INPUT1 ? 0 : 1];
        // The kind alone does not prove that a second frame was passed, so the count of this
        // render call decides.
        if (source->kind == NV_SB3D_SOURCE_INPUT2 && frame->inputCount != 2) {
            NvError() << "Try to access input video 2 while this is not a transtion effect!";
            input = nullptr;
        }
        if (input && input->GetTexture()) {
            // Either input takes the size of frame->inputRect, so a plane has the same size
            // whichever of the two it shows.
            prepared.width = frame->inputRect.right - frame->inputRect.left;
            prepared.height = frame->inputRect.top - frame->inputRect.bottom;
            if (source->filters.isEmpty() || !m_filters) {
                prepared.texture = CNvComPtr<CZebTexture>(input->GetTexture());
            } else {
                // Another source of the same input whose filters give the same values lends its frame.
                const SNvStoryboard3DPreparedSource* same = nullptr;
                // Equal filter lists on the same input would give the same picture, so the chain
                // is not run twice. Sources of the other input and sources without filters are
                // passed over.
                for (const auto& entry : frame->prepared)
                    if (entry.first->kind == source->kind && !entry.first->filters.isEmpty() &&
                        CNvStoryboardEffectElement::EffectListsEqualAtTimes(entry.first->filters, frame->time,
                                                                             source->filters, frame->time, vars)) {
                        same = &entry.second;
                        break;
                    }
                if (same) {
                    // Both references are shared, so the frame that owns the texture lives as long
                    // as either entry.
                    prepared.filtered = same->filtered;
                    prepared.texture = same->texture;
                } else {
                    INvVideoFrame* out = nullptr;
                    m_filters->ApplyFilters(source->filters, instances, frame->time, frame->hdrGain, frame->prefix,
                                            input, FrameRect(input), &out);
                    takeFiltered(out);
                }
            }
        }
    } else if (source->kind == NV_SB3D_SOURCE_IMAGE || source->kind == NV_SB3D_SOURCE_IMAGE_SEQUENCE) {
        const CNvString path = NvStoryboard3DResolveResourcePath(frame->prefix, source->path);
        CNvComPtr<CZebTexture> texture;
        if (source->kind == NV_SB3D_SOURCE_IMAGE) {
            int32_t rotation = 0;
            CNvComPtr<INvVideoFrame> decoded;
            // An image the preload has already decoded only has to become a texture; without one,
            // m_images loads it by path.
            if (frame->effectContext->ImageCache())
                frame->effectContext->ImageCache()->Get(path, decoded.ReleaseAndGetAddressOf());
            if (!path.isEmpty() && !(decoded ? m_images->GetOrLoadFrame(path, decoded.Get(), &texture, &rotation)
                                             : m_images->GetOrLoad(path, &texture, &rotation)))
                texture.Reset();
        } else if (!path.isEmpty() && m_sequences && std::isfinite(frame->time)) {
            // The frame at the whole millisecond, from the frames the preload decoded when there are
            // any (playback never decodes here then), else from the engine's shared decoder.
            CNvCafCacheManagerBase* decoded = frame->effectContext->SequenceCache();
            if (!decoded && ResourceManager())
                decoded = ResourceManager()->GetCafCacheManager(false);
            // A time of 40.7 ms becomes 40 ms and then 40000 µs. The clamp keeps huge times within
            // int64_t, where the cast would otherwise be undefined; NaN and infinity were excluded
            // above.
            const double us = std::clamp(std::floor(frame->time) * 1000.0, -9.0e18, 9.0e18);
            SNvCafTextureResult result;
            if (m_sequences->GetTextureAtTimeEx(decoded, path, int64_t(us), source->loopMode, &result))
                texture = result.texture;
        }
        if (texture) {
            // Forgets an earlier failure, so that the message appears again if the source fails
            // later.
            m_failedSources.erase(path);
            if (!source->filters.isEmpty() && m_filters) {
                // The image's rectangle is centred on the origin with y up: 200 by 100 pixels give
                // left −100, top 50, right 100, bottom −50.
                const float w = float(texture->Size().width), h = float(texture->Size().height);
                INvVideoFrame* out = nullptr;
                m_filters->ApplyFiltersToLayerImage(source->filters, instances, frame->time, frame->hdrGain,
                                                    frame->prefix, texture.Get(), CNvRectF(-w / 2, h / 2, w / 2, -h / 2),
                                                    nullptr, &out);
                takeFiltered(out);
            } else {
                prepared.texture = texture;
            }
            // Measured on the final texture, since filters may return another size than the image
            // had.
            if (prepared.texture) {
                prepared.width = float(prepared.texture->Size().width);
                prepared.height = float(prepared.texture->Size().height);
            }
        } else if (!path.isEmpty() && m_failedSources.insert(path).second) {
            // insert().second is true only for a path not yet in the set, so a source that keeps
            // failing is logged once and not in every frame.
            NvError() << "Storyboard 3d image " << path << " can't be shown";
        }
    }
    if (prepared.texture) {
        prepared.bottomUp = prepared.texture->IsBottomUp();
        prepared.half = prepared.texture->Format() == ZEB_FORMAT_RGBA16F;
    } else {
        // Also undoes the input size set above when the filter chain gave no texture.
        prepared.width = prepared.height = 0;
    }
    // A deque keeps references to its elements valid when more are appended, so the reference
    // returned here survives later calls.
    frame->prepared.emplace_back(source, prepared);
    return frame->prepared.back().second;
}

// Renders one frame. Failures that concern a single layer leave that layer out and still return
// NV_NOERROR; missing essentials or buffers that cannot be allocated return an error.
NvResult CNvStoryboard3D::RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                                       INvEffectSettings* settings, INvEffectContext* context, int32_t renderFlags)
{
    CNvStoryboard3DEffectContext* effectContext = Sb3DContext(context);
    if (!effectContext || !output || !output->GetTexture() || !settings) {
        NvError() << "Storyboard 3d effect context is missing! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    SNvStoryboard3DFrame frame;
    frame.context = CZebContext::GetCurrent();
    if (!frame.context || !m_geometry)
        return NV_E_FAIL;
    frame.effectContext = effectContext;
    frame.settings = settings;
    frame.inputs[0] = count > 0 ? inputs[0] : nullptr;
    frame.inputs[1] = count > 1 ? inputs[1] : nullptr;
    frame.output = output;
    frame.outputRect = FrameRect(output);
    frame.inputRect = frame.inputs[0] ? FrameRect(frame.inputs[0]) : frame.outputRect;
    frame.colorFormat = output->GetTexture()->Format();
    frame.inputCount = int32_t(count);
    settings->GetColorParam(NV_STORYBOARD3D_PARAM_BACKGROUND_COLOR, frame.background);
    effectContext->UpdateExpressionVariables(settings->GetExpressionVariables());
    // Repeated for each render, so changed settings take effect without a context update. Exactly
    // two inputs make it a two-input effect.
    LoadDescription(effectContext, settings, count == 2);

    bool skip = false;
    // In realtime the scene is not drawn until its resources are preloaded. Only the NONE state
    // queues the context, so a preload that is under way is not queued again.
    if (effectContext->IsRealtime() && effectContext->GetPreloadState() != NV_SB3D_PRELOAD_DONE) {
        skip = true;
        if (effectContext->GetPreloadState() == NV_SB3D_PRELOAD_NONE)
            m_preloader->Enqueue(effectContext);
    }
    // Stands after the enqueue: a call with negative flags loads the description and may start the
    // preload, but draws nothing.
    if (renderFlags < 0)
        return NV_NOERROR;
    if (skip) {
        // Until the preload is done, viewers see the first input over the background colour.
        DrawBackground(output, frame.inputs[0], frame.background);
        return NV_NOERROR;
    }
    CNvStoryboard3DDescription* description = effectContext->Description();
    int64_t current = 0, start = 0, end = 0;
    settings->GetTimes(&current, &start, &end);
    // An unset end is allowed, as the scene time can do without it; current and start are
    // required.
    const bool timed = current != INT64_MIN && start != INT64_MIN;
    // Logged only when the time is the sole obstacle, not for a scene that could not be drawn
    // anyway.
    if (description && !description->IsInvalid() && !timed)
        NvError() << "Current time or start time is invalid!";
    if (!description || description->IsInvalid() || !timed) {
        // Nothing to draw: never leave the output as it was allocated.
        const bool withInput =
            settings->GetBoolParam(NV_STORYBOARD3D_PARAM_DRAW_BACKGROUND_IMAGE) || !description;
        DrawBackground(output, withInput ? frame.inputs[0] : nullptr, frame.background);
        return NV_NOERROR;
    }
    frame.description = description;
    // Gain applies to half-float output only, and a setting below 1 is raised to 1 so that it
    // never darkens.
    if (frame.colorFormat == ZEB_FORMAT_RGBA16F)
        frame.hdrGain = std::max(settings->GetHdrGain(), 1.0f);
    // With two inputs the effect's parameter decides about stretching, otherwise the description
    // does.
    const bool stretch =
        count == 2 ? settings->GetBoolParam(NV_STORYBOARD3D_PARAM_STRETCH_TIME) : description->Stretch();
    // NvStoryboard3DSceneTime takes a negative end as unset, hence the translation from INT64_MIN.
    frame.time = NvStoryboard3DSceneTime(current, start, end == INT64_MIN ? -1 : end, stretch, description->Duration());
    const double aspect = (frame.outputRect.right - frame.outputRect.left) / (frame.outputRect.top - frame.outputRect.bottom);
    CNvExpressionVarCtx* vars = effectContext->ExpressionVariables();
    // Has to precede the camera, lights and layers, which all read world transforms for this time.
    description->EvaluateTransforms(frame.time, aspect, vars);
    if (settings->GetBoolParam(NV_STORYBOARD3D_PARAM_FACE_CAMERA)) {
        SNvStoryboard3DFaceCameraParams face;
        face.fovY = float(settings->GetFloatParam(NV_STORYBOARD3D_PARAM_FACE_CAMERA_FOV_Y));
        face.nearPlane = float(settings->GetFloatParam(NV_STORYBOARD3D_PARAM_FACE_CAMERA_NEAR));
        face.farPlane = float(settings->GetFloatParam(NV_STORYBOARD3D_PARAM_FACE_CAMERA_FAR));
        for (auto [id, matrix] : {std::make_pair(-1000, &face.matrix1), std::make_pair(-1100, &face.matrix2)}) {
            // A negative count becomes 0. A failed read empties the vector below, so the camera
            // setup sees that it has not 16 values and refuses the matrices instead of using
            // half-filled ones.
            matrix->resize(size_t(std::max(0, settings->GetFloatArrayCount(id))));
            if (!matrix->empty() && !settings->GetFloatArrayRange(id, 0, int32_t(matrix->size()), matrix->data()))
                matrix->clear();
        }
        face.ignoreMatrix1 = settings->GetBoolParam(NV_STORYBOARD3D_PARAM_IGNORE_MATRIX1);
        NvStoryboard3DSetupFaceCamera(face, aspect, &frame.camera);
        frame.nearPlane = 1;
    } else {
        float up[3] = {0, 1, 0};
        settings->GetPosition3DParam(NV_STORYBOARD3D_PARAM_UP_VECTOR, up);
        NvStoryboard3DSetupSceneCamera(description, aspect, frame.time, QVector3D(up[0], up[1], up[2]), vars,
                                       &frame.camera);
        // ViewCamera() is not null here, because IsInvalid has already ruled that out.
        frame.nearPlane = description->ViewCamera()->nearPlane;
    }
    // Comes after the camera setup because light positions and directions are given in eye space.
    NvStoryboard3DComputeLightUniforms(description, frame.time, frame.camera, vars, &frame.lights);

    const CNvString prefix = effectContext->ResourcePrefix();
    frame.prefix = prefix;
    std::vector<std::unique_ptr<CNvStoryboard3DLayerInfo>> kept;
    // Keeps the document's order, which is then also the drawing order.
    for (CNvStoryboard3DLayer* layer : description->Layers()) {
        if (!layer->drawFront && !layer->drawBack)
            continue;
        const float opacity = Param(layer, "opacity", frame.time, vars);
        // Without a z-buffer a layer at opacity 0.001 or less is skipped; with one it is kept, as
        // it could still affect depth. Multiply layers, mode 1, are kept at any opacity. The
        // negated comparison drops NaN too.
        if (!description->ZBuffer() && !(opacity > 0.001f) && layer->blendingMode != 1)
            continue;
        // The layer's source texture first: a plane takes its size from it.
        CNvComPtr<CZebTexture> texture;
        bool bottomUp = true;
        float sourceW = 0, sourceH = 0;
        bool sourceIsHalf = false;
        if (layer->imageSource) {
            const SNvStoryboard3DPreparedSource& prepared = PrepareSource(&frame, layer->imageSource);
            texture = prepared.texture;
            bottomUp = prepared.bottomUp;
            sourceW = prepared.width;
            sourceH = prepared.height;
            sourceIsHalf = prepared.half;
        }
        SNvStoryboard3DLayerInfoInput input;
        input.cache = m_geometry.get();
        input.variables = vars;
        input.sceneHeight = float(description->SceneHeight());
        input.inputRectHeight = frame.inputRect.top - frame.inputRect.bottom;
        input.sourceWidth = sourceW;
        input.sourceHeight = sourceH;
        input.resourcePrefix = prefix;
        std::unique_ptr<CNvStoryboard3DLayerInfo> info = NvStoryboard3DCreateLayerInfo(layer, frame.time, input);
        if (!info)
            continue;
        // The same matrix that DrawLayer will use, including the exception for layers fixed under
        // a face camera.
        CNvMatrix4x4 layerMatrix = layer->WorldTransform();
        if (frame.camera.faceCamera && !layer->fixPosInFaceCamera)
            layerMatrix = frame.camera.faceMatrix * layerMatrix;
        if (!NvStoryboard3DIsLayerVisible(*info, frame.camera.view * layerMatrix, frame.camera.projection,
                                          frame.nearPlane))
            continue;
        if (frame.colorFormat == ZEB_FORMAT_RGBA16F && texture && !sourceIsHalf)
            info->rgbGain = frame.hdrGain;
        // Keyed by the address of the info, which stays the same when the unique_ptr moves into
        // the list below.
        frame.textures[info.get()] = {texture, bottomUp};
        kept.push_back(std::move(info));
    }
    if (kept.empty()) {
        DrawBackground(output, frame.inputs[0], frame.background);
        return NV_NOERROR;
    }
    const SZebSize size = output->GetTexture()->Size();
    frame.multisample = description->AntiAliasing() && m_multisampleBuffers;
    // Two ways to multisample: straight into the output texture where the device can, otherwise
    // through a render buffer that is resolved at the end.
    frame.resolvePath = frame.multisample && !m_multisampleToTexture;
    frame.samples = m_sampleCount;
    // Multisampled buffers are costly to remake: they keep one size for all slots that only grows.
    frame.sizePolicy = frame.resolvePath && m_desktopGl ? 2 : 0;
    // Allocated before anything is drawn, so a failure returns with the output still untouched.
    if (description->ZBuffer()) {
        frame.depth = DepthBuffer(&frame, size.width, size.height);
        if (!frame.depth) {
            NvError() << "Can't alloc depth render buffer in stroyboard 3d!";
            return NvResult(0x86666000);
        }
    }
    if (frame.resolvePath) {
        // Makes sure the colour buffer exists before the first pass. The attachment itself is
        // thrown away; DrawLayer sets up its own on the same buffer.
        SZebColorAttachment probe;
        const bool made = SetupColorAttachment(&frame, &probe, false);
        probe.Release();
        if (!made)
            return NvResult(0x86666FFF);
    }
    bool first = true;
    if (settings->GetBoolParam(NV_STORYBOARD3D_PARAM_DRAW_BACKGROUND_IMAGE)) {
        DrawBackground(output, frame.inputs[0], frame.background, &frame);
        // The layers must now load the colour instead of clearing it. The depth buffer would miss
        // its clear that way, so it gets one here.
        first = false;
        if (frame.depth) {
            // The layer passes still start from a cleared depth buffer.
            SZebClearValue depthClear;
            frame.context->ClearRenderBuffer(frame.depth, depthClear, 0, 0, frame.depth->Size().width,
                                             frame.depth->Size().height);
        }
    }
    // The result is not used: a layer that fails is missing from the picture and the following
    // ones are still drawn.
    for (size_t i = 0; i < kept.size(); ++i)
        DrawLayer(&frame, kept[i].get(), &first, i + 1 == kept.size());
    if (frame.resolvePath && !frame.resolved) {
        // The last layer drew no pass: what the colour buffer holds still reaches the output.
        SZebColorAttachment attachment;
        CZebGraphicsRenderTarget* target = nullptr;
        if (SetupColorAttachment(&frame, &attachment, true))
            target = CZebGraphicsRenderTarget::Create(attachment, nullptr, 0);
        attachment.Release();
        CZebCommandBuffer* cb = target ? frame.context->BeginCommandEncoding(0) : nullptr;
        if (cb) {
            // If no pass has begun at all, the buffer holds nothing from this frame and is cleared
            // to the background; otherwise its content is kept. The pass draws nothing, and its
            // end performs the resolve.
            target->colorLoadAction = first ? ZEB_LOAD_CLEAR : ZEB_LOAD_LOAD;
            std::copy(frame.background, frame.background + 4, target->clearColor);
            target->colorStoreAction = ZEB_STORE_DONT_CARE;
            cb->BeginGraphicsPass(target, 0);
            cb->EndGraphicsPass();
            frame.context->EndCommandEncoding();
        }
        NvReleaseRef(target);
    }
    return NV_NOERROR;
}

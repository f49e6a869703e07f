#include "engine/storyboard/nv_storyboard_renderer.h"

#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_image_texture_cache.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/effects/nv_zeb_texture_video_frame_wrapper.h"
#include "engine/foundation/nv_centered_rect.h"
#include "engine/foundation/nv_log.h"
#include "engine/project/nv_expression_var_ctx.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "engine/storyboard/nv_storyboard_description.h"
#include "engine/storyboard/nv_storyboard_effect_context.h"
#include "engine/storyboard/nv_storyboard_effect_element.h"
#include "engine/storyboard/nv_storyboard_filter.h"
#include "engine/storyboard/nv_storyboard_layer.h"
#include "engine/storyboard/nv_storyboard_layer_programs.h"
#include "engine/storyboard/nv_storyboard_render_math.h"

#include <cmath>

struct SNvStoryboardRenderState
{
    CZebContext* context = nullptr;
    CNvStoryboardEffectContext* effectContext = nullptr;
    INvEffectSettings* settings = nullptr;
    INvVideoFrame* input = nullptr;
    INvVideoFrame* secondInput = nullptr;
    INvVideoFrame* output = nullptr;
    SNvImagePosition outputPosition{0, 0, 0, 0};
    SNvRational outputAspect{1, 1};
    SNvRational outputProxy{1, 1};
    CNvRectF inputRect;
    CNvRectF outputRect;
    int32_t outputFormat = NV_PIXFMT_GPU_RGBA8;
    bool halfFloat = false;
    CNvString resourceDir;
    double time = 0;
    CNvList<SNvStoryboardLayerEntry> layers;
    CNvRectF view;
    float hdrGain = 1;
    bool inPlace = false;
    std::map<CNvString, CNvComPtr<INvVideoFrame>> named;
};

namespace {

CNvRectF FrameRect(INvVideoFrame* frame)
{
    SNvImagePosition p{0, 0, 0, 0};
    SNvRational a{1, 1}, s{1, 1};
    frame->GetImagePosition(&p);
    frame->GetPixelAspectRatio(&a);
    frame->GetProxyScale(&s);
    const CNvCenteredRect c{uint32_t(std::max(0, p.width)), uint32_t(std::max(0, p.height)), p.reserved1,
                            p.reserved2};
    return c.ToRectF(a, s);
}

bool IsEmptyRect(const CNvRectF& r)
{
    return r.left >= r.right || r.bottom >= r.top;
}

} // namespace

CNvStoryboard::CNvStoryboard() : m_parse(new CNvStoryboardParseContext) {}

CNvStoryboard::~CNvStoryboard()
{
    DoCleanupRenderer();
    m_parse->Release();
}

bool CNvStoryboard::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*, int32_t,
                                  int32_t* inputIndex)
{
    if (!settings || !settings->GetStringParam(100).isEmpty() || !settings->GetStringParam(110).isEmpty())
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

void CNvStoryboard::EnsureFilterManager(INvVideoEffectResourceManager* manager)
{
    if (!m_filters)
        m_filters.reset(CNvStoryboardFilterManager::Create(this, m_parse->Catalog(), manager));
}

NvResult CNvStoryboard::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    m_images = std::make_unique<CNvImageTextureCache>(ResourceManager(), 50);
    m_programs = std::make_unique<CNvStoryboardLayerPrograms>();
    if (!m_programs->Init())
        return NV_E_FAIL;
    EnsureFilterManager(ResourceManager());
    return NV_NOERROR;
}

void CNvStoryboard::DoCleanupRenderer()
{
    m_programs.reset();
    m_filters.reset();
    m_images.reset();
}

void CNvStoryboard::PreparePrograms()
{
    if (m_programs)
        m_programs->Precompile();
    if (m_filters)
        m_filters->PrepareFilters();
}

void CNvStoryboard::OnTrimCachedResources()
{
    if (m_images)
        m_images->Clear();
    if (m_filters)
        m_filters->TrimFilterResources();
}

CNvComPtr<INvVideoFrame> CNvStoryboard::AllocateFrameLikeOutput(SNvStoryboardRenderState* state, bool clear)
{
    CNvComPtr<INvVideoFrameAllocator> allocator;
    CNvComPtr<INvVideoFrame> frame;
    if (ResourceManager())
        ResourceManager()->GetGpuVideoFrameAllocator(allocator.ReleaseAndGetAddressOf());
    if (allocator)
        allocator->AllocateVideoFrame(state->outputFormat, &state->outputPosition, &state->outputAspect,
                                      &state->outputProxy, 0, frame.ReleaseAndGetAddressOf());
    if (frame && clear && frame->GetTexture()) {
        const SZebSize size = frame->GetTexture()->Size();
        state->context->ClearTexture(frame->GetTexture(), SZebClearValue{}, 0, 0, size.width, size.height, 0, 0);
    }
    return frame;
}

bool CNvStoryboard::DrawBackgroundInput(SNvStoryboardRenderState* state, INvVideoFrame* input, int32_t kind)
{
    if (!input || !input->GetTexture() || !state->output->GetTexture())
        return false;
    SNvStoryboardQuadDraw draw;
    draw.target = state->output->GetTexture();
    draw.halfFloat = state->halfFloat;
    draw.outputWidth = state->outputPosition.width;
    draw.outputHeight = state->outputPosition.height;
    draw.mvp = NvStoryboardLayerMvp(state->context->GetClipSpaceCorrection(), state->outputRect, CNvTransform());
    draw.rect = state->inputRect;
    draw.forcedKind = kind;
    draw.antiAlias = false;
    draw.image = input->GetTexture();
    const bool drawn = m_programs->DrawQuad(draw);
    m_programs->Recycle();
    return drawn;
}

bool CNvStoryboard::PrepareFrame(INvVideoFrame* input, INvVideoFrame* output, INvEffectSettings* settings,
                                 CNvStoryboardEffectContext* context, SNvStoryboardRenderState* state)
{
    state->context = CZebContext::GetCurrent();
    output->GetImagePosition(&state->outputPosition);
    output->GetPixelAspectRatio(&state->outputAspect);
    output->GetProxyScale(&state->outputProxy);
    state->outputRect = FrameRect(output);
    state->inputRect = input ? FrameRect(input) : state->outputRect;
    state->outputFormat = output->GetPixelFormat();
    state->halfFloat = state->outputFormat == NV_PIXFMT_GPU_RGBA16F;

    context->SnapshotNamedValues();
    const CNvString file = settings->GetStringParam(100);
    if (!file.isEmpty())
        context->LoadDescriptionFile(m_parse, file);
    else
        context->LoadDescriptionString(m_parse, settings->GetStringParam(110));
    CNvStoryboardDescription* description = context->Description();
    if (!description)
        return false;

    const double w130 = settings->GetFloatParam(130), h140 = settings->GetFloatParam(140);
    const double sceneWidth = w130 != 0 && h140 != 0 ? w130 : description->sceneWidth;
    const double sceneHeight = w130 != 0 && h140 != 0 ? h140 : description->sceneHeight;
    state->view = ComputeSceneViewRect(state->outputRect, sceneWidth, sceneHeight, int32_t(settings->GetMenuParam(200)));

    SNvStoryboardTimeInputs times;
    settings->GetTimes(&times.current, &times.start, &times.end);
    times.duration = description->duration;
    times.stretchTime = settings->GetBoolParam(400);
    const SNvStoryboardFrameTime frameTime = ComputeStoryboardFrameTime(times);
    if (!frameTime.valid) {
        NvError() << "Current time or start time is invalid!";
        return true;
    }
    state->time = frameTime.time;
    const double opacity = std::clamp(settings->GetFloatParam(450), 0.0, 1.0);
    description->BuildLayerList(state->time, nullptr, float(opacity), frameTime.stretchFactor,
                                context->ExpressionVariables(), &state->layers);
    const float gain = settings->GetHdrGain();
    if (state->halfFloat && gain > 1)
        state->hdrGain = gain;
    state->resourceDir = GetStoryboardResourceDir(settings->GetStringParam(120), context->FromFile(),
                                                  context->DescriptionDirectory());
    return true;
}

NvResult CNvStoryboard::RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                                     INvEffectSettings* settings, INvEffectContext* context, int32_t renderFlags)
{
    INvStoryboardEffectContext* face = nullptr;
    if (context)
        context->QueryInterface(IID_INvStoryboardEffectContext, reinterpret_cast<void**>(&face));
    if (!face) {
        NvError() << "Storyboard effect context is missing! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    CNvComPtr<INvStoryboardEffectContext> held = CNvComPtr<INvStoryboardEffectContext>::Adopt(face);
    auto* effectContext = static_cast<CNvStoryboardEffectContext*>(face);
    effectContext->UpdateExpressionVariables(settings->GetExpressionVariables());

    SNvStoryboardRenderState state;
    state.effectContext = effectContext;
    state.settings = settings;
    state.input = count > 0 ? inputs[0] : nullptr;
    state.secondInput = count > 1 ? inputs[1] : nullptr;
    state.output = output;
    state.inPlace = (renderFlags & 1) != 0;
    if (!output->GetTexture())
        return NV_E_FAIL;
    const bool described = PrepareFrame(state.input, output, settings, effectContext, &state);
    if (!state.context) {
        NvFreeStoryboardLayers(&state.layers);
        return NV_E_FAIL;
    }
    const SZebSize size = output->GetTexture()->Size();
    float colour[4] = {0, 0, 0, 1};
    settings->GetColorParam(320, colour);
    if (!described) {
        if (!state.inPlace) {
            SZebClearValue clear;
            std::copy(colour, colour + 4, clear.color);
            state.context->ClearTexture(output->GetTexture(), clear, 0, 0, size.width, size.height, 0, 0);
            DrawBackgroundInput(&state, state.input, 1);
        }
        return NV_NOERROR;
    }
    if (!state.inPlace) {
        SZebClearValue clear;
        const bool fill = !settings->GetBoolParam(300) && settings->GetMenuParam(310) != 0;
        if (fill) {
            for (int i = 0; i < 3; ++i)
                clear.color[i] = colour[i] * colour[3] * state.hdrGain;
            clear.color[3] = colour[3];
        }
        state.context->ClearTexture(output->GetTexture(), clear, 0, 0, size.width, size.height, 0, 0);
        if (!settings->GetBoolParam(300) && settings->GetMenuParam(310) == 0)
            DrawBackgroundInput(&state, state.input, 0);
    }
    CNvComPtr<INvVideoFrame> target(output);
    DrawEntries(&state, &state.layers, &target);
    m_programs->Recycle();
    if (target.Get() != output)
        NvCopyGpuVideoFrame(target.Get(), output, ResourceManager());
    state.named.clear();
    NvFreeStoryboardLayers(&state.layers);
    return NV_NOERROR;
}

void CNvStoryboard::DrawEntries(SNvStoryboardRenderState* state, void* entriesPointer, CNvComPtr<INvVideoFrame>* target)
{
    auto* entries = static_cast<CNvList<SNvStoryboardLayerEntry>*>(entriesPointer);
    for (SNvStoryboardLayerEntry& entry : *entries) {
        if (entry.IsGroup()) {
            SNvStoryboardLayerGroup* group = entry.group;
            CNvComPtr<INvVideoFrame> image = DrawTrackGroup(state, group);
            if (!image)
                continue;
            SNvStoryboardLayer layer;
            layer.sourceKind = -1;
            layer.externalIndex = -1;
            layer.localTime = group->time;
            layer.transform = group->transform;
            layer.opacity = group->opacity;
            layer.rect = group->bounds;
            layer.alphaPatternEffect = group->alphaPatternEffect;
            layer.alphaPatternSource = group->alphaPatternSource;
            layer.alphaChannelSource = group->alphaChannelSource;
            layer.alphaPatternSourceIsFrameSequence = group->alphaPatternSourceIsFrameSequence;
            layer.alphaChannelSourceIsFrameSequence = group->alphaChannelSourceIsFrameSequence;
            layer.vertAlignToGlyph = 5;
            layer.horAlignToGlyph = 1;
            DrawLayerToTarget(state, &layer, image.Get(), target);
        } else {
            DrawLayerToTarget(state, entry.layer, nullptr, target);
        }
    }
}

CNvComPtr<INvVideoFrame> CNvStoryboard::DrawTrackGroup(SNvStoryboardRenderState* state, SNvStoryboardLayerGroup* group)
{
    group->bounds = state->view;
    CNvComPtr<INvVideoFrame> frame = AllocateFrameLikeOutput(state, true);
    if (!frame)
        return frame;
    CNvComPtr<INvVideoFrame> target = frame;
    DrawEntries(state, &group->children, &target);
    if (!group->filterEffects.isEmpty() && m_filters) {
        INvVideoFrame* filtered = nullptr;
        m_filters->ApplyFilters(group->filterEffects, state->effectContext->InstanceContexts(), group->time,
                                state->hdrGain, state->resourceDir, target.Get(), state->view, &filtered);
        if (filtered)
            target = CNvComPtr<INvVideoFrame>::Adopt(filtered);
    }
    return target;
}

CNvComPtr<CZebTexture> CNvStoryboard::SourceTexture(SNvStoryboardRenderState* state, const CNvString& source)
{
    CNvComPtr<CZebTexture> texture;
    if (source.isEmpty() || source == QLatin1String(":1") || !m_images)
        return texture;
    const CNvString path = ResolveStoryboardSource(source, state->resourceDir);
    if (path.isEmpty()) {
        if (m_refusedSources.insert(source).second)
            NvError() << "Storyboard source refused: " << source;
        return texture;
    }
    int32_t rotation = 0;
    m_images->GetOrLoad(path, &texture, &rotation);
    return texture;
}

CNvComPtr<INvVideoFrame> CNvStoryboard::ResolveLayerImage(SNvStoryboardRenderState* state, SNvStoryboardLayer* layer)
{
    CNvComPtr<INvVideoFrame> image;
    CNvStoryboardInstanceContextCache* cache = state->effectContext->InstanceContexts();
    switch (layer->sourceKind) {
    case 0: {
        CNvComPtr<CZebTexture> texture = SourceTexture(state, layer->source);
        if (!texture)
            break;
        const SZebSize size = texture->Size();
        if (IsEmptyRect(layer->rect) && size.height > 0)
            layer->rect = AdjustRectToAspect(layer->rect, double(size.width) / size.height);
        if (m_filters) {
            INvVideoFrame* out = nullptr;
            m_filters->ApplyFiltersToLayerImage(layer->filterEffects, cache, layer->localTime, state->hdrGain,
                                                state->resourceDir, texture.Get(), layer->rect, nullptr, &out);
            image = CNvComPtr<INvVideoFrame>::Adopt(out);
        }
        break;
    }
    case 3: {
        if (!state->input)
            break;
        if (!layer->sourceGroupName.isEmpty()) {
            const auto it = state->named.find(layer->sourceGroupName);
            if (it != state->named.end())
                image = it->second;
        }
        if (IsEmptyRect(layer->rect)) {
            const CNvRectF& r = state->inputRect;
            layer->rect = AdjustRectToAspect(layer->rect, (r.right - r.left) / std::max(1e-6f, r.top - r.bottom));
        }
        if (!image && m_filters) {
            INvVideoFrame* out = nullptr;
            m_filters->ApplyFilters(layer->filterEffects, cache, layer->localTime, state->hdrGain, state->resourceDir,
                                    state->input, layer->rect, &out);
            image = CNvComPtr<INvVideoFrame>::Adopt(out);
            if (image && !layer->sourceGroupName.isEmpty())
                state->named[layer->sourceGroupName] = image;
        }
        break;
    }
    case 5: {
        if (!state->secondInput || !m_filters)
            break;
        if (IsEmptyRect(layer->rect)) {
            const CNvRectF r = FrameRect(state->secondInput);
            layer->rect = AdjustRectToAspect(layer->rect, (r.right - r.left) / std::max(1e-6f, r.top - r.bottom));
        }
        INvVideoFrame* out = nullptr;
        m_filters->ApplyFilters(layer->filterEffects, cache, layer->localTime, state->hdrGain, state->resourceDir,
                                state->secondInput, layer->rect, &out);
        image = CNvComPtr<INvVideoFrame>::Adopt(out);
        break;
    }
    default: // text, external images and frame sequences join later
        break;
    }
    return image;
}

void CNvStoryboard::DrawLayerToTarget(SNvStoryboardRenderState* state, SNvStoryboardLayer* layer, INvVideoFrame* given,
                                      CNvComPtr<INvVideoFrame>* target)
{
    if (state->inPlace && (layer->sourceKind == 3 || layer->sourceKind == 5)) {
        NvError() << "Storyboard: Drawing input video is not permitted for in-place rendering!";
        return;
    }
    CNvComPtr<INvVideoFrame> image = given ? CNvComPtr<INvVideoFrame>(given) : ResolveLayerImage(state, layer);
    if (!image || !image->GetTexture())
        return;
    CNvComPtr<CZebTexture> pattern, alpha;
    float corners[8] = {0, 1, 0, 0, 1, 1, 1, 0};
    SNvStoryboardPatternWindow window;
    float border[4] = {0, 0, 0, 0};
    if (CNvStoryboardEffectElement* e = layer->alphaPatternEffect) {
        pattern = SourceTexture(state, layer->alphaPatternSource);
        alpha = SourceTexture(state, layer->alphaChannelSource);
        if (!pattern && !alpha)
            return; // an alpha pattern without any source draws nothing
        CNvExpressionVarCtx* vars = state->effectContext->ExpressionVariables();
        const double t = layer->localTime;
        window = ComputeAlphaPatternWindow(float(e->GetFloatParam("progress", t, vars)),
                                           float(e->GetFloatParam("border", t, vars)),
                                           float(e->GetFloatParam("borderColorSoftness", t, vars)));
        border[0] = float(e->GetFloatParam("borderColorRed", t, vars));
        border[1] = float(e->GetFloatParam("borderColorGreen", t, vars));
        border[2] = float(e->GetFloatParam("borderColorBlue", t, vars));
        border[3] = float(e->GetFloatParam("borderColorAlpha", t, vars));
        if (pattern) {
            SNvStoryboardPatternTransform p;
            p.anchorX = float(e->GetFloatParam("anchorX", t, vars));
            p.anchorY = float(e->GetFloatParam("anchorY", t, vars));
            p.scaleX = float(e->GetFloatParam("scaleX", t, vars));
            p.scaleY = float(e->GetFloatParam("scaleY", t, vars));
            p.rotationZ = float(e->GetFloatParam("rotationZ", t, vars));
            p.transX = float(e->GetFloatParam("transX", t, vars));
            p.transY = float(e->GetFloatParam("transY", t, vars));
            p.intuitive = e->GetBoolParam("intuitiveTransform");
            const float aspect = (layer->rect.right - layer->rect.left) / std::max(1e-6f, layer->rect.top - layer->rect.bottom);
            MapStoryboardPatternCorners(p, aspect, pattern->IsBottomUp() ? 1 : 0, corners);
        }
    }
    const bool direct = StoryboardDrawsDirect(layer->blendingMode, state->halfFloat);
    CNvComPtr<INvVideoFrame> canvas = direct ? *target : AllocateFrameLikeOutput(state, false);
    if (!canvas || !canvas->GetTexture())
        return;
    SNvStoryboardQuadDraw draw;
    draw.target = canvas->GetTexture();
    draw.halfFloat = state->halfFloat;
    draw.loadAction = direct ? 1 : 2;
    draw.outputWidth = state->outputPosition.width;
    draw.outputHeight = state->outputPosition.height;
    draw.mvp = NvStoryboardLayerMvp(state->context->GetClipSpaceCorrection(), state->view, layer->transform);
    draw.rect = layer->rect;
    draw.blendMode = layer->blendingMode;
    draw.antiAlias = !layer->disableAntiAliasing;
    draw.opacity = float(std::clamp(layer->opacity, 0.0, 1.0));
    const bool plain = !pattern && !alpha;
    draw.rgbGain = StoryboardLayerRgbGain(layer->sourceKind, plain, state->hdrGain);
    draw.image = image->GetTexture();
    draw.mask = pattern.Get();
    draw.alpha = alpha.Get();
    draw.window = window;
    std::copy(border, border + 4, draw.borderColor);
    std::copy(corners, corners + 8, draw.maskCorners);
    m_programs->DrawQuad(draw);
    m_programs->Recycle();
    if (direct)
        return;
    CNvComPtr<INvVideoFrame> composite = AllocateFrameLikeOutput(state, false);
    if (!composite || !m_filters)
        return;
    INvVideoFrame* frames[2] = {target->Get(), canvas.Get()};
    // Without a drawn composite the layer is left out rather than an undrawn frame put in.
    if (m_filters->CompositeLayers(frames, 2, layer->localTime, {0, layer->blendingMode}, composite.Get()))
        *target = composite;
}

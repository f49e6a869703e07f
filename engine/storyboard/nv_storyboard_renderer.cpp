/*
 * Draws one frame of a layered scene description into an output frame, on the GPU. RenderEffect
 * has PrepareFrame load the description, resolve the frame time and build the layer list into a
 * per-call state, then DrawEntries walks that list, recursing into groups, and each layer's
 * picture is resolved, placed and drawn. Text layers take their own route and may come back as a
 * finished picture. The image, sequence, text and filter caches belong to the effect object and
 * must exist before drawing, so InitRenderer comes first; OnUpdateContext and OnPreloadResources
 * warm them ahead of the frames.
 */
#include "engine/storyboard/nv_storyboard_renderer.h"

#include "engine/effects/nv_caf_texture_cache.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_image_texture_cache.h"
#include "engine/effects/nv_storyboard_desc.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/effects/nv_zeb_texture_video_frame_wrapper.h"
#include "engine/foundation/nv_centered_rect.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_resolution.h"
#include "engine/project/nv_expression_var_ctx.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "engine/storyboard/nv_storyboard_description.h"
#include "engine/storyboard/nv_storyboard_effect_context.h"
#include "engine/storyboard/nv_storyboard_effect_element.h"
#include "engine/storyboard/nv_storyboard_filter.h"
#include "engine/storyboard/nv_storyboard_glyph_motion.h"
#include "engine/storyboard/nv_storyboard_layer.h"
#include "engine/storyboard/nv_storyboard_layer_programs.h"
#include "engine/storyboard/nv_storyboard_render_math.h"
#include "engine/storyboard/nv_storyboard_text_cache.h"
#include "engine/storyboard/nv_storyboard_text_layer.h"
#include "engine/storyboard/nv_storyboard_text_renderer.h"
#include "engine/storyboard/nv_storyboard_text_style.h"

#include <algorithm>
#include <cmath>

// Working data of a single RenderEffect call. It lives on that call's stack, is filled mostly by
// PrepareFrame and is passed by pointer to the drawing methods, so nothing in it carries over to
// the next frame. The frame pointers are borrowed from the caller.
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
    // Rectangles here have y pointing up, so top is greater than bottom. This one covers the
    // output frame, while view below is the scene area that layers are projected through.
    CNvRectF outputRect;
    int32_t outputFormat = NV_PIXFMT_GPU_RGBA8;
    bool halfFloat = false;
    CNvString resourceDir;
    double time = 0;
    CNvList<SNvStoryboardLayerEntry> layers;
    CNvRectF view;
    // Stays 1 unless the output is half-float and the settings ask for a gain above 1.
    float hdrGain = 1;
    // Set when the output already holds a picture to draw over: the output is then neither cleared
    // nor given a background, and layers showing an input are refused.
    bool inPlace = false;
    bool stickerMode = false;
    CNvTransform stickerTransform;
    // Height of the input rectangle divided by the scene height. An input 1080 high in a scene 720
    // high gives 1.5; it stays 1 when the scene has no height.
    float inputPixelsPerSceneUnit = 1;
    double sceneWidth = 0;
    double sceneHeight = 0;
    int32_t fillMode = 0;
    double clipDuration = 0; // ms
    SNvStoryboardTextScale textScale;
    bool hasCaptionTransform = false;
    CNvTransform captionTransform; // already in every layer's transform
    // Filtered input pictures by source group name. Layers that share a name within the frame
    // reuse the first one's result instead of running the filters again.
    std::map<CNvString, CNvComPtr<INvVideoFrame>> named;
};

namespace {

// Turns a frame's pixel size, pixel aspect and proxy scale into a rectangle. Negative sizes become
// 0 before the cast, because as unsigned numbers they would turn into huge widths.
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

// True as soon as one side has no extent, so a rectangle 100 wide with top and bottom both 0
// counts as empty. Callers use this to find layers whose missing side must come from the picture's
// aspect.
bool IsEmptyRect(const CNvRectF& r)
{
    return r.left >= r.right || r.bottom >= r.top;
}

// Decides by the file name ending alone, without opening the file; "A.CAF" matches as well.
bool IsSequencePath(const CNvString& path)
{
    return path.endsWith(QLatin1String(".caf"), Qt::CaseInsensitive);
}

// The pictures of the sources ":$1" to ":$3".
CNvString ExternalImagePath(INvEffectSettings* settings, int64_t index)
{
    // The index counts from 0, so callers holding the number of a ":$n" source subtract 1 first.
    // An index outside 0 to 2 gives an empty path, which callers take as no picture.
    static const int32_t kIds[3] = {NV_STORYBOARD_PARAM_EXTERNAL_IMAGE_1,
                                    NV_STORYBOARD_PARAM_EXTERNAL_IMAGE_2,
                                    NV_STORYBOARD_PARAM_EXTERNAL_IMAGE_3};
    return index >= 0 && index <= 2 ? settings->GetStringParam(kIds[index]) : CNvString();
}

// Output pixels per scene unit, the factor text glyphs are rasterised for.
float TextFrameScale(const CNvRectF& view, int32_t pixelHeight)
{
    // A view 720 units high on 1080 pixels gives 1.5. Without a positive height on both sides the
    // factor is 1, which also avoids a division by zero.
    const float h = view.top - view.bottom;
    return h > 0 && pixelHeight > 0 ? float(pixelHeight) / h : 1.0f;
}

// Used by both OnUpdateContext and PrepareFrame. The scale is one of the values a text entry is
// looked up by, so the two must derive it in the same way or frames would not find the entries
// made during the update.
SNvStoryboardTextScale TextScale(INvEffectSettings* settings, const CNvRectF& view, int32_t pixelHeight)
{
    SNvStoryboardTextScale scale;
    scale.frameScale = TextFrameScale(view, pixelHeight);
    scale.captionScaleX = float(settings->GetFloatParam(NV_STORYBOARD_PARAM_CAPTION_SCALE_X));
    scale.captionScaleY = float(settings->GetFloatParam(NV_STORYBOARD_PARAM_CAPTION_SCALE_Y));
    return scale;
}

// Appends m after each layer's own transform. For a group it changes the children and leaves the
// group's own transform alone: the children are drawn into the group's picture first, and applying
// m to both would move them twice.
void MultiplyLayerTransforms(CNvList<SNvStoryboardLayerEntry>* entries, const CNvTransform& m)
{
    for (SNvStoryboardLayerEntry& entry : *entries) {
        if (entry.IsGroup())
            MultiplyLayerTransforms(&entry.group->children, m);
        else
            entry.layer->transform = entry.layer->transform * m;
    }
}

// The frame's first text layer: a group is searched for one and ends the search either way.
const SNvStoryboardLayer* FindFirstTextLayer(const CNvList<SNvStoryboardLayerEntry>& entries)
{
    for (const SNvStoryboardLayerEntry& entry : entries) {
        if (entry.IsGroup())
            return entry.group ? FindFirstTextLayer(entry.group->children) : nullptr;
        if (entry.layer && entry.layer->textStyle)
            return entry.layer;
    }
    return nullptr;
}

// The caption a glyph-following layer follows, and whose turn it is.
struct SFollowedCaption
{
    CNvPlatformTextLayout* layout = nullptr; // the text entry's
    CNvStoryboardTextTransform text;
    int32_t textSize = 72;
    // Greater than 0 whenever FindFollowedCaption succeeds; FollowedGlyphBox relies on that when
    // it clamps to the last glyph.
    int32_t visibleCount = 0;
    int32_t paddingTime = 1;
    bool reverse = false;
    // May lie past the last visible glyph, since the padding time adds slots after it.
    int32_t index = 0;
    double progress = 0;
};

// Finds the caption text, its laid-out entry in the text cache and the character animation active
// now, then works out which glyph has its turn and how far along that turn is. The fields of out
// may be used only when this returns true.
bool FindFollowedCaption(SNvStoryboardRenderState* state, const SNvStoryboardLayer* layer,
                         SFollowedCaption* out)
{
    // The search starts from the frame's top-level list, not from the group the layer may sit in,
    // so a layer inside a group follows the same caption as one outside.
    const SNvStoryboardLayer* textLayer = FindFirstTextLayer(state->layers);
    if (!textLayer || !state->effectContext->TextCache())
        return false;
    // The style can be dereferenced without a test because FindFirstTextLayer returns only layers
    // that have one.
    const SNvStoryboardTextStyle& style = *textLayer->textStyle;
    CNvStoryboardTextEntry* entry = state->effectContext->TextCache()->Find(
        textLayer->source, style, state->textScale, state->resourceDir);
    if (!entry || !entry->Layout() || entry->Layout()->GetLineCount() < 1)
        return false;
    int32_t all = 0, visible = 0;
    // Both counts go into the timing below, but the turn is taken among the visible glyphs, and
    // without one of those there is nothing to follow.
    CountFollowableGlyphs(entry->Layout(), &all, &visible);
    if (visible <= 0)
        return false;
    SNvStoryboardCaptionTimes times;
    times.effectTime = state->time;
    times.clipDuration = state->clipDuration;
    times.inDuration = state->settings->GetIntParam(NV_STORYBOARD_PARAM_CAPTION_IN_DURATION);
    times.outDuration = state->settings->GetIntParam(NV_STORYBOARD_PARAM_CAPTION_OUT_DURATION);
    // The layer follows only while the animation running now has the layer's own role. A layer
    // made for another role gets false here, and DrawLayerToTarget then leaves it out of the
    // frame.
    const SNvStoryboardCharAnimationDesc* desc = FindActiveCharAnimationDesc(&style, times);
    if (!desc || desc->captionRole != layer->captionRole)
        return false;
    SNvStoryboardGlyphTiming timing;
    timing.phaseMode = desc->phaseMode;
    timing.phaseTime = desc->phaseTime;
    timing.maxPhaseDiff = desc->maxPhaseDiff;
    timing.paddingTime = desc->paddingTime;
    // An optional list remaps the layer's time to a glyph index and fraction. With an empty list
    // the timing works from the phase values copied above.
    const CNvString list = state->settings->GetStringParam(NV_STORYBOARD_PARAM_ANIMATION_TIME_REMAP);
    if (!list.isEmpty())
        timing.timingListHit =
            MapTimeToFrameByTimingList(layer->localTime, list, &timing.timingIndex, &timing.timingFraction);
    if (!ComputeGlyphMotionProgress(timing, layer->localTime, all, visible, &out->index, &out->progress))
        return false;
    out->layout = entry->Layout();
    out->text.Init(style, kNvStoryboardTextReferenceSize, entry->layoutRect);
    out->textSize = style.size;
    out->visibleCount = visible;
    out->paddingTime = desc->paddingTime;
    out->reverse = desc->phaseMode == 4;
    return true;
}

// The boxes of the n-th followable glyph; beyond either end, the end glyph's box moved on by whole
// glyph widths, so that a layer arrives at the first glyph from before it and leaves the last one
// past it, in whichever order the glyphs are visited.
void FollowedGlyphBox(const SFollowedCaption& caption, int32_t n, CNvRectF* glyph, CNvRectF* line)
{
    // With 5 visible glyphs, n = 5 takes the box of glyph 4 and shifts it by 1, and n = -1 takes
    // glyph 0 and shifts it by -1. The line box is not shifted.
    const int32_t end = std::clamp(n, 0, caption.visibleCount - 1);
    GetVisibleGlyphBox(caption.layout, caption.text, end, glyph, line);
    if (n != end)
        *glyph = ShiftEndGlyphBox(*glyph, 1, n - end);
}

// Places a glyph-following layer on the caption's glyph whose turn it is; false when there is none
// to follow this frame.
bool ApplyGlyphMotion(SNvStoryboardRenderState* state, SNvStoryboardLayer* layer)
{
    SFollowedCaption caption;
    if (!FindFollowedCaption(state, layer, &caption))
        return false;
    const int32_t b = caption.visibleCount;
    // The padding slots after the last glyph still count as a turn. With 5 glyphs and a padding
    // time of 1, index 5 is accepted and index 6 ends the motion.
    if (caption.index >= b + caption.paddingTime)
        return false;
    // The index is already the glyph whose turn it is (counted back from the last glyph for a
    // last-to-first animation): the layer moves on to its neighbour in the animation's direction.
    const int32_t current = caption.index;
    // At either end the neighbour lies outside the text: going backwards from glyph 0 gives -1,
    // which FollowedGlyphBox answers with a shifted box.
    const int32_t next = caption.reverse ? caption.index - 1 : caption.index + 1;
    CNvRectF g1, l1, g2, l2;
    FollowedGlyphBox(caption, current, &g1, &l1);
    FollowedGlyphBox(caption, next, &g2, &l2);
    float lineHeight = std::trunc(l1.top - l1.bottom);
    if (!(lineHeight >= 1))
        lineHeight = float(caption.textSize);
    SNvStoryboardGlyphMotion motion;
    motion.verticalAlign = layer->vertAlignToGlyph;
    motion.horizontalAlign = layer->horAlignToGlyph;
    motion.mode = layer->glyphMotionMode;
    motion.offset = layer->offsetToGlyph;
    motion.heightMap = layer->heightMapToGlyph;
    // The placement depends on the layer's width and height, so its rectangle must be complete by
    // now. DrawLayerToTarget ensures this by resolving the picture first, which fills in missing
    // sides.
    CNvTransform placement;
    if (!ComputeGlyphPlacement(motion, g1, l1, g2, l2, lineHeight, layer->rect.right - layer->rect.left,
                               layer->rect.top - layer->rect.bottom, caption.progress, &placement))
        return false;
    // The placement happens inside the caption's own frame: out of it, placed, and back.
    bool invertible = false;
    // The layer's transform already ends with the caption transform, and the glyph boxes know
    // nothing of it. If it cannot be inverted, for example at scale 0, the placement is simply
    // appended after it.
    const CNvTransform undo =
        state->hasCaptionTransform ? state->captionTransform.inverted(&invertible) : CNvTransform();
    if (state->hasCaptionTransform && invertible)
        layer->transform = layer->transform * undo * placement * state->captionTransform;
    else
        layer->transform = layer->transform * placement;
    return true;
}

// The frame of a glyph-following sequence: a fixed number of frames per glyph.
bool ComputeGlyphMotionFrame(SNvStoryboardRenderState* state, SNvStoryboardLayer* layer, int64_t* frame)
{
    // On false the frame number is left untouched and the caller plays the sequence at the layer's
    // own time.
    if (!layer->hasGlyphMotion || layer->frameIntervalPerGlyphInCaf <= 0)
        return false;
    SFollowedCaption caption;
    if (!FindFollowedCaption(state, layer, &caption))
        return false;
    *frame = GlyphMotionFrameNumber(layer->frameIntervalPerGlyphInCaf, caption.index, caption.progress);
    return true;
}

} // namespace

// The parse context is released, not deleted, in the destructor. It is shared with the effect
// contexts that load descriptions and provides the catalog the filter manager is created with.
CNvStoryboard::CNvStoryboard() : m_parse(new CNvStoryboardParseContext) {}

CNvStoryboard::~CNvStoryboard()
{
    // The filter manager was created from the parse context's catalog, so it has to go before that
    // context is released.
    DoCleanupRenderer();
    m_parse->Release();
}

// With neither a description file nor a description string there is nothing to draw, and input 0
// can stand for the result. Null settings count as not pass-through.
bool CNvStoryboard::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*, int32_t,
                                  int32_t* inputIndex)
{
    if (!settings || !settings->GetStringParam(NV_STORYBOARD_PARAM_DESCRIPTION_FILE).isEmpty() ||
        !settings->GetStringParam(NV_STORYBOARD_PARAM_DESCRIPTION_STRING).isEmpty())
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

// Creates the manager once. Later calls keep the existing one and ignore their argument until
// DoCleanupRenderer has dropped it.
void CNvStoryboard::EnsureFilterManager(INvVideoEffectResourceManager* manager)
{
    if (!m_filters)
        m_filters.reset(CNvStoryboardFilterManager::Create(this, m_parse->Catalog(), manager));
}

// Builds the caches and programs that drawing needs. After a failure the members made so far stay
// in place, and DoCleanupRenderer copes with those that are still empty.
NvResult CNvStoryboard::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    // The image cache comes first because the text renderer is given a raw pointer to it in Init
    // below.
    m_images = std::make_unique<CNvImageTextureCache>(ResourceManager(), 50);
    // The same 192 is set again by OnTrimCachedResources and SetCacheLimit, so the three places
    // must be changed together.
    m_sequences = std::make_unique<CNvCafTextureCache>(ResourceManager(), 192);
    m_programs = std::make_unique<CNvStoryboardLayerPrograms>();
    if (!m_programs->Init())
        return NV_E_FAIL;
    m_text = std::make_unique<CNvStoryboardTextRenderer>();
    if (!m_text->Init(ResourceManager(), m_images.get()))
        return NV_E_FAIL;
    EnsureFilterManager(ResourceManager());
    return NV_NOERROR;
}

// Tears down roughly in reverse order of creation. The text renderer must go before the image
// cache it points to. Resetting an empty member does nothing, so a second call is harmless.
void CNvStoryboard::DoCleanupRenderer()
{
    m_text.reset();
    m_programs.reset();
    m_filters.reset();
    m_sequences.reset();
    m_images.reset();
}

// Compiles programs ahead of the first frame. Each member is tested because the renderer may not
// be initialised, or only partly so after a failed InitRenderer.
void CNvStoryboard::PreparePrograms()
{
    if (m_programs)
        m_programs->Precompile();
    if (m_text)
        m_text->Precompile();
    if (m_filters)
        m_filters->PrepareFilters();
}

// Empties the caches but keeps the objects themselves, so the next frame can draw without another
// InitRenderer and simply loads again what it needs.
void CNvStoryboard::OnTrimCachedResources()
{
    if (m_programs)
        m_programs->TrimPools();
    if (m_text)
        m_text->Trim();
    if (m_sequences) {
        m_sequences->Clear();
        // After a trim the frame count bounds the cache again, so a byte budget must be set anew
        // through SetCacheLimit.
        m_sequences->SetMaxFrameCount(192);
    }
    if (m_images)
        m_images->Clear();
    if (m_filters)
        m_filters->TrimFilterResources();
}

// Chooses between a byte budget and a frame count for the sequence cache. Without that cache the
// value is dropped, not remembered, so the call has an effect only after InitRenderer.
void CNvStoryboard::SetCacheLimit(int64_t value)
{
    if (!m_sequences)
        return;
    // Small amounts are no byte budget: the frame count bounds the cache again.
    if (value > 10000000)
        m_sequences->SetMaxMemory(uint64_t(value));
    else
        m_sequences->SetMaxFrameCount(192);
}

// Gets the storyboard context out of the general effect context and makes it hold the description
// the settings name now. The pointer returned is borrowed. Null means there is no context, no
// description set, or one that did not load.
CNvStoryboardEffectContext* CNvStoryboard::CurrentDescriptionContext(INvEffectContext* context,
                                                                     INvEffectSettings* settings)
{
    INvStoryboardEffectContext* face = nullptr;
    if (!context || !settings)
        return nullptr;
    context->QueryInterface(IID_INvStoryboardEffectContext, reinterpret_cast<void**>(&face));
    if (!face)
        return nullptr;
    // The effect context keeps the storyboard context alive as long as the caller holds it.
    face->Release();
    // The cast relies on CNvStoryboardEffectContext being the class behind this interface;
    // RenderEffect makes the same assumption.
    auto* effectContext = static_cast<CNvStoryboardEffectContext*>(face);
    const CNvString file = settings->GetStringParam(NV_STORYBOARD_PARAM_DESCRIPTION_FILE);
    const CNvString text = settings->GetStringParam(NV_STORYBOARD_PARAM_DESCRIPTION_STRING);
    if (file.isEmpty() && text.isEmpty())
        return nullptr;
    // A file takes precedence: when both are set, the string is ignored. PrepareFrame must keep
    // the same order, or updates and frames would work on different descriptions.
    if (!file.isEmpty())
        effectContext->LoadDescriptionFile(m_parse, file);
    else
        effectContext->LoadDescriptionString(m_parse, text);
    return effectContext->Description() ? effectContext : nullptr;
}

// Resolves a source named in the description against the resource directory. An empty result means
// refused, and callers must then draw or load nothing. The set of refused sources limits the log
// to one message per source, although this runs for each frame.
CNvString CNvStoryboard::ConfinedPath(const CNvString& source, const CNvString& resourceDir)
{
    const CNvString path = ResolveStoryboardSource(source, resourceDir);
    if (path.isEmpty() && m_refusedSources.insert(source).second)
        NvError() << "Storyboard source refused: " << source;
    return path;
}

// Loads pictures and prepares text before frames ask for them. The textures fetched here are
// dropped again at once; the point of loading them is to fill the image cache. The argument, if
// given, is the output resolution, and without it the text step is skipped.
void CNvStoryboard::OnUpdateContext(INvEffectContext* context, INvEffectSettings* settings, void* argument,
                                    uint8_t)
{
    CNvStoryboardEffectContext* effectContext = CurrentDescriptionContext(context, settings);
    if (!effectContext || !m_images)
        return;
    CNvStoryboardDescription* description = effectContext->Description();
    const CNvString dir =
        GetStoryboardResourceDir(settings->GetStringParam(NV_STORYBOARD_PARAM_RESOURCE_DIR),
                                 effectContext->FromFile(), effectContext->DescriptionDirectory());
    // The same classification as the frames use, so that nothing is read here that a frame would
    // refuse to show.
    for (const CNvString& source : description->imageFiles) {
        const CNvString path = ConfinedPath(source, dir);
        CNvComPtr<CZebTexture> texture;
        int32_t rotation = 0;
        if (!path.isEmpty())
            m_images->GetOrLoad(path, &texture, &rotation);
    }
    // These numbers count from 1 as in ":$1", hence n - 1. Sequences are skipped here because
    // their pictures are fetched by time when a frame is drawn.
    for (qint64 n : description->externalImageNumbers) {
        const CNvString path = ExternalImagePath(settings, n - 1);
        CNvComPtr<CZebTexture> texture;
        int32_t rotation = 0;
        if (!path.isEmpty() && !IsSequencePath(path))
            m_images->GetOrLoad(path, &texture, &rotation);
    }
    // The text entries are made and their glyphs rasterised here, at the output size of the update,
    // so that frames find them ready.
    const auto* resolution = static_cast<const SNvVideoResolution*>(argument);
    if (m_text && resolution && resolution->width > 0 && resolution->height > 0) {
        const CNvCenteredRect c{uint32_t(resolution->width), uint32_t(resolution->height), 0, 0};
        const CNvRectF outputRect =
            c.ToRectF(SNvRational{resolution->pixelAspectNum, resolution->pixelAspectDen}, SNvRational{1, 1});
        const double w130 = settings->GetFloatParam(NV_STORYBOARD_PARAM_SCENE_WIDTH),
                     h140 = settings->GetFloatParam(NV_STORYBOARD_PARAM_SCENE_HEIGHT);
        // The scene size from the settings counts only when both values are non-zero; a width of
        // 1920 with a height of 0 falls back to the description's size for both. PrepareFrame
        // applies the same rule so that both get the same view.
        const bool overridden = w130 != 0 && h140 != 0;
        const CNvRectF view =
            ComputeSceneViewRect(outputRect, overridden ? w130 : description->sceneWidth,
                                 overridden ? h140 : description->sceneHeight,
                                 int32_t(settings->GetMenuParam(NV_STORYBOARD_PARAM_FILL_MODE)));
        m_text->RefreshTextCache(effectContext, TextScale(settings, view, resolution->height), dir, true);
    }
}

// Returns an estimate of the bytes that the description's sequences take and, unless bit 0 of
// flags asks for the estimate alone, starts loading them. Sequences that are already cached count
// in the estimate too.
int64_t CNvStoryboard::OnPreloadResources(INvEffectContext* context, INvEffectSettings* settings, uint32_t flags)
{
    CNvStoryboardEffectContext* effectContext = CurrentDescriptionContext(context, settings);
    if (!effectContext)
        return 0;
    CNvList<SNvStoryboardCafSource> sources;
    effectContext->Description()->CollectCafSources(&sources);
    const CNvString dir =
        GetStoryboardResourceDir(settings->GetStringParam(NV_STORYBOARD_PARAM_RESOURCE_DIR),
                                 effectContext->FromFile(), effectContext->DescriptionDirectory());
    const bool estimateOnly = (flags & 1) != 0;
    // The decoder stays null in estimate mode, which is what keeps the loop below from starting
    // any decoding.
    CNvCafAsyncCacheManager* decoder =
        ResourceManager() && !estimateOnly ? ResourceManager()->GetCafCacheManager(false) : nullptr;
    std::vector<int64_t> widths, heights, counts;
    std::vector<CNvString> paths;
    for (const SNvStoryboardCafSource& source : sources) {
        const CNvString path = ConfinedPath(source.path, dir);
        // Refused or unreadable sequences are left out of the estimate and of the loading, and the
        // rest go on.
        if (path.isEmpty() || !m_sequences)
            continue;
        int32_t width = 0, height = 0;
        if (!m_sequences->GetSequenceInfo(path))
            continue;
        m_sequences->GetImageSize(path, &width, &height);
        // The three number lists and the path list grow together, one element per usable sequence,
        // since the size calculation reads them by common index. A negative size counts as 0.
        widths.push_back(std::max(0, width));
        heights.push_back(std::max(0, height));
        counts.push_back(m_sequences->GetFrameCount(path));
        paths.push_back(path);
        if (decoder && !m_sequences->IsCached(path))
            decoder->PreloadFile(path);
    }
    // Runs after the first loop, so the files have been handed to the decoder before the frames of
    // the first one are requested.
    if (!estimateOnly)
        for (const CNvString& path : paths)
            if (!m_sequences->IsCached(path))
                m_sequences->PreloadAllFrames(decoder, path);
    return SaturatedSequenceBytes(widths.data(), heights.data(), counts.data(), int32_t(widths.size()));
}

// Makes a frame with the output's format, size, aspect and proxy scale, so that layers drawn into
// it line up with the output. The result is empty when allocation fails. Without clear its content
// is undefined, and the caller has to overwrite the whole of it.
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

// Draws the input beneath the layers. The projection uses the output rectangle and no transform,
// so the input keeps its own size and neither the scene size nor the fill mode affects it.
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

// Fills the state in dependency order: frame geometry, description, view, time, layers, caption
// transform, text. False means there is no description; the geometry is set by then, which is all
// the plain background needs. True can still come with an empty layer list.
bool CNvStoryboard::PrepareFrame(INvVideoFrame* input, INvVideoFrame* output, INvEffectSettings* settings,
                                 CNvStoryboardEffectContext* context, SNvStoryboardRenderState* state)
{
    // The result is not tested here; RenderEffect checks it after this method returns and before
    // the first draw.
    state->context = CZebContext::GetCurrent();
    output->GetImagePosition(&state->outputPosition);
    output->GetPixelAspectRatio(&state->outputAspect);
    output->GetProxyScale(&state->outputProxy);
    state->outputRect = FrameRect(output);
    // Without an input the output's rectangle stands in, so the ratios computed from it remain
    // usable.
    state->inputRect = input ? FrameRect(input) : state->outputRect;
    state->outputFormat = output->GetPixelFormat();
    state->halfFloat = state->outputFormat == NV_PIXFMT_GPU_RGBA16F;

    context->SnapshotNamedValues();
    const CNvString file = settings->GetStringParam(NV_STORYBOARD_PARAM_DESCRIPTION_FILE);
    if (!file.isEmpty())
        context->LoadDescriptionFile(m_parse, file);
    else
        context->LoadDescriptionString(m_parse,
                                       settings->GetStringParam(NV_STORYBOARD_PARAM_DESCRIPTION_STRING));
    CNvStoryboardDescription* description = context->Description();
    if (!description)
        return false;

    const double w130 = settings->GetFloatParam(NV_STORYBOARD_PARAM_SCENE_WIDTH),
                 h140 = settings->GetFloatParam(NV_STORYBOARD_PARAM_SCENE_HEIGHT);
    const double sceneWidth = w130 != 0 && h140 != 0 ? w130 : description->sceneWidth;
    const double sceneHeight = w130 != 0 && h140 != 0 ? h140 : description->sceneHeight;
    state->view = ComputeSceneViewRect(state->outputRect, sceneWidth, sceneHeight,
                                       int32_t(settings->GetMenuParam(NV_STORYBOARD_PARAM_FILL_MODE)));
    state->sceneWidth = sceneWidth;
    state->sceneHeight = sceneHeight;
    state->fillMode = int32_t(settings->GetMenuParam(NV_STORYBOARD_PARAM_FILL_MODE));
    // The scale is handed to the filters along with a picture's region-of-interest motion.
    if (sceneHeight > 0)
        state->inputPixelsPerSceneUnit = float((state->inputRect.top - state->inputRect.bottom) / sceneHeight);

    const bool captionMode = settings->GetBoolParam(NV_STORYBOARD_PARAM_IS_CAPTION);
    state->stickerMode = settings->GetBoolParam(NV_STORYBOARD_PARAM_IS_ANIMATED_STICKER);
    if (state->stickerMode) {
        SNvStoryboardStickerParams sticker;
        sticker.scale = float(settings->GetFloatParam(NV_STORYBOARD_PARAM_STICKER_SCALE));
        sticker.flipHorizontal = settings->GetBoolParam(NV_STORYBOARD_PARAM_STICKER_FLIP_HORIZONTAL);
        sticker.flipVertical = settings->GetBoolParam(NV_STORYBOARD_PARAM_STICKER_FLIP_VERTICAL);
        sticker.rotation = float(settings->GetFloatParam(NV_STORYBOARD_PARAM_STICKER_ROTATION));
        sticker.transX = float(settings->GetFloatParam(NV_STORYBOARD_PARAM_STICKER_TRANS_X));
        sticker.transY = float(settings->GetFloatParam(NV_STORYBOARD_PARAM_STICKER_TRANS_Y));
        sticker.offsetX = float(settings->GetFloatParam(NV_STORYBOARD_PARAM_STICKER_OFFSET_X));
        sticker.offsetY = float(settings->GetFloatParam(NV_STORYBOARD_PARAM_STICKER_OFFSET_Y));
        sticker.centreX = float(description->stickerCenterX);
        sticker.centreY = float(description->stickerCenterY);
        // The sticker transform is only stored here. It is appended later, when a layer's picture
        // is resolved or its text drawn, unlike the caption transform, which is multiplied into
        // the layers below.
        state->stickerTransform = ComputeStickerTransform(sticker);
    }

    SNvStoryboardTimeInputs times;
    settings->GetTimes(&times.current, &times.start, &times.end);
    times.duration = description->duration;
    times.stretchTime = settings->GetBoolParam(NV_STORYBOARD_PARAM_STRETCH_TIME);
    // Each poster flag counts only in its own mode, so a poster setting left on for the other mode
    // does not freeze the time.
    times.captionPoster = captionMode && settings->GetBoolParam(NV_STORYBOARD_PARAM_CAPTION_POSTER);
    times.posterTime = description->posterTime;
    times.stickerMode = state->stickerMode;
    times.stickerPoster = state->stickerMode && settings->GetBoolParam(NV_STORYBOARD_PARAM_STICKER_POSTER);
    times.stickerPosterTime = description->stickerPosterTimeHint;
    const SNvStoryboardFrameTime frameTime = ComputeStoryboardFrameTime(times);
    // Returning true with no layers makes RenderEffect treat the frame as described: it still gets
    // its background, but nothing on top.
    if (!frameTime.valid) {
        NvError() << "Current time or start time is invalid!";
        return true;
    }
    state->time = frameTime.time;
    SNvStoryboardCaptionWindow roles;
    // An end of INT64_MIN means the clip has no known end. The out animation cannot be timed from
    // it, so no role window is passed on.
    const bool roleWindow = captionMode && times.end != INT64_MIN;
    if (roleWindow) {
        // The times are in microseconds and the window in milliseconds: start 1000000 and end
        // 4000000 give 3000.
        roles.end = (double(times.end) - double(times.start)) / 1000.0;
        roles.inDuration = settings->GetIntParam(NV_STORYBOARD_PARAM_CAPTION_IN_DURATION);
        roles.outDuration = settings->GetIntParam(NV_STORYBOARD_PARAM_CAPTION_OUT_DURATION);
    }
    const double opacity = std::clamp(settings->GetFloatParam(NV_STORYBOARD_PARAM_TRACK_OPACITY), 0.0, 1.0);
    description->BuildLayerList(state->time, roleWindow ? &roles : nullptr, float(opacity), frameTime.stretchFactor,
                                context->ExpressionVariables(), &state->layers);
    const float gain = settings->GetHdrGain();
    // Formats other than half-float keep a gain of 1, since they have no room for values above 1.
    if (state->halfFloat && gain > 1)
        state->hdrGain = gain;
    if (captionMode) {
        SNvStoryboardCaptionParams caption;
        caption.anchorX = float(settings->GetFloatParam(NV_STORYBOARD_PARAM_CAPTION_ANCHOR_X));
        caption.anchorY = float(settings->GetFloatParam(NV_STORYBOARD_PARAM_CAPTION_ANCHOR_Y));
        caption.scaleX = float(settings->GetFloatParam(NV_STORYBOARD_PARAM_CAPTION_SCALE_X));
        caption.scaleY = float(settings->GetFloatParam(NV_STORYBOARD_PARAM_CAPTION_SCALE_Y));
        caption.rotation = float(settings->GetFloatParam(NV_STORYBOARD_PARAM_CAPTION_ROTATION));
        caption.transX = float(settings->GetFloatParam(NV_STORYBOARD_PARAM_CAPTION_TRANS_X));
        caption.transY = float(settings->GetFloatParam(NV_STORYBOARD_PARAM_CAPTION_TRANS_Y));
        CNvTransform m;
        if (ComputeCaptionTransform(caption, &m)) {
            // Besides being applied, the transform is remembered, because ApplyGlyphMotion has to
            // undo it to place a layer in the caption's own frame.
            MultiplyLayerTransforms(&state->layers, m);
            state->hasCaptionTransform = true;
            state->captionTransform = m;
        }
    }
    state->resourceDir = GetStoryboardResourceDir(settings->GetStringParam(NV_STORYBOARD_PARAM_RESOURCE_DIR),
                                                  context->FromFile(), context->DescriptionDirectory());
    // With a known clip end this is the clip's length, otherwise the description's duration. The
    // text and glyph animations measure their out phase against it.
    state->clipDuration = roleWindow ? roles.end : description->duration;
    state->textScale = TextScale(settings, state->view, state->outputPosition.height);
    // Entries no text track uses any more go; a text that appeared since the last context update
    // gets its entry now and its glyphs when it is drawn.
    if (m_text)
        m_text->RefreshTextCache(context, state->textScale, state->resourceDir, false);
    return true;
}

// Clears the output or draws the background, then draws the layers, and copies the result back if
// a blend moved it to another frame. The layer list holds allocated layers, so each way out after
// PrepareFrame must free it.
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
    // QueryInterface added a reference; adopting it keeps the context alive for the whole call and
    // releases it on each return.
    CNvComPtr<INvStoryboardEffectContext> held = CNvComPtr<INvStoryboardEffectContext>::Adopt(face);
    auto* effectContext = static_cast<CNvStoryboardEffectContext*>(face);
    // Must come before PrepareFrame, which evaluates the layers with these variables.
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
        // PrepareFrame may have built the list even though there is no current GPU context, so it
        // is freed here too.
        NvFreeStoryboardLayers(&state.layers);
        return NV_E_FAIL;
    }
    const SZebSize size = output->GetTexture()->Size();
    float colour[4] = {0, 0, 0, 1};
    settings->GetColorParam(NV_STORYBOARD_PARAM_BACKGROUND_COLOR, colour);
    // Without a description the output is filled with the background colour as given and the input
    // is drawn over it, whatever the background mode says. An in-place frame is left as it is.
    if (!described) {
        NvFreeStoryboardLayers(&state.layers);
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
        // Mode 0 shows the input as background and other modes the colour. The no-background
        // setting turns off both and leaves the output merely cleared.
        const bool fill = !settings->GetBoolParam(NV_STORYBOARD_PARAM_NO_BACKGROUND) &&
                          settings->GetMenuParam(NV_STORYBOARD_PARAM_BACKGROUND_MODE) != 0;
        if (fill) {
            // The colour is premultiplied by its alpha and then scaled by the gain: red 1.0 with
            // alpha 0.5 and gain 2 gives 1.0. The alpha itself takes no gain.
            for (int i = 0; i < 3; ++i)
                clear.color[i] = colour[i] * colour[3] * state.hdrGain;
            clear.color[3] = colour[3];
        }
        state.context->ClearTexture(output->GetTexture(), clear, 0, 0, size.width, size.height, 0, 0);
        if (!settings->GetBoolParam(NV_STORYBOARD_PARAM_NO_BACKGROUND) &&
            settings->GetMenuParam(NV_STORYBOARD_PARAM_BACKGROUND_MODE) == 0)
            DrawBackgroundInput(&state, state.input, 0);
    }
    // Starts as the output, but DrawLayerToTarget may put a composite frame in its place. Drawing
    // code must therefore go through this pointer and not through state.output.
    CNvComPtr<INvVideoFrame> target(output);
    DrawEntries(&state, &state.layers, &target);
    m_programs->Recycle();
    if (m_text)
        m_text->Recycle();
    // Needed only after such a replacement; otherwise the layers were drawn into the output
    // directly.
    if (target.Get() != output)
        NvCopyGpuVideoFrame(target.Get(), output, ResourceManager());
    state.named.clear();
    NvFreeStoryboardLayers(&state.layers);
    return NV_NOERROR;
}

// Draws the entries in list order, so later ones lie over earlier ones. The untyped pointer must
// refer to a list of SNvStoryboardLayerEntry. target is in and out: it may point to a different
// frame afterwards.
void CNvStoryboard::DrawEntries(SNvStoryboardRenderState* state, void* entriesPointer, CNvComPtr<INvVideoFrame>* target)
{
    auto* entries = static_cast<CNvList<SNvStoryboardLayerEntry>*>(entriesPointer);
    for (SNvStoryboardLayerEntry& entry : *entries) {
        if (entry.IsGroup()) {
            SNvStoryboardLayerGroup* group = entry.group;
            CNvComPtr<INvVideoFrame> image = DrawTrackGroup(state, group);
            // A group without a picture, such as after a failed allocation, is left out and the
            // remaining entries are still drawn.
            if (!image)
                continue;
            // The finished group picture is drawn like a layer, using the group's own transform,
            // opacity and alpha pattern. Source kind -1 matches no real source, and the picture is
            // handed over ready-made, so none is looked up.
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

// Draws the children into a frame of their own and runs the group's filters on the result. Groups
// within groups work through the recursion into DrawEntries. The caller applies the group's
// transform and opacity to the picture as a whole.
CNvComPtr<INvVideoFrame> CNvStoryboard::DrawTrackGroup(SNvStoryboardRenderState* state, SNvStoryboardLayerGroup* group)
{
    // The children are projected through the view, so the picture covers exactly that area and
    // must be drawn back over the same rectangle.
    group->bounds = state->view;
    // Cleared because the children may leave parts uncovered, and those must not show old memory.
    CNvComPtr<INvVideoFrame> frame = AllocateFrameLikeOutput(state, true);
    if (!frame)
        return frame;
    CNvComPtr<INvVideoFrame> target = frame;
    DrawEntries(state, &group->children, &target);
    if (!group->filterEffects.isEmpty() && m_filters) {
        INvVideoFrame* filtered = nullptr;
        m_filters->ApplyFilters(group->filterEffects, state->effectContext->InstanceContexts(), group->time,
                                state->hdrGain, state->resourceDir, target.Get(), state->view, &filtered);
        // If the filters deliver no frame, the unfiltered group picture is used.
        if (filtered)
            target = CNvComPtr<INvVideoFrame>::Adopt(filtered);
    }
    return target;
}

// Fetches the sequence picture for a time in milliseconds. The result is empty for a missing
// cache, an empty path or a time that is not finite.
CNvComPtr<CZebTexture> CNvStoryboard::SequenceTexture(const CNvString& path, double timeMs, int32_t loopMode)
{
    SNvCafTextureResult result;
    if (!m_sequences || path.isEmpty() || !std::isfinite(timeMs))
        return result.texture;
    // The cache counts in microseconds: 33.3667 ms becomes 33367. The limits stay just inside the
    // 64-bit range, because converting a larger double to int64_t is undefined. NaN would pass
    // through the clamp, which is why it is turned away above.
    const double us = std::clamp(std::round(timeMs * 1000.0), -9.0e18, 9.0e18);
    CNvCafAsyncCacheManager* decoder = ResourceManager() ? ResourceManager()->GetCafCacheManager(false) : nullptr;
    m_sequences->GetTextureAtTimeEx(decoder, path, int64_t(us), loopMode, &result);
    return result.texture;
}

// Loads a pattern or alpha source of a layer. ":1" stands for the layer's own text and names no
// file, so it gives no texture; DrawTextLayerToTarget handles that case.
CNvComPtr<CZebTexture> CNvStoryboard::SourceTexture(SNvStoryboardRenderState* state, const CNvString& source,
                                                    bool frameSequence, double timeMs)
{
    CNvComPtr<CZebTexture> texture;
    if (source.isEmpty() || source == QLatin1String(":1") || !m_images)
        return texture;
    const CNvString path = ConfinedPath(source, state->resourceDir);
    if (path.isEmpty())
        return texture;
    // Either the description's flag or the file ending is enough to treat the source as a
    // sequence.
    if (frameSequence || IsSequencePath(path))
        return SequenceTexture(path, timeMs, -1);
    int32_t rotation = 0;
    m_images->GetOrLoad(path, &texture, &rotation);
    return texture;
}

// Finds the picture for a layer by its source kind, runs the layer's filters on it and returns it
// as a frame, or an empty pointer if there is nothing to show. It also changes the layer: missing
// sides of the rectangle are filled in and the sticker transform is appended. It must therefore
// run once per layer and before placement.
CNvComPtr<INvVideoFrame> CNvStoryboard::ResolveLayerImage(SNvStoryboardRenderState* state, SNvStoryboardLayer* layer)
{
    CNvComPtr<INvVideoFrame> image;
    CNvStoryboardInstanceContextCache* cache = state->effectContext->InstanceContexts();
    switch (layer->sourceKind) {
    case 0:
    case 1:
    case 2: {
        CNvComPtr<CZebTexture> texture;
        int32_t imageRotation = 0;
        if (layer->sourceKind == 0) {
            const CNvString path = ConfinedPath(layer->source, state->resourceDir);
            if (!path.isEmpty() && m_images)
                m_images->GetOrLoad(path, &texture, &imageRotation);
        } else if (layer->sourceKind == 1) {
            // The effect's own parameters name these files; they are not confined to the package.
            const CNvString path = ExternalImagePath(state->settings, layer->externalIndex);
            int32_t rotation = 0;
            if (IsSequencePath(path))
                texture = SequenceTexture(path, layer->localTime, -1);
            else if (!path.isEmpty() && m_images)
                m_images->GetOrLoad(path, &texture, &rotation);
        } else {
            // A glyph-following sequence shows a fixed number of frames per glyph of the caption;
            // without a glyph to follow it plays at the layer's own time.
            const CNvString path = ConfinedPath(layer->source, state->resourceDir);
            double time = layer->localTime;
            int64_t frame = 0, us = 0;
            // The order of the tests matters: frame count and rate are read only after the
            // sequence info has loaded. If one step fails, time keeps the layer's own time.
            if (!path.isEmpty() && m_sequences && ComputeGlyphMotionFrame(state, layer, &frame) &&
                m_sequences->GetSequenceInfo(path) &&
                GlyphMotionSequenceTime(frame, m_sequences->GetFrameCount(path),
                                        m_sequences->GetFrameRate(path), &us))
                time = double(us) / 1000.0;
            if (!path.isEmpty())
                texture = SequenceTexture(path, time, layer->cafLoopMode);
        }
        if (!texture)
            break;
        const SZebSize size = texture->Size();
        // A texture of 200 by 100 gives an aspect of 2, from which the missing side is derived.
        // The height test avoids a division by zero.
        if (IsEmptyRect(layer->rect) && size.height > 0)
            layer->rect = AdjustRectToAspect(layer->rect, double(size.width) / size.height);
        // The filter manager also turns the texture into a frame, so this call is needed even for
        // a layer with no filter effects.
        if (m_filters) {
            INvVideoFrame* out = nullptr;
            // A package picture moves through its region of interest; external pictures and
            // sequences are shown whole.
            SNvStoryboardImageMotion motion;
            motion.enabled = layer->sourceKind == 0 && layer->roiPresent;
            motion.mode = layer->roiMode;
            motion.startRegion = layer->startRoi;
            motion.endRegion = layer->endRoi;
            motion.width = layer->roiWidth;
            motion.height = layer->roiHeight;
            motion.duration = layer->roiDuration;
            motion.displayRotation = imageRotation;
            motion.scale = state->inputPixelsPerSceneUnit;
            m_filters->ApplyFiltersToLayerImage(layer->filterEffects, cache, layer->localTime, state->hdrGain,
                                                state->resourceDir, texture.Get(), layer->rect,
                                                motion.enabled ? &motion : nullptr, &out);
            image = CNvComPtr<INvVideoFrame>::Adopt(out);
        }
        break;
    }
    case 3: {
        if (!state->input)
            break;
        // A picture already filtered under this name is taken over, and this layer's own filters
        // do not run. The rectangle is still worked out below for each layer.
        if (!layer->sourceGroupName.isEmpty()) {
            const auto it = state->named.find(layer->sourceGroupName);
            if (it != state->named.end())
                image = it->second;
        }
        if (layer->rect.left >= layer->rect.right && layer->rect.bottom >= layer->rect.top) {
            // Neither side given: the input fills the scene as the fill mode says (stretched over
            // the whole scene in mode 2, so that it covers the output exactly).
            const float w = float(state->sceneWidth), h = float(state->sceneHeight);
            const CNvRectF scene(-w / 2, h / 2, w / 2, -h / 2);
            const CNvRectF& r = state->inputRect;
            // The aspect is passed as a ratio of integers, and the factor 1000 keeps three
            // decimals: an input 1280 by 720 gives 1280000 to 720000. A ratio or scene without
            // extent falls back to the whole scene.
            const int32_t num = int32_t(std::lround((r.right - r.left) * 1000.0)),
                          den = int32_t(std::lround((r.top - r.bottom) * 1000.0));
            if (state->fillMode == 2 || num <= 0 || den <= 0 || !(w > 0) || !(h > 0))
                layer->rect = scene;
            else
                layer->rect = scene.FitToAspect(num, den, 0, state->fillMode == 1 ? 1.0f : 0.0f);
        } else if (IsEmptyRect(layer->rect)) {
            // Only one side is missing here, so it follows from the input's aspect. The lower
            // bound on the height avoids a division by zero.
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
        // The second input is handled like the first, except that its result is not shared by name
        // and a layer with no sides at all does not get the whole-scene treatment.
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
    default: // text layers come with the text library
        break;
    }
    // Group pictures do not pass through here. Their children have already received the transform,
    // so it is not applied twice.
    if (state->stickerMode)
        layer->transform = layer->transform * state->stickerTransform;
    return image;
}

// Draws one layer onto target. A picture passed in given, from a group or a laid-out text, is used
// as it is and skips source lookup and glyph motion. Blend modes the programs can do are drawn
// straight onto target; others go through a canvas and a composite, which then replaces target.
void CNvStoryboard::DrawLayerToTarget(SNvStoryboardRenderState* state, SNvStoryboardLayer* layer, INvVideoFrame* given,
                                      CNvComPtr<INvVideoFrame>* target)
{
    if (state->inPlace && (layer->sourceKind == 3 || layer->sourceKind == 5)) {
        NvError() << "Storyboard: Drawing input video is not permitted for in-place rendering!";
        return;
    }
    // The test on given ends the recursion: a text layer that comes back with its picture is drawn
    // below like any other.
    if (layer->sourceKind == NV_SB_SOURCE_TEXT && !given) {
        DrawTextLayerToTarget(state, layer, target);
        return;
    }
    // Has to come first, since glyph motion and the drawable test both need the completed
    // rectangle.
    CNvComPtr<INvVideoFrame> image = given ? CNvComPtr<INvVideoFrame>(given) : ResolveLayerImage(state, layer);
    if (!image || !image->GetTexture())
        return;
    // A glyph-following layer is placed on the caption's glyphs; a frame without a glyph to follow
    // (no caption text, no character animation of the layer's role, past the last slot) leaves
    // it out.
    if (layer->hasGlyphMotion && !given && !ApplyGlyphMotion(state, layer))
        return;
    // Tested after glyph motion, because that step may have moved the layer into or out of the
    // view.
    if (!NvStoryboardLayerBoxIsDrawable(layer->rect, layer->transform, state->view))
        return;
    CNvComPtr<CZebTexture> pattern, alpha;
    // Four corner pairs that cover the whole pattern. They are replaced below only when there is a
    // pattern texture to transform.
    float corners[8] = {0, 1, 0, 0, 1, 1, 1, 0};
    SNvStoryboardPatternWindow window;
    float border[4] = {0, 0, 0, 0};
    if (CNvStoryboardEffectElement* e = layer->alphaPatternEffect) {
        pattern = SourceTexture(state, layer->alphaPatternSource, layer->alphaPatternSourceIsFrameSequence,
                                layer->localTime);
        alpha = SourceTexture(state, layer->alphaChannelSource, layer->alphaChannelSourceIsFrameSequence,
                              layer->localTime);
        if (!pattern && !alpha)
            return; // an alpha pattern without any source draws nothing
        CNvExpressionVarCtx* vars = state->effectContext->ExpressionVariables();
        const double t = layer->localTime;
        // The pattern's parameters may be expressions, so they are evaluated for this frame at the
        // layer's local time.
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
    // The extra canvas is not cleared here, so it relies on the load action chosen below.
    CNvComPtr<INvVideoFrame> canvas = direct ? *target : AllocateFrameLikeOutput(state, false);
    if (!canvas || !canvas->GetTexture())
        return;
    SNvStoryboardQuadDraw draw;
    draw.target = canvas->GetTexture();
    draw.halfFloat = state->halfFloat;
    // A direct draw uses action 1, since the earlier layers on target must survive; the fresh
    // canvas holds nothing worth keeping and uses 2.
    draw.loadAction = direct ? 1 : 2;
    draw.outputWidth = state->outputPosition.width;
    draw.outputHeight = state->outputPosition.height;
    draw.mvp = NvStoryboardLayerMvp(state->context->GetClipSpaceCorrection(), state->view, layer->transform);
    draw.rect = layer->rect;
    draw.blendMode = layer->blendingMode;
    draw.antiAlias = !layer->disableAntiAliasing;
    // Animated values may overshoot, so an opacity of 1.2 is drawn as 1.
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
    // A third frame is needed because the compositor reads both target and canvas while writing
    // its result.
    CNvComPtr<INvVideoFrame> composite = AllocateFrameLikeOutput(state, false);
    if (!composite || !m_filters)
        return;
    // The picture so far comes first and the new layer second, matching the two blend modes passed
    // below: 0 for the base and the layer's own mode for the canvas.
    INvVideoFrame* frames[2] = {target->Get(), canvas.Get()};
    // Without a drawn composite the layer is left out rather than an undrawn frame put in.
    if (m_filters->CompositeLayers(frames, 2, layer->localTime, {0, layer->blendingMode}, composite.Get()))
        *target = composite;
}

// Has the text renderer either draw the glyphs straight onto target or return them as one picture,
// which then goes back through DrawLayerToTarget for its alpha pattern or blend mode.
void CNvStoryboard::DrawTextLayerToTarget(SNvStoryboardRenderState* state, SNvStoryboardLayer* layer,
                                          CNvComPtr<INvVideoFrame>* target)
{
    if (!m_text || !target->Get() || !target->Get()->GetTexture())
        return;
    // Text layers do not go through ResolveLayerImage, so the sticker transform is appended here.
    // The later pass with a finished picture does not add it again.
    if (state->stickerMode)
        layer->transform = layer->transform * state->stickerTransform;
    // Its box is known only once laid out; its placement can be checked now.
    if (!NvStoryboardLayerBoxIsDrawable(CNvRectF(0, 0, 0, 0), layer->transform, state->view))
        return;
    SNvStoryboardTextFrame frame;
    frame.effectContext = state->effectContext;
    frame.settings = state->settings;
    frame.clipCorrection = state->context->GetClipSpaceCorrection();
    frame.view = state->view;
    frame.outputWidth = state->outputPosition.width;
    frame.outputHeight = state->outputPosition.height;
    frame.halfFloat = state->halfFloat;
    frame.hdrGain = state->hdrGain;
    frame.resourceDir = state->resourceDir;
    frame.effectTime = state->time;
    frame.clipDuration = state->clipDuration;
    // Must be the scale that PrepareFrame refreshed the text cache with, so that the renderer
    // finds the entries made for it.
    frame.scale = state->textScale;
    // A pattern whose source is the text itself (":1") masks every glyph by its own alpha: there is
    // nothing to reveal and the text shows as drawn.
    const bool ownAlpha = layer->alphaPatternEffect && layer->alphaPatternSource == QLatin1String(":1") &&
                          layer->alphaChannelSource.isEmpty();
    // Glyphs go straight onto the frame only where the layer programs' own blending would have put
    // a picture; an alpha pattern or a compositor blend takes the text as one image.
    const bool direct = (!layer->alphaPatternEffect || ownAlpha) &&
                        StoryboardDrawsDirect(layer->blendingMode, state->halfFloat);
    SNvStoryboardTextImage image;
    // Passing a null texture asks for the text as a picture instead of drawing it onto the frame.
    const ENvStoryboardTextDrawResult result =
        m_text->DrawLayer(frame, layer, m_filters.get(), direct ? target->Get()->GetTexture() : nullptr, &image);
    // Any other result leaves nothing to composite here.
    if (result != NV_SB_TEXT_IMAGE || !image.frame)
        return;
    // Works on a copy, so that the changes for this second pass do not reach the layer in the
    // frame's list. The rectangle becomes the one the text was laid out to.
    SNvStoryboardLayer composite = *layer;
    composite.rect = image.rect;
    composite.filterEffects.clear(); // they ran on the image
    composite.hasGlyphMotion = false;
    // The pattern has to go: ":1" yields no texture, and DrawLayerToTarget draws nothing for a
    // pattern without a source.
    if (ownAlpha)
        composite.alphaPatternEffect = nullptr;
    DrawLayerToTarget(state, &composite, image.frame.Get(), target);
}

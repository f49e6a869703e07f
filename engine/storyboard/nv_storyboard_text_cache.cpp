/*
 * Keeps the laid-out text and glyph cache of each storyboard text track between frames, and picks
 * which glyphs of a text can show in the output. Refresh goes through the description's text
 * tracks and gives each an entry: one in use, one from the spares, or a newly built one. Entries
 * that no track used move to the spares, which are then cut to a count and a byte limit. Find
 * looks only among the entries in use, so it depends on an earlier Refresh with the same scale and
 * directory. NvLayoutTextLayer then takes an entry and a placement and lists glyph keys, with
 * poses when the text is animated.
 */
#include "engine/storyboard/nv_storyboard_text_cache.h"

#include "engine/storyboard/nv_storyboard_description.h"
#include "engine/storyboard/nv_storyboard_text_style.h"
#include "engine/text/nv_font.h"
#include "engine/text/nv_qt_text_layout.h"
#include "engine/text/nv_storyboard_caption_complex_render.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace {

void CopyColour(const SNvColor& c, float out[4])
{
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = c.a;
}

// Refresh and Find both build their keys here, from the same parts of the scale. If they differed,
// Find would miss entries that Refresh had just made.
float BuildKey(const CNvString& text, const SNvStoryboardTextStyle& style,
               const SNvStoryboardTextScale& scale, const CNvString& dir, SNvStoryboardTextKey* key)
{
    return NvBuildStoryboardTextKey(text, style, scale.frameScale, scale.captionScaleX, scale.captionScaleY,
                                    dir, key);
}

// Lays the text out at the reference size; s goes only into the format, which is also the key of
// the layout cache. Returns null when no font or no usable layout results.
CNvComPtr<CNvPlatformTextLayout> MakeLayout(const CNvString& text, const SNvStoryboardTextStyle& style,
                                            float s, CNvStoryboardTextLayoutCache* layouts)
{
    SNvCaptionTextFormat format;
    BuildCaptionTextFormat(text, style, s, &format);
    if (layouts)
        if (CNvPlatformTextLayout* cached = layouts->Find(format))
            return CNvComPtr<CNvPlatformTextLayout>(cached);
    SNvTextLayoutOptions options;
    int32_t flags = 1;
    NvCaptionTextLayoutOptions(format, &options, &flags);
    CNvComPtr<CNvPlatformTextLayout> layout;
    CNvFont* font = nullptr;
    const int reference = int(kNvStoryboardTextReferenceSize);
    // The fitted layout chooses its own font within the box, so its size can differ from the
    // reference. NvCreateStoryboardTextEntry reads that size back from the layout to rescale
    // outlines.
    if (style.frameCaption) {
        layout = CNvComPtr<CNvPlatformTextLayout>::Adopt(CreateFittedTextLayout(
            text, format.font, reference, options, format.boxWidth, format.boxHeight, flags, &font));
    } else {
        CreateCaptionFont(format.font, kNvStoryboardTextReferenceSize, format.vertical, &font);
        // A point caption too long for the frame takes line breaks where its lines reach the
        // width; the layout itself stays unwrapped, so its lines keep their own widths.
        const CNvString laidOut =
            font && format.wrapWidth > 0 ? NvBreakTextAtWidth(text, font, format.wrapWidth) : text;
        if (font)
            layout = CNvComPtr<CNvPlatformTextLayout>::Adopt(
                CreateQtTextLayout(laidOut, font, options, format.boxWidth, format.boxHeight, flags));
    }
    if (font)
        font->Release();
    // A failed layout is not inserted in the cache, so the next call with this format tries again.
    if (!layout || !layout->IsLaidOut(nullptr))
        return CNvComPtr<CNvPlatformTextLayout>();
    if (layouts)
        layouts->Insert(format, layout.Get());
    return layout;
}

// For rectangles whose top is the larger y. The comparison is strict: rectangles that only touch
// do not intersect, and neither does one without area. Spans 0 to 10 and 10 to 20 give 10 < 10,
// which is false.
bool Intersects(const CNvRectF& a, const CNvRectF& b)
{
    return std::max(a.left, b.left) < std::min(a.right, b.right) &&
           std::max(a.bottom, b.bottom) < std::min(a.top, b.top);
}

bool Inside(const CNvRectF& r, const CNvRectF& bounds)
{
    return r.left >= bounds.left && r.right <= bounds.right && r.bottom >= bounds.bottom &&
           r.top <= bounds.top;
}

CNvRectF Grown(const CNvRectF& r, float x, float y)
{
    return CNvRectF(r.left - x, r.top + y, r.right + x, r.bottom - y);
}

CNvRectF Moved(const CNvRectF& r, float x, float y)
{
    return CNvRectF(r.left + x, r.top + y, r.right + x, r.bottom + y);
}

// Unlike the CNvRectF helpers, this works on a corner plus a size. An operand without positive
// width and height is ignored, so its position cannot stretch the result. {0,0,10,10} and
// {5,5,10,10} give {0,0,15,15}.
SNvTextRectF UniteText(const SNvTextRectF& a, const SNvTextRectF& b)
{
    if (!(a.w > 0 && a.h > 0))
        return b;
    if (!(b.w > 0 && b.h > 0))
        return a;
    const float l = std::min(a.x, b.x), t = std::min(a.y, b.y);
    const float r = std::max(a.x + a.w, b.x + b.w), bo = std::max(a.y + a.h, b.y + b.h);
    return SNvTextRectF{l, t, r - l, bo - t};
}

} // namespace

// Builds an entry in three steps: the layout, the render that describes how glyphs are painted,
// and the glyph cache made from both. Returns null for empty text or when any of the steps fails,
// so a returned entry has both a layout and a glyph cache.
std::unique_ptr<CNvStoryboardTextEntry> NvCreateStoryboardTextEntry(const CNvString& text,
                                                                    const SNvStoryboardTextStyle& style,
                                                                    const SNvStoryboardTextKey& key,
                                                                    CNvStoryboardTextLayoutCache* layouts)
{
    if (text.isEmpty())
        return nullptr;
    const float s = key.fontSize / kNvStoryboardTextReferenceSize;
    CNvComPtr<CNvPlatformTextLayout> layout = MakeLayout(text, style, s, layouts);
    if (!layout)
        return nullptr;
    auto entry = std::make_unique<CNvStoryboardTextEntry>();
    entry->key = key;
    // Ratio of the font size really used to the reference size; it stays 1 unless a frame caption
    // was fitted. If fitting halved the font, f is 0.5 and an outline width of 8 becomes 4.
    float f = 1;
    if (style.frameCaption && layout->GetFont())
        f = layout->GetFont()->GetSize() / kNvStoryboardTextReferenceSize;
    CNvComPtr<CNvStoryboardCaptionComplexRender> render;
    if (key.complexRender) {
        CNvStoryboardCaptionComplexRender* given = key.complexRender.Get();
        // A given render has its own font height, so its lengths also scale by the style's size
        // over that height: size 60 against height 120 halves them. A height of zero or less
        // leaves f alone and avoids the division.
        if (given->refFontHeight > 0)
            f = f * float(style.size) / given->refFontHeight;
        // Within 0.001 of 1 the given render is used as it is, without making a scaled one.
        CNvComPtr<CNvStoryboardCaptionComplexRender> scaled =
            std::fabs(f - 1) > 0.001f ? CNvComPtr<CNvStoryboardCaptionComplexRender>::Adopt(
                                            CNvStoryboardCaptionComplexRender::Scaled(given, f))
                                      : key.complexRender;
        if (scaled)
            render = CNvComPtr<CNvStoryboardCaptionComplexRender>::Adopt(
                CNvStoryboardCaptionComplexRender::SplitSolidBodyAndOutline(scaled.Get()));
    } else {
        SNvCaptionPlainStyle plain;
        CopyColour(style.color, plain.textColor);
        plain.drawOutline = style.drawOutline;
        plain.outlineWidth = style.outlineWidth * f;
        CopyColour(style.outlineColor, plain.outlineColor);
        plain.patternImage = style.patternImage;
        render =
            CNvComPtr<CNvStoryboardCaptionComplexRender>::Adopt(BuildComplexRenderFromCaptionStyle(plain));
    }
    if (render) {
        // Both kinds of render are bounded by the larger of the style's size and the fitted font
        // size, the latter counting only for frame captions.
        const float glyphSize = std::max(
            float(style.size), style.frameCaption && layout->GetFont() ? layout->GetFont()->GetSize() : 0.f);
        render = CNvComPtr<CNvStoryboardCaptionComplexRender>::Adopt(
            CNvStoryboardCaptionComplexRender::Bounded(render.Get(), glyphSize));
    }
    if (!render)
        return nullptr;
    layout->GetBoundingRect(&entry->boundingRect);
    // layoutRect is what NvLayoutTextLayer positions the text by, while boundingRect serves its
    // visibility test. They differ only under the typographic constraint.
    if (style.useTypographicConstraint)
        layout->GetLayoutRect(&entry->layoutRect);
    else
        entry->layoutRect = entry->boundingRect;
    const float colour[3] = {style.color.r, style.color.g, style.color.b};
    entry->glyphCache = CNvComPtr<CNvGlyphCache>::Adopt(
        CreateGlyphCache(layout.Get(), render.Get(), key.resourceDirectory, colour, s, key.renderScale));
    if (!entry->glyphCache)
        return nullptr;
    return entry;
}

// Entries are matched by appearance, not by track, so two tracks with the same look share one. A
// null or empty description uses none, which sends all entries to the spares.
void CNvStoryboardTextCache::Refresh(const CNvStoryboardDescription* description,
                                     CNvStoryboardTextLayoutCache* layouts,
                                     const SNvStoryboardTextScale& scale, const CNvString& resourceDirectory,
                                     CNvStoryboardTextRenderContext* prepare, CNvPathRenderer* pathRenderer)
{
    std::set<const CNvStoryboardTextEntry*> used;
    if (description && !description->IsEmpty()) {
        for (const SNvStoryboardTrack* track : description->textTracks) {
            if (!track || !track->textStyle)
                continue;
            const SNvStoryboardTextStyle& style = *track->textStyle;
            SNvStoryboardTextKey key;
            BuildKey(track->source, style, scale, resourceDirectory, &key);
            CNvStoryboardTextEntry* entry = nullptr;
            for (const auto& e : m_entries)
                if (NvIsSameTextAppearance(e->key, key)) {
                    entry = e.get();
                    break;
                }
            if (!entry) {
                const auto spare = std::find_if(m_spares.begin(), m_spares.end(), [&](const auto& e) {
                    return NvIsSameTextAppearance(e->key, key);
                });
                // The raw pointer is taken before the move, which leaves the spare's slot null;
                // the slot is then erased so that no null entry stays among the spares.
                if (spare != m_spares.end()) {
                    entry = spare->get();
                    m_entries.push_front(std::move(*spare));
                    m_spares.erase(spare);
                }
            }
            if (!entry) {
                std::unique_ptr<CNvStoryboardTextEntry> made =
                    NvCreateStoryboardTextEntry(track->source, style, key, layouts);
                // A track whose entry cannot be made is skipped, and the next Refresh tries it
                // again.
                if (!made)
                    continue;
                entry = made.get();
                m_entries.push_front(std::move(made));
                ++m_made;
            }
            if (prepare && entry->glyphCache)
                entry->glyphCache->PrepareGlyphs({}, prepare, pathRenderer, style.shadowFeather,
                                                 style.drawShadow);
            // Plain pointers serve as identity here because moving a unique_ptr between the deques
            // leaves the entry itself in place.
            used.insert(entry);
        }
    }
    std::deque<std::unique_ptr<CNvStoryboardTextEntry>> kept;
    std::deque<std::unique_ptr<CNvStoryboardTextEntry>> dropped;
    for (auto& e : m_entries)
        (used.count(e.get()) ? kept : dropped).push_back(std::move(e));
    m_entries.swap(kept);
    // Walking backwards while pushing to the front keeps the dropped entries in order and ahead of
    // older spares: dropped A, B with spare C gives A, B, C.
    for (auto it = dropped.rbegin(); it != dropped.rend(); ++it)
        m_spares.push_front(std::move(*it));
    // The most recently dropped stay, within the count and the bytes.
    int64_t bytes = 0;
    size_t count = 0;
    // Stops at the first spare that would pass a limit, and everything behind it goes too, even if
    // smaller. With a byte limit of 100 and sizes 60, 50, 10, only the first stays.
    while (count < m_spares.size()) {
        const CNvStoryboardTextEntry& e = *m_spares[count];
        const int64_t b = e.glyphCache ? e.glyphCache->TextureBytes() : 0;
        if (count >= kMaxSpareEntries || bytes + b > kMaxSpareBytes)
            break;
        bytes += b;
        ++count;
    }
    // count never exceeds the size, so this only destroys entries from the back. Pointers that
    // Find gave out earlier may dangle after it.
    m_spares.resize(count);
}

// Neither makes an entry nor looks in the spares; null means no entry in use has this appearance.
// The cache keeps ownership, so the result should not be held across a Refresh.
CNvStoryboardTextEntry* CNvStoryboardTextCache::Find(const CNvString& text,
                                                     const SNvStoryboardTextStyle& style,
                                                     const SNvStoryboardTextScale& scale,
                                                     const CNvString& resourceDirectory) const
{
    SNvStoryboardTextKey key;
    BuildKey(text, style, scale, resourceDirectory, &key);
    for (const auto& e : m_entries)
        if (NvIsSameTextAppearance(e->key, key))
            return e.get();
    return nullptr;
}

// Fills visible with line and glyph indices, in reading order of the layout's lines. poses is
// filled only for animated text and then matches visible index by index; otherwise it ends up
// empty. Both are cleared first, so an entry without layout or glyph cache gives empty lists.
void NvLayoutTextLayer(const CNvStoryboardTextEntry& entry, const SNvStoryboardTextStyle& style,
                       const SNvStoryboardTextPlacement& placement, CNvStoryboardTextLayer* textLayer,
                       const SNvStoryboardCharAnimationDesc* activeDesc, std::vector<SNvGlyphKey>* visible,
                       std::vector<SNvStoryboardGlyphPose>* poses)
{
    visible->clear();
    if (poses)
        poses->clear();
    CNvPlatformTextLayout* layout = entry.Layout();
    CNvGlyphCache* cache = entry.glyphCache.Get();
    if (!layout || !cache)
        return;
    CNvStoryboardTextTransform text;
    text.Init(style, kNvStoryboardTextReferenceSize, entry.layoutRect);
    const bool animated = style.charAnimation && textLayer;
    const auto append = [&](int32_t i, int32_t j) {
        visible->push_back(SNvGlyphKey{i, j});
        if (animated && poses) {
            SNvStoryboardGlyphPose pose;
            textLayer->ComputeGlyphTransform(i, j, activeDesc, &pose.transform, &pose.opacity);
            poses->push_back(pose);
        }
    };
    const auto all = [&] {
        for (int i = 0; i < layout->GetLineCount(); ++i)
            for (int j = 0; j < layout->GetGlyphCount(i); ++j)
                append(i, j);
    };
    // With filters no glyph is tested against the output, so the filters get the whole text,
    // including parts outside the frame.
    if (placement.hasFilters) {
        all();
        return;
    }
    CNvTransform toOutput;
    BuildSceneToClipTransform(&toOutput, placement.layerTransform, placement.view, placement.outputWidth,
                              placement.outputHeight);
    // Output pixels with y pointing up, hence top is the height and bottom is 0, as Intersects and
    // Inside expect.
    const CNvRectF bounds(0, float(placement.outputHeight), float(placement.outputWidth), 0);
    const float shadowX = style.shadowOffsetX, shadowY = style.shadowOffsetY;
    bool perGlyph = animated;
    // Text without animation is first tested as a whole, which can settle all glyphs at once.
    // Animated text skips this, since poses can carry glyphs out of the common rectangle.
    if (!animated) {
        CNvStoryboardCaptionComplexRender* render = cache->Render();
        const float px = render ? render->maxPaddingX : 0, py = render ? render->maxPaddingY : 0;
        const CNvRectF sceneRect = Grown(text.MapRectCorners(entry.boundingRect), px, py);
        const CNvRectF out = MapRectByTransform(toOutput, sceneRect);
        if (Intersects(out, bounds)) {
            if (Inside(out, bounds)) {
                all();
                return;
            }
            // The text crosses the frame's edge, so each glyph has to be tested by itself.
            perGlyph = true;
        } else if (style.drawShadow) {
            // Text wholly outside can still cast a shadow into the frame. At scale 1, text ending
            // at x = -5 with a shadow offset of 20 has its shadow reach 15, before the feather
            // widens it.
            const CNvRectF shadow =
                MapRectByTransform(toOutput, Moved(Grown(sceneRect, style.shadowFeather, style.shadowFeather),
                                                   shadowX, shadowY));
            perGlyph = Intersects(shadow, bounds);
        }
    }
    if (!perGlyph)
        return;
    SNvGlyphLayerBounds glyphBounds;
    for (int i = 0; i < layout->GetLineCount(); ++i)
        for (int j = 0; j < layout->GetGlyphCount(i); ++j) {
            cache->ComputeLayerBounds(SNvGlyphKey{i, j}, style.shadowFeather, style.drawShadow, &glyphBounds);
            // The shadow decides when one is drawn, otherwise the last layer; a glyph for which
            // that rectangle is empty is left out. The check for no layers is needed because
            // back() on an empty vector is undefined.
            const SNvTextRectF last =
                style.drawShadow ? glyphBounds.shadow
                                 : (glyphBounds.layers.empty() ? SNvTextRectF() : glyphBounds.layers.back());
            if (!(last.w > 0) || !(last.h > 0))
                continue;
            SNvStoryboardGlyphPose pose;
            if (animated)
                textLayer->ComputeGlyphTransform(i, j, activeDesc, &pose.transform, &pose.opacity);
            SNvTextRectF united;
            for (const SNvTextRectF& r : glyphBounds.layers)
                united = UniteText(united, r);
            const CNvRectF scene = text.MapRectCorners(united);
            const bool identity = pose.transform.type() == CNvTransform::TxNone;
            bool seen = Intersects(identity ? MapRectByTransform(toOutput, scene)
                                            : MapRectByTransform(toOutput, pose.transform, scene),
                                   bounds);
            // Tried only when the glyph's own layers miss the frame. The offset is added before
            // the pose applies, so an animated glyph's shadow moves and turns with it.
            if (!seen && style.drawShadow) {
                const CNvRectF shadow = Moved(text.MapRectCorners(glyphBounds.shadow), shadowX, shadowY);
                seen = Intersects(identity ? MapRectByTransform(toOutput, shadow)
                                           : MapRectByTransform(toOutput, pose.transform, shadow),
                                  bounds);
            }
            if (!seen)
                continue;
            visible->push_back(SNvGlyphKey{i, j});
            // Pushed together with the key and only for glyphs that passed, which keeps both lists
            // the same length.
            if (animated && poses)
                poses->push_back(pose);
        }
}

#pragma once
// The prepared texts of one storyboard effect context: one entry per distinct text appearance (its
// layout at the reference size, its rectangles and the glyph cache of its layered render), shared by
// every text track that looks the same within the key's tolerances. A refresh keeps the entries the
// current description's text tracks use and sets the others aside (a few, bounded in bytes, for a
// text that comes back); only the refresh of a context update rasterises glyphs. The visibility of a text
// layer's glyphs in the output is decided here too. Used on the thread that renders the storyboard effect.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_rect.h"
#include "engine/foundation/nv_transform.h"
#include "engine/storyboard/nv_storyboard_text_key.h"
#include "engine/storyboard/nv_storyboard_text_layer.h"
#include "engine/text/nv_glyph_cache.h"

#include <deque>
#include <memory>
#include <vector>

class CNvPathRenderer;
class CNvStoryboardDescription;
class CNvStoryboardTextRenderContext;
struct SNvStoryboardCharAnimationDesc;
struct SNvStoryboardTextStyle;

class CNvStoryboardTextEntry
{
public:
    SNvStoryboardTextKey key;
    SNvTextRectF layoutRect;
    SNvTextRectF boundingRect;
    CNvComPtr<CNvGlyphCache> glyphCache; // keeps the layout and the split layered render
    SNvStoryboardRandomOrders orders;

    CNvPlatformTextLayout* Layout() const { return glyphCache ? glyphCache->Layout() : nullptr; }
    CNvStoryboardCaptionComplexRender* Render() const { return glyphCache ? glyphCache->Render() : nullptr; }
};

// What scales a text's glyphs: output pixels per scene unit and the caption scales.
struct SNvStoryboardTextScale
{
    float frameScale = 1;
    float captionScaleX = 1;
    float captionScaleY = 1;
};

class CNvStoryboardTextCache
{
public:
    CNvStoryboardTextCache() = default;
    ~CNvStoryboardTextCache() = default;
    CNvStoryboardTextCache(const CNvStoryboardTextCache&) = delete;
    CNvStoryboardTextCache& operator=(const CNvStoryboardTextCache&) = delete;

    // Finds or makes the entry of every text track of the description (null or empty: none) and
    // drops the rest. With a text render context the entries' glyphs are rasterised as well.
    void Refresh(const CNvStoryboardDescription* description, CNvStoryboardTextLayoutCache* layouts,
                 const SNvStoryboardTextScale& scale, const CNvString& resourceDirectory,
                 CNvStoryboardTextRenderContext* prepare, CNvPathRenderer* pathRenderer);
    // The entry of a text in a style, or null; it stays owned by the cache.
    CNvStoryboardTextEntry* Find(const CNvString& text, const SNvStoryboardTextStyle& style,
                                 const SNvStoryboardTextScale& scale,
                                 const CNvString& resourceDirectory) const;
    void Clear()
    {
        m_entries.clear();
        m_spares.clear();
    }
    size_t Size() const { return m_entries.size(); }
    // Entries made since the cache was created (a reused or revived entry does not count).
    int64_t EntriesMade() const { return m_made; }
    // Entries a refresh dropped, kept aside with their glyphs: a text that comes back in the same
    // appearance (frames drawn at two output sizes in turn, a text switched back) is revived
    // instead of rasterised again. At most kMaxSpareEntries, holding kMaxSpareBytes of textures.
    size_t SpareCount() const { return m_spares.size(); }
    static constexpr size_t kMaxSpareEntries = 8;
    static constexpr int64_t kMaxSpareBytes = 96ll << 20;

private:
    std::deque<std::unique_ptr<CNvStoryboardTextEntry>> m_entries; // newest first
    std::deque<std::unique_ptr<CNvStoryboardTextEntry>> m_spares;  // most recently dropped first
    int64_t m_made = 0;
};

// A new entry of the text in the style, or null (empty text, no font or layout, a layered render or
// glyph cache that cannot be made).
std::unique_ptr<CNvStoryboardTextEntry> NvCreateStoryboardTextEntry(const CNvString& text,
                                                                    const SNvStoryboardTextStyle& style,
                                                                    const SNvStoryboardTextKey& key,
                                                                    CNvStoryboardTextLayoutCache* layouts);

struct SNvStoryboardGlyphPose
{
    CNvTransform transform;
    float opacity = 1;
};

// Where a text layer is shown and what it carries.
struct SNvStoryboardTextPlacement
{
    CNvTransform layerTransform;
    CNvRectF view; // the scene rectangle the output shows
    int32_t outputWidth = 0;
    int32_t outputHeight = 0;
    bool hasFilters = false;
};

// The glyphs of a text layer that can be seen in the output, in line order, and with character
// animation their poses. The layer is left out when the list comes back empty.
void NvLayoutTextLayer(const CNvStoryboardTextEntry& entry, const SNvStoryboardTextStyle& style,
                       const SNvStoryboardTextPlacement& placement, CNvStoryboardTextLayer* textLayer,
                       const SNvStoryboardCharAnimationDesc* activeDesc, std::vector<SNvGlyphKey>* visible,
                       std::vector<SNvStoryboardGlyphPose>* poses);

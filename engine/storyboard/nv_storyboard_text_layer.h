#pragma once
// The text side of a storyboard text track: the format that keys the storyboard's layout cache and
// the cache itself, the transform from layout units (reference size 256, y down) to scene units (y
// up), and the per-frame text layer that indexes a layout's glyphs and answers, glyph by glyph,
// the character animation (its phase time, random orders, multipliers and anchors) and the karaoke
// progress. Everything here runs on the thread that renders the storyboard effect.

#include "engine/foundation/nv_rect.h"
#include "engine/foundation/nv_transform.h"
#include "engine/foundation/nv_types.h"
#include "engine/text/nv_font.h"
#include "engine/text/nv_platform_text_layout.h"

#include <list>
#include <map>
#include <vector>

class CNvExpressionVarCtx;
class CNvStoryboardEffectElement;
struct SNvStoryboardCharAnimationDesc;
struct SNvStoryboardTextStyle;

// Layouts are built at this font size and scaled to the style's size.
constexpr float kNvStoryboardTextReferenceSize = 256.0f;

struct SNvCaptionTextFormat
{
    CNvString text;
    SNvCaptionFontSettings font;
    int32_t wrapMode = 0;
    bool underline = false;
    bool vertical = false;
    int32_t alignment = 0;
    int32_t lineAlignment = 0;
    float lineSpacing = 0;
    float boxWidth = 1;
    float boxHeight = 1;
    // A point caption's line width in layout units (0: lines break only where the text does).
    float wrapWidth = 0;

    bool operator<(const SNvCaptionTextFormat& other) const;
};

// The font of a text style at a size: family, weight, italic and the letter spacing (a percentage,
// or an absolute spacing scaled from the style's size to the given one).
void NvGetStoryboardFontSettings(const SNvStoryboardTextStyle& style, int32_t size,
                                 SNvCaptionFontSettings* out);
// The layout format of a text in a style; s is the style's size over the reference size.
void BuildCaptionTextFormat(const CNvString& text, const SNvStoryboardTextStyle& style, float s,
                            SNvCaptionTextFormat* out);
// The layout options and layout flags a format asks for.
void NvCaptionTextLayoutOptions(const SNvCaptionTextFormat& format, SNvTextLayoutOptions* options,
                                int32_t* layoutFlags);

// The storyboard's recently used layouts: at most eight, the least recently used dropped first.
class CNvStoryboardTextLayoutCache
{
public:
    static constexpr size_t kCapacity = 8;

    CNvStoryboardTextLayoutCache() = default;
    ~CNvStoryboardTextLayoutCache();
    CNvStoryboardTextLayoutCache(const CNvStoryboardTextLayoutCache&) = delete;
    CNvStoryboardTextLayoutCache& operator=(const CNvStoryboardTextLayoutCache&) = delete;

    // The cached layout of the format (no reference added), moved to the front; null on a miss.
    CNvPlatformTextLayout* Find(const SNvCaptionTextFormat& format);
    // Keeps one reference to the layout under the format, then trims to the capacity.
    void Insert(const SNvCaptionTextFormat& format, CNvPlatformTextLayout* layout);
    void Clear();
    size_t Size() const { return m_map.size(); }

private:
    struct SEntry
    {
        SNvCaptionTextFormat format;
        CNvPlatformTextLayout* layout = nullptr;
    };
    std::list<SEntry> m_recent; // most recent first
    std::map<SNvCaptionTextFormat, std::list<SEntry>::iterator> m_map;
};

// Layout units to scene units for one text track.
class CNvStoryboardTextTransform
{
public:
    void Init(const SNvStoryboardTextStyle& style, float referenceSize, const SNvTextRectF& layoutRect);
    const CNvTransform& LayoutToScene() const { return m_layoutToScene; }
    // A layout rectangle's top-left and bottom-right corners in the scene, not reordered.
    CNvRectF MapRectCorners(const SNvTextRectF& rect) const;

private:
    CNvTransform m_layoutToScene;
};

// The bounding box of the four mapped corners; the second form maps through first, then second.
CNvRectF MapRectByTransform(const CNvTransform& transform, const CNvRectF& rect);
CNvRectF MapRectByTransform(const CNvTransform& second, const CNvTransform& first, const CNvRectF& rect);
// Scene units through the layer transform to the pixels of the output.
void BuildSceneToClipTransform(CNvTransform* out, const CNvTransform& layer, const CNvRectF& view,
                               int32_t width, int32_t height);

// The glyph and its fraction a timing list ("key,endMs,key,endMs,…") gives for a time; false for an
// empty or unreadable list.
bool MapTimeToFrameByTimingList(double time, const CNvString& list, int32_t* index, double* fraction);

// Per-line and whole-text random character orders kept between frames by the text's cache entry.
struct SNvStoryboardRandomOrders
{
    std::vector<std::vector<int32_t>> lines;
    std::vector<int32_t> global;
};

// The frame times that choose the active character animation.
struct SNvStoryboardCaptionTimes
{
    double effectTime = 0;
    double clipDuration = 0;
    double inDuration = 0;
    double outDuration = 0;
};

// The first character animation of the style that applies at the time: no role always, "in" while
// the time is inside the in-duration, "out" from the out-duration before the end.
const SNvStoryboardCharAnimationDesc* FindActiveCharAnimationDesc(const SNvStoryboardTextStyle* style,
                                                                  const SNvStoryboardCaptionTimes& times);

class CNvStoryboardTextLayer
{
public:
    CNvStoryboardTextLayer(CNvPlatformTextLayout* layout, SNvStoryboardRandomOrders* orders, double layerTime,
                           CNvExpressionVarCtx* variables, const CNvString& timingList,
                           const CNvStoryboardTextTransform* transform);
    ~CNvStoryboardTextLayer();
    CNvStoryboardTextLayer(const CNvStoryboardTextLayer&) = delete;
    CNvStoryboardTextLayer& operator=(const CNvStoryboardTextLayer&) = delete;

    // The glyph's animated transform (applied before the layer's) and opacity.
    void ComputeGlyphTransform(int32_t row, int32_t col, const SNvStoryboardCharAnimationDesc* desc,
                               CNvTransform* transform, float* opacity);
    double ComputeCharLocalTime(int32_t row, int32_t col, const SNvTextGlyphInfo& glyph,
                                const SNvStoryboardCharAnimationDesc* desc);
    // How much of the glyph is sung, 0 … 1, for a karaoke of the duration (ms).
    float ComputeKaraokeProgress(int32_t row, int32_t col, double duration);
    // Applies the matching animation's elements of one pass at a time.
    void ApplyCharAnimations(int32_t row, int32_t col, const CNvRectF& glyph,
                             const SNvStoryboardCharAnimationDesc* desc, double time, bool centrePass,
                             CNvTransform* transform, float* opacity);

    int32_t GlyphCount() const { return m_glyphCount; }
    int32_t VisibleCount() const { return m_visibleCount; }
    bool TimingValid() const { return m_timingValid; }
    const CNvRectF& TextRect() const { return m_textRect; }

private:
    struct SLine
    {
        int32_t glyphCount = 0;
        CNvRectF rect;
    };
    int32_t VisibleNumber(int32_t row, int32_t col) const;
    const std::vector<int32_t>& LineOrder(int32_t row, int32_t n);
    const std::vector<int32_t>& GlobalOrder(int32_t n);

    CNvPlatformTextLayout* m_layout; // one reference
    SNvStoryboardRandomOrders* m_orders;
    double m_time;
    CNvExpressionVarCtx* m_variables;
    const CNvStoryboardTextTransform* m_transform;
    CNvRectF m_textRect;
    std::vector<SLine> m_lines;
    int32_t m_glyphCount = 0;
    int32_t m_visibleCount = 0;
    std::map<std::pair<int32_t, int32_t>, int32_t> m_visibleIndex;
    bool m_timingValid = false;
    int32_t m_timingIndex = 0;
    double m_timingFraction = 0;
    SNvStoryboardRandomOrders m_ownOrders;
};

// The transform one character-animation element gives a glyph box G in its line R and text X, with
// the element's values times the multiplier k.
CNvTransform ReadCharAnimationTransform(CNvStoryboardEffectElement* element, double time,
                                        CNvExpressionVarCtx* variables, const CNvRectF& glyph,
                                        const CNvRectF& line, const CNvRectF& text, float k);

/*
 * Turns a styled text into layout settings, keeps finished platform layouts for reuse, and works
 * out how a glyph moves, fades or fills at a given time. A style becomes a format at the reference
 * size; that format is both the key of the layout cache and the source of the packed layout
 * options. A layout's units run y down, and a separate transform takes them into the scene, where
 * y runs up. The text layer walks its layout once when built, then answers per glyph from the
 * counts and line rectangles it gathered. Random orders and the transform passed to the layer are
 * held by pointer, so they must outlive it.
 */
#include "engine/storyboard/nv_storyboard_text_layer.h"

#include "engine/foundation/nv_log.h"
#include "engine/storyboard/nv_storyboard_effect_element.h"
#include "engine/storyboard/nv_storyboard_text_key.h"
#include "engine/storyboard/nv_storyboard_text_style.h"

#include <QMatrix4x4>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace {

// The flags are single bits within the low three (4, 2 or 1), which is what lets the callers mask
// with 7 and pack the value beside the vertical bits. Unknown alignments fall to 1.
int32_t HorizontalFlag(int32_t align)
{
    switch (align) {
    case 1:
        return 4;
    case 2:
        return 2;
    default:
        return 1;
    }
}

// A glyph without ink (a space: its outline may hold a lone move, its box has no extent) counts as
// an empty outline.
bool IsBlank(const SNvTextGlyphInfo& g)
{
    // The negated comparison also treats a NaN width or height as blank.
    return g.emptyOutline || !(g.boxW > 0 && g.boxH > 0);
}

bool IsIdentity(const CNvTransform& t)
{
    return t.type() == CNvTransform::TxNone;
}

} // namespace

// Strict ordering for the layout cache's map. Values are compared exactly, without the tolerances
// of the text key, so formats that differ by a fraction are separate layouts. A new field that
// affects layout must be compared here too, or two different layouts would share one entry.
bool SNvCaptionTextFormat::operator<(const SNvCaptionTextFormat& o) const
{
    if (text != o.text)
        return text < o.text;
    const auto a = std::make_tuple(wrapMode, underline, vertical, alignment, lineAlignment, lineSpacing,
                                   boxWidth, boxHeight, wrapWidth);
    const auto b = std::make_tuple(o.wrapMode, o.underline, o.vertical, o.alignment, o.lineAlignment,
                                   o.lineSpacing, o.boxWidth, o.boxHeight, o.wrapWidth);
    if (a != b)
        return a < b;
    return font < o.font;
}

// Spacing of type 1 is a length and is scaled from the style's size to the requested one: spacing
// 9 at size 72 becomes 32 at size 256. Other types pass through unscaled.
void NvGetStoryboardFontSettings(const SNvStoryboardTextStyle& style, int32_t size,
                                 SNvCaptionFontSettings* out)
{
    if (!out)
        return;
    *out = SNvCaptionFontSettings();
    out->family = style.fontFamily;
    out->weight = style.weight;
    out->italic = style.italic ? 1 : 0;
    if (style.letterSpacingType == 1) {
        out->letterSpacingType = 1;
        out->referenceSize = float(size);
        // A style without a size has no scale for its spacing: it stays as given.
        out->letterSpacing =
            style.size > 0 ? style.letterSpacing * float(size) / float(style.size) : style.letterSpacing;
    } else {
        out->letterSpacingType = 0;
        out->letterSpacing = style.letterSpacing;
    }
}

// Here s is scene units per layout unit, so scene lengths are divided by it: with s = 0.25 a frame
// 100 wide becomes a box of 400. The result must be mapped back with the same s to land at the
// intended size.
void BuildCaptionTextFormat(const CNvString& text, const SNvStoryboardTextStyle& style, float s,
                            SNvCaptionTextFormat* out)
{
    if (!out)
        return;
    *out = SNvCaptionTextFormat();
    // Written as a negation so that NaN is caught along with zero and negatives.
    // CNvStoryboardTextTransform::Init falls back to 1 as well, which keeps the two in step for a
    // style without a size.
    if (!(s > 0) || !std::isfinite(s))
        s = 1;
    out->text = text;
    NvGetStoryboardFontSettings(style, int32_t(kNvStoryboardTextReferenceSize), &out->font);
    out->wrapMode = style.frameCaption ? 4 : 0;
    out->underline = style.underline;
    out->vertical = style.verticalLayout;
    // The vertical bits lie above the horizontal ones in the same byte. A point caption keeps 0x20
    // whatever its vertical alignment says, since it has no frame to be aligned in.
    int32_t vertical = 0x20;
    if (style.frameCaption)
        vertical = style.verticalTextAlignment == 3 ? 0x20 : style.verticalTextAlignment == 4 ? 0x40 : 0x80;
    out->alignment = HorizontalFlag(style.textAlignment) | vertical;
    // An inner alignment outside 0 to 2 means the lines follow the text's own horizontal
    // alignment, taken back out of the low three bits.
    out->lineAlignment = style.innerTextAlignment >= 0 && style.innerTextAlignment <= 2
                             ? HorizontalFlag(style.innerTextAlignment)
                             : (out->alignment & 7);
    out->lineSpacing = style.lineSpacing / s;
    // Height is top minus bottom because scene y runs up. Without a frame, a wrap width is passed
    // on for horizontal text alone, and a missing or infinite one leaves the default.
    if (style.frameCaption) {
        out->boxWidth = (style.textFrame.right - style.textFrame.left) / s;
        out->boxHeight = (style.textFrame.top - style.textFrame.bottom) / s;
    } else if (!style.verticalLayout && style.wrapWidth > 0 && std::isfinite(style.wrapWidth)) {
        out->wrapWidth = style.wrapWidth / s;
    }
}

void NvCaptionTextLayoutOptions(const SNvCaptionTextFormat& format, SNvTextLayoutOptions* options,
                                int32_t* layoutFlags)
{
    InitTextLayoutOptions(options);
    // Bits 0 to 7 hold the alignment, 8 to 10 the line alignment, 12 to 15 the wrap mode and 16
    // the underline. Alignment 0x21, line alignment 1, wrap mode 4 and an underline give 0x14121.
    options->flags = (uint32_t(format.alignment) & 0xFFu) | ((uint32_t(format.lineAlignment) & 7u) << 8) |
                     ((uint32_t(format.wrapMode) & 0xFu) << 12) | (format.underline ? (1u << 16) : 0u);
    options->lineSpacing = format.lineSpacing;
    *layoutFlags = format.vertical ? 3 : 1;
}

// --- layout cache -------------------------------------------------------------------------------

CNvStoryboardTextLayoutCache::~CNvStoryboardTextLayoutCache()
{
    Clear();
}

// The pointer is lent without a new reference: a later Insert may evict the entry, so a caller
// that keeps the layout needs its own reference.
CNvPlatformTextLayout* CNvStoryboardTextLayoutCache::Find(const SNvCaptionTextFormat& format)
{
    const auto it = m_map.find(format);
    if (it == m_map.end())
        return nullptr;
    // Splicing relinks the node without copying it, so the iterator stored in the map stays valid
    // while the entry becomes the most recent.
    m_recent.splice(m_recent.begin(), m_recent, it->second);
    return it->second->layout;
}

void CNvStoryboardTextLayoutCache::Insert(const SNvCaptionTextFormat& format, CNvPlatformTextLayout* layout)
{
    if (!layout)
        return;
    // The cache holds its own reference, given back on eviction or in Clear; the caller's
    // reference is untouched.
    layout->AddRef();
    m_recent.push_front(SEntry{format, layout});
    if (!m_map.count(format))
        m_map.emplace(format, m_recent.begin());
    // Eviction starts at the least recently used end. The map entry has to go before pop_back,
    // because the lookup reads the format stored in the node that pop_back destroys.
    while (m_map.size() > kCapacity && !m_recent.empty()) {
        SEntry& last = m_recent.back();
        const auto it = m_map.find(last.format);
        if (it != m_map.end())
            m_map.erase(it);
        last.layout->Release();
        m_recent.pop_back();
    }
}

void CNvStoryboardTextLayoutCache::Clear()
{
    m_map.clear();
    for (SEntry& e : m_recent)
        e.layout->Release();
    m_recent.clear();
}

// --- transforms ---------------------------------------------------------------------------------

void CNvStoryboardTextTransform::Init(const SNvStoryboardTextStyle& style, float referenceSize,
                                      const SNvTextRectF& layoutRect)
{
    float s = referenceSize > 0 ? float(style.size) / referenceSize : 1.0f;
    if (!(s > 0) || !std::isfinite(s))
        s = 1;
    float left = 0, bottom = 0, x = 0, y = 0, h = 0;
    // For a point caption, the scaled layout size is measured from the anchor: 1 puts the left or
    // bottom edge at the position, 2 the right or top edge, anything else the centre. With s =
    // 0.25 a 400 x 100 layout centred on (0, 0) gets left = -50 and bottom = -12.5. The minimum of
    // 1 affects this placement, not the scale.
    if (!style.frameCaption) {
        const float w = std::max(1.0f, s * layoutRect.w);
        const float th = std::max(1.0f, s * layoutRect.h);
        switch (style.horizontalAnchor) {
        case 1:
            left = style.posX;
            break;
        case 2:
            left = style.posX - w;
            break;
        default:
            left = style.posX - w * 0.5f;
            break;
        }
        switch (style.verticalAnchor) {
        case 1:
            bottom = style.posY;
            break;
        case 2:
            bottom = style.posY - th;
            break;
        default:
            bottom = style.posY - th * 0.5f;
            break;
        }
        // The layout rectangle need not start at the origin; taking its x and y into the matrix
        // puts its own corner at the computed left edge, not the layout's origin.
        x = layoutRect.x;
        y = layoutRect.y;
        h = layoutRect.h;
    } else {
        // In a frame the layout's origin is the frame's top left corner: x and y stay 0, and h is
        // the frame's height in layout units, so y = 0 maps to bottom + s * h, the frame's top.
        left = style.textFrame.left;
        bottom = style.textFrame.bottom;
        h = (style.textFrame.top - style.textFrame.bottom) / s;
    }
    // (px, py) → (left + s(px − x), bottom + s(h + y − py)).
    m_layoutToScene = CNvTransform(s, 0, 0, -s, left - s * x, bottom + s * (h + y), 0, 0, 1);
}

// Two opposite corners are enough because the mapping scales and shifts but does not rotate. As y
// is flipped, the result's top is above its bottom in scene terms.
CNvRectF CNvStoryboardTextTransform::MapRectCorners(const SNvTextRectF& r) const
{
    float l = 0, t = 0, rr = 0, b = 0;
    m_layoutToScene.map(r.x, r.y, &l, &t);
    m_layoutToScene.map(r.x + r.w, r.y + r.h, &rr, &b);
    return CNvRectF(l, t, rr, b);
}

// Answers the upright box around the four mapped corners, so a rotated rectangle grows to enclose
// itself: one 4 wide and 2 high, turned by 90 degrees, comes back 2 wide and 4 high.
CNvRectF MapRectByTransform(const CNvTransform& transform, const CNvRectF& r)
{
    const float xs[4] = {r.left, r.right, r.left, r.right};
    const float ys[4] = {r.top, r.top, r.bottom, r.bottom};
    float minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
    for (int i = 0; i < 4; ++i) {
        float x = 0, y = 0;
        transform.map(xs[i], ys[i], &x, &y);
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    return CNvRectF(minX, maxY, maxX, minY);
}

CNvRectF MapRectByTransform(const CNvTransform& second, const CNvTransform& first, const CNvRectF& rect)
{
    // In a product the left transform acts first, the rule the other matrix products in these
    // functions also depend on.
    return MapRectByTransform(first * second, rect);
}

void BuildSceneToClipTransform(CNvTransform* out, const CNvTransform& layer, const CNvRectF& view,
                               int32_t width, int32_t height)
{
    if (!out)
        return;
    // The result is in output pixels, not normalised clip coordinates. A view from -960 to 960 on
    // an output 960 wide gives a scale of 0.5 and a shift of 480, so scene x = 0 lands on pixel
    // 480.
    const float vw = view.right - view.left, vh = view.top - view.bottom;
    // The view onto the pixel rectangle (origin bottom-left, y up); a degenerate view maps nothing.
    const float sx = vw != 0 ? float(width) / vw : 0.0f;
    const float sy = vh != 0 ? float(height) / vh : 0.0f;
    const CNvTransform toPixels(sx, 0, 0, sy, -view.left * sx, -view.bottom * sy, 0, 0, 1);
    *out = layer * toPixels;
}

// --- timing list --------------------------------------------------------------------------------

bool MapTimeToFrameByTimingList(double t, const CNvString& list, int32_t* index, double* fraction)
{
    if (list.isEmpty() || !std::isfinite(t))
        return false;
    // The list is read as pairs of a number and a time, where the number is the position reached
    // at that time. Reading stops at the first pair that is not two integers, keeping those before
    // it, and a trailing single value is ignored.
    const QStringList parts = list.split(QLatin1Char(','));
    std::vector<std::pair<int64_t, int64_t>> pairs;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        bool ok1 = false, ok2 = false;
        const int64_t k = parts[i].trimmed().toLongLong(&ok1);
        const int64_t e = parts[i + 1].trimmed().toLongLong(&ok2);
        if (!ok1 || !ok2)
            break;
        pairs.emplace_back(k, e);
    }
    // On failure the index and fraction are left unwritten, so they mean nothing unless the answer
    // is true.
    if (pairs.empty())
        return false;
    // A negative first number marks a lead-in whose length is the size of its time. During it the
    // index is -1 and the fraction climbs from 0.5 towards 1: a lead of 400 at t = 100 gives
    // 0.625. Later times count from its end.
    if (pairs.front().first < 0) {
        const double lead = std::fabs(double(pairs.front().second));
        // A lead-in of no length has no share to give a time before it.
        if (lead > 0 && t < lead) {
            *index = -1;
            *fraction = t / (2 * lead) + 0.5;
            return true;
        }
        t -= lead;
    }
    int64_t c = -1;
    double d = 0, f = 0;
    for (const auto& [k, e] : pairs) {
        // A pair whose number goes backwards is skipped, so the position does not fall as time
        // advances through the list.
        if (k < c)
            continue;
        if (t >= double(e)) {
            c = k;
            d = double(e);
            continue;
        }
        // When the number jumps by more than one, the span is split evenly between the steps. For
        // "0,0,3,900" at t = 450 the step is 300, f is 1.5, and the answer is index 1 with
        // fraction 0.5. Past the last time, the last number is answered with fraction 0.
        const double span = double(e) - d;
        const double steps = double(k) - double(c); // in doubles: the numbers come from packages
        if (span <= 0)
            f = 0;
        else if (steps > 1)
            f = (t - d) / (span / steps);
        else
            f = (t - d) / span;
        break;
    }
    // A time before the list's first end lies in its first span, never before it.
    f = std::max(f, 0.0);
    const double whole = std::trunc(f);
    *index = int32_t(std::clamp(double(c) + whole, double(INT32_MIN), double(INT32_MAX)));
    *fraction = f - whole;
    return true;
}

// The first description in list order that applies wins, so one with role 0 hides those after it.
// Role 1 applies before inDuration, role 2 from clipDuration - outDuration on: with a clip of 5
// and an out time of 1, from 4. The style keeps ownership of the result.
const SNvStoryboardCharAnimationDesc* FindActiveCharAnimationDesc(const SNvStoryboardTextStyle* style,
                                                                  const SNvStoryboardCaptionTimes& times)
{
    if (!style)
        return nullptr;
    for (const auto& desc : style->charAnimationDescs) {
        if (!desc)
            continue;
        if (desc->captionRole == 0)
            return desc.get();
        if (desc->captionRole == 1 && times.effectTime < times.inDuration)
            return desc.get();
        if (desc->captionRole == 2 && times.effectTime >= times.clipDuration - times.outDuration)
            return desc.get();
    }
    return nullptr;
}

// --- text layer ---------------------------------------------------------------------------------

CNvStoryboardTextLayer::CNvStoryboardTextLayer(CNvPlatformTextLayout* layout,
                                               SNvStoryboardRandomOrders* orders, double layerTime,
                                               CNvExpressionVarCtx* variables, const CNvString& timingList,
                                               const CNvStoryboardTextTransform* transform)
    : m_layout(layout), m_orders(orders ? orders : &m_ownOrders), m_time(layerTime), m_variables(variables),
      m_transform(transform)
{
    // The layer's own reference, released in the destructor, keeps the layout alive even if the
    // cache evicts it meanwhile.
    if (m_layout)
        m_layout->AddRef();
    if (!m_layout)
        return;
    SNvTextRectF layoutRect;
    m_layout->GetLayoutRect(&layoutRect);
    if (m_transform)
        m_textRect = m_transform->MapRectCorners(layoutRect);
    const int lines = m_layout->GetLineCount();
    for (int i = 0; i < lines; ++i) {
        SLine line;
        line.glyphCount = m_layout->GetGlyphCount(i);
        if (m_transform)
            line.rect = m_transform->MapRectCorners(m_layout->GetLineRect(i));
        for (int j = 0; j < line.glyphCount; ++j) {
            SNvTextGlyphInfo info;
            if (!m_layout->GetGlyphInfo(i, j, &info))
                continue;
            // Two counts are kept: this one includes spaces and decorations, while visible numbers
            // skip them and run on from line to line. For "a b" the glyph count is 3, and the
            // visible numbers are 0 for a and 1 for b. Timing lists are matched against the
            // visible numbers.
            ++m_glyphCount;
            if (!IsBlank(info) && !info.decoration)
                m_visibleIndex[{i, j}] = m_visibleCount++;
        }
        m_lines.push_back(line);
    }
    m_timingValid = MapTimeToFrameByTimingList(m_time, timingList, &m_timingIndex, &m_timingFraction);
}

CNvStoryboardTextLayer::~CNvStoryboardTextLayer()
{
    if (m_layout)
        m_layout->Release();
}

// A blank or decoration glyph also gets 0, the number of the first visible glyph, so a caller that
// must tell them apart has to look at the glyph itself.
int32_t CNvStoryboardTextLayer::VisibleNumber(int32_t row, int32_t col) const
{
    const auto it = m_visibleIndex.find({row, col});
    return it == m_visibleIndex.end() ? 0 : it->second;
}

// The order is kept in the shared orders and rebuilt when the line's glyph count changes, so a
// line's shuffle does not jump from frame to frame. The row must be valid; ComputeCharLocalTime
// checks it first.
const std::vector<int32_t>& CNvStoryboardTextLayer::LineOrder(int32_t row, int32_t n)
{
    if (int32_t(m_orders->lines.size()) != int32_t(m_lines.size()))
        m_orders->lines.resize(m_lines.size());
    std::vector<int32_t>& order = m_orders->lines[size_t(row)];
    if (int32_t(order.size()) != n) {
        // A seed fixed by the row makes lines differ yet repeat exactly. The generator cannot
        // leave 0 or 0x7FFFFFFF: the draws would all be equal and the stable sort would return
        // plain order.
        uint32_t seed = uint32_t(row + 1) & 0x7FFFFFFFu;
        if (seed == 0 || seed == 0x7FFFFFFFu)
            seed = 1;
        MakeRandomPermutation(n, &order, &seed);
    }
    return order;
}

const std::vector<int32_t>& CNvStoryboardTextLayer::GlobalOrder(int32_t n)
{
    if (int32_t(m_orders->global.size()) != n) {
        uint32_t seed = 17;
        MakeRandomPermutation(n, &m_orders->global, &seed);
    }
    return m_orders->global;
}

// Answers the time at which a glyph's animation is read, which is how glyphs are staggered. It may
// be negative for a glyph whose turn has not come. Most modes delay the layer time by a share of
// the phase time; apply mode 1 gives visible glyphs slots one after another.
double CNvStoryboardTextLayer::ComputeCharLocalTime(int32_t row, int32_t col, const SNvTextGlyphInfo& glyph,
                                                    const SNvStoryboardCharAnimationDesc* desc)
{
    const double T = m_time;
    if (!desc || row < 0 || row >= int32_t(m_lines.size()))
        return T;
    const int32_t n = m_lines[size_t(row)].glyphCount;
    const int32_t L = int32_t(m_lines.size());
    const int32_t N = m_glyphCount;
    const int32_t seq = glyph.sequence;
    double d = desc->phaseTime;
    const int32_t mode = desc->phaseMode;
    // Limits the delay between neighbours. Here q is the number of steps from the first to the
    // last in the chosen order: five glyphs in mode 1 have 4 steps, so a phase time of 2000 with a
    // limit of 300 is cut to 1200.
    if (desc->maxPhaseDiff != 0 && mode >= 1 && mode <= 12) {
        int32_t q = 0;
        if ((mode == 1 || mode == 2 || mode == 11) && n > 1)
            q = n - 1;
        else if ((mode == 3 || mode == 4 || mode == 12) && N > 1)
            q = N - 1;
        else if ((mode == 5 || mode == 6) && n > 2)
            q = (n + 1) / 2 - 1;
        else if ((mode == 7 || mode == 8) && L > 1)
            q = L - 1;
        else if ((mode == 9 || mode == 10) && L > 2)
            q = (L + 1) / 2 - 1;
        if (q > 0 && d / q > desc->maxPhaseDiff)
            d = double(q) * desc->maxPhaseDiff;
    }
    if (desc->applyMode == 1) {
        const double p = desc->paddingTime;
        const int32_t V = m_visibleCount;
        // The length of one glyph's animation, onto which its progress from 0 to 1 is stretched;
        // without a reference duration the phase time, already limited, serves.
        const double h = desc->animationRefDuration > 0 ? desc->animationRefDuration : d;
        int32_t v = VisibleNumber(row, col);
        if (mode == 4)
            v = V - v - 1;
        const bool decoration = glyph.decoration != 0;
        // A valid timing list takes the place of equal slots: glyphs before its index are at the
        // end of their animation, later ones at -1, and the current one is part way.
        if (m_timingValid) {
            if (v == m_timingIndex)
                return decoration ? -1 : m_timingFraction * h;
            return v < m_timingIndex ? h : -1;
        }
        // No phase time or no slots: there is no stagger and the character runs at the layer time.
        if (!(p + V > 0) || !(d > 0))
            return T;
        // The padding is counted in slots, half of it before the first glyph. With d = 1000, p = 2
        // and V = 8 a slot is 100 long and the first starts at 100. At T = 350, o is 250 and j is
        // 2, so glyph 2 gets 0.5 * h, glyph 1 gets 3.5 * h and glyph 3 gets -1.
        const double w = d / (p + V);
        const double o = T - p * w * 0.5;
        const double j = std::trunc(o / w);
        // The test on o is needed because trunc turns -0.5 into zero, which would match glyph 0
        // before its slot begins.
        if (o >= 0 && v == j && !decoration)
            return (o / w - j) * h;
        if (v < j)
            return double(float(T)) / w * h;
        return -1;
    }
    // The share of the phase time, 0 to 1, by which the glyph lags. Up to mode 10 an even mode
    // reverses the odd one before it. The early returns for short lines or texts also keep the
    // divisors from being 0.
    double r = 0;
    switch (mode) {
    case 1:
    case 2:
        if (n <= 1)
            return T;
        r = double(col) / (n - 1);
        if (mode == 2)
            r = 1 - r;
        break;
    case 3:
    case 4:
        if (N <= 1)
            return T;
        r = double(seq) / (N - 1);
        if (mode == 4)
            r = 1 - r;
        break;
    case 5:
    case 6: {
        if (n <= 2)
            return T;
        // Counts inward from both ends of the line: six glyphs have g = 2 and k = 0, 1, 2, 2, 1,
        // 0. Mode 5 therefore starts at the ends and mode 6 in the middle.
        const int32_t g = (n - 1) / 2;
        const int32_t k = col <= g ? col : n - col - 1;
        r = double(k) / g;
        if (mode == 6)
            r = 1 - r;
        break;
    }
    case 7:
    case 8:
        if (L <= 1)
            return T;
        r = double(row) / (L - 1);
        if (mode == 8)
            r = 1 - r;
        break;
    case 9:
    case 10: {
        if (L <= 2)
            return T;
        // The same inward count over rows: five lines give k = 0, 1, 2, 1, 0.
        const int32_t g = (L - 1) / 2;
        const int32_t k = row <= g ? row : L - row - 1;
        r = double(k) / g;
        if (mode == 10)
            r = 1 - r;
        break;
    }
    case 11: {
        if (n <= 1)
            return T;
        const std::vector<int32_t>& perm = LineOrder(row, n);
        if (col < 0 || col >= int32_t(perm.size()))
            return T;
        r = double(perm[size_t(col)]) / (n - 1);
        break;
    }
    case 12: {
        if (N <= 1)
            return T;
        const std::vector<int32_t>& perm = GlobalOrder(N);
        if (seq < 0 || seq >= int32_t(perm.size()))
            return T;
        r = double(perm[size_t(seq)]) / (N - 1);
        break;
    }
    default:
        return T;
    }
    // With five glyphs in mode 1 and d = 400, column 2 has r = 0.5 and lags by 200, so at T = 300
    // it is read at 100.
    return T - r * d;
}

// Answers how much of a glyph is filled, from 0 to 1. Blank and decoration glyphs leave early with
// 0, since VisibleNumber cannot tell them from the first visible glyph.
float CNvStoryboardTextLayer::ComputeKaraokeProgress(int32_t row, int32_t col, double duration)
{
    SNvTextGlyphInfo info;
    if (!m_layout || !m_layout->GetGlyphInfo(row, col, &info) || IsBlank(info) || info.decoration)
        return 0;
    const int32_t v = VisibleNumber(row, col);
    if (m_timingValid) {
        if (v == m_timingIndex)
            return float(std::clamp(m_timingFraction, 0.0, 1.0));
        return v < m_timingIndex ? 1.0f : 0.0f;
    }
    // Without a duration or visible glyphs nothing has been sung.
    if (!(duration > 0) || m_visibleCount <= 0 || !std::isfinite(duration))
        return 0;
    // Visible glyphs share the duration equally: 4000 over 8 glyphs is 500 each, so at 1250 x is
    // 2.5, glyphs 0 and 1 are full, glyph 2 is half filled and the rest are empty.
    const double x = m_time / (duration / m_visibleCount);
    const double j = std::trunc(x);
    if (v == j)
        return float(std::clamp(x - j, 0.0, 1.0));
    return v < j ? 1.0f : 0.0f;
}

// G, R and X are the rectangles of the glyph, its line and the whole text, from which the anchor
// is taken. The factor k strengthens scale and shift but leaves the rotation angles alone.
CNvTransform ReadCharAnimationTransform(CNvStoryboardEffectElement* e, double time, CNvExpressionVarCtx* vars,
                                        const CNvRectF& G, const CNvRectF& R, const CNvRectF& X, float k)
{
    if (!e)
        return CNvTransform();
    const float sx = float(e->GetFloatParam(QStringLiteral("scaleX"), time, vars)) * k;
    const float sy = float(e->GetFloatParam(QStringLiteral("scaleY"), time, vars)) * k;
    const float rx = float(e->GetFloatParam(QStringLiteral("rotationX"), time, vars));
    const float ry = float(e->GetFloatParam(QStringLiteral("rotationY"), time, vars));
    const float rz = float(e->GetFloatParam(QStringLiteral("rotationZ"), time, vars));
    const float tx = float(e->GetFloatParam(QStringLiteral("transX"), time, vars)) * k;
    const float ty = float(e->GetFloatParam(QStringLiteral("transY"), time, vars)) * k;
    const bool scaling = std::fabs(sx - 1) > 0.001f || std::fabs(sy - 1) > 0.001f;
    const bool rotation = std::fabs(rx) > 0.001f || std::fabs(ry) > 0.001f || std::fabs(rz) > 0.001f;
    // A pure shift does not depend on the anchor, so the anchor lookup is skipped.
    if (!scaling && !rotation)
        return CNvTransform::fromTranslate(tx, ty);
    float ax = 0, ay = 0;
    const auto centreX = [](const CNvRectF& r) { return (r.left + r.right) * 0.5f; };
    const auto centreY = [](const CNvRectF& r) { return (r.top + r.bottom) * 0.5f; };
    int32_t mode = e->GetAttribute(QStringLiteral("anchorMode")).ToInt();
    if (mode < 0 || mode > 13)
        mode = 0;
    // Modes 0 to 4 anchor on the glyph and 5 to 9 on the line, with the same five positions in
    // each group: 7 is 5 + 2, the middle of the line's right edge. Modes 10 to 13 are the corners
    // of the whole text.
    if (mode <= 9) {
        const CNvRectF& B = mode <= 4 ? G : R;
        switch (mode % 5) {
        case 1:
            ax = B.left;
            ay = centreY(B);
            break;
        case 2:
            ax = B.right;
            ay = centreY(B);
            break;
        case 3:
            ax = centreX(B);
            ay = B.bottom;
            break;
        case 4:
            ax = centreX(B);
            ay = B.top;
            break;
        default:
            ax = centreX(B);
            ay = centreY(B);
            break;
        }
    } else {
        ax = mode == 10 || mode == 11 ? X.left : X.right;
        ay = mode == 10 || mode == 12 ? X.top : X.bottom;
    }
    // The anchor is moved to the origin, so that scaling and turning happen around it, and is put
    // back together with the shift. Changing this order would make the glyph drift as it scales.
    CNvTransform m = CNvTransform::fromTranslate(-ax, -ay);
    if (scaling)
        m = m * CNvTransform().scale(sx, sy);
    if (rotation && std::fabs(rz) > 0.001f)
        m = m * CNvTransform().rotate(rz);
    m = m * CNvTransform::fromTranslate(ax + tx, ay + ty);
    // The tilt turns about the anchor where the shift has already put it, hence ax + tx and ay +
    // ty.
    if (std::fabs(rx) > 0.001f || std::fabs(ry) > 0.001f) {
        QMatrix4x4 r;
        r.translate(ax + tx, ay + ty, 0);
        r.rotate(rx, 1, 0, 0);
        r.rotate(ry, 0, 1, 0);
        r.translate(-ax - tx, -ay - ty, 0);
        // A plane distance of 0 makes Qt drop the depth without perspective, so a turn of 60
        // degrees about the y axis simply halves the width.
        const QTransform q = r.toTransform(0);
        m = m * CNvTransform(float(q.m11()), float(q.m12()), float(q.m21()), float(q.m22()), float(q.dx()),
                             float(q.dy()), float(q.m13()), float(q.m23()), float(q.m33()));
    }
    return m;
}

void CNvStoryboardTextLayer::ApplyCharAnimations(int32_t row, int32_t col, const CNvRectF& glyph,
                                                 const SNvStoryboardCharAnimationDesc* desc, double time,
                                                 bool centrePass, CNvTransform* transform, float* opacity)
{
    *transform = CNvTransform();
    *opacity = 1;
    if (!desc || row < 0 || row >= int32_t(m_lines.size()))
        return;
    const int32_t n = m_lines[size_t(row)].glyphCount;
    const int32_t L = int32_t(m_lines.size());
    const int32_t c = L / 2;
    const SNvStoryboardCharAnimation* match = nullptr;
    // The first animation whose rule fits is used and the rest are ignored. With five glyphs rule
    // 1 takes columns 0 to 2 and rule 2 columns 3 and 4. With four lines rule 4 takes rows 0 and
    // 1, rule 5 rows 2 and 3, and rule 3 none. By default a period of 3 with first index 1 takes
    // columns 1, 4, 7 and so on.
    for (const auto& a : desc->animations) {
        bool ok = false;
        switch (a->charMatchRule) {
        case 1:
            ok = col <= (n - 1) / 2;
            break;
        case 2:
            ok = col > (n - 1) / 2;
            break;
        case 3:
            ok = (L % 2) == 1 && row == c;
            break;
        case 4:
            ok = row < c;
            break;
        case 5:
            ok = (L % 2) == 1 ? row > c : row >= c;
            break;
        default:
            ok = a->period > 0 && col % a->period == a->firstIndex;
            break;
        }
        if (ok) {
            match = a.get();
            break;
        }
    }
    if (!match) {
        NvWarning() << "No matched animation for character row=" << row << ", col=" << col;
        return;
    }
    const CNvRectF& lineRect = m_lines[size_t(row)].rect;
    // Effects combine in list order, and their anchors come from the same unmoved rectangles, not
    // from where the previous effect left the glyph.
    for (const auto& e : match->transformEffects) {
        if (!e)
            continue;
        const bool centre = e->GetAttribute(QStringLiteral("applyToCharCenterPosition")).ToBool();
        if (centre != centrePass)
            continue;
        float k = 1;
        // Strengthens an effect with distance from the middle of the line or text. With an
        // increment of 0.5, five items get 1.5, 1, 1, 1, 1.5 and four get 1.5, 1, 1, 1.5.
        const float z = e->GetAttribute(QStringLiteral("valueMultiplierIncreament")).ToFloat();
        if (z != 0 && std::isfinite(z)) {
            const bool inLine = e->GetAttribute(QStringLiteral("valueMultiplierIncreamentMode")).ToInt() == 1;
            const int32_t idx = inLine ? col : row;
            const int32_t cnt = inLine ? n : L;
            const int32_t u = cnt / 2;
            if (cnt % 2 == 1)
                k = idx == u ? 1.0f : float(std::abs(idx - u) - 1) * z + 1;
            else
                k = idx >= u ? float(idx - u) * z + 1 : float(u - idx - 1) * z + 1;
            // A negative increment could push k below 0 far from the middle, which would mirror
            // the glyph and reverse its shift.
            k = std::max(0.0f, k);
        }
        *transform = *transform *
                     ReadCharAnimationTransform(e.get(), time, m_variables, glyph, lineRect, m_textRect, k);
        *opacity *= float(e->GetFloatParam(QStringLiteral("opacity"), time, m_variables));
    }
}

// Works in two passes. The centre pass runs at the layer time, without stagger, and contributes a
// shift and an opacity; the main pass runs at the glyph's own time on the shifted rectangle.
// Without animations, layout or transform, or for an unknown glyph, the pose stays identity with
// opacity 1.
void CNvStoryboardTextLayer::ComputeGlyphTransform(int32_t row, int32_t col,
                                                   const SNvStoryboardCharAnimationDesc* desc,
                                                   CNvTransform* transform, float* opacity)
{
    *transform = CNvTransform();
    *opacity = 1;
    if (!desc || desc->animations.empty() || !m_layout || !m_transform)
        return;
    SNvTextGlyphInfo info;
    if (!m_layout->GetGlyphInfo(row, col, &info))
        return;
    CNvRectF G = m_transform->MapRectCorners(SNvTextRectF{info.boxX, info.boxY, info.boxW, info.boxH});
    CNvTransform z;
    float centreOpacity = 1;
    ApplyCharAnimations(row, col, G, desc, m_time, true, &z, &centreOpacity);
    // Of the centre pass's transform, just the movement of the glyph's centre is kept: a half turn
    // about the origin carries a centre at (10, 0) to (-10, 0), but the glyph stays upright.
    if (!IsIdentity(z)) {
        const float cx = (G.left + G.right) * 0.5f, cy = (G.top + G.bottom) * 0.5f;
        float mx = 0, my = 0;
        z.map(cx, cy, &mx, &my);
        const float dx = mx - cx, dy = my - cy;
        // The rectangle has to move along, or the main pass would scale and turn the glyph about
        // its old place.
        G = CNvRectF(G.left + dx, G.top + dy, G.right + dx, G.bottom + dy);
        *transform = CNvTransform::fromTranslate(dx, dy);
    }
    const double t = ComputeCharLocalTime(row, col, info, desc);
    CNvTransform p;
    float mainOpacity = 1;
    ApplyCharAnimations(row, col, G, desc, t, false, &p, &mainOpacity);
    *transform = IsIdentity(*transform) ? p : *transform * p;
    *opacity = mainOpacity * centreOpacity;
}

/*
 * Measures caption text and applies layout constraints to description XML. Both measuring
 * functions lay text out at one reference size and map the boxes back to scene units, where y
 * points up. Constraints are expressions in captionConstraint attributes; they read sixteen names
 * made from the caption and container rectangles, and their results go into attributes of keys,
 * params and tracks. NvApplyCaptionConstraints does this through a full XML reader and writer,
 * while NvReapplyCaptionConstraints splices new tags into a copy of the text and falls back to it
 * for unfamiliar markup. Parsed expressions and variable tables are kept per thread, so they need
 * no lock.
 */
#include "engine/captions/nv_caption_text_bounds.h"

#include "engine/captions/nv_caption_description_edit.h"
#include "engine/captions/nv_caption_text_style.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_value_parsers.h"
#include "engine/storyboard/nv_storyboard_description.h"
#include "engine/storyboard/nv_storyboard_expression.h"
#include "engine/storyboard/nv_storyboard_layer.h"
#include "engine/text/nv_font.h"
#include "engine/text/nv_platform_text_layout.h"
#include "engine/text/nv_qt_text_layout.h"
#include "engine/text/nv_storyboard_caption_complex_render.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

// Text is laid out at this size whatever its real one, and lengths are converted by the ratio of
// the two.
constexpr float kReferenceSize = 256.0f;

bool IsUsableSize(float v)
{
    return std::isfinite(v) && v > 0.0f;
}

// A y-down rectangle of the layout box placed into a y-up scene rectangle that stands for `source`.
CNvRectF MapIntoScene(const SNvTextRectF& r, const SNvTextRectF& source, const CNvRectF& destination)
{
    // A source side of 0 gives a scale of 0, so the result shrinks to the destination's corner
    // instead of dividing by zero. Example: source 200 by 100, destination from -1 to 1 across and
    // 0.5 down to -0.5, and r at (50, 25) sized 100 by 50 give scales of 0.01 and a result from
    // -0.5 to 0.5 across and 0.25 down to -0.25.
    const float sx = source.w != 0.0f ? (destination.right - destination.left) / source.w : 0.0f;
    const float sy = source.h != 0.0f ? (destination.top - destination.bottom) / source.h : 0.0f;
    CNvRectF out;
    out.left = destination.left + (r.x - source.x) * sx;
    out.right = out.left + r.w * sx;
    out.top = destination.top - (r.y - source.y) * sy;
    out.bottom = out.top - r.h * sy;
    return out;
}

// y points up here, so growing adds to the top and subtracts from the bottom.
CNvRectF Grown(const CNvRectF& r, float px, float py)
{
    return CNvRectF(r.left - px, r.top + py, r.right + px, r.bottom - py);
}

// Releases its pointer at the end of the scope, so the early returns below need no clean-up. It
// must not be copied: both copies would release the same object.
template <typename T> struct SReleaser
{
    T* p = nullptr;
    ~SReleaser()
    {
        if (p)
            p->Release();
    }
};

// The two numberings differ: 1 becomes 0x04 and 2 becomes 0x02; other values take 0x01.
int32_t HorizontalFlag(int32_t textAlign)
{
    return textAlign == 1 ? 0x04 : textAlign == 2 ? 0x02 : 0x01;
}

} // namespace

// Lays the text out in a box of the frame's size, scaled by k, with a font that
// CreateFittedTextLayout hands back. An unusable font size or frame, or a failed layout, gives
// empty rectangles.
CNvRectF NvMeasureFramedCaptionText(const CNvString& text, const SNvCaptionTextStyle& style,
                                    const CNvRectF& textFrame, float outlineWidth, CNvRectF* boundingRect)
{
    if (boundingRect)
        *boundingRect = CNvRectF();
    if (!IsUsableSize(style.fontSize))
        return CNvRectF();
    // For a fontSize of 64, k is 4, and a frame of 300 by 100 becomes a box of 1200 by 400.
    const float k = kReferenceSize / style.fontSize;
    const float w = (textFrame.right - textFrame.left) * k;
    const float h = (textFrame.top - textFrame.bottom) * k;
    if (!IsUsableSize(w) || !IsUsableSize(h))
        return CNvRectF();

    SNvTextLayoutOptions options;
    InitTextLayoutOptions(&options);
    uint32_t align = uint32_t(HorizontalFlag(style.textAlign));
    align |= style.textVertAlign == 3 ? 0x20u : style.textVertAlign == 4 ? 0x40u : 0x80u;
    uint32_t lineAlign = 0;
    if (style.innerTextAlign == 0)
        lineAlign = 1;
    else if (style.innerTextAlign == 1)
        lineAlign = 4;
    else if (style.innerTextAlign == 2)
        lineAlign = 2;
    // The low 17 bits are cleared and rebuilt, higher defaults stay: box alignment from bit 0,
    // line alignment from bit 8, a fixed 4 from bit 12 and underline at bit 16. With textAlign 1,
    // textVertAlign 3, innerTextAlign 1 and underline the new bits are 0x24 | 0x400 | 0x4000 |
    // 0x10000 = 0x14424.
    options.flags = (options.flags & ~0x1FFFFu) | align | (lineAlign << 8) | (4u << 12) |
                    (style.underline ? 0x10000u : 0u);
    options.lineSpacing = std::isfinite(style.lineSpacing) ? style.lineSpacing * k : 0.0f;

    SNvCaptionFontSettings settings;
    settings.family = style.fontFamily;
    settings.weight = std::clamp(style.weight, 0, 99);
    settings.italic = style.italic ? 1 : 0;
    settings.letterSpacingType = style.letterSpacingType != 0 ? 1 : 0;
    // A non-zero type is a length and grows with k like the box; type 0 does not depend on the
    // size and is passed on unscaled.
    if (settings.letterSpacingType) {
        settings.letterSpacing = style.letterSpacing * k;
        settings.referenceSize = kReferenceSize;
    } else {
        settings.letterSpacing = style.letterSpacing;
        settings.referenceSize = 72.0f;
    }
    if (!std::isfinite(settings.letterSpacing))
        settings.letterSpacing = settings.letterSpacingType ? 0.0f : 100.0f;

    // Declared before the layout, so that the layout is released first.
    SReleaser<CNvFont> font;
    SReleaser<CNvPlatformTextLayout> layout;
    layout.p = CreateFittedTextLayout(text, settings, int(kReferenceSize), options, w, h,
                                      style.verticalLayout ? 6 : 4, &font.p);
    if (!layout.p)
        return CNvRectF();
    const SNvTextRectF box{0.0f, 0.0f, w, h};
    SNvTextRectF layoutRect;
    layout.p->GetLayoutRect(&layoutRect);
    CNvRectF result = MapIntoScene(layoutRect, box, style.textFrame);

    // Ratio of the font size the fitting arrived at to the reference size; 128 gives 0.5. The
    // padding shrinks with the text.
    float u = (font.p ? font.p->GetSize() : kReferenceSize) / kReferenceSize;
    float px = 0.0f;
    float py = 0.0f;
    // A complex render's own padding replaces the outline's. It is given for refFontHeight: with a
    // fitted size of 128, fontSize 64 and refFontHeight 32, u is 0.5 * 2 = 1.
    if (const CNvStoryboardCaptionComplexRender* render = style.complexRender.Get()) {
        if (IsUsableSize(render->refFontHeight))
            u *= style.fontSize / render->refFontHeight;
        px = render->maxPaddingX * u;
        py = render->maxPaddingY * u;
    } else if (outlineWidth > 0.0f && std::isfinite(outlineWidth)) {
        px = py = outlineWidth * 0.5f * u;
    }
    result = Grown(result, px, py);
    if (boundingRect) {
        SNvTextRectF bounds;
        layout.p->GetBoundingRect(&bounds);
        *boundingRect = Grown(MapIntoScene(bounds, box, style.textFrame), px, py);
    }
    return result;
}

// Measures a caption placed by a point rather than a frame: the text is laid out at the reference
// size, one of its two boxes is aligned to posX and posY, and the other is positioned relative to
// it. `boundingRect` may be null; if given it is cleared first, so it is empty on each early
// return.
CNvRectF NvMeasureCaptionText(const CNvString& text, const SNvCaptionTextStyle& style, float outlineWidth,
                              CNvRectF* boundingRect)
{
    if (boundingRect)
        *boundingRect = CNvRectF();
    // A size of 0 (an empty "height") would divide spacing by zero: nothing to measure.
    if (!IsUsableSize(style.fontSize))
        return CNvRectF();
    // Scene units per layout unit. With fontSize 64, a is 0.25, so a letter spacing of 2 is laid
    // out as 8 and a box 1000 wide measures 250.
    const float a = style.fontSize / kReferenceSize;

    SNvFontDesc desc;
    desc.family = style.fontFamily;
    desc.size = kReferenceSize;
    desc.weight = std::clamp(style.weight, 0, 99);
    desc.ignorePitch = 1;
    desc.style = style.italic ? 1 : 0;
    desc.styleStrategy = 1;
    desc.styleHint = 5;
    desc.letterSpacingType = style.letterSpacingType != 0 ? 1 : 0;
    desc.letterSpacing = desc.letterSpacingType ? style.letterSpacing / a : style.letterSpacing;
    if (!std::isfinite(desc.letterSpacing))
        desc.letterSpacing = desc.letterSpacingType ? 0.0f : 100.0f;
    SReleaser<CNvFont> font;
    CreateFont(desc, style.verticalLayout ? 1 : 0, &font.p);
    if (!font.p)
        return CNvRectF();

    SNvTextLayoutOptions options;
    InitTextLayoutOptions(&options);
    const uint32_t align = style.textAlign == 1 ? 0x24u : style.textAlign == 2 ? 0x22u : 0x21u;
    options.flags = (options.flags & ~0x1FFFFu) | align | (style.underline ? 0x10000u : 0u);
    options.lineSpacing = std::isfinite(style.lineSpacing) ? style.lineSpacing / a : 0.0f;
    // The line breaks the renderer puts into a point caption too long for its frame.
    const CNvString laidOut = !style.verticalLayout && style.wrapWidth > 0.0f && std::isfinite(style.wrapWidth)
                                  ? NvBreakTextAtWidth(text, font.p, style.wrapWidth / a)
                                  : text;
    SNvTextRectF l;
    SNvTextRectF b;
    if (!NvMeasureQtTextLayout(laidOut, font.p, options, 1.0f, 1.0f, style.verticalLayout ? 6 : 4, &l, &b))
        return CNvRectF();

    // useTypographicConstraint decides which box posX, posY and the alignment refer to: the layout
    // box l or the bounding box b. Example with the flag set: l is 1000 by 300 at the origin, b is
    // 900 by 200 at (20, 40) and a is 0.25. The layout box then measures 250 by 75 in the scene,
    // and the bounding box starts 5 to the right of its left edge and 10 below its top.
    const SNvTextRectF& placedSource = style.useTypographicConstraint ? l : b;
    const SNvTextRectF& otherSource = style.useTypographicConstraint ? b : l;
    const CNvRectF placed = NvAlignedRect(style.posX, style.posY, style.alignX, style.alignY,
                                          placedSource.w * a, placedSource.h * a);
    const CNvRectF other = MapIntoScene(otherSource, placedSource, placed);
    // Undoes the swap, so the caller gets the same two boxes whichever was placed.
    CNvRectF layoutRect = style.useTypographicConstraint ? placed : other;
    CNvRectF bounds = style.useTypographicConstraint ? other : placed;

    float px = 0.0f;
    float py = 0.0f;
    if (const CNvStoryboardCaptionComplexRender* render = style.complexRender.Get()) {
        const float u = IsUsableSize(render->refFontHeight) ? style.fontSize / render->refFontHeight : 1.0f;
        px = render->maxPaddingX * u;
        py = render->maxPaddingY * u;
    } else if (outlineWidth > 0.0f && std::isfinite(outlineWidth)) {
        // No font ratio as in the framed case: nothing is fitted here, and the width is added
        // directly in scene units.
        px = py = outlineWidth * 0.5f;
    }
    if (boundingRect)
        *boundingRect = Grown(bounds, px, py);
    return Grown(layoutRect, px, py);
}

// Fills `out`, which must have room for `count` entries, from expressions separated by colons, so
// an expression cannot contain a colon itself. "cl:cr:cb:ct" with a count of 4 fits; any other
// number of parts is refused before parsing. If a part fails, the entries before it have already
// been replaced.
bool NvParseConstraintExpressions(const CNvString& value, int32_t count,
                                  std::shared_ptr<CNvStoryboardExpression>* out)
{
    if (value.isEmpty() || count <= 0 || !out)
        return false;
    const CNvStringList parts = value.split(QLatin1Char(':'));
    if (parts.size() != count)
        return false;
    for (int i = 0; i < count; ++i) {
        CNvStoryboardExpression* parsed = CNvStoryboardExpression::Parse(parts[i].toUtf8(), 0);
        if (!parsed)
            return false;
        out[i].reset(parsed);
    }
    return true;
}

namespace {

// The sixteen rectangle names every constraint may read, filled once per rewrite rather than once
// per expression.
void FillConstraintVariables(const CNvRectF& c, const CNvRectF& cc, NvStoryboardNamedVariables* named)
{
    // Names starting with cc describe the second rectangle, the others the first. A first
    // rectangle from -100 to 300 across gives cl -100, cr 300, chc 100 and cw 400. Heights are top
    // minus bottom, as y points up.
    named->reserve(16);
    auto put = [named](const char* name, float v) { named->insert(CNvByteArray(name), CNvVariant(v)); };
    put("cl", c.left);
    put("cr", c.right);
    put("ct", c.top);
    put("cb", c.bottom);
    put("chc", (c.left + c.right) / 2);
    put("cvc", (c.top + c.bottom) / 2);
    put("cw", c.right - c.left);
    put("ch", c.top - c.bottom);
    put("ccl", cc.left);
    put("ccr", cc.right);
    put("cct", cc.top);
    put("ccb", cc.bottom);
    put("cchc", (cc.left + cc.right) / 2);
    put("ccvc", (cc.top + cc.bottom) / 2);
    put("ccw", cc.right - cc.left);
    put("cch", cc.top - cc.bottom);
}

// The same sixteen names at every rewrite: each thread keeps one table of them (the values held
// where the table stores them), and a rewrite sets their values as FillConstraintVariables would.
const NvStoryboardNamedVariables& ConstraintVariables(const CNvRectF& c, const CNvRectF& cc)
{
    // `values` points into `named`, so nothing may be inserted or removed once it is filled; that
    // could move the entries.
    struct STable
    {
        NvStoryboardNamedVariables named;
        CNvVariant* values[16] = {};
        bool ready = false;
    };
    // The order here fixes the meaning of each index: it must match v below for both halves. Index
    // 9, "ccr", is 8 + 1, the container's right.
    static const char* const kNames[16] = {"cl",  "cr",  "ct",  "cb",  "chc",  "cvc",  "cw",  "ch",
                                           "ccl", "ccr", "cct", "ccb", "cchc", "ccvc", "ccw", "cch"};
    // The reference returned stays valid for the thread, but the next call overwrites the values
    // behind it.
    thread_local STable table;
    if (!table.ready) {
        table.named.reserve(16);
        for (const char* name : kNames)
            table.named.insert(CNvByteArray(name), CNvVariant(0.0f));
        // No insertion follows: each value stays where it is.
        for (int i = 0; i < 16; ++i)
            table.values[i] = &table.named[CNvByteArray(kNames[i])];
        table.ready = true;
    }
    // The caption's eight values, then the container's, in the order of the names.
    float values[16];
    for (int half = 0; half < 2; ++half) {
        const CNvRectF& r = half == 0 ? c : cc;
        const float v[8] = {r.left,
                            r.right,
                            r.top,
                            r.bottom,
                            (r.left + r.right) / 2,
                            (r.top + r.bottom) / 2,
                            r.right - r.left,
                            r.top - r.bottom};
        std::copy(v, v + 8, values + 8 * half);
    }
    for (int i = 0; i < 16; ++i)
        *table.values[i] = CNvVariant(values[i]);
    return table.named;
}

float EvaluateWith(CNvStoryboardExpression* expression, const NvExpressionVariables& variables)
{
    return expression ? float(expression->EvaluateNumber(&variables)) : 0.0f;
}

// Typing rewrites the same few constraint texts on every keystroke. A parsed expression is kept per
// thread, keyed by its whole text, so each distinct text parses once. Texts that draw random
// numbers are never kept: their generators advance with each evaluation, and a fresh parse is what
// decides the values they give.
constexpr int kMaxCachedExpressions = 256;
std::atomic<bool> g_expressionCacheEnabled{true};

struct SExpressionCache
{
    CNvHash<CNvString, std::shared_ptr<CNvStoryboardExpression>> parsed;
};

SExpressionCache& ThreadExpressionCache()
{
    thread_local SExpressionCache cache;
    return cache;
}

// Searches for the words anywhere in the text, in any case. A match too many costs no more than a
// fresh parse.
bool KeepsState(const CNvString& text)
{
    return text.contains(QLatin1String("random"), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("wiggle"), Qt::CaseInsensitive);
}

std::shared_ptr<CNvStoryboardExpression> ParseOne(const CNvString& text)
{
    return std::shared_ptr<CNvStoryboardExpression>(CNvStoryboardExpression::Parse(text.toUtf8(), 0));
}

std::shared_ptr<CNvStoryboardExpression> ParseCached(const CNvString& text)
{
    if (!g_expressionCacheEnabled || KeepsState(text))
        return ParseOne(text);
    SExpressionCache& cache = ThreadExpressionCache();
    const auto found = cache.parsed.constFind(text);
    if (found != cache.parsed.constEnd())
        return found.value();
    std::shared_ptr<CNvStoryboardExpression> parsed = ParseOne(text);
    if (!parsed)
        return parsed; // a text that fails is not kept: the failure is logged on each attempt as before
    // The whole table is dropped at 256 entries, with no record of use. Expressions already handed
    // out live on through their shared pointers.
    if (cache.parsed.size() >= kMaxCachedExpressions)
        cache.parsed.clear();
    cache.parsed.insert(text, parsed);
    return parsed;
}

// As NvParseConstraintExpressions, through the per-thread cache.
bool ParseConstraintsCached(const QStringRef& value, int32_t count,
                            std::shared_ptr<CNvStoryboardExpression>* out)
{
    if (value.isEmpty() || count <= 0)
        return false;
    const QVector<QStringRef> parts = value.split(QLatin1Char(':'));
    if (parts.size() != count)
        return false;
    for (int i = 0; i < count; ++i) {
        out[i] = ParseCached(parts[i].toString());
        if (!out[i])
            return false;
    }
    return true;
}

bool AllFinite(std::initializer_list<float> values)
{
    for (float v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

// The value a key's or param's one constraint gives. False when the constraint does not parse or
// its value is not finite (logged: a non-finite number is never written).
bool EvaluateValueConstraint(const QStringRef& constraint, const NvExpressionVariables& variables,
                             float* value)
{
    std::shared_ptr<CNvStoryboardExpression> e;
    if (!ParseConstraintsCached(constraint, 1, &e))
        return false;
    *value = EvaluateWith(e.get(), variables);
    if (std::isfinite(*value))
        return true;
    NvError() << "Caption constraint is not a finite number: " << constraint.toString();
    return false;
}

// The centre and size (centerX, centerY, width, height) a track's four constraints "l:r:b:t" give,
// with the same refusals as a single value's.
bool EvaluateTrackConstraint(const QStringRef& constraint, const NvExpressionVariables& variables,
                             float rect[4])
{
    std::shared_ptr<CNvStoryboardExpression> e[4];
    if (!ParseConstraintsCached(constraint, 4, e))
        return false;
    // Example: "cl-10:cr+10:cb-5:ct+5" for a caption from -100 to 100 across and -20 to 20 up
    // gives l = -110, r = 110, b = -25 and t = 25, hence the centre (0, 0), width 220 and height
    // 50.
    const float l = EvaluateWith(e[0].get(), variables);
    const float r = EvaluateWith(e[1].get(), variables);
    const float b = EvaluateWith(e[2].get(), variables);
    const float t = EvaluateWith(e[3].get(), variables);
    rect[0] = (l + r) / 2;
    rect[1] = (b + t) / 2;
    rect[2] = r - l;
    rect[3] = t - b;
    // Tested on the combined values, since the sum or difference of two finite floats can still
    // overflow.
    if (AllFinite({rect[0], rect[1], rect[2], rect[3]}))
        return true;
    NvError() << "Caption constraint is not a finite number: " << constraint.toString();
    return false;
}

} // namespace

// Clears the calling thread's cache alone. Other threads keep their entries, which ParseCached
// passes by while the flag is off.
void NvSetCaptionConstraintCacheEnabled(bool enabled)
{
    g_expressionCacheEnabled = enabled;
    ThreadExpressionCache().parsed.clear();
}

// Takes the rectangles as they are, without Normalised(), and builds the variables anew; a null
// expression gives 0.
float NvEvaluateCaptionConstraint(const std::shared_ptr<CNvStoryboardExpression>& expression,
                                  const CNvRectF& c, const CNvRectF& cc)
{
    if (!expression)
        return 0.0f;
    NvStoryboardNamedVariables named;
    FillConstraintVariables(c, cc, &named);
    NvExpressionVariables variables;
    variables.named = &named;
    return EvaluateWith(expression.get(), variables);
}

namespace {

// Raises right and top where needed, so that an empty or inverted rectangle does not give
// constraints a zero or negative cw or ch. Left 5 and right 5 become 5 and 6.
CNvRectF Normalised(CNvRectF r)
{
    r.right = std::max(r.right, r.left + 1);
    r.top = std::max(r.top, r.bottom + 1);
    return r;
}

} // namespace

// Takes a track's width to be linear in the text's, fits the line from two probes and solves it
// for `room`. With "cl-20:cr+20:cb:ct" and a room of 500 the probes give 40 and 1040, so growth is
// 1 and the text may be (500 - 40) / 1 = 460 wide. The narrowest answer among the tracks counts. 0
// means an unusable room or a malformed description.
float NvCaptionTextWidthWithinConstraints(const CNvString& description, float room)
{
    if (!(room > 0.0f) || !std::isfinite(room))
        return 0.0f;
    // Each constrained track's width for a text of no width and of a reference width, the text
    // centred on the origin one unit high: how much it adds and how fast it grows with the text.
    constexpr float kReference = 1000.0f;
    auto widthFor = [](const QStringRef& constraint, float textWidth, float* width) {
        // The text also serves as the container, so constraints that name the container grow with
        // it as well.
        const CNvRectF text(-textWidth / 2, 0.5f, textWidth / 2, -0.5f);
        NvStoryboardNamedVariables named;
        FillConstraintVariables(text, text, &named);
        NvExpressionVariables variables;
        variables.named = &named;
        float rect[4];
        if (!EvaluateTrackConstraint(constraint, variables, rect))
            return false;
        *width = rect[2];
        return true;
    };
    float widest = room;
    QXmlStreamReader reader(description);
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement || reader.qualifiedName() != QLatin1String("track"))
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        const QStringRef constraint = attributes.value(QLatin1String("captionConstraint"));
        float atNone = 0.0f, atReference = 0.0f;
        if (constraint.isEmpty() || !widthFor(constraint, 0.0f, &atNone) ||
            !widthFor(constraint, kReference, &atReference))
            continue;
        const float growth = (atReference - atNone) / kReference;
        // A track that does not grow with the text leaves the text's width alone.
        if (!(growth > 0.01f) || !std::isfinite(growth))
            continue;
        widest = std::min(widest, (room - atNone) / growth);
    }
    if (reader.hasError()) {
        NvError() << "Malformed caption description, its constraints not measured: " << reader.errorString();
        return 0.0f;
    }
    // The padding alone may exceed the room and make the quotient negative; at least 1 is
    // returned, which keeps 0 for failure.
    return std::max(1.0f, widest);
}

// Evaluates constraints while copying the document and puts the results over the old attribute
// values. Key and param elements count when inside an effect named "transform" once hasConstraint
// has been seen; tracks count anywhere. `written` turns true for any text read without error,
// whether or not a constraint changed something.
CNvString NvApplyCaptionConstraints(const CNvString& description, const CNvRectF& captionRect,
                                    const CNvRectF& containerRect, bool* written)
{
    if (written)
        *written = false;
    const CNvRectF c = Normalised(captionRect);
    const CNvRectF cc = Normalised(containerRect);
    NvStoryboardNamedVariables named;
    FillConstraintVariables(c, cc, &named);
    NvExpressionVariables variables;
    variables.named = &named;
    QXmlStreamReader reader(description);
    reader.setNamespaceProcessing(false);
    CNvString out;
    QXmlStreamWriter writer(&out);
    writer.writeStartDocument();
    // insideTransform ends with the next effect end tag, while hasConstraint stays set for the
    // rest of the document. NvReapplyCaptionConstraints follows the same rules, so a change here
    // has to be made there too.
    bool insideTransform = false;
    bool hasConstraint = false;
    const QLatin1String kConstraint("captionConstraint");
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            const QStringRef name = reader.qualifiedName();
            const QXmlStreamAttributes attributes = reader.attributes();
            writer.writeStartElement(name.toString());
            // Hides the parameter of the same name: this one tells whether the element's
            // attributes are already out.
            bool written = false;
            if ((name == QLatin1String("key") || name == QLatin1String("param")) && insideTransform &&
                hasConstraint) {
                float v = 0;
                if (EvaluateValueConstraint(attributes.value(kConstraint), variables, &v)) {
                    // captionConstraint is among the attributes kept, so the next call can
                    // evaluate it again for other rectangles.
                    for (const QXmlStreamAttribute& a : attributes)
                        if (a.qualifiedName() != QLatin1String("value"))
                            writer.writeAttribute(a.qualifiedName().toString(), a.value().toString());
                    writer.writeAttribute(QStringLiteral("value"), NvDescriptionNumber(v));
                    written = true;
                }
            } else if (name == QLatin1String("track")) {
                float rect[4];
                if (EvaluateTrackConstraint(attributes.value(kConstraint), variables, rect)) {
                    for (const QXmlStreamAttribute& a : attributes) {
                        const QStringRef n = a.qualifiedName();
                        if (n != QLatin1String("centerX") && n != QLatin1String("centerY") &&
                            n != QLatin1String("width") && n != QLatin1String("height"))
                            writer.writeAttribute(n.toString(), a.value().toString());
                    }
                    writer.writeAttribute(QStringLiteral("centerX"), NvDescriptionNumber(rect[0]));
                    writer.writeAttribute(QStringLiteral("centerY"), NvDescriptionNumber(rect[1]));
                    writer.writeAttribute(QStringLiteral("width"), NvDescriptionNumber(rect[2]));
                    writer.writeAttribute(QStringLiteral("height"), NvDescriptionNumber(rect[3]));
                    written = true;
                }
            } else if (name == QLatin1String("effect") &&
                       attributes.value(QLatin1String("name")) == QLatin1String("transform")) {
                insideTransform = true;
                if (NvStringRefToBool(attributes.value(QLatin1String("hasConstraint"))))
                    hasConstraint = true;
            }
            // Also the way for a constraint that is absent or fails: the element keeps its old
            // values.
            if (!written)
                writer.writeAttributes(attributes);
            break;
        }
        case QXmlStreamReader::EndElement:
            writer.writeEndElement();
            if (reader.qualifiedName() == QLatin1String("effect"))
                insideTransform = false;
            break;
        case QXmlStreamReader::Characters:
            writer.writeCharacters(reader.text().toString());
            break;
        default:
            break;
        }
    }
    // `written` has not been touched since its reset, so the caller sees false together with the
    // unchanged text.
    if (reader.hasError()) {
        NvError() << "Malformed description, constraints not applied: " << reader.errorString();
        return description;
    }
    writer.writeEndDocument();
    if (written)
        *written = true;
    return out;
}

namespace {

// Reads tags by the offsets that NvReadWrittenXmlTag found, mostly as views without copying. It
// keeps a raw pointer, so the description must outlive it and must not be changed meanwhile.
class CWrittenDescription
{
public:
    explicit CWrittenDescription(const CNvString& d) : m_s(d.constData()) {}
    QStringView Name(const SNvWrittenXmlTag& t) const
    {
        return QStringView(m_s + t.nameStart, t.nameEnd - t.nameStart);
    }
    QStringView Name(const SNvWrittenXmlAttribute& a) const
    {
        return QStringView(m_s + a.nameStart, a.nameEnd - a.nameStart);
    }
    QStringView Raw(const SNvWrittenXmlAttribute& a) const
    {
        return QStringView(m_s + a.valueStart, a.valueEnd - a.valueStart);
    }
    // The first attribute of that name, as QXmlStreamAttributes::value finds it.
    const SNvWrittenXmlAttribute* Find(const SNvWrittenXmlTag& t, QLatin1String name) const
    {
        for (const SNvWrittenXmlAttribute& a : t.attributes)
            if (Name(a) == name)
                return &a;
        return nullptr;
    }
    // The value of the named attribute as the reader gives it, empty when there is none (a tag
    // ReadWrittenTag accepted has only references the writer writes).
    void Value(const SNvWrittenXmlTag& t, QLatin1String name, QString* out) const
    {
        const SNvWrittenXmlAttribute* a = Find(t, name);
        if (!a)
            out->clear();
        else if (!NvUnescapeWrittenXmlValue(Raw(*a), out))
            out->clear();
    }
    // Appends the tag again with the attributes for which `keep` is false left out and `added`
    // (name, value) after the others, as the writer writes them.
    template <typename Keep>
    void AppendRewritten(QString* out, const SNvWrittenXmlTag& t, Keep keep,
                         std::initializer_list<std::pair<QLatin1String, QString>> added) const
    {
        out->append(m_s + t.nameStart - 1, t.nameEnd - t.nameStart + 1);
        for (const SNvWrittenXmlAttribute& a : t.attributes) {
            if (!keep(Name(a)))
                continue;
            *out += QLatin1Char(' ');
            // Runs to valueEnd + 1, which takes in the closing quote; the value keeps its escapes
            // as they were.
            out->append(m_s + a.nameStart, a.valueEnd + 1 - a.nameStart);
        }
        // Added values go in unescaped, so callers must pass text that needs no escaping, such as
        // numbers.
        for (const auto& a : added) {
            *out += QLatin1Char(' ');
            *out += a.first;
            *out += QLatin1String("=\"");
            *out += a.second;
            *out += QLatin1Char('"');
        }
        *out += t.empty ? QLatin1String("/>") : QLatin1String(">");
    }

private:
    const QChar* m_s;
};

} // namespace

namespace {

enum class EWrittenMarkup
{
    End,         // no more markup
    Declaration, // "<?xml ...?>", which the writer starts with
    StartTag,
    EndTag,
    Foreign, // anything the writer does not write
};

// The markup at or after `at`; `next` is where to look for the one after it.
EWrittenMarkup NextWrittenMarkup(const CNvString& d, int at, int* found, SNvWrittenXmlTag* tag, int* next)
{
    const QChar* s = d.constData();
    const int n = d.size();
    at = d.indexOf(QLatin1Char('<'), at);
    *found = at;
    if (at < 0)
        return EWrittenMarkup::End;
    if (at + 1 >= n)
        return EWrittenMarkup::Foreign;
    const QChar c = s[at + 1];
    if (c == QLatin1Char('?')) {
        const int end = d.indexOf(QLatin1String("?>"), at + 2);
        *next = end + 2;
        return end < 0 ? EWrittenMarkup::Foreign : EWrittenMarkup::Declaration;
    }
    if (c == QLatin1Char('/')) {
        const int end = d.indexOf(QLatin1Char('>'), at + 2);
        *next = end + 1;
        return end < 0 ? EWrittenMarkup::Foreign : EWrittenMarkup::EndTag;
    }
    tag->attributes.clear();
    tag->empty = false;
    // Comments, CDATA and document types begin with an exclamation mark and are left to the full
    // reader.
    if (c == QLatin1Char('!') || !NvReadWrittenXmlTag(s, n, at, tag))
        return EWrittenMarkup::Foreign;
    *next = tag->end;
    return EWrittenMarkup::StartTag;
}

} // namespace

// Gives the effect of NvApplyCaptionConstraints without a reader and writer, for text as that
// writer spells it. A first scan collects the tags that matter; a second pass replaces those whose
// constraint gives a value and copies the stretches between them unchanged.
CNvString NvReapplyCaptionConstraints(const CNvString& description, const CNvRectF& captionRect,
                                      const CNvRectF& containerRect, bool* written)
{
    // Read through once before anything is evaluated, so that a text rewritten whole is evaluated
    // (and logged) once; the tags the rewrite looks at are kept for it.
    struct SMarkup
    {
        int at = 0;
        bool end = false; // an effect's end tag
        SNvWrittenXmlTag tag;
    };
    QVarLengthArray<SMarkup, 8> kept;
    const QChar* s = description.constData();
    const int n = description.size();
    {
        SNvWrittenXmlTag tag;
        int at = 0;
        int found = 0;
        for (EWrittenMarkup m;
             (m = NextWrittenMarkup(description, at, &found, &tag, &at)) != EWrittenMarkup::End;) {
            // Nothing has been evaluated or written yet, so the other function can start afresh.
            if (m == EWrittenMarkup::Foreign)
                return NvApplyCaptionConstraints(description, captionRect, containerRect, written);
            if (m == EWrittenMarkup::EndTag) {
                // The name lies between the two opening characters and the closing one. For an end
                // tag of "effect" at 10, `at` is 19 after the scan, and 19 - 10 - 3 = 6 is the
                // length of the name.
                if (QStringView(s + found + 2, at - found - 3) == QLatin1String("effect")) {
                    kept.append(SMarkup());
                    kept.back().at = found;
                    kept.back().end = true;
                }
            } else if (m == EWrittenMarkup::StartTag) {
                const QStringView name(s + tag.nameStart, tag.nameEnd - tag.nameStart);
                if (name == QLatin1String("key") || name == QLatin1String("param") ||
                    name == QLatin1String("track") || name == QLatin1String("effect")) {
                    kept.append(SMarkup());
                    kept.back().at = found;
                    kept.back().tag = tag;
                }
            }
        }
    }
    if (written)
        *written = true;

    const CNvRectF c = Normalised(captionRect);
    const CNvRectF cc = Normalised(containerRect);
    NvExpressionVariables variables;
    variables.named = &ConstraintVariables(c, cc);

    const CWrittenDescription tags(description);
    CNvString out;
    int copied = 0; // the description up to here is in `out` already
    // The description up to the tag, into `out`, for the tag's new spelling to follow.
    auto replace = [&](const SMarkup& m) {
        if (out.isEmpty())
            out.reserve(n + 64);
        out.append(s + copied, m.at - copied);
        // Moving past the old tag drops it; the caller appends the new one at once.
        copied = m.tag.end;
        return &out;
    };
    bool insideTransform = false;
    bool hasConstraint = false;
    const QLatin1String kConstraint("captionConstraint");
    QString constraint;
    for (const SMarkup& m : kept) {
        if (m.end) {
            insideTransform = false;
            continue;
        }
        const SNvWrittenXmlTag& tag = m.tag;
        const QStringView name = tags.Name(tag);
        if ((name == QLatin1String("key") || name == QLatin1String("param")) && insideTransform &&
            hasConstraint) {
            tags.Value(tag, kConstraint, &constraint);
            float v = 0;
            // replace(m) runs only after a successful evaluation. Otherwise the old tag is simply
            // part of the next copied stretch.
            if (EvaluateValueConstraint(QStringRef(&constraint), variables, &v))
                tags.AppendRewritten(replace(m), tag,
                                     [](QStringView a) { return a != QLatin1String("value"); },
                                     {{QLatin1String("value"), NvDescriptionNumber(v)}});
        } else if (name == QLatin1String("track")) {
            tags.Value(tag, kConstraint, &constraint);
            float rect[4];
            if (EvaluateTrackConstraint(QStringRef(&constraint), variables, rect))
                tags.AppendRewritten(replace(m), tag,
                                     [](QStringView a) {
                                         return a != QLatin1String("centerX") &&
                                                a != QLatin1String("centerY") &&
                                                a != QLatin1String("width") && a != QLatin1String("height");
                                     },
                                     {{QLatin1String("centerX"), NvDescriptionNumber(rect[0])},
                                      {QLatin1String("centerY"), NvDescriptionNumber(rect[1])},
                                      {QLatin1String("width"), NvDescriptionNumber(rect[2])},
                                      {QLatin1String("height"), NvDescriptionNumber(rect[3])}});
        } else if (name == QLatin1String("effect")) {
            // "transform" has nothing the writer escapes: its written and read forms are the same.
            const SNvWrittenXmlAttribute* effectName = tags.Find(tag, QLatin1String("name"));
            if (effectName && tags.Raw(*effectName) == QLatin1String("transform")) {
                insideTransform = true;
                QString flag;
                tags.Value(tag, QLatin1String("hasConstraint"), &flag);
                if (NvStringRefToBool(QStringRef(&flag)))
                    hasConstraint = true;
            }
            // A self-closing effect has no end tag in `kept`, so it is closed here.
            if (tag.empty)
                insideTransform = false;
        }
    }
    if (copied == 0)
        return description;
    out.append(s + copied, n - copied);
    return out;
}

namespace {

// Groups are searched depth first; the first layer drawn from a text track ends the search.
bool FindFirstTextLayerTransform(const CNvList<SNvStoryboardLayerEntry>& entries, CNvTransform* out)
{
    for (const SNvStoryboardLayerEntry& entry : entries) {
        if (entry.group) {
            if (FindFirstTextLayerTransform(entry.group->children, out))
                return true;
        } else if (entry.layer && entry.layer->textStyle) {
            *out = entry.layer->transform;
            return true;
        }
    }
    return false;
}

} // namespace

// Finds where the first text layer stands at the description's poster time. A text that has no
// storyboard root, does not parse or contains no text layer gives the default transform.
CNvTransform NvEvaluateTextTrackTransform(const CNvString& description, double durationMs,
                                          double inDurationMs, double outDurationMs,
                                          CNvExpressionVarCtx* variables)
{
    CNvTransform result;
    // Making a parse context builds the whole effect catalogue, which costs more than the parse:
    // each thread keeps one for all its evaluations (a parse leaves nothing of the description in
    // it).
    thread_local CNvStoryboardParseContext context;
    QXmlStreamReader reader(description);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() != QLatin1String("storyboard")) {
            reader.skipCurrentElement();
            continue;
        }
        CNvStoryboardDescription* parsed = ParseStoryboardDescription(&context, &reader, 0);
        if (!parsed)
            return result;
        SNvStoryboardCaptionWindow window;
        window.end = durationMs;
        window.inDuration = inDurationMs;
        window.outDuration = outDurationMs;
        CNvList<SNvStoryboardLayerEntry> layers;
        parsed->BuildLayerList(parsed->posterTime, &window, 1.0f, 1.0, variables, &layers);
        // The transform is copied out before the layers are freed, and the layers are freed before
        // the description that built them.
        FindFirstTextLayerTransform(layers, &result);
        NvFreeStoryboardLayers(&layers);
        parsed->Destroy();
        delete parsed;
        return result;
    }
    return result;
}

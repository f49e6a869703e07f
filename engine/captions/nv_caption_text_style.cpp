/*
 * Turns the XML of a caption description into an SNvCaptionTextStyle record, and reads single
 * text-track attributes without building one. The parser resets the record, finds the first
 * storyboard and textTrack tags, collects their attributes in one pass each, and then fills the
 * fields in an order that matters: the caption's kind before its geometry, the font size and
 * spacing type before the spacings, the text alignment before the inner one. The single readers
 * keep no state and search the description again on each call, so they can be used on a
 * description that is still being rebuilt.
 */
#include "engine/captions/nv_caption_text_style.h"

#include "engine/foundation/nv_value_parsers.h"
#include "engine/project/nv_proj_utils.h"
#include "engine/storyboard/nv_storyboard_expression.h"
#include "engine/text/nv_font.h"
#include "engine/text/nv_storyboard_caption_complex_render.h"
#include "engine/text/nv_text_size_limits.h"

#include <QSet>
#include <QXmlStreamReader>

#include <cmath>

// The header only forward declares the complex render class that complexRender points to, so the
// copies and the destructor are generated here, after its include. Copying is memberwise: a copied
// record shares the same bounding expression objects through shared_ptr.
SNvCaptionTextStyle::SNvCaptionTextStyle() = default;
SNvCaptionTextStyle::~SNvCaptionTextStyle() = default;
SNvCaptionTextStyle::SNvCaptionTextStyle(const SNvCaptionTextStyle&) = default;
SNvCaptionTextStyle& SNvCaptionTextStyle::operator=(const SNvCaptionTextStyle&) = default;

namespace {

// Compares exactly, with no tolerance; a NaN edge makes a rectangle differ even from itself.
bool SameRect(const CNvRectF& a, const CNvRectF& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

float FloatOf(const CNvString& text)
{
    // Starts at 0, which is what comes back when the parser writes nothing; no range or finiteness
    // is checked here, so callers that need a usable number test it themselves.
    float v = 0.0f;
    NvParseDescriptionFloat(QStringView(text), &v);
    return v;
}

int32_t IntOf(const CNvString& text)
{
    int v = 0;
    NvParseDescriptionInt(QStringView(text), &v);
    return v;
}

// The value of one attribute of the first text track; empty when absent.
CNvString TextTrackAttribute(const CNvString& description, const QLatin1String& name)
{
    CNvString tag;
    NvFindXmlElement(tag, description, QStringLiteral("textTrack"));
    if (tag.isEmpty())
        return CNvString();
    QXmlStreamReader reader(tag);
    // With namespace processing on, a prefix that the cut-out tag does not declare would be an
    // error; off, names are compared as written.
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // Malformed text counts as an absent attribute. Reading ends at the first start element,
        // so a missing closing tag does no harm.
        if (token == QXmlStreamReader::Invalid)
            return CNvString();
        if (token == QXmlStreamReader::StartElement) {
            for (const QXmlStreamAttribute& a : reader.attributes())
                if (a.qualifiedName() == name)
                    return a.value().toString();
            return CNvString();
        }
    }
    return CNvString();
}

// An empty string stands for both an absent and an empty attribute, so both give the fallback.
SNvColor ColorOr(const CNvString& text, const SNvColor& fallback)
{
    return text.isEmpty() ? fallback : NvStringToColor(text);
}

const QSet<CNvString>& StyleAttributeNames()
{
    // Built once, on the first call. These are the names the style parser asks the tag for: an
    // attribute it is to read must be listed here too, or it would look absent.
    static const QSet<CNvString> names = {"charAnimation",
                                          "fontFamily",
                                          "hasConstraint",
                                          "useTypographicConstraint",
                                          "frameBounding",
                                          "frameCaption",
                                          "height",
                                          "posX",
                                          "posY",
                                          "alignX",
                                          "alignY",
                                          "frameLeft",
                                          "frameRight",
                                          "frameBottom",
                                          "frameTop",
                                          "textFrameLeft",
                                          "textFrameRight",
                                          "textFrameBottom",
                                          "textFrameTop",
                                          "bold",
                                          "weight",
                                          "italic",
                                          "underline",
                                          "letterSpacingType",
                                          "letterSpacing",
                                          "lineSpacing",
                                          "wrapWidth",
                                          "verticalLayout",
                                          "textAlign",
                                          "textVertAlign",
                                          "innerTextAlign",
                                          "lockTextAlign",
                                          "posSensitive",
                                          "paddingFontSizeRatio"};
    return names;
}

int32_t HorizontalAlignCode(const CNvString& text, int32_t fallback)
{
    // The match is exact and case sensitive; an empty, absent or unknown value gives the fallback,
    // which lets the inner alignment inherit the outer one.
    if (text == QLatin1String("left"))
        return 0;
    if (text == QLatin1String("right"))
        return 2;
    if (text == QLatin1String("center"))
        return 1;
    return fallback;
}

} // namespace

bool SNvCaptionTextStyle::SameParsedFields(const SNvCaptionTextStyle& o) const
{
    // A field added to the parser has to be added here as well, or a change in it alone would go
    // unnoticed. The complex renders come last, so they are compared only when all the plain
    // fields already agree.
    return sceneWidth == o.sceneWidth && sceneHeight == o.sceneHeight && fontFamily == o.fontFamily &&
           hasConstraint == o.hasConstraint && useTypographicConstraint == o.useTypographicConstraint &&
           frameCaption == o.frameCaption && fontSize == o.fontSize &&
           paddingFontSizeRatio == o.paddingFontSizeRatio && posX == o.posX && posY == o.posY &&
           alignX == o.alignX && alignY == o.alignY && wrapWidth == o.wrapWidth && frameBounding == o.frameBounding &&
           SameRect(frame, o.frame) && SameRect(textFrame, o.textFrame) &&
           verticalLayout == o.verticalLayout && textAlign == o.textAlign &&
           textVertAlign == o.textVertAlign && innerTextAlign == o.innerTextAlign &&
           lockTextAlign == o.lockTextAlign && weight == o.weight && italic == o.italic &&
           underline == o.underline && letterSpacingType == o.letterSpacingType &&
           letterSpacing == o.letterSpacing && lineSpacing == o.lineSpacing &&
           posSensitive == o.posSensitive && charAnimation == o.charAnimation &&
           CNvStoryboardCaptionComplexRender::IsEqual(complexRender.Get(), o.complexRender.Get());
}

void NvParseCaptionStyleDescription(const CNvString& description, SNvCaptionTextStyle* style)
{
    if (!style)
        return;
    {
        // Starting from a fresh record keeps an attribute that a rewrite has dropped from leaving
        // its old value behind, since many of the fields below are written only when present. The
        // two things the caption object sets itself are carried across.
        SNvCaptionTextStyle fresh;
        for (int i = 0; i < 4; ++i)
            fresh.boundingExpressions[i] = style->boundingExpressions[i];
        fresh.textTransform = style->textTransform;
        *style = fresh;
    }
    CNvString storyboardTag;
    CNvString textTrackTag;
    NvFindXmlElement(storyboardTag, description, QStringLiteral("storyboard"));
    NvFindXmlElement(textTrackTag, description, QStringLiteral("textTrack"));
    // The reset has already happened, so an unusable description leaves defaults here, not the
    // values of the previous parse.
    if (storyboardTag.isEmpty() || textTrackTag.isEmpty())
        return;

    CNvHash<CNvString, CNvString> scene;
    NvParseXmlElementAttributes(scene, storyboardTag,
                                {QStringLiteral("sceneWidth"), QStringLiteral("sceneHeight")});
    // The size is taken as it reads, zero and negative included; code that divides by it or scales
    // with it has to test it first, as the compound layout does.
    if (scene.contains(QStringLiteral("sceneWidth")))
        style->sceneWidth = IntOf(scene.value(QStringLiteral("sceneWidth")));
    if (scene.contains(QStringLiteral("sceneHeight")))
        style->sceneHeight = IntOf(scene.value(QStringLiteral("sceneHeight")));

    CNvHash<CNvString, CNvString> a;
    NvParseXmlElementAttributes(a, textTrackTag, StyleAttributeNames());
    // An attribute that is present but empty passes this test and is then parsed, while text()
    // gives an empty string in both cases.
    auto has = [&a](const char* name) { return a.contains(QLatin1String(name)); };
    auto text = [&a](const char* name) { return a.value(QLatin1String(name)); };
    auto boolean = [&a](const char* name) { return NvStringToBool(a.value(QLatin1String(name))); };

    style->charAnimation = boolean("charAnimation");
    if (has("fontFamily"))
        style->fontFamily = text("fontFamily");
    if (has("hasConstraint"))
        style->hasConstraint = boolean("hasConstraint");
    if (has("useTypographicConstraint"))
        style->useTypographicConstraint = boolean("useTypographicConstraint");
    if (has("frameBounding"))
        style->frameBounding = text("frameBounding");
    if (has("frameCaption"))
        style->frameCaption = boolean("frameCaption");

    // The two kinds of caption fill different fields, and those of the other kind keep their
    // defaults. This is why frameCaption has to be read before any geometry.
    if (style->frameCaption) {
        struct
        {
            const char* name;
            float* side;
        } sides[] = {{"frameLeft", &style->frame.left},
                     {"frameRight", &style->frame.right},
                     {"frameBottom", &style->frame.bottom},
                     {"frameTop", &style->frame.top},
                     {"textFrameLeft", &style->textFrame.left},
                     {"textFrameRight", &style->textFrame.right},
                     {"textFrameBottom", &style->textFrame.bottom},
                     {"textFrameTop", &style->textFrame.top}};
        // Each side is taken on its own, so a missing one keeps its default: with only
        // frameLeft="-300", the frame runs from -300 to 200 across and from -50 to 50 in height.
        for (const auto& s : sides)
            if (has(s.name))
                *s.side = FloatOf(text(s.name));
        const CNvString v = text("textVertAlign");
        // Any value other than top or bottom, an absent one included, gives 5, the same code a
        // point caption keeps by default.
        style->textVertAlign = v == QLatin1String("top") ? 3 : v == QLatin1String("bottom") ? 4 : 5;
    } else {
        style->posX = FloatOf(text("posX"));
        style->posY = FloatOf(text("posY"));
        const CNvString ax = text("alignX");
        // On both axes code 1 is the edge with the lower coordinate (left, bottom) and 2 the
        // higher, as y grows upwards. These codes are not those of HorizontalAlignCode, where 0 is
        // left and 1 is centre.
        style->alignX = ax == QLatin1String("left") ? 1 : ax == QLatin1String("right") ? 2 : 0;
        const CNvString ay = text("alignY");
        style->alignY = ay == QLatin1String("bottom") ? 1 : ay == QLatin1String("top") ? 2 : 0;
        const float wrap = FloatOf(text("wrapWidth"));
        // Negative and non-finite widths become 0, so users of the record can take any value above
        // 0 as a real line width.
        style->wrapWidth = std::isfinite(wrap) && wrap > 0.0f ? wrap : 0.0f;
    }

    // Capped first, then rounded to a whole number: 35.4 gives 35 and 35.5 gives 36. The compound
    // layout rounds its scaled sizes as well, so a size it writes reads back unchanged. This has
    // to come before the spacings, whose clamps take the font size.
    if (has("height"))
        style->fontSize = std::trunc(std::min(FloatOf(text("height")), kNvMaxFontSize) + 0.5f);

    // A numeric weight wins over the bold flag; without one, bold maps to Qt's 75 and anything
    // else to 50.
    if (has("weight"))
        style->weight = NvFontWeightToQtWeight(IntOf(text("weight")));
    else
        style->weight = has("bold") && boolean("bold") ? 75 : 50;

    style->italic = boolean("italic");
    style->underline = boolean("underline");
    // Has to be settled before letterSpacing, because it decides how that number is clamped and
    // which default applies.
    if (has("letterSpacingType") && text("letterSpacingType") == QLatin1String("absolute"))
        style->letterSpacingType = 1;
    if (has("letterSpacing"))
        style->letterSpacing =
            NvClampLetterSpacing(FloatOf(text("letterSpacing")), style->letterSpacingType != 0,
                                 style->fontSize);
    else
        style->letterSpacing = style->letterSpacingType == 0 ? 100.0f : 0.0f;
    style->lineSpacing = NvClampLineSpacing(FloatOf(text("lineSpacing")), style->fontSize);
    if (has("verticalLayout"))
        style->verticalLayout = boolean("verticalLayout");
    style->textAlign = HorizontalAlignCode(text("textAlign"), 0);
    // Falls back to the value just read, so textAlign="right" with no innerTextAlign gives 2 for
    // both.
    style->innerTextAlign = HorizontalAlignCode(text("innerTextAlign"), style->textAlign);
    if (has("lockTextAlign"))
        style->lockTextAlign = boolean("lockTextAlign");
    style->posSensitive = boolean("posSensitive");
    // A share of the font size: the default 0.15 at size 72 pads by 10.8 units.
    if (has("paddingFontSizeRatio"))
        style->paddingFontSizeRatio = FloatOf(text("paddingFontSizeRatio"));

    // Searched for in the whole description, not in the text track's attributes. The tag's closing
    // bracket is left out of the search so that a tag with attributes matches too.
    const int begin = description.indexOf(QLatin1String("<complexRender"));
    if (begin >= 0) {
        const QLatin1String closing("</complexRender>");
        // Without a closing tag the complex render stays null. The length covers the 16 characters
        // of the closing tag: from 100 to an end found at 180, 96 characters are cut out. Adopt
        // takes over the reference that the parser returns.
        const int end = description.indexOf(closing, begin);
        if (end >= 0)
            style->complexRender = CNvComPtr<CNvStoryboardCaptionComplexRender>::Adopt(
                ParseCaptionComplexRenderXml(description.mid(begin, end + closing.size() - begin)));
    }
}

SNvColor NvParseCaptionTextColor(const CNvString& description)
{
    // Colour is not part of the style record, so it is read from the description text each time; a
    // reloaded item takes its old colour over this way.
    return ColorOr(TextTrackAttribute(description, QLatin1String("color")), SNvColor{1, 1, 1, 1});
}

SNvColor NvGetCaptionSecondaryColor(const CNvString& description)
{
    return ColorOr(TextTrackAttribute(description, QLatin1String("secondaryColor")), SNvColor{0, 0, 1, 1});
}

SNvColor NvGetCaptionBackgroundColor(const CNvString& description)
{
    // The default is fully transparent, which the compound layout reads as having no background,
    // as it tests for an alpha above 0.
    return ColorOr(TextTrackAttribute(description, QLatin1String("backgroundColor")), SNvColor{0, 0, 0, 0});
}

float NvGetCaptionBackgroundRadius(const CNvString& description)
{
    const CNvString v = TextTrackAttribute(description, QLatin1String("backgroundRadius"));
    return v.isEmpty() ? 10.0f : FloatOf(v);
}

float NvGetCaptionLetterSpacing(const CNvString& description)
{
    // The number is returned as written, without the clamp that the style parser applies.
    const CNvString v = TextTrackAttribute(description, QLatin1String("letterSpacing"));
    if (!v.isEmpty())
        return FloatOf(v);
    const CNvString type = TextTrackAttribute(description, QLatin1String("letterSpacingType"));
    return type.isEmpty() || type == QLatin1String("percentage") ? 100.0f : 0.0f;
}

void NvParseCaptionOutline(const CNvString& description, bool* draw, SNvColor* color, float* width)
{
    CNvString tag;
    NvFindXmlElement(tag, description, QStringLiteral("textTrack"));
    CNvHash<CNvString, CNvString> a;
    // One pass fetches all three attributes. The lookups below go by presence in the hash and not
    // by emptiness, which is what tells an absent attribute from an empty one.
    NvParseXmlElementAttributes(
        a, tag,
        {QStringLiteral("drawOutline"), QStringLiteral("outlineColor"), QStringLiteral("outlineWidth")});
    if (draw)
        *draw = NvStringToBool(a.value(QStringLiteral("drawOutline")));
    if (color) {
        const auto it = a.constFind(QStringLiteral("outlineColor"));
        *color = it == a.constEnd() ? SNvColor{0, 0, 0, 1} : NvStringToColor(*it);
    }
    if (width) {
        const auto it = a.constFind(QStringLiteral("outlineWidth"));
        *width = it == a.constEnd() ? 2.0f : FloatOf(*it);
    }
}

void NvParseCaptionShadow(const CNvString& description, bool* draw, SNvColor* color, float* offsetX,
                          float* offsetY, float* feather)
{
    CNvString tag;
    NvFindXmlElement(tag, description, QStringLiteral("textTrack"));
    CNvHash<CNvString, CNvString> a;
    NvParseXmlElementAttributes(a, tag,
                                {QStringLiteral("drawShadow"), QStringLiteral("shadowColor"),
                                 QStringLiteral("shadowOffsetX"), QStringLiteral("shadowOffsetY"),
                                 QStringLiteral("shadowFeather")});
    auto number = [&a](const char* name, float fallback) {
        const auto it = a.constFind(QLatin1String(name));
        return it == a.constEnd() ? fallback : FloatOf(*it);
    };
    if (draw)
        *draw = NvStringToBool(a.value(QStringLiteral("drawShadow")));
    if (color) {
        const auto it = a.constFind(QStringLiteral("shadowColor"));
        *color = it == a.constEnd() ? SNvColor{0.5f, 0.5f, 0.5f, 0.5f} : NvStringToColor(*it);
    }
    if (offsetX)
        *offsetX = number("shadowOffsetX", 10.0f);
    // With y growing upwards, the default offset of (10, -10) puts the shadow to the right of the
    // text and below it.
    if (offsetY)
        *offsetY = number("shadowOffsetY", -10.0f);
    if (feather)
        *feather = number("shadowFeather", 5.0f);
}

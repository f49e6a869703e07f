/*
 * Turns the XML attributes of a text track into a style object and its character animation
 * elements into objects owned by that style. `ReadTextTrackStyle` has to run first:
 * `ReadCharAnimationDesc` skips its element unless the track already owns a style with
 * `charAnimation` on, and it passes its "charAnimation" children to `ReadCharAnimation`, which
 * gathers their transform effects. The small helpers leave their target alone when an attribute is
 * absent, so the initial values of the structs serve as the defaults. Two process-wide atomic
 * function pointers are set from outside; one is used here, the other is handed out by a getter.
 */
#include "engine/storyboard/nv_storyboard_text_style.h"

#include "engine/foundation/nv_log.h"
#include "engine/storyboard/nv_storyboard_description.h"
#include "engine/storyboard/nv_storyboard_effect_catalog.h"
#include "engine/storyboard/nv_storyboard_effect_element.h"
#include "engine/storyboard/nv_storyboard_xml_children.h"
#include "engine/storyboard/nv_storyboard_xml_values.h"

#include <algorithm>
#include <atomic>

namespace {

std::atomic<NvStoryboardFontWeightMapper> g_weightMapper{nullptr};
std::atomic<NvStoryboardComplexRenderReader> g_complexRenderReader{nullptr};

// The code of `value` in the table, or false.
bool LookUp(const QStringRef& value, std::initializer_list<std::pair<const char*, int32_t>> table,
            int32_t* out)
{
    // The comparison is exact and case-sensitive: "Top" does not match an entry "top".
    for (const auto& entry : table) {
        if (value == QLatin1String(entry.first)) {
            *out = entry.second;
            return true;
        }
    }
    // On a miss `*out` keeps what the caller put there, so callers load the default first and may
    // ignore the result.
    return false;
}

void ReadFloat(const QXmlStreamAttributes& attrs, const char* name, float* out)
{
    double v = 0;
    if (NvSbReadReal(attrs, name, &v))
        *out = float(v);
}

void ReadNonNegative(const QXmlStreamAttributes& attrs, const char* name, float* out)
{
    // Clamps below at zero: "-5" is stored as 0, while an absent attribute keeps the value already
    // in `*out`.
    double v = 0;
    if (NvSbReadReal(attrs, name, &v))
        *out = float(std::max(v, 0.0));
}

void ReadColor(const QXmlStreamAttributes& attrs, const char* name, SNvColor* out)
{
    if (NvSbHasAttr(attrs, name))
        *out = NvStringRefToColor(NvSbAttr(attrs, name));
}

} // namespace

// Constructor and destructor are defined here because the header only forward-declares
// `CNvStoryboardEffectElement`, and deleting through the `unique_ptr` members needs the complete
// type.
SNvStoryboardCharAnimation::SNvStoryboardCharAnimation() = default;
SNvStoryboardCharAnimation::~SNvStoryboardCharAnimation() = default;

// Storing null brings back the unregistered state, in which the weight comes from "bold" alone.
void NvSetStoryboardFontWeightMapper(NvStoryboardFontWeightMapper mapper)
{
    g_weightMapper.store(mapper);
}

void NvSetStoryboardComplexRenderReader(NvStoryboardComplexRenderReader reader)
{
    g_complexRenderReader.store(reader);
}

// Answers null while no reader is registered, so a caller has to test the result before calling
// it.
NvStoryboardComplexRenderReader NvGetStoryboardComplexRenderReader()
{
    return g_complexRenderReader.load();
}

void ReadTextTrackStyle(SNvStoryboardTrack* track, QXmlStreamReader* reader)
{
    if (!track || !reader)
        return;
    const QXmlStreamAttributes attrs = reader->attributes();
    // The style is built apart from the track and moved in at the very end, so the track does not
    // hold a half-read one.
    auto style = std::make_unique<SNvStoryboardTextStyle>();
    SNvStoryboardTextStyle& s = *style;

    s.useTypographicConstraint = NvSbBool(attrs, "useTypographicConstraint");
    s.frameCaption = NvSbBool(attrs, "frameCaption");
    s.fontFamily = NvSbAttr(attrs, "fontFamily").toString();
    // The two placement models exclude each other: a frame caption takes its rectangles and
    // vertical text alignment, a point caption its position and anchors. Attributes of the model
    // not in use are ignored even when present.
    if (s.frameCaption) {
        ReadFloat(attrs, "frameLeft", &s.frame.left);
        ReadFloat(attrs, "frameRight", &s.frame.right);
        ReadFloat(attrs, "frameBottom", &s.frame.bottom);
        ReadFloat(attrs, "frameTop", &s.frame.top);
        ReadFloat(attrs, "textFrameLeft", &s.textFrame.left);
        ReadFloat(attrs, "textFrameRight", &s.textFrame.right);
        ReadFloat(attrs, "textFrameBottom", &s.textFrame.bottom);
        ReadFloat(attrs, "textFrameTop", &s.textFrame.top);
        LookUp(NvSbAttr(attrs, "textVertAlign"), {{"top", 3}, {"bottom", 4}, {"vcenter", 5}},
               &s.verticalTextAlignment);
    } else {
        ReadFloat(attrs, "posX", &s.posX);
        ReadFloat(attrs, "posY", &s.posY);
        LookUp(NvSbAttr(attrs, "alignX"), {{"center", 0}, {"left", 1}, {"right", 2}}, &s.horizontalAnchor);
        LookUp(NvSbAttr(attrs, "alignY"), {{"center", 0}, {"bottom", 1}, {"top", 2}}, &s.verticalAnchor);
    }
    s.verticalLayout = NvSbBool(attrs, "verticalLayout");
    // Needs both flags read above. For a frame caption or a vertical layout the width stays 0,
    // whatever the attribute says.
    if (!s.frameCaption && !s.verticalLayout)
        ReadNonNegative(attrs, "wrapWidth", &s.wrapWidth);
    LookUp(NvSbAttr(attrs, "textAlign"), {{"left", 0}, {"center", 1}, {"right", 2}}, &s.textAlignment);
    // The inner alignment follows the outer one unless it has a valid value of its own:
    // textAlign="right" alone gives 2 for both, and adding innerTextAlign="left" gives 2 and 0.
    s.innerTextAlignment = s.textAlignment;
    LookUp(NvSbAttr(attrs, "innerTextAlign"), {{"left", 0}, {"center", 1}, {"right", 2}},
           &s.innerTextAlignment);

    int32_t cssWeight = 0;
    // Loaded once into a local, so that the null test and the call use the same pointer even if
    // another thread registers a mapper in between.
    const NvStoryboardFontWeightMapper mapWeight = g_weightMapper.load();
    // A numeric weight wins over "bold" only when it can be read and mapped. With no mapper,
    // weight="700" without "bold" ends as 50, and with "bold" true as 75.
    if (NvSbReadInt(attrs, "weight", &cssWeight) && mapWeight)
        s.weight = mapWeight(cssWeight);
    else
        s.weight = NvSbBool(attrs, "bold") ? 75 : 50;

    s.italic = NvSbBool(attrs, "italic");
    s.underline = NvSbBool(attrs, "underline");
    // Any value other than "absolute" counts as type 0.
    if (NvSbHasAttr(attrs, "letterSpacingType"))
        s.letterSpacingType = NvSbAttr(attrs, "letterSpacingType") == QLatin1String("absolute") ? 1 : 0;
    // The default depends on the type just read, so it must be set between reading the type and
    // reading the value: 100 for type 0, 0 for absolute spacing. An absolute type without a value
    // would otherwise keep 100.
    s.letterSpacing = s.letterSpacingType == 0 ? 100.0f : 0.0f;
    ReadFloat(attrs, "letterSpacing", &s.letterSpacing);
    ReadFloat(attrs, "lineSpacing", &s.lineSpacing);
    ReadColor(attrs, "color", &s.color);

    s.drawShadow = NvSbBool(attrs, "drawShadow");
    // Shadow details are read only when the shadow is on; otherwise the fields keep their initial
    // values. The outline below works the same way.
    if (s.drawShadow) {
        ReadColor(attrs, "shadowColor", &s.shadowColor);
        ReadFloat(attrs, "shadowOffsetX", &s.shadowOffsetX);
        ReadFloat(attrs, "shadowOffsetY", &s.shadowOffsetY);
        ReadFloat(attrs, "shadowFeather", &s.shadowFeather);
    }
    s.drawOutline = NvSbBool(attrs, "drawOutline");
    if (s.drawOutline) {
        ReadFloat(attrs, "outlineWidth", &s.outlineWidth);
        ReadColor(attrs, "outlineColor", &s.outlineColor);
    }
    ReadColor(attrs, "backgroundColor", &s.backgroundColor);
    ReadNonNegative(attrs, "backgroundRadius", &s.backgroundRadius);
    ReadNonNegative(attrs, "paddingFontSizeRatio", &s.paddingFontSizeRatio);

    s.patternImage = NvSbAttr(attrs, "patternImage").toString();
    // Empty parts are dropped, so "a.png,,b.png" gives two entries and list positions do not count
    // the gaps.
    if (NvSbHasAttr(attrs, "glyphBGImages")) {
        for (const QStringRef& part :
             NvSbAttr(attrs, "glyphBGImages").split(QLatin1Char(','), Qt::SkipEmptyParts))
            s.glyphBackgroundImages.append(part.toString());
    }
    ReadNonNegative(attrs, "glyphBGImageScale", &s.glyphBackgroundImageScale);

    s.charAnimation = NvSbBool(attrs, "charAnimation");
    ReadColor(attrs, "secondaryColor", &s.secondaryColor);

    // "hasKaraoke" is the switch: without it "karaokeMode" is not looked at. With it, an absent or
    // unknown mode falls back to 1.
    s.karaokeMode = 0;
    if (NvSbBool(attrs, "hasKaraoke")) {
        s.karaokeMode = 1;
        const QStringRef mode = NvSbAttr(attrs, "karaokeMode");
        if (mode == QLatin1String("opaqueFill"))
            s.karaokeMode = 2;
        else if (mode == QLatin1String("renderOnLastLayer"))
            s.karaokeMode = 3;
    }
    // Replaces any style the track had, along with the animation descriptions stored in it, so
    // this must come before those are read.
    track->textStyle = std::move(style);
}

void ReadCharAnimationDesc(SNvStoryboardTrack* track, QXmlStreamReader* reader, double referenceDuration)
{
    // The element still has to be consumed when it is not wanted, or the caller would go on
    // reading inside it.
    if (!track || !track->textStyle || !track->textStyle->charAnimation) {
        reader->skipCurrentElement();
        return;
    }
    const QXmlStreamAttributes attrs = reader->attributes();
    auto desc = std::make_unique<SNvStoryboardCharAnimationDesc>();
    LookUp(NvSbAttr(attrs, "captionRole"), {{"in", 1}, {"out", 2}}, &desc->captionRole);
    // An unknown mode is logged and leaves `phaseMode` at 0, so the timing attributes below are
    // not read either.
    if (NvSbHasAttr(attrs, "phaseMode")) {
        const QStringRef mode = NvSbAttr(attrs, "phaseMode");
        if (!LookUp(mode,
                    {{"none", 0},
                     {"leftToRight", 1},
                     {"rightToLeft", 2},
                     {"firstToLast", 3},
                     {"lastToFirst", 4},
                     {"towardHozCenter", 5},
                     {"awayFromHozCenter", 6},
                     {"topToBottom", 7},
                     {"bottomToTop", 8},
                     {"towardVerCenter", 9},
                     {"awayFromVerCenter", 10},
                     {"randomInLine", 11},
                     {"globalRandom", 12}},
                    &desc->phaseMode))
            NvError() << "Invalid phase mode " << mode.toString();
    }
    // Staggering values matter only with a phase mode. Negative numbers become 0; absent ones keep
    // the struct's value, so a missing "paddingTime" gives 1 while an explicit "0" gives 0.
    if (desc->phaseMode != 0) {
        desc->phaseTime = std::max(0, NvSbIntOr(attrs, "phaseTime", 0));
        desc->maxPhaseDiff = std::max(0, NvSbIntOr(attrs, "maxPhaseDiff", desc->maxPhaseDiff));
        LookUp(NvSbAttr(attrs, "applyMode"), {{"single", 1}}, &desc->applyMode);
        desc->animationRefDuration =
            std::max(0, NvSbIntOr(attrs, "animationRefDuration", desc->animationRefDuration));
        desc->paddingTime = std::max(0, NvSbIntOr(attrs, "paddingTime", desc->paddingTime));
    }
    // An animation left without any accepted transform effect is dropped here, since it would have
    // nothing to apply to its characters.
    NvSbReadChildrenNamed(reader, "charAnimation", [&] {
        auto animation = std::make_unique<SNvStoryboardCharAnimation>();
        ReadCharAnimation(track, animation.get(), reader, referenceDuration);
        if (!animation->transformEffects.empty())
            desc->animations.push_back(std::move(animation));
    });
    // Appended even when no animation survived, so users of the list must accept an empty
    // `animations`.
    track->textStyle->charAnimationDescs.push_back(std::move(desc));
}

// Reads the character rule from the element's own attributes, then walks its children and keeps
// the "effect" elements that turn out to be transforms, adding the anchor and multiplier settings
// to each. It leaves the reader past the children and adds to `animation` without clearing it.
void ReadCharAnimation(SNvStoryboardTrack* track, SNvStoryboardCharAnimation* animation,
                       QXmlStreamReader* reader, double referenceDuration)
{
    const QXmlStreamAttributes attrs = reader->attributes();
    if (NvSbHasAttr(attrs, "charMatchRule")) {
        const QStringRef rule = NvSbAttr(attrs, "charMatchRule");
        if (!LookUp(rule,
                    {{"periodicIndex", 0},
                     {"leftRegion", 1},
                     {"rightRegion", 2},
                     {"centerLine", 3},
                     {"topLines", 4},
                     {"bottomLines", 5}},
                    &animation->charMatchRule))
            NvError() << "Invalid character match rule " << rule.toString();
    }
    // Index and period apply to the periodic rule only. The period is raised to at least 1 first,
    // then the index is limited to period - 1: firstIndex 5 with period 3 becomes 2, and period 0
    // becomes 1 with index 0.
    if (animation->charMatchRule == 0) {
        animation->firstIndex = std::max(0, NvSbIntOr(attrs, "firstIndex", 0));
        animation->period = std::max(1, NvSbIntOr(attrs, "period", 1));
        animation->firstIndex = std::min(animation->firstIndex, animation->period - 1);
    }
    // Each link may be missing; the effect elements are then constructed with a null catalog.
    CNvStoryboardEffectCatalog* catalog = track && track->description && track->description->parseContext
                                              ? track->description->parseContext->Catalog()
                                              : nullptr;
    while (NvSbNextChildElement(reader)) {
        if (reader->name() != QLatin1String("effect")) {
            reader->skipCurrentElement();
            continue;
        }
        // Taken before the effect is parsed, because parsing moves the reader on and the element's
        // attributes could no longer be asked for.
        const QXmlStreamAttributes effectAttrs = reader->attributes();
        auto effect = std::make_unique<CNvStoryboardEffectElement>(catalog);
        effect->ParseStoryboardEffectElement(reader, referenceDuration);
        // Must precede the category test, which dereferences the effect's type.
        if (effect->IsUntyped())
            continue;
        const CNvStoryboardEffectType* type = effect->EffectType();
        // Category and index must both match; other effects are logged and destroyed with their
        // `unique_ptr`.
        if (type->Category() != NV_SB_CATEGORY_LAYER || type->Index() != NV_SB_EFFECT_TRANSFORM) {
            NvError() << "Only transform effect is allowed!";
            continue;
        }
        int32_t anchorMode = 0;
        const QStringRef anchor = NvSbAttr(effectAttrs, "anchorMode");
        // An absent anchor is the default 0 and is not logged; only a non-empty unknown name is.
        if (!anchor.isEmpty() && !LookUp(anchor,
                                         {{"charCenter", 0},
                                          {"charLeft", 1},
                                          {"charRight", 2},
                                          {"charBottom", 3},
                                          {"charTop", 4},
                                          {"lineCenter", 5},
                                          {"lineLeft", 6},
                                          {"lineRight", 7},
                                          {"lineBottom", 8},
                                          {"lineTop", 9},
                                          {"textTopLeft", 10},
                                          {"textBottomLeft", 11},
                                          {"textTopRight", 12},
                                          {"textBottomRight", 13}},
                                         &anchorMode)) {
            NvError() << "Invalid anchor mode " << anchor.toString();
            anchorMode = 0;
        }
        // Set even when the attribute is missing, so a kept effect carries an explicit anchor
        // mode. The settings below are added only when given.
        effect->SetAttribute(QStringLiteral("anchorMode"), CNvVariant(anchorMode));
        if (NvSbBool(effectAttrs, "applyToCharCenterPosition"))
            effect->SetAttribute(QStringLiteral("applyToCharCenterPosition"), CNvVariant(true));
        double increment = 0;
        if (NvSbReadReal(effectAttrs, "valueMultiplierIncreament", &increment))
            effect->SetAttribute(QStringLiteral("valueMultiplierIncreament"), CNvVariant(float(increment)));
        if (NvSbHasAttr(effectAttrs, "valueMultiplierIncreamentMode")) {
            // Any other value of the attribute is stored as 0 without a message.
            const bool away = NvSbAttr(effectAttrs, "valueMultiplierIncreamentMode") ==
                              QLatin1String("awayFromCenterCharInLine");
            effect->SetAttribute(QStringLiteral("valueMultiplierIncreamentMode"),
                                 CNvVariant(int32_t(away ? 1 : 0)));
        }
        animation->transformEffects.push_back(std::move(effect));
    }
}

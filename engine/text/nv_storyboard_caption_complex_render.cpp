/*
 * Builds, transforms and compares the layer stacks that describe how caption text is painted. A
 * stack comes either from a "complexRender" XML element or from a plain text style, and both ways
 * append layers bottom first and finish with UpdatePadding. Scaled, Bounded and
 * SplitSolidBodyAndOutline leave their input as it is, because it may be shared: they put changes
 * into a new render, and the last two return the input with one more reference when nothing has to
 * change. IsEqual compares two stacks within small tolerances, looking only at the fields that
 * matter for each layer's component and fill.
 */
#include "engine/text/nv_storyboard_caption_complex_render.h"

#include "engine/foundation/nv_value_parsers.h"
#include "engine/text/nv_text_size_limits.h"

#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>

namespace {

// An empty attribute counts as absent.
bool Attr(const QXmlStreamAttributes& attrs, const char* name, QStringRef* value)
{
    if (!attrs.hasAttribute(QLatin1String(name)))
        return false;
    *value = attrs.value(QLatin1String(name));
    // The value points into the attribute list's text, so the caller has to keep its
    // QXmlStreamAttributes alive while using it.
    return !value->isEmpty();
}

// Text the parser rejects becomes 0, not the field's default: an unreadable opacity gives 0 and
// hides the layer, while a missing one leaves it at 1.
float ToFloat(const QStringRef& text)
{
    float v = 0.f;
    return NvParseDescriptionFloat(text, &v) ? v : 0.f;
}

// With opaque set, the alpha in the text is dropped. Layer colours are read that way, since a
// layer's transparency is held in its opacity; only the render's base colour keeps its alpha.
void ToColor(const QStringRef& text, float out[4], bool opaque)
{
    const SNvColor c = NvStringRefToColor(text);
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = opaque ? 1.f : c.a;
}

bool Near(const float* a, const float* b, int n, float tolerance)
{
    // The negated test makes a NaN count as different, where a plain "greater or equal" test would
    // let it pass as equal. A difference of exactly the tolerance also counts as different.
    for (int i = 0; i < n; ++i)
        if (!(std::fabs(a[i] - b[i]) < tolerance))
            return false;
    return true;
}

bool StopsEqual(const SNvGradientStop& a, const SNvGradientStop& b)
{
    const float x[5] = {a.red, a.green, a.blue, a.alpha, a.position};
    const float y[5] = {b.red, b.green, b.blue, b.alpha, b.position};
    return Near(x, y, 5, 0.001f);
}

// Tolerances follow the kind of value: 0.001 for colours, outline width and opacity, 0.1 for blur,
// emboss and offsets, 1 for the gradient angle. Equality therefore does not carry over: offsets 0,
// 0.06 and 0.12 match pairwise next to each other, but the first and last do not. A field added to
// the layer that changes its look has to be compared here too.
bool LayersEqual(const SNvCaptionRenderLayer& a, const SNvCaptionRenderLayer& b)
{
    if (a.component != b.component)
        return false;
    // The components are equal by now, so a's answer holds for b as well.
    if (a.HasOutline() && !(std::fabs(a.outlineWidth - b.outlineWidth) < 0.001f))
        return false;
    if (a.fillMode != b.fillMode)
        return false;
    switch (a.fillMode) {
    case SNvCaptionRenderLayer::FillColor:
    case SNvCaptionRenderLayer::FillMask:
        if (!Near(a.color, b.color, 4, 0.001f))
            return false;
        if (a.fillMode == SNvCaptionRenderLayer::FillMask && a.masks != b.masks)
            return false;
        break;
    case SNvCaptionRenderLayer::FillGradient:
        // The stop counts must match before the loop below indexes both lists with one counter.
        if (a.gradientStops.size() != b.gradientStops.size() || !(std::fabs(a.gradientAngle - b.gradientAngle) < 1.f))
            return false;
        for (size_t i = 0; i < a.gradientStops.size(); ++i)
            if (!StopsEqual(a.gradientStops[i], b.gradientStops[i]))
                return false;
        break;
    case SNvCaptionRenderLayer::FillImage:
        if (a.images != b.images)
            return false;
        break;
    default:
        break;
    }
    // An image fill takes no fixedColor from the XML either, so the flag is left out for it.
    if (a.fillMode != SNvCaptionRenderLayer::FillImage && a.fixedColor != b.fixedColor)
        return false;
    // A solid layer is compared by its second colour instead of its blur; the parser forces its
    // blur to 0 and its opacity to 1, which is why the opacity test below leaves it out too.
    if (a.component == SNvCaptionRenderLayer::SolidBodyAndOutline) {
        if (!Near(a.secondaryColor, b.secondaryColor, 4, 0.001f) || a.fixedSecondaryColor != b.fixedSecondaryColor)
            return false;
    } else {
        if (!(std::fabs(a.blurRadius - b.blurRadius) < 0.1f) || a.useFastBlur != b.useFastBlur)
            return false;
        if (a.component == SNvCaptionRenderLayer::Body) {
            const float x[3] = {a.innerOutlineWidth, a.embossX, a.embossY};
            const float y[3] = {b.innerOutlineWidth, b.embossX, b.embossY};
            if (!Near(x, y, 3, 0.1f))
                return false;
            if (a.HasEmboss() &&
                (!(std::fabs(a.embossBlurRadius - b.embossBlurRadius) < 0.1f) ||
                 !Near(a.secondaryColor, b.secondaryColor, 4, 0.001f) || a.fixedSecondaryColor != b.fixedSecondaryColor))
                return false;
        }
    }
    if (!(std::fabs(a.transX - b.transX) < 0.1f) || !(std::fabs(a.transY - b.transY) < 0.1f))
        return false;
    if (a.component != SNvCaptionRenderLayer::SolidBodyAndOutline && !(std::fabs(a.opacity - b.opacity) < 0.001f))
        return false;
    return true;
}

} // namespace

// The render owns its layers through raw pointers, so they are deleted here. The destructor is
// protected: holders give up their reference instead of deleting the render.
CNvStoryboardCaptionComplexRender::~CNvStoryboardCaptionComplexRender()
{
    for (SNvCaptionRenderLayer* layer : layers)
        delete layer;
    layers.clear();
}

SNvCaptionRenderLayer* CNvStoryboardCaptionComplexRender::GetLayer(int index) const
{
    if (index < 0 || size_t(index) >= layers.size())
        return nullptr;
    return layers[size_t(index)];
}

// Copies the layer onto the heap, so a returned pointer stays valid when the vector grows. The
// copy brings the source's padding along and the render's maxima are not touched, so UpdatePadding
// has to run after the last layer is added or resized.
SNvCaptionRenderLayer* CNvStoryboardCaptionComplexRender::AddLayer(const SNvCaptionRenderLayer& layer)
{
    layers.push_back(new SNvCaptionRenderLayer(layer));
    return layers.back();
}

void CNvStoryboardCaptionComplexRender::UpdatePadding()
{
    maxPaddingX = 0.f;
    maxPaddingY = 0.f;
    for (SNvCaptionRenderLayer* layer : layers) {
        // The outline counts only for components that draw one; a body may carry an outlineWidth
        // left from a solid layer. With blur 2, outline 3 and transX -4 the layer's padding is 5
        // and its share of maxPaddingX is 4 + 5 = 9.
        const float pad = layer->blurRadius + (layer->HasOutline() ? layer->outlineWidth : 0.f);
        layer->paddingX = layer->paddingY = pad;
        maxPaddingX = std::max(maxPaddingX, std::fabs(layer->transX) + pad);
        maxPaddingY = std::max(maxPaddingY, std::fabs(layer->transY) + pad);
    }
}

// The caller owns the returned render and has to release it. Only lengths are multiplied; colours,
// gradient stops, the angle, opacity and image lists come over unchanged with the layer copy.
CNvStoryboardCaptionComplexRender* CNvStoryboardCaptionComplexRender::Scaled(const CNvStoryboardCaptionComplexRender* render,
                                                                          float factor)
{
    if (!render)
        return nullptr;
    auto* made = new CNvStoryboardCaptionComplexRender();
    std::copy(render->baseColor, render->baseColor + 4, made->baseColor);
    made->adjustColor = render->adjustColor;
    made->refFontHeight = render->refFontHeight * factor;
    for (const SNvCaptionRenderLayer* layer : render->layers) {
        SNvCaptionRenderLayer* copy = made->AddLayer(*layer);
        // The pointers lead into the new copy, never into the source layer. With factor 0.5 an
        // outline of 6 becomes 3 and an offset of -4 becomes -2. A new length field in the layer
        // has to join this list and kGlyphEffectSizes.
        for (float* v : {&copy->outlineWidth, &copy->blurRadius, &copy->innerOutlineWidth, &copy->embossX,
                         &copy->embossY, &copy->embossBlurRadius, &copy->transX, &copy->transY})
            *v *= factor;
    }
    // The copied paddings still belong to the unscaled sizes until this call.
    made->UpdatePadding();
    return made;
}

namespace {

// The sizes of a layer that grow its glyph masks, or move them.
constexpr float SNvCaptionRenderLayer::*kGlyphEffectSizes[] = {&SNvCaptionRenderLayer::outlineWidth,
                                                               &SNvCaptionRenderLayer::blurRadius,
                                                               &SNvCaptionRenderLayer::innerOutlineWidth,
                                                               &SNvCaptionRenderLayer::embossX,
                                                               &SNvCaptionRenderLayer::embossY,
                                                               &SNvCaptionRenderLayer::embossBlurRadius,
                                                               &SNvCaptionRenderLayer::transX,
                                                               &SNvCaptionRenderLayer::transY};

float BoundedSize(float value, float fontSize)
{
    // Offsets may point either way; their reach is bounded alike.
    return value < 0.f ? -NvClampGlyphEffectSize(-value, fontSize) : NvClampGlyphEffectSize(value, fontSize);
}

} // namespace

CNvStoryboardCaptionComplexRender*
CNvStoryboardCaptionComplexRender::Bounded(CNvStoryboardCaptionComplexRender* render, float fontSize)
{
    if (!render)
        return nullptr;
    // A first pass only tests, so the usual render within its bounds is shared without copying a
    // layer.
    const bool within =
        std::all_of(render->layers.begin(), render->layers.end(), [&](const SNvCaptionRenderLayer* l) {
            // Clamping must give back exactly the stored value. A NaN never equals itself, so a
            // layer holding one counts as outside and leads to a copy.
            for (float SNvCaptionRenderLayer::*size : kGlyphEffectSizes)
                if (!(BoundedSize(l->*size, fontSize) == l->*size))
                    return false;
            return true;
        });
    if (within) {
        // The extra reference lets the caller release the result the same way, whether it is the
        // input or a new render.
        render->AddRef();
        return render;
    }
    auto* made = new CNvStoryboardCaptionComplexRender();
    std::copy(render->baseColor, render->baseColor + 4, made->baseColor);
    made->adjustColor = render->adjustColor;
    made->refFontHeight = render->refFontHeight;
    for (const SNvCaptionRenderLayer* layer : render->layers) {
        SNvCaptionRenderLayer* copy = made->AddLayer(*layer);
        for (float SNvCaptionRenderLayer::*size : kGlyphEffectSizes)
            copy->*size = BoundedSize(copy->*size, fontSize);
    }
    made->UpdatePadding();
    return made;
}

CNvStoryboardCaptionComplexRender*
CNvStoryboardCaptionComplexRender::SplitSolidBodyAndOutline(CNvStoryboardCaptionComplexRender* render)
{
    if (!render)
        return nullptr;
    // One solid layer is enough to need a copy of the whole stack; without one the input is
    // returned with an added reference.
    const bool solid = std::any_of(render->layers.begin(), render->layers.end(), [](const SNvCaptionRenderLayer* l) {
        return l->component == SNvCaptionRenderLayer::SolidBodyAndOutline;
    });
    if (!solid) {
        render->AddRef();
        return render;
    }
    auto* made = new CNvStoryboardCaptionComplexRender();
    std::copy(render->baseColor, render->baseColor + 4, made->baseColor);
    made->adjustColor = render->adjustColor;
    for (const SNvCaptionRenderLayer* layer : render->layers) {
        if (layer->component != SNvCaptionRenderLayer::SolidBodyAndOutline) {
            made->AddLayer(*layer);
            continue;
        }
        // The outline goes in first because earlier layers lie lower, so the body covers it. A
        // stack of solid, body becomes split outline, body, body, and the order of the other
        // layers is kept.
        SNvCaptionRenderLayer* outline = made->AddLayer(*layer);
        outline->component = SNvCaptionRenderLayer::SplitOutline;
        // In a solid layer the main colour paints the body and the secondary one the outline, so
        // the secondary colour becomes the new outline layer's main colour.
        std::copy(layer->secondaryColor, layer->secondaryColor + 4, outline->color);
        // The body copy keeps its outlineWidth, but HasOutline is false for it, so the width adds
        // nothing to its padding.
        made->AddLayer(*layer)->component = SNvCaptionRenderLayer::Body;
    }
    made->UpdatePadding();
    return made;
}

bool CNvStoryboardCaptionComplexRender::IsEqual(const CNvStoryboardCaptionComplexRender* a,
                                                const CNvStoryboardCaptionComplexRender* b)
{
    // Tested before the null check, so two null renders are equal while a null and a real one are
    // not.
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    // Sizes are laid out relative to the reference height: renders that differ in it measure
    // differently and must not share a text entry.
    if (!Near(a->baseColor, b->baseColor, 4, 0.001f) || a->adjustColor != b->adjustColor ||
        !Near(&a->refFontHeight, &b->refFontHeight, 1, 0.001f) || a->layers.size() != b->layers.size())
        return false;
    // Layers are compared by position, so the same layers in another order make a different
    // render. The equal counts tested above keep the index valid for both.
    for (size_t i = 0; i < a->layers.size(); ++i)
        if (!LayersEqual(*a->layers[i], *b->layers[i]))
            return false;
    return true;
}

// Attributes overwrite the layer's present values and absent ones leave them alone, so the caller
// passes a fresh layer to get the defaults. The order matters: the component is read first, then
// the fill mode, since they decide which of the later attributes are looked at.
void ParseCaptionRenderLayer(QXmlStreamReader* reader, SNvCaptionRenderLayer* layer)
{
    if (!reader || !layer)
        return;
    const QXmlStreamAttributes attrs = reader->attributes();
    QStringRef v;
    // An unknown name keeps the component the layer came with. SplitOutline has no name here;
    // SplitSolidBodyAndOutline and BuildComplexRenderFromCaptionStyle produce it.
    if (Attr(attrs, "component", &v)) {
        if (v == QLatin1String("body"))
            layer->component = SNvCaptionRenderLayer::Body;
        else if (v == QLatin1String("solidBodyAndOutline"))
            layer->component = SNvCaptionRenderLayer::SolidBodyAndOutline;
        else if (v == QLatin1String("bodyAndOutline"))
            layer->component = SNvCaptionRenderLayer::BodyAndOutline;
        else if (v == QLatin1String("outline"))
            layer->component = SNvCaptionRenderLayer::Outline;
    }
    const bool solid = layer->component == SNvCaptionRenderLayer::SolidBodyAndOutline;
    if (layer->HasOutline() && Attr(attrs, "outlineWidth", &v))
        layer->outlineWidth = std::max(0.f, ToFloat(v));
    // A solid layer is painted in two plain colours, so its fillMode attribute is ignored.
    if (solid) {
        layer->fillMode = SNvCaptionRenderLayer::FillColor;
    } else if (Attr(attrs, "fillMode", &v)) {
        if (v == QLatin1String("color"))
            layer->fillMode = SNvCaptionRenderLayer::FillColor;
        else if (v == QLatin1String("gradient"))
            layer->fillMode = SNvCaptionRenderLayer::FillGradient;
        else if (v == QLatin1String("image"))
            layer->fillMode = SNvCaptionRenderLayer::FillImage;
        else if (v == QLatin1String("mask"))
            layer->fillMode = SNvCaptionRenderLayer::FillMask;
    }
    // Read back from the layer, so a missing or unknown fillMode attribute falls back to the mode
    // it already had, plain colour for a fresh layer.
    const int32_t fill = layer->fillMode;
    if ((fill == SNvCaptionRenderLayer::FillColor || fill == SNvCaptionRenderLayer::FillMask) && Attr(attrs, "color", &v))
        ToColor(v, layer->color, true);
    if (fill == SNvCaptionRenderLayer::FillGradient) {
        if (Attr(attrs, "gradientColors", &v)) {
            const QVector<QStringRef> parts = v.split(QLatin1Char('|'), Qt::SkipEmptyParts);
            // Parts come in pairs of colour and position, so "c1|0|c2|1" gives two stops, kept in
            // the order written. A last part without a partner is dropped: with five parts the
            // loop ends at i = 4, as 4 + 1 is not below 5.
            for (int i = 0; i + 1 < parts.size(); i += 2) {
                SNvGradientStop stop;
                float c[4];
                ToColor(parts[i], c, true);
                stop.red = c[0];
                stop.green = c[1];
                stop.blue = c[2];
                stop.alpha = c[3];
                stop.position = ToFloat(parts[i + 1]);
                layer->gradientStops.push_back(stop);
            }
        } else {
            // Without gradientColors a two-stop ramp is used, so the fill has stops to work with;
            // the second is white at position 1.
            SNvGradientStop black;
            SNvGradientStop white;
            white.red = white.green = white.blue = 1.f;
            white.position = 1.f;
            layer->gradientStops.push_back(black);
            layer->gradientStops.push_back(white);
        }
        if (Attr(attrs, "gradientAngle", &v))
            layer->gradientAngle = ToFloat(v);
    } else if (fill == SNvCaptionRenderLayer::FillImage || fill == SNvCaptionRenderLayer::FillMask) {
        const char* name = fill == SNvCaptionRenderLayer::FillImage ? "images" : "masks";
        CNvStringList& list = fill == SNvCaptionRenderLayer::FillImage ? layer->images : layer->masks;
        // Empty parts are skipped, so "a,,b" gives two entries. toString copies each part, since
        // the list outlives the attributes it points into.
        if (Attr(attrs, name, &v))
            for (const QStringRef& part : v.split(QLatin1Char(','), Qt::SkipEmptyParts))
                list.append(part.toString());
    }
    if (fill != SNvCaptionRenderLayer::FillImage && Attr(attrs, "fixedColor", &v))
        layer->fixedColor = NvStringRefToBool(v);
    if (solid) {
        layer->blurRadius = 0.f;
    } else {
        if (Attr(attrs, "blurRadius", &v))
            layer->blurRadius = std::max(0.f, ToFloat(v));
        if (Attr(attrs, "useFastBlur", &v))
            layer->useFastBlur = NvStringRefToBool(v);
        if (layer->component == SNvCaptionRenderLayer::Body) {
            if (Attr(attrs, "innerOutlineWidth", &v))
                layer->innerOutlineWidth = std::max(0.f, ToFloat(v));
            // Inner outline and emboss exclude each other and the inner outline wins: with
            // innerOutlineWidth 2, embossX and embossY are not read.
            if (layer->innerOutlineWidth == 0.f) {
                if (Attr(attrs, "embossX", &v))
                    layer->embossX = ToFloat(v);
                if (Attr(attrs, "embossY", &v))
                    layer->embossY = ToFloat(v);
                if (layer->HasEmboss() && Attr(attrs, "embossBlurRadius", &v))
                    layer->embossBlurRadius = ToFloat(v);
            }
        }
    }
    // The secondary colour is the outline of a solid layer or the emboss colour of a body. This
    // has to follow the emboss attributes, because HasEmboss depends on them.
    if (solid || (layer->component == SNvCaptionRenderLayer::Body && layer->HasEmboss())) {
        if (Attr(attrs, "secondaryColor", &v))
            ToColor(v, layer->secondaryColor, true);
        if (Attr(attrs, "fixedSecondaryColor", &v))
            layer->fixedSecondaryColor = NvStringRefToBool(v);
    }
    if (Attr(attrs, "transX", &v))
        layer->transX = ToFloat(v);
    if (Attr(attrs, "transY", &v))
        layer->transY = ToFloat(v);
    if (solid)
        layer->opacity = 1.f;
    else if (Attr(attrs, "opacity", &v))
        layer->opacity = std::clamp(ToFloat(v), 0.f, 1.f);
}

CNvStoryboardCaptionComplexRender* ParseCaptionComplexRender(QXmlStreamReader* reader)
{
    auto* render = new CNvStoryboardCaptionComplexRender();
    // Even without a reader the caller gets an empty render to release, never null.
    if (!reader)
        return render;
    // The element's own attributes have to be taken before the loop moves the reader on.
    const QXmlStreamAttributes attrs = reader->attributes();
    QStringRef v;
    if (Attr(attrs, "baseColor", &v))
        ToColor(v, render->baseColor, false);
    if (Attr(attrs, "adjustColor", &v))
        render->adjustColor = NvStringRefToBool(v);
    if (Attr(attrs, "refFontHeight", &v))
        render->refFontHeight = ToFloat(v);
    // On malformed XML atEnd turns true and the loop stops, so the layers read up to the error are
    // still returned.
    while (!reader->atEnd()) {
        reader->readNext();
        if (reader->isEndElement() && reader->name() == QLatin1String("complexRender"))
            break;
        if (!reader->isStartElement())
            continue;
        if (reader->name() == QLatin1String("layer")) {
            // A fresh layer for each element keeps the attributes of one from leaking into the
            // next.
            SNvCaptionRenderLayer layer;
            ParseCaptionRenderLayer(reader, &layer);
            render->AddLayer(layer);
        }
        // Moves past the end tag of the child, known or not. Nested content is thus never taken
        // for a layer, and the "complexRender" end tag tested above can only be that of this
        // element.
        reader->skipCurrentElement();
    }
    render->UpdatePadding();
    return render;
}

CNvStoryboardCaptionComplexRender* ParseCaptionComplexRenderXml(const CNvString& text)
{
    QXmlStreamReader reader(text);
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        if (reader.name() == QLatin1String("complexRender"))
            return ParseCaptionComplexRender(&reader);
        // Skips the element with all it holds, so a "complexRender" nested inside another element
        // is not found and the result is null.
        reader.skipCurrentElement();
    }
    return nullptr;
}

CNvStoryboardCaptionComplexRender* BuildComplexRenderFromCaptionStyle(const SNvCaptionPlainStyle& style)
{
    auto* render = new CNvStoryboardCaptionComplexRender();
    // The outline is added before the body so that it lies under it. A style that asks for an
    // outline of width 0 gets the body layer alone.
    if (style.drawOutline && style.outlineWidth > 0.f) {
        SNvCaptionRenderLayer outline;
        // The split outline is used only under a plain, fully opaque text colour. A pattern image,
        // or a text alpha of 0.5, gives the ordinary outline.
        outline.component = style.patternImage.isEmpty() && std::fabs(style.textColor[3] - 1.f) < 0.001f
                                ? SNvCaptionRenderLayer::SplitOutline
                                : SNvCaptionRenderLayer::Outline;
        std::copy(style.outlineColor, style.outlineColor + 3, outline.color);
        outline.color[3] = 1.f;
        // Alpha moves from the colour into the layer's opacity, as in parsed layers: an outline
        // alpha of 0.4 becomes an opaque colour at opacity 0.4. The body does the same with the
        // text colour.
        outline.opacity = style.outlineColor[3];
        // The layer holds half the style's width: 6 becomes 3, and UpdatePadding then adds 3
        // around the glyph.
        outline.outlineWidth = style.outlineWidth * 0.5f;
        render->AddLayer(outline);
    }
    SNvCaptionRenderLayer body;
    if (style.patternImage.isEmpty()) {
        std::copy(style.textColor, style.textColor + 3, body.color);
        body.color[3] = 1.f;
        body.opacity = style.textColor[3];
    } else {
        // With a pattern the text colour is not used, and the body stays at its default opacity of
        // 1.
        body.fillMode = SNvCaptionRenderLayer::FillImage;
        body.images.append(style.patternImage);
    }
    render->AddLayer(body);
    render->UpdatePadding();
    return render;
}

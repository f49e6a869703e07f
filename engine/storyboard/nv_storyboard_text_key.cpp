#include "engine/storyboard/nv_storyboard_text_key.h"

#include "engine/storyboard/nv_storyboard_text_style.h"
#include "engine/text/nv_storyboard_caption_complex_render.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

void CopyColour(const SNvColor& c, float out[4])
{
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = c.a;
}

bool Within(float a, float b, float tolerance)
{
    return std::fabs(a - b) < tolerance;
}

bool ColoursWithin(const float a[4], const float b[4])
{
    for (int i = 0; i < 4; ++i)
        if (!Within(a[i], b[i], 0.001f))
            return false;
    return true;
}

} // namespace

float NvBuildStoryboardTextKey(const CNvString& text, const SNvStoryboardTextStyle& style, float frameScale,
                               float captionScaleX, float captionScaleY, const CNvString& resourceDirectory,
                               SNvStoryboardTextKey* key)
{
    if (!key)
        return 1;
    *key = SNvStoryboardTextKey();
    key->text = text;
    key->fontFamily = style.fontFamily;
    key->fontSize = float(style.size);
    key->weight = style.weight;
    key->italic = style.italic;
    key->underline = style.underline;
    CopyColour(style.color, key->color);
    key->drawOutline = style.drawOutline;
    if (style.drawOutline) {
        key->outlineWidth = style.outlineWidth;
        CopyColour(style.outlineColor, key->outlineColor);
    }
    key->letterSpacing = style.letterSpacing;
    key->letterSpacingType = style.letterSpacingType;
    key->lineSpacing = style.lineSpacing;
    key->verticalLayout = style.verticalLayout;
    key->textAlign = style.textAlignment;
    key->textVertAlign = style.verticalTextAlignment;
    key->innerTextAlign = style.innerTextAlignment;
    key->frameCaption = style.frameCaption;
    if (style.frameCaption) {
        key->textFrameWidth = style.textFrame.right - style.textFrame.left;
        key->textFrameHeight = style.textFrame.top - style.textFrame.bottom;
    } else if (!style.verticalLayout) {
        key->wrapWidth = style.wrapWidth;
    }
    // Only a render of the caption layer counts as one; any other object is no layered render.
    key->complexRender =
        CNvComPtr<CNvStoryboardCaptionComplexRender>(dynamic_cast<CNvStoryboardCaptionComplexRender*>(style.complexRender.Get()));
    key->patternImage = style.patternImage;
    key->resourceDirectory = resourceDirectory;
    const float scale = std::max(std::fabs(captionScaleX), std::fabs(captionScaleY));
    key->renderScale = key->fontSize / 256.0f * frameScale * scale;
    return key->renderScale;
}

bool NvIsSameTextAppearance(const SNvStoryboardTextKey& a, const SNvStoryboardTextKey& b)
{
    if (a.text != b.text || a.fontFamily != b.fontFamily || !Within(a.fontSize, b.fontSize, 1))
        return false;
    // 256 x renderScale is the text's size in output pixels. Glyphs rasterised at one size are
    // stretched to draw another: ten pixels more or less pass unseen on large text, but on the small
    // text of a preview they are a quarter or more of its size and blur it, so the change must also
    // stay within the same share (10/256) of the size, or within a pixel (tiny text, as a scale
    // animation passes through, is not rasterised again for every fraction of a pixel).
    const float sizeChange = std::fabs(a.renderScale - b.renderScale) * 256;
    const float larger = std::max(std::fabs(a.renderScale), std::fabs(b.renderScale));
    if (!(sizeChange <= 10) || !(sizeChange <= std::max(1.0f, 10 * larger)))
        return false;
    if (a.weight != b.weight || a.italic != b.italic || a.underline != b.underline || !ColoursWithin(a.color, b.color))
        return false;
    if (a.drawOutline != b.drawOutline)
        return false;
    if (a.drawOutline && (!Within(a.outlineWidth, b.outlineWidth, 1) || !ColoursWithin(a.outlineColor, b.outlineColor)))
        return false;
    if (!Within(a.letterSpacing, b.letterSpacing, 1) || a.letterSpacingType != b.letterSpacingType ||
        !Within(a.lineSpacing, b.lineSpacing, 1) || a.verticalLayout != b.verticalLayout ||
        a.textAlign != b.textAlign || a.textVertAlign != b.textVertAlign || a.innerTextAlign != b.innerTextAlign)
        return false;
    if (a.frameCaption != b.frameCaption || !Within(a.wrapWidth, b.wrapWidth, 1))
        return false;
    if (a.frameCaption &&
        (!Within(a.textFrameWidth, b.textFrameWidth, 1) || !Within(a.textFrameHeight, b.textFrameHeight, 1)))
        return false;
    if (bool(a.complexRender) != bool(b.complexRender))
        return false;
    if (a.complexRender)
        return CNvStoryboardCaptionComplexRender::IsEqual(a.complexRender.Get(), b.complexRender.Get()) &&
               a.resourceDirectory == b.resourceDirectory;
    // The plain style's pattern fills the glyphs: another pattern, or the same name in another
    // folder, is another picture.
    if (a.patternImage != b.patternImage)
        return false;
    return a.patternImage.isEmpty() || a.resourceDirectory == b.resourceDirectory;
}

void MakeRandomPermutation(int32_t count, std::vector<int32_t>* out, uint32_t* state)
{
    if (!out)
        return;
    out->clear();
    if (count <= 0 || !state)
        return;
    constexpr uint64_t kModulus = 0x7FFFFFFFu;
    std::vector<std::pair<uint32_t, int32_t>> drawn;
    drawn.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        const uint64_t product = uint64_t(*state) * 16807u;
        uint64_t next = (product & kModulus) + (product >> 31);
        if (next >= (uint64_t(1) << 31))
            next -= kModulus;
        *state = uint32_t(next);
        drawn.emplace_back(*state, i);
    }
    std::stable_sort(drawn.begin(), drawn.end(),
                     [](const std::pair<uint32_t, int32_t>& x, const std::pair<uint32_t, int32_t>& y) {
                         return x.first < y.first;
                     });
    out->resize(size_t(count));
    for (int32_t position = 0; position < count; ++position)
        (*out)[size_t(drawn[size_t(position)].second)] = position;
}

// Caption style descriptions arrive in downloaded caption style, renderer and context packages.
// Reads arbitrary bytes as a description with the style reader and the single-attribute readers,
// and checks what the caption relies on: reading is deterministic (the same text gives the same
// record), alignments and weights stay within their codes, and the reader never keeps a field of
// an earlier description.

#include "engine/captions/nv_caption_style_info.h"
#include "engine/captions/nv_caption_text_style.h"
#include "engine/text/nv_text_size_limits.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    SNvCaptionTextStyle first;
    NvParseCaptionStyleDescription(text, &first);
    SNvCaptionTextStyle second;
    second.fontFamily = QStringLiteral("left over");
    second.frameCaption = true;
    NvParseCaptionStyleDescription(text, &second);
    Check(first.SameParsedFields(second));
    Check(first.alignX >= 0 && first.alignX <= 2 && first.alignY >= 0 && first.alignY <= 2);
    Check(first.textAlign >= 0 && first.textAlign <= 2 && first.innerTextAlign >= 0 &&
          first.innerTextAlign <= 2);
    Check(first.textVertAlign >= 3 && first.textVertAlign <= 5);
    Check(first.weight >= 0 && first.weight <= 99);
    Check(first.letterSpacingType == 0 || first.letterSpacingType == 1);
    // Spacing from a description never spreads text past ten glyph sizes.
    const float normal = first.letterSpacingType == 1 ? 0.f : 100.f;
    const float reach = first.letterSpacingType == 1 ? NvSpacingLimit(first.fontSize) : 100.f * kNvMaxSpacingInGlyphs;
    Check(!(std::abs(first.letterSpacing - normal) > reach));
    Check(!(std::abs(first.lineSpacing) > NvSpacingLimit(first.fontSize)));

    NvParseCaptionTextColor(text);
    NvGetCaptionSecondaryColor(text);
    NvGetCaptionBackgroundColor(text);
    NvGetCaptionBackgroundRadius(text);
    NvGetCaptionLetterSpacing(text);
    NvGetCaptionTextSource(text);
    bool draw = false;
    SNvColor color;
    float a = 0, b = 0, c = 0;
    NvParseCaptionOutline(text, &draw, &color, &a);
    NvParseCaptionShadow(text, &draw, &color, &a, &b, &c);
    return 0;
}

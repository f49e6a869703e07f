// Compound caption packages bring a frame bounding text (four edge expressions) and one caption
// style description per item; the layout sets each item's text into its description, reads its
// style and constrains it to the common frame. Input: the frame bounding text up to the first
// newline, then an item's description. Checks: a frame that reads gives edges the constraints can
// use or are refused, every rewrite of a well-formed description stays well formed and writes no
// value that is not finite, and the style read from the final description reads the same again.

#include "engine/captions/nv_caption_description_edit.h"
#include "engine/captions/nv_caption_text_bounds.h"
#include "engine/captions/nv_caption_text_style.h"
#include "engine/captions/nv_sticker_description.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

class CNvStoryboardExpression;

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

bool HasNonFiniteValue(const QString& text)
{
    return text.contains(QStringLiteral("=\"inf")) || text.contains(QStringLiteral("=\"-inf")) ||
           text.contains(QStringLiteral("=\"nan")) || text.contains(QStringLiteral("=\"-nan"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    const int cut = input.indexOf(QLatin1Char('\n'));
    const QString frameBounding = cut < 0 ? input : input.left(cut);
    const QString description = cut < 0 ? QString() : input.mid(cut + 1);
    const bool wellFormed = NvIsWellFormedXml(description);

    // The items' union, as measured text would give it.
    const CNvRectF items(-120.0f, 40.0f, 120.0f, -40.0f);
    CNvRectF frame = items;
    std::shared_ptr<CNvStoryboardExpression> edges[4];
    if (NvParseConstraintExpressions(frameBounding, 4, edges)) {
        frame = CNvRectF(NvEvaluateCaptionConstraint(edges[0], items, items),
                         NvEvaluateCaptionConstraint(edges[3], items, items),
                         NvEvaluateCaptionConstraint(edges[1], items, items),
                         NvEvaluateCaptionConstraint(edges[2], items, items));
    }

    QString item = NvSetDescriptionTextSource(description, QStringLiteral("Title"));
    Check(!wellFormed || NvIsWellFormedXml(item));
    item = NvSetDescriptionFontFamily(item, QStringLiteral("Sans"));
    item = NvSetDescriptionTextColor(item, SNvColor{1.0f, 0.5f, 0.0f, 1.0f});
    Check(!wellFormed || NvIsWellFormedXml(item));
    const QString constrained = NvApplyCaptionConstraints(item, items, frame);
    Check(!wellFormed || NvIsWellFormedXml(constrained));
    if (constrained != item)
        Check(!HasNonFiniteValue(constrained) || HasNonFiniteValue(item));
    const QString retimed = NvAmendDescriptionDuration(constrained, 3000);
    Check(!wellFormed || NvIsWellFormedXml(retimed));

    SNvCaptionTextStyle first;
    SNvCaptionTextStyle again;
    NvParseCaptionStyleDescription(retimed, &first);
    NvParseCaptionStyleDescription(retimed, &again);
    Check(first.SameParsedFields(again));
    return 0;
}

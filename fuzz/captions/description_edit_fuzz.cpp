// Caption descriptions are rewritten as text by every setter of a caption and retimed with every
// change of its length; the text may come from a downloaded package or a damaged project. The
// first bytes choose a setter, a value and a duration; the rest is the description. Checks: a
// rewrite of a well-formed description stays well formed, leaves the text around the first text
// track's tag untouched, and its value reads back; retiming a well-formed description gives a
// well-formed document or the input itself.

#include "engine/captions/nv_caption_description_edit.h"
#include "engine/captions/nv_caption_style_info.h"

#include <QXmlStreamReader>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

bool WellFormed(const QString& text)
{
    QXmlStreamReader reader(text);
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6)
        return 0;
    const uint8_t which = data[0];
    int32_t duration = 0;
    std::memcpy(&duration, data + 1, sizeof duration);
    const float number = float(int8_t(data[5])) / 4.0f;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 6), int(size - 6));
    const bool wellFormed = WellFormed(text);
    const QString value = QStringLiteral("a \"b\" & <c>\n") + QString::number(which);

    QString out;
    switch (which % 8) {
    case 0:
        out = NvSetDescriptionTextSource(text, value);
        break;
    case 1:
        out = NvSetDescriptionFontSize(text, number);
        break;
    case 2:
        out = NvSetDescriptionTextColor(text, SNvColor{number, 0.5f, 0, 1});
        break;
    case 3:
        out = NvSetDescriptionFontWeight(text, int32_t(int8_t(data[5])));
        break;
    case 4:
        out = NvSetDescriptionOutline(text, which & 1, SNvColor{1, 1, 1, 1}, number);
        break;
    case 5:
        out = NvSetDescriptionShadow(text, which & 1, SNvColor{0, 0, 0, 1}, number, -number, 2);
        break;
    case 6:
        out = NvSetDescriptionTextAlign(text, int32_t(which));
        break;
    default:
        out = NvSetDescriptionFontFamily(text, value);
        break;
    }
    const SNvCaptionDescriptionParts before = NvSplitAtTextTrackTag(text);
    if (out != text) {
        const SNvCaptionDescriptionParts after = NvSplitAtTextTrackTag(out);
        Check(after.before == before.before);
        Check(after.after == before.after);
    }
    if (wellFormed) {
        Check(WellFormed(out));
        if (which % 8 == 0 && !before.tag.isEmpty() && out != text)
            Check(NvGetCaptionTextSource(out) == value);
    }

    const QString retimed = NvAmendDescriptionDuration(text, duration);
    if (wellFormed)
        Check(retimed == text || WellFormed(retimed));
    return 0;
}

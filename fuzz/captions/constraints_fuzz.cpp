// Caption constraints are expressions in downloaded caption styles and animations, evaluated
// against the measured text and written back into the description. The first bytes give the
// caption rectangle; the rest is the description. Checks: the rewrite of well-formed text stays
// well formed (or is the input itself) and never writes a number that is not finite.

#include "engine/captions/nv_caption_text_bounds.h"

#include <QXmlStreamReader>

#include <cstdint>
#include <cstdlib>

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
    if (size < 4)
        return 0;
    const CNvRectF rect(-float(data[0]), float(data[1]), float(data[2]), -float(data[3]));
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 4), int(size - 4));
    const QString out = NvApplyCaptionConstraints(text, rect, rect);
    if (out != text) {
        Check(WellFormed(out) || !WellFormed(text));
        Check(!out.contains(QStringLiteral("=\"inf")) && !out.contains(QStringLiteral("=\"-inf")) &&
              !out.contains(QStringLiteral("=\"nan")) && !out.contains(QStringLiteral("=\"-nan")));
    }
    return 0;
}

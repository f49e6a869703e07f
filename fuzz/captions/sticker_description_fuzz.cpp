// Sticker descriptions come from downloaded sticker packages; their animation packages' values are
// computed from the sticker's rectangle by "stickerConstraint" attributes. The first bytes give the
// rectangle; the rest is the description. Checks: reading never crashes and keeps the sound inside
// the package folder; the constraint rewrite of well-formed text stays well formed (a malformed one
// comes back whole) and writes no value that is not finite; the splice into one "trackGroup" is
// well formed whenever it is made.

#include "engine/captions/nv_sticker_description.h"

#include <QDir>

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
    if (size < 4)
        return 0;
    const CNvRectF rect(-float(data[0]), float(data[1]), float(data[2]), -float(data[3]));
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 4), int(size - 4));

    SNvAnimatedStickerInfo info;
    const QString folder = QStringLiteral("/packages/animatedsticker/s");
    NvReadAnimatedStickerDescription(text, folder, &info);
    Check(info.audioFile.isEmpty() || QDir::cleanPath(info.audioFile).startsWith(folder + QLatin1Char('/')));
    Check(!info.repeat || !info.audioFile.isEmpty());

    bool ok = false;
    const QString out = NvApplyStickerConstraints(text, rect, &ok);
    if (!ok)
        Check(out == text);
    else
        Check(NvIsWellFormedXml(out) || !NvIsWellFormedXml(text));
    if (ok && out != text)
        Check(!out.contains(QStringLiteral("=\"inf")) && !out.contains(QStringLiteral("=\"-inf")) &&
              !out.contains(QStringLiteral("=\"nan")) && !out.contains(QStringLiteral("=\"-nan")));

    // The same text as an animation package's sibling elements.
    const QString siblings = NvApplyStickerConstraints(text, rect, &ok, true);
    Check(ok ? NvIsWellFormedXml(QStringLiteral("<r>") + siblings + QStringLiteral("</r>")) : siblings == text);

    CNvString wrapped;
    if (NvWrapStickerDescription(text, CNvString(), &wrapped))
        Check(NvIsWellFormedXml(wrapped) && wrapped.count(QStringLiteral("<trackGroup>")) >= 1);
    return 0;
}

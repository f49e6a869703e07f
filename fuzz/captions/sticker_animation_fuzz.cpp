// Animation fragments of downloaded sticker animation packages are retimed to the sticker and their
// sources prefixed before they are spliced into the sticker's description. The first byte picks
// rescaling, the next two the scale (1/256 steps) and the offset; the rest is the fragment.
// Checks: a fragment that is rewritten comes out well formed, every key time is a decimal int, and
// every prefixed source resolves inside the install root; a refused fragment leaves the output as
// it was.

#include "engine/captions/nv_sticker_description.h"

#include <QDir>
#include <QXmlStreamReader>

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
    if (size < 3)
        return 0;
    SNvStickerFragmentRewrite rewrite;
    rewrite.rescale = data[0] & 1;
    rewrite.scale = (data[0] & 2) ? double(data[1]) * 1.0e6 : double(data[1]) / 256.0;
    rewrite.offset = int64_t(data[2]) * ((data[0] & 4) ? 100000000LL : 10LL);
    rewrite.installRoot = QStringLiteral("/root");
    rewrite.prefix = NvStickerRelativePrefix(rewrite.installRoot, QStringLiteral("/root/animatedstickeranimation/a"));
    const QString fragment = QString::fromUtf8(reinterpret_cast<const char*>(data + 3), int(size - 3));

    CNvString out = QStringLiteral("untouched");
    if (!NvRewriteStickerAnimationFragment(fragment, rewrite, &out)) {
        Check(out == QStringLiteral("untouched"));
        return 0;
    }
    QXmlStreamReader reader(QStringLiteral("<r>") + out + QStringLiteral("</r>"));
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        if (rewrite.rescale && reader.name() == QLatin1String("key") && !attributes.value("time").isEmpty()) {
            bool ok = false;
            attributes.value("time").toInt(&ok);
            Check(ok);
        }
        QString source;
        if (reader.name() == QLatin1String("track"))
            source = attributes.value("source").toString();
        else if (reader.name() == QLatin1String("param") &&
                 (attributes.value("name") == QLatin1String("source") ||
                  attributes.value("name") == QLatin1String("alphaChannelSource")))
            source = attributes.value("value").toString();
        if (!source.isEmpty())
            Check(QDir::cleanPath(QStringLiteral("/root/s/s/") + source).startsWith(QStringLiteral("/root/")));
    }
    Check(!reader.hasError());
    return 0;
}

// Caption packages are downloaded: their renderer, context and animation descriptions are outside
// input to the rewriting that adapts them to a caption. The first byte chooses a rewrite and its
// timing; the rest is the package text. Checks: a rewrite of well-formed text stays well formed
// (or is the input itself), no path that climbs out of its package is ever written with the
// package prefix, and a merge into a well-formed description stays well formed.

#include "engine/captions/nv_caption_package_rewrite.h"

#include <QXmlStreamReader>

#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// Every prefixed path stays inside the package: no ".." segment after the prefix.
bool PrefixedPathsStayInside(const QString& text, const QString& prefix)
{
    for (int at = text.indexOf(prefix); at >= 0; at = text.indexOf(prefix, at + 1)) {
        int end = at + prefix.size();
        while (end < text.size() && text.at(end) != QLatin1Char('"') && text.at(end) != QLatin1Char(','))
            ++end;
        const QStringList segments =
            text.mid(at + prefix.size(), end - at - prefix.size()).split(QLatin1Char('/'));
        if (segments.contains(QStringLiteral("..")))
            return false;
    }
    return true;
}

bool WellFormed(const QString& text, bool fragment)
{
    QXmlStreamReader reader(fragment ? QStringLiteral("<r>") + text + QStringLiteral("</r>") : text);
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t which = data[0];
    const uint8_t timing = data[1];
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 2), int(size - 2));
    const QString prefix = QStringLiteral("PFX/");

    SNvCaptionAnimationTiming t;
    t.referenceDurationMs = timing % 5 == 0 ? 0 : timing * 7;
    t.captionDurationMs = 3000;
    t.periodMs = timing * 11;
    t.inDurationMs = timing * 3;
    t.outDurationMs = 3000 - timing;
    QString out;
    bool fragment = true;
    switch (which % 6) {
    case 0:
    case 1:
    case 2: {
        SNvCaptionAnimationFlags flags;
        out = NvAdaptCaptionAnimationDescription(10 + which % 3, text, prefix, t, &flags);
        break;
    }
    case 3:
        out = NvAdaptCaptionRendererDescription(text, prefix, timing);
        break;
    case 4:
        out = NvAdaptCaptionContextDescription(text, prefix,
                                               {{QStringLiteral("posterTimeHint"), QStringLiteral("5")}});
        fragment = false;
        break;
    default: {
        const QString description = QStringLiteral("<storyboard><textTrack source=\"x\"/></storyboard>");
        out = NvMergeComplexRender(description, text);
        Check(out == description || WellFormed(out, false));
        QString tracks;
        QString rest;
        NvSplitTrackElements(text, &tracks, &rest);
        return 0;
    }
    }
    if (out != text && WellFormed(text, fragment))
        Check(WellFormed(out, fragment));
    if (out != text)
        Check(PrefixedPathsStayInside(out, prefix));
    return 0;
}

// Storyboard description texts arrive in downloaded packages (caption styles, stickers, compound
// captions). Feeds arbitrary text to the two readers the caption objects use on them: the finder
// of an element's opening tag and the reader of the first element's attributes, checking what any
// answer must satisfy.
//
// Input: one byte giving the length of an element name, that many bytes of name, then the text.

#include "engine/project/nv_proj_utils.h"

#include <QString>
#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

bool EndsName(QChar c)
{
    return c.isSpace() || c == QLatin1Char('/') || c == QLatin1Char('>');
}

void FindAndCheck(const QString& text, const QString& name)
{
    QString tag;
    NvFindXmlElement(tag, text, name);
    if (tag.isEmpty())
        return;
    // A whole opening tag of that very name, taken from the text.
    const QString opening = QLatin1Char('<') + name;
    Check(tag.startsWith(opening));
    Check(tag.size() > opening.size() && EndsName(tag.at(opening.size())));
    Check(tag.endsWith(QLatin1Char('>')));
    Check(text.contains(tag));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t nameLength = std::min<size_t>(data[0] % 24, size - 1);
    const QString name = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), int(nameLength));
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1 + nameLength),
                                           int(size - 1 - nameLength));

    FindAndCheck(text, name);
    for (const char* fixed : {"storyboard", "text", "track", "sb:text", "textStyle"})
        FindAndCheck(text, QString::fromLatin1(fixed));

    const QSet<QString> names{name, QStringLiteral("sceneWidth"), QStringLiteral("sceneHeight"),
                              QStringLiteral("value"), QStringLiteral("sb:width")};
    CNvHash<CNvString, CNvString> attributes;
    NvParseXmlElementAttributes(attributes, text, names);
    for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it)
        Check(names.contains(it.key()));
    return 0;
}

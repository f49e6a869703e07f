/*
 * Reads a package's info file with a streaming reader into a caller's struct, and picks the
 * caption text out of a description by scanning its first textTrack tag as text.
 */
#include "engine/captions/nv_caption_style_info.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_regular_file.h"
#include "engine/project/nv_proj_utils.h"

#include <QFile>
#include <QXmlStreamReader>

// Wants a non-null `info`. A start element with another name is skipped with its children, so
// captionStyleInfo is found as the root but not inside a foreign one. The other fields are filled
// after the uuid has proved valid.
bool NvReadCaptionStyleInfo(const CNvString& path, SNvCaptionStyleInfo* info)
{
    if (!info)
        return false;
    CNvByteArray text;
    if (!NvReadRegularFile(path, kNvDescriptionFileLimit, "", &text))
        return false;
    QXmlStreamReader reader(text);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() != QLatin1String("captionStyleInfo")) {
            reader.skipCurrentElement();
            continue;
        }
        const QXmlStreamAttributes attributes = reader.attributes();
        info->uuid = QUuid::fromString(attributes.value(QLatin1String("uuid")));
        if (info->uuid.isNull()) {
            NvError() << "Invalid uuid!";
            continue;
        }
        // A missing or unreadable version becomes 0, as toInt() reports no error here.
        info->version = attributes.value(QLatin1String("version")).toInt();
        info->supportedAspectRatio = attributes.value(QLatin1String("supportedAspectRatio")).toString();
        info->minSdkVersion = attributes.value(QLatin1String("minSdkVersion")).toString();
    }
    return !info->uuid.isNull();
}

CNvString NvGetCaptionTextSource(const CNvString& description)
{
    // The tag the description setters rewrite, so that a text set is the text read back.
    CNvString tag;
    NvFindXmlElement(tag, description, QStringLiteral("textTrack"));
    CNvHash<CNvString, CNvString> attributes;
    NvParseXmlElementAttributes(attributes, tag, {QStringLiteral("source")});
    return attributes.value(QStringLiteral("source"));
}

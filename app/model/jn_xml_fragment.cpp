/*
 * Walks a clip fragment and lets the project XML service read matching elements straight into an
 * existing clip.
 */
#include "app/model/jn_xml_fragment.h"

#include "app/model/jn_clip.h"
#include "app/model/jn_project_xml_names.h"
#include "app/model/jn_project_xml_service.h"
#include "app/model/jn_track.h"

#include <QDebug>
#include <QXmlStreamReader>

void JNApplyClipFragment(const QByteArray& bytes, CJNClip* target)
{
    IJNProjectXmlService* service = JNProjectXmlService();
    QXmlStreamReader reader(bytes);
    // A parse error also makes atEnd() true, so malformed or empty input ends the loop and is
    // logged below; elements already applied are not rolled back.
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        // The kind test must come before the cast, since it alone tells which clip class the
        // target is.
        if (reader.name() == QLatin1String(JNXmlTag::kVideo) && target->getClipKind() == 0)
            service->readVideoClipProperties(reader, reader.attributes(), static_cast<CJNVideoClip*>(target),
                                             false, false);
        else if (reader.name() == QLatin1String(JNXmlTag::kAudio) && target->getClipKind() == 1)
            service->readAudioClipProperties(reader, reader.attributes(), static_cast<CJNAudioClip*>(target),
                                             false);
        else
            reader.skipCurrentElement();
    }
    if (reader.hasError())
        qWarning().noquote() << "clip properties: unreadable clip document:" << reader.errorString();
}

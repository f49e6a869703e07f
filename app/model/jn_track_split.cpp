// Cutting a clip in two and inserting a freeze frame. The engine cuts only the media timing; what
// the user gave the clip (effects, positioner, crop, volume, fades, attachments) is carried over to
// the new part by writing the clip that keeps its index as project XML and reading that back into
// the new clip.

#include "app/model/jn_track.h"

#include "app/model/jn_clip.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_project_xml_names.h"
#include "app/model/jn_project_xml_service.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_track.h"

#include <QDebug>
#include <QXmlStreamAttributes>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>

namespace {

// The source length of a freeze clip: four seconds of one still picture.
constexpr int64_t kFreezeClipLength = 4000000;

enum class ECopy
{
    SplitHalf,   // everything but speed and speed curve, which the engine divided between the halves
    FreezeFrame, // everything but speed, speed curve and the freeze settings
};

// Writes `from` as a clip element and applies it to `to` (both of the same track kind).
void CopyClipProperties(CJNTrack* track, CJNClip* from, CJNClip* to, ECopy mode)
{
    CNvProjClip* plain = nullptr;
    from->getEngineObject(&plain);
    const CNvComPtr<CNvProjClip> engine = CNvComPtr<CNvProjClip>::Adopt(plain);
    if (!engine)
        return;
    IJNProjectXmlService* service = JNProjectXmlService();
    const bool video = track->getTrackKind() == 0;
    QByteArray bytes;
    {
        QXmlStreamWriter writer(&bytes);
        writer.setAutoFormatting(true);
        writer.writeStartDocument();
        if (video)
            service->writeVideoClip(writer, engine.Get(), static_cast<CJNVideoTrack*>(track));
        else
            service->writeAudioClip(writer, engine.Get(), static_cast<CJNAudioTrack*>(track));
        writer.writeEndDocument();
    }
    QXmlStreamReader reader(bytes);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const bool isVideo = reader.name() == QLatin1String(JNXmlTag::kVideo);
        const bool isAudio = reader.name() == QLatin1String(JNXmlTag::kAudio);
        if ((isVideo && to->getClipKind() == 0) ||
            (isAudio && to->getClipKind() == 1 && mode == ECopy::SplitHalf)) {
            QXmlStreamAttributes attributes;
            for (const QXmlStreamAttribute& attribute : reader.attributes()) {
                // The engine gave the new half its own share of the speed curve; the first half's
                // whole curve written over it would play the wrong part of the media.
                if (mode == ECopy::SplitHalf &&
                    (attribute.name() == QLatin1String(JNXmlAttr::kSpeed) ||
                     attribute.name() == QLatin1String(JNXmlAttr::kCurvesSpeedString)))
                    continue;
                attributes.append(attribute);
            }
            if (isVideo)
                service->readVideoClipProperties(reader, attributes, static_cast<CJNVideoClip*>(to), false,
                                                 mode == ECopy::FreezeFrame);
            else
                service->readAudioClipProperties(reader, attributes, static_cast<CJNAudioClip*>(to), false);
        } else {
            reader.skipCurrentElement();
        }
    }
}

// Fits the in and out animations of a clip to its length N after a cut of a clip that was D long.
void RetimeAnimations(CJNVideoClip* clip, int64_t d)
{
    CJNVideoClipFilter* positioner = clip->getPositioner();
    if (!positioner || d <= 0)
        return;
    const int64_t n = clip->getOutPoint() - clip->getInPoint();
    const double r = double(float(n) / float(d));
    const bool hasIn = !positioner->getStringParam("Package Id").isEmpty();
    const bool hasOut = !positioner->getStringParam("Package2 Id").isEmpty();
    if (hasIn && hasOut) {
        const int64_t e = int64_t(positioner->getFloatParam("Package Effect Out") * r);
        positioner->setFloatParam("Package Effect Out", double(e));
        const double l = positioner->getFloatParam("Package2 Effect Out") -
                         positioner->getFloatParam("Package2 Effect In");
        positioner->setFloatParam("Package2 Effect Out", double(n));
        const int64_t s = int64_t(double(n) - l * r);
        positioner->setFloatParam("Package2 Effect In", double(std::max(s, e)));
    } else if (hasIn) {
        if (float(positioner->getFloatParam("Package Effect Out")) > float(n))
            positioner->setFloatParam("Package Effect Out", double(n));
    } else if (hasOut) {
        const double l = positioner->getFloatParam("Package2 Effect Out") -
                         positioner->getFloatParam("Package2 Effect In");
        positioner->setFloatParam("Package2 Effect Out", double(n));
        positioner->setFloatParam("Package2 Effect In", double(int64_t(double(n) - l * r)));
    }
}

} // namespace

bool CJNTrack::splitClip(int32_t index, int64_t time)
{
    CNvProjTrack* engine = engineTrack();
    CNvProjClip* clip = engine ? engine->GetClipByIndex(index) : nullptr;
    if (!clip)
        return false;
    const int64_t duration = clip->GetOutPoint() - clip->GetInPoint();
    if (!engine->SplitClip(index, time))
        return false;
    rebuild();
    const QSharedPointer<CJNClip> first = m_clips.value(index);
    const QSharedPointer<CJNClip> second = m_clips.value(index + 1);
    if (!first || !second) {
        // The engine has cut the clip: the model changed, so this is no refusal. Only the carrying
        // over of the clip's own settings to the second half could not happen.
        qWarning() << "splitClip: clip" << index << "was cut but its halves have no wrappers;"
                   << "the second half keeps only the engine's settings";
        return true;
    }
    const bool video = m_trackKind == 0;
    if (video)
        RetimeAnimations(static_cast<CJNVideoClip*>(first.data()), duration);
    CopyClipProperties(this, first.data(), second.data(), ECopy::SplitHalf);
    if (video)
        RetimeAnimations(static_cast<CJNVideoClip*>(second.data()), duration);
    return true;
}

bool CJNTrack::insertFreezeFrame(int32_t index, int64_t time)
{
    // Only video clips have freeze settings.
    if (m_trackKind != 0)
        return false;
    const QSharedPointer<CJNClip> clip = m_clips.value(index);
    if (!clip)
        return false;
    const int64_t position =
        clip->isCurveSpeed()
            ? clip->getCurveSpeedSourcePosition(time)
            : int64_t(float(clip->getTrimIn()) + clip->getSpeed() * float(time - clip->getInPoint()));

    const bool split = splitClip(index, time);
    const int32_t at = split ? index + 1 : index;
    QSharedPointer<CJNClip> source = m_clips.value(index);
    if (!source)
        return false;
    const QString path = source->getPath();
    CJNClip* made = insertClipWithTrim(path, position, position + kFreezeClipLength, at);
    if (!made)
        return false;
    const QSharedPointer<CJNClip> freeze = m_clips.value(at);
    // The clip the frame comes from: the first half after a cut, else the clip itself, which the
    // freeze clip now precedes.
    source = m_clips.value(split ? index : index + 1);
    if (!source || !freeze)
        return false;
    auto* frame = static_cast<CJNVideoClip*>(freeze.data());
    frame->setFreezeFrameTrimPos(position);
    frame->setEnableClipFreezeFrame(true);
    CopyClipProperties(this, source.data(), frame, ECopy::FreezeFrame);
    frame->setVolume(0);
    return true;
}

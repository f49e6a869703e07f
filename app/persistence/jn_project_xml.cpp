#include "app/persistence/jn_project_xml.h"

#include "app/persistence/jn_project_xml_reader.h"
#include "app/persistence/jn_project_xml_writer.h"

CJNProjectXmlService::CJNProjectXmlService()
    : m_writer(std::make_unique<CJNProjectXmlWriter>()), m_reader(std::make_unique<CJNProjectXmlReader>())
{
}

CJNProjectXmlService::~CJNProjectXmlService()
{
    // The edit model must not reach a service that is gone (the registered one lives to the end).
    if (JNProjectXmlService() == this)
        JNSetProjectXmlService(nullptr);
}

QByteArray CJNProjectXmlService::serializeProject(const QWeakPointer<CJNTimeline>& timeline,
                                                  qint64 rulerDuration, const QStringList& footages,
                                                  const QStringList& audioFootages)
{
    return m_writer->serializeProject(timeline, rulerDuration, footages, audioFootages);
}

void CJNProjectXmlService::writeProject(QXmlStreamWriter& writer, const QWeakPointer<CJNTimeline>& timeline,
                                        qint64 rulerDuration, const QStringList& footages,
                                        const QStringList& audioFootages)
{
    m_writer->writeProject(writer, timeline, rulerDuration, footages, audioFootages);
}

void CJNProjectXmlService::writeVideoTrack(QXmlStreamWriter& writer, CJNVideoTrack* track, bool clipsOnly)
{
    m_writer->writeVideoTrack(writer, track, clipsOnly);
}

void CJNProjectXmlService::writeAudioTrack(QXmlStreamWriter& writer, CJNAudioTrack* track)
{
    m_writer->writeAudioTrack(writer, track);
}

void CJNProjectXmlService::writeVideoClip(QXmlStreamWriter& writer, CNvProjClip* clip, CJNVideoTrack* track)
{
    m_writer->writeVideoClip(writer, clip, track);
}

void CJNProjectXmlService::writeAudioClip(QXmlStreamWriter& writer, CNvProjClip* clip, CJNAudioTrack* track)
{
    m_writer->writeAudioClip(writer, clip, track);
}

void CJNProjectXmlService::writeFxParams(QXmlStreamWriter& writer, CNvAppFxInstance* instance, bool packaged)
{
    m_writer->writeFxParams(writer, instance, packaged);
}

void CJNProjectXmlService::writeAttachments(QXmlStreamWriter& writer, CNvProjObject* object)
{
    m_writer->writeAttachments(writer, object);
}

void CJNProjectXmlService::writeCaption(QXmlStreamWriter& writer, CNvProjTrackCaption* caption,
                                        bool voiceIdentified, bool related)
{
    m_writer->writeCaption(writer, caption, voiceIdentified, related);
}

void CJNProjectXmlService::writeCompoundCaption(QXmlStreamWriter& writer, CJNTrackCompoundCaption* caption)
{
    m_writer->writeCompoundCaption(writer, caption);
}

void CJNProjectXmlService::writeSticker(QXmlStreamWriter& writer, CNvProjTrackAnimatedSticker* sticker)
{
    m_writer->writeSticker(writer, sticker);
}

QSharedPointer<CJNTimeline> CJNProjectXmlService::openProject(const QString& path, QStringList* footages,
                                                              QStringList* audioFootages)
{
    return m_reader->openProject(path, footages, audioFootages);
}

QSharedPointer<CJNTimeline> CJNProjectXmlService::readProject(const QByteArray& xml,
                                                              const QSharedPointer<CJNTimeline>& timeline,
                                                              QStringList* footages,
                                                              QStringList* audioFootages)
{
    return m_reader->readProject(xml, timeline, footages, audioFootages);
}

void CJNProjectXmlService::readFootages(QXmlStreamReader& reader, QStringList& list, bool isAudio)
{
    m_reader->readFootages(reader, list, isAudio);
}

QSharedPointer<CJNTimeline> CJNProjectXmlService::readTimeline(QXmlStreamReader& reader,
                                                               const QSharedPointer<CJNTimeline>& timeline)
{
    return m_reader->readTimeline(reader, timeline);
}

void CJNProjectXmlService::readVideoTracks(QXmlStreamReader& reader, CJNTimeline* timeline)
{
    m_reader->readVideoTracks(reader, timeline);
}

void CJNProjectXmlService::readAudioTracks(QXmlStreamReader& reader, CJNTimeline* timeline)
{
    m_reader->readAudioTracks(reader, timeline);
}

void CJNProjectXmlService::readVideoClips(QXmlStreamReader& reader, CJNVideoTrack* track, bool useBlackImage,
                                          QList<QSharedPointer<CJNClip>>* clips)
{
    m_reader->readVideoClips(reader, track, useBlackImage, clips);
}

void CJNProjectXmlService::readAudioClips(QXmlStreamReader& reader, CJNAudioTrack* track,
                                          QList<QSharedPointer<CJNClip>>* clips)
{
    m_reader->readAudioClips(reader, track, clips);
}

void CJNProjectXmlService::readVideoClipProperties(QXmlStreamReader& reader,
                                                   const QXmlStreamAttributes& attributes, CJNVideoClip* clip,
                                                   bool rebuild, bool skipSpeedAndFreeze)
{
    m_reader->readVideoClipProperties(reader, attributes, clip, rebuild, skipSpeedAndFreeze);
}

void CJNProjectXmlService::readAudioClipProperties(QXmlStreamReader& reader,
                                                   const QXmlStreamAttributes& attributes, CJNAudioClip* clip,
                                                   bool rebuild)
{
    m_reader->readAudioClipProperties(reader, attributes, clip, rebuild);
}

void CJNProjectXmlService::readAudioClipFxs(QXmlStreamReader& reader, CJNAudioClip* clip, bool rebuild)
{
    m_reader->readAudioClipFxs(reader, clip, rebuild);
}

void CJNProjectXmlService::readVideoClipFxs(QXmlStreamReader& reader, CJNVideoClip* clip, bool raw,
                                            bool rebuild)
{
    m_reader->readVideoClipFxs(reader, clip, raw, rebuild);
}

void CJNProjectXmlService::readVideoTransitions(QXmlStreamReader& reader, CJNVideoTrack* track,
                                                QMap<int, QSharedPointer<CJNTransition>>* transitions)
{
    m_reader->readVideoTransitions(reader, track, transitions);
}

void CJNProjectXmlService::readAudioTransitions(QXmlStreamReader& reader, CJNAudioTrack* track,
                                                QMap<int, QSharedPointer<CJNTransition>>* transitions)
{
    m_reader->readAudioTransitions(reader, track, transitions);
}

void CJNProjectXmlService::readTimelineVideoFxs(QXmlStreamReader& reader, CJNTimeline* timeline)
{
    m_reader->readTimelineVideoFxs(reader, timeline);
}

void CJNProjectXmlService::readPositioner(QXmlStreamReader& reader, CJNVideoClip* clip)
{
    m_reader->readPositioner(reader, clip);
}

void CJNProjectXmlService::readFxParams(QXmlStreamReader& reader, CJNFilter* filter)
{
    m_reader->readFxParams(reader, filter);
}

void CJNProjectXmlService::readMask(QXmlStreamReader& reader, CJNFilter* filter)
{
    m_reader->readMask(reader, filter);
}

void CJNProjectXmlService::readExprVars(QXmlStreamReader& reader, CJNFilter* filter)
{
    m_reader->readExprVars(reader, filter);
}

void CJNProjectXmlService::readClipAttachments(QXmlStreamReader& reader, CJNTrack* track)
{
    m_reader->readClipAttachments(reader, track);
}

void CJNProjectXmlService::readClipAttachments(QXmlStreamReader& reader, CJNClip* clip)
{
    m_reader->readClipAttachments(reader, clip);
}

void CJNProjectXmlService::readFilterAttachments(QXmlStreamReader& reader, CJNFilter* filter)
{
    m_reader->readFilterAttachments(reader, filter);
}

void CJNProjectXmlService::readCaptionAttachments(QXmlStreamReader& reader, CJNTrackCaption* caption)
{
    m_reader->readCaptionAttachments(reader, caption);
}

void CJNProjectXmlService::readCaptions(QXmlStreamReader& reader, CJNVideoTrack* track)
{
    m_reader->readCaptions(reader, track);
}

void CJNProjectXmlService::readCaption(const QXmlStreamAttributes& attributes, CJNTrackCaption* caption)
{
    m_reader->readCaption(attributes, caption);
}

void CJNProjectXmlService::readCompoundCaptions(QXmlStreamReader& reader, CJNVideoTrack* track)
{
    m_reader->readCompoundCaptions(reader, track);
}

void CJNProjectXmlService::readCompoundCaption(QXmlStreamReader& reader,
                                               const QXmlStreamAttributes& attributes,
                                               CJNTrackCompoundCaption* caption)
{
    m_reader->readCompoundCaption(reader, attributes, caption);
}

void CJNProjectXmlService::readStickers(QXmlStreamReader& reader, CJNVideoTrack* track)
{
    m_reader->readStickers(reader, track);
}

void CJNProjectXmlService::readSticker(const QXmlStreamAttributes& attributes, CJNTrackSticker* sticker)
{
    m_reader->readSticker(attributes, sticker);
}

CJNProjectXmlService* JNRegisterProjectXml()
{
    static CJNProjectXmlService service;
    static const bool registered = (JNSetProjectXmlService(&service), true);
    Q_UNUSED(registered);
    return &service;
}

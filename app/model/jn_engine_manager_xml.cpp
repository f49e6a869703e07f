/*
 * Forwards project XML calls made on the engine manager to the persistence service, handing the
 * arguments over as received and returning the service's result where there is one. The write half
 * goes from the whole project down to tracks, clips, captions and stickers, and the read half goes
 * the same way from project to single items. No state is kept here: the running position lives in
 * the stream writer or reader, which is passed by reference and moves on as the service uses it.
 * The service accessor is dereferenced in each call, so the service has to be available first.
 */
#include "app/model/jn_engine_manager.h"

#include "app/model/jn_project_xml_service.h"

// Project XML is written and read by the persistence library; these keep the manager the one place
// callers go to, and forward unchanged.

QByteArray CJNEngineManager::serializeProject(const QWeakPointer<CJNTimeline>& timeline, qint64 rulerDuration,
                                              const QStringList& footages, const QStringList& audioFootages)
{
    // The weak pointer gives this function no hold on the timeline, so an owner elsewhere has to
    // keep it alive during the call. The bytes come back by value and belong to the caller.
    return JNProjectXmlService()->serializeProject(timeline, rulerDuration, footages, audioFootages);
}

void CJNEngineManager::writeProject(QXmlStreamWriter& writer, const QWeakPointer<CJNTimeline>& timeline,
                                    qint64 rulerDuration, const QStringList& footages,
                                    const QStringList& audioFootages)
{
    // Takes the same inputs as serializeProject, but the output goes into the caller's writer, so
    // the caller chooses the device behind it.
    JNProjectXmlService()->writeProject(writer, timeline, rulerDuration, footages, audioFootages);
}

void CJNEngineManager::writeVideoTrack(QXmlStreamWriter& writer, CJNVideoTrack* track, bool clipsOnly)
{
    // The track is borrowed through a plain pointer and passed on as it is, null included.
    JNProjectXmlService()->writeVideoTrack(writer, track, clipsOnly);
}

void CJNEngineManager::writeAudioTrack(QXmlStreamWriter& writer, CJNAudioTrack* track)
{
    JNProjectXmlService()->writeAudioTrack(writer, track);
}

void CJNEngineManager::writeVideoClip(QXmlStreamWriter& writer, CNvProjClip* clip, CJNVideoTrack* track)
{
    // Nothing here compares the clip with the track, so the caller answers for passing a pair that
    // belongs together.
    JNProjectXmlService()->writeVideoClip(writer, clip, track);
}

void CJNEngineManager::writeAudioClip(QXmlStreamWriter& writer, CNvProjClip* clip, CJNAudioTrack* track)
{
    JNProjectXmlService()->writeAudioClip(writer, clip, track);
}

void CJNEngineManager::writeFxParams(QXmlStreamWriter& writer, CNvAppFxInstance* instance, bool packaged)
{
    JNProjectXmlService()->writeFxParams(writer, instance, packaged);
}

void CJNEngineManager::writeAttachments(QXmlStreamWriter& writer, CNvProjObject* object)
{
    JNProjectXmlService()->writeAttachments(writer, object);
}

void CJNEngineManager::writeCaption(QXmlStreamWriter& writer, CNvProjTrackCaption* caption,
                                    bool voiceIdentified, bool related)
{
    // The two flags are neighbouring bools, so swapping them still compiles; keep their order in
    // step with the service's signature.
    JNProjectXmlService()->writeCaption(writer, caption, voiceIdentified, related);
}

void CJNEngineManager::writeCompoundCaption(QXmlStreamWriter& writer, CJNTrackCompoundCaption* caption)
{
    JNProjectXmlService()->writeCompoundCaption(writer, caption);
}

void CJNEngineManager::writeSticker(QXmlStreamWriter& writer, CNvProjTrackAnimatedSticker* sticker)
{
    JNProjectXmlService()->writeSticker(writer, sticker);
}

QSharedPointer<CJNTimeline> CJNEngineManager::openProject(const QString& path, QStringList* footages,
                                                          QStringList* audioFootages)
{
    // The result is a shared pointer, so the timeline lives as long as the caller or another owner
    // holds it. The two list pointers are not looked at here.
    return JNProjectXmlService()->openProject(path, footages, audioFootages);
}

QSharedPointer<CJNTimeline> CJNEngineManager::readProject(const QByteArray& xml,
                                                          const QSharedPointer<CJNTimeline>& timeline,
                                                          QStringList* footages, QStringList* audioFootages)
{
    // Works from bytes in memory instead of a path, and takes a timeline besides returning one.
    // Callers should go on with the returned pointer, as nothing here ties it to the one passed
    // in.
    return JNProjectXmlService()->readProject(xml, timeline, footages, audioFootages);
}

void CJNEngineManager::readFootages(QXmlStreamReader& reader, QStringList& list, bool isAudio)
{
    JNProjectXmlService()->readFootages(reader, list, isAudio);
}

QSharedPointer<CJNTimeline> CJNEngineManager::readTimeline(QXmlStreamReader& reader,
                                                           const QSharedPointer<CJNTimeline>& timeline)
{
    // The reader only runs forward: what the service consumes is gone for the caller, who
    // continues from wherever the reader was left.
    return JNProjectXmlService()->readTimeline(reader, timeline);
}

void CJNEngineManager::readVideoTracks(QXmlStreamReader& reader, CJNTimeline* timeline)
{
    JNProjectXmlService()->readVideoTracks(reader, timeline);
}

void CJNEngineManager::readAudioTracks(QXmlStreamReader& reader, CJNTimeline* timeline)
{
    JNProjectXmlService()->readAudioTracks(reader, timeline);
}

void CJNEngineManager::readVideoClips(QXmlStreamReader& reader, CJNVideoTrack* track, bool useBlackImage,
                                      QList<QSharedPointer<CJNClip>>* clips)
{
    // The list holds shared pointers, so a clip put into it stays alive as long as the list does.
    JNProjectXmlService()->readVideoClips(reader, track, useBlackImage, clips);
}

void CJNEngineManager::readAudioClips(QXmlStreamReader& reader, CJNAudioTrack* track,
                                      QList<QSharedPointer<CJNClip>>* clips)
{
    JNProjectXmlService()->readAudioClips(reader, track, clips);
}

void CJNEngineManager::readVideoClipProperties(QXmlStreamReader& reader,
                                               const QXmlStreamAttributes& attributes, CJNVideoClip* clip,
                                               bool rebuild, bool skipSpeedAndFreeze)
{
    // The attributes come in beside the reader because a QXmlStreamReader offers them only for its
    // current start element; once it moves on to the children they cannot be fetched again.
    JNProjectXmlService()->readVideoClipProperties(reader, attributes, clip, rebuild, skipSpeedAndFreeze);
}

void CJNEngineManager::readAudioClipProperties(QXmlStreamReader& reader,
                                               const QXmlStreamAttributes& attributes, CJNAudioClip* clip,
                                               bool rebuild)
{
    JNProjectXmlService()->readAudioClipProperties(reader, attributes, clip, rebuild);
}

void CJNEngineManager::readAudioClipFxs(QXmlStreamReader& reader, CJNAudioClip* clip, bool rebuild)
{
    JNProjectXmlService()->readAudioClipFxs(reader, clip, rebuild);
}

void CJNEngineManager::readVideoClipFxs(QXmlStreamReader& reader, CJNVideoClip* clip, bool raw, bool rebuild)
{
    // The bool in third place is raw here but rebuild in readAudioClipFxs, so a call copied from
    // one to the other changes its meaning.
    JNProjectXmlService()->readVideoClipFxs(reader, clip, raw, rebuild);
}

void CJNEngineManager::readVideoTransitions(QXmlStreamReader& reader, CJNVideoTrack* track,
                                            QMap<int, QSharedPointer<CJNTransition>>* transitions)
{
    // A QMap holds one value for a key under insert, so a second transition inserted under the
    // same number would replace the first.
    JNProjectXmlService()->readVideoTransitions(reader, track, transitions);
}

void CJNEngineManager::readAudioTransitions(QXmlStreamReader& reader, CJNAudioTrack* track,
                                            QMap<int, QSharedPointer<CJNTransition>>* transitions)
{
    JNProjectXmlService()->readAudioTransitions(reader, track, transitions);
}

void CJNEngineManager::readTimelineVideoFxs(QXmlStreamReader& reader, CJNTimeline* timeline)
{
    JNProjectXmlService()->readTimelineVideoFxs(reader, timeline);
}

void CJNEngineManager::readPositioner(QXmlStreamReader& reader, CJNVideoClip* clip)
{
    JNProjectXmlService()->readPositioner(reader, clip);
}

void CJNEngineManager::readFxParams(QXmlStreamReader& reader, CJNFilter* filter)
{
    JNProjectXmlService()->readFxParams(reader, filter);
}

void CJNEngineManager::readMask(QXmlStreamReader& reader, CJNFilter* filter)
{
    JNProjectXmlService()->readMask(reader, filter);
}

void CJNEngineManager::readExprVars(QXmlStreamReader& reader, CJNFilter* filter)
{
    JNProjectXmlService()->readExprVars(reader, filter);
}

void CJNEngineManager::readClipAttachments(QXmlStreamReader& reader, CJNTrack* track)
{
    // The static type of the second argument picks between this overload and the one for a clip.
    JNProjectXmlService()->readClipAttachments(reader, track);
}

void CJNEngineManager::readClipAttachments(QXmlStreamReader& reader, CJNClip* clip)
{
    JNProjectXmlService()->readClipAttachments(reader, clip);
}

void CJNEngineManager::readFilterAttachments(QXmlStreamReader& reader, CJNFilter* filter)
{
    JNProjectXmlService()->readFilterAttachments(reader, filter);
}

void CJNEngineManager::readCaptionAttachments(QXmlStreamReader& reader, CJNTrackCaption* caption)
{
    JNProjectXmlService()->readCaptionAttachments(reader, caption);
}

void CJNEngineManager::readCaptions(QXmlStreamReader& reader, CJNVideoTrack* track)
{
    JNProjectXmlService()->readCaptions(reader, track);
}

void CJNEngineManager::readCaption(const QXmlStreamAttributes& attributes, CJNTrackCaption* caption)
{
    // Only attributes come in, so this call cannot advance a stream; nested elements are left to
    // whoever holds the reader.
    JNProjectXmlService()->readCaption(attributes, caption);
}

void CJNEngineManager::readCompoundCaptions(QXmlStreamReader& reader, CJNVideoTrack* track)
{
    JNProjectXmlService()->readCompoundCaptions(reader, track);
}

void CJNEngineManager::readCompoundCaption(QXmlStreamReader& reader, const QXmlStreamAttributes& attributes,
                                           CJNTrackCompoundCaption* caption)
{
    // Unlike readCaption this one also gets the reader, so child elements can be read while the
    // attributes keep the values of the start element.
    JNProjectXmlService()->readCompoundCaption(reader, attributes, caption);
}

void CJNEngineManager::readStickers(QXmlStreamReader& reader, CJNVideoTrack* track)
{
    JNProjectXmlService()->readStickers(reader, track);
}

void CJNEngineManager::readSticker(const QXmlStreamAttributes& attributes, CJNTrackSticker* sticker)
{
    // As with readCaption, the attributes are the only input and no stream moves.
    JNProjectXmlService()->readSticker(attributes, sticker);
}

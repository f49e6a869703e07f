#pragma once
// CJNProjectXmlReader: the reading half of the project XML service. It turns project documents and
// their fragments back into the edit model, only through the wrappers' edit operations, so the
// engine's project model stays in step with what the user could have done by hand. The service
// implementation forwards every read operation here.
//
// A whole document (readProject, openProject) is checked before anything is applied: a broken one
// is refused with one log line and changes nothing. Inside an accepted document a value that does
// not parse counts as absent (logged), and an element whose path, time or index is unusable is
// passed over (logged with its line); the readers after it go on.
//
// Reading conventions: every element reader is entered on its start tag and returns on its own end
// tag. GUI thread only.

#include "app/model/jn_project_xml_service.h"

#include <QList>
#include <QMap>
#include <QSharedPointer>

class CJNProjectXmlReader
{
public:
    QSharedPointer<CJNTimeline> openProject(const QString& path, QStringList* footages,
                                            QStringList* audioFootages);
    QSharedPointer<CJNTimeline> readProject(const QByteArray& xml,
                                            const QSharedPointer<CJNTimeline>& timeline,
                                            QStringList* footages, QStringList* audioFootages);
    void readFootages(QXmlStreamReader& reader, QStringList& list, bool isAudio);
    QSharedPointer<CJNTimeline> readTimeline(QXmlStreamReader& reader,
                                             const QSharedPointer<CJNTimeline>& timeline);
    void readVideoTracks(QXmlStreamReader& reader, CJNTimeline* timeline);
    void readAudioTracks(QXmlStreamReader& reader, CJNTimeline* timeline);

    void readVideoClips(QXmlStreamReader& reader, CJNVideoTrack* track, bool useBlackImage,
                        QList<QSharedPointer<CJNClip>>* clips);
    void readAudioClips(QXmlStreamReader& reader, CJNAudioTrack* track,
                        QList<QSharedPointer<CJNClip>>* clips);
    void readVideoClipProperties(QXmlStreamReader& reader, const QXmlStreamAttributes& attributes,
                                 CJNVideoClip* clip, bool rebuild, bool skipSpeedAndFreeze);
    void readAudioClipProperties(QXmlStreamReader& reader, const QXmlStreamAttributes& attributes,
                                 CJNAudioClip* clip, bool rebuild);
    void readAudioClipFxs(QXmlStreamReader& reader, CJNAudioClip* clip, bool rebuild);
    void readVideoClipFxs(QXmlStreamReader& reader, CJNVideoClip* clip, bool raw, bool rebuild);
    void readVideoTransitions(QXmlStreamReader& reader, CJNVideoTrack* track,
                              QMap<int, QSharedPointer<CJNTransition>>* transitions);
    void readAudioTransitions(QXmlStreamReader& reader, CJNAudioTrack* track,
                              QMap<int, QSharedPointer<CJNTransition>>* transitions);
    void readTimelineVideoFxs(QXmlStreamReader& reader, CJNTimeline* timeline);
    void readPositioner(QXmlStreamReader& reader, CJNVideoClip* clip);
    void readFxParams(QXmlStreamReader& reader, CJNFilter* filter);
    void readMask(QXmlStreamReader& reader, CJNFilter* filter);
    void readExprVars(QXmlStreamReader& reader, CJNFilter* filter);
    void readClipAttachments(QXmlStreamReader& reader, CJNTrack* track);
    void readClipAttachments(QXmlStreamReader& reader, CJNClip* clip);
    void readFilterAttachments(QXmlStreamReader& reader, CJNFilter* filter);
    void readCaptionAttachments(QXmlStreamReader& reader, CJNTrackCaption* caption);
    void readCaptions(QXmlStreamReader& reader, CJNVideoTrack* track);
    void readCaption(const QXmlStreamAttributes& attributes, CJNTrackCaption* caption);
    void readCompoundCaptions(QXmlStreamReader& reader, CJNVideoTrack* track);
    void readCompoundCaption(QXmlStreamReader& reader, const QXmlStreamAttributes& attributes,
                             CJNTrackCompoundCaption* caption);
    void readStickers(QXmlStreamReader& reader, CJNVideoTrack* track);
    void readSticker(const QXmlStreamAttributes& attributes, CJNTrackSticker* sticker);

private:
    void applyVideoClipAttributes(const QXmlStreamAttributes& attributes, CJNVideoClip* clip, bool rebuild,
                                  bool skipSpeedAndFreeze);
    void readVideoClipChildren(QXmlStreamReader& reader, CJNVideoClip* clip, bool rebuild);
    void applyAudioClipAttributes(const QXmlStreamAttributes& attributes, CJNAudioClip* clip, bool rebuild);
    void readAudioClipChildren(QXmlStreamReader& reader, CJNAudioClip* clip, bool rebuild);
    void readVideoTrack(QXmlStreamReader& reader, CJNTimeline* timeline);
    void readAudioTrack(QXmlStreamReader& reader, CJNTimeline* timeline);
    void readTrackVideoFxs(QXmlStreamReader& reader);
    void readEffectChildren(QXmlStreamReader& reader, CJNFilter* filter);
    void placeCarrierClips(CJNTimeline* timeline);
};

// The boolean rule of project attributes: empty is false, a base-10 integer is true when non-zero,
// otherwise true exactly for "true" or "yes" in any case.
bool attributeToBool(QStringView value);

// True for a path that names a regular file (a link to one counts). Pipes, devices, folders and
// missing entries are not media: opening them would block or fail.
bool JNIsRegularFile(const QString& path);

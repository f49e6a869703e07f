#pragma once
// CJNProjectXmlReader: the reading half of the project XML service. It turns project documents and
// their fragments back into the edit model, only through the wrappers' edit operations, so the
// engine's project model stays in step with what the user could have done by hand. The service
// implementation forwards every read operation here.
//
// A whole document (readProject, openProject) is parsed once: a linear scan refuses what needs no
// parse (size, document type, depth, attributes per element) before anything is applied, and the
// one stream pass that applies the document checks the rest as it reads. A broken one is refused
// with one log line and changes nothing: what the pass applied before the fault is undone. Inside
// an accepted document a value that does not parse counts as absent (logged), and an element whose
// path, time or index is unusable is passed over (logged with its line); the readers after it go on.
//
// Reading conventions: every element reader is entered on its start tag and returns on its own end
// tag. GUI thread only. The operations are those of IJNProjectXmlReading (described there).

#include "app/model/jn_project_xml_service.h"

#include <QList>
#include <QMap>
#include <QSharedPointer>

class CJNProjectXmlReader : public virtual IJNProjectXmlReading
{
public:
    QSharedPointer<CJNTimeline> openProject(const QString& path, QStringList* footages,
                                            QStringList* audioFootages) override;
    QSharedPointer<CJNTimeline> readProject(const QByteArray& xml,
                                            const QSharedPointer<CJNTimeline>& timeline,
                                            QStringList* footages, QStringList* audioFootages) override;
    void readFootages(QXmlStreamReader& reader, QStringList& list, bool isAudio) override;
    QSharedPointer<CJNTimeline> readTimeline(QXmlStreamReader& reader,
                                             const QSharedPointer<CJNTimeline>& timeline) override;
    void readVideoTracks(QXmlStreamReader& reader, CJNTimeline* timeline) override;
    void readAudioTracks(QXmlStreamReader& reader, CJNTimeline* timeline) override;

    void readVideoClips(QXmlStreamReader& reader, CJNVideoTrack* track, bool useBlackImage,
                        QList<QSharedPointer<CJNClip>>* clips) override;
    void readAudioClips(QXmlStreamReader& reader, CJNAudioTrack* track,
                        QList<QSharedPointer<CJNClip>>* clips) override;
    void readVideoClipProperties(QXmlStreamReader& reader, const QXmlStreamAttributes& attributes,
                                 CJNVideoClip* clip, bool rebuild, bool skipSpeedAndFreeze) override;
    void readAudioClipProperties(QXmlStreamReader& reader, const QXmlStreamAttributes& attributes,
                                 CJNAudioClip* clip, bool rebuild) override;
    void readAudioClipFxs(QXmlStreamReader& reader, CJNAudioClip* clip, bool rebuild) override;
    void readVideoClipFxs(QXmlStreamReader& reader, CJNVideoClip* clip, bool raw, bool rebuild) override;
    void readVideoTransitions(QXmlStreamReader& reader, CJNVideoTrack* track,
                              QMap<int, QSharedPointer<CJNTransition>>* transitions) override;
    void readAudioTransitions(QXmlStreamReader& reader, CJNAudioTrack* track,
                              QMap<int, QSharedPointer<CJNTransition>>* transitions) override;
    void readTimelineVideoFxs(QXmlStreamReader& reader, CJNTimeline* timeline) override;
    void readPositioner(QXmlStreamReader& reader, CJNVideoClip* clip) override;
    void readFxParams(QXmlStreamReader& reader, CJNFilter* filter) override;
    void readMask(QXmlStreamReader& reader, CJNFilter* filter) override;
    void readExprVars(QXmlStreamReader& reader, CJNFilter* filter) override;
    void readClipAttachments(QXmlStreamReader& reader, CJNTrack* track) override;
    void readClipAttachments(QXmlStreamReader& reader, CJNClip* clip) override;
    void readFilterAttachments(QXmlStreamReader& reader, CJNFilter* filter) override;
    void readCaptionAttachments(QXmlStreamReader& reader, CJNTrackCaption* caption) override;
    void readCaptions(QXmlStreamReader& reader, CJNVideoTrack* track) override;
    void readCaption(const QXmlStreamAttributes& attributes, CJNTrackCaption* caption) override;
    void readCompoundCaptions(QXmlStreamReader& reader, CJNVideoTrack* track) override;
    void readCompoundCaption(QXmlStreamReader& reader, const QXmlStreamAttributes& attributes,
                             CJNTrackCompoundCaption* caption) override;
    void readStickers(QXmlStreamReader& reader, CJNVideoTrack* track) override;
    void readSticker(const QXmlStreamAttributes& attributes, CJNTrackSticker* sticker) override;

private:
    // What a whole-document read changed outside the document's own new objects, so that a read
    // whose document turns out broken half way can be undone.
    struct SDocumentRead;

    // The one stream pass of a whole document that passed the scan (JNScanXmlDocument): the
    // document is applied as it is read and checked as it goes (well-formedness, encoding, the
    // timeline's attributes). When the pass fails, what it applied is undone and the refusal
    // logged under `entry`; null is returned.
    QSharedPointer<CJNTimeline> readScannedDocument(const char* entry, const QByteArray& xml,
                                                    const QSharedPointer<CJNTimeline>& timeline,
                                                    QStringList* footages, QStringList* audioFootages);
    // Notes the timeline's state before the first change of a whole-document read; false when its
    // content could not be kept (the read must then change nothing).
    bool keepBeforeChange(CJNTimeline* timeline);
    void undoDocumentRead(const SDocumentRead& read);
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

    SDocumentRead* m_documentRead = nullptr; // the whole-document read under way, if any
};

// The boolean rule of project attributes: empty is false, a base-10 integer is true when non-zero,
// otherwise true exactly for "true" or "yes" in any case.
bool attributeToBool(QStringView value);

// True for a path that names a regular file (a link to one counts). Pipes, devices, folders and
// missing entries are not media: opening them would block or fail.
bool JNIsRegularFile(const QString& path);

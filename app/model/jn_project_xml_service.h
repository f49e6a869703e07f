#pragma once
// The project XML service: the one writer and reader of the editor's project format (drafts, undo
// snapshots, the clip clipboard, property copies and track rebuilds). The edit model sits below the
// persistence library, so it reaches the format only through this interface; app/persistence
// implements it and registers the implementation with JNSetProjectXmlService (through its
// JNRegisterProjectXml). The engine manager's project-XML operations forward here unchanged.
//
// Every operation runs on the GUI thread. Writers take the engine object (and the wrapper that
// holds it where they need one) and write one element with its children; a null object writes
// nothing. Readers apply one element (or a list of elements up to its end tag) to the objects
// passed in.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QWeakPointer>

class QXmlStreamWriter;
class QXmlStreamReader;
class QXmlStreamAttributes;

// Edit-model wrappers.
class CJNTimeline;
class CJNTrack;
class CJNVideoTrack;
class CJNAudioTrack;
class CJNClip;
class CJNVideoClip;
class CJNAudioClip;
class CJNTransition;
class CJNVideoTransition;
class CJNAudioTransition;
class CJNFilter;
class CJNTimelineFilter;
class CJNTrackCaption;
class CJNTrackCompoundCaption;
class CJNTrackSticker;

// Engine project model.
class CNvProjObject;
class CNvProjClip;
class CNvProjTrackCaption;
class CNvProjTrackAnimatedSticker;
class CNvAppFxInstance;

// The writing half of the service; CJNProjectXmlWriter implements it.
class IJNProjectXmlWriting
{
public:
    virtual ~IJNProjectXmlWriting() = default;

    // The whole project as a document with the root "JNProject" (only the root and the footage
    // lists when the timeline is gone); empty when the document could not be written.
    virtual QByteArray serializeProject(const QWeakPointer<CJNTimeline>& timeline, qint64 rulerDuration,
                                        const QStringList& footages, const QStringList& audioFootages) = 0;
    // The "JNProject" element on an open writer.
    virtual void writeProject(QXmlStreamWriter& writer, const QWeakPointer<CJNTimeline>& timeline,
                              qint64 rulerDuration, const QStringList& footages,
                              const QStringList& audioFootages) = 0;
    // One "videoTrack"; clipsOnly (the reduced form of track rebuilds) ends it after "transitions".
    virtual void writeVideoTrack(QXmlStreamWriter& writer, CJNVideoTrack* track, bool clipsOnly) = 0;
    // One "audioTrack".
    virtual void writeAudioTrack(QXmlStreamWriter& writer, CJNAudioTrack* track) = 0;
    // One "video" element for an engine video clip of the given track.
    virtual void writeVideoClip(QXmlStreamWriter& writer, CNvProjClip* clip, CJNVideoTrack* track) = 0;
    // One "audio" element for an engine audio clip of the given track.
    virtual void writeAudioClip(QXmlStreamWriter& writer, CNvProjClip* clip, CJNAudioTrack* track) = 0;
    // The "fxParams" child of an effect element; packaged for an effect made from a package.
    virtual void writeFxParams(QXmlStreamWriter& writer, CNvAppFxInstance* instance, bool packaged) = 0;
    // The "attachments" child of any engine project object.
    virtual void writeAttachments(QXmlStreamWriter& writer, CNvProjObject* object) = 0;
    // One "caption"; the two flags are written as the integers 0 and 1.
    virtual void writeCaption(QXmlStreamWriter& writer, CNvProjTrackCaption* caption, bool voiceIdentified,
                              bool related) = 0;
    // One "compoundCaption" with its "captionItem" children.
    virtual void writeCompoundCaption(QXmlStreamWriter& writer, CJNTrackCompoundCaption* caption) = 0;
    // One "sticker".
    virtual void writeSticker(QXmlStreamWriter& writer, CNvProjTrackAnimatedSticker* sticker) = 0;
};

// The reading half of the service; CJNProjectXmlReader implements it.
class IJNProjectXmlReading
{
public:
    virtual ~IJNProjectXmlReading() = default;

    // Reads the project file at path into a new timeline; null on failure.
    virtual QSharedPointer<CJNTimeline> openProject(const QString& path, QStringList* footages,
                                                    QStringList* audioFootages) = 0;
    // Reads a whole document into timeline (null: into a new one). The document is checked first:
    // a broken one changes nothing and gives null.
    virtual QSharedPointer<CJNTimeline> readProject(const QByteArray& xml,
                                                    const QSharedPointer<CJNTimeline>& timeline,
                                                    QStringList* footages, QStringList* audioFootages) = 0;
    virtual void readFootages(QXmlStreamReader& reader, QStringList& list, bool isAudio) = 0;
    virtual QSharedPointer<CJNTimeline> readTimeline(QXmlStreamReader& reader,
                                                     const QSharedPointer<CJNTimeline>& timeline) = 0;
    virtual void readVideoTracks(QXmlStreamReader& reader, CJNTimeline* timeline) = 0;
    virtual void readAudioTracks(QXmlStreamReader& reader, CJNTimeline* timeline) = 0;

    // Clip lists up to the end of "videos"/"audios". With a clip list (rebuild mode) each element
    // yields a new wrapper bound to the engine clip at its "inPoint", appended to the list; without
    // one the clips are added to the track anew.
    virtual void readVideoClips(QXmlStreamReader& reader, CJNVideoTrack* track, bool useBlackImage,
                                QList<QSharedPointer<CJNClip>>* clips) = 0;
    virtual void readAudioClips(QXmlStreamReader& reader, CJNAudioTrack* track,
                                QList<QSharedPointer<CJNClip>>* clips) = 0;
    // The attributes and children of one "video"/"audio" element, applied to an existing clip.
    virtual void readVideoClipProperties(QXmlStreamReader& reader, const QXmlStreamAttributes& attributes,
                                         CJNVideoClip* clip, bool rebuild, bool skipSpeedAndFreeze) = 0;
    virtual void readAudioClipProperties(QXmlStreamReader& reader, const QXmlStreamAttributes& attributes,
                                         CJNAudioClip* clip, bool rebuild) = 0;
    virtual void readAudioClipFxs(QXmlStreamReader& reader, CJNAudioClip* clip, bool rebuild) = 0;
    virtual void readVideoClipFxs(QXmlStreamReader& reader, CJNVideoClip* clip, bool raw, bool rebuild) = 0;
    // Transitions up to the end of "transitions". With a map (rebuild mode) each element yields a
    // wrapper bound to the track's existing transition at its "index", stored under that index.
    virtual void readVideoTransitions(QXmlStreamReader& reader, CJNVideoTrack* track,
                                      QMap<int, QSharedPointer<CJNTransition>>* transitions) = 0;
    virtual void readAudioTransitions(QXmlStreamReader& reader, CJNAudioTrack* track,
                                      QMap<int, QSharedPointer<CJNTransition>>* transitions) = 0;
    virtual void readTimelineVideoFxs(QXmlStreamReader& reader, CJNTimeline* timeline) = 0;
    virtual void readPositioner(QXmlStreamReader& reader, CJNVideoClip* clip) = 0;
    virtual void readFxParams(QXmlStreamReader& reader, CJNFilter* filter) = 0;
    virtual void readMask(QXmlStreamReader& reader, CJNFilter* filter) = 0;
    virtual void readExprVars(QXmlStreamReader& reader, CJNFilter* filter) = 0;
    // "attachments" of a track, a clip, an effect or a caption.
    virtual void readClipAttachments(QXmlStreamReader& reader, CJNTrack* track) = 0;
    virtual void readClipAttachments(QXmlStreamReader& reader, CJNClip* clip) = 0;
    virtual void readFilterAttachments(QXmlStreamReader& reader, CJNFilter* filter) = 0;
    virtual void readCaptionAttachments(QXmlStreamReader& reader, CJNTrackCaption* caption) = 0;
    virtual void readCaptions(QXmlStreamReader& reader, CJNVideoTrack* track) = 0;
    // Attributes only.
    virtual void readCaption(const QXmlStreamAttributes& attributes, CJNTrackCaption* caption) = 0;
    virtual void readCompoundCaptions(QXmlStreamReader& reader, CJNVideoTrack* track) = 0;
    // Attributes, then the "captionItem" children up to the end tag "compoundCaption".
    virtual void readCompoundCaption(QXmlStreamReader& reader, const QXmlStreamAttributes& attributes,
                                     CJNTrackCompoundCaption* caption) = 0;
    virtual void readStickers(QXmlStreamReader& reader, CJNVideoTrack* track) = 0;
    // Attributes only.
    virtual void readSticker(const QXmlStreamAttributes& attributes, CJNTrackSticker* sticker) = 0;
};

// The whole service. The halves are virtual bases so that one object can join a writer and a reader
// that each implement their half (see CJNProjectXmlService) without forwarding every operation.
class IJNProjectXmlService : public virtual IJNProjectXmlWriting, public virtual IJNProjectXmlReading
{
public:
    ~IJNProjectXmlService() override = default;
};

// Registers the service (null unregisters). The caller keeps ownership.
void JNSetProjectXmlService(IJNProjectXmlService* service);
// The registered service; never null: without one, an object whose every operation logs
// "project XML service is not available" and fails (writers write nothing, readers change nothing).
IJNProjectXmlService* JNProjectXmlService();

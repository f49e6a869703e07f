/*
 * Holds the one pointer through which the edit model reaches the project format, and a substitute
 * object for the time when that pointer is null. JNSetProjectXmlService stores the pointer and
 * JNProjectXmlService reads it on each call, so callers get a usable object before registration
 * and after it is withdrawn. The substitute overrides the whole interface with operations that log
 * a warning and give back an empty result.
 */
#include "app/model/jn_project_xml_service.h"

#include <QDebug>

#include <atomic>

namespace {

// Stands in while no persistence library has registered itself: every operation says so and fails,
// so an edit-model call made too early is visible in the log instead of silently doing nothing.
class CJNUnavailableProjectXmlService final : public IJNProjectXmlService
{
    // One shared text, so a search of the log for it finds a call whichever operation was asked
    // for; the text does not say which one it was.
    static void complain() { qWarning("project XML service is not available"); }

public:
    // The empty array is also what the interface gives for a document that could not be written,
    // so callers need only one check for both.
    QByteArray serializeProject(const QWeakPointer<CJNTimeline>&, qint64, const QStringList&,
                                const QStringList&) override
    {
        complain();
        return {};
    }
    void writeProject(QXmlStreamWriter&, const QWeakPointer<CJNTimeline>&, qint64, const QStringList&,
                      const QStringList&) override
    {
        complain();
    }
    // The writers return nothing, so their caller sees no error: the stream stays as it was, and a
    // fragment built this way simply lacks the element.
    void writeVideoTrack(QXmlStreamWriter&, CJNVideoTrack*, bool) override { complain(); }
    void writeAudioTrack(QXmlStreamWriter&, CJNAudioTrack*) override { complain(); }
    void writeVideoClip(QXmlStreamWriter&, CNvProjClip*, CJNVideoTrack*) override { complain(); }
    void writeAudioClip(QXmlStreamWriter&, CNvProjClip*, CJNAudioTrack*) override { complain(); }
    void writeFxParams(QXmlStreamWriter&, CNvAppFxInstance*, bool) override { complain(); }
    void writeAttachments(QXmlStreamWriter&, CNvProjObject*) override { complain(); }
    void writeCaption(QXmlStreamWriter&, CNvProjTrackCaption*, bool, bool) override { complain(); }
    void writeCompoundCaption(QXmlStreamWriter&, CJNTrackCompoundCaption*) override { complain(); }
    void writeSticker(QXmlStreamWriter&, CNvProjTrackAnimatedSticker*) override { complain(); }

    // The null pointer is the failure sign. The two footage lists are not touched and keep what
    // the caller had in them.
    QSharedPointer<CJNTimeline> openProject(const QString&, QStringList*, QStringList*) override
    {
        complain();
        return {};
    }
    // Gives null even when a timeline was passed in, and leaves that timeline unchanged, just as a
    // broken document would.
    QSharedPointer<CJNTimeline> readProject(const QByteArray&, const QSharedPointer<CJNTimeline>&,
                                            QStringList*, QStringList*) override
    {
        complain();
        return {};
    }
    // The readers here do not advance the stream. A caller that loops over elements must move on
    // by itself rather than wait for the end tag to have been consumed.
    void readFootages(QXmlStreamReader&, QStringList&, bool) override { complain(); }
    QSharedPointer<CJNTimeline> readTimeline(QXmlStreamReader&, const QSharedPointer<CJNTimeline>&) override
    {
        complain();
        return {};
    }
    void readVideoTracks(QXmlStreamReader&, CJNTimeline*) override { complain(); }
    void readAudioTracks(QXmlStreamReader&, CJNTimeline*) override { complain(); }
    void readVideoClips(QXmlStreamReader&, CJNVideoTrack*, bool, QList<QSharedPointer<CJNClip>>*) override
    {
        complain();
    }
    void readAudioClips(QXmlStreamReader&, CJNAudioTrack*, QList<QSharedPointer<CJNClip>>*) override
    {
        complain();
    }
    void readVideoClipProperties(QXmlStreamReader&, const QXmlStreamAttributes&, CJNVideoClip*, bool,
                                 bool) override
    {
        complain();
    }
    void readAudioClipProperties(QXmlStreamReader&, const QXmlStreamAttributes&, CJNAudioClip*, bool) override
    {
        complain();
    }
    void readAudioClipFxs(QXmlStreamReader&, CJNAudioClip*, bool) override { complain(); }
    void readVideoClipFxs(QXmlStreamReader&, CJNVideoClip*, bool, bool) override { complain(); }
    void readVideoTransitions(QXmlStreamReader&, CJNVideoTrack*,
                              QMap<int, QSharedPointer<CJNTransition>>*) override
    {
        complain();
    }
    void readAudioTransitions(QXmlStreamReader&, CJNAudioTrack*,
                              QMap<int, QSharedPointer<CJNTransition>>*) override
    {
        complain();
    }
    void readTimelineVideoFxs(QXmlStreamReader&, CJNTimeline*) override { complain(); }
    void readPositioner(QXmlStreamReader&, CJNVideoClip*) override { complain(); }
    void readFxParams(QXmlStreamReader&, CJNFilter*) override { complain(); }
    void readMask(QXmlStreamReader&, CJNFilter*) override { complain(); }
    void readExprVars(QXmlStreamReader&, CJNFilter*) override { complain(); }
    // Two overloads, for a track and for a clip: a new operation in the interface needs its
    // override here as well, or this class turns abstract and cannot be created below.
    void readClipAttachments(QXmlStreamReader&, CJNTrack*) override { complain(); }
    void readClipAttachments(QXmlStreamReader&, CJNClip*) override { complain(); }
    void readFilterAttachments(QXmlStreamReader&, CJNFilter*) override { complain(); }
    void readCaptionAttachments(QXmlStreamReader&, CJNTrackCaption*) override { complain(); }
    void readCaptions(QXmlStreamReader&, CJNVideoTrack*) override { complain(); }
    void readCaption(const QXmlStreamAttributes&, CJNTrackCaption*) override { complain(); }
    void readCompoundCaptions(QXmlStreamReader&, CJNVideoTrack*) override { complain(); }
    void readCompoundCaption(QXmlStreamReader&, const QXmlStreamAttributes&,
                             CJNTrackCompoundCaption*) override
    {
        complain();
    }
    void readStickers(QXmlStreamReader&, CJNVideoTrack*) override { complain(); }
    void readSticker(const QXmlStreamAttributes&, CJNTrackSticker*) override { complain(); }
};

// A borrowed pointer, never deleted here. It starts as null by constant initialisation, so it can
// be read even while static objects of other sources are still being set up.
std::atomic<IJNProjectXmlService*> g_service{nullptr};

} // namespace

// The object must outlive its registration: pass null before destroying it. A second call replaces
// the first service without touching it.
void JNSetProjectXmlService(IJNProjectXmlService* service)
{
    g_service.store(service);
}

IJNProjectXmlService* JNProjectXmlService()
{
    // Loaded once into a local, so the pointer tested is the pointer returned even if the
    // registration changes in between.
    if (IJNProjectXmlService* service = g_service.load())
        return service;
    // Made at the first call that needs it and then shared; it has no state, so handing the same
    // object to everyone does no harm.
    static CJNUnavailableProjectXmlService unavailable;
    return &unavailable;
}

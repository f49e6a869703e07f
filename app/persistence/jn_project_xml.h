#pragma once
// The project XML service as the edit model sees it: one object joining the writer and the reader,
// registered with the model by JNRegisterProjectXml. The program and the tests call that once at
// start-up; later calls keep the first registration.

#include "app/model/jn_project_xml_service.h"

#include <memory>

class CJNProjectXmlWriter;
class CJNProjectXmlReader;

class CJNProjectXmlService final : public IJNProjectXmlService
{
public:
    CJNProjectXmlService();
    ~CJNProjectXmlService() override;
    CJNProjectXmlService(const CJNProjectXmlService&) = delete;
    CJNProjectXmlService& operator=(const CJNProjectXmlService&) = delete;

    CJNProjectXmlWriter& writer() { return *m_writer; }
    CJNProjectXmlReader& reader() { return *m_reader; }

    QByteArray serializeProject(const QWeakPointer<CJNTimeline>& timeline, qint64 rulerDuration,
                                const QStringList& footages, const QStringList& audioFootages) override;
    void writeProject(QXmlStreamWriter& writer, const QWeakPointer<CJNTimeline>& timeline,
                      qint64 rulerDuration, const QStringList& footages,
                      const QStringList& audioFootages) override;
    void writeVideoTrack(QXmlStreamWriter& writer, CJNVideoTrack* track, bool clipsOnly) override;
    void writeAudioTrack(QXmlStreamWriter& writer, CJNAudioTrack* track) override;
    void writeVideoClip(QXmlStreamWriter& writer, CNvProjClip* clip, CJNVideoTrack* track) override;
    void writeAudioClip(QXmlStreamWriter& writer, CNvProjClip* clip, CJNAudioTrack* track) override;
    void writeFxParams(QXmlStreamWriter& writer, CNvAppFxInstance* instance, bool packaged) override;
    void writeAttachments(QXmlStreamWriter& writer, CNvProjObject* object) override;
    void writeCaption(QXmlStreamWriter& writer, CNvProjTrackCaption* caption, bool voiceIdentified,
                      bool related) override;
    void writeCompoundCaption(QXmlStreamWriter& writer, CJNTrackCompoundCaption* caption) override;
    void writeSticker(QXmlStreamWriter& writer, CNvProjTrackAnimatedSticker* sticker) override;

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
    std::unique_ptr<CJNProjectXmlWriter> m_writer;
    std::unique_ptr<CJNProjectXmlReader> m_reader;
};

// Registers the process's one project XML service with the edit model (once; later calls keep it)
// and returns it.
CJNProjectXmlService* JNRegisterProjectXml();

#pragma once
// CJNProjectXmlWriter: writes the edit model (the wrappers and the engine objects they hold) as
// project XML: whole projects (drafts and undo snapshots) and the single-element fragments of the
// clip clipboard, property copies, track rebuilds and item moves. It only reads the model, with one
// visible exception: a timeline in asset-preview mode loses its preview items before it is written.
//
// The bytes are deterministic: the same model gives the same document (attachments in key order,
// expression variables sorted by name), which the undo history relies on to compare snapshots.
// GUI thread only.

#include "app/model/jn_project_xml_service.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QWeakPointer>

class QXmlStreamWriter;
class CJNTimeline;
class CJNVideoTrack;
class CJNAudioTrack;
class CJNVideoClip;
class CJNTrackCaption;
class CJNTrackCompoundCaption;
class CJNTrackSticker;
class CNvAppFxInstance;
class CNvProjAppFx;
class CNvProjClip;
class CNvProjObject;
class CNvProjTrackAnimatedSticker;
class CNvProjTrackCaption;
class CNvProjTransition;
class CNvProjVideoClip;
class CNvStreamingContext;

// The root element's view-state attributes and the program version, as the engine manager keeps
// them; a test or benchmark may hand in its own.
struct SJNProjectViewState
{
    QString version;
    qint64 rulerSliderValue = 0;
    qint64 lastSeekPos = 0;
    qint32 lastScrollBarValue = 0;
};

class CJNProjectXmlWriter : public virtual IJNProjectXmlWriting
{
public:
    CJNProjectXmlWriter();

    // The whole project as a document (only the root and footages when the timeline is gone);
    // empty when the XML writer failed.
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

    // Replaces where the view state comes from (default: the engine manager's fields and the
    // version file); for tests and benchmarks that write without a manager.
    void setViewState(const SJNProjectViewState& state);
    // Media information for the raw effects' picture sizes (default: the streaming context of the
    // clip's project, or the process's one).
    void setStreamingContext(CNvStreamingContext* context) { m_streamingContext = context; }

private:
    class CPass;
    friend class CPass;

    void writeVideoClipElement(QXmlStreamWriter& writer, CNvProjVideoClip* clip, CJNVideoClip* wrapper);
    void writeClipEffects(QXmlStreamWriter& writer, CNvProjVideoClip* clip, bool raw);
    void writePositioner(QXmlStreamWriter& writer, CNvProjVideoClip* clip);
    // The path to write for a clip: the user's file ("oriPath") while the clip shows a stand-in for
    // a missing one, else its own path.
    QString savedClipPath(CNvProjClip* clip);
    bool rawPictureSize(const QString& path, CNvProjClip* clip, int* width, int* height);
    SJNProjectViewState viewState() const;
    void forgetFiles();

    int m_passDepth = 0;
    bool m_customViewState = false;
    SJNProjectViewState m_viewState;
    CNvStreamingContext* m_streamingContext = nullptr;
    // The stand-in media files, looked up once per document.
    bool m_substitutesKnown = false;
    QStringList m_substitutePaths;
    // Raw picture sizes by path within one document (a clip with several raw effects asks once).
    struct SRawSize
    {
        bool valid = false;
        int width = 0;
        int height = 0;
    };
    QHash<QString, SRawSize> m_rawSizes;
};

#pragma once
// CJNEngineManager: the application's single gateway into the media engine. It owns the streaming
// context and the application's timelines (the main timeline being edited, and the private preview,
// music-preview and crop timelines that are replaced whole on each request), drives playback, seek,
// grab and export of any of them, installs downloaded packages, and keeps a few small services: the
// image-thumbnail cache of the clip blocks and a line log. Project XML is written and read by the
// persistence library behind the project-XML service; the manager keeps the operation names as
// thin forwarders so callers have one place to go.
//
// GUI thread only. Every operation refuses quietly (false, null, 0, empty) when the engine failed
// to start.

#include "app/model/jn_asset_item_info.h"
#include "app/model/jn_clipboard_item.h"
#include "engine/foundation/nv_rational.h"
#include "engine/foundation/nv_types.h"
#include "engine/foundation/nv_variant.h"
#include "engine/media/frames/nv_video_resolution.h"
#include "engine/project/nv_audio_resolution.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWeakPointer>

#include <cstdint>

class CJNAudioClip;
class CJNAudioTrack;
class CJNClip;
class CJNFilter;
class CJNTimeline;
class CJNTrack;
class CJNTrackCaption;
class CJNTrackCompoundCaption;
class CJNTrackSticker;
class CJNTransition;
class CJNVideoClip;
class CJNVideoTrack;
class CNvAppFxInstance;
class CNvMediaFileConvertor;
class CNvProjClip;
class CNvProjObject;
class CNvProjTrackAnimatedSticker;
class CNvProjTrackCaption;
class QDateTime;
class QXmlStreamAttributes;
class QXmlStreamReader;
class QXmlStreamWriter;
class CNvStreamingContext;
struct SNvAVFileInfo;
class INvStreamingContextCallback;
class QWidget;

// The result code of a refused callback registration.
constexpr uint32_t JN_ENGINE_INVALID_ARGUMENT = 0x86666001u;
// Creation flags of the streaming context the application runs.
constexpr uint32_t JN_STREAMING_CONTEXT_FLAGS = 0x20004u;

class CJNEngineManager : public QObject
{
    Q_OBJECT

public:
    // The single manager, created on first use and never destroyed during the run.
    static CJNEngineManager* getInstance();
    // The manager when it exists, without making one.
    static CJNEngineManager* existingInstance();
    // The engine the application's widgets go through: the manager's own context, or the one the
    // process opened without a manager (a single widget under test). Null when there is none.
    static CNvStreamingContext* engineContext();
    // What the engine reads of a media file; false when there is no engine or it cannot read it.
    static bool readMediaInfo(const QString& path, SNvAVFileInfo* info);

    CJNEngineManager();
    ~CJNEngineManager() override;
    CJNEngineManager(const CJNEngineManager&) = delete;
    CJNEngineManager& operator=(const CJNEngineManager&) = delete;

    // The engine entry object; null when the engine failed to start.
    CNvStreamingContext* streamingContext() const { return m_streamingContext; }

    // --- Timelines ---------------------------------------------------------------------------

    // A new timeline wrapper with its engine timeline attached; the caller owns it. Null when
    // there is no engine or the engine refuses the values.
    CJNTimeline* createTimeline(const SNvVideoResolution& videoResolution, const SNvRational& frameRate,
                                const SNvAudioResolution& audioResolution, int32_t flags);
    bool removeTimeline(CJNTimeline* timeline);
    // The project being edited, created on first request (with the background track when asked).
    CJNTimeline* getMainTimeline(bool withBackground = true);
    CJNTimeline* createPreviewTimeline(SJNAssetItemInfo item);
    CJNTimeline* createMusicPreviewTimeline(SJNAssetItemInfo item, QWidget* liveWindow);
    CJNTimeline* createCropTimeline(const QString& filePath);
    // The shared owners of the private timelines, for widgets that keep weak pointers to them.
    QSharedPointer<CJNTimeline> mainTimelinePointer() const { return m_mainTimeline; }
    QSharedPointer<CJNTimeline> previewTimelinePointer() const { return m_previewTimeline; }
    QSharedPointer<CJNTimeline> musicPreviewTimelinePointer() const { return m_musicPreviewTimeline; }
    QSharedPointer<CJNTimeline> cropTimelinePointer() const { return m_cropTimeline; }

    bool connectTimelineWithLiveWindow(CJNTimeline* timeline, QWidget* liveWindow);
    void disconnectLiveWindow(QWidget* liveWindow);
    uint32_t setStreamingContextCallback(INvStreamingContextCallback* callback);

    bool needsRulerFit() const { return m_needsRulerFit; }
    void setNeedsRulerFit(bool needs) { m_needsRulerFit = needs; }

    // Media that stands in for missing or empty media, beside the program; restored from the
    // embedded copies when missing.
    QString defaultBlackImagePath();
    QString missingAudioPath();
    QString missingImagePath();
    QString missingVideoPath();
    QString transparentImagePath();

    // --- Playback, export and grabbing --------------------------------------------------------

    bool playbackTimeline(CJNTimeline* timeline, int64_t start, int64_t end, int32_t videoSizeMode = 0,
                          bool preload = true, int32_t flags = 0);
    bool seekTimeline(CJNTimeline* timeline, int64_t time, int32_t videoSizeMode = 0, int32_t flags = 0);
    void stop(int32_t flags = 0);
    int32_t getStreamingEngineState();
    int64_t getTimelineCurrentPosition(CJNTimeline* timeline);
    // Exports the timeline at `outputHeight` lines, the width following the timeline's shape, both
    // rounded up to even only: the engine's rounding to 16 is never asked for.
    bool compileTimeline(CJNTimeline* timeline, int64_t start, int64_t end, const QString& outputPath,
                         int32_t outputHeight, const CNvMap<CNvString, CNvVariant>& configuration,
                         int32_t flags);
    QImage grabImageFromTimeline(CJNTimeline* timeline, int64_t time, int32_t scaleNum = 1,
                                 int32_t scaleDen = 1, int32_t flags = 0);

    // --- Services -----------------------------------------------------------------------------

    // The package id when the package was installed or already was; empty otherwise.
    QString installAssetPackage(const QString& packageFilePath, int32_t assetType);
    void refreshImageThumbnails(const QStringList& paths, const QStringList& keep);
    void releaseThumbnail(const QString& path);
    // The picture of an imported image file, kept with use count 0 (replacing an entry of the path)
    // until the timeline's use counts are rebuilt.
    void setImageThumbnail(const QString& path, const QImage& image);
    // The cached picture of an image file (60×50, or the full picture of an imported file); a null
    // image when there is none.
    QImage imageThumbnail(const QString& path) const;
    bool hasImageThumbnail(const QString& path) const { return m_imageThumbnails.contains(path); }
    // Appends "text --time<ms since the epoch>" as one line; an empty path means the application's
    // log file, which lies inside the engine's log folder.
    void writeLog(const QString& text, const QString& filePath = QString());
    QString logPath() const { return m_logPath; }

    // --- Reversed clips -----------------------------------------------------------------------

    // Remembers, for the project being edited, the reversed copy made of a forward file. A clip's
    // wrappers are made again from its engine clip (undo, redo, a structural edit of its track),
    // which knows only the file it plays; the pair kept here lets them know both files again, so
    // reversing once more switches files instead of converting the whole file again.
    void rememberReversedFile(const QString& forward, const QString& reversed);
    // When `path` is the forward or the reversed file of a pair remembered for the current project:
    // true, with both files set. Otherwise false, and *forward and *reversed stay as they were.
    bool reversePairOf(const QString& path, QString* forward, QString* reversed) const;

    // Reversing a clip (jn_engine_manager_reverse.cpp). The engine cannot play a file backwards: a
    // conversion writes a reversed copy of the clip's file into the project's draft folder and the
    // clip then plays it; the clip keeps both files, so later reverses only switch. Each switch
    // keeps the same stretch of picture: [i, o) of a file of duration d becomes [d - o, d - i).
    enum class EReverseStep
    {
        Refused,         // nothing changed
        Switched,        // the clip plays the other file of its pair
        NeedsConversion, // the clip plays its forward file and has no reversed copy yet
    };
    static EReverseStep switchReversedFile(CJNClip* clip);
    // Starts the one reverse conversion of the process: `sourcePath` (a video file) reversed into
    // the project's draft folder (the project gets a draft id when it has none) for `clip`. False,
    // with nothing kept, when a conversion runs already, the file is no video, the project id names
    // no draft folder or the convertor does not take the task. The convertor reports on its own
    // threads; the reports are taken on the GUI thread: progress is emitted as
    // reverseConversionProgress, a finish ends the conversion (finishReverseConversion, or on an
    // error code a log line) and emits reverseConversionEnded.
    bool startReverseConversion(CNvMediaFileConvertor* convertor, CJNClip* clip, const QString& sourcePath);
    bool isReverseConverting() const { return !m_reverseClip.isNull() || !m_reverseTarget.isEmpty(); }
    // The running conversion's file is written: the clip plays it and the pair is remembered. True
    // when the clip switched; either way the conversion is over and reverseConversionEnded emitted.
    bool finishReverseConversion();
    // Gives the running conversion up: whatever it still reports is stale, and a file it still
    // finishes is removed.
    void abandonReverseConversion();
    // folder + "/yyyyMMdd_hhmmss.mp4" at `now`, with "_n" added when that name is taken or was
    // already handed out by this process. GUI thread only.
    static QString makeReverseTargetPath(const QString& folder, const QDateTime& now);

    // --- Project XML (forwarded to the registered project-XML service) -----------------------

    QByteArray serializeProject(const QWeakPointer<CJNTimeline>& timeline, qint64 rulerDuration,
                                const QStringList& footages, const QStringList& audioFootages);
    void writeProject(QXmlStreamWriter& writer, const QWeakPointer<CJNTimeline>& timeline,
                      qint64 rulerDuration, const QStringList& footages, const QStringList& audioFootages);
    void writeVideoTrack(QXmlStreamWriter& writer, CJNVideoTrack* track, bool clipsOnly);
    void writeAudioTrack(QXmlStreamWriter& writer, CJNAudioTrack* track);
    void writeVideoClip(QXmlStreamWriter& writer, CNvProjClip* clip, CJNVideoTrack* track);
    void writeAudioClip(QXmlStreamWriter& writer, CNvProjClip* clip, CJNAudioTrack* track);
    void writeFxParams(QXmlStreamWriter& writer, CNvAppFxInstance* instance, bool packaged);
    void writeAttachments(QXmlStreamWriter& writer, CNvProjObject* object);
    void writeCaption(QXmlStreamWriter& writer, CNvProjTrackCaption* caption, bool voiceIdentified,
                      bool related);
    void writeCompoundCaption(QXmlStreamWriter& writer, CJNTrackCompoundCaption* caption);
    void writeSticker(QXmlStreamWriter& writer, CNvProjTrackAnimatedSticker* sticker);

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

    // --- Drafts (jn_engine_manager_drafts.cpp; the files are the registered draft store's) -----

    // Saves the project as the draft of projectId (a new id when empty, stored back): refused
    // (false, nothing touched) while the engine plays back or exports; true once "project.xml" was
    // replaced whole; the cover is the picture at the needle, or the nearest one that is not black,
    // else the first clip's (a failed grab keeps the old one), and the drafts index entry follows (its failure is only logged).
    bool saveProject(const QString& name, const QWeakPointer<CJNTimeline>& timeline, qint64 rulerDuration,
                     const QStringList& footages, const QStringList& audioFootages);
    // Why the last saveProject wrote nothing although it tried (the disk refused the draft), in a
    // few English words; empty after a save that wrote, and after one refused while the engine was
    // busy (that save is only put off).
    QString lastSaveFailure() const { return m_lastSaveFailure; }
    // Adds or replaces the draft's entry in the drafts index (duration in microseconds).
    void updateDraftInfo(const QString& name, const QString& id, qint64 duration);

    // --- Undo history and clip clipboard (jn_engine_manager_history.cpp) -----------------------

    // Records the main timeline as the newest snapshot (dropping any redo branch) and emits
    // signal_saveCurrentOperation; nothing happens when there is no main timeline to write.
    void saveCurrentOperation(const QString& description);
    // Step back or forward one snapshot and restore it into the main timeline; the description of
    // the snapshot now current, or empty when nothing was done (also when the snapshot cannot be
    // read: then the timeline and the position in the history stay as they were).
    QString undo();
    QString redo();
    bool canUndo() const;
    bool canRedo() const;
    // The position in the history: -1 while it is empty, else 0..undoCount() - 1.
    int32_t undoIndex() const { return m_undoIndex; }
    int32_t undoCount() const { return int32_t(m_history.size()); }

    // Stores one clipboard item (effect blocks without clip); false keeps the old clipboard.
    bool copyClip(SJNClipboardItem item, CJNTrack* track, int32_t clipIndex, bool video);
    bool hasClipboardItem() const { return !m_clipboard.isEmpty(); }
    const QList<SJNClipboardItem>& clipboardItems() const { return m_clipboard; }
    // Applies the item's clip project to a clip the caller made on the target track.
    void pasteClip(const SJNClipboardItem& item, CJNClip* target);
    // Every property of source onto target (media, trims and place stay the target's).
    bool copyClipProperties(CJNClip* source, CJNTrack* sourceTrack, CJNClip* target, bool video);

    // --- View state carried by a saved project ------------------------------------------------

    QString projectId;
    int64_t rulerDuration = 0;
    int64_t rulerSliderValue = 0;
    int64_t lastSeekPos = 0;
    int32_t lastScrollBarValue = 0;
    QVector<QWeakPointer<CJNTrackCaption>> voiceCaptions;
    bool voiceCaptionsRelated = false;

signals:
    // Emitted when an edit step should be recorded in the undo history.
    void signal_saveCurrentOperation();
    // The running reverse conversion's progress (0..1), and its end (`switched`: the clip plays the
    // reversed file).
    void reverseConversionProgress(float progress);
    void reverseConversionEnded(bool switched);

private:
    struct SImageThumbnail
    {
        int32_t useCount = 0;
        QImage image;
    };

    // Stops the engine, removes the old private timeline and stores a new one; null on failure.
    CJNTimeline* replacePrivateTimeline(QSharedPointer<CJNTimeline>& slot, const char* failureLine);
    void removeAndDrop(QSharedPointer<CJNTimeline>& slot);
    QString defaultMediaFile(const QString& fileName, const QString& resourceName);

    friend struct SJNUndoHistoryAccess; // tests reach the stored snapshots through it
    struct SUndoRecord;
    // Restores record `to` while the timeline stands at record `from`; false changed nothing.
    bool restoreSnapshot(int32_t from, int32_t to);
    void appendSnapshot(const QString& description, const QByteArray& project);

    QVector<QSharedPointer<const SUndoRecord>> m_history;
    int32_t m_undoIndex = -1;
    QList<SJNClipboardItem> m_clipboard;
    CNvStreamingContext* m_streamingContext = nullptr;
    QMap<QString, SImageThumbnail> m_imageThumbnails;
    // Reverse pairs by project id: each project's reversed copies live in its own draft folder.
    struct SReversePairs
    {
        QHash<QString, QString> reversedOf; // forward file → its reversed copy
        QHash<QString, QString> forwardOf;  // reversed copy → its forward file
    };
    QHash<QString, SReversePairs> m_reversePairs;
    // The running reverse conversion: its clip, its file, and its serial (reports of any other
    // serial are stale).
    friend class CJNReverseConversionGetter;
    void takeReverseProgress(quint64 serial, float progress);
    void takeReverseFinish(quint64 serial, const QString& target, int32_t error);
    QPointer<CJNClip> m_reverseClip;
    QString m_reverseTarget;
    quint64 m_reverseSerial = 0;
    QSharedPointer<CJNTimeline> m_previewTimeline;
    // Not owned; a guarded pointer so a window that went first is simply skipped.
    QPointer<QWidget> m_musicPreviewLiveWindow;
    QSharedPointer<CJNTimeline> m_musicPreviewTimeline;
    QSharedPointer<CJNTimeline> m_mainTimeline;
    QSharedPointer<CJNTimeline> m_cropTimeline;
    bool m_needsRulerFit = true;
    // The last draft save: a project saved again unchanged keeps its cover instead of rendering
    // frame 0 anew (an idle editor's auto-save then renders nothing).
    QString m_lastSavedId;
    QByteArray m_lastSavedProject;
    bool m_lastSaveWroteCover = false;
    QString m_lastSaveFailure;
    QString m_logPath;
};

// The default timeline format of every timeline the manager makes itself.
SNvVideoResolution JNDefaultVideoResolution();
SNvRational JNDefaultFrameRate();
SNvAudioResolution JNDefaultAudioResolution();

// The preview size of a picture of width × height (rotation already applied): pictures above
// 1280 × 720 pixels scaled to a short side of 720, then the width rounded up to a multiple of 4 and
// the height to an even number.
void JNPreviewVideoSize(int32_t width, int32_t height, int32_t* previewWidth, int32_t* previewHeight);

// "version.ini" beside the program: the application version ("0.0.0" when absent) and whether the
// development service endpoints are selected.
QString appVersionString();
bool isDevEnvironment();

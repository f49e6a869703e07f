#pragma once
// CJNTimeline: the application's object for one engine timeline: its video and audio track wrappers,
// its timeline filter wrappers, size and duration, the clean-up after an asset preview on the main
// timeline, and moving clips, captions, compound captions and stickers between tracks. Every widget
// holds wrappers, never engine objects; see jn_wrapper.h for the conventions all wrappers share.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_rational.h"
#include "engine/media/frames/nv_video_resolution.h"
#include "engine/project/nv_audio_resolution.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <cstdint>

class CNvProjTimeline;
class CNvProjTimelineVideoFx;
class CNvProjClip;
class CJNTrack;
class CJNVideoTrack;
class CJNAudioTrack;
class CJNClip;
class CJNTimelineFilter;
class CJNTrackCaption;
class CJNTrackCompoundCaption;
class CJNTrackSticker;

class CJNTimeline : public QObject
{
    Q_OBJECT
public:
    CJNTimeline(const SNvVideoResolution& videoResolution, const SNvRational& fps,
                const SNvAudioResolution& audioResolution, int32_t flags);
    ~CJNTimeline() override;

    // Takes a reference on the engine timeline (the engine manager attaches the one it created).
    void setEngineObject(CNvProjTimeline* timeline);
    // The engine timeline with one reference for the caller; *out untouched while detached.
    void getEngineObject(CNvProjTimeline** out) const;

    const SNvVideoResolution& getVideoResolution() const { return m_videoResolution; }
    const SNvRational& getFps() const { return m_fps; }
    const SNvAudioResolution& getAudioResolution() const { return m_audioResolution; }
    int32_t getCreationFlags() const { return m_flags; }

    // Tracks.
    CJNVideoTrack* appendVideoTrack();
    CJNAudioTrack* appendAudioTrack();
    CJNVideoTrack* insertVideoTrack(uint32_t index);
    CJNAudioTrack* insertAudioTrack(uint32_t index);
    bool removeVideoTrack(uint32_t index);
    bool removeAudioTrack(uint32_t index);
    int64_t videoTrackCount() const;
    int64_t audioTrackCount() const;
    CJNVideoTrack* getVideoTrackByIndex(uint32_t index) const;
    CJNAudioTrack* getAudioTrackByIndex(uint32_t index) const;

    // Size and duration.
    bool changeVideoSize(int32_t width, int32_t height, int32_t flags);
    // The frame rate, while the timeline is set up from its first media; false when the engine
    // refuses the rate (the timeline keeps its own).
    bool changeFrameRate(const SNvRational& fps);
    int64_t getDuration() const;

    // Timeline filters.
    CJNTimelineFilter* addBuiltinTimelineVideoFx(int64_t inPoint, int64_t duration, const QString& name);
    // A package id, or a built-in material's path (app/model/jn_material_path.h).
    CJNTimelineFilter* addPackagedTimelineVideoFx(int64_t inPoint, int64_t duration,
                                                  const QString& packageId);
    CJNTimelineFilter* firstTimelineFilter() const;
    CJNTimelineFilter* nextTimelineFilter(CJNTimelineFilter* filter) const;
    CJNTimelineFilter* removeTimelineFilter(CJNTimelineFilter* filter);
    void getTimelineFilters(QVector<CJNTimelineFilter*>& filters) const;

    // Asset preview on the main timeline.
    void setPreviewMode(bool on);
    bool isPreviewMode() const { return m_previewMode; }
    void clearPreviewItems();
    void setPreviewEnd(int64_t end) { m_previewEnd = end; }
    int64_t getPreviewEnd() const { return m_previewEnd; }
    void setPreviewStart(int64_t start) { m_previewStart = start; }
    int64_t getPreviewStart() const { return m_previewStart; }
    // Call before a transition preview replaces the transition at the first cut of the main track:
    // remembers that transition (kind, name or package id, duration, match mode, or that there was
    // none) so that the clean-up puts exactly it back. Without this call the clean-up leaves the
    // first cut alone.
    void beginTransitionPreview();
    // The package id of the transition the preview replaced; setting it also marks a transition
    // preview for browsers that only store the id.
    void setSavedTransitionId(const QString& id);
    const QString& getSavedTransitionId() const { return m_savedTransitionId; }
    // The user placed a transition at `cut` of the main track. A transition preview borrows the
    // first cut and puts back what it found there when it ends: once the user's own transition
    // stands there, the preview's end must leave it.
    void keepUserTransitionAt(int32_t cut);

    // Moving items between tracks; false leaves both tracks unchanged unless stated.
    bool moveClipToTrack(CJNVideoTrack* source, uint32_t clipIndex, CJNVideoTrack* target,
                         uint32_t targetIndex, bool keepSpace);
    bool moveClipToTrackAtTime(CJNTrack* source, uint32_t clipIndex, CJNTrack* target, int64_t inPoint,
                               bool keepSpace, bool video, bool removeEmptiedTrack);
    bool moveClipWithAttachedItem(CJNClip* sourceClip, CJNTrack* sourceTrack, CJNClip* newClip,
                                  CJNTrack* targetTrack, bool video);
    bool moveCaptionToTrack(CJNTrackCaption* caption, CJNVideoTrack* source, CJNVideoTrack* target,
                            int64_t inPoint);
    bool moveCompoundCaptionToTrack(CJNTrackCompoundCaption* caption, CJNVideoTrack* source,
                                    CJNVideoTrack* target, int64_t inPoint);
    bool moveStickerToTrack(CJNTrackSticker* sticker, CJNVideoTrack* source, CJNVideoTrack* target,
                            int64_t inPoint);

private:
    // The transition that stood at the first cut of the main track before a transition preview.
    struct SSavedTransition
    {
        bool pending = false;  // a transition preview happened and was not cleaned up yet
        bool recorded = false; // the fields below were read from the engine
        bool existed = false;
        int32_t packaged = 0;
        QString name;
        int64_t duration = 0;
        int32_t matchMode = 0;
    };

    void restorePreviewedTransition();
    CJNTimelineFilter* addTimelineFilter(int64_t inPoint, int64_t duration, const QString& nameOrId,
                                         bool packaged);
    CJNTimelineFilter* filterOf(CNvProjTimelineVideoFx* fx) const;
    // Writes the source clip as project XML and applies that to the target (effects, speed, positioner,
    // attachments); media, trims and place stay the target's own.
    bool copyClipProperties(CJNClip* source, CJNTrack* sourceTrack, CJNClip* target);
    // Removes the engine clip from the source track wherever it stands now.
    bool removeSourceClip(CJNTrack* source, CNvProjClip* engineClip, bool keepSpace);
    int32_t indexOfVideoTrack(const CJNTrack* track) const;
    int32_t indexOfAudioTrack(const CJNTrack* track) const;

    CNvComPtr<CNvProjTimeline> m_engine;
    SNvVideoResolution m_videoResolution;
    SNvRational m_fps;
    SNvAudioResolution m_audioResolution;
    int32_t m_flags;
    bool m_previewMode = false;
    int64_t m_previewStart = -1;
    int64_t m_previewEnd = -1;
    QString m_savedTransitionId;
    SSavedTransition m_savedTransition;
    QVector<QSharedPointer<CJNVideoTrack>> m_videoTracks;
    QVector<QSharedPointer<CJNAudioTrack>> m_audioTracks;
    QVector<QSharedPointer<CJNTimelineFilter>> m_timelineFilters;
};

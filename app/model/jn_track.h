#pragma once
// Track wrappers: the application's object for one engine track. CJNTrack keeps one clip wrapper per
// engine clip and one transition wrapper per transition; CJNVideoTrack also owns the wrappers of the
// track's stickers, captions and compound captions. After inserting, moving, removing or splitting
// clips the engine renumbers and re-times them; the track then rebuilds all its clip and transition
// wrappers by writing itself as project XML and reading that back, so pointers to its clip and
// transition wrappers do not survive such edits.

#include "engine/foundation/nv_com_ptr.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <cstdint>

class CNvProjTrack;
class CNvProjClip;
class CNvProjVideoTrack;
class CNvProjAudioTrack;
class CNvProjVideoTransition;
class CNvProjTrackCaption;
class CJNClip;
class CJNTransition;
class CJNVideoTransition;
class CJNAudioTransition;
class CJNTrackSticker;
class CJNTrackCaption;
class CJNTrackCompoundCaption;

// The clip wrappers in clip-index order, and the transition wrappers by cut index (key n: between
// clip n and clip n + 1).
using JNClipList = QList<QSharedPointer<CJNClip>>;
using JNTransitionMap = QMap<int, QSharedPointer<CJNTransition>>;

class CJNTrack : public QObject
{
    Q_OBJECT
public:
    ~CJNTrack() override;

    // 0 video track, 1 audio track.
    int32_t getTrackKind() const { return m_trackKind; }

    // Takes a reference on the new engine track, lets the old one go; a non-null one sets the
    // cached volume from its left gain.
    void setEngineObject(CNvProjTrack* track);
    // The engine track with one reference for the caller; *out untouched while detached.
    void getEngineObject(CNvProjTrack** out) const;

    int32_t clipCount() const;
    CJNClip* getClipByIndex(int32_t index) const;
    CJNClip* getClipByTime(int64_t t) const;
    CJNClip* getClipNearTime(int64_t t) const;
    int64_t getDuration() const;
    int32_t getIndex() const;
    float getVolume() const;
    void setVolume(float volume);
    QString getAttachment(const QString& key) const;
    void setAttachment(const QString& key, const QString& value);

    // Adding clips: the new wrapper, or null (nothing changed).
    CJNClip* addClip(const QString& path, int64_t inPoint, int64_t trimIn, int64_t trimOut);
    CJNClip* addClipAt(const QString& path, int64_t inPoint);
    CJNClip* appendClip(const QString& path);
    CJNClip* appendClipWithTrim(const QString& path, int64_t trimIn, int64_t trimOut);
    CJNClip* insertClip(const QString& path, int32_t clipIndex);
    CJNClip* insertClipWithTrim(const QString& path, int64_t trimIn, int64_t trimOut, int32_t clipIndex);

    // Moving, removing and cutting clips; each rebuilds the track on success.
    bool moveClip(int32_t fromIndex, int32_t toIndex);
    bool moveClipToPosition(int32_t index, int64_t position, bool insert, bool keepSpace);
    bool removeClip(int32_t index, bool keepSpace);
    bool splitClip(int32_t index, int64_t time);
    bool insertFreezeFrame(int32_t index, int64_t time);

    // Replaces the clips [first, first + count) by new clips made from the placements, leaving the
    // other clips' wrappers alone (the undo history restores one changed run of a long track so).
    // With `ripple` (a gapless track) the later clips close up over the removed ones and move on
    // again for each inserted one; otherwise each new clip is placed at its in-point. Returns the
    // new wrappers in order; fewer than asked when the engine refused a step, the track then being
    // left as far as it got for the caller to rebuild whole.
    struct SPlacement
    {
        QString path;
        int64_t inPoint = 0;
        int64_t trimIn = 0;
        int64_t trimOut = 0;
    };
    QVector<CJNClip*> replaceClipRun(int32_t first, int32_t count, const QVector<SPlacement>& clips, bool ripple);

    // The rebuild: the track's clips and transitions as project XML, and the wrappers made anew from
    // such bytes.
    void writeToXml(QByteArray& bytes);
    void reloadFromXml(const QByteArray& bytes);
    void refreshClipAttachedItems();

    // The transition wrapper at a cut, or null (video and audio tracks alike).
    CJNTransition* getTransitionByIndex(int32_t cut) const;

    // The wrapper containers themselves, for the project reader's rebuild mode.
    JNClipList& clipList() { return m_clips; }
    JNTransitionMap& transitionMap() { return m_transitions; }
    const JNClipList& clipList() const { return m_clips; }
    const JNTransitionMap& transitionMap() const { return m_transitions; }

    // Set by the material browser on a video track it adds only to try a material.
    bool isPreview() const { return m_preview; }
    void setPreview(bool preview) { m_preview = preview; }

    // Row index of the track in the timeline editor ("uiIndex" in the project); plain data.
    int32_t uiIndex = -1;

protected:
    explicit CJNTrack(int32_t trackKind);
    CNvProjTrack* engineTrack() const { return m_engine.Get(); }
    // Creates the clip wrapper of this track's kind for a clip the engine just made and puts it at
    // `position` of the list (appended when position is negative or beyond the end).
    CJNClip* adoptNewClip(const QString& path, CNvProjClip* clip, int32_t position);
    // The wrapper of a clip placed by time: adopted at its index, or the track rebuilt when the
    // placement cut or dropped other clips.
    CJNClip* placeAddedClip(const QString& path, CNvProjClip* clip, int32_t index, int32_t countBefore);
    // Writes the track and reads it back: every clip and transition wrapper is new afterwards.
    void rebuild();

    JNTransitionMap m_transitions;

private:
    const int32_t m_trackKind;
    CNvComPtr<CNvProjTrack> m_engine;
    float m_volume = 1.0f;
    bool m_preview = false;
    JNClipList m_clips;
};

class CJNVideoTrack : public CJNTrack
{
    Q_OBJECT
public:
    CJNVideoTrack();
    ~CJNVideoTrack() override;

    using CJNTrack::getEngineObject;
    void getEngineObject(CNvProjVideoTrack** out) const;

    // Transitions at a cut: null on refusal or when the cut was emptied.
    CJNVideoTransition* setBuiltinTransition(int32_t cut, const QString& name);
    // A package id, or a built-in material's path (app/model/jn_material_path.h).
    CJNVideoTransition* setPackagedTransition(int32_t cut, const QString& packageId);

    // Where a transition asked for on this track would go and how long it would be, or why it is
    // refused, decided before anything changes. The cut is `cut` when the caller names one (the
    // marker the user picked, or the browser's try-out on the first cut; a named cut without a clip on
    // either side is refused, silently when adding, as too short for a try-out), otherwise, for a negative
    // `cut`, the cut nearest `needle` (µs): the one before the clip under it in the clip's first half, the
    // one after it in the second, the one before the last clip on the last clip.
    //  - Add: a transition placed for good. Refused with fewer than two clips, with no clip under
    //    the needle, when the clip before the cut is 0.1 s or shorter, and (without a word to the
    //    user) when a clip beside the cut is a carrier. It is one second, shortened to half the
    //    shorter clip (JNDefaultTransitionLength).
    //  - Preview: a transition only tried out. Refused with fewer than two clips, and when the cut
    //    lies 0.4 s or less into the timeline or the clip after it is 0.4 s or shorter. It keeps the
    //    length of the transition already at the cut, else one second.
    enum class ETransitionUse
    {
        Add,
        Preview,
    };
    enum class ETransitionRefusal
    {
        None,
        TooFewClips,
        NoClipNearNeedle,
        ClipTooShort,
        NotVideoClips, // a carrier clip (or none) beside the cut: refused silently
    };
    struct STransitionPlan
    {
        ETransitionRefusal refusal = ETransitionRefusal::None;
        int32_t cut = -1;
        int64_t length = 0;
        bool placed() const { return refusal == ETransitionRefusal::None; }
    };
    STransitionPlan planTransition(ETransitionUse use, int32_t cut, int64_t needle) const;

    // Stickers, captions and compound captions.
    CJNTrackSticker* addAnimatedSticker(int64_t inPoint, int64_t duration, const QString& packageId,
                                        bool isCustom, const QString& customSourcePath, bool reservedFlag);
    CJNTrackCaption* addCaption(const QString& text, int64_t inPoint, int64_t duration,
                                const QString& stylePackageId, bool reservedFlag);
    CJNTrackCaption* addModularCaption(const QString& text, int64_t inPoint, int64_t duration);
    CJNTrackCompoundCaption* addCompoundCaption(int64_t inPoint, int64_t duration, const QString& packageId);

    QList<QSharedPointer<CJNTrackCaption>> getCaptions() const { return m_captions; }
    QList<QSharedPointer<CJNTrackSticker>> getStickers() const { return m_stickers; }
    QList<QSharedPointer<CJNTrackCompoundCaption>> getCompoundCaptions() const { return m_compoundCaptions; }

    void getStickersByTimelinePosition(int64_t t, QVector<CJNTrackSticker*>& out) const;
    void getCaptionsByTimelinePosition(int64_t t, QVector<CJNTrackCaption*>& out) const;
    void getCompoundCaptionsByTimelinePosition(int64_t t, QVector<CJNTrackCompoundCaption*>& out) const;
    CJNTrackSticker* firstSticker() const;
    CJNTrackCaption* firstCaption() const;
    CJNTrackCompoundCaption* firstCompoundCaption() const;
    CJNTrackSticker* nextSticker(CJNTrackSticker* item) const;
    CJNTrackCaption* nextCaption(CJNTrackCaption* item) const;
    CJNTrackCompoundCaption* nextCompoundCaption(CJNTrackCompoundCaption* item) const;
    void removeSticker(CJNTrackSticker* item);
    void removeCaption(CJNTrackCaption* item);
    void removeCompoundCaption(CJNTrackCompoundCaption* item);

private:
    CNvProjVideoTrack* engineVideoTrack() const;
    CJNVideoTransition* storeTransition(int32_t cut, const QString& name, int32_t packaged, bool ok,
                                        CNvProjVideoTransition* made);
    CJNTrackCaption* adoptCaption(const QString& text, int64_t inPoint, int64_t duration, bool ok,
                                  CNvProjTrackCaption* made);

    QList<QSharedPointer<CJNTrackSticker>> m_stickers;
    QList<QSharedPointer<CJNTrackCaption>> m_captions;
    QList<QSharedPointer<CJNTrackCompoundCaption>> m_compoundCaptions;
};

class CJNAudioTrack : public CJNTrack
{
    Q_OBJECT
public:
    CJNAudioTrack();
    ~CJNAudioTrack() override;

    using CJNTrack::getEngineObject;
    void getEngineObject(CNvProjAudioTrack** out) const;

    CJNAudioTransition* setBuiltinTransition(int32_t cut, const QString& name);
};

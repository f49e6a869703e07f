#pragma once
// Clip wrappers: the application's object for one engine clip. CJNClip holds the timing, speed,
// volume, fades, media paths and attachments; CJNVideoClip adds the effect lists, positioner, crop,
// freeze frame, blending, rotation and image motion of a video or image clip; CJNAudioClip adds the
// audio effect list. Only the track makes clip wrappers (its adds, the project reader and every
// rebuild, which replaces all clip wrappers of the track with new objects). Getters answer from the
// engine clip while attached and from the cache otherwise.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_rect.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QUuid>

#include <cstdint>

class CNvProjClip;
class CNvProjVideoClip;
class CNvProjAudioClip;
class CJNTrack;
class CJNVideoClipFilter;
class CJNAudioClipFilter;

class CJNClip : public QObject
{
    Q_OBJECT
public:
    ~CJNClip() override;

    // 0 video or image clip, 1 audio clip.
    int32_t getClipKind() const { return m_clipKind; }
    // The engine clip with one reference for the caller; *out untouched while detached.
    void getEngineObject(CNvProjClip** out) const;
    CJNTrack* getTrack() const { return m_track.data(); }
    const QUuid& getUniqueId() const { return m_uniqueId; }

    // Media paths: the file played now, the reversed copy and the forward file.
    const QString& getPath() const { return m_path; }
    const QString& getReversedPath() const { return m_reversedPath; }
    const QString& getOriginalPath() const { return m_originalPath; }

    // Timing and speed.
    int32_t getIndex() const;
    int64_t getInPoint() const;
    int64_t getOutPoint() const;
    int64_t getTrimIn() const;
    int64_t getTrimOut() const;
    float getSpeed() const;
    bool isCurveSpeed() const;
    bool isKeepAudioPitch() const;
    QString getCurvesSpeedString() const;
    int64_t changeTrimInPoint(int64_t trimIn, bool ripple);
    int64_t changeTrimOutPoint(int64_t trimOut, bool ripple);
    bool moveTrimPoint(int64_t offset);
    void changeSpeed(double speed, bool keepPitch);
    bool changeCurvesVariableSpeed(const QString& curveString, bool keepPitch);
    int64_t getCurveSpeedSourcePosition(int64_t t) const;
    int64_t getCurveSpeedTimelinePosition(int64_t source) const;

    // Volume, fades, paths and attachments.
    float getVolume() const;
    void setVolume(float volume);
    int64_t getFadeInDuration() const;
    int64_t getFadeOutDuration() const;
    void setFadeInDuration(int64_t duration);
    void setFadeOutDuration(int64_t duration);
    bool changeFilePath(const QString& path, bool asReversed, bool clearReversed);
    QString getAttachment(const QString& key) const;
    void setAttachment(const QString& key, const QString& value);
    void removeAttachment(const QString& key);

    // A carrier clip drags its sticker or caption along after it moved, then the cached timing is
    // taken from the engine.
    void refreshAttachedItem();

protected:
    CJNClip(CJNTrack* track, int32_t clipKind, const QString& path);
    // The base part of attaching: the engine reference and the cached base fields.
    void attachBase(CNvProjClip* clip);
    void refreshTimingCache();
    CNvProjClip* engineClip() const { return m_engine.Get(); }

private:
    const int32_t m_clipKind;
    CNvComPtr<CNvProjClip> m_engine;
    QPointer<CJNTrack> m_track;

protected:
    QString m_path;
    QString m_reversedPath;
    QString m_originalPath;
    int64_t m_trimIn = 0;
    int64_t m_trimOut = 0;
    int64_t m_inPoint = 0;
    int64_t m_outPoint = 0;
    float m_volume = 1.0f;
    float m_speed = 1.0f;
    QString m_curveSpeedString;
    bool m_keepAudioPitch = false;
    int64_t m_fadeInDuration = 0;
    int64_t m_fadeOutDuration = 0;

private:
    QUuid m_uniqueId;
};

using JNVideoClipFilterList = QList<QSharedPointer<CJNVideoClipFilter>>;
using JNAudioClipFilterList = QList<QSharedPointer<CJNAudioClipFilter>>;

class CJNVideoClip : public CJNClip
{
    Q_OBJECT
public:
    CJNVideoClip(const QString& path, CJNTrack* track);
    ~CJNVideoClip() override;

    // Takes a reference on the engine clip and fills every cached field from it. Effect wrappers are
    // made by the track's creators and the project reader, not here.
    void setEngineObject(CNvProjClip* clip);
    using CJNClip::getEngineObject;
    void getEngineObject(CNvProjVideoClip** out) const;

    // 0 media clip; 1, 2, 4, 5 carriers of a sticker, modular caption, styled caption, compound caption.
    int32_t getClipType() const { return m_clipType; }
    void setClipType(int32_t type) { m_clipType = type; }

    void setEnableClipFreezeFrame(bool on);
    bool isClipFreezeFrameEnabled() const;
    void setFreezeFrameTrimPos(int64_t pos);
    int64_t getFreezeFrameTrimPos() const;
    void setBlendingMode(int32_t mode);
    int32_t getBlendingMode() const;
    void setExtraVideoRotation(int32_t quarterTurns);
    int32_t getExtraVideoRotation() const;
    void setMotionAnimationEnabled(bool on);
    bool isMotionAnimationEnabled() const;
    void setMotionMode(int32_t mode);
    int32_t getMotionMode() const;
    void setMotionROI(const CNvRectF& start, const CNvRectF& end);
    void getMotionROI(CNvRectF* start, CNvRectF* end) const;
    void setPositionerEnabled(bool on);
    bool isPositionerEnabled() const;
    void setPositionerRawVideoFx(bool on);
    bool isPositionerRawVideoFx() const;
    void setCropParameters(const QPointF& translation, float scale);
    QPointF getCropTranslation() const { return m_cropTranslation; }
    float getCropScale() const { return m_cropScale; }

    // Effects.
    CJNVideoClipFilter* appendBuiltinFx(const QString& name);
    // A package id, or a built-in material's path (app/model/jn_material_path.h).
    CJNVideoClipFilter* appendPackagedFx(const QString& packageId);
    CJNVideoClipFilter* appendRawBuiltinFx(const QString& name);
    CJNVideoClipFilter* appendRawPackagedFx(const QString& packageId);
    int32_t getFxCount() const;
    int32_t getRawFxCount() const;
    CJNVideoClipFilter* getFxByIndex(int32_t index) const;
    CJNVideoClipFilter* getRawFxByIndex(int32_t index) const;
    bool removeFx(int32_t index);
    CJNVideoClipFilter* getPositioner();

    // The wrapper lists themselves, for the project reader's rebuild of a clip's effects.
    JNVideoClipFilterList& fxList() { return m_fxs; }
    JNVideoClipFilterList& rawFxList() { return m_rawFxs; }

    // Plain data of the timeline editor ("blankClip", "splitAudio" in the project).
    bool blankClip = false;
    bool splitAudio = false;

private:
    CNvProjVideoClip* engineVideoClip() const;
    CJNVideoClipFilter* appendFx(const QString& nameOrId, bool packaged, bool raw);
    // A material's path or id (built in, settings and all, or a package id) as a clip effect.
    CJNVideoClipFilter* appendMaterialFx(const QString& packageId, bool raw);

    int32_t m_clipType = 0;
    int32_t m_extraRotation = 0;
    bool m_motionAnimationEnabled = false;
    int32_t m_motionMode = 2;
    CNvRectF m_startRegion;
    CNvRectF m_endRegion;
    int32_t m_blendingMode = 0;
    bool m_rawRender = false;
    bool m_positionerEnabled = false;
    bool m_freezeFrameEnabled = false;
    int64_t m_freezeFramePos = 0;
    JNVideoClipFilterList m_fxs;
    JNVideoClipFilterList m_rawFxs;
    QSharedPointer<CJNVideoClipFilter> m_positioner;
    QPointF m_cropTranslation;
    float m_cropScale = 1.0f;
};

class CJNAudioClip : public CJNClip
{
    Q_OBJECT
public:
    CJNAudioClip(const QString& path, CJNTrack* track);
    ~CJNAudioClip() override;

    void setEngineObject(CNvProjClip* clip);
    using CJNClip::getEngineObject;
    void getEngineObject(CNvProjAudioClip** out) const;

    CJNAudioClipFilter* appendFx(const QString& name);
    int32_t getFxCount() const;
    CJNAudioClipFilter* getFxByIndex(int32_t index) const;
    bool removeFx(int32_t index);

    JNAudioClipFilterList& fxList() { return m_fxs; }

private:
    JNAudioClipFilterList m_fxs;
};

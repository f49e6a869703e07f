#pragma once
// Transition wrappers: one per transition at a cut of a track (between clip n and clip n + 1).
// CJNVideoTransition stands for a transition of a video track (built in or from a package),
// CJNAudioTransition for one of an audio track. The track wrapper owns them in its map by cut index.

#include "engine/foundation/nv_com_ptr.h"

#include <QObject>
#include <QString>

#include <cstdint>

class CNvProjTransition;

class CJNTransition : public QObject
{
    Q_OBJECT
public:
    ~CJNTransition() override;

    // Takes a reference on the new engine transition and lets the old one go; a non-null one fills
    // the cached duration and match mode.
    void setEngineObject(CNvProjTransition* transition);
    // The engine transition with one reference for the caller; *out untouched while detached.
    void getEngineObject(CNvProjTransition** out) const;

    // 0 video, 1 audio.
    int32_t getTransitionType() const { return m_transitionType; }
    // The cut the transition stands on.
    int32_t getIndex() const { return m_index; }
    // The name or package id given at construction (the engine's answer is getName).
    const QString& getCreationName() const { return m_name; }

    int64_t getDuration() const;
    int32_t getMatchMode() const;
    // Only while attached: sets both on the engine transition and caches them.
    void setDuration(int64_t duration, int32_t matchMode);
    // The built-in effect's name or the package id, by the engine transition's kind; empty when
    // detached.
    QString getName() const;

protected:
    CJNTransition(int32_t index, const QString& name, int32_t transitionType);

private:
    CNvComPtr<CNvProjTransition> m_engine;
    int32_t m_index;
    int32_t m_transitionType;
    QString m_name;
    int64_t m_duration = 0;
    int32_t m_matchMode = 0;
};

class CJNVideoTransition : public CJNTransition
{
    Q_OBJECT
public:
    // packaged: 0 built in, 1 from an installed package.
    CJNVideoTransition(int32_t index, const QString& name, int32_t type, int32_t packaged);
    ~CJNVideoTransition() override;

    int32_t getPackaged() const { return m_packaged; }
    const QString& getDisplayName() const { return m_displayName; }
    void setDisplayName(const QString& name) { m_displayName = name; }

private:
    int32_t m_packaged;
    QString m_displayName;
};

class CJNAudioTransition : public CJNTransition
{
    Q_OBJECT
public:
    CJNAudioTransition(int32_t index, const QString& name);
    ~CJNAudioTransition() override;
};

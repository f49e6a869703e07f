#pragma once
// Filter wrappers: the edit model's objects for one engine effect each. CJNFilter holds the effect
// (one counted reference) and a cache of the parameter values read when the effect was attached;
// the getters ask the effect's parameter instance while there is one and the cache otherwise.
// CJNVideoClipFilter wraps an effect of a video clip's effect lists (or its positioner),
// CJNAudioClipFilter an effect of an audio clip, CJNTimelineFilter an effect lying on the timeline
// with its place and the timeline editor's display data.
//
// Detached wrappers (no engine effect) refuse quietly: setters of named parameters do nothing,
// getters answer from the cache. Parameter names are the engine's, passed as NUL-terminated 8-bit
// strings. GUI thread only.

#include "app/model/jn_filter_param.h"
#include "engine/foundation/nv_com_ptr.h"

#include <QMap>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

class CNvAppFxInstance;
class CNvMaskGeneratorRegionInfo;
class CNvProjAppFx;
class CNvProjAudioFx;
class CNvProjTimelineVideoFx;
class CNvProjVideoFx;

class CJNFilter : public QObject
{
    Q_OBJECT

public:
    ~CJNFilter() override;

    // The built-in effect name, or the package id of a packaged effect, given at construction.
    QString getName() const { return m_name; }

    // The engine effect with one reference added for the caller, who releases it; *out is left as
    // it was when the wrapper holds none.
    void getEngineObject(CNvProjAppFx** out) const;
    // The effect's index in its clip's effect list; 0 when detached or not a clip effect, -1 when
    // the engine has taken the effect out of its clip.
    int getIndex() const;

    // String attachments of the engine effect: empty when absent or detached; a detached set does
    // nothing.
    QString getAttachment(const QString& key) const;
    void setAttachment(const QString& key, const QString& value);

    // Fills the shared settings and, for names not cached yet, the parameter cache from the instance.
    void readFxParameters(CNvAppFxInstance* instance, bool packaged);

    // Named parameters: the instance's value, or the cached one without instance (0, empty or all
    // zero when the name is not cached). A menu reads back as its index through getIntParam.
    int getIntParam(const char* name) const;
    double getFloatParam(const char* name) const;
    void getColorParam(const char* name, float rgba[4]) const;
    QString getStringParam(const char* name) const;
    // The region info of a mask parameter, with one reference for the caller; *out is left as it was
    // when there is none.
    void getRegionInfo(const char* name, CNvMaskGeneratorRegionInfo** out) const;

    // Setters of named parameters: false, changing nothing, without instance or when the instance
    // refuses the name or the value (it logs why); a cached entry of that name takes the value the
    // instance now holds.
    bool setIntParam(const char* name, int value);
    bool setMenuParam(const char* name, int index);
    bool setFloatParam(const char* name, double value);
    bool setBooleanParam(const char* name, bool value);
    bool setColorParam(const char* name, float r, float g, float b, float a);
    bool setStringParam(const char* name, const QString& text);
    // Sets named parameters from text, each read as its parameter's type: a number for a float or
    // an integer, "true"/"false" for a switch, a menu item's id, "#RRGGBB" or "#RRGGBBAA" for a
    // colour, "x,y" for a 2D position, the text itself for a string. Every pair is tried; false when
    // any was refused (unknown name, unreadable text, or a value the effect refuses), with a log line.
    bool setParamsFromText(const QList<QPair<QString, QString>>& params);
    // The parameters whose value differs from the effect's default, as text setParamsFromText reads
    // (colours to 8 bits a channel); numbers, switches, menus, texts, colours and 2D positions only.
    // Empty without instance.
    QList<QPair<QString, QString>> changedParamsAsText() const;
    // Mask effects ("Shape Mask", "Mask Generator") and the positioner take regions under any of
    // their region parameters; every effect takes them under its shared "Region Data".
    bool setRegionInfo(const char* name, CNvMaskGeneratorRegionInfo* info);

    // Settings every effect shares: the instance's value, else the cached one.
    float getFilterIntensity() const;
    bool isRegional() const;
    bool isInverseRegion() const;
    bool isIgnoreRegionBackground() const;
    float getRegionalFeatherWidth() const;
    int getRegionCoordinateSystemType() const;
    // Their setters pass the value to the instance when there is one and cache it; a value the
    // instance refuses (or, detached, a number that is not finite) is logged and changes nothing.
    bool setFilterIntensity(float intensity);
    bool setRegional(bool on);
    bool setInverseRegion(bool on);
    bool setIgnoreRegionBackground(bool on);
    bool setRegionalFeatherWidth(float width);
    bool setRegionCoordinateSystemType(int type);

    // Expression variables keep the kind of the value they are given. Setting one passes it to the
    // instance (which hands it on to linked instances) and updates the cached copy of a name already
    // cached; an empty name or an invalid value is refused with a log line.
    bool setExpressionVariables(const QString& name, const CNvVariant& value);
    // The instance's variable, else the cached one; the invalid value when there is none.
    CNvVariant getExpressionVariable(const QString& name) const;
    // All of them: the instance's table, else the cached one.
    JNExpressionVariables getExpressionVariables() const;

    // The parameter cache, by parameter name.
    const QMap<QString, SJNFilterParam>& getParamCache() const { return m_params; }

protected:
    explicit CJNFilter(const QString& name);

    // Holds the new effect (reference taken before the old one goes); a null effect detaches the
    // wrapper. Subclasses read the parameters afterwards.
    void attachEngineEffect(CNvProjAppFx* fx);
    CNvProjAppFx* engineEffect() const { return m_engineEffect.Get(); }
    // The held effect's parameter instance, asked for at every use: the engine lets an effect's
    // instance go when it removes the effect from the project, while the wrapper may still hold it.
    CNvAppFxInstance* instance() const;

private:
    // The effect's descriptor name, from the instance, else the wrapper's name.
    QString effectName() const;

    QString m_name;
    float m_filterIntensity = 0.0f;
    bool m_enableRegion = false;
    bool m_ignoreRegionBackground = false;
    bool m_reverseRegion = false;
    float m_regionFeatherWidth = 0.0f;
    int m_regionCoordinateSystemType = 0;
    QMap<QString, SJNFilterParam> m_params;
    CNvComPtr<CNvProjAppFx> m_engineEffect;
};

class CJNVideoClipFilter : public CJNFilter
{
    Q_OBJECT

public:
    explicit CJNVideoClipFilter(const QString& name);

    // Attaches the effect, caches its kind and reads its parameters (a packaged effect contributes
    // no parameter list).
    void setEngineObject(CNvProjVideoFx* fx);
    using CJNFilter::getEngineObject;
    void getEngineObject(CNvProjVideoFx** out) const;

    // 0 built-in, 1 packaged; cached at attachment.
    int getEffectKind() const { return m_effectKind; }

private:
    int m_effectKind = 0;
};

class CJNAudioClipFilter : public CJNFilter
{
    Q_OBJECT

public:
    explicit CJNAudioClipFilter(const QString& name);

    // Attaches the effect and reads its parameters as a built-in effect's.
    void setEngineObject(CNvProjAudioFx* fx);
    using CJNFilter::getEngineObject;
    void getEngineObject(CNvProjAudioFx** out) const;

    // The effect's index in its clip's audio effect list; 0 when detached, -1 once removed.
    int getIndex() const;
};

class CJNTimelineFilter : public CJNFilter
{
    Q_OBJECT

public:
    CJNTimelineFilter(qint64 inPoint, qint64 duration, const QString& name);
    ~CJNTimelineFilter() override;

    // Attaches the effect, caches its kind and its z value (truncated) and reads its parameters.
    void setEngineObject(CNvProjTimelineVideoFx* fx);
    using CJNFilter::getEngineObject;
    void getEngineObject(CNvProjTimelineVideoFx** out) const;

    // Place on the timeline: the engine's values, the cached ones when detached. The changes keep
    // the engine's rules and cache what the engine applied.
    qint64 getInPoint() const;
    qint64 getDuration() const;
    qint64 changeInPoint(qint64 inPoint);
    qint64 changeOutPoint(qint64 outPoint);
    void movePosition(qint64 offset);
    void setZValue(int z);
    int getZValue() const { return m_zValue; }
    int getEffectKind() const { return m_effectKind; }

    // Data of the timeline editor and the project file ("displayName", "uiType", "uiIndex"), and the
    // mark of an effect added only to preview a material; the wrapper itself never reads them.
    QString displayName;
    int uiType = 0;
    int uiIndex = 0;
    bool isPreview = false;

private:
    int m_effectKind = 0;
    qint64 m_inPoint = 0;
    qint64 m_duration = 0;
    int m_zValue = 0;
};

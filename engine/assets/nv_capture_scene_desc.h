/*
 * Keeps a capture scene's parsed description and offers it in two forms. Load is given a folder
 * and an aspect flag; the private readers take JSON arrays and objects and produce the filter,
 * clip and face data that the members hold. Afterwards the list accessors show the plain
 * descriptions, while the Get...Filters methods take a project context and a list of effect
 * instances. Of the public methods Load alone is not const, so it has to come first.
 */
#pragma once
// A capture scene's description for one aspect ratio, read from its scene JSON file: storyboard
// filters on the captured picture, AR face parameters, background and foreground clips with their
// filters, track and timeline filters. Every file it names stays inside the package folder.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_types.h"

class CNvAppFxInstance;
class CNvProjContext;
class QJsonArray;
class QJsonObject;

struct SNvCaptureSceneFilterDesc
{
    bool is3D = false;
    bool noBackground = false;
    CNvString descFile;
    bool isDynamic = false;
    bool isRetriggerable = false;
};

// Filters are kept per clip, so two clips that name the same file can still differ in their
// effects.
struct SNvCaptureSceneClipDesc
{
    CNvString file;
    CNvString alphaFile;
    QVector<SNvCaptureSceneFilterDesc> clipFilters;
};

struct SNvCaptureSceneArParams
{
    bool hasDistortion = false;
    CNvString distortionDescFile;
    bool warpEnabled[17] = {};
    // All 17 ones are written out because elements left out of a braced list become 0, not 1.
    float warpRatio[17] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    CNvString foregroundDescFile;
    bool hasFaceMask = false;
    float faceMaskPoints[9] = {};
    CNvString faceMaskDescFile;
};

class CNvCaptureSceneDesc
{
public:
    using InstanceList = CNvVector<CNvComPtr<CNvAppFxInstance>>;

    // There is no setter for this flag, so the caller has to decide on the keyer before Load.
    explicit CNvCaptureSceneDesc(bool useKeyer) : m_useKeyer(useKeyer) {}
    bool Load(const CNvString& directory, int32_t aspectFlag);

    void GetCaptureTrackFilters(CNvProjContext* context, InstanceList* list) const;
    void GetBackgroundTrackFilters(CNvProjContext* context, InstanceList* list) const;
    void GetForegroundTrackFilters(CNvProjContext* context, InstanceList* list) const;
    void GetTimelineFilters(CNvProjContext* context, InstanceList* list) const;
    // Clip filters need an index since each clip has a list of its own, unlike the track and
    // timeline filters, which are one list per scene.
    void GetBackgroundClipFilters(CNvProjContext* context, InstanceList* list, int32_t index) const;
    void GetForegroundClipFilters(CNvProjContext* context, InstanceList* list, int32_t index) const;

    // These accessors return references to members, so the results must not outlive this object.
    const QVector<SNvCaptureSceneClipDesc>& BackgroundClips() const { return m_backgroundClips; }
    const QVector<SNvCaptureSceneClipDesc>& ForegroundClips() const { return m_foregroundClips; }
    const QVector<SNvCaptureSceneFilterDesc>& CaptureTrackFilterList() const { return m_captureFilters; }
    const QVector<SNvCaptureSceneFilterDesc>& BackgroundTrackFilterList() const { return m_backgroundFilters; }
    const QVector<SNvCaptureSceneFilterDesc>& ForegroundTrackFilterList() const { return m_foregroundFilters; }
    const QVector<SNvCaptureSceneFilterDesc>& TimelineFilterList() const { return m_timelineFilters; }
    const SNvCaptureSceneArParams& ArParams() const { return m_ar; }
    bool UsesKeyer() const { return m_useKeyer; }
    const CNvString& SceneFolder() const { return m_folder; }

private:
    QVector<SNvCaptureSceneFilterDesc> ReadFilterList(const QJsonArray& array) const;
    QVector<SNvCaptureSceneClipDesc> ReadClips(const QJsonArray& array, bool withAlpha) const;
    // Unlike the two readers above, which are const and return their result, this one can write
    // into m_ar directly.
    void ReadArParams(const QJsonObject& object);
    CNvString ScenePath(const CNvString& name) const;
    static void AppendFilterFx(const QVector<SNvCaptureSceneFilterDesc>& list, CNvProjContext* context,
                               InstanceList* fx);
    static void AppendClipFx(const QVector<SNvCaptureSceneClipDesc>& clips, CNvProjContext* context,
                             InstanceList* fx, int32_t index);

    CNvString m_folder;
    // It has no default value, so any further constructor must set it too.
    bool m_useKeyer;
    QVector<SNvCaptureSceneFilterDesc> m_captureFilters;
    QVector<SNvCaptureSceneClipDesc> m_backgroundClips;
    QVector<SNvCaptureSceneFilterDesc> m_backgroundFilters;
    QVector<SNvCaptureSceneClipDesc> m_foregroundClips;
    QVector<SNvCaptureSceneFilterDesc> m_foregroundFilters;
    QVector<SNvCaptureSceneFilterDesc> m_timelineFilters;
    SNvCaptureSceneArParams m_ar;
};

/*
 * Parses a capture scene's JSON file into lists of clips, filters and AR settings, and later turns
 * those lists into video effect instances on request. Load has to run first; the getters then pass
 * one stored list to AppendFilterFx or AppendClipFx, which add new instances to the caller's list.
 * File names go through ScenePath while loading, and a clip or filter without a usable main file
 * is dropped there, so the later steps need not test for it. An absent section is not an error:
 * Load fails only when the file cannot be opened.
 */
#include "engine/assets/nv_capture_scene_desc.h"

#include "engine/assets/nv_asset_package_metadata.h"
#include "engine/foundation/nv_log.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_proj_context.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A key that is absent or holds something other than an object also gives an empty object, so
// callers cover all these cases with one isEmpty test.
QJsonObject ObjectOrEmpty(const QJsonObject& parent, const char* key)
{
    return parent.value(QLatin1String(key)).toObject();
}

} // namespace

CNvString CNvCaptureSceneDesc::ScenePath(const CNvString& name) const
{
    // An absent JSON field arrives here as an empty string. Returning an empty path lets callers
    // use one test for both an absent name and a refused one.
    if (name.isEmpty())
        return CNvString();
    // Every file the scene names stays inside its folder; anything else reads as no file.
    return NvPackageFilePath(m_folder, name);
}

// Meant for a new object: a track that is absent from the file leaves its lists as they were.
bool CNvCaptureSceneDesc::Load(const CNvString& directory, int32_t aspectFlag)
{
    // Must be set before any parsing, because ScenePath resolves the names in the file against it.
    m_folder = directory + QLatin1Char('/');
    // The file depends on the ratio: directory "/p/a" with a suffix "X" gives "/p/a/sceneX.json".
    const CNvString path = QStringLiteral("%1/scene%2.json").arg(directory, NvAspectRatioSuffix(aspectFlag));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        NvError() << "Failed to open desc file " << path;
        return false;
    }
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    const QJsonObject capture = ObjectOrEmpty(root, "captureTrack");
    if (!capture.isEmpty()) {
        m_captureFilters = ReadFilterList(capture.value(QStringLiteral("filters")).toArray());
        const QJsonObject ar = ObjectOrEmpty(capture, "ar");
        if (!ar.isEmpty())
            ReadArParams(ar);
    }
    const QJsonObject background = ObjectOrEmpty(root, "backgroundTrack");
    if (!background.isEmpty()) {
        m_backgroundClips = ReadClips(background.value(QStringLiteral("clips")).toArray(), false);
        m_backgroundFilters = ReadFilterList(background.value(QStringLiteral("trackFilters")).toArray());
    }
    const QJsonObject foreground = ObjectOrEmpty(root, "foregroundTrack");
    if (!foreground.isEmpty()) {
        m_foregroundClips = ReadClips(foreground.value(QStringLiteral("clips")).toArray(), true);
        m_foregroundFilters = ReadFilterList(foreground.value(QStringLiteral("trackFilters")).toArray());
    }
    m_timelineFilters = ReadFilterList(root.value(QStringLiteral("timelineFilters")).toArray());
    return true;
}

// Load passes withAlpha only for the foreground track, so an "alpha" entry on a background clip is
// ignored.
QVector<SNvCaptureSceneClipDesc> CNvCaptureSceneDesc::ReadClips(const QJsonArray& array, bool withAlpha) const
{
    QVector<SNvCaptureSceneClipDesc> clips;
    for (const QJsonValue& value : array) {
        const QJsonObject object = value.toObject();
        SNvCaptureSceneClipDesc clip;
        clip.file = ScenePath(object.value(QStringLiteral("file")).toString());
        // Dropping a clip shifts the ones after it. If the second of three entries has no usable
        // file, the third gets index 1, so clip indexes count the kept clips and not the JSON
        // positions.
        if (clip.file.isEmpty())
            continue;
        clip.clipFilters = ReadFilterList(object.value(QStringLiteral("clipFilters")).toArray());
        // An unusable alpha name does not drop the clip. The path stays empty and AppendClipFx
        // then adds no alpha effect.
        if (withAlpha)
            clip.alphaFile = ScenePath(object.value(QStringLiteral("alpha")).toString());
        clips.append(clip);
    }
    return clips;
}

QVector<SNvCaptureSceneFilterDesc> CNvCaptureSceneDesc::ReadFilterList(const QJsonArray& array) const
{
    QVector<SNvCaptureSceneFilterDesc> list;
    for (const QJsonValue& value : array) {
        const QJsonObject object = value.toObject();
        SNvCaptureSceneFilterDesc filter;
        filter.descFile = ScenePath(object.value(QStringLiteral("descFile")).toString());
        if (filter.descFile.isEmpty())
            continue;
        filter.is3D = object.value(QStringLiteral("is3D")).toBool(false);
        // Read for 2D filters only, which matches AppendFilterFx: it sets "No Background" on those
        // alone.
        if (!filter.is3D)
            filter.noBackground = object.value(QStringLiteral("noBackground")).toBool(false);
        filter.isDynamic = object.value(QStringLiteral("isDynamic")).toBool(false);
        // Retriggering is read only for dynamic filters; for others the field keeps its initial
        // value.
        if (filter.isDynamic)
            filter.isRetriggerable = object.value(QStringLiteral("isRetriggerable")).toBool(false);
        list.append(filter);
    }
    return list;
}

void CNvCaptureSceneDesc::ReadArParams(const QJsonObject& object)
{
    if (object.contains(QStringLiteral("faceMask"))) {
        const QJsonObject mask = object.value(QStringLiteral("faceMask")).toObject();
        // The order of the names fixes the array layout: x, y, z of the left eye at 0 to 2, the
        // right eye at 3 to 5 and the nose at 6 to 8. "rightEyeCenterY" lands at index 4, and an
        // absent coordinate reads as 0.
        static const char* const kPoints[9] = {"leftEyeCenterX",    "leftEyeCenterY",    "leftEyeCenterZ",
                                               "rightEyeCenterX",   "rightEyeCenterY",   "rightEyeCenterZ",
                                               "noseBottomCenterX", "noseBottomCenterY", "noseBottomCenterZ"};
        for (int i = 0; i < 9; ++i)
            m_ar.faceMaskPoints[i] = float(mask.value(QLatin1String(kPoints[i])).toDouble(0.0));
        m_ar.faceMaskDescFile = ScenePath(mask.value(QStringLiteral("descFile")).toString());
        // The mask counts as present only if its description file resolved, even though the points
        // are already stored.
        m_ar.hasFaceMask = !m_ar.faceMaskDescFile.isEmpty();
    } else {
        m_ar.hasFaceMask = false;
    }
    m_ar.hasDistortion = object.value(QStringLiteral("hasDistortion")).toBool(false);
    if (m_ar.hasDistortion) {
        m_ar.distortionDescFile = ScenePath(object.value(QStringLiteral("distortionDescFile")).toString());
        // The JSON flag alone is not enough: without a usable file the flag is taken back, so a
        // true value implies a path.
        m_ar.hasDistortion = !m_ar.distortionDescFile.isEmpty();
    }
    struct SWarp
    {
        // Index into both warpEnabled and warpRatio. Slots 1, 3, 4 and 14 have no row in the table
        // and are left untouched by the loop.
        int slot;
        const char* flag;
        const char* ratio;
    };
    static const SWarp kWarps[12] = {
        {0, "hasEyeEnlarge", "eyeEnlargeRatio"},          {2, "hasShrinkFace", "shrinkFaceRatio"},
        {5, "hasForeheadWarp", "foreheadWarpRatio"},      {6, "hasHairlineWarp", "hairlineWarpRatio"},
        {7, "hasMalarWarp", "malarWarpRatio"},            {8, "hasJawWarp", "jawWarpRatio"},
        {9, "hasChinWarp", "chinWarpRatio"},              {10, "hasEyebrowWarp", "eyebrowWarpRatio"},
        {11, "hasEyeDistanceWarp", "eyeDistanceWarpRatio"}, {12, "hasNoseLengthWarp", "noseLengthWarpRatio"},
        {13, "hasNoseWidthWarp", "noseWidthWarpRatio"},   {15, "hasMouthWidthWarp", "mouthWidthWarpRatio"},
    };
    // With "hasJawWarp" true and "jawWarpRatio" 0.4, slot 8 becomes enabled with ratio 0.4. If the
    // ratio is absent it becomes 1.0, and if the flag is off the old ratio stays.
    for (const SWarp& warp : kWarps) {
        m_ar.warpEnabled[warp.slot] = object.value(QLatin1String(warp.flag)).toBool(false);
        if (m_ar.warpEnabled[warp.slot])
            m_ar.warpRatio[warp.slot] = float(object.value(QLatin1String(warp.ratio)).toDouble(1.0));
    }
    m_ar.foregroundDescFile.clear();
    // JSON keys are case-sensitive, and this one has a small f in "file", unlike
    // "distortionDescFile".
    if (object.contains(QStringLiteral("foregroundDescfile")))
        m_ar.foregroundDescFile = ScenePath(object.value(QStringLiteral("foregroundDescfile")).toString());
}

// Adds to the end of the list in file order and does not clear it, so a caller can collect several
// groups in one list.
void CNvCaptureSceneDesc::AppendFilterFx(const QVector<SNvCaptureSceneFilterDesc>& list, CNvProjContext* context,
                                         InstanceList* fx)
{
    if (!context || !fx)
        return;
    for (const SNvCaptureSceneFilterDesc& filter : list) {
        CNvComPtr<CNvAppFxInstance> instance = CNvComPtr<CNvAppFxInstance>::Adopt(
            context->CreateVideoAppFxInstance(filter.is3D ? "Storyboard 3D" : "Storyboard"));
        // Stops at the first failure but keeps what was added: if the second of three filters
        // cannot be created, only the first is in the list.
        if (!instance)
            return;
        if (!filter.is3D && filter.noBackground)
            instance->SetParamBool("No Background", true);
        instance->SetParamString("Description File", filter.descFile);
        fx->append(instance);
    }
}

void CNvCaptureSceneDesc::AppendClipFx(const QVector<SNvCaptureSceneClipDesc>& clips, CNvProjContext* context,
                                       InstanceList* fx, int32_t index)
{
    // An index outside the kept clips adds nothing and reports nothing, so to the caller it looks
    // like a clip without effects.
    if (!context || !fx || index < 0 || index >= clips.size())
        return;
    const SNvCaptureSceneClipDesc& clip = clips[index];
    // The alpha effect goes in ahead of the clip's own filters. If it cannot be created, those
    // filters are left out too.
    if (!clip.alphaFile.isEmpty()) {
        CNvComPtr<CNvAppFxInstance> alpha =
            CNvComPtr<CNvAppFxInstance>::Adopt(context->CreateVideoAppFxInstance("Set Alpha"));
        if (!alpha)
            return;
        alpha->SetParamString("Alpha File", clip.alphaFile);
        fx->append(alpha);
    }
    AppendFilterFx(clip.clipFilters, context, fx);
}

void CNvCaptureSceneDesc::GetCaptureTrackFilters(CNvProjContext* context, InstanceList* list) const
{
    AppendFilterFx(m_captureFilters, context, list);
}

void CNvCaptureSceneDesc::GetBackgroundTrackFilters(CNvProjContext* context, InstanceList* list) const
{
    AppendFilterFx(m_backgroundFilters, context, list);
}

void CNvCaptureSceneDesc::GetForegroundTrackFilters(CNvProjContext* context, InstanceList* list) const
{
    AppendFilterFx(m_foregroundFilters, context, list);
}

void CNvCaptureSceneDesc::GetTimelineFilters(CNvProjContext* context, InstanceList* list) const
{
    AppendFilterFx(m_timelineFilters, context, list);
}

// The index counts background clips that survived loading, starting at 0.
void CNvCaptureSceneDesc::GetBackgroundClipFilters(CNvProjContext* context, InstanceList* list, int32_t index) const
{
    AppendClipFx(m_backgroundClips, context, list, index);
}

void CNvCaptureSceneDesc::GetForegroundClipFilters(CNvProjContext* context, InstanceList* list, int32_t index) const
{
    AppendClipFx(m_foregroundClips, context, list, index);
}

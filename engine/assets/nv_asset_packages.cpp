/*
 * Implements the package kinds: how their metadata is read and how their files are found.
 * NvCreateAssetPackageByType makes an object that knows only its type, status and id; LoadMetadata
 * then fills in version, supported ratios and kind-specific fields, returning 0 or a result code.
 * Later the accessors map a requested aspect flag to the nearest supported one and build a path in
 * the install folder, so they depend on metadata loaded beforehand. LoadMetadata reads from the
 * folder it is given, while the accessors use the stored install folder. Themes and capture scenes
 * also cache a parsed description for each resolved ratio, without a lock, relying on the
 * GUI-thread check.
 */
#include "engine/assets/nv_asset_packages.h"

#include "engine/assets/nv_asset_package_manager_impl.h"
#include "engine/assets/nv_asset_package_metadata.h"
#include "engine/assets/nv_capture_scene_desc.h"
#include "engine/assets/nv_theme_desc.h"
#include "engine/captions/nv_caption_style_info.h"
#include "engine/foundation/nv_log.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>

#include <cmath>
#include <limits>

namespace {

// The path is appended directly to these texts, hence the space at the end.
const char kMetaOpen[] = "Failed to open meta file ";
const char kMetaOpenColon[] = "Failed to open meta file: ";

// Steps shared by the info.json readers: open, parse, uuid, minSdkVersion, version, aspect ratios.
// 0 with the top-level object in *object, or the result code.
int32_t ReadJsonMetadata(const CNvString& folder, const char* openMessage, const QUuid& uuid, int32_t* version,
                         int32_t* aspectRatios, QJsonObject* object)
{
    const CNvString path = folder + QStringLiteral("/info.json");
    QFile file(path);
    // 8 is kept for a file that cannot be opened; problems with the content get the codes below.
    if (!file.open(QIODevice::ReadOnly)) {
        NvError() << openMessage << path;
        return 8;
    }
    const CNvByteArray bytes = file.readAll();
    file.close();
    *object = QJsonDocument::fromJson(bytes).object();
    // Text that is not valid JSON parses to an empty object, so it ends in the same place as a
    // missing or malformed uuid: a null QUuid and code 7.
    const QUuid fileUuid = QUuid::fromString(object->value(QStringLiteral("uuid")).toString());
    if (fileUuid.isNull())
        return 7;
    // The file must name the package it is being loaded for; a valid but different uuid gives 10,
    // apart from the 7 of an unreadable one.
    if (fileUuid != uuid)
        return 10;
    // The outputs for version and ratios are written only after this last check, so a refused
    // package leaves the caller's fields as they were. A version that is not a whole JSON number,
    // such as the string "3", reads as 0.
    if (!NvCheckMinSdkVersion(object->value(QStringLiteral("minSdkVersion")).toString()))
        return 11;
    *version = object->value(QStringLiteral("version")).toInt(0);
    *aspectRatios = NvParseSupportedAspectRatios(object->value(QStringLiteral("supportedAspectRatio")).toString());
    return 0;
}

// Gives a duration from 1 up to the largest int32_t, whatever the file holds. A missing or
// non-numeric value counts as 1000.
int32_t ReadRefDuration(const QJsonObject& object)
{
    const double value = object.value(QStringLiteral("refDuration")).toDouble(1000.0);
    // Converting a double that does not fit into int32_t is undefined, so large values are caught
    // before the cast. Positive ones become the maximum; NaN fails the > 0 test and becomes 1.
    if (!std::isfinite(value) || value >= double(std::numeric_limits<int32_t>::max()))
        return value > 0 ? std::numeric_limits<int32_t>::max() : 1;
    // Low values are cut to -1 before the cast for the same reason. 33.9 gives 33, 0.5 truncates
    // to 0 and is raised to 1, and -5e10 becomes -1 and then 1.
    const int32_t truncated = value <= -1.0 ? -1 : int32_t(value);
    return truncated < 1 ? 1 : truncated;
}

// The metadata of the animation kinds: info.json with a reference duration.
int32_t ReadTimedJsonMetadata(const CNvString& folder, const QUuid& uuid, int32_t* version, int32_t* aspectRatios,
                              int32_t* refDuration)
{
    QJsonObject object;
    const int32_t result = ReadJsonMetadata(folder, kMetaOpenColon, uuid, version, aspectRatios, &object);
    // The duration is written only on success, so after a failure the caller's field keeps its
    // earlier value.
    if (result == 0)
        *refDuration = ReadRefDuration(object);
    return result;
}

// "%1/<name><suffix>.xml" for the ratio nearest to the request.
CNvString PatternPath(const CNvAssetPackage* package, const char* name, int32_t aspectClass)
{
    // For a package that supports 16v9 and 9v16 (mask 5), a request for 1v1 resolves to 9v16 and
    // "fx" gives "<folder>/fx9v16.xml"; a request for 16v9 gives "<folder>/fx.xml". Nothing here
    // looks at the disk, so the file may not exist.
    const CNvString folder = package->GetInstallFolder();
    const CNvString suffix = NvAspectRatioSuffix(NvNearestSupportedAspectRatio(package->GetSupportedAspectRatios(),
                                                                               aspectClass));
    // The three values are substituted in one call on purpose: chained arg() calls would expand a
    // "%2" that happened to be part of the folder name.
    return QStringLiteral("%1/%2%3.xml").arg(folder, QLatin1String(name), suffix);
}

// A file named by the package's metadata, which must stay inside its folder.
CNvString NamedPath(const CNvAssetPackage* package, const CNvString& name, int32_t aspectClass)
{
    const CNvString suffix = NvAspectRatioSuffix(NvNearestSupportedAspectRatio(package->GetSupportedAspectRatios(),
                                                                               aspectClass));
    // Since ".xml" is added first, the name passed on is not empty even when the metadata gave
    // none. The empty-name test in NvPackageFilePath therefore cannot help here, and the loaders
    // drop or refuse empty names themselves.
    return NvPackageFilePath(package->GetInstallFolder(), name + suffix + QStringLiteral(".xml"));
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Video fx

CNvVideoFxAssetPackageImpl::CNvVideoFxAssetPackageImpl(int32_t status, const QUuid& uuid, const CNvString& id)
{
    InitPackage(NV_ASSET_PACKAGE_VIDEO_FX, status, uuid, id);
}

// Runs the shared checks first and touches the fx fields only when they succeed, the pattern the
// other info.json kinds follow too.
int32_t CNvVideoFxAssetPackageImpl::LoadMetadata(const CNvString& folder)
{
    QJsonObject object;
    const int32_t result = ReadJsonMetadata(folder, kMetaOpen, m_uuid, &m_version, &m_supportedAspectRatios, &object);
    if (result != 0)
        return result;
    m_noBackground = object.value(QStringLiteral("noBackground")).toBool(false);
    // The kind is matched without regard to case and stored as one of three fixed texts. An absent
    // or unknown kind becomes "Storyboard", so an unfamiliar value does not fail the load.
    const CNvString kind = object.value(QStringLiteral("effectType")).toString();
    if (kind.compare(QLatin1String("particle"), Qt::CaseInsensitive) == 0)
        m_effectKind = QStringLiteral("Particle System");
    else if (kind.compare(QLatin1String("storyboard3d"), Qt::CaseInsensitive) == 0)
        m_effectKind = QStringLiteral("Storyboard 3D");
    else
        m_effectKind = QStringLiteral("Storyboard");
    // The description is stored as JSON text again, indented and rebuilt from the parsed object,
    // so its spacing and key order may differ from the file. Without the key the field is left
    // alone; a value that is not an object is stored as an empty object.
    if (object.contains(QStringLiteral("effectDesc")))
        m_effectDescription = QString::fromUtf8(
            QJsonDocument(object.value(QStringLiteral("effectDesc")).toObject()).toJson(QJsonDocument::Indented));
    return 0;
}

// Does the path work without the thread check, which GetFxFilePath puts in front of it. A caller
// that comes here directly has to respect the GUI-thread rule itself.
CNvString CNvVideoFxAssetPackageImpl::FxFilePathFor(int32_t aspectClass) const
{
    return PatternPath(this, "fx", aspectClass);
}

// Off the GUI thread the answer is an empty string, after the check has logged the operation name.
CNvString CNvVideoFxAssetPackageImpl::GetFxFilePath(int32_t aspectClass) const
{
    return NvCheckPackageThread("GetFxFilePath") ? FxFilePathFor(aspectClass) : CNvString();
}

// Compares with the text that LoadMetadata stores, not with the "particle" of the file, so the two
// places must be changed together.
bool CNvVideoFxAssetPackageImpl::IsParticleSystem() const
{
    return m_effectKind.compare(QLatin1String("Particle System"), Qt::CaseInsensitive) == 0;
}

// ---------------------------------------------------------------------------------------------------
// Video transition

CNvVideoTransitionAssetPackageImpl::CNvVideoTransitionAssetPackageImpl(int32_t status, const QUuid& uuid,
                                                                       const CNvString& id)
{
    InitPackage(NV_ASSET_PACKAGE_VIDEO_TRANSITION, status, uuid, id);
}

int32_t CNvVideoTransitionAssetPackageImpl::LoadMetadata(const CNvString& folder)
{
    QJsonObject object;
    const int32_t result = ReadJsonMetadata(folder, kMetaOpen, m_uuid, &m_version, &m_supportedAspectRatios, &object);
    if (result != 0)
        return result;
    m_is3D = object.value(QStringLiteral("is3D")).toBool(false);
    // An absent key keeps the value the member already has, while a key that is present but not a
    // boolean sets false. This differs from the video fx loader, which writes false in both cases.
    if (object.contains(QStringLiteral("noBackground")))
        m_noBackground = object.value(QStringLiteral("noBackground")).toBool(false);
    // Names are appended to the list without clearing it, so the loader counts on a freshly made
    // object. Dropped empty names do not keep a slot: "a", "", "b" leaves "b" at index 1, and
    // GetFilterFilePath uses these compacted indices.
    for (const QJsonValue& value : object.value(QStringLiteral("filters")).toArray()) {
        const CNvString name = value.toString();
        if (!name.isEmpty())
            m_filterNames.append(name);
    }
    return 0;
}

// The base name is fixed in the code, so the path can be built without the containment check that
// names from metadata need.
CNvString CNvVideoTransitionAssetPackageImpl::GetTransition3DFilePath(int32_t aspectClass) const
{
    return NvCheckPackageThread("GetTransition3DFilePath") ? PatternPath(this, "transition3d", aspectClass)
                                                            : CNvString();
}

CNvString CNvVideoTransitionAssetPackageImpl::GetWipeMaskFilePath(int32_t aspectClass) const
{
    return NvCheckPackageThread("GetWipeMaskFilePath") ? PatternPath(this, "wipemask", aspectClass) : CNvString();
}

CNvString CNvVideoTransitionAssetPackageImpl::GetWipeOverlayFilePath(int32_t aspectClass) const
{
    if (!NvCheckPackageThread("GetWipeOverlayFilePath"))
        return CNvString();
    // The overlay is optional, so unlike the other path getters of this class this one looks at
    // the disk. An empty result covers both a missing file and a call from the wrong thread.
    const CNvString path = PatternPath(this, "wipeoverlay", aspectClass);
    return QFileInfo::exists(path) ? path : CNvString();
}

CNvString CNvVideoTransitionAssetPackageImpl::GetFilterFilePath(int32_t index, int32_t aspectClass) const
{
    // The thread check comes first so that a wrong caller is logged before the list is read. A bad
    // index returns empty without a message.
    if (!NvCheckPackageThread("GetFilterFilePath") || index < 0 || index >= m_filterNames.size())
        return CNvString();
    // The filter name comes from the package, so it goes through NamedPath. For "blur" and the
    // 9v16 flag the file is "blur9v16.xml"; a name that leads out of the folder gives an empty
    // path.
    return NamedPath(this, m_filterNames[index], aspectClass);
}

// ---------------------------------------------------------------------------------------------------
// Caption style: "/info.xml"

CNvCaptionStyleAssetPackageImpl::CNvCaptionStyleAssetPackageImpl(int32_t status, const QUuid& uuid,
                                                                 const CNvString& id)
{
    InitPackage(NV_ASSET_PACKAGE_CAPTION_STYLE, status, uuid, id);
}

int32_t CNvCaptionStyleAssetPackageImpl::LoadMetadata(const CNvString& folder)
{
    SNvCaptionStyleInfo info;
    // A file that cannot be opened and one that cannot be parsed both end here, so this kind
    // reports 7 where the info.json kinds would separate 8 from 7.
    if (!NvReadCaptionStyleInfo(folder + QStringLiteral("/info.xml"), &info))
        return 7;
    // There is no separate test for a null uuid: one that was not read differs from the package's
    // own id and gives 10.
    if (info.uuid != m_uuid)
        return 10;
    if (!NvCheckMinSdkVersion(info.minSdkVersion))
        return 11;
    m_version = info.version;
    m_supportedAspectRatios = NvParseSupportedAspectRatios(info.supportedAspectRatio);
    return 0;
}

// Returns the text of the style file, not its path. A missing file and a call off the GUI thread
// both give an empty string; only the latter is logged by the thread check.
CNvString CNvCaptionStyleAssetPackageImpl::ReadStyleDescription(int32_t aspectClass) const
{
    return NvCheckPackageThread("ReadStyleDescription") ? NvReadPackageTextFile(PatternPath(this, "style", aspectClass))
                                                         : CNvString();
}

// ---------------------------------------------------------------------------------------------------
// Animated sticker

CNvAnimatedStickerAssetPackageImpl::CNvAnimatedStickerAssetPackageImpl(int32_t status, const QUuid& uuid,
                                                                       const CNvString& id)
{
    InitPackage(NV_ASSET_PACKAGE_ANIMATED_STICKER, status, uuid, id);
}

int32_t CNvAnimatedStickerAssetPackageImpl::LoadMetadata(const CNvString& folder)
{
    QJsonObject object;
    const int32_t result = ReadJsonMetadata(folder, kMetaOpen, m_uuid, &m_version, &m_supportedAspectRatios, &object);
    if (result != 0)
        return result;
    const QJsonValue custom = object.value(QStringLiteral("isCustom"));
    // An absent or null key leaves the member as it was. A value of another type, such as the
    // string "true", is not converted and reads as false.
    if (!custom.isUndefined() && !custom.isNull())
        m_isCustom = custom.toBool(false);
    return 0;
}

CNvString CNvAnimatedStickerAssetPackageImpl::GetStickerFilePath(int32_t aspectClass) const
{
    return NvCheckPackageThread("GetStickerFilePath") ? PatternPath(this, "sticker", aspectClass) : CNvString();
}

CNvString CNvAnimatedStickerAssetPackageImpl::ReadStickerDescription(int32_t aspectClass) const
{
    // The thread check sits inside GetStickerFilePath. Off the GUI thread it returns an empty
    // path, which the reader turns into empty text, and the logged operation is
    // GetStickerFilePath.
    return NvReadPackageTextFile(GetStickerFilePath(aspectClass));
}

// ---------------------------------------------------------------------------------------------------
// AR scene

CNvARSceneAssetPackageImpl::CNvARSceneAssetPackageImpl(int32_t status, const QUuid& uuid, const CNvString& id)
{
    InitPackage(NV_ASSET_PACKAGE_AR_SCENE, status, uuid, id);
}

int32_t CNvARSceneAssetPackageImpl::LoadMetadata(const CNvString& folder)
{
    QJsonObject object;
    const int32_t result = ReadJsonMetadata(folder, "Failed to open ar scene meta file ", m_uuid, &m_version,
                                            &m_supportedAspectRatios, &object);
    if (result != 0)
        return result;
    // The table is filled before the prompt goes through GetTranslatedText; keep this order.
    NvLoadJsonTranslations(object.value(QStringLiteral("translation")).toArray(), &m_translations);
    m_prompt = GetTranslatedText(object.value(QStringLiteral("prompt")).toString());
    // Passing the current value as the fallback means that a key which is absent or has the wrong
    // type keeps the preset's own default, so a package may list only the settings it changes.
    auto readFloat = [](const QJsonObject& o, const char* key, float current) {
        return float(o.value(QLatin1String(key)).toDouble(double(current)));
    };
    auto readBool = [](const QJsonObject& o, const char* key, bool current) {
        return o.value(QLatin1String(key)).toBool(current);
    };
    const QJsonObject beauty = object.value(QStringLiteral("beautyPreset")).toObject();
    // A preset object is created only when the package has a non-empty one. Code that uses
    // m_beauty must therefore expect a null pointer, which means that the package says nothing
    // about beauty, not that beauty is switched off.
    if (!beauty.isEmpty()) {
        m_beauty = std::make_unique<SNvArSceneBeautyPreset>();
        SNvArSceneBeautyPreset& b = *m_beauty;
        b.enabled = readBool(beauty, "enabled", b.enabled);
        b.amplitude = readFloat(beauty, "amplitude", b.amplitude);
        b.whitening = readFloat(beauty, "whitening", b.whitening);
        b.reddening = readFloat(beauty, "reddening", b.reddening);
        b.sharpenEnabled = readBool(beauty, "sharpenEnabled", b.sharpenEnabled);
        b.defaultBeautyEnabled = readBool(beauty, "defaultBeautyEnabled", b.defaultBeautyEnabled);
        b.defaultBeautyIntensity = readFloat(beauty, "defaultBeautyIntensity", b.defaultBeautyIntensity);
    }
    const QJsonObject shape = object.value(QStringLiteral("shapeBeautificationPreset")).toObject();
    if (!shape.isEmpty()) {
        // The order is the layout of warps: "eyeSizeWarp" fills element 0 and "faceSizeWarp"
        // element 16. Moving a key changes which warp it sets, and adding one means changing the
        // array size, the loop below and the preset together.
        static const char* const kKeys[17] = {"eyeSizeWarp",     "eyeCornerStretch", "faceWidthWarp", "faceLengthWarp",
                                              "foreheadWarp",    "hairlineWarp",     "malarWarp",     "jawWarp",
                                              "chinWarp",        "eyebrowWarp",      "eyeDistanceWarp",
                                              "noseLengthWarp",  "noseWidthWarp",    "mouthSizeWarp", "mouthWidthWarp",
                                              "mouthCornerLift", "faceSizeWarp"};
        m_shape = std::make_unique<SNvArSceneShapePreset>();
        // Unlike the beauty switch, this one falls back to false and not to the struct's own
        // value, so a shape preset has to be enabled explicitly.
        m_shape->enabled = readBool(shape, "enabled", false);
        for (int i = 0; i < 17; ++i)
            m_shape->warps[i] = readFloat(shape, kKeys[i], m_shape->warps[i]);
    }
    return 0;
}

CNvString CNvARSceneAssetPackageImpl::GetARSceneFilePath(int32_t aspectClass) const
{
    return NvCheckPackageThread("GetARSceneFilePath") ? PatternPath(this, "arscene", aspectClass) : CNvString();
}

// ---------------------------------------------------------------------------------------------------
// Compound caption

CNvCompoundCaptionAssetPackageImpl::CNvCompoundCaptionAssetPackageImpl(int32_t status, const QUuid& uuid,
                                                                       const CNvString& id)
{
    InitPackage(NV_ASSET_PACKAGE_COMPOUND_CAPTION, status, uuid, id);
}

int32_t CNvCompoundCaptionAssetPackageImpl::LoadMetadata(const CNvString& folder)
{
    QJsonObject object;
    const int32_t result = ReadJsonMetadata(folder, "Failed to open compound caption meta file: ", m_uuid,
                                            &m_version, &m_supportedAspectRatios, &object);
    if (result != 0)
        return result;
    m_frameBounding = object.value(QStringLiteral("frameBounding")).toString();
    // Must come before the captions are read, because their placeholder texts are looked up in
    // this table as the items are built.
    NvLoadJsonTranslations(object.value(QStringLiteral("translation")).toArray(), &m_translations);
    const QJsonArray captions = object.value(QStringLiteral("captions")).toArray();
    // A compound caption without captions is refused with the code of a caption without a style
    // file: the package's own description is unusable.
    if (captions.isEmpty()) {
        NvError() << "Compound caption package has no captions: " << folder;
        return 10;
    }
    for (const QJsonValue& value : captions) {
        const QJsonObject caption = value.toObject();
        SNvCompoundCaptionPackageItem item;
        item.captionStyleFileBaseName = caption.value(QStringLiteral("captionStyleFileBaseName")).toString();
        // One caption without a base name refuses the whole package. An array element that is not
        // an object lands here too, since it converts to an empty object. Dropping such entries
        // instead would shift the indices of the captions after them.
        if (item.captionStyleFileBaseName.isEmpty())
            return 10;
        item.placeholderText = caption.value(QStringLiteral("placeholderText")).toString();
        // The lookup falls back to the original text, so a placeholder without a translation for
        // the chosen language is shown as written in the package.
        if (!item.placeholderText.isEmpty())
            item.placeholderText = m_translations.value(item.placeholderText, item.placeholderText);
        item.renderOrder = caption.value(QStringLiteral("renderOrder")).toInt(0);
        m_items.append(item);
    }
    return 0;
}

// Indices follow the order of "captions" in the metadata. The base name comes from the package, so
// the path is empty when it would leave the install folder.
CNvString CNvCompoundCaptionAssetPackageImpl::GetCaptionStyleFilePath(int32_t index, int32_t aspectClass) const
{
    if (!NvCheckPackageThread("GetCaptionStyleFilePath") || index < 0 || index >= m_items.size())
        return CNvString();
    return NamedPath(this, m_items[index].captionStyleFileBaseName, aspectClass);
}

// Reads only the stored item, already translated at load time, and makes no thread check of its
// own. A bad index gives an empty text, the same as a caption without a placeholder.
CNvString CNvCompoundCaptionAssetPackageImpl::GetPlaceholderText(int32_t index) const
{
    return index < 0 || index >= m_items.size() ? CNvString() : m_items[index].placeholderText;
}

int32_t CNvCompoundCaptionAssetPackageImpl::GetRenderOrder(int32_t index) const
{
    // 0 is also the render order of a caption that sets none, so the result does not tell a bad
    // index apart; check the index beforehand if that matters.
    return index < 0 || index >= m_items.size() ? 0 : m_items[index].renderOrder;
}

// ---------------------------------------------------------------------------------------------------
// Caption context, renderer, animations

CNvCaptionContextAssetPackageImpl::CNvCaptionContextAssetPackageImpl(int32_t status, const QUuid& uuid,
                                                                     const CNvString& id)
{
    InitPackage(NV_ASSET_PACKAGE_CAPTION_CONTEXT, status, uuid, id);
}

int32_t CNvCaptionContextAssetPackageImpl::LoadMetadata(const CNvString& folder)
{
    QJsonObject object;
    // This kind has no metadata of its own beyond the shared fields, so the parsed object is
    // needed only for the call.
    return ReadJsonMetadata(folder, kMetaOpenColon, m_uuid, &m_version, &m_supportedAspectRatios, &object);
}

// The description is read from disk again on each call; nothing is cached here.
CNvString CNvCaptionContextAssetPackageImpl::ReadContextDescription(int32_t aspectClass) const
{
    return NvCheckPackageThread("ReadContextDescription")
               ? NvReadPackageTextFile(PatternPath(this, "context", aspectClass))
               : CNvString();
}

CNvCaptionRendererAssetPackageImpl::CNvCaptionRendererAssetPackageImpl(int32_t status, const QUuid& uuid,
                                                                       const CNvString& id)
{
    InitPackage(NV_ASSET_PACKAGE_CAPTION_RENDERER, status, uuid, id);
}

int32_t CNvCaptionRendererAssetPackageImpl::LoadMetadata(const CNvString& folder)
{
    QJsonObject object;
    const int32_t result =
        ReadJsonMetadata(folder, kMetaOpenColon, m_uuid, &m_version, &m_supportedAspectRatios, &object);
    if (result != 0)
        return result;
    // Text that is not a number is treated like a missing size and gives 72. The value is not
    // limited to a range.
    m_fontSize = float(object.value(QStringLiteral("fontSize")).toDouble(72.0));
    return 0;
}

CNvString CNvCaptionRendererAssetPackageImpl::ReadRendererDescription(int32_t aspectClass) const
{
    return NvCheckPackageThread("ReadRendererDescription")
               ? NvReadPackageTextFile(PatternPath(this, "renderer", aspectClass))
               : CNvString();
}

CNvCaptionAnimationAssetPackageImpl::CNvCaptionAnimationAssetPackageImpl(int32_t status, const QUuid& uuid,
                                                                         const CNvString& id)
{
    InitPackage(NV_ASSET_PACKAGE_CAPTION_ANIMATION, status, uuid, id);
}

int32_t CNvCaptionAnimationAssetPackageImpl::LoadMetadata(const CNvString& folder)
{
    // The reference duration is the only addition to the shared fields, and ReadRefDuration keeps
    // it at 1 or more, so it can be used as a divisor.
    return ReadTimedJsonMetadata(folder, m_uuid, &m_version, &m_supportedAspectRatios, &m_refDuration);
}

CNvString CNvCaptionAnimationAssetPackageImpl::ReadAnimationDescription(int32_t aspectClass) const
{
    return NvCheckPackageThread("ReadAnimationDescription")
               ? NvReadPackageTextFile(PatternPath(this, "animation", aspectClass))
               : CNvString();
}

CNvCaptionInOutAnimationAssetPackageImpl::CNvCaptionInOutAnimationAssetPackageImpl(int32_t status,
                                                                                   const QUuid& uuid,
                                                                                   const CNvString& id, bool in)
{
    // One class serves both directions. The flag is turned into the package type here, and the
    // type is what later selects the file name.
    InitPackage(in ? NV_ASSET_PACKAGE_CAPTION_IN_ANIMATION : NV_ASSET_PACKAGE_CAPTION_OUT_ANIMATION, status, uuid,
                id);
}

int32_t CNvCaptionInOutAnimationAssetPackageImpl::LoadMetadata(const CNvString& folder)
{
    return ReadTimedJsonMetadata(folder, m_uuid, &m_version, &m_supportedAspectRatios, &m_refDuration);
}

CNvString CNvCaptionInOutAnimationAssetPackageImpl::ReadAnimationDescription(int32_t aspectClass) const
{
    if (!NvCheckPackageThread("ReadAnimationDescription"))
        return CNvString();
    // Chosen from the package type, because the constructor's flag is not kept. An in-animation
    // resolved to 9v16 is read from "in-animation9v16.xml", the other direction from
    // "out-animation9v16.xml".
    const char* name = m_type == NV_ASSET_PACKAGE_CAPTION_IN_ANIMATION ? "in-animation" : "out-animation";
    return NvReadPackageTextFile(PatternPath(this, name, aspectClass));
}

CNvAnimatedStickerAnimationAssetPackageImpl::CNvAnimatedStickerAnimationAssetPackageImpl(int32_t status,
                                                                                         const QUuid& uuid,
                                                                                         const CNvString& id)
{
    InitPackage(NV_ASSET_PACKAGE_ANIMATED_STICKER_ANIMATION, status, uuid, id);
}

int32_t CNvAnimatedStickerAnimationAssetPackageImpl::LoadMetadata(const CNvString& folder)
{
    return ReadTimedJsonMetadata(folder, m_uuid, &m_version, &m_supportedAspectRatios, &m_refDuration);
}

CNvString CNvAnimatedStickerAnimationAssetPackageImpl::ReadAnimationDescription(int32_t aspectClass) const
{
    // Uses the same base name, "animation", as the caption animation kind; the two are told apart
    // by package type, not by file name.
    return NvCheckPackageThread("ReadAnimationDescription")
               ? NvReadPackageTextFile(PatternPath(this, "animation", aspectClass))
               : CNvString();
}

CNvAnimatedStickerInOutAnimationAssetPackageImpl::CNvAnimatedStickerInOutAnimationAssetPackageImpl(
    int32_t status, const QUuid& uuid, const CNvString& id, bool in)
{
    // As with the caption pair, the direction survives only as the package type.
    InitPackage(in ? NV_ASSET_PACKAGE_ANIMATED_STICKER_IN_ANIMATION : NV_ASSET_PACKAGE_ANIMATED_STICKER_OUT_ANIMATION,
                status, uuid, id);
}

int32_t CNvAnimatedStickerInOutAnimationAssetPackageImpl::LoadMetadata(const CNvString& folder)
{
    return ReadTimedJsonMetadata(folder, m_uuid, &m_version, &m_supportedAspectRatios, &m_refDuration);
}

CNvString CNvAnimatedStickerInOutAnimationAssetPackageImpl::ReadAnimationDescription(int32_t aspectClass) const
{
    if (!NvCheckPackageThread("ReadAnimationDescription"))
        return CNvString();
    // Any type other than the in-animation selects the out file, which is sufficient because the
    // constructor sets one of these two types.
    const char* name = m_type == NV_ASSET_PACKAGE_ANIMATED_STICKER_IN_ANIMATION ? "in-animation" : "out-animation";
    return NvReadPackageTextFile(PatternPath(this, name, aspectClass));
}

// ---------------------------------------------------------------------------------------------------
// Theme: "/theme.xml"

CNvThemeAssetPackageImpl::CNvThemeAssetPackageImpl(int32_t status, const QUuid& uuid, const CNvString& id,
                                                   CNvAssetPackageManagerImpl* manager)
    : m_manager(manager)
{
    // The manager pointer is kept but not owned. It is needed later, when GetThemeDesc asks it for
    // the project context, so it has to outlive such calls.
    InitPackage(NV_ASSET_PACKAGE_THEME, status, uuid, id);
}

CNvThemeAssetPackageImpl::~CNvThemeAssetPackageImpl()
{
    // Gives up only the references held by the cache. A description that a caller obtained from
    // GetThemeDesc carries its own reference and stays valid after the package is deleted.
    for (CNvThemeDesc* desc : m_descriptions)
        desc->Release();
}

// Themes describe themselves in XML, so the shared JSON steps do not apply. The same codes are
// used: 8 when the file cannot be opened, and the rest from ReadThemeMetadata.
int32_t CNvThemeAssetPackageImpl::LoadMetadata(const CNvString& folder)
{
    const CNvString path = folder + QStringLiteral("/theme.xml");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        NvError() << "Failed to open theme meta file " << path;
        return 8;
    }
    const CNvByteArray text = file.readAll();
    file.close();
    return ReadThemeMetadata(text);
}

// Works on the text alone and repeats the order of the JSON checks: 7 for no usable uuid, 10 for
// another package's uuid, 11 for a version that is too new. Only then are member fields written.
int32_t CNvThemeAssetPackageImpl::ReadThemeMetadata(const CNvByteArray& text)
{
    if (text.isEmpty())
        return 7;
    QXmlStreamReader reader(text);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        // A root element with another name is skipped with its content, so a "theme" nested inside
        // it is not found and the function ends with 7.
        if (reader.name() != QLatin1String("theme")) {
            reader.skipCurrentElement();
            continue;
        }
        const QXmlStreamAttributes attributes = reader.attributes();
        const QUuid uuid = QUuid::fromString(attributes.value(QLatin1String("uuid")));
        if (uuid.isNull())
            return 7;
        if (uuid != m_uuid)
            return 10;
        if (!NvCheckMinSdkVersion(attributes.value(QLatin1String("minSdkVersion")).toString()))
            return 11;
        m_version = attributes.value(QLatin1String("version")).toInt();
        m_supportedAspectRatios =
            NvParseSupportedAspectRatios(attributes.value(QLatin1String("supportedAspectRatio")).toString());
        // Looks through the direct children for the first "translation" and stops there. The
        // attributes have been accepted by now, so a theme without translations, or a parse error
        // further down, still gives 0.
        while (!reader.atEnd()) {
            const QXmlStreamReader::TokenType token = reader.readNext();
            if (token == QXmlStreamReader::EndElement && reader.name() == QLatin1String("theme"))
                break;
            if (token != QXmlStreamReader::StartElement)
                continue;
            if (reader.name() == QLatin1String("translation")) {
                NvLoadXmlTranslations(&reader, &m_translations);
                break;
            }
            // Skipping the child whole keeps a "translation" nested deeper inside it from being
            // taken for the theme's own table.
            reader.skipCurrentElement();
        }
        return 0;
    }
    // A theme file without its element describes no theme.
    NvError() << "No theme element in theme.xml of " << m_id;
    return 7;
}

// Returns a description with a reference added for the caller, who must Release it, or null for a
// missing manager, a wrong thread or a failed load. The method is const but fills the cache.
CNvThemeDesc* CNvThemeAssetPackageImpl::GetThemeDesc(int32_t aspectClass) const
{
    if (!m_manager || !NvCheckPackageThread("GetThemeDesc"))
        return nullptr;
    // The cache is keyed by the resolved flag, not the requested one. With mask 5, requests for
    // 1v1 and 9v16 both resolve to 4 and share one description.
    const int32_t resolved = NvNearestSupportedAspectRatio(m_supportedAspectRatios, aspectClass);
    CNvThemeDesc* desc = m_descriptions.value(resolved, nullptr);
    if (!desc) {
        auto* made = new CNvThemeDescImpl();
        if (!made->Load(m_installFolder, resolved, m_manager->GetProjContext(), m_translations)) {
            NvError() << "Failed to load theme from " << m_installFolder;
            // A failed load is released and not cached, so the next request tries again.
            made->Release();
            return nullptr;
        }
        desc = made;
        // The reference the object was created with passes to the cache and is released by the
        // destructor; the one added below belongs to the caller.
        m_descriptions.insert(resolved, desc);
    }
    desc->AddRef();
    return desc;
}

// ---------------------------------------------------------------------------------------------------
// Capture scene

CNvCaptureSceneAssetPackageImpl::CNvCaptureSceneAssetPackageImpl(int32_t status, const QUuid& uuid,
                                                                 const CNvString& id)
{
    InitPackage(NV_ASSET_PACKAGE_CAPTURE_SCENE, status, uuid, id);
}

CNvCaptureSceneAssetPackageImpl::~CNvCaptureSceneAssetPackageImpl()
{
    // The cache is the sole owner of these descriptions, so pointers returned by
    // GetCaptureSceneDesc become invalid together with the package.
    qDeleteAll(m_descriptions);
}

int32_t CNvCaptureSceneAssetPackageImpl::LoadMetadata(const CNvString& folder)
{
    QJsonObject object;
    const int32_t result = ReadJsonMetadata(folder, kMetaOpen, m_uuid, &m_version, &m_supportedAspectRatios, &object);
    if (result == 0)
        m_useKeyer = object.value(QStringLiteral("useKeyer")).toBool(false);
    return result;
}

// Returns a pointer on loan: the caller must not delete it or keep it beyond the life of the
// package. This differs from GetThemeDesc, whose result carries a reference.
const CNvCaptureSceneDesc* CNvCaptureSceneAssetPackageImpl::GetCaptureSceneDesc(const CNvAssetPackageManager* manager,
                                                                                int32_t aspectClass) const
{
    // The manager is only tested for null and not used otherwise.
    if (!manager || !NvCheckPackageThread("GetCaptureSceneDesc"))
        return nullptr;
    const int32_t resolved = NvNearestSupportedAspectRatio(m_supportedAspectRatios, aspectClass);
    if (CNvCaptureSceneDesc* cached = m_descriptions.value(resolved, nullptr))
        return cached;
    // The keyer setting is fixed when the description is made, so LoadMetadata has to run before
    // the first request. Until the load succeeds the unique_ptr owns the object, and the early
    // return frees it.
    auto desc = std::make_unique<CNvCaptureSceneDesc>(m_useKeyer);
    if (!desc->Load(m_installFolder, resolved)) {
        NvError() << "Failed to load capture scene from " << m_installFolder;
        return nullptr;
    }
    // Ownership passes to the cache here; from now on the destructor deletes the object.
    CNvCaptureSceneDesc* made = desc.release();
    m_descriptions.insert(resolved, made);
    return made;
}

// ---------------------------------------------------------------------------------------------------
// Template, avatar, makeup

CNvTemplateAssetPackageImpl::CNvTemplateAssetPackageImpl(int32_t status, const QUuid& uuid, const CNvString& id)
{
    InitPackage(NV_ASSET_PACKAGE_TEMPLATE, status, uuid, id);
}

int32_t CNvTemplateAssetPackageImpl::LoadMetadata(const CNvString& folder)
{
    QJsonObject object;
    const int32_t result = ReadJsonMetadata(folder, kMetaOpen, m_uuid, &m_version, &m_supportedAspectRatios, &object);
    // The default ratio uses the same names and parser as the supported ones, so an absent key
    // gives 1 (16v9), and several names joined by "|" would give a mask.
    if (result == 0)
        m_defaultAspectRatios =
            NvParseSupportedAspectRatios(object.value(QStringLiteral("defaultAspectRatio")).toString());
    return result;
}

CNvAvatarModelAssetPackageImpl::CNvAvatarModelAssetPackageImpl(int32_t status, const QUuid& uuid,
                                                               const CNvString& id)
{
    InitPackage(NV_ASSET_PACKAGE_AVATAR_MODEL, status, uuid, id);
}

int32_t CNvAvatarModelAssetPackageImpl::LoadMetadata(const CNvString& folder)
{
    QJsonObject object;
    const int32_t result = ReadJsonMetadata(folder, "Failed to open avatar meta file ", m_uuid, &m_version,
                                            &m_supportedAspectRatios, &object);
    // Translations are loaded only for an accepted package; after a failure the table is left
    // untouched.
    if (result == 0)
        NvLoadJsonTranslations(object.value(QStringLiteral("translation")).toArray(), &m_translations);
    return result;
}

CNvString CNvAvatarModelAssetPackageImpl::GetFxFilePath(int32_t aspectClass) const
{
    return NvCheckPackageThread("GetFxFilePath") ? PatternPath(this, "fx", aspectClass) : CNvString();
}

CNvAvatarMaterialAssetPackageImpl::CNvAvatarMaterialAssetPackageImpl(int32_t status, const QUuid& uuid,
                                                                     const CNvString& id)
{
    InitPackage(NV_ASSET_PACKAGE_AVATAR_MATERIAL, status, uuid, id);
}

int32_t CNvAvatarMaterialAssetPackageImpl::LoadMetadata(const CNvString& folder)
{
    QJsonObject object;
    const int32_t result = ReadJsonMetadata(folder, "Failed to open avatar meta file ", m_uuid, &m_version,
                                            &m_supportedAspectRatios, &object);
    if (result != 0)
        return result;
    NvLoadJsonTranslations(object.value(QStringLiteral("translation")).toArray(), &m_translations);
    // Only stored here. Whether the name stays inside the folder is checked when
    // GetMaterialFilePath builds the path, so a bad name does not fail the load.
    m_materialInfo = object.value(QStringLiteral("materialInfo")).toString();
    return 0;
}

CNvString CNvAvatarMaterialAssetPackageImpl::GetMaterialFilePath() const
{
    // The name is used as written, with no ratio suffix or ".xml" added, so it must include its
    // extension and may include a subfolder. An empty name gives an empty path without an error.
    return NvCheckPackageThread("GetMaterialFilePath") ? NvPackageFilePath(m_installFolder, m_materialInfo)
                                                        : CNvString();
}

CNvMakeupAssetPackageImpl::CNvMakeupAssetPackageImpl(int32_t status, const QUuid& uuid, const CNvString& id)
{
    InitPackage(NV_ASSET_PACKAGE_MAKEUP, status, uuid, id);
}

int32_t CNvMakeupAssetPackageImpl::LoadMetadata(const CNvString& folder)
{
    QJsonObject object;
    const int32_t result = ReadJsonMetadata(folder, "Failed to open makeup meta file ", m_uuid, &m_version,
                                            &m_supportedAspectRatios, &object);
    // The shared checks decide the result; translations are an addition that cannot turn success
    // into failure, as a missing array just leaves an empty table.
    if (result == 0)
        NvLoadJsonTranslations(object.value(QStringLiteral("translation")).toArray(), &m_translations);
    return result;
}

CNvString CNvMakeupAssetPackageImpl::GetMakeupFilePath(int32_t aspectClass) const
{
    return NvCheckPackageThread("GetMakeupFilePath") ? PatternPath(this, "makeup", aspectClass) : CNvString();
}

// ---------------------------------------------------------------------------------------------------

CNvAssetPackage* NvCreateAssetPackageByType(int32_t type, int32_t status, const QUuid& uuid, const CNvString& id,
                                            CNvAssetPackageManagerImpl* manager)
{
    // The codes are the positions in the type name table of the metadata code, so both must change
    // together. The object returned has no metadata yet: the caller takes it over, checks for null
    // on an unknown code, and runs LoadMetadata before relying on version or ratios.
    switch (type) {
    case 0: return new CNvVideoFxAssetPackageImpl(status, uuid, id);
    case 1: return new CNvVideoTransitionAssetPackageImpl(status, uuid, id);
    case 2: return new CNvCaptionStyleAssetPackageImpl(status, uuid, id);
    case 3: return new CNvAnimatedStickerAssetPackageImpl(status, uuid, id);
    // The theme is the only kind that receives the manager; for the others the argument has no
    // effect and may be null.
    case 4: return new CNvThemeAssetPackageImpl(status, uuid, id, manager);
    case 5: return new CNvCaptureSceneAssetPackageImpl(status, uuid, id);
    case 6: return new CNvARSceneAssetPackageImpl(status, uuid, id);
    case 7: return new CNvCompoundCaptionAssetPackageImpl(status, uuid, id);
    case 8: return new CNvCaptionContextAssetPackageImpl(status, uuid, id);
    case 9: return new CNvCaptionRendererAssetPackageImpl(status, uuid, id);
    case 10: return new CNvCaptionAnimationAssetPackageImpl(status, uuid, id);
    // Codes 11 and 12, like 17 and 18 below, share a class and differ only in the direction flag:
    // true is the in-animation. Swapping the flags would make a package look for the other
    // direction's file.
    case 11: return new CNvCaptionInOutAnimationAssetPackageImpl(status, uuid, id, true);
    case 12: return new CNvCaptionInOutAnimationAssetPackageImpl(status, uuid, id, false);
    case 13: return new CNvTemplateAssetPackageImpl(status, uuid, id);
    case 14: return new CNvAvatarModelAssetPackageImpl(status, uuid, id);
    case 15: return new CNvAvatarMaterialAssetPackageImpl(status, uuid, id);
    case 16: return new CNvAnimatedStickerAnimationAssetPackageImpl(status, uuid, id);
    case 17: return new CNvAnimatedStickerInOutAnimationAssetPackageImpl(status, uuid, id, true);
    case 18: return new CNvAnimatedStickerInOutAnimationAssetPackageImpl(status, uuid, id, false);
    case 19: return new CNvMakeupAssetPackageImpl(status, uuid, id);
    default: return nullptr;
    }
}

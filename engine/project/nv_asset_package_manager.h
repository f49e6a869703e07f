#pragma once
// CNvAssetPackageManager and the installed packages as the project model sees them: look-ups by id,
// status and install folder, the description files of each package kind and theme descriptions.
// The asset package layer lives above the project model and derives its classes from these; the
// project context creates its manager through the factory that layer registers. Every operation
// has a neutral answer here (no package, empty text), so the plain manager knows no package.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/foundation/nv_types.h"

#include <QUuid>

class CNvAppFxInstance;
class CNvProjContext;

// Package types, as ids name them; also the asset type of package files.
enum ENvAssetPackageType : int32_t
{
    NV_ASSET_PACKAGE_VIDEO_FX = 0,
    NV_ASSET_PACKAGE_VIDEO_TRANSITION = 1,
    NV_ASSET_PACKAGE_CAPTION_STYLE = 2,
    NV_ASSET_PACKAGE_ANIMATED_STICKER = 3,
    NV_ASSET_PACKAGE_THEME = 4,
    NV_ASSET_PACKAGE_CAPTURE_SCENE = 5,
    NV_ASSET_PACKAGE_AR_SCENE = 6,
    NV_ASSET_PACKAGE_COMPOUND_CAPTION = 7,
    NV_ASSET_PACKAGE_CAPTION_CONTEXT = 8,
    NV_ASSET_PACKAGE_CAPTION_RENDERER = 9,
    NV_ASSET_PACKAGE_CAPTION_ANIMATION = 10,
    NV_ASSET_PACKAGE_CAPTION_IN_ANIMATION = 11,
    NV_ASSET_PACKAGE_CAPTION_OUT_ANIMATION = 12,
    NV_ASSET_PACKAGE_TEMPLATE = 13,
    NV_ASSET_PACKAGE_AVATAR_MODEL = 14,
    NV_ASSET_PACKAGE_AVATAR_MATERIAL = 15,
    NV_ASSET_PACKAGE_ANIMATED_STICKER_ANIMATION = 16,
    NV_ASSET_PACKAGE_ANIMATED_STICKER_IN_ANIMATION = 17,
    NV_ASSET_PACKAGE_ANIMATED_STICKER_OUT_ANIMATION = 18,
    NV_ASSET_PACKAGE_MAKEUP = 19,
    NV_ASSET_PACKAGE_TYPE_COUNT = 20,
};

// Package status: 1 installing, 2 installed, 3 upgrading.
enum ENvAssetPackageStatus : int32_t
{
    NV_ASSET_PACKAGE_STATUS_INSTALLING = 1,
    NV_ASSET_PACKAGE_STATUS_INSTALLED = 2,
    NV_ASSET_PACKAGE_STATUS_UPGRADING = 3,
};

// What every package has: its type, status, UUID and id, install folder, version, supported
// aspect-ratio flags and translation table. The manager owns the objects (not counted) and sets
// status and install folder; the metadata reader of the typed class fills the rest.
class CNvAssetPackage
{
public:
    CNvAssetPackage() = default;
    CNvAssetPackage(int32_t type, int32_t status, const QUuid& uuid, const CNvString& id)
        : m_type(type), m_status(status), m_uuid(uuid), m_id(id)
    {
    }
    virtual ~CNvAssetPackage() = default;
    CNvAssetPackage(const CNvAssetPackage&) = delete;
    CNvAssetPackage& operator=(const CNvAssetPackage&) = delete;

    // Reads the metadata file in the folder: 0, or the install result code that rejects it.
    virtual int32_t LoadMetadata(const CNvString& folder) { return 8; }

    // 2 and 3 are the usable states.
    virtual int32_t GetStatus() const { return m_status; }
    virtual CNvString GetInstallFolder() const { return m_installFolder; }
    bool IsUsable() const
    {
        const int32_t status = GetStatus();
        return status == 2 || status == 3;
    }

    int32_t GetType() const { return m_type; }
    const QUuid& GetUuid() const { return m_uuid; }
    const CNvString& GetId() const { return m_id; }
    int32_t GetVersion() const { return m_version; }
    int32_t GetSupportedAspectRatios() const { return m_supportedAspectRatios; }
    // The translation of the text for the UI language; the text itself without one, empty for empty.
    CNvString GetTranslatedText(const CNvString& text) const
    {
        return text.isEmpty() ? CNvString() : m_translations.value(text, text);
    }

    void SetStatus(int32_t status) { m_status = status; }
    void SetInstallFolder(const CNvString& folder) { m_installFolder = folder; }

protected:
    // For the typed classes of the package layer, whose interfaces are default-constructed.
    void InitPackage(int32_t type, int32_t status, const QUuid& uuid, const CNvString& id)
    {
        m_type = type;
        m_status = status;
        m_uuid = uuid;
        m_id = id;
    }

    int32_t m_type = -1;
    int32_t m_status = 0;
    QUuid m_uuid;
    CNvString m_id;
    CNvString m_installFolder;
    int32_t m_version = 0;
    int32_t m_supportedAspectRatios = 0;
    CNvHash<CNvString, CNvString> m_translations;
};

class CNvVideoFxAssetPackage : public CNvAssetPackage
{
public:
    // The AppFx name to instantiate ("Storyboard", "Storyboard 3D", "Particle System"); empty when
    // the package holds no usable effect.
    virtual CNvString GetEffectKind() const { return CNvString(); }
    virtual bool HasNoBackground() const { return false; }
    // The effect file of the supported aspect class nearest to the one asked.
    virtual CNvString GetFxFilePath(int32_t aspectClass) const { return CNvString(); }
};

class CNvVideoTransitionAssetPackage : public CNvAssetPackage
{
public:
    virtual bool Is3D() const { return false; }
    virtual bool HasNoBackground() const { return false; }
    virtual CNvString GetTransition3DFilePath(int32_t aspectClass) const { return CNvString(); }
    virtual CNvString GetWipeMaskFilePath(int32_t aspectClass) const { return CNvString(); }
    virtual CNvString GetWipeOverlayFilePath(int32_t aspectClass) const { return CNvString(); }
    virtual int32_t GetFilterCount() const { return 0; }
    virtual CNvString GetFilterFilePath(int32_t index, int32_t aspectClass) const { return CNvString(); }
};

class CNvCaptionStyleAssetPackage : public CNvAssetPackage
{
public:
    virtual CNvString ReadStyleDescription(int32_t aspectClass) const { return CNvString(); }
};

class CNvCaptionContextAssetPackage : public CNvAssetPackage
{
public:
    virtual CNvString ReadContextDescription(int32_t aspectClass) const { return CNvString(); }
};

class CNvCaptionRendererAssetPackage : public CNvAssetPackage
{
public:
    virtual CNvString ReadRendererDescription(int32_t aspectClass) const { return CNvString(); }
    // The package's "fontSize".
    virtual float GetFontSize() const { return 0.0f; }
};

class CNvCaptionAnimationAssetPackage : public CNvAssetPackage
{
public:
    virtual CNvString ReadAnimationDescription(int32_t aspectClass) const { return CNvString(); }
    // The package's "refDuration".
    virtual int32_t GetRefDuration() const { return 0; }
};

// In- and out-animations share the class; the manager's look-up says which one a package is.
class CNvCaptionInOutAnimationAssetPackage : public CNvAssetPackage
{
public:
    virtual CNvString ReadAnimationDescription(int32_t aspectClass) const { return CNvString(); }
    virtual int32_t GetRefDuration() const { return 0; }
};

class CNvAnimatedStickerAssetPackage : public CNvAssetPackage
{
public:
    // Empty when it cannot be read.
    virtual CNvString ReadStickerDescription(int32_t aspectClass) const { return CNvString(); }
};

// A sticker's loop animation.
class CNvAnimatedStickerAnimationAssetPackage : public CNvAssetPackage
{
public:
    virtual CNvString ReadAnimationDescription(int32_t aspectClass) const { return CNvString(); }
    // The package's "refDuration" (ms).
    virtual int32_t GetRefDuration() const { return 1000; }
};

// In- and out-animations of stickers share the class; the manager's look-up says which one it is.
class CNvAnimatedStickerInOutAnimationAssetPackage : public CNvAssetPackage
{
public:
    virtual CNvString ReadAnimationDescription(int32_t aspectClass) const { return CNvString(); }
    virtual int32_t GetRefDuration() const { return 1000; }
};

class CNvCompoundCaptionAssetPackage : public CNvAssetPackage
{
public:
    virtual int32_t GetCaptionCount() const { return 0; }
    virtual CNvString GetCaptionStyleFilePath(int32_t index, int32_t aspectClass) const { return CNvString(); }
    virtual CNvString GetPlaceholderText(int32_t index) const { return CNvString(); }
    virtual int32_t GetRenderOrder(int32_t index) const { return 0; }
    // Four ':'-separated expressions that place the items' common frame; empty without them.
    virtual CNvString GetFrameBounding() const { return CNvString(); }
};

// A capture scene: its description is read by the streaming context when a capture is set up.
class CNvCaptureSceneAssetPackage : public CNvAssetPackage
{
public:
    virtual bool UsesKeyer() const { return false; }
};

class CNvARSceneAssetPackage : public CNvAssetPackage
{
public:
    virtual CNvString GetARSceneFilePath(int32_t aspectClass) const { return CNvString(); }
};

// A template bundles packages of other types; installing it installs them.
class CNvTemplateAssetPackage : public CNvAssetPackage
{
public:
    virtual int32_t GetDefaultAspectRatios() const { return 1; }
};

class CNvAvatarModelAssetPackage : public CNvAssetPackage
{
};

class CNvAvatarMaterialAssetPackage : public CNvAssetPackage
{
public:
    virtual CNvString GetMaterialFilePath() const { return CNvString(); }
};

class CNvMakeupAssetPackage : public CNvAssetPackage
{
public:
    virtual CNvString GetMakeupFilePath(int32_t aspectClass) const { return CNvString(); }
};

// A theme's description for one aspect class. Counted: whoever loads it holds a reference.
class CNvThemeDesc : public CNvRefCountedObjBase
{
public:
    using InstanceList = CNvVector<CNvComPtr<CNvAppFxInstance>>;

    virtual bool HasTitle() const { return false; }
    virtual bool HasTrailer() const { return false; }
    virtual CNvString GetTitleFilePath() const { return CNvString(); }
    virtual CNvString GetTrailerFilePath() const { return CNvString(); }
    // Default texts of the title and trailer captions; empty means no caption.
    virtual CNvString GetTitleCaptionText() const { return CNvString(); }
    virtual CNvString GetTrailerCaptionText() const { return CNvString(); }
    // The theme's caption style description; empty when the theme has none.
    virtual CNvString GetCaptionStyleDescription() const { return CNvString(); }
    // The descriptions the title and trailer captions are built from; empty when the theme gives
    // none (the caption keeps the default look).
    virtual CNvString GetTitleCaptionStyleDescription() const { return CNvString(); }
    virtual CNvString GetTrailerCaptionStyleDescription() const { return CNvString(); }
    virtual CNvStringList GetMusicFiles() const { return CNvStringList(); }
    virtual bool IsMusicRepeatLast() const { return false; }
    virtual CNvString GetThemeDirectory() const { return CNvString(); }
    // The transition name for a cut and, unless the name says none, a new instance (reference for
    // the caller) in *instance.
    virtual CNvString GetTransition(CNvProjContext* context, int32_t lastClipIndex, int32_t cutIndex,
                                    CNvAppFxInstance** instance) const
    {
        return CNvString();
    }
    // Append new instances of the theme's timeline, title, trailer or matching clip filters.
    virtual void GetTimelineFilters(CNvProjContext* context, InstanceList* instances) const {}
    virtual void GetTitleFilters(CNvProjContext* context, InstanceList* instances) const {}
    virtual void GetTrailerFilters(CNvProjContext* context, InstanceList* instances) const {}
    virtual void GetClipFilters(CNvProjContext* context, int32_t clipIndex, int32_t clipCount,
                                InstanceList* instances) const
    {
    }
};

class CNvThemeAssetPackage : public CNvAssetPackage
{
public:
    // The description for the nearest supported aspect class, with a reference for the caller;
    // null, with a logged error, when it cannot be loaded.
    virtual CNvThemeDesc* GetThemeDesc(int32_t aspectClass) const { return nullptr; }
};

class CNvAssetPackageManager
{
public:
    virtual ~CNvAssetPackageManager() = default;

    // The folder under which packages are installed.
    virtual CNvString GetInstallRoot() const { return CNvString(); }

    // Installs a package file of the type (its id is its file name's UUID); synchronously or in the
    // background. 0 installed, 2 already installed (both set *packageId), 3 accepted in the
    // background, other codes are failures; 14 when this manager cannot install.
    virtual int32_t InstallAssetPackage(const CNvString& packageFilePath, int32_t assetType, bool synchronous,
                                        CNvString* packageId)
    {
        if (packageId)
            packageId->clear();
        return 14;
    }

    // Replaces an installed package by the package file when the file's version is newer (an id
    // not installed yet is installed). 0 replaced or installed, 12 the file is not newer (the
    // installed package stays), 5 the package is busy, 3 accepted in the background; otherwise as
    // InstallAssetPackage.
    virtual int32_t UpgradeAssetPackage(const CNvString& packageFilePath, int32_t assetType, bool synchronous,
                                        CNvString* packageId)
    {
        if (packageId)
            packageId->clear();
        return 14;
    }

    // The installed package of that type and id (owned by the manager), or null.
    virtual CNvVideoFxAssetPackage* GetVideoFxAssetPackage(const CNvString& id) const { return nullptr; }
    virtual CNvCaptionStyleAssetPackage* GetCaptionStyleAssetPackage(const CNvString& id) const { return nullptr; }
    virtual CNvThemeAssetPackage* GetThemeAssetPackage(const CNvString& id) const { return nullptr; }
    virtual CNvCaptionContextAssetPackage* GetCaptionContextAssetPackage(const CNvString& id) const
    {
        return nullptr;
    }
    virtual CNvCaptionRendererAssetPackage* GetCaptionRendererAssetPackage(const CNvString& id) const
    {
        return nullptr;
    }
    virtual CNvCaptionAnimationAssetPackage* GetCaptionAnimationAssetPackage(const CNvString& id) const
    {
        return nullptr;
    }
    virtual CNvCaptionInOutAnimationAssetPackage* GetCaptionInAnimationAssetPackage(const CNvString& id) const
    {
        return nullptr;
    }
    virtual CNvCaptionInOutAnimationAssetPackage* GetCaptionOutAnimationAssetPackage(const CNvString& id) const
    {
        return nullptr;
    }
    virtual CNvAnimatedStickerAssetPackage* GetAnimatedStickerAssetPackage(const CNvString& id) const
    {
        return nullptr;
    }
    virtual CNvAnimatedStickerAnimationAssetPackage*
    GetAnimatedStickerAnimationAssetPackage(const CNvString& id) const
    {
        return nullptr;
    }
    virtual CNvAnimatedStickerInOutAnimationAssetPackage*
    GetAnimatedStickerInAnimationAssetPackage(const CNvString& id) const
    {
        return nullptr;
    }
    virtual CNvAnimatedStickerInOutAnimationAssetPackage*
    GetAnimatedStickerOutAnimationAssetPackage(const CNvString& id) const
    {
        return nullptr;
    }
    virtual CNvCompoundCaptionAssetPackage* GetCompoundCaptionAssetPackage(const CNvString& id) const
    {
        return nullptr;
    }
    virtual CNvVideoTransitionAssetPackage* GetVideoTransitionAssetPackage(const CNvString& id) const
    {
        return nullptr;
    }
    virtual CNvCaptureSceneAssetPackage* GetCaptureSceneAssetPackage(const CNvString& id) const { return nullptr; }
};

// Makes the manager of a project context (the flag is the streaming context's creation flag
// 0x40); the context owns and deletes what it returns. Without a factory the context gets a plain
// manager that knows no package.
using NvAssetPackageManagerFactory = CNvAssetPackageManager* (*)(CNvProjContext* context, bool flag);
void NvSetAssetPackageManagerFactory(NvAssetPackageManagerFactory factory);
NvAssetPackageManagerFactory NvGetAssetPackageManagerFactory();

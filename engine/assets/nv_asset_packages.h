/*
 * Gives the package types their concrete classes, all used in the same way. A package is built
 * from its status, uuid and id, LoadMetadata then reads its folder, and the getters answer from
 * the stored fields, name a file or return a description text. Until a field is loaded, its getter
 * returns the default written beside it, so those defaults are part of the behaviour. Theme and
 * capture-scene packages also hold maps of description objects behind raw pointers, so the
 * lifetime of those objects depends on the package that holds them.
 */
#pragma once
// The installed packages: one class per type over the project model's package interface, each
// reading its own metadata file and naming its resource files for an aspect ratio. The manager
// creates them (NvCreateAssetPackageByType) and owns them; they are used on the GUI thread only.

#include "engine/project/nv_asset_package_manager.h"

#include <QMap>
#include <memory>

// Only pointers to the manager appear in this header, so this declaration is enough and the
// manager's own header need not be included here.
class CNvAssetPackageManagerImpl;

// A new package object of the type's class, or null outside 0..19. The manager argument is the
// owner that theme and capture-scene descriptions resolve effects through (may be null).
CNvAssetPackage* NvCreateAssetPackageByType(int32_t type, int32_t status, const QUuid& uuid, const CNvString& id,
                                            CNvAssetPackageManagerImpl* manager = nullptr);

class CNvVideoFxAssetPackageImpl : public CNvVideoFxAssetPackage
{
public:
    CNvVideoFxAssetPackageImpl(int32_t status, const QUuid& uuid, const CNvString& id);
    int32_t LoadMetadata(const CNvString& folder) override;
    CNvString GetEffectKind() const override { return m_effectKind; }
    bool HasNoBackground() const override { return m_noBackground; }
    CNvString GetFxFilePath(int32_t aspectClass) const override;
    // The path for a flag without the thread check: the manager's resource cache is built from it.
    CNvString FxFilePathFor(int32_t aspectClass) const;
    bool IsParticleSystem() const;
    const CNvString& GetEffectDescription() const { return m_effectDescription; }

private:
    // Starts true, while the transition package's flag of the same name starts false. A video
    // effect package whose metadata has not been read therefore reports that it has no background.
    bool m_noBackground = true;
    // The same effect name that capture scenes ask the project context for when they build a 2D
    // filter. GetEffectKind returns it as long as nothing else has been stored.
    CNvString m_effectKind = QStringLiteral("Storyboard");
    CNvString m_effectDescription;
};

class CNvVideoTransitionAssetPackageImpl : public CNvVideoTransitionAssetPackage
{
public:
    CNvVideoTransitionAssetPackageImpl(int32_t status, const QUuid& uuid, const CNvString& id);
    int32_t LoadMetadata(const CNvString& folder) override;
    bool Is3D() const override { return m_is3D; }
    bool HasNoBackground() const override { return m_noBackground; }
    CNvString GetTransition3DFilePath(int32_t aspectClass) const override;
    CNvString GetWipeMaskFilePath(int32_t aspectClass) const override;
    CNvString GetWipeOverlayFilePath(int32_t aspectClass) const override;
    // The count comes straight from the name list, so the two cannot disagree. With three names
    // the count is 3 and the filter indexes are 0, 1 and 2.
    int32_t GetFilterCount() const override { return int32_t(m_filterNames.size()); }
    CNvString GetFilterFilePath(int32_t index, int32_t aspectClass) const override;

private:
    bool m_is3D = false;
    bool m_noBackground = false;
    CNvStringList m_filterNames;
};

class CNvCaptionStyleAssetPackageImpl : public CNvCaptionStyleAssetPackage
{
public:
    CNvCaptionStyleAssetPackageImpl(int32_t status, const QUuid& uuid, const CNvString& id);
    int32_t LoadMetadata(const CNvString& folder) override;
    // No field of this class holds the text. A caller that needs it several times does best to
    // keep the returned string.
    CNvString ReadStyleDescription(int32_t aspectClass) const override;
};

class CNvAnimatedStickerAssetPackageImpl : public CNvAnimatedStickerAssetPackage
{
public:
    CNvAnimatedStickerAssetPackageImpl(int32_t status, const QUuid& uuid, const CNvString& id);
    int32_t LoadMetadata(const CNvString& folder) override;
    CNvString GetStickerFilePath(int32_t aspectClass) const;
    CNvString ReadStickerDescription(int32_t aspectClass) const override;
    bool IsCustom() const { return m_isCustom; }

private:
    bool m_isCustom = false;
};

// Beauty values of an AR scene. The package keeps them behind a pointer, so a scene with no preset
// (null) can be told apart from one whose preset exists but has enabled set to false.
struct SNvArSceneBeautyPreset
{
    bool enabled = false;
    float amplitude = 0.5f;
    float whitening = 0.0f;
    float reddening = 0.0f;
    bool sharpenEnabled = false;
    // Starts true although enabled and sharpenEnabled start false. Code that fills in only some of
    // the fields keeps this value and the intensity of 1.0 below.
    bool defaultBeautyEnabled = true;
    float defaultBeautyIntensity = 1.0f;
};

struct SNvArSceneShapePreset
{
    bool enabled = false;
    // The empty braces set all 17 entries to zero, so an entry that is not written reads as 0.
    // Valid indexes are 0 to 16.
    float warps[17] = {};
};

class CNvARSceneAssetPackageImpl : public CNvARSceneAssetPackage
{
public:
    CNvARSceneAssetPackageImpl(int32_t status, const QUuid& uuid, const CNvString& id);
    int32_t LoadMetadata(const CNvString& folder) override;
    CNvString GetARSceneFilePath(int32_t aspectClass) const override;
    const CNvString& GetPrompt() const { return m_prompt; }
    // Null when the scene has no beauty preset, so test it before use. The package keeps
    // ownership: do not delete the pointer or hold it longer than the package.
    const SNvArSceneBeautyPreset* GetBeautyPreset() const { return m_beauty.get(); }
    const SNvArSceneShapePreset* GetShapePreset() const { return m_shape.get(); }

private:
    CNvString m_prompt;
    // Being unique pointers, the two presets are freed with the package, and they also make the
    // class impossible to copy.
    std::unique_ptr<SNvArSceneBeautyPreset> m_beauty;
    std::unique_ptr<SNvArSceneShapePreset> m_shape;
};

// One caption of a compound caption. It stores a base name and not a full path, because
// GetCaptionStyleFilePath is given the aspect class only when it is called.
struct SNvCompoundCaptionPackageItem
{
    CNvString captionStyleFileBaseName;
    CNvString placeholderText;
    // Separate from the item's place in m_items. Items that are not given an order all share 0, so
    // the order alone does not identify a caption.
    int32_t renderOrder = 0;
};

class CNvCompoundCaptionAssetPackageImpl : public CNvCompoundCaptionAssetPackage
{
public:
    CNvCompoundCaptionAssetPackageImpl(int32_t status, const QUuid& uuid, const CNvString& id);
    int32_t LoadMetadata(const CNvString& folder) override;
    int32_t GetCaptionCount() const override { return int32_t(m_items.size()); }
    CNvString GetCaptionStyleFilePath(int32_t index, int32_t aspectClass) const override;
    CNvString GetPlaceholderText(int32_t index) const override;
    int32_t GetRenderOrder(int32_t index) const override;
    CNvString GetFrameBounding() const override { return m_frameBounding; }

private:
    CNvString m_frameBounding;
    // The position in this list is the caption index that the getters take, so reordering the list
    // changes which caption an index means. For two items the valid indexes are 0 and 1.
    CNvVector<SNvCompoundCaptionPackageItem> m_items;
};

class CNvCaptionContextAssetPackageImpl : public CNvCaptionContextAssetPackage
{
public:
    CNvCaptionContextAssetPackageImpl(int32_t status, const QUuid& uuid, const CNvString& id);
    int32_t LoadMetadata(const CNvString& folder) override;
    CNvString ReadContextDescription(int32_t aspectClass) const override;
};

class CNvCaptionRendererAssetPackageImpl : public CNvCaptionRendererAssetPackage
{
public:
    CNvCaptionRendererAssetPackageImpl(int32_t status, const QUuid& uuid, const CNvString& id);
    int32_t LoadMetadata(const CNvString& folder) override;
    CNvString ReadRendererDescription(int32_t aspectClass) const override;
    float GetFontSize() const override { return m_fontSize; }

private:
    // A positive default, so code that scales by the font size gets 72 and not zero from a package
    // whose size has not been loaded.
    float m_fontSize = 72.0f;
};

class CNvCaptionAnimationAssetPackageImpl : public CNvCaptionAnimationAssetPackage
{
public:
    CNvCaptionAnimationAssetPackageImpl(int32_t status, const QUuid& uuid, const CNvString& id);
    int32_t LoadMetadata(const CNvString& folder) override;
    CNvString ReadAnimationDescription(int32_t aspectClass) const override;
    int32_t GetRefDuration() const override { return m_refDuration; }

private:
    // Not zero, so a caller that divides by the reference duration gets a usable number before any
    // metadata is read. The other animation packages below start from the same 1000.
    int32_t m_refDuration = 1000;
};

// One class serves both the in and the out animation type. The constructor's flag tells them
// apart, and no field here keeps it, so it counts only during construction.
class CNvCaptionInOutAnimationAssetPackageImpl : public CNvCaptionInOutAnimationAssetPackage
{
public:
    CNvCaptionInOutAnimationAssetPackageImpl(int32_t status, const QUuid& uuid, const CNvString& id, bool in);
    int32_t LoadMetadata(const CNvString& folder) override;
    CNvString ReadAnimationDescription(int32_t aspectClass) const override;
    int32_t GetRefDuration() const override { return m_refDuration; }

private:
    int32_t m_refDuration = 1000;
};

class CNvAnimatedStickerAnimationAssetPackageImpl : public CNvAnimatedStickerAnimationAssetPackage
{
public:
    CNvAnimatedStickerAnimationAssetPackageImpl(int32_t status, const QUuid& uuid, const CNvString& id);
    int32_t LoadMetadata(const CNvString& folder) override;
    CNvString ReadAnimationDescription(int32_t aspectClass) const override;
    int32_t GetRefDuration() const override { return m_refDuration; }

private:
    int32_t m_refDuration = 1000;
};

// Uses the same scheme as the caption in/out class: one implementation for two types, with the
// direction given once to the constructor.
class CNvAnimatedStickerInOutAnimationAssetPackageImpl : public CNvAnimatedStickerInOutAnimationAssetPackage
{
public:
    CNvAnimatedStickerInOutAnimationAssetPackageImpl(int32_t status, const QUuid& uuid, const CNvString& id,
                                                     bool in);
    int32_t LoadMetadata(const CNvString& folder) override;
    CNvString ReadAnimationDescription(int32_t aspectClass) const override;
    int32_t GetRefDuration() const override { return m_refDuration; }

private:
    int32_t m_refDuration = 1000;
};

class CNvThemeAssetPackageImpl : public CNvThemeAssetPackage
{
public:
    CNvThemeAssetPackageImpl(int32_t status, const QUuid& uuid, const CNvString& id,
                             CNvAssetPackageManagerImpl* manager);
    // QMap does not release the raw pointers it stores, so the references held in m_descriptions
    // have to be dropped here.
    ~CNvThemeAssetPackageImpl() override;
    // Works from a folder, while ReadThemeMetadata works from bytes already in memory, so the
    // metadata part can be checked without a package folder.
    int32_t LoadMetadata(const CNvString& folder) override;
    // The metadata part of theme.xml: 0, 7 (empty, no "theme" element, no valid uuid), 10 or 11.
    int32_t ReadThemeMetadata(const CNvByteArray& text);
    CNvThemeDesc* GetThemeDesc(int32_t aspectClass) const override;
    const CNvHash<CNvString, CNvString>& Translations() const { return m_translations; }

private:
    // Not owned, since ownership runs from the manager to the package. It may be null, so a lookup
    // through it needs a test first.
    CNvAssetPackageManagerImpl* m_manager;
    // Mutable so that the const GetThemeDesc can change the map.
    mutable QMap<int32_t, CNvThemeDesc*> m_descriptions; // each holds one reference
};

class CNvCaptureSceneDesc;

// Unlike the theme package, this one stores no manager. The caller passes it to
// GetCaptureSceneDesc with each request.
class CNvCaptureSceneAssetPackageImpl : public CNvCaptureSceneAssetPackage
{
public:
    CNvCaptureSceneAssetPackageImpl(int32_t status, const QUuid& uuid, const CNvString& id);
    // CNvCaptureSceneDesc is only declared at this point, and deleting one needs its full
    // definition, so the destructor body cannot be written in this header.
    ~CNvCaptureSceneAssetPackageImpl() override;
    int32_t LoadMetadata(const CNvString& folder) override;
    bool UsesKeyer() const override { return m_useKeyer; }
    // The description for the nearest supported ratio (owned by the package), or null.
    const CNvCaptureSceneDesc* GetCaptureSceneDesc(const CNvAssetPackageManager* manager, int32_t aspectClass) const;

private:
    bool m_useKeyer = false;
    // The map holds plain pointers and will not free them itself. Pointers handed out by
    // GetCaptureSceneDesc must not be used after the package is gone.
    mutable QMap<int32_t, CNvCaptureSceneDesc*> m_descriptions;
};

class CNvTemplateAssetPackageImpl : public CNvTemplateAssetPackage
{
public:
    CNvTemplateAssetPackageImpl(int32_t status, const QUuid& uuid, const CNvString& id);
    int32_t LoadMetadata(const CNvString& folder) override;
    int32_t GetDefaultAspectRatios() const override { return m_defaultAspectRatios; }

private:
    // Starts at 1 and not 0, so a package that has not been loaded still reports a value other
    // than zero.
    int32_t m_defaultAspectRatios = 1;
};

class CNvAvatarModelAssetPackageImpl : public CNvAvatarModelAssetPackage
{
public:
    CNvAvatarModelAssetPackageImpl(int32_t status, const QUuid& uuid, const CNvString& id);
    int32_t LoadMetadata(const CNvString& folder) override;
    CNvString GetFxFilePath(int32_t aspectClass) const;
};

class CNvAvatarMaterialAssetPackageImpl : public CNvAvatarMaterialAssetPackage
{
public:
    CNvAvatarMaterialAssetPackageImpl(int32_t status, const QUuid& uuid, const CNvString& id);
    int32_t LoadMetadata(const CNvString& folder) override;
    // Takes no aspect class, unlike the other file path getters here: one material file serves all
    // ratios.
    CNvString GetMaterialFilePath() const override;

private:
    CNvString m_materialInfo;
};

class CNvMakeupAssetPackageImpl : public CNvMakeupAssetPackage
{
public:
    CNvMakeupAssetPackageImpl(int32_t status, const QUuid& uuid, const CNvString& id);
    int32_t LoadMetadata(const CNvString& folder) override;
    CNvString GetMakeupFilePath(int32_t aspectClass) const override;
};

#pragma once
// The effect objects a video track lays over its clips: CNvProjTrackAnimatedSticker (a sticker
// package's animation, maybe with a sound), CNvProjTrackCaption (a styled or modular caption) and
// CNvProjTrackCompoundCaption (a package of several caption items, each with its own effect
// instance). Each is driven by a "Storyboard" instance and lives in one of the track's in-point
// lists. Sticker descriptions are parsed, and frame-sequence sizes read, by the sticker layer above
// the project model through the services it registers here.

#include "engine/project/nv_proj_caption.h"
#include "engine/project/nv_proj_track_filter.h"

#include <memory>
#include <shared_mutex>
#include <vector>

// What a sticker description tells; the defaults stand until the description is parsed.
struct SNvAnimatedStickerInfo
{
    float sceneWidth = 1280.0f;
    float sceneHeight = 720.0f;
    float centerX = 0.0f;
    float centerY = 0.0f;
    float width = 100.0f;
    float height = 100.0f;
    int64_t duration = 4000;
    CNvString audioFile;
    bool repeat = false;
};

class INvAnimatedStickerServices
{
public:
    // Parses a sticker description with its resource folder into *info; false when it does not parse.
    virtual bool ParseDescription(const CNvString& description, const CNvString& resourceDir,
                                  SNvAnimatedStickerInfo* info) = 0;
    // The frame size of a frame-sequence (".caf") file; false when it does not open.
    virtual bool GetCafFrameSize(const CNvString& path, int32_t* width, int32_t* height) = 0;

protected:
    ~INvAnimatedStickerServices() = default;
};

// Stays registered until replaced (null unregisters); without services no description parses.
void NvSetAnimatedStickerServices(INvAnimatedStickerServices* services);
INvAnimatedStickerServices* NvGetAnimatedStickerServices();
bool NvParseAnimatedStickerDescription(const CNvString& description, const CNvString& resourceDir,
                                       SNvAnimatedStickerInfo* info);

class CNvProjTrackAnimatedSticker : public CNvProjTrackFilter
{
public:
    CNvProjTrackAnimatedSticker(CNvProjTrack* track, CNvAppFxInstance* instance,
                                const SNvAnimatedStickerInfo& info, bool panoramic, CNvProjContext* context);

    const SNvAnimatedStickerInfo& GetInfo() const { return m_info; }
    bool HasSound() const { return !m_info.audioFile.isEmpty(); }
    bool IsPanoramic() const { return m_panoramic; }
    const CNvString& GetPackageId() const { return m_packageId; }
    void SetPackageId(const CNvString& id) { m_packageId = id; }
    void GetVolumeGain(float* left, float* right) const;
    void SetVolumeGain(float left, float right);

    // A sticker with a sound is part of the engine's copy of the timeline.
    void OnRangeChanged() override;

protected:
    ~CNvProjTrackAnimatedSticker() override;

private:
    SNvAnimatedStickerInfo m_info;
    const bool m_panoramic;
    CNvString m_packageId;
    mutable std::shared_mutex m_gainLock;
    float m_leftGain = 1.0f;
    float m_rightGain = 1.0f;
};

class CNvProjTrackCaption : public CNvProjTrackFilter, public INvProjCaptionHost
{
public:
    CNvProjTrackCaption(CNvProjTrack* track, CNvAppFxInstance* instance, CNvProjContext* context);

    // Makes the caption part through the caption layer's factory; false when none is registered.
    bool CreateCaptionPart(const CNvString& text, bool modular, bool panoramic);
    CNvProjCaption* GetCaption() const { return m_caption.get(); }

    void UpdateAspectRatio(int32_t aspectClass) override;
    void OnInPointChanged(int64_t inPoint) override;
    void OnOutPointChanged(int64_t outPoint) override;

    // INvProjCaptionHost.
    void NotifyCaptionChanged() override;
    CNvString RegisterFontFile(const CNvString& path) override;
    CNvString GetAssetPackageRoot() override;
    CNvString GetDefaultDescription() override;
    bool LoadCaptionStyle(const CNvString& stylePackageId, CNvString* description, CNvString* resourceDir,
                          int32_t* styleSource) override;
    bool LoadCaptionPackage(const CNvString& packageId, int32_t packageType, CNvString* description,
                            CNvString* resourceDir, int32_t* firstValue, int32_t* secondValue) override;
    int64_t GetDurationMs() override;

protected:
    ~CNvProjTrackCaption() override;

private:
    std::unique_ptr<CNvProjCaption> m_caption;
};

// One caption item of a compound caption package.
struct SNvCompoundCaptionItem
{
    CNvString styleFilePath;
    CNvString placeholderText;
    int32_t renderOrder = 0;
    int64_t effectId = 0;
    CNvComPtr<CNvAppFxInstance> instance;
};

class CNvProjTrackCompoundCaption : public CNvProjTrackFilter
{
public:
    // Builds one item per record (its instance numbered with the record's id and linked to the
    // compound caption's own); an item that cannot be built ends the list.
    CNvProjTrackCompoundCaption(CNvProjTrack* track, CNvAppFxInstance* instance, const CNvString& packageId,
                                const CNvString& packageFolder, const CNvString& extra,
                                const std::vector<SNvCompoundCaptionItem>& items, CNvProjContext* context);

    void Detach(CNvStreamingContext* streamingContext) override;
    int32_t GetItemCount() const { return int32_t(m_items.size()); }
    int32_t GetItemRenderOrder(int32_t index) const { return m_items[size_t(index)].renderOrder; }
    CNvAppFxInstance* GetItemInstance(int32_t index) const { return m_items[size_t(index)].instance.Get(); }
    const CNvString& GetPackageId() const { return m_packageId; }
    void SetClipDuration(int64_t duration);
    int64_t GetClipDuration() const { return m_clipDuration; }

protected:
    ~CNvProjTrackCompoundCaption() override;

private:
    CNvString m_packageId;
    CNvString m_packageFolder;
    CNvString m_extra;
    std::vector<SNvCompoundCaptionItem> m_items;
    int64_t m_clipDuration = 0;
};

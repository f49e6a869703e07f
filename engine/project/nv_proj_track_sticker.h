#pragma once
// The effect objects a video track lays over its clips: CNvProjTrackAnimatedSticker (a sticker
// package's animation, maybe with a sound), CNvProjTrackCaption (a styled or modular caption) and
// CNvProjTrackCompoundCaption (a package of several caption items, each with its own effect
// instance). Each is driven by a "Storyboard" instance and lives in one of the track's in-point
// lists. Sticker descriptions are parsed, and frame-sequence sizes read, by the sticker layer above
// the project model through the services it registers here.

#include "engine/project/nv_proj_caption.h"
#include "engine/project/nv_proj_track_filter.h"

#include <QPointF>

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

class CNvProjTrackAnimatedSticker;
class CNvTransform;

class INvAnimatedStickerServices
{
public:
    // Parses a sticker description with its resource folder into *info; false when it does not parse.
    virtual bool ParseDescription(const CNvString& description, const CNvString& resourceDir,
                                  SNvAnimatedStickerInfo* info) = 0;
    // The frame size of a frame-sequence (".caf") file; false when it does not open.
    virtual bool GetCafFrameSize(const CNvString& path, int32_t* width, int32_t* height) = 0;
    // Appends the four corners of the sticker's bounding quad in timeline coordinates; the sticker
    // layer lays stickers out. False, with nothing appended, where it does not.
    virtual bool GetBoundingVertices(const CNvProjTrackAnimatedSticker* /*sticker*/,
                                     CNvVector<QPointF>* /*vertices*/)
    {
        return false;
    }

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

    // Placement, read at the engine cursor and keyed there when the parameter has keyframes. The
    // setters return false, changing nothing, when detached or for a value that is not finite.
    float GetScale() const;
    bool SetScale(float scale);
    float GetRotationZ() const; // degrees
    bool SetRotationZ(float degrees);
    QPointF GetTranslation() const;
    bool SetTranslation(const QPointF& translation);
    bool TranslateAnimatedSticker(const QPointF& offset);
    bool GetHorizontalFlip() const;
    bool SetHorizontalFlip(bool flip);
    bool GetVerticalFlip() const;
    bool SetVerticalFlip(bool flip);
    float GetOpacity() const; // "Track Opacity", 0..1
    bool SetOpacity(float opacity);

    // Animation packages: true without work for the current id; false when the sticker has no
    // effect instance or the package cannot be applied.
    bool ApplyInAnimation(const CNvString& packageId);
    bool ApplyOutAnimation(const CNvString& packageId);
    bool ApplyPeriodAnimation(const CNvString& packageId);
    const CNvString& GetInAnimationId() const { return m_inAnimationId; }
    const CNvString& GetOutAnimationId() const { return m_outAnimationId; }
    const CNvString& GetPeriodAnimationId() const { return m_periodAnimationId; }
    // Milliseconds. The period is kept within 1 … the sticker's duration, and the in- and
    // out-animations together within the duration.
    int32_t GetAnimationPeriod() const;
    bool SetAnimationPeriod(int32_t periodMs);
    int32_t GetInAnimationDuration() const;
    bool SetInAnimationDuration(int32_t durationMs);
    int32_t GetOutAnimationDuration() const;
    bool SetOutAnimationDuration(int32_t durationMs);

    // Appends the four corners of the bounding quad (timeline coordinates) when the sticker layer
    // lays the sticker out; nothing otherwise.
    void GetBoundingRectangleVertices(CNvVector<QPointF>* vertices) const;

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
    CNvString m_inAnimationId;
    CNvString m_outAnimationId;
    CNvString m_periodAnimationId;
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
    int64_t GetCaptionCursorTime() override { return GetCursorEffectTime(); }

    // The caption layer's layout answers (nothing, respectively all zero, without a caption part).
    void GetBoundingRectangleVertices(CNvVector<QPointF>* vertices) const;
    CNvRectF GetTextBoundingRect() const;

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
    // What the user made of the item; the text starts as the placeholder.
    CNvString text;
    CNvString fontFamily;
    SNvColor textColor{1.0f, 1.0f, 1.0f, 1.0f};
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

    // Text items by index; an index out of range reads empty (colour all zero) and is refused.
    int32_t GetCaptionCount() const { return GetItemCount(); }
    CNvString GetText(int32_t index) const;
    bool SetText(int32_t index, const CNvString& text);
    CNvString GetFontFamily(int32_t index) const;
    bool SetFontFamily(int32_t index, const CNvString& family);
    SNvColor GetTextColor(int32_t index) const;
    // Components are kept within 0..1.
    bool SetTextColor(int32_t index, const SNvColor& color);

    // "Track Opacity": read from the first item, set on all.
    float GetOpacity() const;
    bool SetOpacity(float opacity);
    // The placement every item shares ("Caption AnchorX" … "Caption TransY" of each item), read
    // from the first item at the engine cursor when keyed. Setters return false, changing nothing,
    // when detached, without items or for a value that is not finite.
    QPointF GetAnchorPoint() const;
    bool SetAnchorPoint(const QPointF& anchor);
    float GetScaleX() const;
    bool SetScaleX(float scale);
    float GetScaleY() const;
    bool SetScaleY(float scale);
    float GetRotationZ() const;
    bool SetRotationZ(float degrees);
    QPointF GetCaptionTranslation() const;
    bool SetCaptionTranslation(const QPointF& translation);
    bool TranslateCaption(const QPointF& offset);
    bool RotateCaption(float degrees, const QPointF& centre);
    bool ScaleCaption(float factor, const QPointF& centre);

    // Bounding quads (bounding types 0 … 3; a null transform means the current one): an index or
    // type out of range appends four zero points; a valid one appends the text layer's four corners
    // once text is laid out, nothing before.
    void GetCompoundBoundingVertices(int32_t boundingType, const CNvTransform* transform,
                                     CNvVector<QPointF>* vertices) const;
    void GetCaptionBoundingVertices(int32_t index, int32_t boundingType, const CNvTransform* transform,
                                    CNvVector<QPointF>* vertices) const;

protected:
    ~CNvProjTrackCompoundCaption() override;

private:
    bool IsItemIndex(int32_t index) const { return index >= 0 && index < GetItemCount(); }
    bool SetOnEveryItem(const CNvByteArray& name, float value);
    bool SetPairOnEveryItem(const CNvByteArray& x, const CNvByteArray& y, const QPointF& value);

    CNvString m_packageId;
    CNvString m_packageFolder;
    CNvString m_extra;
    std::vector<SNvCompoundCaptionItem> m_items;
    int64_t m_clipDuration = 0;
};

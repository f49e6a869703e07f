#pragma once
// The effect objects a video track lays over its clips: CNvProjTrackAnimatedSticker (a sticker
// package's animation, maybe with a sound), CNvProjTrackCaption (a styled or modular caption) and
// CNvProjTrackCompoundCaption (a package of several caption items, each with its own effect
// instance). Each is driven by a "Storyboard" instance and lives in one of the track's in-point
// lists. Sticker descriptions are parsed, and frame-sequence sizes read, by the sticker layer above
// the project model through the services it registers here.

#include "engine/foundation/nv_rect.h"
#include "engine/media/frames/nv_video_resolution.h"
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
class CNvProjTrackCompoundCaption;
class CNvTransform;
struct SNvCompoundCaptionItem;

// The caption layer's part of one compound caption: it loads the items' descriptions from their
// caption style files, keeps their text styles and measured rectangles, constrains them to the
// common frame and lays out the bounding quads. Made by the sticker services for each compound
// caption; item indexes are those of the compound caption's items.
class INvCompoundCaptionLayout
{
public:
    virtual ~INvCompoundCaptionLayout() = default;
    // Loads item `index` from its caption style file: a first load (no instance yet) makes the
    // item's instance and starts it from the placeholder text; a reload keeps the user's text and,
    // where changed, font and colour. False, the item unchanged, when the file cannot be read.
    virtual bool LoadItem(int32_t index, SNvCompoundCaptionItem* item) = 0;
    // After items were (re)loaded: the items fitted to the common frame, the fill factor computed.
    virtual void ItemsLoaded() = 0;
    virtual float GetFillFactor() const = 0;
    virtual void SetDurationMs(int32_t durationMs) = 0;
    virtual bool SetText(int32_t index, const CNvString& text) = 0;
    virtual CNvString GetFontFamily(int32_t index) const = 0;
    virtual bool SetFontFamily(int32_t index, const CNvString& family) = 0;
    virtual SNvColor GetTextColor(int32_t index) const = 0;
    virtual bool SetTextColor(int32_t index, const SNvColor& color) = 0;
    // Four corners in timeline pixels; index -1 is the common frame. False when nothing is laid out.
    virtual bool GetBoundingVertices(int32_t index, int32_t boundingType, const CNvTransform* transform,
                                     CNvVector<QPointF>* vertices) const = 0;
};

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
    // Rebuilds the sticker's "Description String" from its base description with the given
    // animation packages (an empty id: none of that kind). False, changing nothing, when it cannot.
    // A layer that does not draw animations keeps the description the creator set.
    virtual bool BuildDescription(CNvProjTrackAnimatedSticker* /*sticker*/, const CNvString& /*periodId*/,
                                  const CNvString& /*inId*/, const CNvString& /*outId*/)
    {
        return true;
    }
    // The factor from the sticker's scene units to pixels of a timeline of that resolution.
    virtual float ComputeFillFactor(const CNvProjTrackAnimatedSticker* /*sticker*/,
                                    const SNvVideoResolution& /*resolution*/)
    {
        return 1.0f;
    }
    // The layout part of a compound caption with that frame bounding text; null where the layer
    // does not lay compound captions out (the compound caption then keeps its items' records only).
    virtual INvCompoundCaptionLayout* CreateCompoundLayout(CNvProjTrackCompoundCaption* /*compound*/,
                                                           const CNvString& /*frameBounding*/)
    {
        return nullptr;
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

    // The description the package gave; every rebuild starts from it.
    const CNvString& GetBaseDescription() const { return m_baseDescription; }
    // The sticker's length in whole milliseconds (the nearest), at least 1.
    int32_t GetDurationMs() const;
    // From description scene units to timeline pixels; 1 until the sticker layer computes it.
    float GetFillFactor() const { return m_fillFactor; }
    const SNvVideoResolution& GetAppliedVideoResolution() const { return m_appliedResolution; }
    // The sticker's rectangle in timeline pixels (y up); all zero for a panoramic sticker.
    CNvRectF GetStickerRect() const;
    // The timeline's picture size changed: a new fill factor, and the description rebuilt for it.
    void UpdateFillMode(const SNvVideoResolution& resolution);
    // Rebuilds "Description String" with the animations in force.
    bool RebuildDescription();

    // A sticker with a sound is part of the engine's copy of the timeline.
    void OnRangeChanged() override;
    // Animations are timed to the sticker's length.
    void OnInPointChanged(int64_t inPoint) override;
    void OnOutPointChanged(int64_t outPoint) override;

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
    CNvString m_baseDescription;
    float m_fillFactor = 1.0f;
    SNvVideoResolution m_appliedResolution{0, 0, 1, 1, 1, 1, 0};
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
    // The user chose the font, respectively the colour: a reload for a new aspect keeps them.
    bool fontModified = false;
    bool colorModified = false;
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
    const CNvString& GetPackageFolder() const { return m_packageFolder; }
    void SetClipDuration(int64_t duration);
    // From description scene units to timeline pixels; 1 without the caption layer's layout.
    float GetFillFactor() const;
    // Reloads the items for the timeline's new aspect (keeping the user's text, font and colour).
    void UpdateAspectRatio(int32_t aspectClass) override;
    // Items are timed to the compound caption's length.
    void OnInPointChanged(int64_t inPoint) override;
    void OnOutPointChanged(int64_t outPoint) override;
    INvCompoundCaptionLayout* GetLayout() const { return m_layout.get(); }
    // The item records, for the caption layer's layout; null outside the items.
    SNvCompoundCaptionItem* GetItem(int32_t index) { return IsItemIndex(index) ? &m_items[size_t(index)] : nullptr; }
    int64_t GetClipDuration() const { return m_clipDuration; }

    // Text items by index; an index out of range reads empty (colour white) and is refused.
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
    std::unique_ptr<INvCompoundCaptionLayout> m_layout;
};

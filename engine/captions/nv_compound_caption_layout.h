#pragma once
// The caption layer's part of a compound caption: each item's description comes from its caption
// style file, its text style is parsed from that description after every change, its rectangles
// are measured from its text and style, and the items share one frame (the union of their
// rectangles, or the package's frame bounding expressions) that constrained descriptions follow.

#include "engine/captions/nv_caption_text_style.h"
#include "engine/project/nv_proj_track_sticker.h"

#include <array>
#include <memory>
#include <vector>

class CNvStoryboardExpression;

class CNvCompoundCaptionLayout : public INvCompoundCaptionLayout
{
public:
    CNvCompoundCaptionLayout(CNvProjTrackCompoundCaption* compound, const CNvString& frameBounding);
    ~CNvCompoundCaptionLayout() override;

    bool LoadItem(int32_t index, SNvCompoundCaptionItem* item) override;
    void ItemsLoaded() override;
    float GetFillFactor() const override { return m_fillFactor; }
    void SetDurationMs(int32_t durationMs) override;
    bool SetText(int32_t index, const CNvString& text) override;
    CNvString GetFontFamily(int32_t index) const override;
    bool SetFontFamily(int32_t index, const CNvString& family) override;
    SNvColor GetTextColor(int32_t index) const override;
    bool SetTextColor(int32_t index, const SNvColor& color) override;
    bool GetBoundingVertices(int32_t index, int32_t boundingType, const CNvTransform* transform,
                             CNvVector<QPointF>* vertices) const override;

    // What the layout keeps of item `index` (null outside the items), and the frame it shares.
    const SNvCaptionTextStyle* GetItemStyle(int32_t index) const;
    CNvRectF GetItemRect(int32_t index, int32_t kind) const;
    CNvRectF GetCommonFrame(int32_t kind) const;
    const CNvString& GetFrameBounding() const { return m_frameBounding; }

private:
    struct SItem
    {
        SNvCaptionTextStyle style;
        std::array<CNvRectF, 4> rects{};
        float outlineWidth = 0.0f;
        // The placement and size its style file gives: a text too large for the frame is fitted
        // from these, so that a shorter text gets the template's own look back.
        float fontSize = 0.0f;
        float posX = 0.0f;
        float posY = 0.0f;
        float wrapWidth = 0.0f;
        // What the renderer draws past the text's bounds: the background's padding, the shadow.
        bool background = false;
        bool shadow = false;
        float shadowX = 0.0f;
        float shadowY = 0.0f;
        float shadowFeather = 0.0f;
    };

    CNvString Description(int32_t index) const;
    // Stores the description and parses the item's style from it (its text transform stays).
    void StoreDescription(int32_t index, const CNvString& description);
    void UpdateItemLayout(int32_t index);
    static void Measure(const CNvString& text, SItem* state);
    void UpdateItemFrames();
    void UpdateFillFactor();
    // The part of the scene the timeline shows (scene units, y up); empty without a timeline.
    CNvRectF VisibleFrame() const;
    // The box item `index` draws in the scene: its text's bounds with background and shadow.
    CNvRectF DrawnBox(const SItem& state) const;
    // Keeps the items' drawn boxes inside the visible frame with a margin: the items, as one group,
    // move in and, when the group is still too large, are scaled down about its centre.
    void FitItemsInFrame();

    CNvProjTrackCompoundCaption* m_compound;
    CNvString m_frameBounding;
    std::shared_ptr<CNvStoryboardExpression> m_frameExpressions[4];
    std::vector<SItem> m_items;
    float m_fillFactor = 1.0f;
};

#pragma once
// CNvCaption: the caption part of track and timeline captions, built behind the project model's
// CNvProjCaption. Its look is the storyboard description in "Description String"; every setter
// rewrites that description in place and mirrors the value in the parsed style record, so that the
// description and the record never disagree. Sizes and positions go in and out in timeline video
// pixels and are kept in scene units: the fill factor converts. Properties set through the
// interface are recorded in the modified-flags word, so that a rebuild from a package (a new
// style, a new renderer, a new video size) puts them back.

#include "engine/captions/nv_caption_text_style.h"
#include "engine/project/nv_proj_caption.h"

#include <vector>

class CNvCaption : public CNvProjCaption
{
public:
    // Modified flags.
    enum EModified : uint32_t
    {
        MOD_VERTICAL_LAYOUT = 0x1,
        MOD_TEXT_ALIGNMENT = 0x2,
        MOD_BOLD = 0x4,
        MOD_ITALIC = 0x8,
        MOD_UNDERLINE = 0x10,
        MOD_LETTER_SPACING_TYPE = 0x20,
        MOD_LETTER_SPACING = 0x40,
        MOD_LINE_SPACING = 0x80,
        MOD_TEXT_COLOR = 0x100,
        MOD_SECONDARY_COLOR = 0x200,
        MOD_BACKGROUND_COLOR = 0x400,
        MOD_BACKGROUND_RADIUS = 0x800,
        MOD_DRAW_OUTLINE = 0x1000,
        MOD_OUTLINE_COLOR = 0x2000,
        MOD_OUTLINE_WIDTH = 0x4000,
        MOD_DRAW_SHADOW = 0x8000,
        MOD_SHADOW_COLOR = 0x10000,
        MOD_SHADOW_OFFSET = 0x20000,
        MOD_SHADOW_FEATHER = 0x40000,
        MOD_FONT_SIZE = 0x80000,
        MOD_SCALE = 0x100000,
        MOD_TRANSLATION = 0x200000,
        MOD_FONT = 0x400000,
        MOD_PADDING_RATIO = 0x800000,
    };

    // Rectangle kinds: 0 the text, 1 the text frame of a frame caption (else the text), 2 the
    // caption's frame, 3 the untransformed text frame of a frame caption (else empty).
    enum ERectKind : int32_t
    {
        RECT_TEXT = 0,
        RECT_TEXT_FRAME = 1,
        RECT_FRAME = 2,
        RECT_UNTRANSFORMED_TEXT_FRAME = 3,
    };

    CNvCaption(CNvAppFxInstance* instance, const CNvString& text, bool modular, bool panoramic,
               int32_t ownerKind, INvProjCaptionHost* host);
    ~CNvCaption() override;

    // The factory the caption layer registers with the project model.
    static CNvProjCaption* Make(CNvAppFxInstance* instance, const CNvString& text, bool modular,
                                bool panoramic, int32_t ownerKind, INvProjCaptionHost* host);

    // CNvProjCaption.
    void SetVideoResolution(const SNvVideoResolution& resolution) override;
    void RefreshDescription() override;
    void OnTimeRangeChanged(int64_t length) override;
    bool IsModular() const override { return m_modular; }
    int32_t GetThemeRole() const override { return m_themeRole; }
    void SetThemeRole(int32_t role) override { m_themeRole = role; }
    int32_t GetStyleSource() const override { return m_styleSource; }
    CNvString GetFontFamily() const override;
    void SetFontFamily(const CNvString& family) override;
    CNvString GetText() const override { return m_text; }
    void SetText(const CNvString& text) override;
    void GetTextColor(float color[4]) const override;
    void SetTextColor(const float color[4]) override;
    float GetFontSize() const override;
    void SetFontSize(float size) override;
    bool BuildModularDescription(const CNvString& renderer, const CNvString& context, const CNvString& period,
                                 const CNvString& inAnimation, const CNvString& outAnimation) override;
    bool ApplyCaptionStylePackage(const CNvString& stylePackageId, bool keep) override;
    bool ApplyCaptionStyle(const CNvString& packageId, bool keep) override;
    bool ApplyCaptionRenderer(const CNvString& packageId) override;
    // Animation timing of a modular caption (a style caption ignores it), each followed by a new
    // composition: the period within 1 … the duration, the in- and out-animations together within
    // the duration.
    bool SetCaptionAnimationPeriod(int32_t periodMs) override;
    bool SetCaptionInAnimationDuration(int32_t durationMs) override;
    bool SetCaptionOutAnimationDuration(int32_t durationMs) override;
    void GetBoundingRectangleVertices(CNvVector<QPointF>* vertices) const override;
    CNvRectF GetTextBoundingRect() const override;

    CNvString GetFontFilePath() const override { return m_fontFilePath; }
    bool SetFontFilePath(const CNvString& path) override;
    bool IsTextColorModified() const override { return (m_modified & MOD_TEXT_COLOR) != 0; }
    SNvColor GetTextColorValue() const override { return m_textColor; }
    void SetTextColorValue(const SNvColor& color) override;
    bool GetBold() const override { return m_style.weight > 57; }
    void SetBold(bool bold) override;
    bool GetItalic() const override { return m_style.italic; }
    void SetItalic(bool italic) override;
    bool GetUnderline() const override { return m_style.underline; }
    void SetUnderline(bool underline) override;
    bool GetVerticalLayout() const override { return m_style.verticalLayout; }
    void SetVerticalLayout(bool vertical) override;
    int32_t GetTextAlignment() const override;
    void SetTextAlignment(int32_t alignment) override;
    int32_t GetTextVerticalAlignment() const override;
    int32_t GetLetterSpacingType() const override { return m_style.letterSpacingType != 0 ? 1 : 0; }
    void SetLetterSpacingType(int32_t type) override;
    float GetLetterSpacing() const override;
    bool SetLetterSpacing(float spacing) override;
    float GetLineSpacing() const override { return m_style.lineSpacing * m_fillFactor; }
    bool SetLineSpacing(float spacing) override;
    bool GetDrawOutline() const override { return m_drawOutline; }
    void SetDrawOutline(bool draw) override;
    SNvColor GetOutlineColor() const override { return m_outlineColor; }
    void SetOutlineColor(const SNvColor& color) override;
    float GetOutlineWidth() const override { return m_outlineWidth * m_fillFactor; }
    bool SetOutlineWidth(float width) override;
    bool GetDrawShadow() const override { return m_drawShadow; }
    void SetDrawShadow(bool draw) override;
    SNvColor GetShadowColor() const override { return m_shadowColor; }
    void SetShadowColor(const SNvColor& color) override;
    QPointF GetShadowOffset() const override;
    bool SetShadowOffset(const QPointF& offset) override;
    float GetShadowFeather() const override { return m_shadowFeather; }
    bool SetShadowFeather(float feather) override;
    SNvColor GetBackgroundColor() const override { return m_backgroundColor; }
    void SetBackgroundColor(const SNvColor& color) override;
    float GetBackgroundRadius() const override { return m_backgroundRadius * m_fillFactor; }
    bool SetBackgroundRadius(float radius) override;

    // The caption's own state, for its owner and its tests.
    bool IsPanoramic() const { return m_panoramic; }
    int32_t GetOwnerKind() const { return m_ownerKind; }
    uint32_t GetModifiedFlags() const { return m_modified; }
    float GetFillFactor() const { return m_fillFactor; }
    const SNvCaptionTextStyle& GetStyle() const { return m_style; }
    CNvString GetDescription() const;
    SNvColor GetSecondaryColor() const { return m_secondaryColor; }

    // Every package description becomes the caption's description here: text and duration put
    // in, modified properties re-applied when `keep`, a renderer merged into a style caption, the
    // mirrored values and the style re-read, the fill factor recomputed and the caption kept where
    // it stands on screen. Always true.
    bool BuildDescription(const CNvString& styleId, CNvString description, const CNvString& resourceDir,
                          bool keep) override;
    // The renderer package's "complexRender" merged into a style description.
    CNvString ApplyRendererToStyleDescription(const CNvString& description, const CNvString& resourceDir,
                                              const CNvString& rendererId);

    // Layout and bounds (scene units unless said otherwise).
    void UpdateTextLayout();
    // The text layer's own transform in the description, at its poster time.
    void UpdateStoryboardTransform();
    CNvRectF GetTextRect(int32_t kind);
    void GetSceneBoundingVertices(int32_t kind, CNvVector<QPointF>* points);
    void GetBoundingVertices(int32_t kind, CNvVector<QPointF>* points); // video pixels
    CNvRectF GetSceneBoundingRect(int32_t kind);
    CNvRectF GetBoundingRect(bool useTextRect); // video pixels

    // Sets every modified flag (the text colour only when the user set it or no adjusting
    // renderer gives it) for the life of the object, so that a rebuild keeps every current value.
    class ScopedCaptionFlagsOverride
    {
    public:
        explicit ScopedCaptionFlagsOverride(CNvCaption* caption);
        ~ScopedCaptionFlagsOverride();
        ScopedCaptionFlagsOverride(const ScopedCaptionFlagsOverride&) = delete;
        ScopedCaptionFlagsOverride& operator=(const ScopedCaptionFlagsOverride&) = delete;

    private:
        CNvCaption* m_caption;
        bool m_colorSetAside = false;
        SNvColor m_color;
    };

protected:
    float PlacementUnit() const override { return m_fillFactor; }
    bool IsPlacementFixed() const override { return m_panoramic; }
    void OnPlacementEdited(uint32_t edits) override;

private:
    bool IsAttached() const { return OwnerInstance() != nullptr; }
    CNvString Description() const;
    void StoreDescription(const CNvString& description);
    void NotifyOwner();
    int32_t DurationMs() const;
    void MarkLayoutDirty();
    void UpdateOutlineDescription();
    void UpdateShadowDescription();
    void UpdateCaptionScaleFactor();
    void MultiplyScaleParam(bool xAxis, float factor);
    void RecenterTranslation(bool xAxis, const CNvRectF& saved, float oldFillFactor);
    void ResetPlacement();
    // The fill mode the owning effect instance's menu names (pan and scan unless it names another).
    int32_t OwnerFillMode() const;
    float ComputeFillFactor() const;
    // The width (scene units) a point caption's lines break at: the part of the scene the frame
    // shows, less a margin each side; 0 where lines are not broken (frame, vertical and panoramic
    // captions, or no frame size known yet).
    float ComputeWrapWidth() const;
    // Writes that width into the description ("wrapWidth" of the text track) and the style.
    void ApplyWrapWidth();
    void BoundAnimationTiming();
    void RecomposeModular();
    // A package of a modular caption with its folder as a prefix relative to the install root;
    // false, logged with the kind of package, when it cannot be used.
    bool LookupModularPackage(const CNvString& id, int32_t type, const char* kind, CNvString* description,
                              CNvString* prefix, int32_t* value);
    bool IsFrameLocked() const { return m_style.lockTextAlign && m_style.frameCaption; }

    bool m_modular;
    bool m_panoramic;
    int32_t m_ownerKind;
    int32_t m_themeRole = 0;
    int32_t m_styleSource = NV_CAPTION_STYLE_DEFAULT;
    SNvVideoResolution m_resolution{1280, 720, 1, 1, 1, 1, 0};
    CNvString m_text;
    CNvString m_fontFilePath;
    SNvColor m_textColor{0, 0, 0, 0};
    bool m_drawOutline = false;
    SNvColor m_outlineColor{0, 0, 0, 0};
    float m_outlineWidth = 0.0f;
    bool m_drawShadow = false;
    SNvColor m_shadowColor{0, 0, 0, 0};
    float m_shadowOffsetX = 0.0f;
    float m_shadowOffsetY = 0.0f;
    float m_shadowFeather = 5.0f;
    SNvColor m_backgroundColor{0, 0, 0, 0};
    float m_backgroundRadius = 0.0f;
    SNvColor m_secondaryColor{0, 0, 1, 1};
    CNvRectF m_layoutRect;
    CNvRectF m_boundingRect;
    CNvRectF m_laidOutFrame;
    bool m_layoutDirty = true;
    // The description as the constraint rewrite last wrote it (or as SetText changed such a one
    // since): a text that reads back to itself through the rewrite. Null before the first rewrite.
    CNvString m_rewrittenDescription;
    float m_referenceFontSize = 0.0f;
    float m_fillFactor = 1.0f;
    uint32_t m_modified = 0;
    // Whether a description was built yet, and the context a modular build is making: a
    // position-sensitive look resets the placement only when it is new.
    bool m_styleBuilt = false;
    CNvString m_buildingContextId;
    std::vector<uint32_t> m_savedFlags;
    SNvCaptionTextStyle m_style;
};

// Registers the default caption descriptions with the resource system and the caption layer with
// the project model as its caption factory, unless a factory is set already. Idempotent.
void NvRegisterCaptionLayer();

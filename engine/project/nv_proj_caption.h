#pragma once
// CNvProjCaption: the caption part that timeline and track captions share (text, style, the
// storyboard description it builds). The caption layer implements it; the project model holds it
// through this interface and creates it with the factory that layer registers. INvProjCaptionHost
// is what a caption part asks of the object that carries it.

#include "engine/foundation/nv_color.h"
#include "engine/foundation/nv_rect.h"
#include "engine/foundation/nv_types.h"
#include "engine/media/frames/nv_video_resolution.h"

#include <QPointF>

class CNvAppFxInstance;

// Who owns a caption part.
enum ENvProjCaptionOwnerKind : int32_t
{
    NV_PROJ_CAPTION_OWNER_TIMELINE = 0,
    NV_PROJ_CAPTION_OWNER_TRACK = 1,
};

// Theme roles of captions and clips.
enum ENvThemeRole : int32_t
{
    NV_THEME_ROLE_NONE = 0,
    NV_THEME_ROLE_TITLE = 1,
    NV_THEME_ROLE_TRAILER = 2,
};

// Where a caption's style came from.
enum ENvCaptionStyleSource : int32_t
{
    NV_CAPTION_STYLE_DEFAULT = 0,
    NV_CAPTION_STYLE_PACKAGE = 1,
    NV_CAPTION_STYLE_THEME = 2,
};

class INvProjCaptionHost
{
public:
    virtual void NotifyCaptionChanged() = 0;
    virtual CNvString RegisterFontFile(const CNvString& path) = 0;
    virtual CNvString GetAssetPackageRoot() = 0;
    virtual CNvString GetDefaultDescription() = 0;
    virtual bool LoadCaptionStyle(const CNvString& stylePackageId, CNvString* description, CNvString* resourceDir,
                                  int32_t* styleSource) = 0;
    virtual bool LoadCaptionPackage(const CNvString& packageId, int32_t packageType, CNvString* description,
                                    CNvString* resourceDir, int32_t* firstValue, int32_t* secondValue) = 0;
    virtual int64_t GetDurationMs() = 0;
    // The engine cursor relative to the caption's start (µs): where keyed placement parameters are
    // read and keyed.
    virtual int64_t GetCaptionCursorTime() { return 0; }

protected:
    ~INvProjCaptionHost() = default;
};

class CNvProjCaption
{
public:
    virtual ~CNvProjCaption() = default;

    virtual void SetVideoResolution(const SNvVideoResolution& resolution) = 0;
    virtual void RefreshDescription() = 0;
    virtual void OnTimeRangeChanged(int64_t length) = 0;
    virtual bool IsModular() const = 0;
    virtual int32_t GetThemeRole() const = 0;
    virtual void SetThemeRole(int32_t role) = 0;
    virtual int32_t GetStyleSource() const = 0;
    virtual CNvString GetFontFamily() const = 0;
    virtual void SetFontFamily(const CNvString& family) = 0;
    virtual CNvString GetText() const = 0;
    virtual void SetText(const CNvString& text) = 0;
    virtual void GetTextColor(float color[4]) const = 0;
    virtual void SetTextColor(const float color[4]) = 0;
    virtual float GetFontSize() const = 0;
    virtual void SetFontSize(float size) = 0;
    // A modular caption's description from its renderer, context, period and in- and out-animation
    // package ids; a styled caption's style package. Parts that build neither keep these answers.
    virtual bool BuildModularDescription(const CNvString& /*renderer*/, const CNvString& /*context*/,
                                         const CNvString& /*period*/, const CNvString& /*inAnimation*/,
                                         const CNvString& /*outAnimation*/)
    {
        return true;
    }
    virtual bool ApplyCaptionStylePackage(const CNvString& /*stylePackageId*/, bool /*flag*/) { return true; }
    // Builds the caption's description from a given one (a theme's title or trailer caption style)
    // and the folder its resources lie in, the user's changes re-applied when `keep`.
    virtual bool BuildDescription(const CNvString& /*styleId*/, CNvString /*description*/,
                                  const CNvString& /*resourceDir*/, bool /*keep*/)
    {
        return true;
    }

    // Layout answers of the caption layer: the four corners of the bounding quad and the text's
    // bounding rectangle, in timeline coordinates. Nothing, respectively all zero, until it lays
    // the caption out.
    virtual void GetBoundingRectangleVertices(CNvVector<QPointF>* /*vertices*/) const {}
    virtual CNvRectF GetTextBoundingRect() const { return CNvRectF(); }

    // The owner binds its effect instance (which carries the placement, opacity and animation
    // timing parameters) and itself as host right after the part is made; both outlive the part.
    void BindOwner(CNvAppFxInstance* instance, INvProjCaptionHost* host)
    {
        m_ownerInstance = instance;
        m_ownerHost = host;
    }

    // Packages. A styled caption takes a style package ("You can't apply caption style to a modular
    // caption!"), a modular one a context and animations; both take a renderer. An id must name an
    // installed, usable package; an empty id clears the slot. On a refusal nothing changes.
    virtual bool ApplyCaptionStyle(const CNvString& packageId, bool flag);
    virtual bool ApplyCaptionRenderer(const CNvString& packageId);
    bool ApplyCaptionContext(const CNvString& packageId);
    bool ApplyCaptionAnimation(const CNvString& packageId);
    bool ApplyCaptionInAnimation(const CNvString& packageId);
    bool ApplyCaptionOutAnimation(const CNvString& packageId);
    const CNvString& GetCaptionStyleId() const { return m_styleId; }
    const CNvString& GetCaptionContextId() const { return m_contextId; }
    const CNvString& GetCaptionRendererId() const { return m_rendererId; }
    const CNvString& GetCaptionAnimationId() const { return m_animationId; }
    const CNvString& GetCaptionInAnimationId() const { return m_inAnimationId; }
    const CNvString& GetCaptionOutAnimationId() const { return m_outAnimationId; }

    // Text look. The caption layer keeps these in the description and overrides every one; the
    // plain fields below are the answers of a part that builds no description. Sizes (outline
    // width, shadow feather, background radius) are given and answered multiplied by the caption's
    // scale factor. Setters refuse values that are not finite; colour components are kept within
    // 0..1.
    virtual CNvString GetFontFilePath() const { return m_fontFilePath; }
    // Registers the file with the host and takes its font family; an empty path goes back to the
    // default font. False (nothing changed) when the file gives no family.
    virtual bool SetFontFilePath(const CNvString& path);
    virtual bool IsTextColorModified() const { return m_textColorModified; }
    virtual SNvColor GetTextColorValue() const;
    virtual void SetTextColorValue(const SNvColor& color);
    virtual bool GetBold() const { return m_bold; }
    virtual void SetBold(bool bold) { m_bold = bold; }
    virtual bool GetItalic() const { return m_italic; }
    virtual void SetItalic(bool italic) { m_italic = italic; }
    virtual bool GetUnderline() const { return m_underline; }
    virtual void SetUnderline(bool underline) { m_underline = underline; }
    virtual bool GetVerticalLayout() const { return m_verticalLayout; }
    virtual void SetVerticalLayout(bool vertical) { m_verticalLayout = vertical; }
    virtual int32_t GetTextAlignment() const { return m_textAlignment; }
    virtual void SetTextAlignment(int32_t alignment) { m_textAlignment = alignment; }
    virtual int32_t GetTextVerticalAlignment() const { return m_textVerticalAlignment; }
    virtual int32_t GetLetterSpacingType() const { return m_letterSpacingType; }
    virtual void SetLetterSpacingType(int32_t type) { m_letterSpacingType = type; }
    virtual float GetLetterSpacing() const { return m_letterSpacing; }
    virtual bool SetLetterSpacing(float spacing);
    virtual float GetLineSpacing() const { return m_lineSpacing; }
    virtual bool SetLineSpacing(float spacing);
    virtual bool GetDrawOutline() const { return m_drawOutline; }
    virtual void SetDrawOutline(bool draw) { m_drawOutline = draw; }
    virtual SNvColor GetOutlineColor() const { return m_outlineColor; }
    virtual void SetOutlineColor(const SNvColor& color);
    virtual float GetOutlineWidth() const;
    virtual bool SetOutlineWidth(float width);
    virtual bool GetDrawShadow() const { return m_drawShadow; }
    virtual void SetDrawShadow(bool draw) { m_drawShadow = draw; }
    virtual SNvColor GetShadowColor() const { return m_shadowColor; }
    virtual void SetShadowColor(const SNvColor& color);
    virtual QPointF GetShadowOffset() const { return m_shadowOffset; }
    virtual bool SetShadowOffset(const QPointF& offset);
    virtual float GetShadowFeather() const;
    virtual bool SetShadowFeather(float feather);
    virtual SNvColor GetBackgroundColor() const { return m_backgroundColor; }
    virtual void SetBackgroundColor(const SNvColor& color);
    virtual float GetBackgroundRadius() const;
    virtual bool SetBackgroundRadius(float radius);

    // "Track Opacity" of the caption's effect.
    float GetOpacity() const;
    bool SetOpacity(float opacity);
    // Animation timings in milliseconds, kept within the caption's duration (the in- and
    // out-animations together).
    int32_t GetCaptionAnimationPeriod() const;
    virtual bool SetCaptionAnimationPeriod(int32_t periodMs);
    int32_t GetCaptionInAnimationDuration() const;
    virtual bool SetCaptionInAnimationDuration(int32_t durationMs);
    int32_t GetCaptionOutAnimationDuration() const;
    virtual bool SetCaptionOutAnimationDuration(int32_t durationMs);

    // Placement ("Caption AnchorX" … "Caption TransY"), at the engine cursor when keyed. Angles in
    // degrees, counter-clockwise; points in timeline coordinates, y up.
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
    // Turn, respectively scale, the caption about a point: the rotation (scale) changes and the
    // translation follows so that the point stays where it is.
    bool RotateCaption(float degrees, const QPointF& centre);
    bool ScaleCaption(float factor, const QPointF& centre);

protected:
    // Placement hooks of the caption layer. Points and translations are handed in and out in
    // timeline pixels and kept in the description's scene units: divided by this on the way in.
    virtual float PlacementUnit() const { return 1.0f; }
    // A caption whose placement is fixed (panoramic) refuses every placement edit and answers the
    // neutral placement.
    virtual bool IsPlacementFixed() const { return false; }
    // Told after a placement edit went through: what it changed.
    enum EPlacementEdit : uint32_t
    {
        PLACEMENT_SCALE = 0x1,
        PLACEMENT_TRANSLATION = 0x2,
    };
    virtual void OnPlacementEdited(uint32_t /*edits*/) {}
    void SetCaptionStyleIdValue(const CNvString& id) { m_styleId = id; }
    void SetCaptionRendererIdValue(const CNvString& id) { m_rendererId = id; }

    CNvAppFxInstance* OwnerInstance() const { return m_ownerInstance; }
    INvProjCaptionHost* OwnerHost() const { return m_ownerHost; }

private:
    float ScaleFactor() const;
    int32_t DurationMs() const;
    int64_t CursorTime() const;
    bool ApplyModularSlot(int32_t packageType, const CNvString& packageId, CNvString* slot);

    CNvAppFxInstance* m_ownerInstance = nullptr;
    INvProjCaptionHost* m_ownerHost = nullptr;
    CNvString m_styleId;
    CNvString m_contextId;
    CNvString m_rendererId;
    CNvString m_animationId;
    CNvString m_inAnimationId;
    CNvString m_outAnimationId;
    CNvString m_fontFilePath;
    bool m_textColorModified = false;
    bool m_bold = false;
    bool m_italic = false;
    bool m_underline = false;
    bool m_verticalLayout = false;
    int32_t m_textAlignment = 1;         // centre
    int32_t m_textVerticalAlignment = 5; // centre
    int32_t m_letterSpacingType = 0;     // percentage
    float m_letterSpacing = 0.0f;
    float m_lineSpacing = 0.0f;
    bool m_drawOutline = false;
    SNvColor m_outlineColor{0.0f, 0.0f, 0.0f, 1.0f};
    float m_outlineWidth = 0.0f;
    bool m_drawShadow = false;
    SNvColor m_shadowColor{0.0f, 0.0f, 0.0f, 1.0f};
    QPointF m_shadowOffset;
    float m_shadowFeather = 0.0f;
    SNvColor m_backgroundColor{0.0f, 0.0f, 0.0f, 0.0f};
    float m_backgroundRadius = 0.0f;
};

// Makes the caption part of a caption: its effect instance, text, modular and panoramic flags, the
// owner kind and the host it calls back (which outlives the part). Null when it cannot be made.
using NvProjCaptionFactory = CNvProjCaption* (*)(CNvAppFxInstance* instance, const CNvString& text, bool modular,
                                                 bool panoramic, int32_t ownerKind, INvProjCaptionHost* host);
void NvSetProjCaptionFactory(NvProjCaptionFactory factory);
NvProjCaptionFactory NvGetProjCaptionFactory();

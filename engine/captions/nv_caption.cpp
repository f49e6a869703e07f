/*
 * Keeps a caption's look as a description string in the owning effect instance, with parsed copies
 * of its values in fields. A typical style setter records a modified flag, updates its field,
 * edits the description and tells the owner. BuildDescription replaces the whole description, from
 * a style or from modular parts, and can write the flagged values back over it. Lengths are mostly
 * held in scene units and converted by m_fillFactor, which follows the video resolution. Text is
 * measured when the layout is dirty, and the bounding queries apply the effect's anchor, scale,
 * rotation and translation to the result.
 */
#include "engine/captions/nv_caption.h"

#include "engine/captions/nv_caption_description_edit.h"
#include "engine/captions/nv_caption_package_rewrite.h"
#include "engine/captions/nv_caption_text_bounds.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_transform.h"
#include "engine/foundation/nv_value_parsers.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_asset_package_manager.h"
#include "engine/project/nv_expression_var_ctx.h"
#include "engine/project/nv_proj_utils.h"
#include "engine/text/nv_font.h"
#include "engine/text/nv_storyboard_caption_complex_render.h"
#include "engine/text/nv_text_size_limits.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

// Qt's resource compiler generates this function without a header, hence the declaration by hand.
// It has to stay outside the unnamed namespace, where it would declare a different function with
// internal linkage and fail to link.
int qInitResources_vantrel_captions();

namespace {

// Names of the parameters on the effect instance. They are the lookup keys, so a changed spelling
// here separates the caption from the values kept under the old name.
const CNvByteArray kDescription("Description String");
const CNvByteArray kResourceDir("Resource Dir");
const CNvByteArray kIsModular("Is Modular Caption");
const CNvByteArray kIsPanoramic("Is Panoramic Caption");
const CNvByteArray kFillMode("Fill Mode");
const CNvByteArray kScaleFactorOn("Enable Caption Scale Factor");
const CNvByteArray kScaleFactor("Caption Scale Factor");
const CNvByteArray kAnchorX("Caption AnchorX");
const CNvByteArray kAnchorY("Caption AnchorY");
const CNvByteArray kScaleX("Caption ScaleX");
const CNvByteArray kScaleY("Caption ScaleY");
const CNvByteArray kRotation("Caption RotZ");
const CNvByteArray kTransX("Caption TransX");
const CNvByteArray kTransY("Caption TransY");
const CNvByteArray kContentWidth("Caption Original Content Width");
const CNvByteArray kContentHeight("Caption Original Content Height");
const CNvByteArray kAnimPeriod("Caption Anim Period");
const CNvByteArray kInDuration("Caption In Duration");
const CNvByteArray kOutDuration("Caption Out Duration");

// The low 24 bits except 0x100. ScopedCaptionFlagsOverride decides about the text colour on its
// own, after this mask has been applied.
constexpr uint32_t kOverrideFlags = 0xFFFEFF;

// Limits each channel to 0..1: 1.7 becomes 1 and -0.2 becomes 0. The finite test comes first
// because std::clamp hands a NaN back unchanged, and it would then be written into the
// description.
SNvColor UnitColor(const SNvColor& c)
{
    auto unit = [](float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; };
    return SNvColor{unit(c.r), unit(c.g), unit(c.b), unit(c.a)};
}

CNvString BoolText(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

CNvCaption::CNvCaption(CNvAppFxInstance* instance, const CNvString& text, bool modular, bool panoramic,
                       int32_t ownerKind, INvProjCaptionHost* host)
    : m_modular(modular), m_panoramic(panoramic), m_ownerKind(ownerKind), m_text(text)
{
    BindOwner(instance, host);
    // Nothing is measured until the first description gives a size.
    m_style.fontSize = 0.0f;
    if (instance) {
        if (modular)
            instance->SetParamBool(kIsModular, true);
        if (panoramic)
            instance->SetParamBool(kIsPanoramic, true);
    }
}

CNvCaption::~CNvCaption() = default;

CNvProjCaption* CNvCaption::Make(CNvAppFxInstance* instance, const CNvString& text, bool modular,
                                 bool panoramic, int32_t ownerKind, INvProjCaptionHost* host)
{
    return new CNvCaption(instance, text, modular, panoramic, ownerKind, host);
}

// May be called repeatedly: the resources are registered once, and a factory that is already
// installed is left in place.
void NvRegisterCaptionLayer()
{
    static std::once_flag once;
    std::call_once(once, [] { qInitResources_vantrel_captions(); });
    if (!NvGetProjCaptionFactory())
        NvSetProjCaptionFactory(&CNvCaption::Make);
}

// State and plumbing.

CNvString CNvCaption::Description() const
{
    // The effect instance owns the description; this class keeps no copy as its source. Each edit
    // therefore reads it here, changes the string and hands it to StoreDescription. Without an
    // instance the result is an empty string.
    return OwnerInstance() ? OwnerInstance()->GetParamString(kDescription) : CNvString();
}

CNvString CNvCaption::GetDescription() const
{
    return Description();
}

void CNvCaption::StoreDescription(const CNvString& description)
{
    if (OwnerInstance())
        OwnerInstance()->SetParamString(kDescription, description);
}

void CNvCaption::NotifyOwner()
{
    if (OwnerHost())
        OwnerHost()->NotifyCaptionChanged();
}

// The result is at least 1, also without a host or for an empty clip, so the timing code can limit
// animations to it and still keep a positive length. Very long clips are capped at the 32-bit
// maximum instead of wrapping round.
int32_t CNvCaption::DurationMs() const
{
    const int64_t ms = OwnerHost() ? OwnerHost()->GetDurationMs() : 1;
    return int32_t(std::clamp<int64_t>(ms, 1, std::numeric_limits<int32_t>::max()));
}

// Plain captions are measured later, when someone asks for bounds. Constrained and panoramic ones
// are measured at once, because their layout also writes results into the description or the
// effect's content size, which drawing would otherwise find out of date.
void CNvCaption::MarkLayoutDirty()
{
    m_layoutDirty = true;
    if (m_style.hasConstraint || m_panoramic)
        UpdateTextLayout();
}

// Only remembers the resolution. The fill factor and the wrap width are worked out from it when a
// description is next built, so a rebuild such as RefreshDescription has to follow before sizes
// match the new video.
void CNvCaption::SetVideoResolution(const SNvVideoResolution& r)
{
    const SNvVideoResolution& s = m_resolution;
    if (r.width != s.width || r.height != s.height || r.pixelAspectNum != s.pixelAspectNum ||
        r.pixelAspectDen != s.pixelAspectDen || r.proxyScaleNum != s.proxyScaleNum ||
        r.proxyScaleDen != s.proxyScaleDen)
        m_resolution = r;
}

// Needs an attached instance; both callers test for one first. Menu text other than the two names
// compared here counts as pan and scan.
int32_t CNvCaption::OwnerFillMode() const
{
    const CNvString menu = OwnerInstance()->GetParamMenu(kFillMode);
    return menu == QLatin1String("Letter Box") ? NV_FILL_MODE_LETTER_BOX
           : menu == QLatin1String("Stretch")  ? NV_FILL_MODE_STRETCH
                                               : NV_FILL_MODE_PAN_AND_SCAN;
}

// Yields the factor from scene units to output units, taken from the vertical fit. It relies on
// the scene size in m_style, so the description must have been parsed before. The fallback is 1,
// and the result is finite and above zero, which lets the setters divide by it without a check.
float CNvCaption::ComputeFillFactor() const
{
    if (!OwnerInstance())
        return 1.0f;
    const SNvVideoResolution& r = m_resolution;
    if (r.width == 0 || r.height == 0 || r.pixelAspectDen == 0 || r.proxyScaleDen == 0)
        return 1.0f;
    const int32_t mode = OwnerFillMode();
    float sx = 1.0f;
    float sy = 1.0f;
    NvFitSizeByFillMode(m_style.sceneWidth, m_style.sceneHeight, mode, r.width, r.height, r.pixelAspectNum,
                        r.pixelAspectDen, &sx, &sy);
    // A scene the description sizes wrongly must not turn every size into zero or infinity.
    return std::isfinite(sy) && sy > 0.0f ? sy : 1.0f;
}

// Gives the line width in scene units at which text wraps, or 0 for no wrapping, as with
// panoramic, framed and vertical captions. The visible width is converted back into scene units
// first: 1920 square pixels at a horizontal factor of 1.5 show 1280 units, of which nine tenths,
// 1152, are open to the text.
float CNvCaption::ComputeWrapWidth() const
{
    if (!OwnerInstance() || m_panoramic || m_style.frameCaption || m_style.verticalLayout)
        return 0.0f;
    const SNvVideoResolution& r = m_resolution;
    if (r.width <= 0 || r.height <= 0 || r.pixelAspectNum <= 0 || r.pixelAspectDen <= 0)
        return 0.0f;
    const int32_t mode = OwnerFillMode();
    float sx = 1.0f;
    NvFitSizeByFillMode(m_style.sceneWidth, m_style.sceneHeight, mode, r.width, r.height, r.pixelAspectNum,
                        r.pixelAspectDen, &sx, nullptr);
    const float shown = float(r.width) * float(r.pixelAspectNum) / float(r.pixelAspectDen) / sx;
    if (!std::isfinite(shown) || !(shown > 0.0f))
        return 0.0f;
    // A twentieth of the frame's width stays free on either side, and a bubble fitted round the
    // text fits in what is left too; whole units, so that the width reads back from the
    // description as it was written.
    const float room = NvCaptionTextWidthWithinConstraints(Description(), shown * 0.9f);
    // A constraint that leaves no positive room falls back to the plain nine tenths. The floor
    // makes 1100.7 into 1100, and the lower limit of 1 keeps a tiny frame from yielding 0, which
    // would mean no wrapping.
    return std::max(1.0f, std::floor(room > 0.0f ? room : shown * 0.9f));
}

// Writes the width only when it differs from the one parsed from the description, so rebuilding at
// the same resolution causes no extra edit. The field and the attribute change together, since
// measuring uses the field.
void CNvCaption::ApplyWrapWidth()
{
    const float width = ComputeWrapWidth();
    if (width == m_style.wrapWidth)
        return;
    NvAttributeMap m;
    m.insert(QStringLiteral("wrapWidth"), NvDescriptionNumber(width));
    StoreDescription(NvSetTextTrackAttributes(Description(), m));
    m_style.wrapWidth = width;
}

// Text and style setters.

CNvString CNvCaption::GetFontFamily() const
{
    return m_style.fontFamily;
}

void CNvCaption::SetText(const CNvString& text)
{
    if (!IsAttached() || text == m_text)
        return;
    m_text = text;
    const CNvString before = Description();
    const CNvString after = NvSetDescriptionTextSource(before, text);
    StoreDescription(after);
    // The setter writes the tag as the constraint rewrite would: a description that read back to
    // itself through the rewrite still does.
    if (!m_rewrittenDescription.isNull() && before == m_rewrittenDescription)
        m_rewrittenDescription = after;
    // Comes after m_rewrittenDescription has been updated: for a constrained caption this lays the
    // text out at once, and the layout picks the shorter rewrite by comparing the two strings.
    MarkLayoutDirty();
    NotifyOwner();
}

// Registers the file with the host to learn its family name, which is what the description stores.
// A file that cannot be registered is refused with nothing changed. An empty path is valid and
// clears the family, and the path already in use returns true without further work.
bool CNvCaption::SetFontFilePath(const CNvString& path)
{
    if (!IsAttached())
        return false;
    if (path == m_fontFilePath)
        return true;
    CNvString family;
    if (!path.isEmpty()) {
        family = OwnerHost() ? OwnerHost()->RegisterFontFile(path) : CNvString();
        if (family.isEmpty()) {
            NvError() << "Failed to get font family from file: " << path;
            return false;
        }
    }
    m_modified |= MOD_FONT;
    NotifyOwner();
    m_fontFilePath = path;
    m_style.fontFamily = family;
    StoreDescription(NvSetDescriptionFontFamily(Description(), family));
    MarkLayoutDirty();
    return true;
}

void CNvCaption::SetFontFamily(const CNvString& family)
{
    if (!IsAttached() || family == m_style.fontFamily)
        return;
    m_modified |= MOD_FONT;
    m_style.fontFamily = family;
    StoreDescription(NvSetDescriptionFontFamily(Description(), family));
    MarkLayoutDirty();
    NotifyOwner();
}

// Reports the size in output units, while m_style holds scene units: 40 stored at a fill factor of
// 1.5 reads as 60. Panoramic captions report 0, and SetFontSize ignores them.
float CNvCaption::GetFontSize() const
{
    if (!IsAttached() || m_panoramic)
        return 0.0f;
    return m_style.fontSize * m_fillFactor;
}

void CNvCaption::SetFontSize(float size)
{
    if (!IsAttached() || m_panoramic || m_style.frameCaption || !std::isfinite(size))
        return;
    m_modified |= MOD_FONT_SIZE;
    // The reverse of GetFontSize: 60 at a fill factor of 1.5 is stored as 40. The limits apply to
    // the stored value, so a request of 0 or less ends up as 1 scene unit.
    m_style.fontSize = std::clamp(size / m_fillFactor, 1.0f, kNvMaxFontSize);
    StoreDescription(NvSetDescriptionFontSize(Description(), m_style.fontSize));
    MarkLayoutDirty();
    NotifyOwner();
}

void CNvCaption::SetBold(bool bold)
{
    if (!IsAttached())
        return;
    // The flag is set before the equality test on purpose of the later rebuild: asking for the
    // value the style already has still counts as a choice, and BuildDescription carries it over
    // to the next style. The other switches below follow the same order.
    m_modified |= MOD_BOLD;
    if (GetBold() == bold)
        return;
    // Weights are held on Qt's older 0 to 99 scale, where 50 is normal and 75 is bold.
    // BuildDescription converts them when it writes the weight attribute itself.
    m_style.weight = bold ? 75 : 50;
    StoreDescription(NvSetDescriptionFontWeight(Description(), m_style.weight));
    MarkLayoutDirty();
    NotifyOwner();
}

void CNvCaption::SetItalic(bool italic)
{
    if (!IsAttached())
        return;
    m_modified |= MOD_ITALIC;
    if (m_style.italic == italic)
        return;
    m_style.italic = italic;
    StoreDescription(NvSetDescriptionItalic(Description(), italic));
    MarkLayoutDirty();
    NotifyOwner();
}

void CNvCaption::SetUnderline(bool underline)
{
    if (!IsAttached())
        return;
    m_modified |= MOD_UNDERLINE;
    if (m_style.underline == underline)
        return;
    m_style.underline = underline;
    StoreDescription(
        NvSetTextTrackAttribute(Description(), QStringLiteral("underline"), BoolText(underline)));
    MarkLayoutDirty();
    NotifyOwner();
}

void CNvCaption::SetVerticalLayout(bool vertical)
{
    if (!IsAttached())
        return;
    m_modified |= MOD_VERTICAL_LAYOUT;
    if (m_style.verticalLayout == vertical)
        return;
    m_style.verticalLayout = vertical;
    StoreDescription(
        NvSetTextTrackAttribute(Description(), QStringLiteral("verticalLayout"), BoolText(vertical)));
    MarkLayoutDirty();
    NotifyOwner();
}

// A framed caption whose frame locks the alignment keeps the text's own alignment in a second
// field. Getter and setter have to choose by the same test, or a value that was set would not read
// back.
int32_t CNvCaption::GetTextAlignment() const
{
    return IsFrameLocked() ? m_style.innerTextAlign : m_style.textAlign;
}

void CNvCaption::SetTextAlignment(int32_t alignment)
{
    if (!IsAttached())
        return;
    m_modified |= MOD_TEXT_ALIGNMENT;
    if (IsFrameLocked()) {
        if (m_style.innerTextAlign == alignment)
            return;
        m_style.innerTextAlign = alignment;
        StoreDescription(NvSetDescriptionInnerTextAlign(Description(), alignment));
    } else {
        if (m_style.textAlign == alignment)
            return;
        m_style.textAlign = alignment;
        StoreDescription(NvSetDescriptionTextAlign(Description(), alignment));
    }
    MarkLayoutDirty();
    NotifyOwner();
}

int32_t CNvCaption::GetTextVerticalAlignment() const
{
    // A locked frame has no vertical alignment to report, so the call is logged and answered with
    // a fixed value.
    if (IsFrameLocked()) {
        NvError() << "text vertical alignment is invalid";
        return 5;
    }
    return m_style.textVertAlign;
}

void CNvCaption::SetLetterSpacingType(int32_t type)
{
    if (!IsAttached())
        return;
    m_modified |= MOD_LETTER_SPACING_TYPE;
    // Every non-zero type counts as absolute and is stored as 1, so switching from 1 to 2 changes
    // nothing.
    const bool absolute = type != 0;
    if ((m_style.letterSpacingType != 0) == absolute)
        return;
    const CNvString description = NvSetDescriptionLetterSpacingType(Description(), absolute);
    StoreDescription(description);
    m_style.letterSpacingType = absolute ? 1 : 0;
    // The spacing is read back from the edited description, so the field agrees with the number
    // that stands there after the change of type.
    m_style.letterSpacing = NvGetCaptionLetterSpacing(description);
    MarkLayoutDirty();
    NotifyOwner();
}

// Only absolute spacing is a length and scales with the video. Relative spacing is returned as
// stored, and SetLetterSpacing makes the same distinction on the way in.
float CNvCaption::GetLetterSpacing() const
{
    return m_style.letterSpacingType != 0 ? m_style.letterSpacing * m_fillFactor : m_style.letterSpacing;
}

bool CNvCaption::SetLetterSpacing(float spacing)
{
    if (!IsAttached() || !std::isfinite(spacing))
        return false;
    m_modified |= MOD_LETTER_SPACING;
    const bool absolute = m_style.letterSpacingType != 0;
    // Conversion comes before the limits, which are therefore in stored units: an absolute 10 at a
    // fill factor of 2 is clamped as 5. The comparison below uses the clamped value, so two
    // requests beyond the same limit cause one edit. The result is true even if the limit changed
    // the request.
    const float stored =
        NvClampLetterSpacing(absolute ? spacing / m_fillFactor : spacing, absolute, m_style.fontSize);
    if (stored == m_style.letterSpacing)
        return true;
    m_style.letterSpacing = stored;
    StoreDescription(NvSetDescriptionLetterSpacing(Description(), stored));
    MarkLayoutDirty();
    NotifyOwner();
    return true;
}

bool CNvCaption::SetLineSpacing(float spacing)
{
    if (!IsAttached() || !std::isfinite(spacing))
        return false;
    m_modified |= MOD_LINE_SPACING;
    // Line spacing is a length whatever the letter spacing type, so it is converted by the fill
    // factor each time. The limit depends on the current font size.
    const float stored = NvClampLineSpacing(spacing / m_fillFactor, m_style.fontSize);
    if (stored == m_style.lineSpacing)
        return true;
    m_style.lineSpacing = stored;
    StoreDescription(NvSetDescriptionLineSpacing(Description(), stored));
    MarkLayoutDirty();
    NotifyOwner();
    return true;
}

void CNvCaption::GetTextColor(float color[4]) const
{
    color[0] = m_textColor.r;
    color[1] = m_textColor.g;
    color[2] = m_textColor.b;
    color[3] = m_textColor.a;
}

void CNvCaption::SetTextColor(const float color[4])
{
    SetTextColorValue(SNvColor{color[0], color[1], color[2], color[3]});
}

// Colours do not alter the size of the text, so the layout is not marked dirty. The field keeps
// the limited colour, and that is also what GetTextColor returns.
void CNvCaption::SetTextColorValue(const SNvColor& color)
{
    if (!IsAttached())
        return;
    m_modified |= MOD_TEXT_COLOR;
    m_textColor = UnitColor(color);
    StoreDescription(NvSetDescriptionTextColor(Description(), m_textColor));
    NotifyOwner();
}

void CNvCaption::SetBackgroundColor(const SNvColor& color)
{
    if (!IsAttached())
        return;
    m_modified |= MOD_BACKGROUND_COLOR;
    m_backgroundColor = UnitColor(color);
    StoreDescription(NvSetDescriptionBackgroundColor(Description(), m_backgroundColor));
    NotifyOwner();
}

bool CNvCaption::SetBackgroundRadius(float radius)
{
    if (!IsAttached() || !std::isfinite(radius))
        return false;
    m_modified |= MOD_BACKGROUND_RADIUS;
    // The radius is stored in scene units like the font size: 12 at a fill factor of 1.5 becomes
    // 8. It plays no part in measuring the text, so the layout stays valid.
    const float stored = radius / m_fillFactor;
    if (stored == m_backgroundRadius)
        return true;
    m_backgroundRadius = stored;
    StoreDescription(NvSetDescriptionBackgroundRadius(Description(), stored));
    NotifyOwner();
    return true;
}

// Writes switch, colour and width together from the fields, so callers must set the fields first.
// BuildDescription uses it too, to put a user's outline on a new style.
void CNvCaption::UpdateOutlineDescription()
{
    StoreDescription(NvSetDescriptionOutline(Description(), m_drawOutline, m_outlineColor, m_outlineWidth));
    NotifyOwner();
}

void CNvCaption::UpdateShadowDescription()
{
    StoreDescription(NvSetDescriptionShadow(Description(), m_drawShadow, m_shadowColor, m_shadowOffsetX,
                                            m_shadowOffsetY, m_shadowFeather));
    NotifyOwner();
}

void CNvCaption::SetDrawOutline(bool draw)
{
    if (!IsAttached())
        return;
    m_modified |= MOD_DRAW_OUTLINE;
    if (m_drawOutline == draw)
        return;
    m_drawOutline = draw;
    UpdateOutlineDescription();
    // The outline widens the measured text, so switching it on or off or changing its width needs
    // a new layout. Its colour does not, and neither does anything about the shadow.
    MarkLayoutDirty();
}

void CNvCaption::SetOutlineColor(const SNvColor& color)
{
    if (!IsAttached())
        return;
    m_modified |= MOD_OUTLINE_COLOR;
    m_outlineColor = UnitColor(color);
    UpdateOutlineDescription();
}

bool CNvCaption::SetOutlineWidth(float width)
{
    if (!IsAttached() || !std::isfinite(width))
        return false;
    m_modified |= MOD_OUTLINE_WIDTH;
    // Converted to scene units and then limited by the font size. The field holds the limited
    // width, which UpdateTextLayout adds to the measurement while the outline is drawn.
    const float stored = NvClampGlyphEffectSize(width / m_fillFactor, m_style.fontSize);
    if (stored == m_outlineWidth)
        return true;
    m_outlineWidth = stored;
    UpdateOutlineDescription();
    MarkLayoutDirty();
    return true;
}

void CNvCaption::SetDrawShadow(bool draw)
{
    if (!IsAttached())
        return;
    m_modified |= MOD_DRAW_SHADOW;
    if (m_drawShadow == draw)
        return;
    m_drawShadow = draw;
    UpdateShadowDescription();
}

void CNvCaption::SetShadowColor(const SNvColor& color)
{
    if (!IsAttached())
        return;
    m_modified |= MOD_SHADOW_COLOR;
    m_shadowColor = UnitColor(color);
    UpdateShadowDescription();
}

QPointF CNvCaption::GetShadowOffset() const
{
    return QPointF(double(m_shadowOffsetX * m_fillFactor), double(m_shadowOffsetY * m_fillFactor));
}

bool CNvCaption::SetShadowOffset(const QPointF& offset)
{
    if (!IsAttached() || !std::isfinite(offset.x()) || !std::isfinite(offset.y()))
        return false;
    m_modified |= MOD_SHADOW_OFFSET;
    // Both offsets are kept in scene units, and GetShadowOffset multiplies them back. At a fill
    // factor of 2, an offset of 6 by -4 is stored as 3 by -2; negative values are allowed.
    m_shadowOffsetX = float(offset.x()) / m_fillFactor;
    m_shadowOffsetY = float(offset.y()) / m_fillFactor;
    UpdateShadowDescription();
    return true;
}

bool CNvCaption::SetShadowFeather(float feather)
{
    if (!IsAttached() || !std::isfinite(feather))
        return false;
    m_modified |= MOD_SHADOW_FEATHER;
    m_shadowFeather = NvClampGlyphEffectSize(feather, m_style.fontSize);
    UpdateShadowDescription();
    return true;
}

// Placement.

void CNvCaption::OnPlacementEdited(uint32_t edits)
{
    // The flags recorded here steer the next rebuild: a moved caption has its centre restored by
    // RecenterTranslation, and a scaled one keeps its apparent font size. The owner is told for
    // other edits too, though they set no flag.
    if (edits & PLACEMENT_SCALE) {
        m_modified |= MOD_SCALE;
        UpdateCaptionScaleFactor();
    }
    if (edits & PLACEMENT_TRANSLATION)
        m_modified |= MOD_TRANSLATION;
    NotifyOwner();
}

// Derives one scale factor for the effect from the largest vertical scale among its keyframes.
// Without keyframes the factor is switched off. If no starting keyframe is found, or the largest
// value is not above zero, the parameters keep what they had.
void CNvCaption::UpdateCaptionScaleFactor()
{
    CNvAppFxInstance* fx = OwnerInstance();
    if (!fx)
        return;
    if (!fx->HasKeyFrames(kScaleY)) {
        fx->SetParamBool(kScaleFactorOn, false);
        return;
    }
    int64_t start = fx->FindKeyFrameTime(kScaleY, 0, 0);
    if (start < 0)
        start = fx->FindKeyFrameTime(kScaleY, 0, 2);
    if (start < 0)
        return;
    CNvMap<int64_t, SNvFxParamVal> keys;
    fx->GetKeyFrames(kScaleY, &keys);
    // The start value lies far below any ordinary scale, so the first key normally replaces it.
    // Peaks count as at most 16.
    float m = -1000.0f;
    for (auto it = keys.lowerBound(start); it != keys.end(); ++it) {
        const float v = float(fx->GetParamFloatAtTime(kScaleY, it.key()));
        if (v > m)
            m = std::min(v, 16.0f);
    }
    // Peaks above 2 are reduced to two thirds: 3 gives 2, and the cap of 16 gives about 10.7.
    // Peaks up to 2 are used as they are.
    if (m > 2.0f)
        m = 2.0f * m / 3.0f;
    if (m > 0.0f) {
        fx->SetParamBool(kScaleFactorOn, true);
        fx->SetParamFloat(kScaleFactor, m);
    }
}

// Multiplies one axis by a factor, in the plain value or in each keyframe, so an animation keeps
// its proportions. The caller handles the two axes separately, because one may have keyframes and
// the other not.
void CNvCaption::MultiplyScaleParam(bool xAxis, float factor)
{
    CNvAppFxInstance* fx = OwnerInstance();
    if (!fx || !std::isfinite(factor))
        return;
    const CNvByteArray& name = xAxis ? kScaleX : kScaleY;
    if (!fx->HasKeyFrames(name)) {
        fx->SetParamFloat(name, fx->GetParamFloat(name) * factor);
        return;
    }
    // The loop walks a local map of the keys while the values are written to the effect, so the
    // writes do not disturb the iteration.
    CNvMap<int64_t, SNvFxParamVal> keys;
    fx->GetKeyFrames(name, &keys);
    for (auto it = keys.begin(); it != keys.end(); ++it)
        fx->SetParamFloatAtTime(name, it.key(), fx->GetParamFloatAtTime(name, it.key()) * factor);
}

// Shifts the caption so that its centre stays at the same output position after a rebuild. The old
// centre is converted with the old fill factor and the new one with the present factor. Example:
// an old centre of 100 at 1.5 lies at 150, a new centre of 90 at 2 lies at 180, so the shift is
// (150 - 180) / 2 = -15 scene units, and 75 at 2 is 150 again.
void CNvCaption::RecenterTranslation(bool xAxis, const CNvRectF& saved, float oldFillFactor)
{
    CNvAppFxInstance* fx = OwnerInstance();
    if (!fx)
        return;
    const CNvRectF b = GetSceneBoundingRect(RECT_FRAME);
    const float f = m_fillFactor;
    const float delta =
        xAxis ? ((saved.left + saved.right) / 2 * oldFillFactor - (b.left + b.right) / 2 * f) / f
              : ((saved.top + saved.bottom) / 2 * oldFillFactor - (b.top + b.bottom) / 2 * f) / f;
    if (!std::isfinite(delta) || delta == 0.0f)
        return;
    const CNvByteArray& name = xAxis ? kTransX : kTransY;
    if (!fx->HasKeyFrames(name)) {
        fx->SetParamFloat(name, fx->GetParamFloat(name) + delta);
        return;
    }
    CNvMap<int64_t, SNvFxParamVal> keys;
    fx->GetKeyFrames(name, &keys);
    // The same shift goes to each keyframe, which moves the whole path without changing its shape.
    for (auto it = keys.begin(); it != keys.end(); ++it)
        fx->SetParamFloatAtTime(name, it.key(), fx->GetParamFloatAtTime(name, it.key()) + delta);
}

// Expects an attached instance, which BuildDescription has checked. Keyframes are removed before
// the neutral values are written, so no animation is left to override them. The two scale factor
// parameters get no value here; UpdateCaptionScaleFactor, which runs later in the same build,
// switches the factor off.
void CNvCaption::ResetPlacement()
{
    CNvAppFxInstance* fx = OwnerInstance();
    for (const CNvByteArray* name :
         {&kScaleFactorOn, &kScaleFactor, &kScaleX, &kScaleY, &kRotation, &kTransX, &kTransY})
        fx->RemoveAllKeyFrames(*name);
    fx->SetParamFloat(kScaleX, 1.0);
    fx->SetParamFloat(kScaleY, 1.0);
    fx->SetParamFloat(kRotation, 0.0);
    fx->SetParamFloat(kTransX, 0.0);
    fx->SetParamFloat(kTransY, 0.0);
}

// Description builds.

CNvCaption::ScopedCaptionFlagsOverride::ScopedCaptionFlagsOverride(CNvCaption* caption) : m_caption(caption)
{
    const uint32_t before = caption->m_modified;
    caption->m_savedFlags.push_back(before);
    caption->m_modified |= kOverrideFlags;
    if (before & MOD_TEXT_COLOR)
        return;
    // A text colour the user never set needs care when the renderer adjusts colours. Marking it
    // would put it over the renderer's base colour, so the flag stays clear and the present colour
    // is put aside for the destructor to restore.
    const CNvStoryboardCaptionComplexRender* render = caption->m_style.complexRender.Get();
    if (render && render->adjustColor) {
        m_colorSetAside = true;
        m_color = caption->m_textColor;
    } else {
        caption->m_modified |= MOD_TEXT_COLOR;
    }
}

// Restores the flags in reverse order of construction, so scopes must end in the order in which
// they are nested. Flags set by setters inside the scope are lost with it.
CNvCaption::ScopedCaptionFlagsOverride::~ScopedCaptionFlagsOverride()
{
    if (!m_caption->m_savedFlags.empty()) {
        m_caption->m_modified = m_caption->m_savedFlags.back();
        m_caption->m_savedFlags.pop_back();
    }
    if (m_colorSetAside)
        m_caption->m_textColor = m_color;
}

bool CNvCaption::ApplyCaptionStyle(const CNvString& packageId, bool keep)
{
    if (m_modular) {
        NvWarning() << "You can't apply caption style to a modular caption!";
        return false;
    }
    if (!IsAttached())
        return false;
    return ApplyCaptionStylePackage(packageId, keep);
}

// Loads a style through the host and rebuilds the caption on it. A failed load changes nothing.
// Only a style that comes from a package has its id recorded; for other kinds an empty id is
// passed on. With keep set, the values flagged as modified survive the change of style.
bool CNvCaption::ApplyCaptionStylePackage(const CNvString& stylePackageId, bool keep)
{
    CNvString description;
    CNvString folder;
    int32_t kind = NV_CAPTION_STYLE_DEFAULT;
    if (!OwnerHost() || !OwnerHost()->LoadCaptionStyle(stylePackageId, &description, &folder, &kind)) {
        NvError() << "Invalid caption style package id " << stylePackageId;
        return false;
    }
    m_styleSource = kind;
    return BuildDescription(kind == NV_CAPTION_STYLE_PACKAGE ? stylePackageId : CNvString(), description,
                            folder, keep);
}

bool CNvCaption::ApplyCaptionRenderer(const CNvString& packageId)
{
    // Modular captions take the base class's route, since for them a renderer is one of several
    // parts to be put together. The code below serves captions built on a style.
    if (m_modular)
        return CNvProjCaption::ApplyCaptionRenderer(packageId);
    if (!IsAttached())
        return false;
    // Looked up before anything changes: an id that names no usable renderer is refused and the
    // caption keeps the renderer it had.
    CNvString description;
    if (!packageId.isEmpty() &&
        (!OwnerHost() || !OwnerHost()->LoadCaptionPackage(packageId, NV_ASSET_PACKAGE_CAPTION_RENDERER,
                                                          &description, nullptr, nullptr, nullptr))) {
        NvError() << "Invalid caption renderer package id " << packageId;
        return false;
    }
    // A damaged package is refused before it is stored: merged into the caption it would change nothing.
    if (!packageId.isEmpty() && !NvCheckCaptionRendererDescription(description)) {
        NvError() << "Caption renderer package " << packageId << " is damaged and is not applied";
        return false;
    }
    const CNvString previous = GetCaptionRendererId();
    // The id is set before the rebuild because BuildDescription asks for it to decide whether to
    // merge a renderer. If the rebuild fails, the earlier id returns, so id and description stay
    // in agreement.
    SetCaptionRendererIdValue(packageId);
    if (!ApplyCaptionStylePackage(GetCaptionStyleId(), true)) {
        SetCaptionRendererIdValue(previous);
        return false;
    }
    return true;
}

// Trims the animation parameters to the caption's length. The fade-in and fade-out parts share it
// in their original proportion: 800 and 1200 ms in a caption of 1000 ms become 400 and 600. Values
// that already fit are not rewritten.
void CNvCaption::BoundAnimationTiming()
{
    CNvAppFxInstance* fx = OwnerInstance();
    const int32_t d = DurationMs();
    if (fx->GetParamInt(kAnimPeriod) > d)
        fx->SetParamInt(kAnimPeriod, d);
    const int64_t i = std::max(0, fx->GetParamInt(kInDuration));
    const int64_t o = std::max(0, fx->GetParamInt(kOutDuration));
    if (d < i + o) {
        const double s = double(d) / double(i + o);
        int64_t inMs = int64_t(s * double(i) + 0.5);
        int64_t outMs = int64_t(s * double(o) + 0.5);
        // After rounding, the in part is held one millisecond short of the full length and the out
        // part gets at most the remainder, so their sum cannot exceed the caption.
        inMs = std::min<int64_t>(inMs, d - 1);
        outMs = std::min<int64_t>(outMs, d - inMs);
        fx->SetParamInt(kInDuration, int32_t(inMs));
        fx->SetParamInt(kOutDuration, int32_t(outMs));
    }
}

// Loads one part of a modular caption and works out the prefix for its resource paths. The number
// that comes with the package is passed on through value: callers use it as a font size for
// renderers and as a reference duration for animations. Pass null where it is not wanted. It fails
// as well when no relative prefix can be formed.
bool CNvCaption::LookupModularPackage(const CNvString& id, int32_t type, const char* kind,
                                      CNvString* description, CNvString* prefix, int32_t* value)
{
    CNvString folder;
    int32_t first = 0;
    if (!OwnerHost() || !OwnerHost()->LoadCaptionPackage(id, type, description, &folder, &first, nullptr)) {
        NvError() << "Invalid " << kind << " package id " << id;
        return false;
    }
    if (value)
        *value = first;
    // Package paths are written relative to the install root, which becomes the resource folder.
    return NvPackageRelativePrefix(folder, OwnerHost()->GetAssetPackageRoot(), prefix);
}

namespace {

// A text track without content is written as an empty-element tag, which has no end tag to insert
// fragments before or after: it is given one, so that they land in (and behind) the first text
// track rather than nowhere or in a later one.
CNvString OpenFirstTextTrack(const CNvString& description)
{
    int start = 0;
    int end = 0;
    if (!NvFindXmlElementRange(description, QStringLiteral("textTrack"), &start, &end))
        return description;
    const CNvString tag = description.mid(start, end - start);
    // A tag that already has an end tag is returned as it was. Otherwise the closing slash and the
    // blanks before it are cut off, and the opened tag is followed directly by its end tag.
    if (!tag.endsWith(QLatin1String("/>")))
        return description;
    CNvString open = tag.left(tag.size() - 2);
    while (open.endsWith(QLatin1Char(' ')))
        open.chop(1);
    return description.left(start) + open + QStringLiteral("></textTrack>") + description.mid(end);
}

} // namespace

// Composes a description from context, renderer and animations and gives it to BuildDescription.
// Each part is loaded before the stored description is touched, so a part that cannot be loaded
// leaves the old description in place; the timing parameters may already have been trimmed by
// then.
bool CNvCaption::BuildModularDescription(const CNvString& renderer, const CNvString& context,
                                         const CNvString& period, const CNvString& inAnimation,
                                         const CNvString& outAnimation)
{
    CNvAppFxInstance* fx = OwnerInstance();
    if (!fx || !OwnerHost())
        return false;
    BoundAnimationTiming();
    SNvCaptionAnimationTiming timing;
    timing.captionDurationMs = DurationMs();
    timing.periodMs = fx->GetParamInt(kAnimPeriod);
    timing.inDurationMs = fx->GetParamInt(kInDuration);
    timing.outDurationMs = fx->GetParamInt(kOutDuration);
    const CNvString root = OwnerHost()->GetAssetPackageRoot();
    NvAttributeMap markers;

    CNvString rendererFragment;
    if (!renderer.isEmpty()) {
        CNvString text;
        CNvString prefix;
        int32_t fontSize = 0;
        if (!LookupModularPackage(renderer, NV_ASSET_PACKAGE_CAPTION_RENDERER, "caption render", &text,
                                  &prefix, &fontSize))
            return false;
        if (!NvCheckCaptionRendererDescription(text)) {
            NvError() << "Caption renderer package " << renderer << " is damaged and is not applied";
            return false;
        }
        rendererFragment = NvAdaptCaptionRendererDescription(text, prefix, fontSize);
    }

    SNvCaptionAnimationFlags flags;
    CNvString periodFragment;
    CNvString inFragment;
    CNvString outFragment;
    CNvString tracks;
    // A period animation runs through the whole caption and excludes the in and out animations,
    // which are looked at only when there is none.
    if (!period.isEmpty()) {
        CNvString text;
        CNvString prefix;
        if (!LookupModularPackage(period, NV_ASSET_PACKAGE_CAPTION_ANIMATION, "caption animation", &text,
                                  &prefix, &timing.referenceDurationMs))
            return false;
        periodFragment =
            NvAdaptCaptionAnimationDescription(NV_CAPTION_ANIMATION_PERIOD, text, prefix, timing, &flags);
    } else {
        struct
        {
            const CNvString& id;
            int32_t packageType;
            int32_t animationType;
            const char* kind;
            CNvString* fragment;
        } parts[] = {
            {inAnimation, NV_ASSET_PACKAGE_CAPTION_IN_ANIMATION, NV_CAPTION_ANIMATION_IN,
             "caption animation in", &inFragment},
            {outAnimation, NV_ASSET_PACKAGE_CAPTION_OUT_ANIMATION, NV_CAPTION_ANIMATION_OUT,
             "caption animation out", &outFragment},
        };
        for (const auto& part : parts) {
            if (part.id.isEmpty())
                continue;
            CNvString text;
            CNvString prefix;
            // Each lookup overwrites the reference duration in timing, so the adaptation below
            // must run before the next part is loaded.
            if (!LookupModularPackage(part.id, part.packageType, part.kind, &text, &prefix,
                                      &timing.referenceDurationMs))
                return false;
            SNvCaptionAnimationFlags found;
            const CNvString adapted =
                NvAdaptCaptionAnimationDescription(part.animationType, text, prefix, timing, &found);
            CNvString trackPart;
            CNvString rest;
            // An animation may bring whole tracks as well as effects. Tracks are collected to go
            // behind the first text track, and the rest goes inside it. With no tracks the adapted
            // text is used in full, and with tracks alone the fragment ends up empty.
            NvSplitTrackElements(adapted, &trackPart, &rest);
            *part.fragment = rest.isEmpty() ? adapted : rest;
            if (!trackPart.isEmpty()) {
                tracks += trackPart;
                if (rest.isEmpty())
                    part.fragment->clear();
            }
            flags.charAnimation = flags.charAnimation || found.charAnimation;
            flags.constraint = flags.constraint || found.constraint;
            flags.karaoke = flags.karaoke || found.karaoke;
            flags.karaokeMode = found.karaokeMode;
        }
    }

    if (flags.charAnimation)
        markers.insert(QStringLiteral("charAnimation"), QStringLiteral("1"));
    if (flags.constraint)
        markers.insert(QStringLiteral("hasConstraint"), QStringLiteral("1"));
    if (flags.karaoke) {
        markers.insert(QStringLiteral("hasKaraoke"), QStringLiteral("1"));
        if (!flags.karaokeMode.isEmpty())
            markers.insert(QStringLiteral("karaokeMode"), flags.karaokeMode);
    }
    // The poster time is the moment a full cycle or the entry animation ends: a period of 600 ms
    // gives 600, an in animation of 400 ms gives 400. With neither, or with 0, the attribute is
    // left out.
    const int32_t poster = !period.isEmpty()        ? timing.periodMs
                           : !inAnimation.isEmpty() ? timing.inDurationMs
                                                    : 0;
    if (poster >= 1)
        markers.insert(QStringLiteral("posterTimeHint"), QString::number(poster));

    CNvString description;
    if (!context.isEmpty()) {
        CNvString text;
        CNvString prefix;
        if (!LookupModularPackage(context, NV_ASSET_PACKAGE_CAPTION_CONTEXT, "caption context", &text,
                                  &prefix, nullptr))
            return false;
        description = NvAdaptCaptionContextDescription(text, prefix, markers);
    }
    // Reached without a context, or when adapting it produced nothing. The host's default
    // description then takes its place and receives the same markers.
    if (description.isEmpty()) {
        description = OwnerHost()->GetDefaultDescription();
        if (description.isEmpty())
            return false;
        description = NvSetTextTrackAttributes(description, markers);
    }

    const QLatin1String end("</textTrack>");
    // The fragments are placed by searching for an end tag, so the first track must have one
    // before anything is inserted.
    if (!tracks.isEmpty() || !rendererFragment.isEmpty() || !periodFragment.isEmpty() ||
        !inFragment.isEmpty() || !outFragment.isEmpty())
        description = OpenFirstTextTrack(description);
    if (!tracks.isEmpty()) {
        const int at = description.indexOf(end);
        if (at < 0)
            NvWarning() << "Failed to find text track xml insertion point!";
        else
            description.insert(at + end.size(), tracks);
    }
    const CNvString effects = rendererFragment + periodFragment + inFragment + outFragment;
    if (!effects.isEmpty()) {
        // The search again finds the end of the first track, because the extra tracks were put
        // behind it. Renderer and animation effects therefore land inside the first track, as its
        // last children.
        const int at = description.indexOf(end);
        if (at < 0)
            NvWarning() << "Failed to find text track xml insertion point!";
        else
            description.insert(at, effects);
    }
    // Noted before the build, while GetCaptionContextId may still return the earlier context.
    // BuildDescription compares the two to tell a new context from a rebuild of the same one.
    m_buildingContextId = context;
    return BuildDescription(CNvString(), description, root, true);
}

bool CNvCaption::SetCaptionAnimationPeriod(int32_t periodMs)
{
    CNvAppFxInstance* fx = OwnerInstance();
    if (!fx || !m_modular)
        return false;
    // Held between 1 ms and the caption's length: 0 becomes 1, and 5000 in a caption of 3000 ms
    // becomes 3000.
    fx->SetParamInt(kAnimPeriod, std::min(DurationMs(), std::max(1, periodMs)));
    RecomposeModular();
    return true;
}

bool CNvCaption::SetCaptionInAnimationDuration(int32_t durationMs)
{
    CNvAppFxInstance* fx = OwnerInstance();
    if (!fx || !m_modular)
        return false;
    // The in animation gets at most what the out animation leaves free: in a caption of 3000 ms
    // with 1000 ms for the way out, 2500 is cut to 2000. The outer limit of 0 covers an out
    // duration longer than the caption, which would make the remainder negative.
    fx->SetParamInt(kInDuration, std::max(0, std::min(DurationMs() - fx->GetParamInt(kOutDuration),
                                                      std::max(0, durationMs))));
    RecomposeModular();
    return true;
}

bool CNvCaption::SetCaptionOutAnimationDuration(int32_t durationMs)
{
    CNvAppFxInstance* fx = OwnerInstance();
    if (!fx || !m_modular)
        return false;
    fx->SetParamInt(kOutDuration, std::max(0, std::min(DurationMs() - fx->GetParamInt(kInDuration),
                                                       std::max(0, durationMs))));
    RecomposeModular();
    return true;
}

void CNvCaption::RecomposeModular()
{
    BuildModularDescription(GetCaptionRendererId(), GetCaptionContextId(), GetCaptionAnimationId(),
                            GetCaptionInAnimationId(), GetCaptionOutAnimationId());
}

// Merges the chosen renderer into a style's description. If the renderer cannot be loaded or its
// path cannot be resolved, the description comes back unchanged, and the caption is still built,
// without the renderer.
CNvString CNvCaption::ApplyRendererToStyleDescription(const CNvString& description,
                                                      const CNvString& resourceDir,
                                                      const CNvString& rendererId)
{
    CNvString rendererDescription;
    CNvString folder;
    int32_t fontSize = 0;
    if (!OwnerHost() || !OwnerHost()->LoadCaptionPackage(rendererId, NV_ASSET_PACKAGE_CAPTION_RENDERER,
                                                         &rendererDescription, &folder, &fontSize, nullptr)) {
        NvError() << "Invalid caption renderer package id " << rendererId;
        return description;
    }
    // A style without a resource folder leaves the parameter free, so the renderer's own folder is
    // used and its paths need no prefix. BuildDescription has stored the empty folder just before,
    // so this must come after it.
    if (resourceDir.isEmpty() && OwnerInstance())
        OwnerInstance()->SetParamString(kResourceDir, folder);
    if (!resourceDir.isEmpty() || fontSize > 0) {
        CNvString prefix;
        if (!resourceDir.isEmpty()) {
            CNvString relative;
            if (!NvPackageRelativePrefix(folder, OwnerHost()->GetAssetPackageRoot(), &relative))
                return description;
            // Here the style's folder stays the resource folder, so the renderer's files are
            // reached by going up two levels from it and then down the path relative to the
            // install root.
            prefix = QStringLiteral("../../") + relative;
        }
        rendererDescription = NvAdaptCaptionRendererDescription(rendererDescription, prefix, fontSize);
    }
    return NvMergeComplexRender(description, rendererDescription);
}

// Puts a new description in place and brings fields, layout and placement into line with it. The
// order matters: old bounds and sizes are recorded first, modified values are written while
// m_style still holds them, and only then is the new description parsed over m_style. Ids are
// recorded at the end, because the test for a changed style needs the earlier ones.
bool CNvCaption::BuildDescription(const CNvString& styleId, CNvString d, const CNvString& resourceDir,
                                  bool keep)
{
    CNvAppFxInstance* fx = OwnerInstance();
    if (!fx)
        return false;
    CNvRectF saved;
    const bool recenter = !m_panoramic && (m_modified & MOD_TRANSLATION);
    // Measured with the old style, text layout and fill factor, none of which can be recovered
    // further down.
    if (recenter)
        saved = GetSceneBoundingRect(RECT_FRAME);
    const float oldFillFactor = m_fillFactor;
    // The apparent size is font size times vertical scale. On the first build the font size is 0,
    // so there is nothing to remember.
    if (!m_style.frameCaption && m_style.fontSize != 0.0f)
        m_referenceFontSize = m_style.fontSize * std::fabs(float(fx->GetParamFloat(kScaleY)));

    d = NvSetDescriptionTextSource(d, m_text);
    d = NvAmendDescriptionDuration(d, DurationMs());
    StoreDescription(d);
    fx->SetParamString(kResourceDir, resourceDir);

    // The values come from the fields, which still belong to the old style. Only flagged ones are
    // written, so the rest of the new style shows through.
    if (keep) {
        NvAttributeMap m;
        const uint32_t f = m_modified;
        if (f & MOD_VERTICAL_LAYOUT)
            m.insert(QStringLiteral("verticalLayout"), BoolText(m_style.verticalLayout));
        if (f & MOD_TEXT_ALIGNMENT) {
            // The value is taken from whichever field the old style used, but the attribute it
            // goes to depends on the new description, which may lock its frame where the old one
            // did not.
            const int32_t alignment = IsFrameLocked() ? m_style.innerTextAlign : m_style.textAlign;
            CNvString tag;
            NvFindXmlElement(tag, d, QStringLiteral("textTrack"));
            CNvHash<CNvString, CNvString> a;
            NvParseXmlElementAttributes(a, tag,
                                        {QStringLiteral("frameCaption"), QStringLiteral("lockTextAlign")});
            const bool locked = NvStringToBool(a.value(QStringLiteral("frameCaption"))) &&
                                NvStringToBool(a.value(QStringLiteral("lockTextAlign")));
            m.insert(locked ? QStringLiteral("innerTextAlign") : QStringLiteral("textAlign"),
                     NvAlignmentName(alignment));
        }
        if (f & MOD_BOLD)
            m.insert(QStringLiteral("weight"),
                     QString::number(NvQtWeightToFontWeight(std::clamp(m_style.weight, 0, 99))));
        if (f & MOD_ITALIC)
            m.insert(QStringLiteral("italic"), BoolText(m_style.italic));
        if (f & MOD_UNDERLINE)
            m.insert(QStringLiteral("underline"), BoolText(m_style.underline));
        if (f & MOD_LETTER_SPACING_TYPE)
            m.insert(QStringLiteral("letterSpacingType"),
                     NvLetterSpacingTypeName(m_style.letterSpacingType != 0));
        if ((f & MOD_LETTER_SPACING) && std::isfinite(m_style.letterSpacing))
            m.insert(QStringLiteral("letterSpacing"), NvDescriptionNumber(m_style.letterSpacing));
        if ((f & MOD_LINE_SPACING) && std::isfinite(m_style.lineSpacing))
            m.insert(QStringLiteral("lineSpacing"), NvDescriptionNumber(m_style.lineSpacing));
        if (f & MOD_TEXT_COLOR)
            m.insert(QStringLiteral("color"), NvColorToString(m_textColor));
        if (f & MOD_BACKGROUND_COLOR)
            m.insert(QStringLiteral("backgroundColor"), NvColorToString(m_backgroundColor));
        if ((f & MOD_BACKGROUND_RADIUS) && std::isfinite(m_backgroundRadius))
            m.insert(QStringLiteral("backgroundRadius"), NvDescriptionNumber(m_backgroundRadius));
        if (f & MOD_FONT)
            m.insert(QStringLiteral("fontFamily"), m_style.fontFamily);
        if (f & MOD_SECONDARY_COLOR)
            m.insert(QStringLiteral("secondaryColor"), NvColorToString(m_secondaryColor));
        // A size of 0 is no size the user chose: the package's own stands.
        if ((f & MOD_FONT_SIZE) && m_style.fontSize > 0.0f && std::isfinite(m_style.fontSize))
            m.insert(QStringLiteral("height"), NvDescriptionNumber(m_style.fontSize));
        if ((f & MOD_PADDING_RATIO) && std::isfinite(m_style.paddingFontSizeRatio))
            m.insert(QStringLiteral("paddingFontSizeRatio"),
                     NvDescriptionNumber(m_style.paddingFontSizeRatio));
        if (!m.isEmpty()) {
            d = NvSetTextTrackAttributes(d, m);
            // Stored before the outline and shadow are written, because those two helpers read the
            // description from the instance and store it again. For the same reason d is fetched
            // anew afterwards; the older copy would lose their edits.
            StoreDescription(d);
        }
        if (f & (MOD_DRAW_OUTLINE | MOD_OUTLINE_COLOR | MOD_OUTLINE_WIDTH))
            UpdateOutlineDescription();
        if (f & (MOD_DRAW_SHADOW | MOD_SHADOW_COLOR | MOD_SHADOW_OFFSET | MOD_SHADOW_FEATHER))
            UpdateShadowDescription();
        d = Description();
    }
    if (!m_modular && !GetCaptionRendererId().isEmpty()) {
        // Modular captions already have their renderer built in, so only style captions merge it
        // here.
        d = ApplyRendererToStyleDescription(d, resourceDir, GetCaptionRendererId());
        // The renderer may carry its own size and padding; the user's come back on top of them.
        if (keep) {
            NvAttributeMap m;
            if ((m_modified & MOD_FONT_SIZE) && m_style.fontSize > 0.0f && std::isfinite(m_style.fontSize))
                m.insert(QStringLiteral("height"), NvDescriptionNumber(m_style.fontSize));
            if ((m_modified & MOD_PADDING_RATIO) && std::isfinite(m_style.paddingFontSizeRatio))
                m.insert(QStringLiteral("paddingFontSizeRatio"),
                         NvDescriptionNumber(m_style.paddingFontSizeRatio));
            d = NvSetTextTrackAttributes(d, m);
        }
    }
    // Stored here, so that the description the renderer draws and the record the bounds are
    // measured from are the same.
    StoreDescription(d);

    // From here on m_style describes the new caption, and the old values that were not flagged are
    // gone.
    NvParseCaptionStyleDescription(d, &m_style);

    const CNvStoryboardCaptionComplexRender* render = m_style.complexRender.Get();
    // A renderer that adjusts colours works from its own base colour, which goes into the
    // description while m_textColor keeps its value. In the other cases the description decides,
    // including a user colour written above.
    if (((m_modified & MOD_TEXT_COLOR) && keep) || !render || !render->adjustColor) {
        m_textColor = NvParseCaptionTextColor(d);
    } else {
        const SNvColor base{render->baseColor[0], render->baseColor[1], render->baseColor[2],
                            render->baseColor[3]};
        d = NvSetDescriptionTextColor(d, base);
        StoreDescription(d);
    }

    // Keeps the apparent size when the font size changes under a user's scaling. A size of 40 at
    // scale 1.5 looks like 60; if the new size is 80, it would look like 120, so both axes are
    // multiplied by 60 / 120 and the scale becomes 0.75. Differences of up to half a unit are
    // ignored.
    if ((m_modified & (MOD_FONT_SIZE | MOD_SCALE)) && !m_style.frameCaption && m_referenceFontSize != 0.0f &&
        !m_panoramic) {
        const float v = m_style.fontSize * std::fabs(float(fx->GetParamFloat(kScaleY)));
        // A new size of 0 has no ratio to the old one: the scale stays.
        if (v > 0.0f && std::isfinite(v) && std::fabs(v - m_referenceFontSize) > 0.5f) {
            MultiplyScaleParam(true, m_referenceFontSize / v);
            MultiplyScaleParam(false, m_referenceFontSize / v);
        }
    }

    // Bounds that do not parse are dropped, so GetTextRect falls back to the measured text instead
    // of evaluating incomplete expressions.
    if (!m_style.frameBounding.isEmpty() &&
        !NvParseConstraintExpressions(m_style.frameBounding, 4, m_style.boundingExpressions))
        m_style.frameBounding.clear();

    m_secondaryColor = NvGetCaptionSecondaryColor(d);
    m_backgroundColor = NvGetCaptionBackgroundColor(d);
    m_backgroundRadius = NvGetCaptionBackgroundRadius(d);
    NvParseCaptionOutline(d, &m_drawOutline, &m_outlineColor, &m_outlineWidth);
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    NvParseCaptionShadow(d, &m_drawShadow, &m_shadowColor, &offsetX, &offsetY, &m_shadowFeather);
    m_shadowOffsetX = offsetX;
    m_shadowOffsetY = offsetY;

    // The fill factor depends on the newly parsed scene size and the layout on the wrap width, so
    // these three calls keep this order.
    m_fillFactor = ComputeFillFactor();
    ApplyWrapWidth();
    MarkLayoutDirty();

    if (!m_panoramic) {
        // A position-sensitive style places itself: its placement starts afresh, but only when the
        // style itself changes, not on every rebuild of the same style (a new video size, a new
        // duration), which would throw the user's keyframes away.
        const bool styleChanged = !m_styleBuilt || (m_modular ? m_buildingContextId != GetCaptionContextId()
                                                              : styleId != GetCaptionStyleId());
        if (m_style.posSensitive && styleChanged)
            ResetPlacement();
        else if (recenter) {
            RecenterTranslation(true, saved, oldFillFactor);
            RecenterTranslation(false, saved, oldFillFactor);
        }
    }
    UpdateCaptionScaleFactor();
    SetCaptionStyleIdValue(styleId);
    m_styleBuilt = true;
    NotifyOwner();
    return true;
}

// Rebuilds from the same ids, for example after a change of resolution. The scope object makes the
// rebuild treat the current settings as chosen by the user, and afterwards puts the true flags
// back.
void CNvCaption::RefreshDescription()
{
    ScopedCaptionFlagsOverride override(this);
    if (m_modular)
        RecomposeModular();
    else if (IsAttached())
        ApplyCaptionStylePackage(GetCaptionStyleId(), true);
}

void CNvCaption::OnTimeRangeChanged(int64_t /*length*/)
{
    if (!IsAttached())
        return;
    // Modular animations are fitted to the caption's length, so they have to be composed again. A
    // style caption only needs the new duration written into its description.
    if (m_modular) {
        RefreshDescription();
        return;
    }
    StoreDescription(NvAmendDescriptionDuration(Description(), DurationMs()));
    NotifyOwner();
}

// Layout and bounds.

void CNvCaption::UpdateTextLayout()
{
    if (!m_layoutDirty)
        return;
    // Cleared before the work starts, so later queries reuse the stored rectangles until something
    // marks the layout dirty again.
    m_layoutDirty = false;
    const float outline = m_drawOutline ? m_outlineWidth : 0.0f;
    if (m_style.frameCaption) {
        m_layoutRect =
            NvMeasureFramedCaptionText(m_text, m_style, m_style.textFrame, outline, &m_boundingRect);
        m_laidOutFrame = m_style.frame;
    } else {
        m_layoutRect = NvMeasureCaptionText(m_text, m_style, outline, &m_boundingRect);
    }
    CNvAppFxInstance* fx = OwnerInstance();
    if (!fx)
        return;
    if (m_style.hasConstraint) {
        // Typographic constraints follow the layout box of the lines; the others follow the
        // bounding box of the drawn text.
        const CNvRectF r = m_style.useTypographicConstraint ? m_layoutRect : m_boundingRect;
        const CNvString d = Description();
        // Typing rewrites the constraints at each keystroke: a description the rewrite wrote has
        // only its constrained tags written again.
        bool written = false;
        const CNvString out = !m_rewrittenDescription.isNull() && d == m_rewrittenDescription
                                  ? NvReapplyCaptionConstraints(d, r, r, &written)
                                  : NvApplyCaptionConstraints(d, r, r, &written);
        m_rewrittenDescription = written ? out : CNvString();
        StoreDescription(out);
    }
    if (m_panoramic) {
        // The content size gets a margin of a tenth: a text 200 wide is recorded as 220. Height is
        // top minus bottom because y grows upwards.
        fx->SetParamFloat(kContentWidth, (m_boundingRect.right - m_boundingRect.left) * 1.1);
        fx->SetParamFloat(kContentHeight, (m_boundingRect.top - m_boundingRect.bottom) * 1.1);
    }
}

// Returns the rectangle before the effect's placement, in scene units. A plain caption has no
// untransformed frame, so that request yields an empty rectangle.
CNvRectF CNvCaption::GetTextRect(int32_t kind)
{
    if (kind == RECT_UNTRANSFORMED_TEXT_FRAME && !m_style.frameCaption)
        return CNvRectF();
    if (kind == RECT_FRAME && !m_style.frameBounding.isEmpty()) {
        // The text rectangle is the input for the bounding expressions. This call does not recurse
        // further, since the branch is taken for the frame kind only. The expressions are stored
        // as left, right, bottom, top, while the rectangle takes left, top, right, bottom, hence
        // the indices 0, 3, 1, 2.
        const CNvRectF k = GetTextRect(RECT_TEXT);
        return CNvRectF(NvEvaluateCaptionConstraint(m_style.boundingExpressions[0], k, k),
                        NvEvaluateCaptionConstraint(m_style.boundingExpressions[3], k, k),
                        NvEvaluateCaptionConstraint(m_style.boundingExpressions[1], k, k),
                        NvEvaluateCaptionConstraint(m_style.boundingExpressions[2], k, k));
    }
    if (m_style.frameCaption && kind != RECT_TEXT) {
        if (kind == RECT_FRAME) {
            UpdateTextLayout();
            return m_laidOutFrame;
        }
        return m_style.textFrame;
    }
    UpdateTextLayout();
    // Padding grows with the font: a ratio of 0.25 at size 40 adds 10 units on each side. Top is
    // raised and bottom lowered, as y points upwards.
    const float p = m_style.paddingFontSizeRatio * m_style.fontSize;
    const CNvRectF& b = m_boundingRect;
    return CNvRectF(b.left - p, b.top + p, b.right + p, b.bottom - p);
}

// Evaluates the text track's own transform afresh for each query, since it depends on the
// duration, the animation times and the effect's variables, which can change without marking the
// layout dirty.
void CNvCaption::UpdateStoryboardTransform()
{
    CNvAppFxInstance* fx = OwnerInstance();
    if (!fx)
        return;
    // The description's expressions may name the effect's own variables, as they do when it is drawn.
    CNvExpressionVarCtx* variables = nullptr;
    fx->GetExpressionVarCtx(&variables);
    const auto held = CNvComPtr<CNvExpressionVarCtx>::Adopt(variables);
    m_style.textTransform = NvEvaluateTextTrackTransform(Description(), DurationMs(), fx->GetParamInt(kInDuration),
                                                         fx->GetParamInt(kOutDuration), held.Get());
}

// Appends four corners in the order left top, left bottom, right bottom, right top, and leaves
// what the vector already holds. The untransformed frame is handed out without the placement;
// other kinds go through the text track's transform and the effect's.
void CNvCaption::GetSceneBoundingVertices(int32_t kind, CNvVector<QPointF>* points)
{
    if (!points)
        return;
    const CNvRectF r = GetTextRect(kind);
    if (kind == RECT_UNTRANSFORMED_TEXT_FRAME) {
        points->append(QPointF(r.left, r.top));
        points->append(QPointF(r.left, r.bottom));
        points->append(QPointF(r.right, r.bottom));
        points->append(QPointF(r.right, r.top));
        return;
    }
    float ax = 0, ay = 0, sx = 1, sy = 1, tx = 0, ty = 0, rz = 0;
    if (CNvAppFxInstance* fx = OwnerInstance()) {
        ax = float(fx->GetParamFloat(kAnchorX));
        ay = float(fx->GetParamFloat(kAnchorY));
        sx = float(fx->GetParamFloat(kScaleX));
        sy = float(fx->GetParamFloat(kScaleY));
        tx = float(fx->GetParamFloat(kTransX));
        ty = float(fx->GetParamFloat(kTransY));
        rz = float(fx->GetParamFloat(kRotation));
    }
    UpdateStoryboardTransform();
    // Scaling and rotation turn about the anchor: a point is moved by minus the anchor, scaled,
    // rotated, then moved back and translated. With anchor 100, scale 2, translation 10 and no
    // rotation, x = 120 goes to (120 - 100) * 2 + 100 + 10 = 150.
    CNvTransform m = CNvTransform::fromTranslate(tx + ax, ty + ay);
    m.rotate(rz, CNvTransform::ZAxis);
    m.scale(sx, sy);
    m.translate(-ax, -ay);
    const CNvTransform full = m_style.textTransform * m;
    const float corners[4][2] = {{r.left, r.top}, {r.left, r.bottom}, {r.right, r.bottom}, {r.right, r.top}};
    for (const auto& c : corners) {
        float x = 0, y = 0;
        full.map(c[0], c[1], &x, &y);
        points->append(QPointF(x, y));
    }
}

void CNvCaption::GetBoundingVertices(int32_t kind, CNvVector<QPointF>* points)
{
    if (!points)
        return;
    // Points the caller had in the vector before the call are not scaled; only those appended here
    // are converted to output units.
    const int first = points->size();
    GetSceneBoundingVertices(kind, points);
    for (int i = first; i < points->size(); ++i)
        (*points)[i] *= m_fillFactor;
}

// The smallest upright rectangle around the transformed corners. Rotation or a negative scale can
// swap the corners, so the extremes are searched for among all four, with top as the largest y.
CNvRectF CNvCaption::GetSceneBoundingRect(int32_t kind)
{
    CNvVector<QPointF> points;
    GetSceneBoundingVertices(kind, &points);
    if (points.isEmpty())
        return CNvRectF();
    float left = float(points[0].x()), right = left, bottom = float(points[0].y()), top = bottom;
    for (const QPointF& p : points) {
        left = std::min(left, float(p.x()));
        right = std::max(right, float(p.x()));
        bottom = std::min(bottom, float(p.y()));
        top = std::max(top, float(p.y()));
    }
    return CNvRectF(left, top, right, bottom);
}

CNvRectF CNvCaption::GetBoundingRect(bool useTextRect)
{
    if (!IsAttached() || m_panoramic)
        return CNvRectF();
    // The choice between text and frame decides whether a bubble or frame around the text is
    // included. The scene rectangle is then converted to output units.
    const CNvRectF r = GetSceneBoundingRect(useTextRect ? RECT_TEXT : RECT_FRAME);
    const float f = m_fillFactor;
    return CNvRectF(r.left * f, r.top * f, r.right * f, r.bottom * f);
}

void CNvCaption::GetBoundingRectangleVertices(CNvVector<QPointF>* vertices) const
{
    // Measuring is cached state of an unchanged caption.
    const_cast<CNvCaption*>(this)->GetBoundingVertices(RECT_FRAME, vertices);
}

CNvRectF CNvCaption::GetTextBoundingRect() const
{
    return const_cast<CNvCaption*>(this)->GetBoundingRect(false);
}

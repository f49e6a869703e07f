/*
 * Implements a caption's packages, text look and placement. Colours, spacing and sizes live in the
 * caption itself, while opacity, animation times and placement are parameters of the owner's
 * effect instance, reached through m_ownerInstance. The owner's host supplies the duration, the
 * cursor time, package loading and font registration. Setters check their input first and record
 * package ids and font paths only after the work behind them succeeded, and edits that touch
 * several parameters put the old values back when a later step is refused.
 */
#include "engine/project/nv_proj_caption.h"

#include "engine/foundation/nv_log.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_asset_package_manager.h"
#include "engine/project/nv_keyed_param.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {
// Atomic because it is shared by the whole process: the release store and the acquire load let one
// thread install the factory while another asks for it.
std::atomic<NvProjCaptionFactory> g_factory{nullptr};
}

void NvSetProjCaptionFactory(NvProjCaptionFactory factory)
{
    g_factory.store(factory, std::memory_order_release);
}

NvProjCaptionFactory NvGetProjCaptionFactory()
{
    return g_factory.load(std::memory_order_acquire);
}

// The part's own state: packages, text look, and the owner's placement parameters.

namespace {

const CNvByteArray kTrackOpacity("Track Opacity");
const CNvByteArray kScaleFactorOn("Enable Caption Scale Factor");
const CNvByteArray kScaleFactor("Caption Scale Factor");
const CNvByteArray kAnimPeriod("Caption Anim Period");
const CNvByteArray kInDuration("Caption In Duration");
const CNvByteArray kOutDuration("Caption Out Duration");
const CNvByteArray kAnchorX("Caption AnchorX");
const CNvByteArray kAnchorY("Caption AnchorY");
const CNvByteArray kScaleX("Caption ScaleX");
const CNvByteArray kScaleY("Caption ScaleY");
const CNvByteArray kRotation("Caption RotZ");
const CNvByteArray kTransX("Caption TransX");
const CNvByteArray kTransY("Caption TransY");

SNvColor ClampedColor(const SNvColor& c)
{
    // The finite test comes first because clamping does not remove a NaN. A component of 1.5
    // becomes 1, while NaN or infinity becomes 0.
    auto unit = [](float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; };
    return SNvColor{unit(c.r), unit(c.g), unit(c.b), unit(c.a)};
}

bool IsFinitePoint(const QPointF& p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

// Sets two keyed values as one: the first is put back when the second is refused.
bool SetKeyedPair(CNvAppFxInstance* instance, const CNvByteArray& x, const CNvByteArray& y, int64_t time,
                  const QPointF& value)
{
    if (!instance || !IsFinitePoint(value))
        return false;
    // Read before the first write, since the rollback below needs the value that write replaces.
    const double oldX = NvGetKeyedParamFloat(instance, x, time);
    if (!NvSetKeyedParamFloat(instance, x, time, value.x()))
        return false;
    if (!NvSetKeyedParamFloat(instance, y, time, value.y())) {
        NvSetKeyedParamFloat(instance, x, time, oldX);
        return false;
    }
    return true;
}

} // namespace

// Sizes such as the outline width are stored without this factor: setters divide by it and getters
// multiply. It is 1 when there is no instance or the switch parameter is off.
float CNvProjCaption::ScaleFactor() const
{
    if (!m_ownerInstance || !m_ownerInstance->GetParamBool(kScaleFactorOn))
        return 1.0f;
    const float factor = float(m_ownerInstance->GetParamFloat(kScaleFactor));
    // A zero factor would turn every size into a division by zero.
    return factor > 0.0f ? factor : 1.0f;
}

int32_t CNvProjCaption::DurationMs() const
{
    const int64_t ms = m_ownerHost ? m_ownerHost->GetDurationMs() : 0;
    // Never negative, which the callers rely on when they use it as the upper bound of a clamp
    // starting at 0. Longer durations stop at INT32_MAX instead of wrapping.
    return int32_t(std::clamp<int64_t>(ms, 0, INT32_MAX));
}

int64_t CNvProjCaption::CursorTime() const
{
    return m_ownerHost ? m_ownerHost->GetCaptionCursorTime() : 0;
}

bool CNvProjCaption::ApplyCaptionStyle(const CNvString& packageId, bool flag)
{
    if (IsModular()) {
        NvError() << "You can't apply caption style to a modular caption!";
        return false;
    }
    // An empty id needs no loading and goes straight on to ApplyCaptionStylePackage.
    if (!packageId.isEmpty() &&
        (!m_ownerHost || !m_ownerHost->LoadCaptionStyle(packageId, nullptr, nullptr, nullptr)))
        return false;
    if (!ApplyCaptionStylePackage(packageId, flag))
        return false;
    // Recorded last, so a failed load or apply keeps the previous id.
    m_styleId = packageId;
    return true;
}

// Shared path of the renderer, context and the three animation setters; slot points to the member
// that holds the id for packageType. Applying the id already in place succeeds without loading or
// rebuilding anything.
bool CNvProjCaption::ApplyModularSlot(int32_t packageType, const CNvString& packageId, CNvString* slot)
{
    if (packageId == *slot)
        return true;
    if (!packageId.isEmpty() &&
        (!m_ownerHost ||
         !m_ownerHost->LoadCaptionPackage(packageId, packageType, nullptr, nullptr, nullptr, nullptr))) {
        NvError() << "Caption package " << packageId << " can't be applied!";
        return false;
    }
    if (IsModular()) {
        // The description is built from a copy of all five ids with just one replaced, so a failed
        // build leaves the members as they were. The order here must match the arguments of
        // BuildModularDescription. A caption that is not modular skips the build and only records
        // the id.
        CNvString ids[5] = {m_rendererId, m_contextId, m_animationId, m_inAnimationId, m_outAnimationId};
        const int index = packageType == NV_ASSET_PACKAGE_CAPTION_RENDERER       ? 0
                          : packageType == NV_ASSET_PACKAGE_CAPTION_CONTEXT      ? 1
                          : packageType == NV_ASSET_PACKAGE_CAPTION_ANIMATION    ? 2
                          : packageType == NV_ASSET_PACKAGE_CAPTION_IN_ANIMATION ? 3
                                                                                 : 4;
        ids[index] = packageId;
        if (!BuildModularDescription(ids[0], ids[1], ids[2], ids[3], ids[4]))
            return false;
    }
    *slot = packageId;
    return true;
}

// Has no style check, unlike the context and animation setters, so a styled caption accepts a
// renderer too.
bool CNvProjCaption::ApplyCaptionRenderer(const CNvString& packageId)
{
    return ApplyModularSlot(NV_ASSET_PACKAGE_CAPTION_RENDERER, packageId, &m_rendererId);
}

namespace {
// True means refused, so callers negate it before going on to the slot.
bool RefuseOnStyledCaption(const CNvProjCaption* caption, const char* what)
{
    if (caption->IsModular())
        return false;
    NvWarning() << "You can't apply caption " << what << " to a style caption!";
    return true;
}
} // namespace

bool CNvProjCaption::ApplyCaptionContext(const CNvString& packageId)
{
    return !RefuseOnStyledCaption(this, "context") &&
           ApplyModularSlot(NV_ASSET_PACKAGE_CAPTION_CONTEXT, packageId, &m_contextId);
}

bool CNvProjCaption::ApplyCaptionAnimation(const CNvString& packageId)
{
    return !RefuseOnStyledCaption(this, "animation") &&
           ApplyModularSlot(NV_ASSET_PACKAGE_CAPTION_ANIMATION, packageId, &m_animationId);
}

bool CNvProjCaption::ApplyCaptionInAnimation(const CNvString& packageId)
{
    return !RefuseOnStyledCaption(this, "in animation") &&
           ApplyModularSlot(NV_ASSET_PACKAGE_CAPTION_IN_ANIMATION, packageId, &m_inAnimationId);
}

bool CNvProjCaption::ApplyCaptionOutAnimation(const CNvString& packageId)
{
    return !RefuseOnStyledCaption(this, "out animation") &&
           ApplyModularSlot(NV_ASSET_PACKAGE_CAPTION_OUT_ANIMATION, packageId, &m_outAnimationId);
}

bool CNvProjCaption::SetFontFilePath(const CNvString& path)
{
    // An empty path drops both the family and the remembered file.
    if (path.isEmpty()) {
        SetFontFamily(CNvString());
        m_fontFilePath.clear();
        return true;
    }
    // The family name comes from the registered file. Without one, or without a host, the current
    // font and path stay in force.
    const CNvString family = m_ownerHost ? m_ownerHost->RegisterFontFile(path) : CNvString();
    if (family.isEmpty()) {
        NvError() << "Failed to get font family from file: " << path;
        return false;
    }
    SetFontFamily(family);
    m_fontFilePath = path;
    return true;
}

SNvColor CNvProjCaption::GetTextColorValue() const
{
    // Starts as transparent black, the result for any component GetTextColor does not write.
    float c[4] = {0, 0, 0, 0};
    GetTextColor(c);
    return SNvColor{c[0], c[1], c[2], c[3]};
}

void CNvProjCaption::SetTextColorValue(const SNvColor& color)
{
    const SNvColor c = ClampedColor(color);
    const float values[4] = {c.r, c.g, c.b, c.a};
    SetTextColor(values);
    // Set on each call, even when the colour is the same as before.
    m_textColorModified = true;
}

bool CNvProjCaption::SetLetterSpacing(float spacing)
{
    if (!std::isfinite(spacing))
        return false;
    m_letterSpacing = spacing;
    return true;
}

bool CNvProjCaption::SetLineSpacing(float spacing)
{
    if (!std::isfinite(spacing))
        return false;
    m_lineSpacing = spacing;
    return true;
}

void CNvProjCaption::SetOutlineColor(const SNvColor& color)
{
    m_outlineColor = ClampedColor(color);
}

float CNvProjCaption::GetOutlineWidth() const
{
    return m_outlineWidth * ScaleFactor();
}

bool CNvProjCaption::SetOutlineWidth(float width)
{
    if (!std::isfinite(width))
        return false;
    // With a factor of 2, a width of 10 is stored as 5 and reads back as 10. If the factor later
    // becomes 3, the same stored value reads as 15.
    m_outlineWidth = width / ScaleFactor();
    return true;
}

void CNvProjCaption::SetShadowColor(const SNvColor& color)
{
    m_shadowColor = ClampedColor(color);
}

bool CNvProjCaption::SetShadowOffset(const QPointF& offset)
{
    if (!IsFinitePoint(offset))
        return false;
    m_shadowOffset = offset;
    return true;
}

float CNvProjCaption::GetShadowFeather() const
{
    return m_shadowFeather * ScaleFactor();
}

bool CNvProjCaption::SetShadowFeather(float feather)
{
    if (!std::isfinite(feather))
        return false;
    // Follows the outline width's scheme: the factor is taken out here and put back by the getter.
    m_shadowFeather = feather / ScaleFactor();
    return true;
}

void CNvProjCaption::SetBackgroundColor(const SNvColor& color)
{
    m_backgroundColor = ClampedColor(color);
}

float CNvProjCaption::GetBackgroundRadius() const
{
    return m_backgroundRadius * ScaleFactor();
}

bool CNvProjCaption::SetBackgroundRadius(float radius)
{
    if (!std::isfinite(radius))
        return false;
    m_backgroundRadius = radius / ScaleFactor();
    return true;
}

float CNvProjCaption::GetOpacity() const
{
    return m_ownerInstance ? float(m_ownerInstance->GetParamFloat(kTrackOpacity)) : 0.0f;
}

bool CNvProjCaption::SetOpacity(float opacity)
{
    // Only finiteness is checked here; beyond that the instance's own answer decides.
    return m_ownerInstance && std::isfinite(opacity) &&
           m_ownerInstance->SetParamFloat(kTrackOpacity, opacity);
}

int32_t CNvProjCaption::GetCaptionAnimationPeriod() const
{
    return m_ownerInstance ? m_ownerInstance->GetParamInt(kAnimPeriod) : 0;
}

bool CNvProjCaption::SetCaptionAnimationPeriod(int32_t periodMs)
{
    // The period is fitted to the caption rather than refused: 5000 ms on a 3000 ms caption is set
    // as 3000, and a negative value as 0.
    return m_ownerInstance &&
           m_ownerInstance->SetParamInt(kAnimPeriod, std::clamp(periodMs, 0, DurationMs()));
}

int32_t CNvProjCaption::GetCaptionInAnimationDuration() const
{
    return m_ownerInstance ? m_ownerInstance->GetParamInt(kInDuration) : 0;
}

bool CNvProjCaption::SetCaptionInAnimationDuration(int32_t durationMs)
{
    // The in and out animations share the caption's duration. At 3000 ms with an out animation of
    // 1000, a request for 2500 becomes 2000. The lower limit of 0 keeps the clamp's bounds in
    // order when the out animation is longer than the caption.
    const int32_t room = std::max(DurationMs() - GetCaptionOutAnimationDuration(), 0);
    return m_ownerInstance && m_ownerInstance->SetParamInt(kInDuration, std::clamp(durationMs, 0, room));
}

int32_t CNvProjCaption::GetCaptionOutAnimationDuration() const
{
    return m_ownerInstance ? m_ownerInstance->GetParamInt(kOutDuration) : 0;
}

bool CNvProjCaption::SetCaptionOutAnimationDuration(int32_t durationMs)
{
    // The mirror of the in animation, so the order of calls matters: to lengthen one side beyond
    // the free room, shorten the other first.
    const int32_t room = std::max(DurationMs() - GetCaptionInAnimationDuration(), 0);
    return m_ownerInstance && m_ownerInstance->SetParamInt(kOutDuration, std::clamp(durationMs, 0, room));
}

// Placement: parameters hold scene units; the interface speaks timeline pixels.

QPointF CNvProjCaption::GetAnchorPoint() const
{
    if (IsPlacementFixed())
        return QPointF();
    // The cursor is read once, so both coordinates belong to the same moment.
    const int64_t t = CursorTime();
    const double unit = PlacementUnit();
    return QPointF(NvGetKeyedParamFloat(m_ownerInstance, kAnchorX, t) * unit,
                   NvGetKeyedParamFloat(m_ownerInstance, kAnchorY, t) * unit);
}

bool CNvProjCaption::SetAnchorPoint(const QPointF& anchor)
{
    if (IsPlacementFixed() || !IsFinitePoint(anchor))
        return false;
    // Pixels are divided by the unit that the getter multiplies by: at a unit of 2, an anchor of
    // 100 is stored as 50.
    return SetKeyedPair(m_ownerInstance, kAnchorX, kAnchorY, CursorTime(), anchor / PlacementUnit());
}

float CNvProjCaption::GetScaleX() const
{
    // The missing instance is tested here because the keyed read would answer 0, whereas a neutral
    // scale is 1.
    if (IsPlacementFixed() || !m_ownerInstance)
        return 1.0f;
    return float(NvGetKeyedParamFloat(m_ownerInstance, kScaleX, CursorTime()));
}

bool CNvProjCaption::SetScaleX(float scale)
{
    if (IsPlacementFixed() || !std::isfinite(scale) ||
        !NvSetKeyedParamFloat(m_ownerInstance, kScaleX, CursorTime(), scale))
        return false;
    // Reported only once the instance has accepted the value.
    OnPlacementEdited(PLACEMENT_SCALE);
    return true;
}

float CNvProjCaption::GetScaleY() const
{
    if (IsPlacementFixed() || !m_ownerInstance)
        return 1.0f;
    return float(NvGetKeyedParamFloat(m_ownerInstance, kScaleY, CursorTime()));
}

bool CNvProjCaption::SetScaleY(float scale)
{
    if (IsPlacementFixed() || !std::isfinite(scale) ||
        !NvSetKeyedParamFloat(m_ownerInstance, kScaleY, CursorTime(), scale))
        return false;
    OnPlacementEdited(PLACEMENT_SCALE);
    return true;
}

float CNvProjCaption::GetRotationZ() const
{
    // No instance test is needed, as the keyed read's answer of 0 is already the neutral rotation.
    if (IsPlacementFixed())
        return 0.0f;
    return float(NvGetKeyedParamFloat(m_ownerInstance, kRotation, CursorTime()));
}

bool CNvProjCaption::SetRotationZ(float degrees)
{
    return !IsPlacementFixed() && std::isfinite(degrees) &&
           NvSetKeyedParamFloat(m_ownerInstance, kRotation, CursorTime(), degrees);
}

QPointF CNvProjCaption::GetCaptionTranslation() const
{
    if (IsPlacementFixed())
        return QPointF();
    const int64_t t = CursorTime();
    const double unit = PlacementUnit();
    return QPointF(NvGetKeyedParamFloat(m_ownerInstance, kTransX, t) * unit,
                   NvGetKeyedParamFloat(m_ownerInstance, kTransY, t) * unit);
}

bool CNvProjCaption::SetCaptionTranslation(const QPointF& translation)
{
    // Both coordinates are stored as a pair or not at all, and the edit is reported once for the
    // two.
    if (IsPlacementFixed() || !IsFinitePoint(translation) ||
        !SetKeyedPair(m_ownerInstance, kTransX, kTransY, CursorTime(), translation / PlacementUnit()))
        return false;
    OnPlacementEdited(PLACEMENT_TRANSLATION);
    return true;
}

bool CNvProjCaption::TranslateCaption(const QPointF& offset)
{
    // Reads and writes at the engine cursor, so on a keyed translation the offset applies to the
    // value found there.
    return IsFinitePoint(offset) && SetCaptionTranslation(GetCaptionTranslation() + offset);
}

bool CNvProjCaption::RotateCaption(float degrees, const QPointF& centre)
{
    if (!m_ownerInstance || IsPlacementFixed() || !std::isfinite(degrees) || !IsFinitePoint(centre))
        return false;
    QPointF translation;
    // Computed before anything is written, so a result that is not finite leaves the caption
    // unchanged.
    if (!NvRotateAboutPoint(GetAnchorPoint(), GetCaptionTranslation(), degrees, centre, &translation))
        return false;
    const float rotation = GetRotationZ();
    if (!SetRotationZ(rotation + degrees))
        return false;
    if (!SetCaptionTranslation(translation)) {
        // Without this the caption would be turned but not moved around the centre.
        SetRotationZ(rotation);
        return false;
    }
    return true;
}

bool CNvProjCaption::ScaleCaption(float factor, const QPointF& centre)
{
    if (!m_ownerInstance || IsPlacementFixed() || !std::isfinite(factor) || !IsFinitePoint(centre))
        return false;
    QPointF translation;
    // Factor 2 about (0,0) with the anchor at (0,0) moves a translation of (10,5) to (20,10), and
    // a scale of 1.5 becomes 3.
    if (!NvScaleAboutPoint(GetAnchorPoint(), GetCaptionTranslation(), factor, centre, &translation))
        return false;
    // Both scales are read before the first write, so that each can be put back.
    const float scaleX = GetScaleX();
    const float scaleY = GetScaleY();
    // Stops at the first refusal, for instance when a product overflows to infinity. The
    // translation goes last, so undoing the two scales is enough.
    if (!SetScaleX(scaleX * factor) || !SetScaleY(scaleY * factor) || !SetCaptionTranslation(translation)) {
        SetScaleX(scaleX);
        SetScaleY(scaleY);
        return false;
    }
    return true;
}

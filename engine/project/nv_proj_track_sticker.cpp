/*
 * Implements three kinds of timed object on a project track: animated stickers, single captions
 * and compound captions made of several items. Each keeps its look in effect instance parameters
 * and hands layout work to a replaceable helper: a process-wide sticker service, a caption part
 * from a factory, or a compound layout from that same service. Setters refuse detached objects and
 * non-finite numbers before they write, and positions are converted between timeline pixels and
 * scene units with a fill factor. Moving an in or out point passes the new span to the helper, so
 * descriptions and durations follow the object's range. A caption has no caption part until
 * CreateCaptionPart has succeeded, whereas a compound caption loads its items in its constructor.
 */
#include "engine/project/nv_proj_track_sticker.h"

#include "engine/foundation/nv_log.h"
#include "engine/project/nv_asset_package_manager.h"
#include "engine/project/nv_keyed_param.h"
#include "engine/project/nv_proj_caption_host_support.h"
#include "engine/project/nv_proj_context.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {
// The atomic covers the pointer only, so it can be swapped and read from different threads.
// Nothing here owns the object or keeps it alive: whoever installs it must keep it valid while it
// may still be in use.
std::atomic<INvAnimatedStickerServices*> g_stickerServices{nullptr};
} // namespace

void NvSetAnimatedStickerServices(INvAnimatedStickerServices* services)
{
    // The previous pointer is overwritten, not deleted. Storing null switches the service off, and
    // callers in this code then take their path without it.
    g_stickerServices.store(services);
}

INvAnimatedStickerServices* NvGetAnimatedStickerServices()
{
    return g_stickerServices.load();
}

bool NvParseAnimatedStickerDescription(const CNvString& description, const CNvString& resourceDir,
                                       SNvAnimatedStickerInfo* info)
{
    // Loaded once into a local, so the null test and the call use the same pointer even if another
    // thread replaces it in between.
    INvAnimatedStickerServices* services = NvGetAnimatedStickerServices();
    return services && info && services->ParseDescription(description, resourceDir, info);
}

namespace {
const CNvByteArray kTrackOpacity("Track Opacity");
} // namespace

// Stickers.

CNvProjTrackAnimatedSticker::CNvProjTrackAnimatedSticker(CNvProjTrack* track, CNvAppFxInstance* instance,
                                                         const SNvAnimatedStickerInfo& info, bool panoramic,
                                                         CNvProjContext* context)
    : CNvProjTrackFilter(track, 0, instance, context, NV_PROJ_OBJECT_TRACK_ANIMATED_STICKER), m_info(info),
      m_panoramic(panoramic)
{
    if (instance) {
        // Taken before any animation is applied through this object, so it holds the description
        // the instance arrived with.
        m_baseDescription = instance->GetParamString("Description String");
        if (panoramic) {
            instance->SetParamBool("Is Panoramic Animated Sticker", true);
            instance->SetParamFloat("Sticker Original Content Width", 400.0);
            instance->SetParamFloat("Sticker Original Content Height", 400.0);
        }
    }
    if (track && track->GetTimeline()) {
        m_appliedResolution = track->GetTimeline()->GetVideoResolution();
        // The service is given this object while its constructor still runs, so the info, the
        // panoramic flag, the base description and the applied resolution must be set before this
        // call. With no service the factor keeps its initial value.
        if (INvAnimatedStickerServices* services = NvGetAnimatedStickerServices())
            m_fillFactor = services->ComputeFillFactor(this, m_appliedResolution);
    }
}

CNvProjTrackAnimatedSticker::~CNvProjTrackAnimatedSticker() = default;

void CNvProjTrackAnimatedSticker::GetVolumeGain(float* left, float* right) const
{
    // A shared lock lets several readers in at once but keeps a writer out, so left and right come
    // from the same SetVolumeGain call. Either pointer may be null when only one side is wanted.
    std::shared_lock<std::shared_mutex> lock(m_gainLock);
    if (left)
        *left = m_leftGain;
    if (right)
        *right = m_rightGain;
}

void CNvProjTrackAnimatedSticker::SetVolumeGain(float left, float right)
{
    // Exclusive, because both gains must change as one: a reader must not see the new left gain
    // with the old right one.
    std::unique_lock<std::shared_mutex> lock(m_gainLock);
    m_leftGain = left;
    m_rightGain = right;
}

namespace {

// The keys below must match the parameter names of the effect instance exactly, as they are the
// only link between these methods and the values.
const CNvByteArray kStickerScale("Sticker Scale");
const CNvByteArray kStickerRotation("Sticker RotZ");
const CNvByteArray kStickerTransX("Sticker TransX");
const CNvByteArray kStickerTransY("Sticker TransY");
const CNvByteArray kStickerFlipH("Sticker Flip Hoz");
const CNvByteArray kStickerFlipV("Sticker Flip Ver");
const CNvByteArray kStickerPeriod("Sticker Anim Period");
const CNvByteArray kStickerIn("Sticker In Duration");
const CNvByteArray kStickerOut("Sticker Out Duration");
// Panoramic stickers keep scale and rotation under keys of their own, so the getter and setter of
// each must choose by the same flag.
const CNvByteArray kPanoramicScale("Panoramic Sticker Scale");
const CNvByteArray kPanoramicRotation("Panoramic Sticker Rotation");

} // namespace

float CNvProjTrackAnimatedSticker::GetScale() const
{
    // The value is read at the effect time of the cursor, so for an animated parameter the answer
    // depends on where the cursor stands.
    return float(NvGetKeyedParamFloat(GetInstance(), m_panoramic ? kPanoramicScale : kStickerScale,
                                      GetCursorEffectTime()));
}

bool CNvProjTrackAnimatedSticker::SetScale(float scale)
{
    // NaN and infinity are stopped here, before they can be stored in a parameter and spread into
    // later calculations.
    if (IsDetached() || !std::isfinite(scale))
        return false;
    return NvSetKeyedParamFloat(GetInstance(), m_panoramic ? kPanoramicScale : kStickerScale,
                                GetCursorEffectTime(), scale);
}

float CNvProjTrackAnimatedSticker::GetRotationZ() const
{
    return float(NvGetKeyedParamFloat(GetInstance(), m_panoramic ? kPanoramicRotation : kStickerRotation,
                                      GetCursorEffectTime()));
}

bool CNvProjTrackAnimatedSticker::SetRotationZ(float degrees)
{
    if (IsDetached() || !std::isfinite(degrees))
        return false;
    // Writes at the cursor's effect time under the key GetRotationZ reads, so reading back at the
    // same cursor position asks for the value just written.
    return NvSetKeyedParamFloat(GetInstance(), m_panoramic ? kPanoramicRotation : kStickerRotation,
                                GetCursorEffectTime(), degrees);
}

// The parameters hold scene units; callers see timeline pixels.
QPointF CNvProjTrackAnimatedSticker::GetTranslation() const
{
    // Panoramic stickers have no planar translation: the getter answers the zero point and
    // SetTranslation refuses them.
    if (m_panoramic)
        return QPointF();
    // One time serves both axes, so X and Y belong to the same moment. With a fill factor of 1.5,
    // a stored X of 100 is reported as 150 pixels.
    const int64_t t = GetCursorEffectTime();
    return QPointF(float(NvGetKeyedParamFloat(GetInstance(), kStickerTransX, t)) * m_fillFactor,
                   float(NvGetKeyedParamFloat(GetInstance(), kStickerTransY, t)) * m_fillFactor);
}

bool CNvProjTrackAnimatedSticker::SetTranslation(const QPointF& translation)
{
    if (IsDetached() || m_panoramic || !std::isfinite(translation.x()) || !std::isfinite(translation.y()))
        return false;
    // The inverse of GetTranslation: 150 pixels with a fill factor of 1.5 are stored as 100.
    const double x = translation.x() / double(m_fillFactor);
    const double y = translation.y() / double(m_fillFactor);
    // The quotient needs its own check, since a finite input divided by a zero factor gives
    // infinity, or NaN for 0 / 0.
    if (!std::isfinite(x) || !std::isfinite(y))
        return false;
    const int64_t t = GetCursorEffectTime();
    // Both or neither: check the second value before the first one changes.
    CNvAppFxInstance* instance = GetInstance();
    // Remembered before the first write, because it is needed again if Y is refused.
    const double oldX = NvGetKeyedParamFloat(instance, kStickerTransX, t);
    if (!NvSetKeyedParamFloat(instance, kStickerTransX, t, x))
        return false;
    if (!NvSetKeyedParamFloat(instance, kStickerTransY, t, y)) {
        // Writes the earlier X back at the same time t, so a refused Y does not leave the sticker
        // moved along one axis only.
        NvSetKeyedParamFloat(instance, kStickerTransX, t, oldX);
        return false;
    }
    return true;
}

bool CNvProjTrackAnimatedSticker::TranslateAnimatedSticker(const QPointF& offset)
{
    // Adds in pixels, the unit of both calls. A detached or panoramic sticker and a non-finite sum
    // are turned down by SetTranslation, so no checks are repeated here.
    return SetTranslation(GetTranslation() + offset);
}

bool CNvProjTrackAnimatedSticker::GetHorizontalFlip() const
{
    // Flips are plain parameters without a time: one value holds for the whole sticker, unlike
    // scale, rotation and translation.
    return GetInstance() && GetInstance()->GetParamBool(kStickerFlipH);
}

bool CNvProjTrackAnimatedSticker::SetHorizontalFlip(bool flip)
{
    return !IsDetached() && GetInstance() && GetInstance()->SetParamBool(kStickerFlipH, flip);
}

bool CNvProjTrackAnimatedSticker::GetVerticalFlip() const
{
    return GetInstance() && GetInstance()->GetParamBool(kStickerFlipV);
}

bool CNvProjTrackAnimatedSticker::SetVerticalFlip(bool flip)
{
    return !IsDetached() && GetInstance() && GetInstance()->SetParamBool(kStickerFlipV, flip);
}

float CNvProjTrackAnimatedSticker::GetOpacity() const
{
    // Opacity is read without a time as well. With no instance the answer is 0, which a caller
    // cannot tell from a fully transparent sticker.
    return GetInstance() ? float(GetInstance()->GetParamFloat(kTrackOpacity)) : 0.0f;
}

bool CNvProjTrackAnimatedSticker::SetOpacity(float opacity)
{
    if (IsDetached() || !GetInstance() || !std::isfinite(opacity))
        return false;
    return GetInstance()->SetParamFloat(kTrackOpacity, opacity);
}

namespace {

// Whether the animation package of one slot (loop 16, in 17, out 18) may become the sticker's: the
// one in force and the empty id (no animation) need no package; any other must be installed and
// usable. Turning the packages into the sticker's description is the sticker layer's part.
bool CanApplyStickerAnimation(const CNvProjTrackAnimatedSticker* sticker, const CNvString& packageId,
                              const CNvString& current, int32_t type)
{
    if (!sticker->GetInstance())
        return false;
    // Tested before the detached check, so asking again for the animation in force succeeds even
    // on a detached sticker, as nothing has to change.
    if (packageId == current)
        return true;
    if (sticker->IsDetached() || !sticker->GetProjContext())
        return false;
    // Clearing a slot needs no package manager, but it does need an attached sticker with a
    // project context, which is why this test comes after the one above.
    if (packageId.isEmpty())
        return true;
    CNvAssetPackageManager* manager = sticker->GetProjContext()->GetAssetPackageManager();
    // Stays null when there is no manager, so a missing manager ends in the same "invalid" message
    // as an unknown id.
    const CNvAssetPackage* package = nullptr;
    const char* invalid = "";
    const char* unusable = "";
    switch (type) {
    case NV_ASSET_PACKAGE_ANIMATED_STICKER_ANIMATION:
        package = manager ? manager->GetAnimatedStickerAnimationAssetPackage(packageId) : nullptr;
        invalid = "Invalid sticker animation package id.";
        unusable = "Sticker animation package has an unable error.";
        break;
    case NV_ASSET_PACKAGE_ANIMATED_STICKER_IN_ANIMATION:
        package = manager ? manager->GetAnimatedStickerInAnimationAssetPackage(packageId) : nullptr;
        invalid = "Invalid sticker in animation package id.";
        unusable = "Sticker in animation package has an unable error.";
        break;
    // Takes the out animation and any other type value. The callers below pass just the three
    // sticker animation types, so a new slot type needs its own case here.
    default:
        package = manager ? manager->GetAnimatedStickerOutAnimationAssetPackage(packageId) : nullptr;
        invalid = "Invalid sticker out animation package id.";
        unusable = "Sticker out animation package has an unable error.";
        break;
    }
    if (!package) {
        NvError() << invalid << packageId;
        return false;
    }
    if (!package->IsUsable()) {
        NvError() << unusable << packageId;
        return false;
    }
    return true;
}

// The three ids are passed as arguments instead of being read from the sticker, so a caller can
// try a new id while the members still hold the old one. True with no service means that ids are
// still recorded in that case.
bool BuildStickerDescription(CNvProjTrackAnimatedSticker* sticker, const CNvString& periodId,
                             const CNvString& inId, const CNvString& outId)
{
    INvAnimatedStickerServices* services = NvGetAnimatedStickerServices();
    // Without a sticker layer nothing draws the sticker: there is no description to rebuild.
    return !services || services->BuildDescription(sticker, periodId, inId, outId);
}

} // namespace

// Runs in three stages: check the package, rebuild the description with the new id beside the two
// ids in force, then store the id. A failure at either of the first two leaves the stored id
// unchanged. An empty id takes the animation off.
bool CNvProjTrackAnimatedSticker::ApplyInAnimation(const CNvString& packageId)
{
    if (!CanApplyStickerAnimation(this, packageId, m_inAnimationId,
                                  NV_ASSET_PACKAGE_ANIMATED_STICKER_IN_ANIMATION))
        return false;
    // The check above also accepts the id already in force, so this second comparison is what
    // spares a needless rebuild.
    if (packageId == m_inAnimationId)
        return true;
    // The id is recorded only once the description shows the animation.
    if (!BuildStickerDescription(this, m_periodAnimationId, packageId, m_outAnimationId))
        return false;
    m_inAnimationId = packageId;
    return true;
}

// Follows the same stages as ApplyInAnimation, but the new id goes in the last place of the
// rebuild. The argument order is period, in, out; as all three are strings, the compiler would not
// notice a swap.
bool CNvProjTrackAnimatedSticker::ApplyOutAnimation(const CNvString& packageId)
{
    if (!CanApplyStickerAnimation(this, packageId, m_outAnimationId,
                                  NV_ASSET_PACKAGE_ANIMATED_STICKER_OUT_ANIMATION))
        return false;
    if (packageId == m_outAnimationId)
        return true;
    // The id is recorded only once the description shows the animation.
    if (!BuildStickerDescription(this, m_periodAnimationId, m_inAnimationId, packageId))
        return false;
    m_outAnimationId = packageId;
    return true;
}

// The period animation is the first id of the rebuild, while the in and out animations in force
// are carried along so that they stay part of the description.
bool CNvProjTrackAnimatedSticker::ApplyPeriodAnimation(const CNvString& packageId)
{
    if (!CanApplyStickerAnimation(this, packageId, m_periodAnimationId,
                                  NV_ASSET_PACKAGE_ANIMATED_STICKER_ANIMATION))
        return false;
    if (packageId == m_periodAnimationId)
        return true;
    // The id is recorded only once the description shows the animation.
    if (!BuildStickerDescription(this, packageId, m_inAnimationId, m_outAnimationId))
        return false;
    m_periodAnimationId = packageId;
    return true;
}

int32_t CNvProjTrackAnimatedSticker::GetAnimationPeriod() const
{
    return GetInstance() ? GetInstance()->GetParamInt(kStickerPeriod) : 0;
}

bool CNvProjTrackAnimatedSticker::SetAnimationPeriod(int32_t periodMs)
{
    if (IsDetached() || !GetInstance())
        return false;
    // Keeps the period between 1 ms and the length of the sticker. For a sticker of 3000 ms, 5000
    // becomes 3000 and 0 becomes 1. GetDurationMs never returns less than 1, so the bounds of the
    // clamp stay in order.
    if (!GetInstance()->SetParamInt(kStickerPeriod, std::clamp(periodMs, 1, GetDurationMs())))
        return false;
    // The description is made again after the parameter is written, so that the rebuild can take
    // the new period into account.
    return RebuildDescription();
}

int32_t CNvProjTrackAnimatedSticker::GetInAnimationDuration() const
{
    return GetInstance() ? GetInstance()->GetParamInt(kStickerIn) : 0;
}

bool CNvProjTrackAnimatedSticker::SetInAnimationDuration(int32_t durationMs)
{
    if (IsDetached() || !GetInstance())
        return false;
    // The in and out animations share the sticker's length, so the in part gets what the out part
    // leaves. With 2000 ms and an out part of 500, a request for 1800 is cut to 1500. If the
    // sticker is now only 400 ms long, the difference is -100 and becomes 0; std::clamp needs an
    // upper bound no lower than the lower one.
    const int32_t room = std::max(GetDurationMs() - GetOutAnimationDuration(), 0);
    if (!GetInstance()->SetParamInt(kStickerIn, std::clamp(durationMs, 0, room)))
        return false;
    return RebuildDescription();
}

int32_t CNvProjTrackAnimatedSticker::GetOutAnimationDuration() const
{
    return GetInstance() ? GetInstance()->GetParamInt(kStickerOut) : 0;
}

bool CNvProjTrackAnimatedSticker::SetOutAnimationDuration(int32_t durationMs)
{
    if (IsDetached() || !GetInstance())
        return false;
    // The mirror of SetInAnimationDuration, so whichever is set second gives way. To lengthen one
    // part at the other's expense, shorten the other first.
    const int32_t room = std::max(GetDurationMs() - GetInAnimationDuration(), 0);
    if (!GetInstance()->SetParamInt(kStickerOut, std::clamp(durationMs, 0, room)))
        return false;
    return RebuildDescription();
}

void CNvProjTrackAnimatedSticker::GetBoundingRectangleVertices(CNvVector<QPointF>* vertices) const
{
    INvAnimatedStickerServices* services = NvGetAnimatedStickerServices();
    // Without a service, or once detached, the caller's list is left exactly as it was passed in,
    // so an empty result has to be prepared by the caller.
    if (vertices && services && !IsDetached())
        services->GetBoundingVertices(this, vertices);
}

void CNvProjTrackAnimatedSticker::OnRangeChanged()
{
    // The timeline is told only if the sticker has sound; a silent one takes care of its new range
    // through the in and out point handlers below.
    if (HasSound() && GetTrack())
        NotifyTimelineChanged(GetTrack()->GetTimeline());
}

void CNvProjTrackAnimatedSticker::OnInPointChanged(int64_t)
{
    // The description is built for a sticker of a certain length, so a moved edge calls for a new
    // one. A failed rebuild is not reported from here.
    RebuildDescription();
}

void CNvProjTrackAnimatedSticker::OnOutPointChanged(int64_t)
{
    RebuildDescription();
}

int32_t CNvProjTrackAnimatedSticker::GetDurationMs() const
{
    // Adding 500 before dividing by 1000 rounds a non-negative span to the nearest millisecond:
    // 1499 gives 1 and 1500 gives 2.
    const int64_t ms = (GetOutPoint() - GetInPoint() + 500) / 1000;
    // At least 1, so that it can serve as the upper bound in SetAnimationPeriod, and capped so
    // that a very long span does not overflow 32 bits.
    return int32_t(std::clamp<int64_t>(ms, 1, INT32_MAX));
}

CNvRectF CNvProjTrackAnimatedSticker::GetStickerRect() const
{
    if (m_panoramic)
        return CNvRectF();
    // The rectangle comes from the centre and size in the sticker's info, scaled to pixels. A
    // centre of (0, 0), a size of 200 by 100 and a factor of 2 give -200, 100, 200, -100: the
    // second value is greater than the fourth, as y grows upwards. Translation, scale and rotation
    // are not included.
    const float f = m_fillFactor;
    return CNvRectF((m_info.centerX - m_info.width / 2.0f) * f, (m_info.centerY + m_info.height / 2.0f) * f,
                    (m_info.centerX + m_info.width / 2.0f) * f, (m_info.centerY - m_info.height / 2.0f) * f);
}

void CNvProjTrackAnimatedSticker::UpdateFillMode(const SNvVideoResolution& resolution)
{
    // The factor and the resolution are updated before the rebuild, so the service finds both up
    // to date on the sticker. With no service the old factor stays, but the resolution is still
    // recorded.
    if (INvAnimatedStickerServices* services = NvGetAnimatedStickerServices())
        m_fillFactor = services->ComputeFillFactor(this, resolution);
    m_appliedResolution = resolution;
    RebuildDescription();
}

bool CNvProjTrackAnimatedSticker::RebuildDescription()
{
    if (!GetInstance())
        return false;
    // Uses the ids in force, so this refreshes timing and size without changing which animations
    // are applied.
    return BuildStickerDescription(this, m_periodAnimationId, m_inAnimationId, m_outAnimationId);
}

// Captions.

CNvProjTrackCaption::CNvProjTrackCaption(CNvProjTrack* track, CNvAppFxInstance* instance,
                                         CNvProjContext* context)
    : CNvProjTrackFilter(track, 0, instance, context, NV_PROJ_OBJECT_TRACK_CAPTION)
{
}

CNvProjTrackCaption::~CNvProjTrackCaption() = default;

bool CNvProjTrackCaption::CreateCaptionPart(const CNvString& text, bool modular, bool panoramic)
{
    // The caption part needs a factory, a track and a timeline, because its first resolution comes
    // from the timeline. If one is missing, any caption part already present is kept.
    const NvProjCaptionFactory factory = NvGetProjCaptionFactory();
    CNvProjTrack* track = GetTrack();
    if (!factory || !track || !track->GetTimeline())
        return false;
    // The part is owned by this object and replaces an earlier one. It is handed this object as
    // its host, so it must not outlive it. A factory that returns null leaves the caption without
    // a part, and the other methods test for that.
    m_caption.reset(factory(GetInstance(), text, modular, panoramic, NV_PROJ_CAPTION_OWNER_TRACK, this));
    if (!m_caption)
        return false;
    m_caption->BindOwner(GetInstance(), this);
    m_caption->SetVideoResolution(track->GetTimeline()->GetVideoResolution());
    return true;
}

void CNvProjTrackCaption::UpdateAspectRatio(int32_t /*aspectClass*/)
{
    if (!m_caption || !GetTrack() || !GetTrack()->GetTimeline())
        return;
    // The resolution is read afresh from the timeline, so the timeline must already have its new
    // size when this is called. It is set before the refresh so that the description is made for
    // that size.
    m_caption->SetVideoResolution(GetTrack()->GetTimeline()->GetVideoResolution());
    m_caption->RefreshDescription();
}

void CNvProjTrackCaption::OnInPointChanged(int64_t inPoint)
{
    // The moved edge comes from the argument and the other one from the object, so the result does
    // not depend on whether the in point has been stored yet. The span is passed on in timeline
    // units, not in milliseconds.
    if (m_caption)
        m_caption->OnTimeRangeChanged(GetOutPoint() - inPoint);
}

void CNvProjTrackCaption::OnOutPointChanged(int64_t outPoint)
{
    if (m_caption)
        m_caption->OnTimeRangeChanged(outPoint - GetInPoint());
}

void CNvProjTrackCaption::NotifyCaptionChanged()
{
    if (GetTrack())
        NotifyTimelineChanged(GetTrack()->GetTimeline());
}

CNvString CNvProjTrackCaption::RegisterFontFile(const CNvString& path)
{
    // Once detached, the project context is no longer used and the helper gets null in its place.
    // The two methods below follow the same rule.
    return NvCaptionHostRegisterFontFile(IsDetached() ? nullptr : GetProjContext(), path);
}

CNvString CNvProjTrackCaption::GetAssetPackageRoot()
{
    return NvCaptionHostAssetPackageRoot(IsDetached() ? nullptr : GetProjContext());
}

CNvString CNvProjTrackCaption::GetDefaultDescription()
{
    return NvCaptionHostDefaultDescription(IsDetached() ? nullptr : GetProjContext(), m_caption.get());
}

bool CNvProjTrackCaption::LoadCaptionStyle(const CNvString& stylePackageId, CNvString* description,
                                           CNvString* resourceDir, int32_t* styleSource)
{
    if (IsDetached() || !GetTrack() || !GetTrack()->GetTimeline())
        return false;
    CNvProjTimeline* timeline = GetTrack()->GetTimeline();
    CNvString text;
    CNvString folder;
    // The source stays at default for an empty style id and for a theme that has no caption style.
    // Both still go on to the answer at the end with empty text and folder.
    int32_t source = NV_CAPTION_STYLE_DEFAULT;
    // "theme" is a reserved id, compared before any package lookup, so a style package with that
    // id could not be reached.
    if (stylePackageId == QLatin1String("theme")) {
        // The timeline's theme gives its clip caption style; without one the default stands.
        CNvComPtr<CNvThemeDesc> theme =
            CNvComPtr<CNvThemeDesc>::Adopt(timeline->LoadThemePackage(timeline->GetThemePackageId()));
        // Adopt takes over the reference that the load returned, so the theme is released when
        // this block ends. Text and folder are therefore copied out before that.
        if (theme && !theme->GetCaptionStyleDescription().isEmpty()) {
            text = theme->GetCaptionStyleDescription();
            folder = theme->GetThemeDirectory();
            source = NV_CAPTION_STYLE_THEME;
        }
    } else if (!stylePackageId.isEmpty()) {
        // A package style is read for the timeline's aspect class. Unlike a theme without a style,
        // a package that cannot be read makes the whole call fail.
        const int32_t aspect = timeline->GetAspectClass();
        if (!NvCaptionHostReadStylePackage(GetProjContext(), stylePackageId, aspect, &text, &folder))
            return false;
        source = NV_CAPTION_STYLE_PACKAGE;
    }
    return NvCaptionHostAnswerStyle(GetProjContext(), text, folder, source, description, resourceDir,
                                    styleSource);
}

bool CNvProjTrackCaption::LoadCaptionPackage(const CNvString& packageId, int32_t packageType,
                                             CNvString* description, CNvString* resourceDir,
                                             int32_t* firstValue, int32_t* /*secondValue*/)
{
    if (packageId.isEmpty() || IsDetached() || !GetTrack() || !GetTrack()->GetTimeline())
        return false;
    // Results are gathered in locals first, so a failed read leaves the caller's variables
    // untouched. Each output pointer may be null; the second value is not written.
    CNvString text;
    CNvString folder;
    int32_t value = 0;
    if (!NvCaptionHostReadCaptionPackage(GetProjContext(), packageId, packageType,
                                         GetTrack()->GetTimeline()->GetAspectClass(), &text, &folder, &value))
        return false;
    if (description)
        *description = text;
    if (resourceDir)
        *resourceDir = folder;
    if (firstValue)
        *firstValue = value;
    return true;
}

void CNvProjTrackCaption::GetBoundingRectangleVertices(CNvVector<QPointF>* vertices) const
{
    if (m_caption && vertices && !IsDetached())
        m_caption->GetBoundingRectangleVertices(vertices);
}

CNvRectF CNvProjTrackCaption::GetTextBoundingRect() const
{
    return m_caption && !IsDetached() ? m_caption->GetTextBoundingRect() : CNvRectF();
}

int64_t CNvProjTrackCaption::GetDurationMs()
{
    // The nearest millisecond, and never nothing: descriptions cannot be timed to zero.
    return std::max<int64_t>(1, (GetOutPoint() - GetInPoint() + 500) / 1000);
}

// Compound captions.

CNvProjTrackCompoundCaption::CNvProjTrackCompoundCaption(CNvProjTrack* track, CNvAppFxInstance* instance,
                                                         const CNvString& packageId,
                                                         const CNvString& packageFolder,
                                                         const CNvString& extra,
                                                         const std::vector<SNvCompoundCaptionItem>& items,
                                                         CNvProjContext* context)
    : CNvProjTrackFilter(track, 0, instance, context, NV_PROJ_OBJECT_TRACK_COMPOUND_CAPTION),
      m_packageId(packageId), m_packageFolder(packageFolder), m_extra(extra)
{
    // The layout is created while m_items is still empty and is owned by this object. Whether it
    // exists decides which of the two ways below makes the items and, later, who answers for text,
    // font and colour setters.
    if (INvAnimatedStickerServices* services = NvGetAnimatedStickerServices())
        m_layout.reset(services->CreateCompoundLayout(this, extra));
    if (m_layout) {
        // The caption layer reads each item's style file and makes its instance.
        for (const SNvCompoundCaptionItem& record : items) {
            // Works on a copy, so the caller's records stay unchanged. The instance is cleared so
            // that the test after LoadItem sees only what this load has made.
            SNvCompoundCaptionItem item = record;
            item.instance.Reset();
            // Stops at the first failure instead of skipping the item: an item's position here is
            // also its index in the package and in the layout. If the third of four fails, the
            // first two remain with indexes 0 and 1.
            if (!m_layout->LoadItem(int32_t(m_items.size()), &item) || !item.instance)
                break;
            m_items.push_back(item);
        }
        // Sent once after the loop, also when loading stopped early, and before any other request
        // to the layout.
        m_layout->ItemsLoaded();
        return;
    }
    // With no layout the item instances are made here. A null context gives no instance, so the
    // loop ends at once and the caption has no items.
    for (const SNvCompoundCaptionItem& record : items) {
        SNvCompoundCaptionItem item = record;
        item.instance = CNvComPtr<CNvAppFxInstance>::Adopt(
            context ? context->CreateVideoAppFxInstance("Storyboard") : nullptr);
        if (!item.instance)
            break;
        item.instance->SetEffectId(record.effectId);
        item.instance->SetParamBool("Is Caption", true);
        item.instance->SetParamString("Description String", record.styleFilePath);
        // Linking ties the item's instance to the compound caption's main instance.
        if (instance)
            instance->AddLinkedInstance(item.instance.Get());
        // An item without text of its own starts with its placeholder.
        if (item.text.isEmpty())
            item.text = item.placeholderText;
        m_items.push_back(item);
    }
}

CNvProjTrackCompoundCaption::~CNvProjTrackCompoundCaption() = default;

void CNvProjTrackCompoundCaption::Detach(CNvStreamingContext* streamingContext)
{
    for (SNvCompoundCaptionItem& item : m_items) {
        // The base class knows only the main instance, so the items' instances are closed here,
        // before the base detaches. The items themselves stay in the list.
        if (item.instance)
            item.instance->Close(streamingContext);
    }
    CNvProjTrackFilter::Detach(streamingContext);
}

void CNvProjTrackCompoundCaption::SetClipDuration(int64_t duration)
{
    // The exact span is kept, while the layout gets whole milliseconds of at least 1: a duration
    // of 2600 is sent as 3 and one of 0 as 1.
    m_clipDuration = duration;
    if (m_layout)
        m_layout->SetDurationMs(int32_t(std::clamp<int64_t>((duration + 500) / 1000, 1, INT32_MAX)));
}

float CNvProjTrackCompoundCaption::GetFillFactor() const
{
    // With no layout, 1 makes scene units equal pixels and keeps the divisions in the setters well
    // defined.
    return m_layout ? m_layout->GetFillFactor() : 1.0f;
}

void CNvProjTrackCompoundCaption::OnInPointChanged(int64_t inPoint)
{
    SetClipDuration(GetOutPoint() - inPoint);
}

void CNvProjTrackCompoundCaption::OnOutPointChanged(int64_t outPoint)
{
    SetClipDuration(outPoint - GetInPoint());
}

void CNvProjTrackCompoundCaption::UpdateAspectRatio(int32_t aspectClass)
{
    if (!m_layout || IsDetached() || !GetProjContext() || !GetProjContext()->GetAssetPackageManager())
        return;
    const CNvCompoundCaptionAssetPackage* package =
        GetProjContext()->GetAssetPackageManager()->GetCompoundCaptionAssetPackage(m_packageId);
    // Without its package the items stay as they are.
    if (!package || !package->IsUsable())
        return;
    // Only what the package defines per aspect class or item is replaced; the text held in the
    // item is not touched here. The index works for both package and layout because loading never
    // skips an item.
    for (size_t i = 0; i < m_items.size(); ++i) {
        SNvCompoundCaptionItem& item = m_items[i];
        item.styleFilePath = package->GetCaptionStyleFilePath(int32_t(i), aspectClass);
        item.placeholderText = package->GetPlaceholderText(int32_t(i));
        item.renderOrder = package->GetRenderOrder(int32_t(i));
        m_layout->LoadItem(int32_t(i), &item);
    }
    m_layout->ItemsLoaded();
    // The layout is given the current span again after the reload, since no in or out point change
    // follows to bring it.
    SetClipDuration(GetOutPoint() - GetInPoint());
}

namespace {

const CNvByteArray kCaptionAnchorX("Caption AnchorX");
const CNvByteArray kCaptionAnchorY("Caption AnchorY");
const CNvByteArray kCaptionScaleX("Caption ScaleX");
const CNvByteArray kCaptionScaleY("Caption ScaleY");
const CNvByteArray kCaptionRotation("Caption RotZ");
const CNvByteArray kCaptionTransX("Caption TransX");
const CNvByteArray kCaptionTransY("Caption TransY");

float UnitComponent(float v)
{
    // The finite test is needed because std::clamp would hand NaN back unchanged. So 1.7 becomes 1
    // and -0.2 becomes 0, while NaN and both infinities become 0.
    return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
}

void AppendZeroQuad(CNvVector<QPointF>* vertices)
{
    // Points are appended without clearing the list, so whatever the caller already collected
    // stays in front.
    for (int i = 0; i < 4; ++i)
        vertices->append(QPointF());
}

} // namespace

CNvString CNvProjTrackCompoundCaption::GetText(int32_t index) const
{
    return IsItemIndex(index) ? m_items[size_t(index)].text : CNvString();
}

bool CNvProjTrackCompoundCaption::SetText(int32_t index, const CNvString& text)
{
    if (IsDetached() || !IsItemIndex(index))
        return false;
    if (m_layout)
        return m_layout->SetText(index, text);
    m_items[size_t(index)].text = text;
    return true;
}

CNvString CNvProjTrackCompoundCaption::GetFontFamily(int32_t index) const
{
    if (!IsItemIndex(index))
        return CNvString();
    // When there is a layout it is the authority on the font; the item's own field counts only
    // without one. SetFontFamily divides the work in the same way.
    return m_layout ? m_layout->GetFontFamily(index) : m_items[size_t(index)].fontFamily;
}

bool CNvProjTrackCompoundCaption::SetFontFamily(int32_t index, const CNvString& family)
{
    if (IsDetached() || !IsItemIndex(index))
        return false;
    if (m_layout)
        return m_layout->SetFontFamily(index, family);
    m_items[size_t(index)].fontFamily = family;
    // The flag tells a font chosen through this setter from one the item came with.
    m_items[size_t(index)].fontModified = true;
    return true;
}

SNvColor CNvProjTrackCompoundCaption::GetTextColor(int32_t index) const
{
    // No item there: the colour of a caption nobody coloured.
    if (!IsItemIndex(index))
        return SNvColor{1.0f, 1.0f, 1.0f, 1.0f};
    return m_layout ? m_layout->GetTextColor(index) : m_items[size_t(index)].textColor;
}

bool CNvProjTrackCompoundCaption::SetTextColor(int32_t index, const SNvColor& color)
{
    if (IsDetached() || !IsItemIndex(index))
        return false;
    // Limited to 0 to 1 before the choice of path, so the layout and the item fields receive the
    // same kind of value.
    const SNvColor unit{UnitComponent(color.r), UnitComponent(color.g), UnitComponent(color.b),
                        UnitComponent(color.a)};
    if (m_layout)
        return m_layout->SetTextColor(index, unit);
    m_items[size_t(index)].textColor = unit;
    m_items[size_t(index)].colorModified = true;
    return true;
}

bool CNvProjTrackCompoundCaption::SetOnEveryItem(const CNvByteArray& name, float value)
{
    if (IsDetached() || m_items.empty() || !std::isfinite(value))
        return false;
    // Read once, so that every item gets its value at the same moment. Giving all items the same
    // value is also what allows the getters to ask the first item only.
    const int64_t t = GetCursorEffectTime();
    for (SNvCompoundCaptionItem& item : m_items) {
        if (!NvSetKeyedParamFloat(item.instance.Get(), name, t, value))
            return false;
    }
    return true;
}

bool CNvProjTrackCompoundCaption::SetPairOnEveryItem(const CNvByteArray& x, const CNvByteArray& y,
                                                     const QPointF& value)
{
    // Both components are tested before the first write. Leaving it to SetOnEveryItem would let a
    // good X be stored before a bad Y is found.
    if (!std::isfinite(value.x()) || !std::isfinite(value.y()))
        return false;
    return SetOnEveryItem(x, float(value.x())) && SetOnEveryItem(y, float(value.y()));
}

float CNvProjTrackCompoundCaption::GetOpacity() const
{
    // The first item speaks for all, as SetOpacity writes the same value to each of them. Opacity
    // has no time here, which is why it does not go through SetOnEveryItem.
    return m_items.empty() ? 0.0f : float(m_items.front().instance->GetParamFloat(kTrackOpacity));
}

bool CNvProjTrackCompoundCaption::SetOpacity(float opacity)
{
    if (IsDetached() || m_items.empty() || !std::isfinite(opacity))
        return false;
    for (SNvCompoundCaptionItem& item : m_items) {
        if (!item.instance->SetParamFloat(kTrackOpacity, opacity))
            return false;
    }
    return true;
}

QPointF CNvProjTrackCompoundCaption::GetAnchorPoint() const
{
    if (m_items.empty())
        return QPointF();
    const int64_t t = GetCursorEffectTime();
    const CNvAppFxInstance* first = m_items.front().instance.Get();
    const float f = GetFillFactor();
    // Scaled back to pixels with the same factor SetAnchorPoint divides by: 300 pixels at a factor
    // of 1.5 are stored as 200 and read again as 300.
    return QPointF(float(NvGetKeyedParamFloat(first, kCaptionAnchorX, t)) * f,
                   float(NvGetKeyedParamFloat(first, kCaptionAnchorY, t)) * f);
}

// The parameters hold scene units; callers see timeline pixels.
bool CNvProjTrackCompoundCaption::SetAnchorPoint(const QPointF& anchor)
{
    return SetPairOnEveryItem(kCaptionAnchorX, kCaptionAnchorY, anchor / double(GetFillFactor()));
}

float CNvProjTrackCompoundCaption::GetScaleX() const
{
    // With no items the scale is 0, not 1, so a caller must not take this for a neutral scale.
    return m_items.empty() ? 0.0f
                           : float(NvGetKeyedParamFloat(m_items.front().instance.Get(), kCaptionScaleX,
                                                        GetCursorEffectTime()));
}

bool CNvProjTrackCompoundCaption::SetScaleX(float scale)
{
    return SetOnEveryItem(kCaptionScaleX, scale);
}

float CNvProjTrackCompoundCaption::GetScaleY() const
{
    return m_items.empty() ? 0.0f
                           : float(NvGetKeyedParamFloat(m_items.front().instance.Get(), kCaptionScaleY,
                                                        GetCursorEffectTime()));
}

bool CNvProjTrackCompoundCaption::SetScaleY(float scale)
{
    return SetOnEveryItem(kCaptionScaleY, scale);
}

float CNvProjTrackCompoundCaption::GetRotationZ() const
{
    return m_items.empty() ? 0.0f
                           : float(NvGetKeyedParamFloat(m_items.front().instance.Get(), kCaptionRotation,
                                                        GetCursorEffectTime()));
}

bool CNvProjTrackCompoundCaption::SetRotationZ(float degrees)
{
    // Sets an absolute angle; RotateCaption is the one that adds to the present angle.
    return SetOnEveryItem(kCaptionRotation, degrees);
}

QPointF CNvProjTrackCompoundCaption::GetCaptionTranslation() const
{
    if (m_items.empty())
        return QPointF();
    const int64_t t = GetCursorEffectTime();
    const CNvAppFxInstance* first = m_items.front().instance.Get();
    const float f = GetFillFactor();
    return QPointF(float(NvGetKeyedParamFloat(first, kCaptionTransX, t)) * f,
                   float(NvGetKeyedParamFloat(first, kCaptionTransY, t)) * f);
}

bool CNvProjTrackCompoundCaption::SetCaptionTranslation(const QPointF& translation)
{
    // Divides by the fill factor just as GetCaptionTranslation multiplies by it, so the pair must
    // be changed together.
    return SetPairOnEveryItem(kCaptionTransX, kCaptionTransY, translation / double(GetFillFactor()));
}

bool CNvProjTrackCompoundCaption::TranslateCaption(const QPointF& offset)
{
    // The offset is tested before it is added, and the sum is tested again on its way to the
    // items.
    return std::isfinite(offset.x()) && std::isfinite(offset.y()) &&
           SetCaptionTranslation(GetCaptionTranslation() + offset);
}

bool CNvProjTrackCompoundCaption::RotateCaption(float degrees, const QPointF& centre)
{
    if (IsDetached() || m_items.empty() || !std::isfinite(degrees))
        return false;
    QPointF translation;
    // The new translation is worked out from the anchor and translation as they stand, before any
    // parameter changes, so a refusal here leaves the caption as it was.
    if (!NvRotateAboutPoint(GetAnchorPoint(), GetCaptionTranslation(), degrees, centre, &translation))
        return false;
    // The angle is relative and is not wrapped: 350 plus 20 is stored as 370, so an animated turn
    // keeps its direction past a full circle.
    return SetRotationZ(GetRotationZ() + degrees) && SetCaptionTranslation(translation);
}

bool CNvProjTrackCompoundCaption::ScaleCaption(float factor, const QPointF& centre)
{
    if (IsDetached() || m_items.empty() || !std::isfinite(factor))
        return false;
    QPointF translation;
    if (!NvScaleAboutPoint(GetAnchorPoint(), GetCaptionTranslation(), factor, centre, &translation))
        return false;
    // The factor multiplies the present scales, so 1.5 with a factor of 2 becomes 3, and differing
    // X and Y scales keep their ratio. Both products are taken before either is written.
    const float scaleX = GetScaleX() * factor;
    const float scaleY = GetScaleY() * factor;
    return SetScaleX(scaleX) && SetScaleY(scaleY) && SetCaptionTranslation(translation);
}

void CNvProjTrackCompoundCaption::GetCompoundBoundingVertices(int32_t boundingType, const CNvTransform* transform,
                                                              CNvVector<QPointF>* vertices) const
{
    if (!vertices)
        return;
    // Bounding types run from 0 to 3. For any other type, or once detached, the caller still gets
    // four points, all zero, so code that expects a quad can read it.
    if (boundingType < 0 || boundingType > 3 || IsDetached()) {
        AppendZeroQuad(vertices);
        return;
    }
    if (m_layout)
        m_layout->GetBoundingVertices(-1, boundingType, transform, vertices);
}

void CNvProjTrackCompoundCaption::GetCaptionBoundingVertices(int32_t index, int32_t boundingType,
                                                             const CNvTransform* transform,
                                                             CNvVector<QPointF>* vertices) const
{
    if (!vertices)
        return;
    // Also covers an index that belongs to no item, which gets the same four zero points as a
    // wrong type.
    if (!IsItemIndex(index) || boundingType < 0 || boundingType > 3 || IsDetached()) {
        AppendZeroQuad(vertices);
        return;
    }
    if (m_layout)
        m_layout->GetBoundingVertices(index, boundingType, transform, vertices);
}

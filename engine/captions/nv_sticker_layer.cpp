/*
 * Builds the description an animated sticker is drawn from and answers geometry questions about
 * the sticker for the project model. BuildDescription does most of the work: for each chosen
 * animation package, MakeFragment loads its text, fits it to the sticker's rectangle and then to
 * its timing and folder, and the fragments are wrapped into the base description. Parameters on
 * the sticker's effect instance are both input and output, and they are written only after every
 * step has succeeded. The layer object holds no state of its own, so one shared instance serves
 * all stickers.
 */
#include "engine/captions/nv_sticker_layer.h"

#include "engine/captions/nv_compound_caption_layout.h"
#include "engine/captions/nv_sticker_description.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/caf/nv_caf_reader.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_asset_package_manager.h"
#include "engine/project/nv_proj_context.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"

#include <QTransform>

#include <cmath>

namespace {

// Parameter names on the sticker's effect instance. They are looked up as strings, so spelling and
// spaces must match the effect's own names.
const CNvByteArray kDescription("Description String");
const CNvByteArray kFillMode("Fill Mode");
const CNvByteArray kPeriod("Sticker Anim Period");
const CNvByteArray kIn("Sticker In Duration");
const CNvByteArray kOut("Sticker Out Duration");

// What LoadAnimationPackage hands to MakeFragment. It is meaningful only when the load returned
// true, because the text may already be filled in when the package turns out to be unusable.
struct SAnimationPackage
{
    CNvString description;
    CNvString folder;
    // The length in milliseconds the package's key times were written for; it is the divisor of
    // the time scale.
    int32_t referenceDurationMs = 1000;
};

// The animation package of one kind (period 16, in 17, out 18), installed and usable.
bool LoadAnimationPackage(const CNvProjTrackAnimatedSticker* sticker, const CNvString& id, int32_t type,
                          SAnimationPackage* out)
{
    if (id.isEmpty())
        return false;
    CNvProjContext* context = sticker->IsDetached() ? nullptr : sticker->GetProjContext();
    CNvAssetPackageManager* manager = context ? context->GetAssetPackageManager() : nullptr;
    if (!manager) {
        NvError() << "Sticker animation package " << id << " cannot be looked up: the sticker is detached";
        return false;
    }
    // The aspect class selects which description the package returns; a sticker without a track or
    // timeline uses class 0.
    const int32_t aspect =
        sticker->GetTrack() && sticker->GetTrack()->GetTimeline() ? sticker->GetTrack()->GetTimeline()->GetAspectClass() : 0;
    const CNvAssetPackage* package = nullptr;
    // Both messages are set per kind whether or not the lookup succeeded, so the two checks after
    // the switch can serve all three kinds.
    const char* invalid = "";
    const char* unusable = "";
    switch (type) {
    case NV_ASSET_PACKAGE_ANIMATED_STICKER_ANIMATION:
        if (auto* p = manager->GetAnimatedStickerAnimationAssetPackage(id)) {
            package = p;
            out->description = p->ReadAnimationDescription(aspect);
            out->referenceDurationMs = p->GetRefDuration();
        }
        invalid = "Invalid sticker animation package id.";
        unusable = "Sticker animation package has an unable error.";
        break;
    case NV_ASSET_PACKAGE_ANIMATED_STICKER_IN_ANIMATION:
    case NV_ASSET_PACKAGE_ANIMATED_STICKER_OUT_ANIMATION: {
        const bool in = type == NV_ASSET_PACKAGE_ANIMATED_STICKER_IN_ANIMATION;
        auto* p = in ? manager->GetAnimatedStickerInAnimationAssetPackage(id)
                     : manager->GetAnimatedStickerOutAnimationAssetPackage(id);
        if (p) {
            package = p;
            out->description = p->ReadAnimationDescription(aspect);
            out->referenceDurationMs = p->GetRefDuration();
        }
        invalid = in ? "Invalid sticker in animation package id." : "Invalid sticker out animation package id.";
        unusable = in ? "Sticker in animation package has an unable error."
                      : "Sticker out animation package has an unable error.";
        break;
    }
    default:
        NvError() << "Can not support current assetTyp for desc!";
        return false;
    }
    if (!package) {
        NvError() << invalid << id;
        return false;
    }
    if (!package->IsUsable()) {
        NvError() << unusable << id;
        return false;
    }
    out->folder = package->GetInstallFolder();
    // MakeFragment divides by this value, so zero or a negative duration is raised to 1.
    out->referenceDurationMs = std::max(out->referenceDurationMs, 1);
    return true;
}

// One animation package made into the fragment the sticker's description ends with.
bool MakeFragment(const CNvProjTrackAnimatedSticker* sticker, const CNvString& id, int32_t type,
                  const char* failure, int32_t durationMs, bool alwaysRescale, int64_t offset,
                  const CNvString& root, CNvString* fragment)
{
    SAnimationPackage package;
    if (!LoadAnimationPackage(sticker, id, type, &package)) {
        NvError() << failure << id;
        return false;
    }
    bool constrained = false;
    // The last argument is true because a package's text is a run of sibling elements without a
    // single root. Constraints are resolved first, so the rewrite below works on text with its
    // final values.
    const CNvString text = NvApplyStickerConstraints(package.description, sticker->GetStickerRect(), &constrained, true);
    if (!constrained)
        return false;
    SNvStickerFragmentRewrite rewrite;
    // For example, a 500 ms animation from a package written for 1000 ms gives 0.5, which moves a
    // key at 800 to 400.
    rewrite.scale = double(durationMs) / double(package.referenceDurationMs);
    // Within the tolerance the scale counts as 1 and key times are not multiplied, unless the
    // caller forces it, as out-animations do.
    rewrite.rescale = alwaysRescale || std::fabs(rewrite.scale - 1.0) > double(1.0e-5f);
    rewrite.offset = offset;
    rewrite.prefix = NvStickerRelativePrefix(root, package.folder);
    rewrite.installRoot = root;
    return NvRewriteStickerAnimationFragment(text, rewrite, fragment);
}

} // namespace

bool CNvAnimatedStickerLayer::ParseDescription(const CNvString& description, const CNvString& resourceDir,
                                               SNvAnimatedStickerInfo* info)
{
    return NvReadAnimatedStickerDescription(description, resourceDir, info);
}

// Opens the file only to read its frame size. Either output may be null, and neither is touched
// when the file does not open.
bool CNvAnimatedStickerLayer::GetCafFrameSize(const CNvString& path, int32_t* width, int32_t* height)
{
    CNvCafReader reader(path);
    if (!reader.IsOpen())
        return false;
    if (width)
        *width = int32_t(reader.GetWidth());
    if (height)
        *height = int32_t(reader.GetHeight());
    return true;
}

// Appends four corners to the vector without clearing it, in order around the outline from
// left-top through left-bottom. A single flip reverses the direction in which they run.
bool CNvAnimatedStickerLayer::GetBoundingVertices(const CNvProjTrackAnimatedSticker* sticker,
                                                  CNvVector<QPointF>* vertices)
{
    if (!sticker || !vertices)
        return false;
    const CNvRectF rect = sticker->GetStickerRect();
    const float s = sticker->GetScale();
    // A flip is a negative scale, so it mirrors about the sticker's origin before rotation.
    const float sx = sticker->GetHorizontalFlip() ? -s : s;
    const float sy = sticker->GetVerticalFlip() ? -s : s;
    const QPointF t = sticker->GetTranslation();
    // A point is scaled, then rotated, then moved.
    QTransform transform;
    // QTransform applies the last call first, hence the reversed order here. With scale 2,
    // rotation 90 and translation (5, 5), the point (10, 0) becomes (20, 0), then (0, 20), then
    // (5, 25).
    transform.translate(t.x(), t.y());
    transform.rotate(double(sticker->GetRotationZ()));
    transform.scale(double(sx), double(sy));
    const QPointF corners[4] = {QPointF(rect.left, rect.top), QPointF(rect.left, rect.bottom),
                                QPointF(rect.right, rect.bottom), QPointF(rect.right, rect.top)};
    for (const QPointF& corner : corners)
        vertices->append(transform.map(corner));
    return true;
}

// A period animation excludes the other two: when periodId is set, inId and outId are ignored.
// With all three empty, the base description is still wrapped and stored, without any animation.
// Every failure returns before the first parameter is written, so the previous description and
// timing stay in place.
bool CNvAnimatedStickerLayer::BuildDescription(CNvProjTrackAnimatedSticker* sticker, const CNvString& periodId,
                                               const CNvString& inId, const CNvString& outId)
{
    CNvAppFxInstance* instance = sticker ? sticker->GetInstance() : nullptr;
    if (!instance)
        return false;
    const int32_t d = sticker->GetDurationMs();
    // The bounded timing is written only once the description is built with it.
    const SNvStickerAnimationTiming timing = NvBoundStickerAnimationTiming(
        d, instance->GetParamInt(kPeriod), instance->GetParamInt(kIn), instance->GetParamInt(kOut));
    CNvProjContext* context = sticker->IsDetached() ? nullptr : sticker->GetProjContext();
    // The root stays empty without a package manager, but then LoadAnimationPackage fails before
    // any path is built from it.
    const CNvString root =
        context && context->GetAssetPackageManager() ? context->GetAssetPackageManager()->GetInstallRoot() : CNvString();

    CNvString fragments;
    if (!periodId.isEmpty()) {
        if (!MakeFragment(sticker, periodId, NV_ASSET_PACKAGE_ANIMATED_STICKER_ANIMATION,
                          "Invalid sticker period animation package id ", timing.period, false, 0, root, &fragments))
            return false;
    } else {
        CNvString in;
        CNvString out;
        if (!inId.isEmpty() &&
            !MakeFragment(sticker, inId, NV_ASSET_PACKAGE_ANIMATED_STICKER_IN_ANIMATION,
                          "Invalid sticker in animation package id ", timing.in, false, 0, root, &in))
            return false;
        // The offset makes the out-animation end with the sticker. With a duration of 3000 and an
        // out time of 500 it is 2500, so a key at the package's reference end lands on 3000.
        if (!outId.isEmpty() &&
            !MakeFragment(sticker, outId, NV_ASSET_PACKAGE_ANIMATED_STICKER_OUT_ANIMATION,
                          "Invalid sticker out animation package id ", timing.out, true, int64_t(d) - timing.out,
                          root, &out))
            return false;
        fragments = in + out;
    }
    CNvString text;
    if (!NvWrapStickerDescription(sticker->GetBaseDescription(), fragments, &text))
        return false;
    // A duration is set only when bounding changed it, which avoids needless parameter writes. The
    // description follows last, once the timing it was built with is in place.
    if (instance->GetParamInt(kPeriod) != timing.period)
        instance->SetParamInt(kPeriod, timing.period);
    if (instance->GetParamInt(kIn) != timing.in)
        instance->SetParamInt(kIn, timing.in);
    if (instance->GetParamInt(kOut) != timing.out)
        instance->SetParamInt(kOut, timing.out);
    instance->SetParamString(kDescription, text);
    return true;
}

// Without a sticker or its instance there is no fill mode to read, so the factor is the neutral 1.
float CNvAnimatedStickerLayer::ComputeFillFactor(const CNvProjTrackAnimatedSticker* sticker,
                                                 const SNvVideoResolution& resolution)
{
    if (!sticker || !sticker->GetInstance())
        return 1.0f;
    const SNvAnimatedStickerInfo& info = sticker->GetInfo();
    return NvComputeStickerFillFactor(sticker->GetInstance()->GetParamMenu(kFillMode), info.sceneWidth,
                                      info.sceneHeight, resolution);
}

// The layout is allocated with new and returned as a raw pointer; nothing here keeps or deletes
// it.
INvCompoundCaptionLayout* CNvAnimatedStickerLayer::CreateCompoundLayout(CNvProjTrackCompoundCaption* compound,
                                                                        const CNvString& frameBounding)
{
    return compound ? new CNvCompoundCaptionLayout(compound, frameBounding) : nullptr;
}

// The static is created on the first call and lives until the program ends, so callers must not
// delete the pointer.
CNvAnimatedStickerLayer* CNvAnimatedStickerLayer::Instance()
{
    static CNvAnimatedStickerLayer layer;
    return &layer;
}

void NvRegisterStickerLayer()
{
    if (!NvGetAnimatedStickerServices())
        NvSetAnimatedStickerServices(CNvAnimatedStickerLayer::Instance());
}

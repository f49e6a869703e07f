/*
 * Copies settings from one clip or transition to the others of a timeline, through three entry
 * points that share no state. Each one reads the source's values first and then walks the tracks,
 * leaving the source itself out. The clip copy also works out a `SKindPlan` for the filter and one
 * for the effect, and `ApplyTaggedFx` carries both out on every target that has a positioner.
 * Loops over video tracks begin at index 1, so video track 0 is not touched, while audio tracks
 * are walked from 0.
 */
#include "app/panels/jn_apply_to_all.h"

#include "app/model/jn_clip.h"
#include "app/model/jn_editor_times.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_material_path.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/model/jn_transition.h"
#include "engine/foundation/nv_log.h"
#include "engine/project/nv_asset_package_manager.h"
#include "engine/project/nv_proj_clip_filter.h"
#include "engine/streaming/nv_streaming_context.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace {

// Asset type of a video fx package.
constexpr int32_t kVideoFxPackage = 0;
// In microseconds, so 0.1 s; the limit on the next line is in whole seconds and is multiplied by
// 1000000 before the two meet.
constexpr int64_t kMinTransitionDuration = 100000;
constexpr int64_t kMaxTransitionLimitSeconds = 5;

// The attachment keys of one kind of fx. Passing them as a value lets `PlanKind` and `AddKind`
// serve filters and effects with the same code.
struct STagKind
{
    const char* tag;
    const char* source;
    const char* uuid;
};
const STagKind kFilterTags{"TagFilter", "TagFilterSrc", "TagFilterUUid"};
const STagKind kEffectTags{"TagEffect", "TagEffectSrc", "TagEffectUUid"};

// A null fx gives an empty string, so both tests below treat it as untagged and their callers need
// no null check.
QString Attachment(CJNFilter* fx, const char* key)
{
    return fx ? fx->getAttachment(QLatin1String(key)) : QString();
}

bool IsTaggedFilter(CJNFilter* fx)
{
    return !Attachment(fx, kFilterTags.tag).isEmpty();
}

// An fx counts as the clip's effect only when it is not its filter.
bool IsTaggedEffect(CJNFilter* fx)
{
    return !IsTaggedFilter(fx) && !Attachment(fx, kEffectTags.tag).isEmpty();
}

// The lowest index wins when several fx carry the tag. On the targets, by contrast,
// `ApplyTaggedFx` removes all old ones of that kind.
CJNVideoClipFilter* FirstTagged(CJNVideoClip* clip, bool (*isKind)(CJNFilter*))
{
    for (int32_t i = 0; i < clip->getFxCount(); ++i) {
        CJNVideoClipFilter* fx = clip->getFxByIndex(i);
        if (isKind(fx))
            return fx;
    }
    return nullptr;
}

// A package that is known but not usable counts as not installed, which sends `PlanKind` on to the
// package file.
bool IsInstalledVideoFx(const QString& id)
{
    if (id.isEmpty())
        return false;
    CNvStreamingContext* context = CJNEngineManager::getInstance()->streamingContext();
    CNvAssetPackageManager* manager = context ? context->GetAssetPackageManager() : nullptr;
    CNvVideoFxAssetPackage* package = manager ? manager->GetVideoFxAssetPackage(id) : nullptr;
    return package && package->IsUsable();
}

// A regular file (no link) whose real path lies inside the folder.
bool IsFileInFolder(const QString& path, const QString& folder)
{
    if (path.isEmpty() || folder.isEmpty())
        return false;
    const QFileInfo file(path);
    // `isFile` follows links, so a link to a regular file would pass it; that is why links are
    // turned down separately.
    if (file.isSymLink() || !file.isFile())
        return false;
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QString real = file.canonicalFilePath();
    // Canonical paths have links and ".." resolved and are empty when the path does not exist. The
    // added slash keeps a sibling out: with the root "/a/download", the file "/a/download2/x" does
    // not match.
    return !root.isEmpty() && !real.isEmpty() && real.startsWith(root + QLatin1Char('/'));
}

// What the copy does with one kind of tagged fx on every target; the source's tags are read once.
struct SKindPlan
{
    // Clear is the starting value, so a source without an fx of this kind takes that kind away
    // from the targets too.
    enum Action { LeaveAlone, Clear, Replace } action = Clear;
    float intensity = 1.0f;
    QString tag;
    QString packageFile;
    QString packageId;
};

// Tries three ways to get a package id, in order: the built-in material, the recorded id, then the
// package file. The first that works gives a Replace plan; when all fail the plan becomes
// LeaveAlone.
SKindPlan PlanKind(CJNVideoClip* source, bool (*isKind)(CJNFilter*), const STagKind& tags,
                   const QString& downloadFolder)
{
    SKindPlan plan;
    CJNVideoClipFilter* fx = FirstTagged(source, isKind);
    if (!fx)
        return plan;
    // These are read before the package is resolved, so the targets get the same tag and file text
    // whichever way succeeds.
    plan.intensity = fx->getFilterIntensity();
    plan.tag = Attachment(fx, tags.tag);
    plan.packageFile = Attachment(fx, tags.source);
    const QString recorded = Attachment(fx, tags.uuid);
    // A built-in material has no package to find: the targets get the engine's effect of the same
    // name with the settings the source's effect holds now (the material's own, or the user's),
    // through the road the browser's materials take.
    if (fx->getEffectKind() == NV_CLIP_FX_BUILTIN) {
        const QString path = JNBuiltinMaterialPath(fx->getName(), fx->changedParamsAsText());
        const QString id = CJNEngineManager::getInstance()->installAssetPackage(path, kVideoFxPackage);
        // A failed install does not end the search; the recorded id and the package file are still
        // tried.
        if (!id.isEmpty()) {
            plan.action = SKindPlan::Replace;
            plan.packageId = id;
            return plan;
        }
    }
    if (IsInstalledVideoFx(recorded)) {
        plan.action = SKindPlan::Replace;
        plan.packageId = recorded;
        return plan;
    }
    // The folder test comes before the install, so a path outside the download folder never
    // reaches the package manager from here.
    if (IsFileInFolder(plan.packageFile, downloadFolder)) {
        const QString id = CJNEngineManager::getInstance()->installAssetPackage(plan.packageFile, kVideoFxPackage);
        if (!id.isEmpty()) {
            plan.action = SKindPlan::Replace;
            plan.packageId = id;
            return plan;
        }
    }
    NvWarning() << "apply to all: the package of " << tags.tag << " (id \"" << recorded << "\", file \""
                << plan.packageFile << "\") is neither installed nor installable; the clips keep theirs";
    // Without this the plan would still say Clear, and the targets would lose their fx because of
    // a package that could not be found.
    plan.action = SKindPlan::LeaveAlone;
    return plan;
}

// Appends the plan's packaged fx to the target with the source's tags; null when there is nothing
// to add or the engine refuses it (the target then keeps its old fx of that kind).
CJNFilter* AddKind(CJNVideoClip* target, const SKindPlan& plan, const STagKind& tags, bool copyIntensity)
{
    if (plan.action != SKindPlan::Replace)
        return nullptr;
    CJNFilter* added = target->appendPackagedFx(plan.packageId);
    if (!added) {
        NvWarning() << "apply to all: package " << plan.packageId << " refused on a clip; it keeps its "
                    << tags.tag;
        return nullptr;
    }
    // `ApplyTaggedFx` asks for the intensity with filters and not with effects.
    if (copyIntensity)
        added->setFilterIntensity(plan.intensity);
    added->setAttachment(QLatin1String(tags.tag), plan.tag);
    added->setAttachment(QLatin1String(tags.source), plan.packageFile);
    // The id that was resolved is stored, which may differ from the one recorded on the source. A
    // later copy from this clip can then look it up directly.
    added->setAttachment(QLatin1String(tags.uuid), plan.packageId);
    return added;
}

// Whether the target's old fx of a kind go: when the kind is cleared, or replaced by a new fx.
bool RemovesOld(const SKindPlan& plan, CJNFilter* added)
{
    // A Replace whose fx was refused has a null `added` and so keeps the old fx; LeaveAlone keeps
    // it in either case.
    return plan.action == SKindPlan::Clear || (plan.action == SKindPlan::Replace && added);
}

// The new fx first, then the old tagged ones in one pass: a refused package takes nothing away.
void ApplyTaggedFx(CJNVideoClip* target, const SKindPlan& filterPlan, const SKindPlan& effectPlan)
{
    CJNFilter* newFilter = AddKind(target, filterPlan, kFilterTags, true);
    CJNFilter* newEffect = AddKind(target, effectPlan, kEffectTags, false);
    const bool removeFilters = RemovesOld(filterPlan, newFilter);
    const bool removeEffects = RemovesOld(effectPlan, newEffect);
    if (!removeFilters && !removeEffects)
        return;
    // Runs from the end because a removal shifts the later fx down. With four fx, removing index 2
    // moves index 3 to 2, which has already been visited.
    for (int32_t i = target->getFxCount() - 1; i >= 0; --i) {
        CJNFilter* fx = target->getFxByIndex(i);
        // The new fx carry the same tags as the old ones, so without this test they would be
        // removed right after being added.
        if (!fx || fx == newFilter || fx == newEffect)
            continue;
        // An fx counts as the clip's effect only when it is not its filter.
        if (!Attachment(fx, kFilterTags.tag).isEmpty()) {
            // An fx with both tags is handled here as a filter, so it stays when filters stay,
            // even if effects are being removed.
            if (removeFilters)
                target->removeFx(i);
        } else if (removeEffects && !Attachment(fx, kEffectTags.tag).isEmpty()) {
            target->removeFx(i);
        }
    }
}

// Switches the positioner on as a side effect, since it is asked for right after. Targets keep it
// on; for the source the caller restores the earlier state.
CJNFilter* PositionerOf(CJNVideoClip* clip)
{
    clip->setPositionerEnabled(true);
    return clip->getPositioner();
}

} // namespace

QString JNPackageDownloadFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/download");
}

EJNClipApplyAll JNApplyClipBaseToAll(CJNTimeline* timeline, CJNClip* source, const QString& downloadFolder)
{
    if (!timeline)
        return EJNClipApplyAll::TimelineGone;
    // The cast gives null for a null source as well as for a clip that is not video, so both end
    // with the same result.
    auto* sourceVideo = qobject_cast<CJNVideoClip*>(source);
    if (!sourceVideo)
        return EJNClipApplyAll::NoSourcePositioner;
    // Reading the source must not change it: a positioner switched on to be read goes off again.
    const bool wasEnabled = sourceVideo->isPositionerEnabled();
    CJNFilter* positioner = PositionerOf(sourceVideo);
    if (!positioner) {
        if (!wasEnabled)
            sourceVideo->setPositionerEnabled(false);
        return EJNClipApplyAll::NoSourcePositioner;
    }
    // One scale is read and later written to both axes of the target, so targets end up scaled
    // evenly.
    const double scale = positioner->getFloatParam("Scale X");
    const double opacity = positioner->getFloatParam("Opacity");
    const double rotation = positioner->getFloatParam("Rotation");
    const double transX = positioner->getFloatParam("Trans X");
    const double transY = positioner->getFloatParam("Trans Y");
    if (!wasEnabled)
        sourceVideo->setPositionerEnabled(false);

    // Both plans are complete before the loop starts, so a package that needs installing is not
    // installed again for each target.
    const SKindPlan filterPlan = PlanKind(sourceVideo, &IsTaggedFilter, kFilterTags, downloadFolder);
    const SKindPlan effectPlan = PlanKind(sourceVideo, &IsTaggedEffect, kEffectTags, downloadFolder);

    for (int32_t t = 1; t < timeline->videoTrackCount(); ++t) {
        CJNVideoTrack* track = timeline->getVideoTrackByIndex(t);
        if (!track)
            continue;
        for (int32_t c = 0; c < track->clipCount(); ++c) {
            auto* target = qobject_cast<CJNVideoClip*>(track->getClipByIndex(c));
            if (!target || target == sourceVideo)
                continue;
            CJNFilter* targetPositioner = PositionerOf(target);
            // A target without a positioner is left out entirely: its filter and effect are not
            // changed either.
            if (!targetPositioner) {
                NvWarning() << "apply to all: clip " << c << " of video track " << t
                            << " has no positioner; skipped";
                continue;
            }
            targetPositioner->setFloatParam("Opacity", opacity);
            targetPositioner->setFloatParam("Rotation", rotation);
            targetPositioner->setFloatParam("Scale X", scale);
            targetPositioner->setFloatParam("Scale Y", scale);
            targetPositioner->setFloatParam("Trans X", transX);
            targetPositioner->setFloatParam("Trans Y", transY);
            ApplyTaggedFx(target, filterPlan, effectPlan);
        }
    }
    return EJNClipApplyAll::Copied;
}

// The type of the source picks the branch: an audio clip is copied to audio tracks, any other clip
// to the video tracks.
bool JNApplyAudioToAll(CJNTimeline* timeline, CJNClip* source)
{
    if (!timeline || !source)
        return false;
    const float volume = source->getVolume();
    const int64_t fadeIn = source->getFadeInDuration();
    const int64_t fadeOut = source->getFadeOutDuration();
    const auto copyLevels = [&](CJNClip* target) {
        target->setVolume(volume);
        target->setFadeInDuration(fadeIn);
        target->setFadeOutDuration(fadeOut);
    };
    if (auto* audioSource = qobject_cast<CJNAudioClip*>(source)) {
        const double speed = audioSource->getSpeed();
        const bool keepPitch = audioSource->isKeepAudioPitch();
        // The fx at index 0 is taken as the voice. When there is none, `voice` is null and the
        // targets below lose their first fx without getting a new one.
        CJNAudioClipFilter* voice = audioSource->getFxByIndex(0);
        const QString voiceName = voice ? voice->getName() : QString();
        for (int32_t t = 0; t < timeline->audioTrackCount(); ++t) {
            CJNAudioTrack* track = timeline->getAudioTrackByIndex(t);
            if (!track)
                continue;
            for (int32_t c = 0; c < track->clipCount(); ++c) {
                auto* target = qobject_cast<CJNAudioClip*>(track->getClipByIndex(c));
                if (!target || target == audioSource)
                    continue;
                copyLevels(target);
                target->changeSpeed(speed, keepPitch);
                // Removing comes before appending, so a target with one voice ends with one voice
                // and not two.
                if (target->getFxByIndex(0))
                    target->removeFx(0);
                if (voice)
                    target->appendFx(voiceName);
            }
        }
        return true;
    }
    for (int32_t t = 1; t < timeline->videoTrackCount(); ++t) {
        CJNVideoTrack* track = timeline->getVideoTrackByIndex(t);
        if (!track)
            continue;
        for (int32_t c = 0; c < track->clipCount(); ++c) {
            CJNClip* target = track->getClipByIndex(c);
            if (target && target != source)
                copyLevels(target);
        }
    }
    return true;
}

// Each length is cut down to whole seconds first: 3900 ms and 7200 ms give 3 and 7, so the limit
// is 3. A clip under 1000 ms makes the limit 0.
int64_t JNTransitionLimitSeconds(int64_t prevDurationMs, int64_t nextDurationMs)
{
    const auto seconds = [](int64_t ms) { return int64_t(double(ms) / 1000.0); };
    return std::min({seconds(prevDurationMs), seconds(nextDurationMs), kMaxTransitionLimitSeconds});
}

bool JNApplyTransitionToAll(CJNTimeline* timeline, uint32_t cut)
{
    CJNVideoTrack* main = timeline ? timeline->getVideoTrackByIndex(1) : nullptr;
    // A missing track, a missing transition and one of another type all give null here, so one
    // test covers them.
    auto* source = main ? qobject_cast<CJNVideoTransition*>(main->getTransitionByIndex(int32_t(cut))) : nullptr;
    if (!source)
        return false;
    const int64_t duration = source->getDuration();
    const QString displayName = source->getDisplayName();
    const QString name = source->getName();
    const bool packaged = source->getPackaged() > 0;
    // A clip that does not exist counts as 0 ms. That covers `c + 1` after the last clip and
    // brings the limit down to 0.
    const auto lengthMs = [main](int32_t index) {
        CJNClip* clip = main->getClipByIndex(index);
        return clip ? JNUsToMs(clip->getOutPoint() - clip->getInPoint()) : 0;
    };
    for (int32_t c = 0; c < main->clipCount(); ++c) {
        if (uint32_t(c) == cut || !main->getTransitionByIndex(c))
            continue;
        // Has to be read before the transition at this cut is replaced; the cut's own match mode
        // is then passed on with the new duration.
        const int32_t matchMode = main->getTransitionByIndex(c)->getMatchMode();
        CJNVideoTransition* replaced =
            packaged ? main->setPackagedTransition(c, name) : main->setBuiltinTransition(c, name);
        if (!replaced)
            continue;
        // Each cut has its own limit, from its own neighbours.
        const int64_t limit = JNTransitionLimitSeconds(lengthMs(c), lengthMs(c + 1)) * 1000000;
        // `std::clamp` needs its lower bound not to exceed the upper one, hence the `std::max`.
        // With a source of 2000000 and neighbours of 1500 and 4000 ms the limit is 1000000, and so
        // is the result; with an 800 ms neighbour the limit is 0 and the result is 100000.
        const int64_t clamped = std::clamp(duration, kMinTransitionDuration, std::max(limit, kMinTransitionDuration));
        replaced->setDuration(clamped, matchMode);
        replaced->setDisplayName(displayName);
    }
    return true;
}

/*
 * Compares the engine's project objects with the app's wrappers around them, in two ways. Both
 * entry points, at the bottom, take a timeline wrapper, get its engine timeline through EngineOf
 * and go down through tracks, clips, effects, transitions and overlay items. A wrapper and an
 * engine item belong together when EngineOf gives the same pointer; names and values are not used
 * for pairing. The check reports differences as gtest failures, while the dump takes its loops
 * from the engine and adds wrapper data where a match is found. A wrapper whose engine item is
 * gone therefore leaves no line in the dump, and it is the check that reports it.
 */
#pragma once
// Checks and dumps of the whole edit model of a timeline, for every edit test and later for random
// edit sequences and undo:
// - ExpectWrappersMatchEngine: each track's clip wrappers match the engine's clips one to one, in
//   order, identity and timing; transition wrappers match the engine's transitions by cut; clip
//   effect wrappers match the engine's effect lists; sticker, caption and compound caption wrappers
//   and timeline filter wrappers match the engine's items one to one by identity.
// - DumpModel: a deterministic text of the engine model together with the wrappers' own data
//   (clip types, crop, row indexes, preview flags, display names; sticker packages, animations and
//   gains; compound caption items), equal for equal models, so two dumps taken around an edit and
//   its undo can be compared as strings.

#include "app/model/jn_clip.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/model/jn_track_caption.h"
#include "app/model/jn_track_compound_caption.h"
#include "app/model/jn_track_sticker.h"
#include "app/model/jn_transition.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_variant.h"
#include "engine/project/nv_app_fx_desc.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/effects/nv_mask_generator_region_info.h"
#include "engine/project/nv_proj_caption.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_clip_filter.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_timeline_filter.h"
#include "engine/project/nv_proj_track.h"
#include "engine/project/nv_proj_track_sticker.h"
#include "engine/project/nv_proj_transition.h"
#include "tests/app/model/model_test_support.h"

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vantrel::test {

namespace invariants_detail {

// Engine items of a track list walked with first/next.
template <typename Item, typename First, typename Next> std::vector<Item*> Walk(First first, Next next)
{
    // Item has to be named by the caller, since it can't be deduced from the two callables. An
    // empty engine list gives an empty vector.
    std::vector<Item*> items;
    // next is given the item just stored, so the engine list must not be edited while it is
    // walked.
    for (Item* item = first(); item; item = next(item))
        items.push_back(item);
    return items;
}

// The wrappers' engine objects and the engine's items are the same set, each wrapper once.
template <typename Item, typename Wrapper>
void ExpectSameItems(const QVector<Wrapper*>& wrappers, std::vector<Item*> items, const QString& where)
{
    // The engine items are taken by value, so sorting them below leaves the caller's vector alone.
    // Position is ignored: wrappers of B, A match engine items A, B.
    std::vector<Item*> wrapped;
    for (Wrapper* wrapper : wrappers) {
        Item* item = EngineOf<Item>(wrapper);
        // The null is still added to the list after this failure. The walked engine items hold no
        // null, so the final comparison fails too.
        EXPECT_NE(item, nullptr) << where.toStdString() << ": a wrapper without engine object";
        wrapped.push_back(item);
    }
    // Both lists are sorted by address so that they can be compared element by element, and
    // because adjacent_find sees only neighbours: A, B, A has to become A, A, B before the
    // repeated A is found.
    std::sort(wrapped.begin(), wrapped.end());
    std::sort(items.begin(), items.end());
    EXPECT_TRUE(std::adjacent_find(wrapped.begin(), wrapped.end()) == wrapped.end())
        << where.toStdString() << ": two wrappers of one engine item";
    // Catches both directions: an engine item without a wrapper and a wrapper of an item that is
    // not in the engine's list. With wrappers A, A against engine items A, B, this check and the
    // one above both fail.
    EXPECT_EQ(wrapped, items) << where.toStdString() << ": wrappers and engine items differ";
}

// The result borrows its pointers. They stay valid only while some shared pointer, in the list or
// elsewhere, still owns the wrappers, so use it at once and don't store it.
template <typename Wrapper> QVector<Wrapper*> RawPointers(const QList<QSharedPointer<Wrapper>>& list)
{
    QVector<Wrapper*> raw;
    for (const QSharedPointer<Wrapper>& wrapper : list)
        raw.append(wrapper.data());
    return raw;
}

// Unlike ExpectSameItems, position counts here: wrapper i must hold the engine effect that get(i)
// returns. Filter and Fx are named by the caller, and Get is deduced from the lambda.
template <typename Filter, typename Fx, typename Get>
void ExpectSameEffects(const QList<QSharedPointer<Filter>>& filters, int32_t count, Get get,
                       const QString& where)
{
    EXPECT_EQ(filters.size(), count) << where.toStdString() << ": effect wrapper count";
    // Running to the smaller count keeps at(i) in range after a count mismatch. With 3 wrappers
    // and 2 engine effects, the count check fails and effects 0 and 1 are still compared.
    for (int32_t i = 0; i < std::min<int32_t>(count, filters.size()); ++i)
        EXPECT_EQ(EngineOf<Fx>(filters.at(i).data()), get(i)) << where.toStdString() << ": effect " << i;
}

// Checks identity first, then clips by position, transitions by cut and, on video tracks, the
// overlay items as sets. A failing ASSERT here leaves only this function: the rest of this track
// is skipped, but the caller goes on to its next track.
inline void ExpectTrackMatches(CJNTrack* track, CNvProjTrack* engine, const QString& where)
{
    EXPECT_EQ(EngineOf<CNvProjTrack>(track), engine) << where.toStdString();
    // Without an engine track there is nothing more to compare. The identity check above has
    // already failed if the wrapper does hold one.
    if (!engine)
        return;
    const JNClipList& clips = track->clipList();
    // Fatal for this track because the loop below indexes the wrapper list with the engine's clip
    // count.
    ASSERT_EQ(clips.size(), engine->GetClipCount()) << where.toStdString() << ": clip wrapper count";
    for (int32_t i = 0; i < engine->GetClipCount(); ++i) {
        const QString at = where + QStringLiteral(" clip %1").arg(i);
        CJNClip* clip = clips.at(i).data();
        CNvProjClip* expected = engine->GetClipByIndex(i);
        // Identity is fatal as well: timing and effects compared against a different clip would
        // only add misleading failures.
        ASSERT_EQ(EngineOf<CNvProjClip>(clip), expected) << at.toStdString() << ": identity";
        EXPECT_EQ(clip->getTrack(), track) << at.toStdString() << ": owning track";
        EXPECT_EQ(clip->getIndex(), i) << at.toStdString();
        EXPECT_EQ(clip->getInPoint(), expected->GetInPoint()) << at.toStdString();
        EXPECT_EQ(clip->getOutPoint(), expected->GetOutPoint()) << at.toStdString();
        EXPECT_EQ(clip->getTrimIn(), expected->GetTrimIn()) << at.toStdString();
        EXPECT_EQ(clip->getTrimOut(), expected->GetTrimOut()) << at.toStdString();
        // Gaps between clips are allowed and overlaps are not. After a clip that ends at 100, a
        // next in point of 100 or 150 passes and 90 fails.
        if (i > 0) {
            EXPECT_LE(clips.at(i - 1)->getOutPoint(), clip->getInPoint()) << at.toStdString() << ": order";
        }
        EXPECT_EQ(clip->getClipKind(), track->getTrackKind()) << at.toStdString();
        // Kind 0 is handled as video and other kinds as audio. static_cast makes no runtime check,
        // so the kind is what decides whether the casts below fit the objects.
        if (clip->getClipKind() == 0) {
            auto* video = static_cast<CJNVideoClip*>(clip);
            auto* engineVideo = static_cast<CNvProjVideoClip*>(expected);
            ExpectSameEffects<CJNVideoClipFilter, CNvProjVideoFx>(
                video->fxList(), engineVideo->GetFxCount(),
                [&](int32_t k) { return engineVideo->GetFxByIndex(k); }, at + QStringLiteral(" effects"));
            ExpectSameEffects<CJNVideoClipFilter, CNvProjVideoFx>(
                video->rawFxList(), engineVideo->GetRawFxCount(),
                [&](int32_t k) { return engineVideo->GetRawFxByIndex(k); },
                at + QStringLiteral(" raw effects"));
        } else {
            auto* audio = static_cast<CJNAudioClip*>(clip);
            // Audio effects are read through the base engine clip, so the engine side needs no
            // cast in this branch.
            ExpectSameEffects<CJNAudioClipFilter, CNvProjAudioFx>(
                audio->fxList(), expected->GetAudioFxCount(),
                [&](int32_t k) { return expected->GetAudioFxByIndex(k); },
                at + QStringLiteral(" audio effects"));
        }
    }
    // Transitions: one wrapper per engine transition, under its cut, and no other entry.
    int engineTransitions = 0;
    // Cut n lies between clips n and n + 1, so 3 clips have cuts 0 and 1. Writing the bound as cut
    // + 1 also gives no rounds for a track with no clips or one clip.
    for (int32_t cut = 0; cut + 1 < engine->GetClipCount(); ++cut) {
        CNvProjTransition* transition = engine->GetTransitionBySourceClipIndex(cut);
        if (!transition)
            continue;
        ++engineTransitions;
        EXPECT_EQ(EngineOf<CNvProjTransition>(track->getTransitionByIndex(cut)), transition)
            << where.toStdString() << ": transition at cut " << cut;
    }
    // The loop above looks only at cuts where the engine has a transition, so a leftover wrapper
    // would pass it. The size finds it: with an engine transition at cut 0 alone and map entries
    // at 0 and 2, 2 is compared with 1.
    EXPECT_EQ(track->transitionMap().size(), engineTransitions)
        << where.toStdString() << ": transition entries";
    // Names the cut of an entry whose wrapper has lost its engine transition, which the size check
    // alone can't tell.
    for (auto it = track->transitionMap().cbegin(); it != track->transitionMap().cend(); ++it)
        EXPECT_NE(EngineOf<CNvProjTransition>(it.value().data()), nullptr)
            << where.toStdString() << ": detached transition wrapper at cut " << it.key();

    // Stickers, captions and compound captions are read through the video track types, so other
    // tracks end here and the casts below are not reached for them.
    if (track->getTrackKind() != 0)
        return;
    auto* video = static_cast<CJNVideoTrack*>(track);
    auto* engineVideo = static_cast<CNvProjVideoTrack*>(engine);
    // The three overlay lists are compared as sets, so the wrappers may be kept in a different
    // order from the engine's first/next walk.
    ExpectSameItems(RawPointers(video->getStickers()),
                    Walk<CNvProjTrackAnimatedSticker>([&] { return engineVideo->GetFirstAnimatedSticker(); },
                                                      [&](CNvProjTrackAnimatedSticker* s) {
                                                          return engineVideo->GetNextAnimatedSticker(s);
                                                      }),
                    where + QStringLiteral(" stickers"));
    ExpectSameItems(
        RawPointers(video->getCaptions()),
        Walk<CNvProjTrackCaption>([&] { return engineVideo->GetFirstCaption(); },
                                  [&](CNvProjTrackCaption* c) { return engineVideo->GetNextCaption(c); }),
        where + QStringLiteral(" captions"));
    ExpectSameItems(RawPointers(video->getCompoundCaptions()),
                    Walk<CNvProjTrackCompoundCaption>([&] { return engineVideo->GetFirstCompoundCaption(); },
                                                      [&](CNvProjTrackCompoundCaption* c) {
                                                          return engineVideo->GetNextCompoundCaption(c);
                                                      }),
                    where + QStringLiteral(" compound captions"));
}

inline QString Number(double value)
{
    // Nine significant digits are enough to tell two different floats apart: 0.1f gives
    // 0.100000001, while the double 0.1 gives 0.1. Doubles that differ only beyond the ninth digit
    // give the same text.
    return QString::number(value, 'g', 9);
}

inline QString RegionsText(const CNvMaskGeneratorRegionInfo* regions)
{
    // regions must not be null; both callers test it first. Vertices, ellipse and transform run
    // into one comma-separated list per region, in that fixed order, and no regions at all gives
    // "regions {}".
    QStringList parts;
    for (const SNvMaskRegion& region : regions->Regions()) {
        QStringList numbers;
        for (float v : region.vertices)
            numbers << Number(v);
        for (float v : region.ellipse)
            numbers << Number(v);
        for (float v : region.transform)
            numbers << Number(v);
        parts << QStringLiteral("shape %1 [%2]").arg(region.shapeType).arg(numbers.join(QLatin1Char(',')));
    }
    return QStringLiteral("regions {") + parts.join(QStringLiteral("; ")) + QLatin1Char('}');
}

inline QString ParamValueText(const SNvFxParamVal& value)
{
    // The type tag selects which payload member is read. The texts also keep types apart: an int 2
    // prints as 2 and a menu index 2 as "menu 2", while an empty string prints as a pair of quotes
    // and so differs from "none".
    switch (value.type) {
    case NV_FX_PARAM_TYPE_INT:
        return QString::number(value.payload.intValue);
    case NV_FX_PARAM_TYPE_FLOAT:
        return Number(value.payload.floatValue);
    case NV_FX_PARAM_TYPE_BOOL:
        return value.payload.boolValue ? QStringLiteral("true") : QStringLiteral("false");
    case NV_FX_PARAM_TYPE_MENU:
        return QStringLiteral("menu ") + QString::number(value.payload.menuIndex);
    case NV_FX_PARAM_TYPE_STRING:
        return QLatin1Char('"') + value.text + QLatin1Char('"');
    case NV_FX_PARAM_TYPE_COLOR:
        return QStringLiteral("rgba(%1,%2,%3,%4)")
            .arg(Number(value.payload.color[0]), Number(value.payload.color[1]),
                 Number(value.payload.color[2]), Number(value.payload.color[3]));
    case NV_FX_PARAM_TYPE_POSITION2D:
        return QStringLiteral("(%1,%2)").arg(Number(value.payload.position[0]),
                                             Number(value.payload.position[1]));
    case NV_FX_PARAM_TYPE_POSITION3D:
        return QStringLiteral("(%1,%2,%3)")
            .arg(Number(value.payload.position[0]), Number(value.payload.position[1]),
                 Number(value.payload.position[2]));
    case NV_FX_PARAM_TYPE_ARBITRARY_DATA: {
        // Only mask regions are written out in full. For other data just its presence is recorded,
        // so a change inside such data does not alter the dump. An address would be no substitute,
        // since it can differ between equal models.
        const CNvMaskGeneratorRegionInfo* regions = NvAsMaskRegionInfo(value.data.Get());
        if (!regions)
            return value.data ? QStringLiteral("data") : QStringLiteral("no data");
        return RegionsText(regions);
    }
    case NV_FX_PARAM_TYPE_NONE:
        return QStringLiteral("none");
    default:
        // A type not handled above still leaves its number and whether it carries data, so a
        // change of type shows in the text.
        return QStringLiteral("type %1%2")
            .arg(value.type)
            .arg(value.data ? QStringLiteral(" data") : QString());
    }
}

inline void DumpAttributes(QTextStream& out, CNvProjObject* object, const QString& indent)
{
    // A null object writes nothing. Otherwise the lines follow the map's own iteration order, on
    // which the comparison of two dumps relies.
    if (!object)
        return;
    const CNvMap<CNvString, CNvString>& attributes = object->Attributes();
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        out << indent << "attachment " << it.key() << "=" << it.value() << "\n";
}

inline void DumpInstance(QTextStream& out, CNvAppFxInstance* instance, const QString& indent)
{
    // The parameter names come from the description, so an instance without one is left out
    // entirely, including its intensity and region settings.
    if (!instance || !instance->GetDesc())
        return;
    out << indent << "intensity " << Number(instance->GetFilterIntensity()) << " region "
        << instance->GetEnableRegion() << " " << instance->GetReverseRegion() << " "
        << instance->GetIgnoreRegionBackground() << " " << Number(instance->GetRegionFeatherWidth()) << " "
        << instance->GetRegionCoordinateSystemType() << "\n";
    // Starts as null so that a call that sets nothing leads to no region line. The smart pointer
    // holds what came back until the function returns, which keeps region usable for the print
    // below.
    CNvMaskGeneratorRegionInfo* region = nullptr;
    instance->GetRegionData(&region);
    const CNvComPtr<CNvMaskGeneratorRegionInfo> heldRegion =
        CNvComPtr<CNvMaskGeneratorRegionInfo>::Adopt(region);
    if (region)
        out << indent << "region data " << RegionsText(region) << "\n";
    // The description's list sets both which parameters are printed and their order, so a
    // parameter it lists gets a line even if nobody has changed it.
    CNvList<SNvAppFxParamInfo> params;
    instance->GetDesc()->GetParamList(&params);
    for (const SNvAppFxParamInfo& param : params) {
        // A new value for each parameter, so that nothing from the previous one can carry over
        // into this line.
        SNvFxParamVal value;
        instance->GetParamValue(param.name, &value);
        out << indent << "param " << param.name << "=" << ParamValueText(value);
        CNvMap<int64_t, SNvFxParamVal> keys;
        // Keyframes follow the plain value on the same line, each as time and value: a value of
        // 45.5 with keys at 0 and 1000 reads "=45.5 @0:10 @1000:45.5". A parameter without keys
        // ends after its value.
        if (instance->HasKeyFrames(param.name) && instance->GetKeyFrames(param.name, &keys))
            for (auto it = keys.cbegin(); it != keys.cend(); ++it)
                out << " @" << it.key() << ":" << ParamValueText(it.value());
        out << "\n";
    }
}

inline void DumpFilter(QTextStream& out, CJNFilter* filter, CNvProjAppFx* fx, const QString& indent)
{
    out << indent << "fx " << (fx ? fx->GetFxName() : QStringLiteral("<none>"));
    if (filter)
        out << " wrapper " << filter->getName();
    out << "\n";
    if (filter) {
        const JNExpressionVariables vars = filter->getExpressionVariables();
        QList<CNvByteArray> names = vars.keys();
        // Sorting the names makes the text independent of the order in which the container returns
        // its keys.
        std::sort(names.begin(), names.end());
        for (const CNvByteArray& name : names)
            out << indent << "  exprVar " << name << " type " << vars.value(name).Type() << " "
                << vars.value(name).ToString() << "\n";
    }
    if (fx) {
        DumpInstance(out, fx->GetInstance(), indent + QStringLiteral("  "));
        DumpAttributes(out, fx, indent + QStringLiteral("  "));
    }
}

// Goes through the engine's effects in order and looks up each wrapper by identity, not by index.
// A wrapper list in a different order therefore gives the same text; ExpectSameEffects is what
// checks the order.
template <typename Filter, typename Fx, typename Get>
void DumpEffects(QTextStream& out, const char* title, const QList<QSharedPointer<Filter>>& filters,
                 int32_t count, Get get)
{
    for (int32_t i = 0; i < count; ++i) {
        Fx* fx = get(i);
        Filter* wrapper = nullptr;
        for (const QSharedPointer<Filter>& filter : filters)
            if (EngineOf<Fx>(filter.data()) == fx)
                wrapper = filter.data();
        out << "      " << title << " " << i << "\n";
        DumpFilter(out, wrapper, fx, QStringLiteral("        "));
    }
}

// engine must not be null, but clip may be: the engine's values are then printed with "no wrapper"
// in place of the paths.
inline void DumpClip(QTextStream& out, CJNClip* clip, CNvProjClip* engine)
{
    float left = 0;
    float right = 0;
    engine->GetVolumeGain(&left, &right);
    out << "    clip " << engine->GetIndex() << " " << engine->GetFilePath() << " in " << engine->GetInPoint()
        << " out " << engine->GetOutPoint() << " trim " << engine->GetTrimIn() << ".." << engine->GetTrimOut()
        << " speed " << Number(engine->GetSpeed()) << " curve \"" << engine->GetCurvesVariableSpeedString()
        << "\" pitch " << engine->IsKeepAudioPitch() << " gain " << Number(left) << "/" << Number(right)
        << " fades " << engine->GetAudioFadeInDuration() << "/" << engine->GetAudioFadeOutDuration() << "\n";
    if (clip)
        out << "      wrapper path " << clip->getPath() << " original " << clip->getOriginalPath()
            << " reversed " << clip->getReversedPath() << "\n";
    else
        out << "      no wrapper\n";
    DumpAttributes(out, engine, QStringLiteral("      "));
    // The engine's clip type decides here, because there may be no wrapper to ask. Casting a null
    // clip gives null again, so the wrapper tests below still work.
    if (engine->GetClipType() == NV_CLIP_TYPE_VIDEO) {
        auto* video = static_cast<CNvProjVideoClip*>(engine);
        auto* wrapper = static_cast<CJNVideoClip*>(clip);
        CNvRectF start;
        CNvRectF end;
        video->GetImageMotionROI(&start, &end);
        out << "      rotation " << video->GetExtraVideoRotation() << " blend " << video->GetBlendingMode()
            << " freeze " << video->IsClipFreezeFrameEnabled() << "@" << video->GetClipFreezeFrameTrimPos()
            << " motion " << video->IsImageMotionAnimationEnabled() << " roi " << Number(start.left) << ","
            << Number(start.top) << "," << Number(start.right) << "," << Number(start.bottom) << " "
            << Number(end.left) << "," << Number(end.top) << "," << Number(end.right) << ","
            << Number(end.bottom) << " raw " << video->IsOriginalRender() << " positioner "
            << video->IsPositionerEnabled() << "\n";
        // These values live in the wrapper and not in the engine clip, so without a wrapper the
        // line is missing.
        if (wrapper)
            out << "      clipType " << wrapper->getClipType() << " crop "
                << Number(wrapper->getCropTranslation().x()) << ","
                << Number(wrapper->getCropTranslation().y()) << " x" << Number(wrapper->getCropScale())
                << " blank " << wrapper->blankClip << " splitAudio " << wrapper->splitAudio << "\n";
        // Stands in for the wrapper's lists when there is no wrapper. The engine's effects are
        // then still listed, each without a wrapper name.
        const JNVideoClipFilterList none;
        DumpEffects<CJNVideoClipFilter, CNvProjVideoFx>(out, "videoFx", wrapper ? wrapper->fxList() : none,
                                                        video->GetFxCount(),
                                                        [&](int32_t k) { return video->GetFxByIndex(k); });
        DumpEffects<CJNVideoClipFilter, CNvProjVideoFx>(out, "rawFx", wrapper ? wrapper->rawFxList() : none,
                                                        video->GetRawFxCount(),
                                                        [&](int32_t k) { return video->GetRawFxByIndex(k); });
        // The positioner effect is fetched on its own, and only when enabled. It is printed with a
        // null wrapper, so its line has no wrapper name.
        if (video->IsPositionerEnabled()) {
            out << "      positioner\n";
            DumpFilter(out, nullptr, video->GetPositionerFx(), QStringLiteral("        "));
        }
    } else {
        auto* wrapper = static_cast<CJNAudioClip*>(clip);
        const JNAudioClipFilterList none;
        DumpEffects<CJNAudioClipFilter, CNvProjAudioFx>(
            out, "audioFx", wrapper ? wrapper->fxList() : none, engine->GetAudioFxCount(),
            [&](int32_t k) { return engine->GetAudioFxByIndex(k); });
    }
}

// Shared by track effects, stickers, captions and compound captions through their common engine
// base. kind is only the label that tells them apart in the text; the callers add what is
// particular to each.
inline void DumpTrackFilter(QTextStream& out, const char* kind, CNvProjTrackFilter* item)
{
    out << "    " << kind << " in " << item->GetInPoint() << " out " << item->GetOutPoint() << " z "
        << Number(item->GetZValue()) << " affinity " << item->IsClipAffinityEnabled() << " fx "
        << item->GetFxName() << "\n";
    DumpInstance(out, item->GetInstance(), QStringLiteral("      "));
    DumpAttributes(out, item, QStringLiteral("      "));
}

// engine must not be null. A null track leaves out the wrapper data and still prints the engine's
// side in full.
inline void DumpTrack(QTextStream& out, CJNTrack* track, CNvProjTrack* engine)
{
    float left = 0;
    float right = 0;
    engine->GetVolumeGain(&left, &right);
    out << (engine->GetTrackType() == 0 ? "  videoTrack " : "  audioTrack ") << engine->GetTrackIndex()
        << " length " << engine->GetTrackLength() << " gain " << Number(left) << "/" << Number(right);
    if (track)
        out << " uiIndex " << track->uiIndex << " preview " << track->isPreview();
    out << "\n";
    DumpAttributes(out, engine, QStringLiteral("    "));
    for (int32_t i = 0; i < engine->GetClipCount(); ++i) {
        CNvProjClip* clip = engine->GetClipByIndex(i);
        // Reset for each clip, so a clip without a matching wrapper is passed on with null and not
        // with the previous clip's wrapper.
        CJNClip* wrapper = nullptr;
        if (track)
            for (const QSharedPointer<CJNClip>& candidate : track->clipList())
                if (EngineOf<CNvProjClip>(candidate.data()) == clip)
                    wrapper = candidate.data();
        DumpClip(out, wrapper, clip);
    }
    for (int32_t cut = 0; cut + 1 < engine->GetClipCount(); ++cut) {
        CNvProjTransition* transition = engine->GetTransitionBySourceClipIndex(cut);
        if (!transition)
            continue;
        QString name = transition->GetFxName();
        if (transition->GetTransitionType() == 0) {
            auto* video = static_cast<CNvProjVideoTransition*>(transition);
            // The prefix keeps a packaged transition distinct from a built-in one even if the id
            // and the effect name were the same text.
            if (video->GetEffectKind() == NV_TRANSITION_PACKAGED)
                name = QStringLiteral("package ") + video->GetPackageId();
        }
        out << "    transition " << cut << " " << name << " duration " << transition->GetDuration()
            << " match " << transition->GetMatchMode();
        // The track is tested before it is asked for the wrapper. With no track or no wrapper, the
        // line ends after the match mode.
        if (CJNTransition* wrapper = track ? track->getTransitionByIndex(cut) : nullptr) {
            out << " wrapper " << wrapper->getCreationName();
            if (wrapper->getTransitionType() == 0)
                out << " display \"" << static_cast<CJNVideoTransition*>(wrapper)->getDisplayName() << "\"";
        }
        out << "\n";
    }
    // What follows casts to the video track types, so this return has to stay ahead of it.
    if (engine->GetTrackType() != 0)
        return;
    auto* video = static_cast<CNvProjVideoTrack*>(engine);
    for (CNvProjTrackFilter* fx = engine->GetFirstTrackVideoFx(); fx; fx = engine->GetNextTrackVideoFx(fx))
        DumpTrackFilter(out, "trackFx", fx);
    for (CNvProjTrackAnimatedSticker* s = video->GetFirstAnimatedSticker(); s;
         s = video->GetNextAnimatedSticker(s)) {
        DumpTrackFilter(out, "sticker", s);
        // Reuses the variables that held the track's gain. That is fine only because the track
        // line has already been written; a later use of left and right would see the last
        // sticker's gain.
        s->GetVolumeGain(&left, &right);
        out << "      package " << s->GetPackageId() << " gain " << Number(left) << "/" << Number(right)
            << " animations \"" << s->GetPeriodAnimationId() << "\" \"" << s->GetInAnimationId() << "\" \""
            << s->GetOutAnimationId() << "\"\n";
    }
    // track may be null, and the cast keeps it null, which the two tests of videoTrack below
    // depend on.
    auto* videoTrack = static_cast<CJNVideoTrack*>(track);
    for (CNvProjTrackCaption* c = video->GetFirstCaption(); c; c = video->GetNextCaption(c)) {
        DumpTrackFilter(out, "caption", c);
        // A caption item without a caption object gets no text line, though its timing and
        // parameters are already printed above.
        if (CNvProjCaption* caption = c->GetCaption())
            out << "      text \"" << caption->GetText() << "\" modular " << caption->IsModular() << "\n";
        if (videoTrack)
            for (const QSharedPointer<CJNTrackCaption>& wrapper : videoTrack->getCaptions())
                if (EngineOf<CNvProjTrackCaption>(wrapper.data()) == c)
                    out << "      voice " << wrapper->isVoiceIdentified() << " related " << wrapper->related
                        << "\n";
    }
    for (CNvProjTrackCompoundCaption* c = video->GetFirstCompoundCaption(); c;
         c = video->GetNextCompoundCaption(c)) {
        DumpTrackFilter(out, "compoundCaption", c);
        out << "      package " << c->GetPackageId() << " clip duration " << c->GetClipDuration() << "\n";
        if (videoTrack)
            for (const QSharedPointer<CJNTrackCompoundCaption>& wrapper : videoTrack->getCompoundCaptions())
                if (EngineOf<CNvProjTrackCompoundCaption>(wrapper.data()) == c)
                    out << "      display \"" << wrapper->getDisplayName() << "\"\n";
        // Index and render order are printed separately, so reordering the items for drawing shows
        // up even when their texts stay the same.
        for (int32_t k = 0; k < c->GetItemCount(); ++k) {
            const SNvColor colour = c->GetTextColor(k);
            out << "      item " << k << " order " << c->GetItemRenderOrder(k) << " text \"" << c->GetText(k)
                << "\" font \"" << c->GetFontFamily(k) << "\" colour " << Number(colour.r) << ","
                << Number(colour.g) << "," << Number(colour.b) << "," << Number(colour.a) << "\n";
            DumpInstance(out, c->GetItemInstance(k), QStringLiteral("        "));
        }
    }
}

} // namespace invariants_detail

// Fails the current test (non-fatally) wherever wrappers and engine disagree.
inline void ExpectWrappersMatchEngine(CJNTimeline& timeline)
{
    using namespace invariants_detail;
    CNvProjTimeline* engine = EngineOf<CNvProjTimeline>(&timeline);
    if (!engine) {
        // A wrapper without an engine timeline has nothing to compare, but it must then report a
        // duration of 0.
        EXPECT_EQ(timeline.getDuration(), 0);
        return;
    }
    // Track counts are fatal because the loops below use the engine's counts to index the
    // wrappers. The ASSERT returns from this function only: the calling test carries on, already
    // marked as failed.
    ASSERT_EQ(timeline.videoTrackCount(), engine->GetVideoTrackCount());
    ASSERT_EQ(timeline.audioTrackCount(), engine->GetAudioTrackCount());
    for (int32_t i = 0; i < engine->GetVideoTrackCount(); ++i) {
        CJNVideoTrack* track = timeline.getVideoTrackByIndex(uint32_t(i));
        ASSERT_NE(track, nullptr) << "video track wrapper " << i;
        EXPECT_EQ(track->getIndex(), i);
        ExpectTrackMatches(track, engine->GetVideoTrackByIndex(i), QStringLiteral("video track %1").arg(i));
    }
    for (int32_t i = 0; i < engine->GetAudioTrackCount(); ++i) {
        CJNAudioTrack* track = timeline.getAudioTrackByIndex(uint32_t(i));
        ASSERT_NE(track, nullptr) << "audio track wrapper " << i;
        ExpectTrackMatches(track, engine->GetAudioTrackByIndex(i), QStringLiteral("audio track %1").arg(i));
    }
    // Timeline filters belong to no track, so they are compared once here, as a set.
    QVector<CJNTimelineFilter*> filters;
    timeline.getTimelineFilters(filters);
    ExpectSameItems(filters,
                    Walk<CNvProjTimelineVideoFx>(
                        [&] { return engine->GetFirstTimelineVideoFx(); },
                        [&](CNvProjTimelineVideoFx* fx) { return engine->GetNextTimelineVideoFx(fx); }),
                    QStringLiteral("timeline filters"));
}

// The whole model of the timeline as text (engine values first, wrapper data beside them).
inline QString DumpModel(CJNTimeline& timeline)
{
    using namespace invariants_detail;
    QString text;
    // Declared after text, which it writes into, so the string outlives the stream.
    QTextStream out(&text);
    CNvProjTimeline* engine = EngineOf<CNvProjTimeline>(&timeline);
    out << "timeline";
    if (!engine) {
        out << " detached\n";
        // The returned string is made before the stream is destroyed, so a flush left to its
        // destructor could come too late. The same holds for the flush at the end.
        out.flush();
        return text;
    }
    const SNvVideoResolution& video = engine->GetVideoResolution();
    // The frame rate is written as its two integers, so no rounding can hide a change: 30000/1001
    // stays distinct from 2997/100.
    out << " " << video.width << "x" << video.height << " fps " << engine->GetFps().num << "/"
        << engine->GetFps().den << " duration " << timeline.getDuration() << " preview "
        << timeline.isPreviewMode() << "\n";
    DumpAttributes(out, engine, QStringLiteral("  "));
    // Video tracks come before audio tracks, each by index, which keeps the order of sections the
    // same from dump to dump.
    for (int32_t i = 0; i < engine->GetVideoTrackCount(); ++i)
        DumpTrack(out, timeline.getVideoTrackByIndex(uint32_t(i)), engine->GetVideoTrackByIndex(i));
    for (int32_t i = 0; i < engine->GetAudioTrackCount(); ++i)
        DumpTrack(out, timeline.getAudioTrackByIndex(uint32_t(i)), engine->GetAudioTrackByIndex(i));
    QVector<CJNTimelineFilter*> filters;
    timeline.getTimelineFilters(filters);
    for (CNvProjTimelineVideoFx* fx = engine->GetFirstTimelineVideoFx(); fx;
         fx = engine->GetNextTimelineVideoFx(fx)) {
        // Starts as null for each effect. If no filter wraps it, the interface fields are left out
        // and DumpFilter prints the engine's side alone.
        CJNTimelineFilter* wrapper = nullptr;
        for (CJNTimelineFilter* filter : filters)
            if (EngineOf<CNvProjTimelineVideoFx>(filter) == fx)
                wrapper = filter;
        out << "  timelineFx in " << fx->GetInPoint() << " out " << fx->GetOutPoint() << " z "
            << Number(fx->GetZValue());
        if (wrapper)
            out << " uiIndex " << wrapper->uiIndex << " uiType " << wrapper->uiType << " display \""
                << wrapper->displayName << "\" preview " << wrapper->isPreview;
        out << "\n";
        DumpFilter(out, wrapper, fx, QStringLiteral("    "));
    }
    out.flush();
    return text;
}

} // namespace vantrel::test

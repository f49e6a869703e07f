// CNvProjTrack's effect lists and SNvTrackCallback, and the video track's stickers, captions and
// compound captions.

#include "engine/effects/nv_effect_settings.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_result.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/project/nv_app_fx_desc.h"
#include "engine/project/nv_asset_package_manager.h"
#include "engine/project/nv_fx_description.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_context.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"
#include "engine/project/nv_proj_track_sticker.h"
#include "engine/project/nv_proj_transition.h"

#include <algorithm>
#include <cmath>
#include <set>

// Lists.

void CNvProjTrack::ClearEffectLists(CNvStreamingContext* streamingContext)
{
    using Map = CNvInPointList<CNvProjTrackFilter>::Map;
    // Declared outside the locked block so that the references taken here outlive the lock, and
    // Detach does not run while engine threads wait for the mutex.
    Map taken[4];
    {
        std::lock_guard<std::mutex> lock(m_fxMutex);
        SNvTrackFxList* lists[4] = {m_videoFxList, m_stickerList, m_captionList, m_compoundList};
        for (int i = 0; i < 4; ++i)
            lists[i]->entries.TakeAll(&taken[i]);
        // The id maps hold bare pointers, so they are emptied in the same locked section as the
        // lists; a lookup by id must not find an object that is about to be detached.
        m_videoFxMap.clear();
        m_stickerMap.clear();
        m_captionMap.clear();
        m_itemMap.clear();
    }
    // Out of every list: no engine thread reaches them any more.
    for (Map& map : taken) {
        for (auto& entry : map)
            entry.second->Detach(streamingContext);
    }
}

CNvProjTrackFilter* CNvProjTrack::GetFirstTrackVideoFx() const
{
    return IsDetached() ? nullptr : NvTrackFxListFirst(m_videoFxList);
}

CNvProjTrackFilter* CNvProjTrack::GetNextTrackVideoFx(CNvProjTrackFilter* fx) const
{
    return IsDetached() ? nullptr : NvTrackFxListNext(m_videoFxList, fx);
}

// Compares the lists with the id maps in both directions: each listed effect must be mapped under
// its id, and the sizes must then agree. The first mismatch writes the error text and ends the
// check; on success the text is left alone.
bool CNvProjTrack::CheckEffectLists(CNvString* error) const
{
    std::lock_guard<std::mutex> lock(m_fxMutex);
    // One set for all four lists: an id shared by a sticker and a caption is caught here, although
    // each of their maps would look correct on its own.
    std::set<int64_t> ids;
    const SNvTrackFxList* lists[4] = {m_videoFxList, m_stickerList, m_captionList, m_compoundList};
    const CNvMap<int64_t, CNvProjTrackFilter*>* maps[3] = {&m_videoFxMap, &m_stickerMap, &m_captionMap};
    size_t items = 0;
    for (int i = 0; i < 4; ++i) {
        for (const auto& entry : lists[i]->entries.Entries()) {
            CNvProjTrackFilter* object = entry.second.Get();
            if (object->IsDetached() || object->GetTrack() != this) {
                *error = QString("track %1: a track effect is detached or owned elsewhere").arg(m_trackIndex);
                return false;
            }
            if (i < 3) {
                // An effect without an instance is looked up as -1, so it fails unless the map
                // really holds it under that id.
                const int64_t id = object->GetInstance() ? object->GetInstance()->GetEffectId() : -1;
                if (!ids.insert(id).second || maps[i]->value(id) != object) {
                    *error =
                        QString("track %1: effect id %2 duplicated or not mapped").arg(m_trackIndex).arg(id);
                    return false;
                }
            } else {
                auto* compound = static_cast<CNvProjTrackCompoundCaption*>(object);
                for (int32_t k = 0; k < compound->GetItemCount(); ++k) {
                    const int64_t id = compound->GetItemInstance(k)->GetEffectId();
                    const auto it = m_itemMap.find(id);
                    // An item's map entry must name both its compound caption and its index there,
                    // because lookups use that index to fetch the item's instance.
                    if (!ids.insert(id).second || it == m_itemMap.end() || it->second.first != compound ||
                        it->second.second != k) {
                        *error = QString("track %1: item id %2 duplicated or not mapped")
                                     .arg(m_trackIndex)
                                     .arg(id);
                        return false;
                    }
                    ++items;
                }
            }
        }
        // Every listed effect has been found in the map under an id of its own, so equal sizes
        // rule out leftovers. With 3 listed effects and 4 map entries, one entry points to
        // something no longer listed.
        if (i < 3 && size_t(maps[i]->size()) != lists[i]->entries.Size()) {
            *error = QString("track %1: an id map holds an effect its list does not").arg(m_trackIndex);
            return false;
        }
    }
    // Compound captions are mapped per item, so the comparison uses the items counted over all of
    // them, not the number of list entries.
    if (m_itemMap.size() != items) {
        *error =
            QString("track %1: the item map holds items of no listed compound caption").arg(m_trackIndex);
        return false;
    }
    return true;
}

// SNvTrackCallback.

void CNvProjTrack::GetFxIds(CNvVector<int64_t>* ids)
{
    // Appends ids in a fixed sequence of groups: video effects, stickers, captions, then compound
    // caption items. Ordering by z applies within a group, so a sticker with a low z still follows
    // every video effect. Ids already in the vector stay.
    if (!ids || m_trackType != NV_TRACK_TYPE_VIDEO || !m_timeline)
        return;
    struct SVideoKey
    {
        // z in steps of 1e-4: a transitive key, as the timeline orders its effects, where "closer than
        // 1e-4" would not be transitive.
        double zStep;
        int64_t sequenceNumber;
        int64_t id;
    };
    using Entry = std::pair<float, int64_t>;
    std::vector<SVideoKey> video;
    std::vector<Entry> stickers;
    std::vector<Entry> captions;
    std::vector<Entry> items;
    // Entries without an instance have no id to report and are left out.
    auto collect = [&](const SNvTrackFxList* list, std::vector<Entry>* out) {
        for (const auto& entry : list->entries.Entries()) {
            if (const CNvAppFxInstance* instance = entry.second->GetInstance())
                out->emplace_back(entry.second->GetZValue(), instance->GetEffectId());
        }
    };
    {
        // Each list is read in a locked section of its own and sorting waits until all are
        // released, which keeps the lock times short. The result is therefore consistent per list,
        // not one snapshot across the four.
        std::lock_guard<std::mutex> lock(m_fxMutex);
        for (const auto& entry : m_videoFxList->entries.Entries()) {
            // With z values 0.50004, 0.50008 and 0.50012 the steps are 5000, 5000 and 5001: the
            // first two tie and fall back to the sequence number, while the third comes later
            // whatever its number.
            if (const CNvAppFxInstance* instance = entry.second->GetInstance())
                video.push_back({std::floor(double(entry.second->GetZValue()) * 1e4),
                                 instance->GetSequenceNumber(), instance->GetEffectId()});
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_fxMutex);
        collect(m_stickerList, &stickers);
    }
    {
        std::lock_guard<std::mutex> lock(m_fxMutex);
        collect(m_captionList, &captions);
    }
    {
        std::lock_guard<std::mutex> lock(m_fxMutex);
        for (const auto& entry : m_compoundList->entries.Entries()) {
            auto* compound = static_cast<CNvProjTrackCompoundCaption*>(entry.second.Get());
            // Items are first put in render order within their compound caption. They all get the
            // compound's z, so the later stable sort by z moves them as a block and keeps that
            // order: items 11 and 12 with render orders 2 and 1 come out as 12, 11.
            std::vector<std::pair<int32_t, int64_t>> ordered;
            for (int32_t k = 0; k < compound->GetItemCount(); ++k)
                ordered.emplace_back(compound->GetItemRenderOrder(k),
                                     compound->GetItemInstance(k)->GetEffectId());
            std::stable_sort(ordered.begin(), ordered.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            for (const auto& item : ordered)
                items.emplace_back(compound->GetZValue(), item.second);
        }
    }
    std::stable_sort(video.begin(), video.end(), [](const SVideoKey& a, const SVideoKey& b) {
        if (a.zStep != b.zStep)
            return a.zStep < b.zStep;
        return a.sequenceNumber < b.sequenceNumber;
    });
    for (const SVideoKey& key : video)
        ids->append(key.id);
    for (std::vector<Entry>* list : {&stickers, &captions, &items}) {
        // Here z is compared exactly, without steps. Equal values keep the order in which they
        // were collected, which is in-point order for stickers and captions.
        std::stable_sort(list->begin(), list->end(),
                         [](const Entry& a, const Entry& b) { return a.first < b.first; });
        for (const Entry& entry : *list)
            ids->append(entry.second);
    }
}

bool CNvProjTrack::GetFxDescription(int64_t effectId, SNvFxDescription* description)
{
    if (!description || m_trackType != NV_TRACK_TYPE_VIDEO)
        return false;
    // A counted reference taken under the lock: the instance has to stay alive for the work below,
    // which runs after the mutex is released.
    CNvComPtr<CNvAppFxInstance> instance;
    int64_t inPoint = 0;
    int64_t outPoint = 0;
    uint8_t captionFlag = 0;
    uint8_t stickerFlag = 0;
    const CNvMap<int64_t, CNvProjTrackFilter*>* maps[3] = {&m_videoFxMap, &m_stickerMap, &m_captionMap};
    // The mutex is taken anew for each map and released at the end of each pass, also on continue.
    // The loop index doubles as the kind of effect: 1 means sticker, 2 means caption.
    for (int i = 0; i < 3 && !instance; ++i) {
        std::lock_guard<std::mutex> lock(m_fxMutex);
        const auto it = maps[i]->constFind(effectId);
        if (it == maps[i]->constEnd() || !it.value()->GetInstance())
            continue;
        instance = CNvComPtr<CNvAppFxInstance>(it.value()->GetInstance());
        inPoint = it.value()->GetInPoint();
        outPoint = it.value()->GetOutPoint();
        stickerFlag = i == 1;
        captionFlag = i == 2;
    }
    // Items of compound captions live in a map of their own. An item has no range itself, so it
    // reports that of its compound, and it counts as a caption.
    if (!instance) {
        std::lock_guard<std::mutex> lock(m_fxMutex);
        const auto it = m_itemMap.find(effectId);
        if (it != m_itemMap.end()) {
            instance = CNvComPtr<CNvAppFxInstance>(it->second.first->GetItemInstance(it->second.second));
            inPoint = it->second.first->GetInPoint();
            outPoint = it->second.first->GetOutPoint();
            captionFlag = 1;
        }
    }
    if (!instance || !instance->GetDesc())
        return false;
    CNvAppFxDesc* desc = instance->GetDesc();
    INvEffectDescriptor* engineDescriptor = nullptr;
    if (!desc->GetEffectDescriptor(&engineDescriptor) || !engineDescriptor)
        return false;
    // Takes over the reference handed out by the descriptor call, so the later returns release it
    // too.
    CNvComPtr<INvEffectDescriptor> descriptor = CNvComPtr<INvEffectDescriptor>::Adopt(engineDescriptor);
    CNvByteArray name;
    desc->GetEffectName(&name);
    SNvEffectInfo info;
    CNvComPtr<INvEffectContext> effect;
    // An effect context is made only for effects that declare they need one. If the info cannot be
    // read, the description is still delivered, just without a new context.
    if (NV_SUCCEEDED(descriptor->GetEffectInfo(&info)) &&
        (info.flags & NV_VIDEO_EFFECT_FLAG_CONTEXT_REQUIRED)) {
        INvEffectContext* made = nullptr;
        instance->GetEffectInstance(&made, true);
        if (!made)
            return false;
        effect = CNvComPtr<INvEffectContext>::Adopt(made);
    }
    // All writes to the description come after the last failing return, so on false the caller's
    // structure is unchanged.
    description->name = CNvString::fromUtf8(name);
    description->descriptor = descriptor;
    // Without a required context this field keeps whatever the caller had in it.
    if (effect)
        description->effect = effect;
    description->instance = instance;
    description->captionFlag = captionFlag;
    description->stickerFlag = stickerFlag;
    description->inPoint = inPoint;
    description->outPoint = outPoint;
    return true;
}

bool CNvProjTrack::FillFxSettings(int64_t effectId, INvEffectSettings* settings)
{
    if (!settings || m_trackType != NV_TRACK_TYPE_VIDEO)
        return false;
    // Held through the search and the filling, since the maps hold bare pointers and nothing here
    // takes a reference. FillEffectSettings must therefore not lock the fx mutex itself.
    std::lock_guard<std::mutex> lock(m_fxMutex);
    for (const CNvMap<int64_t, CNvProjTrackFilter*>* map : {&m_videoFxMap, &m_stickerMap, &m_captionMap}) {
        const auto it = map->constFind(effectId);
        if (it != map->constEnd()) {
            if (CNvAppFxInstance* instance = it.value()->GetInstance())
                instance->FillEffectSettings(settings);
            // The id was found, so the answer is true even when there is no instance to fill the
            // settings from.
            return true;
        }
    }
    const auto it = m_itemMap.find(effectId);
    if (it == m_itemMap.end())
        return false;
    it->second.first->GetItemInstance(it->second.second)->FillEffectSettings(settings);
    return true;
}

// The property name is ignored and an empty variant comes back for every request.
CNvVariant CNvProjTrack::GetProperty(const CNvString&)
{
    return CNvVariant();
}

// Stickers, captions and compound captions.

void CNvProjVideoTrack::OnVideoSizeChanged(int32_t aspectClass)
{
    if (IsDetached())
        return;
    const int32_t count = GetClipCount();
    for (int32_t i = 0; i < count; ++i) {
        auto* clip = static_cast<CNvProjVideoClip*>(GetClipByIndex(i));
        clip->UpdateImageMotionROI();
        clip->UpdateVideoFxAspectRatio(aspectClass);
        // A transition is looked up by the clip before it, and the last clip has none after it:
        // three clips are asked for indexes 0 and 1 only.
        if (i + 1 < count) {
            if (CNvProjTransition* transition = GetTransitionBySourceClipIndex(i))
                transition->UpdateAspectRatio(aspectClass);
        }
    }
    // The walks below follow the links without taking the fx mutex, so they belong on the thread
    // that edits the lists.
    for (CNvProjTrackFilter* fx = NvTrackFxListFirst(m_videoFxList); fx; fx = fx->Links().next)
        fx->UpdateAspectRatio(aspectClass);
    for (CNvProjTrackFilter* fx = NvTrackFxListFirst(m_captionList); fx; fx = fx->Links().next) {
        auto* caption = static_cast<CNvProjTrackCaption*>(fx);
        // Captions styled by a theme are passed over here. A caption object without a caption part
        // is updated like the others.
        if (!caption->GetCaption() || caption->GetCaption()->GetStyleSource() != NV_CAPTION_STYLE_THEME)
            caption->UpdateAspectRatio(aspectClass);
    }
    for (CNvProjTrackFilter* fx = NvTrackFxListFirst(m_compoundList); fx; fx = fx->Links().next)
        fx->UpdateAspectRatio(aspectClass);
    // Stickers keep their package description; only their fill factor follows the new size.
    if (GetTimeline()) {
        for (CNvProjTrackFilter* fx = NvTrackFxListFirst(m_stickerList); fx; fx = fx->Links().next)
            static_cast<CNvProjTrackAnimatedSticker*>(fx)->UpdateFillMode(GetTimeline()->GetVideoResolution());
    }
}

// Puts a finished object into its list and id map in one locked section, so engine threads see
// either both entries or neither. If the list refuses the object, it is detached here, and callers
// simply return false without detaching it again.
bool CNvProjVideoTrack::FileEffect(SNvTrackFxList* list, CNvMap<int64_t, CNvProjTrackFilter*>* map,
                                   CNvProjTrackFilter* object, int64_t effectId)
{
    bool listed;
    {
        std::lock_guard<std::mutex> lock(FxMutex());
        listed = NvTrackFxListAdd(list, object);
        // An id already mapped keeps its first object. RemoveEffect allows for this by checking
        // whom the entry names before erasing it.
        if (listed && !map->contains(effectId))
            map->insert(effectId, object);
    }
    // Done after the lock is released; the flag is declared outside the block for this purpose.
    if (!listed)
        object->Detach(GetTimeline() ? GetTimeline()->GetStreamingContext() : nullptr);
    return listed;
}

// Takes an object out of list and map, detaches it and returns its follower in the list. Null
// means either that it was the last one or that this list does not hold it. Callers must have
// checked that the object has an instance, as its id is read without a test.
CNvProjTrackFilter* CNvProjVideoTrack::RemoveEffect(SNvTrackFxList* list,
                                                    CNvMap<int64_t, CNvProjTrackFilter*>* map,
                                                    CNvProjTrackFilter* object)
{
    CNvComPtr<CNvProjTrackFilter> removed;
    CNvProjTrackFilter* next;
    {
        std::lock_guard<std::mutex> lock(FxMutex());
        // Ids are numbered per track: another track's object may carry an id listed here.
        if (!list->entries.Contains(object))
            return nullptr;
        const int64_t id = object->GetInstance()->GetEffectId();
        if (map->value(id) == object)
            map->remove(id);
        // Moves the list's reference into the local pointer, so the object survives until it has
        // been detached outside the lock.
        next = list->entries.Remove(object, &removed);
    }
    if (removed)
        removed->Detach(GetTimeline() ? GetTimeline()->GetStreamingContext() : nullptr);
    return next;
}

bool CNvProjVideoTrack::AddAnimatedSticker(int64_t inPoint, int64_t duration, const CNvString& packageId,
                                           bool panoramic, bool custom, const CNvString& customImagePath,
                                           CNvProjTrackAnimatedSticker** sticker)
{
    // Cleared before any check, so a caller never reads a stale pointer after a failure.
    if (sticker)
        *sticker = nullptr;
    if (IsDetached() || !GetTimeline() || inPoint < 0 || duration <= 0)
        return false;
    // Only the start is checked against the timeline: with a duration of 1000, an in-point of 999
    // is accepted even if the sticker runs past the end, while 1000 is refused.
    if (inPoint >= GetTimeline()->GetDuration()) {
        NvError() << "Animated sticker go beyond timeline duration!";
        return false;
    }
    if (packageId.isEmpty())
        return false;
    CNvAssetPackageManager* manager = GetProjContext()->GetAssetPackageManager();
    CNvAnimatedStickerAssetPackage* package =
        manager ? manager->GetAnimatedStickerAssetPackage(packageId) : nullptr;
    if (!package) {
        NvError() << "Invalid animated sticer package id " << packageId;
        return false;
    }
    if (!package->IsUsable()) {
        NvError() << "Animated sticker package " << packageId << " was not in an usable status!";
        return false;
    }
    // The description is picked for the aspect class the timeline has now. A later size change
    // does not read it again; OnVideoSizeChanged only adjusts the sticker's fill mode.
    return CreateTrackSticker(inPoint, duration, packageId,
                              package->ReadStickerDescription(GetTimeline()->GetAspectClass()),
                              package->GetInstallFolder(), panoramic, custom, customImagePath, sticker);
}

bool CNvProjVideoTrack::CreateTrackSticker(int64_t inPoint, int64_t duration, const CNvString& packageId,
                                           const CNvString& description, const CNvString& resourceDir,
                                           bool panoramic, bool custom, const CNvString& customImagePath,
                                           CNvProjTrackAnimatedSticker** sticker)
{
    CNvComPtr<CNvAppFxInstance> instance =
        CNvComPtr<CNvAppFxInstance>::Adopt(CreateVideoAppFxInstance("Storyboard"));
    if (!instance)
        return false;
    // The number is used up even if a later step fails. Ids have to be unique within the track,
    // but gaps do no harm.
    const int64_t effectId = m_nextEffectId++;
    instance->SetEffectId(effectId);
    SNvAnimatedStickerInfo info;
    if (!NvParseAnimatedStickerDescription(description, resourceDir, &info)) {
        NvError() << "Failed to read animated sticker information!";
        return false;
    }
    // Only for stickers that bring an audio file; RemoveAnimatedSticker does the same when one
    // with sound goes.
    if (!info.audioFile.isEmpty())
        Notify();
    if (custom) {
        int32_t width = 0;
        int32_t height = 0;
        if (customImagePath.endsWith(QLatin1String(".caf"), Qt::CaseInsensitive)) {
            INvAnimatedStickerServices* services = NvGetAnimatedStickerServices();
            // A failed query may have left a partial size behind. Width 0 marks the size as
            // unknown, which keeps the height from the description and avoids a division by zero
            // below.
            if (!services || !services->GetCafFrameSize(customImagePath, &width, &height))
                width = 0;
        } else {
            SNvAVFileInfo file{};
            if (NvGetAVFileInfo(customImagePath, &file, 0, 0, nullptr)) {
                width = file.videoStream.width;
                height = file.videoStream.height;
            }
        }
        // Keeps the sticker's width and fits its height to the custom image: a width of 200 with a
        // 400 x 300 image gives 200 * 0.75 = 150.
        if (width != 0)
            info.height = info.width * (float(height) / float(width));
    }
    instance->SetParamBool("Is Animated Sticker", true);
    instance->SetParamString("Description String", description);
    instance->SetParamString("Resource Dir", resourceDir);
    if (custom)
        instance->SetParamString("Ext Image1", customImagePath);
    CNvComPtr<CNvProjTrackAnimatedSticker> made = CNvComPtr<CNvProjTrackAnimatedSticker>::Adopt(
        new CNvProjTrackAnimatedSticker(this, instance.Get(), info, panoramic, GetProjContext()));
    // Range and package id are set before filing, because from then on engine threads can reach
    // the object through the list.
    made->SetRange(inPoint, inPoint + duration);
    made->SetPackageId(packageId);
    if (!FileEffect(m_stickerList, &m_stickerMap, made.Get(), effectId))
        return false;
    // Passes the local reference on to the caller. If no one asked for the sticker, that reference
    // is dropped on return and the list's own keeps the object.
    if (sticker)
        *sticker = made.Detach();
    return true;
}

bool CNvProjVideoTrack::AddCaption(const CNvString& text, int64_t inPoint, int64_t duration, bool panoramic,
                                   const CNvString& captionStylePackageId, CNvProjTrackCaption** caption)
{
    if (caption)
        *caption = nullptr;
    if (IsDetached() || !GetTimeline() || inPoint < 0 || duration <= 0)
        return false;
    if (inPoint >= GetTimeline()->GetDuration()) {
        NvError() << "Timeline caption go beyond timeline duration!";
        return false;
    }
    // An empty style id is passed on as it is; CreateTrackCaption then applies the default
    // description.
    return CreateTrackCaption(text, inPoint, duration, &captionStylePackageId, false, panoramic, caption);
}

bool CNvProjVideoTrack::AddModularCaption(const CNvString& text, int64_t inPoint, int64_t duration,
                                          CNvProjTrackCaption** caption)
{
    if (caption)
        *caption = nullptr;
    if (IsDetached() || !GetTimeline() || inPoint < 0 || duration <= 0)
        return false;
    // Without a style id and with the modular flag set, creation takes the branch that builds a
    // modular description instead of applying a style package.
    return CreateTrackCaption(text, inPoint, duration, nullptr, true, false, caption);
}

bool CNvProjVideoTrack::CreateTrackCaption(const CNvString& text, int64_t inPoint, int64_t duration,
                                           const CNvString* styleId, bool modular, bool panoramic,
                                           CNvProjTrackCaption** caption)
{
    CNvComPtr<CNvAppFxInstance> instance =
        CNvComPtr<CNvAppFxInstance>::Adopt(CreateVideoAppFxInstance("Storyboard"));
    if (!instance)
        return false;
    const int64_t effectId = m_nextEffectId++;
    instance->SetEffectId(effectId);
    instance->SetParamBool("Is Caption", true);
    CNvComPtr<CNvProjTrackCaption> made = CNvComPtr<CNvProjTrackCaption>::Adopt(
        new CNvProjTrackCaption(this, instance.Get(), GetProjContext()));
    // The object exists but is in no list yet, so it has to be detached here. Once this call
    // succeeds, the code below uses GetCaption without testing it.
    if (!made->CreateCaptionPart(text, modular, panoramic)) {
        made->Detach(GetTimeline()->GetStreamingContext());
        return false;
    }
    made->GetCaption()->SetThemeRole(NV_THEME_ROLE_NONE);
    made->SetRange(inPoint, inPoint + duration);
    // The modular flag wins over a style id. Five empty strings ask for a modular description
    // without any part chosen.
    if (modular)
        made->GetCaption()->BuildModularDescription(CNvString(), CNvString(), CNvString(), CNvString(),
                                                    CNvString());
    else if (styleId && !styleId->isEmpty())
        made->GetCaption()->ApplyCaptionStylePackage(*styleId, false);
    else
        // A caption without a style starts from the default description, or it would draw nothing.
        made->GetCaption()->ApplyCaptionStylePackage(CNvString(), false);
    // On failure FileEffect has already detached the caption, so there is nothing left to undo.
    if (!FileEffect(m_captionList, &m_captionMap, made.Get(), effectId))
        return false;
    if (caption)
        *caption = made.Detach();
    return true;
}

bool CNvProjVideoTrack::AddCompoundCaption(int64_t inPoint, int64_t duration, const CNvString& packageId,
                                           CNvProjTrackCompoundCaption** compoundCaption)
{
    if (compoundCaption)
        *compoundCaption = nullptr;
    if (IsDetached() || !GetTimeline() || inPoint < 0 || duration <= 0 || packageId.isEmpty())
        return false;
    if (inPoint >= GetTimeline()->GetDuration()) {
        NvError() << "Timeline compound caption go beyond timeline duration!";
        return false;
    }
    CNvComPtr<CNvAppFxInstance> instance =
        CNvComPtr<CNvAppFxInstance>::Adopt(CreateVideoAppFxInstance("Storyboard"));
    if (!instance)
        return false;
    CNvAssetPackageManager* manager = GetProjContext()->GetAssetPackageManager();
    CNvCompoundCaptionAssetPackage* package =
        manager ? manager->GetCompoundCaptionAssetPackage(packageId) : nullptr;
    if (!package) {
        NvError() << "Invalid compound caption package id " << packageId;
        return false;
    }
    if (!package->IsUsable()) {
        NvError() << "Compound caption package " << packageId << " was not in an usable status!";
        return false;
    }
    const int32_t count = package->GetCaptionCount();
    // A package without captions would give a compound with no items, and so no id under which it
    // could be found.
    if (count <= 0)
        return false;
    std::vector<SNvCompoundCaptionItem> items;
    for (int32_t i = 0; i < count; ++i) {
        SNvCompoundCaptionItem item;
        item.styleFilePath = package->GetCaptionStyleFilePath(i, GetTimeline()->GetAspectClass());
        item.placeholderText = package->GetPlaceholderText(i);
        item.renderOrder = package->GetRenderOrder(i);
        // Each item gets an id of its own from the track's counter: with the counter at 10, three
        // items get 10, 11 and 12. The ids are handed over with the items, since the object makes
        // one instance per item.
        item.effectId = m_nextEffectId++;
        items.push_back(item);
    }
    CNvComPtr<CNvProjTrackCompoundCaption> made = CNvComPtr<CNvProjTrackCompoundCaption>::Adopt(
        new CNvProjTrackCompoundCaption(this, instance.Get(), packageId, package->GetInstallFolder(),
                                        package->GetFrameBounding(), items, GetProjContext()));
    // Fewer items than the package declares means that some could not be made. The compound is
    // dropped as a whole rather than shown in part.
    if (made->GetItemCount() != count) {
        made->Detach(GetTimeline()->GetStreamingContext());
        return false;
    }
    made->SetRange(inPoint, inPoint + duration);
    made->SetClipDuration(duration);
    bool listed;
    {
        // FileEffect does not fit here, as it maps one id to one object. List entry and item ids
        // are still added under a single lock, so a listed compound is not seen without its ids.
        std::lock_guard<std::mutex> lock(FxMutex());
        listed = NvTrackFxListAdd(m_compoundList, made.Get());
        if (listed) {
            // Each id leads to the compound and the item's index: ids 10 to 12 map to indexes 0 to
            // 2, the pairs CheckEffectLists compares.
            for (int32_t k = 0; k < made->GetItemCount(); ++k)
                m_itemMap.emplace(made->GetItemInstance(k)->GetEffectId(), std::make_pair(made.Get(), k));
        }
    }
    if (!listed) {
        made->Detach(GetTimeline()->GetStreamingContext());
        return false;
    }
    if (compoundCaption)
        *compoundCaption = made.Detach();
    return true;
}

CNvProjTrackAnimatedSticker* CNvProjVideoTrack::RemoveAnimatedSticker(CNvProjTrackAnimatedSticker* sticker)
{
    // Membership is tested before Notify, so a sticker of another track causes no notification.
    // RemoveEffect tests it again under the lock.
    if (!sticker || IsDetached() || !sticker->GetInstance() || !m_stickerList->entries.Contains(sticker))
        return nullptr;
    // Asked while the sticker is still attached, because RemoveEffect detaches it.
    if (sticker->HasSound())
        Notify();
    return static_cast<CNvProjTrackAnimatedSticker*>(RemoveEffect(m_stickerList, &m_stickerMap, sticker));
}

CNvProjTrackCaption* CNvProjVideoTrack::RemoveCaption(CNvProjTrackCaption* caption)
{
    // The instance must exist here, since RemoveEffect reads the effect id from it without a
    // check.
    if (!caption || IsDetached() || !caption->GetInstance())
        return nullptr;
    return static_cast<CNvProjTrackCaption*>(RemoveEffect(m_captionList, &m_captionMap, caption));
}

// Follows the same steps as RemoveEffect, but has several ids to take out of the item map. The
// return value is the next compound caption, or null if there is none or the removal was refused.
CNvProjTrackCompoundCaption*
CNvProjVideoTrack::RemoveCompoundCaption(CNvProjTrackCompoundCaption* compoundCaption)
{
    if (!compoundCaption || IsDetached() || !compoundCaption->GetInstance())
        return nullptr;
    CNvComPtr<CNvProjTrackFilter> removed;
    CNvProjTrackFilter* next;
    {
        std::lock_guard<std::mutex> lock(FxMutex());
        if (!m_compoundList->entries.Contains(compoundCaption))
            return nullptr;
        // The item map holds bare pointers to the compound, so its entries must go in the same
        // locked section in which the list gives up its reference.
        for (int32_t k = 0; k < compoundCaption->GetItemCount(); ++k) {
            const auto it = m_itemMap.find(compoundCaption->GetItemInstance(k)->GetEffectId());
            // An id is erased only if it leads to this compound, so an entry belonging to another
            // one stays.
            if (it != m_itemMap.end() && it->second.first == compoundCaption)
                m_itemMap.erase(it);
        }
        next = m_compoundList->entries.Remove(compoundCaption, &removed);
    }
    // Detaching waits until the mutex is free; the local reference keeps the object alive until
    // then.
    if (removed)
        removed->Detach(GetTimeline() ? GetTimeline()->GetStreamingContext() : nullptr);
    return static_cast<CNvProjTrackCompoundCaption*>(next);
}

// Starts a walk in in-point order that GetNextAnimatedSticker continues. To remove stickers along
// the way, go on from the pointer RemoveAnimatedSticker returns: asking for the next of a removed
// sticker gives null.
CNvProjTrackAnimatedSticker* CNvProjVideoTrack::GetFirstAnimatedSticker() const
{
    return IsDetached() ? nullptr
                        : static_cast<CNvProjTrackAnimatedSticker*>(NvTrackFxListFirst(m_stickerList));
}

CNvProjTrackAnimatedSticker*
CNvProjVideoTrack::GetNextAnimatedSticker(CNvProjTrackAnimatedSticker* sticker) const
{
    return IsDetached()
               ? nullptr
               : static_cast<CNvProjTrackAnimatedSticker*>(NvTrackFxListNext(m_stickerList, sticker));
}

CNvProjTrackCaption* CNvProjVideoTrack::GetFirstCaption() const
{
    return IsDetached() ? nullptr : static_cast<CNvProjTrackCaption*>(NvTrackFxListFirst(m_captionList));
}

// Depends on the caption's current place in the list, so moving its in-point during a walk can
// skip captions or visit them twice.
CNvProjTrackCaption* CNvProjVideoTrack::GetNextCaption(CNvProjTrackCaption* caption) const
{
    return IsDetached() ? nullptr
                        : static_cast<CNvProjTrackCaption*>(NvTrackFxListNext(m_captionList, caption));
}

CNvProjTrackCompoundCaption* CNvProjVideoTrack::GetFirstCompoundCaption() const
{
    return IsDetached() ? nullptr
                        : static_cast<CNvProjTrackCompoundCaption*>(NvTrackFxListFirst(m_compoundList));
}

CNvProjTrackCompoundCaption*
CNvProjVideoTrack::GetNextCompoundCaption(CNvProjTrackCompoundCaption* compound) const
{
    // The downcast relies on the compound list holding nothing but compound captions, which is
    // what AddCompoundCaption files there.
    return IsDetached()
               ? nullptr
               : static_cast<CNvProjTrackCompoundCaption*>(NvTrackFxListNext(m_compoundList, compound));
}

namespace {
// Collects into a vector of base pointers first, because a vector of T* cannot be passed in its
// place. The cast is unchecked: T must be the type filed in the given list. Results are added
// behind what the output already holds.
template <typename T> void CollectAt(const SNvTrackFxList* list, int64_t t, CNvVector<T*>* out)
{
    CNvVector<CNvProjTrackFilter*> found;
    NvTrackFxListCollectAt(list, t, &found);
    for (CNvProjTrackFilter* object : qAsConst(found))
        out->append(static_cast<T*>(object));
}
} // namespace

// The out-point is exclusive: a sticker from 100 to 200 is reported at 100 and at 199 but not at
// 200. Where stickers overlap, they come in in-point order, not by z.
void CNvProjVideoTrack::GetAnimatedStickersByTimelinePosition(
    int64_t t, CNvVector<CNvProjTrackAnimatedSticker*>* out) const
{
    if (!IsDetached() && out)
        CollectAt(m_stickerList, t, out);
}

void CNvProjVideoTrack::GetCaptionsByTimelinePosition(int64_t t, CNvVector<CNvProjTrackCaption*>* out) const
{
    if (!IsDetached() && out)
        CollectAt(m_captionList, t, out);
}

// Reports whole compound captions; their items share the compound's range and are not listed one
// by one.
void CNvProjVideoTrack::GetCompoundCaptionsByTimelinePosition(
    int64_t t, CNvVector<CNvProjTrackCompoundCaption*>* out) const
{
    if (!IsDetached() && out)
        CollectAt(m_compoundList, t, out);
}

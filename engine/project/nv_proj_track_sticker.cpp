#include "engine/project/nv_proj_track_sticker.h"

#include "engine/foundation/nv_log.h"
#include "engine/project/nv_asset_package_manager.h"
#include "engine/project/nv_proj_caption_host_support.h"
#include "engine/project/nv_proj_context.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"

#include <atomic>

namespace {
std::atomic<INvAnimatedStickerServices*> g_stickerServices{nullptr};
} // namespace

void NvSetAnimatedStickerServices(INvAnimatedStickerServices* services)
{
    g_stickerServices.store(services);
}

INvAnimatedStickerServices* NvGetAnimatedStickerServices()
{
    return g_stickerServices.load();
}

bool NvParseAnimatedStickerDescription(const CNvString& description, const CNvString& resourceDir,
                                       SNvAnimatedStickerInfo* info)
{
    INvAnimatedStickerServices* services = NvGetAnimatedStickerServices();
    return services && info && services->ParseDescription(description, resourceDir, info);
}

// Stickers.

CNvProjTrackAnimatedSticker::CNvProjTrackAnimatedSticker(CNvProjTrack* track, CNvAppFxInstance* instance,
                                                         const SNvAnimatedStickerInfo& info, bool panoramic,
                                                         CNvProjContext* context)
    : CNvProjTrackFilter(track, 0, instance, context, NV_PROJ_OBJECT_TRACK_ANIMATED_STICKER), m_info(info),
      m_panoramic(panoramic)
{
}

CNvProjTrackAnimatedSticker::~CNvProjTrackAnimatedSticker() = default;

void CNvProjTrackAnimatedSticker::GetVolumeGain(float* left, float* right) const
{
    std::shared_lock<std::shared_mutex> lock(m_gainLock);
    if (left)
        *left = m_leftGain;
    if (right)
        *right = m_rightGain;
}

void CNvProjTrackAnimatedSticker::SetVolumeGain(float left, float right)
{
    std::unique_lock<std::shared_mutex> lock(m_gainLock);
    m_leftGain = left;
    m_rightGain = right;
}

void CNvProjTrackAnimatedSticker::OnRangeChanged()
{
    if (HasSound() && GetTrack())
        NotifyTimelineChanged(GetTrack()->GetTimeline());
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
    const NvProjCaptionFactory factory = NvGetProjCaptionFactory();
    CNvProjTrack* track = GetTrack();
    if (!factory || !track || !track->GetTimeline())
        return false;
    m_caption.reset(factory(GetInstance(), text, modular, panoramic, NV_PROJ_CAPTION_OWNER_TRACK, this));
    if (!m_caption)
        return false;
    m_caption->SetVideoResolution(track->GetTimeline()->GetVideoResolution());
    return true;
}

void CNvProjTrackCaption::UpdateAspectRatio(int32_t /*aspectClass*/)
{
    if (!m_caption || !GetTrack() || !GetTrack()->GetTimeline())
        return;
    m_caption->SetVideoResolution(GetTrack()->GetTimeline()->GetVideoResolution());
    m_caption->RefreshDescription();
}

void CNvProjTrackCaption::OnInPointChanged(int64_t inPoint)
{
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
    CNvString text;
    CNvString folder;
    int32_t source = NV_CAPTION_STYLE_DEFAULT;
    if (!stylePackageId.isEmpty()) {
        const int32_t aspect = GetTrack()->GetTimeline()->GetAspectClass();
        if (!NvCaptionHostReadStylePackage(GetProjContext(), stylePackageId, aspect, &text, &folder))
            return false;
        source = NV_CAPTION_STYLE_PACKAGE;
    }
    return NvCaptionHostAnswerStyle(GetProjContext(), text, folder, source, description, resourceDir,
                                    styleSource);
}

bool CNvProjTrackCaption::LoadCaptionPackage(const CNvString& packageId, int32_t packageType,
                                             CNvString* description, CNvString* resourceDir,
                                             int32_t* firstValue, int32_t* secondValue)
{
    if (packageId.isEmpty() || IsDetached() || !GetTrack() || !GetTrack()->GetTimeline())
        return false;
    CNvAssetPackageManager* manager = GetProjContext()->GetAssetPackageManager();
    if (!manager)
        return false;
    const int32_t aspect = GetTrack()->GetTimeline()->GetAspectClass();
    CNvAssetPackage* package = nullptr;
    CNvString text;
    int32_t first = 0;
    switch (packageType) {
    case NV_ASSET_PACKAGE_CAPTION_CONTEXT:
        if (auto* p = manager->GetCaptionContextAssetPackage(packageId)) {
            package = p;
            text = p->ReadContextDescription(aspect);
        }
        break;
    case NV_ASSET_PACKAGE_CAPTION_RENDERER:
        if (auto* p = manager->GetCaptionRendererAssetPackage(packageId)) {
            package = p;
            text = p->ReadRendererDescription(aspect);
            first = int32_t(p->GetFontSize());
        }
        break;
    case NV_ASSET_PACKAGE_CAPTION_ANIMATION:
        if (auto* p = manager->GetCaptionAnimationAssetPackage(packageId)) {
            package = p;
            text = p->ReadAnimationDescription(aspect);
            first = p->GetRefDuration();
        }
        break;
    case NV_ASSET_PACKAGE_CAPTION_IN_ANIMATION:
    case NV_ASSET_PACKAGE_CAPTION_OUT_ANIMATION: {
        auto* p = packageType == NV_ASSET_PACKAGE_CAPTION_IN_ANIMATION
                      ? manager->GetCaptionInAnimationAssetPackage(packageId)
                      : manager->GetCaptionOutAnimationAssetPackage(packageId);
        if (p) {
            package = p;
            text = p->ReadAnimationDescription(aspect);
            first = p->GetRefDuration();
        }
        break;
    }
    default:
        return false;
    }
    if (!package || !package->IsUsable())
        return false;
    if (description)
        *description = text;
    if (resourceDir)
        *resourceDir = package->GetInstallFolder();
    if (firstValue)
        *firstValue = first;
    if (secondValue)
        *secondValue = 0;
    return true;
}

int64_t CNvProjTrackCaption::GetDurationMs()
{
    return (GetOutPoint() - GetInPoint()) / 1000;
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
    for (const SNvCompoundCaptionItem& record : items) {
        SNvCompoundCaptionItem item = record;
        item.instance = CNvComPtr<CNvAppFxInstance>::Adopt(
            context ? context->CreateVideoAppFxInstance("Storyboard") : nullptr);
        if (!item.instance)
            break;
        item.instance->SetEffectId(record.effectId);
        item.instance->SetParamBool("Is Caption", true);
        item.instance->SetParamString("Description String", record.styleFilePath);
        if (instance)
            instance->AddLinkedInstance(item.instance.Get());
        m_items.push_back(item);
    }
}

CNvProjTrackCompoundCaption::~CNvProjTrackCompoundCaption() = default;

void CNvProjTrackCompoundCaption::Detach(CNvStreamingContext* streamingContext)
{
    for (SNvCompoundCaptionItem& item : m_items) {
        if (item.instance)
            item.instance->Close(streamingContext);
    }
    CNvProjTrackFilter::Detach(streamingContext);
}

void CNvProjTrackCompoundCaption::SetClipDuration(int64_t duration)
{
    m_clipDuration = duration;
}

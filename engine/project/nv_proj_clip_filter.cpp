/*
 * Implements the effects that belong to a clip: choosing their description file by aspect and
 * telling custom renderers when the effect leaves. Both aspect methods end in the same
 * "Description File" parameter of the effect instance; one takes the path from the installed
 * package, the other from the table filled through AddAspectDescription. Detaching runs from the
 * derived class to the base, because the lookup of a custom renderer starts from the effect name,
 * which reads empty once the effect is detached.
 */
#include "engine/project/nv_proj_clip_filter.h"

#include "engine/effects/nv_custom_gpu.h"
#include "engine/effects/nv_effect_context.h"
#include "engine/foundation/nv_result.h"
#include "engine/project/nv_app_fx_desc.h"
#include "engine/project/nv_asset_package_manager.h"
#include "engine/project/nv_custom_audio_effect_context.h"
#include "engine/project/nv_proj_context.h"

CNvProjClipFilter::CNvProjClipFilter(CNvProjClip* clip, bool audio, CNvAppFxInstance* instance,
                                     CNvProjContext* context, int32_t kind)
    : CNvProjAppFx(instance, context, kind), m_clip(clip), m_audio(audio)
{
}

CNvProjClipFilter::~CNvProjClipFilter() = default;

void CNvProjClipFilter::Detach(CNvStreamingContext* streamingContext)
{
    // The clip is held as a plain pointer without a reference, so it is dropped here and GetClip
    // gives null from then on.
    m_clip = nullptr;
    CNvProjAppFx::Detach(streamingContext);
}

CNvString CNvProjClipFilter::GetBuiltinFxName() const
{
    CNvAppFxInstance* instance = GetInstance();
    CNvByteArray name;
    // The empty name of a detached effect matches neither custom effect name, so a repeated Detach
    // skips the renderer steps.
    if (IsDetached() || !instance || !instance->GetDesc() || !instance->GetDesc()->GetEffectName(&name))
        return CNvString();
    return CNvString::fromUtf8(name);
}

// Clip video effects.

CNvProjVideoFx::CNvProjVideoFx(CNvProjClip* clip, int32_t effectKind, CNvAppFxInstance* instance,
                               CNvProjContext* context)
    : CNvProjClipFilter(clip, false, instance, context, NV_PROJ_OBJECT_CLIP_VIDEO_FX), m_effectKind(effectKind)
{
}

CNvProjVideoFx::~CNvProjVideoFx() = default;

void CNvProjVideoFx::AddAspectDescription(int32_t aspectIndex, const CNvString& file)
{
    if (!m_aspectTable.contains(aspectIndex))
        m_aspectTable.insert(aspectIndex, file);
}

bool CNvProjVideoFx::HasDescriptionFile(CNvAppFxInstance* instance) const
{
    return !instance->GetParamString("Description File").isEmpty();
}

void CNvProjVideoFx::UpdateAspectRatio(int32_t aspectClass)
{
    CNvAppFxInstance* instance = GetInstance();
    if (IsDetached() || m_effectKind != NV_CLIP_FX_PACKAGED || m_packageId.isEmpty() || !instance ||
        !instance->GetDesc())
        return;
    // Unlike SelectAspectDescription, this leaves "Storyboard 3D" alone.
    if (instance->GetDesc()->GetName() != QLatin1String("Storyboard") || !HasDescriptionFile(instance))
        return;
    CNvAssetPackageManager* manager = GetProjContext()->GetAssetPackageManager();
    CNvVideoFxAssetPackage* package = manager ? manager->GetVideoFxAssetPackage(m_packageId) : nullptr;
    // A missing or unusable package leaves the current description file in place.
    if (package && package->IsUsable())
        instance->SetParamString("Description File", package->GetFxFilePath(aspectClass));
}

void CNvProjVideoFx::SelectAspectDescription(int32_t aspectIndex)
{
    CNvAppFxInstance* instance = GetInstance();
    if (IsDetached() || m_effectKind != NV_CLIP_FX_PACKAGED || m_packageId.isEmpty() || !instance ||
        !instance->GetDesc() || aspectIndex == m_selectedAspectIndex)
        return;
    const CNvString name = instance->GetDesc()->GetName();
    if (name != QLatin1String("Storyboard") && name != QLatin1String("Storyboard 3D"))
        return;
    if (!HasDescriptionFile(instance))
        return;
    const auto it = m_aspectTable.constFind(aspectIndex);
    if (it == m_aspectTable.constEnd())
        return;
    // Recorded only once a file is found, so a repeated index returns early without writing the
    // parameter again. With files for 0 and 1, the calls 1, 1, 7, 0 set file 1, do nothing, do
    // nothing (the selection stays 1), then set file 0.
    m_selectedAspectIndex = aspectIndex;
    instance->SetParamString("Description File", it.value());
}

// Clip audio effects.

CNvProjAudioFx::CNvProjAudioFx(CNvProjClip* clip, CNvAppFxInstance* instance, CNvProjContext* context)
    : CNvProjClipFilter(clip, true, instance, context, NV_PROJ_OBJECT_CLIP_AUDIO_FX)
{
}

CNvProjAudioFx::~CNvProjAudioFx() = default;

void CNvProjAudioFx::Detach(CNvStreamingContext* streamingContext)
{
    if (GetBuiltinFxName() == QLatin1String("custom_audio_effect"))
        NvReleaseCustomAudioFx(GetInstance());
    CNvProjClipFilter::Detach(streamingContext);
}

void NvReleaseCustomAudioFx(CNvAppFxInstance* instance)
{
    if (!instance || !instance->GetDesc() || instance->GetDesc()->IsVideoFx())
        return;
    INvEffectContext* raw = nullptr;
    instance->GetEffectInstance(&raw, false);
    if (!raw)
        return;
    // Adopt takes over the reference already held by raw, so each return below releases it.
    CNvComPtr<INvEffectContext> effect = CNvComPtr<INvEffectContext>::Adopt(raw);
    void* face = nullptr;
    if (NV_FAILED(effect->QueryInterface(IID_INvCustomAudioEffectContext, &face)) || !face)
        return;
    CNvComPtr<INvCustomAudioEffectContext> custom =
        CNvComPtr<INvCustomAudioEffectContext>::Adopt(static_cast<INvCustomAudioEffectContext*>(face));
    INvCustomAudioEffectRenderer* renderer = nullptr;
    custom->GetRenderer(&renderer);
    if (!renderer)
        return;
    // The clean-up comes first because Release may drop the last reference. This pointer is not
    // wrapped, so it is released by hand.
    renderer->Cleanup();
    renderer->Release();
}

void CNvProjVideoFx::Detach(CNvStreamingContext* streamingContext)
{
    CNvAppFxInstance* instance = GetInstance();
    if (!IsDetached() && instance && GetBuiltinFxName() == QLatin1String("custom gpu")) {
        CNvComPtr<INvEffectContext> context;
        instance->GetEffectInstance(context.ReleaseAndGetAddressOf(), false);
        INvCustomGpuVideoEffectContext* custom = nullptr;
        if (context)
            context->QueryInterface(IID_INvCustomGpuVideoEffectContext, reinterpret_cast<void**>(&custom));
        // The result of QueryInterface is not tested; custom starts null and decides whether there
        // is a renderer to tell.
        if (custom) {
            // The renderer has its own adopted reference, so it stays usable after custom is
            // released and is let go at the end of this block.
            CNvComPtr<INvCustomGpuVideoEffectRenderer> renderer =
                CNvComPtr<INvCustomGpuVideoEffectRenderer>::Adopt(custom->GetCustomEffect());
            custom->Release();
            if (renderer)
                renderer->Detach();
        }
    }
    CNvProjClipFilter::Detach(streamingContext);
}

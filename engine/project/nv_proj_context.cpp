/*
 * Keeps the project model's shared state: live timelines, effect descriptors by name, cached
 * storyboard texts and font families. The constructor fills the descriptor registries first and
 * then makes the package manager; effect instances are later created by looking a name up in those
 * registries. A timeline passes the format checks before it is built, stays in m_timelines with
 * one reference, and leaves through RemoveTimeline or the destructor. Calls that need the engine
 * go through the streaming host and do nothing or report failure when there is no host or no
 * streaming context.
 */
#include "engine/project/nv_proj_context.h"

#include "engine/effects/nv_effect_descriptor.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_result.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/project/nv_app_fx_catalogue.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_asset_package_manager.h"
#include "engine/project/nv_font_service.h"
#include "engine/project/nv_proj_streaming_host.h"
#include "engine/project/nv_proj_timeline.h"

#include <QFile>

#include <cstring>

namespace {

uint64_t PixelLimit(int32_t creationFlags)
{
    // Tested from the largest limit down, so with several flags set the largest wins: 0x05 (large
    // and huge) gives 33177600. Without any of them the limit is 2073600, exactly 1920×1080.
    if (creationFlags & NV_CONTEXT_FLAG_GIANT_SIZE)
        return 132710400;
    if (creationFlags & NV_CONTEXT_FLAG_HUGE_SIZE)
        return 33177600;
    if (creationFlags & NV_CONTEXT_FLAG_LARGE_SIZE)
        return 8294400;
    return 2073600;
}

} // namespace

CNvProjContext::CNvProjContext(CNvStreamingContext* streamingContext) : m_streamingContext(streamingContext)
{
    BuildAppFxRegistries();
    const bool assetFlag = (CreationFlagsOf(m_streamingContext) & NV_CONTEXT_FLAG_ASSET_FLAG) != 0;
    // The factory receives this context before the constructor has finished: the effect registries
    // are filled, but the default audio transition name is still empty.
    if (NvAssetPackageManagerFactory factory = NvGetAssetPackageManagerFactory())
        m_assetPackageManager.reset(factory(this, assetFlag));
    // Covers both a missing factory and a factory that returns null, so the manager pointer is set
    // from here until the destructor.
    if (!m_assetPackageManager)
        m_assetPackageManager = std::make_unique<CNvAssetPackageManager>();
    m_defaultAudioTransitionName = QStringLiteral("Audio Fading");
}

CNvProjContext::~CNvProjContext()
{
    // A timeline may outlive this context through a reference held elsewhere. Detaching it while
    // the context is still whole lets the notification reach OnObjectDetached and makes the
    // timeline forget the context pointer.
    if (!m_timelines.isEmpty()) {
        NvError() << "There are still " << int(m_timelines.size()) << " timeline object(s) undestroyed!";
        for (const CNvComPtr<CNvProjTimeline>& timeline : qAsConst(m_timelines))
            timeline->Detach(timeline->GetStreamingContext());
    }
    m_assetPackageManager.reset();
    m_videoAppFx.clear();
    m_audioAppFx.clear();
    m_defaultCaptionText.clear();
    m_defaultCaptionContextText.clear();
    m_themeEndingText.clear();
    m_timelines.clear();
}

int32_t CNvProjContext::CreationFlagsOf(CNvStreamingContext* streamingContext) const
{
    INvProjStreamingHost* host = NvGetProjStreamingHost();
    return streamingContext && host ? host->GetCreationFlags(streamingContext) : 0;
}

void CNvProjContext::BuildAppFxRegistries()
{
    INvAppFxCatalogue* catalogue = NvGetAppFxCatalogue();
    if (catalogue) {
        CNvList<CNvByteArray> names;
        catalogue->ListVideoAppFxNames(&names);
        // One descriptor that can't be made is logged and skipped; the rest are still registered.
        for (const CNvByteArray& name : qAsConst(names)) {
            CNvAppFxDesc* desc = catalogue->CreateVideoAppFxDesc(name);
            if (!desc) {
                NvError() << "Failed to create video AppFx descriptor of " << name;
                continue;
            }
            m_videoAppFx.insert(name, CNvComPtr<CNvAppFxDesc>::Adopt(desc));
        }
    }

    INvPluginHost* pluginHost = GetPluxHost();
    const int32_t pluginCount = pluginHost ? pluginHost->GetPluginCount() : 0;
    if (catalogue && pluginCount > 0) {
        INvEffectDescriptor* raw = nullptr;
        // One "plugin video fx" descriptor serves all the plug-ins. If it can't be made, no
        // plug-in effect is registered, while the catalogue's own effects stay available.
        if (NV_SUCCEEDED(catalogue->CreateVideoEffectDescriptor("plugin video fx", &raw)) && raw) {
            CNvComPtr<INvEffectDescriptor> pluginEffect = CNvComPtr<INvEffectDescriptor>::Adopt(raw);
            for (int32_t i = 0; i < pluginCount; ++i) {
                CNvAppFxDesc* made = pluginHost->CreatePluginAppFxDesc(i);
                if (!made)
                    continue;
                CNvComPtr<CNvAppFxDesc> desc = CNvComPtr<CNvAppFxDesc>::Adopt(made);
                if (!pluginHost->RegisterPluginParameters(desc.Get(), pluginEffect.Get()))
                    continue; // dropped with its reference
                const CNvByteArray name = desc->GetName().toUtf8();
                // The catalogue's effects are already in the registry, so a plug-in can't replace
                // one that has the same name. Between two plug-ins of the same name the first one
                // stays.
                if (!m_videoAppFx.contains(name))
                    m_videoAppFx.insert(name, desc);
            }
        }
    }

    if (catalogue) {
        CNvList<CNvByteArray> names;
        catalogue->ListAudioAppFxNames(&names);
        for (const CNvByteArray& name : qAsConst(names)) {
            CNvAppFxDesc* desc = catalogue->CreateAudioAppFxDesc(name);
            if (!desc) {
                NvError() << "Failed to create audio AppFx descriptor of " << name;
                continue;
            }
            m_audioAppFx.insert(name, CNvComPtr<CNvAppFxDesc>::Adopt(desc));
        }
    }
}

bool CNvProjContext::CheckVideoSize(CNvStreamingContext* streamingContext, int32_t width, int32_t height,
                                    bool skipAlignment)
{
    if (width == 0 || height == 0) {
        NvError() << "Video width and height can't be zero!";
        return false;
    }
    // For example, 1920×1080 passes, while 1918×1080 is refused because 1918 % 4 is 2.
    if (!skipAlignment && ((width % 4) != 0 || (height % 2) != 0)) {
        NvError() << "Video width must be aligned to 4 and height must be aligned to 2!";
        return false;
    }
    // In 64 bits: a 32-bit product wraps (65536 × 65536 is 0) and would pass any limit. Negative
    // sides read as huge unsigned values and are refused with the rest.
    const uint64_t pixels = uint64_t(uint32_t(width)) * uint64_t(uint32_t(height));
    // A null argument falls back to the owner's flags. The limit itself is still allowed:
    // 3840×2160 is 8294400 pixels and passes with the large flag, but not without a size flag.
    CNvStreamingContext* flagsSource = streamingContext ? streamingContext : m_streamingContext;
    if (pixels > PixelLimit(CreationFlagsOf(flagsSource))) {
        NvError() << "Video size is too large!";
        return false;
    }
    return true;
}

bool CNvProjContext::CreateTimeline(const SNvVideoResolution& videoResolution, const SNvRational& fps,
                                    const SNvAudioResolution& audioResolution,
                                    CNvStreamingContext* streamingContext, CNvProjTimeline** timeline,
                                    int32_t creationFlags)
{
    // Cleared before the first check, so the caller reads null after any refusal.
    if (timeline)
        *timeline = nullptr;
    if (!CheckVideoSize(streamingContext, videoResolution.width, videoResolution.height, false))
        return false;
    // A pixel aspect part of 0 or below makes every aspect computation infinite or NaN.
    if (videoResolution.pixelAspectNum <= 0 || videoResolution.pixelAspectDen <= 0) {
        NvError() << "Invalid pixel aspect ratio!";
        return false;
    }
    // A negative part would pass the range checks as a positive rate (−25/−1 reads as 25).
    if (fps.den <= 0 || fps.num < 0) {
        NvError() << "Invalid video fps!";
        return false;
    }
    // Both ends are allowed. 30000/1001 gives about 29.97 and passes; 1/2 gives 0.5 and is too
    // small, as is a numerator of 0, which the check above lets through.
    const float rate = float(fps.num) / float(fps.den);
    if (rate < 1.0f) {
        NvError() << "Video fps is too small!";
        return false;
    }
    if (rate > 60.0f) {
        NvError() << "Video fps is too large!";
        return false;
    }
    if (audioResolution.sampleRate < 16000 || audioResolution.sampleRate > 128000) {
        NvError() << "Unsupported audio sampe rate! Must be in range {16000, 128000}";
        return false;
    }
    if (audioResolution.channelCount != 1 && audioResolution.channelCount != 2) {
        NvError() << "Unsupported audio channel count!";
        return false;
    }
    // The cast turns a negative format into a huge value (−1 becomes 4294967295), so one
    // comparison accepts just 0 to 9.
    if (uint32_t(audioResolution.sampleFormat) > 9) {
        NvError() << "Invalid audio sample format!";
        return false;
    }

    // Adopt takes the reference the new timeline starts with. The insertion below adds the
    // registry's own reference, and Detach then hands the first one to the caller. When the caller
    // asks for no pointer, the first one is released on return and the registry alone keeps the
    // timeline alive.
    CNvComPtr<CNvProjTimeline> made = CNvComPtr<CNvProjTimeline>::Adopt(
        new CNvProjTimeline(videoResolution, fps, audioResolution, this, creationFlags));
    made->SetStreamingContext(streamingContext);
    m_timelines.insert(made.Get(), made);
    if (timeline)
        *timeline = made.Detach();
    return true;
}

bool CNvProjContext::RemoveTimeline(CNvProjTimeline* timeline)
{
    // The pointer serves only as a key until it is found, so one that isn't registered here is
    // refused without being dereferenced.
    const auto it = m_timelines.find(timeline);
    if (!timeline || it == m_timelines.end())
        return false;
    CNvStreamingContext* streamingContext = timeline->GetStreamingContext();
    // CreateTimeline accepts a null streaming context; the engine copy is then looked for in the
    // owner's.
    if (!streamingContext)
        streamingContext = m_streamingContext;
    INvProjStreamingHost* host = NvGetProjStreamingHost();
    if (streamingContext && host)
        host->InvalidateEngineTimeline(streamingContext, timeline);
    // Keeps the timeline alive through Detach and the erase, even if the registry held the last
    // reference. It is released on return.
    CNvComPtr<CNvProjTimeline> hold = it.value();
    timeline->Detach(timeline->GetStreamingContext());
    // The iterator was taken before Detach, so nothing called from Detach may add timelines to
    // m_timelines or remove them.
    m_timelines.erase(it);
    return true;
}

CNvAppFxInstance* CNvProjContext::CreateVideoAppFxInstance(const char* name)
{
    if (!name)
        return nullptr;
    const auto it = m_videoAppFx.constFind(CNvByteArray(name));
    if (it == m_videoAppFx.constEnd()) {
        NvError() << "Unknown video AppFx name " << name;
        return nullptr;
    }
    CNvAppFxInstance* instance = it.value()->CreateInstance();
    // The instance gets a plain pointer to the manager, which this context keeps owning. Audio
    // instances are created without one.
    if (instance)
        instance->SetAssetPackageManager(m_assetPackageManager.get());
    return instance;
}

CNvAppFxInstance* CNvProjContext::CreateAudioAppFxInstance(const char* name)
{
    if (!name)
        return nullptr;
    const auto it = m_audioAppFx.constFind(CNvByteArray(name));
    if (it == m_audioAppFx.constEnd()) {
        NvError() << "Unknown audio AppFx name " << name;
        return nullptr;
    }
    return it.value()->CreateInstance();
}

CNvAppFxDesc* CNvProjContext::GetVideoAppFxDesc(const CNvByteArray& name) const
{
    // The temporary smart pointer is gone after this line, but the registry's reference keeps the
    // descriptor alive. Callers get no reference of their own; an unknown name gives null.
    return m_videoAppFx.value(name).Get();
}

CNvAppFxDesc* CNvProjContext::GetAudioAppFxDesc(const CNvByteArray& name) const
{
    return m_audioAppFx.value(name).Get();
}

CNvString CNvProjContext::ReadResourceText(const char* path)
{
    QFile file(QString::fromLatin1(path));
    // An unreadable resource gives an empty text, which the callers' isEmpty tests take as not yet
    // loaded.
    if (!file.open(QIODevice::ReadOnly))
        return CNvString();
    return CNvString::fromUtf8(file.readAll());
}

CNvString CNvProjContext::GetDefaultCaptionDescription()
{
    if (m_defaultCaptionText.isEmpty()) {
        m_defaultCaptionText =
            ReadResourceText(m_captionMode != 0 ? ":/appfx/storyboard/default-caption.xml"
                                                : ":/appfx/storyboard/no-fade-caption.xml");
    }
    return m_defaultCaptionText;
}

CNvString CNvProjContext::GetDefaultCaptionContextDescription()
{
    if (m_defaultCaptionContextText.isEmpty())
        m_defaultCaptionContextText = ReadResourceText(":/appfx/storyboard/default-caption-context.xml");
    return m_defaultCaptionContextText;
}

CNvString CNvProjContext::GetThemeEndingDescription()
{
    if (m_themeEndingText.isEmpty())
        m_themeEndingText = ReadResourceText(":/appfx/storyboard/theme-ending.xml");
    return m_themeEndingText;
}

void CNvProjContext::SetDefaultCaptionMode(int32_t mode)
{
    // Only the low byte counts: 256 becomes 0 and selects the caption without fade, 257 becomes 1.
    // The cached text belongs to the previous mode, so it is cleared and the next request reads
    // the matching resource.
    m_captionMode = uint8_t(mode & 0xFF);
    m_defaultCaptionText.clear();
}

CNvString CNvProjContext::RegisterFontFile(const CNvString& path)
{
    if (path.isEmpty())
        return CNvString();
    // Only successful registrations are cached, so a path that failed is tried again on the next
    // call, while a known path isn't added to the font service twice.
    const auto cached = m_fonts.constFind(path);
    if (cached != m_fonts.constEnd())
        return cached->family;
    INvFontService* fonts = NvGetFontService();
    if (!fonts)
        return CNvString();
    const int32_t fontId = fonts->AddApplicationFont(path);
    if (fontId < 0)
        return CNvString();
    const CNvStringList families = fonts->GetApplicationFontFamilies(fontId);
    if (families.isEmpty())
        return CNvString();
    // A file with several families is known by its first one only, now and on later calls.
    m_fonts.insert(path, SFontEntry{families.first(), fontId});
    return families.first();
}

void CNvProjContext::OnObjectDetached(CNvProjObject* object)
{
    INvProjStreamingHost* host = NvGetProjStreamingHost();
    // The notice goes to the owner's streaming context, whichever one was passed to the object's
    // Detach.
    if (m_streamingContext && host)
        host->NotifyObjectDetached(m_streamingContext, object);
}

bool CNvProjContext::GetAVFileInfo(const CNvString& path, SNvAVFileInfo* info)
{
    INvProjStreamingHost* host = NvGetProjStreamingHost();
    if (!info || !m_streamingContext || !host)
        return false;
    return host->GetAVFileInfo(m_streamingContext, path, info);
}

bool CNvProjContext::DetectVideoFileKeyframeInterval(const CNvString& path, bool fullScan,
                                                     INvAVFileExtraInfo** info)
{
    INvProjStreamingHost* host = NvGetProjStreamingHost();
    if (!m_streamingContext || !host)
        return false;
    return host->DetectVideoFileKeyframeInterval(m_streamingContext, path, fullScan, info);
}

#pragma once
// CNvProjContext: the one project context of a streaming context. It validates, creates and keeps
// the live timelines, owns the registries of effect descriptors by name (built from the public
// effect catalogue and the loaded effect plug-ins), owns the asset package manager, hands out
// default values (transition duration and names, image clip length, default caption and
// theme-ending storyboards) and registers font files. It takes no lock: like every edit of the
// project model it runs on the GUI thread.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_rational.h"
#include "engine/foundation/nv_types.h"
#include "engine/media/frames/nv_video_resolution.h"
#include "engine/project/nv_app_fx_desc.h"
#include "engine/project/nv_audio_resolution.h"

#include <memory>

class CNvAppFxInstance;
class CNvAssetPackageManager;
class CNvProjObject;
class CNvProjTimeline;
class CNvStreamingContext;
class INvAVFileExtraInfo;
struct SNvAVFileInfo;

// Creation flags of a streaming context that raise the pixel limit of its timelines.
enum ENvProjContextCreationFlag : int32_t
{
    NV_CONTEXT_FLAG_LARGE_SIZE = 0x01,  // up to 8294400 pixels (3840×2160)
    NV_CONTEXT_FLAG_HUGE_SIZE = 0x04,   // up to 33177600 pixels
    NV_CONTEXT_FLAG_ASSET_FLAG = 0x40,  // handed to the asset package manager
    NV_CONTEXT_FLAG_GIANT_SIZE = 0x80,  // up to 132710400 pixels
};

class CNvProjContext
{
public:
    // The owner may be null (then nothing is invalidated and creation flags read 0).
    explicit CNvProjContext(CNvStreamingContext* streamingContext);
    ~CNvProjContext();
    CNvProjContext(const CNvProjContext&) = delete;
    CNvProjContext& operator=(const CNvProjContext&) = delete;

    CNvStreamingContext* GetStreamingContext() const { return m_streamingContext; }

    // Validates the formats and creates a timeline for `streamingContext` (may be null); *timeline,
    // when asked for, receives a reference. False, with the reason logged, when a format is refused.
    bool CreateTimeline(const SNvVideoResolution& videoResolution, const SNvRational& fps,
                        const SNvAudioResolution& audioResolution, CNvStreamingContext* streamingContext,
                        CNvProjTimeline** timeline, int32_t creationFlags);
    bool RemoveTimeline(CNvProjTimeline* timeline);
    int32_t GetTimelineCount() const { return m_timelines.size(); }
    bool HasTimeline(CNvProjTimeline* timeline) const { return m_timelines.contains(timeline); }

    // New instances of registered effects (reference count 1). An unknown name logs one error and
    // gives null; a null name gives null silently.
    CNvAppFxInstance* CreateVideoAppFxInstance(const char* name);
    CNvAppFxInstance* CreateAudioAppFxInstance(const char* name);
    // The registered descriptor (owned by the registry) or null, without a message.
    CNvAppFxDesc* GetVideoAppFxDesc(const CNvByteArray& name) const;
    CNvAppFxDesc* GetAudioAppFxDesc(const CNvByteArray& name) const;

    CNvAssetPackageManager* GetAssetPackageManager() const { return m_assetPackageManager.get(); }

    int64_t GetDefaultTransitionDuration() const { return 1000000; }
    CNvString GetDefaultVideoTransitionName() const { return QStringLiteral("Fade"); }
    CNvString GetDefaultAudioTransitionName() const { return m_defaultAudioTransitionName; }
    int64_t GetDefaultImageClipDuration() const { return m_defaultImageClipDuration; }

    // Storyboard texts read once from the embedded resources; an empty text is read again next time.
    CNvString GetDefaultCaptionDescription();
    CNvString GetDefaultCaptionContextDescription();
    CNvString GetThemeEndingDescription();
    // The low byte is the mode: non-zero selects the default caption with fade.
    void SetDefaultCaptionMode(int32_t mode);

    // The font's first family name, or an empty string.
    CNvString RegisterFontFile(const CNvString& path);

    void OnObjectDetached(CNvProjObject* object);
    bool GetAVFileInfo(const CNvString& path, SNvAVFileInfo* info);
    bool DetectVideoFileKeyframeInterval(const CNvString& path, bool fullScan, INvAVFileExtraInfo** info);

    // The size rules of CreateTimeline: not zero, width a multiple of 4 and height even (unless
    // skipped), within the pixel limit of the streaming context's creation flags.
    bool CheckVideoSize(CNvStreamingContext* streamingContext, int32_t width, int32_t height, bool skipAlignment);

private:
    struct SFontEntry
    {
        CNvString family;
        int32_t fontId = -1;
    };

    void BuildAppFxRegistries();
    int32_t CreationFlagsOf(CNvStreamingContext* streamingContext) const;
    static CNvString ReadResourceText(const char* path);

    CNvStreamingContext* const m_streamingContext;
    std::unique_ptr<CNvAssetPackageManager> m_assetPackageManager;
    CNvHash<CNvProjTimeline*, CNvComPtr<CNvProjTimeline>> m_timelines;
    CNvHash<CNvByteArray, CNvComPtr<CNvAppFxDesc>> m_videoAppFx;
    CNvHash<CNvByteArray, CNvComPtr<CNvAppFxDesc>> m_audioAppFx;
    CNvHash<CNvString, SFontEntry> m_fonts;
    uint8_t m_captionMode = 1;
    CNvString m_defaultCaptionText;
    CNvString m_defaultCaptionContextText;
    CNvString m_themeEndingText;
    CNvString m_defaultAudioTransitionName;
    int64_t m_defaultImageClipDuration = 4000000;
};

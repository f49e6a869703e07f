// What a timeline puts into an engine timeline description.

#include "engine/media/readers/nv_av_file_info.h"
#include "engine/project/descriptions/nv_engine_timeline_desc.h"
#include "engine/project/nv_asset_package_manager.h"
#include "engine/project/nv_engine_desc_callbacks.h"
#include "engine/project/nv_proj_context.h"
#include "engine/project/nv_proj_timeline.h"

#include <algorithm>

// Fills an engine description from the timeline: the video tracks with their audio entries, then
// the audio tracks, the theme's music and the range of the ending effect. BuildEngineTimelineDesc
// drives it and calls AddThemeMusicToEngineTimelineDesc, which replaces the music callbacks on
// each run. Those callbacks are made with a pointer to the timeline and shared with the
// description, so ClearThemeMusicCallbacks detaches them before it drops its own references.
void CNvProjTimeline::ClearThemeMusicCallbacks()
{
    for (const auto& callback : m_themeMusicCallbacks)
        callback->DetachTimeline();
    m_themeMusicCallbacks.clear();
}

void CNvProjTimeline::BuildEngineTimelineDesc(CNvEngineTimelineDesc* description)
{
    if (!description)
        return;
    const bool crossfadeOnlyAtTransitions = (m_creationFlags & NV_TIMELINE_FLAG_CROSSFADE) != 0;
    for (const CNvComPtr<CNvProjVideoTrack>& track : qAsConst(m_videoTracks)) {
        const int32_t videoEntry = description->AddTrack(track.Get());
        // The audio entries must exist before the track adds itself, because it is handed their
        // indices together with its video entry.
        std::vector<int32_t> audioEntries;
        for (int32_t i = 0; i < m_audioTracksPerVideoTrack; ++i)
            audioEntries.push_back(description->AddAudioTrack());
        track->AddToEngineTimelineDesc(description, videoEntry, crossfadeOnlyAtTransitions, audioEntries);
    }
    for (const CNvComPtr<CNvProjAudioTrack>& track : qAsConst(m_audioTracks))
        track->AddToEngineTimelineDesc(description, description->AddAudioTrack());

    AddThemeMusicToEngineTimelineDesc(description);

    m_rangedEffects.clear();
    if (m_themeEnding && m_duration != 0) {
        const int64_t length = m_themePackageId.isEmpty() ? m_duration : m_mainVideoLength;
        SRangedEffect ending;
        ending.instance = m_themeEnding;
        // The ending covers the last 1000000 time units: a length of 5000000 gives 4000000 to
        // 5000000, and a length of 600000 gives 0 to 600000.
        ending.inPoint = std::max<int64_t>(length - 1000000, 0);
        ending.outPoint = length;
        m_rangedEffects.append(ending);
    }
}

void CNvProjTimeline::AddThemeMusicToEngineTimelineDesc(CNvEngineTimelineDesc* description)
{
    ClearThemeMusicCallbacks();
    if (m_themePackageId.isEmpty() || IsDetached())
        return;
    CNvComPtr<CNvThemeDesc> theme = CNvComPtr<CNvThemeDesc>::Adopt(LoadThemePackage(m_themePackageId));
    if (!theme)
        return;
    const CNvStringList files = theme->GetMusicFiles();
    const int64_t length = m_mainVideoLength;
    if (files.isEmpty() || length <= 0)
        return;

    struct SMusic
    {
        CNvString path;
        int64_t duration;
        std::shared_ptr<CNvAudioClipCallbackForThemeMusicTrack> callback;
    };
    std::vector<SMusic> music;
    for (const CNvString& path : files) {
        SNvAVFileInfo info{};
        if (!GetProjContext()->GetAVFileInfo(path, &info) || info.audioStreamCount < 1 ||
            info.audioStreams[0].duration <= 0)
            continue;
        auto callback = std::make_shared<CNvAudioClipCallbackForThemeMusicTrack>(this, path);
        m_themeMusicCallbacks.push_back(callback);
        // The clips below take a raw callback pointer, so the description gets a shared owner too:
        // the next build clears m_themeMusicCallbacks.
        description->HoldCallbackOwner(callback);
        music.push_back({path, info.audioStreams[0].duration, callback});
    }
    if (music.empty())
        return;

    const int32_t entry = description->AddAudioTrack();
    const bool repeatLast = theme->IsMusicRepeatLast();
    size_t j = 0;
    // Files of 30 and 20 over a length of 100 are laid as 30, 20, 30, 20, or with repeatLast as
    // 30, 20, 20, 20, 10. Files without a positive duration were skipped above, so start grows on
    // each pass and the loop ends.
    for (int64_t start = 0; start < length;) {
        const SMusic& file = music[j];
        const int64_t e = std::min(file.duration, length - start);
        description->AddClipToAudioTrack(entry, file.path, start, start + e, 0, e, -1, false, false,
                                         file.callback.get());
        start += e;
        if (j + 1 < music.size())
            ++j;
        else if (!repeatLast)
            j = 0;
    }
}

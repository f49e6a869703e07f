/*
 * Answers the engine's calls for the sound of stickers, theme music and the crossfades between
 * video clips. A base supplies neutral answers, and the two audio sources replace only the file
 * information and the gain, taking them from the sticker, timeline or project context they point
 * to. The timeline and context pointers are raw, so a mutex covers their use and DetachTimeline
 * clears them; it has to run before those objects are destroyed. The crossfade works differently:
 * it owns a counted effect instance, makes it at most once and closes it in its destructor.
 */
#include "engine/project/nv_engine_desc_callbacks.h"

#include "engine/foundation/nv_log.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/project/nv_app_fx_desc.h"
#include "engine/project/nv_proj_context.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"
#include "engine/project/nv_proj_track_sticker.h"

#include <cstring>

// Base clip callback.

bool CNvBaseClipCallback::GetAVFileInfo(SNvAVFileInfo* info)
{
    // The record is zeroed even though the answer is false, so a caller that ignores the result
    // reads no leftover values.
    if (info)
        std::memset(static_cast<void*>(info), 0, sizeof(*info));
    return false;
}

bool CNvBaseClipCallback::DetectVideoFileKeyframeInterval(uint8_t, INvAVFileExtraInfo** info)
{
    if (info)
        *info = nullptr;
    return false;
}

void CNvBaseClipCallback::GetFxIds(CNvVector<int64_t>* ids, bool)
{
    if (ids)
        ids->clear();
}

bool CNvBaseClipCallback::GetFxDescription(int64_t, SNvClipFxDescription*, bool)
{
    return false;
}

bool CNvBaseClipCallback::FillFxSettings(int64_t, INvEffectSettings*, bool)
{
    return false;
}

// A gain of 1 on both sides leaves the samples as they are.
void CNvBaseClipCallback::GetVolume(float* left, float* right, int64_t)
{
    if (left)
        *left = 1.0f;
    if (right)
        *right = 1.0f;
}

void CNvBaseClipCallback::GetImageMotionROI(CNvRectF* start, CNvRectF* end)
{
    // Start and end get the same rectangle, so even when read as a motion they describe none.
    if (start)
        *start = CNvRectF(-1, 1, 1, -1);
    if (end)
        *end = CNvRectF(-1, 1, 1, -1);
}

void CNvBaseClipCallback::GetImageSourceRect(CNvRectF* rect)
{
    if (rect)
        *rect = CNvRectF(-1, 1, 1, -1);
}

bool CNvBaseClipCallback::GetPanAndScan(float* pan, float* scan)
{
    if (pan)
        *pan = 0;
    if (scan)
        *scan = 0;
    return false;
}

int32_t CNvBaseClipCallback::GetSourceBackground(float* rgba)
{
    // The caller's array must have room for four floats.
    if (rgba)
        rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0;
    return 0;
}

bool CNvBaseClipCallback::GetPositionerFxId(int64_t* id)
{
    if (id)
        *id = -1;
    return false;
}

CNvVariant CNvBaseClipCallback::GetProperty(CNvVariant* out, const CNvString&)
{
    if (out)
        *out = CNvVariant();
    return CNvVariant();
}

// Audio crossfade of a video track.

CNvAudioTransitionCallbackForVideoTrack::CNvAudioTransitionCallbackForVideoTrack(CNvAppFxInstance* instance)
    : m_instance(instance)
{
}

CNvAudioTransitionCallbackForVideoTrack::CNvAudioTransitionCallbackForVideoTrack(CNvAppFxDesc* desc)
    : m_desc(desc)
{
}

// Reads m_instance directly, because Instance() could create an instance only to close it again.
CNvAudioTransitionCallbackForVideoTrack::~CNvAudioTransitionCallbackForVideoTrack()
{
    // Nothing to close when the crossfade was never used.
    if (m_instance)
        m_instance->Close(nullptr);
}

CNvAppFxInstance* CNvAudioTransitionCallbackForVideoTrack::Instance()
{
    // Engine threads may ask at once; the first makes it, the others wait for it.
    std::call_once(m_made, [this] {
        // An instance given to the constructor is kept. When CreateInstance yields null the flag
        // still counts as done, so later calls return null without another try.
        if (!m_instance && m_desc)
            m_instance = CNvComPtr<CNvAppFxInstance>::Adopt(m_desc->CreateInstance());
    });
    return m_instance.Get();
}

bool CNvAudioTransitionCallbackForVideoTrack::GetEffectDescriptor(INvEffectDescriptor** descriptor)
{
    if (!descriptor)
        return false;
    *descriptor = nullptr;
    // The descriptor is reached through the instance, so this question alone is enough to create
    // it.
    CNvAppFxInstance* instance = Instance();
    return instance && instance->GetDesc() && instance->GetDesc()->GetEffectDescriptor(descriptor);
}

void CNvAudioTransitionCallbackForVideoTrack::GetEffect(INvEffectContext** effect)
{
    if (!effect)
        return;
    *effect = nullptr;
    if (CNvAppFxInstance* instance = Instance())
        instance->GetEffectInstance(effect, true);
}

bool CNvAudioTransitionCallbackForVideoTrack::FillEffectSettings(INvEffectSettings* settings)
{
    // Null settings are turned away before Instance() is called, so they never cause an instance
    // to be made.
    CNvAppFxInstance* instance = settings ? Instance() : nullptr;
    if (!instance)
        return false;
    instance->FillEffectSettings(settings);
    return true;
}

// This crossfade has no sub-effects, so a call to one of the three sub-effect methods is logged as
// an error and yields nothing.
bool CNvAudioTransitionCallbackForVideoTrack::GetSubEffectDescriptor(int32_t, INvEffectDescriptor**)
{
    NvError() << "Should never reach here!";
    return false;
}

void CNvAudioTransitionCallbackForVideoTrack::GetSubEffect(int32_t, INvEffectContext** effect)
{
    NvError() << "Should never reach here!";
    if (effect)
        *effect = nullptr;
}

bool CNvAudioTransitionCallbackForVideoTrack::FillSubEffectSettings(int32_t, INvEffectSettings*)
{
    NvError() << "Should never reach here!";
    return false;
}

// Sticker sound.

CNvAudioClipCallbackForTrackAnimatedSticker::CNvAudioClipCallbackForTrackAnimatedSticker(
    CNvProjTrackAnimatedSticker* sticker, CNvProjTimeline* timeline, CNvProjContext* context,
    const CNvString& soundPath)
    : m_sticker(sticker), m_timeline(timeline), m_context(context), m_soundPath(soundPath)
{
}

CNvAudioClipCallbackForTrackAnimatedSticker::~CNvAudioClipCallbackForTrackAnimatedSticker() = default;

bool CNvAudioClipCallbackForTrackAnimatedSticker::GetAVFileInfo(SNvAVFileInfo* info)
{
    if (!info)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_context && m_context->GetAVFileInfo(m_soundPath, info);
}

void CNvAudioClipCallbackForTrackAnimatedSticker::GetVolume(float* left, float* right, int64_t timelinePos)
{
    // The mutex is not recursive and stays locked during the calls into the sticker and the
    // timeline, so neither may call back into this object on the same thread.
    std::lock_guard<std::mutex> lock(m_mutex);
    // After a detach neither output is written, so the caller's own values stand.
    if (!m_timeline || !m_sticker)
        return;
    float l = 1.0f, r = 1.0f;
    m_sticker->GetVolumeGain(&l, &r);
    // The timeline's end fade multiplies the sticker's gain: a gain of 0.8 with a fade of 0.5
    // gives 0.4.
    const float fade = m_timeline->GetEndFadeFactor(timelinePos);
    if (left)
        *left = l * fade;
    if (right)
        *right = r * fade;
}

// Later calls see null pointers, so the timeline and the context may go once this has returned.
// The sticker is kept, since it is counted.
void CNvAudioClipCallbackForTrackAnimatedSticker::DetachTimeline()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timeline = nullptr;
    m_context = nullptr;
}

// Theme music.

CNvAudioClipCallbackForThemeMusicTrack::CNvAudioClipCallbackForThemeMusicTrack(CNvProjTimeline* timeline,
                                                                               const CNvString& musicPath)
    : m_timeline(timeline), m_musicPath(musicPath)
{
}

bool CNvAudioClipCallbackForThemeMusicTrack::GetAVFileInfo(SNvAVFileInfo* info)
{
    if (!info)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    // A timeline that is already marked detached counts as gone, like a cleared pointer. The test
    // has to come before the context is fetched from it.
    if (!m_timeline || m_timeline->IsDetached()) {
        std::memset(static_cast<void*>(info), 0, sizeof(*info));
        return false;
    }
    return m_timeline->GetProjContext()->GetAVFileInfo(m_musicPath, info);
}

void CNvAudioClipCallbackForThemeMusicTrack::GetVolume(float* left, float* right, int64_t timelinePos)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Unlike the sticker sound, this one still writes gains after a detach, at full volume.
    const float fade = m_timeline ? m_timeline->GetEndFadeFactor(timelinePos) : 1.0f;
    if (left)
        *left = fade;
    if (right)
        *right = fade;
}

void CNvAudioClipCallbackForThemeMusicTrack::DetachTimeline()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timeline = nullptr;
}

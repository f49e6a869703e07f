#pragma once
// Project transitions: CNvProjTransition (an effect object at a cut of a track, between clip i and
// clip i + 1, with a duration and a match mode, read by the engine through SNvTransitionCallback)
// and its kinds CNvProjVideoTransition (built-in or packaged, with the package's extra storyboards
// and the origin that decides what a theme may replace) and CNvProjAudioTransition. The track
// creates, re-keys and removes them.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/project/nv_proj_app_fx.h"
#include "engine/project/nv_transition_callback.h"

#include <mutex>
#include <vector>

class CNvProjClip;
class CNvProjTrack;
class CNvVideoTransitionAssetPackage;

// The shortest duration a transition keeps.
constexpr int64_t kNvMinTransitionDuration = 100000;

enum ENvTransitionOrigin : int32_t
{
    NV_TRANSITION_ORIGIN_DEFAULT = 0,
    NV_TRANSITION_ORIGIN_USER = 1,
    NV_TRANSITION_ORIGIN_THEME = 2,
};

class CNvProjTransition : public CNvProjAppFx, public SNvTransitionCallback
{
public:
    void Detach(CNvStreamingContext* streamingContext) override;

    CNvProjTrack* GetTrack() const { return m_track; }
    int32_t GetSourceClipIndex() const { return m_sourceClipIndex; }
    void SetSourceClipIndex(int32_t index) { m_sourceClipIndex = index; }
    int32_t GetTransitionType() const { return m_transitionType; }
    int64_t GetDuration() const;
    int32_t GetMatchMode() override;
    void SetDuration(int64_t duration, int32_t matchMode);
    CNvProjClip* GetSourceClip() const;
    CNvProjClip* GetTargetClip() const;

    // SNvTransitionCallback.
    bool GetEffectDescriptor(INvEffectDescriptor** descriptor) override;
    void GetEffect(INvEffectContext** effect) override;
    bool FillEffectSettings(INvEffectSettings* settings) override;
    float GetEffectRatio() override;
    bool IsCovering() override;
    bool GetSubEffectDescriptor(int32_t index, INvEffectDescriptor** descriptor) override;
    void GetSubEffect(int32_t index, INvEffectContext** effect) override;
    bool FillSubEffectSettings(int32_t index, INvEffectSettings* settings) override;

protected:
    CNvProjTransition(CNvProjTrack* track, int32_t sourceClipIndex, int32_t transitionType,
                      CNvAppFxInstance* instance, CNvProjContext* context, int32_t kind);
    ~CNvProjTransition() override;

    // Extra storyboards of a packaged video transition (empty for the others); a counted copy.
    virtual CNvComPtr<CNvAppFxInstance> SubEffect(int32_t /*index*/) const
    {
        return CNvComPtr<CNvAppFxInstance>();
    }

private:
    CNvProjTrack* m_track;
    int32_t m_sourceClipIndex;
    const int32_t m_transitionType;
    mutable std::mutex m_mutex;
    float m_effectRatio = 1.0f;
    int64_t m_duration;
    int32_t m_matchMode = 0;
    bool m_cover = false;
};

enum ENvTransitionEffectKind : int32_t
{
    NV_TRANSITION_BUILTIN = 0,
    NV_TRANSITION_PACKAGED = 1,
};

class CNvProjVideoTransition : public CNvProjTransition
{
public:
    CNvProjVideoTransition(CNvProjTrack* track, int32_t effectKind, int32_t origin, int32_t sourceClipIndex,
                           CNvAppFxInstance* instance, CNvProjContext* context);

    void Detach(CNvStreamingContext* streamingContext) override;
    void UpdateAspectRatio(int32_t aspectClass) override;
    void LoadPackageFilters(const CNvVideoTransitionAssetPackage* package, int32_t aspectClass);

    int32_t GetEffectKind() const { return m_effectKind; }
    int32_t GetOrigin() const { return m_origin; }
    const CNvString& GetPackageId() const { return m_packageId; }
    void SetPackageId(const CNvString& id) { m_packageId = id; }
    int32_t GetSubEffectCount() const;

protected:
    ~CNvProjVideoTransition() override;
    CNvComPtr<CNvAppFxInstance> SubEffect(int32_t index) const override;

private:
    const int32_t m_effectKind;
    const int32_t m_origin;
    CNvString m_packageId;
    // Changed on the GUI thread only before the engine sees the transition or after its copy was
    // dropped; the mutex keeps readers safe anyway.
    mutable std::mutex m_storyboardMutex;
    std::vector<CNvComPtr<CNvAppFxInstance>> m_storyboards;
};

class CNvProjAudioTransition : public CNvProjTransition
{
public:
    CNvProjAudioTransition(CNvProjTrack* track, int32_t sourceClipIndex, CNvAppFxInstance* instance,
                           CNvProjContext* context);

protected:
    ~CNvProjAudioTransition() override;
};

// Sets the package's parameters on a transition instance for an aspect class: a 3D package's
// description file and background colour, or a wipe's mask, overlay and no-background flag.
void NvApplyVideoTransitionPackage(CNvAppFxInstance* instance, const CNvVideoTransitionAssetPackage* package,
                                   int32_t aspectClass);

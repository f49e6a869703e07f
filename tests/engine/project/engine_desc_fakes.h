/*
 * Lets tests describe clips, tracks, timelines and transitions to the engine without real project
 * objects. Tests fill the public fields, the overrides answer from them, and some calls are
 * recorded for checking afterwards. For effects the ids come from the keys of a map, the
 * description from its value, and an id listed in `refuse` fails when its settings are filled.
 * Effect and descriptor pointers in the transition fake are not owned, so the test must keep them
 * alive.
 */
#pragma once
// Small stand-ins for the callbacks an engine timeline description points to: a clip callback
// answering named properties and a curve-speed mapping, and a transition callback that records
// what the engine asked of it.

#include "engine/project/nv_clip_callback.h"
#include "engine/project/nv_fx_description.h"
#include "engine/project/nv_timeline_callback.h"
#include "engine/project/nv_track_callback.h"
#include "engine/project/nv_transition_callback.h"

#include <functional>
#include <map>
#include <set>

namespace vantrel::test {

// Queries without a field behind them answer false or 0, or leave their output untouched, so a
// caller's initial values stand.
class FakeClipCallback : public SNvClipCallback
{
public:
    virtual ~FakeClipCallback() = default;
    bool GetAVFileInfo(SNvAVFileInfo*) override { return false; }
    uint32_t GetVideoFileKeyframeInterval() override { return 0; }
    bool DetectVideoFileKeyframeInterval(uint8_t, INvAVFileExtraInfo**) override { return false; }
    // Ids are appended in ascending order, the order of the map, and what the list already holds
    // is kept.
    void GetFxIds(CNvVector<int64_t>* ids, bool videoSide) override
    {
        for (const auto& entry : videoSide ? videoFx : audioFx)
            ids->append(entry.first);
    }
    bool GetFxDescription(int64_t id, SNvClipFxDescription* description, bool videoSide) override
    {
        const auto& fx = videoSide ? videoFx : audioFx;
        const auto it = fx.find(id);
        // An unknown id leaves the caller's description as it was.
        if (it == fx.end())
            return false;
        *description = it->second;
        return true;
    }
    // Writes no settings. The refused ids count for the video and the audio side alike, and an id
    // that is in neither map still succeeds.
    bool FillFxSettings(int64_t id, INvEffectSettings*, bool) override { return refuse.count(id) == 0; }
    void GetVolume(float*, float*, int64_t) override {}
    int32_t GetImageMotionMode() override { return 0; }
    bool IsImageMotionDisabled() override { return true; }
    void GetImageMotionROI(CNvRectF*, CNvRectF*) override {}
    void GetImageSourceRect(CNvRectF*) override {}
    int32_t GetExtraVideoRotation() override { return 0; }
    bool IsImageMotionROIRotated() override { return false; }
    bool GetPanAndScan(float*, float*) override { return false; }
    int32_t GetSourceBackground(float*) override { return 0; }
    bool GetPositionerFxId(int64_t*) override { return false; }
    CNvVariant GetProperty(CNvVariant* out, const CNvString& name) override
    {
        // An unknown name gives a default variant. The value is returned and also stored through
        // `out`, which may be null.
        const auto it = properties.find(name);
        const CNvVariant value = it == properties.end() ? CNvVariant() : it->second;
        if (out)
            *out = value;
        return value;
    }
    // Calling an empty std::function would throw, so without a curve each time maps to 0.
    int64_t GetClipPosByTimelinePosCurvesVariableSpeed(int64_t t) override { return curve ? curve(t) : 0; }

    std::map<CNvString, CNvVariant> properties;
    std::function<int64_t(int64_t)> curve;
    std::map<int64_t, SNvClipFxDescription> videoFx, audioFx;
    std::set<int64_t> refuse;
};

// Track and timeline callbacks answering a fixed list of effects.
template <typename Base> class FakeOwnerCallback : public Base
{
public:
    virtual ~FakeOwnerCallback() = default;
    void GetFxIds(CNvVector<int64_t>* ids) override
    {
        for (const auto& entry : fx)
            ids->append(entry.first);
    }
    bool GetFxDescription(int64_t id, SNvFxDescription* description) override
    {
        const auto it = fx.find(id);
        if (it == fx.end())
            return false;
        *description = it->second;
        return true;
    }
    bool FillFxSettings(int64_t id, INvEffectSettings*) override
    {
        // Recorded before the refusal is decided, so refused ids appear too, in call order and
        // with repeats.
        filled.push_back(id);
        return refuse.count(id) == 0;
    }
    std::map<int64_t, SNvFxDescription> fx;
    std::set<int64_t> refuse;
    std::vector<int64_t> filled;
};

class FakeTrackCallback : public FakeOwnerCallback<SNvTrackCallback>
{
public:
    CNvVariant GetProperty(const CNvString&) override { return CNvVariant(); }
};

class FakeTimelineCallback : public FakeOwnerCallback<SNvTimelineCallback>
{
public:
    // Answers -1 with a null frame and leaves both time outputs unwritten.
    int64_t GetCachedFrame(int64_t*, int64_t*, INvVideoFrame** frame) override
    {
        if (frame)
            *frame = nullptr;
        return -1;
    }
    // Frames handed in are dropped, so a later GetCachedFrame still has none.
    void SetCachedFrame(int64_t, INvVideoFrame*) override {}
};

// An effect context that counts how often its caches were cleared.
class RecordingContext : public CNvBaseEffectContext
{
public:
    // Only the pointer to the name is kept, so the string has to outlive the context; a literal
    // does. The base gets no descriptor.
    explicit RecordingContext(const char* name) : CNvBaseEffectContext(nullptr), name(name) {}
    const char* name;
    int cleared = 0;

protected:
    void ClearCachedResources() override { ++cleared; }
};

// Hands out the effects a test has set, and counts the requests for them.
class FakeTransitionCallback : public SNvTransitionCallback
{
public:
    explicit FakeTransitionCallback(bool covering = false) : covering(covering) {}
    virtual ~FakeTransitionCallback() = default;
    bool GetEffectDescriptor(INvEffectDescriptor** out) override
    {
        // A null `out` is allowed and just asks whether there is a descriptor. Otherwise the
        // caller receives a reference of its own to release.
        if (out) {
            *out = descriptor;
            if (descriptor)
                descriptor->AddRef();
        }
        return descriptor != nullptr;
    }
    void GetEffect(INvEffectContext** effect) override
    {
        // Counted even when the caller passes no output or no main effect is set.
        ++effectRequests;
        if (effect) {
            *effect = main;
            if (main)
                main->AddRef();
        }
    }
    bool FillEffectSettings(INvEffectSettings*) override
    {
        ++fills;
        return false; // ignored by the engine
    }
    float GetEffectRatio() override { return 1.0f; }
    int32_t GetMatchMode() override { return 0; }
    bool IsCovering() override { return covering; }
    bool GetSubEffectDescriptor(int32_t, INvEffectDescriptor** out) override
    {
        // Each sub effect shares the main descriptor, whatever its index.
        return GetEffectDescriptor(out);
    }
    void GetSubEffect(int32_t index, INvEffectContext** effect) override
    {
        // The index is recorded as asked for. The cast to size_t turns a negative one into a huge
        // value, so -1 gets null just like an index past the end of `subs`.
        subEffectRequests.push_back(index);
        if (effect) {
            *effect = size_t(index) < subs.size() ? subs[size_t(index)] : nullptr;
            if (*effect)
                (*effect)->AddRef();
        }
    }
    bool FillSubEffectSettings(int32_t, INvEffectSettings*) override { return true; }

    bool covering;
    INvEffectContext* main = nullptr;
    INvEffectDescriptor* descriptor = nullptr;
    int fills = 0;
    // Entries may be null; such a sub effect is answered with null and no reference is added.
    std::vector<INvEffectContext*> subs;
    int effectRequests = 0;
    std::vector<int32_t> subEffectRequests;
};

} // namespace vantrel::test

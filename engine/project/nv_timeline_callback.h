#pragma once
// SNvTimelineCallback: how the engine's threads read a timeline's own effects (timeline video
// effects, theme captions, theme effects) while it plays or exports: their ids in the order they
// apply, a description of one, its parameters for one frame, and a one-entry frame cache. Called
// from engine threads concurrently with edits on the GUI thread.

#include "engine/foundation/nv_types.h"

class INvEffectSettings;
class INvVideoFrame;
struct SNvFxDescription;

// The time value "none".
constexpr int64_t NV_NO_TIME = INT64_MIN;

class SNvTimelineCallback
{
public:
    // Appends the ids of the timeline-level effects in the order the engine applies them.
    virtual void GetFxIds(CNvVector<int64_t>* ids) = 0;
    virtual bool GetFxDescription(int64_t effectId, SNvFxDescription* description) = 0;
    virtual bool FillFxSettings(int64_t effectId, INvEffectSettings* settings) = 0;
    // The cached first key (−1 when nothing is cached); the frame with a reference for the caller.
    virtual int64_t GetCachedFrame(int64_t* secondKey, int64_t* time, INvVideoFrame** frame) = 0;
    virtual void SetCachedFrame(int64_t firstKey, INvVideoFrame* frame) = 0;

protected:
    ~SNvTimelineCallback() = default;
};

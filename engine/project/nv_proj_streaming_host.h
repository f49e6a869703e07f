#pragma once
// INvProjStreamingHost: what the project model asks of the streaming context that owns it. The
// streaming context lives above the project model, so the model holds it only as an opaque pointer
// and reaches it through the host registered here (the streaming layer registers itself at start).
// With no host registered nothing is invalidated or reported, every creation flag reads 0 and
// media information cannot be had.

#include "engine/foundation/nv_types.h"

class CNvProjObject;
class CNvProjTimeline;
class CNvStreamingContext;
class INvAVFileExtraInfo;
struct SNvAVFileInfo;

class INvProjStreamingHost
{
public:
    // Stops the engine and drops the engine's copy of the timeline; called before every edit that
    // changes what the engine shows.
    virtual void InvalidateEngineTimeline(CNvStreamingContext* context, CNvProjTimeline* timeline) = 0;
    // A project object has left the model.
    virtual void NotifyObjectDetached(CNvStreamingContext* context, CNvProjObject* object) = 0;
    // The context's creation flags.
    virtual int32_t GetCreationFlags(CNvStreamingContext* context) = 0;
    // The context's cached media information of a file (probe flags 0, no error text).
    virtual bool GetAVFileInfo(CNvStreamingContext* context, const CNvString& path, SNvAVFileInfo* info) = 0;
    // The context's keyframe information of a video file; a reference is added to *info.
    virtual bool DetectVideoFileKeyframeInterval(CNvStreamingContext* context, const CNvString& path,
                                                 bool fullScan, INvAVFileExtraInfo** info) = 0;
    // Where the engine cursor stands on the timeline (µs): keyed caption and sticker parameters are
    // shown and changed there. A host that shows nothing answers 0.
    virtual int64_t GetTimelinePosition(CNvStreamingContext* /*context*/, CNvProjTimeline* /*timeline*/)
    {
        return 0;
    }

protected:
    ~INvProjStreamingHost() = default;
};

// The host stays registered until replaced (null unregisters); it must outlive every call.
void NvSetProjStreamingHost(INvProjStreamingHost* host);
INvProjStreamingHost* NvGetProjStreamingHost();

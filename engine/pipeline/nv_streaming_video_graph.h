#pragma once
// The per-output-time video graph: a tree of nodes that turns the decoded frames of the clips active
// at one time into one finished frame. Sources feed chains of clip effects and placement, transitions
// take two chains, compositors stack layers, track and timeline effects run on what is below them.
// The graph is pushed, not pulled: every source frame is fed into its source node, and each node
// runs (once) as soon as all of its pins are filled, handing its output to the pin below it. Nodes
// are created, run and destroyed on the processor thread only.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_light_unknown.h"
#include "engine/foundation/nv_types.h"
#include "engine/media/frames/nv_video_resolution.h"

#include <cstdint>
#include <functional>
#include <map>
#include <unordered_set>
#include <vector>

class CNvEngineClip;
class CNvEngineTimeline;
class CNvEngineTrack;
class CNvEngineTransition;
class CNvStreamingVideoGraph;
class CNvStreamingVideoProcessor;
class INvEffectContext;
class INvEffectSettings;
class INvVideoEffect;
class INvVideoFrame;
struct SNvStreamingOperation;

enum : int
{
    NV_GRAPH_NODE_TYPE_SOURCE = 0,
    NV_GRAPH_NODE_TYPE_EFFECT = 1,
    NV_GRAPH_NODE_TYPE_TIMELINE_SOURCE = 2,
};

enum : int
{
    NV_GRAPH_NODE_KIND_SOURCE = 1,
    NV_GRAPH_NODE_KIND_TIMELINE_SOURCE = 2,
    NV_GRAPH_NODE_KIND_FILTER = 3,
    NV_GRAPH_NODE_KIND_TRANSITION = 4,
    NV_GRAPH_NODE_KIND_COMPOSITOR = 5,
};

class CNvBaseStreamingGraphNode;

struct SNvStreamingGraphPin
{
    CNvBaseStreamingGraphNode* upstream = nullptr;
    CNvComPtr<INvVideoFrame> frame;
    bool filled = false;
};

class CNvBaseStreamingGraphNode
{
public:
    CNvBaseStreamingGraphNode(CNvStreamingVideoGraph* graph, uint32_t pinCount);
    // Unlinks the node from its upstream nodes and from its downstream pin.
    virtual ~CNvBaseStreamingGraphNode();
    CNvBaseStreamingGraphNode(const CNvBaseStreamingGraphNode&) = delete;
    CNvBaseStreamingGraphNode& operator=(const CNvBaseStreamingGraphNode&) = delete;

    virtual int GetNodeType() const = 0;
    virtual int GetNodeKind() const = 0;
    // The node's output from its pins (a counted reference in *out, or none).
    virtual void Process(CNvComPtr<INvVideoFrame>* out) = 0;
    virtual bool AreInputsReady() const;

    // An extra pin that has no source: filled, without a frame.
    void FillPinWithoutFrame(uint32_t pin);
    uint32_t PinCount() const { return uint32_t(pins.size()); }

    CNvStreamingVideoGraph* graph;
    CNvBaseStreamingGraphNode* downstream = nullptr;
    uint32_t downstreamPin = 0;
    std::vector<SNvStreamingGraphPin> pins;
    int64_t grabId = -1;
    CNvComPtr<INvVideoFrame> grabFrame;
};

// Links upstream's output to a pin of downstream; refused (false, nothing changed) for a self link,
// an upstream that already feeds a node, a pin out of range or a pin that already has an upstream.
bool ConnectNodes(CNvBaseStreamingGraphNode* upstream, CNvBaseStreamingGraphNode* downstream, uint32_t pin);

class CNvStreamingSourceNode : public CNvBaseStreamingGraphNode
{
public:
    CNvStreamingSourceNode(CNvStreamingVideoGraph* graph, int32_t trackIndex, bool extraInput)
        : CNvBaseStreamingGraphNode(graph, 1), trackIndex(trackIndex), extraInput(extraInput)
    {
    }
    int GetNodeType() const override { return NV_GRAPH_NODE_TYPE_SOURCE; }
    int GetNodeKind() const override { return NV_GRAPH_NODE_KIND_SOURCE; }
    void Process(CNvComPtr<INvVideoFrame>* out) override;

    int32_t trackIndex;
    bool extraInput;
};

class CNvStreamingTimelineSourceNode : public CNvStreamingSourceNode
{
public:
    CNvStreamingTimelineSourceNode(CNvStreamingVideoGraph* graph, int32_t trackIndex)
        : CNvStreamingSourceNode(graph, trackIndex, false)
    {
    }
    int GetNodeType() const override { return NV_GRAPH_NODE_TYPE_TIMELINE_SOURCE; }
    int GetNodeKind() const override { return NV_GRAPH_NODE_KIND_TIMELINE_SOURCE; }
    void Process(CNvComPtr<INvVideoFrame>* out) override;
    // Ready once the processor knows what the nested timeline gives (a graph or nothing).
    bool AreInputsReady() const override { return settled; }
    void SetTimelineSourceGraph(CNvStreamingVideoGraph* nested) { nestedGraph = nested; }
    void SetTimelineSourceSettled(bool value) { settled = value; }

    CNvStreamingVideoGraph* nestedGraph = nullptr;
    bool settled = false;
};

class CNvStreamingEffectNode : public CNvBaseStreamingGraphNode
{
public:
    CNvStreamingEffectNode(CNvStreamingVideoGraph* graph, uint32_t pinCount, const CNvByteArray& effectName)
        : CNvBaseStreamingGraphNode(graph, pinCount), effectName(effectName)
    {
    }
    int GetNodeType() const override { return NV_GRAPH_NODE_TYPE_EFFECT; }

    CNvByteArray effectName;
    CNvComPtr<INvUnknown> externalObject;
};

class CNvStreamingFilterNode : public CNvStreamingEffectNode
{
public:
    CNvStreamingFilterNode(CNvStreamingVideoGraph* graph, uint32_t pinCount, const CNvByteArray& name,
                           CNvEngineClip* clip, int64_t fxId)
        : CNvStreamingEffectNode(graph, pinCount, name), clip(clip), fxId(fxId)
    {
    }
    int GetNodeKind() const override { return NV_GRAPH_NODE_KIND_FILTER; }
    void Process(CNvComPtr<INvVideoFrame>* out) override;

    CNvEngineClip* clip;
    int64_t fxId;
};

class CNvStreamingPositionerNode : public CNvStreamingEffectNode
{
public:
    CNvStreamingPositionerNode(CNvStreamingVideoGraph* graph, CNvEngineClip* clip)
        : CNvStreamingEffectNode(graph, 1, "gpu_positioner"), clip(clip)
    {
    }
    int GetNodeKind() const override { return NV_GRAPH_NODE_KIND_FILTER; }
    void Process(CNvComPtr<INvVideoFrame>* out) override;

    CNvEngineClip* clip;
};

class CNvStreamingTransitionNode : public CNvStreamingEffectNode
{
public:
    CNvStreamingTransitionNode(CNvStreamingVideoGraph* graph, CNvEngineTransition* transition);
    int GetNodeKind() const override { return NV_GRAPH_NODE_KIND_TRANSITION; }
    void Process(CNvComPtr<INvVideoFrame>* out) override;

    CNvEngineTransition* transition;
};

class CNvStreamingTransitionFilterNode : public CNvStreamingEffectNode
{
public:
    CNvStreamingTransitionFilterNode(CNvStreamingVideoGraph* graph, CNvEngineTransition* transition,
                                     uint32_t filterIndex);
    int GetNodeKind() const override { return NV_GRAPH_NODE_KIND_FILTER; }
    void Process(CNvComPtr<INvVideoFrame>* out) override;

    CNvEngineTransition* transition;
    uint32_t filterIndex;
};

class CNvStreamingTrackFilterNode : public CNvStreamingEffectNode
{
public:
    CNvStreamingTrackFilterNode(CNvStreamingVideoGraph* graph, uint32_t pinCount, const CNvByteArray& name,
                                CNvEngineTrack* track, int64_t fxId, bool originalRender)
        : CNvStreamingEffectNode(graph, pinCount, name), track(track), fxId(fxId), originalRender(originalRender)
    {
    }
    int GetNodeKind() const override { return NV_GRAPH_NODE_KIND_FILTER; }
    void Process(CNvComPtr<INvVideoFrame>* out) override;

    CNvEngineTrack* track;
    int64_t fxId;
    bool originalRender;
};

class CNvStreamingCompositorNode : public CNvStreamingEffectNode
{
public:
    CNvStreamingCompositorNode(CNvStreamingVideoGraph* graph, uint32_t pinCount, std::vector<int32_t> blendModes)
        : CNvStreamingEffectNode(graph, pinCount, "gpu_compositor"), blendModes(std::move(blendModes))
    {
    }
    int GetNodeKind() const override { return NV_GRAPH_NODE_KIND_COMPOSITOR; }
    void Process(CNvComPtr<INvVideoFrame>* out) override;

    std::vector<int32_t> blendModes;
};

class CNvStreamingTimelineFilterNode : public CNvStreamingEffectNode
{
public:
    CNvStreamingTimelineFilterNode(CNvStreamingVideoGraph* graph, uint32_t pinCount, const CNvByteArray& name,
                                   CNvEngineTimeline* timeline, int64_t fxId, bool inPlace);
    ~CNvStreamingTimelineFilterNode() override;
    int GetNodeKind() const override { return NV_GRAPH_NODE_KIND_FILTER; }
    void Process(CNvComPtr<INvVideoFrame>* out) override;

    CNvComPtr<CNvEngineTimeline> timeline;
    int64_t fxId;
    CNvByteArray mappingEffectName{"panoramic mapping"};
    bool inPlace;

private:
    void PanoramicCaption(INvVideoFrame* input, INvVideoEffect* effect, INvEffectSettings* settings,
                          INvEffectContext* context, CNvComPtr<INvVideoFrame>* out);
    void PanoramicSticker(INvVideoFrame* input, INvVideoEffect* effect, INvEffectSettings* settings,
                          INvEffectContext* context, CNvComPtr<INvVideoFrame>* out);
};

class CNvStreamingVideoGraph
{
public:
    CNvStreamingVideoProcessor* processor = nullptr;
    CNvStreamingVideoGraph* root = nullptr;
    uint64_t subOperationNumber = 0;
    CNvComPtr<CNvEngineTimeline> timeline;
    uint64_t operationNumber = 0;
    int64_t outputTime = 0;
    int32_t streamingNumber = 0;
    SNvVideoResolution resolution{};
    bool seek = false;
    bool pairsMode = false;
    uint32_t flags = 0; // the operation's: NV_SEEK_OPERATION_* or NV_PLAYBACK_OPERATION_*, by `seek`
    float hdrGain = 1.0f;
    std::unordered_set<CNvBaseStreamingGraphNode*> nodes;
    std::map<int32_t, CNvStreamingSourceNode*> sources;
    bool grabPointSet = false;
    bool gpuWorkDone = false;
    std::vector<CNvComPtr<INvVideoFrame>> syncFrames;
    bool done = false;
    CNvComPtr<INvVideoFrame> output;
    bool cameraSet = false;
    float camera[7] = {0, 0, 0, 0, 0, 0, 0};

    // Registers a node (and a source under its track unless that track is taken).
    void AddNode(CNvBaseStreamingGraphNode* node);
    // The last node: the only one without a downstream node (null when there is none or several).
    CNvBaseStreamingGraphNode* LastNode() const;
};

// Builds the graph of an operation over the clips active at its time; null when there is nothing
// to build or the build fails.
CNvStreamingVideoGraph* CreateStreamingVideoGraph(CNvStreamingVideoProcessor* processor,
                                                  const SNvStreamingOperation& operation,
                                                  const std::vector<CNvEngineClip*>& clips, bool pairsMode);
void DeleteStreamingVideoGraph(CNvStreamingVideoGraph* graph);

// Running (processor thread).
void FeedSourceFrame(CNvStreamingVideoGraph* graph, INvVideoFrame* frame, int32_t trackIndex, bool grabMode,
                     std::vector<CNvComPtr<INvVideoFrame>>* syncList);
bool FeedNodePin(CNvStreamingVideoGraph* graph, CNvBaseStreamingGraphNode* node, uint32_t pin,
                 INvVideoFrame* frame, bool grabMode, CNvComPtr<INvVideoFrame>* callerSlot);
void RunNodeAndCollect(CNvBaseStreamingGraphNode* node, CNvComPtr<INvVideoFrame>* out);
bool RunReadySources(CNvStreamingVideoGraph* graph);
bool AnySourceReady(CNvStreamingVideoGraph* graph);
bool HasGrabbedFrameDownstream(CNvStreamingVideoGraph* graph, int32_t trackIndex);
// Whether the track's picture cannot show in this graph, so that it need not be prepared at all: its
// source feeds a compositor pin through positioners at most (each hands on nothing when given
// nothing; no grab points), and a layer already at a higher pin hides everything under it. frame is
// the picture as received: a picture turned for display, or of another format than that layer,
// would change the composite's own rotation or format, so it is never hidden.
bool IsTrackHiddenInComposite(CNvStreamingVideoGraph* graph, int32_t trackIndex, INvVideoFrame* frame);
bool TrackHasExternalGpuEffect(CNvStreamingVideoGraph* graph, int32_t trackIndex);
void AttachExternalEffectObject(CNvStreamingVideoGraph* graph, int32_t trackIndex, INvUnknown* object);

// The duration-ratio window of a transition: with a ratio that is not exactly 1 the transition runs
// only over the middle part [*start, *end) of its span; before it the outgoing clip shows, from its
// end on the incoming one. A ratio that is not a finite number counts as 1.
struct SNvTransitionWindow
{
    int64_t start = 0;
    int64_t end = 0;
    int32_t show = 0; // 0 render the transition, 1 the outgoing clip, 2 the incoming clip
    bool ratioApplied = false;
};
SNvTransitionWindow NvTransitionWindow(int64_t start, int64_t end, float ratio, int64_t time);

// A node's name and pins as a test or a log reads them.
CNvString NvDescribeGraph(const CNvStreamingVideoGraph* graph);

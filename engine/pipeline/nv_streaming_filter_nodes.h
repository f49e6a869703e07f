#pragma once
// The strength and mask stages shared by the clip, track and timeline effect nodes (the node classes
// are declared with the graph).

#include "engine/pipeline/nv_streaming_video_graph.h"

class CNvAppFxInstance;
class INvEffectSettings;
class INvVideoEffect;

// The effect output faded against the node's input by the effect's strength through "video fade":
// the effect shows at `strength`, or at 1 - `strength` when inverted; the input itself when the
// effect is faded out; none when the two frames differ in geometry or a piece is missing.
void BlendWithEffectStrength(CNvStreamingVideoGraph* graph, INvVideoFrame* input, INvVideoFrame* effectOutput,
                             INvVideoEffect* effect, float strength, bool invert, CNvComPtr<INvVideoFrame>* out);
// The effect output confined to the settings' mask (a shape region or a storyboard description,
// drawn at half size) through "blend with mask"; the effect output as it is without a mask.
void ApplyEffectMask(CNvStreamingVideoGraph* graph, INvVideoFrame* input, INvVideoFrame* effectOutput,
                     INvVideoEffect* effect, CNvAppFxInstance* instance, INvEffectSettings* settings,
                     CNvComPtr<INvVideoFrame>* out);

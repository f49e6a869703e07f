#pragma once
// The model check of a project timeline: every invariant the edits of tracks, clips, transitions
// and effects keep, in one place, for tests of the project model and of the layers above it (undo,
// project files). It reads the model on the GUI thread and changes nothing.

#include "engine/foundation/nv_types.h"

class CNvProjTimeline;

// True when the timeline's model is consistent; otherwise false and, when asked, the first broken
// rule in *error.
bool NvCheckTimelineConsistency(const CNvProjTimeline* timeline, CNvString* error);

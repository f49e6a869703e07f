#pragma once
// CNvStreamingVideoFrameInfo: what the video processor tells the engine and the live window about a
// finished frame besides its pixels: the seven panoramic camera values of the graph that made it
// (yaw, pitch, horizontal and vertical field-of-view scales, roll and two reserved values). Shared
// by reference between the processor, the output and the live window.

#include "engine/foundation/nv_ref_counted_obj_base.h"

class CNvStreamingVideoFrameInfo : public CNvRefCountedObjBase
{
public:
    float values[7] = {0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f};

protected:
    ~CNvStreamingVideoFrameInfo() override = default;
};

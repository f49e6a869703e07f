#pragma once
// Host frames an export fills again once everyone else has let go of them: a fresh 1080p frame per
// picture costs more in page faults than filling a kept one. Used on one thread.

#include "engine/effects/nv_render_video_effect.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/media/frames/nv_video_frame.h"

#include <cstddef>
#include <vector>

class CNvReusedHostFrames
{
public:
    explicit CNvReusedHostFrames(size_t most) : m_most(most) {}

    // A kept frame of that geometry that nobody else holds, or null. A free frame of another
    // geometry is let go (the pictures changed size).
    CNvComPtr<INvVideoFrame> TakeFree(const SNvFrameGeometry& geometry);
    // Keeps the frame for later pictures while there is room (a frame is kept once).
    void Keep(INvVideoFrame* frame);
    void Clear() { m_frames.clear(); }

private:
    const size_t m_most;
    std::vector<CNvComPtr<INvVideoFrame>> m_frames;
};

#pragma once
// Host frames a loop fills again once everyone else has let go of them: a fresh 1080p frame per
// picture costs more in page faults than filling a kept one. The export's feed keeps the pictures it
// downloads into here, and the video processor takes the ones it mixes on the host from the same
// list, so the calls may come from several threads.

#include "engine/effects/nv_render_video_effect.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/media/frames/nv_video_frame.h"

#include <cstddef>
#include <mutex>
#include <vector>

class CNvReusedHostFrames
{
public:
    explicit CNvReusedHostFrames(size_t most) : m_most(most) {}

    // A kept frame of that geometry that nobody else holds, or null. With letOthersGo, a free frame
    // of another geometry is let go on the way (the pictures changed size); without, it stays.
    CNvComPtr<INvVideoFrame> TakeFree(const SNvFrameGeometry& geometry, bool letOthersGo = true);
    // Keeps the frame for later pictures while there is room (a frame is kept once).
    void Keep(INvVideoFrame* frame);
    void Clear();
    // How many frames are kept (free or not).
    size_t Count();

private:
    const size_t m_most;
    std::mutex m_lock;
    std::vector<CNvComPtr<INvVideoFrame>> m_frames;
};

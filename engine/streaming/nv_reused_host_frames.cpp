#include "engine/streaming/nv_reused_host_frames.h"

#include <algorithm>

CNvComPtr<INvVideoFrame> CNvReusedHostFrames::TakeFree(const SNvFrameGeometry& geometry)
{
    for (auto it = m_frames.begin(); it != m_frames.end(); ++it) {
        INvVideoFrame* frame = it->Get();
        // Only this list holds it when the count is one; nobody else can take a new reference then.
        frame->AddRef();
        if (frame->Release() != 1)
            continue;
        if (!NvIsSameFrameGeometry(NvFrameGeometryOf(frame), geometry)) {
            m_frames.erase(it); // another size: let it go
            return CNvComPtr<INvVideoFrame>();
        }
        return *it;
    }
    return CNvComPtr<INvVideoFrame>();
}

void CNvReusedHostFrames::Keep(INvVideoFrame* frame)
{
    if (frame && m_frames.size() < m_most &&
        std::none_of(m_frames.begin(), m_frames.end(),
                     [&](const CNvComPtr<INvVideoFrame>& kept) { return kept.Get() == frame; }))
        m_frames.emplace_back(frame);
}

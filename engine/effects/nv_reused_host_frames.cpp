#include "engine/effects/nv_reused_host_frames.h"

#include <algorithm>

CNvComPtr<INvVideoFrame> CNvReusedHostFrames::TakeFree(const SNvFrameGeometry& geometry, bool letOthersGo)
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto it = m_frames.begin(); it != m_frames.end(); ++it) {
        INvVideoFrame* frame = it->Get();
        // Only this list holds it when the count is one; nobody else can take a new reference then
        // (the list hands its frames out under its lock).
        frame->AddRef();
        if (frame->Release() != 1)
            continue;
        if (!NvIsSameFrameGeometry(NvFrameGeometryOf(frame), geometry)) {
            if (!letOthersGo)
                continue;
            m_frames.erase(it); // another size: let it go
            return CNvComPtr<INvVideoFrame>();
        }
        return *it;
    }
    return CNvComPtr<INvVideoFrame>();
}

void CNvReusedHostFrames::Keep(INvVideoFrame* frame)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (frame && m_frames.size() < m_most &&
        std::none_of(m_frames.begin(), m_frames.end(),
                     [&](const CNvComPtr<INvVideoFrame>& kept) { return kept.Get() == frame; }))
        m_frames.emplace_back(frame);
}

void CNvReusedHostFrames::Clear()
{
    std::vector<CNvComPtr<INvVideoFrame>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        dropped.swap(m_frames);
    }
}

size_t CNvReusedHostFrames::Count()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_frames.size();
}

/*
 * Keeps frames in a list ordered by last use, with a hash from path to list node, so that a lookup
 * and a move to the front take constant time. Load decodes and inserts at the front, then Trim
 * drops nodes from the back; Get only looks up, so a path has to be loaded before it can be
 * fetched.
 */
#include "engine/storyboard/nv_storyboard3d_image_cache.h"

#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/media/images/nv_image_decoding.h"
#include "engine/media/images/nv_qimage_video_frame.h"

#include <QImage>
#include <QSize>

CNvStoryboard3DImageCache::CNvStoryboard3DImageCache(int capacity) : m_capacity(capacity) {}

CNvStoryboard3DImageCache::~CNvStoryboard3DImageCache()
{
    Clear();
}

void CNvStoryboard3DImageCache::Get(const CNvString& path, INvVideoFrame** frame)
{
    *frame = nullptr;
    auto found = m_entries.find(path);
    if (found == m_entries.end())
        return;
    // splice relinks the node without copying it, so the iterators held in m_entries stay valid.
    m_recency.splice(m_recency.begin(), m_recency, found.value());
    *frame = found.value()->frame.Get();
    (*frame)->AddRef();
}

bool CNvStoryboard3DImageCache::Load(const CNvString& path, int hintWidth, int hintHeight)
{
    if (path.isEmpty())
        return false;
    auto found = m_entries.find(path);
    if (found != m_entries.end()) {
        m_recency.splice(m_recency.begin(), m_recency, found.value());
        return true;
    }
    if (m_failed.HasFailed(path))
        return false; // said already; tried again once the file changes
    const QImage image = (hintWidth < 1 || hintHeight < 1) ? NvReadImage(path)
                                                           : NvReadImageScaled(path, QSize(hintWidth, hintHeight));
    if (image.isNull()) {
        NvError() << "Failed to load image file " << path;
        m_failed.MarkFailed(path);
        return false;
    }
    m_failed.Forget(path);
    CNvComPtr<INvVideoFrame> frame;
    NvCreateVideoFrameFromImage(image, 0, frame.ReleaseAndGetAddressOf());
    // A failed conversion returns before the list, the hash or m_count changes, so the three keep
    // agreeing.
    if (!frame)
        return false;
    m_recency.push_front(SEntry{path, std::move(frame)});
    m_entries.insert(path, m_recency.begin());
    ++m_count;
    Trim();
    return true;
}

void CNvStoryboard3DImageCache::Trim()
{
    while (m_count > m_capacity && !m_recency.empty()) {
        // The hash entry goes first, because its key is read from the node that pop_back destroys.
        m_entries.remove(m_recency.back().path);
        m_recency.pop_back();
        --m_count;
    }
}

void CNvStoryboard3DImageCache::Clear()
{
    m_entries.clear();
    m_recency.clear();
    m_count = 0;
}

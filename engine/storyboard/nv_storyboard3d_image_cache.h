#pragma once
// Decoded images of a 3D storyboard scene, kept by path with least-recently-used eviction. The
// preloader thread fills it before a real-time scene is first drawn; the render thread reads it only
// afterwards, so it takes no lock.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_failed_paths.h"
#include "engine/foundation/nv_types.h"

#include <QHash>

#include <cstdint>
#include <list>

class INvVideoFrame;

class CNvStoryboard3DImageCache
{
public:
    explicit CNvStoryboard3DImageCache(int capacity);
    ~CNvStoryboard3DImageCache();
    CNvStoryboard3DImageCache(const CNvStoryboard3DImageCache&) = delete;
    CNvStoryboard3DImageCache& operator=(const CNvStoryboard3DImageCache&) = delete;

    // The cached frame with one reference for the caller, or null; a hit becomes the most recent.
    void Get(const CNvString& path, INvVideoFrame** frame);
    // Decodes the image unless cached (full size when a hint dimension is below 1, else scaled to
    // fit the hint); true when it is cached afterwards.
    bool Load(const CNvString& path, int hintWidth, int hintHeight);
    void Clear();

    int Count() const { return m_count; }
    bool Contains(const CNvString& path) const { return m_entries.contains(path); }

private:
    struct SEntry
    {
        CNvString path;
        CNvComPtr<INvVideoFrame> frame;
    };
    void Trim();

    int m_capacity;
    std::list<SEntry> m_recency; // most recent first
    QHash<CNvString, std::list<SEntry>::iterator> m_entries;
    int m_count = 0;
    CNvFailedPaths m_failed; // not read again until the file changes
};

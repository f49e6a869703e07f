#pragma once
// Paths whose load failed, each with the state of its file at the failure (whether it existed, its
// size and modification time). Loaders that run every frame ask here first, so that a missing or
// broken file costs one read and one log line rather than one a frame; a path is tried again once
// its file changes (appears, goes, is rewritten). Belongs to its owner's thread: it has no lock.

#include "engine/foundation/nv_types.h"

#include <unordered_map>

class CNvFailedPaths
{
public:
    // At most `capacity` paths are remembered; past that every record is dropped (their files are
    // simply tried once more).
    explicit CNvFailedPaths(size_t capacity = 256) : m_capacity(capacity) {}

    // Whether the path failed before and its file has not changed since.
    bool HasFailed(const CNvString& path) const;
    // Records the failure with the file's present state.
    void MarkFailed(const CNvString& path);
    void Forget(const CNvString& path);
    void Clear() { m_failed.clear(); }
    size_t Count() const { return m_failed.size(); }

private:
    struct SStamp
    {
        bool exists = false;
        int64_t size = 0;
        int64_t seconds = 0;
        int64_t nanoseconds = 0;
        int64_t inode = 0;
        bool operator==(const SStamp& o) const
        {
            return exists == o.exists && size == o.size && seconds == o.seconds &&
                   nanoseconds == o.nanoseconds && inode == o.inode;
        }
    };
    struct SHash
    {
        size_t operator()(const CNvString& path) const { return size_t(qHash(path)); }
    };
    static SStamp StampOf(const CNvString& path);

    size_t m_capacity;
    std::unordered_map<CNvString, SStamp, SHash> m_failed;
};

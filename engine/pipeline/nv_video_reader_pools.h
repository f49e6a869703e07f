#pragma once
// The video source's three bounded pools of open video readers (software, hardware, web), keyed by
// file path. Readers are expensive to open (a demuxer and a decoder each), so a reader given back
// stays idle in its pool and the next clip of the same file takes it without reopening the file.
// Every pooled reader sits in exactly one pool and in the source-wide map from reader to entry.
// Used on the video source's thread only: no lock.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_types.h"
#include "engine/media/readers/nv_video_file_reader.h"

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>

struct SNvPooledVideoReader;

// Software and web pools keep at most this many idle readers whatever their limit.
constexpr int32_t NV_MAX_IDLE_POOLED_READERS = 128;
constexpr int32_t NV_DEFAULT_SOFTWARE_READER_LIMIT = 128;
constexpr int32_t NV_MIN_IMAGE_READER_LIMIT = 4;

struct SNvVideoReaderPool
{
    CNvComPtr<INvVideoFileReaderFactory> factory;
    bool hardware = false;
    int32_t maxReaders = 0;
    std::multimap<CNvString, SNvPooledVideoReader*> idleReaders;
    int32_t inUseCount = 0;
    // Every entry, idle or in use; the front was handed out longest ago.
    std::list<SNvPooledVideoReader*> lru;

    int32_t IdleCount() const { return int32_t(idleReaders.size()); }
    int32_t Total() const { return IdleCount() + inUseCount; }
    const char* KindName() const { return hardware ? "hardware" : "software"; }
};

struct SNvPooledVideoReader
{
    std::list<SNvPooledVideoReader*>::iterator lruPosition;
    CNvString path;
    SNvVideoReaderPool* pool = nullptr;
    bool inUse = false;
    CNvComPtr<INvVideoFileReader> reader;
};

// The pool limits as the environment sets them.
struct SNvStreamingReaderLimits
{
    int32_t software = NV_DEFAULT_SOFTWARE_READER_LIMIT;
    int32_t hardware = 0;
    int32_t image = NV_MIN_IMAGE_READER_LIMIT;
};

// The leading decimal digits of a value as atoi reads them (no digits: 0; overflow: clamped).
int32_t NvParseLeadingInteger(const char* text);
// NV_MAX_STREAMING_READER can only move readers between the hardware and the software limit or
// raise the software one; NV_STREAMING_IMAGE_READER_COUNT sets the image limit, at least 4.
SNvStreamingReaderLimits NvReadStreamingReaderLimits();

class CNvVideoReaderPools
{
public:
    // Reports a failed reader creation: the path and the factory's result.
    using FailureReporter = std::function<void(const CNvString& path, NvResult result)>;

    explicit CNvVideoReaderPools(int32_t webLimit, const SNvStreamingReaderLimits& limits);
    // Purges the idle readers, logs the readers still handed out per pool and frees every entry.
    ~CNvVideoReaderPools();
    CNvVideoReaderPools(const CNvVideoReaderPools&) = delete;
    CNvVideoReaderPools& operator=(const CNvVideoReaderPools&) = delete;

    // A reader for the path from the pool: an idle one of the same path, else a new one from the
    // pool's factory when there is room. hostBuffers (flags bit 0): the caller needs a reader that
    // delivers into host buffers; an idle reader of another kind is then destroyed.
    CNvComPtr<INvVideoFileReader> Take(SNvVideoReaderPool& pool, const CNvString& path,
                                       const SNvAVFileInfo* fileInfo, int32_t flags,
                                       const CNvVideoReaderOptions& options,
                                       const FailureReporter& onFailure);
    // Gives a handed-out reader back as idle; false for a reader no pool knows.
    bool Release(INvVideoFileReader* reader);
    // Destroys the idle entry handed out longest ago; false when every entry is in use.
    bool EvictOneIdle(SNvVideoReaderPool& pool);
    void Purge(SNvVideoReaderPool& pool);
    void PurgeAll();
    // Adds a reader opened elsewhere (the preloader) as the newest idle entry of the pool.
    void InstallIdle(SNvVideoReaderPool& pool, const CNvString& path, INvVideoFileReader* reader);

    SNvVideoReaderPool& Software() { return m_software; }
    SNvVideoReaderPool& Hardware() { return m_hardware; }
    SNvVideoReaderPool& Web() { return m_web; }
    const std::map<INvVideoFileReader*, SNvPooledVideoReader*>& PooledReaders() const { return m_pooled; }
    bool IsInUse(INvVideoFileReader* reader) const;
    int32_t InUseTotal() const { return m_software.inUseCount + m_hardware.inUseCount + m_web.inUseCount; }

    // Checks the pools' invariants (each pooled reader in exactly one pool, idle entries exactly the
    // entries not in use, counts within the limits); the reason of the first violation in *why.
    bool CheckConsistency(std::string* why) const;

private:
    void Remove(SNvPooledVideoReader* entry);

    SNvVideoReaderPool m_software;
    SNvVideoReaderPool m_hardware;
    SNvVideoReaderPool m_web;
    std::map<INvVideoFileReader*, SNvPooledVideoReader*> m_pooled;
};

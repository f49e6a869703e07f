/*
 * Hands out open video readers by path and takes them back for reuse. Take serves a request from a
 * pool's idle map or its factory, Release makes the entry idle again, and eviction or a purge
 * destroys idle entries. An entry is reachable from its pool's lru list, from the reader map and,
 * while idle, from idleReaders, so these and inUseCount must change together.
 */
#include "engine/pipeline/nv_video_reader_pools.h"

#include "engine/foundation/nv_log.h"

#include <QByteArray>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <sstream>

// Skips leading blanks, accepts one sign and stops at the first non-digit: " -12ab" gives -12,
// while "abc" and null give 0.
int32_t NvParseLeadingInteger(const char* text)
{
    if (!text)
        return 0;
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\f' || *text == '\v')
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    int64_t value = 0;
    while (*text >= '0' && *text <= '9') {
        value = value * 10 + (*text++ - '0');
        // Capping in the loop keeps value * 10 within int64_t however many digits follow. The cap
        // is one above INT32_MAX so that "-2147483648" still reaches INT32_MIN.
        if (value > int64_t(INT32_MAX) + 1)
            value = int64_t(INT32_MAX) + 1;
    }
    if (negative)
        value = -value;
    return int32_t(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, value)));
}

SNvStreamingReaderLimits NvReadStreamingReaderLimits()
{
    SNvStreamingReaderLimits limits;
    const QByteArray readers = qgetenv("NV_MAX_STREAMING_READER");
    // An unset variable gives a null array and keeps the defaults; text that parses below 1
    // changes nothing either.
    if (!readers.isNull()) {
        const int32_t v = NvParseLeadingInteger(readers.constData());
        if (v >= 1) {
            if (limits.hardware >= v) {
                limits.hardware = v;
                limits.software = 0;
            } else {
                // The default software limit acts as a floor: with hardware at 0, a value of 200
                // gives 200, but 16 leaves 128.
                limits.software = std::max(limits.software, v - limits.hardware);
            }
        }
    }
    const QByteArray images = qgetenv("NV_STREAMING_IMAGE_READER_COUNT");
    if (!images.isNull())
        limits.image = std::max(NV_MIN_IMAGE_READER_LIMIT, NvParseLeadingInteger(images.constData()));
    return limits;
}

CNvVideoReaderPools::CNvVideoReaderPools(int32_t webLimit, const SNvStreamingReaderLimits& limits)
{
    m_software.maxReaders = limits.software;
    m_hardware.hardware = true;
    m_hardware.maxReaders = limits.hardware;
    m_web.maxReaders = webLimit;
}

CNvVideoReaderPools::~CNvVideoReaderPools()
{
    // Once the idle entries are gone, m_pooled holds just the readers still handed out, which the
    // loops below report and free.
    PurgeAll();
    for (SNvVideoReaderPool* pool : {&m_software, &m_hardware, &m_web}) {
        if (pool->inUseCount == 0)
            continue;
        // KindName tells only hardware from software, so the web pool is recognised by its
        // address.
        const char* kind = pool == &m_web ? "web" : pool->KindName();
        NvError() << "There are still " << pool->inUseCount << " " << kind
                  << " video file readers used by user!";
    }
    for (auto& entry : m_pooled)
        delete entry.second;
    m_pooled.clear();
    for (SNvVideoReaderPool* pool : {&m_software, &m_hardware, &m_web}) {
        pool->lru.clear();
        pool->idleReaders.clear();
        pool->inUseCount = 0;
        pool->factory.Reset();
    }
}

void CNvVideoReaderPools::Remove(SNvPooledVideoReader* entry)
{
    SNvVideoReaderPool* pool = entry->pool;
    if (!entry->inUse) {
        auto range = pool->idleReaders.equal_range(entry->path);
        // Several idle readers can share a path, so the entry is matched by pointer; erasing by
        // key would also drop its siblings, which lru and m_pooled still list.
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == entry) {
                pool->idleReaders.erase(it);
                break;
            }
        }
    } else {
        --pool->inUseCount;
    }
    // Both erasures read their key or position from the entry, so they must come before the
    // delete.
    m_pooled.erase(entry->reader.Get());
    pool->lru.erase(entry->lruPosition);
    delete entry;
}

CNvComPtr<INvVideoFileReader> CNvVideoReaderPools::Take(SNvVideoReaderPool& pool, const CNvString& path,
                                                        const SNvAVFileInfo* fileInfo, int32_t flags,
                                                        const CNvVideoReaderOptions& options,
                                                        const FailureReporter& onFailure)
{
    const bool hostBuffers = (flags & 1) != 0;
    auto idle = pool.idleReaders.find(path);
    if (idle != pool.idleReaders.end()) {
        SNvPooledVideoReader* entry = idle->second;
        // A host-buffer request needs bit 1 of the reader type: with flags 1 and type 1, 1 & 2 is
        // 0, so the idle reader is removed and a new one is opened. Without that request any type
        // will do.
        if ((entry->reader->GetReaderType() & 2) || !hostBuffers) {
            pool.idleReaders.erase(idle);
            entry->inUse = true;
            ++pool.inUseCount;
            // splice moves the node to the back and keeps lruPosition valid.
            pool.lru.splice(pool.lru.end(), pool.lru, entry->lruPosition);
            return entry->reader;
        }
        NvDebug() << "Delete surfacetexture reader for reader host buffer";
        Remove(entry);
    }
    if (!pool.factory)
        return {};

    // With a limit of 2, one reader idle and one in use, evicting lowers the total to 1 and leaves
    // room for the new reader.
    if (pool.Total() >= pool.maxReaders)
        EvictOneIdle(pool);
    // A hardware pool gives up an idle reader before each creation, even below its limit.
    if (pool.hardware || pool.IdleCount() >= NV_MAX_IDLE_POOLED_READERS)
        EvictOneIdle(pool);
    // Eviction finds nothing when every entry is in use, so room is checked again. This empty
    // result comes without a call to onFailure.
    if (pool.Total() >= pool.maxReaders)
        return {};

    CNvComPtr<INvVideoFileReader> reader;
    const NvResult result =
        pool.factory->CreateReader(path, options, nullptr, fileInfo, reader.ReleaseAndGetAddressOf());
    // Success without a reader counts as a failure and is reported as NV_E_FAIL. The pool has not
    // been changed for the new reader yet, so there is nothing to undo.
    if (NV_FAILED(result) || !reader) {
        if (onFailure)
            onFailure(path, NV_FAILED(result) ? result : NV_E_FAIL);
        NvError() << "Failed to create " << pool.KindName() << " video file reader for " << path;
        return {};
    }
    auto* entry = new SNvPooledVideoReader;
    entry->path = path;
    entry->pool = &pool;
    entry->inUse = true;
    entry->reader = reader;
    entry->lruPosition = pool.lru.insert(pool.lru.end(), entry);
    ++pool.inUseCount;
    m_pooled[reader.Get()] = entry;
    return reader;
}

// Leaves the entry's lru position alone, because that list is ordered by hand-out, not by return.
// Releasing an idle reader again returns false, so inUseCount is not lowered twice.
bool CNvVideoReaderPools::Release(INvVideoFileReader* reader)
{
    const auto it = m_pooled.find(reader);
    if (it == m_pooled.end())
        return false;
    SNvPooledVideoReader* entry = it->second;
    if (!entry->inUse)
        return false;
    entry->inUse = false;
    entry->pool->idleReaders.emplace(entry->path, entry);
    --entry->pool->inUseCount;
    return true;
}

bool CNvVideoReaderPools::EvictOneIdle(SNvVideoReaderPool& pool)
{
    for (SNvPooledVideoReader* entry : pool.lru) {
        if (!entry->inUse) {
            Remove(entry);
            // Remove has erased the list node the loop stands on, so the loop must not continue.
            return true;
        }
    }
    return false;
}

void CNvVideoReaderPools::Purge(SNvVideoReaderPool& pool)
{
    // Each Remove takes its entry out of idleReaders, so the loop ends, and begin() is fetched
    // anew because the old iterator is invalid.
    while (!pool.idleReaders.empty())
        Remove(pool.idleReaders.begin()->second);
}

void CNvVideoReaderPools::PurgeAll()
{
    Purge(m_software);
    Purge(m_hardware);
    Purge(m_web);
}

void CNvVideoReaderPools::InstallIdle(SNvVideoReaderPool& pool, const CNvString& path,
                                      INvVideoFileReader* reader)
{
    // A second entry for a pooled reader would overwrite its m_pooled slot and cut the first entry
    // off from lookup.
    if (!reader || m_pooled.count(reader))
        return;
    auto* entry = new SNvPooledVideoReader;
    entry->path = path;
    entry->pool = &pool;
    entry->inUse = false;
    entry->reader = CNvComPtr<INvVideoFileReader>(reader);
    entry->lruPosition = pool.lru.insert(pool.lru.end(), entry);
    pool.idleReaders.emplace(path, entry);
    m_pooled[reader] = entry;
}

bool CNvVideoReaderPools::IsInUse(INvVideoFileReader* reader) const
{
    const auto it = m_pooled.find(reader);
    return it != m_pooled.end() && it->second->inUse;
}

// Recounts the entries from the lru lists and compares them with the idle maps, counters and
// reader map. Violations are gathered into one text, and a consistent state sets *why to an empty
// string.
bool CNvVideoReaderPools::CheckConsistency(std::string* why) const
{
    std::ostringstream reason;
    size_t listed = 0;
    for (const SNvVideoReaderPool* pool : {&m_software, &m_hardware, &m_web}) {
        int32_t inUse = 0;
        size_t idle = 0;
        for (const SNvPooledVideoReader* entry : pool->lru) {
            ++listed;
            if (entry->pool != pool)
                reason << "an entry of " << entry->path.toStdString() << " names another pool; ";
            const auto found = m_pooled.find(entry->reader.Get());
            if (found == m_pooled.end() || found->second != entry)
                reason << "an entry of " << entry->path.toStdString() << " is missing from the reader map; ";
            size_t matches = 0;
            auto range = pool->idleReaders.equal_range(entry->path);
            for (auto it = range.first; it != range.second; ++it)
                matches += it->second == entry;
            if (entry->inUse) {
                ++inUse;
                if (matches != 0)
                    reason << "a reader in use of " << entry->path.toStdString() << " is also idle; ";
            } else {
                ++idle;
                if (matches != 1)
                    reason << "an idle reader of " << entry->path.toStdString() << " is not idle once; ";
            }
        }
        if (inUse != pool->inUseCount)
            reason << "in-use count " << pool->inUseCount << " but " << inUse << " entries in use; ";
        if (idle != pool->idleReaders.size())
            reason << "idle map holds " << pool->idleReaders.size() << " but " << idle << " entries idle; ";
        if (pool->Total() > std::max(pool->maxReaders, 0))
            reason << "pool holds " << pool->Total() << " readers over its limit " << pool->maxReaders
                   << "; ";
    }
    // Catches entries in the reader map that no lru list holds.
    if (listed != m_pooled.size())
        reason << "reader map holds " << m_pooled.size() << " but the pools " << listed << "; ";
    const std::string text = reason.str();
    if (why)
        *why = text;
    return text.empty();
}

#pragma once
// Cuts the body of an HTTP reply to a range request into the whole regions of a remote file, as the
// body arrives. Nothing in a reply is trusted: a "Content-Range" must name bytes inside the file of
// the known size, and only regions whose every byte has really arrived are handed out, each with its
// real length (the file's last region may be short). A server that ignores the range and sends the
// whole file (200) is read from the start: the bytes before the requested region are skipped, the
// regions from it on are kept up to a bound, and then the reply is done, so a large file never sits
// in memory.

#include "engine/foundation/nv_types.h"

#include <cstdint>
#include <functional>

class CNvRangeReplyAssembler
{
public:
    // region: the requested one; keepRegions: how many regions from it on one reply may deliver.
    CNvRangeReplyAssembler(int64_t totalSize, int64_t regionSize, int32_t region, int32_t keepRegions);

    // The status and the "Content-Range" value (empty when absent). False when the reply cannot be
    // used (the body is then ignored).
    bool SetHeaders(int32_t status, const CNvByteArray& contentRange);
    // Feeds body bytes in arrival order; complete regions go to the sink (index, bytes). Returns false
    // once nothing more is wanted (the reply may be aborted).
    bool Feed(const CNvByteArray& bytes, const std::function<void(int32_t, const CNvByteArray&)>& sink);

    bool IsUsable() const { return m_usable; }
    bool IsDone() const { return m_done; }
    // Whether the requested region was delivered.
    bool DeliveredRequested() const { return m_deliveredRequested; }

    // "bytes a-b/total" → a, b, total; false unless it is exactly that with 0 ≤ a ≤ b < total.
    static bool ParseContentRange(const CNvByteArray& value, int64_t* first, int64_t* last, int64_t* total);

private:
    int64_t RegionLength(int32_t index) const;

    const int64_t m_totalSize;
    const int64_t m_regionSize;
    const int32_t m_region;
    const int32_t m_keepRegions;
    bool m_usable = false;
    bool m_done = false;
    bool m_deliveredRequested = false;
    int64_t m_position = 0; // absolute file offset of the next body byte
    int64_t m_end = 0;      // absolute offset after the last byte the reply may contribute
    int32_t m_nextRegion = 0;
    CNvByteArray m_pending; // bytes of m_nextRegion received so far
};

/*
 * Turns the body of one range reply into whole regions of the file. SetHeaders must come first: it
 * decides whether the reply is usable and fixes the file offset of the first body byte, the first
 * region to collect and the end of interest. Feed then moves m_position along with the bytes,
 * skips up to that region, gathers it in m_pending and hands it to the sink once full.
 */
#include "engine/media/web/nv_range_reply_assembler.h"

#include <algorithm>

CNvRangeReplyAssembler::CNvRangeReplyAssembler(int64_t totalSize, int64_t regionSize, int32_t region,
                                               int32_t keepRegions)
    : m_totalSize(totalSize), m_regionSize(regionSize), m_region(region), m_keepRegions(std::max(keepRegions, 1))
{
}

bool CNvRangeReplyAssembler::ParseContentRange(const CNvByteArray& value, int64_t* first, int64_t* last,
                                               int64_t* total)
{
    if (!value.startsWith("bytes "))
        return false;
    const CNvByteArray rest = value.mid(6).trimmed();
    const int slash = rest.indexOf('/');
    if (slash < 0)
        return false;
    const CNvByteArray span = rest.left(slash);
    const int hyphen = span.indexOf('-');
    // A hyphen at 0 means an empty first number, so it is refused along with a missing one.
    if (hyphen <= 0)
        return false;
    bool ok1 = false;
    bool ok2 = false;
    bool ok3 = false;
    const CNvByteArray a = span.left(hyphen);
    const CNvByteArray b = span.mid(hyphen + 1);
    const CNvByteArray t = rest.mid(slash + 1);
    // Only plain decimal digits: toLongLong would also take signs and spaces.
    for (const CNvByteArray& part : {a, b, t}) {
        // Eighteen digits always fit in an int64_t, so neither the conversions nor the later last
        // + 1 can overflow. An unknown total, sent as "*", fails the digit test below.
        if (part.isEmpty() || part.size() > 18)
            return false;
        for (char c : part)
            if (c < '0' || c > '9')
                return false;
    }
    *first = a.toLongLong(&ok1);
    *last = b.toLongLong(&ok2);
    *total = t.toLongLong(&ok3);
    return ok1 && ok2 && ok3 && *first <= *last && *last < *total;
}

int64_t CNvRangeReplyAssembler::RegionLength(int32_t index) const
{
    // With a total of 2500 and regions of 1000, region 2 gets min(1000, 500) = 500 bytes.
    return std::min(m_regionSize, m_totalSize - int64_t(index) * m_regionSize);
}

bool CNvRangeReplyAssembler::SetHeaders(int32_t status, const CNvByteArray& contentRange)
{
    // The reply counts as refused until every check has passed, so after an early return Feed
    // takes nothing.
    m_usable = false;
    m_done = true;
    if (m_totalSize <= 0 || m_regionSize <= 0 || m_region < 0 || int64_t(m_region) * m_regionSize >= m_totalSize)
        return false;
    if (status == 206) {
        int64_t first = 0;
        int64_t last = 0;
        int64_t total = 0;
        if (!ParseContentRange(contentRange, &first, &last, &total) || total != m_totalSize)
            return false;
        m_position = first;
        m_end = last + 1;
    } else if (status == 200) {
        // The whole file, whatever was asked.
        m_position = 0;
        m_end = m_totalSize;
    } else {
        return false;
    }
    const int64_t regionCount = (m_totalSize + m_regionSize - 1) / m_regionSize;
    // Rounded up, because a region whose beginning is missing can't be completed: with regions of
    // 1000, a reply from byte 500 first yields region 1, and one from 1001 region 2.
    const int64_t firstWhole = (m_position + m_regionSize - 1) / m_regionSize;
    const int64_t stopRegion = std::min<int64_t>(regionCount, int64_t(m_region) + m_keepRegions);
    m_nextRegion = int32_t(std::max<int64_t>(firstWhole, m_region));
    if (m_nextRegion >= stopRegion)
        return false;
    m_end = std::min(m_end, std::min(m_totalSize, stopRegion * m_regionSize));
    m_usable = true;
    m_done = false;
    return true;
}

bool CNvRangeReplyAssembler::Feed(const CNvByteArray& bytes,
                                  const std::function<void(int32_t, const CNvByteArray&)>& sink)
{
    if (m_done)
        return false;
    const int64_t count = bytes.size();
    int64_t offset = 0;
    while (offset < count && !m_done) {
        const int64_t regionStart = int64_t(m_nextRegion) * m_regionSize;
        const int64_t wanted = regionStart + m_pending.size();
        // Only the bytes ahead of the first region collected are skipped here; from then on
        // m_position and wanted advance together.
        if (m_position < wanted) {
            const int64_t skip = std::min(wanted - m_position, count - offset);
            offset += skip;
            m_position += skip;
            continue;
        }
        const int64_t regionLength = RegionLength(m_nextRegion);
        // A reply for bytes 1000-2200 of 2500 delivers region 1, then stops here, as region 2
        // would need bytes up to 2500 and m_end is 2201.
        if (regionStart + regionLength > m_end) {
            // The reply cannot cover this region whole.
            m_done = true;
            break;
        }
        const int64_t take = std::min(regionLength - m_pending.size(), count - offset);
        m_pending.append(bytes.constData() + offset, int(take));
        offset += take;
        m_position += take;
        if (m_pending.size() == regionLength) {
            sink(m_nextRegion, m_pending);
            if (m_nextRegion == m_region)
                m_deliveredRequested = true;
            m_pending = CNvByteArray();
            ++m_nextRegion;
            if (int64_t(m_nextRegion) * m_regionSize >= m_end)
                m_done = true;
        }
    }
    if (m_position >= m_end)
        m_done = true;
    return !m_done;
}

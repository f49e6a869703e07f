// Feeds arbitrary bytes, cut into pieces as a reply arrives, to the inflater of compressed replies.
// It may not crash or hang, never hands on more than its count, and never more than the ratio rule
// allows for the bytes it has read.

#include "app/web/jn_reply_inflater.h"
#include "engine/foundation/nv_zip.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // The first byte picks the piece size, the second the count (up to 64 MiB).
    const qint64 piece = 1 + data[0] * 37;
    const qint64 count = qint64(data[1] + 1) << 18;
    data += 2;
    size -= 2;
    CJNReplyInflater inflater(count);
    qint64 handed = 0;
    const auto sink = [&](const char*, qint64 bytes) {
        handed += bytes;
        return true;
    };
    for (size_t at = 0; at < size; at += size_t(piece)) {
        const qint64 take = std::min<qint64>(piece, qint64(size - at));
        if (inflater.feed(reinterpret_cast<const char*>(data + at), take, sink) !=
            CJNReplyInflater::EResult::Ok)
            break;
    }
    inflater.finish();
    if (handed != inflater.outputBytes() || handed > count ||
        handed > NvZipUnpackedSizeLimit(inflater.inputBytes()) + (64 << 10))
        std::abort();
    return 0;
}

// The inflater of compressed replies on its own: what it hands its receiver, and what it counts,
// when a reply stays within its limits and when it reaches the count or the ratio rule.

#include "app/web/jn_reply_inflater.h"
#include "engine/foundation/nv_zip.h"

#include <QByteArray>

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

// A gzip stream of the bytes.
QByteArray Gzip(const QByteArray& bytes)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, MAX_WBITS + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    QByteArray out(int(deflateBound(&z, uLong(bytes.size()))) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    z.avail_in = uInt(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(int(z.total_out));
    deflateEnd(&z);
    return out;
}

TEST(ReplyInflaterTest, CountsWhatItHandsOnAndNeverAStepOverALimit)
{
    struct SCase
    {
        const char* name;
        QByteArray body;
        qint64 count;
        CJNReplyInflater::EResult result;
    };
    const QByteArray page = QByteArray("<html>a page</html>").repeated(100);
    // Flat zeros shrink about a thousandfold: 20 MiB is far over the ratio rule for its size.
    const QByteArray flat(20 << 20, '\0');
    const SCase cases[] = {
        {"within", Gzip(page), 1 << 20, CJNReplyInflater::EResult::Ok},
        {"over the count", Gzip(page.repeated(200)), 100 << 10, CJNReplyInflater::EResult::OverCount},
        {"over the ratio", Gzip(flat), qint64(1) << 30, CJNReplyInflater::EResult::OverRatio},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CJNReplyInflater inflater(c.count);
        qint64 handed = 0;
        CJNReplyInflater::EResult result = inflater.feed(c.body, [&](const char*, qint64 size) {
            handed += size;
            return true;
        });
        if (result == CJNReplyInflater::EResult::Ok)
            result = inflater.finish();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(inflater.outputBytes(), handed);
        EXPECT_LE(handed, c.count);
        EXPECT_LE(handed, NvZipUnpackedSizeLimit(inflater.inputBytes()));
        EXPECT_EQ(inflater.inputBytes() == c.body.size(), c.result == CJNReplyInflater::EResult::Ok);
        if (c.result == CJNReplyInflater::EResult::Ok)
            EXPECT_EQ(handed, page.size());
    }
}

} // namespace

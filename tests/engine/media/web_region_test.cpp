/*
 * Checks reading a remote file in regions of fixed size, from the parsing of one HTTP reply up to
 * video decoded over HTTP. The first tests feed replies to the assembler by hand; the later ones
 * get a region reader from the manager, wrap it in the FFmpeg I/O object and read through that. A
 * read that needs a download blocks, so it runs through RunOnWorker, whereas reads of regions
 * stored beforehand run directly in the test. Expected data comes from a byte pattern that depends
 * on the offset, so bytes from a wrong place are noticed.
 */
#include "engine/foundation/nv_com_ptr.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/media/readers/nv_ffmpeg_video_reader.h"
#include "engine/media/readers/nv_interruption_ref_object.h"
#include "engine/media/web/nv_range_reply_assembler.h"
#include "engine/media/web/nv_region_web_reader_ffmpeg_io.h"
#include "engine/media/web/nv_web_reader_manager.h"
#include "engine/media/web/nv_web_readers.h"
#include "tests/support/indexed_clips.h"
#include "tests/engine/media/web_test_support.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <QSslConfiguration>
#include <QSslSocket>

#include <map>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
}

using namespace vantrel::test;

namespace {

constexpr int64_t kMiB = 1048576;

// The i / 7 term keeps neighbouring regions apart. With i * 131 alone the bytes would repeat every
// 256, and region 1 would look like region 0; with it, offset 0 holds 0 and offset 1048576 holds
// 36.
QByteArray Pattern(int64_t size)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    for (int64_t i = 0; i < size; ++i)
        bytes[int(i)] = char((i * 131 + i / 7) & 0xff);
    return bytes;
}

struct SAssembled
{
    // The answer of SetHeaders. When it is false no body is fed, and the other two members keep
    // their empty defaults.
    bool usable = false;
    bool requested = false;
    // Delivered regions by index, so a test can tell which arrived as well as what they hold.
    std::map<int32_t, QByteArray> regions;
};

// Plays one reply through an assembler for a file of `total` bytes, with `region` asked for and at
// most `keep` regions delivered. The body goes in as pieces of `chunk` bytes, so regions have to
// be put together across calls.
SAssembled Assemble(int64_t total, int32_t region, int32_t keep, int32_t status, const QByteArray& contentRange,
                    const QByteArray& body, int chunk = 65536)
{
    CNvRangeReplyAssembler assembler(total, kMiB, region, keep);
    SAssembled out;
    out.usable = assembler.SetHeaders(status, contentRange);
    if (!out.usable)
        return out;
    for (int offset = 0; offset < body.size(); offset += chunk) {
        // Feed returns false once it wants no more data; the rest of the body is then left unread.
        if (!assembler.Feed(body.mid(offset, chunk),
                            [&](int32_t index, const QByteArray& bytes) { out.regions[index] = bytes; }))
            break;
    }
    out.requested = assembler.DeliveredRequested();
    return out;
}

} // namespace

// Which regions a reply yields: only whole regions that really arrived, checked against the request
// and the known size.
TEST(WebRangeReply, KeepsOnlyWholeRegionsThatArrived)
{
    const QByteArray file5 = Pattern(5000000);
    // bytes 1048576..2097151 of a 5,000,000-byte file: exactly region 1.
    SAssembled a = Assemble(5000000, 1, 24, 206, "bytes 1048576-2097151/5000000", file5.mid(int(kMiB), int(kMiB)));
    ASSERT_TRUE(a.usable);
    EXPECT_TRUE(a.requested);
    // The size is asserted before indexing, because operator[] on a map would insert a missing
    // region.
    ASSERT_EQ(a.regions.size(), 1u);
    EXPECT_EQ(a.regions[1], file5.mid(int(kMiB), int(kMiB)));

    // No Content-Range, 200 with the whole 2.5 MiB file: regions 0, 1 and 2 (the last half a region).
    const QByteArray file25 = Pattern(5 * kMiB / 2);
    a = Assemble(file25.size(), 0, 24, 200, {}, file25);
    ASSERT_EQ(a.regions.size(), 3u);
    EXPECT_EQ(a.regions[2], file25.mid(int(2 * kMiB)));
    EXPECT_EQ(a.regions[2].size(), kMiB / 2);

    // The same file when region 1 was asked: the bytes before it are skipped.
    a = Assemble(file25.size(), 1, 24, 200, {}, file25);
    EXPECT_TRUE(a.requested);
    // Uses count, as operator[] would create the very entry whose absence is checked.
    EXPECT_EQ(a.regions.count(0), 0u);
    EXPECT_EQ(a.regions[1], file25.mid(int(kMiB), int(kMiB)));
}

TEST(WebRangeReply, ShortLyingOrForeignRepliesDeliverNothingWrong)
{
    // 3145729 bytes: three full regions and a fourth, region 3, of a single byte.
    const QByteArray file = Pattern(3 * kMiB + 1);
    struct SCase
    {
        const char* name;
        int32_t status;
        QByteArray contentRange;
        QByteArray body;
        // Tells whether the headers alone are acceptable. A usable reply can still deliver
        // nothing, as with the short body, where 100 of 1048576 bytes arrive and region 0 stays
        // incomplete.
        bool usable;
    } cases[] = {
        // Claims a whole region, sends 100 bytes.
        {"short body", 206, "bytes 0-1048575/3145729", file.left(100), true},
        // Claims a region of another file size.
        {"wrong total", 206, "bytes 0-1048575/9999999", file.left(int(kMiB)), false},
        {"unknown total", 206, "bytes 0-1048575/*", file.left(int(kMiB)), false},
        {"end beyond total", 206, "bytes 0-4000000/3145729", file.left(int(kMiB)), false},
        {"reversed", 206, "bytes 1048575-0/3145729", file.left(int(kMiB)), false},
        {"signs", 206, "bytes -5-1048575/3145729", file.left(int(kMiB)), false},
        {"garbage", 206, "items 0-1048575/3145729", file.left(int(kMiB)), false},
        {"no header", 206, "", file.left(int(kMiB)), false},
        {"error status", 500, "", file.left(int(kMiB)), false},
        {"empty body", 200, "", {}, true},
    };
    for (const SCase& c : cases) {
        const SAssembled a = Assemble(file.size(), 0, 24, c.status, c.contentRange, c.body);
        EXPECT_EQ(a.usable, c.usable) << c.name;
        EXPECT_FALSE(a.requested) << c.name;
        EXPECT_TRUE(a.regions.empty()) << c.name;
    }
    // A body longer than its range: only the range counts.
    const SAssembled longer = Assemble(file.size(), 3, 24, 206, "bytes 3145728-3145728/3145729",
                                       file.mid(int(3 * kMiB)) + QByteArray(5000, 'x'));
    // Region 3 is the one byte at offset 3145728. The 5000 extra bytes lie past the stated range
    // and must not lengthen it.
    ASSERT_EQ(longer.regions.size(), 1u);
    EXPECT_EQ(longer.regions.at(3), file.mid(int(3 * kMiB)));
}

TEST(WebRangeReply, WholeFileRepliesStopAtTheBound)
{
    const QByteArray file = Pattern(40 * kMiB);
    // Region 5 is asked for and 24 regions may be kept, so a whole-file reply yields regions 5 to
    // 28.
    CNvRangeReplyAssembler assembler(file.size(), kMiB, 5, 24);
    ASSERT_TRUE(assembler.SetHeaders(200, {}));
    std::vector<int32_t> delivered;
    int64_t fed = 0;
    for (int offset = 0; offset < file.size(); offset += 65536) {
        // Counted before Feed, so the piece on which Feed says stop is included. Region 28 ends at
        // 29 MiB, which is 464 pieces of 64 KiB out of the 640 in the file.
        fed += 65536;
        if (!assembler.Feed(file.mid(offset, 65536), [&](int32_t index, const QByteArray&) { delivered.push_back(index); }))
            break;
    }
    ASSERT_EQ(delivered.size(), 24u);
    EXPECT_EQ(delivered.front(), 5);
    EXPECT_EQ(delivered.back(), 28);
    EXPECT_EQ(fed, 29 * kMiB); // nothing read past the last kept region
}

// Gives a test a running server and a manager with the fast settings. Readers are locals of the
// tests, so their references are gone before TearDown destroys the manager.
class WebRegion : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Start());
        m_manager = std::make_unique<CNvWebReaderManager>(FastWebSettings());
    }
    void TearDown() override { m_manager.reset(); }

    HttpTestServer m_server;
    std::unique_ptr<CNvWebReaderManager> m_manager;
};

TEST_F(WebRegion, RegionsCountAndCacheEvictsTheLeastRecentlyUsed)
{
    // Nothing is downloaded in this test; regions are put in through StoreRegion. The size of 3
    // MiB + 1 rounds up to four regions, so the valid indexes are 0 to 3.
    CNvComPtr<CNvRegionWebReader> reader = m_manager->GetRegionReader("http://127.0.0.1:1/a", 3 * kMiB + 1);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->RegionCount(), 4);
    EXPECT_FALSE(reader->RequestRegion(4, false, nullptr));
    EXPECT_FALSE(reader->RequestRegion(-1, false, nullptr));
    // Same URL, same reader.
    EXPECT_EQ(m_manager->GetRegionReader("http://127.0.0.1:1/a", 5).Get(), reader.Get());
    // A region must have its real length.
    EXPECT_FALSE(reader->StoreRegion(3, QByteArray(2, 'x')));
    // Region 3 holds the file's last byte alone, so one byte is its full length and two are
    // refused.
    EXPECT_TRUE(reader->StoreRegion(3, QByteArray(1, 'x')));

    CNvComPtr<CNvRegionWebReader> big = m_manager->GetRegionReader("http://127.0.0.1:1/b", 40 * kMiB);
    // 32 regions fit without a trim; the one stored after them sets it off.
    for (int32_t i = 0; i < 32; ++i)
        ASSERT_TRUE(big->StoreRegion(i, QByteArray(int(kMiB), char(i))));
    EXPECT_FALSE(big->ReadRegion(3).isEmpty()); // read just before: most recently used
    ASSERT_TRUE(big->StoreRegion(32, QByteArray(int(kMiB), 'z')));
    // 33 regions are cut to 24, so nine go: 0, 1, 2 and 4 to 9. Region 3 is spared by its recent
    // read, which makes 9 the last one evicted and 10 the oldest one kept.
    EXPECT_EQ(big->CachedRegionCount(), 24);
    EXPECT_FALSE(big->ReadRegion(3).isEmpty());
    EXPECT_TRUE(big->ReadRegion(0).isEmpty());
    EXPECT_TRUE(big->ReadRegion(9).isEmpty());
    EXPECT_FALSE(big->ReadRegion(10).isEmpty());
}

TEST_F(WebRegion, ReadsCopyAcrossRegionsAndStopAtTheEnd)
{
    CNvComPtr<CNvRegionWebReader> reader = m_manager->GetRegionReader("http://127.0.0.1:1/c", 3 * kMiB + 1);
    const QByteArray file = Pattern(3 * kMiB + 1);
    // With the whole file stored, no read has to wait for a download, so the test can call Read on
    // its own thread. For region 3, mid stops at the end of the data and gives one byte.
    for (int32_t i = 0; i < 4; ++i)
        ASSERT_TRUE(reader->StoreRegion(i, file.mid(int(i * kMiB), int(kMiB))));
    CNvRegionWebReaderFFMpegIO io(reader.Get());
    uint8_t buffer[8] = {};
    EXPECT_EQ(io.Seek(3 * kMiB - 4, SEEK_SET), 3 * kMiB - 4);
    // Eight bytes are asked for four bytes before region 3: four come from region 2 and one from
    // region 3, then the file ends. A short count is returned, not an error.
    ASSERT_EQ(io.Read(buffer, 8), 5);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(buffer), 5), file.mid(int(3 * kMiB - 4), 5));
    EXPECT_EQ(io.Position(), 3 * kMiB + 1);
    EXPECT_EQ(io.Read(buffer, 8), AVERROR_EOF);
    // At the end even a read of zero bytes reports the end of file; at offset 0, further down, the
    // same call returns 0.
    EXPECT_EQ(io.Read(buffer, 0), AVERROR_EOF);
    // AVSEEK_SIZE asks for the file size and is not a move.
    EXPECT_EQ(io.Seek(0, AVSEEK_SIZE), 3 * kMiB + 1);
    EXPECT_EQ(io.Seek(-1, SEEK_END), 3 * kMiB);
    // From 3 MiB, two bytes on is 3 MiB + 2, one past the size of 3 MiB + 1. Standing exactly at
    // the end is allowed, beyond it is not.
    EXPECT_EQ(io.Seek(2, SEEK_CUR), -1);
    EXPECT_EQ(io.Seek(-1, SEEK_SET), -1);
    EXPECT_EQ(io.Seek(0, SEEK_SET), 0);
    EXPECT_EQ(io.Read(buffer, 0), 0);
}

TEST_F(WebRegion, DownloadsRegionsWithRangeRequests)
{
    const QByteArray file = Pattern(2500000);
    m_server.ServeBytes("/file.bin", file);
    CNvComPtr<CNvRegionWebReader> reader = m_manager->GetRegionReader(m_server.Url("/file.bin"), file.size());
    CNvRegionWebReaderFFMpegIO io(reader.Get());
    // 2400000 lies in region 2, and the 100000 bytes read from there run exactly to the end of the
    // file.
    io.Seek(2400000, SEEK_SET);
    const QByteArray got = RunOnWorker<QByteArray>(m_manager.get(), [&] {
        QByteArray out(100000, 0);
        const int n = io.Read(reinterpret_cast<uint8_t*>(out.data()), out.size());
        // A short read or an error becomes an empty array, which fails the comparison below.
        return n == 100000 ? out : QByteArray();
    });
    EXPECT_EQ(got, file.mid(2400000));
    // The last region's range ends at the file's last byte.
    ASSERT_FALSE(m_server.RangeHeaders("/file.bin").isEmpty());
    // Region 2 starts at 2 x 1048576 = 2097152. A full region would end at 3145727, so the range
    // is cut to the last byte, 2499999. It is the first request, as nothing before the seek target
    // is fetched.
    EXPECT_EQ(m_server.RangeHeaders("/file.bin").first(), "bytes=2097152-2499999");
}

// Every server fault ends the read with an I/O error after the bounded retries, with nothing stored.
TEST_F(WebRegion, ServerFaultsEndTheReadWithAnError)
{
    const QByteArray file = Pattern(3 * kMiB);
    SHttpRoute notFound;
    notFound.mode = SHttpRoute::Mode::Status;
    notFound.status = 404;
    SHttpRoute serverError = notFound;
    serverError.status = 500;
    SHttpRoute dropped;
    dropped.mode = SHttpRoute::Mode::Drop;
    SHttpRoute truncated;
    truncated.mode = SHttpRoute::Mode::Truncate;
    truncated.body = file.left(int(kMiB));
    SHttpRoute empty;
    empty.mode = SHttpRoute::Mode::Raw;
    empty.status = 206;
    empty.extraHeaders = "Content-Range: bytes 0-1048575/3145728\r\n";
    // Copied from `empty`, so status and Content-Range are the same and just the body differs.
    SHttpRoute lying = empty;
    lying.body = file.left(1000); // claims a whole region, sends 1000 bytes
    SHttpRoute foreign = empty;
    // The range itself fits region 0, but the total of 7000000 contradicts the 3145728 bytes the
    // reader was opened with.
    foreign.extraHeaders = "Content-Range: bytes 0-1048575/7000000\r\n";
    foreign.body = file.left(int(kMiB));
    SHttpRoute loop;
    loop.mode = SHttpRoute::Mode::Redirect;
    // The route redirects to its own path, so following it would never reach a body.
    loop.location = m_server.Url("/loop").toLatin1();
    SHttpRoute toFile;
    toFile.mode = SHttpRoute::Mode::Redirect;
    toFile.location = "file:///etc/passwd";
    const std::pair<const char*, SHttpRoute> routes[] = {
        {"/404", notFound}, {"/500", serverError}, {"/drop", dropped},     {"/truncated", truncated},
        {"/empty", empty},  {"/lying", lying},     {"/foreign", foreign}, {"/loop", loop},
        {"/tofile", toFile},
    };
    for (const auto& [path, route] : routes) {
        m_server.SetRoute(path, route);
        // Every path is a URL of its own and so gets its own reader, with failure counts and a
        // cache that start empty.
        CNvComPtr<CNvRegionWebReader> reader = m_manager->GetRegionReader(m_server.Url(path), file.size());
        CNvRegionWebReaderFFMpegIO io(reader.Get());
        const int result = RunOnWorker<int>(m_manager.get(), [&] {
            std::vector<uint8_t> buffer(4096);
            return io.Read(buffer.data(), int(buffer.size()));
        });
        EXPECT_EQ(result, AVERROR(EIO)) << path;
        EXPECT_EQ(reader->CachedRegionCount(), 0) << path;
        // The read starts at offset 0, so the failures are booked on region 0; at least three
        // attempts must have been made before the error is returned.
        EXPECT_GE(reader->FailureCount(0), 3) << path;
    }
    // Lets outstanding requests finish before the next step, the teardown; the outcome is not
    // checked.
    SpinUntil([&] { return m_manager->QueuedRequestCount() == 0; });
}

TEST_F(WebRegion, SlowTricklesAndServersIgnoringRangeStillServe)
{
    // Both transfers keep moving, only slowly: no gap between their pieces may read as a stalled
    // request, even on a loaded machine or under a thread checker, where the tens of megabytes the
    // second server sends pass the test's own thread in pieces seconds apart.
    CNvWebReaderManager::SSettings settings = FastWebSettings();
    settings.transferTimeoutMs = 60000;
    m_manager = std::make_unique<CNvWebReaderManager>(settings);
    const QByteArray file = Pattern(3 * kMiB);
    SHttpRoute slow;
    slow.body = file;
    // A region of 1 MiB takes four of these pieces, 10 ms apart.
    slow.chunkBytes = 256 * 1024;
    slow.chunkIntervalMs = 10;
    m_server.SetRoute("/slow", slow);
    SHttpRoute whole;
    // The server answers a range request with the whole 40 MiB, so the wanted region has to be cut
    // out of the full reply.
    whole.mode = SHttpRoute::Mode::IgnoreRange;
    whole.body = Pattern(40 * kMiB);
    m_server.SetRoute("/whole", whole);

    CNvComPtr<CNvRegionWebReader> slowReader = m_manager->GetRegionReader(m_server.Url("/slow"), file.size());
    CNvRegionWebReaderFFMpegIO slowIo(slowReader.Get());
    // Ten bytes into region 1, so both the region and the offset within it matter.
    slowIo.Seek(kMiB + 10, SEEK_SET);
    QByteArray got = RunOnWorker<QByteArray>(m_manager.get(), [&] {
        QByteArray out(1000, 0);
        return slowIo.Read(reinterpret_cast<uint8_t*>(out.data()), 1000) == 1000 ? out : QByteArray();
    });
    EXPECT_EQ(got, file.mid(int(kMiB + 10), 1000));

    CNvComPtr<CNvRegionWebReader> wholeReader = m_manager->GetRegionReader(m_server.Url("/whole"), whole.body.size());
    CNvRegionWebReaderFFMpegIO wholeIo(wholeReader.Get());
    wholeIo.Seek(2 * kMiB, SEEK_SET);
    got = RunOnWorker<QByteArray>(m_manager.get(), [&] {
        QByteArray out(1000, 0);
        return wholeIo.Read(reinterpret_cast<uint8_t*>(out.data()), 1000) == 1000 ? out : QByteArray();
    });
    EXPECT_EQ(got, whole.body.mid(int(2 * kMiB), 1000));
    // The read returns once its region is there, while the transfer may still be delivering
    // others; the cache is inspected after the request has ended.
    SpinUntil([&] { return m_manager->QueuedRequestCount() == 0; });
    // Kept from the requested region on, never beyond what a trim leaves; the rest was not read.
    EXPECT_LE(wholeReader->CachedRegionCount(), wholeReader->CacheLimit());
    EXPECT_TRUE(wholeReader->ReadRegion(0).isEmpty());
    EXPECT_FALSE(wholeReader->ReadRegion(2).isEmpty());
}

TEST_F(WebRegion, AnHttpClipPlaysThroughTheFfmpegReaderLikeTheLocalFile)
{
    const QString path = IndexedClip();
    ASSERT_FALSE(path.isEmpty());
    const QByteArray bytes = ReadFileBytes(path);
    m_server.ServeBytes("/clip.mp4", bytes);
    CNvWebReaderManager::SSettings settings = FastWebSettings();
    settings.regionSize = 1024; // many regions even for a small clip
    m_manager = std::make_unique<CNvWebReaderManager>(settings);

    // The two reference objects are held through raw pointers, so the test has to release them
    // itself, after the factory that was given them.
    auto* interruption = new CNvInterruptionRefObject();
    auto* context = new CNvInterruptionRefObject();
    INvVideoFileReaderFactory* factory = nullptr;
    ASSERT_EQ(NvCreateFFmpegVideoReaderFactory(context, 0, interruption, m_manager.get(), &factory), NV_NOERROR);
    // Opening and decoding both read through the manager and may block, so the reader is created,
    // used and released on the worker. A failure cuts the list short, which the comparison with
    // `expected` reports.
    const std::vector<int> indexes = RunOnWorker<std::vector<int>>(m_manager.get(), [&] {
        std::vector<int> out;
        INvVideoFileReader* reader = nullptr;
        if (factory->CreateReader(m_server.Url("/clip.mp4"), {}, nullptr, nullptr, &reader) != NV_NOERROR)
            return out;
        // Taking each seventh frame by its time goes through the clip in jumps. FrameIndexOf tells
        // which frame was really decoded, so a wrong position shows up as a wrong number.
        for (int i = 0; i < kIndexedFrames; i += 7) {
            INvVideoFrame* frame = nullptr;
            if (reader->GetFrameAtTime(i * kFrameUs, 0, nullptr, 0, nullptr, &frame) != NV_NOERROR)
                break;
            out.push_back(FrameIndexOf(frame));
            frame->Release();
        }
        reader->Release();
        return out;
    });
    std::vector<int> expected;
    for (int i = 0; i < kIndexedFrames; i += 7)
        expected.push_back(i);
    EXPECT_EQ(indexes, expected);
    // With 1024-byte regions the clip must come in through several GETs; a failure prints the
    // ranges that were asked for.
    EXPECT_GT(m_server.RequestCount("/clip.mp4"), 2) << m_server.RangeHeaders("/clip.mp4").join(" ").toStdString();
    factory->Release();
    interruption->Release();
    context->Release();
}

TEST(WebTls, SelfSignedServersAreRefusedByQtAndFfmpeg)
{
    HttpTestServer server(true);
    QString error;
    ASSERT_TRUE(server.Start(&error)) << error.toStdString();
    server.ServeBytes("/x.bin", Pattern(4096));
    // Declared after the server, so it is destroyed before it.
    CNvWebReaderManager manager(FastWebSettings());
    // The process's TLS default is left as it was.
    EXPECT_NE(QSslConfiguration::defaultConfiguration().peerVerifyMode(), QSslSocket::VerifyNone);

    CapturedStderr captured;
    // The size query goes through FFmpeg's avio_open, which has to refuse the certificate; -1
    // stands for an unknown size.
    EXPECT_EQ(RunOnWorker<int64_t>(&manager, [&] { return NvGetWebResourceSize(server.Url("/x.bin"), 3000); }), -1);
    EXPECT_TRUE(captured.Take().contains("avio_open() failed for"));
    // Creating the I/O object from a bare URL must fail as well and give a null pointer.
    EXPECT_EQ(RunOnWorker<bool>(&manager, [&] {
                  return NvCreateRegionWebReaderFFMpegIO(server.Url("/x.bin"), &manager, 32768) == nullptr;
              }),
              true);

    // The size is passed in, so no size query stands in the way and the download itself meets the
    // certificate. The refusal reaches the caller as an I/O error, with no region stored.
    CNvComPtr<CNvRegionWebReader> reader = manager.GetRegionReader(server.Url("/x.bin"), 4096);
    CNvRegionWebReaderFFMpegIO io(reader.Get());
    const int result = RunOnWorker<int>(&manager, [&] {
        uint8_t buffer[16];
        return io.Read(buffer, 16);
    });
    EXPECT_EQ(result, AVERROR(EIO));
    EXPECT_EQ(reader->CachedRegionCount(), 0);
}

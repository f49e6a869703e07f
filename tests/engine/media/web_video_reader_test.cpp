#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_pixel_helpers.h"
#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/media/web/nv_web_reader_manager.h"
#include "engine/media/web/nv_web_video_reader.h"
#include "tests/engine/media/video_reader_fixture.h"
#include "tests/engine/media/web_test_support.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/indexed_clips.h"
#include "tests/support/media_fixtures.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFileInfo>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using namespace vantrel::test;

namespace {

class COwner : public CNvRefCountedObjBase
{
};

constexpr int kSliceFrames = 50; // 2 s at 25 fps
constexpr int kSlices = 4;

// The indexed pictures, key frames every 2 s, cut into 2-second slices of the given container. Other
// B-frame counts give the same pictures in another stream set-up (its own parameter sets).
QStringList IndexedSlices(const QString& extension, const QString& size = "320x240", int bFrames = 3)
{
    QString error;
    const QStringList input = {"-f", "lavfi", "-i", IndexedSource(kSliceFrames * kSlices, size)};
    const QString clip = MediaFixture(input + QStringList{"-c:v", "libx264", "-bf", QString::number(bFrames), "-g",
                                                          "50", "-keyint_min", "50", "-sc_threshold", "0", "-crf",
                                                          "18", "-preset", "veryfast"},
                                      bFrames == 3 ? "web_indexed_" + size + ".mp4"
                                                   : "web_indexed_" + size + "_bf" + QString::number(bFrames) + ".mp4",
                                      &error);
    if (clip.isEmpty()) {
        ADD_FAILURE() << error.toStdString();
        return {};
    }
    const QStringList slices = MediaSliceFixtures(clip, 2.0, extension, false, &error);
    if (slices.size() != kSlices)
        ADD_FAILURE() << "slices: " << slices.size() << " " << error.toStdString();
    return slices;
}

SFrameAnswer Next(INvVideoFileReader* reader)
{
    return ReadNextFrame(reader);
}

SFrameAnswer At(INvVideoFileReader* reader, int64_t time)
{
    return ReadFrameAt(reader, time);
}

// A picture with a digest of all its samples, to compare pictures exactly.
struct SPicture
{
    NvResult result = NV_E_FAIL;
    int index = -1;
    int64_t time = -1;
    QByteArray digest;
};

SPicture TakePicture(NvResult result, INvVideoFrame* frame)
{
    SPicture picture;
    picture.result = result;
    if (!frame)
        return picture;
    picture.index = FrameIndexOf(frame);
    picture.time = frame->GetStreamTime();
    SNvVideoFramePlanes planes = {};
    SNvImagePosition position = {};
    const int32_t format = frame->GetPixelFormat();
    if (NV_SUCCEEDED(frame->GetPlanes(&planes)) && NV_SUCCEEDED(frame->GetImagePosition(&position)) &&
        position.width > 0 && position.height > 0) {
        QCryptographicHash hash(QCryptographicHash::Sha1);
        for (int p = 0; p < NvPlaneCountOfPixFmt(format); ++p) {
            const int64_t rowBytes = NvPlaneRowBytesOfPixFmt(format, position.width, p);
            for (int row = 0; row < NvPlaneHeightOfPixFmt(format, position.height, p); ++row)
                hash.addData(reinterpret_cast<const char*>(planes.planes[p]) +
                                 int64_t(planes.pitches[p]) * row,
                             int(rowBytes));
        }
        picture.digest = hash.result();
    }
    frame->Release();
    return picture;
}

SPicture NextPicture(INvVideoFileReader* reader)
{
    INvVideoFrame* frame = nullptr;
    const NvResult result = reader->GetNextFrame(nullptr, 0, nullptr, &frame);
    return TakePicture(result, frame);
}

SPicture PictureAt(INvVideoFileReader* reader, int64_t time)
{
    INvVideoFrame* frame = nullptr;
    const NvResult result = reader->GetFrameAtTime(time, 0, nullptr, 0, nullptr, &frame);
    return TakePicture(result, frame);
}

class WebVideo : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Start());
        m_manager = std::make_unique<CNvWebReaderManager>(FastWebSettings());
        m_manager->SetWaitingNotice([this](bool video, bool waiting) { m_notices.emplace_back(video, waiting); });
        m_owner = new COwner();
        NvCreateWebVideoReaderFactory(m_manager.get(), m_owner, false, &m_factory);
        ASSERT_TRUE(m_factory);
    }
    void TearDown() override
    {
        if (m_factory)
            m_factory->Release();
        m_owner->Release();
        m_manager.reset();
    }

    // Serves the slices under /v and writes the playlist; slice routes can be replaced afterwards.
    QString Publish(const QStringList& slices, const QString& announcedSize = "320x240", const QString& fps = "25/1")
    {
        QList<SWebSliceLine> lines;
        for (int i = 0; i < slices.size(); ++i) {
            const QString name = QStringLiteral("seg-%1.%2").arg(i).arg(QFileInfo(slices[i]).suffix());
            m_server.ServeBytes("/v/" + name, ReadFileBytes(slices[i]));
            lines.append({name, 2.0});
        }
        const QStringList header = {"#EXT-X-KORVEL-MEDIA-TYPE:video",
                                    "#EXT-X-KORVEL-DURATION:" + QString::number(slices.size() * 2000),
                                    "#EXT-X-KORVEL-WIDTH:" + announcedSize.section('x', 0, 0),
                                    "#EXT-X-KORVEL-HEIGHT:" + announcedSize.section('x', 1, 1),
                                    "#EXT-X-KORVEL-FRAMERATE:" + fps,
                                    "#EXT-X-KORVEL-GOPSIZE:50"};
        return WriteWebPlaylist(header, m_server.Url("/v"), "asset1", lines);
    }

    INvVideoFileReader* Open(const QString& playlist, const CNvVideoReaderOptions& options = {})
    {
        INvVideoFileReader* reader = nullptr;
        EXPECT_EQ(m_factory->CreateReader(playlist, options, nullptr, nullptr, &reader), NV_NOERROR);
        return reader;
    }
    // The indexed ts playlist opened and read through once, so every slice is local and read-aheads
    // start at once: the reader (null when it did not open) and the playlist's slices reader.
    struct SLocalSlices
    {
        INvVideoFileReader* reader = nullptr;
        CNvComPtr<CNvSliceFilesWebReader> slices;
    };
    SLocalSlices OpenWithLocalSlices()
    {
        const QString playlist = Publish(IndexedSlices("ts"));
        SLocalSlices opened;
        opened.reader = Open(playlist);
        opened.slices = m_manager->GetSliceFilesReader(playlist);
        if (!opened.reader || !opened.slices)
            return opened;
        RunOnWorker<int>(m_manager.get(), [&] {
            opened.reader->Seek(0, 0);
            for (int i = 0; i <= kSliceFrames * kSlices; ++i)
                NextPicture(opened.reader);
            return 0;
        });
        return opened;
    }

    HttpTestServer m_server;
    std::unique_ptr<CNvWebReaderManager> m_manager;
    COwner* m_owner = nullptr;
    INvVideoFileReaderFactory* m_factory = nullptr;
    std::vector<std::pair<bool, bool>> m_notices;
};

} // namespace

TEST_F(WebVideo, PicturesRunFrameExactAcrossSlices)
{
    for (const QString& extension : {QStringLiteral("ts"), QStringLiteral("mkv")}) {
        const QStringList slices = IndexedSlices(extension);
        ASSERT_EQ(slices.size(), kSlices);
        const QString playlist = Publish(slices);
        INvVideoFileReader* reader = Open(playlist);
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->GetReaderType(), 2);
        EXPECT_EQ(reader->GetStreamCount(), 1);
        const std::vector<SFrameAnswer> answers = RunOnWorker<std::vector<SFrameAnswer>>(m_manager.get(), [&] {
            std::vector<SFrameAnswer> out;
            if (reader->Seek(0, 0) != NV_NOERROR)
                return out;
            for (int i = 0; i <= kSliceFrames * kSlices; ++i)
                out.push_back(Next(reader));
            for (int i : {199, 51, 50, 49, 0, 100, 120, 151})
                out.push_back(At(reader, i * kFrameUs));
            return out;
        });
        ASSERT_EQ(answers.size(), size_t(kSliceFrames * kSlices + 1 + 8)) << extension.toStdString();
        for (int i = 0; i < kSliceFrames * kSlices; ++i) {
            ASSERT_EQ(answers[size_t(i)].result, NV_NOERROR) << extension.toStdString() << " " << i;
            EXPECT_EQ(answers[size_t(i)].index, i) << extension.toStdString();
            EXPECT_EQ(answers[size_t(i)].time, i * kFrameUs) << extension.toStdString();
        }
        EXPECT_EQ(answers[size_t(kSliceFrames * kSlices)].result, NV_E_END_OF_STREAM);
        int k = kSliceFrames * kSlices + 1;
        for (int i : {199, 51, 50, 49, 0, 100, 120, 151}) {
            EXPECT_EQ(answers[size_t(k)].result, NV_NOERROR) << i;
            EXPECT_EQ(answers[size_t(k)].index, i) << extension.toStdString();
            EXPECT_EQ(answers[size_t(k)].time, i * kFrameUs);
            ++k;
        }
        reader->Release();
    }
}

TEST_F(WebVideo, HeldPicturesServeRepeatedRequestsAndTheNextSeek)
{
    const QString playlist = Publish(IndexedSlices("ts"));
    CNvVideoReaderOptions options;
    options.insert("key-interval", CNvVariant(int32_t(50)));
    INvVideoFileReader* reader = Open(playlist, options);
    ASSERT_TRUE(reader);
    auto* web = static_cast<CNvWebVideoReader*>(reader);
    EXPECT_EQ(web->HalfKeyInterval(), 1000000);
    const std::vector<int64_t> counts = RunOnWorker<std::vector<int64_t>>(m_manager.get(), [&] {
        std::vector<int64_t> out;
        out.push_back(At(reader, 5 * kFrameUs).index);
        out.push_back(web->DecodedFrameCount());
        out.push_back(At(reader, 5 * kFrameUs).index); // the held picture again
        out.push_back(web->DecodedFrameCount());
        reader->Seek(5 * kFrameUs, 0);
        out.push_back(Next(reader).index); // the picture answered first
        out.push_back(Next(reader).index);
        const int64_t before = web->DecodedFrameCount();
        out.push_back(At(reader, 30 * kFrameUs).index); // 0.96 s ahead: decoded forward
        out.push_back(web->DecodedFrameCount() - before);
        return out;
    });
    ASSERT_EQ(counts.size(), 8u);
    EXPECT_EQ(counts[0], 5);
    EXPECT_EQ(counts[2], 5);
    EXPECT_EQ(counts[3], counts[1]);
    EXPECT_EQ(counts[4], 5);
    EXPECT_EQ(counts[5], 6);
    EXPECT_EQ(counts[6], 30);
    EXPECT_LT(counts[7], 30); // a seek would decode again from the key frame at 0
    reader->Release();

    options.insert("key-interval", CNvVariant(int32_t(10))); // 0.2 s: the same jump seeks
    reader = Open(playlist, options);
    web = static_cast<CNvWebVideoReader*>(reader);
    const int64_t decoded = RunOnWorker<int64_t>(m_manager.get(), [&] {
        At(reader, 6 * kFrameUs);
        const int64_t before = web->DecodedFrameCount();
        At(reader, 30 * kFrameUs);
        return web->DecodedFrameCount() - before;
    });
    EXPECT_GE(decoded, 31);
    reader->Release();
}

TEST_F(WebVideo, ASlowSliceBlocksUntilWrittenAndWaitsBreakOnSeekOrStop)
{
    const QStringList slices = IndexedSlices("ts");
    const QString playlist = Publish(slices);
    SHttpRoute held;
    held.body = ReadFileBytes(slices[1]);
    held.held = true;
    m_server.SetRoute("/v/seg-1.ts", held);
    INvVideoFileReader* reader = Open(playlist);
    ASSERT_TRUE(reader);

    std::atomic<int> stage{0};
    std::vector<SFrameAnswer> answers = RunOnWorker<std::vector<SFrameAnswer>>(m_manager.get(), [&] {
        reader->Seek(48 * kFrameUs, 0);
        return std::vector<SFrameAnswer>{Next(reader), Next(reader)};
    });
    SpinFor(50);
    m_notices.clear();
    std::thread worker([&] {
        stage = 1;
        answers.push_back(Next(reader)); // picture 50 lies in the held slice
        stage = 2;
    });
    ASSERT_TRUE(SpinUntil([&] { return stage.load() == 1 && !m_notices.empty(); }));
    SpinFor(100);
    EXPECT_EQ(stage.load(), 1); // still waiting
    m_server.Release("/v/seg-1.ts");
    ASSERT_TRUE(SpinUntil([&] { return stage.load() == 2; }));
    worker.join();
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].index, 48);
    EXPECT_EQ(answers[1].index, 49);
    EXPECT_EQ(answers[2].result, NV_NOERROR);
    EXPECT_EQ(answers[2].index, 50);
    ASSERT_TRUE(SpinUntil([&] { return m_notices.size() == 2; }));
    EXPECT_EQ(m_notices, (std::vector<std::pair<bool, bool>>{{true, true}, {true, false}}));

    // A seek queued while a picture is awaited: the wait ends at once, the demand is cancelled.
    held.body = ReadFileBytes(slices[3]);
    m_server.SetRoute("/v/seg-3.ts", held);
    std::atomic<NvResult> result{0};
    std::atomic<bool> done{false};
    std::thread seeker([&] {
        result = At(reader, 7 * 1000000).result;
        done = true;
    });
    ASSERT_TRUE(SpinUntil([&] { return m_notices.size() == 3; }));
    CNvComPtr<CNvSliceFilesWebReader> slicesReader = m_manager->GetSliceFilesReader(playlist);
    ASSERT_TRUE(SpinUntil([&] { return m_manager->FindQueuedRequest(slicesReader.Get(), 3) != nullptr; }));
    m_manager->SetAbortInterruptibleWaits(true);
    ASSERT_TRUE(SpinUntil([&] { return done.load(); }));
    seeker.join();
    EXPECT_EQ(result.load(), NV_E_CANCELLED);
    ASSERT_TRUE(SpinUntil([&] {
        const SNvWebRequest* request = m_manager->FindQueuedRequest(slicesReader.Get(), 3);
        return request && request->demandCount == 0;
    }));
    m_manager->SetAbortInterruptibleWaits(false);

    // A stop breaks the plain wait of the next picture too.
    done = false;
    std::thread stopped([&] {
        reader->Seek(99 * kFrameUs, 0);
        Next(reader);
        result = Next(reader).result; // picture 100 is in slice 2 (served), 150 would wait; go to 149
        done = true;
    });
    ASSERT_TRUE(SpinUntil([&] { return done.load(); }));
    stopped.join();
    EXPECT_EQ(result.load(), NV_NOERROR);
    done = false;
    std::thread stopped2([&] {
        reader->Seek(149 * kFrameUs, 0);
        Next(reader);
        result = Next(reader).result;
        done = true;
    });
    SpinFor(100);
    m_manager->SetAbortAllWaits(true);
    ASSERT_TRUE(SpinUntil([&] { return done.load(); }));
    stopped2.join();
    EXPECT_EQ(result.load(), NV_E_CANCELLED);
    m_manager->SetAbortAllWaits(false);
    reader->Release();
    m_server.Release("/v/seg-3.ts");
}

TEST_F(WebVideo, InvalidSlicesAreSteppedOverByTime)
{
    QStringList slices = IndexedSlices("ts");
    QString error;
    // A slice without pictures in place of slice 1.
    const QString silent = MediaFixture({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "aac"},
                                        "web_silent_slice.ts", &error);
    ASSERT_FALSE(silent.isEmpty()) << error.toStdString();
    slices[1] = silent;
    const QString playlist = Publish(slices);
    INvVideoFileReader* reader = Open(playlist);
    ASSERT_TRUE(reader);
    CapturedStderr captured;
    const std::vector<SFrameAnswer> answers = RunOnWorker<std::vector<SFrameAnswer>>(m_manager.get(), [&] {
        std::vector<SFrameAnswer> out;
        reader->Seek(49 * kFrameUs, 0);
        for (int i = 0; i < 60; ++i)
            out.push_back(Next(reader));
        return out;
    });
    EXPECT_TRUE(captured.Take().contains("invalid slice: "));
    ASSERT_EQ(answers.size(), 60u);
    EXPECT_EQ(answers[0].index, 49);
    EXPECT_EQ(answers[1].result, NV_E_INVALID_MEDIA); // the move into the invalid slice
    for (int i = 2; i < 52; ++i)
        EXPECT_EQ(answers[size_t(i)].result, NV_E_CANCELLED) << i;
    EXPECT_EQ(answers[52].result, NV_NOERROR);
    EXPECT_EQ(answers[52].index, 100);
    EXPECT_EQ(answers[52].time, 100 * kFrameUs);
    reader->Release();

    // Without a usable frame rate the invalid slice is stepped over at once.
    SNvAVFileInfo format = {};
    ASSERT_TRUE(NvGetAVFileInfo(playlist, &format, 0, 0, nullptr));
    format.videoStream.frameRate = {0, 0};
    reader = nullptr;
    ASSERT_EQ(m_factory->CreateReader(playlist, {}, nullptr, &format, &reader), NV_NOERROR);
    const std::vector<SFrameAnswer> quick = RunOnWorker<std::vector<SFrameAnswer>>(m_manager.get(), [&] {
        std::vector<SFrameAnswer> out;
        reader->Seek(49 * kFrameUs, 0);
        for (int i = 0; i < 3; ++i)
            out.push_back(Next(reader));
        return out;
    });
    reader->Release();
    ASSERT_EQ(quick.size(), 3u);
    EXPECT_EQ(quick[1].result, NV_E_INVALID_MEDIA);
    EXPECT_EQ(quick[2].index, 100);

    // At rates whose pictures do not last whole microseconds the slice still costs its duration in
    // pictures: 2 s are 60 pictures at 30 fps and 60 at 30000/1001 (the last ends at 2.002 s).
    for (const SNvRational rate : {SNvRational{30, 1}, SNvRational{30000, 1001}}) {
        format.videoStream.frameRate = rate;
        reader = nullptr;
        ASSERT_EQ(m_factory->CreateReader(playlist, {}, nullptr, &format, &reader), NV_NOERROR);
        const std::vector<SFrameAnswer> stepped = RunOnWorker<std::vector<SFrameAnswer>>(m_manager.get(), [&] {
            std::vector<SFrameAnswer> out;
            reader->Seek(49 * kFrameUs, 0);
            for (int i = 0; i < 64; ++i)
                out.push_back(Next(reader));
            return out;
        });
        reader->Release();
        ASSERT_EQ(stepped.size(), 64u);
        EXPECT_EQ(stepped[1].result, NV_E_INVALID_MEDIA);
        for (size_t i = 2; i < 62; ++i)
            EXPECT_EQ(stepped[i].result, NV_E_CANCELLED) << rate.num << "/" << rate.den << " answer " << i;
        EXPECT_EQ(stepped[62].result, NV_NOERROR) << rate.num << "/" << rate.den;
        EXPECT_EQ(stepped[62].index, 100) << rate.num << "/" << rate.den;
    }
}

TEST_F(WebVideo, MismatchedSlicesAndServerFaultsFailWithinBounds)
{
    QStringList slices = IndexedSlices("ts");
    const QStringList small = IndexedSlices("ts", "160x120");
    ASSERT_EQ(small.size(), kSlices);
    slices[2] = small[2];
    const QString playlist = Publish(slices);
    INvVideoFileReader* reader = Open(playlist);
    ASSERT_TRUE(reader);
    CapturedStderr captured;
    NvResult result = RunOnWorker<NvResult>(m_manager.get(), [&] { return At(reader, 4500000).result; });
    EXPECT_EQ(result, NV_E_FAIL);
    EXPECT_TRUE(captured.Take().contains("Slice file video format mismatch: "));
    CNvComPtr<CNvSliceFilesWebReader> slicesReader = m_manager->GetSliceFilesReader(playlist);
    EXPECT_EQ(slicesReader->Users(2), 0); // the failed open gave its use back
    reader->Release();

    SHttpRoute notFound;
    notFound.mode = SHttpRoute::Mode::Status;
    notFound.status = 404;
    SHttpRoute serverError = notFound;
    serverError.status = 500;
    SHttpRoute dropped;
    dropped.mode = SHttpRoute::Mode::Drop;
    SHttpRoute truncated;
    truncated.mode = SHttpRoute::Mode::Truncate;
    truncated.body = ReadFileBytes(slices[1]);
    SHttpRoute empty;
    empty.mode = SHttpRoute::Mode::Raw;
    empty.status = 200;
    SHttpRoute loop;
    loop.mode = SHttpRoute::Mode::Redirect;
    loop.location = m_server.Url("/v/seg-1.ts").toLatin1();
    const std::pair<const char*, SHttpRoute> faults[] = {
        {"404", notFound}, {"500", serverError}, {"dropped", dropped},
        {"truncated", truncated}, {"empty", empty}, {"redirect loop", loop},
    };
    for (const auto& [name, route] : faults) {
        m_manager = std::make_unique<CNvWebReaderManager>(FastWebSettings());
        m_factory->Release();
        NvCreateWebVideoReaderFactory(m_manager.get(), m_owner, false, &m_factory);
        const QString faulty = Publish(IndexedSlices("ts"));
        m_server.SetRoute("/v/seg-1.ts", route);
        reader = Open(faulty);
        ASSERT_TRUE(reader);
        result = RunOnWorker<NvResult>(m_manager.get(), [&] { return At(reader, 2500000).result; });
        EXPECT_EQ(result, NV_E_FAIL) << name;
        reader->Release();
    }
}

// A slice is downloaded bytes: opened as a local file, it may not make FFmpeg fetch anything else.
TEST_F(WebVideo, SlicesCannotReachOtherFilesOrHosts)
{
    QStringList slices = IndexedSlices("ts");
    m_server.ServeBytes("/elsewhere.ts", ReadFileBytes(slices[0]));
    // A playlist naming a good slice on this machine and one on the server.
    const QByteArray hls = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n" + slices[1].toUtf8() +
                           "\n#EXTINF:2.0,\n" + m_server.Url("/elsewhere.ts").toUtf8() + "\n#EXT-X-ENDLIST\n";
    const QString fake = MakeTempDir("hls") + "/seg.ts";
    ASSERT_TRUE(WriteFileBytes(fake, hls));
    slices[0] = fake;
    INvVideoFileReader* reader = Open(Publish(slices));
    ASSERT_TRUE(reader);
    const NvResult result = RunOnWorker<NvResult>(m_manager.get(), [&] { return At(reader, 0).result; });
    EXPECT_EQ(result, NV_E_FAIL);
    SpinFor(50);
    EXPECT_EQ(m_server.RequestCount("/elsewhere.ts"), 0);
    reader->Release();
}

// Reading on picture after picture opens the next slice ahead of time and decodes it on in the same
// decoder: the pictures and their times must be those of a plain read (pictures by time decode each
// slice in turn and never read ahead).
TEST_F(WebVideo, ReadAheadGivesThePicturesOfAPlainRead)
{
    for (const QString& extension : {QStringLiteral("ts"), QStringLiteral("mkv")}) {
        const QString playlist = Publish(IndexedSlices(extension));
        INvVideoFileReader* reader = Open(playlist);
        ASSERT_TRUE(reader);
        auto* web = static_cast<CNvWebVideoReader*>(reader);
        const std::vector<SPicture> plain = RunOnWorker<std::vector<SPicture>>(m_manager.get(), [&] {
            std::vector<SPicture> out;
            for (int i = 0; i < kSliceFrames * kSlices; ++i)
                out.push_back(PictureAt(reader, i * kFrameUs));
            return out;
        });
        EXPECT_EQ(web->Demuxer().ReadAheadTakeovers(), 0);
        // Every slice is local now, so each one is read ahead while the one before it is read.
        const std::vector<SPicture> ahead = RunOnWorker<std::vector<SPicture>>(m_manager.get(), [&] {
            std::vector<SPicture> out;
            if (reader->Seek(0, 0) != NV_NOERROR)
                return out;
            for (int i = 0; i <= kSliceFrames * kSlices; ++i)
                out.push_back(NextPicture(reader));
            return out;
        });
        EXPECT_EQ(web->Demuxer().ReadAheadTakeovers(), kSlices - 1) << extension.toStdString();
        // The slices carry one stream: each one went on in the decoder of the slice before it.
        EXPECT_EQ(web->Demuxer().SharedDecoderSlices(), kSlices - 1) << extension.toStdString();
        ASSERT_EQ(plain.size(), size_t(kSliceFrames * kSlices));
        ASSERT_EQ(ahead.size(), size_t(kSliceFrames * kSlices + 1));
        for (int i = 0; i < kSliceFrames * kSlices; ++i) {
            const SPicture& a = ahead[size_t(i)];
            const SPicture& p = plain[size_t(i)];
            ASSERT_EQ(p.result, NV_NOERROR) << i;
            ASSERT_EQ(a.result, NV_NOERROR) << extension.toStdString() << " " << i;
            EXPECT_EQ(p.index, i);
            EXPECT_EQ(a.index, i) << extension.toStdString();
            EXPECT_EQ(a.time, p.time) << i;
            EXPECT_FALSE(a.digest.isEmpty());
            EXPECT_EQ(a.digest, p.digest) << extension.toStdString() << " picture " << i;
        }
        EXPECT_EQ(ahead.back().result, NV_E_END_OF_STREAM);
        reader->Release();
    }
}

// Slices whose stream set-up differs from the slice before them get a decoder of their own; the
// pictures stay those of a plain read either way.
TEST_F(WebVideo, ASliceWithAnotherStreamGetsADecoderOfItsOwn)
{
    const QStringList three = IndexedSlices("ts");
    const QStringList none = IndexedSlices("ts", "320x240", 0);
    ASSERT_EQ(three.size(), kSlices);
    ASSERT_EQ(none.size(), kSlices);
    // Slices 0 and 1 with B-frames, 2 and 3 without: one change of stream, at slice 2.
    const QString playlist = Publish({three[0], three[1], none[2], none[3]});
    INvVideoFileReader* reader = Open(playlist);
    ASSERT_TRUE(reader);
    auto* web = static_cast<CNvWebVideoReader*>(reader);
    const std::vector<SPicture> plain = RunOnWorker<std::vector<SPicture>>(m_manager.get(), [&] {
        std::vector<SPicture> out;
        for (int i = 0; i < kSliceFrames * kSlices; ++i)
            out.push_back(PictureAt(reader, i * kFrameUs));
        return out;
    });
    const std::vector<SPicture> sequential = RunOnWorker<std::vector<SPicture>>(m_manager.get(), [&] {
        std::vector<SPicture> out;
        if (reader->Seek(0, 0) != NV_NOERROR)
            return out;
        for (int i = 0; i <= kSliceFrames * kSlices; ++i)
            out.push_back(NextPicture(reader));
        return out;
    });
    EXPECT_EQ(web->Demuxer().ReadAheadTakeovers(), kSlices - 1);
    EXPECT_EQ(web->Demuxer().SharedDecoderSlices(), kSlices - 2); // slices 1 and 3
    ASSERT_EQ(plain.size(), size_t(kSliceFrames * kSlices));
    ASSERT_EQ(sequential.size(), size_t(kSliceFrames * kSlices + 1));
    for (int i = 0; i < kSliceFrames * kSlices; ++i) {
        ASSERT_EQ(sequential[size_t(i)].result, NV_NOERROR) << i;
        EXPECT_EQ(sequential[size_t(i)].index, i);
        EXPECT_EQ(sequential[size_t(i)].time, i * kFrameUs);
        EXPECT_EQ(plain[size_t(i)].index, i);
        EXPECT_FALSE(sequential[size_t(i)].digest.isEmpty());
        EXPECT_EQ(sequential[size_t(i)].digest, plain[size_t(i)].digest) << "picture " << i;
    }
    EXPECT_EQ(sequential.back().result, NV_E_END_OF_STREAM);
    reader->Release();
}

// Once the current slice's packets have run out the decoder goes on into the next slice; a seek then
// (inside the slice, into the next one, further on) gives the right pictures, and a reader released
// then leaves no use of a slice behind.
TEST_F(WebVideo, SeeksWhileTheDecoderGoesOnIntoTheNextSlice)
{
    const SLocalSlices opened = OpenWithLocalSlices();
    INvVideoFileReader* reader = opened.reader;
    ASSERT_TRUE(reader);
    auto* web = static_cast<CNvWebVideoReader*>(reader);
    const CNvComPtr<CNvSliceFilesWebReader>& slicesReader = opened.slices;
    ASSERT_TRUE(slicesReader);
    for (int to : {30, 49, 50, 60, 120}) {
        struct SResult
        {
            int following = -2;
            int held = -1;
            std::vector<SPicture> pictures;
        };
        const SResult r = RunOnWorker<SResult>(m_manager.get(), [&] {
            SResult out;
            reader->Seek(30 * kFrameUs, 0);
            for (int i = 30; i < kSliceFrames; ++i)
                out.held = NextPicture(reader).index;
            out.following = web->Demuxer().FollowingIndex();
            if (reader->Seek(to * kFrameUs, 0) != NV_NOERROR)
                return out;
            for (int i = 0; i < 4; ++i)
                out.pictures.push_back(NextPicture(reader));
            return out;
        });
        EXPECT_EQ(r.held, kSliceFrames - 1) << to;
        EXPECT_EQ(r.following, 1) << to; // the last picture of slice 0 needed packets of slice 1
        ASSERT_EQ(r.pictures.size(), 4u) << to;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(r.pictures[size_t(i)].result, NV_NOERROR) << to << " " << i;
            EXPECT_EQ(r.pictures[size_t(i)].index, to + i) << to;
            EXPECT_EQ(r.pictures[size_t(i)].time, (to + i) * kFrameUs) << to;
        }
    }
    // Released while going on into the next slice.
    const int following = RunOnWorker<int>(m_manager.get(), [&] {
        reader->Seek(30 * kFrameUs, 0);
        for (int i = 30; i < kSliceFrames; ++i)
            NextPicture(reader);
        const int index = web->Demuxer().FollowingIndex();
        reader->Release();
        return index;
    });
    EXPECT_EQ(following, 1);
    for (int i = 0; i < kSlices; ++i)
        EXPECT_EQ(slicesReader->Users(i), 0) << i;
}

// A seek elsewhere abandons the slice being read ahead (its use given back); a seek into it takes it
// over and then seeks inside it; a seek inside the current slice keeps it.
TEST_F(WebVideo, SeeksAbandonOrTakeOverTheReadAhead)
{
    const SLocalSlices opened = OpenWithLocalSlices();
    INvVideoFileReader* reader = opened.reader;
    ASSERT_TRUE(reader);
    auto* web = static_cast<CNvWebVideoReader*>(reader);
    const CNvComPtr<CNvSliceFilesWebReader>& slicesReader = opened.slices;
    ASSERT_TRUE(slicesReader);
    struct SCase
    {
        int from;
        int to;
        int aheadAfterSeek; // the slice still read ahead after the seek (-1 none)
        int takeovers;      // slices taken over by the seek
    };
    // Read-aheads start once half of the current slice is read: the seeks start past that.
    const SCase cases[] = {
        {35, 120, -1, 0}, // into a later slice: abandoned
        {85, 10, -1, 0},  // back into the slice before: abandoned
        {35, 60, -1, 1},  // into the slice read ahead: taken over, then sought inside
        {35, 50, -1, 1},  // to its very first picture: the pictures decoded ahead are not served twice
        {35, 40, 1, 0},   // inside the current slice: kept
    };
    for (const SCase& c : cases) {
        struct SResult
        {
            int aheadBefore = -2;
            int aheadAfter = -2;
            int takeovers = -1;
            int abandonedUsers = -1;
            std::vector<SPicture> pictures;
        };
        const SResult r = RunOnWorker<SResult>(m_manager.get(), [&] {
            SResult out;
            reader->Seek(c.from * kFrameUs, 0);
            NextPicture(reader);
            NextPicture(reader);
            out.aheadBefore = web->Demuxer().ReadAheadIndex();
            // The next slice opened and its first pictures decoded ahead before the seek.
            for (int guard = 0; guard < 60000 && !web->Demuxer().IsReadAheadSettled(); ++guard)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const int32_t takeoversBefore = web->Demuxer().ReadAheadTakeovers();
            if (reader->Seek(c.to * kFrameUs, 0) != NV_NOERROR)
                return out;
            out.aheadAfter = web->Demuxer().ReadAheadIndex();
            out.takeovers = web->Demuxer().ReadAheadTakeovers() - takeoversBefore;
            out.abandonedUsers = slicesReader->Users(c.from / kSliceFrames + 1);
            // On to two pictures past the next slice's start.
            const int end = std::min((c.to / kSliceFrames + 1) * kSliceFrames + 2, kSliceFrames * kSlices);
            for (int i = c.to; i < end; ++i)
                out.pictures.push_back(NextPicture(reader));
            return out;
        });
        const std::string name = std::to_string(c.from) + " to " + std::to_string(c.to);
        EXPECT_EQ(r.aheadBefore, c.from / kSliceFrames + 1) << name;
        EXPECT_EQ(r.aheadAfter, c.aheadAfterSeek) << name;
        EXPECT_EQ(r.takeovers, c.takeovers) << name;
        // A slice read ahead holds one use; abandoned or taken over and left, it holds none.
        EXPECT_EQ(r.abandonedUsers,
                  c.aheadAfterSeek >= 0 || c.to / kSliceFrames == c.from / kSliceFrames + 1 ? 1 : 0)
            << name;
        ASSERT_FALSE(r.pictures.empty()) << name;
        for (size_t i = 0; i < r.pictures.size(); ++i) {
            EXPECT_EQ(r.pictures[i].result, NV_NOERROR) << name << " " << i;
            EXPECT_EQ(r.pictures[i].index, c.to + int(i)) << name;
            EXPECT_EQ(r.pictures[i].time, (c.to + int64_t(i)) * kFrameUs) << name;
        }
    }
    reader->Release();
    for (int i = 0; i < kSlices; ++i)
        EXPECT_EQ(slicesReader->Users(i), 0) << i;
}

// A next slice that fails, in its download or when opened ahead, ends the reading with a failure and
// a logged error once, and leaves no use of the slice behind; an invalid one is stepped into as a
// plain read does (it is current, with its use).
TEST_F(WebVideo, AFailingNextSliceEndsTheReadWithALoggedError)
{
    const QStringList small = IndexedSlices("ts", "160x120");
    ASSERT_EQ(small.size(), kSlices);
    QString error;
    const QString silent = MediaFixture({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "aac"},
                                        "web_silent_slice.ts", &error);
    ASSERT_FALSE(silent.isEmpty()) << error.toStdString();
    SHttpRoute serverError;
    serverError.mode = SHttpRoute::Mode::Status;
    serverError.status = 500;
    SHttpRoute mismatched;
    mismatched.body = ReadFileBytes(small[1]);
    SHttpRoute invalid;
    invalid.body = ReadFileBytes(silent);
    struct SCase
    {
        const char* name;
        SHttpRoute route;
        const char* message;
        int takeovers;
        NvResult result; // of the move into slice 1
        int users;       // of slice 1 afterwards
    };
    const SCase cases[] = {
        {"500", serverError, "Failed to download web slice 1", 0, NV_E_FAIL, 0}, // after its bounded retries
        {"mismatched", mismatched, "Slice file video format mismatch: ", 1, NV_E_FAIL, 0},
        {"invalid", invalid, "invalid slice: ", 1, NV_E_INVALID_MEDIA, 1},
    };
    for (const SCase& c : cases) {
        m_manager = std::make_unique<CNvWebReaderManager>(FastWebSettings());
        m_factory->Release();
        NvCreateWebVideoReaderFactory(m_manager.get(), m_owner, false, &m_factory);
        const QString playlist = Publish(IndexedSlices("ts"));
        m_server.SetRoute("/v/seg-1.ts", c.route);
        INvVideoFileReader* reader = Open(playlist);
        ASSERT_TRUE(reader);
        auto* web = static_cast<CNvWebVideoReader*>(reader);
        CNvComPtr<CNvSliceFilesWebReader> slicesReader = m_manager->GetSliceFilesReader(playlist);
        CapturedStderr captured;
        const SPicture first = RunOnWorker<SPicture>(m_manager.get(), [&] {
            reader->Seek(0, 0);
            return NextPicture(reader);
        });
        EXPECT_EQ(first.index, 0) << c.name;
        // The next slice's download has ended one way or the other before reading on.
        ASSERT_TRUE(
            SpinUntil([&] { return slicesReader->IsSliceReady(1) || slicesReader->FailureCount(1) > 0; }));
        const std::vector<SPicture> rest = RunOnWorker<std::vector<SPicture>>(m_manager.get(), [&] {
            std::vector<SPicture> out;
            for (int i = 1; i <= kSliceFrames; ++i)
                out.push_back(NextPicture(reader));
            return out;
        });
        ASSERT_EQ(rest.size(), size_t(kSliceFrames));
        for (int i = 1; i < kSliceFrames; ++i)
            EXPECT_EQ(rest[size_t(i - 1)].index, i) << c.name;
        EXPECT_EQ(rest.back().result, c.result) << c.name;
        EXPECT_EQ(web->Demuxer().ReadAheadTakeovers(), c.takeovers) << c.name;
        EXPECT_EQ(captured.Take().count(c.message), 1) << c.name;
        EXPECT_EQ(slicesReader->Users(1), c.users) << c.name;
        reader->Release();
        EXPECT_EQ(slicesReader->Users(1), 0) << c.name;
    }
}

namespace {

// The bytes of a Matroska slice whose last packet in decoding order is broken (its first NAL unit
// claims more bytes than the packet holds, which the decoder refuses), and the slice's index of the
// picture that packet held; empty when the packet cannot be found.
QByteArray BreakLastPacket(const QString& slice, int* brokenIndex)
{
    QByteArray bytes = ReadFileBytes(slice);
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, slice.toUtf8().constData(), nullptr, nullptr) < 0)
        return {};
    QByteArray last;
    int64_t lastPts = AV_NOPTS_VALUE;
    int64_t firstPts = INT64_MAX;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(input, packet) >= 0) {
        if (packet->pts != AV_NOPTS_VALUE) {
            firstPts = std::min(firstPts, packet->pts);
            lastPts = packet->pts;
            last = QByteArray(reinterpret_cast<const char*>(packet->data), packet->size);
        }
        av_packet_unref(packet);
    }
    const AVRational timeBase = input->streams[0]->time_base;
    av_packet_free(&packet);
    avformat_close_input(&input);
    const int at = bytes.indexOf(last);
    if (last.size() < 8 || at < 0 || bytes.indexOf(last, at + 1) >= 0)
        return {};
    *brokenIndex = int(av_rescale_q(lastPts - firstPts, timeBase, AVRational{1, 25}));
    bytes[at] = char(0x7f);
    bytes[at + 1] = char(0xff);
    return bytes;
}

} // namespace

// With frame threads the decoder reports a picture broken among the last packets of a slice only
// while it drains; the good pictures it still holds behind it are read all the same, whether the
// playlist ends with that slice or goes on with a slice of another stream (no shared decoder).
TEST_F(WebVideo, ABrokenPictureAtTheEndOfASliceKeepsThePicturesBehindIt)
{
    const QStringList three = IndexedSlices("mkv");
    const QStringList none = IndexedSlices("mkv", "320x240", 0);
    ASSERT_EQ(three.size(), kSlices);
    ASSERT_EQ(none.size(), kSlices);
    struct SCase
    {
        const char* name;
        QStringList slices;
        int broken; // slice
    };
    const SCase cases[] = {
        {"last slice", three, kSlices - 1},
        {"another stream follows", {three[0], none[1], none[2], none[3]}, 0},
    };
    for (const SCase& c : cases) {
        m_manager = std::make_unique<CNvWebReaderManager>(FastWebSettings());
        m_factory->Release();
        NvCreateWebVideoReaderFactory(m_manager.get(), m_owner, false, &m_factory);
        int brokenIndex = -1;
        const QByteArray broken = BreakLastPacket(c.slices[c.broken], &brokenIndex);
        ASSERT_FALSE(broken.isEmpty()) << c.name;
        brokenIndex += c.broken * kSliceFrames;
        const QString playlist = Publish(c.slices);
        m_server.ServeBytes(QStringLiteral("/v/seg-%1.mkv").arg(c.broken), broken);
        INvVideoFileReader* reader = Open(playlist);
        ASSERT_TRUE(reader);
        const std::vector<SPicture> pictures = RunOnWorker<std::vector<SPicture>>(m_manager.get(), [&] {
            std::vector<SPicture> out;
            if (reader->Seek(0, 0) != NV_NOERROR)
                return out;
            for (int i = 0; i < kSliceFrames * kSlices; ++i) {
                out.push_back(NextPicture(reader));
                if (out.back().result != NV_NOERROR)
                    break;
            }
            return out;
        });
        std::vector<int> expected;
        for (int i = 0; i < kSliceFrames * kSlices; ++i) {
            if (i != brokenIndex)
                expected.push_back(i);
        }
        std::vector<int> indexes;
        for (size_t i = 0; i + 1 < pictures.size(); ++i)
            indexes.push_back(pictures[i].index);
        EXPECT_EQ(indexes, expected) << c.name << ", broken picture " << brokenIndex;
        ASSERT_FALSE(pictures.empty());
        EXPECT_EQ(pictures.back().result, NV_E_END_OF_STREAM) << c.name;
        reader->Release();
    }
}

// A reader may go while the next slice is still downloading or while it is being read ahead: the
// download still completes into the cache, the helper is stopped, and no use of a slice is left.
TEST_F(WebVideo, TheReaderGoesWhileTheNextSliceIsOnItsWay)
{
    const QStringList slices = IndexedSlices("ts");
    const QString playlist = Publish(slices);
    SHttpRoute held;
    held.body = ReadFileBytes(slices[1]);
    held.held = true;
    m_server.SetRoute("/v/seg-1.ts", held);
    CNvComPtr<CNvSliceFilesWebReader> slicesReader = m_manager->GetSliceFilesReader(playlist);
    INvVideoFileReader* reader = Open(playlist);
    ASSERT_TRUE(reader);
    RunOnWorker<int>(m_manager.get(), [&] {
        reader->Seek(0, 0);
        for (int i = 0; i < 3; ++i)
            NextPicture(reader);
        return 0;
    });
    ASSERT_TRUE(SpinUntil([&] { return m_manager->FindQueuedRequest(slicesReader.Get(), 1) != nullptr; }));
    EXPECT_EQ(static_cast<CNvWebVideoReader*>(reader)->Demuxer().ReadAheadIndex(), -1); // not local yet
    reader->Release();
    m_server.Release("/v/seg-1.ts");
    ASSERT_TRUE(SpinUntil([&] { return slicesReader->IsSliceReady(1); }));

    // Released just after the read-ahead of slice 1 started (on the worker, as a decoder would; it
    // starts once half of slice 0 is read).
    for (int round = 0; round < 3; ++round) {
        reader = Open(playlist);
        ASSERT_TRUE(reader);
        const int ahead = RunOnWorker<int>(m_manager.get(), [&] {
            reader->Seek(35 * kFrameUs, 0);
            NextPicture(reader);
            const int index = static_cast<CNvWebVideoReader*>(reader)->Demuxer().ReadAheadIndex();
            reader->Release();
            return index;
        });
        EXPECT_EQ(ahead, 1);
        for (int i = 0; i < kSlices; ++i)
            EXPECT_EQ(slicesReader->Users(i), 0) << i;
    }

    // The slice written without its reader reads as it should.
    reader = Open(playlist);
    const std::vector<SPicture> pictures = RunOnWorker<std::vector<SPicture>>(m_manager.get(), [&] {
        std::vector<SPicture> out;
        reader->Seek(48 * kFrameUs, 0);
        for (int i = 0; i < 4; ++i)
            out.push_back(NextPicture(reader));
        return out;
    });
    reader->Release();
    ASSERT_EQ(pictures.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(pictures[size_t(i)].index, 48 + i);
}

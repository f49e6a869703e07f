/*
 * Checks that a web image reader downloads its picture on the first read, keeps the decoded frame
 * for later reads, and reports waits, cancellation and failures properly. SetUp serves a generated
 * PNG on a held route, so a read stays waiting until the test calls Release on that path. The
 * manager's waiting notices are collected in m_notices, and its request queue and user counts show
 * what the reader still asks for or holds.
 */
#include "engine/media/frames/nv_video_frame.h"
#include "engine/media/web/nv_web_image_reader.h"
#include "engine/media/web/nv_web_reader_manager.h"
#include "tests/engine/media/web_test_support.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace vantrel::test;

namespace {

// Sets up one image playlist with a single slice, whose download the tests let through or replace.
class WebImage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Start());
        m_manager = std::make_unique<CNvWebReaderManager>(FastWebSettings());
        // Each entry holds the video flag first and the waiting flag second.
        m_manager->SetWaitingNotice([this](bool video, bool waiting) { m_notices.emplace_back(video, waiting); });
        NvCreateWebImageReaderFactory(m_manager.get(), 16384, &m_factory);
        ASSERT_TRUE(m_factory);
        QString error;
        const QString png = MediaFixture({"-f", "lavfi", "-i", "testsrc2=s=64x48", "-frames:v", "1"}, "web_image.png",
                                         &error);
        ASSERT_FALSE(png.isEmpty()) << error.toStdString();
        SHttpRoute route;
        route.body = ReadFileBytes(png);
        // Holding the answer makes the wait visible; otherwise the download could finish before
        // the test looks.
        route.held = true;
        m_server.SetRoute("/i/picture.png", route);
        m_playlist = WriteWebPlaylist({"#EXT-X-KORVEL-MEDIA-TYPE:image", "#EXT-X-KORVEL-WIDTH:64",
                                       "#EXT-X-KORVEL-HEIGHT:48"},
                                      m_server.Url("/i"), "img1", {{"picture.png", 1.0}});
    }
    void TearDown() override
    {
        m_factory->Release();
        // The manager's callback writes to m_notices, which is declared after it and would be
        // destroyed first, so the manager is ended here.
        m_manager.reset();
    }

    HttpTestServer m_server;
    std::unique_ptr<CNvWebReaderManager> m_manager;
    INvImageFileReaderFactory* m_factory = nullptr;
    QString m_playlist;
    std::vector<std::pair<bool, bool>> m_notices;
};

} // namespace

TEST_F(WebImage, TheFirstReadWaitsForTheDownloadThenTheFrameIsReused)
{
    INvImageFileReader* reader = nullptr;
    ASSERT_EQ(m_factory->CreateReader(m_playlist, 0, &reader), NV_NOERROR);
    EXPECT_EQ(reader->GetPath(), m_playlist);
    std::atomic<bool> done{false};
    INvVideoFrame* first = nullptr;
    NvResult result = NV_E_FAIL;
    // ReadImage blocks until the picture arrives, so it runs on its own thread while this one
    // spins and releases the route.
    std::thread worker([&] {
        result = reader->ReadImage({-1, -1}, 0, &first);
        done = true;
    });
    // The first notice proves that the read has started to wait, so done must still be false.
    ASSERT_TRUE(SpinUntil([&] { return !m_notices.empty(); }));
    EXPECT_FALSE(done.load());
    m_server.Release("/i/picture.png");
    // Spins until the read is done before joining, because join alone would block this thread.
    ASSERT_TRUE(SpinUntil([&] { return done.load(); }));
    worker.join();
    ASSERT_EQ(result, NV_NOERROR);
    ASSERT_TRUE(first);
    SNvImagePosition position = {};
    first->GetImagePosition(&position);
    EXPECT_EQ(position.width, 64);
    EXPECT_EQ(position.height, 48);
    EXPECT_EQ(m_server.RequestCount("/i/picture.png"), 1);
    ASSERT_TRUE(SpinUntil([&] { return m_notices.size() == 2; }));
    // One start and one end of waiting, nothing in between.
    EXPECT_EQ(m_notices, (std::vector<std::pair<bool, bool>>{{true, true}, {true, false}}));

    INvVideoFrame* second = nullptr;
    ASSERT_EQ(reader->ReadImage({-1, -1}, 0, &second), NV_NOERROR);
    // The same pointer shows that the frame was kept and not decoded again.
    EXPECT_EQ(second, first);
    // Leaves time for an unwanted second request to show up in the count.
    SpinFor(30);
    EXPECT_EQ(m_server.RequestCount("/i/picture.png"), 1);
    EXPECT_EQ(m_notices.size(), 2u);
    // The image stays in use while the reader lives.
    CNvComPtr<CNvSliceFilesWebReader> slices = m_manager->GetSliceFilesReader(m_playlist);
    // Two reads still count as one user of slice 0, and only releasing the reader gives it up.
    EXPECT_EQ(slices->Users(0), 1);
    // Both reads returned the same frame, but each handed out its own reference.
    second->Release();
    first->Release();
    reader->Release();
    EXPECT_EQ(slices->Users(0), 0);
}

TEST_F(WebImage, ABrokenWaitAnswersCancelledAndCancelsTheDemand)
{
    INvImageFileReader* reader = nullptr;
    ASSERT_EQ(m_factory->CreateReader(m_playlist, 0, &reader), NV_NOERROR);
    // Set before the read, so the wait breaks at once and the read can run on this thread although
    // the route is held.
    m_manager->SetAbortInterruptibleWaits(true);
    INvVideoFrame* frame = nullptr;
    EXPECT_EQ(reader->ReadImage({-1, -1}, 0, &frame), NV_E_CANCELLED);
    EXPECT_EQ(frame, nullptr);
    CNvComPtr<CNvSliceFilesWebReader> slices = m_manager->GetSliceFilesReader(m_playlist);
    // The request stays queued, but with no demand left on it.
    ASSERT_TRUE(SpinUntil([&] {
        const SNvWebRequest* request = m_manager->FindQueuedRequest(slices.Get(), 0);
        return request && request->demandCount == 0;
    }));
    m_manager->SetAbortInterruptibleWaits(false);
    reader->Release();
    m_server.Release("/i/picture.png");
}

TEST_F(WebImage, VideoPlaylistsAndFailingDownloadsAreRefused)
{
    const QString video = WriteWebPlaylist({"#EXT-X-KORVEL-MEDIA-TYPE:video", "#EXT-X-KORVEL-DURATION:2000",
                                            "#EXT-X-KORVEL-WIDTH:320", "#EXT-X-KORVEL-HEIGHT:240",
                                            "#EXT-X-KORVEL-FRAMERATE:25/1", "#EXT-X-KORVEL-GOPSIZE:25"},
                                           m_server.Url("/v"), "v1", {{"seg-0.ts", 2.0}});
    CapturedStderr captured;
    INvImageFileReader* reader = nullptr;
    EXPECT_EQ(m_factory->CreateReader(video, 0, &reader), NV_E_FAIL);
    EXPECT_TRUE(captured.Take().contains(" is not a valid web image file!"));
    // An empty path and a null output pointer have their own errors, distinct from a playlist of
    // the wrong type.
    EXPECT_EQ(m_factory->CreateReader({}, 0, &reader), NV_E_INVALID_ARGUMENT);
    EXPECT_EQ(m_factory->CreateReader(m_playlist, 0, nullptr), NV_E_NULL_POINTER);

    SHttpRoute missing;
    missing.mode = SHttpRoute::Mode::Status;
    missing.status = 404;
    // Replaces the held route. Creating the reader does not need the picture, so the 404 only
    // surfaces in ReadImage.
    m_server.SetRoute("/i/picture.png", missing);
    ASSERT_EQ(m_factory->CreateReader(m_playlist, 0, &reader), NV_NOERROR);
    const NvResult result = RunOnWorker<NvResult>(m_manager.get(), [&] {
        INvVideoFrame* frame = nullptr;
        return reader->ReadImage({-1, -1}, 0, &frame);
    });
    EXPECT_EQ(result, NV_E_FAIL);
    reader->Release();
}

/*
 * Drives the web reader manager against a local HTTP server and checks how playlist slices are
 * requested, downloaded, counted, cached and trimmed. A test sets routes and settings, opens a
 * playlist to get a reader, posts demands through it and spins until the manager's counters, its
 * generation number or the slice files show the outcome. The generation links the two sides: it
 * moves when waiters should look again, and tests compare it with a value taken earlier. Held
 * routes keep a request in flight until released, which makes the states in between observable.
 */
#include "engine/foundation/nv_com_ptr.h"
#include "engine/media/web/nv_web_reader_manager.h"
#include "engine/media/web/nv_web_readers.h"
#include "tests/engine/media/web_test_support.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_fixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vantrel::test;

namespace {

const QStringList kVideoHeader = {"#EXT-X-KORVEL-MEDIA-TYPE:video", "#EXT-X-KORVEL-DURATION:16000",
                                  "#EXT-X-KORVEL-WIDTH:320",        "#EXT-X-KORVEL-HEIGHT:240",
                                  "#EXT-X-KORVEL-FRAMERATE:25/1",   "#EXT-X-KORVEL-GOPSIZE:25"};

// The manager is built in Make or by the test itself, not in SetUp, so that a test can change
// m_settings first. The server must be running before a playlist is written, because its URL goes
// into the playlist.
class WebManager : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Start());
        m_settings = FastWebSettings();
    }
    void TearDown() override
    {
        // The reader's reference is given up before the manager that handed it out is destroyed;
        // the server, being a member, outlives both.
        m_reader.Reset();
        m_manager.reset();
    }

    // A manager over a playlist of `count` one-second slices "/s/seg-<i>.ts", all held by the server
    // until released.
    void Make(int count, bool held = true)
    {
        m_manager = std::make_unique<CNvWebReaderManager>(m_settings);
        QList<SWebSliceLine> lines;
        for (int i = 0; i < count; ++i) {
            lines.append({QStringLiteral("seg-%1.ts").arg(i), 1.0});
            SHttpRoute route;
            // The body carries the index, so a stored file can be matched to its slice: slice 0
            // must hold "slice 0".
            route.body = QByteArray("slice ") + QByteArray::number(i);
            route.held = held;
            m_server.SetRoute(QStringLiteral("/s/seg-%1.ts").arg(i), route);
        }
        // "u1" is the asset id and becomes the slices' folder below the footage folder. The slice
        // lines are relative names, resolved against the "/s" base.
        m_path = WriteWebPlaylist(kVideoHeader, m_server.Url("/s"), "u1", lines);
        m_reader = m_manager->GetSliceFilesReader(m_path);
        ASSERT_TRUE(m_reader);
    }
    static QString Seg(int i) { return QStringLiteral("/s/seg-%1.ts").arg(i); }
    // Leaves slice `index` stored on disk with the demand made for it taken back. The route is
    // released first, so the same helper works for held and for open routes. It returns void
    // because ASSERT_TRUE needs that.
    void Download(int index)
    {
        m_server.Release(Seg(index));
        ASSERT_TRUE(m_reader->RequestSlice(index, false, nullptr));
        ASSERT_TRUE(SpinUntil([&] { return m_reader->IsSliceReady(index); }));
        // Pairs with the demand above. The file is already in place, so the cancel cannot cost the
        // download.
        m_manager->postEvent(new CNvCancelWebRequestEvent(m_reader.Get(), index));
    }

    HttpTestServer m_server;
    CNvWebReaderManager::SSettings m_settings;
    std::unique_ptr<CNvWebReaderManager> m_manager;
    CNvComPtr<CNvSliceFilesWebReader> m_reader;
    // Kept so that a test can open the same playlist again through a rebuilt manager.
    QString m_path;
};

} // namespace

TEST_F(WebManager, RepeatedDemandsMergeIntoOneGetAndCancelsCountDown)
{
    Make(2);
    ASSERT_TRUE(m_reader->RequestSlice(0, false, nullptr));
    ASSERT_TRUE(m_reader->RequestSlice(0, false, nullptr));
    // The held route keeps the reply back, so the request stays queued long enough to see both
    // demands on it and a single GET at the server.
    ASSERT_TRUE(SpinUntil([&] {
        const SNvWebRequest* r = m_manager->FindQueuedRequest(m_reader.Get(), 0);
        return r && r->demandCount == 2 && m_server.RequestCount(Seg(0)) == 1;
    }));
    EXPECT_EQ(m_manager->QueuedRequestCount(), 1);
    m_reader->CancelSliceRequest(0);
    // One of two demands is withdrawn, 2 to 1. The request stays queued because the route is still
    // held, which is why the lookup can be dereferenced here.
    ASSERT_TRUE(SpinUntil([&] { return m_manager->FindQueuedRequest(m_reader.Get(), 0)->demandCount == 1; }));
    m_server.Release(Seg(0));
    ASSERT_TRUE(SpinUntil([&] { return m_reader->IsSliceReady(0); }));
    EXPECT_EQ(m_server.RequestCount(Seg(0)), 1);
    EXPECT_EQ(m_manager->QueuedRequestCount(), 0);

    // A slice already complete: no GET, the waiters are woken.
    const uint32_t generation = m_manager->Generation();
    ASSERT_TRUE(m_reader->RequestSlice(0, false, nullptr));
    // The slice is on disk, so no download will finish later to wake a waiter; the generation has
    // to move on account of the request itself.
    ASSERT_TRUE(SpinUntil([&] { return m_manager->Generation() != generation; }));
    EXPECT_EQ(m_server.RequestCount(Seg(0)), 1);
    EXPECT_EQ(m_manager->QueuedRequestCount(), 0);

    // A cancel without a request changes nothing; one below zero is logged.
    CapturedStderr captured;
    ASSERT_TRUE(m_reader->RequestSlice(1, false, nullptr));
    // One demand against two cancels: the first takes the count from 1 to 0, the second asks for
    // -1. Slice 1 is still held, so its request is there for the second cancel to find.
    m_reader->CancelSliceRequest(1);
    m_reader->CancelSliceRequest(1);
    ASSERT_TRUE(SpinUntil([&] { return captured.Take().contains("goes below zero!"); }));
}

TEST_F(WebManager, IdleRequestsBeyondTheTwoNewestAreAborted)
{
    Make(4);
    // These are prefetches, counted in prefetchCount apart from the demandCount of ordinary
    // requests.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(m_reader->RequestSlice(i, true, nullptr));
    m_manager->PostResetRequestUsage(); // nobody counts on the three any more
    ASSERT_TRUE(SpinUntil([&] { return m_manager->QueuedRequestCount() == 3; }));
    EXPECT_EQ(m_manager->FindQueuedRequest(m_reader.Get(), 0)->prefetchCount, 0);
    // Taken before the fourth request, so a wake caused by the aborts would show in the comparison
    // at the end.
    const uint32_t generation = m_manager->Generation();
    ASSERT_TRUE(m_reader->RequestSlice(3, false, nullptr));
    // Requests 0, 1 and 2 are idle when 3 arrives. The two newest, 2 and 3, stay; 0 and 1 go,
    // which brings the count from 4 to 2.
    ASSERT_TRUE(SpinUntil([&] { return m_manager->QueuedRequestCount() == 2; }));
    EXPECT_EQ(m_manager->FindQueuedRequest(m_reader.Get(), 0), nullptr);
    EXPECT_EQ(m_manager->FindQueuedRequest(m_reader.Get(), 1), nullptr);
    EXPECT_NE(m_manager->FindQueuedRequest(m_reader.Get(), 2), nullptr);
    EXPECT_NE(m_manager->FindQueuedRequest(m_reader.Get(), 3), nullptr);
    // Aborts are no failures: nothing counted, nobody woken for a retry.
    SpinFor(5 * m_settings.retryDelayMs);
    // The spin before this lasts five retry delays, long enough for an abort wrongly taken as a
    // failure to be counted and to wake somebody.
    EXPECT_EQ(m_reader->FailureCount(0), 0);
    EXPECT_EQ(m_manager->Generation(), generation);
}

TEST_F(WebManager, FailedDownloadsAreCountedAndWakeWaitersForARetry)
{
    m_settings.retryDelayMs = 50;
    Make(3, false);
    SHttpRoute failing;
    failing.mode = SHttpRoute::Mode::Status;
    failing.status = 500;
    m_server.SetRoute(Seg(0), failing);
    SHttpRoute empty;
    empty.mode = SHttpRoute::Mode::Raw;
    empty.status = 200;
    m_server.SetRoute(Seg(1), empty); // an empty body is a failure like any other
    // Nobody releases this route, so the request for slice 2 can end only through the transfer
    // timeout.
    SHttpRoute stalled;
    stalled.held = true;
    m_server.SetRoute(Seg(2), stalled);
    m_settings.transferTimeoutMs = 200;
    // The 200 ms timeout was set after Make had built its manager, so a second one is built with
    // it and opens the same playlist.
    m_manager.reset();
    m_reader.Reset();
    m_manager = std::make_unique<CNvWebReaderManager>(m_settings);
    m_reader = m_manager->GetSliceFilesReader(m_path);
    ASSERT_TRUE(m_reader);

    for (int index : {0, 1, 2}) {
        uint32_t generation = 0;
        // RequestSlice hands back the generation to wait from. A failure that comes before the
        // waiter thread has started is therefore not missed: the number has already moved and the
        // wait ends at once.
        ASSERT_TRUE(m_reader->RequestSlice(index, false, &generation));
        std::atomic<bool> woken{false};
        // WaitForWebData blocks, so it runs on its own thread while the test thread keeps
        // spinning.
        std::thread waiter([&] { woken = m_manager->WaitForWebData(generation); });
        ASSERT_TRUE(SpinUntil([&] { return woken.load(); })) << index;
        waiter.join();
        // Exactly one failure: the manager wakes the waiter and leaves the retry to whoever asks
        // again.
        EXPECT_EQ(m_reader->FailureCount(index), 1) << index;
        EXPECT_FALSE(m_reader->IsSliceReady(index)) << index;
    }
    EXPECT_EQ(m_manager->SliceFileCount(), 0);
}

TEST_F(WebManager, SliceFilesAreNamedFromTheAssetIdIndexAndSuffix)
{
    m_manager = std::make_unique<CNvWebReaderManager>(m_settings);
    QList<SWebSliceLine> lines;
    // Slices 0 to 7 have a query after the suffix and slice 8 has neither. The query must not
    // reach the file name: "seg7.ts?sig=1" is stored as slice-7.ts, "plain" as slice-8.
    for (int i = 0; i < 9; ++i)
        lines.append({QStringLiteral("seg%1.ts?sig=1").arg(i), 1.0});
    lines[8].line = "plain";
    m_server.ServeBytes("/s/seg7.ts?sig=1", "seven");
    m_server.ServeBytes("/s/plain", "eight");
    m_path = WriteWebPlaylist(kVideoHeader, m_server.Url("/s"), "u1", lines);
    m_reader = m_manager->GetSliceFilesReader(m_path);
    ASSERT_TRUE(m_reader);
    // Opening the same playlist twice yields the same reader, so its counts are shared.
    EXPECT_EQ(m_manager->GetSliceFilesReader(m_path).Get(), m_reader.Get());
    // Nine slices have the indexes 0 to 8, so 9 is refused at once and nothing is queued.
    EXPECT_FALSE(m_reader->RequestSlice(9, false, nullptr));
    for (int index : {7, 8}) {
        ASSERT_TRUE(m_reader->RequestSlice(index, false, nullptr));
        ASSERT_TRUE(SpinUntil([&] { return m_reader->IsSliceReady(index); }));
    }
    const QString footage = m_settings.cacheRoot + "/footage";
    EXPECT_EQ(m_manager->FootageFolder(), footage);
    int64_t start = 0, duration = 0;
    QString path;
    ASSERT_TRUE(m_reader->AcquireSlice(7, &start, &duration, &path));
    EXPECT_EQ(path, footage + "/u1/slice-7.ts");
    // Times are in microseconds: seven one-second slices come before slice 7, so it starts at 7 x
    // 1000000.
    EXPECT_EQ(start, 7000000);
    EXPECT_EQ(duration, 1000000);
    EXPECT_EQ(ReadFileBytes(path), "seven");
    m_reader->ReleaseSlice(7);
    // Start and duration may be null when the caller wants just the path.
    ASSERT_TRUE(m_reader->AcquireSlice(8, nullptr, nullptr, &path));
    EXPECT_EQ(path, footage + "/u1/slice-8");
    m_reader->ReleaseSlice(8);
    EXPECT_EQ(m_manager->SliceFileCount(), 2);

    // A new manager starts with an empty slice cache.
    m_reader.Reset();
    // The new manager is constructed on the same cache root before the assignment destroys the old
    // one.
    m_manager = std::make_unique<CNvWebReaderManager>(m_settings);
    EXPECT_FALSE(QFileInfo::exists(footage + "/u1/slice-7.ts"));
}

TEST_F(WebManager, SliceAccountingOfUsersAndStamps)
{
    Make(2);
    int64_t start = 0;
    const int64_t before = m_reader->AccessStamp(0);
    // -1 marks a slice that nobody has tried to read.
    EXPECT_EQ(before, -1);
    EXPECT_FALSE(m_reader->AcquireSlice(0, &start, nullptr, nullptr));
    EXPECT_GE(m_reader->AccessStamp(0), 0); // stamped even without a file
    CapturedStderr captured;
    m_reader->ReleaseSlice(1);
    EXPECT_TRUE(captured.Take().contains("Web reader's usage counter was descreased below zero!"));
    // The count is not clamped: a release without an acquire is logged and still leaves -1.
    EXPECT_EQ(m_reader->Users(1), -1);
    Download(0);
    // Writing the file replaces the stamp left by the failed acquire with one above 2^61, so a
    // trim takes files that were already read before a fresh one.
    EXPECT_GT(m_reader->AccessStamp(0), int64_t(1) << 61); // written, not read yet: newest of all
}

TEST_F(WebManager, TrimmingRemovesTheLeastRecentlyReadSlicesNeverOnesInUse)
{
    // Trimming starts above four files and goes down to three, so the fifth download removes two
    // files, not one.
    m_settings.maxSliceFiles = 4;
    m_settings.trimmedSliceFiles = 3;
    Make(5, false);
    for (int i = 0; i < 4; ++i)
        Download(i);
    QString paths[5];
    for (int i : {2, 0, 1}) { // read 2 first, then 0; 1 stays in use
        ASSERT_TRUE(m_reader->AcquireSlice(i, nullptr, nullptr, &paths[i]));
        // The pause keeps the reads apart in time, so that their order can be told from the
        // stamps.
        usleep(3000);
        if (i != 1)
            m_reader->ReleaseSlice(i);
    }
    Download(4); // the fifth file: trimmed to three
    // Of the five files, 2 and 0 have the oldest reads and go. Slice 1 was read too but is still
    // acquired; 3 and 4 are unread and count as newest.
    EXPECT_EQ(m_manager->SliceFileCount(), 3);
    EXPECT_FALSE(m_reader->IsSliceReady(2));
    EXPECT_FALSE(m_reader->IsSliceReady(0));
    EXPECT_FALSE(QFileInfo::exists(paths[2]));
    EXPECT_FALSE(QFileInfo::exists(paths[0]));
    EXPECT_TRUE(m_reader->IsSliceReady(1));
    EXPECT_TRUE(QFileInfo::exists(paths[1]));
    EXPECT_TRUE(m_reader->IsSliceReady(3));
    EXPECT_TRUE(m_reader->IsSliceReady(4));
    m_reader->ReleaseSlice(1);
}

TEST_F(WebManager, WaitBreakingFlagsAndOneNoticeEachWay)
{
    Make(1);
    std::vector<std::pair<bool, bool>> notices;
    m_manager->SetWaitingNotice([&](bool video, bool waiting) { notices.emplace_back(video, waiting); });
    const uint32_t generation = m_manager->Generation();
    // -1 means still waiting, 0 that the wait was broken off, 1 that it saw a new generation.
    std::atomic<int> interruptibleResult{-1};
    std::atomic<int> plainResult{-1};
    // Both waiters are counted before either can end, so the notices are one each way whatever
    // order a loaded machine starts the threads in.
    std::atomic<int> begun{0};
    std::thread interruptible([&] {
        m_manager->BeginWaiting(NV_WEB_WAIT_VIDEO);
        ++begun;
        interruptibleResult = m_manager->WaitForWebData(generation, true) ? 1 : 0;
        m_manager->EndWaiting(NV_WEB_WAIT_VIDEO);
    });
    std::thread plain([&] {
        m_manager->BeginWaiting(NV_WEB_WAIT_VIDEO);
        ++begun;
        plainResult = m_manager->WaitForWebData(generation, false) ? 1 : 0;
        m_manager->EndWaiting(NV_WEB_WAIT_VIDEO);
    });
    ASSERT_TRUE(SpinUntil([&] { return begun.load() == 2 && notices.size() == 1; }));
    m_manager->SetAbortInterruptibleWaits(true);
    ASSERT_TRUE(SpinUntil([&] { return interruptibleResult.load() == 0; }));
    // Gives the plain wait time to end wrongly before the check that it is still waiting.
    SpinFor(50);
    EXPECT_EQ(plainResult.load(), -1); // only the interruptible wait ended
    m_manager->SetAbortAllWaits(true);
    ASSERT_TRUE(SpinUntil([&] { return plainResult.load() == 0; }));
    // Joining makes sure both EndWaiting calls are done; the second of them brings the waiter
    // count to zero and causes the closing notice.
    interruptible.join();
    plain.join();
    ASSERT_TRUE(SpinUntil([&] { return notices.size() == 2; }));
    // Leaves time for a surplus third notice to arrive before the list is compared.
    SpinFor(20);
    EXPECT_EQ(notices, (std::vector<std::pair<bool, bool>>{{true, true}, {true, false}}));
    // While a flag is set waits end at once; a wake lets plain waits through again once cleared.
    EXPECT_FALSE(m_manager->WaitForWebData(generation - 1, false));
    m_manager->SetAbortAllWaits(false);
    m_manager->SetAbortInterruptibleWaits(false);
    EXPECT_TRUE(m_manager->WaitForWebData(generation - 1, true));
}

TEST_F(WebManager, DestroyedWithRequestsInFlight)
{
    Make(3);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(m_reader->RequestSlice(i, false, nullptr));
    // Waits until the three GETs have reached the server, so the manager is destroyed with
    // transfers really under way.
    ASSERT_TRUE(SpinUntil([&] { return m_server.TotalRequestCount() == 3; }));
    m_reader->RequestSlice(0, false, nullptr); // still queued as an event
    m_reader.Reset();
    m_manager.reset();
    // The replies are let go after the manager is gone. No check follows: the test passes if the
    // late traffic, given 100 ms, does no harm.
    for (int i = 0; i < 3; ++i)
        m_server.Release(Seg(i));
    SpinFor(100);
}

TEST_F(WebManager, WithoutACacheLocationTheSliceCacheIsOffAndNothingIsRemoved)
{
    // The relative root "webasset" would resolve inside this directory, where a footage folder
    // with content is waiting. A manager that accepted it would empty that folder on starting, and
    // "keep" would be lost.
    const QString dir = MakeTempDir(QStringLiteral("cwd"));
    ASSERT_TRUE(QDir().mkpath(dir + "/webasset/footage/keep"));
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir));
    m_settings.cacheRoot = "webasset"; // not a usable location
    CapturedStderr captured;
    Make(1, false);
    // The working directory belongs to the whole process, so it is put back as soon as the manager
    // has been built.
    QDir::setCurrent(saved);
    EXPECT_TRUE(captured.Take().contains("the web slice cache is disabled"));
    EXPECT_FALSE(m_manager->IsSliceCacheEnabled());
    EXPECT_TRUE(QFileInfo::exists(dir + "/webasset/footage/keep"));
    // Opening the playlist still works without a cache; asking for a slice is refused, as there is
    // nowhere to store it.
    EXPECT_FALSE(m_reader->RequestSlice(0, false, nullptr));
    EXPECT_FALSE(m_manager->IsPathInFootageFolder(dir + "/webasset/footage/keep"));
}

TEST_F(WebManager, OnlyPathsBelowTheFootageFolderAreTrusted)
{
    Make(1, false);
    Download(0);
    const QString footage = m_manager->FootageFolder();
    EXPECT_TRUE(m_manager->IsPathInFootageFolder(footage + "/u1/slice-0.ts"));
    // The path starts with the footage folder as text, but its two steps up lead out: u1/.. is
    // footage, and one more is the cache root.
    EXPECT_FALSE(m_manager->IsPathInFootageFolder(footage + "/u1/../../outside"));
    EXPECT_FALSE(m_manager->IsPathInFootageFolder(footage));
    EXPECT_FALSE(m_manager->IsPathInFootageFolder("/etc/passwd"));
    // The link itself lies in the slice folder while its target does not, so the target has to
    // decide.
    ASSERT_TRUE(QFile::link("/etc/passwd", footage + "/u1/link"));
    EXPECT_FALSE(m_manager->IsPathInFootageFolder(footage + "/u1/link"));
}

// A slice goes to disk under a temporary name and is renamed into place: a slice that cannot take
// its place fails with the message and leaves nothing behind; a stored slice is whole.
TEST_F(WebManager, SlicesAreWrittenWholeUnderTheirNamesAndNothingIsLeftBehind)
{
    Make(2, false);
    const QString folder = m_manager->FootageFolder() + "/u1";
    // Made after Make, because a starting manager empties the slice cache. A file cannot be
    // renamed onto a folder, which forces the last step of storing slice 1 to fail.
    ASSERT_TRUE(QDir().mkpath(folder + "/slice-1.ts")); // a folder where slice 1 would go
    Download(0);
    CapturedStderr captured;
    ASSERT_TRUE(m_reader->RequestSlice(1, false, nullptr));
    ASSERT_TRUE(SpinUntil([&] { return m_reader->FailureCount(1) > 0; }));
    EXPECT_TRUE(captured.Take().contains("Failed to write data to local slice file: " + folder.toUtf8() +
                                         "/slice-1.ts"));
    EXPECT_FALSE(m_reader->IsSliceReady(1));
    // Hidden and system files are listed too, so a leftover temporary file would show. Folders are
    // not, so the blocking slice-1.ts is absent.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"slice-0.ts"});
    EXPECT_EQ(ReadFileBytes(folder + "/slice-0.ts"), "slice 0");
    EXPECT_EQ(m_manager->SliceFileCount(), 1);
}

// The engine manager as the application's one gateway: one manager and one engine start, the main
// timeline with its endless background, the preview timelines sized from the probed media, the
// default media restored from the embedded copies, playback, seek, grab and export passed through to
// the engine (an export checked with ffprobe), and the small services: thumbnails, version file,
// line log and package installation.

#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_engine_manager_drafts.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/output/nv_file_convert_engine.h"
#include "engine/project/nv_asset_package_manager.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_clip_filter.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"
#include "engine/streaming/nv_live_window_widget.h"
#include "engine/streaming/nv_streaming_context.h"
#include "tests/app/model/model_test_support.h"
#include "tests/support/asset_package_maker.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/gl_test_environment.h"
#include "tests/support/indexed_clips.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/media_probe.h"
#include "tests/support/shown_pictures.h"
#include "tests/support/test_environment.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

using namespace vantrel::test;

namespace {

// The comma expression runs RegisterManagerEnvironment() during static initialisation, before main
// reaches the tests, and the constant itself just gives that call a place to live. It is read
// nowhere, hence maybe_unused.
[[maybe_unused]] const bool kEnvironment = (RegisterManagerEnvironment(), true);

// Polls the condition on the calling thread and runs the Qt event loop between polls, so queued
// signals and window events are delivered while a test waits; a plain sleep would hold them back.
// The condition is tested before the deadline, so one that already holds returns true without
// handling an event. False means that the time ran out, and callers that depend on the result
// assert it.
template <typename Condition> bool PumpUntil(Condition condition, int timeoutMs = 60000)
{
    // Wall-clock milliseconds. The deadline is looked at once per round, so a wait can overrun the
    // timeout by the time of one round of events plus the 1 ms sleep.
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + timeoutMs;
    while (!condition()) {
        if (QDateTime::currentMSecsSinceEpoch() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// Makes an H.264 test-pattern clip at 25 frames a second, so 0.2 s is 5 pictures. The parameters
// go into the file name, for example manager_1920x1080_0.2.mp4, so that two different requests do
// not share a file. Width and height must be even because yuv420p halves the colour planes in both
// directions.
QString VideoFixture(int width, int height, double seconds = 1.0)
{
    return RequiredMediaFixture(
        {"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1x%2:rate=25").arg(width).arg(height), "-t",
         QString::number(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
        QStringLiteral("manager_%1x%2_%3.mp4").arg(width).arg(height).arg(seconds));
}

// For 1001x899 the source is generated at 1002x900 and cropped to the odd size. An even size adds
// 0 and the crop then keeps the whole picture. The rgb24 format has no subsampled colour planes,
// so the crop can end on an odd pixel.
QString ImageFixture(int width, int height)
{
    // Sources round odd sizes down, so an odd picture is cut from an even one in RGB.
    return RequiredMediaFixture({"-f", "lavfi", "-i",
                                 QStringLiteral("color=c=0x336699:s=%1x%2,format=rgb24")
                                     .arg(width + width % 2)
                                     .arg(height + height % 2),
                                 "-vf", QStringLiteral("crop=%1:%2").arg(width).arg(height), "-frames:v",
                                 "1"},
                                QStringLiteral("manager_image_%1x%2.png").arg(width).arg(height));
}

// The tone lasts 1.5 s, which the audio preview test relies on when it checks the end of the
// preview range.
QString AudioFixture()
{
    return RequiredMediaFixture({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "1.5",
                                 "-ac", "2", "-c:a", "pcm_s16le"},
                                QStringLiteral("manager_tone.wav"));
}

// A copy of an MP4 whose track header says "show turned by a quarter turn".
QString QuarterTurnedCopy(const QString& plain)
{
    // Patches the transformation matrix inside the file's bytes, so the stored pictures stay
    // 1920x1080, say, while a reader that honours the matrix shows them as 1080x1920. The first
    // "tkhd" found is the one changed, which suits the fixtures without sound used here. Gives an
    // empty string when the box can't be patched or the copy can't be written, and the caller
    // asserts on that.
    QByteArray bytes = ReadFileBytes(plain);
    const int tkhd = bytes.indexOf("tkhd");
    // The byte after the box name is its version. Version 1 stores times and duration in 64 bits,
    // which moves the matrix 12 bytes further on, so anything but version 0 is refused instead of
    // being patched in the wrong place.
    if (tkhd <= 0 || bytes.at(tkhd + 4) != 0)
        return QString();
    // The first 4 skips the box name. The 40 bytes after it are version and flags (4), two times,
    // the track id, a reserved word and the duration (20), 8 reserved bytes, then layer, alternate
    // group, volume and padding (8).
    const int matrix = tkhd + 4 + 40;
    // Writes one matrix entry as a big-endian 16.16 fixed-point number: 1 becomes 00 01 00 00 and
    // -1 becomes FF FF 00 00. The cast to unsigned comes before the shift so that no negative
    // number is shifted left.
    auto put = [&](int index, int32_t value) {
        const uint32_t v = uint32_t(value) << 16;
        for (int i = 0; i < 4; ++i)
            bytes[matrix + 4 * index + i] = char(v >> (24 - 8 * i));
    };
    // Entries 0, 1, 3 and 4 are the 2x2 rotation part of the row-major 3x3 matrix, here (0, 1; -1,
    // 0). The identity (1, 0; 0, 1) is what it replaces in an unturned file; the other entries,
    // with the translation, stay as they were.
    put(0, 0);
    put(1, 1);
    put(3, -1);
    put(4, 0);
    const QString path = MakeTempDir(QStringLiteral("quarter")) + QStringLiteral("/turned.mp4");
    return WriteFileBytes(path, bytes) ? path : QString();
}

// Fetches the engine timeline behind a wrapper and keeps it in a smart pointer for as long as the
// caller needs it. The result is null for a null wrapper and also for one whose engine timeline
// has been removed, so tests use it as a check for "still has an engine side".
CNvComPtr<CNvProjTimeline> EngineOf(const CJNTimeline* timeline)
{
    CNvComPtr<CNvProjTimeline> engine;
    if (timeline) {
        // Starts as null so that a getEngineObject call that writes nothing gives an empty result
        // and not a stray address.
        CNvProjTimeline* raw = nullptr;
        timeline->getEngineObject(&raw);
        engine.Attach(raw);
    }
    return engine;
}

// A manager-made timeline with one video track holding the media file, built on the engine timeline
// directly so the gateway's pass-through is tested apart from the wrappers.
std::unique_ptr<CJNTimeline> TimelineWithClip(int width, int height, const QString& path)
{
    // Only the size differs from the application's defaults. The width has to be a multiple of 4,
    // or createTimeline refuses it, as the test with width 1282 shows.
    SNvVideoResolution resolution = JNDefaultVideoResolution();
    resolution.width = width;
    resolution.height = height;
    // The unique_ptr owns the wrapper alone. Taking the timeline out of the engine is a separate
    // step, so the tests call removeTimeline before the wrapper is destroyed.
    std::unique_ptr<CJNTimeline> timeline(CJNEngineManager::getInstance()->createTimeline(
        resolution, JNDefaultFrameRate(), JNDefaultAudioResolution(), 0));
    CNvComPtr<CNvProjTimeline> engine = EngineOf(timeline.get());
    // Covers a refused createTimeline as well: the wrapper is then null and EngineOf gives null
    // for it. Callers assert the returned pointer before they use it.
    if (!engine)
        return nullptr;
    CNvComPtr<CNvProjVideoTrack> track;
    engine->AppendVideoTrack(track.ReleaseAndGetAddressOf());
    if (!track || track->AppendClip(path, nullptr) != 0)
        return nullptr;
    return timeline;
}

// Records the engine notices the gateway's callers hear.
class NoticeRecorder : public CNvDummyStreamingContextCallback
{
public:
    // The timeline argument is ignored in each of these handlers, so a recorder mixes the notices
    // of whatever timelines run while it is registered. Tests therefore run one timeline at a time
    // or reset the recorder between runs.
    void OnPlaybackPosition(CNvProjTimeline*, int64_t time) override { positions.push_back(time); }
    void OnPlaybackStopped(CNvProjTimeline*) override { ++stopped; }
    void OnPlaybackReachedEnd(CNvProjTimeline*) override { ++reachedEnd; }
    void OnSeekCompleted(CNvProjTimeline*, int64_t time) override { seeks.push_back(time); }
    // Keeps just the result code, where the export test expects 0. The size of the list doubles as
    // the "finished" signal the test waits for.
    void OnCompileFinished(CNvProjTimeline*, bool, int32_t result, const CNvString&, int32_t) override
    {
        compileResults.push_back(result);
    }

    // Times arrive in the order of the notices, so front() is the first position of a run and
    // back() the latest seek. The recorder is plain copyable data and can be cleared by assigning
    // a fresh one to it.
    std::vector<int64_t> positions;
    std::vector<int64_t> seeks;
    std::vector<int32_t> compileResults;
    int stopped = 0;
    int reachedEnd = 0;
};

// The manager is one object for the whole program, so what a test changes in it is still there for
// the next one. SetUp makes sure the engine is there and TearDown brings it back to idle, while
// timelines and other settings are left to the tests themselves.
class EngineManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VANTREL_REQUIRE_GL();
        manager = CJNEngineManager::getInstance();
        // Fatal on purpose: googletest skips the test body after a fatal failure in SetUp, so the
        // bodies can use the context without checking it again.
        ASSERT_NE(manager->streamingContext(), nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp ended early, in which case the manager pointer can still
        // be null.
        if (manager && manager->streamingContext()) {
            manager->stop(0);
            // Stopping may need further events to complete, so the state is polled until it is 0,
            // the idle value. The result is ignored: after 10 s the clean-up simply goes on.
            PumpUntil([this] { return manager->getStreamingEngineState() == 0; }, 10000);
            // Goes to the context directly because the manager's own setStreamingContextCallback
            // refuses null and would keep the registered callback.
            manager->streamingContext()->SetCallback(nullptr);
        }
    }

    static QString AppData() { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

    // Borrowed from getInstance() and not deleted here.
    CJNEngineManager* manager = nullptr;
};

// ---------------------------------------------------------------------------------------------------
// One manager, one engine

TEST_F(EngineManagerTest, OneManagerStartsTheEngineOnceWithTheApplicationFlags)
{
    CNvStreamingContext* context = manager->streamingContext();
    EXPECT_EQ(CJNEngineManager::getInstance(), manager);
    EXPECT_EQ(CNvStreamingContext::GetInstance(), context);
    EXPECT_EQ(manager->streamingContext(), context);
    // The flags are compared in their normalised form, since that is how the context reports them.
    // The next check asks for both requested bits separately: the comparison alone would also pass
    // if normalising dropped one of them on both sides.
    EXPECT_EQ(context->GetCreationFlags(), NvNormalizeStreamingContextFlags(0x20004));
    EXPECT_EQ(context->GetCreationFlags() & 0x20004u, 0x20004u);
    // QMetaType::type looks the type up by its name and gives 0 for a name that is not registered.
    // A named registration is what lets the type travel in queued signals.
    EXPECT_NE(QMetaType::type("SJNAssetItemInfo"), 0) << "the browser's record is a named meta type";
}

TEST_F(EngineManagerTest, CreatedTimelineCarriesTheValuesAndAnEngineTimeline)
{
    // Checks the values on both sides, in the engine timeline and in the wrapper, because the
    // manager has to hand them to the two separately readable objects. The frame rate of 30
    // differs from the main timeline's 25, so a default slipping in would show.
    SNvVideoResolution resolution = JNDefaultVideoResolution();
    resolution.width = 640;
    resolution.height = 360;
    std::unique_ptr<CJNTimeline> timeline(
        manager->createTimeline(resolution, SNvRational{30, 1}, JNDefaultAudioResolution(), 0));
    ASSERT_TRUE(timeline);
    CNvComPtr<CNvProjTimeline> engine = EngineOf(timeline.get());
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->GetVideoResolution().width, 640);
    EXPECT_EQ(engine->GetVideoResolution().height, 360);
    EXPECT_EQ(engine->GetFps().num, 30);
    EXPECT_EQ(timeline->getVideoResolution().width, 640);
    EXPECT_EQ(timeline->getFps().num, 30);

    // The local engine pointer still holds the engine object here. The empty result of the next
    // line therefore shows that the wrapper dropped its link, not merely that the object died. A
    // second removal finds nothing to remove and reports false.
    EXPECT_TRUE(manager->removeTimeline(timeline.get()));
    EXPECT_FALSE(EngineOf(timeline.get())) << "the wrapper lets go of the removed engine timeline";
    EXPECT_FALSE(manager->removeTimeline(timeline.get()));
}

TEST_F(EngineManagerTest, RefusedTimelineValuesGiveNullWithTheLine)
{
    SNvVideoResolution resolution = JNDefaultVideoResolution();
    // 1282 leaves a remainder of 2 when divided by 4, while the default height stays valid, so the
    // width alone causes the refusal.
    resolution.width = 1282; // not a multiple of 4
    // Has to exist before createTimeline is called, because it can only collect what is written to
    // stderr during its lifetime.
    CapturedStderr captured;
    std::unique_ptr<CJNTimeline> timeline(
        manager->createTimeline(resolution, JNDefaultFrameRate(), JNDefaultAudioResolution(), 0));
    EXPECT_FALSE(timeline);
    EXPECT_TRUE(captured.Take().contains("failed to create timeline"));
}

// ---------------------------------------------------------------------------------------------------
// The main timeline

TEST_F(EngineManagerTest, MainTimelineHasTheEndlessBackgroundAndNoDuration)
{
    // The pointer belongs to the manager and the same timeline comes back on later requests, so it
    // is neither deleted nor removed here.
    CJNTimeline* timeline = manager->getMainTimeline(true);
    ASSERT_NE(timeline, nullptr);
    EXPECT_EQ(timeline->getVideoResolution().width, 1280);
    EXPECT_EQ(timeline->getVideoResolution().height, 720);
    EXPECT_EQ(timeline->getFps().num, 25);
    EXPECT_EQ(timeline->getFps().den, 1);
    EXPECT_EQ(timeline->getAudioResolution().sampleRate, 48000);
    EXPECT_EQ(timeline->getAudioResolution().channelCount, 2);

    CNvComPtr<CNvProjTimeline> engine = EngineOf(timeline);
    ASSERT_TRUE(engine);
    // Counting exactly one track also relies on other tests: one that appends tracks to this
    // shared timeline must take them off again.
    ASSERT_EQ(engine->GetVideoTrackCount(), 1);
    EXPECT_EQ(engine->GetAudioTrackCount(), 0);
    ASSERT_EQ(timeline->videoTrackCount(), 1);
    CJNVideoTrack* background = timeline->getVideoTrackByIndex(0);
    ASSERT_NE(background, nullptr);
    ASSERT_EQ(background->clipCount(), 1);
    CJNClip* clip = background->getClipByIndex(0);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->getTrimIn(), 0);
    // The out point is the largest 64-bit value, which stands for "endless". Adding any positive
    // offset to it would overflow, so code that sums clip times must treat this clip apart; the
    // duration of 0 checked next shows that it is left out.
    EXPECT_EQ(clip->getTrimOut(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(timeline->getDuration(), 0) << "the background track never counts";

    EXPECT_EQ(manager->getMainTimeline(true), timeline);
    EXPECT_EQ(timeline->videoTrackCount(), 1) << "a second request appends nothing";
    EXPECT_EQ(manager->mainTimelinePointer().data(), timeline);
}

// ---------------------------------------------------------------------------------------------------
// Preview timelines

TEST(EngineManagerPreviewSize, PicturesAboveTheLimitGetAShortSideOf720)
{
    // These rows need no engine or OpenGL, as JNPreviewVideoSize is plain arithmetic, so the test
    // does without the fixture class.
    struct Row
    {
        int width, height, previewWidth, previewHeight;
    };
    // Scaling brings the short side to 720: 3840x1600 is multiplied by 0.45 and gives 1728x720.
    // Widths are then rounded up to a multiple of 4 and heights to an even number: 4096x2160 gives
    // 1365.33 and so 1368, and 1001x899 gives 1004x900. 1000x900 keeps its size although its short
    // side is above 720, so the limit is not on the short side; its 900000 pixels are fewer than
    // the 921600 of 1280x720.
    const Row rows[] = {
        {1920, 1080, 1280, 720},
        {1080, 1920, 720, 1280},
        {3840, 1600, 1728, 720},
        {4096, 2160, 1368, 720},
        {1000, 900, 1000, 900},
        {1001, 899, 1004, 900},
        {1280, 720, 1280, 720},
        {720, 1280, 720, 1280},
        {1, 1, 4, 2},
        {0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        // Starting from -1 makes a function that leaves its outputs alone fail on every row,
        // including 0x0, where 0 is the expected answer.
        int32_t w = -1;
        int32_t h = -1;
        JNPreviewVideoSize(row.width, row.height, &w, &h);
        EXPECT_EQ(w, row.previewWidth) << row.width << "x" << row.height;
        EXPECT_EQ(h, row.previewHeight) << row.width << "x" << row.height;
    }
}

TEST_F(EngineManagerTest, PreviewTimelineIsSizedFromTheMediaItShows)
{
    struct Row
    {
        const char* name;
        QString path;
        int width, height;
    };
    // Made once and used twice, as it is and as the source of the turned copy. The two rows then
    // differ just in the track matrix: same stored pixels, but 1280x720 for one and 720x1280 for
    // the other, which shows that the preview size follows the displayed orientation.
    const QString landscape = VideoFixture(1920, 1080, 0.2);
    const Row rows[] = {
        {"1920x1080 video", landscape, 1280, 720},
        {"1080x1920 video", VideoFixture(1080, 1920, 0.2), 720, 1280},
        {"1920x1080 turned a quarter", QuarterTurnedCopy(landscape), 720, 1280},
        {"1001x899 image", ImageFixture(1001, 899), 1004, 900},
        {"1000x900 image", ImageFixture(1000, 900), 1000, 900},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An empty path means that a fixture could not be made, for instance when
        // QuarterTurnedCopy found no header it could patch.
        ASSERT_FALSE(row.path.isEmpty());
        SJNAssetItemInfo item;
        item.filePath = row.path;
        // The manager owns the preview timeline and drops it when the next one is requested, so
        // this pointer is good for one pass of the loop.
        CJNTimeline* timeline = manager->createPreviewTimeline(item);
        ASSERT_NE(timeline, nullptr);
        CNvComPtr<CNvProjTimeline> engine = EngineOf(timeline);
        ASSERT_TRUE(engine);
        EXPECT_EQ(engine->GetVideoResolution().width, row.width);
        EXPECT_EQ(engine->GetVideoResolution().height, row.height);
        ASSERT_EQ(timeline->videoTrackCount(), 1);
        CJNVideoTrack* track = timeline->getVideoTrackByIndex(0);
        ASSERT_NE(track, nullptr);
        ASSERT_EQ(track->clipCount(), 1);
        auto* clip = dynamic_cast<CJNVideoClip*>(track->getClipByIndex(0));
        ASSERT_NE(clip, nullptr);
        // A preview has to show the media as it is, without the movement a clip on a real timeline
        // may have, so both the switch and the mode are checked.
        EXPECT_FALSE(clip->isMotionAnimationEnabled());
        EXPECT_EQ(clip->getMotionMode(), 0);
        EXPECT_EQ(timeline->getPreviewStart(), 0);
        // The range is compared with the engine's own duration, not with 0.2 s, because a still
        // image has no length of its own and takes whatever the engine gives it. The check for
        // more than 0 keeps two empty values from agreeing.
        EXPECT_EQ(timeline->getPreviewEnd(), engine->GetDuration());
        EXPECT_GT(timeline->getPreviewEnd(), 0);
    }
}

TEST_F(EngineManagerTest, AudioPreviewKeepsTheDefaultSizeWithOneAudioTrack)
{
    // Sound has no picture size to derive anything from, so the timeline keeps the default
    // 1280x720 and gets no video track at all.
    SJNAssetItemInfo item;
    item.filePath = AudioFixture();
    CJNTimeline* timeline = manager->createPreviewTimeline(item);
    ASSERT_NE(timeline, nullptr);
    CNvComPtr<CNvProjTimeline> engine = EngineOf(timeline);
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->GetVideoResolution().width, 1280);
    EXPECT_EQ(engine->GetVideoResolution().height, 720);
    EXPECT_EQ(timeline->videoTrackCount(), 0);
    ASSERT_EQ(timeline->audioTrackCount(), 1);
    EXPECT_EQ(timeline->getPreviewStart(), 0);
    // Accepts 1.45 s to 1.55 s for the 1.5 s tone, since the clip's end need not match the sample
    // count exactly.
    EXPECT_NEAR(double(timeline->getPreviewEnd()), 1.5 * kSecond, 0.05 * kSecond);
}

TEST_F(EngineManagerTest, UnreadableMediaGivesNullAndDropsThePreviousPreview)
{
    SJNAssetItemInfo good;
    good.filePath = VideoFixture(320, 240, 0.2);
    // A good preview is needed first; without it the check that the previous one is dropped would
    // pass for lack of anything to drop.
    ASSERT_NE(manager->createPreviewTimeline(good), nullptr);
    // A weak pointer does not keep the timeline alive and turns null when the manager lets go of
    // it. A raw pointer could not show that.
    const QWeakPointer<CJNTimeline> previous = manager->previewTimelinePointer();
    ASSERT_TRUE(previous);

    const QString bad = MakeTempDir(QStringLiteral("badmedia")) + QStringLiteral("/broken.mp4");
    ASSERT_TRUE(WriteFileBytes(bad, QByteArray("this is no media file at all")));
    SJNAssetItemInfo item;
    item.filePath = bad;
    CapturedStderr captured;
    EXPECT_EQ(manager->createPreviewTimeline(item), nullptr);
    EXPECT_TRUE(captured.Take().contains(("file is not supported: " + bad).toUtf8()));
    EXPECT_FALSE(previous) << "the previous preview timeline is gone";
    // The failed call returned null, yet the manager now holds a new preview timeline with no
    // video track. Callers must therefore judge success by the return value and not by whether
    // previewTimelinePointer() is set.
    ASSERT_TRUE(manager->previewTimelinePointer());
    EXPECT_EQ(manager->previewTimelinePointer()->videoTrackCount(), 0);
}

TEST_F(EngineManagerTest, MusicPreviewAndCropTimelinesHoldTheFile)
{
    SJNAssetItemInfo item;
    item.filePath = AudioFixture();
    // Unlike createPreviewTimeline for the same sound, this leaves the preview range unset, which
    // reads back as an end of -1. Code that uses the range must be ready for that value.
    CJNTimeline* music = manager->createMusicPreviewTimeline(item, nullptr);
    ASSERT_NE(music, nullptr);
    EXPECT_EQ(music->audioTrackCount(), 1);
    EXPECT_EQ(music->videoTrackCount(), 0);
    ASSERT_NE(music->getAudioTrackByIndex(0), nullptr);
    EXPECT_EQ(music->getAudioTrackByIndex(0)->clipCount(), 1);
    EXPECT_EQ(music->getPreviewEnd(), -1) << "no preview range on the music preview";

    // The crop timeline follows the same size rule as the preview, 1920x1080 becoming 1280x720,
    // and its clip is also shown without movement so that the picture stays still.
    CJNTimeline* crop = manager->createCropTimeline(VideoFixture(1920, 1080, 0.2));
    ASSERT_NE(crop, nullptr);
    EXPECT_EQ(crop->getVideoResolution().width, 1280);
    EXPECT_EQ(EngineOf(crop)->GetVideoResolution().height, 720);
    ASSERT_EQ(crop->videoTrackCount(), 1);
    auto* clip = dynamic_cast<CJNVideoClip*>(crop->getVideoTrackByIndex(0)->getClipByIndex(0));
    ASSERT_NE(clip, nullptr);
    EXPECT_FALSE(clip->isMotionAnimationEnabled());
}

// ---------------------------------------------------------------------------------------------------
// Default media

TEST_F(EngineManagerTest, DefaultMediaIsRestoredFromTheEmbeddedCopies)
{
    struct Row
    {
        // Kept as a callable and not as a path, because the same accessor has to run twice: once
        // to learn the path and once more after the file has been deleted.
        std::function<QString(CJNEngineManager*)> function;
        const char* fileName;
        int width, height; // 0 for sound and video
    };
    const Row rows[] = {
        {[](CJNEngineManager* m) { return m->defaultBlackImagePath(); }, "default_black.png", 1280, 720},
        {[](CJNEngineManager* m) { return m->transparentImagePath(); }, "default_transparent.png", 1280, 720},
        {[](CJNEngineManager* m) { return m->missingImagePath(); }, "default_missingImage.png", 360, 240},
        {[](CJNEngineManager* m) { return m->missingAudioPath(); }, "default_missingAudio.mp3", 0, 0},
        {[](CJNEngineManager* m) { return m->missingVideoPath(); }, "default_missingVideo.mp4", 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fileName);
        const QString path = row.function(manager);
        EXPECT_TRUE(path.endsWith(QLatin1Char('/') + QLatin1String(row.fileName)));
        // The first call may have created the file already or found it from an earlier run.
        // Deleting it and asserting that it is gone makes the second call prove the restoring.
        QFile::remove(path);
        ASSERT_FALSE(QFileInfo::exists(path));
        EXPECT_EQ(row.function(manager), path);
        ASSERT_TRUE(QFileInfo::exists(path)) << "restored";
        SNvAVFileInfo info{};
        // Existence alone would accept an empty or damaged copy, so the engine has to be able to
        // read the file as media.
        ASSERT_TRUE(manager->streamingContext()->GetAVFileInfo(path, &info, 1, nullptr)) << "playable media";
        if (row.width) {
            const QImage image(path);
            EXPECT_EQ(image.width(), row.width);
            EXPECT_EQ(image.height(), row.height);
            // Holds for the three pictures, the black one included, so the embedded copies have to
            // keep their alpha channel.
            EXPECT_TRUE(image.hasAlphaChannel());
        }
    }
    // The black picture also provides "default.png".
    const QString defaultPng = QFileInfo(manager->defaultBlackImagePath()).absolutePath() + "/default.png";
    // default.png is written as a side effect of defaultBlackImagePath(), so the same
    // delete-and-ask-again steps are used for it.
    QFile::remove(defaultPng);
    manager->defaultBlackImagePath();
    EXPECT_EQ(QImage(defaultPng).size(), QSize(1280, 720));
}

// ---------------------------------------------------------------------------------------------------
// Playback, seek, grab and export

TEST_F(EngineManagerTest, GrabRendersTheFrameAtTheScale)
{
    std::unique_ptr<CJNTimeline> timeline = TimelineWithClip(640, 360, VideoFixture(640, 360));
    ASSERT_TRUE(timeline);
    // The scale is given as a fraction, numerator then denominator: 1 and 2 turn 640x360 into
    // 320x180, and 1 and 1 below keep the full size.
    const QImage half = manager->grabImageFromTimeline(timeline.get(), 0, 1, 2, 0);
    ASSERT_FALSE(half.isNull());
    EXPECT_EQ(half.size(), QSize(320, 180));
    const QImage whole = manager->grabImageFromTimeline(timeline.get(), kSecond / 2, 1, 1, 0);
    EXPECT_EQ(whole.size(), QSize(640, 360));
    manager->removeTimeline(timeline.get());
}

// The main timeline's background picture is black in the engine's own picture (what export writes
// and the preview shows): on its own, and in the bars beside a 4:3 clip on the 16:9 canvas.
TEST_F(EngineManagerTest, TheBackgroundIsBlackAloneAndBesideANarrowerClip)
{
    CJNTimeline* timeline = manager->getMainTimeline(true);
    ASSERT_NE(timeline, nullptr);
    // Fatal, because both the check of the bare background and the clean-up below assume that the
    // background is the one track present at the start.
    ASSERT_EQ(timeline->videoTrackCount(), 1);
    const QString red = RequiredMediaFixture({"-f", "lavfi", "-i", "color=c=red:s=320x240:r=25:d=1", "-c:v",
                                              "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                                             QStringLiteral("manager_red_4x3.mp4"));
    ASSERT_FALSE(red.isEmpty());
    // The main timeline is shared by the whole program: the clip's track goes again, pass or fail.
    struct STrackRemover
    {
        // A local class with a destructor, so the tracks also go when a fatal assertion leaves the
        // test in the middle of the loop.
        CJNTimeline* timeline;
        ~STrackRemover()
        {
            // Takes the last track off until one is left. Going from the top keeps the index valid
            // and leaves the background, at index 0, in place.
            while (timeline->videoTrackCount() > 1)
                timeline->removeVideoTrack(uint32_t(timeline->videoTrackCount() - 1));
        }
    } remover{timeline};

    // The order matters: the bare background has to be grabbed first, as the second pass adds the
    // clip's track to the same timeline.
    for (const bool withClip : {false, true}) {
        SCOPED_TRACE(withClip ? "a 4:3 clip" : "background only");
        if (withClip) {
            CJNVideoTrack* track = timeline->appendVideoTrack();
            ASSERT_NE(track, nullptr);
            ASSERT_NE(track->appendClip(red), nullptr);
        }
        // With the clip the grab is taken at 0.5 s, the middle of its one second. The bare
        // background adds no duration to the timeline and is grabbed at 0. A fixed pixel format
        // makes the alpha check below meaningful.
        const QImage image = manager->grabImageFromTimeline(timeline, withClip ? kSecond / 2 : 0)
                                 .convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(1280, 720));
        // The clip fills the middle three quarters of the width (960 of 1280 pixels).
        const int bar = withClip ? 160 - 4 : 640;
        // A 320x240 clip scaled to a height of 720 is 960 wide, leaving (1280 - 960) / 2 = 160
        // pixels on either side. Staying 4 pixels off the edge avoids blended pixels, so the
        // sampled columns are 0, 78, 156, 1123 and 1279. Without a clip they are 0, 320, 640, 639
        // and 1279. Every ninth row gives 80 rows, 400 samples in all.
        int notBlack = 0;
        QString first;
        for (int y = 0; y < image.height(); y += 9) {
            for (int x : {0, bar / 2, bar, image.width() - 1 - bar, image.width() - 1}) {
                const QRgb p = image.pixel(x, y);
                // Allows 2 levels per colour but asks for full opacity. The increment sits behind
                // the && and so runs for bad pixels alone; its old value is 0 just once, which
                // makes the message name the first bad pixel.
                if ((qRed(p) > 2 || qGreen(p) > 2 || qBlue(p) > 2 || qAlpha(p) != 255) && notBlack++ == 0)
                    first = QStringLiteral("(%1, %2) is %3").arg(x).arg(y).arg(p, 8, 16, QLatin1Char('0'));
            }
        }
        EXPECT_EQ(notBlack, 0) << first.toStdString();
        if (withClip) {
            // Shows that the clip really was drawn. Without this, black bars beside a clip that
            // failed to appear would pass too.
            const QRgb centre = image.pixel(640, 360);
            EXPECT_GT(qRed(centre), 200);
            EXPECT_LT(qBlue(centre), 40);
        }
    }
}

// A file whose tail is cut: the clip ends where its last picture does (not where its index says),
// and every grab shows the picture FFmpeg's own decode shows at that time.
TEST_F(EngineManagerTest, CutFileClipEndsWithItsLastPictureAndGrabsShowFFmpegsPictures)
{
    // Both inputs are listed here, pictures first and sound second, ahead of the output options as
    // FFmpeg needs them. For that reason the first four arguments of IndexedClipArguments are
    // skipped and the rest is reused.
    const QString whole =
        RequiredMediaFixture(QStringList{"-f", "lavfi", "-i", IndexedSource(75), "-f", "lavfi", "-i",
                                         "sine=frequency=440:sample_rate=44100:duration=3"} +
                                 IndexedClipArguments(75).mid(4) + QStringList{"-c:a", "aac"},
                             QStringLiteral("manager_cut_source.mp4"));
    const QByteArray bytes = ReadFileBytes(whole);
    const QString cut = MakeTempDir(QStringLiteral("manager_cut")) + QStringLiteral("/cut.mp4");
    // Keeps the first 60 percent of the bytes, computed in whole numbers, so the file's tables
    // still describe material that is no longer there.
    ASSERT_TRUE(WriteFileBytes(cut, bytes.left(bytes.size() * 6 / 10)));
    const std::vector<SDecodedPictureTime> pictures = DecodedPictureTimes(cut, 30000);
    ASSERT_GT(pictures.size(), 10u);
    const int64_t picturesEnd = pictures.back().time + pictures.back().duration;
    // The source has 3 s of sound. Asking for pictures that end before 2.5 s makes sure the cut
    // took a real stretch away; otherwise a clip length taken from the file's tables could agree
    // by chance.
    ASSERT_LT(picturesEnd, 2500000);

    std::unique_ptr<CJNTimeline> timeline = TimelineWithClip(320, 240, cut);
    ASSERT_TRUE(timeline);
    EXPECT_EQ(EngineOf(timeline.get())->GetDuration(), picturesEnd);
    // The picture FFmpeg shows at t: the last one starting at or before it.
    auto shownAt = [&](int64_t t) {
        // Stays -1 when t lies before the first picture. The list is expected in time order, so
        // the last match is the latest picture, and dividing its time by the length of a frame
        // gives the index to compare with the one read from the image.
        int index = -1;
        for (const SDecodedPictureTime& picture : pictures) {
            if (picture.time <= t)
                index = int(picture.time / kFrameUs);
        }
        return index;
    };
    // Times within pictures the cut file still has (pictures missing where B-frames lost their
    // reference are the business of the time requests, not of the clip's length).
    for (size_t i = 0; i < pictures.size(); i += 7) {
        // A quarter of a frame into the picture keeps the time clear of the borders, where a
        // rounding of one unit could pick the neighbour. Every seventh picture is sampled.
        const int64_t t = pictures[i].time + kFrameUs / 4;
        SCOPED_TRACE(t);
        EXPECT_EQ(ImageIndexOf(manager->grabImageFromTimeline(timeline.get(), t)), shownAt(t));
    }
    // The clip covers the times up to but not including picturesEnd, so one unit less is its last
    // valid moment and has to show the last picture.
    EXPECT_EQ(ImageIndexOf(manager->grabImageFromTimeline(timeline.get(), picturesEnd - 1)),
              shownAt(picturesEnd - 1));
    manager->removeTimeline(timeline.get());
}

// A run-length TGA, which the GUI toolkit cannot read, is an image clip like any other: the grab
// shows what FFmpeg's own decode of the file shows.
TEST_F(EngineManagerTest, RunLengthTgaClipShowsFFmpegsPicture)
{
    const QString tga = RequiredMediaFixture({"-f", "lavfi", "-i", "testsrc2=size=320x240", "-frames:v", "1",
                                              "-pix_fmt", "bgr24", "-c:v", "targa", "-rle", "1"},
                                             QStringLiteral("manager_rle.tga"));
    // FFmpeg decodes the same TGA into a PNG that QImage can read, which provides the reference
    // without using the engine. It has to come second, as it takes the first fixture as its input.
    const QString decoded =
        RequiredMediaFixture({"-i", tga, "-pix_fmt", "rgb24"}, QStringLiteral("manager_rle.png"));
    const QImage reference = QImage(decoded).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(reference.size(), QSize(320, 240));

    std::unique_ptr<CJNTimeline> timeline = TimelineWithClip(320, 240, tga);
    ASSERT_TRUE(timeline);
    // Both pictures are brought to Format_RGB32, so the comparison is about colours and not about
    // how alpha or channel order is stored.
    const QImage grab =
        manager->grabImageFromTimeline(timeline.get(), kSecond / 2).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(grab.size(), reference.size());
    // Two measures are needed. The mean over the 3 x 320 x 240 = 230400 samples catches a small
    // shift over the whole picture: one level everywhere gives a mean of 1.0 and fails the limit
    // of 0.5, though its worst value of 1 would pass. The worst value catches a small damaged spot
    // that the mean would hide.
    int64_t difference = 0;
    int worst = 0;
    for (int y = 0; y < grab.height(); ++y) {
        for (int x = 0; x < grab.width(); ++x) {
            const QRgb a = grab.pixel(x, y);
            const QRgb b = reference.pixel(x, y);
            for (int d : {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b)}) {
                difference += std::abs(d);
                worst = std::max(worst, std::abs(d));
            }
        }
    }
    // An 8-bit RGB picture shown 1:1 comes out as it went in, give or take the GPU's rounding.
    EXPECT_LT(double(difference) / (3.0 * grab.width() * grab.height()), 0.5);
    EXPECT_LE(worst, 2);
    manager->removeTimeline(timeline.get());
}

// Clips whose pictures do not sit on a frame grid starting at 0, MPEG-4 in AVI without presentation
// times and two MPEG-TS recordings joined: a grab at every picture's own time and at times between
// shows the picture FFmpeg's own decode shows there, and the timeline lasts as long as the pictures.
TEST_F(EngineManagerTest, GrabsShowThePictureOfTheirTimeOnClipsOffTheFrameGrid)
{
    for (EShownClip clip : AllShownClips()) {
        SCOPED_TRACE(ShownClipName(clip));
        const QString path = ShownClip(clip);
        // An empty path means that the clip could not be made; stopping here keeps that apart from
        // a wrong picture.
        ASSERT_FALSE(path.isEmpty());
        const std::vector<SShownPicture> pictures = ShownPicturesOf(clip);
        ASSERT_GE(pictures.size(), size_t(30));
        std::unique_ptr<CJNTimeline> timeline = TimelineWithClip(160, 120, path);
        ASSERT_TRUE(timeline);
        const int64_t duration = EngineOf(timeline.get())->GetDuration();
        // The timeline has to go on past the start of the last picture so that this picture is
        // shown, but by no more than three frames. The length of the last picture is not known
        // exactly, so a range is checked and not one value.
        EXPECT_GT(duration, pictures.back().time);
        EXPECT_LE(duration, pictures.back().time + 3 * kShownFrameUs);

        std::vector<int64_t> times;
        // The start of each picture is the strictest time to ask for: a request rounded down by a
        // little would show the picture before.
        for (const SShownPicture& picture : pictures)
            times.push_back(picture.time);
        // The clips differ in length, so round times past the end of a short one are left out.
        for (int64_t t : {kSecond / 2, kSecond, 2 * kSecond, 3 * kSecond, 5 * kSecond})
            if (t < duration)
                times.push_back(t);
        // 1000 units before the next picture starts, picture i must still be on show, so a request
        // rounded up is caught. The bound i + 1 keeps the look-ahead inside the list, and the 30
        // pictures asserted above give at least four such times (i = 5, 12, 19, 26).
        for (size_t i = 5; i + 1 < pictures.size(); i += 7)
            times.push_back(pictures[i + 1].time - 1000);
        for (int64_t t : times) {
            const SShownPicture* shown = PictureShownAt(pictures, t);
            const QImage image = manager->grabImageFromTimeline(timeline.get(), t, 1, 1, 0);
            ASSERT_FALSE(image.isNull()) << "t " << t;
            // The pictures carry their own mark, so the comparison identifies the picture shown
            // and does not depend on exact pixel values.
            EXPECT_EQ(ImageIndexOf(image), shown->mark)
                << "t " << t << " shows the picture of " << shown->time;
        }
        manager->removeTimeline(timeline.get());
    }
}

TEST_F(EngineManagerTest, PlaybackFromANegativeStartPlaysFromZeroAndSeekShowsTheTime)
{
    std::unique_ptr<CJNTimeline> timeline = TimelineWithClip(320, 240, VideoFixture(320, 240));
    ASSERT_TRUE(timeline);
    CNvLiveWindowWidget window;
    window.resize(160, 120);
    window.show();
    // Showing a window is not immediate. The test waits until the platform reports it as exposed,
    // so that the engine has a real surface to draw on before playback starts.
    ASSERT_TRUE(
        PumpUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 10000));
    ASSERT_TRUE(manager->connectTimelineWithLiveWindow(timeline.get(), &window));
    NoticeRecorder notices;
    ASSERT_EQ(manager->setStreamingContextCallback(&notices), 0u);

    // The start of -5000 lies before the timeline and has to act as 0. With -1 as the end,
    // playback runs on to the end of the timeline, which the end notice below confirms.
    ASSERT_TRUE(manager->playbackTimeline(timeline.get(), -5000, -1, 0, true, 0));
    // Also leaves the wait when playback is stopped early, so that a failure shows at once in the
    // checks below and does not use up the full minute.
    ASSERT_TRUE(PumpUntil([&] { return notices.reachedEnd > 0 || notices.stopped > 0; }));
    ASSERT_FALSE(notices.positions.empty());
    EXPECT_GE(notices.positions.front(), 0);
    EXPECT_LT(notices.positions.front(), kSecond / 2);
    EXPECT_EQ(notices.reachedEnd, 1);

    // A second playback while one runs stops the first one, and the engine takes the new range.
    notices = NoticeRecorder();
    // The assignment before this clears the recorder in place. Its address does not change, so the
    // engine's registered callback stays valid and need not be set again.
    ASSERT_TRUE(manager->playbackTimeline(timeline.get(), 0, -1, 0, true, 0));
    // State 3 is what the engine reports while it plays. The clip lasts one second and might
    // finish between two polls, so reaching the end is accepted as well to keep the wait from
    // hanging.
    ASSERT_TRUE(PumpUntil([&] { return manager->getStreamingEngineState() == 3 || notices.reachedEnd > 0; }));
    ASSERT_TRUE(manager->playbackTimeline(timeline.get(), kSecond / 2, -1, 0, true, 0));
    ASSERT_TRUE(PumpUntil([&] { return notices.reachedEnd > 0; }));
    EXPECT_GE(notices.stopped, 1) << "the first playback was stopped";

    // The end notice can come before the engine has gone idle. Waiting for state 0 makes the seek
    // start from rest.
    ASSERT_TRUE(PumpUntil([&] { return manager->getStreamingEngineState() == 0; }));
    // 400000 is 0.4 s, exactly the start of frame 10 at 25 frames a second (40000 each), so the
    // reported time can be compared for equality without regard to rounding to a frame.
    ASSERT_TRUE(manager->seekTimeline(timeline.get(), 400000, 0, 0));
    ASSERT_TRUE(PumpUntil([&] { return !notices.seeks.empty(); }));
    EXPECT_EQ(notices.seeks.back(), 400000);
    // Polled, because the current position is a separate reading and need not have caught up when
    // the seek notice arrives.
    EXPECT_TRUE(PumpUntil([&] { return manager->getTimelineCurrentPosition(timeline.get()) == 400000; }));

    // Asking for a new preview while a timeline plays stops the playback first.
    ASSERT_TRUE(manager->playbackTimeline(timeline.get(), 0, -1, 0, true, 0));
    ASSERT_TRUE(PumpUntil([&] { return manager->getStreamingEngineState() == 3; }));
    SJNAssetItemInfo item;
    item.filePath = VideoFixture(320, 240);
    ASSERT_NE(manager->createPreviewTimeline(item), nullptr);
    // Checked right after the call with no events processed in between, so the playback must
    // already have been left by the time createPreviewTimeline returns.
    EXPECT_NE(manager->getStreamingEngineState(), 3);

    // The window is a local variable. Its render target is released and its connection to the
    // manager is cut while it still exists, before the timeline is removed.
    window.ReleaseRenderTarget();
    manager->disconnectLiveWindow(&window);
    manager->removeTimeline(timeline.get());
}

TEST_F(EngineManagerTest, CompileAtAHeightGivesTheRequestedSizeByFfprobe)
{
    // The output size comes from the timeline's shape and the requested height: 1080 x 1280 / 720
    // = 1920 wide for landscape, 1920 x 720 / 1280 = 1080 wide for portrait.
    struct Row
    {
        int width, height, outputHeight, fileWidth, fileHeight;
    };
    // The export dialog's 1080 choice: a portrait timeline is passed 1080 / (720 / 1280) = 1920.
    const Row rows[] = {{1280, 720, 1080, 1920, 1080}, {720, 1280, 1920, 1080, 1920}};
    NoticeRecorder notices;
    ASSERT_EQ(manager->setStreamingContextCallback(&notices), 0u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.width);
        // The clip has a quarter of the timeline's width and height, for example 320x180 on
        // 1280x720. Its own size can thus not be mistaken for the size of the export.
        std::unique_ptr<CJNTimeline> timeline =
            TimelineWithClip(row.width, row.height, VideoFixture(row.width / 4, row.height / 4, 0.2));
        ASSERT_TRUE(timeline);
        const QString output = MakeTempDir(QStringLiteral("export")) + QStringLiteral("/out.mp4");
        // One recorder serves both rows. Left uncleared, the first row's result would end the
        // second row's wait before its export is done.
        notices.compileResults.clear();
        ASSERT_TRUE(manager->compileTimeline(timeline.get(), 0, EngineOf(timeline.get())->GetDuration(),
                                             output, row.outputHeight, CNvMap<CNvString, CNvVariant>(),
                                             2048));
        EXPECT_EQ(manager->streamingContext()->GetCompileOption(), uint32_t(row.outputHeight));
        ASSERT_TRUE(PumpUntil([&] { return !notices.compileResults.empty(); }, 120000));
        EXPECT_EQ(notices.compileResults.front(), 0);
        // The size is read back from the written file by ffprobe, so the check does not rest on
        // the engine's own report.
        const QJsonObject video = ProbedStreamOf(ProbeStreamsAndFormat(output, 60000), "video");
        EXPECT_EQ(video.value("width").toInt(), row.fileWidth);
        EXPECT_EQ(video.value("height").toInt(), row.fileHeight);
        // The finish notice may arrive while the engine is still winding down, so the test waits
        // for idle before it takes away the timeline the export was reading.
        PumpUntil([this] { return manager->getStreamingEngineState() == 0; });
        manager->removeTimeline(timeline.get());
    }
}

TEST_F(EngineManagerTest, OperationsWithoutATimelineRefuseQuietly)
{
    // Built with the constructor and not by the manager, so it is a valid wrapper with no engine
    // timeline behind it. The operations must refuse it in the same way as a null pointer.
    std::unique_ptr<CJNTimeline> detached(
        new CJNTimeline(JNDefaultVideoResolution(), JNDefaultFrameRate(), JNDefaultAudioResolution(), 0));
    QWidget window;
    for (CJNTimeline* timeline : {static_cast<CJNTimeline*>(nullptr), detached.get()}) {
        EXPECT_FALSE(manager->playbackTimeline(timeline, 0, -1));
        EXPECT_FALSE(manager->seekTimeline(timeline, 0));
        EXPECT_EQ(manager->getTimelineCurrentPosition(timeline), 0);
        // The folder does not exist either, so no file can appear even if the call were let
        // through.
        EXPECT_FALSE(manager->compileTimeline(timeline, 0, kSecond, "/nonexistent/out.mp4", 720, {}, 0));
        EXPECT_TRUE(manager->grabImageFromTimeline(timeline, 0).isNull());
        EXPECT_FALSE(manager->removeTimeline(timeline));
        EXPECT_FALSE(manager->connectTimelineWithLiveWindow(timeline, &window));
    }
    // The other half of the connection check: here the timeline is good and the window is null.
    std::unique_ptr<CJNTimeline> timeline = TimelineWithClip(320, 240, VideoFixture(320, 240));
    EXPECT_FALSE(manager->connectTimelineWithLiveWindow(timeline.get(), nullptr));
    manager->removeTimeline(timeline.get());
}

TEST_F(EngineManagerTest, NullCallbackIsRefusedAndKeepsTheRegisteredOne)
{
    NoticeRecorder notices;
    // 0 is the accepted answer. The refusal of null below has its own non-zero code, so a caller
    // can tell that its old callback is still in force.
    ASSERT_EQ(manager->setStreamingContextCallback(&notices), 0u);
    EXPECT_EQ(manager->setStreamingContextCallback(nullptr), 0x86666001u);
    EXPECT_EQ(manager->streamingContext()->GetCallback(), &notices);
}

// ---------------------------------------------------------------------------------------------------
// Services

TEST_F(EngineManagerTest, ThumbnailCacheKeepsImagesInUseOrKept)
{
    // The first list given to refreshImageThumbnails names the files in use, the second the ones
    // to keep. An image is loaded when it is in use and dropped on the next refresh when it is in
    // neither list.
    const QString a = ImageFixture(120, 100);
    const QString c = ImageFixture(64, 64);
    const QString b = VideoFixture(320, 240);
    // Puts one entry into the cache that the next refresh leaves out of both lists, so that
    // dropping can be seen. It also clears whatever earlier tests left in the shared manager.
    manager->refreshImageThumbnails({c}, {});
    ASSERT_TRUE(manager->hasImageThumbnail(c));

    manager->refreshImageThumbnails({a, b}, {});
    EXPECT_TRUE(manager->hasImageThumbnail(a));
    EXPECT_FALSE(manager->hasImageThumbnail(b)) << "no image";
    EXPECT_FALSE(manager->hasImageThumbnail(c)) << "unused and not kept";
    // The 120x100 picture is cached at 60x50, half the size with its proportions kept.
    EXPECT_EQ(manager->imageThumbnail(a).size(), QSize(60, 50));

    manager->releaseThumbnail(a);
    EXPECT_TRUE(manager->hasImageThumbnail(a)) << "still in use";
    // Moves the image from "in use" to "kept". It survives the refresh, but the release that had
    // no effect before now removes it, so releasing counts for kept images that are not in use.
    manager->refreshImageThumbnails({}, {a});
    EXPECT_TRUE(manager->hasImageThumbnail(a)) << "kept";
    manager->releaseThumbnail(a);
    EXPECT_FALSE(manager->hasImageThumbnail(a));
}

TEST_F(EngineManagerTest, VersionFileGivesTheVersionAndTheEnvironment)
{
    const QString copy = AppData() + QStringLiteral("/version.ini");
    // A copy left by an earlier run would hide the built-in version that the next checks are
    // about.
    QFile::remove(copy);
    // Without a version file: the program's own version, never 0.0.0.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(appVersionString()).hasMatch())
        << appVersionString().toStdString();
    EXPECT_NE(appVersionString(), QStringLiteral("0.0.0"));
    EXPECT_FALSE(isDevEnvironment());

    struct Row
    {
        const char* version;
        const char* env;
        bool dev;
    };
    // The second row shows that the environment name is compared with its case: "Dev" does not
    // count as "dev". The third shows that the version text is passed on as written, since "3.0"
    // is not filled up to three parts.
    for (const Row& row :
         {Row{"2.4.1", "dev", true}, Row{"2.4.1", "Dev", false}, Row{"3.0", "prod", false}}) {
        QDir().mkpath(AppData());
        {
            // QSettings writes to disk at the latest in its destructor. The inner block ends its
            // life before the version is read, so the readers find the finished file.
            QSettings settings(copy, QSettings::IniFormat);
            settings.setValue("Vantrel/version_str", row.version);
            settings.setValue("Env/env", row.env);
        }
        EXPECT_EQ(appVersionString(), QString::fromLatin1(row.version));
        EXPECT_EQ(isDevEnvironment(), row.dev) << row.env;
    }
    // Puts the folder back to having no version file, which the checks at the top and other tests
    // expect.
    QFile::remove(copy);
}

TEST_F(EngineManagerTest, DefaultLogLinesGoToAFileInsideTheEngineLogFolder)
{
    // The engine keeps its daily files in "<application data>/log/": that name is a folder.
    const QString logFolder = AppData() + QStringLiteral("/log");
    ASSERT_TRUE(QDir().mkpath(logFolder));
    EXPECT_EQ(QFileInfo(manager->logPath()).absolutePath(), logFolder);
    // writeLog appends, so an older file has to go before the lines can be counted.
    QFile::remove(manager->logPath());

    // The two clock readings enclose both writes, so the time stamp in the file can be checked as
    // a range without knowing its exact value.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    manager->writeLog(QStringLiteral("first line é"));
    manager->writeLog(QStringLiteral("second line"));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    EXPECT_TRUE(QFileInfo(logFolder).isDir()) << "the engine's folder is left a folder";

    const QList<QByteArray> lines = ReadFileBytes(manager->logPath()).split('\n');
    // Two lines that both end in a newline split into three pieces, the last one empty. Any other
    // count means a line break was lost or added.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[2].isEmpty());
    // The accented letter makes the comparison fail unless the text is written as UTF-8.
    const QByteArray prefix = QStringLiteral("first line é --time").toUtf8();
    ASSERT_TRUE(lines[0].startsWith(prefix)) << lines[0].toStdString();
    // What follows the prefix is the time in milliseconds since 1970. Text that is no number
    // converts to 0 and then fails the comparison with the earlier reading.
    const qint64 stamp = lines[0].mid(prefix.size()).toLongLong();
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_TRUE(lines[1].startsWith("second line --time"));

    // With a path as second argument the line goes to that file and not to the default log.
    const QString own = MakeTempDir(QStringLiteral("log")) + QStringLiteral("/own.txt");
    manager->writeLog(QStringLiteral("x"), own);
    EXPECT_TRUE(ReadFileBytes(own).startsWith("x --time"));
}

TEST_F(EngineManagerTest, PackagesThatCannotBeInstalledGiveAnEmptyId)
{
    // An empty path is refused as well. The capture begins after this call, so the message looked
    // for below comes from the file that does exist.
    EXPECT_TRUE(manager->installAssetPackage(QString(), 0).isEmpty());
    const QString notAPackage = MakeTempDir(QStringLiteral("pkg")) + QStringLiteral("/not-an-id.videofx");
    ASSERT_TRUE(WriteFileBytes(notAPackage, QByteArray("junk")));
    CapturedStderr captured;
    EXPECT_TRUE(manager->installAssetPackage(notAPackage, 0).isEmpty());
    // 99 is not a type the installation accepts. The answer has to be the same empty id, not a
    // failure of another kind.
    EXPECT_TRUE(manager->installAssetPackage(notAPackage, 99).isEmpty());
    EXPECT_TRUE(captured.Take().contains(notAPackage.toUtf8())) << "the refusal names the package";
    // A refused file must be left as it was, neither moved nor deleted.
    EXPECT_EQ(ReadFileBytes(notAPackage), QByteArray("junk"));
}

// The gateway installs synchronously: the id comes back at once, and again for a package already
// installed; the project context's manager then finds the package by that id.
TEST_F(EngineManagerTest, PackageFileInstallsOnceAndGivesItsId)
{
    // A fresh id makes the first call a real first installation, as the package manager lives on
    // in the shared context between tests.
    const QString id = NewPackageId();
    const QString folder = MakeTempDir(QStringLiteral("pkg"));
    const QString path = WritePackageFile(folder, id, 3, MakeMinimalPackageFiles(3, id), 2, QStringLiteral(".animatedsticker"));
    EXPECT_EQ(manager->installAssetPackage(path, 3), id);
    EXPECT_EQ(manager->installAssetPackage(path, 3), id);
    CNvAssetPackageManager* packages = manager->streamingContext()->GetAssetPackageManager();
    ASSERT_NE(packages, nullptr);
    CNvAnimatedStickerAssetPackage* sticker = packages->GetAnimatedStickerAssetPackage(id);
    ASSERT_NE(sticker, nullptr);
    EXPECT_EQ(sticker->GetStatus(), 2);
    EXPECT_EQ(sticker->ReadStickerDescription(1), QStringLiteral("<storyboard/>"));
    // The same file as another type is refused.
    EXPECT_TRUE(manager->installAssetPackage(path, 0).isEmpty());
}

// A downloaded storyboard effect, installed through the gateway and put on a clip by its package id,
// shows in the grabbed frame: its image layer covers the scene's middle half in red, and the clip's
// own picture shows around it (the effect draws its input as the background).
TEST_F(EngineManagerTest, InstalledStoryboardEffectShowsInTheGrabbedFrame)
{
    // The canvas is five times the effect's 64x48 scene in both directions. The 32x24 layer in the
    // middle therefore covers 160x120 pixels, from 80 to 240 across and from 60 to 180 down.
    constexpr int kW = 320, kH = 240;
    const QString clipFile = RequiredMediaFixture({"-f", "lavfi", "-i", "color=c=0x3070c0:size=64x48:rate=25", "-t",
                                                   "1", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
                                                  QStringLiteral("manager_blue_1s.mp4"));
    ASSERT_FALSE(clipFile.isEmpty());
    std::unique_ptr<CJNTimeline> timeline = TimelineWithClip(kW, kH, clipFile);
    ASSERT_TRUE(timeline);

    QImage patch(16, 16, QImage::Format_RGBA8888);
    patch.fill(QColor(255, 0, 0));
    QByteArray png;
    {
        // The inner block closes the buffer before the bytes are put into the package.
        QBuffer buffer(&png);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(patch.save(&buffer, "PNG"));
    }
    const QString id = NewPackageId();
    ArchiveEntries files;
    // The entry names are part of the content: fx.xml refers to its picture as patch.png, so the
    // two have to be changed together.
    files.insert(QStringLiteral("info.json"), MakeInfoJson(id));
    files.insert(QStringLiteral("fx.xml"),
                 QByteArray("<storyboard sceneWidth=\"64\" sceneHeight=\"48\">"
                            "<track source=\"patch.png\" width=\"32\" height=\"24\" clipDuration=\"1000\"/>"
                            "</storyboard>"));
    files.insert(QStringLiteral("patch.png"), png);
    const QString path =
        WritePackageFile(MakeTempDir(QStringLiteral("pkg")), id, 0, files, 2, QStringLiteral(".videofx"));
    ASSERT_EQ(manager->installAssetPackage(path, 0), id);

    // Grabbed before the effect is added, at the same moment as the later grab. It is the
    // reference for the points where the clip should show through unchanged.
    const QImage plain = manager->grabImageFromTimeline(timeline.get(), kSecond / 2);
    ASSERT_FALSE(plain.isNull());
    ASSERT_EQ(plain.size(), QSize(kW, kH));

    CNvComPtr<CNvProjTimeline> engine = EngineOf(timeline.get());
    CNvProjVideoTrack* track = engine ? engine->GetVideoTrackByIndex(0) : nullptr;
    ASSERT_NE(track, nullptr);
    auto* video = dynamic_cast<CNvProjVideoClip*>(track->GetClipByIndex(0));
    ASSERT_NE(video, nullptr);
    CNvComPtr<CNvProjVideoFx> fx;
    ASSERT_TRUE(video->AppendPackagedFx(id, fx.ReleaseAndGetAddressOf(), 0, -1));
    EXPECT_EQ(fx->GetPackageId(), id);

    const QImage grabbed = manager->grabImageFromTimeline(timeline.get(), kSecond / 2);
    ASSERT_EQ(grabbed.size(), QSize(kW, kH));
    // Points well inside and well outside the layer's rectangle (x 80..240, y 60..180).
    const struct
    {
        QPoint at;
        bool inside;
    } points[] = {{{kW / 2, kH / 2}, true}, {{90, 70}, true},   {{230, 170}, true},  {{90, 170}, true},
                  {{10, 10}, false},        {{310, 230}, false}, {{160, 30}, false}, {{40, 120}, false}};
    // Allows 4 levels per channel for the clip's video colours and the rounding in rendering, far
    // less than the distance between the blue clip and the red layer.
    auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 4 && std::abs(qGreen(a) - qGreen(b)) <= 4 &&
               std::abs(qBlue(a) - qBlue(b)) <= 4;
    };
    for (const auto& p : points) {
        const QRgb got = grabbed.pixel(p.at);
        const QRgb want = p.inside ? qRgb(255, 0, 0) : plain.pixel(p.at);
        EXPECT_TRUE(near(got, want)) << p.at.x() << "," << p.at.y() << " got " << std::hex << got << " want " << want;
    }
    // If the clip were red itself, the points inside the layer would pass without any effect, so
    // this keeps the loop above meaningful.
    EXPECT_FALSE(near(plain.pixel(kW / 2, kH / 2), qRgb(255, 0, 0))) << "the clip itself is not red";

    // Lets go of the effect before the timeline that contains it is removed.
    fx.Reset();
    manager->removeTimeline(timeline.get());
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Reversing a clip without any widget

namespace {

// Draft folders under a temporary root, any id naming one; registered for one test.
class CFolderDraftStore final : public IJNDraftStore
{
public:
    // The member initialisers run before the body, so m_previous receives the store that was
    // registered until then and not this one. The destructor puts it back, which means that nested
    // stores have to be destroyed in the reverse order of their creation.
    explicit CFolderDraftStore(const QString& root) : m_root(root), m_previous(JNDraftStore())
    {
        JNSetDraftStore(this);
    }
    ~CFolderDraftStore() override { JNSetDraftStore(m_previous); }
    QString newDraftId() override { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }
    // Saving is refused and the info update below does nothing, because the reverse conversion
    // needs a draft just for the folder to put its file in.
    bool writeDraftFiles(const QString&, const QByteArray&, const QImage&) override { return false; }
    void updateDraftInfo(const QString&, const QString&, qint64) override {}
    // Builds the path from the id without looking at the disk, so the folder need not exist yet.
    QString draftFolder(const QString& id) override { return m_root + QLatin1Char('/') + id; }

private:
    const QString m_root;
    // Not owned: the earlier store has to outlive this one.
    IJNDraftStore* const m_previous;
};

} // namespace

// The manager runs a reverse conversion on its own: the clip takes the reversed file and the pair is
// remembered, later reverses only switch; a conversion given up leaves no file and no switch.
TEST_F(EngineManagerTest, AReverseConversionRunsAndIsGivenUpWithoutAnyWidget)
{
    const QString source = vantrel::test::RequiredMediaFixture(
        {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=30", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000", "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a",
         "aac", "-shortest"},
        QStringLiteral("m_reverse_source_1s.mp4"));
    ASSERT_FALSE(source.isEmpty());
    // Has to be registered before the draft folder is looked up below, since JNDraftStore() would
    // otherwise still give the store that was there before.
    CFolderDraftStore drafts(vantrel::test::MakeTempDir(QStringLiteral("reverse_drafts")));
    // projectId is a public field of the shared manager, so the old value is kept and written back
    // at the end.
    const QString savedId = manager->projectId;
    // A project of its own: the manager remembers reverse pairs by project for the whole run.
    manager->projectId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString folder = JNDraftStore()->draftFolder(manager->projectId);
    std::unique_ptr<CJNTimeline> timeline(manager->createTimeline(
        JNDefaultVideoResolution(), JNDefaultFrameRate(), JNDefaultAudioResolution(), 0));
    ASSERT_NE(timeline, nullptr);
    CJNVideoTrack* track = timeline->appendVideoTrack();
    ASSERT_NE(track, nullptr);
    // Two clips of the same file, its first and its second half. One is converted to the end,
    // while the other serves for the refused start and for the conversions that are given up.
    CJNClip* clip = track->appendClipWithTrim(source, 0, 500000);
    CJNClip* other = track->appendClipWithTrim(source, 500000, 1000000);
    ASSERT_TRUE(clip && other);
    // Hidden files are listed too, so a temporary file left behind under a dotted name would be
    // noticed.
    const auto files = [&folder] { return QDir(folder).entryList(QDir::Files | QDir::Hidden); };

    // Records the ends in order with their "switched" value, so its size tells how many
    // conversions have reported an end.
    QVector<bool> ended;
    int progressReports = 0;
    const QMetaObject::Connection endedLink = QObject::connect(
        manager, &CJNEngineManager::reverseConversionEnded, [&ended](bool switched) { ended << switched; });
    const QMetaObject::Connection progressLink =
        QObject::connect(manager, &CJNEngineManager::reverseConversionProgress,
                         [&progressReports](float) { ++progressReports; });
    // One convertor serves all the conversions below. The manager is handed a bare pointer, so the
    // test keeps the object alive until the last of them has ended.
    CNvComPtr<CNvMediaFileConvertor> convertor =
        CNvComPtr<CNvMediaFileConvertor>::Adopt(new CNvMediaFileConvertor());

    // The project id is new, so no reversed file is known for this source yet and the clip can't
    // simply switch.
    EXPECT_EQ(CJNEngineManager::switchReversedFile(clip), CJNEngineManager::EReverseStep::NeedsConversion);
    ASSERT_TRUE(manager->startReverseConversion(convertor.Get(), clip, source));
    EXPECT_TRUE(manager->isReverseConverting());
    // Refused although it is for another clip: the limit is per manager and not per clip. The
    // refusal must not disturb the running conversion, which the single end reported below
    // confirms.
    EXPECT_FALSE(manager->startReverseConversion(convertor.Get(), other, source))
        << "one conversion at a time";
    EXPECT_TRUE(PumpUntil([&] { return !ended.isEmpty(); }, 120000));
    EXPECT_EQ(ended, QVector<bool>{true});
    EXPECT_GT(progressReports, 0);
    EXPECT_FALSE(manager->isReverseConverting());
    const QString reversed = clip->getPath();
    // Exactly one file may be in the folder, the one the clip now plays, so no partial or
    // temporary file has been left.
    EXPECT_EQ(files(), QStringList{QFileInfo(reversed).fileName()});
    EXPECT_EQ(clip->getReversedPath(), reversed);
    EXPECT_EQ(clip->getOriginalPath(), source);
    QString forward, pairReversed;
    EXPECT_TRUE(manager->reversePairOf(source, &forward, &pairReversed));
    EXPECT_EQ(pairReversed, reversed);
    // [0, 0.5 s) of the forward file is the same stretch as [d - 0.5 s, d) of its reverse.
    const int64_t trimLength = clip->getTrimOut() - clip->getTrimIn();
    // The clip shows half a second before and after the switch. The reversed file plays the same
    // stretch from its other end, so the in and out points move but their distance stays.
    EXPECT_EQ(trimLength, 500000);
    // Now that the pair is known, switching works at once and without the convertor. Going back
    // also restores the in point of 0, and a second switch returns to the same reversed file
    // without making a new one.
    EXPECT_EQ(CJNEngineManager::switchReversedFile(clip), CJNEngineManager::EReverseStep::Switched);
    EXPECT_EQ(clip->getPath(), source);
    EXPECT_EQ(clip->getTrimIn(), 0);
    EXPECT_EQ(CJNEngineManager::switchReversedFile(clip), CJNEngineManager::EReverseStep::Switched);
    EXPECT_EQ(clip->getPath(), reversed);

    // Given up before their reports were taken: the files they still finish are removed and the clip
    // stays. The convertor runs its tasks in order, so once a third conversion has ended the reports
    // of the two before it have been taken.
    ASSERT_TRUE(manager->startReverseConversion(convertor.Get(), other, source));
    // Giving up takes effect at once for the manager: it counts as idle again, although the
    // convertor may still be working on the task.
    manager->abandonReverseConversion();
    EXPECT_FALSE(manager->isReverseConverting());
    ASSERT_TRUE(manager->startReverseConversion(convertor.Get(), other, source)) << "a new one may start";
    manager->abandonReverseConversion();
    EXPECT_EQ(other->getPath(), source);
    ASSERT_TRUE(manager->startReverseConversion(convertor.Get(), other, source));
    // Waits for the second entry in the list. The first came from the conversion at the start, so
    // the two conversions given up must add none of their own.
    EXPECT_TRUE(PumpUntil([&] { return ended.size() == 2; }, 120000));
    EXPECT_EQ(ended, (QVector<bool>{true, true})) << "a conversion given up ends without a word";
    EXPECT_NE(other->getPath(), source);
    // Two files are expected, the one from the first conversion and the one from the last.
    // Whatever the two given up in between wrote has to be gone by now.
    EXPECT_EQ(files(), (QStringList{QFileInfo(reversed).fileName(), QFileInfo(other->getPath()).fileName()}))
        << files().join(' ').toStdString();

    // The lambdas hold references to local variables while the manager lives on after the test.
    // Left connected, a later conversion would write into variables that no longer exist.
    QObject::disconnect(endedLink);
    QObject::disconnect(progressLink);
    manager->removeTimeline(timeline.get());
    manager->projectId = savedId;
}

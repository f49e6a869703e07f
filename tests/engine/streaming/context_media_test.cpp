// The streaming context as the service point for media: the AV-information and key-frame caches
// (one probe per file version, other probe flags never replacing, failures zeroed and logged, a file
// rewritten at its path learned again), and the thumbnail, waveform, font and package operations
// before and after their engines exist, with thumbnails and peaks asked for through the context.

#include "engine/media/readers/nv_av_file_extra_info.h"
#include "engine/output/nv_icon_engine.h"
#include "engine/output/nv_waveform_engine.h"
#include "engine/project/catalogue/nv_catalogue_app_fx_desc.h"
#include "engine/project/nv_asset_package_manager.h"
#include "engine/project/nv_font_service.h"
#include "engine/project/nv_proj_streaming_host.h"
#include "tests/engine/output/media_engine_test_support.h"
#include "tests/engine/streaming/context_fixture.h"
#include "tests/support/indexed_clips.h"
#include "tests/support/scoped_global.h"
#include "tests/support/test_environment.h"

#include <QImage>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

using namespace vantrel::test;
using namespace vantrel::test::engines;

namespace {

// ---------------------------------------------------------------------------------------------------
// Helpers

template <typename T> struct SRelease
{
    // The recorders are given up through Release() instead of delete, so the unique_ptr aliases
    // below hand back one reference and leave destruction to the object itself.
    void operator()(T* object) const { object->Release(); }
};

// Keeps what the icon engine delivers so that a test can look it up later by request id. The id,
// time and image are stored, not the result pointer, so a record can be read without the result
// object.
class CIconRecorder : public CNvIconGetter
{
public:
    struct SDelivery
    {
        int64_t id;
        int64_t timestamp;
        QImage image;
    };
    std::vector<SDelivery> deliveries;
    void OnIconReady(SNvIconResult* thumbnail, int64_t requestId) override
    {
        deliveries.push_back({requestId, thumbnail->timestamp, thumbnail->image});
    }
    // The pointer goes into the vector, so the next delivery may invalidate it. Callers compare it
    // with null or copy the record at once. If an id were delivered twice, the first delivery
    // would be found.
    const SDelivery* Find(int64_t id) const
    {
        for (const SDelivery& d : deliveries)
            if (d.id == id)
                return &d;
        return nullptr;
    }
};
using CIconRecorderPtr = std::unique_ptr<CIconRecorder, SRelease<CIconRecorder>>;

using CWaveformRecorder = CRecordingWaveformGetter;
using CWaveformRecorderPtr = std::unique_ptr<CWaveformRecorder, SRelease<CWaveformRecorder>>;

// A WAV of `frames` 16-bit ramps: channel 0 rises, channel 1 falls, each wrapping every 4000 frames.
std::vector<int16_t> RampSamples(int64_t frames, int channels)
{
    std::vector<int16_t> samples(size_t(frames * channels));
    for (int64_t i = 0; i < frames; ++i) {
        // Spreads 0..3999 over the whole 16-bit range: i = 0 gives -32768 and i = 3999 gives 65535
        // - 32768 = 32767. The product is formed in 64 bits before the division.
        const int rise = int((i % 4000) * 65535 / 3999) - 32768;
        // The mirrored channel uses -1 - rise because plain negation of -32768 would give 32768,
        // which does not fit 16 bits; here -32768 becomes 32767 and 32767 becomes -32768.
        for (int c = 0; c < channels; ++c)
            samples[size_t(i * channels + c)] = int16_t(c % 2 ? -1 - rise : rise);
    }
    return samples;
}

// Per whole group of one channel: min(0, smallest) then max(0, largest), `count` groups from `start`
// (to the end when count <= 0).
std::vector<float> DirectPeaks(const std::vector<int16_t>& samples, int channels, int channel, int64_t group,
                               int64_t start, int64_t count)
{
    std::vector<float> peaks;
    // Both divisions truncate, so a partial group at the end is dropped: 21000 stereo samples are
    // 10500 frames, which is 10 groups of 1000 with 500 frames left out.
    const int64_t groups = int64_t(samples.size()) / channels / group;
    for (int64_t g = start; g < groups && (count <= 0 || g < start + count); ++g) {
        // Starting from 0 is what bounds the pair by silence. The first 1000 frames of the rising
        // ramp run from -32768 to -16397, so that group gives -1.0 and 0, not its own negative
        // maximum.
        float low = 0, high = 0;
        for (int64_t i = g * group; i < (g + 1) * group; ++i) {
            // Dividing by 32768 puts -32768 at exactly -1.0 and 32767 just below 1.0.
            const float value = float(samples[size_t(i * channels + channel)]) / 32768.0f;
            low = std::min(low, value);
            high = std::max(high, value);
        }
        peaks.push_back(low);
        peaks.push_back(high);
    }
    return peaks;
}

void ExpectNear(const std::vector<float>& actual, const std::vector<float>& expected, const std::string& what)
{
    // The sizes must agree before the loop indexes both vectors. A failed ASSERT leaves only this
    // helper, so the calling test carries on after it. The tolerance of 2e-4 is about six and a
    // half 16-bit steps.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < actual.size(); ++i)
        ASSERT_NEAR(actual[i], expected[i], 2e-4) << what << " at " << i;
}

// Looks at the raw bytes, padding included, so it holds only for a record that was cleared as a
// block of memory. Together with the 0xAB fill in Info() it shows that the call itself did the
// clearing.
bool IsAllZero(const SNvAVFileInfo& info)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(&info);
    return std::all_of(bytes, bytes + sizeof(info), [](unsigned char b) { return b == 0; });
}

// Sets access and modification time alike, to a whole second with no nanoseconds, so two calls
// with the same number leave identical stamps on different contents.
bool SetModificationTime(const QString& path, int64_t seconds)
{
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// Answers with one fixed font id whatever the path and counts the registrations, which lets a test
// tell a cached answer from a new one. It offers two families so that the choice of the first one
// is visible.
class CFakeFontService : public INvFontService
{
public:
    int calls = 0;
    int32_t AddApplicationFont(const CNvString&) override
    {
        ++calls;
        return 7;
    }
    CNvStringList GetApplicationFontFamilies(int32_t fontId) override
    {
        return fontId == 7 ? CNvStringList{"Vantrel Sans", "Vantrel Sans Wide"} : CNvStringList{};
    }
};

// Differs from the real manager only in its install root, which serves as the mark by which a test
// recognises that the factory below was used.
class CNamedPackageManager : public CNvAssetPackageManager
{
public:
    CNvString GetInstallRoot() const override { return QStringLiteral("/packages"); }
};
CNvAssetPackageManager* MakeNamedPackageManager(CNvProjContext*, bool)
{
    return new CNamedPackageManager;
}

class ContextMediaTest : public ContextTest
{
protected:
    // The variable is removed before the base set-up runs, so a value inherited from the shell
    // cannot change the expected image sizes. Each test gets its own folder, so file names may
    // repeat between tests.
    void SetUp() override
    {
        unsetenv("NV_ICON_SIZE");
        ContextTest::SetUp();
        folder = MakeTempDir();
    }
    // Removes whatever a test left in the variable, since the environment is shared by all tests
    // that run in this process.
    void TearDown() override
    {
        ContextTest::TearDown();
        unsetenv("NV_ICON_SIZE");
    }

    // A fresh context (and with it fresh engines and caches).
    void Reopen()
    {
        // Engines, managers and cache entries obtained from the old context belong to the past
        // after this; tests fetch them again through the new `context`.
        CNvStreamingContext::Close();
        context = CNvStreamingContext::Init(nullptr, 0x20004);
        ASSERT_NE(context, nullptr);
    }

    // A failed write is reported but the path is still returned, so the test goes on and its later
    // checks fail too. Using a name again writes to the same path.
    QString Wav(const QString& name, int rate, int channels, const std::vector<int16_t>& samples)
    {
        const QString path = folder + "/" + name;
        EXPECT_TRUE(WriteWav(path, rate, channels, samples));
        return path;
    }

    // The record is filled with 0xAB first, so a field or padding byte that the call leaves alone
    // shows up as garbage instead of passing for zero. `expected` is the return value the call
    // should have; the record is returned either way.
    SNvAVFileInfo Info(const QString& path, int32_t flags = 0, bool expected = true)
    {
        SNvAVFileInfo info;
        std::memset(&info, 0xAB, sizeof(info));
        EXPECT_EQ(context->GetAVFileInfo(path, &info, flags, nullptr), expected) << path.toStdString();
        return info;
    }

    // Turns the asynchronous request into a blocking one: ask, wait until the recorder holds that
    // id, then return a copy, because a later delivery may move the stored one. After a timeout a
    // blank record is returned, so the caller's checks fail without a null dereference.
    CIconRecorder::SDelivery Thumbnail(CIconRecorder* getter, const QString& path, int64_t time, int32_t flags)
    {
        const int64_t id = context->RequestIcon(getter, path, time, flags);
        EXPECT_GT(id, 0);
        EXPECT_TRUE(WaitWithEvents([&] { return getter->Find(id) != nullptr; })) << "time " << time;
        const CIconRecorder::SDelivery* d = getter->Find(id);
        return d ? *d : CIconRecorder::SDelivery{0, 0, QImage()};
    }

    // The caller makes the request while building the argument, so peaks delivered during the
    // request itself are already in the recorder and the wait ends at once. A blank record is
    // returned when nothing arrives.
    CWaveformRecorder::SPeaks Peaks(CWaveformRecorder* getter, int64_t id)
    {
        EXPECT_GT(id, 0);
        EXPECT_TRUE(WaitWithEvents([&] { return getter->Find(id) != nullptr; })) << "request " << id;
        const CWaveformRecorder::SPeaks* p = getter->Find(id);
        return p ? *p : CWaveformRecorder::SPeaks{0, 0, 0, true, {}, {}};
    }

    QString folder;
};

} // namespace

// ---------------------------------------------------------------------------------------------------
// AV information

TEST_F(ContextMediaTest, EachFileIsProbedOnceAndTheProjectModelReadsTheSameCache)
{
    // 16000 frames at 8000 per second last 2 s, hence the 2000000 microseconds expected below.
    const QString wav = Wav("two_seconds.wav", 8000, 1, RampSamples(16000, 1));
    // Probes are counted as differences from here, so the test does not depend on what the
    // fixture's set-up may have probed.
    const int64_t before = context->GetAVFileProbeCount();

    // The project model's host answers from the context's cache.
    SNvAVFileInfo viaHost;
    std::memset(&viaHost, 0, sizeof(viaHost));
    // The host asks first, so it is the one that fills the cache; the direct calls after it can
    // only stay at one probe if both share the same entry.
    ASSERT_TRUE(NvGetProjStreamingHost()->GetAVFileInfo(context, wav, &viaHost));
    EXPECT_EQ(context->GetAVFileProbeCount(), before + 1);
    EXPECT_EQ(viaHost.duration, 2000000);

    const SNvAVFileInfo first = Info(wav);
    const SNvAVFileInfo second = Info(wav);
    EXPECT_EQ(context->GetAVFileProbeCount(), before + 1);
    // The two sides started from different fills, zero and 0xAB, so equality over the whole record
    // also proves that every byte is written on a cache hit.
    EXPECT_EQ(std::memcmp(&first, &viaHost, sizeof(first)), 0);
    EXPECT_EQ(std::memcmp(&second, &viaHost, sizeof(first)), 0);

    // So does the project context, which clips ask.
    SNvAVFileInfo viaProject;
    ASSERT_TRUE(context->GetProjectContext()->GetAVFileInfo(wav, &viaProject));
    EXPECT_EQ(context->GetAVFileProbeCount(), before + 1);
    EXPECT_EQ(viaProject.duration, 2000000);

    // A second file costs exactly one more probe, however often it is asked for, so entries are
    // kept per file.
    Info(clipPath);
    Info(clipPath);
    EXPECT_EQ(context->GetAVFileProbeCount(), before + 2);
}

// Two WAV files of the same byte size but different durations: one replaces the other at the path
// with the modification time put back, so only the probe flags decide whether the file is read.
TEST_F(ContextMediaTest, OtherProbeFlagsProbeAndAnswerButNeverReplaceTheEntry)
{
    const QString path = Wav("flags.wav", 8000, 1, RampSamples(16000, 1)); // 2 s
    ASSERT_TRUE(SetModificationTime(path, 1700000000));
    EXPECT_EQ(Info(path).duration, 2000000);
    // Taken after the first plain request, so the entry for the 2 s version already exists when
    // the file is swapped.
    const int64_t probes = context->GetAVFileProbeCount();

    ASSERT_TRUE(WriteWav(path, 16000, 1, RampSamples(16000, 1))); // 1 s, same size
    ASSERT_TRUE(SetModificationTime(path, 1700000000));
    EXPECT_EQ(Info(path).duration, 2000000); // the same version as far as anyone can tell
    EXPECT_EQ(context->GetAVFileProbeCount(), probes);

    // The flagged request does read the file and sees the new contents: 16000 frames at 16000 per
    // second are 1 s.
    EXPECT_EQ(Info(path, NV_PROBE_ALWAYS_FIND_STREAM_INFO).duration, 1000000);
    EXPECT_EQ(context->GetAVFileProbeCount(), probes + 1);
    // Still the old 2 s without another probe, which shows that the flagged answer was given to
    // its caller and not stored over the plain entry.
    EXPECT_EQ(Info(path).duration, 2000000);
    EXPECT_EQ(context->GetAVFileProbeCount(), probes + 1);
}

// Each row after the first changes the size, the modification time or both against the row before,
// and each must cost one new probe. The order matters, because a row is only meaningful as a
// change from its predecessor.
TEST_F(ContextMediaTest, AFileRewrittenAtItsPathIsProbedAgain)
{
    struct SCase
    {
        const char* what;
        int rate;
        int64_t frames;
        int64_t modified; // 0: whatever the write leaves
        // In microseconds, frames divided by rate: 40000 at 8000 is 5 s, and the same 40000 at
        // 16000 is 2.5 s.
        int64_t duration;
    };
    const std::vector<SCase> cases = {
        {"first version", 8000, 16000, 1700000000, 2000000},
        {"longer file", 8000, 40000, 0, 5000000},
        {"same size, other rate, other time", 16000, 40000, 1700000100, 2500000},
        {"same file, time only", 16000, 40000, 1700000200, 2500000},
    };
    const QString path = folder + "/rewritten.wav";
    int64_t probes = context->GetAVFileProbeCount();
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteWav(path, c.rate, 1, RampSamples(c.frames, 1)));
        // The second row leaves the time to the write, because there the size differs anyway; the
        // last two rows keep the size and so depend on the time set here.
        if (c.modified) {
            ASSERT_TRUE(SetModificationTime(path, c.modified));
        }
        EXPECT_EQ(Info(path).duration, c.duration);
        // The first request after a rewrite must probe exactly once more; the request after it
        // must be a hit on the new entry.
        EXPECT_EQ(context->GetAVFileProbeCount(), ++probes);
        EXPECT_EQ(Info(path).duration, c.duration);
        EXPECT_EQ(context->GetAVFileProbeCount(), probes);
    }
    // A file that disappears is no longer answered from the cache.
    ASSERT_TRUE(QFile::remove(path));
    // The entry from the last row still described this path, so a zero record and a false return
    // show that the file is looked at before the cache answers.
    EXPECT_TRUE(IsAllZero(Info(path, 0, false)));
}

TEST_F(ContextMediaTest, AFailedProbeGivesAZeroRecordAndItsLogLineAndCachesNothing)
{
    const QString corrupt = folder + "/corrupt.mp4";
    ASSERT_TRUE(WriteFileBytes(corrupt, QByteArray(4096, '\x5a')));
    const QString missing = folder + "/missing.mp4";
    // One path that cannot be opened and one that opens but holds no media, since both kinds of
    // failure must look the same to the caller.
    for (const QString& path : {missing, corrupt}) {
        SCOPED_TRACE(path.toStdString());
        const int64_t probes = context->GetAVFileProbeCount();
        CapturedStderr err;
        EXPECT_TRUE(IsAllZero(Info(path, 0, false)));
        EXPECT_TRUE(err.Take().contains(("NvGetAVFileInfo() failed for " + path).toUtf8()));
        // Asking again must fail again by probing, which is why two probes are expected below: a
        // failure leaves no entry to answer from.
        EXPECT_TRUE(IsAllZero(Info(path, 0, false)));
        EXPECT_EQ(context->GetAVFileProbeCount(), probes + 2);
    }
    // The clip itself is good, so the false return comes from the missing output record alone.
    EXPECT_FALSE(context->GetAVFileInfo(clipPath, nullptr, 0, nullptr));
}

// Many threads ask for the same files at once (the project model asks from engine threads); every
// answer is the file's, and the caches stay consistent.
TEST_F(ContextMediaTest, TheCachesAnswerManyThreadsAtOnce)
{
    const QString wav = Wav("threads.wav", 8000, 2, RampSamples(8000, 2));
    const QString video = IndexedClip();
    ASSERT_FALSE(video.isEmpty());
    // These reference answers are taken on one thread before the others start, and they also put
    // the plain entries into the cache.
    SNvAVFileInfo wavInfo, videoInfo;
    ASSERT_TRUE(context->GetAVFileInfo(wav, &wavInfo, 0, nullptr));
    ASSERT_TRUE(context->GetAVFileInfo(video, &videoInfo, 0, nullptr));
    ASSERT_EQ(wavInfo.duration, 1000000);
    ASSERT_GT(videoInfo.duration, 3900000);
    const int32_t interval = context->GetVideoFileKeyframeInterval(video);
    ASSERT_GT(interval, 0);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The file alternates with i + t, so in the same round neighbouring threads ask for
        // different files. Every fifth round passes a non-zero probe flag, which probes instead of
        // using the entry, so probes and hits overlap.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                SNvAVFileInfo info;
                if (!context->GetAVFileInfo((i + t) % 2 ? wav : video, &info, i % 5 == 0 ? 1 : 0, nullptr) ||
                    info.duration != ((i + t) % 2 ? wavInfo.duration : videoInfo.duration))
                    ++wrong;
                INvAVFileExtraInfo* extra = nullptr;
                // Rounds 3, 10 and 17 ask for the full scan, so a partial entry can be replaced
                // while other threads are still using it. Each thread therefore holds its own
                // reference until the release below.
                if (!context->DetectVideoFileKeyframeInterval(video, i % 7 == 3, &extra))
                    ++wrong;
                else if (extra->GetKeyframeInterval() != interval)
                    ++wrong;
                NvReleaseAVFileExtraInfo(&extra);
            }
        });
    }
    // All threads must have ended before the counter is read and before the locals they captured
    // by reference go away.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ---------------------------------------------------------------------------------------------------
// Key-frame information

TEST_F(ContextMediaTest, KeyframeIntervalIsCachedAndAFullScanReplacesAPartialEntry)
{
    // Equal -g and -keyint_min with scene-cut detection off force a key frame at exactly every
    // 12th picture, so the interval and the key-frame times can be stated in advance.
    const QString path =
        RequiredMediaFixture(QStringList{"-f", "lavfi", "-i", IndexedSource(60)} +
                                 QStringList{"-c:v", "libx264", "-g", "12", "-keyint_min", "12",
                                             "-sc_threshold", "0", "-preset", "ultrafast"},
                             "context_gop12.mp4");
    const int64_t probes = context->GetKeyframeProbeCount();
    EXPECT_EQ(context->GetVideoFileKeyframeInterval(path), 12);
    EXPECT_EQ(context->GetVideoFileKeyframeInterval(path), 12);
    EXPECT_EQ(context->GetKeyframeProbeCount(), probes + 1);

    INvAVFileExtraInfo* partial = nullptr;
    // A request without the full scan is satisfied by the entry that the interval question left,
    // so the probe count stays put and no key-frame times are present.
    ASSERT_TRUE(context->DetectVideoFileKeyframeInterval(path, false, &partial));
    EXPECT_FALSE(partial->HasKeyframeTimes());
    EXPECT_EQ(context->GetKeyframeProbeCount(), probes + 1);

    INvAVFileExtraInfo* full = nullptr;
    ASSERT_TRUE(context->DetectVideoFileKeyframeInterval(path, true, &full));
    // `partial` is still held here, so its address cannot have been used again and different
    // pointers really mean different objects. Releasing it earlier would make this comparison
    // worthless.
    EXPECT_NE(full, partial);
    EXPECT_TRUE(full->HasKeyframeTimes());
    EXPECT_EQ(context->GetKeyframeProbeCount(), probes + 2);
    // Both start at a value that is no expected answer, so an output left unwritten is noticed.
    // Picture 13 lies between the key frames at 12 and 24.
    int64_t previous = -2, next = -2;
    EXPECT_TRUE(full->GetKeyframesAround(13 * kFrameUs, &previous, &next));
    EXPECT_EQ(previous, 12 * kFrameUs);
    EXPECT_EQ(next, 24 * kFrameUs);

    // The full entry answers both kinds of question from now on.
    for (bool fullScan : {true, false}) {
        // Getting the same pointer back proves that the partial request did not put a lesser entry
        // in place of the full one. Each successful detection gives a reference, so each pass
        // releases its own.
        INvAVFileExtraInfo* again = nullptr;
        ASSERT_TRUE(context->DetectVideoFileKeyframeInterval(path, fullScan, &again));
        EXPECT_EQ(again, full);
        NvReleaseAVFileExtraInfo(&again);
    }
    EXPECT_EQ(context->GetKeyframeProbeCount(), probes + 2);
    NvReleaseAVFileExtraInfo(&partial);
    NvReleaseAVFileExtraInfo(&full);

    // The project model's host reads the same cache.
    INvAVFileExtraInfo* viaHost = nullptr;
    ASSERT_TRUE(NvGetProjStreamingHost()->DetectVideoFileKeyframeInterval(context, path, true, &viaHost));
    EXPECT_EQ(viaHost->GetKeyframeInterval(), 12);
    NvReleaseAVFileExtraInfo(&viaHost);
    EXPECT_EQ(context->GetKeyframeProbeCount(), probes + 2);
}

TEST_F(ContextMediaTest, KeyframeInformationFollowsARewrittenFileAndFailuresAreLogged)
{
    const QString source12 =
        RequiredMediaFixture(QStringList{"-f", "lavfi", "-i", IndexedSource(60)} +
                                 QStringList{"-c:v", "libx264", "-g", "12", "-keyint_min", "12",
                                             "-sc_threshold", "0", "-preset", "ultrafast"},
                             "context_gop12.mp4");
    // Same pictures and settings as the source above except for the distance between key frames,
    // so the interval tells which file was read.
    const QString source24 =
        RequiredMediaFixture(QStringList{"-f", "lavfi", "-i", IndexedSource(60)} +
                                 QStringList{"-c:v", "libx264", "-g", "24", "-keyint_min", "24",
                                             "-sc_threshold", "0", "-preset", "ultrafast"},
                             "context_gop24.mp4");
    const QString path = folder + "/gop.mp4";
    ASSERT_TRUE(WriteFileBytes(path, ReadFileBytes(source12)));
    EXPECT_EQ(context->GetVideoFileKeyframeInterval(path), 12);
    // The path stays the same while its contents change; an answer of 12 after this would come
    // from the old entry.
    ASSERT_TRUE(WriteFileBytes(path, ReadFileBytes(source24)));
    EXPECT_EQ(context->GetVideoFileKeyframeInterval(path), 24);

    const QString missing = folder + "/missing.mp4";
    CapturedStderr err;
    // The interval has no separate error result: a failed detection is reported as 0, with the
    // reason only in the log line.
    EXPECT_EQ(context->GetVideoFileKeyframeInterval(missing), 0);
    EXPECT_TRUE(err.Take().contains(("DetectVideoFileKeyframeInterval() failed for " + missing).toUtf8()));
    // The file at `path` is valid, so the refusal is due to the null output pointer.
    EXPECT_FALSE(context->DetectVideoFileKeyframeInterval(path, false, nullptr));
}

// ---------------------------------------------------------------------------------------------------
// Thumbnails

TEST_F(ContextMediaTest, IconOperationsBeforeTheIconEngineExistsDoNothing)
{
    CIconRecorderPtr getter(new CIconRecorder);
    // A non-null value that is never dereferenced. It shows that the look-up sets the output to
    // null even when there is no engine to ask.
    SNvIconResult* thumbnail = reinterpret_cast<SNvIconResult*>(1);
    EXPECT_FALSE(context->GetIconFromCache(clipPath, 0, &thumbnail, 0));
    EXPECT_EQ(thumbnail, nullptr);
    context->CancelIconTask(0);
    context->CancelIconTask(5);
    context->CancelIconTasksOfGetter(getter.get());
    // Neither the look-up nor the cancels may create an engine as a side effect; only
    // EnsureIconEngine() or a request does that.
    EXPECT_EQ(context->GetIconEngine(), nullptr);
    EXPECT_EQ(context->GetWaveformEngine(), nullptr);

    EXPECT_TRUE(context->EnsureIconEngine());
    CNvIconEngine* engine = context->GetIconEngine();
    ASSERT_NE(engine, nullptr);
    // Calling it again must keep the existing engine, because a new one would lose the cached
    // thumbnails and queued requests.
    EXPECT_TRUE(context->EnsureIconEngine());
    EXPECT_EQ(context->GetIconEngine(), engine);
    // With the engine made but nothing requested yet, the look-up is an ordinary miss.
    EXPECT_FALSE(context->GetIconFromCache(clipPath, 0, &thumbnail, 0));
    EXPECT_EQ(thumbnail, nullptr);
}

TEST_F(ContextMediaTest, ThumbnailsAskedThroughTheContextShowTheExpectedPicture)
{
    const QString clip = IndexedClip();
    ASSERT_FALSE(clip.isEmpty());
    // Exact thumbnails take the first picture from 100 ms before the time; key-frame ones the key
    // frame the seek lands on (every 30 pictures).
    struct SCase
    {
        int64_t time;
        int exact;
        int key;
    };
    // The rows fit 40000 microseconds per picture. For 1000000 the exact search starts at 900000,
    // or 22.5 pictures, so picture 23 is the first one found; the key-frame seek lands at picture
    // 25 and falls back to 0. For 1520000 it starts at 35.5 and gives 36, while picture 38 falls
    // back to key frame 30.
    const std::vector<SCase> cases = {{0, 0, 0},          {1000000, 23, 0},  {1520000, 36, 30},
                                      {2000000, 48, 30},  {3000000, 73, 60}, {3400000, 83, 60}};
    for (int32_t flags : {0, NV_ICON_FLAG_KEY_FRAME}) {
        Reopen(); // a fresh icon engine and reader for each table
        CIconRecorderPtr getter(new CIconRecorder);
        for (const SCase& c : cases) {
            const CIconRecorder::SDelivery d = Thumbnail(getter.get(), clip, c.time, flags);
            EXPECT_EQ(ImageIndexOf(d.image), flags ? c.key : c.exact) << c.time << " flags " << flags;
            // The delivery carries the time that was asked for, not the time of the picture that
            // was found.
            EXPECT_EQ(d.timestamp, c.time);
            EXPECT_EQ(d.image.size(), QSize(214, 160));
        }
        // The cache answers within one frame at 30 fps, of the same kind only.
        SNvIconResult* cached = nullptr;
        // The other cached times are hundreds of milliseconds away, so only the entry at 2000000
        // can answer. A distance of 33333 is still a hit, and one microsecond more, below, is a
        // miss.
        EXPECT_TRUE(context->GetIconFromCache(clip, 2000000 + 33333, &cached, flags));
        ASSERT_NE(cached, nullptr);
        EXPECT_EQ(ImageIndexOf(cached->image), flags ? 30 : 48);
        // A hit gives the caller a result to release, whereas the misses below give null and leave
        // nothing to release.
        ReleaseIconResult(cached);
        EXPECT_FALSE(context->GetIconFromCache(clip, 2000000 + 33334, &cached, flags));
        EXPECT_EQ(cached, nullptr);
        // The XOR flips the kind of thumbnail while the time matches exactly, so the miss is due
        // to the kind alone.
        EXPECT_FALSE(context->GetIconFromCache(clip, 2000000, &cached, flags ^ NV_ICON_FLAG_KEY_FRAME));
        EXPECT_EQ(cached, nullptr);
    }
}

TEST_F(ContextMediaTest, IconCancelsReachTheEngine)
{
    const QString clip = IndexedClip();
    CBlockingPath block(folder + "/held.mp4");
    ASSERT_TRUE(block.IsMade());
    CIconRecorderPtr held(new CIconRecorder), a(new CIconRecorder), b(new CIconRecorder);
    ASSERT_GT(context->RequestIcon(held.get(), block.Path(), 0, 0), 0);
    // The cancels are only meaningful while their requests are still queued. Waiting until the
    // blocked path is being read keeps the worker busy, so the requests made next cannot be
    // finished before they are cancelled.
    ASSERT_TRUE(block.WaitUntilHeld());

    const int64_t cancelledById = context->RequestIcon(a.get(), clip, 1000000, 0);
    // Shares its getter with the request cancelled by id, so its arrival shows that such a cancel
    // removes one request and not everything of that getter.
    const int64_t kept = context->RequestIcon(a.get(), clip, 2000000, 0);
    const int64_t cancelledByGetter = context->RequestIcon(b.get(), clip, 3000000, 0);
    context->CancelIconTask(cancelledById);
    context->CancelIconTasksOfGetter(b.get());
    block.Release();

    ASSERT_TRUE(WaitWithEvents([&] { return a->Find(kept) != nullptr; }));
    // Everything queued before `kept` has been through the worker by now; a last request behind it.
    const int64_t last = context->RequestIcon(a.get(), clip, 3400000, 0);
    ASSERT_TRUE(WaitWithEvents([&] { return a->Find(last) != nullptr; }));
    EXPECT_EQ(a->Find(cancelledById), nullptr);
    EXPECT_EQ(b->Find(cancelledByGetter), nullptr);
    EXPECT_TRUE(b->deliveries.empty());

    // Cancelling everything (id 0) drops what is queued.
    CBlockingPath again(folder + "/held_again.mp4");
    ASSERT_GT(context->RequestIcon(held.get(), again.Path(), 0, 0), 0);
    ASSERT_TRUE(again.WaitUntilHeld());
    // This time has not been asked for before, so a delivery could only come from the queued
    // request.
    const int64_t dropped = context->RequestIcon(a.get(), clip, 500000, NV_ICON_FLAG_KEY_FRAME);
    context->CancelIconTask(0);
    again.Release();
    // Requested after the cancel, so it must survive it. It also stands behind the dropped one, so
    // once it arrives a missed cancel would already have shown.
    const int64_t after = context->RequestIcon(b.get(), clip, 600000, 0);
    ASSERT_TRUE(WaitWithEvents([&] { return b->Find(after) != nullptr; }));
    EXPECT_EQ(a->Find(dropped), nullptr);
}

TEST_F(ContextMediaTest, IconSizeComesFromTheEnvironmentWhenTheEngineIsMade)
{
    const QString wide = RequiredMediaFixture({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:d=0.2",
                                               "-c:v", "libx264", "-preset", "ultrafast"},
                                              "context_wide.mp4");
    struct SCase
    {
        const char* value; // null: unset
        int32_t side;
        QSize image;
    };
    // The height equals the side. Unset, zero and non-numeric values give 160; 33 is raised to 64
    // and 1000 is lowered to 512; 161 becomes the even 162. The width follows the 16:9 source, as
    // 162 * 16 / 9 = 288.
    const std::vector<SCase> cases = {
        {nullptr, 160, QSize(284, 160)}, {"0", 160, QSize(284, 160)},   {"96", 96, QSize(172, 96)},
        {"33", 64, QSize(114, 64)},      {"161", 162, QSize(288, 162)}, {"1000", 512, QSize(910, 512)},
        {"abc", 160, QSize(284, 160)},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        // Read when the engine is made, not when the context is.
        setenv("NV_ICON_SIZE", "400", 1);
        // The context is made while the variable says 400, a value no row expects, so reading it
        // too early would show up in every row.
        Reopen();
        if (c.value)
            setenv("NV_ICON_SIZE", c.value, 1);
        else
            unsetenv("NV_ICON_SIZE");
        CIconRecorderPtr getter(new CIconRecorder);
        const CIconRecorder::SDelivery d = Thumbnail(getter.get(), wide, 0, 0);
        ASSERT_NE(context->GetIconEngine(), nullptr);
        EXPECT_EQ(context->GetIconEngine()->IconSize(), c.side);
        EXPECT_EQ(d.image.size(), c.image);
        // A later change of the variable leaves the engine as it is.
        setenv("NV_ICON_SIZE", "300", 1);
        // A different time from the first thumbnail, still inside the 0.2 s clip, so the request
        // is not for a picture already delivered.
        EXPECT_EQ(Thumbnail(getter.get(), wide, 120000, 0).image.size(), c.image);
    }
}

// ---------------------------------------------------------------------------------------------------
// Waveforms

TEST_F(ContextMediaTest, PeaksAskedThroughTheContextEqualADirectComputation)
{
    struct SCase
    {
        const char* name;
        int channels;
        int64_t frames;
        int64_t start;
        int64_t count;
        size_t groups;
    };
    // The third row asks for groups 5, 6 and 7 of 48, which are frames 5000 to 7999, so a start
    // offset and a limited count are checked together.
    const std::vector<SCase> cases = {
        {"stereo", 2, 10500, 0, 0, 10}, // whole file: 10 whole groups of 1000
        {"mono", 1, 10500, 0, 0, 10},
        {"stereo_part", 2, 48000, 5, 3, 3},
    };
    EXPECT_EQ(context->GetWaveformEngine(), nullptr);
    CWaveformRecorderPtr getter(new CWaveformRecorder);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int16_t> samples = RampSamples(c.frames, c.channels);
        const QString path = Wav(QString(c.name) + ".wav", 48000, c.channels, samples);
        const CWaveformRecorder::SPeaks peaks =
            Peaks(getter.get(), context->RequestWaveform(getter.get(), path, 1000, c.start, c.count));
        EXPECT_FALSE(peaks.empty);
        EXPECT_EQ(peaks.samplesPerGroup, 1000);
        EXPECT_EQ(peaks.startGroup, c.start);
        // Two values per group, low then high, so 10 groups give 20 values and the part of 3
        // groups gives 6.
        EXPECT_EQ(peaks.left.size(), 2 * c.groups);
        ExpectNear(peaks.left, DirectPeaks(samples, c.channels, 0, 1000, c.start, c.count), "left");
        if (c.channels == 1) {
            // A mono file has no second channel to report, and the right side stays empty instead
            // of repeating the left.
            EXPECT_TRUE(peaks.right.empty());
        } else {
            ExpectNear(peaks.right, DirectPeaks(samples, c.channels, 1, 1000, c.start, c.count), "right");
        }
    }
    CNvWaveformEngine* engine = context->GetWaveformEngine();
    ASSERT_NE(engine, nullptr);

    // A whole file asked again within ±10 samples per group is answered before the call returns.
    const QString stereo = folder + "/stereo.wav";
    const size_t before = getter->calls.size();
    // 1008 is 8 away from the 1000 used in the first row. The size check comes straight after the
    // call with no wait between, because a hit must be delivered during the call.
    const int64_t hit = context->RequestWaveform(getter.get(), stereo, 1008, 0, 0);
    ASSERT_EQ(getter->calls.size(), before + 1);
    EXPECT_EQ(getter->calls.back().id, hit);
    EXPECT_EQ(getter->calls.back().left.size(), 20u);
    EXPECT_EQ(context->GetWaveformEngine(), engine);

    // Refused requests give 0; a file shorter than one group gives nothing but the empty notice.
    EXPECT_EQ(context->RequestWaveform(getter.get(), QString(), 1000, 0, 0), 0);
    EXPECT_EQ(context->RequestWaveform(getter.get(), stereo, 0, 0, 0), 0);
    // 999 frames hold no whole group of 1000, so the request is accepted but there are no peaks to
    // send.
    const QString tiny = Wav("tiny.wav", 48000, 2, RampSamples(999, 2));
    EXPECT_TRUE(Peaks(getter.get(), context->RequestWaveform(getter.get(), tiny, 1000, 0, 0)).empty);
}

TEST_F(ContextMediaTest, AWaveformCancelledThroughTheContextsEngineIsNeverReported)
{
    // The engine is made by the first request, even a refused one.
    CWaveformRecorderPtr getter(new CWaveformRecorder);
    EXPECT_EQ(context->RequestWaveform(getter.get(), QString(), 1000, 0, 0), 0);
    ASSERT_NE(context->GetWaveformEngine(), nullptr);

    CBlockingPath block(folder + "/held.wav");
    ASSERT_TRUE(block.IsMade());
    const QString path = Wav("cancelled.wav", 48000, 2, RampSamples(48000, 2));
    ASSERT_GT(context->RequestWaveform(getter.get(), block.Path(), 1000, 0, 0), 0);
    // As with the icons, the worker has to be held before the next requests are made; otherwise
    // the first might finish before it is cancelled.
    ASSERT_TRUE(block.WaitUntilHeld());
    const int64_t cancelled = context->RequestWaveform(getter.get(), path, 1000, 0, 0);
    // The same file at 500 samples per group, far outside the tolerance of 10, so it is a request
    // of its own. It was made after the cancelled one, so its delivery means the cancelled one had
    // its turn.
    const int64_t kept = context->RequestWaveform(getter.get(), path, 500, 0, 0);
    context->GetWaveformEngine()->CancelTask(cancelled);
    block.Release();
    ASSERT_TRUE(WaitWithEvents([&] { return getter->Find(kept) != nullptr; }));
    EXPECT_EQ(getter->Find(cancelled), nullptr);
}

// ---------------------------------------------------------------------------------------------------
// Fonts and packages

TEST_F(ContextMediaTest, TheTextLayersFontDatabaseIsRegisteredAtSetUp)
{
    INvFontService* fonts = NvGetFontService();
    ASSERT_NE(fonts, nullptr);
    const QString path = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf");
    // Needs this font installed on the machine. The answer is the family name, which does not
    // contain the "Condensed" of the file name.
    EXPECT_EQ(context->RegisterFontFile(path), QStringLiteral("DejaVu Sans"));
}

TEST_F(ContextMediaTest, FontFilesRegisterThroughTheProjectContext)
{
    // Starts with no font service at all and keeps the change to this test, so the service
    // registered at set-up is there for the others.
    CScopedGlobal<INvFontService*> service(NvGetFontService, NvSetFontService, nullptr);
    {
        CapturedStderr err;
        // Without a service the result is an empty family name and a log line that names the file.
        EXPECT_EQ(context->RegisterFontFile(QStringLiteral("/fonts/a.ttf")), QString());
        EXPECT_TRUE(err.Take().contains("Failed to open font file: /fonts/a.ttf"));
    }
    CFakeFontService fonts;
    service.Set(&fonts);
    // The same path that failed above now succeeds, so the failure was not remembered. Of the two
    // families offered, the first is returned.
    EXPECT_EQ(context->RegisterFontFile(QStringLiteral("/fonts/a.ttf")), QStringLiteral("Vantrel Sans"));
    EXPECT_EQ(context->RegisterFontFile(QStringLiteral("/fonts/a.ttf")), QStringLiteral("Vantrel Sans"));
    EXPECT_EQ(fonts.calls, 1); // the project context keeps its own cache by path
    // An empty path gives an empty name even though a working service is set.
    EXPECT_EQ(context->RegisterFontFile(QString()), QString());
}

TEST_F(ContextMediaTest, TheAssetPackageManagerIsTheProjectContexts)
{
    CNvAssetPackageManager* manager = context->GetAssetPackageManager();
    ASSERT_NE(manager, nullptr);
    // The streaming context passes on the project context's manager and does not make a second
    // one, so packages installed through either are seen by both.
    EXPECT_EQ(manager, context->GetProjectContext()->GetAssetPackageManager());
    // The streaming context's set-up registers the package layer: its manager installs under the
    // application-data folder and answers the render threads' look-ups.
    EXPECT_TRUE(manager->GetInstallRoot().endsWith(QLatin1String("/.korvelsdk/assetpackage")))
        << manager->GetInstallRoot().toStdString();
    // Consumers reach the effect look-up through this second interface, so the manager in use has
    // to implement it and not just the base class.
    EXPECT_NE(dynamic_cast<INvAppFxPackageLookup*>(manager), nullptr);

    {
        const CScopedGlobal<NvAssetPackageManagerFactory> factory(NvGetAssetPackageManagerFactory,
                                                                  NvSetAssetPackageManagerFactory,
                                                                  &MakeNamedPackageManager);
        // The manager that already exists is not affected by a new factory, so the context has to
        // be made again while the factory is in place.
        Reopen();
        manager = context->GetAssetPackageManager(); // the project context, made now, asks the factory
    }
    // Checked outside the block, after the scoped factory has ended: the manager was made inside
    // it, and asking again must return that same object and not build another.
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->GetInstallRoot(), QStringLiteral("/packages"));
    EXPECT_EQ(context->GetAssetPackageManager(), manager);
}

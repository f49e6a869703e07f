// The real streaming engine with its real components (video source decoding index-marked clips,
// video processor building and running graphs) over a two-track timeline with a 1 s fade: playback
// hands one composed frame per output time to the output, the seek result at the middle of the fade
// is the CPU cross-fade of its two sources, seeks elsewhere show the expected clip and picture, and
// every video credit is back after the stop.

#include "engine/foundation/nv_platform_event_handler.h"
#include "engine/foundation/nv_thread.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/project/descriptions/nv_engine_timeline_desc.h"
#include "engine/storyboard/nv_storyboard_effect.h"
#include "engine/streaming/nv_streaming_engine.h"
#include "engine/streaming/nv_streaming_engine_state_manager.h"
#include "tests/engine/project/engine_desc_fakes.h"
#include "tests/engine/streaming/streaming_test_support.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/forwarding_component_factory.h"
#include "tests/support/gl_test_environment.h"
#include "tests/support/indexed_clips.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace vantrel::test {
namespace {

// Stream times here count microseconds, so at the 25 fps that Add sets up one picture lasts 40000
// and a second holds 25 of them.
constexpr int64_t kSecond = 1000000;

// The output side of the engine: records the stream time of every frame it is handed, gives the
// credit back at once (as a presenting output does) and reports the end of the stream.
class RecordingOutput : public INvStreamingOutputComponent
{
public:
    explicit RecordingOutput(INvStreamingEngineHost* engine) : m_engine(engine) {}
    CNvThread* Thread() override { return &m_thread; }
    void StartOutput(CNvEngineTimeline*, int64_t, CNvTimeRemapSegments*, bool) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Each start empties the list, so Times() describes the latest playback alone and not the
        // sum of several.
        m_times.clear();
    }
    void QueueFrame(INvVideoFrame* frame, int64_t streamTime, const CNvStreamingVideoFrameInfo*) override
    {
        {
            // The inner scope lets go of the lock before the credit is returned below. The mutex
            // cannot be locked twice by one thread, so a call from the engine back into this
            // object would otherwise hang.
            std::lock_guard<std::mutex> lock(m_mutex);
            // A null frame is noted as -1, a value that matches no expected output time, so the
            // comparison in the playback test fails on it.
            m_times.push_back(frame ? streamTime : -1);
        }
        // Exactly one credit goes back for each frame queued, null or not. A missed one would
        // leave the engine below its video budget after the stop, which StopAndCheckCredits tests
        // for.
        m_engine->ReturnVideoCredit();
    }
    // No frame waits here for its presentation time, so the end can be reported as soon as it is
    // marked.
    void MarkEndOfStream() override { m_engine->NotifyPlaybackEnd(); }
    void PushAudioSamples(INvAudioSamples*, int64_t) override { m_engine->ReturnAudioCredit(); }
    // Nothing is left to give back: QueueFrame and PushAudioSamples have already returned their
    // credits.
    void StopOutput() override {}
    void RequestQuit() override { m_thread.quit(); }
    std::vector<int64_t> Times()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The caller gets a copy made under the lock and can walk through it while further frames
        // are being recorded.
        return m_times;
    }

private:
    INvStreamingEngineHost* m_engine;
    CNvThread m_thread;
    std::mutex m_mutex;
    // One entry per QueueFrame call since the last StartOutput, in call order; guarded by m_mutex.
    std::vector<int64_t> m_times;
};

// The default components, with the recording output in place of the paced one.
class RealComponentsFactory : public ForwardingComponentFactory
{
public:
    using ForwardingComponentFactory::ForwardingComponentFactory;
    INvStreamingOutputComponent* CreateStreamingOutput(INvStreamingEngineHost* e) override
    {
        // The factory keeps a plain pointer so that tests can read the recorded times. It does not
        // delete the output, and a second call would replace the pointer.
        output = new RecordingOutput(e);
        return output;
    }

    RecordingOutput* output = nullptr;
};

// Seek results handed over as host RGBA pictures.
class Grabber : public INvStreamingVideoFrameGrabberCallback
{
public:
    // PictureOf copies four bytes per pixel from plane 0 alone, so the format asked for here has
    // to be a single packed plane of that size.
    int32_t GetPixelFormat() override { return 10; }
    void OnVideoFrameGrabbed(INvVideoFrame* frame, int64_t) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Frames are only ever appended, so Count() never falls. Grab depends on this to tell a
        // new result from the older ones.
        frames.emplace_back(frame);
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.size();
    }
    CNvComPtr<INvVideoFrame> Last()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Before the first result this is an empty pointer, which PictureOf turns into an empty
        // picture and IndexOf then into -1.
        return frames.empty() ? CNvComPtr<INvVideoFrame>() : frames.back();
    }
    std::mutex mutex;
    std::vector<CNvComPtr<INvVideoFrame>> frames;
};

// A picture with its rows packed without padding: rgba holds 4 * width * height bytes, so two
// pictures of equal size can be compared byte by byte. A failed read leaves the size at 0 and the
// vector empty.
struct SPicture
{
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

SPicture PictureOf(INvVideoFrame* frame)
{
    SPicture picture;
    if (!frame)
        return picture;
    SNvImagePosition position{};
    frame->GetImagePosition(&position);
    SNvVideoFramePlanes planes{};
    if (NV_FAILED(frame->GetPlanes(&planes)) || !planes.planes[0])
        return picture;
    picture.width = position.width;
    picture.height = position.height;
    for (int y = 0; y < position.height; ++y) {
        // Rows are stepped by the frame's own pitch but only 4 * width bytes are taken, 1280 for a
        // 320 pixel row, so padding never enters a comparison. The 64-bit product keeps the offset
        // from overflowing.
        const uint8_t* row = planes.planes[0] + int64_t(planes.pitches[0]) * y;
        picture.rgba.insert(picture.rgba.end(), row, row + 4 * position.width);
    }
    return picture;
}

// The index an RGBA picture of an index-marked clip shows, or -1.
int IndexOf(const SPicture& picture)
{
    // Below 8 pixels a block would be 0 wide. This also catches the empty picture of a failed read
    // before its data is touched.
    if (picture.width < 8)
        return -1;
    // The index is marked as eight upright blocks, lowest bit leftmost. At 320 pixels a block is
    // 40 wide and is sampled at its centre, x = 20, 60, 100 and so on, in the middle row, well
    // away from edges blurred by coding or scaling. Picture 75 = 64 + 8 + 2 + 1 has blocks 0, 1, 3
    // and 6 bright.
    const int block = picture.width / 8;
    const uint8_t* row = picture.rgba.data() + size_t(4) * picture.width * (picture.height / 2);
    int index = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const int value = row[4 * (bit * block + block / 2)];
        // The first channel decides the bit: above 160 it is set, up to 90 it is clear. Anything
        // between is not a clean mark, such as the 127 of a black and a white block mixed half and
        // half, and makes the whole index -1.
        if (value > 160)
            index |= 1 << bit;
        else if (value > 90)
            return -1;
    }
    return index;
}

// Every test gets a fresh engine. Add registers a timeline and returns its id, Grab seeks in it
// and returns the picture that arrives, and StopAndCheckCredits closes a test by checking that no
// frame still holds a credit.
class TimelinePlayback : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VANTREL_REQUIRE_GL();
        NvCreateQtEventBridge();
        clip = IndexedClip();
        ASSERT_FALSE(clip.isEmpty());
        engine.reset(NvCreateStreamingEngine(0, &factory));
        ASSERT_TRUE(engine);
        engine->SetCallback(&callback);
        engine->SetImageGrabber(&grabber);
    }
    void TearDown() override
    {
        // The engine is null here when SetUp gave up early or when a test has already destroyed
        // it, as the wipe test does.
        if (engine) {
            engine->SetImageGrabber(nullptr);
            // The engine has to go here and not with the members: clipCallback and fade are
            // declared after it, so they would be destroyed first while timelines that were given
            // their addresses still existed.
            engine.reset();
        }
    }
    int32_t Add(const std::function<void(CNvEngineTimelineDesc&)>& fill)
    {
        CNvEngineTimelineDesc description(SNvVideoResolution{320, 240, 1, 1, 1, 1, 0}, {25, 1}, 1, 44100, 2,
                                          nullptr);
        fill(description);
        const int32_t id = engine->AllocateTimelineId();
        EXPECT_TRUE(engine->AddEngineTimeline(&description, id));
        // Only the video source hears of the timeline, since these tests check pictures and not
        // sound.
        if (INvStreamingVideoSource* source = engine->VideoSource())
            source->AddTimeline(id);
        return id;
    }
    // Pumps the GUI thread until the condition holds; the bound only keeps a broken build from
    // hanging the suite.
    template <typename Condition> bool PumpUntil(Condition condition)
    {
        for (int i = 0; i < 60000 && !condition(); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            NvSleepMilliseconds(1);
        }
        // The condition is evaluated once more after the loop, so it must give the same answer
        // when asked again.
        return condition();
    }
    SPicture Grab(int32_t id, int64_t t)
    {
        // The count is read before the seek, so a result that arrives at once is not missed. Any
        // frame arriving later is taken for this seek's result, so no earlier seek may still be
        // outstanding.
        const size_t before = grabber.Count();
        EXPECT_TRUE(engine->SeekTimeline(id, t, 7, SNvVideoResolution{320, 240, 1, 1, 1, 1, 0}, 1));
        EXPECT_TRUE(PumpUntil([&] { return grabber.Count() > before; }));
        return PictureOf(grabber.Last().Get());
    }
    void StopAndCheckCredits(const char* step)
    {
        SCOPED_TRACE(step);
        engine->Stop(0);
        // The stop may still be under way when Stop returns. Credits are compared only once the
        // state is reached, because frames in flight hold theirs until then.
        EXPECT_TRUE(PumpUntil([&] { return engine->GetState() == NV_STREAMING_STATE_STOPPED; }));
        EXPECT_EQ(engine->GetVideoCredits(), engine->GetVideoBudget());
    }

    RealComponentsFactory factory{NvGetStreamingComponentFactory()};
    CallLog log;
    RecordingEngineCallback callback{&log};
    Grabber grabber;
    // Declared after the factory, log, callback and grabber that it is given pointers to, so that
    // it is destroyed before them.
    std::unique_ptr<CNvStreamingEngine> engine;
    QString clip;
    FakeClipCallback clipCallback;
    FakeTransitionCallback fade;
};

// A→B with a 1 s fade over [2.5 s, 3.5 s) on the first track; C over [3.6 s, 5 s) on the second.
void FillTwoTrackTimeline(CNvEngineTimelineDesc& d, const QString& clip, SNvClipCallback* callback,
                          SNvTransitionCallback* fade)
{
    const int32_t first = d.AddTrack(nullptr);
    d.AddClipToTrack(first, clip, 0, 3 * kSecond, 0, 3 * kSecond, false, callback, 0);
    // B shows its source 1.5 s behind the timeline: 3.52 s shows source 2.02 s, which is picture
    // 50.
    d.AddClipToTrack(first, clip, 3 * kSecond, 5 * kSecond, 1500000, 3500000, false, callback, 0);
    // The fade reaches half a second to each side of the cut at 3 s, so it needs A's source up to
    // 3.5 s, past its trim out, and B's from 1 s, before its trim in.
    d.AddTransitionToTrack(first, 0, 2500000, 3500000, QStringLiteral("video fade"), fade, {});
    const int32_t second = d.AddTrack(nullptr);
    // C starts its source afresh at 3.6 s, so timeline 4 s shows source 0.4 s, picture 10, where B
    // below it would show picture 62.
    d.AddClipToTrack(second, clip, 3600000, 5 * kSecond, 0, 1400000, false, callback, 0);
}

TEST_F(TimelinePlayback, PlaybackHandsOneComposedFramePerOutputTimeAndEnds)
{
    const int32_t id = Add([&](CNvEngineTimelineDesc& d) { FillTwoTrackTimeline(d, clip, &clipCallback, &fade); });
    ASSERT_TRUE(engine->PlaybackTimeline(id, 0, 5 * kSecond, 7, SNvVideoResolution{320, 240, 1, 1, 1, 1, 0}, false,
                                         nullptr, 0));
    ASSERT_TRUE(PumpUntil([&] { return log.Count("cb OnPlaybackReachedEnd") == 1; }));
    // The test never calls Stop: the engine has to reach the stopped state by itself after the end
    // of the stream.
    EXPECT_TRUE(PumpUntil([&] { return engine->GetState() == NV_STREAMING_STATE_STOPPED; }));
    const std::vector<int64_t> times = factory.output->Times();
    ASSERT_EQ(times.size(), 125u) << "one frame per output time of [0, 5 s) at 25 fps";
    // The last entry, k = 124, must be 4960000. A gap, a repeat or a swapped pair of frames shows
    // up as a wrong time at its position.
    for (size_t k = 0; k < times.size(); ++k)
        EXPECT_EQ(times[k], int64_t(k) * 40000) << k;
    EXPECT_EQ(engine->GetVideoCredits(), engine->GetVideoBudget());
}

TEST_F(TimelinePlayback, ASeekInTheFadeIsTheCrossFadeOfItsSourcesAndOtherSeeksShowTheirClip)
{
    const int32_t id = Add([&](CNvEngineTimelineDesc& d) { FillTwoTrackTimeline(d, clip, &clipCallback, &fade); });
    // The two sources of the fade at 3 s, alone: A at 3 s (picture 75), B at 1.5 s (picture 37).
    const int32_t onlyA = Add([&](CNvEngineTimelineDesc& d) {
        // A runs on to 4 s here, because in the other timeline it is cut at 3 s, the very time
        // being compared.
        d.AddClipToTrack(d.AddTrack(nullptr), clip, 0, 4 * kSecond, 0, 4 * kSecond, false, &clipCallback, 0);
    });
    const int32_t onlyB = Add([&](CNvEngineTimelineDesc& d) {
        // Starting source 0 at 1.5 s gives the same offset as B has in the fade, so 3 s shows
        // source 1.5 s: 37.5 pictures in, hence picture 37.
        d.AddClipToTrack(d.AddTrack(nullptr), clip, 1500000, 4 * kSecond, 0, 2500000, false, &clipCallback, 0);
    });

    const SPicture a = Grab(onlyA, 3 * kSecond);
    const SPicture b = Grab(onlyB, 3 * kSecond);
    EXPECT_EQ(IndexOf(a), 75);
    EXPECT_EQ(IndexOf(b), 37);
    const SPicture mixed = Grab(id, 3 * kSecond);
    // The loops below index all three pictures with one counter, so unequal sizes have to end the
    // test here.
    ASSERT_EQ(mixed.rgba.size(), a.rgba.size());
    ASSERT_EQ(mixed.rgba.size(), b.rgba.size());
    ASSERT_FALSE(mixed.rgba.empty());
    int sourcesApart = 0;
    for (size_t i = 0; i < a.rgba.size(); ++i)
        sourcesApart = std::max(sourcesApart, std::abs(int(a.rgba[i]) - int(b.rgba[i])));
    EXPECT_GT(sourcesApart, 100) << "the two sources must differ for the mix to tell anything";
    int worst = 0;
    for (size_t i = 0; i < mixed.rgba.size(); ++i) {
        // At 3 s the fade from 2.5 s to 3.5 s is half done, so the weight is 0.5: 200 in A and 40
        // in B should give 120.
        const double expected = a.rgba[i] + (double(b.rgba[i]) - a.rgba[i]) * 0.5;
        worst = std::max(worst, int(std::lround(std::fabs(mixed.rgba[i] - expected))));
    }
    EXPECT_LE(worst, 2) << "the fade at its middle is the mean of its two sources";

    struct SCase
    {
        int64_t time;
        int index;
        const char* what;
    };
    // 3.52 s lies in the short gap between the end of the fade at 3.5 s and the start of C at 3.6
    // s, the one stretch where B is seen alone.
    const SCase cases[] = {
        {1 * kSecond, 25, "A alone"},
        {2 * kSecond, 50, "A before the fade"},
        {3520000, 50, "B after the fade"},
        {4 * kSecond, 10, "C over B"},
        {0, 0, "the first picture"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IndexOf(Grab(id, c.time)), c.index);
    }
    StopAndCheckCredits("after the seeks");
    EXPECT_EQ(engine->VideoProcessor() != nullptr, true);
}

TEST_F(TimelinePlayback, SeekStormsAndStopStartStormsLeaveTheEngineStoppedWithEveryCredit)
{
    const int32_t id = Add([&](CNvEngineTimelineDesc& d) { FillTwoTrackTimeline(d, clip, &clipCallback, &fade); });
    const SNvVideoResolution size{320, 240, 1, 1, 1, 1, 0};
    CapturedStderr quiet; // stops interrupt reads mid-seek, which the source logs
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(engine->PlaybackTimeline(id, round * 500000, 5 * kSecond, 7, size, false, nullptr, 0));
        PumpUntil([&] { return factory.output->Times().size() > 3; });
        // The seeks go out back to back, from 0 to 4.07 s, without waiting for results, so later
        // ones overtake earlier ones while playback is being left.
        for (int k = 0; k < 12; ++k)
            engine->SeekTimeline(id, (k * 370000) % (5 * kSecond), 7, size, k % 3 == 0 ? 1 : 0);
        // A single pass over the event queue, not a wait: the stop is meant to land while seeks
        // may still be in progress.
        QCoreApplication::processEvents();
        StopAndCheckCredits("after a storm");
        EXPECT_EQ(engine->GetState(), NV_STREAMING_STATE_STOPPED);
    }
    // A seek after the storms still shows the right picture.
    const size_t grabs = grabber.Count();
    EXPECT_EQ(IndexOf(Grab(id, 1 * kSecond)), 25);
    EXPECT_GT(grabber.Count(), grabs);
    StopAndCheckCredits("at the end");
}

// A top track that fills the picture with an opaque video hides the track under it (whose picture
// is then not even uploaded): the composite is the top picture to the bit, as the top track alone
// shows it. A top track that is not opaque everywhere (a picture with a transparent half) is drawn
// over the track under it, which shows through.
TEST_F(TimelinePlayback, ATopTrackHidesTheTrackUnderItOnlyWhereItIsOpaque)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString half = folder.filePath("half.png");
    // The left half is fully transparent and the right half opaque, with green rising from 40 to
    // 159 down the picture so that a shifted or flipped row would show.
    QImage picture(320, 240, QImage::Format_ARGB32);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            picture.setPixel(x, y, x < 160 ? qRgba(0, 0, 0, 0) : qRgba(200, 40 + y / 2, 90, 255));
    ASSERT_TRUE(picture.save(half));
    // Each call opens a new track, and later tracks lie over earlier ones, so the order of calls
    // is the stacking order. A source start of one second puts a track 25 pictures ahead.
    const auto track = [&](CNvEngineTimelineDesc& d, const QString& path, int64_t in) {
        d.AddClipToTrack(d.AddTrack(nullptr), path, 0, 3 * kSecond, in, in + 3 * kSecond, false,
                         &clipCallback, 0);
    };
    const int32_t both = Add([&](CNvEngineTimelineDesc& d) {
        track(d, clip, 0);
        track(d, clip, kSecond);
    });
    const int32_t topOnly = Add([&](CNvEngineTimelineDesc& d) { track(d, clip, kSecond); });
    const int32_t bottomOnly = Add([&](CNvEngineTimelineDesc& d) { track(d, clip, 0); });
    const int32_t halfOver = Add([&](CNvEngineTimelineDesc& d) {
        track(d, clip, 0);
        d.AddImageClipToTrack(d.AddTrack(nullptr), half, 0, 3 * kSecond, &clipCallback);
    });
    const int32_t halfOnly = Add([&](CNvEngineTimelineDesc& d) {
        d.AddImageClipToTrack(d.AddTrack(nullptr), half, 0, 3 * kSecond, &clipCallback);
    });

    // These times give bottom pictures 0, 12, 25 and 51 and top pictures 25, 37, 50 and 76, so the
    // index alone tells which track is seen.
    for (int64_t t : {int64_t(0), int64_t(480000), kSecond, 2 * kSecond + 40000}) {
        SCOPED_TRACE(t);
        const SPicture top = Grab(topOnly, t);
        const SPicture bottom = Grab(bottomOnly, t);
        const int index = int(t / 40000);
        ASSERT_EQ(IndexOf(bottom), index);
        ASSERT_EQ(IndexOf(top), index + 25);
        const SPicture composite = Grab(both, t);
        EXPECT_EQ(IndexOf(composite), index + 25);
        ASSERT_EQ(composite.rgba.size(), top.rgba.size());
        EXPECT_TRUE(composite.rgba == top.rgba) << "the hiding top track, to the bit";

        const SPicture lone = Grab(halfOnly, t);
        const SPicture over = Grab(halfOver, t);
        ASSERT_EQ(lone.rgba.size(), bottom.rgba.size());
        ASSERT_EQ(over.rgba.size(), bottom.rgba.size());
        int uncovered = 0;
        int worst = 0;
        for (size_t i = 0; i < over.rgba.size(); i += 4) {
            const int alpha = lone.rgba[i + 3];
            // Counting the fully transparent pixels proves that the lone picture kept its alpha.
            // Were it opaque everywhere, the formula below would never involve the track
            // underneath.
            uncovered += alpha == 0 ? 1 : 0;
            for (size_t ch = 0; ch < 4; ++ch) {
                // The usual "over" sum, with the colours of the lone picture already scaled by its
                // alpha. Alpha 0 leaves the bottom value as it is, alpha 255 removes it.
                const double expected = lone.rgba[i + ch] + bottom.rgba[i + ch] * (255 - alpha) / 255.0;
                worst = std::max(worst, int(std::lround(std::fabs(over.rgba[i + ch] - expected))));
            }
        }
        EXPECT_GT(uncovered, 0) << "the picture's transparent half";
        EXPECT_LE(worst, 1) << "the picture over the track under it";
    }
    StopAndCheckCredits("after the grabs");
}

// The storyboard wipe as a timeline transition: a dip to black between a red and a blue picture
// clip, its mask (white from half-way) and overlay (a black card peaking in the middle) read from
// description files; the transition's own descriptor and context come from its callback.
class WipeTransitionCallback : public FakeTransitionCallback
{
public:
    // The two file names must be set before a timeline uses the transition, because they are
    // handed over from here. The base class then fills in the rest and its answer is returned.
    bool FillEffectSettings(INvEffectSettings* settings) override
    {
        settings->SetStringParam(100, maskFile);
        settings->SetStringParam(200, overlayFile);
        return FakeTransitionCallback::FillEffectSettings(settings);
    }
    QString maskFile;
    QString overlayFile;
};

TEST_F(TimelinePlayback, AStoryboardWipeDipsToBlackBetweenItsClips)
{
    // The effect has to be registered before a descriptor for "storyboard wipe" can be created
    // below.
    NvRegisterStoryboardEffects();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto solid = [&](const char* name, QColor colour, int w, int h) {
        QImage image(w, h, QImage::Format_RGBA8888);
        image.fill(colour);
        EXPECT_TRUE(image.save(folder.filePath(name)));
        return folder.filePath(name);
    };
    const QString red = solid("red.png", Qt::red, 320, 240);
    const QString blue = solid("blue.png", Qt::blue, 320, 240);
    // The cards are only 8 by 8; the descriptions stretch them to the full 320 by 240 and name
    // them without a path, so they lie in the same folder as the description files.
    solid("white.png", Qt::white, 8, 8);
    solid("black.png", Qt::black, 8, 8);
    const auto write = [&](const char* name, const char* text) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return folder.filePath(name);
    };
    WipeTransitionCallback wipe;
    wipe.maskFile = write("wipemask.xml",
                          "<storyboard sceneWidth=\"320\" sceneHeight=\"240\">"
                          "<track source=\"black.png\" width=\"320\" height=\"240\" clipDuration=\"500\"/>"
                          "<track source=\"white.png\" width=\"320\" height=\"240\" clipStart=\"500\" "
                          "clipDuration=\"500\"/></storyboard>");
    // The 1000 time units span the transition from 2.5 s to 3.5 s. The card is fully opaque from
    // 460 to 540, so 3 s, at 500, is black, while 2.52 s and 3.48 s, at 20 and 980, fall where its
    // opacity is 0.
    wipe.overlayFile = write("wipeoverlay.xml",
                             "<storyboard sceneWidth=\"320\" sceneHeight=\"240\">"
                             "<track source=\"black.png\" width=\"320\" height=\"240\" clipDuration=\"1000\">"
                             "<effect name=\"transform\"><animation paramName=\"opacity\">"
                             "<key time=\"0\" value=\"0\"/><key time=\"300\" value=\"0\"/>"
                             "<key time=\"460\" value=\"1\"/><key time=\"540\" value=\"1\"/>"
                             "<key time=\"700\" value=\"0\"/><key time=\"1000\" value=\"0\"/>"
                             "</animation></effect></track></storyboard>");
    ASSERT_EQ(NvCreateVideoEffectDescriptor("storyboard wipe", &wipe.descriptor), NV_NOERROR);
    ASSERT_EQ(wipe.descriptor->CreateEffectContext(1, &wipe.main), NV_NOERROR);

    const int32_t id = Add([&](CNvEngineTimelineDesc& d) {
        const int32_t track = d.AddTrack(nullptr);
        d.AddImageClipToTrack(track, red, 0, 3 * kSecond, &clipCallback);
        d.AddImageClipToTrack(track, blue, 3 * kSecond, 5 * kSecond, &clipCallback);
        d.AddTransitionToTrack(track, 0, 2500000, 3500000, QStringLiteral("storyboard wipe"), &wipe, {});
    });
    // Counts the pixels that are more than 4 levels off in red, green or blue; alpha is not
    // compared. An empty picture gives -1, so a failed grab cannot pass as having no wrong pixels.
    const auto all = [](const SPicture& p, int r, int g, int b) {
        int off = 0;
        for (size_t i = 0; i + 3 < p.rgba.size(); i += 4)
            off += std::abs(p.rgba[i] - r) > 4 || std::abs(p.rgba[i + 1] - g) > 4 || std::abs(p.rgba[i + 2] - b) > 4;
        return p.rgba.empty() ? -1 : off;
    };
    EXPECT_EQ(all(Grab(id, 2 * kSecond), 255, 0, 0), 0) << "before the transition";
    EXPECT_EQ(all(Grab(id, 2520000), 255, 0, 0), 0) << "at its start";
    EXPECT_EQ(all(Grab(id, 3 * kSecond), 0, 0, 0), 0) << "half-way, under the black card";
    EXPECT_EQ(all(Grab(id, 3480000), 0, 0, 255), 0) << "at its end";
    EXPECT_EQ(all(Grab(id, 4 * kSecond), 0, 0, 255), 0) << "after it";
    StopAndCheckCredits("after the wipe");
    // The engine goes first, while the context, the descriptor and the local callback it was given
    // still exist. The context then frees its resources before its reference is released, and the
    // descriptor that made it comes last.
    engine.reset();
    wipe.main->ReleaseResourcesOnce();
    wipe.main->Release();
    wipe.descriptor->Release();
}

} // namespace
} // namespace vantrel::test

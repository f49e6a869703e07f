// The export feed driven through the real engine's compile request: a recording video processor
// posts host frames and a recording audio source posts mixed blocks while the engine compiles, and
// the real feed writes them through the FFmpeg export writer. The written files are read back with
// ffprobe and ffmpeg.

#include "engine/audio/nv_audio_effect_members.h"
#include "engine/effects/nv_render_video_effect.h"
#include "engine/effects/nv_thread_render_context.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_platform_event_handler.h"
#include "engine/media/frames/nv_host_audio_samples.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/project/descriptions/nv_engine_timeline.h"
#include "engine/project/descriptions/nv_engine_timeline_desc.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/opengl/nv_opengl_context.h"
#include "engine/media/convert/nv_layout_convert.h"
#include "engine/media/frames/nv_frame_conform_helpers.h"
#include "engine/output/nv_ffmpeg_file_writer.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "engine/render/abstraction/zeb_device.h"
#include "engine/streaming/nv_streaming_file_writer.h"
#include "tests/engine/render/render_test_support.h"
#include "tests/engine/streaming/streaming_test_support.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/gl_test_environment.h"
#include "tests/support/inert_engine_host.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/media_probe.h"
#include "tests/support/test_environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cmath>
#include <csignal>
#include <map>
#include <sys/resource.h>

using namespace vantrel::test;

namespace {

// Event type that both producers post to themselves to go on after they found no credit. Their
// OnEvent handlers resume on it with the counters as they stand, whereas their own start event
// sets the counters anew.
constexpr uint16_t kContinue = 1998;

// Frames of the export: RGBA or YUV 4:2:0 host frames whose content follows their index.
CNvComPtr<INvVideoFrame> MakeFrame(int32_t format, int width, int height, int index, bool noise)
{
    // Made once, on the first call, and kept for the rest of the process. The producer's thread
    // and the thread of PicturesOfThePackedDownload both come through here, and C++ guarantees
    // that a local static is initialised only once even then.
    static INvVideoFrameAllocator* allocator = [] {
        INvVideoFrameAllocator* made = nullptr;
        NvCreateHostVideoFrameAllocator(0, &made);
        return made;
    }();
    SNvImagePosition position{width, height, 0, 0};
    SNvRational one{1, 1};
    CNvComPtr<INvVideoFrame> frame;
    allocator->AllocateVideoFrame(format, &position, &one, &one, 0, frame.ReleaseAndGetAddressOf());
    if (!frame)
        return frame;
    SNvVideoFramePlanes planes{};
    frame->GetPlanes(&planes);
    // The seed depends only on the index, so the same index gives the same noise in every run. The
    // unsigned arithmetic wraps on purpose, and the top byte is taken because the low bits of such
    // a generator repeat after a short period.
    uint32_t seed = 0x9e3779b9u * uint32_t(index + 1);
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return uint8_t(seed >> 24);
    };
    // Rows are reached through the pitch, which may be larger than the width. In RGBA, red follows
    // the column and the index, green the row and blue the index: picture 24 has red 159 + 96 =
    // 255 in column 159 and blue 192 everywhere. A picture that is flipped, shifted or out of turn
    // therefore differs from the expected one.
    for (int y = 0; y < height; ++y) {
        if (format == NV_PIXFMT_RGBA) {
            uint8_t* row = planes.planes[0] + ptrdiff_t(y) * planes.pitches[0];
            for (int x = 0; x < width; ++x) {
                row[4 * x] = uint8_t(x + 4 * index);
                row[4 * x + 1] = uint8_t(y);
                row[4 * x + 2] = uint8_t(8 * index);
                row[4 * x + 3] = 255;
            }
        } else {
            uint8_t* row = planes.planes[0] + ptrdiff_t(y) * planes.pitches[0];
            // Without noise the sum wraps at 256: column 159, row 119 of picture 24 gives 374,
            // stored as 118.
            for (int x = 0; x < width; ++x)
                row[x] = noise ? next() : uint8_t(x + y + 4 * index);
        }
    }
    // The argument of memset is evaluated once per row, so noise gives each chroma row one random
    // value. Without noise both planes hold 128, which is grey. Halves are rounded up, so a height
    // of 121 has 61 chroma rows.
    if (format == NV_PIXFMT_YUV420P) {
        for (int p = 1; p < 3; ++p)
            for (int y = 0; y < (height + 1) / 2; ++y)
                memset(planes.planes[p] + ptrdiff_t(y) * planes.pitches[p], noise ? next() : 128,
                       size_t(width + 1) / 2);
    }
    return frame;
}

// A 4:2:0 frame of one colour (the same YUV everywhere), marked with a matrix and range.
constexpr uint8_t kFlatYuv[3] = {120, 90, 180};
// Overwrites whatever MakeFrame drew. The bytes are the same for every matrix and range, so the
// colour they stand for depends on the mark alone, and a conversion that ignores the mark gives a
// different result.
void PaintFlatYuv420(INvVideoFrame* frame, int width, int height, int32_t matrix, bool fullRange)
{
    SNvVideoFramePlanes planes{};
    frame->GetPlanes(&planes);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < (p ? (height + 1) / 2 : height); ++y)
            memset(planes.planes[p] + ptrdiff_t(y) * planes.pitches[p], kFlatYuv[p],
                   size_t(p ? (width + 1) / 2 : width));
    NvSetYuvColorSpace(frame, matrix, fullRange ? 1 : 0);
}

// Stores one sample, given as -1 to 1. The interleaved formats keep all channels in plane 0, so
// sample 3 of channel 1 in stereo is element 7; the planar ones have a plane per channel. For 16
// bits 0.5 becomes 16384, and values beyond the range would not fit. Any other format is left
// unwritten.
void WriteSample(uint8_t* const* planes, int32_t format, int channels, int index, int channel, double value)
{
    switch (format) {
    case NV_SAMPLEFMT_S16:
        reinterpret_cast<int16_t*>(planes[0])[index * channels + channel] =
            int16_t(std::lround(value * 32767));
        break;
    case NV_SAMPLEFMT_S16P:
        reinterpret_cast<int16_t*>(planes[channel])[index] = int16_t(std::lround(value * 32767));
        break;
    case NV_SAMPLEFMT_FLT:
        reinterpret_cast<float*>(planes[0])[index * channels + channel] = float(value);
        break;
    case NV_SAMPLEFMT_FLTP:
        reinterpret_cast<float*>(planes[channel])[index] = float(value);
        break;
    default:
        break;
    }
}

// Video processor: from the start of a compile run it posts `frames` frames at `fps`, taking a
// credit for each as the real processor does; with holdAfter it stops producing after that many.
class ProducingProcessor : public FakeComponent, public INvStreamingVideoProcessor
{
public:
    // Takes ownership of the parameters, which are put into m_params at once.
    ProducingProcessor(CallLog* log, INvStreamingEngineHost* engine, SZebOglContextInitParams* params)
        : FakeComponent("processor", log, engine, 1000), m_params(params)
    {
        // Ends production for this run: Produce tests the flag before each frame, so a continue
        // event still in the queue does nothing, and only a new run sets it again.
        onRequest = [this] { m_producing = false; };
    }
    CNvObject* Object() override { return this; }
    void PostNotifyFrame(INvVideoFrame*, int32_t, int64_t, int64_t, CNvSourceVideoFrameDesc*) override {}
    void PostNotifyTimeline(int32_t, int32_t, int32_t, void*) override {}
    void PostStreamingOperation(SNvStreamingOperation*) override {}
    void PostCleanupEffectContextEvent(INvEffectContext*) override {}
    void PostReleaseEffectContextCaches(INvEffectContext*) override {}
    // May be called from another thread while Produce runs, hence the atomic. Leaving the loop
    // because of it queues no continue event, so clearing the flag does not by itself restart
    // production.
    void SetStoppingFlag(bool stopping) override { m_stopping.store(stopping); }
    void PostSourceEndEvent() override {}

    // The settings are atomics so that a test can change them from its own thread. Produce reads
    // them anew for each frame, so a test sets them before it starts the export.
    std::atomic<int> frames{25};
    std::atomic<int> fps{25};
    std::atomic<int> width{160};
    std::atomic<int> height{120};
    std::atomic<int32_t> format{NV_PIXFMT_RGBA};
    // The default of -1 never matches, as m_next counts up from 0.
    std::atomic<int> holdAfter{-1};
    std::atomic<bool> noise{false};
    // When set: YUV 4:2:0 frames of one flat colour, marked with this matrix (and range).
    std::atomic<int32_t> flatMatrix{-1};
    std::atomic<bool> flatFullRange{false};
    // Posts GPU frames uploaded on this thread, as the real processor does.
    std::atomic<bool> gpu{false};
    // Counted after the engine has been given the frame, so a test that sees 5 here knows that
    // five frames were handed over. Starts again at 0 with each run.
    std::atomic<int> posted{0};

protected:
    void OnEvent(CNvEvent* event) override
    {
        // A new run starts again at picture 0 and so at time 0; a continue event goes on from
        // m_next. Everything else is ignored.
        if (event->type() == NV_VIDEO_PROCESSOR_EVENT_NEW_RUN) {
            m_next = 0;
            m_producing = true;
            posted = 0;
        } else if (event->type() != kContinue) {
            return;
        }
        Produce();
    }

private:
    // Posts frames until it is stopped, held, finished or out of credits. With 25 frames at 25 fps
    // it posts times 0 to 960000 microseconds, and the next round reports the end of the stream. A
    // credit is taken only once it is certain that a frame is due.
    void Produce()
    {
        while (m_producing && !m_stopping.load()) {
            // Holding reports no end and queues no continue event, so to the engine the stream is
            // still open but silent. The tests use this to stop or fail an export at a known
            // picture.
            if (m_next == holdAfter.load())
                return;
            // Tested before a credit is taken, so the end can be reported even when none is left
            // and no credit is lost on it. With frames at 0 this is the very first step, which is
            // how an export without video gets its end.
            if (m_next >= frames.load()) {
                m_producing = false;
                m_engine->NotifyVideoStreamEnd();
                return;
            }
            // Returns to the event loop instead of waiting here, so that other events for this
            // object, a request to stop among them, are handled between two attempts. The short
            // sleep keeps the retries from using a whole processor core.
            if (!m_engine->TryTakeVideoCredit()) {
                NvSleepMilliseconds(1);
                CNvObject::postEvent(this, new CNvEvent(kContinue));
                return;
            }
            CNvComPtr<INvVideoFrame> frame = MakeFrame(format, width, height, m_next, noise);
            if (frame && flatMatrix >= 0 && format == NV_PIXFMT_YUV420P)
                PaintFlatYuv420(frame.Get(), width, height, flatMatrix, flatFullRange);
            // No frame goes to the engine in this case, so the credit taken above has to be given
            // back here. The failure is only recorded, and the return ends production for the run.
            if (gpu && !(frame = Upload(frame.Get()))) {
                ADD_FAILURE() << "no GPU frame could be made";
                m_engine->ReturnVideoCredit();
                m_producing = false;
                return;
            }
            // Worked out from the index each time, so the truncation does not add up: at 25 fps
            // picture 3 is at 120000, and at 30 fps picture 1 is at 33333 and picture 3 at exactly
            // 100000.
            const int64_t time = int64_t(m_next) * 1000000 / fps;
            // The credit goes along with the frame and is not returned here. ExpectBudgetsWhole
            // checks after the export that every one has come back.
            m_engine->OnProcessedVideoFrame(frame.Get(), time, nullptr, 0, nullptr, 0);
            ++m_next;
            ++posted;
        }
    }

    // Copies a host frame to the GPU, or returns null. The render context is set up on the first
    // call because an OpenGL context is current per thread, and this is the thread that uses it. A
    // context whose setup failed is not set up again; later calls only ask whether it is ready.
    CNvComPtr<INvVideoFrame> Upload(INvVideoFrame* host)
    {
        if (!m_renderContext) {
            m_renderContext = std::make_unique<CNvThreadRenderContext>();
            if (m_params && m_params->glContext && !m_params->glContext->IsValid())
                m_params->glContext->Create(0);
            if (!m_renderContext->Setup(m_params.get(), 64ull << 20, false))
                return nullptr;
        }
        if (!m_renderContext->IsReady())
            return nullptr;
        CNvComPtr<INvVideoFrame> frame;
        if (NV_FAILED(NvUploadVideoFrameToGpu(host, m_renderContext->ResourceManager(),
                                              frame.ReleaseAndGetAddressOf())))
            return nullptr;
        return frame;
    }

    // Declared before the render context, which was set up with a plain pointer to it: members are
    // destroyed in reverse order, so the context goes first.
    std::unique_ptr<SZebOglContextInitParams> m_params;
    std::unique_ptr<CNvThreadRenderContext> m_renderContext;
    int m_next = 0;
    bool m_producing = false;
    std::atomic<bool> m_stopping{false};
};

// Audio source: from its start event it posts blocks of `blockSize` samples of a 440 Hz tone in the
// timeline's audio format up to the end of the export, then the end of its stream.
class ProducingAudioSource : public FakeComponent, public INvStreamingAudioSource
{
public:
    ProducingAudioSource(CallLog* log, INvStreamingEngineHost* engine)
        : FakeComponent("audio", log, engine, 1001)
    {
        onRequest = [this] { m_producing = false; };
        NvCreateHostAudioSamplesAllocator(m_allocator.ReleaseAndGetAddressOf());
    }
    CNvObject* Object() override { return this; }
    void SetStopping(bool stopping) override { m_stopping.store(stopping); }
    void AddTimeline(int32_t) override {}
    bool RemoveTimeline(int32_t) override { return true; }

    // In samples per channel. At 44100 Hz the default of 441 is exactly 10 ms, and it does not
    // divide the 1024 samples of an AAC frame, so the feed has to regroup the blocks.
    std::atomic<int> blockSize{441};
    // Off: the stream ends at once (an export without audio).
    std::atomic<bool> enabled{true};
    // When positive: the audio ends there, before the export's end.
    std::atomic<int64_t> endsAt{-1};

protected:
    void OnEvent(CNvEvent* event) override
    {
        // Takes the sample format from the timeline named in the event and turns the start time
        // into a sample position: 500000 microseconds at 44100 Hz is sample 22050. Times from then
        // on are derived from that position.
        if (event->type() == NV_AUDIO_SOURCE_EVENT_START_PLAYBACK) {
            auto* start = static_cast<CNvAudioSourceStartPlaybackEvent*>(event);
            CNvEngineTimeline* timeline = m_engine->GetEngineTimeline(start->timelineId());
            if (!timeline)
                return;
            m_format = timeline->TimelineAudioFormat();
            m_sample = start->start() * m_format.sampleRate / 1000000;
            // When switched off, the end equals the start, so the first round of Produce reports
            // the end of the stream without posting a block.
            m_end = enabled ? start->end() : start->start();
            // Can only shorten the stream, never extend it past the export's end.
            if (endsAt > 0)
                m_end = std::min<int64_t>(m_end, endsAt);
            m_producing = true;
        } else if (event->type() != kContinue) {
            return;
        }
        Produce();
    }

private:
    void Produce()
    {
        while (m_producing && !m_stopping.load()) {
            // Adding half the sample rate rounds to the nearest microsecond: sample 1024 at 44100
            // Hz lies at 23219.95 and becomes 23220. Since the position is counted in samples, the
            // rounding never accumulates from block to block.
            const int64_t time = (m_sample * 1000000 + m_format.sampleRate / 2) / m_format.sampleRate;
            // Only the start of a block is compared with the end, and blocks are not cut. For one
            // second, 441-sample blocks stop at exactly 44100 samples, but with 1024-sample blocks
            // the one starting at sample 44032 (998458 microseconds) is still posted whole, which
            // makes 45056 samples.
            if (time >= m_end) {
                m_producing = false;
                m_engine->NotifyAudioSourceEnd();
                return;
            }
            if (!m_engine->TryTakeAudioCredit()) {
                NvSleepMilliseconds(1);
                CNvObject::postEvent(this, new CNvEvent(kContinue));
                return;
            }
            const int count = blockSize.load();
            CNvComPtr<INvAudioSamples> block;
            m_allocator->AllocateAudioSamples(m_format.sampleFormat, m_format.sampleRate, count,
                                              m_format.channelCount, block.ReleaseAndGetAddressOf());
            SNvAudioSamplesPlanes planes{};
            block->GetPlanes(&planes);
            for (int i = 0; i < count; ++i) {
                // The phase follows the position in the whole stream, not in the block, so the
                // blocks join without a click whatever their size. An amplitude of 0.5 has an RMS
                // of about 0.354, which is why the tests ask for more than 0.3.
                const double value =
                    0.5 * std::sin(2 * M_PI * 440.0 * double(m_sample + i) / m_format.sampleRate);
                for (int c = 0; c < m_format.channelCount; ++c)
                    WriteSample(planes.planes, m_format.sampleFormat, m_format.channelCount, i, c, value);
            }
            block->SetActualSampleCount(count);
            m_engine->DeliverAudioSamples(block.Get(), time);
            m_sample += count;
        }
    }

    CNvComPtr<INvAudioSamplesAllocator> m_allocator;
    SNvAudioResolution m_format{};
    int64_t m_sample = 0;
    int64_t m_end = 0;
    bool m_producing = false;
    std::atomic<bool> m_stopping{false};
};

// The fakes of the support code for everything else, the producers above and the real feed.
class FeedFactory : public FakeFactory
{
public:
    // Kept so that the tests can adjust the producers; the factory never deletes them. The tests
    // use both right after SetUp, so the engine must have asked for them by then.
    ProducingProcessor* producer = nullptr;
    ProducingAudioSource* audioProducer = nullptr;
    INvStreamingVideoProcessor* CreateVideoProcessor(INvStreamingEngineHost* engine,
                                                     SZebOglContextInitParams* params) override
    {
        producer = new ProducingProcessor(&log, engine, params);
        return producer;
    }
    INvStreamingAudioSource* CreateAudioSource(INvStreamingEngineHost* engine) override
    {
        audioProducer = new ProducingAudioSource(&log, engine);
        return audioProducer;
    }
    INvStreamingFileWriterFeed* CreateFileWriterFeed(INvStreamingEngineHost* engine,
                                                     SZebOglContextInitParams* params) override
    {
        // The one component under test; it works against the same engine interface as the
        // producers.
        return new CNvStreamingFileWriter(engine, params);
    }
};

// The outcome of one export. The -1 defaults cannot be mistaken for a full set of credits.
struct Finished
{
    int32_t result = -1;
    QString text;
    int32_t videoCredits = -1;
    int32_t videoBudget = -1;
    int32_t audioCredits = -1;
};

// Records what the application hears of exports, and the credits when an export finishes.
class FeedCallback : public RecordingEngineCallback
{
public:
    explicit FeedCallback(CallLog* log) : RecordingEngineCallback(log) {}
    // Both kinds of progress go into one list in the order they arrive. The flag is true for fine
    // progress, held in hundredths of a percent, and false for whole percents, so 40 % is stored
    // as 4000 or as 40.
    void OnCompileProgress(int32_t, int32_t p) override { progress.push_back({false, p}); }
    void OnCompileProgressFine(int32_t, float p) override
    {
        // Rounded, because a float such as 39.999998 would otherwise be cut to 3999.
        progress.push_back({true, int32_t(std::lround(p * 100))});
    }
    void OnCompileFinished(int32_t, bool, int32_t result, const CNvString& text, int32_t) override
    {
        Finished f;
        f.result = result;
        f.text = text;
        // The counters are read inside the notice, while they still belong to the export that has
        // just finished; the engine resets them later.
        f.videoCredits = engine->GetVideoCredits();
        f.videoBudget = engine->GetVideoBudget();
        f.audioCredits = engine->GetAudioCredits();
        finished.push_back(f);
    }
    void OnFileError(int32_t kind, const CNvString& path) override { fileErrors.push_back({kind, path}); }

    // Has to be set before the callback is given to the engine, because OnCompileFinished reads
    // the credits through it.
    CNvStreamingEngine* engine = nullptr;
    std::vector<std::pair<bool, int32_t>> progress;
    std::vector<Finished> finished;
    // The kind and the path. The tests expect kind 0 when the output cannot be created and kind 1
    // when writing it fails later.
    std::vector<std::pair<int32_t, QString>> fileErrors;
};

// Put at the output path before an export that is meant to fail, and compared byte for byte
// afterwards to show that the file was not touched.
const QByteArray kEarlierContent = "a file the user had here before";

// How long ffprobe and ffmpeg may take reading a written file back.
constexpr int kToolWaitMs = 60000;

// Likeness of two byte arrays in decibels. Arrays that are empty or differ in size give 0, so a
// check for a minimum fails; equal ones give 99 instead of a division by zero. If every byte is
// off by 1 the result is about 48 dB, and 30 dB means a typical error of about 8 out of 255.
double Psnr(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size() || a.isEmpty())
        return 0;
    double sum = 0;
    for (int i = 0; i < a.size(); ++i) {
        const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
        sum += d * d;
    }
    const double mse = sum / a.size();
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The end of the range is cut to the samples there are. An empty range gives -1, which would pass
// a check for quiet, so a caller must first make sure that there are enough samples.
double Rms(const std::vector<float>& samples, size_t from, size_t to)
{
    double sum = 0;
    to = std::min(to, samples.size());
    if (to <= from)
        return -1;
    for (size_t i = from; i < to; ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(to - from));
}

// Hidden files are listed too, so a leftover temporary file counts even if its name starts with a
// dot. The order by name makes the list comparable with a fixed one.
QStringList FilesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Builds an engine with the producers and the real feed, starts exports on it and pumps this
// thread's Qt events until the notices arrive. FeedCallback keeps its records without a lock,
// which relies on the notices being delivered on this thread.
class FileWriterFeedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VANTREL_REQUIRE_GL();
        NvCreateQtEventBridge();
        NvRegisterBuiltinAudioEffects();
        engine.reset(NvCreateStreamingEngine(0, &factory));
        ASSERT_TRUE(engine);
        // Set before SetCallback, so that no notice can find the pointer empty.
        callback.engine = engine.get();
        engine->SetCallback(&callback);
        auto description = TenSecondDescription(160, 120, 44100);
        timelineId = engine->AllocateTimelineId();
        ASSERT_TRUE(engine->AddEngineTimeline(description.get(), timelineId));
    }
    void TearDown() override { engine.reset(); }

    // Tries up to 20000 times with at least a millisecond in between, so a condition that never
    // holds costs 20 seconds or more before the test fails. The last look after the loop counts a
    // condition that became true in the final round.
    template <typename Condition> bool PumpUntil(Condition condition)
    {
        for (int i = 0; i < 20000 && !condition(); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            NvSleepMilliseconds(1);
        }
        return condition();
    }

    // The defaults describe one second: 25 pictures at 25 fps. The producer counts pictures and
    // not time, so a job with another end needs a matching number, such as 2500 for 100 seconds;
    // fewer pictures make the video end early.
    struct Job
    {
        QString path;
        CNvMap<CNvString, CNvVariant> configuration;
        uint32_t flags = 0;
        int64_t end = 1000000;
        SNvVideoResolution resolution{160, 120, 1, 1, 1, 1, 0};
        int frames = 25;
        bool audio = true;
    };

    // Starts the export and waits for its end; false when it was refused or never ended.
    bool Export(const Job& job)
    {
        // Comparing with the earlier count lets a test keep the results of previous exports in the
        // list.
        const size_t before = callback.finished.size();
        // The recording components produce only the streams the export has, as the engine's own
        // pipeline would end the others at once.
        factory.producer->frames = (job.flags & NV_EXPORT_FLAG_NO_VIDEO) ? 0 : job.frames;
        factory.audioProducer->enabled = job.audio && !(job.flags & NV_EXPORT_FLAG_NO_AUDIO);
        // A refusal at this point brings no notice, so there is nothing to wait for. The rate is
        // fixed at 25 fps, the same as the producer's default.
        if (!engine->CompileTimeline(timelineId, 0, job.end, job.path, job.resolution, SNvRational{25, 1},
                                     job.configuration, job.flags))
            return false;
        // The notice comes before the engine is back in its stopped state, so the result is kept
        // and Settle runs in either case. Only then may a test look at the folder, the credits or
        // the producers.
        const bool ended = PumpUntil([&] { return callback.finished.size() > before; });
        Settle();
        return ended;
    }

    // Waits until the engine has stopped and the feed has handled everything sent to it.
    void Settle()
    {
        PumpUntil([&] { return engine->GetState() == NV_STREAMING_STATE_STOPPED; });
        engine->ReclaimResources(8, 0, false);
        // Delivers what was queued for this thread during the wait, so that a late second notice
        // would be counted as well.
        QCoreApplication::processEvents();
    }

    // After every export, finished or not, both budgets are whole: at the notice (the export's
    // budget) and once the engine has reset it.
    void ExpectBudgetsWhole(const Finished& f)
    {
        // Compared with the budget noted at the same moment, since an export may have a different
        // one from the idle engine. A frame or block dropped without returning its credit shows up
        // as a shortfall here.
        EXPECT_EQ(f.videoCredits, f.videoBudget);
        EXPECT_EQ(f.audioCredits, 14);
        EXPECT_EQ(engine->GetVideoCredits(), 6);
        EXPECT_EQ(engine->GetVideoBudget(), 6);
        EXPECT_EQ(engine->GetAudioCredits(), 14);
    }

    // The order matters: the callback takes the address of the factory's log, and the engine,
    // declared after both, is destroyed before them.
    FeedFactory factory;
    FeedCallback callback{&factory.log};
    std::unique_ptr<CNvStreamingEngine> engine;
    int32_t timelineId = 0;
};

// ---------------------------------------------------------------------------------------------------

TEST_F(FileWriterFeedTest, AnExportWritesEveryFrameAndTheAudioRepackedIntoEncoderFrames)
{
    struct Case
    {
        const char* name;
        int blockSize;
        int32_t frameFormat;
        int frameWidth;
        int frameHeight;
        bool gpu;
        const char* sameAs; // a case whose pictures this one must match
    };
    const Case cases[] = {
        {"441-sample blocks, RGBA frames of the output size", 441, NV_PIXFMT_RGBA, 160, 120, false, nullptr},
        {"1024-sample blocks, YUV frames of the output size", 1024, NV_PIXFMT_YUV420P, 160, 120, false,
         nullptr},
        {"441-sample blocks, larger RGBA frames scaled down", 441, NV_PIXFMT_RGBA, 320, 240, false, nullptr},
        {"GPU frames of the output size", 441, NV_PIXFMT_RGBA, 160, 120, true,
         "441-sample blocks, RGBA frames of the output size"},
        {"larger GPU frames scaled down", 441, NV_PIXFMT_RGBA, 320, 240, true,
         "441-sample blocks, larger RGBA frames scaled down"},
    };
    // Filled case by case, so sameAs must name a case further up. A name not yet in the map would
    // yield an empty array, and Psnr would return 0.
    std::map<std::string, QByteArray> pictures;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        factory.audioProducer->blockSize = c.blockSize;
        factory.producer->format = c.frameFormat;
        factory.producer->width = c.frameWidth;
        factory.producer->height = c.frameHeight;
        factory.producer->gpu = c.gpu;
        callback.progress.clear();
        callback.finished.clear();
        const QString folder = MakeTempDir("feed");
        Job job;
        job.path = folder + "/export.mp4";
        ASSERT_TRUE(Export(job));

        ASSERT_EQ(callback.finished.size(), 1u);
        EXPECT_EQ(callback.finished[0].result, NV_COMPILE_RESULT_COMPLETED);
        ExpectBudgetsWhole(callback.finished[0]);
        EXPECT_TRUE(callback.fileErrors.empty());
        // Only the finished file may be left; the temporary one has to be gone.
        EXPECT_EQ(FilesIn(folder), QStringList{"export.mp4"});

        // Progress only grows, and ends with 100.00 % and then 100 %.
        ASSERT_GE(callback.progress.size(), 2u);
        // The two scales arrive mixed, so each has its own last value; 4000 followed by 40 is no
        // step back.
        int32_t lastFine = -1, lastPercent = -1;
        for (const auto& p : callback.progress) {
            int32_t& last = p.first ? lastFine : lastPercent;
            EXPECT_GE(p.second, last);
            last = p.second;
        }
        const auto& tail = callback.progress;
        EXPECT_EQ(tail[tail.size() - 2], std::make_pair(true, 10000));
        EXPECT_EQ(tail.back(), std::make_pair(false, 100));
        factory.producer->gpu = false;

        const QJsonObject probe = ProbeStreamsAndFormat(job.path, kToolWaitMs);
        const QJsonObject video = ProbedStreamOf(probe, "video");
        const QJsonObject audio = ProbedStreamOf(probe, "audio");
        EXPECT_EQ(video.value("codec_name").toString(), "h264");
        EXPECT_EQ(video.value("width").toInt(), 160);
        EXPECT_EQ(video.value("nb_read_frames").toString(), "25");
        EXPECT_EQ(audio.value("codec_name").toString(), "aac");
        EXPECT_EQ(audio.value("sample_rate").toString(), "44100");
        EXPECT_EQ(audio.value("channels").toInt(), 2);
        // Downloaded GPU frames show what the host frames of the same content show, upright.
        pictures[c.name] = DecodeFileLuma(job.path, kToolWaitMs);
        // One byte per pixel at the output size, 480000 in all, also for the cases whose frames
        // are 320 by 240.
        ASSERT_EQ(pictures[c.name].size(), 25 * 160 * 120);
        if (c.sameAs) {
            // Both files went through a lossy encoder, so the pictures can only be alike, not
            // equal. An upside-down picture would not pass, because green follows the row.
            EXPECT_GT(Psnr(pictures[c.name], pictures[c.sameAs]), 30.0);
        }

        // One second of tone: 441-sample blocks make 43 whole encoder frames and a last one padded
        // with silence; 1024-sample blocks are encoder frames already and the last one is whole.
        const std::vector<float> samples = DecodeFileFirstAudioChannel(job.path, kToolWaitMs);
        ASSERT_GE(samples.size(), 44100u + 600u);
        // Leaves out the first two encoder frames and the end, where the tone may not have its
        // full strength.
        EXPECT_GT(Rms(samples, 2048, 40000), 0.3);
        // The tone fills 43 frames of 1024, which is 44032 samples, and 68 samples of the 44th.
        // The window from 44400 to 45006 lies in that frame after the tone has ended, so it tells
        // padding from sound. The 1024-sample source filled the same frame up to 45056.
        if (c.blockSize == 441) {
            EXPECT_LT(Rms(samples, 44100 + 300, 45056 - 50), 0.05);
        } else {
            EXPECT_GT(Rms(samples, 44100 + 300, 45056 - 50), 0.3);
        }
    }
}

namespace {

// A file's pictures as 4:2:0 planes, one picture after the other.
QByteArray DecodeFileYuv420(const QString& path)
{
    // Passthrough stops ffmpeg from repeating or dropping pictures to even out the rate, so the
    // number of bytes gives the true number of pictures. A timeout returns nothing, which the
    // callers catch by checking the size.
    QProcess decode;
    decode.start("ffmpeg", {"-v", "error", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough", "-f",
                            "rawvideo", "-pix_fmt", "yuv420p", "-"});
    if (!decode.waitForFinished(kToolWaitMs))
        return {};
    return decode.readAllStandardOutput();
}

// The pictures the feed encoded before its 4:2:0 download: the producer's GPU frames (its RGBA
// pictures uploaded the same way), read back as packed 4:2:2 rows and split into 4:2:0 planes on
// the host, one picture after the other.
QByteArray PicturesOfThePackedDownload(int frames, int width, int height)
{
    QByteArray pictures;
    // All of this runs on one thread because the context made current here can only be used from
    // the thread that holds it. If no context can be made, the result stays empty and the caller's
    // size check fails.
    RunOnThreadPumpingEvents([&] {
        std::unique_ptr<CZebDevice, DeviceDeleter> device(CZebDevice::Create(ZEB_BACKEND_OPENGL));
        CZebContext* context = CreateRenderContext(device.get());
        if (!context || !context->MakeCurrent())
            return;
        {
            // The inner scope ends before DoneCurrent, so the frames and allocators are released
            // while their OpenGL context is still current.
            CNvComPtr<INvVideoFrameAllocator> host, gpu;
            CNvComPtr<INvVideoEffectResourceManager> manager;
            NvCreateHostVideoFrameAllocator(0, host.ReleaseAndGetAddressOf());
            NvCreateGpuVideoFrameAllocator(64ull << 20, false, true, gpu.ReleaseAndGetAddressOf());
            NvCreateVideoEffectResourceManager(host.Get(), gpu.Get(), false, manager.ReleaseAndGetAddressOf());
            const SNvImagePosition position{width, height, 0, 0};
            const SNvRational one{1, 1};
            for (int i = 0; manager && i < frames; ++i) {
                // The same call with the same index as in the producer, so both sides start from
                // identical pixels.
                CNvComPtr<INvVideoFrame> picture = MakeFrame(NV_PIXFMT_RGBA, width, height, i, false);
                CNvComPtr<INvVideoFrame> uploaded, packed, planar;
                // The steps run in order and stop at the first failure. The pictures gathered so
                // far are then thrown away, so that a partial result cannot be taken for a
                // complete one.
                if (NV_FAILED(NvUploadVideoFrameToGpu(picture.Get(), manager.Get(),
                                                      uploaded.ReleaseAndGetAddressOf())) ||
                    NV_FAILED(NvDownloadVideoFrameToHost(uploaded.Get(), manager.Get(), NV_PIXFMT_YUYV422, 0, 0,
                                                         nullptr, packed.ReleaseAndGetAddressOf())) ||
                    NV_FAILED(host->AllocateVideoFrame(NV_PIXFMT_YUV420P, &position, &one, &one, 0,
                                                       planar.ReleaseAndGetAddressOf()))) {
                    pictures.clear();
                    break;
                }
                SNvVideoFramePlanes source{}, destination{};
                packed->GetPlanes(&source);
                planar->GetPlanes(&destination);
                NvcDeinterleavePackedRows(&source, &destination, uint32_t(width), uint32_t(height));
                // Copies only the visible part of each row, without the padding up to the pitch,
                // because ffmpeg's raw output has none. One picture of 160 by 120 takes 19200 + 2
                // * 4800 = 28800 bytes.
                for (int p = 0; p < 3; ++p)
                    for (int y = 0; y < (p ? (height + 1) / 2 : height); ++y)
                        pictures.append(
                            reinterpret_cast<const char*>(destination.planes[p] + y * destination.pitches[p]),
                            p ? (width + 1) / 2 : width);
            }
            // The manager was created from both allocators, so it is shut down and released before
            // either of them.
            if (manager)
                manager->Shutdown();
            manager.Reset();
            if (gpu)
                gpu->Shutdown();
            if (host)
                host->Shutdown();
        }
        context->DoneCurrent();
        delete context;
    });
    return pictures;
}

// The writer's lookup with a lossless encoder in place of H.264: what the feed hands the encoder
// comes back exactly when the file is decoded.
const AVCodec* LosslessInsteadOfH264(AVCodecID id)
{
    // Only the request for H.264 is redirected; the audio encoder is found as usual.
    return avcodec_find_encoder(id == AV_CODEC_ID_H264 ? AV_CODEC_ID_FFV1 : id);
}

} // namespace

// GPU frames reach the encoder as exactly the pictures the packed download and its split gave.
TEST_F(FileWriterFeedTest, GpuFramesReachTheEncoderAsThePackedDownloadGaveThem)
{
    factory.producer->format = NV_PIXFMT_RGBA;
    factory.producer->gpu = true;
    const QString folder = MakeTempDir("feed");
    Job job;
    job.path = folder + "/export.mkv";
    NvSetFileWriterEncoderLookup(LosslessInsteadOfH264);
    const bool exported = Export(job);
    // The lookup is a setting of the whole process. It is restored before the first ASSERT, which
    // would leave the test and pass the lossless encoder on to the tests that follow.
    NvSetFileWriterEncoderLookup(nullptr);
    factory.producer->gpu = false;
    ASSERT_TRUE(exported);
    ASSERT_EQ(callback.finished.size(), 1u);
    ASSERT_EQ(callback.finished[0].result, NV_COMPILE_RESULT_COMPLETED);
    // Makes sure that the replacement was used; after a lossy encoder the byte comparison below
    // would mean nothing.
    EXPECT_EQ(ProbedStreamOf(ProbeStreamsAndFormat(job.path, kToolWaitMs), "video").value("codec_name").toString(),
              "ffv1");

    const QByteArray expected = PicturesOfThePackedDownload(job.frames, 160, 120);
    ASSERT_EQ(expected.size(), job.frames * (160 * 120 + 2 * 80 * 60));
    const QByteArray decoded = DecodeFileYuv420(job.path);
    ASSERT_EQ(decoded.size(), expected.size());
    // ASSERT ends the test at the first difference instead of reporting up to 720000 of them. The
    // reported index divided by 28800 gives the picture.
    for (int i = 0; i < decoded.size(); ++i)
        ASSERT_EQ(int(uint8_t(decoded[i])), int(uint8_t(expected[i]))) << "byte " << i;
}

// Host frames of another matrix and range are written as the stream says: limited-range BT.709.
// Passed through unchanged, a full-range BT.601 picture would be shown washed out and shifted.
TEST_F(FileWriterFeedTest, HostFramesOfAnotherColourAreWrittenAsTheStreamIsTagged)
{
    // The producer paints the flat colour only on frames of this format, so the three settings
    // belong together.
    factory.producer->format = NV_PIXFMT_YUV420P;
    factory.producer->flatMatrix = 1;
    factory.producer->flatFullRange = true;
    const QString folder = MakeTempDir("recolour");
    Job job;
    job.path = folder + "/export.mkv";
    NvSetFileWriterEncoderLookup(LosslessInsteadOfH264);
    const bool exported = Export(job);
    NvSetFileWriterEncoderLookup(nullptr);
    factory.producer->flatMatrix = -1;
    factory.producer->flatFullRange = false;
    ASSERT_TRUE(exported);
    ASSERT_EQ(callback.finished.size(), 1u);
    ASSERT_EQ(callback.finished[0].result, NV_COMPILE_RESULT_COMPLETED);
    const QJsonObject video = ProbedStreamOf(ProbeStreamsAndFormat(job.path, kToolWaitMs), "video");
    EXPECT_EQ(video.value("color_space").toString(), "bt709");
    EXPECT_EQ(video.value("color_range").toString(), "tv");

    // The flat colour through RGB: full-range BT.601 in, limited-range BT.709 out.
    const double y = kFlatYuv[0], u = kFlatYuv[1] - 128.0, v = kFlatYuv[2] - 128.0;
    // With the flat colour 120, 90, 180 this gives red of about 192.9, green 95.9 and blue 52.7,
    // and a BT.709 luma of 113.4.
    const double r = y + 1.402 * v, b = y + 1.772 * u;
    const double g = (y - 0.299 * r - 0.114 * b) / 0.587;
    const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    // The result is about 113.4, 99.2 and 172.3. Each plane lies more than 6 steps from the input
    // of 120, 90 and 180, so frames passed on unconverted would miss the tolerance of 1.5 in all
    // three.
    const double expected[3] = {16.0 + luma * 219.0 / 255.0, 128.0 + (b - luma) / 1.8556 * 224.0 / 255.0,
                                128.0 + (r - luma) / 1.5748 * 224.0 / 255.0};
    const QByteArray decoded = DecodeFileYuv420(job.path);
    const int lumaSize = 160 * 120, chromaSize = 80 * 60, pictureSize = lumaSize + 2 * chromaSize;
    ASSERT_EQ(decoded.size(), job.frames * pictureSize);
    for (int k = 0; k < job.frames; ++k) {
        const char* picture = decoded.constData() + k * pictureSize;
        // The middle of each plane: row 60, column 80 in luma, and row 30, column 40 in the two
        // chroma planes that follow it. One sample per plane is enough, as the picture has a
        // single colour.
        const int at[3] = {60 * 160 + 80, lumaSize + 30 * 80 + 40, lumaSize + chromaSize + 30 * 80 + 40};
        for (int p = 0; p < 3; ++p)
            ASSERT_NEAR(int(uint8_t(picture[at[p]])), expected[p], 1.5) << "picture " << k << " plane " << p;
    }
}

// The timeline runs at 44100 Hz, so the 16 kHz mono stream shows that the encoder's choice
// overrides the timeline's format, and the capitals show that the name is matched without regard
// to case.
TEST_F(FileWriterFeedTest, EncoderChoicesShapeTheStreams)
{
    struct Case
    {
        const char* name;
        CNvMap<CNvString, CNvVariant> configuration;
        const char* videoCodec;
        const char* audioCodec; // empty: no audio stream
        const char* sampleRate;
        int channels;
    };
    const Case cases[] = {
        {"GIF in capitals drops the audio",
         {{"video-encoder-name", CNvVariant(QStringLiteral("GIF"))}},
         "gif",
         "",
         "",
         0},
        {"amr-wb gives 16 kHz mono (AAC here)",
         {{"audio-encoder-name", CNvVariant(QStringLiteral("amr-wb"))}},
         "h264",
         "aac",
         "16000",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        callback.finished.clear();
        const QString folder = MakeTempDir("choices");
        Job job;
        job.path = folder + (QString::fromLatin1(c.videoCodec) == "gif" ? "/export.gif" : "/export.mp4");
        job.configuration = c.configuration;
        job.audio = *c.audioCodec != 0;
        ASSERT_TRUE(Export(job));
        ASSERT_EQ(callback.finished.size(), 1u);
        EXPECT_EQ(callback.finished[0].result, NV_COMPILE_RESULT_COMPLETED);
        ExpectBudgetsWhole(callback.finished[0]);
        const QJsonObject probe = ProbeStreamsAndFormat(job.path, kToolWaitMs);
        EXPECT_EQ(ProbedStreamOf(probe, "video").value("codec_name").toString(), c.videoCodec);
        const QJsonObject audio = ProbedStreamOf(probe, "audio");
        // Also checks that a stream is absent: without an audio stream there is no codec name,
        // which reads as an empty string.
        EXPECT_EQ(audio.value("codec_name").toString(), c.audioCodec);
        if (*c.audioCodec) {
            EXPECT_EQ(audio.value("sample_rate").toString(), c.sampleRate);
            EXPECT_EQ(audio.value("channels").toInt(), c.channels);
        }
    }
}

// Both exports are accepted by CompileTimeline and fail only afterwards, so the failure has to
// arrive as a finish notice. The second case differs from a valid one only in the two zeros after
// the size.
TEST_F(FileWriterFeedTest, AFailedStartEndsWithResult3AndKeepsTheEarlierFile)
{
    struct Case
    {
        const char* name;
        uint32_t flags;
        SNvVideoResolution resolution;
        const char* message;
    };
    const Case cases[] = {
        {"neither stream",
         NV_EXPORT_FLAG_NO_AUDIO | NV_EXPORT_FLAG_NO_VIDEO,
         {160, 120, 1, 1, 1, 1, 0},
         "Not any video or audio stream to be writed!"},
        {"a video stream the writer refuses",
         0,
         {160, 120, 0, 0, 1, 1, 0},
         "Failed to add video stream for "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        callback.finished.clear();
        const QString folder = MakeTempDir("failedstart");
        Job job;
        job.path = folder + "/export.mp4";
        job.flags = c.flags;
        job.resolution = c.resolution;
        ASSERT_TRUE(WriteFileBytes(job.path, kEarlierContent));
        // Capturing starts just before the export and covers only its messages. The texts in the
        // table are matched as written, spelling included.
        CapturedStderr log;
        ASSERT_TRUE(Export(job));
        EXPECT_TRUE(log.Take().contains(c.message));
        ASSERT_EQ(callback.finished.size(), 1u);
        EXPECT_EQ(callback.finished[0].result, NV_COMPILE_RESULT_FAILED);
        ExpectBudgetsWhole(callback.finished[0]);
        // These failures have nothing to do with the file itself, so the application hears of them
        // through the result alone.
        EXPECT_TRUE(callback.fileErrors.empty());
        EXPECT_EQ(FilesIn(folder), QStringList{"export.mp4"});
        EXPECT_EQ(ReadFileBytes(job.path), kEarlierContent);
    }
}

TEST_F(FileWriterFeedTest, AnOutputThatCannotBeMadeEndsWithAFileErrorAndResult2)
{
    const QString folder = MakeTempDir("unwritable");
    ASSERT_TRUE(WriteFileBytes(folder + "/not-a-folder", "x"));
    // A folder that exists but takes no new file even from root, and a folder that cannot be made.
    const QString paths[] = {QStringLiteral("/proc/vantrel-export.mp4"), folder + "/not-a-folder/export.mp4"};
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        callback.finished.clear();
        callback.fileErrors.clear();
        Job job;
        job.path = path;
        ASSERT_TRUE(Export(job));
        ASSERT_EQ(callback.fileErrors.size(), 1u);
        // The application hears of the path twice: here with kind 0, and as the text of the finish
        // notice.
        EXPECT_EQ(callback.fileErrors[0], std::make_pair(0, path));
        ASSERT_EQ(callback.finished.size(), 1u);
        EXPECT_EQ(callback.finished[0].result, NV_COMPILE_RESULT_START_FAILED);
        EXPECT_EQ(callback.finished[0].text, path);
        ExpectBudgetsWhole(callback.finished[0]);
    }
    // Checked once after both paths, to show that neither attempt left a file behind in the
    // folder.
    EXPECT_EQ(FilesIn(folder), QStringList{"not-a-folder"});
}

TEST_F(FileWriterFeedTest, AStopHalfWayLeavesNoFileAndKeepsTheEarlierOne)
{
    for (uint32_t stopFlags : {0u, 1u}) {
        SCOPED_TRACE(stopFlags);
        callback.finished.clear();
        callback.progress.clear();
        const QString folder = MakeTempDir("stopped");
        Job job;
        job.path = folder + "/export.mp4";
        ASSERT_TRUE(WriteFileBytes(job.path, kEarlierContent));
        // Pictures 0 to 12 are posted, the last at 480000 microseconds. The export can thus get
        // beyond 40 % but never finish, so the stop always arrives half way.
        factory.producer->holdAfter = 13;
        // Started directly, because Export would wait for an end that does not come while the
        // producer holds.
        ASSERT_TRUE(engine->CompileTimeline(timelineId, 0, job.end, job.path, job.resolution,
                                            SNvRational{25, 1}, {}, 0));
        // The second condition is needed because the last entry may be fine progress, where a
        // value of 40 means only 0.4 %.
        ASSERT_TRUE(PumpUntil([&] {
            return !callback.progress.empty() && callback.progress.back().second >= 40 &&
                   std::any_of(callback.progress.begin(), callback.progress.end(),
                               [](const auto& p) { return p.first && p.second >= 4000; });
        }));
        // The temporary file is there while writing.
        EXPECT_EQ(FilesIn(folder).size(), 2);
        engine->Stop(stopFlags);
        Settle();
        factory.producer->holdAfter = -1;

        // A stop must bring one notice and no more, with the same result for both flag values.
        ASSERT_EQ(callback.finished.size(), 1u);
        EXPECT_EQ(callback.finished[0].result, NV_COMPILE_RESULT_ENDED_EARLY);
        ExpectBudgetsWhole(callback.finished[0]);
        EXPECT_EQ(FilesIn(folder), QStringList{"export.mp4"});
        EXPECT_EQ(ReadFileBytes(job.path), kEarlierContent);
    }
}

TEST_F(FileWriterFeedTest, ASourceThatCannotGoOnEndsTheExportWithResult4)
{
    const QString folder = MakeTempDir("sourcefailed");
    const QString path = folder + "/export.mp4";
    factory.producer->holdAfter = 5;
    ASSERT_TRUE(engine->CompileTimeline(timelineId, 0, 1000000, path,
                                        SNvVideoResolution{160, 120, 1, 1, 1, 1, 0}, SNvRational{25, 1}, {},
                                        0));
    // Waits until the five pictures have been handed over, so the failure hits an export that is
    // already running.
    ASSERT_TRUE(PumpUntil([&] { return factory.producer->posted.load() == 5; }));
    engine->PostStatus(NV_STREAMING_STATUS_START_FAILED, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return !callback.finished.empty(); }));
    Settle();
    ASSERT_EQ(callback.finished.size(), 1u);
    EXPECT_EQ(callback.finished[0].result, NV_COMPILE_RESULT_SOURCE_FAILED);
    // No file is at fault here, so no path is given, unlike the failures to create or write the
    // output.
    EXPECT_TRUE(callback.finished[0].text.isEmpty());
    ExpectBudgetsWhole(callback.finished[0]);
    EXPECT_TRUE(FilesIn(folder).isEmpty());
}

TEST_F(FileWriterFeedTest, AStreamThatEndsFirstDoesNotHoldTheOtherBack)
{
    // Each stream waits for the other to catch up while both run; once one has ended, waiting for
    // it would hold the other's frames until its credits ran out.
    struct Case
    {
        const char* name;
        int frames;
        int64_t audioEnd;
    };
    const Case cases[] = {
        {"the audio ends at 0.3 s", 25, 300000},
        {"the video ends at 0.2 s", 5, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        callback.finished.clear();
        const QString folder = MakeTempDir("early");
        Job job;
        job.path = folder + "/export.mp4";
        job.frames = c.frames;
        factory.audioProducer->endsAt = c.audioEnd;
        const bool ended = Export(job);
        // Restored before the ASSERT, so the next case starts from the default whatever happened
        // to this one.
        factory.audioProducer->endsAt = -1;
        ASSERT_TRUE(ended);
        ASSERT_EQ(callback.finished.size(), 1u);
        EXPECT_EQ(callback.finished[0].result, NV_COMPILE_RESULT_COMPLETED);
        ExpectBudgetsWhole(callback.finished[0]);
        const QJsonObject probe = ProbeStreamsAndFormat(job.path, kToolWaitMs);
        EXPECT_EQ(ProbedStreamOf(probe, "video").value("nb_read_frames").toString(),
                  QString::number(c.frames));
        const double audioSeconds = ProbedStreamOf(probe, "audio").value("duration").toString().toDouble();
        // The tolerance leaves room for the padding of the last encoder frame: 0.3 s is 13230
        // samples, which fill 13 frames of 1024 and last about 0.302 s.
        EXPECT_NEAR(audioSeconds, c.audioEnd > 0 ? c.audioEnd / 1e6 : 1.0, 0.05);
    }
}

TEST_F(FileWriterFeedTest, ExportsRunBackToBackOnTheFeedsThread)
{
    const QString folder = MakeTempDir("backtoback");
    struct Step
    {
        const char* name;
        uint32_t flags;
        int32_t result;
    };
    // The refused export comes second, so the three after it show that a failure leaves the feed
    // usable. Leaving out one stream at a time shows that nothing of the previous export's streams
    // is carried over.
    const Step steps[] = {
        {"first", 0, NV_COMPILE_RESULT_COMPLETED},
        {"refused", NV_EXPORT_FLAG_NO_AUDIO | NV_EXPORT_FLAG_NO_VIDEO, NV_COMPILE_RESULT_FAILED},
        {"video only", NV_EXPORT_FLAG_NO_AUDIO, NV_COMPILE_RESULT_COMPLETED},
        {"audio only", NV_EXPORT_FLAG_NO_VIDEO, NV_COMPILE_RESULT_COMPLETED},
        {"last", 0, NV_COMPILE_RESULT_COMPLETED},
    };
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        callback.finished.clear();
        Job job;
        // The number advances for the refused step too, which is why export1.mp4 is the one that
        // must be missing at the end.
        job.path = folder + QString("/export%1.mp4").arg(index++);
        job.flags = step.flags;
        ASSERT_TRUE(Export(job));
        ASSERT_EQ(callback.finished.size(), 1u);
        EXPECT_EQ(callback.finished[0].result, step.result);
        ExpectBudgetsWhole(callback.finished[0]);
        EXPECT_EQ(QFileInfo::exists(job.path), step.result == NV_COMPILE_RESULT_COMPLETED);
        if (step.result == NV_COMPILE_RESULT_COMPLETED) {
            const QJsonObject probe = ProbeStreamsAndFormat(job.path, kToolWaitMs);
            EXPECT_EQ(ProbedStreamOf(probe, "video").isEmpty(), (step.flags & NV_EXPORT_FLAG_NO_VIDEO) != 0);
            EXPECT_EQ(ProbedStreamOf(probe, "audio").isEmpty(), (step.flags & NV_EXPORT_FLAG_NO_AUDIO) != 0);
        }
    }
    EXPECT_EQ(FilesIn(folder), (QStringList{"export0.mp4", "export2.mp4", "export3.mp4", "export4.mp4"}));
}

// The child's side of the full-disk test: past the size limit every write fails with EFBIG
// (SIGXFSZ ignored), as on a disk that has filled.
TEST_F(FileWriterFeedTest, DISABLED_ChildExportOntoAFullDisk)
{
    // Set by the parent test. The child fails at once without it, so it cannot write to an
    // unintended place when started by hand.
    const QString folder = qEnvironmentVariable("VANTREL_FULL_DISK_FOLDER");
    ASSERT_FALSE(folder.isEmpty());
    // By default the signal would end the process at the first write past the limit, and the feed
    // would never see the error.
    signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are both 256 KiB and apply to every file the process writes. An ordinary
    // process cannot raise its hard limit again, so this needs a process of its own.
    const rlimit limit{256 * 1024, 256 * 1024};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);

    // Noise hardly compresses, so the limit is reached after few pictures; one raw picture of this
    // size already takes 115200 bytes.
    factory.producer->format = NV_PIXFMT_YUV420P;
    factory.producer->width = 320;
    factory.producer->height = 240;
    factory.producer->noise = true;
    // A long export: the disk fills within its first second, and the stop that follows reaches the
    // source some pictures later (more on a busy machine); going on means making all of it.
    Job job;
    job.frames = 2500;
    job.path = folder + "/export.mp4";
    job.end = 100000000;
    job.resolution = SNvVideoResolution{320, 240, 1, 1, 1, 1, 0};
    job.configuration = {{"software-encoder-preset", CNvVariant(QStringLiteral("ultrafast"))}};
    ASSERT_TRUE(Export(job));
    ASSERT_EQ(callback.finished.size(), 1u);
    // A write error ends with another result than a failed creation, and with file error kind 1
    // instead of 0; both name the output path.
    EXPECT_EQ(callback.finished[0].result, NV_COMPILE_RESULT_FAILED);
    EXPECT_EQ(callback.finished[0].text, job.path);
    ExpectBudgetsWhole(callback.finished[0]);
    ASSERT_EQ(callback.fileErrors.size(), 1u);
    EXPECT_EQ(callback.fileErrors[0], std::make_pair(1, job.path));
    EXPECT_LT(factory.producer->posted.load(), job.frames) << "the export went on after the disk filled";
}

TEST_F(FileWriterFeedTest, ADiskThatFillsEndsTheExportWithResult3AndNoFile)
{
    const QString folder = MakeTempDir("fulldisk");
    const QString path = folder + "/export.mp4";
    // The parent writes this file before the child starts, so the size limit does not apply to it.
    ASSERT_TRUE(WriteFileBytes(path, kEarlierContent));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VANTREL_TEST_HOME", TestHome());
    environment.insert("VANTREL_FULL_DISK_FOLDER", folder);
    child.setProcessEnvironment(environment);
    // The test report and the log messages come out on different channels, and the checks below
    // look for both in one text.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Runs this same program again with only the child test. Its name starts with DISABLED_, so it
    // is left out of normal runs and needs the extra switch here.
    child.start(SelfExecutablePath(),
                {"--gtest_also_run_disabled_tests",
                 "--gtest_filter=FileWriterFeedTest.DISABLED_ChildExportOntoAFullDisk"});
    ASSERT_TRUE(child.waitForFinished(240000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // The exit code can be 0 even when no test ran, for example after a renaming that the filter
    // does not follow. This line shows that the one test did run and pass.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    // The system's text for EFBIG, which shows that the export failed at the size limit and not
    // for some other reason.
    EXPECT_TRUE(output.contains("File too large")) << output.toStdString();
    // Looked at after the child has ended, so this is what is left on disk: the earlier file and
    // no temporary one.
    EXPECT_EQ(FilesIn(folder), QStringList{"export.mp4"});
    EXPECT_EQ(ReadFileBytes(path), kEarlierContent);
}

} // namespace

namespace {

// Counts the audio credits the writer gives straight back.
class AudioCreditHost : public InertEngineHost
{
public:
    void ReturnAudioCredit() override { ++returned; }
    int returned = 0;
};

} // namespace

// Checks the switch at the moment of posting. The writer's events are never handled here, so
// everything that is counted happened inside the calls themselves.
TEST(FileWriterAudioSwitch, SoundPostedWhileOffComesStraightBackAndTheNextStartTurnsItOn)
{
    // Declared before the writer, which keeps a pointer to it, so that the host still exists while
    // the writer is deleted.
    AudioCreditHost host;
    CNvComPtr<INvAudioSamplesAllocator> allocator;
    ASSERT_EQ(NvCreateHostAudioSamplesAllocator(allocator.ReleaseAndGetAddressOf()), NV_NOERROR);
    CNvComPtr<INvAudioSamples> block;
    ASSERT_EQ(allocator->AllocateAudioSamples(1, 44100, 1024, 2, block.ReleaseAndGetAddressOf()), NV_NOERROR);
    // Never started on a thread of its own: what it is posted stays queued until it is deleted.
    auto writer = std::make_unique<CNvStreamingFileWriter>(&host, nullptr);
    writer->SetAudioEnabled(false);
    writer->PostAudioSamples(block.Get(), 0);
    writer->PostAudioSamples(block.Get(), 23219);
    // Both credits are back as soon as the calls return; blocks that had been queued would leave
    // the count at 0.
    EXPECT_EQ(host.returned, 2);
    // Sound is on again once the start has been posted, not only when it is handled, so blocks
    // that follow directly behind a start are not lost.
    writer->PostStart(SNvFileWriterStartInfo{});
    writer->PostAudioSamples(block.Get(), 0);
    EXPECT_EQ(host.returned, 2) << "queued for the writer, which returns its credit when it writes it";
}

// Playback of the user's 1080p dissolve into the real preview monitor: two generated 1080p30 clips on
// the main track of a 1080p30 timeline the engine manager made like its main timeline (the black
// background below; each clip with the default raw effects and the positioner the timeline gives a
// dropped clip; A up to 9.5 s, B from 0.5 s of its file, a 1 s "Fade" at the cut), played from
// 5.5 s to 13.5 s (the dissolve in the middle) through the engine's
// own components into a shown player panel, whose live window draws each picture. Every figure is
// taken against the clock of the wall:
//   - BM_ShownAgainstPlain: per iteration, first ours, then the plain baseline in the same process:
//       ours: pictures the live window really swapped to the screen (a new stream time drawn by the
//         paint before a swap), per second of wall time from the first shown picture to the last;
//         "ours_realtime" is the stream time those pictures span over that wall time (1.0: the
//         playback kept the clock), "ours_lag_ms" how far the last shown picture is behind the
//         clock that started with the first one (the needle's lag at the end), "ours_max_lag_ms"
//         the worst lag of any shown picture;
//       plain: a bare QOpenGLWidget of the same size in a window of the panel's size, whose
//         30 Hz precise timer uploads the next of four pre-made 1080p RGBA pictures into one
//         texture and draws it scaled, for as long as ours played: what this machine's GL under
//         the same window system shows when nothing but the display works;
//       ours_textures_made, ours_host_buffers_made, ours_decoder_buffers_made: GPU textures, host
//         buffers and decoder picture buffers the engine made per playback from its first second
//         of shown pictures to its end (the first round is the engine's first playback);
//     "ratio" is ours over plain (goal: 1.0 and 30 pictures a second on a quiet 8-core machine;
//     when the machine cannot keep up, ours_realtime stays near 1.0 and the lag small: pictures
//     are skipped, the needle keeps the clock).
//   - BM_EngineAlone: the same range through the same engine with an output that counts each
//     finished picture (its GPU work waited for) and hands its credit back at once, no pacing and
//     no window: how fast the engine itself makes the pictures.
//   - BM_ClickToFirstNewPicture: per iteration, from the same paused picture (sought and drawn), first
//       ours, the panel's play button clicked, then the baseline, the engine asked to play from
//       the paused time with no lead given up (as the panel asked before: the paused picture is made
//       and drawn again after the output's fixed lead): the time from the click (or the call) to the
//       first swap of a picture other than the paused one. "ratio" is ours over the baseline.
// Each checks that pictures were really shown (at least a tenth of the range's) and that the
// pictures counted are the timeline's (each shown stream time lies in the range).
//
// Needs a GL context and real windows: run under xvfb-run -s "-screen 0 1920x1080x24" with
// QT_QPA_PLATFORM=xcb (offscreen works too but swaps nothing to a screen). For a loaded figure run
// it beside a load (e.g. eight `yes >/dev/null`) and note the load average.

#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/model/jn_transition.h"
#include "app/preview/jn_player_panel.h"
#include "app/timeline/jn_timeline_widget.h"
#include "bench/bench_support.h"
#include "bench/bench_user_timeline.h"
#include "engine/components/nv_streaming_components.h"
#include "engine/components/nv_streaming_engine_host.h"
#include "engine/foundation/nv_buffer_counters.h"
#include "engine/foundation/nv_thread.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/media/readers/nv_decoded_picture_buffers.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "engine/render/abstraction/zeb_sync_object.h"
#include "engine/streaming/nv_live_window_widget.h"
#include "engine/streaming/nv_streaming_context.h"
#include "engine/streaming/nv_streaming_context_callback.h"
#include "tests/support/forwarding_component_factory.h"
#include "tests/support/indexed_clips.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <limits>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace vantrel::test;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
constexpr int kClipFrames = 300;
constexpr int64_t kSecond = 1000000;
constexpr int64_t kFade = kSecond;
constexpr int64_t kClipUs = 10 * kSecond;
constexpr int64_t kFrom = 5500000;
constexpr int64_t kTo = 13500000;
constexpr int kRangePictures = int((kTo - kFrom) * kFps / kSecond);
// The player panel's size: its live window gets 960 × 540 above the bars (16:9).
constexpr int kPanelWidth = 960;
constexpr int kPanelHeight = 630;

double SecondsBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// The export benchmark's clips (the same fixture files).
const SBenchClipPair& SharedClips()
{
    static const SBenchClipPair clips = BenchMarkedClipPair(kWidth, kHeight, kFps, kClipFrames);
    return clips;
}

// ---------------------------------------------------------------------------------------------------
// The engine's output, switchable between the real paced one and a counter.

void WaitUntilDrawn(INvVideoFrame* frame)
{
    if (frame && frame->GetMemoryLocation() == NV_MEMORY_LOCATION_GPU)
        if (CZebTexture* texture = frame->GetTexture())
            texture->WaitSyncObject(ZEB_WAIT_INFINITE);
}

class SwitchableOutput : public INvStreamingOutputComponent
{
public:
    SwitchableOutput(INvStreamingEngineHost* engine, INvStreamingOutputComponent* real)
        : m_engine(engine), m_real(real)
    {
    }
    CNvThread* Thread() override { return m_real->Thread(); }
    void StartOutput(CNvEngineTimeline* timeline, int64_t start, CNvTimeRemapSegments* remap, bool mode) override
    {
        if (!counting.load()) {
            m_real->StartOutput(timeline, start, remap, mode);
            return;
        }
        frames.store(0);
        ended.store(false);
    }
    void QueueFrame(INvVideoFrame* frame, int64_t time, const CNvStreamingVideoFrameInfo* info) override
    {
        if (!counting.load()) {
            m_real->QueueFrame(frame, time, info);
            return;
        }
        WaitUntilDrawn(frame);
        if (frames.fetch_add(1) == 0)
            first = Clock::now();
        last = Clock::now();
        m_engine->ReturnVideoCredit();
    }
    void MarkEndOfStream() override
    {
        if (!counting.load()) {
            m_real->MarkEndOfStream();
            return;
        }
        ended.store(true);
        m_engine->NotifyPlaybackEnd();
    }
    void PushAudioSamples(INvAudioSamples* samples, int64_t time) override
    {
        if (!counting.load()) {
            m_real->PushAudioSamples(samples, time);
            return;
        }
        m_engine->ReturnAudioCredit();
    }
    void StopOutput() override { m_real->StopOutput(); }
    void RequestQuit() override { m_real->RequestQuit(); }

    std::atomic<bool> counting{false};
    std::atomic<int> frames{0};
    std::atomic<bool> ended{false};
    Clock::time_point first, last; // written on the processor's thread, read after the end

private:
    INvStreamingEngineHost* m_engine;
    std::unique_ptr<INvStreamingOutputComponent> m_real;
};

class BenchFactory : public ForwardingComponentFactory
{
public:
    using ForwardingComponentFactory::ForwardingComponentFactory;
    INvStreamingOutputComponent* CreateStreamingOutput(INvStreamingEngineHost* e) override
    {
        output = new SwitchableOutput(e, Real()->CreateStreamingOutput(e));
        return output;
    }
    SwitchableOutput* output = nullptr;
};

// ---------------------------------------------------------------------------------------------------
// Ours: the player panel as the main edit window drives it.

class Notices : public CNvDummyStreamingContextCallback
{
public:
    void OnPlaybackPosition(CNvProjTimeline*, int64_t t) override
    {
        if (panel)
            panel->onPlaybackPosition(t);
    }
    void OnPlaybackStopped(CNvProjTimeline*) override
    {
        if (panel)
            panel->onPlaybackStopped();
    }
    // Sent before the first picture of a playback reaches the live window: counting starts here,
    // so the picture a seek left there does not count.
    void OnFirstVideoFramePresented(CNvProjTimeline*) override
    {
        if (firstPicture)
            firstPicture();
    }
    void OnPlaybackReachedEnd(CNvProjTimeline*) override
    {
        ended = true;
        if (panel)
            panel->onPlaybackEnd();
    }
    CJNPlayerPanel* panel = nullptr;
    std::function<void()> firstPicture;
    bool ended = false;
};

const char* g_failure = "";

struct SShown
{
    Clock::time_point at;
    int64_t streamTime;
};

struct SPlayer
{
    BenchFactory* factory = nullptr;
    CJNEngineManager* manager = nullptr;
    CJNTimeline* timeline = nullptr;
    std::unique_ptr<CJNPlayerPanel> panel;
    Notices notices;
    std::vector<SShown> shown;
    bool recording = false;
    // Buffers the engine made from the first second of shown pictures to the end of the playback.
    bool countedFirstSecond = false;
    uint64_t texturesAtFirstSecond = 0, hostAtFirstSecond = 0, picturesAtFirstSecond = 0;
    uint64_t texturesAfter = 0, hostAfter = 0, picturesAfter = 0;

    bool Build()
    {
        manager = CJNEngineManager::getInstance();
        if (!manager || !manager->streamingContext())
            return Fail("no engine manager");
        manager->setStreamingContextCallback(&notices);
        // Made as the main timeline is (the black background on track 0, the clips on track 1), at
        // the clips' 30 pictures a second.
        SNvVideoResolution resolution = JNDefaultVideoResolution();
        resolution.width = kWidth;
        resolution.height = kHeight;
        timeline = manager->createTimeline(resolution, SNvRational{kFps, 1}, JNDefaultAudioResolution(), 0);
        if (!timeline)
            return Fail("no 1080p30 timeline");
        CJNVideoTrack* background = timeline->appendVideoTrack();
        if (!background ||
            !background->appendClipWithTrim(manager->defaultBlackImagePath(), 0, std::numeric_limits<int64_t>::max()))
            return Fail("no background");
        CJNVideoTrack* main = timeline->appendVideoTrack();
        if (!main)
            return Fail("no main track");
        const SBenchClipPair& clips = SharedClips();
        const struct
        {
            QString path;
            int64_t trimIn, trimOut;
        } placed[] = {{clips.a, 0, kClipUs - kFade / 2}, {clips.b, kFade / 2, kClipUs}};
        for (const auto& p : placed) {
            auto* video = qobject_cast<CJNVideoClip*>(main->appendClipWithTrim(p.path, p.trimIn, p.trimOut));
            if (!video)
                return Fail("a clip was not taken");
            video->setClipType(0);
            video->setPositionerEnabled(true);
            CJNTimeLineWidget::addDefaultRawEffects(video);
        }
        CJNVideoTransition* fade = main->setBuiltinTransition(0, QStringLiteral("Fade"));
        if (!fade)
            return Fail("no fade at the cut");
        fade->setDuration(kFade, 0);

        panel = std::make_unique<CJNPlayerPanel>();
        notices.panel = panel.get();
        panel->resize(kPanelWidth, kPanelHeight);
        panel->show();
        if (!PumpUntil([&] {
                QWindow* window = panel->windowHandle();
                return window && window->isExposed() && panel->liveWindow()->isValid();
            }))
            return Fail("the panel's window did not show");
        panel->setCurrentTimeline(timeline, kFrom);
        CNvLiveWindowWidget* live = panel->liveWindow();
        QObject::connect(live, &QOpenGLWidget::frameSwapped, [this, live] {
            if (!recording || !live->LastPaintDrewFrame() || !live->DisplayedFrame())
                return;
            const int64_t t = live->DisplayedStreamTime();
            if (!shown.empty() && shown.back().streamTime == t)
                return;
            shown.push_back({Clock::now(), t});
            if (!countedFirstSecond && SecondsBetween(shown.front().at, shown.back().at) >= 1.0) {
                countedFirstSecond = true;
                texturesAtFirstSecond = NvBuffersMade(NV_BUFFER_KIND_TEXTURE);
                hostAtFirstSecond = NvBuffersMade(NV_BUFFER_KIND_HOST);
                picturesAtFirstSecond = NvBuffersMade(NV_BUFFER_KIND_PICTURE);
            }
        });
        return PumpUntil([&] { return live->DisplayedFrame() != nullptr; }) || Fail("no first picture");
    }
    static bool Fail(const char* why)
    {
        g_failure = why;
        return false;
    }

    template <typename Condition> static bool PumpUntil(Condition condition)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        while (!condition()) {
            if (Clock::now() > deadline)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            NvSleepMilliseconds(1);
        }
        return true;
    }

    // Plays the range into the panel; false when it did not end.
    bool Play()
    {
        shown.clear();
        countedFirstSecond = false;
        texturesAfter = hostAfter = picturesAfter = 0;
        notices.ended = false;
        notices.firstPicture = [this] { recording = true; };
        if (!manager->playbackTimeline(timeline, kFrom, kTo, 0, true, 0))
            return false;
        const bool ended = PumpUntil([&] { return notices.ended; });
        // The last pictures may still be on their way to the screen.
        const auto settle = Clock::now() + std::chrono::milliseconds(200);
        PumpUntil([&] { return Clock::now() > settle; });
        recording = false;
        if (countedFirstSecond) {
            texturesAfter = NvBuffersMade(NV_BUFFER_KIND_TEXTURE) - texturesAtFirstSecond;
            hostAfter = NvBuffersMade(NV_BUFFER_KIND_HOST) - hostAtFirstSecond;
            picturesAfter = NvBuffersMade(NV_BUFFER_KIND_PICTURE) - picturesAtFirstSecond;
        }
        notices.firstPicture = nullptr;
        manager->stop(0);
        return PumpUntil([&] { return manager->getStreamingEngineState() == 0; }) && ended;
    }

    // Frames per second of the engine alone over the range (negative: it did not end).
    double PlayEngineAlone()
    {
        SwitchableOutput* output = factory->output;
        output->counting.store(true);
        notices.ended = false;
        const bool started = manager->playbackTimeline(timeline, kFrom, kTo, 0, true, 0);
        const bool ended = started && PumpUntil([&] { return output->ended.load(); });
        manager->stop(0);
        PumpUntil([&] { return manager->getStreamingEngineState() == 0; });
        output->counting.store(false);
        const int frames = output->frames.load();
        if (!ended || frames < 2)
            return -1;
        return (frames - 1) / SecondsBetween(output->first, output->last);
    }
};

SPlayer* g_player = nullptr;

struct SFigures
{
    int pictures = 0;
    double wallSeconds = 0;
    double streamSeconds = 0;
    double endLagMs = 0;
    double maxLagMs = 0;
    bool inRange = true;
};

SFigures Measure(std::vector<SShown> shown)
{
    // Playback only goes forward: a picture of a later time drawn again before the first played one
    // (the previous round's last, repainted) and one of an earlier time after the last (the panel's
    // needle back at the start once the end is reached) were not played.
    while (shown.size() >= 2 && shown[0].streamTime > shown[1].streamTime)
        shown.erase(shown.begin());
    while (shown.size() >= 2 && shown[shown.size() - 1].streamTime < shown[shown.size() - 2].streamTime)
        shown.pop_back();
    SFigures f;
    f.pictures = int(shown.size());
    if (shown.size() < 2)
        return f;
    const SShown& first = shown.front();
    for (const SShown& s : shown) {
        f.inRange = f.inRange && s.streamTime >= kFrom && s.streamTime < kTo;
        const double lag = 1000.0 * (SecondsBetween(first.at, s.at) - double(s.streamTime - first.streamTime) / 1e6);
        f.maxLagMs = std::max(f.maxLagMs, lag);
        f.endLagMs = lag;
    }
    f.wallSeconds = SecondsBetween(first.at, shown.back().at);
    f.streamSeconds = double(shown.back().streamTime - first.streamTime) / 1e6;
    return f;
}

// ---------------------------------------------------------------------------------------------------
// The plain baseline: a bare GL widget uploading pre-made 1080p pictures at 30 Hz.

class PlainWidget : public QOpenGLWidget, protected QOpenGLFunctions
{
public:
    explicit PlainWidget(QWidget* parent) : QOpenGLWidget(parent)
    {
        for (int k = 0; k < 4; ++k) {
            std::vector<uint8_t> picture(size_t(kWidth) * kHeight * 4);
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    uint8_t* p = &picture[(size_t(y) * kWidth + x) * 4];
                    p[0] = uint8_t(x + 40 * k);
                    p[1] = uint8_t(y + 80 * k);
                    p[2] = uint8_t((x ^ y) + 20 * k);
                    p[3] = 255;
                }
            m_pictures.push_back(std::move(picture));
        }
    }
    ~PlainWidget() override
    {
        makeCurrent();
        if (m_texture)
            glDeleteTextures(1, &m_texture);
        m_program.reset();
        doneCurrent();
    }
    void Next()
    {
        ++m_next;
        update();
    }
    int uploaded = 0;

protected:
    void initializeGL() override
    {
        initializeOpenGLFunctions();
        glGenTextures(1, &m_texture);
        glBindTexture(GL_TEXTURE_2D, m_texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        m_program = std::make_unique<QOpenGLShaderProgram>();
        m_program->addShaderFromSourceCode(QOpenGLShader::Vertex,
                                           "attribute vec2 position;\n"
                                           "varying vec2 uv;\n"
                                           "void main() { uv = vec2(position.x * 0.5 + 0.5, 0.5 - position.y * 0.5);"
                                           " gl_Position = vec4(position, 0.0, 1.0); }\n");
        m_program->addShaderFromSourceCode(QOpenGLShader::Fragment,
                                           "uniform sampler2D picture;\n"
                                           "varying vec2 uv;\n"
                                           "void main() { gl_FragColor = texture2D(picture, uv); }\n");
        m_program->bindAttributeLocation("position", 0);
        m_program->link();
    }
    void paintGL() override
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindTexture(GL_TEXTURE_2D, m_texture);
        if (m_uploadedIndex != m_next) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                            m_pictures[size_t(m_next) % m_pictures.size()].data());
            m_uploadedIndex = m_next;
            ++uploaded;
        }
        static const GLfloat quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
        m_program->bind();
        m_program->enableAttributeArray(0);
        m_program->setAttributeArray(0, GL_FLOAT, quad, 2);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        m_program->disableAttributeArray(0);
        m_program->release();
    }

private:
    std::vector<std::vector<uint8_t>> m_pictures;
    GLuint m_texture = 0;
    std::unique_ptr<QOpenGLShaderProgram> m_program;
    int m_next = 0;
    int m_uploadedIndex = -1;
};

struct SPlain
{
    QWidget window;
    PlainWidget* widget = nullptr;
    std::vector<Clock::time_point> swaps;
    int lastUploaded = 0;

    bool Build()
    {
        window.resize(kPanelWidth, kPanelHeight);
        widget = new PlainWidget(&window);
        // Where the panel's live window sits: below the 40 px title bar, 960 × 540.
        widget->setGeometry(0, 40, kPanelWidth, kPanelWidth * 9 / 16);
        QObject::connect(widget, &QOpenGLWidget::frameSwapped, [this] {
            if (widget->uploaded != lastUploaded) {
                lastUploaded = widget->uploaded;
                swaps.push_back(Clock::now());
            }
        });
        window.show();
        return SPlayer::PumpUntil([&] {
            QWindow* handle = window.windowHandle();
            return handle && handle->isExposed() && widget->isValid();
        });
    }

    // Pictures shown per second over `seconds` of 30 Hz pictures.
    double Play(double seconds)
    {
        swaps.clear();
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1000 / kFps);
        QObject::connect(&timer, &QTimer::timeout, [this] { widget->Next(); });
        timer.start();
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        SPlayer::PumpUntil([&] { return Clock::now() >= until; });
        timer.stop();
        if (swaps.size() < 2)
            return 0;
        return double(swaps.size() - 1) / SecondsBetween(swaps.front(), swaps.back());
    }
};

SPlain* g_plain = nullptr;

void BM_ShownAgainstPlain(benchmark::State& state)
{
    if (!g_player || !g_plain)
        return state.SkipWithError("no player or no GL window (run under xvfb-run with xcb)");
    double oursPictures = 0, oursWall = 0, oursStream = 0, plainFps = 0, endLag = 0, maxLag = 0;
    double texturesMade = 0, hostMade = 0, picturesMade = 0;
    for (auto _ : state) {
        bool played = false;
        {
            QuietStderr quiet;
            played = g_player->Play();
        }
        const SFigures f = Measure(g_player->shown);
        if (!played || f.pictures < kRangePictures / 10 || !f.inRange) {
            static std::string why;
            why = "the range was not shown (ended " + std::to_string(played) + ", " +
                  std::to_string(f.pictures) + " pictures, all in the range " + std::to_string(f.inRange) + ")";
            return state.SkipWithError(why.c_str());
        }
        state.SetIterationTime(f.wallSeconds);
        oursPictures += f.pictures - 1;
        oursWall += f.wallSeconds;
        oursStream += f.streamSeconds;
        endLag += f.endLagMs;
        texturesMade += double(g_player->texturesAfter);
        hostMade += double(g_player->hostAfter);
        picturesMade += double(g_player->picturesAfter);
        maxLag = std::max(maxLag, f.maxLagMs);
        const double plain = g_plain->Play(f.wallSeconds);
        if (plain <= 0)
            return state.SkipWithError("the plain widget showed nothing");
        plainFps += plain;
    }
    const double n = double(state.iterations());
    const double ours = oursWall > 0 ? oursPictures / oursWall : 0;
    state.counters["ours_fps"] = ours;
    state.counters["plain_fps"] = plainFps / n;
    state.counters["ratio"] = plainFps > 0 ? ours / (plainFps / n) : 0;
    state.counters["ours_realtime"] = oursWall > 0 ? oursStream / oursWall : 0;
    state.counters["ours_lag_ms"] = endLag / n;
    state.counters["ours_max_lag_ms"] = maxLag;
    // Per playback, after its first second: a pipeline that reuses what it made keeps these at 0.
    state.counters["ours_textures_made"] = texturesMade / n;
    state.counters["ours_host_buffers_made"] = hostMade / n;
    state.counters["ours_decoder_buffers_made"] = picturesMade / n;
}

void BM_EngineAlone(benchmark::State& state)
{
    if (!g_player)
        return state.SkipWithError("no player");
    double fps = 0;
    for (auto _ : state) {
        double got = 0;
        {
            QuietStderr quiet;
            got = g_player->PlayEngineAlone();
        }
        if (got <= 0)
            return state.SkipWithError("the engine did not finish the range");
        fps += got;
    }
    state.counters["engine_fps"] = fps / double(state.iterations());
}

// The time from `start` (which starts a playback from the paused picture at `paused`) to the first
// swap of another picture, in ms; negative when none came. The playback is stopped after it.
double FirstNewPictureMs(int64_t paused, const std::function<bool()>& start)
{
    SPlayer* p = g_player;
    CNvLiveWindowWidget* live = p->panel->liveWindow();
    if (!p->manager->seekTimeline(p->timeline, paused))
        return SPlayer::Fail("the seek was refused"), -1;
    p->panel->onTimelineSeekChange(paused);
    auto pictureOf = [](int64_t t) { return t * kFps / kSecond; };
    if (!SPlayer::PumpUntil([&] {
            return live->DisplayedFrame() && pictureOf(live->DisplayedStreamTime()) == pictureOf(paused) &&
                   live->LastPaintDrewFrame();
        }))
        return SPlayer::Fail("the paused picture was not shown"), -1;
    const auto settle = Clock::now() + std::chrono::milliseconds(100);
    SPlayer::PumpUntil([&] { return Clock::now() > settle; });
    bool watching = true;
    Clock::time_point firstNew;
    bool seen = false;
    const QMetaObject::Connection connection = QObject::connect(live, &QOpenGLWidget::frameSwapped, [&] {
        if (watching && !seen && live->LastPaintDrewFrame() && live->DisplayedFrame() &&
            pictureOf(live->DisplayedStreamTime()) != pictureOf(paused)) {
            seen = true;
            firstNew = Clock::now();
        }
    });
    const auto clicked = Clock::now();
    const bool started = start();
    const bool shown = started && SPlayer::PumpUntil([&] { return seen; });
    watching = false;
    QObject::disconnect(connection);
    if (p->panel->isPlaying())
        p->panel->on_btnClicked();
    p->manager->stop(0);
    SPlayer::PumpUntil([&] { return p->manager->getStreamingEngineState() == 0; });
    if (!shown)
        return SPlayer::Fail(started ? "no new picture was shown after play" : "play was refused"), -1;
    return 1000.0 * SecondsBetween(clicked, firstNew);
}

void BM_ClickToFirstNewPicture(benchmark::State& state)
{
    if (!g_player)
        return state.SkipWithError("no player (run under xvfb-run with xcb)");
    double ours = 0, baseline = 0;
    int round = 0;
    {
        // The first playbacks of the process make what every later one reuses: not counted.
        QuietStderr quiet;
        for (int warm = 0; warm < 2; ++warm)
            if (FirstNewPictureMs(kFrom + kSecond / kFps / 2, [] {
                    g_player->panel->on_btnClicked();
                    return g_player->panel->isPlaying();
                }) < 0)
                return state.SkipWithError(g_failure);
    }
    for (auto _ : state) {
        // A paused picture in A, before the dissolve, another each round.
        const int64_t paused = kFrom + int64_t(round++ % 8) * kSecond / 2 + kSecond / kFps / 2;
        double oursMs = -1, baselineMs = -1;
        {
            QuietStderr quiet;
            auto playOurs = [paused] {
                return FirstNewPictureMs(paused, [] {
                    g_player->panel->on_btnClicked();
                    return g_player->panel->isPlaying();
                });
            };
            auto playBaseline = [paused] {
                return FirstNewPictureMs(paused, [paused] {
                    return g_player->manager->playbackTimeline(g_player->timeline, paused, kTo, 0, true, 0);
                });
            };
            // Either goes first every other round: what the first play after a seek pays is shared.
            if (round % 2) {
                oursMs = playOurs();
                baselineMs = playBaseline();
            } else {
                baselineMs = playBaseline();
                oursMs = playOurs();
            }
        }
        if (qEnvironmentVariableIsSet("VANTREL_BENCH_VERBOSE"))
            std::fprintf(stderr, "paused %lld: ours %.1f ms, baseline %.1f ms\n", (long long)paused, oursMs,
                         baselineMs);
        if (oursMs < 0 || baselineMs < 0)
            return state.SkipWithError(g_failure);
        state.SetIterationTime(oursMs / 1000.0);
        ours += oursMs;
        baseline += baselineMs;
    }
    const double n = double(state.iterations());
    state.counters["ours_ms"] = ours / n;
    state.counters["baseline_ms"] = baseline / n;
    state.counters["ratio"] = baseline > 0 ? ours / baseline : 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // For a before/after figure in one build: VANTREL_BENCH_DECODER_OWN_BUFFERS=1 gives the decoders
    // FFmpeg's own (zero-filled, per decoder) picture buffers.
    if (qEnvironmentVariableIntValue("VANTREL_BENCH_DECODER_OWN_BUFFERS") == 1)
        NvSetDecodedPictureBuffersShared(false);
    const int iterations = std::max(1, qEnvironmentVariableIntValue("VANTREL_BENCH_ITERATIONS"));
    const int rounds = qEnvironmentVariableIsSet("VANTREL_BENCH_ITERATIONS") ? iterations : 3;
    benchmark::RegisterBenchmark("BM_ShownAgainstPlain", BM_ShownAgainstPlain)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(rounds);
    benchmark::RegisterBenchmark("BM_ClickToFirstNewPicture", BM_ClickToFirstNewPicture)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(std::max(rounds, 8));
    benchmark::RegisterBenchmark("BM_EngineAlone", BM_EngineAlone)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(rounds);

    // The engine manager's context lives until the program ends: so does its factory.
    static BenchFactory factory(NvGetStreamingComponentFactory());
    NvSetStreamingComponentFactory(&factory);
    SharedClips();
    {
        auto player = std::make_unique<SPlayer>();
        player->factory = &factory;
        auto plain = std::make_unique<SPlain>();
        bool ready = false;
        {
            QuietStderr quiet;
            ready = player->Build() && (factory.output || SPlayer::Fail("no output")) &&
                    (plain->Build() || SPlayer::Fail("the plain window did not show"));
        }
        if (ready) {
            g_player = player.get();
            g_plain = plain.get();
        } else {
            std::fprintf(stderr, "live_playback_bench: %s (run under xvfb-run)\n", g_failure);
        }
        benchmark::RunSpecifiedBenchmarks();
        g_player = nullptr;
        g_plain = nullptr;
        if (player->panel)
            player->panel->detachLiveWindow();
        player->panel.reset();
    }
    benchmark::Shutdown();
    return 0;
}

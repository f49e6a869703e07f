// A zoom step on the timeline of the main edit window with a draft of 500 clips whose blocks show
// their real thumbnails and waveforms (clips of one generated 640x360 H.264 file), against a plain
// loop that moves and resizes as many child widgets to the geometries the timeline's step gave its
// main row, in the same window size, each painting what a block shows in the plainest way (its bar,
// a 60x50 picture every 60 pixels and its name, straight QPainter calls). Frame and plain steps alternate within each iteration (the machine's speed
// drifts); each step includes the event processing that follows it (layout, paint, thumbnails
// delivered). The steps sweep twenty zooms in, then twenty out, and between two steps the event loop
// runs for a tenth of a second as while a user holds the zoom key, so thumbnails are decoded and
// delivered in between; the longest single pass of the event loop in those pauses is the worst
// freeze a user sees besides the steps themselves.
//
// Goal: a zoom step's 99th percentile at most 50 ms ("p99_ms"), no pause pass beyond 50 ms
// ("stall_ms"), and the mean step at most twice the plain loop's ("ratio" = window / plain <= 2).
// "rss_growth" is the resident size after the steps over that after opening (goal <= 1.2).
//
// Run under xvfb-run: QT_QPA_PLATFORM=offscreen bench_shell_timeline_zoom_window (it sets
// offscreen when unset). ZOOM_BENCH_CLIP=<file> cuts the clips from that file instead (a 1080p clip
// with sound, say).

#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/shell/jn_main_edit_window.h"
#include "app/timeline/jn_timeline_widget.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_track_widget.h"
#include "app/timeline/jn_video_clip_widget.h"
#include "bench/bench_media.h"
#include "bench/bench_support.h"

#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QSlider>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClips = 500;
constexpr int kSweep = 40; // twenty steps in, twenty out
constexpr int64_t kSecond = 1000000;

CJNMainEditWindow* g_window = nullptr;

int64_t ResidentBytes()
{
    malloc_trim(0);
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// Runs the event loop for `ms`; the longest single pass, in seconds.
double Pump(int ms)
{
    double longest = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        const auto a = Clock::now();
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        longest = std::max(longest, std::chrono::duration<double>(Clock::now() - a).count());
    }
    return longest;
}

CJNTrackWidget* MainRow()
{
    return g_window->timelineWidget()->trackListWidget()->mainTrackRow();
}

struct Geometry
{
    QVector<QRect> rects;
    QVector<bool> shown;
};

Geometry Capture()
{
    Geometry g;
    for (QWidget* child : MainRow()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        g.rects.append(child->geometry());
        g.shown.append(!child->isHidden());
    }
    return g;
}

// A child that paints like a block, plainly.
class PlainBlock : public QWidget
{
public:
    PlainBlock(QWidget* parent, const QImage& picture) : QWidget(parent), m_picture(picture) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(10, 34, 61));
        p.drawRoundedRect(QRectF(10, 0, width() - 20, height()), 5, 5);
        for (int x = 15; x < width() - 15; x += 60) {
            const int w = std::min(60, width() - 15 - x);
            p.drawImage(QRect(x, 4, w, 50), m_picture, QRect(0, 0, w, 50));
        }
        p.setPen(Qt::white);
        p.drawText(QRect(20, 58, width() - 30, 16), Qt::AlignLeft | Qt::TextSingleLine, QStringLiteral("clip.mp4"));
    }

private:
    QImage m_picture;
};

// As many plain children in a window of the same size, moved to the row's geometries.
struct Plain
{
    std::unique_ptr<QWidget> window;
    QWidget* row = nullptr;
    QVector<QWidget*> children;

    void build(const Geometry& g)
    {
        window = std::make_unique<QWidget>();
        window->resize(g_window->size());
        row = new QWidget(window.get());
        row->setGeometry(QRect(MainRow()->mapTo(g_window, QPoint(0, 0)), MainRow()->size()));
        QImage picture(60, 50, QImage::Format_RGB32);
        picture.fill(QColor(90, 120, 150));
        for (int i = 0; i < g.rects.size(); ++i)
            children.append(new PlainBlock(row, picture));
        apply(g);
        window->show();
        QApplication::processEvents();
    }
    void apply(const Geometry& g)
    {
        for (int i = 0; i < children.size() && i < g.rects.size(); ++i) {
            children[i]->setGeometry(g.rects[i]);
            if (children[i]->isHidden() == g.shown[i])
                children[i]->setVisible(g.shown[i]);
        }
    }
};

void Step(int k)
{
    CJNTimeLineWidget* timeline = g_window->timelineWidget();
    timeline->setZoomAnchor(timeline->width() / 2);
    if (k % kSweep < kSweep / 2)
        timeline->on_smallSlider_clicked();
    else
        timeline->on_bigSlider_clicked();
}

int PicturesShown()
{
    int n = 0;
    for (CJNClipWidget* block : MainRow()->clipWidgets())
        if (auto* video = qobject_cast<CJNVideoClipWidget*>(block); video && video->isVisible())
            for (int64_t t : video->thumbTimes())
                n += !video->thumbnails().value(t).image.isNull();
    return n;
}

void BM_ZoomStepInWindow(benchmark::State& state)
{
    const int64_t before = ResidentBytes();
    // The geometries of one sweep, taken by a sweep of its own before the measured ones.
    std::vector<Geometry> states;
    for (int k = 0; k < kSweep; ++k) {
        Step(k);
        QApplication::processEvents();
        states.push_back(Capture());
        Pump(100);
    }
    Plain plain;
    plain.build(states.back());
    Pump(1000);

    std::vector<double> frame, plainTimes;
    double stall = 0;
    int k = 0;
    for (auto _ : state) {
        const auto a = Clock::now();
        Step(k);
        QApplication::processEvents();
        const auto b = Clock::now();
        plain.apply(states[size_t(k % kSweep)]);
        QApplication::processEvents();
        const auto c = Clock::now();
        const double f = std::chrono::duration<double>(b - a).count();
        frame.push_back(f);
        plainTimes.push_back(std::chrono::duration<double>(c - b).count());
        state.SetIterationTime(f);
        stall = std::max(stall, Pump(100));
        ++k;
    }
    // Back to where the sweep started, and the pictures in.
    while (k % kSweep != 0)
        Step(k++), Pump(20);
    Pump(2000);
    const int64_t after = ResidentBytes();
    std::vector<double> sorted = frame;
    std::sort(sorted.begin(), sorted.end());
    const double p99 = sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * 0.99))];
    double sumFrame = 0, sumPlain = 0;
    for (double v : frame)
        sumFrame += v;
    for (double v : plainTimes)
        sumPlain += v;
    state.counters["p99_ms"] = p99 * 1000;
    state.counters["max_ms"] = sorted.empty() ? 0 : sorted.back() * 1000;
    state.counters["plain_ms"] = plainTimes.empty() ? 0 : sumPlain / double(plainTimes.size()) * 1000;
    state.counters["ratio"] = sumPlain > 0 ? sumFrame / sumPlain : 0;
    state.counters["stall_ms"] = stall * 1000;
    state.counters["rss_mb"] = double(after >> 20);
    state.counters["rss_growth"] = before > 0 ? double(after) / double(before) : 0;
    state.counters["pictures_shown"] = PicturesShown();
}

bool OpenLongTimeline()
{
    const QString video = std::getenv("ZOOM_BENCH_CLIP") ? QString::fromLocal8Bit(std::getenv("ZOOM_BENCH_CLIP")) :
        BenchMediaFile("zoom_window_clip.mp4", {"-f", "lavfi", "-i", "testsrc2=s=640x360:r=30:d=6", "-c:v", "libx264",
                                                "-preset", "ultrafast", "-g", "30", "-pix_fmt", "yuv420p"});
    CJNTimeline* timeline = CJNEngineManager::getInstance()->getMainTimeline(true);
    if (video.isEmpty() || !timeline)
        return false;
    CJNVideoTrack* main =
        timeline->getVideoTrackByIndex(1) ? timeline->getVideoTrackByIndex(1) : timeline->appendVideoTrack();
    if (!main)
        return false;
    main->uiIndex = 1;
    for (int i = 0; i < kClips; ++i) {
        const int64_t in = (i % 4) * kSecond;
        if (!main->appendClipWithTrim(video, in, in + (1 + i % 3) * kSecond))
            return false;
    }
    g_window->timelineWidget()->setTotalDuration(timeline->getDuration());
    g_window->attachTimeline(timeline);
    Pump(300);
    g_window->timelineWidget()->zoomToFit();
    Pump(3000);
    return MainRow()->clipWidgets().size() == kClips && g_window->timelineWidget()->zoomSlider()->isEnabled();
}

} // namespace

BENCHMARK(BM_ZoomStepInWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2 * kSweep);

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    {
        QuietStderr quiet;
        g_window = new CJNMainEditWindow();
        g_window->resize(1920, 1080);
        g_window->show();
        g_window->activateWindow();
        Pump(300);
        if (!OpenLongTimeline()) {
            std::fprintf(stderr, "timeline_zoom_window_bench: the timeline could not be opened\n");
            return 1;
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    {
        QuietStderr quiet;
        delete g_window;
    }
    return 0;
}

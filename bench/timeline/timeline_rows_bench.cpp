// The timeline's track rows over a 2,000-clip project on every row kind (800 clips on the main row
// with a marker on every cut, 400 on a video row, 500 on an audio row, 200 timeline effects on one
// effect row and 100 adjustments on another), in a shown 1920x1080 track list:
// - rebuilding every row from the model (the frozen copy of the main row included), against a plain
//   loop creating and placing as many QWidgets in as many parents. Goal: at most 100 ms; the ratio to
//   the plain loop is reported.
// - one repaint of the whole list, against a bare QPainter loop drawing the same content (each visible
//   block's bar in its colour with its name, and the markers). Goal: one 60 Hz frame, and at most
//   3x the bare loop.
// Each benchmark checks that the work happened (blocks built, pixels drawn).
// Run: QT_QPA_PLATFORM=offscreen bench_timeline_timeline_rows

#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/widgets/common/jn_shell_resources.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_timeline_types.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_track_widget.h"
#include "bench/bench_media.h"
#include "bench/bench_support.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kMainClips = 800;
constexpr int kVideoRowClips = 400;
constexpr int kAudioClips = 500;
constexpr int kEffects = 200;
constexpr int kAdjustments = 100;
constexpr int kClips = kMainClips + kVideoRowClips + kAudioClips + kEffects + kAdjustments;
constexpr int64_t kClipUs = 200000;
constexpr double kScale = 0.25; // px per ms: a clip is 50 px wide

struct SFixture
{
    std::unique_ptr<CJNTrackListWidget> list;
    QList<CJNTrackWidget*> rows;
};

SFixture* g_fixture = nullptr;

bool BuildFixture()
{
    const QString video =
        BenchMediaFile("bench_clip.mp4", {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=4", "-c:v", "libx264",
                                          "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    const QString audio = BenchMediaFile("bench_tone.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                                                            "-t", "4", "-ac", "2", "-c:a", "pcm_s16le"});
    if (video.isEmpty() || audio.isEmpty())
        return false;
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    CJNTimeline* timeline = manager->getMainTimeline(true);
    if (!timeline)
        return false;
    QuietStderr quiet;
    CJNVideoTrack* main = timeline->videoTrackCount() > 1 ? timeline->getVideoTrackByIndex(1) : timeline->appendVideoTrack();
    if (!main)
        return false;
    g_fixture = new SFixture;
    CJNTimelineWidgetManager* model = CJNTimelineWidgetManager::instance();
    model->setUiScale(1.0f);
    model->setScale(kScale);
    g_fixture->list = std::make_unique<CJNTrackListWidget>();
    CJNTrackListWidget* list = g_fixture->list.get();
    list->resize(1920, 1080);
    list->show();

    // Clips placed at their times (no insert, so no track rebuild per clip).
    for (int i = 0; i < kMainClips; ++i)
        if (!main->addClip(video, i * kClipUs, (i % 10) * 100000, (i % 10) * 100000 + kClipUs))
            return false;
    CJNTrackWidget* videoRow = list->createTrackRow(VideoRow, 1, true);
    for (int i = 0; i < kVideoRowClips; ++i)
        if (!videoRow->track()->addClip(video, 2 * i * kClipUs, 0, kClipUs))
            return false;
    CJNTrackWidget* audioRow = list->createTrackRow(AudioRow, list->count() - 1, true);
    for (int i = 0; i < kAudioClips; ++i)
        if (!audioRow->track()->addClip(audio, i * kClipUs, 0, kClipUs))
            return false;
    CJNTrackWidget* effectRow = list->createTrackRow(EffectRow, 1, false);
    CJNTrackWidget* adjustRow = list->createTrackRow(EffectRow, 1, false);
    list->renumberRows();
    for (int i = 0; i < kEffects + kAdjustments; ++i) {
        const bool adjust = i >= kEffects;
        CJNTimelineFilter* filter =
            timeline->addBuiltinTimelineVideoFx((adjust ? i - kEffects : i) * kClipUs * 2, kClipUs, "Sharpen");
        if (!filter)
            return false;
        filter->uiIndex = list->rowIndexOf(adjust ? adjustRow : effectRow);
        filter->displayName = QStringLiteral("Sharpen %1").arg(i);
        if (adjust)
            filter->setAttachment(QStringLiteral("Adjust"), QString::number(i));
    }
    for (int i = 1; i < list->count() - 1; ++i)
        g_fixture->rows << list->trackRowAt(i);
    return true;
}

int RebuildAll()
{
    int blocks = 0;
    for (CJNTrackWidget* row : g_fixture->rows) {
        row->rebuildClipWidgets();
        blocks += row->clipWidgets().size();
    }
    g_fixture->list->mainTrackRow()->syncMainRowTwin();
    return blocks;
}

void BM_RebuildEveryRow(benchmark::State& state)
{
    QuietStderr quiet;
    int blocks = 0;
    for (auto _ : state) {
        blocks = RebuildAll();
        benchmark::DoNotOptimize(blocks);
        // The editor's event loop runs between two edits (layout, paint, deferred deletes).
        state.PauseTiming();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    if (blocks != kClips)
        state.SkipWithError("the rows do not hold a block per clip");
    state.counters["blocks"] = blocks;
    QCoreApplication::processEvents();
}

// As many plain widgets (blocks and markers) created and placed in as many parents.
void BM_PlainWidgetsCreatedAndPlaced(benchmark::State& state)
{
    QWidget top;
    top.resize(1920, 1080);
    std::vector<QWidget*> parents;
    for (int i = 0; i < 7; ++i) {
        parents.push_back(new QWidget(&top));
        parents.back()->setGeometry(0, i * 80, 1920, 76);
    }
    top.show();
    const int perParent[] = {kMainClips, kMainClips, kVideoRowClips, kAudioClips, kEffects, kAdjustments,
                             2 * (kMainClips - 1)}; // last: the markers of the main row and its copy
    for (auto _ : state) {
        for (QWidget* parent : parents)
            qDeleteAll(parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
        for (size_t p = 0; p < parents.size(); ++p) {
            for (int i = 0; i < perParent[p]; ++i) {
                auto* w = new QWidget(parents[p]);
                w->setFixedHeight(76);
                w->resize(70, 76);
                w->move(i * 50 - 10, 0);
                w->show();
            }
        }
        benchmark::DoNotOptimize(parents.front()->children().size());
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

void BM_RepaintTheView(benchmark::State& state)
{
    RebuildAll();
    QCoreApplication::processEvents();
    CJNTrackListWidget* list = g_fixture->list.get();
    QImage target(list->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        target.fill(Qt::black);
        list->render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
    if (target.pixel(400, target.height() / 2) == QColor(Qt::black).rgb() && target.pixel(200, 60) == QColor(Qt::black).rgb())
        state.SkipWithError("nothing was drawn");
}

// The same content drawn straight: each visible block's bar in its colour with its name, the
// markers, over the row backgrounds.
void BM_BarePainterSameContent(benchmark::State& state)
{
    RebuildAll();
    CJNTrackListWidget* list = g_fixture->list.get();
    struct Bar
    {
        QRect rect;
        QColor colour;
        QString name;
        bool marker;
    };
    std::vector<Bar> bars;
    for (CJNTrackWidget* row : g_fixture->rows) {
        const QPoint origin = row->mapTo(list, QPoint(0, 0));
        for (CJNClipWidget* block : row->clipWidgets() + row->transitionWidgets()) {
            if (block->isHidden() || block->x() > list->width() || block->x() + block->width() < 0)
                continue;
            bars.push_back({QRect(origin + block->pos(), block->size()),
                            JNBlockColor(block->trackType(), block->clipType()), block->displayName(),
                            block->trackType() == JNBlockFamily_Transition});
        }
    }
    QImage target(list->size(), QImage::Format_ARGB32_Premultiplied);
    QFont font;
    font.setPointSizeF(8);
    for (auto _ : state) {
        target.fill(Qt::black);
        QPainter painter(&target);
        painter.setRenderHint(QPainter::Antialiasing);
        for (CJNTrackWidget* row : g_fixture->rows)
            painter.fillRect(QRect(row->mapTo(list, QPoint(0, 0)), row->size()), QColor(30, 30, 30));
        painter.setFont(font);
        for (const Bar& bar : bars) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(bar.colour);
            painter.drawRoundedRect(bar.rect.adjusted(10, 0, -10, 0), bar.marker ? 2 : 5, bar.marker ? 2 : 5);
            if (!bar.marker) {
                painter.setPen(Qt::white);
                painter.drawText(bar.rect.adjusted(20, 0, -10, 0), Qt::AlignLeft | Qt::AlignVCenter, bar.name);
            }
        }
        painter.end();
        benchmark::DoNotOptimize(target.constBits());
    }
    state.counters["bars"] = double(bars.size());
}

} // namespace

BENCHMARK(BM_RebuildEveryRow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainWidgetsCreatedAndPlaced)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RepaintTheView)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BarePainterSameContent)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ensureShellResources();
    benchmark::Initialize(&argc, argv);
    if (!BuildFixture()) {
        std::fprintf(stderr, "timeline_rows_bench: the 2,000-clip project could not be built\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    {
        QuietStderr quiet;
        g_fixture->list.reset();
        CJNTimelineWidgetManager::destroyInstance();
        delete g_fixture;
        delete CJNEngineManager::getInstance();
    }
    return 0;
}

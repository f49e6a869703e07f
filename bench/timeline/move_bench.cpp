// Moving blocks with the pointer on a main row of 1,000 clips (200 ms each, 50 px wide, a marker on
// every cut) in a shown 1920x1080 track list:
// - one pointer move of a held block, which reorders the main row live as the block passes its
//   neighbours, against the same events moving one bare widget inside a bare parent. Goal: at most
//   8 ms per move.
// - the commit of a main-row move (press, drag past the neighbour, release: the engine move, the
//   rebuild of the row and its frozen copy, the undo step), against the bare engine move plus the
//   snapshot of the undo step. Goal: at most 2x the bare pair.
// Each benchmark checks that the work happened (blocks reordered, clips moved).
// Run: QT_QPA_PLATFORM=offscreen bench_timeline_move

#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/persistence/jn_project_xml.h"
#include "app/widgets/common/jn_shell_resources.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_track_widget.h"
#include "bench/bench_support.h"
#include "bench/timeline/track_list_bench_support.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

constexpr int kClips = 1000;
constexpr int64_t kClipUs = 200000;
constexpr double kScale = 0.25; // px per ms: a clip is 50 px wide

STrackListBench g_bench;

bool BuildFixture()
{
    QuietStderr quiet;
    if (!SetUpTrackListBench(kScale, &g_bench))
        return false;
    for (int i = 0; i < kClips; ++i) {
        const int64_t in = (i % 10) * 100000;
        if (!g_bench.main->addClip(g_bench.video, i * kClipUs, in, in + kClipUs))
            return false;
    }
    g_bench.list->mainTrackRow()->rebuildClipWidgets();
    g_bench.list->mainTrackRow()->syncMainRowTwin();
    QCoreApplication::processEvents();
    return g_bench.list->mainTrackRow()->clipWidgets().size() == kClips;
}

void Send(QWidget* target, QEvent::Type type, const QPoint& pos, Qt::MouseButtons buttons)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, pos, target->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// The pointer path: from the middle of the second block right by 5 px a step over 40 blocks and
// back, so the held block keeps passing neighbours both ways.
QPoint PathPoint(int step, int y)
{
    const int span = 40 * 50 / 5;
    const int k = step % (2 * span);
    const int d = k < span ? k : 2 * span - k;
    return QPoint(138 + 75 + 5 * d, y);
}

void BM_DragMoveOverThousandBlocks(benchmark::State& state)
{
    QuietStderr quiet;
    CJNTrackWidget* row = g_bench.list->mainTrackRow();
    CJNClipWidget* held = row->clipWidgetAt(1);
    const int y = row->height() - 4;
    Send(row, QEvent::MouseButtonPress, PathPoint(0, y), Qt::LeftButton);
    int step = 1;
    for (auto _ : state)
        Send(row, QEvent::MouseMove, PathPoint(step++, y), Qt::LeftButton);
    const int moved = row->indexOfClipWidget(held);
    // Let go where it was taken: the release commits nothing.
    Send(row, QEvent::MouseMove, PathPoint(0, y), Qt::LeftButton);
    Send(row, QEvent::MouseButtonRelease, PathPoint(0, y), Qt::NoButton);
    QCoreApplication::processEvents();
    if (step > 20 && moved == 1 && row->indexOfClipWidget(held) == 1)
        state.SkipWithError("the held block never moved");
    state.counters["blocks"] = row->clipWidgets().size();
}

class CBareParent : public QWidget
{
public:
    QWidget* child = nullptr;
    QPoint grab;
    int moves = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override { grab = event->pos() - child->pos(); }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        child->move(event->pos().x() - grab.x(), child->y());
        ++moves;
    }
};

void BM_BareWidgetSameEvents(benchmark::State& state)
{
    CBareParent parent;
    parent.setParent(g_bench.list->viewport());
    parent.setGeometry(0, 0, 1920, 76);
    parent.child = new QWidget(&parent);
    parent.child->setGeometry(188, 0, 70, 76);
    parent.show();
    const int y = 72;
    Send(&parent, QEvent::MouseButtonPress, PathPoint(0, y), Qt::LeftButton);
    int step = 1;
    for (auto _ : state)
        Send(&parent, QEvent::MouseMove, PathPoint(step++, y), Qt::LeftButton);
    if (parent.moves != step - 1)
        state.SkipWithError("the bare widget never moved");
}

// One main-row move, committed: the second block dragged past its right neighbour and let go.
void BM_MainRowMoveCommit(benchmark::State& state)
{
    QuietStderr quiet;
    CJNTrackWidget* row = g_bench.list->mainTrackRow();
    const int y = row->height() - 4;
    const int64_t before = g_bench.main->getClipByIndex(1)->getTrimIn();
    int64_t moves = 0;
    for (auto _ : state) {
        const QPoint from(138 + 75, y);
        Send(row, QEvent::MouseButtonPress, from, Qt::LeftButton);
        for (int d = 10; d <= 40; d += 10)
            Send(row, QEvent::MouseMove, from + QPoint(d, 0), Qt::LeftButton);
        Send(row, QEvent::MouseButtonRelease, from + QPoint(40, 0), Qt::NoButton);
        ++moves;
        state.PauseTiming();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    // Every commit swaps the second and third clips.
    const int64_t after = g_bench.main->getClipByIndex(1)->getTrimIn();
    if ((moves % 2 == 1) == (after == before))
        state.SkipWithError("the commits did not move the clip");
    if (g_bench.main->clipCount() != kClips)
        state.SkipWithError("the main track lost or gained clips");
}

void BM_BareEngineMoveAndSnapshot(benchmark::State& state)
{
    QuietStderr quiet;
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    const int64_t before = g_bench.main->getClipByIndex(1)->getTrimIn();
    int64_t moves = 0;
    for (auto _ : state) {
        g_bench.main->moveClip(1, 2);
        manager->saveCurrentOperation(QStringLiteral("moveClip"));
        ++moves;
    }
    const int64_t after = g_bench.main->getClipByIndex(1)->getTrimIn();
    if ((moves % 2 == 1) == (after == before))
        state.SkipWithError("the engine did not move the clip");
}

} // namespace

BENCHMARK(BM_DragMoveOverThousandBlocks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareWidgetSameEvents)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MainRowMoveCommit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareEngineMoveAndSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ensureShellResources();
    benchmark::Initialize(&argc, argv);
    // The engine edits rebuild their wrappers, and the undo steps are written, as project XML.
    JNRegisterProjectXml();
    if (!BuildFixture()) {
        std::fprintf(stderr, "move_bench: the 1,000-clip main row could not be built\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    {
        QuietStderr quiet;
        g_bench.list.reset();
        CJNTimelineWidgetManager::destroyInstance();
        delete CJNEngineManager::getInstance();
    }
    return 0;
}

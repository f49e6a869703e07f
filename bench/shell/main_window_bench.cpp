// The main edit window's two busy paths against doing their work directly:
// - BM_PositionRatio: the engine's playback position through the window (it picks the receivers by
//   timeline and moves player, needle and edit panels) against calling the player, the needle and
//   the panels directly with the same positions; counter "ratio" = direct time / window time (goal
//   at least 0.8);
// - BM_SaveRatio: the draft's save step of a 200-clip project through the window (auto-save after a
//   press) against the same work done plainly: serialising the project, and replacing the two files
//   a save writes (the project and the draft index, the index's bytes as the window wrote them) the
//   way a save that survives a crash must, each through a QSaveFile (the file synced) followed by a
//   sync of its folder (the rename); counter "ratio" = plain time / window time (goal at least 0.5).
//   The syncs wait for the disc and dominate both sides: a baseline writing one file without the
//   folder sync measured the disc, not the save step.
// Run with QT_QPA_PLATFORM=offscreen under xvfb-run (the engine renders with GL).

#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/panels/jn_edit_panel.h"
#include "app/persistence/jn_draft_store.h"
#include "app/persistence/jn_project_xml.h"
#include "app/preview/jn_player_panel.h"
#include "app/shell/jn_main_edit_window.h"
#include "app/timeline/jn_timeline_widget.h"
#include "bench/bench_media.h"
#include "bench/bench_support.h"
#include "engine/project/nv_proj_timeline.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QSaveFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kClips = 200;
CJNMainEditWindow* g_window = nullptr;

void Pump(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

CNvProjTimeline* EngineMain()
{
    CNvProjTimeline* engine = nullptr;
    CJNEngineManager::getInstance()->getMainTimeline(true)->getEngineObject(&engine);
    if (engine)
        engine->Release(); // the timeline keeps it
    return engine;
}

void BM_PositionRatio(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    CNvProjTimeline* engine = EngineMain();
    CJNPlayerPanel* player = g_window->playerPanel();
    CJNTimeLineWidget* timeline = g_window->timelineWidget();
    CJNEditPanel* panel = g_window->editPanel();
    double through = 0, direct = 0;
    int64_t t = 0;
    for (auto _ : state) {
        t = (t + 33333) % 20000000;
        const auto a = Clock::now();
        g_window->OnPlaybackPosition(engine, t);
        const auto b = Clock::now();
        player->onPlaybackPosition(t);
        timeline->setNeedleTime(t / 1000);
        panel->onSeekTimeByOut(t);
        const auto c = Clock::now();
        through += std::chrono::duration<double>(b - a).count();
        direct += std::chrono::duration<double>(c - b).count();
    }
    state.counters["ratio"] = through > 0 ? direct / through : 0;
}

// A file replaced so that the new content survives a crash: written and synced by QSaveFile, renamed
// over the old one, and the folder synced so that the rename itself is on the disc.
bool PlainDurableReplace(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return false;
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return synced;
}

void BM_SaveRatio(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    // A press in the window: only then does it save.
    const QPoint inside = g_window->timelineWidget()->mapToGlobal(QPoint(5, 5));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(inside), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    g_window->on_globalMousePressed(&press);
    // A first save (untimed) makes the draft and its index entry; the index's bytes are what the
    // plain side writes as its second file.
    g_window->autoSaveDraft();
    const QString draft = JNRegisterDraftStore()->draftFolder(manager->projectId);
    QFile indexFile(QFileInfo(draft).absolutePath() + QStringLiteral("/draftInfo.json"));
    const QByteArray index = indexFile.open(QIODevice::ReadOnly) ? indexFile.readAll() : QByteArray();
    if (draft.isEmpty() || index.isEmpty())
        return state.SkipWithError("the first save made no draft index");
    // Beside the drafts, on the same disc: a sync costs what the disc makes it cost.
    const QString draftsRoot = QFileInfo(draft).absolutePath();
    QTemporaryDir plainFolder(QFileInfo(draftsRoot).absolutePath() + QStringLiteral("/save_bench_XXXXXX"));
    if (!plainFolder.isValid())
        return state.SkipWithError("no folder beside the drafts");
    double window = 0, plain = 0;
    bool saved = true;
    for (auto _ : state) {
        const QString before = g_window->autoSaveTip()->text();
        g_window->autoSaveTip()->clear();
        const auto a = Clock::now();
        g_window->autoSaveDraft();
        const auto b = Clock::now();
        saved &= !g_window->autoSaveTip()->text().isEmpty();
        const QByteArray bytes = manager->serializeProject(manager->mainTimelinePointer(), 0, {}, {});
        saved &= PlainDurableReplace(plainFolder.path() + QStringLiteral("/project.xml"), bytes);
        saved &= PlainDurableReplace(plainFolder.path() + QStringLiteral("/draftInfo.json"), index);
        const auto c = Clock::now();
        window += std::chrono::duration<double>(b - a).count();
        plain += std::chrono::duration<double>(c - b).count();
        benchmark::DoNotOptimize(before);
    }
    if (!saved)
        state.SkipWithError("a save failed");
    state.counters["ratio"] = window > 0 ? plain / window : 0;
}

bool BuildProject()
{
    const QString video =
        BenchMediaFile("bench_clip.mp4", {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=4", "-c:v", "libx264",
                                          "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    CJNTimeline* timeline = CJNEngineManager::getInstance()->getMainTimeline(true);
    if (video.isEmpty() || !timeline)
        return false;
    CJNVideoTrack* main = timeline->getVideoTrackByIndex(1) ? timeline->getVideoTrackByIndex(1)
                                                            : timeline->appendVideoTrack();
    if (!main)
        return false;
    for (int i = 0; i < kClips; ++i)
        if (!main->addClip(video, i * 200000, (i % 10) * 100000, (i % 10) * 100000 + 200000))
            return false;
    return true;
}

} // namespace

BENCHMARK(BM_PositionRatio)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveRatio)->Unit(benchmark::kMillisecond)->Iterations(40);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    JNRegisterProjectXml();
    JNRegisterDraftStore();
    {
        QuietStderr quiet;
        g_window = new CJNMainEditWindow();
        Pump(300);
        if (!BuildProject()) {
            std::fprintf(stderr, "main_window_bench: the project could not be built\n");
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

// Undo and redo of one edit on a 2,000-clip project on the main timeline, through the engine
// manager's history with the real project XML service, beside the plain baseline of reversing the
// same edit directly on the engine model. Goal: undo and redo each at most 5 ms.
//
// The project: main track 1,400 video clips, an overlay video track of 100 clips (each with an
// effect), five audio tracks of 100 clips. Three edits, one per argument:
//   0: the volume of one clip on an audio track (100 clips),
//   1: an effect parameter of one clip on the overlay track (100 clips),
//   2: the trim of one clip in the middle of the main track (1,400 clips; the clips after it move).
// A step restores only the tracks whose part of the snapshot differs, so its cost follows the size
// of the edited track. Also measured: the snapshot taken after each edit (write, check and index),
// and for comparison a step that reads the whole snapshot back.

#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/persistence/jn_project_xml.h"
#include "bench/bench_media.h"
#include "bench/bench_support.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_proj_clip.h"
#include "engine/project/nv_proj_clip_filter.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <cstdio>

// The manager's stored snapshots: the benchmark rewinds the history between measurements.
struct SJNUndoHistoryAccess
{
    static void clear(CJNEngineManager& manager)
    {
        manager.m_history.clear();
        manager.m_undoIndex = -1;
    }
    static void setIndex(CJNEngineManager& manager, int32_t index) { manager.m_undoIndex = index; }
};

namespace {

constexpr int kMainClips = 1400;
constexpr int kOverlayClips = 100;
constexpr int kAudioTracks = 5;
constexpr int kAudioClips = 100;
constexpr int64_t kClipLength = 200000; // µs

double g_originalAmount = 0; // the effect parameter of edit 1 before the edit

CJNEngineManager& Manager()
{
    return *CJNEngineManager::getInstance();
}

CJNTimeline* Timeline()
{
    return Manager().getMainTimeline(true);
}

bool BuildProject()
{
    const QString video =
        BenchMediaFile("bench_clip.mp4", {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=4", "-c:v",
                                          "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    const QString audio =
        BenchMediaFile("bench_tone.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t",
                                          "4", "-ac", "2", "-c:a", "pcm_s16le"});
    CJNTimeline* timeline = Timeline();
    if (video.isEmpty() || audio.isEmpty() || !timeline)
        return false;
    QuietStderr quiet;
    CJNVideoTrack* main = timeline->appendVideoTrack();
    CJNVideoTrack* overlay = timeline->appendVideoTrack();
    if (!main || !overlay)
        return false;
    main->uiIndex = 0;
    overlay->uiIndex = 1;
    // Placed at their times: no track rebuild per clip.
    for (int i = 0; i < kMainClips; ++i) {
        CJNClip* clip =
            main->addClip(video, i * kClipLength, (i % 10) * 100000, (i % 10) * 100000 + kClipLength);
        if (!clip)
            return false;
        clip->setAttachment(QStringLiteral("oriPath"), video);
    }
    for (int cut = 0; cut < kMainClips - 1; cut += 10)
        main->setBuiltinTransition(cut, QStringLiteral("Fade"));
    for (int i = 0; i < kOverlayClips; ++i) {
        auto* clip =
            qobject_cast<CJNVideoClip*>(overlay->addClip(video, 2 * i * kClipLength, 0, kClipLength));
        if (!clip || !clip->appendBuiltinFx(QStringLiteral("Sharpen")))
            return false;
    }
    for (int t = 0; t < kAudioTracks; ++t) {
        CJNAudioTrack* track = timeline->appendAudioTrack();
        if (!track)
            return false;
        track->uiIndex = t;
        for (int i = 0; i < kAudioClips; ++i)
            if (!track->addClip(audio, i * kClipLength, 0, kClipLength))
                return false;
    }
    return true;
}

// The engine clip an edit works on, fetched anew each time: a restore replaces the edited track.
CNvProjClip* EngineClip(int edit)
{
    CJNTimeline* timeline = Timeline();
    CJNTrack* track = edit == 0 ? static_cast<CJNTrack*>(timeline->getAudioTrackByIndex(2))
                                : static_cast<CJNTrack*>(timeline->getVideoTrackByIndex(edit == 1 ? 2 : 1));
    CJNClip* clip = track ? track->getClipByIndex(edit == 2 ? kMainClips / 2 : 50) : nullptr;
    CNvProjClip* engine = nullptr;
    if (clip)
        clip->getEngineObject(&engine);
    if (engine)
        engine->Release(); // the track keeps it
    return engine;
}

CNvAppFxInstance* EffectOf(CNvProjClip* clip)
{
    auto* video = static_cast<CNvProjVideoClip*>(clip);
    CNvProjVideoFx* fx = video ? video->GetFxByIndex(0) : nullptr;
    return fx ? fx->GetInstance() : nullptr;
}

// Sets the edit's value (edited or original) directly on the engine model.
bool SetOnEngine(int edit, bool edited)
{
    CNvProjClip* clip = EngineClip(edit);
    if (!clip)
        return false;
    switch (edit) {
    case 0:
        return clip->SetVolumeGain(edited ? 0.3f : 1.0f, edited ? 0.3f : 1.0f);
    case 1: {
        CNvAppFxInstance* instance = EffectOf(clip);
        return instance && instance->SetParamFloat("Amount", edited ? 3.0 : g_originalAmount);
    }
    default: {
        const int64_t original = (kMainClips / 2 % 10) * 100000 + kClipLength;
        return clip->ChangeTrimOutPoint(edited ? original - 100000 : original, true) >= 0;
    }
    }
}

// The edit through the wrappers, as the editor makes it.
bool EditThroughWrappers(int edit)
{
    CJNTimeline* timeline = Timeline();
    switch (edit) {
    case 0:
        timeline->getAudioTrackByIndex(2)->getClipByIndex(50)->setVolume(0.3f);
        return true;
    case 1: {
        auto* clip = static_cast<CJNVideoClip*>(timeline->getVideoTrackByIndex(2)->getClipByIndex(50));
        if (!clip->getFxByIndex(0))
            return false;
        g_originalAmount = clip->getFxByIndex(0)->getFloatParam("Amount");
        return clip->getFxByIndex(0)->setFloatParam("Amount", 3.0);
    }
    default: {
        CJNClip* clip = timeline->getVideoTrackByIndex(1)->getClipByIndex(kMainClips / 2);
        return clip->changeTrimOutPoint(clip->getTrimOut() - 100000, true) >= 0;
    }
    }
}

// Puts the project at "before" (index 0) and "edit" (index 1), standing at "edit"; false on failure.
bool PrepareHistory(int edit, benchmark::State& state)
{
    SJNUndoHistoryAccess::clear(Manager());
    Manager().saveCurrentOperation(QStringLiteral("before"));
    if (!EditThroughWrappers(edit)) {
        state.SkipWithError("the edit was refused");
        return false;
    }
    Manager().saveCurrentOperation(QStringLiteral("edit"));
    if (Manager().undoCount() != 2) {
        state.SkipWithError("no snapshots were taken");
        return false;
    }
    return true;
}

void Finish(benchmark::State& state)
{
    // Back to the project without the edit for the next benchmark.
    if (Manager().undoIndex() == 1)
        Manager().undo();
    SJNUndoHistoryAccess::clear(Manager());
    state.counters["clips"] = kMainClips + kOverlayClips + kAudioTracks * kAudioClips;
}

void BM_Undo(benchmark::State& state)
{
    const int edit = int(state.range(0));
    QuietStderr quiet;
    if (!PrepareHistory(edit, state))
        return;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const QString description = Manager().undo();
        state.SetIterationTime(double(timer.nsecsElapsed()) * 1e-9);
        if (description != QLatin1String("before")) {
            state.SkipWithError("undo did not step back");
            break;
        }
        Manager().redo();
    }
    Finish(state);
}

void BM_Redo(benchmark::State& state)
{
    const int edit = int(state.range(0));
    QuietStderr quiet;
    if (!PrepareHistory(edit, state))
        return;
    for (auto _ : state) {
        Manager().undo();
        QElapsedTimer timer;
        timer.start();
        const QString description = Manager().redo();
        state.SetIterationTime(double(timer.nsecsElapsed()) * 1e-9);
        if (description != QLatin1String("edit")) {
            state.SkipWithError("redo did not step forward");
            break;
        }
    }
    Finish(state);
}

// The plain baseline: the same edit reversed (and made again, untimed) on the engine model itself.
void BM_ReverseOnEngine(benchmark::State& state)
{
    const int edit = int(state.range(0));
    QuietStderr quiet;
    if (!PrepareHistory(edit, state))
        return;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const bool reversed = SetOnEngine(edit, false);
        state.SetIterationTime(double(timer.nsecsElapsed()) * 1e-9);
        if (!reversed) {
            state.SkipWithError("the engine refused the reversal");
            break;
        }
        SetOnEngine(edit, true);
    }
    Finish(state);
}

// For comparison, what a step costs when it reads the whole snapshot back.
void BM_WholeRead(benchmark::State& state)
{
    QuietStderr quiet;
    SJNUndoHistoryAccess::clear(Manager());
    const QByteArray project = Manager().serializeProject(Manager().mainTimelinePointer(), 0, {}, {});
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const bool read = Manager().readProject(project, Manager().mainTimelinePointer(), nullptr, nullptr);
        state.SetIterationTime(double(timer.nsecsElapsed()) * 1e-9);
        if (!read) {
            state.SkipWithError("the project was not read");
            break;
        }
    }
    state.counters["clips"] = kMainClips + kOverlayClips + kAudioTracks * kAudioClips;
}

// The snapshot that ends the edit: the whole project written and indexed.
void BM_Snapshot(benchmark::State& state)
{
    const int edit = int(state.range(0));
    QuietStderr quiet;
    if (!PrepareHistory(edit, state))
        return;
    for (auto _ : state) {
        SJNUndoHistoryAccess::setIndex(Manager(), 0); // the new record replaces the last one
        QElapsedTimer timer;
        timer.start();
        Manager().saveCurrentOperation(QStringLiteral("edit"));
        state.SetIterationTime(double(timer.nsecsElapsed()) * 1e-9);
        if (Manager().undoCount() != 2) {
            state.SkipWithError("the snapshot was not recorded");
            break;
        }
    }
    state.counters["bytes"] = Manager().serializeProject(Manager().mainTimelinePointer(), 0, {}, {}).size();
    Finish(state);
}

} // namespace

BENCHMARK(BM_Undo)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Redo)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ReverseOnEngine)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_WholeRead)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Snapshot)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime();

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    JNRegisterProjectXml();
    if (!BuildProject()) {
        std::fprintf(stderr, "undo_bench: the 2,000-clip project could not be built\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    {
        QuietStderr quiet;
        delete CJNEngineManager::getInstance();
    }
    return 0;
}

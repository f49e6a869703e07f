// The reverse command end to end (a track row's reverseSelectedClip on a 4 s 1280x720 30 fps clip
// with sound: probe, draft folder, a new convertor, the modal progress dialog, the queued reports and
// the switch of the clip) against the convertor's ConvertMediaFile of the same file with the same
// options, waited for directly. Goal: the command's rate at least 0.95 of the direct conversion's
// (the ratio is printed after the runs).
// Run: QT_QPA_PLATFORM=offscreen bench_timeline_reverse

#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_engine_manager_drafts.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/widgets/common/jn_shell_resources.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_track_widget.h"
#include "bench/bench_media.h"
#include "bench/bench_support.h"
#include "engine/output/nv_file_convert_engine.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace {

// Drafts in a folder of this run, never the user's documents.
class CBenchDraftStore final : public IJNDraftStore
{
public:
    QString newDraftId() override { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }
    bool writeDraftFiles(const QString&, const QByteArray&, const QImage&) override { return false; }
    void updateDraftInfo(const QString&, const QString&, qint64) override {}
    QString draftFolder(const QString& id) override { return root.path() + QLatin1Char('/') + id; }
    QTemporaryDir root;
};

struct SFixture
{
    CBenchDraftStore store;
    QString source;
    std::unique_ptr<CJNTrackListWidget> list;
    CJNTrackWidget* row = nullptr;
};
SFixture* g_fixture = nullptr;
std::map<std::string, double> g_seconds;

class CWaitingGetter final : public CNvFileConvertGetter
{
public:
    void OnConvertProgress(int64_t, float) override {}
    void OnConvertFinished(int64_t, const CNvString&, const CNvString&, int32_t code) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_code = code;
        m_done = true;
        m_wake.notify_all();
    }
    void OnMuteDetected(int64_t, int64_t, int64_t) override {}
    int32_t Wait()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_wake.wait(lock, [this] { return m_done; });
        m_done = false;
        return m_code;
    }

private:
    ~CWaitingGetter() override = default;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_done = false;
    int32_t m_code = -1;
};

bool BuildFixture()
{
    g_fixture = new SFixture;
    JNSetDraftStore(&g_fixture->store);
    g_fixture->source = BenchMediaFile(
        "reverse_source.mp4", {"-f", "lavfi", "-i", "testsrc2=s=1280x720:r=30:d=4", "-f", "lavfi", "-i",
                               "sine=frequency=440:sample_rate=48000:duration=4", "-c:v", "libx264", "-preset",
                               "veryfast", "-g", "30", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
    if (g_fixture->source.isEmpty())
        return false;
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    CJNTimeline* timeline = manager->getMainTimeline(true);
    if (!timeline)
        return false;
    manager->projectId = g_fixture->store.newDraftId();
    CJNVideoTrack* main =
        timeline->videoTrackCount() > 1 ? timeline->getVideoTrackByIndex(1) : timeline->appendVideoTrack();
    if (!main || !main->appendClipWithTrim(g_fixture->source, 0, 4000000))
        return false;
    CJNTimelineWidgetManager::instance()->setUiScale(1.0f);
    g_fixture->list = std::make_unique<CJNTrackListWidget>();
    g_fixture->list->resize(1600, 600);
    g_fixture->list->show();
    g_fixture->row = g_fixture->list->mainTrackRow();
    g_fixture->row->setTrack(main);
    g_fixture->row->rebuildClipWidgets();
    return !g_fixture->row->clipWidgets().isEmpty();
}

void BM_ReverseCommand(benchmark::State& state)
{
    CJNTrackWidget* row = g_fixture->row;
    CJNVideoTrack* main = qobject_cast<CJNVideoTrack*>(row->track());
    for (auto _ : state) {
        CJNTimelineWidgetManager::instance()->setSelectedClipWidget(row->clipWidgets().value(0));
        if (!row->reverseSelectedClip()) {
            state.SkipWithError("the reverse command failed");
            break;
        }
        state.PauseTiming();
        // Back to the forward file with no reversed one, so the next round converts again.
        CJNClip* clip = main->getClipByIndex(0);
        const QString reversed = clip->getReversedPath();
        clip->changeFilePath(g_fixture->source, false, true);
        QFile::remove(reversed);
        row->rebuildClipWidgets();
        state.ResumeTiming();
    }
}

void BM_ConvertMediaFileDirectly(benchmark::State& state)
{
    CNvFileConvertOptions options;
    options.insert(QStringLiteral("convert_reverse_cache_audio_stream"), CNvVariant(true));
    options.insert(QStringLiteral("convert_custom_frame_rate"), CNvVariant(int32_t(30)));
    options.insert(QStringLiteral("convert_custom_video_height"), CNvVariant(int32_t(720)));
    const QString folder = g_fixture->store.draftFolder(CJNEngineManager::getInstance()->projectId);
    QDir().mkpath(folder);
    const QString target = folder + QStringLiteral("/direct.mp4");
    auto* convertor = new CNvMediaFileConvertor();
    auto* getter = new CWaitingGetter();
    for (auto _ : state) {
        if (convertor->ConvertMediaFile(getter, g_fixture->source, target, 0, 4000000 / 30 * 30, true, options) == 0 ||
            getter->Wait() != 0) {
            state.SkipWithError("the conversion failed");
            break;
        }
        state.PauseTiming();
        QFile::remove(target);
        state.ResumeTiming();
    }
    convertor->Release();
    getter->Release();
}

BENCHMARK(BM_ReverseCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK(BM_ConvertMediaFileDirectly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

class CRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                g_seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ensureShellResources();
    benchmark::Initialize(&argc, argv);
    if (!BuildFixture()) {
        std::fprintf(stderr, "reverse_bench: the clip could not be made or placed\n");
        return 1;
    }
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    double command = 0, direct = 0;
    for (const auto& entry : g_seconds) {
        if (entry.first.rfind("BM_ReverseCommand", 0) == 0)
            command = entry.second;
        else if (entry.first.rfind("BM_ConvertMediaFileDirectly", 0) == 0)
            direct = entry.second;
    }
    if (command > 0 && direct > 0)
        std::printf("rate of the command / rate of ConvertMediaFile: %.3f (goal >= 0.95)\n", direct / command);
    {
        QuietStderr quiet;
        g_fixture->list.reset();
        CJNTimelineWidgetManager::destroyInstance();
        JNSetDraftStore(nullptr);
        delete g_fixture;
        delete CJNEngineManager::getInstance();
    }
    return 0;
}

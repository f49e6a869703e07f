// The reverse command end to end (a track row's reverseSelectedClip on a 4 s 1280x720 30 fps clip
// with sound: probe, draft folder, a new convertor, the modal progress dialog, the queued reports and
// the switch of the clip) against the convertor's ConvertMediaFile of the same file with the same
// options, waited for directly; both in every round, in turns. Goal: the command's rate at least 0.95
// of the direct conversion's (the "ratio" counter, also printed after the runs).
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
#include "engine/output/nv_icon_engine.h"
#include "engine/output/nv_waveform_engine.h"
#include "engine/streaming/nv_streaming_context.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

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

// Runs the GUI thread's events until the thumbnails and waveforms asked for have come, untimed.
// Only the command runs an event loop (its modal dialog): without this, what the bench's own
// restore of the clip asks for (the source's thumbnails, a repaint of the row) would be done
// inside the next command's loop and counted as the command's, never the direct conversion's.
void SettleGuiThread()
{
    CNvStreamingContext* context = CNvStreamingContext::GetInstance();
    CNvIconEngine* icons = context ? context->GetIconEngine() : nullptr;
    CNvWaveformEngine* waves = context ? context->GetWaveformEngine() : nullptr;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if ((!icons || icons->UnfinishedCount() == 0) && (!waves || waves->PendingRequestCount() == 0))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < limit);
    QCoreApplication::processEvents();
}

// Both sides in every round, their order swapped each round, so the machine's drift between rounds
// falls on both alike. Each side's time covers its conversion only (the command's includes its
// dialog, reports and clip switch, which is what the user waits for); the restore of the clip and
// the thumbnails that follow it are done between the sides, untimed.
void BM_ReverseCommandAgainstConvertMediaFile(benchmark::State& state)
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
    using Clock = std::chrono::steady_clock;
    double commandSeconds = 0, directSeconds = 0;
    int64_t round = 0;
    auto runCommand = [&]() {
        const Clock::time_point begin = Clock::now();
        CJNTrackWidget* row = g_fixture->row;
        CJNTimelineWidgetManager::instance()->setSelectedClipWidget(row->clipWidgets().value(0));
        const bool done = row->reverseSelectedClip();
        commandSeconds += std::chrono::duration<double>(Clock::now() - begin).count();
        if (done) {
            // Back to the source in both rows (the main row and its frozen copy, as the command
            // left them) before the reversed file goes, so that no block asks for it any more.
            CJNClip* clip = qobject_cast<CJNVideoTrack*>(row->track())->getClipByIndex(0);
            const QString reversed = clip->getReversedPath();
            clip->changeFilePath(g_fixture->source, false, true);
            row->rebuildClipWidgets();
            row->syncMainRowTwin();
            SettleGuiThread();
            QFile::remove(reversed);
        }
        return done;
    };
    auto runDirect = [&]() {
        const Clock::time_point begin = Clock::now();
        const bool done =
            convertor->ConvertMediaFile(getter, g_fixture->source, target, 0, 4000000 / 30 * 30, true, options) != 0 &&
            getter->Wait() == 0;
        directSeconds += std::chrono::duration<double>(Clock::now() - begin).count();
        QFile::remove(target);
        SettleGuiThread();
        return done;
    };
    // A first round of each, not counted: the first conversion of a process pays for the engine's
    // and the codecs' start-up, which would fall on whichever side goes first.
    if (!runCommand() || !runDirect()) {
        state.SkipWithError("a conversion failed");
        convertor->Release();
        getter->Release();
        return;
    }
    commandSeconds = directSeconds = 0;
    for (auto _ : state) {
        const bool commandFirst = (round++ % 2) == 0;
        const bool done = commandFirst ? (runCommand() && runDirect()) : (runDirect() && runCommand());
        if (!done) {
            state.SkipWithError("a conversion failed");
            break;
        }
    }
    convertor->Release();
    getter->Release();
    if (round > 0 && commandSeconds > 0) {
        state.counters["command_ms"] = 1000.0 * commandSeconds / double(round);
        state.counters["direct_ms"] = 1000.0 * directSeconds / double(round);
        state.counters["ratio"] = directSeconds / commandSeconds;
        std::printf("rate of the command / rate of ConvertMediaFile: %.3f (goal >= 0.95)\n",
                    directSeconds / commandSeconds);
    }
}

BENCHMARK(BM_ReverseCommandAgainstConvertMediaFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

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
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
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

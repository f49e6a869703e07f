// Apply-to-all of a clip's transform with its tagged filter over 500 clips, through the edit panel
// host (the package resolved once, every target's positioner written, its tagged filter replaced,
// one undo snapshot, the preview refresh and the toast), against the same writes made directly
// through the wrappers followed by the same snapshot, with and without the same preview seek
// (target: at least 0.9 of the plain speed).
// Both check that every target ends with the source's filter and rotation.
// The filter's package is an installed fake: packages cannot be installed yet.
// Run under an X server: xvfb-run -a bench_panels_apply_all

#include "bench/bench_media.h"
#include "bench/panels/panel_bench_support.h"

#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_project_xml_service.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/panels/jn_edit_panel.h"
#include "app/panels/jn_apply_to_all.h"
#include "app/persistence/jn_project_xml.h"
#include "app/widgets/common/jn_reminder_widget.h"
#include "engine/project/nv_asset_package_manager.h"

#include <QApplication>
#include <benchmark/benchmark.h>

namespace {

constexpr int kClips = 500;
const QString kPackage = QStringLiteral("bench-filter");

class CBenchFxPackage : public CNvVideoFxAssetPackage
{
public:
    int32_t GetStatus() const override { return 2; }
    CNvString GetInstallFolder() const override { return QStringLiteral("/packages/bench-filter"); }
    CNvString GetEffectKind() const override { return QStringLiteral("Storyboard"); }
    CNvString GetFxFilePath(int32_t) const override { return GetInstallFolder() + QStringLiteral("/fx.xml"); }
};

class CBenchPackages : public CNvAssetPackageManager
{
public:
    CNvString GetInstallRoot() const override { return QStringLiteral("/packages"); }
    CNvVideoFxAssetPackage* GetVideoFxAssetPackage(const CNvString& id) const override
    {
        return id == kPackage ? const_cast<CBenchFxPackage*>(&m_package) : nullptr;
    }

private:
    CBenchFxPackage m_package;
};

CNvAssetPackageManager* MakeBenchPackages(CNvProjContext*, bool)
{
    return new CBenchPackages();
}

struct SProject
{
    CJNTimeline* timeline = nullptr;
    CJNVideoTrack* main = nullptr;
    bool ready = false;

    SProject()
    {
        const QString file = BenchMediaFile("panels_small.mp4", BenchTestPatternClipArguments(320, 180, 25, 1));
        timeline = file.isEmpty() ? nullptr : Manager().getMainTimeline(true);
        if (!timeline)
            return;
        for (int64_t i = timeline->videoTrackCount() - 1; i >= 1; --i)
            timeline->removeVideoTrack(uint32_t(i));
        main = timeline->appendVideoTrack();
        for (int i = 0; main && i < kClips; ++i) {
            if (!main->appendClipWithTrim(file, 0, 200000))
                return;
        }
        CJNVideoClip* source = Clip(0);
        source->setPositionerEnabled(true);
        CJNFilter* fx = source->appendPackagedFx(kPackage);
        if (!fx)
            return;
        fx->setFilterIntensity(0.5f);
        fx->setAttachment(QStringLiteral("TagFilter"), QStringLiteral("Warm"));
        fx->setAttachment(QStringLiteral("TagFilterSrc"), QStringLiteral("/download/warm.videofx"));
        fx->setAttachment(QStringLiteral("TagFilterUUid"), kPackage);
        // The host refreshes the preview with a seek: the first one starts the video processor,
        // whose GL surface the GUI thread makes, so it runs here with events pumped, not inside a
        // timed loop that pumps none.
        Manager().seekTimeline(timeline, 0, 0, 0);
        ready = PumpUntil([] { return Manager().getStreamingEngineState() != 4; });
    }
    CJNVideoClip* Clip(int i) const { return qobject_cast<CJNVideoClip*>(main->getClipByIndex(i)); }

    // Every target has exactly one tagged filter of the package and the rotation.
    bool AllCopied(double rotation) const
    {
        for (int i = 1; i < main->clipCount(); ++i) {
            CJNVideoClip* clip = Clip(i);
            CJNFilter* positioner = clip->getPositioner();
            if (!positioner || positioner->getFloatParam("Rotation") != rotation || clip->getFxCount() != 1)
                return false;
            CJNFilter* fx = clip->getFxByIndex(0);
            if (fx->getName() != kPackage || fx->getAttachment(QStringLiteral("TagFilter")) != QLatin1String("Warm"))
                return false;
        }
        return true;
    }
};

SProject& Project()
{
    static SProject project;
    return project;
}

void BM_HostClipApplyAll(benchmark::State& state)
{
    SProject& project = Project();
    if (!project.ready) {
        state.SkipWithError("no engine, media or package");
        return;
    }
    CJNEditPanel host;
    SJNEditBlock block;
    block.trackType = 0;
    block.track = project.main;
    block.indexInRow = 0;
    host.onBlockClicked(&block);
    double rotation = 0;
    for (auto _ : state) {
        rotation = rotation >= 90 ? 1 : rotation + 1;
        project.Clip(0)->getPositioner()->setFloatParam("Rotation", rotation);
        host.onClipBaseApplyall(project.Clip(0));
        // A toast lives two seconds of a running event loop; here none runs, so each is closed
        // outside the timing instead of piling up hundreds of windows no user would ever see.
        state.PauseTiming();
        qDeleteAll(host.findChildren<CJNReminderWidget*>());
        state.ResumeTiming();
    }
    if (!project.AllCopied(rotation))
        state.SkipWithError("the clips were not written");
    state.SetItemsProcessed(state.iterations() * (kClips - 1));
}

void DirectWrites(benchmark::State& state, bool seek)
{
    SProject& project = Project();
    if (!project.ready) {
        state.SkipWithError("no engine, media or package");
        return;
    }
    double rotation = 0;
    for (auto _ : state) {
        rotation = rotation >= 90 ? 1 : rotation + 1;
        CJNVideoClip* source = project.Clip(0);
        CJNFilter* from = source->getPositioner();
        from->setFloatParam("Rotation", rotation);
        CJNFilter* sourceFx = source->getFxByIndex(0);
        const double scale = from->getFloatParam("Scale X");
        const double opacity = from->getFloatParam("Opacity");
        const double transX = from->getFloatParam("Trans X");
        const double transY = from->getFloatParam("Trans Y");
        for (int i = 1; i < project.main->clipCount(); ++i) {
            CJNVideoClip* clip = project.Clip(i);
            clip->setPositionerEnabled(true);
            CJNFilter* positioner = clip->getPositioner();
            positioner->setFloatParam("Opacity", opacity);
            positioner->setFloatParam("Rotation", rotation);
            positioner->setFloatParam("Scale X", scale);
            positioner->setFloatParam("Scale Y", scale);
            positioner->setFloatParam("Trans X", transX);
            positioner->setFloatParam("Trans Y", transY);
            for (int32_t f = clip->getFxCount() - 1; f >= 0; --f)
                clip->removeFx(f);
            CJNFilter* fx = clip->appendPackagedFx(kPackage);
            fx->setFilterIntensity(sourceFx->getFilterIntensity());
            fx->setAttachment(QStringLiteral("TagFilter"), sourceFx->getAttachment(QStringLiteral("TagFilter")));
            fx->setAttachment(QStringLiteral("TagFilterSrc"), sourceFx->getAttachment(QStringLiteral("TagFilterSrc")));
            fx->setAttachment(QStringLiteral("TagFilterUUid"), kPackage);
        }
        // In the host's order: the preview refresh, then the snapshot.
        if (seek)
            Manager().seekTimeline(project.timeline, Manager().getTimelineCurrentPosition(project.timeline), 0, 0);
        Manager().saveCurrentOperation(QStringLiteral("clip applyall change"));
    }
    if (!project.AllCopied(rotation))
        state.SkipWithError("the clips were not written");
    state.SetItemsProcessed(state.iterations() * (kClips - 1));
}

// The copy alone (no host: no preview refresh, no toast) with the snapshot, to tell the copy's cost
// from the host's.
void BM_CopyAndSnapshot(benchmark::State& state)
{
    SProject& project = Project();
    if (!project.ready) {
        state.SkipWithError("no engine, media or package");
        return;
    }
    double rotation = 0;
    for (auto _ : state) {
        rotation = rotation >= 90 ? 1 : rotation + 1;
        project.Clip(0)->getPositioner()->setFloatParam("Rotation", rotation);
        JNApplyClipBaseToAll(project.timeline, project.Clip(0));
        Manager().saveCurrentOperation(QStringLiteral("clip applyall change"));
    }
    if (!project.AllCopied(rotation))
        state.SkipWithError("the clips were not written");
    state.SetItemsProcessed(state.iterations() * (kClips - 1));
}

void BM_DirectWritesAndSnapshot(benchmark::State& state)
{
    DirectWrites(state, false);
}

// With the host's preview refresh too.
void BM_DirectWritesSnapshotAndSeek(benchmark::State& state)
{
    DirectWrites(state, true);
}

} // namespace

BENCHMARK(BM_HostClipApplyAll)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyAndSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectWritesAndSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectWritesSnapshotAndSeek)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // Before the manager makes its project context, which asks the factory once.
    NvSetAssetPackageManagerFactory(&MakeBenchPackages);
    return RunPanelBenchmarks(argc, argv);
}

// The edit panel host: which page a block selects (and which kinds change nothing), canvas changes
// of a clip frame reaching the clip page with one preview refresh, the animation preview windows,
// the refresh guard around speed changes, undo steps forwarded once, and the current block held
// guarded across rebuilds that delete blocks.

#include "tests/app/panels/panel_host_fixture.h"

#include "app/model/jn_track_caption.h"
#include "app/panels/jn_adjust_edit_panel.h"
#include "app/panels/jn_audio_edit_panel.h"
#include "app/panels/jn_caption_edit_panel.h"
#include "app/panels/jn_filter_edit_panel.h"
#include "app/panels/jn_speed_edit_panel.h"
#include "app/panels/jn_transition_edit_panel.h"
#include "app/timeline/jn_video_clip_widget.h"
#include "engine/streaming/nv_streaming_context.h"
#include "engine/streaming/nv_streaming_context_callback.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QStackedLayout>

#include <atomic>
#include <mutex>
#include <vector>

using namespace paneltest;

namespace {

// Seeks the engine reports as done, in order.
class SeekRecorder : public CNvDummyStreamingContextCallback
{
public:
    void OnSeekCompleted(CNvProjTimeline*, int64_t time) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        times.push_back(time);
    }
    std::vector<int64_t> Times()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return times;
    }
    std::mutex mutex;
    std::vector<int64_t> times;
};

class HostSelection : public PanelHostTest
{
public:
    void SetUp() override
    {
        PanelHostTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NE(AddVideo(main, 0, 2 * vantrel::test::kSecond), nullptr);
        ASSERT_NE(AddVideo(main, 0, 10 * vantrel::test::kSecond), nullptr);
        filter = timeline->addBuiltinTimelineVideoFx(0, vantrel::test::kSecond, QStringLiteral("Mosaic"));
        ASSERT_NE(filter, nullptr);
        Baseline();
    }

    static SJNEditBlock ItemBlock(int kind, QObject* object)
    {
        SJNEditBlock block;
        block.trackType = 2;
        block.clipType = kind;
        block.boundObject = object;
        block.displayName = QStringLiteral("shown");
        return block;
    }

    CJNTimelineFilter* filter = nullptr;
};

TEST_F(HostSelection, BlankPageAfterConstruction)
{
    EXPECT_EQ(host->currentPage(), static_cast<QWidget*>(host->blankPage()));
    EXPECT_EQ(host->stackedLayout()->count(), 7);
    EXPECT_EQ(host->stackedLayout()->indexOf(page), 3);
}

TEST_F(HostSelection, PagesByBlockKind)
{
    const SModelState before = State();
    struct Case
    {
        const char* what;
        SJNEditBlock block;
        QWidget* expected;
    } cases[] = {
        {"video clip", ClipBlock(main, 0), page},
        {"timeline filter 6", ItemBlock(6, filter), host->filterPage()},
        {"timeline filter 7", ItemBlock(7, filter), host->filterPage()},
        {"adjustment", ItemBlock(8, nullptr), page},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        host->onBlockClicked(&c.block);
        EXPECT_EQ(host->currentPage(), c.expected);
        EXPECT_TRUE(State() == before);
    }
    // An adjustment block shows the "Adjust" tab alone.
    EXPECT_TRUE(page->tabButton(0)->isHidden());
    EXPECT_FALSE(page->tabButton(4)->isHidden());
}

// Kinds 2 and 4 (and unknown kinds, and objects of the wrong class) leave the page and its object.
TEST_F(HostSelection, KindsWithoutPageChangeNothing)
{
    const SJNEditBlock clip = ClipBlock(main, 1);
    host->onBlockClicked(&clip);
    ASSERT_EQ(host->currentPage(), page);
    ASSERT_EQ(page->clip(), main->getClipByIndex(1));
    const SModelState before = State();
    for (const SJNEditBlock& block : {ItemBlock(2, filter), ItemBlock(4, filter), ItemBlock(9, filter),
                                      ItemBlock(0, filter), ItemBlock(5, filter), ItemBlock(3, filter)}) {
        SCOPED_TRACE(block.clipType);
        host->updateBlock(block);
        EXPECT_EQ(host->currentPage(), page);
        EXPECT_EQ(page->clip(), main->getClipByIndex(1));
    }
    EXPECT_TRUE(State() == before);
}

TEST_F(HostSelection, TransitionWithoutTransitionShowsBlank)
{
    SJNEditBlock block;
    block.trackType = 3;
    block.track = main;
    block.hasPrev = block.hasNext = true;
    block.prevIndexInTrack = 0;
    block.prevDurationMs = 800;
    block.nextDurationMs = 10000;
    host->onBlockClicked(&block);
    EXPECT_EQ(host->currentPage(), static_cast<QWidget*>(host->blankPage()));
}

// A clip frame's canvas change reaches the clip page and then refreshes the preview once.
TEST_F(HostSelection, ClipFrameChangeReachesTheClipPageThenOneRefresh)
{
    ConnectLiveWindow();
    // A first picture of the test's own: run alone, nothing has sought this timeline yet. Seeks are
    // served in order, so once this one is reported any seek still pending from the connection is too,
    // and none of them reaches the recorder below.
    {
        SeekRecorder first;
        Manager().setStreamingContextCallback(&first);
        ASSERT_TRUE(Manager().seekTimeline(timeline, 0, 0, 0));
        const bool shown = WaitFor([&] {
            const auto times = first.Times();
            return !times.empty() && times.back() == 0 && liveWindow->DisplayedFrame() != nullptr;
        });
        static CNvDummyStreamingContextCallback quiet;
        Manager().setStreamingContextCallback(&quiet);
        ASSERT_TRUE(shown);
    }
    SeekRecorder seeks;
    Manager().setStreamingContextCallback(&seeks);
    const SJNEditBlock block = ClipBlock(main, 0);
    host->onBlockClicked(&block);
    CJNVideoClip* clip = Clip(0);

    host->onGraphisRectRotateChangebyPlayPanel(30, RECTTYPE(3));
    EXPECT_NEAR(clip->getPositioner()->getFloatParam("Rotation"), 30.0, 1e-6);
    // Further changes in the same event-loop turn share that refresh.
    host->onGraphisRectScaleChangebyPlayPanel(1.5f, 1.5f, RECTTYPE(3));
    host->onGraphisRectTranslationChangebyPlayPanel(QPointF(3, 4), RECTTYPE(3));
    EXPECT_NEAR(clip->getPositioner()->getFloatParam("Scale X"), 1.5, 1e-6);
    EXPECT_TRUE(WaitFor([&] { return !seeks.Times().empty(); }));
    // A seek of our own at a time nobody else seeks to: once it is done, every seek asked for before
    // it has been reported.
    const int64_t marker = 1234567;
    ASSERT_TRUE(Manager().seekTimeline(timeline, marker, 0, 0));
    EXPECT_TRUE(WaitFor([&] {
        const auto times = seeks.Times();
        return !times.empty() && times.back() == marker;
    }));
    const auto times = seeks.Times();
    EXPECT_EQ(std::count_if(times.begin(), times.end(), [&](int64_t t) { return t != marker; }), 1);
    EXPECT_EQ(snapshots, 0);
}

// Animation preview windows for clip types 4 to 7 and the caption types without a caption.
TEST_F(HostSelection, AnimationPreviewWindows)
{
    CJNVideoClip* clip = Clip(1); // in-point 2 s, out-point 12 s
    CJNFilter* positioner = Positioner(clip);
    ASSERT_NE(positioner, nullptr);
    positioner->setFloatParam("Package Effect In", 0);
    positioner->setFloatParam("Package Effect Out", 1500000);
    positioner->setFloatParam("Package2 Effect In", 8000000);
    positioner->setFloatParam("Package2 Effect Out", 10000000);
    const int64_t in = clip->getInPoint();
    const int64_t out = clip->getOutPoint();
    ASSERT_EQ(out - in, 10 * vantrel::test::kSecond);
    struct Case
    {
        int type;
        QObject* object;
        int64_t start, end;
    } cases[] = {
        {5, clip, in, in + 1500000},
        {7, clip, in, in + 1500000},
        {6, clip, out - 2000000, out},
        {4, clip, 0, 0},
        {5, filter, 0, 0},
        {1, clip, 0, 0},
        {0, clip, 0, 0},
        {8, clip, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        int64_t start = -1;
        int64_t end = -1;
        EXPECT_TRUE(host->animationPreviewWindow(c.object, ANIMATIONTYPE(c.type), &start, &end));
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
    }
}

// The preview plays: with the timeline alive the engine starts playing the window.
TEST_F(HostSelection, AnimationPreviewPlaysOnlyWithALiveTimeline)
{
    ConnectLiveWindow();
    CJNVideoClip* clip = Clip(0);
    CJNFilter* positioner = Positioner(clip);
    positioner->setFloatParam("Package Effect Out", 1000000);
    host->updateTimelineseek(clip, ANIMATIONTYPE(5));
    EXPECT_NE(Manager().getStreamingEngineState(), 3) << "no timeline reference yet: nothing plays";
    const SJNEditBlock block = ClipBlock(main, 0);
    host->onBlockClicked(&block);
    host->updateTimelineseek(clip, ANIMATIONTYPE(5));
    EXPECT_TRUE(WaitFor([] { return Manager().getStreamingEngineState() == 3; }));
    Manager().stop();
}

// A speed change makes one "speed change" step, and the timeline's rebuild during it does not
// reload the page.
TEST_F(HostSelection, SpeedChangeDoesNotReloadThePage)
{
    const SJNEditBlock block = ClipBlock(main, 0);
    host->onBlockClicked(&block);
    const SJNEditBlock other = ClipBlock(main, 1);
    int refreshes = 0;
    QObject::connect(host.get(), &CJNEditPanel::signalSpeedChange, host.get(), [&] {
        ++refreshes;
        EXPECT_FALSE(host->acceptRefresh());
        host->onTimelineBlockRefresh(timeline, &other);
        host->onTimelineBlockRefresh(timeline, nullptr);
    });
    emit page->speedPanel()->signalSpeedChange();
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(host->acceptRefresh());
    EXPECT_EQ(host->currentPage(), page);
    EXPECT_EQ(page->clip(), main->getClipByIndex(0));
    EXPECT_EQ(snapshots, 1);
    EXPECT_EQ(NewestSnapshotName(), QStringLiteral("speed change"));
    // Outside a speed change a refresh is taken.
    host->onTimelineBlockRefresh(timeline, nullptr);
    EXPECT_EQ(host->currentPage(), static_cast<QWidget*>(host->blankPage()));
}

// Every page's undo request makes exactly one snapshot, and none without a timeline reference.
TEST_F(HostSelection, UndoRequestsMakeOneSnapshotEach)
{
    emit page->signalSaveCurrentOperator(QStringLiteral("no timeline yet"));
    EXPECT_EQ(snapshots, 0);
    const SJNEditBlock block = ClipBlock(main, 0);
    host->onBlockClicked(&block);
    emit page->signalSaveCurrentOperator(QStringLiteral("a"));
    emit page->adjustPanel()->signalSaveCurrentOperator(QStringLiteral("b"));
    emit page->audioPanel()->signalSaveCurrentOperator(QStringLiteral("c"));
    emit host->captionPage()->signalSaveCurrentOperator(QStringLiteral("d"));
    emit host->filterPage()->signalSaveCurrentOperator(QStringLiteral("e"));
    emit host->transitionPage()->signalSaveCurrentOperator(QStringLiteral("f"));
    emit page->speedPanel()->signalSaveCurrentOperator(QStringLiteral("not connected"));
    EXPECT_EQ(snapshots, 6);
    EXPECT_EQ(NewestSnapshotName(), QStringLiteral("f"));
}

// The current block is held guarded: a rebuild deletes it, and a later animation preview (which
// repaints the current block) must not touch it.
TEST_F(HostSelection, CurrentBlockIsHeldGuarded)
{
    auto* widget = new QWidget;
    SJNEditBlock block = ClipBlock(main, 0);
    block.widget = widget;
    host->onBlockClicked(&block);
    EXPECT_EQ(host->currentBlock(), widget);
    delete widget;
    EXPECT_EQ(host->currentBlock(), nullptr);
    CJNVideoClip* clip = Clip(0);
    Positioner(clip)->setFloatParam("Package Effect Out", 500000);
    host->updateTimelineseek(clip, ANIMATIONTYPE(5));
    host->updateTimelineseek(clip, ANIMATIONTYPE(4));
    Manager().stop();
}

TEST_F(HostSelection, BrowserItemShowsBlankAndForgetsTheBlock)
{
    auto widget = std::make_unique<QWidget>();
    SJNEditBlock block = ClipBlock(main, 0);
    block.widget = widget.get();
    host->onBlockClicked(&block);
    host->onClickItemByPanel(nullptr);
    EXPECT_EQ(host->currentPage(), static_cast<QWidget*>(host->blankPage()));
    EXPECT_EQ(host->currentBlock(), nullptr);
}

} // namespace

namespace {

// A row as the timeline's track list makes it, reduced to what a block asks of its row.
class FakeRow : public QWidget, public IJNBlockRow
{
public:
    explicit FakeRow(CJNTrack* track) : m_track(track) {}
    CJNTrack* rowTrack() const override { return m_track; }
    bool isMainTrackRow() const override { return true; }
    int indexOfClipWidget(CJNClipWidget* block) const override { return blocks.indexOf(block); }
    CJNClipWidget* neighbourClipWidget(int, int64_t, bool) const override { return nullptr; }
    void takeClipWidget(CJNClipWidget*) override {}
    bool splitClipAt(int64_t) override { return false; }
    void rebuildClipWidgets() override {}
    void syncMainRowTwin() override {}
    QList<CJNClipWidget*> blocks;

private:
    CJNTrack* m_track;
};

// Timeline blocks themselves: clicked, refreshed, and deleted by a rebuild while current.
TEST_F(HostSelection, TimelineBlocksSelectTheirClip)
{
    FakeRow row(main);
    auto* first = new CJNVideoClipWidget(0, &row);
    auto* second = new CJNVideoClipWidget(0, &row);
    row.blocks = {first, second};
    first->setTrackWidget(&row);
    second->setTrackWidget(&row);
    const SModelState before = State();
    host->onClipClicked(second);
    EXPECT_EQ(host->currentPage(), page);
    EXPECT_EQ(page->clip(), main->getClipByIndex(1));
    EXPECT_EQ(host->currentBlock(), second);
    host->onTimelineTrackRefresh(timeline, first);
    EXPECT_EQ(page->clip(), main->getClipByIndex(0));
    EXPECT_TRUE(State() == before);

    // The rebuild deletes the current block; the next animation preview must not reach it.
    row.blocks.removeAll(second);
    delete second;
    EXPECT_EQ(host->currentBlock(), nullptr);
    Positioner(Clip(1))->setFloatParam("Package Effect Out", 500000);
    host->updateTimelineseek(Clip(1), ANIMATIONTYPE(5));
    host->onClipClicked(nullptr);
    EXPECT_EQ(host->currentPage(), static_cast<QWidget*>(host->blankPage()));
    Manager().stop();
}

} // namespace

// Zooming a long draft in the main window: forty zoom steps over a draft of 500 clips (cut from one
// small file with sound) keep the process's memory within a fifth of what the opened draft took, and
// every block in view still ends up showing its real pictures. The draft opens at a zoom showing a few
// blocks; the steps zoom out until all are in view and back in. Each block kept the peaks of the whole
// file at every zoom it had been shown at, a copy of its own: the process grew nearly fivefold.

#include "tests/app/shell/main_window/event_loop_waits.h"

#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/persistence/jn_draft_index.h"
#include "app/persistence/jn_draft_store.h"
#include "app/persistence/jn_project_xml.h"
#include "app/shell/jn_main_edit_window.h"
#include "app/timeline/jn_timeline_widget.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_track_widget.h"
#include "app/timeline/jn_video_clip_widget.h"
#include "engine/output/nv_icon_engine.h"
#include "engine/streaming/nv_streaming_context.h"
#include "tests/support/media_fixtures.h"

#include <malloc.h>
#include <unistd.h>

#include <QFile>
#include <QPointer>
#include <QSlider>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

// Named: the folder's tests are compiled as one unit.
namespace zoommemory {
namespace {

using mainwindowtest::Pump;
using mainwindowtest::PumpUntil;

constexpr int kClips = 500;
constexpr int64_t kSecond = 1000000;

// The resident size of the process once the allocator has handed back what it no longer holds.
int64_t ResidentBytes()
{
    malloc_trim(0);
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

QList<CJNVideoClipWidget*> ShownBlocks(CJNMainEditWindow* window)
{
    QList<CJNVideoClipWidget*> shown;
    CJNTrackWidget* row = window->timelineWidget()->trackListWidget()->mainTrackRow();
    for (CJNClipWidget* block : row->clipWidgets())
        if (auto* video = qobject_cast<CJNVideoClipWidget*>(block); video && video->isVisible())
            shown.append(video);
    return shown;
}

// Every shown block has the picture of each of its slots.
bool PicturesShown(CJNMainEditWindow* window, int* missing = nullptr)
{
    int absent = 0;
    for (CJNVideoClipWidget* block : ShownBlocks(window))
        for (int64_t t : block->thumbTimes())
            absent += block->thumbnails().value(t).image.isNull();
    if (missing)
        *missing = absent;
    return absent == 0;
}

class ZoomMemory : public ::testing::Test
{
protected:
    void SetUp() override
    {
        JNRegisterProjectXml();
        JNRegisterDraftStore();
        // Pictures and sound: every block in view shows thumbnails and a waveform.
        clip = vantrel::test::RequiredMediaFixture({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=30:d=8", "-f", "lavfi",
                                                    "-i", "sine=f=440:d=8", "-c:v", "libx264", "-preset", "ultrafast",
                                                    "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"},
                                                   QStringLiteral("zoom_memory_clip.mp4"));
        ASSERT_FALSE(clip.isEmpty());
        CJNEngineManager* manager = CJNEngineManager::getInstance();
        CJNTimeline* main = manager->getMainTimeline(true);
        ASSERT_NE(main, nullptr);
        CJNVideoTrack* track = main->getVideoTrackByIndex(1) ? main->getVideoTrackByIndex(1) : main->appendVideoTrack();
        ASSERT_NE(track, nullptr);
        track->uiIndex = 1;
        while (track->clipCount() > 0)
            track->removeClip(0, false);
        // Clips of one to three seconds from different parts of the file, as a cut-up recording.
        for (int i = 0; i < kClips; ++i) {
            const int64_t in = (i % 4) * kSecond;
            ASSERT_NE(track->appendClipWithTrim(clip, in, in + (1 + i % 3) * kSecond), nullptr) << i;
        }
        // Saved at a zoom that shows a few blocks: the steps below first zoom out until every block
        // is in view, then back in.
        manager->rulerSliderValue = 600000;
        manager->lastSeekPos = 0;
        manager->projectId.clear();
        ASSERT_TRUE(manager->saveProject(QStringLiteral("Long"), manager->mainTimelinePointer().toWeakRef(),
                                         main->getDuration(), {}, {}));
        draftId = manager->projectId;
    }

    void TearDown() override
    {
        delete window.data();
        Pump(100);
        QList<SJNDraftInfo> entries;
        JNReadDraftIndex(draftRootPath(), &entries);
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const SJNDraftInfo& e) { return e.id == draftId; }),
                      entries.end());
        JNRemoveDraftFolder(draftRootPath(), draftId);
        JNWriteDraftIndex(draftRootPath(), entries);
    }

    QString clip;
    QString draftId;
    QPointer<CJNMainEditWindow> window;
};

TEST_F(ZoomMemory, FortyZoomStepsOnALongDraftKeepMemoryNearTheOpenedDraft)
{
    window = new CJNMainEditWindow();
    window->resize(1920, 1080);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(window->openDraft(QStringLiteral("Long"), draftId));
    CJNTimeLineWidget* timeline = window->timelineWidget();
    ASSERT_TRUE(PumpUntil(
        [&] { return timeline->trackListWidget()->mainTrackRow()->clipWidgets().size() == kClips; }, 60000));
    Pump(1000);
    PumpUntil([&] { return PicturesShown(window); }, 60000);
    Pump(500);
    const int64_t opened = ResidentBytes();

    QSlider* zoom = timeline->zoomSlider();
    ASSERT_TRUE(zoom->isEnabled());
    const int shownAtOpening = ShownBlocks(window).size();
    // The steps turn about the middle of the rows, at the pace of a user holding the key.
    int mostShown = 0;
    for (int step = 0; step < 40; ++step) {
        timeline->setZoomAnchor(timeline->width() / 2);
        if (step < 20)
            timeline->on_bigSlider_clicked();
        else
            timeline->on_smallSlider_clicked();
        Pump(150);
        mostShown = std::max(mostShown, int(ShownBlocks(window).size()));
    }
    ASSERT_LT(shownAtOpening, kClips / 4) << "the draft opens at its saved zoom";
    ASSERT_EQ(mostShown, kClips) << "zooming out brought every block into view";
    int missing = 0;
    EXPECT_TRUE(PumpUntil([&] { return PicturesShown(window, &missing); }, 120000))
        << missing << " slots of the blocks in view never got their picture";
    Pump(500);
    const int64_t after = ResidentBytes();
    std::printf("zoom memory: %lld MB after opening (%d blocks shown), %lld MB after 40 zoom steps (%d shown)\n",
                (long long)(opened >> 20), shownAtOpening, (long long)(after >> 20), int(ShownBlocks(window).size()));
    EXPECT_LE(double(after), 1.2 * double(opened))
        << "opened: " << (opened >> 20) << " MB, after 40 zoom steps: " << (after >> 20) << " MB";
}

} // namespace
} // namespace zoommemory

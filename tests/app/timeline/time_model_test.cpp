// The time and pixel model: pixel <-> time mappings at the zoom levels the editor uses, the
// rounding of halves, the snaps of pointer times (nearest frame when a frame is wider than a pixel,
// else the nearest millisecond) and of needle times (the last frame at or before the time), refused
// scales, scrolling, the zoom rule and the registration as the common widgets' view model.

#include "app/timeline/jn_timeline_widget_manager.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

class TimeModelTest : public ::testing::Test
{
protected:
    void SetUp() override { CJNTimelineWidgetManager::destroyInstance(); }
    void TearDown() override { CJNTimelineWidgetManager::destroyInstance(); }
    CJNTimelineWidgetManager* model() { return CJNTimelineWidgetManager::instance(); }
};

TEST_F(TimeModelTest, StartsWithTheEditorsInitialValues)
{
    CJNTimelineWidgetManager* m = model();
    EXPECT_DOUBLE_EQ(m->scale(), 1.0);
    EXPECT_EQ(m->viewMargin(), 140);
    EXPECT_EQ(m->rowMargin(), 138);
    EXPECT_FLOAT_EQ(m->uiScale(), 1.0f);
    EXPECT_TRUE(m->isAllTrackEmpty());
    EXPECT_EQ(m->majorTickPx(), 300);
    EXPECT_EQ(m->unitFrames(), 900);
    EXPECT_EQ(m->scrollOffset(), 0);
    EXPECT_FALSE(m->isMainTrackSyncing());
    EXPECT_DOUBLE_EQ(m->pixelsPerFrame(), 1.0);
    EXPECT_EQ(CJNTimelineWidgetManager::unitFramesList().size(), 19);
    EXPECT_TRUE(m->isMagnetOn());
    EXPECT_EQ(m->lastEditRow(), -1);
    EXPECT_EQ(m->lastEditTime(), -1);
    EXPECT_EQ(m->selectedClipWidget(), nullptr);
}

// One table over the mapping's edge cases. Pixel to time lands on the nearest frame of the 30 fps grid
// whenever a frame is wider than a pixel (at the closest zoom, 239 px per 2 frames, the old rule gave
// multiples of 119.5 ms), and on the nearest millisecond when it is not.
TEST_F(TimeModelTest, MapsTimesAndPixelsAtEveryZoom)
{
    struct SCase
    {
        const char* what;
        double scale;
        int majorTickPx;
        int unitFrames;
        int viewMargin;
        int64_t time;   // ms, for timeToViewX
        int viewX;      // expected
        int x;          // for viewXToTime
        int64_t viewT;  // expected
    };
    const double closest = 239.0 / 2 / CJNTimelineWidgetManager::FrameDurationMs;
    const SCase cases[] = {
        {"initial: 0 ms at 140", 1.0, 300, 900, 140, 0, 140, 140, 0},
        {"initial: 1000 ms at 1140", 1.0, 300, 900, 140, 1000, 1140, 1140, 1000},
        {"left of the margin is negative", 1.0, 300, 900, 140, -40, 100, 100, -33},
        {"half a pixel goes up", 0.5, 300, 900, 140, 1, 141, 141, 0},
        {"negative halves go up too", 0.5, 300, 900, 0, -5, -2, -2, 0},
        {"-2.6 rounds to -3", 0.2, 300, 900, 0, -13, -3, -3, 0},
        {"a frame right of the margin", 0.2, 300, 900, 0, 33, 7, 7, 33},
        {"nearest ms at a far zoom", 0.01, 300, 900, 140, 123456, 1375, 1375, 123500},
        // A frame spans 119.5 px: nearest frame of the grid (the old rule: multiples of 119.5 ms).
        {"closest zoom: frame 3 is 100 ms", closest, 239, 2, 140, 100, 499, 499, 100},
        {"closest zoom: 40 ms is nearer frame 1", closest, 239, 2, 140, 40, 283, 283, 33},
        {"closest zoom: 60 ms is nearer frame 2", closest, 239, 2, 140, 60, 355, 355, 66},
        // 33 ms per frame at 3 px/ms: a frame spans 100 px.
        {"3 px/ms: 1 s is frame 30", 3.0, 239, 2, 140, 1000, 3140, 3140, 1000},
        {"3 px/ms: 50 px right of frame 1 is frame 2", 3.0, 239, 2, 140, 33, 239, 290, 66},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CJNTimelineWidgetManager* m = model();
        ASSERT_TRUE(m->setScale(c.scale));
        m->setMajorTickPx(c.majorTickPx);
        m->setUnitFrames(c.unitFrames);
        m->setViewMargin(c.viewMargin);
        m->setRowMargin(c.viewMargin - 2);
        EXPECT_EQ(m->timeToViewX(c.time), c.viewX);
        EXPECT_EQ(m->timeToRowX(c.time), c.viewX - 2);
        EXPECT_EQ(m->viewXToTime(c.x), c.viewT);
        EXPECT_EQ(m->rowXToTime(c.x - 2), c.viewT);
    }
}

TEST_F(TimeModelTest, PixelToTimeAtTheClosestZoomLandsOnEveryFrameNotOnMultiplesOfThePixelStep)
{
    CJNTimelineWidgetManager* m = model();
    m->setMajorTickPx(239);
    m->setUnitFrames(2);
    ASSERT_TRUE(m->setScale(239.0 / 2 / CJNTimelineWidgetManager::FrameDurationMs));
    EXPECT_DOUBLE_EQ(m->pixelsPerFrame(), 119.5);
    for (int frame = 0; frame < 90; ++frame) {
        const int64_t t = CJNTimelineWidgetManager::frameTime(frame);
        const int x = m->timeToViewX(t);
        EXPECT_EQ(m->viewXToTime(x), t) << "frame " << frame;
    }
}

TEST_F(TimeModelTest, NeedleTimesSnapToTheLastFrameAtOrBeforeThem)
{
    struct SCase
    {
        int64_t time;
        int64_t snapped;
    };
    // 33 ms is frame 1's whole-ms time; the old truncation gave 0 for it.
    const SCase cases[] = {{-5, 0}, {0, 0}, {32, 0}, {33, 33}, {50, 33}, {66, 66}, {99, 66},
                           {100, 100}, {133, 133}, {999, 966}, {1000, 1000}, {3600033, 3600033}};
    for (const SCase& c : cases)
        EXPECT_EQ(CJNTimelineWidgetManager::snapTimeToFrame(c.time), c.snapped) << c.time;
    // Every grid time is its own snap.
    for (int64_t n = 0; n < 10000; ++n) {
        const int64_t t = CJNTimelineWidgetManager::frameTime(n);
        ASSERT_EQ(CJNTimelineWidgetManager::snapTimeToFrame(t), t) << "frame " << n;
        ASSERT_EQ(CJNTimelineWidgetManager::nearestFrameTime(t), t) << "frame " << n;
    }
    EXPECT_EQ(CJNTimelineWidgetManager::nearestFrameTime(49), 33);
    EXPECT_EQ(CJNTimelineWidgetManager::nearestFrameTime(51), 66);
}

TEST_F(TimeModelTest, RefusesScalesThatAreNotFiniteOrNotPositive)
{
    CJNTimelineWidgetManager* m = model();
    ASSERT_TRUE(m->setScale(0.25));
    for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_FALSE(m->setScale(bad)) << bad;
        EXPECT_DOUBLE_EQ(m->scale(), 0.25);
    }
    EXPECT_EQ(m->viewXToTime(240), 400);
}

TEST_F(TimeModelTest, ScrollingMovesBothMarginsAndNegativeValuesCountAsZero)
{
    CJNTimelineWidgetManager* m = model();
    m->applyScrollValue(50);
    EXPECT_EQ(m->viewMargin(), 90);
    EXPECT_EQ(m->rowMargin(), 88);
    EXPECT_EQ(m->scrollOffset(), 50);
    m->applyScrollValue(-30);
    EXPECT_EQ(m->viewMargin(), 140);
    EXPECT_EQ(m->rowMargin(), 138);
    EXPECT_EQ(m->scrollOffset(), 0);
}

TEST_F(TimeModelTest, ZoomPicksTheFirstUnitGiving80To239PixelsOrKeepsTheScale)
{
    CJNTimelineWidgetManager* m = model();
    int step = 0;
    // The slider's top maps to 1 px/ms (micro-pixels per ms on a fourth-power curve).
    ASSERT_TRUE(m->applyZoomValue(1000000, 0, 1000000, &step)); // candidate 1.0 px/ms
    EXPECT_EQ(m->unitFrames(), 5);                              // 5 frames = 166.7 px
    EXPECT_EQ(m->majorTickPx(), 167);
    EXPECT_DOUBLE_EQ(m->scale(), 167.0 / 5 / CJNTimelineWidgetManager::FrameDurationMs);
    EXPECT_EQ(step, 60000);
    // Every zoom sets scale to c / (u * frame): a labelled tick spans whole pixels.
    EXPECT_NEAR(m->scale() * m->unitFrames() * CJNTimelineWidgetManager::FrameDurationMs, m->majorTickPx(), 1e-9);
    const double before = m->scale();
    EXPECT_FALSE(m->applyZoomValue(0, 0, 1000000)); // candidate 0: no unit qualifies
    EXPECT_DOUBLE_EQ(m->scale(), before);
}

TEST_F(TimeModelTest, AllTrackEmptyEmitsOnEverySetEvenWithoutChange)
{
    CJNTimelineWidgetManager* m = model();
    QSignalSpy spy(m, &CJNTimelineWidgetManager::timelineAllTrackIsEmpty);
    m->setAllTrackEmpty(true);
    m->setAllTrackEmpty(true);
    m->setAllTrackEmpty(false);
    ASSERT_EQ(spy.count(), 3);
    EXPECT_TRUE(spy.at(1).at(0).toBool());
    EXPECT_FALSE(spy.at(2).at(0).toBool());
}

TEST_F(TimeModelTest, RegistersAsTheWidgetsViewModelAndClearsItWhenDestroyed)
{
    EXPECT_EQ(timelineViewModel(), nullptr);
    CJNTimelineWidgetManager* m = model();
    EXPECT_EQ(timelineViewModel(), m);
    ASSERT_TRUE(m->setScale(0.5));
    m->setAllTrackEmpty(false);
    EXPECT_DOUBLE_EQ(timelineScale(), 0.5);
    EXPECT_FALSE(timelineAllTracksEmpty());
    CJNTimelineWidgetManager::destroyInstance();
    EXPECT_EQ(timelineViewModel(), nullptr);
    EXPECT_DOUBLE_EQ(timelineScale(), 0.0);
    EXPECT_EQ(CJNTimelineWidgetManager::existingInstance(), nullptr);
    // A later call starts afresh.
    EXPECT_DOUBLE_EQ(model()->scale(), 1.0);
}

TEST_F(TimeModelTest, ResetWithTheWindowClearsTheEditorWideState)
{
    CJNTimelineWidgetManager* m = model();
    m->setLastEditPosition(2, 1500);
    m->setMagnetOn(false);
    m->setMainTrackSyncing(true);
    m->setVideoRowCounter([] { return 3; });
    m->setAllTrackEmpty(false);
    EXPECT_EQ(m->videoRowCount(), 3);
    QSignalSpy spy(m, &CJNTimelineWidgetManager::timelineAllTrackIsEmpty);
    m->resetEditorState();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(m->isAllTrackEmpty());
    EXPECT_EQ(m->lastEditRow(), -1);
    EXPECT_EQ(m->lastEditTime(), -1);
    EXPECT_TRUE(m->isMagnetOn());
    EXPECT_FALSE(m->isMainTrackSyncing());
    EXPECT_EQ(m->videoRowCount(), 0);
}

} // namespace

// Browser materials dragged onto the track rows on real X: the drag carries a token of a live drag
// record of this process, the pointer moves with XTEST. Effects dropped on a clip replace the clip's
// previous effect (made first, the old one removed after), an effect on free space becomes a
// timeline effect recorded as its own step, a transition dropped near a taken cut replaces its
// transition, and a video lands on the main row; a drag whose record belongs to another source
// is refused.

#include "tests/app/timeline/material_fixture.h"
#include "tests/support/xtest_input.h"

#include "app/browser/jn_browser_pages.h"
#include "app/model/jn_transition.h"
#include "app/timeline/jn_timeline_needle.h"
#include "app/widgets/lists/jn_drag_payload.h"
#include "app/widgets/lists/jn_icon_item.h"

#include <QDrag>
#include <QMimeData>
#include <QSlider>
#include <QTest>
#include <QTimer>

using namespace materialtest;

namespace {

int CountTagged(CJNVideoClip* clip, const QString& tag)
{
    int n = 0;
    for (int i = 0; clip && i < clip->getFxCount(); ++i)
        if (CJNVideoClipFilter* fx = clip->getFxByIndex(i); fx && !fx->getAttachment(tag).isEmpty())
            ++n;
    return n;
}

CJNVideoClipFilter* Tagged(CJNVideoClip* clip, const QString& tag)
{
    for (int i = 0; clip && i < clip->getFxCount(); ++i)
        if (CJNVideoClipFilter* fx = clip->getFxByIndex(i); fx && !fx->getAttachment(tag).isEmpty())
            return fx;
    return nullptr;
}

} // namespace

class MaterialDropXcbTest : public MaterialTest
{
protected:
    void SetUp() override
    {
        MaterialTest::SetUp();
        if (HasFatalFailure())
            return;
        if (!input.isAvailable())
            GTEST_SKIP() << "no XTEST on this display";
        widget->move(40, 40);
        widget->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
        source = std::make_unique<QWidget>();
        source->setGeometry(40, 700, 200, 100);
        source->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(source.get()));
    }
    void TearDown() override
    {
        input.release(1);
        source.reset();
        MaterialTest::TearDown();
    }

    // Drags the record, leased by `owner` (the dragging widget when null), from the source widget
    // to the row at the given times (ms) and drops it at the last.
    void RealDrag(const SJNAssetItemInfo& record, CJNTrackWidget* row, const QList<int64_t>& times,
                  QWidget* owner = nullptr)
    {
        const CJNDragRecordLease lease(record, owner ? owner : source.get());
        const auto at = [&](int64_t ms) {
            return row->mapToGlobal(QPoint(Model()->timeToRowX(ms), row->height() / 2));
        };
        input.moveTo(source->mapToGlobal(QPoint(100, 50)));
        input.press();
        int delay = 150;
        QList<QPoint> path{source->mapToGlobal(QPoint(110, 50))};
        for (int64_t t : times)
            path << at(t) << at(t);
        for (const QPoint& p : path) {
            QTimer::singleShot(delay, source.get(), [this, p] { input.moveTo(p); });
            delay += 120;
        }
        QTimer::singleShot(delay + 100, source.get(), [this] { input.release(); });
        QTimer::singleShot(delay + 4000, source.get(), [this] { input.release(); }); // never hang
        auto* drag = new QDrag(source.get());
        drag->setMimeData(makeClipVideoMimeData(lease.token()));
        drag->exec(Qt::CopyAction);
        vantrel::test::XTestInput::settle(150);
        Pump(50);
    }

    vantrel::test::XTestInput input;
    std::unique_ptr<QWidget> source;
};

// An effect dropped twice on a clip leaves one "TagEffect" fx, the second one's; a filter beside it
// keeps its own tag. Each drop is one step.
TEST_F(MaterialDropXcbTest, EffectDroppedTwiceLeavesOneTaggedEffect)
{
    ASSERT_NE(AddVideo(main, 0, 4 * kSecond), nullptr);
    ASSERT_NE(AddVideo(main, 0, 4 * kSecond), nullptr);
    Load();
    const SJNAssetItemInfo glow =
        Item(JNItemType_Effect, PackageFile(px::kVideoFxPackage, "videofx"), 3 * kSecond, QStringLiteral("glow"));
    const SJNAssetItemInfo blur =
        Item(JNItemType_Effect, PackageFile(px::kOtherVideoFxPackage, "videofx"), 3 * kSecond, QStringLiteral("blur"));
    const SJNAssetItemInfo tone =
        Item(JNItemType_Filter, PackageFile(px::kVideoFxPackage, "videofx"), 3 * kSecond, QStringLiteral("tone"));

    Gesture("first effect", true, [&] { RealDrag(glow, MainRow(), {1500, 2000}); });
    EXPECT_EQ(stepName, QStringLiteral("add filter on clip"));
    auto* clip = qobject_cast<CJNVideoClip*>(main->getClipByIndex(0));
    EXPECT_EQ(CountTagged(clip, QStringLiteral("TagEffect")), 1);

    Gesture("second effect", true, [&] { RealDrag(blur, MainRow(), {1500, 2000}); });
    clip = qobject_cast<CJNVideoClip*>(main->getClipByIndex(0));
    ASSERT_EQ(CountTagged(clip, QStringLiteral("TagEffect")), 1);
    CJNVideoClipFilter* fx = Tagged(clip, QStringLiteral("TagEffect"));
    EXPECT_EQ(fx->getAttachment(QStringLiteral("TagEffect")), QStringLiteral("blur"));
    EXPECT_EQ(fx->getAttachment(QStringLiteral("TagEffectUUid")), px::kOtherVideoFxPackage);

    Gesture("a filter beside it", true, [&] { RealDrag(tone, MainRow(), {1500, 2000}); });
    clip = qobject_cast<CJNVideoClip*>(main->getClipByIndex(0));
    EXPECT_EQ(CountTagged(clip, QStringLiteral("TagEffect")), 1);
    EXPECT_EQ(CountTagged(clip, QStringLiteral("TagFilter")), 1);

    // A package that does not install changes nothing: the clip keeps its effect.
    const SJNAssetItemInfo missing =
        Item(JNItemType_Effect, QStringLiteral("/materials/missing.videofx"), 3 * kSecond, QStringLiteral("x"));
    Gesture("effect that does not install", false, [&] { RealDrag(missing, MainRow(), {1500, 2000}); });
    clip = qobject_cast<CJNVideoClip*>(main->getClipByIndex(0));
    EXPECT_EQ(CountTagged(clip, QStringLiteral("TagEffect")), 1);
}

// An effect dropped where no clip is becomes a timeline effect, recorded as one step (undone with
// it), in an effect row of its own.
TEST_F(MaterialDropXcbTest, EffectOnFreeSpaceIsATimelineEffectStep)
{
    ASSERT_NE(AddVideo(main, 0, kSecond), nullptr);
    Load();
    // Ten seconds over the view: the clip's end and the drop point apart on the screen.
    widget->onChangeTotalDuration(10 * kSecond);
    widget->zoomToFit();
    Pump(50);
    const int end = Model()->timeToRowX(1000);
    ASSERT_LT(end + 160, 1000);
    const int64_t t1 = Model()->rowXToTime(end + 120);
    const int64_t t2 = Model()->rowXToTime(end + 160);
    const SJNAssetItemInfo glow =
        Item(JNItemType_Filter, PackageFile(px::kVideoFxPackage, "videofx"), 2 * kSecond, QStringLiteral("glow"));
    Gesture("effect past the clips", true, [&] { RealDrag(glow, MainRow(), {t1, t2}); });
    EXPECT_EQ(stepName, QStringLiteral("createClip"));
    QVector<CJNTimelineFilter*> filters;
    timeline->getTimelineFilters(filters);
    ASSERT_EQ(filters.size(), 1);
    EXPECT_EQ(filters[0]->uiType, 1);
    EXPECT_EQ(filters[0]->displayName, QStringLiteral("glow"));
    EXPECT_EQ(List()->effectRowCount(), 1);
}

// A transition dropped near a cut that has one replaces it: one marker, the new package; one that
// does not install leaves the old one in place.
TEST_F(MaterialDropXcbTest, TransitionOnATakenCutReplacesIt)
{
    ASSERT_NE(AddVideo(main, 0, 4 * kSecond), nullptr);
    ASSERT_NE(AddVideo(main, 0, 4 * kSecond), nullptr);
    ASSERT_NE(main->setPackagedTransition(0, px::kTransitionPackage), nullptr);
    Load();
    ASSERT_EQ(MainRow()->transitionWidgets().size(), 1);
    const SJNAssetItemInfo other = Item(JNItemType_Transition, PackageFile(px::kOtherTransitionPackage, "videotransition"),
                                        kSecond, QStringLiteral("other"));
    Gesture("transition on the taken cut", true, [&] { RealDrag(other, MainRow(), {3000, 3300}); });
    EXPECT_EQ(stepName, QStringLiteral("createClip"));
    ASSERT_NE(main->getTransitionByIndex(0), nullptr);
    EXPECT_EQ(main->getTransitionByIndex(0)->getCreationName(), px::kOtherTransitionPackage);
    EXPECT_EQ(MainRow()->transitionWidgets().size(), 1);

    const SJNAssetItemInfo missing = Item(JNItemType_Transition, QStringLiteral("/materials/missing.videotransition"),
                                          kSecond, QStringLiteral("x"));
    Gesture("transition that does not install", false, [&] { RealDrag(missing, MainRow(), {3000, 3300}); });
    ASSERT_NE(main->getTransitionByIndex(0), nullptr);
    EXPECT_EQ(main->getTransitionByIndex(0)->getCreationName(), px::kOtherTransitionPackage);
    EXPECT_EQ(MainRow()->transitionWidgets().size(), 1);
}

// A video from the browser: on an empty timeline it becomes the main track; on the main row it is
// inserted. A record leased by another widget than the drag's own is refused.
TEST_F(MaterialDropXcbTest, VideoFromTheBrowser)
{
    LoadWithoutMainTrack();
    const SJNAssetItemInfo clip = Item(JNItemType_Image, image, 2 * kSecond, QStringLiteral("picture"));
    Gesture("first picture", true, [&] { RealDrag(clip, MainRow(), {500, 800}); });
    CJNVideoTrack* track = timeline->getVideoTrackByIndex(1);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->clipCount(), 1);

    Gesture("second picture on the main row", true, [&] { RealDrag(clip, MainRow(), {2500, 2600}); });
    track = timeline->getVideoTrackByIndex(1);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->clipCount(), 2);

    QWidget stranger;
    Gesture("record of another source", false, [&] { RealDrag(clip, MainRow(), {2500, 2600}, &stranger); });
    EXPECT_EQ(timeline->getVideoTrackByIndex(1)->clipCount(), 2);
}

// A file imported on the browser's media page, its tile dragged with the mouse onto the free space
// of a video row: the clip lands on that row where it was dropped (magnet off), as one step.
TEST_F(MaterialDropXcbTest, TileOfTheMediaPageDroppedOnARow)
{
    ASSERT_NE(AddVideo(main, 0, 2 * kSecond), nullptr);
    CJNVideoTrack* upper = timeline->appendVideoTrack();
    ASSERT_NE(AddVideo(upper, 0, kSecond), nullptr);
    Load();
    // Ten seconds over the view: the drop point and the clip before it apart on the screen.
    widget->onChangeTotalDuration(10 * kSecond);
    widget->zoomToFit();
    Pump(50);
    CJNTrackWidget* videoRow = List()->trackRowAt(List()->rowIndexOf(MainRow()) - 1);
    ASSERT_NE(videoRow, nullptr);
    ASSERT_EQ(videoRow->rowKind(), VideoRow);

    CJNPageAsset page;
    page.setGeometry(1250, 40, 420, 320);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    ASSERT_EQ(page.importChosenFiles({video}), 1);
    Pump(50);
    CJNIconItem* tile = page.mediaTile(0);
    ASSERT_NE(tile, nullptr);
    const QPoint from = tile->mapToGlobal(tile->rect().center());
    // The magnet would pull the clip to the end of its neighbour.
    Model()->setMagnetOn(false);
    const int end = Model()->timeToRowX(1000);
    ASSERT_LT(end + 300, 1000);
    const int64_t dropMs = Model()->rowXToTime(end + 300);
    const QPoint to = videoRow->mapToGlobal(QPoint(Model()->timeToRowX(dropMs), videoRow->height() / 2));

    Gesture("tile on the video row", true, [&] {
        input.moveTo(from);
        vantrel::test::XTestInput::settle(100);
        input.press();
        int delay = 100;
        QList<QPoint> path{from + QPoint(8, 0), from + QPoint(20, 4), (from + to) / 2, to - QPoint(6, 0), to, to};
        for (const QPoint& p : path) {
            QTimer::singleShot(delay, &page, [this, p] { input.moveTo(p); });
            delay += 120;
        }
        QTimer::singleShot(delay + 100, &page, [this] { input.release(); });
        QTimer::singleShot(delay + 4000, &page, [this] { input.release(); }); // never hang
        vantrel::test::XTestInput::settle(delay + 600);
        Pump(50);
    });
    upper = timeline->getVideoTrackByIndex(2);
    ASSERT_NE(upper, nullptr);
    ASSERT_EQ(upper->clipCount(), 2);
    CJNClip* dropped = upper->getClipByIndex(1);
    EXPECT_EQ(dropped->getPath(), video);
    // The block's left edge follows the pointer, to whole frames.
    EXPECT_NEAR(double(dropped->getInPoint()), double(dropMs * 1000), 80000.0);
    EXPECT_EQ(main->clipCount(), 1);
    Model()->setMagnetOn(true);
}

// A drag that passed through the needle leaves it transparent for the mouse until the drag is
// over. Every drop gives it back, also one that carries no block (an effect put on a clip, a timeline
// effect on free space): else the needle could no longer be dragged.
TEST_F(MaterialDropXcbTest, DropsAfterCrossingTheNeedleGiveItBackToTheMouse)
{
    ASSERT_NE(AddVideo(main, 0, kSecond), nullptr);
    Load();
    widget->onChangeTotalDuration(10 * kSecond);
    widget->zoomToFit();
    Pump(50);
    ASSERT_EQ(widget->needleTimeMs(), 0);
    CJNTimelineNeedle* needle = widget->needle();
    const QPoint onNeedle = MainRow()->mapToGlobal(QPoint(Model()->timeToRowX(0), MainRow()->height() / 2));
    ASSERT_EQ(widget->childAt(widget->mapFromGlobal(onNeedle)), needle);
    const int end = Model()->timeToRowX(1000);
    const QString fx = PackageFile(px::kVideoFxPackage, "videofx");
    struct SCase
    {
        const char* name;
        SJNAssetItemInfo record;
        QList<int64_t> times;
    };
    const SCase cases[] = {
        {"effect on a clip", Item(JNItemType_Effect, fx, 2 * kSecond, QStringLiteral("glow")), {0, 500, 600}},
        {"filter on free space",
         Item(JNItemType_Filter, fx, 2 * kSecond, QStringLiteral("tone")),
         {0, Model()->rowXToTime(end + 120), Model()->rowXToTime(end + 160)}},
        {"picture after the clip", Item(JNItemType_Image, image, 2 * kSecond, QStringLiteral("picture")), {0, 900, 950}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        Gesture(c.name, true, [&] { RealDrag(c.record, MainRow(), c.times); });
        EXPECT_FALSE(needle->testAttribute(Qt::WA_TransparentForMouseEvents)) << "the needle takes the mouse again";
    }
}

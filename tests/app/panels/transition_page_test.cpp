// The transition page: range and value from the host's limit for the cut (whole seconds of the
// shorter neighbour, at most 5; 0.1 s when that is 0), loading without writing, duration edits
// keeping the match mode with one named step, the apply-to-all request, and a transition replaced
// behind the page's back leaving the controls inert.

#include "tests/app/panels/panel_host_fixture.h"

#include "app/model/jn_transition.h"
#include "app/panels/jn_apply_to_all.h"
#include "app/panels/jn_transition_edit_panel.h"
#include "app/widgets/jn_slider.h"
#include "tests/app/panels/pages_test_support.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedLayout>

#include <cmath>

using namespace paneltest;

namespace {

using vantrel::test::kSecond;

class TransitionPage : public PanelHostTest
{
public:
    // Image clips of the given lengths (ms) on the main track, with a "Fade" at every cut.
    void Build(std::initializer_list<int64_t> lengthsMs, int64_t duration = 1200000, int32_t matchMode = 1)
    {
        for (int64_t ms : lengthsMs)
            ASSERT_NE(main->appendClipWithTrim(image, 0, ms * 1000), nullptr);
        for (int32_t cut = 0; cut + 1 < main->clipCount(); ++cut) {
            CJNVideoTransition* fade = main->setBuiltinTransition(cut, QStringLiteral("Fade"));
            ASSERT_NE(fade, nullptr);
            fade->setDuration(duration, matchMode);
            fade->setDisplayName(QStringLiteral("Fade shown"));
        }
        Baseline();
        transitionPage = host->transitionPage();
        QObject::connect(transitionPage, &CJNTransitionEditPanel::signalSaveCurrentOperator,
                         [this](const QString& name) { names << name; });
        QObject::connect(transitionPage, &CJNTransitionEditPanel::signalTransitionParamChange, [this] { ++changes; });
    }

    // What the timeline hands the host for the transition block at `cut`.
    SJNEditBlock TransitionBlock(int32_t cut) const
    {
        SJNEditBlock block;
        block.trackType = 3;
        block.track = main;
        block.indexInRow = -1;
        block.hasPrev = block.hasNext = true;
        block.prevIndexInTrack = cut;
        const auto lengthMs = [this](int32_t i) {
            CJNClip* clip = main->getClipByIndex(i);
            return (clip->getOutPoint() - clip->getInPoint()) / 1000;
        };
        block.prevDurationMs = lengthMs(cut);
        block.nextDurationMs = lengthMs(cut + 1);
        return block;
    }

    void Select(int32_t cut)
    {
        const SModelState before = State();
        const SJNEditBlock block = TransitionBlock(cut);
        host->onBlockClicked(&block);
        EXPECT_EQ(host->currentPage(), static_cast<QWidget*>(transitionPage));
        EXPECT_TRUE(State() == before) << "selecting a transition changed the model or the history";
        EXPECT_EQ(changes, 0) << "loading wrote the duration";
    }

    void DragTo(double seconds)
    {
        CJNDoubleSlider* pair = transitionPage->slider();
        pair->slider()->setValue(int(std::lround(seconds * 1000)));
        QTest::mouseRelease(pair->slider(), Qt::LeftButton, Qt::NoModifier, pair->slider()->rect().center());
    }

    CJNVideoTransition* At(int32_t cut) const
    {
        return qobject_cast<CJNVideoTransition*>(
            timeline->getVideoTrackByIndex(1)->getTransitionByIndex(cut));
    }

    CJNTransitionEditPanel* transitionPage = nullptr;
    QStringList names;
    int changes = 0;
};

TEST(TransitionLimit, WholeSecondsOfTheShorterNeighbourAtMostFive)
{
    struct Case
    {
        int64_t prevMs, nextMs, limit;
    };
    const Case cases[] = {{800, 10000, 0}, {7000, 12000, 5}, {3000, 8000, 3}, {1999, 4000, 1}, {5000, 5000, 5}};
    for (const Case& c : cases)
        EXPECT_EQ(JNTransitionLimitSeconds(c.prevMs, c.nextMs), c.limit) << c.prevMs << " " << c.nextMs;
}

TEST_F(TransitionPage, FormAfterConstruction)
{
    CJNTransitionEditPanel page;
    EXPECT_EQ(page.objectName(), QStringLiteral("CJNTransitionEditPanel"));
    EXPECT_NEAR(page.slider()->value(), 0.5, 1e-9);
    EXPECT_EQ(page.slider()->tagValue(QStringLiteral("operator")), QStringLiteral("transition change"));
    EXPECT_NE(page.findChild<QWidget*>(QStringLiteral("btn_12px")), nullptr);
    EXPECT_EQ(page.findChild<QPushButton*>(QStringLiteral("btn_ApplyAll")), page.applyAllButton());
}

// The host's limit for the cut sets the range; the value shown is the stored duration, clamped by
// the pair, and nothing is written.
TEST_F(TransitionPage, SelectingShowsDurationWithinTheCutsLimit)
{
    struct Case
    {
        int64_t prevMs, nextMs;
        double top, shown;
    };
    const Case cases[] = {{800, 10000, 0.1, 0.1}, {7000, 12000, 5.0, 1.2}, {3000, 8000, 3.0, 1.2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.prevMs << " ms and " << c.nextMs << " ms");
        TearDown();
        SetUp();
        Build({c.prevMs, c.nextMs});
        Select(0);
        EXPECT_NEAR(transitionPage->slider()->spinBox()->maximum(), c.top, 1e-9);
        EXPECT_NEAR(transitionPage->slider()->spinBox()->minimum(), 0.1, 1e-9);
        EXPECT_NEAR(transitionPage->slider()->value(), c.shown, 1e-9);
        EXPECT_EQ(transitionPage->nameLabel()->text(), QStringLiteral("Fade shown"));
        EXPECT_EQ(At(0)->getDuration(), 1200000);
    }
}

TEST_F(TransitionPage, DragWritesMicrosecondsKeepingMatchModeOneStep)
{
    Build({3000, 8000}, 1200000, 1);
    Select(0);
    const SModelState before = State();
    DragTo(2.5);
    EXPECT_EQ(At(0)->getDuration(), 2500000);
    EXPECT_EQ(At(0)->getMatchMode(), 1);
    EXPECT_GE(changes, 1);
    EXPECT_EQ(names, QStringList{QStringLiteral("transition change")});
    // The host turns the request into one snapshot.
    EXPECT_EQ(snapshots, 1);
    EXPECT_EQ(Manager().undoCount(), before.undoCount + 1);
    EXPECT_EQ(NewestSnapshotName(), QStringLiteral("transition change"));
    ASSERT_FALSE(Manager().undo().isEmpty());
    EXPECT_EQ(vantrel::test::DumpModel(*timeline), before.dump);
}

// With a limit of 0 the slider holds 0.1 s only: any edit writes 0.1 s.
TEST_F(TransitionPage, LimitZeroWritesTenthOfASecond)
{
    Build({800, 10000});
    Select(0);
    DragTo(3.0);
    EXPECT_NEAR(transitionPage->slider()->value(), 0.1, 1e-9);
    EXPECT_EQ(At(0)->getDuration(), 1200000) << "a value the pair cannot change writes nothing";
    transitionPage->on_sliderValueChange(0.1);
    EXPECT_EQ(At(0)->getDuration(), 100000);
}

TEST_F(TransitionPage, ApplyAllSendsTheCut)
{
    Build({3000, 3000, 3000, 3000});
    Select(2);
    QSignalSpy spy(transitionPage, &CJNTransitionEditPanel::signalTransitionApplyAll);
    QTest::mouseClick(transitionPage->applyAllButton(), Qt::LeftButton);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toUInt(), 2u);
}

// Replacing the transition at the cut drops the shown wrapper: edits and apply-all do nothing.
TEST_F(TransitionPage, ReplacedTransitionMakesControlsInert)
{
    Build({3000, 8000});
    Select(0);
    ASSERT_NE(main->setBuiltinTransition(0, QStringLiteral("Fade")), nullptr);
    ASSERT_EQ(transitionPage->transition(), nullptr);
    const SModelState before = State();
    QSignalSpy spy(transitionPage, &CJNTransitionEditPanel::signalTransitionApplyAll);
    DragTo(2.0);
    QTest::mouseClick(transitionPage->applyAllButton(), Qt::LeftButton);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(names.isEmpty());
    EXPECT_TRUE(State() == before);
}

} // namespace

// The timeline filter page: what loading shows (and that showing a filter changes neither the model
// nor the history), strength edits with one named step per released gesture, the reset, and a page
// whose filter was deleted behind its back doing nothing.

#include "tests/app/panels/pages_test_support.h"

#include "app/model/jn_filter.h"
#include "app/panels/jn_filter_edit_panel.h"
#include "app/widgets/jn_slider_pair.h"
#include "app/widgets/jn_spin_box.h"
#include "app/widgets/jn_slider.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include <cmath>

using namespace pagestest;

namespace {

using vantrel::test::kSecond;

class FilterPage : public PagesTest
{
public:
    void SetUp() override
    {
        PagesTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        ASSERT_NE(AddVideo(main, 0, 2 * kSecond), nullptr);
        filter = timeline->addBuiltinTimelineVideoFx(0, kSecond, QStringLiteral("Mosaic"));
        ASSERT_NE(filter, nullptr);
        Manager().saveCurrentOperation(QStringLiteral("filter added"));
        page = std::make_unique<CJNFilterEditPanel>();
        page->resize(400, 300);
        page->show();
        snapshots.watch(page.get());
        QObject::connect(page.get(), &CJNFilterEditPanel::signalFilterParamChange, [this] { ++changes; });
    }
    void TearDown() override
    {
        page.reset();
        PagesTest::TearDown();
    }

    // A released drag of the strength slider to `value`.
    void DragTo(double value)
    {
        CJNDoubleSlider* pair = page->slider();
        pair->slider()->setValue(int(std::lround(value * 1000)));
        Release(pair->slider(), pair->slider()->rect().center());
    }

    CJNTimelineFilter* filter = nullptr;
    std::unique_ptr<CJNFilterEditPanel> page;
    SnapshotRecorder snapshots;
    int changes = 0;
};

TEST_F(FilterPage, FormAfterConstruction)
{
    EXPECT_EQ(page->objectName(), QStringLiteral("CJNFilterEditPanel"));
    EXPECT_NE(page->findChild<QWidget*>(QStringLiteral("btn_12px")), nullptr);
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("toolButton")), nullptr);
    EXPECT_EQ(page->findChild<QPushButton*>(QStringLiteral("btn_filterReset")), page->resetButton());
    EXPECT_EQ(page->slider()->objectName(), QStringLiteral("frame_slider"));
    EXPECT_DOUBLE_EQ(page->slider()->value(), 0.0);
    EXPECT_EQ(page->slider()->tagValue(QStringLiteral("operator")), QStringLiteral("filter change"));
}

// Loading shows intensity × 100; a shown value that differs is written back unchanged (one preview
// refresh) and nothing reaches the model or the history.
TEST_F(FilterPage, LoadingShowsStrengthAndChangesNothing)
{
    struct Case
    {
        float intensity;
        double shown;
        int refreshes;
    };
    const Case cases[] = {{0.35f, 35.0, 1}, {0.35f, 35.0, 0}, {1.0f, 100.0, 1}, {0.0f, 0.0, 1}};
    for (const Case& c : cases) {
        filter->setFilterIntensity(c.intensity);
        const ModelState before = ModelState::of(timeline);
        changes = 0;
        page->setFilter(QPointer<CJNFilter>(filter), QStringLiteral("Mosaic shown"));
        EXPECT_NEAR(page->slider()->value(), c.shown, 0.005) << c.intensity;
        EXPECT_EQ(page->nameLabel()->text(), QStringLiteral("Mosaic shown"));
        EXPECT_EQ(changes, c.refreshes) << c.intensity;
        EXPECT_TRUE(snapshots.names.isEmpty());
        ExpectUnchanged(before, timeline, "loading a filter");
    }
}

TEST_F(FilterPage, DragWritesStrengthAndReleaseTakesOneStep)
{
    // Strengths a float holds exactly: the project XML of the undo steps writes them back alike.
    filter->setFilterIntensity(0.5f);
    page->setFilter(QPointer<CJNFilter>(filter), QStringLiteral("Mosaic"));
    // The strength set above becomes a step of its own, for undo to come back to.
    Manager().saveCurrentOperation(QStringLiteral("strength set"));
    const ModelState before = ModelState::of(timeline);
    changes = 0;
    DragTo(75);
    EXPECT_FLOAT_EQ(filter->getFilterIntensity(), 0.75f);
    EXPECT_GE(changes, 1);
    ExpectOneStep(before, QStringLiteral("filter change"), snapshots.names);
    EXPECT_EQ(snapshots.names.size(), 1);
    // A release without a change makes no step.
    Release(page->slider()->slider(), page->slider()->slider()->rect().center());
    EXPECT_EQ(snapshots.names.size(), 1);
    ExpectUndoRedo(before, StableDump(timeline));
}

TEST_F(FilterPage, ResetWritesFullStrengthOnlyWhenItDiffers)
{
    struct Case
    {
        float intensity;
        bool writes;
    };
    for (const Case& c : {Case{0.35f, true}, Case{1.0f, false}}) {
        filter->setFilterIntensity(c.intensity);
        page->setFilter(QPointer<CJNFilter>(filter), QStringLiteral("Mosaic"));
        const ModelState before = ModelState::of(timeline);
        snapshots.names.clear();
        changes = 0;
        QTest::mouseClick(page->resetButton(), Qt::LeftButton);
        EXPECT_FLOAT_EQ(filter->getFilterIntensity(), 1.0f);
        EXPECT_DOUBLE_EQ(page->slider()->value(), 100.0);
        // The slot's write, when there is one, and the reset's own refresh.
        EXPECT_EQ(changes, c.writes ? 2 : 1) << c.intensity;
        EXPECT_EQ(snapshots.names, QStringList{QStringLiteral("filter reset")});
        EXPECT_EQ(Manager().undoCount(), before.undoCount + 1);
        if (!c.writes) {
            EXPECT_EQ(StableDump(timeline), before.dump);
        }
    }
}

// Undo rebuilds the timeline's filters: the page's filter dies, and its controls then do nothing.
TEST_F(FilterPage, DeadFilterMakesControlsInert)
{
    filter->setFilterIntensity(0.35f);
    page->setFilter(QPointer<CJNFilter>(filter), QStringLiteral("Mosaic"));
    DragTo(60);
    ASSERT_EQ(snapshots.names.size(), 1);
    ASSERT_FALSE(Manager().undo().isEmpty());
    ASSERT_EQ(page->filter(), nullptr) << "undo was expected to rebuild the filter wrappers";
    const ModelState before = ModelState::of(timeline);
    snapshots.names.clear();
    changes = 0;
    DragTo(20);
    QTest::mouseClick(page->resetButton(), Qt::LeftButton);
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(snapshots.names.isEmpty());
    ExpectUnchanged(before, timeline, "controls of a dead filter");
}

} // namespace

// The speed slider's scale and the constant-speed page: both mapping tables with their spin-step
// rule, showing a clip's speed without reporting, drags reported once on release, typed factors and
// lengths, the pitch switch, and the page on a real clip with undo.

#include "tests/app/panels/pages_speed_controls.h"

#include "app/panels/jn_base_speed_panel.h"
#include "app/panels/jn_speed_slider_table.h"

#include <QLabel>
#include <QPushButton>

#include <memory>
#include <utility>
#include <vector>

using namespace pagestest;

namespace {

// ---------------------------------------------------------------------------------------------------
// Tables

TEST(SpeedSliderTable, PositionToFactor)
{
    // The expected factors lie on four straight pieces: 0.005 per position up to 400, then 0.015,
    // 0.025 and 0.45. Position 500 gives 2 + 100 × 0.015 = 3.5, and 1000 gives 10 + 200 × 0.45 =
    // 100. The pairs 400/401, 600/601 and 800/801 pin each joint, and 0 and 1001 lie just outside
    // the scale, where the factor is 0 and the step is kept.
    const struct
    {
        int position;
        double speed;
        EJNSpeedSpinStep step;
    } rows[] = {{1, 0.005, EJNSpeedSpinStep::Fine},     {20, 0.1, EJNSpeedSpinStep::Fine},
                {200, 1, EJNSpeedSpinStep::Fine},       {400, 2, EJNSpeedSpinStep::Fine},
                {401, 2.015, EJNSpeedSpinStep::Keep},   {500, 3.5, EJNSpeedSpinStep::Keep},
                {600, 5, EJNSpeedSpinStep::Keep},       {601, 5.025, EJNSpeedSpinStep::Keep},
                {700, 7.5, EJNSpeedSpinStep::Keep},     {800, 10, EJNSpeedSpinStep::Keep},
                {801, 10.45, EJNSpeedSpinStep::Coarse}, {1000, 100, EJNSpeedSpinStep::Coarse},
                {0, 0, EJNSpeedSpinStep::Keep},         {1001, 0, EJNSpeedSpinStep::Keep}};
    for (const auto& row : rows) {
        // Starts at Fine so that the Keep and Coarse rows fail if the call leaves its out
        // parameter unwritten.
        EJNSpeedSpinStep step = EJNSpeedSpinStep::Fine;
        EXPECT_NEAR(JNSpeedFromSliderPosition(row.position, &step), row.speed, 1e-9) << row.position;
        EXPECT_EQ(step, row.step) << row.position;
    }
}

TEST(SpeedSliderTable, FactorToPositionTestedInOrder)
{
    // The way back is not an exact inverse: position 500 gives 3.5, but 3.5 gives (3.5 - 2) × 66 +
    // 400 = 499, and 5 gives 598 rather than 600. The row for 2.05 shows that the 200-per-unit
    // scale still applies just above 2: its product falls a hair under 410 in floating point and
    // is cut to 409, where the 66-per-unit scale would give 403.
    const struct
    {
        double speed;
        int position;
        EJNSpeedSpinStep step;
    } rows[] = {{0.1, 20, EJNSpeedSpinStep::Fine},    {1, 200, EJNSpeedSpinStep::Fine},
                {2, 400, EJNSpeedSpinStep::Fine},     {2.05, 409, EJNSpeedSpinStep::Fine},
                {3.5, 499, EJNSpeedSpinStep::Keep},   {5, 598, EJNSpeedSpinStep::Keep},
                {7.5, 700, EJNSpeedSpinStep::Keep},   {10, 800, EJNSpeedSpinStep::Keep},
                {55, 900, EJNSpeedSpinStep::Coarse},  {100, 1000, EJNSpeedSpinStep::Coarse},
                {0, 0, EJNSpeedSpinStep::Keep},       {-1, 0, EJNSpeedSpinStep::Keep},
                {100.2, 0, EJNSpeedSpinStep::Keep}};
    for (const auto& row : rows) {
        // Coarse here, unlike the table test above, so that the Fine rows also prove the step is
        // written.
        EJNSpeedSpinStep step = EJNSpeedSpinStep::Coarse;
        EXPECT_EQ(JNSliderPositionFromSpeed(row.speed, &step), row.position) << row.speed;
        EXPECT_EQ(step, row.step) << row.speed;
    }
}

TEST(SpeedSliderTable, SpinStepRuleAndTheClampedFactor)
{
    // Fine replaces only a step of 1 and Coarse only a step of 0.1; another size, such as 0.5 or
    // 2, stays as it was.
    EXPECT_EQ(JNApplySpeedSpinStep(1, EJNSpeedSpinStep::Fine), 0.1);
    EXPECT_EQ(JNApplySpeedSpinStep(0.5, EJNSpeedSpinStep::Fine), 0.5);
    EXPECT_EQ(JNApplySpeedSpinStep(0.1, EJNSpeedSpinStep::Coarse), 1);
    EXPECT_EQ(JNApplySpeedSpinStep(2, EJNSpeedSpinStep::Coarse), 2);
    EXPECT_EQ(JNApplySpeedSpinStep(0.5, EJNSpeedSpinStep::Keep), 0.5);
    // Position 19 would be 0.095 unclamped and 20 is exactly 0.1, so 21 is the first position
    // whose factor rises above the floor.
    for (const int position : {1, 10, 19, 20})
        EXPECT_DOUBLE_EQ(JNClampedSpeedFromSliderPosition(position), 0.1) << position;
    EXPECT_DOUBLE_EQ(JNClampedSpeedFromSliderPosition(21), 0.105);
    EXPECT_DOUBLE_EQ(JNClampedSpeedFromSliderPosition(1000), 100);
}

// ---------------------------------------------------------------------------------------------------
// Constant-speed page

struct SpeedPage
{
    // Declared before the panel, which takes its address as parent and is deleted by it.
    QWidget window;
    CJNBaseSpeedPanel* panel = new CJNBaseSpeedPanel(&window);
    // One entry per signal, in order of arrival: the factor, then the keep-pitch flag.
    std::vector<std::pair<double, bool>> reports;

    SpeedPage()
    {
        window.resize(320, 320);
        panel->resize(320, 300);
        window.show();
        // Typing needs keyboard focus, which a widget gets only in the active window.
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Connected last, so signals sent while the page is built and shown are not counted. The
        // lambda holds this, so a page must stay where it was constructed.
        QObject::connect(panel, &CJNBaseSpeedPanel::signalSpeedChange,
                         [this](double speed, bool keep) { reports.emplace_back(speed, keep); });
    }
    // The controls are found by object name; renaming one in the panel makes its accessor return
    // null.
    CJNSlider* slider() const { return panel->findChild<CJNSlider*>(QStringLiteral("slider_multiple")); }
    CJNDoubleSpinBox* factor() const { return panel->findChild<CJNDoubleSpinBox*>(QStringLiteral("spinBox_multiple")); }
    CJNDoubleSpinBox* time() const { return panel->findChild<CJNDoubleSpinBox*>(QStringLiteral("spinbox_time")); }
    QLabel* clipTime() const { return panel->findChild<QLabel*>(QStringLiteral("label_clipTime")); }
    QPushButton* pitch() const { return panel->findChild<QPushButton*>(QStringLiteral("btn_paraphonia")); }
};

TEST(BaseSpeedPanel, StartsAtOneTimesOverFifteenSeconds)
{
    SpeedPage page;
    ASSERT_NE(page.slider(), nullptr);
    ASSERT_NE(page.factor(), nullptr);
    EXPECT_EQ(page.slider()->value(), 200);
    EXPECT_EQ(page.factor()->value(), 1);
    EXPECT_EQ(page.time()->value(), 15);
    EXPECT_EQ(page.clipTime()->text(), QStringLiteral("15s"));
    EXPECT_TRUE(page.pitch()->isChecked());
    EXPECT_TRUE(page.pitch()->property("checked").toBool());
    EXPECT_EQ(page.panel->objectName(), QStringLiteral("CJNBaseSpeedPanel"));
}

TEST(BaseSpeedPanel, ShowingAClipReportsNothing)
{
    SpeedPage page;
    // The length is in microseconds: 7300000 is the 7.3 s shown, and at factor 2 the clip lasts
    // 3.65 s.
    page.panel->setClipInfo(7300000, 2, false);
    EXPECT_TRUE(page.reports.empty());
    EXPECT_EQ(page.clipTime()->text(), QStringLiteral("7.3s"));
    EXPECT_EQ(page.factor()->value(), 2);
    EXPECT_EQ(page.slider()->value(), 400);
    // The tolerance accepts 3.6 as well as 3.7, each half a tenth away from 3.65.
    EXPECT_NEAR(page.time()->value(), 3.65, 0.051);
    EXPECT_TRUE(page.pitch()->isChecked()) << "keep pitch false: the pitch follows the speed";
    EXPECT_TRUE(page.pitch()->property("checked").toBool());
    // Only the flag differs from the first call, so the button's change can come from nothing
    // else. The button is the inverse of keep pitch.
    page.panel->setClipInfo(7300000, 2, true);
    EXPECT_FALSE(page.pitch()->isChecked());
    EXPECT_TRUE(page.reports.empty());
}

TEST(BaseSpeedPanel, ASliderDragReportsOnceOnRelease)
{
    SpeedPage page;
    page.panel->setClipInfo(15000000, 1, true);
    // The button stays down, so the checks below see the page in the middle of a drag.
    DragSlider(page.slider(), 600, false);
    EXPECT_TRUE(page.reports.empty()) << "nothing while the slider moves";
    EXPECT_EQ(page.slider()->value(), 600);
    EXPECT_EQ(page.factor()->value(), 5);
    EXPECT_DOUBLE_EQ(page.time()->value(), 3);
    // Releases at the point where the drag ended, so the release itself does not move the value.
    Release(page.slider(), QPoint(SliderX(page.slider(), 600), page.slider()->height() / 2));
    ASSERT_EQ(page.reports.size(), 1u);
    EXPECT_EQ(page.reports[0], std::make_pair(5.0, true));
}

// Below position 20 the factor went under the spin box's 0.1 floor, so the time shown beside the
// slider (15 / 0.05 = 300 s) was not the one the clip got (150 s).
TEST(BaseSpeedPanel, SlowestPositionsShowTheTimeOfTheFactorApplied)
{
    SpeedPage page;
    page.panel->setClipInfo(15000000, 1, true);
    DragSlider(page.slider(), 5);
    // The drag aims at 5, but a pixel can cover several positions, so the exact value is left
    // open. Below 20 is what matters: from there up the factor reaches 0.1 without any clamping.
    ASSERT_LT(page.slider()->value(), 20);
    EXPECT_DOUBLE_EQ(page.factor()->value(), 0.1);
    EXPECT_DOUBLE_EQ(page.time()->value(), 150);
    ASSERT_EQ(page.reports.size(), 1u);
    EXPECT_DOUBLE_EQ(page.reports[0].first, 0.1);
}

// A release that changed nothing still reported the speed, and the host recorded a step (which
// dropped the redo history).
TEST(BaseSpeedPanel, AReleaseThatChangedNothingReportsNothing)
{
    SpeedPage page;
    page.panel->setClipInfo(15000000, 1, true);
    // The press must land where the slider already stands, otherwise it would be a real change.
    const QPoint handle(SliderX(page.slider(), 200), page.slider()->height() / 2);
    Press(page.slider(), handle);
    Release(page.slider(), handle);
    EXPECT_EQ(page.slider()->value(), 200);
    Press(page.factor(), QPoint(5, 5));
    Release(page.factor(), QPoint(5, 5));
    EXPECT_TRUE(page.reports.empty());
}

TEST(BaseSpeedPanel, TypingAFactorReportsItAtOnceAndMovesTheSlider)
{
    SpeedPage page;
    page.panel->setClipInfo(14000000, 1, true);
    TypeInto(page.factor(), QStringLiteral("3.5"));
    ASSERT_EQ(page.reports.size(), 1u);
    EXPECT_EQ(page.reports[0], std::make_pair(3.5, true));
    EXPECT_EQ(page.slider()->value(), 500) << "499, shown snapped";
    EXPECT_DOUBLE_EQ(page.time()->value(), 4);
}

TEST(BaseSpeedPanel, TypingALengthReportsItsFactorOnce)
{
    SpeedPage page;
    page.panel->setClipInfo(20000000, 1, true);
    TypeInto(page.time(), QStringLiteral("5"));
    // The new length also moves the factor box and the slider, and neither may add a report of its
    // own.
    ASSERT_EQ(page.reports.size(), 1u) << "one typed length is one change";
    EXPECT_EQ(page.reports[0], std::make_pair(4.0, true));
    EXPECT_EQ(page.factor()->value(), 4);
    EXPECT_EQ(page.slider()->value(), 530) << "(4 - 2) × 66 + 400 = 532, snapped";

    // A length giving a factor the box cannot show is reported unrounded.
    page.reports.clear();
    // The factor comes from the clip's full 20 s, not from the 5 s typed before: 20 / 6 = 3.33.
    TypeInto(page.time(), QStringLiteral("6"));
    ASSERT_EQ(page.reports.size(), 1u);
    // A report read back from the factor box would be 3.3 and fail here.
    EXPECT_DOUBLE_EQ(page.reports[0].first, 20.0 / 6);
    EXPECT_DOUBLE_EQ(page.factor()->value(), 3.3);
}

TEST(BaseSpeedPanel, ThePitchSwitchReportsTheSameSpeedWithTheNewFlag)
{
    SpeedPage page;
    page.panel->setClipInfo(15000000, 2.5, true);
    QTest::mouseClick(page.pitch(), Qt::LeftButton);
    ASSERT_EQ(page.reports.size(), 1u);
    EXPECT_EQ(page.reports[0], std::make_pair(2.5, false));
    EXPECT_TRUE(page.pitch()->isChecked());
    EXPECT_TRUE(page.pitch()->property("checked").toBool());
    QTest::mouseClick(page.pitch(), Qt::LeftButton);
    ASSERT_EQ(page.reports.size(), 2u);
    EXPECT_EQ(page.reports[1], std::make_pair(2.5, true));
    EXPECT_FALSE(page.pitch()->property("checked").toBool());
}

// On a clip, as the speed panel uses it: each gesture is one "speed change", undo and redo walk it.
class BaseSpeedOnClip : public PagesTest
{
};

TEST_F(BaseSpeedOnClip, GesturesAreOneStepEachAndUndoRestoresModelAndPage)
{
    ASSERT_NE(AddVideo(MainTrack(), 0, 3 * vantrel::test::kSecond), nullptr);
    // The fixture's first snapshot was taken before the clip existed. Without this one, undoing
    // the first gesture would take the clip away too.
    Manager().saveCurrentOperation(QStringLiteral("clip added"));
    SpeedPage page;
    // Serves as the connection's context object; declared after the page, it is destroyed first
    // and takes the connection with it.
    SnapshotRecorder recorder;
    QObject::connect(page.panel, &CJNBaseSpeedPanel::signalSpeedChange, &recorder, [&](double speed, bool keep) {
        if (CJNClip* clip = MainClip()) {
            // The speed is applied before the snapshot is taken, so the recorded step holds the
            // new speed.
            clip->changeSpeed(speed, keep);
            recorder.speedChanged();
        }
    });
    // Fetches the clip anew on each call, because undo and redo rebuild the tracks and an older
    // pointer would dangle. The length passed is the trimmed range, which the page divides by the
    // speed.
    const auto show = [&] {
        CJNClip* clip = MainClip();
        page.panel->setClipInfo(double(clip->getTrimOut() - clip->getTrimIn()), clip->getSpeed(),
                                clip->isKeepAudioPitch());
    };
    ModelState before = ModelState::of(timeline);
    show();
    ExpectUnchanged(before, timeline, "showing");

    // Each gesture starts from the result of the one before and must differ from it: factor 5,
    // then 1.5, then 3 s / 1 s = 3, then the pitch flag alone.
    const std::vector<std::function<void()>> gestures = {
        [&] { DragSlider(page.slider(), 600); },
        [&] { TypeInto(page.factor(), QStringLiteral("1.5")); },
        [&] { TypeInto(page.time(), QStringLiteral("1")); },
        [&] { QTest::mouseClick(page.pitch(), Qt::LeftButton); },
    };
    for (size_t i = 0; i < gestures.size(); ++i) {
        SCOPED_TRACE(i);
        before = ModelState::of(timeline);
        const double factorBefore = page.factor()->value();
        gestures[i]();
        ExpectOneStep(before, QStringLiteral("speed change"), recorder.names);
        const QString after = StableDump(timeline);
        // Read before undo runs, while the page still shows the gesture's own result.
        const double factorAfter = page.factor()->value();
        ExpectUndoRedo(before, after);
        // The call above compared the models; this second round of undo and redo compares what the
        // page shows.
        ASSERT_FALSE(Manager().undo().isEmpty());
        show();
        EXPECT_DOUBLE_EQ(page.factor()->value(), factorBefore);
        // Redo also leaves the gesture applied, as the next pass expects.
        ASSERT_FALSE(Manager().redo().isEmpty());
        show();
        EXPECT_DOUBLE_EQ(page.factor()->value(), factorAfter);
    }
}

} // namespace

// The colour-adjust page on a clip's raw effects and on an adjust clip's timeline effects: what
// it shows (ranges and values from the effects, without writing), drags and typing written live
// with one named step per gesture, the reset with its own step and sharpening off, and wrappers
// that died (undo, deleted clip) or are of the wrong kind left alone.

#include "tests/app/panels/pages_speed_controls.h"

#include "app/panels/jn_adjust_edit_panel.h"
#include "app/widgets/jn_slider_pair.h"

#include <QLabel>
#include <QPushButton>

#include <memory>
#include <utility>

using namespace pagestest;

namespace {

using vantrel::test::kSecond;

// SetUp appends these in this order. The first three feed the nine sliders checked below; the last
// two give setFilters effects that no slider in the tests edits, so it must pass over them.
const char* const kRawEffects[] = {"BasicImageAdjust", "Sharpen", "Tint", "Transform 2D", "Mask Generator"};

// The page in a real window, with the panel as the window's child, so destroying the window
// deletes the panel too. The window has to stay declared above the panel, because members are
// initialized in declaration order and the panel's constructor is handed its address.
struct AdjustPage
{
    QWidget window;
    CJNAdjustEditPanel* panel = new CJNAdjustEditPanel(&window);
    // Counts signalAdjustChange from the end of the constructor on. The connection is made after
    // initPanel and the showing of the window, so signals from building the page are not in the
    // count.
    int changes = 0;

    // Sizes, shows and activates the window before a test sends input: the drags aim at pixel
    // positions, which need laid-out widgets, and typing needs a window that can hold the focus.
    // The wait is an EXPECT because googletest's ASSERT macros cannot be used in a constructor.
    AdjustPage()
    {
        window.resize(420, 520);
        panel->resize(420, 500);
        panel->initPanel();
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        QObject::connect(panel, &CJNAdjustEditPanel::signalAdjustChange, [this] { ++changes; });
    }
    // Finds the slider pair by object name, so "Fade" looks for "slider_Fade". Gives null for an
    // unknown name.
    CJNDoubleSlider* slider(const char* name) const
    {
        return panel->findChild<CJNDoubleSlider*>(QLatin1String("slider_") + QLatin1String(name));
    }
    QPushButton* reset() const { return panel->findChild<QPushButton*>(QStringLiteral("btn_reset")); }
};

// Most tests follow one path: build a page, watch its panel with the recorder, hand over
// RawFilters(), take a ModelState, make a gesture with the mouse or keyboard, then compare the
// timeline and the recorded step names with that state. The ModelState has to be taken after the
// set-up edits, or these would count as changes made by the page.
class AdjustPanel : public PagesTest
{
public:
    void SetUp() override
    {
        PagesTest::SetUp();
        // A failed ASSERT or a skip in the base SetUp returns from that function alone, so it is
        // checked here before the timeline is used.
        if (HasFatalFailure() || IsSkipped())
            return;
        auto* clip = AddVideo(MainTrack(), 0, 2 * kSecond);
        ASSERT_NE(clip, nullptr);
        // The raw effects the timeline gives every new clip, sharpening off.
        for (const char* name : kRawEffects) {
            CJNVideoClipFilter* fx = clip->appendRawBuiltinFx(QLatin1String(name));
            ASSERT_NE(fx, nullptr) << name;
            fx->setAttachment(QStringLiteral("default"), QStringLiteral("true"));
        }
        // The engine starts "Amount" at 1, which sharpens, so it is set to 0 explicitly to match a
        // new clip.
        ASSERT_TRUE(RawFx("Sharpen")->setFloatParam("Amount", 0));
        // Closes the set-up as a step of its own. An undo in a test then takes back the gesture
        // alone and the clip with its effects stays.
        Manager().saveCurrentOperation(QStringLiteral("clip added"));
    }

    // Looked up again at each call, because an undo replaces the wrappers and a pointer kept from
    // before it would be dead. Null once the clip has been removed.
    CJNVideoClip* Clip() const { return qobject_cast<CJNVideoClip*>(MainClip()); }
    // The clip's raw effects in index order, fetched fresh from the model; empty when there is no
    // clip.
    QVector<CJNFilter*> RawFilters() const
    {
        QVector<CJNFilter*> filters;
        for (int i = 0; Clip() && i < Clip()->getRawFxCount(); ++i)
            filters << Clip()->getRawFxByIndex(i);
        return filters;
    }
    // The first raw effect with this name, or null. Tests that dereference the result directly
    // count on SetUp having added it and on the clip still being there.
    CJNFilter* RawFx(const char* name) const
    {
        for (CJNFilter* fx : RawFilters())
            if (fx->getName() == QLatin1String(name))
                return fx;
        return nullptr;
    }
    // A missing effect reads as -999, which lies outside all slider ranges here, so a comparison
    // fails plainly where a 0 could pass for a default value.
    double Param(const char* effect, const char* param) const
    {
        CJNFilter* fx = RawFx(effect);
        return fx ? fx->getFloatParam(param) : -999;
    }

    // A fixture member, so it outlives the page that a test builds on its stack and watches with
    // it.
    SnapshotRecorder recorder;
};

TEST_F(AdjustPanel, ShowsRangesAndValuesFromTheEffectsWithoutWriting)
{
    ASSERT_TRUE(RawFx("BasicImageAdjust")->setFloatParam("Blackpoint", -3));
    ASSERT_TRUE(RawFx("BasicImageAdjust")->setFloatParam("Brightness", -0.5));
    ASSERT_TRUE(RawFx("Tint")->setFloatParam("Tint", 0.25));
    Manager().saveCurrentOperation(QStringLiteral("values"));
    AdjustPage page;
    recorder.watch(page.panel);
    // Taken after the page is built but before it is given effects, so the comparison below covers
    // setFilters itself.
    const ModelState before = ModelState::of(timeline);
    page.panel->setFilters(RawFilters(), false);
    ExpectUnchanged(before, timeline, "showing");
    EXPECT_EQ(page.changes, 0);

    // Slider names and effect parameters are not the same thing: the "Fade" slider shows
    // "Blackpoint", and "Temperature" and "Tint" both sit on the Tint effect. Blackpoint,
    // Brightness and Tint were given values off their defaults, so a page that did not read the
    // model would fail on them.
    const struct
    {
        const char* slider;
        const char* effect;
        double value, minimum, maximum;
    } rows[] = {{"Fade", "BasicImageAdjust", -3, -10, 10},       {"Brightness", "BasicImageAdjust", -0.5, -1, 1},
                {"Contrast", "BasicImageAdjust", 0, -1, 1},     {"Saturation", "BasicImageAdjust", 0, -1, 1},
                {"Highlight", "BasicImageAdjust", 0, -1, 1},    {"Shadow", "BasicImageAdjust", 0, -1, 1},
                {"Amount", "Sharpen", 0, 0, 5},                 {"Temperature", "Tint", 0, -1, 1},
                {"Tint", "Tint", 0.25, -1, 1}};
    for (const auto& row : rows) {
        CJNDoubleSlider* slider = page.slider(row.slider);
        ASSERT_NE(slider, nullptr) << row.slider;
        EXPECT_DOUBLE_EQ(slider->value(), row.value) << row.slider;
        EXPECT_DOUBLE_EQ(slider->spinBox()->minimum(), row.minimum) << row.slider;
        EXPECT_DOUBLE_EQ(slider->spinBox()->maximum(), row.maximum) << row.slider;
        // The inner slider counts in thousandths of the shown value: a minimum of -10 becomes
        // -10000 and -1 becomes -1000. Positions passed to DragSlider in this file use the same
        // unit.
        EXPECT_EQ(slider->slider()->minimum(), int(row.minimum * 1000)) << row.slider;
    }
    // ownerOf takes the parameter's name, so the Fade slider is asked for as "Blackpoint".
    for (const char* param : {"Brightness", "Contrast", "Saturation", "Highlight", "Shadow", "Blackpoint"})
        EXPECT_EQ(page.panel->ownerOf(QLatin1String(param)), RawFx("BasicImageAdjust")) << param;
    EXPECT_EQ(page.panel->ownerOf(QStringLiteral("Amount")), RawFx("Sharpen"));
    EXPECT_EQ(page.panel->ownerOf(QStringLiteral("Tint")), RawFx("Tint"));
    EXPECT_EQ(page.panel->ownerOf(QStringLiteral("Rotation")), nullptr) << "Transform 2D reaches no slider";
    EXPECT_NE(page.reset(), nullptr);
    EXPECT_FALSE(page.panel->findChild<QPushButton*>(QStringLiteral("btn_ApplyAll"))->isVisible());
    // The rows name what they change in plain words.
    for (const auto& row : {std::make_pair("label_4", "Sharpen"), std::make_pair("label_5", "Highlights"),
                            std::make_pair("label_6", "Shadows")}) {
        QLabel* label = page.panel->findChild<QLabel*>(QLatin1String(row.first));
        ASSERT_NE(label, nullptr) << row.first;
        EXPECT_EQ(label->text(), QLatin1String(row.second)) << row.first;
    }

    // Showing again (the tab clicked again) writes nothing either.
    page.panel->setFilters(RawFilters(), false);
    ExpectUnchanged(before, timeline, "showing again");
    EXPECT_TRUE(recorder.names.isEmpty());
}

// Splits the drag from its release to tell the two kinds of writing apart: moves change the model
// at once, while the undo step comes with the release.
TEST_F(AdjustPanel, ADragWritesEveryValueAndItsReleaseIsOneNamedStep)
{
    AdjustPage page;
    recorder.watch(page.panel);
    page.panel->setFilters(RawFilters(), false);
    CJNDoubleSlider* saturation = page.slider("Saturation");
    const ModelState before = ModelState::of(timeline);

    QList<double> written;
    // Reads the value back from the model inside the signal, which proves that it was already
    // written when the page reported the change.
    QObject::connect(page.panel, &CJNAdjustEditPanel::signalAdjustChange,
                     [&] { written << Param("BasicImageAdjust", "Saturation"); });
    // The last argument leaves the button down, so the state before the release can be looked at.
    DragSlider(saturation->slider(), 500, false);
    EXPECT_GE(written.size(), 3) << "every step of the drag is written";
    EXPECT_TRUE(recorder.names.isEmpty()) << "no step before the release";
    // Released where the drag ended, so the release itself does not move the handle to another
    // value.
    Release(saturation->slider(), QPoint(SliderX(saturation->slider(), 500), saturation->slider()->height() / 2));
    // The range holds 2000 positions on a slider narrower than the 420-pixel panel, so one pixel
    // is worth about 0.005 or more and the drag can land only near 0.5.
    EXPECT_NEAR(Param("BasicImageAdjust", "Saturation"), 0.5, 0.011);
    EXPECT_EQ(written.last(), Param("BasicImageAdjust", "Saturation"));
    EXPECT_EQ(recorder.names, QStringList{QStringLiteral("saturation change")});
    ExpectOneStep(before, QStringLiteral("saturation change"), recorder.names);

    const QString after = StableDump(timeline);
    ASSERT_FALSE(Manager().undo().isEmpty());
    EXPECT_EQ(StableDump(timeline), before.dump);
    // The page has to be handed the effects again after an undo or redo, since the wrappers it
    // held were replaced.
    page.panel->setFilters(RawFilters(), false);
    EXPECT_DOUBLE_EQ(saturation->value(), 0) << "the page shows the model after undo";
    ASSERT_FALSE(Manager().redo().isEmpty());
    EXPECT_EQ(StableDump(timeline), after);
    page.panel->setFilters(RawFilters(), false);
    EXPECT_NEAR(saturation->value(), 0.5, 0.011);
}

TEST_F(AdjustPanel, TypingIntoTheBoxIsOneNamedStep)
{
    AdjustPage page;
    recorder.watch(page.panel);
    page.panel->setFilters(RawFilters(), false);
    const ModelState before = ModelState::of(timeline);
    // "-2.4" lies inside the Fade range of -10 to 10. Typing does not pass through pixels, so the
    // value is expected to the precision of a float.
    TypeInto(page.slider("Fade")->spinBox(), QStringLiteral("-2.4"));
    EXPECT_NEAR(Param("BasicImageAdjust", "Blackpoint"), -2.4, 1e-6);
    ExpectOneStep(before, QStringLiteral("fade change"), recorder.names);
    // A Qt spin box can report the end of editing twice, on Enter and again on losing the focus.
    // The count makes sure that this gives one record.
    EXPECT_EQ(recorder.names.size(), 1);
}

// Releasing on a slider whose value did not move records nothing, also right after the page has
// shown a clip (showing sets the values, which the slider pair counts as a change).
TEST_F(AdjustPanel, AReleaseWithoutChangeRecordsNothing)
{
    ASSERT_TRUE(RawFx("BasicImageAdjust")->setFloatParam("Contrast", 0.4));
    Manager().saveCurrentOperation(QStringLiteral("contrast"));
    AdjustPage page;
    recorder.watch(page.panel);
    page.panel->setFilters(RawFilters(), false);
    const ModelState before = ModelState::of(timeline);
    // One slider away from zero (0.4, handle at 400) and one at its default.
    for (const char* name : {"Contrast", "Brightness"}) {
        CJNSlider* slider = page.slider(name)->slider();
        // Aimed at the handle where it stands, because a press elsewhere on the groove could move
        // the value and the case would no longer be a release without change.
        const QPoint handle(SliderX(slider, slider->value()), slider->height() / 2);
        Press(slider, handle);
        Release(slider, handle);
    }
    EXPECT_NEAR(page.slider("Contrast")->value(), 0.4, 0.011);
    EXPECT_TRUE(recorder.names.isEmpty()) << recorder.names.join(',').toStdString();
    EXPECT_EQ(Manager().undoCount(), before.undoCount);
}

// The values typed before the reset. Both must be inside their slider's range and differ from 0,
// otherwise the typing would change nothing and the reset would have nothing to take back.
struct ResetCase
{
    double amount;
    double brightness;
};

class AdjustReset : public AdjustPanel, public ::testing::WithParamInterface<ResetCase>
{
};

// The reset wrote without a step of its own (an undo then also took back the edit before it) and
// set "Amount" to the engine's 1, turning sharpening on.
TEST_P(AdjustReset, IsOneStepBackToANewClipsValues)
{
    AdjustPage page;
    recorder.watch(page.panel);
    page.panel->setFilters(RawFilters(), false);
    // An edit of its own step first, so an undo of the reset has one to keep.
    TypeInto(page.slider("Brightness")->spinBox(), QString::number(GetParam().brightness));
    TypeInto(page.slider("Amount")->spinBox(), QString::number(GetParam().amount));
    // Taken after both typed edits. The reset has to be one step on top of these, and its undo has
    // to return to exactly this dump.
    const ModelState before = ModelState::of(timeline);
    const QString afterEdits = before.dump;

    QTest::mouseClick(page.reset(), Qt::LeftButton);
    ExpectOneStep(before, QStringLiteral("adjust reset change"), recorder.names);
    EXPECT_EQ(Param("Sharpen", "Amount"), 0) << "sharpening off, as on a new clip";
    EXPECT_EQ(Param("BasicImageAdjust", "Brightness"), 0);
    EXPECT_EQ(page.slider("Amount")->value(), 0);
    // The reset changes the value and leaves the slider's range of 0 to 5 alone.
    EXPECT_DOUBLE_EQ(page.slider("Amount")->spinBox()->maximum(), 5);
    EXPECT_GE(page.changes, 1);

    ASSERT_FALSE(Manager().undo().isEmpty());
    EXPECT_EQ(StableDump(timeline), afterEdits) << "undo takes back the reset only";
    page.panel->setFilters(RawFilters(), false);
    EXPECT_NEAR(page.slider("Brightness")->value(), GetParam().brightness, 0.011);
    EXPECT_NEAR(page.slider("Amount")->value(), GetParam().amount, 0.051);
}

// Sharpening above and below the engine's 1, brightness on both sides of 0, and in the last case
// both sliders at their maximum.
INSTANTIATE_TEST_SUITE_P(Table, AdjustReset,
                         ::testing::Values(ResetCase{2, 0.4}, ResetCase{0.5, -0.6}, ResetCase{5, 1}));

// The clip is already at the values the reset would write, so the click must not add an undo step
// that does nothing.
TEST_F(AdjustPanel, ResetOfANewClipChangesNothingAndRecordsNothing)
{
    AdjustPage page;
    recorder.watch(page.panel);
    page.panel->setFilters(RawFilters(), false);
    const ModelState before = ModelState::of(timeline);
    QTest::mouseClick(page.reset(), Qt::LeftButton);
    ExpectUnchanged(before, timeline, "reset of defaults");
    EXPECT_TRUE(recorder.names.isEmpty());
}

// The page kept raw pointers to the wrappers, which an undo replaces: a drag then wrote through
// freed wrappers. Now dead owners are skipped until the page is given the new ones.
TEST_F(AdjustPanel, WrappersReplacedByUndoAreNotWritten)
{
    AdjustPage page;
    recorder.watch(page.panel);
    page.panel->setFilters(RawFilters(), false);
    TypeInto(page.slider("Shadow")->spinBox(), QStringLiteral("0.3"));
    ASSERT_EQ(recorder.names.size(), 1);
    ASSERT_FALSE(Manager().undo().isEmpty());
    const ModelState before = ModelState::of(timeline);
    // An ASSERT, because with owners still alive the gestures below would write and the rest of
    // the test would show nothing about dead ones.
    ASSERT_EQ(page.panel->ownerOf(QStringLiteral("Shadow")), nullptr) << "the undo rebuilt the clip's effects";

    // A drag, typing and the reset button each reach the effects by their own gesture, so all
    // three are tried against the dead owners.
    DragSlider(page.slider("Highlight")->slider(), 600);
    TypeInto(page.slider("Shadow")->spinBox(), QStringLiteral("-0.7"));
    QTest::mouseClick(page.reset(), Qt::LeftButton);
    ExpectUnchanged(before, timeline, "dead owners");
    // Still the single "Shadow" edit from before the undo.
    EXPECT_EQ(recorder.names.size(), 1);

    // Given the live wrappers again, the page writes once more.
    page.panel->setFilters(RawFilters(), false);
    TypeInto(page.slider("Shadow")->spinBox(), QStringLiteral("0.2"));
    EXPECT_NEAR(Param("BasicImageAdjust", "Shadow"), 0.2, 1e-6);
}

// Here the wrappers die with the clip and no live ones take their place. Param would give -999
// now, so the whole timeline is compared instead.
TEST_F(AdjustPanel, AClipDeletedWhileShownIsLeftAlone)
{
    AdjustPage page;
    recorder.watch(page.panel);
    page.panel->setFilters(RawFilters(), false);
    ASSERT_TRUE(MainTrack()->removeClip(0, false));
    const ModelState before = ModelState::of(timeline);
    DragSlider(page.slider("Contrast")->slider(), 300);
    QTest::mouseClick(page.reset(), Qt::LeftButton);
    ExpectUnchanged(before, timeline, "deleted clip");
    EXPECT_TRUE(recorder.names.isEmpty());
}

TEST_F(AdjustPanel, AdjustClipEffectsInTimelineModeAndWrongKindsSkipped)
{
    // Filled in the order of the loop below, which the indexes rely on: 1 is Sharpen and 2 is
    // Tint.
    QVector<CJNFilter*> adjustClip;
    for (const char* name : {"BasicImageAdjust", "Sharpen", "Tint"}) {
        CJNTimelineFilter* fx = timeline->addBuiltinTimelineVideoFx(0, kSecond, QLatin1String(name));
        ASSERT_NE(fx, nullptr) << name;
        fx->setAttachment(QStringLiteral("Adjust"), QStringLiteral("filter1"));
        adjustClip << fx;
    }
    ASSERT_TRUE(adjustClip[1]->setFloatParam("Amount", 0));
    Manager().saveCurrentOperation(QStringLiteral("adjust clip"));
    AdjustPage page;
    recorder.watch(page.panel);

    // The wrong kind for the mode: nothing bound, nothing written.
    for (const auto& wrong : {std::make_pair(adjustClip, false), std::make_pair(RawFilters(), true)}) {
        page.panel->setFilters(wrong.first, wrong.second);
        EXPECT_EQ(page.panel->ownerOf(QStringLiteral("Brightness")), nullptr);
        const ModelState before = ModelState::of(timeline);
        TypeInto(page.slider("Brightness")->spinBox(), QStringLiteral("0.9"));
        ExpectUnchanged(before, timeline, "wrong kind");
    }
    page.panel->setFilters({}, true);
    EXPECT_EQ(page.panel->ownerOf(QStringLiteral("Tint")), nullptr) << "an empty list binds nothing";

    page.panel->setFilters(adjustClip, true);
    EXPECT_TRUE(page.panel->isTimelineMode());
    // Temperature is a parameter of the Tint effect, hence index 2.
    EXPECT_EQ(page.panel->ownerOf(QStringLiteral("Temperature")), adjustClip[2]);
    const ModelState before = ModelState::of(timeline);
    TypeInto(page.slider("Temperature")->spinBox(), QStringLiteral("-0.5"));
    EXPECT_NEAR(adjustClip[2]->getFloatParam("Temperature"), -0.5, 1e-6);
    ExpectOneStep(before, QStringLiteral("temperature change"), recorder.names);
    // The clip has a Tint effect of its own with the same parameter name, so a page that looked
    // effects up by name on the wrong object would show here.
    EXPECT_EQ(Param("Tint", "Temperature"), 0) << "the clip's own effect is untouched";
}

} // namespace

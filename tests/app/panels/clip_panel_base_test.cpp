// The clip edit panel's tabs and base transform on the manager's main timeline: which tabs a clip
// shows, what each control writes to the positioner (over the clip's crop), drags that write at
// every step and record one undo step, reset, canvas changes shown without writing back, a panel
// that lets go of its clip when hidden, and undo/redo restoring model and panel.

#include "tests/app/panels/panel_host_fixture.h"

#include "app/panels/jn_audio_edit_panel.h"
#include "app/widgets/jn_slider.h"

#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace paneltest;

namespace {

class ClipPanelBase : public PanelHostTest
{
public:
    void SetUp() override
    {
        PanelHostTest::SetUp();
        if (HasFatalFailure())
            return;
        host->show();
        ASSERT_NE(AddVideo(main, 0, 2 * vantrel::test::kSecond), nullptr);
        Baseline();
    }

    // The base page's own "Reset" (the hosted pages have buttons of that name too).
    QPushButton* ResetButton() const
    {
        return Child<QWidget>("pageFrame_Base")->findChild<QPushButton*>(QStringLiteral("btn_reset"));
    }

    // A mouse drag along a slider pair's groove from fraction `from` to `to` in `steps` moves.
    void Drag(CJNDoubleSlider* pair, double from, double to, int steps,
              const std::function<void()>& afterMove)
    {
        CJNSlider* slider = pair->slider();
        const QRect r = slider->rect();
        const auto at = [&](double f) { return QPoint(r.left() + int(f * (r.width() - 1)), r.center().y()); };
        QMouseEvent press(QEvent::MouseButtonPress, at(from), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(slider, &press);
        for (int i = 1; i <= steps; ++i) {
            QMouseEvent move(QEvent::MouseMove, at(from + (to - from) * i / steps), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(slider, &move);
            if (afterMove)
                afterMove();
        }
        QMouseEvent release(QEvent::MouseButtonRelease, at(to), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(slider, &release);
    }
};

bool Shown(QToolButton* button)
{
    return button && !button->isHidden();
}

TEST_F(ClipPanelBase, TabsFollowTheClipKind)
{
    ASSERT_NE(main->appendClipWithTrim(image, 0, 2 * vantrel::test::kSecond), nullptr);
    CJNAudioTrack* sound = timeline->appendAudioTrack();
    ASSERT_NE(sound, nullptr);
    ASSERT_NE(sound->appendClipWithTrim(audio, 0, vantrel::test::kSecond), nullptr);
    Baseline();

    struct Case
    {
        CJNTrack* track;
        int index;
        bool frame, audio, speed, animation, adjust;
        const char* shownPage;
    } cases[] = {{main, 0, true, true, true, true, true, "pageFrame"},
                 {main, 1, true, false, false, true, true, "pageFrame"},
                 {sound, 0, false, true, false, false, false, "pageAudio"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shownPage);
        Show(c.track, c.index);
        EXPECT_EQ(host->currentPage(), page);
        EXPECT_EQ(Shown(page->tabButton(0)), c.frame);
        EXPECT_EQ(Shown(page->tabButton(1)), c.audio);
        EXPECT_EQ(Shown(page->tabButton(2)), c.speed);
        EXPECT_EQ(Shown(page->tabButton(3)), c.animation);
        EXPECT_EQ(Shown(page->tabButton(4)), c.adjust);
        EXPECT_EQ(Child<QStackedWidget>("stackedWidget")->currentWidget()->objectName(), c.shownPage);
    }
    EXPECT_EQ(page->audioPanel()->clip(), sound->getClipByIndex(0));
    EXPECT_EQ(snapshots, 0);
}

// Each control writes its parameter over the crop (scale 2, translation (10, -5)).
TEST_F(ClipPanelBase, ControlsWriteThePositionerOverTheCrop)
{
    CJNVideoClip* clip = Clip(0);
    clip->setCropParameters(QPointF(10, -5), 2.0f);
    Show(main, 0);
    QSignalSpy bound(host.get(), &CJNEditPanel::signalClipBoundChange);

    struct Case
    {
        const char* control;
        double value;
        std::vector<std::pair<const char*, double>> written;
        int operation;
    } cases[] = {
        {"slider_zoom", 1.0, {{"Scale X", 2.0}, {"Scale Y", 2.0}}, 24},
        {"slider_zoom", 2.5, {{"Scale X", 5.0}, {"Scale Y", 5.0}}, 24},
        {"spinbos_X", 0.0, {{"Trans X", 10.0}}, 25},
        {"spinbox_Y", 3.0, {{"Trans Y", -2.0}}, 25},
        {"slider_opacity", 0.5, {{"Opacity", 0.5}}, 0},
        {"slider_rotation", 90.0, {{"Rotation", 90.0}}, 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        bound.clear();
        if (auto* slider = Slider(c.control)) {
            slider->setValue(c.value == slider->value() ? c.value + 0.5 : c.value);
            slider->setValue(c.value);
        } else {
            CJNDoubleSpinBox* box = Box(c.control);
            ASSERT_NE(box, nullptr);
            box->setValue(c.value + 1);
            box->setValue(c.value);
        }
        CJNFilter* positioner = clip->getPositioner();
        ASSERT_NE(positioner, nullptr);
        for (const auto& [name, expected] : c.written)
            EXPECT_NEAR(positioner->getFloatParam(name), expected, 1e-4) << name;
        ASSERT_FALSE(bound.isEmpty());
        EXPECT_EQ(int(bound.last().at(1).value<EDITOPERATION>()), c.operation);
        EXPECT_EQ(bound.last().at(0).value<CJNVideoClip*>(), clip);
    }
    // Writing values takes no snapshot; the gesture's end does.
    EXPECT_EQ(snapshots, 0);
}

// Controls read the model back: zoom shows "Scale X" over the crop scale, position the translation
// minus the crop's.
TEST_F(ClipPanelBase, ShowingReadsThePositionerBackWithoutWriting)
{
    CJNVideoClip* clip = Clip(0);
    clip->setCropParameters(QPointF(10, -5), 2.0f);
    CJNFilter* positioner = Positioner(clip);
    ASSERT_NE(positioner, nullptr);
    positioner->setFloatParam("Scale X", 3.0);
    positioner->setFloatParam("Trans X", 30.0);
    positioner->setFloatParam("Trans Y", 5.0);
    positioner->setFloatParam("Opacity", 0.25);
    positioner->setFloatParam("Rotation", 45.0);
    Baseline();
    Show(main, 0);
    EXPECT_NEAR(Slider("slider_zoom")->value(), 1.5, 1e-6);
    EXPECT_NEAR(Box("spinbos_X")->value(), 20.0, 1e-6);
    EXPECT_NEAR(Box("spinbox_Y")->value(), 10.0, 1e-6);
    EXPECT_TRUE(Box("spinbos_X")->text().endsWith(QStringLiteral(" px"))) << "the position shows its unit";
    EXPECT_TRUE(Box("spinbox_Y")->text().endsWith(QStringLiteral(" px")));
    EXPECT_NEAR(Slider("slider_opacity")->value(), 0.25, 1e-6);
    EXPECT_NEAR(Slider("slider_rotation")->value(), 45.0, 1e-6);
}

// A stored crop scale of 0 would divide by zero: it counts as 1, shown and written.
TEST_F(ClipPanelBase, CropScaleZeroCountsAsOne)
{
    CJNVideoClip* clip = Clip(0);
    clip->setCropParameters(QPointF(0, 0), 0.0f);
    CJNFilter* positioner = Positioner(clip);
    ASSERT_NE(positioner, nullptr);
    positioner->setFloatParam("Scale X", 2.0);
    Baseline();
    Show(main, 0);
    EXPECT_NEAR(Slider("slider_zoom")->value(), 2.0, 1e-6);
    Slider("slider_zoom")->setValue(3.0);
    EXPECT_NEAR(positioner->getFloatParam("Scale X"), 3.0, 1e-6);
    EXPECT_NEAR(positioner->getFloatParam("Scale Y"), 3.0, 1e-6);
    page->changeScaleByPlayPanel(4.0, 4.0);
    EXPECT_NEAR(Slider("slider_zoom")->value(), 4.0, 1e-6);
}

// A drag writes "Rotation" at every step and records exactly one "clip base change" at release.
TEST_F(ClipPanelBase, DragWritesEveryStepAndRecordsOneStep)
{
    Show(main, 0);
    CJNVideoClip* clip = Clip(0);
    CJNDoubleSlider* rotation = Slider("slider_rotation");
    int steps = 0;
    Drag(rotation, 0.0, 0.25, 10, [&] {
        ++steps;
        CJNFilter* positioner = clip->getPositioner();
        ASSERT_NE(positioner, nullptr);
        EXPECT_NEAR(positioner->getFloatParam("Rotation"), rotation->value(), 1e-3) << "step " << steps;
    });
    EXPECT_EQ(steps, 10);
    EXPECT_NEAR(rotation->value(), 90.0, 2.0);
    EXPECT_EQ(snapshots, 1);
    const SModelState after = State();
    EXPECT_EQ(NewestSnapshotName(), QStringLiteral("clip base change"));
    EXPECT_TRUE(State() == after);
}

// Undo after a gesture restores the earlier model and, once the host shows the clip again, the
// earlier panel; redo the later ones.
TEST_F(ClipPanelBase, UndoAndRedoRestoreModelAndPanel)
{
    Show(main, 0);
    const SModelState before = State();
    Drag(Slider("slider_opacity"), 1.0, 0.5, 5, nullptr);
    ASSERT_EQ(snapshots, 1);
    const SModelState after = State();
    const double shownAfter = Slider("slider_opacity")->value();
    EXPECT_NEAR(shownAfter, 0.5, 0.02);

    // Undo may rebuild the tracks: the refreshed block names the track the timeline has now.
    ASSERT_FALSE(Manager().undo().isEmpty());
    EXPECT_EQ(State().dump, before.dump);
    SJNEditBlock block = ClipBlock(timeline->getVideoTrackByIndex(1), 0);
    host->onTimelineBlockRefresh(timeline, &block);
    EXPECT_NEAR(Slider("slider_opacity")->value(), 1.0, 1e-6);

    ASSERT_EQ(Manager().redo(), QStringLiteral("clip base change"));
    EXPECT_EQ(State().dump, after.dump);
    block = ClipBlock(timeline->getVideoTrackByIndex(1), 0);
    host->onTimelineBlockRefresh(timeline, &block);
    EXPECT_NEAR(Slider("slider_opacity")->value(), shownAfter, 1e-6);
}

TEST_F(ClipPanelBase, ResetWritesTheDefaultsAndRecordsOneStep)
{
    CJNFilter* positioner = Positioner(Clip(0));
    ASSERT_NE(positioner, nullptr);
    positioner->setFloatParam("Opacity", 0.3);
    positioner->setFloatParam("Rotation", 30);
    positioner->setFloatParam("Scale X", 2);
    positioner->setFloatParam("Scale Y", 2);
    positioner->setFloatParam("Trans X", 7);
    Baseline();
    Show(main, 0);
    ResetButton()->click();
    EXPECT_NEAR(positioner->getFloatParam("Opacity"), 1.0, 1e-6);
    EXPECT_NEAR(positioner->getFloatParam("Rotation"), 0.0, 1e-6);
    EXPECT_NEAR(positioner->getFloatParam("Scale X"), 1.0, 1e-6);
    EXPECT_NEAR(positioner->getFloatParam("Scale Y"), 1.0, 1e-6);
    EXPECT_NEAR(positioner->getFloatParam("Trans X"), 0.0, 1e-6);
    EXPECT_EQ(snapshots, 1);
    EXPECT_EQ(NewestSnapshotName(), QStringLiteral("clip reset change"));

    // At the defaults already: nothing written, the step still recorded. (Undo and redo above may
    // have rebuilt the track: the clip is shown again.)
    Show(timeline->getVideoTrackByIndex(1), 0);
    const QString dump = State().dump;
    ResetButton()->click();
    EXPECT_EQ(State().dump, dump);
    EXPECT_EQ(snapshots, 2);
}

// Canvas changes reach the clip page through the host (RECTTYPE 3), are shown without a signal or a
// snapshot, and make one preview refresh.
TEST_F(ClipPanelBase, CanvasChangesAreShownSilently)
{
    Show(main, 0);
    CJNVideoClip* clip = Clip(0);
    clip->setCropParameters(QPointF(10, -5), 2.0f);
    QSignalSpy bound(host.get(), &CJNEditPanel::signalClipBoundChange);
    QSignalSpy saves(page, &CJNClipEditPanel::signalSaveCurrentOperator);

    host->onGraphisRectRotateChangebyPlayPanel(45, RECTTYPE(3));
    EXPECT_NEAR(Slider("slider_rotation")->value(), 45.0, 1e-6);
    EXPECT_NEAR(clip->getPositioner()->getFloatParam("Rotation"), 45.0, 1e-6);

    host->onGraphisRectTranslationChangebyPlayPanel(QPointF(5, 6), RECTTYPE(3));
    host->onGraphisRectTranslationChangebyPlayPanel(QPointF(5, 6), RECTTYPE(3));
    EXPECT_NEAR(clip->getPositioner()->getFloatParam("Trans X"), 10.0, 1e-6);
    EXPECT_NEAR(Box("spinbos_X")->value(), 0.0, 1e-6);
    EXPECT_NEAR(Box("spinbox_Y")->value(), 17.0, 1e-6);

    host->onGraphisRectScaleChangebyPlayPanel(3.0f, 3.0f, RECTTYPE(3));
    EXPECT_NEAR(Slider("slider_zoom")->value(), 1.5, 1e-6);
    EXPECT_NEAR(clip->getPositioner()->getFloatParam("Scale Y"), 3.0, 1e-6);

    // Other frame kinds never reach the clip.
    host->onGraphisRectRotateChangebyPlayPanel(10, RECTTYPE(1));
    host->onGraphisRectRotateChangebyPlayPanel(10, RECTTYPE(2));
    EXPECT_NEAR(clip->getPositioner()->getFloatParam("Rotation"), 45.0, 1e-6);

    EXPECT_EQ(bound.count(), 0);
    EXPECT_EQ(saves.count(), 0);
    EXPECT_EQ(snapshots, 0);
}

// Hidden (another page shown), the panel has let its clip go: controls, canvas changes and the end
// of a gesture write nothing.
TEST_F(ClipPanelBase, NothingIsWrittenAfterHide)
{
    Show(main, 0);
    CJNDoubleSlider* opacity = Slider("slider_opacity");
    // Press, then the host shows another page mid-drag.
    CJNSlider* slider = opacity->slider();
    QMouseEvent press(QEvent::MouseButtonPress, QPoint(slider->width() / 2, slider->height() / 2),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(slider, &press);
    const SModelState before = State();
    host->onBlockClicked(nullptr);
    EXPECT_EQ(host->currentPage(), static_cast<QWidget*>(host->blankPage()));
    EXPECT_EQ(page->clip(), nullptr);
    QMouseEvent move(QEvent::MouseMove, QPoint(2, slider->height() / 2), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(slider, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, QPoint(2, slider->height() / 2), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(slider, &release);
    page->changeRotationByPlayPanel(30);
    page->changeScaleByPlayPanel(2, 2);
    Slider("slider_zoom")->setValue(3);
    Box("spinbos_X")->setValue(44);
    ResetButton()->click();
    EXPECT_TRUE(State() == before);
}

// Bad input: a clip deleted while shown, a clip whose positioner cannot be had (its wrapper lost
// its engine clip), an audio clip handed to the base handlers.
TEST_F(ClipPanelBase, BadInputWritesNothingAndDoesNotCrash)
{
    ASSERT_NE(AddVideo(main, 0, vantrel::test::kSecond), nullptr);
    Baseline();
    Show(main, 1);
    QPointer<CJNClip> shown = Clip(1);
    ASSERT_TRUE(main->removeClip(1, false));
    const SModelState before = State();
    EXPECT_TRUE(shown.isNull());
    Slider("slider_opacity")->setValue(0.2);
    Slider("slider_zoom")->setValue(2.0);
    page->changeRotationByPlayPanel(10);
    page->onclipBaseResetClicked();
    page->on_btnFilterDelete_clicked();
    page->onSliderAnimationTime(1.0);
    page->on_btn_applyall_bk_clicked();
    EXPECT_TRUE(State() == before);

    // A wrong wrapper kind: an audio clip in the base handlers changes nothing.
    CJNAudioTrack* sound = timeline->appendAudioTrack();
    ASSERT_NE(sound->appendClipWithTrim(audio, 0, vantrel::test::kSecond), nullptr);
    Baseline();
    Show(sound, 0);
    const SModelState audioBefore = State();
    Slider("slider_opacity")->setValue(0.7);
    page->changeScaleByPlayPanel(2, 2);
    page->on_comboBox_backgroundType_currentIndexChanged(0);
    EXPECT_TRUE(State() == audioBefore);

    // Blocks naming no clip select nothing.
    const SJNEditBlock stale = ClipBlock(main, 9);
    host->onBlockClicked(&stale);
    SJNEditBlock gone = ClipBlock(nullptr, 0);
    host->onBlockClicked(&gone);
    EXPECT_TRUE(State() == audioBefore);
}

TEST_F(ClipPanelBase, ApplyWithoutClipAsksWithNull)
{
    QSignalSpy apply(page, &CJNClipEditPanel::signalclipBaseApplyall);
    page->initPanel();
    page->onclipBaseApplyalllicked();
    ASSERT_EQ(apply.count(), 1);
    EXPECT_EQ(apply.first().at(0).value<CJNClip*>(), nullptr);
}

} // namespace

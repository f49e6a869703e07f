// The host wired to the player panel as the main edit window wires them: clip panel edits move the
// player's frame of the clip, and the frame's changes reach the clip panel.

#include "tests/app/panels/panel_host_fixture.h"

#include "app/preview/jn_graphics_rect_item.h"
#include "app/preview/jn_player_panel.h"

using namespace paneltest;

namespace {

// Checks both directions of the link between the edit panel host and a player panel. The fixture
// adds a two-second clip, joins the two objects by signals and slots, selects the clip and has the
// player build a frame for it. One test then sets sliders and measures the frame; the other emits
// the player's signals and reads back the controls and the clip's positioner.
class HostPlayer : public PanelHostTest
{
public:
    void SetUp() override
    {
        PanelHostTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NE(AddVideo(main, 0, 2 * vantrel::test::kSecond), nullptr);
        Baseline();
        player = std::make_unique<CJNPlayerPanel>();
        player->resize(640, 480);
        player->show();
        // String-based connections are matched at run time by signature text, so a mistyped name
        // or parameter type still compiles and shows up only as a failing test.
        QObject::connect(player.get(), SIGNAL(signalGraphisRectRotateChange(int, RECTTYPE)), host.get(),
                         SLOT(onGraphisRectRotateChangebyPlayPanel(int, RECTTYPE)));
        QObject::connect(player.get(), SIGNAL(signalGraphisRectTranslationChange(CNvPointF, RECTTYPE)),
                         host.get(), SLOT(onGraphisRectTranslationChangebyPlayPanel(CNvPointF, RECTTYPE)));
        QObject::connect(player.get(), SIGNAL(signalGraphisRectScaleChange(float, float, RECTTYPE)),
                         host.get(), SLOT(onGraphisRectScaleChangebyPlayPanel(float, float, RECTTYPE)));
        QObject::connect(host.get(), SIGNAL(signalClipBoundChange(CJNVideoClip*, EDITOPERATION)),
                         player.get(), SLOT(onClipBoundChangebyEditPanel(CJNVideoClip*, EDITOPERATION)));
        player->setCurrentTimeline(timeline, 0);
        Show(main, 0);
        frame = player->createFrame(Clip(0), SJNFrameKey{RECT_CLIP, 1, 0});
        ASSERT_NE(frame, nullptr);
        player->updateFrameGeometry();
    }
    void TearDown() override
    {
        // The player goes before the base fixture is torn down; `frame` must not be used after
        // this.
        player.reset();
        PanelHostTest::TearDown();
    }
    std::unique_ptr<CJNPlayerPanel> player;
    CJNGraphicsRectItem* frame = nullptr;
};

TEST_F(HostPlayer, PanelEditsMoveTheFrame)
{
    const QSize before = frame->frameSize();
    // An empty size would let the doubled-size checks below pass on nothing.
    ASSERT_FALSE(before.isEmpty());
    Slider("slider_rotation")->setValue(90);
    // Panel and frame angles have opposite signs: 90 on the slider is -90 on the item.
    EXPECT_DOUBLE_EQ(player->currentFrame()->rotation(), -90.0);
    Slider("slider_zoom")->setValue(2.0);
    ASSERT_NE(player->currentFrame(), nullptr);
    // Width is still compared with width after the quarter turn, so the frame size is taken before
    // rotation.
    EXPECT_NEAR(player->currentFrame()->frameSize().width(), 2 * before.width(), 2);
    EXPECT_NEAR(player->currentFrame()->frameSize().height(), 2 * before.height(), 2);
}

TEST_F(HostPlayer, FrameChangesReachThePanel)
{
    // Emitting directly stands in for a canvas drag. The slots run within each emit, so no event
    // loop is needed before the checks.
    emit player->signalGraphisRectRotateChange(45, RECT_CLIP);
    emit player->signalGraphisRectScaleChange(1.5f, 1.5f, RECT_CLIP);
    emit player->signalGraphisRectTranslationChange(QPointF(12, -8), RECT_CLIP);
    EXPECT_NEAR(Slider("slider_rotation")->value(), 45.0, 1e-6);
    EXPECT_NEAR(Slider("slider_zoom")->value(), 1.5, 1e-6);
    EXPECT_NEAR(Box("spinbos_X")->value(), 12.0, 1e-6);
    EXPECT_NEAR(Box("spinbox_Y")->value(), -8.0, 1e-6);
    CJNFilter* positioner = Clip(0)->getPositioner();
    EXPECT_NEAR(positioner->getFloatParam("Rotation"), 45.0, 1e-6);
    EXPECT_NEAR(positioner->getFloatParam("Scale Y"), 1.5, 1e-6);
    EXPECT_NEAR(positioner->getFloatParam("Trans Y"), -8.0, 1e-6);
    // The frame's own drag ends with its undo step; the panel takes none for canvas changes.
    EXPECT_EQ(snapshots, 0);
}

} // namespace

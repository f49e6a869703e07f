// The on-canvas frame: its press zones and drags on a plain scene, and on the player panel over the
// main timeline: framing the selection, canvas clicks, playback hiding it, the stand-in edit panel
// host applying its changes to the clip's positioner, undo, and the unusable cases.

#include "tests/app/preview/player_harness.h"

#include "app/model/jn_track_caption.h"
#include "app/model/jn_track_compound_caption.h"
#include "app/model/jn_track_sticker.h"
#include "engine/captions/nv_caption.h"
#include "engine/project/nv_proj_caption.h"
#include "app/preview/jn_player_panel_selection.h"
#include "app/widgets/common/jn_custome_combo_box.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_timeline_widget_manager.h"

#include "tests/support/sticker_packages.h"
#include "tests/support/test_environment.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QStyleOptionGraphicsItem>

#include <cmath>

using namespace playertest;

namespace {

void SendMouse(QWidget* widget, QEvent::Type type, const QPointF& pos, Qt::MouseButtons buttons)
{
    const QPoint p = pos.toPoint();
    QMouseEvent event(type, p, widget->mapToGlobal(p),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// A frame of 200 × 100 at (150, 150) on a plain scene whose coordinates are the view's pixels.
class FrameDragTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        scene.setSceneRect(0, 0, 400, 300);
        view.setScene(&scene);
        view.setFrameShape(QFrame::NoFrame);
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setAlignment(Qt::AlignLeft | Qt::AlignTop);
        view.resize(400, 300);
        view.show();
        frame = new CJNGraphicsRectItem(&object, {RECT_CLIP, 1, 0}, QSize(200, 100));
        ASSERT_TRUE(frame->setFrameGeometry(150, 150, 200, 100, 1.0));
        scene.addItem(frame);
        frame->setSelected(true);
    }
    // Item coordinates to the viewport's pixels.
    QPointF At(const QPointF& item) const { return view.mapFromScene(frame->mapToScene(item)); }
    void Press(const QPointF& item)
    {
        SendMouse(view.viewport(), QEvent::MouseButtonPress, At(item), Qt::LeftButton);
    }
    void MoveTo(const QPointF& viewport)
    {
        SendMouse(view.viewport(), QEvent::MouseMove, viewport, Qt::LeftButton);
    }
    void Release(const QPointF& viewport)
    {
        SendMouse(view.viewport(), QEvent::MouseButtonRelease, viewport, Qt::NoButton);
    }

    QObject object;
    QGraphicsScene scene;
    QGraphicsView view;
    CJNGraphicsRectItem* frame = nullptr;
};

} // namespace

TEST_F(FrameDragTest, PressZonesChooseScaleMoveOrRotate)
{
    struct Row
    {
        QPointF at;
        int mode; // 0 scale, 1 move, 2 rotate
    };
    const Row rows[] = {
        {QPointF(-100 + 4, -50), 0}, // 4 px from a corner
        {QPointF(100, 50 - 4), 0},   // 4 px from another corner
        {QPointF(-100 + 6, -50), 1}, // 6 px from it: inside the body
        {QPointF(0, 0), 1},          // the centre
        {QPointF(9, 50 + 10), 2},    // 9 px from the rotate handle's centre
        {QPointF(0, 50 + 10 + 9), 2},
    };
    QSignalSpy saves(frame, &CJNGraphicsRectItem::signalSaveCurrentOperator);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.at.x());
        frame->setPos(150, 150);
        frame->setSelected(true);
        Press(row.at);
        EXPECT_EQ(frame->isScaling(), row.mode == 0);
        EXPECT_EQ(frame->isTranslating(), row.mode == 1);
        EXPECT_EQ(frame->isRotating(), row.mode == 2);
        const int before = saves.count();
        Release(At(row.at));
        // A press and release without a move still ends a drag.
        EXPECT_EQ(saves.count(), before + 1);
        EXPECT_FALSE(frame->isScaling() || frame->isTranslating() || frame->isRotating());
    }
}

TEST_F(FrameDragTest, CornerDragScalesAboutTheCentreKeepingTheAspect)
{
    QSignalSpy scales(frame, &CJNGraphicsRectItem::signalRectScaleChange);
    Press(QPointF(100 - 2, 50 - 2));
    ASSERT_TRUE(frame->isScaling());
    MoveTo(At(QPointF(150, 20)));
    EXPECT_EQ(frame->frameSize(), QSize(300, 150));
    ASSERT_EQ(scales.count(), 1);
    EXPECT_FLOAT_EQ(scales.at(0).at(0).toFloat(), 1.5f);
    EXPECT_FLOAT_EQ(scales.at(0).at(1).toFloat(), 1.5f);
    EXPECT_EQ(scales.at(0).at(2).value<RECTTYPE>(), RECT_CLIP);
    // Down to 1 % or less of the unscaled size: ignored.
    MoveTo(At(QPointF(0.5, 0)));
    EXPECT_EQ(frame->frameSize(), QSize(300, 150));
    EXPECT_EQ(scales.count(), 1);
    EXPECT_EQ(frame->pos(), QPointF(150, 150));
}

TEST_F(FrameDragTest, HandleDragRotatesAndReportsTheEngineAngle)
{
    QSignalSpy rotations(frame, &CJNGraphicsRectItem::signalRectRotateChange);
    Press(QPointF(0, 60));
    ASSERT_TRUE(frame->isRotating());
    // Straight to the right of the centre: the handle turns from 90° to 0°, the item to 270°.
    MoveTo(view.mapFromScene(QPointF(150 + 80, 150)));
    EXPECT_NEAR(frame->rotation(), 270.0, 1e-6);
    ASSERT_EQ(rotations.count(), 1);
    EXPECT_EQ(rotations.at(0).at(0).toInt(), 90);
}

TEST_F(FrameDragTest, TranslationReportsEachMoveFromThePreviousPosition)
{
    std::vector<QPointF> previous;
    std::vector<QPointF> reported;
    QObject::connect(frame, &CJNGraphicsRectItem::signalRectTranslationChange, frame,
                     [&](QPointF pos, RECTTYPE) {
                         previous.push_back(frame->lastScenePos());
                         reported.push_back(pos);
                     });
    Press(QPointF(0, 0));
    ASSERT_TRUE(frame->isTranslating());
    EXPECT_EQ(frame->lastScenePos(), QPointF(150, 150));
    MoveTo(QPointF(160, 145));
    MoveTo(QPointF(175, 140));
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(previous[0], QPointF(150, 150));
    EXPECT_EQ(reported[0], QPointF(160, 145));
    EXPECT_EQ(previous[1], QPointF(160, 145));
    EXPECT_EQ(reported[1], QPointF(175, 140));
    EXPECT_EQ(frame->pos(), QPointF(175, 140));
    Release(QPointF(175, 140));
}

// A scale of 0 has no unscaled size: the frame refuses the geometry and a scale drag does nothing.
TEST_F(FrameDragTest, ZeroScaleIsRefusedAndScaleDragsStayDefined)
{
    EXPECT_FALSE(frame->setFrameGeometry(10, 10, 200, 100, 0.0));
    EXPECT_FALSE(frame->setFrameGeometry(10, 10, 200, 100, std::nan("")));
    EXPECT_EQ(frame->pos(), QPointF(150, 150));
    EXPECT_EQ(frame->unscaledSize(), QSize(200, 100));
    // A frame made without geometry has no unscaled size: its corner drag reports nothing.
    auto* bare = new CJNGraphicsRectItem(&object, {RECT_CLIP, 1, 0}, QSize(200, 100));
    scene.addItem(bare);
    frame->setSelected(false);
    bare->setPos(150, 150);
    bare->setZValue(1);
    bare->setSelected(true);
    QSignalSpy scales(bare, &CJNGraphicsRectItem::signalRectScaleChange);
    SendMouse(view.viewport(), QEvent::MouseButtonPress, view.mapFromScene(bare->mapToScene(QPointF(98, 48))),
              Qt::LeftButton);
    ASSERT_TRUE(bare->isScaling());
    MoveTo(view.mapFromScene(bare->mapToScene(QPointF(150, 20))));
    EXPECT_EQ(scales.count(), 0);
    EXPECT_EQ(bare->frameSize(), QSize(200, 100));
}

TEST_F(FrameDragTest, TextOutlinesPickTheItemUnderADoubleClick)
{
    frame->setTextItemOutlines({{0, {QPointF(-90, -40), QPointF(-10, -40), QPointF(-10, 0), QPointF(-90, 0)}},
                                {1, {QPointF(10, 0), QPointF(90, 0), QPointF(90, 40), QPointF(10, 40)}}});
    int index = -1;
    EXPECT_TRUE(frame->textItemAt(QPointF(50, 20), &index));
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(frame->textItemAt(QPointF(0, 0), &index));
    QSignalSpy clicked(frame, &CJNGraphicsRectItem::signalTextRectClicked);
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, At(QPointF(-50, -20)).toPoint());
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toInt(), 0);
}

TEST(FrameGeometryTest, VertexListsOfOtherThanFourPointsGiveNoFrame)
{
    CNvLiveWindowWidget window;
    window.resize(320, 180);
    CLogCapture capture;
    for (int n : {0, 1, 3, 5}) {
        QVector<QPointF> vertices;
        for (int i = 0; i < n; ++i)
            vertices.append(QPointF(i, i));
        EXPECT_TRUE(JNFrameRectFromVertices(&window, vertices).isEmpty()) << n;
    }
    EXPECT_TRUE(capture.text().contains("vertices invalid"));
    // A caption that has no geometry (not on a timeline) gives no vertices: no frame.
    CJNTrackCaption caption("text", 0, kSecond);
    EXPECT_FALSE(JNComputeFrameGeometry(&window, nullptr, &caption, RECT_CAPTION).valid);
    // An object of another class than its kind says: no frame.
    QObject plain;
    EXPECT_FALSE(JNComputeFrameGeometry(&window, nullptr, &plain, RECT_STICKER).valid);
}

// The rotate handle (and the anchor a handle of its kind shows) draws its picture centred on the
// handle: a missing picture left the frame without any visible rotate handle.
TEST(FrameHandleTest, RotateAndAnchorHandlesDrawTheirPicturesCentred)
{
    struct SCase
    {
        int kind;
        int minWidth;
    };
    for (const SCase c : {SCase{10, 16}, SCase{9, 8}}) {
        SCOPED_TRACE(c.kind);
        JNHandleRectItem handle(c.kind, 9);
        QImage canvas(64, 64, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        {
            QPainter painter(&canvas);
            painter.translate(32, 32);
            QStyleOptionGraphicsItem option;
            handle.paint(&painter, &option, nullptr);
        }
        QRect drawn;
        for (int y = 0; y < canvas.height(); ++y)
            for (int x = 0; x < canvas.width(); ++x)
                if (qAlpha(canvas.pixel(x, y)) > 0)
                    drawn |= QRect(x, y, 1, 1);
        ASSERT_FALSE(drawn.isEmpty()) << "nothing drawn";
        EXPECT_GE(drawn.width(), c.minWidth);
        EXPECT_LE(std::abs(drawn.center().x() - 32), 1) << "centred across";
        EXPECT_LE(std::abs(drawn.center().y() - 32), 1) << "centred down";
    }
}

// ---------------------------------------------------------------------------------------------------
// On the panel over the main timeline

namespace {

class PanelFrameTest : public PlayerTest
{
protected:
    // A 9:16 canvas with the 16:9 clips fitted across it: the picture is a band in the middle of the
    // 230 × 410 preview, and the corners of the preview show no clip.
    void MakeTallPanel()
    {
        ASSERT_TRUE(timeline->changeVideoSize(720, 1280, 0));
        MakePanel(1000, 500);
        ASSERT_EQ(panel->liveWindow()->size(), QSize(230, 410));
    }
    QPointF ViewCentre() const { return QPointF(115, 205); }
    // Fetched afresh each time: undo re-creates every wrapper of the main timeline.
    CJNVideoClip* Clip(int index) const
    {
        CJNVideoTrack* track = timeline->getVideoTrackByIndex(1);
        return track ? qobject_cast<CJNVideoClip*>(track->getClipByIndex(index)) : nullptr;
    }
    CJNVideoClipFilter* Positioner(int index)
    {
        auto* clip = Clip(index);
        if (!clip)
            return nullptr;
        clip->setPositionerEnabled(true);
        return clip->getPositioner();
    }
    QWidget* Viewport() const { return panel->graphicsView()->viewport(); }
};

} // namespace

TEST_F(PanelFrameTest, SelectedClipGetsAFrameOnItsPicture)
{
    MakeTallPanel();
    selection.selectClip(1, 0);
    panel->frameSelectedBlock();
    CJNGraphicsRectItem* frame = panel->currentFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->frameKey().type, RECT_CLIP);
    EXPECT_EQ(frame->frameKey().trackIndex, 1);
    EXPECT_EQ(frame->frameKey().clipIndex, 0);
    EXPECT_TRUE(frame->isSelected());
    // 720 × 405 on a 720 × 1280 canvas shown 230 px wide: 230 × 129 about the centre.
    EXPECT_NEAR(frame->pos().x(), 115, 1);
    EXPECT_NEAR(frame->pos().y(), 205, 1);
    EXPECT_NEAR(frame->frameSize().width(), 230, 1);
    EXPECT_NEAR(frame->frameSize().height(), 129, 1);
    // Re-framing the framed object keeps the frame; full screen takes it away instead.
    panel->frameSelectedBlock();
    EXPECT_EQ(panel->currentFrame(), frame);
    panel->setFullScreenFlag(true);
    panel->frameSelectedBlock();
    EXPECT_EQ(panel->currentFrame(), nullptr);
    panel->setFullScreenFlag(false);

    // Audio, transition and timeline effect blocks, and no selection: no frame.
    const SJNSelectedBlock others[] = {{1, 0, 0, 0}, {3, 0, 1, 0}, {2, 6, 0, 0}, {2, 7, 0, 0}, {2, 8, 0, 0}};
    for (const SJNSelectedBlock& other : others) {
        panel->frameSelectedBlock();
        selection.select(1, 0, 1, 0);
        selection.value = other;
        panel->onClipClickedbyTimeline(nullptr);
        EXPECT_EQ(panel->currentFrame(), nullptr) << other.trackType << "/" << other.clipType;
        selection.selectClip(1, 0);
        panel->frameSelectedBlock();
        ASSERT_NE(panel->currentFrame(), nullptr);
    }
    selection.clear();
    panel->onClipClickedbyTimeline(nullptr);
    EXPECT_EQ(panel->currentFrame(), nullptr);
}

TEST_F(PanelFrameTest, NoFrameOutsideTheObjectsRangeOrWithoutAScale)
{
    MakeTallPanel();
    // Clip 1 covers [2 s, 4 s): at 0.5 s it gets no frame.
    panel->onTimelineSeekChange(kSecond / 2);
    selection.selectClip(1, 1);
    panel->frameSelectedBlock();
    EXPECT_EQ(panel->currentFrame(), nullptr);
    panel->onTimelineSeekChange(2 * kSecond + kSecond / 2);
    panel->frameSelectedBlock();
    EXPECT_NE(panel->currentFrame(), nullptr);
    // A clip scaled to 0 cannot be framed (the unscaled size would divide by 0): none, logged.
    ASSERT_TRUE(Positioner(1)->setFloatParam("Scale X", 0.0));
    panel->onClipBoundChangebyEditPanel(Clip(1), EDIT_CLIP_SCALE);
    EXPECT_EQ(panel->currentFrame(), nullptr);
    CLogCapture capture;
    panel->frameSelectedBlock();
    EXPECT_EQ(panel->currentFrame(), nullptr);
    EXPECT_TRUE(capture.text().contains("frame scale invalid"));
}

TEST_F(PanelFrameTest, CanvasClicksChooseTheObjectUnderTheMouse)
{
    MakeTallPanel();
    QSignalSpy clicks(panel.get(), &CJNPlayerPanel::signalGraphisRectClick);
    // Nothing under the top-left corner.
    QTest::mouseClick(Viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_EQ(clicks.count(), 1);
    EXPECT_EQ(clicks.at(0).at(0).toInt(), -1);
    EXPECT_EQ(clicks.at(0).at(1).toInt(), -1);
    // The picture at 0 s is clip 0 of the main track.
    QTest::mouseClick(Viewport(), Qt::LeftButton, {}, ViewCentre().toPoint());
    ASSERT_EQ(clicks.count(), 2);
    EXPECT_EQ(clicks.at(1).at(0).toInt(), 1);
    EXPECT_EQ(clicks.at(1).at(1).toInt(), 0);
    // At 2.5 s it is clip 1.
    Manager()->seekTimeline(timeline, 2 * kSecond + kSecond / 2);
    ASSERT_TRUE(PumpUntil(
        [&] { return Manager()->getTimelineCurrentPosition(timeline) == 2 * kSecond + kSecond / 2; }));
    QTest::mouseClick(Viewport(), Qt::LeftButton, {}, ViewCentre().toPoint());
    ASSERT_EQ(clicks.count(), 3);
    EXPECT_EQ(clicks.at(2).at(1).toInt(), 1);
    // A click on the selected object's frame goes to the frame: no click signal.
    panel->onTimelineSeekChange(2 * kSecond + kSecond / 2);
    selection.selectClip(1, 1);
    panel->frameSelectedBlock();
    ASSERT_NE(panel->currentFrame(), nullptr);
    QTest::mousePress(Viewport(), Qt::LeftButton, {}, ViewCentre().toPoint());
    EXPECT_EQ(clicks.count(), 3);
    EXPECT_TRUE(panel->currentFrame()->isTranslating());
    QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, ViewCentre().toPoint());
    // Other buttons do nothing.
    QTest::mouseClick(Viewport(), Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicks.count(), 3);
}

TEST_F(PanelFrameTest, PlaybackHidesTheFrameAndStoppingBringsItBack)
{
    MakeTallPanel();
    selection.selectClip(1, 0);
    panel->frameSelectedBlock();
    ASSERT_NE(panel->currentFrame(), nullptr);
    panel->on_btnClicked();
    ASSERT_TRUE(panel->isPlaying());
    EXPECT_NE(panel->currentFrame(), nullptr) << "goes 50 ms after play";
    ASSERT_TRUE(PumpUntil([&] { return panel->currentFrame() == nullptr; }, 5000));
    ASSERT_TRUE(PumpUntil([&] { return panel->resumePosition() > kSecond / 10; }));
    panel->on_btnClicked();
    EXPECT_FALSE(panel->isPlaying());
    ASSERT_TRUE(WaitStopped());
    PumpFor(50);
    ASSERT_LT(panel->resumePosition(), kClipUs);
    EXPECT_NE(panel->currentFrame(), nullptr);
    // The needle held: no frame; released: back.
    panel->onNeedleMouseisPressedbyTimeline(true);
    EXPECT_EQ(panel->currentFrame(), nullptr);
    panel->onNeedleMouseisPressedbyTimeline(false);
    EXPECT_NE(panel->currentFrame(), nullptr);
    // Added blocks re-frame 200 ms later; a track refresh at once.
    QPointer<CJNGraphicsRectItem> before = panel->currentFrame();
    panel->onAddClipToTimeLineFinish(nullptr);
    EXPECT_EQ(panel->currentFrame(), before.data());
    ASSERT_TRUE(PumpUntil([&] { return !before && panel->currentFrame(); }, 5000));
    panel->onTimelineTrackRefresh(timeline, nullptr);
    EXPECT_NE(panel->currentFrame(), nullptr);
}

// Through the stand-in host the frame moves, scales and rotates the clip's positioner (canvas y up,
// counter-clockwise angles); a drag records "caption change"; undo restores the positioner and,
// after the refresh the timeline sends, the frame.
TEST_F(PanelFrameTest, DragsChangeTheClipThroughTheHostAndUndoRestoresIt)
{
    MakeTallPanel();
    selection.selectClip(1, 0);
    panel->frameSelectedBlock();
    CJNGraphicsRectItem* frame = panel->currentFrame();
    ASSERT_NE(frame, nullptr);
    const QPointF startPos = frame->pos();
    Manager()->saveCurrentOperation("base");
    const int steps = Manager()->undoCount();
    const double viewScale = 230.0 / 720.0;

    // Move 23 px right and 16 px up in the view.
    QTest::mousePress(Viewport(), Qt::LeftButton, {}, ViewCentre().toPoint());
    ASSERT_TRUE(frame->isTranslating());
    SendMouse(Viewport(), QEvent::MouseMove, ViewCentre() + QPointF(10, -6), Qt::LeftButton);
    SendMouse(Viewport(), QEvent::MouseMove, ViewCentre() + QPointF(23, -16), Qt::LeftButton);
    SendMouse(Viewport(), QEvent::MouseButtonRelease, ViewCentre() + QPointF(23, -16), Qt::NoButton);
    EXPECT_EQ(host->operations, (std::vector<int>{25, 25}));
    EXPECT_NEAR(Positioner(0)->getFloatParam("Trans X"), 23 / viewScale, 0.5);
    EXPECT_NEAR(Positioner(0)->getFloatParam("Trans Y"), 16 / viewScale, 0.5);
    ASSERT_EQ(panel->currentFrame(), frame);
    EXPECT_NEAR(frame->pos().x(), startPos.x() + 23, 1);
    EXPECT_NEAR(frame->pos().y(), startPos.y() - 16, 1);
    ASSERT_EQ(Manager()->undoCount(), steps + 1);
    Manager()->undo();
    EXPECT_EQ(Manager()->redo(), QStringLiteral("caption change"));

    // Rotate: the handle to straight right of the centre is 90° counter-clockwise for the engine.
    const QPointF centre = frame->pos();
    const QPointF handle = frame->mapToScene(frame->rotateHandleCentre());
    QTest::mousePress(Viewport(), Qt::LeftButton, {}, handle.toPoint());
    ASSERT_TRUE(frame->isRotating());
    SendMouse(Viewport(), QEvent::MouseMove, centre + QPointF(60, 0), Qt::LeftButton);
    SendMouse(Viewport(), QEvent::MouseButtonRelease, centre + QPointF(60, 0), Qt::NoButton);
    EXPECT_EQ(host->operations.back(), 23);
    EXPECT_NEAR(Positioner(0)->getFloatParam("Rotation"), 90, 1);
    EXPECT_NEAR(std::fmod(frame->rotation() + 360, 360), 270, 1);

    // Scale: a corner pulled out to 1.5 times the half width (the frame turned by 270°).
    const QSize unscaled = frame->unscaledSize();
    const QPointF corner = frame->mapToScene(
        QPointF(frame->frameSize().width() / 2.0 - 1, frame->frameSize().height() / 2.0 - 1));
    QTest::mousePress(Viewport(), Qt::LeftButton, {}, corner.toPoint());
    ASSERT_TRUE(frame->isScaling());
    const QPointF out = frame->mapToScene(QPointF(unscaled.width() * 0.75, 0));
    SendMouse(Viewport(), QEvent::MouseMove, out, Qt::LeftButton);
    SendMouse(Viewport(), QEvent::MouseButtonRelease, out, Qt::NoButton);
    EXPECT_EQ(host->operations.back(), 24);
    EXPECT_NEAR(Positioner(0)->getFloatParam("Scale X"), 1.5, 0.02);
    EXPECT_NEAR(frame->frameSize().width(), unscaled.width() * 1.5, 2);
    ASSERT_EQ(Manager()->undoCount(), steps + 3);

    // Undo back to the base: the positioner is as before, and the re-made frame is where it was.
    Manager()->undo();
    Manager()->undo();
    Manager()->undo();
    panel->onTimelineTrackRefresh(timeline, nullptr);
    EXPECT_NEAR(Positioner(0)->getFloatParam("Trans X"), 0, 1e-3);
    EXPECT_NEAR(Positioner(0)->getFloatParam("Rotation"), 0, 1e-3);
    EXPECT_NEAR(Positioner(0)->getFloatParam("Scale X"), 1, 1e-3);
    ASSERT_NE(panel->currentFrame(), nullptr);
    EXPECT_NEAR(panel->currentFrame()->pos().x(), startPos.x(), 1);
    EXPECT_NEAR(panel->currentFrame()->pos().y(), startPos.y(), 1);
    EXPECT_NEAR(panel->currentFrame()->rotation(), 0, 1e-6);
}

TEST_F(PanelFrameTest, AfterARatioChangeTheFrameLiesOnThePicture)
{
    MakePanel(1000, 500);
    ASSERT_EQ(panel->liveWindow()->size(), QSize(728, 410));
    selection.selectClip(1, 0);
    panel->frameSelectedBlock();
    ASSERT_NE(panel->currentFrame(), nullptr);
    EXPECT_NEAR(panel->currentFrame()->frameSize().width(), 728, 1);
    static_cast<QComboBox*>(panel->ratioComboBox())->setCurrentIndex(panel->ratioComboBox()->findData(5));
    ASSERT_EQ(panel->liveWindow()->size(), QSize(230, 410));
    // The frame is made again as the engine takes the new ratio, which may come in more than one
    // step: wait for it to settle on the picture, not for the first change.
    PumpUntil(
        [&] {
            return panel->currentFrame() && std::abs(panel->currentFrame()->frameSize().width() - 230) <= 1 &&
                   std::abs(panel->currentFrame()->frameSize().height() - 129) <= 1;
        },
        20000);
    ASSERT_NE(panel->currentFrame(), nullptr);
    EXPECT_NEAR(panel->currentFrame()->pos().x(), 115, 1);
    EXPECT_NEAR(panel->currentFrame()->pos().y(), 205, 1);
    EXPECT_NEAR(panel->currentFrame()->frameSize().width(), 230, 1);
    EXPECT_NEAR(panel->currentFrame()->frameSize().height(), 129, 1);
    // A resize of the panel follows too.
    panel->resize(800, 500);
    PumpFor(20);
    EXPECT_NEAR(panel->currentFrame()->pos().x(), 115, 1);
}

// Without a reader of its own the panel reads the editor's selected block from the editor-wide
// state: its family and kind, and its clip index.
TEST_F(PanelFrameTest, DefaultReaderFollowsTheEditorsSelection)
{
    MakeTallPanel();
    panel->setSelectedBlockSource(nullptr);
    CJNTimelineWidgetManager* state = CJNTimelineWidgetManager::instance();
    state->setSelectedClipWidget(nullptr);
    SJNSelectedBlock block;
    EXPECT_FALSE(CJNEditorBlockSelection::shared()->selectedBlock(&block));
    panel->frameSelectedBlock();
    EXPECT_EQ(panel->currentFrame(), nullptr);

    // An audio block: family 1, which never gets a frame.
    CJNClipWidget audio(1, nullptr, 0);
    audio.setClipIndex(3);
    state->setSelectedClipWidget(&audio);
    ASSERT_TRUE(CJNEditorBlockSelection::shared()->selectedBlock(&block));
    EXPECT_EQ(block.trackType, 1);
    EXPECT_EQ(block.clipType, 0);
    EXPECT_EQ(block.indexInTrack, 3);
    panel->frameSelectedBlock();
    EXPECT_EQ(panel->currentFrame(), nullptr);
    state->setSelectedClipWidget(nullptr);
}

// A caption drawn by the real caption layer over its carrier clip (an overlay track's clip of type
// 2): selecting the carrier frames the caption on the quad the caption reports, mapped through the
// preview, without "vertices invalid".
TEST_F(PanelFrameTest, SelectedCaptionGetsAFrameOnItsQuad)
{
    const NvProjCaptionFactory previous = NvGetProjCaptionFactory();
    NvSetProjCaptionFactory(&CNvCaption::Make);
    struct SRestore
    {
        NvProjCaptionFactory factory;
        ~SRestore() { NvSetProjCaptionFactory(factory); }
    } restore{previous};
    CJNVideoTrack* overlay = timeline->appendVideoTrack();
    ASSERT_NE(overlay, nullptr);
    auto* carrier = qobject_cast<CJNVideoClip*>(overlay->addClip(Manager()->transparentImagePath(), 0, 0, kClipUs));
    ASSERT_NE(carrier, nullptr);
    carrier->setClipType(2);
    CJNTrackCaption* caption = overlay->addCaption(QString::fromUtf8("Hello 世界"), 0, kClipUs, QString(), false);
    ASSERT_NE(caption, nullptr);
    MakePanel();
    QVector<QPointF> quad;
    caption->getBoundingVertices(quad);
    ASSERT_EQ(quad.size(), 4);
    ASSERT_GT(quad[3].x() - quad[0].x(), 10) << "a quad with a width";

    CLogCapture capture;
    panel->onTimelineSeekChange(kClipUs / 2);
    selection.selectClip(2, 0);
    panel->frameSelectedBlock();
    CJNGraphicsRectItem* frame = panel->currentFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->frameKey().type, RECT_CAPTION);
    EXPECT_EQ(frame->object(), caption);
    CNvLiveWindowWidget* view = panel->liveWindow();
    const QPointF centre = view->MapCanvasToView((quad[0] + quad[2]) / 2);
    const double width = QLineF(view->MapCanvasToView(quad[0]), view->MapCanvasToView(quad[3])).length();
    const double height = QLineF(view->MapCanvasToView(quad[0]), view->MapCanvasToView(quad[1])).length();
    EXPECT_NEAR(frame->pos().x(), centre.x(), 1);
    EXPECT_NEAR(frame->pos().y(), centre.y(), 1);
    EXPECT_NEAR(frame->frameSize().width(), width, 1);
    EXPECT_NEAR(frame->frameSize().height(), height, 1);
    EXPECT_GT(frame->frameSize().width(), 10);
    EXPECT_FALSE(capture.text().contains("vertices invalid"));
}

// A sticker and a compound caption made of test-made packages, each drawn by its real layer over its
// carrier clip (type 1 for the sticker, 5 for the compound caption, on overlay tracks): selecting the
// carrier frames the object on the quad its wrapper reports, mapped through the preview, without
// "vertices invalid".
TEST_F(PanelFrameTest, SelectedStickerAndCompoundCaptionGetFramesOnTheirQuads)
{
    const QString files = vantrel::test::MakeTempDir(QStringLiteral("frame-packages"));
    const QString stickerId = Manager()->installAssetPackage(vantrel::test::WriteStickerPackage(files, Qt::blue),
                                                             vantrel::test::kStickerPackageType);
    const QString captionId = Manager()->installAssetPackage(vantrel::test::WriteCompoundCaptionPackage(files),
                                                             vantrel::test::kCompoundCaptionPackageType);
    ASSERT_FALSE(stickerId.isEmpty() || captionId.isEmpty());
    const auto carrierTrack = [&](int clipType) -> CJNVideoTrack* {
        CJNVideoTrack* overlay = timeline->appendVideoTrack();
        if (!overlay)
            return nullptr;
        auto* carrier = qobject_cast<CJNVideoClip*>(overlay->addClip(Manager()->transparentImagePath(), 0, 0, kClipUs));
        if (!carrier)
            return nullptr;
        carrier->setClipType(clipType);
        return overlay;
    };
    CJNVideoTrack* stickerTrack = carrierTrack(1);
    ASSERT_NE(stickerTrack, nullptr);
    CJNTrackSticker* sticker = stickerTrack->addAnimatedSticker(0, kClipUs, stickerId, false, QString(), false);
    ASSERT_NE(sticker, nullptr);
    sticker->setTranslation(QPointF(-300, 100));
    CJNVideoTrack* captionTrack = carrierTrack(5);
    ASSERT_NE(captionTrack, nullptr);
    CJNTrackCompoundCaption* compound = captionTrack->addCompoundCaption(0, kClipUs, captionId);
    ASSERT_NE(compound, nullptr);
    MakePanel();

    struct SCase
    {
        const char* what;
        int track;
        RECTTYPE type;
        QObject* object;
        std::function<QVector<QPointF>()> quad;
    };
    const SCase cases[] = {
        {"sticker", 2, RECT_STICKER, sticker,
         [sticker] {
             QVector<QPointF> q;
             sticker->getBoundingVertices(q);
             return q;
         }},
        {"compound caption", 3, RECT_COMPOUND_CAPTION, compound,
         [compound] {
             QVector<QPointF> q;
             compound->getBoundingVertices(2, nullptr, q);
             return q;
         }},
    };
    panel->onTimelineSeekChange(kClipUs / 2);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        const QVector<QPointF> quad = c.quad();
        ASSERT_EQ(quad.size(), 4);
        ASSERT_GT(QLineF(quad[0], quad[3]).length(), 10) << "a quad with a width";
        ASSERT_GT(QLineF(quad[0], quad[1]).length(), 10) << "and a height";
        CLogCapture capture;
        selection.selectClip(c.track, 0);
        panel->frameSelectedBlock();
        CJNGraphicsRectItem* frame = panel->currentFrame();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->frameKey().type, c.type);
        EXPECT_EQ(frame->object(), c.object);
        CNvLiveWindowWidget* view = panel->liveWindow();
        const QPointF centre = view->MapCanvasToView((quad[0] + quad[2]) / 2);
        const double width = QLineF(view->MapCanvasToView(quad[0]), view->MapCanvasToView(quad[3])).length();
        const double height = QLineF(view->MapCanvasToView(quad[0]), view->MapCanvasToView(quad[1])).length();
        EXPECT_NEAR(frame->pos().x(), centre.x(), 1);
        EXPECT_NEAR(frame->pos().y(), centre.y(), 1);
        EXPECT_NEAR(frame->frameSize().width(), width, 1);
        EXPECT_NEAR(frame->frameSize().height(), height, 1);
        EXPECT_GT(frame->frameSize().width(), 5);
        EXPECT_GT(frame->frameSize().height(), 5);
        EXPECT_FALSE(capture.text().contains("vertices invalid"));
    }
}

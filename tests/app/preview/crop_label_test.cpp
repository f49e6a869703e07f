// The crop rectangle editor driven by mouse events: what a press grabs, how moves and resizes keep
// the 50-pixel floor, the bounds and the chosen ratio, and the rectangle a ratio gives.

#include "app/preview/jn_crop_label.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>

#include <memory>

namespace {

class CropLabel : public ::testing::Test
{
public:
    void SetUp() override
    {
        label = std::make_unique<CJNCropLabel>();
        label->resize(880, 495);
        label->setBoundRect(QRectF(0, 0, 880, 495));
        label->setCropRect(QRectF(100, 100, 400, 300)); // L 100, T 100, R 500, B 400
    }

    void send(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, at, label->mapToGlobal(at.toPoint()), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(label.get(), &event);
    }
    void press(QPointF at) { send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton); }
    void moveHeld(QPointF at) { send(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton); }
    void release(QPointF at) { send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton); }
    void drag(QPointF from, std::initializer_list<QPointF> steps)
    {
        press(from);
        QPointF last = from;
        for (const QPointF& p : steps) {
            moveHeld(p);
            last = p;
        }
        release(last);
    }

    std::unique_ptr<CJNCropLabel> label;
};

struct SHitCase
{
    QPoint point;
    int region;
    Qt::CursorShape cursor;
};

TEST_F(CropLabel, HitTestFindsCornersEdgesInsideAndOutsideInOrder)
{
    const SHitCase cases[] = {
        {{103, 103}, CJNCropLabel::RegionTopLeft, Qt::SizeFDiagCursor},
        {{497, 103}, CJNCropLabel::RegionTopRight, Qt::SizeBDiagCursor},
        // Exactly on the right edge line at the top-right corner: the corner zone ends before R.
        {{500, 103}, CJNCropLabel::RegionRight, Qt::SizeHorCursor},
        {{103, 397}, CJNCropLabel::RegionBottomLeft, Qt::SizeBDiagCursor},
        {{497, 397}, CJNCropLabel::RegionBottomRight, Qt::SizeFDiagCursor},
        {{300, 103}, CJNCropLabel::RegionTop, Qt::SizeVerCursor},
        {{300, 397}, CJNCropLabel::RegionBottom, Qt::SizeVerCursor},
        {{103, 300}, CJNCropLabel::RegionLeft, Qt::SizeHorCursor},
        {{497, 300}, CJNCropLabel::RegionRight, Qt::SizeHorCursor},
        {{300, 300}, CJNCropLabel::RegionInside, Qt::ArrowCursor},
        {{50, 50}, CJNCropLabel::RegionOutside, Qt::ArrowCursor},
        {{300, 401}, CJNCropLabel::RegionOutside, Qt::ArrowCursor},
    };
    for (const SHitCase& c : cases) {
        label->setCursor(Qt::ArrowCursor);
        EXPECT_EQ(label->hitTest(c.point), c.region) << c.point.x() << "," << c.point.y();
        EXPECT_EQ(label->cursor().shape(), c.cursor) << c.point.x() << "," << c.point.y();
    }
}

TEST_F(CropLabel, PressGrabsTheRegionUnderTheMouse)
{
    // 3 px inside the top-left corner grabs the corner; a drag then moves only that corner.
    drag({103, 103}, {{153, 123}});
    EXPECT_EQ(label->activeRegion(), CJNCropLabel::RegionTopLeft);
    EXPECT_EQ(label->getCropRect(), QRectF(QPointF(153, 123), QPointF(500, 400)));

    // 3 px inside the middle of the top edge grabs the top edge: only the top follows.
    label->setCropRect(QRectF(100, 100, 400, 300));
    drag({300, 103}, {{320, 150}});
    EXPECT_EQ(label->activeRegion(), CJNCropLabel::RegionTop);
    EXPECT_EQ(label->getCropRect(), QRectF(QPointF(100, 150), QPointF(500, 400)));

    // A press outside changes nothing however far the mouse goes.
    label->setCropRect(QRectF(100, 100, 400, 300));
    drag({50, 50}, {{200, 200}, {300, 300}});
    EXPECT_EQ(label->getCropRect(), QRectF(100, 100, 400, 300));
}

TEST_F(CropLabel, ResizeKeepsFiftyPixelFloor)
{
    // The right edge to width 60 is taken; to 49 it is refused and width 60 stays.
    press({498, 300});
    moveHeld({160, 300});
    EXPECT_EQ(label->getCropRect(), QRectF(100, 100, 60, 300));
    moveHeld({149, 300});
    EXPECT_EQ(label->getCropRect(), QRectF(100, 100, 60, 300));
    // Exactly 50 is allowed.
    moveHeld({150, 300});
    EXPECT_EQ(label->getCropRect(), QRectF(100, 100, 50, 300));
    release({150, 300});

    // The same floor for the height through the bottom edge.
    label->setCropRect(QRectF(100, 100, 400, 300));
    press({300, 398});
    moveHeld({300, 149});
    EXPECT_EQ(label->getCropRect(), QRectF(100, 100, 400, 300));
    release({300, 149});
}

TEST_F(CropLabel, ResizeAcrossTheBoundsIsRefusedButFollowsTheMouse)
{
    label->setBoundRect(QRectF(50, 50, 600, 400)); // right 650, bottom 450
    press({498, 300});
    moveHeld({660, 300});
    EXPECT_EQ(label->getCropRect(), QRectF(100, 100, 400, 300));
    moveHeld({650, 300});
    EXPECT_EQ(label->getCropRect(), QRectF(100, 100, 550, 300));
    release({650, 300});
}

TEST_F(CropLabel, MoveStopsFlushWithTheBoundsKeepingItsSize)
{
    label->setBoundRect(QRectF(50, 60, 600, 400)); // right 650, bottom 460
    // Whole-pixel steps, truncated toward zero.
    drag({300, 300}, {{310.7, 299.6}});
    EXPECT_EQ(label->getCropRect(), QRectF(110, 100, 400, 300));
    // Far to the right and down: flush with the right and bottom bounds.
    label->setCropRect(QRectF(100, 100, 400, 300));
    drag({300, 300}, {{390, 390}, {480, 395}});
    EXPECT_EQ(label->getCropRect(), QRectF(250, 160, 400, 300));
    // Far to the left and up: flush with the left and top bounds.
    label->setCropRect(QRectF(100, 100, 400, 300));
    drag({300, 300}, {{200, 200}});
    EXPECT_EQ(label->getCropRect(), QRectF(50, 60, 400, 300));
    // A step whose mouse left the rectangle moves nothing.
    label->setCropRect(QRectF(100, 100, 400, 300));
    drag({300, 300}, {{600, 300}});
    EXPECT_EQ(label->getCropRect(), QRectF(100, 100, 400, 300));
}

TEST_F(CropLabel, RatioIsKeptFromTheTopLeftCorner)
{
    label->setRatio(CJNCropLabel::Ratio1x1);
    label->setCropRect(QRectF(100, 100, 200, 200));
    // The top edge: the width follows the new height, the left edge stays.
    drag({200, 102}, {{200, 150}});
    EXPECT_EQ(label->getCropRect(), QRectF(100, 150, 150, 150));
    // The right edge: the height follows the new width, the top edge stays.
    label->setCropRect(QRectF(100, 100, 200, 200));
    drag({298, 200}, {{350, 200}});
    EXPECT_EQ(label->getCropRect(), QRectF(100, 100, 250, 250));

    // 16:9 through the right edge.
    label->setRatio(CJNCropLabel::Ratio16x9);
    label->setCropRect(QRectF(100, 100, 320, 180));
    drag({418, 200}, {{500, 200}});
    EXPECT_DOUBLE_EQ(label->getCropRect().width(), 400);
    EXPECT_DOUBLE_EQ(label->getCropRect().height(), 400 / 1.7777777777777777);
}

struct SRatioCase
{
    int mode;
    QRectF expected;
};

TEST_F(CropLabel, RatioChoiceGivesTheLargestCentredRectangle)
{
    const SRatioCase cases[] = {
        {CJNCropLabel::RatioFree, QRectF(0, 0, 880, 495)},
        {CJNCropLabel::Ratio16x9, QRectF(0, 0, 880, 495)},
        {CJNCropLabel::Ratio4x3, QRectF(110, 0, 660, 495)},
        {CJNCropLabel::Ratio1x1, QRectF(192.5, 0, 495, 495)},
        {CJNCropLabel::Ratio3x4, QRectF(254.375, 0, 371.25, 495)},
        {CJNCropLabel::Ratio9x16, QRectF(300.78125, 0, 278.4375, 495)},
    };
    for (const SRatioCase& c : cases) {
        label->setRatio(c.mode);
        const QRectF r = label->getCropRect();
        EXPECT_DOUBLE_EQ(r.x(), c.expected.x()) << c.mode;
        EXPECT_DOUBLE_EQ(r.y(), c.expected.y()) << c.mode;
        EXPECT_DOUBLE_EQ(r.width(), c.expected.width()) << c.mode;
        EXPECT_DOUBLE_EQ(r.height(), c.expected.height()) << c.mode;
    }
    // Portrait bounds: the width is the limit.
    label->setBoundRect(QRectF(10, 20, 300, 600));
    label->setRatio(CJNCropLabel::Ratio16x9);
    EXPECT_EQ(label->getCropRect(), QRectF(10, 20 + (600 - 168.75) / 2, 300, 168.75));
}

TEST_F(CropLabel, PaintShadesOutsideAndDrawsHandlesOnlyForAnArea)
{
    label->setAttribute(Qt::WA_TranslucentBackground);
    QImage image(label->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    label->render(&image);
    EXPECT_EQ(qAlpha(image.pixel(20, 20)), 100);   // shaded
    EXPECT_EQ(qAlpha(image.pixel(200, 200)), 0);   // kept area
    EXPECT_EQ(image.pixel(100, 100), qRgb(255, 255, 255)); // a handle at the corner
    EXPECT_GT(qAlpha(image.pixel(300, 250)), 0);   // the centre lines cross here

    // An empty rectangle: outline only, no handles.
    label->setCropRect(QRectF(300, 200, 0, 0));
    image.fill(Qt::transparent);
    label->render(&image);
    EXPECT_NE(image.pixel(305, 205), qRgb(255, 255, 255));
    EXPECT_NE(image.pixel(295, 195), qRgb(255, 255, 255));
}

} // namespace

// The crop dialog's rectangle under a real pointer on the X server: a corner dragged with the ratio
// 1:1 keeps the square, a drag inside moves it and stops at the picture's edge, and OK writes what
// the pointer left.

#include "tests/app/preview/crop_harness.h"

#include <QComboBox>
#include <QPushButton>
#include <QtTest/QTest>

namespace croptest {
namespace {

class CropMouse : public CropTest
{
};

TEST_F(CropMouse, PointerResizesAndMovesTheRectangleWithinThePicture)
{
    CJNVideoClip* clip = AddClip(VideoPath());
    ASSERT_NE(clip, nullptr);
    OpenDialog(clip);
    CJNCropLabel* label = dialog->cropLabel();
    dialog->ratioBox()->setCurrentIndex(3); // 1:1
    ASSERT_EQ(label->getCropRect(), QRectF(192.5, 0, 495, 495));

    // The bottom-right corner pulled up and left by 95 px: the square follows the width.
    QTest::mouseMove(label, QPoint(684, 492));
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(684, 492));
    QTest::mouseMove(label, QPoint(640, 450));
    QTest::mouseMove(label, QPoint(589, 397));
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(589, 397));
    QRectF r = label->getCropRect();
    EXPECT_DOUBLE_EQ(r.left(), 192.5);
    EXPECT_DOUBLE_EQ(r.top(), 0);
    EXPECT_DOUBLE_EQ(r.width(), 589 - 192.5);
    EXPECT_DOUBLE_EQ(r.height(), r.width());

    // Dragged far to the right from inside: it stops flush with the picture's right edge.
    QTest::mouseMove(label, QPoint(300, 200));
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(300, 200));
    for (int x = 320; x <= 760; x += 20)
        QTest::mouseMove(label, QPoint(x, 200));
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(760, 200));
    r = label->getCropRect();
    EXPECT_DOUBLE_EQ(r.right(), 880);
    EXPECT_DOUBLE_EQ(r.width(), 589 - 192.5);

    dialog->findChild<QPushButton*>("btn_cropOk")->click();
    const QVector<float> v = RegionVertices(CJNCropWidget::defaultRawFx(clip, "Mask Generator"));
    ASSERT_EQ(v.size(), 8);
    EXPECT_NEAR(v[2], 1, 1e-4);                           // right edge of the picture
    EXPECT_NEAR(v[0], 1 - 2 * (589 - 192.5) / 880, 1e-4); // left
    EXPECT_NEAR(v[1], 1, 1e-4);                           // top
}

} // namespace
} // namespace croptest

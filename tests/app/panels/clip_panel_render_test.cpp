// Frames the engine renders after clip panel edits, grabbed from the main timeline and compared
// with the same picture computed here: opacity over the black background track, rotation and zoom
// about the canvas centre, and the colour and blur bands that fill a portrait timeline around a
// landscape clip.

#include "tests/app/panels/panel_host_fixture.h"

#include <QPainter>
#include <QTransform>

#include <cmath>

using namespace paneltest;

namespace {

constexpr int kTolerance = 2; // of 255

class ClipPanelRender : public PanelHostTest
{
public:
    void SetUp() override
    {
        PanelHostTest::SetUp();
        if (HasFatalFailure())
            return;
    }

    // A 3 s 320×180 video: one colour, four quadrants of distinct colours, or an inner rectangle
    // (the middle half each way) in another colour than the rim. (The engine places image clips
    // without their positioner so far: the clips here are videos.)
    enum Pattern
    {
        Solid,
        Quadrants,
        Rim
    };
    static QString Picture(Pattern pattern)
    {
        QString filter = QStringLiteral("color=c=0xC87828:s=320x180:r=25");
        if (pattern == Quadrants)
            filter += QStringLiteral(",drawbox=x=0:y=0:w=160:h=90:color=0xE62828:t=fill"
                                     ",drawbox=x=160:y=0:w=160:h=90:color=0x28C83C:t=fill"
                                     ",drawbox=x=0:y=90:w=160:h=90:color=0x323CDC:t=fill");
        if (pattern == Rim)
            filter += QStringLiteral(",drawbox=x=80:y=45:w=160:h=90:color=0x285AD2:t=fill");
        return vantrel::test::RequiredMediaFixture(
            {"-f", "lavfi", "-i", filter, "-t", "3", "-c:v", "libx264", "-pix_fmt", "yuv444p", "-qp", "0"},
            QStringLiteral("panel_render_%1.mp4").arg(int(pattern)));
    }

    void AddPicture(Pattern pattern)
    {
        auto* clip = qobject_cast<CJNVideoClip*>(
            main->appendClipWithTrim(Picture(pattern), 0, 2 * vantrel::test::kSecond));
        ASSERT_NE(clip, nullptr);
    }

    // A frame of the clip starting at `clipStart` (each grab at a new time: the pictures do not move).
    QImage Grab(int64_t clipStart = 0)
    {
        m_offset += 40000;
        return Manager()
            .grabImageFromTimeline(timeline, clipStart + 200000 + m_offset)
            .convertToFormat(QImage::Format_RGB32);
    }
    int64_t m_offset = 0;

    // The largest channel difference over points on a grid inside `area` (fractions of the frame),
    // and where it was.
    static int Difference(const QImage& a, const QImage& b, QRectF area, QString* where)
    {
        int worst = 0;
        for (int iy = 0; iy <= 16; ++iy) {
            for (int ix = 0; ix <= 16; ++ix) {
                const int x = int((area.left() + area.width() * ix / 16.0) * (a.width() - 1));
                const int y = int((area.top() + area.height() * iy / 16.0) * (a.height() - 1));
                const QColor ca = a.pixelColor(x, y);
                const QColor cb = b.pixelColor(x, y);
                const int d = std::max({std::abs(ca.red() - cb.red()), std::abs(ca.green() - cb.green()),
                                        std::abs(ca.blue() - cb.blue())});
                if (d > worst) {
                    worst = d;
                    *where = QStringLiteral("(%1,%2) %3 vs %4").arg(x).arg(y).arg(ca.name(), cb.name());
                }
            }
        }
        return worst;
    }

    // The frame transformed about its centre, the rest black.
    static QImage Transformed(const QImage& frame, const QTransform& about)
    {
        QImage out(frame.size(), QImage::Format_RGB32);
        out.fill(Qt::black);
        QPainter p(&out);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QPointF c(frame.width() / 2.0, frame.height() / 2.0);
        p.setTransform(QTransform::fromTranslate(-c.x(), -c.y()) * about *
                       QTransform::fromTranslate(c.x(), c.y()));
        p.drawImage(0, 0, frame);
        return out;
    }

    void ShowFirst()
    {
        Baseline();
        Show(main, 0);
    }
};

TEST_F(ClipPanelRender, OpacityHalfOverBlack)
{
    AddPicture(Solid);
    ShowFirst();
    const QImage plain = Grab();
    ASSERT_FALSE(plain.isNull());
    ASSERT_GT(plain.pixelColor(plain.width() / 3, plain.height() / 3).red(), 150) << "the clip is shown";
    Slider("slider_opacity")->setValue(0.5);
    const QImage frame = Grab();
    ASSERT_FALSE(frame.isNull());
    // Half the clip over the black background track.
    QImage expected(plain.size(), QImage::Format_RGB32);
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x) {
            const QColor c = plain.pixelColor(x, y);
            expected.setPixelColor(x, y, QColor((c.red() + 1) / 2, (c.green() + 1) / 2, (c.blue() + 1) / 2));
        }
    QString where;
    EXPECT_LE(Difference(frame, expected, QRectF(0.05, 0.05, 0.9, 0.9), &where), kTolerance)
        << where.toStdString();
}

TEST_F(ClipPanelRender, RotationAndZoomAboutTheCentre)
{
    AddPicture(Quadrants);
    AddPicture(Rim);
    Baseline();
    QString where;

    // Zoom 2 on the rim picture: its inner rectangle fills the frame.
    Show(main, 1);
    const QImage rim = Grab(2 * vantrel::test::kSecond);
    ASSERT_GT(rim.pixelColor(rim.width() / 2, rim.height() / 2).blue(), 150) << "the clip is shown";
    ASSERT_FALSE(rim.isNull());
    Slider("slider_zoom")->setValue(2.0);
    const QImage zoomed = Grab(2 * vantrel::test::kSecond);
    const QImage zoomExpected = Transformed(rim, QTransform::fromScale(2, 2));
    for (const QRectF& area : {QRectF(0.02, 0.02, 0.96, 0.4), QRectF(0.02, 0.58, 0.96, 0.4)})
        EXPECT_LE(Difference(zoomed, zoomExpected, area, &where), kTolerance) << where.toStdString();

    Show(main, 0);
    const QImage plain = Grab();
    ASSERT_FALSE(plain.isNull());
    ASSERT_GT(plain.pixelColor(plain.width() / 3, plain.height() / 3).red(), 150) << "the clip is shown";
    Slider("slider_rotation")->setValue(90);
    const QImage rotated = Grab();
    // The positioner turns the picture anticlockwise on the screen for positive angles.
    const QImage rotateExpected = Transformed(plain, QTransform().rotate(-90));
    for (const QRectF& area :
         {QRectF(0.40, 0.12, 0.08, 0.3), QRectF(0.52, 0.12, 0.08, 0.3), QRectF(0.40, 0.58, 0.08, 0.3),
          QRectF(0.52, 0.58, 0.08, 0.3), QRectF(0.02, 0.1, 0.17, 0.8)})
        EXPECT_LE(Difference(rotated, rotateExpected, area, &where), kTolerance) << where.toStdString();
}

// A landscape clip on a portrait timeline leaves bands above and below: a colour fills them, and a
// blur of a one-colour clip is that colour.
TEST_F(ClipPanelRender, ColourAndBlurBandsOnAPortraitTimeline)
{
    ASSERT_TRUE(timeline->changeVideoSize(720, 1280, 0));
    AddPicture(Solid);
    ShowFirst();
    const QImage plain = Grab();
    ASSERT_FALSE(plain.isNull());
    ASSERT_GT(plain.pixelColor(plain.width() / 2, plain.height() / 2).red(), 150) << "the clip is shown";
    const QColor clipColour = plain.pixelColor(plain.width() / 2, plain.height() / 2);
    page->findChild<QPushButton*>(QStringLiteral("btn_FrameBackgound"))->click();
    auto* combo = Child<QComboBox>("comboBox_backgroundType");
    QListWidget* colors = Child<QListWidget>("listWidget_bkColor");
    QListWidget* blurs = Child<QListWidget>("listWidget_bkBlur");
    QString where;

    combo->setCurrentIndex(1);
    page->onBkColorChanged(colors->item(8)); // "#D33A47"
    QImage frame = Grab();
    ASSERT_FALSE(frame.isNull());
    ASSERT_EQ(frame.height(), 1280);
    QImage expected(frame.size(), QImage::Format_RGB32);
    expected.fill(QColor("#D33A47"));
    EXPECT_LE(Difference(frame, expected, QRectF(0.05, 0.02, 0.9, 0.25), &where), kTolerance)
        << where.toStdString();
    EXPECT_LE(Difference(frame, expected, QRectF(0.05, 0.73, 0.9, 0.25), &where), kTolerance)
        << where.toStdString();
    expected.fill(clipColour);
    EXPECT_LE(Difference(frame, expected, QRectF(0.05, 0.45, 0.9, 0.1), &where), kTolerance)
        << where.toStdString();

    combo->setCurrentIndex(2);
    page->onBkBlurChanged(blurs->item(1));
    frame = Grab();
    EXPECT_LE(Difference(frame, expected, QRectF(0.05, 0.02, 0.9, 0.96), &where), kTolerance)
        << where.toStdString();
}

} // namespace

// Frames the engine renders after clip panel edits, grabbed from the main timeline and compared
// with the same picture computed here: opacity over the black background track, rotation and zoom
// about the canvas centre, and the colour and blur bands that fill a portrait timeline around a
// landscape clip.

#include "tests/app/panels/panel_host_fixture.h"

#include "app/widgets/jn_slider.h"

#include <QCheckBox>
#include <QMouseEvent>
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

namespace {

// A built-in effect on a clip, tagged as the effect a drop from the Effect page makes.
class ClipPanelEffectParams : public ClipPanelRender
{
public:
    CJNFilter* AddTaggedEffect(const QString& name)
    {
        CJNVideoClip* clip = Clip(0);
        CJNFilter* effect = clip ? clip->appendPackagedFx(QStringLiteral("builtin:") + name) : nullptr;
        if (effect)
            effect->setAttachment(QStringLiteral("TagEffect"), name);
        return effect;
    }
    // The clip's tagged effect, found again (undo and redo make the wrappers anew).
    CJNFilter* TaggedEffect() const
    {
        CJNVideoClip* clip = Clip(0);
        for (int i = 0; clip && i < clip->getFxCount(); ++i)
            if (CJNFilter* fx = clip->getFxByIndex(i); fx && !fx->getAttachment(QStringLiteral("TagEffect")).isEmpty())
                return fx;
        return nullptr;
    }
    // A drag of the pair's slider between two fractions of its width.
    static void Drag(CJNDoubleSlider* pair, double from, double to)
    {
        CJNSlider* slider = pair->slider();
        const QRect r = slider->rect();
        const auto at = [&](double f) { return QPoint(r.left() + int(f * (r.width() - 1)), r.center().y()); };
        QMouseEvent press(QEvent::MouseButtonPress, at(from), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(slider, &press);
        for (int i = 1; i <= 4; ++i) {
            QMouseEvent move(QEvent::MouseMove, at(from + (to - from) * i / 4), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(slider, &move);
        }
        QMouseEvent release(QEvent::MouseButtonRelease, at(to), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(slider, &release);
    }
    // The mean channel difference of two frames of one size.
    static double MeanDifference(const QImage& a, const QImage& b)
    {
        if (a.isNull() || a.size() != b.size())
            return -1;
        double sum = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
            }
        return sum / (3.0 * a.width() * a.height());
    }
};

// The clip page shows a built-in effect's parameters from the effect's own descriptions: Gaussian
// Blur's radius as a slider at its value. Dragging it blurs the picture further at once; the end
// of the drag is one undo step; undo gives the earlier radius and picture back and redo (read from
// the saved project) the new radius.
TEST_F(ClipPanelEffectParams, ABuiltinEffectsParametersAreSlidersThatChangeThePicture)
{
    AddPicture(Rim);
    CJNFilter* blur = AddTaggedEffect(QStringLiteral("Gaussian Blur"));
    ASSERT_NE(blur, nullptr);
    Baseline();
    Show(main, 0);
    EXPECT_EQ(page->effectParamNames(), QStringList{QStringLiteral("Radius")});
    auto* radius = qobject_cast<CJNDoubleSlider*>(page->effectParamControl(QStringLiteral("Radius")));
    ASSERT_NE(radius, nullptr);
    EXPECT_NEAR(radius->value(), blur->getFloatParam("Radius"), 1e-3);
    const double before = blur->getFloatParam("Radius");
    const QImage softer = Grab();
    Drag(radius, before / 1000.0, 0.04);
    EXPECT_NEAR(blur->getFloatParam("Radius"), radius->value(), 1e-3);
    EXPECT_GT(blur->getFloatParam("Radius"), before + 20);
    const QImage blurred = Grab();
    EXPECT_GT(MeanDifference(blurred, softer), 1.0) << "a larger radius blurs more";
    EXPECT_EQ(snapshots, 1);
    EXPECT_EQ(NewestSnapshotName(), QStringLiteral("clip effect change"));
    const double after = TaggedEffect()->getFloatParam("Radius");

    ASSERT_FALSE(Manager().undo().isEmpty());
    ASSERT_NE(TaggedEffect(), nullptr);
    EXPECT_NEAR(TaggedEffect()->getFloatParam("Radius"), before, 1e-3);
    EXPECT_LT(MeanDifference(Grab(), softer), 0.5) << "undo gives the earlier picture back";
    ASSERT_FALSE(Manager().redo().isEmpty());
    ASSERT_NE(TaggedEffect(), nullptr);
    EXPECT_NEAR(TaggedEffect()->getFloatParam("Radius"), after, 1e-3) << "the draft keeps the radius";
}

// A switch is a box; ticking it writes the effect at once and is one undo step.
TEST_F(ClipPanelEffectParams, SwitchesAreBoxes)
{
    AddPicture(Quadrants);
    CJNFilter* mosaic = AddTaggedEffect(QStringLiteral("Mosaic"));
    ASSERT_NE(mosaic, nullptr);
    Baseline();
    Show(main, 0);
    auto* centre = qobject_cast<QCheckBox*>(page->effectParamControl(QStringLiteral("Align Center")));
    ASSERT_NE(centre, nullptr);
    EXPECT_NE(qobject_cast<CJNDoubleSlider*>(page->effectParamControl(QStringLiteral("Unit Size"))), nullptr);
    EXPECT_FALSE(centre->isChecked());
    centre->click();
    EXPECT_TRUE(mosaic->getParamCache().value(QStringLiteral("Align Center")).value.boolValue);
    EXPECT_EQ(snapshots, 1);
}

} // namespace

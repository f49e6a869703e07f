// The crop and rotate dialog on clips of the main timeline: what opening reads, what the sliders,
// the ratio box and Reset do, and what OK writes into the clip's default effects and positioner.

#include "tests/app/preview/crop_harness.h"

#include "app/widgets/common/jn_prograss_slider.h"
#include "app/widgets/jn_slider_pair.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace croptest {
namespace {

// In numbers: 0.8660 + 1.7778 × 0.5 = 1.7549, for a 16:9 picture.
constexpr double kCover30 = 1.7549; // cos 30° + 16/9 × sin 30°

// For the 880 x 495 display rectangle this gives x 220, y 123.75 and a size of 440 x 247.5. In the
// mask's coordinates, which run from -1 to 1, its edges lie at ±0.5.
QRectF CentreHalf(const QRectF& r)
{
    return QRectF(r.x() + r.width() / 4, r.y() + r.height() / 4, r.width() / 2, r.height() / 2);
}

// Compares the four edges, so a rectangle that has the right size but is shifted fails too.
void ExpectRectNear(const QRectF& actual, const QRectF& expected, double tolerance = 0.01)
{
    EXPECT_NEAR(actual.left(), expected.left(), tolerance);
    EXPECT_NEAR(actual.top(), expected.top(), tolerance);
    EXPECT_NEAR(actual.right(), expected.right(), tolerance);
    EXPECT_NEAR(actual.bottom(), expected.bottom(), tolerance);
}

void ExpectVertices(const QVector<float>& actual, const QVector<float>& expected)
{
    // The assertion leaves this helper on a size mismatch, before the loop could index past the
    // shorter vector. The calling test goes on.
    ASSERT_EQ(actual.size(), expected.size());
    for (int i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-4) << "value " << i;
}

class CropDialog : public CropTest
{
public:
    // The engine-side position of the dialog's private timeline, in source time. It differs from
    // dialog->position(), which counts from the clip's trim-in.
    int64_t CropPosition() { return Manager()->getTimelineCurrentPosition(dialog->cropTimeline()); }
    bool WaitCropPosition(int64_t t)
    {
        // A seek on the crop timeline need not have arrived when the call that asked for it
        // returns, so events are pumped until the position matches or the limit runs out.
        return PumpUntil([&] { return CropPosition() == t; }, 10000);
    }
    CJNFilter* DefaultFx(CJNVideoClip* clip, const char* name)
    {
        return CJNCropWidget::defaultRawFx(clip, QLatin1String(name));
    }
};

TEST_F(CropDialog, VideoClipOpensOnTheWholePictureAtTheCursor)
{
    CJNVideoClip* clip = AddClip(VideoPath());
    ASSERT_NE(clip, nullptr);
    // Times are in microseconds, so this is 1.5 s. The position is expected back in full, while
    // its label shows whole seconds and drops the half: "00:00:01".
    ASSERT_TRUE(SeekMain(1500000));
    OpenDialog(clip);
    ASSERT_NE(dialog->cropTimeline(), nullptr);
    EXPECT_EQ(dialog->displaySize(), QSize(1280, 720));
    // The 16:9 picture fitted to a width of 880 gets a height of 880 × 9 / 16 = 495.
    ExpectRectNear(dialog->displayRect(), QRectF(0, 0, 880, 495));
    ExpectRectNear(dialog->cropLabel()->getCropRect(), dialog->displayRect());
    // The bound is compared exactly and the crop rectangle above with a tolerance. With no stored
    // region, the crop starts on the whole picture.
    EXPECT_EQ(dialog->cropLabel()->boundRect(), dialog->displayRect());
    EXPECT_EQ(dialog->length(), 8 * kSecond);
    EXPECT_EQ(dialog->position(), 1500000);
    EXPECT_EQ(dialog->lengthLabel()->text(), "00:00:08");
    EXPECT_EQ(dialog->positionLabel()->text(), "00:00:01");
    EXPECT_FALSE(dialog->positionRow()->isHidden());
    EXPECT_TRUE(WaitCropPosition(1500000));
    ASSERT_NE(dialog->previewTransform(), nullptr);
    EXPECT_DOUBLE_EQ(dialog->previewTransform()->getFloatParam("Rotation"), 0);
    EXPECT_TRUE(clip->isPositionerEnabled());
}

// The close button shows the editor's close picture (it was an empty grey square): its icon has a
// picture of the button's icon size, not blank, and a click closes the dialog as rejected.
TEST_F(CropDialog, TheCloseButtonShowsItsPictureAndRejects)
{
    CJNVideoClip* clip = AddClip(VideoPath());
    ASSERT_NE(clip, nullptr);
    OpenDialog(clip);
    auto* close = dialog->findChild<QPushButton*>(QStringLiteral("btn_cropClose"));
    ASSERT_NE(close, nullptr);
    ASSERT_FALSE(close->icon().isNull());
    const QImage picture = close->icon().pixmap(close->iconSize()).toImage();
    ASSERT_FALSE(picture.isNull());
    // Counts pixels that are more than half opaque. A blank but valid pixmap passes the null
    // checks above and gives 0 here.
    int drawn = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            drawn += qAlpha(picture.pixel(x, y)) > 128 ? 1 : 0;
    EXPECT_GT(drawn, 10) << "the picture draws a cross";
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(CropDialog, ImageClipHasNoPositionRow)
{
    CJNVideoClip* clip = AddClip(PatternImagePath(), 0, 4 * kSecond);
    ASSERT_NE(clip, nullptr);
    ASSERT_TRUE(SeekMain(2 * kSecond));
    OpenDialog(clip);
    EXPECT_TRUE(dialog->positionRow()->isHidden());
    // The cursor stands 2 s into the clip, yet the dialog stays at 0: an image has no source time
    // to scrub, so its 4 s on the track are not taken as a length.
    EXPECT_EQ(dialog->position(), 0);
    EXPECT_EQ(dialog->length(), 0);
    EXPECT_EQ(dialog->positionLabel()->text(), "00:00:00");
    EXPECT_EQ(dialog->lengthLabel()->text(), "00:00:00");
    EXPECT_EQ(dialog->displaySize(), QSize(1280, 720));
}

TEST_F(CropDialog, TrimmedClipScrubsItsTrimmedPart)
{
    CJNVideoClip* clip = AddClip(VideoPath(), 2 * kSecond, 5 * kSecond);
    ASSERT_NE(clip, nullptr);
    ASSERT_EQ(clip->getTrimIn(), 2 * kSecond);
    // The cursor 1 s into the clip shows source time 3 s.
    ASSERT_TRUE(SeekMain(clip->getInPoint() + kSecond));
    OpenDialog(clip);
    EXPECT_EQ(dialog->length(), 3 * kSecond);
    EXPECT_EQ(dialog->lengthLabel()->text(), "00:00:03");
    EXPECT_EQ(dialog->positionSlider()->minimum(), 0);
    // The slider's range is in milliseconds, while length() and position() are in microseconds: 3
    // s is 3000 here and 3000000 there.
    EXPECT_EQ(dialog->positionSlider()->maximum(), 3000);
    EXPECT_EQ(dialog->position(), kSecond);
    EXPECT_TRUE(WaitCropPosition(3 * kSecond)) << CropPosition();

    // The slider's ends are trim-in and trim-out.
    struct SStep
    {
        // Offset from the trim-in in microseconds, as the slider's signal carries it, although the
        // slider's range is in milliseconds.
        int64_t value;
        // Source time expected on the crop timeline, which is the trim-in plus the offset: 2000000
        // + 1500000 = 3500000. The last step stops 40 ms short of the trim-out at 5 s.
        int64_t shown;
    };
    for (SStep step : {SStep{0, 2 * kSecond}, SStep{1500000, 3500000}, SStep{2960000, 4960000}}) {
        emit dialog->positionSlider()->sliderValueChanged(step.value);
        EXPECT_EQ(dialog->position(), step.value);
        EXPECT_TRUE(WaitCropPosition(step.shown)) << step.value << " shows " << CropPosition();
    }
}

TEST_F(CropDialog, ScrubbingPastThirtyFiveMinutesKeepsSixtyFourBits)
{
    // The path is checked first, so a long video that could not be provided fails here and not as
    // a wrong position later.
    const QString path = LongVideoPath();
    ASSERT_FALSE(path.isEmpty());
    // 2150 s is 2150000000 µs, just above the largest signed 32-bit value, 2147483647. Any step
    // that narrows the trim-in or the sum to 32 bits would seek to a wrong place.
    CJNVideoClip* clip = AddClip(path, 2150 * kSecond, 2190 * kSecond);
    ASSERT_NE(clip, nullptr);
    OpenDialog(clip);
    EXPECT_EQ(dialog->length(), 40 * kSecond);
    emit dialog->positionSlider()->sliderValueChanged(20 * kSecond);
    // Trim-in 2150 s plus the slider's 20 s.
    EXPECT_TRUE(WaitCropPosition(2170 * kSecond)) << CropPosition();
}

TEST_F(CropDialog, RotationCoversTheFrame)
{
    struct SCase
    {
        double angle;
        double scale;
    };
    // The scale depends on the absolute sine and cosine, so 30, -30, 150 and -150 share one value.
    // At 90 the cosine is 0 and the aspect ratio 16/9 is left; at 180 the sine is 0 and the scale
    // is 1.
    for (SCase c : {SCase{0, 1}, SCase{30, kCover30}, SCase{-30, kCover30}, SCase{-150, kCover30},
                    SCase{150, kCover30}, SCase{90, 16.0 / 9.0}, SCase{180, 1}})
        EXPECT_NEAR(CJNCropWidget::coverScaleFor(1280, 720, c.angle), c.scale, 1e-4) << c.angle;
    // Portrait pictures use the long side over the short side as well.
    EXPECT_NEAR(CJNCropWidget::coverScaleFor(720, 1280, 30), kCover30, 1e-4);
    // -1 by -1 is what a default QSize holds, so this is the unknown picture size. The result is
    // 0, which must not reach an effect as a scale.
    EXPECT_EQ(CJNCropWidget::coverScaleFor(-1, -1, 30), 0);

    CJNVideoClip* clip = AddClip(VideoPath());
    ASSERT_NE(clip, nullptr);
    OpenDialog(clip);
    for (double angle : {30.0, -150.0}) {
        dialog->angleSlider()->setValue(angle);
        EXPECT_NEAR(dialog->coverScale(), kCover30, 1e-4) << angle;
        ASSERT_NE(dialog->previewTransform(), nullptr);
        // The angle itself keeps its sign and quadrant, even though both angles give the same
        // covering scale.
        EXPECT_DOUBLE_EQ(dialog->previewTransform()->getFloatParam("Rotation"), angle);
        EXPECT_NEAR(dialog->previewTransform()->getFloatParam("Scale X"), kCover30, 1e-4);
        EXPECT_NEAR(dialog->previewTransform()->getFloatParam("Scale Y"), kCover30, 1e-4);
    }
}

TEST_F(CropDialog, FullRectangleWritesTheWholeRegionAndKeepsTheUserScale)
{
    CJNVideoClip* clip = AddClip(VideoPath());
    ASSERT_NE(clip, nullptr);
    clip->setPositionerEnabled(true);
    ASSERT_NE(clip->getPositioner(), nullptr);
    // Stands for a scale and shift the user made before cropping. OK has to combine them with the
    // crop's own values and not overwrite them.
    ASSERT_TRUE(clip->getPositioner()->setFloatParam("Scale X", 1.5));
    ASSERT_TRUE(clip->getPositioner()->setFloatParam("Scale Y", 1.5));
    ASSERT_TRUE(clip->getPositioner()->setFloatParam("Trans X", 40));
    OpenDialog(clip);
    // The ratio is the positioner's scale divided by the stored crop scale, here 1.5 / 1.
    EXPECT_FLOAT_EQ(dialog->userScaleRatio(), 1.5f);
    dialog->angleSlider()->setValue(30);
    dialog->findChild<QPushButton*>("btn_cropOk")->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);

    CJNFilter* mask = DefaultFx(clip, "Mask Generator");
    // Corners as x, y pairs from the top left clockwise, with y pointing up: top left is -1, 1 and
    // bottom right is 1, -1.
    ExpectVertices(RegionVertices(mask), {-1, 1, 1, 1, 1, -1, -1, -1});
    // Looks for the entry in the cache first, so a parameter that was never written fails here and
    // is not read as a default.
    ASSERT_TRUE(mask->getParamCache().contains("Keep RGB"));
    EXPECT_TRUE(mask->getParamCache().value("Keep RGB").value.boolValue);
    EXPECT_EQ(mask->getStringParam("Coordinate System"), "ndc");
    CJNFilter* transform = DefaultFx(clip, "Transform 2D");
    EXPECT_DOUBLE_EQ(transform->getFloatParam("Rotation"), 30);
    // The scale that covers the rotated frame goes into "Transform 2D". The positioner below stays
    // at the user's 1.5, so the two are not multiplied together.
    EXPECT_NEAR(transform->getFloatParam("Scale X"), kCover30, 1e-4);
    EXPECT_NEAR(transform->getFloatParam("Scale Y"), kCover30, 1e-4);

    CJNFilter* positioner = clip->getPositioner();
    EXPECT_NEAR(positioner->getFloatParam("Anchor X"), 0, 1e-3);
    EXPECT_NEAR(positioner->getFloatParam("Anchor Y"), 0, 1e-3);
    // A centred full crop adds no shift, so the user's 40 comes through, while the crop's own
    // translation and scale are stored as 0 and 1.
    EXPECT_NEAR(positioner->getFloatParam("Trans X"), 40, 1e-3);
    EXPECT_NEAR(positioner->getFloatParam("Scale X"), 1.5, 1e-4);
    EXPECT_NEAR(positioner->getFloatParam("Scale Y"), 1.5, 1e-4);
    EXPECT_NEAR(clip->getCropScale(), 1, 1e-4);
    EXPECT_NEAR(clip->getCropTranslation().x(), 0, 1e-3);
    EXPECT_NEAR(clip->getCropTranslation().y(), 0, 1e-3);
}

TEST_F(CropDialog, CentreHalfCropReopensAsTheCentreHalf)
{
    CJNVideoClip* clip = AddClip(VideoPath());
    ASSERT_NE(clip, nullptr);
    OpenDialog(clip);
    dialog->cropLabel()->setCropRect(CentreHalf(dialog->displayRect()));
    dialog->findChild<QPushButton*>("btn_cropOk")->click();
    ExpectVertices(RegionVertices(DefaultFx(clip, "Mask Generator")), {-0.5, 0.5, 0.5, 0.5, 0.5, -0.5, -0.5, -0.5});
    // Half the picture fills the frame.
    EXPECT_NEAR(clip->getCropScale(), 2, 1e-4);
    EXPECT_NEAR(clip->getPositioner()->getFloatParam("Scale X"), 2, 1e-4);

    OpenDialog(clip);
    ExpectRectNear(dialog->cropLabel()->getCropRect(), CentreHalf(dialog->displayRect()));
    // The positioner holds 2 and the stored crop scale is 2, so the user's share is 2 / 2 = 1.
    // Without that division each further OK would enlarge the clip again.
    EXPECT_FLOAT_EQ(dialog->userScaleRatio(), 1.0f);

    // An off-centre crop moves its centre to the frame's centre: the anchor is in the pixels of the
    // main timeline's frame (the 16:9 picture fills it), whatever the media's own size.
    const QRectF r = dialog->displayRect();
    dialog->cropLabel()->setCropRect(QRectF(r.x(), r.y(), r.width() / 2, r.height() / 2));
    dialog->findChild<QPushButton*>("btn_cropOk")->click();
    // The top left quarter has its centre at -0.5, 0.5 in the -1 to 1 range. Times half the frame
    // size that is -width / 4 and height / 4; a frame of 1920 x 1080 would give -480 and 270.
    const double ax = -timeline->getVideoResolution().width / 4.0;
    const double ay = timeline->getVideoResolution().height / 4.0;
    // A quarter of the media's width is 320 / 4 = 80. If the frame were that size, anchors taken
    // from the media would pass unnoticed.
    ASSERT_NE(ax, -80) << "the frame must differ from the media's 320 x 180";
    CJNFilter* positioner = clip->getPositioner();
    EXPECT_NEAR(positioner->getFloatParam("Anchor X"), ax, 0.05);
    EXPECT_NEAR(positioner->getFloatParam("Anchor Y"), ay, 0.05);
    // The translation is the negated anchor, which brings the crop's centre to the middle of the
    // frame.
    EXPECT_NEAR(positioner->getFloatParam("Trans X"), -ax, 0.05);
    EXPECT_NEAR(positioner->getFloatParam("Trans Y"), -ay, 0.05);
    EXPECT_NEAR(clip->getCropTranslation().x(), -ax, 0.05);
    EXPECT_NEAR(clip->getCropTranslation().y(), -ay, 0.05);
    // Still 2 and not 4, although this is the second crop of the same clip: the new scale replaces
    // the old one.
    EXPECT_NEAR(positioner->getFloatParam("Scale X"), 2, 1e-4);
    // The mirror effect is found by its place among the default raw effects. The attachment check
    // catches a change in that order before the anchors are compared.
    CJNFilter* mirror = clip->getRawFxByIndex(5);
    ASSERT_EQ(mirror->getAttachment("forMirror"), "true");
    EXPECT_NEAR(mirror->getFloatParam("Anchor X"), ax, 0.05);
    EXPECT_NEAR(mirror->getFloatParam("Anchor Y"), ay, 0.05);

    // Reopening keeps the user's own translation apart from the crop's.
    OpenDialog(clip);
    // The positioner's shift is -ax and the stored crop translation is -ax as well, so nothing
    // remains for the user.
    EXPECT_NEAR(dialog->userTranslation().x(), 0, 0.05);
    EXPECT_NEAR(dialog->userTranslation().y(), 0, 0.05);
}

// The crop's turn is a value of the clip's default "Transform 2D": a draft written after OK holds
// it, and the clip read back from that draft opens the dialog at the same angle.
TEST_F(CropDialog, TheRotationIsKeptInTheDraft)
{
    CJNVideoClip* clip = AddClip(VideoPath());
    ASSERT_NE(clip, nullptr);
    OpenDialog(clip);
    dialog->angleSlider()->setValue(15);
    dialog->findChild<QPushButton*>("btn_cropOk")->click();
    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    // Closed before the draft is read into the same timeline, so no dialog is left open on the old
    // clip.
    CloseDialog();
    EXPECT_DOUBLE_EQ(DefaultFx(clip, "Transform 2D")->getFloatParam("Rotation"), 15);

    const QByteArray draft = Manager()->serializeProject(Manager()->mainTimelinePointer(), 0, {}, {});
    ASSERT_FALSE(draft.isEmpty());
    QStringList footages, audioFootages;
    ASSERT_TRUE(Manager()->readProject(draft, Manager()->mainTimelinePointer(), &footages, &audioFootages));
    // The clip is fetched again because the timeline's content has just been read anew from the
    // draft.
    CJNVideoClip* reopened = MainClip();
    ASSERT_NE(reopened, nullptr);
    CJNFilter* transform = DefaultFx(reopened, "Transform 2D");
    ASSERT_NE(transform, nullptr);
    EXPECT_DOUBLE_EQ(transform->getFloatParam("Rotation"), 15);
    OpenDialog(reopened);
    // The slider of a new dialog has to take its angle from the stored effect, since nothing in
    // this test sets it after the reload.
    EXPECT_DOUBLE_EQ(dialog->angleSlider()->value(), 15);
}

TEST_F(CropDialog, OpeningAndOkUseTheSameMaskGenerator)
{
    CJNVideoClip* clip = AddClip(VideoPath());
    ASSERT_NE(clip, nullptr);
    // A second default mask generator after the first, and a non-default one before both holding a
    // region of its own.
    CJNVideoClipFilter* second = clip->appendRawBuiltinFx("Mask Generator");
    ASSERT_NE(second, nullptr);
    // The "default" attachment is what makes an effect a candidate for defaultRawFx, so the clip
    // now has two of the same kind.
    second->setAttachment("default", "true");
    CJNVideoClipFilter* first = CJNCropWidget::defaultRawFx(clip, "Mask Generator");
    // With two candidates the lookup returns the earlier one. Reading and writing both rely on
    // this choice; if they differed, the crop would not come back on reopening.
    ASSERT_NE(first, second);
    ASSERT_TRUE(first->setRegionInfo("Region Info", RegionOf({-0.5, 0.5, 0.5, 0.5, 0.5, -0.5, -0.5, -0.5}).Get()));

    OpenDialog(clip);
    const QRectF half = CentreHalf(dialog->displayRect());
    ExpectRectNear(dialog->cropLabel()->getCropRect(), half);
    // The whole picture, confirmed: the mask read at opening is the one written.
    dialog->cropLabel()->setCropRect(dialog->displayRect());
    dialog->findChild<QPushButton*>("btn_cropOk")->click();
    ExpectVertices(RegionVertices(first), {-1, 1, 1, 1, 1, -1, -1, -1});
    // The later mask generator stays untouched, so one crop is never spread over two effects.
    EXPECT_TRUE(RegionVertices(second).isEmpty());
    OpenDialog(clip);
    ExpectRectNear(dialog->cropLabel()->getCropRect(), dialog->displayRect());
}

TEST_F(CropDialog, MaskGeneratorsOfOtherEffectsAreNotRead)
{
    // A mask generator of the user's own (no "default" mark) comes first and holds a region.
    auto* clip = qobject_cast<CJNVideoClip*>(main->appendClip(VideoPath()));
    ASSERT_NE(clip, nullptr);
    CJNVideoClipFilter* own = clip->appendRawBuiltinFx("Mask Generator");
    ASSERT_NE(own, nullptr);
    ASSERT_TRUE(own->setRegionInfo("Region Info", RegionOf({-0.5, 0.5, 0.5, 0.5, 0.5, -0.5, -0.5, -0.5}).Get()));
    AddDefaultRawEffects(clip);
    // Confirms the order the test depends on: a lookup by effect name alone would meet this one
    // first.
    ASSERT_EQ(clip->getRawFxByIndex(0), own);
    OpenDialog(clip);
    ExpectRectNear(dialog->cropLabel()->getCropRect(), dialog->displayRect());
    dialog->findChild<QPushButton*>("btn_cropOk")->click();
    // OK leaves the user's region as it was and writes to the default mask generator instead.
    ExpectVertices(RegionVertices(own), {-0.5, 0.5, 0.5, 0.5, 0.5, -0.5, -0.5, -0.5});
    ExpectVertices(RegionVertices(DefaultFx(clip, "Mask Generator")), {-1, 1, 1, 1, 1, -1, -1, -1});
}

TEST_F(CropDialog, DegenerateStoredRegionOpensAsTheWholePicture)
{
    CJNVideoClip* clip = AddClip(VideoPath());
    ASSERT_NE(clip, nullptr);
    // Ordered comparisons with NaN are false, so a check such as "left is not less than right" and
    // one such as "left is greater than or equal to right" give different answers for this region.
    const float nan = std::nanf("");
    const QVector<QVector<float>> regions = {
        {0, 0, 0, 0, 0, 0, 0, 0},                         // no area
        {0.5, 0.5, -0.5, 0.5, -0.5, -0.5, 0.5, -0.5},     // left and right swapped
        {-0.5, -0.5, 0.5, -0.5, 0.5, 0.5, -0.5, 0.5},     // top below bottom
        {-0.5, 0.5, -0.5, 0.5, -0.5, -0.5, -0.5, -0.5},   // no width
        {nan, 0.5, 0.5, 0.5, 0.5, -0.5, nan, -0.5},       // broken numbers
        {-0.5, 0.5, 0.5, 0.5, 0.5, -0.5},                 // three points
    };
    // One clip serves all the regions. Each round overwrites the stored one and the dialog is
    // never confirmed, so no round depends on the one before.
    for (const QVector<float>& region : regions) {
        ASSERT_TRUE(DefaultFx(clip, "Mask Generator")->setRegionInfo("Region Info", RegionOf(region).Get()));
        OpenDialog(clip);
        ExpectRectNear(dialog->cropLabel()->getCropRect(), dialog->displayRect());
        // The comparison above would also pass if both rectangles were empty, so emptiness is
        // ruled out separately.
        EXPECT_FALSE(dialog->cropLabel()->getCropRect().isEmpty());
    }
}

TEST_F(CropDialog, CropScaleZeroGivesUserScaleRatioOne)
{
    CJNVideoClip* clip = AddClip(VideoPath());
    ASSERT_NE(clip, nullptr);
    clip->setPositionerEnabled(true);
    ASSERT_TRUE(clip->getPositioner()->setFloatParam("Scale X", 2));
    // A stored crop scale of 0 would be the divisor of the user ratio, 2 / 0. The dialog falls
    // back to a ratio of 1 instead.
    clip->setCropParameters(QPointF(0, 0), 0);
    OpenDialog(clip);
    EXPECT_FLOAT_EQ(dialog->userScaleRatio(), 1.0f);
    dialog->findChild<QPushButton*>("btn_cropOk")->click();
    // The fallback ratio 1 times the full picture's crop scale 1 is written, so the earlier 2 is
    // replaced.
    EXPECT_NEAR(clip->getPositioner()->getFloatParam("Scale X"), 1, 1e-4);
    EXPECT_NEAR(clip->getCropScale(), 1, 1e-4);
}

TEST_F(CropDialog, WithoutThePictureSizeRotationAndOkWriteNothing)
{
    CJNVideoClip* clip = AddClip(VideoPath());
    ASSERT_NE(clip, nullptr);
    // Rotated and confirmed before the picture's size is known (the crop rectangle comes 300 ms
    // after opening).
    OpenDialog(clip, false);
    ASSERT_FALSE(dialog->displaySize().isValid());
    dialog->angleSlider()->setValue(30);
    // The scale stays at 1 here, not at the 0 that coverScaleFor gives for an unknown size.
    EXPECT_FLOAT_EQ(dialog->coverScale(), 1.0f);
    ASSERT_NE(dialog->previewTransform(), nullptr);
    EXPECT_DOUBLE_EQ(dialog->previewTransform()->getFloatParam("Rotation"), 0);
    dialog->findChild<QPushButton*>("btn_cropOk")->click();
    // OK rejects in this state, so the caller does not take the dialog for a finished crop.
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_TRUE(RegionVertices(DefaultFx(clip, "Mask Generator")).isEmpty());
    EXPECT_DOUBLE_EQ(DefaultFx(clip, "Transform 2D")->getFloatParam("Rotation"), 0);
    EXPECT_DOUBLE_EQ(DefaultFx(clip, "Transform 2D")->getFloatParam("Scale X"), 1);
    EXPECT_DOUBLE_EQ(clip->getPositioner()->getFloatParam("Scale X"), 1);
    EXPECT_FLOAT_EQ(clip->getCropScale(), 1.0f);

    // Once the size is known, the angle chosen before gets its covering scale.
    OpenDialog(clip, false);
    dialog->angleSlider()->setValue(30);
    // The angle is not set again after this wait: the dialog itself has to apply the pending 30
    // when the size arrives.
    ASSERT_TRUE(PumpUntil([this] { return dialog->displaySize().isValid(); }, 10000));
    EXPECT_NEAR(dialog->coverScale(), kCover30, 1e-4);
    EXPECT_DOUBLE_EQ(dialog->previewTransform()->getFloatParam("Rotation"), 30);
}

TEST_F(CropDialog, RatioBoxAndReset)
{
    CJNVideoClip* clip = AddClip(VideoPath());
    ASSERT_NE(clip, nullptr);
    OpenDialog(clip);
    QComboBox* box = dialog->ratioBox();
    const QStringList texts = {"Free", "9:16", "3:4", "1:1", "4:3", "16:9"};
    // The mode is stored as item data and runs against the order of the list: index 1, "9:16", is
    // mode 5. Code that takes the index for the mode would pick the wrong ratio.
    const QList<int> modes = {0, 5, 4, 3, 2, 1};
    ASSERT_EQ(box->count(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(box->itemText(i), texts[i]);
        EXPECT_EQ(box->itemData(i).toInt(), modes[i]);
    }
    box->setCurrentIndex(2); // 3:4
    const QRectF r = dialog->cropLabel()->getCropRect();
    // The full height of 495 is kept and the width follows: 495 × 3 / 4 = 371.25. Centred in 880,
    // the rectangle runs from 254.375 to 625.625.
    EXPECT_DOUBLE_EQ(r.width(), 371.25);
    EXPECT_DOUBLE_EQ(r.height(), 495);
    EXPECT_DOUBLE_EQ(r.center().x(), 440);

    dialog->angleSlider()->setValue(30);
    dialog->findChild<QPushButton*>("btn_reset")->click();
    EXPECT_DOUBLE_EQ(dialog->angleSlider()->value(), 0);
    EXPECT_FLOAT_EQ(dialog->coverScale(), 1.0f);
    EXPECT_DOUBLE_EQ(dialog->previewTransform()->getFloatParam("Rotation"), 0);
    EXPECT_EQ(dialog->cropLabel()->getCropRect(), dialog->displayRect());
    // Reset returns the angle and the rectangle but leaves the box on 3:4, so afterwards the
    // rectangle covers the whole picture while a fixed ratio is still selected.
    EXPECT_EQ(box->currentIndex(), 2);
}

TEST_F(CropDialog, CloseRejectsAndReleaseForgetsTheCropTimeline)
{
    CJNVideoClip* clip = AddClip(VideoPath());
    ASSERT_NE(clip, nullptr);
    OpenDialog(clip);
    dialog->findChild<QPushButton*>("btn_cropClose")->click();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_TRUE(RegionVertices(DefaultFx(clip, "Mask Generator")).isEmpty());
    // Drops the crop timeline while the dialog object lives on, so its buttons can still be
    // clicked without one.
    dialog->releasePreviewTimeline();
    EXPECT_EQ(dialog->cropTimeline(), nullptr);
    // OK after the release only accepts.
    dialog->findChild<QPushButton*>("btn_cropOk")->click();
    // The result changes from Rejected to Accepted with no crop timeline, unlike the OK before the
    // size is known, which rejects. The mask stays empty in both cases.
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(RegionVertices(DefaultFx(clip, "Mask Generator")).isEmpty());
}

TEST_F(CropDialog, NoClipRejectsAtOnce)
{
    // Built directly, without the fixture's OpenDialog, so that setClip receives the null pointer
    // itself.
    dialog = std::make_unique<CJNCropWidget>();
    dialog->setClip(nullptr);
    // The rejection is in place as soon as setClip returns, with no event processing in between,
    // and no crop timeline has been created that would need a release.
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(dialog->cropTimeline(), nullptr);
}

} // namespace
} // namespace croptest

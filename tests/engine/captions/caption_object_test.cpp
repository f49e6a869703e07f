// The caption part: setters that rewrite the description and mirror the style record, the fill
// factor between timeline pixels and scene units, the modified flags that survive rebuilds, and
// placement about a pivot. After every operation the description and the record agree.

#include "tests/engine/captions/caption_test_support.h"
#include "tests/support/capture_stderr.h"

#include "engine/storyboard/nv_storyboard_description.h"
#include "engine/storyboard/nv_storyboard_layer.h"

#include <QXmlStreamReader>

#include <cmath>
#include <memory>
#include <utility>

using namespace vantrel::test;

namespace {

// Gives no weight and no colour, so tests can see what the caption reports when a style is silent
// about them.
const QString kPlainStyle = "<?xml version=\"1.0\"?>\n<storyboard sceneWidth=\"1280\" sceneHeight=\"720\">"
                            "<textTrack source=\"x\" height=\"50\" clipStart=\"0\" clipDuration=\"1000\"/>"
                            "</storyboard>";
// The outer and inner alignments differ on purpose, which shows which of the two a setter wrote.
const QString kFrameStyle =
    "<storyboard sceneWidth=\"1280\" sceneHeight=\"720\"><textTrack source=\"x\" "
    "frameCaption=\"1\" lockTextAlign=\"1\" textAlign=\"left\" innerTextAlign=\"center\" "
    "clipStart=\"0\" clipDuration=\"1000\"/></storyboard>";
// posSensitive marks a style that brings its own placement; applying it as a new style resets the
// caption's translation and keyframes.
const QString kPositionedStyle =
    "<storyboard sceneWidth=\"1280\" sceneHeight=\"720\"><textTrack source=\"x\" "
    "height=\"40\" posSensitive=\"1\" posY=\"-200\" clipStart=\"0\" "
    "clipDuration=\"1000\"/></storyboard>";

// Reads one attribute from a tag; the marker tells a missing attribute from an empty one.
QString Attribute(const QString& tag, const char* name)
{
    CNvHash<CNvString, CNvString> out;
    NvParseXmlElementAttributes(out, tag, {QString::fromLatin1(name)});
    return out.value(QString::fromLatin1(name), "<absent>");
}

// The fade of the default description as it stands in a description: the opacity animation of the
// first text track's transform effect, written "wrapMode intervalLength intervalEndOffset |
// time=value ...", or empty when there is none.
QString TextTrackFade(const QString& description)
{
    QXmlStreamReader reader(description);
    // Counts nesting from the text track: 1 on the track itself, 2 on its direct children, 0
    // outside. It lets the reader accept an effect that belongs directly to the track and pass
    // over effects elsewhere.
    int depthInTextTrack = 0;
    bool inFade = false;
    bool inTransform = false;
    QString fade;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QXmlStreamAttributes a = reader.attributes();
            if (reader.name() == QLatin1String("textTrack"))
                depthInTextTrack = 1;
            else if (depthInTextTrack > 0)
                ++depthInTextTrack;
            // Set anew by each direct effect, so an opacity animation under an effect of another
            // name is not taken for the fade.
            if (depthInTextTrack == 2 && reader.name() == QLatin1String("effect"))
                inTransform = a.value("name") == QLatin1String("transform");
            if (inTransform && reader.name() == QLatin1String("animation") &&
                a.value("paramName") == QLatin1String("opacity")) {
                inFade = true;
                // Appended and not assigned: a fade written twice by a rebuild would give a longer
                // string and fail the comparison.
                fade += a.value("wrapMode") + " " + a.value("intervalLength") + " " + a.value("intervalEndOffset") +
                        " |";
            }
            if (inFade && reader.name() == QLatin1String("key"))
                fade += " " + a.value("time") + "=" + a.value("value");
        } else if (reader.isEndElement()) {
            if (reader.name() == QLatin1String("animation"))
                inFade = false;
            if (depthInTextTrack > 0)
                --depthInTextTrack;
            // The depth has just been lowered, so 1 here means that the closed effect was a direct
            // child of the text track.
            if (depthInTextTrack == 1 && reader.name() == QLatin1String("effect"))
                inTransform = false;
        }
    }
    return fade;
}

} // namespace

// With no edits the getters answer from the default description, and no modified flag is set by
// building it.
TEST_F(CaptionObjectTest, DefaultStyleTakesTextDurationAndFillFactor)
{
    MakeCaption("Hello 世界");
    const QString tag = TextTrackTag();
    EXPECT_EQ(Attribute(tag, "source"), QString("Hello 世界"));
    EXPECT_EQ(Attribute(tag, "clipDuration"), QString("3000"));
    EXPECT_EQ(caption->GetCaptionStyleId(), QString());
    EXPECT_EQ(caption->GetStyleSource(), NV_CAPTION_STYLE_DEFAULT);
    // 1920x1080 over a scene of 1280x720 gives 1.5 in both directions; the default height of 72
    // scene units therefore reads as 108 px.
    EXPECT_FLOAT_EQ(caption->GetFillFactor(), 1.5f);
    EXPECT_FLOAT_EQ(caption->GetFontSize(), 72 * 1.5f);
    EXPECT_TRUE(caption->GetBold());
    EXPECT_EQ(caption->GetTextColorValue(), (SNvColor{1, 1, 1, 1}));
    EXPECT_FALSE(caption->IsTextColorModified());
    EXPECT_EQ(caption->GetModifiedFlags(), 0u);
}

// Setters divide by the fill factor of 1.5 and getters multiply by it, so a value comes back as it
// was given while the style and the description hold scene units.
TEST_F(CaptionObjectTest, SizesGoInPixelsAndAreKeptInSceneUnits)
{
    MakeCaption();
    caption->SetFontSize(108);
    EXPECT_FLOAT_EQ(caption->GetStyle().fontSize, 72);
    EXPECT_EQ(Attribute(TextTrackTag(), "height"), QString("72"));
    EXPECT_FLOAT_EQ(caption->GetFontSize(), 108);
    ExpectConsistent();
    // 0.5 px would be a third of a scene unit; it is raised to the minimum of 1, which reads back
    // as 1.5 px.
    caption->SetFontSize(0.5f);
    EXPECT_FLOAT_EQ(caption->GetStyle().fontSize, 1);
    EXPECT_FLOAT_EQ(caption->GetFontSize(), 1.5f);
    ExpectConsistent();
    // A NaN is ignored: the size stays at 1, and the flag from the earlier edits stays set.
    caption->SetFontSize(std::nanf(""));
    EXPECT_FLOAT_EQ(caption->GetStyle().fontSize, 1);
    EXPECT_TRUE(caption->GetModifiedFlags() & CNvCaption::MOD_FONT_SIZE);

    EXPECT_TRUE(caption->SetOutlineWidth(6));
    // 6 px / 1.5 is 4; the radius and the shadow offset below follow the same rule, 30 to 20 and 3
    // to 2.
    EXPECT_EQ(Attribute(TextTrackTag(), "outlineWidth"), QString("4"));
    EXPECT_FLOAT_EQ(caption->GetOutlineWidth(), 6);
    EXPECT_TRUE(caption->SetBackgroundRadius(30));
    EXPECT_EQ(Attribute(TextTrackTag(), "backgroundRadius"), QString("20"));
    EXPECT_TRUE(caption->SetShadowOffset(QPointF(3, -3)));
    EXPECT_EQ(Attribute(TextTrackTag(), "shadowOffsetX"), QString("2"));
    EXPECT_EQ(Attribute(TextTrackTag(), "shadowOffsetY"), QString("-2"));
    EXPECT_TRUE(caption->SetShadowFeather(3));
    EXPECT_EQ(Attribute(TextTrackTag(), "shadowFeather"), QString("3")) << "the feather is not converted";
    ExpectConsistent();
}

// Font heights, outlines and shadow feathers asked for by a draft are kept to what a picture can
// show: the font at most 16384 px, the outline and feather at most the glyph's size (never less
// than 100 px).
TEST_F(CaptionObjectTest, SizesHaveCeilings)
{
    MakeCaption();
    // Close to the largest float. Dividing by 1.5 still leaves a value far above the ceiling, and
    // without the clamp the bounding box could overflow to infinity, which the loop below looks
    // for.
    caption->SetFontSize(3e38f);
    EXPECT_FLOAT_EQ(caption->GetStyle().fontSize, 16384);
    const CNvRectF box = caption->GetBoundingRect(false);
    for (float v : {box.left, box.top, box.right, box.bottom})
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_FALSE(box.isEmpty());
    ExpectConsistent();

    caption->SetFontSize(30); // 20 scene units
    // At 20 scene units the glyph is smaller than the floor of 100, so the floor sets the limit.
    // The setter still returns true: a clamped value counts as accepted.
    EXPECT_TRUE(caption->SetOutlineWidth(1e6f));
    EXPECT_EQ(Attribute(TextTrackTag(), "outlineWidth"), QString("100"));
    EXPECT_TRUE(caption->SetShadowFeather(1000000));
    EXPECT_EQ(Attribute(TextTrackTag(), "shadowFeather"), QString("100"));
    caption->SetFontSize(600); // 400 scene units
    // The glyph is now 400 units high and above the floor, so it sets the limit itself.
    EXPECT_TRUE(caption->SetShadowFeather(1000000));
    EXPECT_EQ(Attribute(TextTrackTag(), "shadowFeather"), QString("400"));
    ExpectConsistent();
}

TEST_F(CaptionObjectTest, BoldTwiceWritesOnceAndRecordsTheFlag)
{
    // The default style is already bold, so this test needs a style without a weight to see the
    // change from false to true.
    host.styles["plain"] = {kPlainStyle, "/packages/captionstyle/plain", 0};
    MakeCaption("Hello", VideoResolution(1280, 720), false, "plain");
    EXPECT_FALSE(caption->GetBold());
    caption->SetBold(true);
    EXPECT_EQ(Attribute(TextTrackTag(), "weight"), QString("700"));
    const QString after = Description();
    const int notified = host.notifications;
    caption->SetBold(true);
    EXPECT_EQ(Description(), after);
    // A repeated value must not reach the host: the notification count stays, as does the
    // description.
    EXPECT_EQ(host.notifications, notified);
    EXPECT_TRUE(caption->GetModifiedFlags() & CNvCaption::MOD_BOLD);
    // Turning bold off writes the regular weight explicitly and leaves no gap for a default to
    // fill.
    caption->SetBold(false);
    EXPECT_EQ(Attribute(TextTrackTag(), "weight"), QString("400"));
    ExpectConsistent();
}

// A percentage has no unit of length, so 30 is stored as 30; an absolute spacing is a length, and
// 30 px become 20 scene units. Both read back as 30.
TEST_F(CaptionObjectTest, LetterSpacingConvertsOnlyWhenAbsolute)
{
    MakeCaption();
    EXPECT_TRUE(caption->SetLetterSpacing(30));
    EXPECT_FLOAT_EQ(caption->GetStyle().letterSpacing, 30);
    EXPECT_FLOAT_EQ(caption->GetLetterSpacing(), 30);
    caption->SetLetterSpacingType(1);
    EXPECT_EQ(Attribute(TextTrackTag(), "letterSpacingType"), QString("absolute"));
    // Set again after the type changed, because the same number now means pixels.
    EXPECT_TRUE(caption->SetLetterSpacing(30));
    EXPECT_FLOAT_EQ(caption->GetStyle().letterSpacing, 20);
    EXPECT_EQ(Attribute(TextTrackTag(), "letterSpacing"), QString("20"));
    EXPECT_FLOAT_EQ(caption->GetLetterSpacing(), 30);
    // Line spacing is converted without any type being set: 9 px / 1.5 is 6.
    EXPECT_TRUE(caption->SetLineSpacing(9));
    EXPECT_EQ(Attribute(TextTrackTag(), "lineSpacing"), QString("6"));
    ExpectConsistent();
}

// A spacing from a script or a slider past its end is kept within ten glyph sizes, in the style and
// in the description alike, so the first frame never lays out text spread over billions of units.
TEST_F(CaptionObjectTest, LetterAndLineSpacingStayWithinTenGlyphSizes)
{
    MakeCaption();
    caption->SetFontSize(60);
    // 60 px are 40 scene units, below the floor of 100, so reach comes to 1000 here.
    const float glyph = caption->GetStyle().fontSize;
    const float reach = 10 * std::max(glyph, 100.f);
    EXPECT_TRUE(caption->SetLetterSpacing(1e20f));
    // In percent, 100 is the normal advance; ten more advances add 1000, whatever the font size.
    EXPECT_FLOAT_EQ(caption->GetStyle().letterSpacing, 1100) << "percentage: 100 plus ten advances";
    EXPECT_EQ(Attribute(TextTrackTag(), "letterSpacing"), QString("1100"));
    caption->SetLetterSpacingType(1);
    EXPECT_TRUE(caption->SetLetterSpacing(-1e20f));
    EXPECT_FLOAT_EQ(caption->GetStyle().letterSpacing, -reach);
    // The type is absolute now, so the limit is a length and holds in both directions: -1000 for
    // the letters here, +1000 for the lines below.
    EXPECT_TRUE(caption->SetLineSpacing(3e38f));
    EXPECT_FLOAT_EQ(caption->GetStyle().lineSpacing, reach);
    EXPECT_TRUE(caption->SetLetterSpacing(12));
    EXPECT_FLOAT_EQ(caption->GetLetterSpacing(), 12) << "an ordinary spacing is kept as given";
    ExpectConsistent();
}

// A point caption's lines break at the part of the scene its frame shows, less a twentieth on each
// side, written into its description so that the renderer and the measure read the same width; a
// new frame size rewrites it. Frame and panoramic captions keep their lines whole.
TEST_F(CaptionObjectTest, PointCaptionsBreakTheirLinesAtTheFramesWidth)
{
    host.styles["frame"] = {kFrameStyle, "/packages/captionstyle/frame", 0};
    struct SCase
    {
        const char* name;
        SNvVideoResolution video;
        bool panoramic;
        const char* style;
        // The scene width on show times 0.9: 1280 gives 1152. In portrait the fill factor is 1920
        // / 720, so 1080 px show 405 units; 405 * 0.9 is 364.5, written as 364. The 640x360 case
        // shows that the frame's shape counts and not its size in pixels.
        const char* wrapWidth; // the attribute as written
    };
    const SCase cases[] = {
        {"landscape 16:9: the whole scene shows", VideoResolution(1920, 1080), false, "", "1152"},
        {"portrait 9:16: 405 of 1280 units show", VideoResolution(1080, 1920), false, "", "364"},
        {"a small landscape frame", VideoResolution(640, 360), false, "", "1152"},
        {"a frame caption", VideoResolution(1080, 1920), false, "frame", "<absent>"},
        {"a panoramic caption", VideoResolution(1080, 1920), true, "", "<absent>"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        MakeCaption("Hello", c.video, c.panoramic, c.style);
        EXPECT_EQ(Attribute(TextTrackTag(), "wrapWidth"), QString::fromLatin1(c.wrapWidth));
        // toFloat gives 0 for the text "<absent>", so the same expected string also checks that
        // the style record has no wrap width.
        EXPECT_FLOAT_EQ(caption->GetStyle().wrapWidth, QString::fromLatin1(c.wrapWidth).toFloat()) << "0 for none";
    }
    MakeCaption("Hello", VideoResolution(1920, 1080));
    // The new resolution is followed by RefreshDescription, which rebuilds the description with
    // the new width.
    caption->SetVideoResolution(VideoResolution(1080, 1920));
    caption->RefreshDescription();
    EXPECT_EQ(Attribute(TextTrackTag(), "wrapWidth"), QString("364")) << "a new frame size";
    ExpectConsistent();
    // The text's own line breaks stay in the description as typed.
    caption->SetText("Two\nlines");
    EXPECT_EQ(caption->GetText(), QString("Two\nlines"));
    ExpectConsistent();
}

TEST_F(CaptionObjectTest, LockedFrameCaptionAlignsItsInnerText)
{
    host.styles["frame"] = {kFrameStyle, "/packages/captionstyle/frame", 0};
    MakeCaption("Hello", VideoResolution(1920, 1080), false, "frame");
    // With lockTextAlign the setter moves the inner text; the outer alignment belongs to the frame
    // and stays left. The getter reads the inner value back.
    caption->SetTextAlignment(2);
    EXPECT_EQ(Attribute(TextTrackTag(), "innerTextAlign"), QString("right"));
    EXPECT_EQ(Attribute(TextTrackTag(), "textAlign"), QString("left"));
    EXPECT_EQ(caption->GetTextAlignment(), 2);
    CapturedStderr err;
    // The style names no vertical alignment, so the getter prints its complaint and returns 5.
    EXPECT_EQ(caption->GetTextVerticalAlignment(), 5);
    EXPECT_TRUE(err.Take().contains("text vertical alignment is invalid"));
    // A frame caption is fitted into its frame: a size is refused.
    caption->SetFontSize(100);
    EXPECT_FALSE(caption->GetModifiedFlags() & CNvCaption::MOD_FONT_SIZE);
    ExpectConsistent();
}

TEST_F(CaptionObjectTest, UnchangedFamilyRecordsNothing)
{
    MakeCaption();
    caption->SetFontFamily("Noto Sans");
    EXPECT_EQ(Attribute(TextTrackTag(), "fontFamily"), QString("Noto Sans"));
    const QString before = Description();
    caption->SetText("Hello"); // unchanged too
    EXPECT_EQ(Description(), before);

    // A second caption on the same instance. The first is destroyed before this one gets its size
    // and style, so from there on a single caption works on the instance.
    CNvCaption other(instance.Get(), "x", false, false, NV_PROJ_CAPTION_OWNER_TRACK, &host);
    caption.reset();
    other.SetVideoResolution(VideoResolution(1920, 1080));
    ASSERT_TRUE(other.ApplyCaptionStylePackage("", false));
    // Writing back the family just read is no edit. If it set a flag, a later style would have its
    // own font overridden by a choice that was not made.
    other.SetFontFamily(other.GetFontFamily());
    EXPECT_EQ(other.GetModifiedFlags(), 0u);
}

TEST_F(CaptionObjectTest, RotateAndScaleAboutTheAnchorMoveNothingElse)
{
    MakeCaption();
    ASSERT_TRUE(caption->SetAnchorPoint(QPointF(30, 15)));
    ASSERT_TRUE(caption->SetCaptionTranslation(QPointF(60, -30)));
    // Placement is stored in scene units like the sizes: 60 px / 1.5 is 40, and the anchor's 15 px
    // are 10.
    EXPECT_FLOAT_EQ(float(instance->GetParamFloat("Caption TransX")), 40);
    EXPECT_FLOAT_EQ(float(instance->GetParamFloat("Caption AnchorY")), 10);
    // The place in pixels where the anchor now stands. Turning or scaling about that very point
    // must leave the translation alone, which the checks after each call confirm within rounding.
    const QPointF pivot = caption->GetAnchorPoint() + caption->GetCaptionTranslation();
    ASSERT_TRUE(caption->RotateCaption(90, pivot));
    EXPECT_FLOAT_EQ(caption->GetRotationZ(), 90);
    EXPECT_NEAR(caption->GetCaptionTranslation().x(), 60, 1e-3);
    EXPECT_NEAR(caption->GetCaptionTranslation().y(), -30, 1e-3);
    ASSERT_TRUE(caption->ScaleCaption(2, pivot));
    EXPECT_FLOAT_EQ(caption->GetScaleX(), 2);
    EXPECT_FLOAT_EQ(caption->GetScaleY(), 2);
    EXPECT_NEAR(caption->GetCaptionTranslation().x(), 60, 1e-3);
    EXPECT_NEAR(caption->GetCaptionTranslation().y(), -30, 1e-3);
    // The mask limits the check to the two flags of interest; both must be set, even though the
    // translation came out unchanged after the scaling.
    EXPECT_EQ(caption->GetModifiedFlags() & (CNvCaption::MOD_SCALE | CNvCaption::MOD_TRANSLATION),
              CNvCaption::MOD_SCALE | CNvCaption::MOD_TRANSLATION);

    // Turning about another point moves the caption so that the point stays.
    ASSERT_TRUE(caption->RotateCaption(-90, pivot + QPointF(100, 0)));
    // The anchor stood 100 to the left of the point; a quarter turn clockwise puts it 100 above.
    EXPECT_NEAR(caption->GetCaptionTranslation().x(), 60 + 100, 1e-3);
    // Relative to the point the anchor was at (-100, 0); turned by -90 degrees with y pointing up
    // it is at (0, 100). The translation therefore grows by 100 in both directions, to 160 and 70.
    EXPECT_NEAR(caption->GetCaptionTranslation().y(), -30 + 100, 1e-3);
}

TEST_F(CaptionObjectTest, ScaleFactorFollowsTheLargestScaleKeyframe)
{
    MakeCaption();
    ASSERT_TRUE(caption->SetScaleY(3));
    // A constant scale leaves the factor off; it is switched on below, once the scale has
    // keyframes.
    EXPECT_FALSE(instance->GetParamBool("Enable Caption Scale Factor"));
    struct
    {
        std::vector<double> keys;
        // The largest key decides, up to a cap: 20 is cut to 2 * 16 / 3, about 10.67, while 1.5 is
        // taken as it is.
        float factor;
    } cases[] = {{{1, 3, 20}, 2.0f * 16 / 3}, {{0.5, 1.5}, 1.5f}};
    for (const auto& c : cases) {
        // The second case has fewer keys than the first. Without this, the key of 20 at the third
        // time would stay and decide the factor again.
        instance->RemoveAllKeyFrames("Caption ScaleY");
        for (size_t i = 0; i < c.keys.size(); ++i)
            ASSERT_TRUE(instance->SetParamFloatAtTime("Caption ScaleY", int64_t(i) * 100000, c.keys[i]));
        // The keys went straight into the instance, past the caption; this setter call makes the
        // caption work out its factor from them.
        ASSERT_TRUE(caption->SetScaleY(float(c.keys[0])));
        EXPECT_TRUE(instance->GetParamBool("Enable Caption Scale Factor"));
        EXPECT_FLOAT_EQ(float(instance->GetParamFloat("Caption Scale Factor")), c.factor);
    }
}

// Getters answer with neutral values and setters refuse, while the size of the content is still
// measured and stored.
TEST_F(CaptionObjectTest, PanoramicCaptionIgnoresPlacementAndSize)
{
    MakeCaption("Hello", VideoResolution(1920, 1080), true);
    EXPECT_FLOAT_EQ(caption->GetScaleX(), 1);
    EXPECT_EQ(caption->GetAnchorPoint(), QPointF());
    EXPECT_FLOAT_EQ(caption->GetFontSize(), 0);
    // Written past the caption, so the check after the refused setter shows that the parameter was
    // left untouched and not reset.
    instance->SetParamFloat("Caption ScaleX", 2);
    EXPECT_FALSE(caption->SetScaleX(3));
    EXPECT_FLOAT_EQ(float(instance->GetParamFloat("Caption ScaleX")), 2);
    EXPECT_FALSE(caption->SetCaptionTranslation(QPointF(1, 1)));
    caption->SetFontSize(50);
    EXPECT_EQ(caption->GetModifiedFlags(), 0u);
    EXPECT_TRUE(instance->GetParamBool("Is Panoramic Caption"));
    // Its content size is measured with every build.
    EXPECT_GT(instance->GetParamFloat("Caption Original Content Width"), 0);
    EXPECT_GT(instance->GetParamFloat("Caption Original Content Height"), 0);
}

// Without an instance there is nothing to read or write: setters do nothing or return false, and
// getters give neutral values such as a scale of 1 and a size of 0.
TEST_F(CaptionObjectTest, DetachedCaptionDoesNothing)
{
    CNvCaption detached(nullptr, "x", false, false, NV_PROJ_CAPTION_OWNER_TRACK, &host);
    detached.SetBold(true);
    detached.SetFontSize(50);
    EXPECT_FALSE(detached.SetLetterSpacing(2));
    EXPECT_FALSE(detached.ApplyCaptionStyle("", false));
    EXPECT_EQ(detached.GetModifiedFlags(), 0u);
    EXPECT_FLOAT_EQ(detached.GetFontSize(), 0);
    EXPECT_FLOAT_EQ(detached.GetScaleX(), 1);
    EXPECT_EQ(detached.GetDescription(), QString());
}

// Goes through a style change that keeps the user's edits, one that discards them, and one that
// fails.
TEST_F(CaptionObjectTest, KeptPropertiesSurviveAnotherStyle)
{
    host.styles["plain"] = {kPlainStyle, "/packages/captionstyle/plain", 0};
    MakeCaption();
    caption->SetFontSize(100);
    caption->SetItalic(true);
    caption->SetTextColorValue({1, 0, 0, 1});
    caption->SetDrawOutline(true);
    ASSERT_TRUE(caption->ApplyCaptionStyle("plain", true));
    EXPECT_EQ(caption->GetCaptionStyleId(), QString("plain"));
    // The resource folder moves with the style, so relative paths in the new description resolve
    // inside the new package.
    EXPECT_EQ(instance->GetParamString("Resource Dir"), QString("/packages/captionstyle/plain"));
    const QString tag = TextTrackTag();
    // 100 px / 1.5, written with six significant digits; it replaces the plain style's height of
    // 50.
    EXPECT_EQ(Attribute(tag, "height"), QString("66.6667"));
    EXPECT_EQ(Attribute(tag, "italic"), QString("1"));
    EXPECT_EQ(Attribute(tag, "color"), QString("1,0,0,1"));
    EXPECT_EQ(Attribute(tag, "drawOutline"), QString("1"));
    EXPECT_EQ(caption->GetTextColorValue(), (SNvColor{1, 0, 0, 1}));
    ExpectConsistent();

    // Without keep the package's size stands and the scale keeps the visible size.
    ASSERT_TRUE(caption->ApplyCaptionStyle("", false));
    // The edits are dropped, so the height is the default style's own again. The scale of 67 / 72,
    // about 0.93, makes up for the difference on screen.
    EXPECT_EQ(Attribute(TextTrackTag(), "height"), QString("72"));
    // The kept size was read back as a whole 67.
    EXPECT_NEAR(caption->GetScaleY(), 67.0f / 72, 1e-4);
    ExpectConsistent();

    // A style that is not there changes nothing.
    const QString before = Description();
    CapturedStderr err;
    // The host knows no style by this id; the lookup fails before the current description is
    // touched, even with keep asked for.
    EXPECT_FALSE(caption->ApplyCaptionStyle("missing", true));
    EXPECT_TRUE(err.Take().contains("Invalid caption style package id missing"));
    EXPECT_EQ(Description(), before);
}

TEST_F(CaptionObjectTest, ModularCaptionRefusesStyles)
{
    // Set before MakeCaption, since the caption learns from the host whether it is modular when it
    // is built.
    host.modular = true;
    MakeCaption();
    EXPECT_TRUE(instance->GetParamBool("Is Modular Caption"));
    CapturedStderr err;
    EXPECT_FALSE(caption->ApplyCaptionStyle("", false));
    EXPECT_TRUE(err.Take().contains("You can't apply caption style to a modular caption!"));
}

TEST_F(CaptionObjectTest, TimeRangeRetimesTheDescription)
{
    MakeCaption();
    host.durationMs = 5000;
    // The same length in two units: the host answers in milliseconds and this call takes
    // microseconds, so both must be changed together.
    caption->OnTimeRangeChanged(5000000);
    EXPECT_EQ(Attribute(TextTrackTag(), "clipDuration"), QString("5000"));
    ExpectConsistent();
}

// Going from landscape to portrait changes the fill factor from 1.5 to 1920 / 720, about 2.67, the
// larger of the two ratios between frame and scene. The centre must hold its place in pixels while
// the size holds in scene units.
TEST_F(CaptionObjectTest, ResizeKeepsTheCentreInPixelsAndTheUsersLook)
{
    MakeCaption();
    caption->SetFontSize(90);
    caption->SetTextColorValue({0, 1, 0, 1});
    ASSERT_TRUE(caption->SetCaptionTranslation(QPointF(300, -150)));
    const CNvRectF before = caption->GetBoundingRect(false);
    ASSERT_FALSE(before.isEmpty());
    const float fontSize = caption->GetStyle().fontSize;

    caption->SetVideoResolution(VideoResolution(1080, 1920));
    caption->RefreshDescription();
    ExpectConsistent();
    EXPECT_NEAR(caption->GetFillFactor(), 1920.0f / 720, 1e-4);
    const CNvRectF after = caption->GetBoundingRect(false);
    EXPECT_NEAR((after.left + after.right) / 2, (before.left + before.right) / 2, 0.05);
    EXPECT_NEAR((after.top + after.bottom) / 2, (before.top + before.bottom) / 2, 0.05);
    // 90 px were 60 scene units, and 60 they remain; in pixels the text grows to 160.
    EXPECT_FLOAT_EQ(caption->GetStyle().fontSize, fontSize);
    EXPECT_EQ(caption->GetTextColorValue(), (SNvColor{0, 1, 0, 1}));
    // The mask keeps the low 24 bits. Exactly the three edits made above may be set there, so the
    // rebuild has added no edit of its own.
    EXPECT_EQ(caption->GetModifiedFlags() & 0xFFFFFF,
              CNvCaption::MOD_FONT_SIZE | CNvCaption::MOD_TEXT_COLOR | CNvCaption::MOD_TRANSLATION)
        << "the override is undone";
}

TEST_F(CaptionObjectTest, PositionedStyleResetsPlacementOnlyWhenItIsNew)
{
    host.styles["placed"] = {kPositionedStyle, "/packages/captionstyle/placed", 0};
    // The same body under another id: the caption has to tell a new style by its id, not by its
    // content.
    host.styles["placed2"] = {kPositionedStyle, "/packages/captionstyle/placed2", 0};
    MakeCaption();
    ASSERT_TRUE(caption->SetCaptionTranslation(QPointF(90, 90)));
    ASSERT_TRUE(caption->ApplyCaptionStyle("placed", true));
    // The user's placement gives way to the style's own even though the edits are kept, because
    // the style is position-sensitive and new.
    EXPECT_EQ(caption->GetCaptionTranslation(), QPointF(0, 0));

    ASSERT_TRUE(caption->SetCaptionTranslation(QPointF(90, 30)));
    // Keyframes go with the placement: the rebuild below must keep them, and the next new style
    // must remove them.
    ASSERT_TRUE(instance->SetParamFloatAtTime("Caption RotZ", 0, 10));
    ASSERT_TRUE(instance->SetParamFloatAtTime("Caption RotZ", 100000, 20));
    // A rebuild of the same style (a new duration, a new video size) keeps them.
    caption->RefreshDescription();
    EXPECT_NEAR(caption->GetCaptionTranslation().x(), 90, 0.01);
    EXPECT_NEAR(caption->GetCaptionTranslation().y(), 30, 0.01);
    EXPECT_TRUE(instance->HasKeyFrames("Caption RotZ"));

    ASSERT_TRUE(caption->ApplyCaptionStyle("placed2", true));
    EXPECT_EQ(caption->GetCaptionTranslation(), QPointF(0, 0));
    EXPECT_FALSE(instance->HasKeyFrames("Caption RotZ"));
    ExpectConsistent();
}

TEST_F(CaptionObjectTest, ColourNeverSetComesFromTheDescription)
{
    host.styles["plain"] = {kPlainStyle, "/packages/captionstyle/plain", 0};
    MakeCaption("Hello", VideoResolution(1920, 1080), false, "plain");
    // The plain style names no colour, so the getter answers with opaque white.
    EXPECT_EQ(caption->GetTextColorValue(), (SNvColor{1, 1, 1, 1}));
    // One bad value of each kind: above the range goes to 1, below it to 0, and NaN to 0 as well.
    // The valid alpha passes unchanged.
    caption->SetTextColorValue({2, -1, std::nanf(""), 0.5f});
    EXPECT_EQ(caption->GetTextColorValue(), (SNvColor{1, 0, 0, 0.5f})) << "kept within 0..1";
    EXPECT_EQ(Attribute(TextTrackTag(), "color"), QString("1,0,0,0.5"));
}

// The default description that fades keeps its fade through the first build and every rebuild:
// the text track's transform effect with its opacity keys, whatever the caption's length.
TEST_F(CaptionObjectTest, DefaultFadeSurvivesBuildsAndRebuilds)
{
    // The interval between the keys at 500 and 501 is the part that repeats, which stretches the
    // opaque middle to the caption's length. The 500 ms after it fade out, so the keys themselves
    // need no change when the length does.
    const QString fade = "intervalRepeat 1 -500 | 0=0 500=1 501=1 1001=0";
    host.fadeDefault = true;
    // Checked at the source first, so that a later failure points to the building and not to the
    // description it started from.
    ASSERT_EQ(TextTrackFade(host.GetDefaultDescription()), fade) << "the embedded description";
    MakeCaption(QString::fromUtf8("Hello 世界"));
    EXPECT_EQ(TextTrackFade(Description()), fade) << Description().toStdString();
    EXPECT_EQ(Attribute(TextTrackTag(), "clipDuration"), QString("3000"));

    caption->SetText("Bye");
    caption->SetTextColorValue({1, 0, 0, 1});
    caption->SetFontSize(90);
    EXPECT_EQ(TextTrackFade(Description()), fade) << "after the setters";
    caption->SetVideoResolution(VideoResolution(1080, 1920));
    caption->RefreshDescription();
    EXPECT_EQ(TextTrackFade(Description()), fade) << "after a rebuild that keeps the edits";
    // The new length must alter the clipDuration and leave the fade's keys as they are.
    host.durationMs = 1200;
    caption->OnTimeRangeChanged(1200000);
    EXPECT_EQ(TextTrackFade(Description()), fade) << "after a new length";
    EXPECT_EQ(Attribute(TextTrackTag(), "clipDuration"), QString("1200"));
    ASSERT_TRUE(caption->ApplyCaptionStyle(QString(), true));
    EXPECT_EQ(TextTrackFade(Description()), fade) << "after the default style again";
    ExpectConsistent();

    // Evaluated over the caption's 1.2 s, the text fades in over the first half second and out
    // over the last.
    CNvStoryboardParseContext context;
    QXmlStreamReader reader(Description());
    // The parser is handed a reader that already stands on the storyboard's start element, past
    // the XML declaration.
    while (!reader.atEnd() && !(reader.isStartElement() && reader.name() == QLatin1String("storyboard")))
        reader.readNext();
    std::unique_ptr<CNvStoryboardDescription> parsed(ParseStoryboardDescription(&context, &reader, 0));
    ASSERT_TRUE(parsed);
    SNvStoryboardCaptionWindow window;
    // The window has to match the 1200 ms set above, because the fade-out is counted back from its
    // end.
    window.end = 1200;
    // Time in milliseconds and expected opacity. The fade-in gives 250 / 500 = 0.5; the fade-out
    // starts at 700, so 950 gives (1200 - 950) / 500 = 0.5 and 1190 gives 10 / 500 = 0.02.
    const std::pair<double, double> opacities[] = {{0, 0}, {250, 0.5}, {600, 1}, {950, 0.5}, {1190, 0.02}};
    for (const auto& at : opacities) {
        SCOPED_TRACE(at.first);
        CNvList<SNvStoryboardLayerEntry> layers;
        parsed->BuildLayerList(at.first, &window, 1, 1, nullptr, &layers);
        const SNvStoryboardLayer* text = nullptr;
        // The text layer is the one with a text style. The pointer refers to a layer in the list,
        // so the opacity is read before the layers are freed.
        for (const SNvStoryboardLayerEntry& entry : layers)
            if (entry.layer && entry.layer->textStyle)
                text = entry.layer;
        ASSERT_NE(text, nullptr);
        EXPECT_NEAR(text->opacity, at.second, 0.01);
        NvFreeStoryboardLayers(&layers);
    }
    parsed->Destroy();
}

// Reading a caption description's text track into the style record, and the single-attribute
// readers used while a description is rebuilt.

#include "engine/captions/nv_caption_style_info.h"
#include "engine/captions/nv_caption_text_style.h"
#include "engine/text/nv_storyboard_caption_complex_render.h"
#include "tests/support/capture_stderr.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using vantrel::test::CapturedStderr;

namespace {

// Wraps the attributes in a lone textTrack element and parses it into a fresh record. The
// storyboard argument must be an opening tag, since the closing tag is added here.
SNvCaptionTextStyle StyleOfTrack(const QString& textTrackAttributes,
                                 const QString& storyboard = "<storyboard>")
{
    SNvCaptionTextStyle style;
    NvParseCaptionStyleDescription(storyboard + "<textTrack " + textTrackAttributes + "/></storyboard>",
                                   &style);
    return style;
}

} // namespace

TEST(CaptionStyleReader, DefaultsWithoutStoryboardOrTextTrack)
{
    // The second input has a scene width but no text track, and its width of 10 is dropped as
    // well: the result is the default 1280.
    const QString inputs[] = {"<textTrack height=\"30\" fontFamily=\"X\"/>",
                              "<storyboard sceneWidth=\"10\"/>", ""};
    for (const QString& in : inputs) {
        SNvCaptionTextStyle style;
        // Values other than the defaults go in first, so the checks prove that the parser resets
        // the record and does not merely leave it alone.
        style.fontSize = 10;
        style.sceneWidth = 5;
        NvParseCaptionStyleDescription(in, &style);
        EXPECT_TRUE(style.SameParsedFields(SNvCaptionTextStyle())) << in.toStdString();
        // The literal numbers pin the defaults themselves. Comparing with a default record alone
        // would still pass if those defaults changed.
        EXPECT_EQ(style.sceneWidth, 1280);
        EXPECT_EQ(style.sceneHeight, 720);
        EXPECT_FLOAT_EQ(style.fontSize, 72);
    }
}

// Each row gives the attributes of one text track and a predicate on the parsed record. Rows share
// no state, so they can be added or reordered freely.
TEST(CaptionStyleReader, FieldsFromTheTextTrack)
{
    // Numbers are converted on the way in. A height of 35.5 becomes 36 and 71.4 becomes 71, while
    // an empty height becomes 0 and not the default 72. Weight 700 is stored as 75 and 300 as 25;
    // bold alone gives 75 but loses to an explicit weight.
    struct
    {
        // Percentage letter spacing is bounded around its neutral value of 100. At height 40 the
        // reach is 1000 either way, so the range is -900 to 1100: 1e20 ends at 1100 and -950 is
        // raised to -900. Line spacing is bounded around 0, so 999 stays. At height 400 absolute
        // spacing reaches ten times 400, which gives -4000.
        const char* attributes;
        // Alignment codes differ between attributes: left is 1 and right is 2 for alignX, but left
        // is 0, center 1 and right 2 for textAlign. An unknown innerTextAlign takes the value of
        // textAlign, and an unknown textVertAlign gives 5.
        std::function<bool(const SNvCaptionTextStyle&)> check;
        // Printed on failure, since a false predicate does not say which row or field was wrong.
        const char* what;
    } cases[] = {
        {"frameCaption=\"0\" posX=\"10\" alignX=\"left\" frameLeft=\"-300\"",
         [](const SNvCaptionTextStyle& s) {
             // With frameCaption off, frameLeft is not read and the frame keeps its default left
             // of -200 and top of 50.
             return s.posX == 10 && s.alignX == 1 && s.frame.left == -200 && s.frame.top == 50;
         },
         "point caption ignores the frame"},
        {"frameCaption=\"1\" frameLeft=\"-300\" textFrameTop=\"80\" posX=\"10\" alignY=\"top\"",
         [](const SNvCaptionTextStyle& s) {
             // The reverse case: the frame values are taken, while posX and alignY stay 0 although
             // the track sets both.
             return s.frame.left == -300 && s.textFrame.top == 80 && s.posX == 0 && s.alignY == 0;
         },
         "frame caption ignores the point"},
        {"frameCaption=\"1\" textVertAlign=\"middle\"",
         [](const SNvCaptionTextStyle& s) { return s.textVertAlign == 5; }, "unknown vertical alignment"},
        {"frameCaption=\"1\" textVertAlign=\"top\"",
         [](const SNvCaptionTextStyle& s) { return s.textVertAlign == 3; }, "top"},
        {"alignY=\"bottom\" alignX=\"right\"",
         [](const SNvCaptionTextStyle& s) { return s.alignY == 1 && s.alignX == 2; }, "point alignment"},
        {"height=\"35.5\"", [](const SNvCaptionTextStyle& s) { return s.fontSize == 36; }, "height rounds"},
        {"height=\"71.4\"", [](const SNvCaptionTextStyle& s) { return s.fontSize == 71; },
         "height rounds down"},
        {"height=\"\"", [](const SNvCaptionTextStyle& s) { return s.fontSize == 0; }, "empty height"},
        {"weight=\"700\"", [](const SNvCaptionTextStyle& s) { return s.weight == 75; }, "css weight"},
        {"bold=\"1\"", [](const SNvCaptionTextStyle& s) { return s.weight == 75; }, "bold"},
        {"weight=\"300\" bold=\"1\"", [](const SNvCaptionTextStyle& s) { return s.weight == 25; },
         "weight wins"},
        {"letterSpacingType=\"absolute\"",
         [](const SNvCaptionTextStyle& s) { return s.letterSpacingType == 1 && s.letterSpacing == 0; },
         "absolute without spacing"},
        {"", [](const SNvCaptionTextStyle& s) { return s.letterSpacingType == 0 && s.letterSpacing == 100; },
         "no spacing"},
        // Spacing reaches ten glyph sizes either way (ten times 100 units for small text), whatever a
        // draft or a package says.
        {"height=\"40\" letterSpacing=\"1e20\" lineSpacing=\"-1e20\"",
         [](const SNvCaptionTextStyle& s) { return s.letterSpacing == 1100 && s.lineSpacing == -1000; },
         "percentage spacing and line spacing bounded"},
        {"height=\"400\" letterSpacingType=\"absolute\" letterSpacing=\"-1e20\" lineSpacing=\"1e20\"",
         [](const SNvCaptionTextStyle& s) { return s.letterSpacing == -4000 && s.lineSpacing == 4000; },
         "absolute spacing bounded by the glyph size"},
        {"height=\"40\" letterSpacing=\"-950\" lineSpacing=\"999\"",
         [](const SNvCaptionTextStyle& s) { return s.letterSpacing == -900 && s.lineSpacing == 999; },
         "spacing inside the bound stays"},
        {"textAlign=\"right\"", [](const SNvCaptionTextStyle& s) { return s.innerTextAlign == 2; },
         "inner follows align"},
        {"textAlign=\"right\" innerTextAlign=\"justify\"",
         [](const SNvCaptionTextStyle& s) { return s.innerTextAlign == 2 && s.textAlign == 2; },
         "unknown inner"},
        {"textAlign=\"center\" innerTextAlign=\"left\"",
         [](const SNvCaptionTextStyle& s) { return s.innerTextAlign == 0 && s.textAlign == 1; }, "inner set"},
        {"paddingFontSizeRatio=\"0.3\"",
         [](const SNvCaptionTextStyle& s) { return s.paddingFontSizeRatio == 0.3f; }, "padding"},
        {"", [](const SNvCaptionTextStyle& s) { return s.paddingFontSizeRatio == 0.15f; }, "default padding"},
        {"fontFamily=\"Noto Sans\" italic=\"yes\" underline=\"1\" verticalLayout=\"true\" posSensitive=\"1\" "
         "charAnimation=\"1\" lockTextAlign=\"1\" hasConstraint=\"1\" useTypographicConstraint=\"1\" "
         "frameBounding=\"a:b:c:d\" lineSpacing=\"4\"",
         [](const SNvCaptionTextStyle& s) {
             // The values "yes", "true" and "1" all read as true. The frameBounding text is kept
             // as it is, without being split or checked.
             return s.fontFamily == "Noto Sans" && s.italic && s.underline && s.verticalLayout &&
                    s.posSensitive && s.charAnimation && s.lockTextAlign && s.hasConstraint &&
                    s.useTypographicConstraint && s.frameBounding == "a:b:c:d" && s.lineSpacing == 4;
         },
         "flags"},
        // A '>' in a value does not end the tag early and lose the attributes behind it.
        {"source=\"a > b\" height=\"40\"", [](const SNvCaptionTextStyle& s) { return s.fontSize == 40; },
         "quoted '>'"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(c.check(StyleOfTrack(c.attributes))) << c.what;
}

TEST(CaptionStyleReader, SceneSizeAndComplexRender)
{
    // An attribute that is present but not a number reads as 0. The default of 720 applies only
    // when sceneHeight is absent.
    const SNvCaptionTextStyle scene =
        StyleOfTrack("", "<storyboard sceneWidth=\"1920\" sceneHeight=\"abc\">");
    EXPECT_EQ(scene.sceneWidth, 1920);
    EXPECT_EQ(scene.sceneHeight, 0);

    SNvCaptionTextStyle style;
    NvParseCaptionStyleDescription("<storyboard><textTrack><complexRender refFontHeight=\"20\"><layer/>"
                                   "</complexRender></textTrack></storyboard>",
                                   &style);
    // Must be an ASSERT, because the next lines dereference the pointer.
    ASSERT_TRUE(style.complexRender);
    EXPECT_EQ(style.complexRender->LayerCount(), 1);
    EXPECT_FLOAT_EQ(style.complexRender->refFontHeight, 20);
    // The complexRender element is never closed here. The record still holds the render from the
    // first parse, so a null pointer afterwards shows that the old one was dropped and no partial
    // one was put in its place.
    NvParseCaptionStyleDescription("<storyboard><textTrack><complexRender><layer/></textTrack></storyboard>",
                                   &style);
    EXPECT_FALSE(style.complexRender);
}

TEST(CaptionStyleReader, ParsingAgainResetsButKeepsTheCaptionsOwnFields)
{
    SNvCaptionTextStyle style =
        StyleOfTrack("height=\"20\" italic=\"1\" frameCaption=\"1\" frameLeft=\"-1\"");
    // The transform has no attribute in the description, so it is set by hand and has to survive
    // the second parse.
    style.textTransform.translate(5, 6);
    NvParseCaptionStyleDescription("<storyboard><textTrack/></storyboard>", &style);
    // This passes although the transform differs from a default record, because SameParsedFields
    // leaves the transform out of the comparison.
    EXPECT_TRUE(style.SameParsedFields(SNvCaptionTextStyle()));
    EXPECT_FLOAT_EQ(style.textTransform.dx(), 5);
    EXPECT_FLOAT_EQ(style.textTransform.dy(), 6);
}

TEST(CaptionStyleReader, SingleAttributeReaders)
{
    // Three inputs tell the cases apart: attributes absent, present but empty, and present with a
    // value.
    const QString none = "<storyboard><textTrack/></storyboard>";
    const QString empty = "<storyboard><textTrack color=\"\" backgroundRadius=\"\" outlineColor=\"\" "
                          "outlineWidth=\"\" shadowFeather=\"\"/></storyboard>";
    const QString set =
        "<storyboard><textTrack color=\"1,0,0,1\" secondaryColor=\"0,1,0,1\" "
        "backgroundColor=\"0,0,0,0.5\" backgroundRadius=\"4\" letterSpacing=\"3\" drawOutline=\"1\" "
        "outlineColor=\"1,1,0,1\" outlineWidth=\"6\" drawShadow=\"yes\" shadowOffsetX=\"1\"/>"
        "</storyboard>";
    EXPECT_EQ(NvParseCaptionTextColor(none), (SNvColor{1, 1, 1, 1}));
    // For the text color and the background radius, empty means the same as absent. The outline
    // and shadow readers below treat empty differently.
    EXPECT_EQ(NvParseCaptionTextColor(empty), (SNvColor{1, 1, 1, 1}));
    EXPECT_EQ(NvParseCaptionTextColor(set), (SNvColor{1, 0, 0, 1}));
    EXPECT_EQ(NvGetCaptionSecondaryColor(none), (SNvColor{0, 0, 1, 1}));
    EXPECT_EQ(NvGetCaptionSecondaryColor(set), (SNvColor{0, 1, 0, 1}));
    EXPECT_EQ(NvGetCaptionBackgroundColor(set), (SNvColor{0, 0, 0, 0.5f}));
    EXPECT_FLOAT_EQ(NvGetCaptionBackgroundRadius(empty), 10);
    EXPECT_FLOAT_EQ(NvGetCaptionBackgroundRadius(set), 4);
    EXPECT_FLOAT_EQ(NvGetCaptionLetterSpacing(set), 3);
    // The default letter spacing depends on its type: 100 for a percentage, which is the neutral
    // value, and 0 for absolute spacing.
    EXPECT_FLOAT_EQ(NvGetCaptionLetterSpacing(none), 100);
    EXPECT_FLOAT_EQ(
        NvGetCaptionLetterSpacing("<storyboard><textTrack letterSpacingType=\"absolute\"/></storyboard>"), 0);

    // Starts as true so that the false expected below can only come from the reader. The width
    // starts at 0 for the same reason, as its default is 2.
    bool draw = true;
    SNvColor color;
    float width = 0;
    NvParseCaptionOutline(none, &draw, &color, &width);
    EXPECT_FALSE(draw);
    EXPECT_EQ(color, (SNvColor{0, 0, 0, 1}));
    EXPECT_FLOAT_EQ(width, 2);
    // Present but empty is parsed, not defaulted.
    NvParseCaptionOutline(empty, &draw, &color, &width);
    EXPECT_EQ(color, (SNvColor{0, 0, 0, 0}));
    EXPECT_FLOAT_EQ(width, 0);
    // An output the caller does not want may be null; here the color is skipped and the others are
    // still written.
    NvParseCaptionOutline(set, &draw, nullptr, &width);
    EXPECT_TRUE(draw);
    EXPECT_FLOAT_EQ(width, 6);

    float offsetX = 0, offsetY = 0, feather = 0;
    NvParseCaptionShadow(none, &draw, &color, &offsetX, &offsetY, &feather);
    EXPECT_FALSE(draw);
    EXPECT_EQ(color, (SNvColor{0.5f, 0.5f, 0.5f, 0.5f}));
    EXPECT_FLOAT_EQ(offsetX, 10);
    EXPECT_FLOAT_EQ(offsetY, -10);
    EXPECT_FLOAT_EQ(feather, 5);
    NvParseCaptionShadow(set, &draw, nullptr, &offsetX, nullptr, nullptr);
    EXPECT_TRUE(draw);
    EXPECT_FLOAT_EQ(offsetX, 1);
    // Feather still holds 5 from the first shadow call, since the second one passed null for it.
    // Reading 0 therefore shows that the empty attribute was parsed.
    NvParseCaptionShadow(empty, nullptr, nullptr, nullptr, nullptr, &feather);
    EXPECT_FLOAT_EQ(feather, 0);
}

TEST(CaptionStyleInfoReader, MissingBadAndMinimalFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Writes a file into the temporary directory and returns its full path. The file is closed
    // when the lambda returns, so the body is flushed before the reader opens it.
    auto write = [&dir](const char* name, const QByteArray& body) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(body);
        return f.fileName();
    };
    // Installed before the first read, because the two failing reads are also checked for the
    // message they print.
    CapturedStderr err;
    SNvCaptionStyleInfo info;
    const QString missing = dir.filePath("missing.xml");
    EXPECT_FALSE(NvReadCaptionStyleInfo(missing, &info));
    EXPECT_TRUE(err.Take().contains(("Failed to open " + missing).toUtf8()));

    // A bad uuid fails the whole read, even though the version beside it is valid.
    EXPECT_FALSE(
        NvReadCaptionStyleInfo(write("bad.xml", "<captionStyleInfo uuid=\"nope\" version=\"3\"/>"), &info));
    EXPECT_TRUE(err.Take().contains("Invalid uuid!"));

    // A separate record, so nothing left by the failed reads can affect the checks. The uuid is
    // accepted in braces, a missing version reads as 0 without failing, and the aspect ratio stays
    // a string.
    SNvCaptionStyleInfo good;
    EXPECT_TRUE(NvReadCaptionStyleInfo(
        write("good.xml", "<captionStyleInfo uuid=\"{6F9619FF-8B86-D011-B42D-00C04FC964FF}\" "
                          "supportedAspectRatio=\"1\"/>"),
        &good));
    EXPECT_EQ(good.version, 0);
    EXPECT_EQ(good.supportedAspectRatio, QString("1"));
    // Only the root element counts.
    SNvCaptionStyleInfo nested;
    EXPECT_FALSE(NvReadCaptionStyleInfo(
        write("nested.xml", "<r><captionStyleInfo uuid=\"6F9619FF-8B86-D011-B42D-00C04FC964FF\"/></r>"),
        &nested));
}

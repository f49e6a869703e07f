// The text work behind animated stickers: reading a package's sticker description, computing
// "stickerConstraint" values from the sticker's rectangle, rewriting animation fragments for the
// sticker's timing and folder, splicing them into one "trackGroup", fill factors and the bounding
// of in- and out-animation timings. Package texts are outside input: malformed ones are refused
// whole, paths stay inside their folders, and nothing written is out of range or not finite.

#include "engine/captions/nv_sticker_description.h"
#include "engine/foundation/nv_xml_markup_scan.h"
#include "engine/project/nv_proj_utils.h"
#include "tests/support/capture_stderr.h"

#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vantrel::test;

namespace {

// The attribute of the first element of that name, or "<none>" when there is no such attribute.
QString AttributeOf(const QString& text, const QString& element, const QString& attribute)
{
    QXmlStreamReader reader(text);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == element) {
            const QXmlStreamAttributes attributes = reader.attributes();
            return attributes.hasAttribute(attribute) ? attributes.value(attribute).toString()
                                                      : QStringLiteral("<none>");
        }
    }
    return QStringLiteral("<no element>");
}

TEST(StickerDescriptionReader, ReadsGeometryDurationAndSound)
{
    struct
    {
        const char* what;
        const char* description;
        const char* folder;
        bool result;
        float sceneWidth;
        int64_t duration;
        const char* audio;
        bool repeat;
    } cases[] = {
        {"scene width and duration alone", "<storyboard sceneWidth=\"1920\" stickerDuration=\"2500\"></storyboard>",
         "F", true, 1920.0f, 2500, "", false},
        {"no root", "<board sceneWidth=\"1920\"/>", "F", false, 1280.0f, 4000, "", false},
        {"sound with repeat", "<storyboard><audioTrack source=\"a.mp3\" repeat=\"true\"/></storyboard>", "F",
         true, 1280.0f, 4000, "F/a.mp3", true},
        {"sound without a folder", "<storyboard><audioTrack source=\"a.mp3\" repeat=\"true\"/></storyboard>", "",
         true, 1280.0f, 4000, "/a.mp3", true},
        {"repeat without a sound", "<storyboard><audioTrack repeat=\"true\"/></storyboard>", "F", true, 1280.0f, 4000,
         "", false},
        {"sound outside the package", "<storyboard><audioTrack source=\"../b/x.mp3\" repeat=\"1\"/></storyboard>",
         "/p/F", true, 1280.0f, 4000, "", false},
        {"sound far outside the package",
         "<storyboard><audioTrack source=\"s/../../../etc/x\" repeat=\"1\"/></storyboard>", "/p/F", true, 1280.0f,
         4000, "", false},
        {"sound in a sub-folder", "<storyboard><audioTrack source=\"s/./x.mp3\"/></storyboard>", "/p/F", true,
         1280.0f, 4000, "/p/F/s/./x.mp3", false},
        {"not a number", "<storyboard sceneWidth=\"wide\" stickerDuration=\"long\"></storyboard>", "", true, 0.0f,
         0, "", false},
        {"not finite", "<storyboard sceneWidth=\"nan\"></storyboard>", "", true, 0.0f, 4000, "", false},
        {"a '>' inside a value", "<storyboard note=\"a>b\" sceneWidth=\"640\"></storyboard>", "", true, 640.0f, 4000,
         "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SNvAnimatedStickerInfo info;
        CapturedStderr err;
        EXPECT_EQ(NvReadAnimatedStickerDescription(c.description, c.folder, &info), c.result);
        EXPECT_FLOAT_EQ(info.sceneWidth, c.sceneWidth);
        EXPECT_FLOAT_EQ(info.sceneHeight, 720.0f);
        EXPECT_FLOAT_EQ(info.width, 100.0f);
        EXPECT_EQ(info.duration, c.duration);
        EXPECT_EQ(info.audioFile, QString(c.audio));
        EXPECT_EQ(info.repeat, c.repeat);
        const QByteArray log = err.Take();
        EXPECT_EQ(log.contains("outside its package folder"), QString(c.what).contains("outside")) << log.constData();
    }
}

// An element with more attributes than any description uses is refused before the stream reader
// (whose duplicate check costs the square of the count) sees it.
TEST(StickerDescriptionReader, ElementsWithTooManyAttributesAreRefused)
{
    QString attributes;
    for (int i = 0; i <= kNvXmlMaxAttributes; ++i)
        attributes += QStringLiteral(" a%1=\"%1\"").arg(i);
    const QString wide = "<storyboard sceneWidth=\"1920\"" + attributes + "></storyboard>";
    CapturedStderr err;
    SNvAnimatedStickerInfo info;
    EXPECT_FALSE(NvReadAnimatedStickerDescription(wide, "F", &info));
    EXPECT_FLOAT_EQ(info.sceneWidth, 1280.0f);
    bool ok = true;
    EXPECT_EQ(NvApplyStickerConstraints(wide, CNvRectF(0, 10, 10, 0), &ok), wide);
    EXPECT_FALSE(ok);
    CNvString rewritten = "untouched";
    EXPECT_FALSE(NvRewriteStickerAnimationFragment(wide, SNvStickerFragmentRewrite(), &rewritten));
    EXPECT_EQ(rewritten, QString("untouched"));
    EXPECT_FALSE(NvIsWellFormedXml(wide));
    CNvHash<CNvString, CNvString> read;
    NvParseXmlElementAttributes(read, wide, {QStringLiteral("sceneWidth")});
    EXPECT_TRUE(read.isEmpty());
    EXPECT_EQ(err.Take().count("an element at line 1 has more than 1024 attributes"), 5);
}

// A transform effect with constraints holding one key with the given constraint.
QString ConstrainedKey(const QString& constraint, bool hasConstraint = true)
{
    return QStringLiteral("<storyboard><effect name=\"transform\" hasConstraint=\"%1\"><param name=\"transX\">"
                          "<key time=\"0\" stickerConstraint=\"%2\"/></param></effect></storyboard>")
        .arg(hasConstraint ? "true" : "false", constraint);
}

TEST(StickerConstraints, KeysTakeTheirValueFromTheStickerRectangle)
{
    const CNvRectF rect(-50.0f, 80.0f, 50.0f, -80.0f);
    struct
    {
        const char* constraint;
        const char* value; // what the key's "value" becomes
    } cases[] = {
        {"sl+10", "-40"}, {"sw/2", "50"},   {"svc", "0"},       {"shc*3", "0"},      {"sl+", "-50"},
        {"st-0.5", "79.5"}, {"sh", "160"},  {"sr*1e6", "5e+07"}, {"sl/3", "-16.6667"},
        // Invalid ones keep their text, now under "value".
        {"sx", "sx"},     {"sl%3", "sl%3"}, {"sl:sr", "sl:sr"}, {"", ""},
        // A division by zero is no value: it is not written as "inf".
        {"sw/0", "sw/0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.constraint);
        bool ok = false;
        CapturedStderr quiet;
        const QString out = NvApplyStickerConstraints(ConstrainedKey(c.constraint), rect, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(AttributeOf(out, "key", "value"), QString(c.value)) << out.toStdString();
        EXPECT_EQ(AttributeOf(out, "key", "stickerConstraint"), QString("<none>"));
        EXPECT_EQ(AttributeOf(out, "key", "time"), QString("0"));
        EXPECT_FALSE(out.contains("inf")) << out.toStdString();
    }
}

TEST(StickerConstraints, TracksKeysOutsideConstraintsAndBrokenText)
{
    const CNvRectF rect(-50.0f, 80.0f, 50.0f, -80.0f);
    bool ok = false;
    // A track places itself by four terms, whatever the effects around it.
    const QString track = NvApplyStickerConstraints(
        "<storyboard><track centerX=\"9\" width=\"9\" stickerConstraint=\"sl:sr:sb:st\" source=\"a.png\"/></storyboard>",
        rect, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(AttributeOf(track, "track", "centerX"), "0");
    EXPECT_EQ(AttributeOf(track, "track", "centerY"), "0");
    EXPECT_EQ(AttributeOf(track, "track", "width"), "100");
    EXPECT_EQ(AttributeOf(track, "track", "height"), "160");
    EXPECT_EQ(AttributeOf(track, "track", "source"), "a.png");
    // Three terms for a track are no constraint: the track stays as it was.
    const QString three = NvApplyStickerConstraints(
        "<storyboard><track centerX=\"9\" stickerConstraint=\"sl:sr:sb\"/></storyboard>", rect, &ok);
    EXPECT_EQ(AttributeOf(three, "track", "centerX"), "9");

    // Keys outside a transform effect with constraints keep their attributes.
    const QString off = NvApplyStickerConstraints(ConstrainedKey("sl+10", false), rect, &ok);
    EXPECT_EQ(AttributeOf(off, "key", "stickerConstraint"), "sl+10");
    EXPECT_EQ(AttributeOf(off, "key", "value"), "<none>");

    // A key with both a value and a valid constraint gets one value, the computed one.
    const QString both = NvApplyStickerConstraints(
        "<storyboard><effect name=\"transform\" hasConstraint=\"1\"><key value=\"7\" stickerConstraint=\"sw\"/>"
        "</effect></storyboard>",
        rect, &ok);
    EXPECT_EQ(AttributeOf(both, "key", "value"), "100");
    EXPECT_EQ(both.count("value="), 1) << both.toStdString();

    // A zero rectangle (a panoramic sticker) is one unit wide and high.
    const QString zero = NvApplyStickerConstraints(ConstrainedKey("sw"), CNvRectF(), &ok);
    EXPECT_EQ(AttributeOf(zero, "key", "value"), "1");

    // Animation packages describe sibling elements: read as a fragment, every one is rewritten.
    const QString siblings = "<effect name=\"transform\" hasConstraint=\"1\"><key stickerConstraint=\"sw\"/></effect>"
                             "<track stickerConstraint=\"sl:sr:sb:st\"/>";
    const QString both2 = NvApplyStickerConstraints(siblings, rect, &ok, true);
    ASSERT_TRUE(ok);
    EXPECT_EQ(both2.toStdString(), "<effect name=\"transform\" hasConstraint=\"1\"><key value=\"100\"/></effect>"
                     "<track stickerConstraint=\"sl:sr:sb:st\" centerX=\"0\" centerY=\"0\" width=\"100\" "
                     "height=\"160\"/>");
    // As a whole document the same text is refused, not cut after its first element.
    {
        CapturedStderr quiet;
        EXPECT_EQ(NvApplyStickerConstraints(siblings, rect, &ok), siblings);
        EXPECT_FALSE(ok);
    }

    // Malformed text is returned whole and reported, never cut at the error.
    const QString broken = ConstrainedKey("sl+10").replace("</param>", "</parm>");
    CapturedStderr err;
    ok = true;
    EXPECT_EQ(NvApplyStickerConstraints(broken, rect, &ok), broken);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(err.Take().contains("not well-formed"));
}

TEST(StickerAnimationFragments, KeysAreRetimedAndSourcesPrefixedInsideTheRoot)
{
    SNvStickerFragmentRewrite rewrite;
    rewrite.rescale = true;
    rewrite.scale = 500.0 / 1000.0;
    rewrite.offset = 4000 - 500;
    rewrite.installRoot = "/root";
    rewrite.prefix = NvStickerRelativePrefix("/root", "/root/animatedstickeranimation/out1");
    EXPECT_EQ(rewrite.prefix, "../../animatedstickeranimation/out1/");
    EXPECT_EQ(NvStickerRelativePrefix("/root/", "/root/a/b/"), "../../a/b/");

    const QString fragment =
        "<effect name=\"transform\"><param name=\"opacity\"><key time=\"250\" value=\"1\"/><key time=\"\"/>"
        "</param></effect><track source=\"f.png\" z=\"1\"/><param name=\"source\" value=\"m.png\"/>"
        "<param name=\"alphaChannelSource\"/><param name=\"other\" value=\"x\"/>";
    CNvString out;
    ASSERT_TRUE(NvRewriteStickerAnimationFragment(fragment, rewrite, &out));
    EXPECT_EQ(AttributeOf("<r>" + out + "</r>", "key", "time"), "3625");
    EXPECT_TRUE(out.contains("<key time=\"\"/>")) << out.toStdString();
    // Replaced attributes follow the copied ones.
    EXPECT_TRUE(out.contains("<track z=\"1\" source=\"../../animatedstickeranimation/out1/f.png\"/>"))
        << out.toStdString();
    EXPECT_TRUE(out.contains("value=\"../../animatedstickeranimation/out1/m.png\"")) << out.toStdString();
    EXPECT_TRUE(out.contains("<param name=\"alphaChannelSource\" value=\"../../animatedstickeranimation/out1/\"/>"))
        << out.toStdString();
    EXPECT_TRUE(out.contains("<param name=\"other\" value=\"x\"/>"));
    EXPECT_FALSE(out.contains("dummyRootElement"));

    // Without rescaling key times stay.
    rewrite.rescale = false;
    ASSERT_TRUE(NvRewriteStickerAnimationFragment("<key time=\"250\"/>", rewrite, &out));
    EXPECT_EQ(out, "<key time=\"250\"/>");

    // Times stay within the int range however large the package's numbers.
    rewrite.rescale = true;
    rewrite.scale = 4.0;
    rewrite.offset = 1000;
    ASSERT_TRUE(NvRewriteStickerAnimationFragment("<key time=\"2000000000\"/><key time=\"-2000000000\"/>", rewrite,
                                                  &out));
    EXPECT_EQ(out, "<key time=\"2147483647\"/><key time=\"-2147482648\"/>");

    // A source that leads out of the install root is dropped.
    CapturedStderr err;
    ASSERT_TRUE(NvRewriteStickerAnimationFragment(
        "<track source=\"../../../../etc/passwd\" z=\"1\"/><param name=\"source\" value=\"../../../x\"/>", rewrite,
        &out));
    EXPECT_EQ(out, "<track z=\"1\"/><param name=\"source\"/>");
    EXPECT_TRUE(err.Take().contains("outside the package folders"));

    // A malformed fragment is refused whole.
    out = "kept";
    EXPECT_FALSE(NvRewriteStickerAnimationFragment("<key time=\"1\"><key>", rewrite, &out));
    EXPECT_EQ(out, "kept");
    EXPECT_TRUE(err.Take().contains("not well-formed"));
}

TEST(StickerDescriptionSplice, OneTrackGroupRightInsideTheRoot)
{
    struct
    {
        const char* what;
        const char* base;
        const char* fragments;
        const char* expected; // empty: refused
    } cases[] = {
        {"no animations", "<storyboard a=\"1\"><track/></storyboard>", "",
         "<storyboard a=\"1\"><trackGroup><track/></trackGroup></storyboard>"},
        {"fragments last", "<storyboard><track/></storyboard>", "<effect/>",
         "<storyboard><trackGroup><track/><effect/></trackGroup></storyboard>"},
        {"a '>' in the root's value", "<storyboard note=\"x>y\"><track/></storyboard>", "",
         "<storyboard note=\"x>y\"><trackGroup><track/></trackGroup></storyboard>"},
        {"a declaration first", "<?xml version=\"1.0\"?>\n<storyboard><track/></storyboard>\n", "",
         "<?xml version=\"1.0\"?>\n<storyboard><trackGroup><track/></trackGroup></storyboard>\n"},
        {"a longer name is not the root", "<!-- <storyboardX> --><storyboard></storyboard>", "",
         "<!-- <storyboardX> --><storyboard><trackGroup></trackGroup></storyboard>"},
        {"no root", "<story></story>", "", ""},
        {"no end", "<storyboard><track/>", "", ""},
        {"an empty root", "<storyboard/>", "", ""},
        {"not well-formed after it", "<storyboard><track></storyboard>", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CNvString out = "kept";
        CapturedStderr quiet;
        const bool done = NvWrapStickerDescription(c.base, c.fragments, &out);
        EXPECT_EQ(done, *c.expected != 0);
        EXPECT_EQ(out, *c.expected ? QString(c.expected) : QString("kept"));
    }
}

TEST(StickerFillFactor, FitsTheSceneIntoTheTimeline)
{
    const SNvVideoResolution hd{1920, 1080, 1, 1, 1, 1, 0};
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    struct
    {
        const char* mode;
        float width;
        float height;
        float factor;
        bool logged;
    } cases[] = {
        {"Stretch", 1280, 720, 1.5f, false},
        {"Letter Box", 720, 720, 1.5f, false},
        {"Pan And Scan", 720, 720, 2.6666667f, false},
        {"unknown", 720, 720, 2.6666667f, false},
        {"Pan And Scan", 0, 720, 1.0f, true},
        {"Stretch", kNaN, 720, 1.0f, true},
        {"Stretch", 1280, std::numeric_limits<float>::infinity(), 1.0f, true},
        {"Stretch", 1e30f, 720, 1.0f, true},
        {"Stretch", 0.5f, 720, 1.0f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.width));
        CapturedStderr err;
        EXPECT_FLOAT_EQ(NvComputeStickerFillFactor(c.mode, c.width, c.height, hd), c.factor);
        EXPECT_EQ(err.Take().contains("scene size"), c.logged);
    }
}

TEST(StickerAnimationTiming, InAndOutShareTheDuration)
{
    struct
    {
        int32_t duration, period, in, out;
        int32_t boundedPeriod, boundedIn, boundedOut;
    } cases[] = {
        {3000, 600, 2000, 2000, 600, 1500, 1500},
        {1, 600, 500, 500, 1, 0, 1},
        {4000, 9000, 500, 500, 4000, 500, 500},
        {4000, 600, 4000, 0, 600, 4000, 0},
        {4000, 600, 4000, 1, 600, 3999, 1},
        {4000, 600, 3600000, 3600000, 600, 2000, 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        const SNvStickerAnimationTiming t = NvBoundStickerAnimationTiming(c.duration, c.period, c.in, c.out);
        EXPECT_EQ(t.period, c.boundedPeriod);
        EXPECT_EQ(t.in, c.boundedIn);
        EXPECT_EQ(t.out, c.boundedOut);
    }
}

} // namespace

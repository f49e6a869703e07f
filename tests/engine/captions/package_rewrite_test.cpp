// Rewriting caption package descriptions: paths prefixed (and kept inside their package), animation
// times stretched to the caption, roles and markers written, fragments split and merged, and
// malformed package text never cut short.

#include "engine/captions/nv_caption_package_rewrite.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

using vantrel::test::CapturedStderr;

namespace {

SNvCaptionAnimationTiming Timing(int32_t reference, int32_t caption, int32_t period, int32_t in, int32_t out)
{
    SNvCaptionAnimationTiming t;
    t.referenceDurationMs = reference;
    t.captionDurationMs = caption;
    t.periodMs = period;
    t.inDurationMs = in;
    t.outDurationMs = out;
    return t;
}

const QString kKeys =
    "<effect name=\"transform\"><animation paramName=\"opacity\"><key time=\"0\" value=\"0\"/>"
    "<key time=\"500\" value=\"1\"/></animation></effect>";

} // namespace

TEST(CaptionAnimationRewrite, StretchesAndMovesKeysByRole)
{
    struct
    {
        const char* what;
        int32_t type;
        SNvCaptionAnimationTiming timing;
        QString expected;
    } cases[] = {
        {"in, stretched", NV_CAPTION_ANIMATION_IN, Timing(500, 3000, 0, 1000, 0),
         "<effect name=\"transform\" captionRole=\"in\"><animation paramName=\"opacity\"><key value=\"0\" "
         "time=\"0\"/><key value=\"1\" time=\"1000\"/></animation></effect>"},
        {"in, same length", NV_CAPTION_ANIMATION_IN, Timing(500, 3000, 0, 500, 0),
         "<effect name=\"transform\" captionRole=\"in\"><animation paramName=\"opacity\"><key time=\"0\" "
         "value=\"0\"/><key time=\"500\" value=\"1\"/></animation></effect>"},
        {"out ends with the caption", NV_CAPTION_ANIMATION_OUT, Timing(500, 3000, 0, 0, 500),
         "<effect name=\"transform\" captionRole=\"out\"><animation paramName=\"opacity\"><key value=\"0\" "
         "time=\"2500\"/><key value=\"1\" time=\"3000\"/></animation></effect>"},
        {"period has no role", NV_CAPTION_ANIMATION_PERIOD, Timing(500, 3000, 1000, 0, 0),
         "<effect name=\"transform\"><animation paramName=\"opacity\"><key value=\"0\" time=\"0\"/><key "
         "value=\"1\" time=\"1000\"/></animation></effect>"},
        // A package without a reference duration cannot be retimed: its times stand.
        {"no reference", NV_CAPTION_ANIMATION_IN, Timing(0, 3000, 0, 1000, 0),
         "<effect name=\"transform\" captionRole=\"in\"><animation paramName=\"opacity\"><key time=\"0\" "
         "value=\"0\"/><key time=\"500\" value=\"1\"/></animation></effect>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SNvCaptionAnimationFlags flags;
        EXPECT_EQ(NvAdaptCaptionAnimationDescription(c.type, kKeys, "p/", c.timing, &flags).toStdString(),
                  c.expected.toStdString());
        EXPECT_FALSE(flags.charAnimation);
    }
}

TEST(CaptionAnimationRewrite, SingleApplyModeKeepsKeysAndMarksCharacters)
{
    const QString in =
        "<charAnimationDesc applyMode=\"single\" phaseTime=\"100\" animationRefDuration=\"400\"/>"
        "<animation><key time=\"200\"/></animation><track source=\"a.png\" hasGlyphMotion=\"1\" "
        "clipDuration=\"300\"/><!-- hasConstraint --><!-- hasKaraoke --><!--  wipe  -->";
    SNvCaptionAnimationFlags flags;
    const QString out = NvAdaptCaptionAnimationDescription(NV_CAPTION_ANIMATION_OUT, in, "pkg/",
                                                           Timing(500, 3000, 0, 0, 1000), &flags);
    EXPECT_EQ(out.toStdString(),
              "<charAnimationDesc applyMode=\"single\" animationRefDuration=\"400\" captionRole=\"out\" "
              "phaseTime=\"200\"/><animation><key time=\"200\"/></animation><track hasGlyphMotion=\"1\" "
              "captionRole=\"out\" clipDuration=\"600\" source=\"pkg/a.png\"/>");
    EXPECT_TRUE(flags.charAnimation);
    EXPECT_TRUE(flags.constraint);
    EXPECT_TRUE(flags.karaoke);
    EXPECT_EQ(flags.karaokeMode, QString("wipe"));
}

TEST(CaptionPackagePaths, PrefixListsAndRefuseWhatLeavesThePackage)
{
    struct
    {
        QString list;
        QString expected;
    } cases[] = {
        {"a.png, b.png", "p/a.png,p/b.png"},
        {"a.png,,b.png", "p/a.png,p/,p/b.png"},
        {"", ""},
        {"../x.png,b.png", "p/b.png"},
        {"/etc/passwd", ""},
        {"sub/../../x.png", ""},
        {"sub/ok..png", "p/sub/ok..png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NvPrefixPathList(c.list, "p/"), c.expected) << c.list.toStdString();

    CapturedStderr err;
    const QString context =
        "<storyboard><track source=\"../../../home/x.png\"/><textTrack glyphBGImages=\"g.png\"/>"
        "<param name=\"alphaChannelSource\" value=\"m.png\"/></storyboard>";
    const QString out = NvAdaptCaptionContextDescription(context, "ctx/", {});
    EXPECT_TRUE(out.contains("<track source=\"\"/>")) << out.toStdString();
    EXPECT_TRUE(out.contains("glyphBGImages=\"ctx/g.png\"")) << out.toStdString();
    EXPECT_TRUE(out.contains("value=\"ctx/m.png\"")) << out.toStdString();
    EXPECT_TRUE(err.Take().contains("Refused a package path outside its package: ../../../home/x.png"));
}

TEST(CaptionPackagePaths, RelativePrefixOnlyForFoldersInsideTheRoot)
{
    struct
    {
        QString folder;
        QString root;
        bool ok;
        QString prefix;
    } cases[] = {
        {"/data/pkgs/captionrenderer/ID", "/data/pkgs", true, "captionrenderer/ID/"},
        {"/data/pkgs/captionrenderer/ID", "/data/pkgs/", true, "captionrenderer/ID/"},
        {"/data/pkgs/captionrenderer/ID/", "/data/pkgs", true, "captionrenderer/ID/"},
        {"/elsewhere/ID", "/data/pkgs", false, ""},
        {"/data/pkgsX/ID", "/data/pkgs", false, ""},
        {"/data/pkgs/../secret", "/data/pkgs", false, ""},
        {"/data/pkgs", "/data/pkgs", false, ""},
        {"/data/pkgs/ID", "", false, ""},
    };
    for (const auto& c : cases) {
        CapturedStderr err;
        QString prefix = "stale";
        EXPECT_EQ(NvPackageRelativePrefix(c.folder, c.root, &prefix), c.ok) << c.folder.toStdString();
        EXPECT_EQ(prefix, c.prefix) << c.folder.toStdString();
        EXPECT_EQ(err.Take().contains("is not inside"), !c.ok) << c.folder.toStdString();
    }
}

TEST(CaptionPackageMerge, RendererReplacesTheFirstComplexRenderOrEndsTheTextTrack)
{
    const QString renderer = "<complexRender refFontHeight=\"30\"><layer/></complexRender>";
    struct
    {
        const char* what;
        QString description;
        QString expected;
    } cases[] = {
        {"two renders",
         "<storyboard><textTrack><complexRender a=\"1\"/><x/><complexRender b=\"2\"/></textTrack>"
         "</storyboard>",
         "<?xml version=\"1.0\"?><storyboard><textTrack><complexRender refFontHeight=\"30\"><layer/>"
         "</complexRender><x/></textTrack></storyboard>\n"},
        {"none", "<storyboard><textTrack source=\"a\"><x/></textTrack><textTrack/></storyboard>",
         "<?xml version=\"1.0\"?><storyboard><textTrack source=\"a\"><x/><complexRender "
         "refFontHeight=\"30\"><layer/>"
         "</complexRender></textTrack><textTrack/></storyboard>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(NvMergeComplexRender(c.description, renderer).toStdString(), c.expected.toStdString());
    }
    EXPECT_EQ(NvAdaptCaptionRendererDescription(renderer, "", 48).toStdString(),
              "<complexRender refFontHeight=\"48\"><layer/></complexRender>");
    EXPECT_EQ(
        NvAdaptCaptionRendererDescription("<complexRender><layer images=\"a.png\" masks=\"m.png\"/>"
                                          "</complexRender>",
                                          "../../r/ID/", 0)
            .toStdString(),
        "<complexRender><layer images=\"../../r/ID/a.png\" masks=\"../../r/ID/m.png\"/></complexRender>");
}

TEST(CaptionPackageMerge, MalformedTextIsReturnedUnchangedAndLogged)
{
    const QString broken = "<complexRender><layer></complexRender>";
    const QString description = "<storyboard><textTrack/></storyboard>";
    CapturedStderr err;
    EXPECT_EQ(NvMergeComplexRender(description, broken), description);
    EXPECT_TRUE(err.Take().contains("Malformed caption renderer description"));
    EXPECT_EQ(NvMergeComplexRender("<storyboard><textTrack>", "<complexRender/>"),
              QString("<storyboard><textTrack>"));
    EXPECT_TRUE(err.Take().contains("Malformed caption description"));
    EXPECT_EQ(NvAdaptCaptionRendererDescription(broken, "p/", 10), broken);
    EXPECT_EQ(NvAdaptCaptionContextDescription("<storyboard><textTrack></storyboard>", "p/", {}),
              QString("<storyboard><textTrack></storyboard>"));
    EXPECT_TRUE(err.Take().contains("Malformed caption package description"));
}

TEST(CaptionPackageFragments, TracksSplitFromTheRestAndContextMarkersWritten)
{
    QString tracks;
    QString rest;
    NvSplitTrackElements("<track a=\"1\"><x/></track><effect name=\"e\"/><!--c--><track b=\"2\"/>", &tracks,
                         &rest);
    EXPECT_EQ(tracks.toStdString(), "<track a=\"1\"><x/></track><track b=\"2\"/>");
    EXPECT_EQ(rest.toStdString(), "<effect name=\"e\"/><!--c-->");

    NvAttributeMap markers;
    markers.insert("posterTimeHint", "800");
    const QString out = NvAdaptCaptionContextDescription(
        "<storyboard><textTrack posterTimeHint=\"500\" source=\"x\"/></storyboard>", "p/", markers);
    EXPECT_EQ(
        out.toStdString(),
        "<?xml version=\"1.0\"?><storyboard><textTrack source=\"x\" posterTimeHint=\"800\"/></storyboard>\n");
    EXPECT_EQ(NvReadCharAnimationAttribute(
                  "<charAnimationDesc applyMode=\"a\"/><charAnimationDesc applyMode=\"b\"/>", "applyMode"),
              QString("b"));
}

#include "engine/project/nv_proj_utils.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct SFitCase
{
    int32_t cw, ch, mode, sw, sh, num, den;
    float sx, sy;
};

} // namespace

TEST(FitSizeByFillMode, Modes)
{
    const SFitCase cases[] = {
        {1920, 1080, 1, 1080, 1920, 1, 1, 0.5625f, 0.5625f},
        {1920, 1080, 0, 1080, 1920, 1, 1, 1.7777778f, 1.7777778f},
        {1920, 1080, 2, 1080, 1920, 1, 1, 0.5625f, 1.7777778f},
        {1920, 1080, 9, 1080, 1920, 1, 1, 1.7777778f, 1.7777778f}, // any other mode: pan and scan
        // Pixel aspect 2:1 doubles the scene's width before fitting.
        {1920, 1080, 1, 960, 1080, 2, 1, 1.0f, 1.0f},
        {1920, 1080, 2, 960, 1080, 2, 1, 1.0f, 1.0f},
        {1920, 1080, 2, 960, 1080, 1, 1, 0.5f, 1.0f},
        // A side or pixel aspect part of 0 or below: scale 1, never inf or NaN.
        {0, 1080, 1, 1080, 1920, 1, 1, 1, 1},
        {1920, 0, 0, 1080, 1920, 1, 1, 1, 1},
        {1920, 1080, 2, 0, 1920, 1, 1, 1, 1},
        {1920, 1080, 2, 1080, -4, 1, 1, 1, 1},
        {-1920, 1080, 1, 1080, 1920, 1, 1, 1, 1},
        {1920, 1080, 1, 1080, 1920, 1, 0, 1, 1},
        {1920, 1080, 1, 1080, 1920, -1, 1, 1, 1},
    };
    for (const SFitCase& c : cases) {
        float sx = -1, sy = -1;
        NvFitSizeByFillMode(c.cw, c.ch, c.mode, c.sw, c.sh, c.num, c.den, &sx, &sy);
        EXPECT_NEAR(sx, c.sx, 1e-5) << c.cw << "x" << c.ch << " mode " << c.mode << " in " << c.sw << "x" << c.sh;
        EXPECT_NEAR(sy, c.sy, 1e-5) << c.cw << "x" << c.ch << " mode " << c.mode << " in " << c.sw << "x" << c.sh;
        EXPECT_TRUE(std::isfinite(sx) && std::isfinite(sy));
    }
}

TEST(TransformAroundPoint, PointFollowsRotationAndScaleAboutTheAnchor)
{
    float out[2];
    const float p[2] = {30.0f, -12.0f};
    NvComputeTransformAroundPoint(out, 5, 7, 1.5f, 0.5f, 10, 20, 33, p, 1.0f, 0.0f);
    EXPECT_NEAR(out[0], 30.0f, 1e-4);
    EXPECT_NEAR(out[1], -12.0f, 1e-4);

    // No initial transform; the anchor at the origin.
    const float q[2] = {1.0f, 0.0f};
    NvComputeTransformAroundPoint(out, 0, 0, 1, 1, 0, 0, 0, q, 2.0f, 0.0f);
    EXPECT_NEAR(out[0], 2.0f, 1e-5);
    EXPECT_NEAR(out[1], 0.0f, 1e-5);
    NvComputeTransformAroundPoint(out, 0, 0, 1, 1, 0, 0, 0, q, 1.0f, 90.0f);
    EXPECT_NEAR(out[0], 0.0f, 1e-5);
    EXPECT_NEAR(out[1], 1.0f, 1e-5);
    // About an anchor at (1, 1) after a translation of (2, 0): the point (3, 1) is the anchor's
    // image, so neither turning nor scaling moves it.
    const float anchorImage[2] = {3.0f, 1.0f};
    EXPECT_EQ(NvComputeTransformAroundPoint(out, 1, 1, 1, 1, 2, 0, 0, anchorImage, 3.0f, 45.0f), out);
    EXPECT_NEAR(out[0], 3.0f, 1e-5);
    EXPECT_NEAR(out[1], 1.0f, 1e-5);
}

TEST(FindXmlElement, OpeningTagOfTheNamedElement)
{
    struct
    {
        const char* text;
        const char* name;
        const char* expected;
    } cases[] = {
        {"<storyboard sceneWidth=\"720\" sceneHeight=\"1280\"><track/></storyboard>", "storyboard",
         "<storyboard sceneWidth=\"720\" sceneHeight=\"1280\">"},
        {"<storyboard><track source=\"a.png\"/></storyboard>", "track", "<track source=\"a.png\"/>"},
        // A name is a whole name: "text" does not find "<textStyle".
        {"<storyboard><textStyle font=\"x\"/><text value=\"hi\"/></storyboard>", "text", "<text value=\"hi\"/>"},
        {"<storyboard><textStyle font=\"x\"/></storyboard>", "text", ""},
        {"<a><text>x</text></a>", "text", "<text>"},
        {"<a><text\n  value=\"1\"/></a>", "text", "<text\n  value=\"1\"/>"},
        // A '>' inside a quoted value does not end the tag.
        {"<text value=\"a>b\" other='>' end=\"1\"/>", "text", "<text value=\"a>b\" other='>' end=\"1\"/>"},
        {"<text value='say \"x>y\"'>", "text", "<text value='say \"x>y\"'>"},
        // Prefixed names.
        {"<sb:storyboard xmlns:sb=\"urn:s\"><sb:text v=\"1\"/></sb:storyboard>", "sb:text", "<sb:text v=\"1\"/>"},
        {"<sb:storyboard><sb:text v=\"1\"/></sb:storyboard>", "text", ""},
        // Texts cut inside a tag.
        {"<storyboard><text value=\"abc", "text", ""},
        {"<storyboard><text value=\"a>b", "text", ""},
        {"<storyboard><text", "text", ""},
        {"", "text", ""},
        {"<text/>", "", ""},
    };
    for (const auto& c : cases) {
        CNvString out = "stale";
        EXPECT_EQ(NvFindXmlElement(out, c.text, c.name), CNvString(c.expected)) << c.text << " / " << c.name;
        EXPECT_EQ(out, CNvString(c.expected));
    }
}

TEST(ParseXmlElementAttributes, FirstElementOnly)
{
    using Map = CNvHash<CNvString, CNvString>;
    struct
    {
        const char* text;
        QSet<CNvString> names;
        Map expected;
    } cases[] = {
        {"<storyboard sceneWidth=\"720\" sceneHeight=\"1280\" other=\"x\"><track sceneWidth=\"1\"/></storyboard>",
         {"sceneWidth", "sceneHeight", "missing"},
         {{"sceneWidth", "720"}, {"sceneHeight", "1280"}}},
        {"<?xml version=\"1.0\"?><!-- c --><storyboard a=\"1 &gt; 0\"/>", {"a"}, {{"a", "1 > 0"}}},
        // Qualified names, prefix included.
        {"<sb:storyboard xmlns:sb=\"urn:s\" sb:width=\"5\" width=\"6\"/>", {"sb:width"}, {{"sb:width", "5"}}},
        {"<sb:storyboard xmlns:sb=\"urn:s\" sb:width=\"5\" width=\"6\"/>", {"width"}, {{"width", "6"}}},
        // '>' inside a value.
        {"<storyboard expr=\"a>b\"/>", {"expr"}, {{"expr", "a>b"}}},
        // Not XML up to the first element, or cut inside it.
        {"<storyboard sceneWidth=\"720\" sceneHe", {"sceneWidth"}, {}},
        {"<storyboard sceneWidth=\"720", {"sceneWidth"}, {}},
        {"hello", {"a"}, {}},
        {"", {"a"}, {}},
        {"<storyboard a=\"1\" a=\"2\"/>", {"a"}, {}},
        // Only the first element counts, even when later ones are broken.
        {"<storyboard a=\"1\"><track a=\"2\" <<<", {"a"}, {{"a", "1"}}},
    };
    for (const auto& c : cases) {
        Map out{{"stale", "x"}};
        EXPECT_EQ(NvParseXmlElementAttributes(out, c.text, c.names), c.expected) << c.text;
    }
}

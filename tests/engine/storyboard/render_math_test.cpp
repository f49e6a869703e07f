// The arithmetic of storyboard frames: blend kinds and gains, the alpha-pattern window and corner
// mapping, scene views, caption and sticker transforms, frame times, sequence byte
// estimates, resource folders and where sources may be read from.

#include "engine/storyboard/nv_storyboard_render_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// In the table a supported mode selects kind mode + 1. Modes 1, 3 and 5 do so on 8-bit targets
// alone and drop to kind 0 on half-float, where they no longer draw directly. Modes outside the
// supported set, including -1, give kind 0 and no direct drawing.
TEST(StoryboardRenderMath, BlendKindsAndDirectDrawing)
{
    const struct
    {
        int32_t mode;
        int32_t kind8, kindHalf;
        bool direct8, directHalf;
    } cases[] = {
        {0, 1, 1, true, true},   {1, 2, 0, true, false},  {2, 3, 3, true, true},
        {3, 4, 0, true, false},  {4, 5, 5, true, true},   {5, 6, 0, true, false},
        {11, 0, 0, false, false}, {18, 0, 0, false, false}, {-1, 0, 0, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SelectStoryboardDrawProgram(c.mode, false), c.kind8) << c.mode;
        EXPECT_EQ(SelectStoryboardDrawProgram(c.mode, true), c.kindHalf) << c.mode;
        EXPECT_EQ(StoryboardDrawsDirect(c.mode, false), c.direct8) << c.mode;
        EXPECT_EQ(StoryboardDrawsDirect(c.mode, true), c.directHalf) << c.mode;
    }
}

TEST(StoryboardRenderMath, InputsAndGroupImagesTakeNoHdrGain)
{
    const struct
    {
        int32_t kind;
        // The expected gain when the second argument is true and when it is false, for an offered
        // gain of 2. Kind 4 is the one row where that flag matters.
        float plain, other;
    } cases[] = {
        {0, 2, 2}, {1, 2, 2}, {2, 2, 2}, {6, 2, 2}, // pictures of their own
        {3, 1, 1}, {5, 1, 1},                       // the first and second input
        {-1, 1, 1},                                 // a group's image carries its layers' gain
        {4, 1, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StoryboardLayerRgbGain(c.kind, true, 2.0f), c.plain) << c.kind;
        EXPECT_EQ(StoryboardLayerRgbGain(c.kind, false, 2.0f), c.other) << c.kind;
    }
}

// The rows fit low = p * (1 + b) - b, with middle and high half a border and a whole border above
// it. For p 0.5 and b 0.2 that is 0.6 - 0.2 = 0.4, then 0.5 and 0.6. So at p 0 the window ends at
// 0, and at p 1 it starts at 1.
TEST(StoryboardRenderMath, AlphaPatternWindow)
{
    const struct
    {
        // Progress, border width and border softness. At k 1 the solid part of the border is 0; at
        // k 0 it is the full half width, and the soft edge ends just 0.001 further out.
        float p, b, k;
        SNvStoryboardPatternWindow w;
    } cases[] = {
        {0, 0.2f, 1, {-0.2f, -0.1f, 0, 0, 0.1f}},
        {1, 0.2f, 1, {1, 1.1f, 1.2f, 0, 0.1f}},
        {0.5f, 0.2f, 0, {0.4f, 0.5f, 0.6f, 0.1f, 0.101f}},
        {0, 0, 0.5f, {-0.001f, -0.0005f, 0, 0.00025f, 0.00125f}}, // border 0 counts as 0.001
    };
    for (const auto& c : cases) {
        const SNvStoryboardPatternWindow w = ComputeAlphaPatternWindow(c.p, c.b, c.k);
        EXPECT_NEAR(w.low, c.w.low, 1e-6);
        EXPECT_NEAR(w.middle, c.w.middle, 1e-6);
        EXPECT_NEAR(w.high, c.w.high, 1e-6);
        EXPECT_NEAR(w.solidBorder, c.w.solidBorder, 1e-6);
        EXPECT_NEAR(w.softBorder, c.w.softBorder, 1e-6);
    }
    // The range slides the same way, from wholly below 0 at progress 0 to starting at 1 at
    // progress 1. A softness of 0 still yields a width of 0.001, so start and end stay apart.
    float start = 0, end = 0;
    ComputeSoftProgressRange(0, 0.5f, &start, &end);
    EXPECT_FLOAT_EQ(start, -0.5f);
    EXPECT_FLOAT_EQ(end, 0);
    ComputeSoftProgressRange(1, 0, &start, &end);
    EXPECT_FLOAT_EQ(start, 1);
    EXPECT_FLOAT_EQ(end, 1.001f);
}

TEST(StoryboardRenderMath, PatternCornersNeutralAndMoved)
{
    SNvStoryboardPatternTransform t;
    t.intuitive = true;
    // Four x, y pairs, rewritten in place. For orientation 0 the neutral intuitive mapping turns y
    // into 1 - y and leaves x alone, so (0, 1) becomes (0, 0).
    float corners[8] = {0, 1, 0, 0, 1, 1, 1, 0};
    MapStoryboardPatternCorners(t, 1.5f, 0, corners);
    const float flipped[8] = {0, 0, 0, 1, 1, 0, 1, 1};
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(corners[i], flipped[i]) << i;

    // Moving the pattern right by a quarter of the layer reads the texture a quarter further left.
    t.transX = 0.25f;
    // Orientation 1 keeps y, which isolates the horizontal shift: x 0 becomes -0.25 and x 1
    // becomes 0.75. Coordinates may therefore leave the 0 to 1 range.
    float moved[8] = {0, 1, 0, 0, 1, 1, 1, 0};
    MapStoryboardPatternCorners(t, 2.0f, 1, moved);
    EXPECT_NEAR(moved[0], -0.25f, 1e-6);
    EXPECT_NEAR(moved[4], 0.75f, 1e-6);
    EXPECT_NEAR(moved[1], 1, 1e-6);

    // Plain form on an orientation-1 texture with no change maps every corner to itself.
    SNvStoryboardPatternTransform plain;
    float same[8] = {0, 1, 0, 0, 1, 1, 1, 0};
    MapStoryboardPatternCorners(plain, 1, 1, same);
    const float expected[8] = {0, 1, 0, 0, 1, 1, 1, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(same[i], expected[i], 1e-6) << i;
}

// The scene is square and the output is not, so each mode gives a different view. Mode 0 keeps the
// width and cuts the height to 1000 * 9 / 16 = 562.5, half of which is 281.25. Mode 1 keeps the
// height and widens to 1000 * 16 / 9, about 1777.8. The unlisted mode 7 behaves like mode 0.
TEST(StoryboardRenderMath, SceneViewOfEachFillMode)
{
    const CNvRectF output(-960, 540, 960, -540); // 16:9 output
    // A square scene of 1000: pan and scan crops it, letter box shows more, stretch shows it all.
    const struct
    {
        int32_t mode;
        CNvRectF view;
    } cases[] = {
        {0, CNvRectF(-500, 281.25f, 500, -281.25f)},
        {1, CNvRectF(-888.8889f, 500, 888.8889f, -500)},
        {2, CNvRectF(-500, 500, 500, -500)},
        {7, CNvRectF(-500, 281.25f, 500, -281.25f)},
    };
    for (const auto& c : cases) {
        const CNvRectF v = ComputeSceneViewRect(output, 1000, 1000, c.mode);
        EXPECT_NEAR(v.left, c.view.left, 0.01) << c.mode;
        EXPECT_NEAR(v.top, c.view.top, 0.01) << c.mode;
        EXPECT_NEAR(v.right, c.view.right, 0.01) << c.mode;
        EXPECT_NEAR(v.bottom, c.view.bottom, 0.01) << c.mode;
    }
}

TEST(StoryboardRenderMath, CaptionAndStickerTransforms)
{
    CNvTransform m;
    // Deviations this small count as no change: the function returns false and m is still the
    // identity, as the mapped point shows.
    EXPECT_FALSE(ComputeCaptionTransform({0, 0, 1.0005f, 1, 0.005f, 0.005f, 0}, &m));
    float ix = 0, iy = 0;
    m.map(3, 4, &ix, &iy);
    EXPECT_FLOAT_EQ(ix, 3);
    EXPECT_FLOAT_EQ(iy, 4);

    SNvStoryboardCaptionParams p;
    p.anchorX = 10;
    p.scaleX = p.scaleY = 2;
    p.transX = 5;
    ASSERT_TRUE(ComputeCaptionTransform(p, &m));
    float x = 0, y = 0;
    m.map(10, 0, &x, &y); // the anchor stays, then the translation moves it
    EXPECT_FLOAT_EQ(x, 15);
    // Scaling works about the anchor: 10 + (11 - 10) * 2 + 5 = 17.
    m.map(11, 1, &x, &y);
    EXPECT_FLOAT_EQ(x, 17);
    EXPECT_FLOAT_EQ(y, 2);

    SNvStoryboardStickerParams s;
    s.scale = 2;
    s.flipHorizontal = true;
    s.transX = 1;
    s.offsetX = 2;
    s.centreX = 3;
    const CNvTransform st = ComputeStickerTransform(s);
    // Translation, offset and centre add up unscaled to 1 + 2 + 3 = 6, while the flip and scale
    // turn the point's x of 1 into -2.
    st.map(1, 1, &x, &y);
    EXPECT_FLOAT_EQ(x, 6 - 2);
    EXPECT_FLOAT_EQ(y, 2);
}

// Start, current and end are in microseconds, the duration and resulting time in milliseconds.
// Stretching maps the position in the clip onto the duration: a quarter of the way through gives
// 2000 / 4 = 500, and 2000 ms played in 1000 ms is a factor of 2.
TEST(StoryboardRenderMath, FrameTimes)
{
    SNvStoryboardTimeInputs in;
    in.start = 0;
    in.current = 250000;
    in.end = 1000000;
    in.duration = 2000;
    in.stretchTime = true;
    SNvStoryboardFrameTime t = ComputeStoryboardFrameTime(in);
    ASSERT_TRUE(t.valid);
    EXPECT_DOUBLE_EQ(t.time, 500);
    EXPECT_DOUBLE_EQ(t.stretchFactor, 2);

    // End equal to start (or before it) has no span: nothing is stretched, no NaN reaches the time.
    for (int64_t end : {int64_t(0), int64_t(-5)}) {
        // Without a span the time falls back to the elapsed 250000 µs, which is 250 ms, with a
        // factor of 1.
        in.end = end;
        t = ComputeStoryboardFrameTime(in);
        EXPECT_TRUE(t.valid);
        EXPECT_DOUBLE_EQ(t.time, 250);
        EXPECT_DOUBLE_EQ(t.stretchFactor, 1);
    }

    in.end = 1000000;
    // The poster time wins even though stretching is still switched on.
    in.captionPoster = true;
    in.posterTime = 1234;
    EXPECT_DOUBLE_EQ(ComputeStoryboardFrameTime(in).time, 1234);

    // With start left unset, the result is marked invalid instead of being computed from a
    // default.
    SNvStoryboardTimeInputs unset;
    unset.current = 5;
    EXPECT_FALSE(ComputeStoryboardFrameTime(unset).valid);

    // One millisecond over a span of a million would be a factor of 0.000001; a ratio this small
    // is reported as 1.
    SNvStoryboardTimeInputs tiny;
    tiny.start = 0;
    tiny.current = 0;
    tiny.end = 1000000000;
    tiny.duration = 1;
    EXPECT_DOUBLE_EQ(ComputeStoryboardFrameTime(tiny).stretchFactor, 1);
}

// A side of zero length is rebuilt from the other one and the aspect, around the same centre. A
// height of 100 at aspect 2 needs a width of 200, so x runs from 10 - 100 to 10 + 100.
TEST(StoryboardRenderMath, RectAspectCompletion)
{
    const CNvRectF noWidth = AdjustRectToAspect(CNvRectF(10, 50, 10, -50), 2);
    EXPECT_FLOAT_EQ(noWidth.left, -90);
    EXPECT_FLOAT_EQ(noWidth.right, 110);
    const CNvRectF noHeight = AdjustRectToAspect(CNvRectF(-100, 0, 100, 0), 4);
    EXPECT_FLOAT_EQ(noHeight.top, 25);
    EXPECT_FLOAT_EQ(noHeight.bottom, -25);
}

TEST(StoryboardRenderMath, SequenceBytesSaturate)
{
    // Entry i of the three arrays describes one sequence, and the last argument says how many are
    // summed, at 4 bytes per pixel.
    const int64_t w[] = {1920, 3840};
    const int64_t h[] = {1080, 2160};
    const int64_t n[] = {100, 1000};
    EXPECT_EQ(SaturatedSequenceBytes(w, h, n, 1), 1920 * 1080 * 100 * 4);
    // 3840 × 2160 × 1000 × 4 is far beyond int32: the estimate stops at its maximum.
    EXPECT_EQ(SaturatedSequenceBytes(w, h, n, 2), std::numeric_limits<int32_t>::max());
    // The product is 2^60 pixels, or 2^62 bytes, which still fits int64 but not the int32 limit.
    const int64_t bw[] = {1 << 20}, bh[] = {1 << 20}, bn[] = {1 << 20};
    EXPECT_EQ(SaturatedSequenceBytes(bw, bh, bn, 1), std::numeric_limits<int32_t>::max());
}

// The first folder wins when it is not empty. Otherwise the description's folder is used if the
// flag allows it, and the Qt resource root ":/" if not. The result ends in exactly one slash,
// whether or not the input had one.
TEST(StoryboardRenderMath, ResourceFolder)
{
    EXPECT_EQ(GetStoryboardResourceDir("C:/assets", true, "/x"), "C:/assets/");
    EXPECT_EQ(GetStoryboardResourceDir("/pkg/", false, ""), "/pkg/");
    EXPECT_EQ(GetStoryboardResourceDir("", true, "/descriptions"), "/descriptions/");
    EXPECT_EQ(GetStoryboardResourceDir("", false, "/descriptions"), ":/");
}

// An empty expected string means the source is refused. Dot segments are resolved before the
// folder check, so a path may step up as long as it ends inside: "./sub/../a.png" is accepted and
// "sub/../../a.png" is not. Absolute paths, drive letters and URL-like schemes are refused
// outright.
TEST(StoryboardRenderMath, SourcesStayInsideTheirFolders)
{
    const struct
    {
        const char* source;
        const char* dir;
        const char* resolved;
    } cases[] = {
        {"img/a.png", ":/", ":/img/a.png"},
        {"a.png", "/pkg/fx/", "/pkg/fx/a.png"},
        {"./sub/../a.png", "/pkg/fx/", "/pkg/fx/a.png"},
        {"../other/a.png", "/pkg/fx/", ""},
        {"sub/../../a.png", "/pkg/fx", ""},
        {"/etc/passwd", "/pkg/fx/", ""},
        {"PHAsset://abc", "/pkg/fx/", ""},
        {"content://media/1", "/pkg/fx/", ""},
        {"C:/x.png", "/pkg/fx/", ""},
        {"", "/pkg/fx/", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveStoryboardSource(c.source, c.dir), CNvString(c.resolved)) << c.source;
    // The package install root is a second allowed root.
    EXPECT_EQ(ResolveStoryboardSource("../shared/a.png", "/root/pkg/fx/", "/root/pkg"), "/root/pkg/shared/a.png");
}

} // namespace

namespace {

// Layers placed beyond any picture (a translation of 1e300 read as infinity, sizes near the float
// limit) are left out instead of filling the frame with their colour; a perspective view keeps
// its layers however far its horizon places them.
TEST(StoryboardRenderMath, LayerBoxesMustBeFiniteAndNearTheView)
{
    const CNvRectF view(-960, 540, 960, -540);
    const CNvRectF box(-50, 25, 50, -25);
    const float inf = std::numeric_limits<float>::infinity();
    CNvTransform perspective;
    // Turning about the y axis makes the transform a perspective one, which the distance limit
    // does not apply to.
    perspective.rotate(80, CNvTransform::YAxis);
    struct SCase
    {
        const char* name;
        CNvRectF rect;
        CNvTransform transform;
        bool drawable;
    };
    // The limit is met exactly at 19199950 + 50 = 19200000, which is 10000 times the view's width
    // of 1920; the next row goes past it. The two rows near the float limit have finite inputs,
    // but the box's width of 6e38 and the scaled edge of 50 * 1e37 overflow to infinity.
    const SCase cases[] = {
        {"plain", box, CNvTransform(), true},
        {"moved off the view but near", box, CNvTransform::fromTranslate(5000, -3000), true},
        {"as far as it may go", box, CNvTransform::fromTranslate(19199950, 0), true},
        {"beyond the reach", box, CNvTransform::fromTranslate(19200051, 0), false},
        {"infinite translation", box, CNvTransform::fromTranslate(inf, 0), false},
        {"not a number", box, CNvTransform(std::nanf(""), 0, 0, 1, 0, 0, 0, 0, 1), false},
        {"box near the float limit", CNvRectF(-3e38f, 3e38f, 3e38f, -3e38f), CNvTransform(), false},
        {"infinite box", CNvRectF(-inf, 25, 50, -25), CNvTransform(), false},
        {"scaled to the float limit", box, CNvTransform(1e37f, 0, 0, 1e37f, 0, 0, 0, 0, 1), false},
        {"perspective", box, perspective, true},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(NvStoryboardLayerBoxIsDrawable(c.rect, c.transform, view), c.drawable) << c.name;
}

} // namespace

// The live window's geometry and the request size rules, without GL: quads per fill mode and
// rotation, the view mapper's mappings, and the preview and export sizes.

#include "engine/streaming/nv_live_window_view_mapper.h"
#include "engine/streaming/nv_streaming_context.h"
#include "engine/streaming/nv_streaming_engine_state_manager.h"
#include "engine/streaming/nv_streaming_file_writer.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <cmath>

using vantrel::test::CapturedStderr;

namespace {

struct SQuadCase
{
    int32_t width, height, pn, pd, rotation;
    float ww, wh;
    int32_t fillMode;
    float qw, qh;
};

TEST(LiveWindowQuad, FillModesAndRotationSizeTheQuad)
{
    const SQuadCase cases[] = {
        {1920, 1080, 1, 1, 0, 800, 800, 0, 1422.222f, 800},
        {1920, 1080, 1, 1, 0, 800, 800, 1, 800, 450},
        {1920, 1080, 1, 1, 0, 800, 800, 2, 800, 800},
        {1920, 1080, 1, 1, 1, 800, 800, 1, 450, 800},
        {1920, 1080, 1, 1, 3, 800, 800, 0, 800, 1422.222f},
        {1920, 1080, 1, 1, 2, 800, 800, 1, 800, 450},
        // Pixel aspect 2:1 makes a 960×1080 frame display as 16:9.
        {960, 1080, 2, 1, 0, 800, 800, 1, 800, 450},
        // A frame narrower than the widget: bars left and right when fitting.
        {1080, 1920, 1, 1, 0, 800, 450, 1, 253.125f, 450},
        {1080, 1920, 1, 1, 0, 800, 450, 0, 800, 1422.222f},
        // Unknown fill modes fit.
        {1920, 1080, 1, 1, 0, 800, 800, 7, 800, 450},
    };
    for (const SQuadCase& c : cases) {
        float v[16], qw = 0, qh = 0;
        NvComputeLiveWindowQuad(c.width, c.height, c.pn, c.pd, c.rotation, c.ww, c.wh, c.fillMode, true, v,
                                &qw, &qh);
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << " r" << c.rotation << " m" << c.fillMode);
        EXPECT_NEAR(qw, c.qw, 0.01);
        EXPECT_NEAR(qh, c.qh, 0.01);
        // Strip order: top-left, bottom-left, top-right, bottom-right, centred.
        EXPECT_FLOAT_EQ(v[0], -qw / 2);
        EXPECT_FLOAT_EQ(v[1], qh / 2);
        EXPECT_FLOAT_EQ(v[4], -qw / 2);
        EXPECT_FLOAT_EQ(v[5], -qh / 2);
        EXPECT_FLOAT_EQ(v[8], qw / 2);
        EXPECT_FLOAT_EQ(v[9], qh / 2);
        EXPECT_FLOAT_EQ(v[12], qw / 2);
        EXPECT_FLOAT_EQ(v[13], -qh / 2);
    }
}

TEST(LiveWindowQuad, TextureCoordinatesFollowRotationAndOrientation)
{
    struct SCase
    {
        int32_t rotation;
        bool topDown;
        float uv[8];
    };
    // t = 0, b = 1 for top-down textures; swapped otherwise.
    const SCase cases[] = {
        {0, true, {0, 0, 0, 1, 1, 0, 1, 1}},  {1, true, {0, 1, 1, 1, 0, 0, 1, 0}},
        {2, true, {1, 1, 1, 0, 0, 1, 0, 0}},  {3, true, {1, 0, 0, 0, 1, 1, 0, 1}},
        {0, false, {0, 1, 0, 0, 1, 1, 1, 0}}, {1, false, {0, 0, 1, 0, 0, 1, 1, 1}},
        {5, true, {0, 1, 1, 1, 0, 0, 1, 0}}, // quarter turns count modulo 4
    };
    for (const SCase& c : cases) {
        float v[16];
        NvComputeLiveWindowQuad(64, 64, 1, 1, c.rotation, 100, 100, 2, c.topDown, v);
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(v[i * 4 + 2], c.uv[i * 2]) << "rotation " << c.rotation << " vertex " << i;
            EXPECT_FLOAT_EQ(v[i * 4 + 3], c.uv[i * 2 + 1]) << "rotation " << c.rotation << " vertex " << i;
        }
    }
}

void ExpectPoint(const QPointF& p, double x, double y)
{
    EXPECT_NEAR(p.x(), x, 1e-3);
    EXPECT_NEAR(p.y(), y, 1e-3);
}

TEST(LiveWindowViewMapper, MapsTheCanvasIntoTheView)
{
    CNvLiveWindowViewMapper mapper;
    mapper.SetCanvasRect(CNvRectF(-640, 360, 640, -360));
    mapper.SetViewSize(640, 360);
    ExpectPoint(mapper.MapCanvasToView(QPointF(0, 0)), 320, 180);
    ExpectPoint(mapper.MapCanvasToView(QPointF(640, 360)), 640, 0);
    ExpectPoint(mapper.MapViewToCanvas(QPointF(0, 360)), -640, -360);
    ExpectPoint(mapper.MapNormalizedToView(QPointF(1, 1)), 640, 0);
    ExpectPoint(mapper.MapViewToNormalized(QPointF(160, 270)), -0.5, -0.5);

    // Fit and crop differ once the aspects do: an 800×800 view of the 16:9 canvas.
    mapper.SetViewSize(800, 800);
    mapper.SetFillMode(NV_LIVE_WINDOW_FILL_FIT);
    ExpectPoint(mapper.MapCanvasToView(QPointF(640, 360)), 800, 400 - 225);
    mapper.SetFillMode(NV_LIVE_WINDOW_FILL_CROP);
    ExpectPoint(mapper.MapCanvasToView(QPointF(640, 360)), 400 + 711.111, 0);
    mapper.SetFillMode(NV_LIVE_WINDOW_FILL_STRETCH);
    ExpectPoint(mapper.MapCanvasToView(QPointF(640, 360)), 800, 0);
}

TEST(LiveWindowViewMapper, TheFrameRectangleWinsOverTheCanvasAndTurnsWithRotation)
{
    CNvLiveWindowViewMapper mapper;
    mapper.SetCanvasRect(CNvRectF(-640, 360, 640, -360));
    mapper.SetViewSize(400, 400);
    mapper.SetFillMode(NV_LIVE_WINDOW_FILL_STRETCH);
    // A half-size proxy frame still covers the whole canvas.
    mapper.SetFrameGeometry(640, 360, 1, 1, 1, 2, 0);
    ExpectPoint(mapper.MapCanvasToView(QPointF(640, 360)), 400, 0);
    // A quarter turn exchanges the sides: the frame is 720 wide and 1280 high on the canvas.
    mapper.SetFrameGeometry(1280, 720, 1, 1, 1, 1, 1);
    ExpectPoint(mapper.MapCanvasToView(QPointF(360, 640)), 400, 0);
    ExpectPoint(mapper.MapViewToNormalized(QPointF(0, 400)), -1, -1);
}

TEST(LiveWindowViewMapper, ANewCanvasRectangleTakesEffectAtOnce)
{
    CNvLiveWindowViewMapper mapper;
    mapper.SetViewSize(640, 360);
    mapper.SetCanvasRect(CNvRectF(-640, 360, 640, -360));
    ExpectPoint(mapper.MapCanvasToView(QPointF(640, 360)), 640, 0);
    // Rebound to a timeline half the size: the old transform must not be used any more.
    mapper.SetCanvasRect(CNvRectF(-320, 180, 320, -180));
    EXPECT_FALSE(mapper.IsValid());
    ExpectPoint(mapper.MapCanvasToView(QPointF(320, 180)), 640, 0);
    // An empty canvas leaves nothing to map with: the identity.
    mapper.SetCanvasRect(CNvRectF());
    ExpectPoint(mapper.MapCanvasToView(QPointF(10, 20)), 10, 20);
}

TEST(LiveWindowViewMapper, WithoutARectangleNormalizedPointsUseTheViewOrComplain)
{
    CNvLiveWindowViewMapper mapper;
    CapturedStderr err;
    ExpectPoint(mapper.MapViewToNormalized(QPointF(3, 4)), 3, 4);
    ExpectPoint(mapper.MapNormalizedToView(QPointF(0.5, 0.25)), 0.5, 0.25);
    EXPECT_EQ(err.Take().count("Live window size is empty!"), 2);
    mapper.SetViewSize(200, 100);
    ExpectPoint(mapper.MapViewToNormalized(QPointF(50, 25)), -0.5, 0.5);
    ExpectPoint(mapper.MapNormalizedToView(QPointF(-0.5, 0.5)), 50, 25);
    EXPECT_EQ(err.Take().count("Live window size is empty!"), 0);
}

TEST(LiveWindowViewMapper, EqualSizesWithinTheToleranceKeepTheTransform)
{
    CNvLiveWindowViewMapper mapper;
    mapper.SetCanvasRect(CNvRectF(-640, 360, 640, -360));
    mapper.SetViewSize(640, 360);
    mapper.Update();
    mapper.SetViewSize(640.001f, 360);
    EXPECT_TRUE(mapper.IsValid());
    mapper.SetViewSize(641, 360);
    EXPECT_FALSE(mapper.IsValid());
}

// ---------------------------------------------------------------------------------------------------

struct SPreviewCase
{
    SNvVideoResolution timeline;
    int32_t lw, lh;
    int32_t width, height, proxyNum, proxyDen;
};

TEST(StreamingContextSizes, PreviewSizeFollowsTheWidget)
{
    const SPreviewCase cases[] = {
        {{1920, 1080, 1, 1, 1, 1, 0}, 800, 450, 800, 450, 5, 12},
        {{1920, 1080, 1, 1, 1, 1, 0}, 1800, 1000, 1920, 1080, 1, 1},
        {{1080, 1920, 1, 1, 1, 1, 0}, 800, 450, 240, 426, 71, 320},
        // A narrow widget still gets a preview 256 wide.
        {{1920, 1080, 1, 1, 1, 1, 0}, 100, 60, 256, 144, 2, 15},
        // An unsized widget: the timeline's own record.
        {{1920, 1080, 1, 1, 1, 1, 2}, 0, 450, 1920, 1080, 1, 1},
        // Less than 10 % smaller: full size.
        {{1280, 720, 1, 1, 1, 1, 0}, 1200, 675, 1280, 720, 1, 1},
    };
    for (const SPreviewCase& c : cases) {
        const SNvVideoResolution r = NvComputePreviewVideoSize(c.timeline, c.lw, c.lh);
        SCOPED_TRACE(testing::Message()
                     << c.timeline.width << "x" << c.timeline.height << " in " << c.lw << "x" << c.lh);
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        EXPECT_EQ(r.proxyScaleNum, c.proxyNum);
        EXPECT_EQ(r.proxyScaleDen, c.proxyDen);
        EXPECT_EQ(r.hdrMode, c.timeline.hdrMode);
        if (c.lw >= 1) {
            EXPECT_EQ(r.pixelAspectNum, 1);
            EXPECT_EQ(r.pixelAspectDen, 1);
        }
    }
}

struct SCompileCase
{
    SNvVideoResolution timeline;
    int32_t grade;
    uint32_t customHeight;
    uint32_t flags;
    int32_t width, height, proxyNum, proxyDen;
};

TEST(StreamingContextSizes, CompileSizeFollowsTheGrade)
{
    const SNvVideoResolution hd{1920, 1080, 1, 1, 1, 1, 0};
    const SCompileCase cases[] = {
        {hd, 256, 144, 0, 256, 144, 2, 15},
        {hd, 256, 720, 0, 1280, 720, 2, 3},
        {hd, 256, 2160, 0, 1920, 1080, 1, 1},     // no upscaling
        {hd, 256, 2160, 0x800, 3840, 2160, 2, 1}, // unless asked for
        {hd, 256, 32, 0, 64, 32, 1, 30},          // width 57 aligned up to 64
        {{1440, 1080, 1, 1, 1, 1, 0}, 2, 0, 0, 960, 720, 2, 3},
        {hd, 1, 0, 0, 864, 480, 9, 20},
        {hd, 1, 0, 0x100, 854, 480, 427, 960},
        {hd, 99, 0, 0, 640, 360, 1, 3}, // unknown grades are 360
        {hd, 3, 0, 0, 1920, 1080, 1, 1},
    };
    for (const SCompileCase& c : cases) {
        const SNvVideoResolution r = NvComputeCompileResolution(c.grade, c.customHeight, c.timeline, c.flags);
        SCOPED_TRACE(testing::Message()
                     << "grade " << c.grade << " custom " << c.customHeight << " flags " << c.flags);
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        EXPECT_EQ(r.proxyScaleNum, c.proxyNum);
        EXPECT_EQ(r.proxyScaleDen, c.proxyDen);
    }
}

// The compile flags reach the engine as the engine's flags of the same meaning, alone and together.
// What leaving out audio or video does is checked on exported files; the flags here show little
// from outside: the GIF and HDR marks go to a writer that reads neither, the source modes and the
// reduced budget are the engine's own choices, and dropping the audio past the end trims at most
// the last audio block. The flags the context reads itself, and 0x200, do not reach the engine.
TEST(StreamingContextSizes, CompileFlagsReachTheEngineUnderTheirMeanings)
{
    const struct
    {
        uint32_t context;
        uint32_t engine;
    } rows[] = {
        {NV_STREAMING_CONTEXT_COMPILE_FLAG_GIF, NV_EXPORT_FLAG_GIF},
        {NV_STREAMING_CONTEXT_COMPILE_FLAG_HDR, NV_EXPORT_FLAG_HDR},
        {NV_STREAMING_CONTEXT_COMPILE_FLAG_SOURCE_MODE_A, NV_COMPILE_FLAG_SOURCE_MODE_A},
        {NV_STREAMING_CONTEXT_COMPILE_FLAG_DROP_AUDIO_PAST_END, NV_EXPORT_FLAG_DROP_AUDIO_PAST_END},
        {NV_STREAMING_CONTEXT_COMPILE_FLAG_REDUCED_BUDGET, NV_COMPILE_FLAG_REDUCED_BUDGET},
        {NV_STREAMING_CONTEXT_COMPILE_FLAG_SOURCE_MODE_B, NV_COMPILE_FLAG_SOURCE_MODE_B},
    };
    uint32_t allContext = 0, allEngine = 0;
    for (const auto& row : rows) {
        EXPECT_EQ(NvEngineCompileFlagsOfContextFlags(row.context), row.engine) << row.context;
        allContext |= row.context;
        allEngine |= row.engine;
    }
    EXPECT_EQ(NvEngineCompileFlagsOfContextFlags(allContext), allEngine);
    EXPECT_EQ(NvEngineCompileFlagsOfContextFlags(NV_STREAMING_CONTEXT_COMPILE_FLAG_ALIGN_TO_2 | 0x200 |
                                                 NV_STREAMING_CONTEXT_COMPILE_FLAG_KEEP_LARGER_SIZE),
              0u);
}

} // namespace

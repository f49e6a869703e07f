// "grid" on real GL: its host mesh (mode 0's 39,600 indices, mode 1's 250 × 141 vertices on 16:9 and
// the portrait's columns and rows, texture coordinates that put the picture's top on the mesh's top
// in either storage order), the relief against a host projection of its lines through the fixed
// camera, one rebuild per change of mode, size or orientation, the identity with its warning when
// the vertex stage cannot read textures, half-float output, and the draws that cannot happen.

#include "engine/effects/nv_grid.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "tests/engine/effects/stylise_effects_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace vantrel::test {
namespace grid_tests {

SettingsFill Grid(double amplitude, int mode)
{
    return [=](INvEffectSettings* s) {
        s->SetFloatParam(NV_GRID_PARAM_AMPLITUDE, amplitude);
        s->SetMenuParam(NV_GRID_PARAM_MODE, uint32_t(mode));
    };
}

// The output row (from the top) at which the mesh row at y, lifted to z, is seen: the camera at
// z 2.4 with a 45-degree field of view sees ±2.4·tan 22.5° at z 0.
double ScreenRow(double y, double z, int height)
{
    const double visible = (2.4 - z) * std::tan(22.5 * M_PI / 180.0);
    const double ndc = y / visible;
    return (1 - ndc) / 2 * height - 0.5;
}

// Rows of the column x with any drawn (not transparent) pixel, merged into runs; the runs' centres.
std::vector<double> LitRuns(const SPicture& p, int x)
{
    std::vector<double> runs;
    int begin = -1;
    for (int y = 0; y <= p.height; ++y) {
        const bool lit = y < p.height && p.at(x, y).a > 0.5 / 255;
        if (lit && begin < 0)
            begin = y;
        if (!lit && begin >= 0) {
            runs.push_back((begin + y - 1) / 2.0);
            begin = -1;
        }
    }
    return runs;
}

// The column with the fewest lit pixels: one between two vertical lines of the grid.
int QuietColumn(const SPicture& p)
{
    int best = 0, fewest = p.height + 1;
    for (int x = p.width / 4; x < p.width * 3 / 4; ++x) {
        int lit = 0;
        for (int y = 0; y < p.height; ++y)
            lit += p.at(x, y).a > 0.5 / 255;
        if (lit < fewest) {
            fewest = lit;
            best = x;
        }
    }
    return best;
}

TEST(GridMesh, CountsAndLayoutsOfEveryModeAndShape)
{
    const struct
    {
        int mode, width, height;
        int columns, rows;
        size_t indices;
    } rows[] = {
        {0, 1920, 1080, 99, 99, 39600},           {0, 1080, 1920, 99, 99, 39600},
        {1, 1920, 1080, 249, 140, 141 * 249 * 2}, {2, 1920, 1080, 249, 140, 141 * 249 * 2},
        {1, 1080, 1920, 140, 249, 250 * 140 * 2}, {1, 500, 500, 249, 249, 250 * 249 * 2},
        {2, 1, 1000, 1, 249, 250 * 1 * 2},
    };
    for (const auto& row : rows) {
        for (bool bottomUp : {false, true}) {
            const SNvGridMesh mesh = CNvGrid::BuildMesh(row.mode, row.width, row.height, bottomUp);
            EXPECT_EQ(mesh.columns, row.columns) << row.mode << " " << row.width << "x" << row.height;
            EXPECT_EQ(mesh.rows, row.rows) << row.mode << " " << row.width << "x" << row.height;
            EXPECT_EQ(mesh.indices.size(), row.indices) << row.mode << " " << row.width << "x" << row.height;
            const size_t vertexCount = size_t((row.columns + 1) * (row.rows + 1));
            ASSERT_EQ(mesh.vertices.size(), vertexCount * 5);
            EXPECT_LT(*std::max_element(mesh.indices.begin(), mesh.indices.end()), vertexCount);
            // The top-left vertex shows the picture's top-left texel in either storage order; the
            // bottom-right one its bottom-right.
            const float* first = mesh.vertices.data();
            const float* last = mesh.vertices.data() + (vertexCount - 1) * 5;
            EXPECT_FLOAT_EQ(first[0], -1);
            EXPECT_FLOAT_EQ(first[1], 1);
            EXPECT_FLOAT_EQ(first[3], 0);
            EXPECT_FLOAT_EQ(first[4], bottomUp ? 1 : 0);
            EXPECT_FLOAT_EQ(last[0], 1);
            EXPECT_FLOAT_EQ(last[1], -1);
            EXPECT_FLOAT_EQ(last[3], 1);
            EXPECT_FLOAT_EQ(last[4], bottomUp ? 0 : 1);
        }
    }
    // Mode 0: row 0's first horizontal segment, then column 0's first vertical one.
    const SNvGridMesh grid = CNvGrid::BuildMesh(0, 640, 360, true);
    EXPECT_EQ(std::vector<uint16_t>(grid.indices.begin(), grid.indices.begin() + 4),
              (std::vector<uint16_t>{0, 1, 0, 100}));
    // Mode 1: horizontal segments only, row by row.
    const SNvGridMesh lines = CNvGrid::BuildMesh(1, 640, 360, true);
    for (size_t i = 0; i < lines.indices.size(); i += 2)
        ASSERT_EQ(lines.indices[i + 1], lines.indices[i] + 1) << i;
}

TEST(Grid, FlatAndRaisedLinesLieWhereTheCameraSeesThemInEitherStorageOrderAndOutput)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateGridEffect, "grid");
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(NvCreateVideoEffect("grid", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        const int size = 400;
        const SRgba grey{0.4, 0.4, 0.4, 1}, white{1, 1, 1, 1};
        const struct
        {
            SRgba colour;
            double amplitude;
            int32_t format;
            bool bottomUp;
        } rows[] = {{grey, 0, NV_PIXFMT_GPU_RGBA8, false},    {grey, 0, NV_PIXFMT_GPU_RGBA8, true},
                    {white, 1.2, NV_PIXFMT_GPU_RGBA8, false}, {white, 1.2, NV_PIXFMT_GPU_RGBA8, true},
                    {grey, 2.5, NV_PIXFMT_GPU_RGBA8, true},   {white, 1.2, NV_PIXFMT_GPU_RGBA16F, true},
                    {grey, 0, NV_PIXFMT_GPU_RGBA16F, false}};
        for (const auto& row : rows) {
            const SPicture picture = Solid(size, size, row.colour);
            CNvComPtr<INvVideoFrame> in = rig.Frame(picture, row.format, row.bottomUp);
            SPicture got;
            ASSERT_EQ(rig.Render(in.Get(), Grid(row.amplitude, 0), row.format, &got), NV_NOERROR);
            // The horizontal lines in view, from the top, at the height the brightness lifts them to.
            const double z = (0.3 * row.colour.r + 0.6 * row.colour.g + 0.1 * row.colour.b) * row.amplitude;
            std::vector<double> want;
            for (int r = 0; r <= 99; ++r) {
                const double at = ScreenRow(1 - r * 2.0 / 99, z, size);
                if (at >= 0 && at <= size - 1)
                    want.push_back(at);
            }
            const std::vector<double> runs = LitRuns(got, QuietColumn(got));
            ASSERT_EQ(runs.size(), want.size()) << row.amplitude << " bottom-up " << row.bottomUp;
            for (size_t i = 0; i < runs.size(); ++i)
                EXPECT_NEAR(runs[i], want[i], 1.01) << i;
            // Lines in the input's colour on transparent black, nothing else.
            for (const SRgba& px : got.px) {
                const bool lit = px.a > 0.5 / 255;
                for (int ch = 0; ch < 4; ++ch)
                    ASSERT_NEAR(px[ch], lit ? row.colour[ch] : 0.0, 1.0 / 255);
            }
        }
    });
}

TEST(Grid, ThePicturesTopStaysOnTopAndTheMeshFollowsModeSizeAndOrientation)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateGridEffect, "grid");
        auto* grid = rig.As<CNvGrid>();
        // White above, black below: the upper half's lines are lifted towards the camera and spread
        // apart, the lower half's stay where the flat mesh has them.
        SPicture picture = Solid(300, 300, {0, 0, 0, 1});
        for (int y = 0; y < 150; ++y)
            for (int x = 0; x < 300; ++x)
                picture.at(x, y) = {1, 1, 1, 1};
        CNvComPtr<INvVideoFrame> upright = rig.Frame(picture);
        CNvComPtr<INvVideoFrame> flipped = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, true);
        SPicture first, second;
        ASSERT_EQ(rig.Render(upright.Get(), Grid(1.2, 0), NV_PIXFMT_GPU_RGBA8, &first), NV_NOERROR);
        EXPECT_EQ(grid->MeshBuildCount(), 1);
        ASSERT_EQ(rig.Render(flipped.Get(), Grid(1.2, 0), NV_PIXFMT_GPU_RGBA8, &second), NV_NOERROR);
        EXPECT_EQ(Compare(second, first, 1.0 / 255, "either storage order"), 0);
        const std::vector<double> runs = LitRuns(first, QuietColumn(first));
        ASSERT_GT(runs.size(), 10u);
        int above = 0, below = 0;
        for (double r : runs)
            (r < 150 ? above : below)++;
        EXPECT_LT(above * 3, below * 2) << "the white top half is lifted and spread out";

        // One build per change of mode, output size or input orientation, none otherwise.
        const struct
        {
            int mode, width, height;
            bool bottomUp;
            int builds;
        } steps[] = {{0, 300, 300, true, 2},  {0, 300, 300, true, 2},  {1, 300, 300, true, 3},
                     {1, 320, 180, true, 4},  {1, 320, 180, false, 5}, {1, 320, 180, false, 5},
                     {2, 320, 180, false, 6}, {2, 180, 320, false, 7}, {0, 180, 320, false, 8}};
        for (const auto& step : steps) {
            CNvComPtr<INvVideoFrame> in = rig.Frame(Solid(step.width, step.height, {0.5, 0.5, 0.5, 1}),
                                                    NV_PIXFMT_GPU_RGBA8, step.bottomUp);
            ASSERT_EQ(rig.Render(in.Get(), Grid(1, step.mode), NV_PIXFMT_GPU_RGBA8, nullptr), NV_NOERROR);
            EXPECT_EQ(grid->MeshBuildCount(), step.builds)
                << step.mode << " " << step.width << "x" << step.height << " " << step.bottomUp;
        }
        rig.effect->TrimCachedResources();
        CNvComPtr<INvVideoFrame> in = rig.Frame(Solid(180, 320, {0.5, 0.5, 0.5, 1}));
        ASSERT_EQ(rig.Render(in.Get(), Grid(1, 0), NV_PIXFMT_GPU_RGBA8, nullptr), NV_NOERROR);
        EXPECT_EQ(grid->MeshBuildCount(), 9) << "rebuilt after the caches were trimmed";

        // Horizontal lines only in mode 1: a lit row is lit across the whole middle.
        SPicture lines;
        CNvComPtr<INvVideoFrame> wide =
            rig.Frame(Solid(640, 360, {0.5, 0.5, 0.5, 1}), NV_PIXFMT_GPU_RGBA8, true);
        ASSERT_EQ(rig.Render(wide.Get(), Grid(0, 1), NV_PIXFMT_GPU_RGBA8, &lines), NV_NOERROR);
        int litRows = 0;
        for (int y = 0; y < 360; ++y) {
            int lit = 0;
            for (int x = 100; x < 540; ++x)
                lit += lines.at(x, y).a > 0.5 / 255;
            EXPECT_TRUE(lit == 0 || lit == 440) << "row " << y << " lit " << lit;
            litRows += lit > 0;
        }
        EXPECT_GT(litRows, 100);
        EXPECT_LT(litRows, 360);
    });
}

// Lengths of the runs of drawn pixels along a row (across) or a column (down) of the picture, from
// `from` to before `to`; a run touching either end is left out, as it may be cut short.
std::vector<int> RunLengths(const SPicture& p, int index, bool across, int from, int to)
{
    std::vector<int> lengths;
    auto lit = [&](int i) { return (across ? p.at(i, index) : p.at(index, i)).a > 0.5 / 255; };
    int i = from;
    while (i < to && lit(i))
        ++i;
    int run = 0;
    for (; i < to; ++i) {
        if (lit(i)) {
            ++run;
        } else if (run > 0) {
            lengths.push_back(run);
            run = 0;
        }
    }
    return lengths;
}

// Mode 2 draws its vertices as points two pixels wide: on a wide output the flat mesh's points lie
// about four pixels apart, so every point shows as its own 2 × 2 square, in either output kind.
TEST(Grid, PointsAreTwoPixelsWide)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateGridEffect, "grid");
        CNvComPtr<INvVideoFrame> in = rig.Frame(Solid(1000, 120, {0.6, 0.6, 0.6, 1}));
        for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
            SCOPED_TRACE(format);
            SPicture got;
            ASSERT_EQ(rig.Render(in.Get(), Grid(0, 2), format, &got), NV_NOERROR);
            std::map<int, int> across, down;
            for (int y = 10; y < 110; ++y)
                for (int length : RunLengths(got, y, true, 0, 1000))
                    ++across[length];
            for (int x = 50; x < 950; ++x)
                for (int length : RunLengths(got, x, false, 0, 120))
                    ++down[length];
            EXPECT_GT(across[2], 2000);
            EXPECT_GT(down[2], 2000);
            EXPECT_LE(across[1] + across[3], across[2] / 50);
            EXPECT_LE(down[1] + down[3], down[2] / 50);
            int lit = 0;
            double colour = 0;
            for (int y = 10; y < 110; ++y)
                for (int x = 50; x < 950; ++x)
                    if (got.at(x, y).a > 0.5) {
                        ++lit;
                        colour += got.at(x, y).r;
                    }
            ASSERT_GT(lit, 0);
            EXPECT_NEAR(colour / lit, 0.6, 2.0 / 255) << "points in the input's colour";
        }
    });
}

TEST(Grid, WithoutVertexStageTexturesItPassesThroughWithAWarning)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateGridEffect, "grid");
        CNvComPtr<INvVideoFrame> in = rig.Frame(Smooth(8, 6));
        int32_t index = -1;
        EXPECT_FALSE(rig.PassThrough(Grid(1, 0), in.Get(), &index));
        NvHideContextFeatureForTests(31, true);
        {
            CapturedStderr err;
            index = -1;
            EXPECT_TRUE(rig.PassThrough(Grid(1, 0), in.Get(), &index));
            EXPECT_EQ(index, 0);
            EXPECT_TRUE(err.Take().contains("Texture access from vertex shader is not supported!"));
        }
        NvHideContextFeatureForTests(31, false);
        EXPECT_FALSE(rig.PassThrough(Grid(1, 0), in.Get(), &index));
    });
}

TEST(Grid, SkippedDrawsCopyTheInputAndFail)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateGridEffect, "grid");
        const SPicture picture = Smooth(12, 8);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        SPicture got;
        ASSERT_EQ(rig.Render(in.Get(), Grid(1, 0), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        {
            CapturedStderr err;
            NvFailGpuBufferWritesForTests(1);
            EXPECT_EQ(rig.Render(in.Get(), Grid(1, 0), NV_PIXFMT_GPU_RGBA8, &got), NV_E_FAIL);
            NvFailGpuBufferWritesForTests(0);
            EXPECT_TRUE(err.Take().contains("Failed to map the"));
            EXPECT_EQ(Compare(got, picture, 0.5 / 255, "copied on a failed mapping"), 0);
        }
        {
            CNvComPtr<INvVideoFrame> real = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(12, 8));
            auto thief = CNvComPtr<CCommandThiefFrame>::Adopt(new CCommandThiefFrame(real.Get(), c));
            CNvComPtr<INvEffectSettings> s = rig.Settings(Grid(1, 0));
            INvVideoFrame* inputs[1] = {in.Get()};
            CapturedStderr err;
            const NvResult r = rig.effect->Render(inputs, 1, thief.Get(), s.Get(), nullptr, 0);
            ASSERT_TRUE(thief->Stolen());
            c->EndCommandEncoding();
            EXPECT_EQ(r, NV_E_FAIL);
            EXPECT_FALSE(err.Take().isEmpty());
        }
        {
            rig.effect->CleanupRenderer();
            CapturedStderr err;
            NvHideShaderForTests(QStringLiteral(":/shaders/Grid.vert.kvc"));
            EXPECT_EQ(rig.Render(in.Get(), Grid(1, 2), NV_PIXFMT_GPU_RGBA8, &got), NV_E_FAIL);
            NvHideShaderForTests(QString());
            EXPECT_TRUE(err.Take().contains("Failed to build the grid program!"));
            EXPECT_EQ(Compare(got, picture, 0.5 / 255, "copied without a program"), 0);
        }
        EXPECT_EQ(rig.Render(in.Get(), Grid(1, 2), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
        EXPECT_EQ(GlErrors(), 0);
        ExpectNoContextFails(c, rig, Grid(1, 1));
    });
}

} // namespace grid_tests
} // namespace vantrel::test

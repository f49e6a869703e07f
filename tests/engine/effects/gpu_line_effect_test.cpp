// "line" on real GL against a host computation of the shifted lines: the per-line offsets
// (speeds, the swipe's 143/255 at speed 1.5 and progress 0.5, the blur's wobble), the identity
// cases, rows and columns both ways, skew, either storage order and half float, the tables of a
// fixed seed (two instances draw the same picture, a new line count draws new tables), and the
// draws that cannot happen.

#include "engine/effects/nv_line.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "tests/engine/effects/stylise_effects_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantrel::test;

namespace {

struct SLines
{
    const char* style;
    double angle, skew, progress;
};

SettingsFill Lines(const SLines& l)
{
    return [=](INvEffectSettings* s) {
        s->SetStringParam(NV_LINE_PARAM_STYLE, QString::fromLatin1(l.style));
        s->SetFloatParam(NV_LINE_PARAM_ANGLE, l.angle);
        s->SetFloatParam(NV_LINE_PARAM_SKEW, l.skew);
        s->SetFloatParam(NV_LINE_PARAM_PROGRESS, l.progress);
    };
}

SRgba Repeat(const SPicture& p, double u, double v)
{
    const int x = int(std::floor(u * p.width)), y = int(std::floor(v * p.height));
    return p.at(((x % p.width) + p.width) % p.width, ((y % p.height) + p.height) % p.height);
}

// Picture coordinates, rows from the top: line i (row i or column i) is shifted by its offset
// along itself, the other way for 180 and 270; the top is sampled k further along x.
SPicture LinesReference(const SPicture& in, const SLines& l)
{
    const int w = in.width, h = in.height;
    const int angle = int(l.angle);
    const bool horizontal = angle == 0 || angle == 180;
    const bool swipe = std::string(l.style) == "swipe";
    SNvLineTables tables;
    tables.Resize(horizontal ? h : w);
    const std::vector<uint8_t> red = NvLineOffsets(tables, swipe, float(l.progress));
    const double k = std::tan(l.skew * M_PI / 180.0) * h / w;
    const double dir = angle == 180 || angle == 270 ? -1 : 1;
    SPicture out = in;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double v = (y + 0.5) / h, u = (x + 0.5) / w + k * (1 - v);
            const int n = horizontal ? h : w;
            const int line = std::clamp(int(std::floor((horizontal ? v : u) * n)), 0, n - 1);
            const double shift = dir * red[size_t(line)] / 255.0 * (swipe ? 1.0 : 0.05);
            out.at(x, y) = horizontal ? Repeat(in, u + shift, v) : Repeat(in, u, v + shift);
        }
    return out;
}

// Colours that tell every texel apart.
SPicture Distinct(int w, int h)
{
    SPicture p = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.at(x, y) = {double(x) / (w - 1), double(y) / (h - 1), double((x * 7 + y * 13) % 17) / 16, 1};
    return Quantised(p);
}

} // namespace

TEST(LineEffect, OffsetsOfTheSwipeAndTheBlur)
{
    SNvLineTables tables;
    tables.speeds = {1.5f, 2.0f, 1.0f, 2.999f};
    tables.phases = {0.0f, 0.25f, 0.499f, 0.1f};
    // Swipe: (speed × progress)², back to 0 once it reaches 1.
    EXPECT_EQ(NvLineOffsets(tables, true, 0.5f), (std::vector<uint8_t>{143, 0, 63, 0}));
    EXPECT_EQ(NvLineOffsets(tables, true, 0.25f), (std::vector<uint8_t>{35, 63, 15, 143}));
    // Blur: sin((p × speed + phase − 0.5) × 2π) above 0, odd lines one way and even lines the other,
    // around the middle of the byte; 0 once past 1.
    const std::vector<uint8_t> blur = NvLineOffsets(tables, false, 0.5f);
    EXPECT_EQ(blur[0], 0);   // e = 0.75: at its peak, an even line goes all the way down
    EXPECT_EQ(blur[1], 127); // e = 1.25, past 1: no wobble, the middle of the byte
    // Odd line at e = 0.6: sin(0.2π) ≈ 0.588 up from the middle.
    tables.speeds = {1.0f, 1.2f};
    tables.phases = {0.0f, 0.0f};
    const std::vector<uint8_t> wobble = NvLineOffsets(tables, false, 0.5f);
    EXPECT_EQ(wobble[1], uint8_t(int((std::sin(0.1 * 2 * M_PI) + 1) * 0.5 * 255)));
    // The tables of the fixed seed: the same for every instance, in range, drawn again for a new count.
    SNvLineTables a, b;
    a.Resize(300);
    b.Resize(300);
    EXPECT_EQ(a.speeds, b.speeds);
    EXPECT_EQ(a.phases, b.phases);
    for (size_t i = 0; i < a.speeds.size(); ++i) {
        ASSERT_GE(a.speeds[i], 1.0f);
        ASSERT_LE(a.speeds[i], 2.999f);
        ASSERT_GE(a.phases[i], 0.0f);
        ASSERT_LE(a.phases[i], 0.499f);
    }
    b.Resize(40);
    EXPECT_EQ(b.speeds.size(), 40u);
    EXPECT_EQ(b.phases.size(), 40u);
}

TEST(LineEffect, IdentityCasesAndCreation)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateLineEffect, "line");
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(NvCreateVideoEffect("line", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        CNvComPtr<INvVideoFrame> in = rig.Frame(Smooth(8, 6));
        const struct
        {
            SLines lines;
            bool identity;
        } rows[] = {{{"swipe", 0, 0, 0}, true},          {{"swipe", 0, 0, 1}, true},
                    {{"swipe", 0, 0, 0.000005}, true},   {{"blur", 90, 0, 0.999995}, true},
                    {{"swipe", 45, 0, 0.5}, true},       {{"swipe", 90.7, 0, 0.5}, false},
                    {{"Swipe", 0, 0, 0.5}, true},        {{"wipe", 0, 0, 0.5}, true},
                    {{"swipe", 0, 0, 0.5}, false},       {{"blur", 270, 30, 0.2}, false},
                    {{"swipe", 180, 0, 0.00002}, false}, {{"swipe", 360, 0, 0.5}, true}};
        for (const auto& row : rows) {
            int32_t index = -1;
            EXPECT_EQ(rig.PassThrough(Lines(row.lines), in.Get(), &index), row.identity)
                << row.lines.style << " " << row.lines.angle << " " << row.lines.progress;
            if (row.identity) {
                EXPECT_EQ(index, 0);
            }
        }
        // Made without a resource manager (its flags allow it), it cannot draw: it fails, logged.
        CNvComPtr<INvVideoEffect> bare;
        ASSERT_EQ(NvCreateLineEffect("line", nullptr, 1, bare.ReleaseAndGetAddressOf()), NV_NOERROR);
        CNvComPtr<INvEffectSettings> s;
        ASSERT_EQ(bare->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
        Lines({"swipe", 0, 0, 0.5})(s.Get());
        CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(8, 6));
        INvVideoFrame* inputs[1] = {in.Get()};
        CapturedStderr err;
        EXPECT_EQ(bare->Render(inputs, 1, out.Get(), s.Get(), nullptr, 0), NV_E_FAIL);
        EXPECT_TRUE(err.Take().contains("No resource manager"));
    });
}

TEST(LineEffect, ShiftsTheLinesAsTheHostInEitherStorageOrderAndFormat)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateLineEffect, "line");
        const SPicture picture = Distinct(64, 36);
        const SLines rows[] = {
            {"swipe", 0, 0, 0.5},   {"swipe", 180, 0, 0.5},  {"swipe", 90, 0, 0.3},
            {"swipe", 270, 0, 0.3}, {"blur", 0, 0, 0.4},     {"blur", 90, 0, 0.7},
            {"swipe", 0, 30, 0.2},  {"swipe", 90, -30, 0.6}, {"blur", 180, 20, 0.1},
        };
        for (bool bottomUp : {false, true}) {
            CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            CNvComPtr<INvVideoFrame> half = HalfPictureFrame(rig, picture, bottomUp);
            for (const SLines& row : rows) {
                const SPicture want = LinesReference(picture, row);
                SPicture got;
                ASSERT_EQ(rig.Render(in.Get(), Lines(row), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                // A sample on a texel boundary may take its neighbour.
                EXPECT_EQ(CompareMostly(got, want, 0.5 / 255, 1.0, 0.02, "lines"), 0)
                    << row.style << " " << row.angle << " skew " << row.skew << " bottom-up " << bottomUp;
                ASSERT_EQ(rig.Render(half.Get(), Lines(row), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
                EXPECT_EQ(CompareMostly(got, want, 2e-3, 1.0, 0.02, "half lines"), 0)
                    << row.style << " " << row.angle << " skew " << row.skew << " bottom-up " << bottomUp;
            }
        }
        // 180 moves the rows the other way from 0.
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        SPicture right, left;
        ASSERT_EQ(rig.Render(in.Get(), Lines({"swipe", 0, 0, 0.5}), NV_PIXFMT_GPU_RGBA8, &right), NV_NOERROR);
        ASSERT_EQ(rig.Render(in.Get(), Lines({"swipe", 180, 0, 0.5}), NV_PIXFMT_GPU_RGBA8, &left),
                  NV_NOERROR);
        int differing = 0;
        for (size_t i = 0; i < right.px.size(); ++i)
            differing += std::abs(right.px[i].r - left.px[i].r) > 1.0 / 255;
        EXPECT_GT(differing, int(right.px.size()) / 4) << "opposite";
    });
}

TEST(LineEffect, SameSeedSamePictureAndNewTablesForANewLineCount)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig first(c, NvCreateLineEffect, "line");
        SDetailRig second(c, NvCreateLineEffect, "line");
        const SLines lines{"swipe", 0, 0, 0.35};
        const SPicture small = Distinct(48, 24), tall = Distinct(48, 40);
        CNvComPtr<INvVideoFrame> a = first.Frame(small), b = second.Frame(small), t = first.Frame(tall);
        SPicture one, two, after;
        ASSERT_EQ(first.Render(a.Get(), Lines(lines), NV_PIXFMT_GPU_RGBA8, &one), NV_NOERROR);
        ASSERT_EQ(second.Render(b.Get(), Lines(lines), NV_PIXFMT_GPU_RGBA8, &two), NV_NOERROR);
        EXPECT_EQ(Compare(one, two, 0, "same seed"), 0);
        // A frame with more rows gets a table of its own length, and so does the next small one.
        ASSERT_EQ(first.Render(t.Get(), Lines(lines), NV_PIXFMT_GPU_RGBA8, &after), NV_NOERROR);
        EXPECT_EQ(CompareMostly(after, LinesReference(tall, lines), 0.5 / 255, 1.0, 0.02, "tall"), 0);
        ASSERT_EQ(first.Render(a.Get(), Lines(lines), NV_PIXFMT_GPU_RGBA8, &after), NV_NOERROR);
        EXPECT_EQ(Compare(after, one, 0, "back"), 0);
        // The clean-up keeps the tables.
        first.effect->CleanupRenderer();
        ASSERT_EQ(first.Render(a.Get(), Lines(lines), NV_PIXFMT_GPU_RGBA8, &after), NV_NOERROR);
        EXPECT_EQ(Compare(after, one, 0, "after the clean-up"), 0);
    });
}

TEST(LineEffect, SkippedDrawsCopyTheInputAndFailAndTheProgramsLiveUntilTheCleanUp)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreateLineEffect, "line");
        const SLines lines{"swipe", 0, 0, 0.3};
        ExpectSkippedDrawsCopyTheInputAndFail(c, rig, NvCreateLineEffect, "line", Lines(lines),
                                              ":/shaders/Line.frag.kvc");
        ExpectHalfFloatProgramBuiltOnceOnFirstUse(rig, Lines(lines), ":/shaders/Line.frag.kvc");
        ExpectNoContextFails(c, rig, Lines(lines));
    });
}

// The engine's sizing rules, time remapping, quarter-turn crop rectangles and the audio output's
// sample-format choice.

#include "engine/project/descriptions/nv_engine_sizing.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantrel::test;

namespace {

// Exercises small sizing and format helpers, largely from tables whose expected results are worked
// out by hand. The tests share nothing but the time unit S, one second in microseconds. Where a
// helper reports bad input on stderr, a CapturedStderr is created before the call and read after
// it, so the text belongs to that one case. Bad input must still give a defined answer, such as
// the unchanged size or −1 × −1, and several tests require a matching message as well.
constexpr int64_t S = 1000000;

struct ScaleCase
{
    int32_t width, height;
    SNvRational scale;
    int32_t expectedWidth, expectedHeight;
};

TEST(EngineSizing, ScaleVideoResolution)
{
    // The results are not the plain products. 1280 × 1/3 is 426.67 but gives 432, and 1000 × 2/3
    // is 666.67 but gives 672 as a width and 668 as a height, so widths round up more coarsely
    // than heights. Halving 100x60 gives 128x72 instead of 50x30, so small results are raised.
    const ScaleCase cases[] = {
        {1920, 1080, {1, 2}, 960, 540}, {1920, 1080, {1, 1}, 1920, 1080}, {100, 60, {1, 2}, 128, 72},
        {1280, 720, {1, 3}, 432, 240},  {1000, 1000, {2, 3}, 672, 668},   {1920, 1080, {2, 1}, 3840, 2160},
    };
    for (const ScaleCase& c : cases) {
        // The 4:3 pixel aspect and hdrMode 2 differ from the neighbouring ones, so a field lost or
        // swapped in the copy shows up.
        const SNvVideoResolution in{c.width, c.height, 4, 3, 1, 1, 2};
        const SNvVideoResolution out = NvScaleVideoResolution(in, c.scale);
        EXPECT_EQ(out.width, c.expectedWidth)
            << c.width << "x" << c.height << " by " << c.scale.num << "/" << c.scale.den;
        EXPECT_EQ(out.height, c.expectedHeight) << c.width << "x" << c.height;
        EXPECT_EQ(out.pixelAspectNum, 4);
        EXPECT_EQ(out.pixelAspectDen, 3);
        EXPECT_EQ(out.hdrMode, 2);
        EXPECT_EQ(out.proxyScaleNum, c.scale.num);
        EXPECT_EQ(out.proxyScaleDen, c.scale.den);
    }
}

// A scale part of zero would divide by zero, and a negative one would give a negative size.
TEST(EngineSizing, ScaleByNonPositivePartLeavesResolutionWithError)
{
    const SNvVideoResolution in{1920, 1080, 1, 1, 1, 1, 0};
    for (const SNvRational scale :
         {SNvRational{1, 0}, SNvRational{0, 2}, SNvRational{-1, 2}, SNvRational{1, -2}}) {
        CapturedStderr captured;
        const SNvVideoResolution out = NvScaleVideoResolution(in, scale);
        EXPECT_EQ(out.width, 1920);
        EXPECT_EQ(out.height, 1080);
        // A rejected scale must not be recorded either, or the result would claim a proxy scale
        // that its size does not have.
        EXPECT_EQ(out.proxyScaleNum, 1);
        EXPECT_EQ(out.proxyScaleDen, 1);
        EXPECT_TRUE(captured.Take().contains("Invalid video resolution scale"));
    }
}

TEST(EngineSizing, FitSizeTo1080p)
{
    // Both sides grow by one factor: 100x50 is limited by its width, 1920 / 100 = 19.2, so the
    // height becomes 50 × 19.2 = 960. The target follows the orientation, so 360x640 reaches
    // 1080x1920. Larger sizes such as 4000x3000 are not reduced.
    const SNvSize cases[][2] = {
        {{640, 360}, {1920, 1080}}, {{1080, 1080}, {1080, 1080}}, {{1920, 1080}, {1920, 1080}},
        {{360, 640}, {1080, 1920}}, {{4000, 3000}, {4000, 3000}}, {{100, 50}, {1920, 960}},
        {{0, 360}, {0, 360}},       {{640, 0}, {640, 0}},         {{-640, 360}, {-640, 360}},
    };
    for (const auto& c : cases) {
        const SNvSize out = NvFitSizeTo1080p(c[0]);
        EXPECT_EQ(out, c[1]) << c[0].width << "x" << c[0].height << " gave " << out.width << "x"
                             << out.height;
    }
}

// The covering reduction lives with the foundation's size rules; a side ≤ 0 answers "no reduction".
TEST(EngineSizing, LimitSizeToBoxRefusesNonPositiveSides)
{
    // The box is the first argument. The larger of 1920 / 4000 = 0.48 and 1080 / 3000 = 0.36 is
    // applied, so the result covers the box with a height of 3000 × 0.48 = 1440.
    EXPECT_EQ(NvLimitSizeToBox({1920, 1080}, {4000, 3000}), (SNvSize{1920, 1440}));
    EXPECT_EQ(NvLimitSizeToBox({1920, 1080}, {1280, 720}), (SNvSize{-1, -1}));
    for (const SNvSize& bad : {SNvSize{0, 1080}, SNvSize{1920, 0}, SNvSize{-1, 1080}}) {
        EXPECT_EQ(NvLimitSizeToBox(bad, {4000, 3000}), (SNvSize{-1, -1}));
        EXPECT_EQ(NvLimitSizeToBox({1920, 1080}, bad), (SNvSize{-1, -1}));
    }
}

TEST(EngineSizing, DefaultPoolSizeIn64Bits)
{
    const uint64_t hd = 1920ull * 1080 * 4, uhd = 3840ull * 2160 * 4, k8 = 7680ull * 4320 * 4,
                   k16 = 15360ull * 8640 * 4;
    // Expected sizes are whole multiples of one frame, whose dimensions depend on the flags. When
    // several bits are set the largest frame wins: 0x14 gives the 0x10 size and 0x114 the 0x100
    // size. Kinds 0 and 2 get no pool.
    struct Case
    {
        int32_t kind;
        uint32_t flags;
        uint64_t bytes;
    } cases[] = {
        {1, 0, 9 * hd},      {4, 0, 14 * hd},     {8, 0, hd},        {2, 0, 0},         {1, 0x4, 7 * uhd},
        {4, 0x4, 8 * uhd},   {8, 0x4, uhd},       {1, 0x10, 5 * k8}, {4, 0x10, 6 * k8}, {4, 0x14, 6 * k8},
        {1, 0x100, 4 * k16}, {4, 0x100, 5 * k16}, {8, 0x114, k16},   {0, 0x100, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NvDefaultPoolSize(c.kind, c.flags), c.bytes) << "kind " << c.kind << " flags " << c.flags;
    EXPECT_EQ(hd, 8294400u);
    // 5 × 530841600 = 2654208000, which is above INT32_MAX, 2147483647.
    EXPECT_GT(NvDefaultPoolSize(4, 0x100), uint64_t(INT32_MAX)); // would not fit the old 32-bit result
}

TEST(EngineSizing, TimeRemapBeforeInsideAndAfterSegments)
{
    // Input 0 to 10 s becomes output 0 to 5 s, so 4 s maps to 2 s. Past the end the last offset, 5
    // − 10 = −5 s, carries on and takes 12 s to 7 s.
    const CNvTimeRemapSegments single({{0, 10 * S, 1, 0, 5 * S}});
    EXPECT_EQ(single.Remap(4 * S), 2 * S);
    EXPECT_EQ(single.Remap(12 * S), 7 * S);
    EXPECT_EQ(single.Remap(10 * S), 5 * S);

    const CNvTimeRemapSegments two({{2 * S, 4 * S, 1, 2 * S, 8 * S}, {10 * S, 14 * S, 1, 16 * S, 18 * S}});
    EXPECT_EQ(two.Remap(S), S);                 // before the first
    EXPECT_EQ(two.Remap(3 * S), 5 * S);         // inside the first: 2 + 1/2 × 6
    EXPECT_EQ(two.Remap(5 * S), 9 * S);         // between: shifted by 8 − 4
    EXPECT_EQ(two.Remap(12 * S), 17 * S);       // inside the second
    EXPECT_EQ(two.Remap(20 * S), 24 * S);       // after: shifted by 18 − 14
    EXPECT_EQ(two.Remap(2 * S + 1), 2 * S + 3); // truncated
    SNvTimeRemapSegment found;
    // Find returns the index of the segment holding the time, or −1 in a gap. A segment's end is
    // exclusive, so 4 s is already outside the first one.
    EXPECT_EQ(two.Find(11 * S, &found), 1);
    EXPECT_EQ(found.outputIn, 16 * S);
    EXPECT_EQ(two.Find(5 * S), -1);
    EXPECT_EQ(two.Find(4 * S), -1);
    EXPECT_EQ(CNvTimeRemapSegments().Remap(3 * S), 3 * S);
}

TEST(EngineSizing, RotatedCropRect)
{
    const SNvVideoResolution hd{1920, 1080, 1, 1, 1, 1, 0};
    const CNvRectF rect(-0.5f, 0.5f, 0.5f, -0.5f);
    const auto expectRect = [](const CNvRectF& r, float l, float t, float rt, float b) {
        EXPECT_NEAR(r.left, l, 1e-5f);
        EXPECT_NEAR(r.top, t, 1e-5f);
        EXPECT_NEAR(r.right, rt, 1e-5f);
        EXPECT_NEAR(r.bottom, b, 1e-5f);
    };
    expectRect(NvRotatedCropRect(hd, 9, 16, rect, 0, true), -0.5f, 0.5f, 0.5f, -0.5f);
    // A quarter turn on a 16:9 target with a 9:16 canvas: r = 16/9 ≥ 9/16, H = W / r × aw / ah.
    const float h = float(1.0 / (16.0 / 9.0) * 9.0 / 16.0);
    // The width stays 1 and the height becomes 9/16 × 9/16 ≈ 0.316, still centred on the origin.
    expectRect(NvRotatedCropRect(hd, 9, 16, rect, 1, false), -0.5f, h / 2, 0.5f, -h / 2);
    // r < aw / ah: W = r × H × ah / aw.
    const SNvVideoResolution portrait{1080, 1920, 1, 1, 1, 1, 0};
    const float w = float(1080.0 / 1920.0 * 1.0 * 9.0 / 16.0);
    expectRect(NvRotatedCropRect(portrait, 16, 9, rect, 3, false), -w / 2, 0.5f, w / 2, -0.5f);
    // Half a turn keeps the shape; turning the centre by two quarter turns mirrors it, and the
    // rectangle slides back inside [−1, 1].
    const CNvRectF corner(0.2f, 0.9f, 1.0f, 0.3f);
    // The centre (0.6, 0.6) moves to (−0.6, −0.6) while the 0.8 × 0.6 size is kept.
    expectRect(NvRotatedCropRect(hd, 16, 9, corner, 2, true), -1.0f, -0.3f, -0.2f, -0.9f);
    const CNvRectF wide(0.4f, 0.2f, 1.4f, -0.2f);
    // Here the centre is not turned. The right edge at 1.4 is 0.4 too far, so the whole rectangle
    // moves left by 0.4 and keeps its width of 1; clipping would give 0.4 to 1.
    expectRect(NvRotatedCropRect(hd, 16, 9, wide, 2, false), 0.0f, 0.2f, 1.0f, -0.2f);
    // One quarter turn of the centre (4 − 3 = 1) takes (x, y) to (−y, x).
    const CNvRectF offCentre(0.3f, 0.2f, 0.5f, 0.0f);
    const CNvRectF turned = NvRotatedCropRect(hd, 16, 9, offCentre, 3, true);
    EXPECT_NEAR((turned.left + turned.right) / 2, -0.1f, 1e-5f);
    EXPECT_NEAR((turned.top + turned.bottom) / 2, 0.4f, 1e-5f);
}

struct SampleSizeCase
{
    int32_t type, size;
    std::vector<int32_t> supported;
    int32_t expectedSize;
    const char* error;
};

TEST(EngineSizing, ChooseDeviceSampleSize)
{
    // Signed samples settle on 16 bits before 32, and 24 is refused even when the device lists it.
    // An empty list leaves a usable preferred size alone. When nothing fits, the preferred size is
    // returned together with the message.
    const SampleSizeCase cases[] = {
        {1, 16, {}, 16, nullptr},
        {1, 32, {}, 32, nullptr},
        {1, 24, {8, 16, 32}, 16, nullptr},
        {1, 24, {8, 32}, 32, nullptr},
        {1, 24, {8, 24}, 24, "Failed to find a proper sample size of signed integer type!"},
        {2, 8, {}, 8, nullptr},
        {2, 16, {8, 16}, 8, nullptr},
        {2, 16, {16}, 16, "Failed to find a proper sample size of unsigned integer type!"},
        {3, 32, {}, 32, nullptr},
        {3, 64, {32, 64}, 32, nullptr},
        {3, 64, {64}, 64, "Failed to find a proper sample size of float type!"},
        {0, 16, {16}, 16, "Invalid sample type!"},
    };
    for (const SampleSizeCase& c : cases) {
        SNvAudioDeviceCapabilities device;
        device.preferred = {2, c.size, 48000, c.type};
        device.sampleSizes = c.supported;
        CapturedStderr captured;
        const SNvAudioDeviceFormat out = NvChooseDeviceSampleSize(device);
        const QByteArray log = captured.Take();
        EXPECT_EQ(out.sampleSize, c.expectedSize) << "type " << c.type << " size " << c.size;
        EXPECT_EQ(out.sampleRate, 48000);
        EXPECT_EQ(out.channelCount, 2);
        if (c.error)
            EXPECT_TRUE(log.contains(c.error)) << log.constData();
        else
            EXPECT_TRUE(log.isEmpty()) << log.constData();
    }
}

TEST(EngineSizing, DeviceFormatToAudioResolution)
{
    struct Case
    {
        int32_t type, size, format;
        const char* error;
    } cases[] = {
        {2, 8, 0, nullptr},
        {3, 32, 3, nullptr},
        {1, 16, 1, nullptr},
        {1, 32, 2, nullptr},
        {2, 16, 0, "Unsupported sample size 16 of unsigned integer type!"},
        {3, 64, 3, "Unsupported sample size 64 of float type!"},
        {1, 24, 1, "Unsupported sample size 24 of signed integer type!"},
    };
    // An unsupported size still yields a format chosen by type, so 24-bit signed gives format 1,
    // the same as 16-bit, and the message is the only sign of the mismatch.
    for (const Case& c : cases) {
        CapturedStderr captured;
        const SNvAudioResolution r = NvDeviceFormatToAudioResolution({1, c.size, 22050, c.type});
        const QByteArray log = captured.Take();
        EXPECT_EQ(r.sampleFormat, c.format) << c.type << "/" << c.size;
        EXPECT_EQ(r.sampleRate, 22050);
        EXPECT_EQ(r.channelCount, 1);
        if (c.error)
            EXPECT_TRUE(log.contains(c.error)) << log.constData();
        else
            EXPECT_TRUE(log.isEmpty()) << log.constData();
    }
}

} // namespace

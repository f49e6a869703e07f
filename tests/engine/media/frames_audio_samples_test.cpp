/*
 * Exercises audio sample buffers in host memory and the helpers that size, copy, silence and meter
 * raw sample planes. The buffer tests get their objects from Allocate, while the helper tests wrap
 * plain vectors in eight-entry arrays of plane pointers. Packed formats interleave their channels
 * in plane 0 and planar ones use a plane per channel, a difference that the size, copy, silence
 * and peak checks all turn on. NvComputeAudioPeakLevel reports decibels, but the scanners tested
 * last return linear peaks.
 */
#include "engine/foundation/nv_com_ptr.h"
#include "engine/media/frames/nv_audio_sample_utils.h"
#include "engine/media/frames/nv_host_audio_samples.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The allocator reference ends with this function, so the returned samples have to work without
// the caller holding it. When allocation fails the pointer comes back empty, and the code goes to
// result if the caller passed one.
CNvComPtr<INvAudioSamples> Allocate(int32_t format, int32_t rate, int32_t capacity, int32_t channels,
                                    NvResult* result = nullptr)
{
    CNvComPtr<INvAudioSamplesAllocator> allocator;
    // EXPECT is used because the fatal ASSERT macros need a function that returns void.
    EXPECT_EQ(NvCreateHostAudioSamplesAllocator(allocator.ReleaseAndGetAddressOf()), NV_NOERROR);
    CNvComPtr<INvAudioSamples> samples;
    const NvResult r =
        allocator->AllocateAudioSamples(format, rate, capacity, channels, samples.ReleaseAndGetAddressOf());
    if (result)
        *result = r;
    return samples;
}

} // namespace

TEST(FramesAudioSamples, HostBufferLayoutPerFormat)
{
    struct Row
    {
        int32_t format, channels, capacity, planeSize, planes;
    };
    // Plane sizes are rounded up to a multiple of 32 bytes: 1001 floats take 4004 bytes and become
    // 4032, and 7 frames of six 32-bit channels take 168 and become 192. A packed plane counts all
    // channels, a planar one only its own.
    const Row rows[] = {
        {NV_SAMPLEFMT_S16, 2, 1024, 4096, 1}, {NV_SAMPLEFMT_FLTP, 2, 1001, 4032, 2},
        {NV_SAMPLEFMT_U8, 1, 3, 32, 1},       {NV_SAMPLEFMT_DBLP, 8, 5, 64, 8},
        {NV_SAMPLEFMT_S32, 6, 7, 192, 1},     {NV_SAMPLEFMT_U8P, 3, 33, 64, 3},
    };
    for (const Row& r : rows) {
        CNvComPtr<INvAudioSamples> samples = Allocate(r.format, 48000, r.capacity, r.channels);
        ASSERT_TRUE(samples) << r.format;
        EXPECT_EQ(samples->GetSampleFormat(), r.format);
        EXPECT_EQ(samples->GetSampleRate(), 48000);
        EXPECT_EQ(samples->GetMaxSampleCount(), r.capacity);
        EXPECT_EQ(samples->GetChannelCount(), r.channels);
        EXPECT_EQ(samples->GetActualSampleCount(), 0);
        // INT64_MIN is the stream time of a buffer that has not been given one, which keeps it
        // distinct from time 0.
        EXPECT_EQ(samples->GetStreamTime(), INT64_MIN);
        SNvAudioSamplesPlanes planes{};
        ASSERT_EQ(samples->GetPlanes(&planes), NV_NOERROR);
        EXPECT_EQ(planes.planeSize, r.planeSize) << r.format;
        // The check at 64 bytes covers the first plane only. Later planes follow at multiples of
        // planeSize.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(planes.planes[0]) % 64, 0u);
        // Planes lie back to back in one block, and the unused entries of the eight must be null.
        for (int i = 0; i < 8; ++i) {
            if (i < r.planes)
                EXPECT_EQ(planes.planes[i], planes.planes[0] + i * r.planeSize) << "plane " << i;
            else
                EXPECT_EQ(planes.planes[i], nullptr) << "plane " << i;
        }
        // The whole layout is writable.
        std::memset(planes.planes[0], 0, size_t(r.planeSize) * size_t(r.planes));
        int32_t planeSize = 0;
        // The return value is the total over the planes, while the last argument receives the size
        // of one plane. It may be null, as the call after the loop shows with 2 x 4032 = 8064.
        EXPECT_EQ(NvGetAudioBufferSize(r.channels, r.capacity, r.format, &planeSize), r.planeSize * r.planes);
        EXPECT_EQ(planeSize, r.planeSize);
    }
    EXPECT_EQ(NvGetAudioBufferSize(2, 1001, NV_SAMPLEFMT_FLTP, nullptr), 8064);
}

TEST(FramesAudioSamples, InvalidAllocationsAndCounts)
{
    NvResult r = 0;
    // These are the values just outside the accepted range; the layout test allocates with both 1
    // and 8 channels.
    for (int32_t channels : {0, 9}) {
        EXPECT_FALSE(Allocate(NV_SAMPLEFMT_S16, 44100, 16, channels, &r));
        EXPECT_EQ(r, NV_E_INVALID_ARGUMENT);
    }
    // Formats run from 0 to 9, so 10 is the first invalid one.
    EXPECT_FALSE(Allocate(10, 44100, 16, 2, &r));
    EXPECT_EQ(r, NV_E_INVALID_ARGUMENT);
    EXPECT_FALSE(Allocate(NV_SAMPLEFMT_S16, 0, 16, 2, &r));
    EXPECT_EQ(r, NV_E_INVALID_ARGUMENT);
    EXPECT_FALSE(Allocate(NV_SAMPLEFMT_S16, 44100, 0, 2, &r));
    EXPECT_EQ(r, NV_E_INVALID_ARGUMENT);

    CNvComPtr<INvAudioSamples> samples = Allocate(NV_SAMPLEFMT_S16, 44100, 1024, 2);
    ASSERT_TRUE(samples);
    // The capacity itself is a valid count. The refused values 1025 and -1 must leave the stored
    // 1024 as it was.
    EXPECT_EQ(samples->SetActualSampleCount(1024), NV_NOERROR);
    vantrel::test::CapturedStderr captured;
    EXPECT_EQ(samples->SetActualSampleCount(1025), NV_E_INVALID_ARGUMENT);
    EXPECT_TRUE(captured.Take().contains("Actual sample count exceed max sample count!"));
    EXPECT_EQ(samples->GetActualSampleCount(), 1024);
    EXPECT_EQ(samples->SetActualSampleCount(-1), NV_E_INVALID_ARGUMENT);
    EXPECT_EQ(samples->GetActualSampleCount(), 1024);
    samples->SetStreamTime(123);
    EXPECT_EQ(samples->GetStreamTime(), 123);
    samples->SetProperty("k", CNvVariant(5));
    EXPECT_EQ(samples->GetProperty("k").ToInt(), 5);
    EXPECT_EQ(samples->GetPlanes(nullptr), NV_E_NULL_POINTER);

    void* face = nullptr;
    ASSERT_EQ(samples->QueryInterface(IID_INvAudioSamples, &face), NV_NOERROR);
    // Gives back the reference that QueryInterface added; without it the samples would never be
    // freed.
    static_cast<INvAudioSamples*>(face)->Release();
    EXPECT_EQ(samples->QueryInterface(IID_INvAudioSamplesAllocator, &face), NV_E_NO_INTERFACE);
}

TEST(FramesAudioUtils, FormatTables)
{
    // Indexed by format number. Formats 5 to 9 are the planar counterparts of 0 to 4 and have the
    // same sample sizes in the same order.
    const int32_t bytes[] = {1, 2, 4, 4, 8, 1, 2, 4, 4, 8};
    for (int32_t f = 0; f < 10; ++f) {
        EXPECT_EQ(NvBytesPerAudioSample(f), bytes[f]) << f;
        EXPECT_EQ(NvIsPlanarAudioSampleFormat(f), f >= 5) << f;
    }
    EXPECT_EQ(NvBytesPerAudioSample(10), 0);
    EXPECT_EQ(NvBytesPerAudioSample(-1), 0);
    // The planar test answers true for -1 even though that format has no sample size, so its
    // answer alone does not show that a format is valid.
    EXPECT_TRUE(NvIsPlanarAudioSampleFormat(-1));
}

TEST(FramesAudioUtils, CopyAndSilenceAddressPackedAndPlanarData)
{
    // Packed S16 stereo: offsets count whole sample frames.
    std::vector<int16_t> src(16), dst(16, -1);
    for (int i = 0; i < 16; ++i)
        src[i] = int16_t(i + 1);
    uint8_t* srcPlanes[8] = {reinterpret_cast<uint8_t*>(src.data())};
    uint8_t* dstPlanes[8] = {reinterpret_cast<uint8_t*>(dst.data())};
    // The source starts at frame 1 and the destination at frame 2, for 3 frames of 2 channels.
    // Values 3 to 8 therefore land at indices 4 to 9, and the -1 entries around them show that
    // nothing else was written.
    NvCopyAudioSamples(srcPlanes, dstPlanes, 1, 2, 3, 2, NV_SAMPLEFMT_S16);
    const std::vector<int16_t> expected = {-1, -1, -1, -1, 3, 4, 5, 6, 7, 8, -1, -1, -1, -1, -1, -1};
    EXPECT_EQ(dst, expected);
    // With a null source array the call must return without touching the destination; the next
    // call checks the same for a count of zero.
    NvCopyAudioSamples(nullptr, dstPlanes, 0, 0, 3, 2, NV_SAMPLEFMT_S16); // nothing
    NvCopyAudioSamples(srcPlanes, dstPlanes, 0, 0, 0, 2, NV_SAMPLEFMT_S16);
    EXPECT_EQ(dst, expected);

    // Planar U8, two channels: each plane addressed by the same sample offset.
    std::vector<uint8_t> a(8, 1), b(8, 2);
    uint8_t* planar[8] = {a.data(), b.data()};
    // Unsigned 8-bit audio is centred on 128, so silence is 0x80 and not 0. Offset 2 and count 3
    // cover indices 2 to 4 in both planes.
    NvFillAudioSilence(planar, 2, 3, 2, NV_SAMPLEFMT_U8P);
    EXPECT_EQ(a, (std::vector<uint8_t>{1, 1, 0x80, 0x80, 0x80, 1, 1, 1}));
    EXPECT_EQ(b, (std::vector<uint8_t>{2, 2, 0x80, 0x80, 0x80, 2, 2, 2}));

    std::vector<int16_t> s16(4, 7);
    uint8_t* s16Planes[8] = {reinterpret_cast<uint8_t*>(s16.data())};
    NvFillAudioSilence(s16Planes, 0, 2, 2, NV_SAMPLEFMT_S16);
    EXPECT_EQ(s16, (std::vector<int16_t>{0, 0, 0, 0}));
}

TEST(FramesAudioUtils, PeakLevels)
{
    // Starting at 1 makes sure the levels checked below were written by the call and not left
    // over.
    float out[4] = {1, 1, 1, 1};
    std::vector<int16_t> silence(64, 0);
    uint8_t* planes[8] = {reinterpret_cast<uint8_t*>(silence.data())};
    NvComputeAudioPeakLevel(planes, 32, 2, NV_SAMPLEFMT_S16, out);
    // Silence has no finite level in decibels, so the meter reports a floor of -100.
    EXPECT_FLOAT_EQ(out[0], -100.0f);
    EXPECT_FLOAT_EQ(out[1], -100.0f);

    silence[7] = 32767; // right channel of pair 3
    NvComputeAudioPeakLevel(planes, 32, 2, NV_SAMPLEFMT_S16, out);
    EXPECT_FLOAT_EQ(out[0], -100.0f);
    EXPECT_NEAR(out[1], 0.0f, 1e-4);
    EXPECT_FLOAT_EQ(out[3], out[1]);

    // Planar stereo: the second plane is the right level.
    std::vector<float> left(10, 0.0f), right(10, 0.0f);
    left[9] = -1.0f; // the remainder after the groups of four counts too
    right[2] = 0.5f;
    uint8_t* fltp[8] = {reinterpret_cast<uint8_t*>(left.data()), reinterpret_cast<uint8_t*>(right.data())};
    NvComputeAudioPeakLevel(fltp, 10, 2, NV_SAMPLEFMT_FLTP, out);
    EXPECT_NEAR(out[0], 0.0f, 1e-4);
    // Half of full scale is 20 x log10(0.5) = -6.02 dB. The left peak of -1.0 counts by its
    // magnitude and gives 0 dB.
    EXPECT_NEAR(out[1], -6.02f, 0.01);

    std::vector<int16_t> s16pLeft(4, 0), s16pRight(4, 0);
    s16pRight[1] = 16384;
    uint8_t* s16p[8] = {reinterpret_cast<uint8_t*>(s16pLeft.data()),
                        reinterpret_cast<uint8_t*>(s16pRight.data())};
    NvComputeAudioPeakLevel(s16p, 4, 2, NV_SAMPLEFMT_S16P, out);
    EXPECT_NEAR(out[1], -6.02f, 0.01);

    // Two packed pairs: left holds 128 and 1, right holds 128 and 255, so one channel peaks below
    // the midpoint and the other above it.
    std::vector<uint8_t> u8 = {128, 128, 1, 255};
    uint8_t* u8Planes[8] = {u8.data()};
    NvComputeAudioPeakLevel(u8Planes, 2, 2, NV_SAMPLEFMT_U8, out);
    EXPECT_NEAR(out[0], 0.0f, 1e-4); // |1 − 128| / 127 = 1
    EXPECT_NEAR(out[1], 0.0f, 1e-4); // |255 − 128| / 127 = 1
}

TEST(FramesAudioUtils, PeakMeterReadsOnlyTheChannelsThereAre)
{
    // Packed mono: exactly count values are read (a heap block of that size, so ASan would flag a
    // read of twice the buffer).
    const int32_t count = 37;
    std::unique_ptr<int16_t[]> mono(new int16_t[count]());
    // The peak is in the last of 37 values, so a scan that stops at a whole group would miss it.
    // The missing right channel stays at the floor.
    mono[count - 1] = 32767;
    uint8_t* planes[8] = {reinterpret_cast<uint8_t*>(mono.get())};
    float out[4] = {};
    NvComputeAudioPeakLevel(planes, count, 1, NV_SAMPLEFMT_S16, out);
    EXPECT_NEAR(out[0], 0.0f, 1e-4);
    EXPECT_FLOAT_EQ(out[1], -100.0f);

    // Packed 6 channels: left and right are channels 0 and 1, the others are skipped.
    std::vector<float> six(6 * 5, 0.0f);
    // The index is channels x frame + channel. Each peak sits in a different frame, and 0.25
    // corresponds to -12.04 dB.
    six[6 * 2 + 0] = 0.25f;
    six[6 * 3 + 1] = 0.5f;
    six[6 * 4 + 2] = 1.0f; // channel 2 does not reach either meter
    uint8_t* sixPlanes[8] = {reinterpret_cast<uint8_t*>(six.data())};
    NvComputeAudioPeakLevel(sixPlanes, 5, 6, NV_SAMPLEFMT_FLT, out);
    EXPECT_NEAR(out[0], -12.04f, 0.01);
    EXPECT_NEAR(out[1], -6.02f, 0.01);
}

TEST(FramesAudioUtils, ScannersMatchAPlainLoop)
{
    std::vector<int32_t> data(2 * 11);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = int32_t((i * 7919) % 2000) - 1000;
    // Entry 21 is the right value of the last pair, so it only counts if the remainder is scanned.
    // Its magnitude equals the divisor 2147483647 exactly, which makes the right peak 1.0.
    data[21] = -2147483647;
    float left = 0, right = 0;
    NvScanPeakS32(data.data(), 11, false, &left, &right);
    double l = 0, r = 0;
    for (int i = 0; i < 11; ++i) {
        l = std::max(l, std::fabs(data[2 * i] / 2147483647.0));
        r = std::max(r, std::fabs(data[2 * i + 1] / 2147483647.0));
    }
    EXPECT_FLOAT_EQ(left, float(l));
    EXPECT_FLOAT_EQ(right, float(r));
    // The flag now says mono: all 22 values feed the left peak, and right is set to 0 rather than
    // kept from the previous call.
    NvScanPeakS32(data.data(), 22, true, &left, &right);
    EXPECT_FLOAT_EQ(left, 1.0f);
    EXPECT_FLOAT_EQ(right, 0.0f);
    std::vector<double> d = {0.1, -0.75, 0.2};
    // Three values leave an odd one over, and the largest magnitude is negative, so the scan has
    // to take absolute values.
    NvScanPeakDouble(d.data(), 3, true, &left, &right);
    EXPECT_FLOAT_EQ(left, 0.75f);
}

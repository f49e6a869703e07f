// The PCM cache: written forwards by the PCM file writer, read back from its end in blocks of at
// most 1024 frames; every write and read-back checked.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/media/frames/nv_host_audio_samples.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/output/nv_pcm_file.h"
#include "tests/engine/output/convert/convert_test_support.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cstring>
#include <set>
#include <vector>

using namespace vantrel::test;
using namespace vantrel::test::convert;

namespace {

// A zero rate or channel count leaves its key out of the map altogether, which is how the tests
// ask for a reader without that option.
CNvFileWriterOptions ReaderOptions(int rate, int channels, bool reverse = true)
{
    CNvFileWriterOptions options;
    if (rate)
        options.insert("convert_custom_audio_samplerate", CNvVariant(rate));
    if (channels)
        options.insert("convert_custom_audio_channel", CNvVariant(channels));
    options.insert("convert_reverse_cache_audio_stream", CNvVariant(reverse));
    return options;
}

// A cache whose 16-bit sample k holds k (mod 65536): every frame tells where it came from.
QString WriteCountingCache(const QString& name, int64_t bytes)
{
    QByteArray data(int(bytes), '\0');
    // Samples are stored in the host's byte order. With an odd size the last byte stays zero: of
    // 12,003 bytes the loop fills 12,002.
    for (int64_t k = 0; k + 1 < bytes; k += 2) {
        const uint16_t v = uint16_t(k / 2);
        std::memcpy(data.data() + k, &v, 2);
    }
    const QString path = MakeTempDir("pcm") + "/" + name;
    // Closing on return flushes the data, so the file has its full size before a reader opens it.
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    return path;
}

// times and counts get one entry per block, while samples runs on across blocks. last is the
// result of the call that gave no block, so it tells a normal end from a failure.
struct SReadBack
{
    std::vector<uint16_t> samples; // in the order read
    std::vector<int64_t> times;
    std::vector<int32_t> counts;
    NvResult last = 0;
};

SReadBack ReadAll(INvAudioFileReader* reader)
{
    SReadBack back;
    // The cap ends the loop if a reader never stops giving blocks.
    for (int guard = 0; guard < 10000; ++guard) {
        INvAudioSamples* block = nullptr;
        back.last = reader->ReadSamples(&block, 0);
        if (!block)
            break;
        SNvAudioSamplesPlanes planes = {};
        EXPECT_EQ(block->GetPlanes(&planes), NV_NOERROR);
        // The sample count is per channel, so a full stereo block of 1024 holds 2048 interleaved
        // values, 4096 bytes, in plane 0.
        const int32_t values = block->GetActualSampleCount() * block->GetChannelCount();
        EXPECT_EQ(planes.planeSize, values * 2);
        const auto* p = reinterpret_cast<const uint16_t*>(planes.planes[0]);
        back.samples.insert(back.samples.end(), p, p + values);
        back.times.push_back(block->GetStreamTime());
        back.counts.push_back(block->GetActualSampleCount());
        block->Release();
    }
    return back;
}

// Creation must succeed even for a missing file or missing options; whether the cache can be read
// is a separate question, put to IsOpened.
CNvComPtr<INvAudioFileReader> OpenReader(const QString& path, const CNvFileWriterOptions& options)
{
    INvAudioFileReader* reader = nullptr;
    EXPECT_TRUE(NvCreatePCMFileReader(path, options, &reader));
    return CNvComPtr<INvAudioFileReader>::Adopt(reader);
}

} // namespace

// 1,000,000 bytes are 500,000 samples or 250,000 frames. The first frame out must be the last one
// in, samples 499,998 and 499,999, stored as 41,246 and 41,247 after the wrap at 65,536.
TEST(PcmCacheReader, MillionByteStereoCacheComesOutInExactReverse)
{
    const QString path = WriteCountingCache("million.pcm", 1000000);
    auto reader = OpenReader(path, ReaderOptions(44100, 2));
    ASSERT_TRUE(reader->IsOpened());
    ASSERT_EQ(reader->Seek(0, 0), NV_NOERROR);
    const SReadBack back = ReadAll(reader.Get());
    EXPECT_EQ(back.last, NV_E_END_OF_STREAM);
    ASSERT_EQ(back.samples.size(), 500000u);
    // Frame f (samples 2f, 2f+1) comes out at position 249,999 − f, channel order kept.
    for (size_t i = 0; i < 250000; ++i) {
        const uint16_t left = uint16_t(2 * (249999 - i));
        // ASSERT rather than EXPECT, so one slip does not print a quarter of a million failures.
        ASSERT_EQ(back.samples[2 * i], left) << i;
        ASSERT_EQ(back.samples[2 * i + 1], uint16_t(left + 1)) << i;
    }
    // Block times count up from 0 on the reversed timeline, one block after another.
    int64_t frames = 0;
    for (size_t b = 0; b < back.times.size(); ++b) {
        // The expected time is rescaled from the running total of frames, not added up from
        // rounded block lengths, so rounding errors cannot pile up over the blocks.
        EXPECT_EQ(back.times[b], NvRescaleQ(frames, {1, 44100}, {1, 1000000})) << b;
        EXPECT_LE(back.counts[b], 1024);
        frames += back.counts[b];
    }
    // The first load (bytes 475,712 to 999,999) gives 128 whole blocks, the second (bytes 0 to
    // 475,711, 118,928 frames) 116 whole blocks and one of 144 frames.
    ASSERT_EQ(back.counts.size(), 245u);
    // Blocks stay at 1024 across the change of load and only the last is short: 244 × 1024 + 144 =
    // 250,000, which leaves no room for another short one.
    EXPECT_EQ(back.counts[127], 1024);
    EXPECT_EQ(back.counts[244], 144);
}

TEST(PcmCacheReader, ShortOddAndCutShortCaches)
{
    struct SCase
    {
        const char* name;
        int64_t bytes;
        int channels;
        int64_t frames;
    };
    const SCase cases[] = {
        {"small stereo", 4000, 2, 1000},
        {"mono odd frames", 2 * 1027, 1, 1027},
        // A cache cut inside a frame: the part frame at the end is never read and the frames stay
        // aligned (reading from the last byte would swap channels and shift every sample).
        {"stereo cut mid frame", 4 * 3000 + 3, 2, 3000},
        {"mono cut mid sample", 2 * 5000 + 1, 1, 5000},
        {"stereo cut mid frame, several loads", 4 * 300000 + 3, 2, 300000},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = WriteCountingCache(QString("case%1.pcm").arg(c.bytes), c.bytes);
        auto reader = OpenReader(path, ReaderOptions(48000, c.channels));
        ASSERT_EQ(reader->Seek(0, 0), NV_NOERROR);
        const SReadBack back = ReadAll(reader.Get());
        EXPECT_EQ(back.last, NV_E_END_OF_STREAM);
        ASSERT_EQ(int64_t(back.samples.size()), c.frames * c.channels);
        for (int64_t i = 0; i < c.frames; ++i) {
            for (int ch = 0; ch < c.channels; ++ch) {
                // For the 12,003-byte stereo case, i = 0 gives (3000 − 1) × 2 = 5998 and then
                // 5999: the last whole frame, though three more bytes follow it.
                const uint16_t expected = uint16_t((c.frames - 1 - i) * c.channels + ch);
                ASSERT_EQ(back.samples[size_t(i * c.channels + ch)], expected) << i;
            }
        }
        SNvAudioStreamInfo info = {};
        reader->GetStreamInfo(&info);
        // Only whole frames count towards the duration: 3000 at 48,000 Hz last 62,500
        // microseconds, with or without the three spare bytes.
        EXPECT_EQ(info.duration, NvRescaleQ(c.frames, {1, 48000}, {1, 1000000}));
    }
}

// 176,400 bytes are 44,100 frames of two 16-bit channels, so exactly one second. GetStreamInfo is
// asked without a Seek before it.
TEST(PcmCacheReader, StreamInfoOfOneSecond)
{
    const QString path = WriteCountingCache("second.pcm", 176400);
    auto reader = OpenReader(path, ReaderOptions(44100, 2));
    SNvAudioStreamInfo info = {};
    ASSERT_EQ(reader->GetStreamInfo(&info), NV_NOERROR);
    EXPECT_EQ(info.duration, 1000000);
    EXPECT_EQ(info.sampleRate, 44100);
    EXPECT_EQ(info.channelCount, 2);
}

TEST(PcmCacheReader, IsOpenedTellsWhetherTheCacheCanBeRead)
{
    const QString path = WriteCountingCache("open.pcm", 4000);
    struct SCase
    {
        const char* name;
        QString path;
        CNvFileWriterOptions options;
        bool opened;
    };
    const SCase cases[] = {
        {"good", path, ReaderOptions(44100, 2), true},
        {"no rate", path, ReaderOptions(0, 2), false},
        {"no channels", path, ReaderOptions(44100, 0), false},
        {"missing file", path + ".missing", ReaderOptions(44100, 2), false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = OpenReader(c.path, c.options);
        EXPECT_EQ(reader->IsOpened(), c.opened);
        // The three answers must agree: where IsOpened is false, Seek and ReadSamples must fail
        // too.
        EXPECT_EQ(NV_SUCCEEDED(reader->Seek(0, 0)), c.opened);
        INvAudioSamples* block = nullptr;
        EXPECT_EQ(NV_SUCCEEDED(reader->ReadSamples(&block, 0)), c.opened);
        if (block)
            block->Release();
    }
}

TEST(PcmCacheReader, CacheShrunkUnderTheReaderFailsInsteadOfReadingShort)
{
    const QString path = WriteCountingCache("shrunk.pcm", 800000);
    auto reader = OpenReader(path, ReaderOptions(44100, 2));
    // Seek comes before the cut, so the failure can only come from the read. Reading starts at the
    // old end, 800,000 bytes in, far past the new one.
    ASSERT_EQ(reader->Seek(0, 0), NV_NOERROR);
    QFile(path).resize(100000);
    INvAudioSamples* block = nullptr;
    // NV_E_FAIL and not NV_E_END_OF_STREAM: a caller that stops at the end of the stream would
    // otherwise take the lost audio for a normal finish.
    EXPECT_EQ(reader->ReadSamples(&block, 0), NV_E_FAIL);
    EXPECT_EQ(block, nullptr);
}

// A block that a caller still holds must not change when the reader fills its buffer again. The
// 300,000 frames make about 293 blocks, so the 300 calls run to the end of the cache while first
// is kept.
TEST(PcmCacheReader, BlocksKeepTheirSamplesAfterLaterLoads)
{
    const QString path = WriteCountingCache("keep.pcm", 1200000);
    auto reader = OpenReader(path, ReaderOptions(44100, 2));
    ASSERT_EQ(reader->Seek(0, 0), NV_NOERROR);
    INvAudioSamples* first = nullptr;
    ASSERT_EQ(reader->ReadSamples(&first, 0), NV_NOERROR);
    // Read on past the first loaded part, so the reader loads another into its buffer.
    for (int i = 0; i < 300; ++i) {
        INvAudioSamples* block = nullptr;
        if (reader->ReadSamples(&block, 0) != NV_NOERROR)
            break;
        block->Release();
    }
    SNvAudioSamplesPlanes planes = {};
    ASSERT_EQ(first->GetPlanes(&planes), NV_NOERROR);
    const auto* p = reinterpret_cast<const uint16_t*>(planes.planes[0]);
    // The last frame of the file, samples 599,998 and 599,999, is the one the reader gave first.
    EXPECT_EQ(p[0], uint16_t(599999 - 1));
    EXPECT_EQ(p[1], uint16_t(599999));
    first->Release();
}

TEST(PcmCacheWriter, OffersS16MonoOrStereoAndEmptiesAnExistingCache)
{
    // The 10,000 bytes are there so that the size of 0 checked later proves that StartWriting
    // empties the file.
    const QString path = WriteCountingCache("writer.pcm", 10000);
    INvAVFileWriter* raw = nullptr;
    ASSERT_TRUE(NvCreatePCMFileWriter(path, {}, 0, &raw));
    auto writer = CNvComPtr<INvAVFileWriter>::Adopt(raw);
    CNvVector<int32_t> formats, counts;
    writer->GetSupportedAudioSampleFormats(&formats);
    writer->GetSupportedAudioChannelCounts(&counts);
    EXPECT_EQ(formats, CNvVector<int32_t>({NV_SAMPLEFMT_S16}));
    EXPECT_EQ(counts, CNvVector<int32_t>({1, 2}));
    // AddAudioStream does not hold the caller to the offered lists: six float channels at 96 kHz
    // are accepted here.
    EXPECT_EQ(writer->AddAudioStream({96000, NV_SAMPLEFMT_FLT, 6}), NV_NOERROR);
    EXPECT_EQ(writer->AddVideoStream({}, {25, 1}, 0, 0), NV_E_FAIL);

    INvAudioSamples* none[1] = {nullptr};
    EXPECT_EQ(writer->WriteAudioSamples(none, nullptr), NV_E_FAIL); // not started
    ASSERT_EQ(writer->StartWriting(), NV_NOERROR);
    EXPECT_EQ(QFile(path).size(), 0);

    CNvComPtr<INvAudioSamplesAllocator> allocator;
    NvCreateHostAudioSamplesAllocator(allocator.ReleaseAndGetAddressOf());
    INvAudioSamples* block = nullptr;
    ASSERT_EQ(allocator->AllocateAudioSamples(NV_SAMPLEFMT_S16, 44100, 1024, 2, &block), NV_NOERROR);
    block->SetActualSampleCount(1000); // fewer than the allocation: only these are written
    INvAudioSamples* blocks[1] = {block};
    const int64_t times[1] = {0};
    EXPECT_EQ(writer->WriteAudioSamples(blocks, times), NV_NOERROR);
    block->Release();
    EXPECT_EQ(writer->FlushWriter(), NV_NOERROR);
    // 1000 frames × 2 channels × 2 bytes; the 24 unused frames of the allocation would have made
    // it 4096.
    EXPECT_EQ(QFile(path).size(), 4000);
}

TEST(PcmCacheWriter, ShortWriteOnAFullDiskFails)
{
    const QString path = MakeTempDir("pcmfull") + "/full.pcm";
    INvAVFileWriter* raw = nullptr;
    ASSERT_TRUE(NvCreatePCMFileWriter(path, {}, 0, &raw));
    auto writer = CNvComPtr<INvAVFileWriter>::Adopt(raw);
    ASSERT_EQ(writer->StartWriting(), NV_NOERROR);
    CNvComPtr<INvAudioSamplesAllocator> allocator;
    NvCreateHostAudioSamplesAllocator(allocator.ReleaseAndGetAddressOf());
    INvAudioSamples* block = nullptr;
    ASSERT_EQ(allocator->AllocateAudioSamples(NV_SAMPLEFMT_S16, 44100, 1024, 2, &block), NV_NOERROR);
    block->SetActualSampleCount(1024);
    INvAudioSamples* blocks[1] = {block};
    const int64_t times[1] = {0};
    NvResult result = NV_NOERROR;
    {
        CScopedFileSizeLimit limit(10000); // room for two blocks of 4096 bytes and a bit
        // Two blocks end at 8192 and a third would end at 12,288, with only 1,808 bytes of room
        // left for it. The loop stops at the first failure and keeps its result.
        for (int i = 0; i < 4 && result == NV_NOERROR; ++i)
            result = writer->WriteAudioSamples(blocks, times);
    }
    block->Release();
    EXPECT_EQ(result, NV_E_FAIL);
}

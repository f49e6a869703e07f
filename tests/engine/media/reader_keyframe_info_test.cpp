/*
 * Checks the key frame record that NvGetAVFileExtraInfo builds for a media file: the distance
 * between key frames counted in pictures and, on request, the key frames' presentation times in
 * microseconds. Clips with known key positions are loaded, queried through GetKeyframesAround or
 * the KeyframeTimes map, and then released by the test that loaded them. A successful load doesn't
 * promise times or even an interval, so the tests tell a record with nothing to offer from a load
 * that fails.
 */
#include "engine/media/readers/nv_av_file_extra_info.h"
#include "tests/support/indexed_clips.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <vector>

using namespace vantrel::test;

namespace {

// A failed load is recorded here but doesn't stop the test, so callers assert the returned pointer
// before using it. They also own the record and must release it.
INvAVFileExtraInfo* Load(const QString& path, bool times)
{
    INvAVFileExtraInfo* info = nullptr;
    EXPECT_TRUE(NvGetAVFileExtraInfo(path, times, &info)) << path.toStdString();
    return info;
}

} // namespace

TEST(ReaderKeyframeInfo, IntervalAndTimesOfAGop30Clip)
{
    INvAVFileExtraInfo* info = Load(IndexedClip(), true);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetKeyframeInterval(), 30);
    EXPECT_TRUE(info->HasKeyframeTimes());
    // Key frames at pictures 0, 30, 60 and 90 of a 25 fps clip, in presentation time.
    const struct
    {
        // A key exactly at t counts as previous, and next is strictly later; -1 means there is
        // none on that side. Thirty pictures at 25 fps last 1200000 µs, so 3599999, one
        // microsecond short of the fourth key, still answers 2400000 and 3600000.
        int64_t t, previous, next;
    } rows[] = {{1500000, 1200000, 2400000}, {1200000, 1200000, 2400000}, {0, 0, 1200000}, {-1, -1, 0},
                {3900000, 3600000, -1},      {3599999, 2400000, 3600000}};
    for (const auto& row : rows) {
        // 7 is no expected answer in any row, so an output left unwritten would show up.
        int64_t previous = 7, next = 7;
        EXPECT_TRUE(info->GetKeyframesAround(row.t, &previous, &next));
        EXPECT_EQ(previous, row.previous) << row.t;
        EXPECT_EQ(next, row.next) << row.t;
    }
    int64_t next = 0;
    // Either side may be skipped by passing null; here only the next key is wanted.
    EXPECT_TRUE(info->GetKeyframesAround(100, nullptr, &next));
    EXPECT_EQ(next, 1200000);
    const auto& times = static_cast<CNvAVFileExtraInfo*>(info)->KeyframeTimes();
    ASSERT_EQ(times.size(), 4u);
    // The map leads from presentation time to picture number: 1200000 µs at 25 fps is picture 30.
    EXPECT_EQ(times.at(1200000), 30);

    NvReleaseAVFileExtraInfo(&info);
    EXPECT_EQ(info, nullptr);
    NvReleaseAVFileExtraInfo(&info); // nothing held: no effect
}

TEST(ReaderKeyframeInfo, TimesOnlyWhenAskedAndUseful)
{
    INvAVFileExtraInfo* info = Load(IndexedClip(), false);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetKeyframeInterval(), 30);
    EXPECT_FALSE(info->HasKeyframeTimes());
    // Starting from 5 shows that a lookup without times returns false and still overwrites both
    // outputs with -1.
    int64_t previous = 5, next = 5;
    EXPECT_FALSE(info->GetKeyframesAround(1000000, &previous, &next));
    EXPECT_EQ(previous, -1);
    EXPECT_EQ(next, -1);
    info->Release();

    // Intra-only: interval 1, no times even when asked.
    const QString intra =
        MediaFixture({"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=1", "-c:v", "mjpeg"}, "reader_intra.mov");
    info = Load(intra, true);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetKeyframeInterval(), 1);
    // True here doesn't promise an answer: the lookup below still fails, so callers must check its
    // result too.
    EXPECT_TRUE(info->HasKeyframeTimes());
    EXPECT_FALSE(info->GetKeyframesAround(0, &previous, &next));
    info->Release();

    // Sound only: no usable index, not a failure.
    const QString tone = MediaFixture({"-f", "lavfi", "-i", "sine=duration=0.3", "-c:a", "pcm_s16le"},
                                      "reader_keyinfo_tone.wav");
    info = Load(tone, true);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetKeyframeInterval(), 0);
    info->Release();
}

// The forced keys at 0, 30, ... 300 give ten distances of 30, and the key at 550 adds an eleventh
// of 250. An average over all eleven would be 50, so an interval of 30 shows the last one is left
// out. The large -g and the disabled scene cut keep the encoder from adding keys of its own.
TEST(ReaderKeyframeInfo, OnlyTheFirstTenDistancesCount)
{
    // Key frames every 30 pictures up to 300, then one 250 pictures later.
    const QString path = MediaFixture({"-f", "lavfi", "-i", "color=c=gray:s=64x48:r=25:d=24", "-c:v",
                                       "libx264", "-preset", "ultrafast", "-g", "1000", "-sc_threshold", "0",
                                       "-force_key_frames", "expr:if(lt(n,301),eq(mod(n,30),0),eq(n,550))"},
                                      "reader_irregular_gop.mp4");
    ASSERT_FALSE(path.isEmpty());
    INvAVFileExtraInfo* info = Load(path, true);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetKeyframeInterval(), 30);
    // The limit applies to the interval, not to the times: 15 s falls between picture 300 at 12 s
    // and picture 550 at 22 s, and both are found.
    int64_t previous = 0, next = 0;
    EXPECT_TRUE(info->GetKeyframesAround(15000000, &previous, &next));
    EXPECT_EQ(previous, 12000000);
    EXPECT_EQ(next, 22000000);
    info->Release();
}

TEST(ReaderKeyframeInfo, WebPlaylistsAndFailures)
{
    const QString dir = MakeTempDir("reader_keyinfo");
    const QByteArray header =
        "#EXTM3U\n#EXT-X-KORVEL-MEDIA-TYPE:video\n#EXT-X-KORVEL-DURATION:6000\n"
        "#EXT-X-KORVEL-WIDTH:640\n#EXT-X-KORVEL-HEIGHT:360\n#EXT-X-KORVEL-FRAMERATE:24/1\n"
        "#EXT-X-KORVEL-HOST:https://cdn.example.com/a\n#EXT-X-KORVEL-ASSETUUID:a1\n";
    // The two playlists differ only in the GOPSIZE tag, so that tag alone decides between an
    // interval of 48 and a failed load.
    ASSERT_TRUE(WriteFileBytes(dir + "/gop.m3u8", header + "#EXT-X-KORVEL-GOPSIZE:48\n"));
    ASSERT_TRUE(WriteFileBytes(dir + "/nogop.m3u8", header));

    INvAVFileExtraInfo* info = Load(dir + "/gop.m3u8", true);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetKeyframeInterval(), 48);
    info->Release();

    // A marker address that must not be dereferenced or released; it only reveals whether a failed
    // load writes to the output.
    info = reinterpret_cast<INvAVFileExtraInfo*>(1);
    EXPECT_FALSE(NvGetAVFileExtraInfo(dir + "/nogop.m3u8", true, &info));
    EXPECT_EQ(info, reinterpret_cast<INvAVFileExtraInfo*>(1)); // left as it was
    EXPECT_FALSE(NvGetAVFileExtraInfo("", true, &info));
    // The clip itself is loadable, so the null output is what makes this call fail.
    EXPECT_FALSE(NvGetAVFileExtraInfo(IndexedClip(), true, nullptr));

    CapturedStderr captured;
    EXPECT_FALSE(NvGetAVFileExtraInfo(dir + "/missing.mp4", false, &info));
    EXPECT_TRUE(captured.Take().contains("missing.mp4 failed due to: "));

    // A damaged file is read as far as its header allows, without a crash.
    ASSERT_TRUE(WriteFileBytes(dir + "/flipped.mp4", WithFlippedBytes(ReadFileBytes(IndexedClip()), 0, 53)));
    // A separate pointer, because info still holds the marker. Whether the load succeeds is left
    // open; a record is released only if one was returned.
    INvAVFileExtraInfo* damaged = nullptr;
    if (NvGetAVFileExtraInfo(dir + "/flipped.mp4", true, &damaged))
        damaged->Release();
    captured.Take();
}

TEST(ReaderKeyframeInfo, IndexDecodingTimesAreShiftedToPresentationTimes)
{
    // Without an edit list the index of a B-frame clip starts at a negative decoding time.
    const QString path = IndexedClip({"-use_editlist", "0"}, "reader_index_noedit.mp4");
    ASSERT_FALSE(path.isEmpty());
    INvAVFileExtraInfo* info = Load(path, true);
    ASSERT_TRUE(info);
    const auto& times = static_cast<CNvAVFileExtraInfo*>(info)->KeyframeTimes();
    ASSERT_EQ(times.size(), 4u);
    // The first key's time is taken as the base instead of being fixed: only its sign and the even
    // spacing of 1200000 µs are checked. This relies on the map iterating in ascending order.
    int64_t expected = times.begin()->first;
    EXPECT_GE(expected, 0);
    for (const auto& entry : times) {
        EXPECT_EQ(entry.first, expected);
        expected += 1200000;
    }
    info->Release();
    EXPECT_EQ(NvGetKeyframePtsOffset(nullptr, nullptr), 0);
}

TEST(ReaderKeyframeInfo, EachKeyFrameKeepsItsOwnPresentationTime)
{
    // In an open group of pictures the key picture is decoded before pictures shown ahead of it, so
    // its distance from decoding to presentation time differs from the first key frame's.
    const struct
    {
        QStringList extra;
        const char* name;
        int64_t start; // the first picture's presentation time
    } clips[] = {
        {{"-x264-params", "open-gop=1"}, "reader_index_opengop.mp4", 0},
        // Without an edit list presentation starts after the two pictures of reordering delay.
        {{"-x264-params", "open-gop=1", "-use_editlist", "0"}, "reader_index_opengop_noedit.mp4", 80000},
        {{}, "reader_index.mp4", 0}};
    for (const auto& clip : clips) {
        SCOPED_TRACE(clip.name);
        const QString path = IndexedClip(clip.extra, clip.name);
        ASSERT_FALSE(path.isEmpty());
        INvAVFileExtraInfo* info = Load(path, true);
        ASSERT_TRUE(info);
        const auto& times = static_cast<CNvAVFileExtraInfo*>(info)->KeyframeTimes();
        std::vector<int64_t> keys;
        for (const auto& entry : times)
            keys.push_back(entry.first);
        // Exact times are compared, since one shift taken from the first key would misplace later
        // ones. With a start of 80000, two pictures of 40000 µs, the keys are 80000, 1280000,
        // 2480000 and 3680000.
        const int64_t start = clip.start;
        // Pictures 0, 30, 60 and 90 at 25 fps.
        EXPECT_EQ(keys, (std::vector<int64_t>{start, start + 1200000, start + 2400000, start + 3600000}));
        int64_t previous = 0, next = 0;
        EXPECT_TRUE(info->GetKeyframesAround(start + 2400000, &previous, &next));
        EXPECT_EQ(previous, start + 2400000);
        EXPECT_EQ(next, start + 3600000);
        info->Release();
    }
}

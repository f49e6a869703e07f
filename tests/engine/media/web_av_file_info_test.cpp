/*
 * Checks how CNvWebAVFileInfo turns playlist text into a header record and a list of timed slices,
 * and which texts it refuses. Most tests start from one complete video header, add or replace
 * lines, write the result to a temporary file and load it either whole or header only. Refusals
 * return null and log a reason followed by the path, which the tests read back from captured
 * stderr. The last tests cover the slice lookup by time and the helper functions that judge paths,
 * asset ids, suffixes and hosts.
 */
#include "engine/media/web/nv_web_av_file_info.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QString>

using vantrel::test::CapturedStderr;

namespace {

// A complete video header without optional tags. Tests edit it by exact text replacement, so a
// changed line here must be changed in those replacements too, or they silently match nothing.
const char kVideoHeader[] = "#EXTM3U\n"
                            "#EXT-X-KORVEL-MEDIA-TYPE:video\n"
                            "#EXT-X-KORVEL-DURATION:6000\n"
                            "#EXT-X-KORVEL-WIDTH:1920\n"
                            "#EXT-X-KORVEL-HEIGHT:1080\n"
                            "#EXT-X-KORVEL-FRAMERATE:30000/1001\n"
                            "#EXT-X-KORVEL-GOPSIZE:30\n"
                            "#EXT-X-KORVEL-HOST:https://cdn.example.com/assets/u1\n"
                            "#EXT-X-KORVEL-ASSETUUID:u1\n";

// Writes the text into a folder from MakeTempDir and returns the full path, which the log checks
// need because warnings end with it.
QString WritePlaylist(const QByteArray& text, const QString& name = QStringLiteral("asset.m3u8"))
{
    const QString path = vantrel::test::MakeTempDir(QStringLiteral("playlist")) + QLatin1Char('/') + name;
    EXPECT_TRUE(vantrel::test::WriteFileBytes(path, text));
    return path;
}

std::unique_ptr<CNvWebAVFileInfo> LoadText(const QByteArray& text, bool headerOnly = false)
{
    return CNvWebAVFileInfo::Load(WritePlaylist(text), headerOnly);
}

} // namespace

// Header durations are in milliseconds and EXTINF values in seconds, but both are stored in
// microseconds: 6000 and 2.0 become 6000000 and 2000000. The three EXTINF forms, with a bare
// comma, a title or no comma, parse alike.
TEST(WebAVFileInfo, FullLoadOfAVideoPlaylist)
{
    const QByteArray text = QByteArray(kVideoHeader) + "#EXT-X-KORVEL-SAMPLERATE:48000\n"
                                                       "#EXT-X-KORVEL-CHANNELCOUNT:2\n"
                                                       "#EXT-X-KORVEL-DISPLAYROTATION:270\n"
                                                       "#EXT-X-KORVEL-PIXELASPECTRATIO:4/3\n"
                                                       "#EXTINF:2.0,\n"
                                                       "seg-0.ts\n"
                                                       "#EXTINF:2.5,first title\n"
                                                       "seg-1.ts\n"
                                                       "#EXTINF:1.5\n"
                                                       "seg-2.ts\n";
    const auto info = LoadText(text);
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->live);
    EXPECT_EQ(info->mediaType, CNvWebAVFileInfo::MediaTypeVideo);
    EXPECT_EQ(info->duration, 6000000);
    EXPECT_EQ(info->width, 1920);
    EXPECT_EQ(info->height, 1080);
    EXPECT_EQ(info->frameRate.num, 30000);
    EXPECT_EQ(info->frameRate.den, 1001);
    EXPECT_EQ(info->gopSize, 30);
    // Rotation is stored in quarter turns: 270 / 90 = 3.
    EXPECT_EQ(info->displayRotation, 3);
    EXPECT_EQ(info->pixelAspectRatio.num, 4);
    EXPECT_EQ(info->pixelAspectRatio.den, 3);
    EXPECT_EQ(info->videoStreamCount, 1);
    // No stream count tag is present; the sample rate and channel count are enough for one audio
    // stream.
    EXPECT_EQ(info->audioStreamCount, 1);
    EXPECT_EQ(info->sampleRate, 48000);
    EXPECT_EQ(info->channelCount, 2);
    EXPECT_EQ(info->assetUuid, QStringLiteral("u1"));
    ASSERT_EQ(info->slices.size(), 3u);
    EXPECT_EQ(info->slices[0].start, 0);
    EXPECT_EQ(info->slices[0].duration, 2000000);
    EXPECT_EQ(info->slices[0].url, QStringLiteral("https://cdn.example.com/assets/u1/seg-0.ts"));
    EXPECT_EQ(info->slices[1].start, 2000000);
    EXPECT_EQ(info->slices[1].duration, 2500000);
    // A start is the sum of the durations before it: 2.0 + 2.5 = 4.5 seconds.
    EXPECT_EQ(info->slices[2].start, 4500000);
    EXPECT_EQ(info->slices[2].url, QStringLiteral("https://cdn.example.com/assets/u1/seg-2.ts"));
}

TEST(WebAVFileInfo, HeaderOnlyLoadHasNoSlices)
{
    // A valid slice follows the header, so an empty list shows that header-only loading left it
    // out.
    const auto info = LoadText(QByteArray(kVideoHeader) + "#EXTINF:2.0,\nseg-0.ts\n", true);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->slices.empty());
    EXPECT_EQ(info->width, 1920);
}

TEST(WebAVFileInfo, HeaderOnlyLoadStopsAtTheFirstExtinf)
{
    // The host comes after the first "#EXTINF": the header alone is incomplete, the full file is not.
    QByteArray text = kVideoHeader;
    text.replace("#EXT-X-KORVEL-HOST:https://cdn.example.com/assets/u1\n", "");
    // The host stands between the EXTINF and its URL line. A tag there must not use up the pending
    // duration, and the host is known just in time for the slice.
    text += "#EXTINF:2.0,\n#EXT-X-KORVEL-HOST:https://cdn.example.com\nseg-0.ts\n";
    const QString path = WritePlaylist(text);
    CapturedStderr err;
    EXPECT_FALSE(CNvWebAVFileInfo::Load(path, true));
    EXPECT_TRUE(err.Take().contains(("Incomplete m3u8 header of file: " + path).toUtf8()));
    const auto full = CNvWebAVFileInfo::Load(path, false);
    ASSERT_TRUE(full);
    ASSERT_EQ(full->slices.size(), 1u);
    EXPECT_EQ(full->slices[0].url, QStringLiteral("https://cdn.example.com/seg-0.ts"));
}

// An EXTINF above zero pays for exactly one URL line. Lines without one are dropped without
// failing the load, and they take no room on the timeline.
TEST(WebAVFileInfo, SliceLinesNeedTheirOwnPositiveExtinf)
{
    const QByteArray text = QByteArray(kVideoHeader) +
                            "orphan.ts\n"  // before any #EXTINF: dropped
                            "#EXTINF:0,\n" // zero: no slice
                            "zero.ts\n"
                            "#EXTINF:-3,\n" // negative: no slice
                            "negative.ts\n"
                            "#EXTINF:2,\n"
                            "kept.ts\n"
                            "reused.ts\n"       // the duration was used by the line before
                            "#EXTINF:1.25,\r\n" // carriage returns are dropped
                            "crlf.ts\r\n"
                            "#EXT-X-UNKNOWN:tag\n" // unknown tags and colon-less comments are ignored
                            "# comment\n"
                            "#EXTINF:3,\n"
                            "last.ts\n"
                            "\n" // an empty line ends the playlist
                            "#EXTINF:3,\n"
                            "after-empty-line.ts\n";
    const auto info = LoadText(text);
    ASSERT_TRUE(info);
    ASSERT_EQ(info->slices.size(), 3u);
    EXPECT_TRUE(info->slices[0].url.endsWith(QStringLiteral("/kept.ts")));
    EXPECT_EQ(info->slices[0].start, 0);
    EXPECT_TRUE(info->slices[1].url.endsWith(QStringLiteral("/crlf.ts")));
    EXPECT_EQ(info->slices[1].start, 2000000);
    EXPECT_EQ(info->slices[1].duration, 1250000);
    EXPECT_TRUE(info->slices[2].url.endsWith(QStringLiteral("/last.ts")));
    // Only the kept slices count: 2 + 1.25 = 3.25 seconds. Together they last 6.25 seconds while
    // the header says 6, and the load accepts that difference.
    EXPECT_EQ(info->slices[2].start, 3250000);
}

TEST(WebAVFileInfo, SliceBeforeTheHostIsRefused)
{
    // Its URL would be a bare path without a host.
    QByteArray text = kVideoHeader;
    text.replace("#EXT-X-KORVEL-HOST:https://cdn.example.com/assets/u1\n", "");
    // Only early.ts lacks a host, yet the whole playlist is refused and late.ts does not rescue
    // it. In the header-only test above, the host came before the URL line, which is why that full
    // load succeeds.
    text += "#EXTINF:2,\nearly.ts\n#EXT-X-KORVEL-HOST:https://cdn.example.com\n#EXTINF:2,\nlate.ts\n";
    const QString path = WritePlaylist(text);
    CapturedStderr err;
    EXPECT_FALSE(CNvWebAVFileInfo::Load(path, false));
    EXPECT_TRUE(err.Take().contains(("Slice before the host in m3u8 file: " + path).toUtf8()));
}

// Repeated tags follow different rules, so each one is pinned here. An unusable later value, such
// as a rotation of 45 or a count of 0, leaves the earlier one in place.
TEST(WebAVFileInfo, RepeatedTagsKeepTheFirstOrTheLastValue)
{
    const QByteArray text = QByteArray(kVideoHeader) +
                            "#EXT-X-KORVEL-WIDTH:640\n"        // first positive width wins
                            "#EXT-X-KORVEL-MEDIA-TYPE:audio\n" // first known media type wins
                            "#EXT-X-KORVEL-ASSETUUID:other\n"  // first uuid wins
                            "#EXT-X-KORVEL-PIXELASPECTRATIO:4/3\n"
                            "#EXT-X-KORVEL-PIXELASPECTRATIO:8/9\n" // last ratio wins
                            "#EXT-X-KORVEL-DISPLAYROTATION:90\n"
                            "#EXT-X-KORVEL-DISPLAYROTATION:45\n" // not a quarter turn: kept as is
                            "#EXT-X-KORVEL-VIDEO-STREAM-COUNT:2\n"
                            "#EXT-X-KORVEL-VIDEO-STREAM-COUNT:0\n" // only values above 0
                            "#EXT-X-KORVEL-AUDIO-STREAM-COUNT:3\n";
    const auto info = LoadText(text);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 1920);
    EXPECT_EQ(info->mediaType, CNvWebAVFileInfo::MediaTypeVideo);
    EXPECT_EQ(info->assetUuid, QStringLiteral("u1"));
    EXPECT_EQ(info->pixelAspectRatio.num, 8);
    EXPECT_EQ(info->pixelAspectRatio.den, 9);
    // 90 degrees is one quarter turn; the later 45 did not reset it.
    EXPECT_EQ(info->displayRotation, 1);
    EXPECT_EQ(info->videoStreamCount, 2);
    // An explicit count is taken even though this header has no sample rate or channel count.
    EXPECT_EQ(info->audioStreamCount, 3);
}

TEST(WebAVFileInfo, ValueParsingRules)
{
    // Lines appended to the complete header, with the live flag and pixel aspect ratio they should
    // lead to.
    struct Row
    {
        QByteArray extra;
        bool live;
        int parNum, parDen;
    };
    // Live is true for a nonzero integer, even a negative one, and for true or yes in any letter
    // case; other words such as on mean false. A ratio needs exactly two numbers, and neither 0/3
    // nor x/2 replaces the default of 1/1.
    const Row rows[] = {
        {"#EXT-X-KORVEL-LIVE:1\n", true, 1, 1},
        {"#EXT-X-KORVEL-LIVE:-4\n", true, 1, 1},
        {"#EXT-X-KORVEL-LIVE:TRUE\n", true, 1, 1},
        {"#EXT-X-KORVEL-LIVE:Yes\n", true, 1, 1},
        {"#EXT-X-KORVEL-LIVE:0\n", false, 1, 1},
        {"#EXT-X-KORVEL-LIVE:on\n", false, 1, 1},
        {"#EXT-X-KORVEL-LIVE:yes\n#EXT-X-KORVEL-LIVE:no\n", false, 1, 1}, // every occurrence counts
        {"#EXT-X-KORVEL-PIXELASPECTRATIO:0/3\n", false, 1, 1},
        {"#EXT-X-KORVEL-PIXELASPECTRATIO:3\n", false, 1, 1},
        {"#EXT-X-KORVEL-PIXELASPECTRATIO:3/2/1\n", false, 1, 1},
        {"#EXT-X-KORVEL-PIXELASPECTRATIO:x/2\n", false, 1, 1},
        {"#EXT-X-KORVEL-PIXELASPECTRATIO:16/15\n", false, 16, 15},
    };
    for (const Row& row : rows) {
        const auto info = LoadText(QByteArray(kVideoHeader) + row.extra);
        ASSERT_TRUE(info) << row.extra.constData();
        EXPECT_EQ(info->live, row.live) << row.extra.constData();
        EXPECT_EQ(info->pixelAspectRatio.num, row.parNum) << row.extra.constData();
        EXPECT_EQ(info->pixelAspectRatio.den, row.parDen) << row.extra.constData();
    }
}

// The required tags depend on the media type: audio does without size, frame rate and GOP size,
// and an image also does without a duration.
TEST(WebAVFileInfo, AudioAndImagePlaylists)
{
    const auto audio =
        LoadText("#EXTM3U\n#EXT-X-KORVEL-MEDIA-TYPE:audio\n#EXT-X-KORVEL-DURATION:1500\n"
                 "#EXT-X-KORVEL-SAMPLERATE:44100\n#EXT-X-KORVEL-CHANNELCOUNT:1\n"
                 "#EXT-X-KORVEL-HOST:http://media.example.com\n#EXT-X-KORVEL-ASSETUUID:a-1_b\n");
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->audioStreamCount, 1);
    EXPECT_EQ(audio->videoStreamCount, 0);
    EXPECT_EQ(audio->duration, 1500000);

    // An image needs no duration.
    const auto image = LoadText("#EXTM3U\n#EXT-X-KORVEL-MEDIA-TYPE:image\n#EXT-X-KORVEL-WIDTH:800\n"
                                "#EXT-X-KORVEL-HEIGHT:600\n#EXT-X-KORVEL-HOST:https://img.example.com\n"
                                "#EXT-X-KORVEL-ASSETUUID:img7\n#EXTINF:1,\npicture.jpg\n");
    ASSERT_TRUE(image);
    // An image counts as one video stream, with no count tag needed.
    EXPECT_EQ(image->videoStreamCount, 1);
    EXPECT_EQ(image->duration, 0);
    ASSERT_EQ(image->slices.size(), 1u);
}

// One playlist that must not load. The name becomes part of the test name, so it may hold only
// letters, digits and underscores.
struct RefusedCase
{
    const char* name;
    QByteArray text;
    const char* warning; // followed by the path
};

class WebAVFileRefusedTest : public ::testing::TestWithParam<RefusedCase>
{
};

// Each text must fail in both modes, so a header-only load may not let through what a full load
// refuses.
TEST_P(WebAVFileRefusedTest, LogsTheReasonAndReturnsNull)
{
    const RefusedCase& c = GetParam();
    const QString path = WritePlaylist(c.text);
    CapturedStderr err;
    EXPECT_FALSE(CNvWebAVFileInfo::Load(path, false));
    EXPECT_FALSE(CNvWebAVFileInfo::Load(path, true));
    const QByteArray expected = QByteArray(c.warning) + path.toUtf8();
    // The log is taken after both loads, so this proves that the reason was logged at least once,
    // not once per load.
    EXPECT_TRUE(err.Take().contains(expected)) << expected.constData();
}

namespace {

// Replaces every match in the video header; an empty second argument removes the text. If nothing
// matched, the header would stay valid and the case would fail because the load succeeds.
QByteArray VideoWith(const char* from, const char* to)
{
    QByteArray text = kVideoHeader;
    text.replace(from, to);
    return text;
}

} // namespace

// The cases fall into four groups by message. The first line must be exactly #EXTM3U, so even a
// trailing space is refused. A missing or unusable required value counts as incomplete, which
// includes an unknown media type and a frame rate without a denominator. An asset uuid with a dot
// or slash and a host that is not http or https each have their own message.
INSTANTIATE_TEST_SUITE_P(
    Playlists, WebAVFileRefusedTest,
    ::testing::Values(
        RefusedCase{"header_with_trailing_space", VideoWith("#EXTM3U\n", "#EXTM3U \n"),
                    "Invalid m3u8 header of file: "},
        RefusedCase{"empty_file", QByteArray(), "Invalid m3u8 header of file: "},
        RefusedCase{"no_gop_size_and_no_stream_count", VideoWith("#EXT-X-KORVEL-GOPSIZE:30\n", ""),
                    "Incomplete m3u8 header of file: "},
        RefusedCase{"single_part_frame_rate", VideoWith("30000/1001", "30"),
                    "Incomplete m3u8 header of file: "},
        RefusedCase{"no_duration", VideoWith("#EXT-X-KORVEL-DURATION:6000\n", ""),
                    "Incomplete m3u8 header of file: "},
        RefusedCase{"unknown_media_type", VideoWith("MEDIA-TYPE:video", "MEDIA-TYPE:movie"),
                    "Incomplete m3u8 header of file: "},
        RefusedCase{"no_asset_uuid", VideoWith("#EXT-X-KORVEL-ASSETUUID:u1\n", ""),
                    "Incomplete m3u8 header of file: "},
        RefusedCase{"asset_uuid_climbing_folders", VideoWith("ASSETUUID:u1", "ASSETUUID:../../home/user"),
                    "Unsafe asset uuid in m3u8 file: "},
        RefusedCase{"asset_uuid_with_slash", VideoWith("ASSETUUID:u1", "ASSETUUID:a/b"),
                    "Unsafe asset uuid in m3u8 file: "},
        RefusedCase{"asset_uuid_absolute", VideoWith("ASSETUUID:u1", "ASSETUUID:/tmp/x"),
                    "Unsafe asset uuid in m3u8 file: "},
        RefusedCase{"asset_uuid_with_dot", VideoWith("ASSETUUID:u1", "ASSETUUID:u1.."),
                    "Unsafe asset uuid in m3u8 file: "},
        RefusedCase{"file_host", VideoWith("HOST:https://cdn.example.com/assets/u1", "HOST:file:///etc"),
                    "Unsupported slice host in m3u8 file: "},
        RefusedCase{"ftp_host", VideoWith("HOST:https://cdn.example.com/assets/u1", "HOST:ftp://example.com"),
                    "Unsupported slice host in m3u8 file: "},
        RefusedCase{"relative_host", VideoWith("HOST:https://cdn.example.com/assets/u1", "HOST:assets/u1"),
                    "Unsupported slice host in m3u8 file: "}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// The two paths are reported differently: a missing file on disk reads as an invalid header, while
// a missing Qt resource, marked by the :/ prefix, is reported as a failure to open.
TEST(WebAVFileInfo, MissingFilesAreRefused)
{
    const QString missing =
        vantrel::test::MakeTempDir(QStringLiteral("playlist")) + QStringLiteral("/none.m3u8");
    CapturedStderr err;
    EXPECT_FALSE(CNvWebAVFileInfo::Load(missing, true));
    EXPECT_FALSE(CNvWebAVFileInfo::Load(QStringLiteral(":/no/such.m3u8"), true));
    const QByteArray log = err.Take();
    EXPECT_TRUE(log.contains(("Invalid m3u8 header of file: " + missing).toUtf8())) << log.constData();
    EXPECT_TRUE(log.contains("Failed to open web AV file: :/no/such.m3u8")) << log.constData();
}

TEST(WebAVFileInfo, LoadFromDeviceMatchesLoad)
{
    QByteArray text = QByteArray(kVideoHeader) + "#EXTINF:2,\na.ts\n";
    // QBuffer works directly on the byte array it is given, so text has to outlive it.
    QBuffer buffer(&text);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    const auto info = CNvWebAVFileInfo::LoadFromDevice(buffer, QStringLiteral("memory.m3u8"), false);
    ASSERT_TRUE(info);
    ASSERT_EQ(info->slices.size(), 1u);
}

// Each slice covers its start but not its end. With three slices of 2 seconds, 1999999 is still in
// slice 0, 2000000 is in slice 1, and 6000000 is past the last one and gives -1.
TEST(WebAVFileInfo, FindSliceIndex)
{
    CNvWebAVFileInfo info;
    // Without slices there is no valid index, not even for time 0.
    EXPECT_EQ(info.FindSliceIndex(0), -1);
    for (int i = 0; i < 3; ++i)
        info.slices.push_back({i * 2000000LL, 2000000, QString()});
    // INT64_MIN is there to catch arithmetic on the time that would wrap around.
    const std::pair<int64_t, int32_t> rows[] = {
        {0, 0},       {1999999, 0},  {2000000, 1}, {4000000, 2},
        {5999999, 2}, {6000000, -1}, {-1, -1},     {INT64_MIN, -1},
    };
    for (const auto& [time, index] : rows)
        EXPECT_EQ(info.FindSliceIndex(time), index) << time;
}

// Only the end of the path decides, in any letter case, and the dot is required: bm3u does not
// count and neither does .m3u8.mp4.
TEST(WebAVFileInfo, WebAVFilePaths)
{
    EXPECT_TRUE(NvIsWebAVFilePath(QStringLiteral("/a/b.m3u8")));
    EXPECT_TRUE(NvIsWebAVFilePath(QStringLiteral("/a/b.M3U")));
    EXPECT_TRUE(NvIsWebAVFilePath(QStringLiteral("c.M3u8")));
    EXPECT_FALSE(NvIsWebAVFilePath(QStringLiteral("/a/b.m3u8.mp4")));
    EXPECT_FALSE(NvIsWebAVFilePath(QStringLiteral("/a/bm3u")));
    EXPECT_FALSE(NvIsWebAVFilePath(QString()));
}

// Asset ids may hold ASCII letters, digits, hyphens and underscores. Everything that could act as
// a path, such as dots, slashes, backslashes or a drive prefix, is refused, as are the empty
// string and 129 characters.
TEST(WebAVFileInfo, SafeNamesForTheSliceCache)
{
    EXPECT_TRUE(NvIsSafeWebAssetId(QStringLiteral("3f2a9c1e-77b0-4d1a-9d8e-0c1b2a3d4e5f")));
    EXPECT_TRUE(NvIsSafeWebAssetId(QStringLiteral("A_b-9")));
    for (const char* bad : {"", "..", "a/b", "a\\b", "a b", "a.b", "ü", "a\nb", "C:x"})
        EXPECT_FALSE(NvIsSafeWebAssetId(QString::fromUtf8(bad))) << bad;
    EXPECT_FALSE(NvIsSafeWebAssetId(QString(129, QLatin1Char('a'))));

    // The suffix comes from the last path component once the query is cut off. The order matters:
    // with sig=a/b still attached, the last slash would be inside the query and .ts would be lost.
    // Suffixes that are empty, too long or hold anything but letters and digits give an empty
    // string.
    const std::pair<const char*, const char*> suffixes[] = {
        {"https://h/u1/seg.ts?sig=1", ".ts"},
        {"https://h/u1/seg.ts?sig=a/b", ".ts"},
        {"https://h/u1/seg", ""},
        {"https://cdn.example.com/u1/seg", ""}, // the only dot is in the host: no suffix
        {"https://h/u1/seg.t/../../x", ""},
        {"https://h/u1/seg.mp4", ".mp4"},
        {"https://h/u1/seg.averylongext", ""},
        {"https://h/u1/seg.", ""},
        {"https://h/u1/seg.t_s", ""},
    };
    for (const auto& [url, suffix] : suffixes)
        EXPECT_EQ(NvGetWebSliceSuffix(QString::fromLatin1(url)), QString::fromLatin1(suffix)) << url;

    EXPECT_TRUE(NvIsSafeWebSliceHost(QStringLiteral("https://cdn.example.com/x")));
    EXPECT_TRUE(NvIsSafeWebSliceHost(QStringLiteral("HTTP://127.0.0.1:8080")));
    for (const char* bad :
         {"", "file:///etc", "ftp://h", "qrc:/x", "data:text/plain,x", "//h/x", "https://", "h/x"})
        EXPECT_FALSE(NvIsSafeWebSliceHost(QString::fromLatin1(bad))) << bad;
}

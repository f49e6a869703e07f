// Frame-sequence files on written fixtures: the header rules with their messages, frame tables and
// items that must lie inside the file, JPEG and PNG items read back, the companion's repeat pattern,
// and the frame index by play time, loop mode and pattern.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/media/caf/nv_caf_reader.h"
#include "engine/media/frames/nv_video_frame.h"
#include "tests/support/caf_file_writer.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <cmath>
#include <functional>
#include <limits>

using vantrel::test::CafFileSpec;
using vantrel::test::CapturedStderr;
using vantrel::test::EncodeImage;
using vantrel::test::IndexedFrameImage;
using vantrel::test::WriteCafFile;

namespace {

// Only builds the path and writes nothing there, which is why TruncatedAndMissingFiles can use it
// to name a file that does not exist.
QString NewCafPath(const QString& name = QStringLiteral("sequence.caf"))
{
    return vantrel::test::MakeTempDir(QStringLiteral("caf")) + QLatin1Char('/') + name;
}

// PNG items of IndexedFrameImage(i) with straight alpha 128.
CafFileSpec PngSpec(int frames, int width = 8, int height = 6)
{
    // Fields not set here keep the defaults of CafFileSpec, so a test changes just the one it is
    // about. With frames at 0 the item list stays empty, and EmptySequenceOpensWithoutFrames
    // relies on that.
    CafFileSpec spec;
    // The trailing space belongs to the four-character tag; the Mp4WithoutSpace case shows that
    // another character in that place is refused.
    spec.tag = "PNG ";
    spec.width = uint32_t(width);
    spec.height = uint32_t(height);
    for (int i = 0; i < frames; ++i)
        spec.items << EncodeImage(IndexedFrameImage(i, width, height, 128), "PNG");
    return spec;
}

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. A failed write is
// therefore recorded, yet the path is still returned and the caller goes on to open it.
QString WriteSpec(const CafFileSpec& spec, const QString& name = QStringLiteral("sequence.caf"))
{
    const QString path = NewCafPath(name);
    EXPECT_TRUE(WriteCafFile(path, spec));
    return path;
}

// ---------------------------------------------------------------------------------------------------

struct HeaderCase
{
    // Becomes part of the gtest test name, so it must be unique within the suite and hold only
    // letters, digits and underscores.
    const char* name;
    // Edits a spec that is valid to begin with. Each row touches at most one field, so a failing
    // row points at one rule.
    std::function<void(CafFileSpec*)> change;
    bool opens;
    // The test appends the path directly to this text, so it has to end with the space after "in".
    const char* message; // logged with the path; "" for a silent failure
};

// Adds nothing of its own; TEST_P needs a class that ties the suite name to its parameter type.
class CafReaderHeader : public ::testing::TestWithParam<HeaderCase>
{
};

TEST_P(CafReaderHeader, ValidatesEachField)
{
    const HeaderCase& c = GetParam();
    CafFileSpec spec = PngSpec(2);
    // Has to run before WriteSpec, since the reader sees only what was written to disk.
    c.change(&spec);
    const QString path = WriteSpec(spec);
    // Must exist before the reader is constructed: the header is read in the constructor, and its
    // messages would otherwise be missed.
    CapturedStderr err;
    CNvCafReader reader(path);
    const QByteArray log = err.Take();
    EXPECT_EQ(reader.IsOpen(), c.opens) << log.toStdString();
    // An empty message starts with the terminating zero, so rows without an expected text skip
    // this check.
    if (*c.message) {
        EXPECT_TRUE(log.contains((QString::fromUtf8(c.message) + path).toUtf8())) << log.toStdString();
    }
    // Works in both directions: each refused header must log this general line as well as its
    // specific one, and a header that was merely corrected must not log it.
    EXPECT_EQ(log.contains(("Failed to read header of " + path).toUtf8()), !c.opens);
    // A reader that did not open still answers its getters with fixed values. Loop mode -1 is
    // outside the modes 0 to 3, so it cannot be confused with the 0 that replaces a bad mode in a
    // file that does open.
    if (!c.opens) {
        EXPECT_EQ(reader.GetWidth(), 0u);
        EXPECT_EQ(reader.GetHeight(), 0u);
        EXPECT_EQ(reader.GetFrameRate().num, 25);
        EXPECT_EQ(reader.GetDefaultLoopMode(), -1);
        EXPECT_EQ(reader.GetFrameCount(), 0u);
        EXPECT_TRUE(reader.ReadFrameImage(0).isNull());
    }
}

// Offsets 63 and 64 mark the boundary: the table may not start before byte 64. The accepted row
// checks the header alone and reads no frame. RateBeyondInt32 writes 2147483648, one more than a
// signed 32-bit number can hold, and so is treated like a zero rate: reported and replaced, not
// refused.
INSTANTIATE_TEST_SUITE_P(
    Rules, CafReaderHeader,
    ::testing::Values(
        HeaderCase{"Valid", [](CafFileSpec*) {}, true, ""},
        HeaderCase{"Signature", [](CafFileSpec* s) { s->signature = "CAF."; }, false,
                   "Invalid signature in "},
        HeaderCase{"Version", [](CafFileSpec* s) { s->version = 2; }, false,
                   "Unsupported file version(2) in "},
        HeaderCase{"HeaderSize", [](CafFileSpec* s) { s->headerSize = 60; }, false,
                   "Invalid header size in "},
        HeaderCase{"TagByte16", [](CafFileSpec* s) { s->tagTerminator = 1; }, false,
                   "Invalid image format in "},
        HeaderCase{"UnknownTag", [](CafFileSpec* s) { s->tag = "GIF "; }, false, "Invalid image format in "},
        HeaderCase{"Mp4WithoutSpace", [](CafFileSpec* s) { s->tag = "MP4_"; }, false,
                   "Invalid image format in "},
        HeaderCase{"ZeroWidth", [](CafFileSpec* s) { s->width = 0; }, false, "Invalid image size in "},
        HeaderCase{"ZeroHeight", [](CafFileSpec* s) { s->height = 0; }, false, "Invalid image size in "},
        HeaderCase{"TableOffset63", [](CafFileSpec* s) { s->tableOffset = 63; }, false,
                   "Invalid frame index table offset in "},
        HeaderCase{"TableOffset64", [](CafFileSpec* s) { s->tableOffset = 64; }, true, ""},
        // Replaced after the message; the file still opens.
        HeaderCase{"AspectZero", [](CafFileSpec* s) { s->parNum = 0; }, true,
                   "Invalid pixel aspect ratio in "},
        HeaderCase{"RateZero", [](CafFileSpec* s) { s->rateDen = 0; }, true, "Invalid frame rate in "},
        HeaderCase{"RateBeyondInt32", [](CafFileSpec* s) { s->rateNum = 0x80000000u; }, true,
                   "Invalid frame rate in "},
        HeaderCase{"LoopMode", [](CafFileSpec* s) { s->loopMode = 4; }, true,
                   "Invalid default loop mode format in "}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

TEST(CafReader, ReplacedHeaderValues)
{
    struct Case
    {
        // The raw values as written to the header; the two rationals and loopMode below are what
        // the reader has to report for them.
        uint32_t parNum, parDen, rateNum, rateDen, loop;
        SNvRational par, rate;
        int32_t loopMode;
    };
    // First row: 4/2 comes back as 2/1. Second row: a zero numerator turns the aspect ratio into
    // 1/1 while the good rate stays 25/1. Third row: a zero denominator gives 1/1 too, the rate
    // 0/5 becomes 1/1, and loop mode 9 becomes 0.
    const Case cases[] = {
        {4, 2, 30000, 1001, 2, {2, 1}, {30000, 1001}, 2}, // aspect reduced, rate kept as written
        {0, 1, 25, 1, 3, {1, 1}, {25, 1}, 3},
        {1, 0, 0, 5, 9, {1, 1}, {1, 1}, 0},
    };
    for (const Case& c : cases) {
        CafFileSpec spec = PngSpec(1);
        spec.parNum = c.parNum;
        spec.parDen = c.parDen;
        spec.rateNum = c.rateNum;
        spec.rateDen = c.rateDen;
        spec.loopMode = c.loop;
        // Keeps the expected warnings out of the test output. Their wording is checked by
        // CafReaderHeader, so the text is not looked at here.
        CapturedStderr err;
        CNvCafReader reader(WriteSpec(spec));
        ASSERT_TRUE(reader.IsOpen());
        EXPECT_EQ(reader.GetPixelAspectRatio().num, c.par.num);
        EXPECT_EQ(reader.GetPixelAspectRatio().den, c.par.den);
        EXPECT_EQ(reader.GetFrameRate().num, c.rate.num);
        EXPECT_EQ(reader.GetFrameRate().den, c.rate.den);
        EXPECT_EQ(reader.GetDefaultLoopMode(), c.loopMode);
    }
}

TEST(CafReader, TruncatedAndMissingFiles)
{
    // Nothing is ever written to this path, so opening it fails before there is a header to judge,
    // and the message differs from that of a short file.
    const QString missing = NewCafPath(QStringLiteral("missing.caf"));
    CapturedStderr err;
    CNvCafReader none(missing);
    EXPECT_FALSE(none.IsOpen());
    EXPECT_TRUE(err.Take().contains(("Failed to open file " + missing).toUtf8()));

    const QByteArray whole = vantrel::test::BuildCafBytes(PngSpec(1));
    // The cuts go from an empty file to 63 bytes, one short of the 64 that come before the first
    // possible table position. Each of them must end in the same header failure, without a crash
    // or a half-open reader.
    for (int length : {0, 3, 7, 11, 40, 63}) {
        const QString path = NewCafPath(QStringLiteral("short-%1.caf").arg(length));
        ASSERT_TRUE(vantrel::test::WriteFileBytes(path, whole.left(length)));
        CNvCafReader reader(path);
        EXPECT_FALSE(reader.IsOpen()) << length;
        // The same capture serves all rounds. The path in the message carries the length, so text
        // left from another round could not satisfy the check.
        EXPECT_TRUE(err.Take().contains(("Failed to read header of " + path).toUtf8())) << length;
    }
}

// ---------------------------------------------------------------------------------------------------

TEST(CafReader, ReadsPngItemsBack)
{
    const QString path = WriteSpec(PngSpec(5));
    CNvCafReader reader(path);
    ASSERT_TRUE(reader.IsOpen());
    EXPECT_EQ(reader.GetPayloadKind(), NV_CAF_PAYLOAD_PNG);
    EXPECT_EQ(reader.GetFrameCount(), 5u);
    EXPECT_EQ(reader.GetWidth(), 8u);
    EXPECT_EQ(reader.GetHeight(), 6u);
    // The order jumps forwards and backwards on purpose: an item is found through the table,
    // whatever was read before it.
    for (uint32_t i : {3u, 0u, 4u, 1u}) {
        // QImage equality also compares the pixel format, so the picture is converted before it is
        // held against the expected one.
        const QImage image = reader.ReadFrameImage(i).convertToFormat(QImage::Format_RGBA8888);
        ASSERT_FALSE(image.isNull()) << i;
        EXPECT_EQ(image, IndexedFrameImage(int(i), 8, 6, 128)) << i;
    }
    // Five frames have the indices 0 to 4, so 5 is the first one past the end.
    EXPECT_TRUE(reader.ReadFrameImage(5).isNull());

    CNvComPtr<INvVideoFrame> colour;
    CNvComPtr<INvVideoFrame> alpha;
    // A PNG item carries its alpha in the same picture, so the separate alpha frame stays null.
    // That slot is filled for "MP4 " files with a second video.
    reader.ReadFrame(2, colour.ReleaseAndGetAddressOf(), alpha.ReleaseAndGetAddressOf());
    ASSERT_TRUE(colour);
    EXPECT_FALSE(alpha);
    SNvImagePosition position{};
    colour->GetImagePosition(&position);
    EXPECT_EQ(position.width, 8);
    EXPECT_EQ(position.height, 6);
    // Straight alpha in the PNG stays straight: the frame says so.
    EXPECT_TRUE(colour->GetProperty(NV_FRAME_PROPERTY_NON_PREMUL).ToBool());
    // The pointer held frame 2 until this call. A null afterwards shows that a failed read does
    // not leave the previous frame in the caller's hands.
    reader.ReadFrame(9, colour.ReleaseAndGetAddressOf(), alpha.ReleaseAndGetAddressOf());
    EXPECT_FALSE(colour);
    reader.ReadFrame(0, nullptr, nullptr); // nothing to fill: nothing happens
}

TEST(CafReader, ReadsJpegItemsBack)
{
    CafFileSpec spec;
    spec.tag = "JPEG";
    spec.width = 32;
    spec.height = 16;
    for (int i = 0; i < 3; ++i) {
        // The fills are (0, 50, 200), (100, 50, 120) and (200, 50, 40). Neighbours differ by 100
        // in red and 80 in blue, far more than the tolerance below, so a mixed-up frame order
        // would be noticed.
        QImage image(32, 16, QImage::Format_RGB32);
        image.fill(QColor(i * 100, 50, 200 - i * 80));
        spec.items << EncodeImage(image, "JPEG");
    }
    CNvCafReader reader(WriteSpec(spec));
    ASSERT_TRUE(reader.IsOpen());
    EXPECT_EQ(reader.GetPayloadKind(), NV_CAF_PAYLOAD_JPEG);
    for (int i = 0; i < 3; ++i) {
        const QImage image = reader.ReadFrameImage(uint32_t(i));
        ASSERT_FALSE(image.isNull());
        // JPEG is lossy, so one pixel in the middle of a flat fill is compared within 6 steps
        // instead of the whole picture exactly.
        const QColor centre = image.pixelColor(16, 8);
        EXPECT_NEAR(centre.red(), i * 100, 6);
        EXPECT_NEAR(centre.green(), 50, 6);
        EXPECT_NEAR(centre.blue(), 200 - i * 80, 6);
    }
}

TEST(CafReader, EmptySequenceOpensWithoutFrames)
{
    CafFileSpec spec = PngSpec(0);
    CNvCafReader reader(WriteSpec(spec));
    ASSERT_TRUE(reader.IsOpen());
    EXPECT_EQ(reader.GetFrameCount(), 0u);
    // A table with no entries counts as loaded. This differs from the CafReaderTable cases, where
    // loading fails and is logged.
    EXPECT_TRUE(reader.LoadFrameIndexTable());
    EXPECT_TRUE(reader.ReadFrameImage(0).isNull());
    CNvComPtr<INvVideoFrame> colour;
    // The alpha argument may be null by itself; callers that want the colour frame alone need no
    // second pointer.
    reader.ReadFrame(0, colour.ReleaseAndGetAddressOf(), nullptr);
    EXPECT_FALSE(colour);
}

// Tables and items are checked against the file's size before anything is read or allocated.
struct TableCase
{
    const char* name;
    // Breaks the table or its entries but leaves the header acceptable, because the test requires
    // the file to open first.
    std::function<void(CafFileSpec*)> change;
};

class CafReaderTable : public ::testing::TestWithParam<TableCase>
{
};

TEST_P(CafReaderTable, RefusesTablesAndItemsOutsideTheFile)
{
    CafFileSpec spec = PngSpec(3);
    GetParam().change(&spec);
    const QString path = WriteSpec(spec);
    CNvCafReader reader(path);
    // The header passes although the table is bad: the table is not judged on opening, only when
    // it is loaded or a frame is asked for.
    ASSERT_TRUE(reader.IsOpen());
    CapturedStderr err;
    EXPECT_FALSE(reader.LoadFrameIndexTable());
    // 0 to 2 are the written items, 5 is past them, and 0x0FFFFFFF is the last index that the
    // 0x10000000 entries of HugeEntryCount would allow. In the item cases some entries are fine,
    // yet their frames are refused too: one bad entry rejects the whole table.
    for (uint32_t i : {0u, 1u, 2u, 5u, 0x0FFFFFFFu}) {
        EXPECT_TRUE(reader.ReadFrameImage(i).isNull());
        EXPECT_TRUE(err.Take().contains(("Failed to read frame index table of " + path).toUtf8()));
        // ReadFrame is checked separately from ReadFrameImage, since both paths must refuse and
        // both must report it.
        CNvComPtr<INvVideoFrame> colour;
        reader.ReadFrame(i, colour.ReleaseAndGetAddressOf(), nullptr);
        EXPECT_FALSE(colour);
        EXPECT_TRUE(err.Take().contains(("Failed to read frame index table of " + path).toUtf8()));
    }
}

// An entry takes 16 bytes. 0xF0000001 entries need 0xF00000010 bytes, which cut to 32 bits is just
// 16, the size of one entry. In TableOffsetNearTop the offset is 2^64 - 9, and adding the 48 bytes
// of three entries wraps round to 39. Both look harmless unless the bounds check avoids the
// overflow.
INSTANTIATE_TEST_SUITE_P(
    Bounds, CafReaderTable,
    ::testing::Values(
        // 2^28 entries: a 4 GiB table (and a product that wraps to 0 in 32 bits).
        TableCase{"HugeEntryCount", [](CafFileSpec* s) { s->entryCount = 0x10000000u; }},
        TableCase{"WrappingEntryCount", [](CafFileSpec* s) { s->entryCount = 0xF0000001u; }},
        TableCase{"TableLongerThanFile", [](CafFileSpec* s) { s->entryCount = 1000; }},
        TableCase{"TablePastTheEnd", [](CafFileSpec* s) { s->tableOffset = 1u << 20; }},
        TableCase{"TableOffsetNearTop", [](CafFileSpec* s) { s->tableOffset = ~uint64_t(0) - 8; }},
        TableCase{
            "ItemPastTheEnd",
            [](CafFileSpec* s) {
                // The middle item starts at 1 MiB, far behind the end of this small file, while
                // its neighbours lie inside.
                s->entries = std::vector<std::pair<uint64_t, uint32_t>>{{64, 10}, {1u << 20, 10}, {64, 10}};
            }},
        TableCase{"ItemEndPastTheEnd",
                  [](CafFileSpec* s) {
                      // The item starts inside the file but is 4294967040 bytes long. Read as a
                      // signed 32-bit number that length would be -256, and the end would seem to
                      // come before the start.
                      s->entries =
                          std::vector<std::pair<uint64_t, uint32_t>>{{64, 10}, {100, 0xFFFFFF00u}, {64, 10}};
                  }},
        TableCase{"ItemOffsetWraps",
                  [](CafFileSpec* s) {
                      // The offset is 2^64 - 16. Adding the length 256 wraps round to 240, so the
                      // sum alone does not show that the item starts beyond the file.
                      s->entries = std::vector<std::pair<uint64_t, uint32_t>>{
                          {~uint64_t(0) - 15, 0x100}, {64, 1}, {64, 1}};
                  }}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------------

struct PatternCase
{
    // Pasted between quotes into the JSON without escaping, so it must not contain quotes or
    // backslashes.
    const char* text;
    bool present;
    // Start and end are milliseconds. The three values are not compared when no pattern is
    // expected.
    float start, end, count;
};

class CafReaderCompanion : public ::testing::TestWithParam<PatternCase>
{
};

TEST_P(CafReaderCompanion, ReadsTheRepeatPattern)
{
    const PatternCase& c = GetParam();
    CafFileSpec spec = PngSpec(20); // 800 ms at 25 fps
    spec.companionJson = QByteArray("{\"repeatPattern\": \"") + c.text + "\"}";
    CNvCafReader reader(WriteSpec(spec));
    // A pattern text that cannot be used costs only the pattern; the sequence itself must still
    // open.
    ASSERT_TRUE(reader.IsOpen());
    const SNvCafRepeatPattern* pattern = reader.GetRepeatPattern();
    ASSERT_EQ(pattern != nullptr, c.present);
    if (!pattern)
        return;
    EXPECT_FLOAT_EQ(pattern->start, c.start);
    EXPECT_FLOAT_EQ(pattern->end, c.end);
    EXPECT_FLOAT_EQ(pattern->count, c.count);
}

// In "5;1;x" the end 1 is raised to 5 + 1 = 6 and the unreadable count becomes 0. Empty parts
// between semicolons are skipped, but exactly three parts must remain. Negative starts and counts
// become 0. A start or end that is not finite rejects the text, and so does 1e39, which is above
// the largest float, about 3.4e38.
INSTANTIATE_TEST_SUITE_P(
    Texts, CafReaderCompanion,
    ::testing::Values(PatternCase{"100;300;2", true, 100, 300, 2},
                      PatternCase{"5;1;x", true, 5, 6, 0}, // end at least start + 1
                      PatternCase{";;100;;300;;2;", true, 100, 300, 2},
                      PatternCase{"-50;300;-3", true, 0, 300, 0},
                      PatternCase{"900;300;1", true, 0, 800, 1},    // start past the end: from 0 to the end
                      PatternCase{"100;5000;1", true, 100, 800, 1}, // end cut to the duration
                      PatternCase{"100;300", false, 0, 0, 0}, PatternCase{"1;2;3;4", false, 0, 0, 0},
                      PatternCase{"", false, 0, 0, 0}, PatternCase{"nan;300;2", false, 0, 0, 0},
                      PatternCase{"100;nan;2", false, 0, 0, 0}, PatternCase{"inf;300;2", false, 0, 0, 0},
                      PatternCase{"0;inf;2", false, 0, 0, 0}, PatternCase{"0;1e39;2", false, 0, 0, 0}));

TEST(CafReader, CompanionEdgeCases)
{
    // A sequence without frames has no duration, so no stretch to repeat.
    CafFileSpec empty = PngSpec(0);
    // The text is a good pattern by itself, so the null result can come only from the missing
    // duration.
    empty.companionJson = "{\"repeatPattern\": \"0;300;2\"}";
    CNvCafReader emptyReader(WriteSpec(empty));
    ASSERT_TRUE(emptyReader.IsOpen());
    EXPECT_EQ(emptyReader.GetRepeatPattern(), nullptr);

    // Broken JSON or a missing member: no pattern, the file still opens.
    CafFileSpec broken = PngSpec(2);
    broken.companionJson = "{ not json";
    CNvCafReader brokenReader(WriteSpec(broken));
    EXPECT_TRUE(brokenReader.IsOpen());
    EXPECT_EQ(brokenReader.GetRepeatPattern(), nullptr);

    // A companion that cannot be opened is reported and ignored.
    const QString path = WriteSpec(PngSpec(2));
    // A folder under the companion's name makes it exist and yet fail to open as a file, with no
    // need to change permissions.
    ASSERT_TRUE(QDir().mkpath(path + ".json"));
    CapturedStderr err;
    CNvCafReader reader(path);
    EXPECT_TRUE(reader.IsOpen());
    EXPECT_TRUE(err.Take().contains(("Failed to open CAF companion file " + path + ".json").toUtf8()));
}

// ---------------------------------------------------------------------------------------------------

struct IndexCase
{
    SNvRational rate;
    uint32_t count;
    // Microseconds, while the pattern counts milliseconds. Time 39801 at 25 fps is frame 0.995025,
    // and the 0.005 added lifts it to 1.000025, so frame 1; 39799 stays just below at 0.999975.
    int64_t time;
    // At the end of the sequence 0 shows nothing, 1 starts again, 2 plays back and forth, and 3
    // holds the last frame. Other values such as 7 or -1 act like 0 there.
    int32_t mode;
    std::optional<SNvCafRepeatPattern> pattern;
    uint32_t expected;
};

class CafFrameIndex : public ::testing::TestWithParam<IndexCase>
{
};

TEST_P(CafFrameIndex, MapsPlayTimeToFrame)
{
    const IndexCase& c = GetParam();
    // An empty optional is handed over as a null pointer, which is how the function is told that
    // there is no pattern.
    EXPECT_EQ(NvGetCafFrameIndex(c.rate, c.count, c.time, c.mode, c.pattern ? &*c.pattern : nullptr),
              c.expected);
}

constexpr uint32_t kNone = NV_CAF_NO_FRAME;
// One frame lasts 40000 microseconds, so time 400000 is frame 10, the first one past a sequence of
// ten.
const SNvRational k25 = {25, 1};
// The count includes the first pass. In loop mode 1, 350 ms is 50 past the end and returns to 150,
// frame 3. Two passes add 200 ms, so 600 ms plays as 400, frame 10. At 2000 ms the sequence holds
// frame 19 and does not loop.
const SNvCafRepeatPattern kPattern = {100, 300, 2};
const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Ping-pong in the pattern counts there and back as one round of 400 ms: 350 ms plays as 250,
// frame 6, and 550 ms plays as 150, frame 3. An unusable pattern leaves plain playback, where 350
// ms is frame 8. With INT64_MAX, time multiplied by the rate does not fit in 64 bits, but the
// answer must still be that of any time past the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, CafFrameIndex,
    ::testing::Values(
        // Past the end of 10 frames: each mode.
        IndexCase{k25, 10, 400000, 0, {}, kNone}, IndexCase{k25, 10, 400000, 1, {}, 0},
        IndexCase{k25, 10, 400000, 2, {}, 9}, IndexCase{k25, 10, 400000, 3, {}, 9},
        IndexCase{k25, 10, 400000, 7, {}, kNone}, IndexCase{k25, 10, 400000, -1, {}, kNone},
        IndexCase{k25, 10, 0, 0, {}, 0}, IndexCase{k25, 10, -5, 1, {}, 0},
        // The index changes 0.005 of a frame early.
        IndexCase{k25, 10, 39799, 0, {}, 0}, IndexCase{k25, 10, 39801, 0, {}, 1},
        // Ping-pong: frames 10..19 play 9..0, frame 20 is 0 again.
        IndexCase{k25, 10, 10 * 40000, 2, {}, 9}, IndexCase{k25, 10, 15 * 40000, 2, {}, 4},
        IndexCase{k25, 10, 19 * 40000, 2, {}, 0}, IndexCase{k25, 10, 20 * 40000, 2, {}, 0},
        IndexCase{k25, 10, 23 * 40000, 1, {}, 3},
        // Repeat pattern 100..300 ms twice, loop mode 1, 20 frames.
        IndexCase{k25, 20, 50000, 1, kPattern, 1}, IndexCase{k25, 20, 350000, 1, kPattern, 3},
        IndexCase{k25, 20, 600000, 1, kPattern, 10}, IndexCase{k25, 20, 2000000, 1, kPattern, 19},
        // Ping-pong inside the pattern: back from 300 to 100, then on after two rounds.
        IndexCase{k25, 20, 350000, 2, SNvCafRepeatPattern{100, 300, 1}, 6},
        IndexCase{k25, 20, 550000, 2, SNvCafRepeatPattern{100, 300, 1}, 3},
        // Modes 0 and 3 ignore the pattern.
        IndexCase{k25, 20, 350000, 0, kPattern, 8}, IndexCase{k25, 20, 350000, 3, kPattern, 8},
        // No frames: every mode has nothing to show (no division by zero).
        IndexCase{k25, 0, 400000, 0, {}, kNone}, IndexCase{k25, 0, 400000, 1, {}, kNone},
        IndexCase{k25, 0, 400000, 2, {}, kNone}, IndexCase{k25, 0, 400000, 3, {}, kNone},
        IndexCase{k25, 0, 0, 1, {}, kNone}, IndexCase{k25, 0, 350000, 1, kPattern, kNone},
        // Patterns without a playable stretch are no pattern.
        IndexCase{k25, 20, 350000, 1, SNvCafRepeatPattern{300, 300, 2}, 8},
        IndexCase{k25, 20, 350000, 2, SNvCafRepeatPattern{300, 100, 2}, 8},
        IndexCase{k25, 20, 350000, 1, SNvCafRepeatPattern{kNan, 300, 2}, 8},
        IndexCase{k25, 20, 350000, 1, SNvCafRepeatPattern{100, kInf, 2}, 8},
        IndexCase{k25, 20, 350000, 2, SNvCafRepeatPattern{100, 300, kNan}, 8},
        // A rate that cannot place a frame, and times far past the end.
        IndexCase{SNvRational{0, 1}, 10, 400000, 1, {}, kNone},
        IndexCase{SNvRational{25, 0}, 10, 400000, 1, {}, kNone}, IndexCase{k25, 10, INT64_MAX, 3, {}, 9},
        IndexCase{k25, 10, INT64_MAX, 0, {}, kNone}));

} // namespace

/*
 * Checks that the HEVC parser finds the transfer characteristics in the first sequence parameter
 * set, whether the bytes are a decoder configuration record or a stream with start codes. Real
 * encoder output covers the usual colour tags. For the rest, BitWriter, MakeSps and Escape build
 * parameter sets bit by bit from SpsOptions, and RecordOf or AnnexBOf packs them into one of the
 * two containers. Malformed input must give a negative result, leave the output untouched and end
 * quickly.
 */
#include "engine/media/readers/nv_hevc_parameter_sets.h"
#include "tests/support/media_fixtures.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QStringList>
#include <chrono>
#include <vector>

using vantrel::test::FindMp4Box;
using vantrel::test::MediaFixture;
using vantrel::test::ReadFileBytes;

namespace {

// Hands the bytes to the parser unchanged. A negative result means failure, and 0 success.
int32_t Transfer(const QByteArray& bytes, int32_t* out)
{
    return NvHevcGetTransferCharacteristics(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                            size_t(bytes.size()), out);
}

// The hvcC record of a two-frame 64x64 x265 clip encoded with the given colour options.
QByteArray HvcCOfGeneratedClip(const QStringList& colourOptions, const QString& name)
{
    QStringList args = {"-f",           "lavfi",
                        "-i",           "testsrc2=size=64x64:rate=10",
                        "-frames:v",    "2",
                        "-c:v",         "libx265",
                        "-x265-params", "log-level=none",
                        "-pix_fmt",     "yuv420p10le"};
    // The colour options come after the codec options and before the output name; an empty list
    // leaves the clip untagged.
    args << colourOptions;
    QString error;
    const QString path = MediaFixture(args, name, &error);
    // Cannot be an ASSERT because the function returns a value. The callers check the size of the
    // record before they use it.
    EXPECT_FALSE(path.isEmpty()) << error.toStdString();
    return FindMp4Box(ReadFileBytes(path), "hvcC");
}

// The NAL units of a decoder configuration record (each without its length prefix).
std::vector<QByteArray> NalUnitsOfRecord(const QByteArray& record)
{
    std::vector<QByteArray> units;
    const auto* p = reinterpret_cast<const uchar*>(record.constData());
    // 22 bytes of properties and the array count in byte 22 come first. Each array then has a type
    // byte, a two-byte unit count and its units, each behind a two-byte length. There are no
    // bounds checks, so the record must be well formed; the caller lets the parser accept it
    // first.
    int pos = 23;
    for (int a = 0; a < p[22]; ++a) {
        const int count = (p[pos + 1] << 8) | p[pos + 2];
        pos += 3;
        for (int n = 0; n < count; ++n) {
            const int length = (p[pos] << 8) | p[pos + 1];
            units.push_back(record.mid(pos + 2, length));
            pos += 2 + length;
        }
    }
    return units;
}

QByteArray AnnexBOf(const std::vector<QByteArray>& units)
{
    // The units are joined as they are, so they must already contain their emulation-prevention
    // bytes.
    QByteArray stream;
    for (const QByteArray& unit : units)
        stream += QByteArray::fromHex("00000001") + unit;
    return stream;
}

// A decoder configuration record: 22 bytes of stream properties, then one array per unit.
QByteArray RecordOf(const std::vector<QByteArray>& units)
{
    QByteArray record(22, '\0');
    record[0] = 1; // configurationVersion
    // The count is a single byte, so at most 255 units fit.
    record.append(char(units.size()));
    for (const QByteArray& unit : units) {
        // The NAL type sits in bits 1 to 6 of the first header byte: 0x42 gives 33, an SPS, and
        // 0x40 gives 32, a VPS.
        const int type = (uchar(unit[0]) >> 1) & 0x3F;
        // The top bit marks the array as complete, so an SPS array starts with 0x80 | 33 = 0xA1.
        record.append(char(0x80 | type));
        // A unit count of 1 as a big-endian 16-bit number; the unit's length follows in the same
        // byte order.
        record.append('\0').append('\1');
        record.append(char((unit.size() >> 8) & 0xFF)).append(char(unit.size() & 0xFF));
        record.append(unit);
    }
    return record;
}

// Writes RBSP bits for hand-made parameter sets.
class BitWriter
{
public:
    // Writes the highest bit first, as the bitstream is read. The width must not exceed the 64
    // bits of the value.
    void U(int bits, uint64_t value)
    {
        for (int i = bits - 1; i >= 0; --i)
            Bit(int((value >> i) & 1));
    }
    // Exp-Golomb code: value + 1 in binary, preceded by one zero for each bit after its first. The
    // value 4 becomes 5, binary 101, and is written as 00101; the value 0 is the single bit 1.
    void Ue(uint64_t value)
    {
        const uint64_t code = value + 1;
        int length = 0;
        while ((code >> length) > 1)
            ++length;
        U(length, 0);
        U(length + 1, code);
    }
    // rbsp_trailing_bits
    QByteArray Finish()
    {
        // The stop bit comes first even on a byte boundary, then zeros fill the last byte. Call
        // this once, after all fields, since it adds to the stream.
        Bit(1);
        while (m_count % 8)
            Bit(0);
        return m_bytes;
    }

private:
    void Bit(int bit)
    {
        // Each new byte starts as zero, so only one bits have to be set, counted from the top of
        // the byte.
        if (m_count % 8 == 0)
            m_bytes.append('\0');
        if (bit)
            m_bytes[m_bytes.size() - 1] = char(uchar(m_bytes[m_bytes.size() - 1]) | (0x80 >> (m_count % 8)));
        ++m_count;
    }
    QByteArray m_bytes;
    int m_count = 0;
};

// Inserts emulation-prevention bytes: 03 after every 00 00 that is followed by 00..03.
QByteArray Escape(const QByteArray& rbsp)
{
    QByteArray out;
    int zeros = 0;
    for (char c : rbsp) {
        const uchar b = uchar(c);
        if (zeros >= 2 && b <= 3) {
            out.append('\3');
            // The inserted 03 breaks the run of zeros, so counting starts again with the current
            // byte. Five zero bytes become 00 00 03 00 00 03 00.
            zeros = 0;
        }
        out.append(c);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// The defaults give a valid SPS that is tagged with transfer 18. A test changes only the fields it
// is about, so a different result comes from that change.
struct SpsOptions
{
    uint32_t maxSubLayersMinus1 = 0;
    uint64_t seqParameterSetId = 0;
    bool hugeSpsIdCode = false; // an Exp-Golomb code with 32 leading zeros
    uint32_t log2MaxPocLsbMinus4 = 4;
    uint64_t shortTermSets = 0;
    uint64_t negativePics = 0; // of the one explicit set when shortTermSets == 1
    bool vui = true;
    bool zeroSar = true; // sar 0:0, so that emulation prevention lands inside the VUI
    bool colourDescription = true;
    uint32_t transfer = 18;
    bool timingInfo = true;
    bool cutAfterColour = false; // the SPS ends right after the colour description
};

// seq_parameter_set_rbsp with a 2-byte NAL header, escaped.
QByteArray MakeSps(const SpsOptions& o)
{
    // The fields have no names or markers in the stream, so the order and width of these writes
    // must follow the standard exactly; one extra bit shifts everything behind it.
    BitWriter w;
    w.U(4, 0);                       // sps_video_parameter_set_id
    w.U(3, o.maxSubLayersMinus1);    // sps_max_sub_layers_minus1
    w.U(1, 1);                       // sps_temporal_id_nesting_flag
    w.U(2, 0), w.U(1, 0), w.U(5, 2); // profile space, tier, Main 10
    w.U(32, 0x20000000);             // compatibility flags
    w.U(4, 0x9);                     // progressive, interlaced, non-packed, frame-only
    w.U(43, 0), w.U(1, 0);
    w.U(8, 93); // general_level_idc
    // Two presence flags for each lower sub-layer, all zero, so no sub-layer profile or level data
    // follows.
    for (uint32_t i = 0; i < o.maxSubLayersMinus1 && i < 7; ++i)
        w.U(2, 0);
    // Pads the flags to eight entries. With a value of 6, six pairs are written above and two
    // here, always 16 bits in total; with 0 neither loop writes anything.
    if (o.maxSubLayersMinus1 > 0) {
        for (uint32_t i = o.maxSubLayersMinus1; i < 8; ++i)
            w.U(2, 0);
    }
    if (o.hugeSpsIdCode)
        w.U(40, 0);
    else
        w.Ue(o.seqParameterSetId);
    w.Ue(1);            // chroma_format_idc 4:2:0
    w.Ue(64), w.Ue(64); // picture size
    w.U(1, 0);          // conformance_window_flag
    w.Ue(2), w.Ue(2);   // bit depths minus 8
    w.Ue(o.log2MaxPocLsbMinus4);
    w.U(1, 1); // sps_sub_layer_ordering_info_present_flag
    // Three values per sub-layer. The i < 7 limit keeps the output bounded when the count itself
    // is out of range.
    for (uint32_t i = 0; i <= o.maxSubLayersMinus1 && i < 7; ++i)
        w.Ue(4), w.Ue(0), w.Ue(0);
    // Coding blocks from 8 to 64, transform blocks from 4 to 32, and no further transform
    // splitting. The values are stored as logarithms and differences, so the second 0, 3 pair
    // means log2 sizes 2 and 2 + 3.
    w.Ue(0), w.Ue(3), w.Ue(0), w.Ue(3), w.Ue(0), w.Ue(0);
    w.U(1, 0);            // scaling_list_enabled_flag
    w.U(1, 0), w.U(1, 1); // amp, sao
    w.U(1, 0);            // pcm_enabled_flag
    // Only a count of 1 is followed by a set. A huge count is written without any data behind it,
    // which is what the forged-count case needs.
    w.Ue(o.shortTermSets);
    if (o.shortTermSets == 1) {
        w.Ue(o.negativePics), w.Ue(0);
        // At most four pictures are written, so a claim of 100000 runs out of data while a claim
        // of 3 is complete.
        for (uint64_t i = 0; i < o.negativePics && i < 4; ++i)
            w.Ue(0), w.U(1, 1);
    }
    w.U(1, 0);            // long_term_ref_pics_present_flag
    w.U(1, 1), w.U(1, 1); // temporal mvp, strong intra smoothing
    w.U(1, o.vui ? 1 : 0);
    if (o.vui) {
        w.U(1, 1); // aspect_ratio_info_present_flag
        // 255 announces an explicit width and height of 16 bits each. When both are zero, the 32
        // zero bits cover at least three whole bytes at any bit offset, so Escape has to insert a
        // 03 there.
        w.U(8, 255);
        w.U(16, o.zeroSar ? 0 : 1), w.U(16, o.zeroSar ? 0 : 1);
        w.U(1, 0); // overscan_info_present_flag
        w.U(1, 1); // video_signal_type_present_flag
        w.U(3, 5), w.U(1, 0);
        w.U(1, o.colourDescription ? 1 : 0);
        if (o.colourDescription)
            w.U(8, 9), w.U(8, o.transfer), w.U(8, 9);
        // Ends the SPS with proper trailing bits, although the VUI still owes its remaining
        // fields.
        if (o.cutAfterColour)
            return QByteArray::fromHex("4201") + Escape(w.Finish());
        w.U(1, 0), w.U(1, 0), w.U(1, 0), w.U(1, 0), w.U(1, 0); // chroma loc .. default display window
        w.U(1, o.timingInfo ? 1 : 0);
        // One tick of 1/25 second, with neither picture-order timing nor decoder buffer
        // parameters.
        if (o.timingInfo)
            w.U(32, 1), w.U(32, 25), w.U(1, 0), w.U(1, 0);
        w.U(1, 0); // bitstream_restriction_flag
    }
    w.U(1, 0); // sps_extension_present_flag
    return QByteArray::fromHex("4201") + Escape(w.Finish());
}

// Placed before the SPS in most inputs, so the parser has to step over a unit of another type to
// find it.
const QByteArray kVps = QByteArray::fromHex("40010c01ffff022000000300b0000003000003005d1540");

} // namespace

// --- Parameter sets of real encoder output ------------------------------------------------------

struct GeneratedCase
{
    const char* name;
    QStringList colourOptions;
    int32_t transfer;
};

class HevcGeneratedTest : public ::testing::TestWithParam<GeneratedCase>
{
};

TEST_P(HevcGeneratedTest, ConfigurationRecordAndAnnexBGiveTheTransfer)
{
    const GeneratedCase& c = GetParam();
    const QByteArray record = HvcCOfGeneratedClip(c.colourOptions, QString::fromLatin1(c.name) + ".mp4");
    // 23 bytes are the fixed header with the array count, so a longer record has at least the
    // start of an array.
    ASSERT_GT(record.size(), 23);

    // -7 is a marker that no case expects; it shows whether the parser wrote the output at all.
    int32_t transfer = -7;
    ASSERT_EQ(Transfer(record, &transfer), 0);
    EXPECT_EQ(transfer, c.transfer);

    // The same parameter sets as a start-code stream.
    int32_t fromAnnexB = -7;
    ASSERT_EQ(Transfer(AnnexBOf(NalUnitsOfRecord(record)), &fromAnnexB), 0);
    EXPECT_EQ(fromAnnexB, c.transfer);
}

// The expected numbers are the standard transfer codes: 18 for HLG, 16 for PQ and 1 for BT.709. An
// untagged clip has no colour description and must give 0 with a successful result.
INSTANTIATE_TEST_SUITE_P(
    Clips, HevcGeneratedTest,
    ::testing::Values(
        GeneratedCase{"hlg",
                      {"-color_primaries", "bt2020", "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc"},
                      18},
        GeneratedCase{
            "pq", {"-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc"}, 16},
        GeneratedCase{
            "bt709", {"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"}, 1},
        GeneratedCase{"sdr_untagged", {}, 0}),
    [](const ::testing::TestParamInfo<GeneratedCase>& info) { return std::string(info.param.name); });

TEST(HevcParameterSets, RawHevcStreamFromTheEncoderGivesTheTransfer)
{
    // A raw .hevc stream carries VPS, SPS and PPS in band, each after a four-byte start code.
    QString error;
    const QString path = MediaFixture({"-f",
                                       "lavfi",
                                       "-i",
                                       "testsrc2=size=64x64:rate=10",
                                       "-frames:v",
                                       "2",
                                       "-c:v",
                                       "libx265",
                                       "-x265-params",
                                       "log-level=none",
                                       "-pix_fmt",
                                       "yuv420p10le",
                                       "-color_primaries",
                                       "bt2020",
                                       "-color_trc",
                                       "arib-std-b67",
                                       "-colorspace",
                                       "bt2020nc",
                                       "-f",
                                       "hevc"},
                                      "hlg.hevc", &error);
    ASSERT_FALSE(path.isEmpty()) << error.toStdString();
    const QByteArray stream = ReadFileBytes(path);
    // Confirms that the file really is a bare stream, so the start-code path is the one being
    // tested.
    ASSERT_TRUE(stream.startsWith(QByteArray::fromHex("00000001")));
    int32_t transfer = -7;
    ASSERT_EQ(Transfer(stream, &transfer), 0);
    EXPECT_EQ(transfer, 18);
}

TEST(HevcParameterSets, EveryTruncationOfARealRecordFailsOrStillFindsTheSps)
{
    const QByteArray record = HvcCOfGeneratedClip(
        {"-color_primaries", "bt2020", "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc"}, "hlg.mp4");
    ASSERT_GT(record.size(), 23);
    for (int size = 0; size < record.size(); ++size) {
        // A fresh heap copy, so that AddressSanitizer sees any read past the given size.
        std::vector<uint8_t> copy(record.constData(), record.constData() + size);
        int32_t transfer = -7;
        // A cut may fail or succeed, but the output must agree with the result: untouched on
        // failure, 0 for the few bytes below 4, and 18 once the whole SPS is present. A success
        // with a wrong value is what this loop looks for.
        const int32_t result = NvHevcGetTransferCharacteristics(copy.data(), copy.size(), &transfer);
        if (result < 0)
            EXPECT_EQ(transfer, -7) << "size " << size;
        else if (size < 4)
            EXPECT_EQ(transfer, 0) << "size " << size; // read as a start-code stream too short for any unit
        else
            EXPECT_EQ(transfer, 18) << "size " << size; // cut after the SPS array: the PPS is not needed
    }
}

// --- Hand-made parameter sets --------------------------------------------------------------------

TEST(HevcParameterSets, EmulationPreventionInsideTheVuiIsRemoved)
{
    SpsOptions options;
    options.transfer = 16;
    const QByteArray sps = MakeSps(options);
    // The zero sample aspect ratio puts 00 00 03 into the VUI, before the colour description.
    ASSERT_TRUE(sps.contains(QByteArray::fromHex("000003"))) << sps.toHex().constData();

    int32_t transfer = -7;
    ASSERT_EQ(Transfer(RecordOf({kVps, sps}), &transfer), 0);
    EXPECT_EQ(transfer, 16);
    // Reset, so that the second parse cannot pass on the value left by the first.
    transfer = -7;
    ASSERT_EQ(Transfer(AnnexBOf({kVps, sps}), &transfer), 0);
    EXPECT_EQ(transfer, 16);
}

TEST(HevcParameterSets, OnlyTheFirstSpsCounts)
{
    SpsOptions first;
    first.transfer = 18;
    // Differs from the first only in the transfer, so the result tells which SPS was used.
    SpsOptions second;
    second.transfer = 16;
    int32_t transfer = -7;
    ASSERT_EQ(Transfer(RecordOf({kVps, MakeSps(first), MakeSps(second)}), &transfer), 0);
    EXPECT_EQ(transfer, 18);
}

TEST(HevcParameterSets, SpsWithoutColourDescriptionOrVuiGivesZero)
{
    SpsOptions noColour;
    noColour.colourDescription = false;
    SpsOptions noVui;
    noVui.vui = false;
    // One SPS has a VUI without colour data and the other has no VUI at all; neither is an error.
    for (const SpsOptions& options : {noColour, noVui}) {
        int32_t transfer = -7;
        ASSERT_EQ(Transfer(RecordOf({kVps, MakeSps(options)}), &transfer), 0);
        EXPECT_EQ(transfer, 0);
    }
}

TEST(HevcParameterSets, RecordWithAVpsAndNoSpsGivesZero)
{
    int32_t transfer = -7;
    ASSERT_EQ(Transfer(RecordOf({kVps}), &transfer), 0);
    EXPECT_EQ(transfer, 0);
}

TEST(HevcParameterSets, SubLayersAndReferenceSetsWithinLimitsParse)
{
    SpsOptions options;
    // The largest accepted value: 7 is among the malformed cases below. Three real reference
    // pictures are written here too, and the VUI is only found if all of these fields are skipped
    // with the right length.
    options.maxSubLayersMinus1 = 6;
    options.shortTermSets = 1;
    options.negativePics = 3;
    int32_t transfer = -7;
    ASSERT_EQ(Transfer(RecordOf({MakeSps(options)}), &transfer), 0);
    EXPECT_EQ(transfer, 18);
}

struct MalformedCase
{
    const char* name;
    QByteArray bytes;
};

class HevcMalformedTest : public ::testing::TestWithParam<MalformedCase>
{
};

TEST_P(HevcMalformedTest, FailsAndLeavesTheOutputAlone)
{
    const QByteArray& bytes = GetParam().bytes;
    // Exact-size heap copy: any read past the end is caught by AddressSanitizer builds.
    std::vector<uint8_t> copy(bytes.constData(), bytes.constData() + bytes.size());
    int32_t transfer = -7;
    const auto started = std::chrono::steady_clock::now();
    // An empty input is passed as an explicit null pointer with size 0, which must fail like any
    // other bad input.
    EXPECT_LT(NvHevcGetTransferCharacteristics(copy.empty() ? nullptr : copy.data(), copy.size(), &transfer),
              0);
    EXPECT_EQ(transfer, -7);
    // The full parser is a separate entry point and has to refuse the same bytes.
    SNvHevcParameterSetsInfo info;
    EXPECT_LT(NvParseHevcParameterSets(copy.empty() ? nullptr : copy.data(), copy.size(), &info), 0);
    // Forged counts must not make the parser loop over billions of zero bits.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

namespace {

// Builds a record that is valid except for the tweak. The plain function pointer accepts the
// lambdas in the table because they capture nothing.
QByteArray SpsRecord(void (*tweak)(SpsOptions&))
{
    SpsOptions options;
    tweak(options);
    return RecordOf({kVps, MakeSps(options)});
}

QByteArray RecordWithNalLengthPastItsEnd()
{
    QByteArray record = RecordOf({kVps});
    // The first array starts at byte 23, and its type byte and two-byte count take 3 more. The VPS
    // is 23 bytes long, so its length field changes from 0x0017 to 0x7F17, or 32535, far past the
    // end.
    record[23 + 3] = char(0x7F); // the unit's length high byte
    return record;
}

} // namespace

// The short inputs stop inside a given field: "0120" announces one array but ends after its type
// byte, and "01a0000100" ends after half of the unit length. In the start-code case with two
// units, the first holds only the byte 40, less than a NAL header. The limits are crossed by one
// step: a POC length of 17 + 4 = 21 bits, and 7 for the sub-layer field where 6 still parses.
INSTANTIATE_TEST_SUITE_P(
    Inputs, HevcMalformedTest,
    ::testing::Values(
        MalformedCase{"empty", QByteArray()}, MalformedCase{"two_bytes", QByteArray::fromHex("0102")},
        MalformedCase{"record_shorter_than_its_fixed_header", QByteArray::fromHex("01022000000090000000")},
        MalformedCase{"record_array_header_cut", QByteArray(22, '\1') + QByteArray::fromHex("0120")},
        MalformedCase{"record_nal_length_cut", QByteArray(22, '\1') + QByteArray::fromHex("01a0000100")},
        MalformedCase{"record_nal_length_past_end", RecordWithNalLengthPastItsEnd()},
        MalformedCase{"annexb_without_start_code", QByteArray::fromHex("0000000504060708090a")},
        MalformedCase{"annexb_empty_unit", QByteArray::fromHex("0000014000000142010101")},
        MalformedCase{"sub_layer_count_above_seven",
                      SpsRecord([](SpsOptions& o) { o.maxSubLayersMinus1 = 7; })},
        MalformedCase{"poc_length_above_20_bits",
                      SpsRecord([](SpsOptions& o) { o.log2MaxPocLsbMinus4 = 17; })},
        MalformedCase{"exp_golomb_with_32_leading_zeros",
                      SpsRecord([](SpsOptions& o) { o.hugeSpsIdCode = true; })},
        MalformedCase{"billions_of_reference_sets",
                      SpsRecord([](SpsOptions& o) { o.shortTermSets = 0xFFFFFFF0u; })},
        MalformedCase{"more_reference_pictures_than_bits",
                      SpsRecord([](SpsOptions& o) { o.shortTermSets = 1, o.negativePics = 100000; })},
        MalformedCase{"vui_cut_after_colour_description",
                      SpsRecord([](SpsOptions& o) { o.cutAfterColour = true; })}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

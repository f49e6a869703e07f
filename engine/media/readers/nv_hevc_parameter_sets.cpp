#include "engine/media/readers/nv_hevc_parameter_sets.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Internal walk results besides the negative failure: 0 no SPS yet, 1 an SPS was parsed (stop).
constexpr int32_t kWalkContinue = 0;
constexpr int32_t kWalkSpsDone = 1;
constexpr int32_t kMalformed = -1;

constexpr int kNalSps = 33;

// The HEVC limits that bound the loops of the SPS syntax: without them a forged count would make
// the parser spin for billions of iterations over zero bits.
constexpr uint32_t kMaxShortTermRefPicSets = 64;
constexpr uint32_t kMaxLongTermRefPicsSps = 32;

// Big-endian bit cursor over a byte buffer. Reads past the end give zero bits; the caller checks
// BitsLeft() where the syntax needs it. An Exp-Golomb code with 32 or more leading zeros is
// malformed (it cannot be a valid 32-bit value) and marks the reader bad.
class CNvBitReader
{
public:
    CNvBitReader(const uint8_t* data, size_t size) : m_data(data), m_size(size), m_bitSize(uint64_t(size) * 8)
    {
    }

    uint32_t Read(int n)
    {
        if (n <= 0)
            return 0;
        const uint32_t value = uint32_t(Peek64() >> (64 - n));
        m_pos += uint64_t(n);
        return value;
    }

    void Skip(uint64_t n) { m_pos += n; }

    uint32_t ReadUe()
    {
        const uint64_t window = Peek64();
        // Only the next 32 bits count: a code needs at most 31 leading zeros for a 32-bit value.
        const uint32_t next32 = uint32_t(window >> 32);
        if (next32 == 0) {
            m_bad = true;
            m_pos += 32;
            return 0;
        }
        const int zeros = __builtin_clz(next32);
        m_pos += uint64_t(zeros);
        const uint32_t code = Read(zeros + 1);
        return code - 1;
    }

    void SkipSe() { (void)ReadUe(); }

    // Bits remaining; negative once reads ran past the end.
    int64_t BitsLeft() const { return int64_t(m_bitSize) - int64_t(m_pos); }
    bool IsBad() const { return m_bad; }
    // True when a read so far was malformed or ran past the end of the buffer.
    bool Failed() const { return m_bad || BitsLeft() < 0; }

private:
    // The next 64 bits from the cursor, zero-filled past the end.
    uint64_t Peek64() const
    {
        if (m_pos >= m_bitSize)
            return 0;
        const uint64_t byte = m_pos >> 3;
        uint64_t word = 0;
        if (byte + 9 <= m_size) {
            uint64_t raw;
            std::memcpy(&raw, m_data + byte, 8);
            word = __builtin_bswap64(raw);
            const int shift = int(m_pos & 7);
            if (shift)
                word = (word << shift) | (uint64_t(m_data[byte + 8]) >> (8 - shift));
            return word;
        }
        for (uint64_t i = 0; i < 9; ++i) {
            const uint64_t b = byte + i < m_size ? m_data[byte + i] : 0;
            if (i < 8)
                word = (word << 8) | b;
            else if (m_pos & 7)
                word = (word << (m_pos & 7)) | (b >> (8 - (m_pos & 7)));
        }
        return word;
    }

    const uint8_t* m_data;
    size_t m_size;
    uint64_t m_bitSize;
    uint64_t m_pos = 0;
    bool m_bad = false;
};

uint32_t ReadBe16(const uint8_t* p)
{
    return (uint32_t(p[0]) << 8) | p[1];
}

// profile_tier_level(1, maxSubLayersMinus1)
int32_t SkipProfileTierLevel(CNvBitReader& bits, uint32_t maxSubLayersMinus1)
{
    // general_profile_space .. general_level_idc: 2 + 1 + 5 + 32 + 4 + 43 + 1 + 8 bits.
    bits.Skip(96);
    if (bits.BitsLeft() < 0)
        return kMalformed;
    bool profilePresent[8] = {};
    bool levelPresent[8] = {};
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = bits.Read(1) != 0;
        levelPresent[i] = bits.Read(1) != 0;
    }
    if (maxSubLayersMinus1 > 0) {
        for (uint32_t i = maxSubLayersMinus1; i < 8; ++i)
            bits.Skip(2); // reserved_zero_2bits
    }
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        if (profilePresent[i])
            bits.Skip(88);
        if (levelPresent[i])
            bits.Skip(8);
    }
    return 0;
}

void SkipScalingListData(CNvBitReader& bits)
{
    for (int sizeId = 0; sizeId < 4; ++sizeId) {
        for (int matrixId = 0; matrixId < 6; matrixId += (sizeId == 3) ? 3 : 1) {
            if (!bits.Read(1)) {
                (void)bits.ReadUe(); // scaling_list_pred_matrix_id_delta
            } else {
                const int coefNum = std::min(64, 1 << (4 + (sizeId << 1)));
                if (sizeId > 1)
                    bits.SkipSe(); // scaling_list_dc_coef_minus8
                for (int i = 0; i < coefNum; ++i)
                    bits.SkipSe(); // scaling_list_delta_coef
            }
            if (bits.Failed())
                return;
        }
    }
}

// st_ref_pic_set(idx) as it appears in the SPS; deltaPocCounts holds NumDeltaPocs of the sets before.
int32_t SkipShortTermRefPicSet(CNvBitReader& bits, uint32_t idx, std::vector<uint32_t>& deltaPocCounts)
{
    bool predicted = false;
    if (idx != 0)
        predicted = bits.Read(1) != 0;
    if (predicted) {
        bits.Skip(1);        // delta_rps_sign
        (void)bits.ReadUe(); // abs_delta_rps_minus1
        const uint32_t refCount = deltaPocCounts[idx - 1];
        uint32_t count = 0;
        for (uint32_t j = 0; j <= refCount; ++j) {
            const bool usedByCurrent = bits.Read(1) != 0;
            bool useDelta = true;
            if (!usedByCurrent)
                useDelta = bits.Read(1) != 0;
            if (usedByCurrent || useDelta)
                ++count;
            if (bits.Failed())
                return kMalformed;
        }
        deltaPocCounts[idx] = count;
    } else {
        const uint32_t negative = bits.ReadUe();
        const uint32_t positive = bits.ReadUe();
        if (bits.Failed())
            return kMalformed;
        // Each picture takes at least two bits (a one-bit ue and a flag).
        const uint64_t pictures = uint64_t(negative) + uint64_t(positive);
        if (int64_t(pictures * 2) > bits.BitsLeft())
            return kMalformed;
        for (uint64_t i = 0; i < pictures; ++i) {
            (void)bits.ReadUe(); // delta_poc_sX_minus1
            bits.Skip(1);        // used_by_curr_pic_sX_flag
            if (bits.Failed())
                return kMalformed;
        }
        deltaPocCounts[idx] = uint32_t(pictures);
    }
    return bits.Failed() ? kMalformed : 0;
}

// vui_parameters(), up to the colour description.
int32_t ParseVui(CNvBitReader& bits, SNvHevcParameterSetsInfo* result)
{
    int32_t transfer = 0;
    if (bits.Read(1)) { // aspect_ratio_info_present_flag
        if (bits.Read(8) == 255)
            bits.Skip(32); // sar_width, sar_height
    }
    if (bits.Read(1)) // overscan_info_present_flag
        bits.Skip(1);
    if (bits.Read(1)) {     // video_signal_type_present_flag
        bits.Skip(3 + 1);   // video_format, video_full_range_flag
        if (bits.Read(1)) { // colour_description_present_flag
            bits.Skip(8);   // colour_primaries
            transfer = int32_t(bits.Read(8));
            bits.Skip(8); // matrix_coeffs
        }
    }
    // The rest of the VUI (chroma location, field flags, default display window, timing) must still
    // be there for the SPS to be whole, but nothing of it is used.
    if (bits.BitsLeft() < 12)
        return kMalformed;
    result->transferCharacteristics = transfer;
    return 0;
}

// seq_parameter_set_rbsp() from the byte after the NAL header, read up to the VUI.
int32_t ParseSps(const uint8_t* payload, size_t size, SNvHevcParameterSetsInfo* result)
{
    CNvBitReader bits(payload, size);
    bits.Skip(4); // sps_video_parameter_set_id
    const uint32_t maxSubLayersMinus1 = bits.Read(3);
    if (maxSubLayersMinus1 > 6)
        return kMalformed;
    bits.Skip(1); // sps_temporal_id_nesting_flag
    if (SkipProfileTierLevel(bits, maxSubLayersMinus1) < 0)
        return kMalformed;

    (void)bits.ReadUe(); // sps_seq_parameter_set_id
    const uint32_t chromaFormatIdc = bits.ReadUe();
    if (chromaFormatIdc == 3)
        bits.Skip(1);    // separate_colour_plane_flag
    (void)bits.ReadUe(); // pic_width_in_luma_samples
    (void)bits.ReadUe(); // pic_height_in_luma_samples
    if (bits.Read(1)) {  // conformance_window_flag
        for (int i = 0; i < 4; ++i)
            (void)bits.ReadUe();
    }
    (void)bits.ReadUe(); // bit_depth_luma_minus8
    (void)bits.ReadUe(); // bit_depth_chroma_minus8
    const uint32_t log2MaxPocLsbMinus4 = bits.ReadUe();
    if (bits.Failed() || log2MaxPocLsbMinus4 > 16)
        return kMalformed;

    const bool subLayerOrderingInfo = bits.Read(1) != 0;
    for (uint32_t i = subLayerOrderingInfo ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
        (void)bits.ReadUe(); // sps_max_dec_pic_buffering_minus1
        (void)bits.ReadUe(); // sps_max_num_reorder_pics
        (void)bits.ReadUe(); // sps_max_latency_increase_plus1
    }
    for (int i = 0; i < 6; ++i) // block sizes and transform hierarchy depths
        (void)bits.ReadUe();
    if (bits.Failed())
        return kMalformed;

    if (bits.Read(1)) {     // scaling_list_enabled_flag
        if (bits.Read(1)) { // sps_scaling_list_data_present_flag
            SkipScalingListData(bits);
            if (bits.Failed())
                return kMalformed;
        }
    }
    bits.Skip(1);         // amp_enabled_flag
    bits.Skip(1);         // sample_adaptive_offset_enabled_flag
    if (bits.Read(1)) {   // pcm_enabled_flag
        bits.Skip(4 + 4); // pcm sample bit depths
        (void)bits.ReadUe();
        (void)bits.ReadUe();
        bits.Skip(1); // pcm_loop_filter_disabled_flag
    }

    const uint32_t shortTermSets = bits.ReadUe();
    if (bits.Failed() || shortTermSets > kMaxShortTermRefPicSets)
        return kMalformed;
    std::vector<uint32_t> deltaPocCounts(shortTermSets + 1, 0);
    for (uint32_t i = 0; i < shortTermSets; ++i) {
        if (SkipShortTermRefPicSet(bits, i, deltaPocCounts) < 0)
            return kMalformed;
    }

    if (bits.Read(1)) { // long_term_ref_pics_present_flag
        const uint32_t longTermPics = bits.ReadUe();
        if (bits.Failed() || longTermPics > kMaxLongTermRefPicsSps)
            return kMalformed;
        const int lsbBits = std::min<int>(int(log2MaxPocLsbMinus4) + 4, 16);
        for (uint32_t i = 0; i < longTermPics; ++i)
            bits.Skip(uint64_t(lsbBits) + 1); // lt_ref_pic_poc_lsb_sps, used_by_curr_pic_lt_sps_flag
    }
    bits.Skip(1); // sps_temporal_mvp_enabled_flag
    bits.Skip(1); // strong_intra_smoothing_enabled_flag
    if (bits.Failed())
        return kMalformed;
    const bool vuiPresent = bits.Read(1) != 0;
    if (bits.Failed())
        return kMalformed;
    if (!vuiPresent) {
        result->transferCharacteristics = 0;
        return 0;
    }
    return ParseVui(bits, result);
}

// Copies a NAL unit without its emulation-prevention bytes (every 03 after 00 00); the copy stops at
// a 00 00 01 or 00 00 02 inside the unit, which cannot belong to it.
std::vector<uint8_t> UnescapeNalUnit(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> out;
    out.reserve(size);
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = data[i];
        if (zeros >= 2) {
            if (b == 3) {
                zeros = 0;
                continue;
            }
            if (b == 1 || b == 2) {
                // The two zeros already copied belong to the start code, not to the unit.
                out.resize(out.size() - 2);
                break;
            }
        }
        zeros = (b == 0) ? zeros + 1 : 0;
        out.push_back(b);
    }
    return out;
}

int32_t HandleNalUnit(const uint8_t* unit, size_t size, SNvHevcParameterSetsInfo* result)
{
    if (size < 2)
        return kMalformed;
    const int type = (unit[0] >> 1) & 0x3F;
    if (type != kNalSps)
        return kWalkContinue; // the VPS, PPS and SEI carry nothing the probe needs
    const std::vector<uint8_t> rbsp = UnescapeNalUnit(unit, size);
    if (rbsp.size() < 2)
        return kMalformed;
    const int32_t parsed = ParseSps(rbsp.data() + 2, rbsp.size() - 2, result);
    return parsed < 0 ? parsed : kWalkSpsDone;
}

// Finds the next three-byte sequence 00 00 xx with 1 <= xx <= lastThird at or after pos; size when
// there is none.
size_t FindZeroZeroUpTo(const uint8_t* data, size_t size, size_t pos, uint8_t lastThird)
{
    while (pos + 3 <= size) {
        const void* hit = std::memchr(data + pos, 0, size - pos);
        if (!hit)
            return size;
        pos = size_t(static_cast<const uint8_t*>(hit) - data);
        if (pos + 3 <= size && data[pos + 1] == 0 && data[pos + 2] >= 1 && data[pos + 2] <= lastThird)
            return pos;
        ++pos;
    }
    return size;
}

// Finds the next start code 00 00 01 at or after pos; size when there is none.
size_t FindStartCode(const uint8_t* data, size_t size, size_t pos)
{
    return FindZeroZeroUpTo(data, size, pos, 1);
}

// The end of the unit that starts at pos: before the next 00 00 01 or 00 00 02 (00 00 03 is an
// emulation-prevention sequence inside the unit).
size_t FindUnitEnd(const uint8_t* data, size_t size, size_t pos)
{
    return FindZeroZeroUpTo(data, size, pos, 2);
}

int32_t WalkAnnexB(const uint8_t* data, size_t size, SNvHevcParameterSetsInfo* result)
{
    size_t pos = 0;
    while (size - pos >= 4) {
        const size_t start = FindStartCode(data, size, pos);
        if (start >= size)
            return kMalformed;
        const size_t unit = start + 3;
        const size_t end = FindUnitEnd(data, size, unit);
        const int32_t handled = HandleNalUnit(data + unit, end - unit, result);
        if (handled != kWalkContinue)
            return handled;
        pos = end;
    }
    return kWalkContinue;
}

// NAL units with big-endian 2-byte length prefixes.
int32_t WalkLengthPrefixed(const uint8_t* data, size_t size, SNvHevcParameterSetsInfo* result)
{
    size_t pos = 0;
    while (size - pos >= 4) {
        const size_t length = ReadBe16(data + pos);
        pos += 2;
        if (length > size - pos)
            return kMalformed;
        const int32_t handled = HandleNalUnit(data + pos, length, result);
        if (handled != kWalkContinue)
            return handled;
        pos += length;
    }
    return kWalkContinue;
}

// The decoder configuration record: 22 bytes of stream properties, numOfArrays, then the arrays of
// length-prefixed NAL units. Every field is bounds-checked before it is read.
int32_t WalkConfigurationRecord(const uint8_t* data, size_t size, SNvHevcParameterSetsInfo* result)
{
    if (size < 23)
        return kMalformed;
    const int arrays = data[22];
    size_t pos = 23;
    for (int a = 0; a < arrays; ++a) {
        if (size - pos < 3)
            return kMalformed;
        const uint32_t nalus = ReadBe16(data + pos + 1); // after array_completeness/NAL_unit_type
        pos += 3;
        for (uint32_t n = 0; n < nalus; ++n) {
            if (size - pos < 2)
                return kMalformed;
            const size_t length = size_t(ReadBe16(data + pos)) + 2;
            if (size - pos < length)
                return kMalformed;
            const int32_t walked = WalkLengthPrefixed(data + pos, length, result);
            if (walked != kWalkContinue)
                return walked;
            pos += length;
        }
    }
    return kWalkContinue;
}

} // namespace

int32_t NvParseHevcParameterSets(const uint8_t* data, size_t size, SNvHevcParameterSetsInfo* result)
{
    if (!data || size <= 2 || !result)
        return kMalformed;
    SNvHevcParameterSetsInfo parsed;
    const bool annexB = size < 4 || (data[0] == 0 && data[1] == 0 && (data[2] == 0 || data[2] == 1));
    const int32_t walked =
        annexB ? WalkAnnexB(data, size, &parsed) : WalkConfigurationRecord(data, size, &parsed);
    if (walked < 0)
        return walked;
    *result = parsed;
    return 0;
}

int32_t NvHevcGetTransferCharacteristics(const uint8_t* extradata, size_t size,
                                         int32_t* transferCharacteristics)
{
    if (!transferCharacteristics)
        return kMalformed;
    SNvHevcParameterSetsInfo info;
    const int32_t parsed = NvParseHevcParameterSets(extradata, size, &info);
    if (parsed < 0)
        return parsed;
    *transferCharacteristics = info.transferCharacteristics;
    return 0;
}

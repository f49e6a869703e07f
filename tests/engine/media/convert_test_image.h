/*
 * Lays out a test image of one or more planes in a single buffer and supplies reference arithmetic
 * to judge conversions by. A test constructs an image, fills or writes its pixels, hands Planes()
 * to a routine, then checks the target through GuardsIntact(), Bytes() or the pixel readers.
 * Filling, reading and checking all find their bytes through Row(), so they agree on pitch. The
 * free functions after the class do not touch images; they turn single YUV or RGB values into
 * unrounded doubles for comparison.
 */
#pragma once
// Images for the converter tests: planes with padded pitches (so a routine that confuses width and
// pitch shows), guard bytes around every plane, seeded random content, and plain per-pixel readers
// of every layout that the reference computations use.

#include "engine/foundation/nv_pixel_helpers.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace vantrel::test {

class ConvertTestImage
{
public:
    // The whole buffer starts with this value, so image bytes that a routine has not written read
    // as 0xA5 too.
    static constexpr uint8_t kGuard = 0xA5;
    static constexpr int kGuardBytes = 32;

    // Offsets are worked out before the buffer exists. For format 0 at 5 x 5 the pitches are 12,
    // 10 and 10, the planes start at 32, 124 and 186, and the total is 248 bytes. The default
    // padding of 7 also gives even row lengths an odd pitch.
    ConvertTestImage(int32_t format, uint32_t width, uint32_t height, uint32_t padding = 7)
        : m_format(format), m_width(width), m_height(height)
    {
        // Entries past the plane count stay at a null pointer and a zero pitch.
        memset(&m_planes, 0, sizeof(m_planes));
        const int32_t count = NvPlaneCountOfPixFmt(format);
        size_t total = kGuardBytes;
        // There is room for four planes, so the format helper must not report more.
        size_t offsets[4] = {};
        for (int32_t i = 0; i < count; ++i) {
            const int32_t pitch = int32_t(NvPlaneRowBytesOfPixFmt(format, int32_t(width), i) + padding);
            m_planes.pitches[i] = pitch;
            offsets[i] = total;
            // One guard band follows each plane, so the band between two planes catches overruns
            // of the first and underruns of the second.
            total += size_t(pitch) * size_t(NvPlaneHeightOfPixFmt(format, int32_t(height), i)) + kGuardBytes;
        }
        // The buffer gets its final size here, before any plane pointer is taken; growing it later
        // would leave those pointers dangling.
        m_buffer.assign(total, kGuard);
        for (int32_t i = 0; i < count; ++i)
            m_planes.planes[i] = m_buffer.data() + offsets[i];
        m_count = count;
    }

    // Random content in the image area, leaving padding and guards alone.
    void FillRandom(uint32_t seed, int maxValue = 255)
    {
        // The standard fixes the output sequence of mt19937, and a plain modulo is used instead of
        // a library distribution, so a seed gives the same image with every standard library. One
        // generator runs on through the planes, which therefore differ.
        std::mt19937 random(seed);
        for (int32_t i = 0; i < m_count; ++i) {
            const int64_t rowBytes = NvPlaneRowBytesOfPixFmt(m_format, int32_t(m_width), i);
            const bool wide = NvIsHighBitDepthYuvPixFmt(m_format);
            for (int32_t y = 0; y < Rows(i); ++y) {
                uint8_t* row = Row(i, y);
                if (wide) {
                    for (int64_t x = 0; x < rowBytes / 2; ++x) {
                        // maxValue is inclusive. The default limits 16-bit samples to 0..255, so a
                        // test that wants the full 10-bit range has to pass 1023.
                        const uint16_t v = uint16_t(random() % uint32_t(maxValue + 1));
                        // Odd pitches put rows at odd addresses, where a direct uint16_t store
                        // would be misaligned; memcpy works at any address.
                        memcpy(row + 2 * x, &v, 2);
                    }
                } else {
                    for (int64_t x = 0; x < rowBytes; ++x)
                        row[x] = uint8_t(random() % uint32_t(maxValue + 1));
                }
            }
        }
    }

    int32_t Rows(int32_t plane) const { return NvPlaneHeightOfPixFmt(m_format, int32_t(m_height), plane); }
    uint8_t* Row(int32_t plane, int32_t y) const
    {
        // The product is formed in ptrdiff_t, and neither index is checked. The pointer is
        // writable even from a const image, because it comes from the stored plane pointer.
        return m_planes.planes[plane] + ptrdiff_t(m_planes.pitches[plane]) * y;
    }
    // x counts 16-bit samples, not bytes, and the value is in host byte order.
    uint16_t Sample16(int32_t plane, int32_t x, int32_t y) const
    {
        uint16_t v;
        memcpy(&v, Row(plane, y) + 2 * x, 2);
        return v;
    }
    void SetSample16(int32_t plane, int32_t x, int32_t y, uint16_t v)
    {
        memcpy(Row(plane, y) + 2 * x, &v, 2);
    }

    // True when nothing outside the image area (padding and guards) was written.
    bool GuardsIntact() const
    {
        // A map of the image bytes is built first, so what remains covers row padding as well as
        // the guard bands, whatever the plane layout.
        std::vector<bool> inside(m_buffer.size(), false);
        for (int32_t i = 0; i < m_count; ++i) {
            const int64_t rowBytes = NvPlaneRowBytesOfPixFmt(m_format, int32_t(m_width), i);
            for (int32_t y = 0; y < Rows(i); ++y) {
                const size_t start = size_t(Row(i, y) - m_buffer.data());
                for (int64_t x = 0; x < rowBytes; ++x)
                    inside[start + size_t(x)] = true;
            }
        }
        for (size_t k = 0; k < m_buffer.size(); ++k)
            if (!inside[k] && m_buffer[k] != kGuard)
                return false;
        return true;
    }

    // Image bytes only (no padding), plane after plane.
    std::vector<uint8_t> Bytes() const
    {
        // Leaving out the pitch lets two images with different padding compare equal when their
        // pixels do.
        std::vector<uint8_t> out;
        for (int32_t i = 0; i < m_count; ++i) {
            const int64_t rowBytes = NvPlaneRowBytesOfPixFmt(m_format, int32_t(m_width), i);
            for (int32_t y = 0; y < Rows(i); ++y)
                out.insert(out.end(), Row(i, y), Row(i, y) + rowBytes);
        }
        return out;
    }

    // Per-pixel readers of 8-bit layouts: luma of pixel (x, y) and the chroma stored for it.
    int Luma(uint32_t x, uint32_t y) const
    {
        // Formats 1 and 3 pack two bytes per pixel, with luma on even or odd bytes: pixel 3 reads
        // byte 6 or byte 7. Other formats have luma alone in plane 0.
        switch (m_format) {
        case 1:
            return Row(0, int32_t(y))[2 * x];
        case 3:
            return Row(0, int32_t(y))[2 * x + 1];
        default:
            return Row(0, int32_t(y))[x];
        }
    }
    // Chroma of pixel (x, y) as stored (4:2:2 formats have it on every row).
    void Chroma(uint32_t x, uint32_t y, int* u, int* v) const
    {
        // Two neighbouring pixels share one chroma sample, so x = 4 and x = 5 both read sample 2.
        // Formats 0, 4 and 5 also share it between two rows.
        const uint32_t cx = x / 2;
        switch (m_format) {
        case 0:
            *u = Row(1, int32_t(y / 2))[cx];
            *v = Row(2, int32_t(y / 2))[cx];
            break;
        case 2:
            *u = Row(1, int32_t(y))[cx];
            *v = Row(2, int32_t(y))[cx];
            break;
        // Four bytes carry two pixels here: luma at 0 and 2, u at 1, v at 3.
        case 1:
            *u = Row(0, int32_t(y))[4 * cx + 1];
            *v = Row(0, int32_t(y))[4 * cx + 3];
            break;
        case 3:
            *u = Row(0, int32_t(y))[4 * cx];
            *v = Row(0, int32_t(y))[4 * cx + 2];
            break;
        case 4:
            *u = Row(1, int32_t(y / 2))[2 * cx];
            *v = Row(1, int32_t(y / 2))[2 * cx + 1];
            break;
        // Same interleaved plane as format 4, with v stored before u.
        case 5:
            *v = Row(1, int32_t(y / 2))[2 * cx];
            *u = Row(1, int32_t(y / 2))[2 * cx + 1];
            break;
        // Formats without a case read as neutral chroma, that is, grey.
        default:
            *u = 128;
            *v = 128;
            break;
        }
    }
    // R, G, B, A of pixel (x, y) of an RGB layout (A 255 for RGB24).
    void Rgba(uint32_t x, uint32_t y, int out[4]) const
    {
        const uint8_t* p = Row(0, int32_t(y));
        switch (m_format) {
        case 7:
            out[0] = p[3 * x];
            out[1] = p[3 * x + 1];
            out[2] = p[3 * x + 2];
            out[3] = 255;
            break;
        // Alpha comes first in memory, followed by R, G and B.
        case 9:
            out[0] = p[4 * x + 1];
            out[1] = p[4 * x + 2];
            out[2] = p[4 * x + 3];
            out[3] = p[4 * x];
            break;
        // B comes first in memory, with alpha last.
        case 11:
            out[0] = p[4 * x + 2];
            out[1] = p[4 * x + 1];
            out[2] = p[4 * x];
            out[3] = p[4 * x + 3];
            break;
        default:
            out[0] = p[4 * x];
            out[1] = p[4 * x + 1];
            out[2] = p[4 * x + 2];
            out[3] = p[4 * x + 3];
            break;
        }
    }

    // The struct is const but the plane pointers inside it are not, so the same accessor serves
    // sources and targets.
    const SNvImagePlanes* Planes() const { return &m_planes; }
    int32_t Format() const { return m_format; }
    uint32_t Width() const { return m_width; }
    uint32_t Height() const { return m_height; }

private:
    int32_t m_format;
    uint32_t m_width, m_height;
    int32_t m_count = 0;
    // Points into m_buffer, so it stays right only while that vector keeps its storage; a copied
    // image would still point at the original's bytes.
    SNvImagePlanes m_planes;
    std::vector<uint8_t> m_buffer;
};

inline bool IsRgbFormat(int32_t format)
{
    return format == 7 || format == 8 || (format >= 9 && format <= 11);
}

// Double-precision colour matrices, written from the standards' luma weights.
struct ReferenceMatrix
{
    // Luma weights of red and blue. Green is not stored, since the three add up to 1.
    double kr, kb;
};

inline ReferenceMatrix ReferenceMatrixOf(int32_t matrixCode)
{
    // Code 0 selects the BT.709 weights and 2 those of BT.2020; any other code gets BT.601.
    if (matrixCode == 0)
        return {0.2126, 0.0722};
    if (matrixCode == 2)
        return {0.2627, 0.0593};
    return {0.299, 0.114};
}

// YUV to RGB in double precision; full range keeps chroma within +-127 (scale 255/254).
inline void ReferenceYuvToRgb(int y, int u, int v, int32_t matrixCode, bool full, double rgb[3])
{
    const ReferenceMatrix m = ReferenceMatrixOf(matrixCode);
    const double kg = 1.0 - m.kr - m.kb;
    const double luma = full ? y : (y - 16) * 255.0 / 219.0;
    // Both scales bring chroma to a span of +-127.5: 127 x 255 / 254 in full range and 112 x 255 /
    // 224 in limited range.
    const double scale = full ? 255.0 / 254.0 : 255.0 / 224.0;
    const double cb = (u - 128) * scale, cr = (v - 128) * scale;
    const double r = luma + 2.0 * (1.0 - m.kr) * cr;
    const double b = luma + 2.0 * (1.0 - m.kb) * cb;
    // Green is solved from the luma equation and needs r and b before clamping; clamped values
    // would shift it for out-of-range colours.
    const double g = (luma - m.kr * r - m.kb * b) / kg;
    const double values[3] = {r, g, b};
    for (int i = 0; i < 3; ++i)
        rgb[i] = values[i] < 0 ? 0 : values[i] > 255 ? 255 : values[i];
}

inline void ReferenceRgbToYuv(double r, double g, double b, int32_t matrixCode, bool full, double yuv[3])
{
    const ReferenceMatrix m = ReferenceMatrixOf(matrixCode);
    const double kg = 1.0 - m.kr - m.kb;
    const double luma = m.kr * r + kg * g + m.kb * b;
    // These scales are the reciprocals of those in ReferenceYuvToRgb, so the two functions undo
    // each other as long as nothing is clamped. White gives luma 16 + 219 = 235 in limited range.
    const double scale = full ? 254.0 / 255.0 : 224.0 / 255.0;
    yuv[0] = full ? luma : 16.0 + luma * 219.0 / 255.0;
    yuv[1] = 128.0 + scale * (b - luma) / (2.0 * (1.0 - m.kb));
    yuv[2] = 128.0 + scale * (r - luma) / (2.0 * (1.0 - m.kr));
    // Clamping starts at index 1 because luma is a weighted mean and cannot leave the range for
    // inputs within 0..255.
    for (int i = 1; i < 3; ++i)
        yuv[i] = yuv[i] < 0 ? 0 : yuv[i] > 255 ? 255 : yuv[i];
}

} // namespace vantrel::test

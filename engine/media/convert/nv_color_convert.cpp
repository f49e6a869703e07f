/*
 * Converts 8-bit pictures between 4:2:0 YUV, planar or interleaved, and packed RGB, and single
 * float colours between RGB and HSV. A whole-picture YUV call builds fixed-point coefficients from
 * the matrix and range codes, then walks the picture in row pairs, since two luma rows share one
 * chroma row. Each pair goes through an SSE2 loop, when compiled in and enabled, which returns the
 * first pixel it did not handle; the scalar loop finishes from there. Both loops must round alike,
 * or a seam would show where one hands over to the other.
 */
#include "engine/media/convert/nv_color_convert.h"

#include "engine/media/convert/nv_image_convert_context.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Red and blue shares of luma. The green share is not stored because the three add up to 1, so it
// follows as 1 - kr - kb.
struct SLumaWeights
{
    float kr, kb;
};

// Matrix code 0 is BT.709 in both directions, so host and GPU conversions agree.
SLumaWeights LumaWeightsOfMatrix(int32_t matrixCode)
{
    // Code 2 selects the BT.2020 weights. Code 1 and any unknown code, negative ones included,
    // fall to the BT.601 weights, so no input is rejected.
    switch (matrixCode) {
    case 0:
        return {0.2126f, 0.0722f};
    case 2:
        return {0.2627f, 0.0593f};
    default:
        return {0.299f, 0.114f};
    }
}

// Adding 0.5 before truncation rounds to nearest for non-negative values only, so weights are
// passed as magnitudes and the pixel code applies the signs. The scaled value must stay below
// 32768 to fit a lane.
inline int16_t FixedWeight(float value, float scale)
{
    return int16_t(int(value * scale + 0.5f));
}

// Repeats one weight over eight 16-bit lanes, so the vector code can load it as a full register
// while the scalar code reads lane 0 of the same array.
void FillLanes(int16_t lanes[8], int16_t value)
{
    for (int i = 0; i < 8; ++i)
        lanes[i] = value;
}

// Scalar counterpart of the unsigned saturation in _mm_packus_epi16; the two must clamp alike.
inline uint8_t Clamp255(int value)
{
    return uint8_t(value < 0 ? 0 : value > 255 ? 255 : value);
}

// Plain coefficients used by the scalar pixel code.
struct SYuvToRgb
{
    int yOffset, yGain, rFromV, gFromU, gFromV, bFromU;
};

// Takes lane 0 of each array, which is enough because the builder fills all eight lanes with the
// same value. The order of the gains here has to match the order in NvcBuildYuvToRgbCoefficients.
inline SYuvToRgb Unpack(const SNvYuvToRgbCoefficients* c)
{
    return {c->yOffset[0], c->gains[0][0], c->gains[1][0], c->gains[2][0], c->gains[3][0], c->gains[4][0]};
}

// One pixel by the converter's fixed-point rule; the vector code computes the same bits.
inline void YuvPixel(int y, int uTerm, int vTermR, int gTerm, const SYuvToRgb& k, uint8_t* out)
{
    // The gains are scaled by 8192, so times 32 and shifted by 16 the result is four times the
    // real value; the two spare bits are dropped after the chroma term is added. Video-range
    // white: y 235 gives 219 * 32 * 9539 >> 16 = 1020, and 1020 >> 2 = 255. Luma below the offset
    // goes negative and is clamped to 0.
    const int luma = ((y - k.yOffset) * 32 * k.yGain) >> 16;
    out[0] = Clamp255((luma + vTermR) >> 2);
    out[1] = Clamp255((luma - gTerm) >> 2);
    out[2] = Clamp255((luma + uTerm) >> 2);
}

// Chroma terms shared by the pixels of one chroma sample.
inline void ChromaTerms(int u, int v, const SYuvToRgb& k, int* bTerm, int* rTerm, int* gTerm)
{
    // Chroma is centred on 128, so neutral samples add nothing. The two green products are shifted
    // separately and then added, as the vector code has to do; shifting their sum instead could
    // differ by one.
    const int up = (u - 128) * 32, vp = (v - 128) * 32;
    *rTerm = (vp * k.rFromV) >> 16;
    *gTerm = ((up * k.gFromU) >> 16) + ((vp * k.gFromV) >> 16);
    *bTerm = (up * k.bFromU) >> 16;
}

// Converts pixels [start, width) of two rows; `chromaStep` 1 for planar U/V rows, 2 for interleaved.
template <int Bpp>
void YuvRowsScalar(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, int chromaStep,
                   uint8_t* d0, uint8_t* d1, uint32_t start, uint32_t width, const SYuvToRgb& k)
{
    for (uint32_t x = start; x < width; ++x) {
        // Two neighbouring pixels read the same chroma sample. For x = 5 the index is 2 in a
        // planar row and 4 in an interleaved one, where u and v point at adjacent bytes.
        const uint32_t c = (x / 2) * uint32_t(chromaStep);
        int bTerm, rTerm, gTerm;
        ChromaTerms(u[c], v[c], k, &bTerm, &rTerm, &gTerm);
        YuvPixel(y0[x], bTerm, rTerm, gTerm, k, d0 + Bpp * x);
        YuvPixel(y1[x], bTerm, rTerm, gTerm, k, d1 + Bpp * x);
        // RGBA output gets opaque alpha; with three bytes per pixel there is no fourth byte to
        // write.
        if (Bpp == 4) {
            d0[4 * x + 3] = 255;
            d1[4 * x + 3] = 255;
        }
    }
}

#if defined(__SSE2__)
// The same six coefficients as SYuvToRgb, each spread over eight 16-bit lanes.
struct SVectorYuvToRgb
{
    __m128i yOffset, yGain, rFromV, gFromU, gFromV, bFromU;
};

inline SVectorYuvToRgb LoadVector(const SNvYuvToRgbCoefficients* c)
{
    // This is an aligned load, so the coefficient arrays must start on 16-byte boundaries; a
    // misaligned one may fault.
    auto load = [](const int16_t* lanes) { return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes)); };
    return {load(c->yOffset),  load(c->gains[0]), load(c->gains[1]),
            load(c->gains[2]), load(c->gains[3]), load(c->gains[4])};
}

// Eight pixels: luma lanes and chroma terms in 16-bit lanes to packed R, G, B (as 16-bit lanes).
inline void YuvToRgb8(__m128i y, __m128i bTerm, __m128i rTerm, __m128i gTerm, const SVectorYuvToRgb& k,
                      __m128i* r, __m128i* g, __m128i* b)
{
    // The high half of the 16-bit product equals the scalar >> 16, and the shift by 5 is its * 32.
    // Nothing overflows: y - offset is at most 255, so the shifted value stays within 8160, and
    // luma plus a chroma term stays far below 32767.
    const __m128i luma = _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(y, k.yOffset), 5), k.yGain);
    *r = _mm_srai_epi16(_mm_add_epi16(luma, rTerm), 2);
    *g = _mm_srai_epi16(_mm_sub_epi16(luma, gTerm), 2);
    *b = _mm_srai_epi16(_mm_add_epi16(luma, bTerm), 2);
}

// Sixteen pixels of one row into RGBA (64 bytes) given eight chroma samples as 16-bit lanes.
inline void YuvToRgba16(const uint8_t* yRow, __m128i bTerm, __m128i rTerm, __m128i gTerm,
                        const SVectorYuvToRgb& k, uint8_t* out)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yRow));
    // Each chroma term serves two neighbouring pixels.
    const __m128i bLo = _mm_unpacklo_epi16(bTerm, bTerm), bHi = _mm_unpackhi_epi16(bTerm, bTerm);
    const __m128i rLo = _mm_unpacklo_epi16(rTerm, rTerm), rHi = _mm_unpackhi_epi16(rTerm, rTerm);
    const __m128i gLo = _mm_unpacklo_epi16(gTerm, gTerm), gHi = _mm_unpackhi_epi16(gTerm, gTerm);
    __m128i r0, g0, b0, r1, g1, b1;
    // Luma bytes are widened with zeros to 16-bit lanes, because the arithmetic needs signed room
    // above 255.
    YuvToRgb8(_mm_unpacklo_epi8(y, zero), bLo, rLo, gLo, k, &r0, &g0, &b0);
    YuvToRgb8(_mm_unpackhi_epi8(y, zero), bHi, rHi, gHi, k, &r1, &g1, &b1);
    // Unsigned saturation clamps to 0..255 just as Clamp255 does.
    const __m128i r = _mm_packus_epi16(r0, r1), g = _mm_packus_epi16(g0, g1), b = _mm_packus_epi16(b0, b1);
    const __m128i a = _mm_set1_epi8(char(0xFF));
    // Two rounds of interleaving build the pixels: bytes first into RG and BA pairs, then those
    // pairs into RGBA groups. The low and high halves keep the pixels in left-to-right order.
    const __m128i rgLo = _mm_unpacklo_epi8(r, g), rgHi = _mm_unpackhi_epi8(r, g);
    const __m128i baLo = _mm_unpacklo_epi8(b, a), baHi = _mm_unpackhi_epi8(b, a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(rgLo, baLo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(rgLo, baLo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_unpacklo_epi16(rgHi, baHi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), _mm_unpackhi_epi16(rgHi, baHi));
}

// Vector form of ChromaTerms for eight samples. A centred sample times 32 lies in -4096..4064, so
// it fits a signed lane.
inline void ChromaTerms8(__m128i u, __m128i v, const SVectorYuvToRgb& k, __m128i* bTerm, __m128i* rTerm,
                         __m128i* gTerm)
{
    const __m128i bias = _mm_set1_epi16(128);
    const __m128i up = _mm_slli_epi16(_mm_sub_epi16(u, bias), 5);
    const __m128i vp = _mm_slli_epi16(_mm_sub_epi16(v, bias), 5);
    *rTerm = _mm_mulhi_epi16(vp, k.rFromV);
    *gTerm = _mm_add_epi16(_mm_mulhi_epi16(up, k.gFromU), _mm_mulhi_epi16(vp, k.gFromV));
    *bTerm = _mm_mulhi_epi16(up, k.bFromU);
}

// Writes 16 RGBA pixels as 16 RGB24 pixels (48 bytes).
inline void RgbaToRgb24Block(const uint8_t* rgba, uint8_t* out)
{
    // Copies three of each four bytes, dropping the alpha that YuvToRgba16 filled in.
    for (int i = 0; i < 16; ++i) {
        out[3 * i] = rgba[4 * i];
        out[3 * i + 1] = rgba[4 * i + 1];
        out[3 * i + 2] = rgba[4 * i + 2];
    }
}

// Returns the first pixel the vector loop left for the scalar tail.
template <int Bpp>
uint32_t YuvRowsVector(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                       bool interleaved, bool nv21, uint8_t* d0, uint8_t* d1, uint32_t width,
                       const SNvYuvToRgbCoefficients* c)
{
    const SVectorYuvToRgb k = LoadVector(c);
    const __m128i zero = _mm_setzero_si128();
    // YuvToRgba16 writes 64 bytes, but 16 RGB24 pixels take 48. Writing straight to the
    // destination would run past the block, and past the row at its end, so RGB24 goes through
    // this buffer.
    alignas(16) uint8_t staging[2][64];
    uint32_t x = 0;
    // Only full blocks of 16 pixels are taken, so no load or store passes the row's width. A width
    // of 37 returns 32 and leaves five pixels to the scalar loop. The result is a multiple of 16,
    // hence even, so no chroma pair is split.
    for (; x + 16 <= width; x += 16) {
        __m128i uLanes, vLanes;
        if (interleaved) {
            // Sixteen bytes hold eight chroma pairs. In each little-endian lane the mask keeps the
            // byte that comes first in memory and the shift keeps the second; nv21 swaps their
            // roles because V leads there. The v pointer is not touched on this path.
            const __m128i uv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x));
            const __m128i first = _mm_and_si128(uv, _mm_set1_epi16(0x00FF));
            const __m128i second = _mm_srli_epi16(uv, 8);
            uLanes = nv21 ? second : first;
            vLanes = nv21 ? first : second;
        } else {
            // Loads exactly eight bytes per plane, the chroma of 16 pixels; a 16-byte load could
            // read beyond the end of the row.
            uLanes = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2)), zero);
            vLanes = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2)), zero);
        }
        __m128i bTerm, rTerm, gTerm;
        ChromaTerms8(uLanes, vLanes, k, &bTerm, &rTerm, &gTerm);
        if (Bpp == 4) {
            YuvToRgba16(y0 + x, bTerm, rTerm, gTerm, k, d0 + 4 * x);
            YuvToRgba16(y1 + x, bTerm, rTerm, gTerm, k, d1 + 4 * x);
        } else {
            YuvToRgba16(y0 + x, bTerm, rTerm, gTerm, k, staging[0]);
            YuvToRgba16(y1 + x, bTerm, rTerm, gTerm, k, staging[1]);
            RgbaToRgb24Block(staging[0], d0 + 3 * x);
            RgbaToRgb24Block(staging[1], d1 + 3 * x);
        }
    }
    return x;
}
#endif

// Converts one row pair. The vector loop runs first and its return value tells the scalar loop
// where to continue; without vector code start stays 0 and the scalar loop does the whole row. For
// interleaved input u points at the pairs and v is ignored, so callers may pass null for it.
template <int Bpp>
void YuvRows(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, bool interleaved,
             bool nv21, uint8_t* d0, uint8_t* d1, uint32_t width, const SNvYuvToRgbCoefficients* c)
{
    uint32_t start = 0;
#if defined(__SSE2__)
    if (NvcVectorRoutinesEnabled())
        start = YuvRowsVector<Bpp>(y0, y1, u, v, interleaved, nv21, d0, d1, width, c);
#endif
    // Also covers a width of 0, and skips unpacking when the vector loop finished the row.
    if (start >= width)
        return;
    const SYuvToRgb k = Unpack(c);
    if (interleaved) {
        // The scalar loop has no nv21 flag, so the order is resolved here by aiming the two
        // pointers at the right byte of the first pair and stepping by 2.
        const uint8_t* first = nv21 ? u + 1 : u;
        const uint8_t* second = nv21 ? u : u + 1;
        YuvRowsScalar<Bpp>(y0, y1, first, second, 2, d0, d1, start, width, k);
    } else {
        YuvRowsScalar<Bpp>(y0, y1, u, v, 1, d0, d1, start, width, k);
    }
}

// Scalar weights scaled by 256. All are stored as magnitudes; the chroma formulas subtract the
// ones that count negatively.
struct SRgbToYuv
{
    int yOffset;
    int yr, yg, yb, ur, ug, ub, vr, vg, vb;
};

// Reads lane 0 of each weight. The positions 0 to 8 follow the weights table in
// NvcBuildRgbToYuvCoefficients and are used by number in the vector code too, so all three places
// must change together.
inline SRgbToYuv Unpack(const SNvRgbToYuvCoefficients* c)
{
    return {c->yOffset[0],    c->weights[0][0], c->weights[1][0], c->weights[2][0], c->weights[3][0],
            c->weights[4][0], c->weights[5][0], c->weights[6][0], c->weights[7][0], c->weights[8][0]};
}

inline uint8_t RgbLuma(const uint8_t* p, const SRgbToYuv& k)
{
    // No clamp is needed, because the three weights add up to 220 or 256. White in video range
    // gives 255 * 220 >> 8 = 219, plus 16 = 235; in full range 255 * 256 >> 8 = 255.
    return uint8_t(((k.yr * p[0] + k.yg * p[1] + k.yb * p[2]) >> 8) + k.yOffset);
}

// Rounds halves up, exactly as _mm_avg_epu8 does, so scalar and vector chroma agree.
inline int Average(int a, int b)
{
    return (a + b + 1) >> 1;
}

// Luma of two rows and the chroma of each 2 x 2 block from pixel `start` (even) on; `uStep` 1 for
// planar, 2 for interleaved chroma.
void RgbaRowsScalar(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v,
                    int uStep, uint32_t start, uint32_t width, const SRgbToYuv& k)
{
    for (uint32_t x = start; x < width; ++x) {
        y0[x] = RgbLuma(s0 + 4 * x, k);
        y1[x] = RgbLuma(s1 + 4 * x, k);
    }
    // Rounds up, so an odd width still gets a chroma sample for its last column. Starting at start
    // / 2 relies on start being even.
    const uint32_t blocks = (width + 1) / 2;
    for (uint32_t i = start / 2; i < blocks; ++i) {
        // At an odd width the last block uses its one column twice: width 5, block 2 gives left 4
        // and right min(5, 4) = 4. The width must not be 0 here, or width - 1 would wrap; RgbaRows
        // checks that.
        const uint32_t left = 2 * i, right = std::min(2 * i + 1, width - 1);
        int rgb[3];
        // Rows are averaged first, then columns, in the vector code's order. Each step rounds up,
        // so a block of 0, 0, 0 and 1 gives 1, where a single four-way average would give 0.
        for (int ch = 0; ch < 3; ++ch)
            rgb[ch] = Average(Average(s0[4 * left + uint32_t(ch)], s1[4 * left + uint32_t(ch)]),
                              Average(s0[4 * right + uint32_t(ch)], s1[4 * right + uint32_t(ch)]));
        // The subtracted weights add up to the positive one, so a grey block sums to 0 and lands
        // on 128. Pure blue in video range gives 112 * 255 >> 8 = 111, plus 128 = 239.
        const int uValue = std::clamp((k.ub * rgb[2] - k.ug * rgb[1] - k.ur * rgb[0]) >> 8, -128, 127) + 128;
        const int vValue = std::clamp((k.vr * rgb[0] - k.vg * rgb[1] - k.vb * rgb[2]) >> 8, -128, 127) + 128;
        u[size_t(i) * size_t(uStep)] = uint8_t(uValue);
        v[size_t(i) * size_t(uStep)] = uint8_t(vValue);
    }
}

#if defined(__SSE2__)
// Channel `shift` (0 R, 8 G, 16 B) of eight RGBA pixels as 16-bit lanes.
inline __m128i Channel16(__m128i p0, __m128i p1, int shift)
{
    // The mask leaves 0..255 in each 32-bit lane, so the signed pack to 16 bits cannot saturate.
    const __m128i mask = _mm_set1_epi32(0xFF);
    return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, shift), mask),
                           _mm_and_si128(_mm_srli_epi32(p1, shift), mask));
}

inline __m128i Lanes(const int16_t* lanes)
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
}

// Eight pixels of one row to eight luma bytes (in the low half).
inline __m128i Luma8(__m128i p0, __m128i p1, const SNvRgbToYuvCoefficients* c, __m128i offset)
{
    // With full-range weights the sum reaches 255 * 256 = 65280, which fits 16 bits only as an
    // unsigned number. That is why the shift below is the logical one; an arithmetic shift would
    // turn bright pixels negative.
    const __m128i sum =
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(Channel16(p0, p1, 0), Lanes(c->weights[0])),
                                    _mm_mullo_epi16(Channel16(p0, p1, 8), Lanes(c->weights[1]))),
                      _mm_mullo_epi16(Channel16(p0, p1, 16), Lanes(c->weights[2])));
    const __m128i luma = _mm_add_epi16(_mm_srli_epi16(sum, 8), offset);
    return _mm_packus_epi16(luma, luma);
}

// Eight pixels of both rows at a time; returns the first (even) pixel left for the scalar loop.
uint32_t RgbaRowsVector(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                        uint8_t* v, int uStep, uint32_t width, const SNvRgbToYuvCoefficients* c)
{
    const __m128i offset = _mm_set1_epi16(c->yOffset[0]);
    const __m128i flip = _mm_set1_epi8(char(0x80));
    uint32_t x = 0;
    // Each step reads 32 bytes per source row and writes eight luma bytes per row and four chroma
    // samples. Since x advances by 8, the returned index is even, as RgbaRowsScalar requires.
    for (; x + 8 <= width; x += 8) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + 4 * x));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + 4 * x + 16));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + 4 * x));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + 4 * x + 16));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(y0 + x), Luma8(a0, a1, c, offset));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(y1 + x), Luma8(b0, b1, c, offset));
        // Rounded averages: the two rows, then the two columns of each block.
        const __m128i rows0 = _mm_avg_epu8(a0, b0), rows1 = _mm_avg_epu8(a1, b1);
        // Splits the eight averaged pixels into columns 0, 2, 4, 6 and 1, 3, 5, 7, so that one
        // more average joins the two columns of each block.
        const __m128i even = _mm_castps_si128(
            _mm_shuffle_ps(_mm_castsi128_ps(rows0), _mm_castsi128_ps(rows1), _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i odd = _mm_castps_si128(
            _mm_shuffle_ps(_mm_castsi128_ps(rows0), _mm_castsi128_ps(rows1), _MM_SHUFFLE(3, 1, 3, 1)));
        const __m128i block = _mm_avg_epu8(even, odd);
        const __m128i zero = _mm_setzero_si128();
        // The four block colours fill the low lanes, and the zero register fills the upper four,
        // which are not stored.
        const __m128i r = Channel16(block, zero, 0), g = Channel16(block, zero, 8),
                      b = Channel16(block, zero, 16);
        // The positive weight is at most 127, so the sum stays within 127 * 255 = 32385 either way
        // and fits a signed lane. Here the shift has to be arithmetic to keep the sign.
        const __m128i uSum = _mm_sub_epi16(
            _mm_sub_epi16(_mm_mullo_epi16(b, Lanes(c->weights[5])), _mm_mullo_epi16(g, Lanes(c->weights[4]))),
            _mm_mullo_epi16(r, Lanes(c->weights[3])));
        const __m128i vSum = _mm_sub_epi16(
            _mm_sub_epi16(_mm_mullo_epi16(r, Lanes(c->weights[6])), _mm_mullo_epi16(g, Lanes(c->weights[7]))),
            _mm_mullo_epi16(b, Lanes(c->weights[8])));
        // Signed saturation clamps to -128..127, the xor adds 128.
        const __m128i uBytes = _mm_xor_si128(_mm_packs_epi16(_mm_srai_epi16(uSum, 8), zero), flip);
        const __m128i vBytes = _mm_xor_si128(_mm_packs_epi16(_mm_srai_epi16(vSum, 8), zero), flip);
        const uint32_t blockIndex = x / 2;
        // Planar output gets exactly four bytes per plane. Copying through memcpy needs no
        // alignment, and an eight-byte store would spill past these samples.
        if (uStep == 1) {
            const int32_t uWord = _mm_cvtsi128_si32(uBytes), vWord = _mm_cvtsi128_si32(vBytes);
            memcpy(u + blockIndex, &uWord, 4);
            memcpy(v + blockIndex, &vWord, 4);
        } else {
            // Interleaved: whichever of the two comes first in memory leads each pair.
            const __m128i pairs =
                u < v ? _mm_unpacklo_epi8(uBytes, vBytes) : _mm_unpacklo_epi8(vBytes, uBytes);
            _mm_storel_epi64(reinterpret_cast<__m128i*>((u < v ? u : v) + 2 * size_t(blockIndex)), pairs);
        }
    }
    return x;
}
#endif

// Converts one row pair: vector blocks first, then the scalar loop from the returned even index. A
// width of 0 does nothing. With uStep 2, u and v must be adjacent bytes of one interleaved row,
// because the vector code stores both as pairs from the lower address.
void RgbaRows(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v,
              int uStep, uint32_t width, const SNvRgbToYuvCoefficients* c)
{
    uint32_t start = 0;
#if defined(__SSE2__)
    if (NvcVectorRoutinesEnabled())
        start = RgbaRowsVector(s0, s1, y0, y1, u, v, uStep, width, c);
#endif
    if (start < width)
        RgbaRowsScalar(s0, s1, y0, y1, u, v, uStep, start, width, Unpack(c));
}

// Multiplies as ptrdiff_t, so on 64-bit targets a large picture does not overflow 32 bits, and a
// negative pitch walks upwards from base.
inline uint8_t* Row(uint8_t* base, int32_t pitch, uint32_t row)
{
    return base + ptrdiff_t(pitch) * ptrdiff_t(row);
}

// Calls `rows(first row, second row, chroma row)` for each pair of rows; an odd height ends with the
// last row paired with itself.
template <typename F> void ForRowPairs(uint32_t height, F rows)
{
    // Height 5 yields (0, 1, 0), (2, 3, 1) and (4, 4, 2), so the chroma planes need (height + 1) /
    // 2 rows. In the last call both row pointers are the same and the row is written twice with
    // equal values. Height 0 makes no call.
    uint32_t i = 0;
    for (; 2 * i + 1 < height; ++i)
        rows(2 * i, 2 * i + 1, i);
    if (height % 2 != 0)
        rows(height - 1, height - 1, i);
}

} // namespace

// Fills the RGB to YUV weights, scaled by 256. Only a fullRange of exactly 1 selects full range;
// any other value means video range. A null target is ignored.
void NvcBuildRgbToYuvCoefficients(int32_t matrixCode, int32_t fullRange, SNvRgbToYuvCoefficients* c)
{
    if (!c)
        return;
    const bool full = fullRange == 1;
    const SLumaWeights w = LumaWeightsOfMatrix(matrixCode);
    const float kg = 1.0f - w.kr - w.kb;
    const float lumaScale = full ? 1.0f : 219.0f / 255.0f;
    const float chromaScale = full ? 254.0f / 255.0f : 224.0f / 255.0f;
    // The total is 220 rather than 219 because the pixel code truncates: 255 * 219 >> 8 is 218,
    // which would put white at 234 instead of 235.
    const int lumaTotal = full ? 256 : 220;
    // Shared by blue in U and red in V, the weights that count positively: 112 in video range, 127
    // in full range.
    const int chromaTotal = int(0.5f * chromaScale * 256.0f + 0.5f);
    // The middle weight of each row takes the rounding remainder, so white stays at the top of the
    // range and every grey has neutral chroma.
    const int16_t yr = FixedWeight(w.kr * lumaScale, 256.0f), yb = FixedWeight(w.kb * lumaScale, 256.0f);
    // U is (B - Y) / (2 * (1 - kb)) and V is (R - Y) / (2 * (1 - kr)), so the shares of red in U
    // and of blue in V follow from their luma weights. They are kept positive and subtracted
    // later.
    const int16_t ur = FixedWeight(chromaScale * w.kr / (2.0f * (1.0f - w.kb)), 256.0f);
    const int16_t vb = FixedWeight(chromaScale * w.kb / (2.0f * (1.0f - w.kr)), 256.0f);
    (void)kg;
    // For matrix 0 in video range this gives luma 47, 157, 16 (total 220), U 26, 86, 112 and V
    // 112, 102, 10. Taking green as the remainder makes the totals exact whatever the other two
    // round to.
    const int16_t weights[9] = {yr,
                                int16_t(lumaTotal - yr - yb),
                                yb,
                                ur,
                                int16_t(chromaTotal - ur),
                                int16_t(chromaTotal),
                                int16_t(chromaTotal),
                                int16_t(chromaTotal - vb),
                                vb};
    memset(c->yOffset, full ? 0 : 16, sizeof(c->yOffset));
    memset(c->chromaOffset, 128, sizeof(c->chromaOffset));
    for (int i = 0; i < 9; ++i)
        FillLanes(c->weights[i], weights[i]);
}

// Fills the YUV to RGB gains, the inverse of the weights above, under the same rules for the range
// code and a null target.
void NvcBuildYuvToRgbCoefficients(int32_t matrixCode, int32_t fullRange, SNvYuvToRgbCoefficients* c)
{
    if (!c)
        return;
    const bool full = fullRange == 1;
    const SLumaWeights w = LumaWeightsOfMatrix(matrixCode);
    const float kg = 1.0f - w.kr - w.kb;
    // Video range stretches 219 luma steps and 224 chroma steps to 255. Full range leaves luma
    // alone and widens chroma slightly, undoing the 254 / 255 applied in the other direction.
    const float lumaGain = full ? 1.0f : 255.0f / 219.0f;
    const float chromaScale = full ? 255.0f / 254.0f : 255.0f / 224.0f;
    const float rFromV = 2.0f * (1.0f - w.kr), bFromU = 2.0f * (1.0f - w.kb);
    // In order: luma, V to red, U to green, V to green, U to blue. The green gains come from
    // solving the luma equation for green; they are stored positive and subtracted per pixel. The
    // largest gain is about 2.14, or 17545 after scaling by 8192, so it fits int16_t, whose limit
    // at this scale is just under 4.
    const float gains[5] = {lumaGain, rFromV * chromaScale, bFromU * w.kb / kg * chromaScale,
                            rFromV * w.kr / kg * chromaScale, bFromU * chromaScale};
    FillLanes(c->yOffset, full ? 0 : 16);
    FillLanes(c->chromaOffset, 128);
    for (int i = 0; i < 5; ++i)
        FillLanes(c->gains[i], FixedWeight(gains[i], 8192.0f));
}

void NvcYuv420PToRgbaRows(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                          uint8_t* d0, uint8_t* d1, uint32_t width, const SNvYuvToRgbCoefficients* c)
{
    YuvRows<4>(y0, y1, u, v, false, false, d0, d1, width, c);
}

void NvcYuv420PToRgb24Rows(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                           uint8_t* d0, uint8_t* d1, uint32_t width, const SNvYuvToRgbCoefficients* c)
{
    YuvRows<3>(y0, y1, u, v, false, false, d0, d1, width, c);
}

// Takes both chroma components from the uv row, so the separate V pointer is null; nv21 tells
// YuvRows that V comes first in each pair.
void NvcNv12ToRgbaRows(const uint8_t* y0, const uint8_t* y1, const uint8_t* uv, uint8_t* d0, uint8_t* d1,
                       uint32_t width, const SNvYuvToRgbCoefficients* c, bool nv21)
{
    YuvRows<4>(y0, y1, uv, nullptr, true, nv21, d0, d1, width, c);
}

void NvcNv12ToRgb24Rows(const uint8_t* y0, const uint8_t* y1, const uint8_t* uv, uint8_t* d0, uint8_t* d1,
                        uint32_t width, const SNvYuvToRgbCoefficients* c, bool nv21)
{
    YuvRows<3>(y0, y1, uv, nullptr, true, nv21, d0, d1, width, c);
}

void NvcRgbaToYuv420PRows(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                          uint8_t* v, uint32_t width, const SNvRgbToYuvCoefficients* c)
{
    RgbaRows(s0, s1, y0, y1, u, v, 1, width, c);
}

// The nv21 order is expressed by swapping the two chroma pointers alone. The vector code recovers
// it by comparing their addresses, so no flag is passed on.
void NvcRgbaToNv12Rows(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* uv,
                       uint32_t width, const SNvRgbToYuvCoefficients* c, bool nv21)
{
    RgbaRows(s0, s1, y0, y1, nv21 ? uv + 1 : uv, nv21 ? uv : uv + 1, 2, width, c);
}

// Expects Y, U and V in source planes 0, 1 and 2 and writes RGBA to target plane 0. Coefficients
// are built once per picture and reused for each row pair. The chroma planes must hold (width + 1)
// / 2 samples in (height + 1) / 2 rows; neither plane set is checked for null.
void NvcYuv420PToRgba(const SNvImagePlanes* s, const SNvImagePlanes* d, uint32_t width, uint32_t height,
                      int32_t matrixCode, int32_t fullRange)
{
    SNvYuvToRgbCoefficients c;
    NvcBuildYuvToRgbCoefficients(matrixCode, fullRange, &c);
    ForRowPairs(height, [&](uint32_t a, uint32_t b, uint32_t i) {
        NvcYuv420PToRgbaRows(Row(s->planes[0], s->pitches[0], a), Row(s->planes[0], s->pitches[0], b),
                             Row(s->planes[1], s->pitches[1], i), Row(s->planes[2], s->pitches[2], i),
                             Row(d->planes[0], d->pitches[0], a), Row(d->planes[0], d->pitches[0], b), width,
                             &c);
    });
}

void NvcYuv420PToRgb24(const SNvImagePlanes* s, const SNvImagePlanes* d, uint32_t width, uint32_t height,
                       int32_t matrixCode, int32_t fullRange)
{
    SNvYuvToRgbCoefficients c;
    NvcBuildYuvToRgbCoefficients(matrixCode, fullRange, &c);
    ForRowPairs(height, [&](uint32_t a, uint32_t b, uint32_t i) {
        NvcYuv420PToRgb24Rows(Row(s->planes[0], s->pitches[0], a), Row(s->planes[0], s->pitches[0], b),
                              Row(s->planes[1], s->pitches[1], i), Row(s->planes[2], s->pitches[2], i),
                              Row(d->planes[0], d->pitches[0], a), Row(d->planes[0], d->pitches[0], b), width,
                              &c);
    });
}

// Source plane 1 holds the interleaved pairs and plane 2 is not read. At an odd width each chroma
// row still needs a complete last pair, so width + 1 bytes.
void NvcNv12ToRgba(const SNvImagePlanes* s, const SNvImagePlanes* d, uint32_t width, uint32_t height,
                   int32_t matrixCode, int32_t fullRange, bool nv21)
{
    SNvYuvToRgbCoefficients c;
    NvcBuildYuvToRgbCoefficients(matrixCode, fullRange, &c);
    ForRowPairs(height, [&](uint32_t a, uint32_t b, uint32_t i) {
        NvcNv12ToRgbaRows(Row(s->planes[0], s->pitches[0], a), Row(s->planes[0], s->pitches[0], b),
                          Row(s->planes[1], s->pitches[1], i), Row(d->planes[0], d->pitches[0], a),
                          Row(d->planes[0], d->pitches[0], b), width, &c, nv21);
    });
}

void NvcNv12ToRgb24(const SNvImagePlanes* s, const SNvImagePlanes* d, uint32_t width, uint32_t height,
                    int32_t matrixCode, int32_t fullRange, bool nv21)
{
    SNvYuvToRgbCoefficients c;
    NvcBuildYuvToRgbCoefficients(matrixCode, fullRange, &c);
    ForRowPairs(height, [&](uint32_t a, uint32_t b, uint32_t i) {
        NvcNv12ToRgb24Rows(Row(s->planes[0], s->pitches[0], a), Row(s->planes[0], s->pitches[0], b),
                           Row(s->planes[1], s->pitches[1], i), Row(d->planes[0], d->pitches[0], a),
                           Row(d->planes[0], d->pitches[0], b), width, &c, nv21);
    });
}

// The reverse direction: RGBA comes from source plane 0, and target planes 0, 1 and 2 receive Y, U
// and V. Source alpha is ignored.
void NvcRgbaToYuv420P(const SNvImagePlanes* s, const SNvImagePlanes* d, uint32_t width, uint32_t height,
                      int32_t matrixCode, int32_t fullRange)
{
    SNvRgbToYuvCoefficients c;
    NvcBuildRgbToYuvCoefficients(matrixCode, fullRange, &c);
    ForRowPairs(height, [&](uint32_t a, uint32_t b, uint32_t i) {
        NvcRgbaToYuv420PRows(Row(s->planes[0], s->pitches[0], a), Row(s->planes[0], s->pitches[0], b),
                             Row(d->planes[0], d->pitches[0], a), Row(d->planes[0], d->pitches[0], b),
                             Row(d->planes[1], d->pitches[1], i), Row(d->planes[2], d->pitches[2], i), width,
                             &c);
    });
}

// Writes luma to target plane 0 and chroma pairs to plane 1, which needs room for a complete last
// pair when the width is odd.
void NvcRgbaToNv12(const SNvImagePlanes* s, const SNvImagePlanes* d, uint32_t width, uint32_t height,
                   int32_t matrixCode, int32_t fullRange, bool nv21)
{
    SNvRgbToYuvCoefficients c;
    NvcBuildRgbToYuvCoefficients(matrixCode, fullRange, &c);
    ForRowPairs(height, [&](uint32_t a, uint32_t b, uint32_t i) {
        NvcRgbaToNv12Rows(Row(s->planes[0], s->pitches[0], a), Row(s->planes[0], s->pitches[0], b),
                          Row(d->planes[0], d->pitches[0], a), Row(d->planes[0], d->pitches[0], b),
                          Row(d->planes[1], d->pitches[1], i), width, &c, nv21);
    });
}

// Hue is in degrees and may lie outside one turn; saturation and value are used as given, without
// clamping. Hue 210, saturation 0.5 and value 1 give sector 3 with f = 0.5, p = 0.5 and q = 0.75,
// so the result is (0.5, 0.75, 1).
void NvcHsvToRgb(float hue, float saturation, float value, float* red, float* green, float* blue)
{
    float r, g, b;
    if (saturation == 0.0f) {
        r = g = b = value;
    } else {
        // fmod keeps the sign of its first argument, so a negative hue needs one more turn: -30
        // becomes 330.
        float h = std::fmod(hue, 360.0f);
        if (h < 0.0f)
            h += 360.0f;
        h /= 60.0f;
        const int i = int(h);
        const float f = h - float(i);
        // Within a sector one channel stays at value and one at p, while the third falls along q
        // or rises along t as f grows.
        const float p = value * (1.0f - saturation);
        const float q = value * (1.0f - f * saturation);
        const float t = value * (1.0f - (1.0f - f) * saturation);
        switch (i) {
        case 0:
            r = value, g = t, b = p;
            break;
        case 1:
            r = q, g = value, b = p;
            break;
        case 2:
            r = p, g = value, b = t;
            break;
        case 3:
            r = p, g = q, b = value;
            break;
        case 4:
            r = t, g = p, b = value;
            break;
        // Sector 5, between magenta and red, is handled here.
        default:
            r = value, g = p, b = q;
            break;
        }
    }
    // Each output pointer may be null, so a caller can ask for just the channels it needs.
    if (red)
        *red = r;
    if (green)
        *green = g;
    if (blue)
        *blue = b;
}

void NvcRgbToHsv(float red, float green, float blue, float* hue, float* saturation, float* value)
{
    const float largest = std::max(red, std::max(green, blue));
    const float smallest = std::min(red, std::min(green, blue));
    const float range = largest - smallest;
    float h = 0.0f;
    // A grey has no hue; it keeps 0, and the division by a zero range is avoided.
    if (range != 0.0f) {
        // Exact comparison works because largest is a copy of one of the inputs. On a tie red is
        // taken before green and green before blue. The offsets 0, 2 and 4 place each channel's
        // sector: (0.5, 0.75, 1) gives -0.25 / 0.5 + 4 = 3.5, so 210 degrees.
        if (red == largest) {
            h = (green - blue) / range;
            // Colours between magenta and red come out negative and are moved up one turn: (1, 0,
            // 0.5) gives -0.5, then 5.5, so 330 degrees.
            if (h < 0.0f)
                h += 6.0f;
        } else if (green == largest) {
            h = (blue - red) / range + 2.0f;
        } else {
            h = (red - green) / range + 4.0f;
        }
        h *= 60.0f;
    }
    if (hue)
        *hue = h;
    // Black would divide 0 by 0, so its saturation is set to 0.
    if (saturation)
        *saturation = largest == 0.0f ? 0.0f : range / largest;
    if (value)
        *value = largest;
}

/*
 * Moves 10-bit video between 16-bit sample layouts and reduces it to 8 bits, row by row. Public
 * routines work out each plane's sample and row counts, turn plane, pitch and row number into
 * pointers, and pass rows to a helper or an inner loop. The reductions pick an SSE2 or a scalar
 * helper for each row, and both give the same bytes. The packed 4:2:2 splitters share one
 * template. Nothing is kept between calls, and callers must pass planes that are valid and large
 * enough.
 */
#include "engine/media/convert/nv_high_bit_convert.h"

#include "engine/media/convert/nv_image_convert_context.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// 16-bit samples read and written through memcpy: planes handed in by callers need not be 2-byte
// aligned (the compiler turns these into plain loads and stores).
struct ConstSamples16
{
    const uint8_t* p;
    uint16_t operator[](size_t i) const
    {
        uint16_t v;
        memcpy(&v, p + 2 * i, 2);
        return v;
    }
};

// Returned by Samples16 so that out[x] = v stores two bytes through memcpy. It offers no way to
// read a sample back; reading goes through ConstSamples16.
class Sample16Ref
{
public:
    explicit Sample16Ref(uint8_t* p) : m_p(p) {}
    Sample16Ref& operator=(uint16_t v)
    {
        memcpy(m_p, &v, 2);
        return *this;
    }

private:
    uint8_t* m_p;
};

struct Samples16
{
    uint8_t* p;
    Sample16Ref operator[](size_t i) const { return Sample16Ref(p + 2 * i); }
    operator ConstSamples16() const { return {p}; }
};

inline Samples16 Row16(uint8_t* base, int32_t pitch, uint32_t row)
{
    // Both factors are widened and signed before the multiplication. An int32_t times a uint32_t
    // would be computed unsigned and spoil a negative pitch; here pitch -64 and row 2 give -128.
    return {base + ptrdiff_t(pitch) * ptrdiff_t(row)};
}

inline uint8_t* Row8(uint8_t* base, int32_t pitch, uint32_t row)
{
    return base + ptrdiff_t(pitch) * ptrdiff_t(row);
}

// The top 8 of the 10 significant bits, rounded down: the low 8 bits of v >> shift for `count`
// samples. The shift is 2 where the 10 bits are the low ones (planar 10-bit) and 8 where they are
// the high ones (P010), so both layouts reduce by one rule.
void DownShiftRowScalar(ConstSamples16 in, uint8_t* out, uint32_t count, uint32_t start, int shift)
{
    // The start index lets the SSE2 routine hand over its tail without moving the pointers. Values
    // above 10 bits wrap rather than clamp: with shift 2, 940 gives 235, 1023 gives 255 and 1024
    // gives 0.
    for (uint32_t x = start; x < count; ++x)
        out[x] = uint8_t(in[x] >> shift);
}

// Low 8 bits of (a + b) / 8 for `count` samples (the sum is taken modulo 65536, as 16-bit lanes do).
void AverageDownShiftRowScalar(ConstSamples16 a, ConstSamples16 b, uint8_t* out, uint32_t count,
                               uint32_t start)
{
    // One shift by 3 does both the averaging (1) and the 10-to-8-bit reduction (2). Two 10-bit
    // samples sum to at most 2046, which gives 255; 512 and 516 give 1028 and then 128.
    for (uint32_t x = start; x < count; ++x)
        out[x] = uint8_t(uint16_t(a[x] + b[x]) >> 3);
}

#if defined(__SSE2__)
void DownShiftRowVector(ConstSamples16 in, uint8_t* out, uint32_t count, int shift)
{
    // _mm_packus_epi16 clamps to 0..255, while the scalar code keeps the low 8 bits. Masking first
    // makes them agree: a shifted value of 256 must become 0, and unmasked it would be packed as
    // 255.
    const __m128i lowByte = _mm_set1_epi16(0x00FF);
    const __m128i bits = _mm_cvtsi32_si128(shift);
    uint32_t x = 0;
    // Only full blocks of 16 are taken, so nothing at or past count is touched. For count 35 this
    // handles samples 0 to 31 and leaves 32 to 34 to the scalar routine.
    for (; x + 16 <= count; x += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.p + 2 * (x)));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.p + 2 * (x + 8)));
        a = _mm_and_si128(_mm_srl_epi16(a, bits), lowByte);
        b = _mm_and_si128(_mm_srl_epi16(b, bits), lowByte);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(a, b));
    }
    DownShiftRowScalar(in, out, count, x, shift);
}

void AverageDownShiftRowVector(ConstSamples16 a, ConstSamples16 b, uint8_t* out, uint32_t count)
{
    const __m128i lowByte = _mm_set1_epi16(0x00FF);
    uint32_t x = 0;
    for (; x + 16 <= count; x += 16) {
        __m128i s0 = _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a.p + 2 * (x))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.p + 2 * (x))));
        __m128i s1 = _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a.p + 2 * (x + 8))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.p + 2 * (x + 8))));
        s0 = _mm_and_si128(_mm_srli_epi16(s0, 3), lowByte);
        s1 = _mm_and_si128(_mm_srli_epi16(s1, 3), lowByte);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(s0, s1));
    }
    AverageDownShiftRowScalar(a, b, out, count, x);
}
#endif

// Shift 2 for 10-bit values in the low bits, 8 for P010's in the high bits.
constexpr int kPlanarShift = 2;
constexpr int kP010Shift = 8;

void DownShiftRow(ConstSamples16 in, uint8_t* out, uint32_t count, int shift = kPlanarShift)
{
#if defined(__SSE2__)
    // The switch is read for every row, so both branches must keep giving identical bytes; builds
    // without SSE2 have the scalar path alone.
    if (NvcVectorRoutinesEnabled()) {
        DownShiftRowVector(in, out, count, shift);
        return;
    }
#endif
    DownShiftRowScalar(in, out, count, 0, shift);
}

void AverageDownShiftRow(ConstSamples16 a, ConstSamples16 b, uint8_t* out, uint32_t count)
{
#if defined(__SSE2__)
    if (NvcVectorRoutinesEnabled()) {
        AverageDownShiftRowVector(a, b, out, count);
        return;
    }
#endif
    AverageDownShiftRowScalar(a, b, out, count, 0);
}

} // namespace

void NvcConvertYuv420P10ToYuv420P(const SNvImagePlanes* source, const SNvImagePlanes* destination,
                                  uint32_t width, uint32_t height)
{
    const uint32_t widths[3] = {width, NvcHalfSize(width), NvcHalfSize(width)};
    const uint32_t heights[3] = {height, NvcHalfSize(height), NvcHalfSize(height)};
    for (int p = 0; p < 3; ++p)
        for (uint32_t y = 0; y < heights[p]; ++y)
            DownShiftRow(Row16(source->planes[p], source->pitches[p], y),
                         Row8(destination->planes[p], destination->pitches[p], y), widths[p]);
}

void NvcConvert10BitPlanarTo8Bit(const SNvImagePlanes* source, const SNvImagePlanes* destination,
                                 uint32_t width, uint32_t height)
{
    for (uint32_t y = 0; y < height; ++y)
        DownShiftRow(Row16(source->planes[0], source->pitches[0], y),
                     Row8(destination->planes[0], destination->pitches[0], y), width);
    const uint32_t cw = NvcHalfSize(width);
    for (int p = 1; p <= 2; ++p) {
        uint32_t i = 0;
        // Runs while both rows of a pair exist. With height 5 it averages rows 0 and 1, then 2 and
        // 3, and stops with i at 2.
        for (; 2 * i + 1 < height; ++i)
            AverageDownShiftRow(Row16(source->planes[p], source->pitches[p], 2 * i),
                                Row16(source->planes[p], source->pitches[p], 2 * i + 1),
                                Row8(destination->planes[p], destination->pitches[p], i), cw);
        // The last chroma row of an odd height has no partner, so it is only shifted by 2; with
        // height 5, source row 4 fills destination row 2.
        if (height % 2 != 0)
            DownShiftRow(Row16(source->planes[p], source->pitches[p], height - 1),
                         Row8(destination->planes[p], destination->pitches[p], i), cw);
    }
}

void NvcConvertP010ToNV12(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                          uint32_t height)
{
    // Both layouts keep one sample per byte pair in the same places: Y rows of width samples, chroma
    // rows of U, V pairs.
    const uint32_t samples[2] = {width, 2 * NvcHalfSize(width)};
    // Plane 1 is reduced as a plain run of samples, so U and V keep their places. A 10-bit 940 is
    // stored as 60160, and shifting that by 8 gives 235.
    const uint32_t rows[2] = {height, NvcHalfSize(height)};
    for (int p = 0; p < 2; ++p)
        for (uint32_t y = 0; y < rows[p]; ++y)
            DownShiftRow(Row16(source->planes[p], source->pitches[p], y),
                         Row8(destination->planes[p], destination->pitches[p], y), samples[p], kP010Shift);
}

void NvcYuv420P10ToP010(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                        uint32_t height)
{
    for (uint32_t y = 0; y < height; ++y) {
        ConstSamples16 in = Row16(source->planes[0], source->pitches[0], y);
        Samples16 out = Row16(destination->planes[0], destination->pitches[0], y);
        // Shifting by 6 puts the 10 bits at the top of the sample and clears the low 6: 940
        // becomes 60160. Bits above the tenth fall off in the cast.
        for (uint32_t x = 0; x < width; ++x)
            out[x] = uint16_t(in[x] << 6);
    }
    const uint32_t cw = NvcHalfSize(width), ch = NvcHalfSize(height);
    for (uint32_t i = 0; i < ch; ++i) {
        ConstSamples16 u = Row16(source->planes[1], source->pitches[1], i);
        ConstSamples16 v = Row16(source->planes[2], source->pitches[2], i);
        Samples16 out = Row16(destination->planes[1], destination->pitches[1], i);
        for (uint32_t x = 0; x < cw; ++x) {
            out[2 * x] = uint16_t(u[x] << 6);
            out[2 * x + 1] = uint16_t(v[x] << 6);
        }
    }
}

void NvcConvertP010Rows(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                        uint32_t height, uint16_t bias)
{
    // Brings the 10 bits down to the low end and adds the bias: 60160 becomes 940, or 1964 with a
    // bias of 1024.
    auto convert = [bias](ConstSamples16 in, Samples16 out, uint32_t count) {
        for (uint32_t x = 0; x < count; ++x)
            out[x] = uint16_t((in[x] >> 6) + bias);
    };
    const uint32_t chromaSamples = 2 * NvcHalfSize(width);
    uint32_t y = 0;
    for (; y + 1 < height; y += 2) {
        convert(Row16(source->planes[0], source->pitches[0], y),
                Row16(destination->planes[0], destination->pitches[0], y), width);
        convert(Row16(source->planes[1], source->pitches[1], y / 2),
                Row16(destination->planes[1], destination->pitches[1], y / 2), chromaSamples);
        convert(Row16(source->planes[0], source->pitches[0], y + 1),
                Row16(destination->planes[0], destination->pitches[0], y + 1), width);
    }
    // An odd height leaves one luma row with a chroma row of its own: with height 5, luma row 4
    // and chroma row 2. With height 0 neither the loop nor this block runs.
    if (y < height) {
        convert(Row16(source->planes[0], source->pitches[0], y),
                Row16(destination->planes[0], destination->pitches[0], y), width);
        convert(Row16(source->planes[1], source->pitches[1], y / 2),
                Row16(destination->planes[1], destination->pitches[1], y / 2), chromaSamples);
    }
}

namespace {

enum class PackedTarget
{
    Yuv420P10,
    Yuv422P10,
    P010
};

// One splitter for the six packed 16-bit routines; the bias and the target are compile-time so each
// instance is a tight loop.
template <PackedTarget Target, bool Biased>
void SplitPacked16(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                   uint32_t height)
{
    const uint16_t bias = Biased ? 1024 : 0;
    const int shift = Target == PackedTarget::P010 ? 6 : 0;
    const uint32_t pairs = width / 2;
    const bool oddWidth = width % 2 != 0;
    for (uint32_t y = 0; y < height; ++y) {
        ConstSamples16 in = Row16(source->planes[0], source->pitches[0], y);
        Samples16 luma = Row16(destination->planes[0], destination->pitches[0], y);
        for (uint32_t x = 0; x < pairs; ++x) {
            // The bias comes off before the shift, and the inner cast wraps a negative result to
            // 16 bits first: 1000 - 1024 becomes 65512, so the shift works on a non-negative
            // number.
            luma[2 * x] = uint16_t(uint16_t(in[4 * x] - bias) << shift);
            luma[2 * x + 1] = uint16_t(uint16_t(in[4 * x + 2] - bias) << shift);
        }
        // An odd width ends in half a pair: only Y0 of the last group is used. Width 5 has 2
        // pairs, so luma 4 comes from in[8].
        if (oddWidth)
            luma[2 * pairs] = uint16_t(uint16_t(in[4 * pairs] - bias) << shift);
        // The half pair still yields a chroma sample, so the source row must hold its full group
        // of four. With width 5 the last U and V come from in[9] and in[11].
        const uint32_t groups = pairs + (oddWidth ? 1 : 0);
        if (Target == PackedTarget::Yuv422P10) {
            Samples16 u = Row16(destination->planes[1], destination->pitches[1], y);
            Samples16 v = Row16(destination->planes[2], destination->pitches[2], y);
            for (uint32_t x = 0; x < groups; ++x) {
                u[x] = uint16_t(in[4 * x + 1] - bias);
                v[x] = uint16_t(in[4 * x + 3] - bias);
            }
        } else if (y % 2 == 0) {
            // 4:2:0 takes the chroma of the even rows and drops that of the odd rows, with no
            // averaging. Height 5 fills chroma rows 0, 1 and 2 from source rows 0, 2 and 4.
            if (Target == PackedTarget::Yuv420P10) {
                Samples16 u = Row16(destination->planes[1], destination->pitches[1], y / 2);
                Samples16 v = Row16(destination->planes[2], destination->pitches[2], y / 2);
                for (uint32_t x = 0; x < groups; ++x) {
                    u[x] = uint16_t(in[4 * x + 1] - bias);
                    v[x] = uint16_t(in[4 * x + 3] - bias);
                }
            } else {
                Samples16 uv = Row16(destination->planes[1], destination->pitches[1], y / 2);
                for (uint32_t x = 0; x < groups; ++x) {
                    uv[2 * x] = uint16_t(uint16_t(in[4 * x + 1] - bias) << shift);
                    uv[2 * x + 1] = uint16_t(uint16_t(in[4 * x + 3] - bias) << shift);
                }
            }
        }
    }
}

} // namespace

void NvcPacked16ToYuv420P10(const SNvImagePlanes* s, const SNvImagePlanes* d, uint32_t w, uint32_t h)
{
    SplitPacked16<PackedTarget::Yuv420P10, false>(s, d, w, h);
}

void NvcPacked16ToYuv420P10Biased(const SNvImagePlanes* s, const SNvImagePlanes* d, uint32_t w, uint32_t h)
{
    SplitPacked16<PackedTarget::Yuv420P10, true>(s, d, w, h);
}

void NvcPacked16ToYuv422P10(const SNvImagePlanes* s, const SNvImagePlanes* d, uint32_t w, uint32_t h)
{
    SplitPacked16<PackedTarget::Yuv422P10, false>(s, d, w, h);
}

void NvcPacked16ToYuv422P10Biased(const SNvImagePlanes* s, const SNvImagePlanes* d, uint32_t w, uint32_t h)
{
    SplitPacked16<PackedTarget::Yuv422P10, true>(s, d, w, h);
}

void NvcPacked16ToP010(const SNvImagePlanes* s, const SNvImagePlanes* d, uint32_t w, uint32_t h)
{
    SplitPacked16<PackedTarget::P010, false>(s, d, w, h);
}

void NvcPacked16ToP010Biased(const SNvImagePlanes* s, const SNvImagePlanes* d, uint32_t w, uint32_t h)
{
    SplitPacked16<PackedTarget::P010, true>(s, d, w, h);
}

void NvcDeinterleavePackedRowsDispatch(const SNvImagePlanes* s, const SNvImagePlanes* d, uint32_t w,
                                       uint32_t h, bool biased)
{
    // Turns the run-time flag into one of two compiled instances, so the sample loops carry no
    // test for the bias.
    if (biased)
        NvcPacked16ToYuv420P10Biased(s, d, w, h);
    else
        NvcPacked16ToYuv420P10(s, d, w, h);
}

void NvcSplitRowsDispatchA(const SNvImagePlanes* s, const SNvImagePlanes* d, uint32_t w, uint32_t h,
                           bool biased)
{
    if (biased)
        NvcPacked16ToYuv422P10Biased(s, d, w, h);
    else
        NvcPacked16ToYuv422P10(s, d, w, h);
}

void NvcSplitRowsDispatchB(const SNvImagePlanes* s, const SNvImagePlanes* d, uint32_t w, uint32_t h,
                           bool biased)
{
    if (biased)
        NvcPacked16ToP010Biased(s, d, w, h);
    else
        NvcPacked16ToP010(s, d, w, h);
}

/*
 * Mirrors, flips and rotates images plane by plane by moving whole elements, using two building
 * blocks: reversing a row and transposing a strip of rows. The image functions choose planes,
 * element kinds and chroma sizes from the format, the plane functions walk the rows or strips, and
 * the row and block functions move the elements. Each vector routine returns how many elements or
 * columns it finished, and a scalar loop carries on from there. Vertical flips and the turning
 * direction cost no extra pass, because they come from starting at the last row with a negated
 * pitch.
 */
#include "engine/media/convert/nv_image_transform.h"

#include "engine/media/convert/nv_image_convert_context.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Kinds other than 0 and 1 count as one-byte samples, the same fallback the kind dispatchers below
// use.
inline uint32_t ElementBytes(int32_t kind)
{
    return kind == 0 ? 4 : kind == 1 ? 2 : 1;
}

// Pitch may be negative, for images walked bottom-up. Both factors are widened first because
// int32_t times uint32_t would be unsigned: pitch -64 and row 2 must give base - 128, not a jump
// of almost 4 GiB forward.
inline const uint8_t* Row(const uint8_t* base, int32_t pitch, uint32_t row)
{
    return base + ptrdiff_t(pitch) * ptrdiff_t(row);
}

inline uint8_t* Row(uint8_t* base, int32_t pitch, uint32_t row)
{
    return base + ptrdiff_t(pitch) * ptrdiff_t(row);
}

template <uint32_t Bytes>
inline void MirrorScalar(const uint8_t* source, uint8_t* destination, uint32_t count, uint32_t start)
{
    // Starts where the vector part stopped. With count 19 and start 16, destination elements 16,
    // 17 and 18 take source elements 2, 1 and 0. When start equals count nothing is left to do.
    for (uint32_t i = start; i < count; ++i)
        memcpy(destination + size_t(i) * Bytes, source + size_t(count - 1 - i) * Bytes, Bytes);
}

// Moves one element from column x of source row y to column y of destination row x.
template <uint32_t Bytes>
inline void TransposeScalar(const uint8_t* source, int32_t sourcePitch, uint8_t* destination,
                            int32_t destinationPitch, uint32_t rows, uint32_t firstColumn, uint32_t columns)
{
    // Columns below firstColumn were already written by the vector code. The outer loop runs over
    // columns so that each destination row is filled in one go.
    for (uint32_t x = firstColumn; x < columns; ++x) {
        uint8_t* out = Row(destination, destinationPitch, x);
        for (uint32_t y = 0; y < rows; ++y)
            memcpy(out + size_t(y) * Bytes, Row(source, sourcePitch, y) + size_t(x) * Bytes, Bytes);
    }
}

#if defined(__SSE2__)
// Unaligned access is required: mirrored reads start at count - 16 - i, and neither planes nor
// pitches are checked for alignment.
inline __m128i Load(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
// Reads just 8 bytes, so a block at the end of a row does not read past it.
inline __m128i Load64(const uint8_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline void Store(uint8_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
// Writes just the low 8 bytes. A strip is 8 bytes wide in the destination, so a 16-byte store
// would spill into the columns of the next strip or past the row.
inline void Store64(uint8_t* p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// Words 01234567 become 45670123, then 76540123, then 76543210. The half swap is needed because
// the two later shuffles each work within one half.
inline __m128i ReverseWords(__m128i v)
{
    v = _mm_shuffle_epi32(v, 0x4E); // swap the two halves, then reverse the words of each
    v = _mm_shufflelo_epi16(v, 0x1B);
    return _mm_shufflehi_epi16(v, 0x1B);
}

uint32_t MirrorVector8(const uint8_t* source, uint8_t* destination, uint32_t count)
{
    uint32_t i = 0;
    // Reads blocks from the end of the row while writing from its start. With count 40 the source
    // blocks begin at 24 and 8, 32 is returned, and the scalar loop fills destination 32 to 39
    // from source 7 down to 0. The loop condition also keeps count - 16 - i from going below zero.
    for (; i + 16 <= count; i += 16) {
        const __m128i v = ReverseWords(Load(source + count - 16 - i));
        // Reversing words leaves the two bytes of each word in their old order, so they are
        // swapped here to complete the byte reversal.
        Store(destination + i, _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
    }
    return i;
}

uint32_t MirrorVector16(const uint8_t* source, uint8_t* destination, uint32_t count)
{
    uint32_t i = 0;
    // No byte swap follows the word reversal here: each word is a whole element, and a chroma pair
    // must keep its inner order.
    for (; i + 8 <= count; i += 8)
        Store(destination + 2 * size_t(i), ReverseWords(Load(source + 2 * size_t(count - 8 - i))));
    return i;
}

uint32_t MirrorVector32(const uint8_t* source, uint8_t* destination, uint32_t count)
{
    uint32_t i = 0;
    // Shuffle 0x1B reverses the four pixels of the register and leaves the bytes inside each pixel
    // in order.
    for (; i + 4 <= count; i += 4)
        Store(destination + 4 * size_t(i), _mm_shuffle_epi32(Load(source + 4 * size_t(count - 4 - i)), 0x1B));
    return i;
}

// Transposes 8 x 8 byte blocks and returns the first column not done, which is width rounded down
// to a multiple of 8.
uint32_t TransposeVector8(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t width)
{
    uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        // Interleaving neighbouring rows puts the samples of one column side by side: a0 holds
        // column 0 of rows 0 and 1, then column 1 of rows 0 and 1, and so on.
        const __m128i a0 = _mm_unpacklo_epi8(Load64(Row(s, sp, 0) + x), Load64(Row(s, sp, 1) + x));
        const __m128i a1 = _mm_unpacklo_epi8(Load64(Row(s, sp, 2) + x), Load64(Row(s, sp, 3) + x));
        const __m128i a2 = _mm_unpacklo_epi8(Load64(Row(s, sp, 4) + x), Load64(Row(s, sp, 5) + x));
        const __m128i a3 = _mm_unpacklo_epi8(Load64(Row(s, sp, 6) + x), Load64(Row(s, sp, 7) + x));
        // Each column now has four rows together: b0 covers rows 0-3 of columns 0-3, b1 the same
        // rows of columns 4-7, and b2 and b3 do this for rows 4-7.
        const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
        const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
        // Joining the upper and lower four rows gives two complete columns per register: c[0]
        // holds columns 0 and 1, c[3] columns 6 and 7. The order b0, b0, b1, b1 is what makes c[k]
        // match destination rows x + 2k and x + 2k + 1.
        const __m128i c[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2),
                              _mm_unpacklo_epi32(b1, b3), _mm_unpackhi_epi32(b1, b3)};
        for (uint32_t k = 0; k < 4; ++k) {
            Store64(Row(d, dp, x + 2 * k), c[k]);
            Store64(Row(d, dp, x + 2 * k + 1), _mm_srli_si128(c[k], 8));
        }
    }
    return x;
}

// Same scheme as the byte version, but eight two-byte elements fill a whole register, so rows 0-3
// and 4-7 are gathered separately and joined at the end.
uint32_t TransposeVector16(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t width)
{
    uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        __m128i r[8];
        for (uint32_t k = 0; k < 8; ++k)
            r[k] = Load(Row(s, sp, k) + 2 * size_t(x));
        const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
        const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
        const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
        const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
        // top[k] holds rows 0-3 of column 2k in its low half and of column 2k + 1 in its high
        // half; bottom[k] holds rows 4-7 in the same layout.
        const __m128i top[4] = {_mm_unpacklo_epi32(a0, a2), _mm_unpackhi_epi32(a0, a2),
                                _mm_unpacklo_epi32(a1, a3), _mm_unpackhi_epi32(a1, a3)};
        const __m128i bottom[4] = {_mm_unpacklo_epi32(a4, a6), _mm_unpackhi_epi32(a4, a6),
                                   _mm_unpacklo_epi32(a5, a7), _mm_unpackhi_epi32(a5, a7)};
        for (uint32_t k = 0; k < 4; ++k) {
            Store(Row(d, dp, x + 2 * k), _mm_unpacklo_epi64(top[k], bottom[k]));
            Store(Row(d, dp, x + 2 * k + 1), _mm_unpackhi_epi64(top[k], bottom[k]));
        }
    }
    return x;
}

// Works on 4 x 4 pixel blocks, since four pixels fill a register. This is why the strip for
// four-byte elements is 4 rows and not 8.
uint32_t TransposeVector32(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t width)
{
    uint32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i r0 = Load(Row(s, sp, 0) + 4 * size_t(x)), r1 = Load(Row(s, sp, 1) + 4 * size_t(x));
        const __m128i r2 = Load(Row(s, sp, 2) + 4 * size_t(x)), r3 = Load(Row(s, sp, 3) + 4 * size_t(x));
        // t0 and t2 carry columns 0 and 1, t1 and t3 columns 2 and 3; pairing low halves gives the
        // even column and high halves the odd one.
        const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpackhi_epi32(r0, r1);
        const __m128i t2 = _mm_unpacklo_epi32(r2, r3), t3 = _mm_unpackhi_epi32(r2, r3);
        Store(Row(d, dp, x), _mm_unpacklo_epi64(t0, t2));
        Store(Row(d, dp, x + 1), _mm_unpackhi_epi64(t0, t2));
        Store(Row(d, dp, x + 2), _mm_unpacklo_epi64(t1, t3));
        Store(Row(d, dp, x + 3), _mm_unpackhi_epi64(t1, t3));
    }
    return x;
}
#endif

void MirrorRowOfKind(int32_t kind, const uint8_t* source, uint8_t* destination, uint32_t count)
{
    if (kind == 0)
        NvcMirrorRow32(source, destination, count);
    else if (kind == 1)
        NvcMirrorRow16(source, destination, count);
    else
        NvcMirrorRow8(source, destination, count);
}

// Width is in elements, not bytes. Each side has its own pitch, so either may be a bottom-up view,
// which adds a vertical flip to the mirror.
void MirrorPlane(const uint8_t* source, int32_t sourcePitch, uint8_t* destination, int32_t destinationPitch,
                 uint32_t width, uint32_t rows, int32_t kind)
{
    for (uint32_t y = 0; y < rows; ++y)
        MirrorRowOfKind(kind, Row(source, sourcePitch, y), Row(destination, destinationPitch, y), width);
}

// Destination row x gets source column x over `rows` rows, strips of 8 (4 for 4-byte elements)
// rows through the block transposes, the rest one element at a time.
void TransposePlane(const uint8_t* source, int32_t sourcePitch, uint8_t* destination,
                    int32_t destinationPitch, uint32_t width, uint32_t rows, int32_t kind)
{
    const uint32_t bytes = ElementBytes(kind);
    const uint32_t strip = kind == 0 ? 4 : 8;
    uint32_t y = 0;
    for (; y + strip <= rows; y += strip) {
        const uint8_t* from = Row(source, sourcePitch, y);
        // A source row index becomes a destination column index, so each strip begins y elements
        // to the right in the destination rows. With 19 rows of bytes, strips go to columns 0 and
        // 8 and the last 3 rows to column 16.
        uint8_t* to = destination + size_t(y) * bytes;
        if (kind == 0)
            NvcTransposeBlock32(from, sourcePitch, to, destinationPitch, width);
        else if (kind == 1)
            NvcTransposeBlock16(from, sourcePitch, to, destinationPitch, width);
        else
            NvcTransposeBlock8(from, sourcePitch, to, destinationPitch, width);
    }
    // The block functions process a full strip of rows regardless, so a shorter remainder has to
    // go through the scalar code with its real row count.
    if (y < rows) {
        const uint8_t* from = Row(source, sourcePitch, y);
        uint8_t* to = destination + size_t(y) * bytes;
        if (kind == 0)
            TransposeScalar<4>(from, sourcePitch, to, destinationPitch, rows - y, 0, width);
        else if (kind == 1)
            TransposeScalar<2>(from, sourcePitch, to, destinationPitch, rows - y, 0, width);
        else
            TransposeScalar<1>(from, sourcePitch, to, destinationPitch, rows - y, 0, width);
    }
}

// Formats the mirror (or the rotation) handles.
bool IsTransformableFormat(int32_t format, bool mirror)
{
    return format == 0 || (mirror && format == 2) || format == 4 || format == 5 || format == 6 ||
           format == 9 || format == 10 || format == 11;
}

} // namespace

void NvcMirrorRow8(const uint8_t* source, uint8_t* destination, uint32_t count)
{
    uint32_t start = 0;
#if defined(__SSE2__)
    // With vector routines switched off start stays 0 and the scalar loop handles the whole row,
    // giving the same result.
    if (NvcVectorRoutinesEnabled())
        start = MirrorVector8(source, destination, count);
#endif
    MirrorScalar<1>(source, destination, count, start);
}

void NvcMirrorRow16(const uint8_t* source, uint8_t* destination, uint32_t count)
{
    uint32_t start = 0;
#if defined(__SSE2__)
    if (NvcVectorRoutinesEnabled())
        start = MirrorVector16(source, destination, count);
#endif
    MirrorScalar<2>(source, destination, count, start);
}

void NvcMirrorRow32(const uint8_t* source, uint8_t* destination, uint32_t count)
{
    uint32_t start = 0;
#if defined(__SSE2__)
    if (NvcVectorRoutinesEnabled())
        start = MirrorVector32(source, destination, count);
#endif
    MirrorScalar<4>(source, destination, count, start);
}

// Source must have 8 readable rows from s, and the destination width rows with room for 8 elements
// each. With width 21 the vector code does columns 0-15 and the scalar code 16-20.
void NvcTransposeBlock8(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t width)
{
    uint32_t start = 0;
#if defined(__SSE2__)
    if (NvcVectorRoutinesEnabled())
        start = TransposeVector8(s, sp, d, dp, width);
#endif
    TransposeScalar<1>(s, sp, d, dp, 8, start, width);
}

void NvcTransposeBlock16(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t width)
{
    uint32_t start = 0;
#if defined(__SSE2__)
    if (NvcVectorRoutinesEnabled())
        start = TransposeVector16(s, sp, d, dp, width);
#endif
    TransposeScalar<2>(s, sp, d, dp, 8, start, width);
}

void NvcTransposeBlock32(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t width)
{
    uint32_t start = 0;
#if defined(__SSE2__)
    if (NvcVectorRoutinesEnabled())
        start = TransposeVector32(s, sp, d, dp, width);
#endif
    TransposeScalar<4>(s, sp, d, dp, 4, start, width);
}

void NvcRotatePlane(const uint8_t* source, int32_t sourcePitch, uint8_t* destination,
                    int32_t destinationPitch, uint32_t width, uint32_t height, int32_t degrees, int32_t kind)
{
    // Zero sizes must stop here, because height - 1 and width - 1 below would wrap around to a
    // huge row number.
    if (!source || !destination || width == 0 || height == 0)
        return;
    // Take rows ABC and DEF. At 90 the source is read as DEF, ABC, and transposing gives DA, EB,
    // FC. Otherwise the plain transpose AD, BE, CF is stored from the last row up, giving CF, BE,
    // AD. The destination has width rows, hence width - 1.
    if (degrees == 90) {
        // Clockwise: read the source bottom-up and transpose.
        TransposePlane(Row(source, sourcePitch, height - 1), -sourcePitch, destination, destinationPitch,
                       width, height, kind);
    } else {
        // Anticlockwise: transpose into the destination written bottom-up.
        TransposePlane(source, sourcePitch, Row(destination, destinationPitch, width - 1), -destinationPitch,
                       width, height, kind);
    }
}

bool NvcMirrorImage(const SNvImagePlanes* source, int32_t format, uint32_t width, uint32_t height,
                    const SNvImagePlanes* destination)
{
    if (!source || !destination)
        return false;
    // Planes are checked just for formats the switch handles; other formats go on to the default
    // case, which logs them.
    if (IsTransformableFormat(format, true) &&
        (!NvcHasImagePlanes(source, format) || !NvcHasImagePlanes(destination, format)))
        return false;
    const SNvImagePlanes& s = *source;
    const SNvImagePlanes& d = *destination;
    switch (format) {
    case 0:
    case 2: {
        // The two planar formats differ here only in chroma height: halved for 0, full for 2.
        const uint32_t chromaRows = format == 0 ? NvcHalfSize(height) : height;
        MirrorPlane(s.planes[0], s.pitches[0], d.planes[0], d.pitches[0], width, height, 2);
        MirrorPlane(s.planes[1], s.pitches[1], d.planes[1], d.pitches[1], NvcHalfSize(width), chromaRows, 2);
        MirrorPlane(s.planes[2], s.pitches[2], d.planes[2], d.pitches[2], NvcHalfSize(width), chromaRows, 2);
        return true;
    }
    case 4:
    case 5:
        MirrorPlane(s.planes[0], s.pitches[0], d.planes[0], d.pitches[0], width, height, 2);
        // Kind 1 moves each chroma pair as a unit. Mirroring these as single bytes would exchange
        // the two chroma samples.
        MirrorPlane(s.planes[1], s.pitches[1], d.planes[1], d.pitches[1], NvcHalfSize(width),
                    NvcHalfSize(height), 1);
        return true;
    case 6:
        MirrorPlane(s.planes[0], s.pitches[0], d.planes[0], d.pitches[0], width, height, 2);
        return true;
    case 9:
    case 10:
    case 11:
        // One path serves all three formats, since the four bytes of a pixel move together and
        // their channel order does not matter.
        MirrorPlane(s.planes[0], s.pitches[0], d.planes[0], d.pitches[0], width, height, 0);
        return true;
    default:
        NvcLog("Mirror image with format=%d is not supported!", format);
        return false;
    }
}

bool NvcRotateImage(const SNvImagePlanes* source, int32_t format, uint32_t width, uint32_t height,
                    const SNvImagePlanes* destination, int32_t degrees)
{
    if (!source || !destination)
        return false;
    if (degrees == 0) {
        NvcCopyImage(source, destination, format, width, height);
        return true;
    }
    // 180 is left out because it goes through NvcMirrorImage, which makes its own plane check and
    // also takes format 2.
    if (degrees != 180 && IsTransformableFormat(format, false) &&
        (!NvcHasImagePlanes(source, format) || !NvcHasImagePlanes(destination, format)))
        return false;
    // A half turn is a vertical flip plus a left-right mirror, so mirroring rows read from a
    // flipped view does it in one pass, with no transpose.
    if (degrees == 180) {
        SNvImagePlanes flipped = *source;
        NvcFlipImageView(source, format, height, &flipped);
        return NvcMirrorImage(&flipped, format, width, height, destination);
    }
    const SNvImagePlanes& s = *source;
    const SNvImagePlanes& d = *destination;
    switch (format) {
    case 0:
        NvcRotatePlane(s.planes[0], s.pitches[0], d.planes[0], d.pitches[0], width, height, degrees, 2);
        NvcRotatePlane(s.planes[1], s.pitches[1], d.planes[1], d.pitches[1], NvcHalfSize(width),
                       NvcHalfSize(height), degrees, 2);
        NvcRotatePlane(s.planes[2], s.pitches[2], d.planes[2], d.pitches[2], NvcHalfSize(width),
                       NvcHalfSize(height), degrees, 2);
        return true;
    case 4:
    case 5:
        NvcRotatePlane(s.planes[0], s.pitches[0], d.planes[0], d.pitches[0], width, height, degrees, 2);
        // Chroma turns with its own halved width and height, as pairs, so that it stays lined up
        // with the turned luma.
        NvcRotatePlane(s.planes[1], s.pitches[1], d.planes[1], d.pitches[1], NvcHalfSize(width),
                       NvcHalfSize(height), degrees, 1);
        return true;
    case 6:
        NvcRotatePlane(s.planes[0], s.pitches[0], d.planes[0], d.pitches[0], width, height, degrees, 2);
        return true;
    case 9:
    case 10:
    case 11:
        NvcRotatePlane(s.planes[0], s.pitches[0], d.planes[0], d.pitches[0], width, height, degrees, 0);
        return true;
    default:
        NvcLog("Rotate image with format=%d is not supported!", format);
        return false;
    }
}

bool NvcTransformImage(const SNvImagePlanes* source, int32_t format, uint32_t width, uint32_t height,
                       const SNvImagePlanes* destination, bool mirror, bool flip, int32_t degrees)
{
    if (!source || !destination)
        return false;
    // Flips are applied to local descriptors, so the caller's source and destination descriptors
    // stay as they were.
    SNvImagePlanes from = *source;
    if (flip)
        NvcFlipImageView(source, format, height, &from);
    SNvImagePlanes to = *destination;
    switch (degrees) {
    case 90:
        if (!mirror)
            return NvcRotateImage(&from, format, width, height, destination, 90);
        // Mirroring before a clockwise turn equals flipping the result vertically. Rows ABC, DEF
        // should give FC, EB, DA, which is DA, EB, FC stored bottom-up. The row count passed is
        // width, because the turned image has width rows.
        NvcFlipImageView(destination, format, width, &to);
        return NvcRotateImage(&from, format, width, height, &to, 90);
    case 180:
        // The flip half of the half turn is done by writing bottom-up, which leaves just the
        // left-right mirror.
        NvcFlipImageView(destination, format, height, &to);
        if (!mirror)
            return NvcMirrorImage(&from, format, width, height, &to);
        // The requested mirror and the one inside the half turn cancel out, so only the vertical
        // flip through the destination view remains.
        NvcCopyImage(&from, &to, format, width, height);
        return true;
    case 270:
        if (!mirror)
            return NvcRotateImage(&from, format, width, height, destination, 270);
        // Mirror followed by 270 is a plain transpose: ABC, DEF gives AD, BE, CF. The 90 path
        // reads its source bottom-up, so flipping the view first cancels that. If flip was also
        // asked for, this second flip undoes the first.
        NvcFlipImageView(&from, format, height, &from);
        return NvcRotateImage(&from, format, width, height, destination, 90);
    // Angles other than 90, 180 and 270 count as no rotation, leaving the mirror or a copy, with
    // any flip already in the source view.
    default:
        if (mirror)
            return NvcMirrorImage(&from, format, width, height, destination);
        NvcCopyImage(&from, destination, format, width, height);
        return true;
    }
}

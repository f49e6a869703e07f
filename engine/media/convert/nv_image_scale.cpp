/*
 * Resizes images plane by plane with bilinear filtering. Positions are 16.16 fixed point: the
 * upper half is a source index, the lower half the weight of the next element. NvcScaleImage
 * chooses the planes, their sizes and element kinds; NvcScalePlaneBilinear derives the steps,
 * builds the column tables once and produces each destination row from a horizontal pass and a
 * vertical blend. If the height grows, resampled source rows are cached; otherwise the vertical
 * blend comes first. SSE2 loops take the leading blocks and scalar loops finish with matching
 * arithmetic.
 */
#include "engine/media/convert/nv_image_scale.h"

#include "engine/media/convert/nv_image_convert_context.h"

#include <cstddef>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The kind codes are the same as in NvcCopyPlaneRows, which receives them unchanged for equal-size
// planes.
inline uint32_t ElementBytes(int32_t kind)
{
    return kind == 0 ? 4 : kind == 1 ? 2 : 1;
}

// Bytes of a row buffer: the row rounded up to a multiple of 64.
inline size_t RowBufferBytes(uint32_t bytes)
{
    return (size_t(bytes) + 63) & ~size_t(63);
}

// Row buffers and column tables up to this size live on the stack; larger ones (4K RGBA and up) take the
// heap, so a thread with a small stack can still scale them.
constexpr size_t kStackRowBytes = 65536;

// The grouped form, as the vector code computes it (pmulhrsw-like rounding of half the fraction).
inline uint8_t BlendGrouped(int a, int b, uint32_t fraction)
{
    // Halving the fraction keeps it within a signed 16-bit lane, at the cost of its lowest bit.
    // For a = 10, b = 20 and fraction 32768 the product is 10 * 4 * 16384 >> 16 = 10, and (10 + 1)
    // >> 1 = 5 gives 15. Falling values rely on the right shift being arithmetic.
    const int product = ((b - a) * 4 * int(fraction >> 1)) >> 16;
    return uint8_t(a + ((product + 1) >> 1));
}

// The tail form for the elements after the last full group.
inline uint8_t BlendTail(int a, int b, uint32_t fraction)
{
    // Uses the full fraction, so it can differ from the grouped form: a = 0, b = 255 and fraction
    // 129 give 1 here but 0 there. Which form an element gets is therefore part of the output.
    return uint8_t(a + (((b - a) * int(fraction) + 32768) >> 16));
}

template <uint32_t Bytes, uint32_t Group>
void FilterCols(const uint8_t* source, uint32_t count, uint32_t start, uint32_t step, uint8_t* destination)
{
    // With Group 16 and 20 elements, the first 16 use the grouped form and the last 4 the tail
    // form. FilterColsTable splits rows the same way and has to keep doing so for the results to
    // match.
    const uint32_t grouped = count / Group * Group;
    uint32_t x = start;
    for (uint32_t i = 0; i < count; ++i, x += step) {
        const uint32_t column = x >> 16;
        const uint32_t fraction = x & 0xFFFF;
        const uint8_t* a = source + size_t(column) * Bytes;
        uint8_t* out = destination + size_t(i) * Bytes;
        if (fraction == 0) {
            // On (or exactly at) a source element: the neighbour has no weight and is not read.
            for (uint32_t c = 0; c < Bytes; ++c)
                out[c] = a[c];
            continue;
        }
        // The caller guarantees that this neighbour exists whenever the fraction is not zero;
        // nothing here checks the source length.
        const uint8_t* b = a + Bytes;
        if (i < grouped) {
            for (uint32_t c = 0; c < Bytes; ++c)
                out[c] = BlendGrouped(a[c], b[c], fraction);
        } else {
            for (uint32_t c = 0; c < Bytes; ++c)
                out[c] = BlendTail(a[c], b[c], fraction);
        }
    }
}

// Column positions of one plane, the same for every row: byte offsets of the two neighbours (the
// same offset where the fraction is 0, so the right neighbour is never read), the fraction, and half
// the fraction as a 16-bit lane value for the grouped form.
struct SColumns
{
    // Byte offsets rather than element indices, so the filter loops need no multiplication.
    uint32_t* left;
    uint32_t* right;
    uint32_t* fraction;
    int16_t* half;
    // Leading columns whose left neighbour is not the row's last element: there the two neighbours
    // can be read as one 16-bit word (where the fraction is 0 the second byte has no weight).
    uint32_t pairReadable;
};

// 14 bytes per column. The four arrays lie back to back with the 16-bit one last, so they are all
// aligned as long as the memory is aligned for uint32_t.
constexpr size_t kColumnBytes = 3 * sizeof(uint32_t) + sizeof(int16_t);

void BuildColumns(uint32_t count, uint32_t start, uint32_t step, uint32_t bytes, uint32_t sourceCount,
                  uint8_t* memory, SColumns* columns)
{
    // The count stands for "no limit found yet"; the loop lowers it once at most.
    columns->pairReadable = count;
    columns->left = reinterpret_cast<uint32_t*>(memory);
    columns->right = columns->left + count;
    columns->fraction = columns->right + count;
    columns->half = reinterpret_cast<int16_t*>(columns->fraction + count);
    uint32_t x = start;
    for (uint32_t i = 0; i < count; ++i, x += step) {
        const uint32_t fraction = x & 0xFFFF;
        columns->left[i] = (x >> 16) * bytes;
        // A column exactly on the last source element has fraction 0, and repeating the left
        // offset keeps the branch-free loops from reading past the row.
        columns->right[i] = fraction ? columns->left[i] + bytes : columns->left[i];
        columns->fraction[i] = fraction;
        // At most 32767, so it stays positive as a signed lane for _mm_mulhi_epi16.
        columns->half[i] = int16_t(fraction >> 1);
        // Positions never decrease, so the first column whose left neighbour is the last element
        // ends the usable prefix. A source of one element gives 0, which rules out pair reads
        // altogether.
        if ((x >> 16) + 1 >= sourceCount && columns->pairReadable == count)
            columns->pairReadable = i;
    }
}

#if defined(__SSE2__)
// a + ((((b - a) * 4 * half) >> 16) + 1) >> 1 on 16-bit lanes.
inline __m128i BlendGroupedLanes(__m128i a, __m128i b, __m128i half)
{
    // The difference times 4 stays within 1020 either way and fits a signed lane. Taking the high
    // half of the product equals the >> 16 in BlendGrouped, and the arithmetic shift below keeps
    // the sign.
    const __m128i product = _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(b, a), 2), half);
    return _mm_add_epi16(a, _mm_srai_epi16(_mm_add_epi16(product, _mm_set1_epi16(1)), 1));
}

// One-byte elements, eight at a time; returns where the scalar loop goes on.
uint32_t FilterGroupedVector8(const uint8_t* s, uint32_t grouped, const SColumns& c, uint8_t* d)
{
    // Past this limit a two-byte read would touch memory beyond the row, so those columns go to
    // the loop with separate offsets.
    const uint32_t paired = grouped < c.pairReadable ? grouped : c.pairReadable;
    const __m128i lowByte = _mm_set1_epi16(0x00FF);
    auto word = [s](uint32_t offset) {
        uint16_t v;
        // memcpy allows a load from any byte offset, odd ones included.
        memcpy(&v, s + offset, 2);
        return int16_t(v);
    };
    uint32_t i = 0;
    for (; i + 8 <= paired; i += 8) {
        const uint32_t* l = c.left + i;
        const __m128i pairs = _mm_setr_epi16(word(l[0]), word(l[1]), word(l[2]), word(l[3]), word(l[4]),
                                             word(l[5]), word(l[6]), word(l[7]));
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.half + i));
        // On little-endian x86 the low byte of each word is the left neighbour and the high byte
        // the right one.
        const __m128i blended = BlendGroupedLanes(_mm_and_si128(pairs, lowByte), _mm_srli_epi16(pairs, 8), h);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(blended, blended));
    }
    // Handles the columns near the row's end through separate left and right offsets. It may stop
    // short of the grouped count: with 32 grouped columns and 31 pair-readable, the first loop
    // ends at 24, this one cannot start, and the caller's scalar loop does the last 8 with the
    // same formula.
    for (; i + 16 <= grouped; i += 16) {
        const uint32_t* l = c.left + i;
        const uint32_t* r = c.right + i;
        const __m128i a0 =
            _mm_setr_epi16(s[l[0]], s[l[1]], s[l[2]], s[l[3]], s[l[4]], s[l[5]], s[l[6]], s[l[7]]);
        const __m128i b0 =
            _mm_setr_epi16(s[r[0]], s[r[1]], s[r[2]], s[r[3]], s[r[4]], s[r[5]], s[r[6]], s[r[7]]);
        const __m128i a1 =
            _mm_setr_epi16(s[l[8]], s[l[9]], s[l[10]], s[l[11]], s[l[12]], s[l[13]], s[l[14]], s[l[15]]);
        const __m128i b1 =
            _mm_setr_epi16(s[r[8]], s[r[9]], s[r[10]], s[r[11]], s[r[12]], s[r[13]], s[r[14]], s[r[15]]);
        const __m128i h0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.half + i));
        const __m128i h1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.half + i + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                         _mm_packus_epi16(BlendGroupedLanes(a0, b0, h0), BlendGroupedLanes(a1, b1, h1)));
    }
    return i;
}

// Two-byte elements (chroma pairs), eight at a time.
uint32_t FilterGroupedVector16(const uint8_t* s, uint32_t grouped, const SColumns& c, uint8_t* d)
{
    const __m128i zero = _mm_setzero_si128();
    auto word = [s](uint32_t offset) {
        uint16_t v;
        memcpy(&v, s + offset, 2);
        return int16_t(v);
    };
    uint32_t i = 0;
    for (; i + 8 <= grouped; i += 8) {
        const uint32_t* l = c.left + i;
        const uint32_t* r = c.right + i;
        const __m128i a = _mm_setr_epi16(word(l[0]), word(l[1]), word(l[2]), word(l[3]), word(l[4]),
                                         word(l[5]), word(l[6]), word(l[7]));
        // Where the fraction is 0 this loads the left element again, so the last element of the
        // row is never overrun.
        const __m128i b = _mm_setr_epi16(word(r[0]), word(r[1]), word(r[2]), word(r[3]), word(r[4]),
                                         word(r[5]), word(r[6]), word(r[7]));
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.half + i));
        // Each element's fraction serves both of its bytes.
        const __m128i hLow = _mm_unpacklo_epi16(h, h), hHigh = _mm_unpackhi_epi16(h, h);
        const __m128i low = BlendGroupedLanes(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), hLow);
        const __m128i high = BlendGroupedLanes(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), hHigh);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * size_t(i)), _mm_packus_epi16(low, high));
    }
    return i;
}

// Four-byte elements, four at a time.
uint32_t FilterGroupedVector32(const uint8_t* s, uint32_t grouped, const SColumns& c, uint8_t* d)
{
    const __m128i zero = _mm_setzero_si128();
    auto load32 = [s](uint32_t offset) {
        int32_t v;
        memcpy(&v, s + offset, 4);
        return v;
    };
    uint32_t i = 0;
    for (; i + 4 <= grouped; i += 4) {
        const uint32_t* l = c.left + i;
        const uint32_t* r = c.right + i;
        const __m128i a = _mm_setr_epi32(load32(l[0]), load32(l[1]), load32(l[2]), load32(l[3]));
        const __m128i b = _mm_setr_epi32(load32(r[0]), load32(r[1]), load32(r[2]), load32(r[3]));
        const int16_t* h = c.half + i;
        // Each column's half fraction is repeated four times, once for each byte of its element,
        // after the bytes are widened to 16-bit lanes.
        const __m128i hLow = _mm_setr_epi16(h[0], h[0], h[0], h[0], h[1], h[1], h[1], h[1]);
        const __m128i hHigh = _mm_setr_epi16(h[2], h[2], h[2], h[2], h[3], h[3], h[3], h[3]);
        const __m128i low = BlendGroupedLanes(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), hLow);
        const __m128i high = BlendGroupedLanes(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), hHigh);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * size_t(i)), _mm_packus_epi16(low, high));
    }
    return i;
}
#endif

// The same values as FilterCols, from precomputed columns and without branches in the loops.
template <uint32_t Bytes, uint32_t Group>
void FilterColsTable(const uint8_t* source, uint32_t count, const SColumns& columns, uint8_t* destination)
{
    // The boundary depends only on the count, not on whether vector code runs, so switching the
    // vector routines off leaves the choice between the two blend forms unchanged.
    const uint32_t grouped = count / Group * Group;
    uint32_t i = 0;
#if defined(__SSE2__)
    if (NvcVectorRoutinesEnabled()) {
        if (Bytes == 1)
            i = FilterGroupedVector8(source, grouped, columns, destination);
        else if (Bytes == 2)
            i = FilterGroupedVector16(source, grouped, columns, destination);
        else if (Bytes == 4)
            i = FilterGroupedVector32(source, grouped, columns, destination);
    }
#endif
    // Picks up where the vector routine stopped, or does the whole grouped part when none ran. It
    // must use the halved fraction, as the vector lanes do.
    for (; i < grouped; ++i) {
        const uint8_t* a = source + columns.left[i];
        const uint8_t* b = source + columns.right[i];
        const int half = columns.half[i];
        for (uint32_t c = 0; c < Bytes; ++c) {
            const int product = ((int(b[c]) - int(a[c])) * 4 * half) >> 16;
            destination[i * Bytes + c] = uint8_t(a[c] + ((product + 1) >> 1));
        }
    }
    for (; i < count; ++i) {
        const uint8_t* a = source + columns.left[i];
        const uint8_t* b = source + columns.right[i];
        for (uint32_t c = 0; c < Bytes; ++c)
            destination[i * Bytes + c] = BlendTail(a[c], b[c], columns.fraction[i]);
    }
}

// Each group makes 16 output bytes: 4 x 4, 2 x 8 or 1 x 16. The group sizes have to match those in
// the NvcScaleFilterCols functions, or the two would give different bytes.
void FilterColsOfKind(int32_t kind, const uint8_t* source, uint32_t count, const SColumns& columns,
                      uint8_t* destination)
{
    if (kind == 0)
        FilterColsTable<4, 4>(source, count, columns, destination);
    else if (kind == 1)
        FilterColsTable<2, 8>(source, count, columns, destination);
    else
        FilterColsTable<1, 16>(source, count, columns, destination);
}

// Step and start of one axis.
void AxisStep(uint32_t sourceSize, uint32_t destinationSize, uint32_t* step, uint32_t* start)
{
    // A single source element gets step 0, so every position stays on it. Enlarging maps first to
    // first and stops just short of the last element: 4 to 8 gives step 196607 / 7 = 28086 and a
    // final position of 196602, between elements 2 and 3. Otherwise samples sit at the centres of
    // equal source spans: 8 to 4 gives step 131072 and start 32768, that is 0.5, 2.5, 4.5 and 6.5.
    // Neither case passes the last element, which the unchecked column reads depend on.
    if (sourceSize <= 1) {
        *step = 0;
        *start = 0;
    } else if (sourceSize < destinationSize) {
        *step = uint32_t((uint64_t(sourceSize) * 65536 - 65537) / (destinationSize - 1));
        *start = 0;
    } else {
        *step = uint32_t(uint64_t(sourceSize) * 65536 / destinationSize);
        *start = *step / 2 - 32768;
    }
}

} // namespace

// Must list the same formats as the switch in NvcScaleImage, which uses this to decide whether
// plane pointers are checked.
bool NvcIsScalablePixFmt(int32_t format)
{
    return format == 0 || format == 4 || format == 5 || format == 6 || format == 9 || format == 10 ||
           format == 11;
}

// Computes positions as it goes instead of using column tables. The source must hold the element
// after each position that has a non-zero fraction.
void NvcScaleFilterCols8(const uint8_t* s, uint32_t count, uint32_t start, uint32_t step, uint8_t* d)
{
    FilterCols<1, 16>(s, count, start, step, d);
}

// The two bytes of an element share one position and are blended separately, so interleaved
// samples never mix.
void NvcScaleFilterCols16(const uint8_t* s, uint32_t count, uint32_t start, uint32_t step, uint8_t* d)
{
    FilterCols<2, 8>(s, count, start, step, d);
}

void NvcScaleFilterCols32(const uint8_t* s, uint32_t count, uint32_t start, uint32_t step, uint8_t* d)
{
    FilterCols<4, 4>(s, count, start, step, d);
}

void NvcInterpolateRow(const uint8_t* first, ptrdiff_t secondOffset, uint32_t byteCount, uint32_t weight,
                       uint8_t* destination)
{
    // The second row is not read in this case, and memmove allows the destination to be the first
    // row itself.
    if (weight == 0) {
        memmove(destination, first, byteCount);
        return;
    }
    const uint8_t* second = first + secondOffset;
    uint32_t start = 0;
#if defined(__SSE2__)
    if (NvcVectorRoutinesEnabled()) {
        // Only a shortcut: (128a + 128b + 128) >> 8 equals (a + b + 1) >> 1, the rounding that
        // _mm_avg_epu8 performs.
        if (weight == 128) {
            for (; start + 16 <= byteCount; start += 16) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + start));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + start));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + start), _mm_avg_epu8(a, b));
            }
        } else {
            const __m128i zero = _mm_setzero_si128();
            const __m128i keepLanes = _mm_set1_epi16(int16_t(256 - weight));
            const __m128i weightLanes = _mm_set1_epi16(int16_t(weight));
            const __m128i round = _mm_set1_epi16(128);
            for (; start + 16 <= byteCount; start += 16) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + start));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + start));
                auto blend = [&](__m128i x, __m128i y) {
                    // The largest sum with rounding is 255 * 256 + 128 = 65408. It fits 16 bits
                    // only as an unsigned value, so the shift that follows has to be logical.
                    const __m128i sum =
                        _mm_add_epi16(_mm_mullo_epi16(x, keepLanes), _mm_mullo_epi16(y, weightLanes));
                    return _mm_srli_epi16(_mm_add_epi16(sum, round), 8);
                };
                const __m128i low = blend(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
                const __m128i high = blend(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + start),
                                 _mm_packus_epi16(low, high));
            }
        }
    }
#endif
    if (weight == 128) {
        for (uint32_t i = start; i < byteCount; ++i)
            destination[i] = uint8_t((uint32_t(first[i]) + second[i] + 1) >> 1);
        return;
    }
    // The weights add up to 256: 10 and 20 with weight 64 give (1920 + 1280 + 128) >> 8 = 13. This
    // loop also covers the bytes left after the last full block of 16.
    const uint32_t keep = 256 - weight;
    for (uint32_t i = start; i < byteCount; ++i)
        destination[i] = uint8_t((uint32_t(first[i]) * keep + uint32_t(second[i]) * weight + 128) >> 8);
}

void NvcScalePlaneBilinear(const uint8_t* source, int32_t sourcePitch, uint32_t sourceWidth,
                           uint32_t sourceHeight, uint8_t* destination, int32_t destinationPitch,
                           uint32_t destinationWidth, uint32_t destinationHeight, int32_t kind)
{
    // Returns silently and leaves the destination as it was. The size limit keeps the 16.16
    // positions within 32 bits.
    if (!source || !destination || sourceWidth == 0 || sourceHeight == 0 || destinationWidth == 0 ||
        destinationHeight == 0 || sourceWidth >= 65536 || sourceHeight >= 65536 ||
        destinationWidth >= 65536 || destinationHeight >= 65536)
        return;
    if (sourceWidth == destinationWidth && sourceHeight == destinationHeight) {
        NvcCopyPlaneRows(source, sourcePitch, destination, destinationPitch, sourceWidth, sourceHeight, kind);
        return;
    }
    const uint32_t bytes = ElementBytes(kind);
    uint32_t xStep, xStart, yStep, yStart;
    AxisStep(sourceWidth, destinationWidth, &xStep, &xStart);
    AxisStep(sourceHeight, destinationHeight, &yStep, &yStart);
    // The highest vertical position allowed, exactly on the last source row.
    const uint32_t lastRow = (sourceHeight - 1) * 65536u;
    if (yStart > lastRow)
        yStart = lastRow;
    auto sourceRow = [&](uint32_t row) { return source + ptrdiff_t(sourcePitch) * ptrdiff_t(row); };
    auto destinationRow = [&](uint32_t row) {
        return destination + ptrdiff_t(destinationPitch) * ptrdiff_t(row);
    };

    // Only the height decides the strategy. Without enlarging, one buffer holds a blended row of
    // source width; with it, two buffers hold resampled rows of destination width.
    const bool enlarging = sourceHeight < destinationHeight;
    const size_t rowBytes = RowBufferBytes((enlarging ? destinationWidth : sourceWidth) * bytes);
    const size_t columnBytes = RowBufferBytes(uint32_t(destinationWidth * kColumnBytes));
    // Scaling four-byte elements from 1920x1080 to 3840x2160 needs 2 * 15360 + 53760 = 84480 bytes
    // and takes the heap; the opposite direction needs 15360 + 26880 = 42240 and stays on the
    // stack.
    const size_t needed = rowBytes * (enlarging ? 2 : 1) + columnBytes;
    alignas(64) uint8_t stackRows[kStackRowBytes];
    std::unique_ptr<uint8_t[]> heapRows;
    uint8_t* rows = stackRows;
    if (needed > sizeof(stackRows)) {
        heapRows.reset(new (std::nothrow) uint8_t[needed]);
        if (!heapRows) {
            NvcLog("Out of memory scaling a plane of width %u.", sourceWidth);
            return;
        }
        rows = heapRows.get();
    }
    SColumns columns;
    // The tables follow the row buffers. Row sizes are multiples of 64, so the alignment of the
    // block carries over to the tables.
    BuildColumns(destinationWidth, xStart, xStep, bytes, sourceWidth, rows + rowBytes * (enlarging ? 2 : 1),
                 &columns);

    uint32_t y = yStart;
    if (!enlarging) {
        // Blend the two source rows first, then resample once per destination row.
        for (uint32_t row = 0; row < destinationHeight; ++row) {
            const uint32_t integer = y >> 16;
            // Only the top 8 bits of the fraction are used, giving the 0 to 255 weight that
            // NvcInterpolateRow expects.
            const uint32_t weight = (y >> 8) & 0xFF;
            // On the last source row the offset is 0, so the row is blended with itself instead of
            // with memory below the plane.
            const ptrdiff_t next = integer + 1 < sourceHeight ? ptrdiff_t(sourcePitch) : 0;
            NvcInterpolateRow(sourceRow(integer), next, sourceWidth * bytes, weight, rows);
            FilterColsOfKind(kind, rows, destinationWidth, columns, destinationRow(row));
            // Comparing the remaining distance avoids computing y + yStep where it could wrap, and
            // y never passes lastRow.
            y = (lastRow - y < yStep) ? lastRow : y + yStep;
        }
        return;
    }

    // Enlarging: keep source rows y / 65536 and the one below resampled, each resampled once.
    uint8_t* buffers[2] = {rows, rows + rowBytes};
    // -1 marks an empty slot; the 64-bit type lets it sit beside row indices without a clash.
    int64_t held[2] = {-1, -1};
    auto hold = [&](int slot, uint32_t sourceRowIndex) {
        FilterColsOfKind(kind, sourceRow(sourceRowIndex), destinationWidth, columns, buffers[slot]);
        held[slot] = sourceRowIndex;
    };
    for (uint32_t row = 0; row < destinationHeight; ++row) {
        const uint32_t top = y >> 16;
        // A source one row high has no row below, so both slots end up holding row 0.
        const uint32_t bottom = top + 1 < sourceHeight ? top + 1 : top;
        // As y advances, the old bottom row becomes the top row and is reused where it lies. Going
        // from 4 to 8 rows, the top rows are 0, 0, 0, 1, 1, 2, 2, 2, and only four horizontal
        // passes are made.
        int topSlot = held[0] == int64_t(top) ? 0 : held[1] == int64_t(top) ? 1 : -1;
        if (topSlot < 0) {
            // The buffer that does not hold the bottom row takes the top row.
            topSlot = held[0] == int64_t(bottom) ? 1 : 0;
            hold(topSlot, top);
        }
        const int bottomSlot = 1 - topSlot;
        if (held[bottomSlot] != int64_t(bottom))
            hold(bottomSlot, bottom);
        const uint32_t weight = (y >> 8) & 0xFF;
        // The offset is negative when the top row sits in the second slot. Both slots belong to
        // one allocation, so the pointer difference is well defined.
        NvcInterpolateRow(buffers[topSlot], buffers[bottomSlot] - buffers[topSlot], destinationWidth * bytes,
                          weight, destinationRow(row));
        y = (lastRow - y < yStep) ? lastRow : y + yStep;
    }
}

bool NvcScaleImage(SNvImageConvertContext* /*context*/, const SNvImagePlanes* source, int32_t format,
                   uint32_t sourceWidth, uint32_t sourceHeight, const SNvImagePlanes* destination,
                   uint32_t destinationWidth, uint32_t destinationHeight)
{
    if (!source || !destination)
        return false;
    // Other formats skip the plane check and reach the switch below, where they get the message
    // about the format.
    if (NvcIsScalablePixFmt(format) &&
        (!NvcHasImagePlanes(source, format) || !NvcHasImagePlanes(destination, format)))
        return false;
    // Positions are 16.16 fixed point in 32 bits: integer parts must stay 16-bit.
    if (sourceWidth >= 65536 || sourceHeight >= 65536 || destinationWidth >= 65536 ||
        destinationHeight >= 65536) {
        NvcLog("Scaling image of %ux%u to %ux%u is not supported!", sourceWidth, sourceHeight,
               destinationWidth, destinationHeight);
        return false;
    }
    auto plane = [&](int index, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh, int32_t kind) {
        NvcScalePlaneBilinear(source->planes[index], source->pitches[index], sw, sh,
                              destination->planes[index], destination->pitches[index], dw, dh, kind);
    };
    switch (format) {
    case 0:
        plane(0, sourceWidth, sourceHeight, destinationWidth, destinationHeight, 2);
        // Chroma sizes round up on both sides, so 1919x1079 luma goes with 960x540 chroma. Each
        // plane gets its own steps from its own sizes.
        plane(1, NvcHalfSize(sourceWidth), NvcHalfSize(sourceHeight), NvcHalfSize(destinationWidth),
              NvcHalfSize(destinationHeight), 2);
        plane(2, NvcHalfSize(sourceWidth), NvcHalfSize(sourceHeight), NvcHalfSize(destinationWidth),
              NvcHalfSize(destinationHeight), 2);
        return true;
    case 4:
    case 5:
        plane(0, sourceWidth, sourceHeight, destinationWidth, destinationHeight, 2);
        // Kind 1 moves each two-byte chroma pair as one element, so both samples take the same
        // position and are not blended with each other.
        plane(1, NvcHalfSize(sourceWidth), NvcHalfSize(sourceHeight), NvcHalfSize(destinationWidth),
              NvcHalfSize(destinationHeight), 1);
        return true;
    case 6:
        plane(0, sourceWidth, sourceHeight, destinationWidth, destinationHeight, 2);
        return true;
    case 9:
    case 10:
    case 11:
        // One plane of four-byte elements; all four bytes are filtered alike, so their order
        // within the element does not matter.
        plane(0, sourceWidth, sourceHeight, destinationWidth, destinationHeight, 0);
        return true;
    default:
        NvcLog("Direct scaling for pixel format %d is not supported!", format);
        return false;
    }
}

/*
 * Rearranges 8-bit samples between image layouts of the same size, row by row and without shared
 * state. Planar and semi-planar sources pass their luma to NvcCopyImage before their chroma is
 * moved here, while packed 4:2:2 sources are split into luma and chroma in one walk over the rows.
 * Where chroma loses vertical resolution, the upper row of each pair supplies it and the lower
 * row's values are dropped, not averaged. Callers must supply pointers, pitches and sizes that fit
 * the layout in question.
 */
#include "engine/media/convert/nv_layout_convert.h"

#include "engine/media/convert/nv_image_convert_context.h"

#include <cstddef>
#include <cstring>
#include <utility>

namespace {

// Both factors are signed and pointer-sized, so a negative pitch walks towards lower addresses:
// pitch -1920 and row 2 give -3840 bytes. Multiplying int32_t by uint32_t directly would turn the
// pitch into a large unsigned number.
inline uint8_t* Row(uint8_t* base, int32_t pitch, uint32_t row)
{
    return base + ptrdiff_t(pitch) * ptrdiff_t(row);
}

inline const uint8_t* Row(const uint8_t* base, int32_t pitch, uint32_t row)
{
    return base + ptrdiff_t(pitch) * ptrdiff_t(row);
}

// The temporary descriptors have just plane 0 filled in, so the chroma planes, whose layouts
// differ between source and destination, stay out of the copy.
void CopyLumaPlane(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                   uint32_t height)
{
    SNvImagePlanes from{}, to{};
    from.planes[0] = source->planes[0];
    from.pitches[0] = source->pitches[0];
    to.planes[0] = destination->planes[0];
    to.pitches[0] = destination->pitches[0];
    NvcCopyImage(&from, &to, 6, width, height);
}

// Y of a packed 4:2:2 row (luma at byte offset `lumaOffset` of every 2-byte step) for width pixels.
inline void PackedLuma(const uint8_t* packed, int lumaOffset, uint8_t* y, uint32_t width)
{
    for (uint32_t x = 0; x < width; ++x)
        y[x] = packed[2 * x + uint32_t(lumaOffset)];
}

} // namespace

void NvcYuv420PToNv12(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                      uint32_t height, bool nv21)
{
    CopyLumaPlane(source, destination, width, height);
    const uint32_t cw = NvcHalfSize(width), ch = NvcHalfSize(height);
    for (uint32_t i = 0; i < ch; ++i) {
        const uint8_t* u = Row(source->planes[1], source->pitches[1], i);
        const uint8_t* v = Row(source->planes[2], source->pitches[2], i);
        // Exchanging the source pointers lets the same loop write V before U for NV21.
        if (nv21)
            std::swap(u, v);
        uint8_t* out = Row(destination->planes[1], destination->pitches[1], i);
        for (uint32_t x = 0; x < cw; ++x) {
            out[2 * x] = u[x];
            out[2 * x + 1] = v[x];
        }
    }
}

void NvcNv12ToYuv420P(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                      uint32_t height, bool nv21)
{
    CopyLumaPlane(source, destination, width, height);
    const uint32_t cw = NvcHalfSize(width), ch = NvcHalfSize(height);
    for (uint32_t i = 0; i < ch; ++i) {
        const uint8_t* in = Row(source->planes[1], source->pitches[1], i);
        uint8_t* u = Row(destination->planes[1], destination->pitches[1], i);
        uint8_t* v = Row(destination->planes[2], destination->pitches[2], i);
        // The first byte of an NV21 pair is V, so the destinations are exchanged to bring it to
        // plane 2.
        if (nv21)
            std::swap(u, v);
        for (uint32_t x = 0; x < cw; ++x) {
            u[x] = in[2 * x];
            v[x] = in[2 * x + 1];
        }
    }
}

void NvcSwapNv12Chroma(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                       uint32_t height)
{
    CopyLumaPlane(source, destination, width, height);
    const uint32_t cw = NvcHalfSize(width), ch = NvcHalfSize(height);
    for (uint32_t i = 0; i < ch; ++i) {
        const uint8_t* in = Row(source->planes[1], source->pitches[1], i);
        uint8_t* out = Row(destination->planes[1], destination->pitches[1], i);
        for (uint32_t x = 0; x < cw; ++x) {
            // Both bytes are held before either is written, so the swap also works when input and
            // output chroma rows are the same memory.
            const uint8_t a = in[2 * x], b = in[2 * x + 1];
            out[2 * x] = b;
            out[2 * x + 1] = a;
        }
    }
}

void NvcDeinterleavePackedRows(const SNvImagePlanes* source, const SNvImagePlanes* destination,
                               uint32_t width, uint32_t height)
{
    const uint32_t cw = NvcHalfSize(width);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = Row(source->planes[0], source->pitches[0], y);
        PackedLuma(in, 0, Row(destination->planes[0], destination->pitches[0], y), width);
        // Odd rows end after their luma. An odd height ends on an even index and still gets its
        // chroma: with height 5, row 4 fills chroma row 2.
        if (y % 2 != 0)
            continue;
        uint8_t* u = Row(destination->planes[1], destination->pitches[1], y / 2);
        uint8_t* v = Row(destination->planes[2], destination->pitches[2], y / 2);
        for (uint32_t x = 0; x < cw; ++x) {
            // Four bytes hold Y, U, Y, V for two pixels. A source row must contain whole groups
            // even for an odd width: cw = 3 reads up to byte 11.
            u[x] = in[4 * x + 1];
            v[x] = in[4 * x + 3];
        }
    }
}

namespace {

// firstChroma is the byte position, 1 or 3, of the sample stored first in each output pair; the
// other position follows from it, so 1 gives U V and 3 gives V U.
void YuyvToSemiPlanar(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                      uint32_t height, int firstChroma)
{
    const uint32_t cw = NvcHalfSize(width);
    const int secondChroma = firstChroma == 1 ? 3 : 1;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = Row(source->planes[0], source->pitches[0], y);
        PackedLuma(in, 0, Row(destination->planes[0], destination->pitches[0], y), width);
        if (y % 2 != 0)
            continue;
        uint8_t* out = Row(destination->planes[1], destination->pitches[1], y / 2);
        for (uint32_t x = 0; x < cw; ++x) {
            out[2 * x] = in[4 * x + uint32_t(firstChroma)];
            out[2 * x + 1] = in[4 * x + uint32_t(secondChroma)];
        }
    }
}

} // namespace

void NvcYuyvToNv12(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                   uint32_t height)
{
    YuyvToSemiPlanar(source, destination, width, height, 1);
}

void NvcYuyvToNv21(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                   uint32_t height)
{
    YuyvToSemiPlanar(source, destination, width, height, 3);
}

void NvcYuyvToSemiPlanar(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                         uint32_t height, bool nv21)
{
    if (nv21)
        NvcYuyvToNv21(source, destination, width, height);
    else
        NvcYuyvToNv12(source, destination, width, height);
}

void NvcYuv422PToYuv420P(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                         uint32_t height)
{
    CopyLumaPlane(source, destination, width, height);
    const uint32_t cw = NvcHalfSize(width), ch = NvcHalfSize(height);
    // Source chroma has half the width but full height, so output row i copies source row 2 * i;
    // with height 5 the last copy takes row 4. memcpy requires that the rows do not overlap.
    for (int plane = 1; plane <= 2; ++plane)
        for (uint32_t i = 0; i < ch; ++i)
            memcpy(Row(destination->planes[plane], destination->pitches[plane], i),
                   Row(source->planes[plane], source->pitches[plane], 2 * i), cw);
}

void NvcUyvyRowsToYuv420P(const uint8_t* row0, const uint8_t* row1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                          uint8_t* v, uint32_t width)
{
    PackedLuma(row0, 1, y0, width);
    // A last row without a partner comes with null pointers, and just its luma copy is left out;
    // row0, y0, u and v must be valid in both cases.
    if (row1 && y1)
        PackedLuma(row1, 1, y1, width);
    const uint32_t cw = NvcHalfSize(width);
    for (uint32_t x = 0; x < cw; ++x) {
        u[x] = row0[4 * x];
        v[x] = row0[4 * x + 2];
    }
}

void NvcUyvyToYuv420P(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                      uint32_t height)
{
    for (uint32_t y = 0; y < height; y += 2) {
        // Height 5 gives y = 0, 2 and 4, and the last pass hands over null instead of addresses
        // for row 5, which would lie past the planes.
        const bool pair = y + 1 < height;
        NvcUyvyRowsToYuv420P(Row(source->planes[0], source->pitches[0], y),
                             pair ? Row(source->planes[0], source->pitches[0], y + 1) : nullptr,
                             Row(destination->planes[0], destination->pitches[0], y),
                             pair ? Row(destination->planes[0], destination->pitches[0], y + 1) : nullptr,
                             Row(destination->planes[1], destination->pitches[1], y / 2),
                             Row(destination->planes[2], destination->pitches[2], y / 2), width);
    }
}

void NvcGray8ToYuv420P(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                       uint32_t height, int32_t fullRange)
{
    // Just the value 1 keeps the samples as they are; any other value, not only 0, takes the
    // scaling path.
    if (fullRange == 1) {
        CopyLumaPlane(source, destination, width, height);
    } else {
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* in = Row(source->planes[0], source->pitches[0], y);
            uint8_t* out = Row(destination->planes[0], destination->pitches[0], y);
            // 56283 / 65536 is about 219 / 255, and 32768 adds one half for rounding. 0 becomes
            // 16, 128 becomes 110 + 16 = 126 and 255 becomes 219 + 16 = 235, the limited luma
            // range.
            for (uint32_t x = 0; x < width; ++x)
                out[x] = uint8_t(((uint32_t(in[x]) * 56283u + 32768u) >> 16) + 16u);
        }
    }
    const uint32_t cw = NvcHalfSize(width), ch = NvcHalfSize(height);
    // 128 is the zero point of both chroma signals, so the picture stays grey.
    for (int plane = 1; plane <= 2; ++plane)
        for (uint32_t i = 0; i < ch; ++i)
            memset(Row(destination->planes[plane], destination->pitches[plane], i), 128, cw);
}

void NvcRgbaToRgb24(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                    uint32_t height)
{
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = Row(source->planes[0], source->pitches[0], y);
        uint8_t* out = Row(destination->planes[0], destination->pitches[0], y);
        for (uint32_t x = 0; x < width; ++x) {
            out[3 * x] = in[4 * x];
            out[3 * x + 1] = in[4 * x + 1];
            out[3 * x + 2] = in[4 * x + 2];
        }
    }
}

namespace {

// Reorders the bytes of every 32-bit pixel; works as 32-bit words so the compiler vectorises it.
template <int B0, int B1, int B2, int B3>
void Shuffle32(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
               uint32_t height)
{
    // Each template argument names the source byte that lands in output position 0, 1, 2 or 3,
    // counted from the lowest byte of the word, which comes first in memory on a little-endian
    // machine.
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = Row(source->planes[0], source->pitches[0], y);
        uint8_t* out = Row(destination->planes[0], destination->pitches[0], y);
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t p;
            // memcpy reads the pixel without requiring 4-byte alignment, and the whole word is
            // loaded before the store, so a pixel can be rewritten in place.
            memcpy(&p, in + 4 * x, 4);
            // With arguments 3, 0, 1, 2 the word 0x44332211 becomes 0x33221144: memory bytes 11 22
            // 33 44 turn into 44 11 22 33.
            const uint32_t q = ((p >> (8 * B0)) & 0xFF) | (((p >> (8 * B1)) & 0xFF) << 8) |
                               (((p >> (8 * B2)) & 0xFF) << 16) | (((p >> (8 * B3)) & 0xFF) << 24);
            memcpy(out + 4 * x, &q, 4);
        }
    }
}

} // namespace

void NvcRgbaToArgb(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                   uint32_t height)
{
    Shuffle32<3, 0, 1, 2>(source, destination, width, height);
}

void NvcSwapRedBlue(const SNvImagePlanes* source, const SNvImagePlanes* destination, uint32_t width,
                    uint32_t height)
{
    // Exchanging bytes 0 and 2 is its own inverse, so the same call serves both directions.
    Shuffle32<2, 1, 0, 3>(source, destination, width, height);
}

void NvcMultiplyByMask(const SNvImagePlanes* source, const SNvImagePlanes* destination, const uint8_t* mask,
                       int32_t maskPitch, uint32_t width, uint32_t height)
{
    if (!source || !destination || !mask)
        return;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = Row(source->planes[0], source->pitches[0], y);
        uint8_t* out = Row(destination->planes[0], destination->pitches[0], y);
        const uint8_t* m = Row(mask, maskPitch, y);
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t weight = m[x];
            for (int c = 0; c < 4; ++c) {
                const uint32_t product = uint32_t(in[4 * x + uint32_t(c)]) * weight;
                // Adding product >> 8 and 128 replaces a division by 255. Weight 255 leaves a
                // value unchanged: 200 gives 51000 + 199 + 128 = 51327, and 51327 >> 8 is 200,
                // where product >> 8 alone would give 199.
                out[4 * x + uint32_t(c)] = uint8_t((product + (product >> 8) + 128) >> 8);
            }
        }
    }
}

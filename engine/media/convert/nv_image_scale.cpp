#include "engine/media/convert/nv_image_scale.h"

#include "engine/media/convert/nv_image_convert_context.h"

#include <cstring>
#include <cstddef>
#include <memory>

namespace {

inline uint32_t Half(uint32_t value) { return uint32_t((uint64_t(value) + 1) / 2); }

inline uint32_t ElementBytes(int32_t kind) { return kind == 0 ? 4 : kind == 1 ? 2 : 1; }

// Bytes of a row buffer: the row rounded up to a multiple of 64.
inline size_t RowBufferBytes(uint32_t bytes) { return (size_t(bytes) + 63) & ~size_t(63); }

// Rows up to this size live on the stack; wider rows (beyond 8K RGBA) take the heap, so a thread with
// a small stack can still scale them.
constexpr size_t kStackRowBytes = 32768;

// The grouped form, as the vector code computes it (pmulhrsw-like rounding of half the fraction).
inline uint8_t BlendGrouped(int a, int b, uint32_t fraction)
{
    const int product = ((b - a) * 4 * int(fraction >> 1)) >> 16;
    return uint8_t(a + ((product + 1) >> 1));
}

// The tail form for the elements after the last full group.
inline uint8_t BlendTail(int a, int b, uint32_t fraction)
{
    return uint8_t(a + (((b - a) * int(fraction) + 32768) >> 16));
}

template <uint32_t Bytes, uint32_t Group>
void FilterCols(const uint8_t* source, uint32_t count, uint32_t start, uint32_t step, uint8_t* destination)
{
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

void FilterColsOfKind(int32_t kind, const uint8_t* source, uint32_t count, uint32_t start, uint32_t step,
                      uint8_t* destination)
{
    if (kind == 0)
        NvcScaleFilterCols32(source, count, start, step, destination);
    else if (kind == 1)
        NvcScaleFilterCols16(source, count, start, step, destination);
    else
        NvcScaleFilterCols8(source, count, start, step, destination);
}

// Step and start of one axis.
void AxisStep(uint32_t sourceSize, uint32_t destinationSize, uint32_t* step, uint32_t* start)
{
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

void NvcScaleFilterCols8(const uint8_t* s, uint32_t count, uint32_t start, uint32_t step, uint8_t* d)
{
    FilterCols<1, 16>(s, count, start, step, d);
}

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
    if (weight == 0) {
        memmove(destination, first, byteCount);
        return;
    }
    const uint8_t* second = first + secondOffset;
    if (weight == 128) {
        for (uint32_t i = 0; i < byteCount; ++i)
            destination[i] = uint8_t((uint32_t(first[i]) + second[i] + 1) >> 1);
        return;
    }
    const uint32_t keep = 256 - weight;
    for (uint32_t i = 0; i < byteCount; ++i)
        destination[i] = uint8_t((uint32_t(first[i]) * keep + uint32_t(second[i]) * weight + 128) >> 8);
}

void NvcScalePlaneBilinear(const uint8_t* source, int32_t sourcePitch, uint32_t sourceWidth, uint32_t sourceHeight,
                           uint8_t* destination, int32_t destinationPitch, uint32_t destinationWidth,
                           uint32_t destinationHeight, int32_t kind)
{
    if (!source || !destination || sourceWidth == 0 || sourceHeight == 0 || destinationWidth == 0 ||
        destinationHeight == 0 || sourceWidth >= 65536 || sourceHeight >= 65536 || destinationWidth >= 65536 ||
        destinationHeight >= 65536)
        return;
    if (sourceWidth == destinationWidth && sourceHeight == destinationHeight) {
        NvcCopyPlaneRows(source, sourcePitch, destination, destinationPitch, sourceWidth, sourceHeight, kind);
        return;
    }
    const uint32_t bytes = ElementBytes(kind);
    uint32_t xStep, xStart, yStep, yStart;
    AxisStep(sourceWidth, destinationWidth, &xStep, &xStart);
    AxisStep(sourceHeight, destinationHeight, &yStep, &yStart);
    const uint32_t lastRow = (sourceHeight - 1) * 65536u;
    if (yStart > lastRow)
        yStart = lastRow;
    auto sourceRow = [&](uint32_t row) { return source + ptrdiff_t(sourcePitch) * ptrdiff_t(row); };
    auto destinationRow = [&](uint32_t row) { return destination + ptrdiff_t(destinationPitch) * ptrdiff_t(row); };

    const bool enlarging = sourceHeight < destinationHeight;
    const size_t rowBytes = RowBufferBytes((enlarging ? destinationWidth : sourceWidth) * bytes);
    const size_t needed = rowBytes * (enlarging ? 2 : 1);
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

    uint32_t y = yStart;
    if (!enlarging) {
        // Blend the two source rows first, then resample once per destination row.
        for (uint32_t row = 0; row < destinationHeight; ++row) {
            const uint32_t integer = y >> 16;
            const uint32_t weight = (y >> 8) & 0xFF;
            const ptrdiff_t next = integer + 1 < sourceHeight ? ptrdiff_t(sourcePitch) : 0;
            NvcInterpolateRow(sourceRow(integer), next, sourceWidth * bytes, weight, rows);
            FilterColsOfKind(kind, rows, destinationWidth, xStart, xStep, destinationRow(row));
            y = (lastRow - y < yStep) ? lastRow : y + yStep;
        }
        return;
    }

    // Enlarging: keep source rows y / 65536 and the one below resampled, each resampled once.
    uint8_t* buffers[2] = {rows, rows + rowBytes};
    int64_t held[2] = {-1, -1};
    auto hold = [&](int slot, uint32_t sourceRowIndex) {
        FilterColsOfKind(kind, sourceRow(sourceRowIndex), destinationWidth, xStart, xStep, buffers[slot]);
        held[slot] = sourceRowIndex;
    };
    for (uint32_t row = 0; row < destinationHeight; ++row) {
        const uint32_t top = y >> 16;
        const uint32_t bottom = top + 1 < sourceHeight ? top + 1 : top;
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
        NvcInterpolateRow(buffers[topSlot], buffers[bottomSlot] - buffers[topSlot], destinationWidth * bytes, weight,
                          destinationRow(row));
        y = (lastRow - y < yStep) ? lastRow : y + yStep;
    }
}

bool NvcScaleImage(SNvImageConvertContext* /*context*/, const SNvImagePlanes* source, int32_t format,
                   uint32_t sourceWidth, uint32_t sourceHeight, const SNvImagePlanes* destination,
                   uint32_t destinationWidth, uint32_t destinationHeight)
{
    if (!source || !destination)
        return false;
    // Positions are 16.16 fixed point in 32 bits: integer parts must stay 16-bit.
    if (sourceWidth >= 65536 || sourceHeight >= 65536 || destinationWidth >= 65536 || destinationHeight >= 65536) {
        NvcLog("Scaling image of %ux%u to %ux%u is not supported!", sourceWidth, sourceHeight, destinationWidth,
               destinationHeight);
        return false;
    }
    auto plane = [&](int index, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh, int32_t kind) {
        NvcScalePlaneBilinear(source->planes[index], source->pitches[index], sw, sh, destination->planes[index],
                              destination->pitches[index], dw, dh, kind);
    };
    switch (format) {
    case 0:
        plane(0, sourceWidth, sourceHeight, destinationWidth, destinationHeight, 2);
        plane(1, Half(sourceWidth), Half(sourceHeight), Half(destinationWidth), Half(destinationHeight), 2);
        plane(2, Half(sourceWidth), Half(sourceHeight), Half(destinationWidth), Half(destinationHeight), 2);
        return true;
    case 4:
    case 5:
        plane(0, sourceWidth, sourceHeight, destinationWidth, destinationHeight, 2);
        plane(1, Half(sourceWidth), Half(sourceHeight), Half(destinationWidth), Half(destinationHeight), 1);
        return true;
    case 6:
        plane(0, sourceWidth, sourceHeight, destinationWidth, destinationHeight, 2);
        return true;
    case 9:
    case 10:
    case 11:
        plane(0, sourceWidth, sourceHeight, destinationWidth, destinationHeight, 0);
        return true;
    default:
        NvcLog("Direct scaling for pixel format %d is not supported!", format);
        return false;
    }
}

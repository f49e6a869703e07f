/*
 * Works out the plane geometry of an image format and manages the scratch memory that intermediate
 * images are built in. Buffer sizes and plane layouts come from one shared calculation, so a
 * buffer of the computed size holds the layout made with the same format, dimensions and
 * alignment. A context must be initialised before its first use; its scratch slots are then filled
 * on demand and kept until they are released. Copies, flipped views and plane checks work on the
 * caller's plane pointers and allocate nothing.
 */
#include "engine/media/convert/nv_image_convert_context.h"

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Read without synchronisation; nothing changes it.
int32_t g_nvcLogLevel = 3;

// Relaxed ordering is enough because no other data is published through this flag. It may change
// between two rows of one image, so the vector and scalar routines have to agree byte for byte.
std::atomic<bool> g_vectorRoutines{true};

// Guards the calls to the NvPlane helpers in this file, which are reached only with a format that
// passes here.
inline bool IsConverterFormat(int32_t format)
{
    return format >= 0 && format <= 16 && format != 12 && format != 13;
}

inline uint64_t AlignUp(uint64_t value, uint64_t alignment)
{
    if (alignment <= 1)
        return value;
    // The mask works only for a power of two: 100 with alignment 64 gives 163 & ~63 = 128.
    return (value + alignment - 1) & ~(alignment - 1);
}

constexpr uint32_t kScratchGranule = 32768;

} // namespace

void NvcLog(const char* format, ...)
{
    if (g_nvcLogLevel == 0 || g_nvcLogLevel == 1)
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    // One byte is held back from vsnprintf for the newline. The return value is the untruncated
    // length, so a 3000-character message is clamped to 1022 characters, the newline replaces the
    // terminator, and fwrite gets an explicit count because the text is no longer a C string.
    int length = vsnprintf(text, sizeof(text) - 1, format, args);
    va_end(args);
    if (length < 0)
        return;
    if (length > int(sizeof(text)) - 2)
        length = int(sizeof(text)) - 2;
    text[length++] = '\n';
    fwrite(text, 1, size_t(length), stderr);
}

void NvcSetVectorRoutinesEnabled(bool enabled)
{
    g_vectorRoutines.store(enabled, std::memory_order_relaxed);
}

bool NvcVectorRoutinesEnabled()
{
    return g_vectorRoutines.load(std::memory_order_relaxed);
}

uint32_t NvcPlaneCountOfPixFmt(int32_t format)
{
    const int32_t count = IsConverterFormat(format) ? NvPlaneCountOfPixFmt(format) : 0;
    if (count <= 0) {
        NvcLog("NvcPlaneCountOfPixFmt(): Invalid pixel format!");
        return 0;
    }
    return uint32_t(count);
}

uint32_t NvcGetLineInfoForImagePlane(int32_t format, uint32_t width, uint32_t plane)
{
    if (!IsConverterFormat(format)) {
        NvcLog("NvcGetLineInfoForImagePlane(): Invalid pixel format!");
        return 0;
    }
    // The row-size helper takes signed 32-bit arguments, so a larger width is turned away before
    // the cast. As with a result past 32 bits, 0 then means "no usable row", and NvcCopyImage
    // skips such a plane.
    if (plane >= 4 || width > uint32_t(std::numeric_limits<int32_t>::max()))
        return 0;
    const int64_t bytes = NvPlaneRowBytesOfPixFmt(format, int32_t(width), int32_t(plane));
    return bytes > int64_t(std::numeric_limits<uint32_t>::max()) ? 0 : uint32_t(bytes);
}

uint32_t NvcGetActualHeightForImagePlane(int32_t format, uint32_t height, uint32_t plane)
{
    if (!IsConverterFormat(format)) {
        NvcLog("NvcGetActualHeightForImagePlane(): Invalid pixel format!");
        // Unlike the other geometry queries, this one hands its input back for an invalid format,
        // so the result alone does not reveal the error.
        return height;
    }
    // Vertically subsampled chroma planes round up, so an odd last row keeps its chroma: height 5
    // gives 3 rows. The 64-bit sum stops height + 1 from wrapping.
    const bool halfRows = ((format == 0 || format == 14) && (plane == 1 || plane == 2)) ||
                          ((format == 4 || format == 5 || format == 16) && plane == 1);
    return halfRows ? uint32_t((uint64_t(height) + 1) / 2) : height;
}

namespace {

// Pitches and plane sizes of a layout; false for an invalid format or a size past 32 bits (the
// pitches and the buffer size travel as 32-bit values).
bool ComputeLayout(int32_t format, uint32_t width, uint32_t height, uint32_t alignment, uint32_t* count,
                   uint32_t pitches[4], uint32_t rows[4], uint64_t* total)
{
    *total = 0;
    *count = NvcPlaneCountOfPixFmt(format);
    if (*count == 0)
        return false;
    for (uint32_t i = 0; i < *count; ++i) {
        const uint64_t pitch = AlignUp(NvcGetLineInfoForImagePlane(format, width, i), alignment);
        // Plane descriptions store pitches as int32_t, hence the signed limit. Checking the total
        // after each plane also keeps the 64-bit sum from wrapping. A 100-byte row at alignment 64
        // gets pitch 128, and five such rows add 640 bytes.
        if (pitch > uint64_t(std::numeric_limits<int32_t>::max()))
            return false;
        pitches[i] = uint32_t(pitch);
        rows[i] = NvcGetActualHeightForImagePlane(format, height, i);
        *total += pitch * rows[i];
        if (*total > std::numeric_limits<uint32_t>::max())
            return false;
    }
    return true;
}

} // namespace

uint32_t NvcGetImageBufferSize(int32_t format, uint32_t width, uint32_t height, uint32_t alignment)
{
    uint32_t count = 0, pitches[4], rows[4];
    uint64_t total = 0;
    if (!ComputeLayout(format, width, height, alignment, &count, pitches, rows, &total))
        return 0;
    return uint32_t(total);
}

void NvcLayoutImageBuffer(SNvImagePlanes* planes, uint8_t* buffer, int32_t format, uint32_t width,
                          uint32_t height, uint32_t alignment)
{
    if (!planes)
        return;
    // Cleared before the layout is computed, so a failure leaves null planes and zero pitches
    // instead of stale pointers.
    memset(planes, 0, sizeof(*planes));
    uint32_t count = 0, pitches[4], rows[4];
    uint64_t total = 0;
    if (!ComputeLayout(format, width, height, alignment, &count, pitches, rows, &total))
        return;
    uint64_t offset = 0;
    for (uint32_t i = 0; i < count; ++i) {
        planes->planes[i] = buffer + offset;
        planes->pitches[i] = int32_t(pitches[i]);
        // Pitches are multiples of the alignment, so a later plane starts as well aligned as the
        // buffer itself.
        offset += uint64_t(pitches[i]) * rows[i];
    }
}

void NvcCopyImage(const SNvImagePlanes* source, const SNvImagePlanes* destination, int32_t format,
                  uint32_t width, uint32_t height)
{
    if (!source || !destination)
        return;
    const uint32_t count = NvcPlaneCountOfPixFmt(format);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t lineBytes = NvcGetLineInfoForImagePlane(format, width, i);
        const uint32_t rows = NvcGetActualHeightForImagePlane(format, height, i);
        const uint8_t* from = source->planes[i];
        uint8_t* to = destination->planes[i];
        if (!from || !to || lineBytes == 0 || rows == 0)
            continue;
        // One block copy is right only when neither side has padding. Padded or flipped planes go
        // row by row, which leaves the destination's padding bytes untouched.
        if (source->pitches[i] == int32_t(lineBytes) && destination->pitches[i] == int32_t(lineBytes)) {
            memcpy(to, from, size_t(lineBytes) * rows);
            continue;
        }
        NvcCopyPlaneRows(from, source->pitches[i], to, destination->pitches[i], lineBytes, rows, 2);
    }
}

void NvcFlipImageView(const SNvImagePlanes* source, int32_t format, uint32_t height, SNvImagePlanes* view)
{
    if (!source || !view)
        return;
    const uint32_t count = NvcPlaneCountOfPixFmt(format);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t rows = NvcGetActualHeightForImagePlane(format, height, i);
        const int32_t pitch = source->pitches[i];
        uint8_t* base = source->planes[i];
        // Pitch and base were read into locals first, which is what lets the view overwrite its
        // own source. Five rows of pitch 128 give base + 512 and pitch -128; flipping that again
        // returns to the original base and pitch.
        view->planes[i] = rows > 0 && base ? base + ptrdiff_t(pitch) * ptrdiff_t(rows - 1) : base;
        view->pitches[i] = -pitch;
    }
}

void NvcCopyPlaneRows(const uint8_t* source, int32_t sourcePitch, uint8_t* destination,
                      int32_t destinationPitch, uint32_t width, uint32_t rows, int32_t elementKind)
{
    const size_t bytes = elementKind == 0 ? size_t(width) * 4 : elementKind == 1 ? size_t(width) * 2 : width;
    for (uint32_t y = 0; y < rows; ++y) {
        memcpy(destination, source, bytes);
        source += sourcePitch;
        destination += destinationPitch;
    }
}

void NvcInitImageConvertContext(SNvImageConvertContext* context)
{
    // Zeroing frees nothing, so this is for a context that holds no buffers yet; on a live one the
    // memory would be lost.
    if (context)
        memset(context, 0, sizeof(*context));
}

void NvcReleaseConvertBuffers(SNvImageConvertBuffers* buffers)
{
    if (!buffers)
        return;
    for (int i = 0; i < 2; ++i) {
        if (buffers->buffers[i])
            free(buffers->buffers[i]);
        // Pointer and capacity are cleared together, so a second release does nothing and the next
        // prepare call allocates afresh.
        buffers->buffers[i] = nullptr;
        buffers->capacities[i] = 0;
    }
}

void NvcReleaseImageConvertContext(SNvImageConvertContext* context)
{
    if (!context)
        return;
    NvcReleaseConvertBuffers(&context->scaling);
    NvcReleaseConvertBuffers(&context->conversion);
}

void NvcResetImageConvertContext(SNvImageConvertContext* context)
{
    if (!context)
        return;
    NvcReleaseConvertBuffers(&context->conversion);
    NvcReleaseConvertBuffers(&context->scaling);
}

bool NvcPrepareScratchImage(SNvImageConvertBuffers* buffers, int index, int32_t format, uint32_t width,
                            uint32_t height, SNvImagePlanes* image)
{
    if (!buffers || !image || index < 0 || index > 1)
        return false;
    const uint32_t needed = NvcGetImageBufferSize(format, width, height, 64);
    // A size of 0 is a failure only for a non-empty image; an empty one goes on and still gets a
    // buffer.
    if (needed == 0 && width != 0 && height != 0)
        return false;
    // Growing discards the old contents, and plane pointers from an earlier layout of this slot
    // become invalid. The slot is emptied before the allocation, so a failure leaves it null with
    // capacity 0.
    if (!buffers->buffers[index] || buffers->capacities[index] < needed) {
        if (buffers->buffers[index])
            free(buffers->buffers[index]);
        buffers->buffers[index] = nullptr;
        buffers->capacities[index] = 0;
        // 40000 bytes become 65536. The granule is a multiple of 64, as aligned_alloc requires of
        // the size, and rounding can reach 2^32, which the 32-bit capacity cannot hold.
        const uint64_t rounded = AlignUp(needed == 0 ? 1 : needed, kScratchGranule);
        if (rounded > std::numeric_limits<uint32_t>::max())
            return false;
        void* memory = aligned_alloc(64, size_t(rounded));
        if (!memory)
            return false;
        buffers->buffers[index] = static_cast<uint8_t*>(memory);
        buffers->capacities[index] = uint32_t(rounded);
    }
    NvcLayoutImageBuffer(image, buffers->buffers[index], format, width, height, 64);
    return true;
}

bool NvcHasImagePlanes(const SNvImagePlanes* planes, int32_t format)
{
    if (!planes)
        return false;
    // An unsupported format has no planes to check and passes, so the caller has to reject the
    // format separately.
    const int32_t count = IsConverterFormat(format) ? NvPlaneCountOfPixFmt(format) : 0;
    for (int32_t i = 0; i < count; ++i) {
        if (!planes->planes[i]) {
            NvcLog("Plane %d of an image of pixel format %d is missing!", i, format);
            return false;
        }
    }
    return true;
}

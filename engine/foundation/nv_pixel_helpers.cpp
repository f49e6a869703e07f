/*
 * Describes pixel formats by their planes, row bytes and heights, and uses that to size, lay out,
 * shift and flip images in memory; a separate function marks connected regions of a kRgba image.
 * Formats that are unknown or live in textures count 0 planes, so the loops over planes skip them.
 * Buffer size and plane pointers both come from ComputeLayout, so they agree for the same
 * arguments.
 */
#include "engine/foundation/nv_pixel_helpers.h"

#include "engine/foundation/nv_log.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// The engine's pixel formats by number.
enum : int32_t
{
    // The predicates further down compare ranges of these numbers, so the order matters as well as
    // the values.
    kYuv420p = 0,
    kYuyv422 = 1,
    kYuv422p = 2,
    kUyvy422 = 3,
    kNv12 = 4,
    kNv21 = 5,
    kGray8 = 6,
    kRgb24 = 7,
    kBgr24 = 8,
    kArgb = 9,
    kRgba = 10,
    kBgra = 11,
    kGpuRgba8 = 12,
    kGpuRgba16f = 13,
    kYuv420p10 = 14,
    kYuv422p10 = 15,
    kP010 = 16,
};

// Halves with the odd column or row kept: 5 gives 3.
inline int64_t HalfUp(int64_t v) { return (v + 1) / 2; }

inline bool VerticallySubsampled(int32_t format)
{
    return format == kYuv420p || format == kNv12 || format == kNv21 || format == kYuv420p10 || format == kP010;
}

inline bool ValidPlane(int32_t format, int32_t plane) { return plane >= 0 && plane < NvPlaneCountOfPixFmt(format); }

// Works for alignments that are not powers of two as well; 100 aligned to 64 gives 163 / 64 * 64 =
// 128.
inline int64_t AlignUp(int64_t v, int64_t alignment)
{
    if (alignment <= 1)
        return v;
    return (v + alignment - 1) / alignment * alignment;
}

// Largest buffer we lay out: the size is handed around as an unsigned 32-bit value.
constexpr int64_t kMaxBufferBytes = int64_t(std::numeric_limits<uint32_t>::max());

// Pitches and the total size of an image in 64 bits; false when it is unusable or too large.
bool ComputeLayout(int32_t format, int32_t width, int32_t height, int32_t alignment, int64_t pitches[4],
                   int64_t* total)
{
    *total = 0;
    const int32_t count = NvPlaneCountOfPixFmt(format);
    if (width < 0 || height < 0)
        return false;
    for (int32_t i = 0; i < count; ++i) {
        pitches[i] = AlignUp(NvPlaneRowBytesOfPixFmt(format, width, i), alignment);
        // Pitches are handed out as int32_t. The limit also keeps each product below 2^62, so the
        // 64-bit total cannot overflow before it is tested.
        if (pitches[i] > std::numeric_limits<int32_t>::max())
            return false;
        *total += pitches[i] * NvPlaneHeightOfPixFmt(format, height, i);
        if (*total > kMaxBufferBytes)
            return false;
    }
    return true;
}

} // namespace

int32_t NvPlaneCountOfPixFmt(int32_t format)
{
    switch (format) {
    case kYuv420p:
    case kYuv422p:
    case kYuv420p10:
    case kYuv422p10:
        return 3;
    case kNv12:
    case kNv21:
    case kP010:
        return 2;
    case kYuyv422:
    case kUyvy422:
    case kGray8:
    case kRgb24:
    case kBgr24:
    case kArgb:
    case kRgba:
    case kBgra:
        return 1;
    default:
        return 0;
    }
}

int32_t NvPlaneHeightOfPixFmt(int32_t format, int32_t height, int32_t plane)
{
    if (!ValidPlane(format, plane))
        return 0;
    if (plane > 0 && VerticallySubsampled(format))
        return int32_t(HalfUp(height));
    return height;
}

// Packed 4:2:2 stores pixels in pairs, so an odd width of 5 counts as 6. In the two-plane formats
// a pair of chroma samples counts as one.
int32_t NvPlaneWidthOfPixFmt(int32_t format, int32_t width, int32_t plane)
{
    if (!ValidPlane(format, plane))
        return 0;
    switch (format) {
    case kYuyv422:
    case kUyvy422:
        return int32_t(2 * HalfUp(width));
    case kYuv420p:
    case kYuv422p:
    case kYuv420p10:
    case kYuv422p10:
    case kNv12:
    case kNv21:
    case kP010:
        return plane > 0 ? int32_t(HalfUp(width)) : width;
    default:
        return width;
    }
}

// Bytes without padding, in 64 bits because 4 * width can exceed 32. For width 5, the chroma row
// of kNv12 takes 2 * 3 = 6 bytes and that of kP010 takes 12.
int64_t NvPlaneRowBytesOfPixFmt(int32_t format, int32_t width, int32_t plane)
{
    if (!ValidPlane(format, plane))
        return 0;
    const int64_t w = width;
    switch (format) {
    case kYuv420p:
    case kYuv422p:
        return plane == 0 ? w : HalfUp(w);
    case kYuyv422:
    case kUyvy422:
        return 4 * HalfUp(w);
    case kNv12:
    case kNv21:
        return plane == 0 ? w : 2 * HalfUp(w);
    case kGray8:
        return w;
    case kRgb24:
    case kBgr24:
        return 3 * w;
    case kArgb:
    case kRgba:
    case kBgra:
        return 4 * w;
    case kYuv420p10:
    case kYuv422p10:
        return plane == 0 ? 2 * w : 2 * HalfUp(w);
    case kP010:
        return plane == 0 ? 2 * w : 4 * HalfUp(w);
    default:
        return 0;
    }
}

// For kNv12 at 100x50 with alignment 64 both pitches are 128, which gives 128 * 50 + 128 * 25 =
// 9600 bytes. The result 0 means failure or an image without bytes.
uint32_t NvImageBufferSizeOfPixFmt(int32_t format, int32_t width, int32_t height, int32_t alignment)
{
    int64_t pitches[4];
    int64_t total = 0;
    if (!ComputeLayout(format, width, height, alignment, pitches, &total)) {
        NvError() << "Image of pixel format " << format << " and size " << width << "x" << height
                  << " is too large or invalid.";
        return 0;
    }
    return uint32_t(total);
}

bool NvFillImagePlanesOfPixFmt(SNvImagePlanes* planes, uint8_t* buffer, int32_t format, int32_t width, int32_t height,
                               int32_t alignment)
{
    if (!planes)
        return false;
    // Cleared first, so a failed call leaves null planes and zero pitches.
    std::memset(planes, 0, sizeof(*planes));
    int64_t pitches[4];
    int64_t total = 0;
    if (!ComputeLayout(format, width, height, alignment, pitches, &total)) {
        NvError() << "Image of pixel format " << format << " and size " << width << "x" << height
                  << " is too large or invalid.";
        return false;
    }
    if (!buffer)
        return NvPlaneCountOfPixFmt(format) == 0;
    // Planes follow each other without a gap; for kNv12 at 100x50 with alignment 64 the chroma
    // starts at byte 6400.
    uint8_t* position = buffer;
    for (int32_t i = 0; i < NvPlaneCountOfPixFmt(format); ++i) {
        planes->planes[i] = position;
        planes->pitches[i] = int32_t(pitches[i]);
        position += pitches[i] * NvPlaneHeightOfPixFmt(format, height, i);
    }
    return true;
}

void NvOffsetImagePlanes(const SNvImagePlanes* planes, int32_t format, int32_t rows, SNvImagePlanes* out)
{
    if (!out)
        return;
    // out is cleared before planes is read, so the two must be different objects.
    std::memset(out, 0, sizeof(*out));
    if (!planes)
        return;
    for (int32_t i = 0; i < NvPlaneCountOfPixFmt(format); ++i) {
        out->pitches[i] = planes->pitches[i];
        if (!planes->planes[i])
            continue;
        // ⌊rows/2⌋ for subsampled chroma, rounding down also for a negative offset.
        const int64_t n = (i > 0 && VerticallySubsampled(format)) ? (rows >= 0 ? rows / 2 : -((1 - int64_t(rows)) / 2))
                                                                  : rows;
        // For rows = -3 the first plane moves by -3 rows and subsampled chroma by -2.
        out->planes[i] = planes->planes[i] + n * planes->pitches[i];
    }
}

bool NvFlipImageVertically(const SNvImagePlanes* planes, int32_t format, int32_t width, int32_t height)
{
    const int32_t count = NvPlaneCountOfPixFmt(format);
    if (!planes || count == 0 || width <= 0 || height <= 0)
        return false;
    int64_t widest = 0;
    for (int32_t i = 0; i < count; ++i)
        widest = std::max(widest, NvPlaneRowBytesOfPixFmt(format, width, i));
    std::vector<uint8_t> temp;
    try {
        temp.resize(size_t(widest));
    } catch (const std::bad_alloc&) {
        NvError() << "Out of memory flipping an image of width " << width;
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        uint8_t* base = planes->planes[i];
        if (!base)
            continue;
        const int64_t rowBytes = NvPlaneRowBytesOfPixFmt(format, width, i);
        const int64_t pitch = planes->pitches[i];
        const int32_t rowsInPlane = NvPlaneHeightOfPixFmt(format, height, i);
        // Half the rows suffice: with 5 rows, 0 swaps with 4 and 1 with 3, and the middle one
        // stays.
        for (int32_t r = 0; r < rowsInPlane / 2; ++r) {
            uint8_t* a = base + r * pitch;
            uint8_t* b = base + (rowsInPlane - 1 - r) * pitch;
            std::memcpy(temp.data(), a, size_t(rowBytes));
            std::memcpy(a, b, size_t(rowBytes));
            std::memcpy(b, temp.data(), size_t(rowBytes));
        }
    }
    return true;
}

bool NvIsYuvPixFmt(int32_t f) { return (f >= kYuv420p && f <= kNv21) || (f >= kYuv420p10 && f <= kP010); }
bool NvIsHighBitDepthYuvPixFmt(int32_t f) { return f >= kYuv420p10 && f <= kP010; }
bool NvIsAlphaCapablePixFmt(int32_t f) { return f >= kArgb && f <= kGpuRgba16f; }
bool NvIsTexturePixFmt(int32_t f) { return f == kGpuRgba8 || f == kGpuRgba16f; }
bool NvIsHighPrecisionTexturePixFmt(int32_t f) { return f == kGpuRgba16f; }

namespace {

struct SLabelEntry
{
    // A smaller label of the same component, or the label itself at a root.
    uint32_t parent;
    // Starts at 1 and is raised by the merge steps, so it is not a pixel count.
    uint32_t tally;
};

inline uint32_t LoadLabel(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void StoreLabel(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

} // namespace

// Labels are kept in the output's own pixels between two passes. The first labels matching pixels
// and records in a table which labels belong together; the second turns each label into all ones
// or zero by its root's tally.
void NvMarkConnectedComponents(const SNvImagePlanes* input, const SNvImagePlanes* output, int32_t format,
                               int32_t width, int32_t height, float low, float high, uint32_t minimumTally,
                               uint32_t maximumTally)
{
    if (format != kRgba)
        return;
    // The pitch test also turns down negative pitches, which the clearing below could not handle.
    if (!input || !output || !input->planes[0] || !output->planes[0] || width <= 0 || height <= 0 ||
        int64_t(input->pitches[0]) < 4 * int64_t(width) || int64_t(output->pitches[0]) < 4 * int64_t(width)) {
        NvError() << "Invalid images for connected component marking.";
        return;
    }
    const uint8_t* in = input->planes[0];
    uint8_t* out = output->planes[0];
    // Each image is read and written with its own pitch.
    const int64_t inPitch = input->pitches[0];
    const int64_t outPitch = output->pitches[0];
    // Clears the padding too. It comes before any input is read, so input and output must not
    // share memory.
    std::memset(out, 0, size_t(outPitch * height));
    if (width < 3 || height < 3)
        return;

    // Labels 0 and 1 mean "no component"; components are numbered from 2.
    std::vector<SLabelEntry> table;
    try {
        table.reserve(1024);
        // Entries 0 and 1 hold the places that make a label its own index in the table.
        table.push_back({0, 0});
        table.push_back({1, 0});
    } catch (const std::bad_alloc&) {
        NvError() << "Out of memory marking connected components.";
        return;
    }
    uint32_t nextLabel = 1;

    // The outermost pixels are never labelled, so the reads at x - 1 and y - 1 stay inside the
    // image.
    for (int32_t y = 1; y <= height - 2; ++y) {
        const uint8_t* inRow = in + y * inPitch;
        uint8_t* row = out + y * outPitch;
        const uint8_t* up = row - outPitch;
        for (int32_t x = 1; x <= width - 2; ++x) {
            const float v = float(inRow[4 * x]);
            if (!(v >= low && v <= high))
                continue;
            uint32_t labels[3];
            int n = 0;
            // These neighbours have been visited when the scan gets here. The one up and to the
            // right is not looked at, so a pixel touching others only there starts a new label.
            const uint32_t left = LoadLabel(row + 4 * (x - 1));
            const uint32_t above = LoadLabel(up + 4 * x);
            const uint32_t aboveLeft = LoadLabel(up + 4 * (x - 1));
            if (left > 1)
                labels[n++] = left;
            if (above > 1)
                labels[n++] = above;
            if (aboveLeft > 1)
                labels[n++] = aboveLeft;
            if (n == 0) {
                ++nextLabel;
                try {
                    table.push_back({nextLabel, 1});
                } catch (const std::bad_alloc&) {
                    NvError() << "Out of memory marking connected components.";
                    // Half-finished labels are wiped so that the caller does not take them for
                    // marks.
                    std::memset(out, 0, size_t(outPitch * height));
                    return;
                }
                StoreLabel(row + 4 * x, nextLabel);
                continue;
            }
            std::sort(labels, labels + n);
            const uint32_t smallest = labels[0];
            StoreLabel(row + 4 * x, smallest);
            for (int i = 1; i < n; ++i) {
                const uint32_t q = labels[i];
                // With labels 2 and 5, where 5 is its own parent, 5 is put under 2. With labels 3
                // and 4, where 4 already has parent 2, 3 is put under 2. Each link goes to a
                // smaller label.
                const uint32_t p = table[q].parent;
                if (p > smallest) {
                    table[p].parent = smallest;
                    table[q].parent = smallest;
                    table[smallest].tally += 1;
                } else if (p < smallest) {
                    table[smallest].parent = p;
                    table[p].tally += 1;
                }
            }
        }
    }

    // Every parent is at most its child, so following parents always ends at a root.
    for (uint32_t i = 2; i < uint32_t(table.size()); ++i) {
        uint32_t r = i;
        while (table[r].parent != r)
            r = table[r].parent;
        if (r != i) {
            // Points straight at the root, so the last pass needs one lookup; the chain 4, 3, 2
            // becomes 4 to 2.
            table[i].parent = r;
            table[r].tally += table[i].tally;
        }
    }

    for (int32_t y = 0; y <= height - 2; ++y) {
        uint8_t* row = out + y * outPitch;
        for (int32_t x = 0; x <= width - 2; ++x) {
            // Unlabelled pixels hold 0, whose parent is 0, so they come out as 0.
            const uint32_t r = table[LoadLabel(row + 4 * x)].parent;
            const bool marked = r > 1 && table[r].tally >= minimumTally && table[r].tally <= maximumTally;
            StoreLabel(row + 4 * x, marked ? 0xFFFFFFFFu : 0u);
        }
    }
}

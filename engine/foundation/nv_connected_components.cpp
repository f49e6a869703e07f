/*
 * Labels foreground pixels in one raster scan, merging labels that meet in a union-find forest,
 * then paints the pixels whose component size is in range. Pixel counts gather at the roots during
 * the scan, so sizes are final only when it ends and painting needs a second pass. The destination
 * is cleared before the source is read, so the two must not overlap.
 */
#include "engine/foundation/nv_connected_components.h"

#include "engine/foundation/nv_log.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr int32_t kRgba = 10;
// Marks background in the label image and doubles as "no root found yet" during the scan.
constexpr uint32_t kNone = 0xFFFFFFFFu;

uint32_t FindRoot(std::vector<uint32_t>& parent, uint32_t i)
{
    uint32_t root = i;
    while (parent[root] != root)
        root = parent[root];
    // Path compression keeps later look-ups short on long, winding edges.
    while (parent[i] != root) {
        const uint32_t next = parent[i];
        parent[i] = root;
        i = next;
    }
    return root;
}

} // namespace

void NvFilterConnectedComponents(const SNvPixelPlane& source, const SNvPixelPlane& destination,
                                 int32_t pixelFormat, int32_t width, int32_t height, int32_t low,
                                 int32_t high, int32_t minimumSize, int32_t maximumSize)
{
    if (pixelFormat != kRgba)
        return;
    if (!source.data || !destination.data || width <= 0 || height <= 0 ||
        int64_t(source.pitch) < 4 * int64_t(width) || int64_t(destination.pitch) < 4 * int64_t(width)) {
        NvError() << "Invalid planes for the connected component filter.";
        return;
    }
    for (int32_t y = 0; y < height; ++y)
        std::memset(destination.data + int64_t(y) * destination.pitch, 0, size_t(width) * 4);
    if (width < 3 || height < 3)
        return; // no pixel lies inside the outer ring

    // One label per pixel (kNone for background), and per label its parent and pixel count.
    std::vector<uint32_t> labels, parent, size;
    try {
        labels.assign(size_t(width) * size_t(height), kNone);
    } catch (const std::bad_alloc&) {
        NvError() << "Out of memory filtering connected components.";
        return;
    }
    // Widens before multiplying so that the index of a large image does not overflow 32 bits.
    auto labelAt = [&](int32_t x, int32_t y) -> uint32_t& {
        return labels[size_t(y) * size_t(width) + size_t(x)];
    };

    try {
        for (int32_t y = 1; y <= height - 2; ++y) {
            const uint8_t* row = source.data + int64_t(y) * source.pitch;
            for (int32_t x = 1; x <= width - 2; ++x) {
                const int32_t v = row[4 * x];
                if (v < low || v > high)
                    continue;
                // The scan order guarantees these three are already labelled, and starting at 1
                // keeps the indices in range.
                const uint32_t neighbours[3] = {labelAt(x - 1, y), labelAt(x, y - 1), labelAt(x - 1, y - 1)};
                uint32_t root = kNone;
                for (uint32_t n : neighbours) {
                    if (n == kNone)
                        continue;
                    const uint32_t r = FindRoot(parent, n);
                    if (root == kNone) {
                        root = r;
                    } else if (r != root) {
                        // Union: the smaller label stays the root and takes the other's count.
                        const uint32_t keep = r < root ? r : root, drop = r < root ? root : r;
                        // Parents are never larger than their children, so no cycle can form. If
                        // labels 0 and 1 with 4 and 3 pixels meet, label 1 points to 0, which
                        // holds 7 and then 8 with the current pixel.
                        parent[drop] = keep;
                        size[keep] += size[drop];
                        root = keep;
                    }
                }
                if (root == kNone) {
                    // A new label is its own parent, which is how FindRoot recognises a root.
                    root = uint32_t(parent.size());
                    parent.push_back(root);
                    size.push_back(0);
                }
                labelAt(x, y) = root;
                ++size[root];
            }
        }
    } catch (const std::bad_alloc&) {
        NvError() << "Out of memory filtering connected components.";
        return;
    }

    for (int32_t y = 0; y <= height - 2; ++y) {
        uint8_t* row = destination.data + int64_t(y) * destination.pitch;
        for (int32_t x = 0; x <= width - 2; ++x) {
            const uint32_t label = labelAt(x, y);
            if (label == kNone)
                continue;
            // Only the root's count is complete; a merged label keeps its stale one.
            const uint32_t count = size[FindRoot(parent, label)];
            // Compared as 64-bit signed values, because a negative limit would turn into a huge
            // number in an unsigned comparison.
            if (int64_t(count) >= minimumSize && int64_t(count) <= maximumSize)
                std::memset(row + 4 * x, 0xFF, 4);
        }
    }
}

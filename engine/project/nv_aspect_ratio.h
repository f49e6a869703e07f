#pragma once
// Aspect-ratio classes: eleven common picture shapes, each named by a single-bit flag (flag 1 for
// 16:9 and for anything that is none of the others) and, for the ten that are not 16:9, by an index
// 1..10 with flag = 2^index. Timelines keep the class of their picture; effect settings and package
// files are chosen by it.

#include <cstdint>

// The class whose ratio lies nearest to `ratio` (width / height); on a tie the earlier of the
// scan order 16:9, 9:16, 1:1, 4:3, 3:4, 2:1, 1:2, 239:100, 255:100, 21:9, 9:21 wins.
int32_t NvAspectRatioFlagOfRatio(float ratio);
// Index 1..10 → flag 2^index; any other index → 1.
int32_t NvAspectRatioIndexToFlag(int32_t index);
// Flag 2, 4, …, 1024 → index 1..10; any other flag → 0.
int32_t NvAspectRatioFlagToIndex(int32_t flag);

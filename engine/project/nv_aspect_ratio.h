#pragma once
// Aspect-ratio classes: eleven common picture shapes, each named by a single-bit flag (flag 1 for
// 16:9 and for anything that is none of the others) and, for the ten that are not 16:9, by an
// index from 1 to 10 with flag = 2^index. Timelines keep the class of their picture; effect
// settings and package files are chosen by it.

#include <cstdint>

// The class whose ratio lies nearest to `ratio` (width / height); on a tie the earlier of the
// scan order 16:9, 9:16, 1:1, 4:3, 3:4, 2:1, 1:2, 239:100, 255:100, 21:9, 9:21 wins.
int32_t NvAspectRatioFlagOfRatio(float ratio);
// An index from 1 to 10 gives flag 2^index; any other index gives 1.
int32_t NvAspectRatioIndexToFlag(int32_t index);
// Flags 2, 4, … up to 1024 give their index from 1 to 10; any other flag gives 0.
int32_t NvAspectRatioFlagToIndex(int32_t flag);

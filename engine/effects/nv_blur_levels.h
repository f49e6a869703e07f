#pragma once
// What the directional and zoom blurs share for their "mipmap" renderings: how many shrunk levels a
// blur length needs, the cross-fade between the last two, and the four vertices of the final pass,
// which reads the two levels through a texture coordinate each.

#include <cstdint>

class CZebBuffer;
class CZebContext;

// ⌊log₂ v⌋ for v ≥ 1; -1 for v ≤ 0 (so that a count built from it stays below 1).
int NvFloorLog2(int64_t v);

// The levels a length asks for, from integers: q = ⌊trunc(L − 1) / 15⌋, ⌊log₂ q⌋ + 1 when q > 0,
// else 0. NaN or a negative length asks for none.
int NvBlurLengthLevels(double length);

// p = min(L / (15 · 2^(count − 1)) − 1, 1) for count ≥ 1.
double NvBlurLevelCrossFade(double length, int count);

// Writes the four vertices {clip position, first coordinate, second coordinate} of a full-target
// quad into a 96-byte dynamic buffer; the first coordinate is mirrored vertically when asked.
bool NvWriteTwoCoordinateQuad(CZebContext* context, CZebBuffer* buffer, bool mirrorFirst);

#pragma once
// Rational numbers (frame rates, pixel aspect ratios, time bases), exact integer rescaling and the
// engine's time-unit conversions.

#include <cstdint>

struct SNvRational
{
    int32_t num;
    int32_t den;
};

// False when either denominator is 0; otherwise equal as reduced fractions (0/x equals 0/y).
bool NvIsRationalEqual(const SNvRational& a, const SNvRational& b);
void NvReduceRational(SNvRational* rational);

// a × b / c to the nearest integer, halves away from zero, exact for every 64-bit a. Needs b ≥ 0
// and c > 0 (otherwise, and when the result does not fit, the smallest 64-bit value is returned).
// The smallest 64-bit value stands for "no position" and passes through unchanged.
int64_t NvRescale(int64_t a, int64_t b, int64_t c);
// a measured in units of `from` expressed in units of `to`.
int64_t NvRescaleQ(int64_t a, SNvRational from, SNvRational to);

int64_t NvMicrosecondsToMilliseconds(int64_t t);
// floor(x × 1000 + 0.5).
int64_t NvRoundToMilli(double x);
inline double NvScaleByMilli(int64_t n) { return double(n) * 0.001; }

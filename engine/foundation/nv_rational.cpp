/*
 * Reduces and compares 32-bit fractions through one Euclidean divisor, and rescales 64-bit values
 * through a 128-bit product. Conversions between time bases end in NvRescale, whose smallest
 * 64-bit result covers refused input, overflow and an absent position alike. Nothing here keeps
 * state.
 */
#include "engine/foundation/nv_rational.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// The remainder takes the dividend's sign, so negating both inputs negates the result: (-1, 2)
// gives -1, (1, -2) gives 1.
int64_t Gcd(int64_t a, int64_t b)
{
    while (b != 0) {
        const int64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

void ReduceForCompare(int64_t* num, int64_t* den)
{
    const int64_t g = Gcd(*num, *den);
    // A divisor of -1 has to divide too: it turns -1/2 into 1/-2, so both spellings compare equal.
    if (g != 1 && g != 0) {
        *num /= g;
        *den /= g;
    }
}

} // namespace

bool NvIsRationalEqual(const SNvRational& a, const SNvRational& b)
{
    if (a.den == 0 || b.den == 0)
        return false;
    if (a.num == b.num && a.den == b.den)
        return true;
    // 64-bit so that the smallest 32-bit value divides without overflow.
    int64_t an = a.num, ad = a.den, bn = b.num, bd = b.den;
    ReduceForCompare(&an, &ad);
    ReduceForCompare(&bn, &bd);
    if (an == 0 && bn == 0)
        return true;
    return an == bn && ad == bd;
}

void NvReduceRational(SNvRational* rational)
{
    if (!rational)
        return;
    // The absolute value leaves the signs in place: -2/4 becomes -1/2.
    const int64_t g = std::llabs(Gcd(rational->num, rational->den));
    if (g > 1) {
        rational->num = int32_t(rational->num / g);
        rational->den = int32_t(rational->den / g);
    }
}

int64_t NvRescale(int64_t a, int64_t b, int64_t c)
{
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    if (c <= 0 || b < 0)
        return kMin;
    // "No position" stays "no position" (negating it would overflow).
    if (a == kMin)
        return kMin;
    if (a < 0) {
        const int64_t r = NvRescale(-a, b, c);
        return r == kMin ? kMin : -r;
    }
    // Adding half of c rounds the truncating division: 5 × 1 / 2 gives (5 + 1) / 2 = 3.
    const unsigned __int128 product = (unsigned __int128)(uint64_t)a * (uint64_t)b + (uint64_t)(c / 2);
    const unsigned __int128 q = product / (uint64_t)c;
    if (q > (unsigned __int128)std::numeric_limits<int64_t>::max())
        return kMin;
    return int64_t(q);
}

int64_t NvRescaleQ(int64_t a, SNvRational from, SNvRational to)
{
    const int64_t b = int64_t(from.num) * to.den;
    const int64_t c = int64_t(to.num) * from.den;
    return NvRescale(a, b, c);
}

// 1500 becomes 1500 × 1000 / 1000000 = 1.5, rounded to 2.
int64_t NvMicrosecondsToMilliseconds(int64_t t) { return NvRescaleQ(t, {1, 1000000}, {1, 1000}); }

int64_t NvRoundToMilli(double x) { return int64_t(std::floor(x * 1000 + 0.5)); }

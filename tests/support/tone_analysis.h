#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <utility>
#include <vector>

namespace vantrel::test {

// In-place radix-2 FFT; the size must be a power of two.
inline void Fft(std::vector<std::complex<double>>& a)
{
    const double pi = std::acos(-1.0);
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * pi / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> v = 1;
            for (size_t k = 0; k < len / 2; ++k, v *= w) {
                const std::complex<double> p = a[i + k], q = a[i + k + len / 2] * v;
                a[i + k] = p + q;
                a[i + k + len / 2] = p - q;
            }
        }
    }
}

// The frequency of the strongest component of a window of samples (a power of two long): the peak
// of a Hann-windowed FFT with parabolic interpolation of the log magnitudes.
inline double DominantFrequency(const std::vector<double>& window, double rate)
{
    const double pi = std::acos(-1.0);
    const size_t n = window.size();
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; ++i)
        a[i] = window[i] * (0.5 - 0.5 * std::cos(2 * pi * double(i) / double(n)));
    Fft(a);
    size_t peak = 1;
    for (size_t i = 1; i < n / 2; ++i)
        if (std::abs(a[i]) > std::abs(a[peak]))
            peak = i;
    const double l = std::log(std::abs(a[peak - 1])), c = std::log(std::abs(a[peak])),
                 r = std::log(std::abs(a[peak + 1]));
    return (double(peak) + 0.5 * (l - r) / (l - 2 * c + r)) * rate / double(n);
}

} // namespace vantrel::test

#pragma once
// The HDR half of the host-to-GPU copier's upload worked on the host in double precision, so that
// uploads of PQ and HLG pictures can be checked against something other than the programs
// themselves: a non-linear BT.2020 R'G'B' signal in, the working space out (BT.709 primaries,
// pure 2.4 power curve, 1.0 = 100 cd/m2), tone-mapped or not.

#include <algorithm>
#include <cmath>

namespace vantrel::test {

// The tone curve's shape before it is normalised by its value at the peak.
inline double HdrReferenceHable(double x)
{
    return (x * (0.15 * x + 0.05) + 0.004) / (x * (0.15 * x + 0.5) + 0.06) - 0.0666667;
}

// transfer: 1 PQ, 2 HLG. masteringNits: the picture's mastering peak as the copier uses it (1000
// when the picture carries none). The display's peak is 100 cd/m2, as the copier's.
inline void HdrSignalToWorking(const double signal[3], int transfer, bool toneMap, double masteringNits,
                               double out[3])
{
    const double displayNits = 100.0;
    // Rows of the BT.2020 to BT.709 primaries matrix.
    const double toBt709[3][3] = {
        {1.6605, -0.5876, -0.0728}, {-0.1246, 1.1329, -0.0083}, {-0.0182, -0.1006, 1.1187}};
    double linear[3];
    double peak;
    if (transfer == 1) {
        for (int c = 0; c < 3; ++c) {
            const double p = std::pow(std::min(1.0, std::max(0.0, signal[c])), 1.0 / 78.84375);
            linear[c] =
                10000.0 * std::pow(std::max(p - 0.8359375, 0.0) / std::max(18.8515625 - 18.6875 * p, 1e-11),
                                   1.0 / 0.1593017578125);
        }
        peak = masteringNits / 100.0;
    } else {
        for (int c = 0; c < 3; ++c) {
            const double e = std::max(signal[c], 0.0);
            linear[c] =
                e <= 0.5 ? e * e / 3.0 : (std::exp((e - 0.55991073) / 0.17883277) + 0.28466892) / 12.0;
        }
        const double luma = std::max(0.2627 * linear[0] + 0.678 * linear[1] + 0.0593 * linear[2], 0.0);
        const double scale = 1000.0 * std::pow(luma, 0.2);
        for (double& v : linear)
            v *= scale;
        peak = 10.0;
    }
    for (int r = 0; r < 3; ++r) {
        double v = toBt709[r][0] * linear[0] + toBt709[r][1] * linear[1] + toBt709[r][2] * linear[2];
        v /= displayNits;
        if (toneMap)
            v = HdrReferenceHable(std::max(v, 0.0)) / HdrReferenceHable(peak);
        out[r] = std::pow(std::max(v, 0.0), 1.0 / 2.4);
    }
}

} // namespace vantrel::test

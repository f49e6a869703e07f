// The timing list of a storyboard caption ("Animation Effect Time Remap") is text from caption
// packages: pairs of glyph numbers and end times separated by commas. Reads the bytes as such a
// list and maps a few times through it, checking that an answer is a number: a fraction that is
// finite and a glyph index no lower than the lead-in's −1.

#include "engine/storyboard/nv_storyboard_text_layer.h"

#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString list = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    for (double t : {-1000.0, -0.5, 0.0, 1.0, 499.5, 1e6, 1e300}) {
        int32_t index = 0;
        double fraction = 0;
        if (!MapTimeToFrameByTimingList(t, list, &index, &fraction))
            continue;
        if (!std::isfinite(fraction) || index < -1)
            std::abort();
    }
    int32_t index = 0;
    double fraction = 0;
    if (MapTimeToFrameByTimingList(std::nan(""), list, &index, &fraction))
        std::abort();
    return 0;
}

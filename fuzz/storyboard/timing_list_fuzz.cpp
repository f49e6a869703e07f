// A storyboard's timing list ("Animation Effect Time Remap", parameter 3000) is text a package or a
// project brings: comma-separated (glyph index, end time) pairs that say which glyph a text layer
// has reached at a time. Reads the bytes as such a list and maps a few times through it, from the
// lead-in to far past its end, checking what a caller may rely on whenever the list maps a time: an
// index of -1 (the lead-in) or more, and a fraction within 0..1 that is a number.

#include "engine/foundation/nv_log.h"

#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdlib>

// The reader lives with the text layers; until they are in the tree there is nothing to fuzz.
#if __has_include("engine/storyboard/nv_storyboard_text_layer.h")
#include "engine/storyboard/nv_storyboard_text_layer.h"
#define VANTREL_HAS_TIMING_LIST_READER 1
#endif

#ifdef VANTREL_HAS_TIMING_LIST_READER
namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        NvSetLogLevel(0);
        return true;
    }();
    (void)quiet;
    const QString list = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
#ifdef VANTREL_HAS_TIMING_LIST_READER
    for (double t : {0.0, 0.5, 1.0, 17.0, 499.5, 999.9, 1e6, 1e12, 1e300}) {
        int32_t index = -2;
        double fraction = -1;
        if (MapTimeToFrameByTimingList(t, list, &index, &fraction)) {
            Check(index >= -1);
            Check(std::isfinite(fraction) && fraction >= 0 && fraction <= 1);
        }
    }
#else
    (void)list;
#endif
    return 0;
}

// Feeds arbitrary bytes to the HEVC parameter-set reader as codec extradata: both the decoder
// configuration record and the start-code form are reachable (the first bytes pick the form).
#include "engine/media/readers/nv_hevc_parameter_sets.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size heap copy, so that AddressSanitizer catches any read past the given size.
    std::vector<uint8_t> copy(data, data + size);
    int32_t transfer = -12345;
    const int32_t result =
        NvHevcGetTransferCharacteristics(copy.empty() ? nullptr : copy.data(), copy.size(), &transfer);
    if (result < 0 && transfer != -12345)
        std::abort(); // a failure must leave the output alone
    if (result >= 0 && (transfer < 0 || transfer > 255))
        std::abort(); // the value is an 8-bit field
    return 0;
}

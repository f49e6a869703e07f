#pragma once
// A small reader of HEVC parameter sets. Many HEVC files mark HDR only inside the bitstream (the
// container leaves the colour transfer unspecified while the SPS's VUI says PQ or HLG), so media
// probing reads the transfer characteristics from the stream's decoder configuration itself.
//
// Both forms of HEVC extradata are understood: the decoder configuration record ("hvcC") and an
// Annex B byte stream. The SPS is parsed only as far as the VUI colour description.

#include <cstddef>
#include <cstdint>

// What leaves the parser: the SPS's transfer_characteristics (1 BT.709, 16 PQ, 18 HLG, ...), 0 when
// the SPS carries no colour description or no SPS was found.
struct SNvHevcParameterSetsInfo
{
    int32_t transferCharacteristics = 0;
};

// Negative on malformed input (out untouched); otherwise 0 and out = the transfer characteristics of
// the first SPS (0 when there is none or it has no colour description).
int32_t NvHevcGetTransferCharacteristics(const uint8_t* extradata, size_t size,
                                         int32_t* transferCharacteristics);

// Walks the extradata and parses the first SPS met, then stops. Negative on malformed input.
int32_t NvParseHevcParameterSets(const uint8_t* data, size_t size, SNvHevcParameterSetsInfo* result);

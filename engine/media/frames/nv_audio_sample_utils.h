#pragma once
// Sizing, layout, copying, silencing and metering of sample planes. "planes" is the array of plane
// pointers at the start of an audio plane description; offsets and counts are in samples per
// channel. Nothing here logs or allocates.

#include "engine/media/frames/nv_audio_samples.h"

// 0 for formats outside 0..9.
int32_t NvBytesPerAudioSample(int32_t format);
// False for the packed formats 0..4, true for every other value.
bool NvIsPlanarAudioSampleFormat(int32_t format);
// Total bytes of a host buffer for the block; one plane's size, rounded up to 32 bytes, into
// *planeSize when given. 0 (and plane size 0) when the sizes are not positive or would not fit
// 32 bits.
int32_t NvGetAudioBufferSize(int32_t channels, int32_t samples, int32_t format, int32_t* planeSize);
void NvFillAudioPlanes(SNvAudioSamplesPlanes* out, uint8_t* buffer, int32_t channels, int32_t samples,
                       int32_t format);
void NvCopyAudioSamples(uint8_t* const* sourcePlanes, uint8_t* const* destinationPlanes, int32_t sourceOffset,
                        int32_t destinationOffset, int32_t count, int32_t channels, int32_t format);
void NvFillAudioSilence(uint8_t* const* planes, int32_t offset, int32_t count, int32_t channels,
                        int32_t format);
// out = {left dB, right dB, left dB, right dB}; −100 dB for silence.
void NvComputeAudioPeakLevel(uint8_t* const* planes, int32_t count, int32_t channels, int32_t format,
                             float* out);

// Peak scanners: mono reads count values into left; otherwise count interleaved pairs, the first of
// each pair into left and the second into right. Levels are normalised to 1.0 full scale.
void NvScanPeakU8(const uint8_t* data, int32_t count, bool mono, float* left, float* right);
void NvScanPeakS16(const int16_t* data, int32_t count, bool mono, float* left, float* right);
void NvScanPeakS32(const int32_t* data, int32_t count, bool mono, float* left, float* right);
void NvScanPeakFloat(const float* data, int32_t count, bool mono, float* left, float* right);
void NvScanPeakDouble(const double* data, int32_t count, bool mono, float* left, float* right);

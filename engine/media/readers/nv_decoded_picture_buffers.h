#pragma once
// The buffers FFmpeg's video decoders write their pictures into. FFmpeg's own pools are per decoder
// and fill every new buffer with zeros; a 1080p decoder with frame threads grows its pool by tens of
// pictures as it starts, so each reader opened (a clip's first picture, the next clip at a cut, a
// reader made ahead) paid for zero-filling a hundred megabytes or so on the thread that decodes.
// Here the buffers come from one process-wide pool by size, shared by every decoder and not zeroed:
// a decoder writes each picture whole before anything reads it, and a buffer a closed reader gave
// back serves the next reader at once. The pool keeps at most `NV_DECODED_PICTURE_KEEP_BYTES` of
// free buffers; beyond that a returned buffer is freed.

#include <cstdint>

struct AVCodecContext;
struct AVFrame;

constexpr uint64_t NV_DECODED_PICTURE_KEEP_BYTES = 256ull * 1024 * 1024;

// The decoder's get_buffer2: pictures of ordinary pixel formats from the shared pool, anything else
// (hardware frames, palettes, decoders that cannot take outside buffers) from FFmpeg's default.
int NvGetDecodedPictureBuffer(AVCodecContext* context, AVFrame* frame, int flags);
// Turns the shared pool on or off for decoders opened from now on (tests compare the two).
void NvSetDecodedPictureBuffersShared(bool shared);
bool NvDecodedPictureBuffersShared();
// Bytes of free buffers the pool keeps now.
uint64_t NvDecodedPictureBytesKept();
// Frees the buffers the pool keeps (those in pictures still held come back as usual).
void NvFreeKeptDecodedPictureBuffers();

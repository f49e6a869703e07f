#pragma once
// How the export writer moves data through an FFmpeg encoder: after every send it takes and writes
// every packet the encoder has ready, and when the encoder refuses input because its output is
// full it is emptied first and the input sent again, so no frame or block is ever dropped. Kept
// apart from the writer so that the loop can be driven by a stand-in encoder.

#include <functional>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/error.h>
}

enum ENvPumpStage
{
    NV_PUMP_OK = 0,
    NV_PUMP_SEND_FAILED,    // error: the send's FFmpeg code
    NV_PUMP_RECEIVE_FAILED, // error: the receive's FFmpeg code
    NV_PUMP_WRITE_FAILED,   // error: the write's result
    NV_PUMP_ENDED,          // the encoder had already been told the input ended: the input was not taken
};

struct SNvPumpOutcome
{
    ENvPumpStage stage;
    int error;
};

struct SNvEncoderPump
{
    // avcodec_send_frame with the input (or null for the end of input).
    std::function<int()> send;
    // avcodec_receive_packet into the packet.
    std::function<int(AVPacket*)> receive;
    // Writes a non-empty packet; 0 or more on success. The packet is unreferenced afterwards
    // whatever the write did with it.
    std::function<int(AVPacket*)> write;
};

// Sends one input and writes every packet that is ready afterwards. An empty packet is skipped.
SNvPumpOutcome NvSendAndWritePackets(const SNvEncoderPump& pump, AVPacket* packet);
// Writes every packet the encoder has ready (until it wants input or has ended); *received counts
// the packets taken, empty ones included.
SNvPumpOutcome NvWriteReadyPackets(const SNvEncoderPump& pump, AVPacket* packet, int* received = nullptr);

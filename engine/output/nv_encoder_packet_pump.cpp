/*
 * Moves one input through an encoder and writes what comes out, using the three callbacks of the
 * pump. NvSendAndWritePackets calls NvWriteReadyPackets in two places: to make room when the
 * encoder refuses the input, and to collect output once the input is taken.
 */
#include "engine/output/nv_encoder_packet_pump.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>

SNvPumpOutcome NvWriteReadyPackets(const SNvEncoderPump& pump, AVPacket* packet, int* received)
{
    int count = 0;
    for (;;) {
        const int answer = pump.receive(packet);
        if (answer == AVERROR(EAGAIN) || answer == AVERROR_EOF)
            break;
        if (answer < 0) {
            if (received)
                *received = count;
            return {NV_PUMP_RECEIVE_FAILED, answer};
        }
        // Counted before the empty check, because taking even an empty packet makes room and so
        // justifies sending the input again.
        ++count;
        // A packet without data but with side data is still written, as the side data may carry
        // changed stream parameters.
        if (packet->size <= 0 && !packet->side_data_elems) {
            av_packet_unref(packet);
            continue;
        }
        const int result = pump.write(packet);
        av_packet_unref(packet);
        if (result < 0) {
            if (received)
                *received = count;
            return {NV_PUMP_WRITE_FAILED, result};
        }
    }
    if (received)
        *received = count;
    return {NV_PUMP_OK, 0};
}

SNvPumpOutcome NvSendAndWritePackets(const SNvEncoderPump& pump, AVPacket* packet)
{
    for (;;) {
        const int sent = pump.send();
        if (sent == AVERROR(EAGAIN)) {
            // The encoder holds output it wants taken before it accepts more input.
            int received = 0;
            const SNvPumpOutcome drained = NvWriteReadyPackets(pump, packet, &received);
            if (drained.stage != NV_PUMP_OK)
                return drained;
            if (received == 0) // it refuses input and offers nothing: it would never take the input
                return {NV_PUMP_SEND_FAILED, sent};
            continue;
        }
        if (sent == AVERROR_EOF)
            return {NV_PUMP_ENDED, sent};
        if (sent < 0)
            return {NV_PUMP_SEND_FAILED, sent};
        break;
    }
    return NvWriteReadyPackets(pump, packet);
}

// The send/receive loop against a stand-in encoder whose output holds a few packets: when it is full
// it refuses input until its packets are taken, and some inputs give several packets at once.

#include "engine/output/nv_encoder_packet_pump.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace {

// Behaves like a libavcodec encoder seen from outside: Send refuses with EAGAIN while ready is
// full, and Receive answers EAGAIN when more input is needed and EOF once drained after the end.
// capacity is checked only before an input is taken, so with room for one and three packets per
// input ready still grows to three.
struct FakeEncoder
{
    int capacity = 2;        // packets it holds before refusing input
    int packetsPerInput = 1; // packets each input makes
    int lookahead = 0;       // inputs it keeps before the first packet
    bool ended = false;
    int inputs = 0;
    int held = 0;
    std::deque<int> ready;
    int nextPacket = 0;

    int Send(bool end)
    {
        if (ended)
            return AVERROR_EOF;
        // A refusal changes nothing, so the same input, or the end, can be sent again after
        // packets are taken.
        if (int(ready.size()) >= capacity)
            return AVERROR(EAGAIN);
        if (end) {
            ended = true;
            // The end releases the inputs kept back: with a look-ahead of four, 20 inputs give 16
            // packets and the last four come from here.
            for (int i = 0; i < held * packetsPerInput; ++i)
                ready.push_back(nextPacket++);
            held = 0;
            return 0;
        }
        ++inputs;
        if (held < lookahead) {
            ++held;
            return 0;
        }
        for (int i = 0; i < packetsPerInput; ++i)
            ready.push_back(nextPacket++);
        return 0;
    }

    int Receive(AVPacket* packet)
    {
        if (ready.empty())
            return ended ? AVERROR_EOF : AVERROR(EAGAIN);
        // The packet's number travels in pts, so a lost, doubled or reordered packet shows up in
        // what was written.
        av_new_packet(packet, 4);
        packet->pts = ready.front();
        ready.pop_front();
        return 0;
    }
};

struct PumpRun
{
    FakeEncoder encoder;
    std::vector<int64_t> written;
    int failWriteAt = -1;

    // The callbacks keep this and the pointer to end, so both must outlive the pump and the run
    // must stay where it is. Reading the flag at each send lets a test switch from input to end
    // without a new pump.
    SNvEncoderPump Pump(const bool* end)
    {
        SNvEncoderPump pump;
        pump.send = [this, end] { return encoder.Send(*end); };
        pump.receive = [this](AVPacket* p) { return encoder.Receive(p); };
        pump.write = [this](AVPacket* p) {
            // Compares with the packets already written: 3 makes the fourth write fail, and -1
            // never matches.
            if (int(written.size()) == failWriteAt)
                return AVERROR(EFBIG);
            written.push_back(p->pts);
            return 0;
        };
        return pump;
    }
};

TEST(EncoderPacketPump, NothingIsDroppedWhenTheEncoderRefusesInputOrGivesSeveralPackets)
{
    struct Case
    {
        const char* name;
        int capacity;
        int packetsPerInput;
        int lookahead;
    };
    const Case cases[] = {
        {"one packet per input", 2, 1, 0},
        {"two packets per input, room for two", 2, 2, 0},
        {"three packets per input, room for one", 1, 3, 0},
        {"look-ahead of four", 2, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PumpRun run;
        run.encoder.capacity = c.capacity;
        run.encoder.packetsPerInput = c.packetsPerInput;
        run.encoder.lookahead = c.lookahead;
        AVPacket* packet = av_packet_alloc();
        bool end = false;
        const SNvEncoderPump pump = run.Pump(&end);
        for (int i = 0; i < 20; ++i) {
            const SNvPumpOutcome outcome = NvSendAndWritePackets(pump, packet);
            ASSERT_EQ(outcome.stage, NV_PUMP_OK) << "input " << i;
            // After every input only what the encoder keeps by design is left in it.
            EXPECT_TRUE(run.encoder.ready.empty()) << "input " << i;
        }
        EXPECT_EQ(run.encoder.inputs, 20);
        end = true;
        // One call must send the end and also write everything the encoder still held.
        ASSERT_EQ(NvSendAndWritePackets(pump, packet).stage, NV_PUMP_OK);
        EXPECT_EQ(run.written.size(), size_t(20 * c.packetsPerInput));
        for (size_t i = 0; i < run.written.size(); ++i)
            EXPECT_EQ(run.written[i], int64_t(i));
        // Input after the end is refused, not lost silently.
        end = false;
        EXPECT_EQ(NvSendAndWritePackets(pump, packet).stage, NV_PUMP_ENDED);
        av_packet_free(&packet);
    }
}

TEST(EncoderPacketPump, AFailedWriteStopsTheLoopWithItsResult)
{
    PumpRun run;
    run.encoder.packetsPerInput = 2;
    run.failWriteAt = 3;
    AVPacket* packet = av_packet_alloc();
    bool end = false;
    const SNvEncoderPump pump = run.Pump(&end);
    SNvPumpOutcome outcome{NV_PUMP_OK, 0};
    int calls = 0;
    while (outcome.stage == NV_PUMP_OK && calls < 10) {
        outcome = NvSendAndWritePackets(pump, packet);
        ++calls;
    }
    EXPECT_EQ(outcome.stage, NV_PUMP_WRITE_FAILED);
    EXPECT_EQ(outcome.error, AVERROR(EFBIG));
    // The first call writes packets 0 and 1, the second writes 2 and fails on 3, so two calls
    // leave three packets written.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(run.written.size(), 3u);
    av_packet_free(&packet);
}

// Neither side can move on here, and a loop that merely retried on EAGAIN would never return. The
// pump must report a failed send with the encoder's own code.
TEST(EncoderPacketPump, AnEncoderThatRefusesInputAndOffersNothingFailsInsteadOfLooping)
{
    SNvEncoderPump pump;
    pump.send = [] { return AVERROR(EAGAIN); };
    pump.receive = [](AVPacket*) { return AVERROR(EAGAIN); };
    pump.write = [](AVPacket*) { return 0; };
    AVPacket* packet = av_packet_alloc();
    const SNvPumpOutcome outcome = NvSendAndWritePackets(pump, packet);
    EXPECT_EQ(outcome.stage, NV_PUMP_SEND_FAILED);
    EXPECT_EQ(outcome.error, AVERROR(EAGAIN));
    av_packet_free(&packet);
}

} // namespace

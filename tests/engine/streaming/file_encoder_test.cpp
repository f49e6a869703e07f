// The export feed's encoder thread on its own: a scripted writer records the calls it gets, in
// which order, with how many credits had come back by then, and can hold or fail a call.

#include "engine/foundation/nv_light_unknown.h"
#include "engine/foundation/nv_thread.h"
#include "engine/media/frames/nv_frame_conform_helpers.h"
#include "engine/media/frames/nv_host_audio_samples.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/output/nv_av_file_writer.h"
#include "engine/streaming/nv_streaming_file_encoder.h"
#include "tests/support/inert_engine_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace vantrel::test;

namespace {

// The encoder is built with this event type and FailureReceiver counts events of it alone, so both
// must use the same constant.
constexpr uint16_t kFailedEvent = 1007;

// Counts the credits handed back instead of passing them on. The counters are atomic because the
// writer reads them inside a write call while the test's thread may be reading or adding to them.
class CountingHost : public InertEngineHost
{
public:
    void ReturnVideoCredit() override { ++video; }
    void ReturnAudioCredit() override { ++audio; }
    std::atomic<int> video{0};
    std::atomic<int> audio{0};
};

// One call as the writer saw it. The planes are stored row after row without pitch padding; format
// and matrix stay -1 for calls that carry no picture.
struct Call
{
    std::string kind;
    int64_t time = 0;
    int32_t format = -1;
    int videoBack = 0; // credits back when the call was made
    int audioBack = 0;
    std::vector<uint8_t> planes[3];
    int32_t matrix = -1;
};

// Records every call; holds its first write until Open() when asked, and fails the write with the
// given index (1-based, video and audio together).
class ScriptedWriter : public CNvLightUnknown, public INvAVFileWriter
{
public:
    explicit ScriptedWriter(CountingHost* host) : m_host(host) {}
    NV_DECLARE_IUNKNOWN
    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override
    {
        if (iid == IID_INvAVFileWriter)
            return GetInterface(static_cast<INvAVFileWriter*>(this), out);
        return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
    }
    bool IsPipelinedWriter() override { return false; }
    bool AcceptsGpuFrames() override { return false; }
    void GetSupportedVideoPixelFormats(CNvVector<int32_t>*) override {}
    void GetSupportedAudioSampleFormats(CNvVector<int32_t>*) override {}
    void GetSupportedAudioChannelCounts(CNvVector<int32_t>*) override {}
    NvResult AddVideoStream(const SNvVideoResolution&, const SNvRational&, int32_t, int32_t) override
    {
        return NV_NOERROR;
    }
    bool HasVideoStream() override { return true; }
    NvResult AddAudioStream(const SNvAudioResolution&) override { return NV_NOERROR; }
    int32_t GetAudioStreamCount() override { return 1; }
    int32_t GetAudioFrameSize(int32_t) override { return 1024; }
    NvResult StartWriting() override { return NV_NOERROR; }
    NvResult WriteVideoFrame(INvVideoFrame* frame, int64_t time) override
    {
        // The credits are sampled before the pixels are copied, so the record shows how many were
        // back on entry to the call. Copying the pixels keeps the record independent of the frame
        // afterwards.
        Call call = Record("video", time);
        call.format = frame->GetPixelFormat();
        SNvVideoFramePlanes planes{};
        frame->GetPlanes(&planes);
        SNvImagePosition position{};
        frame->GetImagePosition(&position);
        // A format other than YUV420P is recorded by its first plane alone, with as many bytes per
        // row as the picture is wide.
        const int planeCount = call.format == NV_PIXFMT_YUV420P ? 3 : 1;
        for (int p = 0; p < planeCount; ++p) {
            // Chroma sizes round up: an 8x4 picture gives 4x2 chroma planes, and a width of 5
            // would give 3 bytes per row.
            const int rows = p == 0 ? position.height : (position.height + 1) / 2;
            const int bytes = p == 0 ? position.width : (position.width + 1) / 2;
            for (int y = 0; y < rows; ++y)
                call.planes[p].insert(call.planes[p].end(), planes.planes[p] + y * planes.pitches[p],
                                      planes.planes[p] + y * planes.pitches[p] + bytes);
        }
        int32_t fullRange = 0;
        NvGetYuvColorSpace(frame, &call.matrix, &fullRange);
        return Finish(std::move(call));
    }
    NvResult WriteAudioSamples(INvAudioSamples* const*, const int64_t* times) override
    {
        return Finish(Record("audio", times[0]));
    }
    // Stream ends are recorded in order with the writes, but Finish neither holds nor fails them
    // and leaves them out of the write index.
    void FlushVideoStream() override { Finish(Record("video end", 0)); }
    void FlushAudioStreams() override { Finish(Record("audio end", 0)); }
    NvResult FlushWriter() override { return NV_NOERROR; }

    // Sets a plain field without the lock, as FailWrite does, so call both before anything is
    // queued to the encoder.
    void HoldFirstWrite() { m_hold = true; }
    void FailWrite(int index) { m_failAt = index; }
    // Waits until the held write has been entered, then lets it go on.
    void WaitUntilHeld()
    {
        // m_held is not cleared again, so this marks only the first held write of a writer; a
        // later wait returns at once.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_held; });
    }
    void Open()
    {
        // The flag changes under the mutex, so a write about to wait cannot miss the wake-up. From
        // here on no write is held.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = false;
        m_changed.notify_all();
    }
    std::vector<Call> Calls()
    {
        // Returns a copy taken under the lock, since the encoder's thread may still be appending
        // calls.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // Trails Calls() while a write is held: that write is already recorded there but is counted
    // here only once it has been let go.
    int Finished() const { return m_finished.load(); }
    int32_t References()
    {
        // The added reference is dropped again at once, so the count is read without changing it.
        // A result of 1 means that only the test's own pointer is left.
        AddRef();
        return Release();
    }

private:
    Call Record(const char* kind, int64_t time)
    {
        Call call;
        call.kind = kind;
        call.time = time;
        call.videoBack = m_host->video.load();
        call.audioBack = m_host->audio.load();
        return call;
    }
    // Records the call first, then holds it if asked, then decides its result. A held write is
    // therefore already visible in Calls().
    NvResult Finish(Call call)
    {
        const bool write = call.kind == "video" || call.kind == "audio";
        std::unique_lock<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
        if (write && m_hold) {
            m_held = true;
            m_changed.notify_all();
            // Waiting releases the mutex, so Open() and Calls() can get in while the write is
            // held.
            m_changed.wait(lock, [this] { return !m_hold; });
        }
        ++m_finished;
        // The count goes up only for writes, as the test of write comes first. The first write
        // counts as 1, so the default m_failAt of -1 matches none.
        if (write && ++m_writes == m_failAt)
            return NV_E_FAIL;
        return NV_NOERROR;
    }

    CountingHost* m_host;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Call> m_calls;
    bool m_hold = false;
    bool m_held = false;
    int m_writes = 0;
    int m_failAt = -1;
    std::atomic<int> m_finished{0};
};

// Failures arrive as posted events, so the count rises only when the test delivers them with
// sendPostedEvents, not at the moment the encoder posts.
class FailureReceiver : public CNvObject
{
public:
    std::atomic<int> failures{0};

protected:
    void customEvent(CNvEvent* event) override
    {
        if (event->type() == kFailedEvent)
            ++failures;
    }
};

// Fills the first plane with byte values counting up from first, wrapping from 255 to 0: an 8x4
// picture from 0 holds 0 to 31. Rows start at multiples of the pitch, and the other planes are not
// written.
CNvComPtr<INvVideoFrame> MakeFrame(int32_t format, int width, int height, uint8_t first)
{
    CNvComPtr<INvVideoFrameAllocator> allocator;
    NvCreateHostVideoFrameAllocator(0, allocator.ReleaseAndGetAddressOf());
    SNvImagePosition position{width, height, 0, 0};
    SNvRational one{1, 1};
    CNvComPtr<INvVideoFrame> frame;
    allocator->AllocateVideoFrame(format, &position, &one, &one, 0, frame.ReleaseAndGetAddressOf());
    SNvVideoFramePlanes planes{};
    frame->GetPlanes(&planes);
    uint8_t value = first;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            planes.planes[0][y * planes.pitches[0] + x] = value++;
    return frame;
}

// A block of 1024 samples at 44100 Hz lasts about 23220 microseconds, which is the time the tests
// give to the block after the one at 0. The sample values are not set, as the writer records only
// times.
CNvComPtr<INvAudioSamples> MakeBlock()
{
    CNvComPtr<INvAudioSamplesAllocator> allocator;
    NvCreateHostAudioSamplesAllocator(allocator.ReleaseAndGetAddressOf());
    CNvComPtr<INvAudioSamples> block;
    allocator->AllocateAudioSamples(NV_SAMPLEFMT_FLTP, 44100, 1024, 2, block.ReleaseAndGetAddressOf());
    block->SetActualSampleCount(1024);
    return block;
}

std::vector<std::string> Kinds(const std::vector<Call>& calls)
{
    std::vector<std::string> kinds;
    for (const Call& call : calls)
        kinds.push_back(call.kind + " " + std::to_string(call.time));
    return kinds;
}

class FileEncoderTest : public ::testing::Test
{
protected:
    // Delivers the encoder's posts to the receiver until the condition holds (or a long while).
    template <typename Condition> bool DeliverUntil(Condition condition)
    {
        // Sleeps a millisecond per round, so a condition that stays false gives up after 10
        // seconds or more. The final check then returns false instead of hanging the test.
        for (int i = 0; i < 10000 && !condition(); ++i) {
            CNvObject::sendPostedEvents(&receiver);
            NvSleepMilliseconds(1);
        }
        return condition();
    }

    // The order matters: the encoder holds pointers to the host and the receiver and the writer
    // one to the host, so those two are built first and destroyed last.
    CountingHost host;
    FailureReceiver receiver;
    CNvComPtr<ScriptedWriter> writer = CNvComPtr<ScriptedWriter>::Adopt(new ScriptedWriter(&host));
    CNvStreamingFileEncoder encoder{&host, &receiver, kFailedEvent};
};

TEST_F(FileEncoderTest, TheWriterGetsEverythingInOrderWithEachCreditBackAtItsWriteCall)
{
    const bool creditsAtWriteCases[] = {true, false};
    for (bool creditsAtWrite : creditsAtWriteCases) {
        SCOPED_TRACE(creditsAtWrite ? "a writer done with what it is given" : "a pipelined writer");
        host.video = 0;
        host.audio = 0;
        // A new writer for each case starts with no calls, while the same encoder is used again,
        // which also covers a second Begin after End.
        writer = CNvComPtr<ScriptedWriter>::Adopt(new ScriptedWriter(&host));
        ASSERT_TRUE(encoder.Begin(writer.Get(), creditsAtWrite));
        CNvComPtr<INvVideoFrame> frame = MakeFrame(NV_PIXFMT_YUV420P, 8, 4, 0);
        CNvComPtr<INvAudioSamples> block = MakeBlock();
        EXPECT_TRUE(encoder.QueueVideoFrame(frame.Get(), 0));
        EXPECT_TRUE(encoder.QueueAudioBlock(block.Get(), 0, 2));
        EXPECT_TRUE(encoder.QueueVideoFrame(frame.Get(), 40000));
        EXPECT_TRUE(encoder.QueueAudioBlock(block.Get(), 23220, 1));
        EXPECT_TRUE(encoder.QueueStreamEnd(true));
        EXPECT_TRUE(encoder.QueueStreamEnd(false));
        // Waits for the queue to be written; without it the calls read next could still be
        // incomplete.
        EXPECT_TRUE(encoder.Drain());

        const std::vector<Call> calls = writer->Calls();
        EXPECT_EQ(Kinds(calls), (std::vector<std::string>{"video 0", "audio 0", "video 40000", "audio 23220",
                                                          "video end 0", "audio end 0"}));
        ASSERT_EQ(calls.size(), 6u);
        // Each credit is back by its own write call and not before: the budget bounds the queue.
        const int video[] = {1, 1, 2, 2, 2, 2}, audio[] = {0, 2, 2, 3, 3, 3};
        // The first block carries two credits and the second one, so the audio count goes 0, 2, 2,
        // 3; stream ends add none. For a pipelined writer the encoder returns no credits itself
        // and the scripted writer returns none either, so every count is 0.
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].videoBack, creditsAtWrite ? video[i] : 0) << calls[i].kind;
            EXPECT_EQ(calls[i].audioBack, creditsAtWrite ? audio[i] : 0) << calls[i].kind;
        }
        encoder.End();
        EXPECT_EQ(writer->References(), 1) << "the encoder keeps the writer after its export";
        EXPECT_EQ(host.video.load(), creditsAtWrite ? 2 : 0);
        EXPECT_EQ(host.audio.load(), creditsAtWrite ? 3 : 0);
    }
}

TEST_F(FileEncoderTest, AFailedWriteDropsWhatWaitsRefusesMoreAndIsReportedOnce)
{
    writer->HoldFirstWrite();
    writer->FailWrite(1);
    ASSERT_TRUE(encoder.Begin(writer.Get(), true));
    CNvComPtr<INvVideoFrame> frame = MakeFrame(NV_PIXFMT_YUV420P, 8, 4, 0);
    CNvComPtr<INvAudioSamples> block = MakeBlock();
    EXPECT_TRUE(encoder.QueueVideoFrame(frame.Get(), 0));
    writer->WaitUntilHeld();
    // These items are accepted because the failure does not exist yet: the first write is still
    // held and fails only after Open().
    EXPECT_TRUE(encoder.QueueVideoFrame(frame.Get(), 40000));
    EXPECT_TRUE(encoder.QueueAudioBlock(block.Get(), 0, 3));
    EXPECT_TRUE(encoder.QueueStreamEnd(true));
    writer->Open();

    EXPECT_FALSE(encoder.Drain());
    EXPECT_TRUE(encoder.Failed());
    ASSERT_TRUE(DeliverUntil([&] { return receiver.failures.load() > 0; }));
    // The failed call was the last one; what waited behind it gave its credits back unwritten.
    EXPECT_EQ(Kinds(writer->Calls()), std::vector<std::string>{"video 0"});
    // Two video credits are the failed frame's and the dropped frame's; the three audio credits
    // all come from the one dropped block.
    EXPECT_EQ(host.video.load(), 2);
    EXPECT_EQ(host.audio.load(), 3);
    // Later items are refused, their credits back at once, and the failure is not told again.
    EXPECT_FALSE(encoder.QueueVideoFrame(frame.Get(), 80000));
    EXPECT_FALSE(encoder.QueueAudioBlock(block.Get(), 23220, 1));
    EXPECT_EQ(host.video.load(), 3);
    EXPECT_EQ(host.audio.load(), 4);
    encoder.End();
    // Delivers any second report that the refused items or End might have posted, so that the
    // count of 1 below means something.
    CNvObject::sendPostedEvents(&receiver);
    EXPECT_EQ(receiver.failures.load(), 1);
    EXPECT_EQ(Kinds(writer->Calls()), std::vector<std::string>{"video 0"});

    // The next export starts clean.
    CNvComPtr<ScriptedWriter> next = CNvComPtr<ScriptedWriter>::Adopt(new ScriptedWriter(&host));
    ASSERT_TRUE(encoder.Begin(next.Get(), true));
    EXPECT_FALSE(encoder.Failed());
    EXPECT_TRUE(encoder.QueueVideoFrame(frame.Get(), 0));
    EXPECT_TRUE(encoder.Drain());
    encoder.End();
    EXPECT_EQ(Kinds(next->Calls()), std::vector<std::string>{"video 0"});
}

TEST_F(FileEncoderTest, EndDropsWhatWaitsAfterTheWriteUnderWay)
{
    writer->HoldFirstWrite();
    ASSERT_TRUE(encoder.Begin(writer.Get(), true));
    CNvComPtr<INvVideoFrame> frame = MakeFrame(NV_PIXFMT_YUV420P, 8, 4, 0);
    CNvComPtr<INvAudioSamples> block = MakeBlock();
    EXPECT_TRUE(encoder.QueueVideoFrame(frame.Get(), 0));
    writer->WaitUntilHeld();
    EXPECT_TRUE(encoder.QueueVideoFrame(frame.Get(), 40000));
    EXPECT_TRUE(encoder.QueueAudioBlock(block.Get(), 0, 2));

    // End blocks until the held write returns, so it needs its own thread while this one opens the
    // writer. The value -1 stands for an End that has not come back.
    std::atomic<int> finishedAtEnd{-1};
    std::thread ender([&] {
        encoder.End();
        finishedAtEnd = writer->Finished();
    });
    // The end has taken what waits (the write under way holds the encoder's thread, so nothing else
    // empties the queue) and now waits for that write.
    while (encoder.Waiting() != 0)
        std::this_thread::yield();
    // Opening before the queue is empty could let the encoder's thread write the waiting items,
    // and the test would no longer show that End drops them.
    writer->Open();
    ender.join();

    EXPECT_EQ(finishedAtEnd.load(), 1) << "the end came back before the write under way had ended";
    EXPECT_EQ(Kinds(writer->Calls()), std::vector<std::string>{"video 0"});
    EXPECT_EQ(host.video.load(), 2);
    EXPECT_EQ(host.audio.load(), 2);
    EXPECT_EQ(writer->References(), 1);
    // Nothing is taken any more until the next export begins.
    EXPECT_FALSE(encoder.QueueVideoFrame(frame.Get(), 80000));
    // The refused frame's credit still comes back, making three: one written, one dropped, one
    // refused.
    EXPECT_EQ(host.video.load(), 3);
    // Dropping items through End is not a failure, so delivering the posts must leave the count at
    // 0.
    CNvObject::sendPostedEvents(&receiver);
    EXPECT_EQ(receiver.failures.load(), 0);
}

} // namespace

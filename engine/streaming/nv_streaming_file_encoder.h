#pragma once
// CNvStreamingFileEncoder: the encoding half of the export feed. The feed's thread downloads the
// frames from the GPU and prepares the audio; the writer's encode and mux calls run here, on a
// thread of the encoder's own ("File Encoder"), in the order they were queued, so the next frame's
// download overlaps the previous frame's encode.
//
// Credits: each queued frame or block carries the credits the feed gives back for it. They go back
// when the writer is called with it (for a writer that is not pipelined), or when it is dropped
// unwritten (after a failure, or when the export ends early), so the engine's budget bounds what
// waits here; the queue also has a fixed capacity, beyond which queueing waits for the encoder.
//
// Failures: the first failed call marks the export failed, drops what is still queued and posts a
// plain event of the given type to the feed; every later queueing call is refused.
//
// Threads: Begin, the queueing calls, Drain and End are called by the feed's thread only; the
// writer is touched by the encoder's thread only between Begin and the Drain or End that follows,
// and by the feed's thread otherwise.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_rational.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class CNvObject;
class INvAVFileWriter;
class INvAudioSamples;
class INvStreamingEngineHost;
class INvVideoFrame;
class INvVideoFrameAllocator;
struct SNvImagePosition;

class CNvStreamingFileEncoder
{
public:
    CNvStreamingFileEncoder(INvStreamingEngineHost* engine, CNvObject* failureReceiver,
                            uint16_t failureEvent);
    // Drops what is queued (credits given back) and ends the thread.
    ~CNvStreamingFileEncoder();

    CNvStreamingFileEncoder(const CNvStreamingFileEncoder&) = delete;
    CNvStreamingFileEncoder& operator=(const CNvStreamingFileEncoder&) = delete;

    // Starts an export's work with its writer; creditsAtWrite is false for a pipelined writer, which
    // gives the credits back itself. Starts the thread the first time. False when it cannot start.
    bool Begin(INvAVFileWriter* writer, bool creditsAtWrite);
    // Queue a frame (one video credit) or an encoder-sized audio block (audioCredits credits).
    // False once the export has failed: the item was dropped and its credits given back.
    bool QueueVideoFrame(INvVideoFrame* frame, int64_t time);
    bool QueueAudioBlock(INvAudioSamples* block, int64_t time, int32_t audioCredits);
    // Queue the end of a stream (the writer's flush of its encoders).
    bool QueueStreamEnd(bool video);
    // Waits until everything queued has been done; false when a call failed.
    bool Drain();
    // Drops what is still queued (credits given back), waits for the call under way and lets the
    // writer go. The encoder is idle afterwards.
    void End();
    // The export failed (the feed's thread, on the failure event).
    bool Failed();
    // How many items wait to be done (not counting the one under way).
    size_t Waiting();

private:
    enum class EKind
    {
        Video,
        Audio,
        VideoEnd,
        AudioEnd,
    };
    struct SItem
    {
        EKind kind;
        CNvComPtr<INvVideoFrame> frame;
        CNvComPtr<INvAudioSamples> block;
        int64_t time = 0;
        int32_t videoCredits = 0;
        int32_t audioCredits = 0;
    };

    bool Queue(SItem item);
    void Run();
    bool Perform(INvAVFileWriter* writer, SItem& item);
    // Takes every queued item out; the caller gives their credits back outside the lock.
    void TakeQueued(std::deque<SItem>* out);
    void GiveBack(const std::deque<SItem>& dropped);

    INvStreamingEngineHost* const m_engine;
    CNvObject* const m_failureReceiver;
    const uint16_t m_failureEvent;

    std::mutex m_lock;
    std::condition_variable m_wake;    // the encoder's thread: an item or the quit
    std::condition_variable m_settled; // the feed's thread: room in the queue, or nothing left to do
    std::deque<SItem> m_queue;
    CNvComPtr<INvAVFileWriter> m_writer;
    bool m_creditsAtWrite = true;
    bool m_busy = false;
    bool m_failed = false;
    bool m_quit = false;
    std::thread m_thread;
};

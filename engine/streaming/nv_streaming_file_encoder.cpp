/*
 * Runs a writer's encode and mux calls on one worker thread, fed through a bounded queue. Each
 * queueing call wraps its work in an item and hands it over under m_lock; Run takes one item at a
 * time and calls the writer with the lock released. m_busy marks the item under way, which is how
 * Drain and End tell an empty queue from finished work. Credits are given back with the lock
 * released, either just before a write or when an item is dropped. Begin has to set a writer
 * first: without one, Queue refuses the item.
 */
#include "engine/streaming/nv_streaming_file_encoder.h"

#include "engine/components/nv_streaming_engine_host.h"
#include "engine/foundation/nv_event.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_object.h"
#include "engine/foundation/nv_stage_clock.h"
#include "engine/media/frames/nv_audio_samples.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/output/nv_av_file_writer.h"

#include <pthread.h>

#include <system_error>

namespace {

// Items waiting for the encoder at most. The credits already bound the frames; audio blocks cut
// from one long source block carry no credit of their own, and this keeps them bounded too.
constexpr size_t kCapacity = 16;

QString Hex(NvResult code)
{
    return QString::number(uint32_t(code), 16);
}

} // namespace

CNvStreamingFileEncoder::CNvStreamingFileEncoder(INvStreamingEngineHost* engine, CNvObject* failureReceiver,
                                                 uint16_t failureEvent)
    : m_engine(engine), m_failureReceiver(failureReceiver), m_failureEvent(failureEvent)
{
}

CNvStreamingFileEncoder::~CNvStreamingFileEncoder()
{
    // Run looks at the queue before it honours m_quit, so items left there would still be worked
    // through; emptying it first lets the thread return as soon as it wakes.
    End();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_quit = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool CNvStreamingFileEncoder::Begin(INvAVFileWriter* writer, bool creditsAtWrite)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The thread is started once and serves later exports too; between them it sleeps in Run.
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread([this] { Run(); });
        } catch (const std::system_error& error) {
            NvError() << "Failed to start the file encoder thread: " << error.what();
            return false;
        }
    }
    m_writer = CNvComPtr<INvAVFileWriter>(writer);
    m_creditsAtWrite = creditsAtWrite;
    m_failed = false;
    return true;
}

bool CNvStreamingFileEncoder::QueueVideoFrame(INvVideoFrame* frame, int64_t time)
{
    SItem item{EKind::Video, CNvComPtr<INvVideoFrame>(frame), {}, time, 1, 0};
    return Queue(std::move(item));
}

bool CNvStreamingFileEncoder::QueueAudioBlock(INvAudioSamples* block, int64_t time, int32_t audioCredits)
{
    // audioCredits may be 0: a block cut from the rest of a long source block carries none, since
    // the source's credit went with an earlier piece.
    SItem item{EKind::Audio, {}, CNvComPtr<INvAudioSamples>(block), time, 0, audioCredits};
    return Queue(std::move(item));
}

bool CNvStreamingFileEncoder::QueueStreamEnd(bool video)
{
    return Queue(SItem{video ? EKind::VideoEnd : EKind::AudioEnd, {}, {}, 0, 0, 0});
}

bool CNvStreamingFileEncoder::Queue(SItem item)
{
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // A failure or a missing writer also ends the wait, or the caller would wait for room that
        // nobody needs to make. With 16 items queued, the 17th waits here until Run takes one out.
        m_settled.wait(lock, [this] { return m_failed || !m_writer || m_queue.size() < kCapacity; });
        if (!m_failed && m_writer) {
            m_queue.push_back(std::move(item));
            lock.unlock();
            m_wake.notify_one();
            return true;
        }
    }
    std::deque<SItem> dropped;
    dropped.push_back(std::move(item));
    GiveBack(dropped);
    return false;
}

bool CNvStreamingFileEncoder::Drain()
{
    std::unique_lock<std::mutex> lock(m_lock);
    // An empty queue is not enough: Run removes an item before it performs it, so the last write
    // may still be going on.
    m_settled.wait(lock, [this] { return m_queue.empty() && !m_busy; });
    return !m_failed;
}

void CNvStreamingFileEncoder::End()
{
    std::deque<SItem> dropped;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // Taking the items out before waiting leaves Run nothing to pick up after the current
        // call. The wait releases the lock, which Run needs to clear m_busy.
        TakeQueued(&dropped);
        m_settled.wait(lock, [this] { return !m_busy; });
        m_writer.Reset();
    }
    GiveBack(dropped);
}

bool CNvStreamingFileEncoder::Failed()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_failed;
}

size_t CNvStreamingFileEncoder::Waiting()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_queue.size();
}

void CNvStreamingFileEncoder::TakeQueued(std::deque<SItem>* out)
{
    while (!m_queue.empty()) {
        out->push_back(std::move(m_queue.front()));
        m_queue.pop_front();
    }
}

void CNvStreamingFileEncoder::GiveBack(const std::deque<SItem>& dropped)
{
    // Dropped items never reached the writer: their credits go back whatever kind it is.
    for (const SItem& item : dropped) {
        for (int32_t i = 0; i < item.videoCredits; ++i)
            m_engine->ReturnVideoCredit();
        for (int32_t i = 0; i < item.audioCredits; ++i)
            m_engine->ReturnAudioCredit();
    }
}

void CNvStreamingFileEncoder::Run()
{
    pthread_setname_np(pthread_self(), "File Encoder");
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return m_quit || !m_queue.empty(); });
        if (m_queue.empty())
            return; // quit, with nothing left
        SItem item = std::move(m_queue.front());
        m_queue.pop_front();
        // The writer stays set while an item is under way: End waits for it before letting go.
        INvAVFileWriter* writer = m_writer.Get();
        const bool creditsAtWrite = m_creditsAtWrite;
        m_busy = true;
        lock.unlock();
        // Removing the item made room, so a queueing call blocked on a full queue can go on while
        // this item is encoded.
        m_settled.notify_all();

        if (creditsAtWrite) {
            for (int32_t i = 0; i < item.videoCredits; ++i)
                m_engine->ReturnVideoCredit();
            for (int32_t i = 0; i < item.audioCredits; ++i)
                m_engine->ReturnAudioCredit();
        }
        const bool ok = Perform(writer, item);
        // Lets go of the frame or block before m_busy is cleared, so that this thread no longer
        // holds it once Drain returns.
        item = SItem{};

        std::deque<SItem> dropped;
        lock.lock();
        m_busy = false;
        // Only the first failure of an export posts the event; Begin clears m_failed for the next
        // one.
        const bool failedNow = !ok && !m_failed;
        if (!ok) {
            m_failed = true;
            TakeQueued(&dropped);
        }
        lock.unlock();
        m_settled.notify_all();
        GiveBack(dropped);
        if (failedNow && m_failureReceiver)
            CNvObject::postEvent(m_failureReceiver, new CNvEvent(m_failureEvent));
        lock.lock();
    }
}

bool CNvStreamingFileEncoder::Perform(INvAVFileWriter* writer, SItem& item)
{
    CNvStageTimer busy(NV_STAGE_ENCODE);
    if (!writer)
        return false;
    switch (item.kind) {
    case EKind::Video: {
        const NvResult written = writer->WriteVideoFrame(item.frame.Get(), item.time);
        if (NV_FAILED(written)) {
            NvError() << "WriteVideoFrame() failed! errno=0x" << Hex(written);
            return false;
        }
        return true;
    }
    case EKind::Audio: {
        // The call takes arrays of blocks and times; each has one entry here.
        INvAudioSamples* blocks[1] = {item.block.Get()};
        const int64_t times[1] = {item.time};
        const NvResult written = writer->WriteAudioSamples(blocks, times);
        if (NV_FAILED(written)) {
            NvError() << "WriteAudioSamples() failed! errno=0x" << Hex(written);
            return false;
        }
        return true;
    }
    case EKind::VideoEnd:
        writer->FlushVideoStream();
        return true;
    case EKind::AudioEnd:
        writer->FlushAudioStreams();
        return true;
    }
    return false;
}

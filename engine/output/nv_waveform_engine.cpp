/*
 * Turns an audio file into pairs of minimum and maximum samples, one pair per channel and group,
 * on a worker thread. A request that the cache cannot answer goes into m_requests; the worker
 * takes one per event, computes it and moves it to m_results, and a delivery event makes the
 * engine hand the peaks to the getters, cache whole-file results and free the request. One mutex
 * guards both queues, while the atomics m_runningId and m_cancelledId let a cancel reach a request
 * that has already left the queue. Commands block their sender until the worker replies, and the
 * destructor uses them to bring the worker to rest before stopping it.
 */
#include "engine/output/nv_waveform_engine.h"

#include "engine/effects/nv_audio_effect.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_event.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_lru_cache.h"
#include "engine/foundation/nv_object.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_wait_object.h"
#include "engine/media/frames/nv_audio_samples.h"
#include "engine/media/frames/nv_host_audio_samples.h"
#include "engine/media/readers/nv_audio_file_reader.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/media/readers/nv_ffmpeg_audio_reader.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <limits>

namespace {

constexpr uint16_t kDeliverEvent = 1000; // to the engine: results wait for delivery
constexpr uint16_t kProcessEvent = 1001; // to the worker: compute the next request
constexpr uint16_t kCommandEvent = 1002; // to the worker: a command, answered with a reply
// The worker does nothing for this code except reply, so the sender's wait ends once the worker
// has come round to it.
constexpr int32_t kCommandBarrier = 0;
constexpr int32_t kCommandReleaseReaders = 3;
constexpr int32_t kCopierFormatParam = 100;
constexpr int32_t kCopierChannelsParam = 200;

// av_rescale_q rounds to the nearest value and keeps the intermediate product from overflowing. At
// 44100 Hz, 44100 samples give 1000000 and a single sample gives 23 (22.68 rounded).
int64_t SamplesToMicroseconds(int64_t samples, int32_t rate)
{
    return av_rescale_q(samples, AVRational{1, rate}, AVRational{1, 1000000});
}

// For sample rates below one million this undoes SamplesToMicroseconds exactly, because the half
// microsecond lost there is less than half a sample: 23 at 44100 Hz is 1.01 and rounds back to 1.
int64_t MicrosecondsToSamples(int64_t time, int32_t rate)
{
    return av_rescale_q(time, AVRational{1, 1000000}, AVRational{1, rate});
}

// A command for the worker. The wait object belongs to the sender, which stays blocked in
// SendCommand until Reply() is called.
class CNvWaveformEngineRequest : public CNvReplyEvent
{
public:
    CNvWaveformEngineRequest(CNvWaitObject* wait, int32_t code)
        : CNvReplyEvent(kCommandEvent, wait), m_code(code)
    {
    }
    int32_t Code() const { return m_code; }

private:
    int32_t m_code;
};

} // namespace

// ---------------------------------------------------------------------------------------------------
// Worker

class CNvWaveformEngineWorker : public CNvObject
{
public:
    explicit CNvWaveformEngineWorker(CNvWaveformEngine* engine) : m_engine(engine)
    {
        // A constructor cannot return a failure, so ComputePeaks tests m_resources and refuses the
        // request when it is missing.
        if (NV_FAILED(NvCreateHostAudioSamplesAllocator(m_allocator.ReleaseAndGetAddressOf())) ||
            NV_FAILED(
                NvCreateAudioEffectResourceManager(m_allocator.Get(), m_resources.ReleaseAndGetAddressOf())))
            NvError() << "Failed to create the waveform engine's audio resources!";
    }

    ~CNvWaveformEngineWorker() override { ReleaseReaders(); }

protected:
    void customEvent(CNvEvent* event) override
    {
        // Computing and commands share this handler, so a command is answered only between two
        // requests, not in the middle of one.
        if (event->type() == kProcessEvent) {
            ProcessNextRequest();
        } else if (event->type() == kCommandEvent) {
            auto* request = static_cast<CNvWaveformEngineRequest*>(event);
            if (request->Code() == kCommandReleaseReaders)
                ReleaseReaders();
            // The reply comes last: once the sender wakes up, it may count on the command being
            // finished.
            request->Reply();
        }
    }

private:
    void ProcessNextRequest();
    bool ComputePeaks(SNvWaveformRequest* request);
    CNvComPtr<INvAudioFileReader> GetReader(const CNvString& path);
    void ReleaseReaders() { m_readers.Clear(); }

    // Not a counted reference. The engine stops the worker in its own destructor, before the
    // queues and the mutex used through this pointer are gone.
    CNvWaveformEngine* const m_engine;
    CNvComPtr<INvAudioSamplesAllocator> m_allocator;
    CNvComPtr<INvAudioEffectResourceManager> m_resources;
    CNvComPtr<INvAudioFileReaderFactory> m_factory;
    // Remembers a failed factory creation, so later requests fail at once instead of trying and
    // logging again.
    bool m_factoryFailed = false;
    // Readers stay open between requests, so a reader found here stands wherever its last request
    // left it.
    CNvLruCache<CNvString, CNvComPtr<INvAudioFileReader>> m_readers{NV_WAVEFORM_READER_CAPACITY};
};

// Handles one request per event and posts itself another event while requests remain, which gives
// a waiting command its turn in between.
void CNvWaveformEngineWorker::ProcessNextRequest()
{
    SNvWaveformRequest* request = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_engine->m_mutex);
        // An empty queue is normal here. A request added just after the worker took the last one
        // posts an event, and the worker posts one too when it sees that request; the second event
        // finds nothing. A cancel can also empty the queue before its event arrives.
        if (m_engine->m_requests.empty())
            return;
        request = m_engine->m_requests.front();
        m_engine->m_requests.pop_front();
        // Set under the lock: a cancel that no longer finds the request queued finds it running.
        m_engine->m_runningId.store(request->id);
        // This value stays right for the whole computation, since RequestWaveform joins getters
        // only to requests that are still queued.
        m_engine->m_runningShared.store(!request->joined.empty());
    }
    const bool computed = ComputePeaks(request);
    // A cancel that read the running id just before this may still store it afterwards. The
    // left-over value stops no later request, because ids do not repeat until the counter wraps.
    m_engine->m_runningId.store(0);
    m_engine->m_cancelledId.store(0);
    if (computed) {
        bool wasEmpty;
        {
            std::lock_guard<std::mutex> lock(m_engine->m_mutex);
            wasEmpty = m_engine->m_results.empty();
            m_engine->m_results.push_back(request);
        }
        // One event is enough for all results that gather before it is handled, since
        // DeliverResults takes the whole queue; only the step from empty to not empty needs a
        // post.
        if (wasEmpty)
            m_engine->postEvent(new CNvEvent(kDeliverEvent));
    } else {
        // A failed or cancelled request ends here without a call to its getters. OnWaveformEmpty
        // is kept for files that were read but gave no complete group.
        CNvWaveformEngine::FreeRequest(request);
    }
    bool more;
    {
        std::lock_guard<std::mutex> lock(m_engine->m_mutex);
        more = !m_engine->m_requests.empty();
    }
    if (more)
        CNvObject::postEvent(this, new CNvEvent(kProcessEvent));
}

CNvComPtr<INvAudioFileReader> CNvWaveformEngineWorker::GetReader(const CNvString& path)
{
    // The factory is made at the first request that needs it, not when the worker is built.
    if (!m_factory) {
        if (m_factoryFailed)
            return {};
        if (NV_FAILED(NvCreateFFmpegAudioReaderFactory(nullptr, m_factory.ReleaseAndGetAddressOf())) ||
            !m_factory) {
            NvError() << "CreateFFmpegAudioReaderFactory() failed!";
            m_factory.Reset();
            m_factoryFailed = true;
            return {};
        }
    }
    if (const CNvComPtr<INvAudioFileReader>* cached = m_readers.Find(path))
        return *cached;
    CNvComPtr<INvAudioFileReader> reader;
    // A failed open is not remembered, so the next request for the same path tries again.
    if (NV_FAILED(m_factory->CreateReader(path, nullptr, -1, reader.ReleaseAndGetAddressOf())) || !reader) {
        NvError() << "Failed to create audio file reader for " << path;
        return {};
    }
    m_readers.Insert(path, reader);
    return reader;
}

// Fills the request's lists and returns true at the end of the file or after the asked number of
// groups; false means failure or cancel. A last incomplete group is dropped: 2500 samples in
// groups of 1000 give two pairs, and the remaining 500 samples none.
bool CNvWaveformEngineWorker::ComputePeaks(SNvWaveformRequest* request)
{
    if (!m_resources)
        return false;
    CNvComPtr<INvAudioEffect> copier;
    CNvComPtr<INvEffectSettings> settings;
    if (NV_FAILED(m_resources->GetAudioCopier(copier.ReleaseAndGetAddressOf())) || !copier ||
        NV_FAILED(copier->CreateEffectSettings(settings.ReleaseAndGetAddressOf())) || !settings)
        return false;

    CNvComPtr<INvAudioFileReader> reader = GetReader(request->path);
    if (!reader || !reader->IsOpened())
        return false;
    SNvAudioStreamInfo info = {};
    if (NV_FAILED(reader->GetStreamInfo(&info)) || info.sampleRate <= 0 || info.channelCount <= 0)
        return false;
    // The reader may come from the cache and still stand in the middle of the file after an
    // earlier request.
    if (reader->Seek(0, 0) < 0)
        return false;
    const int32_t rate = info.sampleRate;
    // Mono stays mono and anything wider is reduced to two channels, so a file with 6 channels
    // goes through the copier and yields left and right.
    const int32_t channels = info.channelCount > 1 ? 2 : 1;
    const int64_t group = request->samplesPerGroup;
    settings->SetMenuParam(kCopierFormatParam, uint32_t(NV_SAMPLEFMT_FLT));
    settings->SetIntParam(kCopierChannelsParam, channels);

    // Gives an empty pointer at the end of the file as well as on a read failure; the loops below
    // treat both alike.
    auto readBlock = [&]() {
        CNvComPtr<INvAudioSamples> block;
        if (NV_FAILED(reader->ReadSamples(block.ReleaseAndGetAddressOf(), 0)))
            block.Reset();
        return block;
    };

    CNvComPtr<INvAudioSamples> kept;
    int64_t keptOffset = 0;
    if (!request->IsWholeFile()) {
        CNvComPtr<INvAudioSamples> first = readBlock();
        if (!first)
            return false;
        // The time of the first block is the origin for group 0, because a stream need not start
        // at time 0. Both the seek target and the positions below are measured from it.
        const int64_t t0 = first->GetStreamTime();
        // Keeps the product in the next step within 64 bits.
        if (request->startGroup > std::numeric_limits<int64_t>::max() / group)
            return false;
        const int64_t start = request->startGroup * group;
        if (reader->Seek(t0 + SamplesToMicroseconds(start, rate), 0) < 0)
            return false;
        // The lowest value marks that no block has been read since the seek. Only the first
        // block's position comes from its time; later ones are counted on in samples, so rounding
        // cannot add up.
        int64_t position = INT64_MIN;
        for (;;) {
            // Tested once per block, so a cancel also ends a long skip towards the start group.
            if (m_engine->m_cancelledId.load() == request->id)
                return false;
            CNvComPtr<INvAudioSamples> block = readBlock();
            if (!block)
                return false; // the file ends before the first asked group
            const int64_t count = block->GetActualSampleCount();
            if (position == INT64_MIN)
                position = MicrosecondsToSamples(block->GetStreamTime() - t0, rate);
            if (start < position)
                return false; // the reader answered past the start: no group there can be exact
            // The block that holds the start sample is kept for the main loop. With groups of 1000
            // and start group 10, start is 10000: a block at 8192 with 4096 samples reaches 12288,
            // so it is kept with offset 1808.
            if (start < position + count) {
                kept = block;
                keptOffset = start - position;
                break;
            }
            position += count;
        }
    }

    float minimum[2] = {0, 0}, maximum[2] = {0, 0};
    // Samples already taken into the open group. It lives outside the block loop because a group
    // may span several blocks.
    int64_t counted = 0;
    int64_t emitted = 0;
    for (;;) {
        CNvComPtr<INvAudioSamples> block;
        int64_t offset = 0;
        // The block found by the search is used once, from its offset; every later block is read
        // fresh and used from its first sample.
        if (kept) {
            block = kept;
            offset = keptOffset;
            kept.Reset();
        } else {
            block = readBlock();
            // The open group is left out on purpose: both lists hold complete groups only, and a
            // file shorter than one group leaves them empty.
            if (!block)
                return true;
        }
        if (m_engine->m_cancelledId.load() == request->id)
            return false;
        // Float blocks of the right channel count are read as they are, interleaved or planar (the
        // decoders of compressed audio give planar float: no conversion pass for them); any other
        // block goes through the copier to interleaved float.
        const int32_t format = block->GetSampleFormat();
        if (!((format == NV_SAMPLEFMT_FLT || format == NV_SAMPLEFMT_FLTP) &&
              block->GetChannelCount() == channels)) {
            INvAudioSamples* inputs[1] = {block.Get()};
            CNvComPtr<INvAudioSamples> converted;
            if (NV_FAILED(copier->Render(inputs, 1, settings.Get(), nullptr, 0,
                                         converted.ReleaseAndGetAddressOf())) ||
                !converted)
                return false;
            block = converted;
        }
        const int64_t count = block->GetActualSampleCount();
        if (count <= 0)
            continue;
        SNvAudioSamplesPlanes planes = {};
        if (NV_FAILED(block->GetPlanes(&planes)) || !planes.planes[0])
            return false;
        // The format is asked for again because the copier may have replaced the block.
        const bool planar = block->GetSampleFormat() == NV_SAMPLEFMT_FLTP;
        if (planar && channels == 2 && !planes.planes[1])
            return false;
        const float* base[2] = {reinterpret_cast<const float*>(planes.planes[0]),
                                reinterpret_cast<const float*>(planar ? planes.planes[1] : planes.planes[0])};
        const int64_t step = planar ? 1 : channels;
        const int64_t lane = planar ? 0 : 1; // where channel 1 lies beside channel 0 in a frame
        // The block is taken in runs that end at group boundaries. Every group starts from 0, so the
        // minimum stays <= 0 <= the maximum and the running min and max are exactly the rule "a smaller
        // sample lowers the minimum, else a larger one raises the maximum".
        for (int64_t i = offset; i < count;) {
            // With groups of 1000, 900 samples already counted and a block of 1024, the first run
            // is 100 and closes the group; the second is 924 and leaves counted at 924 for the
            // next block.
            const int64_t run = std::min(count - i, group - counted);
            for (int32_t c = 0; c < channels; ++c) {
                // Frame 3 of channel 1 is at index 3 * 2 + 1 = 7 in interleaved stereo, and at
                // index 3 of the second plane in planar data.
                const float* x = base[c] + i * step + (c ? lane : 0);
                float low = minimum[c], high = maximum[c];
                for (int64_t k = 0; k < run; ++k) {
                    const float v = x[k * step];
                    low = v < low ? v : low;
                    high = v > high ? v : high;
                }
                minimum[c] = low;
                maximum[c] = high;
            }
            i += run;
            counted += run;
            if (counted == group) {
                // The order minimum, then maximum is what the getters rely on. For mono files the
                // right list stays empty.
                request->left.append(minimum[0]);
                request->left.append(maximum[0]);
                if (channels == 2) {
                    request->right.append(minimum[1]);
                    request->right.append(maximum[1]);
                }
                // Starting from 0 again keeps 0 inside every pair: a group whose samples all lie
                // between 0.2 and 0.5 reports 0 and 0.5.
                minimum[0] = minimum[1] = maximum[0] = maximum[1] = 0;
                counted = 0;
                // Only requests with a positive group count stop early; one with a later start
                // group and no count runs on to the end of the file.
                if (!request->IsWholeFile() && request->groupCount > 0 && ++emitted == request->groupCount)
                    return true;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Engine

CNvWaveformEngine::CNvWaveformEngine()
{
    NvCreateQtEventBridge();
    // Started in the constructor's body, when the mutex, queues and atomics that the worker
    // reaches through its engine pointer already exist.
    m_worker.Start(new CNvWaveformEngineWorker(this), QStringLiteral("Waveform Engine Worker"),
                   NV_THREAD_PRIORITY_BELOW_NORMAL);
}

// The order matters: the queue is emptied and the running request flagged first, then the worker
// is waited for, and only then are results freed and the thread stopped.
CNvWaveformEngine::~CNvWaveformEngine()
{
    StopDelivery();
    CancelTask(0);
    // Waits until the worker has left the request it was computing, so that a result it still
    // finished is in m_results for the next step.
    SendCommand(kCommandBarrier);
    std::deque<SNvWaveformRequest*> results;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        results.swap(m_results);
    }
    // Results not yet delivered are freed without calling their getters.
    for (SNvWaveformRequest* request : results)
        FreeRequest(request);
    m_cache.clear();
    m_cacheBytes = 0;
    // Has the readers dropped by the worker itself while it can still handle events.
    SendCommand(kCommandReleaseReaders);
    m_worker.Stop();
    // With the worker stopped nothing can be added any more, so this second pass frees whatever is
    // left in either queue.
    std::deque<SNvWaveformRequest*> requests;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        requests.swap(m_requests);
        results.swap(m_results);
    }
    for (SNvWaveformRequest* request : requests)
        FreeRequest(request);
    for (SNvWaveformRequest* request : results)
        FreeRequest(request);
}

void CNvWaveformEngine::event(CNvEvent* event)
{
    if (event && event->type() == kDeliverEvent)
        DeliverResults();
}

// Gives back the references held for the getter and for the joined getters. The getter may be
// null: RequestWaveform clears it when the reference moves to another request.
void CNvWaveformEngine::FreeRequest(SNvWaveformRequest* request)
{
    if (!request)
        return;
    if (request->getter)
        request->getter->Release();
    for (const auto& waiter : request->joined)
        waiter.second->Release();
    delete request;
}

// Blocks the caller until the worker replies, which is why the wait object can live on the stack.
// Calling it from the worker would make the worker wait for itself.
void CNvWaveformEngine::SendCommand(int32_t code)
{
    CNvWaitObject wait(false, false);
    CNvObject::postEvent(m_worker.Worker(), new CNvWaveformEngineRequest(&wait, code));
    wait.Wait(NV_WAIT_INFINITE);
}

// Counts queued requests only; the one being computed and the getters joined to a queued one are
// not included.
int32_t CNvWaveformEngine::PendingRequestCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int32_t(m_requests.size());
}

std::list<CNvWaveformEngine::SCacheEntry>::iterator CNvWaveformEngine::FindCached(const CNvString& path,
                                                                                  int64_t samplesPerGroup)
{
    // With a tolerance of 10, an entry made for 1000 samples per group answers 990 to 1010 but not
    // 1011. When several entries fit, the most recently used one wins, as the list is kept in that
    // order.
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
        const int64_t difference = it->samplesPerGroup - samplesPerGroup;
        if (it->path == path && difference >= -NV_WAVEFORM_GROUP_TOLERANCE &&
            difference <= NV_WAVEFORM_GROUP_TOLERANCE)
            return it;
    }
    return m_cache.end();
}

// Ends in one of four ways: an answer from the cache, the id of an equal request this getter
// already has queued, a place on another getter's queued request, or a new queue entry.
int64_t CNvWaveformEngine::RequestWaveform(CNvWaveformGetter* getter, const CNvString& path,
                                           int64_t samplesPerGroup, int64_t startGroup, int64_t groupCount)
{
    if (!getter || path.isEmpty() || samplesPerGroup <= 0 || startGroup < 0)
        return 0;
    const int64_t id = m_nextId;
    // Wraps to 1 because 0 is taken: it reports a refused request and stands for "nothing running"
    // in m_runningId.
    m_nextId = m_nextId == std::numeric_limits<int64_t>::max() ? 1 : m_nextId + 1;
    const bool wholeFile = startGroup == 0 && groupCount <= 0;

    if (wholeFile) {
        auto cached = FindCached(path, samplesPerGroup);
        if (cached != m_cache.end()) {
            // Moving the entry to the front protects it from eviction, which takes entries from
            // the back. splice leaves the iterator valid.
            m_cache.splice(m_cache.begin(), m_cache, cached);
            // Copies share the data; they keep it valid even if the getter asks again meanwhile.
            const CNvVector<float> left = cached->left, right = cached->right;
            getter->OnWaveformReady(id, samplesPerGroup, 0, left, right);
            return id;
        }
    }

    SNvWaveformRequest* request = new SNvWaveformRequest;
    request->id = id;
    request->getter = getter;
    getter->AddRef();
    request->path = path;
    request->samplesPerGroup = samplesPerGroup;
    request->startGroup = startGroup;
    request->groupCount = groupCount;

    bool wasEmpty;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (wholeFile) {
            for (const SNvWaveformRequest* queued : m_requests) {
                // Asking twice for the same thing yields the earlier id, and the new request is
                // dropped. Here the samples per group must match exactly, unlike in the cache.
                if (queued->IsWholeFile() && queued->getter == getter &&
                    queued->samplesPerGroup == samplesPerGroup && queued->path == path) {
                    const int64_t queuedId = queued->id;
                    FreeRequest(request);
                    return queuedId;
                }
            }
            // Another getter's waiting request for the same peaks answers this one too: the blocks of
            // the clips cut from one file ask for the same file at a zoom step.
            for (SNvWaveformRequest* queued : m_requests) {
                if (queued->IsWholeFile() && queued->samplesPerGroup == samplesPerGroup && queued->path == path) {
                    // The reference taken above passes to the joined list; without clearing the
                    // getter, FreeRequest would release it.
                    request->getter = nullptr;
                    FreeRequest(request);
                    queued->joined.emplace_back(id, getter);
                    return id;
                }
            }
        }
        wasEmpty = m_requests.empty();
        m_requests.push_back(request);
    }
    // A queue that was not empty needs no event, since the worker keeps posting to itself until it
    // is.
    if (wasEmpty)
        CNvObject::postEvent(m_worker.Worker(), new CNvEvent(kProcessEvent));
    return id;
}

void CNvWaveformEngine::CancelTask(int64_t id)
{
    // References and requests are collected under the lock and released after it, because a last
    // Release() can run a getter's destructor, and m_mutex must not be locked twice by one thread.
    std::deque<SNvWaveformRequest*> dropped;
    std::vector<CNvWaveformGetter*> released;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::deque<SNvWaveformRequest*> kept;
        for (SNvWaveformRequest* request : m_requests) {
            auto& joined = request->joined;
            // Joined getters are removed before the request itself is looked at. On cancelling
            // all, the list is therefore empty below and the request is dropped instead of passed
            // on.
            for (auto it = joined.begin(); it != joined.end();) {
                if (id <= 0 || it->first == id) {
                    released.push_back(it->second);
                    it = joined.erase(it);
                } else {
                    ++it;
                }
            }
            if (id <= 0 || request->id == id) {
                if (joined.empty()) {
                    dropped.push_back(request);
                    continue;
                }
                // The first getter that joined takes the request over.
                released.push_back(request->getter);
                // Cancelling 5 on a request joined by 7 and 9 turns it into request 7, with 9
                // still joined; its place in the queue stays the same.
                request->id = joined.front().first;
                request->getter = joined.front().second;
                joined.erase(joined.begin());
            }
            kept.push_back(request);
        }
        m_requests.swap(kept);
    }
    for (CNvWaveformGetter* getter : released)
        getter->Release();
    for (SNvWaveformRequest* request : dropped)
        FreeRequest(request);
    // Comparing with the running id means that an unknown or finished id flags nothing.
    const int64_t running = m_runningId.load();
    if (running != 0 && (id <= 0 || (id == running && !m_runningShared.load())))
        m_cancelledId.store(running);
}

void CNvWaveformEngine::DeliverResults()
{
    // The results are taken out in one step and handed over without the lock, so a getter may call
    // RequestWaveform or CancelTask from its callback.
    std::deque<SNvWaveformRequest*> batch;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        batch.swap(m_results);
    }
    // Used both for adding and for evicting, so m_cacheBytes follows the entries. A stereo result
    // of 10000 groups counts 40000 floats, or 160000 bytes.
    auto bytesOf = [](const SCacheEntry& e) {
        return int64_t(e.left.size() + e.right.size()) * int64_t(sizeof(float));
    };
    for (SNvWaveformRequest* request : batch) {
        if (request->left.isEmpty() && request->right.isEmpty()) {
            request->getter->OnWaveformEmpty(request->id, request->samplesPerGroup);
            for (const auto& waiter : request->joined)
                waiter.second->OnWaveformEmpty(waiter.first, request->samplesPerGroup);
        } else if (!request->IsWholeFile()) {
            request->getter->OnWaveformReady(request->id, request->samplesPerGroup, request->startGroup,
                                             request->left, request->right);
        } else {
            auto entry = FindCached(request->path, request->samplesPerGroup);
            // An entry can already exist, for example when an equal request was queued while the
            // first was being computed. The older peaks are then kept and delivered.
            if (entry == m_cache.end()) {
                m_cache.push_front(
                    SCacheEntry{request->path, request->samplesPerGroup, request->left, request->right});
                entry = m_cache.begin();
                m_cacheBytes += bytesOf(*entry);
            } else {
                m_cache.splice(m_cache.begin(), m_cache, entry);
            }
            // Within the tolerance the entry may have been made for a slightly different group
            // size, so the getters are told the size that belongs to the peaks they receive.
            const int64_t samplesPerGroup = entry->samplesPerGroup;
            const CNvVector<float> left = entry->left, right = entry->right;
            request->getter->OnWaveformReady(request->id, samplesPerGroup, 0, left, right);
            for (const auto& waiter : request->joined)
                waiter.second->OnWaveformReady(waiter.first, samplesPerGroup, 0, left, right);
        }
        FreeRequest(request);
    }
    // The newest result stays even when it alone passes the bound: its requesters hold it anyway.
    while (int32_t(m_cache.size()) > NV_WAVEFORM_CACHE_CAPACITY ||
           (m_cache.size() > 1 && m_cacheBytes > NV_WAVEFORM_CACHE_BYTE_LIMIT)) {
        // The size must be subtracted while the entry still exists.
        m_cacheBytes -= bytesOf(m_cache.back());
        m_cache.pop_back();
    }
}

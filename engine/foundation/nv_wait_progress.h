#pragma once
// Waits on work that shows its progress as a counter (packets sent to a decoder, pictures decoded,
// drawing passes completed): a big picture on a busy machine may take long, and a fixed limit would
// give up on work that is still moving. The wait goes on while the counter moves and gives up only
// once it stands still for the stall limit, or once the whole wait reaches its total.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

// How many times longer waits for a picture of this size may last: 1 up to 1920x1080, the area
// over 1920x1080's beyond (4 at 3840x2160, 16 at 7680x4320).
inline double NvPictureAreaFactor(int64_t width, int64_t height)
{
    const double area = double(std::max<int64_t>(width, 0)) * double(std::max<int64_t>(height, 0));
    return std::max(1.0, area / (1920.0 * 1080.0));
}

// A limit in milliseconds scaled by a picture's area, kept within 32 bits.
inline uint32_t NvScaledWaitMs(uint32_t milliseconds, int64_t width, int64_t height)
{
    const double scaled = double(milliseconds) * NvPictureAreaFactor(width, height);
    return uint32_t(std::min(scaled, double(UINT32_MAX / 16)));
}

// Media work anywhere in the process: video readers count every packet they send to a decoder.
inline std::atomic<uint64_t> g_nvMediaProgress{0};

inline void NvNoteMediaProgress()
{
    g_nvMediaProgress.fetch_add(1, std::memory_order_relaxed);
}

inline uint64_t NvMediaProgress()
{
    return g_nvMediaProgress.load(std::memory_order_relaxed);
}

// Render work anywhere in the process: GL contexts count every drawing pass they see completed (its
// fence passed). Issuing a draw is not counted: GL queues it, and a queued pass shows nothing done.
inline std::atomic<uint64_t> g_nvRenderProgress{0};

inline void NvNoteRenderProgress()
{
    g_nvRenderProgress.fetch_add(1, std::memory_order_relaxed);
}

inline uint64_t NvCompletedRenderPasses()
{
    return g_nvRenderProgress.load(std::memory_order_relaxed);
}

// The processor time, in milliseconds, that threads have spent inside render work scopes so far,
// the running scopes included.
uint64_t NvRenderWorkCpuMs();

// Completed passes and the processor time spent inside render work: a software driver builds a
// shader's machine code inside the first draw that uses it, seconds of work in one call on a busy
// machine. A thread blocked inside a call without using the processor adds nothing.
inline uint64_t NvRenderProgress()
{
    return NvCompletedRenderPasses() + NvRenderWorkCpuMs();
}

// Marks the calling thread's work as render work while it lives (submitting drawing commands,
// building shader programs). Scopes nested on one thread count once.
class CNvRenderWorkScope
{
public:
    CNvRenderWorkScope();
    ~CNvRenderWorkScope();
    CNvRenderWorkScope(const CNvRenderWorkScope&) = delete;
    CNvRenderWorkScope& operator=(const CNvRenderWorkScope&) = delete;

private:
    uint64_t m_id = 0; // 0: nested, or no processor clock for this thread
};

// Work towards a picture: packets into a decoder and drawing passes completed. A wait for a picture
// reads this, so that a long effect drawn in software, with nothing left to decode, still shows that
// the picture is coming.
inline uint64_t NvPictureWorkProgress()
{
    return NvMediaProgress() + NvRenderProgress();
}

enum class ENvProgressWait
{
    Done,      // the work finished
    Stalled,   // the counter stood still for the stall limit
    OverTotal, // the whole wait reached its total
    Stopped,   // the caller's stop request
};

// Waits in slices of sliceMs: done(ms) waits at most ms and answers whether the work finished.
// totalMs 0: no total; stop may be empty.
inline ENvProgressWait NvWaitWhileProgressing(const std::function<bool(uint32_t)>& done,
                                              const std::function<uint64_t()>& progress, uint32_t stallMs,
                                              uint64_t totalMs, uint32_t sliceMs,
                                              const std::function<bool()>& stop = {})
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    Clock::time_point lastProgress = start;
    uint64_t seen = progress();
    const uint32_t slice = std::max<uint32_t>(1, std::min(sliceMs, std::max<uint32_t>(stallMs, 1)));
    while (!done(slice)) {
        if (stop && stop())
            return ENvProgressWait::Stopped;
        const Clock::time_point now = Clock::now();
        const uint64_t current = progress();
        if (current != seen) {
            seen = current;
            lastProgress = now;
        } else if (now - lastProgress >= std::chrono::milliseconds(stallMs)) {
            return ENvProgressWait::Stalled;
        }
        if (totalMs > 0 && now - start >= std::chrono::milliseconds(totalMs))
            return ENvProgressWait::OverTotal;
    }
    return ENvProgressWait::Done;
}

#pragma once
// A waitable flag (an event object in other systems' words): one thread Sets it, others Wait for it.
// An auto-reset object (manual reset false) clears itself when a Wait returns true, so one Set
// releases one waiter; a manual-reset object stays signalled until Reset.

#include <condition_variable>
#include <cstdint>
#include <mutex>

constexpr uint32_t NV_WAIT_INFINITE = 0xFFFFFFFFu;

class CNvWaitObject
{
public:
    CNvWaitObject(bool manualReset, bool initiallySignalled);
    ~CNvWaitObject();

    CNvWaitObject(const CNvWaitObject&) = delete;
    CNvWaitObject& operator=(const CNvWaitObject&) = delete;

    void Set();
    void Reset();
    // true when the object was or became signalled within ms milliseconds; 0 only polls and
    // NV_WAIT_INFINITE waits without limit. Time is measured on the monotonic clock.
    bool Wait(uint32_t ms);

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_manualReset;
    bool m_signalled;
};

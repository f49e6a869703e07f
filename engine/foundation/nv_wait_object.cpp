/*
 * Keeps a flag under a mutex and wakes sleepers through a condition variable. Woken threads
 * recheck the flag under that mutex, and with auto-reset the first to see it clears it before
 * unlocking, so the others sleep on.
 */
#include "engine/foundation/nv_wait_object.h"

#include <chrono>

namespace {
// One condition wait never spans more than ten days; longer requests wait in pieces.
constexpr int64_t kMaxSingleWaitMs = 864000000;
} // namespace

CNvWaitObject::CNvWaitObject(bool manualReset, bool initiallySignalled)
    : m_manualReset(manualReset), m_signalled(initiallySignalled)
{
}

CNvWaitObject::~CNvWaitObject() = default;

void CNvWaitObject::Set()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Signals don't add up: two Sets before a Wait release one auto-reset waiter.
    if (!m_signalled) {
        m_signalled = true;
        m_cond.notify_all();
    }
}

void CNvWaitObject::Reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_signalled = false;
}

bool CNvWaitObject::Wait(uint32_t ms)
{
    using Clock = std::chrono::steady_clock;
    // Taken before locking, so time spent blocked on the mutex counts towards ms.
    const Clock::time_point start = (ms != 0 && ms != NV_WAIT_INFINITE) ? Clock::now() : Clock::time_point();

    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_signalled) {
        if (ms == 0)
            return false;
        if (ms == NV_WAIT_INFINITE) {
            m_cond.wait(lock, [this] { return m_signalled; });
        } else {
            const Clock::time_point deadline = start + std::chrono::milliseconds(ms);
            // Rechecks after a spurious wake, a signal another waiter took, or a finished piece;
            // 2,000,000,000 ms takes three pieces.
            while (!m_signalled) {
                const Clock::time_point now = Clock::now();
                if (now >= deadline)
                    return false;
                const Clock::time_point pieceEnd =
                    std::min(deadline, now + std::chrono::milliseconds(kMaxSingleWaitMs));
                m_cond.wait_until(lock, pieceEnd);
            }
        }
    }
    if (!m_manualReset)
        m_signalled = false;
    return true;
}

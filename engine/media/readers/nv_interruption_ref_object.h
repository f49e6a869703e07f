#pragma once
// A shared stop request for long forward decodes. The streaming engine makes one and hands it, with a
// reference, to the reader factories of its sources; any thread may raise or clear the flag while a
// reader's owner thread polls it between decoded pictures, so the flag is atomic.

#include "engine/foundation/nv_ref_counted_obj_base.h"

#include <atomic>
#include <cstdint>

class CNvInterruptionRefObject : public CNvRefCountedObjBase
{
public:
    CNvInterruptionRefObject() = default;

    void SetInterrupted(bool interrupted) { m_flag.store(interrupted ? 1 : 0, std::memory_order_release); }
    bool IsInterrupted() const { return m_flag.load(std::memory_order_acquire) != 0; }

protected:
    ~CNvInterruptionRefObject() override = default;

private:
    std::atomic<uint8_t> m_flag{0};
};

#pragma once
// GPU fences. A producer attaches a sync object to each texture it rendered; whoever reads or
// reuses the texture later waits on it first. Sync objects may be waited on and released from any
// thread, also after their context is gone: they hold its core.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/render/abstraction/zeb_context_core.h"

#include <atomic>
#include <cstdint>
#include <vector>

class CZebContext;
class INvVideoFrame;

// Waits without limit.
constexpr uint64_t ZEB_WAIT_INFINITE = ~0ull;

class CZebSyncObject : public CNvRefCountedObjBase
{
public:
    explicit CZebSyncObject(CZebContext* context);

    // 0 polls, ZEB_WAIT_INFINITE waits without limit, other values are nanoseconds. True when the
    // fence is signalled.
    virtual bool Wait(uint64_t timeout) = 0;

    // The context, null once it is gone. Only its owner thread may use it.
    CZebContext* GetContext() const { return m_core ? m_core->Context() : nullptr; }
    // The core of the creating context: it outlives the context while the sync object lives.
    CZebContextCore* Core() const { return m_core.Get(); }

protected:
    ~CZebSyncObject() override;

private:
    CNvComPtr<CZebContextCore> m_core;
};

// Fences for video frames: one sync object, made through the calling thread's current context,
// is attached to the texture of every GPU frame given (host frames and null entries are passed
// over).
void NvAttachSyncObjectToFrames(INvVideoFrame* const* frames, int32_t count);
void NvAttachSyncObjectToFramePair(INvVideoFrame* first, INvVideoFrame* second);
void NvAttachSyncObjectToFrame(INvVideoFrame* frame);
void NvAttachSyncObjectToFrameList(const std::vector<INvVideoFrame*>& frames);

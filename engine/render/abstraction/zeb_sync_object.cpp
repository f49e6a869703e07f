#include "engine/render/abstraction/zeb_sync_object.h"

#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <thread>

namespace {

constexpr uintptr_t kWaitingMarker = 1;

CZebTexture* TextureOfGpuFrame(INvVideoFrame* frame)
{
    if (!frame || frame->GetMemoryLocation() != NV_MEMORY_LOCATION_GPU)
        return nullptr;
    return frame->GetTexture();
}

} // namespace

CZebSyncObject::CZebSyncObject(CZebContext* context) : m_core(context ? context->Core() : nullptr)
{
    if (m_core)
        m_core->RegisterSyncObject(this);
}

CZebSyncObject::~CZebSyncObject()
{
    if (m_core)
        m_core->UnregisterSyncObject(this);
}

void CZebTexture::AttachSyncObject(CZebSyncObject* syncObject)
{
    bool created = false;
    if (!syncObject) {
        CZebContext* context = GetContext();
        if (!context)
            return;
        syncObject = context->CreateSyncObject();
        if (!syncObject)
            return;
        created = true;
    }
    syncObject->AddRef(); // the slot's reference
    uintptr_t expected = 0;
    if (!m_syncSlot.compare_exchange_strong(expected, reinterpret_cast<uintptr_t>(syncObject),
                                            std::memory_order_acq_rel)) {
        NvError() << "You can't attach a sync object to a texture while a sync object has already "
                     "been attached to it!";
        syncObject->Release();
    }
    if (created)
        syncObject->Release();
}

void CZebTexture::RenewSyncObject(CZebSyncObject* syncObject)
{
    if (!syncObject)
        return;
    syncObject->AddRef(); // the slot's reference
    uintptr_t previous = m_syncSlot.load(std::memory_order_acquire);
    for (;;) {
        if (previous == kWaitingMarker) {
            // A reader is waiting on the older fence and empties the slot when it is done; the new
            // fence goes in after that, so that no later reader finds the slot empty too early.
            std::this_thread::yield();
            previous = m_syncSlot.load(std::memory_order_acquire);
            continue;
        }
        if (m_syncSlot.compare_exchange_weak(previous, reinterpret_cast<uintptr_t>(syncObject),
                                             std::memory_order_acq_rel))
            break;
    }
    if (!previous)
        return;
    // The older fence is this call's now. One made by the same context is covered by the new one:
    // a context's fences are signalled in the order they were made. Another context's (a reader
    // that fenced its reads) is not, so its work is waited for before it is let go.
    auto* older = reinterpret_cast<CZebSyncObject*>(previous);
    if (older->Core() != syncObject->Core())
        older->Wait(ZEB_WAIT_INFINITE);
    older->Release();
}

bool CZebTexture::WaitSyncObject(uint64_t timeout)
{
    const uintptr_t previous = m_syncSlot.exchange(kWaitingMarker, std::memory_order_acq_rel);
    if (previous == 0) {
        m_syncSlot.store(0, std::memory_order_release);
        return true;
    }
    if (previous == kWaitingMarker) {
        NvError() << "Wait on a sync object while someone is waiting on it!";
        return false;
    }
    auto* syncObject = reinterpret_cast<CZebSyncObject*>(previous);
    // The slot is given back only while it still holds this waiter's marker: a detach during the
    // wait (reported there) may have emptied it, and a new fence may have been attached since.
    uintptr_t marker = kWaitingMarker;
    if (!syncObject->Wait(timeout)) {
        if (!m_syncSlot.compare_exchange_strong(marker, previous, std::memory_order_acq_rel))
            syncObject->Release(); // detached meanwhile: the slot's reference goes with it
        return false;
    }
    m_syncSlot.compare_exchange_strong(marker, 0, std::memory_order_acq_rel);
    syncObject->Release();
    return true;
}

void CZebTexture::DetachSyncObject()
{
    const uintptr_t previous = m_syncSlot.exchange(0, std::memory_order_acq_rel);
    if (previous == kWaitingMarker)
        NvError() << "Detach sync object from a texture while someone is waiting on it!";
    else if (previous)
        reinterpret_cast<CZebSyncObject*>(previous)->Release();
}

void CZebTexture::DisposeSyncObject()
{
    const uintptr_t previous = m_syncSlot.exchange(0, std::memory_order_acq_rel);
    if (previous == kWaitingMarker) {
        NvError() << "Dispose a sync object while someone is waiting on it!";
    } else if (previous) {
        auto* syncObject = reinterpret_cast<CZebSyncObject*>(previous);
        syncObject->Wait(ZEB_WAIT_INFINITE);
        syncObject->Release();
    }
}

bool CZebTexture::HasSyncObject() const
{
    return m_syncSlot.load(std::memory_order_acquire) != 0;
}

CZebTexture::~CZebTexture()
{
    const uintptr_t previous = m_syncSlot.exchange(0, std::memory_order_acq_rel);
    if (previous == kWaitingMarker)
        NvError() << "Destruct CZebTexture while someone is waiting on the sync object!";
    else if (previous)
        reinterpret_cast<CZebSyncObject*>(previous)->Release();
}

void NvAttachSyncObjectToFrames(INvVideoFrame* const* frames, int32_t count)
{
    if (!frames || count <= 0)
        return;
    CZebTexture* firstTexture = nullptr;
    for (int32_t i = 0; i < count && !firstTexture; ++i)
        firstTexture = TextureOfGpuFrame(frames[i]);
    if (!firstTexture)
        return; // no GPU frame
    // Fences are made only through the calling thread's own context: issuing GL calls through a
    // context current on another thread would corrupt that thread's GL state.
    // The frames' context may belong to (and be destroyed by) another thread: only its core is
    // asked.
    CZebContext* current = CZebContext::GetCurrent();
    CZebContextCore* owner = firstTexture->Core();
    if (!current || !owner || !owner->IsAttached() || !current->Core()->SharesObjectsWith(owner)) {
        NvError() << "Can't attach a sync object to frames without a current ZEBA context of "
                     "their share group on this thread!";
        return;
    }
    CZebSyncObject* syncObject = current->CreateSyncObject();
    if (!syncObject)
        return; // the backend finished the work instead
    // A texture may still hold the fence of an earlier hand-out that its reader has not waited on
    // yet (a picture shown again, a kept still exported again): the new fence takes its place and
    // covers the work of both.
    for (int32_t i = 0; i < count; ++i)
        if (CZebTexture* texture = TextureOfGpuFrame(frames[i]))
            texture->RenewSyncObject(syncObject);
    syncObject->Release();
}

void NvAttachSyncObjectToFramePair(INvVideoFrame* first, INvVideoFrame* second)
{
    INvVideoFrame* frames[2] = {first, second};
    NvAttachSyncObjectToFrames(frames, 2);
}

void NvAttachSyncObjectToFrame(INvVideoFrame* frame)
{
    NvAttachSyncObjectToFrames(&frame, 1);
}

void NvAttachSyncObjectToFrameList(const std::vector<INvVideoFrame*>& frames)
{
    if (frames.empty())
        return;
    NvAttachSyncObjectToFrames(frames.data(), static_cast<int32_t>(frames.size()));
}

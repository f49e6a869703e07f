/*
 * Lends out textures and keeps those that come back for reuse. A texture is created with one
 * reference owned by the pool and handed out with a second one; on its return it joins a group of
 * equal format and size and the front of a list ordered by age. An allocation first looks in the
 * matching group, then frees old entries or waits if the budget is used up, and creates a texture
 * last. In a thread-bound pool, releases from other threads travel as events, which an allocation
 * delivers itself. Shutdown belongs before destruction.
 */
#include "engine/render/abstraction/nv_texture_manager.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_thread.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "engine/render/abstraction/zeb_sync_object.h"

#include <chrono>

namespace {

constexpr uint32_t kPoolWaitMs = 400;
// Free textures of one kind still waiting for the GPU beyond which an allocation waits for the oldest
// rather than makes another: that many pending means the GPU is frames behind, and more textures
// would only let the pool grow with the lag (up to the budget) without making the GPU any faster.
constexpr size_t kPendingBeforeWait = 2;

} // namespace

CNvReleaseTextureEvent::CNvReleaseTextureEvent(CZebTexture* texture) : CNvEvent(Type), m_texture(texture) {}

CNvReleaseTextureEvent::~CNvReleaseTextureEvent()
{
    if (m_texture)
        m_texture->Release();
}

CZebTexture* CNvReleaseTextureEvent::TakeTexture()
{
    // Moves the reference to the caller and empties the event, so the destructor releases only a
    // texture that was never delivered.
    CZebTexture* t = m_texture;
    m_texture = nullptr;
    return t;
}

CNvTextureManager::CNvTextureManager(uint64_t budget, bool /*creationFlag*/, bool threadBound)
    : m_threadBound(threadBound), m_budget(budget)
{
}

CNvTextureManager::~CNvTextureManager()
{
    if (!m_shutDown)
        NvError() << "Texture manager has not been shutdown!";
    // Releases still queued for us carry their own references; drop them with their events.
    CNvObject::removePostedEvents(this, CNvReleaseTextureEvent::Type);
    // Whatever the pool still owns goes now, or it would never be freed.
    for (auto& item : m_allTextures)
        DestroyEntry(item.second);
    m_allTextures.clear();
    m_freeGroups.clear();
    m_lru.clear();
}

uint64_t CNvTextureManager::AccountedSize(int32_t format, int32_t width, int32_t height)
{
    // A row of 12 bytes counts as 16: (12 + 7) & ~7. The 64-bit arithmetic keeps large sizes from
    // overflowing.
    const uint64_t row = (uint64_t(uint32_t(width)) * ZebBytesPerTexel(format) + 7) & ~uint64_t(7);
    return row * uint64_t(uint32_t(height));
}

bool CNvTextureManager::OnOwnThread() const
{
    return CNvThread::currentThread() == thread();
}

CNvTextureManager::SKey CNvTextureManager::KeyOf(CZebTexture* texture)
{
    return SKey{texture->Format(), texture->Size().width, texture->Size().height};
}

void CNvTextureManager::DeliverPostedReleases()
{
    CNvObject::sendPostedEvents(this, CNvReleaseTextureEvent::Type);
}

void CNvTextureManager::customEvent(CNvEvent* event)
{
    if (event->type() != CNvReleaseTextureEvent::Type)
        return;
    CZebTexture* texture = static_cast<CNvReleaseTextureEvent*>(event)->TakeTexture();
    if (!texture)
        return;
    ReturnToPool(texture);
    texture->Release(); // the event's reference
}

CZebTexture* CNvTextureManager::AllocateTexture(int32_t format, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    if (m_threadBound && !OnOwnThread()) {
        NvError() << "You can only allocate texture in the texture manager's thread!";
        return nullptr;
    }
    if (m_shutDown)
        return nullptr;
    // Textures given back on other threads become free only once their events are delivered, so
    // this comes before the search.
    if (m_threadBound)
        DeliverPostedReleases();

    const SKey key{format, width, height};
    const uint64_t size = AccountedSize(format, width, height);
    CZebTexture* texture = TakeFree(key);
    // The budget is tested without the new texture's size, so one allocation may pass it: with a
    // budget of 100, 90 in use, nothing free and 20 wanted, the texture is made and 110 are in
    // use. The next allocation that finds no free match must then reclaim or wait.
    if (!texture && m_bytesInUse >= m_budget) {
        Reclaim(size);
        if (m_bytesInUse >= m_budget) {
            // Reset comes before the queue is emptied. A release posts its event first and sets
            // the signal second, so one arriving after this point still ends the wait.
            m_releaseSignal.Reset();
            uint32_t remaining = kPoolWaitMs;
            for (;;) {
                DeliverPostedReleases();
                texture = TakeFree(key);
                if (texture)
                    break;
                Reclaim(size);
                if (m_bytesInUse < m_budget)
                    break;
                const auto start = std::chrono::steady_clock::now();
                const bool signalled = m_releaseSignal.Wait(remaining);
                const auto elapsed = uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - start)
                                                  .count());
                // Woken in time: look again with what is left of the limit, for example 250 ms
                // after a wait of 150. The texture that came back may be of another kind, in which
                // case Reclaim can free it to make room.
                if (signalled && elapsed < remaining) {
                    remaining -= elapsed;
                    continue;
                }
                NvWarning() << "Run out of pool memory!";
                return nullptr;
            }
        }
    }
    if (!texture) {
        CZebContext* context = CZebContext::GetCurrent();
        if (!context)
            return nullptr;
        int32_t usage = ZEB_TEXTURE_USAGE_RENDER_TARGET;
        if (context->IsFeatureSupported(16))
            usage |= ZEB_TEXTURE_USAGE_LOAD_STORE;
        texture = context->CreateTexture(format, SZebSize{width, height}, 1, usage);
        if (!texture)
            return nullptr;
        if (!texture->IsValid()) {
            texture->Release();
            return nullptr;
        }
        auto* entry = new SEntry;
        entry->texture = texture;
        entry->size = size;
        entry->lruLink = m_lru.end();
        m_allTextures.emplace(texture, entry);
        m_bytesInUse += size;
        ++m_createdCount;
        Reclaim(0);
    }
    // The pool keeps the creation reference; this one is the caller's.
    texture->AddRef();
    return texture;
}

CZebTexture* CNvTextureManager::TakeFree(const SKey& key)
{
    auto group = m_freeGroups.find(key);
    if (group == m_freeGroups.end())
        return nullptr;
    std::deque<SEntry*>& entries = group->second;
    auto chosen = entries.end();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        CZebTexture* t = (*it)->texture;
        // A zero wait only polls the fence. The first texture the GPU has finished with is taken,
        // even if older ones are pending.
        if (!t->HasSyncObject() || t->WaitSyncObject(0)) {
            chosen = it;
            break;
        }
    }
    if (chosen == entries.end()) {
        // Nothing is ready yet: while few are pending, a new texture that fits is cheaper than a
        // blocking wait.
        if (entries.size() < kPendingBeforeWait &&
            m_budget >= m_bytesInUse + AccountedSize(key.format, key.width, key.height))
            return nullptr;
        // The front entry came back first, so it is the one to wait for. With a budget of 100, 95
        // in use and a size of 10, even a single pending texture is waited for.
        chosen = entries.begin();
        (*chosen)->texture->WaitSyncObject(ZEB_WAIT_INFINITE);
    }
    SEntry* entry = *chosen;
    entries.erase(chosen);
    // Empty groups are removed, because Cleanup and Shutdown take an empty map to mean that
    // nothing is free.
    if (entries.empty())
        m_freeGroups.erase(group);
    --m_freeCount;
    m_lru.erase(entry->lruLink);
    entry->lruLink = m_lru.end();
    entry->free = false;
    return entry->texture;
}

// The caller must have taken the entry out of the books, or be about to clear them without reading
// it. Only the pool's reference goes, so a texture still held elsewhere lives on.
void CNvTextureManager::DestroyEntry(SEntry* entry)
{
    entry->texture->WaitSyncObject(ZEB_WAIT_INFINITE);
    entry->texture->Release();
    delete entry;
}

void CNvTextureManager::Reclaim(uint64_t needed)
{
    // With a budget of 100 and 30 needed, free textures go, longest unused first, until at most 70
    // are in use. Textures handed out are not in this list, so the total can stay above the limit.
    const uint64_t limit = needed >= m_budget ? 0 : m_budget - needed;
    while (m_freeCount > 0 && m_bytesInUse > limit) {
        SEntry* oldest = m_lru.back();
        m_lru.pop_back();
        auto group = m_freeGroups.find(KeyOf(oldest->texture));
        if (group != m_freeGroups.end()) {
            auto& entries = group->second;
            for (auto it = entries.begin(); it != entries.end(); ++it) {
                if (*it == oldest) {
                    entries.erase(it);
                    break;
                }
            }
            if (entries.empty())
                m_freeGroups.erase(group);
        }
        --m_freeCount;
        m_allTextures.erase(oldest->texture);
        m_bytesInUse -= oldest->size;
        DestroyEntry(oldest);
    }
}

void CNvTextureManager::ReleaseTexture(CZebTexture* texture)
{
    if (!texture)
        return;
    if (m_threadBound && !OnOwnThread()) {
        // The event gets its own reference, taken before the caller's is dropped so the texture
        // cannot die in between.
        texture->AddRef();
        CNvObject::postEvent(this, new CNvReleaseTextureEvent(texture));
        texture->Release();
        m_releaseSignal.Set();
        return;
    }
    // The caller's reference is dropped last, since ReturnToPool may already have given up the
    // pool's.
    ReturnToPool(texture);
    texture->Release();
}

void CNvTextureManager::ReturnToPool(CZebTexture* texture)
{
    auto found = m_allTextures.find(texture);
    if (found == m_allTextures.end())
        return;
    SEntry* entry = found->second;
    if (m_shutDown) {
        // Nobody will allocate from this pool again: free the texture now rather than keep it (and
        // its share group's memory) until the pool dies.
        m_allTextures.erase(found);
        m_bytesInUse -= entry->size;
        DestroyEntry(entry);
        return;
    }
    // A second return of the same texture must not list it twice, or two users could receive it.
    if (entry->free)
        return;
    entry->free = true;
    m_freeGroups[KeyOf(texture)].push_back(entry);
    ++m_freeCount;
    m_lru.push_front(entry);
    entry->lruLink = m_lru.begin();
    Reclaim(0);
}

void CNvTextureManager::FreeAllFree()
{
    // Entries are deleted while the groups and the age list still point to them, so both are
    // cleared whole afterwards instead of entry by entry.
    for (auto& group : m_freeGroups) {
        for (SEntry* entry : group.second) {
            m_allTextures.erase(entry->texture);
            m_bytesInUse -= entry->size;
            DestroyEntry(entry);
        }
    }
    m_freeGroups.clear();
    m_freeCount = 0;
    m_lru.clear();
}

void CNvTextureManager::Cleanup()
{
    if (m_threadBound && !OnOwnThread()) {
        NvError() << "You can only cleanup in texture manager's thread!";
        return;
    }
    if (m_shutDown || m_freeGroups.empty())
        return;
    // Textures still handed out are not this clean-up's to free and are no fault here: the picture a
    // preview shows stays with it while an export's clean-up runs, and comes back when it is
    // replaced. Only a shut-down pool counts those that remain.
    FreeAllFree();
}

void CNvTextureManager::Shutdown()
{
    if (m_threadBound && !OnOwnThread()) {
        NvError() << "You can only shutdown in texture manager's thread!";
        return;
    }
    if (m_shutDown)
        return;
    // Queued releases are taken in first; otherwise the check below would report their textures as
    // still out.
    if (m_threadBound)
        DeliverPostedReleases();
    if (m_allTextures.size() != m_freeCount)
        NvError()
            << "Some textures have not been released yet while shutting down its owner texture manager!";
    if (!m_freeGroups.empty()) {
        FreeAllFree();
        if (!m_allTextures.empty())
            NvWarningF("%d textures remain in the texture manager after clean up.",
                       int(m_allTextures.size()));
    }
    // From here on AllocateTexture returns null and ReturnToPool frees what comes back.
    m_shutDown = true;
}

void CNvTextureManager::PrintDebugInfo()
{
    if (!OnOwnThread()) {
        NvError() << "You can only print debug information in texture manager's thread!";
        return;
    }
    NvDebug() << "Total texture num: " << static_cast<unsigned long long>(m_allTextures.size())
              << "; Free texture num " << static_cast<unsigned long long>(m_freeCount)
              << "; Free texture group num:" << static_cast<unsigned long long>(m_freeGroups.size());
}

bool CNvTextureManager::IsConsistent() const
{
    uint64_t bytes = 0, free = 0;
    for (const auto& item : m_allTextures) {
        if (item.first != item.second->texture)
            return false;
        bytes += item.second->size;
        if (item.second->free)
            ++free;
    }
    uint64_t grouped = 0;
    for (const auto& group : m_freeGroups) {
        for (const SEntry* entry : group.second) {
            if (!entry->free || !m_allTextures.count(entry->texture))
                return false;
            ++grouped;
        }
    }
    for (const SEntry* entry : m_lru)
        if (!entry->free)
            return false;
    // Equal counts show that no free entry is missing from the groups or the age list.
    return bytes == m_bytesInUse && free == m_freeCount && grouped == m_freeCount &&
           m_lru.size() == m_freeCount;
}

/*
 * Keeps uploaded textures in a list ordered by last use, with a map from key to list position for
 * lookup. A request tries Find first; on a miss the texture is loaded or uploaded, Insert puts it
 * at the front, and Trim drops entries from the back until the count fits the capacity. Paths that
 * failed to load are remembered apart from the entries, so they are not decoded again for each
 * frame. Map and list must change together, since the map holds iterators into the list.
 */
#include "engine/effects/nv_image_texture_cache.h"

#include "engine/effects/nv_image_textures.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/media/images/nv_image_decoding.h"
#include "engine/render/abstraction/zeb_resource.h"

namespace {

void ClearOuts(CNvComPtr<CZebTexture>* texture, int32_t* rotation)
{
    if (texture)
        texture->Reset();
    if (rotation)
        *rotation = 0;
}

} // namespace

CNvImageTextureCache::CNvImageTextureCache(INvVideoEffectResourceManager* owner, uint32_t capacity)
    : m_owner(owner), m_capacity(capacity)
{
}

CNvImageTextureCache::~CNvImageTextureCache()
{
    Clear();
}

void CNvImageTextureCache::Clear()
{
    // Failures stay: they belong to the files, not to the textures dropped here.
    m_entries.clear();
    m_recency.clear();
}

CNvImageTextureCache::SEntry* CNvImageTextureCache::Touch(const CNvString& key)
{
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        return nullptr;
    // Splicing relinks the node without copying it, so the iterator stored in the map stays valid
    // and needs no update.
    m_recency.splice(m_recency.begin(), m_recency, it->second);
    return &*it->second;
}

bool CNvImageTextureCache::Find(const CNvString& key, CNvComPtr<CZebTexture>* texture, int32_t* rotation,
                                bool* subimage)
{
    SEntry* entry = Touch(key);
    if (!entry)
        return false;
    if (texture)
        *texture = entry->texture;
    if (rotation) {
        if (entry->rotation == -1)
            entry->rotation = NvGetImageFileRotation(entry->key);
        *rotation = entry->rotation;
    }
    if (subimage)
        *subimage = entry->subimage;
    return true;
}

bool CNvImageTextureCache::GetOrLoad(const CNvString& path, CNvComPtr<CZebTexture>* texture,
                                     int32_t* rotation)
{
    return GetOrLoadScaled(path, -1, -1, texture, rotation);
}

bool CNvImageTextureCache::GetOrLoadSole(const CNvString& path, CNvComPtr<CZebTexture>* texture)
{
    // The hit has to be tested before clearing, or the image on show would be reloaded on each
    // call. On a miss the cache drops its old textures before the new one is loaded.
    if (!Find(path, texture, nullptr, nullptr))
        Clear();
    return GetOrLoad(path, texture, nullptr);
}

bool CNvImageTextureCache::GetOrLoadScaled(const CNvString& path, int32_t requestedWidth,
                                           int32_t requestedHeight, CNvComPtr<CZebTexture>* texture,
                                           int32_t* rotation)
{
    ClearOuts(texture, rotation);
    if (path.isEmpty())
        return false;
    if (Find(path, texture, rotation, nullptr))
        return true;
    if (m_failed.HasFailed(path))
        return false; // said already; tried again once the file changes
    CNvComPtr<CZebTexture> loaded = CNvComPtr<CZebTexture>::Adopt(
        NvLoadImageFileTexture(path, requestedWidth, requestedHeight, m_owner.Get()));
    if (!loaded) {
        m_failed.MarkFailed(path);
        return false;
    }
    m_failed.Forget(path);
    SEntry entry;
    entry.key = path;
    entry.texture = loaded;
    entry.rotation = rotation ? NvGetImageFileRotation(path) : -1;
    if (rotation)
        *rotation = entry.rotation;
    Insert(std::move(entry));
    if (texture)
        *texture = loaded;
    return true;
}

bool CNvImageTextureCache::GetOrLoadFrame(const CNvString& key, INvVideoFrame* frame,
                                          CNvComPtr<CZebTexture>* texture, int32_t* rotation)
{
    ClearOuts(texture, rotation);
    if (key.isEmpty() || !frame)
        return false;
    if (Find(key, texture, rotation, nullptr))
        return true;
    SEntry entry;
    entry.rotation = frame->GetDisplayRotation();
    if (rotation)
        *rotation = entry.rotation;
    CNvComPtr<CZebTexture> loaded =
        CNvComPtr<CZebTexture>::Adopt(NvUploadVideoFrameToTexture(frame, m_owner.Get()));
    if (!loaded)
        return false;
    entry.key = key;
    entry.texture = loaded;
    entry.subimage = frame->GetProperty(NV_FRAME_PROPERTY_SUBIMAGE).ToBool();
    Insert(std::move(entry));
    if (texture)
        *texture = loaded;
    return true;
}

void CNvImageTextureCache::Insert(SEntry entry)
{
    // Copied out because the entry, key included, is moved into the list next. The key must not be
    // in the map yet: the older node would stay in the list, and Trim, on reaching it, would erase
    // the newer node's map entry. Both callers insert only after Find has missed.
    const CNvString key = entry.key;
    m_recency.push_front(std::move(entry));
    m_entries[key] = m_recency.begin();
    Trim();
}

void CNvImageTextureCache::Trim()
{
    while (m_entries.size() > m_capacity && !m_recency.empty()) {
        // The map entry goes first, because its key is read from the node that pop_back destroys.
        // With a capacity of 0 even the entry just inserted is dropped, yet the caller still gets
        // its texture through the reference held in loaded.
        m_entries.erase(m_recency.back().key);
        m_recency.pop_back();
    }
}

#pragma once
// Textures of still images (and of frames handed in under a key of the caller's), kept between the
// frames of one effect and evicted least recently used first beyond a fixed number of entries. The
// cache belongs to its effect's render thread, whose context owns the textures; it has no lock.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_failed_paths.h"
#include "engine/foundation/nv_types.h"

#include <cstdint>
#include <list>
#include <map>

class CZebTexture;
class INvVideoEffectResourceManager;
class INvVideoFrame;

class CNvImageTextureCache
{
public:
    // Holds a reference to the owner for its uploads.
    CNvImageTextureCache(INvVideoEffectResourceManager* owner, uint32_t capacity);
    ~CNvImageTextureCache();
    CNvImageTextureCache(const CNvImageTextureCache&) = delete;
    CNvImageTextureCache& operator=(const CNvImageTextureCache&) = delete;

    void Clear();
    // A hit becomes the most recent entry. Outs may be null; the texture comes with a reference.
    // The rotation (quarter turns of the file's orientation metadata) is read from the file the
    // first time somebody asks for it.
    bool Find(const CNvString& key, CNvComPtr<CZebTexture>* texture, int32_t* rotation, bool* subimage);
    // The image's texture, loaded upright at full size on a miss. The key is the path alone: a path
    // loaded at one size answers later requests of any size. A path that failed is not tried again
    // until its file changes.
    bool GetOrLoad(const CNvString& path, CNvComPtr<CZebTexture>* texture, int32_t* rotation);
    // GetOrLoad for effects that show one image at a time: a miss empties the cache before loading.
    bool GetOrLoadSole(const CNvString& path, CNvComPtr<CZebTexture>* texture);
    // The same, decoding a miss to cover the requested size (full size when a side is <= 0).
    bool GetOrLoadScaled(const CNvString& path, int32_t requestedWidth, int32_t requestedHeight,
                         CNvComPtr<CZebTexture>* texture, int32_t* rotation);
    // A host frame's texture under the caller's key, uploaded on a miss; the rotation is the frame's
    // display rotation, and the entry remembers the frame's "subimage" flag.
    bool GetOrLoadFrame(const CNvString& key, INvVideoFrame* frame, CNvComPtr<CZebTexture>* texture,
                        int32_t* rotation);

    uint32_t Count() const { return uint32_t(m_entries.size()); }

private:
    struct SEntry
    {
        CNvString key;
        CNvComPtr<CZebTexture> texture;
        int32_t rotation = -1; // -1: not read from the file yet
        bool subimage = false;
    };
    using CList = std::list<SEntry>;

    SEntry* Touch(const CNvString& key);
    void Insert(SEntry entry);
    void Trim();

    CNvComPtr<INvVideoEffectResourceManager> m_owner;
    const uint32_t m_capacity;
    CList m_recency; // most recent first
    std::map<CNvString, CList::iterator> m_entries;
    CNvFailedPaths m_failed;
};

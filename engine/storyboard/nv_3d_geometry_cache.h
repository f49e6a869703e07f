#pragma once
// GPU meshes of one 3D storyboard effect: the uploaded form of a CPU mesh (vertex, texture-coordinate
// and index buffers), the six standard meshes every layer of the effect shares, and the uploaded
// contents of geometry model files cached by path with use counts and a recency order. Everything
// runs on the effect's render thread with its render context current; nothing here is locked.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_failed_paths.h"
#include "engine/foundation/nv_types.h"
#include "engine/storyboard/nv_3d_basic_geometry.h"

#include <QHash>

#include <cstdint>
#include <list>
#include <memory>
#include <utility>
#include <vector>

#include "engine/render/abstraction/zeb_resource.h" // CZebBuffer, held by the descriptors

// Allocates like std::allocator but leaves bytes made by a vector's resize uninitialised: a host
// copy is written in full right after it is sized, so zero-filling it first would be wasted work.
template <typename T>
struct SNvUninitialisedAllocator : std::allocator<T>
{
    template <typename U>
    struct rebind
    {
        using other = SNvUninitialisedAllocator<U>;
    };
    SNvUninitialisedAllocator() = default;
    template <typename U>
    SNvUninitialisedAllocator(const SNvUninitialisedAllocator<U>&) noexcept
    {
    }
    template <typename U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using CNvHostVertexBytes = std::vector<uint8_t, SNvUninitialisedAllocator<uint8_t>>;

// Layouts of the vertex buffer: position and normal records, or positions alone. A mesh with texture
// coordinates and no normals uploads its positions as they are (half the bytes, no reshuffling); the
// pipelines built for that layout imply the normal (0, 0, 1) the records would have carried. A mesh
// without texture coordinates keeps the records, whose leading floats its texture-coordinate
// attribute reads.
constexpr int32_t kNv3DPositionNormalStride = 24;
constexpr int32_t kNv3DPositionStride = 12;

struct SNv3DVertexBufferDesc
{
    int32_t topology = 0;
    bool indexed = false;
    CNvComPtr<CZebBuffer> vertexBuffer;   // vertexStride bytes per vertex
    CNvComPtr<CZebBuffer> texCoordBuffer; // 8 bytes per vertex
    uint32_t vertexCount = 0;
    uint32_t attribFlags = 0;
    int32_t vertexStride = kNv3DPositionNormalStride;
    int32_t hostStride = 0;
    int32_t hostPositionOffset = 0;
    int32_t hostNormalOffset = 0;
    int32_t hostTexCoordOffset = 0;
    // Interleaved vertices, kept only for a geometry that asks for them (none of the engine's do:
    // bounds come with the mesh and texture fits go through the layer's matrix); shared by every copy
    // of the descriptor, so a copy stays readable even after the cache dropped its entry.
    std::shared_ptr<const CNvHostVertexBytes> hostCopy;
    CNvComPtr<CZebBuffer> indexBuffer;
    uint32_t indexCount = 0;
    int32_t indexType = 0;

    bool IsPopulated() const;
};

struct SNv3DSubObject
{
    SNv3DVertexBufferDesc desc;
    CNvMatrix4x4 modelMatrix;
};

// Rewrites the texture coordinates of a populated descriptor; count pairs of (u, v).
bool UpdateTexCoords(SNv3DVertexBufferDesc* desc, const float* texCoords, uint32_t count);
void ReleaseVertexBufferDesc(SNv3DVertexBufferDesc* desc);

class CNv3DGeometryCache
{
public:
    enum : int32_t
    {
        kSlotSimplePlane = 0,
        kSlotPlaneGrid = 1,
        kSlotSurfaceGrid = 2,
        kSlotSimpleCube = 3,
        kSlotTessellatedCube = 4,
        kSlotSphere = 5,
        kSlotCount = 6,
    };
    // More cached files than this make unused ones go, least recently used first.
    static constexpr int kMaxCachedFiles = 20;

    CNv3DGeometryCache();
    ~CNv3DGeometryCache();
    CNv3DGeometryCache(const CNv3DGeometryCache&) = delete;
    CNv3DGeometryCache& operator=(const CNv3DGeometryCache&) = delete;

    static bool PopulateVertexBufferDesc(SNv3DVertexBufferDesc* desc, const CNv3DBasicGeometry* geometry);

    bool GetPlaneMesh(float width, float height, bool simple, SNv3DVertexBufferDesc* desc, CNvMatrix4x4* matrix);
    bool GetSurfaceGridMesh(SNv3DVertexBufferDesc* desc);
    bool GetCubeMesh(float width, float height, float depth, bool simple, SNv3DVertexBufferDesc* desc,
                     CNvMatrix4x4* matrix);
    bool GetSphereMesh(float radius, SNv3DVertexBufferDesc* desc, CNvMatrix4x4* matrix);
    // points as (x, y, z).
    static bool IsRectangleSurface(const float upperLeft[3], const float lowerLeft[3], const float upperRight[3],
                                   const float lowerRight[3]);
    bool GetRectangleSurfaceMesh(const float upperLeft[3], const float lowerLeft[3], const float upperRight[3],
                                 const float lowerRight[3], bool simple, SNv3DVertexBufferDesc* desc,
                                 CNvMatrix4x4* matrix);
    void PrepareStandardMeshes();

    // Adds one use of the file (reading and uploading it on a miss); the list stays empty when the
    // file yields nothing drawable.
    void LoadGeometryFile(const CNvString& path, std::vector<SNv3DSubObject>* subObjects, SNv3DBoundingBox* box);
    void ReleaseGeometryFile(const CNvString& path);
    void ReleaseResources(bool final);

    // For the tests and the benchmarks.
    const SNv3DVertexBufferDesc& StandardSlot(int32_t slot) const { return m_standard[slot]; }
    int CachedFileCount() const { return m_files.size(); }
    // −1 when the path is not cached.
    int UseCount(const CNvString& path) const;
    int FileReadCount() const { return m_fileReads; }

private:
    struct SEntry
    {
        CNvString path;
        std::vector<SNv3DSubObject> subObjects;
        SNv3DBoundingBox box;
        int useCount = 1;
    };
    using EntryList = std::list<SEntry>;

    bool EnsureSlot(int32_t slot);
    void RemoveEntry(EntryList::iterator it);

    SNv3DVertexBufferDesc m_standard[kSlotCount];
    EntryList m_recency; // most recently used first
    QHash<CNvString, EntryList::iterator> m_files;
    int m_fileReads = 0;
    CNvFailedPaths m_failed; // files that gave nothing drawable, not read again until they change
};

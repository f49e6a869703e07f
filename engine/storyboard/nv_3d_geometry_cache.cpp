/*
 * Turns CPU meshes into static GPU buffers and keeps the results for reuse. Built-in shapes are
 * made once at unit size, on first request or ahead of time, and handed out as a descriptor plus a
 * matrix that scales them to the requested size. Model files are read once per path; a recency
 * list owns the entries and a map from path to list position finds them. Both routes go through
 * PopulateVertexBufferDesc, which needs a current context. Each successful file load adds a use
 * that the caller has to give back, and only unused entries are evicted or dropped before the
 * final release.
 */
#include "engine/storyboard/nv_3d_geometry_cache.h"

#include "engine/foundation/nv_log.h"
#include "engine/render/abstraction/zeb_buffer_upload_manager.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/storyboard/nv_geo_reader.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Byte counts are cast to int32_t when a buffer is created, so anything above 2147483647 has to be
// refused first or the cast would not preserve the size.
constexpr uint64_t kMaxBufferBytes = uint64_t(std::numeric_limits<int32_t>::max());

// A static buffer holding bytes from data; null when the size is out of range or the backend fails.
CNvComPtr<CZebBuffer> MakeStaticBuffer(CZebContext* context, int32_t usage, uint64_t bytes, const void* data)
{
    if (bytes == 0 || bytes > kMaxBufferBytes || !data)
        return CNvComPtr<CZebBuffer>();
    auto buffer = CNvComPtr<CZebBuffer>::Adopt(context->CreateBufferWithData(usage, int32_t(bytes), data));
    // The backend can return an object that is not valid; turning that into null lets callers
    // check for null alone.
    if (buffer && !buffer->IsValid())
        return CNvComPtr<CZebBuffer>();
    return buffer;
}

// Writes, with kRecords, the vertex records (position, normal; (0, 0, 1) when the mesh has none) and,
// with kHost, the host copy (position, then the texture coordinates and the normal the mesh has). One
// variant per attribute set, so the loop tests nothing per vertex and every copy has a constant size.
template <bool kTex, bool kNormal, bool kRecords, bool kHost>
void WriteVertices(const float* positions, const float* texCoords, const float* normals, uint64_t vertices,
                   float* records, uint8_t* host)
{
    // With both optional attributes a host vertex takes 12 + 8 + 12 = 32 bytes and its normal
    // starts at 20; without texture coordinates it takes 24 and the normal starts at 12.
    constexpr size_t kStride = 12 + (kTex ? 8 : 0) + (kNormal ? 12 : 0);
    constexpr size_t kNormalOffset = 12 + (kTex ? 8 : 0);
    for (uint64_t v = 0; v < vertices; ++v) {
        const float* p = positions + 3 * v;
        // A record is six floats, 24 bytes, whatever the mesh holds. Texture coordinates never
        // enter it, since they have a buffer of their own. When kRecords is false, records may be
        // null because this branch is not run.
        if (kRecords) {
            float* r = records + 6 * v;
            r[0] = p[0];
            r[1] = p[1];
            r[2] = p[2];
            if (kNormal) {
                const float* n = normals + 3 * v;
                r[3] = n[0];
                r[4] = n[1];
                r[5] = n[2];
            } else {
                r[3] = 0;
                r[4] = 0;
                r[5] = 1;
            }
        }
        if (kHost) {
            uint8_t* h = host + kStride * v;
            std::memcpy(h, p, 12);
            if (kTex)
                std::memcpy(h + 12, texCoords + 2 * v, 8);
            if (kNormal)
                std::memcpy(h + kNormalOffset, normals + 3 * v, 12);
        }
    }
}

// The host copy alone, for a mesh whose positions go to the GPU as they are.
void WriteHostCopy(const float* positions, const float* texCoords, const float* normals, uint64_t vertices,
                   uint8_t* host)
{
    // Array presence selects the variant, so a null array must never be paired with a true flag:
    // that variant would read through the null pointer.
    if (texCoords && normals)
        WriteVertices<true, true, false, true>(positions, texCoords, normals, vertices, nullptr, host);
    else if (texCoords)
        WriteVertices<true, false, false, true>(positions, texCoords, normals, vertices, nullptr, host);
    else if (normals)
        WriteVertices<false, true, false, true>(positions, texCoords, normals, vertices, nullptr, host);
    else
        WriteVertices<false, false, false, true>(positions, texCoords, normals, vertices, nullptr, host);
}

// The tolerance is absolute, and a NaN on either side compares as not near.
bool Near(float a, float b)
{
    return std::fabs(a - b) <= 0.01f;
}

} // namespace

// Checks that each buffer the flags call for is there. Normals share the vertex buffer with
// positions, so either flag requires it. A default descriptor has no flags and so counts as empty.
bool SNv3DVertexBufferDesc::IsPopulated() const
{
    if (attribFlags == 0)
        return false;
    if ((attribFlags & (NV_3D_ATTRIB_POSITION | NV_3D_ATTRIB_NORMAL)) && !vertexBuffer)
        return false;
    if ((attribFlags & NV_3D_ATTRIB_TEXCOORD) && !texCoordBuffer)
        return false;
    if (indexed && !indexBuffer)
        return false;
    return true;
}

// Overwrites the whole texture-coordinate array of an uploaded mesh, two floats per vertex. A mesh
// without that attribute has nothing to update and reports success.
bool UpdateTexCoords(SNv3DVertexBufferDesc* desc, const float* texCoords, uint32_t count)
{
    if (!(desc->attribFlags & NV_3D_ATTRIB_TEXCOORD))
        return true;
    if (!desc->texCoordBuffer) {
        NvError() << "Input texcoord vertices buffer is invalid!!";
        return false;
    }
    // The mapping starts at offset 0 and spans count * 8 bytes, so a larger count would run past
    // the buffer and a smaller one would leave old coordinates at its end.
    if (count != desc->vertexCount) {
        NvError() << "Input vertices count is not valid!!";
        return false;
    }
    void* data = nullptr;
    SZebBufferMapping mapping = MapZebBuffer(desc->texCoordBuffer.Get(), 0, int32_t(uint64_t(count) * 8), &data);
    if (!data)
        return false;
    std::memcpy(data, texCoords, size_t(count) * 8);
    UnmapZebBuffer(mapping);
    return true;
}

void ReleaseVertexBufferDesc(SNv3DVertexBufferDesc* desc)
{
    *desc = SNv3DVertexBufferDesc();
}

CNv3DGeometryCache::CNv3DGeometryCache() = default;

CNv3DGeometryCache::~CNv3DGeometryCache()
{
    // Passing true drops entries that are still in use as well, after logging an error for each.
    ReleaseResources(true);
}

// Uploads one built mesh. The new buffers stay in locals until the last one succeeds, so a failure
// at any step leaves the descriptor as it was. A populated descriptor is refused; release it first
// to reuse it.
bool CNv3DGeometryCache::PopulateVertexBufferDesc(SNv3DVertexBufferDesc* desc, const CNv3DBasicGeometry* geometry)
{
    if (desc->IsPopulated()) {
        NvError() << "Can't re-populate vertex buffer descriptor!";
        return false;
    }
    CZebContext* context = CZebContext::GetCurrent();
    if (!context || !geometry || !geometry->IsBuilt() || geometry->VertexCount() == 0)
        return false;
    const uint32_t flags = geometry->AttribFlags();
    const uint64_t vertices = geometry->VertexCount();
    // Flags 7 with a normal array give position and normal records plus a separate
    // texture-coordinate buffer. Flags 3 send bare positions instead. Flags 1 still use records,
    // with (0, 0, 1) as each normal.
    const bool wantsRecords = (flags & (NV_3D_ATTRIB_POSITION | NV_3D_ATTRIB_NORMAL)) != 0;
    const bool hasTex = (flags & NV_3D_ATTRIB_TEXCOORD) && geometry->TexCoords();
    const bool hasNormal = (flags & NV_3D_ATTRIB_NORMAL) && geometry->Normals();
    // With its own texture-coordinate buffer and no normals, a mesh's positions are all its vertex
    // buffer needs: they go across straight from the mesh, with no record built.
    const bool positionsOnly = (flags & NV_3D_ATTRIB_TEXCOORD) && !hasNormal;
    // This stride must match what is really uploaded: three tightly packed floats for bare
    // positions, or the six floats WriteVertices puts in each record.
    const int32_t vertexStride = positionsOnly ? kNv3DPositionStride : kNv3DPositionNormalStride;
    const uint64_t recordBytes = vertices * uint64_t(vertexStride);
    const uint64_t indexBytes = uint64_t(geometry->IndexCount()) * uint64_t(geometry->IndexSize());
    // The products are 64-bit, so they can be compared with the limit before any narrowing. An
    // indexed mesh with no indices is refused here too.
    if ((wantsRecords && recordBytes > kMaxBufferBytes) || ((flags & NV_3D_ATTRIB_TEXCOORD) && vertices * 8 > kMaxBufferBytes) ||
        (geometry->IsIndexed() && (indexBytes == 0 || indexBytes > kMaxBufferBytes)))
        return false;

    const bool keepHost = (geometry->GetGeometryType() == NV_3D_GEOMETRY_CUSTOM && geometry->KeepHostCopyFlag()) ||
                          geometry->KeepsHostCopy();
    // The host layout is independent of the GPU one. For a mesh with all three attributes the host
    // copy interleaves 32 bytes per vertex, while the GPU gets 24-byte records and a separate
    // 8-byte array.
    const int32_t stride = 12 + (hasTex ? 8 : 0) + (hasNormal ? 12 : 0);
    const int32_t texOffset = hasTex ? 12 : 0;
    const int32_t normalOffset = hasNormal ? 12 + (hasTex ? 8 : 0) : 0;
    // A built mesh always has positions, so a host copy is always written beside the vertex buffer.
    if (keepHost && !wantsRecords)
        return false;
    std::shared_ptr<CNvHostVertexBytes> host;
    if (keepHost)
        host = std::make_shared<CNvHostVertexBytes>(size_t(vertices) * size_t(stride));

    // Records (position, normal) are laid out once in the context's reusable scratch memory and
    // handed to the GL with the buffer's storage; positions alone, texture coordinates and indices,
    // already in their final layout in the mesh, go across from there. Each source is read once: the
    // records and a host copy are written in the same pass.
    CNvComPtr<CZebBuffer> vertexBuffer, texCoordBuffer, indexBuffer;
    const float* positions = geometry->Positions();
    const float* normals = hasNormal ? geometry->Normals() : nullptr;
    const float* texCoords = hasTex ? geometry->TexCoords() : nullptr;
    if (wantsRecords && positionsOnly) {
        if (host)
            WriteHostCopy(positions, texCoords, normals, vertices, host->data());
        vertexBuffer = MakeStaticBuffer(context, ZEB_BUFFER_USAGE_VERTEX, recordBytes, positions);
        if (!vertexBuffer)
            return false;
    } else if (wantsRecords) {
        auto* records = reinterpret_cast<float*>(context->GrowScratch(recordBytes));
        if (!records)
            return false;
        // A host copy has four possible layouts, but records alone depend only on whether there
        // are normals, so the branches without a host pass false for kTex even when the mesh has
        // texture coordinates.
        if (host) {
            if (texCoords && normals)
                WriteVertices<true, true, true, true>(positions, texCoords, normals, vertices, records, host->data());
            else if (texCoords)
                WriteVertices<true, false, true, true>(positions, texCoords, normals, vertices, records, host->data());
            else if (normals)
                WriteVertices<false, true, true, true>(positions, texCoords, normals, vertices, records, host->data());
            else
                WriteVertices<false, false, true, true>(positions, texCoords, normals, vertices, records,
                                                        host->data());
        } else if (normals) {
            WriteVertices<false, true, true, false>(positions, texCoords, normals, vertices, records, nullptr);
        } else {
            WriteVertices<false, false, true, false>(positions, texCoords, normals, vertices, records, nullptr);
        }
        vertexBuffer = MakeStaticBuffer(context, ZEB_BUFFER_USAGE_VERTEX, recordBytes, records);
        if (!vertexBuffer)
            return false;
    }
    if (flags & NV_3D_ATTRIB_TEXCOORD) {
        // A texture-coordinate attribute with no array reads zeros.
        std::vector<float> zeros;
        // MakeStaticBuffer rejects null data, so a missing array has to be replaced by real zeros,
        // two floats per vertex.
        if (!texCoords)
            zeros.assign(size_t(vertices) * 2, 0.0f);
        texCoordBuffer = MakeStaticBuffer(context, ZEB_BUFFER_USAGE_VERTEX, vertices * 8,
                                          texCoords ? texCoords : zeros.data());
        if (!texCoordBuffer)
            return false;
    }
    if (geometry->IsIndexed()) {
        indexBuffer = MakeStaticBuffer(context, ZEB_BUFFER_USAGE_INDEX, indexBytes, geometry->Indices());
        if (!indexBuffer)
            return false;
    }
    context->CommitBufferUploads();

    // Nothing below can fail, so the descriptor is filled completely or not at all.
    desc->topology = geometry->Topology();
    desc->indexed = geometry->IsIndexed();
    desc->vertexBuffer = std::move(vertexBuffer);
    desc->texCoordBuffer = std::move(texCoordBuffer);
    desc->vertexCount = geometry->VertexCount();
    desc->attribFlags = flags;
    desc->vertexStride = vertexStride;
    // A host stride of 0 goes with a null host copy. For texture coordinates and normals an offset
    // of 0 means absent: position occupies the first 12 bytes, so a real offset is at least 12.
    desc->hostStride = keepHost ? stride : 0;
    desc->hostPositionOffset = 0;
    desc->hostTexCoordOffset = keepHost ? texOffset : 0;
    desc->hostNormalOffset = keepHost ? normalOffset : 0;
    desc->hostCopy = std::move(host);
    desc->indexBuffer = std::move(indexBuffer);
    desc->indexCount = geometry->IsIndexed() ? geometry->IndexCount() : 0;
    desc->indexType = geometry->IndexType();
    return true;
}

// Builds and uploads a standard mesh the first time its slot is needed. The slot must be a valid
// index, because the array is read before the switch can reject anything. A failure is not
// remembered, so the next request tries again.
bool CNv3DGeometryCache::EnsureSlot(int32_t slot)
{
    if (m_standard[slot].IsPopulated())
        return true;
    std::unique_ptr<CNv3DBasicGeometry> geometry;
    bool built = false;
    switch (slot) {
    case kSlotSimplePlane:
    case kSlotPlaneGrid:
    case kSlotSurfaceGrid: {
        auto plane = std::make_unique<CNv3DGeometryPlane>();
        // Only the plane grid carries normals (7 is position, texture coordinate and normal; 3
        // omits the normal). The simple plane is the 4-vertex strip; the other two slots are 26 ×
        // 26 grids, 676 vertices each.
        built = plane->Build(1, 1, slot == kSlotSimplePlane, slot == kSlotPlaneGrid ? 7 : 3);
        geometry = std::move(plane);
        break;
    }
    case kSlotSimpleCube:
    case kSlotTessellatedCube: {
        auto cube = std::make_unique<CNv3DGeometryCube>();
        // The simple cube has 4 vertices per face and no normals; the tessellated one has 21 × 21
        // per face and includes them.
        built = cube->Build(1, 1, 1, slot == kSlotSimpleCube, slot == kSlotSimpleCube ? 3 : 7);
        geometry = std::move(cube);
        break;
    }
    case kSlotSphere: {
        auto sphere = std::make_unique<CNv3DGeometryShpere>();
        built = sphere->Build(1, 7);
        geometry = std::move(sphere);
        break;
    }
    default:
        return false;
    }
    if (!built)
        return false;
    // Filling a local first keeps the slot empty if the upload fails. The CPU mesh is freed on
    // return, once its data has been handed over.
    SNv3DVertexBufferDesc desc;
    if (!PopulateVertexBufferDesc(&desc, geometry.get()))
        return false;
    m_standard[slot] = std::move(desc);
    return true;
}

// Every plane size shares one 1 × 1 mesh, and the size lives in the matrix alone: 200 by 100
// becomes a scale of (200, 100). On failure the matrix is identity and the descriptor is
// untouched.
bool CNv3DGeometryCache::GetPlaneMesh(float width, float height, bool simple, SNv3DVertexBufferDesc* desc,
                                      CNvMatrix4x4* matrix)
{
    matrix->setToIdentity();
    const int32_t slot = simple ? kSlotSimplePlane : kSlotPlaneGrid;
    if (!EnsureSlot(slot))
        return false;
    *desc = m_standard[slot];
    matrix->scale(width, height);
    return true;
}

// Same attributes as the simple plane but on the 26 × 26 grid. No matrix is returned, so the
// caller gets the mesh at its unit size.
bool CNv3DGeometryCache::GetSurfaceGridMesh(SNv3DVertexBufferDesc* desc)
{
    if (!EnsureSlot(kSlotSurfaceGrid))
        return false;
    *desc = m_standard[kSlotSurfaceGrid];
    return true;
}

bool CNv3DGeometryCache::GetCubeMesh(float width, float height, float depth, bool simple,
                                     SNv3DVertexBufferDesc* desc, CNvMatrix4x4* matrix)
{
    matrix->setToIdentity();
    const int32_t slot = simple ? kSlotSimpleCube : kSlotTessellatedCube;
    if (!EnsureSlot(slot))
        return false;
    *desc = m_standard[slot];
    matrix->scale(width, height, depth);
    return true;
}

bool CNv3DGeometryCache::GetSphereMesh(float radius, SNv3DVertexBufferDesc* desc, CNvMatrix4x4* matrix)
{
    matrix->setToIdentity();
    if (!EnsureSlot(kSlotSphere))
        return false;
    *desc = m_standard[kSlotSphere];
    // The cached sphere has radius 1, so the radius itself is the uniform scale.
    matrix->scale(radius);
    return true;
}

bool CNv3DGeometryCache::IsRectangleSurface(const float upperLeft[3], const float lowerLeft[3],
                                            const float upperRight[3], const float lowerRight[3])
{
    // Depths are compared with the upper-left corner only, so two other corners may differ by up
    // to 0.02, for example 0.01 and -0.01 around 0. The last two tests have no tolerance and
    // reject mirrored or upside-down corners, while zero width or height passes.
    return Near(lowerLeft[2], upperLeft[2]) && Near(upperRight[2], upperLeft[2]) &&
           Near(lowerRight[2], upperLeft[2]) && Near(upperLeft[0], lowerLeft[0]) &&
           Near(upperRight[0], lowerRight[0]) && Near(upperLeft[1], upperRight[1]) &&
           Near(lowerLeft[1], lowerRight[1]) && upperLeft[0] <= upperRight[0] && upperLeft[1] >= lowerLeft[1];
}

bool CNv3DGeometryCache::GetRectangleSurfaceMesh(const float upperLeft[3], const float lowerLeft[3],
                                                 const float upperRight[3], const float lowerRight[3], bool simple,
                                                 SNv3DVertexBufferDesc* desc, CNvMatrix4x4* matrix)
{
    if (!IsRectangleSurface(upperLeft, lowerLeft, upperRight, lowerRight)) {
        NvError() << "The bilinear surface is not a degenerated plane!";
        return false;
    }
    // Only the descriptor is wanted from this call; the matrix it sets is replaced below.
    if (!GetPlaneMesh(1, 1, simple, desc, matrix))
        return false;
    matrix->setToIdentity();
    // The offset is the rectangle's centre and the scale its size: x from 2 to 6 and y from 1 to 4
    // give an offset of (4, 2.5) and a scale of (4, 3). Depth comes from the upper-left corner.
    matrix->translate((upperLeft[0] + upperRight[0]) / 2, (upperLeft[1] + lowerLeft[1]) / 2, upperLeft[2]);
    matrix->scale(upperRight[0] - upperLeft[0], upperLeft[1] - lowerLeft[1]);
    return true;
}

void CNv3DGeometryCache::PrepareStandardMeshes()
{
    // Results are ignored on purpose of warming up only: a slot that fails here is tried again by
    // the getter that needs it.
    for (int32_t slot = 0; slot < kSlotCount; ++slot)
        EnsureSlot(slot);
}

// Returns a file's meshes and their joint bounds, from the cache or by reading it. An empty list
// is the only sign of failure. Each call that yields meshes, cached or not, adds one use to be
// matched by ReleaseGeometryFile.
void CNv3DGeometryCache::LoadGeometryFile(const CNvString& path, std::vector<SNv3DSubObject>* subObjects,
                                          SNv3DBoundingBox* box)
{
    *box = SNv3DBoundingBox();
    subObjects->clear();
    if (path.isEmpty())
        return;
    auto found = m_files.find(path);
    if (found != m_files.end()) {
        EntryList::iterator it = found.value();
        // Splicing moves the node to the front without invalidating iterators, so the one stored
        // in the map stays good.
        m_recency.splice(m_recency.begin(), m_recency, it);
        ++it->useCount;
        *subObjects = it->subObjects;
        *box = it->box;
        return;
    }
    // A path remembered as failed is not read again, and no use is counted for it.
    if (m_failed.HasFailed(path))
        return;
    // Counts attempts, including reads that yield nothing; cache hits do not reach this line.
    ++m_fileReads;
    std::vector<CNv3DGeometryCustom*> meshes;
    ReadGeometryFile(path, &meshes);
    SNv3DBoundingBox modelBox;
    // The meshes are owned here and deleted whether or not their upload worked. One that fails is
    // left out while the rest are kept, so the file counts as failed only if none remains.
    for (CNv3DGeometryCustom* mesh : meshes) {
        SNv3DSubObject sub;
        if (PopulateVertexBufferDesc(&sub.desc, mesh)) {
            sub.modelMatrix = mesh->ModelMatrix();
            SNv3DBoundingBox meshBox;
            TransformBoundingBox(mesh->BoundingBox(), sub.modelMatrix, &meshBox);
            // The first box is taken as it is. Uniting it with the default all-zero box would pull
            // in the origin: x from 5 to 7 would become 0 to 7.
            if (subObjects->empty())
                modelBox = meshBox;
            else
                UniteBoundingBoxes(&modelBox, meshBox);
            subObjects->push_back(std::move(sub));
        }
        delete mesh;
    }
    if (subObjects->empty()) {
        m_failed.MarkFailed(path);
        return;
    }
    m_failed.Forget(path);
    SEntry entry;
    entry.path = path;
    entry.subObjects = *subObjects;
    entry.box = modelBox;
    entry.useCount = 1;
    // The entry must be in the list before the map is updated, because the map stores its list
    // position.
    m_recency.push_front(std::move(entry));
    m_files.insert(path, m_recency.begin());
    *box = modelBox;

    // Walks from the least recently used end and removes unused entries until the limit is met.
    // With a limit of 2 and uses of 1, 0, 0 from front to back, only the last goes. The new entry
    // has one use and cannot be chosen. If everything is in use, the cache stays above the limit.
    if (m_files.size() > kMaxCachedFiles) {
        for (auto it = m_recency.end(); it != m_recency.begin() && m_files.size() > kMaxCachedFiles;) {
            --it;
            if (it->useCount <= 0) {
                // Erasing invalidates the current iterator, so the following one is saved first;
                // the decrement at the top of the loop then lands on the entry before the removed
                // one.
                auto next = std::next(it);
                RemoveEntry(it);
                it = next;
            }
        }
    }
}

void CNv3DGeometryCache::RemoveEntry(EntryList::iterator it)
{
    // The key is read from the list node, so the map entry has to go before the node is erased.
    // The iterator is dead afterwards, and callers must fetch its neighbour beforehand.
    m_files.remove(it->path);
    for (SNv3DSubObject& sub : it->subObjects)
        ReleaseVertexBufferDesc(&sub.desc);
    m_recency.erase(it);
}

void CNv3DGeometryCache::ReleaseGeometryFile(const CNvString& path)
{
    auto found = m_files.find(path);
    if (found == m_files.end()) {
        NvError() << "Invalid geometry file path!";
        return;
    }
    // Only the count drops. The entry stays cached, ready for another load, until eviction or
    // ReleaseResources removes it.
    --found.value()->useCount;
}

// Standard meshes go in either mode and are rebuilt on the next request. File entries in use
// survive unless final is set. Remembered load failures are not cleared.
void CNv3DGeometryCache::ReleaseResources(bool final)
{
    for (SNv3DVertexBufferDesc& desc : m_standard)
        ReleaseVertexBufferDesc(&desc);
    for (auto it = m_recency.begin(); it != m_recency.end();) {
        auto next = std::next(it);
        if (it->useCount > 0) {
            if (!final) {
                it = next;
                continue;
            }
            NvError() << "Geometry usage counter abnormal!";
        }
        RemoveEntry(it);
        it = next;
    }
}

// Returns -1 for a path that is not cached, which keeps it distinct from 0, a cached file nobody
// is using.
int CNv3DGeometryCache::UseCount(const CNvString& path) const
{
    auto found = m_files.find(path);
    return found == m_files.end() ? -1 : found.value()->useCount;
}

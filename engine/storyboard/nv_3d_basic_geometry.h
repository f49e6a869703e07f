#pragma once
// CPU meshes of the 3D storyboard: one aligned block of vertex attributes and indices per mesh, the
// generators of the built-in shapes (plane, cube, sphere), the custom mesh filled from a model file,
// and the bounding-box helpers the layer code frames its geometry with. A mesh is built once, right
// after construction, uploaded by the geometry cache and destroyed; a mesh may ask the upload to keep
// a host copy of its vertices, which none of the engine's own meshes needs.

#include "engine/foundation/nv_panorama_view.h" // CNvMatrix4x4
#include "engine/foundation/nv_types.h"

#include <cstdint>
#include <functional>

// minX, maxX, minY, maxY, minZ, maxZ.
struct SNv3DBoundingBox
{
    float minX = 0, maxX = 0, minY = 0, maxY = 0, minZ = 0, maxZ = 0;
};

enum : int32_t
{
    NV_3D_TOPOLOGY_TRIANGLE_LIST = 0,
    NV_3D_TOPOLOGY_TRIANGLE_STRIP = 1,
    NV_3D_TOPOLOGY_TRIANGLE_FAN = 2,
    NV_3D_TOPOLOGY_LINE_LIST = 3,
};

enum : uint32_t
{
    NV_3D_ATTRIB_POSITION = 1,
    NV_3D_ATTRIB_TEXCOORD = 2,
    NV_3D_ATTRIB_NORMAL = 4,
};

enum : int32_t
{
    NV_3D_INDEX_UINT16 = 0,
    NV_3D_INDEX_UINT32 = 1,
};

// Geometry type numbers shared with the layer geometry types.
enum : int32_t
{
    NV_3D_GEOMETRY_PLANE = 0,
    NV_3D_GEOMETRY_BILINEAR_SURFACE = 1,
    NV_3D_GEOMETRY_BICUBIC_SURFACE = 2,
    NV_3D_GEOMETRY_CUBE = 3,
    NV_3D_GEOMETRY_SPHERE = 4,
    NV_3D_GEOMETRY_CUSTOM = 5,
};

class CNv3DBasicGeometry
{
public:
    CNv3DBasicGeometry();
    virtual ~CNv3DBasicGeometry();
    CNv3DBasicGeometry(const CNv3DBasicGeometry&) = delete;
    CNv3DBasicGeometry& operator=(const CNv3DBasicGeometry&) = delete;

    virtual int32_t GetGeometryType() const = 0;
    virtual bool IsStaticGeometry() const = 0;
    virtual bool KeepsHostCopy() const { return false; }

    // (Re)allocates the attribute block and sets every count, pointer and flag. Sizes are computed
    // in 64 bits so that no count can wrap into a short block.
    bool Allocate(int32_t topology, uint32_t vertexCount, bool indexed, int32_t indexType, uint32_t indexCount,
                  uint32_t attribFlags);

    bool IsBuilt() const { return m_built; }
    int32_t Topology() const { return m_topology; }
    bool IsIndexed() const { return m_indexed; }
    uint32_t AttribFlags() const { return m_attribFlags; }
    uint32_t VertexCount() const { return m_vertexCount; }
    float* Positions() const { return m_positions; }
    float* TexCoords() const { return m_texCoords; }
    float* Normals() const { return m_normals; }
    int32_t IndexType() const { return m_indexType; }
    int32_t IndexSize() const { return m_indexSize; }
    uint32_t IndexCount() const { return m_indexCount; }
    void* Indices() const { return m_indices; }
    // Index i widened to 32 bits (the caller keeps i below the index count).
    uint32_t IndexAt(uint32_t i) const;
    const SNv3DBoundingBox& BoundingBox() const { return m_boundingBox; }
    const CNvMatrix4x4& ModelMatrix() const { return m_modelMatrix; }
    bool KeepHostCopyFlag() const { return m_keepHostCopy; }
    void SetKeepHostCopyFlag(bool keep) { m_keepHostCopy = keep; }

protected:
    void FreeBlock();

    bool m_built = false;
    uint8_t* m_block = nullptr;
    int32_t m_topology = 0;
    bool m_indexed = false;
    uint32_t m_attribFlags = 0;
    uint32_t m_vertexCount = 0;
    float* m_positions = nullptr;
    float* m_texCoords = nullptr;
    float* m_normals = nullptr;
    int32_t m_indexType = 0;
    int32_t m_indexSize = 0;
    uint32_t m_indexCount = 0;
    void* m_indices = nullptr;
    SNv3DBoundingBox m_boundingBox;
    CNvMatrix4x4 m_modelMatrix;
    bool m_keepHostCopy = false;
};

class CNv3DGeometryPlane : public CNv3DBasicGeometry
{
public:
    int32_t GetGeometryType() const override { return NV_3D_GEOMETRY_PLANE; }
    bool IsStaticGeometry() const override { return true; }
    // simple: a 4-vertex strip; otherwise a 26 × 26 indexed grid.
    bool Build(float width, float height, bool simple, uint32_t attribFlags);
};

class CNv3DGeometryCube : public CNv3DBasicGeometry
{
public:
    int32_t GetGeometryType() const override { return NV_3D_GEOMETRY_CUBE; }
    bool IsStaticGeometry() const override { return true; }
    // simple: 4 vertices per face; otherwise 21 × 21 per face.
    bool Build(float width, float height, float depth, bool simple, uint32_t attribFlags);
};

class CNv3DGeometryShpere : public CNv3DBasicGeometry
{
public:
    int32_t GetGeometryType() const override { return NV_3D_GEOMETRY_SPHERE; }
    bool IsStaticGeometry() const override { return true; }
    bool Build(float radius, uint32_t attribFlags);
};

class CNv3DGeometryCustom : public CNv3DBasicGeometry
{
public:
    int32_t GetGeometryType() const override { return NV_3D_GEOMETRY_CUSTOM; }
    bool IsStaticGeometry() const override { return true; }
    // The arrays are taken over by the call (passed by value, released on every path). Each array
    // must hold at least the bytes its count asks for; indices must lie below the vertex count.
    bool Build(CNvByteArray positions, CNvByteArray texCoords, CNvByteArray normals, CNvByteArray indices,
               const SNv3DBoundingBox& box, int32_t topology, uint32_t vertexCount, bool indexed,
               int32_t indexType, uint32_t indexCount, uint32_t attribFlags);
    // Allocates the block and lets fill write the arrays straight into it (through Positions(),
    // TexCoords(), Normals() and Indices()), so a reader copies each byte once. Fails, leaving the
    // mesh unbuilt, when fill fails or an index lies at or past the vertex count.
    bool BuildInPlace(const SNv3DBoundingBox& box, int32_t topology, uint32_t vertexCount, bool indexed,
                      int32_t indexType, uint32_t indexCount, uint32_t attribFlags,
                      const std::function<bool(CNv3DBasicGeometry&)>& fill);

private:
    void Discard();
};

void GetPlaneBounds(float width, float height, SNv3DBoundingBox* box);
void GetCubeBounds(float width, float height, float depth, SNv3DBoundingBox* box);
void GetSphereBounds(float radius, SNv3DBoundingBox* box);
// points: four (x, y, z) triples.
void GetPointsBounds(const float points[4][3], SNv3DBoundingBox* box);
// corners in the order upper-left, lower-left, lower-right, upper-right, each with its backward and
// forward control point (absolute positions).
void GetBicubicSurfaceBounds(const float corners[4][3], const float backward[4][3], const float forward[4][3],
                             SNv3DBoundingBox* box);
void TransformBoundingBox(const SNv3DBoundingBox& box, const CNvMatrix4x4& matrix, SNv3DBoundingBox* out);
void UniteBoundingBoxes(SNv3DBoundingBox* box, const SNv3DBoundingBox& other);
void LerpVector3(const float a[3], const float b[3], float t, float out[3]);
// True when every value of the box is finite.
bool IsFiniteBoundingBox(const SNv3DBoundingBox& box);

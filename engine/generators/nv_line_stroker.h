#pragma once
// CNvLineStroker turns the lines of a line-stroking info into triangle meshes: each line's points
// are smoothed into a centre line (cubic segments between the inner points), which becomes a ribbon
// with round caps, round joins and a thin fringe whose outer vertices the vertex shader pushes out
// by a fixed number of pixels for anti-aliasing. A curve gets only the samples its bend needs (at
// most two per unit of chord), joins turn the short way round, and turns slight enough are mitred,
// each within the shape tolerance: the vertices a line costs follow its shape, not its length or
// how often it crosses a direction. Mesh sets are built once per info and kept under the info's
// serial number until the info is forgotten. Rendering thread only; no locks.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class CNvLineStrokingInfo;
class CNvLineStroker;

// The vertex format the effect uploads: 40 bytes, clip coordinates.
struct SNvLineStrokeVertex
{
    float pos[2];
    float posOffset[2]; // fringe direction, zero except on fringe vertices
    float posNormal[2]; // outward unit normal in clip units, zero on centre vertices
    float color[4];
};
static_assert(sizeof(SNvLineStrokeVertex) == 40, "the vertex layout is 40 bytes");

struct SNvLineStrokeMesh
{
    std::vector<SNvLineStrokeVertex> vertices;
    std::vector<uint16_t> indices; // three per triangle, into this mesh's vertices
};

struct SNvLineStrokeMeshSet
{
    uint64_t infoSerial = 0;
    // In line order; a line whose vertices do not fit 16-bit indices spans several meshes.
    std::vector<SNvLineStrokeMesh> meshes;
};

class CNvLineStroker
{
public:
    // Vertices of one mesh: 16-bit indices address this many.
    static constexpr int32_t kMaxMeshVertices = 65536;
    // Samples one cubic segment may add, and stroke points one line may have: bounds for lines
    // whose points lie absurdly far apart.
    static constexpr int32_t kMaxSamplesPerCurve = 4096;
    static constexpr int32_t kMaxStrokePoints = 1 << 20;
    // How far, as a fraction of the scene's longer side, the mesh may stray from the smoothed,
    // round-jointed stroke where it leaves out curve samples and mitres slight turns: 0.12 scene
    // units in a 1920-unit scene, an eighth of a pixel of a picture of that width.
    static constexpr float kShapeTolerance = 1.0f / 16384;

    CNvLineStroker() = default;
    CNvLineStroker(const CNvLineStroker&) = delete;
    CNvLineStroker& operator=(const CNvLineStroker&) = delete;

    // The info's mesh set, built on the first request.
    std::shared_ptr<const SNvLineStrokeMeshSet> GetStrokeMeshes(const CNvLineStrokingInfo* info);
    // Drops the mesh set of an info that is being destroyed (holders of the set keep it alive).
    void Forget(uint64_t infoSerial);
    int32_t CachedSetCount() const { return int32_t(m_cache.size()); }
    int64_t BuildCount() const { return m_builds; }

    int32_t capStyle = 2;  // round
    int32_t joinStyle = 2; // round

private:
    std::unordered_map<uint64_t, std::shared_ptr<const SNvLineStrokeMeshSet>> m_cache;
    int64_t m_builds = 0;
};

// One line as stroke points and triangles before conversion (exposed for tests): the working
// vertices in scene units and the triangles as 32-bit indices.
struct SNvLineStrokeWork
{
    struct SVertex
    {
        float x, y, ox, oy, nx, ny;
        float color[4];
    };
    std::vector<SVertex> vertices;
    std::vector<uint32_t> triangles;
    // The stroke points after curve sampling (x, y per point).
    std::vector<float> strokePoints;
};
void NvStrokeLine(const CNvLineStrokingInfo* info, size_t lineIndex, SNvLineStrokeWork* work);
// The info's shape tolerance in scene units (kShapeTolerance of its longer side).
float NvLineStrokeTolerance(const CNvLineStrokingInfo* info);

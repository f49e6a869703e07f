/*
 * Builds triangle meshes in main memory for planes, cubes, spheres and caller-supplied data, and
 * does the axis-aligned box arithmetic that goes with them. A mesh lives in one 64-byte aligned
 * block, and its position, texture, normal and index pointers are views into that block. A build
 * first calls Allocate, which checks the parameters, drops any earlier mesh and lays out the
 * block, then fills the sections and stores the bounds last. The fixed shapes can be rebuilt at
 * will, while a custom mesh refuses a second build and discards itself if filling or index
 * checking fails.
 */
#include "engine/storyboard/nv_3d_basic_geometry.h"

#include "engine/foundation/nv_bezier.h"
#include "engine/foundation/nv_log.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Adding 15 and clearing the low four bits gives the next multiple of 16: 36 becomes 48, and 48
// stays 48.
uint64_t RoundUp16(uint64_t n)
{
    return (n + 15) & ~uint64_t(15);
}

// The arguments run in min, max pairs per axis. All six are floats, so a swapped pair would still
// compile.
void SetBox(SNv3DBoundingBox* box, float minX, float maxX, float minY, float maxY, float minZ, float maxZ)
{
    box->minX = minX;
    box->maxX = maxX;
    box->minY = minY;
    box->maxY = maxY;
    box->minZ = minZ;
    box->maxZ = maxZ;
}

// One face of the cube: constant axis and value, column and row axes with their start and end.
struct SCubeFace
{
    // Axes are numbered 0 for x, 1 for y and 2 for z, so they index the half-size and position
    // arrays directly. The three axes of a face must differ, or a coordinate would stay unset.
    int constAxis;
    int constSign; // −1 or +1: which half size the constant takes
    int colAxis;
    // Only the start needs a sign, since the far end is the same half size negated.
    int colStartSign;
    int rowAxis;
    int rowStartSign;
};

// In each row the column direction crossed with the row direction gives the outward normal. For
// the first face, +z cross +y is −x. This keeps the triangles counter-clockwise from outside, so
// flipping one sign alone would turn that face inside out.
const SCubeFace kCubeFaces[6] = {
    {0, -1, 2, -1, 1, -1}, // x = −hw, z −hd → +hd, y −hh → +hh
    {0, +1, 2, +1, 1, -1}, // x = +hw, z +hd → −hd
    {1, -1, 0, -1, 2, -1}, // y = −hh, x −hw → +hw, z −hd → +hd
    {1, +1, 0, -1, 2, +1}, // y = +hh, x −hw → +hw, z +hd → −hd
    {2, -1, 0, +1, 1, -1}, // z = −hd, x +hw → −hw
    {2, +1, 0, -1, 1, -1}, // z = +hd, x −hw → +hw
};

// Splits a grid cell into two triangles sharing the diagonal from lower to upper + 1. With lower 0
// and upper 26 it writes 26, 0, 27 and 27, 0, 1. Both wind counter-clockwise when columns run
// right and rows run up. The values are narrowed to 16 bits, so the grid must have at most 65536
// vertices.
void WriteCell(uint16_t* out, uint32_t lower, uint32_t upper)
{
    out[0] = uint16_t(upper);
    out[1] = uint16_t(lower);
    out[2] = uint16_t(upper + 1);
    out[3] = uint16_t(upper + 1);
    out[4] = uint16_t(lower);
    out[5] = uint16_t(lower + 1);
}

} // namespace

CNv3DBasicGeometry::CNv3DBasicGeometry() = default;

CNv3DBasicGeometry::~CNv3DBasicGeometry()
{
    FreeBlock();
}

// Clears only the block pointer. The section pointers still point into the released memory, so a
// caller that keeps the object alive must null them too.
void CNv3DBasicGeometry::FreeBlock()
{
    std::free(m_block);
    m_block = nullptr;
}

// Widens an index of either size to 32 bits. There is no range check: the mesh must be indexed and
// i below the index count.
uint32_t CNv3DBasicGeometry::IndexAt(uint32_t i) const
{
    if (m_indexType == NV_3D_INDEX_UINT16)
        return static_cast<const uint16_t*>(m_indices)[i];
    return static_cast<const uint32_t*>(m_indices)[i];
}

// Lays the sections out in the order positions, texture coordinates, normals, indices, each padded
// to 16 bytes. The memory is not cleared, so the caller has to write every section it asked for.
// The bounding box is left to the caller as well.
bool CNv3DBasicGeometry::Allocate(int32_t topology, uint32_t vertexCount, bool indexed, int32_t indexType,
                                  uint32_t indexCount, uint32_t attribFlags)
{
    // Parameters are checked before anything is released, so a rejected call leaves an existing
    // mesh as it was.
    if (topology < 0 || topology >= 4) {
        NvError() << "Unsupported topology mode!";
        return false;
    }
    if (indexed) {
        // At the limit of 65535 vertices the highest index in use is 65534.
        if (indexType == NV_3D_INDEX_UINT16 && vertexCount > 65535) {
            NvError() << "Indices of type IndexUInt16 can't represent vertices count geater than 65535!";
            return false;
        }
        if (indexType != NV_3D_INDEX_UINT16 && indexType != NV_3D_INDEX_UINT32) {
            NvError() << "Invalid indices type!";
            return false;
        }
    }
    // The optional section pointers are assigned further down only when requested. Without this
    // reset, a rebuild without normals would keep a pointer into the freed block.
    if (m_built || m_block) {
        FreeBlock();
        m_built = false;
        m_topology = 0;
        m_indexed = false;
        m_attribFlags = 0;
        m_vertexCount = 0;
        m_positions = m_texCoords = m_normals = nullptr;
        m_indexType = 0;
        m_indexSize = 0;
        m_indexCount = 0;
        m_indices = nullptr;
        m_boundingBox = SNv3DBoundingBox();
    }
    // Positions are present even if the caller left out their flag.
    attribFlags |= NV_3D_ATTRIB_POSITION;
    const int32_t indexSize = indexType == NV_3D_INDEX_UINT32 ? 4 : 2;
    // The products are taken in 64 bits because a 32-bit count times 12 can exceed 32 bits. A
    // dense plane with all attributes needs 8112 + 5408 + 8112 + 7504 = 29136 bytes, which the
    // block size rounds up to 29184.
    const uint64_t positionBytes = RoundUp16(uint64_t(vertexCount) * 12);
    const uint64_t texCoordBytes = (attribFlags & NV_3D_ATTRIB_TEXCOORD) ? RoundUp16(uint64_t(vertexCount) * 8) : 0;
    const uint64_t normalBytes = (attribFlags & NV_3D_ATTRIB_NORMAL) ? RoundUp16(uint64_t(vertexCount) * 12) : 0;
    const uint64_t indexBytes = indexed ? RoundUp16(uint64_t(indexCount) * uint64_t(indexSize)) : 0;
    const uint64_t total = positionBytes + texCoordBytes + normalBytes + indexBytes;
    // aligned_alloc wants a multiple of the alignment; an empty mesh still gets one line.
    const uint64_t blockSize = std::max<uint64_t>(64, (total + 63) & ~uint64_t(63));
    // Matters where size_t is 32 bits: the cast below would otherwise cut the size and allocate
    // too small a block.
    if (blockSize > uint64_t(std::numeric_limits<size_t>::max()))
        return false;
    auto* block = static_cast<uint8_t*>(std::aligned_alloc(64, size_t(blockSize)));
    if (!block)
        return false;
    m_block = block;
    uint64_t offset = 0;
    m_positions = reinterpret_cast<float*>(block + offset);
    offset += positionBytes;
    // An attribute that was not requested has zero bytes, so its pointer stays null. The builders
    // test that pointer rather than the flags.
    if (texCoordBytes) {
        m_texCoords = reinterpret_cast<float*>(block + offset);
        offset += texCoordBytes;
    }
    if (normalBytes) {
        m_normals = reinterpret_cast<float*>(block + offset);
        offset += normalBytes;
    }
    if (indexed)
        m_indices = block + offset;
    m_topology = topology;
    m_indexed = indexed;
    // A mesh without indices records zero for type, size and count, whatever the caller passed.
    m_indexType = indexed ? indexType : 0;
    m_indexSize = indexed ? indexSize : 0;
    m_indexCount = indexed ? indexCount : 0;
    m_vertexCount = vertexCount;
    m_attribFlags = attribFlags;
    m_built = true;
    return true;
}

// The plane is centred on the origin in z = 0 and faces +z. The simple form is a four-vertex strip
// without indices, the other a grid of 25 by 25 cells. If allocation fails, the bounds are not
// touched.
bool CNv3DGeometryPlane::Build(float width, float height, bool simple, uint32_t attribFlags)
{
    const float hw = width / 2, hh = height / 2;
    if (simple) {
        if (!Allocate(NV_3D_TOPOLOGY_TRIANGLE_STRIP, 4, false, 0, 0, attribFlags))
            return false;
        // Strip order is top left, bottom left, top right, bottom right. The first triangle winds
        // counter-clockwise seen from +z, matching the normal.
        const float pos[4][3] = {{-hw, hh, 0}, {-hw, -hh, 0}, {hw, hh, 0}, {hw, -hh, 0}};
        const float tex[4][2] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}};
        for (int v = 0; v < 4; ++v) {
            std::memcpy(m_positions + 3 * v, pos[v], 12);
            if (m_texCoords)
                std::memcpy(m_texCoords + 2 * v, tex[v], 8);
            if (m_normals) {
                m_normals[3 * v] = 0;
                m_normals[3 * v + 1] = 0;
                m_normals[3 * v + 2] = 1;
            }
        }
    } else {
        // Twenty-five cells need 26 vertices per edge, giving 676 vertices and 3750 indices, well
        // within 16 bits.
        const uint32_t n = 26;
        if (!Allocate(NV_3D_TOPOLOGY_TRIANGLE_LIST, n * n, true, NV_3D_INDEX_UINT16, 25 * 25 * 6, attribFlags))
            return false;
        for (uint32_t r = 0; r < n; ++r) {
            for (uint32_t c = 0; c < n; ++c) {
                const uint32_t v = r * n + c;
                const float fc = float(c) / 25.0f, fr = float(r) / 25.0f;
                // Maps the fraction 0 to 1 onto −hw to +hw: with width 2, column 5 gives 0.2 · 2 −
                // 1 = −0.6.
                m_positions[3 * v] = fc * (2 * hw) + (-hw);
                m_positions[3 * v + 1] = fr * (2 * hh) + (-hh);
                m_positions[3 * v + 2] = 0;
                if (m_texCoords) {
                    m_texCoords[2 * v] = fc;
                    m_texCoords[2 * v + 1] = fr;
                }
                if (m_normals) {
                    m_normals[3 * v] = 0;
                    m_normals[3 * v + 1] = 0;
                    m_normals[3 * v + 2] = 1;
                }
            }
        }
        auto* idx = static_cast<uint16_t*>(m_indices);
        for (uint32_t r = 0; r < 25; ++r)
            for (uint32_t c = 0; c < 25; ++c) {
                // For r = 1, c = 2 the lower left vertex is 28 and the one above it 54, so the
                // cell becomes 54, 28, 55 and 55, 28, 29.
                const uint32_t lower = n * r + c;
                WriteCell(idx + 6 * (25 * r + c), lower, lower + n);
            }
    }
    GetPlaneBounds(width, height, &m_boundingBox);
    return true;
}

// Faces share no vertices, since a corner needs a different normal on each of the three faces
// meeting there. That makes 24 vertices and 36 indices in the simple form, 2646 and 14400 in the
// dense one.
bool CNv3DGeometryCube::Build(float width, float height, float depth, bool simple, uint32_t attribFlags)
{
    const float half[3] = {width / 2, height / 2, depth / 2};
    const uint32_t side = simple ? 2 : 21;       // vertices per face edge
    const uint32_t cells = side - 1;             // cells per face edge
    const uint32_t perFace = side * side;
    if (!Allocate(NV_3D_TOPOLOGY_TRIANGLE_LIST, 6 * perFace, true, NV_3D_INDEX_UINT16, 6 * cells * cells * 6,
                  attribFlags))
        return false;
    auto* idx = static_cast<uint16_t*>(m_indices);
    for (uint32_t k = 0; k < 6; ++k) {
        const SCubeFace& f = kCubeFaces[k];
        const float colStart = f.colStartSign * half[f.colAxis], colEnd = -colStart;
        const float rowStart = f.rowStartSign * half[f.rowAxis], rowEnd = -rowStart;
        float normal[3] = {0, 0, 0};
        normal[f.constAxis] = float(f.constSign);
        // Writes vertex v at fractions u along the columns and w along the rows. The same
        // fractions serve as texture coordinates, so each face shows the whole texture.
        auto put = [&](uint32_t v, float u, float w) {
            float p[3];
            p[f.constAxis] = f.constSign * half[f.constAxis];
            p[f.colAxis] = colStart + (colEnd - colStart) * u;
            p[f.rowAxis] = rowStart + (rowEnd - rowStart) * w;
            std::memcpy(m_positions + 3 * v, p, 12);
            if (m_texCoords) {
                m_texCoords[2 * v] = u;
                m_texCoords[2 * v + 1] = w;
            }
            if (m_normals)
                std::memcpy(m_normals + 3 * v, normal, 12);
        };
        if (simple) {
            const uint32_t base = 4 * k;
            // The plane's simple order: (start, end), (start, start), (end, end), (end, start).
            put(base, 0, 1);
            put(base + 1, 0, 0);
            put(base + 2, 1, 1);
            put(base + 3, 1, 0);
            // These are the two triangles a strip over the same four vertices would give, written
            // out as a list because all faces share one index buffer.
            const uint16_t face[6] = {uint16_t(base), uint16_t(base + 1), uint16_t(base + 2),
                                      uint16_t(base + 2), uint16_t(base + 1), uint16_t(base + 3)};
            std::memcpy(idx + 6 * k, face, sizeof face);
        } else {
            for (uint32_t r = 0; r < side; ++r)
                for (uint32_t c = 0; c < side; ++c)
                    put(perFace * k + side * r + c, float(c) / float(cells), float(r) / float(cells));
            for (uint32_t r = 0; r < cells; ++r)
                for (uint32_t c = 0; c < cells; ++c) {
                    // Vertices and cells are numbered face after face. The first cell of face 1
                    // has lower 441 and upper 462, and its indices start at slot 2400.
                    const uint32_t lower = perFace * k + side * r + c;
                    WriteCell(idx + 6 * (cells * cells * k + cells * r + c), lower, lower + side);
                }
        }
    }
    GetCubeBounds(width, height, depth, &m_boundingBox);
    return true;
}

// Rows run from the bottom pole to the top one and columns once around the y axis, giving 60 by 30
// cells. The extra column lets the seam carry texture coordinate 0 on one side and 1 on the other.
bool CNv3DGeometryShpere::Build(float radius, uint32_t attribFlags)
{
    const uint32_t columns = 61, rows = 31;
    if (!Allocate(NV_3D_TOPOLOGY_TRIANGLE_LIST, columns * rows, true, NV_3D_INDEX_UINT16, 60 * 30 * 6,
                  attribFlags))
        return false;
    // Six degrees serves both directions: 60 steps make the full circle and 30 steps go from pole
    // to pole.
    const double step = M_PI / 30.0;
    float sinTheta[61], cosTheta[61];
    // Column 0 lies at +x, and the angle then turns towards −z. Together with rows going up, this
    // makes the shared cell pattern wind counter-clockwise from outside.
    double theta = M_PI / 2;
    for (int k = 0; k < 60; ++k) {
        sinTheta[k] = float(std::sin(theta));
        cosTheta[k] = float(std::cos(theta));
        theta += step;
    }
    // The seam column repeats the first one exactly, so the texture wraps without a crack.
    sinTheta[60] = sinTheta[0];
    cosTheta[60] = cosTheta[0];
    double phi = -M_PI / 2;
    for (uint32_t i = 0; i < rows; ++i) {
        float y, ring;
        // The poles are set directly because the cosine of a rounded, accumulated angle need not
        // be exactly zero. With ring 0 all 61 vertices of the row meet in one point and differ
        // only in texture coordinate, so one triangle of each cell touching a pole has no area.
        if (i == 0) {
            y = -radius;
            ring = 0;
        } else if (i == rows - 1) {
            y = radius;
            ring = 0;
        } else {
            y = float(radius * std::sin(phi));
            ring = float(radius * std::cos(phi));
        }
        for (uint32_t k = 0; k < columns; ++k) {
            const uint32_t v = columns * i + k;
            float* p = m_positions + 3 * v;
            p[0] = sinTheta[k] * ring;
            p[1] = y;
            p[2] = cosTheta[k] * ring;
            if (m_texCoords) {
                m_texCoords[2 * v] = float(k) / 60.0f;
                m_texCoords[2 * v + 1] = float(i) / 30.0f;
            }
            if (m_normals) {
                // Unit length whatever the radius (the standard sphere has radius 1 anyway).
                const float s = radius != 0 ? 1.0f / radius : 1.0f;
                m_normals[3 * v] = p[0] * s;
                m_normals[3 * v + 1] = p[1] * s;
                m_normals[3 * v + 2] = p[2] * s;
            }
        }
        phi += step;
    }
    auto* idx = static_cast<uint16_t*>(m_indices);
    for (uint32_t i = 0; i < 30; ++i)
        for (uint32_t k = 0; k < 60; ++k) {
            const uint32_t lower = columns * i + k;
            WriteCell(idx + 6 * (60 * i + k), lower, lower + columns);
        }
    GetSphereBounds(radius, &m_boundingBox);
    return true;
}

// Checks that the arrays are long enough, then hands over to BuildInPlace with a callback that
// copies them in. Arrays for attributes not requested may be empty.
bool CNv3DGeometryCustom::Build(CNvByteArray positions, CNvByteArray texCoords, CNvByteArray normals,
                                CNvByteArray indices, const SNv3DBoundingBox& box, int32_t topology,
                                uint32_t vertexCount, bool indexed, int32_t indexType, uint32_t indexCount,
                                uint32_t attribFlags)
{
    if (m_built)
        return false;
    attribFlags |= NV_3D_ATTRIB_POSITION;
    // An unknown index type counts as two bytes here. Allocate rejects it before the callback
    // runs, so no copy is made with that size.
    const uint64_t indexSize = indexType == NV_3D_INDEX_UINT32 ? 4 : 2;
    // Every copy below reads only what the array really holds.
    if (uint64_t(positions.size()) < uint64_t(vertexCount) * 12 ||
        ((attribFlags & NV_3D_ATTRIB_TEXCOORD) && uint64_t(texCoords.size()) < uint64_t(vertexCount) * 8) ||
        ((attribFlags & NV_3D_ATTRIB_NORMAL) && uint64_t(normals.size()) < uint64_t(vertexCount) * 12) ||
        (indexed && uint64_t(indices.size()) < uint64_t(indexCount) * indexSize)) {
        NvError() << "Geometry data is shorter than its vertex or index count!";
        return false;
    }
    // The callback may capture by reference because BuildInPlace calls it before returning.
    return BuildInPlace(box, topology, vertexCount, indexed, indexType, indexCount, attribFlags,
                        [&](CNv3DBasicGeometry& mesh) {
                            std::memcpy(mesh.Positions(), positions.constData(), size_t(vertexCount) * 12);
                            if (mesh.TexCoords())
                                std::memcpy(mesh.TexCoords(), texCoords.constData(), size_t(vertexCount) * 8);
                            if (mesh.Normals())
                                std::memcpy(mesh.Normals(), normals.constData(), size_t(vertexCount) * 12);
                            if (mesh.IsIndexed())
                                std::memcpy(mesh.Indices(), indices.constData(),
                                            size_t(indexCount) * size_t(indexSize));
                            return true;
                        });
}

namespace {

// The largest of count indices (0 for none): a branch-free pass the compiler vectorises, since
// every index of a model is checked on load.
template <typename T>
uint32_t MaxIndex(const T* indices, uint32_t count)
{
    T largest = 0;
    for (uint32_t i = 0; i < count; ++i)
        largest = indices[i] > largest ? indices[i] : largest;
    return largest;
}

} // namespace

// Lets the caller write vertex and index data straight into the block, without an intermediate
// copy. The callback must fill all sections present and return false to give up. The box is stored
// as passed, not computed from the vertices.
bool CNv3DGeometryCustom::BuildInPlace(const SNv3DBoundingBox& box, int32_t topology, uint32_t vertexCount,
                                       bool indexed, int32_t indexType, uint32_t indexCount, uint32_t attribFlags,
                                       const std::function<bool(CNv3DBasicGeometry&)>& fill)
{
    if (m_built)
        return false;
    if (!Allocate(topology, vertexCount, indexed, indexType, indexCount, attribFlags))
        return false;
    if (!fill(*this)) {
        Discard();
        return false;
    }
    // Runs after the fill, since the indices do not exist earlier. With zero vertices any index
    // fails the test.
    if (m_indexed && m_indexCount != 0) {
        // An index past the last vertex would make the GPU read outside the vertex buffer.
        const uint32_t largest = m_indexType == NV_3D_INDEX_UINT16
                                     ? MaxIndex(static_cast<const uint16_t*>(m_indices), m_indexCount)
                                     : MaxIndex(static_cast<const uint32_t*>(m_indices), m_indexCount);
        if (largest >= vertexCount) {
            // The fast pass yields only the largest value, so this second one, run only on
            // failure, finds the first offending index for the log.
            for (uint32_t i = 0; i < m_indexCount; ++i) {
                if (IndexAt(i) >= vertexCount) {
                    NvError() << "Geometry index " << IndexAt(i) << " is out of the vertex range!";
                    break;
                }
            }
            Discard();
            return false;
        }
    }
    m_boundingBox = box;
    return true;
}

// Clearing m_built lets the same object be built again after a failure.
void CNv3DGeometryCustom::Discard()
{
    FreeBlock();
    m_built = false;
    m_positions = m_texCoords = m_normals = nullptr;
    m_indices = nullptr;
    m_vertexCount = m_indexCount = 0;
}

// Width and height must not be negative, or min and max would change places. The box has no
// thickness in z.
void GetPlaneBounds(float width, float height, SNv3DBoundingBox* box)
{
    SetBox(box, -width / 2, width / 2, -height / 2, height / 2, 0, 0);
}

void GetCubeBounds(float width, float height, float depth, SNv3DBoundingBox* box)
{
    SetBox(box, -width / 2, width / 2, -height / 2, height / 2, -depth / 2, depth / 2);
}

void GetSphereBounds(float radius, SNv3DBoundingBox* box)
{
    SetBox(box, -radius, radius, -radius, radius, -radius, radius);
}

// Starting from the first point rather than from zero keeps the origin out of the box when the
// points lie away from it.
void GetPointsBounds(const float points[4][3], SNv3DBoundingBox* box)
{
    SetBox(box, points[0][0], points[0][0], points[0][1], points[0][1], points[0][2], points[0][2]);
    for (int i = 1; i < 4; ++i) {
        box->minX = std::min(box->minX, points[i][0]);
        box->maxX = std::max(box->maxX, points[i][0]);
        box->minY = std::min(box->minY, points[i][1]);
        box->maxY = std::max(box->maxY, points[i][1]);
        box->minZ = std::min(box->minZ, points[i][2]);
        box->maxZ = std::max(box->maxZ, points[i][2]);
    }
}

// Takes the range of the four edge curves axis by axis; no interior point of the surface enters
// the box.
void GetBicubicSurfaceBounds(const float corners[4][3], const float backward[4][3], const float forward[4][3],
                             SNv3DBoundingBox* box)
{
    // Boundary curves: corner i → corner i+1 with (forward of i, backward of i+1).
    double minV[3], maxV[3];
    // The infinities make the first curve replace both limits, whatever its values.
    for (int axis = 0; axis < 3; ++axis) {
        minV[axis] = std::numeric_limits<double>::infinity();
        maxV[axis] = -std::numeric_limits<double>::infinity();
    }
    for (int i = 0; i < 4; ++i) {
        // The modulo closes the loop, so the last curve runs from corner 3 back to corner 0.
        const int j = (i + 1) % 4;
        for (int axis = 0; axis < 3; ++axis) {
            double lo = 0, hi = 0;
            NvCubicBezierRange(corners[i][axis], forward[i][axis], backward[j][axis], corners[j][axis], &lo, &hi);
            minV[axis] = std::min(minV[axis], lo);
            maxV[axis] = std::max(maxV[axis], hi);
        }
    }
    SetBox(box, float(minV[0]), float(maxV[0]), float(minV[1]), float(maxV[1]), float(minV[2]), float(maxV[2]));
}

// Maps all eight corners and encloses them in a new axis-aligned box, which can be larger than the
// original: a square from −1 to 1 turned 45 degrees about z reaches about ±1.414 in x and y.
void TransformBoundingBox(const SNv3DBoundingBox& box, const CNvMatrix4x4& matrix, SNv3DBoundingBox* out)
{
    if (matrix.isIdentity()) {
        *out = box;
        return;
    }
    // Collecting into a local keeps the source corners intact until the end, so out may be the
    // same object as box.
    SNv3DBoundingBox result;
    for (int i = 0; i < 8; ++i) {
        // The three low bits of i choose max over min for x, y and z: i = 5 is maxX, minY, maxZ.
        const QVector3D p = matrix.map(QVector3D((i & 1) ? box.maxX : box.minX, (i & 2) ? box.maxY : box.minY,
                                                 (i & 4) ? box.maxZ : box.minZ));
        if (i == 0) {
            SetBox(&result, p.x(), p.x(), p.y(), p.y(), p.z(), p.z());
            continue;
        }
        result.minX = std::min(result.minX, p.x());
        result.maxX = std::max(result.maxX, p.x());
        result.minY = std::min(result.minY, p.y());
        result.maxY = std::max(result.maxY, p.y());
        result.minZ = std::min(result.minZ, p.z());
        result.maxZ = std::max(result.maxZ, p.z());
    }
    *out = result;
}

// Grows box in place. There is no marker for an empty box, so the values already in box count as
// real and must be set beforehand.
void UniteBoundingBoxes(SNv3DBoundingBox* box, const SNv3DBoundingBox& other)
{
    box->minX = std::min(box->minX, other.minX);
    box->maxX = std::max(box->maxX, other.maxX);
    box->minY = std::min(box->minY, other.minY);
    box->maxY = std::max(box->maxY, other.maxY);
    box->minZ = std::min(box->minZ, other.minZ);
    box->maxZ = std::max(box->maxZ, other.maxZ);
}

// t is not clamped, so values outside 0 to 1 extrapolate. From 2 to 6 with t = 0.25 gives 3. Each
// component reads only its own inputs, so out may be the same array as a or b.
void LerpVector3(const float a[3], const float b[3], float t, float out[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = a[i] + (b[i] - a[i]) * t;
}

// One NaN or infinity in any of the six limits is enough to return false. The order of min and max
// is not examined.
bool IsFiniteBoundingBox(const SNv3DBoundingBox& box)
{
    return std::isfinite(box.minX) && std::isfinite(box.maxX) && std::isfinite(box.minY) &&
           std::isfinite(box.maxY) && std::isfinite(box.minZ) && std::isfinite(box.maxZ);
}

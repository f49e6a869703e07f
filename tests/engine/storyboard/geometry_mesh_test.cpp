// CPU meshes of the 3D storyboard: allocation limits, the generated shapes' vertices and indices,
// the custom mesh's refusal of short arrays and stray indices, and the bounding-box helpers.

#include "engine/storyboard/nv_3d_basic_geometry.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace vantrel::test;

namespace {

// Adds nothing to the base class but a type and a static flag, so tests can drive Allocate
// directly without a shape generator filling the arrays.
struct SPlain3DMesh : CNv3DBasicGeometry
{
    int32_t GetGeometryType() const override { return NV_3D_GEOMETRY_CUSTOM; }
    bool IsStaticGeometry() const override { return true; }
};

// EXPECT_FLOAT_EQ allows only four units in the last place, so an expected 0 has to be met almost
// exactly. Values with trigonometric rounding need EXPECT_NEAR instead, as on the sphere's
// equator.
void ExpectVec3(const float* v, float x, float y, float z)
{
    EXPECT_FLOAT_EQ(v[0], x);
    EXPECT_FLOAT_EQ(v[1], y);
    EXPECT_FLOAT_EQ(v[2], z);
}

TEST(Storyboard3DMesh, AllocationLimits)
{
    struct SCase
    {
        const char* name;
        // Values 0 to 3 are valid; 4 and −1 test either side of that range.
        int32_t topology;
        uint32_t vertices;
        bool indexed;
        // 0 selects 16-bit and 1 selects 32-bit indices. The type is checked only for indexed
        // meshes, so 7 passes in an unindexed one.
        int32_t indexType;
        bool ok;
        // Null where the call must succeed; otherwise a part of the expected log text.
        const char* message;
    } cases[] = {
        {"16-bit, 65535 vertices", 0, 65535, true, 0, true, nullptr},
        {"16-bit, 65536 vertices",
         0,
         65536,
         true,
         0,
         false,
         "Indices of type IndexUInt16 can't represent vertices count geater than 65535!"},
        {"32-bit, 65536 vertices", 0, 65536, true, 1, true, nullptr},
        {"unindexed, 65536 vertices", 0, 65536, false, 0, true, nullptr},
        {"unindexed ignores the index type", 3, 10, false, 7, true, nullptr},
        {"topology 4", 4, 4, false, 0, false, "Unsupported topology mode!"},
        {"negative topology", -1, 4, false, 0, false, "Unsupported topology mode!"},
        {"index type 2", 0, 4, true, 2, false, "Invalid indices type!"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        SPlain3DMesh mesh;
        // Gives the mesh a known state of four vertices and flags 3, against which both a refusal
        // and a successful reallocation can be told.
        ASSERT_TRUE(mesh.Allocate(1, 4, false, 0, 0, NV_3D_ATTRIB_TEXCOORD));
        const float* before = mesh.Positions();
        CapturedStderr err;
        EXPECT_EQ(mesh.Allocate(c.topology, c.vertices, c.indexed, c.indexType, 6, 0), c.ok);
        const QByteArray log = err.Take();
        if (c.message) {
            // All arguments have to be checked before the old block is released, or a refused call
            // would lose the earlier mesh.
            EXPECT_NE(log.indexOf(c.message), -1) << log.constData();
            // A refused call leaves the earlier mesh as it was.
            EXPECT_EQ(mesh.Positions(), before);
            EXPECT_EQ(mesh.VertexCount(), 4u);
            EXPECT_EQ(mesh.AttribFlags(), 3u);
        } else {
            EXPECT_EQ(mesh.VertexCount(), c.vertices);
            EXPECT_EQ(mesh.AttribFlags(), 1u); // positions forced on, old flags gone
            // The block itself starts on a 64-byte boundary, a stricter rule than the 16 bytes
            // kept for the arrays inside it.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(mesh.Positions()) % 64, 0u);
            EXPECT_EQ(mesh.IndexSize(), c.indexed ? (c.indexType == 1 ? 4 : 2) : 0);
        }
    }
}

TEST(Storyboard3DMesh, BlockLayoutStartsEveryArrayOn16Bytes)
{
    SPlain3DMesh mesh;
    ASSERT_TRUE(mesh.Allocate(0, 3, true, 0, 3, NV_3D_ATTRIB_TEXCOORD | NV_3D_ATTRIB_NORMAL));
    // All arrays share one block that begins with the positions, so each offset is measured from
    // there.
    auto at = [&](const void* p) { return reinterpret_cast<const uint8_t*>(p) - reinterpret_cast<const uint8_t*>(mesh.Positions()); };
    EXPECT_EQ(at(mesh.TexCoords()), 48);  // 36 rounded up
    EXPECT_EQ(at(mesh.Normals()), 48 + 32); // 24 rounded up
    // Three normals take 36 bytes, rounded up to 48, which puts the indices at byte 128.
    EXPECT_EQ(at(mesh.Indices()), 48 + 32 + 48);
}

TEST(Storyboard3DMesh, GridPlaneVerticesAndFirstTriangles)
{
    CNv3DGeometryPlane plane;
    // Passing false asks for the grid of 25 × 25 cells: 26 × 26 = 676 vertices and 625 × 6 = 3750
    // indices.
    ASSERT_TRUE(plane.Build(4, 2, false, 7));
    EXPECT_EQ(plane.VertexCount(), 676u);
    EXPECT_EQ(plane.IndexCount(), 3750u);
    EXPECT_EQ(plane.Topology(), 0);
    // Vertices run row by row from the lower left corner, with the plane centred on the origin, so
    // a 4 × 2 plane starts at (−2, −1) and vertex 675 = 25 × 26 + 25 is the upper right corner.
    ExpectVec3(plane.Positions(), -2, -1, 0);
    EXPECT_FLOAT_EQ(plane.TexCoords()[0], 0);
    EXPECT_FLOAT_EQ(plane.TexCoords()[1], 0);
    ExpectVec3(plane.Positions() + 3 * 675, 2, 1, 0);
    EXPECT_FLOAT_EQ(plane.TexCoords()[2 * 675], 1);
    EXPECT_FLOAT_EQ(plane.TexCoords()[2 * 675 + 1], 1);
    ExpectVec3(plane.Normals() + 3 * 300, 0, 0, 1);
    // The vertex in row r and column c has index 26r + c. The first cell splits into upper left,
    // lower left, upper right and then upper right, lower left, lower right, both
    // counter-clockwise seen from +z.
    const uint32_t firstTwo[6] = {26, 0, 27, 27, 0, 1};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(plane.IndexAt(i), firstTwo[i]);
    // The last cell is row 24, column 24: its lower left vertex is 24 × 26 + 24 = 648, and the
    // last index is the one to its right.
    EXPECT_EQ(plane.IndexAt(3749), 649u); // lower + 1 of the last cell
    const SNv3DBoundingBox& b = plane.BoundingBox();
    EXPECT_EQ(std::make_tuple(b.minX, b.maxX, b.minY, b.maxY, b.minZ, b.maxZ),
              std::make_tuple(-2.f, 2.f, -1.f, 1.f, 0.f, 0.f));
}

TEST(Storyboard3DMesh, SimpleCubeFaceFiveIsTheSimplePlaneMovedForward)
{
    CNv3DGeometryPlane plane;
    ASSERT_TRUE(plane.Build(2, 4, true, 7));
    CNv3DGeometryCube cube;
    ASSERT_TRUE(cube.Build(2, 4, 6, true, 7));
    EXPECT_EQ(cube.VertexCount(), 24u);
    EXPECT_EQ(cube.IndexCount(), 36u);
    // Each simple face has four vertices and six indices of its own, so face 5 starts at vertex 20
    // and index 30. It lies at half the depth, 6 / 2 = 3.
    for (int v = 0; v < 4; ++v) {
        SCOPED_TRACE(v);
        const float* p = plane.Positions() + 3 * v;
        ExpectVec3(cube.Positions() + 3 * (20 + v), p[0], p[1], 3);
        EXPECT_FLOAT_EQ(cube.TexCoords()[2 * (20 + v)], plane.TexCoords()[2 * v]);
        EXPECT_FLOAT_EQ(cube.TexCoords()[2 * (20 + v) + 1], plane.TexCoords()[2 * v + 1]);
        ExpectVec3(cube.Normals() + 3 * (20 + v), 0, 0, 1);
    }
    // The four corners come in strip order, and the two triangles share the edge 21–22. Writing
    // the second one as 22, 21, 23 keeps its winding equal to the first.
    const uint32_t face5[6] = {20, 21, 22, 22, 21, 23};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(cube.IndexAt(30 + i), face5[i]);
}

// Every face's triangles wind counter-clockwise seen from outside: the cross product of the first
// triangle's edges points along the face normal.
TEST(Storyboard3DMesh, CubeFacesWindOutwards)
{
    for (bool simple : {true, false}) {
        SCOPED_TRACE(simple ? "simple" : "tessellated");
        CNv3DGeometryCube cube;
        ASSERT_TRUE(cube.Build(1, 2, 3, simple, 7));
        EXPECT_EQ(cube.VertexCount(), simple ? 24u : 2646u);
        EXPECT_EQ(cube.IndexCount(), simple ? 36u : 14400u);
        // Faces occupy equal, consecutive index ranges: 6 indices each in the simple cube and
        // 14400 / 6 = 2400 in the tessellated one.
        const uint32_t perFaceIndices = cube.IndexCount() / 6;
        for (uint32_t k = 0; k < 6; ++k) {
            const float* a = cube.Positions() + 3 * cube.IndexAt(k * perFaceIndices);
            const float* b = cube.Positions() + 3 * cube.IndexAt(k * perFaceIndices + 1);
            const float* c = cube.Positions() + 3 * cube.IndexAt(k * perFaceIndices + 2);
            const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            const float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
            // For the simple face 5 the edges are (0, −2, 0) and (1, 0, 0), whose cross product is
            // (0, 0, 2). Its dot product with the normal (0, 0, 1) is 2, so the face winds
            // outwards; a flipped triangle would give −2.
            const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                e1[0] * e2[1] - e1[1] * e2[0]};
            const float* normal = cube.Normals() + 3 * cube.IndexAt(k * perFaceIndices);
            EXPECT_GT(n[0] * normal[0] + n[1] * normal[1] + n[2] * normal[2], 0) << "face " << k;
        }
    }
}

TEST(Storyboard3DMesh, SpherePolesSeamAndColumns)
{
    CNv3DGeometryShpere sphere;
    ASSERT_TRUE(sphere.Build(2, 7));
    // 31 rows from south to north by 61 columns, with column 60 repeating column 0: 31 × 61 = 1891
    // vertices and 30 × 60 × 6 = 10800 indices.
    EXPECT_EQ(sphere.VertexCount(), 1891u);
    EXPECT_EQ(sphere.IndexCount(), 10800u);
    // A pole is a whole row of 61 coincident vertices, which lets each column keep its own texture
    // coordinate. The north row starts at 30 × 61 = 1830. The vertices must lie on the axis
    // itself, without the residue that a rounded sine of π leaves.
    for (int v = 0; v <= 60; ++v) {
        ExpectVec3(sphere.Positions() + 3 * v, 0, -2, 0);
        ExpectVec3(sphere.Positions() + 3 * (1830 + v), 0, 2, 0);
    }
    // The seam is compared byte by byte: if columns 0 and 60 differed even in the last bit, the
    // closing edge could show cracks. Only the texture coordinate tells them apart, with u
    // reaching 1 in column 60.
    EXPECT_EQ(std::memcmp(sphere.Positions() + 3 * (61 * 15 + 60), sphere.Positions() + 3 * (61 * 15), 12), 0);
    EXPECT_FLOAT_EQ(sphere.TexCoords()[2 * 60], 1);
    EXPECT_FLOAT_EQ(sphere.TexCoords()[2 * 60 + 1], 0);
    // On the equator (row 15): column 0 on +x, 15 on −z, 30 on −x, 45 on +z; normals of unit length.
    const struct
    {
        int column;
        float x, z;
    } equator[] = {{0, 2, 0}, {15, 0, -2}, {30, -2, 0}, {45, 0, 2}};
    for (const auto& e : equator) {
        const float* p = sphere.Positions() + 3 * (61 * 15 + e.column);
        EXPECT_NEAR(p[0], e.x, 1e-5);
        EXPECT_NEAR(p[1], 0, 1e-5);
        EXPECT_NEAR(p[2], e.z, 1e-5);
        const float* n = sphere.Normals() + 3 * (61 * 15 + e.column);
        EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1, 1e-5);
    }
}

// Counts read from a model file are multiplied in 64 bits: a vertex count whose byte size wraps 32
// bits must not pass as a short array, and an index past the vertices is refused.
TEST(Storyboard3DMesh, CustomMeshRefusesShortArraysAndStrayIndices)
{
    // Four vertices need 4 × 12 = 48 bytes of positions and 4 × 8 = 32 bytes of texture
    // coordinates, so both arrays are exactly long enough.
    const QByteArray quad(48, '\0');
    const QByteArray tex(32, '\0');
    auto indices16 = [](std::initializer_list<uint16_t> v) {
        return QByteArray(reinterpret_cast<const char*>(v.begin()), int(v.size() * 2));
    };
    // 0x15555556 × 12 is 2^32 + 8, which 32 bits would cut to 8, just the size of the array
    // passed. For the stray index, four vertices allow 0 to 3, so 4 is the first value out of
    // range.
    struct SCase
    {
        const char* name;
        QByteArray positions, texCoords, indices;
        uint32_t vertices, indexCount, flags;
        bool ok;
        const char* message;
    } cases[] = {
        {"quad", quad, tex, indices16({0, 1, 2, 2, 1, 3}), 4, 6, 3, true, nullptr},
        {"count × 12 wraps 32 bits", QByteArray(8, '\0'), {}, {}, 0x15555556u, 0, 1, false, "shorter"},
        {"count × 8 wraps 32 bits", quad, QByteArray(8, '\0'), {}, 0x20000001u, 0, 3, false, "shorter"},
        {"too few indices", quad, tex, indices16({0, 1}), 4, 6, 3, false, "shorter"},
        {"index equal to the vertex count", quad, tex, indices16({0, 1, 4}), 4, 3, 3, false, "out of the vertex range"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CNv3DGeometryCustom mesh;
        CapturedStderr err;
        // An index count of 0 stands for an unindexed mesh, in which case the empty index array is
        // acceptable.
        const bool indexed = c.indexCount != 0;
        EXPECT_EQ(mesh.Build(c.positions, c.texCoords, {}, c.indices, SNv3DBoundingBox(), 0, c.vertices, indexed, 0,
                             c.indexCount, c.flags),
                  c.ok);
        if (c.message) {
            EXPECT_NE(err.Take().indexOf(c.message), -1);
        }
        EXPECT_EQ(mesh.IsBuilt(), c.ok);
    }
    CNv3DGeometryCustom built;
    ASSERT_TRUE(built.Build(quad, tex, {}, {}, SNv3DBoundingBox(), 1, 4, false, 0, 0, 3));
    // The arguments are valid and identical to the first call's, so the refusal comes only from
    // the mesh being built already.
    EXPECT_FALSE(built.Build(quad, tex, {}, {}, SNv3DBoundingBox(), 1, 4, false, 0, 0, 3)) << "built twice";
    EXPECT_TRUE(built.ModelMatrix().isIdentity());
}

// A reader fills a custom mesh's block in place: what it wrote is what the mesh holds, and a failed
// fill or an index it wrote past the vertices leaves the mesh unbuilt, with no block.
TEST(Storyboard3DMesh, InPlaceBuildKeepsWhatTheFillWroteAndChecksIt)
{
    struct SCase
    {
        const char* name;
        int32_t indexType;
        // Written as the very last index while the others stay valid, so a check that stops early
        // would miss it. 0xFFFFFFFF is also −1 when read as signed, which would pass a signed
        // comparison with the vertex count.
        uint32_t lastIndex;
        bool fillSucceeds;
        bool ok;
    } cases[] = {
        {"16-bit, all below", NV_3D_INDEX_UINT16, 3, true, true},
        {"32-bit, all below", NV_3D_INDEX_UINT32, 3, true, true},
        {"16-bit, last equal to the count", NV_3D_INDEX_UINT16, 4, true, false},
        {"32-bit, last at the top of the range", NV_3D_INDEX_UINT32, 0xFFFFFFFFu, true, false},
        {"fill fails", NV_3D_INDEX_UINT16, 3, false, false},
    };
    // 41 = 5 × 8 + 1, so the last index falls into the remainder of a check that works in groups
    // of eight, and such a check must handle the leftover too.
    const uint32_t indexCount = 41; // not a multiple of any vector width
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CNv3DGeometryCustom mesh;
        CapturedStderr err;
        // The mesh allocates its block from the counts first, then hands itself to the fill, and
        // checks the indices only once the fill reports success.
        const bool built = mesh.BuildInPlace(
            SNv3DBoundingBox(), NV_3D_TOPOLOGY_LINE_LIST, 4, true, c.indexType, indexCount, 3,
            [&](CNv3DBasicGeometry& m) {
                for (int k = 0; k < 12; ++k)
                    m.Positions()[k] = float(k);
                for (int k = 0; k < 8; ++k)
                    m.TexCoords()[k] = float(k) / 8;
                for (uint32_t i = 0; i < indexCount; ++i) {
                    const uint32_t index = i + 1 == indexCount ? c.lastIndex : i % 4;
                    // The width written has to match the index type the block was sized for:
                    // 32-bit writes into a 16-bit array would run past its end.
                    if (c.indexType == NV_3D_INDEX_UINT16)
                        static_cast<uint16_t*>(m.Indices())[i] = uint16_t(index);
                    else
                        static_cast<uint32_t*>(m.Indices())[i] = index;
                }
                // All arrays are completely written even in the failing case, so there the return
                // value alone causes the refusal.
                return c.fillSucceeds;
            });
        EXPECT_EQ(built, c.ok);
        EXPECT_EQ(mesh.IsBuilt(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(mesh.Positions(), nullptr);
            EXPECT_EQ(mesh.Indices(), nullptr);
            EXPECT_EQ(mesh.VertexCount(), 0u);
            // The range message is expected only where the fill succeeded; a failed fill is
            // refused without it.
            EXPECT_EQ(err.Take().indexOf("out of the vertex range") != -1, c.fillSucceeds);
            // A refused mesh has no arrays, so the reads below would go through null pointers.
            continue;
        }
        // The last element of each array is checked, where an overlap with the following array
        // would show.
        EXPECT_FLOAT_EQ(mesh.Positions()[11], 11);
        EXPECT_FLOAT_EQ(mesh.TexCoords()[7], 7.0f / 8);
        EXPECT_EQ(mesh.IndexCount(), indexCount);
        EXPECT_EQ(mesh.IndexAt(indexCount - 1), c.lastIndex);
    }
}

TEST(Storyboard3DMesh, BoundingBoxHelpers)
{
    // Six different bounds, so a mixed-up axis or a swapped minimum and maximum changes the
    // result.
    SNv3DBoundingBox box;
    box.minX = 0.1f;
    box.maxX = 0.7f;
    box.minY = -0.3f;
    box.maxY = 0.9f;
    box.minZ = 1.1f;
    box.maxZ = 1.3f;
    SNv3DBoundingBox same;
    TransformBoundingBox(box, CNvMatrix4x4(), &same);
    // An identity transform must return the very same bits. Recomputing the box from its centre
    // and half size could round values such as 0.1 and 0.7.
    EXPECT_EQ(std::memcmp(&same, &box, sizeof box), 0);

    // The rotation acts on a point first and the translation after it, so x becomes 1 − y, y
    // becomes 2 + x and z becomes 3 + z. The new minimum x therefore comes from the old maximum y.
    CNvMatrix4x4 m;
    m.translate(1, 2, 3);
    m.rotate(90, 0, 0, 1);
    SNv3DBoundingBox moved;
    TransformBoundingBox(box, m, &moved);
    // Rotating by 90° about z maps x → y and y → −x.
    EXPECT_NEAR(moved.minX, 1 - 0.9f, 1e-5);
    EXPECT_NEAR(moved.maxX, 1 + 0.3f, 1e-5);
    EXPECT_NEAR(moved.minY, 2 + 0.1f, 1e-5);
    EXPECT_NEAR(moved.maxY, 2 + 0.7f, 1e-5);
    EXPECT_NEAR(moved.minZ, 4.1f, 1e-5);

    SNv3DBoundingBox other;
    GetCubeBounds(2, 2, 2, &other);
    // The first box is both input and result. The cube reaches from −1 to 1 and widens every bound
    // except the maximum z, where 1.3 is already larger.
    UniteBoundingBoxes(&box, other);
    EXPECT_EQ(std::make_tuple(box.minX, box.maxX, box.minY, box.maxY, box.minZ, box.maxZ),
              std::make_tuple(-1.f, 1.f, -1.f, 1.f, -1.f, 1.3f));

    const float points[4][3] = {{-1, 1, 5}, {-1, -1, 4}, {2, 1, 5}, {1, -3, 6}};
    // The box still holds the union from above. Its minimum z becomes 4, not −1, so the function
    // starts afresh instead of extending what it is given.
    GetPointsBounds(points, &box);
    EXPECT_EQ(std::make_tuple(box.minX, box.maxX, box.minY, box.maxY, box.minZ, box.maxZ),
              std::make_tuple(-1.f, 2.f, -3.f, 1.f, 4.f, 6.f));

    // A square whose left edge bulges out to x = −1.75 (control points at x = −2).
    const float corners[4][3] = {{-1, 1, 0}, {-1, -1, 0}, {1, -1, 0}, {1, 1, 0}};
    // The corners run round the outline here: upper left, lower left, lower right, upper right.
    // With every control point on its own corner all edges start out straight.
    float backward[4][3], forward[4][3];
    std::memcpy(backward, corners, sizeof corners);
    std::memcpy(forward, corners, sizeof corners);
    // The left edge runs from corner 0 to corner 1, so its two inner control points are the
    // forward one of corner 0 and the backward one of corner 1.
    forward[0][0] = -2;
    backward[1][0] = -2;
    GetBicubicSurfaceBounds(corners, backward, forward, &box);
    // At the middle of the cubic x is (−1 + 3 × −2 + 3 × −2 − 1) / 8 = −1.75. The bounds follow
    // the curve itself and not its control points, which would give −2.
    EXPECT_NEAR(box.minX, -1.75f, 1e-6);
    EXPECT_FLOAT_EQ(box.maxX, 1);
    EXPECT_FLOAT_EQ(box.minY, -1);
    EXPECT_FLOAT_EQ(box.maxY, 1);

    const float a[3] = {0, 1, 2}, b[3] = {2, 3, -2};
    float out[3];
    // A quarter of the way from a to b: 0 + 0.25 × 2, 1 + 0.25 × 2 and 2 − 0.25 × 4.
    LerpVector3(a, b, 0.25f, out);
    ExpectVec3(out, 0.5f, 1.5f, 1);

    SNv3DBoundingBox nan;
    // Comparisons with NaN are false, so testing only whether the minimum exceeds the maximum
    // would let this box through. One bad bound out of six is enough to refuse it.
    nan.maxY = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(IsFiniteBoundingBox(nan));
    EXPECT_TRUE(IsFiniteBoundingBox(SNv3DBoundingBox()));
}

} // namespace

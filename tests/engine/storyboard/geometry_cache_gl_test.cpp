// The 3D geometry cache on the GL backend: the vertex layout each mesh uploads, the standard meshes
// shared by reference, model files read once and kept by use count with least-recently-used
// eviction, and the rectangle test of bilinear surfaces.

#include "engine/render/opengl/zeb_ogl_context.h"
#include "engine/render/opengl/zeb_ogl_resources.h"
#include "engine/storyboard/nv_3d_geometry_cache.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/engine/storyboard/cge_test_writer.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <QOpenGLContext>
#include <QTemporaryDir>

using namespace vantrel::test;

namespace {

// The bytes of a static buffer, read back through a binding point the engine does not cache.
std::vector<float> ReadBufferFloats(CZebContext* context, CZebBuffer* buffer)
{
    // The engine interface hides the GL buffer name that a raw bind needs, so the helper downcasts
    // and works only with buffers and contexts of the GL backend.
    auto* gl = static_cast<CZebOglBuffer*>(buffer);
    // Four bytes per float: four 12-byte vertices are 48 bytes and give 12 floats. The read below
    // copies ByteSize() bytes, so the size has to be a multiple of four.
    std::vector<float> out(size_t(buffer->ByteSize()) / 4);
    using GetSubData = void(APIENTRY*)(GLenum, GLintptr, GLsizeiptr, void*);
    // The entry point is looked up through the current context, so the helper has to run inside
    // OnRenderThread. When it is missing the result is empty, which fails the callers' size
    // assertions or makes their at(0) throw.
    auto getSubData = reinterpret_cast<GetSubData>(QOpenGLContext::currentContext()->getProcAddress("glGetBufferSubData"));
    if (!getSubData)
        return {};
    CNvOpenGLFunctions* f = static_cast<CZebOglContext*>(context)->GL();
    f->BindBuffer(GL_COPY_READ_BUFFER, gl->Name(0));
    getSubData(GL_COPY_READ_BUFFER, 0, buffer->ByteSize(), out.data());
    f->BindBuffer(GL_COPY_READ_BUFFER, 0);
    return out;
}

// QByteArray copies the bytes it is given, so the result stays valid after the local vector is
// gone.
QByteArray FloatBytes(std::initializer_list<float> values)
{
    const std::vector<float> v(values);
    return QByteArray(reinterpret_cast<const char*>(v.data()), int(v.size() * sizeof(float)));
}

TEST(Storyboard3DGeometryCacheGl, VertexLayoutFollowsTheAttributes)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        // With texture coordinates of its own and no normals a mesh uploads its positions alone; with
        // normals, or with no texture coordinates (whose attribute then reads the leading floats of
        // the vertex buffer), it uploads 24-byte records, ending in (0, 0, 1) when it has no normals.
        const float quad[12] = {-1, 1, 0, -1, -1, 0, 1, 1, 0, 1, -1, 0};
        // The corners go upper left, lower left, upper right, lower right. Build(2, 2, true)
        // yields the same four positions in the same order, so one expected array serves both the
        // generated planes and the custom meshes.
        struct SCase
        {
            const char* name;
            uint32_t flags;
            bool custom;
            bool keepHost;
            // Bytes per vertex on the GPU: 12 for a position alone, 24 for a position and a
            // normal.
            int32_t stride;
            // Bytes per vertex of the CPU copy, 12 of position and 8 of texture coordinates, or 0
            // when no copy is kept.
            int32_t hostStride;
        } cases[] = {
            {"plane with texture coordinates", NV_3D_ATTRIB_TEXCOORD, false, false, 12, 0},
            {"plane with normals", NV_3D_ATTRIB_TEXCOORD | NV_3D_ATTRIB_NORMAL, false, false, 24, 0},
            {"model without texture coordinates", NV_3D_ATTRIB_POSITION, true, false, 24, 0},
            {"model asking for a host copy", NV_3D_ATTRIB_POSITION | NV_3D_ATTRIB_TEXCOORD, true, true, 12, 20},
        };
        for (const SCase& k : cases) {
            SCOPED_TRACE(k.name);
            CNv3DGeometryPlane plane;
            CNv3DGeometryCustom custom;
            if (k.custom) {
                // One (u, v) pair per corner in the order of the positions, with v = 1 at the top
                // edge.
                const QByteArray tex = FloatBytes({0, 1, 0, 0, 1, 1, 1, 0});
                ASSERT_TRUE(custom.Build(QByteArray(reinterpret_cast<const char*>(quad), sizeof(quad)),
                                         (k.flags & NV_3D_ATTRIB_TEXCOORD) ? tex : QByteArray(), {}, {},
                                         SNv3DBoundingBox(), NV_3D_TOPOLOGY_TRIANGLE_STRIP, 4, false, 0, 0,
                                         k.flags));
                // Has to precede PopulateVertexBufferDesc, which decides there whether the
                // descriptor gets a host copy.
                custom.SetKeepHostCopyFlag(k.keepHost);
            } else {
                ASSERT_TRUE(plane.Build(2, 2, true, k.flags));
            }
            // Casting one branch makes both operands base-class lvalues, so the reference binds to
            // the mesh itself and nothing is sliced or copied.
            const CNv3DBasicGeometry& mesh = k.custom ? static_cast<CNv3DBasicGeometry&>(custom) : plane;
            SNv3DVertexBufferDesc desc;
            ASSERT_TRUE(CNv3DGeometryCache::PopulateVertexBufferDesc(&desc, &mesh));
            EXPECT_TRUE(desc.IsPopulated());
            EXPECT_EQ(desc.vertexStride, k.stride);
            EXPECT_EQ(desc.vertexBuffer->ByteSize(), 4 * k.stride);
            EXPECT_FALSE(desc.indexBuffer);
            const std::vector<float> vertices = ReadBufferFloats(c, desc.vertexBuffer.Get());
            // Four vertices of `stride` bytes hold 4 * stride / 4 floats, so the float count
            // equals the stride: 12 or 24.
            ASSERT_EQ(vertices.size(), size_t(k.stride));
            const size_t floats = size_t(k.stride) / 4;
            for (size_t v = 0; v < 4; ++v) {
                for (size_t i = 0; i < 3; ++i)
                    EXPECT_FLOAT_EQ(vertices[v * floats + i], quad[v * 3 + i]) << "vertex " << v;
                // The same check covers a real normal and the filler one, because the generated
                // plane faces +z and its own normals are (0, 0, 1) too.
                if (k.stride == 24) {
                    EXPECT_FLOAT_EQ(vertices[v * floats + 3], 0);
                    EXPECT_FLOAT_EQ(vertices[v * floats + 4], 0);
                    EXPECT_FLOAT_EQ(vertices[v * floats + 5], 1);
                }
            }
            if (k.flags & NV_3D_ATTRIB_TEXCOORD) {
                const std::vector<float> tex = ReadBufferFloats(c, desc.texCoordBuffer.Get());
                ASSERT_EQ(tex.size(), 8u);
                // Element 1 is v of the upper left corner and element 6 is u of the lower right
                // one; swapped u and v or a different corner order would show here.
                EXPECT_FLOAT_EQ(tex[1], 1);
                EXPECT_FLOAT_EQ(tex[6], 1);
            } else {
                EXPECT_FALSE(desc.texCoordBuffer);
            }
            EXPECT_EQ(desc.hostStride, k.hostStride);
            EXPECT_EQ(bool(desc.hostCopy), k.keepHost);
            if (desc.hostCopy) {
                // The host copy interleaves five floats per vertex, so the fourth record starts at
                // float 15: its x is float 15 and its v is float 19, the last of the 80 bytes.
                ASSERT_EQ(desc.hostCopy->size(), size_t(4 * k.hostStride));
                const auto* host = reinterpret_cast<const float*>(desc.hostCopy->data());
                EXPECT_FLOAT_EQ(host[5 * 3 + 0], quad[9]) << "fourth position";
                EXPECT_FLOAT_EQ(host[5 * 3 + 4], 0) << "fourth texture coordinate's v";
            }
        }
    });
}

TEST(Storyboard3DGeometryCacheGl, RepopulationAndTextureCoordinateUpdates)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext*) {
        CNv3DGeometryPlane plane;
        ASSERT_TRUE(plane.Build(2, 2, true, NV_3D_ATTRIB_TEXCOORD));
        SNv3DVertexBufferDesc desc;
        ASSERT_TRUE(CNv3DGeometryCache::PopulateVertexBufferDesc(&desc, &plane));
        // Kept to prove that the refused second call leaves the first buffer in place instead of
        // replacing it.
        CZebBuffer* before = desc.vertexBuffer.Get();
        CapturedStderr err;
        EXPECT_FALSE(CNv3DGeometryCache::PopulateVertexBufferDesc(&desc, &plane));
        EXPECT_NE(err.Take().indexOf("Can't re-populate vertex buffer descriptor!"), -1);
        EXPECT_EQ(desc.vertexBuffer.Get(), before);

        // Texture coordinates: a descriptor without them takes nothing; a wrong count is refused.
        SNv3DVertexBufferDesc bare;
        // Without the texture coordinate flag the update succeeds before the data matters, which
        // is why a null pointer is acceptable here.
        bare.attribFlags = NV_3D_ATTRIB_POSITION;
        EXPECT_TRUE(UpdateTexCoords(&bare, nullptr, 4));
        const float remap[8] = {0.25f, 0.75f, 0.25f, 0.25f, 0.75f, 0.75f, 0.75f, 0.25f};
        // The descriptor holds four vertices, so a count of 3 does not match.
        EXPECT_FALSE(UpdateTexCoords(&desc, remap, 3));
        EXPECT_NE(err.Take().indexOf("Input vertices count is not valid!!"), -1);
        ReleaseVertexBufferDesc(&desc);
        EXPECT_FALSE(desc.IsPopulated());
        EXPECT_EQ(desc.vertexCount, 0u);
    });
}

TEST(Storyboard3DGeometryCacheGl, StandardMeshesAreSharedAndScaledByTheMatrix)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext*) {
        CNv3DGeometryCache cache;
        // Flags 3 are positions and texture coordinates, 7 adds normals. The counts follow from
        // the grids: 26 × 26 = 676 for a plane, 6 × 21 × 21 = 2646 for the tessellated cube, 31 ×
        // 61 = 1891 for the sphere.
        struct SCase
        {
            const char* name;
            int32_t slot;
            uint32_t vertices, flags;
        } cases[] = {
            {"simple plane", 0, 4, 3}, {"plane grid", 1, 676, 7}, {"surface grid", 2, 676, 3},
            {"simple cube", 3, 24, 3}, {"tessellated cube", 4, 2646, 7}, {"sphere", 5, 1891, 7},
        };
        // Fills all the slots up front, so the loop can inspect them before any mesh has been
        // asked for.
        cache.PrepareStandardMeshes();
        for (const SCase& k : cases) {
            SCOPED_TRACE(k.name);
            const SNv3DVertexBufferDesc& slot = cache.StandardSlot(k.slot);
            EXPECT_TRUE(slot.IsPopulated());
            EXPECT_EQ(slot.vertexCount, k.vertices);
            EXPECT_EQ(slot.attribFlags, k.flags);
        }
        SNv3DVertexBufferDesc a, b;
        CNvMatrix4x4 ma, mb;
        ASSERT_TRUE(cache.GetPlaneMesh(3, 2, true, &a, &ma));
        ASSERT_TRUE(cache.GetCubeMesh(1, 2, 4, false, &b, &mb));
        EXPECT_EQ(a.vertexBuffer.Get(), cache.StandardSlot(0).vertexBuffer.Get());
        // The shared plane spans −0.5 to 0.5, and the requested 3 × 2 size lives only in the
        // matrix: 0.5 × 3 = 1.5 and 0.5 × 2 = 1. That is what lets every size use one buffer.
        EXPECT_EQ(ma.map(QVector3D(0.5f, 0.5f, 0)), QVector3D(1.5f, 1, 0));
        EXPECT_EQ(mb.map(QVector3D(0.5f, 0.5f, 0.5f)), QVector3D(0.5f, 1, 2));
        // `b` still holds the cube mesh. The getter overwrites it, unlike
        // PopulateVertexBufferDesc, which refuses a populated descriptor. The shared sphere has
        // radius 1, so the matrix scales by the radius itself.
        ASSERT_TRUE(cache.GetSphereMesh(3, &b, &mb));
        EXPECT_EQ(mb.map(QVector3D(0, 1, 0)), QVector3D(0, 3, 0));
        EXPECT_EQ(b.vertexBuffer.Get(), cache.StandardSlot(5).vertexBuffer.Get());
        // Even without forcing, the standard slots are emptied. `a` holds its own reference to the
        // plane's buffer and so outlives the slot.
        cache.ReleaseResources(false);
        EXPECT_FALSE(cache.StandardSlot(0).IsPopulated());
        // The copy still holds its buffers after the cache let go of its own.
        EXPECT_TRUE(a.IsPopulated());
    });
}

TEST(Storyboard3DGeometryCacheGl, BilinearSurfaceOnThePlane)
{
    struct SCase
    {
        const char* name;
        // Corners in the order upper left, lower left, upper right, lower right. Deviations of up
        // to 0.009 still pass as a rectangle; a depth difference of 0.5 does not. The mirrored
        // case is a perfect square, refused because its left corners lie to the right of its right
        // ones.
        float ul[3], ll[3], ur[3], lr[3];
        bool rectangle;
    } cases[] = {
        {"square at z 5", {-1, 1, 5}, {-1, -1, 5}, {1, 1, 5}, {1, -1, 5}, true},
        {"within tolerance", {-1, 1, 5}, {-1.005f, -1, 5.009f}, {1, 1.004f, 5}, {1, -1, 5}, true},
        {"tilted in depth", {-1, 1, 5}, {-1, -1, 5}, {1, 1, 5.5f}, {1, -1, 5.5f}, false},
        {"mirrored", {1, 1, 0}, {1, -1, 0}, {-1, 1, 0}, {-1, -1, 0}, false},
        {"trapezoid", {-1, 1, 0}, {-2, -1, 0}, {1, 1, 0}, {2, -1, 0}, false},
    };
    // The test works on the corner coordinates alone, so it runs before the GL requirement and
    // outside the render thread.
    for (const SCase& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(CNv3DGeometryCache::IsRectangleSurface(k.ul, k.ll, k.ur, k.lr), k.rectangle);
    }
    VANTREL_REQUIRE_GL();
    OnRenderThread([&](CZebContext*) {
        CNv3DGeometryCache cache;
        SNv3DVertexBufferDesc desc;
        CNvMatrix4x4 m;
        ASSERT_TRUE(cache.GetRectangleSurfaceMesh(cases[0].ul, cases[0].ll, cases[0].ur, cases[0].lr, true, &desc, &m));
        // The matrix carries both size and place: the centre of the unit plane lands on z = 5, and
        // its corner at 0.5 is scaled by the width of 2 to reach 1.
        EXPECT_EQ(m.map(QVector3D(0, 0, 0)), QVector3D(0, 0, 5));
        EXPECT_EQ(m.map(QVector3D(0.5f, 0.5f, 0)), QVector3D(1, 1, 5));
        CapturedStderr err;
        // The tilted case: a surface that fails the rectangle test is reported and refused, not
        // approximated by a flat plane.
        EXPECT_FALSE(cache.GetRectangleSurfaceMesh(cases[2].ul, cases[2].ll, cases[2].ur, cases[2].lr, true, &desc, &m));
        EXPECT_NE(err.Take().indexOf("The bilinear surface is not a degenerated plane!"), -1);
    });
}

TEST(Storyboard3DGeometryCacheGl, ModelFilesAreReadOnceKeptByUseAndEvictedWhenUnused)
{
    VANTREL_REQUIRE_GL();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::vector<QString> paths;
    // File i holds a quad reaching from −(1 + i) to 1 + i, so the first float read back tells
    // which file a buffer came from. Files 0 to 20 fill the cache, and 21 and 22 then push against
    // its limit.
    for (int i = 0; i < 23; ++i) {
        SCgeFile file;
        file.frames.push_back(CgeQuad(1.0f + i));
        if (i == 0)
            file.frames.push_back(CgeQuad(0.5f)); // two sub-objects, one box
        paths.push_back(dir.filePath(QString("m%1.cge").arg(i)));
        ASSERT_TRUE(WriteCgeFile(paths.back(), CgeBytes(file)));
    }
    const QString broken = dir.filePath("broken.cge");
    ASSERT_TRUE(WriteCgeFile(broken, QByteArray("not a model")));

    OnRenderThread([&](CZebContext* c) {
        CNv3DGeometryCache cache;
        std::vector<SNv3DSubObject> subs;
        SNv3DBoundingBox box;
        cache.LoadGeometryFile(paths[0], &subs, &box);
        ASSERT_EQ(subs.size(), 2u);
        // The box unites both sub-objects: the quad reaching 1 encloses the one reaching 0.5.
        EXPECT_FLOAT_EQ(box.maxX, 1);
        // Nothing reads a model's vertices after the upload: no host copy, the positions on the GPU.
        EXPECT_FALSE(subs[0].desc.hostCopy);
        EXPECT_EQ(subs[0].desc.hostStride, 0);
        EXPECT_EQ(subs[0].desc.vertexStride, 12);
        EXPECT_FLOAT_EQ(ReadBufferFloats(c, subs[0].desc.vertexBuffer.Get()).at(0), -1);
        cache.LoadGeometryFile(paths[0], &subs, &box);
        EXPECT_EQ(cache.FileReadCount(), 1) << "a hit reads nothing";
        EXPECT_EQ(cache.UseCount(paths[0]), 2);
        // Each load takes one use, a hit included, so two loads need two releases.
        cache.ReleaseGeometryFile(paths[0]);
        cache.ReleaseGeometryFile(paths[0]);
        // Zero means cached but unused, and −1 means there is no entry. An unused file stays in
        // the cache, so a later load needs no reading.
        EXPECT_EQ(cache.UseCount(paths[0]), 0);
        EXPECT_EQ(cache.CachedFileCount(), 1);

        CapturedStderr err;
        cache.ReleaseGeometryFile(dir.filePath("never.cge"));
        EXPECT_NE(err.Take().indexOf("Invalid geometry file path!"), -1);
        cache.LoadGeometryFile(broken, &subs, &box);
        // The list still held two sub-objects from the earlier load; a failed load empties it, so
        // callers never draw the previous model by mistake.
        EXPECT_TRUE(subs.empty());
        EXPECT_EQ(cache.UseCount(broken), -1) << "an unreadable file is not cached";
        cache.LoadGeometryFile(QString(), &subs, &box);
        EXPECT_TRUE(subs.empty());

        // 21 files, only the oldest unused: the 22nd pushes exactly that one out.
        cache.LoadGeometryFile(paths[0], &subs, &box);
        // File 0 is loaded before the others, which makes it the least recently used. Each of
        // these loads takes one use and none is given back.
        for (int i = 1; i <= 20; ++i)
            cache.LoadGeometryFile(paths[i], &subs, &box);
        EXPECT_EQ(cache.CachedFileCount(), 21) << "all in use: nothing to evict";
        cache.ReleaseGeometryFile(paths[0]);
        // File 0 dropped to zero uses just before, so it is the only entry that may go: 21 + 1 − 1
        // = 21. File 1 is the next oldest but keeps its entry because it is in use.
        cache.LoadGeometryFile(paths[21], &subs, &box);
        EXPECT_EQ(cache.CachedFileCount(), 21);
        EXPECT_EQ(cache.UseCount(paths[0]), -1);
        EXPECT_EQ(cache.UseCount(paths[1]), 1);
        // Everything in use: nothing goes.
        cache.LoadGeometryFile(paths[22], &subs, &box);
        // The limit gives way to use counts: with no unused entry to evict, the cache grows to 22.
        EXPECT_EQ(cache.CachedFileCount(), 22);

        // A sub-object copy keeps its buffers after its entry went.
        std::vector<SNv3DSubObject> held;
        // File 5 already has one use from the loop above, so this load makes two and both releases
        // are needed to reach zero.
        cache.LoadGeometryFile(paths[5], &held, &box);
        cache.ReleaseGeometryFile(paths[5]);
        cache.ReleaseGeometryFile(paths[5]);
        cache.ReleaseResources(false);
        EXPECT_EQ(cache.UseCount(paths[5]), -1);
        // An unforced release drops only unused entries, here file 5 alone, so 22 become 21.
        EXPECT_EQ(cache.CachedFileCount(), 21);
        ASSERT_TRUE(held[0].desc.IsPopulated());
        // File 5 reaches from −(1 + 5) = −6, which shows that the held copy still refers to the
        // right, living buffer.
        EXPECT_FLOAT_EQ(ReadBufferFloats(c, held[0].desc.vertexBuffer.Get()).at(0), -6);

        // Forcing removes the 21 entries that still have a use each, and the log reports that
        // their counts were not zero.
        cache.ReleaseResources(true);
        EXPECT_NE(err.Take().indexOf("Geometry usage counter abnormal!"), -1);
        EXPECT_EQ(cache.CachedFileCount(), 0);

        // A file that gave nothing is not read again every frame, only once it changes.
        const int reads = cache.FileReadCount();
        for (int frame = 0; frame < 3; ++frame)
            cache.LoadGeometryFile(broken, &subs, &box);
        EXPECT_TRUE(subs.empty());
        EXPECT_EQ(cache.FileReadCount(), reads) << "failed before and unchanged";
        SCgeFile mended;
        mended.frames.push_back(CgeQuad(2.0f));
        // Same path, new contents: the remembered failure has to give way once the file differs,
        // at the price of exactly one more read.
        ASSERT_TRUE(WriteCgeFile(broken, CgeBytes(mended)));
        cache.LoadGeometryFile(broken, &subs, &box);
        EXPECT_EQ(cache.FileReadCount(), reads + 1);
        EXPECT_EQ(subs.size(), 1u);
        // Gives back the only use, so the forced release that follows finds no entry in use.
        cache.ReleaseGeometryFile(broken);
        cache.ReleaseResources(true);
    });
}

} // namespace

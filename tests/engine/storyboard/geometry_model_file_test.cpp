// Geometry model files: the header checks, frames skipped one by one for what they get wrong, and
// counts and offsets from the file that would overflow, run past its end or index past its
// vertices refused before anything is read.

#include "engine/storyboard/nv_geo_reader.h"
#include "tests/engine/storyboard/cge_test_writer.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>
#include <limits>
#include <memory>

using namespace vantrel::test;

namespace {

// Drives ReadGeometryFile over small model files that are built in memory, altered and written to
// a temporary directory. Each table case starts from one good quad, edits the file description and
// sometimes the finished bytes, then compares the return value, the mesh count and the captured
// log. Faults in the header or the frame table make the whole read fail, while a fault inside one
// frame drops only that frame and the read still succeeds. The other tests check the contents of a
// loaded quad and paths that can't be opened.
struct SGeoMeshes
{
    std::vector<CNv3DGeometryCustom*> list;
    // ReadGeometryFile fills the list with raw pointers that the caller has to delete. Doing it in
    // the destructor also covers an ASSERT that leaves the test early.
    ~SGeoMeshes()
    {
        for (auto* m : list)
            delete m;
    }
};

struct SGeoFileCase
{
    const char* name;
    std::function<void(SCgeFile&)> edit;
    // Expected return value. It is true even when every frame was skipped, so the mesh count has
    // to be checked beside it.
    bool ok;
    size_t meshes;
    // Each text must occur somewhere in the log. An empty list asserts nothing, so such a case may
    // still log.
    std::vector<const char*> messages;
    // Applied to the bytes after writing (truncation and the like).
    std::function<void(QByteArray&)> editBytes = nullptr;
};

TEST(GeometryModelFile, HeaderTableAndFrameCases)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The overflow cases pick values whose wrapped result looks harmless. 0x40000000 frames of 140
    // bytes come to 35 · 2^32, which is 0 in 32 bits; 0x15555556 vertices of 12 bytes come to 2^32
    // + 8, which leaves 8; a table offset of 2^64 - 11 plus one 140-byte entry wraps to 129. A
    // bounds check made after such a wrap would let them through.
    const SGeoFileCase cases[] = {
        {"engine quad at offset 32", [](SCgeFile&) {}, true, 1, {}},
        {"bad signature", [](SCgeFile& f) { f.signature[1] = 'X'; }, false, 0,
         {"Invalid signature in ", "Failed to read header of ", "Failed to create GEO reader for "}},
        {"version 2", [](SCgeFile& f) { f.version = 2; }, false, 0, {"Unsupported file version(2) in "}},
        {"header size 20", [](SCgeFile& f) { f.headerSize = 20; }, false, 0, {"Invalid header size in "}},
        {"table offset 16", [](SCgeFile&) {}, false, 0, {"Invalid frame index table offset in "},
         [](QByteArray& b) { PutU64(b, 16, 16); }},
        {"table offset 24", [](SCgeFile& f) { f.tableOffset = 24; }, true, 1, {}},
        {"no frames", [](SCgeFile& f) { f.frames.clear(); }, true, 0, {}},
        {"primitive 16 skipped, the other frame loads",
         [](SCgeFile& f) {
             // The good frame comes second, so the one mesh expected shows that the loop goes on
             // after a skipped frame.
             f.frames.push_back(CgeQuad(2));
             f.frames[0].primitiveType = 16;
         },
         true, 1, {}},
        {"byte indices", [](SCgeFile& f) { f.frames[0].indexSize = 1; }, true, 0,
         {"Zeba can't support unsigned byte index type."}},
        {"indices counted but no offset", [](SCgeFile& f) { f.frames[0].zeroIndexOffset = true; }, true, 0, {}},
        {"unindexed",
         [](SCgeFile& f) {
             // A zero index offset is accepted here because the index count is zero too. The case
             // before keeps its indices with the same zero offset and yields no mesh.
             f.frames[0].indices.clear();
             f.frames[0].zeroIndexOffset = true;
             f.frames[0].primitiveType = 2;
         },
         true, 1, {}},
        {"32-bit indices", [](SCgeFile& f) { f.frames[0].indexSize = 4; }, true, 1, {}},
        {"index past the vertices", [](SCgeFile& f) { f.frames[0].indices[5] = 4; }, true, 0,
         {"out of the vertex range"}},
        {"32-bit index past the vertices",
         [](SCgeFile& f) {
             // The value below needs all 32 bits, and the expected message shows it must be
             // compared and printed as unsigned, not as -1.
             f.frames[0].indexSize = 4;
             f.frames[0].indices[2] = 0xFFFFFFFFu;
         },
         true, 0, {"Geometry index 4294967295 is out of the vertex range"}},
        {"last of 37 indices past the vertices",
         [](SCgeFile& f) {
             // Indices 0 to 35 are valid and only the 37th is 4, one past the last of the quad's
             // four vertices, so a check that misses the tail of the list fails here.
             f.frames[0].indices.resize(36, 3);
             f.frames[0].indices.push_back(4);
         },
         true, 0, {"Geometry index 4 is out of the vertex range"}},
        {"NaN box", [nan](SCgeFile& f) { f.frames[0].box[3] = nan; }, true, 0, {"invalid bounding box"}},
        {"frame count × 140 wraps 32 bits", [](SCgeFile& f) { f.frameCountOverride = 0x40000000; }, false, 0,
         {"frames, more than", "Failed to read frame index table of "}},
        {"frame table past the end", [](SCgeFile& f) { f.frameCountOverride = 3; }, false, 0,
         {"Frame index table runs past the end of "}},
        {"table offset near 2^64", [](SCgeFile&) {}, false, 0, {"Frame index table runs past the end of "},
         [](QByteArray& b) { PutU64(b, 16, ~uint64_t(0) - 10); }},
        {"vertex count × 12 wraps 32 bits", [](SCgeFile& f) { f.frames[0].vertexCountOverride = 0x15555556; },
         true, 0, {"vertices, more than"}},
        {"vertex count past the file", [](SCgeFile& f) { f.frames[0].vertexCountOverride = 4000000; }, true, 0,
         {"runs past the end of "}},
        {"index count past the file", [](SCgeFile& f) { f.frames[0].indexCountOverride = 1000000; }, true, 0,
         {"runs past the end of "}},
        {"vertex count past the limit", [](SCgeFile& f) { f.frames[0].vertexCountOverride = 0x7FFFFFFF; }, true, 0,
         {"vertices, more than"}},
        {"positions past the end", [](SCgeFile& f) { f.frames[0].positionOffsetOverride = 1 << 20; }, true, 0,
         {"runs past the end of "}},
        {"index count past the data", [](SCgeFile& f) { f.frames[0].indexCountOverride = 0x80000001u; }, true, 0,
         {"indices, more than"}},
        {"16-bit frame of 65536 vertices",
         [](SCgeFile& f) {
             // 65536 vertices is one more than the limit of 65535 named in the message.
             f.frames[0].positions.assign(65536 * 3, 0.f);
             f.frames[0].texCoords.clear();
         },
         true, 0, {"can't represent vertices count geater than 65535!"}},
        {"truncated header", [](SCgeFile&) {}, false, 0, {"Failed to create GEO reader for "},
         [](QByteArray& b) { b.truncate(10); }},
    };
    int n = 0;
    for (const SGeoFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        SCgeFile file;
        // Every case gets this frame before its edit, which is why the edits can use frames[0]
        // unchecked.
        file.frames.push_back(CgeQuad());
        c.edit(file);
        QByteArray bytes = CgeBytes(file);
        if (c.editBytes)
            c.editBytes(bytes);
        const QString path = dir.filePath(QString("case%1.cge").arg(n++));
        ASSERT_TRUE(WriteCgeFile(path, bytes));
        // Declared inside the loop so that each case counts only its own meshes and frees them
        // before the next.
        SGeoMeshes meshes;
        CapturedStderr err;
        EXPECT_EQ(ReadGeometryFile(path, &meshes.list), c.ok);
        const QByteArray log = err.Take();
        EXPECT_EQ(meshes.list.size(), c.meshes);
        for (const char* m : c.messages) {
            EXPECT_NE(log.indexOf(m), -1) << "missing \"" << m << "\" in " << log.constData();
        }
        // A refused file must also report the failed reader with its full path, whichever texts
        // the case lists.
        if (!c.ok) {
            EXPECT_NE(log.indexOf("Failed to create GEO reader for " + path.toUtf8()), -1);
        }
    }
}

TEST(GeometryModelFile, EngineQuadBecomesAnIndexedMesh)
{
    QTemporaryDir dir;
    SCgeFile file;
    file.frames.push_back(CgeQuad(0.5f));
    // One normal (0, 0, 1) per vertex, so elements 2 and 11 checked below are the z of the first
    // and the last vertex.
    file.frames[0].normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    const QString path = dir.filePath("quad.cge");
    ASSERT_TRUE(WriteCgeFile(path, CgeBytes(file)));

    CNvGeoReader reader(path);
    ASSERT_TRUE(reader.IsOpen());
    EXPECT_EQ(reader.FrameCount(), 1u);
    EXPECT_EQ(reader.FrameIndexTableOffset(), 32u);
    std::vector<SNvGeoFrameInfo> table;
    reader.GetFrameIndexTable(&table);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].primitiveType, 8u);
    // The table starts at 32 and holds one entry of 140 bytes, so the positions begin right behind
    // it at 172.
    EXPECT_EQ(table[0].positionOffset, 32u + 140u);
    EXPECT_FLOAT_EQ(table[0].matrix[0], 1);
    EXPECT_FLOAT_EQ(table[0].matrix[1], 0);

    SGeoMeshes meshes;
    ASSERT_TRUE(ReadGeometryFile(path, &meshes.list));
    ASSERT_EQ(meshes.list.size(), 1u);
    const CNv3DGeometryCustom* m = meshes.list[0];
    // The frame's primitive type 8 in the file arrives as topology 0 in the mesh; the two
    // numberings differ.
    EXPECT_EQ(m->Topology(), 0);
    EXPECT_TRUE(m->IsIndexed());
    EXPECT_EQ(m->IndexType(), 0);
    EXPECT_EQ(m->IndexCount(), 6u);
    EXPECT_EQ(m->AttribFlags(), 7u);
    EXPECT_FALSE(m->KeepHostCopyFlag()) << "nothing reads a model's vertices after the upload";
    EXPECT_FLOAT_EQ(m->Positions()[0], -0.5f);
    // Element 10 is 3 · 3 + 1, the y of the fourth vertex.
    EXPECT_FLOAT_EQ(m->Positions()[10], -0.5f);
    EXPECT_FLOAT_EQ(m->TexCoords()[1], 1);
    EXPECT_FLOAT_EQ(m->TexCoords()[7], 0);
    EXPECT_FLOAT_EQ(m->Normals()[2], 1);
    EXPECT_FLOAT_EQ(m->Normals()[11], 1);
    EXPECT_EQ(m->IndexAt(0), 0u);
    EXPECT_EQ(m->IndexAt(5), 3u);
    EXPECT_FLOAT_EQ(m->BoundingBox().maxX, 0.5f);
}

TEST(GeometryModelFile, MissingAndEmptyPaths)
{
    SGeoMeshes meshes;
    CapturedStderr err;
    // An empty path only has to fail; the messages checked below belong to the missing file.
    EXPECT_FALSE(ReadGeometryFile(QString(), &meshes.list));
    EXPECT_FALSE(ReadGeometryFile("/nonexistent/model.cge", &meshes.list));
    const QByteArray log = err.Take();
    EXPECT_NE(log.indexOf("Failed to open file /nonexistent/model.cge"), -1);
    EXPECT_NE(log.indexOf("Failed to create GEO reader for /nonexistent/model.cge"), -1);
}

} // namespace

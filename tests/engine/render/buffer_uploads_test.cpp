// Buffer mapping, the staging-block pool, batched commits and the std140 uniform writer.

#include "engine/foundation/nv_transform.h"
#include "engine/render/abstraction/zeb_buffer_upload_manager.h"
#include "engine/render/opengl/zeb_ogl_resources.h"
#include "tests/engine/render/render_test_fixture.h"

#include <QOpenGLContext>

#include <cstring>

using namespace vantrel::test;

namespace {

// Pairs one writer call with the byte offset at which its value must land. Apply turns the kind
// into the call, and Std140Offsets uses the same kind to decide how the bytes are read back.
struct Write
{
    enum Kind
    {
        Int,
        Float,
        Vec2,
        Vec3,
        IVec3,
        Vec4,
        Vec2Pair,
        FloatArray3,
        Vec3Array2,
        Mat3,
        Mat4
    } kind;
    uint32_t expectedOffset; // where the value starts
};

// Feeds each kind fixed values that the offset check relies on: 42 for an int, 1.5 for a float,
// and f for the other float kinds, whose first element is 1. Changing these constants means
// changing the expectations in Std140Offsets too.
void Apply(SZebUniformWriter& w, Write::Kind kind)
{
    static const float f[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    static const int32_t i3[3] = {7, 8, 9};
    switch (kind) {
    case Write::Int:
        w.WriteInt(42);
        break;
    case Write::Float:
        w.WriteFloat(1.5f);
        break;
    case Write::Vec2:
        w.WriteVec2(f);
        break;
    case Write::Vec3:
        w.WriteVec3(f);
        break;
    case Write::IVec3:
        w.WriteIVec3(i3);
        break;
    case Write::Vec4:
        w.WriteVec4(f);
        break;
    case Write::Vec2Pair:
        w.WriteVec2Pair(f);
        break;
    // std140 gives each array element a 16-byte slot, so three floats move the offset by 48 bytes,
    // not 12.
    case Write::FloatArray3:
        w.WriteFloatArray(f, 3);
        break;
    case Write::Vec3Array2:
        w.WriteVec3Array(f, 2);
        break;
    case Write::Mat3:
        w.WriteMat3(f);
        break;
    case Write::Mat4:
        w.WriteMat4(f);
        break;
    }
}

// A sequence of writes into one block. The text labels failures, since all layouts run through the
// same loop.
struct Layout
{
    const char* what;
    std::vector<Write> writes;
    // The writer's offset after the last write, with no rounding up to 16: mat3 at 16 ends at 64,
    // the ivec3 adds 12, and the expected end is 76.
    uint32_t endOffset;
};

} // namespace

TEST(UniformWriter, Std140Offsets)
{
    // Offsets follow from alignment. In the first row the float ends at 4, the vec3 aligns to 16
    // and ends at 28, and the next float fits right behind it. In the last row the vec2 pair takes
    // two 16-byte slots (16 to 48), as does the vec3 array (48 to 80), and the mat4 adds 64 to
    // reach 144.
    const Layout layouts[] = {
        {"float vec3 float", {{Write::Float, 0}, {Write::Vec3, 16}, {Write::Float, 28}}, 32},
        {"int float float float int",
         {{Write::Int, 0}, {Write::Float, 4}, {Write::Float, 8}, {Write::Float, 12}, {Write::Int, 16}},
         20},
        {"float array of three", {{Write::FloatArray3, 0}}, 48},
        {"float vec2 vec4", {{Write::Float, 0}, {Write::Vec2, 8}, {Write::Vec4, 16}}, 32},
        {"int mat3 ivec3", {{Write::Int, 0}, {Write::Mat3, 16}, {Write::IVec3, 64}}, 76},
        {"float vec2pair vec3array mat4",
         {{Write::Float, 0}, {Write::Vec2Pair, 16}, {Write::Vec3Array2, 48}, {Write::Mat4, 80}},
         144},
    };
    for (const Layout& layout : layouts) {
        // Each layout runs twice, once into the caller's memory and once with a null pointer,
        // where the writer has to supply its own storage.
        for (bool own : {false, true}) {
            // 512 bytes hold the longest layout, 144 bytes, with room to spare. The 0xCD fill
            // keeps an unwritten slot from passing as a written value.
            std::vector<uint8_t> memory(512, 0xCD);
            SZebUniformWriter w;
            w.Init(own ? nullptr : memory.data(), 0);
            for (const Write& write : layout.writes) {
                Apply(w, write.kind);
                // The value was written at its aligned offset.
                const uint8_t* base = w.data + write.expectedOffset;
                // The address is taken from w.data again after each write, so the check does not
                // depend on the storage staying in place. memcpy reads the four bytes without
                // aliasing trouble.
                float asFloat = 0;
                int32_t asInt = 0;
                std::memcpy(&asFloat, base, 4);
                // For an ivec3 the third component is read, 8 bytes in, so the expected value is 9
                // rather than the leading 7.
                std::memcpy(&asInt, write.kind == Write::IVec3 ? base + 8 : base, 4);
                if (write.kind == Write::Int) {
                    EXPECT_EQ(asInt, 42) << layout.what;
                } else if (write.kind == Write::Float) {
                    EXPECT_EQ(asFloat, 1.5f) << layout.what;
                } else if (write.kind == Write::IVec3) {
                    EXPECT_EQ(asInt, 9) << layout.what;
                } else {
                    EXPECT_EQ(asFloat, 1.f) << layout.what;
                }
            }
            EXPECT_EQ(w.offset, layout.endOffset) << layout.what;
            if (own) {
                EXPECT_GE(w.capacity, layout.endOffset);
            }
            w.Free();
        }
    }
}

// Two vec3 elements occupy bytes 0 to 11 and 16 to 27. The matrix that follows aligns to 32, which
// is float index 8.
TEST(UniformWriter, ArraysAndMatricesPadEachElementAndSkipPadding)
{
    std::vector<uint8_t> memory(256, 0xCD);
    SZebUniformWriter w;
    w.Init(memory.data(), 0);
    const float v[6] = {1, 2, 3, 4, 5, 6};
    w.WriteVec3Array(v, 2);
    const float* f = reinterpret_cast<const float*>(memory.data());
    EXPECT_EQ(f[0], 1);
    EXPECT_EQ(f[2], 3);
    EXPECT_EQ(memory[12], 0xCD) << "padding is not written";
    // Byte 16 is float index 4, so the second element starts there and its last component sits at
    // index 6.
    EXPECT_EQ(f[4], 4);
    EXPECT_EQ(f[6], 6);
    const CNvTransform t(1, 2, 3, 4, 5, 6, 7, 8, 9); // m11 m12 m21 m22 dx dy m13 m23 m33
    w.WriteMat3FromTransform(t);
    const float* m = f + 8;
    // With the argument order noted above, the columns are (m11, m12, m13), (m21, m22, m23) and
    // (dx, dy, m33). That is why 7, 8 and 9, passed last, end up in the third row.
    const float columns[3][3] = {{1, 2, 7}, {3, 4, 8}, {5, 6, 9}};
    // Columns lie four floats apart although three are used, hence c * 4.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            EXPECT_EQ(m[c * 4 + r], columns[c][r]) << c << "," << r;
    w.Free();
}

// The writer's offset counts from the start of the uniform block, while its data pointer addresses
// the byte at the base offset. Alignment works on the block offset: 4 rises to 16, and 16 - 4
// gives byte 12 in memory.
TEST(UniformWriter, BaseOffsetPlacesDataRelativeToTheBlock)
{
    std::vector<uint8_t> memory(64, 0);
    SZebUniformWriter w;
    w.Init(memory.data(), 4);                           // the block continues at offset 4
    w.WriteVec4(std::vector<float>{1, 2, 3, 4}.data()); // aligns to 16: stored at 12
    // The block offset ends at 16 + 16 = 32, although the last byte written in memory is number
    // 27.
    EXPECT_EQ(w.offset, 32u);
    EXPECT_EQ(reinterpret_cast<float*>(memory.data() + 12)[0], 1.f);
    w.Free();
}

using BufferUploads = RenderContextTest;

TEST_F(BufferUploads, MappingRangesAndUnknownPointers)
{
    ResourcePtr<CZebBuffer> buffer(m_context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, 0, 20));
    CapturedStderr err;
    void* data = nullptr;
    SZebBufferMapping ok = MapZebBuffer(buffer.get(), 0, 20, &data);
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(ok.context, m_context);
    UnmapZebBuffer(ok);
    // 4 + 20 passes the end of the 20-byte buffer. A refused mapping clears both the data pointer
    // and the returned context, so a caller can test either.
    SZebBufferMapping bad = MapZebBuffer(buffer.get(), 4, 20, &data);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(bad.context, nullptr);
    EXPECT_NE(err.Take().indexOf("Mapping buffer data out of range!"), -1);
    EXPECT_EQ(m_context->MapBufferRange(buffer.get(), 0, 0), nullptr);
    EXPECT_EQ(m_context->MapBufferRange(nullptr, 0, 4), nullptr);
    // The address of a local was never handed out by a map call, so the unmap can only report it.
    int local = 0;
    m_context->UnmapBufferRange(&local);
    EXPECT_NE(err.Take().indexOf("Unmap buffer failed cause mappedBufferDataPtr can't be found."), -1);
    EXPECT_FALSE(buffer->UploadData(16, &local, 8));
    EXPECT_NE(err.Take().indexOf("Upload buffer data out of range!"), -1);
    // Commits what the valid mapping left behind, because a context destroyed with pending uploads
    // reports them.
    m_context->CommitBufferUploads();
}

// Block capacities come in steps of 128: 20 bytes take 128, 100 bytes fit the same block, and 300
// bytes need 384. The free list is inspected after a commit, once the unmapped blocks have been
// returned.
TEST_F(BufferUploads, StagingBlocksAreRecycledBySize)
{
    ResourcePtr<CZebBuffer> buffer(m_context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, 0, 1024));
    CZebBufferUploadManager* manager = m_context->UploadManager();
    void* first = m_context->MapBufferRange(buffer.get(), 0, 20);
    ASSERT_NE(first, nullptr);
    m_context->UnmapBufferRange(first);
    m_context->CommitBufferUploads();
    EXPECT_EQ(manager->FreeBlockCapacities(), std::vector<int32_t>{128});
    void* second = m_context->MapBufferRange(buffer.get(), 0, 100);
    EXPECT_EQ(second, first) << "the 128-byte block is reused";
    EXPECT_EQ(manager->FreeBlockCount(), 0u);
    m_context->UnmapBufferRange(second);
    m_context->CommitBufferUploads();
    void* large = m_context->MapBufferRange(buffer.get(), 0, 300);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(manager->FreeBlockCount(), 0u) << "the too small block was taken and grown";
    m_context->UnmapBufferRange(large);
    m_context->CommitBufferUploads();
    // One entry, not 128 and 384: the small block was enlarged rather than left beside a new one.
    EXPECT_EQ(manager->FreeBlockCapacities(), std::vector<int32_t>{384});
    m_context->ReleaseCachedResources();
    EXPECT_EQ(manager->FreeBlockCount(), 0u);
}

TEST_F(BufferUploads, CommitWritesUniformHostCopiesAndWidensTheDirtyRange)
{
    ResourcePtr<CZebBuffer> buffer(m_context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, 0, 256));
    auto* gl = static_cast<CZebOglBuffer*>(buffer.get());
    void* data = nullptr;
    // Maps bytes 32 to 80. Since 32 is a multiple of 16, the writer can start at base 0 and still
    // align correctly: the float lands at 32 and the vec3 at 48.
    SZebBufferMapping mapping = MapZebBuffer(buffer.get(), 32, 48, &data);
    ASSERT_NE(data, nullptr);
    SZebUniformWriter w;
    w.Init(data, 0);
    w.WriteFloat(2.5f);
    w.WriteVec3(std::vector<float>{1, 2, 3}.data());
    // Freed before the unmap. The mapped memory is not the writer's, and the values written must
    // survive until the commit copies them.
    w.Free();
    UnmapZebBuffer(mapping);
    const uint32_t later = 0xABCDEF01;
    ASSERT_TRUE(buffer->UploadData(16, &later, 4));
    ASSERT_TRUE(buffer->UploadData(16 + 0, &later, 4)); // the later of equal ranges wins
    // Created after the buffer, so that GL calls made by its creation are not counted.
    CountingGlTable counting(Ogl()->GL());
    ASSERT_NE(m_context->BeginCommandEncoding(0), nullptr);
    m_context->EndCommandEncoding(); // the commit runs first
    EXPECT_EQ(counting.Count(kGlBufferSubData), 0) << "uniform data waits in the host copy";
    EXPECT_EQ(reinterpret_cast<float*>(gl->HostCopy() + 32)[0], 2.5f);
    EXPECT_EQ(reinterpret_cast<float*>(gl->HostCopy() + 48)[2], 3.f);
    EXPECT_EQ(std::memcmp(gl->HostCopy() + 16, &later, 4), 0);
    // The dirty range is the union of 16..20 and 32..80, which gives offset 16 and size 64. It
    // also spans the untouched gap from 20 to 32.
    EXPECT_EQ(gl->DirtyOffset(), 16);
    EXPECT_EQ(gl->DirtySize(), 64);
    EXPECT_TRUE(m_context->UploadManager()->PendingUploads().empty());
}

TEST_F(BufferUploads, StaticBuffersGetSubDataAndDoubleBufferedFlipOnce)
{
    ResourcePtr<CZebBuffer> vertices(m_context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, 0, 64));
    ResourcePtr<CZebBuffer> dynamic(
        m_context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, 64));
    auto* dyn = static_cast<CZebOglBuffer*>(dynamic.get());
    const int32_t copyBefore = dyn->CurrentCopy();
    const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_TRUE(vertices->UploadData(0, bytes, 16));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(dynamic->UploadData(i * 16, bytes, 16));
    CountingGlTable counting(Ogl()->GL());
    m_context->CommitBufferUploads();
    // Four uploads are pending, yet one call is expected, the static buffer's. The dynamic
    // buffer's bytes are looked for in its host copy instead.
    EXPECT_EQ(counting.Count(kGlBufferSubData), 1);
    EXPECT_EQ(dyn->CurrentCopy(), copyBefore ^ 1) << "three uploads, one flip";
    // Offset 32 is where the third upload, i = 2, was placed.
    EXPECT_EQ(std::memcmp(dyn->HostCopy() + 32, bytes, 16), 0);
}

TEST_F(BufferUploads, ContextDestructionReportsOpenMappingsAndPendingUploads)
{
    ResourcePtr<CZebBuffer> buffer(m_context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, 0, 64));
    // Left mapped on purpose. The open mapping is reported by its own message and is not part of
    // the pending count of 2.
    ASSERT_NE(m_context->MapBufferRange(buffer.get(), 0, 16), nullptr);
    const uint32_t v = 1;
    ASSERT_TRUE(buffer->UploadData(0, &v, 4));
    ASSERT_TRUE(buffer->UploadData(4, &v, 4));
    CapturedStderr err;
    m_context->DoneCurrent();
    delete m_context;
    // The context is deleted here, so the fixture's pointer is cleared to keep later code off the
    // dead object. The buffer outlives it through its own reference.
    m_context = nullptr;
    const QByteArray log = err.Take();
    EXPECT_NE(log.indexOf("Some buffer is still mapped!"), -1);
    EXPECT_NE(log.indexOf("2 Buffer upload operations are still pending!"), -1);
    EXPECT_FALSE(buffer->UploadData(0, &v, 4)) << "detached buffers take no uploads";
}

TEST_F(BufferUploads, UploadsWaitForTheGLContextToBeCurrent)
{
    ResourcePtr<CZebBuffer> vertices(m_context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, 0, 64));
    const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_TRUE(vertices->UploadData(0, bytes, 16));

    QOpenGLContext* gl = QOpenGLContext::currentContext();
    ASSERT_NE(gl, nullptr);
    // Fetched while the context is still current, because makeCurrent needs it again below.
    QSurface* surface = gl->surface();
    gl->doneCurrent();
    CapturedStderr err;
    {
        // A commit that finds the GL context not current writes nothing and keeps the data.
        CountingGlTable counting(Ogl()->GL());
        ASSERT_NE(m_context->BeginCommandEncoding(0), nullptr);
        m_context->EndCommandEncoding();
        EXPECT_EQ(counting.Count(kGlBufferSubData), 0);
        EXPECT_EQ(m_context->UploadManager()->PendingUploads().size(), 1u);
    }
    EXPECT_NE(err.Take().indexOf("OpengGL context is not ready when commiting commands!"), -1);
    ASSERT_TRUE(gl->makeCurrent(surface));
    // Counting starts afresh here, the first table's scope having ended. Nothing is uploaded
    // again, so the single call comes from the data kept since the failed commit.
    CountingGlTable counting(Ogl()->GL());
    m_context->CommitBufferUploads();
    EXPECT_EQ(counting.Count(kGlBufferSubData), 1);
    EXPECT_TRUE(m_context->UploadManager()->PendingUploads().empty());
}

// The 3D storyboard programs: the std140 uniform blocks pinned byte by byte (each field found at its
// offset, each block ending at its size), and every program kind built into a pipeline on the GL
// backend with and without depth, in every blending mode.

#include "engine/render/abstraction/zeb_buffer_upload_manager.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "engine/storyboard/nv_storyboard3d_camera.h"
#include "engine/storyboard/nv_storyboard3d_programs.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace vantrel::test;

namespace {

// Uniform block writers fill a block held in memory, and the tests read floats and integers back
// at fixed byte offsets. The inputs are tagged with numbers that tell their matrix, element or
// point, so a field written to the wrong place shows up as a wrong value. The later tests take the
// values that describe a program, its kind, blending, depth, vertex stride and so on, and check
// that supported combinations give a pipeline or shader path, while bad ones give null or a logged
// fallback.
struct SBlock
{
    SZebUniformWriter w;
    // With a null destination the writer keeps the bytes in storage of its own, readable through
    // w.data; the destructor has to free it.
    SBlock() { w.Init(nullptr, 0); }
    ~SBlock() { w.Free(); }
    // The offset counts bytes, not floats, and is not checked against w.offset, so ask only for
    // bytes that the block has written. Copying avoids reading the byte storage through a float
    // pointer.
    float F(uint32_t offset) const
    {
        float f;
        std::memcpy(&f, w.data + offset, 4);
        return f;
    }
    // Integers need a reader of their own: the bits of the integer 20 read as a float would give
    // about 2.8e-44, not 20.
    int32_t I(uint32_t offset) const
    {
        int32_t i;
        std::memcpy(&i, w.data + offset, 4);
        return i;
    }
};

// Matrices whose every element tells where it came from: element e of matrix m is m·100 + e.
CNvMatrix4x4 Tagged4(int m)
{
    float v[16];
    for (int e = 0; e < 16; ++e)
        v[e] = float(m * 100 + e);
    CNvMatrix4x4 out;
    // The copy follows storage order, so e is the position in memory: element 15 of matrix 1 is
    // 115 and must turn up at byte 15 * 4 = 60.
    std::memcpy(out.data(), v, sizeof v);
    return out;
}

// Component c of point i holds 1000 + 10 * i + c, so the z of the last point, 11, is 1112.
SNvStoryboard3DPatchPoints TaggedPatch()
{
    SNvStoryboard3DPatchPoints p;
    for (int i = 0; i < 12; ++i)
        for (int c = 0; c < 3; ++c)
            p.points[i][c] = float(1000 + 10 * i + c);
    return p;
}

void ExpectPatchAt(const SBlock& b, uint32_t base)
{
    // std140 aligns a vec3 to 16 bytes, so the points lie 16 apart although they fill 12. Checking
    // x and z at +0 and +8 catches both a wrong stride and a shifted component.
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(b.F(base + 16 * i), float(1000 + 10 * i));
        EXPECT_EQ(b.F(base + 16 * i + 8), float(1000 + 10 * i + 2));
    }
}

TEST(Storyboard3DPrograms, UniformBlocksFollowStd140)
{
    const CNvTransform tex(2, 0, 0, 3, 0.25f, 0.5f, 0, 0, 1); // m11, m12, m21, m22, dx, dy, m13, m23, m33
    const SNvStoryboard3DPatchPoints patch = TaggedPatch();

    for (bool withPatch : {false, true}) {
        SCOPED_TRACE(withPatch ? "bicubic" : "mesh");
        SBlock b;
        NvStoryboard3DWriteNoShadingVertexBlock(&b.w, Tagged4(1), tex, withPatch ? &patch : nullptr);
        // Without a patch the block is a mat4 of 64 bytes and a mat3 stored as three 16-byte
        // columns: 64 + 48 = 112. The patch points start right after it.
        EXPECT_EQ(b.w.offset, uint32_t(withPatch ? kNvSb3DBicubicNoShadingVertexBlockBytes : 112));
        EXPECT_EQ(b.F(0), 100);     // mvpMatrix
        EXPECT_EQ(b.F(60), 115);
        EXPECT_EQ(b.F(64), 2);      // texCoordMatrix column 0
        // The second column starts at 64 + 16 and its second row is 4 bytes further, hence 20;
        // tightly packed columns would put it at 64 + 16.
        EXPECT_EQ(b.F(64 + 20), 3); // column 1, row 1
        EXPECT_EQ(b.F(64 + 32), 0.25f);
        EXPECT_EQ(b.F(64 + 36), 0.5f);
        if (withPatch) {
            ExpectPatchAt(b, 112);
            // Point 11 starts at 112 + 11 * 16 = 288.
            EXPECT_EQ(b.F(288 + 8), 1000 + 110 + 2) << "upperRightFwdCtlPt ends the block";
        }
    }
    for (bool withPatch : {false, true}) {
        SCOPED_TRACE(withPatch ? "bicubic standard" : "standard");
        SBlock b;
        const QMatrix3x3 normal(std::array<float, 9>{1, 2, 3, 4, 5, 6, 7, 8, 9}.data());
        NvStoryboard3DWriteStandardVertexBlock(&b.w, Tagged4(1), normal, Tagged4(2), tex,
                                               withPatch ? &patch : nullptr);
        // Four matrices make up the mesh part: 64 for model-view, 48 for the normal matrix, 64 for
        // projection and 48 for the texture matrix, 224 in all.
        EXPECT_EQ(b.w.offset, uint32_t(withPatch ? kNvSb3DBicubicStandardVertexBlockBytes : 224));
        EXPECT_EQ(b.F(0), 100);   // modelViewMatrix
        EXPECT_EQ(b.F(64), 1);    // normalMatrix (column-major storage of QMatrix3x3)
        // QMatrix3x3 takes its constructor values row by row but stores columns, so constData()[3]
        // is 2, the top of the second column. Found at +16, it shows that the columns are padded
        // and not transposed.
        EXPECT_EQ(b.F(64 + 16), normal.constData()[3]);
        EXPECT_EQ(b.F(112), 200); // projectionMatrix
        EXPECT_EQ(b.F(176), 2);   // texCoordMatrix
        EXPECT_EQ(b.F(176 + 32), 0.25f);
        if (withPatch)
            ExpectPatchAt(b, 224);
    }
    {
        SBlock b;
        const float color[4] = {0.1f, 0.2f, 0.3f, 0.4f};
        NvStoryboard3DWriteNoShadingFragmentBlock(&b.w, color, 2.5f);
        EXPECT_EQ(b.w.offset, uint32_t(kNvSb3DNoShadingFragmentBlockBytes));
        EXPECT_EQ(b.F(12), 0.4f);
        EXPECT_EQ(b.F(16), 2.5f);
    }
    {
        SBlock b;
        SNvStoryboard3DMaterial m;
        m.emitted = {1, 2, 3};
        m.diffuse = {4, 5, 6};
        m.specular = {7, 8, 9};
        m.ambient = {10, 11, 12};
        m.glossiness = 13;
        SNvStoryboard3DLightUniforms lights;
        lights.count = 0; // written as 1
        for (int i = 0; i < 3; ++i) {
            // These types are mere tags for finding the fields; nothing is lit with them.
            lights.type[i] = 20 + i;
            lights.color[i] = QVector3D(30 + i, 0, 0);
            lights.position[i] = QVector3D(40 + i, 0, 0);
            lights.direction[i] = QVector3D(50 + i, 0, 0);
            lights.attenuation[i] = QVector3D(60 + i, 0, 61 + i);
        }
        NvStoryboard3DWriteStandardFragmentBlock(&b.w, m, 0.75f, 1.5f, lights);
        EXPECT_EQ(b.F(0), 1);
        EXPECT_EQ(b.F(16), 4);
        EXPECT_EQ(b.F(32), 7);
        EXPECT_EQ(b.F(48), 10);
        EXPECT_EQ(b.F(56), 12);
        EXPECT_EQ(b.F(60), 13); // glossiness packs after the vec3
        EXPECT_EQ(b.F(64), 0.75f);
        EXPECT_EQ(b.F(68), 1.5f);
        // The count of 0 set above comes out as 1, so a scene without lights still runs one round
        // of the light loop.
        EXPECT_EQ(b.I(72), 1);
        // The three types lie 4 bytes apart, at 80, 84 and 88, as in an integer vector; an std140
        // array of int would step by 16.
        EXPECT_EQ(b.I(80), 20);
        EXPECT_EQ(b.I(88), 22);
        // From here come four groups of three vec3 at 16 bytes each, so a group takes 48: colours
        // at 96, positions at 144, directions at 192, attenuation at 240, and the next field at
        // 288.
        EXPECT_EQ(b.F(96), 30);
        EXPECT_EQ(b.F(128), 32);
        EXPECT_EQ(b.F(144), 40);
        EXPECT_EQ(b.F(192), 50);
        EXPECT_EQ(b.F(240), 60);
        EXPECT_EQ(b.F(240 + 32 + 8), 63);
        EXPECT_EQ(b.I(288), 0); // hasReflection
        // The reflection fields follow unwritten; the block the buffers hold is 404 bytes.
        EXPECT_EQ(kNvSb3DStandardFragmentBlockBytes, 404);
    }
    // 224 bytes of matrices, eleven points of 16 and a last one of 12 give 412; the end is not
    // padded to 16.
    EXPECT_EQ(NvStoryboard3DVertexBlockBytes(NV_SB3D_PROGRAM_BICUBIC_STANDARD_SHADING), 412);
    EXPECT_EQ(NvStoryboard3DFragmentBlockBytes(NV_SB3D_PROGRAM_BICUBIC_NO_SHADING), 20);
}

// A blending mode out of range is logged and draws without blending (what each mode draws is
// checked on the pictures of the layer drawing test).
TEST(Storyboard3DPrograms, UnsupportedBlendingModeIsLogged)
{
    // Modes and blend ids are numbered apart: mode 6 is refused here, while blend id 6 builds a
    // pipeline in the test below.
    for (int32_t mode : {-1, 6}) {
        SCOPED_TRACE(mode);
        CapturedStderr err;
        EXPECT_EQ(NvStoryboard3DBlendId(mode), 0);
        EXPECT_NE(err.Take().indexOf(QString("Can't support blend mode type = %1 in storyboard3d.").arg(mode).toUtf8()), -1);
    }
}

TEST(Storyboard3DProgramsGl, EveryKindBuildsAPipeline)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        const int32_t kinds[] = {NV_SB3D_PROGRAM_NO_SHADING, NV_SB3D_PROGRAM_BICUBIC_NO_SHADING,
                                 NV_SB3D_PROGRAM_STANDARD_SHADING, NV_SB3D_PROGRAM_BICUBIC_STANDARD_SHADING};
        for (int32_t kind : kinds) {
            for (int32_t blendId = 0; blendId <= 6; ++blendId) {
                for (int32_t depth : {-1, 15}) {
                    SCOPED_TRACE(testing::Message() << "kind " << kind << " blend " << blendId << " depth " << depth);
                    SNvStoryboard3DPipelineKey key;
                    key.kind = kind;
                    key.blendId = blendId;
                    key.depthFormat = depth;
                    // Stride and colour format vary along with the blend id instead of in loops of
                    // their own; ids 0 to 3 already give all four pairs (12 and 9, 24 and 0, 24
                    // and 9, 12 and 0).
                    key.vertexStride = blendId % 3 ? 24 : 12;
                    key.colorFormat = blendId % 2 ? 0 : 9;
                    key.cullMode = depth < 0 ? 2 : 1;
                    key.polygonOffsetFactor = 1;
                    key.polygonOffsetUnits = 2;
                    CZebGraphicsPipelineState* p = NvStoryboard3DCreatePipeline(c, key);
                    ASSERT_NE(p, nullptr);
                    // The caller owns the returned pipeline, so it is released before the next one
                    // is made.
                    p->Release();
                }
            }
        }
        SNvStoryboard3DPipelineKey bad;
        // Kind 2 is none of the four kinds above. The rest of the key keeps its defaults, so the
        // kind alone must make creation return null.
        bad.kind = 2;
        EXPECT_EQ(NvStoryboard3DCreatePipeline(c, bad), nullptr);
        SNvStoryboard3DPipelineKey badStride;
        badStride.vertexStride = 16;
        EXPECT_EQ(NvStoryboard3DCreatePipeline(c, badStride), nullptr) << "no such vertex layout";
    });
}

TEST(Storyboard3DPrograms, PositionOnlyMeshesTakeTheUnitNormalProgramWhenLit)
{
    // Positions alone carry no normal: the lit mesh program is the one that implies (0, 0, 1); the
    // others read no normal and stay as they are.
    const int32_t kinds[] = {NV_SB3D_PROGRAM_NO_SHADING, NV_SB3D_PROGRAM_BICUBIC_NO_SHADING,
                             NV_SB3D_PROGRAM_STANDARD_SHADING, NV_SB3D_PROGRAM_BICUBIC_STANDARD_SHADING};
    for (int32_t kind : kinds) {
        SCOPED_TRACE(kind);
        // Wrapping the paths in QString makes the checks compare text; two const char* would be
        // compared as pointers.
        const QString records = QString::fromLatin1(NvStoryboard3DVertexShaderPath(kind, 24));
        const QString positions = QString::fromLatin1(NvStoryboard3DVertexShaderPath(kind, 12));
        // Leaving out the stride must mean the 24-byte records.
        EXPECT_EQ(records, QString::fromLatin1(NvStoryboard3DVertexShaderPath(kind)));
        if (kind == NV_SB3D_PROGRAM_STANDARD_SHADING)
            EXPECT_EQ(positions, ":/shaders/Storyboard3DStandardShadingUnitNormal.vert.kvc");
        else
            EXPECT_EQ(positions, records);
        EXPECT_EQ(NvStoryboard3DVertexShaderPath(kind, 16), nullptr);
    }
}

} // namespace

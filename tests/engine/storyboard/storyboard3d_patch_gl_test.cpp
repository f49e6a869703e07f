// Bicubic patch layers on the GL backend. A flat patch whose control points lie a third of the way
// along its edges draws the picture of the plain rectangle, unlit and lit. A bent patch is drawn
// once with a texture that encodes (s, t) in red and green, so every pixel says which point of the
// patch it shows: that point, computed on the host from the twelve patch points, must project onto
// the pixel; then lit by a directional light, each pixel must have the brightness the host gives the
// surface's normal there (taken from the host surface by finite differences, not from the program's
// tangent formula), and the normal sign flips it.

#include "engine/render/abstraction/zeb_buffer_upload_manager.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/storyboard/nv_3d_geometry_cache.h"
#include "engine/storyboard/nv_storyboard3d_camera.h"
#include "engine/storyboard/nv_storyboard3d_layer_draw.h"
#include "engine/storyboard/nv_storyboard3d_programs.h"
#include "tests/engine/effects/gpu_image_effect_test_support.h"
#include "tests/engine/effects/test_render_thread.h"

#include <gtest/gtest.h>

#include <QVector4D>

#include <algorithm>
#include <cmath>

using namespace vantrel::test;

namespace {

template <typename T> struct SPatchHeld
{
    T* p = nullptr;
    ~SPatchHeld()
    {
        if (p)
            p->Release();
    }
};

// The twelve points of a patch: for the corners upper-left, lower-left, lower-right and upper-right
// (the block's order), the end point and the backward and forward control points. Going round
// upper-left, lower-left, lower-right, upper-right, a corner's forward point lies towards the next
// corner and its backward point towards the previous one.
struct SPatchShape
{
    QVector3D end[4], bwd[4], fwd[4];
};
enum
{
    kUL = 0,
    kLL = 1,
    kLR = 2,
    kUR = 3
};

// The corners with every control point a third of the way along its edge, plus a lift.
SPatchShape PatchThroughThirds(const QVector3D corners[4], const QVector3D& lift = {})
{
    SPatchShape p;
    for (int c = 0; c < 4; ++c) {
        const QVector3D& next = corners[(c + 1) % 4];
        const QVector3D& previous = corners[(c + 3) % 4];
        p.end[c] = corners[c];
        p.fwd[c] = corners[c] + (next - corners[c]) / 3;
        p.bwd[c] = corners[c] + (previous - corners[c]) / 3;
    }
    // The lift raises the control points of the top and bottom edges only: the patch bends across s.
    p.bwd[kUL] += lift, p.fwd[kUR] += lift; // top edge, UL to UR
    p.fwd[kLL] += lift, p.bwd[kLR] += lift; // bottom edge, LL to LR
    return p;
}

SNvStoryboard3DPatchPoints PatchPoints(const SPatchShape& shape)
{
    SNvStoryboard3DPatchPoints out;
    for (int c = 0; c < 4; ++c) {
        const QVector3D* three[3] = {&shape.end[c], &shape.bwd[c], &shape.fwd[c]};
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 3; ++i)
                out.points[3 * c + k][i] = (*three[k])[i];
    }
    return out;
}

QVector3D PatchBezier(const QVector3D& p0, const QVector3D& p1, const QVector3D& p2, const QVector3D& p3,
                      double u)
{
    const double v = 1 - u;
    return float(v * v * v) * p0 + float(3 * v * v * u) * p1 + float(3 * v * u * u) * p2 +
           float(u * u * u) * p3;
}

// The surface point at (s, t): the left and right edges as cubics in t, their inner control points
// blended between the corners' s-direction controls, then the cubic across in s.
QVector3D PatchPoint(const SPatchShape& p, double s, double t)
{
    const QVector3D leftEnd = PatchBezier(p.end[kLL], p.bwd[kLL], p.fwd[kUL], p.end[kUL], t);
    const QVector3D rightEnd = PatchBezier(p.end[kLR], p.fwd[kLR], p.bwd[kUR], p.end[kUR], t);
    const float w = float(t);
    const QVector3D leftCtl = leftEnd + (1 - w) * (p.fwd[kLL] - p.end[kLL]) + w * (p.bwd[kUL] - p.end[kUL]);
    const QVector3D rightCtl = rightEnd + (1 - w) * (p.bwd[kLR] - p.end[kLR]) + w * (p.fwd[kUR] - p.end[kUR]);
    return PatchBezier(leftEnd, leftCtl, rightCtl, rightEnd, s);
}

// The surface's normal at (s, t) by central differences: d/ds × d/dt.
QVector3D PatchNormal(const SPatchShape& p, double s, double t)
{
    const double h = 1e-3;
    const double s0 = std::max(s - h, 0.0), s1 = std::min(s + h, 1.0);
    const double t0 = std::max(t - h, 0.0), t1 = std::min(t + h, 1.0);
    const QVector3D ds = (PatchPoint(p, s1, t) - PatchPoint(p, s0, t)) / float(s1 - s0);
    const QVector3D dt = (PatchPoint(p, s, t1) - PatchPoint(p, s, t0)) / float(t1 - t0);
    return QVector3D::crossProduct(ds, dt).normalized();
}

struct SPatchScene
{
    int width = 96, height = 96;
    CNvMatrix4x4 view, projection;
    SPatchScene()
    {
        projection.perspective(40, 1, 100, 10000);
        view.translate(0, 0, -2000);
    }
    // Where a model-space point lands, in picture pixels (top row 0).
    QPointF Project(const QVector3D& p) const
    {
        const QVector4D c = (projection * view).map(QVector4D(p, 1));
        return {(c.x() / c.w() + 1) / 2 * width, (1 - c.y() / c.w()) / 2 * height};
    }
};

// One draw of a mesh by a program kind into a cleared width × height picture, top row first.
struct SPatchDraw
{
    int32_t kind = NV_SB3D_PROGRAM_NO_SHADING;
    const SNv3DVertexBufferDesc* mesh = nullptr;
    CNvMatrix4x4 model;
    const SNvStoryboard3DPatchPoints* patch = nullptr;
    INvVideoFrame* texture = nullptr;
    SNvStoryboard3DMaterial material;
    SNvStoryboard3DLightUniforms lights;
    float normalSign = 1;
    float rgbGain = 1;
};

SPicture DrawPatchScene(CZebContext* c, CFakeResourceManager* m, const SPatchScene& scene,
                        const SPatchDraw& d)
{
    const bool lit = NvStoryboard3DIsLitProgram(d.kind);
    SNvStoryboard3DPipelineKey key;
    key.kind = d.kind;
    key.topology = d.mesh->topology;
    key.vertexStride = d.mesh->vertexStride;
    key.cullMode = 0;
    SPatchHeld<CZebGraphicsPipelineState> pipeline{NvStoryboard3DCreatePipeline(c, key)};
    EXPECT_NE(pipeline.p, nullptr);
    if (!pipeline.p)
        return {};
    const int32_t vertexBytes = NvStoryboard3DVertexBlockBytes(d.kind);
    const int32_t fragmentBytes = NvStoryboard3DFragmentBlockBytes(d.kind);
    SPatchHeld<CZebBuffer> vertexBlock{
        c->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, uint32_t(vertexBytes))};
    SPatchHeld<CZebBuffer> fragmentBlock{
        c->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_STATIC, uint32_t(fragmentBytes))};
    SPatchHeld<CZebBuffer> signBlock{c->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_STATIC, 4)};
    void* data = nullptr;
    SZebUniformWriter writer;
    SZebBufferMapping mapping = MapZebBuffer(vertexBlock.p, 0, uint32_t(vertexBytes), &data);
    EXPECT_NE(data, nullptr);
    writer.Init(data, 0);
    const CNvMatrix4x4 modelView = scene.view * d.model;
    if (lit)
        NvStoryboard3DWriteStandardVertexBlock(&writer, modelView, modelView.normalMatrix(), scene.projection,
                                               CNvTransform(), d.patch);
    else
        NvStoryboard3DWriteNoShadingVertexBlock(&writer, scene.projection * modelView, CNvTransform(),
                                                d.patch);
    UnmapZebBuffer(mapping);
    mapping = MapZebBuffer(fragmentBlock.p, 0, uint32_t(fragmentBytes), &data);
    EXPECT_NE(data, nullptr);
    writer.Init(data, 0);
    const float white[4] = {1, 1, 1, 1};
    if (lit)
        NvStoryboard3DWriteStandardFragmentBlock(&writer, d.material, 1, d.rgbGain, d.lights);
    else
        NvStoryboard3DWriteNoShadingFragmentBlock(&writer, white, d.rgbGain);
    UnmapZebBuffer(mapping);
    EXPECT_TRUE(signBlock.p->UploadData(0, &d.normalSign, 4));
    c->CommitBufferUploads();

    SZebSamplerDesc linear;
    linear.minFilter = linear.magFilter = 2;
    CZebSampler* sampler = c->GetCachedSampler(0, linear);
    std::vector<SZebResourceBinding> entries = {SZebResourceBinding::InitBuffer(0, 3, vertexBlock.p)};
    if (lit) {
        entries.push_back(SZebResourceBinding::InitBuffer(1, 3, signBlock.p));
        entries.push_back(SZebResourceBinding::InitBuffer(3, 3, fragmentBlock.p));
        entries.push_back(SZebResourceBinding::InitTexture(4, 2, d.texture->GetTexture(), sampler));
        entries.push_back(SZebResourceBinding::InitTexture(5, 2, d.texture->GetTexture(), sampler));
    } else {
        entries.push_back(SZebResourceBinding::InitBuffer(1, 3, fragmentBlock.p));
        entries.push_back(SZebResourceBinding::InitTexture(2, 2, d.texture->GetTexture(), sampler));
    }
    SPatchHeld<CZebShaderResourceBindings> bindings{
        c->CreateShaderResourceBindings(entries.data(), entries.size())};

    CNvComPtr<INvVideoFrame> output =
        GpuFrame(m, NV_PIXFMT_GPU_RGBA8, SizedGeometry(scene.width, scene.height));
    SZebColorAttachment attachment;
    attachment.Init(output->GetTexture());
    SPatchHeld<CZebGraphicsRenderTarget> target{CZebGraphicsRenderTarget::Create(attachment, nullptr, 0)};
    attachment.Release();
    target.p->colorLoadAction = ZEB_LOAD_CLEAR;
    SNvStoryboard3DSubObjectDraw draw;
    draw.frontPipeline = draw.backPipeline = pipeline.p;
    draw.mesh = d.mesh;
    // A patch reads only (s, t); the meshes of the plain programs give what their program reads.
    draw.attribMask = d.patch ? NV_3D_ATTRIB_TEXCOORD : (lit ? 7u : 3u);
    draw.bind = [&](CZebCommandBuffer* cb, int32_t) { cb->SetShaderResourceBindings(bindings.p); };
    CZebCommandBuffer* cb = c->BeginCommandEncoding(0);
    EXPECT_NE(cb, nullptr);
    cb->BeginGraphicsPass(target.p, 0);
    cb->SetViewport({0, 0, float(scene.width), float(scene.height), 0, 1});
    EXPECT_TRUE(NvStoryboard3DDrawSubObject(cb, draw));
    cb->EndGraphicsPass();
    c->EndCommandEncoding();
    sampler->Release();
    return ReadBack(c, output.Get());
}

// Four colours, one a quadrant: a patch turned or mirrored shows them elsewhere.
SPicture PatchQuadrants(int w, int h)
{
    static const SRgba colours[4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}};
    SPicture p = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.at(x, y) = colours[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
    return p;
}

// A 256 × 256 texture whose red is its column / 255 and green its row / 255: sampled linearly at
// (u, v) it gives red (256u − 0.5) / 255, so u = (255 red + 0.5) / 256, and v likewise from green.
SPicture PatchCoordinateTexture()
{
    SPicture p = Solid(256, 256, {});
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            p.at(x, y) = {x / 255.0, y / 255.0, 0, 1};
    return p;
}

double PatchDecode(double channel)
{
    return std::min(std::max((255 * channel + 0.5) / 256, 0.0), 1.0);
}

int ComparePatchPictures(const SPicture& got, const SPicture& want, const char* what)
{
    int failures = 0;
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x)
            for (int ch = 0; ch < 4; ++ch)
                if (std::abs(got.at(x, y)[ch] - want.at(x, y)[ch]) > 0.03 && failures++ < 6)
                    ADD_FAILURE() << what << ": pixel " << x << "," << y << " channel " << ch << ": got "
                                  << got.at(x, y)[ch] << " want " << want.at(x, y)[ch];
    return failures;
}

const QVector3D kPatchRectangle[4] = {{-400, 300, 0}, {-400, -300, 0}, {400, -300, 0}, {400, 300, 0}};

TEST(Storyboard3DPatchGl, FlatPatchThroughThirdsDrawsTheRectangle)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        auto manager = GpuEffectManager();
        const SPatchScene scene;
        CNv3DGeometryCache cache;
        SNv3DVertexBufferDesc grid, plane, litPlane;
        CNvMatrix4x4 planeMatrix, litPlaneMatrix;
        float ul[3], ll[3], ur[3], lr[3];
        for (int i = 0; i < 3; ++i) {
            ul[i] = kPatchRectangle[kUL][i], ll[i] = kPatchRectangle[kLL][i];
            ur[i] = kPatchRectangle[kUR][i], lr[i] = kPatchRectangle[kLR][i];
        }
        ASSERT_TRUE(cache.GetSurfaceGridMesh(&grid));
        ASSERT_TRUE(cache.GetRectangleSurfaceMesh(ul, ll, ur, lr, true, &plane, &planeMatrix));
        ASSERT_TRUE(cache.GetRectangleSurfaceMesh(ul, ll, ur, lr, false, &litPlane, &litPlaneMatrix));
        const SNvStoryboard3DPatchPoints points = PatchPoints(PatchThroughThirds(kPatchRectangle));
        auto picture = UploadedGpuFrame(manager.Get(), c, PatchQuadrants(64, 48), NV_PIXFMT_GPU_RGBA8, false);

        SPatchDraw quad;
        quad.kind = NV_SB3D_PROGRAM_NO_SHADING;
        quad.mesh = &plane;
        quad.model = planeMatrix;
        quad.texture = picture.Get();
        SPatchDraw patch = quad;
        patch.kind = NV_SB3D_PROGRAM_BICUBIC_NO_SHADING;
        patch.mesh = &grid;
        patch.model = CNvMatrix4x4();
        patch.patch = &points;
        const SPicture want = DrawPatchScene(c, manager.Get(), scene, quad);
        int drawn = 0;
        for (const SRgba& px : want.px)
            drawn += px.a > 0.5;
        EXPECT_GT(drawn, 1000) << "the rectangle covers much of the picture";
        EXPECT_EQ(ComparePatchPictures(DrawPatchScene(c, manager.Get(), scene, patch), want, "unlit"), 0);

        // Lit by a point light off to the side: the patch's normal is the rectangle's.
        SPatchDraw litQuad = quad;
        litQuad.kind = NV_SB3D_PROGRAM_STANDARD_SHADING;
        litQuad.mesh = &litPlane;
        litQuad.model = litPlaneMatrix;
        litQuad.material.specular = {0.4f, 0.4f, 0.4f};
        litQuad.material.ambient = {0.1f, 0.1f, 0.1f};
        litQuad.lights.count = 1;
        litQuad.lights.type[0] = 1;
        litQuad.lights.color[0] = {1, 1, 1};
        litQuad.lights.position[0] = scene.view.map(QVector3D(-600, 300, 700));
        litQuad.lights.attenuation[0] = {0, 0, 1};
        SPatchDraw litPatch = litQuad;
        litPatch.kind = NV_SB3D_PROGRAM_BICUBIC_STANDARD_SHADING;
        litPatch.mesh = &grid;
        litPatch.model = CNvMatrix4x4();
        litPatch.patch = &points;
        const SPicture litWant = DrawPatchScene(c, manager.Get(), scene, litQuad);
        int bright = 0;
        for (const SRgba& px : litWant.px)
            bright += px.a > 0.5 && px.g > 0.3;
        EXPECT_GT(bright, 500) << "the light reaches the rectangle";
        EXPECT_EQ(ComparePatchPictures(DrawPatchScene(c, manager.Get(), scene, litPatch), litWant, "lit"), 0);
        picture.Reset();
        manager->gpuAllocator->Shutdown();
    });
}

TEST(Storyboard3DPatchGl, BentPatchLiesAndIsLitWhereTheHostPutsIt)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        auto manager = GpuEffectManager();
        const SPatchScene scene;
        CNv3DGeometryCache cache;
        SNv3DVertexBufferDesc grid;
        ASSERT_TRUE(cache.GetSurfaceGridMesh(&grid));
        // No two corners alike (the upper-right one is pulled out and forward), and the surface bulges
        // towards the camera across s.
        const QVector3D corners[4] = {{-400, 300, 0}, {-420, -300, 0}, {400, -280, 0}, {470, 360, 150}};
        const SPatchShape shape = PatchThroughThirds(corners, QVector3D(0, 0, 350));
        const SNvStoryboard3DPatchPoints points = PatchPoints(shape);
        auto coordinates =
            UploadedGpuFrame(manager.Get(), c, PatchCoordinateTexture(), NV_PIXFMT_GPU_RGBA8, false);
        auto white =
            UploadedGpuFrame(manager.Get(), c, Solid(2, 2, {1, 1, 1, 1}), NV_PIXFMT_GPU_RGBA8, false);

        SPatchDraw where;
        where.kind = NV_SB3D_PROGRAM_BICUBIC_NO_SHADING;
        where.mesh = &grid;
        where.patch = &points;
        where.texture = coordinates.Get();
        const SPicture st = DrawPatchScene(c, manager.Get(), scene, where);
        ASSERT_EQ(st.width, scene.width);

        // Every pixel shows the point of the patch that projects onto it.
        int covered = 0, misplaced = 0;
        for (int y = 0; y < st.height; ++y)
            for (int x = 0; x < st.width; ++x) {
                if (st.at(x, y).a < 0.5)
                    continue;
                ++covered;
                const QPointF at =
                    scene.Project(PatchPoint(shape, PatchDecode(st.at(x, y).r), PatchDecode(st.at(x, y).g)));
                const double off = std::hypot(at.x() - (x + 0.5), at.y() - (y + 0.5));
                if (off > 0.75 && misplaced++ < 6)
                    ADD_FAILURE() << "pixel " << x << "," << y << " shows (" << PatchDecode(st.at(x, y).r)
                                  << ", " << PatchDecode(st.at(x, y).g) << "), which lies at " << at.x()
                                  << "," << at.y();
            }
        EXPECT_EQ(misplaced, 0);
        EXPECT_GT(covered, 1000);
        // Each corner of the picture of the patch shows its corner of (s, t).
        const double cornerST[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            const QVector3D inside =
                PatchPoint(shape, 0.02 + 0.96 * cornerST[k][0], 0.02 + 0.96 * cornerST[k][1]);
            const QPointF at = scene.Project(inside);
            const SRgba& px = st.at(int(at.x()), int(at.y()));
            ASSERT_GT(px.a, 0.5) << "the patch reaches its corner";
            EXPECT_NEAR(PatchDecode(px.r), cornerST[k][0], 0.05);
            EXPECT_NEAR(PatchDecode(px.g), cornerST[k][1], 0.05);
        }

        // Lit by a directional light travelling right and away from the camera: diffuse and ambient
        // only, so a pixel's brightness is 0.8 max(N · −L, 0) + 0.1 with the host's normal at its (s, t).
        SPatchDraw lit = where;
        lit.kind = NV_SB3D_PROGRAM_BICUBIC_STANDARD_SHADING;
        lit.texture = white.Get();
        lit.material.diffuse = {0.8f, 0.8f, 0.8f};
        lit.material.specular = {0, 0, 0};
        lit.material.ambient = {0.1f, 0.1f, 0.1f};
        lit.lights.count = 1;
        lit.lights.type[0] = 0;
        lit.lights.color[0] = {1, 1, 1};
        const QVector3D travel = QVector3D(1, -0.2f, -0.8f).normalized();
        lit.lights.direction[0] =
            travel; // in eye space: the view only moves the camera back, it turns nothing
        for (float sign : {1.0f, -1.0f}) {
            SCOPED_TRACE(sign);
            lit.normalSign = sign;
            const SPicture shaded = DrawPatchScene(c, manager.Get(), scene, lit);
            int compared = 0, wrong = 0, litPixels = 0;
            for (int y = 0; y < st.height; ++y)
                for (int x = 0; x < st.width; ++x) {
                    if (st.at(x, y).a < 0.5 || shaded.at(x, y).a < 0.5)
                        continue;
                    const QVector3D n =
                        sign * PatchNormal(shape, PatchDecode(st.at(x, y).r), PatchDecode(st.at(x, y).g));
                    const double want = 0.8 * std::max(QVector3D::dotProduct(n, -travel), 0.0f) + 0.1;
                    ++compared;
                    litPixels += want > 0.5;
                    if (std::abs(shaded.at(x, y).g - want) > 0.04 && wrong++ < 6)
                        ADD_FAILURE()
                            << "pixel " << x << "," << y << ": got " << shaded.at(x, y).g << " want " << want;
                }
            EXPECT_EQ(wrong, 0);
            EXPECT_EQ(compared, covered);
            if (sign > 0)
                EXPECT_GT(litPixels, 300) << "the light faces much of the bulge";
        }
        coordinates.Reset();
        white.Reset();
        manager->gpuAllocator->Shutdown();
    });
}

} // namespace

// The gain for bright targets scales the colour channels and leaves alpha alone, in the unlit
// program and in the lit one (where it scales the straight colour before premultiplying again). A
// half-transparent texture shows whether alpha was scaled too.
TEST(Storyboard3DPatchGl, GainScalesColourAndKeepsAlpha)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        auto manager = GpuEffectManager();
        const SPatchScene scene;
        CNv3DGeometryCache cache;
        SNv3DVertexBufferDesc plane, litPlane;
        CNvMatrix4x4 planeMatrix, litPlaneMatrix;
        float ul[3], ll[3], ur[3], lr[3];
        for (int i = 0; i < 3; ++i) {
            ul[i] = kPatchRectangle[kUL][i], ll[i] = kPatchRectangle[kLL][i];
            ur[i] = kPatchRectangle[kUR][i], lr[i] = kPatchRectangle[kLR][i];
        }
        ASSERT_TRUE(cache.GetRectangleSurfaceMesh(ul, ll, ur, lr, true, &plane, &planeMatrix));
        ASSERT_TRUE(cache.GetRectangleSurfaceMesh(ul, ll, ur, lr, false, &litPlane, &litPlaneMatrix));
        // Premultiplied: straight colour (0.4, 0.3, 0.2) at alpha 0.5.
        auto picture = UploadedGpuFrame(manager.Get(), c, Solid(16, 16, {0.2, 0.15, 0.1, 0.5}),
                                        NV_PIXFMT_GPU_RGBA8, false);

        SPatchDraw unlit;
        unlit.kind = NV_SB3D_PROGRAM_NO_SHADING;
        unlit.mesh = &plane;
        unlit.model = planeMatrix;
        unlit.texture = picture.Get();
        // Lit only by its own emission of 1: the lit colour is the texture's.
        SPatchDraw lit = unlit;
        lit.kind = NV_SB3D_PROGRAM_STANDARD_SHADING;
        lit.mesh = &litPlane;
        lit.model = litPlaneMatrix;
        lit.material.emitted = {1, 1, 1};
        lit.material.diffuse = lit.material.specular = {0, 0, 0};
        lit.lights.count = 1;
        lit.lights.color[0] = {0, 0, 0};
        for (SPatchDraw* d : {&unlit, &lit}) {
            SCOPED_TRACE(d == &unlit ? "unlit" : "lit");
            d->rgbGain = 1;
            const SPicture plain = DrawPatchScene(c, manager.Get(), scene, *d);
            d->rgbGain = 2;
            const SPicture bright = DrawPatchScene(c, manager.Get(), scene, *d);
            int compared = 0, failures = 0;
            for (int y = 0; y < plain.height; ++y)
                for (int x = 0; x < plain.width; ++x) {
                    SRgba want = plain.at(x, y);
                    if (std::abs(want.a - 0.5) > 0.02)
                        continue; // outside the rectangle or on its edge
                    ++compared;
                    EXPECT_NEAR(want.r, 0.2, 0.02);
                    SRgba got = bright.at(x, y);
                    for (int ch = 0; ch < 4; ++ch) {
                        const double expected = ch < 3 ? 2 * want[ch] : want[ch];
                        if (std::abs(got[ch] - expected) > 0.02 && failures++ < 6)
                            ADD_FAILURE() << "pixel " << x << "," << y << " channel " << ch << ": got "
                                          << got[ch] << " want " << expected;
                    }
                }
            EXPECT_GT(compared, 1000) << "the rectangle covers much of the picture";
            EXPECT_EQ(failures, 0);
        }
    });
}

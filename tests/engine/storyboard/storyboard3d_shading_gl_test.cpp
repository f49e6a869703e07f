// Standard shading on the GL backend: a white sphere under one point light, drawn through the lit
// mesh program, against the same Phong lighting computed on the host at sampled pixels (ray cast
// onto the exact sphere; the mesh's facets stay within the tolerance).

#include "engine/render/abstraction/zeb_buffer_upload_manager.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/storyboard/nv_3d_geometry_cache.h"
#include "engine/storyboard/nv_storyboard3d_camera.h"
#include "engine/storyboard/nv_storyboard3d_description.h"
#include "engine/storyboard/nv_storyboard3d_layer_draw.h"
#include "engine/storyboard/nv_storyboard3d_programs.h"
#include "tests/engine/effects/gpu_image_effect_test_support.h"
#include "tests/engine/effects/test_render_thread.h"

#include <gtest/gtest.h>

#include <QVector4D>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace vantrel::test;

namespace {

// A lit sphere is drawn on the GPU and compared with the same lighting worked out on the host. A
// small parsed scene yields the camera and the light uniforms, which go both into the uniform
// blocks and into the host calculation, so a difference points at the blocks, the mesh or the
// shaders rather than at the scene's evaluation. The GPU side then builds pipeline, buffers and
// bindings, draws once and reads the frame back. The holder declared here releases those objects
// when the scope ends, on the render thread where they were made.
template <typename T> struct SShadingHeld
{
    T* p = nullptr;
    // The holder takes over the reference put into it without adding one, so it must not be
    // copied: two holders would release the same object twice.
    ~SShadingHeld()
    {
        if (p)
            p->Release();
    }
};

QVector3D Times(const QMatrix3x3& m, const QVector3D& v)
{
    // Row r of column k is c[3 * k + r], so the factors of one row lie three apart.
    const float* c = m.constData(); // column-major
    return {c[0] * v.x() + c[3] * v.y() + c[6] * v.z(), c[1] * v.x() + c[4] * v.y() + c[7] * v.z(),
            c[2] * v.x() + c[5] * v.y() + c[8] * v.z()};
}

// QVector3D multiplies component by component, which is what tinting needs: (0.8, 0.6, 0.4) by (1,
// 1, 0.5) gives (0.8, 0.6, 0.2).
QVector3D Mul(const QVector3D& a, const QVector3D& b)
{
    return a * b;
}

// The lit colour of the exact sphere seen through pixel (x, y); alpha 0 where the ray misses.
SRgba HostPhong(float radius, const SNvStoryboard3DMaterial& material, const SNvStoryboard3DCameraState& camera,
                const SNvStoryboard3DLightUniforms& lights, int w, int h, int x, int y)
{
    const CNvMatrix4x4 inverse = camera.viewProjection.inverted();
    // The ray goes through the pixel's centre, and y is flipped because row 0 is the top while
    // clip space points up. In a 64-pixel frame, x = 4 gives 4.5 / 32 - 1 = -0.859 and y = 4 gives
    // +0.859.
    const float nx = (x + 0.5f) / w * 2 - 1, ny = 1 - (y + 0.5f) / h * 2;
    const QVector4D a = inverse.map(QVector4D(nx, ny, -1, 1)), b = inverse.map(QVector4D(nx, ny, 1, 1));
    // The unprojected points on the near and far planes are homogeneous and must be divided by w
    // before they can span a ray.
    const QVector3D origin = a.toVector3D() / a.w(), far = b.toVector3D() / b.w();
    const QVector3D dir = (far - origin).normalized();
    const float bq = QVector3D::dotProduct(origin, dir);
    // As dir has length 1, the quadratic's leading factor drops out. For a ray through the centre
    // from 1000 away and radius 300, bq is -1000 and disc is 1000000 - 910000 = 90000.
    const float disc = bq * bq - (origin.lengthSquared() - radius * radius);
    if (disc < 0)
        return {0, 0, 0, 0};
    // The smaller root is the side facing the camera: in that example 1000 - 300 = 700.
    const QVector3D hit = origin + dir * (-bq - std::sqrt(disc));
    const QVector3D p = camera.view.map(hit);
    // The sphere is centred on the origin, so the hit point over the radius is its normal.
    // Lighting happens in view space, hence the normal matrix here and the eye at the origin
    // further down.
    const QVector3D n = Times(camera.view.normalMatrix(), hit / radius).normalized();
    QVector3D lightSum = material.emitted, specularSum(0, 0, 0);
    // A count of 0 still runs once, just as the fragment block writer stores 0 as 1.
    for (int i = 0; i < std::max(lights.count, 1); ++i) {
        const QVector3D d = p - lights.position[i];
        const float dist = d.length();
        // Type 0 has a direction and no falloff; the other types shine from their position. Either
        // way l points from the light to the surface, so the diffuse term uses -l.
        const QVector3D l = lights.type[i] == 0 ? lights.direction[i] : d.normalized();
        const QVector3D k3 = lights.attenuation[i];
        // Attenuation is one over a quadratic in the distance: factors (0, 0.001, 1) at distance
        // 1000 give 1 / (0 + 1 + 1) = 0.5.
        const float k = lights.type[i] == 0 ? 1.0f : 1.0f / (dist * dist * k3.x() + dist * k3.y() + k3.z());
        const QVector3D color = lights.color[i];
        // Ambient is added once per light, with neither the angle nor the attenuation applied.
        lightSum += Mul(material.diffuse, color) * std::max(QVector3D::dotProduct(n, -l), 0.0f) * k +
                    Mul(material.ambient, color);
        // This is l mirrored at the surface, the same formula as GLSL's reflect; it is compared
        // with the direction to the eye.
        const QVector3D r = (l - 2 * QVector3D::dotProduct(n, l) * n).normalized();
        const QVector3D e = (-p).normalized();
        specularSum += Mul(material.specular, color) *
                       std::pow(std::max(QVector3D::dotProduct(r, e), 0.0f), material.glossiness) * k;
    }
    const QVector3D c = lightSum + specularSum; // white texture: base 1
    // The 8-bit target cannot hold values outside 0 to 1, so the expected colour is cut to that
    // range as well.
    auto clamp = [](float v) { return double(std::min(std::max(v, 0.0f), 1.0f)); };
    return {clamp(c.x()), clamp(c.y()), clamp(c.z()), 1};
}

TEST(Storyboard3DShadingGl, LitSphereMatchesHostPhong)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        auto manager = GpuEffectManager();
        const int W = 64, H = 64;
        const float radius = 300;
        CNvStoryboard3DParseContext parse;
        // The description supplies just the camera and the light. The sphere drawn below comes
        // from the geometry cache and its material is set by hand, so changing the layer element
        // here does not change the picture.
        QXmlStreamReader reader(QStringLiteral(
            "<storyboard3d><objectTable><camera id=\"c\"/><layer id=\"s\" geometryType=\"sphere\" "
            "shadingMode=\"standard\"/><light id=\"p\"><paramSet><param name=\"transX\" value=\"-500\"/>"
            "<param name=\"transY\" value=\"400\"/><param name=\"transZ\" value=\"800\"/>"
            "<param name=\"decayMode\" value=\"linear\"/><param name=\"halfDecayDistance\" value=\"900\"/>"
            "<param name=\"colorB\" value=\"0.5\"/></paramSet></light></objectTable></storyboard3d>"));
        // Parsing starts from the storyboard3d element, so the reader is moved onto it first.
        reader.readNextStartElement();
        std::unique_ptr<CNvStoryboard3DDescription> d(CNvStoryboard3DDescription::Parse(&parse, &reader, -1, false));
        ASSERT_FALSE(d->IsInvalid());
        d->EvaluateTransforms(0, 1, nullptr);
        SNvStoryboard3DCameraState camera;
        NvStoryboard3DSetupSceneCamera(d.get(), 1, 0, QVector3D(0, 1, 0), nullptr, &camera);
        SNvStoryboard3DLightUniforms lights;
        // The lights are computed for the camera just set up, so this must follow it: HostPhong
        // compares their positions with points in view space.
        NvStoryboard3DComputeLightUniforms(d.get(), 0, camera, nullptr, &lights);
        SNvStoryboard3DMaterial material;
        material.diffuse = {0.8f, 0.6f, 0.4f};
        material.specular = {0.5f, 0.5f, 0.5f};
        material.ambient = {0.1f, 0.1f, 0.1f};
        material.glossiness = 20;

        CNv3DGeometryCache cache;
        SNv3DVertexBufferDesc mesh;
        CNvMatrix4x4 model;
        // The mesh is to be drawn with the matrix returned beside it; together they must give the
        // sphere of this radius around the origin that HostPhong assumes.
        ASSERT_TRUE(cache.GetSphereMesh(radius, &mesh, &model));
        const CNvMatrix4x4 modelView = camera.view * model;

        SNvStoryboard3DPipelineKey key;
        key.kind = NV_SB3D_PROGRAM_STANDARD_SHADING;
        key.topology = mesh.topology;
        key.cullMode = 2;
        SShadingHeld<CZebGraphicsPipelineState> front{NvStoryboard3DCreatePipeline(c, key)};
        ASSERT_NE(front.p, nullptr);

        SShadingHeld<CZebBuffer> vertexBlock{c->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC,
                                                             kNvSb3DStandardVertexBlockBytes)};
        SShadingHeld<CZebBuffer> signBlock{c->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_STATIC, 4)};
        SShadingHeld<CZebBuffer> fragmentBlock{c->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_STATIC,
                                                               kNvSb3DStandardFragmentBlockBytes)};
        void* data = nullptr;
        SZebUniformWriter writer;
        SZebBufferMapping mapping = MapZebBuffer(vertexBlock.p, 0, kNvSb3DStandardVertexBlockBytes, &data);
        ASSERT_NE(data, nullptr);
        // Given mapped memory, the writer stores straight into the buffer, so there is nothing to
        // free, but the pointer is good only until the unmap.
        writer.Init(data, 0);
        // The normal matrix comes from the whole model-view product, so that it also covers what
        // the mesh's own matrix does to the normals.
        NvStoryboard3DWriteStandardVertexBlock(&writer, modelView, modelView.normalMatrix(), camera.projection,
                                               CNvTransform(), nullptr);
        UnmapZebBuffer(mapping);
        const float one = 1.0f;
        ASSERT_TRUE(signBlock.p->UploadData(0, &one, 4));
        mapping = MapZebBuffer(fragmentBlock.p, 0, kNvSb3DStandardFragmentBlockBytes, &data);
        ASSERT_NE(data, nullptr);
        writer.Init(data, 0);
        NvStoryboard3DWriteStandardFragmentBlock(&writer, material, 1, 1, lights);
        UnmapZebBuffer(mapping);
        // The block contents are committed before the commands that read them are encoded.
        c->CommitBufferUploads();

        // One white texel makes the base colour 1, so the picture shows lighting alone, as the
        // host formula expects.
        auto white = UploadedGpuFrame(manager.Get(), c, Solid(1, 1, {1, 1, 1, 1}), NV_PIXFMT_GPU_RGBA8, false);
        SZebSamplerDesc nearest;
        nearest.minFilter = nearest.magFilter = 1;
        CZebSampler* sampler = c->GetCachedSampler(0, nearest);
        const SZebResourceBinding entries[5] = {
            SZebResourceBinding::InitBuffer(0, 3, vertexBlock.p), SZebResourceBinding::InitBuffer(1, 3, signBlock.p),
            SZebResourceBinding::InitBuffer(3, 3, fragmentBlock.p),
            SZebResourceBinding::InitTexture(4, 2, white->GetTexture(), sampler),
            SZebResourceBinding::InitTexture(5, 2, white->GetTexture(), sampler)};
        SShadingHeld<CZebShaderResourceBindings> bindings{c->CreateShaderResourceBindings(entries, 5)};

        CNvComPtr<INvVideoFrame> output = GpuFrame(manager.Get(), NV_PIXFMT_GPU_RGBA8, SizedGeometry(W, H));
        SZebColorAttachment attachment;
        attachment.Init(output->GetTexture());
        SShadingHeld<CZebGraphicsRenderTarget> target{CZebGraphicsRenderTarget::Create(attachment, nullptr, 0)};
        attachment.Release();
        target.p->colorLoadAction = ZEB_LOAD_CLEAR;
        SNvStoryboard3DSubObjectDraw draw;
        draw.frontPipeline = front.p;
        draw.backPipeline = front.p;
        draw.mesh = &mesh;
        draw.attribMask = 7;
        // The callback holds references to locals, so the draw has to happen in this scope. It
        // ignores its index: the same bindings serve whichever pipeline is in use.
        draw.bind = [&](CZebCommandBuffer* cb, int32_t) { cb->SetShaderResourceBindings(bindings.p); };
        CZebCommandBuffer* cb = c->BeginCommandEncoding(0);
        ASSERT_NE(cb, nullptr);
        cb->BeginGraphicsPass(target.p, 0);
        cb->SetViewport({0, 0, float(W), float(H), 0, 1});
        EXPECT_TRUE(NvStoryboard3DDrawSubObject(cb, draw));
        cb->EndGraphicsPass();
        c->EndCommandEncoding();
        const SPicture got = ReadBack(c, output.Get());
        sampler->Release();

        int sampled = 0, failures = 0;
        // Both axes are sampled at 4, 9 and so on to 59, twelve values each, so 144 pixels at
        // most.
        for (int y = 4; y < H; y += 5) {
            for (int x = 4; x < W; x += 5) {
                const SRgba want = HostPhong(radius, material, camera, lights, W, H, x, y);
                // Pixels at the rim mix sphere and background: compare well inside only.
                const SRgba inside = HostPhong(radius * 0.97f, material, camera, lights, W, H, x, y);
                // Alpha differs where the ray hits the radius of 300 but misses 291. Pixels that
                // miss both spheres stay in and are compared with transparent black, which the
                // cleared background has to be.
                if (want.a != inside.a)
                    continue;
                ++sampled;
                // Every mismatch is counted, but just the first six are printed.
                for (int ch = 0; ch < 4; ++ch)
                    if (std::abs(got.at(x, y)[ch] - want[ch]) > 0.03 && failures++ < 6)
                        ADD_FAILURE() << "pixel " << x << "," << y << " channel " << ch << ": got "
                                      << got.at(x, y)[ch] << " want " << want[ch];
            }
        }
        EXPECT_EQ(failures, 0);
        // More than 100 of the 144 grid points must remain once the rim is dropped, or the
        // comparison would prove little.
        EXPECT_GT(sampled, 100);
        // The frames are let go before the allocator is shut down.
        output.Reset();
        white.Reset();
        manager->gpuAllocator->Shutdown();
    });
}

} // namespace

// Drawing 3D storyboard layers on the GL backend: a plane showing the input under the default
// camera reproduces the input; turned half round it shows nothing unless its back is drawn, and
// then shows the input mirrored (the mirrored model-view swaps the two pipelines); a layer blends
// over the scene as its blending mode says.

#include "engine/render/abstraction/zeb_buffer_upload_manager.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/storyboard/nv_3d_geometry_cache.h"
#include "engine/storyboard/nv_storyboard3d_camera.h"
#include "engine/storyboard/nv_storyboard3d_description.h"
#include "engine/storyboard/nv_storyboard3d_layer_draw.h"
#include "engine/storyboard/nv_storyboard3d_programs.h"
#include "tests/engine/effects/gpu_image_effect_test_support.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <QXmlStreamReader>

#include <memory>

using namespace vantrel::test;

namespace {

// Indexed by 2 for the lower half plus 1 for the right half, so red, green, blue and white stand
// top left, top right, bottom left and bottom right.
const SRgba kSb3DQuadrant[4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};

SPicture Sb3DQuadrants(int w, int h)
{
    SPicture p = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.at(x, y) = kSb3DQuadrant[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
    return p;
}

// Owns one reference and gives it back at the end of the scope, also when creation returned null.
// A copy would release the same reference twice, so the holders are initialised in place and not
// passed around.
template <typename T> struct SReleased
{
    T* p = nullptr;
    ~SReleased()
    {
        if (p)
            p->Release();
    }
};

// Draws the first layer of the scene on a 1280 × 720 plane into a w × h output cleared to the
// background, with the scene's camera and the layer's blending mode (or blendingMode when it is
// not −1); the picture read back top row first.
SPicture DrawPlaneScene(CZebContext* c, CFakeResourceManager* m, INvVideoFrame* input, const QString& layerXml, int w,
                        int h, const SRgba& background = {}, int32_t blendingMode = -1)
{
    CNvStoryboard3DParseContext parse;
    QXmlStreamReader reader(QString("<storyboard3d><objectTable><camera id=\"c\"/>%1</objectTable></storyboard3d>")
                                .arg(layerXml));
    // Moves the reader onto the storyboard3d element, which is where Parse is handed it.
    reader.readNextStartElement();
    std::unique_ptr<CNvStoryboard3DDescription> d(CNvStoryboard3DDescription::Parse(&parse, &reader, -1, false));
    EXPECT_FALSE(d->IsInvalid());
    const double aspect = double(w) / h;
    // Transforms are evaluated before the camera is set up and before WorldTransform() is read
    // below. The aspect is that of the output, 16:9 in these tests, the same as the 1280 × 720
    // plane, which is why the plane can fill the frame exactly.
    d->EvaluateTransforms(0, aspect, nullptr);
    SNvStoryboard3DCameraState camera;
    NvStoryboard3DSetupSceneCamera(d.get(), aspect, 0, QVector3D(0, 1, 0), nullptr, &camera);
    CNvStoryboard3DLayer* layer = d->Layers()[0];

    CNv3DGeometryCache cache;
    SNv3DVertexBufferDesc mesh;
    CNvMatrix4x4 meshMatrix;
    EXPECT_TRUE(cache.GetPlaneMesh(1280, 720, true, &mesh, &meshMatrix));
    // The mesh matrix stands on the right, so it acts on the vertices first and the layer's own
    // transform follows. The same product serves the vertex block and the mirroring test, which
    // keeps the chosen pipeline in step with what is drawn.
    const CNvMatrix4x4 model = layer->WorldTransform() * meshMatrix;

    SNvStoryboard3DPipelineKey key;
    key.topology = mesh.topology;
    key.vertexStride = mesh.vertexStride;
    // The two pipelines differ in cull mode alone: 2 for the front one, 1 for the back one. The
    // rest of the key, blending included, is shared.
    key.cullMode = 2;
    // −1 stands for the layer's own mode, which lets a test force a number that no layer name
    // gives.
    key.blendId = NvStoryboard3DBlendId(blendingMode == -1 ? layer->blendingMode : blendingMode);
    SReleased<CZebGraphicsPipelineState> front{NvStoryboard3DCreatePipeline(c, key)};
    key.cullMode = 1;
    SReleased<CZebGraphicsPipelineState> back{NvStoryboard3DCreatePipeline(c, key)};
    EXPECT_TRUE(front.p && back.p);

    // The sizes 112 and 20 are repeated in the mapping calls below and have to change together
    // with them.
    SReleased<CZebBuffer> vertexBlock{c->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, 112)};
    SReleased<CZebBuffer> fragmentBlock{c->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_STATIC, 20)};
    void* data = nullptr;
    SZebBufferMapping mapping = MapZebBuffer(vertexBlock.p, 0, 112, &data);
    SZebUniformWriter writer;
    writer.Init(data, 0);
    // The texture matrix depends on the row order of the input, so that top-down and bottom-up
    // frames both come out upright.
    NvStoryboard3DWriteNoShadingVertexBlock(&writer, camera.viewProjection * model,
                                            NvStoryboard3DTexCoordMatrix(input->GetTexture()->IsBottomUp()), nullptr);
    UnmapZebBuffer(mapping);
    mapping = MapZebBuffer(fragmentBlock.p, 0, 20, &data);
    // The writer is pointed at the second buffer's memory; without this it would go on writing
    // through the first mapping, which has just been closed.
    writer.Init(data, 0);
    // White and 1 leave the sampled colours as they are, which the comparisons with the input rely
    // on.
    const float white[4] = {1, 1, 1, 1};
    NvStoryboard3DWriteNoShadingFragmentBlock(&writer, white, 1);
    UnmapZebBuffer(mapping);
    // Both blocks are written and unmapped by now; their contents are committed before the
    // commands that use them are encoded.
    c->CommitBufferUploads();

    SZebSamplerDesc linear;
    linear.minFilter = linear.magFilter = 2;
    CZebSampler* sampler = c->GetCachedSampler(0, linear);
    const SZebResourceBinding entries[3] = {
        SZebResourceBinding::InitBuffer(0, 3, vertexBlock.p), SZebResourceBinding::InitBuffer(1, 3, fragmentBlock.p),
        SZebResourceBinding::InitTexture(2, 2, input->GetTexture(), sampler)};
    SReleased<CZebShaderResourceBindings> bindings{c->CreateShaderResourceBindings(entries, 3)};

    CNvComPtr<INvVideoFrame> output = GpuFrame(m, NV_PIXFMT_GPU_RGBA8, SizedGeometry(w, h));
    SZebColorAttachment attachment;
    attachment.Init(output->GetTexture());
    SReleased<CZebGraphicsRenderTarget> target{CZebGraphicsRenderTarget::Create(attachment, nullptr, 0)};
    // The target has been created from the attachment by now, so the attachment can let go of what
    // it holds.
    attachment.Release();
    // Pixels the layer does not cover keep the background. With the default background that is
    // transparent black, the picture expected when nothing is drawn.
    target.p->colorLoadAction = ZEB_LOAD_CLEAR;
    for (int ch = 0; ch < 4; ++ch)
        target.p->clearColor[ch] = float(background[ch]);

    SNvStoryboard3DSubObjectDraw draw;
    draw.frontPipeline = front.p;
    draw.backPipeline = back.p;
    draw.mesh = &mesh;
    draw.attribMask = 3;
    // Taken from the view and model matrices, without the projection.
    draw.mirrored = NvStoryboard3DIsMirrored(camera.view * model);
    draw.drawFront = layer->drawFront;
    draw.drawBack = layer->drawBack;
    // Captures bindings by reference, so the bindings have to outlive the draw call; they are
    // released when the function returns.
    draw.bind = [&](CZebCommandBuffer* cb, int32_t) { cb->SetShaderResourceBindings(bindings.p); };
    CZebCommandBuffer* cb = c->BeginCommandEncoding(0);
    EXPECT_NE(cb, nullptr);
    cb->BeginGraphicsPass(target.p, 0);
    cb->SetViewport({0, 0, float(w), float(h), 0, 1});
    // Expected true even for a layer turned away from the camera: having its faces culled does not
    // count as a failed draw.
    EXPECT_TRUE(NvStoryboard3DDrawSubObject(cb, draw));
    cb->EndGraphicsPass();
    c->EndCommandEncoding();
    // Held as a plain pointer, unlike the SReleased objects around it, so its reference is given
    // back by hand.
    sampler->Release();
    // The picture is read after the encoding has ended and while the output and the pipelines are
    // still held; the holders release them on the way out.
    return ReadBack(c, output.Get());
}

// Pixels away from the quadrant borders and the frame edge, where sub-pixel placement matters.
int CompareAwayFromEdges(const SPicture& got, const SPicture& want)
{
    int failures = 0;
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x) {
            // The nearest of the two edges and the middle line counts. A 32 × 18 picture loses
            // seven columns and seven rows, which leaves 25 × 11 = 275 pixels to compare.
            const int dx = std::min({x, got.width - 1 - x, std::abs(x - got.width / 2)});
            const int dy = std::min({y, got.height - 1 - y, std::abs(y - got.height / 2)});
            if (dx < 2 || dy < 2)
                continue;
            // Returns every value more than 0.02 off in the count, about five 8-bit steps, but
            // describes just the first six.
            for (int ch = 0; ch < 4; ++ch)
                if (std::abs(got.at(x, y)[ch] - want.at(x, y)[ch]) > 0.02 && failures++ < 6)
                    ADD_FAILURE() << "pixel " << x << "," << y << " channel " << ch << ": got " << got.at(x, y)[ch]
                                  << " want " << want.at(x, y)[ch];
        }
    return failures;
}

// Column x takes column width − 1 − x, so the upper half reads green, red and the lower half
// white, blue.
SPicture Mirrored(const SPicture& p)
{
    SPicture out = p;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            out.at(x, y) = p.at(p.width - 1 - x, y);
    return out;
}

TEST(Storyboard3DLayerDrawGl, PlaneUnderTheDefaultCameraShowsTheInput)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        auto manager = GpuEffectManager();
        const int W = 64, H = 36;
        const SPicture picture = Sb3DQuadrants(W, H);
        const char* plane = "<layer id=\"l\" geometryType=\"plane\"/>";
        const char* turned = "<layer id=\"l\" geometryType=\"plane\"><paramSet><param name=\"rotY\" value=\"180\"/>"
                             "</paramSet></layer>";
        // The front is switched off here, so the picture can come from the back pipeline alone.
        const char* turnedTwoSided = "<layer id=\"l\" geometryType=\"plane\" drawBack=\"true\" drawFront=\"false\">"
                                     "<paramSet><param name=\"rotY\" value=\"180\"/></paramSet></layer>";
        // Scaled by −1 the front side still faces the camera but winds clockwise on screen: only the
        // swapped pipelines draw it.
        const char* flipped = "<layer id=\"l\" geometryType=\"plane\"><paramSet><param name=\"scaleX\" value=\"-1\"/>"
                              "</paramSet></layer>";
        // The expected pictures are the same for both row orders, so a wrong texture matrix fails
        // one of the two rounds.
        for (bool bottomUp : {false, true}) {
            SCOPED_TRACE(bottomUp ? "bottom-up input" : "top-down input");
            auto input = UploadedGpuFrame(manager.Get(), c, picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
            EXPECT_EQ(CompareAwayFromEdges(DrawPlaneScene(c, manager.Get(), input.Get(), plane, W, H), picture), 0);
            EXPECT_EQ(CompareAwayFromEdges(DrawPlaneScene(c, manager.Get(), input.Get(), turned, W, H),
                                           Solid(W, H, {0, 0, 0, 0})),
                      0)
                << "the back of a one-sided layer is not drawn";
            EXPECT_EQ(CompareAwayFromEdges(DrawPlaneScene(c, manager.Get(), input.Get(), turnedTwoSided, W, H),
                                           Mirrored(picture)),
                      0);
            // The same picture as the turned layer gives, reached another way: there the back is
            // drawn without mirroring, here the front is drawn with it. Without the swap the front
            // would be culled and the frame would stay transparent.
            EXPECT_EQ(CompareAwayFromEdges(DrawPlaneScene(c, manager.Get(), input.Get(), flipped, W, H),
                                           Mirrored(picture)),
                      0)
                << "a mirrored layer swaps its pipelines";
        }
        manager->gpuAllocator->Shutdown();
    });
}

// Each blending mode a layer names draws the layer over what the scene holds with that blending:
// a half-transparent colour (premultiplied) over an opaque background gives, channel by channel,
// the result of the blend the mode is named after. A mode out of range logs and draws the layer's
// colour as it is, without blending.
TEST(Storyboard3DLayerDrawGl, EachBlendingModeBlendsTheLayerOverTheSceneAsItsNameSays)
{
    VANTREL_REQUIRE_GL();
    // With these values the red channel alone tells the modes apart: 0.65 normal, 0.45 multiply,
    // 0.1 subtract, 0.7 screen, 0.9 add, 0.5 exclusion. The closest two are 0.05 apart, more than
    // the tolerance of 0.02. The clamps in subtract and add are not reached.
    const SRgba layerColour{0.4, 0.1, 0.1, 0.5};
    const SRgba background{0.5, 0.8, 0.2, 1};
    using Blend = double (*)(double s, double d, double sourceAlpha);
    const struct
    {
        const char* name;
        Blend blend;
    } modes[] = {
        {"normal", [](double s, double d, double a) { return s + d * (1 - a); }},
        {"multiply", [](double s, double d, double a) { return s * d + d * (1 - a); }},
        {"subtract", [](double s, double d, double) { return std::max(d - s, 0.0); }},
        {"screen", [](double s, double d, double) { return s + d * (1 - s); }},
        {"add", [](double s, double d, double) { return std::min(s + d, 1.0); }},
        {"exclusion", [](double s, double d, double) { return s * (1 - d) + d * (1 - s); }},
    };
    OnRenderThread([&](CZebContext* c) {
        auto manager = GpuEffectManager();
        const int W = 32, H = 18;
        auto input = UploadedGpuFrame(manager.Get(), c, Solid(W, H, layerColour), NV_PIXFMT_GPU_RGBA8, false);
        for (const auto& mode : modes) {
            SCOPED_TRACE(mode.name);
            SRgba want;
            for (int ch = 0; ch < 3; ++ch)
                want[ch] = mode.blend(layerColour[ch], background[ch], layerColour.a);
            // Alpha follows the normal rule whatever the mode: 0.5 + 1 × (1 − 0.5) = 1, so the
            // opaque background stays opaque.
            want.a = layerColour.a + background.a * (1 - layerColour.a);
            const QString layer =
                QString("<layer id=\"l\" geometryType=\"plane\" blendingMode=\"%1\"/>").arg(mode.name);
            EXPECT_EQ(
                CompareAwayFromEdges(DrawPlaneScene(c, manager.Get(), input.Get(), layer, W, H, background),
                                     Solid(W, H, want)),
                0);
        }
        // Capturing starts before the draw, because the message is written while the pipelines are
        // being made or used.
        CapturedStderr err;
        const SPicture unblended = DrawPlaneScene(
            c, manager.Get(), input.Get(), "<layer id=\"l\" geometryType=\"plane\"/>", W, H, background, 6);
        EXPECT_NE(err.Take().indexOf("Can't support blend mode type = 6 in storyboard3d."), -1);
        // The red stays 0.4 and the alpha 0.5. Normal blending would have given 0.65 and 1, so
        // falling back to it would be noticed.
        EXPECT_EQ(CompareAwayFromEdges(unblended, Solid(W, H, layerColour)), 0);
        manager->gpuAllocator->Shutdown();
    });
}

// Plain matrix arithmetic, so it needs neither GL nor the render thread.
TEST(Storyboard3DLayerDraw, MirroringAndTextureFlip)
{
    CNvMatrix4x4 m;
    EXPECT_FALSE(NvStoryboard3DIsMirrored(m));
    m.scale(-1, 1, 1);
    EXPECT_TRUE(NvStoryboard3DIsMirrored(m));
    // The scalings accumulate in m: after this one both x and y are negated, which amounts to a
    // half turn in the plane.
    m.scale(1, -1, 1);
    EXPECT_FALSE(NvStoryboard3DIsMirrored(m)) << "two mirrorings cancel";
    CNvMatrix4x4 turned;
    // Half a turn about y negates x and z together. A test that looked at the sign of x alone
    // would wrongly call it mirrored.
    turned.rotate(180, 0, 1, 0);
    EXPECT_FALSE(NvStoryboard3DIsMirrored(turned)) << "a rotation turns the back round, it does not mirror";

    float u = 0, v = 0;
    // A bottom-up texture keeps its coordinates, a top-down one gets v replaced by 1 − v, so 0.25
    // becomes 0.75 while u is untouched. Both numbers are exact in binary, which allows comparing
    // for equality.
    NvStoryboard3DTexCoordMatrix(true).map(0.25f, 0.25f, &u, &v);
    EXPECT_EQ(std::make_pair(u, v), std::make_pair(0.25f, 0.25f));
    NvStoryboard3DTexCoordMatrix(false).map(0.25f, 0.25f, &u, &v);
    EXPECT_EQ(std::make_pair(u, v), std::make_pair(0.25f, 0.75f));
}

} // namespace

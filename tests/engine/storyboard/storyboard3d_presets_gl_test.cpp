// The built-in 3D transitions embedded under ":/appfx/storyboard/transition/": every scene (with its
// aspect forms) reads without a message into a valid two-input scene of the promised shape, with the
// models it loads present beside it, small and readable; on GL each one starts on the first input
// and ends on the second exactly, and between them moves the two pictures as its name says.

#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/storyboard/nv_3d_basic_geometry.h"
#include "engine/storyboard/nv_geo_reader.h"
#include "engine/storyboard/nv_storyboard3d_description.h"
#include "engine/storyboard/nv_storyboard3d_effect.h"
#include "engine/storyboard/nv_storyboard3d_object.h"
#include "engine/storyboard/nv_storyboard_effect.h"
#include "engine/storyboard/nv_storyboard_effect_element.h"
#include "tests/engine/effects/gpu_image_effect_test_support.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/gl_test_environment.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <cmath>
#include <functional>
#include <memory>
#include <set>

using namespace vantrel::test;

// Named, so that helpers sharing a name with a neighbour's stay apart in a batched build.
namespace storyboard3d_presets_test {

struct SPreset3D
{
    const char* folder;
    bool zBuffer;
    size_t layers;
};
const SPreset3D kPresets[] = {{"swap", true, 2}, {"turning", false, 2}, {"pushbottomright", true, 4}};
const char* const kSuffixes[] = {"", "1v1", "9v16", "4v3", "3v4", "18v9", "9v18"};

QString SceneDocument(const char* folder, const char* suffix = "")
{
    return QString(":/appfx/storyboard/transition/%1/transition3d%2.xml").arg(folder, suffix);
}

struct SSceneDeleter
{
    void operator()(CNvStoryboard3DDescription* d) const { delete d; }
};
using ScenePtr = std::unique_ptr<CNvStoryboard3DDescription, SSceneDeleter>;

ScenePtr ParseScene(CNvStoryboard3DParseContext* context, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    QXmlStreamReader reader(&file);
    while (!reader.atEnd() && !(reader.isStartElement() && reader.name() == QLatin1String("storyboard3d")))
        reader.readNext();
    if (reader.atEnd())
        return nullptr;
    return ScenePtr(CNvStoryboard3DDescription::Parse(context, &reader, 1000, true));
}

TEST(Storyboard3DPresets, EverySceneReadsWithItsModels)
{
    NvRegisterStoryboardEffects();
    CNvStoryboard3DParseContext context;
    int scenes = 0;
    for (const SPreset3D& preset : kPresets)
        for (const char* suffix : kSuffixes) {
            const QString path = SceneDocument(preset.folder, suffix);
            SCOPED_TRACE(path.toStdString());
            CapturedStderr err;
            ScenePtr scene = ParseScene(&context, path);
            EXPECT_EQ(QString::fromUtf8(err.Take()), QString());
            ASSERT_TRUE(scene) << "missing from the embedded presets";
            ++scenes;
            EXPECT_FALSE(scene->IsInvalid());
            EXPECT_EQ(scene->SceneHeight(), 720);
            EXPECT_EQ(scene->Duration(), 1000);
            EXPECT_EQ(scene->ZBuffer(), preset.zBuffer);
            ASSERT_EQ(scene->Layers().size(), preset.layers);
            std::set<int32_t> inputs;
            for (CNvStoryboard3DLayer* layer : scene->Layers()) {
                EXPECT_EQ(layer->geometryType, NV_3D_GEOMETRY_CUSTOM);
                ASSERT_NE(layer->imageSource, nullptr) << layer->Id().toStdString();
                inputs.insert(layer->imageSource->kind);
                const QString model = QFileInfo(path).path() + "/" +
                                      layer->GeometryParamSet()->GetStringParam(QStringLiteral("modelFile"), 0, nullptr);
                SCOPED_TRACE(model.toStdString());
                EXPECT_LT(QFileInfo(model).size(), 20 * 1024);
                std::vector<CNv3DGeometryCustom*> meshes;
                EXPECT_TRUE(ReadGeometryFile(model, &meshes));
                EXPECT_EQ(meshes.size(), 1u);
                for (auto* mesh : meshes) {
                    EXPECT_TRUE(mesh->IsIndexed());
                    EXPECT_EQ(mesh->AttribFlags(), 3u) << "positions and texture coordinates";
                    delete mesh;
                }
            }
            EXPECT_EQ(inputs, (std::set<int32_t>{NV_SB3D_SOURCE_INPUT1, NV_SB3D_SOURCE_INPUT2}));
        }
    EXPECT_EQ(scenes, 3 * 7);
}

// --- on GL -----------------------------------------------------------------------------------------

// Each input has four colours of its own, so every drawn pixel tells which input it shows.
const SRgba kFromColours[4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};
const SRgba kToColours[4] = {{0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 0, 1}, {0.5, 0.5, 0.5, 1}};

SPicture Quadrants(int w, int h, const SRgba (&colours)[4])
{
    SPicture p = Solid(w, h, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.at(x, y) = colours[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
    return p;
}

bool Near(const SRgba& a, const SRgba& b, double tolerance)
{
    for (int ch = 0; ch < 3; ++ch)
        if (!(std::fabs(a[ch] - b[ch]) <= tolerance))
            return false;
    return true;
}

// Where each input shows in a frame: the share of pixels of its colours and their mean position.
struct SCoverage
{
    double from = 0, to = 0, black = 0;
    double fromX = 0, fromY = 0, toX = 0, toY = 0; // in 0..1, y down
};

SCoverage Cover(const SPicture& p)
{
    SCoverage c;
    const double n = double(p.width) * p.height;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const SRgba& px = p.at(x, y);
            auto any = [&](const SRgba(&colours)[4]) {
                for (const SRgba& k : colours)
                    if (Near(px, k, 0.04))
                        return true;
                return false;
            };
            if (any(kFromColours)) {
                c.from += 1;
                c.fromX += (x + 0.5) / p.width;
                c.fromY += (y + 0.5) / p.height;
            } else if (any(kToColours)) {
                c.to += 1;
                c.toX += (x + 0.5) / p.width;
                c.toY += (y + 0.5) / p.height;
            } else if (Near(px, {0, 0, 0, 1}, 0.04)) {
                c.black += 1;
            }
        }
    if (c.from > 0) {
        c.fromX /= c.from;
        c.fromY /= c.from;
    }
    if (c.to > 0) {
        c.toX /= c.to;
        c.toY /= c.to;
    }
    c.from /= n;
    c.to /= n;
    c.black /= n;
    return c;
}

// Pixels away from the quadrant borders and the frame's edge (where filtering mixes colours) that
// differ from the wanted picture.
int OffInterior(const SPicture& got, const SPicture& want)
{
    int off = 0;
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x) {
            const int dx = std::min({x, got.width - 1 - x, std::abs(x - got.width / 2)});
            const int dy = std::min({y, got.height - 1 - y, std::abs(y - got.height / 2)});
            if (dx >= 2 && dy >= 2 && !Near(got.at(x, y), want.at(x, y), 0.03) && off++ < 4)
                ADD_FAILURE() << "pixel " << x << "," << y << ": got " << got.at(x, y).r << " " << got.at(x, y).g
                              << " " << got.at(x, y).b;
        }
    return off;
}

struct SMiddleCheck
{
    double time;
    std::function<void(const SCoverage&)> check;
};

struct SPresetRender
{
    const char* folder;
    std::vector<SMiddleCheck> middles;
};

TEST(Storyboard3DPresetsGl, EachStartsOnTheFirstInputAndEndsOnTheSecond)
{
    VANTREL_REQUIRE_GL();
    NvRegisterStoryboardEffects();
    const SPresetRender presets[] = {
        {"swap",
         {{500,
           [](const SCoverage& c) {
               // Side by side, pushed back: the first on the left, the second on the right.
               EXPECT_GT(c.from, 0.1);
               EXPECT_GT(c.to, 0.1);
               EXPECT_GT(c.black, 0.1);
               EXPECT_LT(c.fromX, 0.4);
               EXPECT_GT(c.toX, 0.6);
           }},
          {250,
           [](const SCoverage& c) {
               // The first still in front and larger than the second behind it.
               EXPECT_GT(c.from, c.to);
               EXPECT_GT(c.to, 0.02);
           }}}},
        {"turning",
         {{250,
           [](const SCoverage& c) {
               // The box backing away and turning: its first face narrower than the frame, the
               // second not yet turned towards the camera.
               EXPECT_GT(c.from, 0.3);
               EXPECT_LT(c.from, 0.95);
               EXPECT_LT(c.to, c.from);
               EXPECT_GT(c.black, 0.05);
           }},
          {500,
           [](const SCoverage& c) {
               // Half way round: both faces, the first on the left.
               EXPECT_GT(c.from, 0.1);
               EXPECT_GT(c.to, 0.1);
               EXPECT_GT(c.black, 0.1);
               EXPECT_LT(c.fromX, c.toX);
           }},
          {750, [](const SCoverage& c) { EXPECT_GT(c.to, c.from); }}}},
        {"pushbottomright",
         {{500,
           [](const SCoverage& c) {
               // The second comes in from the upper left, the first leaves to the lower right.
               EXPECT_GT(c.from, 0.02);
               EXPECT_GT(c.to, 0.02);
               EXPECT_GT(c.fromX, c.toX);
               EXPECT_GT(c.fromY, c.toY);
           }}}},
    };
    OnRenderThread([&](CZebContext* c) {
        auto manager = GpuEffectManager();
        const int W = 160, H = 90;
        const SPicture from = Quadrants(W, H, kFromColours), to = Quadrants(W, H, kToColours);
        auto first = UploadedGpuFrame(manager.Get(), c, from, NV_PIXFMT_GPU_RGBA8, false);
        auto second = UploadedGpuFrame(manager.Get(), c, to, NV_PIXFMT_GPU_RGBA8, true);
        INvVideoFrame* inputs[2] = {first.Get(), second.Get()};
        for (const SPresetRender& preset : presets) {
            SCOPED_TRACE(preset.folder);
            CNvComPtr<INvVideoEffect> effect;
            CNvComPtr<INvEffectContext> context;
            CNvComPtr<INvEffectSettings> settings;
            ASSERT_EQ(NvCreateStoryboard3DEffect("storyboard3d", manager.Get(), 1, effect.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            ASSERT_EQ(effect->CreateEffectContext(0, context.ReleaseAndGetAddressOf()), NV_NOERROR);
            ASSERT_EQ(effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf()), NV_NOERROR);
            // As the catalogue's preset fixes it.
            settings->SetStringParam(100, SceneDocument(preset.folder));
            auto render = [&](double ms) {
                settings->SetTimes(int64_t(ms * 1000), 0, 1000000);
                effect->UpdateContext(context.Get(), settings.Get(), inputs, 0);
                auto output = GpuFrame(manager.Get(), NV_PIXFMT_GPU_RGBA8, SizedGeometry(W, H));
                FillSentinel(c, output.Get());
                EXPECT_EQ(effect->Render(inputs, 2, output.Get(), settings.Get(), context.Get(), 0), NV_NOERROR);
                return ReadBack(c, output.Get());
            };
            CapturedStderr err;
            EXPECT_EQ(OffInterior(render(0), from), 0) << "starts on the first input";
            EXPECT_EQ(OffInterior(render(1000), to), 0) << "ends on the second input";
            for (const SMiddleCheck& middle : preset.middles) {
                SCOPED_TRACE(middle.time);
                middle.check(Cover(render(middle.time)));
            }
            EXPECT_EQ(QString::fromUtf8(err.Take()), QString());
            context->ReleaseResourcesOnce();
            effect->CleanupRenderer();
        }
        inputs[0] = inputs[1] = nullptr;
        first.Reset();
        second.Reset();
        manager->gpuAllocator->Shutdown();
    });
}

} // namespace storyboard3d_presets_test

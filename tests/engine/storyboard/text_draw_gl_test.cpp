// Storyboard text tracks drawn on GL: "Hello" (DejaVu, outline and shadow) and "世界" (Noto CJK) on
// 8-bit and half-float frames put pixels only inside the text's padded bounds; shadows take their
// colour and offset on both drawing paths; karaoke recolours
// the sung share of a glyph (an opaque fill keeps it opaque, a last-layer karaoke sings only the
// last layer); two rounded backgrounds in one pass keep their own geometry;
// translucent multi-layer looks and filtered texts take the layer-image path (with room for what
// their blurs spread) while a plain look at
// half opacity is drawn glyph by glyph; glyphs are rasterised at the context update, not per frame,
// and an export's frames of unchanged text make their masks once;
// layers follow a caption's glyphs at the pace of its character animation.
// Plus the host-side rules: background image cycling, rounded-rectangle meshes, layer image sizes.

#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_compositor.h"
#include "engine/effects/nv_host_gpu_copier.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/media/frames/nv_video_resolution.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "engine/storyboard/nv_storyboard_description.h"
#include "engine/storyboard/nv_storyboard_effect.h"
#include "engine/storyboard/nv_storyboard_effect_context.h"
#include "engine/storyboard/nv_storyboard_glyph_motion.h"
#include "engine/storyboard/nv_storyboard_renderer.h"
#include "engine/storyboard/nv_storyboard_text_cache.h"
#include "engine/storyboard/nv_storyboard_text_programs.h"
#include "engine/storyboard/nv_storyboard_text_renderer.h"
#include "engine/storyboard/nv_storyboard_text_style.h"
#include "tests/engine/effects/gpu_image_effect_test_support.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/engine/storyboard/storyboard_test_support.h"
#include "tests/support/gl_test_environment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <cmath>

using namespace vantrel::test;

namespace {

struct STextRun
{
    CNvComPtr<INvVideoEffect> effect;
    CNvComPtr<INvEffectContext> context;
    CNvComPtr<INvEffectSettings> settings;

    CNvStoryboard* Storyboard() const { return dynamic_cast<CNvStoryboard*>(effect.Get()); }
    CNvStoryboardTextRenderer* Text() const { return Storyboard() ? Storyboard()->TextRenderer() : nullptr; }
};

STextRun MakeRun(CFakeResourceManager* manager, const QString& xml, int64_t nowUs = 0)
{
    STextRun run;
    EXPECT_EQ(NvCreateStoryboardEffect("storyboard", manager, 1, run.effect.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    EXPECT_EQ(run.effect->CreateEffectContext(1, run.context.ReleaseAndGetAddressOf()), NV_NOERROR);
    EXPECT_EQ(run.effect->CreateEffectSettings(run.settings.ReleaseAndGetAddressOf()), NV_NOERROR);
    run.settings->SetTimes(nowUs, 0, 1000000);
    run.settings->SetStringParam(110, xml);
    run.settings->SetStringParam(120, ":/");
    run.settings->SetBoolParam(300, true); // start from a transparent picture
    return run;
}

// The engine services text needs: glyph masks are uploaded through the host copier, and layer
// images of blend kinds the programs do not do go through the compositor.
CNvComPtr<CFakeResourceManager> TextManager()
{
    auto manager = GpuEffectManager();
    EXPECT_EQ(NvCreateGpuCompositor("gpu_compositor", manager.Get(), 1,
                                    manager->compositor.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    EXPECT_EQ(NvCreateHostGPUCopier("host_gpu_copier", manager.Get(), 1,
                                    manager->hostGpuCopier.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    return manager;
}

void ShutDown(CFakeResourceManager* manager)
{
    manager->compositor.Reset();
    manager->hostGpuCopier.Reset();
    manager->gpuAllocator->Shutdown();
}

void Finish(STextRun* run)
{
    run->context->ReleaseResourcesOnce();
    run->effect->CleanupRenderer();
    run->context.Reset();
    run->settings.Reset();
    run->effect.Reset();
}

SPicture RenderText(CFakeResourceManager* manager, CZebContext* c, STextRun* run, int32_t format, int w,
                    int h)
{
    auto input = UploadedGpuFrame(manager, c, Solid(w, h, {0, 0, 0, 0}), format, false);
    auto output = GpuFrame(manager, format, SizedGeometry(w, h));
    FillSentinel(c, output.Get());
    INvVideoFrame* inputs[1] = {input.Get()};
    EXPECT_EQ(run->effect->Render(inputs, 1, output.Get(), run->settings.Get(), run->context.Get(), 0),
              NV_NOERROR);
    return ReadBack(c, output.Get());
}

// The text's padded bounds (glyphs with their outline reach, the shadow moved and feathered) in
// output pixels {left, top, right, bottom}, y down, for a scene of the output's size.
CNvRectF PixelBounds(const QString& xml, int w, int h)
{
    CNvStoryboardParseContext parse;
    DescriptionPtr d = ParseDescriptionText(&parse, xml);
    CNvStoryboardTextCache cache;
    cache.Refresh(d.get(), nullptr, SNvStoryboardTextScale(), ":/", nullptr, nullptr);
    const SNvStoryboardTrack* track = d->textTracks.at(0);
    const SNvStoryboardTextStyle& s = *track->textStyle;
    CNvStoryboardTextEntry* entry = cache.Find(track->source, s, SNvStoryboardTextScale(), ":/");
    if (!entry)
        return CNvRectF();
    CNvStoryboardTextTransform t;
    t.Init(s, 256, entry->layoutRect);
    CNvRectF r = t.MapRectCorners(entry->boundingRect);
    const float px = entry->Render()->maxPaddingX, py = entry->Render()->maxPaddingY;
    r = CNvRectF(r.left - px, r.top + py, r.right + px, r.bottom - py);
    if (s.drawShadow) {
        const float f = s.shadowFeather;
        r = r.united(CNvRectF(r.left - f + s.shadowOffsetX, r.top + f + s.shadowOffsetY,
                              r.right + f + s.shadowOffsetX, r.bottom - f + s.shadowOffsetY));
    }
    return CNvRectF(r.left + w / 2.0f, h / 2.0f - r.top, r.right + w / 2.0f, h / 2.0f - r.bottom);
}

struct SCoverage
{
    int inside = 0;
    int outside = 0;
};

SCoverage Count(const SPicture& p, const CNvRectF& b, float margin)
{
    SCoverage c;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            if (!(p.at(x, y).a > 0.02))
                continue;
            const bool in = x + 1 >= b.left - margin && x <= b.right + margin && y + 1 >= b.top - margin &&
                            y <= b.bottom + margin;
            in ? ++c.inside : ++c.outside;
        }
    return c;
}

} // namespace

TEST(StoryboardTextDrawGl, GlyphPixelsStayInsideThePaddedBounds)
{
    VANTREL_REQUIRE_GL();
    const int w = 480, h = 270;
    const QString scene = QString("sceneWidth=\"%1\" sceneHeight=\"%2\"").arg(w).arg(h);
    const QString texts[2] = {
        Scene("<textTrack source=\"Hello\" height=\"72\" fontFamily=\"DejaVu Sans\" clipDuration=\"1000\" "
              "drawOutline=\"1\" outlineWidth=\"4\" outlineColor=\"1,0,0,1\" drawShadow=\"1\" "
              "shadowOffsetX=\"8\" shadowOffsetY=\"-8\" shadowFeather=\"3\" shadowColor=\"0,0,0,0.8\"/>",
              scene),
        Scene(QString::fromUtf8("<textTrack source=\"世界\" height=\"72\" fontFamily=\"Noto Sans CJK SC\" "
                                "clipDuration=\"1000\" posX=\"-60\" posY=\"40\" color=\"0,1,0,1\"/>"),
              scene)};
    OnRenderThread([&](CZebContext* c) {
        auto manager = TextManager();
        for (const QString& xml : texts)
            for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
                SCOPED_TRACE(format);
                SCOPED_TRACE(xml.toStdString());
                const CNvRectF bounds = PixelBounds(xml, w, h);
                ASSERT_LT(bounds.left, bounds.right);
                ASSERT_LT(bounds.top, bounds.bottom);
                STextRun run = MakeRun(manager.Get(), xml);
                const SPicture got = RenderText(manager.Get(), c, &run, format, w, h);
                const SCoverage coverage = Count(got, bounds, 1.5f);
                EXPECT_GT(coverage.inside, 400);
                EXPECT_EQ(coverage.outside, 0);
                // The body colour shows: white letters for "Hello", green ones for "世界".
                int body = 0;
                for (const SRgba& px : got.px)
                    if (px.a > 0.95 && px.g > 0.9 && (xml.contains("Hello") ? px.r > 0.9 : px.r < 0.1))
                        ++body;
                EXPECT_GT(body, 100);
                Finish(&run);
            }
        ShutDown(manager.Get());
    });
}

TEST(StoryboardTextDrawGl, KaraokeRecoloursTheSungShare)
{
    VANTREL_REQUIRE_GL();
    const int w = 320, h = 240;
    // One glyph over the whole clip: at 400 ms of 1000 the left 40 % of its quad is sung.
    const QString xml =
        Scene("<textTrack source=\"H\" height=\"160\" fontFamily=\"DejaVu Sans\" clipDuration=\"1000\" "
              "hasKaraoke=\"1\" color=\"1,1,1,1\" secondaryColor=\"0,0,1,1\"/>",
              "sceneWidth=\"320\" sceneHeight=\"240\"");
    OnRenderThread([&](CZebContext* c) {
        auto manager = TextManager();
        STextRun run = MakeRun(manager.Get(), xml, 400000);
        const SPicture got = RenderText(manager.Get(), c, &run, NV_PIXFMT_GPU_RGBA8, w, h);
        // The glyph quad in pixels, from the prepared text.
        CNvStoryboardParseContext parse;
        DescriptionPtr d = ParseDescriptionText(&parse, xml);
        CNvStoryboardTextCache cache;
        cache.Refresh(d.get(), nullptr, SNvStoryboardTextScale(), ":/", nullptr, nullptr);
        const SNvStoryboardTextStyle& s = *d->textTracks.at(0)->textStyle;
        CNvStoryboardTextEntry* entry = cache.Find("H", s, SNvStoryboardTextScale(), ":/");
        ASSERT_NE(entry, nullptr);
        SNvGlyphLayerBounds b;
        entry->glyphCache->ComputeLayerBounds({0, 0}, 0, false, &b);
        ASSERT_EQ(b.layers.size(), 1u);
        CNvStoryboardTextTransform t;
        t.Init(s, 256, entry->layoutRect);
        const CNvRectF quad = t.MapRectCorners(b.layers[0]);
        const float split = quad.left + 0.4f * (quad.right - quad.left) + w / 2.0f;
        int sung = 0, unsung = 0, wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const SRgba& px = got.at(x, y);
                if (px.a < 0.95)
                    continue;
                const bool blue = px.b > 0.9 && px.r < 0.1 && px.g < 0.1;
                const bool white = px.r > 0.9 && px.g > 0.9 && px.b > 0.9;
                if (x + 1 < split - 1)
                    blue ? ++sung : ++wrong;
                else if (x > split + 1)
                    white ? ++unsung : ++wrong;
            }
        EXPECT_GT(sung, 300);
        EXPECT_GT(unsung, 300);
        EXPECT_EQ(wrong, 0);
        Finish(&run);
        ShutDown(manager.Get());
    });
}

// A shadow is the glyphs' coverage in the shadow colour, moved by the shadow offset (scene units,
// y up) and drawn under the text, whether the text goes straight onto the frame or through a
// layer image faded as a whole.
TEST(StoryboardTextDrawGl, ShadowsTakeTheirColourAndOffset)
{
    VANTREL_REQUIRE_GL();
    const int w = 320, h = 240, dx = 24, dy = 24;
    const auto text = [&](const QString& attrs, const QString& children) {
        return Scene(QString("<textTrack source=\"H\" height=\"120\" fontFamily=\"DejaVu Sans\" "
                             "clipDuration=\"1000\" color=\"0,1,0,1\" drawShadow=\"1\" "
                             "shadowColor=\"1,0,0,1\" shadowOffsetX=\"%1\" shadowOffsetY=\"%2\" "
                             "shadowFeather=\"0\" %3>%4</textTrack>")
                         .arg(dx)
                         .arg(-dy)
                         .arg(attrs, children),
                     "sceneWidth=\"320\" sceneHeight=\"240\"");
    };
    struct SCase
    {
        const char* name;
        QString xml;
        bool image;
        double alpha; // of the opaque parts after the layer's opacity
    };
    const SCase cases[] = {
        {"straight onto the frame", text("", ""), false, 1.0},
        {"through a layer image at half opacity",
         text("drawOutline=\"1\" outlineWidth=\"2\" outlineColor=\"0,1,0,1\"",
              "<effect name=\"transform\"><param name=\"opacity\" value=\"0.5\"/></effect>"),
         true, 0.5},
    };
    OnRenderThread([&](CZebContext* c) {
        auto manager = TextManager();
        for (const SCase& row : cases) {
            SCOPED_TRACE(row.name);
            STextRun run = MakeRun(manager.Get(), row.xml);
            const SPicture got = RenderText(manager.Get(), c, &run, NV_PIXFMT_GPU_RGBA8, w, h);
            ASSERT_NE(run.Text(), nullptr);
            EXPECT_EQ(run.Text()->LayerImagesMade() > 0, row.image);
            // Hue of a premultiplied pixel that is (nearly) as opaque as the layer allows.
            const auto is = [&](const SRgba& px, int channel) {
                return px.a > 0.9 * row.alpha && px[channel] / px.a > 0.9 &&
                       px[channel == 0 ? 1 : 0] / px.a < 0.1 && px.b / px.a < 0.1;
            };
            int red = 0, green = 0, covered = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const SRgba& px = got.at(x, y);
                    red += is(px, 0) ? 1 : 0;
                    if (!is(px, 1) || x + dx >= w || y + dy >= h)
                        continue;
                    ++green;
                    // Below and right of every text pixel lies its shadow (or more text).
                    const SRgba& below = got.at(x + dx, y + dy);
                    covered += below.a > 0.5 * row.alpha ? 1 : 0;
                }
            EXPECT_GT(red, 300);
            EXPECT_GT(green, 300);
            EXPECT_GT(covered, green * 95 / 100);
            Finish(&run);
        }
        ShutDown(manager.Get());
    });
}

namespace {

// The karaoke split of the first glyph at the factor, in output pixels: the leftmost and the
// rightmost of its layers' splits (each layer quad is sung over its own width).
std::pair<float, float> KaraokeSplits(const QString& xml, int w, float factor)
{
    CNvStoryboardParseContext parse;
    DescriptionPtr d = ParseDescriptionText(&parse, xml);
    CNvStoryboardTextCache cache;
    cache.Refresh(d.get(), nullptr, SNvStoryboardTextScale(), ":/", nullptr, nullptr);
    const SNvStoryboardTrack* track = d->textTracks.at(0);
    const SNvStoryboardTextStyle& s = *track->textStyle;
    CNvStoryboardTextEntry* entry = cache.Find(track->source, s, SNvStoryboardTextScale(), ":/");
    if (!entry)
        return {0.0f, 0.0f};
    SNvGlyphLayerBounds b;
    entry->glyphCache->ComputeLayerBounds({0, 0}, 0, false, &b);
    CNvStoryboardTextTransform t;
    t.Init(s, 256, entry->layoutRect);
    float first = 1e9f, last = -1e9f;
    for (const SNvTextRectF& layer : b.layers) {
        const CNvRectF quad = t.MapRectCorners(layer);
        const float split = quad.left + factor * (quad.right - quad.left) + w / 2.0f;
        first = std::min(first, split);
        last = std::max(last, split);
    }
    return {first, last};
}

// Pixels of one side of the split: the strongest alpha, and among the pixels near it (the glyph's
// inside, not its antialiased edge) how many are of the sung colour (blue), of the text colour
// (white), green, black, or something else. Colours are judged unpremultiplied.
struct SKaraokeSide
{
    double maxAlpha = 0;
    int blue = 0, white = 0, green = 0, black = 0, other = 0;
};

SKaraokeSide KaraokeSide(const SPicture& p, bool sung, const std::pair<float, float>& splits)
{
    const auto inSide = [&](int x) { return sung ? x + 1 < splits.first - 1 : x > splits.second + 1; };
    SKaraokeSide side;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (inSide(x))
                side.maxAlpha = std::max(side.maxAlpha, p.at(x, y).a);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const SRgba& px = p.at(x, y);
            if (!inSide(x) || side.maxAlpha < 0.05 || px.a < side.maxAlpha - 0.03)
                continue;
            const double r = px.r / px.a, g = px.g / px.a, b = px.b / px.a;
            const auto lo = [](double v) { return v < 0.1; };
            const auto hi = [](double v) { return v > 0.9; };
            if (lo(r) && lo(g) && hi(b))
                ++side.blue;
            else if (hi(r) && hi(g) && hi(b))
                ++side.white;
            else if (lo(r) && hi(g) && lo(b))
                ++side.green;
            else if (lo(r) && lo(g) && lo(b))
                ++side.black;
            else
                ++side.other;
        }
    return side;
}

// Layered looks are read by the readers the engine registers at start-up; a test that needs them
// registers them for its own run only, as the description tests expect none.
struct SRegisteredTextReaders
{
    SRegisteredTextReaders() { NvRegisterStoryboardTextReaders(); }
    ~SRegisteredTextReaders()
    {
        NvSetStoryboardComplexRenderReader(nullptr);
        NvSetStoryboardFontWeightMapper(nullptr);
    }
    SRegisteredTextReaders(const SRegisteredTextReaders&) = delete;
    SRegisteredTextReaders& operator=(const SRegisteredTextReaders&) = delete;
};

QString KaraokeText(const QString& mode, const QString& layers)
{
    return Scene(
        QString("<textTrack source=\"H\" height=\"160\" fontFamily=\"DejaVu Sans\" clipDuration=\"1000\" "
                "hasKaraoke=\"1\" %1 color=\"1,1,1,1\" secondaryColor=\"0,0,1,1\">"
                "<complexRender>%2</complexRender></textTrack>")
            .arg(mode.isEmpty() ? QString() : QString("karaokeMode=\"%1\"").arg(mode), layers),
        "sceneWidth=\"320\" sceneHeight=\"240\"");
}

} // namespace

// An "opaque fill" karaoke drawn into a layer image keeps the sung part opaque: a translucent
// layer is drawn faded and once more at full opacity over its sung part, and an opaque layer shows
// only its sung part, so a faint text fills in opaquely as it is sung.
TEST(StoryboardTextDrawGl, OpaqueFillKaraokeKeepsTheSungPartOpaque)
{
    VANTREL_REQUIRE_GL();
    const SRegisteredTextReaders readers;
    const QString half = "<layer component=\"body\" color=\"1,1,1,1\" opacity=\"0.5\"/>";
    const QString ghostUnderFill = "<layer component=\"body\" color=\"1,1,1,1\" opacity=\"0.4\"/><layer "
                                   "component=\"body\" color=\"1,1,1,1\"/>";
    struct SCase
    {
        const char* name;
        QString xml;
        double sungAlpha;
        double unsungAlpha;
    };
    const SCase cases[] = {
        {"translucent layer, opaque fill", KaraokeText("opaqueFill", half), 1.0, 0.5},
        {"translucent layer, plain karaoke", KaraokeText("", half), 0.5, 0.5},
        {"faint layer under an opaque one, opaque fill", KaraokeText("opaqueFill", ghostUnderFill), 1.0, 0.4},
        {"faint layer under an opaque one, plain karaoke", KaraokeText("", ghostUnderFill), 1.0, 1.0},
    };
    OnRenderThread([&](CZebContext* c) {
        auto manager = TextManager();
        for (const SCase& row : cases) {
            SCOPED_TRACE(row.name);
            STextRun run = MakeRun(manager.Get(), row.xml, 400000);
            const SPicture got = RenderText(manager.Get(), c, &run, NV_PIXFMT_GPU_RGBA8, 320, 240);
            ASSERT_NE(run.Text(), nullptr);
            EXPECT_GT(run.Text()->LayerImagesMade(), 0);
            const std::pair<float, float> splits = KaraokeSplits(row.xml, 320, 0.4f);
            ASSERT_LT(splits.first, splits.second + 1);
            const SKaraokeSide sung = KaraokeSide(got, true, splits);
            const SKaraokeSide unsung = KaraokeSide(got, false, splits);
            EXPECT_NEAR(sung.maxAlpha, row.sungAlpha, 0.03);
            EXPECT_NEAR(unsung.maxAlpha, row.unsungAlpha, 0.03);
            EXPECT_GT(sung.blue, 300);
            EXPECT_EQ(sung.white + sung.green + sung.black + sung.other, 0);
            EXPECT_GT(unsung.white, 300);
            EXPECT_EQ(unsung.blue + unsung.green + unsung.black + unsung.other, 0);
            Finish(&run);
        }
        ShutDown(manager.Get());
    });
}

// With "renderOnLastLayer" only the last layer of the look is sung: the outlines under the body
// keep their colour where a plain karaoke turns them towards the secondary colour.
TEST(StoryboardTextDrawGl, RenderOnLastLayerSingsOnlyTheLastLayer)
{
    VANTREL_REQUIRE_GL();
    const SRegisteredTextReaders readers;
    const QString layers = "<layer component=\"outline\" outlineWidth=\"24\" color=\"0,1,0,1\"/>"
                           "<layer component=\"outline\" outlineWidth=\"12\" color=\"0,1,0,1\"/>"
                           "<layer component=\"body\" color=\"1,1,1,1\"/>";
    struct SCase
    {
        const char* name;
        QString mode;
        bool outlinesSung;
    };
    const SCase cases[] = {
        {"last layer only", "renderOnLastLayer", false},
        {"every layer", "", true},
    };
    OnRenderThread([&](CZebContext* c) {
        auto manager = TextManager();
        for (const SCase& row : cases) {
            SCOPED_TRACE(row.name);
            const QString xml = KaraokeText(row.mode, layers);
            STextRun run = MakeRun(manager.Get(), xml, 400000);
            const SPicture got = RenderText(manager.Get(), c, &run, NV_PIXFMT_GPU_RGBA8, 320, 240);
            const std::pair<float, float> splits = KaraokeSplits(xml, 320, 0.4f);
            const SKaraokeSide sung = KaraokeSide(got, true, splits);
            const SKaraokeSide unsung = KaraokeSide(got, false, splits);
            EXPECT_NEAR(sung.maxAlpha, 1.0, 0.03);
            // The body is sung either way; the green outlines turn black (green moved by the
            // white-to-blue difference) only when every layer is sung.
            EXPECT_GT(sung.blue, 300);
            if (row.outlinesSung) {
                EXPECT_GT(sung.black, 100);
                EXPECT_EQ(sung.green, 0);
            } else {
                EXPECT_GT(sung.green, 100);
                EXPECT_EQ(sung.black, 0);
            }
            // Nothing is sung right of the split.
            EXPECT_GT(unsung.white, 300);
            EXPECT_GT(unsung.green, 100);
            EXPECT_EQ(unsung.blue + unsung.black, 0);
            Finish(&run);
        }
        ShutDown(manager.Get());
    });
}

TEST(StoryboardTextDrawGl, TwoRoundedBackgroundsInOnePass)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([&](CZebContext* c) {
        auto manager = TextManager();
        auto output = GpuFrame(manager.Get(), NV_PIXFMT_GPU_RGBA8, SizedGeometry(100, 50));
        {
            CNvStoryboardTextPrograms programs;
            ASSERT_TRUE(programs.Init());
            QMatrix4x4 mvp = c->GetClipSpaceCorrection();
            mvp.ortho(0, 100, 0, 50, -1, 1);
            const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
            const float clear[4] = {0, 0, 0, 0};
            programs.Begin(output->GetTexture(), false, 2, clear);
            ASSERT_TRUE(programs.AddRoundedRect(CNvRectF(5, 45, 45, 5), red, 6, 100, 50, mvp, 1, 1));
            ASSERT_TRUE(programs.AddRoundedRect(CNvRectF(55, 45, 95, 5), green, 6, 100, 50, mvp, 1, 1));
            ASSERT_TRUE(programs.End());
            EXPECT_EQ(programs.PassCount(), 1);
            EXPECT_EQ(programs.DrawCount(), 2);
        }
        const SPicture got = ReadBack(c, output.Get());
        const auto near = [](const SRgba& p, float r, float g, float b, float a) {
            return std::fabs(p.r - r) < 0.02 && std::fabs(p.g - g) < 0.02 && std::fabs(p.b - b) < 0.02 &&
                   std::fabs(p.a - a) < 0.02;
        };
        EXPECT_TRUE(near(got.at(25, 25), 1, 0, 0, 1));
        EXPECT_TRUE(near(got.at(75, 25), 0, 1, 0, 1));
        EXPECT_TRUE(near(got.at(50, 25), 0, 0, 0, 0));
        // Rounded corners: the corner pixel stays clear, the edge middle is filled.
        EXPECT_TRUE(near(got.at(5, 5), 0, 0, 0, 0));
        EXPECT_TRUE(near(got.at(25, 6), 1, 0, 0, 1));
        ShutDown(manager.Get());
    });
}

TEST(StoryboardTextDrawGl, TranslucentLooksAndFiltersTakeTheLayerImagePath)
{
    VANTREL_REQUIRE_GL();
    const auto text = [](const QString& attrs, const QString& children) {
        return Scene(
            QString("<textTrack source=\"Ab\" height=\"60\" fontFamily=\"DejaVu Sans\" clipDuration=\"1000\" "
                    "%1>%2</textTrack>")
                .arg(attrs, children),
            "sceneWidth=\"320\" sceneHeight=\"180\"");
    };
    const QString half = "<effect name=\"transform\"><param name=\"opacity\" value=\"0.5\"/></effect>";
    struct SCase
    {
        const char* name;
        QString xml;
        bool image;
    };
    const SCase cases[] = {
        {"plain", text("", ""), false},
        {"plain at half opacity", text("", half), false},
        {"outlined at half opacity", text("drawOutline=\"1\" outlineWidth=\"3\"", half), true},
        {"outlined opaque", text("drawOutline=\"1\" outlineWidth=\"3\"", ""), false},
        {"blurred", text("", "<effect name=\"gaussianBlur\"><param name=\"radius\" value=\"4\"/></effect>"),
         true},
    };
    OnRenderThread([&](CZebContext* c) {
        auto manager = TextManager();
        for (const SCase& row : cases) {
            SCOPED_TRACE(row.name);
            STextRun run = MakeRun(manager.Get(), row.xml);
            const SPicture got = RenderText(manager.Get(), c, &run, NV_PIXFMT_GPU_RGBA8, 320, 180);
            ASSERT_NE(run.Text(), nullptr);
            EXPECT_EQ(run.Text()->LayerImagesMade() > 0, row.image);
            double maxAlpha = 0;
            for (const SRgba& px : got.px)
                maxAlpha = std::max(maxAlpha, double(px.a));
            // Faded as a whole: the outline under the body does not show through at half opacity.
            if (row.xml.contains("opacity")) {
                EXPECT_NEAR(maxAlpha, 0.5, 0.02);
            } else if (!row.xml.contains("gaussianBlur")) {
                EXPECT_GT(maxAlpha, 0.98);
            }
            Finish(&run);
        }
        ShutDown(manager.Get());
    });
}

// A filtered text is drawn into a layer image with room for what its filters spread: the blurs'
// radius or length in image pixels, summed along the chain. A blur conserves coverage, so a layer
// image that is too small shows as coverage lost at its edges. Half a pixel per scene unit makes
// the room in scene units differ from the room in pixels.
TEST(StoryboardTextDrawGl, FilteredTextKeepsWhatItsBlursSpread)
{
    VANTREL_REQUIRE_GL();
    const int w = 480, h = 270;
    const auto text = [](const QString& children) {
        return Scene(QString("<textTrack source=\"Ab\" height=\"100\" fontFamily=\"DejaVu Sans\" "
                             "clipDuration=\"1000\">%1</textTrack>")
                         .arg(children),
                     "sceneWidth=\"960\" sceneHeight=\"540\"");
    };
    const auto blur = [](const char* name, const char* param, int value) {
        return QString("<effect name=\"%1\"><param name=\"%2\" value=\"%3\"/></effect>")
            .arg(QLatin1String(name), QLatin1String(param))
            .arg(value);
    };
    struct SCase
    {
        const char* name;
        QString filters;
    };
    const SCase cases[] = {
        {"direction blur", blur("dirBlur", "length", 60)},
        {"two gaussian blurs in a chain", blur("gaussianBlur", "radius", 20) + blur("gaussianBlur", "radius", 20)},
    };
    // The blur filters reach their effects through the built-in effect registry.
    NvRegisterBuiltinVideoEffects();
    OnRenderThread([&](CZebContext* c) {
        auto manager = TextManager();
        const auto coverage = [&](const QString& xml, bool* image) {
            STextRun run = MakeRun(manager.Get(), xml);
            // The video processor attaches the sub-effects the descriptor names; here the test does.
            for (const char* name : {"dir blur", "gaussian blur"}) {
                CNvComPtr<INvVideoEffect> sub;
                EXPECT_EQ(NvCreateVideoEffect(name, manager.Get(), true, sub.ReleaseAndGetAddressOf()), NV_NOERROR);
                run.effect->SetNamedObject(name, sub.Get());
            }
            const SPicture got = RenderText(manager.Get(), c, &run, NV_PIXFMT_GPU_RGBA8, w, h);
            *image = run.Text() && run.Text()->LayerImagesMade() > 0;
            double sum = 0;
            for (const SRgba& px : got.px)
                sum += px.a;
            Finish(&run);
            return sum;
        };
        bool image = false;
        const double plain = coverage(text(""), &image);
        EXPECT_FALSE(image);
        ASSERT_GT(plain, 500);
        for (const SCase& row : cases) {
            SCOPED_TRACE(row.name);
            const double blurred = coverage(text(row.filters), &image);
            EXPECT_TRUE(image);
            EXPECT_GT(blurred, plain * 0.97);
            EXPECT_LT(blurred, plain * 1.03);
        }
        ShutDown(manager.Get());
    });
}

TEST(StoryboardTextDrawGl, GlyphsAreRasterisedAtTheContextUpdateOnly)
{
    VANTREL_REQUIRE_GL();
    const QString xml = Scene("<textTrack source=\"Frames\" height=\"60\" fontFamily=\"DejaVu Sans\" "
                              "clipDuration=\"1000\" drawOutline=\"1\"/>",
                              "sceneWidth=\"320\" sceneHeight=\"180\"");
    OnRenderThread([&](CZebContext* c) {
        auto manager = TextManager();
        STextRun run = MakeRun(manager.Get(), xml);
        run.effect->PrepareRenderer();
        ASSERT_NE(run.Text(), nullptr);
        SNvVideoResolution resolution{320, 180, 1, 1, 1, 1, 0};
        run.effect->UpdateContext(run.context.Get(), run.settings.Get(), &resolution, 0);
        const int64_t afterUpdate = run.Text()->GlyphRasterDraws();
        EXPECT_GT(afterUpdate, 0);
        for (int64_t t : {0, 100000, 200000}) {
            run.settings->SetTimes(t, 0, 1000000);
            const SPicture got = RenderText(manager.Get(), c, &run, NV_PIXFMT_GPU_RGBA8, 320, 180);
            int ink = 0;
            for (const SRgba& px : got.px)
                ink += px.a > 0.5;
            EXPECT_GT(ink, 200);
        }
        EXPECT_EQ(run.Text()->GlyphRasterDraws(), afterUpdate);
        Finish(&run);
        ShutDown(manager.Get());
    });
}

// An export makes its text contexts with creation flag 0 and runs no context update: glyphs are
// rasterised by the first frame that draws them. Frames after it must make no glyph mask again,
// even when a part of the look cannot be made (the feathered shadow here needs the Gaussian blur,
// which this engine set-up lacks; a fill image may be missing): such a part is tried again a few
// times from the masks kept for it, then the glyph keeps what it has. A changed text or size is
// another appearance and gets masks of its own.
TEST(StoryboardTextDrawGl, ExportFramesOfUnchangedTextMakeTheMasksOnce)
{
    VANTREL_REQUIRE_GL();
    struct SRow
    {
        const char* name;
        const char* look;
        bool inked; // a missing fill image leaves the glyphs without ink
    };
    const SRow rows[] = {
        {"plain", "", true},
        {"feathered shadow", "drawShadow=\"1\" shadowOffsetX=\"3\" shadowOffsetY=\"-3\" shadowFeather=\"4\"", true},
        {"missing fill image", "patternImage=\"no-such-fill.png\"", false},
    };
    const auto xml = [](const QString& text, int height, const char* look) {
        return Scene(QString("<textTrack source=\"%1\" height=\"%2\" fontFamily=\"DejaVu Sans\" "
                             "clipDuration=\"100000\" %3/>")
                         .arg(text)
                         .arg(height)
                         .arg(QLatin1String(look)),
                     "sceneWidth=\"320\" sceneHeight=\"180\"");
    };
    OnRenderThread([&](CZebContext* c) {
        auto manager = TextManager();
        for (const SRow& row : rows) {
            SCOPED_TRACE(row.name);
            STextRun run;
            ASSERT_EQ(NvCreateStoryboardEffect("storyboard", manager.Get(), 1, run.effect.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            ASSERT_EQ(run.effect->CreateEffectContext(0, run.context.ReleaseAndGetAddressOf()), NV_NOERROR);
            ASSERT_EQ(run.effect->CreateEffectSettings(run.settings.ReleaseAndGetAddressOf()), NV_NOERROR);
            run.settings->SetStringParam(110, xml("Frames", 60, row.look));
            run.settings->SetStringParam(120, ":/");
            run.settings->SetBoolParam(300, true);
            const auto frame = [&](int64_t t) {
                run.settings->SetTimes(t, 0, 100000000);
                const SPicture got = RenderText(manager.Get(), c, &run, NV_PIXFMT_GPU_RGBA8, 320, 180);
                int ink = 0;
                for (const SRgba& px : got.px)
                    ink += px.a > 0.5;
                return ink;
            };
            frame(0);
            ASSERT_NE(run.Text(), nullptr);
            const int64_t first = run.Text()->GlyphMasksMade();
            EXPECT_EQ(first, 6); // one per glyph of "Frames"
            for (int i = 1; i <= 8; ++i)
                frame(i * 40000);
            EXPECT_EQ(run.Text()->GlyphMasksMade(), first);

            // Another text, then another size: new masks, and the picture follows.
            run.settings->SetStringParam(110, xml("Fram", 60, row.look));
            const int inkShort = frame(400000);
            EXPECT_EQ(run.Text()->GlyphMasksMade(), first + 4);
            run.settings->SetStringParam(110, xml("Fram", 90, row.look));
            const int inkLarge = frame(440000);
            EXPECT_EQ(run.Text()->GlyphMasksMade(), first + 8);
            if (row.inked) {
                EXPECT_GT(inkShort, 100);
                EXPECT_GT(inkLarge, inkShort * 3 / 2);
            }
            frame(480000);
            EXPECT_EQ(run.Text()->GlyphMasksMade(), first + 8);
            Finish(&run);
        }
        ShutDown(manager.Get());
    });
}

// One context drawn at two output sizes in turn (a preview beside an export) rasterises each size
// once.
TEST(StoryboardTextDrawGl, TwoOutputSizesInTurnKeepTheirMasks)
{
    VANTREL_REQUIRE_GL();
    const QString xml = Scene("<textTrack source=\"Frames\" height=\"60\" fontFamily=\"DejaVu Sans\" "
                              "clipDuration=\"100000\"/>",
                              "sceneWidth=\"320\" sceneHeight=\"180\"");
    OnRenderThread([&](CZebContext* c) {
        auto manager = TextManager();
        STextRun run = MakeRun(manager.Get(), xml);
        RenderText(manager.Get(), c, &run, NV_PIXFMT_GPU_RGBA8, 320, 180);
        RenderText(manager.Get(), c, &run, NV_PIXFMT_GPU_RGBA8, 640, 360);
        ASSERT_NE(run.Text(), nullptr);
        const int64_t masks = run.Text()->GlyphMasksMade();
        EXPECT_EQ(masks, 12);
        for (int i = 0; i < 3; ++i) {
            RenderText(manager.Get(), c, &run, NV_PIXFMT_GPU_RGBA8, 320, 180);
            const SPicture large = RenderText(manager.Get(), c, &run, NV_PIXFMT_GPU_RGBA8, 640, 360);
            int ink = 0;
            for (const SRgba& px : large.px)
                ink += px.a > 0.5;
            EXPECT_GT(ink, 800);
        }
        EXPECT_EQ(run.Text()->GlyphMasksMade(), masks);
        Finish(&run);
        ShutDown(manager.Get());
    });
}

namespace {

// The columns (x) holding ink in a picture: first and last.
std::pair<int, int> InkColumns(const SPicture& p)
{
    int first = p.width, last = -1;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (p.at(x, y).a > 0.5) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
    return {first, last};
}

} // namespace

TEST(StoryboardTextDrawGl, CharacterAnimationMovesTheGlyphs)
{
    VANTREL_REQUIRE_GL();
    const auto text = [](const QString& attrs, const QString& children) {
        return Scene(QString("<textTrack source=\"Move\" height=\"60\" fontFamily=\"DejaVu Sans\" "
                             "clipDuration=\"1000\" posX=\"-60\" %1>%2</textTrack>")
                         .arg(attrs, children),
                     "sceneWidth=\"320\" sceneHeight=\"180\"");
    };
    const QString moved =
        text("charAnimation=\"1\"",
             "<charAnimationDesc><charAnimation><effect name=\"transform\">"
             "<param name=\"transX\" value=\"100\"/></effect></charAnimation></charAnimationDesc>");
    OnRenderThread([&](CZebContext* c) {
        auto manager = TextManager();
        STextRun still = MakeRun(manager.Get(), text("", ""));
        const std::pair<int, int> before =
            InkColumns(RenderText(manager.Get(), c, &still, NV_PIXFMT_GPU_RGBA8, 320, 180));
        Finish(&still);
        STextRun run = MakeRun(manager.Get(), moved);
        const std::pair<int, int> after =
            InkColumns(RenderText(manager.Get(), c, &run, NV_PIXFMT_GPU_RGBA8, 320, 180));
        Finish(&run);
        ASSERT_LT(before.first, before.second);
        EXPECT_NEAR(after.first - before.first, 100, 1);
        EXPECT_NEAR(after.second - before.second, 100, 1);
        // An alpha pattern of the text's own alpha leaves it as drawn.
        STextRun own = MakeRun(manager.Get(),
                               text("", "<effect name=\"alphaPattern\"><param name=\"source\" "
                                        "value=\":1\"/><param name=\"progress\" value=\"0.5\"/></effect>"));
        EXPECT_EQ(InkColumns(RenderText(manager.Get(), c, &own, NV_PIXFMT_GPU_RGBA8, 320, 180)), before);
        Finish(&own);
        ShutDown(manager.Get());
    });
}

namespace {

// A caption of five glyphs whose character animation visits them left to right (or right to left)
// in slots of 200 ms after a lead-in of 100 ms, and a red square that follows them.
QString FollowingScene(const QString& phaseMode, const QString& spriteAttrs)
{
    return Scene(
        QString("<textTrack source=\"ABCDE\" height=\"60\" fontFamily=\"DejaVu Sans\" clipDuration=\"3000\" "
                "charAnimation=\"1\"><charAnimationDesc phaseMode=\"%1\" phaseTime=\"1200\"/></textTrack>"
                "<track source=\"red.png\" width=\"8\" height=\"8\" clipDuration=\"3000\" "
                "hasGlyphMotion=\"1\" %2/>")
            .arg(phaseMode, spriteAttrs),
        "sceneWidth=\"320\" sceneHeight=\"180\"");
}

// The centroid of the red pixels in output pixels; false when there are none.
bool RedCentroid(const SPicture& p, double* x, double* y)
{
    double sx = 0, sy = 0;
    int n = 0;
    for (int py = 0; py < p.height; ++py)
        for (int px = 0; px < p.width; ++px) {
            const SRgba& c = p.at(px, py);
            if (c.a > 0.5 && c.r > 0.5 && c.g < 0.2 && c.b < 0.2) {
                sx += px + 0.5;
                sy += py + 0.5;
                ++n;
            }
        }
    if (n == 0)
        return false;
    *x = sx / n;
    *y = sy / n;
    return true;
}

} // namespace

// A glyph-following layer sits on (or moves between) the glyphs of the caption in the order and at
// the pace of its character animation, comes in from before the first glyph it visits, and is left
// out when its role does not match or the last slot has passed.
TEST(StoryboardTextDrawGl, LayersFollowTheCaptionsGlyphs)
{
    VANTREL_REQUIRE_GL();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage red(4, 4, QImage::Format_RGBA8888);
    red.fill(QColor(255, 0, 0, 255));
    ASSERT_TRUE(red.save(QDir(dir.path()).filePath("red.png")));
    const int w = 320, h = 180;

    // The glyphs' centres and widths and the line's top, in output pixels, from the layout.
    const QString plain = FollowingScene("leftToRight", "");
    CNvStoryboardParseContext parse;
    DescriptionPtr d = ParseDescriptionText(&parse, plain);
    CNvStoryboardTextCache cache;
    cache.Refresh(d.get(), nullptr, SNvStoryboardTextScale(), ":/", nullptr, nullptr);
    const SNvStoryboardTextStyle& s = *d->textTracks.at(0)->textStyle;
    CNvStoryboardTextEntry* entry = cache.Find("ABCDE", s, SNvStoryboardTextScale(), ":/");
    ASSERT_NE(entry, nullptr);
    CNvStoryboardTextTransform t;
    t.Init(s, 256, entry->layoutRect);
    ASSERT_EQ(entry->Layout()->GetLineCount(), 1);
    ASSERT_EQ(entry->Layout()->GetGlyphCount(0), 5);
    double centre[5], width[5];
    for (int j = 0; j < 5; ++j) {
        SNvTextGlyphInfo info;
        ASSERT_TRUE(entry->Layout()->GetGlyphInfo(0, j, &info));
        const CNvRectF g = t.MapRectCorners(SNvTextRectF{info.boxX, info.boxY, info.boxW, info.boxH});
        centre[j] = (g.left + g.right) / 2.0 + w / 2.0;
        width[j] = std::trunc(g.right - g.left);
    }
    const double lineTop = h / 2.0 - t.MapRectCorners(entry->Layout()->GetLineRect(0)).top;

    struct SCase
    {
        const char* name;
        QString phaseMode;
        QString sprite;
        int64_t timeMs;
        bool drawn;
        double x;
        double captionScale = 0; // a caption scaled about its anchor, when set
    };
    const SCase cases[] = {
        {"on the first glyph", "leftToRight", "", 200, true, centre[0]},
        {"on the third glyph", "leftToRight", "", 650, true, centre[2]},
        {"on the last glyph", "leftToRight", "", 1050, true, centre[4]},
        {"halfway to the next glyph", "leftToRight", "glyphMotionMode=\"liner\"", 400, true,
         (centre[1] + centre[2]) / 2},
        {"coming in before the first glyph", "leftToRight", "glyphMotionMode=\"liner\"", 0, true,
         centre[0] - width[0] / 2},
        {"coming in after the last glyph, right to left", "lastToFirst", "glyphMotionMode=\"liner\"", 0, true,
         centre[4] + width[4] / 2},
        {"on the last glyph, right to left", "lastToFirst", "", 250, true, centre[4]},
        {"on the fourth glyph, right to left", "lastToFirst", "", 400, true, centre[3]},
        {"another caption role", "leftToRight", "captionRole=\"in\"", 200, false, 0},
        {"after the last slot", "leftToRight", "", 1350, false, 0},
        // Placed inside the caption's frame: scaled with the caption, not after it.
        {"on the third glyph of a caption at twice its size", "leftToRight", "", 650, true,
         2 * (centre[2] - w / 2.0) + w / 2.0, 2},
    };
    OnRenderThread([&](CZebContext* c) {
        auto manager = TextManager();
        for (const SCase& row : cases) {
            SCOPED_TRACE(row.name);
            STextRun run =
                MakeRun(manager.Get(), FollowingScene(row.phaseMode, row.sprite), row.timeMs * 1000);
            run.settings->SetTimes(row.timeMs * 1000, 0, 3000000);
            run.settings->SetStringParam(120, dir.path());
            if (row.captionScale > 0) {
                run.settings->SetBoolParam(500, true);
                run.settings->SetFloatParam(730, row.captionScale);
                run.settings->SetFloatParam(740, row.captionScale);
            }
            const SPicture got = RenderText(manager.Get(), c, &run, NV_PIXFMT_GPU_RGBA8, w, h);
            double x = 0, y = 0;
            const bool drawn = RedCentroid(got, &x, &y);
            EXPECT_EQ(drawn, row.drawn);
            if (drawn && row.drawn) {
                const double scale = row.captionScale > 0 ? row.captionScale : 1;
                EXPECT_NEAR(x, row.x, 1.0);
                EXPECT_NEAR(y, scale * (lineTop - h / 2.0) + h / 2.0, 1.0);
            }
            Finish(&run);
        }
        ShutDown(manager.Get());
    });
}

TEST(StoryboardTextDrawing, GlyphFollowingSequencesShowTheMiddleOfTheirFrame)
{
    int64_t us = 0;
    ASSERT_TRUE(GlyphMotionSequenceTime(-1, 10, SNvRational{25, 1}, &us));
    EXPECT_EQ(us, 9 * 40000 + 20000);
    ASSERT_TRUE(GlyphMotionSequenceTime(12, 10, SNvRational{25, 1}, &us));
    EXPECT_EQ(us, 2 * 40000 + 20000);
    ASSERT_TRUE(GlyphMotionSequenceTime(3, 10, SNvRational{30000, 1001}, &us));
    EXPECT_EQ(us, std::llround(3.5 * 1001000000.0 / 30000));
    EXPECT_FALSE(GlyphMotionSequenceTime(3, 0, SNvRational{25, 1}, &us));
    EXPECT_FALSE(GlyphMotionSequenceTime(3, 10, SNvRational{25, 0}, &us));
    EXPECT_FALSE(GlyphMotionSequenceTime(3, 10, SNvRational{0, 1}, &us));
}

TEST(StoryboardTextDrawing, GlyphBackgroundImagesCycleOverTheLines)
{
    const std::vector<int32_t> counts = {4, 5};
    std::vector<int32_t> got;
    for (int line = 0; line < 2; ++line)
        for (int i = 0; i < counts[size_t(line)]; ++i)
            got.push_back(NvGlyphBackgroundImageIndex(counts, line, i, 3));
    EXPECT_EQ(got, (std::vector<int32_t>{0, 1, 2, 0, 1, 2, 0, 1, 2}));
    EXPECT_EQ(NvGlyphBackgroundImageIndex(counts, 0, 0, 0), -1);
    EXPECT_EQ(NvGlyphBackgroundImageIndex(counts, 2, 0, 3), -1);
}

TEST(StoryboardTextDrawing, RoundedRectangleMeshes)
{
    std::vector<float> v(size_t(StoryboardMeshVertexCount(StoryboardMeshSegmentCount)) * 4);
    // Radius 0: a plain rectangle without a fringe.
    BuildRoundedRectMesh(CNvRectF(0, 10, 20, 0), 0, v.data());
    for (int k = 1; k <= 2 * StoryboardMeshSegmentCount; ++k) {
        EXPECT_EQ(v[size_t(4 * k + 2)], 0) << k;
        EXPECT_EQ(v[size_t(4 * k + 3)], 0) << k;
    }
    // A radius beyond half the shorter side is reduced to it: every point stays on the rectangle.
    BuildRoundedRectMesh(CNvRectF(0, 10, 20, 0), 50, v.data());
    EXPECT_FLOAT_EQ(v[0], 10);
    EXPECT_FLOAT_EQ(v[1], 5);
    for (int k = 1; k <= StoryboardMeshSegmentCount; ++k) {
        EXPECT_GE(v[size_t(4 * k)], -1e-4f);
        EXPECT_LE(v[size_t(4 * k)], 20 + 1e-4f);
        EXPECT_GE(v[size_t(4 * k + 1)], -1e-4f);
        EXPECT_LE(v[size_t(4 * k + 1)], 10 + 1e-4f);
        EXPECT_NEAR(std::hypot(v[size_t(4 * (k + 84) + 2)], v[size_t(4 * (k + 84) + 3)]), 5, 1e-4);
    }
    std::vector<uint16_t> indices(size_t(StoryboardMeshIndexCount(StoryboardMeshSegmentCount)));
    BuildRoundedRectIndices(indices.data());
    EXPECT_EQ(indices.size(), 756u);
    for (uint16_t i : indices)
        EXPECT_LT(i, 169);
}

TEST(StoryboardTextDrawing, LayerImageSizes)
{
    int32_t w = 0, h = 0;
    float q = 0;
    ASSERT_TRUE(NvComputeLayerImageSize(CNvRectF(0, 2000, 10000, 0), 1, 16384, false, &w, &h, &q));
    EXPECT_EQ(w, 8192);
    EXPECT_EQ(h, 1638);
    EXPECT_NEAR(q, 0.8192, 1e-6);
    ASSERT_TRUE(NvComputeLayerImageSize(CNvRectF(0, 2000, 10000, 0), 1, 4096, false, &w, &h, &q));
    EXPECT_EQ(w, 4096);
    ASSERT_TRUE(NvComputeLayerImageSize(CNvRectF(0, 10.2f, 20.5f, 0), 2, 8192, true, &w, &h, &q));
    EXPECT_EQ(w, 41);
    EXPECT_EQ(h, 21);
    // A rectangle that is not finite has no layer image.
    EXPECT_FALSE(NvComputeLayerImageSize(CNvRectF(0, INFINITY, 10, 0), 1, 8192, false, &w, &h, &q));
    EXPECT_FALSE(NvComputeLayerImageSize(CNvRectF(0, 10, std::nanf(""), 0), 1, 8192, false, &w, &h, &q));
    EXPECT_FALSE(NvComputeLayerImageSize(CNvRectF(0, 10, 10, 0), std::nanf(""), 8192, false, &w, &h, &q));
}

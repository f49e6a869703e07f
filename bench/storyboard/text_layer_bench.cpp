// A storyboard text track at 1080p. Each benchmark reads one pixel back per iteration, which waits
// for the GPU.
//  - BM_StoryboardFortyGlyphCaption: a frame of a description holding one 40-glyph caption (DejaVu
//    Sans, height 72) over a cleared frame, after the context update that rasterises its glyphs,
//    against BM_RenderLayerFortyGlyphQuads, the caption's own glyph textures drawn as 40 textured
//    quads through the render layer's DrawTexture2D pipeline in the same process. Ratio to watch:
//    BM_RenderLayerFortyGlyphQuads / BM_StoryboardFortyGlyphCaption >= 0.6. Frames rasterise
//    nothing: a frame that draws a glyph (counted by the text render context) fails the run.
// Needs a GL context: run under xvfb-run with QT_QPA_PLATFORM=offscreen.

#include "bench/bench_support.h"
#include "bench/storyboard/storyboard_text_rig.h"
#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_host_gpu_copier.h"
#include "engine/media/frames/nv_video_resolution.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/storyboard/nv_storyboard_description.h"
#include "engine/storyboard/nv_storyboard_effect.h"
#include "engine/storyboard/nv_storyboard_effect_context.h"
#include "engine/storyboard/nv_storyboard_renderer.h"
#include "engine/storyboard/nv_storyboard_text_cache.h"
#include "engine/storyboard/nv_storyboard_text_renderer.h"
#include "engine/storyboard/nv_storyboard_text_style.h"
#include "tests/engine/effects/test_video_effect_support.h"
#include "tests/engine/render/render_test_support.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Times a cached caption frame against the same glyph textures drawn as plain quads. One rig,
// reached through `g`, is built once the application exists and holds the frames and the current
// GL context until the benchmarks end. Each benchmark makes its own storyboard run, which has to
// be prepared and rendered once before timing. The quad benchmark then borrows glyph textures from
// that run's text cache, so the run must outlive its loop. Both draw into the rig's output frame
// and judge success by the ink in its middle row.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// 26 capitals plus a to n (14) make the 40 that the quad benchmark checks for. The text goes
// unescaped into an XML attribute, so keep quotes, `<` and `&` out of it.
const char kCaption[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn"; // 40 glyphs

SStoryboardTextRig* g = nullptr;

QString Description()
{
    return QString("<storyboard sceneWidth=\"%1\" sceneHeight=\"%2\"><textTrack source=\"%3\" height=\"72\" "
                   "fontFamily=\"DejaVu Sans\" clipDuration=\"100000\"/></storyboard>")
        .arg(kWidth)
        .arg(kHeight)
        .arg(QLatin1String(kCaption));
}

bool SetUp()
{
    // Static, so that `g` stays valid after this returns, until main closes the rig.
    static SStoryboardTextRig bench;
    g = &bench;
    return bench.OpenWithFrames(kWidth, kHeight);
}

// Settings are created only when the effect exists, so callers test `settings` first and may then
// call the methods that dereference the effect.
struct SStoryboardRun
{
    CNvComPtr<INvVideoEffect> effect;
    CNvComPtr<INvEffectContext> context;
    CNvComPtr<INvEffectSettings> settings;

    SStoryboardRun()
    {
        NvCreateStoryboardEffect("storyboard", g->manager.Get(), 1, effect.ReleaseAndGetAddressOf());
        if (effect) {
            effect->CreateEffectContext(1, context.ReleaseAndGetAddressOf());
            effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
        }
        if (settings) {
            // The time is never advanced, so every timed frame draws the same moment.
            settings->SetTimes(40000, 0, 100000000);
            settings->SetStringParam(110, Description());
            settings->SetStringParam(120, ":/");
            settings->SetBoolParam(300, true);
        }
    }
    // The body runs before the smart pointers let go, so the context's resources are released
    // while the effect still exists. Runs are locals of the benchmarks, hence gone before the rig
    // closes the GL context.
    ~SStoryboardRun()
    {
        if (context)
            context->ReleaseResourcesOnce();
        if (effect)
            effect->CleanupRenderer();
    }
    // The context update an engine runs before frames: it rasterises the caption's glyphs.
    bool Prepare()
    {
        effect->PrepareRenderer();
        SNvVideoResolution resolution{kWidth, kHeight, 1, 1, 1, 1, 0};
        effect->UpdateContext(context.Get(), settings.Get(), &resolution, 0);
        return Text() != nullptr;
    }
    bool Render()
    {
        return g->RenderFrame(effect.Get(), settings.Get(), context.Get());
    }
    // Null when the effect is not a storyboard or has no text renderer. The pointer is borrowed
    // from the effect.
    CNvStoryboardTextRenderer* Text() const
    {
        auto* storyboard = dynamic_cast<CNvStoryboard*>(effect.Get());
        return storyboard ? storyboard->TextRenderer() : nullptr;
    }
    CNvStoryboardTextEntry* Entry() const
    {
        INvStoryboardEffectContext* face = nullptr;
        context->QueryInterface(IID_INvStoryboardEffectContext, reinterpret_cast<void**>(&face));
        if (!face)
            return nullptr;
        // The query added a reference. It can be dropped at once because `context` still holds the
        // object.
        face->Release();
        auto* c = static_cast<CNvStoryboardEffectContext*>(face);
        if (!c->TextCache() || !c->Description() || c->Description()->textTracks.empty())
            return nullptr;
        const SNvStoryboardTrack* track = c->Description()->textTracks.front();
        // The lookup key has to match the one the caption was cached under: track source, style, a
        // default scale and the same ":/" that was set as parameter 120.
        return c->TextCache()->Find(track->source, *track->textStyle, SNvStoryboardTextScale(), ":/");
    }
};

void BM_StoryboardFortyGlyphCaption(benchmark::State& state)
{
    SStoryboardRun run;
    // The order matters: settings prove the effect exists, Prepare fills the cache, and the first
    // Render keeps first-frame work out of the timing.
    if (!run.settings || !run.Prepare() || !run.Render()) {
        state.SkipWithError("no storyboard text");
        return;
    }
    // Baseline taken after the warm-up, so the difference at the end counts only draws made by
    // timed frames.
    const int64_t rasterised = run.Text()->GlyphRasterDraws();
    int ink = 0;
    for (auto _ : state) {
        run.Render();
        ink = g->InkAcrossTheMiddle();
    }
    if (ink < 200)
        state.SkipWithError("the caption is not drawn");
    else if (run.Text()->GlyphRasterDraws() != rasterised)
        state.SkipWithError("a frame rasterised glyphs");
    // For example, 5 extra draws over 100 iterations give 0.05. The floor of 1 avoids dividing by
    // zero.
    state.counters["glyph_draws_per_frame"] = double(run.Text()->GlyphRasterDraws() - rasterised) /
                                              double(std::max<int64_t>(1, state.iterations()));
}

// The caption's glyph textures as 40 quads through the render layer: the common DrawTexture2D
// pipeline with premultiplied blending, one pass per quad, the first one clearing the frame.
void BM_RenderLayerFortyGlyphQuads(benchmark::State& state)
{
    SStoryboardRun run;
    CNvStoryboardTextEntry* entry = run.settings && run.Prepare() && run.Render() ? run.Entry() : nullptr;
    if (!entry) {
        state.SkipWithError("no caption glyphs");
        return;
    }
    struct SQuad
    {
        CZebTexture* texture;
        float rect[4]; // clip space left, top, right, bottom
    };
    std::vector<SQuad> quads;
    CNvStoryboardTextTransform transform;
    const SNvStoryboardTrack* track = nullptr;
    {
        // Entry() has already obtained this interface and found a track, so neither is checked
        // again. The track stays owned by the run's context.
        INvStoryboardEffectContext* face = nullptr;
        run.context->QueryInterface(IID_INvStoryboardEffectContext, reinterpret_cast<void**>(&face));
        face->Release();
        track = static_cast<CNvStoryboardEffectContext*>(face)->Description()->textTracks.front();
    }
    transform.Init(*track->textStyle, 256, entry->layoutRect);
    const float flip = g->output->GetTexture()->IsBottomUp() ? 1.0f : -1.0f;
    CNvPlatformTextLayout* layout = entry->Layout();
    for (int line = 0; line < layout->GetLineCount(); ++line)
        for (int i = 0; i < layout->GetGlyphCount(line); ++i) {
            const SNvGlyphCacheEntry* glyph = entry->glyphCache->FindEntry({line, i});
            if (!glyph || glyph->layers.empty() || !glyph->layers[0].texture)
                continue;
            const CNvRectF r = transform.MapRectCorners(glyph->layers[0].rect);
            // Mapped rects are measured from the frame's centre, so dividing by half the frame
            // size gives clip space: x = -960 becomes -1 and x = 480 becomes 0.5, while y = 270
            // becomes 0.5 on a bottom-up target and -0.5 otherwise.
            quads.push_back({glyph->layers[0].texture.Get(),
                             {r.left / (kWidth / 2.0f), flip * r.top / (kHeight / 2.0f),
                              r.right / (kWidth / 2.0f), flip * r.bottom / (kHeight / 2.0f)}});
        }
    // Glyphs without a first-layer texture were skipped above. Fewer quads would make the
    // comparison unequal, so the run stops here.
    if (quads.size() != 40) {
        state.SkipWithError("the caption does not hold 40 glyphs");
        return;
    }
    CNvCommonPipelines* pipelines = g->manager->GetCommonPipelines();
    CZebSampler* sampler = g->LinearSampler();
    const SNvDrawTexture2DPipeline& p = pipelines->GetDrawTexture2D(1);
    int ink = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < quads.size(); ++i) {
            const SQuad& q = quads[i];
            const float l = q.rect[0], t = q.rect[1], r = q.rect[2], b = q.rect[3];
            // v of the quad's top edge: 1 for a bottom-up texture, whose first row is the lowest,
            // else 0. The bottom edge takes 1 - v0.
            const float v0 = q.texture->IsBottomUp() ? 1.0f : 0.0f;
            const float quad[16] = {l, t, 0, v0, l, b, 0, 1 - v0, r, t, 1, v0, r, b, 1, 1 - v0};
            // Without the clear on the first quad, each iteration would blend over the glyphs left
            // by the previous one.
            g->DrawQuad(p, q.texture, sampler, quad, g->output.Get(), kWidth, kHeight, i == 0);
        }
        ink = g->InkAcrossTheMiddle();
    }
    // The sampler reference is owned here, unlike the textures, which are borrowed from the run.
    if (sampler)
        sampler->Release();
    if (ink < 200)
        state.SkipWithError("the glyph quads are not drawn");
}

} // namespace

// Wall-clock time is used because waiting for the GPU hardly shows in CPU time.
BENCHMARK(BM_RenderLayerFortyGlyphQuads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoryboardFortyGlyphCaption)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // Qt requires this attribute to be set before the application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    NvRegisterStoryboardEffects();
    if (!SetUp()) {
        std::fprintf(stderr, "text_layer_bench: no OpenGL context (run under xvfb-run)\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Frames and GL context go while the application object still exists. The static rig's own
    // destructor runs only after main has returned.
    g->CloseWithFrames();
    return 0;
}

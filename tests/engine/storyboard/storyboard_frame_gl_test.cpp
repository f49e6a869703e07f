// Frames of the "storyboard" effect on GL: an image track rotated, half transparent and laid over,
// screened, multiplied (straight on 8-bit targets, through the compositor on half-float ones) or
// overlaid (always through the compositor) on the first input,
// against the same placement and blending on the host; the background colour fill; the refusal to
// draw input video in place.

#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_compositor.h"
#include "engine/effects/nv_host_gpu_copier.h"
#include "engine/storyboard/nv_storyboard_description.h"
#include "engine/storyboard/nv_storyboard_effect.h"
#include "engine/storyboard/nv_storyboard_layer.h"
#include "engine/storyboard/nv_storyboard_render_math.h"
#include "tests/engine/effects/gpu_image_effect_test_support.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/engine/storyboard/storyboard_test_support.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/gl_test_environment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <cmath>

using namespace vantrel::test;

namespace {

// Indexed by quadrant as (lower half ? 2 : 0) + (right half ? 1 : 0): red top left, green top
// right, blue bottom left, orange bottom right. The picture writer and the pixel check both use
// this index, so a change of order must be made in both.
const SRgba kColours[4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 0.5, 0, 1}};
// Opaque, which the shared Multiply formula relies on, and exact in 8 bits (51, 102, 153 of 255),
// so uploading it to an 8-bit frame loses nothing.
const SRgba kBackdrop = {0.2, 0.4, 0.6, 1};

QString WriteQuadrantPng(const QString& dir)
{
    QImage image(16, 16, QImage::Format_RGBA8888);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // Image rows run downwards, so y >= 8 is the lower half: pixel (12, 3) takes index 0 +
            // 1, green.
            const SRgba& c = kColours[(y >= 8 ? 2 : 0) + (x >= 8 ? 1 : 0)];
            image.setPixelColor(x, y, QColor::fromRgbF(c.r, c.g, c.b, c.a));
        }
    const QString path = QDir(dir).filePath("quadrants.png");
    // EXPECT, because gtest's ASSERT macros can't be used in a function that returns a value.
    EXPECT_TRUE(image.save(path));
    return path;
}

struct SEffectRun
{
    CNvComPtr<INvVideoEffect> effect;
    CNvComPtr<INvEffectContext> context;
    CNvComPtr<INvEffectSettings> settings;
};

// Builds an effect with its own context and settings. String 110 carries the description and
// string 120 the folder its relative sources are found in, so "quadrants.png" needs the folder the
// picture was written to.
SEffectRun MakeStoryboard(CFakeResourceManager* manager, const QString& xml, const QString& folder)
{
    SEffectRun run;
    EXPECT_EQ(NvCreateStoryboardEffect("storyboard", manager, 1, run.effect.ReleaseAndGetAddressOf()), NV_NOERROR);
    EXPECT_EQ(run.effect->CreateEffectContext(1, run.context.ReleaseAndGetAddressOf()), NV_NOERROR);
    EXPECT_EQ(run.effect->CreateEffectSettings(run.settings.ReleaseAndGetAddressOf()), NV_NOERROR);
    run.settings->SetTimes(0, 0, 1000000);
    run.settings->SetStringParam(110, xml);
    run.settings->SetStringParam(120, folder);
    return run;
}

// Gives up what the context holds, then the renderer, while all three objects still exist; only
// then are the references dropped, the effect last. The tests call it on the render thread, before
// the manager's allocator is shut down.
void Finish(SEffectRun* run)
{
    run->context->ReleaseResourcesOnce();
    run->effect->CleanupRenderer();
    run->context.Reset();
    run->settings.Reset();
    run->effect.Reset();
}

// Screen on premultiplied colours, the layer's opacity already multiplied in. Half-transparent red
// over the backdrop gives 0.5 + 0.2 · (1 − 0.5) = 0.6 in red and leaves green at 0.4 and blue at
// 0.6.
SRgba Screen(const SRgba& s, const SRgba& d)
{
    SRgba o;
    for (int ch = 0; ch < 3; ++ch)
        o[ch] = s[ch] + d[ch] * (1 - s[ch]);
    o.a = s.a + d.a * (1 - s.a);
    return o;
}

// Screen as the compositor's program form computes it on half-float targets: straight colours
// scaled into 0..1 by the maximum luminance 5, so that highlights above 1 survive, then laid over
// the backdrop by the layer's alpha. (It is not the 8-bit s + d·(1 − s): with a half-transparent
// green over 0.4 green it gives 0.86, not 0.70.)
SRgba ScreenProgram(const SRgba& s, const SRgba& d)
{
    const double maxLuma = 5;
    SRgba o;
    for (int ch = 0; ch < 3; ++ch) {
        // Back to straight colour before scaling. Alpha 0 gives 0 instead of a division by zero,
        // and the 0.001 floor bounds the quotient for very small alphas.
        const double x = (s.a > 0 ? s[ch] / std::max(s.a, 0.001) : 0) / maxLuma;
        const double y = (d.a > 0 ? d[ch] / std::max(d.a, 0.001) : 0) / maxLuma;
        // Traced for half-transparent green over 0.4: x = 0.2, y = 0.08, screened 0.264, times 5
        // is 1.32, times alpha 0.66, plus 0.4 · 0.5 gives 0.86.
        o[ch] = d[ch] * (1 - s.a) + (x + y - x * y) * maxLuma * s.a;
    }
    o.a = d.a * (1 - s.a) + s.a;
    return o;
}

// Multiply: s·d + d·(1 − a) straight on 8-bit targets; the compositor's min(t, 1)·d laid over by
// the layer's alpha on half-float ones, the same for an opaque backdrop.
SRgba Multiply(const SRgba& s, const SRgba& d)
{
    SRgba o;
    // Half-transparent red over the backdrop: red is 0.5 · 0.2 + 0.2 · 0.5 = 0.2, green is 0 + 0.4
    // · 0.5 = 0.2. The two forms agree because t · a is the premultiplied s as long as t stays
    // within 1.
    for (int ch = 0; ch < 3; ++ch)
        o[ch] = s[ch] * d[ch] + d[ch] * (1 - s.a);
    o.a = s.a + d.a * (1 - s.a);
    return o;
}

// Overlay, always through the compositor: straight colours scaled by the maximum luminance (1 on
// 8-bit targets, 5 on half-float ones).
SRgba OverlayProgram(const SRgba& s, const SRgba& d, double maxLuma)
{
    SRgba o;
    for (int ch = 0; ch < 3; ++ch) {
        const double x = (s.a > 0 ? s[ch] / std::max(s.a, 0.001) : 0) / maxLuma;
        const double y = (d.a > 0 ? d[ch] / std::max(d.a, 0.001) : 0) / maxLuma;
        // The backdrop picks the branch, and both give x at y = 0.5, so there is no step. The
        // scale can change the branch: blue 0.6 under half-transparent blue takes the upper one at
        // maximum 1 (result 0.8), but at maximum 5 it becomes 0.12 and takes the lower one (result
        // 0.42).
        const double f = y <= 0.5 ? 2 * y * x : 2 * y + 2 * x - 2 * x * y - 1;
        o[ch] = d[ch] * (1 - s.a) + f * maxLuma * s.a;
    }
    o.a = d.a * (1 - s.a) + s.a;
    return o;
}
// Fixes the maximum luminance, so that the function fits the two-argument pointer in the table of
// cases.
SRgba Overlay8(const SRgba& s, const SRgba& d)
{
    return OverlayProgram(s, d, 1);
}
SRgba OverlayHalf(const SRgba& s, const SRgba& d)
{
    return OverlayProgram(s, d, 5);
}

// Plain premultiplied "over"; alpha follows the same formula as the colours, so one loop covers
// all four channels. Half-transparent red over the backdrop gives (0.6, 0.2, 0.3, 1).
SRgba Over(const SRgba& s, const SRgba& d)
{
    SRgba o;
    for (int ch = 0; ch < 4; ++ch)
        o[ch] = s[ch] + d[ch] * (1 - s.a);
    return o;
}

// The host evaluates the layer once for its transform, rectangle and opacity. Each case then
// renders a frame, and every output pixel is mapped back into the picture to find the colour it
// should have.
TEST(StoryboardFrameGl, ImageTrackScreenedOverTheInput)
{
    VANTREL_REQUIRE_GL();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    WriteQuadrantPng(dir.path());
    // Only the blending mode varies, so the placement evaluated once for "screen" serves as the
    // expectation for every mode.
    const auto sceneWith = [](const char* mode) {
        return Scene(QString("<track source=\"quadrants.png\" width=\"32\" height=\"24\" clipDuration=\"1000\" "
                             "blendingMode=\"%1\"><effect name=\"transform\">"
                             "<param name=\"rotationZ\" value=\"30\"/><param name=\"opacity\" value=\"0.5\"/>"
                             "</effect></track>")
                         .arg(mode),
                     "sceneWidth=\"64\" sceneHeight=\"48\"");
    };
    const QString xml = sceneWith("screen");
    // The layer as the host evaluates it.
    CNvStoryboardParseContext parse;
    DescriptionPtr description = ParseDescriptionText(&parse, xml);
    CNvList<SNvStoryboardLayerEntry> layers;
    description->BuildLayerList(0, nullptr, 1, 1, nullptr, &layers);
    ASSERT_EQ(layers.size(), 1);
    // Taken by value, because the layers are freed a few lines below, before the rendering starts.
    const CNvTransform transform = layers.first().layer->transform;
    const CNvRectF rect = layers.first().layer->rect;
    const double opacity = layers.first().layer->opacity;
    NvFreeStoryboardLayers(&layers);
    // A layer that lost its opacity parameter would be opaque and would hardly test the blending
    // against the backdrop.
    ASSERT_DOUBLE_EQ(opacity, 0.5);

    OnRenderThread([&](CZebContext* c) {
        auto manager = GpuEffectManager();
        // The effect finds the compositor and the copier through the manager, so both are in place
        // before the first render; all the cases share them.
        ASSERT_EQ(NvCreateGpuCompositor("gpu_compositor", manager.Get(), 1, manager->compositor.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        ASSERT_EQ(NvCreateHostGPUCopier("host_gpu_copier", manager.Get(), 1,
                                        manager->hostGpuCopier.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        // Screen is drawn straight on 8-bit targets and through the compositor on half-float ones.
        const struct
        {
            int32_t format;
            const char* mode;
            // Computes the expected pixel from the layer's premultiplied colour and the backdrop,
            // in that order.
            SRgba (*blend)(const SRgba&, const SRgba&);
        } cases[] = {{NV_PIXFMT_GPU_RGBA8, "screen", Screen},
                     {NV_PIXFMT_GPU_RGBA16F, "normal", Over},
                     {NV_PIXFMT_GPU_RGBA16F, "screen", ScreenProgram},
                     {NV_PIXFMT_GPU_RGBA8, "multiply", Multiply},
                     {NV_PIXFMT_GPU_RGBA16F, "multiply", Multiply},
                     {NV_PIXFMT_GPU_RGBA8, "overlay", Overlay8},
                     {NV_PIXFMT_GPU_RGBA16F, "overlay", OverlayHalf}};
        for (const auto& row : cases) {
            const int32_t format = row.format;
            SCOPED_TRACE(format);
            SCOPED_TRACE(row.mode);
            SEffectRun run = MakeStoryboard(manager.Get(), sceneWith(row.mode), dir.path());
            auto input = UploadedGpuFrame(manager.Get(), c, Solid(64, 48, kBackdrop), format, false);
            auto output = GpuFrame(manager.Get(), format, SizedGeometry(64, 48));
            // Filled beforehand, so that pixels the effect leaves unwritten don't pass for
            // rendered ones.
            FillSentinel(c, output.Get());
            INvVideoFrame* inputs[1] = {input.Get()};
            // The last argument is 0 because the output is a separate frame; the in-place test
            // passes 1.
            ASSERT_EQ(run.effect->Render(inputs, 1, output.Get(), run.settings.Get(), run.context.Get(), 0), NV_NOERROR);
            const SPicture got = ReadBack(c, output.Get());
            bool invertible = false;
            const CNvTransform inverse = transform.inverted(&invertible);
            // The check below goes from pixel to picture, so it needs the inverse.
            ASSERT_TRUE(invertible);
            int inside = 0, compared = 0, bad = 0;
            for (int py = 0; py < 48; ++py)
                for (int px = 0; px < 64; ++px) {
                    float lx = 0, ly = 0;
                    // Pixel centres go into scene coordinates, with the origin in the middle and y
                    // upwards: pixel (0, 0) becomes (−31.5, 23.5).
                    inverse.map(px + 0.5f - 32, 24 - (py + 0.5f), &lx, &ly);
                    // Position in the 16 by 16 picture, in texels. ty is measured down from the
                    // top edge, because the scene's y runs up while picture rows run down.
                    const double tx = (lx - rect.left) / (rect.right - rect.left) * 16;
                    const double ty = (rect.top - ly) / (rect.top - rect.bottom) * 16;
                    // Keeps 1.5 texels away from the picture's edges and from the quadrant
                    // borders, where filtering mixes neighbouring colours and no single expected
                    // value holds.
                    const bool in = tx > 1.5 && tx < 14.5 && ty > 1.5 && ty < 14.5 && std::fabs(tx - 8) > 1.5 &&
                                    std::fabs(ty - 8) > 1.5;
                    // Pixels at least 1.5 texels clear of the picture must still show the
                    // backdrop; the band between the two conditions is skipped.
                    const bool out = tx < -1.5 || tx > 17.5 || ty < -1.5 || ty > 17.5;
                    if (!in && !out)
                        continue;
                    SRgba want = kBackdrop;
                    if (in) {
                        SRgba s = kColours[(ty >= 8 ? 2 : 0) + (tx >= 8 ? 1 : 0)];
                        // The PNG holds 8-bit values, so orange's green 0.5 is really 128/255.
                        // Scaling all four channels by the opacity then makes the colour
                        // premultiplied, as the blend functions expect.
                        for (int ch = 0; ch < 4; ++ch)
                            s[ch] = std::round(s[ch] * 255) / 255 * opacity;
                        want = row.blend(s, kBackdrop);
                        ++inside;
                    }
                    ++compared;
                    // The negated comparison also catches NaN. bad counts every mismatch, but only
                    // the first six are printed.
                    for (int ch = 0; ch < 4; ++ch)
                        if (!(std::fabs(got.at(px, py)[ch] - want[ch]) <= 2.0 / 255) && ++bad <= 6)
                            ADD_FAILURE() << px << "," << py << " ch " << ch << " got " << got.at(px, py)[ch]
                                          << " want " << want[ch];
                }
            // Without these floors a wrong placement could skip nearly all pixels and still pass.
            // The 32 by 24 layer covers about 768 pixels, of which the margins leave roughly 300.
            EXPECT_GT(inside, 200);
            EXPECT_GT(compared, 1500);
            EXPECT_EQ(bad, 0);
            Finish(&run);
        }
        // The compositor and the copier are let go before the allocator is shut down, still on the
        // render thread.
        manager->compositor.Reset();
        manager->hostGpuCopier.Reset();
        manager->gpuAllocator->Shutdown();
    });
}

// Three scenes share one manager, which here gets neither a compositor nor a copier. Each has its
// own block, so its frames are released before the allocator shuts down at the end.
TEST(StoryboardFrameGl, BackgroundFillAndInPlaceRefusal)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([&](CZebContext* c) {
        auto manager = GpuEffectManager();
        {
            // No layer, a colour background: premultiplied (1, 0, 0, 0.5).
            SEffectRun run = MakeStoryboard(manager.Get(), Scene("", "sceneWidth=\"8\" sceneHeight=\"6\""), ":/");
            // Menu 310 set to 1 selects the colour background and 320 gives its colour with
            // straight alpha; the output holds it premultiplied, so red 1 at alpha 0.5 is expected
            // as 0.5.
            run.settings->SetMenuParam(310, 1);
            run.settings->SetColorParam(320, 1, 0, 0, 0.5f);
            auto input = UploadedGpuFrame(manager.Get(), c, Solid(8, 6, kBackdrop), NV_PIXFMT_GPU_RGBA8, false);
            auto output = GpuFrame(manager.Get(), NV_PIXFMT_GPU_RGBA8, SizedGeometry(8, 6));
            FillSentinel(c, output.Get());
            INvVideoFrame* inputs[1] = {input.Get()};
            ASSERT_EQ(run.effect->Render(inputs, 1, output.Get(), run.settings.Get(), run.context.Get(), 0), NV_NOERROR);
            // The backdrop's green and blue must not appear: the fill replaces the input rather
            // than being blended over it.
            EXPECT_EQ(ComparePictureValues(ReadBack(c, output.Get()), Solid(8, 6, {0.5, 0, 0, 0.5}), 2.0 / 255, "fill"), 0);
            Finish(&run);
        }
        {
            // In place, the output already holds the input: a ":1" layer is refused and nothing changes.
            SEffectRun run = MakeStoryboard(
                manager.Get(),
                Scene("<track source=\":1\" width=\"8\" height=\"6\" clipDuration=\"1000\"/>",
                      "sceneWidth=\"8\" sceneHeight=\"6\""),
                ":/");
            auto frame = UploadedGpuFrame(manager.Get(), c, Solid(8, 6, kBackdrop), NV_PIXFMT_GPU_RGBA8, false);
            INvVideoFrame* inputs[1] = {frame.Get()};
            // Has to exist before the render, whose message it collects.
            CapturedStderr err;
            // The same frame is input and output, and the last argument says so. The test checks
            // the message and the untouched picture, not the returned code.
            run.effect->Render(inputs, 1, frame.Get(), run.settings.Get(), run.context.Get(), 1);
            EXPECT_TRUE(err.Take().contains("Drawing input video is not permitted for in-place rendering!"));
            EXPECT_EQ(ComparePictureValues(ReadBack(c, frame.Get()), Quantised(Solid(8, 6, kBackdrop)), 2.0 / 255,
                                           "in place"),
                      0);
            Finish(&run);
        }
        {
            // An overlay layer needs the compositor; without one the layer is left out and the
            // background stands, rather than an undrawn frame replacing it.
            SEffectRun run = MakeStoryboard(
                manager.Get(),
                Scene("<track source=\":1\" width=\"8\" height=\"6\" clipDuration=\"1000\" "
                      "blendingMode=\"overlay\"/>",
                      "sceneWidth=\"8\" sceneHeight=\"6\""),
                ":/");
            auto input = UploadedGpuFrame(manager.Get(), c, Solid(8, 6, kBackdrop), NV_PIXFMT_GPU_RGBA8, false);
            auto output = GpuFrame(manager.Get(), NV_PIXFMT_GPU_RGBA8, SizedGeometry(8, 6));
            FillSentinel(c, output.Get());
            INvVideoFrame* inputs[1] = {input.Get()};
            ASSERT_EQ(run.effect->Render(inputs, 1, output.Get(), run.settings.Get(), run.context.Get(), 0), NV_NOERROR);
            // An overlay of the input on itself would be visible: blue 0.6 would become 0.68 and
            // green 0.4 would become 0.32, both far beyond the tolerance.
            EXPECT_EQ(ComparePictureValues(ReadBack(c, output.Get()), Quantised(Solid(8, 6, kBackdrop)), 2.0 / 255,
                                           "no compositor"),
                      0);
            Finish(&run);
        }
        manager->gpuAllocator->Shutdown();
    });
}

} // namespace

// The GPU path renderer on the engine's render context: winding fills against QPainter's fill of
// the same path (with and without multisampling), blend modes over a filled target, half-float
// targets, paths of more than one batch, the border scissor, empty and refused paths, and glyph
// masks drawn on the GPU against the same masks rasterised on the CPU.

#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "engine/text/nv_font.h"
#include "engine/text/nv_glyph_mask_generator.h"
#include "engine/text/nv_graphics_path.h"
#include "engine/text/nv_path_renderer.h"
#include "engine/text/nv_qt_text_layout.h"
#include "engine/text/nv_storyboard_caption_complex_render.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/engine/effects/texture_test_support.h"
#include "tests/support/capture_stderr.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace vantrel::test;

namespace {

// Ends ownership through Release(). The renderer is handed the raw pointer from get(), so the
// PathPtr has to outlive the draw call.
struct PathDeleter
{
    void operator()(CNvGraphicsPath* p) const
    {
        if (p)
            p->Release();
    }
};
using PathPtr = std::unique_ptr<CNvGraphicsPath, PathDeleter>;
using TexturePtr = CNvComPtr<CZebTexture>;

// A gtest ASSERT needs a function returning void, so a failed creation is recorded here and the
// pointer is still returned. The new texture's contents are not set, which is why the tests either
// call Fill first or draw with kNvPathClear.
TexturePtr Target(CZebContext* context, int w, int h, int32_t format = ZEB_FORMAT_RGBA8)
{
    TexturePtr t = TexturePtr::Adopt(context->CreateTexture(format, SZebSize{w, h}, 1, ZEB_TEXTURE_USAGE_RENDER_TARGET));
    EXPECT_TRUE(t);
    return t;
}

// Maps pixel coordinates with the origin at the top left and y pointing down, the same layout
// QPainter uses, so one path can be drawn by both. The context's correction stands on the left and
// so acts after the projection.
QMatrix4x4 Projection(CZebContext* context, float w, float h)
{
    QMatrix4x4 ortho;
    ortho.ortho(0, w, h, 0, -1, 1);
    return context->GetClipSpaceCorrection() * ortho;
}

// Clears the whole target to one colour. The ASSERT leaves only this function on failure, not the
// calling test.
void Fill(CZebContext* context, CZebTexture* t, float r, float g, float b, float a)
{
    SZebClearValue value;
    value.color[0] = r, value.color[1] = g, value.color[2] = b, value.color[3] = a;
    ASSERT_TRUE(context->ClearTexture(t, value, 0, 0, t->Size().width, t->Size().height, 0, 0));
}

// Each step turns by 4π/5, or 144°, so the line skips a corner every time and crosses itself. The
// centre is wound twice, which a winding fill paints and an odd-even fill leaves empty. The last
// edge is left to the fill's implicit closing.
PathPtr Star(float cx, float cy, float r)
{
    PathPtr path(new CNvGraphicsPath());
    for (int i = 0; i < 5; ++i) {
        const double a = -M_PI / 2 + i * 4 * M_PI / 5;
        const CNvPointF p{float(cx + r * std::cos(a)), float(cy + r * std::sin(a))};
        if (i == 0)
            path->MoveTo(p);
        else
            path->LineTo(p);
    }
    return path;
}

// Inside the inner square the windings add up to 2 with the same orientation and cancel to 0 with
// the opposite one, which makes a hole. All edges lie on whole pixels, so no pixel is partly
// covered.
PathPtr NestedSquares(bool sameOrientation)
{
    PathPtr path(new CNvGraphicsPath());
    path->MoveTo({10, 10});
    path->LineTo({118, 10});
    path->LineTo({118, 118});
    path->LineTo({10, 118});
    path->MoveTo({40, 40});
    if (sameOrientation) {
        path->LineTo({88, 40});
        path->LineTo({88, 88});
        path->LineTo({40, 88});
    } else {
        path->LineTo({40, 88});
        path->LineTo({88, 88});
        path->LineTo({88, 40});
    }
    return path;
}

// One contour made of a cubic out and a quad back to its starting point, so both curve kinds are
// flattened in a single fill.
PathPtr Curves()
{
    PathPtr path(new CNvGraphicsPath());
    path->MoveTo({20, 100});
    path->CubicTo({20, -20}, {110, -20}, {110, 100});
    path->QuadTo({64, 60}, {20, 100});
    return path;
}

// Alpha of QPainter's winding fill of the path over a transparent image.
std::vector<double> PainterAlpha(const CNvGraphicsPath& path, int w, int h, bool antialias)
{
    QImage image(w, h, QImage::Format_RGBA8888_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter has its own scope so that it has finished with the image before the pixels
        // are read.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, antialias);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        QPainterPath q = path.ToQPainterPath();
        // The default odd-even rule would empty the star's centre and the inner square of the same
        // orientation, and the comparison with the renderer would fail.
        q.setFillRule(Qt::WindingFill);
        p.drawPath(q);
    }
    std::vector<double> alpha;
    // Row by row from the top, so pixel (x, y) sits at y * w + x, the order in which the read-back
    // texture is compared.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            alpha.push_back(qAlpha(image.pixel(x, y)) / 255.0);
    return alpha;
}

// Picks every fourth value starting at index 3, which leaves one alpha per pixel in the same
// order.
std::vector<double> Alpha(const std::vector<double>& rgba)
{
    std::vector<double> alpha;
    for (size_t i = 3; i < rgba.size(); i += 4)
        alpha.push_back(rgba[i]);
    return alpha;
}

// Share of entries that differ by at most the tolerance. Different sizes or empty input give 0, so
// a failed read-back fails the lower bounds in the tests instead of dividing by zero.
double Within(const std::vector<double>& a, const std::vector<double>& b, double tolerance)
{
    if (a.size() != b.size() || a.empty())
        return 0;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i)
        n += std::fabs(a[i] - b[i]) <= tolerance;
    return double(n) / double(a.size());
}

// The sum of the alphas is the covered area in pixels, which shows a general loss or gain of
// coverage that a per-pixel tolerance could let through.
double Total(const std::vector<double>& a)
{
    double s = 0;
    for (double v : a)
        s += v;
    return s;
}

SNvPathFillStyle White()
{
    return SNvPathFillStyle();
}

} // namespace

TEST(PathRendererGeometry, ControlPointDistanceAndFlattening)
{
    // The distance is to the segment, not to the endless line. (5, 3) projects inside it and gives
    // 3² = 9. The next two project beyond an end, so they measure to that end: 3² + 4² = 25, where
    // the line would give 16.
    EXPECT_FLOAT_EQ(NvControlPointDistanceSquared({5, 3}, {0, 0}, {10, 0}), 9.f);
    EXPECT_FLOAT_EQ(NvControlPointDistanceSquared({-3, 4}, {0, 0}, {10, 0}), 25.f);
    EXPECT_FLOAT_EQ(NvControlPointDistanceSquared({13, 4}, {0, 0}, {10, 0}), 25.f);
}

TEST(PathRenderer, WindingFillsMatchQPainter)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([&](CZebContext* context) {
        STextureRig rig(context);
        CNvPathRenderer renderer;
        renderer.PrecompilePrograms();
        struct Case
        {
            const char* what;
            PathPtr path;
            bool slanted; // has edges across pixels, which multisampling softens
        };
        Case cases[] = {{"star", Star(64, 64, 60), true},
                        {"nested squares, opposite", NestedSquares(false), false},
                        {"nested squares, same", NestedSquares(true), false},
                        {"curves", Curves(), true}};
        for (Case& c : cases) {
            TexturePtr target = Target(context, 128, 128);
            renderer.DrawPath(target.Get(), {0, 0, 128, 128}, Projection(context, 128, 128), 0, kNvPathClear,
                              c.path.get(), CNvTransform(), White());
            const auto gpu = Alpha(rig.ReadRgba(target.Get()));
            const auto cpu = PainterAlpha(*c.path, 128, 128, false);
            // Of the 16,384 pixels at most 81 may differ, which leaves room for the two
            // rasterisers to decide differently on pixels along slanted or curved edges.
            EXPECT_GE(Within(gpu, cpu, 8.0 / 255.0), 0.995) << c.what;

            // Multisampled: the same coverage, edges softened.
            TexturePtr smooth = Target(context, 128, 128);
            renderer.DrawPath(smooth.Get(), {0, 0, 128, 128}, Projection(context, 128, 128), 0,
                              kNvPathClear | kNvPathMultisample, c.path.get(), CNvTransform(), White());
            const auto gpuAa = Alpha(rig.ReadRgba(smooth.Get()));
            const auto cpuAa = PainterAlpha(*c.path, 128, 128, true);
            // Few samples cannot match QPainter's finer edge coverage, so up to 5% of the pixels
            // may miss the tight tolerance. The next check bounds how far nearly all of them may
            // be off.
            EXPECT_GE(Within(gpuAa, cpuAa, 8.0 / 255.0), 0.95) << c.what;
            EXPECT_GE(Within(gpuAa, cpuAa, 0.26), 0.995) << c.what; // four samples: steps of 1/4
            // Rounding at single edge pixels should even out, so the total area has to agree
            // within 1% plus one pixel.
            EXPECT_NEAR(Total(gpuAa), Total(cpuAa), Total(cpuAa) * 0.01 + 1) << c.what;
            // With one sample per pixel nothing is softened, and the squares have no partly
            // covered pixels, so the count makes sense only for the other shapes. It shows that
            // multisampling really took place.
            if (renderer.SampleCount() > 1 && c.slanted) {
                int partial = 0;
                for (double a : gpuAa)
                    partial += a > 0.1 && a < 0.9;
                EXPECT_GT(partial, 20) << c.what;
            }
        }
        // The star's centre is filled; the inner square is a hole only with the opposite orientation.
        TexturePtr star = Target(context, 128, 128);
        renderer.DrawPath(star.Get(), {0, 0, 128, 128}, Projection(context, 128, 128), 0, kNvPathClear,
                          cases[0].path.get(), CNvTransform(), White());
        EXPECT_NEAR(Alpha(rig.ReadRgba(star.Get()))[64 * 128 + 64], 1.0, 0.01);
        TexturePtr squares = Target(context, 128, 128);
        renderer.DrawPath(squares.Get(), {0, 0, 128, 128}, Projection(context, 128, 128), 0, kNvPathClear,
                          cases[1].path.get(), CNvTransform(), White());
        const auto holed = Alpha(rig.ReadRgba(squares.Get()));
        // (64, 64) is the centre of the inner square, and (20, 20) lies in the ring between the
        // outer edge at 10 and the inner one at 40.
        EXPECT_NEAR(holed[64 * 128 + 64], 0.0, 0.01);
        EXPECT_NEAR(holed[20 * 128 + 20], 1.0, 0.01);
        renderer.ReleaseResources();
    });
}

TEST(PathRenderer, BlendModesOverAFilledTarget)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([&](CZebContext* context) {
        STextureRig rig(context);
        CNvPathRenderer renderer;
        // Covers the left half of the 32 × 32 target, so each draw leaves a right half in which
        // the old colour must survive.
        PathPtr square(new CNvGraphicsPath());
        square->MoveTo({0, 0});
        square->LineTo({16, 0});
        square->LineTo({16, 32});
        square->LineTo({0, 32});
        SNvPathFillStyle fill;
        fill.red = 0.5f, fill.green = 0.25f, fill.blue = 0.125f, fill.alpha = 1.f;
        const double dst[3] = {0.75, 0.5, 0.25};
        // Expected results for source (0.5, 0.25, 0.125) over (0.75, 0.5, 0.25), both opaque.
        // Modes 0 and 1 give the source, 2 the product, 3 the difference and 4 the screen, 1 − 0.5
        // × 0.25 = 0.875 in red. Mode 5 is the sum, with red 1.25 held at 1, and mode 6 is s + d −
        // 2sd, 1.25 − 0.75 = 0.5 in red.
        const struct { int mode; double r, g, b; } rows[] = {
            {0, 0.5, 0.25, 0.125},          {1, 0.5, 0.25, 0.125},
            {2, 0.375, 0.125, 0.03125},     {3, 0.25, 0.25, 0.125},
            {4, 0.875, 0.625, 0.34375},     {5, 1.0, 0.75, 0.375},
            {6, 0.5, 0.5, 0.3125},
        };
        for (const auto& row : rows) {
            TexturePtr target = Target(context, 32, 32);
            Fill(context, target.Get(), float(dst[0]), float(dst[1]), float(dst[2]), 1.f);
            // The flags are 0: with kNvPathClear the colour filled in above would be gone before
            // the blend could use it.
            renderer.DrawPath(target.Get(), {0, 0, 32, 32}, Projection(context, 32, 32), row.mode, 0, square.get(),
                              CNvTransform(), fill);
            const auto rgba = rig.ReadRgba(target.Get());
            // Both pixels are in row 10, at x = 5 inside the square and x = 25 outside it.
            const size_t inside = size_t((10 * 32 + 5) * 4), outside = size_t((10 * 32 + 25) * 4);
            EXPECT_NEAR(rgba[inside], row.r, 0.01) << row.mode;
            EXPECT_NEAR(rgba[inside + 1], row.g, 0.01) << row.mode;
            EXPECT_NEAR(rgba[inside + 2], row.b, 0.01) << row.mode;
            EXPECT_NEAR(rgba[outside], dst[0], 0.01) << row.mode;
        }
    });
}

TEST(PathRenderer, HalfFloatTargetsAndGradients)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([&](CZebContext* context) {
        STextureRig rig(context);
        CNvPathRenderer renderer;
        PathPtr all(new CNvGraphicsPath());
        all->MoveTo({0, 0});
        all->LineTo({64, 0});
        all->LineTo({64, 8});
        all->LineTo({0, 8});
        SNvPathFillStyle gradient;
        gradient.fillType = 1;
        gradient.startX = 0, gradient.endX = 64;
        // Opaque black at position 0 to opaque white at position 1, so the red channel directly
        // shows how far along the 64 pixels a sample lies.
        gradient.stops = {{0, 0, 0, 1, 0}, {1, 1, 1, 1, 1}};
        for (uint32_t flags : {0u, uint32_t(kNvPathMultisample)}) {
            TexturePtr target = Target(context, 64, 8, ZEB_FORMAT_RGBA16F);
            renderer.DrawPath(target.Get(), {0, 0, 64, 8}, Projection(context, 64, 8), 0, flags | kNvPathClear,
                              all.get(), CNvTransform(), gradient);
            const auto rgba = rig.ReadRgba(target.Get());
            // Stops here on a short read-back, since the lines below index into it.
            ASSERT_EQ(rgba.size(), size_t(64 * 8 * 4));
            const double left = rgba[(4 * 64 + 4) * 4], right = rgba[(4 * 64 + 60) * 4];
            // The gradient is evaluated at pixel centres: pixel 4 lies at 4.5 / 64 ≈ 0.07 and
            // pixel 60 at 60.5 / 64 ≈ 0.945.
            EXPECT_NEAR(left, 4.5 / 64, 0.03) << flags;
            EXPECT_NEAR(right, 60.5 / 64, 0.03) << flags;
            EXPECT_NEAR(rgba[(4 * 64 + 30) * 4 + 3], 1.0, 0.01) << flags;
        }
    });
}

TEST(PathRenderer, PathsOfSeveralBatchesHaveNoGap)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([&](CZebContext* context) {
        STextureRig rig(context);
        CNvPathRenderer renderer;
        // 70,000 points on a circle: more than one batch of 16-bit indices.
        PathPtr circle(new CNvGraphicsPath());
        // 16-bit indices reach 65,536 vertices, so 70,000 points cannot fit in one batch.
        // Neighbouring points are about 0.005 pixels apart, so the outline is practically a smooth
        // circle.
        const int n = 70000;
        for (int i = 0; i < n; ++i) {
            const double a = 2 * M_PI * i / n;
            const CNvPointF p{float(64 + 60 * std::cos(a)), float(64 + 60 * std::sin(a))};
            if (i == 0)
                circle->MoveTo(p);
            else
                circle->LineTo(p);
        }
        TexturePtr target = Target(context, 128, 128);
        renderer.DrawPath(target.Get(), {0, 0, 128, 128}, Projection(context, 128, 128), 0, kNvPathClear, circle.get(),
                          CNvTransform(), White());
        EXPECT_GE(renderer.LastBatchCount(), 2);
        const auto gpu = Alpha(rig.ReadRgba(target.Get()));
        // Triangles lost where one batch ends and the next begins would leave a wedge of wrong
        // pixels that the 0.5% allowance is meant to catch.
        EXPECT_GE(Within(gpu, PainterAlpha(*circle, 128, 128, false), 8.0 / 255.0), 0.995);
        // A second draw takes its buffers from the pools.
        const int made = renderer.BuffersMade();
        renderer.DrawPath(target.Get(), {0, 0, 128, 128}, Projection(context, 128, 128), 0, kNvPathClear, circle.get(),
                          CNvTransform(), White());
        EXPECT_EQ(renderer.BuffersMade(), made);
    });
}

TEST(PathRenderer, BorderScissorEmptyAndRefusedPaths)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([&](CZebContext* context) {
        STextureRig rig(context);
        CNvPathRenderer renderer;
        PathPtr big(new CNvGraphicsPath());
        // Reaches past the target on all sides, so only the scissor can keep the outermost pixels
        // from being painted.
        big->MoveTo({-10, -10});
        big->LineTo({200, -10});
        big->LineTo({200, 200});
        big->LineTo({-10, 200});
        for (uint32_t multisample : {0u, uint32_t(kNvPathMultisample)}) {
            TexturePtr target = Target(context, 100, 50);
            // Red below and white on top: green stays 0 where nothing was drawn and becomes 1
            // where the path was.
            Fill(context, target.Get(), 1, 0, 0, 1);
            renderer.DrawPath(target.Get(), {0, 0, 100, 50}, Projection(context, 100, 50), 0,
                              kNvPathKeepBorder | multisample, big.get(), CNvTransform(), White());
            const auto rgba = rig.ReadRgba(target.Get());
            auto green = [&](int x, int y) { return rgba[size_t((y * 100 + x) * 4 + 1)]; };
            // Checks the corners and the middle of the top and bottom rows; the side columns
            // follow at half height.
            for (int x : {0, 50, 99}) {
                EXPECT_NEAR(green(x, 0), 0.0, 0.01) << x;
                EXPECT_NEAR(green(x, 49), 0.0, 0.01) << x;
            }
            EXPECT_NEAR(green(0, 25), 0.0, 0.01);
            EXPECT_NEAR(green(99, 25), 0.0, 0.01);
            // (1, 1) and (98, 48) are the first pixels inside the border at opposite corners, so
            // the kept border is exactly one pixel wide there.
            EXPECT_NEAR(green(1, 1), 1.0, 0.01);
            EXPECT_NEAR(green(98, 48), 1.0, 0.01);
        }
        // A move alone draws nothing, clears when asked; non-finite points are refused.
        PathPtr move(new CNvGraphicsPath());
        move->MoveTo({3, 3});
        TexturePtr target = Target(context, 8, 8);
        Fill(context, target.Get(), 1, 1, 1, 1);
        renderer.DrawPath(target.Get(), {0, 0, 8, 8}, Projection(context, 8, 8), 0, 0, move.get(), CNvTransform(), White());
        EXPECT_NEAR(rig.ReadRgba(target.Get())[3], 1.0, 0.01);
        // The same empty draw with the clear flag takes alpha from 1 to 0, so the clear must not
        // depend on there being anything to fill.
        renderer.DrawPath(target.Get(), {0, 0, 8, 8}, Projection(context, 8, 8), 0, kNvPathClear, move.get(),
                          CNvTransform(), White());
        EXPECT_NEAR(rig.ReadRgba(target.Get())[3], 0.0, 0.01);
        // Another thread (without the renderer's context) is refused.
        {
            // Kept in its own scope so that this capture ends before the next one begins further
            // down.
            CapturedStderr err;
            std::thread other([&] {
                renderer.DrawPath(target.Get(), {0, 0, 8, 8}, Projection(context, 8, 8), 0, 0, big.get(),
                                  CNvTransform(), White());
            });
            // The refusal is printed on the other thread, so that thread must be finished before
            // the captured text is read. Joining also keeps the objects captured by reference
            // alive while it runs.
            other.join();
            EXPECT_TRUE(err.Take().contains("other than its own"));
        }
        PathPtr bad(new CNvGraphicsPath());
        bad->MoveTo({0, 0});
        // One NaN between finite points is enough for the whole path to be refused with a message.
        bad->LineTo({std::nanf(""), 4});
        bad->LineTo({4, 4});
        Fill(context, target.Get(), 0, 0, 1, 1);
        CapturedStderr err;
        renderer.DrawPath(target.Get(), {0, 0, 8, 8}, Projection(context, 8, 8), 0, 0, bad.get(), CNvTransform(), White());
        EXPECT_TRUE(err.Take().contains("non-finite"));
        EXPECT_NEAR(rig.ReadRgba(target.Get())[2], 1.0, 0.01);
    });
}

TEST(PathRenderer, GpuGlyphMasksAgreeWithCpuMasks)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([&](CZebContext* context) {
        STextureRig rig(context);
        CNvPathRenderer renderer;
        SNvFontDesc desc;
        desc.family = QStringLiteral("DejaVu Sans");
        desc.size = 40;
        CNvFont* font = nullptr;
        CreateFont(desc, 0, &font);
        SNvTextLayoutOptions options;
        InitTextLayoutOptions(&options);
        // Set after the options are initialised, so that the defaults cannot overwrite it.
        options.flags = 1;
        CNvQtTextLayout* layout = CreateQtTextLayout(QStringLiteral("g"), font, options, 1000, 1000, 1);
        auto* render = new CNvStoryboardCaptionComplexRender();
        // A default layer gives the glyph body and the second layer an outline of width 1. That is
        // why each mask set below is expected to hold a body texture and one stroke texture.
        SNvCaptionRenderLayer body;
        render->AddLayer(body);
        SNvCaptionRenderLayer outline;
        outline.component = SNvCaptionRenderLayer::Outline;
        outline.outlineWidth = 1.f;
        render->AddLayer(outline);
        std::unique_ptr<CNvQtGlyphMaskGenerator> generator(CreateQtGlyphMaskGenerator(2048));
        // Pixel size 384 (font 40 × 9.6) stays on the CPU, 385 goes to the GPU.
        const struct { float scale; bool gpu; } rows[] = {{384.f / 40.f, false}, {385.f / 40.f, true}};
        for (const auto& row : rows) {
            // The sum serves as a trace of the renderer's work: if neither the buffers made nor
            // the last batch count has moved, the masks came from the CPU. A path drawn on the GPU
            // changes it for the first time in the second row.
            const int before = renderer.BuffersMade() + renderer.LastBatchCount();
            CNvGlyphMaskMap masks;
            generator->GenerateMasks(layout, {}, render, 1.f, row.scale, rig.manager.Get(), &renderer, 0, &masks);
            EXPECT_EQ(renderer.BuffersMade() + renderer.LastBatchCount() != before, row.gpu) << row.scale;
            ASSERT_EQ(masks.size(), 1u);
        }
        CNvGlyphMaskMap gpu, cpu;
        generator->GenerateMasks(layout, {}, render, 1.f, 385.f / 40.f, rig.manager.Get(), &renderer, 0, &gpu);
        // Same layout, scale and renderer as the call above; only the flag differs, so any
        // difference between the maps comes from the rasteriser.
        generator->GenerateMasks(layout, {}, render, 1.f, 385.f / 40.f, rig.manager.Get(), &renderer,
                                 kNvGlyphMaskForceCpu, &cpu);
        const SNvGlyphMaskSet& g = gpu.begin()->second;
        const SNvGlyphMaskSet& c = cpu.begin()->second;
        // These are assertions because the textures are dereferenced below, and a missing one has
        // to end the test here.
        ASSERT_TRUE(g.bodyTexture && c.bodyTexture);
        ASSERT_EQ(g.strokes.size(), 1u);
        ASSERT_TRUE(g.strokes[0].texture && c.strokes[0].texture);
        EXPECT_FLOAT_EQ(g.bodyRect.w, c.bodyRect.w);
        for (const auto& pair : {std::make_pair(g.bodyTexture.Get(), c.bodyTexture.Get()),
                                 std::make_pair(g.strokes[0].texture.Get(), c.strokes[0].texture.Get())}) {
            // With different widths, equal indices would mean different pixels and the overlap
            // below would be meaningless.
            ASSERT_EQ(pair.first->Size().width, pair.second->Size().width);
            const auto a = Alpha(rig.ReadRgba(pair.first));
            const auto b = Alpha(rig.ReadRgba(pair.second));
            size_t both = 0, either = 0;
            for (size_t i = 0; i < a.size(); ++i) {
                // Counts pixels more than half covered in both masks and in at least one. Their
                // ratio is 1 for equal shapes and drops with any shift or change of thickness,
                // while small differences in edge alpha hardly matter.
                both += a[i] > 0.5 && b[i] > 0.5;
                either += a[i] > 0.5 || b[i] > 0.5;
            }
            // Two blank masks would agree without proving anything and make the ratio 0 / 0, so a
            // real shape is required first.
            ASSERT_GT(either, 1000u);
            EXPECT_GE(double(both) / double(either), 0.98);
        }
        // These three are plain pointers and are released by hand, while the generator is deleted
        // by its unique_ptr when the lambda ends.
        layout->Release();
        font->Release();
        render->Release();
    });
}

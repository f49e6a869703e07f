// Glyph masks: stroke lists from layered renders, mask geometry (with the clamps of huge and
// non-finite sizes), CPU masks on the pool compared with QPainter's own fill of each outline,
// colour glyphs on the calling thread, measuring without textures and refused jobs.

#include "engine/foundation/nv_thread_pool.h"
#include "engine/text/nv_font.h"
#include "engine/text/nv_glyph_mask_generator.h"
#include "engine/text/nv_qt_text_layout.h"
#include "engine/text/nv_storyboard_caption_complex_render.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/engine/effects/texture_test_support.h"
#include "tests/support/capture_stderr.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vantrel::test;

namespace {

// Checks glyph mask generation from the list of strokes to the pixels of the finished textures.
// The helpers turn a few numbers into a layer stack and a text layout, which a generator takes to
// fill a map keyed by line and glyph index. Body and stroke textures are read back into Coverage
// values and compared with the same outline painted by Qt, or with each other. The smart pointers
// release the reference-counted objects at the end of each test. Tests that use textures run
// inside OnRenderThread, because the texture rig is built from the context current on that thread.
template <typename T> struct Releaser
{
    void operator()(T* p) const
    {
        if (p)
            p->Release();
    }
};
using RenderPtr = std::unique_ptr<CNvStoryboardCaptionComplexRender, Releaser<CNvStoryboardCaptionComplexRender>>;
using LayoutPtr = std::unique_ptr<CNvQtTextLayout, Releaser<CNvQtTextLayout>>;
using FontPtr = std::unique_ptr<CNvFont, Releaser<CNvFont>>;

SNvCaptionRenderLayer Layer(int component, float outlineWidth = 0, float blur = 0, float inner = 0)
{
    SNvCaptionRenderLayer layer;
    layer.component = component;
    layer.outlineWidth = outlineWidth;
    layer.blurRadius = blur;
    layer.innerOutlineWidth = inner;
    return layer;
}

RenderPtr Render(std::initializer_list<SNvCaptionRenderLayer> layers)
{
    RenderPtr render(new CNvStoryboardCaptionComplexRender());
    for (const SNvCaptionRenderLayer& layer : layers)
        render->AddLayer(layer);
    // Runs once, after the last layer is in, so that the padding takes the whole stack into
    // account.
    render->UpdatePadding();
    return render;
}

// The font goes to the caller through fontOut and the layout is the return value. The tests
// declare the font first, so the layout is released before it.
LayoutPtr MakeLayout(const QString& text, const char* family, float size, FontPtr* fontOut)
{
    SNvFontDesc desc;
    desc.family = QString::fromUtf8(family);
    desc.size = size;
    CNvFont* font = nullptr;
    CreateFont(desc, 0, &font);
    fontOut->reset(font);
    SNvTextLayoutOptions options;
    InitTextLayoutOptions(&options);
    // Flag 1 is left alignment, as the layout placement tests pair it with Qt::AlignLeft.
    options.flags = 1;
    return LayoutPtr(CreateQtTextLayout(text, font, options, 2000, 1000, 1));
}

// The alpha of a texture read back, and of QPainter filling the same path into the same rectangle.
struct Coverage
{
    int width = 0, height = 0;
    // Row by row, width × height values from 0 to 1, so that one index means the same pixel in a
    // texture and in the painted reference.
    std::vector<double> alpha;
};

Coverage ReadAlpha(STextureRig& rig, CZebTexture* texture)
{
    Coverage c;
    c.width = texture->Size().width;
    c.height = texture->Size().height;
    const auto rgba = rig.ReadRgba(texture);
    // Four values per pixel with alpha last: starting at 3 and stepping by 4 takes alpha alone.
    for (size_t i = 3; i < rgba.size(); i += 4)
        c.alpha.push_back(rgba[i]);
    return c;
}

Coverage PaintedAlpha(const QPainterPath& path, const SNvTextRectF& rect, int width, int height)
{
    QImage image(width, height, QImage::Format_RGBA8888_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, true);
        // Maps rect onto the whole image. The translation, set last, acts on points first: rect.x
        // goes to 0, and rect.x + rect.w goes to rect.w and is then scaled to width.
        p.scale(width / rect.w, height / rect.h);
        p.translate(-rect.x, -rect.y);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        QPainterPath winding = path;
        // With winding fill, overlapping contours that run the same way stay solid; the default
        // odd-even rule would punch holes where they cross. The rule is set on a copy because the
        // path passed in is const.
        winding.setFillRule(Qt::WindingFill);
        p.drawPath(winding);
    }
    Coverage c{width, height, {}};
    // The outermost ring of pixels is expected to be empty whatever the painter left there, so a
    // mask must keep a clear border one pixel wide to match fully.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            c.alpha.push_back((x == 0 || y == 0 || x == width - 1 || y == height - 1) ? 0.0 : qAlpha(image.pixel(x, y)) / 255.0);
    return c;
}

double MatchingFraction(const Coverage& a, const Coverage& b, double tolerance)
{
    // Differing sizes or an empty readback count as no match at all, which also keeps the division
    // below from having a zero divisor.
    if (a.alpha.size() != b.alpha.size() || a.alpha.empty())
        return 0;
    size_t same = 0;
    for (size_t i = 0; i < a.alpha.size(); ++i)
        same += std::fabs(a.alpha[i] - b.alpha[i]) <= tolerance;
    return double(same) / double(a.alpha.size());
}

double Sum(const Coverage& c)
{
    double s = 0;
    for (double v : c.alpha)
        s += v;
    return s;
}

} // namespace

TEST(GlyphMaskStrokes, StrokeListFromTheLayers)
{
    // A stroke is twice the outline width, divided by the layout scale: 4 gives 8 at scale 1 and 4
    // at scale 2. An inner outline of 2 on the body adds a stroke of 4. Widths 4 and 4.04 give 8
    // and 8.08, which become one entry of 8, antialiased because one of the two layers has no
    // blur.
    const struct {
        const char* what;
        RenderPtr render;
        float layoutScale;
        std::vector<std::pair<float, bool>> strokes;
        bool bodyAntialias;
    } rows[] = {
        {"outline then inner outline", Render({Layer(1, 4), Layer(0, 0, 0, 2)}), 1.f, {{8.f, true}, {4.f, true}}, true},
        {"close widths merge", Render({Layer(1, 4, 2), Layer(4, 4.04f, 0)}), 1.f, {{8.f, true}}, false},
        {"blurred layers do not antialias", Render({Layer(1, 4, 1), Layer(2, 3, 5)}), 1.f, {{8.f, false}, {6.f, false}}, false},
        {"layout scale divides", Render({Layer(2, 4, 0)}), 2.f, {{4.f, true}}, false},
        {"a body without inner outline adds none", Render({Layer(0)}), 1.f, {}, true},
        {"NaN widths are left out", Render({Layer(1, std::nanf(""))}), 1.f, {}, true},
    };
    for (const auto& row : rows) {
        std::vector<SNvGlyphStrokeEntry> strokes;
        bool bodyAntialias = false;
        CNvGlyphMaskGenerator::CollectStrokes(row.render.get(), row.layoutScale, &strokes, &bodyAntialias);
        // Stops the test on a wrong count, since the loop below indexes both lists together.
        ASSERT_EQ(strokes.size(), row.strokes.size()) << row.what;
        for (size_t i = 0; i < strokes.size(); ++i) {
            EXPECT_FLOAT_EQ(strokes[i].width, row.strokes[i].first) << row.what;
            EXPECT_EQ(strokes[i].antialias, row.strokes[i].second) << row.what;
        }
        EXPECT_EQ(bodyAntialias, row.bodyAntialias) << row.what;
    }
}

TEST(GlyphMaskGeometry, SizesRectanglesAndClamps)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Each edge is the scaled size rounded up plus two pixels of border on either side: 10 × 2 + 4
    // = 24 and 20 × 2 + 4 = 44. The mask rectangle is that pixel size back in layout units, so x
    // is 5 - 2 / 2 = 4 and w is 24 / 2 = 12.
    const struct {
        const char* what;
        SNvTextRectF rect;
        float scale;
        int maxEdge;
        int w, h;
        SNvTextRectF mask;
    } rows[] = {
        {"plain", {5, 7, 10, 20}, 2.f, 2048, 24, 44, {4, 6, 12, 22}},
        {"too wide", {0, 0, 200, 50}, 1.f, 100, 100, 28, {-2.f / 0.48f, -2.f / 0.48f, 100 / 0.48f, 28 / 0.48f}},
        {"tiny", {0, 0, 0.01f, 0.01f}, 1.f, 2048, 5, 5, {-2, -2, 5, 5}},
        {"huge", {0, 0, 1e30f, 10}, 1.f, 512, 512, 5, {0, 0, 0, 0}},
        {"infinite", {0, 0, inf, 10}, 1.f, 512, 512, 5, {0, 0, 0, 0}},
        {"NaN", {0, 0, std::nanf(""), 10}, 1.f, 512, 5, 14, {-2, -2, 5, 14}},
    };
    for (const auto& row : rows) {
        SNvGlyphMaskPixels pixels;
        SNvTextRectF mask;
        // When an edge would exceed maxEdge, the scale drops for both axes. For 200 × 50 with a
        // limit of 100, the 96 pixels inside the border give 96 / 200 = 0.48, so the height
        // becomes 50 × 0.48 + 4 = 28. A NaN width ends at the smallest edge, 1 + 4 = 5, while an
        // infinite one takes the full limit.
        NvComputeGlyphMaskGeometry(row.rect, row.scale, row.maxEdge, 1, &pixels, &mask);
        EXPECT_EQ(pixels.width, row.w) << row.what;
        EXPECT_EQ(pixels.height, row.h) << row.what;
        EXPECT_LE(pixels.width, row.maxEdge) << row.what;
        EXPECT_TRUE(std::isfinite(mask.w) && std::isfinite(mask.h)) << row.what;
        // Rows with a zero mask width have no expected rectangle; for them only the pixel size and
        // finiteness are checked.
        if (row.mask.w > 0) {
            EXPECT_NEAR(mask.x, row.mask.x, 1e-3) << row.what;
            EXPECT_NEAR(mask.y, row.mask.y, 1e-3) << row.what;
            EXPECT_NEAR(mask.w, row.mask.w, 1e-3) << row.what;
            EXPECT_NEAR(mask.h, row.mask.h, 1e-3) << row.what;
        }
    }
}

TEST(GlyphMasks, CpuMasksOnThePoolMatchQPaintersFill)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([&](CZebContext*) {
        STextureRig rig(CZebContext::GetCurrent());
        FontPtr font;
        LayoutPtr layout = MakeLayout(QString::fromUtf8("Ag世"), "Noto Sans CJK SC", 48, &font);
        RenderPtr render = Render({Layer(1, 3), Layer(0)});
        std::unique_ptr<CNvQtGlyphMaskGenerator> generator(CreateQtGlyphMaskGenerator(2048));
        CNvGlyphMaskMap masks;
        // An empty key list asks for every glyph of the layout. The first factor is the layout
        // scale, the second the pixels per layout unit of the masks.
        generator->GenerateMasks(layout.get(), {}, render.get(), 1.f, 1.5f, rig.manager.Get(), nullptr, 0, &masks);
        ASSERT_EQ(masks.size(), 3u);
        ASSERT_NE(generator->Pool(), nullptr);
        EXPECT_EQ(generator->Pool()->WorkerCount(), 4);
        EXPECT_EQ(generator->Pool()->Name(), QStringLiteral("Glyph Mask Generator"));
        for (const auto& entry : masks) {
            const SNvTextGlyphItem* item = layout->GetGlyphItem(entry.first.line, entry.first.index);
            ASSERT_NE(item, nullptr);
            const SNvGlyphMaskSet& set = entry.second;
            ASSERT_TRUE(set.bodyTexture);
            // The glyph box's corner falls on pixel (2, 2).
            EXPECT_NEAR(set.bodyRect.x + 2.f / 1.5f, float(item->glyphBox.x()), 1e-3);
            const Coverage body = ReadAlpha(rig, set.bodyTexture.Get());
            // Painted into the rectangle the generator reported, so a rectangle out of step with
            // its pixels shifts the reference and fails the comparison.
            const Coverage expected = PaintedAlpha(item->outline, set.bodyRect, body.width, body.height);
            // Allows a few edge pixels to differ by rasteriser: in a mask of 100 × 100, 50 of the
            // 10,000 pixels may be off by more than 8 levels of 255.
            EXPECT_GE(MatchingFraction(body, expected, 8.0 / 255.0), 0.995) << entry.first.index;
            // Two blank images would match perfectly, so the mask must also hold some ink.
            EXPECT_GT(Sum(body), 20.0);

            ASSERT_EQ(set.strokes.size(), 1u);
            const SNvGlyphStrokeMask& stroke = set.strokes[0];
            // Twice the layer's outline width of 3.
            EXPECT_FLOAT_EQ(stroke.width, 6.f);
            ASSERT_TRUE(stroke.texture);
            const Coverage outline = ReadAlpha(rig, stroke.texture.Get());
            // The stroke covers a band of width 6 around the outline: more than the body.
            EXPECT_GT(Sum(outline) / (1.5 * 1.5), Sum(body) / (1.5 * 1.5));
            SNvGlyphMaskRef found;
            // The lookup tolerates a small difference in width: 0.05 away from 6 still finds the
            // mask, 0.2 away does not.
            NvFindGlyphStrokeMask(masks, entry.first, 6.05f, &found);
            EXPECT_EQ(found.texture.Get(), stroke.texture.Get());
            SNvGlyphMaskRef missing;
            NvFindGlyphStrokeMask(masks, entry.first, 6.2f, &missing);
            EXPECT_FALSE(missing.texture);
        }
        // Only the keys asked for; those present are kept.
        CNvGlyphMaskMap some;
        // A width no real mask can have marks this entry; if the generator made it again, the
        // marker would be gone.
        some[SNvGlyphKey{0, 1}].bodyRect.w = -7;
        // Key {3, 3} names no glyph of this one-line text and must add no entry, which leaves the
        // marked glyph and {0, 2}.
        generator->GenerateMasks(layout.get(), {{0, 1}, {0, 2}, {3, 3}}, render.get(), 1.f, 1.f, rig.manager.Get(),
                                 nullptr, 0, &some);
        // Checked before the lookups below, because operator[] would insert a missing key and
        // change the count.
        EXPECT_EQ(some.size(), 2u);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ((some[SNvGlyphKey{0, 1}].bodyRect.w), -7);
        EXPECT_TRUE((some[SNvGlyphKey{0, 2}].bodyTexture));
    });
}

// The pool threads paint every mask on surfaces they keep from job to job: masks made after larger
// ones (and after strokes) hold nothing of what was painted before, and match QPainter's own fill.
TEST(GlyphMasks, MasksPaintedAfterLargerOnesHoldOnlyTheirGlyph)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([&](CZebContext*) {
        STextureRig rig(CZebContext::GetCurrent());
        FontPtr font;
        LayoutPtr layout = MakeLayout(QString::fromUtf8("世Ag界"), "Noto Sans CJK SC", 48, &font);
        RenderPtr stroked = Render({Layer(1, 4), Layer(0)});
        RenderPtr plain = Render({Layer(0)});
        // One generator serves all the jobs, so its pool threads and their surfaces live on from
        // one scale to the next.
        std::unique_ptr<CNvQtGlyphMaskGenerator> generator(CreateQtGlyphMaskGenerator(2048));
        // The order matters: small masks follow large ones (4 then 1, 3 then 0.5) and plain
        // renders follow stroked ones, so leftovers of either kind would show.
        const struct
        {
            float scale;
            CNvStoryboardCaptionComplexRender* render;
        } jobs[] = {{4.f, stroked.get()}, {1.f, plain.get()}, {3.f, plain.get()}, {0.5f, stroked.get()}, {1.5f, plain.get()}};
        for (const auto& job : jobs) {
            SCOPED_TRACE(job.scale);
            // A fresh map for each job, since entries already present are kept and would not be
            // painted again.
            CNvGlyphMaskMap masks;
            generator->GenerateMasks(layout.get(), {}, job.render, 1.f, job.scale, rig.manager.Get(), nullptr, 0, &masks);
            ASSERT_EQ(masks.size(), 4u);
            for (const auto& entry : masks) {
                const SNvTextGlyphItem* item = layout->GetGlyphItem(entry.first.line, entry.first.index);
                ASSERT_NE(item, nullptr);
                ASSERT_TRUE(entry.second.bodyTexture);
                const Coverage body = ReadAlpha(rig, entry.second.bodyTexture.Get());
                const Coverage expected = PaintedAlpha(item->outline, entry.second.bodyRect, body.width, body.height);
                EXPECT_GE(MatchingFraction(body, expected, 8.0 / 255.0), 0.995) << entry.first.index;
            }
        }
    });
}

TEST(GlyphMasks, ColourGlyphsAreDrawnOnTheCallingThread)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([&](CZebContext*) {
        STextureRig rig(CZebContext::GetCurrent());
        FontPtr font;
        // The same emoji twice still gives two entries, as masks are keyed by position in the
        // layout and not by glyph.
        LayoutPtr layout = MakeLayout(QString::fromUtf8("😀😀"), "Noto Color Emoji", 48, &font);
        RenderPtr render = Render({Layer(1, 3), Layer(0)});
        std::unique_ptr<CNvQtGlyphMaskGenerator> generator(CreateQtGlyphMaskGenerator(2048));
        CNvGlyphMaskMap masks;
        generator->GenerateMasks(layout.get(), {}, render.get(), 1.f, 1.f, rig.manager.Get(), nullptr, 0, &masks);
        ASSERT_EQ(masks.size(), 2u);
        EXPECT_EQ(generator->Pool(), nullptr); // nothing was queued
        const SNvGlyphMaskSet& set = masks.begin()->second;
        // The render asks for an outline, yet a colour glyph gets only its body.
        EXPECT_TRUE(set.strokes.empty());
        ASSERT_TRUE(set.bodyTexture);
        const auto rgba = rig.ReadRgba(set.bodyTexture.Get());
        int coloured = 0;
        // A plain white mask has equal red and blue and would count nothing; only opaque pixels
        // whose red and blue differ clearly are counted.
        for (size_t i = 0; i < rgba.size(); i += 4)
            coloured += rgba[i + 3] > 0.5 && std::fabs(rgba[i] - rgba[i + 2]) > 0.2; // yellow face
        EXPECT_GT(coloured, 100);
    });
}

TEST(GlyphMasks, MeasureOnlyAndRefusedJobs)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([&](CZebContext*) {
        STextureRig rig(CZebContext::GetCurrent());
        FontPtr font;
        LayoutPtr layout = MakeLayout("AB", "DejaVu Sans", 40, &font);
        RenderPtr render = Render({Layer(1, 2), Layer(0)});
        std::unique_ptr<CNvQtGlyphMaskGenerator> generator(CreateQtGlyphMaskGenerator(2048));
        CNvGlyphMaskMap measured;
        // Measuring fills in the rectangles of body and strokes but makes no textures and starts
        // no pool.
        generator->GenerateMasks(layout.get(), {}, render.get(), 1.f, 1.f, rig.manager.Get(), nullptr,
                                 kNvGlyphMaskMeasureOnly, &measured);
        ASSERT_EQ(measured.size(), 2u);
        for (const auto& entry : measured) {
            EXPECT_FALSE(entry.second.bodyTexture);
            EXPECT_GT(entry.second.bodyRect.w, 0.f);
            ASSERT_EQ(entry.second.strokes.size(), 1u);
            EXPECT_FALSE(entry.second.strokes[0].texture);
            // The outline reaches beyond the glyph on both sides, so its rectangle must be the
            // wider one.
            EXPECT_GT(entry.second.strokes[0].rect.w, entry.second.bodyRect.w);
        }
        EXPECT_EQ(generator->Pool(), nullptr);

        // Shared by all the refused calls below, so a single entry added by one of them fails the
        // final check.
        CNvGlyphMaskMap none;
        const float bad[] = {0.f, -1.f, std::nanf(""), std::numeric_limits<float>::infinity()};
        for (float scale : bad) {
            CapturedStderr err;
            // Each bad value is tried first as the mask scale and then as the layout scale, with
            // the other factor valid.
            generator->GenerateMasks(layout.get(), {}, render.get(), 1.f, scale, rig.manager.Get(), nullptr, 0, &none);
            generator->GenerateMasks(layout.get(), {}, render.get(), scale, 1.f, rig.manager.Get(), nullptr, 0, &none);
            EXPECT_TRUE(err.Take().contains("scales")) << scale;
        }
        // A missing render or texture manager must also leave the map untouched; no message is
        // checked for these two.
        generator->GenerateMasks(layout.get(), {}, nullptr, 1.f, 1.f, rig.manager.Get(), nullptr, 0, &none);
        generator->GenerateMasks(layout.get(), {}, render.get(), 1.f, 1.f, nullptr, nullptr, 0, &none);
        EXPECT_TRUE(none.empty());
    });
}

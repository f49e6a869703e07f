// The text render context and the glyph cache on the engine's render context: gradient lines,
// fill image rectangles, the mask operations of the glyph programs, skipped draws and programs
// reported once, and the cache end to end on "Ag世 שלום" (outline, gradient body, emboss, blur, an
// image fill and a shadow) against small reference pictures, with repeated, failed and re-shadowed
// preparations.

#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_thread_render_context.h"
#include "engine/render/opengl/nv_opengl_context.h"
#include "engine/effects/nv_image_texture_cache.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "engine/text/nv_font.h"
#include "engine/text/nv_glyph_cache.h"
#include "engine/text/nv_path_renderer.h"
#include "engine/text/nv_qt_text_layout.h"
#include "engine/text/nv_storyboard_text_render_context.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/engine/effects/texture_test_support.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace vantrel::test;

namespace {

// Drives the glyph cache from layout to pixels on a rendering thread. A layout and an ordered list
// of caption layers go into CreateGlyphCache, PrepareGlyphs paints them through the text render
// context, and FindEntry exposes the resulting textures and rectangles. ToImage brings a texture
// back to memory, where Coverage measures it and Matching compares it. The handles here call
// Release instead of delete because the objects are reference counted. GPU resources have to be
// let go while their context still exists, which sets the order at the end of the rendering tests.
template <typename T> struct Releaser
{
    void operator()(T* p) const
    {
        if (p)
            p->Release();
    }
};
using CachePtr = std::unique_ptr<CNvGlyphCache, Releaser<CNvGlyphCache>>;
using RenderPtr = std::unique_ptr<CNvStoryboardCaptionComplexRender, Releaser<CNvStoryboardCaptionComplexRender>>;
using LayoutPtr = std::unique_ptr<CNvQtTextLayout, Releaser<CNvQtTextLayout>>;
using FontPtr = std::unique_ptr<CNvFont, Releaser<CNvFont>>;
using TexturePtr = CNvComPtr<CZebTexture>;

// The colour is written as given, so callers pass premultiplied values, such as 0.5 in all four
// channels for a half-covered mask. Render target usage lets the same helper make the textures
// that tests draw into.
TexturePtr Filled(CZebContext* context, int w, int h, float r, float g, float b, float a)
{
    TexturePtr t = TexturePtr::Adopt(context->CreateTexture(ZEB_FORMAT_RGBA8, SZebSize{w, h}, 1, ZEB_TEXTURE_USAGE_RENDER_TARGET));
    SZebClearValue value;
    value.color[0] = r, value.color[1] = g, value.color[2] = b, value.color[3] = a;
    EXPECT_TRUE(context->ClearTexture(t.Get(), value, 0, 0, w, h, 0, 0));
    return t;
}

// An RGBA8 texture read back through the render layer, top row first.
QImage ToImage(CZebContext* context, CZebTexture* t)
{
    const int w = t->Size().width, h = t->Size().height;
    QImage image(w, h, QImage::Format_RGBA8888_Premultiplied);
    std::vector<uint8_t> bytes(size_t(w * h * 4));
    EXPECT_TRUE(context->DownloadTextureImage(t, bytes.data(), w * 4, 0, 0, w, h, 0, 0));
    for (int y = 0; y < h; ++y) {
        // A bottom-up texture is flipped while copying: with four rows, picture row 0 is read from
        // stored row 3. Without this, pictures would depend on how the backend orders its rows.
        const int row = t->IsBottomUp() ? h - 1 - y : y;
        std::memcpy(image.scanLine(y), bytes.data() + size_t(row * w * 4), size_t(w * 4));
    }
    return image;
}

// The fraction of pixels whose channels all lie within the tolerance.
double Matching(const QImage& a, const QImage& b, int tolerance)
{
    // Pictures of different size, or two null ones, score 0, so a missing picture cannot pass a
    // minimum threshold. It also keeps the division at the end away from a zero pixel count.
    if (a.size() != b.size() || a.isNull())
        return 0;
    // Both pictures are brought to one byte order and to premultiplied alpha first, since a
    // reference loaded from a file may arrive in another format.
    const QImage x = a.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    size_t same = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        bool rowSame = true;
        for (int i = 0; i < x.width(); ++i) {
            // Despite its name the flag is reset for each pixel: a pixel counts once, and only if
            // its four channels are all within the tolerance.
            rowSame = true;
            for (int c = 0; c < 4; ++c)
                rowSame = rowSame && std::abs(int(p[4 * i + c]) - int(q[4 * i + c])) <= tolerance;
            same += rowSame;
        }
    }
    return double(same) / double(x.width() * x.height());
}

// The result is an area in pixels with partial alpha counted in proportion: two opaque pixels and
// one at alpha 51 give 2.2. A null image gives 0.
double Coverage(const QImage& image)
{
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += qAlpha(image.pixel(x, y)) / 255.0;
    return sum;
}

} // namespace

TEST(TextRenderGeometry, GradientLines)
{
    const SNvTextRectF r{0, 0, 100, 50};
    // Y grows downwards, so 90 degrees runs from the bottom edge (y 50) to the top (y 0) and
    // angles turn counter-clockwise on screen. The line passes through the centre of the
    // rectangle, and -90 has to equal 270.
    const struct { float angle; float sx, sy, ex, ey; } rows[] = {
        {0, 0, 25, 100, 25}, {90, 50, 50, 50, 0}, {270, 50, 0, 50, 50}, {-90, 50, 0, 50, 50}, {180, 100, 25, 0, 25},
    };
    for (const auto& row : rows) {
        CNvPointF start, end;
        NvComputeGradientLine(r, row.angle, &start, &end);
        EXPECT_NEAR(start.x, row.sx, 1e-3) << row.angle;
        EXPECT_NEAR(start.y, row.sy, 1e-3) << row.angle;
        EXPECT_NEAR(end.x, row.ex, 1e-3) << row.angle;
        EXPECT_NEAR(end.y, row.ey, 1e-3) << row.angle;
    }
    EXPECT_EQ(NvJoinResourcePath("/a/b", "c.png"), QStringLiteral("/a/b/c.png"));
}

TEST(TextRenderContext, MaskOperationsAndFillRectangles)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([&](CZebContext* context) {
        STextureRig rig(context);
        CNvStoryboardTextRenderContext text(rig.manager.Get(), 2048);
        // Builds the programs up front, so a slot whose shader does not compile is named here and
        // not found later as a failed draw.
        text.PrecompilePrograms();
        for (int slot = 0; slot < kNvTextProgramCount; ++slot)
            EXPECT_NE(text.Program(slot), nullptr) << slot;
        TexturePtr m1 = Filled(context, 4, 4, 0.5f, 0.5f, 0.5f, 0.5f);
        TexturePtr m2 = Filled(context, 4, 4, 0.5f, 0.5f, 0.5f, 0.5f);
        const SNvTextRectF rect{0, 0, 4, 4};
        const float white[4] = {1, 1, 1, 1};
        // With both masks at 0.5, operation 0 is a union: 0.5 + 0.5 - 0.5 * 0.5 = 0.75. The 0.25
        // of the other two is what the product gives, and equally one mask times the inverse of
        // the other.
        const struct { int op; double expected; } rows[] = {{0, 0.75}, {1, 0.25}, {2, 0.25}};
        for (const auto& row : rows) {
            // A fresh transparent target for each operation keeps the previous result from
            // blending into the next reading.
            TexturePtr target = Filled(context, 4, 4, 0, 0, 0, 0);
            ASSERT_TRUE(text.DrawColorGlyphOp(target.Get(), rect, true, m1.Get(), rect, m2.Get(), rect, row.op, white));
            EXPECT_NEAR(rig.ReadRgba(target.Get())[3], row.expected, 0.01) << row.op;
        }
        // A colour glyph: premultiplied colour times the mask.
        TexturePtr target = Filled(context, 4, 4, 0, 0, 0, 0);
        // The colour has straight alpha, so red comes out as 1 * 0.5 * 0.5 = 0.25, the same as the
        // alpha of 0.5 * 0.5.
        const float red[4] = {1, 0, 0, 0.5f};
        ASSERT_TRUE(text.DrawColorGlyph(target.Get(), rect, white, 0, m1.Get(), rect, red));
        const auto rgba = rig.ReadRgba(target.Get());
        EXPECT_NEAR(rgba[0], 0.25, 0.01);
        EXPECT_NEAR(rgba[3], 0.25, 0.01);

        // Fill images keep their aspect from the glyph's left edge.
        SNvFontDesc desc;
        desc.family = QStringLiteral("DejaVu Sans");
        desc.size = 40;
        CNvFont* raw = nullptr;
        CreateFont(desc, 0, &raw);
        FontPtr font(raw);
        TexturePtr image = Filled(context, 200, 100, 1, 1, 1, 1);
        SNvTextGlyphInfo glyph;
        glyph.boxX = 7;
        glyph.boxY = 20;
        glyph.boxW = 10;
        glyph.boxH = 10;
        glyph.y = 40;
        // The height comes from the font, not from the 10 unit glyph box, and the width follows
        // the 200 by 100 image at twice that height. Glyphs of one font thus show the image at one
        // size, whatever their own boxes.
        const SNvTextRectF fill = NvComputeFillImageRect(image.Get(), font.get(), glyph, 0);
        EXPECT_FLOAT_EQ(fill.x, 7.f);
        EXPECT_NEAR(fill.h, font->GetHeight(), 1e-3);
        EXPECT_NEAR(fill.w, 2 * fill.h, 1e-3);
        text.ReleaseResources();
    });
}

TEST(TextRenderContext, SkippedDrawsAndProgramsReportedOnce)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([&](CZebContext* context) {
        STextureRig rig(context);
        CNvStoryboardTextRenderContext text(rig.manager.Get(), 2048);
        TexturePtr mask = Filled(context, 4, 4, 1, 1, 1, 1);
        TexturePtr target = Filled(context, 4, 4, 0, 0, 0, 0);
        const SNvTextRectF rect{0, 0, 4, 4};
        const float white[4] = {1, 1, 1, 1};
        // A busy command buffer: the draw is skipped and says so.
        ASSERT_NE(context->BeginCommandEncoding(0), nullptr);
        const int64_t before = text.DrawCount();
        {
            CapturedStderr quiet;
            EXPECT_FALSE(text.DrawColorGlyph(target.Get(), rect, nullptr, 0, mask.Get(), rect, white));
        }
        context->EndCommandEncoding();
        // A refused draw leaves the counter alone. The end-to-end test depends on this counter to
        // tell repainting from reuse.
        EXPECT_EQ(text.DrawCount(), before);
        EXPECT_TRUE(text.DrawColorGlyph(target.Get(), rect, nullptr, 0, mask.Get(), rect, white));
        EXPECT_EQ(text.DrawCount(), before + 1);

        // The programs are not precompiled in this test, so the shadow program is first asked for
        // while its shader is hidden. Three draws fail but one message appears, because the failed
        // build is remembered.
        NvHideShaderForTests(QStringLiteral(":/shaders/TextShadow.frag.kvc"));
        CapturedStderr err;
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(text.DrawShadowLayer(target.Get(), mask.Get(), rect, 1.f, true));
        NvHideShaderForTests(QString());
        EXPECT_EQ(err.Take().count("Failed to build a glyph program!"), 1);
    });
}

namespace {

// Members are destroyed in reverse order, so the render and the layout go before the font that the
// layout was made from. Keep the font first.
struct SCaptionRig
{
    FontPtr font;
    LayoutPtr layout;
    RenderPtr render;
    QString folder;
};

// The order in which layers are added is their index in a cache entry: 0 outline, 1 gradient with
// emboss, 2 blurred outline, 3 image. The reference picture names and the checks on layers[3] rely
// on it, so a new layer belongs at the end.
SCaptionRig MakeCaption(const QString& imageFolder)
{
    SCaptionRig rig;
    SNvFontDesc desc;
    desc.family = QStringLiteral("Noto Sans CJK SC");
    desc.size = 24;
    CNvFont* font = nullptr;
    CreateFont(desc, 0, &font);
    rig.font.reset(font);
    SNvTextLayoutOptions options;
    InitTextLayoutOptions(&options);
    options.flags = 1;
    // The text mixes Latin, Han and right-to-left Hebrew, and its space supplies the blank glyph
    // that has to be complete without painting.
    rig.layout.reset(CreateQtTextLayout(QString::fromUtf8("Ag世 שלום"), font, options, 400, 100, 1));
    rig.render.reset(new CNvStoryboardCaptionComplexRender());
    SNvCaptionRenderLayer outline;
    outline.component = SNvCaptionRenderLayer::Outline;
    outline.outlineWidth = 2;
    outline.color[0] = 0, outline.color[1] = 0, outline.color[2] = 1;
    rig.render->AddLayer(outline);
    SNvCaptionRenderLayer gradient;
    gradient.fillMode = SNvCaptionRenderLayer::FillGradient;
    gradient.gradientStops = {{1, 0, 0, 1, 0}, {1, 1, 0, 1, 1}};
    // Emboss appears only for a positive offset, so a negative value here would silently drop it
    // from the gradient picture.
    gradient.embossX = 1.5f;
    gradient.embossY = 1.5f;
    gradient.secondaryColor[0] = 0.2f, gradient.secondaryColor[1] = 0.2f, gradient.secondaryColor[2] = 0.2f;
    rig.render->AddLayer(gradient);
    SNvCaptionRenderLayer blurred;
    blurred.component = SNvCaptionRenderLayer::SplitOutline;
    blurred.outlineWidth = 1;
    blurred.blurRadius = 2;
    blurred.color[0] = 0, blurred.color[1] = 1, blurred.color[2] = 0;
    blurred.transY = 2;
    blurred.opacity = 0.5f;
    rig.render->AddLayer(blurred);
    SNvCaptionRenderLayer image;
    image.fillMode = SNvCaptionRenderLayer::FillImage;
    // A bare file name, looked up in the resource folder given to CreateGlyphCache. The end-to-end
    // test creates the file only after a first, failing preparation.
    image.images = QStringList{QStringLiteral("fill.png")};
    rig.render->AddLayer(image);
    // Called after the last AddLayer so that the padding can take in the outline widths, blur and
    // offsets of the complete list.
    rig.render->UpdatePadding();
    rig.folder = imageFolder;
    return rig;
}

// Each layer of every glyph (and the shadows) composited into one picture of the layout box.
QImage Composite(CZebContext* context, CNvGlyphCache* cache, CNvPlatformTextLayout* layout, int layer, float scale)
{
    // The width matches the 400 units of the layout, while the height is cut to 60 of its 100. At
    // scale 2 the picture is 800 by 120 pixels.
    QImage out(int(400 * scale), int(60 * scale), QImage::Format_RGBA8888_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    for (int line = 0; line < layout->GetLineCount(); ++line)
        for (int i = 0; i < layout->GetGlyphCount(line); ++i) {
            const SNvGlyphCacheEntry* entry = cache->FindEntry(SNvGlyphKey{line, i});
            if (!entry)
                continue;
            // Layer -1 stands for the shadow, which an entry holds apart from its layers; using it
            // as an index would run out of range.
            const CNvComPtr<CZebTexture>& texture = layer < 0 ? entry->shadowTexture : entry->layers[size_t(layer)].texture;
            const SNvTextRectF& r = layer < 0 ? entry->shadowRect : entry->layers[size_t(layer)].rect;
            // Blank glyphs have an entry but no texture, so there is nothing to draw for them.
            if (!texture)
                continue;
            // Rectangles are in layout units and the picture in scaled pixels, so a box 10 units
            // wide covers 20 pixels at scale 2. Drawing into the scaled rectangle also absorbs
            // textures whose size was rounded.
            painter.drawImage(QRectF(r.x * scale, r.y * scale, r.w * scale, r.h * scale), ToImage(context, texture.Get()));
        }
    return out;
}

} // namespace

TEST(GlyphCache, CreationRules)
{
    FontPtr font;
    SNvFontDesc desc;
    desc.size = 20;
    CNvFont* raw = nullptr;
    CreateFont(desc, 0, &raw);
    font.reset(raw);
    SNvTextLayoutOptions options;
    InitTextLayoutOptions(&options);
    LayoutPtr layout(CreateQtTextLayout("A", font.get(), options, 100, 100, 1));
    RenderPtr render(new CNvStoryboardCaptionComplexRender());
    SNvCaptionRenderLayer solid;
    // This component is refused when the cache is created, so the caller gets null and a message
    // at once instead of a cache that cannot paint.
    solid.component = SNvCaptionRenderLayer::SolidBodyAndOutline;
    render->AddLayer(solid);
    const float white[3] = {1, 1, 1};
    {
        CapturedStderr err;
        EXPECT_EQ(CreateGlyphCache(layout.get(), render.get(), "/x", white, 1, 1), nullptr);
        EXPECT_TRUE(err.Take().contains("Glyph Cache: SolidBodyAndOutline layer is not accepted!"));
    }
    RenderPtr plain(new CNvStoryboardCaptionComplexRender());
    plain->AddLayer(SNvCaptionRenderLayer());
    EXPECT_EQ(CreateGlyphCache(nullptr, plain.get(), "/x", white, 1, 1), nullptr);
    // Zero and NaN are refused as scales, tried once in each of the two scale arguments.
    EXPECT_EQ(CreateGlyphCache(layout.get(), plain.get(), "/x", white, 0, 1), nullptr);
    EXPECT_EQ(CreateGlyphCache(layout.get(), plain.get(), "/x", white, 1, std::nanf("")), nullptr);
    // A trailing slash or backslash is removed, so joining a file name later does not double the
    // separator. A folder without one stays as it is.
    for (const char* folder : {"/res/", "/res\\", "/res"}) {
        CachePtr cache(CreateGlyphCache(layout.get(), plain.get(), folder, white, 1, 1));
        ASSERT_NE(cache, nullptr);
        EXPECT_EQ(cache->ResourceFolder(), QStringLiteral("/res"));
    }
    // Colour shifts apply from 0.1 on.
    plain->adjustColor = true;
    plain->baseColor[0] = 1, plain->baseColor[1] = 0, plain->baseColor[2] = 0;
    const float green[3] = {0, 1, 0};
    CachePtr shifted(CreateGlyphCache(layout.get(), plain.get(), "", green, 1, 1));
    // Going from the red base to green text is a hue step of 120 degrees. Applied to a red layer
    // below it yields green, and the layer's own alpha of 0.7 passes through.
    EXPECT_NEAR(shifted->ColorShift()[0], 120.f, 0.01f);
    const float red[4] = {1, 0, 0, 0.7f};
    float out[4];
    shifted->AdjustLayerColor(red, out);
    EXPECT_NEAR(out[0], 0.f, 1e-4);
    EXPECT_NEAR(out[1], 1.f, 1e-4);
    EXPECT_FLOAT_EQ(out[3], 0.7f);
}

TEST(GlyphCache, LayerBoundsUseThePaintedOffset)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([&](CZebContext* context) {
        STextureRig texRig(context);
        SCaptionRig rig = MakeCaption(QString());
        const float white[3] = {1, 1, 1};
        RenderPtr render(new CNvStoryboardCaptionComplexRender());
        SNvCaptionRenderLayer moved;
        // Offsets are in scaled pixels and a positive Y moves the layer up. At scale 2, the 10
        // becomes 5 units off the top and the 4 becomes 2 units to the right, as the bounds below
        // expect.
        moved.transY = 10;
        moved.transX = 4;
        render->AddLayer(moved);
        CachePtr cache(CreateGlyphCache(rig.layout.get(), render.get(), "", white, 2.f, 2.f));
        CNvStoryboardTextRenderContext text(texRig.manager.Get(), 2048);
        cache->PrepareGlyphs({{0, 0}}, &text, nullptr, -3.f, true);
        const SNvGlyphCacheEntry* entry = cache->FindEntry({0, 0});
        ASSERT_NE(entry, nullptr);
        SNvGlyphLayerBounds bounds;
        // The bounds are computed separately from the painting, so the call takes the same feather
        // and shadow flag as PrepareGlyphs; otherwise the two could not be compared.
        cache->ComputeLayerBounds({0, 0}, -3.f, true, &bounds);
        ASSERT_EQ(bounds.layers.size(), 1u);
        SNvTextGlyphInfo info;
        ASSERT_TRUE(rig.layout->GetGlyphInfo(0, 0, &info));
        EXPECT_NEAR(bounds.layers[0].y, info.boxY - 5.f, 1e-4);
        EXPECT_NEAR(bounds.layers[0].x, info.boxX + 2.f, 1e-4);
        // The painted image lies where the bounds say (to the texel fitting of its mask).
        EXPECT_NEAR(entry->layers[0].rect.y + entry->layers[0].rect.h * 0.5f, bounds.layers[0].y + bounds.layers[0].h * 0.5f, 1.5f);
        // A negative feather counts as none.
        EXPECT_FLOAT_EQ(entry->shadowBlur, 0.f);
        // With the feather of -3 treated as 0, the shadow is exactly as wide as the layer that
        // casts it.
        EXPECT_NEAR(bounds.shadow.w, bounds.layers[0].w, 1e-4);
    });
}

// An emoji brings its own colours: it is drawn once, by the topmost layer, whatever the layers
// below would paint, and only that layer reports bounds for it.
TEST(GlyphCache, ColourGlyphsPaintOnlyTheLastLayer)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([&](CZebContext* context) {
        STextureRig texRig(context);
        SNvFontDesc desc;
        desc.family = QStringLiteral("Noto Color Emoji");
        desc.size = 48;
        CNvFont* raw = nullptr;
        CreateFont(desc, 0, &raw);
        FontPtr font(raw);
        SNvTextLayoutOptions options;
        InitTextLayoutOptions(&options);
        LayoutPtr layout(CreateQtTextLayout(QString::fromUtf8("😀"), font.get(), options, 200, 100, 1));
        SNvTextGlyphInfo info;
        ASSERT_TRUE(layout->GetGlyphInfo(0, 0, &info));
        // Stops here if the layout did not produce a colour glyph, for instance because the emoji
        // font is not installed; the checks below would then test ordinary glyph painting.
        ASSERT_TRUE(info.colorGlyph);

        RenderPtr render(new CNvStoryboardCaptionComplexRender());
        SNvCaptionRenderLayer outline;
        outline.component = SNvCaptionRenderLayer::Outline;
        outline.outlineWidth = 3;
        render->AddLayer(outline);
        render->AddLayer(SNvCaptionRenderLayer());
        const float white[3] = {1, 1, 1};
        CachePtr cache(CreateGlyphCache(layout.get(), render.get(), "", white, 1.f, 1.f));
        ASSERT_NE(cache, nullptr);
        CNvStoryboardTextRenderContext text(texRig.manager.Get(), 2048);
        cache->PrepareGlyphs({{0, 0}}, &text, nullptr, 0.f, false);
        const SNvGlyphCacheEntry* entry = cache->FindEntry({0, 0});
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(entry->complete);
        ASSERT_EQ(entry->layers.size(), 2u);
        // An entry can be complete although a layer has no texture, so code reading the layers has
        // to test each texture before using it.
        EXPECT_FALSE(entry->layers[0].texture);
        ASSERT_TRUE(entry->layers[1].texture);
        const QImage picture = ToImage(context, entry->layers[1].texture.Get());
        int coloured = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                // A glyph painted in white or grey has equal red and blue, so a difference above
                // 50 on well-covered pixels shows that the font's own colours were kept.
                const QRgb p = picture.pixel(x, y);
                coloured += qAlpha(p) > 128 && qRed(p) - qBlue(p) > 50; // the yellow face
            }
        EXPECT_GT(coloured, 100);

        SNvGlyphLayerBounds bounds;
        // The odd rectangle is a marker: if layer 0 still holds it afterwards, the call skipped
        // that layer instead of writing an empty box. The caller therefore has to prepare the
        // value it wants for skipped layers.
        const SNvTextRectF untouched{-7, -7, 3, 3};
        bounds.layers = {untouched, untouched};
        cache->ComputeLayerBounds({0, 0}, 0.f, false, &bounds);
        EXPECT_FLOAT_EQ(bounds.layers[0].x, untouched.x);
        EXPECT_FLOAT_EQ(bounds.layers[0].w, untouched.w);
        // The top layer reports the bare glyph box; the 3 unit outline below it adds nothing.
        EXPECT_FLOAT_EQ(bounds.layers[1].x, info.boxX);
        EXPECT_FLOAT_EQ(bounds.layers[1].w, info.boxW);
        text.ReleaseResources();
    });
}

namespace {

// The image one layer paints for the "I" of a large plain font, read back top row first.
QImage PaintOneLayer(CZebContext* context, STextureRig& rig, const SNvCaptionRenderLayer& layer,
                     bool adjustColor = false, const float textColor[3] = nullptr)
{
    // A large size makes the stems wide enough for a 2 unit inner band or a 4 unit emboss to
    // change a measurable share of the pixels.
    SNvFontDesc desc;
    desc.family = QStringLiteral("DejaVu Sans");
    desc.size = 96;
    CNvFont* raw = nullptr;
    CreateFont(desc, 0, &raw);
    FontPtr font(raw);
    SNvTextLayoutOptions options;
    InitTextLayoutOptions(&options);
    LayoutPtr layout(CreateQtTextLayout(QStringLiteral("I"), font.get(), options, 200, 200, 1));
    RenderPtr render(new CNvStoryboardCaptionComplexRender());
    render->adjustColor = adjustColor;
    // Set on each call, but of no effect unless adjustColor is on, since the shift is the distance
    // from this base to the text colour.
    render->baseColor[0] = 1, render->baseColor[1] = 0, render->baseColor[2] = 0;
    render->AddLayer(layer);
    const float white[3] = {1, 1, 1};
    CachePtr cache(CreateGlyphCache(layout.get(), render.get(), "", textColor ? textColor : white, 1.f, 1.f));
    if (!cache)
        return QImage();
    CNvStoryboardTextRenderContext text(rig.manager.Get(), 2048);
    cache->PrepareGlyphs({{0, 0}}, &text, nullptr, 0.f, false);
    const SNvGlyphCacheEntry* entry = cache->FindEntry({0, 0});
    QImage picture;
    // A refused cache or an unpainted layer both end in a null picture, which callers check before
    // measuring. ToImage copies the pixels, so the picture outlives the cache and the textures
    // released below.
    if (entry && !entry->layers.empty() && entry->layers[0].texture)
        picture = ToImage(context, entry->layers[0].texture.Get());
    text.ReleaseResources();
    return picture;
}

// The green of the most covered pixel (premultiplied, 0..255).
int GreenWhereCovered(const QImage& picture)
{
    // Starting at -1 lets the first pixel win even when it is transparent, and ties keep the
    // earlier pixel. An empty picture returns -1, which matches no expected green.
    int alpha = -1, green = -1;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = picture.pixel(x, y);
            if (qAlpha(p) > alpha)
                alpha = qAlpha(p), green = qGreen(p);
        }
    return green;
}

} // namespace

// A body layer's recipes: an inner outline paints only the inner half of the stroke band and
// leaves emboss out; emboss needs a positive offset.
TEST(GlyphCache, BodyLayersPaintTheInnerBandAndEmbossOnlyForPositiveOffsets)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([&](CZebContext* context) {
        STextureRig rig(context);
        const SNvCaptionRenderLayer plain;
        const QImage body = PaintOneLayer(context, rig, plain);
        ASSERT_FALSE(body.isNull());
        const double bodyCoverage = Coverage(body);
        // The plain body is the yardstick for the ratios below, so it has to be clearly present
        // before a share of it means something.
        ASSERT_GT(bodyCoverage, 300.0);

        SNvCaptionRenderLayer inner;
        inner.innerOutlineWidth = 2;
        const QImage band = PaintOneLayer(context, rig, inner);
        ASSERT_FALSE(band.isNull());
        // The lower limit shows that the band was painted, the upper one that the middle of the
        // letter stayed open. A filled body would come close to the full coverage and fail.
        EXPECT_GT(Coverage(band), 0.15 * bodyCoverage);
        EXPECT_LT(Coverage(band), 0.7 * bodyCoverage);
        SNvCaptionRenderLayer innerWithEmboss = inner;
        // A positive offset, which would show on a plain body, has to leave the band unchanged, so
        // the inner outline takes precedence over emboss.
        innerWithEmboss.embossX = 3;
        innerWithEmboss.secondaryColor[0] = 1;
        EXPECT_GE(Matching(PaintOneLayer(context, rig, innerWithEmboss), band, 2), 0.99);

        SNvCaptionRenderLayer embossed;
        embossed.embossX = 4;
        embossed.secondaryColor[0] = 1;
        EXPECT_LT(Matching(PaintOneLayer(context, rig, embossed), body, 8), 0.95); // emboss shows
        // Only the sign changes, so the stricter tolerance of 2 shows that the negative offset
        // left the plain body as it was.
        embossed.embossX = -4;
        EXPECT_GE(Matching(PaintOneLayer(context, rig, embossed), body, 2), 0.99); // and needs x or y > 0
    });
}

// With adjustColor, colours follow the text colour's difference from the base colour once any of
// hue, saturation or value differs by 0.1 or more; fixed colours never do.
TEST(GlyphCache, ColourShiftsFromATenthOnAndNotForFixedColours)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([&](CZebContext* context) {
        STextureRig rig(context);
        const struct
        {
            float textRed; // base colour red (1, 0, 0): value shift textRed - 1
            bool fixed;
            // Hue and saturation are equal in these rows, so only value differs. At 0.95 the shift
            // of -0.05 is too small and green stays 255; at 0.8 it is -0.2, giving 0.8 * 255 =
            // 204. The fixed layer ignores the same shift.
            int green; // of the green layer where the glyph is covered
        } rows[] = {{1.f, false, 255}, {0.95f, false, 255}, {0.8f, false, 204}, {0.8f, true, 255}};
        for (const auto& row : rows) {
            SCOPED_TRACE(testing::Message() << row.textRed << (row.fixed ? " fixed" : ""));
            SNvCaptionRenderLayer green;
            // A green layer under a red text colour shows that the difference is added to the
            // layer's colour: it darkens but does not turn red.
            green.color[0] = 0, green.color[1] = 1, green.color[2] = 0;
            green.fixedColor = row.fixed;
            const float text[3] = {row.textRed, 0, 0};
            const QImage picture = PaintOneLayer(context, rig, green, true, text);
            ASSERT_FALSE(picture.isNull());
            EXPECT_NEAR(GreenWhereCovered(picture), row.green, 2);
        }
    });
}

TEST(GlyphCache, EndToEndAgainstReferencePictures)
{
    VANTREL_REQUIRE_GL();
    const QString folder = MakeTempDir();
    // On a rendering thread set up as the engine's components set theirs up.
    RunOnThreadPumpingEvents([&] {
        // Declared before the holder so that it is destroyed after it: the context must not
        // outlive its device.
        std::unique_ptr<CZebDevice, DeviceDeleter> device(CZebDevice::Create(ZEB_BACKEND_OPENGL));
        CNvThreadRenderContext holder;
        SZebOglContextInitParams params(device.get(), nullptr, false);
        ASSERT_TRUE(holder.Setup(&params, 4 * 8294400ull, false));
        CZebContext* context = holder.Context();
        ASSERT_EQ(CZebContext::GetCurrent(), context);
        {
        // The inner scope ends before the holder is torn down, so the cache and the text context
        // drop their textures while the rendering context still exists.
        SCaptionRig rig = MakeCaption(folder);
        const float white[3] = {1, 1, 1};
        const float scale = 2.f;
        CachePtr cache(CreateGlyphCache(rig.layout.get(), rig.render.get(), folder + "/", white, 1.f, scale));
        ASSERT_NE(cache, nullptr);
        CNvStoryboardTextRenderContext text(holder.ResourceManager(), 2048);
        CNvPathRenderer pathRenderer;

        // The fill image is missing at first: its layer fails and the glyphs stay incomplete.
        cache->PrepareGlyphs({}, &text, &pathRenderer, 3.f, true);
        // An empty key list prepares the whole layout, so there has to be one entry for each
        // glyph, the blank one included.
        const int glyphs = rig.layout->GetGlyphCount(0);
        ASSERT_EQ(int(cache->EntryCount()), glyphs);
        // This pointer is kept across the later preparations, which update the entry in place. A
        // cache that replaced its entries would leave it dangling.
        const SNvGlyphCacheEntry* first = cache->FindEntry({0, 0});
        ASSERT_NE(first, nullptr);
        EXPECT_FALSE(first->complete);

        // The left half is cyan and the right half magenta, so a mirrored or shifted fill shows up
        // against the reference picture.
        QImage fill(8, 8, QImage::Format_RGBA8888);
        fill.fill(QColor(255, 0, 255));
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 4; ++x)
                fill.setPixelColor(x, y, QColor(0, 255, 255));
        ASSERT_TRUE(fill.save(folder + "/fill.png"));
        // The same call now succeeds for the layer that failed, so a missing image is not
        // remembered as a final result.
        cache->PrepareGlyphs({}, &text, &pathRenderer, 3.f, true);
        EXPECT_TRUE(first->complete);
        ASSERT_TRUE(first->layers[3].texture);
        EXPECT_GT(Coverage(ToImage(context, first->layers[3].texture.Get())), 10.0);

        // A second preparation draws nothing.
        const int64_t draws = text.DrawCount();
        // Key, feather and shadow flag are unchanged and the entries are complete, so the draw
        // counter has to stand still.
        cache->PrepareGlyphs({}, &text, &pathRenderer, 3.f, true);
        EXPECT_EQ(text.DrawCount(), draws);

        // A new feather remakes only the shadows.
        const CZebTexture* layer0 = first->layers[0].texture.Get();
        const CZebTexture* shadow = first->shadowTexture.Get();
        // The feather goes from 3 to 5 while the layers keep their input. Layer 0 therefore has to
        // keep its texture, and only the shadow gets another one.
        cache->PrepareGlyphs({}, &text, &pathRenderer, 5.f, true);
        EXPECT_GT(text.DrawCount(), draws);
        EXPECT_EQ(first->layers[0].texture.Get(), layer0);
        EXPECT_NE(first->shadowTexture.Get(), shadow);
        EXPECT_FLOAT_EQ(first->shadowBlur, 5.f);

        // The blank glyph paints nothing and is complete.
        for (int i = 0; i < glyphs; ++i) {
            const SNvGlyphCacheEntry* entry = cache->FindEntry({0, i});
            ASSERT_NE(entry, nullptr);
            EXPECT_TRUE(entry->complete) << i;
        }

        // Indexed by layer, so the order has to follow the AddLayer calls in MakeCaption. The
        // shadow has no place here because its index is -1.
        const char* names[] = {"outline", "gradient_emboss", "blurred_outline", "image_fill"};
        const QString golden = QStringLiteral(VANTREL_TEXT_GOLDEN_DIR);
        // With this variable set, the run writes its own pictures as the new references and skips
        // the comparison, so they need to be looked at before they are kept.
        const bool update = qEnvironmentVariableIsSet("VANTREL_UPDATE_GOLDEN");
        for (int layer = -1; layer < 4; ++layer) {
            const QImage picture = Composite(context, cache.get(), rig.layout.get(), layer, scale);
            const QString name = layer < 0 ? QStringLiteral("shadow") : QString::fromLatin1(names[layer]);
            const QString path = golden + "/ag_shalom_" + name + ".png";
            // Checked in update mode too, so a nearly empty picture fails the run that saves it.
            EXPECT_GT(Coverage(picture), 100.0) << name.toStdString();
            if (update) {
                QDir().mkpath(golden);
                ASSERT_TRUE(picture.save(path));
                continue;
            }
            const QImage expected(path);
            ASSERT_FALSE(expected.isNull()) << path.toStdString();
            // Small differences in rasterising are accepted: up to 8 per channel, and at most 1
            // percent of pixels beyond that. In an 800 by 120 picture this allows 960 of 96000
            // pixels.
            EXPECT_GE(Matching(picture, expected, 8), 0.99) << name.toStdString();
        }
        // Both release their GPU resources explicitly here, with the context still current on this
        // thread.
        pathRenderer.ReleaseResources();
        text.ReleaseResources();
        }
        // Cached resources go first and the context last, since releasing them needs a live
        // context.
        holder.ReleaseCachedResources();
        holder.Teardown();
    });
}

// "shape" drawn by the text layer's path renderer over a copy of its input, against host
// computations of the filled area: a 200 × 100 rectangle covers 20,000 pixels, its place in the
// frame (y up), an ellipse, the sample path against QPainter's fill of it, a red-to-blue gradient,
// the corner radius clamp, the pivot and outer matrix, a path reused when only the colour changes,
// malformed parts skipped, the identity cases, either storage order and half float.

#include "engine/effects/nv_shape.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/text/nv_shape_path_drawer.h"
#include "tests/engine/effects/stylise_effects_test_support.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <gtest/gtest.h>

#include <cmath>

using namespace vantrel::test;

namespace {

constexpr int kW = 400, kH = 300;

struct SShapeRig : SDetailRig
{
    explicit SShapeRig(CZebContext* c) : SDetailRig(c, NvCreateShapeEffect, "shape")
    {
        NvRegisterShapePathRenderer();
        EXPECT_EQ(effect->CreateEffectContext(0, shapeContext.ReleaseAndGetAddressOf()), NV_NOERROR);
    }
    ~SShapeRig() { shapeContext.Reset(); }

    SPicture Draw(const SettingsFill& fill, int32_t format = NV_PIXFMT_GPU_RGBA8, bool bottomUp = false)
    {
        const SPicture black = Solid(kW, kH, {0, 0, 0, 1});
        CNvComPtr<INvVideoFrame> in = format == NV_PIXFMT_GPU_RGBA16F
                                          ? HalfPictureFrame(*this, black, bottomUp)
                                          : Frame(black, NV_PIXFMT_GPU_RGBA8, bottomUp);
        SPicture got;
        EXPECT_EQ(RenderWithContext(*this, in.Get(), fill, format, &got, shapeContext.Get()), NV_NOERROR);
        return got;
    }
    CNvShapeContext* Context() { return dynamic_cast<CNvShapeContext*>(shapeContext.Get()); }

    CNvComPtr<INvEffectContext> shapeContext;
};

SettingsFill Rect(float cx, float cy, float w, float h, float radius = 0)
{
    return [=](INvEffectSettings* s) {
        s->SetMenuParam(NV_SHAPE_PARAM_TYPE, 0);
        s->SetFloatParam(NV_SHAPE_PARAM_CENTER_X, cx);
        s->SetFloatParam(NV_SHAPE_PARAM_CENTER_Y, cy);
        s->SetFloatParam(NV_SHAPE_PARAM_WIDTH, w);
        s->SetFloatParam(NV_SHAPE_PARAM_HEIGHT, h);
        s->SetFloatParam(NV_SHAPE_PARAM_BORDER_RADIUS, radius);
    };
}

SettingsFill With(SettingsFill base, SettingsFill more)
{
    return [=](INvEffectSettings* s) {
        base(s);
        more(s);
    };
}

// Pixels the fill reached (red above half on the black input).
int Covered(const SPicture& p, double threshold = 0.5)
{
    int n = 0;
    for (const SRgba& c : p.px)
        n += c.r + c.g + c.b > threshold;
    return n;
}

struct SBox
{
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};

SBox Bounds(const SPicture& p)
{
    SBox b;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (p.at(x, y).r + p.at(x, y).g + p.at(x, y).b > 0.5) {
                b.left = std::min(b.left, x);
                b.right = std::max(b.right, x);
                b.top = std::min(b.top, y);
                b.bottom = std::max(b.bottom, y);
            }
    return b;
}

} // namespace

TEST(ShapeEffect, IdentityCasesAndCreation)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SShapeRig rig(c);
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(
            NvCreateVideoEffect("shape", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
            NV_NOERROR);
        CNvComPtr<INvVideoFrame> in = rig.Frame(Smooth(8, 6));
        const struct
        {
            const char* what;
            SettingsFill fill;
            bool identity;
        } rows[] = {
            {"no width", Rect(0, 0, 0, 10), true},
            {"no height", Rect(0, 0, 10, 0), true},
            {"rectangle", Rect(0, 0, 10, 10), false},
            {"ellipse without width",
             With(Rect(0, 0, 0, 10), [](INvEffectSettings* s) { s->SetMenuParam(100, 1); }), true},
            {"empty path", [](INvEffectSettings* s) { s->SetMenuParam(NV_SHAPE_PARAM_TYPE, 2); }, true},
            {"path",
             [](INvEffectSettings* s) {
                 s->SetMenuParam(NV_SHAPE_PARAM_TYPE, 2);
                 s->SetStringParam(NV_SHAPE_PARAM_PATH_DESC, "M(5,5)");
             },
             false},
        };
        for (const auto& row : rows) {
            int32_t index = -1;
            EXPECT_EQ(rig.PassThrough(row.fill, in.Get(), &index), row.identity) << row.what;
        }
    });
}

TEST(ShapeEffect, FillsTheShapesAsTheHostComputesThem)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SShapeRig rig(c);
        // A 200 × 100 rectangle in the middle: 20,000 pixels, in either storage order and format.
        for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F})
            for (bool bottomUp : {false, true}) {
                const SPicture got = rig.Draw(Rect(0, 0, 200, 100), format, bottomUp);
                EXPECT_NEAR(Covered(got), 20000, 200) << format << " " << bottomUp;
                EXPECT_NEAR(got.at(200, 150).r, 1.0, 2e-3);
                EXPECT_NEAR(got.at(5, 5).r, 0.0, 2e-3) << "the input copied around it";
                EXPECT_NEAR(got.at(5, 5).a, 1.0, 2e-3);
            }
        // Frame units, y up: centred at (100, 50) the rectangle sits right of and above the middle.
        SBox b = Bounds(rig.Draw(Rect(100, 50, 100, 50)));
        EXPECT_NEAR(b.left, 250, 1);
        EXPECT_NEAR(b.right, 349, 1);
        EXPECT_NEAR(b.top, 75, 1);
        EXPECT_NEAR(b.bottom, 124, 1);
        // An ellipse: π × 100 × 50.
        const SPicture ellipse = rig.Draw(With(
            Rect(0, 0, 200, 100), [](INvEffectSettings* s) { s->SetMenuParam(NV_SHAPE_PARAM_TYPE, 1); }));
        EXPECT_NEAR(Covered(ellipse), M_PI * 100 * 50, M_PI * 100 * 50 * 0.02);
        EXPECT_NEAR(ellipse.at(200, 150).r, 1.0, 2e-3);
        EXPECT_NEAR(ellipse.at(105, 55).r, 0.0, 2e-3) << "outside, within the bounding box";
        // A square with a radius beyond half its side is a circle: π × 50².
        EXPECT_NEAR(Covered(rig.Draw(Rect(0, 0, 100, 100, 1000))), M_PI * 2500, M_PI * 2500 * 0.02);
        // The sample path against QPainter's fill of it (frame units: x right of the middle, y up).
        const char* sample = "M(0,0);L(100,0);Q(150,50,100,100);C(50,150,0,150,0,100);L(0,0)";
        const SPicture path = rig.Draw([=](INvEffectSettings* s) {
            s->SetMenuParam(NV_SHAPE_PARAM_TYPE, 2);
            s->SetStringParam(NV_SHAPE_PARAM_PATH_DESC, sample);
        });
        QPainterPath q;
        q.moveTo(0, 0);
        q.lineTo(100, 0);
        q.quadTo(150, 50, 100, 100);
        q.cubicTo(50, 150, 0, 150, 0, 100);
        q.lineTo(0, 0);
        QImage host(kW, kH, QImage::Format_ARGB32_Premultiplied);
        host.fill(Qt::black);
        {
            QPainter painter(&host);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.translate(kW / 2.0, kH / 2.0);
            painter.scale(1, -1);
            painter.fillPath(q, Qt::white);
        }
        int hostCovered = 0, differing = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const bool h = qRed(host.pixel(x, y)) > 127, g = path.at(x, y).r > 0.5;
                hostCovered += h;
                differing += h != g;
            }
        EXPECT_GT(hostCovered, 10000);
        EXPECT_LT(differing, hostCovered / 50);
        // Malformed parts are skipped: what remains is a 100 × 100 square.
        const SPicture skipped = rig.Draw([](INvEffectSettings* s) {
            s->SetMenuParam(NV_SHAPE_PARAM_TYPE, 2);
            s->SetStringParam(NV_SHAPE_PARAM_PATH_DESC,
                              "M(-50,-50);X(1,2);L(50,-50);L (0,0);L(50,50);L(1,2,3);l(-50,50)");
        });
        EXPECT_NEAR(Covered(skipped), 10000, 150);
        // A single move draws nothing: the copy alone.
        const SPicture single = rig.Draw([](INvEffectSettings* s) {
            s->SetMenuParam(NV_SHAPE_PARAM_TYPE, 2);
            s->SetStringParam(NV_SHAPE_PARAM_PATH_DESC, "M(5,5)");
        });
        EXPECT_EQ(Covered(single), 0);
    });
}

TEST(ShapeEffect, PlacementColourAndGradient)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SShapeRig rig(c);
        // Turned a quarter about its middle (the anchor), the 200 × 100 rectangle stands upright.
        SBox b = Bounds(rig.Draw(With(Rect(0, 0, 200, 100), [](INvEffectSettings* s) {
            s->SetFloatParam(NV_SHAPE_PARAM_ROTATION, 90);
        })));
        EXPECT_NEAR(b.right - b.left + 1, 100, 2);
        EXPECT_NEAR(b.bottom - b.top + 1, 200, 2);
        // Scaled by 0.5 about an anchor at its left edge, then moved down by 50.
        b = Bounds(rig.Draw(With(Rect(0, 0, 200, 100), [](INvEffectSettings* s) {
            s->SetFloatParam(NV_SHAPE_PARAM_ANCHOR_X, -100);
            s->SetFloatParam(NV_SHAPE_PARAM_SCALE_X, 0.5);
            s->SetFloatParam(NV_SHAPE_PARAM_SCALE_Y, 0.5);
            s->SetFloatParam(NV_SHAPE_PARAM_TRANS_Y, -50);
        })));
        EXPECT_NEAR(b.left, 100, 1);
        EXPECT_NEAR(b.right, 199, 1);
        EXPECT_NEAR(b.top, 175, 1);
        EXPECT_NEAR(b.bottom, 224, 1);
        // An outer matrix of exactly six values doubles x; five or seven values are ignored.
        for (int count : {6, 5, 7}) {
            const SPicture got = rig.Draw(With(Rect(0, 0, 100, 100), [count](INvEffectSettings* s) {
                const float m[7] = {2, 0, 0, 0, 1, 0, 0};
                s->SetFloatArray(NV_SHAPE_PARAM_MATRIX, m, count);
            }));
            EXPECT_NEAR(Covered(got), count == 6 ? 20000 : 10000, 200) << count;
        }
        // The fourth value is m21 (x gains y), not m12: the square leans sideways into a
        // parallelogram twice as wide as it is high, not twice as high.
        b = Bounds(rig.Draw(With(Rect(0, 0, 100, 100), [](INvEffectSettings* s) {
            const float m[6] = {1, 0, 0, 1, 1, 0};
            s->SetFloatArray(NV_SHAPE_PARAM_MATRIX, m, 6);
        })));
        EXPECT_NEAR(b.right - b.left + 1, 200, 2);
        EXPECT_NEAR(b.bottom - b.top + 1, 100, 2);
        // Only the colour changes: the outline is kept, the new colour drawn.
        CNvShapeContext* context = rig.Context();
        ASSERT_TRUE(context);
        const int builds = context->BuildCount();
        SPicture red = rig.Draw(With(Rect(0, 0, 100, 100), [](INvEffectSettings* s) {
            s->SetColorParam(NV_SHAPE_PARAM_COLOR, 1, 0, 0, 1);
        }));
        SPicture blue = rig.Draw(With(Rect(0, 0, 100, 100), [](INvEffectSettings* s) {
            s->SetColorParam(NV_SHAPE_PARAM_COLOR, 0, 0, 1, 1);
        }));
        EXPECT_EQ(context->BuildCount(), builds);
        EXPECT_NEAR(red.at(200, 150).r, 1.0, 2e-3);
        EXPECT_NEAR(blue.at(200, 150).b, 1.0, 2e-3);
        EXPECT_NEAR(blue.at(200, 150).r, 0.0, 2e-3);
        // Half-transparent colour over the black input.
        SPicture half = rig.Draw(With(Rect(0, 0, 100, 100), [](INvEffectSettings* s) {
            s->SetColorParam(NV_SHAPE_PARAM_COLOR, 1, 1, 1, 0.5);
        }));
        EXPECT_NEAR(half.at(200, 150).r, 0.5, 2.0 / 255);
        EXPECT_NEAR(half.at(200, 150).a, 1.0, 2.0 / 255);
        // Red at the left edge to blue at the right edge.
        const SPicture gradient = rig.Draw(With(Rect(0, 0, 200, 100), [](INvEffectSettings* s) {
            s->SetMenuParam(NV_SHAPE_PARAM_FILL_MODE, 1);
            s->SetStringParam(NV_SHAPE_PARAM_GRADIENT_DESC, "(-100,0);(100,0);(1,0,0,1|0|0,0,1,1|1)");
        }));
        for (int x : {101, 150, 200, 250, 298}) {
            const double t = (x + 0.5 - 100) / 200;
            EXPECT_NEAR(gradient.at(x, 150).r, 1 - t, 0.03) << x;
            EXPECT_NEAR(gradient.at(x, 150).b, t, 0.03) << x;
            EXPECT_NEAR(gradient.at(x, 150).g, 0, 0.01) << x;
        }
        // Without anti-aliasing the area is the same.
        EXPECT_NEAR(Covered(rig.Draw(With(
                        Rect(0, 0, 200, 100),
                        [](INvEffectSettings* s) { s->SetBoolParam(NV_SHAPE_PARAM_ANTIALIASING, false); }))),
                    20000, 200);
    });
}

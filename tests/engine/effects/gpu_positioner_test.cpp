// "gpu_positioner" on real GL against host computations: fill modes, the clip's transform with its
// feathered rim, opacity, clip rectangle, wrap modes, multisampling, solid, blurred and image
// backgrounds, animation slots with a recording storyboard, separate mode and the shape mask; and
// the pure parts (slot windows, the background image description, the rotated cover scale).

#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_deferred_upload_frame.h"
#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_gpu_compositor.h"
#include "engine/effects/nv_host_gpu_copier.h"
#include "engine/effects/nv_gpu_positioner.h"
#include "engine/effects/nv_mask_generator.h"
#include "engine/effects/nv_mask_generator_region_info.h"
#include "engine/effects/nv_render_video_effect.h"
#include "engine/effects/nv_video_effect.h"
#include "engine/media/frames/nv_frame_conform_helpers.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "tests/engine/effects/fast_blur_reference.h"
#include "tests/engine/effects/decoded_yuv_reference.h"
#include "tests/engine/effects/gpu_placement_reference.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/engine/effects/gpu_positioner_support.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

using namespace vantrel::test;

namespace {

using SParams = std::map<int32_t, double>;

// The case tables fill this by position, so {3, -2, 1.2, 1.2, 4, 2, 30, 1} reads as translation
// (3, -2), scale 1.2 both ways, anchor (4, 2), 30 degrees and full opacity. The defaults leave the
// picture as the fit placed it.
struct SXform
{
    double tx = 0, ty = 0, sx = 1, sy = 1, ax = 0, ay = 0, rot = 0, opacity = 1;
};

// The positioner's settings of a clip transform, fitted in fill mode 1.
SParams TransformParams(const SXform& x)
{
    // The keys are the positioner's parameter ids. As the result is a map, a test can add or
    // replace single entries before it makes the settings, as the test of undrawn pictures does
    // with 810.
    return {{100, 1},    {600, x.tx}, {700, x.ty}, {130, x.sx},  {200, x.sy},
            {400, x.ax}, {500, x.ay}, {300, x.rot}, {800, x.opacity}};
}

// The host's placement: the picture's display rectangle through the clip's transform (translation
// and anchor in output pixels), the output's projection and the fit (scale, then offset).
SPlacement Placed(const SFrameGeometry& in, const SFrameGeometry& out, double ox, double oy, double fsx, double fsy,
                  const SXform& x)
{
    SPlacement pl;
    CanvasRectOf(in, &pl.left, &pl.top, &pl.right, &pl.bottom);
    double L, T, R, B;
    CanvasRectOf(out, &L, &T, &R, &B);
    // Translation and anchor are given in output pixels but act before the fit, which scales them
    // as well, so the fit's scale is divided out first. At a fit scale of 0.5 a translation of 3
    // becomes 6 here and is 3 output pixels again after the fit.
    const double ax = x.ax / fsx, ay = x.ay / fsy, tx = x.tx / fsx, ty = x.ty / fsy;
    // In a product of QTransforms the leftmost factor acts first: the anchor goes to the origin,
    // the picture is scaled, then turned, and at last moved to anchor plus translation. In another
    // order it would scale or turn about the wrong point.
    QTransform user = QTransform::fromTranslate(-ax, -ay) * QTransform::fromScale(x.sx, x.sy);
    user = user * QTransform().rotate(x.rot) * QTransform::fromTranslate(ax + tx, ay + ty);
    // After the projection the output spans -1 to 1, so a pixel offset is divided by half the
    // output's size: 8 pixels on a 24-wide output are 8 / 12, about 0.667. The offset comes last
    // and is therefore not scaled by the fit.
    pl.toClip = user * Ortho(L, R, B, T) * QTransform::fromScale(fsx, fsy) *
                QTransform::fromTranslate(ox / ((R - L) / 2), oy / ((T - B) / 2));
    pl.opacity = x.opacity;
    return pl;
}

// Fit scale and offset of the fill modes, written from their definitions.
void HostFit(double inW, double inH, double outW, double outH, int mode, double pan, double scan, double* ox,
             double* oy, double* sx, double* sy)
{
    // These are the scales at which the picture's width and its height would match the output's.
    // For 32x18 into 18x32 they are 0.5625 and about 1.78; the smaller fits the whole picture in,
    // the larger covers the output, and mode 2 uses each on its own axis.
    const double ax = outW / inW, ay = outH / inH;
    *ox = *oy = 0;
    if (mode == 1) {
        *sx = *sy = std::min(ax, ay);
    } else if (mode == 2) {
        *sx = ax;
        *sy = ay;
    } else {
        // The scan value moves the scale from fitting at 0 to covering at 1. For 40x18 into 24x18
        // the two ends are 0.6 and 1, so a scan of 0.5 gives 0.8.
        const double lo = std::min(ax, ay), hi = std::max(ax, ay), s = lo + (hi - lo) * scan;
        *sx = *sy = s;
        // The pan acts on one axis, the one on which the picture is relatively longer than the
        // output. For 40x18 into 24x18 at scale 1 the overflow is 16, so pan -1 gives an offset of
        // 8: the picture then runs from -12 to 28 about the centre, and its left edge meets the
        // output's.
        if (inW / inH >= outW / outH)
            *ox = (s * inW - outW) * 0.5 * -pan;
        else
            *oy = (s * inH - outH) * 0.5 * -pan;
    }
}

struct SPositionerRig : SGpuEffectRig
{
    // As a member of the derived struct it is released before the base's members, so the context
    // goes before the rig lets go of the effect and the manager.
    CNvComPtr<INvEffectContext> fxContext;

    // The sub-effects are attached before the context is made. The recorded calls and the fill are
    // reset last, because they are shared by all rigs and may still hold what an earlier test
    // left. `skip` names sub-effects that the positioner shall not find.
    explicit SPositionerRig(CZebContext* c, const std::vector<std::string>& skip = {}) : SGpuEffectRig(c)
    {
        Create(NvCreateGpuPositioner, "gpu_positioner");
        AttachSubEffects(effect.Get(), manager.Get(), skip);
        EXPECT_EQ(effect->CreateEffectContext(1, fxContext.ReleaseAndGetAddressOf()), NV_NOERROR);
        StoryboardCalls().clear();
        StoryboardFill() = SStoryboardFill();
    }

    // Host pictures and the copier that uploads them: what decoded pictures need.
    void DecodedPictures()
    {
        // The allocator and the copier are stored in the manager, and the copier is itself made
        // with that manager. The tests that call this therefore reset manager->hostGpuCopier
        // before the rig goes; a new caller should do the same.
        EXPECT_EQ(NvCreateHostVideoFrameAllocator(1, manager->hostAllocator.ReleaseAndGetAddressOf()), NV_NOERROR);
        EXPECT_EQ(NvCreateVideoEffect("host_gpu_copier", manager.Get(), true,
                                      manager->hostGpuCopier.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
    }

    // The table holds doubles for every kind of parameter, and the descriptor's type for the id
    // picks the setter: 1 becomes true for a switch and entry 1 for a menu. An unknown id fails
    // the test and is passed over. Ids not listed keep their defaults, and strings, colours and
    // objects have to be set on the result afterwards.
    CNvComPtr<INvEffectSettings> Settings(const SParams& values = {})
    {
        CNvComPtr<INvEffectSettings> s;
        EXPECT_EQ(effect->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
        CNvComPtr<INvEffectDescriptor> d;
        s->GetEffectDescriptor(d.ReleaseAndGetAddressOf());
        for (const auto& v : values) {
            const SNvEffectParamDef* def = d->GetParamDef(v.first);
            EXPECT_NE(def, nullptr) << v.first;
            if (!def)
                continue;
            if (def->type == NV_FX_PARAM_TYPE_BOOL)
                s->SetBoolParam(v.first, v.second != 0);
            else if (def->type == NV_FX_PARAM_TYPE_MENU)
                s->SetMenuParam(v.first, uint32_t(v.second));
            else
                s->SetFloatParam(v.first, v.second);
        }
        return s;
    }

    // Renders into an output pre-filled with a sentinel that must not survive.
    SPicture Render(INvVideoFrame* in, const SFrameGeometry& outGeo, INvEffectSettings* s, int32_t format,
                    NvResult* result = nullptr, CNvComPtr<INvVideoFrame>* outFrame = nullptr)
    {
        // Each call makes a new output, so nothing of an earlier render can show through. A test
        // that needs to draw twice into one frame has to call the effect itself.
        auto out = FrameOf(*this, Solid(outGeo.width, outGeo.height, {0.3, 0.8, 0.1, 0.7}), format, outGeo);
        INvVideoFrame* inputs[1] = {in};
        const NvResult r = effect->Render(inputs, 1, out.Get(), s, fxContext.Get(), 0);
        // With `result` given, the code is handed back unchecked and judging it is up to the
        // caller; otherwise a failure is reported here. The output is read back in both cases, so
        // after a failure the returned picture may hold the sentinel.
        if (result)
            *result = r;
        else
            EXPECT_EQ(r, NV_NOERROR);
        if (outFrame)
            *outFrame = out;
        return ReadBack(context, out.Get());
    }
};

// A decoded 8-bit 4:2:0 picture (planar or NV12) of samples that change from pixel to pixel, every
// colour inside the RGB cube (so that limiting the colours before or after filtering makes no
// difference).
CNvComPtr<INvVideoFrame> DecodedPicture(INvVideoFrameAllocator* allocator, int32_t format, int w, int h,
                                        uint32_t seed, int32_t matrix, int32_t full)
{
    const SNvImagePosition position{w, h, 0, 0};
    const SNvRational one{1, 1};
    CNvComPtr<INvVideoFrame> frame;
    EXPECT_EQ(allocator->AllocateVideoFrame(format, &position, &one, &one, 0,
                                            frame.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    if (!frame)
        return frame;
    NvSetYuvColorSpace(frame.Get(), matrix, full);
    SNvVideoFramePlanes planes{};
    EXPECT_EQ(frame->GetPlanes(&planes), NV_NOERROR);
    // A linear congruential generator in wrapping 32-bit arithmetic, so one seed gives the same
    // picture on each run. The lowest eight bits are shifted out because the low bits of such a
    // generator repeat after short periods.
    uint32_t s = seed * 2654435761u + 12345u;
    auto next = [&s](int range) {
        s = s * 1664525u + 1013904223u;
        return int((s >> 8) % uint32_t(range));
    };
    const bool nv12 = format == NV_PIXFMT_NV12;
    // Plane 0 is luma and the others are chroma at half size, rounded up: a 13x9 picture has 7x5
    // chroma samples. Planar pictures keep them in two planes of 7 bytes a row, NV12 in one plane
    // of 14 with U and V in turn. Luma stays within 60 to 190 and chroma within 112 to 144, near
    // the neutral 128, which keeps the colours moderate.
    for (int p = 0; p < (nv12 ? 2 : 3); ++p)
        for (int y = 0; y < (p ? (h + 1) / 2 : h); ++y)
            for (int x = 0; x < (p ? (nv12 ? 2 : 1) * ((w + 1) / 2) : w); ++x)
                planes.planes[p][int64_t(y) * planes.pitches[p] + x] = uint8_t(p ? 112 + next(33) : 60 + next(131));
    return frame;
}

bool AnyNan(const SPicture& p)
{
    for (const SRgba& c : p.px)
        for (int ch = 0; ch < 4; ++ch)
            if (std::isnan(c[ch]))
                return true;
    return false;
}

} // namespace

// ---- pure parts ----

TEST(PositionerSlots, WindowsNarrowTheEffectTime)
{
    struct SCase
    {
        double in, out;
        int64_t current;
        bool active;
        int64_t start, end;
    } cases[] = {
        {0, 0, 500, true, 0, 10000},        // no window: the whole effect
        {0, 4000, 500, true, 0, 4000},      // out narrows the end
        {0, 20000, 500, true, 0, 10000},    // out past the end: unchanged
        {2000, 0, 500, false, 2000, 10000}, // before in
        {2000, 4000, 3000, true, 2000, 4000},
        {2000, 4000, 4000, false, 2000, 4000}, // the end is excluded
        {12000, 0, 500, true, 0, 10000},       // in past the end: unchanged
    };
    CNvComPtr<INvEffectDescriptor> d;
    ASSERT_EQ(NvCreateGpuPositionerDescriptor(CNvByteArray("gpu_positioner"), d.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    for (int slot = 1; slot <= 4; ++slot)
        for (const SCase& c : cases) {
            CNvComPtr<INvEffectSettings> s;
            ASSERT_EQ(d->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
            // The effect starts at 0, so the windows in the table and the expected start and end
            // are counted from the same origin and can be compared directly.
            s->SetTimes(c.current, 0, 10000);
            // Each slot has parameter ids of its own. Taking them from NvPositionerSlotIds lets
            // one table run over slots 1 to 4, and each round gets new settings, so no window is
            // left over from the case before.
            const SNvPositionerSlotIds& ids = NvPositionerSlotIds(slot);
            s->SetFloatParam(ids.windowIn, c.in);
            s->SetFloatParam(ids.windowOut, c.out);
            int64_t cur = 0, start = 0, end = 0;
            // Start and end are checked for inactive slots too: with a window from 2000 and a
            // current time of 500 the function answers false and still reports 2000 to 10000.
            EXPECT_EQ(NvPositionerSlotWindow(s.Get(), slot, &cur, &start, &end), c.active)
                << slot << " " << c.in << " " << c.out;
            EXPECT_EQ(start, c.start);
            EXPECT_EQ(end, c.end);
        }
}

// The description names the image exactly, whatever characters its name holds, and covers the
// scene pushed along the overflowing axis by the pan.
TEST(PositionerBackgroundImage, DescriptionCoversTheSceneAndKeepsTheNameIntact)
{
    // The first name holds the characters that XML reserves, the second letters outside ASCII. The
    // test reads the text back with an XML parser instead of comparing strings, so any correct way
    // of escaping passes, while a raw & or < would end in a parse error or another name.
    for (const QString& name : {QStringLiteral("a&b<c\"d'e>.png"), QStringLiteral("bild_\u00e4_\u753b.png")})
        for (float pan : {-1.0f, 0.0f, 1.0f}) {
            const QString text = NvPositionerBackgroundImageDescription(name, 64, 36, 40, 40, pan);
            EXPECT_TRUE(text.startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"))) << text.toStdString();
            QXmlStreamReader xml(text);
            std::map<QString, double> params;
            QString source;
            int sceneW = 0, sceneH = 0, w = 0, h = 0;
            while (!xml.atEnd()) {
                // Attributes belong to start elements, so other tokens are passed over. A syntax
                // error also ends the loop, because atEnd() turns true then; hasError() afterwards
                // tells the two endings apart.
                if (xml.readNext() != QXmlStreamReader::StartElement)
                    continue;
                const auto a = xml.attributes();
                if (xml.name() == QLatin1String("storyboard")) {
                    sceneW = a.value("sceneWidth").toInt();
                    sceneH = a.value("sceneHeight").toInt();
                } else if (xml.name() == QLatin1String("track")) {
                    source = a.value("source").toString();
                    w = a.value("width").toInt();
                    h = a.value("height").toInt();
                    EXPECT_EQ(a.value("clipStart").toString(), QStringLiteral("0"));
                    EXPECT_EQ(a.value("clipDuration").toString(), QStringLiteral("1000"));
                    EXPECT_EQ(a.value("repeat").toString(), QStringLiteral("true"));
                } else if (xml.name() == QLatin1String("param")) {
                    params[a.value("name").toString()] = a.value("value").toDouble();
                }
            }
            ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
            EXPECT_EQ(source, name);
            EXPECT_EQ(sceneW, 64);
            EXPECT_EQ(sceneH, 36);
            EXPECT_EQ(w, 40);
            EXPECT_EQ(h, 40);
            // The 40x40 image needs a scale of 0.9 for the scene's height and 1.6 for its width.
            // The larger decides, and as 40 * 1.6 is exactly 64, nothing overflows sideways,
            // whatever the pan.
            const double s = std::max(36.0 / 40, 64.0 / 40); // cover: 1.6
            EXPECT_NEAR(params["scaleX"], s, 1e-5);
            EXPECT_NEAR(params["scaleY"], s, 1e-5);
            EXPECT_NEAR(params["transX"], 0.0, 1e-5); // no horizontal overflow
            // At 1.6 the image is 64 high in a scene of 36, so 28 overflow and half of that is the
            // longest shift: pan -1 gives 14, pan 1 gives -14 and pan 0 none.
            EXPECT_NEAR(params["transY"], (40 * s - 36) * 0.5 * -pan, 1e-4);
        }
}

// The smallest scale at which the turned picture covers the output, by a brute-force search;
// finite at the diagonal angle, where an edge runs parallel to a diagonal.
TEST(PositionerCoverScale, TurnedPictureJustCoversTheOutput)
{
    // Tests the four corners of the output, which is enough: the turned picture is convex, so if
    // it holds the corners it holds everything between them. Each corner is turned back by the
    // angle and divided by the scale, then compared with the unturned picture's half size; the
    // 1e-9 absorbs rounding where the fit is exact.
    auto covers = [](double w, double h, double W, double H, double angle, double s) {
        const double a = angle * M_PI / 180;
        for (double cx : {-W / 2, W / 2})
            for (double cy : {-H / 2, H / 2}) {
                // The output corner in the turned picture's frame.
                const double x = (cx * std::cos(a) + cy * std::sin(a)) / s;
                const double y = (-cx * std::sin(a) + cy * std::cos(a)) / s;
                if (std::abs(x) > w / 2 + 1e-9 || std::abs(y) > h / 2 + 1e-9)
                    return false;
            }
        return true;
    };
    // The angle between a 16:9 picture's diagonal and its long side, about 29.4 degrees. A formula
    // that intersects an edge with a diagonal would divide by zero there.
    const double diagonal = std::atan2(18.0, 32.0) * 180 / M_PI;
    for (double angle : {0.0, 30.0, 45.0, 90.0, 135.0, diagonal, -diagonal, 180 - diagonal, 200.0})
        for (auto dims : {std::array<double, 4>{32, 18, 32, 18}, {18, 32, 32, 18}, {40, 40, 32, 18}}) {
            const double s = NvRotatedCoverScale(dims[0], dims[1], dims[2], dims[3], angle);
            ASSERT_TRUE(std::isfinite(s)) << angle;
            // The result is pinned from both sides: a millionth above it the picture has to cover
            // the output, and a thousandth below it a corner has to show.
            EXPECT_TRUE(covers(dims[0], dims[1], dims[2], dims[3], angle, s * (1 + 1e-6))) << angle;
            // At whole quarter turns covering alone is required, not that the scale is the
            // smallest possible. The comparison with 1e-9 keeps rounding in fmod from mattering.
            if (std::abs(std::fmod(angle, 90.0)) > 1e-9) {
                EXPECT_FALSE(covers(dims[0], dims[1], dims[2], dims[3], angle, s * (1 - 1e-3))) << angle;
            }
        }
}

// ---- placement ----

TEST(Positioner, FillModesPlaceThePictureLikeTheHost)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SPositionerRig rig(c);
        struct SCase
        {
            const char* name;
            int inW, inH, outW, outH, mode;
            // wantScale is the horizontal fit scale worked out by hand, which checks HostFit
            // itself before it serves as the reference. A value that is not positive, as for
            // stretching, leaves this check out.
            double pan, scan, wantScale;
        } cases[] = {
            {"aspect fit 16:9 into 9:16", 32, 18, 18, 32, 1, 0, 0, 0.5625},
            {"aspect fit nearly 16:9 fills", 64, 36, 64, 37, 1, 0, 0, 37.0 / 36},
            {"pan and scan left edge", 40, 18, 24, 18, 0, -1, 1, 1},
            {"pan and scan centre", 40, 18, 24, 18, 0, 0, 1, 1},
            {"pan and scan right edge", 40, 18, 24, 18, 0, 1, 1, 1},
            {"pan and scan tall", 18, 30, 24, 18, 0, 1, 1, 24.0 / 18},
            {"pan and scan half", 40, 18, 24, 18, 0, 0.5, 0.5, 0.8},
            {"stretch", 32, 18, 24, 24, 2, 0, 0, -1},
        };
        for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F})
            for (const SCase& k : cases) {
                const std::string what = std::string(k.name) + (format == NV_PIXFMT_GPU_RGBA8 ? "" : " half");
                const SPicture picture = Varied(k.inW, k.inH, 11);
                auto in = FrameOf(rig, picture, format);
                auto s = rig.Settings({{100, k.mode}, {110, k.pan}, {120, k.scan}});
                const SFrameGeometry outGeo = Geo(k.outW, k.outH);
                const SPicture got = rig.Render(in.Get(), outGeo, s.Get(), format);
                int mode = k.mode;
                double pan = k.pan, scan = k.scan;
                // A 64x37 output is so near to the picture's 64x36 that filling is expected
                // instead of a thin bar. The reference therefore switches to pan and scan at full
                // scan: the scale is 37 / 36, and the picture becomes about 65.8 wide, so that
                // less than one column is lost on each side.
                if (std::string(k.name) == "aspect fit nearly 16:9 fills") {
                    mode = 0;
                    pan = 0;
                    scan = 1;
                }
                double ox, oy, sx, sy;
                HostFit(k.inW, k.inH, k.outW, k.outH, mode, pan, scan, &ox, &oy, &sx, &sy);
                if (k.wantScale > 0) {
                    EXPECT_NEAR(sx, k.wantScale, 1e-9) << what;
                }
                const SPlacement pl = Placed(Geo(k.inW, k.inH), outGeo, ox, oy, sx, sy, SXform());
                // The returned value has to exceed a third of the output's pixel count, so a
                // comparison that reached next to nothing cannot pass. The 8-bit output is allowed
                // two code values; the half-float one gets a tighter 0.002, since it is not
                // rounded to codes on the way out.
                EXPECT_GT(ExpectPlacement(got, picture, pl, format == NV_PIXFMT_GPU_RGBA8 ? 2.0 / 255 : 2e-3, what),
                          k.outW * k.outH / 3)
                    << what;
            }
    });
}

TEST(Positioner, TransformOpacityAndRimFollowTheHost)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SPositionerRig rig(c);
        const SPicture picture = Varied(20, 12, 4);
        auto in = FrameOf(rig, picture);
        const SFrameGeometry outGeo = Geo(36, 28);
        struct SCase
        {
            const char* name;
            SXform x;
        } cases[] = {
            {"rotation 90", {0, 0, 1, 1, 0, 0, 90, 1}},
            {"rotation 45", {0, 0, 1, 1, 0, 0, 45, 1}},
            {"scale", {0, 0, 0.5, 1.25, 0, 0, 0, 1}},
            {"translation and anchor", {3, -2, 1.2, 1.2, 4, 2, 30, 1}},
            {"opacity", {0, 0, 1, 1, 0, 0, 0, 0.5}},
        };
        for (const SCase& k : cases) {
            auto s = rig.Settings(TransformParams(k.x));
            const SPicture got = rig.Render(in.Get(), outGeo, s.Get(), NV_PIXFMT_GPU_RGBA8);
            double ox, oy, sx, sy;
            // 20x12 into 36x28 allows scales of 1.8 and about 2.33, so the fit is 1.8. The picture
            // lies 36 wide and 21.6 high before the case's transform, with free rows above and
            // below.
            HostFit(20, 12, 36, 28, 1, 0, 0, &ox, &oy, &sx, &sy);
            const SPlacement pl = Placed(Geo(20, 12), outGeo, ox, oy, sx, sy, k.x);
            EXPECT_GT(ExpectPlacement(got, picture, pl, 2.0 / 255, k.name), 200) << k.name;
            if (std::string(k.name) == "rotation 45") {
                // The rim fades within a pixel: partly covered pixels along the edges, none above 1.
                int soft = 0;
                for (const SRgba& p : got.px)
                    soft += p.a > 0.05 && p.a < 0.95 ? 1 : 0;
                EXPECT_GT(soft, 20);
            }
        }
        // 90°: every pixel centre falls on a texel centre, so the whole picture is exact.
        SPositionerRig exact(c);
        // A square picture in a square output of the same size has a fit scale of 1, and a quarter
        // turn maps it onto itself. No rim or filtering then comes between the texels and the
        // output, which is what allows an exact comparison.
        const SPicture square = Varied(12, 12, 8);
        auto sq = FrameOf(exact, square);
        auto s = exact.Settings({{300, 90}});
        const SPicture got = exact.Render(sq.Get(), Geo(12, 12), s.Get(), NV_PIXFMT_GPU_RGBA8);
        // The quarter turn puts the source's top right pixel (11, 0) at the output's (0, 0) and
        // its bottom right (11, 11) at (11, 0). A turn in the other direction, or a mirrored one,
        // would fail here. The tolerance of half a code value lets no whole step pass.
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x)
                for (int ch = 0; ch < 4; ++ch)
                    EXPECT_NEAR(got.at(x, y)[ch], square.at(11 - y, x)[ch], 0.5 / 255) << x << "," << y;
    });
}

TEST(Positioner, ClipRectangleKeepsTheCentralHalf)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SPositionerRig rig(c);
        const SPicture picture = Opaque(24, 16, 2);
        auto in = FrameOf(rig, picture);
        auto s = rig.Settings({{900, -0.5}, {1000, 0.5}, {1100, 0.5}, {1200, -0.5}});
        s->SetColorParam(1400, 0.2f, 0.4f, 0.6f, 1.0f);
        const SPicture got = rig.Render(in.Get(), Geo(24, 16), s.Get(), NV_PIXFMT_GPU_RGBA8);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 24; ++x) {
                // The clip limits run from -1 to 1, so -0.5 to 0.5 keeps the middle from one
                // quarter to three quarters: columns 6 to 17 of 24 and rows 4 to 11 of 16. Picture
                // and output have the same size, so no scaling blurs the border and each pixel is
                // either picture or background colour.
                const bool inside = x >= 6 && x < 18 && y >= 4 && y < 12;
                const SRgba want = inside ? picture.at(x, y) : SRgba{0.2, 0.4, 0.6, 1};
                for (int ch = 0; ch < 4; ++ch)
                    EXPECT_NEAR(got.at(x, y)[ch], want[ch], 1.0 / 255) << x << "," << y << " " << ch;
            }
    });
}

// Wrapping fills the output by a texture lookup through the inverted transform; "Repeat" without
// the repeat capability clamps; a picture scaled to nothing leaves only the clear.
TEST(Positioner, WrapModesFillTheOutput)
{
    VANTREL_REQUIRE_GL();
    for (bool hideRepeat : {false, true}) {
        // The setting reaches beyond this test, so it is made before the render thread's work
        // starts and taken back after it; left on, it would change what later tests see. Feature
        // 14 is the repeat capability.
        NvHideContextFeatureForTests(14, hideRepeat);
        OnRenderThread([hideRepeat](CZebContext* c) {
            SPositionerRig rig(c);
            const SPicture picture = Varied(16, 12, 6);
            auto in = FrameOf(rig, picture);
            const int W = 16, H = 12;
            for (int wrap : {1, 2}) {
                const double rot = 20, sx = 0.6, sy = 0.5, tx = 2, ty = -1;
                auto s = rig.Settings({{1600, wrap}, {300, rot}, {130, sx}, {200, sy}, {600, tx}, {700, ty}});
                const SPicture got = rig.Render(in.Get(), Geo(W, H), s.Get(), NV_PIXFMT_GPU_RGBA8);
                // The reference works in units of the output's height: the height is 1 and the
                // width v = 16 / 12, about 1.33. A translation of 2 pixels becomes 2 * v / 16,
                // about 0.167. With one unit for both axes the rotation keeps right angles, which
                // it would not do in coordinates scaled separately.
                const double v = double(W) / H;
                // QTransform's own methods put the new step in front of the earlier ones, so a
                // point is scaled first, then turned, then moved, in the reverse of the order
                // written here.
                QTransform m;
                m.translate(tx * v / W, ty / H);
                m.rotate(rot);
                m.scale(sx, sy);
                const QTransform inverse = m.inverted();
                // With the capability hidden both wrap modes are expected to clamp, the mirrored
                // one too, although the settings stay the same.
                const ERefWrap ref = hideRepeat ? REF_CLAMP : wrap == 1 ? REF_MIRROR : REF_REPEAT;
                SPicture want = Solid(W, H, {});
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x) {
                        // Goes backwards, from an output pixel to the place in the picture that it
                        // shows. The pixel's centre becomes a coordinate about the middle with y
                        // upwards, (-0.625, 0.458) for the first pixel; the inverse is applied,
                        // and the result is turned back to 0 to 1 with y downwards for the lookup.
                        const QPointF p = inverse.map(QPointF(((x + 0.5) / W - 0.5) * v, 0.5 - (y + 0.5) / H));
                        want.at(x, y) = Bilinear(picture, (p.x() + v / 2) / v, 1 - (p.y() + 0.5), ref);
                    }
                ComparePictures(got, want, 3.0 / 255,
                                "wrap " + std::to_string(wrap) + (hideRepeat ? " without repeat" : ""));
            }
            // A horizontal scale of 0 has no inverse, so there is no lookup to compute. The clear
            // colour has to come out exactly, without the sentinel and without NaN.
            auto zero = rig.Settings({{1600, 2}, {130, 0}});
            zero->SetColorParam(1400, 1, 0, 0, 1);
            const SPicture cleared = rig.Render(in.Get(), Geo(W, H), zero.Get(), NV_PIXFMT_GPU_RGBA8);
            ComparePictures(cleared, Solid(W, H, {1, 0, 0, 1}), 0, "scale 0");
        });
        NvHideContextFeatureForTests(14, false);
    }
}

// A picture placed alone over a transparent clear says the rectangle it lies in: every pixel
// outside is transparent black, and the rectangle hugs the drawn pixels (the smoothed rim and a
// little more). Over a colour, a wrap or a background picture it says nothing, and a frame drawn
// into again forgets what it said.
TEST(Positioner, APictureAloneOverATransparentClearSaysWhereItLies)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SPositionerRig rig(c);
        const SPicture picture = Opaque(20, 12, 9);
        auto in = FrameOf(rig, picture);
        const SFrameGeometry outGeo = Geo(36, 28);
        struct
        {
            const char* name;
            SParams params;
            bool says;
        } cases[] = {
            {"half size", {{130, 0.5}, {200, 0.5}}, true},
            {"moved up and left", {{130, 0.4}, {200, 0.4}, {600, -10}, {700, 8}}, true},
            {"turned", {{130, 0.5}, {200, 0.5}, {300, 45}}, true},
            {"clipped off-centre", {{900, -0.6}, {1000, 0.8}, {1100, 0.2}, {1200, -0.1}}, true},
            {"multisampled", {{130, 0.5}, {200, 0.5}, {810, 1}}, true},
            {"wrapped", {{130, 0.5}, {200, 0.5}, {1600, 1}}, false},
            {"over a blurred background", {{130, 0.5}, {200, 0.5}, {1300, 1}, {1500, 4}}, false},
            {"over a colour", {{130, 0.5}, {200, 0.5}}, false},
        };
        for (const auto& k : cases) {
            auto s = rig.Settings(k.params);
            if (std::string(k.name) == "over a colour")
                s->SetColorParam(1400, 0.0f, 0.0f, 1.0f, 1.0f);
            CNvComPtr<INvVideoFrame> out;
            const SPicture got = rig.Render(in.Get(), outGeo, s.Get(), NV_PIXFMT_GPU_RGBA8, nullptr, &out);
            // Filled as left, top, width and height. It is read only where the function answered
            // true.
            int32_t rect[4];
            ASSERT_EQ(NvFrameContentRect(out.Get(), rect), k.says) << k.name;
            if (!k.says)
                continue;
            // The bounds start inside out, left and top at the far end and right and bottom at 0,
            // so the first drawn pixel sets all four. If nothing was drawn they stay that way and
            // the assertion after the loop fails. Right and bottom lie one past the last drawn
            // pixel, like the rectangle's own ends.
            int drawnLeft = outGeo.width, drawnTop = outGeo.height, drawnRight = 0, drawnBottom = 0;
            for (int y = 0; y < outGeo.height; ++y)
                for (int x = 0; x < outGeo.width; ++x) {
                    const SRgba& p = got.at(x, y);
                    const bool blank = p.r == 0 && p.g == 0 && p.b == 0 && p.a == 0;
                    const bool inside =
                        x >= rect[0] && x < rect[0] + rect[2] && y >= rect[1] && y < rect[1] + rect[3];
                    // One direction only: a pixel outside the rectangle has to be blank in all
                    // four channels, but one inside may be blank as well. A rectangle that is too
                    // large is caught by the four comparisons below.
                    EXPECT_TRUE(inside || blank) << k.name << " " << x << "," << y;
                    if (!blank) {
                        drawnLeft = std::min(drawnLeft, x);
                        drawnTop = std::min(drawnTop, y);
                        drawnRight = std::max(drawnRight, x + 1);
                        drawnBottom = std::max(drawnBottom, y + 1);
                    }
                }
            ASSERT_LT(drawnLeft, drawnRight) << k.name;
            EXPECT_GE(rect[0], drawnLeft - 4) << k.name;
            EXPECT_GE(rect[1], drawnTop - 4) << k.name;
            EXPECT_LE(rect[0] + rect[2], drawnRight + 4) << k.name;
            EXPECT_LE(rect[1] + rect[3], drawnBottom + 4) << k.name;
            if (std::string(k.name) == "moved up and left") {
                // Checks the direction of the move as well. At a scale of 0.4 * 1.8 the picture is
                // 14.4 by about 8.6 and, moved, ends near column 15 and row 10, well before the
                // limits 27 and 21. With either sign reversed it would end near column 35 or row
                // 26.
                EXPECT_LT(rect[0] + rect[2], outGeo.width * 3 / 4) << "left of the middle";
                EXPECT_LT(rect[1] + rect[3], outGeo.height * 3 / 4) << "above the middle";
            }
            // Drawn into again, over a colour: nothing is said any more.
            auto coloured = rig.Settings(k.params);
            coloured->SetColorParam(1400, 0.0f, 0.0f, 1.0f, 1.0f);
            // Calls the effect directly because the case is about drawing again into the same
            // frame; rig.Render would make a new one, which never had a rectangle to forget.
            INvVideoFrame* inputs[1] = {in.Get()};
            ASSERT_EQ(rig.effect->Render(inputs, 1, out.Get(), coloured.Get(), rig.fxContext.Get(), 0),
                      NV_NOERROR);
            EXPECT_FALSE(NvFrameContentRect(out.Get(), rect)) << k.name;
        }
    });
}

// Multisampled edges; the interior matches the plain draw; one buffer serves a smaller output
// afterwards; a half-float target over a background gets a half-float multisampled copy.
TEST(Positioner, MultisamplingKeepsOneBufferAndTheTargetsFormat)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        // Feature 5 is the multisampling capability. Without it the test counts as skipped, and
        // the macro returns from this lambda before anything is made.
        if (!c->IsFeatureSupported(5))
            GTEST_SKIP() << "no multisampling";
        SPositionerRig rig(c);
        const SPicture picture = Varied(24, 14, 3);
        auto in = FrameOf(rig, picture);
        for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
            auto s = rig.Settings({{810, 1}, {300, 30}});
            const SPicture got = rig.Render(in.Get(), Geo(40, 30), s.Get(), format);
            double ox, oy, sx, sy;
            HostFit(24, 14, 40, 30, 1, 0, 0, &ox, &oy, &sx, &sy);
            SXform x;
            x.rot = 30;
            const SPlacement pl = Placed(Geo(24, 14), Geo(40, 30), ox, oy, sx, sy, x);
            EXPECT_GT(ExpectPlacement(got, picture, pl, 3.0 / 255, "multisampled"), 300);
            // Over a blurred background the buffer starts from the target's picture.
            auto blurred = rig.Settings({{810, 1}, {300, 30}, {1300, 1}, {1500, 8}});
            auto plainSettings = rig.Settings({{300, 30}, {1300, 1}, {1500, 8}});
            const SPicture ms = rig.Render(in.Get(), Geo(40, 30), blurred.Get(), format);
            const SPicture plain = rig.Render(in.Get(), Geo(40, 30), plainSettings.Get(), format);
            // `known` marks the pixels that the reference can predict, and only those are
            // compared. Along the rim the multisampled and the plain draw smooth differently, so a
            // difference there means nothing. More than 300 of the 1200 pixels must remain, or the
            // comparison would prove little.
            std::vector<char> known;
            PredictPlacement(40, 30, picture, pl, &known);
            int compared = 0;
            for (size_t i = 0; i < known.size(); ++i)
                if (known[i]) {
                    ++compared;
                    for (int ch = 0; ch < 4; ++ch)
                        EXPECT_NEAR(ms.px[i][ch], plain.px[i][ch], 3.0 / 255) << i;
                }
            EXPECT_GT(compared, 300);
        }
        // Taken after the renders above, so the difference counts the large output alone.
        // 1920x1080 does not fit into a buffer made for 40x30 and needs a new one; the 1280x720
        // render that follows fits into the large one.
        const int madeBefore = rig.As<CNvGpuPositioner>()->MultisampleBuffersMade();
        auto s = rig.Settings({{810, 1}});
        rig.Render(in.Get(), Geo(1920, 1080), s.Get(), NV_PIXFMT_GPU_RGBA8);
        const int madeLarge = rig.As<CNvGpuPositioner>()->MultisampleBuffersMade();
        EXPECT_EQ(madeLarge, madeBefore + 1);
        rig.Render(in.Get(), Geo(1280, 720), s.Get(), NV_PIXFMT_GPU_RGBA8);
        // Reusing the larger buffer for a smaller output is required only where feature 8 is
        // supported; elsewhere the number of buffers is left open.
        if (c->IsFeatureSupported(8)) {
            EXPECT_EQ(rig.As<CNvGpuPositioner>()->MultisampleBuffersMade(), madeLarge);
        }
    });
}

// Without the multisample capability the wish is ignored: the plain draw, no buffer.
TEST(Positioner, MultisampleWishWithoutTheCapabilityDrawsPlainly)
{
    VANTREL_REQUIRE_GL();
    // Hidden before the rig exists and shown again after the render thread's work, so that other
    // tests still find the capability. The tolerance of 0 below asks for the very pixels of the
    // plain draw.
    NvHideContextFeatureForTests(5, true);
    OnRenderThread([](CZebContext* c) {
        SPositionerRig rig(c);
        auto in = FrameOf(rig, Varied(24, 14, 3));
        auto wish = rig.Settings({{810, 1}, {300, 30}});
        auto plain = rig.Settings({{300, 30}});
        ComparePictures(rig.Render(in.Get(), Geo(40, 30), wish.Get(), NV_PIXFMT_GPU_RGBA8),
                        rig.Render(in.Get(), Geo(40, 30), plain.Get(), NV_PIXFMT_GPU_RGBA8), 0, "no capability");
        EXPECT_EQ(rig.As<CNvGpuPositioner>()->MultisampleBuffersMade(), 0);
    });
    NvHideContextFeatureForTests(5, false);
}

// The new members, like every member, are not made without a resource manager.
TEST(PositionerMembers, WithoutAResourceManagerNothingIsMade)
{
    using Factory = NvResult (*)(const CNvByteArray&, INvVideoEffectResourceManager*, uint8_t, INvVideoEffect**);
    const std::pair<const char*, Factory> members[] = {
        {"gpu_positioner", &NvCreateGpuPositioner},
        {"shape mask", &NvCreateShapeMask},
        {"mask generator", &NvCreateMaskGenerator},
        {"storyboard", &NvCreateStoryboard},
        {"storyboard3d", &NvCreateStoryboard3D},
    };
    for (const auto& m : members) {
        INvVideoEffect* effect = nullptr;
        // A null manager alone has to be refused with the out pointer still null. The last call
        // passes no out pointer either and expects the same code, so a factory must check its
        // pointers before it writes through them. No graphics context is needed for this.
        EXPECT_EQ(m.second(CNvByteArray(m.first), nullptr, 1, &effect), NV_E_NULL_POINTER) << m.first;
        EXPECT_EQ(effect, nullptr) << m.first;
        EXPECT_EQ(m.second(CNvByteArray(m.first), nullptr, 1, nullptr), NV_E_NULL_POINTER) << m.first;
    }
}

// ---- backgrounds ----

TEST(Positioner, SolidBackgroundIsThePremultipliedColourWithTheGain)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SPositionerRig rig(c);
        const SPicture picture = Varied(16, 16, 5);
        auto in = FrameOf(rig, picture);
        for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
            // An 8-bit target ends at 1 and would cut off a colour doubled by the gain, so a gain
            // other than 1 is tried on the half-float target alone.
            const double gain = format == NV_PIXFMT_GPU_RGBA16F ? 2.0 : 1.0;
            auto s = rig.Settings();
            s->SetColorParam(1400, 1.0f, 0.5f, 0.0f, 0.5f);
            s->SetHdrGain(float(gain));
            const SPicture got = rig.Render(in.Get(), Geo(32, 16), s.Get(), format);
            // 16x16 into 32x16 allows scales of 2 and 1, so the fit is 1 without an offset: the
            // picture covers the middle 16 columns, and 8 columns of background remain on each
            // side.
            SPlacement pl = Placed(Geo(16, 16), Geo(32, 16), 0, 0, 1, 1, SXform());
            // The setting (1, 0.5, 0, 0.5) is not premultiplied. Times its alpha it is (0.5, 0.25,
            // 0), and a gain of 2 makes that (1, 0.5, 0). The alpha takes no gain, or the
            // background would turn more opaque.
            pl.background = {0.5 * gain, 0.25 * gain, 0, 0.5};
            pl.blendOverBackground = true;
            EXPECT_GT(ExpectPlacement(got, picture, pl, format == NV_PIXFMT_GPU_RGBA8 ? 2.0 / 255 : 2e-3, "solid"),
                      400);
            // "Blur" below radius 1 is the solid colour.
            auto weak = rig.Settings({{1300, 1}, {1500, 0.5}});
            weak->SetColorParam(1400, 1.0f, 0.5f, 0.0f, 0.5f);
            weak->SetHdrGain(float(gain));
            ComparePictures(rig.Render(in.Get(), Geo(32, 16), weak.Get(), format), got, 0, "blur 0.5");
        }
    });
}

TEST(Positioner, BlurredBackgroundIsTheCoveringCopyBlurred)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SPositionerRig rig(c);
        const SPicture picture = Opaque(24, 14, 9);
        auto in = FrameOf(rig, picture);
        const SFrameGeometry outGeo = Geo(40, 40);
        auto s = rig.Settings({{1300, 1}, {1500, 20}});
        const SPicture got = rig.Render(in.Get(), outGeo, s.Get(), NV_PIXFMT_GPU_RGBA8);
        // Host: cover resize (pan and scan, scan 1), stored in 8 bits, then the fast blur.
        SPlacement cover;
        // Covering 40x40 with 24x14 takes the larger of 1.67 and 2.86. The copy is then about 68.6
        // wide, and what sticks out on both sides is cut off before the blur, so the blur cannot
        // draw those parts in.
        FitPlacement(Geo(24, 14), outGeo, 1, 0, 1, false, &cover);
        std::vector<char> known;
        const SPicture covered = Quantised(PredictPlacement(40, 40, picture, cover, &known));
        const SPicture blurred = FastBlurReference(covered, 20, false);
        double ox, oy, sx, sy;
        // The picture itself is fitted at 40 / 24, about 1.67, and is 40 by 23.3. That leaves
        // bands of some 8 rows above and below it where the blurred background shows.
        HostFit(24, 14, 40, 40, 1, 0, 0, &ox, &oy, &sx, &sy);
        const SPlacement pl = Placed(Geo(24, 14), outGeo, ox, oy, sx, sy, SXform());
        std::vector<char> placedKnown, inside;
        PredictPlacement(40, 40, picture, pl, &placedKnown, &inside);
        int compared = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) {
                const size_t i = size_t(y * 40 + x);
                // Looks at the background alone: pixels under the picture are left for the second
                // comparison, and those that the reference cannot predict, where picture and
                // background may mix, for neither.
                if (inside[i] || !placedKnown[i])
                    continue;
                ++compared;
                for (int ch = 0; ch < 4; ++ch)
                    EXPECT_NEAR(got.at(x, y)[ch], blurred.at(x, y)[ch], 7.0 / 255) << x << "," << y;
            }
        EXPECT_GT(compared, 400);
        // Inside, the opaque picture hides the blur.
        const SPicture placed = PredictPlacement(40, 40, picture, pl, &placedKnown, &inside);
        int pictureCompared = 0;
        for (size_t i = 0; i < inside.size(); ++i)
            if (inside[i] && placedKnown[i]) {
                ++pictureCompared;
                for (int ch = 0; ch < 4; ++ch)
                    EXPECT_NEAR(got.px[i][ch], placed.px[i][ch], 2.0 / 255) << i;
            }
        EXPECT_GT(pictureCompared, 200);
    });
}

TEST(Positioner, TurningBackgroundCoversEveryCorner)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SPositionerRig rig(c);
        auto in = FrameOf(rig, Opaque(32, 18, 1));
        const double diagonal = std::atan2(18.0, 32.0) * 180 / M_PI;
        for (double angle : {30.0, diagonal, 135.0}) {
            // At half size the picture reaches at most 9.2 pixels from the centre, half the
            // diagonal of 16x9, while the corner pixels lie about 17.7 away. Their alpha therefore
            // comes from the background, and a turned copy scaled too small would leave a corner
            // transparent. One code value of slack is allowed for rounding.
            auto s = rig.Settings({{1300, 1}, {1500, 4}, {1510, 1}, {300, angle}, {130, 0.5}, {200, 0.5}});
            const SPicture got = rig.Render(in.Get(), Geo(32, 18), s.Get(), NV_PIXFMT_GPU_RGBA8);
            for (auto corner : {std::pair{0, 0}, {31, 0}, {0, 17}, {31, 17}})
                EXPECT_GE(got.at(corner.first, corner.second).a, 254.0 / 255) << angle;
            EXPECT_FALSE(AnyNan(got));
        }
    });
}

// The image background is the storyboard's; a bad or empty path leaves the background colour,
// not the sentinel.
TEST(Positioner, ImageBackgroundDrawsItsDescriptionOrTheColour)
{
    VANTREL_REQUIRE_GL();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("b&<\"\u00e4.png"));
    QImage image(30, 20, QImage::Format_RGBA8888);
    image.fill(Qt::green);
    ASSERT_TRUE(image.save(path, "PNG"));
    OnRenderThread([&path, &dir](CZebContext* c) {
        SPositionerRig rig(c);
        const SPicture picture = Opaque(10, 10, 2);
        auto in = FrameOf(rig, picture);
        StoryboardFill().colour[0] = 0;
        StoryboardFill().colour[2] = 1; // opaque blue
        for (float pan : {-1.0f, 0.0f, 1.0f}) {
            StoryboardCalls().clear();
            auto s = rig.Settings({{1300, 2}, {1420, pan}});
            s->SetStringParam(1410, path);
            // The effect needs a window that is not empty, or the storyboard would not run; the
            // last part of this test shows that case.
            s->SetTimes(0, 0, 1000000);
            const SPicture got = rig.Render(in.Get(), Geo(40, 10), s.Get(), NV_PIXFMT_GPU_RGBA8);
            ASSERT_EQ(StoryboardCalls().size(), 1u);
            const SStoryboardCall& call = StoryboardCalls()[0];
            EXPECT_EQ(call.folder, dir.path());
            EXPECT_EQ(call.text, NvPositionerBackgroundImageDescription(QStringLiteral("b&<\"\u00e4.png"), 40, 10,
                                                                        30, 20, pan));
            EXPECT_TRUE(call.noBackground);
            // The storyboard must not be given one frame as both input and output, since reading a
            // texture while drawing into it has no defined result in GL.
            EXPECT_NE(call.input, call.output);
            ComparePictures(got, [&] {
                SPicture want = Solid(40, 10, {0, 0, 1, 1});
                for (int y = 0; y < 10; ++y)
                    for (int x = 15; x < 25; ++x)
                        want.at(x, y) = picture.at(x - 15, y);
                return want;
            }(), 1.0 / 255, "image background");
        }
        for (const QString& bad : {QString(), dir.filePath(QStringLiteral("missing.png"))}) {
            auto s = rig.Settings({{1300, 2}});
            s->SetStringParam(1410, bad);
            s->SetColorParam(1400, 1, 0, 0, 1);
            const SPicture got = rig.Render(in.Get(), Geo(40, 10), s.Get(), NV_PIXFMT_GPU_RGBA8);
            // Pixel (2, 5) lies left of the picture, so it shows the background. The values can be
            // compared exactly because 0 and 1 survive 8 bits unchanged; the sentinel would give
            // about 0.3 and 0.8.
            EXPECT_EQ(got.at(2, 5).r, 1.0) << bad.toStdString();
            EXPECT_EQ(got.at(2, 5).g, 0.0) << bad.toStdString();
            EXPECT_EQ(got.at(2, 5).a, 1.0) << bad.toStdString();
        }
        // An empty effect window: nothing drawn by the storyboard, the colour instead.
        StoryboardCalls().clear();
        auto empty = rig.Settings({{1300, 2}});
        empty->SetStringParam(1410, path);
        empty->SetColorParam(1400, 1, 0, 0, 1);
        empty->SetTimes(5, 5, 5);
        const SPicture got = rig.Render(in.Get(), Geo(40, 10), empty.Get(), NV_PIXFMT_GPU_RGBA8);
        EXPECT_TRUE(StoryboardCalls().empty());
        EXPECT_EQ(got.at(2, 5).r, 1.0);
        EXPECT_EQ(got.at(2, 5).a, 1.0);
    });
}

// ---- animation slots and separate mode ----

TEST(Positioner, AnimationSlotsPassTheirDescriptionTimesAndValues)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SPositionerRig rig(c);
        auto in = FrameOf(rig, Opaque(10, 6, 3));
        // A settings object serves as the user object merely because it is at hand. What matters
        // is its identity: the same pointer has to arrive in the storyboard's settings.
        CNvComPtr<INvEffectSettings> user = rig.Settings();
        const int liveBefore = LiveStoryboardContexts();
        // The window runs from 1000 to 5000 in an effect from 0 to 100000. The storyboard has to
        // see the window as its start and end, not the effect's own times, while the current time
        // of 3000 is passed on as it is.
        auto s = rig.Settings({{2600, 1000}, {2700, 5000}});
        s->SetStringParam(1700, QStringLiteral("/res"));
        s->SetStringParam(2000, QStringLiteral("<storyboard/>"));
        s->SetTimes(3000, 0, 100000);
        s->SetStreamingHint(7);
        s->SetHdrGain(1.5f);
        s->SetUserObject(user.Get());
        // The pre animation's picture has the output's shape: no fit afterwards.
        const SPicture got = rig.Render(in.Get(), Geo(20, 10), s.Get(), NV_PIXFMT_GPU_RGBA8);
        ASSERT_EQ(StoryboardCalls().size(), 1u);
        const SStoryboardCall& call = StoryboardCalls()[0];
        EXPECT_EQ(call.effect, "storyboard");
        EXPECT_EQ(call.text, QStringLiteral("<storyboard/>"));
        EXPECT_EQ(call.folder, QStringLiteral("/res"));
        EXPECT_TRUE(call.noBackground);
        EXPECT_EQ(call.current, 3000);
        EXPECT_EQ(call.start, 1000);
        EXPECT_EQ(call.end, 5000);
        EXPECT_EQ(call.hint, 7);
        EXPECT_FLOAT_EQ(call.gain, 1.5f);
        EXPECT_EQ(call.user, static_cast<INvUnknown*>(user.Get()));
        // Fitting the 10x6 picture into 20x10 would make it about 16.7 wide and leave bars at the
        // sides. Blue in each pixel shows that the animation's frame took the output's shape and
        // that no second fit followed.
        ComparePictures(got, Solid(20, 10, {0, 0, 1, 1}), 0, "pre animation fills the output");
        EXPECT_EQ(LiveStoryboardContexts(), liveBefore + 1);
        // Kept for the switch to 3D further down. The serial is compared instead of the address,
        // which the allocator may hand out again once the first context is gone.
        const int first = call.contextSerial;
        EXPECT_NE(first, 0);

        // Outside its window the slot does nothing; a slot without description never runs.
        StoryboardCalls().clear();
        // The time alone changes, to 6000, which is past the window's end at 5000. The second
        // render has no description at all; as the list is cleared once before both, neither may
        // add a call.
        s->SetTimes(6000, 0, 100000);
        rig.Render(in.Get(), Geo(20, 10), s.Get(), NV_PIXFMT_GPU_RGBA8);
        auto none = rig.Settings({{2600, 0}, {2700, 0}});
        rig.Render(in.Get(), Geo(20, 10), none.Get(), NV_PIXFMT_GPU_RGBA8);
        EXPECT_TRUE(StoryboardCalls().empty());

        // Switching the slot to 3D replaces its context by one of the other kind.
        s->SetTimes(3000, 0, 100000);
        s->SetBoolParam(2100, true);
        s->SetStringParam(1900, QStringLiteral("/res/scene.xml"));
        rig.Render(in.Get(), Geo(20, 10), s.Get(), NV_PIXFMT_GPU_RGBA8);
        ASSERT_EQ(StoryboardCalls().size(), 1u);
        EXPECT_EQ(StoryboardCalls()[0].effect, "storyboard3d");
        EXPECT_EQ(StoryboardCalls()[0].file, QStringLiteral("/res/scene.xml"));
        EXPECT_NE(StoryboardCalls()[0].contextSerial, first);
        // The count has not grown although the serial is a new one, so the first context was
        // destroyed and not kept beside its successor.
        EXPECT_EQ(LiveStoryboardContexts(), liveBefore + 1);
        rig.fxContext.Reset();
        // The slot's context is held by the positioner's context and has to go with it; one that
        // stays alive here would be a leak.
        EXPECT_EQ(LiveStoryboardContexts(), liveBefore);
    });
}

// A post animation keeps the picture in a frame of its own over a separate background; with the
// stand-in passing its input through, the result equals the plain render.
TEST(Positioner, SeparateModeJoinsBackgroundAndAnimatedPicture)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SPositionerRig rig(c);
        const SPicture picture = Opaque(16, 10, 4);
        auto in = FrameOf(rig, picture);
        // Parameter 1300 picks the background: 1 is the blurred one, 0 the colour. The two take
        // different routes, so where the animation draws and what it is told about the background
        // are checked for each.
        for (int mode : {1, 0}) {
            auto plain = rig.Settings({{1300, mode}, {1500, 6}, {300, 15}});
            plain->SetColorParam(1400, 0.5f, 0.5f, 0.0f, 1.0f);
            const SPicture want = rig.Render(in.Get(), Geo(30, 20), plain.Get(), NV_PIXFMT_GPU_RGBA8);
            // Switched on only after the plain picture was rendered and off again after the
            // animated one. The fill is shared, so the next round must not inherit it.
            StoryboardFill().copyInput = true;
            StoryboardCalls().clear();
            CNvComPtr<INvVideoFrame> out;
            auto post = rig.Settings({{1300, mode}, {1500, 6}, {300, 15}});
            post->SetColorParam(1400, 0.5f, 0.5f, 0.0f, 1.0f);
            post->SetStringParam(2400, QStringLiteral("<storyboard/>"));
            post->SetTimes(0, 0, 1000);
            const SPicture got = rig.Render(in.Get(), Geo(30, 20), post.Get(), NV_PIXFMT_GPU_RGBA8, nullptr, &out);
            StoryboardFill().copyInput = false;
            ASSERT_EQ(StoryboardCalls().size(), 1u);
            const SStoryboardCall& call = StoryboardCalls()[0];
            if (mode == 1) {
                // Blurred: the animation runs on the picture alone; the compositor joins them.
                EXPECT_NE(call.output, out.Get());
                EXPECT_TRUE(call.noBackground);
                // The separate route draws the picture into an 8-bit frame, copies it and blends
                // it over the background, so values are rounded more often than in the plain
                // render. Two code values allow for that.
                ComparePictures(got, want, 2.0 / 255, "separate blurred");
            } else {
                // Solid: the animation draws straight into the output over the colour.
                EXPECT_EQ(call.output, out.Get());
                // Here the storyboard has to supply the background itself: the switch against it
                // is off, the menu says colour, and the colour arrives with its alpha. On the
                // blurred route it is told to leave the background out.
                EXPECT_FALSE(call.noBackground);
                EXPECT_EQ(call.backgroundMenu, 1u);
                EXPECT_FLOAT_EQ(call.background[0], 0.5f);
                EXPECT_FLOAT_EQ(call.background[3], 1.0f);
            }
        }
    });
}

// ---- mask ----

TEST(Positioner, MaskCutsThePictureOnlyWhenRegionsExist)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        const SPicture picture = Opaque(20, 10, 7);
        auto left = CNvComPtr<CNvFxArbitraryData>::Adopt(new CNvMaskGeneratorRegionInfo());
        {
            SNvMaskRegion r;
            // The eight numbers are four corners, x and y in turn, in coordinates from -1 to 1:
            // (-1, -1), (0, -1), (0, 1) and (-1, 1). That is the left half, so columns 0 to 9 of
            // 20 stay.
            for (float v : {-1.0f, -1.0f, 0.0f, -1.0f, 0.0f, 1.0f, -1.0f, 1.0f})
                r.vertices.append(v);
            static_cast<CNvMaskGeneratorRegionInfo*>(left.Get())->AddRegion(r);
        }
        auto empty = CNvComPtr<CNvFxArbitraryData>::Adopt(new CNvMaskGeneratorRegionInfo());
        for (bool withMaskEffect : {true, false}) {
            // The second round leaves the shape mask sub-effect unattached. A mask is then ignored
            // and the whole picture comes out, instead of a failed render or an empty output.
            SPositionerRig rig(c, withMaskEffect ? std::vector<std::string>{} : std::vector<std::string>{"shape mask"});
            auto in = FrameOf(rig, picture);
            // Case 0 sets no mask object, case 1 the left half and case 2 an object without
            // regions. Cases 0 and 2 have to give the same whole picture: a mask without regions
            // means no mask, not a mask that hides everything.
            for (int k = 0; k < 3; ++k) {
                auto s = rig.Settings();
                if (k == 1)
                    s->SetObjectParam(3800, left.Get());
                if (k == 2)
                    s->SetObjectParam(3800, empty.Get());
                const SPicture got = rig.Render(in.Get(), Geo(20, 10), s.Get(), NV_PIXFMT_GPU_RGBA8);
                SPicture want = picture;
                // What the mask cuts away becomes transparent black, the clear beneath the
                // picture. Both have the output's size, so the border between columns 9 and 10 is
                // sharp.
                if (k == 1 && withMaskEffect)
                    for (int y = 0; y < 10; ++y)
                        for (int x = 10; x < 20; ++x)
                            want.at(x, y) = {};
                ComparePictures(got, want, 1.0 / 255,
                                "mask case " + std::to_string(k) + (withMaskEffect ? "" : " without shape mask"));
            }
        }
    });
}

// ---- faults and robustness ----

// A real frame seen with another pixel aspect ratio.
class CZeroParFrame : public CFakeFrame
{
public:
    // Takes the inner frame's position and proxy scale and replaces its pixel aspect ratio alone.
    // GetTexture hands out the inner frame's texture, so what is drawn into this frame lands in
    // the inner one, and m_inner keeps that alive as long as the wrapper.
    CZeroParFrame(INvVideoFrame* inner, SNvRational par)
        : CFakeFrame(inner->GetPixelFormat(), NV_MEMORY_LOCATION_GPU), m_inner(inner)
    {
        inner->GetImagePosition(&m_imagePosition);
        inner->GetProxyScale(&m_proxyScale);
        m_pixelAspectRatio = par;
    }
    CZebTexture* GetTexture() override { return m_inner->GetTexture(); }

private:
    CNvComPtr<INvVideoFrame> m_inner;
};

// Like the fake manager in everything but this one answer, so that the pipelines are what a render
// misses.
class CNoPipelinesManager : public CFakeResourceManager
{
public:
    CNoPipelinesManager() : CFakeResourceManager(0) {}
    CNvCommonPipelines* GetCommonPipelines() override { return nullptr; }
};

TEST(Positioner, WithoutCommonPipelinesTheRenderFails)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SGpuEffectRig helper(c);
        auto manager = CNvComPtr<CNoPipelinesManager>::Adopt(new CNoPipelinesManager());
        // Borrows a working GPU allocator, so that the render does not fail merely because a frame
        // cannot be made.
        manager->gpuAllocator = helper.manager->gpuAllocator;
        CNvComPtr<INvVideoEffect> positioner;
        ASSERT_EQ(NvCreateGpuPositioner("gpu_positioner", manager.Get(), 1, positioner.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        CNvComPtr<INvEffectContext> context;
        ASSERT_EQ(positioner->CreateEffectContext(1, context.ReleaseAndGetAddressOf()), NV_NOERROR);
        CNvComPtr<INvEffectSettings> s;
        ASSERT_EQ(positioner->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
        auto in = FrameOf(helper, Opaque(8, 8, 1));
        auto out = FrameOf(helper, Solid(8, 8, {0.3, 0.8, 0.1, 0.7}));
        INvVideoFrame* inputs[1] = {in.Get()};
        EXPECT_TRUE(NV_FAILED(positioner->Render(inputs, 1, out.Get(), s.Get(), context.Get(), 0)));
        // The positioner is released before the manager it was made with loses its allocator, and
        // both happen here on the render thread, while its context is still there.
        positioner.Reset();
        manager->gpuAllocator.Reset();
    });
}

// NaN and out-of-range values read as their defaults or bounds; a zero pixel-aspect term counts as
// square; CleanupRenderer then render gives the same pixels.
TEST(Positioner, BadValuesNeverReachThePicture)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SPositionerRig rig(c);
        const SPicture picture = Varied(12, 8, 3);
        auto in = FrameOf(rig, picture);
        auto plain = rig.Settings();
        const SPicture want = rig.Render(in.Get(), Geo(16, 16), plain.Get(), NV_PIXFMT_GPU_RGBA8);
        // Ordinary range checks can let NaN through, because every ordered comparison with it is
        // false. Each of these parameters has to fall back to its default, so the picture must
        // equal the plain one to the last code value.
        auto nan = rig.Settings({{300, NAN}, {130, NAN}, {200, NAN}, {800, NAN}, {600, NAN}, {110, NAN}});
        ComparePictures(rig.Render(in.Get(), Geo(16, 16), nan.Get(), NV_PIXFMT_GPU_RGBA8), want, 0, "NaN values");
        // An opacity of -3 counts as 0, which hides the picture, and a radius of -4 draws no blur,
        // which leaves the default background colour. What remains is transparent black, not a
        // negative picture and not the sentinel.
        auto negative = rig.Settings({{800, -3}, {1500, -4}, {1300, 1}});
        const SPicture transparent = rig.Render(in.Get(), Geo(16, 16), negative.Get(), NV_PIXFMT_GPU_RGBA8);
        ComparePictures(transparent, Solid(16, 16, {}), 0, "opacity below 0");

        // Frames whose pixel aspect ratio has a zero term (the allocator would refuse them).
        auto odd = CNvComPtr<CZeroParFrame>::Adopt(new CZeroParFrame(in.Get(), {0, 1}));
        auto outFrame = FrameOf(rig, Solid(16, 16, {0.3, 0.8, 0.1, 0.7}), NV_PIXFMT_GPU_RGBA8, Geo(16, 16));
        // The input has the zero above the line and the output below it, so both a ratio of zero
        // and a division by zero are tried. The expected picture is the one for square pixels.
        auto oddOut = CNvComPtr<CZeroParFrame>::Adopt(new CZeroParFrame(outFrame.Get(), {1, 0}));
        INvVideoFrame* oddInputs[1] = {odd.Get()};
        EXPECT_EQ(rig.effect->Render(oddInputs, 1, oddOut.Get(), plain.Get(), rig.fxContext.Get(), 0), NV_NOERROR);
        // Read from the inner frame, whose texture the wrapper lent to the render. The NaN check
        // comes first because it names the likely damage of a bad ratio more clearly than a list
        // of differing pixels.
        const SPicture got = ReadBack(c, outFrame.Get());
        EXPECT_FALSE(AnyNan(got));
        ComparePictures(got, want, 0, "zero aspect terms");

        // A picture without extent cannot be placed: a failure, not a matrix of NaN.
        CNvGpuPositioner::SFit fit;
        // With a width of 0 the fit would divide the output's 16 by 0. Fit has to answer false,
        // which lets its caller stop before a matrix is built from the result.
        CFakeFrame none(NV_PIXFMT_GPU_RGBA8, NV_MEMORY_LOCATION_GPU, 0, 8);
        EXPECT_FALSE(CNvGpuPositioner::Fit(&none, outFrame.Get(), 1, 0, 0, &fit));

        // The effect gives up its renderer's resources here while the settings and the effect's
        // context live on. The next render has to make what it needs again and reach the same
        // pixels.
        rig.effect->CleanupRenderer();
        ComparePictures(rig.Render(in.Get(), Geo(16, 16), plain.Get(), NV_PIXFMT_GPU_RGBA8), want, 0,
                        "after CleanupRenderer");
    });
}

// The storyboard rows whose drawing is pending take their parameters and a plain context, and
// fail every render without touching the output.
TEST(PositionerMembers, PendingStoryboardsFailUndrawn)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SGpuEffectRig rig(c);
        auto in = FrameOf(rig, Opaque(8, 6, 1));
        for (auto make : {&NvCreateStoryboard, &NvCreateStoryboard3D}) {
            CNvComPtr<INvVideoEffect> e;
            ASSERT_EQ(make(CNvByteArray("storyboard"), rig.manager.Get(), 1, e.ReleaseAndGetAddressOf()), NV_NOERROR);
            CNvComPtr<INvEffectContext> context;
            ASSERT_EQ(e->CreateEffectContext(1, context.ReleaseAndGetAddressOf()), NV_NOERROR);
            CNvComPtr<INvEffectSettings> s;
            ASSERT_EQ(e->CreateEffectSettings(s.ReleaseAndGetAddressOf()), NV_NOERROR);
            s->SetStringParam(100, QStringLiteral("/res/a.xml"));
            EXPECT_EQ(s->GetStringParam(100), QStringLiteral("/res/a.xml"));
            const SPicture sentinel = Solid(8, 6, {0.3, 0.8, 0.1, 0.7});
            // A new sentinel frame for each factory, so the comparison below cannot be spoiled by
            // what the first effect did.
            auto out = FrameOf(rig, sentinel);
            INvVideoFrame* inputs[1] = {in.Get()};
            EXPECT_TRUE(NV_FAILED(e->Render(inputs, 1, out.Get(), s.Get(), context.Get(), 0)));
            // The wanted picture is quantised because the frame stored the sentinel in 8 bits.
            // With that, a tolerance of 0 shows that no pixel was written.
            ComparePictures(ReadBack(c, out.Get()), Quantised(sentinel), 0, "pending storyboard");
        }
    });
}

// At rest over an opaque picture already in the output's place, the placement would copy it texel
// for texel, so the picture itself is handed on; anything that moves, fades, cuts, wraps or draws
// behind it, or a see-through picture over a visible colour, is drawn.
TEST(Positioner, AtRestOverAnOpaquePictureInPlaceHandsItOn)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SPositionerRig rig(c);
        // The output has the picture's size, 20x10, so the fit is the identity. Without that none
        // of the cases could be handed on.
        const SNvVideoResolution resolution{20, 10, 1, 1, 1, 1, 0};
        auto mask = CNvComPtr<CNvFxArbitraryData>::Adopt(new CNvMaskGeneratorRegionInfo());
        {
            SNvMaskRegion r;
            for (float v : {-1.0f, -1.0f, 0.0f, -1.0f, 0.0f, 1.0f, -1.0f, 1.0f})
                r.vertices.append(v);
            static_cast<CNvMaskGeneratorRegionInfo*>(mask.Get())->AddRegion(r);
        }
        struct SCase
        {
            const char* name;
            SParams params;
            bool opaquePicture;
            float backgroundAlpha;
            bool masked;
            bool handedOn;
        };
        // Some rows are less obvious. An anchor alone changes nothing, because without scale or
        // rotation the way to the anchor and back cancels out. A see-through picture over a fully
        // transparent colour blends to itself. A blur of radius 0.5 is too small to draw and
        // leaves a plain colour, which the opaque picture hides.
        const SCase cases[] = {
            {"at rest", {}, true, 1, false, true},
            {"see-through picture over a visible colour", {}, false, 1, false, false},
            {"see-through picture over a transparent colour", {}, false, 0, false, true},
            {"translation", {{600, 1}}, true, 1, false, false},
            {"scale", {{130, 1.5}}, true, 1, false, false},
            {"rotation", {{300, 10}}, true, 1, false, false},
            {"anchor alone", {{400, 3}, {500, 2}}, true, 1, false, true},
            {"opacity", {{800, 0.5}}, true, 1, false, false},
            {"clip rectangle", {{900, -0.5}}, true, 1, false, false},
            {"wrap", {{1600, 1}}, true, 1, false, false},
            {"blurred background", {{1300, 1}, {1500, 10}}, true, 1, false, false},
            {"blur too small to draw", {{1300, 1}, {1500, 0.5}}, true, 1, false, true},
            {"image background", {{1300, 2}}, true, 1, false, false},
            {"mask", {}, true, 1, true, false},
        };
        for (const SCase& k : cases) {
            SCOPED_TRACE(k.name);
            auto in = FrameOf(rig, Opaque(20, 10, 3));
            // The pixels are opaque in every case; the property alone says whether the positioner
            // may rely on it. The see-through rows therefore test the promise, not the content.
            in->SetProperty(NV_FRAME_PROPERTY_OPAQUE, CNvVariant(k.opaquePicture));
            auto s = rig.Settings(k.params);
            s->SetColorParam(1400, 0, 0, 0, k.backgroundAlpha);
            if (k.masked)
                s->SetObjectParam(3800, mask.Get());
            INvVideoFrame* inputs[1] = {in.Get()};
            CNvComPtr<INvVideoFrame> out;
            // NvRenderVideoEffect supplies the output frame itself, so it is free to return the
            // input instead. With the effect's own Render the caller has already chosen the
            // output, and handing on could not be seen.
            ASSERT_EQ(NvRenderVideoEffect(rig.effect.Get(), inputs, 1, s.Get(), rig.fxContext.Get(), 0, &resolution,
                                          out.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            if (c->CommandState() == ZEB_COMMAND_ENCODING)
                c->EndCommandEncoding();
            ASSERT_TRUE(out);
            // Compares the pointers: a copy with equal pixels would not count as handed on, and a
            // drawn frame has to be another object than the input.
            EXPECT_EQ(out.Get() == in.Get(), k.handedOn);
        }
        // Elsewhere on a larger output it is drawn.
        auto small = FrameOf(rig, Opaque(20, 10, 3));
        small->SetProperty(NV_FRAME_PROPERTY_OPAQUE, CNvVariant(true));
        // Twice the picture's size with the same shape, so the fit scales by 2. The picture is
        // opaque and the settings are at rest, which leaves the size as the reason to draw.
        const SNvVideoResolution larger{40, 20, 1, 1, 1, 1, 0};
        auto s = rig.Settings();
        INvVideoFrame* inputs[1] = {small.Get()};
        CNvComPtr<INvVideoFrame> out;
        ASSERT_EQ(NvRenderVideoEffect(rig.effect.Get(), inputs, 1, s.Get(), rig.fxContext.Get(), 0, &larger,
                                      out.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        if (c->CommandState() == ZEB_COMMAND_ENCODING)
            c->EndCommandEncoding();
        EXPECT_NE(out.Get(), small.Get());
    });
}

// A decoded picture nothing has drawn yet is placed from its planes: its upload is not drawn, the
// picture stays undrawn, and what comes out is the placement of the picture's colours in double
// precision within the output's rounding (the upload's route, which rounds its colours to 8 bits
// and filters them in fixed point, misses that by up to one and a half levels), and the upload's
// picture placed within two levels.
TEST(Positioner, AnUndrawnPictureIsPlacedFromItsPlanes)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SPositionerRig rig(c);
        rig.DecodedPictures();
        auto* positioner = rig.As<CNvGpuPositioner>();
        struct SCase
        {
            const char* name;
            int w, h, outW, outH;
            SXform x;
            int32_t format, matrix, full;
            bool multisample;
            // Stands last and has a default, so that only the NV12 row has to name its source
            // format.
            int32_t source = NV_PIXFMT_YUV420P;
        } cases[] = {
            {"half size", 32, 18, 32, 18, {0, 0, 0.5, 0.5, 0, 0, 0, 1}, NV_PIXFMT_GPU_RGBA8, 0, 0, false},
            {"half size moved by an odd pixel", 32, 18, 32, 18, {3, -1, 0.5, 0.5, 0, 0, 0, 1}, NV_PIXFMT_GPU_RGBA8,
             1, 1, false},
            {"scaled, turned and faded", 24, 16, 40, 30, {2, 1, 0.62, 0.8, 3, -2, 30, 0.7}, NV_PIXFMT_GPU_RGBA8, 0,
             0, false},
            {"enlarged, odd size", 13, 9, 36, 28, {0, 0, 1.3, 1.3, 0, 0, 0, 1}, NV_PIXFMT_GPU_RGBA8, 0, 0, false},
            {"into half floats", 32, 18, 32, 18, {0, 0, 0.5, 0.5, 0, 0, 0, 1}, NV_PIXFMT_GPU_RGBA16F, 0, 0, false},
            {"multisampled", 24, 16, 40, 30, {0, 0, 0.7, 0.7, 0, 0, 20, 1}, NV_PIXFMT_GPU_RGBA8, 0, 0, true},
            {"from NV12", 24, 16, 40, 30, {1, 2, 0.45, 0.55, 0, 0, -15, 1}, NV_PIXFMT_GPU_RGBA8, 0, 0, false,
             NV_PIXFMT_NV12},
        };
        uint32_t seed = 3;
        for (const SCase& k : cases) {
            CNvComPtr<INvVideoFrame> host =
                DecodedPicture(rig.manager->hostAllocator.Get(), k.source, k.w, k.h, seed++, k.matrix, k.full);
            ASSERT_TRUE(host) << k.name;
            // The same host picture takes two routes: wrapped in a frame that uploads on demand,
            // and uploaded at once. The second serves as a reference for the first, with the same
            // settings.
            CNvComPtr<INvVideoFrame> undrawn, uploaded;
            ASSERT_EQ(NvCreateDeferredUploadFrame(host.Get(), rig.manager.Get(), 1.0f, undrawn.ReleaseAndGetAddressOf()),
                      NV_NOERROR)
                << k.name;
            ASSERT_EQ(NvUploadVideoFrameToGpu(host.Get(), rig.manager.Get(), uploaded.ReleaseAndGetAddressOf()),
                      NV_NOERROR)
                << k.name;
            SParams params = TransformParams(k.x);
            params[810] = k.multisample ? 1.0 : 0.0;
            auto s = rig.Settings(params);
            // The counter belongs to the rig's positioner and runs on over the cases, so each case
            // looks at its own increase: exactly one draw from the planes, by the first render.
            // The count is read again before the uploaded picture is rendered.
            const int32_t before = positioner->PlaneDraws();
            CNvComPtr<INvVideoFrame> out;
            const SPicture got = rig.Render(undrawn.Get(), Geo(k.outW, k.outH), s.Get(), k.format, nullptr, &out);
            EXPECT_EQ(positioner->PlaneDraws(), before + 1) << k.name;
            // Still pending after the render, with no conversion counted: the positioner read the
            // planes and did not make the frame produce its RGB picture. Asking the frame for its
            // texture in between would spoil this check.
            auto* deferred = NvPendingDeferredFrame(undrawn.Get());
            ASSERT_TRUE(deferred) << k.name << ": the picture stays undrawn";
            EXPECT_EQ(deferred->ConversionCount(), 0) << k.name;
            int32_t rect[4];
            EXPECT_TRUE(NvFrameContentRect(out.Get(), rect)) << k.name << ": alone over a transparent clear";

            // Uses the same settings and format, so the two results differ by the route of the
            // colours alone: from the planes in one step, or rounded to 8 bits by the upload and
            // then filtered.
            const SPicture want = rig.Render(uploaded.Get(), Geo(k.outW, k.outH), s.Get(), k.format);
            double worst = 0;
            for (size_t i = 0; i < got.px.size(); ++i)
                for (int ch = 0; ch < 4; ++ch)
                    worst = std::max(worst, std::abs(got.px[i][ch] - want.px[i][ch]));
            // Two code values, with a hundredth on top for the floating-point arithmetic of the
            // comparison.
            EXPECT_LE(worst * 255, 2.01) << k.name << ": against the upload's picture placed";

            // (The reference's rectangle of a picture of odd size lies half a pixel from the
            // effects' own: only the upload's route is compared there.)
            if (k.w % 2 != 0 || k.h % 2 != 0)
                continue;
            double ox, oy, sx, sy;
            HostFit(k.w, k.h, k.outW, k.outH, 1, 0, 0, &ox, &oy, &sx, &sy);
            const SPlacement pl = Placed(Geo(k.w, k.h), Geo(k.outW, k.outH), ox, oy, sx, sy, k.x);
            // Rounding to 8 bits alone can miss the exact value by half a code, so 0.6 leaves a
            // tenth for the shader's arithmetic. An extra rounding of the colours on the way would
            // not fit into that.
            EXPECT_GT(ExpectPlacement(got, DecodedYuvColours(host.Get(), false), pl, 0.6 / 255, k.name), 50) << k.name;
        }
        rig.manager->hostGpuCopier.Reset();
    });
}

// A decoded 8-bit 4:2:0 picture of one colour (Y, U, V samples) with a spot of another: the pixels
// that share the chroma sample of pixel (x, y).
CNvComPtr<INvVideoFrame> FlatPicture(INvVideoFrameAllocator* allocator, int32_t format, int w, int h,
                                     const int flat[3], const int spot[3], int x, int y, int32_t matrix)
{
    const SNvImagePosition position{w, h, 0, 0};
    const SNvRational one{1, 1};
    CNvComPtr<INvVideoFrame> frame;
    EXPECT_EQ(allocator->AllocateVideoFrame(format, &position, &one, &one, 0, frame.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    if (!frame)
        return frame;
    NvSetYuvColorSpace(frame.Get(), matrix, 0);
    SNvVideoFramePlanes planes{};
    EXPECT_EQ(frame->GetPlanes(&planes), NV_NOERROR);
    const bool nv12 = format == NV_PIXFMT_NV12;
    // Rounded up, so that the last column and row of an odd picture have a chroma sample too: 15x9
    // gives 8x5.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    // A pixel belongs to the spot when its halved coordinates equal the spot's. For (5, 2) these
    // are columns 4 and 5 in rows 2 and 3. For (14, 8) in a 15x9 picture a single pixel is left,
    // as column 15 and row 9 do not exist.
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col)
            planes.planes[0][int64_t(row) * planes.pitches[0] + col] =
                uint8_t(row / 2 == y / 2 && col / 2 == x / 2 ? spot[0] : flat[0]);
    for (int row = 0; row < ch; ++row)
        for (int col = 0; col < cw; ++col) {
            const bool at = row == y / 2 && col == x / 2;
            const uint8_t u = uint8_t(at ? spot[1] : flat[1]), v = uint8_t(at ? spot[2] : flat[2]);
            // NV12 keeps U and V side by side in plane 1, so the column counts double; the planar
            // format has a plane for each.
            if (nv12) {
                planes.planes[1][int64_t(row) * planes.pitches[1] + 2 * col] = u;
                planes.planes[1][int64_t(row) * planes.pitches[1] + 2 * col + 1] = v;
            } else {
                planes.planes[1][int64_t(row) * planes.pitches[1] + col] = u;
                planes.planes[2][int64_t(row) * planes.pitches[2] + col] = v;
            }
        }
    return frame;
}

// Whether a decoded picture's colours leave the RGB cube, as its upload converts them: by one spot
// anywhere, by more than one code value, in its own matrix.
TEST(RgbCube, OneSpotOutsideTheCubeByMoreThanACodeValueIsFound)
{
    CNvComPtr<INvVideoFrameAllocator> allocator;
    ASSERT_EQ(NvCreateHostVideoFrameAllocator(1, allocator.ReleaseAndGetAddressOf()), NV_NOERROR);
    const int grey[3] = {128, 128, 128};
    struct SCase
    {
        const char* name;
        int spot[3];
        int32_t matrix; // 0 BT.709, 1 BT.601
        int32_t format;
        int w, h, x, y;
        // True when a channel leaves 0 to 255 by more than one code. The samples (81, 90, 240)
        // give in BT.709 a red of 1.164 * 65 + 1.793 * 112, about 276, which is outside. Luma 235
        // with U at 127 lifts green by about 0.2 above 255, which the margin still allows, while
        // luma 236 gives about 256.2 and does not pass.
        bool outside;
    } cases[] = {
        {"grey alone", {128, 128, 128}, 0, NV_PIXFMT_YUV420P, 16, 8, 3, 3, false},
        {"BT.601 red read as BT.709 (R 276)", {81, 90, 240}, 0, NV_PIXFMT_YUV420P, 16, 8, 5, 2, true},
        {"BT.709 red in BT.709, inside", {63, 102, 240}, 0, NV_PIXFMT_YUV420P, 16, 8, 5, 2, false},
        {"BT.709 red read as BT.601 (G below 0)", {63, 102, 240}, 1, NV_PIXFMT_YUV420P, 16, 8, 5, 2, true},
        {"limited white, on the edge", {235, 128, 128}, 0, NV_PIXFMT_YUV420P, 16, 8, 0, 0, false},
        {"one luma code above white (1.2 in RGB)", {236, 128, 128}, 0, NV_PIXFMT_YUV420P, 16, 8, 0, 0, true},
        {"a fifth of a code above white in G, within the margin",
         {235, 127, 128},
         0,
         NV_PIXFMT_YUV420P,
         16,
         8,
         0,
         0,
         false},
        {"luma 240, above white", {240, 128, 128}, 0, NV_PIXFMT_YUV420P, 16, 8, 0, 0, true},
        {"luma 10, below black", {10, 128, 128}, 0, NV_PIXFMT_YUV420P, 16, 8, 15, 7, true},
        {"last pixel of an odd picture", {81, 90, 240}, 0, NV_PIXFMT_YUV420P, 15, 9, 14, 8, true},
        {"NV12, BT.601 red read as BT.709", {81, 90, 240}, 0, NV_PIXFMT_NV12, 16, 8, 9, 5, true},
        {"NV12 grey", {100, 120, 140}, 0, NV_PIXFMT_NV12, 16, 8, 9, 5, false},
    };
    for (const SCase& k : cases) {
        CNvComPtr<INvVideoFrame> host =
            FlatPicture(allocator.Get(), k.format, k.w, k.h, grey, k.spot, k.x, k.y, k.matrix);
        ASSERT_TRUE(host) << k.name;
        EXPECT_EQ(NvYuv420LeavesRgbCube(host.Get()), k.outside) << k.name;
    }
    // Not a decoded 4:2:0 picture.
    CNvComPtr<INvVideoFrame> rgba;
    // A frame of another format and a null pointer have to be answered with false, so a caller may
    // ask without checking first.
    const SNvImagePosition position{4, 4, 0, 0};
    const SNvRational one{1, 1};
    ASSERT_EQ(allocator->AllocateVideoFrame(NV_PIXFMT_RGBA, &position, &one, &one, 0,
                                            rgba.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    EXPECT_FALSE(NvYuv420LeavesRgbCube(rgba.Get()));
    EXPECT_FALSE(NvYuv420LeavesRgbCube(nullptr));
}

// A decoded picture placed alone whose colours leave the RGB cube is placed into half floats that
// keep them (R above 1 where the source's red is), as its planes give them; one whose colours stay
// inside keeps the 8-bit placement, and one at rest in the output's place is handed on undrawn.
TEST(Positioner, AnUndrawnPictureOutsideTheRgbCubeIsPlacedIntoHalfFloatsThatKeepIt)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SPositionerRig rig(c);
        rig.DecodedPictures();
        const int red[3] = {81, 90, 240}, grey[3] = {110, 120, 136};
        struct SCase
        {
            const char* name;
            const int* flat;
            double scale;
            int32_t wanted;
        } cases[] = {
            {"outside the cube", red, 0.5, NV_PIXFMT_GPU_RGBA16F},
            {"inside the cube", grey, 0.5, NV_PIXFMT_GPU_RGBA8},
            // Nothing is placed: the picture is handed on undrawn, as it is.
            {"outside the cube, at rest in the output's place", red, 1.0, NV_PIXFMT_GPU_RGBA8},
        };
        for (const SCase& k : cases) {
            SCOPED_TRACE(k.name);
            // The flat colour fills the picture and the grey sits in the spot, a block of 2x2
            // pixels at (6, 4). In the red cases nearly the whole picture is outside the cube; in
            // the grey case both colours are the same, so nothing is.
            CNvComPtr<INvVideoFrame> host = FlatPicture(rig.manager->hostAllocator.Get(), NV_PIXFMT_YUV420P,
                                                        32, 18, k.flat, grey, 6, 4, 0);
            ASSERT_TRUE(host);
            CNvComPtr<INvVideoFrame> undrawn, out;
            ASSERT_EQ(NvCreateDeferredUploadFrame(host.Get(), rig.manager.Get(), 1.0f,
                                                  undrawn.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            const SXform x{0, 0, k.scale, k.scale, 0, 0, 0, 1};
            auto s = rig.Settings(TransformParams(x));
            // The output has the picture's size. A scale of 0.5 then leaves something to place,
            // while 1.0 is the picture at rest in its own place.
            const SNvVideoResolution resolution{32, 18, 1, 1, 1, 1, 0};
            INvVideoFrame* inputs[1] = {undrawn.Get()};
            ASSERT_EQ(NvRenderVideoEffect(rig.effect.Get(), inputs, 1, s.Get(), rig.fxContext.Get(), 0,
                                          &resolution, out.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            ASSERT_TRUE(out);
            // Asked before the read-back, so the format and the SDR mark must already be right on
            // a frame that nothing has drawn yet; whatever takes the frame next decides by them.
            EXPECT_EQ(out->GetPixelFormat(), k.wanted);
            // The planes' own colour, not HDR: what runs after it takes the SDR scaling.
            if (k.wanted == NV_PIXFMT_GPU_RGBA16F)
                EXPECT_TRUE(IsSdrHalfFloatGpuFrame(out.Get())) << "the placement says its colour is SDR";
            if (k.scale == 1.0) {
                EXPECT_EQ(out.Get(), undrawn.Get()) << "handed on undrawn";
                continue;
            }
            const SPicture got = ReadBack(c, out.Get());
            double ox, oy, sx, sy;
            HostFit(32, 18, 32, 18, 1, 0, 0, &ox, &oy, &sx, &sy);
            const SPlacement pl = Placed(Geo(32, 18), Geo(32, 18), ox, oy, sx, sy, x);
            // The reference is computed from the host picture's planes without limiting the
            // colours, so a placement that cut red off at 1 would miss it by far more than the one
            // code value allowed.
            EXPECT_GT(ExpectPlacement(got, DecodedYuvColours(host.Get(), false), pl, 1.0 / 255, k.name), 50);
            double highest = 0;
            for (const SRgba& px : got.px)
                highest = std::max(highest, px[0]);
            if (k.wanted == NV_PIXFMT_GPU_RGBA16F) {
                // The red's channel is about 276 / 255 = 1.08, and an 8-bit frame would stop at 1.
                // The limit of 1.05 lies between the two.
                EXPECT_GT(highest, 1.05) << "the red above 1 is kept";
                EXPECT_TRUE(IsSdrHalfFloatGpuFrame(out.Get())) << "drawn, it still says so";
            }
        }
        rig.manager->hostGpuCopier.Reset();
    });
}

// A decoded picture nothing has drawn yet, placed alone over a transparent clear: the positioner
// draws nothing and hands out the picture carrying its placement. Asked for its texture, that
// frame is what the positioner draws today, pixel for pixel, with the same content rectangle; a
// compositor draws it straight into its composite (no texture of its own, no clear) within a level
// of blending the drawn picture. Settings the placement cannot carry are drawn at once.
// The compositor the timeline composites the placed pictures with.
CNvComPtr<INvVideoEffect> MakeCompositor(SPositionerRig& rig)
{
    // This compositor is separate from the sub-effect of the same name that the rig attached to
    // the positioner. Its counters therefore show only the composites that the test itself asks
    // for.
    CNvComPtr<INvVideoEffect> compositor;
    EXPECT_EQ(NvCreateGpuCompositor("gpu_compositor", rig.manager.Get(), 1, compositor.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    return compositor;
}

// Ends the command encoding the draws left open, so that a read-back sees them.
void FinishEncoding(CZebContext* c)
{
    if (c->CommandState() == ZEB_COMMAND_ENCODING)
        c->EndCommandEncoding();
}

// Placed pictures drawn straight into a composite cleared to one colour (its lowest layer): the
// composite says that colour lies everywhere outside the bounds of what was placed, and it does,
// pixel for pixel; for a composite over anything else it says nothing (and takes back what its
// pooled output said before).
TEST(Positioner, PlacedPicturesOverOneColourSayTheColourAroundThem)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SPositionerRig rig(c);
        rig.DecodedPictures();
        CNvComPtr<INvVideoEffect> compositorEffect = MakeCompositor(rig);
        ASSERT_TRUE(compositorEffect);
        auto* compositor = static_cast<CNvGpuCompositor*>(compositorEffect.Get());
        auto finish = [c] { FinishEncoding(c); };
        const int W = 40, H = 30;
        const SNvVideoResolution resolution{W, H, 1, 1, 1, 1, 0};
        struct SCase
        {
            const char* name;
            SParams params;
            SRgba colour;
            bool varied; // a varied picture under the placed one instead of one colour
            // Whether the composite has to state its surroundings. The varied row expects false
            // and comes second, right after one that stated something into the same output, so a
            // statement left over from that row would be noticed.
            bool said;
        } cases[] = {
            {"half size over black", {{130, 0.5}, {200, 0.5}}, {0, 0, 0, 1}, false, true},
            {"over a varied picture", {{130, 0.5}, {200, 0.5}}, {0, 0, 0, 1}, true, false},
            {"moved, turned and faded over a colour",
             {{600, 3}, {700, -2}, {130, 0.62}, {200, 0.8}, {300, 30}, {800, 0.7}},
             {0.2, 0.4, 0.6, 1},
             false,
             true},
            {"clipped over black", {{130, 0.7}, {200, 0.7}, {900, -0.6}, {1100, 0.5}}, {0, 0, 0, 1}, false, true},
        };
        // One pooled output for every case: what an earlier composite said must not stay.
        auto out = FrameOf(rig, Solid(W, H, {0.3, 0.8, 0.1, 0.7}), NV_PIXFMT_GPU_RGBA8, Geo(W, H));
        uint32_t seed = 21;
        for (const SCase& k : cases) {
            SCOPED_TRACE(k.name);
            CNvComPtr<INvVideoFrame> host =
                DecodedPicture(rig.manager->hostAllocator.Get(), NV_PIXFMT_YUV420P, 24, 16, seed++, 0, 0);
            ASSERT_TRUE(host);
            auto s = rig.Settings(k.params);
            CNvComPtr<INvVideoFrame> undrawn, placed;
            ASSERT_EQ(NvCreateDeferredUploadFrame(host.Get(), rig.manager.Get(), 1.0f, undrawn.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            INvVideoFrame* inputs[1] = {undrawn.Get()};
            ASSERT_EQ(NvRenderVideoEffect(rig.effect.Get(), inputs, 1, s.Get(), rig.fxContext.Get(), 0, &resolution,
                                          placed.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            // A condition for the rest of the case: if the placed picture were already drawn, the
            // compositor would blend an ordinary frame, and the route under test would not be
            // taken.
            ASSERT_TRUE(NvIsPendingPlacedPicture(placed.Get()));
            auto under = FrameOf(rig, k.varied ? Opaque(W, H, seed++) : Solid(W, H, k.colour));
            uint8_t colour[4] = {0, 0, 0, 0};
            // The call marks the frame and answers whether it holds a single colour. It must
            // refuse the varied picture, and for the others the mark is what later lets the
            // composite name the colour around the placed picture.
            ASSERT_EQ(NvMarkSolidRgba8Frame(under.Get()), !k.varied);
            finish();
            CNvComPtr<INvEffectSettings> cs;
            ASSERT_EQ(compositor->CreateEffectSettings(cs.ReleaseAndGetAddressOf()), NV_NOERROR);
            const int32_t modes[2] = {0, 0};
            const float opacities[2] = {1.0f, 1.0f};
            cs->SetIntArray(NV_GPU_COMPOSITOR_PARAM_MODES, modes, 2);
            cs->SetFloatArray(NV_GPU_COMPOSITOR_PARAM_OPACITIES, opacities, 2);
            // Both counters run on over the cases, so the values from before the render are kept
            // and the increase is checked. The placed picture is drawn straight into the composite
            // in every case; the statement is added only over a single colour.
            const int32_t overBefore = compositor->PlacedOverLayerCount();
            const int32_t saidBefore = compositor->SurroundsStatedCount();
            INvVideoFrame* layers[2] = {under.Get(), placed.Get()};
            ASSERT_EQ(compositor->Render(layers, 2, out.Get(), cs.Get(), nullptr, 0), NV_NOERROR);
            finish();
            EXPECT_EQ(compositor->PlacedOverLayerCount(), overBefore + 1) << "drawn straight into the composite";
            EXPECT_EQ(compositor->SurroundsStatedCount(), saidBefore + (k.said ? 1 : 0));
            int32_t rect[4] = {-1, -1, -1, -1};
            uint8_t said[4] = {0, 0, 0, 0};
            ASSERT_EQ(NvFrameSurround(out.Get(), rect, said), k.said);
            if (!k.said)
                continue;
            // The colour is read from the lower frame and not computed from the table, so the
            // comparison uses the bytes that are really in the composite, after the rounding to 8
            // bits.
            ASSERT_TRUE(NvSolidRgba8Colour(under.Get(), colour));
            for (int ch = 0; ch < 4; ++ch)
                EXPECT_EQ(said[ch], colour[ch]) << "channel " << ch;
            EXPECT_GT(rect[2], 0);
            EXPECT_GT(rect[3], 0);
            EXPECT_LT(int64_t(rect[2]) * rect[3], int64_t(W) * H) << "a part of the picture only";
            const SPicture got = ReadBack(c, out.Get());
            ASSERT_EQ(got.width, W);
            int outside = 0, differing = 0, insideShowing = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const bool inside = x >= rect[0] && x < rect[0] + rect[2] && y >= rect[1] && y < rect[1] + rect[3];
                    // The read-back values are turned into whole codes before the comparison with
                    // the bytes. Outside the rectangle there is no tolerance: one differing code
                    // in any channel makes the pixel count as different.
                    bool same = true;
                    for (int ch = 0; ch < 4; ++ch)
                        same = same && std::lround(got.at(x, y)[ch] * 255) == colour[ch];
                    if (inside) {
                        insideShowing += same ? 0 : 1;
                        continue;
                    }
                    ++outside;
                    differing += same ? 0 : 1;
                }
            // Keeps the next check from passing on nothing: if the rectangle covered the whole
            // output, no outside pixel would have been compared. In the same way at least one
            // pixel inside must differ from the colour, or the picture might not have been drawn
            // at all.
            EXPECT_GT(outside, 0);
            EXPECT_EQ(differing, 0) << "pixels outside the said rectangle that are not its colour";
            EXPECT_GT(insideShowing, 0) << "the placed picture lies inside";
        }
        rig.manager->hostGpuCopier.Reset();
    });
}

// Each case places the same host picture three times: drawn at once by Render as the reference,
// placed and then read back, and placed and then composited. Each step wraps the host picture in a
// deferred frame of its own, so none of them sees a frame that an earlier step has used. Cases
// whose settings the placement cannot carry stop after the first check.
TEST(Positioner, AnUndrawnPictureAloneIsPlacedWhereItIsDrawn)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SPositionerRig rig(c);
        rig.DecodedPictures();
        CNvComPtr<INvVideoEffect> compositorEffect = MakeCompositor(rig);
        ASSERT_TRUE(compositorEffect);
        auto* compositor = static_cast<CNvGpuCompositor*>(compositorEffect.Get());
        auto* positioner = rig.As<CNvGpuPositioner>();
        auto finish = [c] { FinishEncoding(c); };
        struct SCase
        {
            const char* name;
            int w, h, outW, outH;
            SParams params;
            bool placedLater;
        } cases[] = {
            {"half size", 32, 18, 32, 18, {{130, 0.5}, {200, 0.5}}, true},
            {"moved, turned, faded and clipped", 24, 16, 40, 30,
             {{600, 3}, {700, -2}, {130, 0.62}, {200, 0.8}, {300, 30}, {800, 0.7}, {900, -0.6}, {1100, 0.5}},
             true},
            {"fitted into a larger output", 13, 9, 36, 28, {{130, 1.3}, {200, 1.3}}, true},
            {"multisampled", 24, 16, 40, 30, {{130, 0.7}, {200, 0.7}, {810, 1}}, false},
            {"over a visible colour", 24, 16, 40, 30, {{130, 0.7}, {200, 0.7}}, false},
            {"wrapped", 24, 16, 40, 30, {{130, 0.7}, {200, 0.7}, {1600, 1}}, false},
        };
        uint32_t seed = 11;
        for (const SCase& k : cases) {
            SCOPED_TRACE(k.name);
            CNvComPtr<INvVideoFrame> host =
                DecodedPicture(rig.manager->hostAllocator.Get(), NV_PIXFMT_YUV420P, k.w, k.h, seed++, 0, 0);
            ASSERT_TRUE(host);
            auto s = rig.Settings(k.params);
            // The colour is the same in every case and its alpha alone decides: at 0 it leaves a
            // transparent clear, at 1 it would have to be drawn behind the picture, which a
            // placement cannot carry.
            s->SetColorParam(1400, 0.2, 0.4, 0.6, std::string(k.name) == "over a visible colour" ? 1 : 0);
            const SNvVideoResolution resolution{k.outW, k.outH, 1, 1, 1, 1, 0};
            // A failed ASSERT returns from the function it stands in, here the lambda alone, and
            // the test would run on with empty frames. That is why HasFatalFailure is asked after
            // each call.
            auto place = [&](CNvComPtr<INvVideoFrame>* undrawn, CNvComPtr<INvVideoFrame>* out) {
                ASSERT_EQ(NvCreateDeferredUploadFrame(host.Get(), rig.manager.Get(), 1.0f,
                                                      undrawn->ReleaseAndGetAddressOf()),
                          NV_NOERROR);
                INvVideoFrame* inputs[1] = {undrawn->Get()};
                ASSERT_EQ(NvRenderVideoEffect(rig.effect.Get(), inputs, 1, s.Get(), rig.fxContext.Get(), 0,
                                              &resolution, out->ReleaseAndGetAddressOf()),
                          NV_NOERROR);
                ASSERT_TRUE(*out);
            };
            // Today's drawing of the same placement, into a frame of the output's place.
            CNvComPtr<INvVideoFrame> undrawnA, drawnNow;
            ASSERT_EQ(NvCreateDeferredUploadFrame(host.Get(), rig.manager.Get(), 1.0f,
                                                  undrawnA.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            // Render gets a finished output frame and has to draw into it, so this gives the drawn
            // version even for settings that would otherwise be put off.
            const SPicture want = rig.Render(undrawnA.Get(), Geo(k.outW, k.outH), s.Get(), NV_PIXFMT_GPU_RGBA8,
                                             nullptr, &drawnNow);
            int32_t wantRect[4] = {-1, -1, -1, -1};
            const bool wantStated = NvFrameContentRect(drawnNow.Get(), wantRect);

            CNvComPtr<INvVideoFrame> undrawnB, placed;
            const int32_t before = positioner->PlaneDraws();
            place(&undrawnB, &placed);
            if (HasFatalFailure())
                return;
            finish();
            EXPECT_EQ(NvIsPendingPlacedPicture(placed.Get()), k.placedLater);
            // These cases were drawn at once, so nothing is left to compare with a later drawing.
            // Reading the frame back and checking its size shows that it holds a picture.
            if (!k.placedLater) {
                EXPECT_EQ(ReadBack(c, placed.Get()).px.size(), want.px.size());
                continue;
            }
            EXPECT_EQ(positioner->PlaneDraws(), before) << "nothing drawn yet";
            EXPECT_TRUE(NvIsDrawnOnFirstUse(placed.Get()));
            // Asking for the pixels makes the placed frame draw itself. The plane counter,
            // unchanged until here, rises by one, and afterwards the frame is no longer pending.
            const SPicture got = ReadBack(c, placed.Get());
            finish();
            EXPECT_EQ(positioner->PlaneDraws(), before + 1) << "drawn from the planes when asked for";
            EXPECT_FALSE(NvIsPendingPlacedPicture(placed.Get()));
            ASSERT_EQ(got.px.size(), want.px.size());
            double worst = 0;
            for (size_t i = 0; i < got.px.size(); ++i)
                for (int ch = 0; ch < 4; ++ch)
                    worst = std::max(worst, std::abs(got.px[i][ch] - want.px[i][ch]));
            EXPECT_EQ(worst, 0.0) << "the positioner's own pixels";
            int32_t rect[4] = {-1, -1, -1, -1};
            // The rectangle is checked after the drawing as well: it has to match the one that the
            // positioner stated for its own output, number for number.
            EXPECT_EQ(NvFrameContentRect(placed.Get(), rect), wantStated);
            EXPECT_TRUE(wantStated);
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(rect[i], wantRect[i]);

            // Composited over an opaque background at 0.8: the drawn picture blended, and the
            // placed one drawn into the composite.
            const SPicture backgroundPicture = Opaque(k.outW, k.outH, seed++);
            auto background = FrameOf(rig, backgroundPicture);
            const float opacities[2] = {1.0f, 0.8f};
            CNvComPtr<INvEffectSettings> cs;
            ASSERT_EQ(compositor->CreateEffectSettings(cs.ReleaseAndGetAddressOf()), NV_NOERROR);
            const int32_t modes[2] = {0, 0};
            cs->SetIntArray(NV_GPU_COMPOSITOR_PARAM_MODES, modes, 2);
            cs->SetFloatArray(NV_GPU_COMPOSITOR_PARAM_OPACITIES, opacities, 2);
            // Composites the background first and the given layer over it, into a new sentinel
            // output each time. Both routes use the same settings and background, so they differ
            // by the layer alone.
            auto composite = [&](INvVideoFrame* layer) {
                auto out = FrameOf(rig, Solid(k.outW, k.outH, {0.3, 0.8, 0.1, 0.7}), NV_PIXFMT_GPU_RGBA8,
                                   Geo(k.outW, k.outH));
                INvVideoFrame* layers[2] = {background.Get(), layer};
                EXPECT_EQ(compositor->Render(layers, 2, out.Get(), cs.Get(), nullptr, 0), NV_NOERROR);
                finish();
                return ReadBack(c, out.Get());
            };
            const SPicture blended = composite(drawnNow.Get());
            CNvComPtr<INvVideoFrame> undrawnC, placedOver;
            place(&undrawnC, &placedOver);
            if (HasFatalFailure())
                return;
            const int32_t overBefore = compositor->PlacedOverLayerCount();
            const int32_t drawsBefore = positioner->PlaneDraws();
            const SPicture over = composite(placedOver.Get());
            EXPECT_EQ(compositor->PlacedOverLayerCount(), overBefore + 1);
            // The one extra draw from the planes went into the composite. The placed frame is
            // still pending afterwards, so no texture of its own was filled on the way.
            EXPECT_EQ(positioner->PlaneDraws(), drawsBefore + 1);
            EXPECT_TRUE(NvIsPendingPlacedPicture(placedOver.Get())) << "its own texture is never drawn";
            ASSERT_EQ(over.px.size(), blended.px.size());
            // The blend of the positioner's 8-bit picture in double precision (whose rounding, up to
            // 0.8 level here, the reference keeps): llvmpipe's 8-bit blending misses it by about a
            // level more, the drawn route upwards and this one downwards.
            double worstOver = 0, worstBlended = 0;
            worst = 0;
            for (size_t i = 0; i < over.px.size(); ++i)
                for (int ch = 0; ch < 4; ++ch) {
                    // Colours are premultiplied, so the layer's opacity scales colour and alpha
                    // alike: 0.8 times the layer plus the background times 1 - 0.8 * alpha. An
                    // opaque layer value of 0.5 over a background of 0.2 gives 0.4 + 0.04 = 0.44.
                    const double ref =
                        want.px[i][ch] * 0.8 + backgroundPicture.px[i][ch] * (1 - want.px[i][3] * 0.8);
                    worstOver = std::max(worstOver, std::abs(over.px[i][ch] - ref));
                    worstBlended = std::max(worstBlended, std::abs(blended.px[i][ch] - ref));
                    worst = std::max(worst, std::abs(over.px[i][ch] - blended.px[i][ch]));
                }
            EXPECT_LE(worstOver * 255, 1.8) << "against the drawn picture blended in double precision";
            EXPECT_LE(worstBlended * 255, 1.8) << "(the drawn route)";
            // Each route may miss the reference by up to 1.8 codes, in opposite directions even,
            // which would put them 3.6 apart. This check holds them closer together, to two codes
            // and a little slack.
            EXPECT_LE(worst * 255, 2.01) << "against the drawn route";
            printf("placed over: %.2f, drawn: %.2f, between: %.2f levels\n", worstOver * 255, worstBlended * 255, worst * 255);
        }
        rig.manager->hostGpuCopier.Reset();
    });
}

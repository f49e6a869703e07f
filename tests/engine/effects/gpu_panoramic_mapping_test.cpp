// "panoramic mapping" on real GL against a double-precision host computation of the sphere
// mapping: the defaults, a rectangle, a mirrored image, a roll, either storage order of both
// inputs, zero extents and scales that would divide by zero, and half floats with a gain.

#include "engine/effects/nv_panoramic_mapping.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "tests/engine/effects/stylise_effects_test_support.h"

#include <QMatrix4x4>
#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace vantrel::test;

namespace {

using SMapping = std::map<int32_t, double>;

// The map is captured by value, so the callback outlives a temporary such as Mapping({{id, 0}}).
// Ids missing from the map are not set and keep the effect's own defaults.
SettingsFill Mapping(const SMapping& m, double gain = 1)
{
    return [=](INvEffectSettings* s) {
        for (const auto& [id, value] : m)
            s->SetFloatParam(id, value);
        s->SetHdrGain(float(gain));
    };
}

// The fallbacks MappingReference passes here must equal the effect's defaults, because Mapping()
// sends nothing for a missing id.
double Get(const SMapping& m, int32_t id, double fallback)
{
    const auto it = m.find(id);
    return it == m.end() ? fallback : it->second;
}

// The panorama with the flat image (upright, premultiplied) laid over it; y down, the north pole at
// the top of the panorama.
SPicture MappingReference(const SPicture& pano, const SPicture& map, const SMapping& m, double panoGain = 1,
                          double mapGain = 1)
{
    // rotate() multiplies on the right, so a direction is turned about y first and about x second.
    // The defaults 90 and 180 give two zero angles, and n stays the identity.
    QMatrix4x4 n;
    n.rotate(float(Get(m, 500, 90) - 90.0), 1, 0, 0);
    n.rotate(float(180.0 - Get(m, 600, 180)), 0, 1, 0);
    const double roll = Get(m, 1100, 0);
    // The roll is multiplied on the left and so acts last. Angles up to 0.001 degree are dropped,
    // which the row with 0.0005 exercises.
    if (std::abs(roll) > 0.001) {
        QMatrix4x4 r;
        r.rotate(float(-roll), 0, 0, 1);
        n = r * n;
    }
    const double polar = Get(m, 700, 30) * M_PI / 180, ortho = Get(m, 800, 30) * M_PI / 180;
    const double sx = 1 / Get(m, 900, 1), sy = 1 / Get(m, 1000, 1);
    // A zero scale has an infinite reciprocal, and a zero extent would be a divisor below. Either
    // way the pixels stay at the panorama times its gain.
    const bool degenerate = polar == 0 || ortho == 0 || !std::isfinite(sx) || !std::isfinite(sy);
    SPicture out = pano;
    for (int y = 0; y < pano.height; ++y)
        for (int x = 0; x < pano.width; ++x) {
            SRgba p = pano.at(x, y);
            for (int ch = 0; ch < 3; ++ch)
                p[ch] *= panoGain;
            out.at(x, y) = p;
            // v runs upwards: row 0 of a 48-row panorama has v = 1 - 0.5 / 48, about 0.99. The
            // window is tested after the gained pixel is stored, so pixels outside it are lifted
            // too.
            const double u = (x + 0.5) / pano.width, v = 1 - (y + 0.5) / pano.height;
            if (degenerate || u < Get(m, 100, 0) || v < Get(m, 200, 0) || u > Get(m, 300, 1) ||
                v > Get(m, 400, 1))
                continue;
            // The centre, u = v = 0.5, gives phi = pi and theta = pi / 2, the direction (0, 0,
            // -1). At the top theta nears 0 and the direction nears +y.
            const double phi = (1 - u) * 2 * M_PI, theta = (1 - v) * M_PI;
            const QVector4D d(float(std::sin(theta) * std::sin(phi)), float(std::cos(theta)),
                              float(std::sin(theta) * std::cos(phi)), 1);
            const QVector4D s = n * d;
            // Single-precision rotation can push y slightly past 1, where asin would return NaN.
            const double thetaP = std::asin(std::clamp(double(s.y()), -1.0, 1.0));
            // thetaP is the latitude. With an extent of 30 degrees and scale 1, latitude 15 gives
            // my = 1, the image's top edge, and -15 gives 0.
            const double my = (thetaP * sy + polar / 2) / polar;
            double sxv = s.x(), szv = s.z();
            if (sxv == 0 && szv == 0)
                szv = 1;
            double phiP = std::fmod(std::atan2(sxv, szv) + 2 * M_PI, 6.2831855);
            // The scale acts about longitude pi. As sx is a reciprocal, a parameter of 2 halves
            // the offset and so doubles the image's width, and -1 mirrors it.
            phiP = M_PI + sx * (phiP - M_PI);
            double mx = 1 - (phiP - (M_PI - ortho / 2)) / ortho;
            // Meridians converge towards the poles, so the offset from the image's centre shrinks
            // with latitude: at 60 degrees mx = 1 becomes 0.75.
            mx = 0.5 + (mx - 0.5) * std::cos(thetaP);
            SRgba t = Sample(map, mx, 1 - my, true);
            SRgba& o = out.at(x, y);
            // Premultiplied "over": mapGain scales the image's colour but not its alpha, so the
            // gain leaves the coverage unchanged.
            for (int ch = 0; ch < 3; ++ch)
                o[ch] = p[ch] * (1 - t.a) + t[ch] * mapGain;
            o.a = p.a + t.a * (1 - p.a);
        }
    return out;
}

// A flat image with a transparent border, so that directions beyond it leave the panorama alone.
SPicture FlatImage()
{
    // The loops skip the outermost texels, which stay transparent. Red grows with x and green
    // falls with y, so a mirrored or upside-down image cannot pass for the right one.
    SPicture p = Solid(16, 12, {});
    for (int y = 1; y < 11; ++y)
        for (int x = 1; x < 15; ++x)
            p.at(x, y) = {x / 15.0, 0.9 - y / 15.0, 0.5, 1};
    return Quantised(p);
}

// The output takes the panorama's size, and the panorama must be input 0. The picture is read back
// whatever Render returned.
NvResult RenderMapping(SDetailRig& rig, INvVideoFrame* pano, INvVideoFrame* map, const SettingsFill& fill,
                       int32_t format, SPicture* got)
{
    const SZebSize size = pano->GetTexture()->Size();
    CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), format, Geo(size.width, size.height));
    rig.Sentinel(out.Get());
    CNvComPtr<INvEffectSettings> s = rig.Settings(fill);
    INvVideoFrame* inputs[2] = {pano, map};
    const NvResult r = rig.effect->Render(inputs, 2, out.Get(), s.Get(), nullptr, 0);
    *got = ReadBack(rig.context, out.Get());
    return r;
}

} // namespace

TEST(PanoramicMapping, LaysTheFlatImageOnTheSphereAgainstTheHost)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreatePanoramicMappingEffect, "panoramic mapping");
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(NvCreateVideoEffect("panoramic mapping", rig.manager.Get(), true,
                                      fromRegistry.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        const SPicture pano = Smooth(96, 48), map = FlatImage();
        const SMapping rows[] = {
            {},
            {{100, 0.25}, {200, 0.25}, {300, 0.75}, {400, 0.75}, {700, 90}, {800, 120}},
            {{900, -1}, {700, 60}, {800, 80}},
            {{1100, 90}, {700, 70}, {800, 70}},
            {{1100, 0.0005}, {500, 60}, {600, 120}, {700, 50}, {800, 100}},
        };
        // The storage order does not enter the reference, so the four combinations of a row must
        // give the same upright picture.
        for (const SMapping& m : rows)
            for (bool panoBottomUp : {false, true})
                for (bool mapBottomUp : {false, true}) {
                    CNvComPtr<INvVideoFrame> p = rig.Frame(pano, NV_PIXFMT_GPU_RGBA8, panoBottomUp);
                    CNvComPtr<INvVideoFrame> f = rig.Frame(map, NV_PIXFMT_GPU_RGBA8, mapBottomUp);
                    SPicture got;
                    ASSERT_EQ(RenderMapping(rig, p.Get(), f.Get(), Mapping(m), NV_PIXFMT_GPU_RGBA8, &got),
                              NV_NOERROR);
                    EXPECT_EQ(CompareMostly(got, MappingReference(pano, map, m), 3.0 / 255, 40.0 / 255, 0.03,
                                            "mapping"),
                              0)
                        << m.size() << " " << panoBottomUp << " " << mapBottomUp;
                }
        // The defaults put the image at the centre of the panorama; the corners stay.
        CNvComPtr<INvVideoFrame> p = rig.Frame(pano), f = rig.Frame(map);
        SPicture got;
        ASSERT_EQ(RenderMapping(rig, p.Get(), f.Get(), Mapping({}), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        // Pixel (48, 24) lies 1.875 degrees off the centre, which gives mx = 0.5625, halfway
        // between texels 8 and 9. The expected red is about 0.567 against 0.533 for texel 8, hence
        // the wide tolerance.
        EXPECT_NEAR(got.at(48, 24).r, map.at(8, 6).r, 0.1);
        EXPECT_NEAR(got.at(0, 0).g, pano.at(0, 0).g, 0.5 / 255);
    });
}

TEST(PanoramicMapping, ZeroExtentsAndScalesPassThePanoramaThrough)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreatePanoramicMappingEffect, "panoramic mapping");
        const SPicture pano = Smooth(64, 32), map = FlatImage();
        CNvComPtr<INvVideoFrame> p = rig.Frame(pano), f = rig.Frame(map);
        // One parameter is zeroed at a time while the others keep their defaults, so each divisor
        // is tested alone.
        for (int32_t id : {700, 800, 900, 1000}) {
            SPicture got;
            ASSERT_EQ(RenderMapping(rig, p.Get(), f.Get(), Mapping({{id, 0}}), NV_PIXFMT_GPU_RGBA8, &got),
                      NV_NOERROR);
            EXPECT_TRUE(AllFinite(got)) << id;
            EXPECT_EQ(Compare(got, pano, 0.5 / 255, "unchanged"), 0) << id;
        }
    });
}

TEST(PanoramicMapping, HalfFloatOutputLiftsEightBitInputsByTheGain)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SDetailRig rig(c, NvCreatePanoramicMappingEffect, "panoramic mapping");
        const SPicture pano = Smooth(64, 32), map = FlatImage();
        // The two depths are mixed on purpose: the 8-bit panorama is expected to be lifted by 2
        // while the half-float image keeps its values, hence the gains 2.0 and 1.0 in the
        // reference.
        CNvComPtr<INvVideoFrame> p8 = rig.Frame(pano), f16 = HalfPictureFrame(rig, map, true);
        SPicture got;
        ASSERT_EQ(RenderMapping(rig, p8.Get(), f16.Get(), Mapping({}, 2.0), NV_PIXFMT_GPU_RGBA16F, &got),
                  NV_NOERROR);
        EXPECT_EQ(
            CompareMostly(got, MappingReference(pano, map, {}, 2.0, 1.0), 4e-3, 40.0 / 255, 0.03, "half"), 0);
    });
}

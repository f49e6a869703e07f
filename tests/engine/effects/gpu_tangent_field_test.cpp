// "tangent field" on real GL, on both of its paths (half-float tensor smoothing when the context
// renders into half floats, direction smoothing when it is refused), against a double-precision
// host computation: flat areas, horizontal and vertical edges, a disc, both texture orientations,
// RGBA8 and RGBA16F outputs, and the failures that used to report success.

#include "engine/effects/nv_tangent_field.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "tests/engine/effects/neighbourhood_effect_test_support.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace vantrel::test;

namespace {

constexpr int32_t kFormats[2] = {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F};

struct SVec
{
    double x = 0, y = 0;
};

// The host result with, per pixel, whether a tie or a threshold makes the GPU's choice fragile
// (the two eigenvector forms nearly equally long, a length at a cut-off, neighbours perpendicular).
struct SFieldReference
{
    SPicture picture;
    std::vector<bool> fragile;
};

SRgba At(const SPicture& p, int x, int y)
{
    return p.at(std::clamp(x, 0, p.width - 1), std::clamp(y, 0, p.height - 1));
}

// (E, F, G) of the Sobel gradients over RGB at a pixel; y grows downwards, "top" is y − 1.
SRgba Tensor(const SPicture& p, int x, int y)
{
    double e = 0, f = 0, g = 0;
    for (int ch = 0; ch < 3; ++ch) {
        auto v = [&](int dx, int dy) { return At(p, x + dx, y + dy)[ch]; };
        const double gx = (v(1, -1) - v(-1, -1)) + 2 * (v(1, 0) - v(-1, 0)) + (v(1, 1) - v(-1, 1));
        const double gy = (v(-1, -1) - v(-1, 1)) + 2 * (v(0, -1) - v(0, 1)) + (v(1, -1) - v(1, 1));
        e += gx * gx;
        f += gx * gy;
        g += gy * gy;
    }
    return {e, f, g, 1};
}

// Both forms are eigenvectors of λ, so a near tie between their lengths can only flip the sign:
// that touches the pixel itself (*fragileSign); a length at the normalising cut-off also changes
// what its neighbours read (*fragileLength).
SVec Eigen(double e, double f, double g, bool* fragileSign, bool* fragileLength = nullptr)
{
    const double lambda = ((e + g) - std::sqrt((e - g) * (e - g) + 4 * f * f)) / 2;
    SVec v{lambda - g, f}, w{f, lambda - e};
    const double lv = std::hypot(v.x, v.y), lw = std::hypot(w.x, w.y);
    if (std::abs(lv - lw) < 0.05 * std::max(lv, lw) && std::max(lv, lw) > 1e-6)
        *fragileSign = true;
    if (lw > lv)
        v = w;
    const double len = std::max(lv, lw);
    if (std::abs(len - 0.001) < 0.0005)
        *(fragileLength ? fragileLength : fragileSign) = true;
    if (len > 0.001)
        v = {v.x / len, v.y / len};
    return v;
}

SRgba Encode(SVec v)
{
    return {(v.x + 1) / 2, (v.y + 1) / 2, 0, 1};
}

SFieldReference TensorPathReference(const SPicture& in, bool half)
{
    const int w = in.width, h = in.height;
    SPicture tensor = in, first = in;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            tensor.at(x, y) = Tensor(in, x, y);
    tensor = Stored(tensor, true);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            SRgba s;
            for (int d = -2; d <= 2; ++d)
                for (int ch = 0; ch < 4; ++ch)
                    s[ch] += At(tensor, x + d, y)[ch] / 5;
            first.at(x, y) = s;
        }
    first = Stored(first, true);
    SFieldReference r{in, std::vector<bool>(size_t(w * h), false)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            SRgba s;
            for (int d = -2; d <= 2; ++d)
                for (int ch = 0; ch < 3; ++ch)
                    s[ch] += At(first, x, y + d)[ch] / 5;
            bool fragile = false;
            r.picture.at(x, y) = Encode(Eigen(s.r, s.g, s.b, &fragile));
            r.fragile[size_t(y * w + x)] = fragile;
        }
    r.picture = Stored(r.picture, half);
    return r;
}

SFieldReference SmoothingPathReference(const SPicture& in, bool half)
{
    const int w = in.width, h = in.height;
    SFieldReference r{in, std::vector<bool>(size_t(w * h), false)};
    SPicture field = in;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const SRgba t = Tensor(in, x, y);
            bool fragileSign = false, fragile = false;
            field.at(x, y) = Encode(Eigen(t.r, t.g, t.b, &fragileSign, &fragile));
            // The smoothing aligns neighbours to the centre, so only the centre's sign carries on.
            if (fragileSign)
                r.fragile[size_t(y * w + x)] = true;
            if (fragile)
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx)
                        r.fragile[size_t(std::clamp(y + dy, 0, h - 1) * w + std::clamp(x + dx, 0, w - 1))] =
                            true;
        }
    field = Stored(field, half);
    auto smooth = [&](const SPicture& src, bool horizontal) {
        SPicture out = src;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const SRgba c = src.at(x, y);
                const SVec u{2 * c.r - 1, 2 * c.g - 1};
                const double lu = std::hypot(u.x, u.y);
                if (std::abs(lu - 0.01) < 0.003)
                    r.fragile[size_t(y * w + x)] = true;
                if (lu < 0.01)
                    continue;
                SVec sum = u;
                for (int d : {-2, -1, 1, 2}) {
                    const SRgba s = horizontal ? At(src, x + d, y) : At(src, x, y + d);
                    const SVec n{2 * s.r - 1, 2 * s.g - 1};
                    const double dot = u.x * n.x + u.y * n.y;
                    if (std::abs(dot) < 0.05 && std::hypot(n.x, n.y) > 0.05)
                        r.fragile[size_t(y * w + x)] = true;
                    const double sg = dot > 0 ? 1 : dot < 0 ? -1 : 0;
                    sum.x += sg * n.x;
                    sum.y += sg * n.y;
                }
                const double len = std::hypot(sum.x, sum.y);
                if (len < 1e-3)
                    r.fragile[size_t(y * w + x)] = true;
                out.at(x, y) = len > 0 ? Encode({sum.x / len, sum.y / len}) : SRgba{0.5, 0.5, 0, 1};
            }
        return Stored(out, half);
    };
    r.picture = smooth(smooth(field, true), false);
    return r;
}

// Pixels that agree within the tolerance, fragile ones aside; returns the count that differ.
int CompareField(const SPicture& got, const SFieldReference& want, double tolerance, int* fragileCount)
{
    int failures = 0;
    *fragileCount = 0;
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x) {
            if (want.fragile[size_t(y * got.width + x)]) {
                ++*fragileCount;
                continue;
            }
            for (int ch = 0; ch < 4; ++ch)
                if (!(std::abs(got.at(x, y)[ch] - want.picture.at(x, y)[ch]) <= tolerance) && failures++ < 8)
                    ADD_FAILURE() << "pixel " << x << "," << y << " channel " << ch << ": got "
                                  << got.at(x, y)[ch] << " want " << want.picture.at(x, y)[ch];
        }
    return failures;
}

SPicture HorizontalEdge(int w, int h)
{
    SPicture p = Solid(w, h, {0.1, 0.2, 0.3, 1});
    for (int y = h / 2; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.at(x, y) = {0.8, 0.7, 0.6, 1};
    return Quantised(p);
}

SPicture VerticalEdge(int w, int h)
{
    SPicture p = Solid(w, h, {0.1, 0.2, 0.3, 1});
    for (int y = 0; y < h; ++y)
        for (int x = w / 2; x < w; ++x)
            p.at(x, y) = {0.8, 0.7, 0.6, 1};
    return Quantised(p);
}

SPicture Disc(int w, int h)
{
    SPicture p = Solid(w, h, {0.1, 0.1, 0.1, 1});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = std::hypot(x - w * 0.45, y - h * 0.55);
            const double t = std::clamp((9.0 - d) / 2.0, 0.0, 1.0); // soft rim
            p.at(x, y) = {0.1 + 0.8 * t, 0.1 + 0.5 * t, 0.1 + 0.2 * t, 1};
        }
    return Quantised(p);
}

struct SFieldRig : SGpuEffectRig
{
    SFieldRig(CZebContext* c, bool tensorPath) : SGpuEffectRig(c)
    {
        Create(NvCreateTangentField, "tangent field");
        As<CNvTangentField>()->SetHalfFloatIntermediatesAllowed(tensorPath);
    }
};

// Runs the body on each path the context has: the tensor path only where half-float targets exist.
void ForEachPath(CZebContext* c, const std::function<void(SFieldRig&, bool)>& body)
{
    for (bool tensorPath : {true, false}) {
        if (tensorPath && !c->IsFeatureSupported(3)) {
            std::printf("the context has no half-float render targets: the tensor path is not run\n");
            continue;
        }
        SCOPED_TRACE(tensorPath ? "tensor path" : "smoothing path");
        SFieldRig rig(c, tensorPath);
        body(rig, tensorPath);
    }
}

} // namespace

TEST(TangentField, IsRegisteredWithoutParameters)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SGpuEffectRig rig(c);
        ASSERT_EQ(NvCreateVideoEffect("tangent field", rig.manager.Get(), true,
                                      rig.effect.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        SNvEffectInfo info;
        ASSERT_EQ(rig.effect->GetEffectInfo(&info), NV_NOERROR);
        EXPECT_EQ(info.flags, 0xC1u);
    });
}

TEST(TangentField, EachPathIsTheOneAskedFor)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        ForEachPath(c, [&](SFieldRig& rig, bool tensorPath) {
            CNvComPtr<INvVideoFrame> in =
                UploadedFrame(rig, HorizontalEdge(8, 8), NV_PIXFMT_GPU_RGBA8, false);
            ASSERT_EQ(RenderInto(rig, in.Get(), nullptr, NV_PIXFMT_GPU_RGBA8, 8, 8, nullptr), NV_NOERROR);
            EXPECT_EQ(rig.As<CNvTangentField>()->UsesHalfFloatIntermediates(), tensorPath);
        });
    });
}

// Flat areas give (0.5, 0.5, 0, 1); a horizontal edge (0, 0.5, 0, 1) and a vertical edge
// (0.5, 0, 0, 1) along their rows and columns: the vertical edge used to lose its direction and
// read as flat.
TEST(TangentField, FlatAreasAndStraightEdgesOnBothPaths)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        ForEachPath(c, [&](SFieldRig& rig, bool) {
            for (int32_t format : kFormats)
                for (bool bottomUp : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "format " << format << " bottom-up " << bottomUp);
                    SPicture got;
                    CNvComPtr<INvVideoFrame> flat =
                        UploadedFrame(rig, Quantised(Solid(12, 10, {0.3, 0.6, 0.2, 1})), format, bottomUp);
                    ASSERT_EQ(RenderInto(rig, flat.Get(), nullptr, format, 12, 10, &got), NV_NOERROR);
                    EXPECT_EQ(ComparePictures(got, Solid(12, 10, {0.5, 0.5, 0, 1}), 1.0 / 255, "flat"), 0);

                    CNvComPtr<INvVideoFrame> horizontal =
                        UploadedFrame(rig, HorizontalEdge(12, 10), format, bottomUp);
                    ASSERT_EQ(RenderInto(rig, horizontal.Get(), nullptr, format, 12, 10, &got), NV_NOERROR);
                    for (int x = 0; x < 12; ++x)
                        for (int y : {4, 5}) {
                            EXPECT_NEAR(got.at(x, y).r, 0.0, 1.0 / 255) << x << "," << y;
                            EXPECT_NEAR(got.at(x, y).g, 0.5, 1.0 / 255) << x << "," << y;
                        }
                    EXPECT_NEAR(got.at(5, 0).r, 0.5, 1.0 / 255);

                    CNvComPtr<INvVideoFrame> vertical =
                        UploadedFrame(rig, VerticalEdge(12, 10), format, bottomUp);
                    ASSERT_EQ(RenderInto(rig, vertical.Get(), nullptr, format, 12, 10, &got), NV_NOERROR);
                    for (int y = 0; y < 10; ++y)
                        for (int x : {5, 6}) {
                            EXPECT_NEAR(got.at(x, y).r, 0.5, 1.0 / 255) << x << "," << y;
                            EXPECT_NEAR(got.at(x, y).g, 0.0, 1.0 / 255) << x << "," << y;
                            EXPECT_NEAR(got.at(x, y).b, 0.0, 1.0 / 255);
                            EXPECT_NEAR(got.at(x, y).a, 1.0, 1.0 / 255);
                        }
                }
        });
    });
}

// The whole field against the host computation of each path. Fragile pixels (ties between the two
// eigenvector forms, lengths at a cut-off, perpendicular neighbours) are left out and must be few.
// Tolerance: 8-bit output 2/255 (8-bit directions are rounded before the smoothing reads them);
// half floats 3e-3.
TEST(TangentField, MatchesTheHostComputationOnBothPaths)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        ForEachPath(c, [&](SFieldRig& rig, bool tensorPath) {
            for (const SPicture& picture : {Disc(24, 20), VerticalEdge(10, 9), HorizontalEdge(9, 10)})
                for (int32_t format : kFormats)
                    for (bool bottomUp : {false, true}) {
                        SCOPED_TRACE(testing::Message() << "format " << format << " bottom-up " << bottomUp
                                                        << " " << picture.width << "x" << picture.height);
                        const bool half = format == NV_PIXFMT_GPU_RGBA16F;
                        CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture, format, bottomUp);
                        SPicture got;
                        ASSERT_EQ(
                            RenderInto(rig, in.Get(), nullptr, format, picture.width, picture.height, &got),
                            NV_NOERROR);
                        const SFieldReference want = tensorPath ? TensorPathReference(picture, half)
                                                                : SmoothingPathReference(picture, half);
                        int fragile = 0;
                        EXPECT_EQ(CompareField(got, want, half ? 3e-3 : 2.0 / 255, &fragile), 0);
                        EXPECT_LT(fragile, picture.width * picture.height / 5);
                    }
        });
    });
}

// An input of another size is sampled smoothly and the output still covers the output's size.
TEST(TangentField, AnInputOfAnotherSizeFillsTheOutput)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        ForEachPath(c, [&](SFieldRig& rig, bool) {
            CNvComPtr<INvVideoFrame> in =
                UploadedFrame(rig, Quantised(Solid(6, 5, {0.4, 0.4, 0.4, 1})), NV_PIXFMT_GPU_RGBA8, false);
            SPicture got;
            ASSERT_EQ(RenderInto(rig, in.Get(), nullptr, NV_PIXFMT_GPU_RGBA8, 13, 9, &got), NV_NOERROR);
            EXPECT_EQ(ComparePictures(got, Solid(13, 9, {0.5, 0.5, 0, 1}), 1.0 / 255, "resized flat"), 0);
        });
    });
}

// A pass without a command buffer used to end the render with success over an unwritten output;
// now it fails with a log line.
TEST(TangentField, ALostCommandBufferFailsTheRender)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        ForEachPath(c, [&](SFieldRig& rig, bool) {
            CNvComPtr<INvVideoFrame> real = UploadedFrame(rig, Disc(10, 8), NV_PIXFMT_GPU_RGBA8, false);
            auto thief = CNvComPtr<CCommandThiefFrame>::Adopt(new CCommandThiefFrame(real.Get(), c));
            CNvComPtr<INvVideoFrame> out = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, Geo(10, 8));
            INvVideoFrame* inputs[1] = {thief.Get()};
            CapturedStderr err;
            const NvResult r = rig.effect->Render(inputs, 1, out.Get(), nullptr, nullptr, 0);
            ASSERT_TRUE(thief->Stolen());
            c->EndCommandEncoding();
            EXPECT_EQ(r, NV_E_FAIL);
            EXPECT_TRUE(err.Take().contains("tangent field passes cannot be drawn"));
        });
    });
}

// Trimming drops the kept intermediates and a clean-up drops everything: the next renders remake
// them and give the same field, also with a half-float render in between (programs of its own).
TEST(TangentField, RendersAgainAfterTrimAndCleanUp)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        ForEachPath(c, [&](SFieldRig& rig, bool tensorPath) {
            const SPicture picture = Disc(20, 16);
            CNvComPtr<INvVideoFrame> in = UploadedFrame(rig, picture, NV_PIXFMT_GPU_RGBA8, false);
            SPicture first, half, again;
            ASSERT_EQ(RenderInto(rig, in.Get(), nullptr, NV_PIXFMT_GPU_RGBA8, 20, 16, &first), NV_NOERROR);
            ASSERT_EQ(RenderInto(rig, in.Get(), nullptr, NV_PIXFMT_GPU_RGBA16F, 20, 16, &half), NV_NOERROR);
            rig.effect->TrimCachedResources();
            ASSERT_EQ(RenderInto(rig, in.Get(), nullptr, NV_PIXFMT_GPU_RGBA8, 20, 16, &again), NV_NOERROR);
            EXPECT_EQ(ComparePictures(again, first, 0, "after trim"), 0);
            rig.effect->CleanupRenderer();
            EXPECT_FALSE(rig.As<CNvTangentField>()->UsesHalfFloatIntermediates());
            ASSERT_EQ(RenderInto(rig, in.Get(), nullptr, NV_PIXFMT_GPU_RGBA8, 20, 16, &again), NV_NOERROR);
            EXPECT_EQ(rig.As<CNvTangentField>()->UsesHalfFloatIntermediates(), tensorPath);
            EXPECT_EQ(ComparePictures(again, first, 0, "after clean-up"), 0);
        });
    });
}

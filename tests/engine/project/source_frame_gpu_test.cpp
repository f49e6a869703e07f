// The GPU steps of conforming a source frame: square pixels through the resizer, the placement
// through the 2D transform, and the blurred background (the placed frame over a blurred, filled
// copy). Rendered frames are compared with host references built from the placement parameters.

#include "engine/effects/nv_gpu_compositor.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_resizer.h"
#include "engine/effects/nv_gpu_transform2d.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/project/descriptions/nv_prepare_source_frame.h"
#include "engine/project/descriptions/nv_source_frame_desc.h"
#include "tests/engine/effects/fast_blur_reference.h"
#include "tests/engine/effects/gpu_placement_reference.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <string>

using namespace vantrel::test;

namespace {

// The test manager with the transform lent as well (the blur stays whatever the test puts there).
class CPlacementManager : public CFakeResourceManager
{
public:
    CPlacementManager() : CFakeResourceManager(0) {}
    // Follows the COM pattern: a null out-pointer is refused, and until a transform has been put
    // in the manager the call reports that it is not implemented.
    NvResult GetGpuTransform2D(INvVideoEffect** e) override
    {
        if (!e)
            return NV_E_NULL_POINTER;
        if (!transform)
            return NV_E_NOT_IMPLEMENTED;
        // The copy adds a reference and Detach passes it to the caller, so the manager's own
        // pointer stays valid when the caller releases.
        CNvComPtr<INvVideoEffect> copy = transform;
        *e = copy.Detach();
        return NV_NOERROR;
    }
    CNvComPtr<INvVideoEffect> transform;
};

// A manager with a real GPU allocator, resizer, transform and compositor. The tests construct it
// inside OnRenderThread, since its members create and release GPU objects. The fast blur stays
// unset, so a test that needs one must supply it.
struct SRig
{
    CNvComPtr<CPlacementManager> manager = CNvComPtr<CPlacementManager>::Adopt(new CPlacementManager());

    SRig()
    {
        // The allocator goes into the manager before the effects are created on that manager. The
        // checks are EXPECT rather than ASSERT because a fatal assertion cannot be used in a
        // constructor.
        EXPECT_EQ(NvCreateGpuVideoFrameAllocator(64 << 20, false, true,
                                                 manager->gpuAllocator.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        EXPECT_EQ(
            NvCreateGPUResizer("gpu_resizer", manager.Get(), 1, manager->resizer.ReleaseAndGetAddressOf()),
            NV_NOERROR);
        EXPECT_EQ(NvCreateGpuTransform2D("gpu_transform2d", manager.Get(), 1,
                                         manager->transform.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        EXPECT_EQ(NvCreateGpuCompositor("gpu_compositor", manager.Get(), 1,
                                        manager->compositor.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
    }
    // Effects are let go before the allocator shuts down, so that none outlives the memory it may
    // hold. The tests declare their frames after the rig, and C++ destroys locals in reverse
    // order, so the frames are gone by this point too.
    ~SRig()
    {
        manager->resizer.Reset();
        manager->transform.Reset();
        manager->compositor.Reset();
        manager->fastBlur.Reset();
        manager->gpuAllocator->Shutdown();
    }
    CNvComPtr<INvVideoFrame> Frame(int32_t format, const SFrameGeometry& g)
    {
        return GpuFrame(manager.Get(), format, g);
    }
};

// The rotation counts quarter turns. Fields not set here, such as the proxy scale, keep the
// defaults of the geometry.
SFrameGeometry Geo(int w, int h, SNvRational par = {1, 1}, int rotation = 0)
{
    SFrameGeometry g;
    g.width = w;
    g.height = h;
    g.par = par;
    g.rotation = rotation;
    return g;
}

SNvVideoResolution Target(int w, int h)
{
    return SNvVideoResolution{w, h, 1, 1, 1, 1, 0};
}

// Narrows the canvas rectangle to the float type that the placement computation takes. The
// rectangle is centred on the origin: 8 x 6 square pixels give -4..4 by -3..3.
CNvRectF RectOf(const SFrameGeometry& g)
{
    double l, t, r, b;
    CanvasRectOf(g, &l, &t, &r, &b);
    return CNvRectF(float(l), float(t), float(r), float(b));
}

// The transform's mapping of the picture under the computed placement parameters.
SPlacement Reference(const SFrameGeometry& in, const SFrameGeometry& out, const SNvSourcePlacement& p)
{
    SPlacement pl;
    CanvasRectOf(in, &pl.left, &pl.top, &pl.right, &pl.bottom);
    // QTransform products apply from left to right: the centre moves to the origin, the picture is
    // scaled there, then moved to its centre plus the offset, and last projected to clip space.
    // Scaling first would also scale the distance of the centre from the origin and shift the
    // picture.
    pl.toClip = QTransform::fromTranslate(-p.centreX, -p.centreY) *
                QTransform::fromScale(p.scaleX, p.scaleY) *
                QTransform::fromTranslate(p.offsetX + p.centreX, p.offsetY + p.centreY) * OrthoOf(out);
    pl.opacity = p.transformParameter;
    // The reference blends with premultiplied colours, so the background's channels are multiplied
    // by its alpha. Black at alpha 0.2 becomes (0, 0, 0, 0.2), which lets 80 % of whatever lies
    // beneath show through.
    pl.background = {p.background[0] * p.background[3], p.background[1] * p.background[3],
                     p.background[2] * p.background[3], p.background[3]};
    pl.blendOverBackground = true;
    return pl;
}

// Bilinear filtering of 8-bit texels, on llvmpipe within about half a step plus quantised weights.
constexpr double kTolerance = 3.0 / 255;

} // namespace

// Renders each case in an 8-bit and a half-float format and compares the result with a host
// prediction. The prediction takes its parameters from NvComputeSourcePlacement, so what is
// compared is the drawing that belongs to those parameters.
TEST(SourceFrameGpu, PlacementMatchesTheHostReference)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        struct
        {
            const char* name;
            int targetWidth, targetHeight;
            uint32_t flags;
            int32_t mode;
            float progress;
            // Filled in for the mode 2 rows; the others leave both empty. On the 8 x 6 picture,
            // {-0.75, 2/3, 0.25, -1/3} covers x from -3 to 1 and y from 2 down to -1.
            CNvRectF start, end;
        } cases[] = {
            {"fit, no motion", 16, 8, NV_SOURCE_FRAME_NO_MOTION, 0, 0.0f, {}, {}},
            {"zoom in half way", 16, 8, 0, 0, 0.5f, {}, {}},
            {"zoom out a quarter way", 8, 12, 0, 1, 0.25f, {}, {}},
            {"near-equal aspect fills", 16, 12, NV_SOURCE_FRAME_NO_MOTION, 0, 0.0f, {}, {}},
            {"near-equal aspect, ambiguous crop off: fit",
             17,
             12,
             NV_SOURCE_FRAME_NO_MOTION | NV_SOURCE_FRAME_NO_AMBIGUOUS_CROP,
             0,
             0.0f,
             {},
             {}},
            // Regions in the picture's normalised coordinates (the 8 x 6 picture spans -4..4, -3..3).
            {"region to region half way",
             16,
             8,
             0,
             2,
             0.5f,
             {-0.75f, 2 / 3.0f, 0.25f, -1 / 3.0f},
             {-0.25f, 1, 0.75f, -2 / 3.0f}},
            {"region held at its start",
             16,
             8,
             NV_SOURCE_FRAME_NO_MOTION,
             2,
             0.7f,
             {-0.75f, 2 / 3.0f, 0.25f, -1 / 3.0f},
             {-0.25f, 1, 0.75f, -2 / 3.0f}},
        };
        SRig rig;
        const SFrameGeometry in = Geo(8, 6);
        const SPicture picture = Varied(in.width, in.height, 11);
        CNvComPtr<INvVideoFrame> bytes = rig.Frame(NV_PIXFMT_GPU_RGBA8, in);
        Upload(c, bytes.Get(), picture);
        for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
            // A high-precision frame gets the same picture through a copy pass.
            CNvComPtr<INvVideoFrame> frame = bytes;
            if (format != NV_PIXFMT_GPU_RGBA8) {
                frame = rig.Frame(format, in);
                NvCopyGpuVideoFrame(bytes.Get(), frame.Get(), rig.manager.Get());
            }
            for (const auto& k : cases) {
                const std::string name =
                    std::string(k.name) + (format == NV_PIXFMT_GPU_RGBA16F ? ", half" : "");
                // A new descriptor for each case, so that flags, regions or progress of one case
                // cannot carry over to the next.
                CNvComPtr<CNvSourceVideoFrameDesc> d = CNvComPtr<CNvSourceVideoFrameDesc>::Adopt(
                    new CNvSourceVideoFrameDesc(false, false, false, 0, 0, nullptr));
                // Combined with OR to keep whatever flags the constructor has already set.
                d->flags |= k.flags;
                d->imageMotionMode = k.mode;
                d->progress = k.progress;
                d->startRegion = k.start;
                d->endRegion = k.end;
                const SNvVideoResolution target = Target(k.targetWidth, k.targetHeight);
                CNvComPtr<INvVideoFrame> out;
                // ASSERT, because the lines below dereference the result. A failure returns from
                // the lambda and so ends the remaining cases as well.
                ASSERT_EQ(NvPrepareSourceFrame(frame.Get(), target, rig.manager.Get(),
                                               rig.manager->gpuAllocator.Get(), *d,
                                               out.ReleaseAndGetAddressOf()),
                          NV_NOERROR)
                    << name;
                ASSERT_TRUE(out) << name;
                // A changed frame has to come back as a new one; the input is reused by the later
                // cases and must stay as it was.
                ASSERT_NE(out.Get(), frame.Get()) << name;
                // The output keeps the input's format, so a half-float source is not reduced to 8
                // bits on the way.
                EXPECT_EQ(out->GetPixelFormat(), format) << name;
                SNvImagePosition pos = {};
                out->GetImagePosition(&pos);
                EXPECT_EQ(pos.width, k.targetWidth) << name;
                EXPECT_EQ(pos.height, k.targetHeight) << name;

                const SFrameGeometry outGeo = Geo(k.targetWidth, k.targetHeight);
                // Aspect ratios within 0.05 count as near: 8:6 against 16:12 differs by 0, while
                // against 16:8 it differs by about 0.67.
                const bool near = std::abs(8.0 / 6 - double(k.targetWidth) / k.targetHeight) <= 0.05;
                const SNvSourcePlacement p =
                    NvComputeSourcePlacement(*d, target, RectOf(in), RectOf(outGeo), near);
                // The returned count must reach 8, so that a comparison which skipped nearly all
                // pixels cannot pass.
                EXPECT_GE(ExpectPlacement(ReadBack(c, out.Get()), picture, Reference(in, outGeo, p),
                                          kTolerance, name),
                          8)
                    << name;
            }
        }
    });
}

TEST(SourceFrameGpu, ConformingFrameIsLeftAlone)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext*) {
        SRig rig;
        CNvComPtr<INvVideoFrame> frame = rig.Frame(NV_PIXFMT_GPU_RGBA8, Geo(8, 6));
        CNvComPtr<CNvSourceVideoFrameDesc> d = CNvComPtr<CNvSourceVideoFrameDesc>::Adopt(
            new CNvSourceVideoFrameDesc(false, false, false, 0, 0, nullptr));
        // Starts as a non-null marker, so the null checked below proves that the call wrote the
        // pointer. It is a raw pointer because a smart pointer would try to release the marker.
        INvVideoFrame* out = reinterpret_cast<INvVideoFrame*>(1);
        EXPECT_EQ(NvPrepareSourceFrame(frame.Get(), Target(8, 6), rig.manager.Get(),
                                       rig.manager->gpuAllocator.Get(), *d, &out),
                  NV_NOERROR);
        // Success with a null output tells the caller that the source already conforms and can be
        // used as it is. Callers therefore have to check the pointer as well as the result code.
        EXPECT_EQ(out, nullptr);
    });
}

// Covers the conversion that removes pixel aspect and display rotation from a frame, first by its
// reported geometry and then by its content.
TEST(SourceFrameGpu, SquarePixelsKeepTheDisplayShape)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SRig rig;
        struct
        {
            SFrameGeometry in;
            // Kind 0 needs no pass, kind 1 is an odd number of quarter turns and swaps the sides,
            // and kind 2 keeps the orientation. The 4 x 6 frame at 2:1 with three turns is shown 8
            // x 6 before turning, so it ends as 6 x 8.
            int32_t kind, width, height;
        } cases[] = {
            {Geo(8, 6), 0, 8, 6},
            {Geo(4, 6, {2, 1}), 2, 8, 6},
            {Geo(8, 6, {1, 1}, 2), 2, 8, 6},
            {Geo(8, 6, {1, 1}, 1), 1, 6, 8},
            {Geo(4, 6, {2, 1}, 3), 1, 6, 8},
        };
        for (const auto& k : cases) {
            const std::string name = std::to_string(k.in.width) + "x" + std::to_string(k.in.height) +
                                     " par " + std::to_string(k.in.par.num) + ":" +
                                     std::to_string(k.in.par.den) + " turns " + std::to_string(k.in.rotation);
            CNvComPtr<INvVideoFrame> frame = rig.Frame(NV_PIXFMT_GPU_RGBA8, k.in);
            EXPECT_EQ(NvSquarePixelResizeKind(frame.Get()), k.kind) << name;
            CNvComPtr<INvVideoFrame> square;
            ASSERT_EQ(NvConvertToSquarePixels(frame.Get(), rig.manager.Get(), rig.manager->gpuAllocator.Get(),
                                              square.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            ASSERT_TRUE(square);
            // The same frame comes back exactly when the kind is 0; otherwise a new one is made.
            EXPECT_EQ(square.Get() == frame.Get(), k.kind == 0) << name;
            SNvImagePosition pos = {};
            SNvRational par = {0, 0};
            square->GetImagePosition(&pos);
            square->GetPixelAspectRatio(&par);
            EXPECT_EQ(pos.width, k.width) << name;
            EXPECT_EQ(pos.height, k.height) << name;
            // Equal parts mean square pixels, whichever numbers express them.
            EXPECT_EQ(par.num, par.den) << name;
            // The turn is now in the pixels themselves. A rotation left on the frame would be
            // applied a second time by whoever draws it.
            EXPECT_EQ(square->GetDisplayRotation(), 0) << name;
        }

        // Content: a 2:1 picture drawn twice as wide samples the picture stretched horizontally.
        const SFrameGeometry in = Geo(4, 6, {2, 1});
        const SPicture picture = Varied(in.width, in.height, 5);
        CNvComPtr<INvVideoFrame> frame = rig.Frame(NV_PIXFMT_GPU_RGBA8, in);
        Upload(c, frame.Get(), picture);
        CNvComPtr<INvVideoFrame> square;
        NvConvertToSquarePixels(frame.Get(), rig.manager.Get(), rig.manager->gpuAllocator.Get(),
                                square.ReleaseAndGetAddressOf());
        SPlacement pl;
        // The canvas rectangle already includes the 2:1 pixel aspect, so it is 8 wide for 4
        // texels. A plain projection of an 8 x 6 target is then enough to express the stretch.
        CanvasRectOf(in, &pl.left, &pl.top, &pl.right, &pl.bottom);
        pl.toClip = OrthoOf(Geo(8, 6));
        EXPECT_GE(ExpectPlacement(ReadBack(c, square.Get()), picture, pl, kTolerance, "2:1 to square"), 8);
    });
}

TEST(SourceFrameGpu, BlurredBackgroundGoesUnderThePlacedFrame)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        // A stand-in blur that copies (the resizer at equal geometry): over an opaque solid picture
        // the filled copy is that colour everywhere, so the bars show the 20 % black of the placed
        // frame's background over it.
        SRig rig;
        // Both pointers share one effect, each with its own reference, which is why the rig's
        // destructor resets them separately.
        rig.manager->fastBlur = rig.manager->resizer;
        const SFrameGeometry in = Geo(8, 6);
        const SRgba colour = {0.8, 0.4, 0.2, 1.0};
        CNvComPtr<INvVideoFrame> frame = rig.Frame(NV_PIXFMT_GPU_RGBA8, in);
        // With one colour everywhere, filtering and scaling cannot change a value, so any
        // difference comes from the blending.
        Upload(c, frame.Get(), Solid(in.width, in.height, colour));
        CNvComPtr<CNvSourceVideoFrameDesc> d = CNvComPtr<CNvSourceVideoFrameDesc>::Adopt(
            new CNvSourceVideoFrameDesc(false, false, false, 0, 0, nullptr));
        d->flags |= NV_SOURCE_FRAME_NO_MOTION;
        d->backgroundMode = 1;
        CNvComPtr<INvVideoFrame> out;
        ASSERT_EQ(NvPrepareSourceFrame(frame.Get(), Target(16, 8), rig.manager.Get(),
                                       rig.manager->gpuAllocator.Get(), *d, out.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        ASSERT_TRUE(out);
        const SPicture got = ReadBack(c, out.Get());
        // Fit: the picture is 32/3 wide in the middle of 16; columns 0 and 15 are bars, 8 is picture.
        for (int y = 0; y < 8; ++y) {
            for (int ch = 0; ch < 3; ++ch) {
                // Black at 20 % over the colour leaves 80 % of it: red 0.8 becomes 0.64, green 0.4
                // becomes 0.32 and blue 0.2 becomes 0.16.
                EXPECT_NEAR(got.at(0, y)[ch], colour[ch] * 0.8, kTolerance) << "bar, row " << y;
                EXPECT_NEAR(got.at(15, y)[ch], colour[ch] * 0.8, kTolerance) << "bar, row " << y;
                // The picture covers about 2.67 to 13.33 across, so column 8 is well inside, where
                // the opaque picture hides the background.
                EXPECT_NEAR(got.at(8, y)[ch], colour[ch], kTolerance) << "picture, row " << y;
            }
            // The veil's 0.2 plus 0.8 of the opaque fill gives full alpha, so the bars must not
            // come out translucent.
            EXPECT_NEAR(got.at(0, y).a, 1.0, kTolerance);
        }
    });
}

TEST(SourceFrameGpu, TheEngineManagersFastBlurMakesTheBackground)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        // The engine's own manager with the registry's fast blur: the placed frame (over its 20 %
        // black background) lies over the blurred cover fill of the frame, blurred at radius 64.
        CNvComPtr<INvVideoFrameAllocator> host, gpu;
        ASSERT_EQ(NvCreateHostVideoFrameAllocator(0, host.ReleaseAndGetAddressOf()), NV_NOERROR);
        ASSERT_EQ(NvCreateGpuVideoFrameAllocator(64 << 20, false, true, gpu.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        CNvComPtr<INvVideoEffectResourceManager> manager;
        // Unlike the rig, this manager is built from a host and a GPU allocator and supplies the
        // effects itself, so the test places none in it.
        ASSERT_EQ(
            NvCreateVideoEffectResourceManager(host.Get(), gpu.Get(), true, manager.ReleaseAndGetAddressOf()),
            NV_NOERROR);
        const SFrameGeometry in = Geo(8, 6), outGeo = Geo(16, 8);
        const SPicture picture = Varied(in.width, in.height, 3);
        const SNvImagePosition pos = {in.width, in.height, 0, 0};
        CNvComPtr<INvVideoFrame> frame;
        // The frame comes from the same GPU allocator that the manager and NvPrepareSourceFrame
        // are given.
        ASSERT_EQ(gpu->AllocateVideoFrame(NV_PIXFMT_GPU_RGBA8, &pos, &in.par, &in.proxy, 0,
                                          frame.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        Upload(c, frame.Get(), picture);
        CNvComPtr<CNvSourceVideoFrameDesc> d = CNvComPtr<CNvSourceVideoFrameDesc>::Adopt(
            new CNvSourceVideoFrameDesc(false, false, false, 0, 0, nullptr));
        d->flags |= NV_SOURCE_FRAME_NO_MOTION;
        d->backgroundMode = 1;
        CNvComPtr<INvVideoFrame> out;
        ASSERT_EQ(NvPrepareSourceFrame(frame.Get(), Target(16, 8), manager.Get(), gpu.Get(), *d,
                                       out.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        ASSERT_TRUE(out);
        // The near-equal argument is false because 8:6 and 16:8 differ by about 0.67, far above
        // the 0.05 used for the placement cases.
        const SNvSourcePlacement p =
            NvComputeSourcePlacement(*d, Target(16, 8), RectOf(in), RectOf(outGeo), false);
        EXPECT_TRUE(p.blurredBackground);

        // Host reference: the cover fill (rounded to the frame's 8 bits), its fast blur, and the
        // placed frame over it (premultiplied over).
        SPlacement cover;
        // Cover takes the larger of 16/8 = 2 and 8/6 = 1.33, so the picture grows to 16 x 12 and
        // loses its top and bottom in the 8 rows of the target.
        FitPlacement(in, outGeo, 1, 0, 1, false, &cover);
        std::vector<char> coverKnown, placedKnown;
        SPicture filled = PredictPlacement(outGeo.width, outGeo.height, picture, cover, &coverKnown);
        filled = Quantised(filled);
        const SPicture blurred = FastBlurReference(filled, 64, false);
        const SPicture placed =
            PredictPlacement(outGeo.width, outGeo.height, picture, Reference(in, outGeo, p), &placedKnown);
        const SPicture got = ReadBack(c, out.Get());
        // The placement's 3 steps, the blur's 3 against its host computation, and the composite's.
        const double tolerance = 7.0 / 255;
        int compared = 0, bars = 0;
        for (int y = 0; y < outGeo.height; ++y)
            for (int x = 0; x < outGeo.width; ++x) {
                // The mask marks, row by row, the pixels whose value the host can predict; the
                // others are left out of the comparison.
                if (!placedKnown[size_t(y * outGeo.width + x)])
                    continue;
                ++compared;
                const SRgba& f = placed.at(x, y);
                // The placed alpha tells the two areas apart: about 0.2 in the bars, where only
                // the veil lies, and 1 in the picture.
                bars += f.a < 0.5;
                // The placed colour is already premultiplied, so it is added unscaled and only the
                // blurred layer is weighted by 1 - alpha. Weighting both would darken the veil and
                // the picture's edges.
                for (int ch = 0; ch < 4; ++ch)
                    EXPECT_NEAR(got.at(x, y)[ch], f[ch] + blurred.at(x, y)[ch] * (1 - f.a), tolerance)
                        << x << "," << y << " channel " << ch;
            }
        EXPECT_GE(compared, 8);
        EXPECT_GE(bars, 8); // the blurred background shows in the bars
        // The blur is real: the bars differ from the unblurred cover fill under the same veil.
        double largest = 0;
        for (int y = 0; y < outGeo.height; ++y)
            for (int x : {0, outGeo.width - 1}) {
                // The first and last columns lie wholly within the bars, which are about 2.67
                // columns wide on each side.
                const SRgba& f = placed.at(x, y);
                largest = std::max(largest, std::abs((f.r + filled.at(x, y).r * (1 - f.a)) - got.at(x, y).r));
            }
        // 0.05 is nearly twice the tolerance of 7/255, about 0.027, so rounding and filtering
        // alone cannot account for the difference.
        EXPECT_GT(largest, 0.05);
        // Frames go first, then the manager with its effects, and the GPU allocator they draw on
        // shuts down last, the same order as in the rig's destructor.
        out.Reset();
        frame.Reset();
        manager->Shutdown();
        manager.Reset();
        gpu->Shutdown();
    });
}

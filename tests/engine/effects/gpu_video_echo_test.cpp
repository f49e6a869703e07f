// "video echo" on real GL against a double-precision host computation of its passes: the tint of
// the first frame, one, two and three passes by the count, the history's bound and its walk by the
// interval, short opacity and colour arrays, transparent texels, half floats, the settings below
// their minimum, and the draws that cannot happen.

#include "engine/effects/nv_float_array.h"
#include "engine/effects/nv_video_echo.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "tests/engine/effects/stylise_effects_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace vantrel::test;

namespace {

// One set of echo parameters, read both by the settings filler and by the host reference. The
// arrays reach the effect only with setArrays on, while the reference uses them whenever they are
// not empty, so a case that fills them must also set the flag or the two sides diverge.
struct SEcho
{
    int count = 15, interval = 1;
    std::vector<float> opacities;
    std::vector<SNvColor> colours;
    bool setArrays = false;
};

// The returned function captures the parameters by copy, so it may be called after the argument,
// often a temporary, is gone.
SettingsFill Echo(const SEcho& e)
{
    return [=](INvEffectSettings* s) {
        s->SetIntParam(NV_VIDEO_ECHO_PARAM_COUNT, e.count);
        s->SetIntParam(NV_VIDEO_ECHO_PARAM_INTERVAL, e.interval);
        if (e.setArrays) {
            auto* o = new CNvFloatArray();
            for (float v : e.opacities)
                o->Append(v);
            s->SetObjectParam(NV_VIDEO_ECHO_PARAM_OPACITY_ARRAY, o);
            // Drops the reference held since the object was created, once the settings have been
            // given the array.
            o->Release();
            auto* c = new CNvColorArray();
            for (const SNvColor& colour : e.colours)
                c->Append(colour);
            s->SetObjectParam(NV_VIDEO_ECHO_PARAM_COLOR_ARRAY, c);
            c->Release();
        }
    };
}

struct SGain3
{
    double r, g, b;
};

SGain3 Gain(const SEcho& e, int i, int n)
{
    if (!e.colours.empty()) {
        const SNvColor& c = e.colours[size_t(std::min<int>(i, int(e.colours.size()) - 1))];
        return {c.r, c.g, c.b};
    }
    const double t = double(i) / (n - 1);
    const double red = std::exp(-8 * (1 - t) * (1 - t)), blue = std::exp(-8 * t * t);
    return {red, std::max(0.0, 1 - red - blue), blue};
}

// Opacity goes by the slot within a pass and not by the layer's place in the echo, so each further
// pass starts again near the front of the array. The last entry serves later slots; an empty array
// means 0.2.
double Opacity(const SEcho& e, int slot)
{
    return e.opacities.empty()
               ? 0.2
               : double(e.opacities[size_t(std::min<int>(slot, int(e.opacities.size()) - 1))]);
}

// The passes as the effect issues them: at most eight passSlots each, the previous pass's stored result
// in slot 0 of the next (gain 1, opacity 1). Layers oldest first; n of them.
SPicture EchoReference(const std::vector<SPicture>& layers, const SEcho& e, bool eightBit,
                       int* passes = nullptr)
{
    const int n = int(layers.size());
    const SPicture* previous = nullptr;
    SPicture result;
    int next = 0, count = 0;
    // The first pass takes up to eight layers and each later one seven, since its slot 0 holds the
    // previous result. So 8 layers need one pass, 9 and 15 need two, and 22 need three (8 + 7 +
    // 7).
    while (next < n) {
        ++count;
        std::vector<const SPicture*> passSlots;
        std::vector<SGain3> gains;
        std::vector<double> opacity;
        if (previous) {
            passSlots.push_back(previous);
            gains.push_back({1, 1, 1});
            opacity.push_back(1);
        }
        while (int(passSlots.size()) < 8 && next < n) {
            // Must come before the layer is added, while the size still equals the slot about to
            // be filled. With 12 layers, layer 8 opens the second pass in slot 1 and takes the
            // array's second opacity, not its ninth.
            opacity.push_back(Opacity(e, int(passSlots.size())));
            passSlots.push_back(&layers[size_t(next)]);
            gains.push_back(Gain(e, next, n));
            ++next;
        }
        // A separate picture is needed because slot 0 may point at result, which must stay intact
        // until all texels are computed. The copy only supplies the size.
        SPicture out = layers[0];
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                const SRgba& s0 = passSlots[0]->at(x, y);
                // The bottom slot is laid down as it is, scaled by its opacity; the lightening
                // below needs something underneath.
                double c[4] = {s0.r * gains[0].r * opacity[0], s0.g * gains[0].g * opacity[0],
                               s0.b * gains[0].b * opacity[0], s0.a * opacity[0]};
                for (size_t s = 1; s < passSlots.size(); ++s) {
                    const SRgba& f = passSlots[s]->at(x, y);
                    const double front[3] = {f.r, f.g, f.b};
                    const double g[3] = {gains[s].r, gains[s].g, gains[s].b};
                    for (int ch = 0; ch < 3; ++ch) {
                        // The colour so far is premultiplied and is divided by its alpha before
                        // the comparison; the lower limit keeps a transparent texel from dividing
                        // by zero.
                        const double back = c[ch] / std::max(c[3], 1e-4);
                        // The brighter of the tinted layer and the backdrop wins, and 70 percent
                        // of that change is applied. For a layer of 0.5 with gain 1 over colour
                        // 0.4 at alpha 0.5, the backdrop is 0.8, lifted becomes 0.5 + 0.7 x 0.3 =
                        // 0.71, and with opacity 0.2 the colour goes from 0.4 to 0.462.
                        double lifted = std::max(front[ch] * g[ch], back);
                        lifted = front[ch] + 0.7 * (lifted - front[ch]);
                        c[ch] += opacity[s] * (lifted - c[ch]);
                    }
                    // The layer's own alpha plays no part, so a transparent texel in front still
                    // raises the coverage, here from 0.5 to 0.6 at opacity 0.2.
                    c[3] += opacity[s] * (1 - c[3]);
                }
                out.at(x, y) = {c[0], c[1], c[2], c[3]};
            }
        // Each pass is stored in the output's precision before the next one reads it, so the
        // rounding builds up as it does in the intermediate frames on the GPU.
        result = Stored(out, eightBit);
        previous = &result;
    }
    if (passes)
        *passes = count;
    return result;
}

// Adds the effect context that carries the history from one render to the next, and puts a
// counting allocator in front of the manager's own, so that tests can count GPU frame requests or
// make a chosen one fail.
struct SEchoRig : SDetailRig
{
    CNvComPtr<INvEffectContext> echoContext;
    CNvComPtr<CCountingAllocator> counting;

    explicit SEchoRig(CZebContext* c) : SDetailRig(c, NvCreateVideoEchoEffect, "video echo")
    {
        EXPECT_EQ(effect->CreateEffectContext(0, echoContext.ReleaseAndGetAddressOf()), NV_NOERROR);
        counting = CNvComPtr<CCountingAllocator>::Adopt(new CCountingAllocator(manager->gpuAllocator.Get()));
        manager->gpuAllocator = CNvComPtr<INvVideoFrameAllocator>(counting.Get());
    }
    // The cast is unchecked and holds only because the context was created by the video echo
    // effect itself.
    CNvVideoEchoContext* History() { return static_cast<CNvVideoEchoContext*>(echoContext.Get()); }
    // Passes the same context each time, so successive calls add to one history; a test that needs
    // an empty one makes a new rig or resets the context.
    NvResult Echo(INvVideoFrame* in, const SettingsFill& fill, int32_t format, SPicture* got)
    {
        return RenderWithContext(*this, in, fill, format, got, echoContext.Get());
    }
};

// A solid, partly transparent picture whose values follow the frame number.
SPicture FrameNumbered(int j)
{
    SPicture p = Smooth(6, 4);
    for (SRgba& c : p.px) {
        const double a = c.a;
        // Three different periods, 64, 90 and 50, keep the frames of a long run apart: the colours
        // repeat together only after 14400 frames. Frame 5 gets 135, 125 and 25 out of 255, each
        // premultiplied by the alpha.
        c = {((j * 7) % 64 + 100) / 255.0 * a, ((j * 13) % 90 + 60) / 255.0 * a, (j % 50 + 20) / 255.0 * a,
             a};
    }
    p.at(0, 0) = {0, 0, 0, 0};
    return Quantised(p);
}

} // namespace

TEST(VideoEcho, IsRegisteredWithItsContextAndArrayParameters)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SEchoRig rig(c);
        CNvComPtr<INvVideoEffect> fromRegistry;
        EXPECT_EQ(
            NvCreateVideoEffect("video echo", rig.manager.Get(), true, fromRegistry.ReleaseAndGetAddressOf()),
            NV_NOERROR);
        CNvComPtr<INvEffectDescriptor> d;
        ASSERT_EQ(rig.effect->GetEffectDescriptor(d.ReleaseAndGetAddressOf()), NV_NOERROR);
        CNvFxArbitraryData* object = nullptr;
        d->CreateParamObject(NV_VIDEO_ECHO_PARAM_OPACITY_ARRAY, &object);
        EXPECT_NE(dynamic_cast<CNvFloatArray*>(object), nullptr);
        object->Release();
        d->CreateParamObject(NV_VIDEO_ECHO_PARAM_COLOR_ARRAY, &object);
        EXPECT_NE(dynamic_cast<CNvColorArray*>(object), nullptr);
        object->Release();
        // The pointer still holds the object released above, so a null afterwards can only have
        // been written by this call.
        d->CreateParamObject(100, &object);
        EXPECT_EQ(object, nullptr);
        // Never a pass-through: the history must see every frame.
        CNvComPtr<INvVideoFrame> in = rig.Frame(Smooth(6, 4));
        int32_t index = 0;
        CNvComPtr<INvEffectSettings> s = rig.Settings(Echo({}));
        INvVideoFrame* inputs[1] = {in.Get()};
        EXPECT_FALSE(rig.effect->QueryPassThroughInput(inputs, 1, s.Get(), rig.echoContext.Get(), 0, &index));
        // Without a context the render is refused.
        SPicture got;
        EXPECT_EQ(RenderWithContext(rig, in.Get(), Echo({}), NV_PIXFMT_GPU_RGBA8, &got, nullptr),
                  NV_E_NULL_POINTER);
    });
}

// A new rig for each run starts with an empty history, so the single frame rendered fills every
// layer and the reference is simply that picture repeated count times.
TEST(VideoEcho, CompositesInAsManyPassesAsTheCountNeeds)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        const SPicture picture = Smooth(12, 8);
        const struct
        {
            SEcho echo;
            int passes;
        } rows[] = {
            {{15, 1, {}, {}, false}, 2}, // the first frame of the defaults: every layer the current frame
            {{8, 1, {}, {}, false}, 1},
            {{9, 1, {}, {}, false}, 2},
            {{22, 1, {}, {}, false}, 3},
            {{2, 1, {}, {}, false}, 1},
            // Short arrays: passSlots past the opacities take the last; one colour tints every layer.
            {{8, 1, {0.5f, 0.1f, 0.9f}, {{1.0f, 0.5f, 0.25f, 1}}, true}, 1},
            {{12,
              2,
              {0.3f, 0.6f, 0.1f, 0.2f, 0.9f, 0.4f, 0.5f, 0.7f, 0.99f, 0.99f},
              {{0.2f, 1, 0.6f, 1}, {1, 0, 0, 1}},
              true},
             2},
        };
        for (const auto& row : rows)
            for (bool bottomUp : {false, true}) {
                SEchoRig rig(c);
                CNvComPtr<INvVideoFrame> in = rig.Frame(picture, NV_PIXFMT_GPU_RGBA8, bottomUp);
                SPicture got;
                // Reset after the input frame has been made, so that only requests from the render
                // are counted. For 22 layers that makes 2 + 3 - 1 = 4.
                rig.counting->requests = 0;
                ASSERT_EQ(rig.Echo(in.Get(), Echo(row.echo), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
                int passes = 0;
                const std::vector<SPicture> layers(size_t(row.echo.count), picture);
                const SPicture want = EchoReference(layers, row.echo, true, &passes);
                EXPECT_EQ(passes, row.passes);
                // The test's output, one copy into the history and one intermediate frame per pass
                // before the last.
                EXPECT_EQ(rig.counting->requests, 2 + row.passes - 1) << row.echo.count;
                EXPECT_EQ(Compare(got, want, 2.0 / 255, "echo"), 0)
                    << row.echo.count << " bottom-up " << bottomUp;
                EXPECT_TRUE(AllFinite(got));
            }
    });
}

// The bound is count times interval, 22 x 5 = 110, so in a run of 120 frames the first ten drop
// out again.
TEST(VideoEcho, TheHistoryIsBoundedAndWalkedByTheInterval)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SEchoRig rig(c);
        const SEcho e = {22, 5, {}, {}, false};
        std::vector<SPicture> frames;
        SPicture got;
        for (int j = 0; j < 120; ++j) {
            frames.push_back(FrameNumbered(j));
            CNvComPtr<INvVideoFrame> in = rig.Frame(frames.back());
            ASSERT_EQ(rig.Echo(in.Get(), Echo(e), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
            ASSERT_EQ(rig.History()->HistorySize(), std::min(j + 1, 110));
        }
        // Layers: history frames 0, 5, …, 105 from the newest, oldest first.
        std::vector<SPicture> layers;
        // Position i counts back from the newest frame, number 119, so the walk picks frames 14,
        // 19 and so on up to 119: 22 layers, oldest first as the reference expects.
        for (int i = 105; i >= 0; i -= 5)
            layers.push_back(frames[size_t(119 - i)]);
        EXPECT_EQ(Compare(got, EchoReference(layers, e, true), 2.0 / 255, "echo 22 × 5"), 0);
        EXPECT_TRUE(AllFinite(got));

        // A few frames in, the oldest frame taken is repeated up to the count.
        SEchoRig fresh(c);
        // The bound here is 6 x 2 = 12, so all five frames are still held and the repetition comes
        // only from the lack of older ones.
        const SEcho e3 = {6, 2, {}, {}, false};
        for (int j = 0; j < 5; ++j) {
            CNvComPtr<INvVideoFrame> in = fresh.Frame(frames[size_t(j)]);
            ASSERT_EQ(fresh.Echo(in.Get(), Echo(e3), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        }
        // History newest first: 4 3 2 1 0; taken 4, 2, 0, then 0 repeated three times.
        const std::vector<SPicture> partial = {frames[0], frames[0], frames[0],
                                               frames[0], frames[2], frames[4]};
        EXPECT_EQ(Compare(got, EchoReference(partial, e3, true), 2.0 / 255, "echo partial"), 0);

        // Lowering the count drops the surplus on the next frame; the context's reset empties it.
        CNvComPtr<INvVideoFrame> in = rig.Frame(frames[0]);
        ASSERT_EQ(rig.Echo(in.Get(), Echo({2, 1, {}, {}, false}), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        EXPECT_EQ(rig.History()->HistorySize(), 2);
        rig.echoContext->Reset();
        EXPECT_EQ(rig.History()->HistorySize(), 0);
        // A render after the reset starts a new history with one frame; the context stays usable.
        ASSERT_EQ(rig.Echo(in.Get(), Echo({2, 1, {}, {}, false}), NV_PIXFMT_GPU_RGBA8, &got), NV_NOERROR);
        EXPECT_EQ(rig.History()->HistorySize(), 1);
        rig.echoContext->ReleaseResourcesOnce();
        EXPECT_EQ(rig.History()->HistorySize(), 0);
    });
}

// A count below 2 reads as 2 and an interval below 1 as 1, so 0, 0 keeps 2 x 1 = 2 frames. The 4,
// 0 row may keep four but has seen only three. The last row covers the upper end too: a count of
// 99 reads as 22.
TEST(VideoEcho, SettingsBelowTheirMinimumReadAsTheMinimum)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        const SPicture picture = Smooth(12, 8);
        const struct
        {
            int count, interval;
            int historyAfterThree;
            int readCount;
        } rows[] = {{1, 1, 2, 2}, {0, 0, 2, 2}, {-5, -3, 2, 2}, {4, 0, 3, 4}, {99, 99, 3, 22}};
        for (const auto& row : rows) {
            SEchoRig rig(c);
            CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
            SPicture got;
            // The picture is the same each time, so the result depends only on how many layers are
            // drawn, while the history size shows the bound.
            for (int j = 0; j < 3; ++j)
                ASSERT_EQ(rig.Echo(in.Get(), Echo({row.count, row.interval, {}, {}, false}),
                                   NV_PIXFMT_GPU_RGBA8, &got),
                          NV_NOERROR)
                    << row.count << " " << row.interval;
            EXPECT_EQ(rig.History()->HistorySize(), row.historyAfterThree)
                << row.count << " " << row.interval;
            const std::vector<SPicture> layers(size_t(row.readCount), picture);
            EXPECT_EQ(Compare(got, EchoReference(layers, {row.readCount, 1, {}, {}, false}, true), 2.0 / 255,
                              "clamped"),
                      0)
                << row.count << " " << row.interval;
            EXPECT_TRUE(AllFinite(got));
        }
    });
}

TEST(VideoEcho, HalfFloatOutputMatchesTheHost)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SPicture picture = Smooth(12, 8);
        for (SRgba& p : picture.px)
            p.r *= 2.5; // beyond 1 where the frame allows it
        for (bool bottomUp : {false, true}) {
            SEchoRig rig(c);
            CNvComPtr<INvVideoFrame> in = HalfPictureFrame(rig, picture, bottomUp);
            SPicture got;
            // Ten layers take two passes, so values above 1 must survive the intermediate frame as
            // well as the output.
            const SEcho e = {10, 1, {}, {}, false};
            ASSERT_EQ(rig.Echo(in.Get(), Echo(e), NV_PIXFMT_GPU_RGBA16F, &got), NV_NOERROR);
            // The reference starts from the picture as a half-float frame stores it, since that is
            // what the effect reads.
            const std::vector<SPicture> layers(10, Stored(picture, false));
            EXPECT_EQ(Compare(got, EchoReference(layers, e, false), 4e-3, "half"), 0) << bottomUp;
        }
    });
}

TEST(VideoEcho, SkippedDrawsCopyTheInputAndFail)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        SEchoRig rig(c);
        ExpectSkippedDrawsCopyTheInputAndFail(c, rig, NvCreateVideoEchoEffect, "video echo",
                                              Echo({8, 1, {}, {}, false}), ":/shaders/VideoEcho.frag.kvc",
                                              true, rig.echoContext.Get());
        // Nine layers need a second pass and with it an intermediate frame, unlike the eight used
        // above.
        ExpectHalfFloatProgramBuiltOnceOnFirstUse(rig, Echo({9, 1, {}, {}, false}),
                                                  ":/shaders/VideoEcho.frag.kvc", rig.echoContext.Get());
        // An intermediate frame that cannot be had: the input copied and a failure, not a stale output.
        const SPicture picture = Smooth(12, 8);
        CNvComPtr<INvVideoFrame> in = rig.Frame(picture);
        rig.counting->requests = 0;
        // Requests are counted from 0, so 2 names the third one. The count is reset after the
        // input frame is made; otherwise the failure would hit an earlier request.
        rig.counting->failAt = 2; // the output, the history copy, then the intermediate frame
        SPicture got;
        {
            CapturedStderr err;
            EXPECT_EQ(rig.Echo(in.Get(), Echo({9, 1, {}, {}, false}), NV_PIXFMT_GPU_RGBA8, &got), NV_E_FAIL);
            EXPECT_TRUE(err.Take().contains("Failed to allocate an intermediate frame"));
        }
        EXPECT_EQ(Compare(got, picture, 0.5 / 255, "copied"), 0);
        // Turns the forced failure off again, so the last check sees only the failure it sets up
        // itself.
        rig.counting->failAt = -1;
        ExpectNoContextFails(c, rig, Echo({8, 1, {}, {}, false}), rig.echoContext.Get());
    });
}

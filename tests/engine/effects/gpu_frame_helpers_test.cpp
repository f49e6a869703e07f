/*
 * Checks the frame helpers in two ways: by real pixels on a GL context for copying, and by
 * recorded calls for conforming. In the conform test the resizer, blur and compositor are replaced
 * by effects that draw nothing and append what they were given to one shared vector, so the order
 * across tools can be asserted but output pixels cannot. The copy test uploads a byte pattern,
 * runs the helper and reads the result back in top-down order. Both GPU tests work inside the
 * render thread callback and release their frames before shutting down the allocator and then the
 * manager. A separate table test covers equality of effect parameter values and needs no GL.
 */
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "tests/engine/effects/test_effect_descriptor.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/engine/effects/test_video_effect_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace vantrel::test;

namespace {

// Records each render of a stand-in tool effect: its name, input count and the parameters it got.
struct SRenderCall
{
    std::string effect;
    uint32_t inputs;
    // Kept only to compare identity with the returned frame. It holds no reference, so it must not
    // be dereferenced after the render.
    INvVideoFrame* output;
    double placement, fill, level, radius;
    bool mirror;
    float background[4];
    float gain;
    int32_t option;
};

class CRecordingDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CRecordingDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    uint32_t GetEffectFlags() override { return 0x03; }
    int32_t GetMaxInputCount() override { return 2; }
    void DefineParams() override
    {
        // These ids pair with the reads in RenderEffect: 100 is radius, 200 placement, 300 fill,
        // 400 background, 500 level and 600 mirror. The ranges must admit the values the tests
        // expect, such as radius 64 and level 1.01.
        DefineFloatParam(100, 0, 0, 1000);
        DefineFloatParam(200, 0, -1, 1);
        DefineFloatParam(300, 0, 0, 1);
        DefineColorParam(400, 0, 0, 0, 0);
        DefineFloatParam(500, 1, 0, 2);
        DefineBoolParam(600, false);
    }
};

class CRecordingEffect : public CNvBaseGPUVideoEffect
{
public:
    // Not owned, and null until Recording sets it. RenderEffect uses it unchecked, so the vector
    // must be set before the first render and outlive the last one.
    std::vector<SRenderCall>* calls = nullptr;

protected:
    NvResult RenderEffect(INvVideoFrame**, uint32_t count, INvVideoFrame* output, INvEffectSettings* s,
                          INvEffectContext*, int32_t option) override
    {
        // Aggregate initialisation follows the field order of SRenderCall, not the parameter ids:
        // 200 goes to placement, 300 to fill, 500 to level and 100 to radius. Reordering the
        // fields would silently swap the doubles.
        SRenderCall c{EffectName().toStdString(),
                      count,
                      output,
                      s->GetFloatParam(200),
                      s->GetFloatParam(300),
                      s->GetFloatParam(500),
                      s->GetFloatParam(100),
                      s->GetBoolParam(600),
                      {},
                      s->GetHdrGain(),
                      option};
        // An array member cannot be initialised from a call's result, so background starts zeroed
        // and is filled here, before the record is copied into the vector.
        s->GetColorParam(400, c.background);
        calls->push_back(c);
        return NV_NOERROR;
    }
};

CNvComPtr<INvVideoEffect> Recording(const char* name, std::vector<SRenderCall>* calls,
                                    CFakeResourceManager* m)
{
    INvVideoEffect* face = nullptr;
    EXPECT_EQ(NvMakeVideoEffect(
                  new CRecordingDesc(name), []() -> CNvBaseVideoEffect* { return new CRecordingEffect(); }, m,
                  1, &face),
              NV_NOERROR);
    // The downcast is valid only because the factory lambda above creates a CRecordingEffect.
    static_cast<CRecordingEffect*>(static_cast<CNvBaseVideoEffect*>(face))->calls = calls;
    return CNvComPtr<INvVideoEffect>::Adopt(face);
}

CNvComPtr<CFakeResourceManager> GpuManager()
{
    auto m = CNvComPtr<CFakeResourceManager>::Adopt(new CFakeResourceManager(0));
    EXPECT_EQ(NvCreateGpuVideoFrameAllocator(64 << 20, false, true, m->gpuAllocator.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    return m;
}

CNvComPtr<INvVideoFrame> GpuFrame(CFakeResourceManager* m, int32_t format, int32_t w, int32_t h,
                                  SNvRational par = {1, 1})
{
    const SNvImagePosition pos = {w, h, 0, 0};
    const SNvRational one = {1, 1};
    CNvComPtr<INvVideoFrame> f;
    // EXPECT rather than ASSERT, since a gtest ASSERT can only be used in a function returning
    // void.
    EXPECT_EQ(m->gpuAllocator->AllocateVideoFrame(format, &pos, &par, &one, 0, f.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    return f;
}

// Uploads top-down RGBA rows into a GPU frame's texture and reads them back top-down.
void Fill(CZebContext* c, INvVideoFrame* f, const std::vector<uint8_t>& rgba)
{
    CZebTexture* t = f->GetTexture();
    // Rows are tightly packed, width * 4 bytes each, so the vector must hold width * height * 4
    // bytes. The texture's orientation is not consulted here.
    ASSERT_TRUE(c->UploadTextureImage(t, rgba.data(), t->Size().width * 4, 0, 0, t->Size().width,
                                      t->Size().height, 0, 0));
}

std::vector<uint8_t> ReadTopDown(CZebContext* c, INvVideoFrame* f)
{
    CZebTexture* t = f->GetTexture();
    const int w = t->Size().width, h = t->Size().height;
    std::vector<uint8_t> out(size_t(w * h * 4));
    EXPECT_TRUE(c->DownloadTextureImage(t, out.data(), w * 4, 0, 0, w, h, 0, 0));
    // A bottom-up texture has its rows exchanged in pairs from the outside in. With h = 3 only
    // rows 0 and 2 swap and the middle row stays.
    if (t->IsBottomUp())
        for (int y = 0; y < h / 2; ++y)
            std::swap_ranges(out.begin() + y * w * 4, out.begin() + (y + 1) * w * 4,
                             out.begin() + (h - 1 - y) * w * 4);
    return out;
}

// Bytes run 11, 48, 85 and so on, modulo 256. As 37 is odd, no value repeats within 256 bytes, so
// in the 60-byte 5 × 3 picture each misplaced byte shows up.
std::vector<uint8_t> Pattern(int w, int h)
{
    std::vector<uint8_t> p(size_t(w * h * 4));
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = uint8_t(i * 37 + 11);
    return p;
}

} // namespace

// The type takes part in equality, so Int(5) differs from Menu(5). Floats compare numerically: NaN
// is unequal to itself and 0.0 equals -0.0, whereas colours tell the two zeros apart. Empty values
// and null arbitrary data are unequal even to their own kind.
TEST(FxParamValEquality, TypesAndValuesDecide)
{
    using V = SNvFxParamVal;
    const double nan = std::nan("");
    struct
    {
        V a, b;
        bool equal;
    } cases[] = {
        {V::Int(5), V::Int(5), true},
        {V::Int(5), V::Menu(5), false},
        {V::Menu(2), V::Menu(2), true},
        {V::Float(0.5), V::Float(0.5), true},
        {V::Float(nan), V::Float(nan), false},
        {V::Float(0.0), V::Float(-0.0), true},
        {V::Bool(true), V::Bool(true), true},
        {V::Bool(true), V::Bool(false), false},
        {V::String("a"), V::String("a"), true},
        {V::String("a"), V::String("A"), false},
        {V::Color(1, 0, 0, 1), V::Color(1, 0, 0, 1), true},
        {V::Color(0.0f, 0, 0, 1), V::Color(-0.0f, 0, 0, 1), false},
        {V::Position2D(1, 2), V::Position2D(1, 2), true},
        {V::Position3D(1, 2, 3), V::Position3D(1, 2, 4), false},
        {V::ArbitraryData(nullptr), V::ArbitraryData(nullptr), false},
        {V(), V(), false},
    };
    int i = 0;
    for (const auto& c : cases)
        EXPECT_EQ(c.a == c.b, c.equal) << "case " << i++;
}

TEST(GpuFrameHelpers, CopyMirrorFlipAndSameTextureRefused)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* c) {
        auto m = GpuManager();
        // Odd, unequal sides expose swapped axes and off-by-one errors around the centre line.
        const int w = 5, h = 3;
        const auto pixels = Pattern(w, h);
        auto source = GpuFrame(m.Get(), 12, w, h);
        Fill(c, source.Get(), pixels);
        // Fill writes rows without flipping them, so the pattern's first row is the top one only
        // if the source is top-down.
        ASSERT_FALSE(source->GetTexture()->IsBottomUp());
        struct
        {
            bool mirror, flip;
        } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
        for (const auto& k : cases) {
            auto copy = GpuFrame(m.Get(), 12, w, h);
            NvCopyGpuVideoFrameEx(source.Get(), copy.Get(), m.Get(), k.mirror, k.flip);
            const auto out = ReadTopDown(c, copy.Get());
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Maps each output pixel back to its source. With both switches on, output (0,
                    // 0) must come from source (4, 2).
                    const int sx = k.mirror ? w - 1 - x : x, sy = k.flip ? h - 1 - y : y;
                    for (int ch = 0; ch < 4; ++ch)
                        ASSERT_EQ(out[size_t((y * w + x) * 4 + ch)], pixels[size_t((sy * w + sx) * 4 + ch)])
                            << k.mirror << k.flip << " " << x << "," << y;
                }
        }
        // One texture as both source and destination draws nothing.
        CountingGlTable counting(static_cast<CZebOglContext*>(c)->GL());
        NvCopyGpuVideoFrame(source.Get(), source.Get(), m.Get());
        EXPECT_EQ(counting.Count(kGlDrawArrays), 0);
        EXPECT_EQ(ReadTopDown(c, source.Get()), pixels);

        // A like-frame: same format and geometry, the pixels and the transfer property copied.
        source->SetProperty(NV_FRAME_PROPERTY_COLOR_TRANSFER, CNvVariant(int32_t(2)));
        CNvComPtr<INvVideoFrame> like;
        NvAllocateLikeVideoFrame(source.Get(), m.Get(), like.ReleaseAndGetAddressOf());
        ASSERT_TRUE(like);
        EXPECT_EQ(like->GetPixelFormat(), 12);
        EXPECT_EQ(ReadTopDown(c, like.Get()), pixels);
        EXPECT_EQ(like->GetProperty(NV_FRAME_PROPERTY_COLOR_TRANSFER).ToInt(), 2);

        // Frames came from this allocator, so they are let go before it shuts down.
        source.Reset();
        like.Reset();
        m->gpuAllocator->Shutdown();
        m->Shutdown();
    });
}

TEST(GpuFrameHelpers, ConformReturnsMatchingFramesAndRendersTheRest)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext*) {
        auto m = GpuManager();
        std::vector<SRenderCall> calls;
        m->resizer = Recording("gpu_resizer", &calls, m.Get());
        m->fastBlur = Recording("fast blur", &calls, m.Get());
        m->compositor = Recording("gpu_compositor", &calls, m.Get());
        const SNvVideoResolution target = {64, 36, 1, 1, 1, 1, 0};
        auto matching = GpuFrame(m.Get(), 12, 64, 36);

        SNvConformOptions options;
        CNvComPtr<INvVideoFrame> out;
        // An offset of 0.0005 from 1 counts as no change, so the very same frame comes back
        // without a render; 1.01 below is enough to force one.
        options.resizerLevel = 1.0005f;
        ASSERT_EQ(NvConformVideoFrame(matching.Get(), target, m.Get(), m->gpuAllocator.Get(), false, &options,
                                      out.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        EXPECT_EQ(out.Get(), matching.Get());
        EXPECT_TRUE(calls.empty());

        options.resizerLevel = 1.01f;
        ASSERT_EQ(NvConformVideoFrame(matching.Get(), target, m.Get(), m->gpuAllocator.Get(), false, &options,
                                      out.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        EXPECT_NE(out.Get(), matching.Get());
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_NEAR(calls[0].level, 1.01, 1e-6);
        EXPECT_EQ(calls[0].fill, 0.0);
        EXPECT_EQ(calls[0].option, 0x101); // fit mode, pan-and-scan by fill and pan

        // Near-equal aspect (anamorphic 16:9 into square 16:9) fills; half-float target mode.
        calls.clear();
        options = SNvConformOptions();
        options.rgbGain = 2.5f;
        const SNvVideoResolution hdr = {64, 36, 1, 1, 1, 1, 1};
        // 48 pixels at a 4:3 pixel aspect display as 64, and 64:36 equals the target's 16:9.
        auto anamorphic = GpuFrame(m.Get(), 12, 48, 36, {4, 3});
        ASSERT_EQ(NvConformVideoFrame(anamorphic.Get(), hdr, m.Get(), m->gpuAllocator.Get(), false, &options,
                                      out.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        // Only the last field of the resolution differs from target, and it switches the output
        // from format 12 to 13.
        EXPECT_EQ(out->GetPixelFormat(), 13);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].fill, 1.0);
        EXPECT_EQ(calls[0].gain, 2.5f);

        // Background mode: fitted picture, filled picture, blur of it, then both composited.
        calls.clear();
        options = SNvConformOptions();
        options.backgroundMode = 1;
        auto portrait = GpuFrame(m.Get(), 12, 20, 36);
        ASSERT_EQ(NvConformVideoFrame(portrait.Get(), target, m.Get(), m->gpuAllocator.Get(), false, &options,
                                      out.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        ASSERT_EQ(calls.size(), 4u);
        EXPECT_EQ(calls[0].effect, "gpu_resizer");
        EXPECT_EQ(calls[0].background[3], 0.2f);
        EXPECT_EQ(calls[1].effect, "gpu_resizer");
        EXPECT_EQ(calls[1].fill, 1.0);
        // The filled picture is drawn straight into the frame that is returned, and the final
        // composite writes to that frame again.
        EXPECT_EQ(calls[1].output, out.Get());
        EXPECT_EQ(calls[2].effect, "fast blur");
        EXPECT_EQ(calls[2].radius, 64.0);
        EXPECT_EQ(calls[3].effect, "gpu_compositor");
        EXPECT_EQ(calls[3].inputs, 2u);
        EXPECT_EQ(calls[3].output, out.Get());

        EXPECT_EQ(calls[1].option, 0x101);

        // A failing tool is passed on, before anything is drawn.
        calls.clear();
        // The blur would run third, so an empty call list proves that the tools are checked before
        // the first resize. The out pointer still held the previous result and must come back
        // null.
        m->fastBlur.Reset();
        EXPECT_EQ(NvConformVideoFrame(portrait.Get(), target, m.Get(), m->gpuAllocator.Get(), false, &options,
                                      out.ReleaseAndGetAddressOf()),
                  NV_E_NOT_IMPLEMENTED);
        EXPECT_EQ(out.Get(), nullptr);
        EXPECT_TRUE(calls.empty());

        matching.Reset();
        anamorphic.Reset();
        portrait.Reset();
        m->gpuAllocator->Shutdown();
        m->Shutdown();
    });
}

/*
 * Tests rendering an effect into a new frame or a given one, and moving frames between host and
 * GPU memory. Scripted effects stand at the far end of a render: each notes in its script what
 * reached it and answers as the script says, so a test can check both sides of the call. Tests of
 * argument checks, pass-through and failure use a fake manager; those that touch the GPU run their
 * body on a render thread, most of them with a rig that builds real allocators and the engine's
 * manager. The rig comes first in such a body, so that effects and frames declared after it are
 * released before it shuts down.
 */
#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_fill_color.h"
#include "engine/effects/nv_gpu_compositor.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_render_video_effect.h"
#include "engine/effects/nv_tint.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "tests/engine/effects/test_effect_descriptor.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/engine/effects/test_video_effect_support.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace vantrel::test;

namespace {

// What a test effect saw and how it answers.
struct SScript
{
    // Both counters matter for calls that must stop early: a refused call leaves the two at 0, a
    // pass-through leaves the renders at 0.
    int passThroughQueries = 0;
    int renders = 0;
    int32_t passThrough = -1;     // the input to hand on, or -1
    NvResult result = NV_NOERROR; // of the render
    // The three lists grow by one entry per input on each render and are not cleared by the
    // effects, so a test that looks at them starts with a fresh script.
    std::vector<int32_t> formats;
    // Filled by the GPU effect; the host effect leaves it empty.
    std::vector<SNvRational> pixelAspectRatios;
    std::vector<int32_t> locations;
};

// Draws input 0 over the whole output (stretched), or nothing without inputs.
class CScriptedGpuEffect : public CNvBaseGPUVideoEffect
{
public:
    // Borrowed from the test and set after construction, so it has to be in place before the first
    // render and outlive the last one.
    SScript* script = nullptr;

protected:
    bool IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings*, INvEffectContext*, int32_t,
                       int32_t* index) override
    {
        // The query is counted whatever the answer. With passThrough at -1 the answer is no; with
        // 1 it is yes and the second input is named.
        ++script->passThroughQueries;
        *index = script->passThrough;
        return script->passThrough >= 0;
    }
    bool SkipDisplayRotationCheck() override { return true; }
    // The inputs are recorded before the drawing, and the scripted result is returned after it, so
    // a scripted failure still comes with a drawn output.
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output, INvEffectSettings*,
                          INvEffectContext*, int32_t) override
    {
        ++script->renders;
        for (uint32_t i = 0; i < count; ++i) {
            script->formats.push_back(inputs[i]->GetPixelFormat());
            script->locations.push_back(inputs[i]->GetMemoryLocation());
            // Starts at 0/0, which equals no ratio the tests expect, so a getter that writes
            // nothing would show up in the comparison.
            SNvRational par = {0, 0};
            inputs[i]->GetPixelAspectRatio(&par);
            script->pixelAspectRatios.push_back(par);
        }
        // A generator is called with a count of 0 and perhaps no array at all, so input 0 may be
        // read only behind this check.
        if (count > 0)
            NvCopyGpuVideoFrame(inputs[0], output, ResourceManager());
        return script->result;
    }
};

// The host counterpart records its inputs and returns the scripted result but draws nothing, so
// tests using it look at formats, memory and references, not at pixels.
class CScriptedHostEffect : public CNvBaseVideoEffect
{
public:
    SScript* script = nullptr;

protected:
    // One format is offered, so a frame in any other has to be converted on its way here, which
    // the test with a GPU input relies on.
    void GetSupportedPixelFormats(uint32_t, std::vector<int32_t>* formats) override { *formats = {10}; }
    bool IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings*, INvEffectContext*, int32_t,
                       int32_t* index) override
    {
        ++script->passThroughQueries;
        *index = script->passThrough;
        return script->passThrough >= 0;
    }
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame*, INvEffectSettings*,
                          INvEffectContext*, int32_t) override
    {
        ++script->renders;
        for (uint32_t i = 0; i < count; ++i) {
            script->formats.push_back(inputs[i]->GetPixelFormat());
            script->locations.push_back(inputs[i]->GetMemoryLocation());
        }
        return script->result;
    }
};

// Lets a test choose how many inputs the effect accepts, for instance 0 to 0 for a generator or 2
// to 2 for a pair.
class CRangeDesc : public CTestEffectDesc
{
public:
    CRangeDesc(const CNvByteArray& name, uint32_t flags, int32_t mn, int32_t mx)
        : CTestEffectDesc(name, flags), m_min(mn), m_max(mx)
    {
    }

protected:
    int32_t GetMinInputCount() override { return m_min; }
    int32_t GetMaxInputCount() override { return m_max; }

private:
    int32_t m_min, m_max;
};

// Builds an effect of type T around a range descriptor and ties it to the script. The factory
// lambda captures nothing, so the script can't be passed through it and is set on the finished
// object instead.
template <typename T>
CNvComPtr<INvVideoEffect> MakeScripted(const char* name, uint32_t flags, SScript* script,
                                       INvVideoEffectResourceManager* manager, int32_t mn = 1, int32_t mx = 1)
{
    INvVideoEffect* face = nullptr;
    EXPECT_EQ(NvMakeVideoEffect(
                  new CRangeDesc(name, flags | 0x10, mn, mx), []() -> CNvBaseVideoEffect* { return new T(); },
                  manager, 1, &face),
              NV_NOERROR);
    // The downcast goes by way of the common base class and holds because the factory above
    // creates exactly a T.
    static_cast<T*>(static_cast<CNvBaseVideoEffect*>(face))->script = script;
    // The creation call already handed out a reference; adopting it avoids counting it twice.
    return CNvComPtr<INvVideoEffect>::Adopt(face);
}

// The output is 8 by 4 pixels with square pixels, like most frames here, so a stretch over the
// whole output maps pixels one to one.
const SNvVideoResolution kResolution = {8, 4, 1, 1, 1, 1, 0};

// Keeps every frame it allocates, so a test can see who still holds it.
class CKeepingAllocator : public CNvLightUnknown, public INvVideoFrameAllocator
{
public:
    NV_DECLARE_IUNKNOWN
    explicit CKeepingAllocator(INvVideoFrameAllocator* inner) : m_inner(inner) {}
    NvResult AllocateVideoFrame(int32_t format, const SNvImagePosition* position, const SNvRational* par,
                                const SNvRational* proxy, int32_t rotation, INvVideoFrame** out) override
    {
        // The real work is left to the wrapped allocator, so the frames are ordinary ones and its
        // result code reaches the caller unchanged.
        const NvResult r = m_inner->AllocateVideoFrame(format, position, par, proxy, rotation, out);
        // A frame is recorded only on success, since after a failure the out pointer need not hold
        // one. The entry takes its own reference, beside the one the caller receives.
        if (NV_SUCCEEDED(r))
            made.push_back(CNvComPtr<INvVideoFrame>(*out));
        return r;
    }
    NvResult Cleanup() override { return m_inner->Cleanup(); }
    NvResult Shutdown() override { return m_inner->Shutdown(); }
    void PrintDebugInfo() override {}

    // In order of allocation. The entries keep the frames alive until this allocator is destroyed,
    // so a test can still count references after the render code has let go.
    std::vector<CNvComPtr<INvVideoFrame>> made;

protected:
    // Protected because the lifetime is ruled by the reference count: the object goes with its
    // last Release, not by a delete from outside.
    ~CKeepingAllocator() override = default;

private:
    CNvComPtr<INvVideoFrameAllocator> m_inner;
};

// References to the object besides the caller's own.
uint32_t OtherReferences(INvUnknown* object)
{
    // AddRef reports the count including the reference just added, so two are taken off: that one
    // and the caller's. A frame held by the test and by one output pointer gives 3 here and 1 as
    // the result. The caller must really hold one, or the unsigned difference loses its meaning.
    const uint32_t count = object->AddRef();
    object->Release();
    return count - 2;
}

double Half(uint16_t h)
{
    // Splits an IEEE half float into its 5 exponent bits and 10 mantissa bits. For 0x4100 that is
    // e = 16 and m = 256.
    const int e = (h >> 10) & 31, m = h & 1023;
    // An exponent of 0 marks zero and the subnormals, which lack the implicit leading bit.
    // Otherwise 1024 puts that bit back: 0x4100 gives 1280 · 2^-9 = 2.5, and 0x3C00 gives 1024 ·
    // 2^-10 = 1. Meant for finite values.
    const double v = e == 0 ? std::ldexp(m, -24) : std::ldexp(1024 + m, e - 25);
    return (h & 0x8000) ? -v : v;
}

// Everything an operations test needs on its render thread: the engine's manager over the
// thread's allocators.
struct SRig
{
    // Belongs to the render thread that passed it in; the rig doesn't release it.
    CZebContext* context;
    CNvComPtr<INvVideoFrameAllocator> host, gpu;
    CNvComPtr<INvVideoEffectResourceManager> manager;

    // The allocators come first because the manager is built from them. Failures are reported with
    // EXPECT, as an ASSERT can't return from a constructor.
    explicit SRig(CZebContext* c) : context(c)
    {
        EXPECT_EQ(NvCreateHostVideoFrameAllocator(0, host.ReleaseAndGetAddressOf()), NV_NOERROR);
        EXPECT_EQ(NvCreateGpuVideoFrameAllocator(64 << 20, false, true, gpu.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        EXPECT_EQ(
            NvCreateVideoEffectResourceManager(host.Get(), gpu.Get(), true, manager.ReleaseAndGetAddressOf()),
            NV_NOERROR);
    }
    ~SRig()
    {
        // The manager is shut down and dropped while the allocators it was built on still work;
        // they follow after it.
        manager->Shutdown();
        manager.Reset();
        gpu->Shutdown();
        host->Shutdown();
    }
    // Allocates a frame at the origin with a 1:1 proxy scale and no rotation. The pixel aspect
    // ratio is open to the caller because one test needs an input that differs from the output in
    // it. The pixels are not filled in.
    CNvComPtr<INvVideoFrame> Frame(INvVideoFrameAllocator* allocator, int32_t format, int32_t w, int32_t h,
                                   SNvRational par = {1, 1})
    {
        const SNvImagePosition pos = {w, h, 0, 0};
        const SNvRational one = {1, 1};
        CNvComPtr<INvVideoFrame> f;
        EXPECT_EQ(allocator->AllocateVideoFrame(format, &pos, &par, &one, 0, f.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        return f;
    }
    // Host pixels of an 8-bit packed frame, row by row without padding.
    static std::vector<uint8_t> Bytes(INvVideoFrame* frame, int32_t bytesPerPixel)
    {
        SNvImagePosition pos;
        frame->GetImagePosition(&pos);
        SNvVideoFramePlanes planes;
        frame->GetPlanes(&planes);
        std::vector<uint8_t> out;
        for (int y = 0; y < pos.height; ++y) {
            // Rows lie a pitch apart, which can be more than their pixels need. Copying just width
            // · bytesPerPixel from each makes frames with different padding comparable.
            const uint8_t* row = static_cast<const uint8_t*>(planes.planes[0]) + y * planes.pitches[0];
            out.insert(out.end(), row, row + pos.width * bytesPerPixel);
        }
        return out;
    }
    // The value is a plain function pointer, so callers can pass only lambdas without captures. It
    // gets column, row and byte within the pixel, and bytes of row padding are left alone.
    static void Fill(INvVideoFrame* frame, int32_t bytesPerPixel, uint8_t (*value)(int x, int y, int c))
    {
        SNvImagePosition pos;
        frame->GetImagePosition(&pos);
        SNvVideoFramePlanes planes;
        frame->GetPlanes(&planes);
        for (int y = 0; y < pos.height; ++y) {
            uint8_t* row = static_cast<uint8_t*>(planes.planes[0]) + y * planes.pitches[0];
            for (int x = 0; x < pos.width; ++x)
                for (int c = 0; c < bytesPerPixel; ++c)
                    row[x * bytesPerPixel + c] = value(x, y, c);
        }
    }
    // The texture's RGBA values in [0, 1] (beyond for half floats), top row first.
    std::vector<double> ReadRgba(INvVideoFrame* frame)
    {
        // Must run on the render thread, since it downloads through the context.
        CZebTexture* t = frame->GetTexture();
        const int w = t->Size().width, h = t->Size().height;
        // Two layouts are told apart: 8 bytes per pixel for half floats, and 4 bytes per pixel for
        // whatever else comes in.
        const bool half = t->Format() == ZEB_FORMAT_RGBA16F;
        std::vector<uint8_t> bytes(size_t(w * h * (half ? 8 : 4)));
        EXPECT_TRUE(context->DownloadTextureImage(t, bytes.data(), w * (half ? 8 : 4), 0, 0, w, h, 0, 0));
        std::vector<double> out(size_t(w * h * 4));
        for (int y = 0; y < h; ++y) {
            // For a texture stored bottom row first the rows are read in reverse: with a height of
            // 4, output row 0 comes from stored row 3. Tests can so compare by picture position,
            // whatever the orientation.
            const int row = t->IsBottomUp() ? h - 1 - y : y;
            for (int i = 0; i < w * 4; ++i) {
                // Counts channels, not bytes: it indexes 8-bit data directly and has to be doubled
                // for half floats.
                const size_t at = size_t(row * w * 4 + i);
                double v;
                if (half) {
                    uint16_t bits;
                    // Copied rather than read through a cast pointer, which would break the
                    // aliasing rules for a byte buffer.
                    std::memcpy(&bits, &bytes[at * 2], 2);
                    v = Half(bits);
                } else {
                    v = bytes[at] / 255.0;
                }
                out[size_t(y * w * 4 + i)] = v;
            }
        }
        return out;
    }
};

} // namespace

// The descriptor allows up to 64 inputs, so the refusal of 33 must come from the render functions
// themselves and not from the effect's own range.
TEST(RenderVideoEffect, ThirtyThreeInputsAreRefusedBeforeAnythingIsTouched)
{
    auto manager = CNvComPtr<CFakeResourceManager>::Adopt(new CFakeResourceManager(0));
    SScript script;
    auto effect = MakeScripted<CScriptedHostEffect>("many", 0x08, &script, manager.Get(), 0, 64);
    // Poisoned entries: reading any of them would crash.
    std::vector<INvVideoFrame*> inputs(33, reinterpret_cast<INvVideoFrame*>(uintptr_t(0x10)));
    // Starts as a non-null junk value, so the null check after the call proves that a refused
    // render clears the pointer.
    INvVideoFrame* out = reinterpret_cast<INvVideoFrame*>(uintptr_t(0x20));
    EXPECT_EQ(NvRenderVideoEffect(effect.Get(), inputs.data(), 33, nullptr, nullptr, 0, &kResolution, &out),
              NV_E_INVALID_ARGUMENT);
    EXPECT_EQ(out, nullptr);
    auto frame = CNvComPtr<CFakeFrame>::Adopt(new CFakeFrame(10, 0));
    EXPECT_EQ(NvRenderVideoEffectToFrame(effect.Get(), inputs.data(), 33, nullptr, nullptr, 0, &kResolution,
                                         frame.Get()),
              NV_E_INVALID_ARGUMENT);
    // Zero queries show that the count is checked before the effect is asked about a pass-through.
    EXPECT_EQ(script.passThroughQueries, 0);
    EXPECT_EQ(script.renders, 0);
    // The count is wrong here too, yet the missing resolution decides the code: null arguments are
    // looked at before the number of inputs.
    EXPECT_EQ(NvRenderVideoEffect(effect.Get(), inputs.data(), 33, nullptr, nullptr, 0, nullptr, &out),
              NV_E_NULL_POINTER);
    EXPECT_EQ(NvRenderVideoEffect(nullptr, inputs.data(), 1, nullptr, nullptr, 0, &kResolution, &out),
              NV_E_NULL_POINTER);
    manager->Shutdown();
}

TEST(RenderVideoEffect, AnEffectWithoutAManagerIsRefusedWithItsName)
{
    SScript script;
    // The last argument leaves the effect without a manager, and the name is an unusual one so
    // that it can be found in the message.
    auto effect = MakeScripted<CScriptedHostEffect>("lonely fx", 0, &script, nullptr);
    auto in = CNvComPtr<CFakeFrame>::Adopt(new CFakeFrame(10, 0));
    INvVideoFrame* inputs[1] = {in.Get()};
    // Capturing has to begin before the render, as the message is written during the call.
    CapturedStderr err;
    INvVideoFrame* out = nullptr;
    EXPECT_EQ(NvRenderVideoEffect(effect.Get(), inputs, 1, nullptr, nullptr, 0, &kResolution, &out),
              NV_E_INVALID_ARGUMENT);
    EXPECT_TRUE(err.Take().contains("Couldn't find resource manager for effect: lonely fx"));
}

TEST(RenderVideoEffect, APassThroughHandsOutTheInputObjectItself)
{
    auto manager = CNvComPtr<CFakeResourceManager>::Adopt(new CFakeResourceManager(0));
    SScript script;
    // Names the second input, so that handing out the first one by default would not satisfy the
    // test.
    script.passThrough = 1;
    auto effect = MakeScripted<CScriptedHostEffect>("through", 0, &script, manager.Get(), 2, 2);
    auto a = CNvComPtr<CFakeFrame>::Adopt(new CFakeFrame(10, 0));
    auto b = CNvComPtr<CFakeFrame>::Adopt(new CFakeFrame(10, 0));
    INvVideoFrame* inputs[2] = {a.Get(), b.Get()};
    CNvComPtr<INvVideoFrame> out;
    ASSERT_EQ(NvRenderVideoEffect(effect.Get(), inputs, 2, nullptr, nullptr, 0, &kResolution,
                                  out.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    // The cast turns the fake frame into the interface pointer that was handed out, so that the
    // same base is compared on both sides.
    EXPECT_EQ(out.Get(), static_cast<INvVideoFrame*>(b.Get()));
    EXPECT_EQ(OtherReferences(b.Get()), 1u); // ours and the one handed out
    EXPECT_EQ(script.renders, 0);
    manager->Shutdown();
}

// A failed render hands nothing out (a pooled frame would carry stale content) and both render
// functions return the effect's code.
TEST(RenderVideoEffect, AFailedRenderReturnsItsCodeAndReleasesTheOutput)
{
    auto manager = CNvComPtr<CFakeResourceManager>::Adopt(new CFakeResourceManager(0));
    CNvComPtr<INvVideoFrameAllocator> host;
    ASSERT_EQ(NvCreateHostVideoFrameAllocator(0, host.ReleaseAndGetAddressOf()), NV_NOERROR);
    // The fake manager gets the keeping allocator around a real host allocator, so the output
    // frame is a real one and stays observable after the failed call.
    auto keeping = CNvComPtr<CKeepingAllocator>::Adopt(new CKeepingAllocator(host.Get()));
    manager->hostAllocator = CNvComPtr<INvVideoFrameAllocator>(keeping.Get());
    SScript script;
    script.result = NV_E_GPU_RESOURCES_UNAVAILABLE;
    auto effect = MakeScripted<CScriptedHostEffect>("failing", 0, &script, manager.Get());
    auto in = CNvComPtr<CFakeFrame>::Adopt(new CFakeFrame(10, 0, 8, 4));
    INvVideoFrame* inputs[1] = {in.Get()};

    CapturedStderr err;
    // Junk again: the pointer must be null after the failure, not merely left as it was.
    INvVideoFrame* out = reinterpret_cast<INvVideoFrame*>(uintptr_t(0x20));
    EXPECT_EQ(NvRenderVideoEffect(effect.Get(), inputs, 1, nullptr, nullptr, 0, &kResolution, &out),
              NV_E_GPU_RESOURCES_UNAVAILABLE);
    EXPECT_EQ(out, nullptr);
    // Exactly one frame was allocated, the output. This is an ASSERT because the next line reads
    // the first entry.
    ASSERT_EQ(keeping->made.size(), 1u);
    EXPECT_EQ(OtherReferences(keeping->made[0].Get()), 0u); // only the test allocator's own
    EXPECT_TRUE(err.Take().contains("Failed to render effect!"));

    // This function draws into the caller's frame, so there is no output to release and the code
    // returned is what counts.
    auto target = CNvComPtr<CFakeFrame>::Adopt(new CFakeFrame(10, 0, 8, 4));
    EXPECT_EQ(
        NvRenderVideoEffectToFrame(effect.Get(), inputs, 1, nullptr, nullptr, 0, &kResolution, target.Get()),
        NV_E_GPU_RESOURCES_UNAVAILABLE);
    // The effect reads its script on each render, so the same object now succeeds. That shows the
    // earlier failure leaves nothing behind that would block it.
    script.result = NV_NOERROR;
    EXPECT_EQ(
        NvRenderVideoEffectToFrame(effect.Get(), inputs, 1, nullptr, nullptr, 0, &kResolution, target.Get()),
        NV_NOERROR);
    // One render into a new frame and two into the target, the failed ones included.
    EXPECT_EQ(script.renders, 3);
    manager->hostAllocator.Reset();
    manager->Shutdown();
}

// A generator without inputs: the output's rotation is 0 and no input entry is read.
TEST(RenderVideoEffect, NoInputsNeedNoInputArray)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* context) {
        SRig rig(context);
        SScript script;
        // The descriptor's range is 0 to 0, which makes a call without inputs a valid one.
        auto effect = MakeScripted<CScriptedGpuEffect>("generator", 0x01, &script, rig.manager.Get(), 0, 0);
        CNvComPtr<INvVideoFrame> out;
        // An ASSERT inside the lambda leaves only the lambda; the rig's destructor still runs and
        // shuts everything down in order.
        ASSERT_EQ(NvRenderVideoEffect(effect.Get(), nullptr, 0, nullptr, nullptr, 0, &kResolution,
                                      out.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        ASSERT_NE(out.Get(), nullptr);
        EXPECT_EQ(out->GetDisplayRotation(), 0);
        // With no input to take a format from, the output is an 8-bit GPU frame.
        EXPECT_EQ(out->GetPixelFormat(), NV_PIXFMT_GPU_RGBA8);
        EXPECT_EQ(script.renders, 1);
    });
}

TEST(RenderVideoEffect, HostRgb24ReachesAGpuEffectAsRgba)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* context) {
        SRig rig(context);
        SScript script;
        auto effect = MakeScripted<CScriptedGpuEffect>("gpu fx", 0xE1, &script, rig.manager.Get());
        CNvComPtr<INvVideoFrame> in = rig.Frame(rig.host.Get(), NV_PIXFMT_RGB24, 8, 4);
        // Each position and channel contributes to the value, so swapped channels or flipped rows
        // show up. The cast wraps large sums: x = 7, y = 3, c = 2 gives 331, stored as 75.
        SRig::Fill(in.Get(), 3, [](int x, int y, int c) { return uint8_t(x * 30 + y * 7 + c * 50); });
        INvVideoFrame* inputs[1] = {in.Get()};
        CNvComPtr<INvVideoFrame> out;
        ASSERT_EQ(NvRenderVideoEffect(effect.Get(), inputs, 1, nullptr, nullptr, 0, &kResolution,
                                      out.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        // One entry means one render with one input, already converted when the effect saw it.
        ASSERT_EQ(script.formats, std::vector<int32_t>{NV_PIXFMT_GPU_RGBA8});
        EXPECT_EQ(script.locations, std::vector<int32_t>{NV_MEMORY_LOCATION_GPU});
        const std::vector<double> rgba = rig.ReadRgba(out.Get());
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x)
                for (int c = 0; c < 4; ++c) {
                    // RGB24 has no alpha, so the upload has to supply full opacity. The colour
                    // repeats the fill formula with the same wrapping cast.
                    const double want = c == 3 ? 1.0 : uint8_t(x * 30 + y * 7 + c * 50) / 255.0;
                    // Neighbouring 8-bit values are 1/255 apart, so half of that lets no byte be
                    // off by one.
                    EXPECT_NEAR(rgba[size_t((y * 8 + x) * 4 + c)], want, 0.5 / 255)
                        << x << "," << y << "," << c;
                }
    });
}

TEST(RenderVideoEffect, AGpuFrameReachesAHostEffectInAFormatItTakes)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* context) {
        SRig rig(context);
        SScript script;
        auto effect = MakeScripted<CScriptedHostEffect>("host fx", 0xE0, &script, rig.manager.Get());
        // The pixels are never filled, as the test looks only at the format and memory in which
        // the frame arrives.
        CNvComPtr<INvVideoFrame> in = rig.Frame(rig.gpu.Get(), NV_PIXFMT_GPU_RGBA8, 8, 4);
        INvVideoFrame* inputs[1] = {in.Get()};
        CNvComPtr<INvVideoFrame> out;
        ASSERT_EQ(NvRenderVideoEffect(effect.Get(), inputs, 1, nullptr, nullptr, 0, &kResolution,
                                      out.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        EXPECT_EQ(script.formats, std::vector<int32_t>{NV_PIXFMT_RGBA});
        EXPECT_EQ(script.locations, std::vector<int32_t>{NV_MEMORY_LOCATION_HOST});
        // The output follows the effect: a GPU input doesn't move the result of a host effect to
        // the GPU.
        EXPECT_EQ(out->GetMemoryLocation(), NV_MEMORY_LOCATION_HOST);
    });
}

// With flag bit 6 the second input's pixel aspect ratio is brought to the output's on the GPU
// resizer; without it the input goes to the effect as it is.
TEST(RenderVideoEffect, AFlag6EffectGetsAMismatchedInputResized)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* context) {
        SRig rig(context);
        auto fake = CNvComPtr<CFakeResourceManager>::Adopt(new CFakeResourceManager(0));
        // The fake manager is used because its resizer can be replaced; it shares the rig's
        // allocators so that the frames are real GPU frames.
        fake->gpuAllocator = rig.gpu;
        fake->hostAllocator = rig.host;
        SScript resizerScript;
        // Stands in for the resizer: stretches its input over the output.
        fake->resizer = MakeScripted<CScriptedGpuEffect>("test resizer", 0x01, &resizerScript, fake.Get());

        CNvComPtr<INvVideoFrame> first = rig.Frame(rig.gpu.Get(), NV_PIXFMT_GPU_RGBA8, 8, 4);
        // Same size as the first but with a pixel aspect ratio of 2:1, while the output has 1:1.
        // The ratio is thus the one thing that can call for a resize.
        CNvComPtr<INvVideoFrame> second = rig.Frame(rig.gpu.Get(), NV_PIXFMT_GPU_RGBA8, 8, 4, {2, 1});
        INvVideoFrame* inputs[2] = {first.Get(), second.Get()};
        // The two values differ in bit 6 alone (0x41 is 0x40 + 0x01), so a different outcome can
        // be put down to that bit.
        for (const uint32_t flags : {0x41u, 0x01u}) {
            SCOPED_TRACE(flags);
            SScript script;
            // The resizer and its script serve both passes, so its count goes back to 0; the
            // script of the effect under test is new each time.
            resizerScript.renders = 0;
            auto effect = MakeScripted<CScriptedGpuEffect>("pair fx", flags, &script, fake.Get(), 2, 2);
            CNvComPtr<INvVideoFrame> out;
            ASSERT_EQ(NvRenderVideoEffect(effect.Get(), inputs, 2, nullptr, nullptr, 0, &kResolution,
                                          out.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            // The entries are indexed below, so the test must stop here if the effect saw a
            // different number of inputs.
            ASSERT_EQ(script.pixelAspectRatios.size(), 2u);
            EXPECT_TRUE(NvIsRationalEqual(script.pixelAspectRatios[0], {1, 1}));
            if (flags & 0x40) {
                // One resize, not two: the first input already matches the output and is left
                // alone.
                EXPECT_EQ(resizerScript.renders, 1);
                EXPECT_TRUE(NvIsRationalEqual(script.pixelAspectRatios[1], {1, 1}));
            } else {
                EXPECT_EQ(resizerScript.renders, 0);
                EXPECT_TRUE(NvIsRationalEqual(script.pixelAspectRatios[1], {2, 1}));
            }
        }
        // Done while the rig still lives, since the fake holds on to the rig's allocators.
        fake->Shutdown();
    });
}

TEST(RenderVideoEffect, Rgba8UploadAndDownloadAreByteIdentical)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* context) {
        SRig rig(context);
        CNvComPtr<INvVideoFrame> in = rig.Frame(rig.host.Get(), NV_PIXFMT_RGBA, 16, 8);
        // Premultiplied: no colour above its alpha.
        SRig::Fill(in.Get(), 4, [](int x, int y, int c) {
            // Alpha lies between 56 and 255, and the remainder by alpha + 1 keeps each colour at
            // or below it. At x = 15, y = 7 the alpha is 255 - 198 = 57 and the first colour is
            // 632 % 58 = 52.
            const int alpha = 255 - (x * 13 + y * 29) % 200;
            return uint8_t(c == 3 ? alpha : (x * 37 + y * 11 + c * 71) % (alpha + 1));
        });
        CNvComPtr<INvVideoFrame> gpu, back;
        ASSERT_EQ(NvUploadVideoFrameToGpu(in.Get(), rig.manager.Get(), gpu.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        EXPECT_EQ(gpu->GetPixelFormat(), NV_PIXFMT_GPU_RGBA8);
        ASSERT_EQ(NvDownloadVideoFrameToHostSimple(gpu.Get(), rig.manager.Get(), NV_PIXFMT_RGBA,
                                                   back.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        // Compared without row padding, so differing pitches of the two host frames don't matter.
        // Equality also rules out a change of row order on the way.
        EXPECT_EQ(SRig::Bytes(back.Get(), 4), SRig::Bytes(in.Get(), 4));

        // Wrong memory for either direction.
        INvVideoFrame* out = nullptr;
        EXPECT_EQ(NvUploadVideoFrameToGpu(gpu.Get(), rig.manager.Get(), &out), NV_E_INVALID_ARGUMENT);
        EXPECT_EQ(NvDownloadVideoFrameToHostSimple(in.Get(), rig.manager.Get(), NV_PIXFMT_RGBA, &out),
                  NV_E_INVALID_ARGUMENT);
        // The source is a host frame as it should be, but the target is one too, and that alone is
        // enough for a refusal.
        EXPECT_EQ(NvUploadVideoFrameToGpuWithHdrGain(in.Get(), rig.manager.Get(), back.Get()),
                  NV_E_INVALID_ARGUMENT);
    });
}

TEST(RenderVideoEffect, TheHdrGainAppliesOnlyIntoHalfFloatTargets)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* context) {
        SRig rig(context);
        CNvComPtr<INvVideoFrame> in = rig.Frame(rig.host.Get(), NV_PIXFMT_RGBA, 4, 2);
        // An opaque grey of 80, low enough that 2.5 times it (200) stays below 255: the gain would
        // be visible in an 8-bit target as well if it were applied there.
        SRig::Fill(in.Get(), 4, [](int, int, int c) { return uint8_t(c == 3 ? 255 : 80); });
        // Set once and left in place for both passes, so the target's format alone decides whether
        // it takes effect.
        in->SetProperty(NV_FRAME_PROPERTY_SDR_TO_HDR_GAIN, CNvVariant(2.5f));
        for (const bool half : {false, true}) {
            SCOPED_TRACE(half);
            // This property on the source frame selects the format of the uploaded GPU frame.
            in->SetProperty(NV_FRAME_PROPERTY_UPLOAD_HALF_FLOAT, CNvVariant(half));
            CNvComPtr<INvVideoFrame> gpu;
            ASSERT_EQ(NvUploadVideoFrameToGpu(in.Get(), rig.manager.Get(), gpu.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            EXPECT_EQ(gpu->GetPixelFormat(), half ? NV_PIXFMT_GPU_RGBA16F : NV_PIXFMT_GPU_RGBA8);
            const std::vector<double> rgba = rig.ReadRgba(gpu.Get());
            // About 0.784 with the gain and 0.314 without, far further apart than either tolerance
            // below.
            const double want = half ? 2.5 * 80 / 255.0 : 80 / 255.0;
            // Every fourth value is alpha and is expected to stay 1: the gain scales colour, not
            // coverage. The half-float pass gets a wider margin of about one 8-bit step.
            for (size_t i = 0; i < rgba.size(); ++i)
                EXPECT_NEAR(rgba[i], i % 4 == 3 ? 1.0 : want, half ? 0.004 : 0.5 / 255) << i;
        }
    });
}

// A GPU frame filled from YUV (which carries no alpha) says it is opaque everywhere, and does so
// while it holds that upload only: an RGBA upload into it, or a render into it, takes that back.
TEST(RenderVideoEffect, OnlyAFrameHoldingAYuvUploadSaysItIsOpaque)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* context) {
        SRig rig(context);
        // Left unfilled: whatever the colours turn out to be, the checks look at alpha and at the
        // property.
        CNvComPtr<INvVideoFrame> yuv = rig.Frame(rig.host.Get(), NV_PIXFMT_YUV420P, 8, 4);
        CNvComPtr<INvVideoFrame> rgba = rig.Frame(rig.host.Get(), NV_PIXFMT_RGBA, 8, 4);
        // Alpha rises from 0 to 210 across the row and never reaches 255, so no pixel of this
        // frame is opaque.
        SRig::Fill(rgba.Get(), 4, [](int x, int, int c) { return uint8_t(c == 3 ? x * 30 : 0); });
        const auto opaque = [](INvVideoFrame* f) {
            return f->GetProperty(NV_FRAME_PROPERTY_OPAQUE).ToBool();
        };

        CNvComPtr<INvVideoFrame> gpu;
        ASSERT_EQ(NvUploadVideoFrameToGpu(yuv.Get(), rig.manager.Get(), gpu.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        EXPECT_TRUE(opaque(gpu.Get()));
        // Checks the claim against the pixels: starting at 3 and stepping by 4 visits each alpha
        // value.
        const std::vector<double> pixels = rig.ReadRgba(gpu.Get());
        for (size_t i = 3; i < pixels.size(); i += 4)
            EXPECT_EQ(pixels[i], 1.0) << i / 4;

        // Uploads into the existing frame, which still says it is opaque from the YUV upload, so
        // the property has to be taken back actively.
        ASSERT_EQ(NvUploadVideoFrameToGpuWithHdrGain(rgba.Get(), rig.manager.Get(), gpu.Get()), NV_NOERROR);
        EXPECT_FALSE(opaque(gpu.Get())) << "an RGBA upload into the same frame";
        // Brings the frame back to the opaque state; without this the render below would have
        // nothing to take back.
        ASSERT_EQ(NvUploadVideoFrameToGpuWithHdrGain(yuv.Get(), rig.manager.Get(), gpu.Get()), NV_NOERROR);
        EXPECT_TRUE(opaque(gpu.Get()));

        SScript script;
        auto effect = MakeScripted<CScriptedGpuEffect>("gpu fx", 0x01, &script, rig.manager.Get());
        CNvComPtr<INvVideoFrame> other;
        // A separate frame serves as input, since the render draws into the first one.
        ASSERT_EQ(NvUploadVideoFrameToGpu(rgba.Get(), rig.manager.Get(), other.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        EXPECT_FALSE(opaque(other.Get()));
        INvVideoFrame* inputs[1] = {other.Get()};
        ASSERT_EQ(
            NvRenderVideoEffectToFrame(effect.Get(), inputs, 1, nullptr, nullptr, 0, &kResolution, gpu.Get()),
            NV_NOERROR);
        EXPECT_FALSE(opaque(gpu.Get())) << "a render into the frame";
    });
}

// A colour look keeps every pixel's alpha: drawn from an opaque picture of its size it says its
// output is opaque too, so that the compositor leaves out what lies under it (the timeline's
// background under a full-frame clip with a look); drawn from a picture with alpha, or into a frame
// that said so before, it does not.
TEST(RenderVideoEffect, AColourLookOfAnOpaquePictureIsOpaque)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* context) {
        SRig rig(context);
        CNvComPtr<INvVideoFrame> yuv = rig.Frame(rig.host.Get(), NV_PIXFMT_YUV420P, 8, 4);
        CNvComPtr<INvVideoFrame> rgba = rig.Frame(rig.host.Get(), NV_PIXFMT_RGBA, 8, 4);
        SRig::Fill(rgba.Get(), 4, [](int x, int, int c) { return uint8_t(c == 3 ? x * 30 : 60); });
        CNvComPtr<INvVideoFrame> opaqueIn, alphaIn;
        ASSERT_EQ(NvUploadVideoFrameToGpu(yuv.Get(), rig.manager.Get(), opaqueIn.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        ASSERT_EQ(NvUploadVideoFrameToGpu(rgba.Get(), rig.manager.Get(), alphaIn.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        const auto opaque = [](INvVideoFrame* f) {
            return f->GetProperty(NV_FRAME_PROPERTY_OPAQUE).ToBool();
        };
        // The rest of the test rests on this difference between the two inputs, so it stops here
        // if the uploads don't show it.
        ASSERT_TRUE(opaque(opaqueIn.Get()));
        ASSERT_FALSE(opaque(alphaIn.Get()));

        const struct
        {
            const char* name;
            // A plain function pointer; the lambdas in the table capture nothing and convert to
            // it.
            void (*set)(INvEffectSettings*);
        } looks[] = {
            {"color offset",
             [](INvEffectSettings* s) {
                 // The settings of both looks have to change the picture. A look that passes its
                 // input through would hand back the input frame, and its property would say
                 // nothing about drawing.
                 s->SetColorParam(NV_COLOR_OFFSET_PARAM_COLOR, 1.0f, 0.9f, 0.8f, 1.0f);
             }},
            {"tint", [](INvEffectSettings* s) { s->SetFloatParam(NV_TINT_PARAM_TEMPERATURE, 0.4); }},
        };
        for (const auto& look : looks) {
            SCOPED_TRACE(look.name);
            CNvComPtr<INvVideoEffect> effect;
            CNvComPtr<INvEffectSettings> settings;
            ASSERT_EQ(
                NvCreateVideoEffect(look.name, rig.manager.Get(), true, effect.ReleaseAndGetAddressOf()),
                NV_NOERROR);
            // Settings come from the effect itself and are then adjusted, so parameters not named
            // in the table keep the values they were created with.
            ASSERT_EQ(effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf()), NV_NOERROR);
            look.set(settings.Get());

            INvVideoFrame* fromOpaque[1] = {opaqueIn.Get()};
            CNvComPtr<INvVideoFrame> drawn;
            ASSERT_EQ(NvRenderVideoEffect(effect.Get(), fromOpaque, 1, settings.Get(), nullptr, 0,
                                          &kResolution, drawn.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            ASSERT_NE(drawn.Get(), opaqueIn.Get()) << "the look was drawn, not passed through";
            EXPECT_TRUE(opaque(drawn.Get()));
            // The property alone could be wrong, so the drawn alpha is read back and must be
            // exactly 1 in each pixel.
            const std::vector<double> pixels = rig.ReadRgba(drawn.Get());
            for (size_t i = 3; i < pixels.size(); i += 4)
                EXPECT_EQ(pixels[i], 1.0) << i / 4;
            // Over another layer in the normal mode at full opacity, it is all the compositor shows.
            INvVideoFrame* layers[2] = {alphaIn.Get(), drawn.Get()};
            // Layer 1 is the look's output and layer 0, the picture with alpha, lies under it. An
            // answer of 1 means that drawing can start at the look; 0 would mean the lower layer
            // still counts.
            EXPECT_EQ(NvGpuCompositorLowestVisibleLayer(layers, 2, nullptr, NvFrameGeometryOf(drawn.Get())),
                      1u);

            INvVideoFrame* fromAlpha[1] = {alphaIn.Get()};
            // Draws into the frame that was just shown to be opaque, so this fails if the property
            // is only ever set and not taken back.
            ASSERT_EQ(NvRenderVideoEffectToFrame(effect.Get(), fromAlpha, 1, settings.Get(), nullptr, 0,
                                                 &kResolution, drawn.Get()),
                      NV_NOERROR);
            EXPECT_FALSE(opaque(drawn.Get())) << "drawn again from a picture with alpha";
            // The same input into a new output, which covers the other render function as well.
            CNvComPtr<INvVideoFrame> fresh;
            ASSERT_EQ(NvRenderVideoEffect(effect.Get(), fromAlpha, 1, settings.Get(), nullptr, 0,
                                          &kResolution, fresh.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            EXPECT_FALSE(opaque(fresh.Get()));
        }
    });
}

// BGRA is not written by the GPU copier: the download goes through YUV420P and the host copier.
// The YUV matrix is recorded only on YUV results; the HDR record reaches both.
TEST(RenderVideoEffect, DownloadsThroughYuv420pKeepTheHdrRecord)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* context) {
        SRig rig(context);
        // The picture is never filled in, because the checks concern the format and the properties
        // of the downloaded frame.
        CNvComPtr<INvVideoFrame> gpu = rig.Frame(rig.gpu.Get(), NV_PIXFMT_GPU_RGBA8, 16, 8);
        const float hdr[2] = {4000.0f, 1000.0f};
        // The length is given explicitly because the floats contain zero bytes (4000.0f is
        // 0x457A0000), at which a plain C string could end.
        const CNvByteArray hdrBytes(reinterpret_cast<const char*>(hdr), sizeof(hdr));
        struct SCase
        {
            int32_t format;
            bool matrixRecorded;
        };
        // One target that takes the detour through YUV420P and two that are YUV themselves, so
        // both sides of the matrix rule are covered.
        for (const SCase& c :
             {SCase{NV_PIXFMT_BGRA, false}, SCase{NV_PIXFMT_NV12, true}, SCase{NV_PIXFMT_YUV420P, true}}) {
            SCOPED_TRACE(c.format);
            CNvComPtr<INvVideoFrame> host;
            ASSERT_EQ(NvDownloadVideoFrameToHost(gpu.Get(), rig.manager.Get(), c.format, 2, 16, hdr,
                                                 host.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            EXPECT_EQ(host->GetPixelFormat(), c.format);
            // Asks whether the property is there at all; reading it as a number could not tell a
            // missing value from a recorded 0.
            EXPECT_EQ(host->GetProperty(NV_FRAME_PROPERTY_YUV_COLOR_MATRIX).IsValid(), c.matrixRecorded);
            if (c.matrixRecorded) {
                // The same 2 that was passed to the download.
                EXPECT_EQ(host->GetProperty(NV_FRAME_PROPERTY_YUV_COLOR_MATRIX).ToInt(), 2);
            }
            // Checked for each format, BGRA included: the record has to survive the step from the
            // intermediate YUV420P frame to the final one.
            EXPECT_EQ(host->GetProperty(NV_FRAME_PROPERTY_HDR_INFO).ToByteArray(), hdrBytes);
        }
    });
}

TEST(RenderVideoEffect, ExternalGpuEffectNamesAreExact)
{
    // These names are matched as whole strings.
    EXPECT_TRUE(NvIsExternalGpuEffectName("custom gpu"));
    EXPECT_TRUE(NvIsExternalGpuEffectName("ar scene"));
    EXPECT_TRUE(NvIsExternalGpuEffectName("face unity"));
    EXPECT_TRUE(NvIsExternalGpuEffectName("sense time"));
    // Differs in case and has a word more, so neither a prefix match nor ignoring case may let it
    // through.
    EXPECT_FALSE(NvIsExternalGpuEffectName("Custom GPU Effect"));
    EXPECT_FALSE(NvIsExternalGpuEffectName("Custom gpu"));
    // The trailing space shows that names are not trimmed before they are compared.
    EXPECT_FALSE(NvIsExternalGpuEffectName("ar scene "));
}

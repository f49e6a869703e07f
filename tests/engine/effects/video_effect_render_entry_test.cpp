/*
 * Drives the entry points of the base effect classes with fake frames and effects that count their
 * calls. MakeEffect creates such an effect with chosen descriptor flags and input limits; a call
 * refused by validation shows as an unchanged render count. Validation comes before renderer
 * set-up, and a missing render context has its own error code, so the rules can be checked without
 * GL. One test then goes on to a GL thread to see the same effect recover. The remaining tests
 * cover output queries, creation, named objects and the conversion of image positions.
 */
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/foundation/nv_result.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "tests/engine/effects/test_effect_descriptor.h"
#include "tests/engine/effects/test_video_effect_support.h"
#include "tests/engine/render/render_test_support.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/gl_test_environment.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace vantrel::test;

namespace {

// Counts what gets past the base class: successful renderer set-ups, renders and clean-ups. The
// counters are public so that a test can read them after each call.
class CCountingGpuEffect : public CNvBaseGPUVideoEffect
{
public:
    int renders = 0;
    int inits = 0;
    int cleanups = 0;
    // A marker that is never dereferenced. It tells an effect that has not rendered from one that
    // rendered with null settings.
    INvEffectSettings* lastSettings = reinterpret_cast<INvEffectSettings*>(1);

protected:
    // The base class does the real set-up, and a failed attempt is not counted. An effect that
    // fails without a context and succeeds later therefore ends with inits at 1.
    NvResult InitRenderer() override
    {
        const NvResult r = CNvBaseGPUVideoEffect::InitRenderer();
        if (NV_SUCCEEDED(r))
            ++inits;
        return r;
    }
    void DoCleanupRenderer() override { ++cleanups; }
    NvResult RenderEffect(INvVideoFrame**, uint32_t, INvVideoFrame*, INvEffectSettings* settings,
                          INvEffectContext*, int32_t) override
    {
        ++renders;
        lastSettings = settings;
        return NV_NOERROR;
    }
};

// A CPU effect without the GPU's renderer requirement, for the paths that need no GL.
class CCountingHostEffect : public CNvBaseVideoEffect
{
public:
    int renders = 0;
    // Starts as a non-null marker for the same reason as in the GPU effect; the test with null
    // settings relies on it.
    INvEffectSettings* lastSettings = reinterpret_cast<INvEffectSettings*>(1);

protected:
    // Format 10 alone is supported, so a frame of format 12 can show whether the format check ran.
    void GetSupportedPixelFormats(uint32_t, std::vector<int32_t>* formats) override { *formats = {10}; }
    NvResult RenderEffect(INvVideoFrame**, uint32_t, INvVideoFrame*, INvEffectSettings* settings,
                          INvEffectContext*, int32_t) override
    {
        ++renders;
        lastSettings = settings;
        return NV_NOERROR;
    }
};

// Goes through NvMakeVideoEffect with a descriptor built from the arguments. The descriptor's
// name, "entry fx", is what the expected log messages end with.
template <typename T>
CNvComPtr<T> MakeEffect(uint32_t flags, int32_t minInputs = 1, int32_t maxInputs = 1,
                        INvVideoEffectResourceManager* manager = nullptr)
{
    class CDesc : public CTestEffectDesc
    {
    public:
        // Bit 4 is always added so that the default null manager is accepted: 0xE3 becomes 0xF3.
        // The flags written in the tests leave this bit out.
        CDesc(uint32_t f, int32_t mn, int32_t mx)
            : CTestEffectDesc("entry fx", f | 0x10), m_min(mn), m_max(mx)
        {
        }

    protected:
        int32_t GetMinInputCount() override { return m_min; }
        int32_t GetMaxInputCount() override { return m_max; }

    private:
        int32_t m_min, m_max;
    };
    INvVideoEffect* face = nullptr;
    const NvResult r = NvMakeVideoEffect(
        new CDesc(flags, minInputs, maxInputs), []() -> CNvBaseVideoEffect* { return new T(); }, manager, 1,
        &face);
    EXPECT_EQ(r, NV_NOERROR);
    // The cast back to T is valid because the factory lambda above creates exactly a T. Adopt
    // takes over the reference returned through face.
    return CNvComPtr<T>::Adopt(static_cast<T*>(static_cast<CNvBaseVideoEffect*>(face)));
}

// Location 1 is what a GPU effect accepts; location 0 stands for host memory and is refused by it.
CNvComPtr<CFakeFrame> Frame(int32_t format, int32_t location)
{
    return CNvComPtr<CFakeFrame>::Adopt(new CFakeFrame(format, location));
}

// One row of the validation table: an effect's flags and input limits, one change to an otherwise
// valid call, and the outcome.
struct SValidationCase
{
    const char* name;
    uint32_t flags;
    int32_t minInputs, maxInputs;
    // Changes the two inputs, the output and whether settings/context are given before the render.
    std::function<void(CFakeFrame* in0, CFakeFrame* in1, CFakeFrame* out, uint32_t* count, bool* settings,
                       bool* context, bool* nullOutput)>
        arrange;
    // NV_NOERROR here means that validation passes. Render itself may still fail afterwards for
    // lack of a render context.
    NvResult expected;
    const char* message; // expected in the log, or null for none
};

} // namespace

TEST(VideoEffectRenderEntry, EachValidationRuleFailsWithItsMessageAndCode)
{
    using F = CFakeFrame;
    // Flags 0xE3 set bits 0, 1, 5, 6 and 7. Bit 1 asks for settings and bits 5 to 7 for matching
    // geometry; 0xE7 adds bit 2, which asks for a context, and 0xEB adds bit 3, which permits null
    // inputs. Messages are matched as substrings, letter for letter, so a change of wording in the
    // engine has to be repeated here.
    const SValidationCase cases[] = {
        {"valid", 0xE3, 1, 1, [](F*, F*, F*, uint32_t*, bool*, bool*, bool*) {}, NV_NOERROR, nullptr},
        {"host output for a GPU effect", 0xE3, 1, 1,
         [](F*, F*, F* out, uint32_t*, bool*, bool*, bool*) { out->SetLocation(0); }, NV_E_INVALID_ARGUMENT,
         "The onput frame's memory location is not matching! video effect=entry fx"},
        {"null output", 0xE3, 1, 1,
         [](F*, F*, F*, uint32_t*, bool*, bool*, bool* nullOut) { *nullOut = true; }, NV_E_NULL_POINTER,
         nullptr},
        {"two inputs to a 1..1 effect", 0xE3, 1, 1,
         [](F*, F*, F*, uint32_t* n, bool*, bool*, bool*) { *n = 2; }, NV_E_INVALID_ARGUMENT,
         "Invalid input frame number!"},
        {"unsupported input format", 0xE3, 1, 1,
         [](F* in0, F*, F*, uint32_t*, bool*, bool*, bool*) { in0->SetFormat(10); }, NV_E_INVALID_ARGUMENT,
         "The 0th input frame's pixel format is not supported! video effect=entry fx"},
        {"host input", 0xE3, 1, 1,
         [](F* in0, F*, F*, uint32_t*, bool*, bool*, bool*) { in0->SetLocation(0); }, NV_E_INVALID_ARGUMENT,
         "The 0th input frame's memory location is not matching! video effect=entry fx"},
        {"other image position", 0xE3, 1, 1,
         [](F* in0, F*, F*, uint32_t*, bool*, bool*, bool*) { in0->SetCentre(1, 0); }, NV_E_INVALID_ARGUMENT,
         "The 0th input frame's image position is not equal to that of output frame! video effect=entry fx"},
        {"2/2 pixel aspect equals 1/1", 0xE3, 1, 1,
         [](F* in0, F*, F*, uint32_t*, bool*, bool*, bool*) {
             // Equal as a ratio although the numbers differ: 2 * 1 = 1 * 2.
             in0->SetPar({2, 2});
         },
         NV_NOERROR, nullptr},
        {"1/0 pixel aspect", 0xE3, 1, 1,
         [](F* in0, F*, F*, uint32_t*, bool*, bool*, bool*) {
             // A zero denominator is no valid ratio, so it must not pass as equal to the output's
             // 1/1.
             in0->SetPar({1, 0});
         },
         NV_E_INVALID_ARGUMENT,
         "The 0th input frame's pixel apsect ratio is not equal to that of output frame! video effect=entry "
         "fx"},
        {"other proxy scale", 0xE3, 1, 1,
         [](F* in0, F*, F*, uint32_t*, bool*, bool*, bool*) {
             in0->SetProxy({1, 2});
         },
         NV_E_INVALID_ARGUMENT,
         "The 0th input frame's proxy scale is not equal to that of output frame! video effect=entry fx"},
        {"geometry unchecked without flags 5-7", 0x03, 1, 1,
         [](F* in0, F*, F*, uint32_t*, bool*, bool*, bool*) {
             // Three mismatches at once, each of which fails under 0xE3. With bits 5 to 7 clear
             // none of them is looked at.
             in0->SetCentre(3, 3);
             in0->SetPar({3, 1});
             in0->SetProxy({1, 4});
         },
         NV_NOERROR, nullptr},
        {"other display rotation", 0xE3, 1, 1,
         [](F* in0, F*, F*, uint32_t*, bool*, bool*, bool*) { in0->SetDisplayRotation(1); },
         NV_E_INVALID_ARGUMENT,
         "The 0th input frame's display rotation property is not equal to that of output frame! video "
         "effect=entry fx"},
        {"null second input", 0xE3, 1, 2,
         [](F*, F*, F*, uint32_t* n, bool*, bool*, bool*) {
             *n = 3; /* marks: second entry null */
         },
         NV_E_INVALID_ARGUMENT, "The 1th input frame is null! video effect=entry fx"},
        {"null second input allowed by bit 3", 0xEB, 1, 2,
         [](F*, F*, F*, uint32_t* n, bool*, bool*, bool*) { *n = 3; }, NV_NOERROR, nullptr},
        {"missing settings", 0xE3, 1, 1, [](F*, F*, F*, uint32_t*, bool* s, bool*, bool*) { *s = false; },
         NV_E_NULL_POINTER, "Effect settings object is missing! video effect=entry fx"},
        {"missing context", 0xE7, 1, 1, [](F*, F*, F*, uint32_t*, bool*, bool* c, bool*) { *c = false; },
         NV_E_NULL_POINTER, "Effect context object is missing! video effect=entry fx"},
    };

    for (const SValidationCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Validation fails before the renderer is initialised, so a GPU effect needs no GL here; the
        // passing cases use a host-location-free path by counting validation only.
        auto fx = MakeEffect<CCountingGpuEffect>(c.flags, c.minInputs, c.maxInputs);
        // Formats 12 and 13 are both supported by the GPU effect and both inputs are in GPU
        // memory, so a case fails for its own change and not for a side effect.
        auto in0 = Frame(12, 1), in1 = Frame(13, 1), out = Frame(12, 1);
        // One input by default; in1 is passed on only when a case raises the count.
        uint32_t count = 1;
        bool withSettings = true, withContext = true, nullOutput = false;
        c.arrange(in0.Get(), in1.Get(), out.Get(), &count, &withSettings, &withContext, &nullOutput);
        INvVideoFrame* inputs[2] = {in0.Get(), in1.Get()};
        // Three is a marker and not a real count: it becomes two inputs with a null second one.
        // The arrange callbacks see the frames but not this array, so they cannot clear the entry
        // themselves.
        if (count == 3) {
            count = 2;
            inputs[1] = nullptr;
        }
        CNvComPtr<INvEffectSettings> settings;
        if (withSettings)
            fx->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
        CNvComPtr<INvEffectContext> context;
        // Without bit 2 the effect has no context to create and CreateEffectContext returns
        // NV_E_NOT_IMPLEMENTED, so asking would fail the ASSERT.
        if (withContext && (c.flags & 0x04)) {
            ASSERT_EQ(fx->CreateEffectContext(0, context.ReleaseAndGetAddressOf()), NV_NOERROR);
        }

        // The capture starts after the effect, settings and context are made, so the log holds
        // what Render wrote.
        CapturedStderr err;
        // Without a render context a valid call ends at the renderer's set-up: 0x8666600E.
        const NvResult r =
            fx->Render(inputs, count, nullOutput ? nullptr : out.Get(), settings.Get(), context.Get(), 0);
        const QByteArray log = err.Take();
        if (c.expected == NV_NOERROR) {
            // What a valid call returns depends on whether the thread has a current context. The
            // error from renderer set-up proves as well that validation was passed.
            EXPECT_EQ(r, CZebContext::GetCurrent() ? NV_NOERROR : NV_E_NO_RENDER_CONTEXT);
            // The failed renderer set-up may log lines of its own, so the test looks for
            // complaints about input frames instead of an empty log.
            EXPECT_FALSE(log.contains("input frame")) << log.constData();
        } else {
            EXPECT_EQ(r, c.expected);
            // A refused call must not reach the effect's own render.
            EXPECT_EQ(fx->renders, 0);
            if (c.message) {
                EXPECT_TRUE(log.contains(c.message)) << log.constData();
            }
        }
    }
}

// The negative value is Render's last argument, -1 here and 0 in the table test. It turns off the
// checks on formats and locations, while a null output, settings or context is still refused.
TEST(VideoEffectRenderEntry, NegativeFlagsSkipGeometryChecksButNotNullChecks)
{
    auto fx = MakeEffect<CCountingHostEffect>(0x06); // settings and context required
    auto in = Frame(12, 1), out = Frame(10, 1);      // wrong format and location: not checked
    INvVideoFrame* inputs[1] = {in.Get()};
    CNvComPtr<INvEffectSettings> settings;
    fx->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
    CNvComPtr<INvEffectContext> context;
    fx->CreateEffectContext(0, context.ReleaseAndGetAddressOf());

    CapturedStderr err;
    // Output, settings and context are left out one at a time with the others in place, so each
    // refusal has a single cause.
    EXPECT_EQ(fx->Render(inputs, 1, nullptr, settings.Get(), context.Get(), -1), NV_E_NULL_POINTER);
    EXPECT_EQ(fx->Render(inputs, 1, out.Get(), nullptr, context.Get(), -1), NV_E_NULL_POINTER);
    EXPECT_TRUE(err.Take().contains("Effect settings object is missing! video effect=entry fx"));
    EXPECT_EQ(fx->Render(inputs, 1, out.Get(), settings.Get(), nullptr, -1), NV_E_NULL_POINTER);
    EXPECT_TRUE(err.Take().contains("Effect context object is missing! video effect=entry fx"));
    EXPECT_EQ(fx->renders, 0);
    // The same call with nothing missing gets through and is the first to be counted.
    EXPECT_EQ(fx->Render(inputs, 1, out.Get(), settings.Get(), context.Get(), -1), NV_NOERROR);
    EXPECT_EQ(fx->renders, 1);

    // Without the settings flag a null settings object reaches the effect.
    auto loose = MakeEffect<CCountingHostEffect>(0x00);
    EXPECT_EQ(loose->Render(inputs, 1, out.Get(), nullptr, nullptr, -1), NV_NOERROR);
    // The field began as a non-null marker, so null here proves that the effect ran and was given
    // the null pointer.
    EXPECT_EQ(loose->lastSettings, nullptr);
}

// An effect whose renderer set-up failed is not spoiled: the next Render tries again. The first
// half makes it fail without a context, the second repeats the call with one.
TEST(VideoEffectRenderEntry, InitRendererNeedsARenderContextAndIsRetried)
{
    auto fx = MakeEffect<CCountingGpuEffect>(0xE3);
    auto in = Frame(12, 1), out = Frame(12, 1);
    INvVideoFrame* inputs[1] = {in.Get()};
    CNvComPtr<INvEffectSettings> settings;
    fx->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
    {
        CapturedStderr err;
        EXPECT_EQ(fx->Render(inputs, 1, out.Get(), settings.Get(), nullptr, 0), NV_E_NO_RENDER_CONTEXT);
        const QByteArray log = err.Take();
        EXPECT_TRUE(log.contains("ZEBA context is not available! video effect=entry fx")) << log.constData();
        EXPECT_TRUE(log.contains("InitRenderer() failed for video effect entry fx")) << log.constData();
    }
    // This false state is what makes the later Render repeat the set-up.
    EXPECT_FALSE(fx->IsRendererReady());

    VANTREL_REQUIRE_GL();
    RunOnThreadPumpingEvents([&] {
        std::unique_ptr<CZebDevice, DeviceDeleter> device(CZebDevice::Create(ZEB_BACKEND_OPENGL));
        CZebContext* context = CreateRenderContext(device.get());
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(context->MakeCurrent());
        EXPECT_EQ(fx->Render(inputs, 1, out.Get(), settings.Get(), nullptr, 0), NV_NOERROR);
        EXPECT_EQ(fx->Render(inputs, 1, out.Get(), settings.Get(), nullptr, 0), NV_NOERROR);
        // Two renders share one set-up. The failed attempt from the first half is not included, as
        // inits counts successes.
        EXPECT_EQ(fx->inits, 1);
        EXPECT_EQ(fx->renders, 2);
        // Clean-up runs while the context is still current. The context is then released and
        // deleted before the device, which the unique_ptr destroys at the end of the lambda.
        fx->CleanupRenderer();
        EXPECT_EQ(fx->cleanups, 1);
        EXPECT_FALSE(fx->IsRendererReady());
        context->DoneCurrent();
        delete context;
    });
}

// These queries tell a caller what output frame to allocate. They answer from the inputs without
// rendering, so no GL is needed.
TEST(VideoEffectRenderEntry, OutputQueries)
{
    auto fx = MakeEffect<CCountingGpuEffect>(0xE3, 1, 2);
    auto a = Frame(12, 1), b = Frame(13, 1);
    INvVideoFrame* both[2] = {a.Get(), b.Get()};
    INvVideoFrame* eight[1] = {a.Get()};
    CNvComPtr<INvEffectSettings> settings;
    fx->CreateEffectSettings(settings.ReleaseAndGetAddressOf());
    // The answer depends on the whole input list and not just on its first frame: format 13 in
    // second place changes the result from 12 to 13.
    EXPECT_EQ(fx->GetOutputPixelFormat(both, 2, settings.Get(), 0), 13);
    EXPECT_EQ(fx->GetOutputPixelFormat(eight, 1, settings.Get(), 0), 12);

    CapturedStderr err;
    SNvRational par = {0, 0};
    // Bit 1 of 0xE3 demands settings in the queries too, not just in Render.
    EXPECT_EQ(fx->GetOutputPixelAspectRatio(eight, 1, nullptr, 0, &par), NV_E_NULL_POINTER);
    EXPECT_TRUE(err.Take().contains("Effect settings object is missing! video effect=entry fx"));
    // The output takes over the input's pixel aspect ratio. par started as 0/0, so 4/3 must have
    // been written by the call.
    a->SetPar({4, 3});
    EXPECT_EQ(fx->GetOutputPixelAspectRatio(eight, 1, settings.Get(), 0, &par), NV_NOERROR);
    EXPECT_EQ(par.num, 4);
    EXPECT_EQ(par.den, 3);

    // A 16×8 input at square pixels seen from an output at half proxy scale: 8×4.
    a->SetPar({1, 1});
    const SNvRational one = {1, 1}, half = {1, 2}, bad = {0, 1};
    SNvImagePosition pos = {0, 0, 0, 0};
    EXPECT_EQ(fx->GetOutputImagePosition(eight, 1, settings.Get(), 0, &one, &half, &pos), NV_NOERROR);
    EXPECT_EQ(pos.width, 8);
    EXPECT_EQ(pos.height, 4);
    // A scale of 0/1 is refused as an invalid value, while a missing ratio pointer in the next
    // call is a null pointer error.
    EXPECT_EQ(fx->GetOutputImagePosition(eight, 1, settings.Get(), 0, &one, &bad, &pos),
              NV_E_INVALID_ARGUMENT);
    EXPECT_EQ(fx->GetOutputImagePosition(eight, 1, settings.Get(), 0, nullptr, &one, &pos),
              NV_E_NULL_POINTER);

    std::vector<int32_t> formats;
    fx->GetSupportedInputPixelFormats(1, &formats);
    EXPECT_EQ(formats, (std::vector<int32_t>{12, 13}));
    // The effect takes at most two inputs, so index 1 is the last valid one. Index 2 logs a line
    // and empties the list, which still held 12 and 13 from the call before.
    fx->GetSupportedInputPixelFormats(2, &formats);
    EXPECT_TRUE(formats.empty());
    EXPECT_TRUE(err.Take().contains("Input frame index out of bound"));
}

TEST(VideoEffectRenderEntry, CreationContextsAndNamedObjects)
{
    class CDesc : public CTestEffectDesc
    {
    public:
        // MakeEffect adds bit 4, but this descriptor does not, so the effect has to be given a
        // manager.
        explicit CDesc(const CNvByteArray& name) : CTestEffectDesc(name, 0xE3) {}
    };
    INvVideoEffect* made = reinterpret_cast<INvVideoEffect*>(1);
    // The extra parentheses keep the macro from splitting its argument at the comma in the
    // template list.
    EXPECT_EQ((NvCreateBuiltinVideoEffect<CCountingGpuEffect, CDesc>("needs manager", nullptr, 1, &made)),
              NV_E_NULL_POINTER);
    // The marker must have been overwritten with null. A caller of this function can therefore
    // test the pointer after a failure.
    EXPECT_EQ(made, nullptr);

    auto manager = CNvComPtr<CFakeResourceManager>::Adopt(new CFakeResourceManager(0));
    ASSERT_EQ((NvCreateBuiltinVideoEffect<CCountingGpuEffect, CDesc>("made", manager.Get(), 1, &made)),
              NV_NOERROR);
    auto fx = CNvComPtr<INvVideoEffect>::Adopt(made);
    SNvEffectInfo info;
    ASSERT_EQ(fx->GetEffectInfo(&info), NV_NOERROR);
    EXPECT_EQ(info.name, CNvByteArray("made"));
    INvVideoEffectResourceManager* held = nullptr;
    ASSERT_EQ(fx->GetResourceManager(&held), NV_NOERROR);
    EXPECT_EQ(held, static_cast<INvVideoEffectResourceManager*>(manager.Get()));
    // GetResourceManager gave out a reference of its own, which has to be returned by hand because
    // held is a raw pointer. The same goes for QueryInterface below.
    held->Release();
    void* face = nullptr;
    ASSERT_EQ(fx->QueryInterface(IID_INvVideoEffect, &face), NV_NOERROR);
    static_cast<INvVideoEffect*>(face)->Release();

    INvEffectContext* context = reinterpret_cast<INvEffectContext*>(1);
    // 0xE3 has bit 2 clear, so there is no context to make. The output pointer is set to null,
    // unlike a lookup of an unknown name in the registry, which leaves it alone.
    EXPECT_EQ(fx->CreateEffectContext(0, &context), NV_E_NOT_IMPLEMENTED);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(fx->CreateEffectContext(0, nullptr), NV_E_NULL_POINTER);

    auto first = Frame(12, 1), second = Frame(13, 1);
    // A name can be set once: the second call with "sub" is ignored and the first frame stays. The
    // casts choose the path to INvUnknown, and the comparison below uses the same path.
    fx->SetNamedObject("sub", static_cast<INvVideoFrame*>(first.Get()));
    fx->SetNamedObject("sub", static_cast<INvVideoFrame*>(second.Get()));
    INvUnknown* got = nullptr;
    fx->GetNamedObject("sub", &got);
    EXPECT_EQ(got, static_cast<INvUnknown*>(static_cast<INvVideoFrame*>(first.Get())));
    got->Release();
    fx->GetNamedObject("none", &got);
    // got still held the old pointer, so a missing name must write null and not just return.
    EXPECT_EQ(got, nullptr);
}

// A size is scaled by the ratio of input to output aspect and of output to input proxy, and a
// fraction grows to the next whole pixel. Aspect changes the width alone: 16 pixels at 2/1 become
// 32 square ones, while the height stays 8.
TEST(VideoEffectRenderEntry, ConvertImagePositionRoundsOutward)
{
    struct
    {
        SNvImagePosition in;
        SNvRational inPar, inProxy, outPar, outProxy;
        // At half scale 3 pixels are 1.5 and become 2. At 1/8 a single pixel is 0.125 and still
        // becomes 1, so a small image does not vanish.
        SNvImagePosition expected;
    } cases[] = {
        {{16, 8, 0, 0}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {16, 8, 0, 0}},
        {{16, 8, 0, 0}, {2, 1}, {1, 1}, {1, 1}, {1, 1}, {32, 8, 0, 0}},
        {{3, 3, 1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 2}, {2, 2, 1, 0}},
        {{1, 1, 0, 0}, {1, 1}, {1, 1}, {1, 1}, {1, 8}, {1, 1, 0, 0}},
    };
    for (const auto& c : cases) {
        SNvImagePosition out = {};
        NvConvertImagePosition(c.in, c.inPar, c.inProxy, c.outPar, c.outProxy, &out);
        EXPECT_EQ(out, c.expected) << out.width << "x" << out.height << " @" << out.reserved1 << ","
                                   << out.reserved2;
    }
}

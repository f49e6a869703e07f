/*
 * Stands in for the two storyboard sub-effects with one whose drawing is known in advance, so that
 * a test can check both the settings handed to it and the pixels around it. A render or a context
 * update appends a call to one program-wide list, and a render then draws as one program-wide fill
 * says. Both outlive the effects that use them, so a test has to start from an empty list and a
 * default fill, which the positioner's rig sees to when it is constructed. The contexts number
 * themselves and keep a live count, which shows when one is replaced or destroyed. The remaining
 * helpers build input frames and judge a read-back against a wanted picture.
 */
#pragma once
// What the positioner and mask generator tests share: a recording stand-in for the storyboard
// effects (it keeps every value its callers set and fills its output with a chosen colour where
// its input is opaque, or everywhere), a counting context, and a rig that attaches the sub-effects
// by name as the video processor does.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_fast_blur.h"
#include "engine/effects/nv_gpu_compositor.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_resizer.h"
#include "engine/effects/nv_shape_mask.h"
#include "engine/render/abstraction/zeb_context.h"
#include "tests/engine/effects/gpu_image_effect_test_support.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace vantrel::test {

// One render or context update the stand-in saw.
struct SStoryboardCall
{
    std::string effect;
    bool update = false;
    QString file, text, folder;
    bool noBackground = false;
    uint32_t backgroundMenu = 0;
    float background[4] = {};
    bool isCaption = false;
    int64_t current = 0, start = 0, end = 0;
    int32_t hint = 0;
    float gain = 1;
    // The pointers in this struct hold no reference: Record's own reference to the user object
    // ends when Record returns. They serve for comparing identities, not for calls through them.
    INvUnknown* user = nullptr;
    INvEffectContext* context = nullptr;
    // The context's serial number: a new context may take a destroyed one's address, never its serial.
    int contextSerial = 0;
    INvVideoFrame* input = nullptr;
    INvVideoFrame* output = nullptr;
};

// The list has no lock, so rendering and reading it must not happen on two threads at once.
inline std::vector<SStoryboardCall>& StoryboardCalls()
{
    static std::vector<SStoryboardCall> calls;
    return calls;
}

// What the stand-in draws: this premultiplied colour over the whole output, or (when copyInput)
// its input copied.
struct SStoryboardFill
{
    // Goes to the clear unchanged, in the order red, green, blue, alpha; half-transparent red is
    // therefore {0.5, 0, 0, 0.5}.
    float colour[4] = {0, 0, 1, 1};
    bool copyInput = false;
    // Makes the render return NV_E_FAIL after the call is recorded and before the output is
    // touched.
    bool fail = false;
    // Draws the colour over the left `leftColumns` columns only (the rest transparent); -1: all.
    int leftColumns = -1;
};
inline SStoryboardFill& StoryboardFill()
{
    static SStoryboardFill fill;
    return fill;
}

// Rises in a context's constructor and falls in its destructor. Compare it with a value taken
// earlier rather than with 0, since other contexts may be alive.
inline std::atomic<int>& LiveStoryboardContexts()
{
    static std::atomic<int> live{0};
    return live;
}

class CCountingContext : public CNvBaseEffectContext
{
public:
    explicit CCountingContext(INvEffectDescriptor* d) : CNvBaseEffectContext(d), serial(NextSerial())
    {
        ++LiveStoryboardContexts();
    }
    const int serial;
    int resets = 0, cleanups = 0, clears = 0;

protected:
    ~CCountingContext() override { --LiveStoryboardContexts(); }
    // Counts up before returning, so the first serial is 1 and 0 stays free for "not a counting
    // context" in SStoryboardCall.
    static int NextSerial()
    {
        static std::atomic<int> last{0};
        return ++last;
    }
    void ResetState() override { ++resets; }
    void ReleaseResources() override { ++cleanups; }
    void ClearCachedResources() override { ++clears; }
};

class CRecordingStoryboardDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CRecordingStoryboardDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    uint32_t GetEffectFlags() override { return 0x07; }
    NvResult MakeEffectContext(CNvBaseEffectContext** context) override
    {
        *context = new CCountingContext(this);
        return NV_NOERROR;
    }
    // Declares the ids of both kinds in one set, because this class describes "storyboard" as well
    // as "storyboard3d". An id that Record reads has to be declared here with the matching type.
    void DefineParams() override
    {
        DefineStringParam(100, 2, CNvString());
        DefineStringParam(110, 1, CNvString());
        DefineStringParam(120, 2, CNvString());
        DefineStringParam(125, 1, CNvString());
        DefineStringParam(150, 2, CNvString());
        DefineColorParam(200, 0, 0, 0, 1);
        DefineBoolParam(250, false);
        DefineBoolParam(300, false);
        DefineMenuParam(310, 0, 2);
        DefineColorParam(320, 0, 0, 0, 1);
        DefineBoolParam(500, false);
    }
};

class CRecordingStoryboard : public CNvBaseGPUVideoEffect
{
protected:
    // Copies what the settings hold at this moment, as the caller may change them before the test
    // looks. Input and output stay null here; RenderEffect fills them in, so an entry from a
    // context update has neither.
    SStoryboardCall Record(INvEffectSettings* s, INvEffectContext* context)
    {
        SStoryboardCall c;
        c.effect = EffectName().toStdString();
        // The effect's name picks the ids: text, folder and background colour come from 125, 150
        // and 200 for the 3D kind and from 110, 120 and 320 otherwise.
        const bool is3D = c.effect == "storyboard3d";
        c.file = s->GetStringParam(100);
        c.text = s->GetStringParam(is3D ? 125 : 110);
        c.folder = s->GetStringParam(is3D ? 150 : 120);
        c.noBackground = s->GetBoolParam(300);
        c.backgroundMenu = s->GetMenuParam(310);
        s->GetColorParam(is3D ? 200 : 320, c.background);
        c.isCaption = s->GetBoolParam(500);
        s->GetTimes(&c.current, &c.start, &c.end);
        c.hint = s->GetStreamingHint();
        c.gain = s->GetHdrGain();
        CNvComPtr<INvUnknown> user;
        s->GetUserObject(user.ReleaseAndGetAddressOf());
        c.user = user.Get();
        c.context = context;
        // The cast gives null for a null context or one of another class, and the serial then
        // stays 0.
        if (auto* counting = dynamic_cast<CCountingContext*>(context))
            c.contextSerial = counting->serial;
        return c;
    }
    void OnUpdateContext(INvEffectContext* context, INvEffectSettings* settings, void*, uint8_t) override
    {
        SStoryboardCall c = Record(settings, context);
        c.update = true;
        StoryboardCalls().push_back(c);
    }
    // Records first and draws second, so a failing render is in the list too. It reads inputs[0]
    // without looking at the count, so at least one input is needed.
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output, INvEffectSettings* s,
                          INvEffectContext* context, int32_t) override
    {
        SStoryboardCall c = Record(s, context);
        c.input = inputs[0];
        c.output = output;
        StoryboardCalls().push_back(c);
        const SStoryboardFill& fill = StoryboardFill();
        if (fill.fail)
            return NV_E_FAIL;
        if (fill.copyInput) {
            NvCopyGpuVideoFrame(inputs[0], output, ResourceManager());
            return NV_NOERROR;
        }
        SZebClearValue v;
        std::memcpy(v.color, fill.colour, sizeof(v.color));
        CZebTexture* t = output->GetTexture();
        CZebContext* zeb = CZebContext::GetCurrent();
        if (fill.leftColumns < 0)
            return zeb->ClearTexture(t, v, 0, 0, t->Size().width, t->Size().height, 0, 0) ? NV_NOERROR : NV_E_FAIL;
        const SZebClearValue none;
        // The first clear empties the whole output and the second fills columns 0 to leftColumns -
        // 1 at full height: with 3 on a 10-wide output, columns 3 to 9 stay transparent.
        const bool ok = zeb->ClearTexture(t, none, 0, 0, t->Size().width, t->Size().height, 0, 0) &&
                        zeb->ClearTexture(t, v, 0, 0, fill.leftColumns, t->Size().height, 0, 0);
        return ok ? NV_NOERROR : NV_E_FAIL;
    }
};

inline CNvComPtr<INvVideoEffect> RecordingStoryboard(const char* name, INvVideoEffectResourceManager* manager)
{
    CNvComPtr<INvVideoEffect> e;
    EXPECT_EQ(NvMakeVideoEffect(
                  new CRecordingStoryboardDesc(CNvByteArray(name)),
                  []() -> CNvBaseVideoEffect* { return new CRecordingStoryboard(); }, manager, 1,
                  e.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    return e;
}

// A failed creation is reported but does not stop the test, so the returned pointer can be empty.
template <class Factory>
CNvComPtr<INvVideoEffect> MakeEffect(Factory create, const char* name, INvVideoEffectResourceManager* manager)
{
    CNvComPtr<INvVideoEffect> e;
    EXPECT_EQ(create(name, manager, 1, e.ReleaseAndGetAddressOf()), NV_NOERROR);
    return e;
}

// Attaches the named sub-effects the way the video processor does (one instance per name).
inline void AttachSubEffects(INvVideoEffect* parent, INvVideoEffectResourceManager* manager,
                             const std::vector<std::string>& skip = {})
{
    auto skipped = [&](const char* n) {
        for (const std::string& s : skip)
            if (s == n)
                return true;
        return false;
    };
    // Every sub-effect is made, also a skipped one, which is released again with this array; the
    // parent then has no object under that name. The parent looks them up by these exact
    // spellings, with a space or an underscore.
    const std::pair<const char*, CNvComPtr<INvVideoEffect>> subs[] = {
        {"fast blur", MakeEffect(NvCreateFastBlur, "fast blur", manager)},
        {"gpu_resizer", MakeEffect(NvCreateGPUResizer, "gpu_resizer", manager)},
        {"gpu_compositor", MakeEffect(NvCreateGpuCompositor, "gpu_compositor", manager)},
        {"shape mask", MakeEffect(NvCreateShapeMask, "shape mask", manager)},
        {"storyboard", RecordingStoryboard("storyboard", manager)},
        {"storyboard3d", RecordingStoryboard("storyboard3d", manager)},
    };
    for (const auto& s : subs)
        if (!skipped(s.first))
            parent->SetNamedObject(CNvByteArray(s.first), s.second.Get());
}

inline SFrameGeometry Geo(int w, int h, int cx = 0, int cy = 0)
{
    SFrameGeometry g;
    g.width = w;
    g.height = h;
    g.centreX = cx;
    g.centreY = cy;
    return g;
}

// An 8-bit frame holding the picture, or a half-float one holding its copy.
inline CNvComPtr<INvVideoFrame> FrameOf(SGpuEffectRig& rig, const SPicture& p, int32_t format = NV_PIXFMT_GPU_RGBA8,
                                        SFrameGeometry g = SFrameGeometry())
{
    // A geometry whose size differs from the picture's, the default one included, takes the
    // picture's size and keeps its other fields.
    if (g.width != p.width || g.height != p.height) {
        g.width = p.width;
        g.height = p.height;
    }
    auto bytes = GpuFrame(rig.manager.Get(), NV_PIXFMT_GPU_RGBA8, g);
    Upload(rig.context, bytes.Get(), p);
    if (format == NV_PIXFMT_GPU_RGBA8)
        return bytes;
    // The picture passes through the 8-bit frame first, so even a half-float frame holds multiples
    // of 1/255.
    auto f = GpuFrame(rig.manager.Get(), format, g);
    NvCopyGpuVideoFrame(bytes.Get(), f.Get(), rig.manager.Get());
    return f;
}

// Varied colours, every pixel opaque.
inline SPicture Opaque(int w, int h, uint32_t seed)
{
    SPicture p = Varied(w, h, seed);
    for (SRgba& c : p.px) {
        // Takes the colours as premultiplied and divides the alpha out: (0.2, 0.1, 0, 0.5) becomes
        // (0.4, 0.2, 0, 1). Where alpha is 0 the divisor is 1, which avoids 0 / 0.
        const double a = c.a > 0 ? c.a : 1;
        c = {c.r / a, c.g / a, c.b / a, 1};
    }
    return Quantised(p);
}

// Counts each channel out of tolerance but prints the first six only. The negated <= makes a NaN
// count as a failure, since a comparison with NaN is false. The loops follow the size of got, so
// want must be at least as large.
inline int ComparePictures(const SPicture& got, const SPicture& want, double tolerance, const std::string& what)
{
    int failures = 0;
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x)
            for (int ch = 0; ch < 4; ++ch)
                if (!(std::abs(got.at(x, y)[ch] - want.at(x, y)[ch]) <= tolerance) && failures++ < 6)
                    ADD_FAILURE() << what << " pixel (" << x << ", " << y << ") channel " << ch << ": got "
                                  << got.at(x, y)[ch] << " want " << want.at(x, y)[ch];
    return failures;
}

} // namespace vantrel::test

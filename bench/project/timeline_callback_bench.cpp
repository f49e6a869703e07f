// What an engine thread pays per frame to read a timeline's own effects: the timeline callback for
// one frame (the ids in order, then the description and the settings of each) with 50 timeline
// video effects and 20 captions, against the floor of the same work on the same instances taken
// from a vector sorted beforehand (no lock, no sort, no look-up). BM_CallbackOverBaseline runs both
// alternately and reports their ratio (the target is 2 or less).

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/project/nv_app_fx_catalogue.h"
#include "engine/project/nv_app_fx_desc.h"
#include "engine/project/nv_fx_description.h"
#include "engine/project/nv_proj_caption.h"
#include "engine/project/nv_proj_context.h"
#include "engine/project/nv_proj_timeline.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

// Together with kCaptionCount this makes 70 entries per frame, the number that the end checks and
// the items-processed figures count on.
constexpr int kEffectCount = 50;
constexpr int kCaptionCount = 20;
// Both DefineParams below loop to this bound with the same formula for the ids, 100 to 1200, so
// the named parameters and the engine's parameters stay paired. Change the formula in one and the
// other has to follow.
constexpr int kParamCount = 12;

class CBenchEffectDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CBenchEffectDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    uint32_t GetEffectFlags() override { return 0xE3; }
    void DefineParams() override
    {
        // 0.5 matters beyond this class: BM_TimelineCallbackFrame takes a reading of 0.5 on id 100
        // as a sign that no effect's settings were filled in.
        for (int i = 0; i < kParamCount; ++i)
            DefineFloatParam(100 * (i + 1), 0.5, 0.0, 1000.0);
        DefineBoolParam(5000, false);
    }
};

class CBenchAppFxDesc : public CNvAppFxDesc
{
public:
    explicit CBenchAppFxDesc(const CNvString& name) : m_name(name) {}
    CNvString GetName() const override { return m_name; }
    bool IsVideoFx() const override { return true; }

protected:
    void DefineParams() override
    {
        // Gives each engine id a name, "Param 0" for 100 up to "Param 11" for 1200. The setup sets
        // values through these names, while the final check reads by id.
        for (int i = 0; i < kParamCount; ++i)
            DefineParam("Param " + CNvByteArray::number(i), "", 100 * (i + 1));
        DefineParam("Is Caption", "", 5000);
    }

private:
    CNvString m_name;
};

class CBenchCatalogue : public INvAppFxCatalogue
{
public:
    void ListVideoAppFxNames(CNvList<CNvByteArray>* names) override { *names << "Bench Fx" << "Storyboard"; }
    void ListAudioAppFxNames(CNvList<CNvByteArray>*) override {}
    // Whatever the name, the result has the same parameters. The engine descriptor is initialised
    // before Init receives it, and the local pointer drops its own reference on return; the
    // description itself goes to the caller as a plain pointer.
    CNvAppFxDesc* CreateVideoAppFxDesc(const CNvByteArray& name) override
    {
        auto engine = CNvComPtr<CBenchEffectDesc>::Adopt(new CBenchEffectDesc(name));
        engine->Initialize(true);
        auto* desc = new CBenchAppFxDesc(CNvString::fromUtf8(name));
        desc->Init(engine.Get());
        return desc;
    }
    CNvAppFxDesc* CreateAudioAppFxDesc(const CNvByteArray&) override { return nullptr; }
    NvResult CreateVideoEffectDescriptor(const CNvByteArray&, INvEffectDescriptor**) override { return -1; }
};

// The caption part is the caption layer's business; the callback never calls it.
class CBenchCaption : public CNvProjCaption
{
public:
    void SetVideoResolution(const SNvVideoResolution&) override {}
    void RefreshDescription() override {}
    void OnTimeRangeChanged(int64_t) override {}
    bool IsModular() const override { return false; }
    // The role is the one value this stub remembers. Its other setters ignore their argument and
    // its other getters return constants.
    int32_t GetThemeRole() const override { return m_role; }
    void SetThemeRole(int32_t role) override { m_role = role; }
    int32_t GetStyleSource() const override { return 0; }
    CNvString GetFontFamily() const override { return CNvString(); }
    void SetFontFamily(const CNvString&) override {}
    CNvString GetText() const override { return CNvString(); }
    void SetText(const CNvString&) override {}
    void GetTextColor(float color[4]) const override { color[0] = color[1] = color[2] = color[3] = 1; }
    void SetTextColor(const float[4]) override {}
    float GetFontSize() const override { return 0; }
    void SetFontSize(float) override {}

private:
    int32_t m_role = 0;
};

// Matches the factory signature that NvSetProjCaptionFactory takes and ignores every argument. The
// new caption belongs to the caller, as no pointer to it is kept here.
CNvProjCaption* MakeCaption(CNvAppFxInstance*, const CNvString&, bool, bool, int32_t, INvProjCaptionHost*)
{
    return new CBenchCaption();
}

struct SBenchTimeline
{
    // Declared first so that it is destroyed last: members go in reverse order, so the catalogue
    // outlives the context, the timeline and the instances built from it.
    CBenchCatalogue catalogue;
    std::unique_ptr<CNvProjContext> context;
    CNvComPtr<CNvProjTimeline> timeline;
    CNvComPtr<INvEffectSettings> settings;
    // The baseline's input: the same instances in the order the callback reports them.
    std::vector<CNvComPtr<CNvAppFxInstance>> sorted;

    SBenchTimeline()
    {
        // The catalogue and the caption factory are process-wide hooks. They are set before the
        // context and the effects are built and cleared at the end of this constructor, so the
        // measured frames run without them.
        NvSetAppFxCatalogue(&catalogue);
        NvSetProjCaptionFactory(&MakeCaption);
        context = std::make_unique<CNvProjContext>(nullptr);
        CNvProjTimeline* t = nullptr;
        context->CreateTimeline({1920, 1080, 1, 1, 1, 1, 0}, {25, 1}, {44100, 0, 2}, nullptr, &t, 0);
        timeline = CNvComPtr<CNvProjTimeline>::Adopt(t);
        CNvProjVideoTrack* track = nullptr;
        t->AppendVideoTrack(&track);
        // Long enough for everything placed below: the last effect is added at 49,000,000 and the
        // last caption at 38,000,000.
        track->SetTrackLength(600000000);
        track->Release();
        for (int i = 0; i < kEffectCount; ++i) {
            CNvProjTimelineVideoFx* fx = nullptr;
            t->AddBuiltinTimelineVideoFx(int64_t(i) * 1000000, 10000000, "Bench Fx", &fx);
            // The values cycle through 0, 2, 4, 1, 3, so the effects are not added in z order and
            // ten of them share each value. That gives the ordering real work, ties included.
            fx->SetZValue(float((i * 7) % 5));
            // Sets every second parameter, six of twelve, and leaves the others at their defaults.
            // "Param 0", which is id 100, receives i, a whole number from 0 to 49 and so never
            // 0.5.
            for (int p = 0; p < kParamCount; p += 2)
                fx->GetInstance()->SetParamFloat("Param " + CNvByteArray::number(p), i + p);
            fx->Release();
        }
        for (int i = 0; i < kCaptionCount; ++i) {
            CNvProjTimelineCaption* caption = nullptr;
            t->AddTimelineCaption("caption", int64_t(i) * 2000000, 1000000, 1, &caption);
            caption->Release();
        }
        CNvVector<int64_t> ids;
        // The order comes from the timeline itself, so the baseline vector matches the callback's
        // order without repeating its sorting rule here. Each stored pointer also holds a
        // reference to its instance.
        t->GetFxIds(&ids);
        for (int64_t id : ids) {
            SNvFxDescription d;
            t->GetFxDescription(id, &d);
            sorted.push_back(d.instance);
        }
        INvEffectSettings* raw = nullptr;
        // One settings object is created up front and refilled for every effect and caption in
        // both frames, so creating settings is not part of either time.
        context->GetVideoAppFxDesc("Bench Fx")->EngineDescriptor()->CreateEffectSettings(&raw);
        settings = CNvComPtr<INvEffectSettings>::Adopt(raw);
        NvSetProjCaptionFactory(nullptr);
        NvSetAppFxCatalogue(nullptr);
    }
    ~SBenchTimeline()
    {
        // The instance references are dropped before the timeline is removed. The timeline pointer
        // still holds its own reference during that call and lets go of it afterwards, ahead of
        // the context.
        sorted.clear();
        context->RemoveTimeline(timeline.Get());
    }

    // One frame through the callback; the number of effects described and filled.
    int CallbackFrame(CNvVector<int64_t>* ids)
    {
        // The caller lends the vector so that it can serve every frame. It is emptied first so
        // that ids from the previous frame cannot be counted again.
        ids->clear();
        timeline->GetFxIds(ids);
        int done = 0;
        for (int64_t id : *ids) {
            SNvFxDescription d;
            // Settings are filled only when the description succeeded, and an entry counts only
            // when both did. A frame that returns 70 has therefore handled every entry.
            if (timeline->GetFxDescription(id, &d) && timeline->FillFxSettings(id, settings.Get()))
                ++done;
        }
        return done;
    }

    // The same description and settings work straight from the sorted vector.
    int BaselineFrame()
    {
        int done = 0;
        for (const CNvComPtr<CNvAppFxInstance>& instance : sorted) {
            // Built and destroyed for each entry, as in CallbackFrame, so that taking and dropping
            // its references weighs on both sides of the comparison.
            SNvFxDescription d;
            INvEffectDescriptor* descriptor = nullptr;
            instance->GetDesc()->GetEffectDescriptor(&descriptor);
            d.descriptor = CNvComPtr<INvEffectDescriptor>::Adopt(descriptor);
            CNvByteArray name;
            instance->GetDesc()->GetEffectName(&name);
            d.name = CNvString::fromUtf8(name);
            d.instance = instance;
            instance->FillEffectSettings(settings.Get());
            // Counts without a condition, so the result is simply the size of the vector. The
            // check on it shows that the setup found all 70 entries.
            ++done;
        }
        return done;
    }
};

void BM_TimelineCallbackFrame(benchmark::State& state)
{
    SBenchTimeline bench;
    CNvVector<int64_t> ids;
    int done = 0;
    for (auto _ : state)
        done = bench.CallbackFrame(&ids);
    // done holds the count of the last frame. The second test reads the shared settings object,
    // which keeps what the last fills wrote to it.
    if (done != kEffectCount + kCaptionCount || bench.settings->GetFloatParam(100) == 0.5)
        state.SkipWithError("the callback did not describe and fill every effect");
    state.SetItemsProcessed(state.iterations() * (kEffectCount + kCaptionCount));
}
BENCHMARK(BM_TimelineCallbackFrame);

void BM_PlainVectorFrame(benchmark::State& state)
{
    SBenchTimeline bench;
    int done = 0;
    for (auto _ : state)
        done = bench.BaselineFrame();
    if (done != kEffectCount + kCaptionCount)
        state.SkipWithError("the baseline did not fill every effect");
    state.SetItemsProcessed(state.iterations() * (kEffectCount + kCaptionCount));
}
BENCHMARK(BM_PlainVectorFrame);

// Running both frames in every iteration exposes them to the same changes in clock speed and
// machine load, which two separate benchmarks would not share.
void BM_CallbackOverBaseline(benchmark::State& state)
{
    SBenchTimeline bench;
    CNvVector<int64_t> ids;
    std::chrono::nanoseconds callback{0};
    std::chrono::nanoseconds baseline{0};
    int done = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // The callback adds its count and the baseline takes its own away: 70 - 70 leaves 0 after
        // each iteration, and any frame that skips an entry leaves a difference.
        done += bench.CallbackFrame(&ids);
        const auto t1 = std::chrono::steady_clock::now();
        done -= bench.BaselineFrame();
        const auto t2 = std::chrono::steady_clock::now();
        callback += t1 - t0;
        baseline += t2 - t1;
    }
    if (done != 0 || baseline.count() == 0)
        state.SkipWithError("the two frames did different work");
    // A ratio of the summed times, not a mean of ratios per frame: 1,400,000 ns over 1,000,000 ns
    // gives 1.4. SkipWithError does not leave the function, so the divisor is held at 1 or more.
    state.counters["ratio"] = double(callback.count()) / double(std::max<int64_t>(baseline.count(), 1));
}
BENCHMARK(BM_CallbackOverBaseline);

} // namespace

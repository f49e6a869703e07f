/*
 * Exercises track filters kept in an ordered, linked track effect list, then clip video and audio
 * effects that have no owning clip. Each test starts with one video track and an empty list for
 * it; filters from NewFilter join only through NvTrackFxListAdd. CheckList compares the same data
 * three ways: the ordered entries, the links held by each filter, and the walk by first and next.
 * The custom audio tests build their own engine description, whose counters show how many contexts
 * were made and how often a renderer was asked for.
 */
#include "engine/project/nv_custom_audio_effect_context.h"
#include "engine/project/nv_proj_clip_filter.h"
#include "engine/project/nv_proj_track_filter.h"
#include "tests/engine/project/test_project_fakes.h"

#include <limits>
#include <random>

using namespace vantrel::test;

namespace {

// Times are in microseconds, so `5 * kSecond - 1` is the last instant before 5 s.
constexpr int64_t kSecond = 1000000;

// Writes each hook call down as text, so a test can compare which hooks ran, in what order and
// with what argument.
class CHookedTrackFilter : public CNvProjTrackFilter
{
public:
    CHookedTrackFilter(CNvProjTrack* track, CNvAppFxInstance* instance, CNvProjContext* context)
        : CNvProjTrackFilter(track, 0, instance, context, NV_PROJ_OBJECT_TRACK_CAPTION)
    {
    }
    void OnRangeChanged() override { events << "range"; }
    void OnInPointChanged(int64_t t) override { events << QString("in %1").arg(t); }
    void OnOutPointChanged(int64_t t) override { events << QString("out %1").arg(t); }
    void OnMoved(int64_t d) override { events << QString("moved %1").arg(d); }
    // Setting the range in NewFilter and adding to a list leave this empty:
    // RangeEditsClampAndCallHooks compares it without clearing it first.
    QStringList events;
};

class EffectObjectsTest : public ProjectTest
{
protected:
    void SetUp() override
    {
        ProjectTest::SetUp();
        t = MakeTimeline();
        CNvProjVideoTrack* made = nullptr;
        t->AppendVideoTrack(&made);
        // AppendVideoTrack hands over a reference through its out parameter; adopting takes that
        // one over instead of adding a second.
        track = CNvComPtr<CNvProjVideoTrack>::Adopt(made);
        list = NvTrackFxListCreate(track.Get());
    }
    void TearDown() override
    {
        // The list was created with the track's raw pointer, so it goes first, while the track is
        // still held, and both go before the base fixture is torn down.
        NvTrackFxListDestroy(list);
        track.Reset();
        ProjectTest::TearDown();
    }

    // The filter comes back ranged but in no list, and the caller's pointer keeps it alive after a
    // list has let it go.
    CNvComPtr<CHookedTrackFilter> NewFilter(int64_t in, int64_t out)
    {
        CNvComPtr<CNvAppFxInstance> instance =
            CNvComPtr<CNvAppFxInstance>::Adopt(Context()->CreateVideoAppFxInstance("Test Fx"));
        auto f = CNvComPtr<CHookedTrackFilter>::Adopt(new CHookedTrackFilter(track.Get(), instance.Get(), Context()));
        f->SetRange(in, out);
        return f;
    }

    // The whole list: keys in order and equal to each object's in point, links mutual and matching.
    void CheckList()
    {
        const auto& entries = list->entries.Entries();
        CNvProjTrackFilter* previous = nullptr;
        // Starting from the lowest value lets the first entry pass whatever its key is.
        int64_t lastKey = std::numeric_limits<int64_t>::min();
        size_t count = 0;
        for (auto it = entries.begin(); it != entries.end(); ++it, ++count) {
            CNvProjTrackFilter* f = it->second.Get();
            // Equal keys are allowed, only a falling key is an error. A failed ASSERT returns from
            // this helper alone, so a looping caller has to look at HasFatalFailure itself.
            ASSERT_GE(it->first, lastKey);
            lastKey = it->first;
            EXPECT_EQ(it->first, f->GetInPoint());
            // The link names the container it belongs to, which is how a filter of this list is
            // told from one of another list.
            EXPECT_EQ(f->Links().list, &list->entries);
            EXPECT_EQ(f->Links().previous, previous);
            // The previous link was checked just above; this is the other direction, so a
            // one-sided relink shows up here.
            if (previous) {
                EXPECT_EQ(previous->Links().next, f);
            }
            previous = f;
        }
        // The last entry must not point on to a removed filter. An empty list has nothing to
        // check.
        if (previous) {
            EXPECT_EQ(previous->Links().next, nullptr);
        }
        // Walking with the list operations visits the same objects.
        size_t walked = 0;
        for (CNvProjTrackFilter* f = NvTrackFxListFirst(list); f; f = NvTrackFxListNext(list, f))
            ++walked;
        EXPECT_EQ(walked, count);
    }

    CNvProjTimeline* t = nullptr;
    CNvComPtr<CNvProjVideoTrack> track;
    SNvTrackFxList* list = nullptr;
};

} // namespace

// Makes 400 random edits and checks the whole list after each one. The generator has a fixed seed,
// so a failing step comes back on every run.
TEST_F(EffectObjectsTest, ListStaysOrderedAndLinkedThroughEdits)
{
    std::mt19937 random(12);
    // Removed filters stay in here too, so later steps also edit, move and remove filters that are
    // detached, and the list must not change its order or links for them.
    CNvList<CNvComPtr<CHookedTrackFilter>> all;
    for (int step = 0; step < 400; ++step) {
        // 0 adds, 1 to 3 edit the range, 4 removes. While there is no filter yet, every draw adds
        // one.
        const int op = int(random() % 5);
        if (op == 0 || all.isEmpty()) {
            // In points fall on half seconds from 0 to 9.5 s. With only 20 possible values,
            // filters often share a key.
            const int64_t in = int64_t(random() % 20) * kSecond / 2;
            auto f = NewFilter(in, in + kSecond);
            ASSERT_TRUE(NvTrackFxListAdd(list, f.Get()));
            all.append(f);
        } else {
            CHookedTrackFilter* f = all.at(int(random() % all.size())).Get();
            // Ranges from -1 s to 10.5 s in half seconds. It is a time for the two point edits but
            // a distance for the move, and the negative values reach the clamping at 0.
            const int64_t t = int64_t(random() % 24) * kSecond / 2 - kSecond;
            switch (op) {
            case 1:
                f->ChangeInPoint(t);
                break;
            case 2:
                f->ChangeOutPoint(t);
                break;
            case 3:
                f->MovePosition(t);
                break;
            default: {
                // Read before the removal, which takes the filter out of the chain and with it the
                // answer to compare against.
                CNvProjTrackFilter* expectedNext = f->Links().next;
                const bool listed = f->Links().list != nullptr;
                // A filter removed in an earlier step is in no list: removing it again returns
                // null and it stays detached.
                EXPECT_EQ(NvTrackFxListRemove(list, f), listed ? expectedNext : nullptr);
                EXPECT_TRUE(f->IsDetached());
                break;
            }
            }
        }
        CheckList();
        // Stops at the first broken step, as later steps would only report the same damage again.
        if (HasFatalFailure())
            return;
    }
}

// Filters that come to share an in point are ordered by when they reached it, not by when they
// were made or added.
TEST_F(EffectObjectsTest, EqualKeysKeepArrivalOrder)
{
    auto a = NewFilter(0, kSecond);
    auto b = NewFilter(2 * kSecond, 3 * kSecond);
    auto c = NewFilter(4 * kSecond, 5 * kSecond);
    for (auto* f : {a.Get(), b.Get(), c.Get()})
        ASSERT_TRUE(NvTrackFxListAdd(list, f));
    c->MovePosition(-2 * kSecond); // reaches 2 s after b
    a->MovePosition(2 * kSecond);  // reaches 2 s after c
    // The filters were added as a, b, c, but b was at 2 s first, c arrived from 4 s and a came
    // last from 0, so the order is b, c, a.
    EXPECT_EQ(NvTrackFxListFirst(list), b.Get());
    EXPECT_EQ(NvTrackFxListNext(list, b.Get()), c.Get());
    EXPECT_EQ(NvTrackFxListNext(list, c.Get()), a.Get());
    CheckList();
    EXPECT_FALSE(NvTrackFxListAdd(list, a.Get())) << "already listed";
    EXPECT_FALSE(NvTrackFxListAdd(list, nullptr));
    // A second list for the same track: belonging is decided by the list, not by the track.
    SNvTrackFxList* other = NvTrackFxListCreate(track.Get());
    EXPECT_FALSE(NvTrackFxListAdd(other, b.Get()));
    EXPECT_EQ(NvTrackFxListNext(other, b.Get()), nullptr) << "an object of another list";
    EXPECT_EQ(NvTrackFxListRemove(other, b.Get()), nullptr);
    // Removing from the wrong list returns null, just as removing a last entry does, so this tells
    // that b was really left alone.
    EXPECT_FALSE(b->IsDetached());
    NvTrackFxListDestroy(other);
}

// A filter covers its in point but not its out point, and one with an open end covers up to the
// track length.
TEST_F(EffectObjectsTest, CollectCoversInToOut)
{
    auto a = NewFilter(2 * kSecond, 5 * kSecond);
    auto b = NewFilter(4 * kSecond, std::numeric_limits<int64_t>::min()); // to the track's end
    NvTrackFxListAdd(list, a.Get());
    NvTrackFxListAdd(list, b.Get());
    // Without this length b would have no end to test against: its own out point is only the
    // open-end marker.
    track->SetTrackLength(8 * kSecond);
    auto at = [&](int64_t time) {
        CNvVector<CNvProjTrackFilter*> out;
        NvTrackFxListCollectAt(list, time, &out);
        return out;
    };
    EXPECT_TRUE(at(kSecond).isEmpty());
    EXPECT_EQ(at(2 * kSecond), CNvVector<CNvProjTrackFilter*>{a.Get()});
    // Results follow the list order, a from 2 s before b from 4 s. The outer parentheses keep the
    // macro from splitting the braces at the comma.
    EXPECT_EQ(at(4 * kSecond), (CNvVector<CNvProjTrackFilter*>{a.Get(), b.Get()}));
    EXPECT_EQ(at(5 * kSecond), CNvVector<CNvProjTrackFilter*>{b.Get()}) << "the out point is not covered";
    EXPECT_EQ(at(8 * kSecond - 1), CNvVector<CNvProjTrackFilter*>{b.Get()});
    EXPECT_TRUE(at(8 * kSecond).isEmpty());
}

// A point edit returns the value really set, which may differ from the one asked for, and hooks
// run only when something changed.
TEST_F(EffectObjectsTest, RangeEditsClampAndCallHooks)
{
    auto f = NewFilter(3 * kSecond, 5 * kSecond);
    NvTrackFxListAdd(list, f.Get());
    // The in point has to stay below the out point, so 6 s becomes 4999999, one microsecond before
    // 5 s.
    EXPECT_EQ(f->ChangeInPoint(6 * kSecond), 5 * kSecond - 1);
    EXPECT_EQ(f->ChangeInPoint(-1), 0);
    // The general range hook comes before the specific one, and the specific one gets the clamped
    // value, not the requested one.
    EXPECT_EQ(f->events, (QStringList{"range", QString("in %1").arg(5 * kSecond - 1), "range", "in 0"}));
    f->events.clear();
    EXPECT_EQ(f->ChangeInPoint(0), 0);
    EXPECT_EQ(f->ChangeOutPoint(5 * kSecond), 5 * kSecond);
    EXPECT_TRUE(f->events.isEmpty()) << "unchanged values call no hook";
    f->ChangeInPoint(3 * kSecond);
    f->events.clear();
    // The mirrored limit: with the in point at 3 s, an out point of 0 becomes 3000001, so the
    // range is never empty.
    EXPECT_EQ(f->ChangeOutPoint(0), 3 * kSecond + 1);
    f->ChangeOutPoint(5 * kSecond);
    f->events.clear();
    // The in point is at 3 s, so only 3 of the 10 s can be moved back. The hook reports the
    // distance applied, -3 s.
    f->MovePosition(-10 * kSecond);
    EXPECT_EQ(f->GetInPoint(), 0);
    EXPECT_EQ(f->events, (QStringList{"range", QString("moved %1").arg(-3 * kSecond)}));
    f->events.clear();
    f->MovePosition(0);
    EXPECT_TRUE(f->events.isEmpty());
    // NaN compares unequal to everything, itself included, so reading back 0 proves that it was
    // not stored.
    f->SetZValue(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(f->GetZValue(), 0.0f);
    f->SetZValue(2.5f);
    EXPECT_EQ(f->GetZValue(), 2.5f);
    EXPECT_TRUE(f->IsClipAffinityEnabled());
    f->SetClipAffinityEnabled(false);
    EXPECT_FALSE(f->IsClipAffinityEnabled());
    CheckList();
}

// Removing an entry detaches the filter, which then has no track or instance, and clearing does
// the same for what is left, provided that the list has a track.
TEST_F(EffectObjectsTest, RemoveAndClearDetachWithTheTimelinesContext)
{
    auto a = NewFilter(0, kSecond);
    auto b = NewFilter(kSecond, 2 * kSecond);
    auto c = NewFilter(2 * kSecond, 3 * kSecond);
    for (auto* f : {a.Get(), b.Get(), c.Get()})
        NvTrackFxListAdd(list, f);
    EXPECT_EQ(NvTrackFxListRemove(list, b.Get()), c.Get());
    EXPECT_TRUE(b->IsDetached());
    EXPECT_EQ(b->GetTrack(), nullptr);
    EXPECT_EQ(b->GetInstance(), nullptr);
    EXPECT_EQ(b->GetFxName(), CNvString());
    // One removal so far, one detach seen by the host.
    EXPECT_EQ(host.detached.size(), 1);
    EXPECT_EQ(NvTrackFxListRemove(list, c.Get()), nullptr) << "the last entry has no next";
    EXPECT_EQ(NvTrackFxListRemove(list, nullptr), nullptr);
    CheckList();

    // A track that left its timeline keeps its entries on clear.
    SNvTrackFxList* orphan = NvTrackFxListCreate(nullptr);
    auto d = NewFilter(0, kSecond);
    NvTrackFxListAdd(orphan, d.Get());
    NvTrackFxListClear(orphan);
    EXPECT_EQ(NvTrackFxListFirst(orphan), d.Get());
    EXPECT_FALSE(d->IsDetached());
    NvTrackFxListDestroy(orphan);
    // Destroying the list still unlinks its filters, so d keeps no pointer to a list that is gone.
    EXPECT_EQ(d->Links().list, nullptr);
    // The clear did not detach d, so the test does it by hand.
    d->Detach(nullptr);

    NvTrackFxListClear(list);
    EXPECT_TRUE(a->IsDetached());
    EXPECT_EQ(NvTrackFxListFirst(list), nullptr);
}

namespace {

// A "Storyboard" or "Storyboard 3D" clip effect from a package, with a two-entry aspect table.
CNvComPtr<CNvProjVideoFx> PackagedClipFx(CNvProjContext* context, const char* name)
{
    // The effect gets no owner, which is why its index and out point read -1. The parameter is set
    // before the effect is made, and index 2 is added twice to show that the first entry wins.
    CNvComPtr<CNvAppFxInstance> instance = CNvComPtr<CNvAppFxInstance>::Adopt(context->CreateVideoAppFxInstance(name));
    instance->SetParamString("Description File", "/packages/fx/1.xml");
    auto fx = CNvComPtr<CNvProjVideoFx>::Adopt(new CNvProjVideoFx(nullptr, NV_CLIP_FX_PACKAGED, instance.Get(), context));
    fx->SetPackageId("sb2");
    fx->AddAspectDescription(1, "/table/1v1.xml");
    fx->AddAspectDescription(2, "/table/9v16.xml");
    fx->AddAspectDescription(2, "/table/ignored.xml");
    return fx;
}

} // namespace

TEST_F(EffectObjectsTest, AspectDescriptionOfPackagedClipEffects)
{
    auto storyboard = PackagedClipFx(Context(), "Storyboard");
    auto storyboard3d = PackagedClipFx(Context(), "Storyboard 3D");
    EXPECT_EQ(storyboard->GetKind(), NV_PROJ_OBJECT_CLIP_VIDEO_FX);
    EXPECT_FALSE(storyboard->IsAudioFx());
    EXPECT_EQ(storyboard->GetIndex(), -1);
    EXPECT_EQ(storyboard->GetOutPoint(), -1);

    // The new ratio replaces the file name in the path, 1.xml by 4.xml, for "Storyboard" only;
    // "Storyboard 3D" keeps its path until a table entry is selected.
    storyboard->UpdateAspectRatio(4);
    storyboard3d->UpdateAspectRatio(4);
    EXPECT_EQ(storyboard->GetInstance()->GetParamString("Description File"), CNvString("/packages/fx/4.xml"));
    EXPECT_EQ(storyboard3d->GetInstance()->GetParamString("Description File"), CNvString("/packages/fx/1.xml"));

    storyboard3d->SelectAspectDescription(2);
    EXPECT_EQ(storyboard3d->GetInstance()->GetParamString("Description File"), CNvString("/table/9v16.xml"));
    EXPECT_EQ(storyboard3d->GetSelectedAspectIndex(), 2);
    // Changed behind the effect's back, so that a second write by the next selection would be
    // visible.
    storyboard3d->GetInstance()->SetParamString("Description File", "/elsewhere.xml");
    storyboard3d->SelectAspectDescription(2);
    EXPECT_EQ(storyboard3d->GetInstance()->GetParamString("Description File"), CNvString("/elsewhere.xml"))
        << "the selected index is not applied again";
    storyboard3d->SelectAspectDescription(7);
    EXPECT_EQ(storyboard3d->GetSelectedAspectIndex(), 2) << "an index outside the table changes nothing";
    // A table entry also replaces a path that UpdateAspectRatio has already rewritten.
    storyboard->SelectAspectDescription(1);
    EXPECT_EQ(storyboard->GetInstance()->GetParamString("Description File"), CNvString("/table/1v1.xml"));

    // Built-in effects keep their parameters.
    CNvComPtr<CNvAppFxInstance> instance =
        CNvComPtr<CNvAppFxInstance>::Adopt(Context()->CreateVideoAppFxInstance("Storyboard"));
    // Same instance name as the packaged effect above, so only the built-in kind can explain why
    // the path stays.
    instance->SetParamString("Description File", "/mine.xml");
    auto builtin = CNvComPtr<CNvProjVideoFx>::Adopt(new CNvProjVideoFx(nullptr, NV_CLIP_FX_BUILTIN, instance.Get(), Context()));
    builtin->AddAspectDescription(1, "/table/1v1.xml");
    builtin->UpdateAspectRatio(4);
    builtin->SelectAspectDescription(1);
    EXPECT_EQ(instance->GetParamString("Description File"), CNvString("/mine.xml"));
    EXPECT_EQ(builtin->GetBuiltinFxName(), CNvString("Storyboard"));

    for (auto* fx : {storyboard.Get(), storyboard3d.Get(), builtin.Get()})
        fx->Detach(nullptr);
    EXPECT_EQ(builtin->GetBuiltinFxName(), CNvString());
}

namespace {

// Counts cleanups. Render and Flush report success without writing any output, as these tests play
// no audio.
class CCountingRenderer : public CNvLightUnknown, public INvCustomAudioEffectRenderer
{
public:
    NV_DECLARE_IUNKNOWN
    void GetSupportedSampleFormats(CNvVector<int32_t>*) override {}
    NvResult Render(INvAudioSamples**, int32_t, uint32_t, INvAudioSamples**, INvAudioSamplesAllocator*, int64_t,
                    int64_t, int64_t) override
    {
        return NV_NOERROR;
    }
    NvResult Flush(INvAudioSamplesAllocator*, int32_t, INvAudioSamples**) override { return NV_NOERROR; }
    void Cleanup() override { ++cleanups; }
    int cleanups = 0;
};

// Holds a renderer for the engine effect and counts the requests for it in a counter owned by the
// engine description, which therefore has to outlive the context.
class CCustomAudioContext : public CNvBaseEffectContext, public INvCustomAudioEffectContext
{
public:
    NV_DECLARE_IUNKNOWN
    CCustomAudioContext(INvEffectDescriptor* d, int* rendererRequests)
        : CNvBaseEffectContext(d), m_rendererRequests(rendererRequests)
    {
    }
    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override
    {
        // The class has two bases, so the cast picks the part of the object that matches the
        // requested interface; other ids go to the base.
        if (iid == IID_INvCustomAudioEffectContext)
            return GetInterface(static_cast<INvCustomAudioEffectContext*>(this), out);
        return CNvBaseEffectContext::NonDelegatingQueryInterface(iid, out);
    }
    // Built from the raw pointer rather than adopted, so the context takes a reference of its own
    // and the caller keeps his.
    void SetRenderer(INvCustomAudioEffectRenderer* renderer) override { m_renderer = CNvComPtr<INvCustomAudioEffectRenderer>(renderer); }
    void GetRenderer(INvCustomAudioEffectRenderer** renderer) override
    {
        ++*m_rendererRequests;
        // Detaching the copy hands its reference to the caller, who must release it, while
        // m_renderer keeps its own. With no renderer set the caller gets null.
        CNvComPtr<INvCustomAudioEffectRenderer> copy = m_renderer;
        *renderer = copy.Detach();
    }

private:
    int* m_rendererRequests;
    CNvComPtr<INvCustomAudioEffectRenderer> m_renderer;
};

// Counts the contexts it makes and passes them the address of its request counter.
class CCustomAudioEngineDesc : public CCatalogueEngineDesc
{
public:
    CCustomAudioEngineDesc() : CCatalogueEngineDesc("custom_audio_effect", 0x03) {}
    int contexts = 0;
    int rendererRequests = 0;

protected:
    NvResult MakeEffectContext(CNvBaseEffectContext** context) override
    {
        ++contexts;
        *context = new CCustomAudioContext(this, &rendererRequests);
        return NV_NOERROR;
    }
};

// Ties an effect description to the counting engine description. Members are destroyed in reverse
// order, so desc lets go before engine does.
struct SCustomAudio
{
    CNvComPtr<CCustomAudioEngineDesc> engine = CNvComPtr<CCustomAudioEngineDesc>::Adopt(new CCustomAudioEngineDesc());
    CNvComPtr<CNamedTestAppFxDesc> desc;
    SCustomAudio()
    {
        // The engine description is set up before desc is initialized from it.
        engine->Initialize(false);
        desc = CNvComPtr<CNamedTestAppFxDesc>::Adopt(new CNamedTestAppFxDesc("custom_audio_effect", false));
        desc->Init(engine.Get());
    }
};

} // namespace

TEST_F(EffectObjectsTest, CustomAudioRendererReleasedOnceWhenItsEffectLeaves)
{
    SCustomAudio custom;
    auto renderer = CNvComPtr<CCountingRenderer>::Adopt(new CCountingRenderer());
    CNvComPtr<CNvAppFxInstance> instance = CNvComPtr<CNvAppFxInstance>::Adopt(custom.desc->CreateInstance());
    INvEffectContext* context = nullptr;
    // Makes the only engine effect of this test and returns a reference, which is given back at
    // the end.
    instance->GetEffectInstance(&context, true);
    ASSERT_NE(context, nullptr);
    void* face = nullptr;
    ASSERT_EQ(context->QueryInterface(IID_INvCustomAudioEffectContext, &face), NV_NOERROR);
    // `face` is a void pointer, so it may only be cast to the exact interface that was queried.
    static_cast<INvCustomAudioEffectContext*>(face)->SetRenderer(renderer.Get());
    static_cast<INvCustomAudioEffectContext*>(face)->Release();

    auto fx = CNvComPtr<CNvProjAudioFx>::Adopt(new CNvProjAudioFx(nullptr, instance.Get(), Context()));
    EXPECT_EQ(fx->GetKind(), NV_PROJ_OBJECT_CLIP_AUDIO_FX);
    EXPECT_TRUE(fx->IsAudioFx());
    EXPECT_EQ(fx->GetBuiltinFxName(), CNvString("custom_audio_effect"));
    // Taken with the renderer already set, so the detach below has to bring the count back to
    // exactly this value.
    const int32_t rendererRefs = renderer->RefCount();
    fx->Detach(nullptr);
    EXPECT_EQ(renderer->cleanups, 1);
    fx->Detach(nullptr);
    EXPECT_EQ(renderer->cleanups, 1) << "once";
    EXPECT_EQ(renderer->RefCount(), rendererRefs) << "every reference taken is given back";
    // The detach used the engine effect that was there and made no second one.
    EXPECT_EQ(custom.engine->contexts, 1);
    context->Release(); // the context lets its renderer go
    // The count can only fall if that release destroyed the context, so the detached effect no
    // longer held it.
    EXPECT_EQ(renderer->RefCount(), rendererRefs - 1);
}

// Releasing a custom audio effect must not create an engine effect just to ask it for a renderer.
TEST_F(EffectObjectsTest, CustomAudioEffectWithoutEngineEffectAsksNoRenderer)
{
    SCustomAudio custom;
    CNvComPtr<CNvAppFxInstance> instance = CNvComPtr<CNvAppFxInstance>::Adopt(custom.desc->CreateInstance());
    auto fx = CNvComPtr<CNvProjAudioFx>::Adopt(new CNvProjAudioFx(nullptr, instance.Get(), Context()));
    fx->Detach(nullptr);
    EXPECT_EQ(custom.engine->contexts, 0) << "no engine effect is made to release";
    EXPECT_EQ(custom.engine->rendererRequests, 0);

    // A context without a renderer: asked once, nothing to release.
    CNvComPtr<CNvAppFxInstance> second = CNvComPtr<CNvAppFxInstance>::Adopt(custom.desc->CreateInstance());
    INvEffectContext* context = nullptr;
    second->GetEffectInstance(&context, true);
    // The instance keeps the engine effect alive by itself, as the request counted below shows.
    context->Release();
    NvReleaseCustomAudioFx(second.Get());
    EXPECT_EQ(custom.engine->rendererRequests, 1);
    // No project effect wraps this instance, so the test closes it directly.
    second->Close();
    // Null has to be accepted; there is no result to compare, the call just has to return.
    NvReleaseCustomAudioFx(nullptr);
}

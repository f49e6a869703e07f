// Filter wrappers on a real engine project: one counted reference per wrapper and one more per
// getEngineObject, attachments, the clip-effect index, the timeline effect's place and z value, and
// what a detached wrapper answers (its cache) and refuses (every change).

#include "app/model/jn_filter.h"
#include "engine/project/nv_app_fx_desc.h"
#include "tests/app/model/engine_project_fixture.h"
#include "tests/support/capture_stderr.h"

#include <functional>
#include <memory>

using namespace vantrel::test;

namespace {

// Table-driven base for the wrapper tests. A test walks Kinds(), builds an effect and a matching
// wrapper from each row, and runs the same checks on all of them, so a rule stated once is tested
// for clip, raw, positioner, audio and timeline effects alike.
class FilterWrapperTest : public EngineProjectTest
{
protected:
    // Both factories of a row must agree on the type. AttachEffect chooses its static_cast from
    // the wrapper's class and never checks the effect, so an audio effect beside a video wrapper
    // would be cast to the wrong type without any error.
    struct SKind
    {
        const char* label;
        std::function<std::unique_ptr<CJNFilter>()> makeWrapper;
        // Hands the effect out as its base type with a reference of its own, which keeps it alive
        // while the wrapper is attached, detached or destroyed.
        std::function<CNvComPtr<CNvProjAppFx>()> makeEffect;
    };

    // Nothing is added to the project here. An effect comes into being only when a row's
    // makeEffect runs, and those lambdas capture this, so the rows must not outlive the test
    // object.
    std::vector<SKind> Kinds()
    {
        return {
            {"video clip effect", [] { return std::make_unique<CJNVideoClipFilter>("Gaussian Blur"); },
             [this] { return CNvComPtr<CNvProjAppFx>(AddClipFx("Gaussian Blur").Get()); }},
            {"raw video clip effect", [] { return std::make_unique<CJNVideoClipFilter>("Sharpen"); },
             [this] { return CNvComPtr<CNvProjAppFx>(AddClipFx("Sharpen", true).Get()); }},
            {"positioner", [] { return std::make_unique<CJNVideoClipFilter>("Positioner"); },
             [this] { return CNvComPtr<CNvProjAppFx>(Positioner().Get()); }},
            {"audio clip effect", [] { return std::make_unique<CJNAudioClipFilter>("Audio Echo"); },
             [this] { return CNvComPtr<CNvProjAppFx>(AddAudioFx("Audio Echo").Get()); }},
            {"timeline effect",
             [] { return std::make_unique<CJNTimelineFilter>(kSecond, 2 * kSecond, "Gaussian Blur"); },
             [this] {
                 // The typed pointer from AddTimelineFx is a temporary that lives until the end of
                 // the full expression. The returned pointer has taken its own reference by then,
                 // so the effect is never without an owner in between.
                 return CNvComPtr<CNvProjAppFx>(AddTimelineFx(kSecond, 2 * kSecond, "Gaussian Blur").Get());
             }},
        };
    }
};

// ---------------------------------------------------------------------------------------------------
// References

TEST_F(FilterWrapperTest, EachWrapperHoldsOneReferenceAndHandsOutOneMore)
{
    for (const SKind& kind : Kinds()) {
        SCOPED_TRACE(kind.label);
        CNvComPtr<CNvProjAppFx> fx = kind.makeEffect();
        ASSERT_TRUE(fx);
        // The count at this point includes the references held by fx and by the project, and that
        // number may differ between kinds. The checks below therefore compare with base rather
        // than with fixed numbers.
        const int32_t base = fx->RefCount();

        std::unique_ptr<CJNFilter> wrapper = kind.makeWrapper();
        AttachEffect(wrapper.get(), fx.Get());
        EXPECT_EQ(fx->RefCount(), base + 1) << "attached";
        // Attaching the same effect twice is where a setter can go wrong: adding without releasing
        // would give base + 2, and releasing without adding would give base.
        AttachEffect(wrapper.get(), fx.Get());
        EXPECT_EQ(fx->RefCount(), base + 1) << "attaching the held effect again keeps one reference";

        CNvProjAppFx* out = nullptr;
        wrapper->getEngineObject(&out);
        EXPECT_EQ(out, fx.Get());
        EXPECT_EQ(fx->RefCount(), base + 2) << "one reference for the caller";
        // getEngineObject returns a counted raw pointer, so the caller has to release it. Without
        // this line the count after detaching would be base + 1.
        out->Release();

        DetachEffect(wrapper.get());
        EXPECT_EQ(fx->RefCount(), base) << "detaching lets the effect go";
        // A non-null marker that is compared but never dereferenced. Starting from nullptr, the
        // check could not tell "left alone" from "set to null".
        auto* const sentinel = reinterpret_cast<CNvProjAppFx*>(uintptr_t(0x1));
        out = sentinel;
        wrapper->getEngineObject(&out);
        EXPECT_EQ(out, sentinel) << "a detached wrapper leaves the out pointer as it was";

        // The wrapper was detached above, so it needs an effect again for the destructor to have
        // something to release.
        AttachEffect(wrapper.get(), fx.Get());
        wrapper.reset();
        EXPECT_EQ(fx->RefCount(), base) << "the destructor releases the effect";
    }
}

TEST_F(FilterWrapperTest, TypedEngineObjectGettersHandOutTheSameEffect)
{
    CNvComPtr<CNvProjVideoFx> videoFx = AddClipFx("Gaussian Blur");
    CNvComPtr<CNvProjAudioFx> audioFx = AddAudioFx("Audio Echo");
    CNvComPtr<CNvProjTimelineVideoFx> timelineFx = AddTimelineFx(0, kSecond, "Gaussian Blur");
    CJNVideoClipFilter video("Gaussian Blur");
    CJNAudioClipFilter audio("Audio Echo");
    CJNTimelineFilter onTimeline(0, kSecond, "Gaussian Blur");

    CNvProjVideoFx* v = nullptr;
    CNvProjAudioFx* a = nullptr;
    CNvProjTimelineVideoFx* t = nullptr;
    video.getEngineObject(&v);
    audio.getEngineObject(&a);
    onTimeline.getEngineObject(&t);
    // The three getters ran on detached wrappers, so the pointers keep their initial null.
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(t, nullptr);

    video.setEngineObject(videoFx.Get());
    audio.setEngineObject(audioFx.Get());
    onTimeline.setEngineObject(timelineFx.Get());
    // Taken after attaching, so the wrapper's own reference is already in the count and the getter
    // alone accounts for the + 1 below.
    const int32_t before = videoFx->RefCount();
    video.getEngineObject(&v);
    audio.getEngineObject(&a);
    onTimeline.getEngineObject(&t);
    EXPECT_EQ(v, videoFx.Get());
    EXPECT_EQ(a, audioFx.Get());
    EXPECT_EQ(t, timelineFx.Get());
    EXPECT_EQ(videoFx->RefCount(), before + 1);
    v->Release();
    a->Release();
    t->Release();
    EXPECT_EQ(video.getEffectKind(), 0);
    EXPECT_EQ(onTimeline.getEffectKind(), 0);
    EXPECT_EQ(video.getName(), QString("Gaussian Blur"));
}

// ---------------------------------------------------------------------------------------------------
// Attachments

TEST_F(FilterWrapperTest, AttachmentsLiveOnTheEngineEffect)
{
    struct SCase
    {
        QString key;
        QString value;
    };
    // The cases run in order on one effect, and "TagFilter" appears twice, so six sets leave five
    // keys. The later checks rely on "Replaced" being its final value.
    const SCase cases[] = {
        {"TagFilter", "Soft blur"},
        {"default", "true"},
        {"oriPath", "/media/a b/clip.mp4"},
        {"Adjust", "filter3"},
        {"TagFilter", "Replaced"}, // a second set replaces the first
        {"empty", ""},
    };
    for (const SKind& kind : Kinds()) {
        SCOPED_TRACE(kind.label);
        CNvComPtr<CNvProjAppFx> fx = kind.makeEffect();
        std::unique_ptr<CJNFilter> wrapper = kind.makeWrapper();
        EXPECT_EQ(wrapper->getAttachment("TagFilter"), QString()) << "detached";
        // Made before attaching, to show that a detached set is neither stored on the effect nor
        // kept back and applied by the attach that follows.
        wrapper->setAttachment("TagFilter", "lost");
        AttachEffect(wrapper.get(), fx.Get());
        EXPECT_TRUE(fx->Attributes().isEmpty()) << "a detached set reached nothing";

        for (const SCase& c : cases) {
            wrapper->setAttachment(c.key, c.value);
            EXPECT_EQ(fx->GetAttribute(c.key), c.value) << c.key.toStdString();
            EXPECT_EQ(wrapper->getAttachment(c.key), c.value) << c.key.toStdString();
        }
        // Six sets minus one repeated key gives 5, and the "empty" key is one of them. This count
        // is what shows that an empty value is stored, because a QString comparison treats null
        // and empty as equal and an absent key also reads back as an empty string.
        EXPECT_EQ(fx->Attributes().size(), 5);
        EXPECT_EQ(wrapper->getAttachment("absent"), QString());

        DetachEffect(wrapper.get());
        EXPECT_EQ(wrapper->getAttachment("TagFilter"), QString()) << "detached: empty";
        wrapper->setAttachment("TagFilter", "after detach");
        EXPECT_EQ(fx->GetAttribute("TagFilter"), QString("Replaced")) << "detached: nothing changes";
    }
}

// ---------------------------------------------------------------------------------------------------
// Index in the clip's list

TEST_F(FilterWrapperTest, ClipEffectIndexFollowsTheEngineList)
{
    // The first and third effects share a name on purpose. A lookup by name would answer 0 for the
    // third wrapper, while the expected 2 needs a lookup by the effect itself.
    CNvComPtr<CNvProjAudioFx> fx[3] = {AddAudioFx("Audio Echo"), AddAudioFx("Male Voice"),
                                       AddAudioFx("Audio Echo")};
    CJNAudioClipFilter wrappers[3] = {CJNAudioClipFilter("Audio Echo"), CJNAudioClipFilter("Male Voice"),
                                      CJNAudioClipFilter("Audio Echo")};
    for (int i = 0; i < 3; ++i) {
        // A detached wrapper answers 0, which is also the index of a real first effect, so 0 alone
        // does not prove that the wrapper has an effect.
        EXPECT_EQ(wrappers[i].getIndex(), 0) << "detached";
        wrappers[i].setEngineObject(fx[i].Get());
        EXPECT_EQ(wrappers[i].getIndex(), i);
        // The same question through the base class, since callers that hold a plain CJNFilter must
        // get the same answer.
        EXPECT_EQ(static_cast<CJNFilter&>(wrappers[i]).getIndex(), i);
    }
    // Removing index 0 turns the list [0, 1, 2] into the old 1 and 2 at places 0 and 1. The
    // wrappers are not told, so the right answers below mean that the index is looked up on each
    // call and not remembered from attaching.
    ASSERT_TRUE(audioClip->RemoveAudioFx(0));
    EXPECT_EQ(wrappers[1].getIndex(), 0) << "the following effects move up";
    EXPECT_EQ(wrappers[2].getIndex(), 1);
    // The removed effect's wrapper must not name the effect that took its place.
    EXPECT_EQ(wrappers[0].getIndex(), -1);
    // Feeding the stale wrapper's -1 back into the engine must remove nothing: three effects less
    // the one removed above leaves 2. An answer of 0 here would have deleted the neighbour that
    // moved up.
    EXPECT_FALSE(audioClip->RemoveAudioFx(wrappers[0].getIndex()));
    EXPECT_EQ(audioClip->GetAudioFxCount(), 2);

    // Takes place 0 in the video clip's list, so that the effect under test sits at 1 and its
    // index differs from the detached answer of 0.
    CNvComPtr<CNvProjVideoFx> a = AddClipFx("Gaussian Blur");
    CNvComPtr<CNvProjVideoFx> b = AddClipFx("Sharpen");
    CJNVideoClipFilter second("Sharpen");
    second.setEngineObject(b.Get());
    EXPECT_EQ(second.getIndex(), 1);

    CJNTimelineFilter onTimeline(0, kSecond, "Gaussian Blur");
    CNvComPtr<CNvProjTimelineVideoFx> t = AddTimelineFx(0, kSecond, "Gaussian Blur");
    onTimeline.setEngineObject(t.Get());
    EXPECT_EQ(onTimeline.getIndex(), 0) << "a timeline effect is in no clip list";
}

TEST_F(FilterWrapperTest, AWrapperOfAnEffectTheEngineRefusedStaysDetached)
{
    // Unknown effect names are the engine's to refuse; the wrapper made for one never gets an effect
    // and refuses everything quietly.
    CapturedStderr captured;
    CNvProjTimelineVideoFx* fx = nullptr;
    EXPECT_FALSE(timeline->AddBuiltinTimelineVideoFx(0, kSecond, "No Such Fx", &fx));
    EXPECT_EQ(fx, nullptr);
    CNvProjVideoFx* clipFx = nullptr;
    EXPECT_FALSE(videoClip->AppendBuiltinFx("No Such Fx", &clipFx, 0, -1));
    EXPECT_FALSE(captured.Take().isEmpty()) << "the engine says why";

    CJNTimelineFilter wrapper(0, kSecond, "No Such Fx");
    // fx is still null after the refusal, so this is what a caller does when it passes on the
    // result without checking it. The wrapper simply stays detached.
    wrapper.setEngineObject(fx);
    EXPECT_EQ(wrapper.getName(), QString("No Such Fx"));
    EXPECT_FALSE(wrapper.setFloatParam("Radius", 1.0));
    EXPECT_FALSE(wrapper.setRegionInfo(NV_FX_PARAM_REGION_DATA, nullptr));
    EXPECT_EQ(wrapper.getFloatParam("Radius"), 0.0);
    // A detached wrapper answers with its cached in-point, here the 0 given to the constructor,
    // and not with the one second that was asked for.
    EXPECT_EQ(wrapper.changeInPoint(kSecond), 0);
    EXPECT_TRUE(wrapper.getParamCache().isEmpty());
    EXPECT_EQ(timeline->GetFirstTimelineVideoFx(), nullptr);
    EXPECT_EQ(videoClip->GetFxCount(), 0);
}

// ---------------------------------------------------------------------------------------------------
// Timeline effect: place on the timeline

class TimelineFilterPlaceTest : public EngineProjectTest
{
protected:
    void SetUp() override
    {
        EngineProjectTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function. Without this check
        // the next line would go on to use a timeline that may be null.
        if (HasFatalFailure())
            return;
        fx = AddTimelineFx(2 * kSecond, 4 * kSecond, "Gaussian Blur"); // [2 s, 6 s)
        ASSERT_TRUE(fx);
        wrapper = std::make_unique<CJNTimelineFilter>(2 * kSecond, 4 * kSecond, "Gaussian Blur");
        wrapper->setEngineObject(fx.Get());
    }

    // What the wrapper answers once detached: its cache, which must agree with the engine's range.
    void ExpectCacheMatchesEngine()
    {
        // Read the engine's range before detaching, then compare it with the wrapper's answers
        // while it has no effect to ask. The member fx keeps the effect alive in the meantime, and
        // the wrapper is attached again at the end so that a caller's loop can go on.
        const int64_t in = fx->GetInPoint();
        const int64_t out = fx->GetOutPoint();
        wrapper->setEngineObject(nullptr);
        EXPECT_EQ(wrapper->getInPoint(), in);
        EXPECT_EQ(wrapper->getDuration(), out - in);
        wrapper->setEngineObject(fx.Get());
    }

    CNvComPtr<CNvProjTimelineVideoFx> fx;
    std::unique_ptr<CJNTimelineFilter> wrapper;
};

TEST_F(TimelineFilterPlaceTest, ChangeInPointCachesWhatTheEngineApplied)
{
    struct SCase
    {
        int64_t asked;
        int64_t applied;
    };
    // The out-point stays at 6 s and the in-point is held within 0 and out − 1. Asking for −5 s
    // gives 0, and 6 s or 9 s gives one unit before the end, so the effect never becomes empty.
    // Each case starts from the range the previous one left, and the last shows that an effect one
    // unit long can grow again, to 5 s.
    const SCase cases[] = {
        {3 * kSecond, 3 * kSecond},     {-5 * kSecond, 0},  {6 * kSecond, 6 * kSecond - 1},
        {9 * kSecond, 6 * kSecond - 1}, {kSecond, kSecond},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(wrapper->changeInPoint(c.asked), c.applied);
        EXPECT_EQ(fx->GetInPoint(), c.applied);
        EXPECT_EQ(fx->GetOutPoint(), 6 * kSecond) << "the out-point stays";
        EXPECT_EQ(wrapper->getInPoint(), c.applied);
        EXPECT_EQ(wrapper->getDuration(), 6 * kSecond - c.applied);
        // The cached length follows the new in-point too, not only the engine's.
        ExpectCacheMatchesEngine();
    }
}

TEST_F(TimelineFilterPlaceTest, ChangeOutPointCachesWhatTheEngineApplied)
{
    struct SCase
    {
        int64_t asked;
        int64_t applied; // -1: whatever the engine applies, at least in + 1
    };
    // The in-point stays at 2 s, so the earliest out-point is 2 s + 1. Asking for 2 s or for a
    // negative time both end there, with a duration of 1, and the last case grows the effect back
    // to 3 s.
    const SCase cases[] = {
        {8 * kSecond, 8 * kSecond},
        {2 * kSecond, 2 * kSecond + 1},
        {-kSecond, 2 * kSecond + 1},
        {5 * kSecond, 5 * kSecond},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.asked);
        const int64_t result = wrapper->changeOutPoint(c.asked);
        EXPECT_EQ(result, c.applied);
        EXPECT_EQ(fx->GetOutPoint(), c.applied);
        EXPECT_EQ(fx->GetInPoint(), 2 * kSecond);
        EXPECT_EQ(wrapper->getDuration(), c.applied - 2 * kSecond);
        ExpectCacheMatchesEngine();
    }
}

TEST_F(TimelineFilterPlaceTest, MovePositionKeepsTheLengthAndStopsAtZero)
{
    struct SCase
    {
        int64_t offset;
        int64_t in;
    };
    // Offsets add up from the starting in-point of 2 s: +1 s gives 3 s, 0 keeps it, −8 s would
    // give −5 s and stops at 0, +2 s gives 2 s, and −3 s stops at 0 again. Stopping at zero shifts
    // the whole range and does not cut it, so the out-point is then 4 s.
    const SCase cases[] = {
        {kSecond, 3 * kSecond},
        {0, 3 * kSecond},
        {-(3 * kSecond + 5 * kSecond), 0}, // −(in-point + 5 s): starts at 0
        {2 * kSecond, 2 * kSecond},
        {-3 * kSecond, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.offset);
        wrapper->movePosition(c.offset);
        EXPECT_EQ(fx->GetInPoint(), c.in);
        EXPECT_EQ(fx->GetOutPoint(), c.in + 4 * kSecond);
        EXPECT_EQ(wrapper->getInPoint(), c.in);
        EXPECT_EQ(wrapper->getDuration(), 4 * kSecond);
        ExpectCacheMatchesEngine();
    }
}

TEST_F(TimelineFilterPlaceTest, DetachedPlaceOperationsChangeNothing)
{
    CJNTimelineFilter detached(kSecond, 2 * kSecond, "Gaussian Blur");
    EXPECT_EQ(detached.getInPoint(), kSecond);
    EXPECT_EQ(detached.getDuration(), 2 * kSecond);
    // Returns the unchanged cached in-point, not the 5 s asked for, so a caller can use the result
    // as the place now in force.
    EXPECT_EQ(detached.changeInPoint(5 * kSecond), kSecond);
    EXPECT_EQ(detached.changeOutPoint(9 * kSecond), 3 * kSecond) << "in-point + duration";
    detached.movePosition(kSecond);
    EXPECT_EQ(detached.getInPoint(), kSecond);
    EXPECT_EQ(detached.getDuration(), 2 * kSecond);
    EXPECT_EQ(detached.uiIndex, 0);
    EXPECT_EQ(detached.uiType, 0);
    EXPECT_FALSE(detached.isPreview);
    EXPECT_TRUE(detached.displayName.isEmpty());

    // The attached wrapper's engine effect was not touched by any of it.
    EXPECT_EQ(fx->GetInPoint(), 2 * kSecond);
    EXPECT_EQ(fx->GetOutPoint(), 6 * kSecond);
}

TEST_F(TimelineFilterPlaceTest, ZValueIsStoredAsFloatAndCachedTruncated)
{
    wrapper->setZValue(3);
    EXPECT_EQ(fx->GetZValue(), 3.0f);
    EXPECT_EQ(wrapper->getZValue(), 3);

    struct SCase
    {
        float engine;
        int cached;
    };
    // Truncation goes toward zero, so −2.7 is cached as −2, where rounding down would give −3.
    const SCase cases[] = {{2.7f, 2}, {-2.7f, -2}, {0.4f, 0}, {7.0f, 7}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.engine);
        fx->SetZValue(c.engine);
        // A new wrapper for each case, because the value is changed directly on the effect and
        // this checks what a wrapper picks up when it is attached.
        CJNTimelineFilter fresh(0, kSecond, "Gaussian Blur");
        fresh.setEngineObject(fx.Get());
        EXPECT_EQ(fresh.getZValue(), c.cached);
    }

    CJNTimelineFilter detached(0, kSecond, "Gaussian Blur");
    // Unlike the place operations, setting the z value on a detached wrapper is kept in its cache.
    // The engine effect still has 7.0 from the last case above.
    detached.setZValue(5);
    EXPECT_EQ(detached.getZValue(), 5);
    EXPECT_EQ(fx->GetZValue(), 7.0f);
}

// ---------------------------------------------------------------------------------------------------
// A wrapper that outlives its effect's place in the project

TEST_F(FilterWrapperTest, WrapperOfARemovedEffectAnswersFromItsCache)
{
    // The engine drops the effect's parameter instance when it removes the effect, while the wrapper
    // still holds the effect: nothing may reach the instance afterwards.
    CJNVideoClipFilter wrapper("Gaussian Blur");
    {
        // The inner scope drops the test's own reference, so after RemoveFx the wrapper no longer
        // has the test's pointer helping to keep the effect alive.
        CNvComPtr<CNvProjVideoFx> fx = AddClipFx("Gaussian Blur");
        // Set on the engine before attaching. No parameter is read through the wrapper before the
        // removal, so the 12.0 expected later has to be in the cache without an earlier read
        // having put it there.
        ASSERT_TRUE(fx->GetInstance()->SetParamFloat("Radius", 12.0));
        wrapper.setEngineObject(fx.Get());
    }
    ASSERT_TRUE(videoClip->RemoveFx(0));

    EXPECT_EQ(wrapper.getFloatParam("Radius"), 12.0) << "from the cache";
    // The refused change must leave the cache alone too, otherwise the wrapper would report 3.0, a
    // value the engine never had.
    EXPECT_FALSE(wrapper.setFloatParam("Radius", 3.0));
    EXPECT_EQ(wrapper.getFloatParam("Radius"), 12.0);
    EXPECT_TRUE(wrapper.setFilterIntensity(0.5f)) << "shared settings are cached";
    EXPECT_EQ(wrapper.getFilterIntensity(), 0.5f);
    CNvMaskGeneratorRegionInfo* info = nullptr;
    wrapper.getRegionInfo("Region Data", &info);
    EXPECT_EQ(info, nullptr);
    EXPECT_TRUE(wrapper.getExpressionVariables().isEmpty());

    // The same for a timeline effect removed from its timeline.
    CJNTimelineFilter onTimeline(0, 2 * kSecond, "Gaussian Blur");
    {
        CNvComPtr<CNvProjTimelineVideoFx> fx = AddTimelineFx(0, 2 * kSecond, "Gaussian Blur");
        onTimeline.setEngineObject(fx.Get());
        // Removed while both fx and the wrapper still hold the effect, so the object outlives its
        // place on the timeline and the calls below meet an effect that is attached but no longer
        // usable.
        timeline->RemoveTimelineVideoFx(fx.Get());
    }
    EXPECT_FALSE(onTimeline.setFloatParam("Radius", 3.0));
    EXPECT_FALSE(onTimeline.setExpressionVariables("x", CNvVariant(true)));
}

} // namespace

/*
 * Tests the video effects and captions that a timeline holds itself: adding, ordering, range
 * edits, ripples, removal, package loading and what the engine gets to see. The fixture builds a
 * ten second timeline, keeps the objects it adds alive and counts engine invalidations from a
 * baseline taken after set-up. Tests edit through the project objects and read back either by
 * walking the linked lists or through GetFxIds, GetFxDescription and FillFxSettings, the calls
 * that answer the engine. Table suites run one body over many ranges or package ids. References
 * are dropped before the base fixture is torn down.
 */
#include "tests/engine/project/test_project_fakes.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <QResource>

#include <cmath>
#include <limits>

using namespace vantrel::test;

namespace {

// Times are in microseconds; the caption host test turns 2500000 into 2500 ms.
constexpr int64_t kSecond = 1000000;

// Records bool settings by id as well (the marked-caption setting has no definition here).
class CBoolRecordingSettings : public CRecordingSettings
{
public:
    using CRecordingSettings::CRecordingSettings;
    // Logs first and then forwards, so the base class still stores the value and writes its own
    // events. FillSettingsOfEffectsAndCaptions searches the log for the "bool" prefix.
    void SetBoolParam(int32_t id, bool value) override
    {
        events << QString("bool %1 %2").arg(id).arg(value ? "true" : "false");
        CRecordingSettings::SetBoolParam(id, value);
    }
};

// Builds the settings from the instance's own engine descriptor, so they know the same parameters
// as the effect that fills them. Adopt takes over the reference from new without adding another.
CNvComPtr<CBoolRecordingSettings> NewSettings(CNvAppFxInstance* instance)
{
    return CNvComPtr<CBoolRecordingSettings>::Adopt(
        new CBoolRecordingSettings(instance->GetDesc()->EngineDescriptor()));
}

class TimelineFxTest : public ProjectTest
{
protected:
    void SetUp() override
    {
        ProjectTest::SetUp();
        t = MakeTimelineOfDuration(10 * kSecond);
        // Building the timeline may already have invalidated the engine copy, so tests count from
        // this value and not from zero.
        base = host.Invalidations(t);
    }
    void TearDown() override
    {
        // The effects are let go before the base fixture starts its own clean-up.
        held.clear();
        ProjectTest::TearDown();
    }

    // The add call hands out a reference, which `held` takes over. The returned raw pointer is
    // therefore borrowed: callers must not release it, and it stays valid after the effect is
    // removed from the timeline.
    CNvProjTimelineVideoFx* AddFx(int64_t in, int64_t duration, const char* name = "Test Fx")
    {
        CNvProjTimelineVideoFx* fx = nullptr;
        EXPECT_TRUE(t->AddBuiltinTimelineVideoFx(in, duration, name, &fx));
        held.append(CNvComPtr<CNvProjTimelineFilter>::Adopt(fx));
        return fx;
    }
    // Works as AddFx does. The role matters only to tests that tell title and trailer captions
    // apart.
    CNvProjTimelineCaption* AddCaption(int64_t in, int64_t duration, int32_t role = NV_THEME_ROLE_TITLE)
    {
        CNvProjTimelineCaption* caption = nullptr;
        EXPECT_TRUE(t->AddTimelineCaption("Title", in, duration, role, &caption));
        held.append(CNvComPtr<CNvProjTimelineFilter>::Adopt(caption));
        return caption;
    }
    int Invalidations() { return host.Invalidations(t) - base; }

    // The video effects in list order, with every link checked against the order.
    CNvList<CNvProjTimelineFilter*> VideoFxInOrder()
    {
        CNvList<CNvProjTimelineFilter*> order;
        // The walk uses only the forward step; ExpectConsistent then compares both stored links of
        // each entry with the order found, which would expose a stale backward link.
        for (CNvProjTimelineVideoFx* fx = t->GetFirstTimelineVideoFx(); fx; fx = t->GetNextTimelineVideoFx(fx))
            order.append(fx);
        ExpectConsistent(order);
        return order;
    }
    CNvList<CNvProjTimelineFilter*> CaptionsInOrder()
    {
        CNvList<CNvProjTimelineFilter*> order;
        for (CNvProjTimelineCaption* c = t->GetFirstTimelineCaption(); c; c = t->GetNextTimelineCaption(c))
            order.append(c);
        ExpectConsistent(order);
        return order;
    }
    // For three entries, the first must have no previous link, the last no next link, and the
    // middle one must name both neighbours. In-points may be equal but must not fall, and each
    // range must hold at least one microsecond.
    static void ExpectConsistent(const CNvList<CNvProjTimelineFilter*>& order)
    {
        for (int i = 0; i < order.size(); ++i) {
            EXPECT_EQ(order[i]->Links().previous, i > 0 ? order[i - 1] : nullptr) << i;
            EXPECT_EQ(order[i]->Links().next, i + 1 < order.size() ? order[i + 1] : nullptr) << i;
            if (i > 0) {
                EXPECT_LE(order[i - 1]->GetInPoint(), order[i]->GetInPoint()) << i;
            }
            EXPECT_LT(order[i]->GetInPoint(), order[i]->GetOutPoint()) << i;
        }
    }

    CNvProjTimeline* t = nullptr;
    int base = 0;
    // Typed by the shared base so that effects and captions fit in one list. It keeps detached
    // objects alive, which lets tests question them after a removal or ripple.
    CNvList<CNvComPtr<CNvProjTimelineFilter>> held;
};

} // namespace

// The accepted in-points are 0 up to, but not including, 10 s. Exactly 10 s is refused with a
// message, while one microsecond less is accepted although the range then ends almost 5 s past the
// end.
TEST_F(TimelineFxTest, DurationBoundsTheInPointOnly)
{
    CapturedStderr captured;
    EXPECT_FALSE(t->AddBuiltinTimelineVideoFx(10 * kSecond, kSecond, "Test Fx", nullptr));
    EXPECT_EQ(captured.Take(), QByteArray("Timeline video Fx go beyond timeline duration!\n"));
    CNvProjTimelineVideoFx* fx = AddFx(10 * kSecond - 1, 5 * kSecond);
    EXPECT_EQ(fx->GetInPoint(), 10 * kSecond - 1);
    EXPECT_EQ(fx->GetOutPoint(), 15 * kSecond - 1) << "the range may run past the end";
    EXPECT_EQ(fx->GetKind(), NV_PROJ_OBJECT_TIMELINE_VIDEO_FX);
    EXPECT_FALSE(fx->IsPackaged());
    // Starts as a non-null dummy that is never dereferenced, so the null check proves that a
    // refused call clears its output.
    CNvProjTimelineVideoFx* out = reinterpret_cast<CNvProjTimelineVideoFx*>(0x1);
    EXPECT_FALSE(t->AddBuiltinTimelineVideoFx(-1, kSecond, "Test Fx", &out));
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(t->AddBuiltinTimelineVideoFx(0, 0, "Test Fx", nullptr));
    EXPECT_FALSE(t->AddBuiltinTimelineVideoFx(0, kSecond, "", nullptr));
    EXPECT_EQ(captured.Take(), QByteArray()) << "refused silently";
    EXPECT_FALSE(t->AddBuiltinTimelineVideoFx(0, kSecond, "Nothing", nullptr));
    EXPECT_EQ(captured.Take(), QByteArray("Unknown video AppFx name Nothing\n"));
    EXPECT_EQ(VideoFxInOrder().size(), 1);
    EXPECT_EQ(Invalidations(), 0) << "effects read every frame need no new engine copy";
}

// Two counters are at work. Ids are shared by effects and captions, giving 0, 1, 2 here; sequence
// numbers skip the caption, giving 0 and 1.
TEST_F(TimelineFxTest, IdsAndSequenceNumbersCountFromZero)
{
    CNvProjTimelineVideoFx* a = AddFx(0, kSecond);
    CNvProjTimelineCaption* c = AddCaption(0, kSecond);
    CNvProjTimelineVideoFx* b = AddFx(0, kSecond);
    EXPECT_EQ(a->GetInstance()->GetEffectId(), 0);
    EXPECT_EQ(c->GetInstance()->GetEffectId(), 1);
    EXPECT_EQ(b->GetInstance()->GetEffectId(), 2);
    EXPECT_EQ(a->GetInstance()->GetSequenceNumber(), 0);
    EXPECT_EQ(b->GetInstance()->GetSequenceNumber(), 1) << "only video effects draw sequence numbers";
    EXPECT_TRUE(c->GetInstance()->GetParamBool("Is Caption"));
    EXPECT_EQ(c->GetFxName(), CNvString("Storyboard"));
}

// Invalidations run 1 after adding, still 1 after an unchanged in-point, 3 after a new out-point
// and a move, and 4 after removal. The plain effect goes through adding, moving and removal
// without raising the count.
TEST_F(TimelineFxTest, AuxiliaryFileEffectsDropTheEngineCopy)
{
    CNvProjTimelineVideoFx* fx = AddFx(kSecond, kSecond, "Aux Fx");
    EXPECT_EQ(Invalidations(), 1);
    fx->ChangeInPoint(fx->GetInPoint()); // unchanged: no hook
    EXPECT_EQ(Invalidations(), 1);
    fx->ChangeOutPoint(3 * kSecond);
    fx->MovePosition(kSecond);
    EXPECT_EQ(Invalidations(), 3);
    // Removal returns the effect that followed; null here because this was the only one.
    EXPECT_EQ(t->RemoveTimelineVideoFx(fx), nullptr);
    EXPECT_EQ(Invalidations(), 4);
    CNvProjTimelineVideoFx* plain = AddFx(0, kSecond);
    plain->MovePosition(kSecond);
    EXPECT_EQ(t->RemoveTimelineVideoFx(plain), nullptr);
    EXPECT_EQ(Invalidations(), 4);
}

namespace {

// One row per package id. The two background fields are read only for accepted rows, since the
// test body returns early on an expected error.
struct SPackagedCase
{
    const char* id;
    const char* error; // null: accepted
    bool noBackground;
    float backgroundAlpha; // < 0: no background colour set
};

class PackagedFxTable : public TimelineFxTest, public ::testing::WithParamInterface<SPackagedCase>
{
};

} // namespace

// A refused package must leave no trace: the call returns false, the output stays null, exactly
// one line is printed and the effect list remains empty.
TEST_P(PackagedFxTable, StatusAndParameters)
{
    const SPackagedCase& c = GetParam();
    CapturedStderr captured;
    CNvProjTimelineVideoFx* fx = nullptr;
    const bool ok = t->AddPackagedTimelineVideoFx(kSecond, kSecond, c.id, &fx);
    if (c.error) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(fx, nullptr);
        EXPECT_EQ(captured.Take(), QByteArray(c.error) + "\n");
        EXPECT_EQ(t->GetFirstTimelineVideoFx(), nullptr);
        return;
    }
    ASSERT_TRUE(ok) << captured.Take().constData();
    held.append(CNvComPtr<CNvProjTimelineFilter>::Adopt(fx));
    EXPECT_TRUE(fx->IsPackaged());
    EXPECT_EQ(fx->GetPackageId(), CNvString(c.id));
    CNvAppFxInstance* instance = fx->GetInstance();
    EXPECT_EQ(instance->GetParamString("Description File"), CNvString("/packages/fx/1.xml"));
    EXPECT_EQ(instance->GetParamBool("No Background"), c.noBackground);
    // Filled with -1 so that a colour the call did not write cannot pass for an expected value.
    float color[4] = {-1, -1, -1, -1};
    instance->GetParamColor("Background Color", color);
    // The marker for "not set" has to be negative because an alpha of 0 is a real expectation,
    // used by sb3d-nobg.
    if (c.backgroundAlpha < 0) {
        EXPECT_EQ(color[3], 1.0f) << "left at its default";
        EXPECT_EQ(color[0], 1.0f);
    } else {
        EXPECT_EQ(color[0], 0.0f);
        EXPECT_EQ(color[3], c.backgroundAlpha);
    }
    EXPECT_EQ(captured.Take(), QByteArray());
    EXPECT_EQ(Invalidations(), 0);
}

// Rows sb0 and sb1 are refused for their status and nokind with a message of its own. Of the
// accepted rows, only the two sb3d ones expect a background colour: alpha 1 normally, and alpha 0
// together with "No Background".
INSTANTIATE_TEST_SUITE_P(
    Packages, PackagedFxTable,
    ::testing::Values(SPackagedCase{"missing", "Invalid asset package id missing", false, -1},
                      SPackagedCase{"sb0", "Packaged Video FX sb0 was not in an usable status!", false, -1},
                      SPackagedCase{"sb1", "Packaged Video FX sb1 was not in an usable status!", false, -1},
                      SPackagedCase{"sb2", nullptr, false, -1}, SPackagedCase{"sb3", nullptr, false, -1},
                      SPackagedCase{"nokind", "Packaged Video FX nokind was not in an valid fx!", false, -1},
                      SPackagedCase{"sb3d", nullptr, false, 1.0f},
                      SPackagedCase{"sb3d-nobg", nullptr, true, 0.0f}),
    [](const ::testing::TestParamInfo<SPackagedCase>& info) {
        std::string name = info.param.id;
        // GoogleTest allows only letters, digits and underscores in parameter names, so
        // "sb3d-nobg" becomes "sb3d_nobg".
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST_F(TimelineFxTest, SizeChangeSwitchesOnlyPackagedStoryboardFiles)
{
    CNvProjTimelineVideoFx* storyboard = nullptr;
    CNvProjTimelineVideoFx* storyboard3d = nullptr;
    ASSERT_TRUE(t->AddPackagedTimelineVideoFx(0, kSecond, "sb2", &storyboard));
    ASSERT_TRUE(t->AddPackagedTimelineVideoFx(0, kSecond, "sb3d", &storyboard3d));
    held.append(CNvComPtr<CNvProjTimelineFilter>::Adopt(storyboard));
    held.append(CNvComPtr<CNvProjTimelineFilter>::Adopt(storyboard3d));
    // Carries the name "Storyboard" without coming from a package, which shows that the name alone
    // does not make the timeline replace the description file.
    CNvProjTimelineVideoFx* builtin = AddFx(0, kSecond, "Storyboard");
    builtin->GetInstance()->SetParamString("Description File", "/mine.xml");

    // Going from 1920x1080 to portrait moves sb2 from 1.xml to 4.xml. The 3D storyboard keeps
    // 1.xml, and the built-in effect keeps the path set by hand.
    ASSERT_TRUE(t->ChangeVideoSize(1080, 1920, false));
    EXPECT_EQ(storyboard->GetInstance()->GetParamString("Description File"), CNvString("/packages/fx/4.xml"));
    EXPECT_EQ(storyboard3d->GetInstance()->GetParamString("Description File"), CNvString("/packages/fx/1.xml"));
    EXPECT_EQ(builtin->GetInstance()->GetParamString("Description File"), CNvString("/mine.xml"));
    // A package that became unusable leaves the file alone.
    Packages()->videoFx["sb2"] = std::make_unique<CFakeVideoFxPackage>(1, "Storyboard", false);
    // With sb2 no longer usable, the path chosen for the portrait size stays in place instead of
    // being cleared.
    ASSERT_TRUE(t->ChangeVideoSize(1080, 1080, false));
    EXPECT_EQ(storyboard->GetInstance()->GetParamString("Description File"), CNvString("/packages/fx/4.xml"));
}

TEST_F(TimelineFxTest, SizeChangeTellsCaptionsNotStyledByTheTheme)
{
    CNvProjTimelineCaption* plain = AddCaption(0, kSecond);
    CNvProjTimelineCaption* themed = AddCaption(0, kSecond);
    // Marked by hand, as no theme is applied here. The part already heard the first resolution on
    // creation, so that one event must remain its whole log.
    RecordingPart(themed)->styleSource = NV_CAPTION_STYLE_THEME;
    EXPECT_EQ(RecordingPart(plain)->events, QStringList{"resolution 1920x1080"});
    ASSERT_TRUE(t->ChangeVideoSize(1080, 1920, false));
    // The order counts: the caption learns the new resolution before it is told to refresh.
    EXPECT_EQ(RecordingPart(plain)->events, (QStringList{"resolution 1920x1080", "resolution 1080x1920", "refresh"}));
    EXPECT_EQ(RecordingPart(themed)->events, QStringList{"resolution 1920x1080"});
}

TEST_F(TimelineFxTest, EffectOrderByZThenCreation)
{
    auto ids = [&] {
        CNvVector<int64_t> out;
        t->GetFxIds(&out);
        return out;
    };
    CNvProjTimelineVideoFx* a = AddFx(0, kSecond);
    CNvProjTimelineVideoFx* b = AddFx(0, kSecond);
    // The difference is 0.00005, inside the tolerance, so id 0 comes first although its z is the
    // higher one. At 0.5002 the difference is 0.0002 and id 1 moves ahead.
    a->SetZValue(0.50005f);
    b->SetZValue(0.5f);
    EXPECT_EQ(ids(), (CNvVector<int64_t>{0, 1})) << "within 1e-4: creation order";
    a->SetZValue(0.5002f);
    EXPECT_EQ(ids(), (CNvVector<int64_t>{1, 0})) << "apart: lower z first";

    // 0.00016, 0 and 0.00008, made in that order: "within 1e-4" is not transitive (0.00008 is
    // within it of both, they are not of each other); steps of 1e-4 put the two below 1e-4 first.
    CNvProjTimelineVideoFx* c = AddFx(0, kSecond);
    CNvProjTimelineVideoFx* e = AddFx(0, kSecond);
    CNvProjTimelineVideoFx* d = AddFx(0, kSecond);
    // Moves the first two effects far away, so that only the three close values compete for the
    // front places.
    a->SetZValue(5.0f);
    b->SetZValue(6.0f);
    c->SetZValue(0.00016f);
    e->SetZValue(0.0f);
    d->SetZValue(0.00008f);
    // Ids 3 and 4 (z 0 and 0.00008) lead in creation order, then id 2 (0.00016), then ids 0 and 1
    // at 5 and 6.
    EXPECT_EQ(ids(), (CNvVector<int64_t>{3, 4, 2, 0, 1}));
    // Asking twice must give the same answer, because a list that changes between frames would
    // restack the effects.
    EXPECT_EQ(ids(), ids());

    const float before = e->GetZValue();
    // NaN compares false with every number, so storing it would leave the sort without a valid
    // order.
    e->SetZValue(std::numeric_limits<float>::quiet_NaN());
    e->SetZValue(std::numeric_limits<float>::infinity());
    EXPECT_EQ(e->GetZValue(), before) << "non-finite z is refused";

    // Captions come after the video effects, by z alone, equal z in in-point order.
    CNvProjTimelineCaption* late = AddCaption(5 * kSecond, kSecond);
    CNvProjTimelineCaption* early = AddCaption(kSecond, kSecond);
    CNvProjTimelineCaption* top = AddCaption(0, kSecond);
    // This caption starts first but must come last, so z outranks the in-point. The other two were
    // made in reverse time order, which shows that the in-point and not creation breaks their tie.
    top->SetZValue(1.0f);
    const CNvVector<int64_t> all = ids();
    // Stops the test if the count is off, since the slice below relies on five video effects
    // filling indexes 0 to 4.
    ASSERT_EQ(all.size(), 8);
    EXPECT_EQ(all.mid(5), (CNvVector<int64_t>{early->GetInstance()->GetEffectId(), late->GetInstance()->GetEffectId(),
                                              top->GetInstance()->GetEffectId()}));
}

// Covers a plain effect, one that needs an engine context and a caption. They differ in whether an
// engine effect is attached and in the caption flag.
TEST_F(TimelineFxTest, DescriptionOfEffectsAndCaptions)
{
    CNvProjTimelineVideoFx* fx = AddFx(kSecond, 2 * kSecond);
    CNvProjTimelineVideoFx* withContext = AddFx(0, kSecond, "Context Fx");
    CNvProjTimelineCaption* caption = AddCaption(4 * kSecond, kSecond);

    SNvFxDescription d;
    ASSERT_TRUE(t->GetFxDescription(fx->GetInstance()->GetEffectId(), &d));
    EXPECT_EQ(d.name, CNvString("Test Fx"));
    EXPECT_EQ(d.descriptor.Get(), fx->GetInstance()->GetDesc()->EngineDescriptor());
    EXPECT_FALSE(d.effect) << "no engine effect for an effect that needs no context";
    EXPECT_EQ(d.instance.Get(), fx->GetInstance());
    EXPECT_EQ(d.inPoint, kSecond);
    EXPECT_EQ(d.outPoint, 3 * kSecond);
    EXPECT_EQ(d.captionFlag, 0);

    SNvFxDescription dc;
    ASSERT_TRUE(t->GetFxDescription(withContext->GetInstance()->GetEffectId(), &dc));
    ASSERT_TRUE(dc.effect);
    INvEffectContext* same = nullptr;
    // Hands out a reference of its own, which is released below. Equal pointers show that the
    // description carries the instance's existing engine effect and not a second one.
    withContext->GetInstance()->GetEffectInstance(&same, false);
    EXPECT_EQ(dc.effect.Get(), same);
    same->Release();

    SNvFxDescription dcap;
    ASSERT_TRUE(t->GetFxDescription(caption->GetInstance()->GetEffectId(), &dcap));
    EXPECT_EQ(dcap.captionFlag, 1);
    EXPECT_EQ(dcap.inPoint, 4 * kSecond);
    EXPECT_EQ(dcap.name, CNvString("Storyboard"));

    SNvFxDescription none;
    // Id 99 was never given out, so the lookup fails; the next call uses a valid id and fails
    // because there is nowhere to write.
    EXPECT_FALSE(t->GetFxDescription(99, &none));
    EXPECT_FALSE(t->GetFxDescription(0, nullptr));
}

TEST_F(TimelineFxTest, FillSettingsOfEffectsAndCaptions)
{
    CNvProjTimelineCaption* caption = AddCaption(0, kSecond); // id 0
    CNvProjTimelineVideoFx* fx = AddFx(0, kSecond);
    // The value must arrive in two ways: as a logged set event, and as the number read back from
    // the settings.
    fx->GetInstance()->SetParamInt("Amount", 15);
    auto settings = NewSettings(fx->GetInstance());
    ASSERT_TRUE(t->FillFxSettings(fx->GetInstance()->GetEffectId(), settings.Get()));
    EXPECT_TRUE(settings->events.contains("set 100 15")) << settings->events.join(", ").toStdString();
    EXPECT_EQ(settings->GetIntParam(kIntId), 15);

    // No caption is marked: the caption that got id 0 is filled like any other.
    auto captionSettings = NewSettings(caption->GetInstance());
    ASSERT_TRUE(t->FillFxSettings(0, captionSettings.Get()));
    // The caption nature travels as an ordinary parameter of the instance, while the loop below
    // makes sure that no event with the "bool 610" prefix was logged.
    EXPECT_TRUE(captionSettings->events.contains(QString("set %1 true").arg(kIsCaptionId)));
    for (const QString& event : captionSettings->events)
        EXPECT_FALSE(event.startsWith("bool 610")) << event.toStdString();

    // Each refusal has a single cause: first an unknown id with valid settings, then a valid id
    // with null settings.
    EXPECT_FALSE(t->FillFxSettings(99, settings.Get()));
    EXPECT_FALSE(t->FillFxSettings(0, nullptr));
}

TEST_F(TimelineFxTest, RangeEditsClampAndCallTheirHooks)
{
    CNvProjTimelineCaption* c = AddCaption(3 * kSecond, 2 * kSecond); // [3 s, 5 s)
    // A reference to the live log, so it grows with each edit; clearing it drops the events from
    // creation.
    QStringList& events = RecordingPart(c)->events;
    events.clear();
    // An in-point cannot reach the out-point: 9 s is cut to 5 s minus 1 microsecond, leaving a
    // length of 1. Negative values are cut to 0 below.
    EXPECT_EQ(c->ChangeInPoint(9 * kSecond), 5 * kSecond - 1);
    EXPECT_EQ(events, QStringList{"length 1"});
    EXPECT_EQ(c->ChangeInPoint(-7), 0);
    EXPECT_EQ(c->ChangeInPoint(0), 0);
    EXPECT_EQ(events, (QStringList{"length 1", QString("length %1").arg(5 * kSecond)})) << "the same value: no hook";
    // The out-point stays at least 1 above the in-point, so with an in-point of 0 both 0 and -5
    // become 1. The second call changes nothing and logs nothing.
    EXPECT_EQ(c->ChangeOutPoint(0), 1);
    EXPECT_EQ(c->ChangeOutPoint(-5), 1);
    EXPECT_EQ(c->ChangeOutPoint(3 * kSecond), 3 * kSecond);
    EXPECT_EQ(events.mid(2), (QStringList{"length 1", QString("length %1").arg(3 * kSecond)}));
    events.clear();
    // Moves shift both ends. [0, 3 s) becomes [3 s, 6 s), and a shift of -10 s then stops at 0
    // with the 3 s length kept.
    c->MovePosition(3 * kSecond);
    c->MovePosition(-10 * kSecond);
    EXPECT_EQ(c->GetInPoint(), 0);
    EXPECT_EQ(c->GetOutPoint(), 3 * kSecond);
    c->MovePosition(0);
    // The shift is limited by the out-point, which stops at the largest int64 value; the in-point
    // ends 3 s below it.
    c->MovePosition(std::numeric_limits<int64_t>::max());
    EXPECT_EQ(c->GetOutPoint(), std::numeric_limits<int64_t>::max()) << "never wraps";
    EXPECT_EQ(c->GetInPoint(), std::numeric_limits<int64_t>::max() - 3 * kSecond);
    EXPECT_TRUE(events.isEmpty()) << "moves change no length";

    // Re-keying keeps the list ordered; equal keys keep the order they reached the key in.
    CNvProjTimelineVideoFx* a = AddFx(0, kSecond);
    CNvProjTimelineVideoFx* b = AddFx(2 * kSecond, kSecond);
    CNvProjTimelineVideoFx* c2 = AddFx(4 * kSecond, kSecond);
    EXPECT_EQ(VideoFxInOrder(), (CNvList<CNvProjTimelineFilter*>{a, b, c2}));
    a->ChangeInPoint(4 * kSecond - 10); // out is 1 s: clamped to 1 s − 1
    // The in-point now stands at 999999, so this shift lands it exactly on 4 s and ties it with
    // c2. Arriving later, it is placed after c2.
    a->MovePosition(4 * kSecond - a->GetInPoint());
    EXPECT_EQ(VideoFxInOrder(), (CNvList<CNvProjTimelineFilter*>{b, c2, a}));
    // Goes from 2 s to 4 s and joins the same tie last, although it was created before c2.
    b->MovePosition(2 * kSecond);
    EXPECT_EQ(VideoFxInOrder(), (CNvList<CNvProjTimelineFilter*>{c2, a, b}));
}

TEST_F(TimelineFxTest, RemoveWalksOnAndRefusesForeignEffects)
{
    CNvProjTimelineVideoFx* a = AddFx(0, kSecond);
    CNvProjTimelineVideoFx* b = AddFx(kSecond, kSecond);
    CNvProjTimelineVideoFx* c = AddFx(2 * kSecond, kSecond);

    // Another timeline numbers its own effects from 0 too.
    CNvProjTimeline* other = nullptr;
    ASSERT_TRUE(Context()->CreateTimeline(Resolution(1920, 1080), {25, 1}, Audio(), streaming.Get(), &other, 0));
    // The in-point must lie below the timeline's duration, so the second timeline needs a track
    // with length before it accepts an effect. The track reference is released at once because
    // only the length is needed.
    CNvProjVideoTrack* track = nullptr;
    other->AppendVideoTrack(&track);
    track->SetTrackLength(10 * kSecond);
    track->Release();
    CNvProjTimelineVideoFx* foreign = nullptr;
    ASSERT_TRUE(other->AddBuiltinTimelineVideoFx(0, kSecond, "Test Fx", &foreign));
    // Confirms the setup: with equal ids, a removal that matched by id alone would wrongly take
    // `a` out of this timeline.
    ASSERT_EQ(foreign->GetInstance()->GetEffectId(), a->GetInstance()->GetEffectId());

    EXPECT_EQ(t->RemoveTimelineVideoFx(foreign), nullptr);
    EXPECT_FALSE(foreign->IsDetached()) << "an effect of another timeline is left alone";
    EXPECT_EQ(other->GetFirstTimelineVideoFx(), foreign);
    EXPECT_EQ(t->GetNextTimelineVideoFx(foreign), nullptr);
    SNvFxDescription d;
    EXPECT_TRUE(t->GetFxDescription(0, &d)) << "this timeline's id 0 is still listed";
    EXPECT_EQ(d.instance.Get(), a->GetInstance());

    // The return value is the effect after the removed one, so a caller can keep walking while it
    // removes.
    EXPECT_EQ(t->RemoveTimelineVideoFx(b), c);
    EXPECT_TRUE(b->IsDetached());
    EXPECT_EQ(b->GetFxName(), CNvString());
    EXPECT_EQ(b->GetInstance(), nullptr);
    EXPECT_EQ(VideoFxInOrder(), (CNvList<CNvProjTimelineFilter*>{a, c}));
    // Null for a different reason each time: `b` is already detached, `c` was the last in the
    // list, and the final call passes no effect.
    EXPECT_EQ(t->RemoveTimelineVideoFx(b), nullptr);
    EXPECT_EQ(t->RemoveTimelineVideoFx(c), nullptr);
    EXPECT_EQ(t->RemoveTimelineVideoFx(nullptr), nullptr);
    EXPECT_FALSE(t->GetFxDescription(2, &d));
    EXPECT_EQ(VideoFxInOrder(), (CNvList<CNvProjTimelineFilter*>{a}));

    // The requested 5 is not applied; the call returns the in-point of 1 s that the effect had
    // when it was removed.
    EXPECT_EQ(b->ChangeInPoint(5), kSecond) << "a detached effect reports its value";
    // Removing the timeline from the context detaches its effects but does not free them. These
    // two references were not put in `held`, so they are released by hand.
    Context()->RemoveTimeline(other);
    EXPECT_TRUE(foreign->IsDetached());
    foreign->Release();
    other->Release();
}

namespace {

// Half-open: a caption ending at 3 s does not cover 3 s. The comparison lets whole vectors of
// ranges be checked in one expectation.
struct SRange
{
    int64_t in, out;
    bool operator==(const SRange& o) const { return in == o.in && out == o.out; }
};

// Lets GoogleTest print readable ranges when a comparison fails.
std::ostream& operator<<(std::ostream& os, const SRange& r)
{
    return os << "[" << r.in << ", " << r.out << ")";
}

// A row must list every surviving caption in `after`, because the test derives the number of
// dropped ones from the two sizes.
struct SRippleCase
{
    const char* name;
    bool insert;
    int64_t position, length;
    std::vector<SRange> before;
    std::vector<SRange> after; // of the captions that stay, in list order
};

class RippleTable : public TimelineFxTest, public ::testing::WithParamInterface<SRippleCase>
{
};

constexpr int64_t S = kSecond;

} // namespace

TEST_P(RippleTable, CaptionsFollowTheMainTrack)
{
    const SRippleCase& c = GetParam();
    for (const SRange& r : c.before)
        AddCaption(r.in, r.out - r.in);
    if (c.insert)
        t->RippleInsert(c.position, c.length);
    else
        t->RippleRemove(c.position, c.length);
    std::vector<SRange> after;
    for (CNvProjTimelineFilter* f : CaptionsInOrder())
        after.push_back({f->GetInPoint(), f->GetOutPoint()});
    EXPECT_EQ(after, c.after);
    // Captions missing from the list must also report themselves detached; `held` still keeps them
    // alive to be asked.
    int dropped = 0;
    for (const auto& f : held)
        dropped += f->IsDetached() ? 1 : 0;
    EXPECT_EQ(dropped, int(c.before.size() - c.after.size()));
    // The engine sees exactly the captions that stay; the track edit that rippled already dropped
    // the engine's copy, so the ripple itself does not.
    CNvVector<int64_t> ids;
    t->GetFxIds(&ids);
    EXPECT_EQ(ids.size(), int(c.after.size()));
    EXPECT_EQ(Invalidations(), 0);
}

// Inserting 2 s at 5 s cuts [4, 6) to [4, 5) and moves [5, 7) to [7, 9). Removing 5 s to 7 s cuts
// [4, 6) to [4, 5), drops [5, 6) and [6, 8) because they start inside, and pulls [7, 9) back to
// [5, 7). A caption that merely ends at the insert point is untouched.
INSTANTIATE_TEST_SUITE_P(
    Cases, RippleTable,
    ::testing::Values(
        SRippleCase{"insert", true, 5 * S, 2 * S,
                    {{1 * S, 3 * S}, {4 * S, 6 * S}, {5 * S, 7 * S}, {8 * S, 9 * S}},
                    {{1 * S, 3 * S}, {4 * S, 5 * S}, {7 * S, 9 * S}, {10 * S, 11 * S}}},
        SRippleCase{"insert_at_end_of_caption", true, 3 * S, S, {{1 * S, 3 * S}}, {{1 * S, 3 * S}}},
        SRippleCase{"remove", false, 5 * S, 2 * S,
                    {{1 * S, 3 * S}, {4 * S, 6 * S}, {5 * S, 6 * S}, {6 * S, 8 * S}, {7 * S, 9 * S}},
                    {{1 * S, 3 * S}, {4 * S, 5 * S}, {5 * S, 7 * S}}},
        // A caption straddling the range start keeps only its part before the range.
        SRippleCase{"remove_straddling", false, 5 * S, 2 * S, {{3 * S, 10 * S}}, {{3 * S, 5 * S}}},
        SRippleCase{"remove_whole", false, 2 * S, 4 * S, {{2 * S, 6 * S}, {3 * S, 4 * S}}, {}}),
    [](const ::testing::TestParamInfo<SRippleCase>& info) { return std::string(info.param.name); });

// The shift picks captions by role, not by position: [8 s, 9 s) becomes [9 s, 10 s) and the title
// stays at 0.
TEST_F(TimelineFxTest, TrailerCaptionShiftsWithItsClip)
{
    CNvProjTimelineCaption* title = AddCaption(0, kSecond, NV_THEME_ROLE_TITLE);
    CNvProjTimelineCaption* trailer = AddCaption(8 * kSecond, kSecond, NV_THEME_ROLE_TRAILER);
    t->ShiftThemeTrailerCaption(kSecond);
    EXPECT_EQ(trailer->GetInPoint(), 9 * kSecond);
    EXPECT_EQ(trailer->GetOutPoint(), 10 * kSecond);
    EXPECT_EQ(title->GetInPoint(), 0);
    EXPECT_EQ(title->GetThemeRole(), NV_THEME_ROLE_TITLE);
    EXPECT_EQ(Invalidations(), 0);
}

TEST_F(TimelineFxTest, CaptionHostOperations)
{
    CNvProjTimelineCaption* caption = AddCaption(0, 2500000);
    // The caption itself is the host that its part was given, so calls through this pointer go
    // straight to the timeline's caption.
    INvProjCaptionHost* h = RecordingPart(caption)->host;
    ASSERT_EQ(h, static_cast<INvProjCaptionHost*>(caption));
    EXPECT_EQ(RecordingPart(caption)->instance, caption->GetInstance());

    h->NotifyCaptionChanged();
    EXPECT_EQ(Invalidations(), 1);
    EXPECT_FALSE(h->RegisterFontFile("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc").isEmpty());
    EXPECT_EQ(h->GetAssetPackageRoot(), CNvString("/packages"));
    EXPECT_EQ(h->GetDurationMs(), 2500);
    // One microsecond would round down to 0 ms, so the result is raised to 1.
    caption->ChangeOutPoint(1);
    EXPECT_EQ(h->GetDurationMs(), 1) << "at least one millisecond";

    // Default descriptions, from a bundle of test storyboards.
    const QString folder = MakeTempDir("captions");
    const QStringList files{"default-caption.xml", "default-caption-context.xml"};
    // Each file contains its own name, so the text returned later tells which of the two was read.
    for (const QString& f : files)
        ASSERT_TRUE(WriteFileBytes(folder + "/" + f, f.toUtf8()));
    QString error;
    const QString bundle = RegisterResourceBundle(VANTREL_RCC_PATH, folder, "captions", "/appfx/storyboard", files, &error);
    ASSERT_FALSE(bundle.isEmpty()) << error.toStdString();
    EXPECT_EQ(h->GetDefaultDescription(), CNvString("default-caption.xml"));
    // Set before the next caption is created, which then asks for the context variant of the
    // default.
    g_makeModularCaptions = true;
    CNvProjTimelineCaption* modular = AddCaption(0, kSecond);
    EXPECT_EQ(RecordingPart(modular)->host->GetDefaultDescription(), CNvString("default-caption-context.xml"));

    // Caption styles.
    CNvString description, folderOut;
    int32_t source = -1;
    EXPECT_TRUE(h->LoadCaptionStyle("", &description, &folderOut, &source));
    EXPECT_EQ(description, CNvString("default-caption.xml"));
    EXPECT_EQ(source, NV_CAPTION_STYLE_DEFAULT);
    // Reset so that the next check proves the call wrote the source again.
    source = -1;
    // Asking for the theme style with no theme in place is not an error: the call succeeds and
    // reports the default as its source.
    EXPECT_TRUE(h->LoadCaptionStyle("theme", &description, &folderOut, &source)) << "no theme applied";
    EXPECT_EQ(description, CNvString("default-caption.xml"));
    EXPECT_EQ(source, NV_CAPTION_STYLE_DEFAULT);
    EXPECT_TRUE(h->LoadCaptionStyle("style3", &description, &folderOut, &source));
    EXPECT_EQ(description, CNvString("<style aspect=\"1\"/>"));
    EXPECT_EQ(folderOut, CNvString("/packages/style"));
    EXPECT_EQ(source, NV_CAPTION_STYLE_PACKAGE);
    CapturedStderr captured;
    // Two different refusals, each printing one line: the first package exists but is not usable,
    // the second id is unknown.
    EXPECT_FALSE(h->LoadCaptionStyle("style1", &description, &folderOut, &source));
    EXPECT_FALSE(h->LoadCaptionStyle("gone", &description, &folderOut, &source));
    EXPECT_EQ(captured.Take(), QByteArray("Caption style package style1 was not in an usable status!\n"
                                          "Invalid caption style package id gone\n"));
    // Registered Qt resources are shared by the whole process, so leaving the bundle in place
    // would let later tests find these files.
    QResource::unregisterResource(bundle);

    // Removing the timeline detaches its captions.
    Context()->RemoveTimeline(t);
    EXPECT_TRUE(caption->IsDetached());
}

namespace {

// One row per pair of id and type. The error texts show the kinds: 8 context, 9 renderer, 10
// animation, 11 in animation, 12 out animation.
struct SPackageCase
{
    const char* id;
    int32_t type;
    const char* error; // null: accepted
    const char* description;
    const char* folder;
    int32_t first, second; // expected outputs (start at -5)
};

class CaptionPackageTable : public TimelineFxTest, public ::testing::WithParamInterface<SPackageCase>
{
};

} // namespace

TEST_P(CaptionPackageTable, LoadsByType)
{
    const SPackageCase& c = GetParam();
    CNvProjTimelineCaption* caption = AddCaption(0, kSecond);
    // The starting texts and the -5 values reveal any write. On refusal all four outputs must keep
    // them.
    CNvString description = "untouched", folder = "untouched";
    int32_t first = -5, second = -5;
    CapturedStderr captured;
    const bool ok = caption->LoadCaptionPackage(c.id, c.type, &description, &folder, &first, &second);
    EXPECT_EQ(captured.Take(), c.error ? QByteArray(c.error) + "\n" : QByteArray());
    // An empty id is the one case that fails without a message, so success needs both no expected
    // error and a non-empty id.
    EXPECT_EQ(ok, c.error == nullptr && *c.id != 0);
    EXPECT_EQ(description, CNvString(c.description));
    EXPECT_EQ(folder, CNvString(c.folder));
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
}

// Accepted rows change only the first number; the second stays at -5 in every row. The last row
// uses an id that loads as type 8 but asks for type 7, so the type alone causes the refusal.
INSTANTIATE_TEST_SUITE_P(
    Types, CaptionPackageTable,
    ::testing::Values(
        SPackageCase{"", 8, nullptr, "untouched", "untouched", -5, -5},
        SPackageCase{"ctx2", 8, nullptr, "<context aspect=\"1\"/>", "/packages/context", 0, -5},
        SPackageCase{"ctx0", 8, "Caption context package ctx0 was not in an usable status!", "untouched",
                     "untouched", -5, -5},
        SPackageCase{"nope", 8, "Invalid caption context package id nope", "untouched", "untouched", -5, -5},
        SPackageCase{"ren3", 9, nullptr, "<renderer/>", "/packages/renderer", 36, -5},
        SPackageCase{"ren1", 9, "Caption renderer package ren1 was not in an usable status!", "untouched",
                     "untouched", -5, -5},
        SPackageCase{"nope", 9, "Invalid caption renderer package id nope", "untouched", "untouched", -5, -5},
        SPackageCase{"anim2", 10, nullptr, "<animation/>", "/packages/animation", 1500, -5},
        SPackageCase{"anim0", 10, "Caption animation package anim0 was not in an usable status!", "untouched",
                     "untouched", -5, -5},
        SPackageCase{"nope", 10, "Invalid caption animation package id nope", "untouched", "untouched", -5,
                     -5},
        SPackageCase{"in2", 11, nullptr, "<in/>", "/packages/in", 700, -5},
        SPackageCase{"in1", 11, "Caption in animation package in1 was not in an usable status!", "untouched",
                     "untouched", -5, -5},
        SPackageCase{"nope", 11, "Invalid caption in animation package id nope", "untouched", "untouched", -5,
                     -5},
        SPackageCase{"out3", 12, nullptr, "<out/>", "/packages/out", 800, -5},
        SPackageCase{"out0", 12, "Caption out animation package out0 was not in an usable status!",
                     "untouched", "untouched", -5, -5},
        SPackageCase{"nope", 12, "Invalid caption out animation package id nope", "untouched", "untouched",
                     -5, -5},
        SPackageCase{"ctx2", 7, "Can not support current assetTyp for desc!", "untouched", "untouched", -5,
                     -5}),
    [](const ::testing::TestParamInfo<SPackageCase>& info) {
        // The type has to be part of the name because "nope" occurs once for each of five types
        // and GoogleTest requires unique names. The empty id becomes "empty_8".
        return std::string(*info.param.id ? info.param.id : "empty") + "_" + std::to_string(info.param.type);
    });

TEST_F(TimelineFxTest, DetachedCaptionHostAnswersNeutrally)
{
    CNvProjTimelineCaption* caption = AddCaption(0, kSecond);
    Context()->RemoveTimeline(t);
    ASSERT_TRUE(caption->IsDetached());
    // CaptionHostOperations registers this same path successfully, so the empty answer here comes
    // from the detachment. The count of added fonts below confirms that nothing was registered.
    EXPECT_EQ(caption->RegisterFontFile("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"), CNvString());
    EXPECT_EQ(caption->GetAssetPackageRoot(), CNvString());
    EXPECT_EQ(caption->GetDefaultDescription(), CNvString());
    CNvString d;
    EXPECT_FALSE(caption->LoadCaptionStyle("", &d, nullptr, nullptr));
    EXPECT_FALSE(caption->LoadCaptionPackage("ctx2", 8, &d, nullptr, nullptr, nullptr));
    // A detached caption has no timeline to tell, so the count stays at the one invalidation
    // caused by RemoveTimeline.
    caption->NotifyCaptionChanged();
    EXPECT_EQ(Invalidations(), 1) << "only the removal itself";
    EXPECT_EQ(fonts.added, 0);
    // The timeline's callback finds nothing any more.
    CNvVector<int64_t> ids;
    // The timeline object can still be called after its removal and answers with an empty list, so
    // a late engine call finds no stale ids.
    t->GetFxIds(&ids);
    EXPECT_TRUE(ids.isEmpty());
}

TEST_F(TimelineFxTest, FrameCacheStartsEmpty)
{
    // The outputs start with values an empty cache must not return, and the dummy frame pointer is
    // never followed, so each check below proves a write.
    int64_t second = 7, time = 7;
    INvVideoFrame* frame = reinterpret_cast<INvVideoFrame*>(0x1);
    EXPECT_EQ(t->GetCachedFrame(&second, &time, &frame), -1);
    EXPECT_EQ(second, -1);
    EXPECT_EQ(time, NV_NO_TIME);
    EXPECT_EQ(frame, nullptr);
    // Storing a null frame does not fill the cache: the next lookup returns -1 and not the 5 given
    // here.
    t->SetCachedFrame(5, nullptr);
    EXPECT_EQ(t->GetCachedFrame(&second, &time, &frame), -1);
}

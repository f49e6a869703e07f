// Stickers, captions and compound captions on a video track, and what the engine reads of them
// through the track's callback: the id order, descriptions, settings and the track properties.

#include "engine/effects/nv_effect_settings.h"
#include "engine/project/nv_fx_description.h"
#include "engine/project/nv_proj_track_sticker.h"
#include "tests/engine/project/test_track_support.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_fixtures.h"

using namespace vantrel::test;

namespace {

// Stands in for an installed sticker package whose status and description are fixed at
// construction. The description is a keyword rather than real package text:
// CFakeStickerServices::ParseDescription branches on it, so the string given here decides whether
// parsing fails or yields a sound.
class CFakeStickerPackage : public CNvAnimatedStickerAssetPackage
{
public:
    CFakeStickerPackage(int32_t status, const CNvString& description)
        : m_status(status), m_description(description)
    {
    }
    int32_t GetStatus() const override { return m_status; }
    CNvString GetInstallFolder() const override { return "/packages/sticker"; }
    CNvString ReadStickerDescription(int32_t) const override { return m_description; }

private:
    int32_t m_status;
    CNvString m_description;
};

// Stands in for a compound caption package described by a single list: its length is the caption
// count and its values are the render orders, so the two can't disagree. An empty list gives a
// package without captions.
class CFakeCompoundPackage : public CNvCompoundCaptionAssetPackage
{
public:
    CFakeCompoundPackage(int32_t status, std::vector<int32_t> orders)
        : m_status(status), m_orders(std::move(orders))
    {
    }
    int32_t GetStatus() const override { return m_status; }
    CNvString GetInstallFolder() const override { return "/packages/compound"; }
    int32_t GetCaptionCount() const override { return int32_t(m_orders.size()); }
    CNvString GetCaptionStyleFilePath(int32_t index, int32_t) const override
    {
        return QString("/cc/%1.xml").arg(index);
    }
    CNvString GetPlaceholderText(int32_t index) const override { return QString("text %1").arg(index); }
    // There is no range check, so the index must lie in 0 .. GetCaptionCount() - 1.
    int32_t GetRenderOrder(int32_t index) const override { return m_orders[size_t(index)]; }

private:
    int32_t m_status;
    std::vector<int32_t> m_orders;
};

// Serves the fixed packages from two maps. The maps own them and the getters hand out raw
// pointers, which hold only as long as this manager lives.
class CStickerPackageManager : public CFakePackageManager
{
public:
    CStickerPackageManager()
    {
        // The statuses are picked for their outcome in the tests: stickers with 2 and 3 are
        // accepted, "st1" with 1 is refused, and so is the compound package "cc-off" with 0. "bad"
        // has an accepted status, so only its description can make it fail.
        stickers["st2"] = std::make_unique<CFakeStickerPackage>(2, "plain");
        stickers["snd"] = std::make_unique<CFakeStickerPackage>(3, "sound");
        stickers["bad"] = std::make_unique<CFakeStickerPackage>(2, "garbage");
        stickers["st1"] = std::make_unique<CFakeStickerPackage>(1, "plain");
        // Item 0 has render order 2, item 1 has 0 and item 2 has 1. Drawing order is thus 1, 2, 0,
        // which differs from creation order and lets a test tell the two apart.
        compounds["cc3"] = std::make_unique<CFakeCompoundPackage>(2, std::vector<int32_t>{2, 0, 1});
        compounds["cc0"] = std::make_unique<CFakeCompoundPackage>(2, std::vector<int32_t>{});
        compounds["cc-off"] = std::make_unique<CFakeCompoundPackage>(0, std::vector<int32_t>{0});
    }
    CNvAnimatedStickerAssetPackage* GetAnimatedStickerAssetPackage(const CNvString& id) const override
    {
        return Find(stickers, id);
    }
    CNvCompoundCaptionAssetPackage* GetCompoundCaptionAssetPackage(const CNvString& id) const override
    {
        return Find(compounds, id);
    }
    std::map<CNvString, std::unique_ptr<CFakeStickerPackage>> stickers;
    std::map<CNvString, std::unique_ptr<CFakeCompoundPackage>> compounds;
};

CNvAssetPackageManager* MakeStickerPackageManager(CNvProjContext*, bool)
{
    return new CStickerPackageManager();
}

// Replaces description parsing and CAF size reading, so the tests need neither real packages nor
// CAF files.
class CFakeStickerServices : public INvAnimatedStickerServices
{
public:
    bool ParseDescription(const CNvString& description, const CNvString&,
                          SNvAnimatedStickerInfo* info) override
    {
        // Only "garbage" fails. "sound" also fills in an audio file, and other text, an empty
        // string included, succeeds with the info left as it came.
        if (description == "garbage")
            return false;
        if (description == "sound")
            info->audioFile = "boom.wav";
        return true;
    }
    bool GetCafFrameSize(const CNvString& path, int32_t* width, int32_t* height) override
    {
        // One exact path has a size, 300x150. For another path the outputs stay unwritten, so a
        // caller may read them only after true.
        if (path != "frames.CAF")
            return false;
        *width = 300;
        *height = 150;
        return true;
    }
};

// Gives each test the fake packages and services, two video tracks and one audio track, with a 10
// s clip on the first video track.
class TrackStickerTest : public TrackTest
{
protected:
    void SetUp() override
    {
        TrackTest::SetUp();
        // The fakes are installed after the base set-up and before MakeTracks, so they are in
        // place by the time the tracks exist.
        NvSetAssetPackageManagerFactory(&MakeStickerPackageManager);
        NvSetAnimatedStickerServices(&services);
        MakeTracks(2, 1);
        Lay(V(), {{0, 10}}); // the timeline lasts 10 s
    }
    void TearDown() override
    {
        // The registered pointer refers to a member of this fixture. It has to be cleared here,
        // since the fixture is destroyed after TearDown and the pointer would dangle into the next
        // test.
        NvSetAnimatedStickerServices(nullptr);
        TrackTest::TearDown();
    }

    CFakeStickerServices services;
};

// Runs one accepted and five refused requests on the same track, so the id count afterwards shows
// how far each got. "st2" takes id 0 and "bad" takes id 1, while the late start, the unknown id,
// the unusable status and the empty id take none; the next id is therefore 2.
TEST_F(TrackStickerTest, StickersFromPackages)
{
    struct
    {
        const char* id;
        int64_t in;
        bool made;
        // An empty string means that no message is checked for the case, not that silence is
        // required.
        const char* line;
    } cases[] = {
        {"st2", 0, true, ""},
        {"st2", 10 * S, false, "Animated sticker go beyond timeline duration!"},
        {"nope", 0, false, "Invalid animated sticer package id nope"},
        {"st1", 0, false, "Animated sticker package st1 was not in an usable status!"},
        {"bad", 0, false, "Failed to read animated sticker information!"},
        {"", 0, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // A new capture for each case keeps a message from an earlier case from satisfying a later
        // one.
        CapturedStderr err;
        CNvProjTrackAnimatedSticker* sticker = nullptr;
        EXPECT_EQ(V()->AddAnimatedSticker(c.in, S, c.id, false, false, "", &sticker), c.made);
        EXPECT_EQ(sticker != nullptr, c.made);
        if (*c.line) {
            EXPECT_TRUE(err.Take().contains(c.line));
        }
        // The out parameter carries a reference that belongs to the test, so it is given back
        // here; the refused cases leave the pointer null.
        if (sticker)
            sticker->Release();
    }
    // The refused description still took an id.
    EXPECT_EQ(V()->GetNextEffectId(), 2);
    // A sticker with a sound enters the engine's copy of the timeline: adding it invalidates it.
    const int64_t before = media.invalidations;
    ASSERT_TRUE(V()->AddAnimatedSticker(S, S, "snd", false, false, "", nullptr));
    EXPECT_GT(media.invalidations, before);
    // The counter is read again after the sticker, because a plain caption must leave it exactly
    // where it was.
    const int64_t settled = media.invalidations;
    ASSERT_TRUE(V()->AddCaption("hello", S, S, false, "", nullptr));
    EXPECT_EQ(media.invalidations, settled);
    ExpectConsistent();
}

// The expected heights fit a width scaled to 100: 200x100 gives 100 * 100 / 200 = 50, and 300x150
// gives 50 as well. Where no size can be read, as for "other.caf" and the missing image, the
// height is 100, a square.
TEST_F(TrackStickerTest, CustomStickerSizes)
{
    QString error;
    const QString image = MediaFixture({"-f", "lavfi", "-i", "color=c=red:s=200x100", "-frames:v", "1"},
                                       "sticker-200x100.png", &error);
    // Without the generated image the first case would look like the unreadable one, so the test
    // stops here with the generator's error.
    ASSERT_FALSE(image.isEmpty()) << error.toStdString();
    struct
    {
        QString path;
        float height;
    } cases[] = {{image, 50.0f}, {"frames.CAF", 50.0f}, {"other.caf", 100.0f}, {"/no/such.png", 100.0f}};
    for (const auto& c : cases) {
        CNvProjTrackAnimatedSticker* sticker = nullptr;
        ASSERT_TRUE(V()->AddAnimatedSticker(0, S, "st2", false, true, c.path, &sticker));
        EXPECT_FLOAT_EQ(sticker->GetInfo().height, c.height) << c.path.toStdString();
        sticker->Release();
    }
}

TEST_F(TrackStickerTest, CaptionsAgainstTheTimelineDuration)
{
    CapturedStderr err;
    // The timeline covers [0, 10 s), so a start at exactly 10 s is already outside.
    EXPECT_FALSE(V()->AddCaption("late", 10 * S, S, false, "", nullptr));
    EXPECT_TRUE(err.Take().contains("Timeline caption go beyond timeline duration!"));
    CNvProjTrackCaption* caption = nullptr;
    // Only the start is held against the duration. One microsecond before the end is accepted, and
    // the caption may run past it: 10 s - 1 + 5 s gives an out point of 15 s - 1.
    ASSERT_TRUE(V()->AddCaption("edge", 10 * S - 1, 5 * S, false, "style2", &caption));
    EXPECT_EQ(caption->GetOutPoint(), 15 * S - 1);
    EXPECT_EQ(caption->GetInstance()->GetParamBool("Is Caption"), true);
    caption->Release();
    // A modular caption is accepted anywhere from 0 on.
    ASSERT_TRUE(V()->AddModularCaption("anywhere", 30 * S, S, &caption));
    EXPECT_TRUE(caption->GetCaption()->IsModular());
    caption->Release();
    EXPECT_FALSE(V()->AddModularCaption("negative", -1, S, nullptr));
    // A zero duration is refused even at a valid start.
    EXPECT_FALSE(V()->AddCaption("empty", 0, 0, false, "", nullptr));
    CNvVector<CNvProjTrackCaption*> found;
    // The edge caption spans [10 s - 1, 15 s - 1) and covers this position, while the modular one
    // starts at 30 s. That it is still found after the Release above shows that the track holds
    // its own reference.
    V()->GetCaptionsByTimelinePosition(10 * S, &found);
    EXPECT_EQ(found.size(), 1);
    ExpectConsistent();
}

// Checks that removal acts on the object passed in and not merely on its id, then that it returns
// the following entry.
TEST_F(TrackStickerTest, RemovalReturnsTheNextEntryAndLeavesOtherTracksAlone)
{
    CNvProjTrackAnimatedSticker* first = nullptr;
    CNvProjTrackAnimatedSticker* second = nullptr;
    ASSERT_TRUE(V()->AddAnimatedSticker(0, S, "st2", false, false, "", &first));
    ASSERT_TRUE(V()->AddAnimatedSticker(S, S, "st2", false, false, "", &second));
    // The other track numbers its own effects from 0 too.
    Lay(V(1), {{0, 5}});
    CNvProjTrackAnimatedSticker* foreign = nullptr;
    CNvProjTrackCaption* foreignCaption = nullptr;
    ASSERT_TRUE(V(1)->AddAnimatedSticker(0, S, "st2", false, false, "", &foreign));
    ASSERT_TRUE(V(1)->AddCaption("x", 0, S, false, "", &foreignCaption));
    // The equal ids are the point of the set-up: a removal that looked up the id alone would take
    // this track's first sticker instead of refusing the foreign one.
    ASSERT_EQ(foreign->GetInstance()->GetEffectId(), first->GetInstance()->GetEffectId());
    EXPECT_EQ(V()->RemoveAnimatedSticker(foreign), nullptr);
    EXPECT_EQ(V()->RemoveCaption(foreignCaption), nullptr);
    SNvFxDescription description;
    // The sticker that shares the foreign id must have survived both refused removals, in the id
    // lookup as well as in the list.
    EXPECT_TRUE(V()->GetFxDescription(first->GetInstance()->GetEffectId(), &description));
    EXPECT_EQ(description.stickerFlag, 1);
    EXPECT_EQ(V(1)->GetFirstAnimatedSticker(), foreign);
    ExpectConsistent();

    // The return value lets a caller go on walking the list while removing; null means that
    // nothing follows.
    EXPECT_EQ(V()->RemoveAnimatedSticker(first), second);
    // The test's own reference keeps the removed sticker alive, so it can still be asked about its
    // state.
    EXPECT_TRUE(first->IsDetached());
    EXPECT_EQ(V()->RemoveAnimatedSticker(second), nullptr);
    EXPECT_EQ(V()->GetFirstAnimatedSticker(), nullptr);
    EXPECT_FALSE(V()->GetFxDescription(0, &description));
    // The casts give the initializer list one common element type. The foreign objects are still
    // on the other track, so this drops only the test's references to them.
    for (CNvProjObject* object :
         {static_cast<CNvProjObject*>(first), static_cast<CNvProjObject*>(second),
          static_cast<CNvProjObject*>(foreign), static_cast<CNvProjObject*>(foreignCaption)})
        object->Release();
    ExpectConsistent();
}

// Covers refusals, the numbering of a compound caption's items, the order in which the engine gets
// the ids, and lookups by id before and after removal.
TEST_F(TrackStickerTest, CompoundCaptionsAndTheIdOrder)
{
    struct
    {
        const char* id;
        const char* line;
    } refused[] = {
        {"nope", "Invalid compound caption package id nope"},
        {"cc-off", "Compound caption package cc-off was not in an usable status!"},
        {"cc0", ""},
    };
    for (const auto& r : refused) {
        CapturedStderr err;
        EXPECT_FALSE(V()->AddCompoundCaption(0, S, r.id, nullptr));
        if (*r.line) {
            EXPECT_TRUE(err.Take().contains(r.line)) << r.id;
        }
    }
    CNvProjTrackAnimatedSticker* sticker = nullptr;
    CNvProjTrackCaption* caption = nullptr;
    CNvProjTrackCompoundCaption* compound = nullptr;
    // Expected ids are counted from here, so they don't depend on what was added before.
    const int64_t firstId = V()->GetNextEffectId();
    ASSERT_TRUE(V()->AddCaption("c", 0, S, false, "", &caption));                  // id firstId
    ASSERT_TRUE(V()->AddAnimatedSticker(0, S, "st2", false, false, "", &sticker)); // id firstId + 1
    ASSERT_TRUE(V()->AddCompoundCaption(0, 2 * S, "cc3", &compound));              // items firstId + 2 .. + 4
    // One id for the caption, one for the sticker and one for each of the three items: 1 + 1 + 3 =
    // 5. The compound caption takes no id beyond those of its items.
    EXPECT_EQ(V()->GetNextEffectId(), firstId + 5);
    ASSERT_EQ(compound->GetItemCount(), 3);
    EXPECT_EQ(compound->GetClipDuration(), 2 * S);
    // The values are set against the expected order: by ascending z alone the caption at 1 would
    // come before the sticker at 2.
    caption->SetZValue(1.0f);
    sticker->SetZValue(2.0f);
    CNvVector<int64_t> ids;
    V()->GetFxIds(&ids);
    // Stickers before captions whatever their z; items by render order 2, 0, 1: items 1, 2, 0.
    EXPECT_EQ(ids, (CNvVector<int64_t>{firstId + 1, firstId, firstId + 3, firstId + 4, firstId + 2}));
    SNvFxDescription description;
    // Items start at firstId + 2, so firstId + 3 is item 1. It is described as a caption with its
    // own instance, but its out point is that of the whole compound caption.
    ASSERT_TRUE(V()->GetFxDescription(firstId + 3, &description));
    EXPECT_EQ(description.captionFlag, 1);
    EXPECT_EQ(description.instance.Get(), compound->GetItemInstance(1));
    EXPECT_EQ(description.outPoint, 2 * S);
    // An unknown id leaves the record untouched.
    SNvFxDescription untouched;
    untouched.inPoint = 77;
    untouched.name = "keep";
    EXPECT_FALSE(V()->GetFxDescription(999, &untouched));
    EXPECT_EQ(untouched.inPoint, 77);
    EXPECT_EQ(untouched.name, "keep");
    auto source = CNvComPtr<CCatalogueEngineDesc>::Adopt(new CCatalogueEngineDesc("Storyboard", 0xE3));
    source->Initialize(true);
    INvEffectSettings* raw = nullptr;
    source->CreateEffectSettings(&raw);
    // The smart pointer takes over the raw pointer at once, so the settings need no Release at the
    // end as the stickers and captions do.
    CNvComPtr<INvEffectSettings> settings = CNvComPtr<INvEffectSettings>::Adopt(raw);
    // Item 2 of the compound caption can be filled. An unknown id fails even with valid settings,
    // and null settings fail even with a known id.
    EXPECT_TRUE(V()->FillFxSettings(firstId + 4, settings.Get()));
    EXPECT_FALSE(V()->FillFxSettings(999, settings.Get()));
    EXPECT_FALSE(V()->FillFxSettings(firstId, nullptr));
    ExpectConsistent();

    // One removal has to take the ids of all three items out of the lookup and the id list; the
    // caption and the sticker keep theirs.
    EXPECT_EQ(V()->RemoveCompoundCaption(compound), nullptr);
    EXPECT_FALSE(V()->GetFxDescription(firstId + 3, &description));
    // Emptied first, so that the comparison sees only what the next call delivers.
    ids.clear();
    V()->GetFxIds(&ids);
    EXPECT_EQ(ids, (CNvVector<int64_t>{firstId + 1, firstId}));
    for (CNvProjObject* object : {static_cast<CNvProjObject*>(sticker), static_cast<CNvProjObject*>(caption),
                                  static_cast<CNvProjObject*>(compound)})
        object->Release();
    ExpectConsistent();
}

// Property names are matched with their case, and an unknown name gives an invalid variant rather
// than a default. An audio track has neither the proxy property nor any effects to report.
TEST_F(TrackStickerTest, TrackPropertiesAndAudioTracks)
{
    // The type is checked apart from the value, since a conversion to uint64 could hide a variant
    // of another type.
    EXPECT_EQ(V()->GetProperty("videotrack-proxy-scale").Type(), NV_VARIANT_UINT64);
    EXPECT_EQ(V()->GetProperty("videotrack-proxy-scale").ToUInt64(), 1u);
    EXPECT_EQ(V()->GetProperty("videotrack-original-render").Type(), NV_VARIANT_BOOL);
    EXPECT_FALSE(V()->GetProperty("videotrack-original-render").ToBool());
    EXPECT_FALSE(V()->GetProperty("VideoTrack-Original-Render").IsValid());
    EXPECT_FALSE(A()->GetProperty("videotrack-proxy-scale").IsValid());
    CNvVector<int64_t> ids;
    A()->GetFxIds(&ids);
    EXPECT_TRUE(ids.isEmpty());
    SNvFxDescription description;
    EXPECT_FALSE(A()->GetFxDescription(0, &description));
}

} // namespace

namespace {

// A video track whose track-effect list a test can fill (the system itself adds nothing to it).
class CFillableVideoTrack : public CNvProjVideoTrack
{
public:
    using CNvProjVideoTrack::CNvProjVideoTrack;
    // Enters the filter in the list and in the id map under the track's effect mutex, so the two
    // stay in step. The id is read here as the map key, so it must be set on the instance
    // beforehand.
    void AddTrackFx(CNvProjTrackFilter* fx)
    {
        std::lock_guard<std::mutex> lock(FxMutex());
        NvTrackFxListAdd(m_videoFxList, fx);
        m_videoFxMap.insert(fx->GetInstance()->GetEffectId(), fx);
    }
};

// In steps of 1e-4 the z values are 0.5, 1.2 and 1.9, which cut down to 0, 1 and 1. Effect 10
// comes first; 11 and 12 tie, and the lower sequence number, 1 against 2, puts 12 ahead of 11.
TEST_F(TrackTest, TrackEffectsOrderByTransitiveZSteps)
{
    MakeTracks(1, 0);
    Lay(V(), {{0, 5}});
    CNvComPtr<CFillableVideoTrack> track =
        CNvComPtr<CFillableVideoTrack>::Adopt(new CFillableVideoTrack(timeline.Get(), Context(), 0));
    // In list order: z values each within 1e-4 of the next but not of the one after, sequence
    // numbers falling. "Within 1e-4 counts as equal" is no order; steps of 1e-4 are.
    struct
    {
        float z;
        int64_t sequence;
        int64_t id;
    } effects[] = {{0.00005f, 3, 10}, {0.00012f, 2, 11}, {0.00019f, 1, 12}};
    // Keeps a handle on each filter, so its state can still be read after the track has been
    // detached.
    std::vector<CNvComPtr<CNvProjTrackFilter>> held;
    for (const auto& e : effects) {
        CNvComPtr<CNvAppFxInstance> instance =
            CNvComPtr<CNvAppFxInstance>::Adopt(Context()->CreateVideoAppFxInstance("Test Fx"));
        instance->SetEffectId(e.id);
        instance->SetSequenceNumber(e.sequence);
        auto fx = CNvComPtr<CNvProjTrackFilter>::Adopt(
            new CNvProjTrackFilter(track.Get(), 0, instance.Get(), Context(), 16));
        // Starts of 10, 11 and 12 microseconds follow the list order, so the expected 10, 12, 11
        // can't come from sorting by time.
        fx->SetRange(e.id, e.id + S);
        fx->SetZValue(e.z);
        track->AddTrackFx(fx.Get());
        held.push_back(fx);
    }
    CNvVector<int64_t> ids;
    track->GetFxIds(&ids);
    EXPECT_EQ(ids, (CNvVector<int64_t>{10, 12, 11}));
    SNvFxDescription description;
    ASSERT_TRUE(track->GetFxDescription(11, &description));
    EXPECT_EQ(description.captionFlag, 0);
    EXPECT_EQ(description.stickerFlag, 0);
    // This walk follows the list and not the drawing order; the two merely share their first
    // effect here.
    EXPECT_EQ(track->GetFirstTrackVideoFx(), held[0].Get());
    // Detaching the track must reach the effects on it, not just the track itself.
    track->Detach(nullptr);
    EXPECT_TRUE(held[0]->IsDetached());
}

} // namespace

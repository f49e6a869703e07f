// What the application reads and changes on stickers, captions and compound captions: placement
// (keyed at the engine cursor), flips, opacity, animation timings within the duration, package
// slots, text look and the text items of a compound caption, over the built-in "Storyboard" effect.

#include "engine/project/catalogue/nv_catalogue_app_fx_desc.h"
#include "engine/project/nv_keyed_param.h"
#include "engine/project/nv_proj_track.h"
#include "engine/project/nv_proj_track_sticker.h"
#include "tests/engine/project/test_project_fakes.h"
#include "tests/support/capture_stderr.h"

#include <QFile>

#include <cmath>
#include <limits>

using namespace vantrel::test;

namespace {

// Times are in microseconds: a range of 4 * kS is the 4000 ms that the animation timings below are
// held to.
constexpr int64_t kS = 1000000;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The fake host, with an engine cursor the test places.
class CCursorHost : public CFakeStreamingHost
{
public:
    // Both arguments are ignored, so whichever context or timeline asks gets the same cursor. The
    // value is a timeline time, not one counted from the start of a sticker.
    int64_t GetTimelinePosition(CNvStreamingContext*, CNvProjTimeline*) override { return cursor; }
    int64_t cursor = 0;
};

// Fixture that gives each test a timeline with one video track, the built-in effects and a movable
// cursor. Stickers and compound captions are constructed directly and kept in loose, while
// captions are added through the track. TearDown therefore has to detach only the loose objects
// itself.
class CaptionStickerParams : public ProjectTest
{
protected:
    // The base set-up comes first, then the host and the catalogue, so that the timeline, the
    // track and the later "Storyboard" instances are all made with both in place.
    void SetUp() override
    {
        ProjectTest::SetUp();
        NvSetProjStreamingHost(&cursorHost);
        NvRegisterBuiltinAppFxCatalogue();
        // The capture lasts until SetUp returns, so it also swallows whatever making the timeline
        // and the track writes to stderr.
        CapturedStderr quiet; // the catalogue names effects it cannot make here
        MakeTimeline();
        // A fatal failure here makes gtest skip the test body, which is why the tests use track
        // without checking it. TearDown still runs in that case, hence its own null check.
        ASSERT_GE(timeline->AppendVideoTrack(&track), 0);
        // Ten seconds leaves room for the ranges used below, which end at 5 s at the latest.
        track->SetTrackLength(10 * kS);
    }
    // The order matters: loose objects are detached while their track is still held, then the
    // track's reference is given back, and only then does the base tear down the rest.
    void TearDown() override
    {
        // Objects made outside the track's lists leave the model here, as the track's own would.
        for (auto& made : loose) {
            // Some tests detach their object themselves to see changes refused, so only those
            // still attached are detached here.
            if (!made->IsDetached())
                made->Detach(nullptr);
        }
        // Drops the fixture's own references before the track is released. The test's local
        // pointers have already gone by now.
        loose.clear();
        if (track)
            track->Release();
        ProjectTest::TearDown();
        NvSetAppFxCatalogue(nullptr);
    }

    // A sticker over [in, in + duration) on the track, outside its list (no package needed).
    CNvComPtr<CNvProjTrackAnimatedSticker> Sticker(int64_t in = kS, int64_t duration = 4 * kS)
    {
        // Adopt takes over the reference that creation hands out. This local pointer ends with the
        // helper, and tests reach the effect later through the sticker's GetInstance().
        auto instance = CNvComPtr<CNvAppFxInstance>::Adopt(Context()->CreateVideoAppFxInstance("Storyboard"));
        auto sticker = CNvComPtr<CNvProjTrackAnimatedSticker>::Adopt(new CNvProjTrackAnimatedSticker(
            track, instance.Get(), SNvAnimatedStickerInfo(), false, Context()));
        // SetRange takes an end point, not a duration: the defaults give 1 s to 5 s.
        sticker->SetRange(in, in + duration);
        // Built from the plain pointer rather than with Adopt, so the list holds a reference of
        // its own beside the one returned to the test.
        loose.emplace_back(sticker.Get());
        return sticker;
    }

    // A compound caption over 0 to 4 s, outside the track's list. Item i starts with the text
    // "text i" and the effect id 100 + i, so a mix-up between items would show. The count must not
    // be negative, since it is converted to size_t.
    CNvComPtr<CNvProjTrackCompoundCaption> Compound(int32_t items)
    {
        auto instance = CNvComPtr<CNvAppFxInstance>::Adopt(Context()->CreateVideoAppFxInstance("Storyboard"));
        // The braces still pick the constructor that takes a count, giving that many default
        // records, because a size_t is not itself a caption item.
        std::vector<SNvCompoundCaptionItem> records{size_t(items)};
        for (int32_t i = 0; i < items; ++i) {
            records[size_t(i)].placeholderText = QString("text %1").arg(i);
            records[size_t(i)].effectId = 100 + i;
        }
        auto compound = CNvComPtr<CNvProjTrackCompoundCaption>::Adopt(new CNvProjTrackCompoundCaption(
            track, instance.Get(), "cc", "/packages/compound", CNvString(), records, Context()));
        compound->SetRange(0, 4 * kS);
        loose.emplace_back(compound.Get());
        return compound;
    }

    // Adds a caption of 4 s starting at 1 s through the track, either modular or styled. Since the
    // track made it, it does not go into loose.
    CNvComPtr<CNvProjTrackCaption> Caption(bool modular)
    {
        CNvProjTrackCaption* made = nullptr;
        const bool ok = modular ? track->AddModularCaption("hello", kS, 4 * kS, &made)
                                : track->AddCaption("hello", kS, 4 * kS, false, "", &made);
        // EXPECT rather than ASSERT: gtest's fatal assertions return without a value, so they do
        // not compile in a function that returns one.
        EXPECT_TRUE(ok);
        // The out parameter hands over a reference, which the returned pointer now owns.
        return CNvComPtr<CNvProjTrackCaption>::Adopt(made);
    }

    // Registered by address in SetUp, so it has to live as long as the fixture. Gtest builds a new
    // fixture for each test, which puts the cursor back at 0.
    CCursorHost cursorHost;
    // Holds the reference obtained from AppendVideoTrack until TearDown releases it. It stays null
    // if SetUp stops before the track is made.
    CNvProjVideoTrack* track = nullptr;
    // Second references to the stickers and compound captions, so that TearDown can still detach
    // them after the test's own pointers are gone.
    std::vector<CNvComPtr<CNvProjTrackFilter>> loose;
};

// No parameter has keys here, so the setters write static values even though the cursor, at 0,
// lies before the sticker's start at 1 s.
TEST_F(CaptionStickerParams, StickerPlacementFlipsAndOpacity)
{
    auto sticker = Sticker();
    // Defaults of the effect: scale 1, no turn, no offset, no flips, opaque.
    EXPECT_FLOAT_EQ(sticker->GetScale(), 1.0f);
    EXPECT_FLOAT_EQ(sticker->GetOpacity(), 1.0f);
    EXPECT_FALSE(sticker->GetHorizontalFlip());

    EXPECT_TRUE(sticker->SetScale(2.5f));
    EXPECT_TRUE(sticker->SetRotationZ(30.0f));
    EXPECT_TRUE(sticker->SetTranslation(QPointF(10, -20)));
    // Moves by a difference instead of setting a place: (10, -20) + (1, 2) gives the (11, -18)
    // read back below.
    EXPECT_TRUE(sticker->TranslateAnimatedSticker(QPointF(1, 2)));
    EXPECT_TRUE(sticker->SetHorizontalFlip(true));
    EXPECT_TRUE(sticker->SetVerticalFlip(true));
    EXPECT_TRUE(sticker->SetOpacity(0.25f));
    EXPECT_FLOAT_EQ(sticker->GetScale(), 2.5f);
    EXPECT_FLOAT_EQ(sticker->GetRotationZ(), 30.0f);
    EXPECT_EQ(sticker->GetTranslation(), QPointF(11, -18));
    EXPECT_TRUE(sticker->GetHorizontalFlip());
    EXPECT_TRUE(sticker->GetVerticalFlip());
    EXPECT_FLOAT_EQ(sticker->GetOpacity(), 0.25f);
    // The parameters themselves hold the values.
    EXPECT_DOUBLE_EQ(sticker->GetInstance()->GetParamFloat("Sticker TransY"), -18.0);

    // Values that are not finite change nothing.
    EXPECT_FALSE(sticker->SetScale(kNaN));
    // One bad coordinate refuses the whole point: the valid x of 5 is not stored either, and the
    // offset stays (11, -18).
    EXPECT_FALSE(sticker->SetTranslation(QPointF(5, double(kNaN))));
    // Infinity is refused rather than clamped to fully opaque, so 0.25 remains.
    EXPECT_FALSE(sticker->SetOpacity(std::numeric_limits<float>::infinity()));
    EXPECT_FLOAT_EQ(sticker->GetScale(), 2.5f);
    EXPECT_EQ(sticker->GetTranslation(), QPointF(11, -18));
    EXPECT_FLOAT_EQ(sticker->GetOpacity(), 0.25f);

    // A detached sticker refuses every change.
    sticker->Detach(nullptr);
    // The values passed here are ordinary ones, which leaves detachment as the only reason for a
    // refusal.
    EXPECT_FALSE(sticker->SetScale(1.0f));
    EXPECT_FALSE(sticker->SetHorizontalFlip(false));
    EXPECT_FALSE(sticker->SetAnimationPeriod(100));
}

// Key times count from the sticker's start while the cursor is a timeline time, so a read or a set
// has to subtract the in point first. With the cursor at 2 s and the start at 1 s, the effect time
// is 1 s.
TEST_F(CaptionStickerParams, KeyedPlacementIsReadAndKeyedAtTheCursor)
{
    auto sticker = Sticker(kS, 4 * kS);
    CNvAppFxInstance* fx = sticker->GetInstance();
    // Keys of 1.0 at 0 s and 3.0 at 2 s put the cursor's effect time of 1 s halfway between them,
    // so the scale read is 1 + (3 - 1) / 2 = 2.
    ASSERT_TRUE(fx->SetParamFloatAtTime("Sticker Scale", 0, 1.0));
    ASSERT_TRUE(fx->SetParamFloatAtTime("Sticker Scale", 2 * kS, 3.0));
    cursorHost.cursor = 2 * kS; // one second into the sticker
    EXPECT_FLOAT_EQ(sticker->GetScale(), 2.0f);
    // A set keys the cursor time; the static value stays.
    ASSERT_TRUE(sticker->SetScale(5.0f));
    EXPECT_FLOAT_EQ(sticker->GetScale(), 5.0f);
    // The new key lies at 1 s of effect time. Had the timeline time been used, the set would have
    // landed on the existing key at 2 s and this lookup would not find 1 s.
    EXPECT_EQ(fx->FindKeyFrameTime("Sticker Scale", kS, 0), kS);
    EXPECT_DOUBLE_EQ(fx->GetParamFloat("Sticker Scale"), 1.0);
    // Without keys the static value is read and set wherever the cursor stands.
    ASSERT_TRUE(sticker->SetRotationZ(45.0f));
    // Whether a set makes a key is decided for each parameter by itself: the keys on the scale do
    // not cause the rotation to be keyed.
    EXPECT_FALSE(fx->HasKeyFrames("Sticker RotZ"));
    EXPECT_DOUBLE_EQ(fx->GetParamFloat("Sticker RotZ"), 45.0);
}

// The period is held between 1 ms and the duration. The in and out animations share the duration:
// the one being set is cut to what the other leaves and never falls below 0, while the other keeps
// its length.
TEST_F(CaptionStickerParams, StickerAnimationTimingsStayWithinTheDuration)
{
    auto sticker = Sticker(kS, 4 * kS); // 4000 ms
    struct
    {
        const char* what;
        // The value given to the setter. The three fields after it are the whole state expected
        // once the step is done.
        int32_t value;
        int32_t period;
        int32_t in;
        int32_t out;
    } steps[] = {
        {"period", 0, 1, 500, 500},    {"period", 9000, 4000, 500, 500}, {"period", 1200, 1200, 500, 500},
        {"in", 3000, 1200, 3000, 500}, {"out", 2000, 1200, 3000, 1000},  {"in", -5, 1200, 0, 1000},
        {"out", 4000, 1200, 0, 4000},  {"in", 100, 1200, 0, 4000},
    };
    // The steps run on one sticker and build on each other, so their order matters. With in at
    // 3000, an out of 2000 is cut to 4000 - 3000 = 1000; later, with out at 4000, an in of 100 is
    // cut to 0.
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.what) + " " + std::to_string(s.value));
        const QString what = s.what;
        // The setters answer true even when they clamp the value, so only reading it back shows
        // the clamping.
        if (what == "period")
            EXPECT_TRUE(sticker->SetAnimationPeriod(s.value));
        else if (what == "in")
            EXPECT_TRUE(sticker->SetInAnimationDuration(s.value));
        else
            EXPECT_TRUE(sticker->SetOutAnimationDuration(s.value));
        // All three timings are read after each step, to show that setting one leaves the other
        // two alone.
        EXPECT_EQ(sticker->GetAnimationPeriod(), s.period);
        EXPECT_EQ(sticker->GetInAnimationDuration(), s.in);
        EXPECT_EQ(sticker->GetOutAnimationDuration(), s.out);
    }
}

// The three slots follow the same rules and differ only in their methods, package ids and
// messages, so pointers to members let one loop test them all.
TEST_F(CaptionStickerParams, StickerAnimationPackagesNeedAnInstalledPackage)
{
    using Apply = bool (CNvProjTrackAnimatedSticker::*)(const CNvString&);
    using Get = const CNvString& (CNvProjTrackAnimatedSticker::*)() const;
    struct
    {
        const char* slot;
        Apply apply;
        Get get;
        const char* prefix; // the slot's package ids, with the status appended
        // Logged when no package of the slot's kind has the id; the next field is the message for
        // one that exists but has an unusable status.
        const char* invalid;
        const char* unusable;
    } kinds[] = {
        {"loop", &CNvProjTrackAnimatedSticker::ApplyPeriodAnimation,
         &CNvProjTrackAnimatedSticker::GetPeriodAnimationId, "sloop", "Invalid sticker animation package id.",
         "Sticker animation package has an unable error."},
        {"in", &CNvProjTrackAnimatedSticker::ApplyInAnimation, &CNvProjTrackAnimatedSticker::GetInAnimationId,
         "sin", "Invalid sticker in animation package id.",
         "Sticker in animation package has an unable error."},
        {"out", &CNvProjTrackAnimatedSticker::ApplyOutAnimation,
         &CNvProjTrackAnimatedSticker::GetOutAnimationId, "sout", "Invalid sticker out animation package id.",
         "Sticker out animation package has an unable error."},
    };
    for (const auto& slot : kinds) {
        SCOPED_TRACE(slot.slot);
        // A new sticker for each slot, so that the slot starts empty.
        auto sticker = Sticker();
        const QString prefix = slot.prefix;
        // The animation in force (none) applies without work.
        EXPECT_TRUE((sticker.Get()->*slot.apply)(""));
        // Installed (2) and upgrading (3) packages apply; each kind is looked up by itself.
        EXPECT_TRUE((sticker.Get()->*slot.apply)(prefix + "2"));
        EXPECT_EQ((sticker.Get()->*slot.get)(), prefix + "2");
        EXPECT_TRUE((sticker.Get()->*slot.apply)(prefix + "3"));
        EXPECT_EQ((sticker.Get()->*slot.get)(), prefix + "3");
        // Capturing starts after the accepted packages, so the log holds only what the refusals
        // write.
        CapturedStderr err;
        EXPECT_FALSE((sticker.Get()->*slot.apply)(prefix + "1"));
        EXPECT_FALSE((sticker.Get()->*slot.apply)("absent"));
        // Status 2 is usable in its own slot, so only the wrong kind can explain this refusal.
        const QString other = prefix == "sloop" ? "sin2" : "sloop2";
        EXPECT_FALSE((sticker.Get()->*slot.apply)(other)) << "a package of another kind";
        const QByteArray log = err.Take();
        // The id follows the message with no space between, as in "Sticker animation package has
        // an unable error.sloop1".
        EXPECT_TRUE(log.contains(QByteArray(slot.unusable) + prefix.toUtf8() + "1")) << log.constData();
        EXPECT_TRUE(log.contains(QByteArray(slot.invalid) + "absent")) << log.constData();
        // A refused package keeps the one in force; the empty id removes it.
        EXPECT_EQ((sticker.Get()->*slot.get)(), prefix + "3");
        EXPECT_TRUE((sticker.Get()->*slot.apply)(""));
        EXPECT_TRUE((sticker.Get()->*slot.get)().isEmpty());
        // A detached sticker takes no package.
        sticker->Detach(nullptr);
        // The same id was accepted earlier while the sticker was attached. The slot was emptied
        // just before, so it has to read empty still.
        EXPECT_FALSE((sticker.Get()->*slot.apply)(prefix + "2"));
        EXPECT_TRUE((sticker.Get()->*slot.get)().isEmpty());
    }
    // Layout comes from the sticker layer: without it nothing is appended.
    auto sticker = Sticker();
    CNvVector<QPointF> vertices;
    sticker->GetBoundingRectangleVertices(&vertices);
    EXPECT_TRUE(vertices.isEmpty());
}

// Styles go only on a styled caption and contexts only on a modular one, while renderers go on
// both. The rows share the two captions, so what one row applies is what a later refusal must
// leave in place.
TEST_F(CaptionStickerParams, CaptionPackageSlots)
{
    auto styled = Caption(false);
    auto modular = Caption(true);
    CNvProjCaption* s = styled->GetCaption();
    CNvProjCaption* m = modular->GetCaption();
    ASSERT_NE(s, nullptr);
    ASSERT_NE(m, nullptr);
    struct
    {
        // Null stands for the styled caption.
        CNvProjCaption* part;
        const char* slot;
        const char* id;
        bool applied;
        // Text the error output must contain; an empty string means the output is not checked.
        const char* line;
    } cases[] = {
        {nullptr, "style", "style2", true, ""},
        {nullptr, "style", "style1", false, "Caption style package style1 was not in an usable status!"},
        {nullptr, "style", "nope", false, "Invalid caption style package id nope"},
        {nullptr, "context", "ctx2", false,
         "You can't apply caption context to a style caption!"},
        {nullptr, "renderer", "ren3", true, ""},
        {m, "style", "style2", false, "You can't apply caption style to a modular caption!"},
        {m, "context", "ctx2", true, ""},
        {m, "context", "ctx0", false, "Caption package ctx0 can't be applied!"},
        {m, "renderer", "ren2", true, ""},
        {m, "animation", "anim3", true, ""},
        {m, "in", "in2", true, ""},
        {m, "out", "out2", true, ""},
        {m, "out", "nope", false, "Caption package nope can't be applied!"},
        {m, "in", "", true, ""},
    };
    for (const auto& c : cases) {
        CNvProjCaption* part = c.part ? c.part : s;
        SCOPED_TRACE(std::string(part == m ? "modular " : "styled ") + c.slot + " " + c.id);
        const QString slot = c.slot;
        // Reads the id held by the slot the row names, and returns a copy so that the value taken
        // before the change can be compared afterwards.
        auto slotId = [&]() -> CNvString {
            if (slot == "style")
                return part->GetCaptionStyleId();
            if (slot == "context")
                return part->GetCaptionContextId();
            if (slot == "renderer")
                return part->GetCaptionRendererId();
            if (slot == "animation")
                return part->GetCaptionAnimationId();
            return slot == "in" ? part->GetCaptionInAnimationId() : part->GetCaptionOutAnimationId();
        };
        const CNvString before = slotId();
        CapturedStderr err;
        bool applied = false;
        if (slot == "style")
            applied = part->ApplyCaptionStyle(c.id, false);
        else if (slot == "context")
            applied = part->ApplyCaptionContext(c.id);
        else if (slot == "renderer")
            applied = part->ApplyCaptionRenderer(c.id);
        else if (slot == "animation")
            applied = part->ApplyCaptionAnimation(c.id);
        else if (slot == "in")
            applied = part->ApplyCaptionInAnimation(c.id);
        else
            applied = part->ApplyCaptionOutAnimation(c.id);
        EXPECT_EQ(applied, c.applied);
        // An accepted id replaces the slot's own, and a refused one leaves it: after "style2",
        // trying "style1" still reads "style2". The empty id counts as accepted and clears the
        // "in2" applied earlier.
        EXPECT_EQ(slotId(), applied ? CNvString(c.id) : before);
        if (*c.line) {
            EXPECT_TRUE(err.Take().contains(c.line));
        }
    }
}

// A track caption finds modular caption packages as a timeline caption does: the description, the
// folder and the package's value (a renderer's font size in whole units, an animation's reference
// duration) for a usable package; a missing or unusable one is refused with its own error line.
TEST_F(CaptionStickerParams, TrackCaptionLooksUpModularPackages)
{
    auto trackCaption = Caption(true);
    struct
    {
        int32_t type;
        const char* id;
        bool found;
        // Only the start of the description is compared, so a context may carry any aspect after
        // "<context aspect=".
        const char* description;
        int32_t value;
        const char* line;
    } cases[] = {
        {NV_ASSET_PACKAGE_CAPTION_CONTEXT, "ctx3", true, "<context aspect=", 0, ""},
        {NV_ASSET_PACKAGE_CAPTION_RENDERER, "ren2", true, "<renderer/>", 36, ""},
        {NV_ASSET_PACKAGE_CAPTION_ANIMATION, "anim2", true, "<animation/>", 1500, ""},
        {NV_ASSET_PACKAGE_CAPTION_IN_ANIMATION, "in3", true, "<in/>", 700, ""},
        {NV_ASSET_PACKAGE_CAPTION_OUT_ANIMATION, "out2", true, "<out/>", 800, ""},
        {NV_ASSET_PACKAGE_CAPTION_CONTEXT, "ctx1", false, "", 0,
         "Caption context package ctx1 was not in an usable status!"},
        {NV_ASSET_PACKAGE_CAPTION_RENDERER, "ren0", false, "", 0,
         "Caption renderer package ren0 was not in an usable status!"},
        {NV_ASSET_PACKAGE_CAPTION_ANIMATION, "nope", false, "", 0,
         "Invalid caption animation package id nope"},
        {NV_ASSET_PACKAGE_CAPTION_IN_ANIMATION, "in1", false, "", 0,
         "Caption in animation package in1 was not in an usable status!"},
        {NV_ASSET_PACKAGE_CAPTION_OUT_ANIMATION, "nope", false, "", 0,
         "Invalid caption out animation package id nope"},
        {NV_ASSET_PACKAGE_CAPTION_STYLE, "style2", false, "", 0,
         "Can not support current assetTyp for desc!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        CNvString description;
        CNvString folder;
        // Starts at -1 so that the 0 expected for a context shows that the call wrote it.
        int32_t value = -1;
        CapturedStderr err;
        // The last out parameter is passed as null, and usable packages must still be found
        // without it.
        EXPECT_EQ(trackCaption->LoadCaptionPackage(c.id, c.type, &description, &folder, &value, nullptr),
                  c.found);
        const QByteArray logged = err.Take();
        if (c.found) {
            EXPECT_TRUE(description.startsWith(c.description)) << description.toStdString();
            EXPECT_FALSE(folder.isEmpty());
            EXPECT_EQ(value, c.value);
        } else {
            // A refusal is judged by its return value and its error line alone; the out parameters
            // are not looked at.
            EXPECT_TRUE(logged.contains(c.line)) << logged.toStdString();
        }
    }
}

TEST_F(CaptionStickerParams, CaptionTextLookAndScaleFactor)
{
    auto caption = Caption(false);
    CNvProjCaption* part = caption->GetCaption();
    EXPECT_FALSE(part->IsTextColorModified());
    // Each channel is clamped to 0..1 by itself: 2.0 becomes 1, -1.0 becomes 0 and 0.5 stays.
    // Setting the colour also turns on the modified flag.
    part->SetTextColorValue({0.5f, 2.0f, -1.0f, 1.0f});
    EXPECT_TRUE(part->IsTextColorModified());
    EXPECT_EQ(part->GetTextColorValue(), (SNvColor{0.5f, 1.0f, 0.0f, 1.0f}));
    // In a colour a NaN channel becomes 0 and the other channels are kept, whereas the size
    // setters below refuse a NaN outright.
    part->SetOutlineColor({0.1f, 0.2f, 0.3f, kNaN});
    EXPECT_EQ(part->GetOutlineColor(), (SNvColor{0.1f, 0.2f, 0.3f, 0.0f}));

    // Sizes are answered multiplied by the caption's scale factor and given divided by it.
    CNvAppFxInstance* fx = caption->GetInstance();
    // Stored as 4 while the factor is off; once the factor of 2 is on, the same stored value reads
    // as 8.
    ASSERT_TRUE(part->SetOutlineWidth(4.0f));
    ASSERT_TRUE(fx->SetParamBool("Enable Caption Scale Factor", true));
    ASSERT_TRUE(fx->SetParamFloat("Caption Scale Factor", 2.0));
    EXPECT_FLOAT_EQ(part->GetOutlineWidth(), 8.0f);
    // Given with the factor on, so 6 / 2 = 3 is stored, and the feather below is stored as 3 / 2 =
    // 1.5.
    ASSERT_TRUE(part->SetBackgroundRadius(6.0f));
    ASSERT_TRUE(part->SetShadowFeather(3.0f));
    // Switching the factor off makes the getters answer the stored sizes, which shows the division
    // done by the setters.
    ASSERT_TRUE(fx->SetParamBool("Enable Caption Scale Factor", false));
    EXPECT_FLOAT_EQ(part->GetBackgroundRadius(), 3.0f);
    EXPECT_FLOAT_EQ(part->GetShadowFeather(), 1.5f);
    EXPECT_FLOAT_EQ(part->GetOutlineWidth(), 4.0f);
    // A factor of 0 counts as 1 rather than dividing by zero.
    ASSERT_TRUE(fx->SetParamBool("Enable Caption Scale Factor", true));
    ASSERT_TRUE(fx->SetParamFloat("Caption Scale Factor", 0.0));
    ASSERT_TRUE(part->SetOutlineWidth(5.0f));
    EXPECT_FLOAT_EQ(part->GetOutlineWidth(), 5.0f);
    EXPECT_FALSE(part->SetOutlineWidth(kNaN));
    EXPECT_FALSE(part->SetLineSpacing(kNaN));
    EXPECT_FALSE(part->SetShadowOffset(QPointF(double(kNaN), 0)));
    EXPECT_FLOAT_EQ(part->GetOutlineWidth(), 5.0f);

    // Opacity and animation timings are the effect's parameters, the timings within 4000 ms.
    ASSERT_TRUE(part->SetOpacity(0.5f));
    EXPECT_DOUBLE_EQ(fx->GetParamFloat("Track Opacity"), 0.5);
    // Clamped to the caption's 4 s. The in animation of 3800 is then cut to 3500 because the out
    // animation already takes 500, and the out of 1000 is cut back to the 500 left.
    ASSERT_TRUE(part->SetCaptionAnimationPeriod(6000));
    EXPECT_EQ(part->GetCaptionAnimationPeriod(), 4000);
    ASSERT_TRUE(part->SetCaptionInAnimationDuration(3800));
    EXPECT_EQ(part->GetCaptionInAnimationDuration(), 3500);
    ASSERT_TRUE(part->SetCaptionOutAnimationDuration(1000));
    EXPECT_EQ(part->GetCaptionOutAnimationDuration(), 500);
}

TEST_F(CaptionStickerParams, CaptionFontFile)
{
    auto caption = Caption(false);
    CNvProjCaption* part = caption->GetCaption();
    const QString font = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
    // The family name is read from a real font file, so the test is skipped where that file does
    // not exist.
    if (!QFile::exists(font))
        GTEST_SKIP() << "fonts-noto-cjk is not installed";
    ASSERT_TRUE(part->SetFontFilePath(font));
    EXPECT_EQ(part->GetFontFilePath(), font);
    EXPECT_FALSE(part->GetFontFamily().isEmpty());
    CapturedStderr err;
    // A file that yields no family is refused, and the earlier path stays in force.
    EXPECT_FALSE(part->SetFontFilePath("/no/such/font.ttf"));
    EXPECT_TRUE(err.Take().contains("Failed to get font family from file: /no/such/font.ttf"));
    EXPECT_EQ(part->GetFontFilePath(), font);
    // The empty path is not treated as a missing file: it is accepted and clears the path.
    ASSERT_TRUE(part->SetFontFilePath(""));
    EXPECT_TRUE(part->GetFontFilePath().isEmpty());
}

// The point at anchor + translation is turned or scaled about the centre, then the anchor is
// subtracted again to get the new translation. In the third row (2, 0) + (8, 0) = (10, 0) turns to
// (0, 10), and less the anchor that is (-2, 10). In the fourth, 5 + 2 * (10 - 5) = 15.
TEST_F(CaptionStickerParams, TurningAndScalingAboutAPoint)
{
    auto caption = Caption(false);
    CNvProjCaption* part = caption->GetCaption();
    struct
    {
        bool rotate;
        float amount;
        QPointF centre;
        QPointF anchor;
        QPointF translation;
        QPointF expected;
    } cases[] = {
        {true, 90.0f, {0, 0}, {0, 0}, {10, 0}, {0, 10}},
        {true, 180.0f, {5, 5}, {0, 0}, {5, 0}, {5, 10}},
        // The anchor's place (anchor + translation) turns about the centre.
        {true, 90.0f, {0, 0}, {2, 0}, {8, 0}, {-2, 10}},
        {false, 2.0f, {5, 0}, {0, 0}, {10, 0}, {15, 0}},
        {false, 0.5f, {0, 0}, {4, 4}, {4, 4}, {0, 0}},
    };
    // Every row first sets the anchor, translation, rotation and both scales, so nothing carries
    // over from the row before.
    for (const auto& c : cases) {
        ASSERT_TRUE(part->SetAnchorPoint(c.anchor));
        ASSERT_TRUE(part->SetCaptionTranslation(c.translation));
        ASSERT_TRUE(part->SetRotationZ(10.0f));
        ASSERT_TRUE(part->SetScaleX(1.0f));
        // Different scales on the two axes show that ScaleCaption multiplies each one rather than
        // setting both to the amount.
        ASSERT_TRUE(part->SetScaleY(2.0f));
        if (c.rotate) {
            ASSERT_TRUE(part->RotateCaption(c.amount, c.centre));
            // The turn is added to the 10 degrees already set.
            EXPECT_FLOAT_EQ(part->GetRotationZ(), 10.0f + c.amount);
        } else {
            ASSERT_TRUE(part->ScaleCaption(c.amount, c.centre));
            EXPECT_FLOAT_EQ(part->GetScaleX(), c.amount);
            EXPECT_FLOAT_EQ(part->GetScaleY(), 2.0f * c.amount);
        }
        // Sines and cosines leave tiny remainders where 0 is expected, so a fixed tolerance is
        // used instead of a relative comparison.
        EXPECT_NEAR(part->GetCaptionTranslation().x(), c.expected.x(), 1e-4);
        EXPECT_NEAR(part->GetCaptionTranslation().y(), c.expected.y(), 1e-4);
    }
    EXPECT_FALSE(part->RotateCaption(kNaN, QPointF()));
    EXPECT_FALSE(part->ScaleCaption(2.0f, QPointF(double(kNaN), 0)));
    // Layout answers wait for the caption layer.
    CNvVector<QPointF> vertices;
    caption->GetBoundingRectangleVertices(&vertices);
    EXPECT_TRUE(vertices.isEmpty());
    const CNvRectF rect = caption->GetTextBoundingRect();
    EXPECT_EQ(rect.left + rect.top + rect.right + rect.bottom, 0.0f);
}

// Text, font and colour belong to one item chosen by index, while placement and opacity are set
// once on the compound caption and written to the effect of each item.
TEST_F(CaptionStickerParams, CompoundCaptionItemsAndSharedPlacement)
{
    auto compound = Compound(3);
    ASSERT_EQ(compound->GetCaptionCount(), 3);
    EXPECT_EQ(compound->GetText(1), "text 1");
    // Opaque white is the starting colour, and also the answer for an index out of range.
    EXPECT_EQ(compound->GetTextColor(2), (SNvColor{1, 1, 1, 1}));
    struct
    {
        int32_t index;
        // Valid indices run from 0 to 2: 3 is one past the end, and both it and -1 are refused by
        // the setters and read as empty or default values.
        bool accepted;
    } cases[] = {{0, true}, {2, true}, {3, false}, {-1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(compound->SetText(c.index, "new"), c.accepted);
        EXPECT_EQ(compound->SetFontFamily(c.index, "Noto Sans"), c.accepted);
        // The blue of 9.0 is clamped to 1.0 where the index is valid.
        EXPECT_EQ(compound->SetTextColor(c.index, {0.2f, 0.4f, 9.0f, 1.0f}), c.accepted);
        EXPECT_EQ(compound->GetText(c.index), c.accepted ? "new" : "");
        EXPECT_EQ(compound->GetFontFamily(c.index), c.accepted ? "Noto Sans" : "");
        const SNvColor expected =
            c.accepted ? SNvColor{0.2f, 0.4f, 1.0f, 1.0f} : SNvColor{1.0f, 1.0f, 1.0f, 1.0f};
        EXPECT_EQ(compound->GetTextColor(c.index), expected);
    }
    // Items 0 and 2 were changed around it, so item 1 must keep its first text.
    EXPECT_EQ(compound->GetText(1), "text 1");

    ASSERT_TRUE(compound->SetOpacity(0.3f));
    ASSERT_TRUE(compound->SetCaptionTranslation(QPointF(7, 8)));
    ASSERT_TRUE(compound->SetScaleX(1.5f));
    // A quarter turn about the origin takes (7, 8) to (-8, 7), hence the -8 expected for each
    // item's x.
    ASSERT_TRUE(compound->RotateCaption(90.0f, QPointF(0, 0)));
    for (int32_t k = 0; k < 3; ++k) {
        CNvAppFxInstance* item = compound->GetItemInstance(k);
        // The expected value has to be 0.3f: the parameter was set from a float, and 0.3f widened
        // to double differs from 0.3.
        EXPECT_DOUBLE_EQ(item->GetParamFloat("Track Opacity"), 0.3f);
        EXPECT_DOUBLE_EQ(item->GetParamFloat("Caption ScaleX"), 1.5);
        EXPECT_NEAR(item->GetParamFloat("Caption TransX"), -8.0, 1e-4);
        EXPECT_NEAR(item->GetParamFloat("Caption RotZ"), 90.0, 1e-4);
    }
    EXPECT_FLOAT_EQ(compound->GetOpacity(), 0.3f);
    // The refused NaN leaves 1.0, which also shows that the earlier SetScaleX did not touch the
    // other axis.
    EXPECT_FALSE(compound->SetScaleY(kNaN));
    EXPECT_FLOAT_EQ(compound->GetScaleY(), 1.0f);

    // Bounding quads: four zero points for an index or type out of range.
    struct
    {
        int32_t index;
        int32_t type;
        // The number of points expected back. A valid index and type gives none, so an empty
        // answer and four zero points mean different things to a caller.
        int zeros;
    } quads[] = {{0, 0, 0}, {3, 0, 4}, {0, 4, 4}, {-1, 2, 4}};
    for (const auto& q : quads) {
        CNvVector<QPointF> vertices;
        compound->GetCaptionBoundingVertices(q.index, q.type, nullptr, &vertices);
        EXPECT_EQ(vertices.size(), q.zeros) << q.index << " " << q.type;
    }
    CNvVector<QPointF> whole;
    compound->GetCompoundBoundingVertices(-1, nullptr, &whole);
    // Four default QPointF values, each (0, 0).
    EXPECT_EQ(whole, CNvVector<QPointF>(4));

    compound->Detach(nullptr);
    // Index 0 was accepted before the detach, so only the detach can cause the refusal.
    EXPECT_FALSE(compound->SetText(0, "late"));
    EXPECT_FALSE(compound->SetOpacity(1.0f));
}

} // namespace

// The same call is made before and after the timeline gets a theme, to show that the caption asks
// its timeline for the style each time. The fixture's unnamed namespace is closed by now, but its
// names stay visible within this source file.
TEST_F(CaptionStickerParams, TrackCaptionTakesTheThemesCaptionStyle)
{
    auto caption = Caption(false);
    CNvString description;
    CNvString folder;
    // Starts at -1 so that a source left unwritten would not pass for a real one.
    int32_t source = -1;
    // Without a theme the default style stands.
    ASSERT_TRUE(caption->LoadCaptionStyle("theme", &description, &folder, &source));
    EXPECT_EQ(source, NV_CAPTION_STYLE_DEFAULT);
    EXPECT_EQ(folder, CNvString());

    ASSERT_TRUE(timeline->ApplyTheme("theme", false));
    ASSERT_TRUE(caption->LoadCaptionStyle("theme", &description, &folder, &source));
    EXPECT_EQ(description, CNvString("<theme-style/>"));
    EXPECT_EQ(folder, CNvString("/packages/theme"));
    EXPECT_EQ(source, NV_CAPTION_STYLE_THEME);
    // The theme package must have been asked for the timeline's own aspect class, not a fixed one.
    EXPECT_EQ(Packages()->themes["theme"]->askedAspect, timeline->GetAspectClass());
}

TEST_F(CaptionStickerParams, TrackCaptionDurationIsTheNearestMillisecondAndNeverZero)
{
    auto caption = Caption(false);
    // 1,500,600 microseconds is 1500.6 ms, which rounds to 1501; cutting off the fraction would
    // give 1500.
    caption->ChangeOutPoint(caption->GetInPoint() + 1500600);
    EXPECT_EQ(caption->GetDurationMs(), 1501);
    // 200 microseconds would round to 0 ms, so the result is raised to 1.
    caption->ChangeOutPoint(caption->GetInPoint() + 200);
    EXPECT_EQ(caption->GetDurationMs(), 1);
}

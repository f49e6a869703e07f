// The project writer's items over a video track: captions (styled and modular, with the flags of
// their wrappers), compound captions and stickers. The caption layer comes later: a caption part
// that keeps what it is told stands in for it.

#include "app/model/jn_track_caption.h"
#include "app/model/jn_track_compound_caption.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_proj_caption.h"
#include "engine/project/nv_proj_track_sticker.h"
#include "tests/app/persistence/project_xml_test_support.h"

using namespace vantrel::test::projectxml;

namespace {

// Checks how captions, compound captions and stickers on a video track are written, mostly by
// letting the writer emit one item into a fragment and comparing its attributes. A process-wide
// caption factory is swapped for one whose parts remember what they are told, so values set by a
// test can be found again in the XML. Setup adds a track with a four-second clip under the items.
// Captions are created through the track's wrappers, while the compound caption and sticker tests
// build their engine objects by hand and have to detach them at the end.
class WriterItems : public WriterTest
{
protected:
    void SetUp() override
    {
        // The old factory is saved and the replacement installed before the base setup and before
        // any caption exists, so that captions made in the tests get the keeping part.
        m_previousFactory = NvGetProjCaptionFactory();
        NvSetProjCaptionFactory(&CKeepingCaptionPart::Make);
        WriterTest::SetUp();
        track = AddVideoTrack();
        ASSERT_NE(track, nullptr);
        ASSERT_NE(AddVideoClip(track, VideoFile(), 0, 0, 4 * kSecond), nullptr);
    }
    void TearDown() override
    {
        // Undone in reverse: the base fixture is torn down while the replacement factory is still
        // in place, and the old factory comes back last. Without that step the replacement would
        // leak into later tests of the same process.
        WriterTest::TearDown();
        NvSetProjCaptionFactory(m_previousFactory);
    }

    CNvProjTrackCaption* EngineCaption(CJNTrackCaption* caption)
    {
        return EngineOf<CNvProjTrackCaption>(caption);
    }

    // The two flags are handed to the writer directly, so these tests choose them freely. How a
    // full save finds them on the wrapper is covered by a separate test that serialises the
    // project.
    QVector<SElement> CaptionFragment(CNvProjTrackCaption* caption, bool voice, bool related)
    {
        return Elements(
            Fragment([&](QXmlStreamWriter& w) { writer.writeCaption(w, caption, voice, related); }));
    }

    CJNVideoTrack* track = nullptr;

private:
    NvProjCaptionFactory m_previousFactory = nullptr;
};

// The expected attributes are split where the order can vary: "color" comes between head and look,
// and the style id or the modular slots come between look and tail. A test joins the parts it
// expects.
const QStringList kCaptionHead{"type",     "isVoiceIdentified", "related",      "text",   "inPoint",
                               "duration", "anchorX",           "anchorY",      "scaleX", "scaleY",
                               "rotation", "translationX",      "translationY", "zValue", "font",
                               "fontPath", "fontSize"};
const QStringList kCaptionLook{
    "bold",        "italic",       "underLine",     "verticalLayout",    "align",
    "shadow",      "shadowColor",  "shadowOffsetX", "shadowOffsetY",     "shadowFeather",
    "outline",     "outlineColor", "outlineWidth",  "letterSpacingType", "letterSpacing",
    "lineSpacing", "rendererId"};
const QStringList kCaptionTail{"opacity", "bgColor", "bgRadius", "clipAffinity"};

TEST_F(WriterItems, StyledCaptionAttributesInOrderAndColourOnlyOnceSet)
{
    // The times are start and duration, not start and end: one second and two seconds give inPoint
    // 1000000 and duration 2000000, so the unit is the microsecond.
    CJNTrackCaption* caption =
        track->addCaption(QStringLiteral("Hello"), kSecond, 2 * kSecond, QString(), false);
    ASSERT_NE(caption, nullptr);
    CNvProjTrackCaption* engine = EngineCaption(caption);
    ASSERT_NE(engine, nullptr);

    // No colour has been set yet, so the attribute must be absent altogether, not written with a
    // default.
    QVector<SElement> e = CaptionFragment(engine, false, false);
    ASSERT_EQ(e.size(), 1);
    EXPECT_EQ(e[0].attributeNames(), kCaptionHead + kCaptionLook + QStringList{"styleId"} + kCaptionTail);
    EXPECT_EQ(e[0].value("type"), "general");
    EXPECT_EQ(e[0].value("text"), "Hello");
    EXPECT_EQ(e[0].value("inPoint"), "1000000");
    EXPECT_EQ(e[0].value("duration"), "2000000");
    EXPECT_EQ(e[0].value("isVoiceIdentified"), "0");

    // From here on "color" is expected, right after the head. The components are joined with
    // commas and whole numbers have no decimals: 1, 0.5, 0, 1 becomes "1,0.5,0,1".
    engine->GetCaption()->SetTextColorValue(SNvColor{1.0f, 0.5f, 0.0f, 1.0f});
    e = CaptionFragment(engine, true, true);
    EXPECT_EQ(e[0].attributeNames(),
              kCaptionHead + QStringList{"color"} + kCaptionLook + QStringList{"styleId"} + kCaptionTail);
    EXPECT_EQ(e[0].value("color"), "1,0.5,0,1");
    // The two flags are integers, never words.
    EXPECT_EQ(e[0].value("isVoiceIdentified"), "1");
    EXPECT_EQ(e[0].value("related"), "1");
}

TEST_F(WriterItems, ModularCaptionWritesItsPackageSlotsAndNoStyle)
{
    CJNTrackCaption* caption = track->addModularCaption(QStringLiteral("Mod"), 0, 2 * kSecond);
    ASSERT_NE(caption, nullptr);
    const QVector<SElement> e = CaptionFragment(EngineCaption(caption), false, false);
    ASSERT_EQ(e.size(), 1);
    // These take the place of "styleId". They are written even when there is no package, as the
    // empty contextId below shows, so the attribute list of a modular caption does not depend on
    // its content.
    const QStringList modularSlots{"contextId",           "animationId",     "inAnimationId",
                                   "outAnimationId",      "animationPeroid", "inAnimationDuration",
                                   "outAnimationDuration"};
    EXPECT_EQ(e[0].attributeNames(), kCaptionHead + kCaptionLook + modularSlots + kCaptionTail);
    EXPECT_EQ(e[0].value("type"), "modular");
    EXPECT_EQ(e[0].value("contextId"), "");
}

TEST_F(WriterItems, AlignmentAndLetterSpacingNames)
{
    CJNTrackCaption* caption = track->addCaption(QStringLiteral("A"), 0, kSecond, QString(), false);
    ASSERT_NE(caption, nullptr);
    CNvProjCaption* part = EngineCaption(caption)->GetCaption();
    // 9 and -1 are outside the known range 0 to 5 and must fall back to "center", the same word as
    // for 1.
    const QList<QPair<int, QString>> alignments{{0, "left"},   {1, "center"},  {2, "right"},  {3, "top"},
                                                {4, "bottom"}, {5, "vcenter"}, {9, "center"}, {-1, "center"}};
    for (const auto& a : alignments) {
        // The same caption is changed and written again in each round, so a value that was
        // remembered from an earlier write would be noticed.
        part->SetTextAlignment(a.first);
        EXPECT_EQ(CaptionFragment(EngineCaption(caption), false, false)[0].value("align"), a.second)
            << a.first;
    }
    part->SetLetterSpacingType(0);
    EXPECT_EQ(CaptionFragment(EngineCaption(caption), false, false)[0].value("letterSpacingType"),
              "percentage");
    part->SetLetterSpacingType(1);
    EXPECT_EQ(CaptionFragment(EngineCaption(caption), false, false)[0].value("letterSpacingType"),
              "absolute");
}

// The flags of a caption come from the wrapper of that very caption, not from the wrapper at the
// same list position: the wrapper list keeps creation order, the engine orders by time.
TEST_F(WriterItems, CaptionFlagsComeFromTheWrapperOfTheSameCaption)
{
    // Created first but placed later in time, so the wrapper list and the engine's order disagree.
    // Matching by position would give "earlier:11" and "later:00".
    CJNTrackCaption* later =
        track->addCaption(QStringLiteral("later"), 2 * kSecond, kSecond, QString(), false);
    CJNTrackCaption* earlier = track->addCaption(QStringLiteral("earlier"), 0, kSecond, QString(), false);
    ASSERT_TRUE(later && earlier);
    later->setVoiceIdentified(true);
    later->related = true;

    QStringList flags;
    // Needs the whole project, because here the writer itself has to find the wrapper for each
    // engine caption.
    for (const SElement& e : Named(Elements(Serialize()), "caption"))
        flags << e.value("text") + ":" + e.value("isVoiceIdentified") + e.value("related");
    EXPECT_EQ(flags, (QStringList{"earlier:00", "later:11"}));
}

TEST_F(WriterItems, CompoundCaptionWritesItsItemsInIndexOrder)
{
    // Lives on the stack and belongs to no track, so at first there is no engine object behind it.
    // The writer must still produce the full set of attributes.
    CJNTrackCompoundCaption caption(0, 2 * kSecond, QStringLiteral("cc-pkg"));
    caption.setDisplayName(QStringLiteral("Three lines"));
    const QVector<SElement> detached =
        Elements(Fragment([&](QXmlStreamWriter& w) { writer.writeCompoundCaption(w, &caption); }));
    ASSERT_FALSE(detached.isEmpty());
    EXPECT_EQ(detached[0].attributeNames(),
              (QStringList{"displayName", "inPoint", "duration", "anchorX", "anchorY", "scaleX", "scaleY",
                           "rotation", "translationX", "translationY", "zValue", "styleId", "opacity",
                           "clipAffinity"}));
    EXPECT_EQ(detached[0].value("displayName"), "Three lines");

    // With items: one "captionItem" per item, index first.
    CNvProjTrack* engineTrack = EngineOf<CNvProjTrack>(static_cast<CJNTrack*>(track));
    CNvProjContext* context = engineTrack->GetProjContext();
    auto instance = CNvComPtr<CNvAppFxInstance>::Adopt(engineTrack->CreateVideoAppFxInstance("Storyboard"));
    ASSERT_TRUE(instance && context);
    // Each item gets its own text and effect id, so swapped or repeated items would show in the
    // comparison of index and text.
    std::vector<SNvCompoundCaptionItem> items(3);
    for (int i = 0; i < 3; ++i) {
        items[size_t(i)].placeholderText = QString("line %1").arg(i);
        items[size_t(i)].effectId = 500 + i;
    }
    // Built by hand on the real engine track, with an engine effect instance to work on, in place
    // of installing a caption package.
    auto engine = CNvComPtr<CNvProjTrackCompoundCaption>::Adopt(new CNvProjTrackCompoundCaption(
        engineTrack, instance.Get(), "cc-pkg", "/packages/cc", CNvString(), items, context));
    engine->SetRange(0, 2 * kSecond);
    caption.setEngineObject(engine.Get());
    const QVector<SElement> written =
        Elements(Fragment([&](QXmlStreamWriter& w) { writer.writeCompoundCaption(w, &caption); }));
    const QVector<SElement> lines = Named(written, "captionItem");
    // Stops the test here if items are missing, since the loop indexes three of them.
    ASSERT_EQ(lines.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i].attributeNames(), (QStringList{"index", "text", "font", "color"}));
        EXPECT_EQ(lines[i].value("index"), QString::number(i));
        EXPECT_EQ(lines[i].value("text"), QString("line %1").arg(i));
    }
    // The engine object is declared after the wrapper and so is released first. Clearing the link
    // beforehand keeps the wrapper from holding a pointer to it, and the detach follows once
    // nothing refers to it.
    caption.setEngineObject(nullptr);
    engine->Detach(nullptr);
}

TEST_F(WriterItems, StickerKindsAndAnimationSlots)
{
    CNvProjTrack* engineTrack = EngineOf<CNvProjTrack>(static_cast<CJNTrack*>(track));
    auto instance = CNvComPtr<CNvAppFxInstance>::Adopt(engineTrack->CreateVideoAppFxInstance("Storyboard"));
    ASSERT_TRUE(instance);
    auto sticker = CNvComPtr<CNvProjTrackAnimatedSticker>::Adopt(new CNvProjTrackAnimatedSticker(
        engineTrack, instance.Get(), SNvAnimatedStickerInfo(), false, engineTrack->GetProjContext()));
    // The second argument is the end and not the length: a range from one to three seconds is
    // expected as a duration of 2000000.
    sticker->SetRange(kSecond, 3 * kSecond);
    sticker->SetPackageId(QStringLiteral("sticker-pkg"));
    ASSERT_TRUE(sticker->SetScale(2.0f));
    ASSERT_TRUE(sticker->SetHorizontalFlip(true));
    // Captures the sticker by reference, so it can be written again after a change.
    const auto write = [&] {
        return Elements(Fragment([&](QXmlStreamWriter& w) { writer.writeSticker(w, sticker.Get()); }));
    };

    QVector<SElement> e = write();
    ASSERT_EQ(e.size(), 1);
    EXPECT_EQ(
        e[0].attributeNames(),
        (QStringList{"type", "inPoint", "duration", "scale", "rotation", "translationX", "translationY",
                     "horizontalFlip", "verticalFlip", "zValue", "id", "volume", "opacity", "clipAffinity"}));
    EXPECT_EQ(e[0].value("type"), "general");
    EXPECT_EQ(e[0].value("duration"), "2000000");
    EXPECT_EQ(e[0].value("scale"), "2");
    EXPECT_EQ(e[0].value("horizontalFlip"), "true");
    EXPECT_EQ(e[0].value("id"), "sticker-pkg");

    // The kind is not set on the sticker itself. Giving the effect instance behind it a picture is
    // enough to turn "general" into "custom".
    ASSERT_TRUE(instance->SetParamString("Ext Image1", "/pictures/me.png"));
    e = write();
    EXPECT_EQ(e[0].value("type"), "custom");
    // Position 10 is "id", after the ten attributes from "type" to "zValue". The picture's path
    // follows it directly and is absent for a general sticker.
    EXPECT_EQ(e[0].attributeNames().mid(10, 2), (QStringList{"id", "customSource"}));
    EXPECT_EQ(e[0].value("customSource"), "/pictures/me.png");
    sticker->Detach(nullptr);
}

} // namespace

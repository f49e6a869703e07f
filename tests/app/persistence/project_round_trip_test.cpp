// Write → read → write: projects made through the wrappers, written, read into a fresh timeline and
// written again give the same bytes; read once more into the live timeline they were made on, the
// same bytes again. Any value the reader drops, doubles, rounds differently or reads as another
// kind shows as a difference in the document.

#include "tests/app/persistence/project_xml_test_support.h"

#include "app/model/jn_carrier_clips.h"
#include "app/model/jn_track_caption.h"
#include "app/model/jn_track_compound_caption.h"
#include "app/model/jn_track_sticker.h"
#include "app/persistence/jn_project_xml.h"
#include "engine/foundation/nv_variant.h"
#include "tests/app/model/model_invariants.h"
#include "tests/app/persistence/asset_package_fakes.h"

#include <functional>

using namespace vantrel::test::projectxml;
using vantrel::test::DumpModel;
using vantrel::test::ExpectWrappersMatchEngine;

namespace {

// The comma operator makes RegisterManagerEnvironment() run while this file's statics are set up,
// before main starts any test; the true after it only gives the constant a value. Nothing reads
// the constant, which is why it is marked maybe_unused. Removing it would drop the registration.
[[maybe_unused]] const bool kEnvironment = (RegisterManagerEnvironment(), true);

// One project to put through the round trip. The name labels a failure through SCOPED_TRACE. The
// build function returns void because the ASSERT macros inside it leave with a plain return.
struct SFixture
{
    const char* name;
    std::function<void(CJNTimeline*)> build;
};

// The trim arguments are positions in the media, not a length: 100000 to 2100000 takes 2000000
// units. A failed add or a clip of another class gives null here. The check is EXPECT because
// ASSERT cannot be used in a function that returns a value, so the run goes on after the failure
// is recorded.
CJNVideoClip* AddVideo(CJNVideoTrack* track, const QString& path, int64_t inPoint, int64_t trimIn,
                       int64_t trimOut)
{
    auto* clip = qobject_cast<CJNVideoClip*>(track->addClip(path, inPoint, trimIn, trimOut));
    EXPECT_TRUE(clip) << path.toStdString();
    return clip;
}

// The smart pointer is returned so that the caller can keep the region list alive: setRegionInfo
// is handed the raw pointer, so callers hold the result in a local until that call is done.
CNvComPtr<CNvMaskGeneratorRegionInfo> Regions(std::initializer_list<SNvMaskRegion> shapes)
{
    CNvComPtr<CNvMaskGeneratorRegionInfo> info =
        CNvComPtr<CNvMaskGeneratorRegionInfo>::Adopt(new CNvMaskGeneratorRegionInfo());
    for (const SNvMaskRegion& shape : shapes)
        info->AddRegion(shape);
    return info;
}

SNvMaskRegion Polygon(int type, std::initializer_list<float> points)
{
    SNvMaskRegion region;
    region.shapeType = type;
    for (float p : points)
        region.vertices.append(p);
    region.transform[0] = 0.125f;
    region.transform[4] = 33.3333f;
    return region;
}

// Has no vertices, only the five ellipse values. It sets transform entries 2 and 5 where Polygon
// sets 0 and 4, so an entry that moves to another slot shows.
SNvMaskRegion Ellipse()
{
    SNvMaskRegion region;
    region.shapeType = NV_MASK_REGION_ELLIPSE;
    region.ellipse[0] = 0.25f;
    region.ellipse[1] = -0.5f;
    region.ellipse[2] = 0.3f;
    region.ellipse[3] = 0.2f;
    region.ellipse[4] = 45.0f;
    region.transform[2] = 1.5f;
    region.transform[5] = -0.1f;
    return region;
}

// The first line where two texts differ, with its number; empty when they are equal.
std::string FirstDifference(const QString& a, const QString& b)
{
    const QStringList left = a.split('\n');
    const QStringList right = b.split('\n');
    for (int i = 0; i < std::max(left.size(), right.size()); ++i) {
        const QString l = i < left.size() ? left[i] : QStringLiteral("<end>");
        const QString r = i < right.size() ? right[i] : QStringLiteral("<end>");
        // The lines are compared whole but shown trimmed, so two lines that look alike in the
        // message differ only in blanks at their ends. Both texts go into one arg call, which
        // fills the two places in a single pass; chained calls would replace a "%3" that happens
        // to stand in the first text.
        if (l != r)
            return QStringLiteral("line %1:\n  %2\n  %3")
                .arg(i + 1)
                .arg(l.trimmed(), r.trimmed())
                .toStdString();
    }
    return std::string();
}

// SetUp fetches the service and the media paths, the builders use the paths, and Write turns a
// timeline into bytes. The service is a plain pointer that this class does not delete.
class ProjectRoundTrip : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the body can rely on the
        // context, the service and the three paths.
        ASSERT_TRUE(CJNEngineManager::getInstance()->streamingContext());
        service = JNRegisterProjectXml();
        CKeepingCaptionPart::Install();
        ExpectTestPackagesInstalled();
        video = VideoFile();
        image = ImageFile();
        audio = AudioFile();
        // One missing media file is enough to stop here, with a clearer cause than a failed
        // addClip inside a builder.
        ASSERT_FALSE(video.isEmpty() || image.isEmpty() || audio.isEmpty());
    }

    // Each write uses the same zero and empty lists, so a difference between two results comes
    // from the timelines. Only a weak reference is passed on, so the caller must hold its shared
    // pointer until the call returns.
    QByteArray Write(const QSharedPointer<CJNTimeline>& timeline)
    {
        return service->serializeProject(timeline.toWeakRef(), 0, QStringList(), QStringList());
    }

    CJNProjectXmlService* service = nullptr;
    // The builders read these three paths through the captured this, so they must be filled before
    // a builder runs.
    QString video;
    QString image;
    QString audio;
};

TEST_F(ProjectRoundTrip, WriteReadWriteGivesTheSameBytes)
{
    // The builders capture by reference and run inside this same test, while everything they refer
    // to is still alive. Each gets a timeline of its own, so no entry depends on another.
    const std::vector<SFixture> fixtures = {
        {"clips with built-in and raw effects, attachments and odd keys",
         [&](CJNTimeline* t) {
             CJNVideoTrack* track = t->appendVideoTrack();
             track->uiIndex = 1;
             track->uiIndex = 1;
             track->setVolume(0.8f);
             // Holds the characters that XML must escape: angle brackets, ampersand and double
             // quotes.
             track->setAttachment("trackNote", "a<b>&\"c\"");
             CJNVideoClip* clip = AddVideo(track, video, 0, 100000, 2100000);
             // Five raw effects go on before the built-in ones, so the clip ends up with two
             // Sharpen effects of different origin. Their order and which of them is raw both have
             // to survive.
             for (const char* name :
                  {"BasicImageAdjust", "Sharpen", "Tint", "Transform 2D", "Mask Generator"}) {
                 CJNVideoClipFilter* raw = clip->appendRawBuiltinFx(name);
                 ASSERT_TRUE(raw) << name;
                 raw->setAttachment("default", "true");
             }
             CJNVideoClipFilter* sharpen = clip->appendBuiltinFx("Sharpen");
             ASSERT_TRUE(sharpen);
             // Seven digits with no exact binary form, so a writer that keeps fewer digits, or a
             // reader that rounds differently, shows up.
             sharpen->setFloatParam("Amount", 0.3333333);
             sharpen->setFilterIntensity(0.75f);
             sharpen->setRegional(true);
             sharpen->setInverseRegion(true);
             sharpen->setRegionalFeatherWidth(12.5f);
             sharpen->setRegionCoordinateSystemType(1);
             sharpen->setAttachment("TagEffect", "Sharp \xc3\xa9");
             // These keys cannot serve as plain XML names: one is empty, one starts with a digit,
             // one has the reserved xmlns prefix and one contains a blank. Each must come back
             // exactly, and must not merge with another.
             clip->setAttachment("", "empty key");
             clip->setAttachment("9lives", "digit first");
             clip->setAttachment("xmlns:odd", "namespace-like");
             clip->setAttachment("with space", "blank");
             // XML parsers turn a literal line break or tab inside an attribute value into a
             // space, so such characters survive there only as character references.
             clip->setAttachment("plain", QString("line\nbreak\ttab"));
         }},
        {"masks of each shape and expression variables of every kind",
         [&](CJNTimeline* t) {
             CJNVideoTrack* track = t->appendVideoTrack();
             track->uiIndex = 1;
             CJNVideoClip* clip = AddVideo(track, video, 0, 0, 3000000);
             CJNVideoClipFilter* generator = clip->appendBuiltinFx("Mask Generator");
             ASSERT_TRUE(generator);
             // The three shapes carry six, eight and no floats, so the vertex count has to be kept
             // for each region. The local keeps the list alive while its raw pointer is passed on.
             const auto shapes = Regions(
                 {Polygon(NV_MASK_REGION_POLYGON, {0.5f, 0.25f, 1.0f, 0.0f, -0.75f, 0.1f}),
                  Polygon(NV_MASK_REGION_CUBIC_CURVE, {0, 0, 0.2f, 0.3f, 0.4f, 0.5f, 1, 1}), Ellipse()});
             generator->setRegionInfo("Region Info", shapes.Get());
             CJNVideoClipFilter* sharpen = clip->appendBuiltinFx("Sharpen");
             ASSERT_TRUE(sharpen);
             const auto region = Regions({Ellipse()});
             sharpen->setRegionInfo("Region Data", region.Get());
             // One variable for each kind, since a number read back as a neighbouring kind would
             // be written differently the next time even when its value is the same.
             sharpen->setExpressionVariables("b", CNvVariant(true));
             sharpen->setExpressionVariables("i", CNvVariant(int32_t(-7)));
             sharpen->setExpressionVariables("u", CNvVariant(uint32_t(7)));
             // 1 << 40 is 1099511627776, too large for 32 bits, so a reader that narrows it loses
             // the value.
             sharpen->setExpressionVariables("i64", CNvVariant(int64_t(1) << 40));
             // The float and the double need different precision: nine significant digits restore
             // any float, while a double can need seventeen.
             sharpen->setExpressionVariables("f", CNvVariant(0.1f));
             sharpen->setExpressionVariables("d", CNvVariant(1.0 / 3.0));
             sharpen->setExpressionVariables("s", CNvVariant(QStringLiteral("text, with \"quotes\"")));
             // 1 << 63 is 9223372036854775808, one more than the largest int64_t, so it survives
             // only if it is parsed as unsigned.
             sharpen->setExpressionVariables("u64", CNvVariant(uint64_t(1) << 63));
             sharpen->setExpressionVariables("bytes", CNvVariant(QByteArray("raw \xe6\x96\x87")));
             // Key and value are both outside ASCII. The value starts with a four-byte UTF-8
             // sequence, which takes two UTF-16 units in a QString.
             clip->setAttachment("\xe5\xad\x97\xe5\xb9\x95",
                                 QString::fromUtf8("\xf0\x9f\x8e\xac \xe6\x96\x87\xe5\xad\x97"));
         }},
        {"positioner, backgrounds, blending, image motion, speed, fades, freeze, rotation",
         [&](CJNTimeline* t) {
             CJNVideoTrack* track = t->appendVideoTrack();
             track->uiIndex = 1;
             CJNVideoClip* a = AddVideo(track, video, 0, 0, 2000000);
             // The positioner is switched on before it is fetched; clips b and c below keep the
             // same order.
             a->setPositionerEnabled(true);
             CJNFilter* p = a->getPositioner();
             ASSERT_TRUE(p);
             p->setFloatParam("Scale X", 1.25);
             p->setFloatParam("Trans X", -12.5);
             p->setFloatParam("Rotation", 33.3);
             p->setFloatParam("Opacity", 0.6);
             // The three clips use background modes 0, 1 and 2, each with its own parameters: a
             // colour, a blur radius and an image path.
             p->setMenuParam("Background Mode", 0);
             p->setColorParam("Background Color", 0.1f, 0.2f, 0.3f, 1.0f);
             p->setStringParam("Package2 Id", "pkg-out");
             p->setFloatParam("Package2 Effect In", 100000);
             a->setBlendingMode(4);
             a->setExtraVideoRotation(3);
             a->setFadeInDuration(200000);
             a->setFadeOutDuration(300000);
             a->setVolume(0.5f);
             // At double speed the 2000000 units of media fill 1000000 on the timeline, which is
             // where clip b starts. The speed is therefore changed before b is added; at normal
             // speed a would still cover that point.
             a->changeSpeed(2.0, true);
             CJNVideoClip* b = AddVideo(track, video, 1000000, 0, 3000000);
             b->changeCurvesVariableSpeed("(0,1)(0,1)(0.2,1)(1,3)(0.8,3)(1,3)", false);
             b->setEnableClipFreezeFrame(true);
             b->setFreezeFrameTrimPos(400000);
             b->setPositionerEnabled(true);
             b->getPositioner()->setMenuParam("Background Mode", 1);
             b->getPositioner()->setFloatParam("Background Blur Radius", 0.37);
             CJNVideoClip* c = AddVideo(track, image, 5000000, 0, 2000000);
             c->setPositionerEnabled(true);
             c->getPositioner()->setMenuParam("Background Mode", 2);
             c->getPositioner()->setStringParam("Background Image", "/somewhere/bk3.jpg");
             c->setMotionMode(2);
             // The second rectangle has half the width and height of the first, so swapping the
             // two would show.
             c->setMotionROI(CNvRectF(-1, 1, 1, -1), CNvRectF(-0.5f, 0.5f, 0.5f, -0.5f));
             c->setMotionAnimationEnabled(true);
             c->setBlendingMode(18);
         }},
        {"transitions and timeline effects",
         [&](CJNTimeline* t) {
             CJNVideoTrack* track = t->appendVideoTrack();
             track->uiIndex = 1;
             // Three clips end to end give cuts at 2000000 and 4000000. Only one gets a
             // transition, so its place has to survive as well as its settings.
             AddVideo(track, video, 0, 0, 2000000);
             AddVideo(track, video, 2000000, 0, 2000000);
             AddVideo(track, video, 4000000, 0, 2000000);
             CJNVideoTransition* fade = track->setBuiltinTransition(1, "Fade");
             ASSERT_TRUE(fade);
             fade->setDuration(700000, 1);
             fade->setDisplayName("My fade");
             // This effect starts at 500000, inside the span of the Tint effect added last, so two
             // timeline effects overlap.
             CJNTimelineFilter* fx = t->addBuiltinTimelineVideoFx(500000, 1500000, "Sharpen");
             ASSERT_TRUE(fx);
             fx->uiIndex = 2;
             fx->uiType = 3;
             fx->displayName = "Adjust 1";
             fx->setAttachment("Adjust", "filter1");
             fx->setFilterIntensity(0.5f);
             // The z value is set on the engine object itself. The pointer obtained here is
             // released once, after its last use.
             CNvProjTimelineVideoFx* engine = nullptr;
             fx->getEngineObject(&engine);
             ASSERT_TRUE(engine);
             engine->SetZValue(2.5f);
             engine->Release();
             // Left with no further settings, so an effect with nothing but its defaults goes
             // through too.
             ASSERT_TRUE(t->addBuiltinTimelineVideoFx(0, 1000000, "Tint"));
         }},
        {"audio clips with effects and transitions",
         [&](CJNTimeline* t) {
             CJNAudioTrack* track = t->appendAudioTrack();
             track->uiIndex = 1;
             track->setVolume(0.9f);
             auto* a = qobject_cast<CJNAudioClip*>(track->addClip(audio, 0, 0, 2000000));
             ASSERT_TRUE(a);
             ASSERT_TRUE(a->appendFx("Audio Echo"));
             ASSERT_TRUE(a->appendFx("Audio Reverb"));
             a->setFadeInDuration(100000);
             a->setAttachment("KVTemplate-FootageCanReplace", "1");
             // Starts where the first clip ends, so the two touch for the transition. Its trim of
             // 500000 to 2500000 is 2000000 long, so it ends at 4000000 and leaves a gap before
             // the clip at 5000000.
             auto* b = qobject_cast<CJNAudioClip*>(track->addClip(audio, 2000000, 500000, 2500000));
             ASSERT_TRUE(b);
             ASSERT_TRUE(track->setBuiltinTransition(0, "Audio Fading"));
             auto* c = qobject_cast<CJNAudioClip*>(track->addClip(audio, 5000000, 0, 3000000));
             ASSERT_TRUE(c);
             // 3000000 units at speed 1.5 last 2000000, so the clip ends at 7000000, within the
             // background. It is the last on its track, so the change of length meets no
             // neighbour.
             c->changeSpeed(1.5, true);
             c->setVolume(0.3f);
         }},
        {"general and modular captions over clips",
         [&](CJNTimeline* t) {
             CJNVideoTrack* track = t->appendVideoTrack();
             track->uiIndex = 1;
             AddVideo(track, video, 0, 0, 4000000);
             CJNTrackCaption* general =
                 track->addCaption("Hello, \"world\" & <you>", 500000, 1000000, QString(), false);
             ASSERT_TRUE(general);
             SNvColor colour;
             // The colour channels are not all alike, so most mix-ups between them change the
             // document.
             colour.r = 1.0f;
             colour.g = 0.5f;
             colour.b = 0.25f;
             colour.a = 1.0f;
             general->setTextColor(colour);
             general->setBold(true);
             general->setTextAlignment(5);
             general->setLetterSpacingType(1);
             general->setOpacity(0.7f);
             general->setZValue(1.5f);
             general->setAttachment("cap", "1");
             // The last argument is a length, not an end: 2000000 plus 1500000 ends at 3500000,
             // inside the clip of 4000000.
             CJNTrackCaption* modular = track->addModularCaption("modular", 2000000, 1500000);
             ASSERT_TRUE(modular);
             modular->setVoiceIdentified(true);
             modular->related = true;
             modular->setTranslation(QPointF(10.5, -3.25));
         }},
        {"package and custom stickers: timing, transform, flips, stacking, volume, opacity, affinity, "
         "animations",
         [&](CJNTimeline* t) {
             CJNVideoTrack* track = t->appendVideoTrack();
             track->uiIndex = 1;
             AddVideo(track, video, 0, 0, 4000000);
             CJNTrackSticker* a =
                 track->addAnimatedSticker(500000, 2000000, kStickerPackage, false, QString(), false);
             ASSERT_TRUE(a);
             a->setScale(1.75f);
             a->setRotation(-33.3f);
             a->setTranslation(QPointF(12.5, -7.25));
             a->setHorizontalFlip(true);
             // The stacking values, 2.5 here and -1 on the next sticker, are what tells apart two
             // stickers with the same in-point; one is negative and one fractional.
             a->setZValue(2.5f);
             a->setVolume(0.35f);
             a->setOpacity(0.6f);
             a->setClipAffinity(true);
             ASSERT_TRUE(a->applyStickerPeriodAnimation(kLoopAnimation));
             a->setAnimationPeriod(750);
             // A second sticker at the same in-point, stacked below the first.
             CJNTrackSticker* b =
                 track->addAnimatedSticker(500000, 1000000, kOtherStickerPackage, false, QString(), false);
             ASSERT_TRUE(b);
             b->setZValue(-1.0f);
             b->setVerticalFlip(true);
             // Zero is a real setting here and must not be read back as a value that was left out.
             b->setVolume(0.0f);
             CJNTrackSticker* c =
                 track->addAnimatedSticker(1000000, 2500000, kCustomStickerPackage, true, image, false);
             ASSERT_TRUE(c);
             c->setScale(0.5f);
             c->setRotation(270.0f);
             // This sticker has both an in and an out animation, the first one a period animation
             // and the last one an out animation alone, so a missing animation must stay missing.
             // Each duration is set after its animation is applied.
             ASSERT_TRUE(c->applyStickerInAnimation(kInAnimation));
             c->setInAnimationDuration(300);
             ASSERT_TRUE(c->applyStickerOutAnimation(kOutAnimation));
             c->setOutAnimationDuration(400);
             CJNTrackSticker* d =
                 track->addAnimatedSticker(3000000, 800000, kStickerPackage, false, QString(), false);
             ASSERT_TRUE(d);
             ASSERT_TRUE(d->applyStickerOutAnimation(kOutAnimation));
             d->setOutAnimationDuration(200);
         }},
        {"compound captions: item texts, fonts, colours, transforms, display name",
         [&](CJNTimeline* t) {
             CJNVideoTrack* track = t->appendVideoTrack();
             track->uiIndex = 1;
             AddVideo(track, video, 0, 0, 4000000);
             CJNTrackCompoundCaption* three = track->addCompoundCaption(0, 2000000, kThreeItemCompound);
             ASSERT_TRUE(three);
             three->setDisplayName("Title \"card\" & <co>");
             // The items are set unevenly on purpose of coverage: item 0 has a line break, item 1
             // an empty text and a font, item 2 only a colour. A setting that lands on the wrong
             // item shows.
             ASSERT_TRUE(three->setText(0, "first line\nsecond line"));
             ASSERT_TRUE(three->setText(1, QString()));
             ASSERT_TRUE(three->setFontFamily(1, "Noto Sans CJK SC"));
             SNvColor colour;
             colour.r = 0.25f;
             colour.g = 0.5f;
             colour.b = 0.75f;
             colour.a = 0.5f;
             ASSERT_TRUE(three->setTextColor(2, colour));
             three->setAnchor(QPointF(3.5, -4.25));
             // The two scales differ, so swapping the axes would show.
             three->setScaleX(1.5f);
             three->setScaleY(0.75f);
             three->setRotation(12.5f);
             three->setTranslation(QPointF(-20.125, 8.0));
             three->setZValue(1.5f);
             three->setOpacity(0.8f);
             three->setClipAffinity(true);
             // Starts at 1500000 while the first caption runs to 2000000, so two compound captions
             // overlap on one track.
             CJNTrackCompoundCaption* one = track->addCompoundCaption(1500000, 1000000, kOneItemCompound);
             ASSERT_TRUE(one);
             ASSERT_TRUE(one->setText(0, QString::fromUtf8("\xe5\xad\x97\xe5\xb9\x95 \xf0\x9f\x8e\xac")));
         }},
        {"stickers and compound captions on a track of their own, over carrier clips",
         [&](CJNTimeline* t) {
             CJNVideoTrack* track = t->appendVideoTrack();
             track->uiIndex = 2;
             CJNTrackSticker* sticker =
                 track->addAnimatedSticker(0, 1500000, kStickerPackage, false, QString(), false);
             ASSERT_TRUE(sticker);
             sticker->setTranslation(QPointF(100, 50));
             CJNTrackCompoundCaption* compound =
                 track->addCompoundCaption(2000000, 1000000, kOneItemCompound);
             ASSERT_TRUE(compound);
             compound->setText(0, "over a carrier");
             // Must come after the sticker and the caption, as the track has no clips of its own
             // before this. They cover 0 to 1500000 and 2000000 to 3000000, two spans with a gap
             // between, and two clips are expected.
             JNPlaceCarrierClips(track, CJNEngineManager::getInstance()->transparentImagePath());
             ASSERT_EQ(track->clipCount(), 2);
         }},
    };

    for (const SFixture& fixture : fixtures) {
        SCOPED_TRACE(fixture.name);
        const QSharedPointer<CJNTimeline> made = MakeTimeline();
        ASSERT_TRUE(made);
        // Video track 0 is the background, as in the editor; the fixtures build above it.
        CJNVideoTrack* background = made->appendVideoTrack();
        ASSERT_TRUE(background);
        // 8000000 reaches past the end of everything the builders place; the audio fixture, for
        // one, ends at 7000000.
        ASSERT_TRUE(
            background->addClip(CJNEngineManager::getInstance()->defaultBlackImagePath(), 0, 0, 8000000));
        fixture.build(made.data());
        // An ASSERT inside a builder returns from the builder only. Without this check the round
        // trip would go on with a half-built project. A fatal failure ends the whole test, while a
        // failed EXPECT below lets the next fixture run.
        if (HasFatalFailure())
            return;
        const QByteArray first = Write(made);
        // Needed before the comparisons, as two empty results would count as equal.
        ASSERT_FALSE(first.isEmpty());

        const QSharedPointer<CJNTimeline> fresh = MakeTimeline();
        CJNProjectXmlReader& reader = service->reader();
        // A successful read returns the very timeline passed in, so the pointers are compared. The
        // same reader serves both reads and all fixtures, so anything it kept from an earlier read
        // could show here.
        ASSERT_EQ(reader.readProject(first, fresh, nullptr, nullptr), fresh);
        const QByteArray second = Write(fresh);
        EXPECT_EQ(FirstDifference(QString::fromUtf8(first), QString::fromUtf8(second)), std::string());
        // Compares the timelines themselves as well, since a value the writer leaves out would be
        // missing from both documents and go unnoticed there.
        EXPECT_EQ(FirstDifference(Dump(made.data()), Dump(fresh.data())), std::string());
        ExpectWrappersMatchEngine(*fresh);

        // Loading back into the live timeline the project was made on (an undo) changes nothing.
        ASSERT_EQ(reader.readProject(second, made, nullptr, nullptr), made);
        // The input was the second document but the result is checked against the first, so a
        // drift over the two reads shows too.
        const QByteArray third = Write(made);
        EXPECT_EQ(FirstDifference(QString::fromUtf8(first), QString::fromUtf8(third)), std::string());
        // Values round at the first write; from then on both timelines hold the same model.
        EXPECT_EQ(FirstDifference(DumpModel(*fresh), DumpModel(*made)), std::string());
        ExpectWrappersMatchEngine(*made);
    }
}

} // namespace

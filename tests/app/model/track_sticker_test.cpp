// The sticker wrapper: one counted engine reference, caches filled on attaching, each operation
// forwarded and cached as its rule says, quiet refusal while detached, and the refusals of a
// program in which no sticker package can be installed yet.

#include "engine/captions/nv_sticker_layer.h"
#include "app/model/jn_track_sticker.h"
#include "tests/app/model/track_item_test_fixture.h"

#include <cmath>
#include <functional>
#include <limits>

using namespace vantrel::test;

namespace {

// Drives the sticker wrapper against engine stickers supplied by the fixture, checking both sides
// of each operation. A value goes in through a wrapper setter and is read on the engine object;
// then setEngineObject(nullptr) detaches the wrapper and the same getter is asked again. That
// order matters, because an attached getter such as the z-value's answers with the engine's value,
// so the wrapper's own cache shows only after detaching. Other tests count engine references,
// trace the limits on timing, and check that missing packages and non-finite numbers leave the
// state alone.
class TrackStickerTest : public TrackItemTest
{
};

TEST_F(TrackStickerTest, ADetachedStickerAnswersFromWhatItWasMadeWith)
{
    // The in-point, duration and package id given here are the only values the wrapper can report
    // before it meets an engine object.
    CJNTrackSticker sticker(2 * kSecond, 3 * kSecond, "pkg");
    EXPECT_EQ(sticker.getInPoint(), 2 * kSecond);
    EXPECT_EQ(sticker.getDuration(), 3 * kSecond);
    EXPECT_EQ(sticker.getPackageId(), "pkg");
    // A refused time change returns -1, which no accepted change can return since points are kept
    // at 0 or later. movePosition gives the test no result to look at, so the in-point is read
    // again after it.
    EXPECT_EQ(sticker.changeInPoint(0), -1);
    EXPECT_EQ(sticker.changeOutPoint(kSecond), -1);
    sticker.movePosition(kSecond);
    EXPECT_EQ(sticker.getInPoint(), 2 * kSecond);
    EXPECT_FALSE(sticker.applyStickerInAnimation(""));
    EXPECT_FALSE(sticker.applyStickerOutAnimation("a"));
    EXPECT_FALSE(sticker.applyStickerPeriodAnimation("a"));
    EXPECT_FALSE(sticker.hasAudio());
    // One point is put in beforehand so that an untouched vector (size 1) differs from a cleared
    // one (0) and a laid out one (4).
    QVector<QPointF> vertices{QPointF(1, 1)};
    sticker.getBoundingVertices(vertices);
    EXPECT_EQ(vertices.size(), 1);
    // The start value has to be non-null: with a null start, a call that wrote null would go
    // unnoticed. The pointer is only compared and must not be dereferenced, as it does not point
    // to an engine sticker.
    CNvProjTrackAnimatedSticker* out = reinterpret_cast<CNvProjTrackAnimatedSticker*>(&sticker);
    sticker.getEngineObject(&out);
    EXPECT_EQ(out, reinterpret_cast<CNvProjTrackAnimatedSticker*>(&sticker)); // left as it was

    // Every setter but the volume changes nothing while detached.
    sticker.setScale(3.0f);
    sticker.setRotation(45.0f);
    sticker.setTranslation(QPointF(4, 5));
    sticker.translate(QPointF(1, 1));
    sticker.setHorizontalFlip(true);
    sticker.setVerticalFlip(true);
    sticker.setOpacity(0.5f);
    sticker.setZValue(3.0f);
    sticker.setClipAffinity(true);
    sticker.setAnimationPeriod(700);
    sticker.setInAnimationDuration(300);
    sticker.setOutAnimationDuration(300);
    // These are the caches' starting values. Scale and opacity begin at 0, not at a neutral 1,
    // although a fresh engine sticker has opacity 1, so a getter on a sticker that was never
    // attached does not give drawing defaults.
    EXPECT_EQ(sticker.getScale(), 0.0f);
    EXPECT_EQ(sticker.getRotation(), 0.0f);
    EXPECT_EQ(sticker.getTranslation(), QPointF());
    EXPECT_FALSE(sticker.isHorizontalFlip());
    EXPECT_FALSE(sticker.isVerticalFlip());
    EXPECT_EQ(sticker.getOpacity(), 0.0f);
    EXPECT_EQ(sticker.getZValue(), 0.0f);
    EXPECT_FALSE(sticker.getClipAffinity());
    EXPECT_EQ(sticker.getAnimationPeriod(), 0);
    EXPECT_EQ(sticker.getInAnimationDuration(), 0);
    EXPECT_EQ(sticker.getOutAnimationDuration(), 0);
    EXPECT_TRUE(sticker.getInAnimationId().isEmpty());
    // Volume is the exception among the setters: it reaches the cache even with no engine object
    // to forward to.
    sticker.setVolume(0.7f);
    EXPECT_FLOAT_EQ(sticker.getVolume(), 0.7f);
}

TEST_F(TrackStickerTest, OneEngineReferenceHeldAndOneMoreHandedOut)
{
    // This holder keeps the engine sticker alive after the wrapper has let go, which is what makes
    // the last count readable.
    auto engine = EngineSticker();
    // Counts are compared with this base, not with fixed numbers, because the fixture's own
    // references are already included.
    const int32_t base = engine->RefCount();
    {
        // The inner scope ends the wrapper's life before the final check, so that its destructor's
        // release is measured too.
        CJNTrackSticker sticker(0, kSecond, "sticker-pkg");
        sticker.setEngineObject(engine.Get());
        EXPECT_EQ(engine->RefCount(), base + 1);
        sticker.setEngineObject(engine.Get()); // the same object again: still one
        EXPECT_EQ(engine->RefCount(), base + 1);
        CNvProjTrackAnimatedSticker* out = nullptr;
        sticker.getEngineObject(&out);
        EXPECT_EQ(out, engine.Get());
        // One reference is the wrapper's and one now belongs to the caller, hence base + 2.
        EXPECT_EQ(engine->RefCount(), base + 2);
        // The caller gives back the reference it was handed. Without this the count would still be
        // base + 1 after the wrapper changes to the other sticker.
        out->Release();
        auto other = EngineSticker();
        // Attaching a different object must release the former one, which returns the first
        // sticker to its base count.
        sticker.setEngineObject(other.Get());
        EXPECT_EQ(engine->RefCount(), base);
        // The first sticker is attached again so that the destructor has a reference to it to give
        // back; otherwise the count would already be at base.
        sticker.setEngineObject(engine.Get());
    }
    EXPECT_EQ(engine->RefCount(), base);
}

TEST_F(TrackStickerTest, AttachingFillsEveryCacheFromTheEngine)
{
    // The sticker covers 1 s to 5 s: the second argument is a duration, not an out-point.
    auto engine = EngineSticker(kSecond, 4 * kSecond);
    ASSERT_TRUE(engine->SetScale(2.0f));
    ASSERT_TRUE(engine->SetRotationZ(30.0f));
    ASSERT_TRUE(engine->SetTranslation(QPointF(5, 6)));
    engine->SetZValue(2.7f);
    ASSERT_TRUE(engine->SetHorizontalFlip(true));
    ASSERT_TRUE(engine->SetVerticalFlip(true));
    // The custom image is a string parameter of the engine's effect instance, not a property of
    // the sticker, and attaching has to fetch it from there.
    ASSERT_TRUE(engine->GetInstance()->SetParamString("Ext Image1", "/images/cat.png"));
    // The two channels differ on purpose. The cached volume is expected to be 0.4, so the left
    // gain is the one that attaching reads.
    engine->SetVolumeGain(0.4f, 0.9f);
    ASSERT_TRUE(engine->SetOpacity(0.5f));
    engine->SetClipAffinityEnabled(false);

    // Both times are 0 here, so the 1 s and 4 s found later can only have come from the engine.
    CJNTrackSticker sticker(0, 0, "sticker-pkg");
    sticker.setEngineObject(engine.Get());
    EXPECT_FLOAT_EQ(sticker.getZValue(), 2.7f); // attached: the engine's exact value
    sticker.setEngineObject(nullptr);           // now the caches answer
    EXPECT_EQ(sticker.getInPoint(), kSecond);
    EXPECT_EQ(sticker.getDuration(), 4 * kSecond);
    EXPECT_FLOAT_EQ(sticker.getScale(), 2.0f);
    EXPECT_FLOAT_EQ(sticker.getRotation(), 30.0f);
    EXPECT_EQ(sticker.getTranslation(), QPointF(5, 6));
    // The z-value cache holds whole numbers and drops the fraction: 2.7 becomes 2, not 3. While
    // attached, the getter above still gave 2.7.
    EXPECT_EQ(sticker.getZValue(), 2.0f);
    EXPECT_TRUE(sticker.isHorizontalFlip());
    EXPECT_TRUE(sticker.isVerticalFlip());
    EXPECT_EQ(sticker.getCustomImage(), "/images/cat.png");
    EXPECT_FLOAT_EQ(sticker.getVolume(), 0.4f);
    EXPECT_FLOAT_EQ(sticker.getOpacity(), 0.5f);
    EXPECT_FALSE(sticker.getClipAffinity());
    EXPECT_EQ(sticker.getPackageId(), "sticker-pkg");
}

TEST_F(TrackStickerTest, SettersForwardAndCacheAsTheirRuleSays)
{
    auto engine = EngineSticker();
    struct SCase
    {
        // The name labels a failure through SCOPED_TRACE, as the rows share the same two checks.
        const char* name;
        // Each row has three steps that run in this order: set through the wrapper, look at the
        // engine while attached, then look at the wrapper once detached.
        std::function<void(CJNTrackSticker&)> set;
        std::function<bool(CNvProjTrackAnimatedSticker*)> engineHas;
        std::function<bool(CJNTrackSticker&)> cacheHas;
    };
    // The rows share one engine sticker and build on each other, so their order matters: translate
    // adds (1, 2) to the (12, -7) left by the row before and gives (13, -5). Cached z-values are
    // cut towards zero, -1.5 to -1, and 1e20 is held at the int32_t maximum. The out duration asks
    // for 3900, but the in animation already takes 800 of 4000, so the engine keeps 3200 while the
    // cache keeps 3900.
    const SCase cases[] = {
        {"scale", [](CJNTrackSticker& s) { s.setScale(2.5f); },
         [](CNvProjTrackAnimatedSticker* e) { return e->GetScale() == 2.5f; },
         [](CJNTrackSticker& s) { return s.getScale() == 2.5f; }},
        {"rotation", [](CJNTrackSticker& s) { s.setRotation(-90.0f); },
         [](CNvProjTrackAnimatedSticker* e) { return e->GetRotationZ() == -90.0f; },
         [](CJNTrackSticker& s) { return s.getRotation() == -90.0f; }},
        {"translation", [](CJNTrackSticker& s) { s.setTranslation(QPointF(12, -7)); },
         [](CNvProjTrackAnimatedSticker* e) { return e->GetTranslation() == QPointF(12, -7); },
         [](CJNTrackSticker& s) { return s.getTranslation() == QPointF(12, -7); }},
        {"translate", [](CJNTrackSticker& s) { s.translate(QPointF(1, 2)); },
         [](CNvProjTrackAnimatedSticker* e) { return e->GetTranslation() == QPointF(13, -5); },
         [](CJNTrackSticker& s) { return s.getTranslation() == QPointF(13, -5); }},
        {"horizontal flip", [](CJNTrackSticker& s) { s.setHorizontalFlip(true); },
         [](CNvProjTrackAnimatedSticker* e) { return e->GetHorizontalFlip(); },
         [](CJNTrackSticker& s) { return s.isHorizontalFlip(); }},
        {"vertical flip", [](CJNTrackSticker& s) { s.setVerticalFlip(true); },
         [](CNvProjTrackAnimatedSticker* e) { return e->GetVerticalFlip(); },
         [](CJNTrackSticker& s) { return s.isVerticalFlip(); }},
        {"opacity", [](CJNTrackSticker& s) { s.setOpacity(0.25f); },
         [](CNvProjTrackAnimatedSticker* e) { return e->GetOpacity() == 0.25f; },
         [](CJNTrackSticker& s) { return s.getOpacity() == 0.25f; }},
        {"z-value", [](CJNTrackSticker& s) { s.setZValue(2.7f); },
         [](CNvProjTrackAnimatedSticker* e) { return e->GetZValue() == 2.7f; },
         [](CJNTrackSticker& s) { return s.getZValue() == 2.0f; }},
        {"negative z-value", [](CJNTrackSticker& s) { s.setZValue(-1.5f); },
         [](CNvProjTrackAnimatedSticker* e) { return e->GetZValue() == -1.5f; },
         [](CJNTrackSticker& s) { return s.getZValue() == -1.0f; }},
        {"huge z-value", [](CJNTrackSticker& s) { s.setZValue(1e20f); },
         [](CNvProjTrackAnimatedSticker* e) { return e->GetZValue() == 1e20f; },
         [](CJNTrackSticker& s) { return s.getZValue() == float(std::numeric_limits<int32_t>::max()); }},
        {"clip affinity", [](CJNTrackSticker& s) { s.setClipAffinity(true); },
         [](CNvProjTrackAnimatedSticker* e) { return e->IsClipAffinityEnabled(); },
         [](CJNTrackSticker& s) { return s.getClipAffinity(); }},
        {"volume", [](CJNTrackSticker& s) { s.setVolume(0.3f); },
         [](CNvProjTrackAnimatedSticker* e) {
             // The wrapper has a single volume, and setting it must write the same gain to both
             // channels.
             float l = 0, r = 0;
             e->GetVolumeGain(&l, &r);
             return l == 0.3f && r == 0.3f;
         },
         [](CJNTrackSticker& s) { return s.getVolume() == 0.3f; }},
        // The engine bounds the period by the 4 s duration; the cache keeps what was asked.
        {"period", [](CJNTrackSticker& s) { s.setAnimationPeriod(9000); },
         [](CNvProjTrackAnimatedSticker* e) { return e->GetAnimationPeriod() == 4000; },
         [](CJNTrackSticker& s) { return s.getAnimationPeriod() == 9000; }},
        {"in duration", [](CJNTrackSticker& s) { s.setInAnimationDuration(800); },
         [](CNvProjTrackAnimatedSticker* e) { return e->GetInAnimationDuration() == 800; },
         [](CJNTrackSticker& s) { return s.getInAnimationDuration() == 800; }},
        {"out duration", [](CJNTrackSticker& s) { s.setOutAnimationDuration(3900); },
         [](CNvProjTrackAnimatedSticker* e) { return e->GetOutAnimationDuration() == 3200; },
         [](CJNTrackSticker& s) { return s.getOutAnimationDuration() == 3900; }},
    };
    CJNTrackSticker sticker(kSecond, 4 * kSecond, "sticker-pkg");
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous row ended detached, so the wrapper is attached again before its setter can
        // reach the engine.
        sticker.setEngineObject(engine.Get());
        c.set(sticker);
        EXPECT_TRUE(c.engineHas(engine.Get()));
        // Detaching leaves the getter nothing but the cache to answer from.
        sticker.setEngineObject(nullptr);
        EXPECT_TRUE(c.cacheHas(sticker));
    }
    // Attached, the period is the engine's bounded value.
    sticker.setEngineObject(engine.Get());
    EXPECT_EQ(sticker.getAnimationPeriod(), 4000);
}

TEST_F(TrackStickerTest, TimingFollowsTheEngineAndIsCached)
{
    auto engine = EngineSticker(kSecond, 4 * kSecond); // [1 s, 5 s)
    // Each row starts from the state the one before left. From [1 s, 5 s), in 2 s gives [2 s, 5
    // s); in 6 s stops one unit before the out-point, so the duration is 1; in -1 s is held at 0
    // and gives [0, 5 s). Out 3 s, 0 and 4 s then give durations of 3 s, 1 unit and 4 s. Both
    // moves keep the 4 s length.
    struct
    {
        const char* op;
        int64_t value;
        // For the change calls this is the point actually set, after limiting. The move rows leave
        // it at 0 and it is not compared.
        int64_t result;
        int64_t in;
        int64_t duration;
    } cases[] = {
        {"in", 2 * kSecond, 2 * kSecond, 2 * kSecond, 3 * kSecond},
        {"in", 6 * kSecond, 5 * kSecond - 1, 5 * kSecond - 1, 1}, // kept before the out-point
        {"in", -kSecond, 0, 0, 5 * kSecond},
        {"out", 3 * kSecond, 3 * kSecond, 0, 3 * kSecond},
        {"out", 0, 1, 0, 1}, // kept after the in-point
        {"out", 4 * kSecond, 4 * kSecond, 0, 4 * kSecond},
        {"move", 2 * kSecond, 0, 2 * kSecond, 4 * kSecond},
        {"move", -10 * kSecond, 0, 0, 4 * kSecond}, // never before 0
    };
    CJNTrackSticker sticker(kSecond, 4 * kSecond, "sticker-pkg");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.value));
        sticker.setEngineObject(engine.Get());
        // A QString makes the comparisons below compare text; two plain character pointers would
        // compare addresses.
        const QString op = c.op;
        if (op == "in")
            EXPECT_EQ(sticker.changeInPoint(c.value), c.result);
        else if (op == "out")
            EXPECT_EQ(sticker.changeOutPoint(c.value), c.result);
        else
            sticker.movePosition(c.value);
        EXPECT_EQ(engine->GetInPoint(), c.in);
        // The duration is worked out from the engine's two points, while the wrapper is asked for
        // it directly.
        EXPECT_EQ(engine->GetOutPoint() - engine->GetInPoint(), c.duration);
        sticker.setEngineObject(nullptr);
        EXPECT_EQ(sticker.getInPoint(), c.in);
        EXPECT_EQ(sticker.getDuration(), c.duration);
    }
}

TEST_F(TrackStickerTest, AnimationsAndStickersNeedInstalledPackages)
{
    auto engine = EngineSticker();
    CJNTrackSticker sticker(kSecond, 4 * kSecond, "sticker-pkg");
    // The fixture's engine sticker can be attached although no package is installed; only the
    // track's own add, tried further down, checks for one.
    sticker.setEngineObject(engine.Get());
    // The animation in force (none) applies without work.
    EXPECT_TRUE(sticker.applyStickerInAnimation(""));
    // Capturing has to begin before the refused calls, whose messages are looked up afterwards.
    CapturedStderr err;
    EXPECT_FALSE(sticker.applyStickerInAnimation("in-anim"));
    EXPECT_FALSE(sticker.applyStickerOutAnimation("out-anim"));
    EXPECT_FALSE(sticker.applyStickerPeriodAnimation("loop-anim"));
    const QByteArray log = err.Take();
    EXPECT_TRUE(log.contains("Invalid sticker in animation package id.in-anim"));
    EXPECT_TRUE(log.contains("Invalid sticker animation package id.loop-anim"));
    // A refused package must not leave its id behind. Two ids are read while attached, and the out
    // animation's after detaching, from the cache.
    EXPECT_TRUE(sticker.getInAnimationId().isEmpty());
    EXPECT_TRUE(sticker.getPeriodAnimationId().isEmpty());
    sticker.setEngineObject(nullptr);
    EXPECT_TRUE(sticker.getOutAnimationId().isEmpty());

    // The track refuses a sticker of a package that is not installed: nothing is added.
    CapturedStderr refused;
    // Starting from null lets the check below show that neither refused add handed out an object.
    CNvProjTrackAnimatedSticker* added = nullptr;
    EXPECT_FALSE(track->AddAnimatedSticker(0, kSecond, "sticker-pkg", false, false, "", &added));
    EXPECT_FALSE(track->AddAnimatedSticker(0, kSecond, "custom-pkg", false, true, "/images/cat.png", &added));
    EXPECT_EQ(added, nullptr);
    EXPECT_EQ(track->GetFirstAnimatedSticker(), nullptr);
    // The text has to match the engine's message letter for letter.
    EXPECT_TRUE(refused.Take().contains("Invalid animated sticer package id sticker-pkg"));
}

TEST_F(TrackStickerTest, SoundAndLayout)
{
    // The sticker layer lays stickers out (the streaming context registers it; this test does so
    // itself so that it does not depend on which test made a context first).
    INvAnimatedStickerServices* previous = NvGetAnimatedStickerServices();
    NvSetAnimatedStickerServices(CNvAnimatedStickerLayer::Instance());
    SNvAnimatedStickerInfo withSound;
    // Only the audio file separates the two stickers. The wrapper keeps the same package id for
    // both, so its answer must come from the engine object it is attached to.
    withSound.audioFile = "boom.wav";
    auto loud = EngineSticker(0, kSecond, withSound);
    auto quiet = EngineSticker();
    CJNTrackSticker sticker(0, kSecond, "sticker-pkg");
    sticker.setEngineObject(loud.Get());
    EXPECT_TRUE(sticker.hasAudio());
    sticker.setEngineObject(quiet.Get());
    EXPECT_FALSE(sticker.hasAudio());
    // Four corners of the laid out sticker, around its translation.
    QVector<QPointF> vertices;
    sticker.getBoundingVertices(vertices);
    ASSERT_EQ(vertices.size(), 4);
    // Corners 0 and 2 lie opposite each other, so the middle of the line between them is the
    // sticker's centre.
    const QPointF centre = (vertices[0] + vertices[2]) / 2.0;
    EXPECT_NEAR(centre.x(), quiet->GetTranslation().x(), 1e-3);
    EXPECT_NEAR(centre.y(), quiet->GetTranslation().y(), 1e-3);
    // A layout collapsed to a single point would pass the centre checks as well; this rules that
    // out.
    EXPECT_GT(std::abs(vertices[2].x() - vertices[0].x()), 0.0);
    NvSetAnimatedStickerServices(previous);
}

TEST_F(TrackStickerTest, ValuesThatAreNotNumbersChangeNothing)
{
    auto engine = EngineSticker();
    CJNTrackSticker sticker(kSecond, 4 * kSecond, "sticker-pkg");
    sticker.setEngineObject(engine.Get());
    // Values unlike the defaults are set first, so that a bad value which reset a property would
    // be noticed too.
    sticker.setScale(2.0f);
    sticker.setTranslation(QPointF(3, 4));
    sticker.setVolume(0.5f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    CapturedStderr err;
    sticker.setScale(nan);
    sticker.setRotation(inf);
    // One bad coordinate is enough to refuse the whole point: the valid y of 1 must not replace
    // the 4. The translate below likewise must not add its valid x.
    sticker.setTranslation(QPointF(double(nan), 1));
    sticker.translate(QPointF(1, double(inf)));
    sticker.setOpacity(nan);
    sticker.setZValue(nan);
    sticker.setVolume(nan);
    EXPECT_TRUE(err.Take().contains("CJNTrackSticker::setScale: the value is not a finite number"));
    EXPECT_EQ(engine->GetScale(), 2.0f);
    // Rotation, opacity and z-value were never set successfully, so they still have a new engine
    // sticker's values of 0, 1 and 0.
    EXPECT_EQ(engine->GetRotationZ(), 0.0f);
    EXPECT_EQ(engine->GetTranslation(), QPointF(3, 4));
    EXPECT_EQ(engine->GetOpacity(), 1.0f);
    EXPECT_EQ(engine->GetZValue(), 0.0f);
    // The caches are checked apart from the engine, since a setter could refuse to forward a value
    // and still store it.
    sticker.setEngineObject(nullptr);
    EXPECT_EQ(sticker.getScale(), 2.0f);
    EXPECT_EQ(sticker.getTranslation(), QPointF(3, 4));
    EXPECT_EQ(sticker.getVolume(), 0.5f);
    EXPECT_EQ(sticker.getZValue(), 0.0f);
}

} // namespace

// The compound caption wrapper: one counted engine reference, the text items cached by index (an
// index already cached keeps its item), the shared placement forwarded and cached, quiet refusal
// while detached, and the refusal of a program in which no compound caption package is installed.

#include "app/model/jn_track_compound_caption.h"
#include "tests/app/model/track_item_test_fixture.h"

#include <functional>
#include <limits>

using namespace vantrel::test;

namespace {

// Adds nothing to the shared fixture and only gives the suite its own name. GoogleTest builds a
// new fixture object for each test, so every test starts with its own project context, timeline
// and track, and the engine objects made through EngineCompound are detached again in TearDown.
class TrackCompoundCaptionTest : public TrackItemTest
{
};

TEST_F(TrackCompoundCaptionTest, ADetachedCompoundCaptionAnswersFromItsCache)
{
    // The second argument is a duration, not an out point: the item starts at one second and lasts
    // two.
    CJNTrackCompoundCaption compound(kSecond, 2 * kSecond, "cc-pkg");
    EXPECT_EQ(compound.getInPoint(), kSecond);
    EXPECT_EQ(compound.getDuration(), 2 * kSecond);
    EXPECT_EQ(compound.getPackageId(), "cc-pkg");
    EXPECT_TRUE(compound.getDisplayName().isEmpty());
    EXPECT_EQ(compound.getCaptionItemCount(), 0);
    EXPECT_TRUE(compound.getText(0).isEmpty());
    EXPECT_EQ(compound.getTextColor(0), SNvColor());
    // Without an engine object the item setters return false and the two timing calls below return
    // -1, so a caller can tell that nothing happened.
    EXPECT_FALSE(compound.setText(0, "x"));
    EXPECT_FALSE(compound.setFontFamily(0, "x"));
    EXPECT_FALSE(compound.setTextColor(0, {1, 1, 1, 1}));
    EXPECT_EQ(compound.changeInPoint(0), -1);
    EXPECT_EQ(compound.changeOutPoint(0), -1);
    // These setters return nothing, so a refusal shows only in the getters: the scale and opacity
    // still read 0 and the affinity false. A detached wrapper does not store placement for a later
    // attach.
    compound.setScaleX(2.0f);
    compound.setOpacity(0.5f);
    compound.setClipAffinity(true);
    EXPECT_EQ(compound.getScaleX(), 0.0f);
    EXPECT_EQ(compound.getOpacity(), 0.0f);
    EXPECT_FALSE(compound.getClipAffinity());
    QVector<QPointF> vertices;
    // Detached, both calls leave the vector empty even for index 9. An attached wrapper answers an
    // unknown index with four zero points instead, so the two states can be told apart by size.
    compound.getBoundingVertices(2, nullptr, vertices);
    compound.getItemBoundingVertices(9, 0, nullptr, vertices);
    EXPECT_TRUE(vertices.isEmpty());
    // The display name, unlike the placement, is kept by the wrapper itself and can be set while
    // detached.
    compound.setDisplayName("Greeting");
    EXPECT_EQ(compound.getDisplayName(), "Greeting");
}

TEST_F(TrackCompoundCaptionTest, OneEngineReferenceHeldAndOneMoreHandedOut)
{
    auto engine = EngineCompound({"a"});
    // The count is taken as a baseline because the fixture's list of loose objects holds a
    // reference besides the local one; only differences from it matter below.
    const int32_t base = engine->RefCount();
    {
        CJNTrackCompoundCaption compound(0, kSecond, "cc-pkg");
        compound.setEngineObject(engine.Get());
        // Setting the same object twice must not count twice: the total stays at base + 1. A
        // second unreleased reference would show here and again after the scope ends.
        compound.setEngineObject(engine.Get());
        EXPECT_EQ(engine->RefCount(), base + 1);
        CNvProjTrackCompoundCaption* out = nullptr;
        compound.getEngineObject(&out);
        EXPECT_EQ(out, engine.Get());
        EXPECT_EQ(engine->RefCount(), base + 2);
        // The pointer handed out carries a reference that the caller owns. Without this release
        // the final check would find base + 1 after the wrapper is gone.
        out->Release();
    }
    EXPECT_EQ(engine->RefCount(), base);
}

TEST_F(TrackCompoundCaptionTest, AttachingCachesItemsByIndexAndKeepsThoseAlreadyCached)
{
    auto first = EngineCompound({"a0", "a1", "a2"}, kSecond, 3 * kSecond);
    ASSERT_TRUE(first->SetTextColor(1, {0.5f, 0.5f, 0.5f, 1.0f}));
    ASSERT_TRUE(first->SetFontFamily(2, "Noto Sans"));
    ASSERT_TRUE(first->SetScaleX(1.5f));
    ASSERT_TRUE(first->SetOpacity(0.7f));
    // A fractional value shows that the cached z-value loses its fraction: 3.9 is read back as 3
    // after detaching, where rounding would give 4.
    first->SetZValue(3.9f);
    first->SetClipAffinityEnabled(false);
    // Built with in point and duration both 0, so the one second and three seconds read back later
    // can only have come from the engine object.
    CJNTrackCompoundCaption compound(0, 0, "cc-pkg");
    compound.setEngineObject(first.Get());
    // Detaching straight after attaching proves that attaching alone fills the cache, since no
    // getter has run in between.
    compound.setEngineObject(nullptr);
    EXPECT_EQ(compound.getCaptionItemCount(), 3);
    EXPECT_EQ(compound.getText(0), "a0");
    EXPECT_EQ(compound.getText(2), "a2");
    EXPECT_EQ(compound.getTextColor(1), (SNvColor{0.5f, 0.5f, 0.5f, 1.0f}));
    EXPECT_EQ(compound.getFontFamily(2), "Noto Sans");
    EXPECT_EQ(compound.getInPoint(), kSecond);
    EXPECT_EQ(compound.getDuration(), 3 * kSecond);
    EXPECT_FLOAT_EQ(compound.getScaleX(), 1.5f);
    EXPECT_FLOAT_EQ(compound.getOpacity(), 0.7f);
    EXPECT_EQ(compound.getZValue(), 3.0f);
    // For a compound caption the style id is the package id given to the constructor.
    EXPECT_EQ(compound.getStyleId(), "cc-pkg");
    EXPECT_FALSE(compound.getClipAffinity());

    // A second object with other texts and one more item: indices 0-2 keep their cached items.
    auto second = EngineCompound({"b0", "b1", "b2", "b3"});
    compound.setEngineObject(second.Get());
    EXPECT_EQ(compound.getText(0), "b0"); // attached: the engine answers
    compound.setEngineObject(nullptr);
    EXPECT_EQ(compound.getCaptionItemCount(), 4);
    EXPECT_EQ(compound.getText(0), "a0");
    EXPECT_EQ(compound.getText(2), "a2");
    EXPECT_EQ(compound.getText(3), "b3");
    // No object so far had an index 7, so the getter falls back to a default colour instead of
    // failing.
    EXPECT_EQ(compound.getTextColor(7), SNvColor());
}

TEST_F(TrackCompoundCaptionTest, ItemSettersReportTheEnginesAnswer)
{
    auto engine = EngineCompound({"a0", "a1"});
    CJNTrackCompoundCaption compound(0, 4 * kSecond, "cc-pkg");
    compound.setEngineObject(engine.Get());
    struct
    {
        int32_t index;
        bool accepted;
    } cases[] = {{0, true}, {1, true}, {2, false}, {-1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        // The previous pass ended detached, and a detached wrapper refuses every item setter, so
        // each case has to attach again first.
        compound.setEngineObject(engine.Get());
        EXPECT_EQ(compound.setText(c.index, QString("t%1").arg(c.index)), c.accepted);
        EXPECT_EQ(compound.setFontFamily(c.index, "Serif"), c.accepted);
        // The green component 2.0 is accepted but limited: the colour read back below is 0, 1,
        // 0.5, 1. Only a bad index makes the call return false.
        EXPECT_EQ(compound.setTextColor(c.index, {0.0f, 2.0f, 0.5f, 1.0f}), c.accepted);
        compound.setEngineObject(nullptr);
        if (c.accepted) {
            EXPECT_EQ(compound.getText(c.index), QString("t%1").arg(c.index));
            EXPECT_EQ(compound.getFontFamily(c.index), "Serif");
            EXPECT_EQ(compound.getTextColor(c.index), (SNvColor{0.0f, 1.0f, 0.5f, 1.0f}));
        } else {
            EXPECT_TRUE(compound.getText(c.index).isEmpty()); // not added to the cache
        }
        EXPECT_EQ(compound.getCaptionItemCount(), 2);
    }
    // An item the engine has but the cache lacks is set in the engine only.
    CJNTrackCompoundCaption late(0, kSecond, "cc-pkg");
    auto longer = EngineCompound({"c0", "c1", "c2"});
    late.setEngineObject(engine.Get());
    // One object replaces another without a detach between them. Indices 0 and 1 are already
    // cached from the first, so only index 2 is new.
    late.setEngineObject(longer.Get()); // caches index 2 now
    EXPECT_TRUE(late.setText(2, "set"));
    EXPECT_EQ(longer->GetText(2), "set");
}

TEST_F(TrackCompoundCaptionTest, PlacementForwardsToEveryItemAndIsCached)
{
    auto engine = EngineCompound({"a", "b", "c"});
    struct SCase
    {
        const char* name;
        std::function<void(CJNTrackCompoundCaption&)> set;
        std::function<bool(CNvProjTrackCompoundCaption*)> engineHas;
        std::function<bool(CJNTrackCompoundCaption&)> cacheHas;
    };
    // Compares within 1e-4 because the items hold floats while the expected value is a double.
    // With no items it would return true, so the engine object needs at least one; here it has
    // three.
    auto everyItem = [](CNvProjTrackCompoundCaption* e, const char* name, double value) {
        for (int32_t k = 0; k < e->GetItemCount(); ++k) {
            if (std::abs(e->GetItemInstance(k)->GetParamFloat(name) - value) > 1e-4)
                return false;
        }
        return true;
    };
    // The order of the cases matters: all of them act on one engine object, and the relative moves
    // at the end start from the anchor, translation, rotation and scale set by the earlier ones.
    const SCase cases[] = {
        {"anchor", [](CJNTrackCompoundCaption& c) { c.setAnchor(QPointF(2, 3)); },
         [&](CNvProjTrackCompoundCaption* e) {
             return everyItem(e, "Caption AnchorX", 2) && everyItem(e, "Caption AnchorY", 3);
         },
         [](CJNTrackCompoundCaption& c) { return c.getAnchor() == QPointF(2, 3); }},
        {"translation", [](CJNTrackCompoundCaption& c) { c.setTranslation(QPointF(10, 0)); },
         [&](CNvProjTrackCompoundCaption* e) { return everyItem(e, "Caption TransX", 10); },
         [](CJNTrackCompoundCaption& c) { return c.getTranslation() == QPointF(10, 0); }},
        {"rotation", [](CJNTrackCompoundCaption& c) { c.setRotation(20.0f); },
         [&](CNvProjTrackCompoundCaption* e) { return everyItem(e, "Caption RotZ", 20); },
         [](CJNTrackCompoundCaption& c) { return c.getRotation() == 20.0f; }},
        {"scale x", [](CJNTrackCompoundCaption& c) { c.setScaleX(1.25f); },
         [&](CNvProjTrackCompoundCaption* e) { return everyItem(e, "Caption ScaleX", 1.25); },
         [](CJNTrackCompoundCaption& c) { return c.getScaleX() == 1.25f; }},
        {"scale y", [](CJNTrackCompoundCaption& c) { c.setScaleY(0.75f); },
         [&](CNvProjTrackCompoundCaption* e) { return everyItem(e, "Caption ScaleY", 0.75); },
         [](CJNTrackCompoundCaption& c) { return c.getScaleY() == 0.75f; }},
        {"opacity", [](CJNTrackCompoundCaption& c) { c.setOpacity(0.5f); },
         [&](CNvProjTrackCompoundCaption* e) { return everyItem(e, "Track Opacity", 0.5); },
         [](CJNTrackCompoundCaption& c) { return c.getOpacity() == 0.5f; }},
        {"z-value", [](CJNTrackCompoundCaption& c) { c.setZValue(-2.5f); },
         [](CNvProjTrackCompoundCaption* e) { return e->GetZValue() == -2.5f; },
         [](CJNTrackCompoundCaption& c) { return c.getZValue() == -2.0f; }},
        {"clip affinity", [](CJNTrackCompoundCaption& c) { c.setClipAffinity(true); },
         [](CNvProjTrackCompoundCaption* e) { return e->IsClipAffinityEnabled(); },
         [](CJNTrackCompoundCaption& c) { return c.getClipAffinity(); }},
        // Relative moves: the anchor (2, 3) stands at (12, 3); turned a quarter about the origin it
        // goes to (-3, 12), so the translation becomes (-5, 9).
        {"translate", [](CJNTrackCompoundCaption& c) { c.translate(QPointF(0, 0)); },
         [&](CNvProjTrackCompoundCaption* e) { return everyItem(e, "Caption TransX", 10); },
         [](CJNTrackCompoundCaption& c) { return c.getTranslation() == QPointF(10, 0); }},
        {"rotate", [](CJNTrackCompoundCaption& c) { c.rotate(90.0f, QPointF(0, 0)); },
         [&](CNvProjTrackCompoundCaption* e) {
             // The angle adds up: 20 from the rotation case plus 90 gives 110.
             return everyItem(e, "Caption RotZ", 110) && everyItem(e, "Caption TransX", -5) &&
                    everyItem(e, "Caption TransY", 9);
         },
         [](CJNTrackCompoundCaption& c) {
             return std::abs(c.getRotation() - 110.0f) < 1e-4f &&
                    std::abs(c.getTranslation().x() + 5) < 1e-4 &&
                    std::abs(c.getTranslation().y() - 9) < 1e-4;
         }},
        {"scale", [](CJNTrackCompoundCaption& c) { c.scale(2.0f, QPointF(2, 3)); },
         [&](CNvProjTrackCompoundCaption* e) {
             // The anchor (2, 3) with translation (-5, 9) stands at (-3, 12). Doubling its
             // distance from the centre (2, 3) puts it at (-8, 21), so the translation becomes
             // (-10, 18). The scales double from 1.25 and 0.75.
             return everyItem(e, "Caption ScaleX", 2.5) && everyItem(e, "Caption ScaleY", 1.5) &&
                    everyItem(e, "Caption TransX", -10) && everyItem(e, "Caption TransY", 18);
         },
         [](CJNTrackCompoundCaption& c) {
             // The scales double without rounding and can be compared exactly; the translation
             // carries the error of the earlier rotation and needs a tolerance.
             return c.getScaleX() == 2.5f && c.getScaleY() == 1.5f &&
                    std::abs(c.getTranslation().x() + 10) < 1e-4 &&
                    std::abs(c.getTranslation().y() - 18) < 1e-4;
         }},
    };
    CJNTrackCompoundCaption compound(0, 4 * kSecond, "cc-pkg");
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        compound.setEngineObject(engine.Get());
        c.set(compound);
        EXPECT_TRUE(c.engineHas(engine.Get()));
        // The engine is checked while attached and the cache only after detaching, because an
        // attached getter could answer from the engine and hide a cache that was not updated. The
        // z-value shows the difference: -2.5 in the engine, -2 in the cache.
        compound.setEngineObject(nullptr);
        EXPECT_TRUE(c.cacheHas(compound));
    }
}

TEST_F(TrackCompoundCaptionTest, TimingFollowsTheEngineAndIsCached)
{
    auto engine = EngineCompound({"a"}, kSecond, 4 * kSecond);
    CJNTrackCompoundCaption compound(kSecond, 4 * kSecond, "cc-pkg");
    compound.setEngineObject(engine.Get());
    // The range goes from 1–5 s to 2–5 s, then to 2–7 s with the next call. Each call returns the
    // point that was actually set.
    EXPECT_EQ(compound.changeInPoint(2 * kSecond), 2 * kSecond);
    EXPECT_EQ(compound.changeOutPoint(7 * kSecond), 7 * kSecond);
    // Moving 2–7 s back by three seconds would start at -1 s. The move stops at 0 and keeps the
    // length of five seconds, giving 0–5 s rather than a shortened 0–4 s.
    compound.movePosition(-3 * kSecond);
    EXPECT_EQ(engine->GetInPoint(), 0);
    EXPECT_EQ(engine->GetOutPoint(), 5 * kSecond);
    compound.setEngineObject(nullptr);
    EXPECT_EQ(compound.getInPoint(), 0);
    EXPECT_EQ(compound.getDuration(), 5 * kSecond);
}

TEST_F(TrackCompoundCaptionTest, BoundingQuadsAndThePackageRefusal)
{
    auto engine = EngineCompound({"a", "b"});
    CJNTrackCompoundCaption compound(0, 4 * kSecond, "cc-pkg");
    compound.setEngineObject(engine.Get());
    // Four zero points for an index or type the engine does not know; text layout comes later.
    struct
    {
        int32_t index;
        int32_t type;
        int points;
    } cases[] = {{0, 0, 0}, {1, 3, 0}, {2, 0, 4}, {-1, 0, 4}, {0, 4, 4}};
    for (const auto& c : cases) {
        // A new vector for each case, so the size counts the points of this call alone.
        QVector<QPointF> vertices;
        compound.getItemBoundingVertices(c.index, c.type, nullptr, vertices);
        EXPECT_EQ(vertices.size(), c.points) << c.index << " " << c.type;
        for (const QPointF& p : vertices)
            EXPECT_EQ(p, QPointF());
    }
    QVector<QPointF> whole;
    compound.getBoundingVertices(-1, nullptr, whole);
    EXPECT_EQ(whole.size(), 4);

    // No compound caption package can be installed yet: the track refuses and adds nothing.
    CapturedStderr err;
    // Starts as null so that the check after the refused call shows the out parameter does not
    // point to an object.
    CNvProjTrackCompoundCaption* added = nullptr;
    EXPECT_FALSE(track->AddCompoundCaption(0, kSecond, "cc-pkg", &added));
    EXPECT_EQ(added, nullptr);
    // The compound made above was built with this track but never listed on it, so the list is
    // empty and shows that the refused call added nothing.
    EXPECT_EQ(track->GetFirstCompoundCaption(), nullptr);
    EXPECT_TRUE(err.Take().contains("Invalid compound caption package id cc-pkg"));
}

TEST_F(TrackCompoundCaptionTest, ValuesThatAreNotNumbersChangeNothing)
{
    auto engine = EngineCompound({"a", "b"});
    CJNTrackCompoundCaption compound(0, 4 * kSecond, "cc-pkg");
    compound.setEngineObject(engine.Get());
    // A valid value first: finding 0.5 afterwards shows that the refused NaN neither replaced it
    // nor reset it to a default.
    compound.setScaleY(0.5f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    CapturedStderr err;
    compound.setScaleY(nan);
    compound.setOpacity(nan);
    compound.setTranslation(QPointF(double(nan), 0));
    // A rotation about a point also changes the translation, so a NaN angle could spoil both; the
    // translation check below covers that side.
    compound.rotate(nan, QPointF());
    compound.setZValue(nan);
    EXPECT_TRUE(err.Take().contains("CJNTrackCompoundCaption::setScaleY: the value is not a finite number"));
    EXPECT_EQ(engine->GetScaleY(), 0.5f);
    EXPECT_EQ(engine->GetOpacity(), 1.0f);
    EXPECT_EQ(engine->GetCaptionTranslation(), QPointF());
    EXPECT_EQ(engine->GetZValue(), 0.0f);
    compound.setEngineObject(nullptr);
    // The cache is checked apart from the engine, since a refused value must not reach either of
    // them.
    EXPECT_EQ(compound.getScaleY(), 0.5f);
}

} // namespace

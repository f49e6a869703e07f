// The caption wrapper: one counted engine reference, caches filled on attaching, each setter
// forwarded and cached (the argument or the engine's value read back, as its rule says), package
// slots, relative transforms, attachments, and applying a caption style record.

#include "app/model/jn_track_caption.h"
#include "tests/app/model/track_item_test_fixture.h"

#include <QFile>

#include <functional>
#include <limits>

using namespace vantrel::test;

namespace {

// Builds a caption wrapper on an engine caption and checks two places: the engine object that a
// setter reaches, and the wrapper's own cache. Passing nullptr to setEngineObject is how the tests
// reach the cache. After it the getters can answer only from stored values, and the setters do
// nothing until an engine is attached again. So a test sets while attached, asks the engine,
// detaches, then asks the wrapper. The engine reference is handed back through an out parameter so
// that a test can attach it again.
class TrackCaptionTest : public TrackItemTest
{
protected:
    // The wrapper attached to a new engine caption of the track.
    std::unique_ptr<CJNTrackCaption> Attached(bool modular, CNvComPtr<CNvProjTrackCaption>* engine)
    {
        *engine = EngineCaption(modular);
        // The arguments are text, in-point and duration, so the wrapper starts as [1 s, 5 s).
        // Attaching then replaces them with the engine caption's own values, so what a test sees
        // afterwards comes from the engine.
        auto caption = std::make_unique<CJNTrackCaption>("hello", kSecond, 4 * kSecond);
        caption->setEngineObject(engine->Get());
        return caption;
    }
};

// Compares the four channels with an absolute tolerance. One step of an 8-bit channel is 1/255,
// about 0.0039, so a result off by a single step still fails, while float rounding of a value such
// as 51/255 passes. Tests that need exact equality use the operator== of SNvColor instead.
bool Near(const SNvColor& a, const SNvColor& b)
{
    return std::abs(a.r - b.r) < 1e-6f && std::abs(a.g - b.g) < 1e-6f && std::abs(a.b - b.b) < 1e-6f &&
           std::abs(a.a - b.a) < 1e-6f;
}

// Covers the wrapper with no engine at all: getters return the constructor's values or zeros,
// operations report failure, and setters leave the cache as it was.
TEST_F(TrackCaptionTest, ADetachedCaptionAnswersFromWhatItWasMadeWith)
{
    CJNTrackCaption caption("words", 2 * kSecond, 3 * kSecond);
    EXPECT_EQ(caption.getText(), "words");
    EXPECT_EQ(caption.getInPoint(), 2 * kSecond);
    EXPECT_EQ(caption.getDuration(), 3 * kSecond);
    EXPECT_FALSE(caption.isModular());
    // Without an engine the scale is 0, not the neutral 1. The 1.0 that an untouched caption
    // reports comes from the engine on attaching, so code that multiplies by a detached caption's
    // scale gets 0.
    EXPECT_EQ(caption.getScaleX(), 0.0f);
    EXPECT_EQ(caption.getOpacity(), 0.0f);
    EXPECT_EQ(caption.getTextColor(), SNvColor());
    EXPECT_TRUE(caption.getStyleId().isEmpty());
    // -1 is the failure answer here. It can't be mistaken for a time that was accepted, since 0,
    // the value asked for, is itself a valid point.
    EXPECT_EQ(caption.changeInPoint(0), -1);
    EXPECT_EQ(caption.changeOutPoint(0), -1);
    // The six functions share one signature, so a single member pointer type covers them. They
    // refuse for lack of an engine, whatever the id is: style-ok is an id that an attached style
    // caption accepts.
    for (auto apply : {&CJNTrackCaption::applyCaptionStyle, &CJNTrackCaption::applyCaptionRenderer,
                       &CJNTrackCaption::applyCaptionContext, &CJNTrackCaption::applyCaptionAnimation,
                       &CJNTrackCaption::applyCaptionInAnimation, &CJNTrackCaption::applyCaptionOutAnimation})
        EXPECT_FALSE((caption.*apply)("style-ok"));
    const CNvRectF rect = caption.getTextBoundingRect();
    EXPECT_EQ(rect.left, 0.0f);
    EXPECT_EQ(rect.top, 0.0f);
    EXPECT_EQ(rect.right, 0.0f);
    EXPECT_EQ(rect.bottom, 0.0f);
    QVector<QPointF> vertices;
    caption.getBoundingVertices(vertices);
    EXPECT_TRUE(vertices.isEmpty());

    // A detached setter drops its value instead of keeping it for a later attach. That is why the
    // getters below still give "words" and zeros. The calls to setZValue and setAttachment have no
    // matching check here; they only have to return normally.
    caption.setText("other");
    caption.setBold(true);
    caption.setTextColor({1, 0, 0, 1});
    caption.setScaleX(2.0f);
    caption.setTranslation(QPointF(3, 3));
    caption.setZValue(4.0f);
    caption.setAnimationPeriod(100);
    caption.setAttachment("key", "value");
    EXPECT_EQ(caption.getText(), "words");
    EXPECT_FALSE(caption.isBold());
    EXPECT_EQ(caption.getTextColor(), SNvColor());
    EXPECT_EQ(caption.getScaleX(), 0.0f);
    EXPECT_EQ(caption.getTranslation(), QPointF());
    EXPECT_EQ(caption.getAnimationPeriod(), 0);

    // The application's own flags need no engine.
    EXPECT_FALSE(caption.isVoiceIdentified());
    caption.setVoiceIdentified(true);
    EXPECT_TRUE(caption.isVoiceIdentified());
    // This is a plain public field and not a getter, so it is read and written directly. It starts
    // as false.
    EXPECT_FALSE(caption.related);
}

// Checks ownership by counting. The wrapper owns one reference from attaching until it is detached
// or destroyed, and getEngineObject gives its caller a reference of its own.
TEST_F(TrackCaptionTest, OneEngineReferenceHeldAndOneMoreHandedOut)
{
    auto engine = EngineCaption(false);
    // The smart pointer of the test already holds a reference, so the checks are made relative to
    // this count and not to fixed numbers.
    const int32_t base = engine->RefCount();
    {
        CJNTrackCaption caption("hello", kSecond, 4 * kSecond);
        caption.setEngineObject(engine.Get());
        // Attaching the same object again must leave the count at base + 1. A wrapper that added a
        // reference without giving up the old one would reach base + 2 and leak the caption.
        caption.setEngineObject(engine.Get());
        EXPECT_EQ(engine->RefCount(), base + 1);
        CNvProjTrackCaption* out = nullptr;
        caption.getEngineObject(&out);
        EXPECT_EQ(out, engine.Get());
        EXPECT_EQ(engine->RefCount(), base + 2);
        // The raw pointer came with a counted reference, so the caller has to release it. Without
        // this line the count after the block would be base + 1 instead of base.
        out->Release();
    }
    EXPECT_EQ(engine->RefCount(), base);
}

TEST_F(TrackCaptionTest, AttachingFillsTheCachesAndKeepsTheApplicationsFlags)
{
    // The engine caption is given its values directly and before the wrapper exists, so the cache
    // can get them only by reading the engine when it is attached.
    auto engine = EngineCaption(true, "engine text", 2 * kSecond, 3 * kSecond);
    CNvProjCaption* part = engine->GetCaption();
    ASSERT_TRUE(part->ApplyCaptionRenderer("ren-ok"));
    ASSERT_TRUE(part->ApplyCaptionContext("ctx-ok"));
    ASSERT_TRUE(part->SetScaleX(1.5f));
    ASSERT_TRUE(part->SetCaptionTranslation(QPointF(7, 8)));
    ASSERT_TRUE(part->SetOpacity(0.6f));
    part->SetBold(true);
    part->SetTextColorValue({0.5f, 0.25f, 1.0f, 1.0f});
    engine->SetZValue(-1.5f);

    // Text, in-point and duration all differ from the engine's, so a value left over from the
    // constructor would show up in the checks below.
    CJNTrackCaption caption("ctor text", 0, kSecond);
    caption.setVoiceIdentified(true);
    caption.related = true;
    SJNCaptionStyleInfo style;
    style.color = "#102030";
    caption.applyStyleInfo(style); // detached: only the copy is kept
    caption.setEngineObject(engine.Get());
    // Detaching keeps what attaching has just read. From here on the getters show the cache and
    // not the live engine.
    caption.setEngineObject(nullptr);
    EXPECT_TRUE(caption.isModular());
    EXPECT_EQ(caption.getText(), "engine text");
    EXPECT_EQ(caption.getInPoint(), 2 * kSecond);
    EXPECT_EQ(caption.getDuration(), 3 * kSecond);
    EXPECT_EQ(caption.getRendererId(), "ren-ok");
    EXPECT_EQ(caption.getContextId(), "ctx-ok");
    EXPECT_FLOAT_EQ(caption.getScaleX(), 1.5f);
    // The test sets only the x scale, so this 1.0 is the engine's own value. It shows that
    // attaching also copies properties that nobody has changed.
    EXPECT_FLOAT_EQ(caption.getScaleY(), 1.0f);
    EXPECT_EQ(caption.getTranslation(), QPointF(7, 8));
    EXPECT_FLOAT_EQ(caption.getOpacity(), 0.6f);
    EXPECT_TRUE(caption.isBold());
    EXPECT_EQ(caption.getTextColor(), (SNvColor{0.5f, 0.25f, 1.0f, 1.0f}));
    EXPECT_EQ(caption.getAnimationPeriod(), 600);
    // Flags and the record stay as the application set them.
    EXPECT_TRUE(caption.isVoiceIdentified());
    EXPECT_TRUE(caption.related);
    EXPECT_EQ(caption.getLastStyleInfo(), style);
}

// Runs one table of setters through the same steps: attach, set, ask the engine, detach, ask the
// cache. A new forwarded property needs one more row here.
TEST_F(TrackCaptionTest, SettersForwardAndCacheAsTheirRuleSays)
{
    CNvComPtr<CNvProjTrackCaption> engine;
    auto caption = Attached(false, &engine);
    CNvProjCaption* part = engine->GetCaption();
    // Sizes go through the caption's scale factor, so the value read back differs from the one given.
    ASSERT_TRUE(engine->GetInstance()->SetParamBool("Enable Caption Scale Factor", true));
    // With a factor of 2 the engine stores an outline width of 4 as 2, and gives 4 again while the
    // factor is enabled. The checks after the loop turn the factor off to see the stored numbers.
    ASSERT_TRUE(engine->GetInstance()->SetParamFloat("Caption Scale Factor", 2.0));
    struct SCase
    {
        const char* name;
        std::function<void(CJNTrackCaption&)> set;
        // Asked while the wrapper is still attached, and put to the engine caption itself, so the
        // wrapper's cache has no part in the answer.
        std::function<bool(CNvProjCaption*)> engineHas;
        // Asked after detaching. Rows that simply return true, such as vertical layout and the
        // shadow rows, prove the forwarding alone and say nothing about a cache.
        std::function<bool(CJNTrackCaption&)> cacheHas;
    };
    // Two channels lie outside 0..1 so that the two caching rules can be told apart: the engine
    // turns 2.0 into 1.0 and -1.0 into 0.0. A setter that reads back caches the second colour, and
    // one that caches its argument keeps this one.
    const SNvColor bright{2.0f, 0.5f, -1.0f, 1.0f};
    const SNvColor clamped{1.0f, 0.5f, 0.0f, 1.0f};
    // The rows run in order on one caption, so a later row meets the state that earlier ones left.
    // The animation durations show it: 3800 is kept as 3500, and then 900 is kept as 500, which
    // together fill the 4000 ms of the caption. Swapping those two rows may change the expected
    // numbers.
    const SCase cases[] = {
        {"text", [](CJNTrackCaption& c) { c.setText("new text"); },
         [](CNvProjCaption* p) { return p->GetText() == "new text"; },
         [](CJNTrackCaption& c) { return c.getText() == "new text"; }},
        // Read back: the engine keeps colours within 0..1.
        {"text colour", [&](CJNTrackCaption& c) { c.setTextColor(bright); },
         [&](CNvProjCaption* p) { return p->GetTextColorValue() == clamped && p->IsTextColorModified(); },
         [&](CJNTrackCaption& c) { return c.getTextColor() == clamped; }},
        {"bold", [](CJNTrackCaption& c) { c.setBold(true); }, [](CNvProjCaption* p) { return p->GetBold(); },
         [](CJNTrackCaption& c) { return c.isBold(); }},
        {"italic", [](CJNTrackCaption& c) { c.setItalic(true); },
         [](CNvProjCaption* p) { return p->GetItalic(); }, [](CJNTrackCaption& c) { return c.isItalic(); }},
        {"underline", [](CJNTrackCaption& c) { c.setUnderline(true); },
         [](CNvProjCaption* p) { return p->GetUnderline(); },
         [](CJNTrackCaption& c) { return c.isUnderline(); }},
        {"vertical layout", [](CJNTrackCaption& c) { c.setVerticalLayout(true); },
         [](CNvProjCaption* p) { return p->GetVerticalLayout(); }, [](CJNTrackCaption&) { return true; }},
        {"alignment", [](CJNTrackCaption& c) { c.setTextAlignment(2); },
         [](CNvProjCaption* p) { return p->GetTextAlignment() == 2; },
         [](CJNTrackCaption& c) { return c.getTextAlignment() == 2; }},
        {"letter spacing type", [](CJNTrackCaption& c) { c.setLetterSpacingType(1); },
         [](CNvProjCaption* p) { return p->GetLetterSpacingType() == 1; },
         [](CJNTrackCaption& c) { return c.getLetterSpacingType() == 1; }},
        {"letter spacing", [](CJNTrackCaption& c) { c.setLetterSpacing(12.5f); },
         [](CNvProjCaption* p) { return p->GetLetterSpacing() == 12.5f; },
         [](CJNTrackCaption& c) { return c.getLetterSpacing() == 12.5f; }},
        {"line spacing", [](CJNTrackCaption& c) { c.setLineSpacing(1.5f); },
         [](CNvProjCaption* p) { return p->GetLineSpacing() == 1.5f; },
         [](CJNTrackCaption& c) { return c.getLineSpacing() == 1.5f; }},
        {"outline", [](CJNTrackCaption& c) { c.setDrawOutline(true); },
         [](CNvProjCaption* p) { return p->GetDrawOutline(); },
         [](CJNTrackCaption& c) { return c.isDrawOutline(); }},
        // The argument: what was given, not what the engine kept.
        {"outline colour", [&](CJNTrackCaption& c) { c.setOutlineColor(bright); },
         [&](CNvProjCaption* p) { return p->GetOutlineColor() == clamped; },
         [&](CJNTrackCaption& c) { return c.getOutlineColor() == bright; }},
        {"outline width", [](CJNTrackCaption& c) { c.setOutlineWidth(4.0f); },
         [](CNvProjCaption* p) { return p->GetOutlineWidth() == 4.0f; },
         [](CJNTrackCaption& c) { return c.getOutlineWidth() == 4.0f; }},
        {"shadow", [](CJNTrackCaption& c) { c.setDrawShadow(true); },
         [](CNvProjCaption* p) { return p->GetDrawShadow(); }, [](CJNTrackCaption&) { return true; }},
        {"shadow colour", [&](CJNTrackCaption& c) { c.setShadowColor(bright); },
         [&](CNvProjCaption* p) { return p->GetShadowColor() == clamped; },
         [](CJNTrackCaption&) { return true; }},
        {"shadow offset", [](CJNTrackCaption& c) { c.setShadowOffset(QPointF(3, -3)); },
         [](CNvProjCaption* p) { return p->GetShadowOffset() == QPointF(3, -3); },
         [](CJNTrackCaption&) { return true; }},
        {"shadow feather", [](CJNTrackCaption& c) { c.setShadowFeather(2.0f); },
         [](CNvProjCaption* p) { return p->GetShadowFeather() == 2.0f; },
         [](CJNTrackCaption&) { return true; }},
        {"background colour", [&](CJNTrackCaption& c) { c.setBackgroundColor(bright); },
         [&](CNvProjCaption* p) { return p->GetBackgroundColor() == clamped; },
         [&](CJNTrackCaption& c) { return c.getBackgroundColor() == clamped; }},
        {"background radius", [](CJNTrackCaption& c) { c.setBackgroundRadius(6.0f); },
         [](CNvProjCaption* p) { return p->GetBackgroundRadius() == 6.0f; },
         [](CJNTrackCaption& c) { return c.getBackgroundRadius() == 6.0f; }},
        {"opacity", [](CJNTrackCaption& c) { c.setOpacity(0.4f); },
         [](CNvProjCaption* p) { return p->GetOpacity() == 0.4f; },
         [](CJNTrackCaption& c) { return c.getOpacity() == 0.4f; }},
        {"anchor", [](CJNTrackCaption& c) { c.setAnchor(QPointF(1, 2)); },
         [](CNvProjCaption* p) { return p->GetAnchorPoint() == QPointF(1, 2); },
         [](CJNTrackCaption& c) { return c.getAnchor() == QPointF(1, 2); }},
        {"scale x", [](CJNTrackCaption& c) { c.setScaleX(0.4f); },
         [](CNvProjCaption* p) { return p->GetScaleX() == 0.4f; },
         [](CJNTrackCaption& c) { return c.getScaleX() == 0.4f; }},
        {"scale y", [](CJNTrackCaption& c) { c.setScaleY(0.5f); },
         [](CNvProjCaption* p) { return p->GetScaleY() == 0.5f; },
         [](CJNTrackCaption& c) { return c.getScaleY() == 0.5f; }},
        {"rotation", [](CJNTrackCaption& c) { c.setRotation(15.0f); },
         [](CNvProjCaption* p) { return p->GetRotationZ() == 15.0f; },
         [](CJNTrackCaption& c) { return c.getRotation() == 15.0f; }},
        {"translation", [](CJNTrackCaption& c) { c.setTranslation(QPointF(0, -300)); },
         [](CNvProjCaption* p) { return p->GetCaptionTranslation() == QPointF(0, -300); },
         [](CJNTrackCaption& c) { return c.getTranslation() == QPointF(0, -300); }},
        // Within the caption's 4000 ms, read back.
        {"period", [](CJNTrackCaption& c) { c.setAnimationPeriod(9000); },
         [](CNvProjCaption* p) { return p->GetCaptionAnimationPeriod() == 4000; },
         [](CJNTrackCaption& c) { return c.getAnimationPeriod() == 4000; }},
        {"in duration", [](CJNTrackCaption& c) { c.setInAnimationDuration(3800); },
         [](CNvProjCaption* p) { return p->GetCaptionInAnimationDuration() == 3500; },
         [](CJNTrackCaption& c) { return c.getInAnimationDuration() == 3500; }},
        {"out duration", [](CJNTrackCaption& c) { c.setOutAnimationDuration(900); },
         [](CNvProjCaption* p) { return p->GetCaptionOutAnimationDuration() == 500; },
         [](CJNTrackCaption& c) { return c.getOutAnimationDuration() == 500; }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous row ended detached, and a detached setter does nothing, so the engine has
        // to be attached again first. This also refills the cache from the engine before the
        // setter runs, so a setter that forgot to update the cache would leave the old value to be
        // found.
        caption->setEngineObject(engine.Get());
        c.set(*caption);
        EXPECT_TRUE(c.engineHas(part));
        caption->setEngineObject(nullptr);
        EXPECT_TRUE(c.cacheHas(*caption));
    }
    // The engine keeps sizes divided by the factor of 2.
    caption->setEngineObject(engine.Get());
    // The wrapper was attached while the factor was on, yet the getters now give 4 / 2 = 2 and 6 /
    // 2 = 3. This shows that an attached getter asks the engine each time instead of returning
    // what was cached on attaching.
    ASSERT_TRUE(engine->GetInstance()->SetParamBool("Enable Caption Scale Factor", false));
    EXPECT_FLOAT_EQ(caption->getOutlineWidth(), 2.0f);
    EXPECT_FLOAT_EQ(caption->getBackgroundRadius(), 3.0f);
}

// These two properties belong to the outer track object, so the checks go to engine itself and not
// to the inner caption from GetCaption, which holds the text properties.
TEST_F(TrackCaptionTest, ZValueAndClipAffinityGoToTheTrackEffect)
{
    CNvComPtr<CNvProjTrackCaption> engine;
    auto caption = Attached(false, &engine);
    caption->setZValue(-1.5f);
    caption->setClipAffinity(true);
    EXPECT_EQ(engine->GetZValue(), -1.5f);
    EXPECT_TRUE(engine->IsClipAffinityEnabled());
    // Both directions are tested, because a single check for true would also pass if the engine
    // had started with affinity on and the setter did nothing.
    caption->setClipAffinity(false);
    EXPECT_FALSE(engine->IsClipAffinityEnabled());
}

// Tries the package functions on both kinds of caption. A style caption takes a style and a
// renderer but refuses a context and an animation. A modular one refuses a style and takes the
// rest. An id the engine can't use must leave the slot as it was.
TEST_F(TrackCaptionTest, PackageSlots)
{
    CNvComPtr<CNvProjTrackCaption> styledEngine;
    CNvComPtr<CNvProjTrackCaption> modularEngine;
    auto styled = Attached(false, &styledEngine);
    auto modular = Attached(true, &modularEngine);
    using Apply = bool (CJNTrackCaption::*)(const QString&);
    using Get = QString (CJNTrackCaption::*)() const;
    struct
    {
        bool onModular;
        Apply apply;
        Get get;
        const char* id;
        bool applied;
        // Text that stderr must contain after the call. An empty text skips the check, so such a
        // row does not prove that nothing was logged.
        const char* line;
    } cases[] = {
        {false, &CJNTrackCaption::applyCaptionStyle, &CJNTrackCaption::getStyleId, "style-ok", true, ""},
        {false, &CJNTrackCaption::applyCaptionStyle, &CJNTrackCaption::getStyleId, "style-off", false,
         "Caption style package style-off was not in an usable status!"},
        {false, &CJNTrackCaption::applyCaptionContext, &CJNTrackCaption::getContextId, "ctx-ok", false,
         "You can't apply caption context to a style caption!"},
        {false, &CJNTrackCaption::applyCaptionAnimation, &CJNTrackCaption::getAnimationId, "anim-ok", false,
         "You can't apply caption animation to a style caption!"},
        {false, &CJNTrackCaption::applyCaptionRenderer, &CJNTrackCaption::getRendererId, "ren-ok", true, ""},
        {true, &CJNTrackCaption::applyCaptionStyle, &CJNTrackCaption::getStyleId, "style-ok", false,
         "You can't apply caption style to a modular caption!"},
        {true, &CJNTrackCaption::applyCaptionContext, &CJNTrackCaption::getContextId, "ctx-ok", true, ""},
        {true, &CJNTrackCaption::applyCaptionContext, &CJNTrackCaption::getContextId, "ctx-off", false,
         "Caption package ctx-off can't be applied!"},
        {true, &CJNTrackCaption::applyCaptionAnimation, &CJNTrackCaption::getAnimationId, "anim-ok", true,
         ""},
        {true, &CJNTrackCaption::applyCaptionInAnimation, &CJNTrackCaption::getInAnimationId, "in-ok", true,
         ""},
        {true, &CJNTrackCaption::applyCaptionOutAnimation, &CJNTrackCaption::getOutAnimationId, "out-ok",
         true, ""},
        {true, &CJNTrackCaption::applyCaptionOutAnimation, &CJNTrackCaption::getOutAnimationId, "unknown",
         false, "Caption package unknown can't be applied!"},
        // An empty id clears the slot.
        {true, &CJNTrackCaption::applyCaptionInAnimation, &CJNTrackCaption::getInAnimationId, "", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.onModular ? "modular " : "styled ") + c.id);
        CJNTrackCaption& caption = c.onModular ? *modular : *styled;
        CNvProjTrackCaption* engine = c.onModular ? modularEngine.Get() : styledEngine.Get();
        // Read before applying, since a refused id must leave this one in place. The order of the
        // rows matters for that: ctx-off comes after ctx-ok, so the slot must still say ctx-ok.
        const QString before = (caption.*c.get)();
        // Capturing has to start before the package is applied, or the message would already have
        // gone past.
        CapturedStderr err;
        EXPECT_EQ((caption.*c.apply)(c.id), c.applied);
        const QString expected = c.applied ? QString(c.id) : before;
        EXPECT_EQ((caption.*c.get)(), expected);
        caption.setEngineObject(nullptr);
        EXPECT_EQ((caption.*c.get)(), expected); // the cache agrees
        // Attached again because the next row for this caption needs an engine. A detached apply
        // would return false whatever the id.
        caption.setEngineObject(engine);
        if (*c.line) {
            EXPECT_TRUE(err.Take().contains(c.line));
        }
    }
}

// The change functions return the time the engine settled on, which may differ from the time asked
// for, so callers should use the result and not their argument.
TEST_F(TrackCaptionTest, TimingFollowsTheEngineAndIsCached)
{
    CNvComPtr<CNvProjTrackCaption> engine;
    auto caption = Attached(false, &engine); // [1 s, 5 s)
    EXPECT_EQ(caption->changeInPoint(2 * kSecond), 2 * kSecond);
    // The out-point asked for, 1 s, lies before the in-point, now 2 s. The engine moves it to one
    // unit after the in-point, which leaves a caption of length 1 and not an empty or reversed
    // one.
    EXPECT_EQ(caption->changeOutPoint(kSecond), 2 * kSecond + 1); // kept after the in-point
    // The argument is an offset, not a new position: 2 s + 1 s = 3 s. Both ends move together, so
    // the duration is still 1 when it is read from the cache below.
    caption->movePosition(kSecond);
    EXPECT_EQ(engine->GetInPoint(), 3 * kSecond);
    caption->setEngineObject(nullptr);
    EXPECT_EQ(caption->getInPoint(), 3 * kSecond);
    EXPECT_EQ(caption->getDuration(), 1);
}

// These functions take a change and not a final value, so the wrapper can't cache its argument.
// The cache has to be refreshed from the engine, and the checks after detaching prove that it was.
TEST_F(TrackCaptionTest, RelativeTransformsRefreshTheCache)
{
    CNvComPtr<CNvProjTrackCaption> engine;
    auto caption = Attached(false, &engine);
    caption->setTranslation(QPointF(10, 0));
    caption->translate(QPointF(0, 5));
    // The translation is (10, 0) + (0, 5) = (10, 5) at this point. Turning it by 90 degrees about
    // the origin gives (-5, 10), and doubling that gives (-10, 20). Rotation and scaling about a
    // point therefore move the caption as well as turning and resizing it.
    caption->rotate(90.0f, QPointF(0, 0));
    caption->scale(2.0f, QPointF(0, 0));
    caption->setEngineObject(nullptr);
    // A tolerance is used because the sine and cosine of 90 degrees are not exact in floating
    // point.
    EXPECT_NEAR(caption->getTranslation().x(), -10.0, 1e-4);
    EXPECT_NEAR(caption->getTranslation().y(), 20.0, 1e-4);
    EXPECT_FLOAT_EQ(caption->getRotation(), 90.0f);
    EXPECT_FLOAT_EQ(caption->getScaleX(), 2.0f);
    EXPECT_FLOAT_EQ(caption->getScaleY(), 2.0f);
}

TEST_F(TrackCaptionTest, AttachmentsFontAndLayout)
{
    CNvComPtr<CNvProjTrackCaption> engine;
    auto caption = Attached(false, &engine);
    caption->setAttachment("identify", "true");
    // The same key is written twice: the second value replaces the first, and the engine sees it
    // as an attribute of the track caption.
    caption->setAttachment("identify", "again");
    EXPECT_EQ(engine->GetAttribute("identify"), "again");

    const QString font = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
    // The font may not be installed on the machine that runs the test, so this part is skipped
    // when the file is absent. The checks below hold either way, because they compare with
    // whatever path is set at that point.
    if (QFile::exists(font)) {
        caption->setFontByFilePath(font);
        EXPECT_EQ(engine->GetCaption()->GetFontFilePath(), font);
        EXPECT_FALSE(engine->GetCaption()->GetFontFamily().isEmpty());
    }
    const QString before = caption->getFontFilePath();
    CapturedStderr err;
    // A file that gives no family must leave the earlier font in place, both in the engine and in
    // the cache, which is read after detaching.
    caption->setFontByFilePath("/no/such/font.ttf");
    EXPECT_TRUE(err.Take().contains("Failed to get font family from file: /no/such/font.ttf"));
    EXPECT_EQ(caption->getFontFilePath(), before);
    caption->setEngineObject(nullptr);
    EXPECT_EQ(caption->getFontFilePath(), before);

    // The caption layer lays text out; until it does there are no corners and an empty rectangle.
    caption->setEngineObject(engine.Get());
    // The caption has an engine here on purpose. A detached one also answers with no corners and
    // an empty rectangle, so without attaching this would prove nothing new.
    QVector<QPointF> vertices;
    caption->getBoundingVertices(vertices);
    EXPECT_TRUE(vertices.isEmpty());
    EXPECT_EQ(caption->getTextBoundingRect().right, 0.0f);
}

// A value that is not finite is turned away before it reaches the engine or the cache. This
// matters because a NaN, once stored, would spread through later arithmetic and compare unequal
// even to itself.
TEST_F(TrackCaptionTest, ValuesThatAreNotNumbersChangeNothing)
{
    CNvComPtr<CNvProjTrackCaption> engine;
    auto caption = Attached(false, &engine);
    // Values other than the engine's defaults are set first, so that a rejected call can be told
    // apart from one that resets the property.
    caption->setScaleX(0.5f);
    caption->setOutlineWidth(3.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    CapturedStderr err;
    caption->setScaleX(nan);
    caption->setOutlineWidth(nan);
    caption->setOpacity(nan);
    caption->setAnchor(QPointF(double(nan), 0));
    caption->rotate(nan, QPointF());
    // The factor is valid and only the anchor is not, and still the whole call is dropped. Had the
    // factor been applied, the x scale below would be 1.0 and not 0.5.
    caption->scale(2.0f, QPointF(0, double(nan)));
    caption->setZValue(std::numeric_limits<float>::infinity());
    EXPECT_TRUE(err.Take().contains("CJNTrackCaption::setScaleX: the value is not a finite number"));
    CNvProjCaption* part = engine->GetCaption();
    EXPECT_EQ(part->GetScaleX(), 0.5f);
    EXPECT_EQ(part->GetOutlineWidth(), 3.0f);
    // Opacity, rotation and z value were given nothing but bad values in this test, so 1, 0 and 0
    // are what the engine started with.
    EXPECT_EQ(part->GetOpacity(), 1.0f);
    EXPECT_EQ(part->GetRotationZ(), 0.0f);
    EXPECT_EQ(engine->GetZValue(), 0.0f);
    caption->setEngineObject(nullptr);
    EXPECT_EQ(caption->getScaleX(), 0.5f);
    EXPECT_EQ(caption->getOutlineWidth(), 3.0f);
}

// Applying a caption style record.

struct SStyleCase
{
    const char* name;
    SJNCaptionStyleInfo info;
    SNvColor text;
    bool outline;
    float outlineWidth;
    SNvColor outlineColor;
    bool shadow;
    float shadowFeather;
    SNvColor shadowColor;
    SNvColor background;
};

// Makes a record with a text colour and an opacity in percent. The remaining fields stay at zero,
// so outline, shadow and background are off unless a case turns them on.
SJNCaptionStyleInfo Style(const char* color, int32_t opacity)
{
    SJNCaptionStyleInfo info;
    info.color = color;
    info.opacity = opacity;
    return info;
}

// Checks how the units of a record become engine values. Percentages are clamped to 0..100 and
// then cut down to an 8-bit alpha: 50 gives 127.5, kept as 127/255, and 40 gives exactly 102/255.
// Fields that belong to a part whose switch is 0 have no effect.
TEST_F(TrackCaptionTest, ApplyingAStyleRecord)
{
    // The colours expected where a record sets none: outline and shadow are opaque black, while
    // the background is fully transparent and so can't be seen.
    const SNvColor black{0, 0, 0, 1};
    const SNvColor none{0, 0, 0, 0};
    std::vector<SStyleCase> cases;
    cases.push_back(
        {"opacity 150", Style("#FF0000", 150), {1, 0, 0, 1}, false, 0, black, false, 0, black, none});
    cases.push_back(
        {"opacity -10", Style("#FF0000", -10), {1, 0, 0, 0}, false, 0, black, false, 0, black, none});
    cases.push_back({"opacity 50",
                     Style("#00FF00", 50),
                     {0, 1, 0, 127 / 255.0f},
                     false,
                     0,
                     black,
                     false,
                     0,
                     black,
                     none});
    {
        SJNCaptionStyleInfo info = Style("#FFFFFF", 100);
        info.strokeSwitch = 1;
        // A thickness is not passed on unchanged: 12 becomes a width of 2.
        info.strokeThickness = 12;
        info.strokeColor = "#800000FF"; // the string's own alpha
        cases.push_back(
            {"outline 12", info, {1, 1, 1, 1}, true, 2.0f, {0, 0, 1, 128 / 255.0f}, false, 0, black, none});
        // The case above holds its own copy of the record, so changing it here is harmless. A
        // thickness of 4 comes out as width 0, yet the outline is still switched on.
        info.strokeThickness = 4;
        cases.push_back(
            {"outline 4", info, {1, 1, 1, 1}, true, 0.0f, {0, 0, 1, 128 / 255.0f}, false, 0, black, none});
    }
    {
        SJNCaptionStyleInfo info = Style("#FFFFFF", 100);
        info.strokeSwitch = 0;
        // A thickness and a colour are filled in although the outline is off, to show that the
        // switch decides: the expected width stays 0 and the colour stays black.
        info.strokeThickness = 25;
        info.strokeColor = "#FF0000";
        info.shadowSwitch = 1;
        info.shadowColor = "#0000FF";
        info.shadowOpacity = 40;
        // A feather of 1 in the record becomes 2.0 in the engine, and 0 in the next case gives a
        // hard edge.
        info.shadowFeather = 1;
        cases.push_back({"shadow without outline",
                         info,
                         {1, 1, 1, 1},
                         false,
                         0,
                         black,
                         true,
                         2.0f,
                         {0, 0, 1, 102 / 255.0f},
                         none});
        info.shadowFeather = 0;
        cases.push_back(
            {"hard shadow", info, {1, 1, 1, 1}, false, 0, black, true, 0.0f, {0, 0, 1, 102 / 255.0f}, none});
    }
    {
        SJNCaptionStyleInfo info = Style("#FFFFFF", 100);
        info.bgSwitch = 0;
        info.bgColor = "#00FF00";
        info.bgOpacity = 100;
        cases.push_back({"background off", info, {1, 1, 1, 1}, false, 0, black, false, 0, black, none});
        info.bgSwitch = 1;
        info.bgOpacity = 20;
        cases.push_back(
            {"background on", info, {1, 1, 1, 1}, false, 0, black, false, 0, black, {0, 1, 0, 51 / 255.0f}});
        // A percentage that would overflow 32 bits when multiplied still clamps.
        info.bgOpacity = std::numeric_limits<int32_t>::max();
        cases.push_back(
            {"huge background opacity", info, {1, 1, 1, 1}, false, 0, black, false, 0, black, {0, 1, 0, 1}});
    }
    for (const SStyleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine caption for each case, so nothing applied by an earlier record remains and
        // the untouched fields can be compared with the engine's defaults.
        CNvComPtr<CNvProjTrackCaption> engine;
        auto caption = Attached(false, &engine);
        CNvProjCaption* part = engine->GetCaption();
        caption->applyStyleInfo(c.info);
        // The copy that is kept is the record as given, before any clamping: after the first case
        // its opacity is still 150.
        EXPECT_EQ(caption->getLastStyleInfo(), c.info);
        EXPECT_TRUE(Near(part->GetTextColorValue(), c.text));
        EXPECT_EQ(part->GetDrawOutline(), c.outline);
        EXPECT_FLOAT_EQ(part->GetOutlineWidth(), c.outlineWidth);
        EXPECT_TRUE(Near(part->GetOutlineColor(), c.outlineColor));
        EXPECT_EQ(part->GetDrawShadow(), c.shadow);
        EXPECT_FLOAT_EQ(part->GetShadowFeather(), c.shadowFeather);
        EXPECT_TRUE(Near(part->GetShadowColor(), c.shadowColor));
        EXPECT_TRUE(Near(part->GetBackgroundColor(), c.background));
        // The caches hold the same.
        caption->setEngineObject(nullptr);
        EXPECT_TRUE(Near(caption->getTextColor(), c.text));
        EXPECT_EQ(caption->isDrawOutline(), c.outline);
        EXPECT_FLOAT_EQ(caption->getOutlineWidth(), c.outlineWidth);
        EXPECT_TRUE(Near(caption->getOutlineColor(), c.outlineColor));
        EXPECT_TRUE(Near(caption->getBackgroundColor(), c.background));
    }
}

// A style record covers colours, outline, shadow and background. What the user typed and where it
// was placed must survive a change of style.
TEST_F(TrackCaptionTest, AStyleRecordLeavesTextFontAndPlacementAlone)
{
    CNvComPtr<CNvProjTrackCaption> engine;
    auto caption = Attached(false, &engine);
    caption->setText("kept");
    caption->setTextAlignment(0);
    caption->setScaleX(0.4f);
    caption->setTranslation(QPointF(1, 2));
    SJNCaptionStyleInfo info = Style("#123456", 100);
    // The three switches are turned on so that the outline, shadow and background parts of the
    // function all run and get a chance to disturb the values set above.
    info.strokeSwitch = 1;
    info.shadowSwitch = 1;
    info.bgSwitch = 1;
    info.bgColor = "#FFFFFF";
    info.bgOpacity = 100;
    CapturedStderr err; // the record names no outline or shadow colour
    caption->applyStyleInfo(info);
    EXPECT_EQ(caption->getText(), "kept");
    EXPECT_EQ(caption->getTextAlignment(), 0);
    EXPECT_FLOAT_EQ(caption->getScaleX(), 0.4f);
    EXPECT_EQ(caption->getTranslation(), QPointF(1, 2));
}

// A colour string that can't be read is logged with the name of its field and skipped on its own.
// The rest of the record still applies, so one bad field does not throw away the others.
TEST_F(TrackCaptionTest, AColourNameThatIsNoColourLeavesThatColour)
{
    CNvComPtr<CNvProjTrackCaption> engine;
    auto caption = Attached(false, &engine);
    // The colours set here are neither black nor white, so a fallback to a default colour would be
    // noticed.
    caption->setTextColor({0.2f, 0.4f, 0.6f, 1.0f});
    caption->setOutlineColor({0.1f, 0.1f, 0.1f, 1.0f});
    SJNCaptionStyleInfo info = Style("not a colour", 100);
    info.strokeSwitch = 1;
    info.strokeThickness = 10;
    info.strokeColor = "";
    info.bgSwitch = 1;
    info.bgColor = "#GGGGGG";
    info.bgOpacity = 100;
    CapturedStderr err;
    caption->applyStyleInfo(info);
    const QByteArray log = err.Take();
    EXPECT_TRUE(log.contains("CJNTrackCaption::applyStyleInfo: color \"not a colour\" is not a colour"));
    EXPECT_TRUE(log.contains("CJNTrackCaption::applyStyleInfo: bgColor \"#GGGGGG\" is not a colour"));
    CNvProjCaption* part = engine->GetCaption();
    EXPECT_TRUE(Near(part->GetTextColorValue(), {0.2f, 0.4f, 0.6f, 1.0f}));
    EXPECT_TRUE(Near(part->GetOutlineColor(), {0.1f, 0.1f, 0.1f, 1.0f}));
    // No background colour was set before, so leaving it alone means that it stays transparent
    // even though the record switches the background on.
    EXPECT_TRUE(Near(part->GetBackgroundColor(), {0, 0, 0, 0}));
    // The switches and sizes of the record still apply.
    EXPECT_TRUE(part->GetDrawOutline());
    EXPECT_FLOAT_EQ(part->GetOutlineWidth(), 2.0f);
}

// Uses plain TEST because the record is only data and needs no engine or track.
TEST(CaptionStyleInfo, ADefaultRecordIsEmptyAndCopiesByValue)
{
    const SJNCaptionStyleInfo empty;
    EXPECT_TRUE(empty.color.isEmpty());
    EXPECT_TRUE(empty.strokeColor.isEmpty());
    EXPECT_TRUE(empty.shadowColor.isEmpty());
    EXPECT_TRUE(empty.bgColor.isEmpty());
    // Zero matters most for the switches: a record that nobody filled in turns on no outline,
    // shadow or background. Its opacity is 0 too, so a caller has to set that for the text to be
    // visible.
    for (int32_t v : {empty.opacity, empty.strokeSwitch, empty.strokeThickness, empty.shadowSwitch,
                      empty.shadowOpacity, empty.shadowFeather, empty.bgSwitch, empty.bgOpacity})
        EXPECT_EQ(v, 0);
    SJNCaptionStyleInfo a = Style("#FFFFFF", 80);
    SJNCaptionStyleInfo b = a;
    // Changing the copy must not reach the original. The wrapper depends on this when it keeps the
    // last record while the caller goes on editing its own.
    b.color = "#000000";
    EXPECT_EQ(a.color, "#FFFFFF");
    EXPECT_NE(a, b);
    b = a;
    EXPECT_EQ(a, b);
}

} // namespace

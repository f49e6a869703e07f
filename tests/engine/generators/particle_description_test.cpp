// The particle description reader against tables of documents, the random draws and sampling, the
// animation tables and the mask grid, including hostile input (huge numbers, paths leaving the
// resource folder, malformed XML).

#include "engine/generators/nv_particle_description.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QImage>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <set>

using namespace vantrel::test;

namespace {

// Lets a unique_ptr release descriptions through NvDestroyParticleSystemDescription instead of
// delete. A failed ASSERT returns from the test at once, so release has to hang on scope exit and
// not on a call at the end. unique_ptr skips the deleter when it holds null, which is the case
// when nothing was parsed.
struct DescDeleter
{
    void operator()(CNvParticleSystemDescription* d) const { NvDestroyParticleSystemDescription(d); }
};
using DescPtr = std::unique_ptr<CNvParticleSystemDescription, DescDeleter>;

// Runs the reader over a document held in memory. The XML reader is a local and is gone on return,
// so the checks see only what the description itself owns. The result is null when the document
// yields no particle system.
DescPtr Parse(const QString& xml)
{
    QXmlStreamReader reader(xml);
    return DescPtr(NvParseParticleDocument(nullptr, &reader));
}

// Wraps a body in the root element, with a scene large enough to keep emitters unless the case
// passes its own attributes. Both values go into one arg() call, which substitutes them in a
// single pass: a "%1" inside the body would be left as it is.
QString System(const QString& body, const QString& scene = QStringLiteral("sceneWidth=\"1280\" sceneHeight=\"720\""))
{
    return QStringLiteral("<particleSystem %1>%2</particleSystem>").arg(scene, body);
}

// The source attribute is already written here, so attrs must not hold another one: a repeated
// attribute makes the XML malformed. Cases about sources, or about emitters without one, spell out
// the element themselves.
QString Emitter(const QString& attrs, const QString& children = QString())
{
    return QStringLiteral("<emitter source=\"a.png\" %1>%2</emitter>").arg(attrs, children);
}

// One row of the table below. check receives a description that is known to be non-null, but it
// must test the number of emitters itself before indexing if the case could leave the list empty.
struct SCase
{
    const char* name;
    QString xml;
    std::function<void(const CNvParticleSystemDescription&)> check;
    const char* log = nullptr; // a line the reader must log
};

// Each row is parsed on its own, so rows share no state and can be added or reordered freely. Rows
// that end with a string also require that text in what the reader wrote to stderr.
TEST(ParticleDescriptionTest, ReadsDocumentsAsTheTableSays)
{
    const std::vector<SCase> cases = {
        {"zero scene width keeps no emitters", System(Emitter(""), "sceneWidth=\"0\" sceneHeight=\"720\""),
         [](const CNvParticleSystemDescription& d) { EXPECT_TRUE(d.emitters.empty()); }},
        {"pre-roll read in ms", System(Emitter(""), "sceneWidth=\"1280\" sceneHeight=\"720\" preroll=\"2500\""),
         [](const CNvParticleSystemDescription& d) { EXPECT_EQ(d.prerollMs, 2500); }},
        {"no pre-roll by default", System(Emitter("")),
         [](const CNvParticleSystemDescription& d) { EXPECT_EQ(d.prerollMs, 0); }},
        {"negative pre-roll reads 0", System(Emitter(""), "sceneWidth=\"1280\" sceneHeight=\"720\" preroll=\"-40\""),
         [](const CNvParticleSystemDescription& d) { EXPECT_EQ(d.prerollMs, 0); }},
        {"huge pre-roll is cut", System(Emitter(""), "sceneWidth=\"1280\" sceneHeight=\"720\" preroll=\"1e12\""),
         [](const CNvParticleSystemDescription& d) { EXPECT_EQ(d.prerollMs, kNvParticleMaxPrerollMs); },
         "Particle pre-roll"},
        {"negative scene reads 0", System(Emitter(""), "sceneWidth=\"-5\" sceneHeight=\"720\""),
         [](const CNvParticleSystemDescription& d) {
             // The negative width is stored as 0 and then acts like the zero width in the first
             // row: the emitter is valid in itself but is not kept.
             EXPECT_EQ(d.sceneWidth, 0.0f);
             EXPECT_TRUE(d.emitters.empty());
         }},
        {"scene rectangle", System(Emitter("")),
         [](const CNvParticleSystemDescription& d) {
             // The scene is centred on the origin with y pointing up: 1280 / 2 = 640 gives left
             // −640 and right 640, and 720 / 2 = 360 gives top 360 and bottom −360. Top is
             // therefore the larger of the two, an order the sampling rectangles further down
             // share.
             EXPECT_EQ(d.left, -640.0f);
             EXPECT_EQ(d.top, 360.0f);
             EXPECT_EQ(d.right, 640.0f);
             EXPECT_EQ(d.bottom, -360.0f);
             ASSERT_EQ(d.emitters.size(), 1u);
             const auto& e = *d.emitters[0];
             // From here on, the defaults of an emitter that names nothing but its source. Life
             // span is held in seconds, so 1.0f is one second.
             EXPECT_EQ(e.emitRate, 10);
             EXPECT_EQ(e.lifeSpan, 1.0f);
             EXPECT_EQ(e.size, 16.0f);
             EXPECT_EQ(e.entryEffect, NV_PARTICLE_ENTRY_FADE);
             EXPECT_FALSE(e.hasColor);
             EXPECT_FALSE(e.hasRotation);
             EXPECT_FALSE(e.hasMultipleFrames);
         }},
        {"no source and no sub-emitter is dropped", System("<emitter name=\"x\"/>"),
         [](const CNvParticleSystemDescription& d) { EXPECT_TRUE(d.emitters.empty()); }},
        {"no source but a valid sub-emitter stays",
         System("<emitter><subEmitter source=\"s.png\"><condition mode=\"life\" threshold=\"50\"/></subEmitter>"
                "</emitter>"),
         [](const CNvParticleSystemDescription& d) {
             ASSERT_EQ(d.emitters.size(), 1u);
             ASSERT_EQ(d.emitters[0]->subEmitters.size(), 1u);
             const auto& s = *d.emitters[0]->subEmitters[0];
             // The sub-emitter points back at the emitter that owns it. The address must be that
             // of the final heap object in the list, not of a temporary used while reading.
             EXPECT_EQ(s.parent, d.emitters[0].get());
             EXPECT_EQ(s.burstCount, 10);
             ASSERT_EQ(s.conditions.size(), 1u);
             // Thresholds are written in percent and held as a fraction: 50 becomes 0.5.
             EXPECT_FLOAT_EQ(s.conditions[0].v[0], 0.5f);
         }},
        {"infinite life without maximum", System(Emitter("lifeSpan=\"-1\"")),
         [](const CNvParticleSystemDescription& d) { EXPECT_EQ(d.emitters[0]->lifeSpan, 1000.0f); },
         "We can't accept an emitter with infinite life span and no maximum emitted limitation!"},
        {"infinite life with maximum", System(Emitter("lifeSpan=\"-1\" maximumEmitted=\"100\"")),
         [](const CNvParticleSystemDescription& d) { EXPECT_LT(d.emitters[0]->lifeSpan, 0.0f); }},
        {"emitRate 2.5 reads 0 and drops", System(Emitter("emitRate=\"2.5\"")),
         [](const CNvParticleSystemDescription& d) { EXPECT_TRUE(d.emitters.empty()); }},
        {"maximumEmitted 0 drops", System(Emitter("maximumEmitted=\"0\"")),
         [](const CNvParticleSystemDescription& d) { EXPECT_TRUE(d.emitters.empty()); }},
        {"emitRate is capped", System(Emitter("emitRate=\"2000000000\"")),
         [](const CNvParticleSystemDescription& d) { EXPECT_EQ(d.emitters[0]->emitRate, kNvParticleMaxEmitRate); },
         "emitRate 2000000000 is limited to"},
        {"maximumEmitted is capped", System(Emitter("maximumEmitted=\"2000000000\"")),
         [](const CNvParticleSystemDescription& d) {
             EXPECT_EQ(d.emitters[0]->maximumEmitted, kNvParticleMaxLiveParticles);
         },
         "maximumEmitted 2000000000 is limited to"},
        {"lifeSpan is capped", System(Emitter("lifeSpan=\"2147483647\" lifeSpanVariation=\"2147483647\"")),
         [](const CNvParticleSystemDescription& d) {
             // The document gives milliseconds and the field holds seconds, hence the division by
             // 1000. The variation is cut to the same limit separately, so neither value can carry
             // the largest int32 into later arithmetic.
             EXPECT_EQ(d.emitters[0]->lifeSpan, float(kNvParticleMaxLifeMs) / 1000.0f);
             EXPECT_EQ(d.emitters[0]->lifeSpanVariation, float(kNvParticleMaxLifeMs) / 1000.0f);
         },
         "lifeSpan 2147483647 is limited to"},
        {"source list", System("<emitter source=\"a.png, b.CAF,, c.jpg\"/>"),
         [](const CNvParticleSystemDescription& d) {
             ASSERT_EQ(d.emitters.size(), 1u);
             // The blank before b.CAF is trimmed, the empty entry between the two commas is passed
             // over, the extension is accepted in capitals, and c.jpg is refused with a log line.
             // One bad name does not cost the emitter its other sources.
             EXPECT_EQ(d.emitters[0]->sources, QStringList({"a.png", "b.CAF"}));
             EXPECT_TRUE(d.emitters[0]->hasMultipleFrames);
         },
         "Invalid source image file c.jpg"},
        {"entry effect", System(Emitter("entryEffect=\"scale\"") + Emitter("entryEffect=\"bogus\"")),
         [](const CNvParticleSystemDescription& d) {
             // An unknown effect name falls back to the default fade and is logged; the emitter
             // itself stays.
             EXPECT_EQ(d.emitters[0]->entryEffect, NV_PARTICLE_ENTRY_SCALE);
             EXPECT_EQ(d.emitters[1]->entryEffect, NV_PARTICLE_ENTRY_FADE);
         },
         "Invalid entryEffect bogus"},
        {"colour flags", System(Emitter("color=\"1,0,0\"") + Emitter("greenVariation=\"0.1\"") + Emitter("alpha=\"0.5\"")),
         [](const CNvParticleSystemDescription& d) {
             // Giving a colour or the variation of a single channel turns colour on, while alpha
             // alone does not. "1,0,0" has no fourth part, and the missing component reads 0, not
             // 1.
             EXPECT_TRUE(d.emitters[0]->hasColor);
             EXPECT_EQ(d.emitters[0]->color[3], 0.0f);
             EXPECT_TRUE(d.emitters[1]->hasColor);
             EXPECT_FALSE(d.emitters[2]->hasColor);
         }},
        {"rotation", System(Emitter("rotation=\"-90\" rotationVelocity=\"-10\"") + Emitter("autoRotation=\"yes\"")),
         [](const CNvParticleSystemDescription& d) {
             // Degrees become radians: −90 × 0.017453292 is about −1.5708. A negative rotation
             // stays negative, but a negative rotation velocity is raised to 0. The rotation flag
             // is set by the angle in the first emitter and by autoRotation alone in the second.
             EXPECT_FLOAT_EQ(d.emitters[0]->rotation, -90 * 0.017453292f);
             EXPECT_EQ(d.emitters[0]->rotationVelocity, 0.0f);
             EXPECT_TRUE(d.emitters[0]->hasRotation);
             EXPECT_TRUE(d.emitters[1]->hasRotation);
         }},
        {"velocity angle and bad type",
         System(Emitter("", "<velocity type=\"angle\" angle=\"90\" magnitude=\"100\"/>") +
                Emitter("", "<velocity type=\"polar\" angle=\"180\" magnitude=\"-3\"/>")),
         [](const CNvParticleSystemDescription& d) {
             // For the angle type, v[0] is the angle in radians and v[2] the magnitude;
             // SampleDirection reads v[1] and v[3] as their variations. The unknown type "polar"
             // is read as an angle, and its magnitude of −3 becomes 0.
             EXPECT_FLOAT_EQ(d.emitters[0]->velocity.v[0], 90 * 0.017453292f);
             EXPECT_EQ(d.emitters[0]->velocity.v[2], 100.0f);
             EXPECT_EQ(d.emitters[1]->velocity.type, CNvParticleDirectionDescription::Angle);
             EXPECT_EQ(d.emitters[1]->velocity.v[2], 0.0f);
         },
         "Invalid direction type polar"},
        {"shapes",
         System(Emitter("", "<shape type=\"rectangle\"/>") + Emitter("", "<shape type=\"line\"/>") +
                Emitter("", "<shape type=\"ellipse\" fill=\"false\"/>") +
                Emitter("", "<shape type=\"mask\" mask=\"m.jpg\"/>") + Emitter("", "<shape type=\"star\"/>")),
         [](const CNvParticleSystemDescription& d) {
             // The meaning of flag depends on the type: filled for a rectangle or an ellipse,
             // mirrored for a line. That is why its default is true for the rectangle and false
             // for the line.
             EXPECT_TRUE(d.emitters[0]->shape.flag);
             EXPECT_EQ(d.emitters[1]->shape.type, CNvParticleShapeDescription::Line);
             EXPECT_FALSE(d.emitters[1]->shape.flag);
             EXPECT_FALSE(d.emitters[2]->shape.flag);
             // A mask with a refused file name keeps its type and loses only the name, whereas an
             // unknown type falls back to the rectangle.
             EXPECT_EQ(d.emitters[3]->shape.type, CNvParticleShapeDescription::Mask);
             EXPECT_TRUE(d.emitters[3]->shape.maskFile.isEmpty());
             EXPECT_EQ(d.emitters[4]->shape.type, CNvParticleShapeDescription::Rectangle);
         },
         "Invalid shape type star"},
        {"conditions",
         System("<emitter><subEmitter source=\"s.png\">"
                "<condition mode=\"life\" threshold=\"150\"/>"
                "<condition mode=\"rectangle\" left=\"0\" right=\"10\" top=\"-5\" bottom=\"5\"/>"
                "<condition mode=\"rectangle\" left=\"0\" right=\"10\" top=\"5\" bottom=\"-5\"/>"
                "<condition mode=\"spiral\" threshold=\"20\"/>"
                "<subEmitter source=\"nested.png\"/></subEmitter></emitter>"),
         [](const CNvParticleSystemDescription& d) {
             // Four conditions go in and two remain, in document order. The life threshold of 150
             // percent and the rectangle whose top (−5) lies below its bottom (5) are left out.
             // The unknown mode "spiral" is logged and read as life with its threshold of 20. The
             // sub-emitter nested in a sub-emitter is not read at all.
             const auto& s = *d.emitters[0]->subEmitters[0];
             ASSERT_EQ(s.conditions.size(), 2u);
             EXPECT_EQ(s.conditions[0].mode, CNvParticleCondition::Rectangle);
             EXPECT_EQ(s.conditions[1].mode, CNvParticleCondition::Life);
             EXPECT_TRUE(s.subEmitters.empty());
         },
         "Invalid condition mode spiral"},
        {"burst with count 0 is dropped",
         System("<emitter source=\"a.png\"><subEmitter source=\"s.png\" burstMode=\"1\" burstCount=\"0\"/></emitter>"),
         [](const CNvParticleSystemDescription& d) { EXPECT_TRUE(d.emitters[0]->subEmitters.empty()); }},
        {"animations: first of a name, first key of a time",
         System(Emitter("", "<animation name=\"size\"><key time=\"50\" value=\"2\"/><key time=\"50\" value=\"3\"/>"
                            "<key value=\"9\"/></animation><animation name=\"size\"><key time=\"0\" value=\"7\"/>"
                            "</animation><animation name=\"glow\"/><animation/>")),
         [](const CNvParticleSystemDescription& d) {
             // Of the two "size" animations the first wins, so the key at time 0 with value 7
             // never appears. Within it the first key at 50 wins (value 2, not 3), and the key
             // without a time is logged and dropped. That leaves one key, at 50 percent = 0.5 of
             // the life.
             const auto& a = d.emitters[0]->sizeAnimation;
             ASSERT_TRUE(a);
             ASSERT_EQ(a->keys.size(), 1u);
             EXPECT_EQ(a->keys.begin()->first, 0.5f);
             EXPECT_EQ(a->keys.begin()->second.payload.floatValue, 2.0);
             EXPECT_FALSE(d.emitters[0]->colorAnimation);
         },
         "time attribute is missing!"},
        {"other elements are skipped whole",
         System("<junk><emitter source=\"hidden.png\"/></junk>" + Emitter("name=\"kept\"")),
         [](const CNvParticleSystemDescription& d) {
             // The emitter inside the unknown element must not surface as if it stood directly
             // under the particle system, so skipping has to consume the element's whole subtree.
             ASSERT_EQ(d.emitters.size(), 1u);
             EXPECT_EQ(d.emitters[0]->name, "kept");
         }},
        {"malformed XML keeps what came before", System(Emitter("name=\"a\"") + "<emitter source=\"b.png\" <<"),
         [](const CNvParticleSystemDescription& d) {
             // Only a lower bound: whether the element that breaks off is kept is left open, but
             // the complete one before it must survive.
             ASSERT_GE(d.emitters.size(), 1u);
             EXPECT_EQ(d.emitters[0]->name, "a");
         }},
        {"huge numbers read as 0 or are bounded", System(Emitter("width=\"1e39\" height=\"-1e30\" size=\"inf\"")),
         [](const CNvParticleSystemDescription& d) {
             // 1e39 is beyond the largest float (about 3.4e38) and reads 0, as does "inf". −1e30
             // does fit in a float, so it is bounded and keeps its sign.
             EXPECT_EQ(d.emitters[0]->width, 0);
             EXPECT_LT(d.emitters[0]->height, 0);
             EXPECT_EQ(d.emitters[0]->size, 0.0f);
         }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Capturing has to start before Parse, since the messages are written while reading. A
        // fresh object per row keeps one row's log out of the next row's check.
        CapturedStderr err;
        DescPtr d = Parse(c.xml);
        // The check dereferences the description, so a null one ends the test here instead of
        // crashing in the lambda.
        ASSERT_TRUE(d);
        c.check(*d);
        if (c.log) {
            EXPECT_TRUE(err.Take().contains(c.log)) << c.log;
        }
    }
}

// A null result means there was no particle system, which differs from a system whose emitters
// were all dropped: that one still gives a description with an empty list.
TEST(ParticleDescriptionTest, DocumentWithoutParticleSystemGivesNothing)
{
    EXPECT_FALSE(Parse("<emitter source=\"a.png\"/>"));
    EXPECT_FALSE(Parse(""));
    EXPECT_FALSE(Parse("not xml at all"));
    // Elements before it are skipped whole, with their content.
    EXPECT_FALSE(Parse("<root><particleSystem sceneWidth=\"1\" sceneHeight=\"1\"/></root>"));
}

TEST(ParticleDescriptionTest, EmittersBeyondTheLimitAreLeftOutWithOneLine)
{
    QString body;
    // Six emitters more than the limit, numbered in document order so that the check can tell
    // which ones were kept.
    for (int i = 0; i < kNvParticleMaxEmitters + 6; ++i)
        body += QStringLiteral("<emitter name=\"e%1\" source=\"a.png\"/>").arg(i);
    vantrel::test::CapturedStderr err;
    DescPtr d =
        Parse(QStringLiteral("<particleSystem sceneWidth=\"100\" sceneHeight=\"100\">%1</particleSystem>")
                  .arg(body));
    ASSERT_TRUE(d);
    ASSERT_EQ(int32_t(d->emitters.size()), kNvParticleMaxEmitters);
    // The names start at e0, so the last one kept is numbered one below the limit: the first
    // emitters stay and the surplus at the end goes.
    EXPECT_EQ(d->emitters.back()->name, QStringLiteral("e%1").arg(kNvParticleMaxEmitters - 1));
    // One line for all six surplus emitters. Logging each of them would let a long document flood
    // the log.
    EXPECT_EQ(err.Take().count("emitters; the rest are left out"), 1);
}

// Every live particle keeps a slot per sub-emitter of its emitter: a description listing hundreds
// would cost that many slots per particle.
TEST(ParticleDescriptionTest, SubEmittersBeyondTheLimitAreLeftOutWithOneLinePerEmitter)
{
    // The same oversized list is given to two emitters. Each sub-emitter carries a condition, so
    // it is the limit that removes the surplus and not a rule about incomplete sub-emitters.
    QString subs;
    for (int i = 0; i < kNvParticleMaxSubEmitters + 84; ++i)
        subs += QStringLiteral("<subEmitter name=\"s%1\" source=\"b.png\"><condition mode=\"life\" "
                               "threshold=\"0\"/></subEmitter>")
                    .arg(i);
    vantrel::test::CapturedStderr err;
    DescPtr d = Parse(System(Emitter("name=\"a\"", subs) + Emitter("name=\"b\"", subs)));
    ASSERT_TRUE(d);
    ASSERT_EQ(d->emitters.size(), 2u);
    for (const auto& e : d->emitters) {
        ASSERT_EQ(int32_t(e->subEmitters.size()), kNvParticleMaxSubEmitters) << e->name.toStdString();
        EXPECT_EQ(e->subEmitters.back()->name, QStringLiteral("s%1").arg(kNvParticleMaxSubEmitters - 1));
    }
    // One line for each of the two emitters. Both keep a full list, so the limit is counted per
    // emitter and not across the document.
    EXPECT_EQ(err.Take().count("sub-emitters; the rest are left out"), 2);
}

// The generator multiplies the state by 16807 modulo 2^31 − 1: 17 × 16807 = 285719, and the next
// product, 4802079233, leaves 507111939. The state must lie in 1 to 2^31 − 2, as 0 would stay 0
// for ever. Subtracting 1 and dividing by 2147483645 maps that range onto 0 to 1, both ends
// included.
TEST(ParticleDescriptionTest, ParkMillerDrawsFromSeventeen)
{
    uint32_t state = 17;
    const uint32_t expected[] = {285719u, 507111939u, 1815247477u};
    for (uint32_t e : expected) {
        const float u = NvParticleRandom(&state);
        EXPECT_EQ(state, e);
        EXPECT_EQ(u, float((double(e) - 1.0) / 2147483645.0));
    }
    // Every state's draw is the quotient rounded to float, across the whole range (sampled here; the
    // draw is computed another way, which must round alike).
    for (uint64_t e = 1; e <= 0x7FFFFFFEu; e += 4093) {
        // 1407677000 is the inverse of 16807 modulo 2^31 − 1, so multiplying by it steps the
        // generator back once: for e = 1 the state becomes 1407677000, and the next draw returns
        // it to 1. The product needs 64 bits. Stepping by 4093 visits about 525,000 states, so
        // ASSERT is used to stop at the first mismatch.
        state = uint32_t(uint64_t(e) * 1407677000u % 0x7FFFFFFFu); // the state that steps to e
        ASSERT_EQ(NvParticleRandom(&state), float((double(e) - 1.0) / 2147483645.0)) << e;
        ASSERT_EQ(state, uint32_t(e));
    }
    // The ± draw is u × 2v + (mean − v).
    state = 17;
    // For 10 ± 2 the range starts at 8 and is 4 wide. The first draw from 17 is about 0.000133,
    // which gives about 8.0005.
    const float v = NvParticleVary(&state, 10.0f, 2.0f);
    EXPECT_FLOAT_EQ(v, float((285719.0 - 1) / 2147483645.0) * 4.0f + 8.0f);
}

// 90 degrees points straight up, so all of the magnitude lands in y. The tolerance covers π / 2
// not being exact in float.
TEST(ParticleDescriptionTest, SampleDirectionAngle90Magnitude100)
{
    CNvParticleDirectionDescription d;
    d.v[0] = 90 * 0.017453292f;
    d.v[2] = 100;
    uint32_t state = 17;
    const SNvVec2f v = SampleDirection(d, &state);
    EXPECT_NEAR(v.x, 0.0f, 1e-4);
    EXPECT_NEAR(v.y, 100.0f, 1e-4);
    // Angle and magnitude each take a draw even with no variation: 17 → 285719 → 507111939. A
    // shortcut for zero variation would shift every later draw of the same generator.
    EXPECT_EQ(state, 507111939u); // two draws
}

// Directions and ellipse points carry exactly the float sine and cosine of their drawn angles, for
// angles near zero, around the circle and far beyond it.
TEST(ParticleDescriptionTest, DirectionsAndEllipsesUseTheExactSineAndCosine)
{
    // Pairs of mean angle and variation, in radians.
    const float angles[][2] = {{0, 0},           {1e-5f, 1e-6f}, {1.0f, 0.5f},
                               {3.14159f, 3.0f}, {-20.0f, 5.0f}, {1e4f, 1e3f}};
    for (const auto& a : angles) {
        CNvParticleDirectionDescription d;
        d.v[0] = a[0], d.v[1] = a[1], d.v[2] = 50, d.v[3] = 10;
        // replay starts from the same seed and repeats the draws by hand, angle first and then
        // magnitude. Swapping the two draws inside SampleDirection would change every result, and
        // this comparison would show it.
        uint32_t state = 17, replay = 17;
        for (int i = 0; i < 500; ++i) {
            const SNvVec2f got = SampleDirection(d, &state);
            const float angle = NvParticleVary(&replay, d.v[0], d.v[1]);
            const float m = NvParticleVary(&replay, d.v[2], d.v[3]);
            // Compared for equality on purpose: a faster sine or cosine may be used only if it
            // gives the very same float.
            ASSERT_EQ(got.x, std::cos(angle) * m) << angle;
            ASSERT_EQ(got.y, std::sin(angle) * m) << angle;
        }
    }
    CNvParticleShapeDescription ellipse;
    ellipse.type = CNvParticleShapeDescription::Ellipse;
    // The order is left, top, right, bottom. The centre is (10, 0) and both half axes are 20, the
    // numbers used in the comparisons below.
    const SNvParticleRect r{-10, 20, 30, -20};
    uint32_t state = 17, replay = 17;
    for (int i = 0; i < 500; ++i) {
        const SNvVec2f got = SampleEmissionPoint(&ellipse, r, &state, QString());
        // The angle is worked out in double and rounded to float once at the end. Doing it in
        // float throughout could differ in the last bit and fail the exact comparison.
        const float theta = float(2.0 * (double(NvParticleRandom(&replay)) * M_PI));
        // The second draw scales both half axes, so the sampler must take the angle first and the
        // radius second.
        const float rad = NvParticleRandom(&replay);
        ASSERT_EQ(got.x, std::cos(theta) * (20.0f * rad) + (-10.0f + 20.0f)) << theta;
        ASSERT_EQ(got.y, std::sin(theta) * (20.0f * rad) + (-20.0f + 20.0f)) << theta;
    }
}

// Runs rectangle (0), line (1) and ellipse (2) with the flag both ways. All points must lie in the
// bounding rectangle; outlines and lines must also lie on their curve.
TEST(ParticleDescriptionTest, EmissionPointsStayInTheirShape)
{
    const SNvParticleRect r{-10, 20, 30, -20};
    struct SShape
    {
        int32_t type;
        bool flag;
    };
    for (SShape s : {SShape{0, true}, SShape{0, false}, SShape{1, false}, SShape{1, true}, SShape{2, true},
                     SShape{2, false}}) {
        CNvParticleShapeDescription shape;
        shape.type = s.type;
        shape.flag = s.flag;
        uint32_t state = 17;
        for (int i = 0; i < 200; ++i) {
            const SNvVec2f p = SampleEmissionPoint(&shape, r, &state, QString());
            EXPECT_GE(p.x, r.left - 1e-3);
            EXPECT_LE(p.x, r.right + 1e-3);
            EXPECT_GE(p.y, r.bottom - 1e-3);
            EXPECT_LE(p.y, r.top + 1e-3);
            if (s.type == 0 && !s.flag) {
                // Compared without a tolerance: a point on the outline has to take one coordinate
                // from the edge itself, not compute something close to it.
                EXPECT_TRUE(p.x == r.left || p.x == r.right || p.y == r.top || p.y == r.bottom);
            }
            if (s.type == 1) {
                // Bottom-left to top-right, or top-left to bottom-right when mirrored.
                const float f = (p.x - r.left) / (r.right - r.left);
                // f is how far along the width the point lies. At x = 0 it is (0 + 10) / 40 =
                // 0.25, so y is −20 + 0.25 × 40 = −10 on the plain line and 20 − 0.25 × 40 = 10 on
                // the mirrored one.
                EXPECT_NEAR(p.y, s.flag ? r.top + f * (r.bottom - r.top) : r.bottom + f * (r.top - r.bottom), 1e-3);
            }
            if (s.type == 2 && !s.flag) {
                // Shifts the centre (10, 0) to the origin and divides by the half axis of 20,
                // which turns the outline into the unit circle: (30, 0) becomes (1, 0).
                const float nx = (p.x - 10) / 20, ny = p.y / 20;
                EXPECT_NEAR(nx * nx + ny * ny, 1.0f, 1e-3);
            }
        }
    }
}

// Gives each mask test a temporary folder to write its pictures to. The trailing slash is needed
// because file names are appended to the folder as they are.
class MaskGridTest : public ::testing::Test
{
protected:
    void SetUp() override { m_dir = MakeTempDir(QStringLiteral("mask")) + QLatin1Char('/'); }
    QString m_dir;
};

struct SMaskCase
{
    const char* name;
    QImage mask;
    SNvParticleRect rect;
    // Pairs are (column, row), with rows counted upwards from the bottom edge.
    std::vector<std::pair<int32_t, int32_t>> grid; // the expected grid; empty: not checked
};

// Builds a mask from a rule per pixel. Grey masks hold 255 or 0. Other formats are painted as
// opaque white or fully transparent black and then converted, so the same rule serves masks read
// by brightness and by alpha.
QImage MaskImage(int w, int h, QImage::Format format, const std::function<bool(int, int)>& opaque)
{
    if (format == QImage::Format_Grayscale8) {
        QImage image(w, h, format);
        // Rows of a QImage may be padded, so each one is reached through scanLine and not by
        // counting w bytes from the start.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.scanLine(y)[x] = opaque(x, y) ? 255 : 0;
        return image;
    }
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, opaque(x, y) ? 0xFFFFFFFFu : 0u);
    return image.convertToFormat(format);
}

// The rule the grid is checked against: alpha decides if the format has it, otherwise brightness.
// Any value other than 0 counts as opaque, however faint.
bool MaskPixelOpaque(const QImage& image, int x, int y)
{
    return image.hasAlphaChannel() ? qAlpha(image.pixel(x, y)) != 0 : qGray(image.pixel(x, y)) != 0;
}

TEST_F(MaskGridTest, GridHasACellPerSceneUnitAndEmitsOnlyOverOpaquePixels)
{
    const std::vector<SMaskCase> cases = {
        // Right half of the top row opaque, stretched over 8 × 4 cells: each pixel covers 2 × 2 cells.
        {"mask stretched over more cells than pixels",
         MaskImage(4, 2, QImage::Format_ARGB32, [](int x, int y) { return y == 0 && x >= 2; }),
         SNvParticleRect{100, 10, 108, 6},
         {{4, 2}, {5, 2}, {6, 2}, {7, 2}, {4, 3}, {5, 3}, {6, 3}, {7, 3}}},
        // The anti-diagonal of an 8 × 8 mask over 4 × 4 cells: cell (j, i) reads pixel (2j, 7 − 2i).
        {"mask shrunk onto fewer cells",
         MaskImage(8, 8, QImage::Format_Grayscale8, [](int x, int y) { return x + y == 7; }),
         SNvParticleRect{-2, 2, 2, -2},
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        // Edges truncated toward zero: 39 × 23 cells over a disc.
        {"disc over a rectangle with fractional edges",
         MaskImage(16, 16, QImage::Format_RGBA8888,
                   [](int x, int y) { return (x - 7.5) * (x - 7.5) + (y - 7.5) * (y - 7.5) < 36; }),
         SNvParticleRect{-20.5f, 11.9f, 19.5f, -11.2f},
         {}},
    };
    for (const SMaskCase& c : cases) {
        SCOPED_TRACE(c.name);
        // PNG keeps the pixels unchanged, so the picture that is loaded can be checked against the
        // one in memory.
        const QString file = QString::fromLatin1(c.name).replace(' ', '_') + ".png";
        ASSERT_TRUE(c.mask.save(m_dir + file));
        CNvParticleShapeDescription shape;
        shape.type = CNvParticleShapeDescription::Mask;
        shape.maskFile = file;
        // Each edge is truncated before subtracting. For the disc, 19.5 and −20.5 become 19 and
        // −20, giving 39 columns; 11.9 and −11.2 become 11 and −11, giving 22 rows. Subtracting
        // first and truncating afterwards would give 40 columns.
        const int columns = int(c.rect.right) - int(c.rect.left);
        const int rows = int(c.rect.top) - int(c.rect.bottom);
        uint32_t state = 17;
        std::set<std::pair<int32_t, int32_t>> hit;
        for (int n = 0; n < 400; ++n) {
            const SNvVec2f p = SampleEmissionPoint(&shape, c.rect, &state, m_dir);
            // A whole cell of the rectangle, counted from its left and bottom edges.
            const float fj = p.x - c.rect.left, fi = p.y - c.rect.bottom;
            // Points fall on cell corners, never between them, so the offset from the rectangle's
            // own untruncated edge must be a whole number.
            ASSERT_EQ(fj, std::floor(fj));
            ASSERT_EQ(fi, std::floor(fi));
            const int j = int(fj), i = int(fi);
            ASSERT_TRUE(j >= 0 && j < columns && i >= 0 && i < rows) << j << ", " << i;
            // The mask pixel at the same place of the picture (rows counted from the top) is opaque.
            const int x = j * c.mask.width() / columns;
            // Rows run upwards from the bottom but pixel rows run down from the top, hence the
            // flip. In the first case cell (5, 3) reads x = 5 × 4 / 8 = 2 and y = 2 − 1 − 3 × 2 /
            // 4 = 0, which is in the opaque right half of the top row.
            const int y = c.mask.height() - 1 - i * c.mask.height() / rows;
            EXPECT_TRUE(MaskPixelOpaque(c.mask, x, y)) << "cell " << j << ", " << i << " pixel " << x << ", " << y;
            hit.insert({j, i});
        }
        // The shape started without a grid; sampling has loaded it and stored it in the shape.
        // That is why SampleEmissionPoint takes the shape by a pointer it can write through.
        ASSERT_FALSE(shape.maskGrid.empty());
        // std::includes needs both ranges sorted. hit is a set already, and the grid is copied
        // into one.
        const std::set<std::pair<int32_t, int32_t>> grid(shape.maskGrid.begin(), shape.maskGrid.end());
        EXPECT_TRUE(std::includes(grid.begin(), grid.end(), hit.begin(), hit.end()));
        if (!c.grid.empty()) {
            // This compares the vectors themselves, so the order of the entries counts too: row by
            // row from the bottom, columns ascending within a row. The order decides which cell a
            // given draw picks.
            EXPECT_EQ(shape.maskGrid, c.grid);
            // A small grid is reached whole by the draws, not just a corner of it.
            EXPECT_EQ(hit, grid);
        }
    }
}

TEST_F(MaskGridTest, HugeRectangleKeepsABoundedLatticeOfTheGrid)
{
    // An opaque square in the middle of a 64 × 64 mask.
    const QImage mask = MaskImage(64, 64, QImage::Format_Grayscale8,
                                  [](int x, int y) { return x >= 24 && x < 40 && y >= 24 && y < 40; });
    // The opaque square covers a quarter of each side. Over 100,000 cells a side that is 25,000 ×
    // 25,000 = 625 million cells, so even the opaque part alone has to be thinned out.
    ASSERT_TRUE(mask.save(m_dir + "square.png"));
    // 100,000² cells would be 10^10 entries; edges beyond any int32 must not overflow either (there
    // the 16.16 steps round to nothing and may find no opaque pixel: only the bounds are checked).
    const struct
    {
        SNvParticleRect rect;
        // 64 bits wide because 2^31, used for the second row, does not fit in an int32_t.
        int64_t columns;
        bool cells;
    } cases[] = {{{-50000, 50000, 50000, -50000}, 100000, true},
                 {{-3e9f, 3e9f, 3e9f, -3e9f}, int64_t(1) << 31, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rect.right);
        CapturedStderr err;
        CNvParticleShapeDescription shape;
        shape.type = CNvParticleShapeDescription::Mask;
        shape.maskFile = "square.png";
        // Called directly, without sampling, because only the grid and the log line are of
        // interest here.
        LoadMaskGrid(&shape, c.rect, m_dir);
        EXPECT_TRUE(err.Take().contains("Mask emission area of"));
        EXPECT_LE(int64_t(shape.maskGrid.size()), kNvParticleMaxMaskCells);
        if (c.cells)
            ASSERT_GT(shape.maskGrid.size(), 1u);
        // The stride is taken from the first two entries, so with fewer than two there is nothing
        // more to check.
        if (shape.maskGrid.size() < 2)
            continue;
        // Every row and column of the lattice has the same stride, and the lattice fits the budget.
        const int32_t stride = shape.maskGrid[1].first - shape.maskGrid[0].first;
        // Has to come before the remainders below, which would divide by zero for a stride of 0. A
        // stride of 1 would mean that the grid was not thinned.
        ASSERT_GT(stride, 1);
        // Division rounded up: 100,000 cells at a stride of 3 would give 33,334 positions per
        // side. The square of that counts the lattice points before transparent ones are left out,
        // so the budget holds even for a fully opaque mask.
        const int64_t side = (c.columns + stride - 1) / stride;
        EXPECT_LE(side * side, kNvParticleMaxMaskCells);
        for (const auto& cell : shape.maskGrid) {
            // Every position is a multiple of the stride, so the lattice starts at cell 0 on both
            // axes.
            ASSERT_EQ(cell.first % stride, 0);
            ASSERT_EQ(cell.second % stride, 0);
            ASSERT_TRUE(cell.first >= 0 && cell.first < c.columns && cell.second >= 0 && cell.second < c.columns);
        }
    }
}

TEST_F(MaskGridTest, UnreadableOrEscapingMaskEmitsAtTheCorner)
{
    // A readable picture in a folder of its own. The escaping name must therefore be refused for
    // where it leads, not because loading would fail.
    const QString outside = MakeTempDir(QStringLiteral("outside")) + "/secret.png";
    QImage img(2, 2, QImage::Format_ARGB32);
    img.fill(Qt::white);
    ASSERT_TRUE(img.save(outside));
    for (const QString& name : {QString("missing.png"), QString("../") + QFileInfo(outside).dir().dirName() +
                                                            "/secret.png", outside}) {
        SCOPED_TRACE(name.toStdString());
        CapturedStderr err;
        CNvParticleShapeDescription shape;
        shape.type = CNvParticleShapeDescription::Mask;
        shape.maskFile = name;
        uint32_t state = 17;
        const SNvVec2f p = SampleEmissionPoint(&shape, SNvParticleRect{1, 9, 5, 2}, &state, m_dir);
        // The rectangle is left 1, top 9, right 5, bottom 2, so the fallback point is its
        // bottom-left corner (1, 2).
        EXPECT_EQ(p.x, 1.0f);
        EXPECT_EQ(p.y, 2.0f);
        // The fallback takes no draw, so the generator still stands at its seed.
        EXPECT_EQ(state, 17u);
        EXPECT_TRUE(err.Take().contains("Failed to load mask image " + name.toUtf8()));
        // Only once: the grid is not retried.
        SampleEmissionPoint(&shape, SNvParticleRect{1, 9, 5, 2}, &state, m_dir);
        // The failure is remembered in the shape, which is why the same object is passed again. An
        // emitter samples a point for each particle, and retrying would read the disk and log
        // every time. The check relies on Take returning only what was written since the previous
        // call.
        EXPECT_FALSE(err.Take().contains("Failed to load mask image"));
    }
}

// Builds an animation from pairs of time and values, with time as a fraction of the life. A float
// key needs one value and a colour key four; the vectors are indexed unchecked, so shorter ones
// would be read past their end.
CNvParticleAnimationDescription Anim(int32_t type, std::vector<std::pair<float, std::vector<float>>> keys)
{
    CNvParticleAnimationDescription a;
    a.valueType = type;
    for (auto& k : keys) {
        SNvFxParamVal v(type);
        if (type == NV_FX_PARAM_TYPE_FLOAT)
            v.payload.floatValue = k.second[0];
        else
            for (int c = 0; c < 4; ++c)
                v.payload.color[c] = k.second[size_t(c)];
        a.keys.emplace(k.first, v);
    }
    return a;
}

TEST(ParticleTablesTest, FloatTables)
{
    float t[64];
    // Opacity keys at 0 (1) and 50 (0): the segment continues past the last key, clamped to 0.
    auto opacity = Anim(NV_FX_PARAM_TYPE_FLOAT, {{0.0f, {1}}, {0.5f, {0}}});
    // The arguments after the size are the default for an animation without keys, then the lower
    // and upper clamp. Entry i stands for time i / 63, so the last entry is exactly time 1.
    BuildFloatTable(&opacity, t, 64, 1.0f, 0.0f, 1.0f);
    EXPECT_EQ(t[0], 1.0f);
    // Entry 16 is at time 16 / 63, about 0.254. Falling by 1 over half the life is a slope of −2,
    // which gives about 0.492.
    EXPECT_NEAR(t[16], 1.0f - 16.0f / 63.0f * 2.0f, 1e-5);
    EXPECT_EQ(t[63], 0.0f);
    // Sizes stay as written: the same keys continue to about −1.
    BuildFloatTable(&opacity, t, 64, 1.0f, -1e30f, 1e30f);
    // At time 1 the line has fallen to 1 − 2 = −1, and the wide limits let it through where the
    // opacity table above stopped at 0.
    EXPECT_NEAR(t[63], -1.0f, 1e-4);
    // Before the first key its value holds.
    auto late = Anim(NV_FX_PARAM_TYPE_FLOAT, {{0.5f, {3}}, {1.0f, {5}}});
    BuildFloatTable(&late, t, 64, 1.0f, -1e30f, 1e30f);
    EXPECT_EQ(t[0], 3.0f);
    EXPECT_NEAR(t[63], 5.0f, 1e-4);
    // No keys: the default; a colour animation leaves a float table untouched.
    auto none = Anim(NV_FX_PARAM_TYPE_FLOAT, {});
    BuildFloatTable(&none, t, 64, 0.25f, 0.0f, 1.0f);
    EXPECT_EQ(t[40], 0.25f);
    // A marker value: if it is still there after the call, the table was not written, not even
    // with the default of 1.
    t[0] = 42;
    auto colour = Anim(NV_FX_PARAM_TYPE_COLOR, {{0.0f, {1, 0, 0, 1}}});
    BuildFloatTable(&colour, t, 64, 1.0f, 0.0f, 1.0f);
    EXPECT_EQ(t[0], 42.0f);
}

TEST(ParticleTablesTest, ColourTablesClampRatherThanWrap)
{
    // 256 entries of four bytes each, in the order red, green, blue, alpha.
    uint8_t b[256 * 4];
    auto red = Anim(NV_FX_PARAM_TYPE_COLOR, {{0.5f, {1, 0, 0, 1}}});
    // A lone key gives no slope to continue, so its colour holds before and after its time. The
    // white default must not show at either end.
    BuildColorTable(&red, b, 256, 255, 255, 255, 255);
    for (int i : {0, 128, 255}) {
        EXPECT_EQ(b[i * 4], 255);
        EXPECT_EQ(b[i * 4 + 1], 0);
        EXPECT_EQ(b[i * 4 + 3], 255);
    }
    // 1.2 would wrap to 50 and −0.5 to 129; they clamp to 255 and 0.
    auto over = Anim(NV_FX_PARAM_TYPE_COLOR, {{0.0f, {1.2f, -0.5f, 0.5f, 1}}});
    BuildColorTable(&over, b, 256, 255, 255, 255, 255);
    EXPECT_EQ(b[0], 255);
    EXPECT_EQ(b[1], 0);
    // 0.5 × 255 = 127.5 is truncated to 127, not rounded.
    EXPECT_EQ(b[2], 127);
    auto fade = Anim(NV_FX_PARAM_TYPE_COLOR, {{0.0f, {0, 0, 0, 1}}, {0.5f, {1, 1, 1, 0}}});
    BuildColorTable(&fade, b, 256, 255, 255, 255, 255);
    // The keys at 0 and 0.5 have a slope of 2 per life, so at the last entry red reaches 2 and
    // alpha −1. Clamping turns these into 255 and 0.
    EXPECT_EQ(b[255 * 4], 255); // past the last key: clamped
    EXPECT_EQ(b[255 * 4 + 3], 0);
}

TEST(ParticleResourceTest, PathsStayInsideTheResourceFolder)
{
    const QString dir = MakeTempDir(QStringLiteral("res"));
    QDir().mkpath(dir + "/sub");
    // An empty file is enough: resolving a path looks at where the file lies, not at what it
    // contains.
    QFile f(dir + "/sub/a.png");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    CapturedStderr err;
    // The result is a canonical path, so the expected side is made canonical too; otherwise a
    // temporary folder reached through a link would fail the comparison.
    EXPECT_EQ(NvResolveParticleResource(dir + "/", "sub/a.png"), QFileInfo(dir + "/sub/a.png").canonicalFilePath());
    EXPECT_EQ(NvResolveParticleResource(dir + "/sub/", "../sub/a.png"),
              QFileInfo(dir + "/sub/a.png").canonicalFilePath());
    // A detour that comes back inside is allowed.
    EXPECT_EQ(NvResolveParticleResource(dir + "/sub/", "../../" + QFileInfo(dir).fileName() + "/sub/a.png"),
              QFileInfo(dir + "/sub/a.png").canonicalFilePath());
    // A name is appended to the folder, so an absolute name stays inside it.
    EXPECT_NE(NvResolveParticleResource(dir + "/sub/", "/etc/passwd"), "/etc/passwd");
    // A link out of the folder is refused once resolved.
    ASSERT_TRUE(QFile::link("/etc/passwd", dir + "/sub/link.png"));
    // Taken as text, the path stays in the folder; only following the link shows that it leaves.
    // An empty string is the answer for a refused path.
    EXPECT_TRUE(NvResolveParticleResource(dir + "/sub/", "link.png").isEmpty());
    EXPECT_TRUE(NvResolveParticleResource(dir + "/sub/", "../../../../../../etc/passwd").isEmpty());
    // Paths into Qt's built-in resources are resolved as well. No such resource is set up here, so
    // the path comes back without the file having to exist, and a step above the root is still
    // refused.
    EXPECT_EQ(NvResolveParticleResource(":/", "fx/a.png"), ":/fx/a.png");
    EXPECT_TRUE(NvResolveParticleResource(":/", "../etc/passwd").isEmpty());
    EXPECT_TRUE(err.Take().contains("lies outside its folder"));
}

} // namespace

// The particle context: loading descriptions from files and text through the effect's cache, the
// host's controls (pending until the next frame), emitter paths, and child contexts, including
// controls and children changed from other threads while frames are prepared.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/foundation/nv_xml_markup_scan.h"
#include "engine/generators/nv_generator_effects.h"
#include "engine/generators/nv_particle_description.h"
#include "engine/generators/nv_particle_system.h"
#include "engine/generators/nv_particle_system_context.h"
#include "engine/storyboard/nv_shared_object_cache.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/test_environment.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vantrel::test;

namespace {

// Exercises a particle effect context from loading a description to simulating its emitters. A rig
// creates the effect's descriptor, a shared description cache and one context, and most tests
// drive that context directly. Settings such as stops, scales and fixed positions wait until
// ApplyPendingControls adopts them, so tests call it between a setter and the SimulateEmitters or
// getter that depends on it, whereas path keys and child counts take effect at once. The document
// below has emitters at indexes 0 to 2 in the order a, b_90, c_900, and tests index Emitters() by
// that order.
const char* const kTwoEmitters = "<particleSystem sceneWidth=\"100\" sceneHeight=\"100\">"
                                 "<emitter name=\"a\" source=\"a.png\" emitRate=\"40\"/>"
                                 "<emitter name=\"b_90\" source=\"a.png\" emitRate=\"40\"/>"
                                 "<emitter name=\"c_900\" source=\"a.png\" emitRate=\"40\"/>"
                                 "</particleSystem>";

// Holds what a context needs for one test. Members are destroyed in reverse order, so the context
// goes before the cache it loaded from and the descriptor that made it.
struct SContextRig
{
    SContextRig()
    {
        // Runs again for every rig in the same process, so registration has to stand being
        // repeated. It must come before the lookup by name on the next line.
        NvRegisterGeneratorEffects();
        EXPECT_EQ(NvCreateVideoEffectDescriptor("particle", descriptor.ReleaseAndGetAddressOf()), NV_NOERROR);
        context = NewContext();
    }
    CNvComPtr<CNvParticleSystemContext> NewContext()
    {
        CNvComPtr<INvEffectContext> c;
        EXPECT_EQ(descriptor->CreateEffectContext(1, c.ReleaseAndGetAddressOf()), NV_NOERROR);
        // The local pointer gives up its reference on return, so the returned pointer has to hold
        // one of its own. The cast gives null if the descriptor made another kind of context.
        return CNvComPtr<CNvParticleSystemContext>(dynamic_cast<CNvParticleSystemContext*>(c.Get()));
    }
    CNvComPtr<INvEffectDescriptor> descriptor;
    std::shared_ptr<CNvSharedObjectCache> cache = NvMakeParticleDescriptionCache();
    CNvComPtr<CNvParticleSystemContext> context;
};

// Returns the path of a new file with the given content. The QFile destructor closes and flushes
// the file on return, so a loader called with the path sees all of the text. The open is checked
// with EXPECT because ASSERT can't be used in a function that returns a value.
QString WriteFile(const QString& name, const QByteArray& text)
{
    const QString path = MakeTempDir(QStringLiteral("desc")) + "/" + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    return path;
}

TEST(ParticleContextTest, DescriptorHasTheParametersAndFlagsOfTheEffect)
{
    NvRegisterGeneratorEffects();
    CNvComPtr<INvEffectDescriptor> particle, lines;
    ASSERT_EQ(NvCreateVideoEffectDescriptor("particle", particle.ReleaseAndGetAddressOf()), NV_NOERROR);
    ASSERT_EQ(NvCreateVideoEffectDescriptor("line stroking", lines.ReleaseAndGetAddressOf()), NV_NOERROR);
    SNvEffectInfo info;
    particle->GetEffectInfo(&info);
    EXPECT_EQ(info.name, "particle");
    EXPECT_EQ(info.flags, 0x07u);
    lines->GetEffectInfo(&info);
    // These are the particle effect's bits 0x07 with 0xE0 added.
    EXPECT_EQ(info.flags, 0xE7u);
    // Parameter ids belong to their descriptor: 100 occurs in both effects, so each row names the
    // descriptor to ask.
    const struct
    {
        INvEffectDescriptor* d;
        int32_t id;
        int32_t type;
    } params[] = {{particle.Get(), 100, NV_FX_PARAM_TYPE_STRING}, {particle.Get(), 110, NV_FX_PARAM_TYPE_STRING},
                  {particle.Get(), 120, NV_FX_PARAM_TYPE_STRING}, {particle.Get(), 130, NV_FX_PARAM_TYPE_FLOAT},
                  {lines.Get(), 100, NV_FX_PARAM_TYPE_STRING},    {lines.Get(), 200, NV_FX_PARAM_TYPE_STRING},
                  {lines.Get(), 300, NV_FX_PARAM_TYPE_COLOR},     {lines.Get(), 400, NV_FX_PARAM_TYPE_COLOR},
                  {lines.Get(), 500, NV_FX_PARAM_TYPE_FLOAT}};
    for (const auto& p : params) {
        const SNvEffectParamDef* def = p.d->GetParamDef(p.id);
        // Stops the test here, since the checks below dereference the definition.
        ASSERT_NE(def, nullptr) << p.id;
        EXPECT_EQ(def->type, p.type) << p.id;
        // Ids 130 and 400 each occur in one row only, so the id alone picks out the parameter
        // whose limit or default is checked.
        if (p.id == 130) {
            EXPECT_EQ(def->value.floatValue.maxValue, 2.0);
        }
        if (p.id == 400) {
            EXPECT_EQ(def->value.color[3], 1.0f);
        }
    }
    // Each descriptor makes the context of its effect.
    CNvComPtr<INvEffectContext> c;
    ASSERT_EQ(particle->CreateEffectContext(1, c.ReleaseAndGetAddressOf()), NV_NOERROR);
    CNvComPtr<INvParticleSystemEffectContext> face;
    EXPECT_EQ(c->QueryInterface(IID_INvParticleSystemEffectContext, reinterpret_cast<void**>(face.ReleaseAndGetAddressOf())),
              NV_NOERROR);
    // A null result pointer must be answered with an error code, not written through.
    EXPECT_EQ(c->QueryInterface(IID_INvParticleSystemEffectContext, nullptr), NV_E_NULL_POINTER);
}

TEST(ParticleContextTest, RotationSuffixesStopTheirEmitterFromTheNextFrame)
{
    SContextRig rig;
    rig.context->LoadDescriptionString(rig.cache, kTwoEmitters);
    ASSERT_NE(rig.context->Description(), nullptr);
    EXPECT_FALSE(rig.context->IsEmitterStopped("b_90")); // pending until the frame adopts it
    // Loading queued a stop for b_90 without any call from the host; this adopts it. Neither c_900
    // nor a is stopped, so a longer number that merely begins with 90 doesn't count.
    rig.context->ApplyPendingControls();
    EXPECT_TRUE(rig.context->IsEmitterStopped("b_90"));
    EXPECT_FALSE(rig.context->IsEmitterStopped("c_900"));
    EXPECT_FALSE(rig.context->IsEmitterStopped("a"));
    rig.context->SimulateEmitters(1000, QString());
    EXPECT_TRUE(rig.context->Simulation().Emitters()[1]->Particles().empty());
    EXPECT_FALSE(rig.context->Simulation().Emitters()[2]->Particles().empty());
    // An explicit enable overrides the stop that came from the name, and it too waits for the next
    // ApplyPendingControls. Time then moves on from 1000 to 2000, which gives the emitter a span
    // to emit in.
    rig.context->SetEmitterEnabled("b_90", true);
    rig.context->ApplyPendingControls();
    rig.context->SimulateEmitters(2000, QString());
    EXPECT_FALSE(rig.context->Simulation().Emitters()[1]->Particles().empty());
    // Controls on unknown or empty names are kept and do nothing.
    rig.context->SetEmitterRateScale("nobody", 5);
    rig.context->SetEmitterSizeScale("", 5);
    rig.context->ApplyPendingControls();
    // The scale set for an unknown name reads back as 5, while the empty name still reads 1.
    EXPECT_EQ(rig.context->GetEmitterRateScale("nobody"), 5.0f);
    EXPECT_EQ(rig.context->GetEmitterSizeScale(""), 1.0f);
}

TEST(ParticleContextTest, PathsAreRecordedForwardAndInterpolated)
{
    SContextRig rig;
    auto& c = *rig.context;
    c.AddEmitterPathKey("a", 0, 0, 0);
    c.AddEmitterPathKey("a", 1, 10, 0);
    c.AddEmitterPathKey("a", 2, 20, 20);
    // Adding a key earlier than the last one drops the later keys: 1.5 removes the key at 2,
    // leaving 0, 1 and 1.5.
    c.AddEmitterPathKey("a", 1.5f, 15, 5);
    NvParticlePaths paths;
    c.GetEmitterPaths(&paths);
    ASSERT_EQ(paths["a"].size(), 3u);
    EXPECT_EQ(paths["a"].rbegin()->first, 1.5f);
    // Velocity is the slope of the segment. At 1.25, halfway from (10, 0) at 1 to (15, 5) at 1.5,
    // the position is (12.5, 2.5) and the velocity (5, 5) / 0.5 = (10, 10). A time exactly on the
    // key at 1 takes the slope of the segment ending there, (10, 0). Before the first key or after
    // the last, the end position holds with zero velocity.
    struct SRow
    {
        float t;
        SNvVec2f pos;
        SNvVec2f vel;
    } rows[] = {{0.5f, {5, 0}, {10, 0}},  {3.0f, {15, 5}, {0, 0}}, {-1.0f, {0, 0}, {0, 0}},
                {0.0f, {0, 0}, {10, 0}},  {1.0f, {10, 0}, {10, 0}}, {1.25f, {12.5f, 2.5f}, {10, 10}}};
    for (const SRow& r : rows) {
        bool hasPos = false, hasVel = false;
        SNvVec2f pos, vel;
        c.LookupEmitterPosition("a", r.t, &hasPos, &pos, &hasVel, &vel);
        ASSERT_TRUE(hasPos && hasVel) << r.t;
        EXPECT_FLOAT_EQ(pos.x, r.pos.x) << r.t;
        EXPECT_FLOAT_EQ(pos.y, r.pos.y) << r.t;
        EXPECT_FLOAT_EQ(vel.x, r.vel.x) << r.t;
        EXPECT_FLOAT_EQ(vel.y, r.vel.y) << r.t;
    }
    // A fixed position wins and gives no velocity; an empty name gives nothing.
    c.SetEmitterPosition("a", 7, 8);
    // Unlike the path keys, which the lookups above saw at once, a fixed position has to be
    // adopted first.
    c.ApplyPendingControls();
    // hasVel starts as true so that the check below proves the lookup cleared it.
    bool hasPos = false, hasVel = true;
    SNvVec2f pos, vel;
    c.LookupEmitterPosition("a", 0.5f, &hasPos, &pos, &hasVel, &vel);
    EXPECT_TRUE(hasPos);
    EXPECT_FALSE(hasVel);
    EXPECT_EQ(pos.x, 7.0f);
    // hasPos is still true from the previous lookup, so this also shows that an empty name resets
    // the flags.
    c.LookupEmitterPosition("", 0.5f, &hasPos, &pos, &hasVel, &vel);
    EXPECT_FALSE(hasPos || hasVel);
}

TEST(ParticleContextTest, ChildCountReusesSpareChildren)
{
    SContextRig rig;
    auto& c = *rig.context;
    ASSERT_TRUE(c.SetChildContextCount(3));
    EXPECT_EQ(c.GetChildContextCount(), 3);
    // Holding this reference keeps the child alive while the count shrinks, so the pointer
    // comparison below can't be satisfied by a new object at the same address.
    CNvComPtr<INvParticleSystemEffectContext> second;
    ASSERT_TRUE(c.GetChildContext(1, second.ReleaseAndGetAddressOf()));
    second->SetContextId(42);
    ASSERT_TRUE(c.SetChildContextCount(1));
    EXPECT_EQ(c.GetChildContextCount(), 1);
    // Growing again takes back the child set aside by the shrink, with its id 42 intact, instead
    // of making a new one.
    ASSERT_TRUE(c.SetChildContextCount(2));
    CNvComPtr<INvParticleSystemEffectContext> back;
    ASSERT_TRUE(c.GetChildContext(1, back.ReleaseAndGetAddressOf()));
    EXPECT_EQ(back.Get(), second.Get());
    EXPECT_EQ(back->GetContextId(), 42);
    // Out of range: false and a null reference.
    CNvComPtr<INvParticleSystemEffectContext> none;
    EXPECT_FALSE(c.GetChildContext(2, none.ReleaseAndGetAddressOf()));
    EXPECT_FALSE(none);
    EXPECT_FALSE(c.GetChildContext(-1, none.ReleaseAndGetAddressOf()));
    // Index 0 is valid here, so it is the null result pointer that makes the call fail.
    EXPECT_FALSE(c.GetChildContext(0, nullptr));
    // Find and retain by id.
    CNvComPtr<INvParticleSystemEffectContext> found;
    EXPECT_TRUE(c.FindChildContext(42, found.ReleaseAndGetAddressOf()));
    EXPECT_EQ(found.Get(), second.Get());
    // Children whose id isn't in the list are dropped, which takes the count from 2 to 1.
    c.RetainChildContexts({42});
    EXPECT_EQ(c.GetChildContextCount(), 1);
    EXPECT_FALSE(c.FindChildContext(-1, found.ReleaseAndGetAddressOf()));
    CNvComPtr<INvParticleSystemEffectContext> made;
    EXPECT_TRUE(c.CreateChildContext(made.ReleaseAndGetAddressOf()));
    EXPECT_EQ(c.GetChildContextCount(), 2);
    EXPECT_FALSE(c.CreateChildContext(nullptr));
}

TEST(ParticleContextTest, FileDescriptionsAreSharedAndGivenBack)
{
    SContextRig rig;
    const QString path = WriteFile("system.xml", kTwoEmitters);
    CNvComPtr<CNvParticleSystemContext> other = rig.NewContext();
    rig.context->LoadDescriptionFile(rig.cache, path);
    other->LoadDescriptionFile(rig.cache, path);
    ASSERT_NE(rig.context->Description(), nullptr);
    EXPECT_EQ(rig.context->Description(), other->Description());
    EXPECT_EQ(rig.cache->UseCount(path), 2);
    // The same file again keeps the emitters and their particles.
    rig.context->SimulateEmitters(1000, QString());
    // The emitter's address serves as its identity: a rebuilt simulation would have replaced the
    // object.
    const auto* first = rig.context->Simulation().Emitters()[0].get();
    rig.context->LoadDescriptionFile(rig.cache, path);
    EXPECT_EQ(rig.context->Simulation().Emitters()[0].get(), first);
    // Text gives the file's description back; the last user's put destroys it.
    rig.context->LoadDescriptionString(rig.cache, kTwoEmitters);
    // The count went from 2 to 1, so the repeated load above took no second use for the same
    // context.
    EXPECT_EQ(rig.cache->UseCount(path), 1);
    other->LoadDescriptionString(rig.cache, kTwoEmitters);
    // Both contexts now hold descriptions loaded from text, yet the cache is empty: text
    // descriptions don't become entries.
    EXPECT_EQ(rig.cache->EntryCount(), 0);
    EXPECT_TRUE(rig.cache->CheckInvariant());
}

TEST(ParticleContextTest, MissingFilesAndEmptyDocumentsAreReportedOnce)
{
    SContextRig rig;
    CapturedStderr err;
    for (int i = 0; i < 3; ++i)
        rig.context->LoadDescriptionFile(rig.cache, "/nonexistent/system.xml");
    EXPECT_EQ(err.Take().count("Description file /nonexistent/system.xml doesn't exists!"), 1);
    // Well-formed XML, but without a particleSystem element, so loading gives no description. The
    // second load of the same path must stay silent.
    const QString empty = WriteFile("empty.xml", "<other/>");
    rig.context->LoadDescriptionFile(rig.cache, empty);
    rig.context->LoadDescriptionFile(rig.cache, empty);
    EXPECT_EQ(err.Take().count("Try to add a null object!"), 1);
    EXPECT_EQ(rig.context->Description(), nullptr);
    EXPECT_TRUE(rig.context->Simulation().Emitters().empty());
}

// An element with more attributes than any description uses is refused before the stream reader
// (whose duplicate check costs the square of the count) sees it, from text and from files alike.
TEST(ParticleContextTest, ElementsWithTooManyAttributesAreRefused)
{
    QString attributes;
    // The <= makes one attribute more than the limit, before the emitter's own three are counted.
    // Each name is different (a0, a1 and so on), so the document isn't refused for duplicates
    // instead.
    for (int i = 0; i <= kNvXmlMaxAttributes; ++i)
        attributes += QStringLiteral(" a%1=\"%1\"").arg(i);
    const QString wide =
        QString(kTwoEmitters).replace("<emitter name=\"a\"", "<emitter name=\"a\"" + attributes);
    SContextRig rig;
    CapturedStderr err;
    rig.context->LoadDescriptionString(rig.cache, wide);
    EXPECT_EQ(rig.context->Description(), nullptr);
    rig.context->LoadDescriptionFile(rig.cache, WriteFile("wide.xml", wide.toUtf8()));
    EXPECT_EQ(rig.context->Description(), nullptr);
    const QByteArray log = err.Take();
    // The colon straight after "description" keeps this count from matching the message for files,
    // so each route is shown to report once.
    EXPECT_EQ(log.count("Refused particle description: an element at line 1 has more than 1024 attributes"),
              1);
    EXPECT_EQ(
        log.count("Refused particle description file: an element at line 1 has more than 1024 attributes"),
        1);
    // A refusal doesn't spoil the context: a valid document still loads afterwards.
    rig.context->LoadDescriptionString(rig.cache, kTwoEmitters);
    EXPECT_NE(rig.context->Description(), nullptr);
}

// Controls and children changed from other threads while the rendering thread prepares frames
// (also run under ThreadSanitizer).
TEST(ParticleContextTest, ControlsAndChildrenFromOtherThreadsWhileFramesArePrepared)
{
    SContextRig rig;
    rig.context->LoadDescriptionString(rig.cache, kTwoEmitters);
    std::atomic<bool> done{false};
    // No ASSERT may stand between here and the join: it would return early and destroy a joinable
    // thread, which ends the process.
    std::thread host([&] {
        for (int i = 0; i < 2000; ++i) {
            rig.context->SetEmitterEnabled("a", i % 2 == 0);
            rig.context->SetEmitterRateScale("a", 1.0f + float(i % 3));
            // Times run from 0 to 4.9 and start over every 50 passes. Going back to 0 drops the
            // later keys, so the path never holds more than 50.
            rig.context->AddEmitterPathKey("a", float(i % 50) * 0.1f, float(i), 0);
            rig.context->SetChildContextCount(i % 4);
            rig.context->RetainChildContexts({-1});
            NvParticlePaths paths;
            rig.context->GetEmitterPaths(&paths);
            CNvComPtr<INvParticleSystemEffectContext> child;
            rig.context->GetChildContext(0, child.ReleaseAndGetAddressOf());
        }
        done = true;
    });
    // Runs at least 200 frames and goes on until the host thread is done, so its changes meet
    // frame preparation throughout.
    for (int frame = 0; frame < 200 || !done.load(); ++frame) {
        rig.context->ResetSpareChildren();
        rig.context->ApplyPendingControls();
        // Time goes back to 0 every 500 frames, so the simulation also meets a clock that jumps
        // backwards.
        rig.context->SimulateEmitters(int64_t(frame % 500) * 40, QString());
        // Walks a snapshot because the host thread changes the list of children during the loop.
        for (const auto& child : rig.context->SnapshotChildren())
            if (auto* c = dynamic_cast<CNvParticleSystemContext*>(child.Get())) {
                // Loaded on every frame because a child may have been created since the last one
                // and have no description yet.
                c->LoadDescriptionString(rig.cache, kTwoEmitters);
                c->ApplyPendingControls();
                c->SimulateEmitters(int64_t(frame % 500) * 40, QString());
            }
    }
    // The thread uses the rig and the flag by reference, so it must end before they go out of
    // scope. From here on the state no longer changes underneath the checks.
    host.join();
    // The last settings of the host thread hold once a frame adopts them.
    EXPECT_GE(rig.context->GetChildContextCount(), 0);
    EXPECT_LE(rig.context->GetChildContextCount(), 3);
    NvParticlePaths paths;
    rig.context->GetEmitterPaths(&paths);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_LE(paths["a"].size(), 50u);
    // Adopts whatever the host set after the last frame. Its final pass, i = 1999, asked for a
    // scale of 1 + 1999 % 3 = 2, within the bound checked next.
    rig.context->ApplyPendingControls();
    EXPECT_GE(rig.context->GetEmitterRateScale("a"), 1.0f);
}

} // namespace

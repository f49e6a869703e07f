// The particle simulation: emission counts, limits, sub-emitter bursts, controls, and the state at a
// time being the same whatever history led to it (playing, seeking back, jumping ahead).

#include "engine/generators/nv_particle_description.h"
#include "engine/generators/nv_particle_emitter.h"
#include "tests/support/capture_stderr.h"

#include <QFile>
#include <QXmlStreamReader>

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

namespace {

struct DescDeleter
{
    void operator()(CNvParticleSystemDescription* d) const { NvDestroyParticleSystemDescription(d); }
};
using DescPtr = std::unique_ptr<CNvParticleSystemDescription, DescDeleter>;

DescPtr Parse(const QString& body)
{
    QXmlStreamReader reader(QStringLiteral("<particleSystem sceneWidth=\"1280\" sceneHeight=\"720\">%1"
                                           "</particleSystem>")
                                .arg(body));
    return DescPtr(NvParseParticleDocument(nullptr, &reader));
}

class FakeControls : public INvParticleControls
{
public:
    bool IsEmitterStopped(const CNvString& name) const override { return stopped.count(name) != 0; }
    float GetEmitterRateScale(const CNvString&) const override { return rateScale; }
    float GetEmitterSizeScale(const CNvString&) const override { return 1.0f; }
    void LookupEmitterPosition(const CNvString&, float, bool* hasPosition, SNvVec2f*, bool* hasVelocity,
                               SNvVec2f*) const override
    {
        *hasPosition = false;
        *hasVelocity = false;
    }
    std::set<CNvString> stopped;
    float rateScale = 1.0f;
};

struct Sim
{
    explicit Sim(const QString& body) : desc(Parse(body))
    {
        std::vector<std::unique_ptr<CNvParticleEmitter>> emitters;
        for (const auto& e : desc->emitters)
            emitters.push_back(std::make_unique<CNvParticleEmitter>(&controls, e.get(), 17));
        sim.SetEmitters(std::move(emitters));
    }
    CNvParticleEmitter& E(size_t i = 0) { return *sim.Emitters()[i]; }
    DescPtr desc;
    FakeControls controls;
    CNvParticleSimulation sim;
};

// Everything the renderer draws of an emitter, as bytes: equal bytes draw equal pictures.
std::vector<uint8_t> DrawnState(const CNvParticleSimulation& sim)
{
    std::vector<uint8_t> out;
    auto put = [&](const void* data, size_t n) {
        const auto* b = static_cast<const uint8_t*>(data);
        out.insert(out.end(), b, b + n);
    };
    auto add = [&](const SNvParticle& p) {
        const float f[] = {p.x,         p.y,    p.vx,        p.vy,          p.ax,           p.ay,
                           p.birthTime, p.life, p.startSize, p.endSize,     p.rotation, p.rotationVelocity};
        put(f, sizeof(f));
        put(p.color, 4);
        put(&p.spriteIndex, 4);
        out.push_back(p.autoRotation ? 1 : 0);
    };
    for (const auto& e : sim.Emitters()) {
        for (const SNvParticle& p : e->Particles())
            add(p);
        for (const auto& r : e->SubRecords())
            for (const auto& inst : r.instances)
                for (const SNvParticle& p : inst->Particles())
                    add(p);
        out.push_back(0xEE);
    }
    return out;
}

std::vector<float> Births(const CNvParticleQueue& q)
{
    std::vector<float> births;
    for (const SNvParticle& p : q)
        births.push_back(p.birthTime);
    EXPECT_EQ(births.size(), q.size());
    return births;
}

void AppendBirths(CNvParticleQueue* q, int from, int to)
{
    for (int i = from; i < to; ++i) {
        SNvParticle p;
        p.birthTime = float(i);
        q->Append(p);
    }
}

// Removes, in the queue's own order, every particle whose birth the predicate picks.
template <class F> void RemoveWhere(CNvParticleQueue* q, F pick)
{
    auto& blocks = q->Blocks();
    for (size_t b = 0; b < blocks.size(); ++b)
        for (uint32_t i = 0; i < blocks[b].used; ++i)
            if (!blocks[b].IsDead(i) && pick(int(blocks[b].chunk->Items()[i].birthTime)))
                q->Remove(b, i);
    q->Tidy();
}

std::vector<float> Range(int from, int to, int step = 1)
{
    std::vector<float> r;
    for (int i = from; i < to; i += step)
        r.push_back(float(i));
    return r;
}

// A copy of a queue (what a snapshot holds) shares its storage: whatever either side appends or
// removes afterwards, the other still sees exactly its own particles, oldest first.
TEST(ParticleQueueTest, CopiesStayIndependentOfLaterChanges)
{
    CNvParticleQueue live;
    AppendBirths(&live, 0, 600);
    CNvParticleQueue snapshot = live;
    RemoveWhere(&live, [](int b) { return b < 300 && b % 2 == 0; });
    AppendBirths(&live, 600, 700);
    CNvParticleQueue restored = snapshot; // a seek back resumes from the snapshot...
    AppendBirths(&restored, 1000, 1050);  // ...and plays on beside it
    RemoveWhere(&restored, [](int b) { return b < 10; });

    EXPECT_EQ(Births(snapshot), Range(0, 600));
    std::vector<float> want = Range(1, 300, 2);
    for (float b : Range(300, 700))
        want.push_back(b);
    EXPECT_EQ(Births(live), want);
    want = Range(10, 600);
    for (float b : Range(1000, 1050))
        want.push_back(b);
    EXPECT_EQ(Births(restored), want);
    EXPECT_EQ(restored.front().birthTime, 10.0f);
}

// The oldest dying first frees whole chunks; a few long-lived particles among many dead ones are
// moved together once the dead outnumber them. Either way the live ones keep their order.
TEST(ParticleQueueTest, DeadParticlesAreDroppedWithoutReordering)
{
    CNvParticleQueue q;
    AppendBirths(&q, 0, 5000);
    RemoveWhere(&q, [](int b) { return b < 4000; });
    EXPECT_EQ(Births(q), Range(4000, 5000));
    size_t held = 0;
    for (const auto& block : q.Blocks())
        held += block.used;
    EXPECT_LT(held, size_t(1000 + 2 * CNvParticleQueue::kChunkSize));

    RemoveWhere(&q, [](int b) { return b % 97 != 0; }); // a few survivors spread over every chunk
    EXPECT_EQ(Births(q), Range(4074, 5000, 97));
    held = 0;
    for (const auto& block : q.Blocks())
        held += block.used;
    EXPECT_EQ(held, q.size()); // closed up: no dead slot kept
    AppendBirths(&q, 5000, 5003);
    EXPECT_EQ(q.size(), Range(4074, 5000, 97).size() + 3);
    EXPECT_EQ(Births(q).back(), 5002.0f);
    q.Clear();
    EXPECT_TRUE(q.empty());
    EXPECT_TRUE(q.begin() == q.end());
    // A few particles (a small burst) take a small chunk, not one sized for a busy emitter.
    AppendBirths(&q, 0, 6);
    ASSERT_EQ(q.Blocks().size(), 1u);
    EXPECT_LE(q.Blocks()[0].chunk->capacity, 16u);
}

const QString kPoint = QStringLiteral("<emitter source=\"a.png\" emitRate=\"10\" lifeSpan=\"5000\"/>");

TEST(ParticleSimulationTest, EmitRateTenGivesTenParticlesASecond)
{
    Sim s(kPoint);
    s.sim.AdvanceTo(1000, QString());
    EXPECT_NEAR(double(s.E().Particles().size()), 10.0, 1.0);
    s.sim.AdvanceTo(3000, QString());
    EXPECT_NEAR(double(s.E().Particles().size()), 30.0, 1.0);
    // Births are in time order and spread about 0.1 s apart.
    float last = -1;
    for (const SNvParticle& p : s.E().Particles()) {
        EXPECT_GT(p.birthTime, last);
        last = p.birthTime;
    }
}

// Lives spread from 0.3 to 0.9 s scatter the deaths over every chunk: after each advance (in grid
// steps, then in frames) the live particles are exactly those seen so far whose life has not ended
// (birth + life − 1 ms after the time), in the order they were born.
TEST(ParticleSimulationTest, EachAdvanceLeavesExactlyTheParticlesNotYetEnded)
{
    Sim s("<emitter source=\"a.png\" emitRate=\"2000\" lifeSpan=\"600\" lifeSpanVariation=\"300\" "
          "width=\"100\" height=\"100\"/>");
    // Birth, life, x and y: unique given the draws.
    using Key = std::tuple<float, float, float, float>;
    std::vector<Key> seen; // every particle, in birth order
    std::set<Key> known;
    size_t dropped = 0;
    for (int t = 0; t <= 3000; t += t < 1500 ? 5 : 40) {
        s.sim.AdvanceTo(t, QString());
        std::vector<Key> live;
        for (const SNvParticle& p : s.E().Particles()) {
            live.emplace_back(p.birthTime, p.life, p.x, p.y);
            if (known.insert(live.back()).second)
                seen.push_back(live.back());
        }
        const float ts = float(double(t) / 1000.0);
        std::vector<Key> want;
        for (const Key& k : seen)
            if (std::get<0>(k) + std::get<1>(k) - 0.001f > ts)
                want.push_back(k);
        ASSERT_EQ(live, want) << "at " << t << " ms";
        dropped = seen.size() - live.size();
    }
    EXPECT_GT(dropped, 4000u);
    EXPECT_GT(s.E().Particles().size(), 1000u);
}

TEST(ParticleSimulationTest, MaximumEmittedFiveNeverExceeded)
{
    Sim s("<emitter source=\"a.png\" emitRate=\"100\" lifeSpan=\"300\" maximumEmitted=\"5\"/>");
    size_t most = 0;
    for (int t = 0; t <= 2000; t += 5) {
        s.sim.AdvanceTo(t, QString());
        most = std::max(most, s.E().Particles().size());
        EXPECT_LE(s.E().Particles().size(), 5u);
    }
    EXPECT_EQ(most, 5u);
}

TEST(ParticleSimulationTest, FirstFrameAlreadyShowsParticles)
{
    // Rendered first at 5 s: the state is that of a system that ran from 0.
    Sim s(kPoint);
    s.sim.AdvanceTo(5000, QString());
    EXPECT_NEAR(double(s.E().Particles().size()), 50.0, 1.0);
}

TEST(ParticleSimulationTest, BurstAtHalfLifeReplacesItsParent)
{
    Sim s("<emitter source=\"a.png\" emitRate=\"1\" lifeSpan=\"1000\" maximumEmitted=\"1\">"
          "<subEmitter source=\"b.png\" burstMode=\"true\" burstCount=\"10\" lifeSpan=\"2000\">"
          "<condition mode=\"life\" threshold=\"50\"/></subEmitter></emitter>");
    // The first particle is born in the first step whose accumulator reaches 1 (about 1 s).
    int64_t born = -1;
    for (int t = 5; t <= 3000 && born < 0; t += 5) {
        s.sim.AdvanceTo(t, QString());
        if (!s.E().Particles().empty())
            born = t;
    }
    ASSERT_GT(born, 0);
    const float birth = s.E().Particles().front().birthTime;
    s.sim.AdvanceTo(born + 490, QString());
    EXPECT_EQ(s.E().Particles().size(), 1u);
    EXPECT_TRUE(s.E().SubRecords()[0].instances.empty());
    s.sim.AdvanceTo(born + 505, QString());
    // Parent gone in the step that triggered; ten particles spread over that step.
    ASSERT_EQ(s.E().SubRecords()[0].instances.size(), 1u);
    const auto& inst = *s.E().SubRecords()[0].instances.front();
    EXPECT_FALSE(inst.HasParent());
    ASSERT_EQ(inst.Particles().size(), 10u);
    EXPECT_GE(inst.Particles().front().birthTime, birth + 0.5f - 0.006f);
    for (const SNvParticle& p : s.E().Particles())
        EXPECT_NE(p.birthTime, birth);
}

TEST(ParticleSimulationTest, StoppedEmitterEmitsNothingAndDoesNotAccumulate)
{
    Sim s(kPoint);
    s.controls.stopped.insert(QString());
    s.sim.AdvanceTo(2000, QString());
    EXPECT_TRUE(s.E().Particles().empty());
    s.controls.stopped.clear();
    s.sim.AdvanceTo(2050, QString());
    EXPECT_TRUE(s.E().Particles().empty()); // nothing stored up while stopped
}

TEST(ParticleSimulationTest, IdenticalDescriptionsGiveIdenticalParticles)
{
    Sim s("<emitter source=\"a.png\" emitRate=\"50\" sizeVariation=\"4\" width=\"100\" height=\"50\">"
          "<velocity angle=\"30\" angleVariation=\"20\" magnitude=\"50\" magnitudeVariation=\"10\"/></emitter>"
          "<emitter source=\"a.png\" emitRate=\"50\" sizeVariation=\"4\" width=\"100\" height=\"50\">"
          "<velocity angle=\"30\" angleVariation=\"20\" magnitude=\"50\" magnitudeVariation=\"10\"/></emitter>");
    s.sim.AdvanceTo(1500, QString());
    const std::vector<uint8_t> both = DrawnState(s.sim);
    ASSERT_GT(both.size(), 100u);
    // The state is the first emitter's particles, a mark, the second's, a mark: two equal halves.
    const size_t half = both.size() / 2;
    EXPECT_TRUE(std::equal(both.begin(), both.begin() + std::ptrdiff_t(half), both.begin() + std::ptrdiff_t(half)));
}

// Rich enough to use every draw: variations, colour, rotation, random sources, a continuous and a
// burst sub-emitter.
const QString kRich = QStringLiteral(
    "<emitter source=\"a.png,b.png,c.png\" randomSource=\"1\" emitRate=\"40\" lifeSpan=\"900\" "
    "lifeSpanVariation=\"300\" width=\"200\" height=\"100\" color=\"1,0.5,0.2,1\" colorVariation=\"0.2\" "
    "rotationVariation=\"30\" sizeVariation=\"3\">"
    "<velocity angle=\"45\" angleVariation=\"40\" magnitude=\"80\"/>"
    "<acceleration type=\"point\" x=\"0\" y=\"-20\" yVariation=\"5\"/>"
    "<subEmitter source=\"s.png\" emitRate=\"60\" lifeSpan=\"300\" width=\"-1\" height=\"-1\">"
    "<condition mode=\"life\" threshold=\"20\"/></subEmitter>"
    "<subEmitter source=\"s.png\" burstMode=\"1\" burstCount=\"6\" lifeSpan=\"400\">"
    "<condition mode=\"life\" threshold=\"90\"/></subEmitter>"
    "</emitter><emitter source=\"x.png\" emitRate=\"15\" lifeSpan=\"2500\"><shape type=\"ellipse\"/></emitter>");

TEST(ParticleSimulationTest, SameTimeAfterDifferentHistoriesGivesTheSameState)
{
    const int64_t target = 3437; // between grid points: the state is that of 3435
    Sim played(kRich);
    for (int64_t t = 0; t < target; t += 40)
        played.sim.AdvanceTo(t, QString());
    played.sim.AdvanceTo(target, QString());
    const std::vector<uint8_t> reference = DrawnState(played.sim);
    ASSERT_GT(reference.size(), 1000u);

    Sim direct(kRich); // first frame at the target
    direct.sim.AdvanceTo(target, QString());
    EXPECT_EQ(DrawnState(direct.sim), reference);

    Sim back(kRich); // far ahead, then back
    back.sim.AdvanceTo(9000, QString());
    back.sim.AdvanceTo(target, QString());
    EXPECT_EQ(DrawnState(back.sim), reference);
    EXPECT_GT(back.sim.SnapshotCount(), 0);

    Sim jumps(kRich); // a short play, a far jump forward, a jump back past the start
    jumps.sim.AdvanceTo(500, QString());
    jumps.sim.AdvanceTo(20000, QString());
    jumps.sim.AdvanceTo(100, QString());
    jumps.sim.AdvanceTo(target, QString());
    EXPECT_EQ(DrawnState(jumps.sim), reference);

    // Played on to the target again after all that.
    played.sim.AdvanceTo(12000, QString());
    played.sim.AdvanceTo(target, QString());
    EXPECT_EQ(DrawnState(played.sim), reference);
}

TEST(ParticleSimulationTest, SeekBackResumesFromTheLatestSnapshot)
{
    Sim s(kRich);
    s.sim.AdvanceTo(10000, QString());
    const int64_t steps = s.sim.StepCount();
    s.sim.AdvanceTo(7300, QString());
    // From the 7 s snapshot: 60 steps, not 1460 from 0.
    EXPECT_EQ(s.sim.StepCount() - steps, 60);
}

TEST(ParticleSimulationTest, SnapshotsStayBounded)
{
    Sim s(kPoint);
    s.sim.AdvanceTo(300000, QString());
    EXPECT_LE(s.sim.SnapshotCount(), CNvParticleSimulation::kMaxSnapshots);
    EXPECT_GE(s.sim.SnapshotCount(), CNvParticleSimulation::kMaxSnapshots / 2);
    const std::vector<uint8_t> reference = DrawnState(s.sim);
    s.sim.AdvanceTo(1000, QString());
    s.sim.AdvanceTo(300000, QString());
    EXPECT_EQ(DrawnState(s.sim), reference);
}

TEST(ParticleSimulationTest, UnlimitedLifeParticlesLive)
{
    Sim s("<emitter source=\"a.png\" emitRate=\"10\" lifeSpan=\"-1\" maximumEmitted=\"4\"/>");
    s.sim.AdvanceTo(5000, QString());
    ASSERT_EQ(s.E().Particles().size(), 4u);
    EXPECT_GT(s.E().Particles().front().life, 1000.0f);
}

// However the description divides the work, the effect as a whole keeps at most its budget of live
// particles: a burst sub-emitter triggered by every particle, or many emitters each under its own cap.
TEST(ParticleSimulationTest, TheWholeEffectStaysWithinItsParticleBudget)
{
    QString manyEmitters;
    for (int i = 0; i < 8; ++i)
        manyEmitters += QStringLiteral("<emitter name=\"e%1\" source=\"a.png\" emitRate=\"100000\" "
                                       "lifeSpan=\"-1\"/>")
                            .arg(i);
    const QString cases[] = {
        // Ten parents, each replaced by a burst of 100,000 at a tenth of its life: a million asked for.
        QStringLiteral(
            "<emitter source=\"a.png\" emitRate=\"100000\" lifeSpan=\"1000\" maximumEmitted=\"10\">"
            "<subEmitter source=\"b.png\" burstMode=\"true\" burstCount=\"100000\" lifeSpan=\"5000\">"
            "<condition mode=\"life\" threshold=\"10\"/></subEmitter></emitter>"),
        // Eight emitters of 200,000 each: 1.6 million asked for.
        manyEmitters,
    };
    for (const QString& body : cases) {
        Sim s(body);
        int64_t most = 0;
        for (int t = 100; t <= 3000; t += 100) {
            s.sim.AdvanceTo(t, QString());
            int64_t live = 0;
            for (const auto& e : s.sim.Emitters()) {
                live += int64_t(e->Particles().size());
                for (const auto& record : e->SubRecords())
                    for (const auto& instance : record.instances)
                        live += int64_t(instance->Particles().size());
            }
            EXPECT_LE(live, kNvParticleMaxEffectParticles) << t;
            most = std::max(most, live);
        }
        EXPECT_GE(most, kNvParticleMaxEffectParticles * 9 / 10) << "the budget is there to be used";
    }
}

int64_t InstanceCount(const CNvParticleSimulation& sim)
{
    int64_t count = 0;
    for (const auto& e : sim.Emitters())
        for (const auto& record : e->SubRecords())
            count += int64_t(record.instances.size());
    return count;
}

// An emitter of 100,000 particles a second, each of them triggering every one of `subs` continuous
// sub-emitters at birth: a few lines of XML per sub-emitter asking for millions of instances.
QString TriggerEveryParticle(int subs, const QString& condition)
{
    QString body = QStringLiteral("<emitter source=\"a.png\" emitRate=\"100000\" lifeSpan=\"5000\">");
    for (int i = 0; i < subs; ++i)
        body += QStringLiteral("<subEmitter name=\"s%1\" source=\"b.png\" emitRate=\"1\" lifeSpan=\"1000\">%2"
                               "</subEmitter>")
                    .arg(i)
                    .arg(condition);
    return body + QStringLiteral("</emitter>");
}

// The process's mapped size, in bytes (0 where the system does not say).
rlim_t VirtualSize()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return rlim_t(line.mid(7).trimmed().split(' ').first().toULongLong()) * 1024;
    return 0;
}

// Ends the forked child at once: the destructors and exit handlers of the copied process (the GL
// driver's among them) are not the child's to run.
[[noreturn]] void Leave(int code, const char* why)
{
    if (why)
        std::fprintf(stderr, "%s\n", why);
    std::fflush(stderr);
    _exit(code);
}

// Plays the description for 1.5 s of effect time at 25 frames a second with the address space
// limited to what the process maps now and 384 MiB more, and exits 0 when the effect kept its
// instance bound, used it, and said so once; 1 with the reason on stderr otherwise. Without the bound
// the instances alone outgrow the limit within the first half second (std::bad_alloc ends the run).
void PlayUnderAMemoryLimit(const QString& body)
{
    rlimit limited{};
    getrlimit(RLIMIT_AS, &limited);
    limited.rlim_cur = VirtualSize() + (rlim_t(384) << 20);
    if (setrlimit(RLIMIT_AS, &limited) != 0)
        Leave(1, "the address space could not be limited");
    vantrel::test::CapturedStderr err;
    Sim s(body);
    int64_t most = 0;
    for (int64_t t = 0; t <= 1500; t += 40) {
        s.sim.AdvanceTo(t, QString());
        most = std::max(most, InstanceCount(s.sim));
    }
    const int lines = err.Take().count("sub-emitter instances; further triggers wait for room");
    if (most > kNvParticleMaxSubEmitterInstances || most < kNvParticleMaxSubEmitterInstances * 9 / 10 ||
        lines != 1)
        Leave(1, QStringLiteral("at most %1 instances, %2 lines").arg(most).arg(lines).toUtf8().constData());
    Leave(0, nullptr);
}

// One instance per triggering particle and sub-emitter is unbounded in number: a 10 KB description
// of 100 sub-emitters triggered at birth asks for 50,000 instances every 5 ms. The effect keeps
// at most its bound of instances and logs once when it cuts.
TEST(ParticleSimulationDeathTest, SubEmitterInstancesStayWithinTheirBoundUnderAMemoryLimit)
{
    const QString body =
        TriggerEveryParticle(100, QStringLiteral("<condition mode=\"life\" threshold=\"0\"/>"));
    ASSERT_GT(body.size(), 10000);
    rlimit current{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &current), 0);
    if (current.rlim_cur != RLIM_INFINITY)
        GTEST_SKIP() << "address space already limited";
    ASSERT_GT(VirtualSize(), rlim_t(0));
    EXPECT_EXIT(PlayUnderAMemoryLimit(body), ::testing::ExitedWithCode(0), "");
}

// Conditions that never hold are tested for every particle at every step. Past the step's bound the
// rest wait for the next step, said once; the cut leaves the state at a time what it was, whatever
// history led there, and a condition that holds still triggers.
TEST(ParticleSimulationTest, TriggerTestsPerStepAreBoundedWithoutChangingTheStateAtATime)
{
    QString never;
    for (int i = 0; i < 40; ++i) // far outside the scene
        never += QStringLiteral("<condition mode=\"rectangle\" left=\"%1\" right=\"%2\" top=\"-90000\" "
                                "bottom=\"-90001\"/>")
                     .arg(90000 + i)
                     .arg(90001 + i);
    // 8,000 live particles, each testing 601 conditions a step until it dies.
    QString body = QStringLiteral("<emitter source=\"a.png\" emitRate=\"20000\" lifeSpan=\"400\">");
    for (int i = 0; i + 1 < kNvParticleMaxSubEmitters; ++i)
        body += QStringLiteral("<subEmitter source=\"b.png\">%1</subEmitter>").arg(never);
    body += QStringLiteral("<subEmitter source=\"c.png\" emitRate=\"100\" lifeSpan=\"1000\">"
                           "<condition mode=\"life\" threshold=\"50\"/></subEmitter></emitter>");
    vantrel::test::CapturedStderr err;
    Sim played(body);
    for (int64_t t = 0; t <= 600; t += 40)
        played.sim.AdvanceTo(t, QString());
    EXPECT_EQ(err.Take().count("trigger conditions in one step; the rest wait for the next step"), 1);
    EXPECT_GT(InstanceCount(played.sim), 0);
    const std::vector<uint8_t> reference = DrawnState(played.sim);
    ASSERT_GT(reference.size(), 1000u);
    Sim back(body);
    back.sim.AdvanceTo(1200, QString());
    back.sim.AdvanceTo(600, QString());
    EXPECT_EQ(DrawnState(back.sim), reference);
    err.Take();
}

} // namespace

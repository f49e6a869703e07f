/*
 * Checks how descriptors and effects are made by name from a table of rows. Some tests use the
 * global functions over the built-in table; others construct a registry on kTestRows, which holds
 * cases such as a row without an effect factory and a repeated name. Rows that forward to
 * factories installed at run time are tried with fakes that answer with built-in effects. Logging
 * of unknown names is state that outlives a test, so tests that count those lines keep a static
 * run counter. The last test sends all these lookups through several threads at once.
 */
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_registered_video_effects.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "tests/engine/effects/test_effect_descriptor.h"
#include "tests/engine/effects/test_video_effect_support.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <thread>
#include <vector>

using namespace vantrel::test;

namespace {

// The least an effect has to override to be created. Its render succeeds without touching a frame,
// as the tests here create effects but do not render them.
class CPlainEffect : public CNvBaseVideoEffect
{
protected:
    void GetSupportedPixelFormats(uint32_t, std::vector<int32_t>* formats) override { *formats = {10}; }
    NvResult RenderEffect(INvVideoFrame**, uint32_t, INvVideoFrame*, INvEffectSettings*, INvEffectContext*,
                          int32_t) override
    {
        return NV_NOERROR;
    }
};

// Descriptors of the test table: one needs a resource manager, one may go without.
class CNeedsManagerDesc : public CTestEffectDesc
{
public:
    // 0xE0 is 1110 0000 in binary: bit 4 (0x10) is clear, so creating the effect with a null
    // manager is refused.
    explicit CNeedsManagerDesc(const CNvByteArray& name) : CTestEffectDesc(name, 0xE0) {}
};
class CFreeDesc : public CTestEffectDesc
{
public:
    // 0xF0 is 1111 0000: bit 4 is set, so a null manager is accepted.
    explicit CFreeDesc(const CNvByteArray& name) : CTestEffectDesc(name, 0xF0) {}
};

// Four rows with three different names. The descriptor takes its name from the lookup, which is
// why CFreeDesc can serve both "free" and "described only". A null second factory means that the
// row has a descriptor but cannot make an effect.
const SNvBuiltinVideoEffectEntry kTestRows[] = {
    {"needs manager", &NvCreateBuiltinVideoEffectDescriptor<CNeedsManagerDesc>,
     &NvCreateBuiltinVideoEffect<CPlainEffect, CNeedsManagerDesc>},
    {"free", &NvCreateBuiltinVideoEffectDescriptor<CFreeDesc>,
     &NvCreateBuiltinVideoEffect<CPlainEffect, CFreeDesc>},
    {"described only", &NvCreateBuiltinVideoEffectDescriptor<CFreeDesc>, nullptr},
    {"free", &NvCreateBuiltinVideoEffectDescriptor<CNeedsManagerDesc>, nullptr}, // a repeat keeps the first
};

// Asks the descriptor itself for its name, so the tests compare what was made and not what was
// requested.
CNvByteArray NameOf(INvEffectDescriptor* descriptor)
{
    SNvEffectInfo info;
    EXPECT_EQ(descriptor->GetEffectInfo(&info), NV_NOERROR);
    return info.name;
}

} // namespace

// Walks the real table and makes a descriptor and an effect for each row, apart from the
// forwarding rows. Both must report the row's own name, which catches a row paired with the wrong
// class.
TEST(VideoEffectRegistry, EveryRowMakesADescriptorOfItsOwnNameAndAnEffect)
{
    const SNvBuiltinVideoEffectEntry* rows = NvBuiltinVideoEffectRows();
    const int32_t count = NvBuiltinVideoEffectRowCount();
    ASSERT_GE(count, 2);
    // The two copiers have fixed places at the head of the table; a new row has to go after them.
    EXPECT_STREQ(rows[0].name, "host_gpu_copier");
    EXPECT_STREQ(rows[1].name, "host_copier");
    // No name twice.
    EXPECT_EQ(NvBuiltinVideoEffectNames().size(), count);
    // The query answers false for an unknown name and for a display name, so callers can ask about
    // any string.
    EXPECT_FALSE(NvBuiltinVideoEffectRenders("no such effect"));
    EXPECT_FALSE(NvBuiltinVideoEffectRenders("Fast Blur"));

    auto manager = CNvComPtr<CFakeResourceManager>::Adopt(new CFakeResourceManager(0));
    for (int32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(rows[i].name);
        // Rows whose classes a higher library registers are checked where that library is tested.
        if (rows[i].createDescriptor == &NvCreateRegisteredVideoEffectDescriptor)
            continue;
        CNvComPtr<INvEffectDescriptor> descriptor;
        ASSERT_EQ(NvCreateVideoEffectDescriptor(rows[i].name, descriptor.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        EXPECT_EQ(NameOf(descriptor.Get()), CNvByteArray(rows[i].name));
        CNvComPtr<INvVideoEffect> effect;
        ASSERT_EQ(NvCreateVideoEffect(rows[i].name, manager.Get(), true, effect.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        // What filters and sub-effect lists ask before they make an effect of this name.
        EXPECT_TRUE(NvBuiltinVideoEffectRenders(rows[i].name));
        CNvComPtr<INvVideoEffectResourceManager> own;
        effect->GetResourceManager(own.ReleaseAndGetAddressOf());
        // The effect must hand back the very manager it was created with. The cast gives both
        // sides the same interface type before the pointers are compared.
        EXPECT_EQ(own.Get(), static_cast<INvVideoEffectResourceManager*>(manager.Get()));
        SNvEffectInfo info;
        effect->GetEffectInfo(&info);
        EXPECT_EQ(info.name, CNvByteArray(rows[i].name));
        // The copiers need the thread's manager; only an effect whose descriptor allows it (flag bit 4,
        // "multi shots", "line" and "vr rotation") is made without one.
        CNvComPtr<INvVideoEffect> none;
        const CNvByteArray name(rows[i].name);
        // An effect added to the table that may go without a manager has to be listed here as
        // well, or the two checks below fail for its row.
        const bool managerless = name == "multi shots" || name == "line" || name == "vr rotation";
        EXPECT_EQ(NvCreateVideoEffect(rows[i].name, nullptr, true, none.ReleaseAndGetAddressOf()),
                  managerless ? NV_NOERROR : NV_E_NULL_POINTER);
        // A refused creation must also leave the pointer null.
        EXPECT_EQ(none.Get() != nullptr, managerless);
    }
}

// Answers with a built-in descriptor whose name differs from the one asked for. The caller can
// thus see that the call was forwarded, and that the name came along: "particle" gives
// "host_copier", another name gives "host_gpu_copier".
NvResult FakeRegisteredDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateVideoEffectDescriptor(name == "particle" ? "host_copier" : "host_gpu_copier", descriptor);
}

// Ignores the name and passes the manager on. "host_copier" refuses a null manager, so a success
// also shows that the row forwarded the manager.
NvResult FakeRegisteredEffect(const CNvByteArray&, INvVideoEffectResourceManager* manager, uint8_t,
                              INvVideoEffect** effect)
{
    return NvCreateVideoEffect("host_copier", manager, true, effect);
}

// Takes each forwarding row through three states: no factories, fakes installed, and none again.
// The last step matters because the installed factories outlive the test.
TEST(VideoEffectRegistry, RegisteredRowsForwardToTheFactoriesInstalledUnderTheirName)
{
    auto manager = CNvComPtr<CFakeResourceManager>::Adopt(new CFakeResourceManager(0));
    for (const char* name : {"particle", "line stroking"}) {
        SCOPED_TRACE(name);
        const SNvBuiltinVideoEffectEntry* row = nullptr;
        // The loop needs no break, since names in the table are unique and at most one row
        // matches.
        for (int32_t i = 0; i < NvBuiltinVideoEffectRowCount(); ++i)
            if (CNvByteArray(NvBuiltinVideoEffectRows()[i].name) == name)
                row = &NvBuiltinVideoEffectRows()[i];
        ASSERT_NE(row, nullptr);
        // The shared descriptor function marks a forwarding row; the table walk above skips rows
        // by the same comparison.
        ASSERT_EQ(row->createDescriptor, &NvCreateRegisteredVideoEffectDescriptor);

        // Nothing registered: as any row without its factories.
        NvSetRegisteredVideoEffectFactories(name, nullptr, nullptr);
        CNvComPtr<INvEffectDescriptor> descriptor;
        CNvComPtr<INvVideoEffect> effect;
        // The two missing factories give different codes: without a descriptor the name counts as
        // not found, without an effect factory it counts as not implemented.
        EXPECT_EQ(row->createDescriptor(name, descriptor.ReleaseAndGetAddressOf()), NV_E_NOT_FOUND);
        EXPECT_EQ(row->createEffect(name, manager.Get(), 1, effect.ReleaseAndGetAddressOf()), NV_E_NOT_IMPLEMENTED);
        EXPECT_FALSE(descriptor);
        EXPECT_FALSE(effect);

        NvSetRegisteredVideoEffectFactories(name, &FakeRegisteredDescriptor, &FakeRegisteredEffect);
        // The same row that failed a moment ago now succeeds, so it looks up its factories at each
        // call and does not remember the earlier miss.
        ASSERT_EQ(row->createDescriptor(name, descriptor.ReleaseAndGetAddressOf()), NV_NOERROR);
        EXPECT_EQ(NameOf(descriptor.Get()),
                  CNvByteArray(CNvByteArray(name) == "particle" ? "host_copier" : "host_gpu_copier"));
        EXPECT_EQ(row->createEffect(name, manager.Get(), 1, effect.ReleaseAndGetAddressOf()), NV_NOERROR);
        EXPECT_TRUE(effect);
        NvSetRegisteredVideoEffectFactories(name, nullptr, nullptr);
    }
}

// Lookup compares names byte for byte, with no trimming and no folding of case. Each name is
// looked up three times, once for a descriptor and twice for an effect, and in the first run this
// must log exactly one line.
TEST(VideoEffectRegistry, NamesAreExactAndAnUnknownNameIsLoggedOnce)
{
    // Display names, other cases, blanks doubled, missing or around the name, and effects without a
    // row yet.
    const char* const unknown[] = {"Fast Blur",    "fast  blur",   "fastblur",         "",
                                   " host_copier", "host_copier ", "Host_Copier",      "hostcopier",
                                   "Fresh",        "Dip To Black", "no such effect 18"};
    // The registry logs an unknown name once per process: a repeated run of this test sees no line.
    static int runs = 0;
    // In the first run runs++ yields 0 and one line is expected. With --gtest_repeat the second
    // run yields 1 and expects none, because the names are already recorded.
    const int expectedLines = runs++ == 0 ? 1 : 0;
    for (const char* name : unknown) {
        SCOPED_TRACE(name);
        CapturedStderr err;
        // A marker value that is compared but never dereferenced. It shows that a failed lookup
        // does not write to the output pointer, which a null start value could not prove.
        INvEffectDescriptor* descriptor = reinterpret_cast<INvEffectDescriptor*>(8);
        EXPECT_EQ(NvCreateVideoEffectDescriptor(name, &descriptor), NV_E_NOT_FOUND);
        EXPECT_EQ(descriptor, reinterpret_cast<INvEffectDescriptor*>(8)); // untouched
        INvVideoEffect* effect = nullptr;
        EXPECT_EQ(NvCreateVideoEffect(name, nullptr, true, &effect), NV_E_NOT_FOUND);
        EXPECT_EQ(NvCreateVideoEffect(name, nullptr, true, &effect), NV_E_NOT_FOUND);
        const QByteArray log = err.Take();
        const QByteArray line = QByteArray("Unknown video effect name: \"") + name + "\"";
        EXPECT_EQ(log.count(line.constData()), expectedLines) << log.constData();
    }
}

// A null name is an error of its own, distinct from the NV_E_NOT_FOUND that an unknown name gives.
TEST(VideoEffectRegistry, NullNameOrOutIsRefused)
{
    INvEffectDescriptor* descriptor = nullptr;
    INvVideoEffect* effect = nullptr;
    EXPECT_EQ(NvCreateVideoEffectDescriptor(nullptr, &descriptor), NV_E_NULL_POINTER);
    EXPECT_EQ(NvCreateVideoEffectDescriptor("host_copier", nullptr), NV_E_NULL_POINTER);
    EXPECT_EQ(NvCreateVideoEffect(nullptr, nullptr, true, &effect), NV_E_NULL_POINTER);
    EXPECT_EQ(NvCreateVideoEffect("host_copier", nullptr, true, nullptr), NV_E_NULL_POINTER);
}

TEST(VideoEffectRegistry, ADescribedOnlyRowIsNotAvailableAndManagerlessEffectsNeedFlagBit4)
{
    CNvVideoEffectRegistry registry(kTestRows, int32_t(std::size(kTestRows)));
    // Four rows give three names, as the repeated "free" counts once.
    EXPECT_EQ(registry.Names().size(), 3);

    CNvComPtr<INvEffectDescriptor> descriptor;
    ASSERT_EQ(registry.CreateDescriptor("described only", descriptor.ReleaseAndGetAddressOf()), NV_NOERROR);
    EXPECT_EQ(NameOf(descriptor.Get()), CNvByteArray("described only"));
    {
        CapturedStderr err;
        INvVideoEffect* effect = nullptr;
        // The descriptor above was made without trouble, so the name is known. It is the missing
        // effect factory that gives NV_E_NOT_IMPLEMENTED instead of NV_E_NOT_FOUND.
        EXPECT_EQ(registry.CreateEffect("described only", nullptr, true, &effect), NV_E_NOT_IMPLEMENTED);
        EXPECT_EQ(registry.CreateEffect("described only", nullptr, true, &effect), NV_E_NOT_IMPLEMENTED);
        EXPECT_EQ(effect, nullptr);
        const QByteArray log = err.Take();
        // Two failed calls, one line. No run counter is needed: this registry is new in each run,
        // and LookupsFromFourThreadsAtOnce expects the same line again from its own registry.
        EXPECT_EQ(log.count("Video effect is not available: \"described only\""), 1) << log.constData();
    }

    // The first row of a repeated name wins: "free" may be made without a manager.
    CNvComPtr<INvVideoEffect> free;
    // The first "free" row has a factory and flags 0xF0. Had the later row replaced it, its null
    // factory would give NV_E_NOT_IMPLEMENTED here.
    EXPECT_EQ(registry.CreateEffect("free", nullptr, true, free.ReleaseAndGetAddressOf()), NV_NOERROR);
    ASSERT_NE(free.Get(), nullptr);
    CNvComPtr<INvVideoEffect> needs;
    EXPECT_EQ(registry.CreateEffect("needs manager", nullptr, true, needs.ReleaseAndGetAddressOf()),
              NV_E_NULL_POINTER);
    auto manager = CNvComPtr<CFakeResourceManager>::Adopt(new CFakeResourceManager(0));
    // The same name succeeds as soon as a manager is given, so the refusal above was about the
    // manager alone.
    EXPECT_EQ(registry.CreateEffect("needs manager", manager.Get(), false, needs.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    EXPECT_NE(needs.Get(), nullptr);
}

TEST(VideoEffectRegistry, DescriptorsFindTheirSubEffectsThroughTheRegistry)
{
    // Registration has to come before the descriptor is initialised and asked, because the parent
    // finds "host_copier" through the registered effects.
    NvRegisterBuiltinVideoEffects();
    auto descriptor = CNvComPtr<CTestEffectDesc>::Adopt(new CTestEffectDesc("parent", 0xE3, {"host_copier"}));
    descriptor->Initialize(true);
    CNvComPtr<INvUnknown> sub;
    descriptor->GetNamedObject("host_copier", sub.ReleaseAndGetAddressOf());
    ASSERT_NE(sub.Get(), nullptr);
}

// Four threads create by name at once, known and unknown names alike; ThreadSanitizer watches the
// map and the once-per-name log.
TEST(VideoEffectRegistry, LookupsFromFourThreadsAtOnce)
{
    // The threads use this registry and the global functions side by side, so both the local and
    // the process-wide tables are read concurrently.
    CNvVideoEffectRegistry registry(kTestRows, int32_t(std::size(kTestRows)));
    auto manager = CNvComPtr<CFakeResourceManager>::Adopt(new CFakeResourceManager(0));
    // Unknown names are logged once per process, so every run of this test races on names of its own.
    static int runs = 0;
    // In the first run the names are "racing unknown 0.0" to "racing unknown 0.4", in the second
    // "racing unknown 1.0" onwards. Each run therefore finds them unlogged and can expect one line
    // per name.
    const QByteArray unknownStem = "racing unknown " + QByteArray::number(runs++) + ".";
    std::atomic<int> failures{0};
    // A starting gate: the threads wait on it until all four exist. Otherwise the first could
    // finish its rounds before the last is created, and little would overlap.
    std::atomic<bool> go{false};
    CapturedStderr err;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference, which holds because the threads are joined before those locals go
        // away.
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            for (int round = 0; round < 50; ++round) {
                CNvComPtr<INvEffectDescriptor> d;
                if (NvCreateVideoEffectDescriptor(round % 2 ? "host_copier" : "host_gpu_copier",
                                                  d.ReleaseAndGetAddressOf()) != NV_NOERROR)
                    ++failures;
                CNvComPtr<INvVideoEffect> e;
                if (NvCreateVideoEffect("host_copier", manager.Get(), true, e.ReleaseAndGetAddressOf()) !=
                    NV_NOERROR)
                    ++failures;
                // round % 5 brings each of the five names up ten times per thread, 40 times in
                // all, so the threads compete to be the first to log it.
                const QByteArray unknown = unknownStem + QByteArray::number(round % 5);
                if (NvCreateVideoEffect(unknown.constData(), nullptr, true, e.ReleaseAndGetAddressOf()) !=
                    NV_E_NOT_FOUND)
                    ++failures;
                if (registry.CreateEffect("described only", nullptr, true, e.ReleaseAndGetAddressOf()) !=
                    NV_E_NOT_IMPLEMENTED)
                    ++failures;
                // Odd threads ask for "free" and get an effect; even threads ask for "Free", which
                // differs in case and is not found. Successful and failed lookups thus run at the
                // same time.
                if (registry.CreateEffect(t % 2 ? "free" : "Free", nullptr, true,
                                          e.ReleaseAndGetAddressOf()) !=
                    (t % 2 ? NV_NOERROR : NV_E_NOT_FOUND))
                    ++failures;
            }
        });
    }
    go = true;
    // The joins come before the counter and the log are read, so both are complete by then.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    const QByteArray log = err.Take();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(
            log.count(
                ("Unknown video effect name: \"" + unknownStem + QByteArray::number(i) + "\"").constData()),
            1);
    // 200 calls failed this way, four threads times 50 rounds, and together they may log one line.
    EXPECT_EQ(log.count("Video effect is not available: \"described only\""), 1);
}

// Property sets as plug-ins see them through the property suite: schema defaults, types, counts,
// read-only and through properties, ownerless argument sets, per-thread string results, the bound
// on variable-count growth, and concurrent use of one set.

#include "engine/plugins/plux_host.h"
#include "engine/plugins/plux_video_effect.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Tests go through this table of function pointers, as a plug-in does, so they check the status
// codes and the results written through pointers rather than C++ members.
const PluxPropertySuite& Props()
{
    return *PluxPropertySuiteTable();
}

// Gives each test three separate property sets: the host's, an effect descriptor's and an
// instance's. Members are destroyed in reverse order, so the instance goes before the descriptor,
// and the plug-in record that the descriptor was given by address goes last.
class PropertySetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host = CNvComPtr<CPluxHost>::Adopt(new CPluxHost);
        descriptor = CNvComPtr<CPluxVideoEffectDescriptor>::Adopt(new CPluxVideoEffectDescriptor(&record, "t"));
        // The instance is built from the descriptor, so this has to come after the line that
        // creates it.
        instance = CNvComPtr<CPluxVideoEffectInstance>::Adopt(
            new CPluxVideoEffectInstance(descriptor.Get(), 1, nullptr));
    }
    PluxPropertySetHandle Effect() { return descriptor->Properties()->Handle(); }
    PluxPropertySetHandle Instance() { return instance->Properties()->Handle(); }
    PluxPropertySetHandle Host() { return host->Record()->properties; }

    PluxPlugin record{};
    CNvComPtr<CPluxHost> host;
    CNvComPtr<CPluxVideoEffectDescriptor> descriptor;
    CNvComPtr<CPluxVideoEffectInstance> instance;
};

// Suite ids 0, 1 and 2 answer with tables and 3 is the first id refused. The set passed along acts
// as a key: an effect's set or null gets nothing, even for the valid id 0.
TEST_F(PropertySetTest, FetchSuiteGivesThreeTablesAndRefusesOtherIdsAndSets)
{
    PluxHost* record = host->Record();
    void* a = record->fetchSuite(record->properties, 0);
    void* b = record->fetchSuite(record->properties, 1);
    void* c = record->fetchSuite(record->properties, 2);
    EXPECT_TRUE(a && b && c);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    vantrel::test::CapturedStderr err;
    EXPECT_EQ(record->fetchSuite(record->properties, 3), nullptr);
    EXPECT_TRUE(err.Take().contains("CPluxHost::fetchSuite(): unknown suite [3] has been requested!"));
    // Only the host's own set opens the suites.
    EXPECT_EQ(record->fetchSuite(Effect(), 0), nullptr);
    EXPECT_EQ(record->fetchSuite(nullptr, 0), nullptr);
}

// One row per call: the status each edge of the suite answers.
TEST_F(PropertySetTest, StatusCodesOfSingleCalls)
{
    // The rows compare status codes only, so these targets can be shared and whatever a successful
    // read leaves in them does not matter.
    int32_t i = -1;
    double d = -1;
    const char* s = nullptr;
    struct Row
    {
        const char* what;
        int32_t status;
        int32_t expected;
    };
    // The calls run here, top to bottom, while the array is being filled; the loop below only
    // compares. The rows show the pattern: 3 for an unknown id or a refused write, 10 for an index
    // past the count, 11 for a wrong type, a negative id or index, or a null argument.
    const Row rows[] = {
        {"unset effect kind reads its default", Props().getInt(Effect(), PluxPropEffectKind, 0, &i), 0},
        {"unset effect text reads empty", Props().getString(Effect(), PluxPropEffectText, 0, &s), 0},
        {"read-only instance render context", Props().setInt(Instance(), PluxPropInstanceRenderContext, 0, 2), 3},
        {"reset of a read-only property", Props().reset(Instance(), PluxPropInstanceRenderContext), 11},
        {"type mismatch", Props().getDouble(Effect(), PluxPropEffectKind, 0, &d), 11},
        {"id outside the schema", Props().getInt(Effect(), 7777, 0, &i), 3},
        {"negative id", Props().getInt(Effect(), -1, 0, &i), 11},
        {"negative index", Props().getInt(Effect(), PluxPropEffectKind, -1, &i), 11},
        {"index past a fixed count", Props().getInt(Effect(), PluxPropEffectKind, 1, &i), 10},
        {"null result", Props().getInt(Effect(), PluxPropEffectKind, 0, nullptr), 11},
        {"null set", Props().getInt(nullptr, PluxPropEffectKind, 0, &i), 11},
        {"a pointer that is no set", Props().getInt(reinterpret_cast<PluxPropertySetHandle>(&i), 1, 0, &i), 11},
        {"array set with count 0", Props().setIntArray(Effect(), PluxPropRenderContexts, 0, &i), 11},
        {"set through on an instance", Props().setInt(Instance(), PluxPropEffectKind, 0, 1), 3},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.status, row.expected) << row.what;
}

TEST_F(PropertySetTest, HostVersionArraysAndCounts)
{
    int32_t values[4] = {};
    ASSERT_EQ(Props().getIntArray(Host(), PluxPropHostVersion, 3, values), 0);
    EXPECT_EQ(values[0], 3);
    EXPECT_EQ(values[1], 0);
    EXPECT_EQ(values[2], 2);
    // The property holds exactly three values, so asking for four is refused as a whole with 10
    // rather than filled in part.
    EXPECT_EQ(Props().getIntArray(Host(), PluxPropHostVersion, 4, values), 10);
    int32_t count = -1;
    EXPECT_EQ(Props().getCount(Host(), PluxPropHostVersion, &count), 0);
    EXPECT_EQ(count, 3);
    // Unlike getInt, which answers 3 for this id, getCount answers 11. It also overwrites the
    // earlier 3 with 0, so a caller that ignores the status sees an empty property.
    EXPECT_EQ(Props().getCount(Host(), 7777, &count), 11);
    EXPECT_EQ(count, 0);
}

TEST_F(PropertySetTest, SetGetResetAndVariableGrowth)
{
    int32_t v = -1;
    ASSERT_EQ(Props().setInt(Effect(), PluxPropEffectKind, 0, 1), 0);
    Props().getInt(Effect(), PluxPropEffectKind, 0, &v);
    EXPECT_EQ(v, 1);
    // The instance reads the descriptor's value through its link.
    Props().getInt(Instance(), PluxPropEffectKind, 0, &v);
    EXPECT_EQ(v, 1);
    // Reset brings back the schema default, which is 0 for the effect kind, and not the value that
    // was there before the last set.
    ASSERT_EQ(Props().reset(Effect(), PluxPropEffectKind), 0);
    Props().getInt(Effect(), PluxPropEffectKind, 0, &v);
    EXPECT_EQ(v, 0);

    const int32_t three[] = {1, 2, 3};
    ASSERT_EQ(Props().setIntArray(Effect(), PluxPropRenderContexts, 3, three), 0);
    int32_t count = 0;
    Props().getCount(Effect(), PluxPropRenderContexts, &count);
    EXPECT_EQ(count, 3);
    // On a variable-count property index -1 means append: the count goes from 3 to 4 and the 9
    // lands at index 3.
    ASSERT_EQ(Props().setInt(Effect(), PluxPropRenderContexts, -1, 9), 0);
    Props().getCount(Effect(), PluxPropRenderContexts, &count);
    EXPECT_EQ(count, 4);
    // Writing past the end grows the property to index + 1, here from 4 to 7. The skipped indices
    // 4 and 5 come into being as well, and the read of index 4 below shows that such a gap holds
    // 0.
    ASSERT_EQ(Props().setInt(Effect(), PluxPropRenderContexts, 6, 7), 0);
    Props().getCount(Effect(), PluxPropRenderContexts, &count);
    EXPECT_EQ(count, 7);
    Props().getInt(Effect(), PluxPropRenderContexts, 4, &v);
    EXPECT_EQ(v, 0);
    Props().getInt(Effect(), PluxPropRenderContexts, 6, &v);
    EXPECT_EQ(v, 7);
}

TEST_F(PropertySetTest, VariableCountGrowthIsBounded)
{
    // The last index allowed is the bound minus one. This single write fills the property to its
    // limit, which the refused calls after it depend on.
    EXPECT_EQ(Props().setInt(Effect(), PluxPropRenderContexts, kPluxMaxVariableCount - 1, 1), 0);
    EXPECT_EQ(Props().setInt(Effect(), PluxPropRenderContexts, kPluxMaxVariableCount, 1), 10);
    EXPECT_EQ(Props().setInt(Effect(), PluxPropRenderContexts, 1000000000, 1), 10);
    // An append is held to the same bound as a direct index, since on a full property it would
    // need one more slot.
    EXPECT_EQ(Props().setInt(Effect(), PluxPropRenderContexts, -1, 1), 10);
    int32_t count = 0;
    Props().getCount(Effect(), PluxPropRenderContexts, &count);
    EXPECT_EQ(count, kPluxMaxVariableCount);
    // An array count past the bound is refused before the plug-in's memory is read.
    EXPECT_EQ(Props().setIntArray(Effect(), PluxPropRenderContexts, 2000000000, &count), 10);
}

TEST_F(PropertySetTest, PointersAndInstanceDataAndDuration)
{
    // The pointer starts as its own address, so reading null below proves that the call wrote a
    // result.
    void* p = &p;
    EXPECT_EQ(Props().getPointer(Instance(), PluxPropInstanceData, 0, &p), 0);
    EXPECT_EQ(p, nullptr);
    int marker = 0;
    ASSERT_EQ(Props().setPointer(Instance(), PluxPropInstanceData, 0, &marker), 0);
    Props().getPointer(Instance(), PluxPropInstanceData, 0, &p);
    EXPECT_EQ(p, &marker);

    double duration = -1;
    EXPECT_EQ(Props().getDouble(Instance(), PluxPropEffectDuration, 0, &duration), 0);
    EXPECT_EQ(duration, 0.0);
    // The duration is set on the C++ object and read back through the suite, so the property has
    // to follow the instance's current value and not one taken at creation.
    instance->SetEffectDuration(3000.0);
    Props().getDouble(Instance(), PluxPropEffectDuration, 0, &duration);
    EXPECT_EQ(duration, 3000.0);
    int32_t count = 0;
    Props().getCount(Instance(), PluxPropEffectDuration, &count);
    EXPECT_EQ(count, 1);
}

// A set without an owner has no schema. An id exists once something has been stored under it, and
// the stored value fixes its type.
TEST(OwnerlessPropertySetTest, TypesResetAndUnsetIds)
{
    CPluxPropertySet set;
    const PluxPropertySetHandle h = set.Handle();
    const char* s = nullptr;
    int32_t i = 0;
    ASSERT_EQ(Props().setString(h, 2, 0, "Source"), 0);
    ASSERT_EQ(Props().getString(h, 2, 0, &s), 0);
    EXPECT_STREQ(s, "Source");
    vantrel::test::CapturedStderr err;
    EXPECT_EQ(Props().getInt(h, 2, 0, &i), 11);
    EXPECT_TRUE(err.Take().contains("Get ownerless property 2: value type mismatch!"));
    EXPECT_EQ(Props().reset(h, 2), 0);
    // After a reset the id is still known but holds no values, so index 0 is past the end and
    // gives 10. An id that was never set, such as 5 below, gives 3.
    EXPECT_EQ(Props().getString(h, 2, 0, &s), 10);
    EXPECT_EQ(Props().reset(h, 9), 3);
    EXPECT_TRUE(err.Take().contains("Reset ownerless property 9: unset property!"));
    EXPECT_EQ(Props().getInt(h, 5, 0, &i), 3);

    // Read-only values the host defined stay as they are.
    set.DefineValue(0, PluxTypeDouble, true, 1, {SPluxValue::Double(12.5)});
    EXPECT_EQ(Props().setDouble(h, 0, 0, 1.0), 3);
    double d = 0;
    Props().getDouble(h, 0, 0, &d);
    EXPECT_EQ(d, 12.5);
}

TEST(PropertyStringsTest, ResultsLiveUntilTheSameThreadsNextSuccessfulRead)
{
    CPluxPropertySet set;
    const PluxPropertySetHandle h = set.Handle();
    Props().setString(h, 1, 0, "first");
    Props().setString(h, 2, 0, "second");
    const char* a = nullptr;
    ASSERT_EQ(Props().getString(h, 1, 0, &a), 0);
    // A copy of the text, taken before the later reads, to set apart from the pointer whose
    // lifetime is being tested.
    const std::string aCopy = a;
    // A failed read leaves the result alone.
    const char* failed = nullptr;
    EXPECT_NE(Props().getString(h, 99, 0, &failed), 0);
    EXPECT_STREQ(a, "first");

    // Another thread's reads do not touch this thread's result.
    std::thread other([&] {
        const char* b = nullptr;
        for (int i = 0; i < 100; ++i)
            Props().getString(h, 2, 0, &b);
        // Checked inside the thread, because the string result belongs to the thread that read it
        // and need not outlive it.
        EXPECT_STREQ(b, "second");
    });
    other.join();
    EXPECT_STREQ(a, "first");
    EXPECT_EQ(aCopy, "first");
}

TEST(PropertyStringsTest, StringArraysComeBackInOrder)
{
    CPluxPropertySet set;
    const char* items[] = {"A", "B", nullptr};
    ASSERT_EQ(Props().setStringArray(set.Handle(), 5002, 3, items), 0);
    const char* out[3] = {};
    ASSERT_EQ(Props().getStringArray(set.Handle(), 5002, 3, out), 0);
    EXPECT_STREQ(out[0], "A");
    EXPECT_STREQ(out[1], "B");
    // A null item is accepted and comes back as an empty string, not as a null pointer.
    EXPECT_STREQ(out[2], "");
    void* pointers[2] = {&set, nullptr};
    ASSERT_EQ(Props().setPointerArray(set.Handle(), 7, 2, pointers), 0);
    void* back[2] = {};
    ASSERT_EQ(Props().getPointerArray(set.Handle(), 7, 2, back), 0);
    EXPECT_EQ(back[0], &set);
    EXPECT_EQ(back[1], nullptr);
}

// Eight threads append, overwrite and read one variable-count property at once; every read sees a
// whole value and the final count is every append.
TEST(PropertyConcurrencyTest, EightThreadsShareOneSet)
{
    CPluxPropertySet set;
    const PluxPropertySetHandle h = set.Handle();
    constexpr int kThreads = 8;
    constexpr int kAppends = 200;
    std::vector<std::thread> threads;
    std::atomic<int> badReads{0};
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it. The rest is
        // captured by reference, which holds since every thread is joined before these locals go
        // away.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kAppends; ++i) {
                Props().setInt(h, 3, -1, t);
                Props().setString(h, 4, 0, t % 2 ? "odd" : "even");
                const char* s = nullptr;
                // Each thread looks at its own string result, so an overwrite by another thread
                // cannot change the text between the two comparisons.
                if (Props().getString(h, 4, 0, &s) == 0 && std::string(s) != "odd" && std::string(s) != "even")
                    ++badReads;
                int32_t count = 0;
                Props().getCount(h, 3, &count);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    int32_t count = 0;
    Props().getCount(h, 3, &count);
    // 8 threads with 200 appends each make 1600. A lower count would mean that two appends took
    // the same index.
    EXPECT_EQ(count, kThreads * kAppends);
    EXPECT_EQ(badReads.load(), 0);
}

} // namespace

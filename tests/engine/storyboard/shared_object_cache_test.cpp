/*
 * Exercises a cache that shares objects by key and counts their uses. A user tries Acquire, makes
 * and adds an object on a miss, and later gives its use back with Put, which takes the object and
 * not the key. The objects are plain ints, and a destroy callback counts each one the cache
 * deletes, so the tests can compare objects made with objects destroyed. Refused calls are checked
 * through the text they write to stderr, and the last test runs the same cycle from eight threads.
 */
#include "engine/storyboard/nv_shared_object_cache.h"

#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using vantrel::test::CapturedStderr;

namespace {

// Objects are ints counted as they are destroyed.
struct SCounter
{
    // Atomic because the callback runs on whichever thread makes the last Put.
    std::atomic<int> destroyed{0};
    std::atomic<int> made{0};
    CNvSharedObjectCache::DestroyFunction Destroy()
    {
        // The callback keeps a pointer to this counter, so the counter has to outlive the cache;
        // the tests declare it first for that reason.
        return [this](void* object) {
            delete static_cast<int*>(object);
            ++destroyed;
        };
    }
    int* Make(int value)
    {
        ++made;
        return new int(value);
    }
};

TEST(SharedObjectCache, CountsUsesAndDestroysOnTheLastPut)
{
    SCounter counter;
    CNvSharedObjectCache cache(counter.Destroy());
    CapturedStderr err;
    EXPECT_EQ(cache.Acquire("a.xml"), nullptr);
    // A miss is an ordinary result and logs nothing.
    EXPECT_TRUE(err.Take().isEmpty());

    int* object = counter.Make(1);
    EXPECT_TRUE(cache.Add("a.xml", object));
    EXPECT_EQ(cache.Acquire("a.xml"), object);
    EXPECT_EQ(cache.Acquire("a.xml"), object);
    // Add counts as the first use, so with two Acquires there are three, and three Puts are
    // needed.
    EXPECT_EQ(cache.UseCount("a.xml"), 3);
    EXPECT_TRUE(cache.CheckInvariant());
    cache.Put(object);
    cache.Put(object);
    EXPECT_EQ(counter.destroyed, 0);
    cache.Put(object);
    EXPECT_EQ(counter.destroyed, 1);
    EXPECT_EQ(cache.EntryCount(), 0);
    EXPECT_TRUE(cache.CheckInvariant());
    // The object is already deleted, so the cache can go by its address alone and must report it
    // as unknown.
    cache.Put(object);
    EXPECT_TRUE(err.Take().contains("Invalid object!!!"));
}

struct SMessageCase
{
    const char* what;
    const char* message;
};

TEST(SharedObjectCache, RefusalsAreLogged)
{
    SCounter counter;
    CNvSharedObjectCache cache(counter.Destroy());
    int* first = counter.Make(1);
    int* second = counter.Make(2);
    ASSERT_TRUE(cache.Add("k", first));
    const SMessageCase cases[] = {
        {"null add", "Try to add a null object!"},
        {"same key", "Try to add an object whose key already existed!"},
        {"same object", "Try to add an object which already existed!"},
        {"null put", "Try to put null object!!!"},
        {"unknown put", "Invalid object!!!"},
    };
    for (const SMessageCase& c : cases) {
        SCOPED_TRACE(c.what);
        CapturedStderr err;
        // As a QString the name is compared by text; comparing the raw char pointers with the
        // literals would compare addresses.
        const QString what = c.what;
        if (what == "null add")
            EXPECT_FALSE(cache.Add("n", nullptr));
        else if (what == "same key")
            EXPECT_FALSE(cache.Add("k", second));
        else if (what == "same object")
            EXPECT_FALSE(cache.Add("other", first));
        else if (what == "null put")
            cache.Put(nullptr);
        else
            cache.Put(second);
        EXPECT_TRUE(err.Take().contains(c.message));
        EXPECT_TRUE(cache.CheckInvariant());
    }
    // The first object stays cached under its key; the refused one still belongs to the caller.
    EXPECT_EQ(cache.Acquire("k"), first);
    // The refused Adds did not touch the count: one use from the first Add and one from this
    // Acquire.
    EXPECT_EQ(cache.UseCount("k"), 2);
    delete second;
}

TEST(SharedObjectCache, DestructorReportsAndDestroysWhatIsStillHeld)
{
    SCounter counter;
    // Capturing starts before the inner scope, because the message appears when the cache is
    // destroyed at its end.
    CapturedStderr err;
    {
        CNvSharedObjectCache cache(counter.Destroy());
        cache.Add("a", counter.Make(1));
        cache.Add("b", counter.Make(2));
    }
    EXPECT_TRUE(err.Take().contains("2 object(s) have not been destroyed yet!!!"));
    EXPECT_EQ(counter.destroyed, 2);
}

// Eight users acquire, add and put one key set at once, as instances on different threads do;
// every object made is destroyed exactly once and the maps always mirror each other.
TEST(SharedObjectCache, ThreadsShareOneKeySet)
{
    SCounter counter;
    {
        CNvSharedObjectCache cache(counter.Destroy());
        const QStringList keys{"a.xml", "b.xml", "c.xml", "d.xml"};
        std::atomic<bool> broken{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 2000; ++i) {
                    // The offset t starts neighbouring threads on different keys, while all eight
                    // keep cycling through the same four.
                    const QString& key = keys.at((i + t) % keys.size());
                    void* object = cache.Acquire(key);
                    if (!object) {
                        int* made = counter.Make(i);
                        if (cache.Add(key, made)) {
                            object = made;
                        } else {
                            // Lost the race: the loser's copy is ours alone.
                            delete made;
                            // The cache did not delete this copy, so it is counted by hand to keep
                            // destroyed equal to made. The thread holds no use either, hence no
                            // Put.
                            ++counter.destroyed;
                            continue;
                        }
                    }
                    // Checked while other threads are working, on every 64th pass.
                    if ((i & 63) == 0 && !cache.CheckInvariant())
                        broken = true;
                    cache.Put(object);
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_FALSE(broken);
        EXPECT_TRUE(cache.CheckInvariant());
        EXPECT_EQ(cache.EntryCount(), 0);
    }
    EXPECT_GT(counter.made, 0);
    EXPECT_EQ(counter.destroyed, counter.made);
}

} // namespace

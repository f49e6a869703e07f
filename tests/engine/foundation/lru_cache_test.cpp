#include "engine/foundation/nv_lru_cache.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The names of the values closed, in order.
struct SClosed
{
    QStringList names;
};

using CCache = CNvLruCache<QString, std::shared_ptr<QString>>;

CCache::CloseFunction Recorder(SClosed* closed)
{
    return [closed](std::shared_ptr<QString>& value) {
        closed->names.append(value ? *value : QStringLiteral("?"));
    };
}

std::shared_ptr<QString> Value(const char* name)
{
    return std::make_shared<QString>(QString::fromLatin1(name));
}

QString Found(CCache& cache, const char* key)
{
    std::shared_ptr<QString>* value = cache.Find(QString::fromLatin1(key));
    return value && *value ? **value : QString();
}

} // namespace

// The least recently used goes first, a lookup counting as a use; each dropped value is closed
// once, before it is destroyed.
TEST(LruCache, DropsTheLeastRecentlyUsedAndClosesIt)
{
    SClosed closed;
    CCache cache(3, Recorder(&closed));
    std::weak_ptr<QString> a;
    {
        auto made = Value("a");
        a = made;
        cache.Insert("a", made);
    }
    cache.Insert("b", Value("b"));
    cache.Insert("c", Value("c"));
    EXPECT_EQ(Found(cache, "a"), "a") << "a is now the most recent";
    EXPECT_FALSE(a.expired());

    cache.Insert("d", Value("d"));
    EXPECT_EQ(closed.names, QStringList{"b"});
    EXPECT_EQ(cache.Find("b"), nullptr);
    EXPECT_EQ(cache.Size(), 3);

    EXPECT_EQ(Found(cache, "c"), "c");
    cache.Insert("e", Value("e"));
    cache.Insert("f", Value("f"));
    EXPECT_EQ(closed.names, (QStringList{"b", "a", "d"}));
    EXPECT_TRUE(a.expired()) << "a dropped value is not kept";
    EXPECT_EQ(Found(cache, "c"), "c");
    EXPECT_EQ(Found(cache, "e"), "e");
    EXPECT_EQ(Found(cache, "f"), "f");
}

// The value just put in is always there: the capacity is at least one, and putting a key in again
// replaces (and closes) its earlier value without dropping another key.
TEST(LruCache, InsertAlwaysKeepsTheNewValue)
{
    const struct
    {
        int32_t capacity;
        int32_t kept;
    } cases[] = {{-5, 1}, {0, 1}, {1, 1}, {2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capacity);
        SClosed closed;
        CCache cache(c.capacity, Recorder(&closed));
        EXPECT_EQ(cache.Capacity(), c.kept);
        EXPECT_EQ(*cache.Insert("x", Value("x1")), "x1");
        EXPECT_EQ(*cache.Insert("y", Value("y")), "y");
        EXPECT_EQ(*cache.Insert("x", Value("x2")), "x2");
        EXPECT_EQ(Found(cache, "x"), "x2");
        EXPECT_EQ(cache.Size(), c.kept);
        EXPECT_EQ(closed.names, c.kept == 1 ? (QStringList{"x1", "y"}) : (QStringList{"x1"}));
        EXPECT_EQ(Found(cache, "y"), c.kept == 1 ? QString() : QStringLiteral("y"));
    }
}

// Clearing closes every value, the most recently used first, and leaves the cache usable; a cache
// without a close function just lets its values go; destruction clears.
TEST(LruCache, ClearAndDestructionCloseEveryValue)
{
    SClosed closed;
    {
        CCache cache(4, Recorder(&closed));
        cache.Insert("a", Value("a"));
        cache.Insert("b", Value("b"));
        cache.Insert("c", Value("c"));
        Found(cache, "a");
        cache.Clear();
        EXPECT_EQ(closed.names, (QStringList{"a", "c", "b"}));
        EXPECT_EQ(cache.Size(), 0);
        EXPECT_EQ(cache.Find("a"), nullptr);
        cache.Insert("d", Value("d"));
        EXPECT_EQ(Found(cache, "d"), "d");
    }
    EXPECT_EQ(closed.names, (QStringList{"a", "c", "b", "d"}));

    std::weak_ptr<QString> held;
    {
        CCache plain(1);
        auto made = Value("p");
        held = made;
        plain.Insert("p", made);
        made.reset();
        plain.Insert("q", Value("q"));
        EXPECT_TRUE(held.expired());
    }
}

namespace {

QStringList Keys(const CCache& cache)
{
    QStringList keys;
    cache.ForEach([&](const QString& key, const std::shared_ptr<QString>&) { keys.append(key); });
    return keys;
}

} // namespace

// Looking a value up with Peek, or walking the entries, is no use: the order stays as it was and the
// least recently used is still dropped first.
TEST(LruCache, PeekAndForEachLeaveTheOrderAlone)
{
    SClosed closed;
    CCache cache(3, Recorder(&closed));
    cache.Insert("a", Value("a"));
    cache.Insert("b", Value("b"));
    cache.Insert("c", Value("c"));
    ASSERT_NE(cache.Peek("a"), nullptr);
    EXPECT_EQ(**cache.Peek("a"), "a");
    EXPECT_EQ(cache.Peek("z"), nullptr);
    const CCache& constant = cache;
    ASSERT_NE(constant.Peek("b"), nullptr);
    EXPECT_EQ(Keys(cache), (QStringList{"c", "b", "a"}));
    cache.Insert("d", Value("d"));
    EXPECT_EQ(closed.names, QStringList{"a"});
    EXPECT_EQ(Keys(cache), (QStringList{"d", "c", "b"}));
}

// Dropping by a test takes the least recently used values it accepts first, up to the count (all of
// them for a negative count), closes each and leaves the refused ones in their places.
TEST(LruCache, DropLeastRecentlyUsedSkipsTheValuesRefused)
{
    const struct
    {
        int32_t count;
        int32_t dropped;
        QStringList closed;
        QStringList kept;
    } cases[] = {
        {0, 0, {}, {"e", "d", "c", "b", "a"}}, {1, 1, {"b"}, {"e", "d", "c", "a"}},
        {2, 2, {"b", "d"}, {"e", "c", "a"}},   {-1, 2, {"b", "d"}, {"e", "c", "a"}},
        {9, 2, {"b", "d"}, {"e", "c", "a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        SClosed closed;
        CCache cache(5, Recorder(&closed));
        for (const char* key : {"a", "b", "c", "d", "e"})
            cache.Insert(key, Value(key));
        // Only b and d may go: a, c and e are refused.
        const int32_t dropped = cache.DropLeastRecentlyUsed(
            c.count, [](const std::shared_ptr<QString>& value) { return *value == "b" || *value == "d"; });
        EXPECT_EQ(dropped, c.dropped);
        EXPECT_EQ(closed.names, c.closed);
        EXPECT_EQ(Keys(cache), c.kept);
        EXPECT_EQ(cache.Size(), c.kept.size());
        for (const QString& gone : c.closed)
            EXPECT_EQ(cache.Peek(gone), nullptr) << gone.toStdString();
    }
}

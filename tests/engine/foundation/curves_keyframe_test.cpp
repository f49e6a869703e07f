// Keyframe curve lists: ordering and the index under random edits, handle clamping, evaluation
// with and without extrapolation, segment search, splitting and the text form.

#include "engine/foundation/nv_keyframe_curve.h"
#include "engine/foundation/nv_log.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

using vantrel::test::CapturedStderr;

namespace {

// Lists are made and released through static functions of the class, so the smart pointer has to
// call Destroy and not plain delete. Each list that Create, SplitAt or the parser hands to a test
// is wrapped in a ListPtr, which also frees it when an ASSERT leaves the test early.
struct ListDeleter
{
    void operator()(CNvKeyframeCurveList* list) const { CNvKeyframeCurveList::Destroy(list); }
};
using ListPtr = std::unique_ptr<CNvKeyframeCurveList, ListDeleter>;

// Handles are given as absolute positions, not as offsets from the key. The returned pointer
// refers to a key held by the list; tests keep it to identify that key later and must not use it
// once the key is removed.
SNvKeyframeCurveKey* Add(CNvKeyframeCurveList* list, double x, double y, double inX, double inY, double outX,
                         double outY)
{
    const double p[2] = {x, y}, in[2] = {inX, inY}, out[2] = {outX, outY};
    return CNvKeyframeCurveList::AddKey(list, p, in, out);
}

// A key with handles a third of the way towards its neighbours at the same y (flat tangents).
SNvKeyframeCurveKey* AddFlat(CNvKeyframeCurveList* list, double x, double y, double reach = 0.3)
{
    // For x = 1 and y = 10 the default reach puts the handles at (0.7, 10) and (1.3, 10). The
    // reach isn't limited here, so keys closer together than it rely on the list's own clamping.
    return Add(list, x, y, x - reach, y, x + reach, y);
}

// Walks the links from First, so the result shows list order and repeats an x once for each key of
// an equal-x run.
std::vector<double> Xs(const CNvKeyframeCurveList* list)
{
    std::vector<double> xs;
    for (auto* k = CNvKeyframeCurveList::First(list); k; k = CNvKeyframeCurveList::Next(list, k))
        xs.push_back(k->x);
    return xs;
}

// The failure value follows the return type: a null pointer for keys and segments, 0 for counts
// and curve values, -1 for status codes and false for the split.
TEST(CurvesKeyframeList, NullListsFailSoftly)
{
    double p[2] = {0, 0};
    SNvKeyframeCurveKeyData data;
    EXPECT_EQ(CNvKeyframeCurveList::AddKey(nullptr, p, p, p), nullptr);
    EXPECT_EQ(CNvKeyframeCurveList::GetKeyCount(nullptr), 0);
    EXPECT_EQ(CNvKeyframeCurveList::ValueAt(nullptr, 1), 0);
    EXPECT_EQ(CNvKeyframeCurveList::FindSegment(nullptr, 1), nullptr);
    EXPECT_EQ(CNvKeyframeCurveList::GetKeyData(nullptr, nullptr, &data), -1);
    EXPECT_EQ(CNvKeyframeCurveList::CopyKeys(nullptr, nullptr), -1);
    EXPECT_EQ(CNvKeyframeCurveList::RemoveKey(nullptr, nullptr), nullptr);
    EXPECT_EQ(CNvKeyframeCurveList::SetKeyControlPoints(nullptr, nullptr, p, false, p, false), -1);
    CNvKeyframeCurveList::Destroy(nullptr);
    ListPtr list(CNvKeyframeCurveList::Create());
    // A missing handle point makes AddKey refuse the whole key. The list has to stay empty here,
    // because the last check expects exactly one key.
    EXPECT_EQ(CNvKeyframeCurveList::AddKey(list.get(), p, nullptr, p), nullptr);
    SNvKeyframeCurveKey* key = AddFlat(list.get(), 0, 0);
    // Leaving out both handles is an error, while leaving out just one is allowed, as
    // SetKeyControlPointsKeepY shows.
    EXPECT_EQ(CNvKeyframeCurveList::SetKeyControlPoints(list.get(), key, nullptr, false, nullptr, false), -1);
    CNvKeyframeCurveList* a = nullptr;
    EXPECT_FALSE(CNvKeyframeCurveList::SplitAt(list.get(), 0, &a, nullptr));
    EXPECT_EQ(CNvKeyframeCurveList::Evaluate(list.get(), 5, true), 0); // one key: its y
}

TEST(CurvesKeyframeList, KeysStayOrderedWithEqualXRuns)
{
    ListPtr list(CNvKeyframeCurveList::Create());
    SNvKeyframeCurveKey* one = AddFlat(list.get(), 1, 10);
    AddFlat(list.get(), 0, 0);
    AddFlat(list.get(), 2, 20);
    // The second key at x = 1 has to go behind the existing one, so insertion order decides the
    // order inside a run and lookups keep returning the earlier key.
    SNvKeyframeCurveKey* secondOne = AddFlat(list.get(), 1, 15);
    EXPECT_EQ(Xs(list.get()), (std::vector<double>{0, 1, 1, 2}));
    EXPECT_EQ(CNvKeyframeCurveList::Next(list.get(), one), secondOne);
    EXPECT_TRUE(CNvKeyframeCurveList::IsConsistent(list.get()));
    EXPECT_EQ(CNvKeyframeCurveList::Evaluate(list.get(), 1, false), 10); // the first of the run
    EXPECT_EQ(CNvKeyframeCurveList::FindKeyAt(list.get(), 1), one);

    // Removing the first of the run leaves the second findable.
    EXPECT_EQ(CNvKeyframeCurveList::RemoveKey(list.get(), one), secondOne);
    EXPECT_TRUE(CNvKeyframeCurveList::IsConsistent(list.get()));
    EXPECT_EQ(CNvKeyframeCurveList::Evaluate(list.get(), 1, false), 15);
    double t = -1;
    // The interior key at x = 1 belongs to two segments. The search picks the one that ends there,
    // so it returns the start key at x = 0 with t = 1, not the key at 1 with t = 0.
    EXPECT_EQ(CNvKeyframeCurveList::FindSegment(list.get(), 1, &t), CNvKeyframeCurveList::First(list.get()));
    EXPECT_EQ(t, 1);
    EXPECT_EQ(CNvKeyframeCurveList::LowerBound(list.get(), 0.5), secondOne);
}

// The invariant checker after every edit of long random add/remove sequences.
TEST(CurvesKeyframeList, RandomEditsKeepTheIndexConsistent)
{
    // The fixed seed makes a failing sequence repeatable, so the step number in the failure
    // message can be used to find the edit again.
    std::mt19937 rng(77);
    ListPtr list(CNvKeyframeCurveList::Create());
    // Mirrors the list's content in insertion order, not in x order. Holding raw pointers over
    // thousands of edits requires that a key keeps its address while other keys come and go.
    std::vector<SNvKeyframeCurveKey*> keys;
    for (int step = 0; step < 4000; ++step) {
        // Draws 0 to 5 out of 0 to 9 add a key, so about 60% of the steps add and 40% remove. The
        // list gains roughly 0.2 keys a step and ends near 800 keys on at most 61 positions, which
        // gives long runs of equal x. An empty list forces an add, since there is nothing to
        // remove.
        const bool add = keys.empty() || std::uniform_int_distribution<int>(0, 9)(rng) < 6;
        if (add) {
            // Few distinct positions, so runs of equal x are common.
            const double x = std::uniform_int_distribution<int>(0, 60)(rng) * 0.5;
            keys.push_back(AddFlat(list.get(), x, x * 2));
        } else {
            const size_t i = std::uniform_int_distribution<size_t>(0, keys.size() - 1)(rng);
            CNvKeyframeCurveList::RemoveKey(list.get(), keys[i]);
            // The pointer is dropped from the mirror straight after the removal, so a later step
            // can't pick a removed key.
            keys.erase(keys.begin() + long(i));
        }
        // ASSERT stops at the first broken step; carrying on would edit a damaged list and hide
        // which edit caused it.
        ASSERT_TRUE(CNvKeyframeCurveList::IsConsistent(list.get())) << "after step " << step;
        ASSERT_EQ(CNvKeyframeCurveList::GetKeyCount(list.get()), int(keys.size()));
        if (step % 97 == 0 && !keys.empty()) {
            // The lower bound agrees with a linear walk.
            const double probe = std::uniform_real_distribution<double>(-1, 31)(rng);
            SNvKeyframeCurveKey* expected = nullptr;
            for (auto* k = CNvKeyframeCurveList::First(list.get()); k; k = k->next) {
                if (k->x >= probe) {
                    expected = k;
                    break;
                }
            }
            ASSERT_EQ(CNvKeyframeCurveList::LowerBound(list.get(), probe), expected);
        }
    }
    // The pointers left in the mirror must not be followed after this call.
    CNvKeyframeCurveList::Clear(list.get());
    EXPECT_EQ(CNvKeyframeCurveList::GetKeyCount(list.get()), 0);
    EXPECT_TRUE(CNvKeyframeCurveList::IsConsistent(list.get()));
}

TEST(CurvesKeyframeList, HandlesAreClampedAgainstNeighbours)
{
    ListPtr list(CNvKeyframeCurveList::Create());
    // The out-handle reaches past the next key: shortened to end at its x, slope kept.
    SNvKeyframeCurveKey* a = Add(list.get(), 0, 0, -1, 0, 4, 8);
    SNvKeyframeCurveKey* b = Add(list.get(), 2, 2, 3, 5, 2.5, 2); // in-handle right of the key
    SNvKeyframeCurveKeyData da, db;
    CNvKeyframeCurveList::GetKeyData(list.get(), a, &da);
    CNvKeyframeCurveList::GetKeyData(list.get(), b, &db);
    EXPECT_EQ(da.outX, 4); // raw handles are kept as given
    // The next key is at x = 2 and the raw handle runs from (0, 0) to (4, 8). Scaling by (2 - 0) /
    // (4 - 0) = 0.5 gives (2, 4), which keeps the slope of 2.
    EXPECT_EQ(da.effectiveOutX, 2);
    EXPECT_EQ(da.effectiveOutY, 4);
    EXPECT_EQ(da.effectiveInX, -1); // the first key's in-handle is never clamped
    EXPECT_EQ(db.effectiveInX, 2);  // collapsed onto the key
    EXPECT_EQ(db.effectiveInY, 2);
    EXPECT_EQ(db.effectiveOutX, 2.5); // the last key's out-handle is never clamped

    // Removing the neighbour releases the clamp.
    CNvKeyframeCurveList::RemoveKey(list.get(), b);
    // With its neighbour gone this key is the last one, and its out-handle returns to (4, 8). That
    // works only because clamping writes to the effective fields and leaves the raw ones alone.
    CNvKeyframeCurveList::GetKeyData(list.get(), a, &da);
    EXPECT_EQ(da.effectiveOutX, 4);
    EXPECT_EQ(da.effectiveOutY, 8);

    // A key whose in-handle lies right of it evaluates as if the handle sat on the key.
    ListPtr collapsed(CNvKeyframeCurveList::Create());
    Add(collapsed.get(), 0, 0, 0, 0, 1, 0);
    // The in-handle (5, 9) is right of the key at x = 3 and collapses to (3, 3), the position the
    // other list is given directly. Both lists must then give the same values.
    Add(collapsed.get(), 3, 3, 5, 9, 3, 3);
    ListPtr onKey(CNvKeyframeCurveList::Create());
    Add(onKey.get(), 0, 0, 0, 0, 1, 0);
    Add(onKey.get(), 3, 3, 3, 3, 3, 3);
    for (double x : {0.5, 1.5, 2.9})
        EXPECT_DOUBLE_EQ(CNvKeyframeCurveList::ValueAt(collapsed.get(), x), CNvKeyframeCurveList::ValueAt(onKey.get(), x));
}

// The flag after each handle selects how it is clamped. With true only x moves and y stays; with
// false the handle is shortened along its direction, so y changes too.
TEST(CurvesKeyframeList, SetKeyControlPointsKeepY)
{
    ListPtr list(CNvKeyframeCurveList::Create());
    AddFlat(list.get(), 0, 0);
    SNvKeyframeCurveKey* mid = AddFlat(list.get(), 1, 1);
    AddFlat(list.get(), 2, 0);
    const double in[2] = {-1, 3};
    const double out[2] = {0.5, 7}; // left of the key: collapses
    // The neighbours are at x = 0 and x = 2. The in-handle (-1, 3) becomes (0, 3), and the
    // out-handle (0.5, 7) becomes (1, 7), where a collapse without the flag would also have pulled
    // y to the key's 1.
    ASSERT_EQ(CNvKeyframeCurveList::SetKeyControlPoints(list.get(), mid, in, true, out, true), 0);
    SNvKeyframeCurveKeyData d;
    CNvKeyframeCurveList::GetKeyData(list.get(), mid, &d);
    EXPECT_EQ(d.effectiveInX, 0);
    EXPECT_EQ(d.effectiveInY, 3); // x clamped, y kept
    EXPECT_EQ(d.effectiveOutX, 1);
    EXPECT_EQ(d.effectiveOutY, 7);
    // A null point leaves that handle alone, including its clamping mode: the out-handle's y is
    // still 7 afterwards.
    ASSERT_EQ(CNvKeyframeCurveList::SetKeyControlPoints(list.get(), mid, in, false, nullptr, false), 0);
    CNvKeyframeCurveList::GetKeyData(list.get(), mid, &d);
    EXPECT_EQ(d.effectiveInX, 0);
    EXPECT_EQ(d.effectiveInY, 2); // direction kept: 1 + (3 − 1)·(1 − 0)/(1 − (−1))
    EXPECT_EQ(d.effectiveOutY, 7); // untouched
}

TEST(CurvesKeyframeList, EvaluateAndExtrapolate)
{
    ListPtr list(CNvKeyframeCurveList::Create());
    // Linear handles: the curve is the straight line y = 2x between the keys.
    Add(list.get(), 0, 0, -1, -2, 1, 2);
    Add(list.get(), 3, 6, 2, 4, 4, 8);
    EXPECT_NEAR(CNvKeyframeCurveList::Evaluate(list.get(), 1.2, false), 2.4, 1e-9);
    // Without extrapolation, positions outside the keys give the y of the nearest end key.
    EXPECT_EQ(CNvKeyframeCurveList::Evaluate(list.get(), -2, false), 0);
    EXPECT_DOUBLE_EQ(CNvKeyframeCurveList::Evaluate(list.get(), -2, true), -4); // along the out-handle
    EXPECT_EQ(CNvKeyframeCurveList::Evaluate(list.get(), 5, false), 6);
    // The in-handle (2, 4) and the key (3, 6) give a slope of 2, so two units past the key the
    // value is 6 + 2 * 2 = 10.
    EXPECT_DOUBLE_EQ(CNvKeyframeCurveList::Evaluate(list.get(), 5, true), 10); // along the in-handle
    // NaN fails every ordered comparison, so it fits neither before, between nor after the keys;
    // the result must still be a finite number.
    EXPECT_TRUE(std::isfinite(CNvKeyframeCurveList::Evaluate(list.get(), NAN, true)));

    // Handles on their keys give flat extrapolation.
    ListPtr flat(CNvKeyframeCurveList::Create());
    Add(flat.get(), 0, 1, 0, 1, 0, 1);
    Add(flat.get(), 1, 2, 1, 2, 1, 2);
    EXPECT_EQ(CNvKeyframeCurveList::Evaluate(flat.get(), -5, true), 1);
    EXPECT_EQ(CNvKeyframeCurveList::Evaluate(flat.get(), 5, true), 2);

    // A vertical handle (same x as its key, other y) has no slope: the key's value, never inf/NaN.
    ListPtr vertical(CNvKeyframeCurveList::Create());
    // The handle differs from its key by 0 in x and 4 in y, so dividing for a slope would give
    // infinity. The second key has the same case with its in-handle.
    Add(vertical.get(), 0, 1, 0, 0, 0, 5);
    Add(vertical.get(), 1, 2, 1, -3, 1, 2);
    EXPECT_EQ(CNvKeyframeCurveList::Evaluate(vertical.get(), -5, true), 1);
    EXPECT_EQ(CNvKeyframeCurveList::Evaluate(vertical.get(), 5, true), 2);
}

TEST(CurvesKeyframeList, FindSegment)
{
    ListPtr list(CNvKeyframeCurveList::Create());
    SNvKeyframeCurveKey* a = AddFlat(list.get(), 0, 0);
    SNvKeyframeCurveKey* b = AddFlat(list.get(), 1, 1);
    AddFlat(list.get(), 2, 0);
    double t = -1;
    EXPECT_EQ(CNvKeyframeCurveList::FindSegment(list.get(), 0, &t), a);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(CNvKeyframeCurveList::FindSegment(list.get(), 1, &t), a); // ends at the interior key
    EXPECT_EQ(t, 1);
    EXPECT_EQ(CNvKeyframeCurveList::FindSegment(list.get(), 1.5, &t), b);
    // The x control points are 1, 1.3, 1.7 and 2, so x(0.5) = (1 + 3.9 + 5.1 + 2) / 8 = 1.5.
    EXPECT_NEAR(t, 0.5, 1e-9); // symmetric handles
    // The range is closed at both end keys but has no tolerance beyond them. The t output may be
    // left out.
    EXPECT_EQ(CNvKeyframeCurveList::FindSegment(list.get(), 2.0001), nullptr);
    EXPECT_EQ(CNvKeyframeCurveList::FindSegment(list.get(), -0.0001), nullptr);
    EXPECT_EQ(CNvKeyframeCurveList::FindSegment(list.get(), NAN), nullptr);
}

// Evaluates both halves against the source on a grid.
void ExpectSplitFollowsSource(const CNvKeyframeCurveList* source, const CNvKeyframeCurveList* left,
                              const CNvKeyframeCurveList* right, double at)
{
    const double x0 = CNvKeyframeCurveList::First(source)->x;
    const double x1 = CNvKeyframeCurveList::Last(source)->x;
    for (int i = 0; i <= 100; ++i) {
        const double x = x0 + (x1 - x0) * i / 100.0;
        // Both halves have a key at the split position; the grid point that falls on it is checked
        // against the left half.
        const CNvKeyframeCurveList* half = x <= at ? left : right;
        EXPECT_NEAR(CNvKeyframeCurveList::ValueAt(half, x), CNvKeyframeCurveList::ValueAt(source, x), 1e-6)
            << "at x " << x;
    }
}

TEST(CurvesKeyframeList, SplitInsideASegment)
{
    ListPtr list(CNvKeyframeCurveList::Create());
    Add(list.get(), 0, 0, -0.5, 0, 0.8, 3);
    Add(list.get(), 2, 1, 1.2, -1, 2.5, 1);
    Add(list.get(), 4, 5, 3.5, 5, 4.5, 5);
    CNvKeyframeCurveList* left = nullptr;
    CNvKeyframeCurveList* right = nullptr;
    ASSERT_TRUE(CNvKeyframeCurveList::SplitAt(list.get(), 1.3, &left, &right));
    // The two new lists belong to the caller, so they are wrapped before any later check can leave
    // the test.
    ListPtr l(left), r(right);
    // The cut at 1.3 lies in the first segment and adds a key there to both halves: 0 and 1.3 on
    // the left, 1.3, 2 and 4 on the right.
    EXPECT_EQ(CNvKeyframeCurveList::GetKeyCount(l.get()), 2);
    EXPECT_EQ(CNvKeyframeCurveList::GetKeyCount(r.get()), 3);
    EXPECT_DOUBLE_EQ(CNvKeyframeCurveList::Last(l.get())->x, 1.3);
    EXPECT_DOUBLE_EQ(CNvKeyframeCurveList::First(r.get())->x, 1.3);
    EXPECT_NEAR(CNvKeyframeCurveList::Last(l.get())->y, CNvKeyframeCurveList::ValueAt(list.get(), 1.3), 1e-9);
    ExpectSplitFollowsSource(list.get(), l.get(), r.get(), 1.3);
    EXPECT_EQ(CNvKeyframeCurveList::GetKeyCount(list.get()), 3); // the source is unchanged
}

TEST(CurvesKeyframeList, SplitOnAKeyAndRefusals)
{
    ListPtr list(CNvKeyframeCurveList::Create());
    AddFlat(list.get(), 0, 0);
    AddFlat(list.get(), 2, 1);
    AddFlat(list.get(), 4, 5);
    CNvKeyframeCurveList* left = nullptr;
    CNvKeyframeCurveList* right = nullptr;
    ASSERT_TRUE(CNvKeyframeCurveList::SplitAt(list.get(), 2, &left, &right));
    ListPtr l(left), r(right);
    // Cutting on an existing key creates no new position; the key at 2 is simply present in both
    // halves.
    EXPECT_EQ(Xs(l.get()), (std::vector<double>{0, 2}));
    EXPECT_EQ(Xs(r.get()), (std::vector<double>{2, 4}));
    ExpectSplitFollowsSource(list.get(), l.get(), r.get(), 2);

    // A cut at an end key would leave one half with just that key, so it is refused, as is a list
    // with a single key. The two raw pointers still refer to lists owned by l and r, so they must
    // not be wrapped again.
    EXPECT_FALSE(CNvKeyframeCurveList::SplitAt(list.get(), 0, &left, &right));
    EXPECT_FALSE(CNvKeyframeCurveList::SplitAt(list.get(), 4, &left, &right));
    EXPECT_FALSE(CNvKeyframeCurveList::SplitAt(list.get(), NAN, &left, &right));
    ListPtr single(CNvKeyframeCurveList::Create());
    AddFlat(single.get(), 1, 1);
    EXPECT_FALSE(CNvKeyframeCurveList::SplitAt(single.get(), 1, &left, &right));
}

TEST(CurvesKeyframeList, CopyKeysCopiesRawHandles)
{
    ListPtr list(CNvKeyframeCurveList::Create());
    Add(list.get(), 0, 0, -1, 0, 9, 9);
    Add(list.get(), 1, 1, 0.5, 1, 1.5, 1);
    ListPtr copy(CNvKeyframeCurveList::Create());
    // This key must disappear: copying replaces the destination's content and doesn't merge into
    // it.
    AddFlat(copy.get(), 7, 7);
    ASSERT_EQ(CNvKeyframeCurveList::CopyKeys(list.get(), copy.get()), 0);
    EXPECT_EQ(Xs(copy.get()), (std::vector<double>{0, 1}));
    EXPECT_EQ(CNvKeyframeCurveList::First(copy.get())->outX, 9);
    // The raw out-handle x of 9 is copied unchanged, and the copy clamps it again to its own next
    // key at x = 1.
    EXPECT_EQ(CNvKeyframeCurveList::First(copy.get())->effectiveOutX, 1);
}

TEST(CurvesKeyframeText, ParsesKeysAndRoundTrips)
{
    // Three pairs make one key, in the order key, in-handle, out-handle, so these six pairs give
    // two keys.
    ListPtr list(NvParseKeyframeCurveText(QStringLiteral("(0,1)(0,1)(0.5,1)(1,2)(0.5,2)(1,2)")));
    ASSERT_TRUE(list);
    EXPECT_EQ(CNvKeyframeCurveList::GetKeyCount(list.get()), 2);
    EXPECT_DOUBLE_EQ(CNvKeyframeCurveList::Last(list.get())->y, 2);

    // Text between the pairs is skipped without disturbing the grouping into threes.
    ListPtr preset(NvParseKeyframeCurveText(
        QStringLiteral("(0.0,0.9)(-0.03,0.9)(0.03,0.9) junk (0.1,0.9)(0.07,0.9)(0.23,0.9)")));
    ASSERT_TRUE(preset);
    EXPECT_EQ(CNvKeyframeCurveList::GetKeyCount(preset.get()), 2);
    EXPECT_DOUBLE_EQ(CNvKeyframeCurveList::First(preset.get())->inX, -0.03);

    // Printing the keys in the same form and parsing again gives the same curve.
    QString text;
    for (auto* k = CNvKeyframeCurveList::First(list.get()); k; k = k->next) {
        // 17 significant digits are enough to restore a double exactly. The raw handles are
        // printed, and the parsed list works out the effective ones again.
        text += QStringLiteral("(%1,%2)(%3,%4)(%5,%6)")
                    .arg(k->x, 0, 'g', 17)
                    .arg(k->y, 0, 'g', 17)
                    .arg(k->inX, 0, 'g', 17)
                    .arg(k->inY, 0, 'g', 17)
                    .arg(k->outX, 0, 'g', 17)
                    .arg(k->outY, 0, 'g', 17);
    }
    ListPtr again(NvParseKeyframeCurveText(text));
    ASSERT_TRUE(again);
    SNvKeyframeCurveKeyData a, b;
    const SNvKeyframeCurveKey* ka = CNvKeyframeCurveList::First(list.get());
    const SNvKeyframeCurveKey* kb = CNvKeyframeCurveList::First(again.get());
    for (; ka && kb; ka = ka->next, kb = kb->next) {
        CNvKeyframeCurveList::GetKeyData(list.get(), ka, &a);
        CNvKeyframeCurveList::GetKeyData(again.get(), kb, &b);
        // Comparing bytes is stricter than comparing values, since it also tells 0 from -0. It
        // needs a struct without padding, whose bytes could differ at random.
        EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
    }
    // The loop ends with the shorter list, so both pointers must be null here to prove equal
    // lengths.
    EXPECT_FALSE(ka || kb);
}

// One case: the input, the number of keys that must survive, and the exact text expected on
// stderr. An empty log means the parser has to stay silent.
struct BadText
{
    const char* text;
    int keys;
    const char* log;
};

class CurvesKeyframeBadText : public ::testing::TestWithParam<BadText>
{
};

TEST_P(CurvesKeyframeBadText, WarnsAndKeepsWhatParsed)
{
    const BadText& c = GetParam();
    // Capturing has to start before the parse, or the warnings would be missed.
    CapturedStderr captured;
    ListPtr list(NvParseKeyframeCurveText(QString::fromUtf8(c.text)));
    // Bad text still gives a list, possibly an empty one; only empty text gives null.
    ASSERT_TRUE(list);
    EXPECT_EQ(CNvKeyframeCurveList::GetKeyCount(list.get()), c.keys);
    EXPECT_EQ(captured.Take(), QByteArray(c.log));
    EXPECT_TRUE(CNvKeyframeCurveList::IsConsistent(list.get()));
}

// Invalid pairs are dropped before the rest is grouped into threes. Four pairs with one bad leave
// three, hence one key and one warning for each bad pair. Two valid pairs can't form a key, so
// they give the count warning and no keys, while zero pairs pass silently because 0 is a multiple
// of 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, CurvesKeyframeBadText,
    ::testing::Values(
        BadText{"(0,1)(0,1)", 0, "Coordinates count is not multiple of 3!\n"},
        BadText{"(0,1)(0;1)(0,1)(0,1)", 1, "Invalid coordinates!\n"},
        BadText{"(0,1)(0,1,2)(0,1)(0,1)", 1, "Invalid coordinates!\n"},
        BadText{"(0,1)(nan,1)(0,1)(0,1)", 1, "Invalid coordinates!\n"},
        BadText{"(inf,1)(0,-inf)(0,1)(0,1)(0,1)", 1, "Invalid coordinates!\nInvalid coordinates!\n"},
        BadText{"(0,1e999)(0,1)(0,1)(0,1)", 1, "Invalid coordinates!\n"},
        BadText{"(a,b)(0,1)(0,1)", 1, ""}, // not numbers: read as 0
        BadText{"(0,1)(0,1)(0,1)(1,1", 1, ""}, // an unclosed parenthesis ends the text
        BadText{"no pairs at all", 0, ""}));

TEST(CurvesKeyframeText, EmptyTextGivesNoList)
{
    EXPECT_EQ(NvParseKeyframeCurveText(QString()), nullptr);
}

} // namespace

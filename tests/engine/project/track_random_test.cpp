// Random edit sequences on a project timeline: after every edit the model check passes, a refused
// edit leaves the model's dump unchanged, and where a plain interval list predicts the result
// (ripple insertion and removal, move by index, split) the track matches it. Fixed seeds run in the
// suite; VANTREL_EDIT_SEED=<n> (or "random") replays or tries another one. The seed is printed.

#include "tests/engine/project/test_track_support.h"

#include <QByteArray>

#include <random>

using namespace vantrel::test;

namespace {

struct SRandomCase
{
    uint64_t seed;
    int32_t videoTracks;
    int32_t audioTracks;
    int32_t contextFlags;
    int32_t edits;
};

class TrackRandomTest : public TrackTest, public ::testing::WithParamInterface<SRandomCase>
{
};

uint64_t SeedFromEnvironment(uint64_t fallback)
{
    const QByteArray value = qgetenv("VANTREL_EDIT_SEED");
    if (value.isEmpty())
        return fallback;
    if (value == "random")
        return std::random_device()() | (uint64_t(std::random_device()()) << 32);
    return value.toULongLong();
}

TEST_P(TrackRandomTest, EveryEditKeepsTheModelConsistent)
{
    const SRandomCase c = GetParam();
    const uint64_t seed = SeedFromEnvironment(c.seed);
    std::printf("edit sequence seed %llu\n", static_cast<unsigned long long>(seed));
    media.creationFlags = c.contextFlags;
    MakeTracks(c.videoTracks, c.audioTracks);
    std::mt19937_64 random(seed);
    const std::function<uint64_t()> next = [&] { return random(); };
    int accepted = 0;
    for (int32_t step = 0; step < c.edits; ++step) {
        const QString before = DumpTimeline(timeline.Get());
        const SEditResult edit = ApplyRandomEdit(timeline.Get(), next);
        const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " +
                                  edit.description.toStdString();
        CNvString error;
        ASSERT_TRUE(NvCheckTimelineConsistency(timeline.Get(), &error))
            << where << "\n"
            << error.toStdString() << "\nbefore:\n"
            << before.toStdString() << "after:\n"
            << DumpTimeline(timeline.Get()).toStdString();
        if (!edit.accepted) {
            ASSERT_EQ(DumpTimeline(timeline.Get()).toStdString(), before.toStdString()) << where;
        } else {
            ++accepted;
        }
        if (edit.predicted) {
            ASSERT_EQ(Intervals(edit.track), edit.expected) << where << "\nbefore:\n" << before.toStdString();
        }
    }
    // Both kinds of outcome happened.
    EXPECT_GT(accepted, c.edits / 10);
    EXPECT_LT(accepted, c.edits);
}

INSTANTIATE_TEST_SUITE_P(FixedSeeds, TrackRandomTest,
                         ::testing::Values(SRandomCase{1, 1, 1, 0, 3000}, SRandomCase{2, 2, 1, 0, 3000},
                                           SRandomCase{3, 1, 2, 0x20000, 3000}, SRandomCase{4, 3, 2, 0, 2000},
                                           SRandomCase{5, 1, 0, 0x20004, 2000}));

} // namespace

// Edit sequences from arbitrary bytes: the first byte picks the number of video and audio tracks,
// the rest drives one edit after another (insertions, placements, removals, splits, range clears,
// moves, trims, speeds, curves, transitions) on synthetic media. After every edit the model check
// must pass, and an edit that was refused must have left the model's dump unchanged.

#include "engine/foundation/nv_log.h"
#include "engine/project/nv_proj_context.h"
#include "engine/project/nv_timeline_consistency.h"
#include "tests/engine/project/track_edit_driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace vantrel::test;

namespace {

struct SFuzzWorld
{
    SFuzzWorld()
    {
        // Refused edits log a line each; thousands per second would only slow the search.
        NvSetLogLevel(0);
        NvSetProjStreamingHost(&host);
        NvSetAppFxCatalogue(&catalogue);
        context = std::make_unique<CNvProjContext>(reinterpret_cast<CNvStreamingContext*>(&streamingContext));
    }
    CSyntheticMediaHost host;
    CEditDriverCatalogue catalogue;
    int streamingContext = 0;
    std::unique_ptr<CNvProjContext> context;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SFuzzWorld world;
    if (size < 2)
        return 0;
    world.host.creationFlags = (data[0] & 0x80) ? 0x20000 : 0;
    CNvProjTimeline* raw = nullptr;
    if (!world.context->CreateTimeline({1280, 720, 1, 1, 1, 1, 0}, {25, 1}, {44100, 3, 2}, nullptr, &raw,
                                       data[0] & 1))
        return 0;
    CNvComPtr<CNvProjTimeline> timeline = CNvComPtr<CNvProjTimeline>::Adopt(raw);
    for (int i = 0; i <= (data[0] >> 1) % 3; ++i)
        timeline->AppendVideoTrack(nullptr);
    for (int i = 0; i < (data[0] >> 3) % 3; ++i)
        timeline->AppendAudioTrack(nullptr);

    size_t offset = 1;
    // Numbers of up to two bytes: enough for every choice the driver makes, and small inputs reach
    // many edits.
    const std::function<uint64_t()> next = [&]() -> uint64_t {
        uint64_t value = 0;
        for (int i = 0; i < 2 && offset < size; ++i)
            value = (value << 8) | data[offset++];
        return value * 2654435761u;
    };
    for (int step = 0; step < 300 && offset < size; ++step) {
        const QString before = DumpTimeline(timeline.Get());
        const SEditResult edit = ApplyRandomEdit(timeline.Get(), next);
        CNvString error;
        if (!NvCheckTimelineConsistency(timeline.Get(), &error)) {
            std::fprintf(stderr, "inconsistent after %s: %s\nbefore:\n%s\nafter:\n%s\n",
                         qPrintable(edit.description), qPrintable(error), qPrintable(before),
                         qPrintable(DumpTimeline(timeline.Get())));
            std::abort();
        }
        if (!edit.accepted && DumpTimeline(timeline.Get()) != before) {
            std::fprintf(stderr, "refused edit changed the model: %s\n", qPrintable(edit.description));
            std::abort();
        }
        if (edit.predicted && TrackIntervals(edit.track) != edit.expected) {
            std::fprintf(stderr, "unexpected layout after %s\n", qPrintable(edit.description));
            std::abort();
        }
    }
    world.context->RemoveTimeline(timeline.Get());
    return 0;
}

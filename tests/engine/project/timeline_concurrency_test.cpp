// Engine threads read a timeline's own effects through its callback every frame while the GUI
// thread edits them. Run under ThreadSanitizer too (build-tsan): the scenario must be race-free.

#include "tests/engine/project/test_project_fakes.h"

#include <atomic>
#include <random>
#include <thread>
#include <vector>

using namespace vantrel::test;

namespace {

constexpr int64_t kSecond = 1000000;
// Bounds the flag table and the readers' snapshots. Each of the 3000 steps adds at most one effect
// or caption, so ids counted from zero stay far below it; an id at or above it counts as a
// violation.
constexpr int kMaxIds = 20000;

} // namespace

TEST_F(ProjectTest, CallbackAnswersOnlyLiveEffectsWhileTheTimelineIsEdited)
{
    // Start positions below run from 0 to 49 s, so in a 60 s timeline no addition is refused for
    // starting past the end.
    CNvProjTimeline* t = MakeTimelineOfDuration(60 * kSecond);
    std::vector<std::atomic<bool>> removed(kMaxIds);
    for (auto& r : removed)
        r.store(false);
    std::atomic<bool> stop{false};
    std::atomic<int64_t> described{0};
    std::atomic<int> violations{0};
    std::atomic<int64_t> passes{0};

    // The settings objects are per thread, as the engine's are.
    auto settingsSource = CNvComPtr<CCatalogueEngineDesc>::Adopt(new CCatalogueEngineDesc("Test Fx", 0xE3));
    settingsSource->Initialize(true);
    auto reader = [&] {
        INvEffectSettings* raw = nullptr;
        settingsSource->CreateEffectSettings(&raw);
        CNvComPtr<INvEffectSettings> settings = CNvComPtr<INvEffectSettings>::Adopt(raw);
        std::vector<bool> snapshot(kMaxIds);
        while (!stop.load()) {
            // The flags must be copied before the ids are asked for. An id already flagged here
            // was fully removed before GetFxIds began, so listing it is an error; flags read
            // afterwards would also blame removals that merely overlapped the call.
            for (int i = 0; i < kMaxIds; ++i)
                snapshot[i] = removed[i].load();
            CNvVector<int64_t> ids;
            t->GetFxIds(&ids);
            for (int64_t id : ids) {
                if (id < 0 || id >= kMaxIds || snapshot[id]) {
                    ++violations; // an id removed before the call was answered
                    continue;
                }
                SNvFxDescription description;
                if (!t->GetFxDescription(id, &description))
                    continue; // removed meanwhile
                // Checks that the answer belongs together: the instance carries the id that was
                // asked for, and the range is not a half-finished edit with its ends crossed.
                if (!description.instance || description.instance->GetEffectId() != id ||
                    description.inPoint >= description.outPoint || !description.descriptor)
                    ++violations;
                // The result is ignored because the effect may be removed between the two calls.
                t->FillFxSettings(id, settings.Get());
                ++described;
            }
            ++passes;
        }
    };
    std::vector<std::thread> engineThreads;
    for (int i = 0; i < 4; ++i)
        engineThreads.emplace_back(reader);

    // A fixed seed repeats the same edits on each run; only the interleaving with the readers
    // varies.
    std::mt19937 random(7);
    CNvList<CNvComPtr<CNvProjTimelineVideoFx>> effects;
    CNvList<CNvComPtr<CNvProjTimelineCaption>> captions;
    for (int step = 0; step < 3000; ++step) {
        const int op = int(random() % 10);
        const int64_t at = int64_t(random() % 50) * kSecond;
        // An empty list forces an addition whatever the number drawn, so the branches that compute
        // a remainder by effects.size() cannot divide by zero.
        if (op < 3 || effects.isEmpty()) {
            CNvProjTimelineVideoFx* fx = nullptr;
            if (t->AddBuiltinTimelineVideoFx(at, 2 * kSecond, random() % 2 ? "Test Fx" : "Context Fx", &fx))
                effects.append(CNvComPtr<CNvProjTimelineVideoFx>::Adopt(fx));
        } else if (op == 3) {
            CNvProjTimelineCaption* caption = nullptr;
            if (t->AddTimelineCaption("caption", at, 3 * kSecond, 1 + int(random() % 2), &caption))
                captions.append(CNvComPtr<CNvProjTimelineCaption>::Adopt(caption));
        } else if (op == 4) {
            CNvProjTimelineVideoFx* fx = effects.at(int(random() % effects.size())).Get();
            fx->MovePosition(int64_t(random() % 5) * kSecond - 2 * kSecond);
            // Steps of 0.00005 give z values both closer and further apart than the 1e-4 ordering
            // tolerance.
            fx->SetZValue(float(random() % 4) * 0.00005f);
        } else if (op == 5) {
            CNvProjTimelineVideoFx* fx = effects.at(int(random() % effects.size())).Get();
            fx->ChangeInPoint(at);
            fx->GetInstance() ? (void)fx->GetInstance()->SetParamInt("Amount", int(random() % 20)) : (void)0;
        } else if (op < 8) {
            const int index = int(random() % effects.size());
            CNvComPtr<CNvProjTimelineVideoFx> fx = effects.takeAt(index);
            // Read before the removal, since a detached effect has no instance left to ask.
            const int64_t id = fx->GetInstance() ? fx->GetInstance()->GetEffectId() : -1;
            t->RemoveTimelineVideoFx(fx.Get());
            // Raised only once the removal has returned. Raised earlier, a reader could copy the
            // flag and then rightly still be given the effect.
            if (id >= 0 && id < kMaxIds)
                removed[id].store(true);
        } else if (op == 8) {
            t->RippleInsert(at, kSecond);
        } else {
            // Captions starting inside the range are dropped.
            CNvList<int64_t> dropping;
            // Collected before the ripple, while the captions still have instances. Captions
            // dropped by earlier ripples stay in this list, hence the IsDetached test first.
            for (const auto& c : captions) {
                if (!c->IsDetached() && c->GetInPoint() >= at && c->GetInPoint() < at + kSecond)
                    dropping.append(c->GetInstance()->GetEffectId());
            }
            t->RippleRemove(at, kSecond);
            for (int64_t id : dropping)
                removed[id].store(true);
        }
    }
    // Let every reader see the final state at least once.
    const int64_t before = passes.load();
    while (passes.load() < before + 8)
        std::this_thread::yield();
    stop.store(true);
    for (std::thread& thread : engineThreads)
        thread.join();

    EXPECT_EQ(violations.load(), 0);
    // Without this the test would also pass if no reader had ever described an effect.
    EXPECT_GT(described.load(), 0);
    // Ripples drop captions but not video effects, and explicit removals leave this list, so
    // whatever remains must still be attached.
    for (const auto& fx : effects)
        EXPECT_FALSE(fx->IsDetached());
}

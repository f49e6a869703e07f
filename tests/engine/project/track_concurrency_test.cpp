// Engine threads read clips, tracks and transitions through their callbacks while the GUI thread
// makes the edits the engine reads live (gains, fades, picture settings, a video clip's effect
// lists and positioner, transition durations, track captions). Run under ThreadSanitizer too (build-tsan):
// the scenario must be race-free.

#include "engine/effects/nv_effect_settings.h"
#include "engine/project/nv_fx_description.h"
#include "engine/project/nv_proj_track_sticker.h"
#include "tests/engine/project/test_track_support.h"

#include <atomic>
#include <thread>
#include <vector>

using namespace vantrel::test;

// Three reader threads run the same lambda while the test body plays the GUI thread. Readers count
// problems in an atomic instead of asserting, and the verdict is taken once they have been joined.
TEST_F(TrackTest, CallbacksStayConsistentWhileLiveSettingsAreEdited)
{
    catalogue.video.append({"Positioner", 0xE3, 0, false});
    MakeTracks(1, 1);
    for (int i = 0; i < 3; ++i) {
        V()->AppendClipTrimmed("v10.mp4", 0, 2 * S, nullptr);
        A()->AppendClipTrimmed("a5.m4a", 0, 2 * S, nullptr);
    }
    V()->AppendClip("img.png", nullptr);
    auto* clip = static_cast<CNvProjVideoClip*>(V()->GetClipByIndex(1));
    auto* image = static_cast<CNvProjVideoClip*>(V()->GetClipByIndex(3));
    CNvProjClip* sound = A()->GetClipByIndex(1);
    // Appending left a default transition at the cut after clip 0. The readers call through this
    // pointer, hence the fatal assertion.
    CNvProjTransition* transition = V()->GetTransitionBySourceClipIndex(0);
    ASSERT_NE(transition, nullptr);
    ASSERT_TRUE(clip->AppendBuiltinFx("Test Fx", nullptr, 0, -1));

    auto settingsSource = CNvComPtr<CCatalogueEngineDesc>::Adopt(new CCatalogueEngineDesc("Test Fx", 0xE3));
    settingsSource->Initialize(true);
    std::atomic<bool> stop{false};
    std::atomic<int> violations{0};
    std::atomic<int64_t> reads{0};

    // Each thread makes its own settings object to fill; the clips, track and transition are what
    // the threads share. The lambda holds the locals by reference, so the threads must end before
    // the test body does.
    auto reader = [&](int seed) {
        INvEffectSettings* raw = nullptr;
        settingsSource->CreateEffectSettings(&raw);
        CNvComPtr<INvEffectSettings> settings = CNvComPtr<INvEffectSettings>::Adopt(raw);
        int64_t t = seed * 1000;
        while (!stop.load()) {
            t = (t + 40000) % (8 * S);
            float left = -1;
            float right = -1;
            clip->GetVolume(&left, &right, t);
            sound->GetVolume(&left, &right, t);
            // Written as a negated comparison so that NaN counts as a violation too, as does the
            // initial -1.
            if (!(left >= 0) || !(right >= 0))
                ++violations;
            CNvVector<int64_t> ids;
            clip->GetFxIds(&ids, true);
            for (int64_t id : ids) {
                SNvClipFxDescription description;
                // The GUI thread may remove an effect between the listing and this lookup, so a
                // failed lookup is fine. A successful one must deliver an instance whose id is the
                // one asked for.
                if (clip->GetFxDescription(id, &description, true) &&
                    (!description.instance || description.instance->GetEffectId() != id))
                    ++violations;
                clip->FillFxSettings(id, settings.Get(), true);
            }
            int64_t positioner = 0;
            if (clip->GetPositionerFxId(&positioner)) {
                SNvClipFxDescription description;
                // Here a failed lookup does count: the GUI thread enables the positioner in round
                // 50 and makes no call to disable it.
                if (positioner >= 0 && !clip->GetFxDescription(positioner, &description, true))
                    ++violations;
            }
            const int32_t rotation = clip->GetExtraVideoRotation();
            // The GUI thread passes round numbers up to 299, yet a reader must see a value from 0
            // to 3.
            if (rotation < 0 || rotation > 3)
                ++violations;
            CNvRectF start;
            CNvRectF end;
            image->GetImageMotionROI(&start, &end);
            image->GetImageMotionMode();
            image->IsImageMotionDisabled();
            clip->GetProperty(nullptr, "videoclip-blending-mode");
            clip->GetProperty(nullptr, "videoclip-original-render");
            clip->GetProperty(nullptr, "videoclip-has-raw-filter");
            CNvVector<int64_t> trackIds;
            V()->GetFxIds(&trackIds);
            for (int64_t id : trackIds) {
                SNvFxDescription description;
                // Ids may be out of date here as well. Captions are what the GUI thread adds to
                // the track, so an effect that is found must carry the caption flag.
                if (V()->GetFxDescription(id, &description) &&
                    (!description.instance || description.instance->GetEffectId() != id ||
                     !description.captionFlag))
                    ++violations;
                V()->FillFxSettings(id, settings.Get());
            }
            V()->GetProperty("videotrack-proxy-scale");
            if (transition->GetEffectRatio() != 1.0f || transition->IsCovering())
                ++violations;
            transition->GetMatchMode();
            transition->FillEffectSettings(settings.Get());
            ++reads;
        }
    };
    std::vector<std::thread> engine;
    for (int i = 0; i < 3; ++i)
        engine.emplace_back(reader, i);

    // The GUI thread.
    for (int round = 0; round < 300; ++round) {
        clip->SetVolumeGain(float(round % 5) / 2.0f, 1.0f);
        // Fade-ins run from 0 to 1.5 s and fade-outs from 0 to 1 s on a 2 s clip, so in some
        // rounds they overlap: round 20 sets 1.5 s and 1 s.
        sound->SetAudioFadeInDuration((round % 7) * S / 4);
        sound->SetAudioFadeOutDuration((round % 3) * S / 2);
        V()->SetVolumeGain(1.0f, float(round % 4));
        clip->SetExtraVideoRotation(round);
        clip->SetBlendingMode(round % 3);
        clip->SetOriginalRender(round % 2);
        image->SetImageMotionMode(round % 3);
        image->SetImageMotionROI(CNvRectF(-1, 1, 1, -1), CNvRectF(-0.5f, 0.5f, 0.5f, -0.5f));
        image->SetImageMotionAnimationEnabled(round % 2);
        if (round % 3 == 0)
            clip->AppendBuiltinFx("Test Fx", nullptr, 0, -1);
        if (round % 3 == 1)
            clip->AppendRawBuiltinFx("Test Fx", nullptr, 0, S);
        if (round % 3 == 2) {
            clip->RemoveFx(0);
            clip->RemoveFxAt(0, true, true);
        }
        if (round == 50)
            clip->EnablePositioner(true);
        transition->SetDuration(S / 2 + round * 1000, round % 2);
        // Track captions come and go while the engine lists them.
        CNvProjTrackCaption* caption = nullptr;
        if (V()->AddModularCaption("live", (round % 6) * S, S, &caption)) {
            caption->SetZValue(float(round % 4));
            // Odd rounds take the caption out again and even rounds leave it, so the list also
            // grows. The reference from AddModularCaption is released last, which keeps the
            // pointer valid through the removal.
            if (round % 2)
                V()->RemoveCaption(caption);
            caption->Release();
        }
        std::this_thread::yield();
    }
    // However the threads were scheduled, the readers have made some passes before they stop.
    while (reads.load() < 10)
        std::this_thread::yield();
    // The readers leave their loop on this flag alone, so it has to be set before the joins.
    // ExpectConsistent comes after them and checks the model with no reader running.
    stop.store(true);
    for (std::thread& t : engine)
        t.join();
    EXPECT_EQ(violations.load(), 0);
    EXPECT_GT(reads.load(), 0);
    ExpectConsistent();
}

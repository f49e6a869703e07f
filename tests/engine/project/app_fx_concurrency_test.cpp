// Engine threads fill settings from an instance while the GUI thread edits it. Run under
// ThreadSanitizer (-DVANTREL_SANITIZE=thread) this checks the read-write lock discipline.

#include "engine/project/nv_expression_var_ctx.h"
#include "tests/engine/project/test_app_fx_desc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace vantrel::test;

TEST(AppFxConcurrency, ReadersFillSettingsWhileTheOwnerEdits)
{
    STestFx fx;
    auto inst = fx.NewInstance();
    auto item = fx.NewInstance();
    // The link passes each variable set on inst on to item, so the owner's writes and the readers'
    // look-ups meet on item as well.
    ASSERT_TRUE(inst->AddLinkedInstance(item.Get()));
    // Keys at 0 and 1000 hold 0 and 64, the bounds that the readers check for Radius.
    ASSERT_TRUE(inst->SetKeyFrame("Radius", 0, SNvFxParamVal::Float(0)));
    ASSERT_TRUE(inst->SetKeyFrame("Radius", 1000, SNvFxParamVal::Float(64)));

    constexpr int kReaders = 4;
    std::atomic<bool> done{false};
    std::atomic<int> badReads{0};
    std::atomic<int> fills{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            auto settings = CNvComPtr<CRecordingSettings>::Adopt(new CRecordingSettings(fx.engine.Get()));
            // Staggered starts of 0, 100, 200 and 300 put the readers at different effect times.
            int64_t t = r * 100;
            // At least a few fills each, however the threads are scheduled.
            for (int n = 0; !done.load() || n < 20; ++n) {
                // The settings belong to one reader thread; clearing the log stops it growing with
                // each fill.
                settings->events.clear();
                settings->SetTimes(t, 0, 1000);
                inst->FillEffectSettings(settings.Get());
                // Every value the owner writes is a whole number within the range.
                const int32_t amount = settings->GetIntParam(kIntId);
                const double radius = settings->GetFloatParam(kRadiusId);
                // Amount is written as i % 21, so 20 is its top. Radius keys hold at most 64, and
                // a value between two keys stays between them.
                if (amount < 0 || amount > 20 || radius < 0 || radius > 64)
                    badReads.fetch_add(1);
                SNvFxParamVal value;
                item->GetParamValueAtTime("Strength", t, &value);
                item->GetExpressionVariable("frame");
                // 37 shares no factor with 1000, so a reader visits all 1000 times before one
                // repeats.
                t = (t + 37) % 1000;
                fills.fetch_add(1);
            }
        });
    }

    for (int i = 0; i < 400; ++i) {
        inst->SetParamInt("Amount", i % 21);
        inst->SetParamFloat("Strength", (i % 10) * 0.5);
        inst->SetKeyFrame("Strength", (i % 50) * 20, SNvFxParamVal::Float(i % 10));
        inst->SetParamFloatAtTime("Radius", (i * 7) % 1000, (i % 64));
        inst->SetExpressionVariable("frame", CNvVariant(int32_t(i)));
        inst->SetFilterIntensity((i % 100) / 100.0f);
        // Passes 99, 199, 299 and 399 empty the key list while readers may be interpolating over
        // it.
        if (i % 100 == 99)
            inst->RemoveAllKeyFrames("Strength");
        inst->SetSettingsFlag(i % 2 == 0);
    }
    // The flag must be set before the joins, since the readers loop until they see it.
    done.store(true);
    for (std::thread& reader : readers)
        reader.join();

    EXPECT_EQ(badReads.load(), 0);
    EXPECT_GE(fills.load(), kReaders * 20);
    EXPECT_EQ(item->GetExpressionVariable("frame").ToInt(), 399);
    inst->Close(nullptr);
    item->Close(nullptr);
}

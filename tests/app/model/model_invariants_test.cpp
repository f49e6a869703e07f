// The model check and dump themselves: the check notices wrappers that left the engine's step, and
// the dump tells apart models that differ in engine values, effect parameters, masks or wrapper
// data while staying equal for equal models.

#include "tests/app/model/model_invariants.h"
#include "tests/app/model/model_test_fixture.h"

#include "app/model/jn_filter.h"
#include "engine/effects/nv_mask_generator_region_info.h"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>

using namespace vantrel::test;

namespace {

// The failure messages the check reports for the timeline, intercepted instead of failing the test.
std::string CheckFailures(CJNTimeline& timeline)
{
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        ExpectWrappersMatchEngine(timeline);
    }
    std::string messages;
    for (int i = 0; i < results.size(); ++i)
        messages += results.GetTestPartResult(i).message() + std::string("\n");
    return messages;
}

// A mask of one triangle reaching x = right.
void SetTriangle(CJNFilter* mask, float right)
{
    SNvMaskRegion region;
    region.vertices = {0, 0, right, 0, right, 1};
    auto info = CNvComPtr<CNvMaskGeneratorRegionInfo>::Adopt(new CNvMaskGeneratorRegionInfo);
    info->AddRegion(region);
    ASSERT_TRUE(mask->setRegionInfo("Region Info", info.Get()));
}

} // namespace

TEST_F(ModelTest, CheckNoticesWrappersOutOfStepWithTheEngine)
{
    AppendVideoClips(Main(), 3);
    ExpectWrappersMatchEngine(*timeline);

    // A clip removed behind the wrappers' back.
    CNvProjTrack* engine = EngineOf<CNvProjTrack>(Main());
    ASSERT_TRUE(engine->RemoveClip(1, true));
    EXPECT_THAT(CheckFailures(*timeline), testing::HasSubstr("clip wrapper count"));
    Main()->reloadFromXml(QByteArray());
    EXPECT_THAT(CheckFailures(*timeline), testing::HasSubstr("clip wrapper count"));

    // A transition set on the engine only.
    timeline = NewTimeline();
    AppendVideoClips(Main(), 2);
    CNvProjVideoTrack* video = EngineOf<CNvProjVideoTrack>(Main());
    ASSERT_TRUE(video->SetBuiltinTransition(0, "Fade", nullptr));
    EXPECT_THAT(CheckFailures(*timeline), testing::HasSubstr("transition at cut 0"));

    // A timeline effect without wrapper.
    timeline = NewTimeline();
    AppendVideoClips(Main(), 1);
    ASSERT_TRUE(EngineOf<CNvProjTimeline>(timeline.data())
                    ->AddBuiltinTimelineVideoFx(0, 1000000, "Sharpen", nullptr));
    EXPECT_THAT(CheckFailures(*timeline), testing::HasSubstr("timeline filters"));
}

TEST_F(ModelTest, DumpTellsModelsApart)
{
    AppendVideoClips(Main(), 2);
    auto* clip = static_cast<CJNVideoClip*>(Main()->getClipByIndex(0));
    CJNVideoClipFilter* fx = clip->appendBuiltinFx(QStringLiteral("Sharpen"));
    CJNVideoClipFilter* mask = clip->appendBuiltinFx(QStringLiteral("Mask Generator"));
    ASSERT_TRUE(fx && mask);
    SetTriangle(mask, 1.0f);
    const QString base = DumpModel(*timeline);
    EXPECT_EQ(DumpModel(*timeline), base) << "the same model dumps the same text";

    struct
    {
        const char* what;
        std::function<void()> change;
        std::function<void()> undo;
    } cases[] = {
        {"effect intensity", [&] { fx->setFilterIntensity(0.5f); }, [&] { fx->setFilterIntensity(1.0f); }},
        {"clip type", [&] { clip->setClipType(4); }, [&] { clip->setClipType(0); }},
        {"crop", [&] { clip->setCropParameters(QPointF(1, 2), 2.0f); },
         [&] { clip->setCropParameters(QPointF(0, 0), 1.0f); }},
        {"volume", [&] { clip->setVolume(0.5f); }, [&] { clip->setVolume(1.0f); }},
        {"track row", [&] { Main()->uiIndex = 3; }, [&] { Main()->uiIndex = -1; }},
        {"attachment", [&] { clip->setAttachment("k", "v"); }, [&] { clip->removeAttachment("k"); }},
        {"mask", [&] { SetTriangle(mask, 0.5f); }, [&] { SetTriangle(mask, 1.0f); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString before = DumpModel(*timeline);
        c.change();
        EXPECT_NE(DumpModel(*timeline).toStdString(), before.toStdString());
        c.undo();
        EXPECT_EQ(DumpModel(*timeline).toStdString(), before.toStdString());
    }
}

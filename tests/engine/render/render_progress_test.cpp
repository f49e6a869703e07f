// Drawing passes count as render progress once their fences have passed, never when they are only
// issued: waits for a picture read the count to tell a long software-drawn effect from a hang.

#include "engine/foundation/nv_wait_progress.h"
#include "tests/engine/render/pipeline_test_fixture.h"

using namespace vantrel::test;

namespace {

class RenderProgress : public QuadDrawFixture
{
};

TEST_F(RenderProgress, PassesCountOnceTheirWorkIsSeenComplete)
{
    ResourcePtr<CZebTexture> source(MakeTexture(16, 16));
    ResourcePtr<CZebTexture> target(MakeTexture(16, 16));
    ResourcePtr<CZebGraphicsPipelineState> pipeline(MakePipeline(ZEB_FORMAT_RGBA8));
    ASSERT_TRUE(pipeline->IsValid());
    ResourcePtr<CZebShaderResourceBindings> bindings(MakeBindings(m_uniforms.get(), source.get()));
    SPass pass{target.get(), pipeline.get(), bindings.get(), m_vertices.get(), ZEB_LOAD_CLEAR, {0, 0, 0, 1}};

    // A pass's completion is seen when the next pass is submitted: the three passes are complete
    // after the finish, and the fourth, just issued, is not counted.
    const uint64_t before = NvCompletedRenderPasses();
    for (int i = 0; i < 3; ++i)
        RunPass(pass);
    Ogl()->GL()->Finish();
    RunPass(pass);
    EXPECT_EQ(NvCompletedRenderPasses() - before, 3u);

    // However many passes are issued ahead of the driver, each is counted once when seen complete.
    for (int i = 0; i < 20; ++i)
        RunPass(pass);
    Ogl()->GL()->Finish();
    RunPass(pass);
    const uint64_t counted = NvCompletedRenderPasses() - before;
    EXPECT_GE(counted, 3u + 8u);
    EXPECT_LE(counted, 3u + 21u);
}

} // namespace

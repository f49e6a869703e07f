/*
 * Checks that a thread's render context becomes ready, fails or is torn down without leaving
 * anything behind. The fixture installs a fake manager factory before each test and clears it
 * afterwards; the fake records its calls in two globals that the tests read. The GL test follows
 * the core's reference count and live resources through set-up, use and teardown. The case without
 * a display starts this same test program again as a child process, because it needs an
 * environment of its own.
 */
#include "engine/effects/nv_thread_render_context.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "engine/render/abstraction/zeb_context_core.h"
#include "engine/render/opengl/nv_opengl_context.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/engine/effects/test_video_effect_support.h"
#include "tests/support/capture_stderr.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vantrel::test;

namespace {

// The factory is a plain function without state of its own, so it reports through these globals.
// The fixture does not reset them; a test that counts sets the counter to zero first.
int g_managersMade = 0;
bool g_lastHadGpuAllocator = false;

// Keeps both allocators in the fake manager and notes whether a GPU allocator was given. A null
// gpu is valid input and is what a budget of zero produces.
NvResult MakeFakeManager(INvVideoFrameAllocator* host, INvVideoFrameAllocator* gpu, bool,
                         INvVideoEffectResourceManager** out)
{
    auto* m = new CFakeResourceManager(0);
    m->hostAllocator = CNvComPtr<INvVideoFrameAllocator>(host);
    m->gpuAllocator = CNvComPtr<INvVideoFrameAllocator>(gpu);
    ++g_managersMade;
    g_lastHadGpuAllocator = gpu != nullptr;
    *out = m;
    return NV_NOERROR;
}

// The factory is cleared after each test so that a fake from this fixture does not stay installed
// for later ones.
class ThreadRenderContextTest : public ::testing::Test
{
protected:
    void SetUp() override { NvSetVideoEffectResourceManagerFactory(&MakeFakeManager); }
    void TearDown() override { NvSetVideoEffectResourceManagerFactory(nullptr); }
};

// Lines other than the GL driver's start-up report.
QByteArray Complaints(const QByteArray& log)
{
    // An empty result means there was nothing to complain about. Splitting a log that ends in a
    // newline yields an empty last piece, which is dropped along with blank lines.
    QByteArray kept;
    for (const QByteArray& line : log.split('\n'))
        if (!line.isEmpty() && !line.startsWith("OpenGL "))
            kept += line + '\n';
    return kept;
}

} // namespace

// With a budget of zero, Setup accepts null context parameters and still counts as ready: there is
// a host allocator and one manager, made with a null GPU allocator.
TEST_F(ThreadRenderContextTest, BudgetZeroMakesNoGLContextAndIsReady)
{
    g_managersMade = 0;
    CNvThreadRenderContext holder;
    EXPECT_FALSE(holder.IsReady());
    ASSERT_TRUE(holder.Setup(nullptr, 0, false));
    EXPECT_TRUE(holder.IsReady());
    EXPECT_EQ(holder.Context(), nullptr);
    EXPECT_EQ(holder.GpuAllocator(), nullptr);
    EXPECT_NE(holder.HostAllocator(), nullptr);
    EXPECT_EQ(g_managersMade, 1);
    EXPECT_FALSE(g_lastHadGpuAllocator);
    EXPECT_EQ(CZebContext::GetCurrent(), nullptr);
    holder.Teardown();
    EXPECT_FALSE(holder.IsReady());
}

TEST_F(ThreadRenderContextTest, WithoutAManagerFactorySetupFailsAndKeepsNothing)
{
    // Undoes the fixture's SetUp. Setup must then fail and also give up the host allocator, not
    // stay half built.
    NvSetVideoEffectResourceManagerFactory(nullptr);
    CNvThreadRenderContext holder;
    CapturedStderr err;
    EXPECT_FALSE(holder.Setup(nullptr, 0, false));
    EXPECT_FALSE(holder.IsReady());
    EXPECT_EQ(holder.HostAllocator(), nullptr);
}

TEST_F(ThreadRenderContextTest, SetupThenTeardownLeavesNoResourceAndNoWarning)
{
    VANTREL_REQUIRE_GL();
    RunOnThreadPumpingEvents([] {
        std::unique_ptr<CZebDevice, DeviceDeleter> device(CZebDevice::Create(ZEB_BACKEND_OPENGL));
        CapturedStderr err;
        // Declared outside the inner block so that it outlives the holder and its count can still
        // be read after teardown.
        CNvComPtr<CZebContextCore> core;
        {
            CNvThreadRenderContext holder;
            SZebOglContextInitParams params(device.get(), nullptr, false);
            // The budget is 33177600; being above zero, it makes Setup create the context and a
            // GPU allocator.
            ASSERT_TRUE(holder.Setup(&params, 4 * 8294400ull, false));
            ASSERT_TRUE(holder.IsReady());
            // An ASSERT in here returns from the lambda, not from the test function.
            ASSERT_NE(holder.Context(), nullptr);
            EXPECT_EQ(CZebContext::GetCurrent(), holder.Context());
            ASSERT_NE(holder.GpuAllocator(), nullptr);
            EXPECT_TRUE(g_lastHadGpuAllocator);
            core = CNvComPtr<CZebContextCore>(holder.Context()->Core());

            // Work that leaves pooled textures and cached pipelines behind.
            const SNvImagePosition pos = {64, 32, 0, 0};
            const SNvRational one = {1, 1};
            CNvComPtr<INvVideoFrame> frame;
            ASSERT_EQ(holder.GpuAllocator()->AllocateVideoFrame(12, &pos, &one, &one, 0,
                                                                frame.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            ASSERT_NE(holder.ResourceManager()->GetCommonPipelines()->GetCopyTexture2D(0).pipeline, nullptr);
            frame.Reset();
            // The test has dropped its frame, yet resources are still alive in the pool and the
            // pipeline cache. Without this check the teardown below could pass with nothing to
            // release.
            EXPECT_GT(core->LiveResourceCount(), 0);
            // Cached objects are released while the context still exists; Teardown then removes
            // the context itself.
            holder.ReleaseCachedResources();
            holder.Teardown();
            EXPECT_EQ(holder.Context(), nullptr);
            EXPECT_EQ(CZebContext::GetCurrent(), nullptr);
        }
        // The one reference left is the local variable core.
        EXPECT_EQ(core->RefCount(), 1); // no resource holds the core any more
        EXPECT_EQ(Complaints(err.Take()), QByteArray());
    });
}

// Run only as the child of NoDisplayGivesFalseAndItsLine, without a display: Setup must fail
// cleanly with its line.
TEST_F(ThreadRenderContextTest, DISABLED_NoDisplayChild)
{
    // Stops a plain run with disabled tests enabled, where a display may be present and Setup
    // could succeed.
    ASSERT_TRUE(qEnvironmentVariableIsSet("VANTREL_NO_DISPLAY_CHILD"));
    std::unique_ptr<CZebDevice, DeviceDeleter> device(CZebDevice::Create(ZEB_BACKEND_OPENGL));
    CNvThreadRenderContext holder;
    SZebOglContextInitParams params(device.get(), nullptr, false);
    CapturedStderr err;
    EXPECT_FALSE(holder.Setup(&params, 8294400, false));
    EXPECT_FALSE(holder.IsReady());
    EXPECT_EQ(holder.Context(), nullptr);
    EXPECT_EQ(params.glContext, nullptr);
    const QByteArray log = err.Take();
    EXPECT_TRUE(log.contains("Failed to create OpenGL context!")) << log.constData();
}

TEST_F(ThreadRenderContextTest, NoDisplayGivesFalseAndItsLine)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both variables have to go, since either one could lead the child to a display. The offscreen
    // platform lets Qt start without one.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("VANTREL_NO_DISPLAY_CHILD", "1");
    env.remove("CI"); // the child must run, not insist on GL
    child.setProcessEnvironment(env);
    // Merging the channels puts the child's stderr into output, so a failure here shows the
    // child's own messages.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=ThreadRenderContextTest.DISABLED_NoDisplayChild",
                 "--gtest_also_run_disabled_tests"});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    // The exit code alone is not enough: if the filter matched no test, for example after a
    // rename, gtest would run nothing and still exit with 0. This line proves that the one test
    // ran.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
}

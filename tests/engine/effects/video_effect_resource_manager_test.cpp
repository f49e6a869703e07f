/*
 * Checks the object that owns and hands out the shared video tools: host and GPU effects, the
 * parallel runner, system info, pipelines and the frame-sequence cache. Most tests build a manager
 * over a host allocator with no GPU allocator, ask it for tools, then call Shutdown on the thread
 * that made it. They pin down three rules: a tool is made once and shared, a thread-checked
 * manager refuses most calls from other threads, and Shutdown drops the allocators and pipelines
 * but not the cache. The last two tests cover teardown, first with decodes still queued and then
 * with live GL objects counted before and after.
 */
#include "engine/effects/nv_render_video_effect.h"
#include "engine/effects/nv_video_effect.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_parallel_runner.h"
#include "engine/foundation/nv_system_info.h"
#include "engine/foundation/nv_thread.h"
#include "engine/media/caf/nv_caf_cache_manager.h"
#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/support/caf_file_writer.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace vantrel::test;

namespace {

CNvComPtr<INvVideoEffectResourceManager> MakeManager(INvVideoFrameAllocator* host,
                                                     INvVideoFrameAllocator* gpu, bool threadChecked)
{
    // A failed creation is recorded by EXPECT, which does not stop the test, so the caller would
    // then go on with a null manager.
    CNvComPtr<INvVideoEffectResourceManager> manager;
    EXPECT_EQ(NvCreateVideoEffectResourceManager(host, gpu, threadChecked, manager.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    return manager;
}

CNvComPtr<INvVideoFrameAllocator> HostAllocator()
{
    CNvComPtr<INvVideoFrameAllocator> host;
    EXPECT_EQ(NvCreateHostVideoFrameAllocator(0, host.ReleaseAndGetAddressOf()), NV_NOERROR);
    return host;
}

} // namespace

TEST(VideoEffectResourceManager, AToolAskedTwiceIsOneObjectWithOneMoreReference)
{
    // The temporary from HostAllocator() gives up its reference at the end of this statement, so
    // the manager must hold its own to use the allocator later.
    auto manager = MakeManager(HostAllocator().Get(), nullptr, true);
    CNvComPtr<INvVideoEffect> first, second;
    ASSERT_EQ(manager->GetHostCopier(first.ReleaseAndGetAddressOf()), NV_NOERROR);
    ASSERT_EQ(manager->GetHostCopier(second.ReleaseAndGetAddressOf()), NV_NOERROR);
    EXPECT_EQ(first.Get(), second.Get());
    // AddRef on an effect returns the count after the increment, so the probe counts itself; the
    // Release below takes it back before the check.
    const uint32_t count = first->AddRef();
    first->Release();
    EXPECT_EQ(count, 4u); // the manager's, two handed out, this probe

    CNvComPtr<INvVideoEffectResourceManager> own;
    first->GetResourceManager(own.ReleaseAndGetAddressOf());
    EXPECT_EQ(own.Get(), manager.Get());
    EXPECT_EQ(manager->GetHostCopier(nullptr), NV_E_NULL_POINTER);
    // All outside references go before Shutdown, including the one on the manager that came
    // through the effect.
    first.Reset();
    second.Reset();
    own.Reset();
    manager->Shutdown();
}

// The GPU image effects (every tool the manager hands out has a rendered row) are made by name once
// and handed out again.
TEST(VideoEffectResourceManager, RegisteredGpuToolsAreMadeByNameOnce)
{
    // The getters share one signature, so a table of member pointers runs the same check on each;
    // a new getter of this shape needs only a new entry.
    NvResult (INvVideoEffectResourceManager::*const getters[])(INvVideoEffect**) = {
        &INvVideoEffectResourceManager::GetGpuResizer,     &INvVideoEffectResourceManager::GetGpuTransform2D,
        &INvVideoEffectResourceManager::GetGpuCompositor,  &INvVideoEffectResourceManager::GetFastBlur,
        &INvVideoEffectResourceManager::GetSetAlphaEffect, &INvVideoEffectResourceManager::GetGaussianBlur,
    };
    auto manager = MakeManager(HostAllocator().Get(), nullptr, true);
    for (auto get : getters) {
        CNvComPtr<INvVideoEffect> first, second;
        ASSERT_EQ((manager.Get()->*get)(first.ReleaseAndGetAddressOf()), NV_NOERROR);
        // The second request must return the stored object. Both pointers are still held here, so
        // equal addresses cannot come from an object freed and made again in the same place.
        ASSERT_EQ((manager.Get()->*get)(second.ReleaseAndGetAddressOf()), NV_NOERROR);
        ASSERT_NE(first.Get(), nullptr);
        EXPECT_EQ(first.Get(), second.Get());
    }
    manager->Shutdown();
}

TEST(VideoEffectResourceManager, AnotherThreadIsRefusedUnlessTheCheckIsOff)
{
    const QByteArray text = "Calling method of video effect resource manager from a wrong thread!";
    auto host = HostAllocator();
    auto checked = MakeManager(host.Get(), nullptr, true);
    auto unchecked = MakeManager(host.Get(), nullptr, false);
    // Capture starts before the thread does, so that the refusals it logs are caught.
    CapturedStderr err;
    std::thread other([&] {
        CNvComPtr<INvVideoEffect> effect;
        EXPECT_EQ(checked->GetHostCopier(effect.ReleaseAndGetAddressOf()), NV_E_WRONG_THREAD);
        EXPECT_EQ(effect.Get(), nullptr);
        CNvComPtr<INvVideoFrameAllocator> allocator;
        EXPECT_EQ(checked->GetGpuVideoFrameAllocator(allocator.ReleaseAndGetAddressOf()), NV_E_WRONG_THREAD);
        // Calls that return a pointer have no result code, so a refusal shows as null; the two
        // void calls below show it only in the log.
        EXPECT_EQ(checked->GetParallelRunner(), nullptr);
        EXPECT_EQ(checked->GetCafCacheManager(true), nullptr);
        checked->ReleaseCaches();
        checked->Shutdown(); // refused: the host allocator stays
        // The unchecked operations answer anyone.
        EXPECT_EQ(checked->GetHostVideoFrameAllocator(allocator.ReleaseAndGetAddressOf()), NV_NOERROR);
        EXPECT_EQ(allocator.Get(), host.Get());
        EXPECT_NE(checked->GetSystemInfo(), nullptr);
        EXPECT_NE(checked->GetCommonPipelines(), nullptr);

        // Same call from the same foreign thread, but on the manager built with the check off.
        EXPECT_EQ(unchecked->GetHostCopier(effect.ReleaseAndGetAddressOf()), NV_NOERROR);
        EXPECT_NE(effect.Get(), nullptr);
    });
    // The lambda uses the test's locals by reference, and the log is complete only once the thread
    // has ended.
    other.join();
    const QByteArray log = err.Take();
    // Six refused calls give six lines: the copier, the GPU allocator, the runner, the cache,
    // ReleaseCaches and Shutdown. The calls that answer anyone, and the one on the unchecked
    // manager, add none.
    EXPECT_EQ(log.count(text.constData()), 6) << log.constData();
    // Still whole on its own thread.
    CNvComPtr<INvVideoFrameAllocator> allocator;
    EXPECT_EQ(checked->GetHostVideoFrameAllocator(allocator.ReleaseAndGetAddressOf()), NV_NOERROR);
    EXPECT_EQ(allocator.Get(), host.Get());
    checked->Shutdown();
    unchecked->Shutdown();
}

TEST(VideoEffectResourceManager, RunnerSystemInfoAndAllocatorsAsCreated)
{
    auto manager = MakeManager(HostAllocator().Get(), nullptr, true);
    CNvComPtr<INvVideoFrameAllocator> gpu;
    // A manager made without a GPU allocator reports success and hands out null, so callers must
    // test the pointer as well as the result.
    EXPECT_EQ(manager->GetGpuVideoFrameAllocator(gpu.ReleaseAndGetAddressOf()), NV_NOERROR);
    EXPECT_EQ(gpu.Get(), nullptr);
    EXPECT_EQ(manager->GetHostVideoFrameAllocator(nullptr), NV_E_NULL_POINTER);

    EXPECT_EQ(manager->GetSystemInfo(), NvGetSystemInfo());
    EXPECT_EQ(NvGetSystemInfo()->descriptions[0], CNvString("Unknown"));

    // The runner is made by the first request and logs its thread count then, so capture has to
    // begin before that request.
    CapturedStderr err;
    CNvParallelRunner* runner = manager->GetParallelRunner();
    ASSERT_NE(runner, nullptr);
    EXPECT_EQ(runner->WorkerCount(), NvCpuCount());
    EXPECT_EQ(manager->GetParallelRunner(), runner);
    const QByteArray line =
        "Parallel runner with " + QByteArray::number(NvCpuCount()) + " threads has been created.";
    EXPECT_TRUE(err.Take().contains(line));

    manager->ReleaseCaches(); // nothing cached: nothing happens
    manager->Shutdown();
    CNvComPtr<INvVideoFrameAllocator> host;
    // After Shutdown the getter still succeeds but yields null, because the manager has let go of
    // its allocator.
    EXPECT_EQ(manager->GetHostVideoFrameAllocator(host.ReleaseAndGetAddressOf()), NV_NOERROR);
    EXPECT_EQ(host.Get(), nullptr);
    EXPECT_EQ(manager->GetCommonPipelines(), nullptr);
}

TEST(VideoEffectResourceManager, TheCafCacheIsMadeOnlyWhenAskedAndSurvivesShutdown)
{
    auto manager = MakeManager(HostAllocator().Get(), nullptr, true);
    EXPECT_EQ(manager->GetCafCacheManager(false), nullptr);
    // Asking again with false shows that the first such call only looked and created nothing.
    EXPECT_EQ(manager->GetCafCacheManager(false), nullptr);
    CNvCafAsyncCacheManager* cache = manager->GetCafCacheManager(true);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(manager->GetCafCacheManager(false), cache);
    EXPECT_EQ(manager->GetCafCacheManager(true), cache);
    manager->Shutdown();
    EXPECT_EQ(manager->GetCafCacheManager(false), cache);
}

// The manager goes while its frame-sequence cache still has decodes queued on its pool: the
// decodes end before the cache, the cache before the pool (ThreadSanitizer and AddressSanitizer
// builds watch the order).
TEST(VideoEffectResourceManager, DestructionWithCafDecodesQueued)
{
    CafFileSpec spec;
    spec.width = 8;
    spec.height = 4;
    // Two hundred separately encoded images give the pool a long queue, so decodes are likely to
    // be still waiting when the manager is destroyed.
    for (int i = 0; i < 200; ++i)
        spec.items << EncodeImage(IndexedFrameImage(i, 8, 4), "PNG");
    const QString path = MakeTempDir(QStringLiteral("rmcaf")) + QStringLiteral("/frames.caf");
    ASSERT_TRUE(WriteCafFile(path, spec));
    for (int round = 0; round < 3; ++round) {
        auto manager = MakeManager(HostAllocator().Get(), nullptr, true);
        CNvCafAsyncCacheManager* cache = manager->GetCafCacheManager(true);
        ASSERT_NE(cache, nullptr);
        cache->PreloadFile(path);
        // Rounds 0 and 2 go straight from preload to destruction; round 1 first reads a frame and
        // empties the cache.
        if (round == 1) {
            SNvCafFrameResult result;
            cache->GetCachedFrame(path, 3, &result);
            EXPECT_NE(result.colour.Get(), nullptr);
            manager->ReleaseCaches(); // drops frames, keeps the cache
            // The result still holds frame 3 here, so the zero counts the cache's own entries, not
            // the frames still alive elsewhere.
            EXPECT_EQ(cache->CachedFrameCount(), 0u);
            // Queues the decodes again, since this round would otherwise reach destruction with
            // little or nothing pending.
            cache->PreloadFile(path);
        }
        manager->Shutdown();
        manager.Reset(); // destroyed with decodes pending
    }
}

// The owner's Shutdown, with the render context current, leaves no GL object of the thread alive:
// copier programs, pooled textures, pipelines.
TEST(VideoEffectResourceManager, ShutdownLeavesNoGLObjectAlive)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* context) {
        // The baseline is taken before any allocator or manager exists, so whatever they create
        // counts against it.
        const int32_t before = context->LiveResourceCount();
        CNvComPtr<INvVideoFrameAllocator> host = HostAllocator();
        CNvComPtr<INvVideoFrameAllocator> gpu;
        ASSERT_EQ(NvCreateGpuVideoFrameAllocator(64 << 20, false, true, gpu.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        auto manager = MakeManager(host.Get(), gpu.Get(), true);
        {
            // The inner scope makes the three frames release their references before the teardown
            // below.
            const SNvImagePosition pos = {32, 16, 0, 0};
            const SNvRational one = {1, 1};
            CNvComPtr<INvVideoFrame> frame, uploaded, downloaded;
            ASSERT_EQ(
                host->AllocateVideoFrame(NV_PIXFMT_RGBA, &pos, &one, &one, 0, frame.ReleaseAndGetAddressOf()),
                NV_NOERROR);
            // The round trip from RGBA up to the GPU and back as BGRA makes the manager and the
            // GPU allocator create the objects whose release is tested.
            ASSERT_EQ(NvUploadVideoFrameToGpu(frame.Get(), manager.Get(), uploaded.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            ASSERT_EQ(NvDownloadVideoFrameToHostSimple(uploaded.Get(), manager.Get(), NV_PIXFMT_BGRA,
                                                       downloaded.ReleaseAndGetAddressOf()),
                      NV_NOERROR);
            ASSERT_NE(manager->GetCommonPipelines()->GetCopyTexture2D(0).pipeline, nullptr);
        }
        // Guards against an empty pass: if nothing had been created, the equality at the end would
        // prove nothing. The frames are already gone, so the surplus is what is kept for reuse.
        EXPECT_GT(context->LiveResourceCount(), before);
        // The manager goes first because it was given both allocators; they are shut down after
        // it.
        manager->Shutdown();
        manager.Reset();
        gpu->Shutdown();
        gpu.Reset();
        host->Shutdown();
        // The context keeps cached objects of its own, which must go too before the count can
        // return to the baseline.
        context->ReleaseCachedResources();
        EXPECT_EQ(context->LiveResourceCount(), before);
    });
}

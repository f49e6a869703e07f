/*
 * Checks the pool that lends textures to GPU video frames: its byte budget, reuse, waiting on
 * fences, clean-up and shut-down. Each test runs its body through OnRenderThread, on a fresh
 * thread with its own device and context, since a pool serves allocations only on the thread that
 * owns it. There MakeAllocator builds the allocator, Allocate asks it for frames, and Pool reaches
 * the texture manager whose counters are checked. Dropping a frame's last reference gives its
 * texture back, from whichever thread that happens. Frames go back before Shutdown except where a
 * test is about those still out.
 */
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_thread.h"
#include "engine/render/abstraction/nv_gpu_video_frame.h"
#include "engine/render/abstraction/nv_texture_manager.h"
#include "engine/render/abstraction/zeb_sync_object.h"
#include "tests/engine/render/render_test_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

using namespace vantrel::test;

namespace {

// At 4 bytes a pixel, 1920 × 1080 × 4 = 8294400, so a second frame of this size cannot fit while
// the first is out.
constexpr uint64_t kOneFrameBudget = 8294400; // one 1920×1080 RGBA8 texture
// Serves for both ratio arguments of AllocateVideoFrame; a ratio of {0, 1} is refused, as
// FramesAccountingFormatsAndOwnerThread checks.
const SNvRational kOne = {1, 1};

// Runs fn on a fresh thread with its own render context current, as every rendering thread has.
void OnRenderThread(const std::function<void(CZebContext*)>& fn)
{
    RunOnThreadPumpingEvents([&] {
        // Declared first so that the device outlives the context, which is deleted by hand at the
        // end of this lambda.
        std::unique_ptr<CZebDevice, DeviceDeleter> device(CZebDevice::Create(ZEB_BACKEND_OPENGL));
        CZebContext* context = CreateRenderContext(device.get());
        // A failed ASSERT returns from this lambda only, so fn is then skipped.
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(context->MakeCurrent());
        fn(context);
        // Reached even when an ASSERT inside fn fails, as that only returns from fn. What fn holds
        // locally, frames and allocator included, is gone by now, while its context was still
        // current.
        context->DoneCurrent();
        delete context;
    });
}

CNvComPtr<INvVideoFrameAllocator> MakeAllocator(uint64_t budget)
{
    CNvComPtr<INvVideoFrameAllocator> allocator;
    // A fatal ASSERT works only in a function returning void, so a failure is recorded here and
    // the caller still gets the pointer.
    EXPECT_EQ(NvCreateGpuVideoFrameAllocator(budget, false, true, allocator.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    return allocator;
}

// The cast is unchecked and holds for allocators made by MakeAllocator. The result is a plain
// pointer, to be used only while the allocator lives.
CNvTextureManager* Pool(INvVideoFrameAllocator* allocator)
{
    return static_cast<CNvGpuVideoFrameAllocator*>(allocator)->TextureManager();
}

// Format 12 gives an RGBA8 texture, 13 a ZEB_FORMAT_RGBA16F one. ReleaseAndGetAddressOf drops
// whatever frame already held before the call is made, so a frame that must stay out needs a
// pointer of its own.
NvResult Allocate(INvVideoFrameAllocator* allocator, int32_t format, int32_t width, int32_t height,
                  CNvComPtr<INvVideoFrame>* frame)
{
    const SNvImagePosition pos = {width, height, 0, 0};
    return allocator->AllocateVideoFrame(format, &pos, &kOne, &kOne, 0, frame->ReleaseAndGetAddressOf());
}

// Makes no context itself, unlike RenderContextTest: the pool has to live on the thread that
// OnRenderThread starts.
class TexturePoolTest : public ::testing::Test
{
protected:
    void SetUp() override { VANTREL_REQUIRE_GL(); }
};

} // namespace

TEST_F(TexturePoolTest, ExhaustedBudgetFailsAfterTheWaitWithItsMessage)
{
    OnRenderThread([](CZebContext*) {
        auto allocator = MakeAllocator(kOneFrameBudget);
        CNvTextureManager* pool = Pool(allocator.Get());
        CNvComPtr<INvVideoFrame> first, second;
        ASSERT_EQ(Allocate(allocator.Get(), 12, 1920, 1080, &first), NV_NOERROR);
        EXPECT_TRUE(pool->IsConsistent());
        // One frame fills the budget to the byte.
        EXPECT_EQ(pool->BytesInUse(), kOneFrameBudget);
        CapturedStderr err;
        // Nobody gives first back during this call, so the wait cannot be satisfied and has to end
        // in the error.
        EXPECT_EQ(Allocate(allocator.Get(), 12, 1920, 1080, &second), NV_E_GPU_RESOURCES_UNAVAILABLE);
        EXPECT_TRUE(err.Take().contains("Run out of pool memory!"));
        EXPECT_EQ(second.Get(), nullptr);
        EXPECT_TRUE(pool->IsConsistent());
        // Given back before the shut-down, which would otherwise report it as not released.
        first.Reset();
        allocator->Shutdown();
    });
}

TEST_F(TexturePoolTest, ReleaseFromAnotherThreadSatisfiesAWaitingAllocationAfterTheFence)
{
    OnRenderThread([](CZebContext*) {
        auto allocator = MakeAllocator(kOneFrameBudget);
        CNvTextureManager* pool = Pool(allocator.Get());
        CNvComPtr<INvVideoFrame> first;
        ASSERT_EQ(Allocate(allocator.Get(), 12, 1920, 1080, &first), NV_NOERROR);
        // Kept for comparison only: it shows later whether the same texture came back.
        CZebTexture* firstTexture = first->GetTexture();
        NvAttachSyncObjectToFrame(first.Get());
        ASSERT_TRUE(firstTexture->HasSyncObject());

        // Detach passes the reference on without releasing it, so the Release on the other thread
        // is the last one and returns the texture.
        INvVideoFrame* handed = first.Detach();
        std::thread releaser([handed] {
            // Long enough for the owner to be waiting inside Allocate, as a rule, when the frame
            // comes back.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            handed->Release();
        });
        CNvComPtr<INvVideoFrame> second;
        CapturedStderr err;
        const NvResult r = Allocate(allocator.Get(), 12, 1920, 1080, &second);
        // Joined before the ASSERT: returning early with a joinable std::thread would terminate
        // the whole program.
        releaser.join();
        ASSERT_EQ(r, NV_NOERROR) << err.Take().constData();
        // The budget has no room for another texture, so success means the first was reused; a
        // created count of 1 confirms it.
        EXPECT_EQ(second->GetTexture(), firstTexture);
        EXPECT_EQ(pool->CreatedTextureCount(), 1u);
        EXPECT_TRUE(pool->IsConsistent());
        second.Reset();
        allocator->Shutdown();
    });
}

TEST_F(TexturePoolTest, ReuseByExactKeyAndOldestFreeGoesFirst)
{
    OnRenderThread([](CZebContext*) {
        // 64 × 64 × 4 = 16384 bytes, which makes the budget 32768.
        const uint64_t a = CNvTextureManager::AccountedSize(0, 64, 64);
        auto allocator = MakeAllocator(2 * a); // room for two 64×64 RGBA8 textures
        CNvTextureManager* pool = Pool(allocator.Get());
        CNvComPtr<INvVideoFrame> f1, f2, f3;
        ASSERT_EQ(Allocate(allocator.Get(), 12, 64, 64, &f1), NV_NOERROR);
        ASSERT_EQ(Allocate(allocator.Get(), 12, 64, 64, &f2), NV_NOERROR);
        CZebTexture* t1 = f1->GetTexture();
        CZebTexture* t2 = f2->GetTexture();
        f1.Reset(); // older free
        EXPECT_TRUE(pool->IsConsistent());
        f2.Reset(); // newer free
        EXPECT_EQ(pool->FreeCount(), 2u);
        EXPECT_TRUE(pool->IsConsistent());

        // Exact key: a free one comes back, no texture is made.
        ASSERT_EQ(Allocate(allocator.Get(), 12, 64, 64, &f1), NV_NOERROR);
        EXPECT_EQ(f1->GetTexture(), t1); // the oldest of the group is taken first
        EXPECT_EQ(pool->CreatedTextureCount(), 2u);
        // Going back puts t1 behind t2, so t2 is now the one that has been free longest.
        f1.Reset();
        EXPECT_TRUE(pool->IsConsistent());

        // Another size within the budget after reclaiming: the oldest free (t2 now) is destroyed.
        ASSERT_EQ(Allocate(allocator.Get(), 12, 32, 32, &f3), NV_NOERROR);
        EXPECT_EQ(pool->CreatedTextureCount(), 3u);
        EXPECT_EQ(pool->TextureCount(), 2u);
        EXPECT_TRUE(pool->IsConsistent());
        ASSERT_EQ(Allocate(allocator.Get(), 12, 64, 64, &f2), NV_NOERROR);
        // Getting t1 back proves that t2 was the one destroyed.
        EXPECT_EQ(f2->GetTexture(), t1);
        (void)t2;
        EXPECT_TRUE(pool->IsConsistent());
        f2.Reset();
        f3.Reset();
        allocator->Shutdown();
        EXPECT_EQ(pool->TextureCount(), 0u);
    });
}

TEST_F(TexturePoolTest, FramesAccountingFormatsAndOwnerThread)
{
    OnRenderThread([](CZebContext*) {
        // 1001 × 10 × 4 = 40080: the odd width is counted as it is, with no rounding up of rows.
        EXPECT_EQ(CNvTextureManager::AccountedSize(0, 1001, 10), 40080u);
        auto allocator = MakeAllocator(100000000);
        CNvTextureManager* pool = Pool(allocator.Get());
        CNvComPtr<INvVideoFrame> odd, half, bad;
        ASSERT_EQ(Allocate(allocator.Get(), 12, 1001, 10, &odd), NV_NOERROR);
        EXPECT_EQ(pool->BytesInUse(), 40080u);
        // Odd sizes must come through unchanged, at 33 × 17, in the other format as well.
        ASSERT_EQ(Allocate(allocator.Get(), 13, 33, 17, &half), NV_NOERROR);
        EXPECT_EQ(half->GetTexture()->Format(), ZEB_FORMAT_RGBA16F);
        EXPECT_EQ(half->GetTexture()->Size().width, 33);
        EXPECT_EQ(half->GetTexture()->Size().height, 17);
        EXPECT_TRUE(half->GetTexture()->IsBottomUp());
        EXPECT_EQ(half->GetMemoryLocation(), NV_MEMORY_LOCATION_GPU);
        EXPECT_EQ(pool->BytesInUse(), 40080u + CNvTextureManager::AccountedSize(9, 33, 17));
        EXPECT_TRUE(pool->IsConsistent());

        SNvVideoFramePlanes planes;
        // Filled with 0xFF so that the null pointer and zero pitch below can only have been
        // written by GetPlanes, which succeeds for a GPU frame though it has no planes to offer.
        std::memset(&planes, 0xFF, sizeof(planes));
        EXPECT_EQ(half->GetPlanes(&planes), NV_NOERROR);
        EXPECT_EQ(planes.planes[0], nullptr);
        EXPECT_EQ(planes.pitches[0], 0);

        CNvComPtr<INvVideoFrameTextureControl> control;
        ASSERT_EQ(half->QueryInterface(IID_INvVideoFrameTextureControl,
                                       reinterpret_cast<void**>(control.ReleaseAndGetAddressOf())),
                  NV_NOERROR);
        EXPECT_EQ(control->GetOwnerThread(), CNvThread::currentThread());

        // Bad arguments are refused one at a time: an unsupported format, a zero width, a zero
        // ratio. A null result pointer has an error code of its own.
        EXPECT_EQ(Allocate(allocator.Get(), 0, 16, 16, &bad), NV_E_INVALID_ARGUMENT);
        EXPECT_EQ(Allocate(allocator.Get(), 12, 0, 16, &bad), NV_E_INVALID_ARGUMENT);
        const SNvImagePosition pos = {16, 16, 0, 0};
        const SNvRational zero = {0, 1};
        EXPECT_EQ(allocator->AllocateVideoFrame(12, &pos, &zero, &kOne, 0, bad.ReleaseAndGetAddressOf()),
                  NV_E_INVALID_ARGUMENT);
        EXPECT_EQ(allocator->AllocateVideoFrame(12, &pos, &kOne, &kOne, 0, nullptr), NV_E_NULL_POINTER);

        // Another thread may not allocate from this thread's pool.
        NvResult foreign = NV_NOERROR;
        QByteArray log;
        std::thread other([&] {
            CapturedStderr err;
            CNvComPtr<INvVideoFrame> f;
            foreign = Allocate(allocator.Get(), 12, 16, 16, &f);
            log = err.Take();
        });
        other.join();
        EXPECT_EQ(foreign, NV_E_GPU_RESOURCES_UNAVAILABLE);
        EXPECT_TRUE(log.contains("You can only allocate texture in the texture manager's thread!"));

        odd.Reset();
        half.Reset();
        // QueryInterface added a reference to the same frame, so half's texture goes back only
        // here; without this the shut-down would find it still out.
        control.Reset();
        allocator->Shutdown();
    });
}

TEST_F(TexturePoolTest, ShutdownWithFramesOutThenTheirReleaseFreesTheTexture)
{
    OnRenderThread([](CZebContext* context) {
        // Taken before the pool exists, so that returning to this number later proves none of its
        // textures leaked.
        const int32_t baseline = context->LiveResourceCount();
        auto allocator = MakeAllocator(100000000);
        CNvTextureManager* pool = Pool(allocator.Get());
        CNvComPtr<INvVideoFrame> out, returned;
        ASSERT_EQ(Allocate(allocator.Get(), 12, 32, 32, &out), NV_NOERROR);
        ASSERT_EQ(Allocate(allocator.Get(), 12, 16, 16, &returned), NV_NOERROR);
        returned.Reset();
        CapturedStderr err;
        // One texture is free and one is out. The free 16 × 16 one is destroyed, the 32 × 32 one
        // stays with its frame, hence the "1 textures remain" in the log.
        allocator->Shutdown();
        const QByteArray text = err.Take();
        EXPECT_TRUE(text.contains(
            "Some textures have not been released yet while shutting down its owner texture manager!"));
        EXPECT_TRUE(text.contains("1 textures remain in the texture manager after clean up."));
        EXPECT_EQ(pool->TextureCount(), 1u);
        EXPECT_TRUE(pool->IsConsistent());
        // A frame given back after the shutdown frees its texture at once.
        out.Reset();
        EXPECT_EQ(pool->TextureCount(), 0u);
        EXPECT_EQ(pool->BytesInUse(), 0u);
        EXPECT_EQ(context->LiveResourceCount(), baseline);
        CNvComPtr<INvVideoFrame> late;
        // The budget is empty again, yet the request fails: a pool that was shut down hands out
        // nothing more.
        EXPECT_EQ(Allocate(allocator.Get(), 12, 16, 16, &late), NV_E_GPU_RESOURCES_UNAVAILABLE);
    });
}

TEST_F(TexturePoolTest, DestroyedWithoutShutdownComplainsAndFreesWhatItHolds)
{
    OnRenderThread([](CZebContext* context) {
        const int32_t baseline = context->LiveResourceCount();
        {
            auto allocator = MakeAllocator(100000000);
            CNvComPtr<INvVideoFrame> frame;
            ASSERT_EQ(Allocate(allocator.Get(), 12, 32, 32, &frame), NV_NOERROR);
            frame.Reset();
            // The returned frame's texture is kept for reuse, so it still counts as a live
            // resource of the context.
            EXPECT_GT(context->LiveResourceCount(), baseline);
            CapturedStderr err;
            // Drops the last reference without a Shutdown. The pool's destruction must then free
            // the kept texture itself, as the return to the baseline shows.
            allocator.Reset();
            EXPECT_TRUE(err.Take().contains("Texture manager has not been shutdown!"));
        }
        EXPECT_EQ(context->LiveResourceCount(), baseline);
    });
}

// A clean-up frees what is free and leaves what is handed out (the picture a preview shows) to come
// back later, without calling it a leftover; a shut-down counts what remains.
TEST_F(TexturePoolTest, CleanupFreesFreeTexturesAndLeavesThoseHandedOutUnreported)
{
    OnRenderThread([](CZebContext*) {
        auto allocator = MakeAllocator(100000000);
        CNvTextureManager* pool = Pool(allocator.Get());
        CNvComPtr<INvVideoFrame> kept, freed;
        ASSERT_EQ(Allocate(allocator.Get(), 12, 32, 32, &kept), NV_NOERROR);
        ASSERT_EQ(Allocate(allocator.Get(), 12, 16, 16, &freed), NV_NOERROR);
        freed.Reset();
        CapturedStderr err;
        allocator->Cleanup();
        EXPECT_FALSE(err.Take().contains("remain")) << "a texture in use is no leftover";
        EXPECT_EQ(pool->TextureCount(), 1u);
        // The returned texture was destroyed by the clean-up, not kept; the one still counted is
        // out with its frame.
        EXPECT_EQ(pool->FreeCount(), 0u);
        EXPECT_TRUE(pool->IsConsistent());
        // Given back, it goes to the pool; a shut-down then frees it and has nothing to report.
        kept.Reset();
        // Unlike after a shut-down, where a late frame's texture is destroyed at once, a pool that
        // was only cleaned up goes on collecting for reuse.
        EXPECT_EQ(pool->FreeCount(), 1u);
        allocator->Shutdown();
        EXPECT_EQ(pool->TextureCount(), 0u);
        EXPECT_TRUE(err.Take().isEmpty());
    });
}

// Playback hands each frame back while the GPU may still be drawing it. With room in the budget the
// pool may make a second texture rather than block, but not one per frame for as long as the GPU lags:
// past two pending it waits for the oldest, so the pool stays at two textures however far behind.
TEST_F(TexturePoolTest, SteadyPlaybackWithTheGpuBehindStopsMakingTextures)
{
    OnRenderThread([](CZebContext* context) {
        // Room for 32 frames while the loop asks for 24, so the budget alone would never force
        // reuse; only the limit on pending textures can hold the count at two.
        auto allocator = MakeAllocator(32 * kOneFrameBudget);
        CNvTextureManager* pool = Pool(allocator.Get());
        for (int n = 0; n < 24; ++n) {
            CNvComPtr<INvVideoFrame> frame;
            ASSERT_EQ(Allocate(allocator.Get(), 12, 1920, 1080, &frame), NV_NOERROR);
            for (int pass = 0; pass < 4; ++pass) // GPU work that is still running when it comes back
                ASSERT_TRUE(context->ClearTexture(frame->GetTexture(), SZebClearValue(), 0, 0, 0, 0, 0, 0));
            // Issued after the clears, so the fence covers them, and the frame goes back while
            // they may still be running.
            NvAttachSyncObjectToFrame(frame.Get());
            frame.Reset();
            EXPECT_TRUE(pool->IsConsistent());
        }
        EXPECT_LE(pool->CreatedTextureCount(), 2u);
        allocator->Shutdown();
        EXPECT_EQ(pool->TextureCount(), 0u);
    });
}

TEST_F(TexturePoolTest, ManyThreadsReleasingWhileTheOwnerAllocates)
{
    OnRenderThread([](CZebContext*) {
        const uint64_t one = CNvTextureManager::AccountedSize(0, 64, 64);
        // 8 × 16384 = 131072 bytes. Once eight frames are out, the owner has to wait for a
        // releaser.
        auto allocator = MakeAllocator(8 * one); // eight frames out at most
        CNvTextureManager* pool = Pool(allocator.Get());
        std::mutex lock;
        std::condition_variable wake;
        // One queue per releaser, fed in turn by n % 4: 50 frames each when no allocation fails.
        // The mutex guards the queues and done alike.
        std::deque<INvVideoFrame*> handed[4];
        bool done = false;
        std::vector<std::thread> releasers;
        for (int i = 0; i < 4; ++i)
            releasers.emplace_back([&, i] {
                for (;;) {
                    INvVideoFrame* frame = nullptr;
                    {
                        std::unique_lock<std::mutex> guard(lock);
                        wake.wait(guard, [&] { return done || !handed[i].empty(); });
                        // Wakes with an empty queue only when done is set. A non-empty queue is
                        // drained first even after done, so no frame is left unreleased.
                        if (handed[i].empty())
                            return;
                        frame = handed[i].front();
                        handed[i].pop_front();
                    }
                    // Sleeps with the mutex free, so the owner and the other releasers carry on.
                    // The delay keeps frames out longer and makes the owner run into the budget.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    frame->Release(); // posted back to the owner's pool
                }
            });
        int failures = 0;
        for (int n = 0; n < 200; ++n) {
            CNvComPtr<INvVideoFrame> frame;
            if (NV_FAILED(Allocate(allocator.Get(), 12, 64, 64, &frame))) {
                ++failures;
                continue;
            }
            // Fenced on the owner's thread, where the render context is current; the releasers
            // have none.
            NvAttachSyncObjectToFrame(frame.Get());
            {
                std::lock_guard<std::mutex> guard(lock);
                handed[n % 4].push_back(frame.Detach());
            }
            // All four releasers share one condition variable, so waking a single one might pick a
            // thread whose queue is empty and leave the right one asleep.
            wake.notify_all();
            EXPECT_TRUE(pool->IsConsistent());
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            // Changed under the mutex, so a releaser that has just tested its condition and is
            // about to sleep cannot miss the wake-up.
            done = true;
        }
        wake.notify_all();
        // After the joins every frame has been released, so the shut-down can collect all the
        // textures and the count reaches 0.
        for (auto& t : releasers)
            t.join();
        EXPECT_EQ(failures, 0);
        // 200 allocations are served by at most the eight textures the budget allows, so the rest
        // were reuses.
        EXPECT_LE(pool->CreatedTextureCount(), 8u);
        allocator->Cleanup(); // delivers nothing by itself; the shutdown collects what was posted
        allocator->Shutdown();
        EXPECT_TRUE(pool->IsConsistent());
        EXPECT_EQ(pool->TextureCount(), 0u);
    });
}

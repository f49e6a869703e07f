// Texture fence slots and frame fences.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/media/frames/nv_base_video_frame.h"
#include "engine/render/abstraction/zeb_sync_object.h"
#include "tests/engine/render/render_test_fixture.h"

#include <QOpenGLContext>

#include <atomic>
#include <chrono>
#include <thread>

using namespace vantrel::test;

namespace {

// A fence whose signalled state the test controls.
class FakeFence : public CZebSyncObject
{
public:
    // A new fence starts with one reference, the test's own. Attaching adds the slot's, so the
    // tests read a count of 2 while it is attached and 1 once the slot has let go.
    explicit FakeFence(CZebContext* context) : CZebSyncObject(context) {}
    // Does not block. An infinite timeout succeeds even with signalled false, so one thread can
    // see a timeout of 0 fail on an unfinished fence and then complete it with ZEB_WAIT_INFINITE.
    bool Wait(uint64_t timeout) override
    {
        lastTimeout = timeout;
        ++waits;
        return signalled || timeout == ZEB_WAIT_INFINITE;
    }
    bool signalled = false;
    uint64_t lastTimeout = 0;
    int waits = 0;
};

// A video frame over a texture (GPU) or without one (host).
class TextureFrame : public CNvBaseVideoFrame
{
public:
    // Keeps a plain pointer and takes no reference, so the texture has to outlive the frame. The
    // tests declare their textures before the frames, which destroys them in the right order.
    explicit TextureFrame(CZebTexture* texture) : m_texture(texture)
    {
        m_memoryLocation = texture ? NV_MEMORY_LOCATION_GPU : NV_MEMORY_LOCATION_HOST;
        m_pixelFormat = texture ? NV_PIXFMT_GPU_RGBA8 : NV_PIXFMT_RGBA;
    }
    NvResult GetPlanes(SNvVideoFramePlanes*) override { return NV_E_FAIL; }
    CZebTexture* GetTexture() override { return m_texture; }

private:
    CZebTexture* m_texture;
};

// A fence whose wait blocks until the test releases it, so that other threads meet a waiter.
class BlockingFence : public CZebSyncObject
{
public:
    using CZebSyncObject::CZebSyncObject;
    // Ignores the timeout, so a call with 0 blocks as well until release is set.
    bool Wait(uint64_t) override
    {
        // Set before the spin, so that once AwaitWaiter returns the waiter is known to be in here,
        // and it stays until the test sets release.
        entered = true;
        while (!release)
            std::this_thread::yield();
        return true;
    }
    // Returns once a waiter is inside Wait.
    void AwaitWaiter() const
    {
        while (!entered)
            std::this_thread::yield();
    }
    std::atomic<bool> entered{false}, release{false};
};

using FramePtr = CNvComPtr<INvVideoFrame>;

FramePtr MakeFrame(CZebTexture* texture)
{
    return FramePtr::Adopt(new TextureFrame(texture));
}

class SyncObjects : public RenderContextTest
{
protected:
    // A size × size texture of the test's context.
    ResourcePtr<CZebTexture> NewTexture(int32_t size = 4)
    {
        return ResourcePtr<CZebTexture>(m_context->CreateTexture(0, {size, size}, 1, 0));
    }
    // Deletes a second context the test made (current nowhere), leaving the test's own current.
    void DeleteOtherContext(CZebContext* other)
    {
        // One thread serves both contexts in turn: the test's own steps aside first and comes back
        // last, because the textures still held by the test and TearDown expect it to be current.
        m_context->DoneCurrent();
        ASSERT_TRUE(other->MakeCurrent());
        other->DoneCurrent();
        delete other;
        ASSERT_TRUE(m_context->MakeCurrent());
    }
};

} // namespace

TEST_F(SyncObjects, WaitingOnASlotWithoutFenceSucceedsAtOnce)
{
    ResourcePtr<CZebTexture> texture = NewTexture();
    // True means there is nothing to wait for. With a fence attached and unsignalled the same call
    // answers false, as the next test shows.
    EXPECT_TRUE(texture->WaitSyncObject(0));
    EXPECT_FALSE(texture->HasSyncObject());
}

TEST_F(SyncObjects, UnsignalledFenceStaysUntilAnUnlimitedWait)
{
    ResourcePtr<CZebTexture> texture = NewTexture();
    auto* fence = new FakeFence(m_context);
    texture->AttachSyncObject(fence);
    EXPECT_EQ(fence->RefCount(), 2);
    // A wait that fails leaves the fence in its slot, and the timeout of 0 reaches the fence
    // unchanged.
    EXPECT_FALSE(texture->WaitSyncObject(0));
    EXPECT_TRUE(texture->HasSyncObject());
    EXPECT_EQ(fence->lastTimeout, 0u);
    // A successful wait empties the slot and drops the slot's reference, taking the count from 2
    // to 1.
    EXPECT_TRUE(texture->WaitSyncObject(ZEB_WAIT_INFINITE));
    EXPECT_FALSE(texture->HasSyncObject());
    EXPECT_EQ(fence->RefCount(), 1);
    fence->Release();
}

TEST_F(SyncObjects, SecondAttachIsRefusedAndTheFirstFenceRemains)
{
    ResourcePtr<CZebTexture> texture = NewTexture();
    auto* first = new FakeFence(m_context);
    auto* second = new FakeFence(m_context);
    texture->AttachSyncObject(first);
    CapturedStderr err;
    texture->AttachSyncObject(second);
    EXPECT_NE(err.Take().indexOf("You can't attach a sync object to a texture while a sync object "
                                 "has already been attached to it!"),
              -1);
    // The refused fence gained no reference, so the test's own is still the only one.
    EXPECT_EQ(second->RefCount(), 1);
    // The first fence is unsignalled, so this wait fails and the slot stays full; the call
    // counters tell which of the two fences was asked. That is why a detach is needed afterwards.
    texture->WaitSyncObject(0);
    EXPECT_EQ(first->waits, 1);
    EXPECT_EQ(second->waits, 0);
    texture->DetachSyncObject();
    EXPECT_FALSE(texture->HasSyncObject());
    EXPECT_EQ(first->RefCount(), 1);
    first->Release();
    second->Release();
}

TEST_F(SyncObjects, ConcurrentWaitIsDetectedNotRaced)
{
    ResourcePtr<CZebTexture> texture = NewTexture();
    auto* fence = new BlockingFence(m_context);
    texture->AttachSyncObject(fence);
    std::thread waiter([&]() { texture->WaitSyncObject(ZEB_WAIT_INFINITE); });
    // Without this the main thread could reach the slot first and block in BlockingFence for good,
    // since release is set only further down on this same thread.
    fence->AwaitWaiter();
    CapturedStderr err;
    // Comes back although BlockingFence ignores timeouts, so the second waiter must be turned away
    // before the fence is asked.
    EXPECT_FALSE(texture->WaitSyncObject(0));
    EXPECT_TRUE(texture->HasSyncObject());
    texture->DetachSyncObject();
    const QByteArray log = err.Take();
    EXPECT_NE(log.indexOf("Wait on a sync object while someone is waiting on it!"), -1);
    EXPECT_NE(log.indexOf("Detach sync object from a texture while someone is waiting on it!"), -1);
    // Has to precede the join: the waiter leaves Wait only when it sees this flag.
    fence->release = true;
    waiter.join();
    EXPECT_FALSE(texture->HasSyncObject());
    fence->Release();
}

TEST_F(SyncObjects, RealFenceIsSignalledAndWaitedFromAnotherThread)
{
    ResourcePtr<CZebTexture> texture = NewTexture(64);
    SZebClearValue value;
    ASSERT_TRUE(m_context->ClearTexture(texture.get(), value, 0, 0, 0, 0, 0, 0));
    // Without an argument the texture gets a fence made by the context. The slot is its only
    // holder, so the successful wait destroys it and the live count falls from 1 to 0.
    texture->AttachSyncObject();
    ASSERT_TRUE(texture->HasSyncObject());
    EXPECT_EQ(m_context->LiveSyncObjectCount(), 1);
    EXPECT_TRUE(texture->WaitSyncObject(ZEB_WAIT_INFINITE));
    EXPECT_FALSE(texture->HasSyncObject());
    EXPECT_EQ(m_context->LiveSyncObjectCount(), 0);
}

TEST_F(SyncObjects, ContextDestructionDetachesLiveSyncObjects)
{
    // This reference deliberately outlives the context, whose destructor must report the fence and
    // cut its link to the context.
    CZebSyncObject* fence = m_context->CreateSyncObject();
    ASSERT_NE(fence, nullptr);
    CapturedStderr err;
    m_context->DoneCurrent();
    delete m_context;
    // TearDown deletes a context that is not null, so leaving the old pointer here would delete it
    // twice.
    m_context = nullptr;
    EXPECT_NE(err.Take().indexOf("Destructing a CZebContext object with 1 unreleased sync objects!"), -1);
    EXPECT_EQ(fence->GetContext(), nullptr);
    EXPECT_FALSE(fence->Wait(0)) << "a fence without context answers false";
    fence->Release();
}

TEST_F(SyncObjects, FrameFencesGoToGpuFramesOnly)
{
    ResourcePtr<CZebTexture> a = NewTexture();
    ResourcePtr<CZebTexture> b = NewTexture();
    FramePtr host1 = MakeFrame(nullptr), host2 = MakeFrame(nullptr);
    FramePtr gpuA = MakeFrame(a.get()), gpuB = MakeFrame(b.get());

    CountingGlTable counting(Ogl()->GL());
    INvVideoFrame* hostOnly[2] = {host1.Get(), host2.Get()};
    NvAttachSyncObjectToFrames(hostOnly, 2);
    // With host frames only, not even a fence is created, let alone attached.
    EXPECT_EQ(counting.Count(kGlFenceSync), 0);

    // The list mixes a host frame, a null entry and two GPU frames; the first two are passed over.
    NvAttachSyncObjectToFrameList({host1.Get(), gpuA.Get(), nullptr, gpuB.Get()});
    EXPECT_EQ(counting.Count(kGlFenceSync), 1) << "one fence shared by every GPU frame";
    EXPECT_TRUE(a->HasSyncObject());
    EXPECT_TRUE(b->HasSyncObject());
    EXPECT_EQ(m_context->LiveSyncObjectCount(), 1);

    // A frame handed out again before its reader waited: its texture takes the new fence in place
    // of the old, which is let go (b keeps the first).
    CapturedStderr err;
    // Attaching directly to a full slot logs and refuses; this path replaces quietly. Now a holds
    // the second fence and b the first, so two are live, and each wait below lets one go: 2, 1, 0.
    NvAttachSyncObjectToFramePair(gpuA.Get(), host1.Get());
    EXPECT_TRUE(err.Take().isEmpty());
    EXPECT_TRUE(a->HasSyncObject());
    EXPECT_EQ(m_context->LiveSyncObjectCount(), 2);
    EXPECT_TRUE(a->WaitSyncObject(ZEB_WAIT_INFINITE));
    EXPECT_EQ(m_context->LiveSyncObjectCount(), 1);
    EXPECT_TRUE(b->WaitSyncObject(ZEB_WAIT_INFINITE));
    EXPECT_EQ(m_context->LiveSyncObjectCount(), 0);
    // An empty list and a null frame are valid input and do nothing.
    NvAttachSyncObjectToFrameList({});
    NvAttachSyncObjectToFrame(nullptr);
}

TEST_F(SyncObjects, FrameFencesNeedACurrentContextOnTheCallingThread)
{
    ResourcePtr<CZebTexture> a = NewTexture();
    FramePtr gpu = MakeFrame(a.get());
    CountingGlTable counting(Ogl()->GL());
    CapturedStderr err;
    // The test's context stays current on the main thread only, so the new thread has none.
    // Joining at once means the log and the call counts are final when they are checked.
    std::thread([&]() { NvAttachSyncObjectToFrame(gpu.Get()); }).join();
    EXPECT_NE(err.Take().indexOf("Can't attach a sync object to frames without a current ZEBA "
                                 "context of their share group on this thread!"),
              -1);
    EXPECT_EQ(counting.Total(), 0) << "no GL call through another thread's context";
    EXPECT_FALSE(a->HasSyncObject());
}

TEST_F(SyncObjects, FrameFencesRefuseAContextOutsideTheFramesShareGroup)
{
    ResourcePtr<CZebTexture> a = NewTexture();
    FramePtr gpu = MakeFrame(a.get());
    // CreateRenderContext would share with the GUI's global context; this one is built by hand to
    // leave that step out. The thread then has a current context, but one outside the texture's
    // share group.
    auto* lonely = new CNvOpenGLContext; // no sharing with anyone
    ASSERT_TRUE(lonely->Create(0));
    SZebOglContextInitParams params(m_device.get(), lonely, false);
    CZebContext* other = CZebContext::CreateOglContext(&params, 0);
    ASSERT_NE(other, nullptr);
    m_context->DoneCurrent();
    ASSERT_TRUE(other->MakeCurrent());
    CapturedStderr err;
    NvAttachSyncObjectToFrame(gpu.Get());
    EXPECT_NE(err.Take().indexOf("of their share group"), -1);
    EXPECT_FALSE(a->HasSyncObject());
    // DeleteOtherContext expects the other context to be current nowhere. It also brings back the
    // test's own, under which the frame and texture are released.
    other->DoneCurrent();
    DeleteOtherContext(other);
}

TEST_F(SyncObjects, FenceReleasedWhileTheGLContextIsNotCurrentIsDeletedLater)
{
    CZebSyncObject* fence = m_context->CreateSyncObject();
    ASSERT_NE(fence, nullptr);
    QOpenGLContext* gl = QOpenGLContext::currentContext();
    ASSERT_NE(gl, nullptr);
    QSurface* surface = gl->surface();
    // Goes through Qt directly, so the GL context leaves the thread without
    // m_context->DoneCurrent() being called.
    gl->doneCurrent();
    {
        // The block ends this table before the next is built. With two alive, Install would record
        // the counting function as its own original, and the first GL call would recurse without
        // end.
        CountingGlTable counting(Ogl()->GL());
        fence->Release();
        EXPECT_EQ(counting.Count(kGlDeleteSync), 0) << "no GL call without the GL context current";
    }
    ASSERT_TRUE(gl->makeCurrent(surface));
    CountingGlTable counting(Ogl()->GL());
    // The deletion put off above is made up for here, with the GL context current again: exactly
    // one glDeleteSync.
    m_context->ReleaseCachedResources();
    EXPECT_EQ(counting.Count(kGlDeleteSync), 1);
}

TEST_F(SyncObjects, FenceAttachedWhileAWaiterHoldsTheSlotIsKept)
{
    ResourcePtr<CZebTexture> texture = NewTexture();
    auto* fence = new BlockingFence(m_context);
    texture->AttachSyncObject(fence);
    fence->Release(); // the slot holds the only reference
    std::thread waiter([&]() { texture->WaitSyncObject(ZEB_WAIT_INFINITE); });
    fence->AwaitWaiter();
    CapturedStderr err;
    // The slot's reference goes while Wait is still running. The test writes to the fence
    // afterwards, which works only because the wait in progress keeps it alive.
    texture->DetachSyncObject(); // reported, and empties the slot
    auto* next = new FakeFence(m_context);
    texture->AttachSyncObject(next); // a new producer fences the texture again
    next->Release();
    fence->release = true;
    waiter.join();
    err.Take();
    // The finished wait concerned the old fence only: the new one must stay attached.
    EXPECT_TRUE(texture->HasSyncObject());
    // Fakes count as live objects of the context they were built with. One left means the old
    // fence went with its wait and next is still held by the slot.
    EXPECT_EQ(m_context->LiveSyncObjectCount(), 1);
    texture->DetachSyncObject();
    EXPECT_EQ(m_context->LiveSyncObjectCount(), 0);
}

// A producer fencing a texture again while its older fence is still attached: a fence of the same
// context is covered by the new one and let go unwaited; another context's (a reader's) is waited
// for, since the new fence says nothing of that context's work. Either way a reader then waits on
// the new fence only, and nothing is logged.
TEST_F(SyncObjects, RenewedFenceTakesTheSlotOfAnOlderOne)
{
    CZebContext* other = CreateRenderContext(m_device.get());
    ASSERT_NE(other, nullptr);
    struct Case
    {
        const char* name;
        CZebContext* olderContext;
        // How often the renewal has to wait on the older fence: 0 when both fences are of the same
        // context, 1 when the older is of another.
        int olderWaits;
    };
    for (const Case& c : {Case{"same context", m_context, 0}, Case{"another context", other, 1}}) {
        SCOPED_TRACE(c.name);
        ResourcePtr<CZebTexture> texture = NewTexture();
        auto* older = new FakeFence(c.olderContext);
        auto* newer = new FakeFence(m_context);
        texture->AttachSyncObject(older);
        CapturedStderr err;
        texture->RenewSyncObject(newer);
        EXPECT_TRUE(err.Take().isEmpty());
        EXPECT_EQ(older->waits, c.olderWaits);
        if (c.olderWaits)
            EXPECT_EQ(older->lastTimeout, ZEB_WAIT_INFINITE);
        EXPECT_EQ(older->RefCount(), 1) << "the slot let the older fence go";
        EXPECT_EQ(newer->RefCount(), 2) << "the slot holds the new fence";
        // Lets the wait with timeout 0 succeed, and so empty the slot. The older fence's counter
        // must not move any more.
        newer->signalled = true;
        EXPECT_TRUE(texture->WaitSyncObject(0));
        EXPECT_EQ(newer->waits, 1);
        EXPECT_EQ(older->waits, c.olderWaits);
        EXPECT_FALSE(texture->HasSyncObject());
        older->Release();
        newer->Release();
    }
    // Comes after the loop because the second case's older fence belongs to this context, which
    // would report it as unreleased if deleted earlier.
    DeleteOtherContext(other);
}

// A reader waiting on the older fence owns the slot: the new fence goes in only when that wait is
// over, so the reader's ending of its wait cannot empty the slot of the new one.
TEST_F(SyncObjects, RenewalDuringAReadersWaitLandsWhenTheWaitIsOver)
{
    ResourcePtr<CZebTexture> texture = NewTexture();
    auto* older = new BlockingFence(m_context);
    texture->AttachSyncObject(older);
    older->Release();
    std::thread reader([&]() { texture->WaitSyncObject(ZEB_WAIT_INFINITE); });
    older->AwaitWaiter();
    auto* newer = new FakeFence(m_context);
    CapturedStderr err;
    std::atomic<bool> renewed{false};
    std::thread producer([&]() {
        texture->RenewSyncObject(newer);
        renewed = true;
    });
    // Gives the producer time to reach the occupied slot. If it starts late, renewed is still
    // false, so the pause cannot cause a wrong failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(renewed) << "the new fence went in while the reader still waited on the old";
    // Frees the reader first; the producer's renewal can finish only after the reader's wait has
    // ended, so both joins then return.
    older->release = true;
    reader.join();
    producer.join();
    EXPECT_TRUE(err.Take().isEmpty());
    EXPECT_TRUE(texture->HasSyncObject()) << "the new fence stays for the next reader";
    // One reference is the test's and one the slot's: the reader's finished wait removed the older
    // fence and not this one.
    EXPECT_EQ(newer->RefCount(), 2);
    EXPECT_EQ(m_context->LiveSyncObjectCount(), 1);
    texture->DetachSyncObject();
    newer->Release();
}

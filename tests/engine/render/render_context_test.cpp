// Render device and context: current-context rules, command states, validation of the front
// operations, sampler cache and destruction with live resources.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_thread.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "tests/engine/render/render_test_fixture.h"

#include <thread>
#include <vector>

using namespace vantrel::test;

// Backend values 1 and -1 yield null instead of a device, while ZEB_BACKEND_OPENGL yields one that
// reports type 0, the literal that later tests pass to Create. The device is held by a raw pointer
// here, so the test has to release it itself.
TEST(RenderDevice, OnlyTheOpenGLBackendExists)
{
    EXPECT_EQ(CZebDevice::Create(1), nullptr);
    EXPECT_EQ(CZebDevice::Create(-1), nullptr);
    CZebDevice* device = CZebDevice::Create(ZEB_BACKEND_OPENGL);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->BackendType(), 0);
    device->Release();
}

// Both ways of having no device are refused with a null result: no parameter block at all, and a
// default-constructed block whose device was never set.
TEST(RenderDevice, BadInitParametersGiveNoContext)
{
    EXPECT_EQ(CZebContext::CreateOglContext(nullptr, 0), nullptr);
    SZebOglContextInitParams noDevice;
    EXPECT_EQ(CZebContext::CreateOglContext(&noDevice, 0), nullptr);
}

// The device's count follows the lifetime of its contexts: 2 after two creations, then 1 and 0 as
// they are deleted. Both are deleted by hand before the unique_ptr lets the device go at the end
// of the scope.
TEST(RenderDevice, ContextsRegisterWithTheirDevice)
{
    VANTREL_REQUIRE_GL();
    std::unique_ptr<CZebDevice, DeviceDeleter> device(CZebDevice::Create(0));
    CZebContext* a = CreateRenderContext(device.get());
    CZebContext* b = CreateRenderContext(device.get());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(device->ContextCount(), 2);
    EXPECT_EQ(a->GetBackendType(), 0);
    EXPECT_FALSE(a->Description().empty());
    delete a;
    EXPECT_EQ(device->ContextCount(), 1);
    delete b;
    EXPECT_EQ(device->ContextCount(), 0);
}

// The last constructor argument of the parameters decides who owns the GL context afterwards. With
// true the caller's pointer stays in the block and the object outlives the render context; with
// false the pointer is set to null and the render context has taken it.
TEST(RenderDevice, InitialisationKeepsOrTakesTheGLContext)
{
    VANTREL_REQUIRE_GL();
    std::unique_ptr<CZebDevice, DeviceDeleter> device(CZebDevice::Create(0));
    CNvOpenGLContext kept;
    ASSERT_TRUE(kept.Create(0));
    {
        SZebOglContextInitParams params(device.get(), &kept, true);
        CZebContext* context = CZebContext::CreateOglContext(&params, 0);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(params.glContext, &kept);
        delete context;
    }
    EXPECT_TRUE(kept.IsValid()) << "the keep-ownership flag leaves the GL context alive";
    // Making it current shows that the kept GL context still works after the render context is
    // gone. DoneCurrent then leaves the thread free for the second half.
    EXPECT_TRUE(kept.MakeCurrent());
    kept.DoneCurrent();

    // Allocated on the heap because ownership passes to the render context below. The test
    // therefore never deletes it, in contrast to the stack object used for the keeping case.
    auto* taken = new CNvOpenGLContext;
    ASSERT_TRUE(taken->Create(0));
    SZebOglContextInitParams params(device.get(), taken, false);
    CZebContext* context = CZebContext::CreateOglContext(&params, 0);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(params.glContext, nullptr) << "the context took the GL context over";
    delete context;
}

using RenderContext = RenderContextTest;

// A thread has at most one current context, and a context is current on at most one thread. The
// test tries to break both rules, then hands the thread over properly with DoneCurrent before
// MakeCurrent.
TEST_F(RenderContext, MakeCurrentRulesOfOneThread)
{
    EXPECT_EQ(CZebContext::GetCurrent(), m_context);
    EXPECT_EQ(m_context->OwnerThread(), CNvThread::currentThread());
    {
        // The counter lives in its own block so that the real GL table is back before the second
        // context is created.
        CountingGlTable counting(Ogl()->GL());
        EXPECT_TRUE(m_context->MakeCurrent());
        EXPECT_EQ(counting.Count(kGlBindFramebuffer), 0) << "already current: no platform call";
    }
    CZebContext* second = CreateRenderContext(m_device.get());
    ASSERT_NE(second, nullptr);
    // The refused call must not displace the context that is already current, which is why
    // GetCurrent is checked again afterwards.
    EXPECT_FALSE(second->MakeCurrent()) << "another context is current on this thread";
    EXPECT_EQ(CZebContext::GetCurrent(), m_context);

    // Current here, so not on another thread; DoneCurrent from there does nothing.
    bool otherMade = true;
    // The flag starts as true, so the later expectation holds only if the call on the other thread
    // really returned false. The join makes the result safe to read here.
    std::thread([&]() {
        otherMade = m_context->MakeCurrent();
        m_context->DoneCurrent();
    }).join();
    EXPECT_FALSE(otherMade);
    EXPECT_EQ(CZebContext::GetCurrent(), m_context);

    // One context has to step down before the other can take the thread, so the switch is done in
    // both directions: m_context to second, and back again.
    m_context->DoneCurrent();
    EXPECT_EQ(CZebContext::GetCurrent(), nullptr);
    ASSERT_TRUE(second->MakeCurrent());
    second->DoneCurrent();
    ASSERT_TRUE(m_context->MakeCurrent());
    delete second; // never made current here again: its GL objects go with its own GL context
}

// Walks through the states idle, encoding, idle, external and idle again, trying in each busy or
// idle state the calls that do not fit it. A refused call reports to stderr and leaves the state
// as it was.
TEST_F(RenderContext, CommandEncodingStateMachine)
{
    CapturedStderr err;
    CZebCommandBuffer* buffer = m_context->BeginCommandEncoding(0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->GetType(), ZEB_RESOURCE_COMMAND_BUFFER);
    EXPECT_EQ(m_context->CommandState(), ZEB_COMMAND_ENCODING);
    // A nested begin returns null without ending the encoding in progress: the single
    // EndCommandEncoding further down still brings the context back to idle.
    EXPECT_EQ(m_context->BeginCommandEncoding(0), nullptr);
    EXPECT_NE(err.Take().indexOf("Try to begin command encoding while command buffer is not idle!"), -1);
    EXPECT_FALSE(m_context->EnterExternalRenderingPhase());
    EXPECT_NE(err.Take().indexOf("It not permitted to entering external rendering phase while "
                                 "command buffer is not idle!"),
              -1);
    // This call and CommitBufferUploads below hand back no result to check, so the message is the
    // sign that they were refused.
    m_context->ReleaseCachedResources();
    EXPECT_NE(err.Take().indexOf("It not permitted to releasing cached resources while command "
                                 "buffer is not idle!"),
              -1);
    m_context->CommitBufferUploads();
    EXPECT_NE(err.Take().indexOf("You can't commit buffer upload operations while command buffer "
                                 "is not idle!"),
              -1);
    m_context->EndCommandEncoding();
    EXPECT_EQ(m_context->CommandState(), ZEB_COMMAND_IDLE);
    // An unmatched end is reported too, and it leaves the context idle, as the successful external
    // phase right after it shows.
    m_context->EndCommandEncoding();
    EXPECT_NE(err.Take().indexOf("Try to end command encoding while not currently encoding commands!"), -1);

    ASSERT_TRUE(m_context->EnterExternalRenderingPhase());
    EXPECT_EQ(m_context->CommandState(), ZEB_COMMAND_EXTERNAL);
    m_context->LeaveExternalRenderingPhase();
    EXPECT_EQ(m_context->CommandState(), ZEB_COMMAND_IDLE);
}

// Each row gives one region and the expected answer of clear and of the transfers. They are
// separate columns because a clear accepts zero sizes, whereas the transfers are not tried with
// them.
TEST_F(RenderContext, FrontOperationsRefuseRequestsOutsideTheTexture)
{
    ResourcePtr<CZebTexture> plain(m_context->CreateTexture(ZEB_FORMAT_RGBA8, {16, 8}, 1, 0));
    ResourcePtr<CZebTexture> mip(
        m_context->CreateTexture(ZEB_FORMAT_RGBA8, {100, 60}, 1, ZEB_TEXTURE_USAGE_MIPMAPPED));
    ASSERT_TRUE(plain->IsValid() && mip->IsValid());
    std::vector<uint8_t> pixels(100 * 60 * 4, 0x5A);
    SZebClearValue red;
    red.color[0] = 1;
    struct Row
    {
        const char* what;
        CZebTexture* texture;
        int x, y, w, h, face, level;
        bool clear, upload;
    };
    // Mip sizes halve and round down: 100x60 becomes 50x30 at level 1 and 25x15 at level 2, so a
    // width of 26 is one too many. The width runs 100, 50, 25, 12, 6, 3, 1, which makes level 6
    // the last and level 7 the first one refused. Regions are checked as offset plus size: 1 + 16
    // exceeds the width of 16.
    const Row rows[] = {
        {"whole by zero sizes", plain.get(), 0, 0, 0, 0, 0, 0, true, false},
        {"zero sizes from an offset", plain.get(), 3, 2, 0, 0, 0, 0, true, false},
        {"exact fit", plain.get(), 0, 0, 16, 8, 0, 0, true, true},
        {"one texel too wide", plain.get(), 1, 0, 16, 8, 0, 0, false, false},
        {"one texel too tall", plain.get(), 0, 1, 16, 8, 0, 0, false, false},
        {"origin outside", plain.get(), 16, 0, 1, 1, 0, 0, false, false},
        {"face on a plain texture", plain.get(), 0, 0, 1, 1, 1, 0, false, false},
        {"level on a plain texture", plain.get(), 0, 0, 1, 1, 0, 1, false, false},
        {"level 2 of 100x60 takes 25x15", mip.get(), 0, 0, 25, 15, 0, 2, true, true},
        {"level 2 refuses 26 wide", mip.get(), 0, 0, 26, 15, 0, 2, false, false},
        {"level beyond the chain", mip.get(), 0, 0, 1, 1, 0, 7, false, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(m_context->ClearTexture(r.texture, red, r.x, r.y, r.w, r.h, r.face, r.level), r.clear)
            << r.what;
        // Rows with zero sizes exercise the clear alone; their upload column is not read.
        if (r.w > 0 && r.h > 0) {
            EXPECT_EQ(m_context->UploadTextureImage(r.texture, pixels.data(), r.w * 4, r.x, r.y, r.w, r.h,
                                                    r.face, r.level),
                      r.upload)
                << r.what;
            // Download shares the upload column, since both take the same bounds. It writes into
            // the same pixel buffer, whose contents do not matter here because just the return
            // values are compared.
            EXPECT_EQ(m_context->DownloadTextureImage(r.texture, pixels.data(), r.w * 4, r.x, r.y, r.w, r.h,
                                                      r.face, r.level),
                      r.upload)
                << r.what;
        }
    }
    // Null arguments are refused as well. The region is a valid 1x1 for the two uploads, and the
    // zero sizes of the clear are accepted above for a real texture, so the null pointer is what
    // decides.
    EXPECT_FALSE(m_context->UploadTextureImage(plain.get(), nullptr, 64, 0, 0, 1, 1, 0, 0));
    EXPECT_FALSE(m_context->UploadTextureImage(nullptr, pixels.data(), 64, 0, 0, 1, 1, 0, 0));
    EXPECT_FALSE(m_context->ClearTexture(nullptr, red, 0, 0, 0, 0, 0, 0));
}

// While commands are being encoded, clears and transfers must fail before they reach GL, each with
// its own message.
TEST_F(RenderContext, TransfersAreRefusedWhileEncodingWithTheirMessages)
{
    ResourcePtr<CZebTexture> texture(m_context->CreateTexture(ZEB_FORMAT_RGBA8, {4, 4}, 1, 0));
    ResourcePtr<CZebRenderBuffer> renderBuffer(
        m_context->CreateRenderBuffer(0, ZEB_FORMAT_RGBA8, -1, {4, 4}, 1, 0));
    uint8_t pixels[64] = {};
    SZebClearValue value;
    ASSERT_NE(m_context->BeginCommandEncoding(0), nullptr);
    CapturedStderr err;
    // Counting starts after the resources are created and the encoding has begun, so GL calls made
    // by that set-up do not spoil the expected total of 0.
    CountingGlTable counting(Ogl()->GL());
    EXPECT_FALSE(m_context->ClearTexture(texture.get(), value, 0, 0, 0, 0, 0, 0));
    EXPECT_FALSE(m_context->ClearRenderBuffer(renderBuffer.get(), value, 0, 0, 0, 0));
    // The request itself fits: 4 RGBA8 texels make a row of 16 bytes, and 4 rows fill the 64-byte
    // array. The command state is thus the reason for the refusal.
    EXPECT_FALSE(m_context->UploadTextureImage(texture.get(), pixels, 16, 0, 0, 4, 4, 0, 0));
    EXPECT_FALSE(m_context->DownloadTextureImage(texture.get(), pixels, 16, 0, 0, 4, 4, 0, 0));
    EXPECT_EQ(counting.Total(), 0);
    const QByteArray log = err.Take();
    for (const char* message : {"You can't clear texture while command buffer is not idle!",
                                "You can't clear render buffer while command buffer is not idle!",
                                "You can't upload texture while command buffer is not idle!",
                                "You can't download texture while command buffer is not idle!"})
        EXPECT_NE(log.indexOf(message), -1) << message;
    m_context->EndCommandEncoding();
}

// Equal settings in the same slot share one sampler object, while a different slot or a different
// address mode gives another one.
TEST_F(RenderContext, SamplerCacheKeysOnSlotAndSettings)
{
    SZebSamplerDesc linear;
    linear.minFilter = linear.magFilter = 2;
    ResourcePtr<CZebSampler> a(m_context->GetCachedSampler(0, linear));
    ResourcePtr<CZebSampler> b(m_context->GetCachedSampler(0, linear));
    ResourcePtr<CZebSampler> otherSlot(m_context->GetCachedSampler(3, linear));
    SZebSamplerDesc repeat = linear;
    repeat.addressU = 1;
    ResourcePtr<CZebSampler> otherSettings(m_context->GetCachedSampler(0, repeat));
    EXPECT_EQ(a.get(), b.get());
    EXPECT_NE(a.get(), otherSlot.get());
    EXPECT_NE(a.get(), otherSettings.get());
    EXPECT_EQ(a->RefCount(), 3) << "the cache and two callers";
    CapturedStderr err;
    // Slot 9 is out of range and falls back to slot 0, not to the nearest valid slot: the result
    // is the same object as a. This also adds a further reference to it.
    ResourcePtr<CZebSampler> clamped(m_context->GetCachedSampler(9, linear));
    EXPECT_NE(err.Take().indexOf("Sampler slot index out of range!"), -1);
    EXPECT_EQ(clamped.get(), a.get());
    // Before this call there are four references: the cache, a, b and clamped. Dropping the
    // cache's one leaves the 3 expected below, and the sampler stays alive for its callers.
    m_context->ReleaseCachedResources();
    EXPECT_EQ(a->RefCount(), 3) << "the cache dropped its reference";
}

// The corners run top left, bottom left, top right, bottom right, the order of a triangle strip:
// corners 0, 1, 2 and 1, 2, 3 form the two triangles. Index 4 gives the first corner again. The
// correction matrix is the identity, so it leaves clip-space coordinates unchanged.
TEST_F(RenderContext, QuadCornersAndIdentityCorrection)
{
    const float expected[5][2] = {{-1, 1}, {-1, -1}, {1, 1}, {1, -1}, {-1, 1}};
    for (int i = 0; i < 5; ++i) {
        float xy[2] = {0, 0};
        m_context->GetQuadCorner(i, xy);
        EXPECT_EQ(xy[0], expected[i][0]);
        EXPECT_EQ(xy[1], expected[i][1]);
    }
    EXPECT_TRUE(m_context->GetClipSpaceCorrection().isIdentity());
}

// Resources may outlive their context. Its destructor reports how many are left and detaches them;
// the objects themselves stay until their holders release them.
TEST_F(RenderContext, DestroyedContextLeavesLiveResourcesSafelyDetached)
{
    std::vector<CZebTexture*> textures;
    for (int i = 0; i < 3; ++i)
        textures.push_back(m_context->CreateTexture(ZEB_FORMAT_RGBA8, {8, 8}, 1, 0));
    CapturedStderr err;
    // Stepping down first keeps this test apart from the next one, where deleting a context that
    // is still current has its own warning.
    m_context->DoneCurrent();
    delete m_context;
    m_context = nullptr;
    EXPECT_NE(err.Take().indexOf("Destructing a CZebContext object with 3 unreleased resources!"), -1);
    // A detached texture is invalid and has a null context, but it still has to be released. That
    // late release must not complain about a wrong thread.
    for (CZebTexture* t : textures) {
        EXPECT_FALSE(t->IsValid());
        EXPECT_EQ(t->GetContext(), nullptr);
        t->Release();
    }
    const QByteArray after = err.Take();
    EXPECT_EQ(after.indexOf("wrong thread"), -1) << after.constData();
}

// Deleting a current context is reported but still clears the thread's current pointer, so
// GetCurrent does not return a deleted object.
TEST_F(RenderContext, DestroyingTheContextWhileCurrentWarnsAndClearsTheThread)
{
    CapturedStderr err;
    delete m_context;
    m_context = nullptr;
    EXPECT_NE(err.Take().indexOf("You should call DoneCurrent() before destructing CZebContext!"), -1);
    EXPECT_EQ(CZebContext::GetCurrent(), nullptr);
}

TEST_F(RenderContext, DestroyingFromAnotherThreadTouchesNoGLObject)
{
    ResourcePtr<CZebTexture> texture(m_context->CreateTexture(ZEB_FORMAT_RGBA8, {8, 8}, 1, 0));
    m_context->DoneCurrent();
    // A context destroyed on a wrong thread cannot delete its GL context there; the owner thread
    // is left to do it.
    std::unique_ptr<CNvOpenGLContext> glContext(Ogl()->GLContext());
    // The table lives in the context's core: kept until the counting table is put back.
    CNvComPtr<CZebContextCore> core(m_context->Core());
    // Locals are destroyed in reverse order, and this relies on it: the counter goes first and
    // restores the table while core still keeps it alive, then core goes, and the GL context last,
    // on this thread.
    CountingGlTable counting(Ogl()->GL());
    CapturedStderr err;
    // The pointer is copied and the member cleared before the thread starts, so the fixture is not
    // left holding a deleted context.
    CZebContext* context = m_context;
    m_context = nullptr;
    std::thread([context]() { delete context; }).join();
    const QByteArray log = err.Take();
    EXPECT_NE(log.indexOf("Try to destruct CZebOglContext in a wrong thread!"), -1);
    EXPECT_EQ(counting.Total(), 0);
    // Detaching needs no GL, so it happens even when the destructor runs on the wrong thread.
    EXPECT_FALSE(texture->IsValid());
    // Detached; its GL objects are not reachable any more, and releasing it makes no GL call.
    texture.reset();
    EXPECT_EQ(counting.Total(), 0);
}

// Both contexts belong to this one thread, so what decides here is which context created the
// texture. Writing to a foreign texture is refused, reading from it is not.
TEST_F(RenderContext, TexturesOfAnotherContextAreRefusedWithTheirMessages)
{
    CZebContext* other = CreateRenderContext(m_device.get());
    ASSERT_NE(other, nullptr);
    // Creating and filling the foreign texture needs its own context to be current, so m_context
    // steps down first and returns once that is done.
    m_context->DoneCurrent();
    ASSERT_TRUE(other->MakeCurrent());
    CZebTexture* foreign = other->CreateTexture(ZEB_FORMAT_RGBA8, {4, 4}, 1, 0);
    uint8_t pixels[64] = {};
    // The same upload arguments succeed through the owning context, so the refusal below cannot
    // come from the region or the row size.
    ASSERT_TRUE(other->UploadTextureImage(foreign, pixels, 16, 0, 0, 4, 4, 0, 0));
    other->DoneCurrent();
    ASSERT_TRUE(m_context->MakeCurrent());

    CapturedStderr err;
    SZebClearValue value;
    EXPECT_FALSE(m_context->ClearTexture(foreign, value, 0, 0, 0, 0, 0, 0));
    EXPECT_FALSE(m_context->UploadTextureImage(foreign, pixels, 16, 0, 0, 4, 4, 0, 0));
    const QByteArray log = err.Take();
    EXPECT_NE(log.indexOf("It's not allowed to clear a texture comes from other thread!"), -1);
    EXPECT_NE(log.indexOf("It's not allowed to upload image data to texture comes from other thread!"), -1);
    // Reading a shared texture of another context is allowed.
    EXPECT_TRUE(m_context->DownloadTextureImage(foreign, pixels, 16, 0, 0, 4, 4, 0, 0));

    ReleaseAndDeleteOtherContext(other, foreign);
}

// A release during an external phase is reported. The texture is a raw pointer, created while
// idle, so that its release falls exactly inside the phase.
TEST_F(RenderContext, ReleasingDuringExternalRenderingIsReported)
{
    CZebTexture* texture = m_context->CreateTexture(ZEB_FORMAT_RGBA8, {4, 4}, 1, 0);
    ASSERT_TRUE(m_context->EnterExternalRenderingPhase());
    CapturedStderr err;
    texture->Release();
    EXPECT_NE(err.Take().indexOf(
                  "You are destroying a ZEBA resource while command buffer is not idle or encoding!"),
              -1);
    m_context->LeaveExternalRenderingPhase();
}

// The same call answers true on the owner thread and false elsewhere. The result starts as true,
// so a call that failed to answer could not pass for a refusal.
TEST_F(RenderContext, CheckThreadNamesTheWrongThread)
{
    EXPECT_TRUE(m_context->CheckThread());
    bool fromOther = true;
    CapturedStderr err;
    std::thread([&]() { fromOther = m_context->CheckThread(); }).join();
    EXPECT_FALSE(fromOther);
    EXPECT_NE(err.Take().indexOf("You are accessing ZEBA context in a wrong thread!"), -1);
}

// Entering the external phase can fail after it was requested. The context must then be idle
// again, because a caller that got false does not call LeaveExternalRenderingPhase.
TEST_F(RenderContext, ExternalPhaseThatCannotSaveTheStateLeavesTheContextIdle)
{
    // The GL context can only be made current on its own thread: saving the state fails there.
    CapturedStderr err;
    bool entered = true;
    std::thread([&]() { entered = m_context->EnterExternalRenderingPhase(); }).join();
    const QByteArray log = err.Take();
    EXPECT_FALSE(entered) << log.constData();
    // A refused phase is never left by its caller: it must not keep the context from encoding.
    EXPECT_EQ(m_context->CommandState(), ZEB_COMMAND_IDLE);
    // Beginning an encoding is the practical proof, since it returns null whenever the context is
    // not idle. The encoding is ended only if it began; otherwise the end call would add an error
    // of its own.
    CZebCommandBuffer* buffer = m_context->BeginCommandEncoding(0);
    EXPECT_NE(buffer, nullptr);
    if (buffer)
        m_context->EndCommandEncoding();
}

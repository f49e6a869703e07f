// Lifetime of what a render context made: resources, fences and programs released on any thread,
// with or without a GL context current, before or after their context is gone. No GL name may be
// lost or deleted through a context it does not belong to; the sanitizer builds run these scenarios
// for use-after-free and races.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/render/abstraction/zeb_sync_object.h"
#include "engine/render/opengl/zeb_ogl_resources.h"
#include "tests/engine/render/pipeline_test_fixture.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace vantrel::test;

namespace {

CZebOglContext* OglOf(CZebContext* c)
{
    return static_cast<CZebOglContext*>(c);
}

int DeletedNames(const CountingGlTable& counting)
{
    return counting.Count(kGlDeleteTextures) + counting.Count(kGlDeleteBuffers) +
           counting.Count(kGlDeleteSamplers) + counting.Count(kGlDeleteRenderbuffers);
}

// A render context of the GUI's share group, made current on the calling thread.
CZebContext* MakeCurrentContext(CZebDevice* device)
{
    CZebContext* context = CreateRenderContext(device);
    if (context && !context->MakeCurrent()) {
        delete context;
        return nullptr;
    }
    return context;
}

class ContextLifetime : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VANTREL_REQUIRE_GL();
        m_device.reset(CZebDevice::Create(ZEB_BACKEND_OPENGL));
        ASSERT_TRUE(m_device);
        // Whatever earlier tests left to the share group is deleted here, before anything counts.
        CZebContext* drain = MakeCurrentContext(m_device.get());
        ASSERT_NE(drain, nullptr);
        drain->DoneCurrent();
        delete drain;
    }

    std::unique_ptr<CZebDevice, DeviceDeleter> m_device;
};

} // namespace

// A worker releases textures, buffers, samplers and render buffers while the owner deletes its
// context. Every GL name must be deleted exactly once: by the owner, or by the next context of the
// share group made current.
TEST_F(ContextLifetime, WorkerReleasingWhileTheOwnerDeletesItsContextLosesNoName)
{
    constexpr int kRounds = 300;
    constexpr int kEach = 8;
    int lostRounds = 0, extraRounds = 0;
    CapturedStderr err; // wrong-thread and unreleased-resource lines by the hundred
    for (int round = 0; round < kRounds; ++round) {
        CZebContext* owner = MakeCurrentContext(m_device.get());
        ASSERT_NE(owner, nullptr);
        const bool samplerObjects = OglOf(owner)->HasCap2(ZEB_OGL_CAP2_SAMPLER_OBJECTS);
        std::vector<CZebResource*> resources;
        int names = 0;
        for (int i = 0; i < kEach; ++i) {
            CZebTexture* texture = owner->CreateTexture(ZEB_FORMAT_RGBA8, {8, 8}, 1, 0);
            CZebBuffer* buffer = owner->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_STATIC, 256);
            CZebSampler* sampler = owner->CreateSampler(SZebSamplerDesc());
            CZebRenderBuffer* renderBuffer = owner->CreateRenderBuffer(0, ZEB_FORMAT_RGBA8, -1, {8, 8}, 1, 0);
            ASSERT_TRUE(texture->IsValid() && buffer->IsValid() && sampler->IsValid() && renderBuffer->IsValid());
            resources.insert(resources.end(), {texture, buffer, sampler, renderBuffer});
            names += 3 + (samplerObjects ? 1 : 0);
        }

        CNvComPtr<CZebContextCore> core(owner->Core()); // keeps the counted table for its restore
        int deleted = 0;
        {
            CountingGlTable counting(OglOf(owner)->GL());
            std::atomic<bool> go{false};
            std::thread worker([&]() {
                while (!go.load())
                    std::this_thread::yield();
                for (int spin = 0; spin < round % 5; ++spin)
                    std::this_thread::yield();
                for (CZebResource* r : resources)
                    r->Release();
            });
            go.store(true);
            for (int spin = 0; spin < round % 3; ++spin)
                std::this_thread::yield();
            owner->DoneCurrent();
            delete owner;
            worker.join();
            deleted += DeletedNames(counting);
        }
        core.Reset();

        // The next context of the share group deletes what came too late for the owner.
        CZebContext* next = CreateRenderContext(m_device.get());
        ASSERT_NE(next, nullptr);
        {
            CountingGlTable counting(OglOf(next)->GL());
            ASSERT_TRUE(next->MakeCurrent());
            deleted += DeletedNames(counting);
        }
        next->DoneCurrent();
        delete next;

        if (deleted < names)
            ++lostRounds;
        else if (deleted > names)
            ++extraRounds;
    }
    err.Take();
    EXPECT_EQ(lostRounds, 0) << "rounds with GL names never deleted";
    EXPECT_EQ(extraRounds, 0) << "rounds with names deleted twice";
}

// A fence waited on a thread with a GL context of its share group while the creating context is
// destroyed: the waits go on through the fence's own table, and the fence is still there to be
// waited on and deleted afterwards.
TEST_F(ContextLifetime, FenceWaitedOnASharingThreadOutlivesItsContext)
{
    CZebContext* owner = MakeCurrentContext(m_device.get());
    ASSERT_NE(owner, nullptr);
    CZebTexture* texture = owner->CreateTexture(ZEB_FORMAT_RGBA8, {64, 64}, 1, 0);
    ASSERT_TRUE(owner->ClearTexture(texture, SZebClearValue(), 0, 0, 0, 0, 0, 0));
    CZebSyncObject* fence = owner->CreateSyncObject();
    ASSERT_NE(fence, nullptr);
    texture->Release();

    CNvComPtr<CZebContextCore> core(owner->Core());
    CapturedStderr err;
    std::atomic<int> waiterState{0}; // 1 waiting, 2 without a GL context, 3 done
    std::atomic<bool> ownerGone{false};
    int failedWaits = 0, waits = 0;
    bool waitedAfter = false, signalledFirst = false;
    {
        CountingGlTable counting(OglOf(owner)->GL());
        std::thread waiter([&]() {
            auto* gl = new CNvOpenGLContext();
            NvShareWithGuiGlobalContext(gl);
            if (!gl->Create(0) || !gl->MakeCurrent()) {
                delete gl;
                waiterState.store(2);
                return;
            }
            // A timed wait may rightly answer "not yet" while the driver still runs the clear, so
            // the fence is seen signalled first; from then on every wait must answer at once.
            for (int i = 0; i < 10000 && !signalledFirst; ++i)
                signalledFirst = fence->Wait(1000000);
            waiterState.store(1);
            while (!ownerGone.load()) {
                ++waits;
                if (!fence->Wait(1000000))
                    ++failedWaits;
            }
            waitedAfter = fence->Wait(ZEB_WAIT_INFINITE);
            fence->Release(); // deleted through this thread's context of the group
            gl->DoneCurrent();
            delete gl;
            waiterState.store(3);
        });
        // This thread serves the waiter's surface request, then destroys the context while the
        // waiter waits.
        while (waiterState.load() == 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QThread::msleep(1);
        }
        owner->DoneCurrent();
        delete owner;
        ownerGone.store(true);
        while (waiterState.load() < 2)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        waiter.join();
        QCoreApplication::processEvents(QEventLoop::AllEvents); // the waiter's surface goes
        ASSERT_EQ(waiterState.load(), 3) << "no GL context on the waiting thread";
        EXPECT_TRUE(signalledFirst);
        EXPECT_GT(waits, 0);
        EXPECT_EQ(failedWaits, 0);
        EXPECT_TRUE(waitedAfter);
        EXPECT_EQ(counting.Count(kGlDeleteSync), 1);
    }
    const QByteArray log = err.Take();
    EXPECT_EQ(log.indexOf("Can't wait on a GL fence"), -1) << log.constData();
}

using FenceWaits = RenderContextTest;

// Without a GL context of the share group on the waiting thread the driver would answer at once:
// the wait is refused with a log line, whatever its limit, and makes no GL call.
TEST_F(FenceWaits, WaitFromAThreadWithoutAGLContextIsRefusedWithALogLine)
{
    ResourcePtr<CZebTexture> texture(m_context->CreateTexture(ZEB_FORMAT_RGBA8, {16, 16}, 1, 0));
    ASSERT_TRUE(m_context->ClearTexture(texture.get(), SZebClearValue(), 0, 0, 0, 0, 0, 0));
    CZebSyncObject* fence = m_context->CreateSyncObject();
    ASSERT_NE(fence, nullptr);
    const uint64_t timeouts[] = {0, 5000000, ZEB_WAIT_INFINITE};
    for (uint64_t timeout : timeouts) {
        CountingGlTable counting(Ogl()->GL());
        CapturedStderr err;
        bool result = true;
        std::thread([&]() { result = fence->Wait(timeout); }).join();
        EXPECT_FALSE(result) << timeout;
        EXPECT_NE(err.Take().indexOf("Can't wait on a GL fence without a current OpenGL context of its share "
                                     "group on this thread!"),
                  -1)
            << timeout;
        EXPECT_EQ(counting.Count(kGlClientWaitSync), 0) << timeout;
    }
    // The owner's thread, with its context current, waits for real.
    EXPECT_TRUE(fence->Wait(ZEB_WAIT_INFINITE));
    fence->Release();
}

// ---- programs and shaders ----

namespace {

class ProgramLifetime : public PipelineFixture
{
protected:
    static GLuint ProgramOf(CZebGraphicsPipelineState* p)
    {
        auto* ogl = static_cast<CZebOglGraphicsPipelineState*>(p);
        return ogl->Program() ? ogl->Program()->program : 0;
    }
    static bool IsProgramOfCurrentContext(GLuint name)
    {
        return QOpenGLContext::currentContext()->functions()->glIsProgram(name) == GL_TRUE;
    }
};

} // namespace

TEST_F(ProgramLifetime, PipelineReleasedWithoutAGLContextHasItsProgramDeletedLater)
{
    CZebGraphicsPipelineState* pipeline = MakePipeline(ZEB_FORMAT_RGBA8);
    ASSERT_TRUE(pipeline->IsValid());
    const GLuint program = ProgramOf(pipeline);
    QOpenGLContext* gl = QOpenGLContext::currentContext();
    QSurface* surface = gl->surface();
    gl->doneCurrent(); // an effect drew with a GL context of its own
    {
        CountingGlTable counting(Ogl()->GL());
        pipeline->Release();
        EXPECT_EQ(counting.Count(kGlDeleteProgram), 0) << "no GL call without the GL context current";
    }
    EXPECT_EQ(Ogl()->CachedProgramCount(), 0u);
    ASSERT_TRUE(gl->makeCurrent(surface));
    EXPECT_TRUE(IsProgramOfCurrentContext(program));
    CountingGlTable counting(Ogl()->GL());
    m_context->ReleaseCachedResources();
    EXPECT_EQ(counting.Count(kGlDeleteProgram), 1);
    EXPECT_FALSE(IsProgramOfCurrentContext(program));
}

TEST_F(ProgramLifetime, PipelineReleasedWithAnotherContextCurrentLeavesThatContextsProgram)
{
    CZebGraphicsPipelineState* pipeline = MakePipeline(ZEB_FORMAT_RGBA8);
    ASSERT_TRUE(pipeline->IsValid());
    const GLuint program = ProgramOf(pipeline);

    // A context of its own share group, holding a program of the same name.
    auto* lonelyGl = new CNvOpenGLContext();
    ASSERT_TRUE(lonelyGl->Create(0));
    SZebOglContextInitParams params(m_device.get(), lonelyGl, false);
    CZebContext* lonely = CZebContext::CreateOglContext(&params, 0);
    ASSERT_NE(lonely, nullptr);
    m_context->DoneCurrent();
    ASSERT_TRUE(lonely->MakeCurrent());
    CNvOpenGLFunctions* lonelyTable = OglOf(lonely)->GL();
    std::vector<GLuint> made;
    GLuint same = 0;
    for (GLuint i = 0; i <= program + 4 && !same; ++i) {
        const GLuint name = lonelyTable->CreateProgram();
        made.push_back(name);
        if (name == program)
            same = name;
    }
    ASSERT_NE(same, 0u) << "the lonely context never handed out program " << program;

    pipeline->Release();
    EXPECT_TRUE(IsProgramOfCurrentContext(same)) << "the other context's program was deleted";
    for (GLuint name : made)
        lonelyTable->DeleteProgram(name);
    lonely->DoneCurrent();
    delete lonely;

    ASSERT_TRUE(m_context->MakeCurrent()); // deletes what waited for this context
    EXPECT_FALSE(IsProgramOfCurrentContext(program));
}

TEST_F(ProgramLifetime, PipelineReleasedOnAWrongThreadHasItsProgramDeletedByTheOwner)
{
    CZebGraphicsPipelineState* pipeline = MakePipeline(ZEB_FORMAT_RGBA8);
    ASSERT_TRUE(pipeline->IsValid());
    const GLuint program = ProgramOf(pipeline);
    CountingGlTable counting(Ogl()->GL());
    CapturedStderr err;
    std::thread([&]() { pipeline->Release(); }).join();
    EXPECT_NE(err.Take().indexOf("You are trying to release an OpenGL graphics pipeline state object from a "
                                 "wrong thread!"),
              -1);
    EXPECT_EQ(counting.Total(), 0) << "never a GL call on the wrong thread";
    EXPECT_EQ(Ogl()->CachedProgramCount(), 0u);
    m_context->ReleaseCachedResources();
    EXPECT_EQ(counting.Count(kGlDeleteProgram), 1);
    EXPECT_FALSE(IsProgramOfCurrentContext(program));
}

TEST_F(ProgramLifetime, ShaderCacheReleasedWithoutAGLContextIsDeletedLater)
{
    CNvOpenGLFunctions* table = Ogl()->GL();
    const GLuint program = table->CreateProgram();
    CKvcBytes payload = KvcHeader(1, 0);
    const QByteArray source = "#version 120\nvoid main() { gl_Position = vec4(0.5); }\n";
    payload.EmptyDescription().U16(2).Variant(1, 120, 0, source).Variant(1, 150, 0, source).U16(0);
    SZebShaderStage stage;
    stage.shader = CZebShader::Deserialize(KvcWrap(payload.Data()));
    ASSERT_TRUE(Ogl()->CompileAndAttachShader(program, stage, false));
    stage.Release();
    table->DeleteProgram(program);
    const size_t cached = Ogl()->CachedShaderCount(0);
    ASSERT_GE(cached, 1u);

    QOpenGLContext* gl = QOpenGLContext::currentContext();
    QSurface* surface = gl->surface();
    gl->doneCurrent();
    {
        CountingGlTable counting(table);
        m_context->ReleaseCachedResources();
        EXPECT_EQ(counting.Count(kGlDeleteShader), 0) << "no GL call without the GL context current";
    }
    EXPECT_EQ(Ogl()->CachedShaderCount(0), 0u);
    ASSERT_TRUE(gl->makeCurrent(surface));
    CountingGlTable counting(table);
    m_context->ReleaseCachedResources();
    EXPECT_EQ(counting.Count(kGlDeleteShader), int(cached));
}

using ShareGroups = RenderContextTest;

// When the last GL context of a share group is gone, so are its objects: names released later
// are dropped, never kept for a new group that happens to get the same address.
TEST_F(ShareGroups, NamesReleasedAfterTheirShareGroupDiedAreDropped)
{
    auto* lonelyGl = new CNvOpenGLContext();
    ASSERT_TRUE(lonelyGl->Create(0));
    SZebOglContextInitParams params(m_device.get(), lonelyGl, false);
    CZebContext* lonely = CZebContext::CreateOglContext(&params, 0);
    ASSERT_NE(lonely, nullptr);
    m_context->DoneCurrent();
    ASSERT_TRUE(lonely->MakeCurrent());
    CZebTexture* texture = lonely->CreateTexture(ZEB_FORMAT_RGBA8, {8, 8}, 1, 0);
    ASSERT_TRUE(texture->IsValid());
    CNvComPtr<CZebOglShareGroup> group(OglOf(lonely)->OglCore()->ShareGroup());
    ASSERT_TRUE(group);
    EXPECT_FALSE(OglOf(lonely)->OglCore()->SharesObjectsWith(Ogl()->OglCore()));
    EXPECT_TRUE(group->IsAlive());
    lonely->DoneCurrent();
    CapturedStderr err;
    delete lonely;
    err.Take();
    EXPECT_FALSE(group->IsAlive());
    texture->Release();
    EXPECT_EQ(group->QueuedCount(), 0u);
    ASSERT_TRUE(m_context->MakeCurrent());
}

// OpenGL buffers, textures, samplers and render buffers; binding sets; releases on wrong threads.

#include "engine/render/abstraction/zeb_resource.h"
#include "engine/render/opengl/zeb_ogl_resources.h"
#include "tests/engine/render/render_test_fixture.h"

#include <QOpenGLContext>

#include <thread>

using namespace vantrel::test;

// Checks what the OpenGL backend creates, refuses and gives back for its resource kinds, mostly
// through the fixture's m_context, with casts to the backend classes where GL names or targets
// matter. CountingGlTable lets a test count GL calls or replace single entry points, and
// CapturedStderr holds the log of the same stretch of code. ResourcePtr drops its reference at
// scope end, while the deletion tests call Release by hand. There the GL deletions wait if the
// release comes on a wrong thread or without the GL context current, until ReleaseCachedResources
// runs with it current.
TEST(RenderFormats, BytesPerTexelAndMipChain)
{
    // The index is the format number, so the order matters: format 12 takes 16 bytes per texel.
    // Numbers outside 0 to 19 fall back to 4, as the two checks after the loop show.
    const uint8_t expected[20] = {4, 4, 1, 1, 2, 2, 8, 2, 4, 8, 2, 4, 16, 4, 2, 3, 4, 4, 1, 2};
    for (int32_t f = 0; f < 20; ++f)
        EXPECT_EQ(ZebBytesPerTexel(f), expected[f]) << f;
    EXPECT_EQ(ZebBytesPerTexel(20), 4);
    EXPECT_EQ(ZebBytesPerTexel(-1), 4);
    // The width halves and rounds down: 1920, 960, 480, 240, 120, 60, 30, 15, 7, 3, 1. That is 11
    // levels, so the last index is 10.
    EXPECT_EQ(ZebMipLevelCount(1920, 1080), 11);
    const SZebSize last = ZebMipLevelSize({1920, 1080}, 10);
    EXPECT_EQ(last.width, 1);
    EXPECT_EQ(last.height, 1);
    // Level 2 is two halvings: 100 becomes 25 and 60 becomes 15.
    EXPECT_EQ(ZebMipLevelSize({100, 60}, 2).width, 25);
    EXPECT_EQ(ZebMipLevelSize({100, 60}, 2).height, 15);
    EXPECT_EQ(ZebMipLevelCount(1, 1), 1);
}

using GlResources = RenderContextTest;

namespace {
// Pipeline states are built by the pipeline layer; these stand-ins only carry the type ids.
struct TestGraphicsPipeline : CZebGraphicsPipelineState
{
    using CZebGraphicsPipelineState::CZebGraphicsPipelineState;
    // The base class needs this override before an object can be made. The test below reads only
    // the type id of these objects.
    bool IsValidImpl() const override { return true; }
};
struct TestComputePipeline : CZebComputePipelineState
{
    using CZebComputePipelineState::CZebComputePipelineState;
    bool IsValidImpl() const override { return true; }
};
} // namespace

TEST_F(GlResources, TypeIdsOfEveryClass)
{
    ResourcePtr<CZebBuffer> buffer(m_context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, 0, 64));
    ResourcePtr<CZebTexture> texture(m_context->CreateTexture(0, {4, 4}, 1, 0));
    ResourcePtr<CZebSampler> sampler(m_context->GetCachedSampler(0, SZebSamplerDesc()));
    ResourcePtr<CZebRenderBuffer> rb(m_context->CreateRenderBuffer(0, 0, -1, {4, 4}, 1, 0));
    ResourcePtr<CZebShaderResourceBindings> srb(
        m_context->CreateShaderResourceBindings(std::vector<SZebResourceBinding>()));
    // Constructed directly with the context, whereas the other resources come from its creation
    // and lookup methods.
    ResourcePtr<CZebGraphicsPipelineState> gps(new TestGraphicsPipeline(m_context));
    ResourcePtr<CZebComputePipelineState> cps(new TestComputePipeline(m_context));
    CZebCommandBuffer* cb = m_context->GetCommandBuffer();
    // The ids are compared as plain numbers, so renumbering a class fails here. Id 4 belongs to no
    // object in this test.
    EXPECT_EQ(buffer->GetType(), 0);
    EXPECT_EQ(texture->GetType(), 1);
    EXPECT_EQ(sampler->GetType(), 2);
    EXPECT_EQ(rb->GetType(), 3);
    EXPECT_EQ(srb->GetType(), 5);
    EXPECT_EQ(gps->GetType(), 6);
    EXPECT_EQ(cps->GetType(), 7);
    EXPECT_EQ(cb->GetType(), 8);
    // GetCommandBuffer hands out a reference that the caller has to give back; this pointer is not
    // in a ResourcePtr, so it is done by hand.
    cb->Release();
    for (CZebResource* r :
         {static_cast<CZebResource*>(buffer.get()), static_cast<CZebResource*>(texture.get()),
          static_cast<CZebResource*>(sampler.get()), static_cast<CZebResource*>(rb.get()),
          static_cast<CZebResource*>(srb.get())})
        EXPECT_TRUE(r->IsValid()) << r->GetType();
}

TEST_F(GlResources, BufferCreationRules)
{
    CapturedStderr err;
    // A size of zero is not refused: the buffer gets 64 bytes and is valid.
    ResourcePtr<CZebBuffer> empty(m_context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, 0, 0));
    EXPECT_EQ(empty->ByteSize(), 64);
    EXPECT_TRUE(empty->IsValid());

    // 8192 bytes is the last size at which a dynamic vertex buffer is double buffered. One byte
    // more, as in the next buffer, gives a single GL buffer.
    ResourcePtr<CZebBuffer> small(
        m_context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, 8192));
    ResourcePtr<CZebBuffer> large(
        m_context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, 8193));
    auto* smallGl = static_cast<CZebOglBuffer*>(small.get());
    auto* largeGl = static_cast<CZebOglBuffer*>(large.get());
    EXPECT_TRUE(smallGl->IsDoubleBuffered());
    EXPECT_TRUE(small->IsValid());
    // Only contexts outside the core profile may draw vertices from client memory, so there the
    // small buffer lives in plain memory and has no GL name. In a core context this test leaves
    // open how it is stored.
    if (!Ogl()->IsCoreProfile()) {
        EXPECT_TRUE(smallGl->IsClientSide());
        EXPECT_EQ(smallGl->Name(0), 0u);
    }
    EXPECT_FALSE(largeGl->IsDoubleBuffered());
    EXPECT_NE(largeGl->Name(0), 0u);
    // The second name belongs to double buffering, so it stays 0 for a single buffer.
    EXPECT_EQ(largeGl->Name(1), 0u);

    ResourcePtr<CZebBuffer> uniform(m_context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, 0, 256));
    EXPECT_TRUE(uniform->IsValid());
    EXPECT_EQ(static_cast<CZebOglBuffer*>(uniform.get())->Target(), GLenum(GL_UNIFORM_BUFFER));
    // Empties the log, so that the message looked for below can come only from the mixed buffer.
    err.Take();
    // A uniform buffer may have no other usage. The refusal still returns an object, which callers
    // have to test with IsValid rather than against null.
    ResourcePtr<CZebBuffer> mixed(
        m_context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM | ZEB_BUFFER_USAGE_VERTEX, 0, 256));
    EXPECT_FALSE(mixed->IsValid());
    EXPECT_NE(err.Take().indexOf("You can't create a multiple usage uniform buffer in OpenGL backend!"), -1);
    ResourcePtr<CZebBuffer> index(m_context->CreateBuffer(ZEB_BUFFER_USAGE_INDEX, 0, 128));
    EXPECT_EQ(static_cast<CZebOglBuffer*>(index.get())->Target(), GLenum(GL_ELEMENT_ARRAY_BUFFER));
}

TEST_F(GlResources, TextureCreationRules)
{
    // Sides of zero are raised to 1, so an empty request still makes a valid 1x1 texture.
    ResourcePtr<CZebTexture> tiny(m_context->CreateTexture(ZEB_FORMAT_RGBA8, {0, 0}, 1, 0));
    EXPECT_TRUE(tiny->IsValid());
    EXPECT_EQ(tiny->Size().width, 1);
    EXPECT_EQ(tiny->Size().height, 1);
    EXPECT_TRUE(tiny->IsBottomUp()) << "GL's convention until an upload says otherwise";
    EXPECT_EQ(tiny->GetNativeHandle().handle, static_cast<CZebOglTexture*>(tiny.get())->Name());

    struct Row
    {
        int32_t samples;
        int32_t usage;
        const char* message;
    };
    // Each row pairs 4 samples with one usage that cannot be multisampled, so each refusal has a
    // single cause and its own message.
    const Row refused[] = {
        {4, ZEB_TEXTURE_USAGE_MIPMAPPED, "Multisampled Mipmap texture is not supported!"},
        {4, ZEB_TEXTURE_USAGE_CUBE_MAP, "Multisampled cube map is not supported!"},
        {4, ZEB_TEXTURE_USAGE_LOAD_STORE, "Multisampled texture can't be used with load/store!"},
    };
    for (const Row& r : refused) {
        // A new capture for each row keeps the message of one row from satisfying the check of the
        // next.
        CapturedStderr err;
        ResourcePtr<CZebTexture> t(m_context->CreateTexture(0, {8, 8}, r.samples, r.usage));
        EXPECT_FALSE(t->IsValid()) << r.message;
        EXPECT_NE(err.Take().indexOf(r.message), -1) << r.message;
    }

    ResourcePtr<CZebTexture> cube(
        m_context->CreateTexture(ZEB_FORMAT_RGBA8, {8, 8}, 1, ZEB_TEXTURE_USAGE_CUBE_MAP));
    EXPECT_TRUE(cube->IsValid());
    EXPECT_EQ(static_cast<CZebOglTexture*>(cube.get())->Target(), GLenum(GL_TEXTURE_CUBE_MAP));
    ResourcePtr<CZebTexture> ms(m_context->CreateTexture(ZEB_FORMAT_RGBA8, {8, 8}, 4, 0));
    EXPECT_TRUE(ms->IsValid());
    EXPECT_EQ(static_cast<CZebOglTexture*>(ms.get())->Target(), GLenum(GL_TEXTURE_2D_MULTISAMPLE));
    ResourcePtr<CZebTexture> mip(
        m_context->CreateTexture(ZEB_FORMAT_RGBA16F, {1920, 1080}, 1, ZEB_TEXTURE_USAGE_MIPMAPPED));
    // The texture has to get the same 11 levels that ZebMipLevelCount gives for 1920x1080.
    EXPECT_EQ(static_cast<CZebOglTexture*>(mip.get())->MipLevelCount(), 11);

    for (int32_t format = 0; format <= 13; ++format) {
        // Formats the driver does not support are passed over; every one it reports has to give a
        // valid texture.
        if (!m_context->GetTextureFormatCaps(format))
            continue;
        ResourcePtr<CZebTexture> t(m_context->CreateTexture(format, {16, 16}, 1, 0));
        EXPECT_TRUE(t->IsValid()) << "format " << format;
    }
}

TEST_F(GlResources, TextureFallsBackWhenImmutableStorageFails)
{
    if (!Ogl()->HasCap2(ZEB_OGL_CAP2_TEXTURE_STORAGE))
        GTEST_SKIP() << "driver without immutable storage";
    CountingGlTable counting(Ogl()->GL());
    counting.Table()->TexStorage2D = [](GLenum, GLsizei, GLenum, GLsizei, GLsizei) {};
    // A lambda that captures something cannot become a plain function pointer, so the state shared
    // by the stubs is static. It is set again at the start of each run because statics outlive the
    // test.
    static GLenum (*realGetError)() = nullptr;
    realGetError = counting.Original().GetError;
    static int injected = 0;
    injected = 0;
    // injected goes from 0 to 1 when the storage call is made and to 2 when its error is reported.
    // Exactly one error is thus made up, and it is seen only by a check that follows the storage
    // call.
    counting.Table()->GetError = []() -> GLenum {
        // One failure for the storage call, then the driver's own answers.
        if (injected == 1) {
            injected = 2;
            return GL_INVALID_OPERATION;
        }
        return realGetError();
    };
    // The stub must not reach the driver: real immutable storage could not be specified again by
    // the glTexImage2D fallback.
    counting.Table()->TexStorage2D = [](GLenum, GLsizei, GLenum, GLsizei, GLsizei) { injected = 1; };
    CapturedStderr err;
    ResourcePtr<CZebTexture> t(m_context->CreateTexture(ZEB_FORMAT_RGBA8, {8, 8}, 1, 0));
    // 0x502 is GL_INVALID_OPERATION, the value the GetError stub returned.
    EXPECT_NE(err.Take().indexOf("glTexStorage2D() failed! errno=0x502"), -1);
    EXPECT_TRUE(t->IsValid());
    // glTexImage2D was not replaced, so the fallback makes real storage and the round trip below
    // tests that storage.
    EXPECT_GE(counting.Count(kGlTexImage2D), 1);
    // 8 x 8 texels of 4 bytes make 256 bytes, so each byte value occurs once and a shifted or
    // swapped texel shows. The 32 passed below is the length of a row, 8 texels of 4 bytes.
    uint8_t in[8 * 8 * 4], out[8 * 8 * 4] = {};
    for (int i = 0; i < 256; ++i)
        in[i] = static_cast<uint8_t>(i);
    counting.Table()->GetError = counting.Original().GetError;
    ASSERT_TRUE(m_context->UploadTextureImage(t.get(), in, 32, 0, 0, 8, 8, 0, 0));
    ASSERT_TRUE(m_context->DownloadTextureImage(t.get(), out, 32, 0, 0, 8, 8, 0, 0));
    EXPECT_EQ(0, memcmp(in, out, sizeof in));
}

TEST_F(GlResources, RenderBuffersAndSamplers)
{
    // D24 and S8 fit one packed GL render buffer, so only the first name is used.
    ResourcePtr<CZebRenderBuffer> packed(
        m_context->CreateRenderBuffer(1, ZEB_FORMAT_D24, ZEB_FORMAT_S8, {16, 16}, 1, 0));
    auto* packedGl = static_cast<CZebOglRenderBuffer*>(packed.get());
    ASSERT_TRUE(Ogl()->HasCap(ZEB_OGL_CAP_PACKED_DEPTH_STENCIL));
    EXPECT_TRUE(packedGl->IsPacked());
    EXPECT_NE(packedGl->Name(0), 0u);
    EXPECT_EQ(packedGl->Name(1), 0u);
    EXPECT_TRUE(packed->HasDepth());
    EXPECT_TRUE(packed->HasStencil());

    // GL has no packed format of 16 bit depth with stencil, so this pair needs two render buffers
    // and both names.
    ResourcePtr<CZebRenderBuffer> separate(
        m_context->CreateRenderBuffer(1, ZEB_FORMAT_D16, ZEB_FORMAT_S8, {16, 16}, 1, 0));
    auto* separateGl = static_cast<CZebOglRenderBuffer*>(separate.get());
    EXPECT_FALSE(separateGl->IsPacked());
    EXPECT_NE(separateGl->Name(0), 0u);
    EXPECT_NE(separateGl->Name(1), 0u);

    // With neither a colour nor a depth or stencil format there is nothing to allocate, and the
    // object is invalid. A size of zero, as in the next one, is only raised to 1.
    ResourcePtr<CZebRenderBuffer> none(m_context->CreateRenderBuffer(1, -1, -1, {16, 16}, 1, 0));
    EXPECT_FALSE(none->IsValid());
    ResourcePtr<CZebRenderBuffer> zero(m_context->CreateRenderBuffer(0, 0, -1, {0, 0}, 1, 0));
    EXPECT_TRUE(zero->IsValid());
    EXPECT_EQ(zero->Size().width, 1);

    // GL keeps the minification filter and the mipmap mode in one value: minFilter 2 with
    // mipmapMode 2 gives GL_LINEAR_MIPMAP_LINEAR. The address modes map one to one, 1 to GL_REPEAT
    // and 2 to GL_MIRRORED_REPEAT.
    SZebSamplerDesc desc;
    desc.minFilter = 2;
    desc.magFilter = 0;
    desc.mipmapMode = 2;
    desc.addressU = 1;
    desc.addressV = 2;
    ResourcePtr<CZebSampler> sampler(m_context->GetCachedSampler(0, desc));
    auto* s = static_cast<CZebOglSampler*>(sampler.get());
    EXPECT_EQ(s->MinFilter(), GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(s->MagFilter(), GL_NEAREST);
    EXPECT_EQ(s->WrapS(), GL_REPEAT);
    EXPECT_EQ(s->WrapT(), GL_MIRRORED_REPEAT);
    EXPECT_NE(s->Name(), 0u);
}

TEST_F(GlResources, ResourceBindingValidation)
{
    ResourcePtr<CZebBuffer> buffer(m_context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, 0, 64));
    ResourcePtr<CZebTexture> texture(m_context->CreateTexture(0, {4, 4}, 1, 0));
    ResourcePtr<CZebSampler> sampler(m_context->GetCachedSampler(0, SZebSamplerDesc()));
    // The first two entries name the same buffer on purpose, once whole and once as a range.
    std::vector<SZebResourceBinding> good = {
        SZebResourceBinding::InitBuffer(0, 3, buffer.get()),
        SZebResourceBinding::InitBufferRange(1, 3, buffer.get(), 16, 16),
        SZebResourceBinding::InitTexture(2, 2, texture.get(), sampler.get()),
    };
    const int32_t before = buffer->RefCount();
    {
        ResourcePtr<CZebShaderResourceBindings> set(
            m_context->CreateShaderResourceBindings(good.data(), good.size()));
        EXPECT_TRUE(set->IsValid());
        // Three entries, but only two held resources: the buffer is held once however many entries
        // name it, which is why its reference count rises by 1 and not by 2.
        EXPECT_EQ(set->HeldResourceCount(), 2u);
        EXPECT_EQ(buffer->RefCount(), before + 1);
    }
    EXPECT_EQ(buffer->RefCount(), before);

    struct Row
    {
        SZebResourceBinding entry;
        const char* message;
    };
    SZebResourceBinding negative = SZebResourceBinding::InitBuffer(-1, 3, buffer.get());
    SZebResourceBinding unknown = SZebResourceBinding::InitBuffer(0, 3, buffer.get());
    // A kind the validation does not know; the entry is otherwise the same as a good one.
    unknown.kind = 8;
    // Has to be refused like the others, but its row carries no message, so the log is not checked
    // for it.
    SZebResourceBinding nullResource = SZebResourceBinding::InitBuffer(0, 3, nullptr);
    const Row rows[] = {{negative, "Invalid binding number -1!"},
                        {unknown, "Unknown binding usage 8!"},
                        {nullResource, nullptr}};
    for (const Row& r : rows) {
        CapturedStderr err;
        // The good entry comes first so that validation fails only at the second. The set must
        // then hold nothing at all: no entries, no held resources, and an unchanged reference
        // count after the loop.
        std::vector<SZebResourceBinding> entries = {good[0], r.entry};
        ResourcePtr<CZebShaderResourceBindings> set(
            m_context->CreateShaderResourceBindings(std::move(entries)));
        EXPECT_FALSE(set->IsValid());
        EXPECT_EQ(set->HeldResourceCount(), 0u);
        EXPECT_TRUE(set->Entries().empty());
        if (r.message) {
            EXPECT_NE(err.Take().indexOf(r.message), -1) << r.message;
        }
    }
    EXPECT_EQ(buffer->RefCount(), before);
}

TEST_F(GlResources, WrittenImageOfAnotherContextIsRefused)
{
    CZebContext* other = CreateRenderContext(m_device.get());
    ASSERT_NE(other, nullptr);
    // Both contexts live on this thread, where one GL context can be current at a time, so each is
    // let go before the other is made current.
    m_context->DoneCurrent();
    ASSERT_TRUE(other->MakeCurrent());
    CZebTexture* foreign = other->CreateTexture(0, {4, 4}, 1, ZEB_TEXTURE_USAGE_LOAD_STORE);
    other->DoneCurrent();
    ASSERT_TRUE(m_context->MakeCurrent());

    SZebResourceBinding image;
    image.binding = 0;
    // Kind 3 is the case that writes to the image; the same entry is tried again below with kind
    // 2.
    image.kind = 3;
    image.resource = foreign;
    CapturedStderr err;
    ResourcePtr<CZebShaderResourceBindings> set(
        m_context->CreateShaderResourceBindings(std::vector<SZebResourceBinding>{image}));
    EXPECT_FALSE(set->IsValid());
    EXPECT_EQ(set->HeldResourceCount(), 0u);
    EXPECT_NE(err.Take().indexOf("You can't bind an image comes from other thread to write!"), -1);
    image.kind = 2; // read-only images of other contexts are fine
    ResourcePtr<CZebShaderResourceBindings> readOnly(
        m_context->CreateShaderResourceBindings(std::vector<SZebResourceBinding>{image}));
    EXPECT_TRUE(readOnly->IsValid());
    // This set holds a reference to the foreign texture and has to drop it before that texture and
    // its context are deleted. The refused set holds nothing and may live longer.
    readOnly.reset();

    ReleaseAndDeleteOtherContext(other, foreign);
}

TEST_F(GlResources, ReleaseOnAWrongThreadMakesNoGLCallAndIsCounted)
{
    // Raw pointers, because the thread below gives up the only references; a ResourcePtr would
    // release them a second time.
    CZebTexture* texture = m_context->CreateTexture(ZEB_FORMAT_RGBA8, {8, 8}, 1, 0);
    CZebBuffer* buffer = m_context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, 0, 256);
    CZebRenderBuffer* rb = m_context->CreateRenderBuffer(0, 0, -1, {8, 8}, 1, 0);
    CZebSampler* sampler = m_context->CreateSampler(SZebSamplerDesc());
    const int32_t live = m_context->LiveResourceCount();
    CapturedStderr err;
    {
        // The block ends before m_context is deleted, since the counter works on the function
        // table of that context.
        CountingGlTable counting(Ogl()->GL());
        std::thread([&]() {
            texture->Release();
            buffer->Release();
            rb->Release();
            // Joining first means that all four releases are over before the counts and the log
            // are read.
            sampler->Release();
        }).join();
        EXPECT_EQ(counting.Total(), 0) << "never a GL call on the wrong thread";
        const QByteArray log = err.Take();
        // The first message comes from the common resource code, the other four from the four
        // OpenGL classes.
        for (const char* message : {"You are trying to release a ZEBA resource in a wrong thread!",
                                    "You are trying to release an OpenGL texture in a wrong thread!",
                                    "You are trying to release an OpenGL buffer object from a wrong thread!",
                                    "You are trying to release an OpenGL render buffer from a wrong thread!",
                                    "You are trying to release an OpenGL sampler from a wrong thread!"})
            EXPECT_NE(log.indexOf(message), -1) << message;
        // The objects leave the live count at once, although their GL names still wait for the
        // owner thread.
        EXPECT_EQ(m_context->LiveResourceCount(), live - 4);

        // The owner deletes the GL objects at its next opportunity.
        m_context->ReleaseCachedResources();
        // One call for each kind also shows that no name was lost or deleted twice.
        EXPECT_EQ(counting.Count(kGlDeleteTextures), 1);
        EXPECT_EQ(counting.Count(kGlDeleteBuffers), 1);
        EXPECT_EQ(counting.Count(kGlDeleteRenderbuffers), 1);
        EXPECT_EQ(counting.Count(kGlDeleteSamplers), 1);
    }

    m_context->DoneCurrent();
    delete m_context;
    // The context was deleted here to see its message, so the fixture must not find the old
    // pointer.
    m_context = nullptr;
    // The number is that of the releases made on the wrong thread. They are still reported here,
    // although their GL objects have been deleted by now.
    EXPECT_NE(err.Take().indexOf("Destructing a CZebContext object with 4 unreleased resources!"), -1);
}

TEST_F(GlResources, DeferredDeletionsSurviveACallWithoutTheGLContextCurrent)
{
    CZebTexture* texture = m_context->CreateTexture(ZEB_FORMAT_RGBA8, {8, 8}, 1, 0);
    CapturedStderr err;
    std::thread([&]() { texture->Release(); }).join();
    // Drops the messages about the wrong thread, which the test above already covers.
    err.Take();

    // The GL context is not current for a while (an effect drew with its own GL context): the
    // owner cannot delete the names now, and must not forget them either.
    QOpenGLContext* gl = QOpenGLContext::currentContext();
    ASSERT_NE(gl, nullptr);
    // Has to be read before doneCurrent, after which Qt no longer reports a surface and there
    // would be nothing to make the context current with again.
    QSurface* surface = gl->surface();
    // Goes through Qt and not through m_context->DoneCurrent(), so the engine is not told that its
    // GL context is gone.
    gl->doneCurrent();
    {
        CountingGlTable counting(Ogl()->GL());
        m_context->ReleaseCachedResources();
        EXPECT_EQ(counting.Count(kGlDeleteTextures), 0) << "no GL call without the GL context current";
    }
    ASSERT_TRUE(gl->makeCurrent(surface));
    {
        CountingGlTable counting(Ogl()->GL());
        m_context->ReleaseCachedResources();
        // The earlier call found the same waiting name and had to keep it; had it emptied its
        // list, the count here would be 0.
        EXPECT_EQ(counting.Count(kGlDeleteTextures), 1);
    }
    err.Take();
}

TEST_F(GlResources, BindingSetKeepsItsSamplersAlive)
{
    ResourcePtr<CZebTexture> texture(m_context->CreateTexture(0, {4, 4}, 1, 0));
    // CreateSampler is used instead of GetCachedSampler so that no cache holds a further reference
    // and the counts below depend on the set alone.
    CZebSampler* sampler = m_context->CreateSampler(SZebSamplerDesc());
    ASSERT_NE(sampler, nullptr);
    ResourcePtr<CZebShaderResourceBindings> set(m_context->CreateShaderResourceBindings(
        std::vector<SZebResourceBinding>{SZebResourceBinding::InitTexture(0, 2, texture.get(), sampler)}));
    ASSERT_TRUE(set->IsValid());
    const int32_t live = m_context->LiveResourceCount();
    // The caller's reference goes (a cached sampler also loses the cache's at ReleaseCachedResources):
    // the set still names the sampler and binds it whenever it is used.
    sampler->Release();
    // Unchanged, because the reference taken by the set keeps the sampler alive.
    EXPECT_EQ(m_context->LiveResourceCount(), live);
    set.reset();
    // Two fewer: the set itself and the sampler it held last. The texture stays, since the local
    // pointer still owns it.
    EXPECT_EQ(m_context->LiveResourceCount(), live - 2);
}

TEST_F(GlResources, ReleaseOnTheOwnerThreadWithoutTheGLContextDefersTheDeletion)
{
    CZebTexture* texture = m_context->CreateTexture(ZEB_FORMAT_RGBA8, {8, 8}, 1, 0);
    CZebBuffer* buffer = m_context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, 0, 256);
    CZebRenderBuffer* rb = m_context->CreateRenderBuffer(0, 0, -1, {8, 8}, 1, 0);
    CZebSampler* sampler = m_context->CreateSampler(SZebSamplerDesc());
    const int32_t live = m_context->LiveResourceCount();
    // Without sampler objects in the driver the sampler has no GL name, so the deletion expected
    // at the end is 0 instead of 1.
    const bool samplerObjects = Ogl()->HasCap2(ZEB_OGL_CAP2_SAMPLER_OBJECTS);

    // Released after the GL context stopped being current (an effect drew with its own GL context):
    // the deletions would reach no context and the objects would live on for ever.
    QOpenGLContext* gl = QOpenGLContext::currentContext();
    ASSERT_NE(gl, nullptr);
    QSurface* surface = gl->surface();
    gl->doneCurrent();
    {
        CountingGlTable counting(Ogl()->GL());
        // This is the owner thread, so a check of the thread alone would let the deletions
        // through; the release also has to notice that the GL context is not current.
        texture->Release();
        buffer->Release();
        rb->Release();
        sampler->Release();
        EXPECT_EQ(counting.Total(), 0) << "no GL call without the GL context current";
    }
    EXPECT_EQ(m_context->LiveResourceCount(), live - 4);
    ASSERT_TRUE(gl->makeCurrent(surface));
    // A new counter made after the context is back, so it sees only the deletions that had been
    // put off.
    CountingGlTable counting(Ogl()->GL());
    m_context->ReleaseCachedResources();
    EXPECT_EQ(counting.Count(kGlDeleteTextures), 1);
    EXPECT_EQ(counting.Count(kGlDeleteBuffers), 1);
    EXPECT_EQ(counting.Count(kGlDeleteRenderbuffers), 1);
    EXPECT_EQ(counting.Count(kGlDeleteSamplers), samplerObjects ? 1 : 0);
}

namespace {

// Storage entry points that record the call and never reach the driver, so that a request the
// driver would die of cannot take the test program down with it.
struct SStubbedStorage
{
    // All state is static because the GL table takes plain function pointers, which cannot carry
    // an object. Install resets it, so only one installation can be in use at a time.
    static inline int calls = 0;
    static inline GLenum pendingError = GL_NO_ERROR; // answered by the next glGetError
    // With GL_NO_ERROR the stubs seem to succeed, though no storage is made.
    static inline GLenum errorToGive = GL_NO_ERROR;
    static inline GLenum (*realGetError)() = nullptr;

    static void Called()
    {
        ++calls;
        pendingError = errorToGive;
    }
    static GLenum APIENTRY GetError()
    {
        // Reports an error once and then clears it, as glGetError does. Code that reads errors
        // until none is left would otherwise never finish.
        if (pendingError != GL_NO_ERROR) {
            const GLenum e = pendingError;
            pendingError = GL_NO_ERROR;
            return e;
        }
        return realGetError();
    }

    // Stubs every texture and render buffer storage call of the table; they fail with error.
    static void Install(CountingGlTable& counting, GLenum error)
    {
        calls = 0;
        pendingError = GL_NO_ERROR;
        errorToGive = error;
        // Taken from the original table, since the entry in the working table is replaced two
        // lines below and GetError would then call itself.
        realGetError = counting.Original().GetError;
        CNvOpenGLFunctions* t = counting.Table();
        t->GetError = &GetError;
        t->TexStorage2D = [](GLenum, GLsizei, GLenum, GLsizei, GLsizei) { Called(); };
        t->TexImage2D = [](GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*) {
            Called();
        };
        t->TexStorage2DMultisample = [](GLenum, GLsizei, GLenum, GLsizei, GLsizei, GLboolean) { Called(); };
        // An entry that is null stays null here and in the checks below, so that the code under
        // test still sees which functions the driver lacks.
        if (t->TexImage2DMultisample)
            t->TexImage2DMultisample = [](GLenum, GLsizei, GLenum, GLsizei, GLsizei, GLboolean) { Called(); };
        t->RenderbufferStorage = [](GLenum, GLenum, GLsizei, GLsizei) { Called(); };
        if (t->RenderbufferStorageMultisample)
            t->RenderbufferStorageMultisample = [](GLenum, GLsizei, GLenum, GLsizei, GLsizei) { Called(); };
        if (t->RenderbufferStorageMultisampleEXT)
            t->RenderbufferStorageMultisampleEXT = [](GLenum, GLsizei, GLenum, GLsizei, GLsizei) {
                Called();
            };
    }
};

} // namespace

TEST_F(GlResources, SizesAndSampleCountsPastTheLimitsAreRefusedBeforeAnyGLCall)
{
    const int32_t maxSize = Ogl()->MaxTextureSize();
    const int32_t maxRbSize = Ogl()->MaxRenderBufferSize();
    const int32_t maxSamples = Ogl()->MaxSamples();
    // The limits come from the driver, so these checks make sure the rows mean what they say:
    // sides of 16 must be within the size limits, and more than one sample must be possible.
    ASSERT_GE(maxSize, 64);
    ASSERT_GE(maxRbSize, 64);
    ASSERT_GT(maxSamples, 1);
    struct Row
    {
        bool renderBuffer;
        SZebSize size;
        int32_t samples;
        const char* message;
    };
    // The rows go past one limit at a time, by one and by the largest 32 bit value, where careless
    // arithmetic on the sides would overflow. With a limit of 16384 the third row asks for
    // 16385x16.
    const Row rows[] = {
        {false, {2147483647, 1}, 1, "exceeds the maximum texture size"},
        {false, {1, 2147483647}, 1, "exceeds the maximum texture size"},
        {false, {maxSize + 1, 16}, 1, "exceeds the maximum texture size"},
        {false, {16, 16}, maxSamples + 1, "exceeds the maximum sample count"},
        {false, {16, 16}, 2147483647, "exceeds the maximum sample count"},
        {true, {2147483647, 1}, 1, "exceeds the maximum render buffer size"},
        {true, {16, maxRbSize + 1}, 1, "exceeds the maximum render buffer size"},
        {true, {16, 16}, maxSamples + 1, "exceeds the maximum sample count"},
    };
    for (const Row& r : rows) {
        const std::string what = std::string(r.renderBuffer ? "render buffer " : "texture ") +
                                 std::to_string(r.size.width) + "x" + std::to_string(r.size.height) + " x" +
                                 std::to_string(r.samples);
        CountingGlTable counting(Ogl()->GL());
        // If a request slipped past the checks, its storage call would be counted here and seem to
        // succeed instead of reaching the driver with an impossible size.
        SStubbedStorage::Install(counting, GL_NO_ERROR);
        CapturedStderr err;
        // The two creation calls return different types, so both are cast to the common base that
        // the checks need.
        ResourcePtr<CZebResource> made(
            r.renderBuffer ? static_cast<CZebResource*>(
                                 m_context->CreateRenderBuffer(0, ZEB_FORMAT_RGBA8, -1, r.size, r.samples, 0))
                           : static_cast<CZebResource*>(
                                 m_context->CreateTexture(ZEB_FORMAT_RGBA8, r.size, r.samples, 0)));
        // Covers every kind of GL call, so not even a name may be generated. The stubs replace
        // entries of the table and keep their own count, which the next line checks.
        EXPECT_EQ(counting.Total(), 0) << what;
        EXPECT_EQ(SStubbedStorage::calls, 0) << what;
        EXPECT_FALSE(made->IsValid()) << what;
        EXPECT_NE(err.Take().indexOf(r.message), -1) << what;
    }
    // The largest allowed sides still make a texture (one row high keeps it small).
    ResourcePtr<CZebTexture> widest(m_context->CreateTexture(ZEB_FORMAT_R8, {maxSize, 1}, 1, 0));
    EXPECT_TRUE(widest->IsValid());
    // The limit itself is allowed; only maxSamples + 1 is refused above.
    ResourcePtr<CZebTexture> mostSamples(m_context->CreateTexture(ZEB_FORMAT_RGBA8, {4, 4}, maxSamples, 0));
    EXPECT_TRUE(mostSamples->IsValid());
}

TEST_F(GlResources, TextureWhoseGLCreationFailsIsInvalidAndLeavesNoGLObject)
{
    struct Row
    {
        const char* name;
        int32_t samples;
        int32_t usage;
        GLenum error; // given by every storage call; GL_NO_ERROR: the driver's own answers
    };
    const Row rows[] = {
        {"plain, out of memory", 1, 0, GL_OUT_OF_MEMORY},
        {"render target, invalid value", 1, ZEB_TEXTURE_USAGE_RENDER_TARGET, GL_INVALID_VALUE},
        {"mipmapped", 1, ZEB_TEXTURE_USAGE_MIPMAPPED, GL_OUT_OF_MEMORY},
        {"cube map", 1, ZEB_TEXTURE_USAGE_CUBE_MAP, GL_OUT_OF_MEMORY},
        {"multisampled", 4, 0, GL_OUT_OF_MEMORY},
        {"load/store", 1, ZEB_TEXTURE_USAGE_LOAD_STORE, GL_OUT_OF_MEMORY},
        // Desktop GL has no external textures at all: the driver refuses the target.
        {"external", 1, ZEB_TEXTURE_USAGE_EXTERNAL, GL_NO_ERROR},
    };
    for (const Row& r : rows) {
        // The external row counts on the driver to refuse the target. OpenGL ES may accept it, so
        // the row is left out there.
        if (r.error == GL_NO_ERROR && Ogl()->IsES())
            continue;
        CountingGlTable counting(Ogl()->GL());
        // The external row keeps the real entry points, because the error has to come from the
        // driver itself.
        if (r.error != GL_NO_ERROR)
            SStubbedStorage::Install(counting, r.error);
        CapturedStderr err;
        ResourcePtr<CZebTexture> t(m_context->CreateTexture(ZEB_FORMAT_RGBA8, {8, 8}, r.samples, r.usage));
        EXPECT_FALSE(t->IsValid()) << r.name;
        EXPECT_EQ(static_cast<CZebOglTexture*>(t.get())->Name(), 0u) << r.name;
        // Whatever was generated has to be deleted again. Equal counts alone would also hold for 0
        // and 0, so the next line asks for at least one generated name.
        EXPECT_EQ(counting.Count(kGlDeleteTextures), counting.Count(kGlGenTextures)) << r.name;
        EXPECT_GE(counting.Count(kGlGenTextures), 1) << r.name;
        EXPECT_NE(err.Take().indexOf("failed!"), -1) << r.name;
        SZebClearValue clear = {};
        // An invalid texture has to be refused by later operations too, and not be used with its
        // name 0.
        EXPECT_FALSE(m_context->ClearTexture(t.get(), clear, 0, 0, 8, 8, 0, 0)) << r.name;
        // Asks the driver directly, past the stubbed GetError. An error left unread would be
        // blamed on whichever GL call is checked next.
        EXPECT_EQ(counting.Original().GetError(), GLenum(GL_NO_ERROR)) << r.name << ": no error left behind";
    }
}

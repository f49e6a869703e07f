// Capability words, limits and GPU identification: from the real driver, from forced older GL
// versions (in child processes of this executable) and from renderer strings.

#include "engine/foundation/nv_log.h"
#include "tests/engine/render/render_test_fixture.h"
#include "tests/support/test_environment.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>

using namespace vantrel::test;

// IdentifyGpu is static and works on strings alone, so this test needs no GL context and can cover
// GPUs the machine does not have.
TEST(GpuIdentification, VendorAndRendererStrings)
{
    // One input pair and the identity it must give; v is compared with the vendor field.
    struct Row
    {
        const char* vendor;
        const char* renderer;
        uint32_t v, family, series, model;
    };
    // The vendor code follows the vendor string: "Mesa/X.org" gives 0 even though the renderer
    // names a Radeon, while "ATI Technologies Inc." gives 5 with an empty renderer. The model is a
    // number from the renderer, such as 640 from "Adreno (TM) 640" or 2000, not 5108, from "GC2000
    // rev 5108", and 0 where none is taken. SGX 544MP and 544MP2 share model 544 but differ in
    // series, 7 against 8.
    const Row rows[] = {
        {"NVIDIA Corporation", "GeForce GTX 1080", 6, 0, 0, 0},
        {"Mesa/X.org", "AMD Radeon RX 580", 0, 0, 0, 0},
        {"ATI Technologies Inc.", "", 5, 0, 0, 0},
        {"Qualcomm", "Adreno (TM) 640", 1, 1, 1, 640},
        {"Qualcomm", "Adreno 530", 1, 1, 1, 530},
        {"ARM", "Mali-G76", 2, 2, 5, 76},
        {"ARM", "Mali-T880", 2, 2, 4, 880},
        {"ARM", "Mali-400 MP", 2, 2, 3, 400},
        {"ARM", "Mali-450", 2, 2, 2, 450},
        {"Imagination Technologies", "PowerVR Rogue G6430", 3, 3, 11, 6430},
        {"Imagination Technologies", "PowerVR Rogue GE8320", 3, 3, 0, 0},
        {"Imagination Technologies", "PowerVR Rogue Han", 3, 3, 9, 0},
        {"Imagination Technologies", "PowerVR SGX 544MP", 3, 3, 7, 544},
        {"Imagination Technologies", "PowerVR SGX 544MP2", 3, 3, 8, 544},
        {"Imagination Technologies", "PowerVR SGX 540", 3, 3, 6, 540},
        {"Intel", "Intel(R) HD Graphics 630", 4, 4, 12, 630},
        {"Intel Open Source Technology Center", "Intel HD Graphics 2000", 4, 4, 12, 2000},
        {"NVIDIA Corporation", "NVIDIA Tegra 3", 6, 5, 13, 0},
        {"Vivante Corporation", "Vivante GC2000 rev 5108", 7, 6, 14, 2000},
        {"Broadcom", "VideoCore IV HW", 8, 7, 15, 0},
        {"Mesa", "llvmpipe (LLVM 15.0.6, 256 bits)", 0, 0, 0, 0},
        {nullptr, nullptr, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        const SZebGpuIdentity id = CZebOglContext::IdentifyGpu(r.vendor, r.renderer);
        // Building a std::string from a null pointer is undefined, so the last row gets a
        // printable name instead.
        const std::string what = r.renderer ? r.renderer : "null";
        EXPECT_EQ(id.vendor, r.v) << what;
        EXPECT_EQ(id.family, r.family) << what;
        EXPECT_EQ(id.series, r.series) << what;
        EXPECT_EQ(id.model, r.model) << what;
    }
}

using GlCapabilities = RenderContextTest;

TEST_F(GlCapabilities, FilledFromTheRealDriver)
{
    CZebOglContext* c = Ogl();
    EXPECT_EQ(c->GLMajor(), c->GLContext()->MajorVersion());
    EXPECT_FALSE(c->Vendor().empty());
    EXPECT_FALSE(c->Renderer().empty());
    EXPECT_NE(m_context->Description().find(c->Renderer()), std::string::npos);
    // The first device info word repeats the vendor code, so it is checked against a fresh
    // identification from the context's own strings.
    EXPECT_EQ(c->DeviceInfo().value32[0],
              CZebOglContext::IdentifyGpu(c->Vendor().c_str(), c->Renderer().c_str()).vendor);
    EXPECT_FALSE(c->HasCap(ZEB_OGL_CAP_ES));
    EXPECT_FALSE(c->HasCap(ZEB_OGL_CAP_RESERVED27));
    EXPECT_TRUE(c->HasCap(ZEB_OGL_CAP_DESKTOP_OR_ES3));
    EXPECT_EQ(c->HasCap(ZEB_OGL_CAP_CORE), c->GLContext()->IsCoreProfile());
    EXPECT_GE(m_context->GetLimit(0), 2048);
    EXPECT_GE(m_context->GetLimit(1), 1);
    EXPECT_GE(m_context->GetLimit(2), 1);
    EXPECT_EQ(m_context->GetLimit(8), 0);
    EXPECT_FALSE(m_context->GetRenderBufferFormatCaps(19));
    EXPECT_TRUE(m_context->GetRenderBufferFormatCaps(14));
    EXPECT_TRUE(m_context->GetTextureFormatCaps(0));
    EXPECT_FALSE(m_context->GetTextureFormatCaps(20));
    EXPECT_FALSE(m_context->GetBackendFlag(0));
    EXPECT_FALSE(m_context->GetBackendFlag(1));
    // Ids that must be refused on any driver, including 0 and a negative one; the next list must
    // be accepted on any driver this test runs on.
    for (int32_t id : {0, 10, 20, 25, 32, -1})
        EXPECT_FALSE(m_context->IsFeatureSupported(id)) << id;
    for (int32_t id : {12, 13, 18, 21})
        EXPECT_TRUE(m_context->IsFeatureSupported(id)) << id;
    EXPECT_TRUE(m_context->IsFeatureSupported(8)) << "desktop GL";
    // Features 16 and 17 depend on the context: the first follows compute support, the second is
    // there only outside a core profile.
    EXPECT_EQ(m_context->IsFeatureSupported(16), c->HasCap(ZEB_OGL_CAP_COMPUTE));
    EXPECT_EQ(m_context->IsFeatureSupported(17), !c->IsCoreProfile());
    // The bits are tested one at a time so that a failure names the bit instead of printing two
    // whole words.
    if (c->VersionAtLeast(4, 5)) {
        // What every desktop 4.5 context has, whatever the extensions.
        for (uint32_t bit :
             {0u, 1u, 2u, 5u, 8u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u, 18u, 22u, 23u, 28u, 29u, 30u, 31u})
            EXPECT_TRUE(c->Caps() & (1u << bit)) << "caps bit " << bit;
        for (uint32_t bit : {1u, 2u, 3u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 16u, 17u, 18u})
            EXPECT_TRUE(c->Caps2() & (1u << bit)) << "caps2 bit " << bit;
        EXPECT_GT(m_context->GetLimit(3), 0);
        EXPECT_GT(m_context->GetLimit(4), 0);
        EXPECT_GT(m_context->GetLimit(5), 0);
    }
    // Vendor 5 is the code the identification table expects for "ATI Technologies Inc."; the
    // placeholder texture must exist for that vendor and for no other.
    const bool amd = c->GpuIdentity().vendor == 5;
    EXPECT_EQ(c->PlaceholderTexture() != 0, amd);
    // A core profile cannot draw without a bound vertex array object, so the context keeps a
    // default one there and none elsewhere.
    EXPECT_EQ(c->DefaultVertexArray() != 0, c->IsCoreProfile());
}

// With fences in use, the sync object waits and its GL fence is deleted on release, since the
// owning context is current here. With the finish switch on, CreateSyncObject blocks in glFinish
// and returns null, so callers must take null to mean that nothing is left to wait for.
TEST_F(GlCapabilities, SyncFallsBackToFinishWithoutFences)
{
    CountingGlTable counting(Ogl()->GL());
    CZebSyncObject* fence = m_context->CreateSyncObject();
    ASSERT_NE(fence, nullptr);
    EXPECT_TRUE(fence->Wait(ZEB_WAIT_INFINITE));
    fence->Release();
    EXPECT_EQ(counting.Count(kGlDeleteSync), 1);
    Ogl()->SetUseFinishForSync(true);
    // The fence made above was counted too; without the reset the check for zero fence calls would
    // fail.
    counting.Reset();
    EXPECT_EQ(m_context->CreateSyncObject(), nullptr);
    EXPECT_EQ(counting.Count(kGlFinish), 1);
    EXPECT_EQ(counting.Count(kGlFenceSync), 0);
    Ogl()->SetUseFinishForSync(false);
}

// Runs in a child process with MESA_GL_VERSION_OVERRIDE set; checks what that version implies.
TEST(GlForcedVersionChild, CapabilitiesFollowTheForcedVersion)
{
    // This variable is both the expected version and the switch: in an ordinary run of the whole
    // executable it is unset and the test skips itself.
    const QByteArray expected = qgetenv("VANTREL_EXPECT_GL_VERSION");
    if (expected.isEmpty())
        GTEST_SKIP() << "runs only as a child of GlForcedVersion";
    VANTREL_REQUIRE_GL();
    std::unique_ptr<CZebDevice, DeviceDeleter> device(CZebDevice::Create(0));
    CZebContext* context = CreateRenderContext(device.get());
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(context->MakeCurrent());
    auto* c = static_cast<CZebOglContext*>(context);
    const QByteArray actual = QByteArray::number(c->GLMajor()) + "." + QByteArray::number(c->GLMinor());
    EXPECT_EQ(actual, expected);
    const bool v3 = c->GLMajor() >= 3;
    // Each capability is tied to the version that brought it. At 2.1 all the version checks below
    // are false; at 3.0 those resting on v3 turn true; at 3.3 multisample textures, instancing,
    // uniform buffers and base vertex join them. Compute and stencil textures need 4.3 and 4.4, so
    // they stay off in each version forced here.
    EXPECT_EQ(c->HasCap(ZEB_OGL_CAP_VERSION3), v3);
    EXPECT_EQ(c->HasCap2(ZEB_OGL_CAP2_VERSION3), v3);
    EXPECT_EQ(c->HasCap(ZEB_OGL_CAP_VERTEX_ARRAY), v3);
    EXPECT_EQ(c->HasCap(ZEB_OGL_CAP_MULTISAMPLE_TEXTURE), c->VersionAtLeast(3, 2));
    EXPECT_EQ(c->HasCap(ZEB_OGL_CAP_INSTANCING), c->VersionAtLeast(3, 3));
    EXPECT_EQ(c->HasCap(ZEB_OGL_CAP_UNIFORM_BUFFER), c->VersionAtLeast(3, 1));
    EXPECT_EQ(c->HasCap(ZEB_OGL_CAP_COMPUTE), c->VersionAtLeast(4, 3));
    EXPECT_EQ(c->HasCap(ZEB_OGL_CAP_STENCIL_TEXTURE), c->VersionAtLeast(4, 4));
    EXPECT_EQ(c->HasCap(ZEB_OGL_CAP_BASE_VERTEX), c->VersionAtLeast(3, 2));
    EXPECT_EQ(c->HasCap(ZEB_OGL_CAP_R16), v3);
    EXPECT_FALSE(c->IsCoreProfile());
    EXPECT_EQ(context->IsFeatureSupported(30), v3);
    EXPECT_EQ(context->IsFeatureSupported(9), c->VersionAtLeast(3, 3));
    EXPECT_EQ(context->GetTextureFormatCaps(ZEB_FORMAT_D16), v3);
    EXPECT_EQ(context->GetRenderBufferFormatCaps(ZEB_FORMAT_D32F), v3);
    // Every extension the driver lists is found: the toolkit believes the version it asked for and,
    // on a forced older driver, saw none at all. The list is taken here as a whole string, or one
    // by one where the context has dropped that query (a forward-compatible 3.0 context on X11).
    CNvOpenGLContext* gl = c->GLContext();
    CNvOpenGLFunctions* f = c->GL();
    QList<QByteArray> names;
    // A context that has dropped the whole-string query answers null and leaves a GL error
    // pending, which the loop further down clears.
    if (const GLubyte* listed = f->GetString(GL_EXTENSIONS)) {
        names = QByteArray(reinterpret_cast<const char*>(listed)).split(' ');
    } else {
        ASSERT_TRUE(v3) << "a GL 2 context always answers the whole-string query";
        // The count starts at 0 so that a failed query lists nothing; the check for more than 10
        // found names then fails instead of passing on an empty list.
        GLint count = 0;
        f->GetIntegerv(GL_NUM_EXTENSIONS, &count);
        for (GLint i = 0; i < count; ++i)
            names.push_back(reinterpret_cast<const char*>(f->GetStringi(GL_EXTENSIONS, GLuint(i))));
    }
    // Empties the GL error queue so that the failed query above is not blamed on later calls. The
    // limit of 16 keeps the loop finite should the driver go on reporting an error.
    for (int i = 0; i < 16 && f->GetError() != GL_NO_ERROR; ++i) {
    }
    int found = 0;
    for (const QByteArray& name : names)
        if (!name.isEmpty()) {
            EXPECT_TRUE(gl->HasExtension(name.constData())) << name.constData();
            ++found;
        }
    EXPECT_GT(found, 10);
    // "GL_ARB_texture" is the beginning of real names such as GL_ARB_texture_rg, and an empty
    // string is contained in any text, so a plain substring search would wrongly find both.
    for (const char* absent : {"", "GL_ARB_texture", "GL_NOT_AN_EXTENSION"})
        EXPECT_FALSE(gl->HasExtension(absent)) << absent;
    EXPECT_FALSE(gl->HasExtension(nullptr));
    // Extensions the driver was told to hide are missing, and so is what rests on them.
    const QByteArray hidden = qgetenv("VANTREL_EXPECT_HIDDEN_EXTENSION");
    if (!hidden.isEmpty()) {
        EXPECT_FALSE(gl->HasExtension(hidden.constData())) << hidden.constData();
    }
    // Two-channel textures are part of GL 3.0; below that either extension brings them. With 2.1
    // forced and GL_ARB_texture_rg hidden, the result rests on GL_EXT_texture_rg alone, and
    // without it R16F, RG16F and R32F must be refused even where float textures exist.
    const bool rg = v3 || gl->HasExtension("GL_ARB_texture_rg") || gl->HasExtension("GL_EXT_texture_rg");
    const bool arbFloat = !v3 && gl->HasExtension("GL_ARB_texture_float");
    EXPECT_EQ(c->HasCap(ZEB_OGL_CAP_RG_TEXTURES), rg);
    EXPECT_EQ(c->HasCap(ZEB_OGL_CAP_HALF_FLOAT), v3 || arbFloat);
    // One- and two-channel float textures are RG formats; four-channel ones need floats alone.
    EXPECT_EQ(context->GetTextureFormatCaps(ZEB_FORMAT_RGBA16F), v3 || arbFloat);
    EXPECT_EQ(context->GetTextureFormatCaps(ZEB_FORMAT_RGBA32F), v3 || arbFloat);
    for (int32_t format : {ZEB_FORMAT_R16F, ZEB_FORMAT_RG16F, ZEB_FORMAT_R32F})
        EXPECT_EQ(context->GetTextureFormatCaps(format), (v3 || arbFloat) && rg) << format;
    // The layer still moves pixels on the older version.
    CZebTexture* texture = context->CreateTexture(ZEB_FORMAT_RGBA8, {3, 3}, 1, 0);
    ASSERT_TRUE(texture->IsValid());
    // 3 x 3 pixels of 4 bytes make 36 bytes in rows of 12. The values i * 5 end at 175, so none
    // wraps and all differ, which exposes swapped rows, pixels or channels.
    uint8_t in[36], out[36] = {};
    for (int i = 0; i < 36; ++i)
        in[i] = static_cast<uint8_t>(i * 5);
    ASSERT_TRUE(context->UploadTextureImage(texture, in, 12, 0, 0, 3, 3, 0, 0));
    ASSERT_TRUE(context->DownloadTextureImage(texture, out, 12, 0, 0, 3, 3, 0, 0));
    EXPECT_EQ(0, memcmp(in, out, 36));
    texture->Release();
    context->DoneCurrent();
    // The context is deleted by hand before the device, which its smart pointer destroys at the
    // end of the test.
    delete context;
}

struct ForcedVersion
{
    const char* override;
    // Written as one digit, a dot and one digit: the child compares it with its own "major.minor"
    // text, and the test name is built from characters 0 and 2.
    const char* expected;
    const char* hiddenExtension; // hidden from the driver through MESA_EXTENSION_OVERRIDE, or null
};

// GoogleTest finds this by argument type and prints the settings in place of the raw bytes of the
// struct.
void PrintTo(const ForcedVersion& v, std::ostream* os)
{
    *os << "MESA_GL_VERSION_OVERRIDE=" << v.override;
    if (v.hiddenExtension)
        *os << " MESA_EXTENSION_OVERRIDE=-" << v.hiddenExtension;
}

class GlForcedVersion : public ::testing::TestWithParam<ForcedVersion>
{
};

// The version is forced through the environment of a fresh process, so the GL driver already
// loaded in this one is left alone.
TEST_P(GlForcedVersion, ChildProcessSeesTheOlderDriver)
{
    // Without GL the child would skip its test, and the check for one passed test below would
    // fail; skipping here avoids that.
    VANTREL_REQUIRE_GL();
    QProcess child;
    // Starting from the inherited environment keeps the display and library settings the child
    // needs to get a GL context.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MESA_GL_VERSION_OVERRIDE", GetParam().override);
    env.insert("VANTREL_EXPECT_GL_VERSION", GetParam().expected);
    if (const char* hidden = GetParam().hiddenExtension) {
        // The leading minus tells Mesa to take the extension off its list.
        env.insert("MESA_EXTENSION_OVERRIDE", QString("-") + hidden);
        env.insert("VANTREL_EXPECT_HIDDEN_EXTENSION", hidden);
    }
    // Qt's offscreen platform never frees its screen object; the leak checker of sanitizer builds
    // would fail the child for it.
    env.insert("LSAN_OPTIONS", "detect_leaks=0");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The filter selects the child suite alone, so the child does not start children of its own.
    child.start(SelfExecutablePath(), {"--gtest_filter=GlForcedVersionChild.*"});
    // False on a timeout of 60 seconds and also when the child could not be started.
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    // An exit code of 0 is not enough, because a skipped test or a filter that matches nothing
    // gives it too; the summary must count one test as passed.
    EXPECT_NE(output.indexOf("[  PASSED  ] 1 test"), -1) << output.constData();
}

// Version 2.1 runs twice, once with the RG extension hidden, so the version alone would not make
// the test names unique.
INSTANTIATE_TEST_SUITE_P(Versions, GlForcedVersion,
                         ::testing::Values(ForcedVersion{"3.3COMPAT", "3.3", nullptr},
                                           ForcedVersion{"3.0", "3.0", nullptr},
                                           ForcedVersion{"2.1", "2.1", nullptr},
                                           ForcedVersion{"2.1", "2.1", "GL_ARB_texture_rg"}),
                         [](const ::testing::TestParamInfo<ForcedVersion>& info) {
                             // Test names may not contain a dot, so only the two digits are taken:
                             // "3.3" becomes GL33, and 2.1 with the hidden extension becomes
                             // GL21WithoutRG.
                             return std::string("GL") + info.param.expected[0] + info.param.expected[2] +
                                    (info.param.hiddenExtension ? "WithoutRG" : "");
                         });

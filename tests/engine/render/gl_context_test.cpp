// The engine's GL context layer over Qt: creation with the version ladder, adoption, sharing.

#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "engine/render/opengl/nv_opengl_context.h"
#include "engine/render/opengl/nv_opengl_functions.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/gl_test_environment.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QProcess>
#include <QProcessEnvironment>

#include <cstring>
#include <string>

using namespace vantrel::test;

// Checks version parsing and the version ladder as plain functions, then drives real contexts
// through Create or Adopt, MakeCurrent, Functions and DoneCurrent. Cases that need a driver open
// with VANTREL_REQUIRE_GL, and log text is read through a CapturedStderr constructed before the
// call that logs. The failure without a display is checked from outside: the last test starts this
// same executable as a child, whose environment and filter let one otherwise skipped test run.
TEST(GlVersionParsing, ParsesDesktopAndEsStringsAndFallsBackToTwoZero)
{
    struct Row
    {
        const char* text;
        bool ok;
        int major;
        int minor;
    };
    const Row rows[] = {
        {"4.5 (Compatibility Profile) Mesa 22.3.6", true, 4, 5},
        {"3.3.0 NVIDIA 535.1", true, 3, 3},
        {"OpenGL ES 3.2 Mesa 22.3.6", true, 3, 2},
        {"OpenGL ES 2.0", true, 2, 0},
        {"garbage", false, 2, 0},
        {"", false, 2, 0},
        {nullptr, false, 2, 0},
    };
    for (const Row& row : rows) {
        // Starting from -1 shows that a failed parse writes the outputs too: "garbage" has to
        // leave 2 and 0 behind, not the old values.
        int32_t major = -1, minor = -1;
        EXPECT_EQ(NvParseGLVersion(row.text, &major, &minor), row.ok) << (row.text ? row.text : "null");
        EXPECT_EQ(major, row.major);
        EXPECT_EQ(minor, row.minor);
    }
}

TEST(GlVersionLadder, TriesThirteenDesktopVersionsHighestFirst)
{
    int32_t count = 0;
    const SNvGLVersion* ladder = NvGLVersionLadder(&count);
    ASSERT_EQ(count, 13);
    EXPECT_EQ(ladder[0].major, 4);
    EXPECT_EQ(ladder[0].minor, 6);
    EXPECT_EQ(ladder[7].major, 3);
    EXPECT_EQ(ladder[7].minor, 3);
    EXPECT_EQ(ladder[12].major, 2);
    EXPECT_EQ(ladder[12].minor, 0);
    // Packs a version into one number, 4.6 into 46 and 3.3 into 33, which orders correctly while
    // minor stays below 10. The strict comparison also rules out duplicates.
    for (int32_t i = 1; i < count; ++i)
        EXPECT_LT(ladder[i].major * 10 + ladder[i].minor, ladder[i - 1].major * 10 + ladder[i - 1].minor);
}

TEST(GlContext, CreatedContextReportsTheVersionAndProfileTheDriverGave)
{
    VANTREL_REQUIRE_GL();
    for (int32_t flags : {0, int32_t(NV_GL_CONTEXT_CORE_PROFILE)}) {
        CNvOpenGLContext context;
        ASSERT_TRUE(context.Create(flags));
        EXPECT_TRUE(context.IsValid());
        EXPECT_FALSE(context.IsAdopted());
        EXPECT_FALSE(context.IsOpenGLES());
        EXPECT_FALSE(context.IsCurrent()) << "creation leaves the caller's current context alone";
        ASSERT_TRUE(context.MakeCurrent());
        // The version string can be asked for only while the context is current, so this has to
        // follow MakeCurrent.
        CNvOpenGLFunctions* gl = context.Functions();
        ASSERT_NE(gl, nullptr);
        const char* version = reinterpret_cast<const char*>(gl->GetString(GL_VERSION));
        int32_t major = 0, minor = 0;
        ASSERT_TRUE(NvParseGLVersion(version, &major, &minor)) << version;
        EXPECT_EQ(context.MajorVersion(), major);
        EXPECT_EQ(context.MinorVersion(), minor);
        EXPECT_GE(major, 2);
        bool core = false;
        // The profile mask exists from GL 3.2 on and an older context would answer the query with
        // an error. For 3.1 the query is skipped and core stays false.
        if (major > 3 || (major == 3 && minor >= 2)) {
            GLint mask = 0;
            gl->GetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
            core = (mask & GL_CONTEXT_CORE_PROFILE_BIT) != 0;
        }
        EXPECT_EQ(context.IsCoreProfile(), core);
        // The core request has no matching check, because a driver may answer it with a version
        // that has no profiles; there IsCoreProfile only has to agree with the mask.
        if (flags == 0) {
            EXPECT_FALSE(context.IsCoreProfile()) << "a compatibility profile was asked for";
        }
        context.DoneCurrent();
        EXPECT_FALSE(context.IsCurrent());
    }
}

TEST(GlContext, AdoptsOnlyTheCallersCurrentContext)
{
    VANTREL_REQUIRE_GL();
    {
        CapturedStderr err;
        // Nothing is current on this thread yet, so there is nothing to adopt, and the failed
        // object has to stay unusable afterwards.
        CNvOpenGLContext adopted;
        EXPECT_FALSE(adopted.Adopt());
        EXPECT_FALSE(adopted.IsValid());
        EXPECT_FALSE(adopted.MakeCurrent());
        EXPECT_NE(err.Take().indexOf("Current WGL context is invalid!"), -1);
    }
    CNvOpenGLContext own;
    ASSERT_TRUE(own.Create(0));
    ASSERT_TRUE(own.MakeCurrent());
    CNvOpenGLContext adopted;
    ASSERT_TRUE(adopted.Adopt());
    EXPECT_TRUE(adopted.IsAdopted());
    // Adoption wraps the very same QOpenGLContext; it does not create a second one that shares
    // with it.
    EXPECT_EQ(adopted.NativeContext(), own.NativeContext());
    EXPECT_EQ(adopted.MajorVersion(), own.MajorVersion());
    // Succeeds because the context is already current. After own.DoneCurrent() below, the same
    // call has to fail.
    EXPECT_TRUE(adopted.MakeCurrent());
    adopted.DoneCurrent(); // never releases a context it does not own
    EXPECT_TRUE(own.IsCurrent());
    own.DoneCurrent();
    EXPECT_FALSE(adopted.MakeCurrent()) << "an adopted context is never made current by the engine";
}

TEST(GlContext, SharesWithTheGuiGlobalContextForExactlyOneCreation)
{
    VANTREL_REQUIRE_GL();
    QOpenGLContext* global = QOpenGLContext::globalShareContext();
    ASSERT_NE(global, nullptr) << "the test application sets Qt::AA_ShareOpenGLContexts";
    CNvOpenGLContext context;
    // The share handle is stored in the context object and taken by its next Create, so this call
    // has to come first.
    ASSERT_TRUE(NvShareWithGuiGlobalContext(&context));
    ASSERT_TRUE(context.Create(0));
    EXPECT_TRUE(QOpenGLContext::areSharing(context.NativeContext(), global));
    ASSERT_TRUE(context.Create(0)); // the stored handle was used up
    EXPECT_FALSE(QOpenGLContext::areSharing(context.NativeContext(), global));
    EXPECT_FALSE(NvShareWithGuiGlobalContext(nullptr));
}

TEST(GlContext, ContextCreatedOnAnotherThreadIsCurrentOnlyThere)
{
    VANTREL_REQUIRE_GL();
    bool created = false, currentThere = false, refusedElsewhere = false;
    CNvOpenGLContext mainContext;
    ASSERT_TRUE(mainContext.Create(0));
    CapturedStderr err;
    // The lambda only records outcomes in the flags; they are checked on the test's own thread
    // once the helper has returned.
    RunOnThreadPumpingEvents([&]() {
        // The surface comes from the GUI thread, which keeps processing events meanwhile.
        CNvOpenGLContext context;
        created = context.Create(0);
        currentThere = created && context.MakeCurrent();
        context.DoneCurrent();
        // mainContext belongs to the test's thread, so this thread must be refused. The last lines
        // of the test show that the refusal did it no harm.
        refusedElsewhere = !mainContext.MakeCurrent();
    });
    EXPECT_TRUE(created);
    EXPECT_TRUE(currentThere);
    EXPECT_TRUE(refusedElsewhere);
    EXPECT_NE(err.Take().indexOf("other than the one that created it"), -1);
    EXPECT_TRUE(mainContext.MakeCurrent());
    mainContext.DoneCurrent();
}

// Runs in a child process without any display: every creation fails cleanly with a log line.
TEST(GlNoDisplayChild, CreationFailsWithALogLineAndNoCrash)
{
    // In a normal run the variable is unset and the test is skipped; GlNoDisplay sets it for the
    // child.
    if (qgetenv("VANTREL_EXPECT_NO_DISPLAY") != "1")
        GTEST_SKIP() << "runs only as a child of GlNoDisplay";
    CapturedStderr err;
    CNvOpenGLContext context;
    EXPECT_FALSE(context.Create(0));
    EXPECT_FALSE(context.IsValid());
    EXPECT_FALSE(context.MakeCurrent());
    EXPECT_EQ(context.Functions(), nullptr);
    EXPECT_NE(err.Take().indexOf("Failed to create an OpenGL context of any version from 4.6 down to 2.0"),
              -1);
    // The device can be created without any GL context. With a null context in the parameters the
    // backend has to create its own, which fails here and must give null.
    CZebDevice* device = CZebDevice::Create(0);
    SZebOglContextInitParams params(device, nullptr, false);
    EXPECT_EQ(CZebContext::CreateOglContext(&params, 0), nullptr) << "the backend's own creation fails too";
    device->Release();
}

TEST(GlNoDisplay, EveryCallerGetsTheFailureValue)
{
    VANTREL_REQUIRE_GL();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both display variables are removed as well, since the offscreen platform could otherwise
    // still reach GL through an X display.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("VANTREL_EXPECT_NO_DISPLAY", "1");
    // Qt's offscreen platform without a display never frees its screen object; under the leak
    // checker that would fail the child for a leak that is not ours.
    env.insert("LSAN_OPTIONS", "detect_leaks=0");
    child.setProcessEnvironment(env);
    // Merging the channels puts the child's error output into the text shown when a check below
    // fails.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(SelfExecutablePath(), {"--gtest_filter=GlNoDisplayChild.*"});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.constData();
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    // Exit code 0 is not enough: a skipped test, or a filter that matches nothing, also exits with
    // 0 but reports 0 passed tests.
    EXPECT_NE(output.indexOf("[  PASSED  ] 1 test"), -1) << output.constData();
}

// The host loading real bundles built beside this test: registration, version choice, every
// description failure with its message, refused paths and records, instance creation and release
// on the creating thread and elsewhere, and what is left at shutdown.

#include "engine/foundation/nv_thread.h"
#include "engine/plugins/plux_host.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <dlfcn.h>
#include <sched.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <atomic>
#include <vector>
#include <thread>

namespace {

CNvString BundleDir(const char* group)
{
    return QDir(QStringLiteral(VANTREL_TEST_BUNDLE_DIR "/") + QLatin1String(group)).canonicalPath();
}

CNvString Bundle(const char* group, const char* name)
{
    return BundleDir(group) + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".so");
}

// The count of an action a loaded bundle received (its own exported counter).
int32_t ActionCount(const CNvString& path, int32_t action)
{
    void* library = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!library)
        return -1;
    auto count = reinterpret_cast<int32_t (*)(int32_t)>(dlsym(library, "pluxTestActionCount"));
    const int32_t result = count ? count(action) : -1;
    dlclose(library);
    return result;
}

class PluginHostTest : public ::testing::Test
{
protected:
    CNvComPtr<CPluxHost> Load(const CNvStringList& paths)
    {
        CNvComPtr<CPluxHost> host = CNvComPtr<CPluxHost>::Adopt(new CPluxHost);
        host->LoadPluginBundles(paths);
        return host;
    }
};

TEST_F(PluginHostTest, GoodBundlesRegisterTheirPlugins)
{
    vantrel::test::CapturedStderr err;
    CNvComPtr<CPluxHost> host = Load(NvPluginBundlePaths({BundleDir("good")}));
    ASSERT_EQ(host->GetPluginCount(), 3);
    const int32_t mix = host->FindPlugin("test.mix");
    const int32_t pass = host->FindPlugin("test.pass");
    ASSERT_GE(mix, 0);
    ASSERT_GE(pass, 0);
    EXPECT_EQ(host->GetPluginEffectKind(mix), 1);
    EXPECT_EQ(host->GetPluginEffectKind(pass), 0);
    EXPECT_EQ(host->GetPlugin(pass)->label, QStringLiteral("Pass"));
    EXPECT_EQ(host->GetPluginParameterCount(pass), 3);
    CNvByteArray name;
    int32_t type = -1;
    SNvPluginPropertySet* props = nullptr;
    ASSERT_TRUE(host->GetPluginParameter(pass, 0, &name, &type, &props));
    EXPECT_EQ(name, "Amount");
    EXPECT_EQ(type, 1);
    double d = 0;
    EXPECT_EQ(host->propGetDouble(props, 5001, 0, &d), 0);
    EXPECT_EQ(d, 0.5);
    EXPECT_FALSE(host->GetPluginParameter(pass, 3, &name, &type, &props));
    EXPECT_EQ(host->FindPlugin("test.none"), -1);
    EXPECT_EQ(host->GetPlugin(3), nullptr);
    EXPECT_TRUE(err.Take().contains("FX plugin: test.pass has been loaded."));
    EXPECT_EQ(GetPluxHost(), nullptr); // the registered host is the holder's, not this one
    EXPECT_EQ(NvPluxHost(), host.Get());
}

TEST_F(PluginHostTest, WithoutBundlesNothingIsFound)
{
    CNvComPtr<CPluxHost> host = Load({});
    EXPECT_EQ(host->GetPluginCount(), 0);
    EXPECT_EQ(host->GetPlugin(0), nullptr);
    EXPECT_EQ(host->FindPlugin("test.pass"), -1);
    EXPECT_EQ(host->CreateVideoEffectInstance(0, 1, nullptr), nullptr);
}

TEST_F(PluginHostTest, TheNewerMinorVersionWinsInEitherOrder)
{
    const CNvString older = Bundle("versions", "plux_version_1_2");
    const CNvString newer = Bundle("versions", "plux_version_1_10");
    for (const CNvStringList& order : {CNvStringList{older, newer}, CNvStringList{newer, older}}) {
        CNvComPtr<CPluxHost> host = Load(order);
        ASSERT_EQ(host->GetPluginCount(), 1);
        EXPECT_EQ(host->GetPlugin(0)->record->versionMinor, 10u);
    }
}

// A newer version that fails Describe leaves the working older one registered.
TEST_F(PluginHostTest, AFailingNewerVersionKeepsTheOlderOne)
{
    const CNvString older = Bundle("versions", "plux_version_1_10");
    const CNvString failing = Bundle("versions_failing", "plux_version_1_20_failing");
    void* pinned = dlopen(QFile::encodeName(older).constData(), RTLD_NOW | RTLD_LOCAL);
    const int32_t unloadsBefore = ActionCount(older, PluxActionUnload);
    vantrel::test::CapturedStderr err;
    CNvComPtr<CPluxHost> host = Load({older, failing});
    ASSERT_EQ(host->GetPluginCount(), 1);
    EXPECT_EQ(host->GetPlugin(0)->record->versionMinor, 10u);
    EXPECT_EQ(ActionCount(older, PluxActionUnload), unloadsBefore);
    EXPECT_TRUE(err.Take().contains("Failed to describe video effect plugin 'test.versioned'! errno=5."));
    host.Reset();
    dlclose(pinned);
}

struct SBadBundleRow
{
    const char* bundle;
    const char* message; // a line the refusal logs, or null for a silent skip
    int32_t unloads;     // Unload actions the bundle must have received (-1: not checked)
};

TEST_F(PluginHostTest, MisbehavingBundlesAreRefusedByNameAndTheGoodOnesStay)
{
    const SBadBundleRow rows[] = {
        {"plux_no_get_plugin", "Failed to resolve 'pluxGetPlugin' symbol from Korvel FX plugin library: ", -1},
        {"plux_huge_count", "reports 1000000000 plugins; refused.", -1},
        {"plux_api_type_1", nullptr, 0},
        {"plux_null_set_host", "Invalid PluxPlugin structure!", 0},
        {"plux_fail_load", "Failed to load FX plugin: test.failload", 0},
        {"plux_fail_describe", "Failed to describe video effect plugin 'test.faildescribe'! errno=5.", 1},
        {"plux_context_2", "We don't support render context implmented by video effect plugin 'test.context2'!", 1},
        {"plux_source_output", "Filter video effect plugin must contain an input pin named 'Source'!", 1},
        {"plux_bad_progress", "Transition video effect plugin must contain a double parameter named 'Progress'!", -1},
    };
    CNvStringList paths = NvPluginBundlePaths({BundleDir("good")});
    for (const SBadBundleRow& row : rows)
        paths.append(Bundle("bad", row.bundle));
    // The unload counters live in the bundles: keep each loaded across the host's unloading.
    std::vector<void*> pinned;
    for (const SBadBundleRow& row : rows)
        pinned.push_back(dlopen(QFile::encodeName(Bundle("bad", row.bundle)).constData(), RTLD_NOW | RTLD_LOCAL));

    vantrel::test::CapturedStderr err;
    CNvComPtr<CPluxHost> host = Load(paths);
    const QByteArray log = err.Take();
    EXPECT_EQ(host->GetPluginCount(), 3);
    EXPECT_GE(host->FindPlugin("test.pass"), 0);
    EXPECT_GE(host->FindPlugin("test.invert"), 0);
    EXPECT_GE(host->FindPlugin("test.mix"), 0);
    for (const SBadBundleRow& row : rows) {
        if (row.message) {
            EXPECT_TRUE(log.contains(row.message)) << row.bundle << "\n" << log.constData();
        }
        if (row.unloads >= 0) {
            EXPECT_EQ(ActionCount(Bundle("bad", row.bundle), PluxActionUnload), row.unloads) << row.bundle;
        }
    }
    host.Reset();
    for (void* library : pinned)
        if (library)
            dlclose(library);
}

// Bundles are first loaded and described in a probe process: one whose Describe crashes or hangs
// is refused by path and plug-in name, and the editor's own process never loads it.
TEST_F(PluginHostTest, ABundleThatCrashesOrHangsInItsProbeIsRefusedByName)
{
    const CNvString crash = Bundle("crashing", "plux_crash_describe");
    const CNvString hang = Bundle("crashing", "plux_hang_describe");
    {
        // At the editor's own probe limit: a busy machine may slow a probe, never fail a good one.
        CNvStringList paths = NvPluginBundlePaths({BundleDir("good")});
        paths << crash;
        vantrel::test::CapturedStderr err;
        CNvComPtr<CPluxHost> host = Load(paths);
        const QByteArray log = err.Take();
        EXPECT_EQ(host->GetPluginCount(), 3);
        EXPECT_TRUE(log.contains(("FX plugin bundle " + QFile::encodeName(crash) +
                                  " crashed (signal 11) while loading plugin 'test.crash'; it is not loaded.")))
            << log.constData();
    }
    {
        // A probe that never ends is given up at the limit, however short; only the hanging bundle
        // is probed under it.
        const int32_t saved = NvPluginProbeTimeout();
        NvSetPluginProbeTimeout(1500);
        vantrel::test::CapturedStderr err;
        CNvComPtr<CPluxHost> host = Load(CNvStringList() << hang);
        const QByteArray log = err.Take();
        NvSetPluginProbeTimeout(saved);
        EXPECT_EQ(host->GetPluginCount(), 0);
        EXPECT_TRUE(log.contains(("FX plugin bundle " + QFile::encodeName(hang) +
                                  " did not finish loading plugin 'test.hang' within 1500 ms; it is not loaded.")))
            << log.constData();
    }
    EXPECT_EQ(ActionCount(crash, PluxActionLoad), -1) << "never loaded in this process";
    EXPECT_EQ(ActionCount(hang, PluxActionLoad), -1) << "never loaded in this process";
}

TEST_F(PluginHostTest, UntrustedPathsAreRefusedBeforeLoading)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const CNvString good = Bundle("good", "plux_pass");
    const CNvString copy = QDir(dir.path()).canonicalPath() + QStringLiteral("/copy.so");
    ASSERT_TRUE(QFile::copy(good, copy));
    const CNvString link = QDir(dir.path()).canonicalPath() + QStringLiteral("/link.so");
    ASSERT_TRUE(QFile::link(good, link));

    struct Row
    {
        CNvByteArray path;
        bool trusted;
    };
    EXPECT_TRUE(CPluxHost::IsTrustedBundlePath(QFile::encodeName(copy)));
    chmod(QFile::encodeName(copy).constData(), 0666);
    const Row rows[] = {
        {"plux_pass.so", false},                                         // relative: no library search
        {QFile::encodeName(BundleDir("good") + "/../good/plux_pass.so"), false}, // not canonical
        {QFile::encodeName(link), false},                                // a link, not the file
        {QFile::encodeName(copy), false},                                // writable by everyone
        {QFile::encodeName(dir.path()), false},                          // not a regular file
        {QFile::encodeName(good), true},
    };
    vantrel::test::CapturedStderr err;
    for (const Row& row : rows)
        EXPECT_EQ(CPluxHost::IsTrustedBundlePath(row.path), row.trusted) << row.path.constData();
    chmod(QFile::encodeName(copy).constData(), 0644);
    chmod(QFile::encodeName(dir.path()).constData(), 0777);
    EXPECT_FALSE(CPluxHost::IsTrustedBundlePath(QFile::encodeName(copy)));
    chmod(QFile::encodeName(dir.path()).constData(), 0700);
    EXPECT_TRUE(err.Take().contains("Refused Korvel FX plugin library"));

    CNvComPtr<CPluxHost> host = Load({CNvString::fromLatin1("plux_pass.so"), link});
    EXPECT_EQ(host->GetPluginCount(), 0);
}

TEST_F(PluginHostTest, TheSamePathTwiceIsLoadedOnce)
{
    const CNvString pass = Bundle("good", "plux_pass");
    CNvComPtr<CPluxHost> host = Load({pass, pass});
    EXPECT_EQ(host->GetPluginCount(), 1);
    EXPECT_EQ(ActionCount(pass, PluxActionLoad), ActionCount(pass, PluxActionDescribe));
}

TEST_F(PluginHostTest, InstancesAreCreatedAndDestroyedOnce)
{
    const CNvString pass = Bundle("good", "plux_pass");
    CNvComPtr<CPluxHost> host = Load({pass});
    const int32_t destroyedBefore = ActionCount(pass, PluxActionDestroyInstance);
    vantrel::test::CapturedStderr err;
    EXPECT_EQ(host->CreateVideoEffectInstance(0, 2, nullptr), nullptr);
    EXPECT_TRUE(err.Take().isEmpty());
    INvPluginEffectInstance* made = host->CreateVideoEffectInstance(0, 1, nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->PluginIdentifier(), "test.pass");
    EXPECT_EQ(made->FindParameterType("Count"), 0);
    EXPECT_EQ(made->FindParameterType("Missing"), -1);
    auto* instance = static_cast<CPluxVideoEffectInstance*>(made);
    EXPECT_EQ(host->LiveInstanceCount(), 1);
    host->ReleaseVideoEffectInstance(instance);
    EXPECT_EQ(ActionCount(pass, PluxActionDestroyInstance), destroyedBefore + 1);
    host->ReleaseVideoEffectInstance(instance);
    EXPECT_TRUE(err.Take().contains("Invalid video effect instance to release!"));
    EXPECT_EQ(ActionCount(pass, PluxActionDestroyInstance), destroyedBefore + 1);
    made->Release();
}

TEST_F(PluginHostTest, AFailedCreateInstanceGivesNothingAndNoDestroy)
{
    const CNvString path = Bundle("create", "plux_fail_create");
    CNvComPtr<CPluxHost> host = Load({path});
    ASSERT_EQ(host->GetPluginCount(), 1);
    vantrel::test::CapturedStderr err;
    EXPECT_EQ(host->CreateVideoEffectInstance(0, 1, nullptr), nullptr);
    EXPECT_TRUE(err.Take().contains("Failed to issue CreateInstance action to effect instance!"));
    EXPECT_EQ(ActionCount(path, PluxActionDestroyInstance), 0);
    EXPECT_EQ(host->LiveInstanceCount(), 0);
}

TEST_F(PluginHostTest, AReleaseOnAnotherThreadDestroysOnTheHostsThread)
{
    const CNvString pass = Bundle("good", "plux_pass");
    CNvComPtr<CPluxHost> host = Load({pass});
    const int32_t before = ActionCount(pass, PluxActionDestroyInstance);
    INvPluginEffectInstance* made = host->CreateVideoEffectInstance(0, 1, nullptr);
    ASSERT_NE(made, nullptr);
    auto* instance = static_cast<CPluxVideoEffectInstance*>(made);
    std::thread other([&] {
        host->ReleaseVideoEffectInstance(instance);
        made->Release();
    });
    other.join();
    // Not yet: the destroy waits for the host's thread.
    EXPECT_EQ(ActionCount(pass, PluxActionDestroyInstance), before);
    host->DeliverPendingCloses();
    EXPECT_EQ(ActionCount(pass, PluxActionDestroyInstance), before + 1);
}

TEST_F(PluginHostTest, InstancesLeftAtShutdownAreReportedAndNotDestroyed)
{
    const CNvString pass = Bundle("good", "plux_pass");
    void* pinned = dlopen(QFile::encodeName(pass).constData(), RTLD_NOW | RTLD_LOCAL);
    CNvComPtr<CPluxHost> host = Load({pass});
    const int32_t before = ActionCount(pass, PluxActionDestroyInstance);
    const int32_t unloadsBefore = ActionCount(pass, PluxActionUnload);
    INvPluginEffectInstance* made = host->CreateVideoEffectInstance(0, 1, nullptr);
    ASSERT_NE(made, nullptr);
    vantrel::test::CapturedStderr err;
    host.Reset();
    EXPECT_TRUE(err.Take().contains("Detected undestroyed video effect instance!"));
    EXPECT_EQ(ActionCount(pass, PluxActionDestroyInstance), before);
    EXPECT_EQ(ActionCount(pass, PluxActionUnload), unloadsBefore + 1);
    EXPECT_EQ(NvPluxHost(), nullptr);
    // Left past its host, the instance never reaches its plug-in again, even under a new host.
    CNvComPtr<CPluxHost> next = Load({});
    const int32_t inits = ActionCount(pass, PluxActionInitInstance);
    EXPECT_NE(static_cast<CPluxVideoEffectInstance*>(made)->IssueAction(PluxActionInitInstance, nullptr, nullptr), 0);
    EXPECT_EQ(ActionCount(pass, PluxActionInitInstance), inits);
    made->Release();
    dlclose(pinned);
}

TEST_F(PluginHostTest, TheHolderLivesFromTheFirstAcquireToTheLastRelease)
{
    NvSetPluginFolders({BundleDir("good")});
    NvAcquirePluginHost();
    NvAcquirePluginHost();
    ASSERT_NE(GetPluxHost(), nullptr);
    EXPECT_EQ(GetPluxHost()->GetPluginCount(), 3);
    NvReleasePluginHost();
    EXPECT_NE(GetPluxHost(), nullptr);
    NvReleasePluginHost();
    EXPECT_EQ(GetPluxHost(), nullptr);
    EXPECT_EQ(NvPluxHost(), nullptr);
    NvSetPluginFolders({});
}

// A forked child's stand-in for the editor's crash handler: what the plug-in slot holds goes into
// the report, then the process dies by the signal.
int g_reportFd = -1;

void ReportingCrashHandler(int signal)
{
    NvPluxWriteCrashedAction(g_reportFd);
    ::signal(signal, SIG_DFL);
    raise(signal);
}

// Runs, in a forked child with the reporting handler, an IsIdentity action of the first plug-in of
// the bundle and then Render (crashInRender) or a crash of the child's own; false unless the child
// died by SIGSEGV.
bool CrashChild(const CNvString& bundle, const CNvString& report, bool crashInRender)
{
    const pid_t child = fork();
    if (child == 0) {
        g_reportFd = open(QFile::encodeName(report).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::signal(SIGSEGV, ReportingCrashHandler);
        NvSetPluginProbeTimeout(0);
        auto* host = new CPluxHost;
        host->LoadPluginBundles({bundle});
        INvPluginEffectInstance* made = host->CreateVideoEffectInstance(0, 1, nullptr);
        if (!made)
            _exit(2);
        auto* instance = static_cast<CPluxVideoEffectInstance*>(made);
        CPluxPropertySet out;
        out.DefineValue(PluxArgIdentityPin, PluxTypeString, false, 1, {SPluxValue::String(CNvByteArray())});
        instance->IssueAction(PluxActionIsIdentity, nullptr, out.Handle());
        if (crashInRender)
            instance->IssueAction(PluxActionRender, nullptr, nullptr);
        else
            raise(SIGSEGV);
        _exit(3);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV;
}

QByteArray FileText(const CNvString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

namespace {

// A crash inside a plug-in's Render names the plug-in, the action and the bundle in the report and
// records the bundle: the next start skips it, by name, until its file changes. A crash outside any
// plug-in action names no plug-in and records nothing, even right after an action returned.
TEST_F(PluginHostTest, ACrashInAnActionNamesThePluginAndTheNextStartSkipsTheBundleUntilItChanges)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const CNvString folder = QDir(dir.path()).canonicalPath();
    const CNvString bundle = folder + QStringLiteral("/plux_crash_render.so");
    ASSERT_TRUE(QFile::copy(Bundle("render_crash", "plux_crash_render"), bundle));
    const CNvString record = folder + QStringLiteral("/plugin-crashes");
    const CNvString report = folder + QStringLiteral("/report");
    NvSetPluginCrashRecordFile(record);

    ASSERT_TRUE(CrashChild(bundle, report, false));
    EXPECT_FALSE(FileText(report).contains("Plug-in")) << FileText(report).constData();
    EXPECT_FALSE(QFile::exists(record));

    ASSERT_TRUE(CrashChild(bundle, report, true));
    const QByteArray encoded = QFile::encodeName(bundle);
    EXPECT_EQ(FileText(report), "Plug-in: test.crashrender\nPlug-in action: Render\nPlug-in bundle: " + encoded + "\n");

    const CNvString pass = Bundle("good", "plux_pass");
    for (int start = 0; start < 2; ++start) {
        vantrel::test::CapturedStderr err;
        CNvComPtr<CPluxHost> host = Load({bundle, pass});
        EXPECT_EQ(host->GetPluginCount(), 1);
        EXPECT_EQ(host->FindPlugin("test.crashrender"), -1);
        EXPECT_TRUE(err.Take().contains("FX plugin bundle " + encoded +
                                        " is skipped: plugin 'test.crashrender' crashed the editor in its Render "
                                        "action; it is loaded again once the file changes."));
    }

    // A new build of the bundle (here: a new modification time) is given its chance again.
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, encoded.constData(), times, 0), 0);
    CNvComPtr<CPluxHost> host = Load({bundle});
    EXPECT_GE(host->FindPlugin("test.crashrender"), 0);
    EXPECT_TRUE(FileText(record).isEmpty());
    host.Reset();
    NvSetPluginCrashRecordFile({});
}

// An action that overruns the time limit is logged by name; meanwhile the plug-in gets no other
// action (the callers fail at once instead of queueing behind it), and it is used again once the
// overdue action returns.
TEST_F(PluginHostTest, TheWatchdogNamesAHungRenderAndKeepsOtherActionsOutUntilItReturns)
{
    const int32_t saved = NvPluginProbeTimeout();
    NvSetPluginProbeTimeout(200);
    const CNvString path = Bundle("render_hang", "plux_hang_render");
    void* pinned = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(pinned, nullptr);
    auto release = reinterpret_cast<void (*)()>(dlsym(pinned, "pluxTestRelease"));
    ASSERT_NE(release, nullptr);
    vantrel::test::CapturedStderr err;
    CNvComPtr<CPluxHost> host = Load({path});
    ASSERT_EQ(host->GetPluginCount(), 1);
    INvPluginEffectInstance* made = host->CreateVideoEffectInstance(0, 1, nullptr);
    ASSERT_NE(made, nullptr);
    auto* instance = static_cast<CPluxVideoEffectInstance*>(made);

    std::atomic<int32_t> renderStatus{-1};
    std::thread renderer([&] { renderStatus = instance->IssueAction(PluxActionRender, nullptr, nullptr); });
    // Waits for the report (bounded, so a missing one fails rather than hangs).
    QByteArray log;
    const CNvByteArray expected = "FX plugin 'test.hangrender' (" + QFile::encodeName(path) +
                                  ") has not returned from its Render action within 200 ms";
    for (int i = 0; i < 3000 && !log.contains(expected); ++i) {
        usleep(10000);
        log += err.Take();
    }
    EXPECT_TRUE(log.contains(expected)) << log.constData();

    const int32_t inits = ActionCount(path, PluxActionInitInstance);
    EXPECT_EQ(instance->IssueAction(PluxActionInitInstance, nullptr, nullptr), kPluxStatusPluginHung);
    EXPECT_EQ(ActionCount(path, PluxActionInitInstance), inits);

    release();
    renderer.join();
    EXPECT_EQ(renderStatus.load(), 0);
    EXPECT_TRUE(err.Take().contains("FX plugin 'test.hangrender' returned from its Render action after"));
    EXPECT_EQ(instance->IssueAction(PluxActionInitInstance, nullptr, nullptr), 0);
    EXPECT_EQ(ActionCount(path, PluxActionInitInstance), inits + 1);

    host->ReleaseVideoEffectInstance(instance);
    made->Release();
    host.Reset();
    NvSetPluginProbeTimeout(saved);
    dlclose(pinned);
}

// A bundle that ends the probe process itself, even with status 0, would end the editor the same
// way: a probe that ends before it reports is a refusal.
TEST_F(PluginHostTest, AProbeThatEndsBeforeItReportsIsRefusedWhateverItsStatus)
{
    const CNvString exiting = Bundle("exiting", "plux_exit_describe");
    const CNvString pass = Bundle("good", "plux_pass");
    // In a child of its own: a bundle that passed its probe would end the whole process here, with
    // status 0, which a test runner takes for success.
    const pid_t child = fork();
    if (child == 0) {
        vantrel::test::CapturedStderr err;
        CNvComPtr<CPluxHost> host = Load({exiting, pass});
        const QByteArray log = err.Take();
        const bool refused =
            host->GetPluginCount() == 1 && host->FindPlugin("test.exit") == -1 &&
            ActionCount(exiting, PluxActionLoad) == -1 &&
            log.contains("FX plugin bundle " + QFile::encodeName(exiting) +
                         " ended (status 0) before it finished loading plugin 'test.exit'; it is not loaded.");
        _exit(refused ? 42 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42)
        << "the host did not refuse the bundle (status " << status << ")";
}

// Bundles are probed side by side, so that bundles that hang cost the time limit once and not once
// each. The three barrier bundles finish describing only while all three describe at the same
// time: probed one after another, each would wait past the limit and be refused.
TEST_F(PluginHostTest, BundlesAreProbedSideBySide)
{
    QTemporaryDir marks;
    ASSERT_TRUE(marks.isValid());
    QTemporaryDir records;
    ASSERT_TRUE(records.isValid());
    NvSetPluginCrashRecordFile(records.path() + QStringLiteral("/plugin-crashes"));
    const int32_t saved = NvPluginProbeTimeout();
    NvSetPluginProbeTimeout(20000);
    ASSERT_EQ(setenv("VANTREL_TEST_BARRIER_DIR", QFile::encodeName(marks.path()).constData(), 1), 0);
    vantrel::test::CapturedStderr err;
    CNvComPtr<CPluxHost> host = Load(NvPluginBundlePaths({BundleDir("barrier")}));
    const QByteArray log = err.Take();
    unsetenv("VANTREL_TEST_BARRIER_DIR");
    NvSetPluginProbeTimeout(saved);
    NvSetPluginCrashRecordFile({});
    EXPECT_EQ(host->GetPluginCount(), 3) << log.constData();
    for (const char* name : {"test.barrier.a", "test.barrier.b", "test.barrier.c"})
        EXPECT_GE(host->FindPlugin(name), 0) << name;
    EXPECT_FALSE(log.contains("did not finish loading")) << log.constData();
}

// A refused bundle is not probed again at every start (each probe of a hanging bundle costs the
// whole limit): it is skipped, by name, until its file changes.
TEST_F(PluginHostTest, RefusedBundlesAreSkippedUntilTheirFileChanges)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const CNvString folder = QDir(dir.path()).canonicalPath();
    const CNvString bundle = folder + QStringLiteral("/plux_crash_describe.so");
    ASSERT_TRUE(QFile::copy(Bundle("crashing", "plux_crash_describe"), bundle));
    const CNvString record = folder + QStringLiteral("/plugin-crashes");
    NvSetPluginCrashRecordFile(record);
    const QByteArray encoded = QFile::encodeName(bundle);
    const QByteArray probed = "FX plugin bundle " + encoded + " crashed (signal 11) while loading";
    const QByteArray skipped = "FX plugin bundle " + encoded +
                               " is skipped: it was refused while loading plugin 'test.crash' at an earlier start; "
                               "it is tried again once the file changes.";
    {
        vantrel::test::CapturedStderr err;
        EXPECT_EQ(Load({bundle})->GetPluginCount(), 0);
        const QByteArray log = err.Take();
        EXPECT_TRUE(log.contains(probed)) << log.constData();
    }
    EXPECT_TRUE(FileText(record).contains(encoded));
    for (int start = 0; start < 2; ++start) {
        vantrel::test::CapturedStderr err;
        EXPECT_EQ(Load({bundle})->GetPluginCount(), 0);
        const QByteArray log = err.Take();
        EXPECT_TRUE(log.contains(skipped)) << log.constData();
        EXPECT_FALSE(log.contains(probed)) << "not probed again";
    }
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, encoded.constData(), times, 0), 0);
    {
        vantrel::test::CapturedStderr err;
        EXPECT_EQ(Load({bundle})->GetPluginCount(), 0);
        const QByteArray log = err.Take();
        EXPECT_TRUE(log.contains(probed)) << "a changed file is probed again: " << log.constData();
    }
    NvSetPluginCrashRecordFile({});
}

// The probe's and the watchdog's limits count the plug-in's own time. Here the test and the probe
// share one processor with sixteen busy threads: a bundle needing 300 ms of processor time takes
// several seconds of wall-clock time, and is still well within a 3000 ms limit.
TEST_F(PluginHostTest, TheProbeLimitLeavesOutTimeSpentWaitingForAProcessor)
{
    cpu_set_t saved;
    CPU_ZERO(&saved);
    ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
    int cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &saved))
        ++cpu;
    ASSERT_LT(cpu, CPU_SETSIZE);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0); // inherited by the threads and the probe below
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < 16; ++i)
        busy.emplace_back([&stop] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    const int32_t limit = NvPluginProbeTimeout();
    NvSetPluginProbeTimeout(3000);
    vantrel::test::CapturedStderr err;
    const CNvString slow = Bundle("slow", "plux_burn_describe");
    CNvComPtr<CPluxHost> host = Load({slow});
    const QByteArray log = err.Take();
    NvSetPluginProbeTimeout(limit);
    stop = true;
    for (std::thread& thread : busy)
        thread.join();
    sched_setaffinity(0, sizeof(saved), &saved);
    EXPECT_GE(host->FindPlugin("test.burn"), 0) << log.constData();
    // Loaded in this process the same way, its Describe is not taken for a hung action either.
    EXPECT_FALSE(log.contains("has not returned from its")) << log.constData();
    host.Reset();
}

} // namespace

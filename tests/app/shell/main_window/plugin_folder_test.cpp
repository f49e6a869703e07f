// The editor started with a plug-in folder that holds misbehaving bundles beside good ones: the good
// plug-ins are in the engine's effect list, every bad bundle is logged by its path (and by the name
// of its plug-in where it has one), and the editor runs on.

#include "tests/app/shell/main_window/event_loop_waits.h"

#include "app/model/jn_app_settings.h"
#include "app/model/jn_engine_manager.h"
#include "app/shell/jn_main_edit_window.h"
#include "engine/plugins/plux_host.h"
#include "engine/project/nv_proj_context.h"
#include "engine/streaming/nv_streaming_context.h"
#include "tests/support/capture_stderr.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct SBundleRow
{
    const char* group;
    const char* name;
    const char* identifier; // listed as "plugin:<identifier>" when good
    bool good;
    const char* logged; // the refusal, "%1" standing for the bundle's path; null for a silent skip
};

TEST(PluginFolderTest, TheEditorListsTheGoodPluginsAndLogsEachBadBundleByPathAndName)
{
    ASSERT_EQ(GetPluxHost(), nullptr) << "no engine may be running before the editor starts";
    const SBundleRow rows[] = {
        {"good", "plux_pass", "test.pass", true, nullptr},
        {"good", "plux_mix", "test.mix", true, nullptr},
        {"good", "plux_invert", "test.invert", true, nullptr},
        {"bad", "plux_no_get_plugin", nullptr, false,
         "Failed to resolve 'pluxGetPlugin' symbol from Korvel FX plugin library: %1"},
        {"bad", "plux_huge_count", nullptr, false, "Korvel FX plugin library %1 reports 1000000000 plugins; refused."},
        {"bad", "plux_api_type_1", "test.apitype", false, nullptr},
        {"bad", "plux_null_set_host", "test.nullsethost", false,
         "Invalid PluxPlugin structure! (plugin 0 'test.nullsethost' of %1)"},
        {"bad", "plux_fail_load", "test.failload", false, "Failed to load FX plugin: test.failload (%1)"},
        {"bad", "plux_fail_describe", "test.faildescribe", false, "FX plugin: test.faildescribe (%1) is refused."},
        {"bad", "plux_context_2", "test.context2", false, "FX plugin: test.context2 (%1) is refused."},
        {"bad", "plux_source_output", "test.sourceoutput", false, "FX plugin: test.sourceoutput (%1) is refused."},
        {"bad", "plux_bad_progress", "test.badprogress", false, "FX plugin: test.badprogress (%1) is refused."},
        {"crashing", "plux_crash_describe", "test.crash", false,
         "FX plugin bundle %1 crashed (signal 11) while loading plugin 'test.crash'; it is not loaded."},
        {"crashing", "plux_hang_describe", "test.hang", false,
         "FX plugin bundle %1 did not finish loading plugin 'test.hang' within 1500 ms; it is not loaded."},
    };
    // Copies in a folder of the user's own: the bundles' build folder is not the editor's to trust.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString canonical = QDir(folder.path()).canonicalPath();
    for (const SBundleRow& row : rows) {
        const QString from = QStringLiteral(VANTREL_TEST_BUNDLE_DIR "/%1/%2.so").arg(row.group, row.name);
        ASSERT_TRUE(QFile::copy(from, canonical + QStringLiteral("/%1.so").arg(row.name))) << row.name;
    }
    setSettingsValue(QStringLiteral("pluginFolder"), canonical);
    setSettingsValue(QStringLiteral("pluginTimeLimit"), 1500);

    vantrel::test::CapturedStderr err;
    QPointer<CJNMainEditWindow> window = new CJNMainEditWindow();
    mainwindowtest::Pump(250);
    const QByteArray log = err.Take();
    setSettingsValue(QStringLiteral("pluginFolder"), QString());
    setSettingsValue(QStringLiteral("pluginTimeLimit"), 10000);

    ASSERT_TRUE(window);
    CNvStreamingContext* context = CJNEngineManager::getInstance()->streamingContext();
    ASSERT_NE(context, nullptr);
    CNvProjContext* project = context->GetProjectContext();
    ASSERT_NE(project, nullptr);
    for (const SBundleRow& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.identifier) {
            EXPECT_EQ(project->GetVideoAppFxDesc(CNvByteArray("plugin:") + row.identifier) != nullptr, row.good);
        }
        if (row.logged) {
            const QString path = canonical + QStringLiteral("/%1.so").arg(row.name);
            EXPECT_TRUE(log.contains(QString::fromLatin1(row.logged).arg(path).toUtf8())) << log.constData();
        }
    }
    EXPECT_TRUE(window->isEnabled());
    delete window.data();
    mainwindowtest::Pump(50);
    EXPECT_EQ(GetPluxHost(), nullptr) << "the host goes with the editor's engine";
}

} // namespace

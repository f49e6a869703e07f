// The editor started with a plug-in folder that holds misbehaving bundles beside good ones: the good
// plug-ins are in the engine's effect list, every bad bundle is logged by its path (and by the name
// of its plug-in where it has one), and the editor runs on. The loaded plug-in effects are offered on
// the Effect page, in a category of their own that is absent when no plug-in loaded.

#include "tests/app/shell/main_window/event_loop_waits.h"

#include "app/browser/jn_browser_panel.h"
#include "app/browser/jn_category_lists.h"
#include "app/browser/jn_effect_list_widget.h"
#include "app/browser/jn_page_effect.h"
#include "app/model/jn_app_settings.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_material_path.h"
#include "app/web/jn_catalogue_render.h"
#include "app/web/jn_plugin_covers.h"
#include "app/widgets/lists/jn_icon_item.h"
#include "app/shell/jn_main_edit_window.h"
#include "engine/plugins/plux_host.h"
#include "engine/project/nv_proj_context.h"
#include "engine/streaming/nv_streaming_context.h"
#include "tests/support/capture_stderr.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QSignalSpy>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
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

// The mean of the channels' absolute differences of two pictures of one size.
double MeanDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 255;
    int64_t sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return double(sum) / (3.0 * a.width() * a.height());
}

// The Effect page of a running editor, opened by its tab, once its categories are listed.
CJNCategoryLists* OpenEffectPage(CJNMainEditWindow* window)
{
    CJNBrowserPanel* browser = window->browserPanel();
    if (!browser || !browser->tabButton(CJNBrowserPanel::TabEffect))
        return nullptr;
    browser->tabButton(CJNBrowserPanel::TabEffect)->click();
    CJNPageEffect* page = nullptr;
    mainwindowtest::PumpUntil([&] {
        page = browser->pageEffect(CJNBrowserPanel::TabEffect);
        return page && page->categories()->categoryNames().contains(QStringLiteral("Blur"));
    }, 30000);
    return page ? page->categories() : nullptr;
}

// Plug-in effects (a tiny plug-in bundle of the tests' own, with two filters and a transition) are
// listed on the Effect page under "Plug-ins", after the built-in categories, by their own labels;
// each tile's path names an effect the engine makes. The transition is not an effect for a clip.
TEST(PluginFolderTest, LoadedPluginEffectsAreOfferedOnTheEffectPage)
{
    ASSERT_EQ(GetPluxHost(), nullptr) << "no engine may be running before the editor starts";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString canonical = QDir(folder.path()).canonicalPath();
    for (const char* name : {"plux_pass", "plux_mix", "plux_invert"}) {
        const QString from = QStringLiteral(VANTREL_TEST_BUNDLE_DIR "/good/%1.so").arg(QLatin1String(name));
        ASSERT_TRUE(QFile::copy(from, canonical + QStringLiteral("/%1.so").arg(QLatin1String(name)))) << name;
    }
    setSettingsValue(QStringLiteral("pluginFolder"), canonical);
    QPointer<CJNMainEditWindow> window = new CJNMainEditWindow();
    setSettingsValue(QStringLiteral("pluginFolder"), QString());
    CJNCategoryLists* categories = OpenEffectPage(window.data());
    ASSERT_NE(categories, nullptr);
    ASSERT_TRUE(mainwindowtest::PumpUntil([&] { return categories->categoryNames().contains("Plug-ins"); }, 30000))
        << categories->categoryNames().join(", ").toStdString();
    EXPECT_EQ(categories->categoryNames().last(), "Plug-ins") << "after the built-in categories";
    const int index = categories->categoryNames().indexOf("Plug-ins");
    ASSERT_LT(index, categories->lists().size());
    CJNEffectListWidget* list = categories->lists().at(index);
    categories->categoryButtons().at(index)->click();
    ASSERT_TRUE(mainwindowtest::PumpUntil([&] { return list->tiles().size() == 2; }, 30000)) << list->tiles().size();
    QStringList names;
    CNvProjContext* project = CJNEngineManager::getInstance()->streamingContext()->GetProjectContext();
    for (CJNIconItem* tile : list->tiles()) {
        names.append(tile->item().name);
        EXPECT_TRUE(tile->isDownloaded()) << "a loaded plug-in is at hand";
        const QString effect = JNBuiltinMaterialName(tile->item().filePath);
        EXPECT_TRUE(effect.startsWith("plugin:")) << tile->item().filePath.toStdString();
        EXPECT_NE(project->GetVideoAppFxDesc(effect.toUtf8()), nullptr) << effect.toStdString();
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{"Invert", "Pass"}));

    // Each tile gets a cover drawn while the editor runs: its effect on the catalogue's sample scene,
    // kept in the cache (Pass leaves the scene as it is, Invert inverts it).
    ASSERT_TRUE(mainwindowtest::PumpUntil([&] {
        for (CJNIconItem* tile : list->tiles())
            if (tile->coverPixmap().isNull())
                return false;
        return true;
    }, 30000)) << "every plug-in tile shows a cover";
    const QImage scene = JNCatalogueSampleScene(0, CJNPluginCovers::coverSize());
    QImage inverted = scene;
    inverted.invertPixels();
    for (CJNIconItem* tile : list->tiles()) {
        SCOPED_TRACE(tile->item().name.toStdString());
        const QString file = tile->material().coverPath;
        EXPECT_FALSE(CJNPluginCovers::isPlaceholder(file)) << "rendered, not a stand-in card";
        const QImage cover = QImage(file).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(cover.size(), scene.size());
        const bool invert = tile->item().name == "Invert";
        EXPECT_LT(MeanDifference(cover, invert ? inverted : scene), 12) << file.toStdString();
        EXPECT_GT(MeanDifference(cover, invert ? scene : inverted), 60) << file.toStdString();
    }

    // Opened again, the page shows the kept covers: none is drawn again.
    QMap<QString, QDateTime> written;
    for (CJNIconItem* tile : list->tiles())
        written.insert(tile->material().coverPath, QFileInfo(tile->material().coverPath).lastModified());
    QSignalSpy drawn(CJNPluginCovers::instance(), &CJNPluginCovers::finished);
    CJNEffectListWidget fresh(list->query(), nullptr, true, false, true);
    fresh.categoryId = list->categoryId;
    fresh.show();
    ASSERT_TRUE(fresh.loadIfNeeded());
    ASSERT_TRUE(mainwindowtest::PumpUntil([&] { return fresh.tiles().size() == 2; }, 30000));
    for (CJNIconItem* tile : fresh.tiles())
        EXPECT_FALSE(tile->coverPixmap().isNull()) << tile->item().name.toStdString();
    mainwindowtest::Pump(100);
    EXPECT_EQ(drawn.count(), 0);
    for (auto it = written.cbegin(); it != written.cend(); ++it)
        EXPECT_EQ(QFileInfo(it.key()).lastModified(), it.value());
    delete window.data();
    mainwindowtest::Pump(50);
}

// With no plug-in loaded there is no plug-in category, not even an empty one.
TEST(PluginFolderTest, NoPluginCategoryWithoutPlugins)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    setSettingsValue(QStringLiteral("pluginFolder"), QDir(folder.path()).canonicalPath());
    QPointer<CJNMainEditWindow> window = new CJNMainEditWindow();
    setSettingsValue(QStringLiteral("pluginFolder"), QString());
    CJNCategoryLists* categories = OpenEffectPage(window.data());
    ASSERT_NE(categories, nullptr);
    mainwindowtest::Pump(200);
    EXPECT_FALSE(categories->categoryNames().contains("Plug-ins")) << categories->categoryNames().join(", ").toStdString();
    delete window.data();
    mainwindowtest::Pump(50);
}

} // namespace

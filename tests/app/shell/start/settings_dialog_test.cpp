// The settings dialog: what it shows (the folders in use, the cache's size, the real version), the
// values it refuses (relative folders, addresses other than http and https) without writing
// anything, the values it stores and the editor then uses, and a Clear that empties the cache
// without following a link out of it. The start window's Settings row opens it.

#include "app/model/jn_app_settings.h"
#include "app/model/jn_engine_manager.h"
#include "app/persistence/jn_draft_index.h"
#include "app/shell/jn_export_checks.h"
#include "app/shell/jn_settings_dialog.h"
#include "app/shell/jn_start_setting_widget.h"
#include "app/shell/jn_start_window.h"
#include "tests/support/test_environment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

class SettingsDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* key : {"draftsFolder", "exportFolder"})
            setSettingsValue(QLatin1String(key), QString());
        setSettingsValue(QStringLiteral("Web/ServiceUrl"), QStringLiteral("http://127.0.0.1:9/"));
    }
    template <typename T> T* Child(QWidget* dialog, const char* name)
    {
        return dialog->findChild<T*>(QLatin1String(name));
    }
};

} // namespace

TEST_F(SettingsDialogTest, ShowsTheFoldersInUseTheCacheAndTheRealVersion)
{
    CJNSettingsDialog dialog;
    EXPECT_EQ(QDir::fromNativeSeparators(Child<QLineEdit>(&dialog, "draftsFolderEdit")->text()), draftRootPath());
    EXPECT_EQ(QDir::fromNativeSeparators(Child<QLineEdit>(&dialog, "exportFolderEdit")->text()), JNExportFolder());
    EXPECT_EQ(Child<QLineEdit>(&dialog, "serviceAddressEdit")->text(), QStringLiteral("http://127.0.0.1:9/"));
    EXPECT_EQ(Child<QLabel>(&dialog, "versionLabel")->text(), appVersionString());
    EXPECT_NE(Child<QLabel>(&dialog, "versionLabel")->text(), QStringLiteral("0.0.0"));
    EXPECT_FALSE(Child<QLabel>(&dialog, "cacheSizeLabel")->text().isEmpty());
}

TEST_F(SettingsDialogTest, RefusedValuesSayWhyAndWriteNothing)
{
    const QString folder = vantrel::test::MakeTempDir(QStringLiteral("chosen"));
    const struct
    {
        const char* name;
        QString drafts;
        QString exports;
        QString address;
    } cases[] = {
        {"relative drafts folder", QStringLiteral("drafts"), folder, QStringLiteral("https://a.example/")},
        {"empty export folder", folder, QString(), QStringLiteral("https://a.example/")},
        {"ftp address", folder, folder, QStringLiteral("ftp://a.example/")},
        {"file address", folder, folder, QStringLiteral("file:///etc/passwd")},
        {"script address", folder, folder, QStringLiteral("javascript:alert(1)")},
        {"address without a host", folder, folder, QStringLiteral("https://")},
        {"address with a password", folder, folder, QStringLiteral("https://user:secret@a.example/")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CJNSettingsDialog dialog;
        Child<QLineEdit>(&dialog, "draftsFolderEdit")->setText(c.drafts);
        Child<QLineEdit>(&dialog, "exportFolderEdit")->setText(c.exports);
        Child<QLineEdit>(&dialog, "serviceAddressEdit")->setText(c.address);
        dialog.show();
        Child<QPushButton>(&dialog, "btnSaveSettings")->click();
        EXPECT_TRUE(dialog.isVisible()) << "a refused value closed the dialog";
        EXPECT_TRUE(Child<QLabel>(&dialog, "settingsErrorLabel")->isVisible());
        EXPECT_FALSE(Child<QLabel>(&dialog, "settingsErrorLabel")->text().isEmpty());
        EXPECT_EQ(settingsValue(QStringLiteral("draftsFolder")).toString(), QString());
        EXPECT_EQ(settingsValue(QStringLiteral("exportFolder")).toString(), QString());
        EXPECT_EQ(settingsValue(QStringLiteral("Web/ServiceUrl")).toString(), QStringLiteral("http://127.0.0.1:9/"));
    }
}

TEST_F(SettingsDialogTest, StoredValuesAreTheOnesTheEditorUses)
{
    const QString drafts = vantrel::test::MakeTempDir(QStringLiteral("drafts"));
    const QString exports = vantrel::test::MakeTempDir(QStringLiteral("exports"));
    CJNSettingsDialog dialog;
    Child<QLineEdit>(&dialog, "draftsFolderEdit")->setText(drafts + QStringLiteral("/"));
    Child<QLineEdit>(&dialog, "exportFolderEdit")->setText(exports);
    Child<QLineEdit>(&dialog, "serviceAddressEdit")->setText(QStringLiteral("https://mirror.example:8443/api"));
    dialog.show();
    Child<QPushButton>(&dialog, "btnSaveSettings")->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(draftRootPath(), drafts);
    EXPECT_EQ(JNExportFolder(), exports);
    EXPECT_EQ(settingsValue(QStringLiteral("Web/ServiceUrl")).toString(),
              QStringLiteral("https://mirror.example:8443/api/"));

    // The defaults chosen again are stored as "no choice": the editor follows the documents folder.
    CJNSettingsDialog again;
    Child<QLineEdit>(&again, "draftsFolderEdit")->setText(defaultDraftRootPath());
    Child<QLineEdit>(&again, "exportFolderEdit")->setText(
        QStandardPaths::writableLocation(QStandardPaths::MoviesLocation));
    again.show();
    Child<QPushButton>(&again, "btnSaveSettings")->click();
    EXPECT_EQ(settingsValue(QStringLiteral("draftsFolder")).toString(), QString());
    EXPECT_EQ(settingsValue(QStringLiteral("exportFolder")).toString(), QString());
    EXPECT_EQ(draftRootPath(), defaultDraftRootPath());
}

TEST_F(SettingsDialogTest, ClearEmptiesTheCacheButNeverFollowsALink)
{
    const QString cache = CJNSettingsDialog::cacheFolder();
    QDir(cache).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(cache + QStringLiteral("/image")));
    ASSERT_TRUE(WriteBytes(cache + QStringLiteral("/image/a.jpg"), QByteArray(3000, 'a')));
    ASSERT_TRUE(WriteBytes(cache + QStringLiteral("/b.zip"), QByteArray(2000, 'b')));
    const QString outside = vantrel::test::MakeTempDir(QStringLiteral("outside"));
    ASSERT_TRUE(WriteBytes(outside + QStringLiteral("/precious.txt"), "keep me"));
    ASSERT_TRUE(QFile::link(outside, cache + QStringLiteral("/linked-folder")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/precious.txt"), cache + QStringLiteral("/linked-file")));
    EXPECT_EQ(CJNSettingsDialog::folderBytes(cache), 5000) << "links are not counted through";

    CJNSettingsDialog dialog;
    EXPECT_EQ(Child<QLabel>(&dialog, "cacheSizeLabel")->text(), QStringLiteral("4.9 KB"));
    ASSERT_TRUE(Child<QPushButton>(&dialog, "btnClearCache")->isEnabled());
    Child<QPushButton>(&dialog, "btnClearCache")->click();
    EXPECT_TRUE(QDir(cache).exists());
    EXPECT_TRUE(QDir(cache).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty());
    EXPECT_EQ(Child<QLabel>(&dialog, "cacheSizeLabel")->text(), QStringLiteral("0.0 KB"));
    QFile kept(outside + QStringLiteral("/precious.txt"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep me"));

    // A cache folder that is itself a link is left alone.
    QDir(cache).removeRecursively();
    ASSERT_TRUE(QFile::link(outside, cache));
    EXPECT_FALSE(CJNSettingsDialog::clearFolder(cache));
    EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/precious.txt")));
    QFile::remove(cache);
}

TEST_F(SettingsDialogTest, TheStartWindowsSettingsRowOpensTheDialog)
{
    CJNStartWindow start;
    start.show();
    // Looked for until it shows, however long that takes on a busy machine, then closed.
    bool opened = false;
    QTimer closer;
    closer.setInterval(50);
    QObject::connect(&closer, &QTimer::timeout, [&opened, &closer] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<CJNSettingsDialog*>(widget);
            if (dialog && dialog->isVisible()) {
                opened = true;
                closer.stop();
                dialog->reject();
                return;
            }
        }
    });
    closer.start();
    emit start.settingWidget()->signalSettingArrowClick(CJNStartSettingWidget::ARROW_SETTINGS);
    closer.stop();
    EXPECT_TRUE(opened);
}

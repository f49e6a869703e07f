// Start-up steps one by one: the style sheet's bytes, the font, the locale, the translators, the
// start window's place, the update check (no input meanwhile; an update makes the dialog's result
// the exit code), the settings store and the JSON string accessor.

#include "app/model/jn_app_settings.h"
#include "app/shell/jn_startup.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFile>
#include <QFontInfo>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>

#include <clocale>
#include <memory>

namespace {

// Restores what a start-up step changes in the test process.
class StartupSteps : public ::testing::Test
{
protected:
    void TearDown() override
    {
        qApp->setStyleSheet(QString());
        QApplication::setFont(m_font);
        QLocale::setDefault(m_locale);
        std::setlocale(LC_ALL, m_processLocale.constData());
        JNSetUpdateCheck(JNUpdateCheck());
    }

    QFont m_font = QApplication::font();
    QLocale m_locale;
    QByteArray m_processLocale = std::setlocale(LC_ALL, nullptr);
};

QString WriteFile(const QByteArray& bytes)
{
    const QString path = vantrel::test::MakeTempDir(QStringLiteral("qss")) + QStringLiteral("/main.qss");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

// Closes the modal dialog once it is up, with the given result.
void CloseModalWith(int result)
{
    QTimer::singleShot(20, [result] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->done(result);
        else
            CloseModalWith(result);
    });
}

} // namespace

TEST_F(StartupSteps, StyleSheetStopsAtTheFirstNulAndReadsLatin1)
{
    struct SCase
    {
        QByteArray bytes;
        QString text;
    };
    const SCase cases[] = {
        {QByteArray("QLabel { color: red; }"), QStringLiteral("QLabel { color: red; }")},
        {QByteArray("QLabel { color: red; }\0QLabel { color: blue; }", 45),
         QStringLiteral("QLabel { color: red; }")},
        {QByteArray("/* caf\xE9 \xC5 */ QLabel { color: red; }"),
         QString::fromUtf8("/* caf\u00E9 \u00C5 */ QLabel { color: red; }")},
        {QByteArray("\0QLabel { color: red; }", 23), QString()},
    };
    for (const SCase& c : cases) {
        EXPECT_EQ(JNStyleSheetText(c.bytes), c.text);
        ASSERT_TRUE(JNApplyStyleSheet(WriteFile(c.bytes)));
        EXPECT_EQ(qApp->styleSheet(), c.text);
    }
    // A missing style sheet sets none.
    qApp->setStyleSheet(QString());
    EXPECT_FALSE(JNApplyStyleSheet(vantrel::test::MakeTempDir() + QStringLiteral("/none.qss")));
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    // The embedded one is there and applies.
    EXPECT_TRUE(JNApplyStyleSheet());
    EXPECT_FALSE(qApp->styleSheet().isEmpty());
}

TEST_F(StartupSteps, FontIsTheInstalledCjkFamily)
{
    JNApplyApplicationFont();
    EXPECT_EQ(QApplication::font().family(), QStringLiteral("Noto Sans CJK SC"));
    QWidget widget;
    EXPECT_EQ(QFontInfo(widget.font()).family(), QStringLiteral("Noto Sans CJK SC"));
}

TEST_F(StartupSteps, LocaleIsChineseForTheToolkitAndUtf8ForTheProcess)
{
    const bool chineseAvailable = [] {
        locale_t probe = newlocale(LC_ALL_MASK, "zh_CN.UTF-8", static_cast<locale_t>(nullptr));
        if (probe)
            freelocale(probe);
        return probe != static_cast<locale_t>(nullptr);
    }();
    const QString name = JNApplyLocale();
    EXPECT_EQ(name, chineseAvailable ? QStringLiteral("zh_CN.UTF-8") : QStringLiteral("C.UTF-8"));
    EXPECT_EQ(QString::fromLatin1(std::setlocale(LC_ALL, nullptr)), name);
    EXPECT_EQ(QLocale().language(), QLocale::Chinese);
    EXPECT_EQ(QLocale().name(), QStringLiteral("zh_CN"));
}

TEST_F(StartupSteps, WithoutTranslationFilesNothingIsInstalledAndTextsStayEnglish)
{
    JNApplyLocale();
    const SJNTranslators translators =
        JNInstallTranslators(vantrel::test::MakeTempDir(QStringLiteral("app")));
    EXPECT_EQ(translators.application, nullptr);
    EXPECT_EQ(translators.toolkit, nullptr);
    EXPECT_EQ(QCoreApplication::translate("CJNExportDialog", "Export"), QStringLiteral("Export"));
}

TEST_F(StartupSteps, StartWindowIsShownCentredOnTheDesktop)
{
    QWidget window;
    window.resize(401, 301);
    JNShowCentredOnDesktop(&window);
    EXPECT_TRUE(window.isVisible());
    const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
    EXPECT_EQ(window.pos(), QPoint((desktop.width() - 401) / 2, (desktop.height() - 301) / 2));
}

TEST_F(StartupSteps, StartWindowTakesNoInputWhileTheUpdateCheckWaits)
{
    QWidget window;
    auto* button = new QPushButton(QStringLiteral("Open"), &window);
    (new QVBoxLayout(&window))->addWidget(button);
    window.show();
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });

    bool enabledDuringCheck = true;
    JNSetUpdateCheck([&](QString& address, QString& message) {
        // As the real check does: wait for the reply in a local event loop, while the user clicks.
        QEventLoop loop;
        QTimer::singleShot(0, [&] {
            QTest::mouseClick(button, Qt::LeftButton);
            enabledDuringCheck = window.isEnabled();
            loop.quit();
        });
        loop.exec();
        address.clear();
        message = QStringLiteral("no reply");
        return false;
    });
    QString address, message;
    EXPECT_FALSE(JNCheckForUpdate(&window, &address, &message));
    EXPECT_FALSE(enabledDuringCheck);
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(window.isEnabled());
    EXPECT_EQ(message, QStringLiteral("no reply"));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

TEST_F(StartupSteps, UnregisteredUpdateCheckAnswersUnavailable)
{
    QString address = QStringLiteral("x"), message;
    EXPECT_FALSE(JNCheckForUpdate(nullptr, &address, &message));
    EXPECT_TRUE(address.isEmpty());
    EXPECT_EQ(message, QStringLiteral("update check unavailable"));
}

TEST_F(StartupSteps, AnUpdateMakesTheDialogsResultTheExitCode)
{
    QWidget window;
    window.show();
    JNSetUpdateCheck([](QString& address, QString& message) {
        address = QStringLiteral("https://download.invalid/vantrel");
        message = QStringLiteral("a newer version is required");
        return true;
    });
    bool windowVisibleBehind = false;
    QTimer::singleShot(10, [&] { windowVisibleBehind = window.isVisible(); });
    CloseModalWith(7);
    EXPECT_EQ(JNRunEventLoopOrUpdate(&window), 7);
    EXPECT_TRUE(windowVisibleBehind);
}

TEST_F(StartupSteps, WithoutAnUpdateTheEventLoopsResultIsTheExitCode)
{
    QWidget window;
    window.show();
    QTimer::singleShot(0, [] { QCoreApplication::exit(3); });
    EXPECT_EQ(JNRunEventLoopOrUpdate(&window), 3);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(StartupSteps, DeferredDeletesAreDeliveredBeforeShutdown)
{
    QPointer<QObject> object(new QObject);
    object->deleteLater();
    JNDeliverDeferredDeletes();
    EXPECT_TRUE(object.isNull());
}

TEST(AppSettings, UnwrittenKeyGivesTheDefaultAndWrittenValuesReadBack)
{
    EXPECT_EQ(settingsValue(QStringLiteral("NeverWrittenKey"), 42).toInt(), 42);
    EXPECT_FALSE(settingsValue(QStringLiteral("NeverWrittenKey")).isValid());
    EXPECT_TRUE(setSettingsValue(QStringLiteral("MediaLastPath"), QStringLiteral("/media/clips")));
    EXPECT_EQ(settingsValue(QStringLiteral("MediaLastPath")).toString(), QStringLiteral("/media/clips"));
    // Each call opens the store afresh: a value written elsewhere is seen at once.
    {
        QSettings other(QStringLiteral("Orlan"), QStringLiteral("Vantrel"));
        other.setValue(QStringLiteral("AudioLastPath"), QStringLiteral("/media/audio"));
    }
    EXPECT_EQ(settingsValue(QStringLiteral("AudioLastPath")).toString(), QStringLiteral("/media/audio"));
}

TEST(JsonGetString, StringMemberOrEmptyWithTheFailureLine)
{
    struct SCase
    {
        const char* json;
        const char* key;
        std::string value;
        bool fails;
    };
    const SCase cases[] = {
        {R"({"policy":"abc","n":1})", "policy", "abc", false},
        {R"({"policy":""})", "policy", "", false},
        {R"({"policy":12})", "policy", "", true},
        {R"({"policy":null})", "policy", "", true},
        {R"({"other":"abc"})", "policy", "", true},
        {R"({"policy":{"a":"b"}})", "policy", "", true},
        {R"(["policy"])", "policy", "", true},
        {R"("policy")", "policy", "", true},
        {R"(null)", "policy", "", true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.json);
        testing::internal::CaptureStdout();
        std::string value;
        EXPECT_NO_THROW(value = JsonGetString(nlohmann::json::parse(c.json), c.key));
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(printed,
                  c.fails ? std::string("JsonGetString failed, key: ") + c.key + "\n" : std::string());
    }
}

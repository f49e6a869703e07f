// Start-up steps one by one: the style sheet's bytes, the font, the locale, the translators, the
// start window's place, the update check (in the background; a newer version is a notice the user
// can dismiss), the settings store and the JSON string accessor.

#include "app/model/jn_app_settings.h"
#include "app/shell/jn_startup.h"
#include "app/widgets/dialogs/jn_update_dialog.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFile>
#include <QFontInfo>
#include <QLocale>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>

#include <clocale>
#include <cmath>
#include <memory>

namespace {

// Restores what a start-up step changes in the test process.
class StartupSteps : public ::testing::Test
{
protected:
    // Runs after each test body, also after a failed assertion. Resetting the update check matters
    // most: the checks set by the tests hold references to local variables of the test body, which
    // are gone by now. The palette is not restored here, so the colour test puts it back itself.
    void TearDown() override
    {
        qApp->setStyleSheet(QString());
        QApplication::setFont(m_font);
        QLocale::setDefault(m_locale);
        std::setlocale(LC_ALL, m_processLocale.constData());
        JNSetUpdateCheck(JNUpdateCheck());
    }

    // GoogleTest builds a new fixture for each test, so these initialisers record the state before
    // the test body changes it.
    QFont m_font = QApplication::font();
    QLocale m_locale;
    // Copied into a QByteArray because the string that setlocale returns may be overwritten by the
    // next setlocale call.
    QByteArray m_processLocale = std::setlocale(LC_ALL, nullptr);
};

// Uses EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. The
// file is closed when it goes out of scope, so the bytes are on disk before the caller opens the
// path.
QString WriteFile(const QByteArray& bytes)
{
    const QString path = vantrel::test::MakeTempDir(QStringLiteral("qss")) + QStringLiteral("/main.qss");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

} // namespace

TEST_F(StartupSteps, StyleSheetStopsAtTheFirstNulAndReadsLatin1)
{
    struct SCase
    {
        QByteArray bytes;
        QString text;
    };
    // The explicit lengths keep the bytes from the NUL onwards; built from the literal alone, the
    // QByteArray would itself end at the NUL and the case would not test the cut. In the Latin-1
    // case the single byte E9 must become U+00E9, although it is not valid UTF-8 there.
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
        // Also holds for the last case, whose text is empty: a file that can be read counts as
        // applied, and only the missing one below gives false.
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

namespace {

// Relative luminance and contrast ratio as the web's accessibility guidelines define them.
double Luminance(const QColor& c)
{
    // Undoes the gamma curve of one colour channel in the range 0 to 1, with a straight line for
    // very dark values.
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    // The weights add up to 1, so black gives 0 and white gives 1.
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// Lighter over darker, so the order of the arguments does not matter. Black and white give 1.05 /
// 0.05 = 21, equal colours give 1; the added 0.05 also keeps a black background from dividing by
// zero.
double Contrast(const QColor& a, const QColor& b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

TEST_F(StartupSteps, ColoursAreDarkAndEveryTextReadsOnItsBackground)
{
    const QPalette before = QApplication::palette();
    JNApplyApplicationColours();
    const QPalette palette = QApplication::palette();
    EXPECT_EQ(QApplication::style()->objectName().toLower(), QStringLiteral("fusion"));
    // lightness() runs from 0 to 255, so the limit of 60 keeps these surfaces in the darkest
    // quarter.
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button})
        EXPECT_LT(palette.color(QPalette::Active, role).lightness(), 60) << role;
    struct
    {
        QPalette::ColorGroup group;
        QPalette::ColorRole text, background;
        double least; // enabled texts read as body text, disabled ones as large text
    } pairs[] = {
        {QPalette::Active, QPalette::WindowText, QPalette::Window, 4.5},
        {QPalette::Active, QPalette::Text, QPalette::Base, 4.5},
        {QPalette::Active, QPalette::ButtonText, QPalette::Button, 4.5},
        {QPalette::Active, QPalette::HighlightedText, QPalette::Highlight, 4.5},
        {QPalette::Active, QPalette::ToolTipText, QPalette::ToolTipBase, 4.5},
        {QPalette::Active, QPalette::Link, QPalette::Base, 4.5},
        {QPalette::Inactive, QPalette::WindowText, QPalette::Window, 4.5},
        {QPalette::Disabled, QPalette::WindowText, QPalette::Window, 3.0},
        {QPalette::Disabled, QPalette::Text, QPalette::Base, 3.0},
        {QPalette::Disabled, QPalette::ButtonText, QPalette::Button, 3.0},
    };
    // The check is not fatal, so one run lists each failing pair with its colours. On a background
    // of luminance 0.02, a ratio of 4.5 needs text of at least 4.5 * 0.07 - 0.05 = 0.265, and a
    // ratio of 3.0 needs 0.16.
    for (const auto& p : pairs) {
        const QColor text = palette.color(p.group, p.text), background = palette.color(p.group, p.background);
        EXPECT_GE(Contrast(text, background), p.least)
            << p.group << "/" << p.text << " " << text.name().toStdString() << " on "
            << background.name().toStdString();
    }
    // Disabled text is told apart from enabled text.
    EXPECT_GT(palette.color(QPalette::Active, QPalette::WindowText).lightness() -
                  palette.color(QPalette::Disabled, QPalette::WindowText).lightness(),
              60);
    // A widget made afterwards is drawn in them.
    QWidget widget;
    EXPECT_EQ(widget.palette().color(QPalette::Window), palette.color(QPalette::Window));
    // TearDown leaves the palette alone, so without this line later tests in the process would run
    // in the dark colours.
    QApplication::setPalette(before);
}

TEST_F(StartupSteps, FontIsTheInstalledCjkFamily)
{
    JNApplyApplicationFont();
    EXPECT_EQ(QApplication::font().family(), QStringLiteral("Noto Sans CJK SC"));
    QWidget widget;
    // QFont only repeats the family that was asked for; QFontInfo names the font really matched,
    // so this line fails where the family is not installed.
    EXPECT_EQ(QFontInfo(widget.font()).family(), QStringLiteral("Noto Sans CJK SC"));
}

TEST_F(StartupSteps, LocaleIsChineseForTheToolkitAndUtf8ForTheProcess)
{
    // Probes with newlocale, which leaves the process locale untouched. It returns null when the
    // locale is not installed, and then there is nothing to free.
    const bool chineseAvailable = [] {
        locale_t probe = newlocale(LC_ALL_MASK, "zh_CN.UTF-8", static_cast<locale_t>(nullptr));
        if (probe)
            freelocale(probe);
        return probe != static_cast<locale_t>(nullptr);
    }();
    const QString name = JNApplyLocale();
    EXPECT_EQ(name, chineseAvailable ? QStringLiteral("zh_CN.UTF-8") : QStringLiteral("C.UTF-8"));
    // With LC_ALL, glibc returns a single plain name only when all categories agree. One category
    // left at another locale would give a longer combined string and fail here.
    EXPECT_EQ(QString::fromLatin1(std::setlocale(LC_ALL, nullptr)), name);
    // The toolkit's locale is Chinese in both cases, even when the process had to fall back to
    // C.UTF-8.
    EXPECT_EQ(QLocale().language(), QLocale::Chinese);
    EXPECT_EQ(QLocale().name(), QStringLiteral("zh_CN"));
}

TEST_F(StartupSteps, WithoutTranslationFilesNothingIsInstalledAndTextsStayEnglish)
{
    JNApplyLocale();
    // The locale is already Chinese and the folder is empty, so the lookup has a language to
    // search for but no file to find. translate() then gives back its source text.
    const SJNTranslators translators =
        JNInstallTranslators(vantrel::test::MakeTempDir(QStringLiteral("app")));
    EXPECT_EQ(translators.application, nullptr);
    EXPECT_EQ(translators.toolkit, nullptr);
    EXPECT_EQ(QCoreApplication::translate("CJNExportDialog", "Export"), QStringLiteral("Export"));
}

TEST_F(StartupSteps, StartWindowIsShownCentredOnTheDesktop)
{
    QWidget window;
    // Odd sizes bring in the rounding: on a desktop 1920 wide, (1920 - 401) / 2 is 759, with the
    // half pixel dropped. The desktop is the union of the screens, not the primary alone.
    window.resize(401, 301);
    JNShowCentredOnDesktop(&window);
    EXPECT_TRUE(window.isVisible());
    const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
    EXPECT_EQ(window.pos(), QPoint((desktop.width() - 401) / 2, (desktop.height() - 301) / 2));
}

TEST_F(StartupSteps, StartWindowTakesInputWhileTheUpdateCheckWaits)
{
    QWidget window;
    auto* button = new QPushButton(QStringLiteral("Open"), &window);
    (new QVBoxLayout(&window))->addWidget(button);
    window.show();
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });

    // A service that never answers: the check is started and nothing waits for it.
    JNUpdateReply pending;
    // The check only stores the reply callback and returns, so the question stays open for the
    // whole test.
    JNSetUpdateCheck([&pending](const JNUpdateReply& reply) { pending = reply; });
    bool enabledInTheLoop = false;
    // A zero timer fires only once an event loop runs, so the click happens inside the loop
    // started below.
    QTimer::singleShot(0, [&] {
        enabledInTheLoop = window.isEnabled();
        QTest::mouseClick(button, Qt::LeftButton);
        QCoreApplication::exit(3);
    });
    // The unusual code 3 shows that the function returns the loop's own exit code.
    EXPECT_EQ(JNRunEventLoopWithUpdateCheck(&window), 3);
    EXPECT_TRUE(static_cast<bool>(pending));
    EXPECT_TRUE(enabledInTheLoop);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(StartupSteps, UnregisteredUpdateCheckAnswersUnavailableAndShowsNothing)
{
    QWidget window;
    window.show();
    // Taken after the window is shown, so a notice would raise the count by one.
    const QList<QWidget*> before = QApplication::topLevelWidgets();
    JNStartUpdateCheck(&window);
    EXPECT_EQ(QApplication::topLevelWidgets().size(), before.size());
}

TEST_F(StartupSteps, ANewerVersionShowsANoticeThatCancelDismissesLeavingTheStartWindow)
{
    QWidget window;
    window.show();
    JNUpdateReply pending;
    JNSetUpdateCheck([&pending](const JNUpdateReply& reply) { pending = reply; });
    QPointer<CJNUpdateDialog> notice;
    bool windowUsableUnderNotice = false;
    bool startWindowStayed = false;
    QTimer::singleShot(0, [&] {
        // The reply arrives later, while the event loop runs.
        pending(true, QStringLiteral("https://download.invalid/vantrel"), QStringLiteral("a newer version"));
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<CJNUpdateDialog*>(top))
                notice = dialog;
        // Leaves the loop with code 1 when no notice came up, so the test fails at the exit code
        // check instead of using a null pointer.
        if (!notice) {
            QCoreApplication::exit(1);
            return;
        }
        windowUsableUnderNotice = notice->isVisible() && !notice->isModal() && window.isEnabled() &&
                                  QApplication::activeModalWidget() == nullptr;
        QPushButton* cancel = nullptr;
        for (QPushButton* b : notice->findChildren<QPushButton*>())
            if (b->objectName() == QLatin1String("btn_msg_cancel"))
                cancel = b;
        if (cancel)
            QTest::mouseClick(cancel, Qt::LeftButton);
        // Looks at the start window one timer later, after the loop has had a chance to handle
        // what the click set off.
        QTimer::singleShot(0, [&] {
            startWindowStayed = window.isVisible();
            QCoreApplication::exit(0);
        });
    });
    EXPECT_EQ(JNRunEventLoopWithUpdateCheck(&window), 0);
    // The notice may be waiting for deletion through deleteLater(), so pending deletions are
    // delivered before the QPointer is checked.
    JNDeliverDeferredDeletes();
    EXPECT_TRUE(windowUsableUnderNotice);
    EXPECT_TRUE(startWindowStayed);
    EXPECT_TRUE(notice.isNull()) << "Cancel dismisses the notice";
}

TEST_F(StartupSteps, AReplyAfterTheStartWindowIsGoneShowsNothing)
{
    JNUpdateReply pending;
    JNSetUpdateCheck([&pending](const JNUpdateReply& reply) { pending = reply; });
    {
        QWidget window;
        window.show();
        // The reply outlives this scope and the window does not. Called below with the same
        // arguments that bring up a notice in the test above, it must cope with the missing
        // window.
        JNStartUpdateCheck(&window);
    }
    const QList<QWidget*> before = QApplication::topLevelWidgets();
    pending(true, QStringLiteral("https://download.invalid/vantrel"), QStringLiteral("a newer version"));
    EXPECT_EQ(QApplication::topLevelWidgets().size(), before.size());
}

TEST_F(StartupSteps, DeferredDeletesAreDeliveredBeforeShutdown)
{
    QPointer<QObject> object(new QObject);
    // deleteLater() only posts an event, and no event loop runs in this test, so the object would
    // stay alive without the explicit delivery.
    object->deleteLater();
    JNDeliverDeferredDeletes();
    EXPECT_TRUE(object.isNull());
}

TEST(AppSettings, UnwrittenKeyGivesTheDefaultAndWrittenValuesReadBack)
{
    EXPECT_EQ(settingsValue(QStringLiteral("NeverWrittenKey"), 42).toInt(), 42);
    // Without a default the result is an invalid QVariant, which lets callers tell a missing key
    // from a stored empty value. No test may ever write this key.
    EXPECT_FALSE(settingsValue(QStringLiteral("NeverWrittenKey")).isValid());
    EXPECT_TRUE(setSettingsValue(QStringLiteral("MediaLastPath"), QStringLiteral("/media/clips")));
    EXPECT_EQ(settingsValue(QStringLiteral("MediaLastPath")).toString(), QStringLiteral("/media/clips"));
    // Each call opens the store afresh: a value written elsewhere is seen at once.
    {
        // The organisation and application names must match the store that settingsValue opens,
        // otherwise the read below finds nothing.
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
    // A stored empty string and a failure both return an empty value; only the printed line tells
    // them apart. In the last three cases the root is not an object, and neither an array holding
    // the key's name nor a string equal to it counts as a member.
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
        // Ends the capture before the comparisons, so that their own failure messages still reach
        // the console. For a failing case the text is "JsonGetString failed, key: policy" and a
        // line end.
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(printed,
                  c.fails ? std::string("JsonGetString failed, key: ") + c.key + "\n" : std::string());
    }
}

/*
 * Brings the application up and takes it down again in a fixed order. JNRunProgram sets up crash
 * handling and logging, builds the application object, applies look and language, shows the start
 * window, runs the event loop, then ends windows, engine, web workers and translators while the
 * application object still exists. Two pieces of state are shared: the registered update check,
 * replaced through JNSetUpdateCheck and read when a check starts, and the console flag, set before
 * LogMessage is installed and read for each message.
 */
#include "app/shell/jn_startup.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_log_file_writer.h"
#include "engine/foundation/nv_log_sinks.h"

#include "app/model/jn_app_utils.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_global_app.h"
#include "app/shell/jn_crash_handler.h"
#include "app/web/jn_http_get_effect_manager.h"
#include "app/web/jn_http_thread_manager.h"
#include "app/widgets/dialogs/jn_update_dialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QLocale>
#include <QPalette>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTranslator>
#include <QWidget>

#include <clocale>
#include <cstdio>
#include <cstdlib>

// A const at namespace scope is private to its source file unless declared extern first, so these
// definitions rely on the header being included above.
const char kJNApplicationFontFamily[] = "Noto Sans CJK SC";
const char kJNStyleSheetResource[] = ":/res/main.qss";

namespace {

const char kProcessLocale[] = "zh_CN.UTF-8";
const char kFallbackLocale[] = "C.UTF-8";

// Until the material service client registers its check, there is no service to ask.
void UnavailableUpdateCheck(const JNUpdateReply& reply)
{
    qDebug() << "update check unavailable";
    reply(false, QString(), QStringLiteral("update check unavailable"));
}

// The static is built on first use, so a check can be registered from another file's static
// initialisation without depending on the order of the two.
JNUpdateCheck& UpdateCheck()
{
    static JNUpdateCheck check = UnavailableUpdateCheck;
    return check;
}

} // namespace

void JNPrepareToolkit()
{
    // Every GL widget and the engine's render contexts share one group.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

void JNSetApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Orlan"));
    QCoreApplication::setApplicationName(QStringLiteral("Vantrel"));
}

void JNApplyApplicationFont()
{
    QFont font;
    font.setFamily(QString::fromLatin1(kJNApplicationFontFamily));
    QApplication::setFont(font);
}

// The application takes ownership of the style; if the style cannot be created, the current one
// stays and only the palette changes.
void JNApplyApplicationColours()
{
    // One style on every desktop: a platform theme's style may ignore the palette.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(style);
    const QColor text(0xD5, 0xD5, 0xD5), dimmed(0x80, 0x80, 0x80);
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x1B, 0x1B, 0x1C));
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, QColor(0x14, 0x14, 0x14));
    palette.setColor(QPalette::AlternateBase, QColor(0x22, 0x22, 0x24));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::PlaceholderText, QColor(0x70, 0x70, 0x70));
    palette.setColor(QPalette::Button, QColor(0x2D, 0x2D, 0x2D));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    // The bevels and frames the style draws from these.
    palette.setColor(QPalette::Light, QColor(0x4A, 0x4A, 0x4D));
    palette.setColor(QPalette::Midlight, QColor(0x3E, 0x3E, 0x3E));
    palette.setColor(QPalette::Mid, QColor(0x26, 0x26, 0x26));
    palette.setColor(QPalette::Dark, QColor(0x10, 0x10, 0x10));
    palette.setColor(QPalette::Shadow, Qt::black);
    // The application's blue, a shade darker so white text on a selection stays readable.
    palette.setColor(QPalette::Highlight, QColor(0x0A, 0x6C, 0xE0));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x2B, 0x8F, 0xFF));
    palette.setColor(QPalette::LinkVisited, QColor(0x8C, 0x6B, 0xFF));
    palette.setColor(QPalette::ToolTipBase, QColor(0x2D, 0x2D, 0x2D));
    palette.setColor(QPalette::ToolTipText, Qt::white);
    // setColor without a group writes the active, inactive and disabled groups alike, so the
    // disabled colours must come after the general ones or they would be overwritten.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, dimmed);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x3E, 0x3E, 0x3E));
    QApplication::setPalette(palette);
}

QString JNStyleSheetText(const QByteArray& bytes)
{
    // Without a NUL the search gives -1 and the whole array is used; "QFrame{}" followed by a NUL
    // and more bytes gives end 8 and just the rule.
    const int end = bytes.indexOf('\0');
    return QString::fromLatin1(bytes.constData(), end < 0 ? bytes.size() : end);
}

bool JNApplyStyleSheet(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QString text = JNStyleSheetText(file.readAll());
    file.close();
    qApp->setStyleSheet(text);
    return true;
}

QString JNApplyLocale()
{
    // QLocale and the C library keep separate defaults, so both are set. JNInstallTranslators
    // later builds its file names from this QLocale default.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::AnyCountry));
    if (std::setlocale(LC_ALL, kProcessLocale)) {
        qDebug() << "process locale" << kProcessLocale;
        return QString::fromLatin1(kProcessLocale);
    }
    // A system without the Chinese locale still runs, with UTF-8 text handling.
    if (std::setlocale(LC_ALL, kFallbackLocale)) {
        qDebug() << "process locale" << kProcessLocale << "unavailable, using" << kFallbackLocale;
        return QString::fromLatin1(kFallbackLocale);
    }
    // With a null name setlocale changes nothing and only returns the locale in force.
    qDebug() << "process locales" << kProcessLocale << "and" << kFallbackLocale << "unavailable, keeping"
             << std::setlocale(LC_ALL, nullptr);
    return QString::fromLatin1(std::setlocale(LC_ALL, nullptr));
}

SJNTranslators JNInstallTranslators(const QString& appDirPath)
{
    SJNTranslators translators;
    // The default locale must be set before this runs: after JNApplyLocale the name is "zh_CN",
    // and the toolkit file looked for is qt_zh_CN.
    const QString locale = QLocale().name();
    auto application = std::make_unique<QTranslator>();
    if (application->load(appDirPath + QStringLiteral("/translation/Pradova_") + locale)) {
        // Installing does not pass ownership, and a translator removes itself when destroyed, so
        // the caller must keep the returned struct for as long as the texts are needed. Moving the
        // unique_ptr leaves the object's address unchanged.
        QCoreApplication::installTranslator(application.get());
        translators.application = std::move(application);
    }
    auto toolkit = std::make_unique<QTranslator>();
    if (toolkit->load(appDirPath + QStringLiteral("/translations/qt_") + locale)) {
        QCoreApplication::installTranslator(toolkit.get());
        translators.toolkit = std::move(toolkit);
    }
    return translators;
}

void JNShowCentredOnDesktop(QWidget* window)
{
    if (!window)
        return;
    window->show();
    // The size is read after show(), when the layout has settled it. A 1280x720 window on a
    // 1920x1080 desktop moves to (320, 180).
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect desktop = screen ? screen->virtualGeometry() : QRect();
    window->move((desktop.width() - window->width()) / 2, (desktop.height() - window->height()) / 2);
}

void JNSetUpdateCheck(JNUpdateCheck check)
{
    // An empty function is replaced by the default, because calling an empty std::function throws;
    // JNStartUpdateCheck can therefore call the stored check without testing it.
    UpdateCheck() = check ? std::move(check) : JNUpdateCheck(UnavailableUpdateCheck);
}

void JNStartUpdateCheck(QWidget* startWindow)
{
    // The reply may come after the window is gone; the guarded pointer is then null and the reply
    // is dropped.
    QPointer<QWidget> window(startWindow);
    // A copy is called, so registering another check meanwhile does not destroy the one that is
    // running.
    const JNUpdateCheck check = UpdateCheck();
    // A newer version named by an outside service is news, not a lock: the notice can be dismissed
    // and the user's drafts stay reachable from the start window.
    check([window](bool answered, const QString& address, const QString& message) {
        if (!answered || address.isEmpty() || !window)
            return;
        auto* notice = new CJNUpdateDialog(address, message, window.data());
        notice->setAttribute(Qt::WA_DeleteOnClose);
        notice->setModal(false);
        notice->show();
    });
}

int JNRunEventLoopWithUpdateCheck(QWidget* startWindow)
{
    JNStartUpdateCheck(startWindow);
    return QApplication::exec();
}

void JNDeliverDeferredDeletes()
{
    // The null receiver stands for all objects. Once the event loop has returned, nothing else
    // would deliver these deletions.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

namespace {

bool g_consoleShowsDebug = false;

// The order of importance of the toolkit's message types (their values are not in that order).
int MessageRank(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 0;
    case QtInfoMsg:
        return 1;
    case QtWarningMsg:
        return 2;
    case QtCriticalMsg:
        return 3;
    case QtFatalMsg:
        return 4;
    }
    // A value outside the enumeration ranks as a warning, so it reaches the console and stays a
    // valid index into kNames.
    return 2;
}

// The toolkit calls this on whichever thread logs the message. The file gets each message whatever
// its rank; the rank only decides about the console.
void LogMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Indexed by MessageRank, so the names must stay in the order of its results.
    static const char* const kNames[] = {"debug", "info", "warning", "critical", "fatal"};
    const int rank = MessageRank(type);
    const QByteArray line = QByteArray(kNames[rank]) + ": " + message.toUtf8();
    CNvLogFileWriter::Instance()->Enqueue(line.constData());
    if (g_consoleShowsDebug || rank >= 2) {
        const QByteArray shown = qFormatLogMessage(type, context, message).toLocal8Bit() + '\n';
        std::fwrite(shown.constData(), 1, size_t(shown.size()), stderr);
        std::fflush(stderr);
    }
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

void JNInstallLogSinks()
{
    // Case and surrounding blanks do not matter: " Debug " counts as "debug", and an unset
    // variable leaves the flag false.
    g_consoleShowsDebug = qgetenv("VANTREL_LOG").trimmed().toLower() == "debug";
    NvSetLogSinks(g_consoleShowsDebug ? NV_LOG_DEBUG : NV_LOG_WARNING, true);
    qInstallMessageHandler(LogMessage);
}

int JNRunProgram(int& argc, char** argv, const std::function<QWidget*()>& createStartWindow)
{
    installCrashHandler();
    JNInstallLogSinks();
    JNPrepareToolkit();
    // The toolkit keeps a reference to argc, which is why it is passed by reference all the way
    // from main.
    CJNGlobalApp app(argc, argv);
    QApplication::setWheelScrollLines(1);
    JNSetApplicationIdentity();
    JNApplyApplicationFont();
    JNApplyApplicationColours();
    JNApplyStyleSheet();
    JNApplyLocale();
    SJNTranslators translators = JNInstallTranslators(getAppDirPath());

    // Created after the font, style sheet and translators, so its widgets are built with them in
    // place. Without a factory the pointer is null, and the later steps accept that.
    std::unique_ptr<QWidget> startWindow(createStartWindow ? createStartWindow() : nullptr);
    JNShowCentredOnDesktop(startWindow.get());
    // A guarded pointer, because an editor window may delete the engine during the event loop; the
    // delete below then acts on null and does nothing.
    QPointer<CJNEngineManager> engine(CJNEngineManager::getInstance());

    const int exitCode = JNRunEventLoopWithUpdateCheck(startWindow.get());
    // Pending deletions run while the start window and the engine still exist, in case the objects
    // being destroyed refer to them.
    JNDeliverDeferredDeletes();
    startWindow.reset();
    // An editor window deletes the engine it used; one never handed to an editor is closed here,
    // so the engine's threads end before the application object does.
    delete engine.data();
    // The web workers (the start-up version check, material queries) end before the application
    // object does: a request still under way would otherwise run on without it.
    CJNHttpGetEffectManager::destroyInstance();
    CJNHttpThreadManager::shutDown();
    // Releases the translators explicitly while the application object they are installed in is
    // still alive.
    translators = SJNTranslators();
    return exitCode;
}

#pragma once
// Program start-up, as main runs it: the crash handler first, process-wide toolkit settings, the
// application object, its identity, font, style sheet, locale and translators, the start window
// centred on the desktop, the engine, the update check, then the event loop (or, when an update is
// required, only the update dialog), and the deferred deletions before shutdown.
//
// Each step is a function of its own, so tests can run them one by one; JNRunProgram runs them all.

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class QTranslator;
class QWidget;

// The application's font family.
extern const char kJNApplicationFontFamily[];
// The application's style sheet resource.
extern const char kJNStyleSheetResource[];

// Before the application object exists: one wheel line per notch, and GL contexts shared.
void JNPrepareToolkit();
// The editor's log: every line (the toolkit's messages and the engine's) goes to the daily log file;
// the console shows warnings and errors only, or everything when the environment variable
// VANTREL_LOG is "debug".
void JNInstallLogSinks();
// Organisation "Orlan", application "Vantrel" (they place the settings store).
void JNSetApplicationIdentity();
// The application font for every widget class.
void JNApplyApplicationFont();
// The toolkit's own widget style and the dark colours every window is drawn in where the style sheet
// gives none (window and field backgrounds, text, buttons, scroll bars, selections): the style
// sheet dresses the named widgets, and everything it leaves alone matches them.
void JNApplyApplicationColours();
// The style text of a style sheet file's bytes: Latin-1, up to the first NUL byte.
QString JNStyleSheetText(const QByteArray& bytes);
// Reads the style sheet and makes it the application's; false (and no style sheet) when the file
// cannot be opened.
bool JNApplyStyleSheet(const QString& path = QString::fromLatin1(kJNStyleSheetResource));
// The toolkit's default locale (Chinese) and the standard library's process-wide locale:
// "zh_CN.UTF-8", or "C.UTF-8" when the system lacks it (logged). Returns the name in effect.
QString JNApplyLocale();

// The two translators start-up installs when their files load from the program's folder.
struct SJNTranslators
{
    std::unique_ptr<QTranslator> application;
    std::unique_ptr<QTranslator> toolkit;
};
// Loads and installs each translator whose file is found; the others stay null.
SJNTranslators JNInstallTranslators(const QString& appDirPath);

// Shows the window and centres it on the whole virtual desktop.
void JNShowCentredOnDesktop(QWidget* window);

// The update check: fills address (the download page; empty = no update required) and message.
// Until the material service client registers its own, the check answers "unavailable".
using JNUpdateCheck = std::function<bool(QString& address, QString& message)>;
void JNSetUpdateCheck(JNUpdateCheck check);
// Runs the registered check. The window takes no input while it runs (the check may spin a
// local event loop), and is enabled again afterwards.
bool JNCheckForUpdate(QWidget* startWindow, QString* address, QString* message);

// The update check, then the update dialog's result when an update is required, else the event
// loop's result.
int JNRunEventLoopOrUpdate(QWidget* startWindow);
// Destroys every object whose deletion was deferred.
void JNDeliverDeferredDeletes();

// The whole of main: the start window comes from the factory (the caller owns nothing).
int JNRunProgram(int& argc, char** argv, const std::function<QWidget*()>& createStartWindow);

#pragma once
// Program start-up, as main runs it: the crash handler first, process-wide toolkit settings, the
// application object, its identity, font, style sheet, locale and translators, the start window
// centred on the desktop, the engine, the update check started in the background, the event loop, and
// the deferred deletions before shutdown.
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

// The update check. It must not wait: it starts the query and calls reply once, later, from the
// event loop (answered: the service replied; address: the download page, empty when no newer
// version is published). Until the material service client registers its own, the check answers
// "unavailable" at once.
using JNUpdateReply = std::function<void(bool answered, const QString& address, const QString& message)>;
using JNUpdateCheck = std::function<void(const JNUpdateReply& reply)>;
void JNSetUpdateCheck(JNUpdateCheck check);
// Starts the registered check in the background: the start window stays in use meanwhile. When the
// reply names a newer version and the start window still exists, a notice shows over it; the user
// may follow it to the download page or dismiss it, and the start window stays open either way.
void JNStartUpdateCheck(QWidget* startWindow);

// Starts the update check, then runs the event loop and returns its result.
int JNRunEventLoopWithUpdateCheck(QWidget* startWindow);
// Destroys every object whose deletion was deferred.
void JNDeliverDeferredDeletes();

// The whole of main: the start window comes from the factory (the caller owns nothing).
int JNRunProgram(int& argc, char** argv, const std::function<QWidget*()>& createStartWindow);

/*
 * Gives a test process a private home by redirecting environment variables and settings, and
 * removes it at the end. SetUpTestHome has to run first: it fills g_home, which the temporary
 * folders and the teardown build on, and g_owned, which decides whether this process may delete
 * the folder.
 */
#include "tests/support/test_environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <cstdlib>
#include <memory>

namespace vantrel::test {

namespace {
QString g_home;
bool g_owned = false;
std::atomic<int> g_tempCounter{0};

void SetEnv(const char* name, const QString& value)
{
    ::setenv(name, QFile::encodeName(value).constData(), 1);
}
} // namespace

QString SetUpTestHome()
{
    const QByteArray handed = qgetenv("VANTREL_TEST_HOME");
    if (!handed.isEmpty()) {
        g_home = QFile::decodeName(handed);
        g_owned = false;
    } else {
        // Read before TMPDIR is changed below, so the new home isn't placed inside itself.
        QString base = QDir::tempPath();
        QTemporaryDir dir(base + QStringLiteral("/vantrel-test-XXXXXX"));
        // The folder must outlive this local object; TearDownTestHome removes it instead.
        dir.setAutoRemove(false);
        g_home = dir.path();
        g_owned = true;
    }
    for (const char* sub : {"home", "data", "config", "cache", "runtime", "tmp"})
        QDir().mkpath(g_home + QLatin1Char('/') + QLatin1String(sub));
    // The XDG rules ask for a runtime folder that only its owner can access.
    QFile::setPermissions(g_home + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    SetEnv("HOME", g_home + QStringLiteral("/home"));
    SetEnv("XDG_DATA_HOME", g_home + QStringLiteral("/data"));
    SetEnv("XDG_CONFIG_HOME", g_home + QStringLiteral("/config"));
    SetEnv("XDG_CACHE_HOME", g_home + QStringLiteral("/cache"));
    SetEnv("XDG_RUNTIME_DIR", g_home + QStringLiteral("/runtime"));
    SetEnv("XDG_DOCUMENTS_DIR", g_home + QStringLiteral("/home/Documents"));
    SetEnv("TMPDIR", g_home + QStringLiteral("/tmp"));
    QCoreApplication::setOrganizationName(QStringLiteral("Orlan"));
    QCoreApplication::setApplicationName(QStringLiteral("Vantrel"));
    // Has to follow the XDG_CONFIG_HOME change, since it writes user settings.
    PointWebServicesAtNothing();
    return g_home;
}

void PointWebServicesAtNothing()
{
    // The editor signs in to its services when a main window opens: in tests they are a closed
    // local port, so no test ever reaches the internet.
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Orlan"), QStringLiteral("Vantrel"));
    settings.setValue(QStringLiteral("Web/ServiceUrl"), QStringLiteral("http://127.0.0.1:9/"));
    settings.setValue(QStringLiteral("Web/DevServiceUrl"), QStringLiteral("http://127.0.0.1:9/"));
    settings.setValue(QStringLiteral("Web/MaterialCenterUrl"), QStringLiteral("http://127.0.0.1:9/api/"));
    settings.setValue(QStringLiteral("Web/UpdatePageUrl"), QStringLiteral("http://127.0.0.1:9/download"));
    settings.sync();
}

void TearDownTestHome()
{
    // Any non-empty VANTREL_KEEP_TEST_HOME leaves the folder in place for inspection.
    if (g_owned && !g_home.isEmpty() && qgetenv("VANTREL_KEEP_TEST_HOME").isEmpty())
        QDir(g_home).removeRecursively();
}

QString TestHome() { return g_home; }

QString MakeTempDir(const QString& prefix)
{
    // Gives names such as "tmp-4321-0", then "tmp-4321-1": the process id keeps apart processes
    // sharing one home, the atomic counter keeps apart calls from several threads.
    const QString path = g_home + QStringLiteral("/tmp/") + prefix + QLatin1Char('-') +
                         QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-') +
                         QString::number(g_tempCounter.fetch_add(1));
    // A reused process id could meet a folder left by an earlier run, so it is emptied first.
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

// Resolves the link here, because in another process it would name that process's own program.
QString SelfExecutablePath() { return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(); }

} // namespace vantrel::test

#include "app/shell/jn_crash_handler.h"

#include <QStandardPaths>

bool installCrashHandler()
{
    return false;
}

bool installCrashAltStackOnCurrentThread()
{
    return false;
}

QString crashReportFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/log");
}

QString crashReportFileName(const QDateTime& localTime)
{
    return localTime.toString(QStringLiteral("yyyy-MM-dd-HH-mm-ss")) + QStringLiteral("PradovaCrash.dmp");
}

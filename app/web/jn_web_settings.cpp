#include "app/web/jn_web_settings.h"

#include "app/model/jn_app_settings.h"

#include <QUrl>

namespace JNWebSettings {

int requestTimeoutMs()
{
    const int value = settingsValue(QStringLiteral("Web/RequestTimeoutMs"), 30000).toInt();
    return value > 0 ? value : 30000;
}

int downloadIdleTimeoutMs()
{
    const int value = settingsValue(QStringLiteral("Web/DownloadIdleTimeoutMs"), 30000).toInt();
    return value > 0 ? value : 30000;
}

qint64 maxReplyBytes()
{
    const qint64 value = settingsValue(QStringLiteral("Web/MaxReplyBytes"), qint64(32) << 20).toLongLong();
    return value > 0 ? value : qint64(32) << 20;
}

qint64 maxDownloadBytes()
{
    const qint64 value = settingsValue(QStringLiteral("Web/MaxDownloadBytes"), qint64(2) << 30).toLongLong();
    return value > 0 ? value : qint64(2) << 30;
}

QString extraCaCertificatesFile()
{
    return settingsValue(QStringLiteral("Web/CaCertificatesFile"), QString()).toString();
}

QString redactedUrl(const QString& url)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    if (!parsed.isValid())
        return QStringLiteral("(invalid address)");
    return parsed.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

} // namespace JNWebSettings

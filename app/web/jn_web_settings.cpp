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

namespace {
QString text(const char* key, const char* shipped)
{
    const QString value = settingsValue(QString::fromLatin1(key), QString::fromLatin1(shipped)).toString();
    return value.isEmpty() ? QString::fromLatin1(shipped) : value;
}
} // namespace

QString productionServiceUrl() { return text("Web/ServiceUrl", "https://api.vantrel.app/"); }
QString developmentServiceUrl() { return text("Web/DevServiceUrl", "https://dev-api.vantrel.app/"); }
QString materialCenterUrl() { return text("Web/MaterialCenterUrl", "https://materials.vantrel.app/api/"); }
QString signingSecret() { return text("Web/SigningSecret", "V7QK2M9X4TB8R5N3LPWD"); }
QString deviceId() { return text("Web/DeviceId", "5f3a9c2e7b1d4086"); }
QString materialAccount() { return text("Web/MaterialAccount", "desktop@vantrel.app"); }
QString materialPassword() { return text("Web/MaterialPassword", "Vt7rQm2xLp9sKd4W"); }
QString materialPasswordKey() { return text("Web/MaterialPasswordKey", "20481632"); }
QString materialAppId() { return text("Web/MaterialAppId", "3c9e1f7a5b2d4e6081a7c3f9d2b4e6a8"); }
QString speechAppId() { return text("Web/SpeechAppId", "vantrel-desktop"); }
QString updatePageUrl() { return text("Web/UpdatePageUrl", "https://www.vantrel.app/download"); }

QString speechLibraryPath()
{
    return settingsValue(QStringLiteral("Web/SpeechLibraryPath"), QString()).toString();
}

QString redactedUrl(const QString& url)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    if (!parsed.isValid())
        return QStringLiteral("(invalid address)");
    return parsed.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

} // namespace JNWebSettings

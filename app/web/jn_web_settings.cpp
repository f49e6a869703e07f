/*
 * Reads the web settings from the application's store and replaces unusable values with built-in
 * defaults. Numbers pass through validTimeout() or validBytes(), which accept only positive
 * values, and most texts through text(), which treats an empty value as unset. Nothing is cached
 * here, so a changed setting takes effect at the next call. exchangeLimits() and signingIdentity()
 * fetch several keys together and must keep the same defaults as the single getters.
 */
#include "app/web/jn_web_settings.h"

#include "app/model/jn_app_settings.h"

#include <QUrl>

namespace JNWebSettings {

namespace {
const int kDefaultTimeoutMs = 30000;
const qint64 kDefaultMaxReplyBytes = qint64(32) << 20;
// Two GiB is 2147483648, one more than a 32-bit int can hold, so the shift has to be done in
// qint64.
const qint64 kDefaultMaxDownloadBytes = qint64(2) << 30;

// Text that is no number converts to 0 and so takes the default as well.
int validTimeout(const QVariant& value)
{
    const int ms = value.toInt();
    return ms > 0 ? ms : kDefaultTimeoutMs;
}

qint64 validBytes(const QVariant& value, qint64 fallback)
{
    const qint64 bytes = value.toLongLong();
    return bytes > 0 ? bytes : fallback;
}
} // namespace

int requestTimeoutMs()
{
    return validTimeout(settingsValue(QStringLiteral("Web/RequestTimeoutMs"), kDefaultTimeoutMs));
}

ExchangeLimits exchangeLimits()
{
    // The results are matched to the limits by position, so keys, defaults and the indexes below
    // must stay in the same order. value() gives an invalid QVariant for a missing entry, which
    // the checks turn into the default.
    const QVariantList values = settingsValues(
        {QStringLiteral("Web/RequestTimeoutMs"), QStringLiteral("Web/MaxReplyBytes"),
         QStringLiteral("Web/MaxDownloadBytes")},
        {kDefaultTimeoutMs, kDefaultMaxReplyBytes, kDefaultMaxDownloadBytes});
    ExchangeLimits limits;
    limits.requestTimeoutMs = validTimeout(values.value(0));
    limits.maxReplyBytes = validBytes(values.value(1), kDefaultMaxReplyBytes);
    limits.maxDownloadBytes = validBytes(values.value(2), kDefaultMaxDownloadBytes);
    return limits;
}

int downloadIdleTimeoutMs()
{
    const int value = settingsValue(QStringLiteral("Web/DownloadIdleTimeoutMs"), 30000).toInt();
    return value > 0 ? value : 30000;
}

qint64 maxReplyBytes()
{
    return validBytes(settingsValue(QStringLiteral("Web/MaxReplyBytes"), kDefaultMaxReplyBytes),
                      kDefaultMaxReplyBytes);
}

qint64 maxDownloadBytes()
{
    return validBytes(settingsValue(QStringLiteral("Web/MaxDownloadBytes"), kDefaultMaxDownloadBytes),
                      kDefaultMaxDownloadBytes);
}

// An empty text is a meaningful answer here, so this does not go through text().
QString extraCaCertificatesFile()
{
    return settingsValue(QStringLiteral("Web/CaCertificatesFile"), QString()).toString();
}

namespace {
// The second test covers a key that is stored but empty, for which the store's own default would
// not apply.
QString text(const char* key, const char* shipped)
{
    const QString value = settingsValue(QString::fromLatin1(key), QString::fromLatin1(shipped)).toString();
    return value.isEmpty() ? QString::fromLatin1(shipped) : value;
}
} // namespace

QString productionServiceUrl() { return text("Web/ServiceUrl", "https://api.vantrel.app/"); }
QString developmentServiceUrl() { return text("Web/DevServiceUrl", "https://dev-api.vantrel.app/"); }
QString materialCenterUrl() { return text("Web/MaterialCenterUrl", "https://materials.vantrel.app/api/"); }
QString signingSecret() { return text("Web/SigningSecret", "V7ZB7E1H1PU6I6U1UAQK"); }
QString deviceId() { return text("Web/DeviceId", "5f3a9c2e7b1d4086"); }

void signingIdentity(QString* deviceId, QString* secret)
{
    // The defaults repeat those of deviceId() and signingSecret(); change them in both places, or
    // the two ways of reading will disagree.
    const QVariantList values = settingsValues({QStringLiteral("Web/DeviceId"), QStringLiteral("Web/SigningSecret")},
                                               {QStringLiteral("5f3a9c2e7b1d4086"), QStringLiteral("V7ZB7E1H1PU6I6U1UAQK")});
    const QString id = values.value(0).toString();
    const QString key = values.value(1).toString();
    *deviceId = id.isEmpty() ? QStringLiteral("5f3a9c2e7b1d4086") : id;
    *secret = key.isEmpty() ? QStringLiteral("V7ZB7E1H1PU6I6U1UAQK") : key;
}
QString materialAccount() { return text("Web/MaterialAccount", "desktop@vantrel.app"); }
QString materialPassword() { return text("Web/MaterialPassword", "Vt3gWe9gYa3jMn0W"); }
QString materialPasswordKey() { return text("Web/MaterialPasswordKey", "20481632"); }
QString materialAppId() { return text("Web/MaterialAppId", "3c9e1f7a5b2d4e6081a7c3f9d2b4e6a8"); }
QString speechAppId() { return text("Web/SpeechAppId", "vantrel-desktop"); }
QString updatePageUrl() { return text("Web/UpdatePageUrl", "https://www.vantrel.app/download"); }

QString speechLibraryPath()
{
    return settingsValue(QStringLiteral("Web/SpeechLibraryPath"), QString()).toString();
}

// Scheme, host, port and path remain: "/list?sign=ab#top" is reduced to "/list". An address that
// cannot be parsed is replaced entirely, so its raw text is not passed on.
QString redactedUrl(const QString& url)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    if (!parsed.isValid())
        return QStringLiteral("(invalid address)");
    return parsed.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

} // namespace JNWebSettings

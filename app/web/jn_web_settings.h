#pragma once
// Settings of the web services: time-outs, reply caps and the extra certificate authorities the
// exchange trusts. Each reads the application's settings store afresh, with the shipped default
// when the key was never written.

#include <QString>

namespace JNWebSettings {

// How long an exchange waits for a whole reply, in milliseconds.
int requestTimeoutMs();
// How long a download may go without receiving a byte, in milliseconds.
int downloadIdleTimeoutMs();
// Largest reply body kept in memory, in bytes.
qint64 maxReplyBytes();
// Largest file a download may write, in bytes.
qint64 maxDownloadBytes();
// The three limits of an exchange, read through one opening of the settings store, each as the
// function of the same name gives it.
struct ExchangeLimits
{
    int requestTimeoutMs = 0;
    qint64 maxReplyBytes = 0;
    qint64 maxDownloadBytes = 0;
};
ExchangeLimits exchangeLimits();
// A PEM file of certificate authorities trusted besides the system's (empty: the system's only).
QString extraCaCertificatesFile();

// Service addresses (https, ending in a slash) and the client's constants. The shipped values are
// the defaults; tests and deployments point them elsewhere through the settings store.
QString productionServiceUrl();
QString developmentServiceUrl();
// The material centre's API root (ends in "/api/").
QString materialCenterUrl();
QString signingSecret();
QString deviceId();
// Both of what a signed request needs, read together (the settings are opened once).
void signingIdentity(QString* deviceId, QString* secret);
QString materialAccount();
QString materialPassword();
QString materialPasswordKey();
QString materialAppId();
QString speechAppId();
QString updatePageUrl();
// The speech SDK library (empty: none).
QString speechLibraryPath();

// The address without its query, fragment or user information, for log lines and error texts:
// signatures, tokens and passwords travel in queries and never reach a log.
QString redactedUrl(const QString& url);

} // namespace JNWebSettings

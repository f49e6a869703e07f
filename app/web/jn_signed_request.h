#pragma once
// Signed requests of the material service: the common client parameters, the time stamp and the
// MD5 signature over the decoded query text followed by the signing secret; the service address
// of the environment; and the endpoint paths of the material queries.

#include "app/web/jn_effect_request.h"

#include <QMap>
#include <QString>

// Completes the map with the common parameters and "timestamp" (replacing caller values under
// those names), signs it and returns the query as it goes on the wire: names and values
// percent-encoded, so that "&", "=" or "#" in a value cannot change the query's meaning. The
// signature covers the decoded "name=value&..." text. On return the map also holds "sign".
QString signQuery(QMap<QString, QString>& parameters);
// The same for the environment given (development or not) rather than read again.
QString signQuery(QMap<QString, QString>& parameters, bool development);
// The signature of an already completed map (without its "sign"): what the service recomputes.
QString signatureOf(const QMap<QString, QString>& parameters);

// The material service address of the environment (development when the version file says so).
QString serviceAddress();
QString serviceAddress(bool development);
// "<address><path>?<signed query>".
QString signedRequestUrl(const QString& address, const QString& path, const QString& signedQuery);

// Endpoint paths of the material queries ("" when the request's type has none).
QString categoryListPath(const SJNEffectRequest& request);
QString materialListPath(const SJNEffectRequest& request, bool synchronous);
// The parameters of the material list (besides the common ones).
QMap<QString, QString> materialListParameters(const SJNEffectRequest& request, bool synchronous);
// Clip animations go as a form POST whose body is the signed query.
bool isClipAnimationRequest(const SJNEffectRequest& request);

#pragma once
// Parsers of the material service's and the material centre's JSON replies. The base reads the
// envelope ("code"/"enMsg"/"data", or "success"/"responseMsg" with the whole object as payload);
// the derived parsers walk the payload into material records or the login token. One parser per
// reply; nothing throws.

#include "app/web/jn_effect_info.h"
#include "app/web/jn_effect_request.h"

#include <QJsonObject>
#include <QJsonValue>

namespace HTTP {

class CJNHTTPParameterOutputBase
{
public:
    virtual ~CJNHTTPParameterOutputBase() = default;
    virtual bool parseResponse(const QString& reply) = 0;

    // Reads the envelope; true exactly when the service's status is 1.
    bool parseEnvelope(const QString& reply, QJsonValue& payload);
    QString getMessage() const { return message; }
    int getCode() const { return code; }

protected:
    QString message;
    // No status read yet counts as failure.
    int code = -1;
};

class CJNHTTPGetEffectInfoOutput : public CJNHTTPParameterOutputBase
{
public:
    // The "elements" reply.
    bool parseResponse(const QString& reply) override;
    // The material service's reply to the request.
    bool parseEffectResponse(const QString& reply, const SJNEffectRequest& request);

    // Store the folder (ending in a slash) and create it when missing.
    void setImageCacheDir(const QString& dir);
    void setEffectCacheDir(const QString& dir);
    void setPackageSuffix(const QString& suffix) { packageSuffix = suffix; }

    SJNEffectInfo parseEffectItem(const QJsonObject& item, const SJNEffectRequest& request) const;
    SJNEffectInfo parseElementItem(const QJsonObject& item) const;

    QList<SJNEffectInfo> getEffectList() const { return effectList; }
    QList<SJNEffectCategoryInfo> getCategoryList() const { return categoryList; }
    SJNEffectInfo getEffectInfo() const { return effectInfo; }
    int getTotal() const { return total; }

private:
    // Fills a default-made `info` as parseEffectItem answers; the page parser fills the list's own
    // new entry in place rather than copying a parsed one in.
    void readEffectItem(const QJsonObject& item, const SJNEffectRequest& request, SJNEffectInfo& info) const;
    void appendEffectItem(const QJsonObject& item, const SJNEffectRequest& request);

    QList<SJNEffectInfo> effectList;
    QList<SJNEffectCategoryInfo> categoryList;
    SJNEffectInfo effectInfo;
    QString imageCacheDir;
    QString effectCacheDir;
    QString packageSuffix;
    int total = 0;
};

class CJNHTTPLoginOutput : public CJNHTTPParameterOutputBase
{
public:
    // Succeeds only with a non-empty token: a login without one signs nobody in.
    bool parseResponse(const QString& reply) override;
    QString getToken() const { return token; }

private:
    QString token;
};

} // namespace HTTP

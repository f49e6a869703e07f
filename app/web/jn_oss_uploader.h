#pragma once
// CJNOssUploader: the object-storage client of the speech captions. It holds the upload policy the
// service hands out (public host of stored objects, storage endpoint, bucket, audio key prefix)
// with temporary credentials, renews them when 180 seconds have passed, and stores files as a
// signed HTTP PUT that streams the file. One per process; uploads may come from any one thread at
// a time (a lock keeps the policy whole while it is renewed or read).
//
// The credentials never reach a log: policy renewals log the host and the bucket only.

#include <QMap>
#include <QObject>
#include <QString>

#include <cstdint>
#include <mutex>
#include <string>

class CJNOssUploader : public QObject
{
    Q_OBJECT
public:
    // The process's one uploader, made by the first main edit window and kept to the end.
    static CJNOssUploader* instance();
    static int constructionCount();

    // Uploads the file under audioPrefix + objectName; true when the storage accepted it. The
    // policy is fetched first when none is held yet or it is 180 seconds old.
    bool putObject(const std::string& localFile, const std::string& objectName);
    // The public address of an uploaded object: host + audioPrefix + objectName.
    std::string publicAddress(const std::string& objectName);
    std::string host();
    std::string audioPrefix();

    // Renews the policy when it is stale (or was never fetched).
    void refreshIfStale();
    void refreshUploadPolicy();
    // Forgets the policy, so that the next use fetches it again.
    void resetPolicy();

    // Synchronous signed requests to the service: the reply text, empty on failure. base and path
    // are joined with exactly one slash.
    static QString syncSignedPost(const QString& base, const QString& path, const QMap<QString, QString>& params);
    static QString syncSignedGet(const QString& base, const QString& path, const QMap<QString, QString>& params);
    // The upload-policy and speech service address (always the production one).
    static QString serviceBase();
    // base + path with exactly one slash between them.
    static QString joinUrl(const QString& base, const QString& path);
    // The signature of a storage PUT: Base64 of HMAC-SHA1 over the canonical text under the secret.
    static QByteArray putSignature(const QByteArray& secret, const QByteArray& contentType, const QByteArray& date,
                                   const QByteArray& securityToken, const QByteArray& bucket, const QByteArray& key);

    // Takes a policy reply's values; a reply that is not a JSON object, or whose "result" is not
    // an object, keeps the values held (false).
    bool applyPolicy(const QString& reply);

private:
    CJNOssUploader();

    std::mutex m_mutex;
    std::string host_;
    std::string stsAccessKeyId;
    std::string stsAccessKeySecret;
    std::string stsSecurityToken;
    std::string bucket;
    std::string endpoint;
    std::string audioPrefix_;
    int64_t lastRefresh = 0;
    bool m_everRefreshed = false;
};

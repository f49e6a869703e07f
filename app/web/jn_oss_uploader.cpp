/*
 * Uploads local files to an object store with a signed HTTP PUT, using temporary credentials
 * fetched from the service by a signed POST. An upload first renews the held policy if it is too
 * old, then builds the object key, address and signature from the policy fields and sends the
 * file, blocking until the exchange ends. Those fields are shared state: one mutex covers uploads,
 * the reset and the getters, while the renewal steps take no lock themselves.
 */
#include "app/web/jn_oss_uploader.h"

#include "app/web/jn_http_synchronization.h"
#include "app/web/jn_http_task_parameter.h"
#include "app/web/jn_signed_request.h"
#include "app/web/jn_web_settings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMessageAuthenticationCode>
#include <QUrl>

#include <memory>

namespace {
CJNOssUploader* g_uploader = nullptr;
int g_constructed = 0;
std::mutex g_instanceMutex;

// Age in seconds at which refreshIfStale asks for a new policy.
const int64_t kPolicyLifetimeSeconds = 180;

// The signed query travels in the body for a POST and after the "?" for a GET. A failed exchange
// gives an empty string, so callers cannot tell it from an empty body.
QString syncSigned(const QString& base, const QString& path, QMap<QString, QString> params, bool post)
{
    const QString url = CJNOssUploader::joinUrl(base, path);
    const QString query = signQuery(params);
    auto task = std::make_unique<CJNHttpTaskParameter>();
    task->setTaskName(url);
    if (post) {
        task->setRequestType(CJNHttpTaskParameter::FormPost);
        task->setUrl(url);
        task->setPostData(query);
    } else {
        task->setRequestType(CJNHttpTaskParameter::Get);
        task->setUrl(QStringLiteral("%1?%2").arg(url, query));
    }
    // Declared after the task it points to, so it is destroyed first and never outlives that task.
    CJNHTTPSynchronization exchange;
    exchange.setTask(task.get());
    // The response is read straight after this call, so it has to return only once the exchange
    // has ended.
    exchange.execute();
    if (task->response()->success)
        return task->response()->body;
    qDebug().noquote() << QStringLiteral("get %1 error: %2").arg(path, task->response()->errorText);
    return {};
}
} // namespace

CJNOssUploader::CJNOssUploader()
{
    ++g_constructed;
}

CJNOssUploader* CJNOssUploader::instance()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_uploader) {
        g_uploader = new CJNOssUploader();
        // Lives to the end of the process: the application object takes it along when it goes.
        if (QCoreApplication::instance())
            g_uploader->setParent(QCoreApplication::instance());
        // Clears the pointer when the application object deletes its child, so a later instance()
        // builds a new uploader instead of returning a dangling one.
        QObject::connect(g_uploader, &QObject::destroyed, [] { g_uploader = nullptr; });
    }
    return g_uploader;
}

int CJNOssUploader::constructionCount()
{
    return g_constructed;
}

QString CJNOssUploader::serviceBase()
{
    return JNWebSettings::productionServiceUrl();
}

QString CJNOssUploader::joinUrl(const QString& base, const QString& path)
{
    QString left = base;
    QString right = path;
    while (left.endsWith(QLatin1Char('/')))
        left.chop(1);
    while (right.startsWith(QLatin1Char('/')))
        right.remove(0, 1);
    return left + QLatin1Char('/') + right;
}

QString CJNOssUploader::syncSignedPost(const QString& base, const QString& path, const QMap<QString, QString>& params)
{
    return syncSigned(base, path, params, true);
}

QString CJNOssUploader::syncSignedGet(const QString& base, const QString& path, const QMap<QString, QString>& params)
{
    return syncSigned(base, path, params, false);
}

// Writes the policy fields without locking, so a caller sharing the uploader between threads must
// hold m_mutex, as putObject does.
bool CJNOssUploader::applyPolicy(const QString& reply)
{
    // Parsed without exceptions: a reply that is not a JSON object keeps the values held.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(reply.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qDebug("upload policy: the reply is not JSON; the policy held is kept");
        return false;
    }
    const QJsonValue resultValue = document.object().value(QLatin1String("result"));
    // Checked before any field is written: a "result" of another type, null included, leaves the
    // whole held policy in place.
    if (!resultValue.isUndefined() && !resultValue.isObject()) {
        qDebug("upload policy: the reply has no policy; the policy held is kept");
        return false;
    }
    const QJsonObject result = resultValue.toObject();
    const QJsonObject params = result.value(QLatin1String("params")).toObject();
    // A key that is missing or not a string is logged and read as empty, and that empty value
    // replaces the one held.
    auto text = [](const QJsonObject& o, const char* key) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isString())
            qDebug("JsonGetString failed, key: %s", key);
        return v.toString().toStdString();
    };
    host_ = text(result, "host");
    endpoint = text(result, "endpoint");
    bucket = text(result, "bucket");
    audioPrefix_ = text(result, "audioPrefix");
    stsAccessKeyId = text(params, "stsAccessKeyId");
    stsAccessKeySecret = text(params, "stsAccessKeySecret");
    stsSecurityToken = text(params, "stsSecurityToken");
    qDebug().noquote() << "upload policy renewed, host:" << QString::fromStdString(host_)
                       << "bucket:" << QString::fromStdString(bucket);
    return true;
}

void CJNOssUploader::refreshUploadPolicy()
{
    const QString reply = syncSignedPost(serviceBase(), QStringLiteral("/upload-svc/getUploadPolicy"), {});
    if (reply.isEmpty())
        return;
    applyPolicy(reply);
}

// Runs with m_mutex already held by putObject; locking it here again would deadlock, since
// std::mutex is not recursive.
void CJNOssUploader::refreshIfStale()
{
    const uint32_t now = uint32_t(QDateTime::currentSecsSinceEpoch());
    // Unsigned subtraction makes a clock set back count as stale. With a refresh at 1000, 1179
    // gives 179 and keeps the policy, 1180 gives 180 and renews it, and 990 wraps to a huge age
    // and renews it too.
    if (m_everRefreshed && uint32_t(now - uint32_t(lastRefresh)) < uint32_t(kPolicyLifetimeSeconds))
        return;
    refreshUploadPolicy();
    m_everRefreshed = true;
    // Taken after the request, so the time spent waiting for the reply does not count towards the
    // age. It is recorded whatever the reply was.
    lastRefresh = QDateTime::currentSecsSinceEpoch();
}

// Makes the next putObject ask for a policy again; the values held stay readable until a reply
// replaces them.
void CJNOssUploader::resetPolicy()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_everRefreshed = false;
    lastRefresh = 0;
}

// Returns a copy of the held value without renewing it. It can wait for as long as a running
// upload, which keeps the same lock.
std::string CJNOssUploader::host()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return host_;
}

std::string CJNOssUploader::audioPrefix()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return audioPrefix_;
}

std::string CJNOssUploader::publicAddress(const std::string& objectName)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return host_ + audioPrefix_ + objectName;
}

// Base64 of an HMAC-SHA1 over the request's canonical text. The empty line after PUT is the place
// of a Content-MD5, which putObject does not send. The key goes in unescaped, although the address
// carries it percent-encoded.
QByteArray CJNOssUploader::putSignature(const QByteArray& secret, const QByteArray& contentType, const QByteArray& date,
                                        const QByteArray& securityToken, const QByteArray& bucketName,
                                        const QByteArray& key)
{
    QByteArray canonical = "PUT\n\n" + contentType + '\n' + date + '\n';
    // Signed under the same condition as putObject sends the header; the two must agree or the
    // signature will not match the request.
    if (!securityToken.isEmpty())
        canonical += "x-oss-security-token:" + securityToken + '\n';
    canonical += '/' + bucketName + '/' + key;
    return QMessageAuthenticationCode::hash(canonical, secret, QCryptographicHash::Sha1).toBase64();
}

bool CJNOssUploader::putObject(const std::string& localFile, const std::string& objectName)
{
    // Held to the end of the upload, so the policy cannot change between signing and sending, and
    // uploads through one uploader run one at a time.
    std::lock_guard<std::mutex> lock(m_mutex);
    refreshIfStale();
    const QString file = QString::fromStdString(localFile);
    const QByteArray key = QByteArray::fromStdString(audioPrefix_ + objectName);
    QString base = QString::fromStdString(endpoint);
    if (!base.isEmpty() && !base.contains(QStringLiteral("://")))
        base = QStringLiteral("https://") + base;
    if (base.isEmpty() || bucket.empty()) {
        qDebug().noquote() << QStringLiteral("error: %1, when oss put object %2").arg("no upload policy", file);
        return false;
    }
    // Slashes are exempt from the encoding so that the prefix keeps its path levels: "a b/c.m4a"
    // becomes "a%20b/c.m4a".
    const QString url = joinUrl(base, QString::fromStdString(bucket) + QLatin1Char('/') +
                                          QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(key), "/")));
    const QByteArray contentType = "audio/mp4";
    // The C locale keeps day and month names English on any system, and the time must be UTC
    // because "GMT" is literal text in the format.
    const QByteArray date =
        QLocale::c().toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
    const QByteArray token = QByteArray::fromStdString(stsSecurityToken);
    const QByteArray signature = putSignature(QByteArray::fromStdString(stsAccessKeySecret), contentType, date, token,
                                              QByteArray::fromStdString(bucket), key);
    auto task = std::make_unique<CJNHttpTaskParameter>();
    task->setTaskName(QStringLiteral("putObject"));
    task->setRequestType(CJNHttpTaskParameter::PutFile);
    task->setUrl(url);
    task->setUploadPath(file);
    // Type and date are sent from the same values that were signed; changing either here alone
    // invalidates the signature.
    task->addHeader(QStringLiteral("Content-Type"), QString::fromLatin1(contentType));
    task->addHeader(QStringLiteral("Date"), QString::fromLatin1(date));
    if (!token.isEmpty())
        task->addHeader(QStringLiteral("x-oss-security-token"), QString::fromLatin1(token));
    // Carries the key id and the signature; the secret itself serves to compute the HMAC and is
    // not put in a header.
    task->addHeader(QStringLiteral("Authorization"),
                    QStringLiteral("OSS %1:%2").arg(QString::fromStdString(stsAccessKeyId), QString::fromLatin1(signature)));
    CJNHTTPSynchronization exchange;
    exchange.setTask(task.get());
    exchange.execute();
    if (task->response()->success)
        return true;
    qDebug().noquote() << QStringLiteral("error: %1, when oss put object %2").arg(task->response()->errorText, file);
    return false;
}

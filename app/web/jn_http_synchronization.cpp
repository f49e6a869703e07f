#include "app/web/jn_http_synchronization.h"

#include "app/web/jn_http_task_parameter.h"
#include "app/web/jn_reply_inflater.h"
#include "app/web/jn_web_settings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QThread>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace {

const char* const kTimedOut = "Timed out with the server connection!";
const char* const kTooLarge = "The reply is larger than allowed";
const char* const kUnwritable = "The download file cannot be written";
const char* const kUnknownEncoding = "The reply's encoding is not supported";
const char* const kCancelled = "The request was cancelled";
const qint64 kReplyReadBuffer = qint64(1) << 20;

// Kinds whose transfer may take long: the time-out counts silence, not the whole transfer.
bool countsSilence(int kind)
{
    return kind == CJNHttpTaskParameter::Download || kind == CJNHttpTaskParameter::PutFile;
}

// The access manager the GUI thread's plain-http exchanges share: a manager of its own per exchange
// cost its making and a new connection per request, which halved the rate of small requests. https
// keeps a manager per exchange: connections are reused without regard to the TLS settings, so a
// connection verified under one set of trusted authorities must not serve a request under another.
QNetworkAccessManager* sharedPlainManager()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return nullptr;
    static QPointer<QNetworkAccessManager> shared;
    if (!shared)
        shared = new QNetworkAccessManager(app);
    return shared;
}

// Ends a download's temporary file: kept under the destination's name, or removed.
bool finishDownloadFile(QTemporaryFile* file, const QString& destination, bool keep)
{
    if (!keep) {
        file->remove();
        return false;
    }
    // No sync to disk: a cached download is fetched again if it is lost; the rename alone keeps a
    // partial file from ever standing under the destination's name.
    if (!file->flush() || file->error() != QFileDevice::NoError) {
        file->remove();
        return false;
    }
    const QString temporary = file->fileName();
    file->close();
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(destination).constData()) != 0) {
        QFile::remove(temporary);
        return false;
    }
    file->setAutoRemove(false);
    return true;
}

} // namespace

CJNHTTPSynchronization::CJNHTTPSynchronization(QObject* parent)
    : QObject(parent),
      m_timer(new QTimer(this)),
      m_loop(new QEventLoop(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &CJNHTTPSynchronization::slotTimeOut);
}

CJNHTTPSynchronization::~CJNHTTPSynchronization()
{
    m_timer->stop();
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->abort();
        delete m_reply;
    }
    if (m_download)
        m_download->remove();
    delete m_download;
    delete m_upload;
    m_loop->quit();
}

CJNHttpTaskResponse* CJNHTTPSynchronization::execute()
{
    if (!m_task)
        return nullptr;
    sendRequest();
    return m_task->response();
}

// The limits not set on the exchange, from one reading of the settings: opening the store once
// per limit cost a good part of a small request's time.
void CJNHTTPSynchronization::readLimits()
{
    if (!(m_timeoutSet && m_maxReplySet && m_maxDownloadSet)) {
        const JNWebSettings::ExchangeLimits limits = JNWebSettings::exchangeLimits();
        if (!m_timeoutSet)
            m_timeoutMs = limits.requestTimeoutMs;
        if (!m_maxReplySet)
            m_maxReplyBytes = limits.maxReplyBytes;
        if (!m_maxDownloadSet)
            m_maxDownloadBytes = limits.maxDownloadBytes;
    }
    if (m_task && m_task->maxBytes() > 0) {
        m_maxReplyBytes = std::min(m_maxReplyBytes, m_task->maxBytes());
        m_maxDownloadBytes = std::min(m_maxDownloadBytes, m_task->maxBytes());
    }
}

bool CJNHTTPSynchronization::fail(const QString& errorText)
{
    CJNHttpTaskResponse* response = m_task->response();
    response->success = false;
    response->errorText = errorText;
    finishResponse();
    return false;
}

void CJNHTTPSynchronization::finishResponse()
{
    CJNHttpTaskResponse* response = m_task->response();
    response->taskName = m_task->taskName();
    response->requestType = m_task->requestType();
}

bool CJNHTTPSynchronization::sendRequest()
{
    if (!m_task || !m_task->response() || m_task->taskName().isEmpty() || m_task->requestType() == 0 ||
        m_task->url().isEmpty())
        return false;
    const int kind = m_task->requestType();
    const QUrl url(m_task->url(), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty()) {
        qDebug().noquote() << "web request refused, not an http(s) address:"
                           << JNWebSettings::redactedUrl(m_task->url());
        return fail(QStringLiteral("Only http and https addresses are requested"));
    }

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (scheme == QLatin1String("https")) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        const QString caFile = JNWebSettings::extraCaCertificatesFile();
        if (!caFile.isEmpty()) {
            const QList<QSslCertificate> extra = QSslCertificate::fromPath(caFile, QSsl::Pem);
            if (extra.isEmpty())
                qDebug().noquote() << "web: no certificate authority could be read from" << caFile;
            QList<QSslCertificate> all = ssl.caCertificates();
            all += extra;
            ssl.setCaCertificates(all);
        }
        ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
        request.setSslConfiguration(ssl);
    }
    // Asked for by name, Qt leaves the inflating to this exchange, which bounds it; a task's own
    // header below takes its place.
    request.setRawHeader("Accept-Encoding", "gzip, deflate");
    for (const auto& header : m_task->headers())
        request.setRawHeader(header.first.toLocal8Bit(), header.second.toLocal8Bit());

    m_body.clear();
    m_received = 0;
    m_failure.clear();
    m_encodingRead = false;
    m_inflater.reset();
    QNetworkAccessManager* manager = scheme == QLatin1String("http") ? sharedPlainManager() : nullptr;
    if (!manager) {
        if (!m_ownManager)
            m_ownManager = new QNetworkAccessManager(this);
        manager = m_ownManager;
    }
    QNetworkReply* reply = nullptr;
    switch (kind) {
    case CJNHttpTaskParameter::FormPost:
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
        if (QHttpMultiPart* multiPart = m_task->multiPart()) {
            reply = manager->post(request, multiPart);
        } else {
            const QByteArray data = m_task->postData().toUtf8();
            request.setHeader(QNetworkRequest::ContentLengthHeader, data.size());
            reply = manager->post(request, data);
        }
        break;
    case CJNHttpTaskParameter::Get:
        reply = manager->get(request);
        break;
    case CJNHttpTaskParameter::Download:
        if (m_task->downloadPath().isEmpty())
            return fail(QString());
        // A unique temporary file beside the destination, filled as the data arrives; it replaces
        // the destination only once the whole reply is in.
        m_download = new QTemporaryFile(m_task->downloadPath() + QStringLiteral(".XXXXXX.part"));
        if (m_download->open())
            m_download->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                       QFileDevice::ReadOther); // a file like any other once in place
        if (!m_download->isOpen()) {
            delete m_download;
            m_download = nullptr;
            qDebug().noquote() << "web: the download file cannot be written:" << m_task->downloadPath();
            return fail(QString::fromLatin1(kUnwritable));
        }
        reply = manager->get(request);
        break;
    case CJNHttpTaskParameter::PutFile: {
        m_upload = new QFile(m_task->uploadPath());
        if (m_task->uploadPath().isEmpty() || !m_upload->open(QIODevice::ReadOnly)) {
            delete m_upload;
            m_upload = nullptr;
            qDebug().noquote() << "web: the file to upload cannot be read:" << m_task->uploadPath();
            return fail(QStringLiteral("The file to upload cannot be read"));
        }
        request.setHeader(QNetworkRequest::ContentLengthHeader, m_upload->size());
        if (request.header(QNetworkRequest::ContentTypeHeader).isNull() && !request.hasRawHeader("Content-Type"))
            request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
        reply = manager->put(request, m_upload);
        break;
    }
    default:
        return fail(QString());
    }

    // Qt would otherwise read the whole body into memory as fast as the peer sends it, before the
    // cap is counted here (and, for a download, whenever the disk is slower): a bounded buffer
    // makes the peer wait, so an exchange's memory stays within its cap whatever the peer sends.
    reply->setReadBufferSize(kReplyReadBuffer);
    m_reply = reply;
    if (reply->error() != QNetworkReply::NoError) {
        const QString text = QStringLiteral("Network error %1").arg(int(reply->error()));
        m_reply = nullptr;
        reply->abort();
        reply->deleteLater();
        if (m_download) {
            m_download->remove();
            delete m_download;
            m_download = nullptr;
        }
        return fail(text);
    }
    // Read while the request is already on its way (Qt sends it on its own thread): nothing uses
    // the limits before the wait below delivers the reply's first signal.
    readLimits();
    connect(reply, &QNetworkReply::readyRead, this, &CJNHTTPSynchronization::onReadyRead);
    // The reply's own signal: a shared manager's one tells of every exchange's replies.
    connect(reply, &QNetworkReply::finished, this, [this, reply] { slotReplyFinished(reply); });
    if (countsSilence(kind)) {
        auto restart = [this] {
            if (m_timer->isActive())
                m_timer->start(m_timeoutMs);
        };
        connect(reply, &QNetworkReply::downloadProgress, this, restart);
        connect(reply, &QNetworkReply::uploadProgress, this, restart);
    }
    m_timer->start(m_timeoutMs);
    if (m_reply)
        m_loop->exec();
    return true;
}

void CJNHTTPSynchronization::onReadyRead()
{
    QNetworkReply* reply = m_reply;
    if (!reply || !m_failure.isEmpty())
        return;
    const bool download = m_download != nullptr;
    const qint64 cap = download ? m_maxDownloadBytes : m_maxReplyBytes;
    if (!m_encodingRead) {
        m_encodingRead = true;
        const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
        if (CJNReplyInflater::handles(encoding)) {
            m_inflater = std::make_unique<CJNReplyInflater>(cap);
        } else if (!encoding.isEmpty() && encoding != "identity") {
            m_failure = QString::fromLatin1(kUnknownEncoding);
            reply->abort();
            return;
        }
    }
    const QByteArray data = reply->readAll();
    m_received += data.size();
    if (m_received > cap) {
        m_failure = QString::fromLatin1(kTooLarge);
        m_body.clear();
        reply->abort();
        return;
    }
    if (m_inflater) {
        const CJNReplyInflater::EResult result =
            m_inflater->feed(data, [this](const char* bytes, qint64 size) { return keep(bytes, size); });
        if (result != CJNReplyInflater::EResult::Ok) {
            m_failure = CJNReplyInflater::describe(result);
            m_body.clear();
            reply->abort();
        }
    } else if (!keep(data.constData(), data.size())) {
        m_failure = QString::fromLatin1(kUnwritable);
        reply->abort();
    }
}

bool CJNHTTPSynchronization::keep(const char* data, qint64 size)
{
    if (m_download)
        return m_download->write(data, size) == size;
    m_body.append(data, int(size));
    return true;
}

void CJNHTTPSynchronization::slotReplyFinished(QNetworkReply* reply)
{
    if (m_timer->isActive())
        m_timer->stop();
    if (!m_task || !m_task->response()) {
        m_loop->quit();
        return;
    }
    CJNHttpTaskResponse* response = m_task->response();
    if (reply && reply == m_reply)
        onReadyRead();
    m_reply = nullptr;
    if (!reply) {
        response->success = false;
        response->errorText = QStringLiteral("unknow error！");
    } else if (!m_failure.isEmpty()) {
        response->success = false;
        response->errorText = m_failure;
    } else if (reply->error() != QNetworkReply::NoError) {
        response->success = false;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 500) {
            response->errorText = QStringLiteral("Server internal error");
        } else if (status > 0) {
            // Qt's own text names the whole address, query included: name only its path.
            response->errorText = QStringLiteral("Error transferring %1 - server replied: %2")
                                      .arg(JNWebSettings::redactedUrl(m_task->url()),
                                           reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
        } else {
            QString text = reply->errorString();
            text.replace(reply->url().toString(), JNWebSettings::redactedUrl(m_task->url()));
            text.replace(reply->url().toDisplayString(), JNWebSettings::redactedUrl(m_task->url()));
            response->errorText = text;
        }
    } else if (const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
               status < 200 || status > 299) {
        // Redirects are not followed: the page that points elsewhere is no answer, and no file.
        response->success = false;
        response->errorText = QStringLiteral("The server answered with status %1").arg(status);
    } else if (m_inflater && m_inflater->finish() != CJNReplyInflater::EResult::Ok) {
        response->success = false;
        response->errorText = CJNReplyInflater::describe(m_inflater->finish());
    } else {
        response->success = true;
        if (m_download) {
            if (!finishDownloadFile(m_download, m_task->downloadPath(), true)) {
                response->success = false;
                response->errorText = QString::fromLatin1(kUnwritable);
            }
        } else if (m_task->requestType() != CJNHttpTaskParameter::Download) {
            response->body = QString::fromUtf8(m_body);
        }
    }
    if (m_download) {
        if (!response->success)
            finishDownloadFile(m_download, m_task->downloadPath(), false);
        delete m_download;
        m_download = nullptr;
    }
    if (!response->success)
        qDebug().noquote() << "web request failed:" << JNWebSettings::redactedUrl(m_task->url()) << response->errorText;
    m_body.clear();
    if (reply)
        reply->deleteLater();
    finishResponse();
    m_loop->quit();
}

void CJNHTTPSynchronization::slotTimeOut()
{
    endWith(QString::fromLatin1(kTimedOut));
}

void CJNHTTPSynchronization::cancel()
{
    endWith(QString::fromLatin1(kCancelled));
}

void CJNHTTPSynchronization::endWith(const QString& failure)
{
    m_timer->stop();
    m_failure = failure;
    if (m_reply) {
        // Aborting finishes the reply, which fills the response with this failure.
        m_reply->abort();
        return;
    }
    if (m_task && m_task->response()) {
        m_task->response()->success = false;
        m_task->response()->errorText = m_failure;
        finishResponse();
    }
    m_loop->quit();
}

#include "app/web/jn_http_synchronization.h"

#include "app/web/jn_http_task_parameter.h"
#include "app/web/jn_web_settings.h"

#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

namespace {

const char* const kTimedOut = "Timed out with the server connection!";
const char* const kTooLarge = "The reply is larger than allowed";
const char* const kUnwritable = "The download file cannot be written";

// Kinds whose transfer may take long: the time-out counts silence, not the whole transfer.
bool countsSilence(int kind)
{
    return kind == CJNHttpTaskParameter::Download || kind == CJNHttpTaskParameter::PutFile;
}

} // namespace

CJNHTTPSynchronization::CJNHTTPSynchronization(QObject* parent)
    : QObject(parent),
      m_manager(new QNetworkAccessManager(this)),
      m_timer(new QTimer(this)),
      m_loop(new QEventLoop(this)),
      m_timeoutMs(JNWebSettings::requestTimeoutMs()),
      m_maxReplyBytes(JNWebSettings::maxReplyBytes()),
      m_maxDownloadBytes(JNWebSettings::maxDownloadBytes())
{
    m_timer->setSingleShot(true);
    connect(m_manager, &QNetworkAccessManager::finished, this, &CJNHTTPSynchronization::slotReplyFinished);
    connect(m_timer, &QTimer::timeout, this, &CJNHTTPSynchronization::slotTimeOut);
}

CJNHTTPSynchronization::~CJNHTTPSynchronization()
{
    disconnect(m_manager, nullptr, this, nullptr);
    m_timer->stop();
    if (m_reply) {
        m_reply->abort();
        delete m_reply;
    }
    if (m_download)
        m_download->cancelWriting();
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
    for (const auto& header : m_task->headers())
        request.setRawHeader(header.first.toLocal8Bit(), header.second.toLocal8Bit());

    m_body.clear();
    m_received = 0;
    m_failure.clear();
    QNetworkReply* reply = nullptr;
    switch (kind) {
    case CJNHttpTaskParameter::FormPost:
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
        if (QHttpMultiPart* multiPart = m_task->multiPart()) {
            reply = m_manager->post(request, multiPart);
        } else {
            const QByteArray data = m_task->postData().toUtf8();
            request.setHeader(QNetworkRequest::ContentLengthHeader, data.size());
            reply = m_manager->post(request, data);
        }
        break;
    case CJNHttpTaskParameter::Get:
        reply = m_manager->get(request);
        break;
    case CJNHttpTaskParameter::Download:
        if (m_task->downloadPath().isEmpty())
            return fail(QString());
        // A unique temporary file beside the destination, filled as the data arrives; it replaces
        // the destination only once the whole reply is in.
        m_download = new QSaveFile(m_task->downloadPath());
        m_download->setDirectWriteFallback(false);
        if (!m_download->open(QIODevice::WriteOnly)) {
            delete m_download;
            m_download = nullptr;
            qDebug().noquote() << "web: the download file cannot be written:" << m_task->downloadPath();
            return fail(QString::fromLatin1(kUnwritable));
        }
        reply = m_manager->get(request);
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
        reply = m_manager->put(request, m_upload);
        break;
    }
    default:
        return fail(QString());
    }

    m_reply = reply;
    if (reply->error() != QNetworkReply::NoError) {
        const QString text = QStringLiteral("Network error %1").arg(int(reply->error()));
        m_reply = nullptr;
        reply->abort();
        reply->deleteLater();
        if (m_download) {
            m_download->cancelWriting();
            delete m_download;
            m_download = nullptr;
        }
        return fail(text);
    }
    connect(reply, &QNetworkReply::readyRead, this, &CJNHTTPSynchronization::onReadyRead);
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
    const QByteArray data = reply->readAll();
    m_received += data.size();
    const bool download = m_download != nullptr;
    if (m_received > (download ? m_maxDownloadBytes : m_maxReplyBytes)) {
        m_failure = QString::fromLatin1(kTooLarge);
        m_body.clear();
        reply->abort();
        return;
    }
    if (download) {
        if (m_download->write(data) != data.size()) {
            m_failure = QString::fromLatin1(kUnwritable);
            reply->abort();
        }
    } else {
        m_body += data;
    }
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
    } else {
        response->success = true;
        if (m_download) {
            if (!m_download->commit()) {
                response->success = false;
                response->errorText = QString::fromLatin1(kUnwritable);
            }
        } else if (m_task->requestType() != CJNHttpTaskParameter::Download) {
            response->body = QString::fromUtf8(m_body);
        }
    }
    if (m_download) {
        if (!response->success)
            m_download->cancelWriting();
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
    m_timer->stop();
    m_failure = QString::fromLatin1(kTimedOut);
    if (m_reply) {
        // Aborting finishes the reply, which fills the response with the time-out.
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

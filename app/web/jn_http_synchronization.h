#pragma once
// CJNHTTPSynchronization: carries out one task's HTTP request and returns when it has ended,
// waiting in a local event loop of the calling thread. Plain-http exchanges of the GUI thread share
// one access manager (and its connections); https ones and those of other threads have their own.
// Only http and https addresses are sent, with the TLS peer checks on; a reply that takes longer
// than the time-out (downloads: that goes silent for longer) is aborted, and a body over the cap
// fails. A download streams into a unique temporary file beside the destination that replaces
// the destination only when the whole reply has arrived. Compressed replies (gzip, deflate) are
// inflated here, under the same cap and the archive ratio rule (CJNReplyInflater), never by Qt; a
// reply counts as a success only with a 2xx status (a redirect's page is not the file asked for).
//
// The wait processes every event of the thread: in the GUI thread, handlers may run again before
// execute() returns, so callers keep a busy flag per operation.

#include <QObject>
#include <QPointer>

#include <memory>

class CJNHttpTaskParameter;
class CJNReplyInflater;
struct CJNHttpTaskResponse;
class QEventLoop;
class QFile;
class QNetworkAccessManager;
class QNetworkReply;
class QTemporaryFile;
class QTimer;

class CJNHTTPSynchronization : public QObject
{
    Q_OBJECT
public:
    explicit CJNHTTPSynchronization(QObject* parent = nullptr);
    ~CJNHTTPSynchronization() override;

    void setTask(CJNHttpTaskParameter* task) { m_task = task; }
    // Runs the task; its response, or null without a task.
    CJNHttpTaskResponse* execute();
    // True when the request was sent and the wait completed.
    bool sendRequest();

    // Limits of this exchange; those not set come from the settings when the request is sent.
    void setTimeoutMs(int ms)
    {
        m_timeoutMs = ms;
        m_timeoutSet = true;
    }
    void setMaxReplyBytes(qint64 bytes)
    {
        m_maxReplyBytes = bytes;
        m_maxReplySet = true;
    }
    void setMaxDownloadBytes(qint64 bytes)
    {
        m_maxDownloadBytes = bytes;
        m_maxDownloadSet = true;
    }

    // Ends the exchange now, as a failure ("The request was cancelled"); call it in the exchange's
    // own thread (a queued call from another one).
    void cancel();

public slots:
    void slotReplyFinished(QNetworkReply* reply);
    void slotTimeOut();

private:
    bool fail(const QString& errorText);
    // Aborts the reply, or ends the wait, with the failure given.
    void endWith(const QString& failure);
    void onReadyRead();
    void finishResponse();
    // Keeps inflated or plain reply bytes: into the download file or the body.
    bool keep(const char* data, qint64 size);

    QNetworkAccessManager* m_ownManager = nullptr; // https, or off the GUI thread
    QTimer* m_timer;
    QEventLoop* m_loop;
    CJNHttpTaskParameter* m_task = nullptr;
    QPointer<QNetworkReply> m_reply;
    QTemporaryFile* m_download = nullptr;
    QFile* m_upload = nullptr;
    QByteArray m_body;
    qint64 m_received = 0;
    bool m_encodingRead = false; // the reply's Content-Encoding has been looked at
    std::unique_ptr<CJNReplyInflater> m_inflater;
    QString m_failure; // set while the reply runs: time-out, over-size body, unwritable file
    void readLimits();

    int m_timeoutMs = 0;
    qint64 m_maxReplyBytes = 0;
    qint64 m_maxDownloadBytes = 0;
    bool m_timeoutSet = false;
    bool m_maxReplySet = false;
    bool m_maxDownloadSet = false;
};

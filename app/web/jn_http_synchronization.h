#pragma once
// CJNHTTPSynchronization: carries out one task's HTTP request and returns when it has ended,
// waiting in a local event loop of the calling thread. Plain-http exchanges of the GUI thread share
// one access manager (and its connections); https ones and those of other threads have their own.
// Only http and https addresses are sent, with the TLS peer checks on; a reply that takes longer
// than the time-out (downloads: that goes silent for longer) is aborted, and a body over the cap
// fails. A download streams into a unique temporary file beside the destination that replaces
// the destination only when the whole reply has arrived.
//
// The wait processes every event of the thread: in the GUI thread, handlers may run again before
// execute() returns, so callers keep a busy flag per operation.

#include <QObject>
#include <QPointer>

class CJNHttpTaskParameter;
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

    // Limits of this exchange; they start from the settings.
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }
    void setMaxReplyBytes(qint64 bytes) { m_maxReplyBytes = bytes; }
    void setMaxDownloadBytes(qint64 bytes) { m_maxDownloadBytes = bytes; }

public slots:
    void slotReplyFinished(QNetworkReply* reply);
    void slotTimeOut();

private:
    bool fail(const QString& errorText);
    void onReadyRead();
    void finishResponse();

    QNetworkAccessManager* m_ownManager = nullptr; // https, or off the GUI thread
    QTimer* m_timer;
    QEventLoop* m_loop;
    CJNHttpTaskParameter* m_task = nullptr;
    QPointer<QNetworkReply> m_reply;
    QTemporaryFile* m_download = nullptr;
    QFile* m_upload = nullptr;
    QByteArray m_body;
    qint64 m_received = 0;
    QString m_failure; // set while the reply runs: time-out, over-size body, unwritable file
    int m_timeoutMs;
    qint64 m_maxReplyBytes;
    qint64 m_maxDownloadBytes;
};

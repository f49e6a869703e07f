#pragma once
// CJNHttpTaskParameter: one HTTP request of the application and, once it has ended, the response
// it owns. A task runs either synchronously through an exchange (CJNHTTPSynchronization) or queued
// with the dispatcher (CJNHttpThreadManager), which answers it through signalTaskResponse; the
// requester's handler then owns the task again and deletes it with deleteLater().

#include "app/web/jn_effect_request.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

class QHttpMultiPart;

struct CJNHttpTaskResponse
{
    bool success = false;  // a reply arrived without a network error
    QString taskName;      // the task's name, set when the exchange ends
    int requestType = 0;   // the task's kind, set when the exchange ends
    QString body;          // the reply body as UTF-8 (not for downloads)
    QString errorText;     // why the request failed
};

class CJNHttpTaskParameter : public QObject
{
    Q_OBJECT
public:
    enum RequestType
    {
        FormPost = 1,
        Get = 2,
        Download = 4,
        // The object-storage stand-in: a PUT whose body is the file at uploadPath, streamed.
        PutFile = 8,
    };

    CJNHttpTaskParameter();
    ~CJNHttpTaskParameter() override;

    const QString& taskName() const { return m_taskName; }
    void setTaskName(const QString& name) { m_taskName = name; }
    int requestType() const { return m_requestType; }
    void setRequestType(int type) { m_requestType = type; }
    const QString& downloadPath() const { return m_downloadPath; }
    void setDownloadPath(const QString& path) { m_downloadPath = path; }
    const QString& uploadPath() const { return m_uploadPath; }
    void setUploadPath(const QString& path) { m_uploadPath = path; }
    const QString& url() const { return m_url; }
    void setUrl(const QString& url) { m_url = url; }
    const QString& postData() const { return m_postData; }
    void setPostData(const QString& data) { m_postData = data; }
    int priority() const { return m_priority; }
    void setPriority(int priority) { m_priority = priority; }
    // A cap of the task's own on its reply or download, in bytes, under the settings' (0: none).
    qint64 maxBytes() const { return m_maxBytes; }
    void setMaxBytes(qint64 bytes) { m_maxBytes = bytes; }

    const QList<QPair<QString, QString>>& headers() const { return m_headers; }
    // Appends the pair; an empty name or value is ignored.
    void addHeader(const QString& name, const QString& value);

    CJNHttpTaskResponse* response() const { return m_response; }

    QHttpMultiPart* multiPart() const { return m_multiPart; }
    // Replaces any multi-part body with a new, empty form-data one.
    QHttpMultiPart* createMultiPart();

    const SJNEffectRequest& effectRequest() const { return m_effectRequest; }
    void setEffectRequest(const SJNEffectRequest& request) { m_effectRequest = request; }

signals:
    void signalTaskResponse();

private:
    QString m_taskName;
    int m_requestType = 0;
    QString m_downloadPath;
    QString m_uploadPath;
    QString m_url;
    QString m_postData;
    QList<QPair<QString, QString>> m_headers;
    int m_priority = 4;
    qint64 m_maxBytes = 0;
    CJNHttpTaskResponse* m_response;
    QHttpMultiPart* m_multiPart = nullptr;
    SJNEffectRequest m_effectRequest;
};

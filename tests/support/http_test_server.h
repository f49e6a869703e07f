#pragma once
// A real HTTP/1.1 server on 127.0.0.1 (random port) for tests of web clients. It lives on the thread
// that creates it (the main thread, whose Qt event loop must run while clients talk to it) and answers
// each path as the test scripts it: byte ranges, servers that ignore Range, error statuses, slow
// trickles, dropped connections, truncated and empty bodies, redirects and lying range replies. With
// TLS it serves HTTPS with a self-signed certificate made by the openssl tool at start-up. Every
// request is counted per path; the scripting and the counters may be used from any thread.
// GET, POST and PUT are answered alike; every request is recorded (method, path, query, headers,
// body) and a route may compute its reply from the request (signature checks, stored uploads).
// Routes are looked up by the whole request target first, then by its path without the query, then
// as a prefix route ("/bucket/*").

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QTcpServer>

#include <functional>
#include <memory>
#include <mutex>

class QTcpSocket;

namespace vantrel::test {

struct SHttpRequest
{
    QByteArray method;
    QString path;      // without the query
    QByteArray query;  // the raw text after "?", still percent-encoded
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case, in arrival order
    QByteArray body;
    // The value of the first header of that name (any case); empty when absent.
    QByteArray Header(const QByteArray& name) const;
    // The decoded value of one query item (or, for a form body, of the body); empty when absent.
    QString QueryItem(const QString& name) const;
    QString FormItem(const QString& name) const;
};

struct SHttpReply
{
    int status = 200;
    QByteArray body;
    QByteArray extraHeaders; // whole "Name: value\r\n" lines
};

struct SHttpRoute
{
    enum class Mode
    {
        Serve,       // 200 with the body, or 206 with the asked range when a "Range" header comes
        IgnoreRange, // 200 with the whole body whatever the request says
        Status,      // the given status with a short text body
        Drop,        // closes the connection without answering
        Truncate,    // announces the whole body, sends half of it, then closes
        Redirect,    // 302 to the given location
        Raw,         // the given status, extra header lines and body, exactly
        Compute,     // the reply that compute() makes of the request
        Garbage,     // the body as it stands, no HTTP head, then closes
    };
    Mode mode = Mode::Serve;
    QByteArray body;
    int status = 200;
    QByteArray location;         // Redirect
    QByteArray extraHeaders;     // Raw: whole "Name: value\r\n" lines
    int chunkBytes = 0;          // > 0: the body goes out in pieces of this size ...
    int chunkIntervalMs = 0;     // ... one every this many milliseconds
    bool held = false;           // the answer waits until Release(path)
    std::function<SHttpReply(const SHttpRequest&)> compute; // Compute; runs on the server's thread
};

class HttpTestServer : public QTcpServer
{
public:
    explicit HttpTestServer(bool tls = false);
    ~HttpTestServer() override;

    // Listens on 127.0.0.1 at a free port (making the certificate first for TLS). False with the
    // reason in *error.
    bool Start(QString* error = nullptr);
    // "http://127.0.0.1:<port><path>" (https for TLS).
    QString Url(const QString& path) const;
    quint16 Port() const { return serverPort(); }

    void SetRoute(const QString& path, const SHttpRoute& route);
    // Serves the bytes with ranges (Mode::Serve).
    void ServeBytes(const QString& path, const QByteArray& body);
    // Sends the held answers of a path (and serves later requests at once).
    void Release(const QString& path);

    int RequestCount(const QString& path) const;
    int TotalRequestCount() const;
    // The "Range" header of every request of the path, in arrival order ("" when it had none).
    QStringList RangeHeaders(const QString& path) const;
    void ResetCounts();
    // Every request of the path (query left out), in arrival order.
    QList<SHttpRequest> Requests(const QString& path) const;
    // TLS: the server's self-signed certificate (PEM), for a client's list of trusted authorities.
    QByteArray CertificatePem() const { return m_certificate; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct SConnection;
    void OnReadyRead(QTcpSocket* socket);
    void Answer(QTcpSocket* socket, const QString& path, const QByteArray& rangeHeader,
                const SHttpRequest& request = SHttpRequest());
    void SendBody(QTcpSocket* socket, const QByteArray& body, int chunkBytes, int intervalMs);

    bool m_tls;
    QByteArray m_certificate;
    QByteArray m_privateKey;
    mutable std::mutex m_mutex;
    QHash<QString, SHttpRoute> m_routes;
    QHash<QString, QStringList> m_ranges;
    int m_total = 0;
    QHash<QString, QList<QTcpSocket*>> m_heldSockets;
    QHash<QTcpSocket*, QByteArray> m_heldRanges;
    QHash<QTcpSocket*, SHttpRequest> m_heldRequests;
    QHash<QString, QList<SHttpRequest>> m_requests;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

} // namespace vantrel::test

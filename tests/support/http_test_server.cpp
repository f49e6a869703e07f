/*
 * Answers HTTP requests on a loopback port, with or without TLS, from routes that tests set up.
 * Bytes are gathered for each connection until a whole request is there; it is then logged,
 * matched to a route and either answered or parked until Release. Routes, logs and the lists of
 * parked sockets are shared with other threads under m_mutex, while the receive buffers and parked
 * requests are used without it, on the server's thread alone. Each answer ends by closing its
 * connection, so a client connects anew for its next request.
 */
#include "tests/support/http_test_server.h"

#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <QHostAddress>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>

namespace vantrel::test {

namespace {

QByteArray StatusText(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// `extra` is pasted in as it is, so each header line in it must bring its own CRLF. A negative
// length leaves Content-Length out, and the body then ends where the connection does.
QByteArray Head(int status, const QByteArray& extra, qint64 length)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + StatusText(status) + "\r\n";
    head += extra;
    if (length >= 0)
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    head += "Connection: close\r\n\r\n";
    return head;
}

// "bytes=a-b" or "bytes=a-" over a body of the given size; false when it is not one range inside it.
bool ParseRange(const QByteArray& header, qint64 size, qint64* first, qint64* last)
{
    if (!header.startsWith("bytes="))
        return false;
    // Over 100 bytes, "10-" gives 10 to 99 and "90-200" is cut to 90 to 99. "-5" fails because its
    // first part is empty, and "0-1,4-5" because it splits into three parts. An empty body has no
    // valid range at all.
    const QList<QByteArray> parts = header.mid(6).split('-');
    if (parts.size() != 2)
        return false;
    bool ok1 = false;
    *first = parts[0].toLongLong(&ok1);
    bool ok2 = true;
    *last = parts[1].isEmpty() ? size - 1 : parts[1].toLongLong(&ok2);
    if (!ok1 || !ok2 || *first < 0 || *first >= size || *last < *first)
        return false;
    *last = std::min(*last, size - 1);
    return true;
}

// Splits at '&' and '=' before percent-decoding, so an encoded separator stays inside its value.
// The first match wins; an absent name and a name without a value both come back empty.
QString DecodedItem(const QByteArray& text, const QString& name)
{
    for (const QByteArray& pair : text.split('&')) {
        const int eq = pair.indexOf('=');
        const QByteArray key = eq < 0 ? pair : pair.left(eq);
        if (QString::fromUtf8(QByteArray::fromPercentEncoding(key)) != name)
            continue;
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        // Has to come before percent-decoding, or an encoded plus would turn into a space:
        // "a+b%2Bc" becomes "a b+c".
        value.replace('+', ' ');
        return QString::fromUtf8(QByteArray::fromPercentEncoding(value));
    }
    return {};
}

} // namespace

QByteArray SHttpRequest::Header(const QByteArray& name) const
{
    // OnReadyRead stores header names in lower case, so only the wanted name is lowered here. Of
    // repeated headers the first is returned.
    const QByteArray lower = name.toLower();
    for (const auto& header : headers) {
        if (header.first == lower)
            return header.second;
    }
    return {};
}

QString SHttpRequest::QueryItem(const QString& name) const
{
    return DecodedItem(query, name);
}

QString SHttpRequest::FormItem(const QString& name) const
{
    return DecodedItem(body, name);
}

HttpTestServer::HttpTestServer(bool tls) : m_tls(tls) {}

HttpTestServer::~HttpTestServer()
{
    close();
}

bool HttpTestServer::Start(QString* error)
{
    if (m_tls) {
        const QString dir = MakeTempDir(QStringLiteral("tls"));
        QProcess openssl;
        // The key is written without a passphrase so that it can be loaded unattended. The
        // subjectAltName carries the address that Url() hands out, which clients compare with the
        // certificate.
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                       "-keyout", dir + "/key.pem", "-out", dir + "/cert.pem"});
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
            if (error)
                *error = QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(openssl.readAllStandardError());
            return false;
        }
        m_certificate = ReadFileBytes(dir + "/cert.pem");
        m_privateKey = ReadFileBytes(dir + "/key.pem");
        if (m_certificate.isEmpty() || m_privateKey.isEmpty()) {
            if (error)
                *error = QStringLiteral("no certificate was made");
            return false;
        }
    }
    // Port 0 lets the system pick a free port, so servers running side by side do not collide.
    if (!listen(QHostAddress::LocalHost, 0)) {
        if (error)
            *error = errorString();
        return false;
    }
    return true;
}

// Useful only after Start has succeeded, when the port is known. The path follows the port
// directly and so must begin with '/'.
QString HttpTestServer::Url(const QString& path) const
{
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(m_tls ? "https" : "http").arg(serverPort()).arg(path);
}

// Replaces an existing route for the path. Sockets already held there stay parked until Release,
// which answers them from the new route.
void HttpTestServer::SetRoute(const QString& path, const SHttpRoute& route)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_routes.insert(path, route);
}

void HttpTestServer::ServeBytes(const QString& path, const QByteArray& body)
{
    SHttpRoute route;
    route.body = body;
    SetRoute(path, route);
}

// Only queues the work: it returns before the answers are written, and the server thread's event
// loop must run for them to go out. For a wildcard route, pass the pattern itself, since sockets
// are parked under the matched key.
void HttpTestServer::Release(const QString& path)
{
    // Sockets belong to the server's thread: the answers go out there.
    QMetaObject::invokeMethod(
        this,
        [this, path] {
            QList<QTcpSocket*> sockets;
            {
                // Clearing the flag and taking the list under one lock leaves no gap: a request
                // either is in this list or finds the route no longer held. The lock ends before
                // Answer, which takes the same mutex.
                std::lock_guard<std::mutex> lock(m_mutex);
                auto it = m_routes.find(path);
                if (it != m_routes.end())
                    it->held = false;
                sockets = m_heldSockets.take(path);
            }
            for (QTcpSocket* socket : sockets) {
                const QByteArray range = m_heldRanges.take(socket);
                Answer(socket, path, range, m_heldRequests.take(socket));
            }
        },
        Qt::QueuedConnection);
}

// Counts by the full target, query included, whereas Requests goes by the bare path: "/a?x=1" is
// counted under "/a?x=1" but listed under "/a". Each request adds one range entry, empty if it
// sent no Range header, so the list's length is the count.
int HttpTestServer::RequestCount(const QString& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ranges.value(path).size();
}

int HttpTestServer::TotalRequestCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_total;
}

QStringList HttpTestServer::RangeHeaders(const QString& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ranges.value(path);
}

void HttpTestServer::ResetCounts()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ranges.clear();
    m_requests.clear();
    m_total = 0;
}

QList<SHttpRequest> HttpTestServer::Requests(const QString& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests.value(path);
}

void HttpTestServer::incomingConnection(qintptr descriptor)
{
    QTcpSocket* socket = nullptr;
    if (m_tls) {
        auto* ssl = new QSslSocket(this);
        if (!ssl->setSocketDescriptor(descriptor)) {
            delete ssl;
            return;
        }
        // Certificate and key must be in place before startServerEncryption, because the handshake
        // presents them.
        ssl->setLocalCertificate(QSslCertificate(m_certificate, QSsl::Pem));
        ssl->setPrivateKey(QSslKey(m_privateKey, QSsl::Rsa, QSsl::Pem));
        ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
        // A client that refuses the certificate ends the handshake: the socket just goes away.
        QObject::connect(ssl, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), ssl,
                         [ssl](const QList<QSslError>&) { ssl->ignoreSslErrors(); });
        ssl->startServerEncryption();
        socket = ssl;
    } else {
        socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
    }
    // For TLS sockets this signal announces decrypted data, so one parser serves both kinds.
    QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
    // Every trace of the socket goes before it is deleted, so a later Release cannot answer
    // through a dangling pointer. The deletion is deferred because this runs inside the socket's
    // own signal.
    QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto& list : m_heldSockets)
                list.removeAll(socket);
        }
        m_heldRanges.remove(socket);
        m_heldRequests.remove(socket);
        m_buffers.remove(socket);
        socket->deleteLater();
    });
}

void HttpTestServer::OnReadyRead(QTcpSocket* socket)
{
    // A request may arrive in several pieces. Until it is complete, each call parses again from
    // the start of the collected bytes.
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QByteArray head = buffer.left(end);
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() < 2) {
        // Cleared before abort(), which can emit disconnected at once; that handler removes this
        // entry from m_buffers and leaves the reference dangling.
        buffer.clear();
        socket->abort();
        return;
    }
    SHttpRequest request;
    request.method = requestLine[0];
    const QByteArray target = requestLine[1];
    const int mark = target.indexOf('?');
    request.path = QString::fromLatin1(mark < 0 ? target : target.left(mark));
    request.query = mark < 0 ? QByteArray() : target.mid(mark + 1);
    QByteArray range;
    qint64 length = 0;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const int colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        request.headers.append(qMakePair(name, value));
        if (name == "range")
            range = value;
        else if (name == "content-length")
            length = value.toLongLong();
    }
    // The body follows the head; wait for all of it.
    if (buffer.size() - (end + 4) < length)
        return;
    request.body = buffer.mid(end + 4, int(length));
    // Keeps a later readyRead from parsing the same request again.
    buffer.clear();
    const QString fullPath = QString::fromLatin1(target);
    bool held = false;
    QString path;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The most exact route wins: "/a?x=1" is looked up with its query, then as "/a", then
        // against the wildcards, which see only "/a". If nothing matches, path names no route and
        // Answer replies 404.
        path = m_routes.contains(fullPath) ? fullPath : request.path;
        if (!m_routes.contains(path)) {
            // A route ending in "*" serves every path that starts with the text before it.
            for (auto it = m_routes.cbegin(); it != m_routes.cend(); ++it) {
                if (it.key().endsWith(QLatin1Char('*')) && request.path.startsWith(it.key().chopped(1))) {
                    path = it.key();
                    break;
                }
            }
        }
        // Logged before the held check, so a test can see that a request has arrived while its
        // answer is still held back.
        m_ranges[fullPath].append(QString::fromLatin1(range));
        m_requests[request.path].append(request);
        ++m_total;
        auto it = m_routes.find(path);
        if (it != m_routes.end() && it->held) {
            held = true;
            m_heldSockets[path].append(socket);
        }
    }
    if (held) {
        // Needs no lock: Release's queued work runs on this same thread and cannot slip in between
        // parking the socket and storing its request.
        m_heldRanges.insert(socket, range);
        m_heldRequests.insert(socket, request);
        return;
    }
    Answer(socket, path, range, request);
}

void HttpTestServer::Answer(QTcpSocket* socket, const QString& path, const QByteArray& rangeHeader,
                            const SHttpRequest& request)
{
    SHttpRoute route;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_routes.find(path);
        if (it != m_routes.end()) {
            // Working on a copy lets the lock go before anything is written or computed, and a
            // route changed meanwhile does not disturb this answer.
            route = *it;
            found = true;
        }
    }
    if (!found) {
        socket->write(Head(404, "Content-Type: text/plain\r\n", 9) + "not found");
        socket->disconnectFromHost();
        return;
    }
    switch (route.mode) {
    case SHttpRoute::Mode::Serve: {
        qint64 first = 0;
        qint64 last = 0;
        if (!rangeHeader.isEmpty() && ParseRange(rangeHeader, route.body.size(), &first, &last)) {
            const QByteArray extra = "Content-Range: bytes " + QByteArray::number(first) + '-' +
                                     QByteArray::number(last) + '/' + QByteArray::number(route.body.size()) + "\r\n";
            // Both ends are inclusive, hence the + 1: 10 to 19 is ten bytes.
            const QByteArray part = route.body.mid(int(first), int(last - first + 1));
            socket->write(Head(206, extra, part.size()));
            SendBody(socket, part, route.chunkBytes, route.chunkIntervalMs);
            return;
        }
        // A Range header that ParseRange refused gets 416 with the body's full size, never the
        // whole body.
        if (!rangeHeader.isEmpty()) {
            socket->write(Head(416, "Content-Range: bytes */" + QByteArray::number(route.body.size()) + "\r\n", 0));
            socket->disconnectFromHost();
            return;
        }
        socket->write(Head(200, "Accept-Ranges: bytes\r\n", route.body.size()));
        SendBody(socket, route.body, route.chunkBytes, route.chunkIntervalMs);
        return;
    }
    // Sends the whole body with 200 even when a range was asked for, and does not advertise range
    // support.
    case SHttpRoute::Mode::IgnoreRange:
        socket->write(Head(200, {}, route.body.size()));
        SendBody(socket, route.body, route.chunkBytes, route.chunkIntervalMs);
        return;
    case SHttpRoute::Mode::Status:
        socket->write(Head(route.status, {}, 5) + "error");
        socket->disconnectFromHost();
        return;
    case SHttpRoute::Mode::Drop:
        socket->abort();
        return;
    case SHttpRoute::Mode::Truncate:
        // The head promises the full size but only half follows, 50 bytes of 101, so the client
        // sees the connection end early.
        socket->write(Head(200, {}, route.body.size()));
        socket->write(route.body.left(route.body.size() / 2));
        socket->flush();
        socket->disconnectFromHost();
        return;
    case SHttpRoute::Mode::Redirect:
        socket->write(Head(302, "Location: " + route.location + "\r\n", 0));
        socket->disconnectFromHost();
        return;
    case SHttpRoute::Mode::Raw:
        socket->write(Head(route.status, route.extraHeaders, route.body.size()));
        SendBody(socket, route.body, route.chunkBytes, route.chunkIntervalMs);
        return;
    case SHttpRoute::Mode::Garbage:
        // No status line or headers are added: the body is everything the client receives.
        socket->write(route.body);
        socket->flush();
        socket->disconnectFromHost();
        return;
    case SHttpRoute::Mode::Compute: {
        // Runs on the server's thread without m_mutex, so the function may call the locking
        // methods here, but a slow one holds up every connection.
        const SHttpReply reply = route.compute ? route.compute(request) : SHttpReply{500, "no reply", {}};
        socket->write(Head(reply.status, reply.extraHeaders, reply.body.size()));
        SendBody(socket, reply.body, route.chunkBytes, route.chunkIntervalMs);
        return;
    }
    }
}

void HttpTestServer::SendBody(QTcpSocket* socket, const QByteArray& body, int chunkBytes, int intervalMs)
{
    // No chunk size, or a body that fits in one chunk, means a single write. disconnectFromHost
    // sends what is still pending before it closes.
    if (chunkBytes <= 0 || body.size() <= chunkBytes) {
        socket->write(body);
        socket->disconnectFromHost();
        return;
    }
    // As the socket's child the timer dies with it, so the raw pointers in the lambda cannot
    // outlive their objects. The first chunk leaves after one interval, not at once.
    auto* timer = new QTimer(socket);
    auto offset = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, body, chunkBytes, offset] {
        if (socket->state() != QAbstractSocket::ConnectedState) {
            timer->stop();
            return;
        }
        // mid() stops at the body's end: 10 bytes in chunks of 4 go out as 4, 4 and 2, and the
        // offset reaches 12, which ends the sending.
        socket->write(body.mid(*offset, chunkBytes));
        *offset += chunkBytes;
        if (*offset >= body.size()) {
            timer->stop();
            socket->disconnectFromHost();
        }
    });
    timer->start(intervalMs);
}

} // namespace vantrel::test

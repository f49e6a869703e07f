// The synchronous exchange against the local server: statuses, redirects, garbage, silence,
// resets, over-size bodies, POST lengths, downloads through a temporary file, PUT uploads and TLS.

#include "app/model/jn_app_settings.h"
#include "app/web/jn_http_synchronization.h"
#include "app/web/jn_http_task_parameter.h"
#include "tests/support/http_test_server.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using vantrel::test::HttpTestServer;
using vantrel::test::SHttpRoute;

namespace {

// A file that cannot be opened reads as "<missing>", so a missing file and an empty one give
// different results. The empty 2xx download below relies on that to prove that a file was made.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// ASSERT_TRUE needs a function that returns void. When it fails it leaves only this helper: the
// test is marked as failed, but its body goes on. The file is closed on return, so the bytes are
// written out before the caller uses the path.
void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Tests set m_download, m_post and m_upload first, then call Run, then look at Response(). The
// members keep their values between runs of one test, while GoogleTest builds a new fixture for
// each test.
class HttpExchangeTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_server.Start()); }

    // Runs one task of the kind against the path; the response stays in m_task.
    bool Run(int kind, const QString& url, int timeoutMs = 10000, qint64 cap = 0)
    {
        // Each run gets a new task, so Response() shows the latest run and nothing is carried over
        // from the one before.
        m_task = std::make_unique<CJNHttpTaskParameter>();
        m_task->setTaskName(QStringLiteral("t"));
        m_task->setRequestType(kind);
        m_task->setUrl(url);
        // Paths and post data are handed over whatever the kind is. A Get may run with m_download
        // still set from an earlier download.
        m_task->setDownloadPath(m_download);
        m_task->setPostData(m_post);
        m_task->setUploadPath(m_upload);
        CJNHTTPSynchronization exchange;
        exchange.setTimeoutMs(timeoutMs);
        // With cap 0 neither limit is set and the settings decide. A positive cap goes to both
        // limits, so one number serves page and download runs alike.
        if (cap > 0) {
            exchange.setMaxReplyBytes(cap);
            exchange.setMaxDownloadBytes(cap);
        }
        exchange.setTask(m_task.get());
        // The result tells whether the task was sent, not whether it went well: a 404 or a timeout
        // returns true and has success false in the response.
        return exchange.sendRequest();
    }
    // Valid only after a run, since m_task is null until then.
    CJNHttpTaskResponse& Response() { return *m_task->response(); }

    HttpTestServer m_server;
    std::unique_ptr<CJNHttpTaskParameter> m_task;
    QString m_download;
    QString m_post;
    QString m_upload;
};

struct SStatusCase
{
    const char* name;
    SHttpRoute route;
    bool success;
    const char* body;
    const char* errorPart; // a part of errorText ("" when success)
};

TEST_F(HttpExchangeTest, RepliesGiveSuccessBodyOrTheirErrorText)
{
    SHttpRoute ok;
    ok.body = "hello";
    SHttpRoute notFound;
    notFound.mode = SHttpRoute::Mode::Status;
    notFound.status = 404;
    // Copied from notFound to keep its Status mode; only the number changes.
    SHttpRoute serverError = notFound;
    serverError.status = 500;
    SHttpRoute redirect;
    redirect.mode = SHttpRoute::Mode::Redirect;
    redirect.location = "/target";
    SHttpRoute garbage;
    garbage.mode = SHttpRoute::Mode::Garbage;
    garbage.body = "\x01\x02 this is not http at all\r\n\r\n";
    SHttpRoute reset;
    reset.mode = SHttpRoute::Mode::Drop;
    const SStatusCase cases[] = {
        {"200", ok, true, "hello", ""},
        {"404", notFound, false, "", "Not Found"},
        {"500", serverError, false, "", "Server internal error"},
        {"redirect not followed, and no answer", redirect, false, "", "status 302"},
        {"garbage", garbage, false, "", ""},
        {"reset", reset, false, "", ""},
    };
    // The redirect's target really exists, so a followed redirect would succeed with the body
    // "followed" and show up in the request count at the end.
    m_server.ServeBytes("/target", "followed");
    for (const SStatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.SetRoute("/r", c.route);
        // The query carries two marker values that the checks below search for in the error text.
        // True is expected for the failing cases too, since each request does go out.
        EXPECT_TRUE(Run(CJNHttpTaskParameter::Get, m_server.Url("/r?sign=SECRETSIGN&token=TOK")));
        EXPECT_EQ(Response().success, c.success);
        EXPECT_EQ(Response().body, QString::fromUtf8(c.body));
        EXPECT_EQ(Response().taskName, "t");
        EXPECT_EQ(Response().requestType, CJNHttpTaskParameter::Get);
        if (!c.success) {
            EXPECT_FALSE(Response().errorText.isEmpty());
            EXPECT_TRUE(Response().errorText.contains(QString::fromUtf8(c.errorPart))) << Response().errorText.toStdString();
        }
        // Error texts reach logs and lastError: never the query.
        EXPECT_FALSE(Response().errorText.contains("SECRETSIGN"));
        EXPECT_FALSE(Response().errorText.contains("TOK"));
    }
    // The redirect case must end at its 302, without a second request to the location it names.
    EXPECT_EQ(m_server.Requests("/target").size(), 0);
}

TEST_F(HttpExchangeTest, SilentServerTimesOutAndTheReplyIsAborted)
{
    SHttpRoute silent;
    silent.held = true;
    m_server.SetRoute("/silent", silent);
    // 300 ms replaces the helper's 10 seconds to keep the test short. The request was sent, so the
    // call returns true and the timeout shows only in the response.
    EXPECT_TRUE(Run(CJNHttpTaskParameter::Get, m_server.Url("/silent"), 300));
    EXPECT_FALSE(Response().success);
    EXPECT_EQ(Response().errorText, "Timed out with the server connection!");
    EXPECT_EQ(Response().taskName, "t");
}

// Limits not set on an exchange come from the settings as they stand when it is sent; a limit set
// on it wins over the setting.
TEST_F(HttpExchangeTest, LimitsNotSetComeFromTheSettingsAtEachExchange)
{
    // The destructor runs on every way out of the test, a failed assertion included, so the small
    // cap set below does not stay behind for later tests.
    struct SRestore
    {
        ~SRestore()
        {
            setSettingsValue("Web/MaxReplyBytes", QVariant());
        }
    } restore;
    // 2048 bytes lie between the two caps used here: too large for 1000, well within 4096.
    m_server.ServeBytes("/page", QByteArray(2048, 'p'));
    // Unlike Run, this sets no timeout and at most the reply cap, so the rest is left to the
    // settings. It still stores the task in m_task, because Response() reads from there.
    auto run = [this](const QString& path, qint64 replyCap) {
        m_task = std::make_unique<CJNHttpTaskParameter>();
        m_task->setTaskName(QStringLiteral("t"));
        m_task->setRequestType(CJNHttpTaskParameter::Get);
        m_task->setUrl(m_server.Url(path));
        CJNHTTPSynchronization exchange;
        if (replyCap > 0)
            exchange.setMaxReplyBytes(replyCap);
        exchange.setTask(m_task.get());
        return exchange.sendRequest();
    };
    setSettingsValue("Web/MaxReplyBytes", 1000);
    EXPECT_TRUE(run("/page", 0));
    EXPECT_FALSE(Response().success);
    EXPECT_EQ(Response().errorText, "The reply is larger than allowed");
    // The setting is still 1000 here, so the 2048 bytes can pass only if the exchange's own 4096
    // is the limit that counts.
    EXPECT_TRUE(run("/page", 4096));
    EXPECT_TRUE(Response().success) << "the exchange's own cap wins";
    EXPECT_EQ(Response().body.size(), 2048);
    setSettingsValue("Web/MaxReplyBytes", 4096);
    EXPECT_TRUE(run("/page", 0));
    EXPECT_TRUE(Response().success) << "a changed setting is seen by the next exchange";
}

TEST_F(HttpExchangeTest, DownloadThatGoesSilentTimesOutLeavingNoFile)
{
    SHttpRoute slow;
    slow.body = QByteArray(4000, 'x');
    slow.held = true;
    m_server.SetRoute("/slow.bin", slow);
    const QString dir = vantrel::test::MakeTempDir("dl");
    m_download = dir + "/slow.bin";
    EXPECT_TRUE(Run(CJNHttpTaskParameter::Download, m_server.Url("/slow.bin"), 300));
    EXPECT_EQ(Response().errorText, "Timed out with the server connection!");
    // Listing the whole folder, instead of asking for the destination alone, also catches a
    // temporary file left under another name.
    EXPECT_TRUE(QDir(dir).entryList(QDir::Files).isEmpty());
}

TEST_F(HttpExchangeTest, BodiesOverTheCapFail)
{
    m_server.ServeBytes("/big", QByteArray(5000, 'b'));
    // 5000 bytes against a cap of 1000. The body must be empty, not the first 1000 bytes, so that
    // a cut reply cannot be mistaken for a whole one.
    EXPECT_TRUE(Run(CJNHttpTaskParameter::Get, m_server.Url("/big"), 10000, 1000));
    EXPECT_FALSE(Response().success);
    EXPECT_TRUE(Response().body.isEmpty());
    const QString dir = vantrel::test::MakeTempDir("dl");
    m_download = dir + "/big.bin";
    EXPECT_TRUE(Run(CJNHttpTaskParameter::Download, m_server.Url("/big"), 10000, 1000));
    EXPECT_FALSE(Response().success);
    EXPECT_TRUE(QDir(dir).entryList(QDir::Files).isEmpty());
    // At the cap exactly, the body is whole.
    EXPECT_TRUE(Run(CJNHttpTaskParameter::Get, m_server.Url("/big"), 10000, 5000));
    EXPECT_TRUE(Response().success);
    // The cap is inclusive: 5000 bytes under a cap of 5000 pass.
    EXPECT_EQ(Response().body.size(), 5000);
}

// A peer on its own thread that answers one GET with an endless chunked body, written as fast as
// the connection takes it, until the client goes away (or a bound far past any cap is reached).
class EndlessChunkedPeer
{
public:
    // Binds to port 0 on the loopback address, so the system picks a free port, and getsockname
    // reads back which one. If any step fails, the port stays 0 and no thread starts; the test
    // checks Port() for this before it goes on.
    EndlessChunkedPeer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(m_listener, 1) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        // Started last, when the listener and port are set, because Serve uses the listener at
        // once.
        m_thread = std::thread([this] { Serve(); });
    }
    // The order matters. The shutdown wakes a thread still waiting in accept when no client ever
    // came; without it the join could wait forever. The descriptor is closed only after the join,
    // so its number cannot be given to something else while the thread still uses it. Destroying a
    // thread that was not joined would end the process.
    ~EndlessChunkedPeer()
    {
        if (m_listener >= 0)
            ::shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }
    int Port() const { return m_port; }
    // Counts the bytes of the chunks, their size lines included, but not the response head. It may
    // be read while the peer is still sending.
    qint64 Sent() const { return m_sent.load(); }

private:
    // Takes a single client, reads its request up to the blank line, then sends chunks until the
    // client closes, a wait runs out or the bound is reached.
    void Serve()
    {
        const int peer = ::accept(m_listener, nullptr, nullptr);
        if (peer < 0)
            return;
        // A client that neither reads nor closes ends the peer instead of holding the test.
        timeval wait{30, 0};
        ::setsockopt(peer, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));
        ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
        QByteArray request;
        char buffer[4096];
        // The request may arrive in several pieces, so the end mark is looked for in all that has
        // been gathered, not just in the last piece.
        while (!request.contains("\r\n\r\n")) {
            const ssize_t got = ::recv(peer, buffer, sizeof(buffer), 0);
            if (got <= 0)
                break;
            request.append(buffer, int(got));
        }
        // Chunked encoding announces no total length, so the client cannot refuse the reply from
        // its headers and has to count the bytes as they come.
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
        // The size line is hexadecimal: 100000 is 1048576, the same as 1 << 20, and the two must
        // stay equal or the framing breaks. No chunk of size zero is ever sent, so the body has no
        // end.
        const QByteArray chunk = "100000\r\n" + QByteArray(1 << 20, 'x') + "\r\n";
        // MSG_NOSIGNAL makes a send to a closed connection return an error. Without it SIGPIPE
        // would end the whole test process as soon as the client hangs up at its cap.
        bool open = ::send(peer, head.constData(), size_t(head.size()), MSG_NOSIGNAL) == head.size();
        // 4 GiB. The cast comes before the shift because the value does not fit into an int.
        const qint64 bound = qint64(4) << 30;
        while (open && m_sent.load() < bound) {
            const ssize_t put = ::send(peer, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL);
            open = put > 0;
            if (open)
                m_sent += put;
        }
        ::close(peer);
    }

    int m_listener = -1;
    int m_port = 0;
    // Written by the serving thread and read by the test's thread, hence atomic.
    std::atomic<qint64> m_sent{0};
    std::thread m_thread;
};

// The process's peak resident size since the last reset, in bytes; resetting sets it to the
// present size. -1 where the system does not say.
qint64 PeakResidentBytes(bool reset)
{
    // The file object lives only inside this block, so its buffered write reaches the system
    // before the status is read below.
    if (reset) {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
            return -1;
    }
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A line such as "VmHWM:     1234 kB" loses its first 6 characters and the blanks around it,
    // is split at the space into "1234" and "kB", and gives 1234 * 1024 = 1263616 bytes.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// A peer that never ends its body costs an exchange no more memory than its cap and a little
// buffering: the body is read as the cap counts it, not gathered by the toolkit ahead of it.
TEST_F(HttpExchangeTest, AnEndlessReplyIsRefusedAtTheCapWithinBoundedMemory)
{
    EndlessChunkedPeer peer;
    ASSERT_GT(peer.Port(), 0);
    // The reset comes just before the exchange, so that memory peaks of earlier tests do not hide
    // its growth. The figure is for the whole process, so the peer's own chunk of 1 MiB counts as
    // well.
    const qint64 start = PeakResidentBytes(true);
    // A skip returns from the test here; the peer's destructor then ends the thread that still
    // waits for a client.
    if (start < 0)
        GTEST_SKIP() << "the system does not report the peak resident size";
    const qint64 cap = qint64(8) << 20;
    // Ten minutes of timeout, so that the cap ends the exchange and not the clock, even on a slow
    // machine.
    EXPECT_TRUE(Run(CJNHttpTaskParameter::Get, QStringLiteral("http://127.0.0.1:%1/endless").arg(peer.Port()),
                    600000, cap));
    const qint64 grown = PeakResidentBytes(false) - start;
    EXPECT_FALSE(Response().success);
    EXPECT_EQ(Response().errorText, "The reply is larger than allowed");
    EXPECT_TRUE(Response().body.isEmpty());
    // The limit is 8 MiB of cap plus 40 MiB of allowance, 48 MiB in all. An exchange that let the
    // body pile up unread would grow with what the peer sends, which can reach gigabytes.
    EXPECT_LT(grown, cap + (qint64(40) << 20)) << "peak grew by " << grown / (1 << 20) << " MiB while the peer sent "
                                                << peer.Sent() / (1 << 20) << " MiB";
}

// A gzip stream of the bytes (window bits 31), or a zlib stream (15) for "deflate".
QByteArray Compressed(const QByteArray& data, int windowBits = 31)
{
    // Zeroed, so that zlib uses its own allocation functions.
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    // deflateBound gives the largest size the output can have, so the single deflate call with
    // Z_FINISH below has room to complete. The array is cut to the real size afterwards.
    QByteArray out(int(deflateBound(&z, uLong(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int ret = deflate(&z, Z_FINISH);
    out.resize(int(z.total_out));
    deflateEnd(&z);
    // Anything but a finished stream gives an empty array instead of a partial one.
    return ret == Z_STREAM_END ? out : QByteArray();
}

// The body is sent as given, with no check that it matches the encoding named. That lets a case
// announce gzip and send plain text.
SHttpRoute Encoded(const QByteArray& encoding, const QByteArray& body, int status = 200)
{
    SHttpRoute route;
    route.mode = SHttpRoute::Mode::Raw;
    route.status = status;
    route.extraHeaders = "Content-Encoding: " + encoding + "\r\n";
    route.body = body;
    return route;
}

// Compressed replies are inflated by the exchange, never past its cap, never far past the rule
// archives follow (a small reply of zeros may not become a disk's worth of file), and never
// taken for whole when their stream is damaged or cut short.
TEST_F(HttpExchangeTest, CompressedRepliesAreInflatedWithinTheCapAndTheRatio)
{
    // 16 bytes repeated 200 times make 3200, which is over the cap of 1000 used in two cases once
    // the page is inflated.
    const QByteArray page = QByteArray("{\"records\": []} ").repeated(200);
    const QByteArray zeros(64 << 20, '\0');
    const QByteArray bomb = Compressed(zeros);
    // Makes sure the input is a real bomb: 64 MiB from less than 200000 bytes is a ratio of more
    // than 335 to 1.
    ASSERT_LT(bomb.size(), 200000);
    const QByteArray gzipPage = Compressed(page);
    // A gzip stream may hold several members in a row. An exchange that stopped at the end of the
    // first would return only 1000 bytes and fail the comparison with the page.
    const QByteArray twoMembers = Compressed(page.left(1000)) + Compressed(page.mid(1000));
    // The cut short case loses its last 8 bytes, which in gzip hold the checksum and the length.
    // All of the page's data is still there, so only a check that the stream reached its end can
    // find the damage.
    struct SCase
    {
        const char* name;
        SHttpRoute route;
        int kind;
        qint64 cap; // 0: the settings' caps
        bool success;
        const char* errorPart;
    } cases[] = {
        {"gzip page", Encoded("gzip", gzipPage), CJNHttpTaskParameter::Get, 0, true, ""},
        {"deflate page", Encoded("deflate", Compressed(page, 15)), CJNHttpTaskParameter::Get, 0, true, ""},
        {"two gzip members", Encoded("gzip", twoMembers), CJNHttpTaskParameter::Get, 0, true, ""},
        {"gzip download", Encoded("gzip", gzipPage), CJNHttpTaskParameter::Download, 0, true, ""},
        {"bomb download", Encoded("gzip", bomb), CJNHttpTaskParameter::Download, 0, false, "far more than its size"},
        {"bomb page", Encoded("gzip", bomb), CJNHttpTaskParameter::Get, 0, false, "far more than its size"},
        {"over the cap", Encoded("gzip", gzipPage), CJNHttpTaskParameter::Get, 1000, false, "larger than allowed"},
        {"over the download cap", Encoded("gzip", gzipPage), CJNHttpTaskParameter::Download, 1000, false,
         "larger than allowed"},
        {"not compressed at all", Encoded("gzip", page), CJNHttpTaskParameter::Get, 0, false, "damaged"},
        {"cut short", Encoded("gzip", gzipPage.left(gzipPage.size() - 8)), CJNHttpTaskParameter::Download, 0,
         false, "damaged"},
        {"unknown encoding", Encoded("br", page), CJNHttpTaskParameter::Get, 0, false, "not supported"},
    };
    const QString dir = vantrel::test::MakeTempDir("gz");
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.SetRoute("/z", c.route);
        m_download = dir + "/z.bin";
        // Removes the file of the case before. Otherwise an old download could pass for a new one,
        // and the empty folder expected after a failure would not hold.
        QFile::remove(m_download);
        EXPECT_TRUE(Run(c.kind, m_server.Url("/z"), 10000, c.cap));
        EXPECT_EQ(Response().success, c.success) << Response().errorText.toStdString();
        EXPECT_TRUE(Response().errorText.contains(QString::fromUtf8(c.errorPart)))
            << Response().errorText.toStdString();
        if (c.success && c.kind == CJNHttpTaskParameter::Get)
            EXPECT_EQ(Response().body.toUtf8(), page);
        if (c.success && c.kind == CJNHttpTaskParameter::Download)
            EXPECT_EQ(ReadAll(m_download), page);
        if (!c.success) {
            EXPECT_TRUE(Response().body.isEmpty());
            EXPECT_TRUE(QDir(dir).entryList(QDir::Files).isEmpty());
        }
        // Qt is asked for no inflating of its own: the exchange names what it takes.
        const QList<vantrel::test::SHttpRequest> requests = m_server.Requests("/z");
        ASSERT_FALSE(requests.isEmpty());
        // All cases share one path and the server's list grows with them, so the last request is
        // the one of this case.
        EXPECT_EQ(requests.last().Header("accept-encoding"), QByteArray("gzip, deflate"));
    }
}

// Only a 2xx answer is a success: a redirect's page or an error page is never the file asked for.
TEST_F(HttpExchangeTest, DownloadsCountOnlyOnA2xxStatus)
{
    // Raw mode lets the 302 carry a page of its own, which is what must not end up saved as the
    // picture.
    SHttpRoute moved;
    moved.mode = SHttpRoute::Mode::Raw;
    moved.status = 302;
    moved.extraHeaders = "Location: /elsewhere\r\nContent-Type: text/html\r\n";
    moved.body = "<html><body>Moved <a href=\"/elsewhere\">here</a></body></html>";
    SHttpRoute noContent = moved;
    noContent.status = 204;
    noContent.extraHeaders.clear();
    noContent.body.clear();
    const QString dir = vantrel::test::MakeTempDir("dl");
    m_download = dir + "/cover.png";
    m_server.SetRoute("/moved", moved);
    EXPECT_TRUE(Run(CJNHttpTaskParameter::Download, m_server.Url("/moved")));
    EXPECT_FALSE(Response().success);
    EXPECT_TRUE(Response().errorText.contains("302")) << Response().errorText.toStdString();
    EXPECT_TRUE(QDir(dir).entryList(QDir::Files).isEmpty());
    m_server.SetRoute("/empty", noContent);
    EXPECT_TRUE(Run(CJNHttpTaskParameter::Download, m_server.Url("/empty")));
    EXPECT_TRUE(Response().success) << "a 2xx answer without a body is an empty file";
    // This also proves that the file exists, as ReadAll returns "<missing>" for one it cannot
    // open.
    EXPECT_EQ(ReadAll(m_download), QByteArray());
}

TEST_F(HttpExchangeTest, FormPostCarriesUtf8LengthAndHeadersInOrder)
{
    m_server.ServeBytes("/post", "ok");
    // The second text is one character but two bytes in UTF-8, so a length counted in characters
    // would give 1 and fail. The type is spelled out on the first pair only; the second takes it
    // from there.
    for (const auto& [text, length] : {std::pair<QString, QByteArray>{"abcdefg", "7"},
                                       {QString::fromUtf8("é"), "2"}}) {
        m_post = text;
        m_task.reset();
        // Without this the second round would also find the request of the first, and the check
        // for exactly one would fail.
        m_server.ResetCounts();
        auto task = std::make_unique<CJNHttpTaskParameter>();
        task->setTaskName("p");
        task->setRequestType(CJNHttpTaskParameter::FormPost);
        task->setUrl(m_server.Url("/post"));
        task->setPostData(text);
        task->addHeader("token", "abc");
        // The nameless header stands between two good ones, and both of those must still arrive.
        task->addHeader("", "ignored");
        task->addHeader("X-Second", "2");
        CJNHTTPSynchronization exchange;
        exchange.setTask(task.get());
        ASSERT_TRUE(exchange.sendRequest());
        EXPECT_TRUE(task->response()->success);
        const auto requests = m_server.Requests("/post");
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].Header("content-length"), length);
        EXPECT_EQ(requests[0].body, text.toUtf8());
        // The task never sets a content type; the exchange adds it for this kind.
        EXPECT_EQ(requests[0].Header("content-type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(requests[0].Header("token"), "abc");
        EXPECT_EQ(requests[0].Header("x-second"), "2");
    }
}

TEST_F(HttpExchangeTest, TasksThatCannotBeSentAreNotSent)
{
    // No name: nothing sent, response as created.
    auto task = std::make_unique<CJNHttpTaskParameter>();
    task->setRequestType(CJNHttpTaskParameter::Get);
    task->setUrl(m_server.Url("/x"));
    CJNHTTPSynchronization exchange;
    exchange.setTask(task.get());
    EXPECT_FALSE(exchange.sendRequest());
    EXPECT_TRUE(task->response()->taskName.isEmpty());
    // Download without destination, unknown kind: failed with an empty text.
    m_download.clear();
    EXPECT_FALSE(Run(CJNHttpTaskParameter::Download, m_server.Url("/x")));
    EXPECT_FALSE(Response().success);
    EXPECT_TRUE(Response().errorText.isEmpty());
    EXPECT_EQ(Response().taskName, "t");
    EXPECT_FALSE(Run(3, m_server.Url("/x")));
    EXPECT_TRUE(Response().errorText.isEmpty());
    // Only http(s): a reply's "file:///" cover must not copy a local file.
    const QString dir = vantrel::test::MakeTempDir("dl");
    const QString secret = dir + "/secret.txt";
    WriteAll(secret, "private");
    m_download = dir + "/copy.txt";
    // The file exists and a destination is set, so the scheme of the address is the only thing
    // left to refuse.
    EXPECT_FALSE(Run(CJNHttpTaskParameter::Download, QUrl::fromLocalFile(secret).toString()));
    EXPECT_FALSE(Response().success);
    EXPECT_FALSE(QFile::exists(m_download));
    EXPECT_FALSE(Run(CJNHttpTaskParameter::Get, "ftp://127.0.0.1/x"));
    // Counted over the whole test: the tasks above that did point at the server must not have
    // reached it either.
    EXPECT_EQ(m_server.TotalRequestCount(), 0);
}

TEST_F(HttpExchangeTest, DownloadReplacesTheDestinationThroughAFreshTemporaryFile)
{
    m_server.ServeBytes("/pack.zip", "new package");
    const QString dir = vantrel::test::MakeTempDir("dl");
    m_download = dir + "/pack.zip";
    WriteAll(m_download, "old");
    // A leftover temporary file of an earlier run must not turn the download into a no-op.
    WriteAll(dir + "/pack_temp.zip", "stale");
    EXPECT_TRUE(Run(CJNHttpTaskParameter::Download, m_server.Url("/pack.zip")));
    EXPECT_TRUE(Response().success);
    EXPECT_EQ(ReadAll(m_download), "new package");
    EXPECT_TRUE(Response().body.isEmpty());
    // Readable like any other file of the folder, not only by its owner as temporary files are.
    EXPECT_TRUE(QFileInfo(m_download).permissions().testFlag(QFileDevice::ReadOther));

    // Reset mid-download: the old destination stays, no temporary file is left.
    SHttpRoute truncated;
    truncated.mode = SHttpRoute::Mode::Truncate;
    // Long enough that part of the body can arrive before the connection breaks, though the exact
    // split does not matter to the checks.
    truncated.body = QByteArray(20000, 'z');
    m_server.SetRoute("/cut.zip", truncated);
    m_download = dir + "/cut.zip";
    WriteAll(m_download, "keep me");
    EXPECT_TRUE(Run(CJNHttpTaskParameter::Download, m_server.Url("/cut.zip")));
    EXPECT_FALSE(Response().success);
    EXPECT_EQ(ReadAll(m_download), "keep me");
    QStringList files = QDir(dir).entryList(QDir::Files);
    files.sort();
    // pack_temp.zip is the stale file planted above, which the download neither used nor removed.
    // A temporary file left by the broken download would appear as a fourth name.
    EXPECT_EQ(files, QStringList({"cut.zip", "pack.zip", "pack_temp.zip"}));
}

// The GUI thread's plain-http exchanges share one access manager. An exchange run from inside
// another's wait (a handler that runs again there) gets its own reply, and the outer one still
// waits for and gets its own.
TEST_F(HttpExchangeTest, ExchangeInsideAnothersWaitGetsItsOwnReply)
{
    SHttpRoute held;
    held.body = "outer body";
    held.held = true;
    m_server.SetRoute("/outer", held);
    m_server.ServeBytes("/inner", "inner body");
    // A task of its own, because Run would replace m_task while the outer exchange is still using
    // it.
    CJNHttpTaskParameter inner;
    inner.setTaskName(QStringLiteral("inner"));
    inner.setRequestType(CJNHttpTaskParameter::Get);
    inner.setUrl(m_server.Url("/inner"));
    bool innerRan = false;
    // Nothing runs events here before Run, so the timer fires inside the outer exchange's wait.
    // The outer reply is released only after the inner exchange has returned, which forces the two
    // to nest.
    QTimer::singleShot(50, [&] {
        CJNHTTPSynchronization exchange;
        exchange.setTask(&inner);
        innerRan = exchange.sendRequest();
        m_server.Release("/outer");
    });
    EXPECT_TRUE(Run(CJNHttpTaskParameter::Get, m_server.Url("/outer")));
    ASSERT_TRUE(innerRan);
    EXPECT_TRUE(inner.response()->success);
    EXPECT_EQ(inner.response()->body, "inner body");
    EXPECT_TRUE(Response().success) << Response().errorText.toStdString();
    EXPECT_EQ(Response().body, "outer body");
    // The inner exchange must not have made the outer one send its request again.
    EXPECT_EQ(m_server.RequestCount("/outer"), 1);
}

TEST_F(HttpExchangeTest, PutFileStreamsTheFileAsTheBody)
{
    QByteArray stored;
    SHttpRoute store;
    store.mode = SHttpRoute::Mode::Compute;
    // Keeps the body as the server received it, to be compared with the file byte for byte.
    store.compute = [&stored](const vantrel::test::SHttpRequest& request) {
        stored = request.body;
        return vantrel::test::SHttpReply{200, "stored", {}};
    };
    m_server.SetRoute("/bucket/a.m4a", store);
    const QString dir = vantrel::test::MakeTempDir("up");
    m_upload = dir + "/a.m4a";
    QByteArray content;
    // Steps of 7 run through all 256 byte values before repeating, so zero bytes and line ends are
    // among them and any handling of the file as text would show.
    for (int i = 0; i < 70000; ++i)
        content += char(i * 7);
    WriteAll(m_upload, content);
    EXPECT_TRUE(Run(CJNHttpTaskParameter::PutFile, m_server.Url("/bucket/a.m4a")));
    EXPECT_TRUE(Response().success);
    EXPECT_EQ(Response().body, "stored");
    const auto requests = m_server.Requests("/bucket/a.m4a");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(stored, content);
    // A missing file sends nothing.
    m_upload = dir + "/missing.m4a";
    EXPECT_FALSE(Run(CJNHttpTaskParameter::PutFile, m_server.Url("/bucket/a.m4a")));
    // Still the one request of the first upload.
    EXPECT_EQ(m_server.Requests("/bucket/a.m4a").size(), 1);
}

class HttpsExchangeTest : public HttpExchangeTest
{
protected:
    // Does not call the base SetUp, so m_server is not started here and these tests must use the
    // addresses of m_tls.
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(m_tls.Start(&error)) << error.toStdString();
        m_tls.ServeBytes("/secure", "secret body");
    }
    // Runs after a failed test too, so the test authority does not stay configured for the tests
    // that follow.
    void TearDown() override { setSettingsValue("Web/CaCertificatesFile", QString()); }
    HttpTestServer m_tls{true};
};

TEST_F(HttpsExchangeTest, TrustsTheTestAuthorityOnlyWhenConfigured)
{
    setSettingsValue("Web/CaCertificatesFile", QString());
    // The refused certificate counts as a failed exchange, not as a task that could not be sent,
    // so the call still returns true.
    EXPECT_TRUE(Run(CJNHttpTaskParameter::Get, m_tls.Url("/secure")));
    EXPECT_FALSE(Response().success);
    EXPECT_TRUE(Response().body.isEmpty());

    const QString ca = vantrel::test::MakeTempDir("ca") + "/ca.pem";
    WriteAll(ca, m_tls.CertificatePem());
    // Set between two exchanges of the same process: the second must pick up the new authority and
    // not be held back by the first one's failure.
    setSettingsValue("Web/CaCertificatesFile", ca);
    EXPECT_TRUE(Run(CJNHttpTaskParameter::Get, m_tls.Url("/secure")));
    EXPECT_TRUE(Response().success) << Response().errorText.toStdString();
    EXPECT_EQ(Response().body, "secret body");
}

} // namespace

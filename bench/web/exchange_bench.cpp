// The web services' exchange and reply parser against the plain Qt ways of doing the same, in the
// same program, over the tests' local HTTP server on 127.0.0.1:
//   - a small GET through the exchange against a plain QNetworkAccessManager GET (goal: the
//     exchange at 0.8 or more of the plain rate, counter "ratio");
//   - a 50 MB download to a file through the exchange against plain streaming of the reply into a
//     file (goal 0.9 or more; "rss_growth_mb" shows the memory stays flat in the size);
//   - a 31-material page through the material parser against QJsonDocument reading the same
//     fields (goal 0.5 or more).

#include "app/web/jn_http_parameter_output.h"
#include "app/web/jn_http_synchronization.h"
#include "app/web/jn_http_task_parameter.h"
#include "tests/support/http_test_server.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <memory>

namespace {

// Size of the "/big" body, 50 * 1,048,576 = 52,428,800 bytes. ExchangeRun derives its download
// limit from it, so a larger body raises the limit too.
constexpr int kBigBytes = 50 << 20;

struct SWorld
{
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<vantrel::test::HttpTestServer> server;
    QTemporaryDir dir;
    QString page;
};

// Builds the shared state on the first call and hands out the same object afterwards. The object
// is never deleted, so the application object outlives every benchmark. Each benchmark that uses
// the network calls this before it creates a manager or an exchange, because Qt's event loop needs
// the application to exist.
SWorld& World()
{
    static SWorld* w = [] {
        auto* s = new SWorld;
        // QCoreApplication keeps a reference to argc and the argv pointer for its whole life, so
        // these must be static and not locals of the lambda.
        static int argc = 1;
        static char name[] = "bench_web_exchange";
        static char* argv[] = {name, nullptr};
        s->app = std::make_unique<QCoreApplication>(argc, argv);
        s->server = std::make_unique<vantrel::test::HttpTestServer>();
        s->server->Start();
        s->server->ServeBytes("/small", QByteArray(2048, 's'));
        s->server->ServeBytes("/big", QByteArray(kBigBytes, 'b'));
        QJsonArray records;
        // Record 3, for example, has rcode "r3" and duration 3000. BM_ParserPage checks for
        // exactly 31 entries, so change both numbers together.
        for (int i = 0; i < 31; ++i) {
            records.append(QJsonObject{{"rcode", QString("r%1").arg(i)},
                                       {"effectName", QString("Effect %1").arg(i)},
                                       {"thumbnailUrl", QString("https://cdn.example/covers/c%1.png").arg(i)},
                                       {"packageUrl", QString("https://cdn.example/packages/p%1.zip").arg(i)},
                                       {"duration", 1000 * i}});
        }
        // BM_PlainPage walks this same nesting, data, result, records. The total of 310 is larger
        // than the 31 records in the page.
        s->page = QString::fromUtf8(
            QJsonDocument(QJsonObject{{"code", 1}, {"data", QJsonObject{{"result", QJsonObject{{"records", records},
                                                                                                 {"total", 310}}}}}})
                .toJson(QJsonDocument::Compact));
        return s;
    }();
    return *w;
}

// The process's peak resident size, which Linux gives in kilobytes. A peak never falls, so a
// difference of two readings shows only growth beyond the earlier peak.
long MaxRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One request with a new task and a new exchange, so their set-up is part of the measured time,
// while PlainRun reuses its caller's manager. The outcome is read as soon as execute() returns.
bool ExchangeRun(int kind, const QString& url, const QString& download)
{
    CJNHttpTaskParameter task;
    task.setTaskName("bench");
    task.setRequestType(kind);
    task.setUrl(url);
    task.setDownloadPath(download);
    CJNHTTPSynchronization exchange;
    // Twice the body, 104,857,600 bytes, so the "/big" download stays well below the limit.
    exchange.setMaxDownloadBytes(qint64(kBigBytes) * 2);
    exchange.setTask(&task);
    exchange.execute();
    return task.response()->success;
}

// One GET, waited for in a local event loop. With a file, each readyRead empties the reply into
// it, so the body doesn't pile up in memory; with a null file the body stays in the reply until
// the loop ends and is then dropped.
bool PlainRun(QNetworkAccessManager& manager, const QString& url, QFile* file)
{
    QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(url)));
    QEventLoop loop;
    if (file)
        QObject::connect(reply, &QNetworkReply::readyRead, [reply, file] { file->write(reply->readAll()); });
    // Connecting after get() misses nothing, since the reply reports its end from the event loop,
    // which only starts below.
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Takes what no readyRead handler has read: the tail of a download, or the whole body when
    // there is no file.
    const QByteArray rest = reply->readAll();
    if (file)
        file->write(rest);
    const bool ok = reply->error() == QNetworkReply::NoError;
    reply->deleteLater();
    return ok;
}

void BM_PlainGet(benchmark::State& state)
{
    SWorld& w = World();
    QNetworkAccessManager manager;
    for (auto _ : state) {
        if (!PlainRun(manager, w.server->Url("/small"), nullptr))
            state.SkipWithError("plain GET failed");
    }
    // kIsRate divides the count by the elapsed time, here wall time because of UseRealTime: 2,000
    // requests in 1 s give 2,000.
    state.counters["requests_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ExchangeGet(benchmark::State& state)
{
    SWorld& w = World();
    for (auto _ : state) {
        if (!ExchangeRun(CJNHttpTaskParameter::Get, w.server->Url("/small"), QString()))
            state.SkipWithError("exchange GET failed");
    }
    state.counters["requests_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PlainDownload(benchmark::State& state)
{
    SWorld& w = World();
    QNetworkAccessManager manager;
    for (auto _ : state) {
        // Reopened and truncated in each pass, so every download writes from an empty file;
        // closing it at the end of the pass is timed as well.
        QFile file(w.dir.path() + "/plain.bin");
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        if (!PlainRun(manager, w.server->Url("/big"), &file))
            state.SkipWithError("plain download failed");
    }
}

void BM_ExchangeDownload(benchmark::State& state)
{
    SWorld& w = World();
    // Read after World() has built the served 50 MB body, so that allocation isn't counted as
    // growth.
    const long before = MaxRssKb();
    for (auto _ : state) {
        if (!ExchangeRun(CJNHttpTaskParameter::Download, w.server->Url("/big"), w.dir.path() + "/exchange.bin"))
            state.SkipWithError("exchange download failed");
    }
    state.counters["rss_growth_mb"] = double(MaxRssKb() - before) / 1024.0;
}

void BM_PlainPage(benchmark::State& state)
{
    // Converted once outside the loop, as fromJson takes UTF-8 bytes while the parser is given the
    // QString.
    const QByteArray page = World().page.toUtf8();
    for (auto _ : state) {
        const QJsonArray records =
            QJsonDocument::fromJson(page).object()["data"].toObject()["result"].toObject()["records"].toArray();
        QStringList names;
        for (const QJsonValue record : records)
            names.append(record.toObject()["effectName"].toString());
        benchmark::DoNotOptimize(names);
    }
}

void BM_ParserPage(benchmark::State& state)
{
    SWorld& w = World();
    SJNEffectRequest request;
    request.type = 2;
    request.category = 2;
    for (auto _ : state) {
        // A new parser for each pass, so no pass depends on the results of the one before.
        HTTP::CJNHTTPGetEffectInfoOutput parser;
        parser.setPackageSuffix(".zip");
        if (!parser.parseEffectResponse(w.page, request) || parser.getEffectList().size() != 31)
            state.SkipWithError("the page did not parse");
    }
}

} // namespace

// Each pair runs the plain way first; compare the reported times (real time) of the two lines.
BENCHMARK(BM_PlainGet)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ExchangeGet)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);
// Five fixed passes move 250 MB in total, instead of letting the library choose a count.
BENCHMARK(BM_PlainDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ExchangeDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
// The page pair does no I/O and waits for nothing, so the default CPU time is enough.
BENCHMARK(BM_PlainPage)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_ParserPage)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

/*
 * Plays four web services as routes on the test HTTP server, each computing its reply when a
 * request arrives. The policy names the storage address, an upload lands there, a created task
 * gets an id, and polling with that id brings its sentences. The last three handlers use the
 * object's own counters and scripts, so it must live as long as the server may call them.
 */
#include "tests/support/speech_service_double.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QSettings>

#include "tests/support/test_environment.h"

namespace vantrel::test {

namespace {
const char* const kKeyId = "STS.testkey";
const char* const kKeySecret = "sts-secret-value";
const char* const kToken = "sts-security-token";

// Syncs at once so that other QSettings objects read the new value. SetUpTestHome must have run
// before, or the write lands in the real user's settings.
void SetSetting(const QString& key, const QVariant& value)
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Orlan"), QStringLiteral("Vantrel"));
    settings.setValue(key, value);
    settings.sync();
}
} // namespace

SpeechServiceDouble::SpeechServiceDouble(HttpTestServer& server, int pollIntervalMs)
{
    SetSetting("Web/ServiceUrl", server.Url("/svc/"));
    SetSetting("Web/SpeechPollIntervalMs", pollIntervalMs);
    const QString storage = server.Url("/oss/");
    const QString host = server.Url("/pub/");

    SHttpRoute policy;
    policy.mode = SHttpRoute::Mode::Compute;
    // Captures copies, because both locals are gone by the time a request comes in.
    policy.compute = [storage, host](const SHttpRequest&) {
        QJsonObject params{{"stsAccessKeyId", kKeyId}, {"stsAccessKeySecret", kKeySecret}, {"stsSecurityToken", kToken}};
        QJsonObject result{{"host", host}, {"endpoint", storage}, {"bucket", "bucket1"}, {"audioPrefix", "audio/"},
                           {"params", params}};
        return SHttpReply{200, QJsonDocument(QJsonObject{{"result", result}}).toJson(QJsonDocument::Compact), {}};
    };
    server.SetRoute("/svc/upload-svc/getUploadPolicy", policy);

    SHttpRoute store;
    store.mode = SHttpRoute::Mode::Compute;
    store.compute = [this](const SHttpRequest& request) {
        // Read at each request, so a test can flip the switch midway; these refusals don't count
        // as bad signatures.
        if (request.method != "PUT" || m_refuseUploads)
            return SHttpReply{403, "refused", {}};
        // "/oss/<bucket>/<key>", signed over "/<bucket>/<key>".
        const QByteArray resource = QByteArray::fromPercentEncoding(request.path.mid(4).toLatin1());
        // The empty second line is the place of Content-MD5, so a signature that covers such a
        // value doesn't match.
        QByteArray canonical = "PUT\n\n" + request.Header("content-type") + '\n' + request.Header("date") + '\n';
        canonical += "x-oss-security-token:" + request.Header("x-oss-security-token") + '\n';
        canonical += resource;
        const QByteArray expected =
            "OSS " + QByteArray(kKeyId) + ':' +
            QMessageAuthenticationCode::hash(canonical, kKeySecret, QCryptographicHash::Sha1).toBase64();
        if (request.Header("authorization") != expected) {
            ++m_badSignatures;
            return SHttpReply{403, "bad signature", {}};
        }
        // The key is what follows the bucket: in "/bucket1/audio/a.wav" the second slash is at 8,
        // so "audio/a.wav" is stored. A repeated key replaces the earlier bytes.
        m_stored.insert(QString::fromUtf8(resource.mid(resource.indexOf('/', 1) + 1)), request.body);
        return SHttpReply{200, {}, {}};
    };
    server.SetRoute("/oss/*", store);

    SHttpRoute create;
    create.mode = SHttpRoute::Mode::Compute;
    create.compute = [this](const SHttpRequest& request) {
        m_taskUrls.append(request.FormItem("url"));
        // Counted after the append, so the first task is "task-0", index 0 in SetSentences.
        const QString id = QStringLiteral("task-%1").arg(m_taskUrls.size() - 1);
        return SHttpReply{200, QJsonDocument(QJsonObject{{"result", QJsonObject{{"taskId", id}}}}).toJson(), {}};
    };
    server.SetRoute("/svc/audio2subtitle/url", create);

    SHttpRoute results;
    results.mode = SHttpRoute::Mode::Compute;
    results.compute = [this](const SHttpRequest& request) {
        ++m_resultRequests;
        m_lastAudioInfo = request.QueryItem("audioInfo");
        // The count covers the requests of all tasks: with m_notReady at 2, requests 1 and 2 get
        // null and request 3 gets sentences.
        if (m_neverReady || m_resultRequests <= m_notReady)
            return SHttpReply{200, R"({"result":{"result":null}})", {}};
        QJsonArray sentences;
        const QJsonArray tasks = QJsonDocument::fromJson(m_lastAudioInfo.toUtf8()).object().value("audioTasks").toArray();
        for (const QJsonValue task : tasks) {
            const QString id = task.toObject().value("taskId").toString();
            // Skips "task-", so "task-12" gives 12; a task without a script adds no sentences.
            const int index = id.mid(5).toInt();
            for (const SScriptedSentence& s : m_sentences.value(index)) {
                sentences.append(QJsonObject{{"bg", QString::number(s.begin)},
                                             {"ed", QString::number(s.end)},
                                             {"onebest", s.text},
                                             {"taskId", id}});
            }
        }
        // The sentences travel as JSON text inside a JSON string, so the reader parses twice.
        const QString inner = QString::fromUtf8(QJsonDocument(sentences).toJson(QJsonDocument::Compact));
        return SHttpReply{200, QJsonDocument(QJsonObject{{"result", QJsonObject{{"result", inner}}}}).toJson(), {}};
    };
    server.SetRoute("/svc/audio2subtitle/multiSegmentAudio", results);
}

SpeechServiceDouble::~SpeechServiceDouble()
{
    PointWebServicesAtNothing();
    SetSetting("Web/SpeechPollIntervalMs", QVariant());
}

} // namespace vantrel::test

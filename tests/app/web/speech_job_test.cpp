// The speech-caption job end to end against the local server playing the upload-policy, storage
// and speech services, with the real file convertor extracting the audio.

#include "app/model/jn_app_utils.h"
#include "app/web/jn_oss_uploader.h"
#include "app/web/jn_voice_identify_helper.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/media_probe.h"
#include "tests/support/speech_service_double.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace vantrel::test;

namespace {

// Runs the whole caption job against a local server: audio is extracted from generated clips,
// uploaded, turned into tasks and polled until sentences arrive. The fixture starts the server and
// attaches the service double before a job runs, and Param describes each clip. A finished run is
// reported by a signal, so tests attach a spy before convertFile and then wait on it. Other tests
// cover refused uploads, cancelling, odd replies and the uploader by itself.
QString VideoWithSound()
{
    return RequiredMediaFixture({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-f", "lavfi", "-i",
                                 "sine=frequency=440:sample_rate=44100", "-t", "2", "-c:v", "libx264", "-preset",
                                 "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"},
                                "speech_video_sound.mp4");
}

QString AudioFile()
{
    return RequiredMediaFixture({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000", "-t", "1.5", "-c:a",
                                 "pcm_s16le"},
                                "speech_tone.wav");
}

// A single frame with no audio stream, for the path where nothing can be extracted.
QString SilentPicture()
{
    return RequiredMediaFixture({"-f", "lavfi", "-i", "color=c=red:s=64x48", "-frames:v", "1"}, "speech_picture.png");
}

class SpeechJobTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Start());
        m_service = std::make_unique<SpeechServiceDouble>(m_server);
        // The uploader is one instance shared by the tests, so it could still hold the policy of
        // an earlier test's server.
        CJNOssUploader::instance()->resetPolicy();
    }
    // An outPoint of 0 stands for trimOut. The scaled value is speed times out point, so 2.0 and
    // 3000000000 give 6000000000.
    CJNVoiceParam* Param(const QString& path, const QUuid& id, int64_t trimOut, double speed = 1.0,
                         int64_t outPoint = 0)
    {
        // Owned by the fixture, so the parameters outlive the job, which is local to each test.
        auto* p = new CJNVoiceParam(&m_owner);
        p->filePath = path;
        p->clipId = id;
        p->trimIn = 0;
        p->trimOut = trimOut;
        p->speed = speed;
        p->scaledOutPoint = int64_t(speed * double(outPoint ? outPoint : trimOut));
        return p;
    }
    QObject m_owner;
    HttpTestServer m_server;
    // Declared after the server it refers to, so it is destroyed first.
    std::unique_ptr<SpeechServiceDouble> m_service;
};

TEST_F(SpeechJobTest, ClipsBecomeSentencesThroughUploadTasksAndPolls)
{
    const QUuid video = QUuid::createUuid();
    const QUuid audio = QUuid::createUuid();
    // Two polls find the result unready and the third delivers it, hence the three result requests
    // expected below.
    m_service->SetNotReadyCount(2);
    m_service->SetSentences(0, {{1000, 2500, "first"}, {3000, 4000, "second"}});
    m_service->SetSentences(1, {{0, 500, "tone"}});
    CJNVoiceIdentifyHelper job(123456789);
    // The trims match the clips' 2 and 1.5 seconds in microseconds. The silent picture must drop
    // out without failing the run, leaving two uploads and two results.
    job.segments = {Param(VideoWithSound(), video, 2000000, 2.0, 3000000000LL), Param(AudioFile(), audio, 1500000),
                    Param(SilentPicture(), QUuid::createUuid(), 1000000)};
    QSignalSpy finished(&job, &CJNVoiceIdentifyHelper::signalIdentifyFinish);
    ASSERT_TRUE(job.convertFile());
    ASSERT_TRUE(finished.wait(60000));
    ASSERT_EQ(finished.size(), 1);
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    EXPECT_EQ(m_service->BadSignatures(), 0);
    EXPECT_EQ(m_service->ResultRequests(), 3);

    // Two uploads, each one AAC stream and nothing else.
    const auto stored = m_service->Stored();
    ASSERT_EQ(stored.size(), 2);
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        EXPECT_TRUE(it.key().startsWith("audio/")) << it.key().toStdString();
        // The stored bytes go back to a file of their own so that ffprobe can read them.
        const QString copy = MakeTempDir("stored") + "/a.m4a";
        ASSERT_TRUE(WriteFileBytes(copy, it.value()));
        const QJsonObject probe = ProbeStreamsAndFormat(copy, 20000);
        const QJsonArray streams = probe.value("streams").toArray();
        ASSERT_EQ(streams.size(), 1);
        EXPECT_EQ(streams[0].toObject().value("codec_name").toString(), "aac");
    }
    // The task addresses are the public addresses of the stored objects.
    for (const QString& url : m_service->CreatedTaskUrls())
        EXPECT_TRUE(url.startsWith(m_server.Url("/pub/audio/"))) << url.toStdString();

    // "outPoint" keeps 64 bits; the duration is the job's.
    const QJsonObject info = QJsonDocument::fromJson(m_service->LastAudioInfo().toUtf8()).object();
    EXPECT_EQ(info.value("totalDuration").toVariant().toLongLong(), 123456789LL);
    // 6000000000 is above the 32-bit limit of 4294967295, so a narrowed value could not match. Any
    // task may carry it, because the order of the tasks is not fixed.
    bool sawLongOutPoint = false;
    for (const QJsonValue task : info.value("audioTasks").toArray())
        sawLongOutPoint |= task.toObject().value("outPoint").toVariant().toLongLong() == 6000000000LL;
    EXPECT_TRUE(sawLongOutPoint);

    // Sentences by clip, in reply order (the tasks' order follows the extraction order).
    ASSERT_EQ(job.results.size(), 2);
    // Sentences are set by task number, and either clip may become task 0, so the longest list is
    // looked for instead of one under a given clip id.
    int firstClipSentences = 0;
    for (const auto& list : job.results)
        firstClipSentences = std::max(firstClipSentences, int(list.size()));
    EXPECT_EQ(firstClipSentences, 2);
    for (const auto& list : job.results) {
        if (list.size() == 2) {
            EXPECT_EQ(list[0]->text, "first");
            EXPECT_EQ(list[0]->begin, 1000);
            EXPECT_EQ(list[0]->end, 2500);
            EXPECT_EQ(list[1]->text, "second");
        }
    }
    // The extracted files go with the run.
    EXPECT_TRUE(QDir(recordFileDir()).entryList({"*.m4a"}, QDir::Files).isEmpty());
}

TEST_F(SpeechJobTest, FilesWithoutSoundStartNoRun)
{
    CJNVoiceIdentifyHelper job(0);
    job.segments = {Param(SilentPicture(), QUuid::createUuid(), 1000000)};
    // The refusal comes straight from the return value, so there is no signal to wait for.
    EXPECT_FALSE(job.convertFile());
    EXPECT_FALSE(job.isRunning());
}

TEST_F(SpeechJobTest, FailedUploadsEndTheRunWithoutPolling)
{
    m_service->SetRefuseUploads(true);
    CJNVoiceIdentifyHelper job(0);
    job.segments = {Param(AudioFile(), QUuid::createUuid(), 1500000)};
    QSignalSpy finished(&job, &CJNVoiceIdentifyHelper::signalIdentifyFinish);
    ASSERT_TRUE(job.convertFile());
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    // Without a stored object there is no task to ask about, so the run must end before the first
    // result request.
    EXPECT_EQ(m_service->ResultRequests(), 0);
}

TEST_F(SpeechJobTest, CancelWhilePollingEndsWithoutASignal)
{
    m_service->SetNeverReady(true);
    CJNVoiceIdentifyHelper job(0);
    job.segments = {Param(AudioFile(), QUuid::createUuid(), 1500000)};
    QSignalSpy finished(&job, &CJNVoiceIdentifyHelper::signalIdentifyFinish);
    ASSERT_TRUE(job.convertFile());
    // Waiting for a second request shows that the job is repeating its polls when it is cancelled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_service->ResultRequests() >= 2; }, 60000));
    job.cancelIdentify();
    const int requests = m_service->ResultRequests();
    QTest::qWait(200);
    // One request may already be on its way at the moment of cancelling; a second one would mean
    // that polling went on.
    EXPECT_LE(m_service->ResultRequests(), requests + 1);
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_TRUE(job.results.isEmpty());
}

TEST_F(SpeechJobTest, ResultRepliesOfEveryShape)
{
    CJNVoiceIdentifyHelper job(0);
    EXPECT_FALSE(job.parseResults("not json"));
    EXPECT_FALSE(job.parseResults(R"({"a":1})"));
    // Attached after the two rejected replies, so the count of one below belongs to the array
    // reply alone.
    QSignalSpy finished(&job, &CJNVoiceIdentifyHelper::signalIdentifyFinish);
    // An entry with an unknown task id is skipped, but the array itself is valid, so the call
    // succeeds and the job still signals its end.
    EXPECT_TRUE(job.parseResults(R"([{"bg":5,"ed":"12abc","onebest":"x","taskId":"unknown"}])"));
    EXPECT_TRUE(job.results.isEmpty());
    EXPECT_EQ(finished.size(), 1);
    EXPECT_TRUE(job.buildAudioInfo().isEmpty());
}

TEST_F(SpeechJobTest, SpeechSdkMissingMeansLoginFalseLogged)
{
    // Capturing starts before the login so that its log line is caught.
    CapturedStderr captured;
    CJNVoiceIdentifyHelper job(0);
    EXPECT_FALSE(job.loginSpeechService());
    EXPECT_TRUE(captured.Take().contains("MSPLogin failed"));
}

TEST(OssUploaderTest, PolicyRepliesThatAreNotJsonKeepTheValuesAndLogsHoldNoCredentials)
{
    HttpTestServer server;
    ASSERT_TRUE(server.Start());
    SpeechServiceDouble service(server);
    // Set up before the first upload, so the log checked at the end covers both.
    CapturedStderr captured;
    CJNOssUploader* uploader = CJNOssUploader::instance();
    uploader->resetPolicy();
    const QString file = AudioFile();
    EXPECT_TRUE(uploader->putObject(file.toStdString(), "one.m4a"));
    EXPECT_EQ(uploader->host(), server.Url("/pub/").toStdString());
    // From here the policy address answers with HTML, while the storage part of the double keeps
    // working.
    server.ServeBytes("/svc/upload-svc/getUploadPolicy", "<html>not json</html>");
    uploader->resetPolicy();
    // The policy is reset but the new reply cannot be parsed, so this upload succeeds only on the
    // values kept from the first.
    EXPECT_TRUE(uploader->putObject(file.toStdString(), "two.m4a"));
    EXPECT_EQ(uploader->audioPrefix(), "audio/");
    EXPECT_EQ(service.Stored().size(), 2);
    const QByteArray log = captured.Take();
    EXPECT_FALSE(log.contains("sts-secret-value")) << log.toStdString();
    EXPECT_FALSE(log.contains("sts-security-token"));
    // Both parts bring a slash at the joint, and just one may remain.
    EXPECT_EQ(CJNOssUploader::joinUrl("http://h/", "/upload-svc/x"), "http://h/upload-svc/x");
}

} // namespace

// Speech captions on the timeline, end to end: the clips' audio goes through the real convertor to
// the local server playing the upload-policy, storage and speech services, and the sentences come
// back as captions on one new track in one undo step.

#include "tests/app/timeline/cmd_fixture.h"
#include "tests/support/http_test_server.h"
#include "tests/support/speech_service_double.h"

#include "app/model/jn_track.h"
#include "app/web/jn_oss_uploader.h"
#include "app/widgets/common/jn_reminder_widget.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>

#include <gtest/gtest.h>

namespace {

using namespace vantrel::test;

// Two seconds of a steady tone, as long as the audio clip that SetUp cuts from it, so that clip
// covers the whole file.
QString Tone()
{
    return RequiredMediaFixture({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000", "-t", "2", "-c:a",
                                 "pcm_s16le"},
                                QStringLiteral("speech_timeline_tone.wav"));
}

// Each test starts with two clips that have sound, a video clip on the main track and a tone on an
// audio track. One request therefore makes two recognition tasks, and the service double is told
// what to answer by task number: 0 and 1 for the first request, 2 and 3 for the next.
class SpeechCaptionsTest : public cmdtest::CommandsTest
{
protected:
    void SetUp() override
    {
        cmdtest::CommandsTest::SetUp();
        ASSERT_TRUE(m_server.Start());
        m_service = std::make_unique<SpeechServiceDouble>(m_server, 10);
        // The uploader is shared through instance(), so an upload policy fetched in an earlier
        // test must not carry over to the server started here.
        CJNOssUploader::instance()->resetPolicy();
        ASSERT_NE(Main()->addClip(cmdtest::VideoWithSound(), 0, 0, 2 * kSecond), nullptr);
        CJNAudioTrack* sound = timeline->appendAudioTrack();
        ASSERT_NE(sound, nullptr);
        ASSERT_NE(sound->addClip(Tone(), 0, 0, 2 * kSecond), nullptr);
        // The first two result requests are answered as not ready, which makes every request that
        // gets that far go through the polling loop.
        m_service->SetNotReadyCount(2);
        LoadRows();
    }
    void TearDown() override
    {
        // The double works on m_server, so it goes first, while the server and the base fixture
        // are still there.
        m_service.reset();
        cmdtest::CommandsTest::TearDown();
    }
    // The video tracks that hold recognised captions.
    QList<CJNVideoTrack*> CaptionTracks() const
    {
        QList<CJNVideoTrack*> tracks;
        // Starts at 1, so track 0 is never counted, whatever it holds.
        for (int64_t i = 1; i < timeline->videoTrackCount(); ++i) {
            CJNVideoTrack* track = timeline->getVideoTrackByIndex(uint32_t(i));
            // The key is matched letter for letter and has to stay the same as the one the caption
            // code puts on its track.
            if (track->getAttachment(QStringLiteral("identiftyCaption")) == QLatin1String("true"))
                tracks.append(track);
        }
        return tracks;
    }
    // Reads the labels of the toasts that exist under the widget at this moment, so the tests call
    // it inside the step, right after the request returns.
    QStringList Toasts() const
    {
        QStringList texts;
        for (CJNReminderWidget* toast : widget->findChildren<CJNReminderWidget*>())
            for (QLabel* label : toast->findChildren<QLabel*>())
                texts.append(label->text());
        return texts;
    }
    HttpTestServer m_server;
    std::unique_ptr<SpeechServiceDouble> m_service;
};

TEST_F(SpeechCaptionsTest, SentencesBecomeCaptionsInOneUndoStep)
{
    m_service->SetSentences(0, {{1000, 2500, "first"}, {3000, 4000, "second"}});
    // The second entry has no text and no length and must give no caption, so the four sentences
    // of both tasks make three captions.
    m_service->SetSentences(1, {{200, 1700, "tone"}, {1900, 1900, ""}});
    QList<QList<QPointer<CJNTrackCaption>>> updates;
    QObject::connect(widget.get(), &CJNTimeLineWidget::signalVoiceIdentifyCaptionUpdated,
                     [&](QList<QPointer<CJNTrackCaption>> captions) { updates.append(captions); });
    QStringList toasts;
    QMap<QString, QPair<int64_t, int64_t>> spans;
    ExpectStep("add identifyCaption", [&] {
        // The call returns only when the request has ended, with events handled meanwhile, so the
        // toasts and the signal's captions can be read on the next lines.
        widget->onIdentifyCaption(false);
        toasts = Toasts();
        // Undo and redo make the wrappers anew: the captions are read before the step is walked.
        for (const auto& caption : updates.value(0)) {
            if (caption)
                spans.insert(caption->getText(), {caption->getInPoint(), caption->getDuration()});
        }
    });
    EXPECT_TRUE(toasts.contains(QStringLiteral("Caption recognition generated successfully!"))) << toasts.join('|').toStdString();
    ASSERT_EQ(updates.size(), 1);
    EXPECT_EQ(updates.first().size(), 3);
    ASSERT_EQ(spans.size(), 3);
    // The service counts in milliseconds and the timeline in microseconds: 1000 to 2500 ms becomes
    // in-point 1000000 and duration (2500 - 1000) * 1000 = 1500000. The end lies past the
    // two-second clip and is not cut to it.
    EXPECT_EQ(spans.value("first"), qMakePair(int64_t(1000000), int64_t(1500000)));
    EXPECT_EQ(spans.value("second"), qMakePair(int64_t(3000000), int64_t(1000000)));
    EXPECT_EQ(spans.value("tone"), qMakePair(int64_t(200000), int64_t(1500000)));
    ASSERT_EQ(CaptionTracks().size(), 1);
    CJNVideoTrack* track = CaptionTracks().first();
    // "tone" (200 to 1700 ms) and "first" (1000 to 2500 ms) overlap in time, yet all the captions
    // share the one new track.
    ASSERT_EQ(track->clipCount(), 3);
    for (int32_t i = 0; i < track->clipCount(); ++i)
        EXPECT_FALSE(track->getClipByIndex(i)->getAttachment("attachedClipId").isEmpty());
    EXPECT_EQ(Main()->getClipByIndex(0)->getAttachment("captionIdentifyClip"), "true");
    EXPECT_EQ(m_service->BadSignatures(), 0);
    // Two not-ready answers and then the one that brings the sentences. A single result request
    // serves both clips, else there would be more than three.
    EXPECT_EQ(m_service->ResultRequests(), 3);

    // A request that clears the earlier captions replaces them (the service numbers its tasks on).
    m_service->SetSentences(2, {{1000, 2500, "again"}});
    m_service->SetSentences(3, {});
    ExpectStep("add identifyCaption", [&] { widget->onIdentifyCaption(true); });
    ASSERT_EQ(CaptionTracks().size(), 1);
    // Only "again" is left; had the three earlier captions stayed, there would be more captions
    // here or a second caption track.
    EXPECT_EQ(CaptionTracks().first()->clipCount(), 1);
}

TEST_F(SpeechCaptionsTest, AFailedRequestToReplaceKeepsTheEarlierCaptions)
{
    m_service->SetSentences(0, {{1000, 2500, "kept"}});
    m_service->SetSentences(1, {});
    ExpectStep("add identifyCaption", [&] { widget->onIdentifyCaption(false); });
    ASSERT_EQ(CaptionTracks().size(), 1);
    // Recognised, but nothing said: the request that would have replaced them changes nothing.
    m_service->SetSentences(2, {});
    m_service->SetSentences(3, {});
    // A null name stands for no undo step. The earlier captions may be cleared only once there are
    // new ones to put in their place.
    ExpectStep(nullptr, [&] { widget->onIdentifyCaption(true); });
    ASSERT_EQ(CaptionTracks().size(), 1);
    EXPECT_EQ(CaptionTracks().first()->clipCount(), 1);
    // Nor does one the storage refuses.
    m_service->SetRefuseUploads(true);
    ExpectStep(nullptr, [&] { widget->onIdentifyCaption(true); });
    EXPECT_EQ(CaptionTracks().size(), 1);
}

TEST_F(SpeechCaptionsTest, CancelWhilePollingMakesNothing)
{
    m_service->SetNeverReady(true);
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        // Waits for the first result request, so that the cancel arrives during polling and not
        // during conversion or upload. The timer can fire because events are handled while
        // onIdentifyCaption runs.
        if (m_service->ResultRequests() >= 1) {
            cancel.stop();
            widget->onCancelIdentifyCaption();
        }
    });
    cancel.start(10);
    ExpectStep(nullptr, [&] { widget->onIdentifyCaption(false); });
    EXPECT_TRUE(CaptionTracks().isEmpty());
}

TEST_F(SpeechCaptionsTest, FailuresEndTheRequestWithAToast)
{
    // Uploads refused: nothing to recognise.
    m_service->SetRefuseUploads(true);
    QStringList toasts;
    ExpectStep(nullptr, [&] {
        widget->onIdentifyCaption(false);
        toasts = Toasts();
    });
    EXPECT_TRUE(toasts.contains(QStringLiteral("Fail to identify captions, please retry!"))) << toasts.join('|').toStdString();
    // Uploads must work again for the next request to reach recognition. No sentences were set for
    // its tasks, so it ends with the other message.
    m_service->SetRefuseUploads(false);
    // Recognised, but no sentence.
    ExpectStep(nullptr, [&] {
        widget->onIdentifyCaption(false);
        toasts = Toasts();
    });
    EXPECT_TRUE(toasts.contains(QStringLiteral("Caption not recognized!"))) << toasts.join('|').toStdString();
    EXPECT_TRUE(CaptionTracks().isEmpty());
}

// Each clip tells the service where its sound sits: the timeline in-point, the timeline out-point
// times the clip's speed, and the speed.
TEST_F(SpeechCaptionsTest, EachClipSendsItsPlacementAndSpeed)
{
    CJNClip* fast = Main()->getClipByIndex(0);
    ASSERT_NE(fast, nullptr);
    // At double speed the two seconds of source play in one, which moves the out-point to kSecond.
    fast->changeSpeed(2.0, true);
    ASSERT_EQ(fast->getInPoint(), 0);
    ASSERT_EQ(fast->getOutPoint(), kSecond);
    LoadRows();
    ExpectStep(nullptr, [&] { widget->onIdentifyCaption(false); });
    const QJsonObject info = QJsonDocument::fromJson(m_service->LastAudioInfo().toUtf8()).object();
    const QJsonArray tasks = info.value(QStringLiteral("audioTasks")).toArray();
    ASSERT_EQ(tasks.size(), 2) << m_service->LastAudioInfo().toStdString();
    // Keyed by speed so that the order of the tasks does not matter; this works because the two
    // clips differ in speed.
    QMap<double, QPair<qint64, qint64>> bySpeed;
    for (const QJsonValue& task : tasks) {
        const QJsonObject t = task.toObject();
        bySpeed.insert(t.value(QStringLiteral("speed")).toDouble(),
                       {t.value(QStringLiteral("inPoint")).toVariant().toLongLong(),
                        t.value(QStringLiteral("outPoint")).toVariant().toLongLong()});
    }
    ASSERT_TRUE(bySpeed.contains(2.0));
    // The out-point of 1 s times speed 2 gives 2 s, the same figure as the sound clip's 2 s times
    // 1, so only the speed tells the two tasks apart.
    EXPECT_EQ(bySpeed.value(2.0), qMakePair(qint64(0), qint64(2 * kSecond))) << "the sped-up video clip";
    ASSERT_TRUE(bySpeed.contains(1.0));
    EXPECT_EQ(bySpeed.value(1.0), qMakePair(qint64(0), qint64(2 * kSecond))) << "the sound clip";
}

TEST_F(SpeechCaptionsTest, ASixthVideoRowIsRefused)
{
    // Fills the video rows up to the limit, so the track the captions need would be one too many.
    for (int i = 0; i < CJNTimelineWidgetManager::MaxVideoRows; ++i)
        ASSERT_NE(AddCaption(AddVideoTrack(), 0, kSecond, QStringLiteral("row")), nullptr);
    LoadRows();
    // There has to be a sentence to place, or the request would end as not recognised before the
    // row limit mattered.
    m_service->SetSentences(0, {{0, 1000, "words"}});
    QStringList toasts;
    ExpectStep(nullptr, [&] {
        widget->onIdentifyCaption(false);
        toasts = Toasts();
    });
    EXPECT_TRUE(CaptionTracks().isEmpty());
    EXPECT_TRUE(toasts.contains(QStringLiteral("There are already 5 video tracks"))) << toasts.join('|').toStdString();
}

} // namespace

// The export dialog on the engine manager's main timeline (a generated 2 s clip on the main track),
// with a stand-in for the main edit window that forwards the engine's compile progress and outcome
// to it. Exports are read back with ffprobe; the estimate is checked against the export bit-rate
// rule over every step, and the file's x264 settings record against the chosen rate.

#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/shell/jn_export_dialog.h"
#include "app/widgets/common/jn_path_line_edit.h"
#include "app/widgets/jn_slider.h"
#include "engine/output/nv_export_bitrate.h"
#include "engine/streaming/nv_streaming_context.h"
#include "engine/streaming/nv_streaming_context_callback.h"
#include "tests/app/model/model_test_support.h"
#include "tests/app/widgets/widgets_test_support.h"
#include "app/model/jn_app_settings.h"
#include "app/shell/jn_export_checks.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/gl_test_environment.h"
#include "tests/support/limited_folders.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/media_probe.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

using namespace vantrel::test;

namespace {

const int64_t kTimelineDuration = 2 * kSecond;
const int32_t kRates[] = {20971520, 26214400, 31457280};
const int kHeights[] = {480, 720, 1080, 1440, 2160};
const int kFrameRates[] = {24, 25, 30, 50, 60};

bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 120000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// What the main edit window does for the dialog: forward compile progress and outcome while the
// dialog lives.
class ForwardingWindow : public CNvDummyStreamingContextCallback
{
public:
    QPointer<CJNExportDialog> dialog;
    std::vector<int32_t> results;
    std::vector<float> progress;

    void OnCompileProgressFine(CNvProjTimeline*, float percent) override
    {
        progress.push_back(percent);
        if (dialog)
            dialog->onCompileProgress(percent);
    }
    void OnCompileFinished(CNvProjTimeline*, bool, int32_t result, const CNvString& text, int32_t) override
    {
        results.push_back(result);
        if (dialog)
            dialog->onCompileFinished(result, text);
    }
};

// Takes the place of the desktop's file browser.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }
};

// Answers the next modal question (the overwrite or stop question) with the given result, whenever
// it comes while the handle lives.
widgets_test::PendingAction AnswerModalWith(int result)
{
    auto* poll = new QTimer(qApp);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, result] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            dialog && !qobject_cast<CJNExportDialog*>(dialog)) {
            poll->stop();
            dialog->done(result);
        }
    });
    poll->start();
    return widgets_test::PendingAction(poll);
}

class ExportDialogTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { RegisterManagerEnvironment(); }

    void SetUp() override
    {
        VANTREL_REQUIRE_GL();
        manager = CJNEngineManager::getInstance();
        ASSERT_NE(manager->streamingContext(), nullptr);
        timeline = manager->getMainTimeline(true);
        ASSERT_NE(timeline, nullptr);
        if (timeline->videoTrackCount() < 2) {
            const QString clip = RequiredMediaFixture(
                {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30", "-f", "lavfi", "-i",
                 "sine=frequency=440:sample_rate=48000", "-t", "2", "-c:v", "libx264", "-preset", "ultrafast",
                 "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"},
                QStringLiteral("export_dialog_640x360_2s.mp4"));
            CJNVideoTrack* main = timeline->appendVideoTrack();
            ASSERT_NE(main, nullptr);
            ASSERT_NE(main->appendClipWithTrim(clip, 0, kTimelineDuration), nullptr);
        }
        ASSERT_EQ(timeline->getDuration(), kTimelineDuration);
        ASSERT_TRUE(timeline->changeVideoSize(1280, 720, 0));
        ASSERT_EQ(manager->setStreamingContextCallback(&window), 0u);
        folder = MakeTempDir(QStringLiteral("export"));
        // Each test starts without a remembered choice.
        for (const char* key : {"Export/Quality", "Export/Format", "Export/ChosenFor", "Export/Resolution",
                                "Export/FrameRate"})
            setSettingsValue(QLatin1String(key), QVariant());
    }

    void TearDown() override
    {
        if (dialog)
            delete dialog.data();
        if (manager) {
            PumpUntil([this] { return manager->getStreamingEngineState() == 0; }, 60000);
            if (timeline)
                timeline->changeVideoSize(1280, 720, 0);
        }
    }

    CJNExportDialog* Open(const QString& name = QStringLiteral("clip"))
    {
        dialog = new CJNExportDialog(QImage(64, 36, QImage::Format_RGB32), nullptr, name);
        window.dialog = dialog;
        Path()->setText(folder);
        dialog->show();
        return dialog;
    }

    template <typename T> T* Child(const char* name) const
    {
        return dialog ? dialog->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    CJNPathLineEdit* Path() const { return Child<CJNPathLineEdit>("lineEdit_Path"); }
    QString State() const { return Child<QLabel>("label_export_state")->text(); }
    QString Info() const { return Child<QLabel>("label_info")->text(); }

    void SetSteps(int res, int rate, int fps)
    {
        Child<CJNStepSlider>("slider_res")->slider()->setValue(res);
        Child<CJNStepSlider>("slider_rate")->slider()->setValue(rate);
        Child<CJNStepSlider>("slider_fps")->slider()->setValue(fps);
        ASSERT_EQ(Child<CJNStepSlider>("slider_res")->value(), res);
        ASSERT_EQ(Child<CJNStepSlider>("slider_rate")->value(), rate);
        ASSERT_EQ(Child<CJNStepSlider>("slider_fps")->value(), fps);
    }

    void ClickExport() { QTest::mouseClick(Child<QPushButton>("btn_Export"), Qt::LeftButton); }

    bool WaitForOutcome(size_t count = 1)
    {
        return PumpUntil([&] { return window.results.size() >= count; }) &&
               PumpUntil([this] { return manager->getStreamingEngineState() == 0; });
    }

    QStringList FolderEntries() const
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    CJNEngineManager* manager = nullptr;
    CJNTimeline* timeline = nullptr;
    ForwardingWindow window;
    QPointer<CJNExportDialog> dialog;
    QString folder;
};

} // namespace

TEST_F(ExportDialogTest, ExportsA720pMp4At30FpsWithProgressToTheEndAndTheChosenRate)
{
    Open();
    SetSteps(1, 1, 2); // "720P", "Medium", "30"
    // Medium is 25 Mb/s for a full-HD picture at 30 frames a second; 1280 x 720 has 4/9 of its pixels.
    const int64_t rate = int64_t(double(kRates[1]) * (1280.0 * 720.0) / (1920.0 * 1080.0));
    EXPECT_EQ(dialog->compileSettings().value(QStringLiteral("video-bitrate")).ToInt(), rate);
    vantrel::test::CapturedStderr log;
    ClickExport();
    ASSERT_TRUE(dialog->isCompiling());
    EXPECT_EQ(Child<QStackedWidget>("stackedWidget")->currentWidget()->objectName(),
              QStringLiteral("page_progress"));
    EXPECT_EQ(Child<QLabel>("label_res")->text(), QStringLiteral("720P"));
    EXPECT_EQ(Child<QLabel>("label_fps")->text(), QStringLiteral("30 fps"));
    EXPECT_EQ(Child<QLabel>("label_format")->text(), QStringLiteral("MP4"));
    ASSERT_TRUE(WaitForOutcome());
    EXPECT_EQ(window.results.front(), 0);
    ASSERT_FALSE(window.progress.empty());
    EXPECT_EQ(window.progress.back(), 100.0f);
    // The encoder's statistics at its close are not the user's business: the log stays quiet.
    const QByteArray lines = log.Take();
    EXPECT_FALSE(lines.contains("Avg QP")) << lines.toStdString();
    EXPECT_FALSE(lines.contains("kb/s:")) << lines.toStdString();

    // Finished: the progress label keeps the last figure until the outcome clears it.
    EXPECT_EQ(State(), QStringLiteral("Finished"));
    EXPECT_EQ(Child<QProgressBar>("progressBar")->value(), 100);
    EXPECT_TRUE(Child<QPushButton>("btn_open")->isVisible());
    EXPECT_TRUE(Child<QPushButton>("btn_closeDlg")->isVisible());
    EXPECT_FALSE(Child<QPushButton>("btn_Cancel")->isVisible());

    const QString path = folder + QStringLiteral("/clip.mp4");
    EXPECT_EQ(FolderEntries(), QStringList{QStringLiteral("clip.mp4")});
    // The shown size is a bound, said as one, and the file stays under it. A busy picture still
    // fills most of the chosen rate (x264 keeps under the cap), where a constant-quality export
    // would be a fraction of it.
    const double written = double(QFileInfo(path).size());
    const double bound = double(dialog->estimatedSizeBytes());
    EXPECT_LE(written, bound) << written << " of " << bound;
    EXPECT_TRUE(Child<QLabel>("label_size_info")->text().startsWith(QLatin1String("up to ")))
        << Child<QLabel>("label_size_info")->text().toStdString();
    const double atTheRate = double(rate + 128000) * 2.0 / 8.0;
    EXPECT_GT(written, 0.6 * atTheRate) << written << " of " << atTheRate;
    const QJsonObject probe = ProbeStreamsAndFormat(path, 60000);
    const QJsonObject video = ProbedStreamOf(probe, "video");
    EXPECT_EQ(video.value("height").toInt(), 720);
    EXPECT_EQ(video.value("width").toInt(), 1280);
    EXPECT_EQ(video.value("r_frame_rate").toString(), QStringLiteral("30/1"));
    EXPECT_EQ(video.value("codec_name").toString(), QStringLiteral("h264"));
    EXPECT_EQ(video.value("profile").toString(), QStringLiteral("High"));

    // The encoder kept to the chosen rate: x264's settings record names bit-rate control (average,
    // or constant where the writer caps the rate at the average) at that rate, in kb/s as the
    // encoder counts them, and not constant quality.
    const QByteArray bytes = ReadFileBytes(path);
    const int record = bytes.indexOf("x264 - core");
    ASSERT_GE(record, 0);
    const QByteArray settings = bytes.mid(record, bytes.indexOf('\0', record) - record);
    EXPECT_TRUE(settings.contains(" rc=abr ") || settings.contains(" rc=cbr ")) << settings.constData();
    EXPECT_FALSE(settings.contains("rc=crf")) << settings.constData();
    EXPECT_TRUE(settings.contains(" bitrate=" + QByteArray::number(qint64(rate / 1000)) + " "))
        << settings.constData();
}

// A material the browser previews lies on the timeline until its preview ends; an export started
// meanwhile writes what the draft keeps, without it.
TEST_F(ExportDialogTest, AMaterialStillInPreviewIsNotExported)
{
    const QString redClip = RequiredMediaFixture({"-f", "lavfi", "-i", "color=c=red:size=640x360:rate=30", "-t", "2",
                                              "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                                             QStringLiteral("export_dialog_red_2s.mp4"));
    timeline->setPreviewStart(0);
    CJNVideoTrack* preview = timeline->appendVideoTrack();
    ASSERT_NE(preview, nullptr);
    preview->setPreview(true);
    ASSERT_NE(preview->addClip(redClip, 0, 0, kTimelineDuration), nullptr);
    timeline->setPreviewMode(true);
    const int tracks = timeline->videoTrackCount();

    Open(QStringLiteral("previewing"));
    SetSteps(0, 1, 2);
    ClickExport();
    ASSERT_TRUE(WaitForOutcome());
    ASSERT_EQ(window.results.front(), 0);
    EXPECT_FALSE(timeline->isPreviewMode());
    EXPECT_EQ(timeline->videoTrackCount(), tracks - 1) << "the preview's track is gone";
    const QImage middle = DecodeFrameRgb(folder + QStringLiteral("/previewing.mp4"), 1.0, 60000);
    ASSERT_FALSE(middle.isNull());
    int reds = 0;
    for (int y = 0; y < middle.height(); y += 8)
        for (int x = 0; x < middle.width(); x += 8) {
            const QRgb p = middle.pixel(x, y);
            reds += qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60 ? 1 : 0;
        }
    const int samples = ((middle.width() + 7) / 8) * ((middle.height() + 7) / 8);
    EXPECT_LT(reds, samples / 4) << "the previewed red clip is not in the file";
    timeline->setPreviewMode(false);
}

TEST_F(ExportDialogTest, ProgressShowsTwoDecimalsAndTheRoundedBar)
{
    Open();
    dialog->onCompileProgress(99.96f);
    EXPECT_EQ(Info(), QStringLiteral("99.96%"));
    EXPECT_EQ(Child<QProgressBar>("progressBar")->value(), 100);
    dialog->onCompileProgress(42.949f);
    EXPECT_EQ(Info(), QStringLiteral("42.95%"));
    EXPECT_EQ(Child<QProgressBar>("progressBar")->value(), 42);
}

TEST_F(ExportDialogTest, PortraitTimelineGivesTheStepsHeightToItsShorterSide)
{
    ASSERT_TRUE(timeline->changeVideoSize(1080, 1920, 0));
    Open(QStringLiteral("portrait"));
    SetSteps(1, 0, 0);
    EXPECT_EQ(dialog->outputHeight(), 1280);
    ClickExport();
    ASSERT_TRUE(WaitForOutcome());
    EXPECT_EQ(window.results.front(), 0);
    const QJsonObject video =
        ProbedStreamOf(ProbeStreamsAndFormat(folder + QStringLiteral("/portrait.mp4"), 60000), "video");
    EXPECT_EQ(video.value("width").toInt(), 720);
    EXPECT_EQ(video.value("height").toInt(), 1280);
}

// The rate the export is held to for each step: the rate step's full-HD rate scaled to the output's
// pixel count and to the frame rate (50 and 60 frames a second cost 1.1 and 1.2 times 30's).
int64_t StepRate(int rate, int fps, const SNvVideoResolution& output)
{
    const int f = kFrameRates[fps];
    const double frameFactor = f <= 30 ? f / 30.0 : f == 50 ? 1.1 : 1.2;
    return int64_t(double(kRates[rate]) * double(output.width) * double(output.height) / (1920.0 * 1080.0) *
                   frameFactor);
}

QString SizeText(int64_t bytes)
{
    const float kilobytes = float(double(bytes) / 1024.0);
    const int64_t megabytes = int64_t(kilobytes / 1024.0f);
    return QStringLiteral("up to ") + (megabytes < 1 ? QString::number(kilobytes, 'g', 6) + QStringLiteral(" KB")
                                                     : QString::number(megabytes) + QStringLiteral(" MB"));
}

// The most a 2-second export at the video rate can take: rate and sound over the duration, one more
// second of video for the encoder's buffer, and the container's 2 % and 64 KiB.
int64_t BoundBytes(int64_t videoRate)
{
    const int64_t bytes = ((videoRate + 128000) * 2 + videoRate) / 8;
    return bytes + int64_t(double(bytes) * 0.02) + 64 * 1024;
}

TEST_F(ExportDialogTest, EstimateOverEveryStepIsTheRulesRatePlusAudioOverTheDuration)
{
    Open();
    QLabel* size = Child<QLabel>("label_size_info");
    for (int res = 0; res < 5; ++res) {
        for (int rate = 0; rate < 3; ++rate) {
            for (int fps = 0; fps < 5; ++fps) {
                SCOPED_TRACE(QStringLiteral("%1 %2 %3").arg(res).arg(rate).arg(fps).toStdString());
                SetSteps(res, rate, fps);
                const SNvVideoResolution output = NvComputeCompileResolution(
                    256, uint32_t(kHeights[res]), timeline->getVideoResolution(), 0x800 | 0x100);
                EXPECT_EQ(output.height, kHeights[res]);
                const int64_t expected = StepRate(rate, fps, output);
                const CNvMap<CNvString, CNvVariant> settings = dialog->compileSettings();
                // The map the engine gets: the step's values and average-bit-rate control.
                EXPECT_EQ(settings.value(QStringLiteral("video-bitrate")).ToInt(), expected);
                EXPECT_EQ(settings.value(QStringLiteral("fps-num")).ToInt(), kFrameRates[fps]);
                EXPECT_EQ(settings.value(QStringLiteral("fps-den")).ToInt(), 1);
                EXPECT_EQ(settings.value(QStringLiteral("software-encoder-mode")).ToString(),
                          QStringLiteral("abr"));
                // The rule the writer applies keeps that rate.
                EXPECT_EQ(
                    NvComputeExportVideoBitrate(uint32_t(output.width), uint32_t(output.height), settings),
                    expected);

                const int64_t bytes = BoundBytes(expected);
                EXPECT_EQ(dialog->estimatedSizeBytes(), bytes);
                const QString text = SizeText(bytes);
                EXPECT_EQ(dialog->estimatedSizeText(), text);
                EXPECT_EQ(size->text(), text);
                EXPECT_EQ(Child<QLabel>("label_size")->text(), text);
            }
        }
    }
    // The bit-rate step changes the estimate.
    SetSteps(4, 0, 0);
    const QString low = size->text();
    SetSteps(4, 2, 0);
    EXPECT_NE(size->text(), low);
    EXPECT_EQ(Child<QLabel>("label_duration_info")->text(), QStringLiteral("2s"));
}

// Two resolutions' estimates differ as their pixel counts do, two rate steps' as their rates do
// (the estimate was one figure, "58 M", at every resolution), and the shown texts differ.
TEST_F(ExportDialogTest, EstimatesDifferAsPixelCountsAndBitRatesDo)
{
    Open();
    const auto videoBits = [&](int res, int rate) {
        SetSteps(res, rate, 2);
        // Bits a second of picture: the bound less the container's share and the sound, over the
        // 2-second timeline and the one-second buffer.
        const double coded = double(dialog->estimatedSizeBytes() - 64 * 1024) / 1.02 * 8.0;
        return (coded - 2.0 * 128000.0) / 3.0;
    };
    SetSteps(1, 1, 2);
    const QString text720 = Child<QLabel>("label_size_info")->text();
    SetSteps(2, 1, 2);
    EXPECT_NE(Child<QLabel>("label_size_info")->text(), text720);
    // 1280 x 720 against 1920 x 1080: 4/9 of the pixels.
    EXPECT_NEAR(videoBits(1, 1) / videoBits(2, 1), 4.0 / 9.0, 0.005);
    // 3840 x 2160: four times the pixels of full HD.
    EXPECT_NEAR(videoBits(4, 1) / videoBits(2, 1), 4.0, 0.02);
    // Low against High at one resolution: 20 against 30 Mb/s.
    EXPECT_NEAR(videoBits(2, 0) / videoBits(2, 2), 20.0 / 30.0, 0.005);
}

TEST_F(ExportDialogTest, DurationTextListsTheNonZeroParts)
{
    const struct
    {
        int64_t us;
        const char* text;
    } cases[] = {
        {3605 * kSecond, "1h5s"},
        {65 * kSecond, "1min5s"},
        {59900000, "59s"},
        {400000, "0s"},
        {0, "0s"},
        {120 * kSecond, "2min"},
        {3600 * kSecond, "1h"},
        {3660 * kSecond + 1, "1h1min"},
        {3661 * kSecond, "1h1min1s"},
        {86400 * kSecond + 5 * kSecond, "5s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CJNExportDialog::durationText(c.us), QString::fromLatin1(c.text)) << c.us;
}

TEST_F(ExportDialogTest, ExistingFileCancelStartsNothingAndOkOverwrites)
{
    const QString path = folder + QStringLiteral("/clip.mp4");
    ASSERT_TRUE(WriteFileBytes(path, "earlier"));
    Open();
    std::optional<widgets_test::PendingAction> answer(AnswerModalWith(0));
    ClickExport();
    EXPECT_FALSE(dialog->isCompiling());
    EXPECT_EQ(Child<QStackedWidget>("stackedWidget")->currentWidget()->objectName(),
              QStringLiteral("page_setting"));
    EXPECT_EQ(manager->getStreamingEngineState(), 0);
    QTest::qWait(50);
    EXPECT_TRUE(window.results.empty());
    EXPECT_EQ(ReadFileBytes(path), QByteArray("earlier"));

    answer.reset();
    answer.emplace(AnswerModalWith(1));
    ClickExport();
    ASSERT_TRUE(dialog->isCompiling());
    ASSERT_TRUE(WaitForOutcome());
    EXPECT_EQ(window.results.front(), 0);
    EXPECT_EQ(ProbedStreamOf(ProbeStreamsAndFormat(path, 60000), "video").value("height").toInt(), 720)
        << "the timeline's own size";
}

TEST_F(ExportDialogTest, StopWhileExportingLeavesNoFileAndAnEarlierOneIntact)
{
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier);
        const QString path = folder + QStringLiteral("/stopped.mp4");
        QFile::remove(path);
        if (earlier) {
            ASSERT_TRUE(WriteFileBytes(path, "earlier export"));
        }
        window.results.clear();
        Open(QStringLiteral("stopped"));
        SetSteps(4, 2, 4); // the slowest export: 4K at 60 frames a second
        std::optional<widgets_test::PendingAction> overwrite;
        if (earlier)
            overwrite.emplace(AnswerModalWith(1));
        ClickExport();
        ASSERT_TRUE(dialog->isCompiling());
        overwrite.reset();
        // Cancel, and Ok in the stop question: the engine stops and the dialog closes.
        const auto stop = AnswerModalWith(1);
        QTest::mouseClick(Child<QPushButton>("btn_Cancel"), Qt::LeftButton);
        // Accepted and closed (the main window's exec() then deletes it).
        EXPECT_TRUE(PumpUntil([this] { return !dialog->isVisible(); }, 10000));
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        ASSERT_TRUE(PumpUntil([this] { return manager->getStreamingEngineState() == 0; }));
        QTest::qWait(100);
        if (!window.results.empty()) {
            EXPECT_EQ(window.results.front(), 1) << "the compile ended early";
        }
        if (earlier) {
            EXPECT_EQ(ReadFileBytes(path), QByteArray("earlier export"));
        }
        EXPECT_EQ(FolderEntries(), earlier ? QStringList{QStringLiteral("stopped.mp4")} : QStringList());
    }
}

TEST_F(ExportDialogTest, FinishWhileTheStopQuestionIsOpenClosesItAndShowsTheEnd)
{
    Open();
    SetSteps(0, 0, 0);
    ClickExport();
    ASSERT_TRUE(dialog->isCompiling());
    bool questionWasUp = false;
    QTimer::singleShot(20, [&] { questionWasUp = QApplication::activeModalWidget() != nullptr; });
    // Nobody answers: the compile's end must close the question.
    QTest::mouseClick(Child<QPushButton>("btn_Cancel"), Qt::LeftButton);
    EXPECT_TRUE(questionWasUp);
    ASSERT_FALSE(dialog.isNull());
    ASSERT_EQ(window.results.size(), 1u);
    EXPECT_EQ(window.results.front(), 0);
    EXPECT_EQ(State(), QStringLiteral("Finished"));
    EXPECT_TRUE(Child<QPushButton>("btn_open")->isVisible());
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/clip.mp4")));
}

TEST_F(ExportDialogTest, UnwritableFolderOrASlashInTheNameShowsTheFailure)
{
    // A plain file where a folder should be: nothing can be written below it, whoever runs.
    const QString blocker = folder + QStringLiteral("/blocker");
    ASSERT_TRUE(WriteFileBytes(blocker, "file"));
    const struct
    {
        QString folder;
        QString name;
    } cases[] = {
        {blocker + QStringLiteral("/out"), QStringLiteral("clip")},
        {folder, QStringLiteral("sub/clip")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        window.results.clear();
        Open(c.name);
        Path()->setText(c.folder);
        ClickExport();
        if (dialog->isCompiling()) {
            ASSERT_TRUE(WaitForOutcome());
        }
        EXPECT_FALSE(dialog->isCompiling());
        EXPECT_EQ(State(), QStringLiteral("Export failed"));
        EXPECT_FALSE(Info().isEmpty());
        EXPECT_FALSE(Child<QPushButton>("btn_open")->isVisible());
        EXPECT_TRUE(Child<QPushButton>("btn_closeDlg")->isVisible());
        EXPECT_EQ(FolderEntries(), QStringList{QStringLiteral("blocker")});
        delete dialog.data();
    }
}

TEST_F(ExportDialogTest, EngineStopShowsStoppedWithoutOpen)
{
    Open();
    SetSteps(4, 2, 4);
    ClickExport();
    ASSERT_TRUE(dialog->isCompiling());
    manager->stop(0);
    ASSERT_TRUE(WaitForOutcome());
    EXPECT_EQ(window.results.front(), 1);
    EXPECT_EQ(State(), QStringLiteral("Stopped"));
    EXPECT_FALSE(Child<QPushButton>("btn_open")->isVisible());
    EXPECT_TRUE(Child<QPushButton>("btn_closeDlg")->isVisible());
    EXPECT_TRUE(FolderEntries().isEmpty());
}

TEST_F(ExportDialogTest, EmptyNameShowsTheToastAndStaysOnTheSettings)
{
    Open(QString());
    ClickExport();
    EXPECT_FALSE(dialog->isCompiling());
    EXPECT_EQ(Child<QStackedWidget>("stackedWidget")->currentWidget()->objectName(),
              QStringLiteral("page_setting"));
    EXPECT_EQ(manager->getStreamingEngineState(), 0);
}

// The captions and buttons read as plain words, on the settings page and the progress page alike.
TEST_F(ExportDialogTest, CaptionsReadPlainWords)
{
    Open();
    const struct
    {
        const char* name;
        const char* text;
    } labels[] = {{"label_5", "Resolution"},          {"label_6", "Bit rate"},  {"label_7", "Frame rate"},
                  {"label_10", "Resolution"},         {"label_11", "Bit rate"}, {"label_12", "Frame rate"},
                  {"label_export_state", "Exporting"}};
    for (const auto& l : labels) {
        ASSERT_NE(Child<QLabel>(l.name), nullptr) << l.name;
        EXPECT_EQ(Child<QLabel>(l.name)->text(), l.text) << l.name;
    }
    EXPECT_EQ(Child<QPushButton>("btn_closeDlg")->text(), QStringLiteral("Close"));
    EXPECT_EQ(Child<QPushButton>("btn_open")->text(), QStringLiteral("Open folder"));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Export"));
}

TEST_F(ExportDialogTest, FolderIsTheMoviesFolderMadeWhenMissingAndOpenShowsIt)
{
    const QString movies = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    QDir(movies).removeRecursively();
    ASSERT_FALSE(QFileInfo::exists(movies));
    CJNExportDialog* made = new CJNExportDialog(QImage(), nullptr, QStringLiteral("name"));
    dialog = made;
    EXPECT_EQ(Path()->text(), movies);
    EXPECT_TRUE(QFileInfo(movies).isDir());
    EXPECT_EQ(Child<QLineEdit>("lineEdit")->text(), QStringLiteral("name"));

    UrlRecorder opened;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    made->onCompileFinished(0, QString());
    made->show();
    QTest::mouseClick(Child<QPushButton>("btn_open"), Qt::LeftButton);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    ASSERT_EQ(opened.urls.size(), 1);
    EXPECT_EQ(opened.urls.front(), QUrl::fromLocalFile(movies));
}

// The dialog opens at the timeline's size and rate (not at the smallest steps every time), and
// comes back to the user's last choice for a timeline of the same shape; another shape starts from
// its own size and rate, keeping the last quality and format.
TEST_F(ExportDialogTest, OpensAtTheTimelinesSizeAndRateAndRemembersTheLastChoice)
{
    const auto steps = [this] {
        return std::vector<int>{Child<CJNStepSlider>("slider_res")->value(), Child<CJNStepSlider>("slider_rate")->value(),
                                Child<CJNStepSlider>("slider_fps")->value()};
    };
    // The step of the timeline's frame rate among 24, 25, 30, 50 and 60.
    const double rate = double(timeline->getFps().num) / std::max(timeline->getFps().den, 1);
    int rateStep = 0;
    for (int i = 1; i < 5; ++i)
        if (std::abs(kFrameRates[i] - rate) < std::abs(kFrameRates[rateStep] - rate))
            rateStep = i;
    Open();
    EXPECT_EQ(steps(), (std::vector<int>{1, 1, rateStep})) << "720P, Medium, the timeline's rate";
    SetSteps(3, 2, 4);
    Child<QPushButton>("btn_MOV")->click();
    // An export remembers the choice, even one that does not start.
    Path()->setText(folder + QStringLiteral("/missing-folder"));
    ClickExport();
    delete dialog.data();

    Open();
    EXPECT_EQ(steps(), (std::vector<int>{3, 2, 4})) << "the last choice for this timeline";
    EXPECT_TRUE(Child<QPushButton>("btn_MOV")->isChecked());
    delete dialog.data();

    ASSERT_TRUE(timeline->changeVideoSize(1920, 1080, 0));
    Open();
    EXPECT_EQ(steps(), (std::vector<int>{2, 2, rateStep})) << "1080P at the timeline's rate, the last quality";
    EXPECT_TRUE(Child<QPushButton>("btn_MOV")->isChecked());
}

// A folder that cannot take the video is said before anything starts, with the reason the user
// can act on, and the log line names the output file.
TEST_F(ExportDialogTest, AReadOnlyOrFullFolderIsRefusedWithItsReasonBeforeTheExportStarts)
{
    using vantrel::test::CLimitedFolder;
    const struct
    {
        const char* name;
        CLimitedFolder::Kind kind;
        const char* says;
    } cases[] = {
        {"read-only", CLimitedFolder::Kind::ReadOnly, "the folder is read-only"},
        {"full", CLimitedFolder::Kind::Full, "the disk is full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CLimitedFolder limited(MakeTempDir(QStringLiteral("out")), c.kind, 2 * 1024 * 1024);
        if (!limited.ok()) {
            std::printf("skipped the %s folder: %s\n", c.name, qPrintable(limited.reason()));
            continue;
        }
        window.results.clear();
        Open();
        Path()->setText(limited.path());
        vantrel::test::CapturedStderr log;
        ClickExport();
        EXPECT_FALSE(dialog->isCompiling()) << "the export started";
        EXPECT_EQ(State(), QStringLiteral("Export failed"));
        EXPECT_TRUE(Info().contains(QLatin1String(c.says), Qt::CaseInsensitive)) << Info().toStdString();
        const QByteArray lines = log.Take();
        EXPECT_TRUE(lines.contains(QFile::encodeName(limited.path() + QStringLiteral("/clip.mp4"))))
            << lines.toStdString();
        QTest::qWait(50);
        EXPECT_TRUE(window.results.empty());
        delete dialog.data();
    }
}

// A folder with less room than the bound: the file is usually well under it, so the user is asked
// with both figures, never refused. Cancel keeps the settings and starts nothing; Ok exports.
TEST_F(ExportDialogTest, AFolderSmallerThanTheBoundIsAQuestionNotARefusal)
{
    vantrel::test::CLimitedFolder small(MakeTempDir(QStringLiteral("small")),
                                        vantrel::test::CLimitedFolder::Kind::Small, 2 * 1024 * 1024);
    if (!small.ok())
        GTEST_SKIP() << small.reason().toStdString();
    for (const int answer : {0, 1}) {
        SCOPED_TRACE(answer);
        window.results.clear();
        Open();
        Path()->setText(small.path());
        SetSteps(0, 0, 0);
        QString asked;
        auto* poll = new QTimer(qApp);
        poll->setInterval(20);
        QObject::connect(poll, &QTimer::timeout, [poll, answer, &asked] {
            auto* question = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!question || qobject_cast<CJNExportDialog*>(question))
                return;
            poll->stop();
            for (QLabel* label : question->findChildren<QLabel*>())
                asked += label->text() + QLatin1Char('\n');
            question->done(answer);
        });
        poll->start();
        widgets_test::PendingAction pending(poll);
        ClickExport();
        EXPECT_TRUE(asked.contains(QLatin1String("may take up to"))) << asked.toStdString();
        EXPECT_TRUE(asked.contains(QLatin1String("are free"))) << asked.toStdString();
        if (answer == 0) {
            EXPECT_FALSE(dialog->isCompiling());
            EXPECT_EQ(Child<QStackedWidget>("stackedWidget")->currentWidget()->objectName(),
                      QStringLiteral("page_setting"));
            QTest::qWait(50);
            EXPECT_TRUE(window.results.empty());
        } else {
            EXPECT_TRUE(dialog->isCompiling()) << Info().toStdString();
            ASSERT_TRUE(WaitForOutcome());
        }
        delete dialog.data();
    }
}

// A disk that fills while the video is written: the failure says the disk is full, names the
// output in the log, and leaves no temporary file behind.
TEST_F(ExportDialogTest, ADiskThatFillsDuringTheExportSaysSoAndLeavesNothing)
{
    vantrel::test::CLimitedFolder small(MakeTempDir(QStringLiteral("small")),
                                        vantrel::test::CLimitedFolder::Kind::Small, 48 * 1024 * 1024);
    if (!small.ok())
        GTEST_SKIP() << small.reason().toStdString();
    Open();
    Path()->setText(small.path());
    SetSteps(0, 0, 0);
    vantrel::test::CapturedStderr log;
    ClickExport();
    ASSERT_TRUE(dialog->isCompiling()) << Info().toStdString();
    ASSERT_TRUE(small.FillUp());
    ASSERT_TRUE(WaitForOutcome());
    EXPECT_NE(window.results.front(), 0);
    EXPECT_EQ(State(), QStringLiteral("Export failed"));
    EXPECT_TRUE(Info().contains(QStringLiteral("the disk is full"))) << Info().toStdString();
    EXPECT_TRUE(log.Take().contains(QFile::encodeName(small.path() + QStringLiteral("/clip.mp4"))));
    EXPECT_EQ(QDir(small.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("filler")});
}

// The hidden file of a killed export goes when the next export dialog opens on its folder; other
// files, and links that look like one, stay.
TEST_F(ExportDialogTest, TemporaryFilesOfKilledExportsAreRemovedOnTheNextOpen)
{
    setSettingsValue(QStringLiteral("exportFolder"), folder);
    ASSERT_TRUE(WriteFileBytes(folder + QStringLiteral("/.clip.1f2e3d4c.part.mp4"), "killed"));
    ASSERT_TRUE(WriteFileBytes(folder + QStringLiteral("/.holiday.9a.part.mov"), "killed"));
    ASSERT_TRUE(WriteFileBytes(folder + QStringLiteral("/.clip.settings"), "kept"));
    ASSERT_TRUE(WriteFileBytes(folder + QStringLiteral("/clip.part.mp4"), "kept"));
    const QString outside = MakeTempDir(QStringLiteral("outside")) + QStringLiteral("/target");
    ASSERT_TRUE(WriteFileBytes(outside, "kept"));
    ASSERT_TRUE(QFile::link(outside, folder + QStringLiteral("/.link.abc.part.mp4")));
    dialog = new CJNExportDialog(QImage(), nullptr, QStringLiteral("clip"));
    setSettingsValue(QStringLiteral("exportFolder"), QString());
    EXPECT_EQ(Path()->text(), folder);
    QStringList left = FolderEntries();
    left.sort();
    EXPECT_EQ(left, (QStringList{".clip.settings", ".link.abc.part.mp4", "clip.part.mp4"}));
    EXPECT_EQ(ReadFileBytes(outside), QByteArray("kept"));
}

#include "export_dialog_test.moc"

// The timeline is kept to 720 lines for the preview; a first video larger than that still gives the
// export its size (1080p video exports 1080P), while a smaller one leaves the timeline's.
TEST_F(ExportDialogTest, AFirstVideoLargerThanTheTimelineGivesTheExportItsSize)
{
    CJNVideoTrack* main = timeline->getVideoTrackByIndex(1);
    ASSERT_NE(main, nullptr);
    ASSERT_EQ(main->clipCount(), 1);
    const QString original = main->getClipByIndex(0)->getPath();
    const QString large = RequiredMediaFixture({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-t", "2",
                                                "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                                               QStringLiteral("export_dialog_1920x1080_2s.mp4"));
    const auto replaceFirstClip = [&](const QString& path) {
        ASSERT_TRUE(main->removeClip(0, false));
        ASSERT_NE(main->appendClipWithTrim(path, 0, kTimelineDuration), nullptr);
    };
    struct Case
    {
        QString path;
        int resolutionStep;
    };
    for (const Case& row : {Case{large, 2}, Case{original, 1}}) {
        SCOPED_TRACE(row.path.toStdString());
        replaceFirstClip(row.path);
        ASSERT_EQ(timeline->getVideoResolution().height, 720);
        Open();
        EXPECT_EQ(Child<CJNStepSlider>("slider_res")->value(), row.resolutionStep);
        delete dialog.data();
    }
}

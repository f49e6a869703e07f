// Reversing a clip through the real file convertor: the first reverse converts once (with a progress
// dialog that only moves forwards) and the clip then plays its trimmed stretch backwards picture by
// picture; later reverses only switch files; cancelling, a refusal and a failed conversion leave the
// clip as it was, close the dialog and leave no file behind.

#include "tests/app/timeline/reverse_fixture.h"

#include <QDateTime>
#include <QFileInfo>
#include <QThread>

using namespace reversetest;

namespace {

constexpr int kShortFrames = 60; // 2 s
constexpr int kLongFrames = 900; // 30 s: long enough to cancel midway

int At(const std::vector<int>& values, int64_t i)
{
    return i >= 0 && size_t(i) < values.size() ? values[size_t(i)] : -2;
}

} // namespace

class ReverseCommandTest : public ReverseTest
{
public:
    // The main track's first clip, fetched afresh (an undo replaces every wrapper).
    CJNClip* FirstClip() const
    {
        CJNVideoTrack* track = timeline->getVideoTrackByIndex(1);
        return track ? track->getClipByIndex(0) : nullptr;
    }
};

TEST_F(ReverseCommandTest, ConvertsOnceThenPlaysTheTrimmedStretchBackwardsAndLaterReversesOnlySwitch)
{
    const QString source = IndexedClip30(kShortFrames);
    const int first = 12, end = 42;
    CJNClip* clip = AddSelectedClip(source, first, end);
    ASSERT_NE(clip, nullptr);
    // An empty project id gets a draft id first, and the file lands in that draft's folder.
    undotest::Manager().projectId.clear();

    std::vector<int> shown;
    WhenDialogShows([&shown](CJNReverseDialog* dialog) {
        QPointer<CJNReverseDialog> guarded(dialog);
        while (guarded && guarded->isVisible()) {
            const int percent = ShownPercent(guarded);
            if (shown.empty() || shown.back() != percent)
                shown.push_back(percent);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    });
    CDialogWatchdog watchdog(120000);
    ASSERT_TRUE(MainRow()->reverseSelectedClip());
    EXPECT_FALSE(watchdog.fired);
    Pump();

    // Progress as shown: from 0, never backwards.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), 0);
    for (size_t k = 1; k < shown.size(); ++k)
        EXPECT_GE(shown[k], shown[k - 1]) << k;

    EXPECT_TRUE(JNIsDraftId(undotest::Manager().projectId)) << undotest::Manager().projectId.toStdString();
    clip = main->getClipByIndex(0);
    ASSERT_NE(clip, nullptr);
    const QString reversed = clip->getPath();
    EXPECT_EQ(clip->getReversedPath(), reversed);
    EXPECT_EQ(clip->getOriginalPath(), source);
    EXPECT_EQ(QFileInfo(reversed).absolutePath(), QFileInfo(DraftFolder()).absoluteFilePath());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{8}_\\d{6}(_\\d+)?\\.mp4$"))
                    .match(QFileInfo(reversed).fileName())
                    .hasMatch())
        << reversed.toStdString();
    EXPECT_TRUE(FilesUnder(DraftFolder()) == QStringList{reversed}) << FilesUnder(DraftFolder()).join(" ").toStdString();
    EXPECT_EQ(MainRow()->clipWidgets().size(), 1);
    EXPECT_TRUE(Matches());

    // The clip's pictures, one per 30 fps frame from its trim-in: source pictures end - 1 ... first.
    const std::vector<int> pictures = PictureIndexes(reversed);
    ASSERT_GE(int(pictures.size()), kShortFrames - 1);
    const int64_t trimIn = clip->getTrimIn();
    EXPECT_EQ(clip->getTrimOut() - trimIn, int64_t(end - first) * 1000000 / kFps);
    for (int k = 0; k < end - first; ++k) {
        const int64_t t = trimIn + int64_t(k) * 1000000 / kFps + kFrame / 2;
        const size_t picture = size_t(t * kFps / 1000000);
        ASSERT_LT(picture, pictures.size());
        EXPECT_EQ(pictures[picture], end - 1 - k) << "frame " << k;
    }

    // Back to the forward file, then to the reversed one again: no dialog, no conversion, no file.
    const QString reversedState = State(clip);
    for (const bool toForward : {true, false}) {
        bool sawDialog = false;
        QTimer::singleShot(0, [&sawDialog] {
            if (CJNReverseDialog* dialog = ActiveReverseDialog()) {
                sawDialog = true;
                dialog->reject();
            }
        });
        Select(MainRow()->clipWidgets().value(0));
        ASSERT_TRUE(MainRow()->reverseSelectedClip());
        Pump();
        EXPECT_FALSE(sawDialog);
        clip = main->getClipByIndex(0);
        if (toForward) {
            EXPECT_EQ(clip->getPath(), source);
            EXPECT_EQ(clip->getReversedPath(), reversed);
            EXPECT_EQ(clip->getTrimIn(), int64_t(first) * 1000000 / kFps);
            EXPECT_EQ(clip->getTrimOut(), int64_t(end) * 1000000 / kFps);
        } else {
            EXPECT_EQ(State(clip).toStdString(), reversedState.toStdString());
        }
        EXPECT_TRUE(FilesUnder(DraftFolder()) == QStringList{reversed});
        EXPECT_TRUE(Matches());
    }
}

// A clip's wrappers are made again from the engine's clips by an undo, a redo and a structural edit
// of its track; the new ones still know both files, so reversing after any of them only switches
// files: no dialog, no conversion, no new file.
TEST_F(ReverseCommandTest, WrappersMadeAgainStillKnowBothFiles)
{
    const QString source = IndexedClip30(kShortFrames);
    const int first = 12, end = 42;
    ASSERT_NE(AddSelectedClip(source, first, end), nullptr);
    undotest::Manager().saveCurrentOperation(QStringLiteral("add"));
    {
        CDialogWatchdog watchdog(120000);
        ASSERT_TRUE(MainRow()->reverseSelectedClip());
        EXPECT_FALSE(watchdog.fired);
    }
    Pump();
    undotest::Manager().saveCurrentOperation(QStringLiteral("reverseClip"));
    const QString reversed = FirstClip()->getPath();
    ASSERT_NE(reversed, source);
    const QString reversedState = State(FirstClip());
    // Where the clip plays forwards once it knows its reversed file: the same trims as before.
    const QString forwardPairState = QStringLiteral("%1 [%2, %3) forward %1 reversed %4")
                                         .arg(source)
                                         .arg(int64_t(first) * 1000000 / kFps)
                                         .arg(int64_t(end) * 1000000 / kFps)
                                         .arg(reversed);
    ASSERT_TRUE(FilesUnder(DraftFolder()) == QStringList{reversed});

    // The reverse command on the clip at `index` of the main track, which must not convert: a
    // conversion would show its dialog (refused here) and write a second file.
    const auto reverseWithoutConverting = [&](int index) {
        bool sawDialog = false;
        QTimer::singleShot(0, [&sawDialog] {
            if (CJNReverseDialog* dialog = ActiveReverseDialog()) {
                sawDialog = true;
                dialog->reject();
            }
        });
        Select(MainRow()->clipWidgets().value(index));
        EXPECT_TRUE(MainRow()->reverseSelectedClip());
        Pump();
        EXPECT_FALSE(sawDialog) << "converted again";
        EXPECT_TRUE(FilesUnder(DraftFolder()) == QStringList{reversed})
            << FilesUnder(DraftFolder()).join(" ").toStdString();
        EXPECT_TRUE(Matches());
    };
    const auto atIndex = [this](int index) {
        CJNVideoTrack* track = timeline->getVideoTrackByIndex(1);
        CJNClip* clip = track ? track->getClipByIndex(index) : nullptr;
        return clip ? State(clip) : QString();
    };

    // Undo: the clip plays its forward file again, and reversing it switches to the reversed one.
    ASSERT_FALSE(undotest::Manager().undo().isEmpty());
    LayRowsOut();
    EXPECT_EQ(atIndex(0).toStdString(), forwardPairState.toStdString());
    reverseWithoutConverting(0);
    EXPECT_EQ(atIndex(0).toStdString(), reversedState.toStdString());
    undotest::Manager().saveCurrentOperation(QStringLiteral("reverseClip"));

    // Undo and redo: the clip plays its reversed file, and reversing switches back to the forward one.
    ASSERT_FALSE(undotest::Manager().undo().isEmpty());
    ASSERT_FALSE(undotest::Manager().redo().isEmpty());
    LayRowsOut();
    ASSERT_EQ(FirstClip()->getPath(), reversed);
    EXPECT_EQ(FirstClip()->getOriginalPath(), source);
    reverseWithoutConverting(0);
    EXPECT_EQ(atIndex(0).toStdString(), forwardPairState.toStdString());

    // A structural edit of the track (a clip inserted before it) while it plays backwards.
    reverseWithoutConverting(0);
    ASSERT_NE(timeline->getVideoTrackByIndex(1)->insertClip(source, 0), nullptr);
    RebuildAll();
    EXPECT_EQ(atIndex(1).toStdString(), reversedState.toStdString());
    reverseWithoutConverting(1);
    EXPECT_EQ(atIndex(1).toStdString(), forwardPairState.toStdString());
}

TEST_F(ReverseCommandTest, CancelMidwayLeavesTheClipAndNoTargetTemporaryOrSpillFile)
{
    const QString source = IndexedClip30(kLongFrames);
    CJNClip* clip = AddSelectedClip(source, 30, 600);
    ASSERT_NE(clip, nullptr);
    const QString before = State(clip);

    int percentAtCancel = -1;
    bool secondAnswer = true;
    WhenDialogShows([&](CJNReverseDialog* dialog) {
        QPointer<CJNReverseDialog> guarded(dialog);
        WaitFor([&] { return !guarded || ShownPercent(guarded) >= 1; }, 60000);
        if (!guarded)
            return;
        // A second command while one runs is refused and leaves the running one alone.
        secondAnswer = MainRow()->reverseSelectedClip();
        percentAtCancel = ShownPercent(guarded);
        ClickCancel(guarded);
    });
    CDialogWatchdog watchdog(120000);
    EXPECT_FALSE(MainRow()->reverseSelectedClip());
    EXPECT_FALSE(watchdog.fired);
    EXPECT_FALSE(secondAnswer);
    EXPECT_GE(percentAtCancel, 1);
    EXPECT_LT(percentAtCancel, 100);
    EXPECT_TRUE(MainRow()->findChildren<CJNReverseDialog*>().isEmpty());

    // The engine winds down on its own threads; then nothing of the conversion is left.
    EXPECT_TRUE(WaitFor([&] { return FilesUnder(DraftFolder()).isEmpty() && FilesUnder(ConvertCacheRoot()).isEmpty(); },
                        20000))
        << FilesUnder(DraftFolder()).join(" ").toStdString() << " " << FilesUnder(ConvertCacheRoot()).join(" ").toStdString();
    Pump(300);
    EXPECT_EQ(State(main->getClipByIndex(0)).toStdString(), before.toStdString());
    // The cancelled conversion is forgotten: a stray switch request changes nothing.
    MainRow()->updateReverseClip();
    EXPECT_EQ(State(main->getClipByIndex(0)).toStdString(), before.toStdString());
    EXPECT_TRUE(Matches());
}

TEST_F(ReverseCommandTest, AFailedConversionClosesTheDialogAndAnswersFalse)
{
    const QString source = IndexedClip30(kShortFrames);
    CJNClip* clip = AddSelectedClip(source, 0, kShortFrames);
    ASSERT_NE(clip, nullptr);
    const QString before = State(clip);

    // A convertor without a cache folder cannot reverse: the task is queued, then fails.
    CNvComPtr<CNvMediaFileConvertor> convertor =
        CNvComPtr<CNvMediaFileConvertor>::Adopt(new CNvMediaFileConvertor(CNvString()));
    bool dialogShown = false;
    WhenDialogShows([&dialogShown](CJNReverseDialog* dialog) { dialogShown = dialog != nullptr; });
    CDialogWatchdog watchdog(30000);
    EXPECT_FALSE(MainRow()->startReverseConversion(convertor.Get(), clip, source));
    EXPECT_TRUE(dialogShown);
    EXPECT_FALSE(watchdog.fired) << "the dialog stayed open after the failure";
    Pump();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(MainRow()->findChildren<CJNReverseDialog*>().isEmpty());
    EXPECT_EQ(State(main->getClipByIndex(0)).toStdString(), before.toStdString());
    MainRow()->updateReverseClip();
    EXPECT_EQ(State(main->getClipByIndex(0)).toStdString(), before.toStdString());
    EXPECT_TRUE(FilesUnder(DraftFolder()).isEmpty());
}

TEST_F(ReverseCommandTest, RefusalsShowNoDialogAndForgetTheClip)
{
    const QString source = IndexedClip30(kShortFrames);
    CJNClip* clip = AddSelectedClip(source, 0, kShortFrames);
    ASSERT_NE(clip, nullptr);
    const QString before = State(clip);

    struct SCase
    {
        const char* name;
        bool withConvertor;
        QString source;
    };
    const SCase cases[] = {
        {"no convertor (task not queued)", false, source},
        {"audio file", true, audio},
        {"image", true, image},
        {"missing file", true, source + ".missing.mp4"},
    };
    CNvComPtr<CNvMediaFileConvertor> convertor = CNvComPtr<CNvMediaFileConvertor>::Adopt(new CNvMediaFileConvertor());
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        bool sawDialog = false;
        QTimer::singleShot(0, [&sawDialog] {
            if (CJNReverseDialog* dialog = ActiveReverseDialog()) {
                sawDialog = true;
                dialog->reject();
            }
        });
        EXPECT_FALSE(MainRow()->startReverseConversion(c.withConvertor ? convertor.Get() : nullptr, clip, c.source));
        Pump();
        EXPECT_FALSE(sawDialog);
        EXPECT_TRUE(MainRow()->findChildren<CJNReverseDialog*>().isEmpty());
        // Nothing is left pending, not even a pointer to a wrapper that an undo replaces: a switch
        // request afterwards does nothing.
        undotest::Manager().saveCurrentOperation(QStringLiteral("a"));
        undotest::Manager().saveCurrentOperation(QStringLiteral("b"));
        ASSERT_FALSE(undotest::Manager().undo().isEmpty());
        LayRowsOut();
        MainRow()->updateReverseClip();
        EXPECT_EQ(State(FirstClip()).toStdString(), before.toStdString());
        clip = FirstClip();
    }
    EXPECT_TRUE(FilesUnder(DraftFolder()).isEmpty());
}

TEST_F(ReverseCommandTest, OnlyADraftIdLeadsToAFolder)
{
    const QString source = IndexedClip30(kShortFrames);
    CJNClip* clip = AddSelectedClip(source, 0, kShortFrames);
    ASSERT_NE(clip, nullptr);
    const QString before = State(clip);
    const QString lower = JNNewDraftId().toLower();
    const QStringList ids = {QStringLiteral("../escape"), QStringLiteral("/tmp/escape"), lower,
                             JNNewDraftId() + QStringLiteral("/x"), QStringLiteral(".")};
    for (const QString& id : ids) {
        SCOPED_TRACE(id.toStdString());
        undotest::Manager().projectId = id;
        bool sawDialog = false;
        QTimer::singleShot(0, [&sawDialog] {
            if (CJNReverseDialog* dialog = ActiveReverseDialog()) {
                sawDialog = true;
                dialog->reject();
            }
        });
        Select(MainRow()->clipWidgets().value(0));
        EXPECT_FALSE(MainRow()->reverseSelectedClip());
        Pump();
        EXPECT_FALSE(sawDialog);
        EXPECT_EQ(undotest::Manager().projectId, id);
        EXPECT_EQ(State(main->getClipByIndex(0)).toStdString(), before.toStdString());
    }
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(draftRootPath()).absolutePath() + QStringLiteral("/escape")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/escape")));
    EXPECT_FALSE(QFileInfo::exists(draftRootPath() + QLatin1Char('/') + lower));
}

TEST_F(ReverseCommandTest, NamesWithinOneSecondDiffer)
{
    const QString folder = vantrel::test::MakeTempDir(QStringLiteral("reverse_names"));
    const QDateTime now(QDate(2026, 3, 4), QTime(5, 6, 7));
    const QString a = CJNEngineManager::makeReverseTargetPath(folder, now);
    const QString b = CJNEngineManager::makeReverseTargetPath(folder, now);
    EXPECT_EQ(a, folder + QStringLiteral("/20260304_050607.mp4"));
    EXPECT_EQ(b, folder + QStringLiteral("/20260304_050607_1.mp4"));
    // A file made by an earlier run is never written over.
    const QDateTime later = now.addSecs(1);
    QFile taken(folder + QStringLiteral("/20260304_050608.mp4"));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.close();
    EXPECT_EQ(CJNEngineManager::makeReverseTargetPath(folder, later),
              folder + QStringLiteral("/20260304_050608_1.mp4"));
    EXPECT_EQ(CJNEngineManager::makeReverseTargetPath(folder, later),
              folder + QStringLiteral("/20260304_050608_2.mp4"));
}

TEST_F(ReverseCommandTest, TwoClipsReversedBackToBackKeepTheirOwnFiles)
{
    const QString source = IndexedClip30(kShortFrames);
    ASSERT_TRUE(main->appendClipWithTrim(source, 0, 1000000));
    ASSERT_TRUE(main->appendClipWithTrim(source, 1000000, 2000000));
    RebuildAll();
    QStringList reversed;
    for (int i = 0; i < 2; ++i) {
        Select(MainRow()->clipWidgets().value(i));
        CDialogWatchdog watchdog(120000);
        ASSERT_TRUE(MainRow()->reverseSelectedClip());
        Pump();
        reversed << main->getClipByIndex(i)->getPath();
    }
    EXPECT_NE(reversed[0], reversed[1]);
    EXPECT_EQ(main->getClipByIndex(0)->getReversedPath(), reversed[0]);
    EXPECT_EQ(main->getClipByIndex(1)->getReversedPath(), reversed[1]);
    EXPECT_EQ(FilesUnder(DraftFolder()).size(), 2);
    // Clip 0 shows source seconds [1, 0] backwards, clip 1 seconds [2, 1]: each its own file.
    EXPECT_EQ(At(PictureIndexes(reversed[0]), main->getClipByIndex(0)->getTrimIn() * kFps / 1000000), 29);
    EXPECT_EQ(At(PictureIndexes(reversed[1]), main->getClipByIndex(1)->getTrimIn() * kFps / 1000000), 59);
    EXPECT_TRUE(Matches());
}

TEST_F(ReverseCommandTest, TheReversedPictureIs720HighOrItsPortraitShare)
{
    struct SCase
    {
        const char* size;
        int height;
    };
    // 1920 / 1080 × 720 in single precision: 1280. (The convertor only ever makes pictures smaller.)
    const SCase cases[] = {{"1280x720", 720}, {"1080x1920", 1280}, {"960x960", 720}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.size);
        const QString source = vantrel::test::RequiredMediaFixture(
            {"-f", "lavfi", "-i", vantrel::test::IndexedSource(15, c.size, kFps), "-f", "lavfi", "-i",
             "sine=frequency=440:sample_rate=48000:duration=0.4", "-c:v", "libx264", "-preset", "veryfast", "-c:a",
             "aac", "-movflags", "+faststart"},
            QString("reverse_size_%1.mp4").arg(c.size));
        ASSERT_TRUE(main->appendClipWithTrim(source, 0, 500000));
        RebuildAll();
        const int index = main->clipCount() - 1;
        Select(MainRow()->clipWidgets().value(index));
        CDialogWatchdog watchdog(60000);
        ASSERT_TRUE(MainRow()->reverseSelectedClip());
        Pump();
        const QJsonObject video = vantrel::test::ProbedStreamOf(
            vantrel::test::ProbeStreamsAndFormat(main->getClipByIndex(index)->getPath(), 60000), "video");
        EXPECT_EQ(video.value("height").toInt(), c.height);
    }
}

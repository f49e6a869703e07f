// The convertor reports on its own threads; the dialog and the row are the GUI thread's. Progress and
// the finish reach them only through the GUI thread's event queue, and a row that is gone by then is
// skipped there. (Worth a ThreadSanitizer run: the engine's threads meet the GUI thread here.)

#include "tests/app/timeline/reverse_fixture.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

using namespace reversetest;

namespace {

constexpr int kLongFrames = 900; // 30 s

} // namespace

class ReverseThreadsTest : public ReverseTest
{
};

TEST_F(ReverseThreadsTest, ProgressReachesTheDialogOnlyThroughTheGuiThread)
{
    const QString source = IndexedClip30(kLongFrames);
    CJNClip* clip = AddSelectedClip(source, 0, 600);
    ASSERT_NE(clip, nullptr);

    bool started = false, unchangedWhileBlocked = false, movedAfterwards = false;
    QString blockedText, laterText;
    WhenDialogShows([&](CJNReverseDialog* dialog) {
        QPointer<CJNReverseDialog> guarded(dialog);
        started = WaitFor([&] { return !guarded || ShownPercent(guarded) >= 1; }, 60000) && guarded;
        if (!started)
            return;
        // The GUI thread stands still while the engine converts on (a few per cent a second).
        blockedText = ProgressText(guarded);
        QThread::msleep(2000);
        unchangedWhileBlocked = ProgressText(guarded) == blockedText;
        // Running again, the GUI thread takes the reports that waited for it.
        movedAfterwards = WaitFor([&] { return !guarded || ProgressText(guarded) != blockedText; }, 30000) && guarded;
        laterText = ProgressText(guarded);
        if (guarded && guarded->isVisible())
            ClickCancel(guarded);
    });
    CDialogWatchdog watchdog(180000);
    MainRow()->reverseSelectedClip();
    EXPECT_FALSE(watchdog.fired);
    ASSERT_TRUE(started);
    EXPECT_TRUE(unchangedWhileBlocked) << blockedText.toStdString();
    EXPECT_TRUE(movedAfterwards) << blockedText.toStdString() << " -> " << laterText.toStdString();
    EXPECT_TRUE(MainRow()->findChildren<CJNReverseDialog*>().isEmpty());
}

TEST_F(ReverseThreadsTest, ARowDeletedDuringTheConversionIsSkippedByTheLateReports)
{
    const QString source = IndexedClip30(kLongFrames);
    CJNTrackWidget* row = AddVideoRow();
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->track()->addClip(source, 0, 0, 20 * kSecond));
    RebuildAll();
    CJNClip* clip = row->track()->getClipByIndex(0);
    ASSERT_NE(clip, nullptr);
    const QString before = State(clip);
    Select(row->clipWidgets().value(0));

    QPointer<CJNTrackWidget> guardedRow(row);
    WhenDialogShows([&](CJNReverseDialog* dialog) {
        QPointer<CJNReverseDialog> guarded(dialog);
        WaitFor([&] { return !guarded || ShownPercent(guarded) >= 1; }, 60000);
        // The list lets the row go (as a rebuild does) while the conversion runs.
        delete list->takeItem(list->rowIndexOf(guardedRow));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (guardedRow)
            delete guardedRow.data();
    });
    CDialogWatchdog watchdog(120000);
    EXPECT_FALSE(row->reverseSelectedClip());
    EXPECT_TRUE(guardedRow.isNull());
    EXPECT_FALSE(watchdog.fired);
    model->setSelectedClipWidget(nullptr);
    Pump(300);
    EXPECT_EQ(State(clip).toStdString(), before.toStdString());
    EXPECT_TRUE(WaitFor([&] { return FilesUnder(DraftFolder()).isEmpty() && FilesUnder(ConvertCacheRoot()).isEmpty(); },
                        20000))
        << FilesUnder(DraftFolder()).join(" ").toStdString();
}

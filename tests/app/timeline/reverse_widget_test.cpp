// The timeline widget's reverse command: a toast either way, and one undo step "reverseClip" exactly
// when the clip now plays the other file.

#include "tests/app/timeline/frame_widget_fixture.h"
#include "tests/app/timeline/reverse_fixture.h"

#include "app/widgets/common/jn_reminder_widget.h"

class ReverseWidgetTest : public frametest::FrameWidgetTest
{
protected:
    void SetUp() override
    {
        frametest::FrameWidgetTest::SetUp();
        if (HasFatalFailure())
            return;
        JNRegisterDraftStore();
        undotest::Manager().projectId = JNNewDraftId();
    }

    // Runs the command as the toolbar button does; the toasts it popped up.
    QStringList Upend()
    {
        for (CJNReminderWidget* toast : widget->findChildren<CJNReminderWidget*>())
            delete toast;
        QMetaObject::invokeMethod(widget.get(), "on_btn_upend_clicked", Qt::DirectConnection);
        QStringList texts;
        for (CJNReminderWidget* toast : widget->findChildren<CJNReminderWidget*>())
            for (QLabel* label : toast->findChildren<QLabel*>())
                texts << label->text();
        return texts;
    }

    CJNClip* FirstClip() const { return main->getClipByIndex(0); }
};

TEST_F(ReverseWidgetTest, OneUndoStepExactlyWhenTheClipSwitched)
{
    const QString source = reversetest::IndexedClip30(60);
    ASSERT_NE(main->appendClipWithTrim(source, 0, 2 * undotest::kSecond), nullptr);
    Load();
    CJNTrackWidget* row = widget->trackListWidget()->mainTrackRow();
    ASSERT_EQ(row->clipWidgets().size(), 1);
    frametest::Model()->setSelectedClipWidget(row->clipWidgets().first());
    const int steps = undotest::Manager().undoCount();

    // Cancelled at once: no step.
    reversetest::WhenDialogShows([](CJNReverseDialog* dialog) {
        if (dialog)
            reversetest::ClickCancel(dialog);
    });
    EXPECT_EQ(Upend(), QStringList{QStringLiteral("Reversing was cancelled")});
    EXPECT_EQ(undotest::Manager().undoCount(), steps);
    EXPECT_EQ(FirstClip()->getPath(), source);

    // Converted to the end: one step.
    reversetest::CDialogWatchdog watchdog(120000);
    frametest::Model()->setSelectedClipWidget(row->clipWidgets().value(0));
    EXPECT_EQ(Upend(), QStringList{QStringLiteral("The clip was reversed")});
    EXPECT_FALSE(watchdog.fired);
    ASSERT_EQ(undotest::Manager().undoCount(), steps + 1);
    const QString reversed = FirstClip()->getPath();
    EXPECT_NE(reversed, source);
    EXPECT_EQ(FirstClip()->getReversedPath(), reversed);

    // Switched back without converting: one more step; undo brings the reversed file back.
    frametest::Model()->setSelectedClipWidget(row->clipWidgets().value(0));
    EXPECT_EQ(Upend(), QStringList{QStringLiteral("The clip was reversed")});
    ASSERT_EQ(undotest::Manager().undoCount(), steps + 2);
    EXPECT_EQ(FirstClip()->getPath(), source);
    undotest::Manager().undo();
    CJNVideoTrack* track = timeline->getVideoTrackByIndex(1);
    ASSERT_NE(track, nullptr);
    ASSERT_NE(track->getClipByIndex(0), nullptr);
    EXPECT_EQ(track->getClipByIndex(0)->getPath(), reversed);

    // Without a selection the command does nothing.
    frametest::Model()->setSelectedClipWidget(nullptr);
    const int before = undotest::Manager().undoCount();
    EXPECT_TRUE(Upend().isEmpty());
    EXPECT_EQ(undotest::Manager().undoCount(), before);
}

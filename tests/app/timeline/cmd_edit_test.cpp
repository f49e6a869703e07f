// The edit commands end to end on the timeline widget: each changes the model through the rows and
// the list, leaves the rows rebuilt from it and records its one named step, or nothing when it did
// nothing.

#include "tests/app/timeline/cmd_fixture.h"

#include "app/model/jn_asset_item_info.h"
#include "app/model/jn_clipboard_item.h"
#include "app/widgets/common/jn_reminder_widget.h"

#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalSpy>

using namespace cmdtest;

namespace {

// Adds what several edit tests need: a main row of three equal images, a way to find the sound's
// row, and a closer for dialogs that would otherwise block the test.
class CommandEditTest : public CommandsTest
{
public:
    // Three one-second images on the main track.
    void LoadThreeImages()
    {
        // Appended one after another, the images take [0, 1], [1, 2] and [2, 3] s, the positions
        // the tests below count from.
        for (int i = 0; i < 3; ++i)
            ASSERT_NE(main->appendClipWithTrim(image, 0, kSecond), nullptr);
        LoadRows();
        ASSERT_EQ(MainRow()->clipWidgets().size(), 3);
    }
    // Gives the first audio row, or null if there is none. It has to be looked up again after an
    // edit that rebuilds the rows.
    CJNTrackWidget* AudioRow() const
    {
        // The first and last rows are the null rows and are left out. The leading :: on the row
        // kind is needed because this method hides the enum value of the same name.
        for (int i = 1; i < List()->count() - 1; ++i)
            if (CJNTrackWidget* row = List()->trackRowAt(i); row && row->rowKind() == ::AudioRow)
                return row;
        return nullptr;
    }
    // Closes the next modal dialog that opens, and tells whether one did.
    std::unique_ptr<QTimer> CloseNextModal(bool* seen)
    {
        // The caller owns the timer and must hold it while the command runs. A modal dialog blocks
        // that command in its own event loop, and only the timer firing in there can close it.
        auto timer = std::make_unique<QTimer>();
        timer->setInterval(20);
        QTimer* raw = timer.get();
        // The raw pointer is captured because the unique_ptr moves to the caller. seen is written
        // later, so it must outlive the timer.
        QObject::connect(raw, &QTimer::timeout, [raw, seen] {
            if (QWidget* dialog = QApplication::activeModalWidget()) {
                // Stopped before the dialog is closed, so that one dialog at most is closed and a
                // second one would not go unnoticed.
                raw->stop();
                *seen = true;
                dialog->close();
            }
        });
        timer->start();
        return timer;
    }
};

} // namespace

TEST_F(CommandEditTest, DeleteClosesTheMainRowsGapInOneStepFromEveryEntry)
{
    LoadThreeImages();
    ASSERT_FALSE(HasFatalFailure());
    // Made after loading, so it counts only the signals the deletions send.
    QSignalSpy refs(widget.get(), &CJNTimeLineWidget::signalAssetRefCountChanged);

    Select(MainRow()->clipWidgets().value(1));
    ExpectStep("deleteClip", [&] { widget->on_btn_del_clicked(); });
    ASSERT_EQ(Main()->clipCount(), 2);
    // The third image moved from 2 s to 1 s, the start of the deleted one.
    EXPECT_EQ(Main()->getClipByIndex(1)->getInPoint(), kSecond) << "the gap closed";
    EXPECT_GE(refs.count(), 1);

    // The Backspace key in the widget and the menu entry do the same.
    Select(MainRow()->clipWidgets().value(0));
    // Sent straight to the widget, so the test does not depend on the keyboard focus. sendEvent()
    // returns only after handling, so an event on the stack is enough.
    ExpectStep("deleteClip", [&] {
        QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QCoreApplication::sendEvent(widget.get(), &backspace);
    });
    ASSERT_EQ(Main()->clipCount(), 1);
    EXPECT_EQ(Main()->getClipByIndex(0)->getInPoint(), 0);

    // Without a selection nothing happens.
    Select(nullptr);
    // A null name tells ExpectStep() that the command must not record a step.
    ExpectStep(nullptr, [&] { widget->findMenuAction(QStringLiteral("Delete"))->trigger(); });
    EXPECT_EQ(Main()->clipCount(), 1);
}

TEST_F(CommandEditTest, DeleteWithoutMainTrackTakesEffectsAndSoundsInTheSameStep)
{
    // A timeline that holds only timeline effects (two effect rows) and a sound, no main track.
    ASSERT_TRUE(timeline->removeVideoTrack(1));
    // The track it pointed to was just removed, so the pointer is cleared before anything can use
    // it.
    main = nullptr;
    ASSERT_NE(AddFilter(0, 2 * kSecond, 1), nullptr);
    ASSERT_NE(AddFilter(kSecond, 2 * kSecond, 2), nullptr);
    CJNAudioTrack* sound = timeline->appendAudioTrack();
    ASSERT_NE(sound, nullptr);
    ASSERT_NE(sound->appendClipWithTrim(audio, 0, kSecond), nullptr);
    LoadRows();
    // The effects overlap between 1 and 2 s and lie on two rows, so the deletion has to clean up
    // more than the row of the selected one.
    ASSERT_EQ(List()->effectRowCount(), 2);

    Select(List()->trackRowAt(2)->clipWidgets().value(0));
    // The checks inside the lambda look at the state directly after the command, with the timeline
    // already empty and the view reset.
    ExpectStep("deleteClip", [&] {
        widget->on_btn_del_clicked();
        // Only one effect was selected, yet the other effect and the sound are gone too: without a
        // main track a deletion takes everything that remains.
        EXPECT_TRUE(Model()->isAllTrackEmpty());
        // The view is reset as at start: the zoom slider at the bottom of its range, no scrolling.
        EXPECT_EQ(Scroll()->maximum(), 0);
        EXPECT_EQ(Zoom()->value(), Zoom()->minimum());
    });
    QVector<CJNTimelineFilter*> filters;
    timeline->getTimelineFilters(filters);
    EXPECT_TRUE(filters.isEmpty());
    EXPECT_EQ(timeline->audioTrackCount(), 0);
    EXPECT_EQ(List()->effectRowCount(), 0);
    EXPECT_EQ(List()->count(), 3) << "the null rows and the main row only";
}

TEST_F(CommandEditTest, CopyFillsTheClipboardOnlyAndCutRemovesInOneStep)
{
    LoadThreeImages();
    ASSERT_FALSE(HasFatalFailure());
    Select(MainRow()->clipWidgets().value(2));
    // Copying changes no model data, so it must not add an undo step.
    ExpectStep(nullptr, [&] { widget->copySelectedClip(); });
    ASSERT_TRUE(Manager().hasClipboardItem());
    EXPECT_EQ(Manager().clipboardItems().first().kind, 0);

    Select(MainRow()->clipWidgets().value(0));
    ExpectStep("cut Clip", [&] { widget->cutSelectedClip(); });
    EXPECT_EQ(Main()->clipCount(), 2);
    EXPECT_EQ(Model()->selectedClipWidget(), nullptr);
    // The cut replaced the image copied before instead of adding to it, so the clipboard holds one
    // item.
    ASSERT_EQ(Manager().clipboardItems().size(), 1);
    // The clipboard keeps times in milliseconds while the model counts microseconds: one second is
    // 1000 here and kSecond there.
    EXPECT_EQ(Manager().clipboardItems().first().trimOut, 1000);
}

TEST_F(CommandEditTest, TheCopyButtonDuplicatesOneRowHigherAtTheSameStart)
{
    LoadThreeImages();
    ASSERT_FALSE(HasFatalFailure());
    Select(MainRow()->clipWidgets().value(1));
    ExpectStep("paste clip", [&] { widget->on_btn_copy_clicked(); });
    // Track 0 and the main track at 1 existed before; the duplicate needed a new one, at index 2.
    ASSERT_EQ(timeline->videoTrackCount(), 3) << "a video row above the main row";
    CJNVideoTrack* upper = timeline->getVideoTrackByIndex(2);
    ASSERT_EQ(upper->clipCount(), 1);
    // The duplicate starts where the selected image does, at 1 s, and not at the needle.
    EXPECT_EQ(upper->getClipByIndex(0)->getInPoint(), kSecond);
    EXPECT_EQ(upper->getClipByIndex(0)->getOutPoint(), 2 * kSecond);
    EXPECT_EQ(Main()->clipCount(), 3);
}

TEST_F(CommandEditTest, TheCopyButtonOnATransitionMarkerDuplicatesNothing)
{
    LoadThreeImages();
    ASSERT_FALSE(HasFatalFailure());
    // Something else waits in the clipboard.
    Select(MainRow()->clipWidgets().value(0));
    // Filled on purpose: if the button went on to paste although a marker can't be copied, this
    // image would land and the count below would be 4.
    widget->copySelectedClip();
    ASSERT_TRUE(Manager().hasClipboardItem());
    // The marker is taken from the main row, so without one between the images the test would have
    // nothing to select.
    ASSERT_FALSE(MainRow()->transitionWidgets().isEmpty());
    Select(MainRow()->transitionWidgets().first());
    ExpectStep(nullptr, [&] { widget->on_btn_copy_clicked(); });
    EXPECT_EQ(VideoClipCount(), 3);
}

TEST_F(CommandEditTest, CtrlVPastesAtTheNeedleOrAtTheVisiblePreviewLine)
{
    ASSERT_NE(AddVideo(main, 0, 4 * kSecond), nullptr);
    CJNAudioTrack* sound = timeline->appendAudioTrack();
    ASSERT_NE(sound, nullptr);
    ASSERT_NE(sound->appendClipWithTrim(audio, 0, kSecond), nullptr);
    sound->uiIndex = 2;
    LoadRows();
    ASSERT_NE(AudioRow(), nullptr);
    Select(AudioRow()->clipWidgets().value(0));
    widget->copySelectedClip();
    ASSERT_TRUE(Manager().hasClipboardItem());
    Select(nullptr);

    // At the needle.
    SetNeedle(2000);
    // The needle may stop on a frame's start instead of the requested time, so the expected start
    // is read back from it. The model wants microseconds, hence the factor 1000 below.
    const int64_t needle = widget->needleTimeMs();
    ExpectStep("paste clip", [&] {
        // The position has to be remembered before the paste, which then places the clip at that
        // mark.
        widget->rememberPastePosition();
        widget->pasteClipAtMark(0);
    });
    ASSERT_EQ(Sound()->clipCount(), 2);
    EXPECT_EQ(Sound()->getClipByIndex(1)->getInPoint(), needle * 1000);

    // At the preview line while it shows, not at the needle.
    widget->onShowPreviewLineAndSeekCurTime(Model()->timeToViewX(3200) - 5);
    ASSERT_TRUE(widget->previewLine()->isVisible());
    const int64_t line = Model()->viewXToTime(widget->previewLine()->x() + 5);
    // The first paste takes one second from 2000, so the line must be at 3000 or later for the
    // next one to fit on the same row.
    ASSERT_GE(line, 3000);
    ExpectStep("paste clip", [&] {
        widget->rememberPastePosition();
        widget->pasteClipAtMark(0);
    });
    ASSERT_EQ(Sound()->clipCount(), 3);
    // The needle was put at 2000, so a paste that ignored the visible line would not start here.
    EXPECT_EQ(Sound()->getClipByIndex(2)->getInPoint(), line * 1000);
}

TEST_F(CommandEditTest, APasteThatPlacesNothingRecordsNoStep)
{
    ASSERT_NE(AddVideo(main, 0, 4 * kSecond), nullptr);
    LoadRows();
    // Five video rows, all taken at the paste time: a caption finds no row and no sixth is made.
    for (int i = 0; i < 5; ++i) {
        // Each caption covers [0, 4000], so the paste at 1000 finds every one of the five rows
        // taken.
        CJNVideoTrack* track = AddVideoTrack();
        ASSERT_NE(track, nullptr);
        ASSERT_NE(AddCaption(track, 0, 4 * kSecond, QStringLiteral("row %1").arg(i)), nullptr);
    }
    // The captions were added directly to the model, past the commands. The rows are rebuilt and
    // the state is saved by hand, so that the later check for no step starts from a matching
    // state.
    List()->rebuildRows(timeline);
    Manager().saveCurrentOperation(QStringLiteral("five rows"));
    Pump();
    Check("five rows");
    Select(List()->trackRowAt(1)->clipWidgets().value(0));
    widget->copySelectedClip();
    ASSERT_TRUE(Manager().hasClipboardItem());
    Select(nullptr);
    bool dialog = false;
    // Started before the paste and held until the test ends, because the notice would otherwise
    // wait for a user.
    auto closer = CloseNextModal(&dialog);
    SetNeedle(1000);
    ExpectStep(nullptr, [&] {
        widget->rememberPastePosition();
        widget->pasteClipAtMark(0);
    });
    EXPECT_TRUE(dialog) << "the five-row notice";
    // Track 0, the main track and the five caption rows; an eighth would mean the refused paste
    // had left an empty track behind.
    EXPECT_EQ(timeline->videoTrackCount(), 7);
}

TEST_F(CommandEditTest, TrimsAtTheNeedleNeedTheNeedleStrictlyInside)
{
    ASSERT_NE(AddVideo(main, 0, 4 * kSecond), nullptr);
    ASSERT_NE(main->appendClipWithTrim(image, 0, kSecond), nullptr);
    LoadRows();
    CJNClipWidget* first = MainRow()->clipWidgets().value(0);
    ASSERT_NE(first, nullptr);
    Select(first);
    // On an edge one of the trims would leave nothing and the other would change nothing, so both
    // are refused at both ends of [0, 4000].
    for (int64_t edge : {int64_t(0), int64_t(4000)}) {
        SetNeedle(edge);
        ASSERT_EQ(widget->needleTimeMs(), edge);
        ExpectStep(nullptr, [&] { widget->trimSelectedAtNeedle(true); });
        ExpectStep(nullptr, [&] { widget->trimSelectedAtNeedle(false); });
    }
    // ] keeps [0, 3000]; the image after it follows on the gapless main row.
    SetNeedle(3000);
    // Selected again because the rows are rebuilt after edits, so the block from before may no
    // longer be the current one.
    Select(MainRow()->clipWidgets().value(0));
    ExpectStep("trim right Clip", [&] { widget->trimSelectedAtNeedle(false); });
    EXPECT_EQ(Main()->getClipByIndex(0)->getOutPoint(), 3 * kSecond);
    // The image moved from 4 s to 3 s, so shortening the video left no gap.
    EXPECT_EQ(Main()->getClipByIndex(1)->getInPoint(), 3 * kSecond);
    // [ at 1000 drops the first second of the video.
    SetNeedle(1000);
    Select(MainRow()->clipWidgets().value(0));
    ExpectStep("trim left Clip", [&] { widget->trimSelectedAtNeedle(true); });
    // The cut moves into the source: trim-in goes from 0 to 1 s, while the block stays at 0 and
    // ends at 3 - 1 = 2 s.
    EXPECT_EQ(Main()->getClipByIndex(0)->getTrimIn(), kSecond);
    EXPECT_EQ(Main()->getClipByIndex(0)->getInPoint(), 0);
    EXPECT_EQ(Main()->getClipByIndex(0)->getOutPoint(), 2 * kSecond);
}

TEST_F(CommandEditTest, SplitAtTheNeedleOrAtThePreviewLine)
{
    ASSERT_NE(AddVideo(main, 0, 4 * kSecond), nullptr);
    LoadRows();
    // Nothing is selected, so the split takes the main row's block under the needle, cutting [0,
    // 4000] into two halves.
    SetNeedle(2000);
    ExpectStep("spliteClip", [&] { widget->on_btn_splite_clicked(); });
    ASSERT_EQ(Main()->clipCount(), 2);
    EXPECT_EQ(Main()->getClipByIndex(1)->getInPoint(), 2 * kSecond);

    // B with the preview line showing splits under the line.
    widget->onShowPreviewLineAndSeekCurTime(Model()->timeToViewX(1000) - 5);
    ASSERT_TRUE(widget->previewLine()->isVisible());
    // The pixel position can round the time, so the cut is compared with what the line really
    // marks and not with 1000.
    const int64_t line = Model()->viewXToTime(widget->previewLine()->x() + 5);
    ExpectStep("spliteClip", [&] { widget->splitAtNeedle(true); });
    ASSERT_EQ(Main()->clipCount(), 3);
    EXPECT_EQ(Main()->getClipByIndex(1)->getInPoint(), line * 1000);
    // The line has to be hidden again, or the next split would go by it and not by the needle.
    widget->onHidePreviewLineAndSeekOldTime();

    // Too close to an edge: nothing.
    SetNeedle(2033);
    ExpectStep(nullptr, [&] { widget->splitAtNeedle(true); });
    EXPECT_EQ(Main()->clipCount(), 3);
}

TEST_F(CommandEditTest, FreezeAndRotateRecordTheirStepsMirrorWithoutItsEffectNone)
{
    ASSERT_NE(AddVideo(main, 0, 4 * kSecond), nullptr);
    LoadRows();
    SetNeedle(1000);
    Select(MainRow()->clipWidgets().value(0));
    ExpectStep("freezeClip", [&] { widget->on_btn_freeze_clicked(); });
    // Freezing inside the clip cuts it in two and puts the still between the pieces: 1 clip
    // becomes 3.
    EXPECT_EQ(Main()->clipCount(), 3);

    Select(MainRow()->clipWidgets().value(0));
    ExpectStep("rotateClip", [&] { widget->on_btn_rotate_clicked(); });
    auto* rotated = qobject_cast<CJNVideoClip*>(Main()->getClipByIndex(0));
    ASSERT_NE(rotated, nullptr);
    ASSERT_NE(rotated->getPositioner(), nullptr);
    // One click gives 270 degrees; the value is kept as a positive angle and not as -90.
    EXPECT_FLOAT_EQ(float(rotated->getPositioner()->getFloatParam("Rotation")), 270.0f);
    // A clip made without the default effects has nothing that mirrors: no change, no step.
    Select(MainRow()->clipWidgets().value(0));
    // The command finds no effect to change, and an unchanged model must not leave an empty undo
    // step.
    ExpectStep(nullptr, [&] { widget->on_btn_mirror_clicked(); });
}

// Freeze refuses the needle at a clip's end (there is no picture after the last one): the button
// is greyed out and its tip says why, and the command, reached anyway, changes nothing and tells
// the user. One frame earlier it freezes the clip's last picture.
TEST_F(CommandEditTest, FreezeAtAClipsEndIsRefusedAloudAndAFrameEarlierFreezesTheLastPicture)
{
    ASSERT_NE(AddVideo(main, 0, 4 * kSecond), nullptr);
    LoadRows();
    // Collects the label texts of the notices currently under the widget, so it must be called
    // anew after each command.
    const auto toasts = [&] {
        QStringList texts;
        for (CJNReminderWidget* toast : widget->findChildren<CJNReminderWidget*>())
            for (QLabel* label : toast->findChildren<QLabel*>())
                texts << label->text();
        return texts;
    };
    SetNeedle(4000);
    Select(MainRow()->clipWidgets().value(0));
    EXPECT_FALSE(Button("btn_freeze")->isEnabled());
    EXPECT_TRUE(Button("btn_freeze")->toolTip().contains(QStringLiteral("end")))
        << Button("btn_freeze")->toolTip().toStdString();
    // Calls the command directly, past the greyed-out button, so the command's own check is what
    // refuses here.
    ExpectStep(nullptr, [&] { widget->on_btn_freeze_clicked(); });
    EXPECT_EQ(Main()->clipCount(), 1);
    ASSERT_EQ(toasts().size(), 1);
    EXPECT_TRUE(toasts().first().startsWith(QStringLiteral("Nothing was frozen")))
        << toasts().first().toStdString();
    // The first notice is deleted at once, so that the later check for no notices speaks only of
    // the second command.
    qDeleteAll(widget->findChildren<CJNReminderWidget*>());

    // The last frame starts at 3966.67 ms; the needle's frame there is 3966.
    SetNeedle(3966);
    Select(MainRow()->clipWidgets().value(0));
    EXPECT_TRUE(Button("btn_freeze")->isEnabled());
    // The tip must return to the plain text once the button is enabled, or it would still give the
    // reason for the refusal.
    EXPECT_EQ(Button("btn_freeze")->toolTip(), QStringLiteral("Freeze frame"));
    ExpectStep("freezeClip", [&] { widget->on_btn_freeze_clicked(); });
    EXPECT_TRUE(toasts().isEmpty());
    ASSERT_EQ(Main()->clipCount(), 3);
    auto* still = qobject_cast<CJNVideoClip*>(Main()->getClipByIndex(1));
    ASSERT_NE(still, nullptr);
    EXPECT_TRUE(still->isClipFreezeFrameEnabled());
    // The limits are 3,966,000 and 4,000,000 microseconds. The last frame starts at 3,966,667, and
    // the needle's shortened 3966 ms also falls inside, so either way of reaching that picture
    // passes.
    EXPECT_GE(still->getFreezeFrameTrimPos(), 4 * kSecond - 34000) << "the last picture";
    EXPECT_LT(still->getFreezeFrameTrimPos(), 4 * kSecond);
    // The still lasts 4 s of its own, although almost nothing of the video follows the frozen
    // frame.
    EXPECT_EQ(still->getOutPoint() - still->getInPoint(), 4 * kSecond);
}

TEST_F(CommandEditTest, AudioSeparationPutsTheSoundUnderTheMainRowInOneStep)
{
    const QString withSound = VideoWithSound();
    ASSERT_FALSE(withSound.isEmpty());
    ASSERT_NE(main->appendClipWithTrim(image, 0, kSecond), nullptr);
    // The image before it moves the video's start to 1 s, and the trims leave out half a second of
    // the source. Start and trim-in thus differ, and mixing them up would show.
    ASSERT_NE(main->appendClipWithTrim(withSound, 500000, 3500000), nullptr);
    LoadRows();
    CJNClipWidget* block = MainRow()->clipWidgets().value(1);
    ASSERT_NE(block, nullptr);
    Select(block);
    // With the hover preview on, moving the cursor over the rows would also move the shown time.
    Button("btn_hoverLineSwitch")->setChecked(false);
    const QPoint topLeft = block->mapToGlobal(QPoint(0, 0));
    // Three pixels inside the block, since the menu opens only with the cursor over the selected
    // block.
    QCursor::setPos(topLeft + QPoint(3, 3));
    {
        auto watch = WatchPopup([](QMenu*) {});
        // Opening the menu sets the entry's state for this block. The separation entry starts
        // disabled, and triggering a disabled action does nothing, so the later trigger depends on
        // this step.
        widget->onRightButtonClicked(topLeft);
        Pump(100);
    }
    QAction* separate = widget->findMenuAction(QStringLiteral("AVSplite"));
    ASSERT_TRUE(separate->isEnabled());
    ExpectStep("add clip", [&] { separate->trigger(); });
    ASSERT_EQ(timeline->audioTrackCount(), 1);
    ASSERT_EQ(Sound()->clipCount(), 1);
    CJNClip* clip = Sound()->getClipByIndex(0);
    EXPECT_EQ(clip->getPath(), withSound);
    // The sound starts with the video at 1 s and keeps its trims, 0.5 to 3.5 s, so picture and
    // sound stay together.
    EXPECT_EQ(clip->getInPoint(), kSecond);
    EXPECT_EQ(clip->getTrimIn(), 500000);
    EXPECT_EQ(clip->getTrimOut(), 3500000);
    // The new audio row is the one directly below the main row.
    EXPECT_EQ(List()->rowIndexOf(AudioRow()), List()->rowIndexOf(MainRow()) + 1);
}

TEST_F(CommandEditTest, UndoAtTheOldestStepOnlyRefreshes)
{
    LoadThreeImages();
    ASSERT_FALSE(HasFatalFailure());
    // Both spies are made after loading, so the counts at the end belong to the undo alone.
    QSignalSpy current(widget.get(), &CJNTimeLineWidget::setCurrentTimeline);
    QSignalSpy refs(widget.get(), &CJNTimeLineWidget::signalAssetRefCountChanged);
    const QString before = DumpModel(*timeline);
    widget->on_btn_undo_clicked();
    Pump();
    // Compared as std::string so that a failure prints the two dumps in readable form.
    EXPECT_EQ(DumpModel(*timeline).toStdString(), before.toStdString());
    EXPECT_EQ(Manager().undoIndex(), 0);
    EXPECT_FALSE(Button("btn_undo")->isEnabled());
    EXPECT_FALSE(Button("btn_redo")->isEnabled());
    // The refresh still reaches the listeners when there is nothing to undo, and exactly once for
    // each signal.
    EXPECT_EQ(current.count(), 1);
    EXPECT_EQ(refs.count(), 1);
    Check("after a refused undo");
}

TEST_F(CommandEditTest, RelinkingChangesOnlyTheClipsOfThatSourceAndRecordsNothing)
{
    ASSERT_NE(main->appendClipWithTrim(image, 0, kSecond), nullptr);
    ASSERT_NE(main->appendClipWithTrim(image, 0, kSecond), nullptr);
    // Both clips use the same image and differ only in the source path attached to them, so a
    // relink that went by the clip's current path would change both.
    main->getClipByIndex(0)->setAttachment(QStringLiteral("oriPath"), QStringLiteral("/gone/a.png"));
    main->getClipByIndex(1)->setAttachment(QStringLiteral("oriPath"), QStringLiteral("/gone/b.png"));
    LoadRows();
    const QString relinked = image;
    SJNAssetItemInfo item;
    item.filePath = VideoWithSound();
    ASSERT_FALSE(item.filePath.isEmpty());
    ExpectStep(nullptr, [&] { widget->reloadAsset(&item, QStringLiteral("/gone/a.png")); });
    EXPECT_EQ(Main()->getClipByIndex(0)->getPath(), item.filePath);
    // The attachment marks a clip whose source is still to be relinked, so it is cleared once the
    // new file is in place; the other clip keeps its own.
    EXPECT_TRUE(Main()->getClipByIndex(0)->getAttachment(QStringLiteral("oriPath")).isEmpty());
    EXPECT_EQ(Main()->getClipByIndex(1)->getPath(), relinked);
    EXPECT_EQ(Main()->getClipByIndex(1)->getAttachment(QStringLiteral("oriPath")), QStringLiteral("/gone/b.png"));
    // A null item must be accepted: there is nothing to link to, so no step is recorded.
    ExpectStep(nullptr, [&] { widget->reloadAsset(nullptr, QStringLiteral("/gone/b.png")); });
}

TEST_F(CommandEditTest, EditPanelSignalsRefreshTheSelectedBlock)
{
    CJNVideoTrack* upper = AddVideoTrack();
    ASSERT_NE(AddVideo(main, 0, 4 * kSecond), nullptr);
    CJNTrackCaption* caption = AddCaption(upper, 0, kSecond, QStringLiteral("before"));
    ASSERT_NE(caption, nullptr);
    upper->uiIndex = 1;
    main->uiIndex = 2;
    LoadRows();
    CJNClipWidget* block = List()->trackRowAt(1)->clipWidgets().value(0);
    ASSERT_NE(block, nullptr);
    Select(block);
    // Changes only the model, so the block goes on showing the old text until a signal makes it
    // read the clip again.
    caption->setText(QStringLiteral("after"));
    widget->onCaptionBoundChangebyEditPanel(caption, 9); // not a text change
    EXPECT_EQ(block->displayName(), QStringLiteral("before"));
    widget->onCaptionBoundChangebyEditPanel(caption, 10);
    EXPECT_EQ(block->displayName(), QStringLiteral("after"));
    // A null caption with the text change's number must pass without a crash.
    widget->onCaptionBoundChangebyEditPanel(nullptr, 10);

    // Volume: the selected block's waveform follows its clip.
    CJNClipWidget* video = MainRow()->clipWidgets().value(0);
    Select(video);
    main->getClipByIndex(0)->setVolume(0.0f);
    // The signal carries no clip, so the block to refresh is the selected one. That is why the
    // video was selected before its volume changed.
    widget->onSignalAudioChange();
    EXPECT_FLOAT_EQ(video->volumeLevel(), 0.0f);

    // Settings applied to all clips: rows laid out again from the model.
    ASSERT_NE(main->appendClipWithTrim(image, 0, kSecond), nullptr);
    // The image was added to the model only and has no block yet, so the check below needs the
    // rows to be really laid out again.
    widget->onEditApplyAll();
    Pump();
    Check("applied to all");
    // The same check for transitions: after the signal the rows must still agree with the model.
    widget->onTransitionApplyAll();
    Pump();
    Check("transitions applied to all");
}

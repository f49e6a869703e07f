// Moves of items and refused edits: captions and stickers whose items follow their blocks, timeline
// effects whose filters follow their blocks between effect rows, a main-row reorder the engine
// refuses, and splits the engine refuses.

#include "tests/app/timeline/move_fixture.h"

#include "app/widgets/common/jn_reminder_widget.h"

using namespace movetest;

TEST_F(MoveTest, ARefusedMainRowReorderAddsNothingAndShowsTheModelsOrder)
{
    MainClips(3);
    // A block not in the model yet at the end of the row: a clip dragged behind it lands on a
    // place the track does not have, and the engine refuses the move.
    auto* pending = new CJNVideoClipWidget(JNBlockFamily_Video, MainRow());
    pending->setClipTimes(6000, 6500, 0, 500, 4000);
    MainRow()->addClipWidget(pending, true);
    MainRow()->updateClipGeometry();
    const QList<int64_t> trims = MainTrims();
    const SStep s = Begin();
    CJNClipWidget* first = MainRow()->clipWidgetAt(0);
    const QPoint from = At(MainRow(), 1000);
    Press(MainRow(), from);
    Drag(MainRow(), from, At(MainRow(), 6900));
    EXPECT_EQ(MainRow()->clipWidgetAt(3), first) << "moved to the end while held";
    Release(MainRow(), At(MainRow(), 6900));
    EXPECT_EQ(main->clipCount(), 3) << "no media added in its place";
    EXPECT_EQ(MainTrims(), trims);
    ExpectStep(s, false, "refused reorder");
}

TEST_F(MoveTest, ACaptionMovedAlongItsRowTakesItsItemAlong)
{
    CJNVideoTrack* upper = timeline->appendVideoTrack();
    CJNTrackCaption* caption = AddCaption(upper, 0, kSecond, QStringLiteral("moving"));
    ASSERT_TRUE(caption);
    CJNTrackSticker* sticker = AddSticker(upper, 3 * kSecond, kSecond);
    ASSERT_TRUE(sticker);
    undotest::Manager().saveCurrentOperation(QStringLiteral("items"));
    LayRowsOut();
    model->setMagnetOn(false);
    CJNTrackWidget* row = list->trackRowAt(list->rowIndexOf(MainRow()) - 1);
    ASSERT_EQ(row->clipWidgets().size(), 2);
    SStep s = Begin();
    QPoint from = At(row, 500);
    Press(row, from);
    Drag(row, from, from + QPoint(120, 0));
    Release(row, from + QPoint(120, 0));
    ASSERT_EQ(upper->getCaptions().size(), 1);
    CJNTrackCaption* moved = upper->getCaptions().first().data();
    EXPECT_GE(moved->getInPoint(), 1100000);
    EXPECT_LE(moved->getInPoint(), 1300000);
    EXPECT_EQ(moved->getDuration(), kSecond);
    ExpectStep(s, true, "caption move");
    // Undo and redo made the track and the rows anew.
    upper = timeline->getVideoTrackByIndex(2);
    row = list->trackRowAt(list->rowIndexOf(MainRow()) - 1);
    ASSERT_TRUE(upper && row);
    // The sticker to the left, in the gap the caption left.
    s = Begin();
    from = At(row, 3500);
    Press(row, from);
    Drag(row, from, from - QPoint(300, 0));
    Release(row, from - QPoint(300, 0));
    ASSERT_EQ(upper->getStickers().size(), 1);
    EXPECT_LE(upper->getStickers().first()->getInPoint(), 200000);
    EXPECT_EQ(upper->getStickers().first()->getDuration(), kSecond);
    ExpectStep(s, true, "sticker move");
}

TEST_F(MoveTest, ATimelineEffectMovedToAnotherEffectRowTakesItsFilterAndRow)
{
    CJNTrackWidget* lower = AddEffectRow();
    CJNTrackWidget* upper = AddEffectRow();
    ASSERT_TRUE(AddFilter(0, kSecond, list->rowIndexOf(lower)));
    ASSERT_TRUE(AddFilter(2 * kSecond, kSecond, list->rowIndexOf(upper), 0, QString(), QStringLiteral("Sharpen")));
    undotest::Manager().saveCurrentOperation(QStringLiteral("effects"));
    LayRowsOut();
    model->setMagnetOn(false);
    lower = list->trackRowAt(2);
    upper = list->trackRowAt(1);
    ASSERT_EQ(lower->rowKind(), EffectRow);
    ASSERT_EQ(lower->clipWidgets().size(), 1);
    auto* filter = qobject_cast<CJNTimelineFilter*>(lower->clipWidgetAt(0)->boundObject());
    ASSERT_TRUE(filter);
    // Along its row.
    SStep s = Begin();
    QPoint from = At(lower, 500);
    Press(lower, from);
    Drag(lower, from, from + QPoint(100, 0));
    Release(lower, from + QPoint(100, 0));
    EXPECT_GE(filter->getInPoint(), 900000);
    EXPECT_LE(filter->getInPoint(), 1100000);
    ExpectStep(s, true, "effect along its row");
    // Up into the other effect row, at free time.
    lower = list->trackRowAt(2);
    upper = list->trackRowAt(1);
    ASSERT_EQ(lower->clipWidgets().size(), 1);
    filter = qobject_cast<CJNTimelineFilter*>(lower->clipWidgetAt(0)->boundObject());
    ASSERT_TRUE(filter);
    s = Begin();
    from = At(lower, filter->getInPoint() / 1000 + 500);
    const QPoint to = lower->mapFromGlobal(upper->mapToGlobal(QPoint(from.x() + 250, upper->height() - 4)));
    Press(lower, from);
    Drag(lower, from, to);
    Release(lower, to);
    EXPECT_EQ(filter->uiIndex, 1);
    EXPECT_GE(filter->getInPoint(), 3 * kSecond);
    ExpectStep(s, true, "effect to another row");
}

TEST_F(MoveTest, SplitAnswersWhatTheEngineDid)
{
    MainClips(1);
    // A block standing for no clip (placed by hand, not yet in the model): the engine has nothing
    // to split, and the row must not report a split.
    auto* loose = new CJNVideoClipWidget(JNBlockFamily_Video, MainRow());
    loose->setClipTimes(5000, 5500, 0, 500, 4000);
    MainRow()->addClipWidget(loose, true);
    const SStep s = Begin();
    EXPECT_FALSE(MainRow()->splitClipAt(5250));
    EXPECT_EQ(main->clipCount(), 1);
    EXPECT_TRUE(Consistent()) << "the row shows the model again";
    ExpectStep(s, false, "refused split");
    EXPECT_TRUE(MainRow()->splitClipAt(1000));
    EXPECT_EQ(main->clipCount(), 2);
    EXPECT_TRUE(Consistent());
}

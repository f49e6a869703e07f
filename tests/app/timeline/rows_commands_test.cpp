// The per-clip commands of a row (delete, freeze, mirror, rotate): each changes the model only when
// it answers true, so the caller records an undo step exactly then; and blocks without clip or track
// stay inert.

#include "tests/app/timeline/rows_fixture.h"

#include "app/model/jn_filter.h"

#include <QLabel>
#include <QPointer>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

using namespace rowstest;

namespace {

// What the timeline widget does with a command's answer.
bool Record(bool changed, const char* step)
{
    // Saving only on true ties the undo count to the answer: a refused command must leave
    // undoCount where it was. The answer is passed on so that a test can wrap the whole call in
    // EXPECT_TRUE or EXPECT_FALSE.
    if (changed)
        undotest::Manager().saveCurrentOperation(QString::fromLatin1(step));
    return changed;
}

} // namespace

// Adds a selection helper and two probes to the rows fixture. A test takes Project() and Steps()
// before a command and compares them afterwards, which shows a refused command by unchanged bytes
// and an unchanged count.
class RowsCommandsTest : public RowsTest
{
public:
    // Marks both the block and the model as selected, because the two keep their own state. Null
    // clears only the model's selection; the flag of a block selected earlier is not touched here.
    // The result of takeSelectionChanged() is dropped on purpose.
    void Select(CJNClipWidget* block)
    {
        if (block)
            block->setSelected(true);
        model->setSelectedClipWidget(block);
        model->takeSelectionChanged();
    }
    // The arguments are the same on every call, so two results differ only if the timeline or the
    // project state behind them did.
    QByteArray Project() { return undotest::Manager().serializeProject(undotest::Manager().mainTimelinePointer(), 0, {}, {}); }
    int Steps() { return undotest::Manager().undoCount(); }
};

TEST_F(RowsCommandsTest, DeletingClosesTheMainRowsGapAndKeepsAVideoRowsSpace)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, kSecond));
    // This row gets clips at 0 s and 2 s, one second long each, so a free second already lies
    // between them before anything is deleted.
    CJNTrackWidget* row = AddVideoRow();
    ASSERT_TRUE(row->track()->addClip(indexed, 0, 0, kSecond));
    ASSERT_TRUE(row->track()->addClip(indexed, 2 * kSecond, 0, kSecond));
    RebuildAll();
    ASSERT_TRUE(Matches());

    CJNClipWidget* middle = MainRow()->clipWidgets()[1];
    Select(middle);
    // Created after Select(), so the count of 1 belongs to the deletion alone.
    QSignalSpy changed(MainRow(), &CJNTrackWidget::curEditClipChanged);
    MainRow()->deleteClipWidget(middle);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(model->selectedClipWidget(), nullptr);
    EXPECT_EQ(main->clipCount(), 2);
    // The three clips started at 0, 1 and 2 s. With the middle one gone, the third has moved from
    // 2 s to 1 s.
    EXPECT_EQ(main->getClipByIndex(1)->getInPoint(), kSecond);
    EXPECT_TRUE(Matches());

    // Contrast with the main row: the clip left over still starts at 2 s, though everything before
    // it is now empty.
    row->deleteClipWidget(row->clipWidgets().first());
    ASSERT_EQ(row->track()->clipCount(), 1);
    EXPECT_EQ(row->track()->getClipByIndex(0)->getInPoint(), 2 * kSecond);
    EXPECT_TRUE(Matches());

    // The last block of a video row takes its track along; the list then drops the row.
    QPointer<CJNTrack> track = row->track();
    // The track dies during the deletion, but the row widget must outlive it: it is still
    // dereferenced and looked up below. Only the event loop run by Pump() destroys it, so `row`
    // must not be used after that.
    QPointer<CJNTrackWidget> gone = row;
    row->deleteClipWidget(row->clipWidgets().first());
    EXPECT_EQ(row->track(), nullptr);
    EXPECT_TRUE(track.isNull());
    EXPECT_EQ(list->rowIndexOf(row), -1);
    Pump();
    EXPECT_TRUE(gone.isNull());
    EXPECT_TRUE(Matches());
}

TEST_F(RowsCommandsTest, DeletingItemsRemovesWhatTheyStandFor)
{
    CJNTrackWidget* row = AddVideoRow();
    auto* track = qobject_cast<CJNVideoTrack*>(row->track());
    // The caption comes first and the sticker at 2 s, so first() below picks the caption and the
    // one clip left must be the sticker's.
    ASSERT_TRUE(AddCaption(track, 0, kSecond, "gone"));
    ASSERT_TRUE(AddSticker(track, 2 * kSecond, kSecond));
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, kSecond));
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, kSecond));
    // A transition sits on a cut, hence the two adjoining clips; index 0 is the cut between them.
    ASSERT_TRUE(main->setBuiltinTransition(0, "Fade"));
    CJNTrackWidget* effects = AddEffectRow();
    ASSERT_TRUE(AddFilter(0, kSecond, list->rowIndexOf(effects)));
    RebuildAll();
    ASSERT_TRUE(Matches());

    // A caption: the caption and its carrier go, the space stays.
    row->deleteClipWidget(row->clipWidgets().first());
    EXPECT_TRUE(track->getCaptions().isEmpty());
    ASSERT_EQ(track->clipCount(), 1);
    EXPECT_EQ(track->getClipByIndex(0)->getInPoint(), 2 * kSecond);
    EXPECT_TRUE(Matches());

    // A marker: the engine's transition goes; the cut keeps a marker of its own.
    ASSERT_EQ(MainRow()->transitionWidgets().size(), 1);
    MainRow()->deleteClipWidget(MainRow()->transitionWidgets().first());
    EXPECT_EQ(main->getTransitionByIndex(0), nullptr);
    EXPECT_TRUE(Matches());

    // A timeline effect.
    effects->deleteClipWidget(effects->clipWidgets().first());
    QVector<CJNTimelineFilter*> filters;
    timeline->getTimelineFilters(filters);
    EXPECT_TRUE(filters.isEmpty());
    EXPECT_EQ(list->rowIndexOf(effects), -1);
    EXPECT_TRUE(Matches());
}

TEST_F(RowsCommandsTest, FreezeAcceptsTheStartAndRefusesTheEnd)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, 2 * kSecond));
    RebuildAll();
    CJNClipWidget* block = MainRow()->clipWidgets().first();
    Select(block);
    const QByteArray before = Project();
    const int steps = Steps();
    // Rows count in milliseconds and the model in microseconds: 2000 is exactly the end of this
    // two-second clip, the first position no longer inside it.
    EXPECT_FALSE(Record(MainRow()->freezeSelectedClip(2000), "freezeClip"));
    EXPECT_EQ(Project(), before);
    EXPECT_EQ(Steps(), steps);

    EXPECT_TRUE(Record(MainRow()->freezeSelectedClip(0), "freezeClip"));
    EXPECT_EQ(Steps(), steps + 1);
    EXPECT_GT(main->clipCount(), 1);
    EXPECT_TRUE(Matches());
    // The row named by the last edit position restored the selection at the freeze time.
    ASSERT_TRUE(model->selectedClipWidget());
    EXPECT_EQ(model->selectedClipWidget()->startTime(), 0);
    // Back at -1, the remembered row has been used up and cannot steer a later selection.
    EXPECT_EQ(model->lastEditRow(), -1);
}

TEST_F(RowsCommandsTest, MirrorWithoutItsEffectChangesNothingAndTwiceRestoresScaleX)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, kSecond));
    RebuildAll();
    Select(MainRow()->clipWidgets().first());
    const QByteArray before = Project();
    const int steps = Steps();
    // The fresh clip carries no effect marked "forMirror", so there is nothing to flip.
    EXPECT_FALSE(Record(MainRow()->mirrorSelectedClip(), "mirrorClip"));
    EXPECT_EQ(Project(), before);
    EXPECT_EQ(Steps(), steps);

    auto* clip = qobject_cast<CJNVideoClip*>(main->getClipByIndex(0));
    // A decoy with the same effect name, added first: a search by name alone would flip this one,
    // and its Scale X would not stay 1.0.
    CJNVideoClipFilter* other = clip->appendRawBuiltinFx("Transform 2D"); // not marked for mirroring
    CJNVideoClipFilter* mirror = clip->appendRawBuiltinFx("Transform 2D");
    ASSERT_TRUE(other && mirror);
    mirror->setAttachment("forMirror", "true");
    // A value other than 1 shows that only the sign changes: 0.75 becomes -0.75, then 0.75 again.
    ASSERT_TRUE(mirror->setFloatParam("Scale X", 0.75));
    Select(MainRow()->clipWidgets().first());
    EXPECT_TRUE(Record(MainRow()->mirrorSelectedClip(), "mirrorClip"));
    EXPECT_DOUBLE_EQ(mirror->getFloatParam("Scale X"), -0.75);
    EXPECT_DOUBLE_EQ(other->getFloatParam("Scale X"), 1.0);
    EXPECT_EQ(Steps(), steps + 1);
    EXPECT_TRUE(Matches());
    // The second mirror runs without another Select(), so the first must have left a selection
    // behind.
    ASSERT_TRUE(model->selectedClipWidget());
    EXPECT_TRUE(Record(MainRow()->mirrorSelectedClip(), "mirrorClip"));
    EXPECT_DOUBLE_EQ(mirror->getFloatParam("Scale X"), 0.75);
    EXPECT_TRUE(Matches());
}

TEST_F(RowsCommandsTest, RotateTurnsAQuarterEachTimeAndFourComeBack)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, kSecond));
    RebuildAll();
    Select(MainRow()->clipWidgets().first());
    auto* clip = qobject_cast<CJNVideoClip*>(main->getClipByIndex(0));
    const int steps = Steps();
    // Each turn takes 90 degrees off and wraps below zero: 0 to 270, 180, 90 and back to 0.
    // Nothing is selected again inside the loop, so every pass also relies on the selection
    // surviving the one before.
    for (double expected : {270.0, 180.0, 90.0, 0.0}) {
        ASSERT_TRUE(model->selectedClipWidget());
        EXPECT_TRUE(Record(MainRow()->rotateSelectedClip(), "rotateClip"));
        EXPECT_DOUBLE_EQ(clip->getPositioner()->getFloatParam("Rotation"), expected);
        EXPECT_TRUE(Matches());
    }
    EXPECT_EQ(Steps(), steps + 4);
}

TEST_F(RowsCommandsTest, CommandsOnASelectionElsewhereOrWithoutTrackAnswerFalse)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, kSecond));
    CJNTrackWidget* row = AddVideoRow();
    ASSERT_TRUE(row->track()->addClip(indexed, 0, 0, kSecond));
    RebuildAll();
    // The selected block is the main row's. The video row has a clip at the same time, yet must
    // not act on it or on the foreign selection.
    Select(MainRow()->clipWidgets().first());
    const QByteArray before = Project();
    EXPECT_FALSE(row->freezeSelectedClip(0));
    EXPECT_FALSE(row->mirrorSelectedClip());
    EXPECT_FALSE(row->rotateSelectedClip());
    Select(nullptr);
    EXPECT_FALSE(MainRow()->rotateSelectedClip());
    EXPECT_EQ(Project(), before);
    EXPECT_TRUE(Matches());
}

// Blocks on a row without engine track (and blocks without any row) are inert: no command, no
// position update and no mouse handling reaches the model or the history.
TEST_F(RowsCommandsTest, BlocksWithoutClipOrTrackAreInert)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, kSecond));
    RebuildAll();
    // Below the main row, so that removing it renumbers nothing.
    CJNTrackWidget* bare = list->createTrackRow(VideoRow, 2, false);
    ASSERT_EQ(bare->track(), nullptr);
    list->renumberRows();
    auto* block = new CJNVideoClipWidget(0, nullptr);
    bare->addClipWidget(block, true);
    block->setClipTimes(0, 1000, 0, 1000, 4000);
    block->updatePosition();
    EXPECT_EQ(block->clip(), nullptr);
    EXPECT_EQ(bare->clipOfBlock(block), nullptr);

    const QByteArray before = Project();
    const int steps = Steps();
    QSignalSpy updated(bare, &CJNTrackWidget::updateTrack);
    // Raised by hand to stand for a finished move; without a clip the row must not pass it on as
    // updateTrack.
    emit block->posChanged();
    EXPECT_EQ(updated.count(), 0);
    EXPECT_EQ(block->endTime(), 1000);
    Select(block);
    EXPECT_FALSE(bare->freezeSelectedClip(500));
    EXPECT_FALSE(bare->mirrorSelectedClip());
    EXPECT_FALSE(bare->rotateSelectedClip());
    // A handle drag on it: nothing reaches the model or the history.
    QTest::mousePress(block, Qt::LeftButton, Qt::NoModifier, QPoint(block->width() - 3, 10));
    // The drag runs from 3 to 40 pixels inside the right edge, 37 pixels to the left.
    QTest::mouseMove(block, QPoint(block->width() - 40, 10));
    QTest::mouseRelease(block, Qt::LeftButton, Qt::NoModifier, QPoint(block->width() - 40, 10));
    bare->deleteClipWidget(block);
    EXPECT_TRUE(bare->clipWidgets().isEmpty());
    EXPECT_EQ(Project(), before);
    EXPECT_EQ(Steps(), steps);
    // The trackless row has no counterpart in the model, so Matches() is asked only once it has
    // left the list.
    list->onRemoveEmptyTrack();
    EXPECT_EQ(list->rowIndexOf(bare), -1);
    EXPECT_TRUE(Matches());

    // A marker whose neighbours are gone, and a block that never had a row.
    auto* marker = new CJNTransitionClipWidget(3, nullptr);
    // Index 3 names no cut, as the main track holds one clip. The marker was never added to the
    // row, so the test deletes it itself, like the loose block below.
    MainRow()->removeTransitionWidget(marker);
    MainRow()->recenterTransitionWidget(marker);
    delete marker;
    auto* loose = new CJNEffectClipWidget(2, 0, nullptr);
    EXPECT_EQ(loose->clip(), nullptr);
    MainRow()->deleteClipWidget(loose);
    delete loose;
    EXPECT_EQ(Project(), before);
    EXPECT_TRUE(Matches());
}

TEST_F(RowsCommandsTest, TheLastBlockGoneShowsTheMainRowsTipAndSaysTheTimelineIsEmpty)
{
    ASSERT_TRUE(MainRow()->tipWidget());
    EXPECT_TRUE(MainRow()->tipWidget()->isVisible());
    // The tip's icon shows its picture: not one flat colour.
    const QList<QLabel*> labels = MainRow()->tipWidget()->findChildren<QLabel*>();
    ASSERT_FALSE(labels.isEmpty());
    // An empty text makes sure that the label grabbed next is the icon and not the caption, whose
    // smoothed letters would also give many colours.
    ASSERT_TRUE(labels.first()->text().isEmpty());
    const QImage icon = labels.first()->grab().toImage();
    QSet<QRgb> colours;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            colours.insert(icon.pixel(x, y));
    EXPECT_GT(colours.size(), 2);
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, kSecond));
    // The spy has to exist before RebuildAll(), which sends the signal. Only the last emission is
    // checked, since its argument is the final state.
    QSignalSpy empty(model, &CJNTimelineWidgetManager::timelineAllTrackIsEmpty);
    RebuildAll();
    ASSERT_FALSE(empty.isEmpty());
    EXPECT_FALSE(empty.last().at(0).toBool());
    EXPECT_FALSE(model->isAllTrackEmpty());
    EXPECT_FALSE(MainRow()->tipWidget()->isVisible());
    // Drops the rebuild's emissions, so that what follows can only come from the deletion.
    empty.clear();
    MainRow()->deleteClipWidget(MainRow()->clipWidgets().first());
    ASSERT_FALSE(empty.isEmpty());
    EXPECT_TRUE(empty.last().at(0).toBool());
    EXPECT_TRUE(model->isAllTrackEmpty());
    EXPECT_TRUE(MainRow()->tipWidget()->isVisible());
    QWidget* frozenTip = list->frozenMainTrackRow()->tipWidget();
    // The frozen row may have no tip at all. isHidden() asks for the tip's own hidden state,
    // whereas isVisible() would also be false merely because a parent is not shown.
    EXPECT_TRUE(!frozenTip || frozenTip->isHidden());
    EXPECT_TRUE(Matches());
}

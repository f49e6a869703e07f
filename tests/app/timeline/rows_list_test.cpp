// The track list's structure and bookkeeping: its fixed rows, null-row heights, the scroll range,
// removal of empty rows, seeks and preview-line requests from its free area, the wheel, the edit
// points of neighbourEdgeTime, the used asset paths, the frozen copy of the main row, and the mute
// switch kept on the main track across reopening and undo.

#include "tests/app/timeline/rows_fixture.h"

#include "app/timeline/jn_main_track_audio_switch.h"

#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

using namespace rowstest;

namespace {

// A block of family 2 (no media needed) on a row, spanning [start, end] ms.
CJNClipWidget* Put(CJNTrackWidget* row, int64_t start, int64_t end, int kind = 0)
{
    auto* block = new CJNEffectClipWidget(2, kind, nullptr);
    row->addClipWidget(block, true);
    block->setTimes(start, end, end - start);
    block->updatePosition();
    return block;
}

} // namespace

class RowsListTest : public RowsTest
{
};

TEST_F(RowsListTest, ANewListHoldsTheNullRowsAroundTheMainRow)
{
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->trackRowAt(0), list->topNullTrackRow());
    EXPECT_EQ(list->trackRowAt(1), list->mainTrackRow());
    EXPECT_EQ(list->trackRowAt(2), list->bottomNullTrackRow());
    EXPECT_EQ(list->trackRowAt(3), nullptr);
    EXPECT_EQ(list->trackRowAt(-1), nullptr);
    EXPECT_EQ(list->effectRowCount(), 0);
    EXPECT_EQ(list->rowIndexOf(list->frozenMainTrackRow()), 1);
    EXPECT_EQ(list->frozenMainTrackRow()->objectName(), QStringLiteral("main_track_frozen"));
    EXPECT_FALSE(list->frozenMainTrackRow()->frozenCopyShown());
    EXPECT_GE(list->frozenMainTrackRow()->y(), list->height());
    EXPECT_EQ(list->mainTrackRow()->track(), main);
    EXPECT_EQ(main->uiIndex, 1);
    EXPECT_EQ(model->videoRowCount(), 0);
    EXPECT_TRUE(Matches());
}

TEST_F(RowsListTest, NullRowsShareTheSpareHeightAndKeepForty)
{
    struct Case
    {
        int height;
        QVector<int> extraKinds;
        int expected;
    };
    const Case cases[] = {
        {400, {}, 142},              // only the main row: trunc((400 - 76 - 40) / 2)
        {400, {1, 1, 2, 3}, 23},     // rows of 313 px: trunc((400 - 313 - 40) / 2)
        {400, {1, 1, 2, 3, 3}, 40},  // rows of 343 px: 343 + 80 >= 400
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        list = std::make_unique<CJNTrackListWidget>();
        list->resize(800, c.height);
        for (int kind : c.extraKinds)
            list->createTrackRow(kind, 1, false);
        list->resizeNullTrackRows();
        EXPECT_EQ(list->item(0)->sizeHint(), QSize(796, c.expected));
        EXPECT_EQ(list->item(list->count() - 1)->sizeHint().height(), c.expected);
    }
}

TEST_F(RowsListTest, TheScrollRangeCountsEveryRowAtOneAndAHalfTenths)
{
    list->createTrackRow(AudioRow, 2, false);
    list->createTrackRow(AudioRow, 2, false);
    // Kind heights 40, 76, 55, 55, 40 give the running totals 46, 133, 196, 259, 305.
    for (auto [height, maximum] : {std::pair{200, 105}, std::pair{400, 0}}) {
        list->resize(800, height);
        Pump();
        QResizeEvent event(list->size(), list->size());
        QCoreApplication::sendEvent(list.get(), &event);
        EXPECT_EQ(list->verticalScrollBar()->maximum(), maximum) << height;
    }
}

TEST_F(RowsListTest, EmptyEffectVideoAndAudioRowsGoTheFixedRowsStay)
{
    list->createTrackRow(EffectRow, 1, false);
    list->createTrackRow(VideoRow, 2, false);
    list->createTrackRow(VideoRow, 2, false);
    list->createTrackRow(AudioRow, 4 + 1, false);
    EXPECT_EQ(model->videoRowCount(), 2);
    EXPECT_EQ(list->effectRowCount(), 1);
    CJNTrackWidget* kept = list->createTrackRow(VideoRow, 2, false);
    Put(kept, 0, 1000);
    QSignalSpy updated(list.get(), &CJNTrackListWidget::updateTrack);
    list->onRemoveEmptyTrack();
    EXPECT_EQ(updated.count(), 4);
    ASSERT_EQ(list->count(), 4);
    EXPECT_EQ(list->trackRowAt(1), kept);
    EXPECT_EQ(model->videoRowCount(), 1);
    kept->removeClipWidget(kept->clipWidgets().first());
    EXPECT_EQ(list->count(), 3);
    EXPECT_EQ(model->videoRowCount(), 0);
    list->onRemoveEmptyTrack();
    EXPECT_EQ(list->count(), 3);
    EXPECT_EQ(model->videoRowCount(), 0);
    Pump();
    EXPECT_TRUE(Matches());
}

// The row headers as the rows are given them: the main row and its frozen copy each carry the main
// track's sound switch, 128 x 76 at the row's left, moving with the horizontal scroll; the effect,
// video, audio and null rows carry none (their left margin stays free).
TEST_F(RowsListTest, EachRowCarriesTheHeaderOfItsKind)
{
    list->createTrackRow(EffectRow, 1, false);
    list->createTrackRow(VideoRow, 2, false);
    list->createTrackRow(AudioRow, 4, false);
    ASSERT_EQ(list->count(), 6);
    QVector<CJNTrackWidget*> rows;
    for (int i = 0; i < list->count(); ++i)
        rows << list->trackRowAt(i);
    rows << list->frozenMainTrackRow();
    for (const int scroll : {0, 50}) {
        list->setHorizontalScrollValue(scroll);
        for (CJNTrackWidget* row : rows) {
            SCOPED_TRACE("row kind " + std::to_string(row->rowKind()) +
                         (row->isFrozenCopy() ? " (frozen copy)" : "") + ", scrolled " +
                         std::to_string(scroll));
            const QList<CJNMainTrackAudioSwitch*> headers =
                row->findChildren<CJNMainTrackAudioSwitch*>(QString(), Qt::FindDirectChildrenOnly);
            if (row->rowKind() != TrackRowKind::MainRow) {
                EXPECT_TRUE(headers.isEmpty());
                continue;
            }
            ASSERT_EQ(headers.size(), 1);
            EXPECT_EQ(headers.first(),
                      row->isFrozenCopy() ? list->frozenAudioSwitch() : list->mainAudioSwitch());
            EXPECT_EQ(headers.first()->geometry(), QRect(-scroll, 0, 128, 76));
            EXPECT_FALSE(headers.first()->isHidden());
        }
    }
    list->setHorizontalScrollValue(0);
}

TEST_F(RowsListTest, APressOnTheFreeAreaSeeksToTheNearestFrame)
{
    QSignalSpy seeks(list.get(), &CJNTrackListWidget::signalNoClipClickedForSeek);
    const QPoint origin = list->viewport()->mapTo(list.get(), QPoint(0, 0));
    for (auto [dx, expected] : {std::pair{50, 66}, std::pair{16, 0}, std::pair{1000, 1000}}) {
        const QPoint at(model->viewMargin() + dx - origin.x(), list->viewport()->height() - 5);
        QTest::mousePress(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        ASSERT_FALSE(seeks.isEmpty());
        EXPECT_EQ(seeks.takeLast().at(0).value<int64_t>(), expected) << dx;
    }
    QTest::mousePress(list->viewport(), Qt::RightButton, Qt::NoModifier, QPoint(300, 5));
    EXPECT_TRUE(seeks.isEmpty());
}

TEST_F(RowsListTest, HoveringShowsThePreviewLineOnlyWithoutButtonsOrKeys)
{
    QSignalSpy shown(list.get(), &CJNTrackListWidget::showPreviewLineAndSeekCurTime);
    QSignalSpy hidden(list.get(), &CJNTrackListWidget::hidePreviewLineAndSeekOldTime);
    const QPoint origin = list->viewport()->mapTo(list.get(), QPoint(0, 0));
    const QPoint at(400 - origin.x(), 10);
    QMouseEvent plain(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list->viewport(), &plain);
    ASSERT_EQ(shown.count(), 1);
    EXPECT_EQ(shown.takeFirst().at(0).toInt(), 396);
    QMouseEvent shifted(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(list->viewport(), &shifted);
    EXPECT_EQ(shown.count(), 0);
    EXPECT_EQ(hidden.count(), 1);
    // Left of the time origin.
    QMouseEvent left(QEvent::MouseMove, QPoint(20, 10), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list->viewport(), &left);
    EXPECT_EQ(shown.count(), 0);
    EXPECT_EQ(hidden.count(), 2);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(list.get(), &leave);
    EXPECT_EQ(hidden.count(), 3);
}

TEST_F(RowsListTest, CtrlOrShiftWheelLeavesTheVerticalScrollToTheTimeline)
{
    for (int i = 0; i < 8; ++i)
        list->createTrackRow(AudioRow, 2, false);
    list->resize(800, 200);
    Pump(20);
    QScrollBar* bar = list->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(0);
    const QPoint at(300, 50);
    for (Qt::KeyboardModifiers modifiers : {Qt::KeyboardModifiers(Qt::ControlModifier),
                                             Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
        QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(list->viewport(), &wheel);
        EXPECT_EQ(bar->value(), 0);
        EXPECT_FALSE(wheel.isAccepted());
    }
    QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(list->viewport(), &wheel);
    EXPECT_GT(bar->value(), 0);
}

TEST_F(RowsListTest, NeighbourEdgeTimeFindsThePreviousOrNextEditPoint)
{
    CJNTrackWidget* row = list->createTrackRow(VideoRow, 1, false);
    Put(row, 0, 5000);
    Put(row, 5000, 9000);
    struct Case
    {
        int64_t t;
        bool forward;
        int64_t expected;
    };
    const Case cases[] = {
        {5000, true, 9000},   // the second block starts at t: its end
        {5000, false, 0},     // backward from a shared edge: the first block's start
        {9050, true, 9050},   // nothing after the last edge
        {10000, false, 9000}, // after every block: the last end
        {4950, true, 9000},   // within 100 ms counts as at the edge
        {2000, true, 5000},
        {2000, false, 0},
        {7000, false, 5000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(list->neighbourEdgeTime(c.t, c.forward), c.expected) << c.t << (c.forward ? " forward" : " back");

    // A time before every block of every row stays where it is, backward.
    list = std::make_unique<CJNTrackListWidget>();
    CJNTrackWidget* a = list->createTrackRow(VideoRow, 1, false);
    CJNTrackWidget* b = list->createTrackRow(VideoRow, 1, false);
    Put(a, 1500, 3000);
    Put(b, 2000, 2500);
    EXPECT_EQ(list->neighbourEdgeTime(1000, false), 1000);
    // Two rows: candidates 1500 and 2000 forward from 1000: the nearest.
    EXPECT_EQ(list->neighbourEdgeTime(1000, true), 1500);
}

TEST_F(RowsListTest, UsedAssetPathsLeaveOutTheSoundOfVideoFiles)
{
    CJNTrackWidget* audioRow = list->createTrackRow(AudioRow, 2, false);
    CJNTrackWidget* effects = list->createTrackRow(EffectRow, 1, false);
    const QString shout = QStringLiteral("/media/holiday.MP4");
    for (CJNTrackWidget* row : {MainRow(), audioRow}) {
        auto* block = new CJNVideoClipWidget(row == MainRow() ? 0 : 1, nullptr);
        row->addClipWidget(block, true);
        block->setFilePath(shout);
    }
    auto* tone = new CJNVideoClipWidget(1, nullptr);
    audioRow->addClipWidget(tone, true);
    tone->setFilePath(audio);
    Put(effects, 0, 1000, 6);
    EXPECT_EQ(list->usedAssetPaths(), (QStringList{shout, audio}));
}

TEST_F(RowsListTest, TheFrozenCopyPinsTheMainRowToTheEdgeItLeftBy)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, kSecond));
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, kSecond));
    for (int i = 0; i < 6; ++i) {
        AddVideoRow()->track()->addClip(indexed, 0, 0, kSecond);
        AddAudioRow()->track()->addClip(audio, 0, 0, kSecond);
    }
    RebuildAll();
    ASSERT_TRUE(Matches());
    list->resize(800, 300);
    Pump(20);
    CJNTrackWidget* frozen = list->frozenMainTrackRow();
    QScrollBar* bar = list->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);

    // The main row below the view: the copy sits at the bottom edge.
    bar->setValue(0);
    Pump(20);
    list->onMainTrackPosChanged();
    ASSERT_GE(MainRow()->y(), list->height() - MainRow()->height());
    EXPECT_TRUE(frozen->frozenCopyShown());
    EXPECT_EQ(frozen->y(), list->height() - MainRow()->height());
    // A wheel over the copy scrolls the list.
    QWheelEvent wheel(QPointF(300, 20), frozen->mapToGlobal(QPoint(300, 20)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(frozen, &wheel);
    EXPECT_GT(bar->value(), 0);
    // The main row above the view: the copy sits at the top, and takes the selection.
    CJNClipWidget* selected = MainRow()->clipWidgets()[1];
    selected->setSelected(true);
    model->setSelectedClipWidget(selected);
    model->takeSelectionChanged();
    bar->setValue(bar->maximum());
    Pump(20);
    list->onVerScrollBarChanged();
    ASSERT_LE(MainRow()->y(), 0);
    EXPECT_TRUE(frozen->frozenCopyShown());
    EXPECT_EQ(frozen->y(), 0);
    ASSERT_TRUE(model->selectedClipWidget());
    EXPECT_EQ(model->selectedClipWidget()->parentWidget(), frozen);
    EXPECT_EQ(model->selectedClipWidget()->startTime(), 1000);

    // In view again: parked below the list.
    bar->setValue(bar->maximum() / 2);
    list->resize(800, 2000);
    Pump(20);
    list->onMainTrackPosChanged();
    EXPECT_FALSE(frozen->frozenCopyShown());
    EXPECT_EQ(frozen->y(), list->height() + 10);
    EXPECT_TRUE(Matches());
}

TEST_F(RowsListTest, TheCurrentRowFollowsSelectTrackAndIgnoresNullRows)
{
    CJNTrackWidget* video = AddVideoRow();
    EXPECT_EQ(list->currentTrackRow(), video);
    EXPECT_TRUE(video->isHighlighted());
    emit MainRow()->selectTrack();
    EXPECT_EQ(list->currentTrackRow(), MainRow());
    EXPECT_FALSE(video->isHighlighted());
    emit list->topNullTrackRow()->selectTrack();
    EXPECT_EQ(list->currentTrackRow(), MainRow());
    list->onTrackUnderMouseChanged();
    EXPECT_EQ(list->currentTrackRow(), nullptr);
}

class RowsMuteTest : public RowsTest
{
public:
    void SetUp() override
    {
        RowsTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, kSecond));
        main->setVolume(0.7f);
        RebuildAll();
    }
    void Click(CJNMainTrackAudioSwitch* audioSwitch) { audioSwitch->button()->click(); }
    bool SwitchesSayMuted()
    {
        const bool a = !list->mainAudioSwitch()->isChecked();
        const bool b = !list->frozenAudioSwitch()->isChecked();
        EXPECT_EQ(a, b);
        return a;
    }
    bool BlocksMuted()
    {
        bool all = true;
        for (CJNClipWidget* b : MainRow()->clipWidgets() + list->frozenMainTrackRow()->clipWidgets())
            all = all && qobject_cast<CJNVideoClipWidget*>(b)->isMuted();
        return all;
    }
    CJNVideoTrack* MainTrack() { return timeline->getVideoTrackByIndex(1); }
    // The main rows bound to the main track as it is now, rebuilt (as after undo or reopening).
    void Rebind()
    {
        MainRow()->setTrack(MainTrack());
        list->frozenMainTrackRow()->setTrack(MainTrack());
        RebuildAll();
    }
};

TEST_F(RowsMuteTest, MuteKeepsTheOldVolumeOnTheTrackAndUnmuteRestoresIt)
{
    Click(list->frozenAudioSwitch());
    EXPECT_TRUE(SwitchesSayMuted());
    EXPECT_FLOAT_EQ(main->getVolume(), 0.0f);
    EXPECT_TRUE(BlocksMuted());
    // A second mute (from the other switch's signal) keeps the first saved volume.
    list->onMuteClicked(true);
    Click(list->mainAudioSwitch());
    EXPECT_FALSE(SwitchesSayMuted());
    EXPECT_FLOAT_EQ(main->getVolume(), 0.7f);
    EXPECT_FALSE(BlocksMuted());
}

TEST_F(RowsMuteTest, UnmutingBeforeAnyMuteKeepsTheVolume)
{
    list->onMuteClicked(false);
    EXPECT_FLOAT_EQ(main->getVolume(), 0.7f);
}

TEST_F(RowsMuteTest, TheSwitchesFollowTheTrackAfterReopening)
{
    Click(list->mainAudioSwitch());
    const QByteArray project =
        undotest::Manager().serializeProject(undotest::Manager().mainTimelinePointer(), 0, {}, {});
    ASSERT_FALSE(project.isEmpty());
    // A new editor over the reopened project.
    list.reset();
    CJNTimelineWidgetManager::destroyInstance();
    model = CJNTimelineWidgetManager::instance();
    ASSERT_TRUE(undotest::Manager().readProject(project, undotest::Manager().mainTimelinePointer(), nullptr, nullptr));
    list = std::make_unique<CJNTrackListWidget>();
    list->resize(1600, 600);
    list->show();
    Rebind();
    EXPECT_TRUE(SwitchesSayMuted());
    EXPECT_TRUE(BlocksMuted());
    EXPECT_FLOAT_EQ(MainTrack()->getVolume(), 0.0f);
    Click(list->mainAudioSwitch());
    EXPECT_FLOAT_EQ(MainTrack()->getVolume(), 0.7f);
    EXPECT_FALSE(SwitchesSayMuted());
    EXPECT_TRUE(Matches());
}

TEST_F(RowsMuteTest, TheSwitchesFollowTheTrackAcrossUndoAndRedo)
{
    CJNEngineManager& manager = undotest::Manager();
    manager.saveCurrentOperation("start");
    Click(list->mainAudioSwitch());
    manager.saveCurrentOperation("mute");
    Click(list->mainAudioSwitch());
    manager.saveCurrentOperation("unmute");
    ASSERT_FALSE(manager.undo().isEmpty());
    Rebind();
    EXPECT_TRUE(SwitchesSayMuted());
    EXPECT_FLOAT_EQ(MainTrack()->getVolume(), 0.0f);
    // Unmuting the restored state gives back the volume from before the mute.
    Click(list->mainAudioSwitch());
    EXPECT_FLOAT_EQ(MainTrack()->getVolume(), 0.7f);
    Click(list->mainAudioSwitch());
    ASSERT_FALSE(manager.undo().isEmpty());
    Rebind();
    EXPECT_FALSE(SwitchesSayMuted());
    EXPECT_FLOAT_EQ(MainTrack()->getVolume(), 0.7f);
    ASSERT_FALSE(manager.redo().isEmpty());
    Rebind();
    EXPECT_TRUE(SwitchesSayMuted());
    EXPECT_TRUE(Matches());
}

// Scroll and zoom steps taken while the frozen copy is out of view reach it when it comes into view:
// its blocks then lie and show as the main row's do.
TEST_F(RowsListTest, TheFrozenCopyCatchesUpWithStepsTakenOutOfView)
{
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, kSecond));
    for (int i = 0; i < 6; ++i)
        AddVideoRow()->track()->addClip(indexed, 0, 0, kSecond);
    model->setScale(0.2);
    RebuildAll();
    ASSERT_TRUE(Matches());
    CJNTrackWidget* frozen = list->frozenMainTrackRow();
    list->resize(800, 2000);
    Pump(20);
    list->onMainTrackPosChanged();
    ASSERT_FALSE(frozen->frozenCopyShown());

    // Steps as the frame takes them: a scroll, a zoom, another scroll.
    auto step = [&](double scale, int scroll) {
        model->setScale(scale);
        model->applyScrollValue(scroll);
        list->setHorizontalScrollValue(scroll);
        list->refreshBlockVisibility();
    };
    step(0.2, 1500);
    step(0.35, 2600);
    step(0.35, 3100);

    list->resize(800, 300);
    Pump(20);
    // The video rows above push the main row below the view: the copy comes in at the bottom.
    list->verticalScrollBar()->setValue(0);
    Pump(20);
    list->onMainTrackPosChanged();
    ASSERT_TRUE(frozen->frozenCopyShown());
    const QList<CJNClipWidget*> blocks = MainRow()->clipWidgets();
    const QList<CJNClipWidget*> copies = frozen->clipWidgets();
    ASSERT_EQ(copies.size(), blocks.size());
    int shown = 0;
    for (int i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(copies[i]->x(), blocks[i]->x());
        EXPECT_EQ(copies[i]->isHidden(), blocks[i]->isHidden());
        if (!blocks[i]->isHidden()) {
            EXPECT_EQ(copies[i]->width(), blocks[i]->width());
            ++shown;
        }
    }
    EXPECT_GT(shown, 0);
    EXPECT_LT(shown, blocks.size());
}

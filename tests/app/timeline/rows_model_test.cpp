// Track rows built from the edit model: which block each clip, carrier and timeline filter makes,
// the markers on touching cuts, the pairing of blocks with clips by recorded clip index, the
// selection an adjust row takes, and the hidden-marker list across the main rows' syncing.

#include "tests/app/timeline/rows_fixture.h"

#include "app/model/jn_app_utils.h"

#include "engine/media/readers/nv_av_file_info.h"
#include "engine/streaming/nv_streaming_context.h"

#include <QPointer>
#include <QSignalSpy>

#include <cmath>

using namespace rowstest;

namespace {

// A video file's duration cut down to whole frames of the editor's 30 fps grid, in ms.
int64_t WholeFramesMs(const QString& path)
{
    SNvAVFileInfo info = {};
    if (!CNvStreamingContext::GetInstance()->GetAVFileInfo(path, &info, 0, nullptr))
        return -1;
    return mediaDurationInWholeFrames(info.duration) / 1000;
}

QVector<int> Families(CJNTrackWidget* row)
{
    QVector<int> out;
    for (CJNClipWidget* b : row->clipWidgets())
        out << b->trackType();
    return out;
}

QVector<int> Kinds(CJNTrackWidget* row)
{
    QVector<int> out;
    for (CJNClipWidget* b : row->clipWidgets())
        out << b->clipType();
    return out;
}

} // namespace

TEST_F(RowsTest, MediaImageAndAudioClipsMakeTheirBlocks)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, 2 * kSecond));
    ASSERT_TRUE(main->appendClip(image));
    CJNTrackWidget* audioRow = AddAudioRow();
    ASSERT_TRUE(audioRow && audioRow->track());
    ASSERT_TRUE(audioRow->track()->appendClipWithTrim(audio, 500000, 3 * kSecond));
    RebuildAll();
    EXPECT_TRUE(Matches());

    const QList<CJNClipWidget*> mainBlocks = MainRow()->clipWidgets();
    ASSERT_EQ(mainBlocks.size(), 2);
    EXPECT_EQ(Families(MainRow()), (QVector<int>{0, 0}));
    // A video file's block may grow to the whole file (cut to whole frames); an image keeps its span.
    EXPECT_EQ(mainBlocks[0]->length(), WholeFramesMs(indexed));
    EXPECT_EQ(mainBlocks[1]->length(), mainBlocks[1]->trimOut() - mainBlocks[1]->trimIn());
    EXPECT_EQ(mainBlocks[0]->displayName(), QFileInfo(indexed).fileName());
    EXPECT_EQ(mainBlocks[0]->filePath(), indexed);
    EXPECT_FLOAT_EQ(mainBlocks[0]->volumeLevel(), 0.5f);
    // The frozen copy shows the same blocks.
    EXPECT_EQ(list->frozenMainTrackRow()->clipWidgets().size(), 2);

    ASSERT_EQ(audioRow->clipWidgets().size(), 1);
    CJNClipWidget* tone = audioRow->clipWidgets().first();
    EXPECT_EQ(tone->trackType(), 1);
    EXPECT_EQ(tone->trimIn(), 500);
    // The largest multiple of 30 µs within the 4 s file (the encoder's last block may end short).
    EXPECT_GE(tone->length(), 3999);
    EXPECT_LE(tone->length(), 4000);
    EXPECT_FALSE(model->isAllTrackEmpty());
}

TEST_F(RowsTest, AVideoFileOfTenSecondsAndTenMillisecondsMakesABlockOfThreeHundredFrames)
{
    const QString odd = vantrel::test::RequiredMediaFixture(
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=100", "-t", "10.01", "-c:v", "libx264", "-preset",
         "ultrafast", "-pix_fmt", "yuv420p"},
        QStringLiteral("rows_10010ms.mp4"));
    ASSERT_TRUE(main->appendClipWithTrim(odd, 0, kSecond));
    RebuildAll();
    ASSERT_EQ(MainRow()->clipWidgets().size(), 1);
    EXPECT_EQ(MainRow()->clipWidgets().first()->length(), 10000);
    EXPECT_TRUE(Matches());
}

TEST_F(RowsTest, CarriersMakeTheBlocksOfTheirItemsAndAnOrphanNone)
{
    CJNTrackWidget* row = AddVideoRow();
    auto* track = qobject_cast<CJNVideoTrack*>(row->track());
    ASSERT_TRUE(track);
    CJNTrackSticker* sticker = AddSticker(track, 0, kSecond);
    CJNTrackCaption* caption = AddCaption(track, kSecond, kSecond, "hello", 2);
    ASSERT_TRUE(AddCarrier(track, 2 * kSecond, kSecond, 2)); // its caption is gone
    CJNTrackCaption* styled = AddCaption(track, 3 * kSecond, kSecond, "styled", 4);
    CJNTrackCompoundCaption* compound = AddCompound(track, 4 * kSecond, kSecond);
    ASSERT_TRUE(sticker && caption && styled && compound);
    ASSERT_TRUE(track->addClip(indexed, 5 * kSecond, 0, 2 * kSecond));
    ASSERT_EQ(track->clipCount(), 6);
    RebuildAll();
    EXPECT_TRUE(Matches());

    EXPECT_EQ(Families(row), (QVector<int>{2, 2, 2, 2, 0}));
    EXPECT_EQ(Kinds(row), (QVector<int>{5, 0, 1, 3, 6}));
    const QList<CJNClipWidget*> blocks = row->clipWidgets();
    EXPECT_EQ(blocks[0]->boundObject(), sticker);
    EXPECT_EQ(blocks[1]->boundObject(), caption);
    EXPECT_EQ(blocks[1]->displayName(), QStringLiteral("hello"));
    EXPECT_EQ(blocks[2]->boundObject(), styled);
    EXPECT_EQ(blocks[3]->boundObject(), compound);
    // Touching caption blocks are no cut: no markers.
    EXPECT_TRUE(row->transitionWidgets().isEmpty());
}

// The media block after an orphan carrier stands for clip 5, not for the clip at its list position
// (4, the orphan): trims and position updates must reach the clip it shows.
TEST_F(RowsTest, BlocksPairWithTheirClipsByRecordedIndexPastACarrierWithoutItem)
{
    CJNTrackWidget* row = AddVideoRow();
    auto* track = qobject_cast<CJNVideoTrack*>(row->track());
    ASSERT_TRUE(AddCaption(track, 0, kSecond, "a"));
    ASSERT_TRUE(AddCarrier(track, kSecond, kSecond, 2));
    ASSERT_TRUE(track->addClip(indexed, 2 * kSecond, 0, 2 * kSecond));
    RebuildAll();
    ASSERT_EQ(row->clipWidgets().size(), 2);
    CJNClipWidget* media = row->clipWidgets().last();
    CJNClip* mediaClip = track->getClipByIndex(2);
    ASSERT_TRUE(mediaClip);
    EXPECT_EQ(media->clipIndex(), 2);
    EXPECT_EQ(media->clip(), mediaClip);
    EXPECT_EQ(row->clipOfBlock(media), mediaClip);

    // A trim committed on the model: the block takes its clip's new out point.
    ASSERT_GT(mediaClip->changeTrimOutPoint(kSecond, false), 0);
    QSignalSpy updated(row, &CJNTrackWidget::updateTrack);
    emit media->posChanged();
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(media->startTime(), 2000);
    EXPECT_EQ(media->endTime(), 3000);
    // The trims come with the next rebuild, as after every committed edit.
    RebuildAll();
    EXPECT_TRUE(Matches());
}

TEST_F(RowsTest, CaptionsFollowTheirCarriers)
{
    CJNTrackWidget* row = AddVideoRow();
    auto* track = qobject_cast<CJNVideoTrack*>(row->track());
    CJNTrackSticker* sticker = AddSticker(track, 0, kSecond);
    CJNTrackCaption* caption = AddCaption(track, 2 * kSecond, kSecond, "moving");
    CJNTrackCompoundCaption* compound = AddCompound(track, 4 * kSecond, kSecond);
    ASSERT_TRUE(sticker && caption && compound);
    RebuildAll();
    ASSERT_EQ(row->clipWidgets().size(), 3);
    // Each carrier is lengthened on the model (as a committed trim does); the row's position
    // update carries every item along.
    for (int i : {0, 1, 2}) {
        CJNClip* carrier = track->getClipByIndex(i);
        ASSERT_TRUE(carrier);
        ASSERT_GT(carrier->changeTrimOutPoint(1500000, false), 0);
    }
    emit row->clipWidgets().first()->posChanged();
    EXPECT_EQ(sticker->getInPoint(), 0);
    EXPECT_EQ(sticker->getDuration(), 1500000);
    EXPECT_EQ(caption->getInPoint(), 2 * kSecond);
    EXPECT_EQ(caption->getDuration(), 1500000);
    EXPECT_EQ(compound->getInPoint(), 4 * kSecond);
    EXPECT_EQ(compound->getDuration(), 1500000);
    EXPECT_EQ(row->clipWidgets()[1]->endTime(), 3500);
    RebuildAll();
    EXPECT_TRUE(Matches());
}

TEST_F(RowsTest, APositionUpdateOnAStaleRowStopsAndTellsNoOne)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, kSecond));
    RebuildAll();
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, kSecond));
    QSignalSpy updated(MainRow(), &CJNTrackWidget::updateTrack);
    emit MainRow()->clipWidgets().first()->posChanged();
    EXPECT_EQ(updated.count(), 0);
    EXPECT_EQ(MainRow()->clipWidgets().first()->endTime(), 1000);
}

TEST_F(RowsTest, EveryTouchingCutCarriesOneMarkerBoundToItsTransition)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, kSecond));
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, 400000));
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, 2 * kSecond));
    CJNVideoTransition* fade = main->setBuiltinTransition(1, "Fade");
    ASSERT_TRUE(fade);
    RebuildAll();
    EXPECT_TRUE(Matches());
    const QList<CJNClipWidget*> blocks = MainRow()->clipWidgets();
    ASSERT_EQ(blocks.size(), 3);
    ASSERT_EQ(MainRow()->transitionWidgets().size(), 2);
    // Without a transition the marker's default length is twice the shorter clip below one second.
    CJNClipWidget* first = blocks[0]->nextTransition();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->boundObject(), nullptr);
    EXPECT_EQ(first->endTime() - first->startTime(), 800);
    EXPECT_EQ(first->startTime(), 1000 - 400);
    CJNClipWidget* second = blocks[1]->nextTransition();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->boundObject(), fade);
    EXPECT_EQ(second->endTime() - second->startTime(), fade->getDuration() / 1000);
}

TEST_F(RowsTest, EffectRowsShowTheirFiltersAsEffectFilterOrAdjustBlocks)
{
    struct Case
    {
        const char* name;
        QStringList adjust; // per filter, in timeline order
        QVector<int> uiTypes;
        QVector<int> kinds;
    };
    const Case cases[] = {
        {"plain effect and filter", {"", ""}, {0, 1}, {6, 7}},
        {"first without Adjust: one block per filter", {"", "g"}, {0, 0}, {6, 6}},
        {"Adjust A, B, A: two groups", {"A", "B", "A"}, {0, 0, 0}, {8, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CJNTrackWidget* row = AddEffectRow();
        const int position = list->rowIndexOf(row);
        QList<CJNTimelineFilter*> made;
        for (int i = 0; i < c.adjust.size(); ++i)
            made << AddFilter(i * kSecond, kSecond, position, c.uiTypes[i], c.adjust[i]);
        ASSERT_FALSE(made.contains(nullptr));
        RebuildAll();
        EXPECT_TRUE(Matches());
        EXPECT_EQ(Kinds(row), c.kinds);
        if (c.kinds.first() == 8) {
            // The group built last (B) is the selection.
            EXPECT_EQ(model->selectedClipWidget(), row->clipWidgets().last());
            EXPECT_EQ(row->clipWidgets().first()->adjustFilters(),
                      (QList<QObject*>{made[0], made[2]}));
        }
        for (CJNTimelineFilter* f : made)
            timeline->removeTimelineFilter(f);
        row->rebuildClipWidgets();
        list->onRemoveEmptyTrack();
        model->setSelectedClipWidget(nullptr);
        model->takeSelectionChanged();
    }
    EXPECT_EQ(list->effectRowCount(), 0);
}

TEST_F(RowsTest, AnAdjustRowTakesTheSelectionOnlyWhenNoneIsLeftAndSaysSo)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, kSecond));
    CJNTrackWidget* row = AddEffectRow();
    ASSERT_TRUE(AddFilter(0, kSecond, list->rowIndexOf(row), 0, "A"));
    RebuildAll();
    CJNClipWidget* mainBlock = MainRow()->clipWidgets().first();
    mainBlock->setSelected(true);
    model->setSelectedClipWidget(mainBlock);
    model->takeSelectionChanged();

    QSignalSpy changed(row, &CJNTrackWidget::curEditClipChanged);
    row->rebuildClipWidgets();
    EXPECT_EQ(model->selectedClipWidget(), mainBlock);
    EXPECT_TRUE(mainBlock->isSelected());
    EXPECT_FALSE(row->clipWidgets().first()->isSelected());
    EXPECT_EQ(changed.count(), 0);

    model->setSelectedClipWidget(nullptr);
    mainBlock->setSelected(false);
    model->takeSelectionChanged();
    row->rebuildClipWidgets();
    EXPECT_EQ(model->selectedClipWidget(), row->clipWidgets().first());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(Matches());
}

TEST_F(RowsTest, RenumberingMovesTheEffectRowIndexOntoItsFilters)
{
    CJNTrackWidget* row = AddEffectRow();
    CJNTimelineFilter* a = AddFilter(0, kSecond, 1, 0, "A");
    CJNTimelineFilter* b = AddFilter(kSecond, kSecond, 1, 0, "A");
    CJNTimelineFilter* plain = AddFilter(0, kSecond, 1);
    ASSERT_TRUE(a && b && plain);
    plain->uiIndex = 99;
    RebuildAll();
    // A second effect row above pushes this one down; its filters follow.
    list->createTrackRow(EffectRow, 1, false);
    list->renumberRows();
    EXPECT_EQ(list->rowIndexOf(row), 2);
    EXPECT_EQ(a->uiIndex, 2);
    EXPECT_EQ(b->uiIndex, 2);
    EXPECT_EQ(plain->uiIndex, 99);
}

// Deleting the markers of the main row while the rows sync each other must take them out of the
// editor-wide hidden list: showing that list afterwards touches only live markers (ASan).
TEST_F(RowsTest, AMainRowSyncLeavesNoDeletedMarkerInTheHiddenList)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, kSecond));
    RebuildAll();
    CJNClipWidget* middle = MainRow()->clipWidgets()[1];
    middle->setSelected(true);
    model->setSelectedClipWidget(middle);
    MainRow()->on_curEditClipChanged();
    ASSERT_EQ(model->hiddenMarkers().size(), 2);
    QList<QPointer<CJNClipWidget>> hidden;
    for (CJNClipWidget* marker : model->hiddenMarkers())
        hidden << marker;

    // The frozen copy asks the main row to rebuild: a sync, during which the hidden list is kept.
    list->frozenMainTrackRow()->syncMainRowTwin();
    for (CJNClipWidget* marker : model->hiddenMarkers())
        EXPECT_TRUE(MainRow()->transitionWidgets().contains(marker) ||
                    list->frozenMainTrackRow()->transitionWidgets().contains(marker));
    EXPECT_TRUE(model->hiddenMarkers().isEmpty());
    // The rebuild deleted them, or kept them as markers of its cuts.
    for (const QPointer<CJNClipWidget>& marker : hidden)
        EXPECT_TRUE(marker.isNull() || MainRow()->transitionWidgets().contains(marker));
    MainRow()->on_curEditClipChanged();
    EXPECT_TRUE(Matches());
}

// Laying the rows out afresh from the model: the saved row positions put every row back where it
// was, positions that break the sequence still give every track and filter a row, and undo and redo
// rebuild the rows from the restored model.

#include "tests/app/timeline/list_fixture.h"

#include <QSignalSpy>

namespace listtest {
namespace {

TEST_F(ListTest, SavedPositionsPutRowsBackInTheirPlaces)
{
    // Track 2 was saved at position 3, track 3 at position 2: track 3 is the upper row.
    CJNVideoTrack* lower = VideoTrackWithClipsAt({0});
    CJNVideoTrack* upper = VideoTrackWithClipsAt({2});
    lower->uiIndex = 3;
    upper->uiIndex = 2;
    AddFilter(0, kSecond, 1);
    AddFilter(2 * kSecond, kSecond, 1);
    CJNAudioTrack* sound = AudioTrackWithClipsAt({0});
    sound->uiIndex = 5;
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, kSecond));

    list->rebuildRows(timeline);
    Pump();

    ASSERT_EQ(list->count(), 7);
    EXPECT_EQ(list->trackRowAt(0), list->topNullTrackRow());
    ASSERT_EQ(list->trackRowAt(1)->rowKind(), EffectRow);
    EXPECT_EQ(list->trackRowAt(1)->clipWidgets().size(), 2) << "both filters in one effect row";
    EXPECT_EQ(list->trackRowAt(2)->track(), upper);
    EXPECT_EQ(list->trackRowAt(3)->track(), lower);
    EXPECT_EQ(list->trackRowAt(4), MainRow());
    EXPECT_EQ(list->trackRowAt(5)->track(), sound);
    EXPECT_EQ(list->trackRowAt(6), list->bottomNullTrackRow());
    EXPECT_TRUE(Consistent());
    EXPECT_EQ(model->selectedClipWidget(), nullptr);
    EXPECT_EQ(list->currentTrackRow(), nullptr);
}

TEST_F(ListTest, AudioRowsFollowTheirSavedPositionsNotTheEngineOrder)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, kSecond));
    CJNAudioTrack* first = AudioTrackWithClipsAt({0});
    CJNAudioTrack* second = AudioTrackWithClipsAt({1});
    first->uiIndex = 3;
    second->uiIndex = 2;
    list->rebuildRows(timeline);
    Pump();
    ASSERT_EQ(RowsOfKind(AudioRow).size(), 2);
    EXPECT_EQ(RowsOfKind(AudioRow)[0]->track(), second);
    EXPECT_EQ(RowsOfKind(AudioRow)[1]->track(), first);
    EXPECT_TRUE(Consistent());
}

// Positions with gaps, duplicates or from nowhere: every track and filter still gets a row (they play
// whether shown or not), after the rows that matched, and the positions are written afresh.
struct SBrokenPositions
{
    const char* name;
    QList<int> video;  // saved positions of tracks 2, 3, ...
    QList<int> audio;  // of audio tracks 0, 1, ...
    QList<int> filter; // of timeline filters
};

class ListBrokenPositionsTest : public ListTest, public ::testing::WithParamInterface<SBrokenPositions>
{
};

TEST_P(ListBrokenPositionsTest, EveryTrackAndFilterGetsARow)
{
    const SBrokenPositions& c = GetParam();
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, kSecond));
    QList<CJNTrack*> tracks;
    for (int i = 0; i < c.video.size(); ++i) {
        CJNVideoTrack* t = VideoTrackWithClipsAt({i});
        t->uiIndex = c.video[i];
        tracks << t;
    }
    for (int i = 0; i < c.audio.size(); ++i) {
        CJNAudioTrack* t = AudioTrackWithClipsAt({i});
        t->uiIndex = c.audio[i];
        tracks << t;
    }
    QList<CJNTimelineFilter*> filters;
    for (int i = 0; i < c.filter.size(); ++i)
        filters << AddFilter(i * kSecond, kSecond / 2, c.filter[i]);

    list->rebuildRows(timeline);
    Pump();

    ASSERT_TRUE(Consistent()) << c.name;
    for (CJNTrack* t : tracks) {
        bool shown = false;
        for (int i = 1; i < list->count() - 1; ++i)
            shown = shown || list->trackRowAt(i)->track() == t;
        EXPECT_TRUE(shown) << c.name << ": a track has no row";
    }
    for (CJNTimelineFilter* f : filters) {
        CJNTrackWidget* row = list->trackRowAt(f->uiIndex);
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_EQ(row->rowKind(), EffectRow) << c.name;
        EXPECT_NE(BlockBoundTo(row, f), nullptr) << c.name << ": a filter has no block";
    }
    EXPECT_EQ(RowsOfKind(VideoRow).size(), c.video.size()) << c.name;
    EXPECT_EQ(RowsOfKind(AudioRow).size(), c.audio.size()) << c.name;
    // Laid out a second time, nothing moves: the positions written are the sequence.
    QList<CJNTrack*> order;
    for (int i = 1; i < list->count() - 1; ++i)
        order << list->trackRowAt(i)->track();
    list->rebuildRows(timeline);
    Pump();
    QList<CJNTrack*> again;
    for (int i = 1; i < list->count() - 1; ++i)
        again << list->trackRowAt(i)->track();
    EXPECT_EQ(again, order) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Positions, ListBrokenPositionsTest,
                         ::testing::Values(SBrokenPositions{"gap", {9, 2}, {12}, {1, 1}},
                                           SBrokenPositions{"duplicate", {1, 1, 1}, {4, 4}, {1}},
                                           SBrokenPositions{"unset", {-1, -1}, {-1}, {0, 7, 7}},
                                           SBrokenPositions{"filters apart", {2}, {4}, {1, 3, 5}}),
                         [](const ::testing::TestParamInfo<SBrokenPositions>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

TEST_F(ListTest, OnlyTheBackgroundTrackShowsTheTip)
{
    timeline->removeVideoTrack(1);
    ASSERT_EQ(timeline->videoTrackCount(), 1);
    QSignalSpy updated(list.get(), &CJNTrackListWidget::updateTrack);
    list->rebuildRows(timeline);
    Pump();
    EXPECT_GE(updated.count(), 1);
    ASSERT_NE(MainRow()->tipWidget(), nullptr);
    EXPECT_TRUE(MainRow()->tipWidget()->isVisible());
    EXPECT_EQ(MainRow()->track(), nullptr);
    EXPECT_EQ(list->count(), 3);
}

TEST_F(ListTest, UndoAndRedoRebuildEveryRowFromTheRestoredModel)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, kSecond));
    undotest::Manager().saveCurrentOperation(QStringLiteral("start"));
    list->rebuildRows(timeline);
    const QString before = DumpModel(*timeline);
    // A new video row with a clip, and an effect, made through the model and shown.
    VideoTrackWithClipsAt({1});
    AddFilter(0, kSecond, 1);
    undotest::Manager().saveCurrentOperation(QStringLiteral("more"));
    list->rebuildRows(timeline);
    Pump();
    const QString after = DumpModel(*timeline);
    ASSERT_TRUE(Consistent());
    ASSERT_EQ(RowsOfKind(VideoRow).size(), 1);

    list->undoAndRebuild();
    Pump();
    EXPECT_EQ(DumpModel(*timeline), before);
    EXPECT_TRUE(RowsOfKind(VideoRow).isEmpty());
    EXPECT_TRUE(RowsOfKind(EffectRow).isEmpty());
    EXPECT_TRUE(Consistent());
    EXPECT_TRUE(list->isVisible());

    list->redoAndRebuild();
    Pump();
    EXPECT_EQ(DumpModel(*timeline), after);
    EXPECT_EQ(RowsOfKind(VideoRow).size(), 1);
    EXPECT_EQ(RowsOfKind(EffectRow).size(), 1);
    EXPECT_TRUE(Consistent());

    // Nothing to redo: nothing happens.
    list->redoAndRebuild();
    EXPECT_EQ(DumpModel(*timeline), after);
}

} // namespace
} // namespace listtest

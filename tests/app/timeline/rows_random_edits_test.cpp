// Seeded random edits through the wrappers (and the rows' own commands), each followed by laying the
// rows out from the model and checking the rows' invariant; undo and redo among them.

#include "tests/app/timeline/rows_fixture.h"

#include <random>

using namespace rowstest;

// WithParamInterface is mixed in because the fixture already derives from RowsTest. All choices
// draw from the one generator, so a seed replays the same edits with the same build; the standard
// fixes neither the distributions' output nor the order in which call arguments are evaluated.
class RowsRandomEditsTest : public RowsTest, public ::testing::WithParamInterface<unsigned>
{
public:
    // Gives 0 to n - 1. An empty range gives 0 instead of an invalid distribution, so callers must
    // still check that there is something to pick.
    int Pick(int n) { return n <= 0 ? 0 : std::uniform_int_distribution<int>(0, n - 1)(rng); }
    // Both ends are included, and a must not exceed b.
    int64_t Between(int64_t a, int64_t b) { return std::uniform_int_distribution<int64_t>(a, b)(rng); }

    CJNVideoTrack* RandomVideoTrack(bool create)
    {
        // Tracks 0 and 1 are left alone, 1 being the main track: with five tracks the pick is 2, 3
        // or 4. With none beyond those two a track is appended even when create is false;
        // otherwise create appends one time in three, up to seven tracks.
        const int64_t n = timeline->videoTrackCount();
        if (n <= 2 || (create && n < 7 && Pick(3) == 0))
            return timeline->appendVideoTrack();
        return timeline->getVideoTrackByIndex(uint32_t(2 + Pick(int(n - 2))));
    }

    // One edit; answers its name, or null when it changed nothing.
    const char* Edit()
    {
        const int clips = main->clipCount();
        // Cases 0 to 13 each have one chance in fifteen, and the default takes the remaining one
        // for undo and redo.
        switch (Pick(15)) {
        case 0:
            return main->appendClipWithTrim(Pick(4) ? indexed : image, 0, Between(300000, 2000000)) ? "append" : nullptr;
        case 1:
            // The last clip is kept, so the main track is not emptied by this edit.
            return clips > 1 && main->removeClip(Pick(clips), false) ? "remove" : nullptr;
        case 2: {
            if (!clips)
                return nullptr;
            CJNClip* c = main->getClipByIndex(Pick(clips));
            return main->splitClip(c->getIndex(), (c->getInPoint() + c->getOutPoint()) / 2) ? "split" : nullptr;
        }
        case 3: {
            if (!clips)
                return nullptr;
            CJNClip* c = main->getClipByIndex(Pick(clips));
            const int64_t len = c->getTrimOut() - c->getTrimIn();
            // Each trim takes a quarter off one end, so this floor stops repeated trims from
            // wearing a clip away: 200000 becomes 150000, which is then left alone.
            if (len < 200000)
                return nullptr;
            if (Pick(2))
                c->changeTrimInPoint(c->getTrimIn() + len / 4, true);
            else
                c->changeTrimOutPoint(c->getTrimOut() - len / 4, true);
            return "trim";
        }
        case 4: {
            CJNVideoTrack* t = RandomVideoTrack(true);
            // The clip starts at the track's end or 500000 after it, so some rows get gaps but no
            // overlaps.
            return t && t->addClip(indexed, t->getDuration() + Between(0, 1) * 500000, 0, Between(400000, 1500000))
                       ? "video row clip"
                       : nullptr;
        }
        case 5: {
            CJNVideoTrack* t = RandomVideoTrack(true);
            if (!t)
                return nullptr;
            const int64_t at = t->getDuration();
            switch (Pick(3)) {
            case 0:
                return AddCaption(t, at, kSecond, "random", Pick(2) ? 2 : 4) ? "caption" : nullptr;
            case 1:
                return AddSticker(t, at, kSecond) ? "sticker" : nullptr;
            default:
                return AddCompound(t, at, kSecond) ? "compound" : nullptr;
            }
        }
        case 6: {
            // Checked first because RandomVideoTrack would append a track here, a change that
            // would go unreported when the new track has no captions.
            if (timeline->videoTrackCount() <= 2)
                return nullptr;
            CJNVideoTrack* t = RandomVideoTrack(false);
            const auto captions = t->getCaptions();
            if (captions.isEmpty())
                return nullptr;
            t->removeCaption(captions[Pick(captions.size())].data()); // the carrier stays: an orphan
            return "orphan";
        }
        case 7:
            // With n clips there are n - 1 cuts, numbered from 0.
            return clips > 1 && main->setBuiltinTransition(Pick(clips - 1), "Fade") ? "transition" : nullptr;
        case 8: {
            if (clips < 2)
                return nullptr;
            const int cut = Pick(clips - 1);
            if (!main->getTransitionByIndex(cut))
                return nullptr;
            main->setPackagedTransition(cut, QString());
            return "no transition";
        }
        case 9: {
            static const char* groups[] = {"", "", "g1", "g2"};
            const int layer = 1 + Pick(3);
            return AddFilter(Between(0, 3) * 500000, Between(500000, 2000000), layer, Pick(2), groups[Pick(4)])
                       ? "filter"
                       : nullptr;
        }
        case 10: {
            QVector<CJNTimelineFilter*> filters;
            timeline->getTimelineFilters(filters);
            if (filters.isEmpty())
                return nullptr;
            timeline->removeTimelineFilter(filters[Pick(filters.size())]);
            return "remove filter";
        }
        case 11: {
            // A first track is made when there is none; after that one edit in four adds another.
            CJNAudioTrack* t = timeline->audioTrackCount() == 0 || Pick(4) == 0
                                   ? timeline->appendAudioTrack()
                                   : timeline->getAudioTrackByIndex(uint32_t(Pick(int(timeline->audioTrackCount()))));
            return t && t->addClip(audio, t->getDuration(), 0, Between(300000, 2000000)) ? "audio" : nullptr;
        }
        case 12: {
            if (!clips)
                return nullptr;
            // On an empty row the pick is 0 and the lookup gives null, hence the check.
            CJNClipWidget* block = MainRow()->clipWidgetAt(Pick(MainRow()->clipWidgets().size()));
            if (!block || block->trackType() != 0)
                return nullptr;
            // The freeze acts on the selected clip, so the selection is set on both the block and
            // the model beforehand.
            block->setSelected(true);
            model->setSelectedClipWidget(block);
            return MainRow()->freezeSelectedClip(block->startTime()) ? "freezeClip" : nullptr;
        }
        case 13: {
            QList<CJNTrackWidget*> rows;
            // The first and last list entries are skipped, as are rows without blocks, so the
            // combined list of blocks and transitions below has at least one entry.
            for (int i = 1; i < list->count() - 1; ++i)
                if (CJNTrackWidget* r = list->trackRowAt(i); r && !r->clipWidgets().isEmpty())
                    rows << r;
            if (rows.isEmpty())
                return nullptr;
            CJNTrackWidget* row = rows[Pick(rows.size())];
            const QList<CJNClipWidget*> all = row->clipWidgets() + row->transitionWidgets();
            row->deleteClipWidget(all[Pick(all.size())]);
            return "deleteClip";
        }
        default: {
            // Undo is tried half the time and stops at index 0, the saved start; otherwise redo
            // runs if a later step exists. The leading '=' tells the test not to save the result
            // as a new step.
            CJNEngineManager& m = undotest::Manager();
            if (Pick(2) && m.undoIndex() > 0)
                return m.undo().isEmpty() ? nullptr : "=undo";
            if (m.undoIndex() + 1 < m.undoCount())
                return m.redo().isEmpty() ? nullptr : "=redo";
            return nullptr;
        }
        }
    }

    std::mt19937 rng;
};

TEST_P(RowsRandomEditsTest, EveryEditLeavesRowsMatchingTheModel)
{
    rng.seed(GetParam());
    CJNEngineManager& manager = undotest::Manager();
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, kSecond));
    // Saved before any edit so that undo has a state to return to.
    manager.saveCurrentOperation("start");
    LayRowsOut();
    ASSERT_TRUE(Matches());
    int edits = 0;
    for (int step = 0; step < 40; ++step) {
        const char* what = Edit();
        // A draw that changed nothing uses up one of the 40 steps but is not counted as an edit.
        if (!what)
            continue;
        ++edits;
        if (what[0] != '=')
            manager.saveCurrentOperation(QString::fromLatin1(what));
        // Fetched again after each edit, undo or redo, so that the next one does not rely on an
        // old track pointer.
        main = timeline->getVideoTrackByIndex(1);
        ASSERT_TRUE(main);
        // Cleared before the layout, so that the model does not hold on to a block from the
        // previous rows.
        model->setSelectedClipWidget(nullptr);
        LayRowsOut();
        ASSERT_TRUE(Matches()) << "seed " << GetParam() << " step " << step << ": " << what;
    }
    // Guards against a run that passes only because nearly every draw was refused.
    EXPECT_GE(edits, 12);
}

// Each seed becomes a test of its own, and a failure names its seed and step for replaying.
INSTANTIATE_TEST_SUITE_P(Seeds, RowsRandomEditsTest, ::testing::Values(1u, 2u, 3u, 5u, 8u, 13u, 21u, 34u));

// A row rebuilt from the model fills in again the blocks and markers it built before (for clips that
// still make the same kind of block from the same file) instead of making new ones. Whatever the
// kept widgets showed or went through before, the rows after such a rebuild equal rows built afresh
// from the model, the frozen copy of the main row included.

#include "tests/app/timeline/rows_fixture.h"

#include "app/model/jn_filter.h"

#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>

using namespace rowstest;

namespace {

QString Ptr(const QObject* object)
{
    return QString::number(quintptr(object), 16);
}

// Everything a row's blocks and markers show or keep that a new block would have afresh: model
// times and links, names, looks, gesture state, place; the width and thumbnail slots of the blocks
// in view (a hidden block is sized when it comes into view).
QStringList RowState(CJNTrackWidget* row)
{
    QStringList out;
    const QList<CJNClipWidget*> blocks = row->clipWidgets();
    const QList<CJNClipWidget*> markers = row->transitionWidgets();
    for (CJNClipWidget* b : blocks) {
        QStringList f;
        f << "block" << QString::number(b->clipIndex()) << QString::number(b->trackType())
          << QString::number(b->clipType()) << QString::number(b->startTime()) << QString::number(b->endTime())
          << QString::number(b->originStart()) << QString::number(b->originEnd()) << QString::number(b->trimIn())
          << QString::number(b->trimOut()) << QString::number(b->length()) << b->displayName() << b->filePath()
          << QString::number(double(b->speed())) << QString::number(double(b->volumeLevel()))
          << QString::number(b->isSelected()) << QString::number(b->isDragging())
          << QString::number(b->isPlaceholderVisible()) << QString::number(b->isPressed())
          << QString::number(b->moveType()) << QString::number(QWidget::mouseGrabber() == b)
          << Ptr(b->boundObject()) << QString::number(b->adjustFilters().size())
          << QString::number(b->parentWidget() == row && b->trackWidget() == row) << QString::number(b->x())
          << QString::number(b->y()) << QString::number(b->isHidden());
        if (!b->isHidden())
            f << QString::number(b->width());
        if (auto* video = qobject_cast<CJNVideoClipWidget*>(b)) {
            f << QString::number(video->hasEffect()) << QString::number(video->hasFilter())
              << QString::number(video->isMuted()) << QString::number(markers.indexOf(video->prevTransition()))
              << QString::number(markers.indexOf(video->nextTransition()));
            if (!b->isHidden()) {
                for (int64_t t : video->thumbTimes())
                    f << QString::number(t);
                for (int x : video->thumbSlotXs())
                    f << QString::number(x);
            }
        }
        out << f.join(QLatin1Char(' '));
    }
    for (CJNClipWidget* m : markers) {
        QStringList f;
        f << "marker" << QString::number(m->trackType()) << QString::number(m->startTime())
          << QString::number(m->endTime()) << QString::number(m->trimIn()) << QString::number(m->trimOut())
          << QString::number(m->length()) << Ptr(m->boundObject()) << QString::number(blocks.indexOf(m->prevClip()))
          << QString::number(blocks.indexOf(m->nextClip())) << QString::number(m->isSelected())
          << QString::number(m->isDragging()) << QString::number(m->isPlaceholderVisible())
          << QString::number(m->parentWidget() == row && m->trackWidget() == row) << QString::number(m->x())
          << QString::number(m->y()) << QString::number(m->width()) << QString::number(m->isHidden());
        out << f.join(QLatin1Char(' '));
    }
    return out;
}

// Every marker of the row lies over every block of it (a new block made beside kept markers, or a
// kept block raised before, must not cover a marker).
::testing::AssertionResult MarkersOverBlocks(CJNTrackWidget* row)
{
    bool markerSeen = false;
    for (QObject* child : row->children()) {
        auto* w = qobject_cast<CJNClipWidget*>(child);
        if (!w)
            continue;
        if (row->transitionWidgets().contains(w))
            markerSeen = true;
        else if (markerSeen && row->clipWidgets().contains(w))
            return ::testing::AssertionFailure() << "block of clip " << w->clipIndex() << " lies over a marker";
    }
    return ::testing::AssertionSuccess();
}

void SendPress(QWidget* target, const QPoint& pos)
{
    QMouseEvent event(QEvent::MouseButtonPress, pos, target->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace

class RowsReuseTest : public RowsTest
{
public:
    // Every row's blocks thrown away, then every row built afresh.
    void RebuildFresh()
    {
        for (int i = 1; i < list->count() - 1; ++i)
            if (CJNTrackWidget* row = list->trackRowAt(i))
                row->clearClipWidgets();
        list->frozenMainTrackRow()->clearClipWidgets();
        RebuildAll();
    }

    QList<CJNTrackWidget*> ClipRows() const
    {
        QList<CJNTrackWidget*> rows;
        for (int i = 1; i < list->count() - 1; ++i)
            if (CJNTrackWidget* row = list->trackRowAt(i); row && row->track())
                rows << row;
        rows << list->frozenMainTrackRow();
        return rows;
    }
};

// Clips edited under the indexes of the kept blocks (speed, trims, volume, effect badge, caption
// text, a transition added, a clip taken out ahead of them), kept blocks left selected, dragged,
// pressed and moved off their line: the rebuild that keeps them equals a fresh build.
TEST_F(RowsReuseTest, KeptBlocksShowTheirClipsAsNewBlocksWould)
{
    model->setScale(0.1);
    ASSERT_TRUE(main->appendClip(image));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(main->appendClipWithTrim(indexed, i * 100000, i * 100000 + 2 * kSecond));
    auto* tagged = qobject_cast<CJNVideoClip*>(main->getClipByIndex(4));
    ASSERT_TRUE(tagged);
    CJNVideoClipFilter* fx = tagged->appendBuiltinFx("Sharpen");
    ASSERT_TRUE(fx);
    fx->setAttachment(QStringLiteral("TagEffect"), QStringLiteral("effect"));
    CJNTrackWidget* videoRow = AddVideoRow();
    auto* videoTrack = qobject_cast<CJNVideoTrack*>(videoRow->track());
    ASSERT_TRUE(videoTrack);
    CJNTrackCaption* caption = AddCaption(videoTrack, 0, kSecond, QStringLiteral("before"));
    ASSERT_TRUE(caption);
    ASSERT_TRUE(AddSticker(videoTrack, 2 * kSecond, kSecond));
    CJNTrackWidget* audioRow = AddAudioRow();
    ASSERT_TRUE(audioRow->track()->addClip(audio, 0, 0, 3 * kSecond));
    RebuildAll();
    ASSERT_TRUE(Matches());
    ASSERT_EQ(MainRow()->clipWidgets().size(), 5);
    auto* badged = qobject_cast<CJNVideoClipWidget*>(MainRow()->clipWidgets()[4]);
    ASSERT_TRUE(badged && badged->hasEffect());

    QList<QPointer<CJNClipWidget>> before;
    for (CJNTrackWidget* row : ClipRows())
        for (CJNClipWidget* b : row->clipWidgets() + row->transitionWidgets())
            before << b;

    // Old state on the kept widgets.
    CJNClipWidget* pressed = MainRow()->clipWidgets()[2];
    SendPress(pressed, QPoint(pressed->width() / 2, 20));
    ASSERT_TRUE(pressed->isPressed());
    CJNClipWidget* carried = MainRow()->clipWidgets()[3];
    carried->setSelected(true);
    model->setSelectedClipWidget(carried);
    carried->setDragging(true);
    carried->setPlaceholderVisible(false);
    carried->move(carried->x() + 7, 30);
    list->frozenMainTrackRow()->clipWidgets()[1]->setDragging(true);
    ASSERT_FALSE(MainRow()->transitionWidgets().isEmpty());
    MainRow()->transitionWidgets().first()->hide();

    // The model changes under them.
    ASSERT_TRUE(main->removeClip(0, false));
    main->getClipByIndex(0)->changeSpeed(2.0, false);
    main->getClipByIndex(1)->changeTrimInPoint(700000, true);
    main->getClipByIndex(2)->setVolume(0.0f);
    ASSERT_TRUE(tagged = qobject_cast<CJNVideoClip*>(main->getClipByIndex(3)));
    ASSERT_TRUE(tagged->removeFx(0));
    ASSERT_TRUE(main->setBuiltinTransition(2, "Fade"));
    caption->setText(QStringLiteral("after"));
    audioRow->track()->getClipByIndex(0)->changeTrimOutPoint(2 * kSecond, true);

    RebuildAll();
    ASSERT_TRUE(Matches());
    // The rebuild kept widgets (else this test shows nothing).
    int kept = 0;
    for (CJNTrackWidget* row : ClipRows())
        for (CJNClipWidget* b : row->clipWidgets() + row->transitionWidgets())
            kept += before.contains(b);
    ASSERT_GE(kept, 8);
    ASSERT_TRUE(before.contains(pressed) && before.contains(carried));
    EXPECT_FALSE(pressed->isPressed());
    EXPECT_NE(QWidget::mouseGrabber(), pressed);
    EXPECT_EQ(model->selectedClipWidget(), nullptr);

    QList<QStringList> reused;
    for (CJNTrackWidget* row : ClipRows()) {
        EXPECT_TRUE(MarkersOverBlocks(row)) << row->objectName().toStdString();
        reused << RowState(row);
    }
    // What the model says, spelled out for the edits above.
    const QList<CJNClipWidget*> blocks = MainRow()->clipWidgets();
    ASSERT_EQ(blocks.size(), 4);
    EXPECT_FLOAT_EQ(blocks[0]->speed(), 2.0f);
    EXPECT_EQ(blocks[1]->trimIn(), 700);
    EXPECT_TRUE(qobject_cast<CJNVideoClipWidget*>(blocks[2])->isMuted());
    EXPECT_FALSE(qobject_cast<CJNVideoClipWidget*>(blocks[3])->hasEffect());
    ASSERT_TRUE(blocks[2]->nextTransition());
    EXPECT_NE(blocks[2]->nextTransition()->boundObject(), nullptr);
    ASSERT_FALSE(videoRow->clipWidgets().isEmpty());
    EXPECT_EQ(videoRow->clipWidgets().first()->displayName(), QStringLiteral("after"));

    RebuildFresh();
    ASSERT_TRUE(Matches());
    QList<QStringList> fresh;
    for (CJNTrackWidget* row : ClipRows())
        fresh << RowState(row);
    ASSERT_EQ(reused.size(), fresh.size());
    for (int i = 0; i < reused.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reused[i].join(QLatin1Char('\n')).toStdString(), fresh[i].join(QLatin1Char('\n')).toStdString());
    }
}

// A new block made beside kept markers (a split) still lies under every marker.
TEST_F(RowsReuseTest, ANewBlockBesideKeptMarkersLiesUnderThem)
{
    model->setScale(0.1);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, 2 * kSecond));
    RebuildAll();
    ASSERT_TRUE(main->splitClip(1, 3 * kSecond));
    RebuildAll();
    ASSERT_TRUE(Matches());
    ASSERT_EQ(MainRow()->transitionWidgets().size(), 4);
    EXPECT_TRUE(MarkersOverBlocks(MainRow()));
    EXPECT_TRUE(MarkersOverBlocks(list->frozenMainTrackRow()));
}

// Edits made while the frozen copy is parked out of view: when it comes into view it equals the main
// row, and both equal a fresh build.
TEST_F(RowsReuseTest, TheFrozenCopyShownAfterEditsMadeOutOfViewEqualsTheMainRow)
{
    model->setScale(0.2);
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, kSecond + i * 100000));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(AddVideoRow()->track()->addClip(indexed, 0, 0, kSecond));
    RebuildAll();
    ASSERT_TRUE(Matches());
    CJNTrackWidget* frozen = list->frozenMainTrackRow();
    list->resize(800, 2000);
    Pump(20);
    list->onMainTrackPosChanged();
    ASSERT_FALSE(frozen->frozenCopyShown());

    // Edits while it is parked: a move, a trim, a speed change, a removal, a transition; each ends
    // with the rows rebuilt as the gestures and commands do.
    ASSERT_TRUE(main->moveClip(1, 5));
    MainRow()->rebuildClipWidgets();
    MainRow()->syncMainRowTwin();
    main->getClipByIndex(3)->changeTrimOutPoint(600000, true);
    main->getClipByIndex(6)->changeSpeed(0.5, false);
    MainRow()->rebuildClipWidgets();
    MainRow()->syncMainRowTwin();
    ASSERT_TRUE(main->removeClip(8, false));
    ASSERT_TRUE(main->setBuiltinTransition(4, "Fade"));
    list->rebuildRows(timeline);
    Pump();
    ASSERT_TRUE(Matches());

    list->resize(800, 300);
    Pump(20);
    list->verticalScrollBar()->setValue(0);
    Pump(20);
    list->onMainTrackPosChanged();
    ASSERT_TRUE(frozen->frozenCopyShown());
    ASSERT_TRUE(Matches());
    // The copy shows what the main row shows, block for block (its own pixels aside).
    const QList<CJNClipWidget*> blocks = MainRow()->clipWidgets();
    const QList<CJNClipWidget*> copies = frozen->clipWidgets();
    ASSERT_EQ(copies.size(), blocks.size());
    for (int i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(copies[i]->clipIndex(), blocks[i]->clipIndex());
        EXPECT_EQ(copies[i]->startTime(), blocks[i]->startTime());
        EXPECT_EQ(copies[i]->endTime(), blocks[i]->endTime());
        EXPECT_EQ(copies[i]->trimIn(), blocks[i]->trimIn());
        EXPECT_EQ(copies[i]->trimOut(), blocks[i]->trimOut());
        EXPECT_EQ(copies[i]->length(), blocks[i]->length());
        EXPECT_EQ(copies[i]->speed(), blocks[i]->speed());
        EXPECT_EQ(copies[i]->displayName(), blocks[i]->displayName());
        EXPECT_EQ(copies[i]->x(), blocks[i]->x());
        EXPECT_EQ(copies[i]->isHidden(), blocks[i]->isHidden());
        if (!blocks[i]->isHidden()) {
            EXPECT_EQ(copies[i]->width(), blocks[i]->width());
        }
        EXPECT_EQ(copies[i]->nextTransition() != nullptr, blocks[i]->nextTransition() != nullptr);
        if (copies[i]->nextTransition() && blocks[i]->nextTransition()) {
            EXPECT_EQ(copies[i]->nextTransition()->boundObject(), blocks[i]->nextTransition()->boundObject());
        }
    }
    const QStringList shown = RowState(frozen);
    RebuildFresh();
    list->onMainTrackPosChanged();
    ASSERT_TRUE(frozen->frozenCopyShown());
    EXPECT_EQ(shown.join(QLatin1Char('\n')).toStdString(), RowState(frozen).join(QLatin1Char('\n')).toStdString());
}

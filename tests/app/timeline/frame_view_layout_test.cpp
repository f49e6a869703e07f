// Zoom and scroll steps place only the blocks and markers that are shown or come into view; the
// others keep their old place until they are shown or the row hands its blocks out. After every
// step of a table of zoom and scroll steps: each shown block and marker lies where its times put it,
// the shown set is the in-view set, the row's lists hand out every block at its place, and a full
// layout of the row (every block placed) changes no geometry, no shown state and no pixel.

#include "tests/app/timeline/frame_widget_fixture.h"

#include "app/timeline/jn_transition_clip_widget.h"
#include "tests/app/timeline/image_difference.h"

#include <QHash>
#include <QImage>

#include <algorithm>
#include <functional>

using namespace frametest;

namespace {

struct SChildState
{
    CJNClipWidget* block = nullptr;
    QRect geometry;
    bool hidden = false;
    bool operator==(const SChildState& o) const
    {
        return block == o.block && geometry == o.geometry && hidden == o.hidden;
    }
};

// Where the row's layout puts a block or marker at the current zoom and scroll.
int PlacedX(const CJNClipWidget* block)
{
    return CJNClipWidget::placedX(Model()->timeToRowX(block->startTime()), Model()->screenWidth());
}

bool InView(const CJNClipWidget* block, bool marker)
{
    const int screen = Model()->screenWidth();
    const int x = PlacedX(block);
    if (marker)
        return !(screen < x || x + CJNTransitionClipWidget::widthInView(block->startTime(), block->endTime()) < 0);
    return !(screen < x || Model()->timeToRowX(block->endTime()) < 0);
}

} // namespace

class FrameViewLayoutTest : public FrameWidgetTest
{
protected:
    // 150 touching image clips of 2 s: a marker at each cut, far more blocks than a view holds at
    // a mid zoom. (Images: a video's thumbnails come in on their own time, between two grabs.)
    void LoadMany() { LoadTouchingImages(150); }
    CJNTrackWidget* Row() const { return MainRow(); }
    // The row's blocks and markers as they are, without asking the row (which places them first).
    QVector<SChildState> Children() const
    {
        QVector<SChildState> states;
        for (CJNClipWidget* block : Row()->findChildren<CJNClipWidget*>(QString(), Qt::FindDirectChildrenOnly))
            states.append({block, block->geometry(), block->isHidden()});
        return states;
    }
    // Pumps until three grabs of the frame in a row agree, bounded.
    QImage SettledGrab()
    {
        QImage last;
        int same = 0;
        for (int i = 0; i < 50 && same < 2; ++i) {
            Pump();
            QImage now = widget->grab().toImage();
            same = now == last ? same + 1 : 0;
            last = now;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return last;
    }
    void ExpectStepLaidOut(const char* step)
    {
        SCOPED_TRACE(step);
        // Before anything asks the row: what is shown lies at its place, and only that is shown.
        int shown = 0;
        for (CJNClipWidget* block : Row()->findChildren<CJNClipWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            const bool marker = qobject_cast<CJNTransitionClipWidget*>(block) != nullptr;
            if (!block->isHidden()) {
                ++shown;
                EXPECT_EQ(block->x(), PlacedX(block)) << "shown at " << block->startTime() << " ms";
            }
            if (!marker) {
                EXPECT_EQ(block->isHidden(), !InView(block, false)) << "block at " << block->startTime() << " ms";
            } else if (block->isOffView() || !block->isHidden()) {
                EXPECT_EQ(block->isHidden(), !InView(block, true)) << "marker at " << block->startTime() << " ms";
            }
        }
        EXPECT_GT(shown, 0);
        if (CJNClipWidget* selected = Model()->selectedClipWidget()) {
            EXPECT_EQ(selected->x(), PlacedX(selected)) << "the selected block is placed at every step";
        }
        const QImage lazy = SettledGrab();

        // The row hands out its blocks and markers at their places.
        for (CJNClipWidget* block : Row()->clipWidgets())
            EXPECT_EQ(block->x(), PlacedX(block)) << "block at " << block->startTime() << " ms";
        for (CJNClipWidget* marker : Row()->transitionWidgets())
            EXPECT_EQ(marker->x(), PlacedX(marker)) << "marker at " << marker->startTime() << " ms";

        // A full layout finds nothing to change.
        const QVector<SChildState> before = Children();
        Row()->updateClipGeometry();
        widget->trackListWidget()->refreshBlockVisibility();
        EXPECT_TRUE(before == Children()) << "a full layout moved, resized, showed or hid something";
        const QImage full = SettledGrab();
        EXPECT_EQ(Differing(lazy, full), 0) << "the frame's pixels after a full layout";
    }
};

TEST_F(FrameViewLayoutTest, StepsPlaceWhatIsInViewAndTheRestWhenShownOrRead)
{
    LoadMany();
    ASSERT_EQ(Row()->clipWidgetCount(), 150);
    ASSERT_EQ(Row()->transitionWidgets().size(), 149);
    // A selected block: placed at every step, in view or not.
    CJNClipWidget* selected = Row()->clipWidgets().at(4);
    Model()->setSelectedClipWidget(selected);
    selected->setSelected(true);
    const int lo = Zoom()->minimum();
    const int hi = Zoom()->maximum();
    const auto zoomTo = [&](double z) { Zoom()->setValue(lo + int((hi - lo) * z)); };
    const auto scrollToMs = [&](double ms) { Scroll()->setValue(int(ms * Model()->scale()) - 300); };
    // Selecting without asking the row for its blocks (that would place them all).
    QList<CJNClipWidget*> blocks;
    for (CJNClipWidget* block : Row()->findChildren<CJNClipWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (!qobject_cast<CJNTransitionClipWidget*>(block))
            blocks.append(block);
    std::sort(blocks.begin(), blocks.end(),
              [](CJNClipWidget* a, CJNClipWidget* b) { return a->startTime() < b->startTime(); });
    const auto select = [&](int i) {
        Model()->setSelectedClipWidget(blocks.at(i));
        blocks.at(i)->setSelected(true);
    };
    const struct
    {
        const char* name;
        std::function<void()> step;
    } steps[] = {
        {"zoomed in at the start", [&] { zoomTo(0.5); }},
        {"zoom step in", [&] { widget->on_smallSlider_clicked(); }},
        {"zoom step out", [&] { widget->on_bigSlider_clicked(); }},
        {"scrolled to the middle", [&] { scrollToMs(150000); }},
        {"scroll step right", [&] { Scroll()->setValue(Scroll()->value() + 120); }},
        {"zoom steps in the middle", [&] {
             for (int i = 0; i < 3; ++i)
                 widget->on_smallSlider_clicked();
         }},
        {"scrolled to the end", [&] { scrollToMs(298000); }},
        {"zoomed out at the end", [&] {
             zoomTo(0.2);
             scrollToMs(295000);
         }},
        {"scrolled back to the start", [&] { Scroll()->setValue(0); }},
        {"zoomed far in at the start", [&] { zoomTo(0.7); }},
        {"scrolled to a quarter", [&] { scrollToMs(75000); }},
        {"a far block selected, then a scroll step", [&] {
             select(140);
             Scroll()->setValue(Scroll()->value() + 120);
         }},
        {"a zoom step with the far selection", [&] { widget->on_smallSlider_clicked(); }},
        {"the first block selected, then scroll steps", [&] {
             select(0);
             for (int i = 0; i < 3; ++i)
                 Scroll()->setValue(Scroll()->value() + 120);
         }},
        {"a far clip trimmed in the model (the row re-reads its times), then a scroll step", [&] {
             CJNClip* clip = main->getClipByIndex(130);
             clip->changeTrimOutPoint(clip->getTrimOut() - 500000, true);
             Row()->on_updateClipPos();
             Scroll()->setValue(Scroll()->value() + 120);
         }},
        {"rebuilt from the model, then a zoom step", [&] {
             Row()->rebuildClipWidgets();
             widget->on_bigSlider_clicked();
         }},
        {"zoomed out fully", [&] { Zoom()->setValue(lo); }},
    };
    for (const auto& s : steps) {
        s.step();
        Pump();
        ExpectStepLaidOut(s.name);
    }
}

TEST_F(FrameViewLayoutTest, ABlockMovedByHandAfterAStepKeepsThatPlace)
{
    LoadMany();
    const int lo = Zoom()->minimum();
    const int hi = Zoom()->maximum();
    Zoom()->setValue(lo + int((hi - lo) * 0.5));
    Scroll()->setValue(0);
    Pump();
    // The last block lies far out of view, hidden; a scroll step puts its placement off.
    CJNClipWidget* far = nullptr;
    for (CJNClipWidget* block : Row()->findChildren<CJNClipWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (!qobject_cast<CJNTransitionClipWidget*>(block) && (!far || block->startTime() > far->startTime()))
            far = block;
    ASSERT_TRUE(far);
    ASSERT_TRUE(far->isHidden());
    Scroll()->setValue(Scroll()->value() + 120);
    Pump();
    ASSERT_TRUE(far->isPositionDeferred());
    // Shown by hand: it appears at its place.
    far->show();
    EXPECT_FALSE(far->isPositionDeferred());
    EXPECT_EQ(far->x(), PlacedX(far));
    far->hide();
    // Moved by hand after the next step: the move wins over the placement put off.
    Scroll()->setValue(Scroll()->value() + 120);
    Pump();
    ASSERT_TRUE(far->isPositionDeferred());
    far->move(far->x() + 7, far->y());
    const QPoint byHand = far->pos();
    Row()->clipWidgets();
    EXPECT_EQ(far->pos(), byHand);
}

namespace {

// Records the geometry a widget has each time the toolkit tells it it moved or was resized.
class CGeometrySpy : public QObject
{
public:
    QHash<QWidget*, QVector<QRect>> seen;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
            auto* w = static_cast<QWidget*>(watched);
            seen[w].append(w->geometry());
        }
        return false;
    }
};

} // namespace

// A zoom step gives a block that stays in view its new place and width in one change: it never
// lies at its new x with its old width (the toolkit would shift its pixels there and then paint
// them again).
TEST_F(FrameViewLayoutTest, AZoomStepPlacesAndSizesAShownBlockAtOnce)
{
    LoadMany();
    const int lo = Zoom()->minimum();
    const int hi = Zoom()->maximum();
    Zoom()->setValue(lo + int((hi - lo) * 0.5));
    Scroll()->setValue(0); // the view's start stays where it is: the first blocks stay in view
    Pump();
    for (const bool in : {true, false, true}) {
        SCOPED_TRACE(in ? "zoom step in" : "zoom step out");
        CGeometrySpy spy;
        QList<CJNClipWidget*> shown;
        for (CJNClipWidget* block : Row()->findChildren<CJNClipWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!block->isHidden()) {
                shown.append(block);
                block->installEventFilter(&spy);
            }
        }
        ASSERT_GT(shown.size(), 4);
        if (in)
            widget->on_smallSlider_clicked();
        else
            widget->on_bigSlider_clicked();
        Pump();
        int stayed = 0;
        for (CJNClipWidget* block : shown) {
            block->removeEventFilter(&spy);
            if (block->isHidden())
                continue;
            ++stayed;
            const QVector<QRect> seen = spy.seen.value(block);
            for (const QRect& r : seen)
                EXPECT_EQ(r, block->geometry()) << "block at " << block->startTime() << " ms passed through " << r.x()
                                                << "," << r.width();
            if (!qobject_cast<CJNTransitionClipWidget*>(block)) {
                // A block's width follows the zoom: every one that stays shown was changed.
                EXPECT_FALSE(seen.isEmpty()) << "a shown block at " << block->startTime() << " ms kept its geometry";
                EXPECT_EQ(block->x(), PlacedX(block));
            }
        }
        EXPECT_GT(stayed, 2);
    }
}

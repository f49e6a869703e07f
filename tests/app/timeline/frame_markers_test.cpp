// What the zoom and scroll steps keep of the blocks out of view, checked when they come into view:
// a cut marker hidden out of view is not resized by the zoom steps it misses, so it must take its
// width at the current zoom when a scroll brings it back; a video block's kept texts follow its name,
// its length and its font.

#include "tests/app/timeline/frame_widget_fixture.h"

#include "app/timeline/jn_transition_clip_widget.h"
#include "app/timeline/jn_video_clip_widget.h"
#include "tests/app/timeline/image_difference.h"

#include <QImage>

using namespace frametest;

namespace {

constexpr int64_t kSecondUs = 1000000;

} // namespace

class FrameMarkersTest : public FrameWidgetTest
{
protected:
    // Forty touching image clips of 2 s: a marker at each of the 39 cuts.
    void LoadForty() { LoadTouchingImages(40); }
    CJNTrackWidget* Row() const { return MainRow(); }
    // The zoom at `fraction` of the slider's range, the view at the start.
    void ZoomAtStart(double fraction)
    {
        Zoom()->setValue(Zoom()->minimum() + int((Zoom()->maximum() - Zoom()->minimum()) * fraction));
        Scroll()->setValue(0);
        Pump();
    }
    // Every marker in view is shown with the width of its span at the current zoom, and every one
    // out of view is hidden.
    void ExpectMarkersFollowTheView(const char* when)
    {
        SCOPED_TRACE(when);
        const int screen = Model()->screenWidth();
        int shown = 0;
        for (CJNClipWidget* marker : Row()->transitionWidgets()) {
            const int w = CJNTransitionClipWidget::widthInView(marker->startTime(), marker->endTime());
            const bool inView = !(screen < marker->x() || marker->x() + w < 0);
            EXPECT_EQ(marker->isHidden(), !inView) << "marker at " << marker->startTime() << " ms";
            if (!marker->isHidden()) {
                ++shown;
                EXPECT_EQ(marker->width(), w) << "marker at " << marker->startTime() << " ms";
            }
        }
        EXPECT_GT(shown, 0);
    }
};

TEST_F(FrameMarkersTest, MarkersOutOfViewTakeTheCurrentZoomWhenScrolledBackIntoView)
{
    LoadForty();
    ASSERT_EQ(Row()->transitionWidgets().size(), 39);
    // Far in: a few clips in view, the other markers hidden out of view.
    ZoomAtStart(0.55);
    ExpectMarkersFollowTheView("zoomed in");
    // Zoom steps while the far markers stay out of view, then a scroll to the end brings them in.
    for (double z : {0.6, 0.5, 0.58})
        ZoomAtStart(z);
    ExpectMarkersFollowTheView("after zoom steps at the start");
    // (The editable length runs on past the content: scroll to times of the content.)
    const auto scrollTo = [&](double ms) {
        Scroll()->setValue(int(ms * Model()->scale()) - 500);
        Pump();
    };
    scrollTo(76000);
    ExpectMarkersFollowTheView("scrolled to the end");
    scrollTo(40000);
    ExpectMarkersFollowTheView("scrolled to the middle");
    // Zoomed out: every marker in view again.
    Zoom()->setValue(Zoom()->minimum());
    Pump();
    ExpectMarkersFollowTheView("zoomed out");
}

// Markers that look alike are drawn from one picture; a marker whose look differs (selected, or of
// another width) shows its own, and the others keep theirs.
TEST_F(FrameMarkersTest, MarkersAlikeLookAlikeAndADifferentOneShowsItsOwnLook)
{
    LoadForty();
    ZoomAtStart(0.3);
    QList<CJNClipWidget*> shown;
    for (CJNClipWidget* marker : Row()->transitionWidgets()) {
        if (!marker->isHidden())
            shown.append(marker);
    }
    ASSERT_GE(shown.size(), 3);
    CJNClipWidget* a = shown[0];
    CJNClipWidget* b = shown[1];
    CJNClipWidget* c = shown[2];
    ASSERT_EQ(a->size(), b->size());
    ASSERT_EQ(a->size(), c->size());
    const auto grab = [](QWidget* w) {
        Pump();
        return w->grab().toImage();
    };
    const QImage plain = grab(a);
    EXPECT_EQ(Differing(plain, grab(b)), 0);

    a->setSelected(true);
    const QImage selected = grab(a);
    EXPECT_GT(Differing(plain, selected), 10) << "the selected marker";
    EXPECT_EQ(Differing(plain, grab(b)), 0) << "a marker beside it";
    b->setSelected(true);
    EXPECT_EQ(Differing(selected, grab(b)), 0) << "both selected";
    a->setSelected(false);
    b->setSelected(false);
    EXPECT_EQ(Differing(plain, grab(a)), 0);
    EXPECT_EQ(Differing(plain, grab(b)), 0);

    c->resize(c->width() + 12, c->height());
    const QImage wider = grab(c);
    ASSERT_EQ(wider.width(), plain.width() + 12);
    EXPECT_EQ(Differing(plain, grab(a)), 0) << "after a wider one";
}

TEST_F(FrameMarkersTest, AVideoBlocksTextsFollowItsNameLengthAndFont)
{
    ASSERT_NE(AddVideo(main, 0, 3 * kSecondUs), nullptr);
    ASSERT_NE(AddVideo(main, 0, 3 * kSecondUs), nullptr);
    widget->setTotalDuration(timeline->getDuration());
    Load();
    ZoomAtStart(0.3);
    auto* block = qobject_cast<CJNVideoClipWidget*>(Row()->clipWidgets().first());
    ASSERT_TRUE(block);
    ASSERT_FALSE(block->isHidden());
    auto grab = [&] {
        Pump();
        return block->grab().toImage();
    };
    const QImage first = grab();
    EXPECT_EQ(Differing(first, grab()), 0) << "the same state drawn twice";

    const QString name = block->displayName();
    block->setDisplayName(QStringLiteral("WWWWWWWW"));
    EXPECT_GT(Differing(first, grab()), 10) << "renamed";
    block->setDisplayName(name);
    EXPECT_EQ(Differing(first, grab()), 0) << "named back";

    // The duration label follows the length.
    block->setStartEnd(block->startTime(), block->startTime() + 1500);
    block->resize(first.size());
    const QImage shorter = grab();
    ASSERT_EQ(shorter.size(), first.size());
    EXPECT_GT(Differing(first.copy(0, 0, 60, 30), shorter.copy(0, 0, 60, 30)), 5) << "duration label";

    // A bold font draws the texts anew.
    block->setStartEnd(block->startTime(), block->startTime() + 3000);
    block->resize(first.size());
    EXPECT_EQ(Differing(first, grab()), 0) << "length back";
    QFont bold = block->font();
    bold.setBold(true);
    block->setFont(bold);
    EXPECT_GT(Differing(first, grab()), 10) << "bold";
}

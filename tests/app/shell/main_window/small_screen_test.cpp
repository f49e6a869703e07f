// The editor on a 1280 x 720 screen: every tab of the browser's column shows whole without
// scrolling (the column closes up to fit) and none is cut at the side, every row
// of the timeline, above and below the main track, can be scrolled into view by the wheel and by the
// scroll bar and its block selected there, and the start window's Start box stays inside the window
// with its plus sign and "Start" shown whole.

#include "tests/app/shell/main_window/event_loop_waits.h"

#include "app/browser/jn_browser_pages.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/browser/jn_browser_panel.h"
#include "app/panels/jn_edit_panel.h"
#include "app/preview/jn_player_panel.h"
#include "app/persistence/jn_draft_store.h"
#include "app/persistence/jn_project_xml.h"
#include "app/shell/jn_main_edit_window.h"
#include "app/shell/jn_start_window.h"
#include "app/shell/jn_startup.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_timeline_widget.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_track_widget.h"
#include "app/widgets/lists/jn_icon_item.h"
#include "tests/app/persistence/project_xml_test_support.h"

#include <QFontMetrics>
#include <QPointer>
#include <QPushButton>
#include <QRegion>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

using mainwindowtest::Pump;
using mainwindowtest::PumpUntil;
using mainwindowtest::ShownAndExposed;

namespace {

class SmallScreenTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        JNRegisterProjectXml();
        JNRegisterDraftStore();
    }
    void SetUp() override
    {
        JNApplyApplicationColours();
        JNApplyStyleSheet();
        window = new CJNMainEditWindow();
        // Its own maximised show first, then the small size (a size asked before that show has
        // been handled is lost).
        ASSERT_TRUE(PumpUntil([&] { return window->delayedSetUpDone() && ShownAndExposed(window); }, 60000));
        window->setMinimumSize(0, 0);
        window->showNormal();
        window->resize(1280, 720);
        ASSERT_TRUE(PumpUntil([&] { return window->size() == QSize(1280, 720); }, 60000));
        Pump(200);
    }
    void TearDown() override
    {
        if (window)
            delete window.data();
        Pump(50);
    }
    QPointer<CJNMainEditWindow> window;
};

QScrollArea* TabColumnArea(CJNBrowserPanel* browser)
{
    for (QScrollArea* area : browser->findChildren<QScrollArea*>())
        if (area->widget() && area->widget()->objectName() == QLatin1String("widget_title"))
            return area;
    return nullptr;
}

} // namespace

TEST_F(SmallScreenTest, EveryBrowserTabShowsWholeWithoutScrolling)
{
    QScrollArea* area = TabColumnArea(window->browserPanel());
    ASSERT_NE(area, nullptr);
    const QList<QToolButton*> tabs =
        area->widget()->findChildren<QToolButton*>(QStringLiteral("browserPanelToolButton"));
    ASSERT_EQ(tabs.size(), 8);
    EXPECT_EQ(area->verticalScrollBar()->value(), 0);
    for (QToolButton* tab : tabs) {
        SCOPED_TRACE(tab->toolTip().toStdString());
        const QRect shown(tab->mapTo(area->viewport(), QPoint(0, 0)), tab->size());
        EXPECT_TRUE(tab->isVisible());
        EXPECT_TRUE(area->viewport()->rect().contains(shown))
            << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height() << " in "
            << area->viewport()->width() << "x" << area->viewport()->height();
        // Its word is read whole, beside its picture.
        const QFontMetrics metrics(tab->font());
        EXPECT_GE(tab->height(), metrics.height() + 4);
        EXPECT_GE(tab->width(), tab->iconSize().width() + metrics.horizontalAdvance(tab->text()) + 6);
    }
    // The tabs do not overlap.
    for (int i = 0; i < tabs.size(); ++i)
        for (int j = i + 1; j < tabs.size(); ++j)
            EXPECT_FALSE(tabs[i]->geometry().intersects(tabs[j]->geometry())) << i << " " << j;
}

// Rows of every kind: three effect rows and four video rows (two pictures and two kinds of caption)
// above the main track, two audio rows below it.
TEST_F(SmallScreenTest, EveryTimelineRowCanBeScrolledIntoViewAndSelected)
{
    namespace px = vantrel::test::projectxml;
    CJNTimeline* main = CJNEngineManager::getInstance()->getMainTimeline(true);
    ASSERT_NE(main, nullptr);
    constexpr int64_t kSecond = 1000000;
    CJNVideoTrack* mainTrack = main->getVideoTrackByIndex(1) ? main->getVideoTrackByIndex(1) : main->appendVideoTrack();
    ASSERT_NE(mainTrack->addClip(px::ImageFile(), 0, 0, 8 * kSecond), nullptr);
    for (int i = 0; i < 2; ++i) {
        CJNVideoTrack* picture = main->appendVideoTrack();
        ASSERT_NE(picture->addClip(px::ImageFile(), 0, 0, 4 * kSecond), nullptr);
    }
    const QString transparent = CJNEngineManager::getInstance()->transparentImagePath();
    CJNVideoClip* carrier = nullptr;
    CJNVideoTrack* styled = main->appendVideoTrack();
    carrier = qobject_cast<CJNVideoClip*>(styled->addClip(transparent, 0, 0, 4 * kSecond));
    ASSERT_NE(carrier, nullptr);
    carrier->setClipType(2);
    ASSERT_NE(styled->addModularCaption(QStringLiteral("Styled"), 0, 4 * kSecond), nullptr);
    CJNVideoTrack* captions = main->appendVideoTrack();
    carrier = qobject_cast<CJNVideoClip*>(captions->addClip(transparent, 0, 0, 4 * kSecond));
    ASSERT_NE(carrier, nullptr);
    carrier->setClipType(2);
    ASSERT_NE(captions->addCaption(QStringLiteral("Hello"), 0, 4 * kSecond, QString(), false), nullptr);
    for (int i = 1; i <= 3; ++i) {
        CJNTimelineFilter* filter = main->addBuiltinTimelineVideoFx(0, 4 * kSecond, QStringLiteral("Sharpen"));
        ASSERT_NE(filter, nullptr);
        filter->uiIndex = i;
        filter->displayName = QStringLiteral("Sharpen");
    }
    for (int i = 0; i < 2; ++i)
        ASSERT_NE(main->appendAudioTrack()->addClipAt(px::AudioFile(), 0), nullptr);

    CJNTimeLineWidget* timeline = window->timelineWidget();
    timeline->setTotalDuration(main->getDuration());
    window->attachTimeline(main);
    CJNTrackListWidget* list = timeline->trackListWidget();
    ASSERT_TRUE(PumpUntil([&] { return list->count() == 2 + 7 + 1 + 2; }, 20000)) << list->count();
    timeline->zoomToFit();
    Pump(200);
    QScrollBar* bar = list->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the rows do not fit at this size, so the list must scroll";
    EXPECT_TRUE(bar->isVisible());

    QWidget* viewport = list->viewport();
    // The part of a row the user sees: inside the viewport and not under the main row's pinned copy.
    // (The pinned copy is the list's own child, beside the viewport: rectangles go through the screen.)
    const auto inViewport = [&](QWidget* w) {
        return QRect(viewport->mapFromGlobal(w->mapToGlobal(QPoint(0, 0))), w->size());
    };
    const auto shownPart = [&](CJNTrackWidget* row) {
        QRect shown = inViewport(row) & viewport->rect();
        CJNTrackWidget* frozen = list->frozenMainTrackRow();
        if (row != list->mainTrackRow() && frozen->frozenCopyShown() && frozen->isVisible())
            shown = QRegion(shown).subtracted(inViewport(frozen)).boundingRect();
        return row->isVisible() ? shown : QRect();
    };
    const auto wholeInView = [&](CJNTrackWidget* row) { return shownPart(row).height() == row->height(); };

    for (int i = 1; i < list->count() - 1; ++i) {
        CJNTrackWidget* row = list->trackRowAt(i);
        ASSERT_NE(row, nullptr);
        SCOPED_TRACE(QStringLiteral("row %1 of kind %2").arg(i).arg(row->rowKind()).toStdString());
        ASSERT_FALSE(row->clipWidgets().isEmpty());

        // The scroll bar: some value of its range shows the whole row.
        bool byBar = false;
        for (int v = bar->minimum(); v <= bar->maximum() && !byBar; v += 4) {
            bar->setValue(v);
            Pump(5);
            byBar = wholeInView(row);
        }
        EXPECT_TRUE(byBar) << "no scroll bar value shows the row";

        // The wheel, from the far end: a few steps bring the row into view.
        bar->setValue(row->rowKind() == AudioRow ? bar->minimum() : bar->maximum());
        Pump(20);
        bool byWheel = wholeInView(row);
        const int direction = row->rowKind() == AudioRow ? -120 : 120;
        for (int step = 0; step < 60 && !byWheel; ++step) {
            const QPoint at = viewport->rect().center();
            QWheelEvent wheel(QPointF(at), QPointF(viewport->mapToGlobal(at)), QPoint(), QPoint(0, direction),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(viewport, &wheel);
            Pump(5);
            byWheel = wholeInView(row);
        }
        EXPECT_TRUE(byWheel) << "the wheel does not bring the row into view: at " << inViewport(row).y() << " in "
                             << viewport->height() << ", bar " << bar->value() << " of " << bar->maximum();

        // Selected where it shows: a click on its first block.
        CJNClipWidget* block = row->clipWidgets().first();
        const QRect shown = shownPart(row);
        QRect blockShown = inViewport(block) & shown;
        ASSERT_FALSE(blockShown.isEmpty()) << "the row's block is not in view";
        const QPoint at = row->mapFromGlobal(viewport->mapToGlobal(blockShown.center()));
        QTest::mousePress(row, Qt::LeftButton, Qt::NoModifier, at);
        EXPECT_EQ(CJNTimelineWidgetManager::instance()->selectedClipWidget(), block)
            << "the press did not select it, at " << at.x() << "," << at.y() << " of block " << block->x() << ","
            << block->y() << " " << block->width() << "x" << block->height();
        QTest::mouseRelease(row, Qt::LeftButton, Qt::NoModifier, at);
        Pump(20);
        EXPECT_EQ(CJNTimelineWidgetManager::instance()->selectedClipWidget(), block) << "the click did not select it";
    }
}

TEST_F(SmallScreenTest, TheStartBoxStaysInsideTheStartWindow)
{
    CJNStartWindow start;
    start.show();
    Pump(200);
    auto* box = start.findChild<QToolButton*>(QStringLiteral("btnVideoNew"));
    ASSERT_NE(box, nullptr);
    const QRect shown(box->mapTo(&start, QPoint(0, 0)), box->size());
    EXPECT_LE(shown.right(), start.width()) << "the Start box is cut off on the right";
    // Below it the drafts' title and a row of draft cards (150 pixels) still fit.
    EXPECT_LE(shown.bottom() + 150, start.height()) << "the Start box leaves the drafts no room";
}

TEST_F(SmallScreenTest, TheStartBoxShowsItsSignAndWordWhole)
{
    // The window follows the screen (here smaller than 1920 x 1080), and so does its Start box; the
    // style sheet's padding above and below the sign was for the full-size box and cut "Start" off
    // at its foot in a smaller one.
    CJNStartWindow start;
    start.show();
    Pump(200);
    auto* box = start.findChild<QToolButton*>(QStringLiteral("btnVideoNew"));
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->text(), QStringLiteral("Start"));
    ASSERT_LT(start.height(), 960) << "the screen is not smaller than the full-size window's";
    EXPECT_LT(box->height(), 240);
    // What the box needs for its border, padding, sign and word under the style sheet.
    EXPECT_GE(box->height(), box->sizeHint().height()) << "the box is cut at its foot";
}

// The editor on a 1280 x 720 screen: every tab of the browser's column can be reached (the column
// scrolls, with its bar shown, while the tabs do not fit, and no tab is cut at the side), and the
// start window's Start box stays inside the window with its plus sign and "Start" shown whole.

#include "tests/app/shell/main_window/event_loop_waits.h"

#include "app/browser/jn_browser_pages.h"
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

#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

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

TEST_F(SmallScreenTest, EveryBrowserTabCanBeReached)
{
    QScrollArea* area = TabColumnArea(window->browserPanel());
    ASSERT_NE(area, nullptr);
    const QList<QToolButton*> tabs =
        area->widget()->findChildren<QToolButton*>(QStringLiteral("browserPanelToolButton"));
    ASSERT_EQ(tabs.size(), 8);
    const bool fits = area->viewport()->height() >= area->widget()->height();
    if (!fits) {
        EXPECT_TRUE(area->verticalScrollBar()->isVisible()) << "more tabs below, and no sign of them";
        EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
    }
    for (QToolButton* tab : tabs) {
        SCOPED_TRACE(tab->text().toStdString());
        area->ensureWidgetVisible(tab, 0, 0);
        Pump(20);
        const QRect shown(tab->mapTo(area->viewport(), QPoint(0, 0)), tab->size());
        EXPECT_TRUE(area->viewport()->rect().contains(shown))
            << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height() << " in "
            << area->viewport()->width() << "x" << area->viewport()->height();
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

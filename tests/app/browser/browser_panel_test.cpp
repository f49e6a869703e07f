// The browser panel: its eight tabs in their order, pages built once on their tab's first click and
// reused, a transition block opening the Transition tab, the selection cleared on a page change,
// the preview position routed to the pages that mark it, the adjust page's item and the caption
// page's speech-caption start.

#include "tests/app/browser/browser_test_support.h"

#include "app/browser/jn_music_preview_panel.h"

#include "app/browser/jn_browser_pages.h"
#include "app/browser/jn_browser_panel.h"
#include "app/browser/jn_page_adjust.h"
#include "app/browser/jn_page_caption.h"
#include "app/browser/jn_page_effect.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/widgets/common/jn_shell_resources.h"
#include "app/widgets/lists/jn_icon_item.h"
#include "app/widgets/lists/jn_list_widget.h"

#include <QApplication>
#include <QCheckBox>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

[[maybe_unused]] const bool kEnvironment = (vantrel::test::RegisterManagerEnvironment(), true);

class BrowserPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureShellResources();
        browser = std::make_unique<CJNBrowserPanel>();
        browser->resize(700, 500);
        browser->show();
        QApplication::processEvents();
    }
    void TearDown() override { browser.reset(); }
    std::unique_ptr<CJNBrowserPanel> browser;
};

TEST_F(BrowserPanelTest, EightTabsInTheirOrder)
{
    const QStringList made{"Asset", "Caption", "Sticker", "Effect", "Transition", "Filter", "Adjust", "Audio"};
    for (int tab = 0; tab < CJNBrowserPanel::TabCount; ++tab) {
        QToolButton* button = browser->tabButton(CJNBrowserPanel::Tab(tab));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->toolTip(), made[tab]);
        EXPECT_EQ(button->text(), "  " + made[tab]);
        EXPECT_EQ(button->objectName(), "browserPanelToolButton");
        EXPECT_EQ(button->size(), QSize(108, 40));
        EXPECT_FALSE(button->icon().isNull());
    }
    // Top to bottom the column reads differently from the order the tabs were made in.
    QLayout* column = browser->findChild<QWidget*>("widget_title")->layout();
    QStringList shown;
    for (int i = 0; i < column->count(); ++i)
        if (auto* button = qobject_cast<QToolButton*>(column->itemAt(i)->widget()))
            shown << button->toolTip();
    EXPECT_EQ(shown, QStringList({"Asset", "Audio", "Caption", "Sticker", "Filter", "Effect", "Transition", "Adjust"}));
    // Built at construction: the media page (current, its tab on) and the audio page.
    EXPECT_NE(browser->pageAsset(), nullptr);
    EXPECT_NE(browser->pageAudio(), nullptr);
    EXPECT_EQ(browser->pageStack()->currentWidget(), browser->pageAsset());
    EXPECT_TRUE(browser->tabButton(CJNBrowserPanel::TabAsset)->isChecked());
    EXPECT_EQ(browser->pageCaption(), nullptr);
    EXPECT_EQ(browser->pageAdjust(), nullptr);
    EXPECT_EQ(browser->pageEffect(CJNBrowserPanel::TabEffect), nullptr);
}

// A tab column taller than its place closes up its gaps and then its tabs until every tab shows
// whole, with no scroll bar; only a place too short for tabs that still read keeps the bar on, with
// the tabs narrowed beside it and their words whole. Once the column fits again the tabs are as made.
TEST_F(BrowserPanelTest, TheTabColumnClosesUpToFitAndScrollsOnlyWhenTooShort)
{
    QScrollArea* column = browser->tabColumn();
    ASSERT_NE(column, nullptr);
    QToolButton* audio = browser->tabButton(CJNBrowserPanel::TabAudio);
    EXPECT_EQ(column->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff) << "eight tabs fit 500 pixels";
    enum EState { AsMade, ClosedUp, Scrolls };
    const struct
    {
        int height;
        EState state;
    } cases[] = {{240, Scrolls}, {500, AsMade}, {330, ClosedUp}, {200, Scrolls}, {500, AsMade}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        browser->resize(700, c.height);
        QApplication::processEvents();
        EXPECT_EQ(column->verticalScrollBarPolicy(), c.state == Scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        if (c.state == AsMade) {
            EXPECT_EQ(audio->size(), QSize(108, 40));
            EXPECT_EQ(audio->iconSize(), QSize(37, 37));
            EXPECT_EQ(audio->text(), "  Audio");
        } else if (c.state == ClosedUp) {
            EXPECT_EQ(audio->width(), 108);
            EXPECT_LE(audio->height(), 40);
            EXPECT_EQ(audio->text(), "  Audio");
            for (int tab = 0; tab < CJNBrowserPanel::TabCount; ++tab) {
                QToolButton* button = browser->tabButton(CJNBrowserPanel::Tab(tab));
                const QRect shown(button->mapTo(column->viewport(), QPoint(0, 0)), button->size());
                EXPECT_TRUE(column->viewport()->rect().contains(shown)) << button->toolTip().toStdString();
            }
        } else {
            EXPECT_LT(audio->width(), 108);
            EXPECT_LE(audio->width() + column->verticalScrollBar()->sizeHint().width(), column->width());
            EXPECT_LE(audio->iconSize().width(), 26);
            EXPECT_EQ(audio->text(), "Audio");
        }
    }
}

// Every tab builds its page on the first click only; a second click shows the same page, and its
// signals reach the browser once.
TEST_F(BrowserPanelTest, PagesAreBuiltOnceAndConnectedOnce)
{
    QSignalSpy added(browser.get(), &CJNBrowserPanel::signalAddItem);
    for (int round = 0; round < 2; ++round) {
        for (int tab = 0; tab < CJNBrowserPanel::TabCount; ++tab) {
            browser->tabButton(CJNBrowserPanel::Tab(tab))->click();
            EXPECT_TRUE(browser->tabButton(CJNBrowserPanel::Tab(tab))->isChecked());
        }
    }
    EXPECT_EQ(browser->pageStack()->count(), 8);
    for (CJNBrowserPanel::Tab tab : {CJNBrowserPanel::TabSticker, CJNBrowserPanel::TabEffect,
                                     CJNBrowserPanel::TabTransition, CJNBrowserPanel::TabFilter})
        ASSERT_NE(browser->pageEffect(tab), nullptr);
    EXPECT_EQ(browser->pageEffect(CJNBrowserPanel::TabSticker)->query().type, 4);
    EXPECT_EQ(browser->pageEffect(CJNBrowserPanel::TabEffect)->query().category, 2);
    EXPECT_EQ(browser->pageEffect(CJNBrowserPanel::TabFilter)->query().category, 1);
    EXPECT_EQ(browser->pageEffect(CJNBrowserPanel::TabTransition)->query().type, 5);
    ASSERT_NE(browser->pageAdjust(), nullptr);
    const SJNAssetItemInfo dummy;
    emit browser->pageAdjust()->signalAddAdjust(&dummy);
    emit browser->pageCaption()->signalAssetAdd(&dummy);
    emit browser->pageEffect(CJNBrowserPanel::TabEffect)->signalAssetAdd(&dummy);
    emit browser->pageAudio()->signalAssetAdd(&dummy);
    emit browser->pageAsset()->assetAdd(&dummy);
    EXPECT_EQ(added.count(), 5) << "one connection per page";
}

// A click on a transition block opens the Transition tab (building its page); other blocks keep
// the current tab.
TEST_F(BrowserPanelTest, TransitionBlockOpensTheTransitionTab)
{
    browser->on_ClipClickedbyTimeline(1);
    EXPECT_EQ(browser->pageStack()->currentWidget(), browser->pageAsset());
    EXPECT_EQ(browser->pageEffect(CJNBrowserPanel::TabTransition), nullptr);
    browser->on_ClipClickedbyTimeline(3);
    ASSERT_NE(browser->pageEffect(CJNBrowserPanel::TabTransition), nullptr);
    EXPECT_EQ(browser->pageStack()->currentWidget(), browser->pageEffect(CJNBrowserPanel::TabTransition));
    EXPECT_TRUE(browser->tabButton(CJNBrowserPanel::TabTransition)->isChecked());
}

// A page change clears the selection of the page that becomes current (the local media page, the
// caption page's default tile), then announces the change; the page left keeps its selection.
TEST_F(BrowserPanelTest, TabChangeClearsTheSelection)
{
    QSignalSpy changed(browser.get(), &CJNBrowserPanel::browserTabChanged);
    browser->tabButton(CJNBrowserPanel::TabCaption)->click();
    CJNPageCaption* caption = browser->pageCaption();
    ASSERT_NE(caption->defaultTile(), nullptr);
    caption->defaultTile()->setSelected(true);
    browser->tabButton(CJNBrowserPanel::TabAdjust)->click();
    EXPECT_TRUE(caption->defaultTile()->isSelected()) << "the page left is not touched";
    browser->tabButton(CJNBrowserPanel::TabCaption)->click();
    EXPECT_FALSE(caption->defaultTile()->isSelected());
    EXPECT_EQ(changed.count(), 3);
    caption->defaultTile()->setSelected(true);
    browser->clearItemSelection();
    EXPECT_FALSE(caption->defaultTile()->isSelected());
}

// The preview position goes to the current page unless that is the adjust or audio page.
TEST_F(BrowserPanelTest, PreviewProgressSkipsAdjustAndAudio)
{
    browser->tabButton(CJNBrowserPanel::TabCaption)->click();
    CJNIconItem* tile = browser->pageCaption()->defaultTile();
    tile->setSelected(true);
    browser->updatePreviewProgress(1500000, 3000000);
    EXPECT_TRUE(tile->isPreviewProgressShown());
    browser->tabButton(CJNBrowserPanel::TabAdjust)->click();
    tile->setSelected(true);
    browser->updatePreviewProgress(1500000, 3000000);
    EXPECT_FALSE(tile->isPreviewProgressShown());
}

// The adjust page offers the adjustment: type 12, "adjust", three seconds, handed on by the browser.
TEST_F(BrowserPanelTest, AdjustTileAddsTheAdjustment)
{
    browser->tabButton(CJNBrowserPanel::TabAdjust)->click();
    CJNPageAdjust* page = browser->pageAdjust();
    ASSERT_NE(page, nullptr);
    QList<SJNAssetItemInfo> added;
    QObject::connect(browser.get(), &CJNBrowserPanel::signalAddItem,
                     [&](const SJNAssetItemInfo* item) { added << *item; });
    CJNIconItem* tile = page->adjustTile();
    EXPECT_EQ(tile->size(), QSize(140, 102));
    EXPECT_EQ(tile->titleText(), "Adjustment");
    EXPECT_FALSE(tile->isNameShown());
    ASSERT_NE(tile->addButton(), nullptr);
    tile->addButton()->click();
    tile->addButton()->click();
    ASSERT_EQ(added.size(), 2);
    EXPECT_EQ(added[0].type, JNItemType_Adjustment);
    EXPECT_EQ(added[0].name, "adjust");
    EXPECT_EQ(added[0].duration, 3000000);
}

// The caption page's first tile adds a new caption by its add button and, as every other tile of
// the browser, by a double click.
TEST_F(BrowserPanelTest, NewCaptionTileAddsByItsButtonAndByADoubleClick)
{
    browser->tabButton(CJNBrowserPanel::TabCaption)->click();
    CJNIconItem* tile = browser->pageCaption()->defaultTile();
    ASSERT_NE(tile, nullptr);
    QList<SJNAssetItemInfo> added;
    QObject::connect(browser.get(), &CJNBrowserPanel::signalAddItem,
                     [&](const SJNAssetItemInfo* item) { added << *item; });
    ASSERT_NE(tile->addButton(), nullptr);
    tile->addButton()->click();
    EXPECT_EQ(added.size(), 1);
    QTest::mouseDClick(tile, Qt::LeftButton, Qt::NoModifier, tile->rect().center());
    // Its presses preview the caption on the shared timeline, as a click does: that ends here.
    if (CJNTimeline* timeline = CJNEngineManager::getInstance()->getMainTimeline(true))
        timeline->setPreviewMode(false);
    ASSERT_EQ(added.size(), 2) << "a double click adds a caption";
    for (const SJNAssetItemInfo& item : added) {
        EXPECT_EQ(item.type, JNItemType_Caption);
        EXPECT_EQ(item.duration, 3000000);
    }
}

// "Start identify" says whether the existing captions are to be cleared first.
TEST_F(BrowserPanelTest, StartIdentifyCarriesTheBoxState)
{
    browser->tabButton(CJNBrowserPanel::TabCaption)->click();
    CJNPageCaption* page = browser->pageCaption();
    QSignalSpy identify(page, &CJNPageCaption::signalIdentifyCaption);
    // Each tab shows its whole name ("Speech to captions" was cut at a fixed width).
    for (QAbstractButton* tab : page->tabButtons())
        EXPECT_GE(tab->width(), tab->fontMetrics().horizontalAdvance(tab->text())) << tab->text().toStdString();
    page->tabButtons()[1]->click();
    EXPECT_EQ(page->stack()->currentIndex(), 1);
    page->identifyButton()->click();
    page->clearExistingBox()->setChecked(true);
    page->identifyButton()->click();
    ASSERT_EQ(identify.count(), 2);
    EXPECT_FALSE(identify[0][0].toBool());
    EXPECT_TRUE(identify[1][0].toBool());
    // Clicking the tab again never adds a second default tile.
    browser->tabButton(CJNBrowserPanel::TabAsset)->click();
    browser->tabButton(CJNBrowserPanel::TabCaption)->click();
    int defaults = 0;
    CJNListWidget* grid = page->currentListWidget();
    for (int row = 0; row < grid->count(); ++row)
        if (auto* tile = qobject_cast<CJNIconItem*>(grid->tileOf(grid->item(row))))
            defaults += tile->item().type == JNItemType_Caption ? 1 : 0;
    EXPECT_EQ(defaults, 1);
}

// Leaving the Audio tab closes a running music preview; other tab changes leave it closed.
TEST_F(BrowserPanelTest, LeavingAudioClosesThePreview)
{
    browser->tabButton(CJNBrowserPanel::TabAudio)->click();
    CJNMusicPreviewPanel* preview = browser->musicPreviewPanel();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->height(), 0) << "collapsed until something plays";
    SJNAssetItemInfo tone;
    tone.type = JNItemType_Audio;
    tone.filePath = browsertest::Tone();
    browser->pageAudio()->slotsAudioPreview(&tone);
    ASSERT_TRUE(preview->isPlaying());
    EXPECT_EQ(preview->height(), 72);
    browser->tabButton(CJNBrowserPanel::TabFilter)->click();
    EXPECT_FALSE(preview->isPlaying());
    EXPECT_EQ(preview->maximumHeight(), 0);
    EXPECT_TRUE(preview->currentPath().isEmpty());
    CJNEngineManager::getInstance()->stop();
}

} // namespace

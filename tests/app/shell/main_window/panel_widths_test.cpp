// The main window's top row stays still while the user selects one kind of block after another: at
// 1280 x 720 and at 1920 x 1080, from nothing selected on, a transition, a video clip, a picture, a
// caption, a sticker and a sound selected in turn leave the browser, the player and the edit panel
// where they were (the panel once measured
// 337 pixels for a picture and 424 for a video clip, and the browser gave up the difference, cutting
// the media page's third column at 1920 x 1080), and the media page keeps its columns: three at
// 1920 x 1080, two at 1280 x 720 (the browser and the player share what the panel leaves; before,
// the browser stood at its least width there, one column wide).

#include "tests/app/shell/main_window/event_loop_waits.h"

#include "app/browser/jn_browser_pages.h"
#include "app/browser/jn_browser_panel.h"
#include "app/browser/jn_page_caption.h"
#include "app/model/jn_app_settings.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/model/jn_track_caption.h"
#include "app/model/jn_track_sticker.h"
#include "app/model/jn_transition.h"
#include "app/panels/jn_blank_panel.h"
#include "app/panels/jn_edit_panel.h"
#include "app/persistence/jn_draft_store.h"
#include "app/persistence/jn_project_xml.h"
#include "app/preview/jn_player_panel.h"
#include "app/shell/jn_main_edit_window.h"
#include "app/shell/jn_startup.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_timeline_widget.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/widgets/lists/jn_list_widget.h"
#include "tests/app/persistence/project_xml_test_support.h"

#include <QListWidget>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

using mainwindowtest::Pump;
using mainwindowtest::PumpUntil;
using mainwindowtest::ShownAndExposed;

namespace {

constexpr int64_t kSecond = 1000000;
// Generous limit of the waits on a state: it only catches a hang.
constexpr int kHangMs = 60000;
// One of the editor's own stickers, embedded in the program.
const char* const kArrowSticker = ":/catalogue/packages/80E7CC12-7637-54B6-B046-5ED882611959.animatedsticker";

std::string Geometry(const QWidget* w)
{
    const QRect g = w->geometry();
    return std::to_string(g.x()) + "," + std::to_string(g.y()) + " " + std::to_string(g.width()) + "x" +
           std::to_string(g.height());
}

class PanelWidthsTest : public ::testing::TestWithParam<QSize>
{
protected:
    static void SetUpTestSuite()
    {
        JNRegisterProjectXml();
        JNRegisterDraftStore();
    }
    void SetUp() override
    {
        setSettingsValue(QStringLiteral("autoSaveInterval"), 600000);
        JNApplyApplicationColours();
        JNApplyStyleSheet();
        window = new CJNMainEditWindow();
        Pump(150);
        ASSERT_TRUE(PumpUntil([&] { return window->delayedSetUpDone() && ShownAndExposed(window); }, kHangMs));
        window->setMinimumSize(0, 0);
        window->showNormal();
        window->resize(GetParam());
        ASSERT_TRUE(PumpUntil([&] { return window->size() == GetParam(); }, kHangMs));
    }
    void TearDown() override
    {
        if (window)
            delete window.data();
        Pump(50);
        setSettingsValue(QStringLiteral("autoSaveInterval"), 15000);
    }

    // The block on the timeline of `object` (a clip, caption or sticker wrapper).
    CJNClipWidget* BlockOf(QObject* object) const
    {
        for (CJNClipWidget* block :
             window->timelineWidget()->trackListWidget()->findChildren<CJNClipWidget*>()) {
            // Clip blocks carry their clip, the others (captions, stickers) their bound object.
            if (block->clip() == object || block->boundObject() == object)
                return block;
        }
        return nullptr;
    }

    QPointer<CJNMainEditWindow> window;
};

} // namespace

TEST_P(PanelWidthsTest, SelectingEachKindOfBlockLeavesTheTopRowStill)
{
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    CJNTimeline* main = manager->getMainTimeline(true);
    ASSERT_NE(main, nullptr);
    CJNVideoTrack* mainTrack =
        main->getVideoTrackByIndex(1) ? main->getVideoTrackByIndex(1) : main->appendVideoTrack();
    ASSERT_NE(mainTrack, nullptr);
    CJNClip* video = mainTrack->addClip(vantrel::test::projectxml::VideoFile(), 0, 0, 2 * kSecond);
    ASSERT_NE(video, nullptr);
    CJNClip* picture =
        mainTrack->addClip(vantrel::test::projectxml::ImageFile(), 2 * kSecond, 0, 2 * kSecond);
    ASSERT_NE(picture, nullptr);
    // The two clips touch: a transition stands on their cut.
    CJNVideoTransition* transition = mainTrack->setBuiltinTransition(0, QStringLiteral("Fade"));
    ASSERT_NE(transition, nullptr);
    CJNVideoTrack* overlay = main->appendVideoTrack();
    ASSERT_NE(overlay, nullptr);
    // Each item rides on a transparent carrier clip of its kind (2 caption, 1 sticker), as the
    // timeline adds them.
    for (const auto& [in, kind] : {std::pair<int64_t, int>{0, 2}, std::pair<int64_t, int>{2 * kSecond, 1}}) {
        auto* carrier = qobject_cast<CJNVideoClip*>(
            overlay->addClip(manager->transparentImagePath(), in, 0, 2 * kSecond));
        ASSERT_NE(carrier, nullptr);
        carrier->setClipType(kind);
    }
    CJNTrackCaption* caption = overlay->addCaption(QStringLiteral("Hello"), 0, 2 * kSecond, QString(), false);
    ASSERT_NE(caption, nullptr);
    const QString stickerId = manager->installAssetPackage(QString::fromLatin1(kArrowSticker), 3);
    ASSERT_FALSE(stickerId.isEmpty());
    CJNTrackSticker* sticker =
        overlay->addAnimatedSticker(2 * kSecond, 2 * kSecond, stickerId, false, QString(), false);
    ASSERT_NE(sticker, nullptr);
    CJNAudioTrack* audioTrack = main->appendAudioTrack();
    ASSERT_NE(audioTrack, nullptr);
    CJNClip* sound = audioTrack->addClip(vantrel::test::projectxml::AudioFile(), 0, 0, 2 * kSecond);
    ASSERT_NE(sound, nullptr);
    window->attachTimeline(main);
    // Blocks wide enough to click in their middle, away from their trim handles.
    window->timelineWidget()->zoomToFit();
    // The media page holds a few files, so that its columns have tiles to show.
    CJNPageAsset* media = window->browserPanel()->pageAsset();
    ASSERT_EQ(media->importChosenFiles({vantrel::test::projectxml::VideoFile(),
                                        vantrel::test::projectxml::ImageFile(),
                                        vantrel::test::projectxml::AudioFile()}),
              3);

    QWidget* browser = window->browserPanel();
    QWidget* player = window->playerPanel();
    QWidget* panel = window->editPanel();
    struct SSelection
    {
        const char* name;
        QObject* object;
    };
    // The transition first: a selected clip hides the transition markers at its ends.
    const SSelection selections[] = {{"nothing", nullptr},       {"transition", transition},
                                     {"video clip", video},      {"picture", picture},
                                     {"caption", caption},       {"sticker", sticker},
                                     {"sound", sound},           {"video clip again", video}};
    QRect browserAt, playerAt, panelAt;
    int columnsAt = -1;
    for (const SSelection& s : selections) {
        SCOPED_TRACE(s.name);
        if (s.object) {
            CJNClipWidget* block = nullptr;
            ASSERT_TRUE(PumpUntil([&] { return (block = BlockOf(s.object)) != nullptr && block->isVisible(); },
                                  kHangMs));
            QTest::mouseClick(block, Qt::LeftButton, {},
                              QPoint(block->width() / 2, std::min(20, block->height() / 2)));
            // The page for the block shows, then the splitter settles over a few passes of the loop.
            ASSERT_TRUE(PumpUntil(
                [&] {
                    QWidget* page = window->editPanel()->currentPage();
                    return page && page != window->editPanel()->blankPage() && page->isVisible();
                },
                kHangMs));
        }
        Pump(300);
        if (browserAt.isNull()) {
            browserAt = browser->geometry();
            playerAt = player->geometry();
            panelAt = panel->geometry();
        }
        EXPECT_EQ(browser->geometry(), browserAt) << Geometry(browser);
        EXPECT_EQ(player->geometry(), playerAt) << Geometry(player);
        EXPECT_EQ(panel->geometry(), panelAt) << Geometry(panel);
        // The panel holds its page whole, and the player keeps a usable share.
        EXPECT_LE(panel->minimumSizeHint().width(), panel->width());
        EXPECT_GE(player->width() * 3, GetParam().width()) << "the player is squeezed";
        // The media page keeps its columns: three whole ones where the window is wide enough for
        // them beside a usable player and the panel (not at 1280 x 720, where it shows two).
        window->browserPanel()->tabButton(CJNBrowserPanel::TabAsset)->click();
        Pump(50);
        const QListWidget* list = media->currentListWidget();
        ASSERT_NE(list, nullptr);
        ASSERT_GE(list->count(), 3);
        ASSERT_TRUE(list->isVisible());
        int columns = 0;
        for (int i = 0; i < list->count(); ++i) {
            const QRect tile = list->visualItemRect(list->item(i));
            if (tile.top() == list->visualItemRect(list->item(0)).top() &&
                tile.right() <= list->viewport()->width())
                ++columns;
        }
        if (columnsAt < 0)
            columnsAt = columns;
        EXPECT_EQ(columns, columnsAt) << "browser " << Geometry(browser);
        EXPECT_GE(columns, GetParam().width() >= 1920 ? 3 : 2) << "browser " << Geometry(browser);
    }
}

// Every page of the browser fits the browser's column: showing one (the Caption page asked for a
// hundred pixels more than the column at 1280 x 720, and the player gave them up) moves nothing.
TEST_P(PanelWidthsTest, ShowingEachBrowserPageLeavesThePlayerStill)
{
    CJNBrowserPanel* browser = window->browserPanel();
    QWidget* player = window->playerPanel();
    QWidget* panel = window->editPanel();
    browser->tabButton(CJNBrowserPanel::TabAsset)->click();
    Pump(300);
    const QRect browserAt = browser->geometry();
    const QRect playerAt = player->geometry();
    const QRect panelAt = panel->geometry();
    const std::pair<CJNBrowserPanel::Tab, const char*> tabs[] = {
        {CJNBrowserPanel::TabCaption, "caption"},       {CJNBrowserPanel::TabSticker, "sticker"},
        {CJNBrowserPanel::TabEffect, "effect"},         {CJNBrowserPanel::TabTransition, "transition"},
        {CJNBrowserPanel::TabFilter, "filter"},         {CJNBrowserPanel::TabAdjust, "adjust"},
        {CJNBrowserPanel::TabAudio, "audio"},           {CJNBrowserPanel::TabCaption, "caption again"},
        {CJNBrowserPanel::TabAsset, "media again"}};
    for (const auto& [tab, name] : tabs) {
        SCOPED_TRACE(name);
        QToolButton* button = browser->tabButton(tab);
        ASSERT_NE(button, nullptr);
        button->click();
        Pump(300);
        EXPECT_EQ(player->geometry(), playerAt) << Geometry(player);
        EXPECT_EQ(browser->geometry(), browserAt) << Geometry(browser);
        EXPECT_EQ(panel->geometry(), panelAt) << Geometry(panel);
    }
    // Each of the Caption page's own tabs, the speech caption panel among them, fits as well.
    browser->tabButton(CJNBrowserPanel::TabCaption)->click();
    Pump(300);
    CJNPageCaption* captions = browser->pageCaption();
    ASSERT_NE(captions, nullptr);
    for (QAbstractButton* button : captions->tabButtons()) {
        SCOPED_TRACE(button->text().toStdString());
        button->click();
        Pump(300);
        EXPECT_EQ(player->geometry(), playerAt) << Geometry(player);
        EXPECT_EQ(browser->geometry(), browserAt) << Geometry(browser);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PanelWidthsTest, ::testing::Values(QSize(1280, 720), QSize(1920, 1080)),
                         [](const ::testing::TestParamInfo<QSize>& size) {
                             return std::to_string(size.param.width()) + "x" +
                                    std::to_string(size.param.height());
                         });

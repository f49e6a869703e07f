#pragma once
// A new user's session through the real windows on the X server, with real pointer input (XTEST) and
// no material service: the fixture that opens a draft from the start window, places clips from the
// media page, lays the materials every session tries (a transition on the cut, a look, a sticker, a
// template), plays, exports through the dialog and reopens the draft, and the helpers that make the
// clips, decode the exported pictures and find the tiles a user clicks.

#include "tests/app/shell/main_window/event_loop_waits.h"

#include "app/browser/jn_browser_pages.h"
#include "app/browser/jn_browser_panel.h"
#include "app/browser/jn_category_lists.h"
#include "app/browser/jn_effect_list_widget.h"
#include "app/browser/jn_online_unavailable_line.h"
#include "app/browser/jn_page_caption.h"
#include "app/browser/jn_page_effect.h"
#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_global_app.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/model/jn_track_caption.h"
#include "app/model/jn_track_compound_caption.h"
#include "app/model/jn_track_sticker.h"
#include "app/model/jn_transition.h"
#include "app/panels/jn_caption_edit_panel.h"
#include "app/panels/jn_clip_edit_panel.h"
#include "app/panels/jn_compound_caption_edit_panel.h"
#include "app/panels/jn_edit_panel.h"
#include "app/panels/jn_sticker_edit_panel.h"
#include "app/persistence/jn_draft_index.h"
#include "app/persistence/jn_draft_store.h"
#include "app/persistence/jn_project_xml.h"
#include "app/preview/jn_player_panel.h"
#include "app/shell/jn_export_dialog.h"
#include "app/shell/jn_main_edit_window.h"
#include "app/shell/jn_start_window.h"
#include "app/shell/jn_startup.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_timeline_types.h"
#include "app/timeline/jn_timeline_widget.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_track_widget.h"
#include "app/widgets/lists/jn_icon_item.h"
#include "app/widgets/lists/jn_list_widget.h"
#include "engine/streaming/nv_live_window_widget.h"
#include "tests/app/shell/export_through_dialog.h"
#include "tests/app/widgets/pointer_drags.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"
#include "tests/support/xtest_input.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QListWidget>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include <errno.h>

namespace shelltest {

using mainwindowtest::Pump;
using mainwindowtest::PumpUntil;
using vantrel::test::XTestInput;

// The size the decoded frames are compared at, unless a check asks for another.
constexpr int kW = 64, kH = 36;

// A frame of a file at a time, decoded by Debian's ffmpeg and brought to w x h.
inline QImage Decoded(const QString& path, double seconds, int w = kW, int h = kH)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-ss", QString::number(seconds, 'f', 3), "-i", path, "-frames:v", "1", "-vf",
                  QStringLiteral("scale=%1:%2:flags=area+accurate_rnd+full_chroma_int").arg(w).arg(h), "-f",
                  "rawvideo", "-pix_fmt", "rgb24", "-"});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return QImage();
    const QByteArray rgb = ffmpeg.readAllStandardOutput();
    if (rgb.size() < w * h * 3)
        return QImage();
    return QImage(reinterpret_cast<const uchar*>(rgb.constData()), w, h, w * 3, QImage::Format_RGB888).copy();
}

// The mean absolute channel difference of two frames.
inline double MeanDifference(const QImage& a, const QImage& b)
{
    if (a.isNull() || a.size() != b.size())
        return 0;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum +=
                std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * a.width() * a.height());
}

// The mean of a frame's channels.
inline double MeanLevel(const QImage& image)
{
    if (image.isNull())
        return 0;
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            sum += qRed(p) + qGreen(p) + qBlue(p);
        }
    return sum / (3.0 * image.width() * image.height());
}

// The screen kept as a picture for scripts/screenshots.sh, when it asks for pictures.
inline void SaveScreen(const QString& name)
{
    const QByteArray folder = qgetenv("VANTREL_SCREENSHOTS");
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!folder.isEmpty() && screen && QDir().mkpath(QFile::decodeName(folder)))
        screen->grabWindow(0).save(QFile::decodeName(folder) + QLatin1Char('/') + name +
                                   QStringLiteral(".png"));
}

// A clip made by Debian's ffmpeg from the lavfi `source`, encoded as a camera's H.264 in BT.709.
inline QString SessionClip(const QString& source, const QString& fileName)
{
    return vantrel::test::RequiredMediaFixture(
        {"-f", "lavfi", "-i", source, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
         "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"},
        fileName);
}

// A frame kept as a picture beside the screenshots, when they are asked for.
inline void SaveFrame(const QImage& frame, const QString& name)
{
    const QByteArray folder = qgetenv("VANTREL_SCREENSHOTS");
    if (!folder.isEmpty() && QDir().mkpath(QFile::decodeName(folder)))
        frame.save(QFile::decodeName(folder) + QLatin1Char('/') + name + QStringLiteral(".png"));
}

inline QPoint CentreOf(const QWidget* widget)
{
    return widget->mapToGlobal(widget->rect().center());
}

inline QList<CJNClipWidget*> MainBlocks(CJNTimeLineWidget* timeline)
{
    QList<CJNClipWidget*> blocks = timeline->trackListWidget()->mainTrackRow()->clipWidgets();
    std::sort(blocks.begin(), blocks.end(),
              [](CJNClipWidget* a, CJNClipWidget* b) { return a->startTime() < b->startTime(); });
    return blocks;
}

// The tile of a material named `name` on an effect page, its category opened and scrolled into view.
inline CJNIconItem* TileNamed(CJNPageEffect* page, const QString& name)
{
    if (!page)
        return nullptr;
    CJNCategoryLists* categories = page->categories();
    for (int i = 0; i < categories->lists().size(); ++i) {
        CJNEffectListWidget* list = categories->lists()[i];
        for (CJNIconItem* tile : list->tiles()) {
            if (tile->item().name != name)
                continue;
            categories->categoryButtons()[i]->click();
            Pump(300);
            list->listWidget()->scrollToItem(tile->listItem());
            Pump(200);
            return tile;
        }
        // A list not opened yet loads when its category is clicked.
        if (!list->isLoaded()) {
            categories->categoryButtons()[i]->click();
            PumpUntil([&] { return !list->tiles().isEmpty(); }, 10000);
            --i;
        }
    }
    return nullptr;
}

// The tile of a list whose material is named `name`, once the list has it and its package is at hand;
// the tile last seen (or null) when that does not happen.
inline CJNIconItem* DownloadedTileNamed(CJNEffectListWidget* list, const char* name)
{
    CJNIconItem* found = nullptr;
    PumpUntil(
        [&] {
            for (CJNIconItem* tile : list->tiles())
                if (tile->material().displayName == QLatin1String(name))
                    found = tile;
            return found && found->isDownloaded();
        },
        20000);
    return found;
}

// The names of a clip's effects.
inline QStringList FxNames(const CJNClip* clip)
{
    QStringList names;
    const auto* video = qobject_cast<const CJNVideoClip*>(clip);
    for (int i = 0; video && i < video->getFxCount(); ++i)
        if (CJNVideoClipFilter* fx = video->getFxByIndex(i))
            names << fx->getName();
    return names;
}

inline bool HasCaption(const CJNTimeline* timeline)
{
    for (uint32_t i = 0; timeline && i < uint32_t(timeline->videoTrackCount()); ++i)
        if (CJNVideoTrack* track = timeline->getVideoTrackByIndex(i); track && track->firstCaption())
            return true;
    return false;
}

// The caption page's tile of a caption material named `name`, once its list has it.
inline CJNIconItem* CaptionTileNamed(CJNPageCaption* captions, const char* name)
{
    CJNIconItem* found = nullptr;
    PumpUntil(
        [&] {
            for (CJNIconItem* tile : captions->captionList()->tiles())
                if (tile->material().displayName == name)
                    found = tile;
            return found != nullptr;
        },
        20000);
    return found;
}

// The first caption and the first compound caption of a timeline, on any track.
inline CJNTrackCaption* FirstCaption(const CJNTimeline* timeline)
{
    for (uint32_t i = 0; timeline && i < uint32_t(timeline->videoTrackCount()); ++i)
        if (CJNVideoTrack* track = timeline->getVideoTrackByIndex(i); track && track->firstCaption())
            return track->firstCaption();
    return nullptr;
}

inline CJNTrackCompoundCaption* FirstCompoundCaption(const CJNTimeline* timeline)
{
    for (uint32_t i = 0; timeline && i < uint32_t(timeline->videoTrackCount()); ++i)
        if (CJNVideoTrack* track = timeline->getVideoTrackByIndex(i); track && track->firstCompoundCaption())
            return track->firstCompoundCaption();
    return nullptr;
}

// The first sticker of a timeline, on any track but the preview's.
inline CJNTrackSticker* FirstSticker(const CJNTimeline* timeline)
{
    for (uint32_t i = 0; timeline && i < uint32_t(timeline->videoTrackCount()); ++i)
        if (CJNVideoTrack* track = timeline->getVideoTrackByIndex(i);
            track && !track->isPreview() && track->firstSticker())
            return track->firstSticker();
    return nullptr;
}

class CNewUserSession : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        // The program's own name, as its main would pass it.
        static char* argv[] = {program_invocation_short_name, nullptr};
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        application = new CJNGlobalApp(argc, argv);
    }
    static void TearDownTestSuite()
    {
        delete application;
        application = nullptr;
    }
    void SetUp() override
    {
        if (!input.isAvailable())
            GTEST_SKIP() << "no XTEST on this display";
        vantrel::test::PointWebServicesAtNothing();
        // Each tour starts with no draft: the reopening steps count the start window's drafts.
        QDir(draftRootPath()).removeRecursively();
        JNRegisterProjectXml();
        JNRegisterDraftStore();
        JNRegisterMainEditWindow();
        JNApplyApplicationColours();
        JNApplyStyleSheet();
        pointerDrags.emplace(input);
    }
    void TearDown() override
    {
        pointerDrags.reset();
        if (CJNMainEditWindow* window = CJNMainEditWindow::current())
            delete window;
        delete start.data();
        Pump(100);
    }
    void click(const QPoint& global)
    {
        input.moveTo(global);
        input.press();
        input.release();
        XTestInput::settle(150);
    }
    void click(const QWidget* widget) { click(CentreOf(widget)); }
    void doubleClick(const QWidget* widget)
    {
        input.moveTo(CentreOf(widget));
        input.press();
        input.release();
        input.press();
        input.release();
        XTestInput::settle(300);
    }
    void drag(const QPoint& from, const QPoint& to)
    {
        const int before = pointerDrags->drags();
        input.dragInSteps(from, to, 12);
        EXPECT_EQ(pointerDrags->drags(), before + 1) << "the gesture starts one drag, through the drag seam";
    }
    // A double click on a tile adds its material. A loaded machine can part the two clicks, which
    // the window then takes for single clicks that only preview the material (a preview lays it on
    // the timeline too, until it ends): the double click is made again until the add is recorded
    // as a step and `added` holds.
    bool addByDoubleClick(const QWidget* tile, const std::function<bool()>& added)
    {
        CJNEngineManager* manager = CJNEngineManager::getInstance();
        const auto step = [manager] { return std::make_pair(manager->undoIndex(), manager->undoCount()); };
        const auto before = step();
        for (int attempt = 0; attempt < 3; ++attempt) {
            doubleClick(tile);
            if (PumpUntil([&] { return step() != before && added(); }, 10000))
                return true;
        }
        return false;
    }

    CJNMainEditWindow* openNewDraft()
    {
        start = new CJNStartWindow();
        start->show();
        if (!QTest::qWaitForWindowExposed(start.data()))
            return nullptr;
        Pump(500);
        auto* newDraft = start->findChild<QToolButton*>(QStringLiteral("btnVideoNew"));
        if (!newDraft)
            return nullptr;
        click(newDraft);
        if (!PumpUntil(
                [] { return CJNMainEditWindow::current() && CJNMainEditWindow::current()->isVisible(); }))
            return nullptr;
        CJNMainEditWindow* window = CJNMainEditWindow::current();
        window->activateWindow();
        (void)QTest::qWaitForWindowActive(window);
        Pump(1500);
        return window;
    }

    // Closes the window (which saves the draft) and opens the newest draft again from a new start
    // window, as a user comes back to it; with `drafts` > 0 the start window lists just that many.
    // False (with the reason added) when a step does not happen.
    bool closeAndReopenTheDraft(QPointer<CJNMainEditWindow>& window, int drafts)
    {
        QWidget* newest = closeAndListTheDrafts(window, drafts);
        return newest && openListedDraft(newest, window);
    }

    // Closes the window (which saves the draft) and shows a new start window: its newest draft's
    // tile once the list holds `drafts` (> 0) or at least one; null (with the reason added) when a
    // step does not happen.
    QWidget* closeAndListTheDrafts(QPointer<CJNMainEditWindow>& window, int drafts)
    {
        auto* closeButton = window->findChild<QAbstractButton*>(QStringLiteral("btn_close"));
        if (!closeButton) {
            ADD_FAILURE() << "the window has no close button";
            return nullptr;
        }
        click(closeButton);
        if (!PumpUntil([&] { return !window || !window->isVisible(); }, 20000)) {
            ADD_FAILURE() << "the window stays open";
            return nullptr;
        }
        delete window.data();
        delete start.data();
        Pump(500);
        start = new CJNStartWindow();
        start->show();
        if (!QTest::qWaitForWindowExposed(start.data())) {
            ADD_FAILURE() << "the start window is not shown";
            return nullptr;
        }
        auto* list = start->findChild<QListWidget*>(QStringLiteral("listWidget_draft"));
        if (!list) {
            ADD_FAILURE() << "the start window has no draft list";
            return nullptr;
        }
        // Generous: on a busy machine reading the drafts and drawing their covers may take a while.
        if (!PumpUntil(
                [&] {
                    return (drafts > 0 ? list->count() == drafts : list->count() >= 1) &&
                           list->itemWidget(list->item(0));
                },
                60000)) {
            ADD_FAILURE() << "the start window lists " << list->count() << " drafts";
            return nullptr;
        }
        return list->itemWidget(list->item(0));
    }

    // Opens a listed draft by a click on its tile; `window` becomes its edit window.
    bool openListedDraft(QWidget* tile, QPointer<CJNMainEditWindow>& window)
    {
        click(tile);
        if (!PumpUntil(
                [] { return CJNMainEditWindow::current() && CJNMainEditWindow::current()->isVisible(); })) {
            ADD_FAILURE() << "the draft does not open";
            return false;
        }
        window = CJNMainEditWindow::current();
        return true;
    }

    // The clips imported into the media page and each tile dragged to the end of the main row, in
    // order, as a user places them; false (with the reason added) when one does not land.
    bool placeOnTheMainRow(CJNMainEditWindow* window, const QStringList& paths)
    {
        CJNTimeLineWidget* timeline = window->timelineWidget();
        CJNPageAsset* media = window->browserPanel()->pageAsset();
        media->importFiles(paths);
        if (!PumpUntil([&] { return media->mediaTileCount() == paths.size(); }, 20000)) {
            ADD_FAILURE() << "the media page has " << media->mediaTileCount() << " tiles";
            return false;
        }
        const auto tileOf = [&](const QString& path) -> QWidget* {
            for (int i = 0; i < media->mediaTileCount(); ++i)
                if (media->mediaTile(i) && media->mediaTile(i)->assetItemInfo().filePath == path)
                    return media->mediaTile(i);
            return nullptr;
        };
        for (const QString& path : paths) {
            const QList<CJNClipWidget*> blocks = MainBlocks(timeline);
            QWidget* tile = tileOf(path);
            if (!tile) {
                ADD_FAILURE() << "no tile for " << path.toStdString();
                return false;
            }
            const QPoint to = blocks.isEmpty()
                                  ? CentreOf(timeline->trackListWidget())
                                  : blocks.last()->mapToGlobal(
                                        QPoint(blocks.last()->width() + 20, blocks.last()->height() / 2));
            drag(CentreOf(tile), to);
            if (!PumpUntil([&] { return MainBlocks(timeline).size() == blocks.size() + 1; }, 10000)) {
                ADD_FAILURE() << path.toStdString() << " does not land on the main row";
                return false;
            }
        }
        return true;
    }

    // The clip panel of the main row's block `index`, opened by a click on the block, on its Animation
    // tab with the In list shown; null when a step does not happen.
    CJNClipEditPanel* openClipAnimationPage(CJNMainEditWindow* window, int index)
    {
        CJNClipWidget* block = MainBlocks(window->timelineWidget()).value(index);
        if (!block)
            return nullptr;
        CJNClipEditPanel* panel = window->editPanel()->clipPage();
        // The first click on the timeline may only give it the focus: click again then.
        for (int attempt = 0; attempt < 3 && !(panel->isVisible() && panel->clip() == block->clip());
             ++attempt) {
            click(block->mapToGlobal(QPoint(block->width() / 4 + attempt * 10, block->height() / 2)));
            PumpUntil([&] { return panel->isVisible() && panel->clip() == block->clip(); }, 3000);
        }
        if (!panel->isVisible() || panel->clip() != block->clip())
            return nullptr;
        QToolButton* tab = nullptr;
        for (QToolButton* button : panel->findChildren<QToolButton*>())
            if (button->text() == QLatin1String("Animation") && button->isVisible())
                tab = button;
        if (!tab)
            return nullptr;
        click(tab);
        return PumpUntil([&] { return panel->inList()->isVisible(); }, 5000) ? panel : nullptr;
    }

    // The main row's track of the edited timeline.
    static CJNVideoTrack* MainTrack()
    {
        return CJNEngineManager::getInstance()->getMainTimeline(true)->getVideoTrackByIndex(1);
    }

    // Push Left laid on the main row's first cut, from the Transition page the cut's marker opens;
    // `beforeAdding` runs once its tile is at hand.
    void addPushLeftOnTheCut(CJNMainEditWindow* window, const std::function<void()>& beforeAdding = {})
    {
        CJNTimeLineWidget* timeline = window->timelineWidget();
        CJNBrowserPanel* browser = window->browserPanel();
        CJNClipWidget* marker = nullptr;
        for (CJNClipWidget* m : timeline->trackListWidget()->mainTrackRow()->transitionWidgets())
            if (m->prevClip() == MainBlocks(timeline)[0])
                marker = m;
        ASSERT_NE(marker, nullptr);
        marker->show();
        click(marker);
        CJNPageEffect* transitions = nullptr;
        ASSERT_TRUE(PumpUntil(
            [&] { return (transitions = browser->pageEffect(CJNBrowserPanel::TabTransition)) != nullptr; },
            10000));
        CJNIconItem* push = nullptr;
        ASSERT_TRUE(
            PumpUntil([&] { return (push = TileNamed(transitions, "Push Left")) != nullptr; }, 20000));
        ASSERT_TRUE(PumpUntil([&] { return push->isDownloaded(); }, 10000));
        if (beforeAdding)
            beforeAdding();
        ASSERT_TRUE(addByDoubleClick(push, [&] {
            CJNTransition* t = MainTrack()->getTransitionByIndex(0);
            return t && t->getName() != "Fade";
        })) << "Push Left lands on the cut";
    }

    // The Golden Warmth look dragged from the Filter page onto the main row's second clip;
    // `beforeDragging` runs once its tile is at hand.
    void dragGoldenWarmthOntoTheSecondClip(CJNMainEditWindow* window,
                                           const std::function<void()>& beforeDragging = {})
    {
        CJNBrowserPanel* browser = window->browserPanel();
        click(browser->tabButton(CJNBrowserPanel::TabFilter));
        CJNPageEffect* filters = nullptr;
        ASSERT_TRUE(PumpUntil(
            [&] { return (filters = browser->pageEffect(CJNBrowserPanel::TabFilter)) != nullptr; }));
        CJNIconItem* warmth = nullptr;
        ASSERT_TRUE(
            PumpUntil([&] { return (warmth = TileNamed(filters, "Golden Warmth")) != nullptr; }, 20000));
        if (beforeDragging)
            beforeDragging();
        drag(CentreOf(warmth), CentreOf(MainBlocks(window->timelineWidget())[1]));
        ASSERT_TRUE(PumpUntil([&] { return !FxNames(MainTrack()->getClipByIndex(1)).isEmpty(); }))
            << "the look is on the second clip";
    }

    // The needle put at `timeUs` and the Stars sticker added there by a double click on its tile of the
    // Sticker page; `sticker` is the one the timeline then holds, the screen is kept as `shot`.
    void addStarsStickerAt(CJNMainEditWindow* window, int64_t timeUs, const QString& shot,
                           CJNTrackSticker*& sticker)
    {
        CJNBrowserPanel* browser = window->browserPanel();
        window->timelineWidget()->seekTo(timeUs);
        Pump(300);
        click(browser->tabButton(CJNBrowserPanel::TabSticker));
        CJNPageEffect* stickers = nullptr;
        ASSERT_TRUE(PumpUntil(
            [&] { return (stickers = browser->pageEffect(CJNBrowserPanel::TabSticker)) != nullptr; }));
        CJNIconItem* stars = nullptr;
        ASSERT_TRUE(PumpUntil([&] { return (stars = TileNamed(stickers, "Stars")) != nullptr; }, 20000));
        ASSERT_TRUE(PumpUntil([&] { return stars->isDownloaded(); }, 10000));
        ASSERT_TRUE(addByDoubleClick(stars, [&] {
            return (sticker = FirstSticker(CJNEngineManager::getInstance()->getMainTimeline(true)));
        })) << "the sticker is added";
        Pump(500);
        SaveScreen(shot);
    }

    // The caption page's Templates tab opened by a click; `tile` is its tile of the template `name`
    // once the package is at hand, and the screen is kept as `shot`.
    void openTemplateTile(CJNPageCaption* captions, const char* name, const QString& shot, CJNIconItem*& tile)
    {
        QAbstractButton* templatesTab = nullptr;
        for (QAbstractButton* tab : captions->tabButtons())
            if (tab->text() == "Templates")
                templatesTab = tab;
        ASSERT_NE(templatesTab, nullptr);
        click(templatesTab);
        tile = DownloadedTileNamed(captions->templateList(), name);
        ASSERT_NE(tile, nullptr);
        Pump(300);
        SaveScreen(shot);
    }

    // The template's tile added at the needle; `compound` is the template the timeline then holds.
    void addTemplate(CJNPageCaption* captions, CJNIconItem* tile, CJNTrackCompoundCaption*& compound)
    {
        captions->templateList()->addTile(tile);
        ASSERT_TRUE(PumpUntil(
            [&] {
                return (compound = FirstCompoundCaption(
                            CJNEngineManager::getInstance()->getMainTimeline(true))) != nullptr;
            },
            10000))
            << "the template is added";
    }

    // Plays from the start until the needle is past `pastMs`, keeps the screen as `shot`, and stops.
    void playFromTheStart(CJNMainEditWindow* window, int64_t pastMs, const QString& shot)
    {
        CJNTimeLineWidget* timeline = window->timelineWidget();
        timeline->seekTo(0);
        Pump(300);
        QPushButton* play = window->playerPanel()->playButton();
        click(play);
        EXPECT_TRUE(PumpUntil([&] { return timeline->needleTimeMs() > pastMs; }, 30000))
            << "the needle follows playback";
        SaveScreen(shot);
        click(play);
        EXPECT_TRUE(PumpUntil([&] { return !window->playerPanel()->isPlaying(); }, 10000));
    }

    // Exports through the export dialog at its lowest resolution; the exported file, or empty.
    QString exportAtLowestResolution(CJNMainEditWindow* window)
    {
        return shelltest::ExportThroughTheDialog(window, [this](const QPoint& at) { click(at); });
    }

    static inline CJNGlobalApp* application = nullptr;
    XTestInput input;
    QPointer<CJNStartWindow> start;
    std::optional<widgets_test::CPointerDragsOnly> pointerDrags;
};

} // namespace shelltest

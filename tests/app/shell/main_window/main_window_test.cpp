// The main edit window on a real engine: its title bar, areas and connections as built, the engine's
// notices reaching only their receivers, the window-wide keys (none while the user types, undo once),
// and the draft: nothing written without a press, the interval save with its tip, Back and Exit,
// refused ids and an unloadable draft that is never overwritten.

#include "tests/app/shell/main_window/event_loop_waits.h"
#include "tests/app/widgets/widgets_test_support.h"

#include "app/browser/jn_browser_pages.h"
#include "app/browser/jn_browser_panel.h"
#include "app/model/jn_app_settings.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/panels/jn_clip_edit_panel.h"
#include "app/panels/jn_edit_panel.h"
#include "app/persistence/jn_draft_index.h"
#include "app/persistence/jn_draft_store.h"
#include "app/persistence/jn_project_xml.h"
#include "app/preview/jn_player_panel.h"
#include "app/shell/jn_list_widget_item_draft.h"
#include "app/shell/jn_main_edit_window.h"
#include "app/shell/jn_start_window.h"
#include "app/shell/jn_startup.h"
#include "app/widgets/dialogs/jn_msg_dialog.h"
#include "app/widgets/lists/jn_icon_item.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_timeline_widget.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_track_widget.h"
#include "app/web/jn_oss_uploader.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/streaming/nv_live_window_widget.h"
#include "tests/app/persistence/project_xml_test_support.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/test_environment.h"
#include "tests/support/timeline_rows_invariant.h"

#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

using mainwindowtest::Pump;
using mainwindowtest::PumpUntil;
using mainwindowtest::ShownAndExposed;

namespace {



// Generous limit of the waits on a state: it only catches a hang, the state comes far sooner.
constexpr int kHangMs = 60000;

// A new window once its set-up put off until it shows (50 and 100 ms timers, later on a busy
// machine) has shown it maximised and attached the main timeline.
bool AwaitSetUp(const CJNMainEditWindow* window)
{
    Pump(150);
    return PumpUntil([window] { return window && window->delayedSetUpDone() && ShownAndExposed(window); },
                     kHangMs);
}

QStringList DraftFolders()
{
    QDir root(draftRootPath());
    return root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

class MainWindowTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        JNRegisterProjectXml();
        JNRegisterDraftStore();
    }

    void SetUp() override
    {
        setSettingsValue(QStringLiteral("autoSaveInterval"), 150);
        QDir(draftRootPath()).removeRecursively();
        window = new CJNMainEditWindow();
        ASSERT_TRUE(AwaitSetUp(window.data()));
    }
    void TearDown() override
    {
        if (window)
            delete window.data();
        Pump(50);
        setSettingsValue(QStringLiteral("autoSaveInterval"), 15000);
    }

    // A press of the mouse in the window (not on the close button), as the application reports it.
    void PressInWindow()
    {
        const QPoint inside = window->timelineWidget()->mapToGlobal(QPoint(5, 5));
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(inside), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        window->on_globalMousePressed(&press);
    }
    void PressKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autoRepeat = false)
    {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, QString(), autoRepeat);
        window->on_globalMousePressed(&event);
    }
    CJNTimeline* Main() { return CJNEngineManager::getInstance()->getMainTimeline(true); }
    // Back and Exit of the main menu, by their fixed data.
    QAction* MainMenuAction(const QString& data)
    {
        for (QAction* action : window->mainMenu()->actions())
            if (action->data().toString() == data)
                return action;
        return nullptr;
    }

    QPointer<CJNMainEditWindow> window;
};

TEST_F(MainWindowTest, TitleBarAndAreasAreBuiltAsTheEditorShowsThem)
{
    ASSERT_TRUE(window);
    EXPECT_EQ(CJNMainEditWindow::current(), window.data());
    EXPECT_TRUE(window->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    struct SNamed
    {
        const char* name;
        QSize fixed; // empty: not checked
    };
    const SNamed named[] = {
        {"btn_menu", QSize()},           {"autoSaveTip", QSize(200, 26)}, {"btn_shortcut", QSize(76, 26)},
        {"btn_purple", QSize(70, 26)},   {"btn_min", QSize(26, 26)},      {"btn_max", QSize(26, 26)},
        {"btn_close", QSize(26, 26)},    {"mainWidgettitle", QSize()},    {"timelinePanel", QSize()},
    };
    for (const SNamed& n : named) {
        SCOPED_TRACE(n.name);
        auto* widget = window->findChild<QWidget*>(QLatin1String(n.name));
        ASSERT_NE(widget, nullptr);
        if (n.fixed.isValid()) {
            EXPECT_EQ(widget->minimumSize(), n.fixed);
            EXPECT_EQ(widget->maximumSize(), n.fixed);
        }
    }
    EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("mainWidgettitle"))->maximumHeight(), 40);
    EXPECT_EQ(window->draftNameLabel()->text().size(), 12) << "yyyyMMddhhmm of now";
    ASSERT_NE(window->browserPanel(), nullptr);
    ASSERT_NE(window->playerPanel(), nullptr);
    ASSERT_NE(window->editPanel(), nullptr);
    ASSERT_NE(window->timelineWidget(), nullptr);
    // The keyboard stays with the window: no button, combo box or slider takes the focus.
    for (QWidget* child : window->findChildren<QWidget*>()) {
        if (qobject_cast<QAbstractButton*>(child) || qobject_cast<QComboBox*>(child) ||
            qobject_cast<QAbstractSlider*>(child)) {
            EXPECT_EQ(child->focusPolicy(), Qt::NoFocus) << child->metaObject()->className() << " "
                                                         << child->objectName().toStdString();
        }
    }
    // Menu tree: four titled submenus, Back and Exit with their fixed data.
    ASSERT_NE(window->mainMenu(), nullptr);
    QStringList titles;
    for (QAction* action : window->mainMenu()->actions())
        if (!action->text().isEmpty())
            titles << action->text();
    EXPECT_EQ(titles, (QStringList{"File", "Edit", "Settings", "Help", "Back", "Exit"}));
    EXPECT_NE(MainMenuAction(QStringLiteral("backAction")), nullptr);
    EXPECT_NE(MainMenuAction(QStringLiteral("exitAction")), nullptr);
    EXPECT_NE(window->findAction(QStringLiteral("Undo")), nullptr);
    EXPECT_FALSE(window->findAction(QStringLiteral("Undo"))->isEnabled()) << "the Edit actions start disabled";
    EXPECT_EQ(window->findAction(QStringLiteral("Split"))->shortcut(), QKeySequence(Qt::Key_B));
}

// The player keeps a usable share of the window on small screens as on large ones: its picture is
// at least a third of the window high (at 1280 x 720 the timeline's own wish left it 123 pixels),
// the timeline still shows two rows, and it keeps the height it is built with where there is room.
// A window made small again after a large size takes the small size.
TEST_F(MainWindowTest, ThePlayerKeepsAUsableShareAtEveryWindowSize)
{
    window->setMinimumSize(0, 0);
    window->showNormal();
    for (const QSize size : {QSize(1280, 720), QSize(1366, 768), QSize(1920, 1080), QSize(1280, 720)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        window->resize(size);
        const QWidget* live = window->playerPanel()->liveWindow();
        ASSERT_NE(live, nullptr);
        // The layout settles over several passes of the event loop, more of them on a busy machine:
        // wait until the window has its size and the player and the timeline their shares.
        const QWidget* rows = window->timelineWidget()->trackListWidget();
        PumpUntil(
            [&] {
                return window->size() == size && live->height() * 3 >= size.height() &&
                       live->width() >= live->height() * 16 / 9 - 1 && rows->height() >= 2 * 76 &&
                       window->timelineWidget()->height() <= size.height() / 2 &&
                       (size.height() < 1000 || window->timelineWidget()->height() == 456);
            },
            kHangMs);
        Pump(50);
        EXPECT_EQ(window->size(), size) << "the window takes the size asked (a large one before included)";
        EXPECT_GE(live->height() * 3, size.height()) << "picture " << live->width() << "x" << live->height();
        // A 16:9 timeline fills the picture's width for its height.
        EXPECT_GE(live->width(), live->height() * 16 / 9 - 1);
        EXPECT_GE(rows->height(), 2 * 76) << "the timeline shows its rows";
        EXPECT_LE(window->timelineWidget()->height(), size.height() / 2);
        if (size.height() >= 1000) {
            EXPECT_EQ(window->timelineWidget()->height(), 456) << "room enough: the height it is built with";
        }
    }
}

// An image clip selected in a 1280 x 720 window, styled as the editor is: the edit panel is at
// least as wide as its widest page, so its tabs, the "Background" button and the base page show
// whole, without a horizontal scroll bar.
TEST_F(MainWindowTest, TheEditPanelHoldsItsWidestPageForAnImageClip)
{
    JNApplyApplicationColours();
    JNApplyStyleSheet();
    window->setMinimumSize(0, 0);
    window->showNormal();
    window->resize(1280, 720);
    ASSERT_TRUE(PumpUntil([&] { return window->size() == QSize(1280, 720); }, kHangMs));
    const QString image = vantrel::test::projectxml::ImageFile();
    CJNPageAsset* page = window->browserPanel()->pageAsset();
    ASSERT_EQ(page->importChosenFiles({image}), 1);
    page->mediaTile(0)->addButton()->click();
    const auto blocksOfTheMainTrack = [&] {
        return window->timelineWidget()->trackListWidget()->mainTrackRow()->clipWidgets();
    };
    ASSERT_TRUE(PumpUntil([&] { return blocksOfTheMainTrack().size() == 1; }, kHangMs));
    CJNClipWidget* block = blocksOfTheMainTrack().first();
    QTest::mouseClick(block, Qt::LeftButton, {}, QPoint(block->width() / 2, 20));
    CJNClipEditPanel* clipPage = window->editPanel()->clipPage();
    // The page shows and the panels settle over several passes of the event loop.
    PumpUntil(
        [&] {
            return clipPage->isVisible() &&
                   window->editPanel()->minimumSizeHint().width() <= window->editPanel()->width() &&
                   window->playerPanel()->width() >= 400;
        },
        kHangMs);
    Pump(50);
    ASSERT_TRUE(clipPage->isVisible());
    EXPECT_LE(window->editPanel()->minimumSizeHint().width(), window->editPanel()->width());

    QStringList tabs;
    for (QToolButton* tab : clipPage->findChildren<QToolButton*>(QStringLiteral("btn_12px"))) {
        if (!tab->isVisible())
            continue;
        tabs << tab->text();
        const QRect inPanel(tab->mapTo(clipPage, QPoint(0, 0)), tab->size());
        EXPECT_TRUE(clipPage->rect().contains(inPanel))
            << tab->text().toStdString() << " lies inside the panel";
        EXPECT_GE(tab->width(), tab->fontMetrics().horizontalAdvance(tab->text()))
            << tab->text().toStdString();
    }
    EXPECT_EQ(tabs.size(), 3) << tabs.join(QLatin1Char(' ')).toStdString();
    for (const char* name : {"btn_FrameBase", "btn_FrameBackgound", "btn_reset", "btn_apply"}) {
        auto* button = clipPage->findChild<QPushButton*>(QLatin1String(name));
        ASSERT_NE(button, nullptr) << name;
        if (!button->isVisible())
            continue;
        EXPECT_GE(button->width(), button->sizeHint().width()) << name << " " << button->text().toStdString();
        EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text())) << name;
    }
    auto* scrollArea = clipPage->findChild<QScrollArea*>(QStringLiteral("scrollArea"));
    ASSERT_NE(scrollArea, nullptr);
    EXPECT_FALSE(scrollArea->horizontalScrollBar()->isVisible() &&
                 scrollArea->horizontalScrollBar()->maximum() > 0)
        << "no horizontal scroll bar (" << scrollArea->horizontalScrollBar()->maximum()
        << " pixels to scroll)";
    // The whole window still fits: the player keeps its share beside the wider panel.
    EXPECT_GE(window->playerPanel()->width(), 400);
}

// The menus show plain words; their actions keep the ids that dispatch and look-ups use.
TEST_F(MainWindowTest, MenusShowPlainWordsUnderTheirIds)
{
    ASSERT_TRUE(window);
    const struct
    {
        const char* id;
        const char* text;
    } items[] = {
        {"NewDraft", "New draft"},
        {"Import", "Import"},
        {"Export", "Export"},
        {"Undo", "Undo"},
        {"Redo", "Redo"},
        {"Copy", "Copy"},
        {"Cut", "Cut"},
        {"Paste", "Paste"},
        {"Delete", "Delete"},
        {"Agreement", "User agreement"},
        {"Policy", "Privacy policy"},
        {"Shortcut", "Keyboard shortcuts"},
    };
    for (const auto& item : items) {
        QAction* action = window->findAction(QLatin1String(item.id));
        ASSERT_NE(action, nullptr) << item.id;
        EXPECT_EQ(action->text(), QLatin1String(item.text)) << item.id;
    }
    ASSERT_NE(window->shortcutMenu(), nullptr);
    QStringList shortcuts;
    for (QAction* action : window->shortcutMenu()->actions())
        shortcuts << action->text();
    EXPECT_EQ(shortcuts,
              (QStringList{"Undo", "Redo", "Zoom in", "Zoom out", "Play/Pause", "Split", "Next frame",
                           "Previous frame", "Previous in/out point", "Next in/out point"}));
}

TEST_F(MainWindowTest, TheCoverIsMadeOnceAndShownAgain)
{
    window->on_ShowMainWindowCover(true);
    QPointer<QWidget> first = window->cover();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisibleTo(window));
    window->on_ShowMainWindowCover(false);
    EXPECT_FALSE(first->isVisibleTo(window));
    window->on_ShowMainWindowCover(true);
    EXPECT_EQ(window->cover(), first.data());
    EXPECT_TRUE(first->isVisibleTo(window));
}

TEST_F(MainWindowTest, ANewWindowHasFreshSingletonsAndTheUploaderOnce)
{
    const int uploaders = CJNOssUploader::constructionCount();
    EXPECT_EQ(uploaders, 1) << "the first window of the process made the uploader";
    // One editor at a time: the start window's factory makes no second one.
    JNRegisterMainEditWindow();
    delete window.data();
    Pump(50);
    EXPECT_EQ(CJNMainEditWindow::current(), nullptr);
    window = new CJNMainEditWindow();
    Pump(250);
    EXPECT_EQ(CJNOssUploader::constructionCount(), uploaders);
    ASSERT_NE(Main(), nullptr) << "a new engine manager with its main timeline";
    EXPECT_NE(CJNEngineManager::getInstance()->streamingContext(), nullptr);
}

TEST_F(MainWindowTest, PositionsMoveTheNeedleOnlyForTheMainTimeline)
{
    CJNTimeline* main = Main();
    ASSERT_NE(main, nullptr);
    CJNVideoTrack* track = main->getVideoTrackByIndex(1) ? main->getVideoTrackByIndex(1) : main->appendVideoTrack();
    ASSERT_NE(track, nullptr);
    ASSERT_NE(track->addClip(vantrel::test::projectxml::ImageFile(), 0, 0, 4000000), nullptr);
    CNvProjTimeline* engineMain = nullptr;
    main->getEngineObject(&engineMain);
    const CNvComPtr<CNvProjTimeline> heldMain = CNvComPtr<CNvProjTimeline>::Adopt(engineMain);

    window->OnPlaybackPosition(engineMain, 1500000);
    EXPECT_EQ(window->timelineWidget()->needleTimeMs(), 1500);

    // Another timeline's position (a crop timeline here) is not the project's time.
    CJNTimeline* crop = CJNEngineManager::getInstance()->createCropTimeline(vantrel::test::projectxml::ImageFile());
    ASSERT_NE(crop, nullptr);
    CNvProjTimeline* engineCrop = nullptr;
    crop->getEngineObject(&engineCrop);
    const CNvComPtr<CNvProjTimeline> heldCrop = CNvComPtr<CNvProjTimeline>::Adopt(engineCrop);
    window->OnPlaybackPosition(engineCrop, 700000);
    EXPECT_EQ(window->timelineWidget()->needleTimeMs(), 1500);
    window->OnPlaybackPosition(nullptr, 300000);
    EXPECT_EQ(window->timelineWidget()->needleTimeMs(), 1500);
}

TEST_F(MainWindowTest, KeysRunNoCommandWhileTheUserTypesAndUndoRunsOnce)
{
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    CJNTimeline* main = Main();
    ASSERT_NE(main, nullptr);
    CJNVideoTrack* track = main->getVideoTrackByIndex(1) ? main->getVideoTrackByIndex(1) : main->appendVideoTrack();
    window->attachTimeline(main); // the rows; their blocks come with the steps below
    ASSERT_NE(track->addClip(vantrel::test::projectxml::ImageFile(), 0, 0, 2000000), nullptr);
    manager->saveCurrentOperation(QStringLiteral("one"));
    ASSERT_NE(track->addClip(vantrel::test::projectxml::ImageFile(), 2000000, 0, 2000000), nullptr);
    manager->saveCurrentOperation(QStringLiteral("two"));
    ASSERT_TRUE(manager->canUndo());
    const int clips = track->clipCount();

    // A line edit of a panel has the focus: Ctrl+Z belongs to the text.
    auto* edit = new QLineEdit(window->autoSaveTip()->parentWidget());
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    edit->show(); // made after its parent was shown
    edit->setFocus();
    ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == edit; }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "no focus");
    PressKey(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Main()->getVideoTrackByIndex(1)->clipCount(), clips);
    EXPECT_TRUE(manager->canRedo() == false);

    // Focus back on the window, the Edit actions enabled by a press: Ctrl+Z undoes one step, not two.
    edit->clearFocus();
    window->setFocus();
    PressInWindow();
    ASSERT_TRUE(window->findAction(QStringLiteral("Undo"))->isEnabled());
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier); // the menu's key alone does nothing
    EXPECT_FALSE(manager->canRedo()) << "the Edit menu's action took the key outside its menu";
    PressKey(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(manager->canRedo());
    EXPECT_EQ(Main()->getVideoTrackByIndex(1)->clipCount(), clips - 1) << "exactly one step back";
    EXPECT_TRUE(vantrel::test::RowsMatchModel(window->timelineWidget()->trackListWidget(), Main())) << "rows follow the undo";
    PressKey(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(Main()->getVideoTrackByIndex(1)->clipCount(), clips);
    EXPECT_TRUE(vantrel::test::RowsMatchModel(window->timelineWidget()->trackListWidget(), Main())) << "rows follow the redo";
}

TEST_F(MainWindowTest, NothingIsWrittenWithoutAPressInTheWindow)
{
    Pump(600); // several intervals
    EXPECT_TRUE(DraftFolders().isEmpty());
    EXPECT_TRUE(window->autoSaveTip()->text().isEmpty());
    // A press on the close button only does not count either.
    QPushButton* close = window->findChild<QPushButton*>(QStringLiteral("btn_close"));
    ASSERT_NE(close, nullptr);
    const QPoint onClose = close->mapToGlobal(QPoint(2, 2));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(onClose), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    window->on_globalMousePressed(&press);
    EXPECT_FALSE(window->userInteracted());
    QSignalSpy back(window.data(), &CJNMainEditWindow::backHomeWindow);
    window->close();
    Pump(50);
    EXPECT_EQ(back.count(), 1);
    EXPECT_TRUE(DraftFolders().isEmpty()) << "no save on close without a press";
}

TEST_F(MainWindowTest, APressMakesTheIntervalSaveTheDraftAndShowTheTip)
{
    PressInWindow();
    EXPECT_TRUE(window->userInteracted());
    ASSERT_TRUE(PumpUntil([&] { return !window->autoSaveTip()->text().isEmpty(); }));
    EXPECT_TRUE(window->autoSaveTip()->text().endsWith(QStringLiteral(" auto-saved")));
    EXPECT_TRUE(window->autoSaveTip()->text().contains(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d "))));
    const QStringList folders = DraftFolders();
    ASSERT_EQ(folders.size(), 1);
    EXPECT_TRUE(JNIsDraftId(folders.first()));
    EXPECT_TRUE(QFile::exists(draftRootPath() + QLatin1Char('/') + folders.first() + QStringLiteral("/project.xml")));
    // Exit closes without going back to the start window.
    QSignalSpy back(window.data(), &CJNMainEditWindow::backHomeWindow);
    QAction* exit = MainMenuAction(QStringLiteral("exitAction"));
    ASSERT_NE(exit, nullptr);
    exit->trigger();
    Pump(50);
    EXPECT_EQ(back.count(), 0);
    EXPECT_TRUE(window.isNull()) << "closing deletes the window";
}

TEST_F(MainWindowTest, RefusedIdsAndUnloadableDraftsLeaveEveryFileAlone)
{
    for (const QString& id : {QString(), QStringLiteral("../x"), QStringLiteral("abc"),
                              QStringLiteral("0a1b2c3d-0000-0000-0000-000000000000")}) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_FALSE(window->openDraft(QStringLiteral("name"), id));
    }
    // A draft whose project does not read: the window goes on with a new project under a new id.
    const QString id = JNNewDraftId();
    const QString folder = draftRootPath() + QLatin1Char('/') + id;
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile broken(folder + QStringLiteral("/project.xml"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("<JNProject><timeline resWidth=");
    broken.close();
    const QByteArray before = [&] {
        QFile f(folder + QStringLiteral("/project.xml"));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    EXPECT_FALSE(window->openDraft(QStringLiteral("Broken"), id));
    EXPECT_TRUE(CJNEngineManager::getInstance()->projectId.isEmpty());
    PressInWindow();
    ASSERT_TRUE(PumpUntil([&] { return DraftFolders().size() == 2; }));
    QFile after(folder + QStringLiteral("/project.xml"));
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before) << "the broken draft is never overwritten";
}

// A draft whose folder, project or cover is a link is refused: the window goes on with a new draft,
// and its saves never reach what the links point at.
TEST_F(MainWindowTest, ADraftWithLinksIsRefusedAndItsSavesGoToANewDraft)
{
    const QString outside = vantrel::test::MakeTempDir(QStringLiteral("outside"));
    const QByteArray project = "<?xml version=\"1.0\"?>\n<JNProject rulerDuration=\"0\">\n"
                               "<timeline resWidth=\"1280\" resHeight=\"720\"/>\n</JNProject>\n";
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    ASSERT_TRUE(write(outside + "/project.xml", project));
    ASSERT_TRUE(write(outside + "/cover.jpg", "the user's own file"));
    const auto link = [](const QString& target, const QString& path) {
        return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0;
    };
    PressInWindow();
    for (const char* linked : {"cover.jpg", "project.xml", ""}) {
        SCOPED_TRACE(linked);
        const QString id = JNNewDraftId();
        const QString folder = draftRootPath() + QLatin1Char('/') + id;
        if (*linked) {
            ASSERT_TRUE(QDir().mkpath(folder));
            if (QLatin1String(linked) != QLatin1String("project.xml")) {
                ASSERT_TRUE(write(folder + "/project.xml", project));
            }
            ASSERT_TRUE(link(outside + QLatin1Char('/') + QLatin1String(linked), folder + QLatin1Char('/') + linked));
        } else {
            ASSERT_TRUE(QDir().mkpath(draftRootPath()));
            ASSERT_TRUE(link(outside, folder));
        }
        EXPECT_FALSE(window->openDraft(QStringLiteral("Linked"), id));
        EXPECT_TRUE(CJNEngineManager::getInstance()->projectId.isEmpty());
        window->autoSaveTip()->clear();
        ASSERT_TRUE(PumpUntil([&] { return !window->autoSaveTip()->text().isEmpty(); }));
        EXPECT_NE(CJNEngineManager::getInstance()->projectId, id);
        QFile cover(outside + "/cover.jpg");
        ASSERT_TRUE(cover.open(QIODevice::ReadOnly));
        EXPECT_EQ(cover.readAll(), QByteArray("the user's own file"));
        QFile saved(outside + "/project.xml");
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(saved.readAll(), project);
        EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 2);
    }
}

// Files imported on the media page reach the timeline through a tile's add button, and the draft
// keeps the page's files for its next opening; a file the engine cannot read is refused with a
// message and leaves the history and the draft's list alone.
TEST_F(MainWindowTest, ImportedMediaReachTheTimelineAndTheDraft)
{
    const QString image = vantrel::test::projectxml::ImageFile();
    const QString broken = QDir(vantrel::test::MediaFixtureCacheDir()).filePath(QStringLiteral("window_broken.mp4"));
    ASSERT_TRUE(vantrel::test::WriteFileBytes(broken, QByteArray(4096, 'x')));
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    CJNPageAsset* page = window->browserPanel()->pageAsset();
    const int32_t steps = manager->undoCount();
    EXPECT_EQ(page->importChosenFiles({image, broken}), 1);
    EXPECT_EQ(manager->undoCount(), steps);
    EXPECT_EQ(page->assetPaths(), QStringList{image});
    int messages = 0;
    for (CJNMsgDialog* dialog : page->findChildren<CJNMsgDialog*>()) {
        messages += dialog->isVisible() ? 1 : 0;
        dialog->close();
    }
    EXPECT_EQ(messages, 1);

    ASSERT_EQ(page->mediaTileCount(), 1);
    page->mediaTile(0)->addButton()->click();
    PumpUntil([&] { return Main()->getVideoTrackByIndex(1) && Main()->getVideoTrackByIndex(1)->clipCount() == 1; },
              kHangMs);
    CJNVideoTrack* track = Main()->getVideoTrackByIndex(1);
    ASSERT_NE(track, nullptr);
    ASSERT_EQ(track->clipCount(), 1);
    EXPECT_EQ(track->getClipByIndex(0)->getPath(), image);
    EXPECT_EQ(manager->undoCount(), steps + 1);
    EXPECT_EQ(page->mediaTile(0)->addedCount(), 1) << "the tile shows that the timeline uses its file";

    // A sound added through its tile goes on an audio row, and its tile is marked as well.
    const QString sound = vantrel::test::projectxml::AudioFile();
    EXPECT_EQ(page->importChosenFiles({sound}), 1);
    ASSERT_EQ(page->mediaTileCount(), 2);
    CJNIconItem* soundTile = nullptr;
    for (int i = 0; i < page->mediaTileCount(); ++i)
        if (page->mediaTile(i)->item().filePath == sound)
            soundTile = page->mediaTile(i);
    ASSERT_NE(soundTile, nullptr);
    EXPECT_EQ(soundTile->addedCount(), 0);
    EXPECT_FALSE(soundTile->isAddedBadgeShown());
    soundTile->addButton()->click();
    PumpUntil([&] { return Main()->getAudioTrackByIndex(0) && Main()->getAudioTrackByIndex(0)->clipCount() == 1 &&
                           soundTile->isAddedBadgeShown(); },
              kHangMs);
    CJNAudioTrack* audio = Main()->getAudioTrackByIndex(0);
    ASSERT_NE(audio, nullptr);
    ASSERT_EQ(audio->clipCount(), 1);
    EXPECT_EQ(audio->getClipByIndex(0)->getPath(), sound);
    EXPECT_EQ(soundTile->addedCount(), 1);
    EXPECT_TRUE(soundTile->isAddedBadgeShown()) << "the sound's tile shows that an audio row uses its file";
    for (int i = 0; i < page->mediaTileCount(); ++i) {
        if (page->mediaTile(i)->item().filePath == image) {
            EXPECT_EQ(page->mediaTile(i)->addedCount(), 1);
        }
    }

    PressInWindow();
    window->autoSaveDraft();
    const QString id = manager->projectId;
    ASSERT_FALSE(id.isEmpty());
    delete window.data();
    Pump(50);
    window = new CJNMainEditWindow();
    ASSERT_TRUE(AwaitSetUp(window.data()));
    ASSERT_TRUE(window->openDraft(QStringLiteral("again"), id));
    EXPECT_EQ(window->browserPanel()->pageAsset()->assetPaths(), (QStringList{image, sound}));
}

// The end notice counts in whole half-seconds from the last frame: a 10.2 s timeline reported at
// 10.1 s has ended, at 9.9 s not; a 4 s one ends at its last frame (3.967 s), which lies in the
// half-second before the end's.
TEST_F(MainWindowTest, TheEndNoticeEndsThePlayerWithinTheLastHalfSecondOnly)
{
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    CJNTimeline* main = Main();
    CJNVideoTrack* track = main->getVideoTrackByIndex(1) ? main->getVideoTrackByIndex(1) : main->appendVideoTrack();
    ASSERT_NE(track->addClip(vantrel::test::projectxml::ImageFile(), 0, 0, 10200000), nullptr);
    window->playerPanel()->setCurrentTimeline(main, 0);
    CNvProjTimeline* engine = nullptr;
    main->getEngineObject(&engine);
    const CNvComPtr<CNvProjTimeline> held = CNvComPtr<CNvProjTimeline>::Adopt(engine);
    struct SCase
    {
        int64_t position;
        bool ends;
    };
    for (const SCase c : {SCase{10100000, true}, SCase{9900000, false}, SCase{3966667, true}}) {
        SCOPED_TRACE(c.position);
        if (c.position < 5000000) {
            // The 4 s timeline: the clip trimmed from 10.2 s to 4 s.
            ASSERT_EQ(track->getClipByIndex(0)->changeTrimOutPoint(4000000, true), 4000000);
            ASSERT_EQ(main->getDuration(), 4000000);
        }
        ASSERT_TRUE(manager->seekTimeline(main, c.position, 0, 0));
        PumpUntil([&] { return std::abs(manager->getTimelineCurrentPosition(main) - c.position) <= 40000; },
                  kHangMs);
        ASSERT_NEAR(double(manager->getTimelineCurrentPosition(main)), double(c.position), 40000.0);
        window->playerPanel()->currentTimeLabel()->setText(QStringLiteral("before"));
        window->OnPlaybackReachedEnd(engine);
        EXPECT_EQ(window->playerPanel()->currentTimeLabel()->text() != QStringLiteral("before"), c.ends);
    }
}

// A click on the timeline's free area seeks, clamped to the end; with every track empty it does nothing.
TEST_F(MainWindowTest, FreeAreaClicksSeekWithinTheTimelineAndNotOnAnEmptyOne)
{
    CJNTimeline* main = Main();
    CJNVideoTrack* track = main->getVideoTrackByIndex(1) ? main->getVideoTrackByIndex(1) : main->appendVideoTrack();
    ASSERT_NE(track->addClip(vantrel::test::projectxml::ImageFile(), 0, 0, 3000000), nullptr);
    CJNTimelineWidgetManager::instance()->setAllTrackEmpty(false);
    window->onNoClipClickedForSeek(1200);
    EXPECT_EQ(window->timelineWidget()->needleTimeMs(), 1200);
    window->onNoClipClickedForSeek(9000);
    EXPECT_EQ(window->timelineWidget()->needleTimeMs(), 3000) << "clamped to the end";
    CJNTimelineWidgetManager::instance()->setAllTrackEmpty(true);
    window->onNoClipClickedForSeek(500);
    EXPECT_EQ(window->timelineWidget()->needleTimeMs(), 3000) << "an empty timeline takes no seek";
    EXPECT_FALSE(window->playerPanel()->playButton()->isEnabled()) << "an empty project cannot be played";
}

// The player's video surface is a GL widget, and with it the editor reaches the screen composed
// through OpenGL, the whole window at every repaint. The timeline repaints at every zoom and scroll
// step: it has a window of its own inside the editor, and its repaints reach the screen there
// straight, showing what the timeline paints at each step, without repainting the editor beneath.
// The player stays in the editor's window.
TEST_F(MainWindowTest, ZoomStepsReachTheScreenInTheTimelinesOwnWindow)
{
    CJNTimeline* main = Main();
    CJNVideoTrack* track = main->getVideoTrackByIndex(1) ? main->getVideoTrackByIndex(1) : main->appendVideoTrack();
    track->uiIndex = 1;
    for (int i = 0; i < 12; ++i)
        ASSERT_NE(track->addClip(vantrel::test::projectxml::ImageFile(), i * 2000000, 0, 2000000), nullptr) << i;
    window->resize(1600, 900);
    window->show();
    CJNTimeLineWidget* timeline = window->timelineWidget();
    timeline->setTotalDuration(main->getDuration());
    window->attachTimeline(main);
    CJNTrackWidget* row = timeline->trackListWidget()->mainTrackRow();
    ASSERT_TRUE(PumpUntil([&] { return row && row->clipWidgets().size() == 12; }, kHangMs));
    timeline->zoomToFit();
    Pump(300);

    ASSERT_NE(timeline->internalWinId(), WId(0)) << "the timeline has a window of its own";
    EXPECT_EQ(timeline->parentWidget()->internalWinId(), WId(0)) << "the areas around it stay in the editor's window";
    EXPECT_EQ(timeline->parentWidget()->nativeParentWidget(), window.data());
    CNvLiveWindowWidget* live = window->playerPanel()->liveWindow();
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->nativeParentWidget(), window.data()) << "the player stays in the editor's window";
    EXPECT_EQ(window->playerPanel()->internalWinId(), WId(0));
    // The player shows the timeline's first picture before the steps (its own repaints).
    EXPECT_TRUE(PumpUntil([live] { return live->LastPaintDrewFrame(); }, kHangMs));
    Pump(500);

    // Paints of the editor beneath the timeline: the timeline fills its own background, so its
    // repaints leave the editor under it alone (each step repainted the editor there). The player
    // repaints its own area whenever a picture comes; that is not beneath the timeline.
    struct EditorPaints : QObject
    {
        QWidget* editor = nullptr;
        QWidget* timeline = nullptr;
        QStringList painted;
        bool eventFilter(QObject* o, QEvent* event) override
        {
            auto* w = event->type() == QEvent::Paint ? qobject_cast<QWidget*>(o) : nullptr;
            if (!w || w->window() != editor || w == timeline || timeline->isAncestorOf(w))
                return false;
            const QRect area = static_cast<QPaintEvent*>(event)->rect();
            const QRect inEditor(w->mapTo(editor, area.topLeft()), area.size());
            if (inEditor.intersects(QRect(timeline->mapTo(editor, QPoint(0, 0)), timeline->size())))
                painted << QString::fromLatin1(w->metaObject()->className()) + QLatin1Char('#') + w->objectName();
            return false;
        }
    } editorPaints;
    editorPaints.editor = window;
    editorPaints.timeline = timeline;
    QScreen* screen = timeline->screen();
    ASSERT_NE(screen, nullptr);
    for (int step = 0; step < 4; ++step) {
        qApp->installEventFilter(&editorPaints);
        timeline->setZoomAnchor(timeline->width() / 2);
        timeline->on_smallSlider_clicked();
        Pump(100);
        qApp->removeEventFilter(&editorPaints);
        EXPECT_EQ(editorPaints.painted, QStringList()) << "step " << step;
        // What reached the timeline's window is what the timeline paints at this zoom.
        const QImage shown = screen->grabWindow(timeline->internalWinId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage painted = timeline->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), timeline->size()) << step;
        EXPECT_EQ(shown, painted) << "step " << step;
    }
}

// Closing while the engine plays still saves the draft: the engine is stopped first. Back leaves the
// timeline editor's state clean for the next window.
TEST_F(MainWindowTest, ClosingWhilePlayingSavesAndBackResetsTheEditorState)
{
    CJNTimeline* main = Main();
    CJNVideoTrack* track = main->getVideoTrackByIndex(1) ? main->getVideoTrackByIndex(1) : main->appendVideoTrack();
    ASSERT_NE(track->addClip(vantrel::test::projectxml::ImageFile(), 0, 0, 20000000), nullptr);
    window->playerPanel()->setCurrentTimeline(main, 0);
    setSettingsValue(QStringLiteral("autoSaveInterval"), 600000);
    PressInWindow();
    ASSERT_TRUE(CJNEngineManager::getInstance()->playbackTimeline(main, 0, -1, 0, 0));
    ASSERT_TRUE(PumpUntil([] { return CJNEngineManager::getInstance()->getStreamingEngineState() == 3; }));
    CJNTimelineWidgetManager::instance()->setMagnetOn(false);
    QSignalSpy back(window.data(), &CJNMainEditWindow::backHomeWindow);
    window->close();
    Pump(100);
    EXPECT_EQ(back.count(), 1);
    EXPECT_EQ(DraftFolders().size(), 1) << "the save on close was not refused by the playing engine";
    EXPECT_TRUE(CJNTimelineWidgetManager::instance()->isMagnetOn());
    EXPECT_EQ(CJNTimelineWidgetManager::instance()->selectedClipWidget(), nullptr);
}

// Full screen and back: the second player takes the timeline and position, goes again (deleted
// later, not inside its own click), and a window closed while it is shown takes it along first.
TEST_F(MainWindowTest, FullScreenAndBackKeepTheTimelineAndTheWindowTakesItAlong)
{
    CJNTimeline* main = Main();
    CJNVideoTrack* track = main->getVideoTrackByIndex(1) ? main->getVideoTrackByIndex(1) : main->appendVideoTrack();
    ASSERT_NE(track->addClip(vantrel::test::projectxml::ImageFile(), 0, 0, 5000000), nullptr);
    window->playerPanel()->setCurrentTimeline(main, 1000000);
    window->on_PlayerFullscreen();
    QPointer<CJNPlayerPanel> fullScreen = window->fullScreenPlayer();
    ASSERT_TRUE(fullScreen);
    EXPECT_EQ(fullScreen->timeline(), main);
    EXPECT_TRUE(fullScreen->isFullScreen());
    window->on_PlayerNormal();
    EXPECT_EQ(window->fullScreenPlayer(), nullptr);
    EXPECT_EQ(window->playerPanel()->timeline(), main);
    Pump(50);
    EXPECT_TRUE(fullScreen.isNull()) << "deleted once control is back in the event loop";

    window->on_PlayerFullscreen();
    fullScreen = window->fullScreenPlayer();
    ASSERT_TRUE(fullScreen);
    delete window.data();
    EXPECT_TRUE(fullScreen.isNull()) << "the full-screen player goes with the window, before the engine";
}

// The window-wide keys, one row each: what each key does to the player and the timeline editor.
TEST_F(MainWindowTest, TheKeyTableReachesPlayerAndTimeline)
{
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    CJNTimeline* main = Main();
    CJNVideoTrack* track = main->getVideoTrackByIndex(1) ? main->getVideoTrackByIndex(1) : main->appendVideoTrack();
    ASSERT_NE(track->addClip(vantrel::test::projectxml::ImageFile(), 0, 0, 3000000), nullptr);
    ASSERT_NE(track->addClip(vantrel::test::projectxml::ImageFile(), 3000000, 0, 3000000), nullptr);
    window->attachTimeline(main); // rows and blocks for the clips
    CJNTimeLineWidget* timeline = window->timelineWidget();
    timeline->seekTo(0);
    Pump(50);

    // Right and Left step one frame of the 30 fps grid.
    PressKey(Qt::Key_Right);
    EXPECT_EQ(timeline->needleTimeMs(), 33);
    PressKey(Qt::Key_Right);
    PressKey(Qt::Key_Left);
    EXPECT_EQ(timeline->needleTimeMs(), 33);
    // Down and Up go to the next and previous clip edge.
    PressKey(Qt::Key_Down);
    EXPECT_EQ(timeline->needleTimeMs(), 3000);
    PressKey(Qt::Key_Up);
    EXPECT_EQ(timeline->needleTimeMs(), 0);
    // Equals zooms in, minus zooms out.
    const int zoom = timeline->zoomValue();
    PressKey(Qt::Key_Equal);
    EXPECT_GT(timeline->zoomValue(), zoom);
    PressKey(Qt::Key_Minus);
    EXPECT_NEAR(timeline->zoomValue(), zoom, 2) << "one step in and one out come back";
    // A held space toggles playback once: its repeats do nothing.
    ASSERT_FALSE(window->playerPanel()->isPlaying());
    PressKey(Qt::Key_Space);
    EXPECT_TRUE(window->playerPanel()->isPlaying());
    PressKey(Qt::Key_Space, Qt::NoModifier, true);
    PressKey(Qt::Key_Space, Qt::NoModifier, true);
    EXPECT_TRUE(window->playerPanel()->isPlaying());
    PressKey(Qt::Key_Space);
    EXPECT_FALSE(window->playerPanel()->isPlaying());
    manager->stop(0);
}

// The Edit actions follow the history, the selection and the clipboard at each press in the window.
TEST_F(MainWindowTest, EditActionsFollowHistorySelectionAndClipboard)
{
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    for (const char* name : {"Undo", "Redo", "Copy", "Cut", "Paste", "Delete"})
        EXPECT_FALSE(window->findAction(QLatin1String(name))->isEnabled()) << name;
    CJNTimeline* main = Main();
    CJNVideoTrack* track = main->getVideoTrackByIndex(1) ? main->getVideoTrackByIndex(1) : main->appendVideoTrack();
    manager->saveCurrentOperation(QStringLiteral("start"));
    ASSERT_NE(track->addClip(vantrel::test::projectxml::ImageFile(), 0, 0, 2000000), nullptr);
    manager->saveCurrentOperation(QStringLiteral("add"));
    PressInWindow();
    EXPECT_TRUE(window->findAction(QStringLiteral("Undo"))->isEnabled());
    EXPECT_FALSE(window->findAction(QStringLiteral("Redo"))->isEnabled());
    EXPECT_FALSE(window->findAction(QStringLiteral("Copy"))->isEnabled()) << "no block selected";
    EXPECT_FALSE(window->findAction(QStringLiteral("Paste"))->isEnabled()) << "an empty clipboard";
    ASSERT_FALSE(manager->undo().isEmpty());
    PressInWindow();
    EXPECT_TRUE(window->findAction(QStringLiteral("Redo"))->isEnabled());
}

// A material previewed on the main timeline plays once: at its end its items go at once, and a
// second later the needle is back where the preview began.
TEST_F(MainWindowTest, APreviewOnTheMainTimelineEndsAndTheNeedleReturns)
{
    CJNTimeline* main = Main();
    CJNVideoTrack* track = main->getVideoTrackByIndex(1) ? main->getVideoTrackByIndex(1) : main->appendVideoTrack();
    ASSERT_NE(track->addClip(vantrel::test::projectxml::ImageFile(), 0, 0, 6000000), nullptr);
    window->timelineWidget()->setTimeline(main);
    main->setPreviewStart(2000000);
    main->setPreviewEnd(4000000);
    main->setPreviewMode(true);
    window->timelineWidget()->setNeedleTime(4000);
    CNvProjTimeline* engine = nullptr;
    main->getEngineObject(&engine);
    const CNvComPtr<CNvProjTimeline> held = CNvComPtr<CNvProjTimeline>::Adopt(engine);
    window->OnPlaybackReachedEnd(engine);
    Pump(300);
    EXPECT_EQ(window->timelineWidget()->needleTimeMs(), 4000) << "not before a second";
    ASSERT_TRUE(PumpUntil([&] { return window->timelineWidget()->needleTimeMs() == 2000; }, 3000));
}

// The start window opens a saved draft in the main edit window, which restores the draft's view
// (needle, zoom) and, on Back, hands the start window its list again.
TEST_F(MainWindowTest, TheStartWindowOpensADraftInTheEditorWithItsViewAndBackReturns)
{
    CJNTimeline* main = Main();
    CJNVideoTrack* track = main->getVideoTrackByIndex(1) ? main->getVideoTrackByIndex(1) : main->appendVideoTrack();
    ASSERT_NE(track->addClip(vantrel::test::projectxml::ImageFile(), 0, 0, 8000000), nullptr);
    window->attachTimeline(main);
    window->timelineWidget()->seekTo(2500000);
    // The zoom range follows the frame's width: on a slow machine the first layout can come after
    // these lines, and a zoom of 0 (none set yet) is saved as "none".
    ASSERT_TRUE(PumpUntil([&] { return window->timelineWidget()->zoomValue() > 0; }));
    const int zoom = window->timelineWidget()->zoomValue();
    window->draftNameLabel()->setText(QStringLiteral("Viewed"));
    PressInWindow();
    window->autoSaveDraft();
    ASSERT_EQ(DraftFolders().size(), 1);
    delete window.data();
    Pump(50);

    JNRegisterMainEditWindow();
    CJNStartWindow start;
    start.show();
    start.refreshDraftList();
    Pump(200);
    ASSERT_GE(start.tileCount(), 1);
    CJNListWidgetItemDraft* tile = start.tileAt(0);
    ASSERT_NE(tile, nullptr);
    start.on_listWidgetItemClicked(tile->listItem(), 0);
    ASSERT_TRUE(PumpUntil([] { return CJNMainEditWindow::current() != nullptr; }));
    window = CJNMainEditWindow::current();
    Pump(400);
    EXPECT_EQ(window->draftNameLabel()->text(), QStringLiteral("Viewed"));
    EXPECT_EQ(window->timelineWidget()->needleTimeMs(), 2500) << "the needle where it was saved";
    EXPECT_EQ(window->timelineWidget()->zoomValue(), zoom);
    EXPECT_EQ(Main()->getVideoTrackByIndex(1)->clipCount(), 1);

    QAction* back = MainMenuAction(QStringLiteral("backAction"));
    ASSERT_NE(back, nullptr);
    back->trigger();
    ASSERT_TRUE(PumpUntil([&] { return window.isNull(); }));
    EXPECT_TRUE(start.isVisible()) << "Back shows the start window again";
    CJNStartWindow::setEditorWindowFactory(SJNEditorWindowFactory());
}

// A new project from the start window holds one state in the history, the empty project: nothing
// to undo until the first edit, which one Undo takes back.
TEST_F(MainWindowTest, ANewProjectHasNothingToUndoUntilItsFirstEdit)
{
    delete window.data();
    Pump(50);
    JNRegisterMainEditWindow();
    CJNStartWindow start;
    start.show();
    Pump(100);
    // The second new project of the run is made while the first one's engine still stands.
    for (int round = 0; round < 2; ++round) {
        start.on_btnVideoNew_clicked();
        ASSERT_TRUE(PumpUntil([&] { return CJNMainEditWindow::current() != nullptr && CJNMainEditWindow::current() != window; }));
        window = CJNMainEditWindow::current();
        ASSERT_TRUE(AwaitSetUp(window.data()));
        if (round == 0) {
            CJNVideoTrack* first = Main()->getVideoTrackByIndex(1) ? Main()->getVideoTrackByIndex(1) : Main()->appendVideoTrack();
            ASSERT_NE(first->addClip(vantrel::test::projectxml::ImageFile(), 0, 0, 4000000), nullptr);
            CJNEngineManager::getInstance()->saveCurrentOperation(QStringLiteral("add clip"));
            QAction* back = MainMenuAction(QStringLiteral("backAction"));
            ASSERT_NE(back, nullptr);
            back->trigger();
            ASSERT_TRUE(PumpUntil([&] { return window.isNull(); }));
        }
    }
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    ASSERT_TRUE(!Main()->getVideoTrackByIndex(1) || Main()->getVideoTrackByIndex(1)->clipCount() == 0);
    EXPECT_EQ(manager->undoCount(), 1);
    EXPECT_FALSE(manager->canUndo()) << "a first Undo would change nothing";

    CJNVideoTrack* track = Main()->getVideoTrackByIndex(1) ? Main()->getVideoTrackByIndex(1) : Main()->appendVideoTrack();
    ASSERT_NE(track->addClip(vantrel::test::projectxml::ImageFile(), 0, 0, 4000000), nullptr);
    manager->saveCurrentOperation(QStringLiteral("add clip"));
    ASSERT_TRUE(manager->canUndo());
    EXPECT_FALSE(manager->undo().isEmpty());
    EXPECT_FALSE(manager->canUndo());
    CJNVideoTrack* after = Main()->getVideoTrackByIndex(1);
    EXPECT_TRUE(!after || after->clipCount() == 0) << "the Undo takes the clip away";
    delete window.data();
    Pump(50);
    CJNStartWindow::setEditorWindowFactory(SJNEditorWindowFactory());
}

// Each menu command reaches what it names; modal dialogs it opens are answered and closed.
TEST_F(MainWindowTest, EachMenuCommandRunsItsCommand)
{
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    CJNTimeline* main = Main();
    CJNVideoTrack* track = main->getVideoTrackByIndex(1) ? main->getVideoTrackByIndex(1) : main->appendVideoTrack();
    window->attachTimeline(main);
    manager->saveCurrentOperation(QStringLiteral("empty"));
    ASSERT_NE(track->addClip(vantrel::test::projectxml::ImageFile(), 0, 0, 2000000), nullptr);
    manager->saveCurrentOperation(QStringLiteral("clip"));

    const auto closeModalSoon = [](bool* seen) {
        return widgets_test::whenUp([seen](QWidget* modal) {
            *seen = true;
            modal->close();
        });
    };
    window->findAction(QStringLiteral("Undo"))->trigger();
    EXPECT_EQ(Main()->getVideoTrackByIndex(1)->clipCount(), 0) << "Undo";
    window->findAction(QStringLiteral("Redo"))->trigger();
    EXPECT_EQ(Main()->getVideoTrackByIndex(1)->clipCount(), 1) << "Redo";
    QSignalSpy newDraft(window.data(), &CJNMainEditWindow::createNewProject);
    window->findAction(QStringLiteral("NewDraft"))->trigger();
    EXPECT_EQ(newDraft.count(), 1) << "NewDraft";
    for (const char* modal : {"Shortcut", "Agreement", "Policy", "Export"}) {
        SCOPED_TRACE(modal);
        bool seen = false;
        const auto closer = closeModalSoon(&seen);
        window->findAction(QLatin1String(modal))->trigger();
        EXPECT_TRUE(PumpUntil([&] { return seen; })) << "a modal dialog was shown";
    }
}

// The auto-save waits while the engine plays: a draft is written only once playback stops.
TEST_F(MainWindowTest, NoAutoSaveWhilePlaying)
{
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    CJNTimeline* main = Main();
    CJNVideoTrack* track = main->getVideoTrackByIndex(1) ? main->getVideoTrackByIndex(1) : main->appendVideoTrack();
    ASSERT_NE(track->addClip(vantrel::test::projectxml::ImageFile(), 0, 0, 20000000), nullptr);
    window->attachTimeline(main);
    window->playerPanel()->on_btnClicked(); // play, as the play button does
    ASSERT_TRUE(PumpUntil([&] { return manager->getStreamingEngineState() == 3; }));
    PressInWindow(); // the press counts from here on: every tick below comes while playing
    Pump(600);       // several intervals
    ASSERT_EQ(manager->getStreamingEngineState(), 3) << "still playing";
    EXPECT_TRUE(DraftFolders().isEmpty());
    EXPECT_TRUE(window->autoSaveTip()->text().isEmpty());
    manager->stop(0);
    ASSERT_TRUE(PumpUntil([&] { return DraftFolders().size() == 1; }));
}

} // namespace

// Closing the editor after its player showed a picture frees the preview's GL objects without a
// word in the log (every exit wrote "No OpenGL context!": the last live window to go, a preview
// panel never shown, had no context of its own).
TEST_F(MainWindowTest, ClosingAfterAPictureWasShownLogsNoMissingContext)
{
    CJNTimeline* main = Main();
    CJNVideoTrack* track = main->getVideoTrackByIndex(1) ? main->getVideoTrackByIndex(1) : main->appendVideoTrack();
    ASSERT_NE(track->addClip(vantrel::test::projectxml::ImageFile(), 0, 0, 4000000), nullptr);
    window->playerPanel()->setCurrentTimeline(main, 0);
    ASSERT_TRUE(CJNEngineManager::getInstance()->seekTimeline(main, 1000000, 0, 0));
    Pump(500);
    vantrel::test::CapturedStderr log;
    delete window.data();
    Pump(50);
    const QByteArray lines = log.Take();
    EXPECT_FALSE(lines.contains("No OpenGL context")) << lines.toStdString();
}

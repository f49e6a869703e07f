// A draft whose media file was moved, as a user meets it: the reopened draft shows a missing tile;
// Reload does nothing useful while the file is still away and says so, brings the tile and every
// clip of the file back once it is back; Locate... offers the same name first and re-points the
// tile and every clip to the file where it now lies.

#include "tests/app/shell/main_window/event_loop_waits.h"

#include "app/browser/jn_browser_pages.h"
#include "app/browser/jn_browser_panel.h"
#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/persistence/jn_draft_index.h"
#include "app/persistence/jn_draft_store.h"
#include "app/persistence/jn_project_xml.h"
#include "app/shell/jn_main_edit_window.h"
#include "app/timeline/jn_timeline_widget.h"
#include "app/widgets/common/jn_file_dialogs.h"
#include "app/widgets/lists/jn_icon_item.h"
#include "tests/app/persistence/project_xml_test_support.h"
#include "tests/support/test_environment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMouseEvent>
#include <QPointer>

#include <gtest/gtest.h>

#include <optional>

using mainwindowtest::Pump;
using mainwindowtest::PumpUntil;

namespace {

class MediaRelinkTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        JNRegisterProjectXml();
        JNRegisterDraftStore();
    }
    void SetUp() override
    {
        const QString source = vantrel::test::projectxml::ImageFile();
        ASSERT_FALSE(source.isEmpty());
        home = vantrel::test::MakeTempDir(QStringLiteral("media"));
        path = home + QStringLiteral("/beach.png");
        ASSERT_TRUE(QFile::copy(source, path));
        // A draft with the picture on the main track twice and on the page.
        window = new CJNMainEditWindow();
        Pump(250);
        CJNPageAsset* page = window->browserPanel()->pageAsset();
        ASSERT_EQ(page->importChosenFiles({path}), 1);
        CJNTimeline* main = CJNEngineManager::getInstance()->getMainTimeline(true);
        CJNVideoTrack* track = main->getVideoTrackByIndex(1) ? main->getVideoTrackByIndex(1) : main->appendVideoTrack();
        ASSERT_NE(track->appendClip(path), nullptr);
        ASSERT_NE(track->appendClip(path), nullptr);
        window->attachTimeline(main);
        const QPoint inside = window->timelineWidget()->mapToGlobal(QPoint(5, 5));
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(inside), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        window->on_globalMousePressed(&press);
        window->autoSaveDraft();
        id = CJNEngineManager::getInstance()->projectId;
        ASSERT_FALSE(id.isEmpty());
        delete window.data();
        Pump(50);

        // The file moves away; the draft opens with it missing.
        moved = vantrel::test::MakeTempDir(QStringLiteral("moved")) + QStringLiteral("/beach.png");
        ASSERT_TRUE(QFile::rename(path, moved));
        window = new CJNMainEditWindow();
        Pump(250);
        ASSERT_TRUE(window->openDraft(QStringLiteral("moved"), id));
        Pump(200);
        ASSERT_EQ(Page()->mediaTileCount(), 1);
        ASSERT_TRUE(Page()->mediaTile(0)->item().missing);
        ASSERT_EQ(Clips().size(), 2);
        for (CJNClip* clip : Clips())
            ASSERT_NE(clip->getPath(), path) << "the missing file plays its stand-in";
    }
    void TearDown() override
    {
        if (window)
            delete window.data();
        Pump(50);
    }
    CJNPageAsset* Page() const { return window->browserPanel()->pageAsset(); }
    QList<CJNClip*> Clips() const
    {
        QList<CJNClip*> clips;
        CJNTimeline* main = CJNEngineManager::getInstance()->getMainTimeline(true);
        CJNVideoTrack* track = main ? main->getVideoTrackByIndex(1) : nullptr;
        for (int i = 0; track && i < track->clipCount(); ++i)
            clips.append(track->getClipByIndex(i));
        return clips;
    }

    QString home;
    QString path;
    QString moved;
    QString id;
    QPointer<CJNMainEditWindow> window;
};

} // namespace

TEST_F(MediaRelinkTest, ReloadWorksOnceTheFileIsBackAndEveryClipFollows)
{
    EXPECT_FALSE(Page()->reloadMissingTile(Page()->mediaTile(0))) << "the file is still away";
    EXPECT_TRUE(Page()->mediaTile(0)->item().missing);

    ASSERT_TRUE(QFile::rename(moved, path));
    ASSERT_TRUE(Page()->reloadMissingTile(Page()->mediaTile(0)));
    EXPECT_FALSE(Page()->mediaTile(0)->item().missing);
    EXPECT_EQ(Page()->assetPaths(), QStringList{path});
    for (CJNClip* clip : Clips())
        EXPECT_EQ(clip->getPath(), path);
}

TEST_F(MediaRelinkTest, LocateOffersTheSameNameFirstAndEveryClipFollowsTheMovedFile)
{
    // The dialog is answered as it is handed over to run: nothing waits for a window to show.
    QStringList filters;
    QString objectName;
    int runs = 0;
    bool accept = false;
    std::optional<CJNScopedFileDialogRunner> runner;
    runner.emplace([&](QFileDialog& dialog) {
        ++runs;
        objectName = dialog.objectName();
        filters = dialog.nameFilters();
        filters.prepend(dialog.selectedNameFilter());
        if (!accept)
            return int(QDialog::Rejected);
        dialog.selectFile(moved);
        return int(QDialog::Accepted);
    });

    // Cancelled: the tile stays missing and no clip moves.
    EXPECT_FALSE(Page()->locateMissingTile(Page()->mediaTile(0)));
    EXPECT_TRUE(Page()->mediaTile(0)->item().missing);
    for (CJNClip* clip : Clips())
        EXPECT_NE(clip->getPath(), moved);

    accept = true;
    const bool located = Page()->locateMissingTile(Page()->mediaTile(0));
    runner.reset();
    ASSERT_TRUE(located);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(objectName, QStringLiteral("locateMediaDialog"));
    ASSERT_GE(filters.size(), 3);
    EXPECT_TRUE(filters.at(0).contains(QStringLiteral("(beach.png)"))) << filters.join('|').toStdString();
    EXPECT_TRUE(filters.at(2).contains(QStringLiteral("*.png"))) << "then any picture";
    EXPECT_EQ(Page()->assetPaths(), QStringList{moved});
    EXPECT_FALSE(Page()->mediaTile(0)->item().missing);
    ASSERT_EQ(Clips().size(), 2);
    for (CJNClip* clip : Clips())
        EXPECT_EQ(clip->getPath(), moved);
}

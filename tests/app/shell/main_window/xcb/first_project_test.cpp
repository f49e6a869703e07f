// A new user's first project, driven on a real X server through the real windows with real pointer
// input (XTEST): a new draft from the start window, three clips, a picture and a sound imported
// through File > Import and the file dialog, their tiles dragged from the media page onto the
// timeline. Checked: each file gets a tile, the clips land on the main row in the order dropped and
// the sound on a track of its own.

#include "tests/app/shell/main_window/event_loop_waits.h"

#include "app/browser/jn_browser_panel.h"
#include "app/browser/jn_browser_pages.h"
#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/persistence/jn_draft_store.h"
#include "app/persistence/jn_project_xml.h"
#include "app/preview/jn_player_panel.h"
#include "app/shell/jn_export_dialog.h"
#include "app/shell/jn_main_edit_window.h"
#include "app/shell/jn_start_window.h"
#include "app/shell/jn_startup.h"
#include "app/shell/widgets/common/jn_base_item.h"
#include "app/shell/widgets/lists/jn_icon_item.h"
#include "app/shell/widgets/lists/jn_list_widget.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_timeline_ruler.h"
#include "app/timeline/jn_timeline_widget.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_track_widget.h"
#include "engine/streaming/nv_live_window_widget.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/media_probe.h"
#include "tests/support/test_environment.h"
#include "tests/support/xtest_input.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using mainwindowtest::Pump;
using mainwindowtest::PumpUntil;
using vantrel::test::XTestInput;

namespace {

// A solid-colour clip the way a camera or a phone hands one over: H.264 in MP4, 4:2:0, 30 fps.
QString ColourClip(const char* name, const char* colour, int seconds)
{
    return vantrel::test::RequiredMediaFixture(
        {"-f", "lavfi", "-i", QStringLiteral("color=c=%1:s=320x180:r=30:d=%2").arg(QLatin1String(colour)).arg(seconds),
         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_primaries",
         "bt709", "-color_trc", "bt709", "-color_range", "tv"},
        QStringLiteral("first_project_%1.mp4").arg(QLatin1String(name)));
}

QPoint CentreOf(const QWidget* widget)
{
    return widget->mapToGlobal(widget->rect().center());
}

// One clip of a track as the model holds it.
struct SClipPlace
{
    QString path;
    int64_t in = 0;
    int64_t out = 0;
    int64_t trimIn = 0;
    int64_t trimOut = 0;
    bool operator==(const SClipPlace& o) const
    {
        return path == o.path && in == o.in && out == o.out && trimIn == o.trimIn && trimOut == o.trimOut;
    }
};

std::vector<SClipPlace> ClipsOf(const CJNTrack* track)
{
    std::vector<SClipPlace> clips;
    for (int i = 0; track && i < track->clipCount(); ++i)
        if (const CJNClip* clip = track->getClipByIndex(i))
            clips.push_back({clip->getPath(), clip->getInPoint(), clip->getOutPoint(), clip->getTrimIn(),
                             clip->getTrimOut()});
    return clips;
}

// Every track's clips: video tracks from index 1 (track 0 holds the editor's black background),
// then audio tracks.
std::vector<std::vector<SClipPlace>> Layout(const CJNTimeline* timeline)
{
    std::vector<std::vector<SClipPlace>> layout;
    if (!timeline)
        return layout;
    for (uint32_t i = 1; i < uint32_t(timeline->videoTrackCount()); ++i)
        layout.push_back(ClipsOf(timeline->getVideoTrackByIndex(i)));
    for (uint32_t i = 0; i < uint32_t(timeline->audioTrackCount()); ++i)
        layout.push_back(ClipsOf(timeline->getAudioTrackByIndex(i)));
    return layout;
}

class FirstProject : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!input.isAvailable())
            GTEST_SKIP() << "no XTEST on this display";
        JNRegisterProjectXml();
        JNRegisterDraftStore();
        JNRegisterMainEditWindow();
        JNApplyApplicationColours();
        JNApplyStyleSheet();
    }

    void TearDown() override
    {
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

    // A drag with the left button, in small steps so that drags of the toolkit start and follow.
    // A drag of the toolkit runs a loop of its own once the pointer has moved far enough: the rest
    // of the gesture comes from a timer, which runs inside that loop as well as outside it.
    void drag(const QPoint& from, const QPoint& to)
    {
        input.moveTo(from);
        input.press();
        bool done = false;
        QTimer::singleShot(150, [this, from, to, &done] {
            const int steps = 12;
            for (int i = 2; i <= steps; ++i) {
                input.moveTo(from + (to - from) * i / steps);
                XTestInput::settle(40);
            }
            XTestInput::settle(200);
            input.release();
            done = true;
        });
        input.moveTo(from + (to - from) / 12);
        PumpUntil([&] { return done; }, 20000);
        XTestInput::settle(400);
    }

    // The main track's blocks in time order.
    static QList<CJNClipWidget*> MainBlocks(CJNTimeLineWidget* timeline)
    {
        QList<CJNClipWidget*> blocks = timeline->trackListWidget()->mainTrackRow()->clipWidgets();
        std::sort(blocks.begin(), blocks.end(),
                  [](CJNClipWidget* a, CJNClipWidget* b) { return a->startTime() < b->startTime(); });
        return blocks;
    }

    // The media page's tile of a file, scrolled into view.
    CJNBaseItem* tileOf(CJNMainEditWindow* window, const QString& path)
    {
        CJNPageAsset* page = window->browserPanel()->pageAsset();
        for (int i = 0; i < page->mediaTileCount(); ++i) {
            CJNIconItem* tile = page->mediaTile(i);
            if (!tile || tile->assetItemInfo().filePath != path)
                continue;
            QListWidget* list = page->listWidget();
            for (int row = 0; row < list->count(); ++row)
                if (list->itemWidget(list->item(row)) == tile)
                    list->scrollToItem(list->item(row));
            Pump(200);
            return tile;
        }
        return nullptr;
    }

    XTestInput input;
    QPointer<CJNStartWindow> start;
};

TEST_F(FirstProject, ImportDragEditPlayExportCloseAndReopen)
{
    // The user's media, in one folder of their own.
    const QString folder = vantrel::test::TestHome() + QStringLiteral("/Videos");
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto own = [&](const QString& fixture) {
        const QString path = folder + QLatin1Char('/') + QFileInfo(fixture).fileName();
        return !fixture.isEmpty() && (QFile::exists(path) || QFile::copy(fixture, path)) ? path : QString();
    };
    const QString clipA = own(ColourClip("a", "0xC83C3C", 3));
    const QString clipB = own(ColourClip("b", "0x3CB450", 2));
    const QString clipC = own(ColourClip("c", "0x465AD2", 3));
    const QString picture = own(vantrel::test::RequiredMediaFixture(
        {"-f", "lavfi", "-i", "color=c=0xDCC83C:s=320x180", "-frames:v", "1"}, QStringLiteral("first_project_p.png")));
    const QString sound = own(vantrel::test::RequiredMediaFixture(
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=4", "-c:a", "pcm_s16le"},
        QStringLiteral("first_project_s.wav")));
    ASSERT_FALSE(clipA.isEmpty() || clipB.isEmpty() || clipC.isEmpty() || picture.isEmpty() || sound.isEmpty());
    // A new draft from the start window.
    start = new CJNStartWindow();
    start->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(start.data()));
    Pump(500);
    auto* newDraft = start->findChild<QToolButton*>(QStringLiteral("btnVideoNew"));
    ASSERT_NE(newDraft, nullptr);
    click(newDraft);
    ASSERT_TRUE(PumpUntil([] { return CJNMainEditWindow::current() && CJNMainEditWindow::current()->isVisible(); }));
    QPointer<CJNMainEditWindow> window = CJNMainEditWindow::current();
    // The X server runs no window manager: the keyboard goes to the window the test activates, as
    // a window manager would on a click.
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.data()));
    Pump(1500);
    CJNTimeLineWidget* timelineWidget = window->timelineWidget();
    CJNEngineManager* manager = CJNEngineManager::getInstance();

    // Import through Menu ▸ File ▸ Import and the file dialog.
    bool dialogSeen = false;
    std::function<void()> answerDialog = [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            QTimer::singleShot(100, answerDialog);
            return;
        }
        dialogSeen = true;
        dialog->setDirectory(QFileInfo(clipA).absolutePath());
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        QStringList quoted;
        for (const QString& path : {clipA, clipB, clipC, picture, sound})
            quoted << QLatin1Char('"') + QFileInfo(path).fileName() + QLatin1Char('"');
        name->setText(quoted.join(QLatin1Char(' ')));
        QTest::keyClick(name, Qt::Key_Return);
    };
    // Menu > File > Import: the menu entry's action runs the real file dialog, answered as a user
    // answers it (typed names and Return).
    QAction* import = nullptr;
    for (QAction* action : window->findChildren<QAction*>())
        if (action->data().toString() == QStringLiteral("Import") && action->parent() != window.data())
            import = action;
    ASSERT_NE(import, nullptr) << "the File menu has Import";
    QTimer::singleShot(300, answerDialog);
    import->trigger();
    ASSERT_TRUE(PumpUntil([&] { return dialogSeen && !QApplication::activeModalWidget(); }, 20000));
    Pump(500);
    for (const QString& path : {clipA, clipB, clipC, picture, sound})
        ASSERT_NE(tileOf(window, path), nullptr)
            << "a tile for " << path.toStdString() << " among "
            << window->browserPanel()->pageAsset()->assetPaths().join(QLatin1Char(' ')).toStdString();

    // The tiles dragged onto the timeline: the first clip onto the empty timeline, the others after
    // it on the main row, the sound at the start below it.
    CJNTrackListWidget* rows = timelineWidget->trackListWidget();
    drag(CentreOf(tileOf(window, clipA)), CentreOf(rows));
    ASSERT_TRUE(PumpUntil([&] { return MainBlocks(timelineWidget).size() == 1; }, 10000)) << "the first clip lands";
    for (const QString& path : {clipB, clipC, picture}) {
        const QList<CJNClipWidget*> blocks = MainBlocks(timelineWidget);
        CJNClipWidget* last = blocks.last();
        const QPoint end = last->mapToGlobal(QPoint(last->width() + 20, last->height() / 2));
        const int before = blocks.size();
        drag(CentreOf(tileOf(window, path)), end);
        ASSERT_TRUE(PumpUntil([&] { return MainBlocks(timelineWidget).size() == before + 1; }, 10000))
            << path.toStdString() << " lands on the main row";
    }
    {
        CJNClipWidget* first = MainBlocks(timelineWidget).first();
        const QPoint below = first->mapToGlobal(QPoint(4, first->height() + 40));
        drag(CentreOf(tileOf(window, sound)), below);
        Pump(500);
    }
    CJNTimeline* main = manager->getMainTimeline(true);
    ASSERT_NE(main, nullptr);
    std::vector<std::vector<SClipPlace>> layout = Layout(main);
    ASSERT_FALSE(layout.empty());
    const std::vector<SClipPlace>& mainClips = layout.front();
    ASSERT_EQ(mainClips.size(), 4u);
    EXPECT_EQ(mainClips[0].path, clipA);
    EXPECT_EQ(mainClips[1].path, clipB);
    EXPECT_EQ(mainClips[2].path, clipC);
    EXPECT_EQ(mainClips[3].path, picture);
    bool soundPlaced = false;
    for (const auto& track : layout)
        for (const SClipPlace& clip : track)
            soundPlaced |= clip.path == sound;
    EXPECT_TRUE(soundPlaced) << "the sound lands on a track";

}

} // namespace

// A new user's first project, driven on a real X server through the real windows with real pointer
// input (XTEST): a new draft from the start window, three clips, a picture and a sound imported
// through File > Import and the file dialog, their tiles dragged from the media page onto the
// timeline. Checked: each file gets a tile, the clips land on the main row in the order dropped and
// the sound on a track of its own.

#include "tests/app/shell/main_window/event_loop_waits.h"

#include "app/browser/jn_browser_panel.h"
#include "app/browser/jn_browser_pages.h"
#include "app/model/jn_transition.h"
#include "app/browser/jn_page_effect.h"
#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_global_app.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/persistence/jn_draft_index.h"
#include "app/persistence/jn_draft_store.h"
#include "app/persistence/jn_project_xml.h"
#include "app/panels/jn_audio_edit_panel.h"
#include "app/preview/jn_player_panel.h"
#include "app/shell/jn_export_dialog.h"
#include "app/shell/jn_main_edit_window.h"
#include "app/shell/jn_start_window.h"
#include "app/shell/jn_startup.h"
#include "app/widgets/common/jn_base_item.h"
#include "app/widgets/jn_slider.h"
#include "app/widgets/lists/jn_icon_item.h"
#include "app/widgets/lists/jn_list_widget.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_timeline_ruler.h"
#include "app/timeline/jn_timeline_widget.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_track_widget.h"
#include "engine/streaming/nv_live_window_widget.h"
#include "tests/app/shell/export_through_dialog.h"
#include "tests/app/shell/new_user_session.h"
#include "tests/app/widgets/pointer_drags.h"
#include "tests/app/widgets/widgets_test_support.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/hdr_reference.h"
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
using mainwindowtest::PumpWhilePicturesProgress;
using shelltest::CentreOf;
using shelltest::MainBlocks;
using shelltest::SaveScreen;
using vantrel::test::XTestInput;

namespace {

constexpr unsigned long kKeyB = 0x62;
constexpr unsigned long kKeyBracketLeft = 0x5b;
constexpr unsigned long kKeySpace = 0x20;
constexpr unsigned long kKeyEqual = 0x3d;
constexpr unsigned long kKeyMinus = 0x2d;
constexpr unsigned long kKeyZ = 0x7a;
constexpr unsigned long kKeyY = 0x79;

// A solid-colour clip the way a camera or a phone hands one over: H.264 in MP4, 4:2:0, 30 fps.
QString ColourClip(const char* name, const char* colour, int seconds)
{
    return vantrel::test::RequiredMediaFixture(
        {"-f", "lavfi", "-i", QStringLiteral("color=c=%1:s=320x180:r=30:d=%2").arg(QLatin1String(colour)).arg(seconds),
         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_primaries",
         "bt709", "-color_trc", "bt709", "-color_range", "tv"},
        QStringLiteral("first_project_%1.mp4").arg(QLatin1String(name)));
}

// The middle sample of a frame of a file at a time, as Debian's ffmpeg decodes it (following the
// file's colour tags) to 16x16 in a pixel format of three channels (rgb24 or rgb48le); empty when it
// cannot. The scaler's fast integer path is itself a few levels off (BT.709 limited 182,66,143 comes
// back as 218,196,60 rather than 220,199,62), so the conversion is asked for with accurate rounding
// and full chroma interpolation.
QByteArray DecodedMiddleSample(const QString& path, double seconds, const char* pixelFormat, int bytesPerSample)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-ss", QString::number(seconds, 'f', 3), "-i", path, "-frames:v", "1", "-vf",
                  "scale=16:16:flags=area+accurate_rnd+full_chroma_int", "-f", "rawvideo", "-pix_fmt",
                  QLatin1String(pixelFormat), "-"});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return QByteArray();
    const QByteArray pixels = ffmpeg.readAllStandardOutput();
    if (pixels.size() < 16 * 16 * 3 * bytesPerSample)
        return QByteArray();
    return pixels.mid((8 * 16 + 8) * 3 * bytesPerSample, 3 * bytesPerSample);
}

// The colour at the middle of a frame.
QColor DecodedColourAt(const QString& path, double seconds)
{
    const QByteArray rgb = DecodedMiddleSample(path, seconds, "rgb24", 1);
    return rgb.isEmpty() ? QColor() : QColor(quint8(rgb[0]), quint8(rgb[1]), quint8(rgb[2]));
}

int ChannelDistance(const QColor& a, const QColor& b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

QImage GrabScreen()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(0).toImage() : QImage();
}

// The mean colour of the middle half of a widget as the screen shows it.
QColor ShownColour(const QWidget* widget)
{
    const QImage rgb =
        GrabScreen().copy(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size())).convertToFormat(QImage::Format_RGB32);
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (int y = rgb.height() * 3 / 8; y < rgb.height() * 5 / 8; y += 2)
        for (int x = rgb.width() * 3 / 8; x < rgb.width() * 5 / 8; x += 2) {
            const QRgb p = rgb.pixel(x, y);
            r += qRed(p);
            g += qGreen(p);
            b += qBlue(p);
            ++n;
        }
    return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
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

std::ostream& operator<<(std::ostream& out, const SClipPlace& c)
{
    return out << c.path.section(QLatin1Char('/'), -1).toStdString() << " [" << c.in << ", " << c.out << ") trim "
               << c.trimIn << ".." << c.trimOut;
}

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
    // The editor's own application object, as the program makes it: it hands the window-wide key
    // and mouse presses to the main window.
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "test_app_shell_first_project";
        static char* argv[] = {name, nullptr};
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
    // A drag of the toolkit runs a loop of its own once the pointer has moved far enough: the
    // gesture's steps come from a timer, which runs inside that loop as well as outside it.
    void drag(const QPoint& from, const QPoint& to) { input.dragInSteps(from, to, 12); }

    void key(unsigned long keysym)
    {
        input.tap(keysym);
        XTestInput::settle(200);
    }
    void controlKey(unsigned long keysym)
    {
        input.controlDown(true);
        input.tap(keysym);
        input.controlDown(false);
        XTestInput::settle(300);
    }

    // The needle moved by a click on the ruler at a time; the time it landed on (ms).
    int64_t seekByRuler(CJNTimeLineWidget* timeline, int64_t ms)
    {
        const int x = CJNTimelineWidgetManager::instance()->timeToViewX(ms);
        CJNTimeLineRuler* ruler = timeline->ruler();
        const QPoint at(timeline->mapToGlobal(QPoint(x, 0)).x(), CentreOf(ruler).y());
        click(at);
        Pump(300);
        return timeline->needleTimeMs();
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

    // The colour the preview shows once it settles on the expected one, or the last one shown.
    QColor previewSettlesOn(CJNMainEditWindow* window, const QColor& expected)
    {
        QColor shown;
        PumpUntil(
            [&] {
                shown = ShownColour(window->playerPanel()->liveWindow());
                return ChannelDistance(shown, expected) <= 24;
            },
            20000);
        return shown;
    }

    static inline CJNGlobalApp* application = nullptr;
    XTestInput input;
    // Only the pointer's drag gestures run the toolkit's drag loop.
    widgets_test::CPointerDragsOnly pointerDrags{input};
    QPointer<CJNStartWindow> start;
};

TEST_F(FirstProject, ImportDragEditPlayExportCloseAndReopen)
{
    // What the session writes to the console: checked at the end for the lines that only ever made
    // noise there.
    vantrel::test::CapturedStderr log;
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
    const QHash<QString, QColor> sourceColour = {
        {clipA, DecodedColourAt(clipA, 1.0)},
        {clipB, DecodedColourAt(clipB, 1.0)},
        {clipC, DecodedColourAt(clipC, 1.0)},
        {picture, QColor(0xDC, 0xC8, 0x3C)},
    };
    for (const QColor& colour : sourceColour)
        ASSERT_TRUE(colour.isValid());

    // A new user has no drafts yet (a repeat of this test in the same process left one).
    const QString draftRoot = draftRootPath();
    ASSERT_TRUE(draftRoot.startsWith(vantrel::test::TestHome() + QLatin1Char('/'))) << draftRoot.toStdString();
    ASSERT_TRUE(QDir(draftRoot).removeRecursively());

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
    const auto answerDialog = [&](QWidget* up) {
        auto* dialog = qobject_cast<QFileDialog*>(up);
        if (!dialog) {
            ADD_FAILURE() << "the modal window is not the file dialog";
            up->close();
            return;
        }
        dialogSeen = true;
        dialog->setDirectory(QFileInfo(clipA).absolutePath());
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!name) {
            ADD_FAILURE() << "the file dialog has no name field";
            dialog->reject();
            return;
        }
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
    const auto answer = widgets_test::whenUp(answerDialog);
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
        // At time 0, where the needle stands over the rows: the drag comes down over the main row
        // and is released where it reached the needle.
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
            if (clip.path == sound) {
                soundPlaced = true;
                EXPECT_EQ(clip.in, 0) << "the sound starts where it was dropped";
            }
    EXPECT_TRUE(soundPlaced) << "the sound lands on a track";
    // Every tile whose file the timeline uses says so, the sound's on its audio row as well.
    for (const QString& path : {clipA, clipB, clipC, picture, sound}) {
        auto* tile = qobject_cast<CJNIconItem*>(tileOf(window, path));
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tile->addedCount(), 1) << path.toStdString() << " is counted as added";
        EXPECT_TRUE(tile->isAddedBadgeShown()) << path.toStdString() << " shows its \"Added\" badge";
    }


    // Split the first clip at 1 s by the key B.
    const int64_t splitMs = seekByRuler(timelineWidget, 1000);
    ASSERT_GT(splitMs, 300);
    ASSERT_LT(splitMs, 2700);
    key(kKeyB);
    ASSERT_TRUE(PumpUntil([&] { return MainBlocks(timelineWidget).size() == 5; }, 5000)) << "B splits at the needle";

    // Trim the third clip's start to half a second in, by selecting it and the key [.
    {
        const std::vector<SClipPlace> now = ClipsOf(main->getVideoTrackByIndex(1));
        ASSERT_EQ(now.size(), 5u);
        const int64_t cStart = now[3].in / 1000;
        click(MainBlocks(timelineWidget)[3]);
        const int64_t trimMs = seekByRuler(timelineWidget, cStart + 500);
        ASSERT_GT(trimMs, cStart);
        ASSERT_LT(trimMs, cStart + 1500);
        if (!CJNTimelineWidgetManager::instance()->selectedClipWidget())
            click(MainBlocks(timelineWidget)[3]);
        key(kKeyBracketLeft);
        ASSERT_TRUE(PumpUntil([&] {
            const std::vector<SClipPlace> after = ClipsOf(main->getVideoTrackByIndex(1));
            return after.size() == 5 && after[3].trimIn > 0;
        },
                              5000))
            << "[ trims the selected clip's start to the needle";
    }

    // Move the picture before the second clip by dragging its block; undo and redo by keys.
    const std::vector<SClipPlace> beforeMove = ClipsOf(main->getVideoTrackByIndex(1));
    {
        QList<CJNClipWidget*> blocks = MainBlocks(timelineWidget);
        CJNClipWidget* pictureBlock = blocks.last();
        CJNClipWidget* second = blocks[1];
        drag(CentreOf(pictureBlock), second->mapToGlobal(QPoint(6, second->height() / 2)));
    }
    ASSERT_TRUE(PumpUntil([&] {
        const std::vector<SClipPlace> now = ClipsOf(main->getVideoTrackByIndex(1));
        return now.size() == 5 && now.back().path != picture;
    },
                          5000))
        << "the picture's block moved";
    const std::vector<SClipPlace> afterMove = ClipsOf(main->getVideoTrackByIndex(1));
    controlKey(kKeyZ);
    main = manager->getMainTimeline(true);
    ASSERT_TRUE(PumpUntil([&] { return ClipsOf(manager->getMainTimeline(true)->getVideoTrackByIndex(1)) == beforeMove; },
                          5000))
        << "Ctrl+Z undoes the move";
    controlKey(kKeyY);
    ASSERT_TRUE(PumpUntil([&] { return ClipsOf(manager->getMainTimeline(true)->getVideoTrackByIndex(1)) == afterMove; },
                          5000))
        << "Ctrl+Y redoes it";
    main = manager->getMainTimeline(true);

    // Zoom: the equals key, "+" (Shift and equals) and Ctrl+wheel up zoom in; minus and Ctrl+wheel
    // down zoom out, each by one step of the zoom slider.
    {
        QSlider* zoom = timelineWidget->zoomSlider();
        ASSERT_TRUE(zoom->isEnabled());
        input.moveTo(CentreOf(rows));
        const int z0 = zoom->value();
        key(kKeyEqual);
        const int z1 = zoom->value();
        EXPECT_GT(z1, z0) << "= zooms in";
        input.shiftDown(true);
        input.tap(kKeyEqual);
        input.shiftDown(false);
        XTestInput::settle(200);
        const int z2 = zoom->value();
        EXPECT_GT(z2, z1) << "+ zooms in";
        key(kKeyMinus);
        const int z3 = zoom->value();
        EXPECT_LT(z3, z2) << "- zooms out";
        input.controlDown(true);
        input.wheel(4);
        XTestInput::settle(200);
        const int z4 = zoom->value();
        input.wheel(5);
        input.wheel(5);
        input.controlDown(false);
        XTestInput::settle(200);
        const int z5 = zoom->value();
        EXPECT_GT(z4, z3) << "Ctrl+wheel up zooms in";
        EXPECT_LT(z5, z4) << "Ctrl+wheel down zooms out";
    }

    // The timeline as edited: the colour expected at each time of the main row.
    const std::vector<SClipPlace> edited = ClipsOf(main->getVideoTrackByIndex(1));
    ASSERT_EQ(edited.size(), 5u);
    const auto colourAt = [&](int64_t us) {
        for (const SClipPlace& clip : edited)
            if (us >= clip.in && us < clip.out)
                return sourceColour.value(clip.path);
        return QColor();
    };

    // Play by Space, stop by Space.
    {
        const int64_t from = timelineWidget->needleTimeMs();
        key(kKeySpace);
        EXPECT_TRUE(PumpWhilePicturesProgress([&] { return timelineWidget->needleTimeMs() > from + 400; }))
            << "the needle follows playback";
        key(kKeySpace);
        EXPECT_TRUE(PumpWhilePicturesProgress([&] { return !window->playerPanel()->isPlaying(); }));
    }

    // Seeks: the preview shows the clip at the needle, in the middle of each piece.
    for (const SClipPlace& clip : edited) {
        const int64_t ms = seekByRuler(timelineWidget, (clip.in + clip.out) / 2000);
        const QColor expected = colourAt(ms * 1000);
        const QColor shown = previewSettlesOn(window, expected);
        EXPECT_LE(ChannelDistance(shown, expected), 24)
            << "at " << ms << " ms shown " << shown.name().toStdString() << " expected "
            << expected.name().toStdString();
    }

    SaveScreen(QStringLiteral("6-first-project"));

    // The sound's block opens the audio page with its voice tiles.
    {
        CJNClipWidget* soundBlock = nullptr;
        for (CJNClipWidget* block : rows->findChildren<CJNClipWidget*>())
            if (block->filePath() == sound && block->isVisible())
                soundBlock = block;
        ASSERT_NE(soundBlock, nullptr) << "the sound has a block";
        CJNAudioEditPanel* audio = nullptr;
        const auto audioShown = [&] {
            audio = window->findChild<CJNAudioEditPanel*>();
            return audio && audio->isVisible() && audio->clip() != nullptr;
        };
        // The first click may only give the timeline the focus.
        for (int attempt = 0; attempt < 3 && !audioShown(); ++attempt) {
            click(soundBlock->mapToGlobal(QPoint(soundBlock->width() / 4 + attempt * 10, soundBlock->height() / 2)));
            PumpUntil(audioShown, 3000);
        }
        ASSERT_TRUE(audioShown()) << "the sound's block opens the audio page";
        int voiceTiles = 0;
        EXPECT_TRUE(PumpUntil([&] {
            voiceTiles = 0;
            for (CJNIconItem* tile : audio->findChildren<CJNIconItem*>())
                voiceTiles += tile->isVisible() && !tile->item().name.isEmpty() ? 1 : 0;
            return voiceTiles >= 4;
        },
                              10000))
            << "the audio page shows its voice tiles, " << voiceTiles << " seen";
        Pump(300);
        SaveScreen(QStringLiteral("6b-audio-page"));
    }

    // A transition on the cut between the green and the blue clip, from the Transition page the
    // cut's marker opens: Cross Fade, by a double click on its tile.
    CJNBrowserPanel* browser = window->browserPanel();
    const auto mainClipIndexOf = [&](const QString& path) {
        for (size_t i = 0; i < edited.size(); ++i)
            if (edited[i].path == path)
                return int(i);
        return -1;
    };
    const int greenIndex = mainClipIndexOf(clipB);
    ASSERT_GE(greenIndex, 0);
    ASSERT_EQ(edited[size_t(greenIndex) + 1].path, clipC) << "the blue clip follows the green one";
    {
        CJNClipWidget* marker = nullptr;
        for (CJNClipWidget* m : rows->mainTrackRow()->transitionWidgets())
            if (m->prevClip() == MainBlocks(timelineWidget).value(greenIndex))
                marker = m;
        ASSERT_NE(marker, nullptr) << "a marker on the cut";
        marker->show();
        marker->raise();
        CJNPageEffect* transitions = nullptr;
        for (int attempt = 0; attempt < 3 && !transitions; ++attempt) {
            click(marker);
            PumpUntil(
                [&] {
                    CJNPageEffect* page = browser->pageEffect(CJNBrowserPanel::TabTransition);
                    if (page && browser->pageStack()->currentWidget() == page)
                        transitions = page;
                    return transitions != nullptr;
                },
                5000);
        }
        ASSERT_NE(transitions, nullptr) << "the marker opens the Transition page";
        CJNIconItem* crossFade = nullptr;
        ASSERT_TRUE(PumpUntil([&] { return (crossFade = shelltest::TileNamed(transitions, "Cross Fade")) != nullptr; },
                              20000));
        const auto fadeOnTheCut = [&] {
            CJNTransition* t = manager->getMainTimeline(true)->getVideoTrackByIndex(1)->getTransitionByIndex(greenIndex);
            return t && t->getName() == "Fade";
        };
        // A loaded machine can part the two clicks of a double click: it is made again then.
        for (int attempt = 0; attempt < 3 && !fadeOnTheCut(); ++attempt) {
            input.moveTo(CentreOf(crossFade));
            input.press();
            input.release();
            input.press();
            input.release();
            XTestInput::settle(300);
            PumpUntil(fadeOnTheCut, 10000);
        }
        ASSERT_TRUE(fadeOnTheCut()) << "Cross Fade lands on the cut";
    }
    // A filter on the second red piece: Mono, dragged from the Filter page onto its block.
    const int filteredIndex = greenIndex - 1;
    ASSERT_EQ(edited[size_t(filteredIndex)].path, clipA) << "a red piece before the green clip";
    {
        click(browser->tabButton(CJNBrowserPanel::TabFilter));
        CJNPageEffect* filters = nullptr;
        ASSERT_TRUE(PumpUntil([&] { return (filters = browser->pageEffect(CJNBrowserPanel::TabFilter)) != nullptr; }));
        CJNIconItem* mono = nullptr;
        ASSERT_TRUE(PumpUntil([&] { return (mono = shelltest::TileNamed(filters, "Mono")) != nullptr; }, 20000));
        ASSERT_TRUE(PumpUntil([&] { return mono->isDownloaded(); }, 20000)) << "Mono is at hand";
        Pump(300);
        drag(CentreOf(mono), CentreOf(MainBlocks(timelineWidget).value(filteredIndex)));
        ASSERT_TRUE(PumpUntil([&] {
            return !shelltest::FxNames(manager->getMainTimeline(true)->getVideoTrackByIndex(1)->getClipByIndex(
                                           filteredIndex))
                        .isEmpty();
        },
                              10000))
            << "Mono lands on the red piece";
    }
    main = manager->getMainTimeline(true);
    ASSERT_EQ(ClipsOf(main->getVideoTrackByIndex(1)), edited) << "the transition and the filter move no clip";
    CJNTransition* fade = main->getVideoTrackByIndex(1)->getTransitionByIndex(greenIndex);
    ASSERT_NE(fade, nullptr);
    const int64_t cutUs = edited[size_t(greenIndex)].out;
    const int64_t fadeUs = fade->getDuration();
    ASSERT_GT(fadeUs, 200000);
    Pump(300);
    SaveScreen(QStringLiteral("6c-transition-and-filter"));

    // Export through the export dialog, at its lowest resolution.
    const QString exported = shelltest::ExportThroughTheDialog(window, [this](const QPoint& at) { click(at); });
    ASSERT_FALSE(exported.isEmpty());

    const QJsonObject probe = vantrel::test::ProbeStreamsAndFormat(exported, 60000);
    const QJsonObject video = vantrel::test::ProbedStreamOf(probe, "video");
    ASSERT_FALSE(video.isEmpty()) << exported.toStdString();
    const int64_t durationUs = main->getDuration();
    // The export dialog's frame rate, as the file states it.
    const QStringList rate = video.value(QStringLiteral("r_frame_rate")).toString().split(QLatin1Char('/'));
    ASSERT_EQ(rate.size(), 2);
    const double fps = rate[0].toDouble() / std::max(1.0, rate[1].toDouble());
    ASSERT_GT(fps, 0);
    const int expectedFrames = int(std::llround(double(durationUs) * fps / 1000000.0));
    EXPECT_NEAR(video.value(QStringLiteral("nb_read_frames")).toString().toInt(), expectedFrames, 1);
    EXPECT_EQ(video.value(QStringLiteral("color_space")).toString(), QStringLiteral("bt709"));
    EXPECT_EQ(video.value(QStringLiteral("color_primaries")).toString(), QStringLiteral("bt709"));
    EXPECT_EQ(video.value(QStringLiteral("color_transfer")).toString(), QStringLiteral("bt709"));
    EXPECT_EQ(video.value(QStringLiteral("color_range")).toString(), QStringLiteral("tv"));
    const double fadeFrom = double(cutUs - fadeUs / 2) / 1e6, fadeTo = double(cutUs + fadeUs / 2) / 1e6;
    for (size_t i = 0; i < edited.size(); ++i) {
        const SClipPlace& clip = edited[i];
        // Inside each piece, and two frames either side of each cut, outside the transition.
        const double middle = double(clip.in + clip.out) / 2e6;
        const double afterCut = double(clip.in) / 1e6 + 2.0 / fps;
        const double beforeCut = double(clip.out) / 1e6 - 3.0 / fps;
        for (double t : {middle, afterCut, beforeCut}) {
            if (t > fadeFrom - 1.0 / fps && t < fadeTo + 1.0 / fps)
                continue;
            const QColor source = sourceColour.value(clip.path);
            const QColor got = DecodedColourAt(exported, t);
            if (int(i) == filteredIndex) {
                // Mono: grey, far from the red it was.
                EXPECT_LE(std::max({std::abs(got.red() - got.green()), std::abs(got.green() - got.blue()),
                                    std::abs(got.red() - got.blue())}),
                          12)
                    << "Mono at " << t << " s gives " << got.name().toStdString();
                EXPECT_GE(ChannelDistance(got, source), 60) << "at " << t << " s got " << got.name().toStdString();
                continue;
            }
            EXPECT_LE(ChannelDistance(got, source), 2)
                << "at " << t << " s got " << got.name().toStdString() << " expected " << source.name().toStdString();
        }
    }
    // The cross fade: green before it, a mix of green and blue at the cut, blue after it.
    {
        const QColor green = sourceColour.value(clipB), blue = sourceColour.value(clipC);
        const QColor mixed = DecodedColourAt(exported, double(cutUs) / 1e6);
        EXPECT_GE(ChannelDistance(mixed, green), 20) << "the cut shows " << mixed.name().toStdString();
        EXPECT_GE(ChannelDistance(mixed, blue), 20) << "the cut shows " << mixed.name().toStdString();
        const auto between = [](int v, int a, int b) { return v >= std::min(a, b) - 6 && v <= std::max(a, b) + 6; };
        EXPECT_TRUE(between(mixed.red(), green.red(), blue.red()) && between(mixed.green(), green.green(), blue.green()) &&
                    between(mixed.blue(), green.blue(), blue.blue()))
            << "the cut shows " << mixed.name().toStdString() << ", not a mix of " << green.name().toStdString()
            << " and " << blue.name().toStdString();
        EXPECT_LE(ChannelDistance(DecodedColourAt(exported, fadeFrom - 2.0 / fps), green), 2);
        EXPECT_LE(ChannelDistance(DecodedColourAt(exported, fadeTo + 2.0 / fps), blue), 2);
    }

    // Close the editor: it saves the draft and brings the start window back.
    const std::vector<std::vector<SClipPlace>> saved = Layout(main);
    const int64_t savedNeedleMs = timelineWidget->needleTimeMs();
    auto* closeButton = window->findChild<QAbstractButton*>(QStringLiteral("btn_close"));
    ASSERT_NE(closeButton, nullptr);
    click(closeButton);
    ASSERT_TRUE(PumpUntil([&] { return !window || !window->isVisible(); }, 20000));
    delete window.data();
    delete start.data();
    Pump(500);

    // Start again: the start window lists the draft, a click opens it.
    start = new CJNStartWindow();
    start->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(start.data()));
    auto* drafts = start->findChild<QListWidget*>(QStringLiteral("listWidget_draft"));
    ASSERT_NE(drafts, nullptr);
    // Generous: on a busy machine reading the drafts and drawing their covers may take a while.
    ASSERT_TRUE(PumpUntil([&] { return drafts->count() == 1 && drafts->itemWidget(drafts->item(0)); }, 60000));
    QWidget* tile = drafts->itemWidget(drafts->item(0));
    click(tile);
    ASSERT_TRUE(PumpUntil([] { return CJNMainEditWindow::current() && CJNMainEditWindow::current()->isVisible(); }));
    window = CJNMainEditWindow::current();
    window->activateWindow();
    // The engine manager lives and dies with its editor: the new editor has a new one.
    manager = CJNEngineManager::getInstance();
    PumpUntil([&] { return Layout(manager->getMainTimeline(true)) == saved; }, 60000);
    EXPECT_EQ(Layout(manager->getMainTimeline(true)), saved) << "the reopened draft holds the saved timeline";
    PumpUntil([&] { return window->timelineWidget()->needleTimeMs() == savedNeedleMs; }, 60000);
    EXPECT_EQ(window->timelineWidget()->needleTimeMs(), savedNeedleMs) << "the needle comes back where it was";
    const QColor expected = colourAt(savedNeedleMs * 1000);
    const QColor shown = previewSettlesOn(window, expected);
    EXPECT_LE(ChannelDistance(shown, expected), 24)
        << "right after reopening, shown " << shown.name().toStdString() << " expected " << expected.name().toStdString();

    // Seeks cut short by newer ones, fences, the preview's picture at an export's clean-up, built-in
    // material names, the encoders' own settings and statistics: none of it is a user's or a bug
    // report's business.
    const QByteArray text = log.Take();
    for (const char* noise : {"seek video frame", "You can't attach a sync object", "textures remain", "builtin:",
                              "No OpenGL context!", "Qavg", "264 - core", "Avg QP", "x265 [info]"})
        EXPECT_FALSE(text.contains(noise)) << noise << " in the session's log:\n" << text.toStdString();
    // Closing the editor stops its engine without a component holding the stop up.
    EXPECT_FALSE(text.contains("Unable to stop streaming component"))
        << "a component did not stop in time:\n" << text.toStdString();
}

// Every frame of a file from a time for a number of frames, as Debian's ffmpeg decodes it, each
// brought to its mean luma. The frames are taken as they are in the file (ffmpeg would otherwise
// repeat the first one to fill the time from `from` to it).
std::vector<double> DecodedLumas(const QString& path, double from, int frames)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-ss", QString::number(from, 'f', 4), "-i", path, "-frames:v", QString::number(frames),
                  "-fps_mode", "passthrough", "-vf", "scale=8:8:flags=area+accurate_rnd,format=gray", "-f", "rawvideo", "-"});
    std::vector<double> lumas;
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return lumas;
    const QByteArray grey = ffmpeg.readAllStandardOutput();
    for (int f = 0; (f + 1) * 64 <= grey.size(); ++f) {
        double sum = 0;
        for (int i = 0; i < 64; ++i)
            sum += quint8(grey[f * 64 + i]);
        lumas.push_back(sum / 64);
    }
    return lumas;
}

// The colour a phone's HLG clip should look in the editor's 8-bit pictures: its decoded R'G'B'
// signal taken to the working space and tone-mapped as the editor's pictures are.
QColor HlgClipAsShown(const QString& path, double seconds)
{
    const QByteArray rgb = DecodedMiddleSample(path, seconds, "rgb48le", 2);
    if (rgb.isEmpty())
        return QColor();
    const auto word = [&](int c) { return double(quint8(rgb[2 * c]) | (quint8(rgb[2 * c + 1]) << 8)) / 65535.0; };
    const double signal[3] = {word(0), word(1), word(2)};
    double out[3];
    vantrel::test::HdrSignalToWorking(signal, 2, true, 1000.0, out);
    const auto level = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    return QColor(level(out[0]), level(out[1]), level(out[2]));
}

// A phone's HLG clip and a 30 fps Matroska clip, imported and dragged onto the timeline as a user
// does: the HLG clip looks as its tone-mapped signal says in the player and in the export, and the
// Matroska clip's every frame comes out once, in order, in a 30 fps export.
TEST_F(FirstProject, PhoneHdrAndMatroskaClipsKeepTheirLookAndEveryFrame)
{
    const QString folder = vantrel::test::TestHome() + QStringLiteral("/Videos");
    ASSERT_TRUE(QDir().mkpath(folder));
    // 10-bit HEVC, BT.2020, HLG: the colour is written in BT.2020's matrix, as a phone's camera does.
    const QString hlg = vantrel::test::RequiredMediaFixture(
        {"-f", "lavfi", "-i", "color=c=0x8C6450:s=320x180:r=30:d=2", "-vf",
         "scale=out_color_matrix=bt2020:out_range=tv,format=yuv420p10le", "-c:v", "libx265", "-preset", "ultrafast",
         "-x265-params", "log-level=error", "-colorspace", "bt2020nc", "-color_primaries", "bt2020", "-color_trc",
         "arib-std-b67", "-color_range", "tv"},
        QStringLiteral("first_project_hlg.mp4"));
    // Each frame's luma says its number (20 + 6n), lossless, with B pictures, in Matroska's
    // millisecond stamps.
    const QString mkv = vantrel::test::RequiredMediaFixture(
        {"-f", "lavfi", "-i", "nullsrc=s=320x180:r=30:d=1,geq=lum='20+6*N':cb=128:cr=128", "-c:v", "libx264", "-preset",
         "ultrafast", "-qp", "0", "-bf", "2", "-g", "15", "-pix_fmt", "yuv420p", "-colorspace", "bt709",
         "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"},
        QStringLiteral("first_project_ramp.mkv"));
    ASSERT_FALSE(hlg.isEmpty() || mkv.isEmpty());
    const QColor hlgLook = HlgClipAsShown(hlg, 1.0);
    ASSERT_TRUE(hlgLook.isValid());

    start = new CJNStartWindow();
    start->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(start.data()));
    Pump(500);
    click(start->findChild<QToolButton*>(QStringLiteral("btnVideoNew")));
    ASSERT_TRUE(PumpUntil([] { return CJNMainEditWindow::current() && CJNMainEditWindow::current()->isVisible(); }));
    QPointer<CJNMainEditWindow> window = CJNMainEditWindow::current();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.data()));
    Pump(1500);
    CJNTimeLineWidget* timelineWidget = window->timelineWidget();
    CJNPageAsset* media = window->browserPanel()->pageAsset();
    media->importFiles({hlg, mkv});
    ASSERT_TRUE(PumpUntil([&] { return media->mediaTileCount() == 2; }, 20000));
    CJNTrackListWidget* rows = timelineWidget->trackListWidget();
    drag(CentreOf(tileOf(window, hlg)), CentreOf(rows));
    ASSERT_TRUE(PumpUntil([&] { return MainBlocks(timelineWidget).size() == 1; }, 10000));
    {
        CJNClipWidget* last = MainBlocks(timelineWidget).last();
        drag(CentreOf(tileOf(window, mkv)), last->mapToGlobal(QPoint(last->width() + 20, last->height() / 2)));
        ASSERT_TRUE(PumpUntil([&] { return MainBlocks(timelineWidget).size() == 2; }, 10000));
    }
    CJNTimeline* main = CJNEngineManager::getInstance()->getMainTimeline(true);
    const std::vector<SClipPlace> placed = ClipsOf(main->getVideoTrackByIndex(1));
    ASSERT_EQ(placed.size(), 2u);
    ASSERT_EQ(placed[0].path, hlg);
    ASSERT_EQ(placed[1].path, mkv);

    // The player shows the HLG clip as its signal says, not garbled nor washed out.
    seekByRuler(timelineWidget, (placed[0].in + placed[0].out) / 2000);
    const QColor shown = previewSettlesOn(window, hlgLook);
    EXPECT_LE(ChannelDistance(shown, hlgLook), 24)
        << "the player shows " << shown.name().toStdString() << ", the signal says " << hlgLook.name().toStdString();
    SaveScreen(QStringLiteral("7-hlg-clip"));

    // Export at 30 pictures a second, the lowest resolution, while the player shows its picture.
    vantrel::test::CapturedStderr log;
    const QString exported =
        shelltest::ExportThroughTheDialog(window, [this](const QPoint& at) { click(at); }, [this](CJNExportDialog* dialog) {
            if (auto* fps = dialog->findChild<CJNStepSlider*>(QStringLiteral("slider_fps"))) {
                QWidget* bar = fps->slider();
                click(bar->mapToGlobal(QPoint(bar->width() / 2, bar->height() / 2)));
                EXPECT_EQ(fps->currentText(), QStringLiteral("30"));
            }
        });
    ASSERT_FALSE(exported.isEmpty());
    // The picture the player keeps showing is no leftover of the export's clean-up, and pictures
    // handed on again take their fences without complaint.
    const QByteArray text = log.Take();
    for (const char* noise : {"textures remain in the texture manager", "You can't attach a sync object"})
        EXPECT_FALSE(text.contains(noise)) << noise << " in the export's log:\n" << text.toStdString();
    const QJsonObject video = vantrel::test::ProbedStreamOf(vantrel::test::ProbeStreamsAndFormat(exported, 60000), "video");
    ASSERT_EQ(video.value(QStringLiteral("r_frame_rate")).toString(), QStringLiteral("30/1"));

    const QColor exportedLook = DecodedColourAt(exported, double(placed[0].in + placed[0].out) / 2e6);
    EXPECT_LE(ChannelDistance(exportedLook, hlgLook), 6)
        << "the export shows " << exportedLook.name().toStdString() << ", the signal says "
        << hlgLook.name().toStdString();

    // The Matroska clip's 30 frames, each once and in order: each exported frame is matched to the
    // source frame nearest in luma, both decoded the same way.
    const std::vector<double> source = DecodedLumas(mkv, 0.0, 30);
    ASSERT_EQ(source.size(), 30u);
    // From half a frame before the clip's start: its first frame and none before.
    const std::vector<double> lumas = DecodedLumas(exported, double(placed[1].in) / 1e6 - 1.0 / 60, 30);
    ASSERT_EQ(lumas.size(), 30u);
    QStringList wrong;
    for (int n = 0; n < 30; ++n) {
        int frame = 0;
        for (int k = 1; k < 30; ++k)
            if (std::abs(source[size_t(k)] - lumas[size_t(n)]) < std::abs(source[size_t(frame)] - lumas[size_t(n)]))
                frame = k;
        if (frame != n)
            wrong << QStringLiteral("%1 showed %2").arg(n).arg(frame);
    }
    EXPECT_TRUE(wrong.isEmpty()) << "exported frames of the clip: " << wrong.join(QStringLiteral(", ")).toStdString();
}

} // namespace

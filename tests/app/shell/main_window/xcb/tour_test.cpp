// A tour of the editor on a real X server: a generated draft (two video tracks, an audio track, a
// transition; clips of distinct colours) opened in the main edit window as the start window opens
// it, played, sought and exported. Each state is saved as a PNG of the screen into a folder
// ($VANTREL_SCREENSHOTS, else a folder of the test home), which scripts/screenshots.sh shows by hand.
// Checked: no picture is blank, and after the seek the player shows the frame of that time (as the
// engine's own grab makes it), not the frame two seconds away.

#include "tests/app/shell/main_window/event_loop_waits.h"
#include "tests/app/widgets/widgets_test_support.h"

#include "app/browser/jn_browser_panel.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/panels/jn_clip_edit_panel.h"
#include "app/panels/jn_edit_panel.h"
#include "app/persistence/jn_draft_store.h"
#include "app/persistence/jn_project_xml.h"
#include "app/preview/jn_player_panel.h"
#include "app/shell/jn_main_edit_window.h"
#include "app/shell/jn_start_window.h"
#include "app/shell/jn_startup.h"
#include "app/widgets/common/jn_reminder_widget.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_timeline_widget.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_track_widget.h"
#include "engine/streaming/nv_live_window_widget.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using mainwindowtest::Pump;
using mainwindowtest::PumpUntil;

namespace {



QString ColourClip(const char* colour)
{
    return vantrel::test::RequiredMediaFixture(
        {"-f", "lavfi", "-i", QStringLiteral("color=c=%1:s=320x240:r=30:d=4").arg(QLatin1String(colour)), "-c:v",
         "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
        QStringLiteral("tour_%1.mp4").arg(QLatin1String(colour)));
}

QString ScreenshotFolder()
{
    const QByteArray handed = qgetenv("VANTREL_SCREENSHOTS");
    const QString folder = handed.isEmpty() ? vantrel::test::TestHome() + QStringLiteral("/screenshots")
                                            : QFile::decodeName(handed);
    QDir().mkpath(folder);
    return folder;
}

QImage GrabScreen(const QString& name)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QImage image = screen ? screen->grabWindow(0).toImage() : QImage();
    image.save(ScreenshotFolder() + QLatin1Char('/') + name + QStringLiteral(".png"));
    return image;
}

// Whether a picture holds more than one colour: a blank screen (all one colour) does not.
bool NotBlank(const QImage& image)
{
    if (image.isNull())
        return false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

// The mean colour of the middle half of a picture.
QColor MeanColour(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (int y = rgb.height() / 4; y < rgb.height() * 3 / 4; y += 2)
        for (int x = rgb.width() / 4; x < rgb.width() * 3 / 4; x += 2) {
            const QRgb p = rgb.pixel(x, y);
            r += qRed(p);
            g += qGreen(p);
            b += qBlue(p);
            ++n;
        }
    return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
}

// The most frequent colour of a picture: a panel's background.
QColor CommonColour(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            ++counts[rgb.pixel(x, y) & 0xFFFFFF];
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    return QColor(best);
}

// Whether a picture holds pixels far in lightness from its most frequent colour: a glyph or a text
// that shows on its background.
bool ShowsOnItsBackground(const QImage& image)
{
    const int background = CommonColour(image).lightness();
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    int far = 0;
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            far += std::abs(QColor(rgb.pixel(x, y)).lightness() - background) > 100;
    return far >= 8;
}

QRect ScreenArea(const QWidget* widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

int Distance(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

TEST(EditorTour, OpensPlaysSeeksAndExportsAGeneratedDraft)
{
    JNRegisterProjectXml();
    JNRegisterDraftStore();
    const QString red = ColourClip("red");
    const QString blue = ColourClip("blue");
    const QString green = ColourClip("green");
    // A loud tone, so that its block's waveform shows as a band.
    const QString tone = vantrel::test::RequiredMediaFixture(
        {"-f", "lavfi", "-i", "aevalsrc=0.8*sin(2*PI*440*t):s=48000:d=8", "-c:a", "pcm_s16le"},
        QStringLiteral("tour_loud_tone.wav"));
    const QString picture = vantrel::test::RequiredMediaFixture(
        {"-f", "lavfi", "-i", "color=c=0xDCC83C:s=320x180", "-frames:v", "1"},
        QStringLiteral("tour_picture.png"));
    ASSERT_FALSE(red.isEmpty() || blue.isEmpty() || green.isEmpty() || tone.isEmpty() || picture.isEmpty());

    // The draft, made through the wrappers and saved as the editor saves it.
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    CJNTimeline* main = manager->getMainTimeline(true);
    ASSERT_NE(main, nullptr);
    CJNVideoTrack* mainTrack = main->getVideoTrackByIndex(1) ? main->getVideoTrackByIndex(1) : main->appendVideoTrack();
    ASSERT_NE(mainTrack, nullptr);
    mainTrack->uiIndex = 1;
    ASSERT_NE(mainTrack->appendClipWithTrim(red, 0, 4000000), nullptr);
    ASSERT_NE(mainTrack->appendClipWithTrim(blue, 0, 4000000), nullptr);
    ASSERT_NE(mainTrack->setBuiltinTransition(0, QStringLiteral("Fade")), nullptr);
    CJNVideoTrack* overlay = main->appendVideoTrack();
    ASSERT_NE(overlay, nullptr);
    overlay->uiIndex = 0;
    ASSERT_NE(overlay->addClip(green, 6000000, 0, 1000000), nullptr);
    // Apart from the green clip: no transition marker between them.
    ASSERT_NE(overlay->addClip(picture, 7300000, 0, 700000), nullptr);
    CJNAudioTrack* sound = main->appendAudioTrack();
    ASSERT_NE(sound, nullptr);
    sound->uiIndex = 2;
    ASSERT_NE(sound->addClip(tone, 0, 0, 8000000), nullptr);
    manager->projectId.clear();
    ASSERT_TRUE(manager->saveProject(QStringLiteral("Tour"), manager->mainTimelinePointer().toWeakRef(), 8000000, {},
                                     {}));
    const QString id = manager->projectId;
    ASSERT_FALSE(id.isEmpty());

    // The editor, as the start window opens a draft in it.
    JNApplyApplicationColours();
    JNApplyStyleSheet();
    {
        // The start window lists the draft.
        CJNStartWindow start;
        start.show();
        const QLabel* count = start.findChild<QLabel*>(QStringLiteral("label_draftsNum"));
        ASSERT_NE(count, nullptr);
        // The list is read a moment after the window shows; on a busy machine that moment is long.
        EXPECT_TRUE(PumpUntil([&] { return count->text() == QStringLiteral("(1)"); }, 30000))
            << count->text().toStdString();
        Pump(200);
        EXPECT_TRUE(NotBlank(GrabScreen(QStringLiteral("0-start"))));
    }
    QPointer<CJNMainEditWindow> window = new CJNMainEditWindow();
    ASSERT_TRUE(window->openDraft(QStringLiteral("Tour"), id));
    Pump(600);
    ASSERT_TRUE(window->isVisible());
    // The opened draft shows its first frame (the red clip) without a seek or a play; the picture
    // comes from the engine a moment later, so wait for it rather than guess how long (on a machine
    // busy with other software-rendered tests, well over the usual wait).
    {
        CNvLiveWindowWidget* live = window->playerPanel()->liveWindow();
        ASSERT_NE(live, nullptr);
        EXPECT_TRUE(PumpUntil([&] {
            QScreen* screen = QGuiApplication::primaryScreen();
            const QImage shown =
                screen->grabWindow(0).toImage().copy(QRect(live->mapToGlobal(QPoint(0, 0)), live->size()));
            const QColor mean = MeanColour(shown);
            return mean.red() > 150 && mean.green() < 80 && mean.blue() < 80;
        }, 30000)) << "the first frame of the opened draft";
    }
    const QImage opened = GrabScreen(QStringLiteral("1-opened"));
    EXPECT_TRUE(NotBlank(opened));

    // The editor is drawn dark all over, as the start window and the dialogs are, and its buttons'
    // pictures and texts show on their backgrounds.
    QWidget* titleBar = window->findChild<QWidget*>(QStringLiteral("mainWidgettitle"));
    ASSERT_NE(titleBar, nullptr);
    const std::pair<const char*, QWidget*> areas[] = {
        {"title bar", titleBar},
        {"browser", window->browserPanel()},
        {"player bar", window->playerPanel()->findChild<QWidget*>(QStringLiteral("widget_btns"))},
        {"edit panel", window->editPanel()},
        {"timeline toolbar", window->timelineWidget()->toolBar()},
        {"timeline", window->timelineWidget()},
    };
    for (const auto& [name, widget] : areas) {
        ASSERT_NE(widget, nullptr) << name;
        const QColor background = CommonColour(opened.copy(ScreenArea(widget)));
        EXPECT_LT(background.lightness(), 60) << name << " " << background.name().toStdString();
    }
    QList<QAbstractButton*> buttons = window->timelineWidget()->toolBar()->findChildren<QAbstractButton*>();
    buttons += titleBar->findChildren<QAbstractButton*>();
    if (QAbstractButton* audio =
            window->timelineWidget()->findChild<QAbstractButton*>(QStringLiteral("audioSwitch")))
        buttons += audio;
    int checked = 0;
    for (QAbstractButton* button : buttons) {
        if (!button->isVisible() || (button->icon().isNull() && button->text().isEmpty()))
            continue;
        ++checked;
        EXPECT_TRUE(ShowsOnItsBackground(opened.copy(ScreenArea(button))))
            << button->objectName().toStdString() << " " << button->text().toStdString();
    }
    EXPECT_GE(checked, 18) << "the toolbar's fourteen, the title bar's and the audio switch";

    CJNPlayerPanel* player = window->playerPanel();
    player->on_btnClicked();
    ASSERT_TRUE(PumpUntil([&] { return window->timelineWidget()->needleTimeMs() > 500; }))
        << "the needle follows playback";
    EXPECT_TRUE(NotBlank(GrabScreen(QStringLiteral("2-playing"))));
    player->on_btnClicked();
    ASSERT_TRUE(PumpUntil([&] { return !player->isPlaying(); }));

    // A seek to 2.5 s: the player shows the red clip's frame; two seconds on lies the blue clip.
    main = manager->getMainTimeline(true);
    window->timelineWidget()->seekTo(2500000);
    Pump(800);
    const QImage screen = GrabScreen(QStringLiteral("3-sought"));
    EXPECT_TRUE(NotBlank(screen));
    CNvLiveWindowWidget* live = player->liveWindow();
    ASSERT_NE(live, nullptr);
    const QRect area(live->mapToGlobal(QPoint(0, 0)), live->size());
    const QColor shown = MeanColour(screen.copy(area));
    const QColor atSeek = MeanColour(manager->grabImageFromTimeline(main, 2500000));
    const QColor away = MeanColour(manager->grabImageFromTimeline(main, 4500000 + 2000000));
    EXPECT_LT(Distance(shown, atSeek), 60) << "shown " << shown.name().toStdString() << ", grabbed "
                                            << atSeek.name().toStdString();
    EXPECT_GT(Distance(shown, away), Distance(shown, atSeek) + 60) << "away " << away.name().toStdString();

    // The export dialog, grabbed while it runs, then closed.
    bool grabbed = false;
    {
        const auto grab = widgets_test::whenUp([&](QWidget* up) {
            Pump(800); // drawn on the screen
            EXPECT_TRUE(NotBlank(GrabScreen(QStringLiteral("4-export"))));
            grabbed = true;
            if (auto* dialog = qobject_cast<QDialog*>(up))
                dialog->reject();
            else
                up->close();
        });
        window->on_exportClicked();
    }
    EXPECT_TRUE(grabbed);

    // A click on the red block selects it: the edit panels show its properties, on the same dark.
    const QList<CJNClipWidget*> blocks =
        window->timelineWidget()->trackListWidget()->mainTrackRow()->clipWidgets();
    ASSERT_FALSE(blocks.isEmpty());
    QTest::mouseClick(blocks.first(), Qt::LeftButton, {}, QPoint(blocks.first()->width() / 2, 20));
    Pump(400);
    const QImage selected = GrabScreen(QStringLiteral("5-selected"));
    EXPECT_TRUE(NotBlank(selected));
    EXPECT_LT(CommonColour(selected.copy(ScreenArea(window->editPanel()))).lightness(), 60);
    // Its title tabs mark the current one (the first, "Video") and only it.
    QList<QToolButton*> tabs;
    for (QToolButton* tab : window->editPanel()->findChildren<QToolButton*>(QStringLiteral("btn_12px")))
        if (tab->isVisible())
            tabs += tab;
    ASSERT_GE(tabs.size(), 2);
    auto blueIn = [&](QWidget* tab) {
        const QImage part = selected.copy(ScreenArea(tab)).convertToFormat(QImage::Format_RGB32);
        int n = 0;
        for (int y = 0; y < part.height(); ++y)
            for (int x = 0; x < part.width(); ++x)
                n += Distance(QColor(part.pixel(x, y)), QColor(0x00, 0x7A, 0xFF)) < 40;
        return n;
    };
    for (QToolButton* tab : tabs) {
        if (tab->isChecked())
            EXPECT_GE(blueIn(tab), tab->width()) << tab->text().toStdString();
        else
            EXPECT_EQ(blueIn(tab), 0) << tab->text().toStdString();
    }

    // The crop dialog over the selected clip, its close button showing its picture; closed by it.
    bool cropSeen = false;
    const auto cropAnswer = widgets_test::whenUp([&](QWidget* up) {
        auto* dialog = qobject_cast<QDialog*>(up);
        if (!dialog) {
            ADD_FAILURE() << "the modal window is not a dialog";
            up->close();
            return;
        }
        Pump(1200); // its picture drawn
        cropSeen = true;
        EXPECT_TRUE(NotBlank(GrabScreen(QStringLiteral("6-crop"))));
        auto* close = dialog->findChild<QPushButton*>(QStringLiteral("btn_cropClose"));
        if (!close) {
            ADD_FAILURE() << "the crop dialog has no close button";
            dialog->reject();
            return;
        }
        EXPECT_FALSE(close->icon().isNull());
        close->click();
    });
    window->timelineWidget()->on_btn_trim_clicked();
    EXPECT_TRUE(cropSeen);
    Pump(300);

    // Freeze with the needle at the end of the last main clip: refused, and the user is told.
    CJNTimeLineWidget* timeline = window->timelineWidget();
    CJNClipWidget* last = timeline->trackListWidget()->mainTrackRow()->clipWidgets().last();
    QTest::mouseClick(last, Qt::LeftButton, {}, QPoint(last->width() / 2, 20));
    timeline->seekTo(last->endTime() * 1000);
    Pump(400);
    ASSERT_EQ(timeline->needleTimeMs(), last->endTime());
    const int clipsBefore = manager->getMainTimeline(true)->getVideoTrackByIndex(1)->clipCount();
    timeline->on_btn_freeze_clicked();
    Pump(200);
    EXPECT_EQ(manager->getMainTimeline(true)->getVideoTrackByIndex(1)->clipCount(), clipsBefore);
    EXPECT_EQ(timeline->findChildren<CJNReminderWidget*>().size(), 1) << "the refusal is told";
    EXPECT_TRUE(NotBlank(GrabScreen(QStringLiteral("7-freeze-refused"))));
    Pump(2200);

    // The picture selected: the edit panel shows its tabs and its "Background" whole.
    CJNClipWidget* still = nullptr;
    for (int i = 0; i < timeline->trackListWidget()->count(); ++i)
        if (CJNTrackWidget* row = timeline->trackListWidget()->trackRowAt(i))
            for (CJNClipWidget* block : row->clipWidgets())
                if (block->filePath() == picture)
                    still = block;
    ASSERT_NE(still, nullptr);
    QTest::mouseClick(still, Qt::LeftButton, {}, QPoint(still->width() / 2, 20));
    Pump(400);
    ASSERT_EQ(CJNTimelineWidgetManager::instance()->selectedClipWidget(), still);
    CJNClipEditPanel* clipPage = window->editPanel()->clipPage();
    ASSERT_TRUE(clipPage->isVisible());
    auto* background = clipPage->findChild<QPushButton*>(QStringLiteral("btn_FrameBackgound"));
    ASSERT_NE(background, nullptr);
    EXPECT_GE(background->width(), background->sizeHint().width());
    EXPECT_TRUE(NotBlank(GrabScreen(QStringLiteral("8-picture-selected"))));

    delete window.data();
    Pump(100);
}

} // namespace

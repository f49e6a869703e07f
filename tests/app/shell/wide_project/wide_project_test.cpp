// A new user's widescreen project, on a real X server through the real windows with real pointer
// input and no material service: a new draft, two 1080p clips dragged onto the main row, Push Left on
// their cut, the Golden Warmth look on the second clip, the Stars sticker, a caption from the caption
// page's first tile and the Title With Subtitle template; played, exported at 1080p, closed and
// reopened. The export is decoded back: 1920x1080, every material at its own time; the reopened
// draft holds them all.

#include "tests/app/shell/new_user_session.h"

#include "app/model/jn_transition.h"
#include "app/widgets/jn_slider.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_log_sinks.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_probe.h"

#include <QImage>
#include <QJsonObject>
#include <QString>

#include <gtest/gtest.h>

using namespace shelltest;

namespace {

// A 1080p clip whose every part has detail, as a camera's has.
QString WideClip(const char* name, int seconds)
{
    return SessionClip(QStringLiteral("testsrc2=size=1920x1080:rate=30:duration=%1").arg(seconds),
                       QStringLiteral("wide_project_%1.mp4").arg(QLatin1String(name)));
}

class WideProject : public CNewUserSession
{
};

TEST_F(WideProject, TenEightyDraftWithEveryKindOfMaterialExportsAtTenEightyAndReopens)
{
    // The console as the program keeps it: warnings and errors only.
    JNInstallLogSinks();
    vantrel::test::CapturedStderr log;
    const QString clipA = WideClip("a", 4);
    const QString clipB = WideClip("b", 6);
    ASSERT_FALSE(clipA.isEmpty() || clipB.isEmpty());

    QPointer<CJNMainEditWindow> window = openNewDraft();
    ASSERT_TRUE(window);
    SaveScreen(QStringLiteral("wide-1-new-draft"));
    CJNTimeLineWidget* timeline = window->timelineWidget();
    CJNBrowserPanel* browser = window->browserPanel();
    CJNEngineManager* manager = CJNEngineManager::getInstance();

    ASSERT_TRUE(placeOnTheMainRow(window, {clipA, clipB}));
    const auto resolution = manager->getMainTimeline(true)->getVideoResolution();
    // A 1080p first clip gives the editor's 720p timeline; the export may still be 1080p.
    EXPECT_EQ(resolution.width, 1280);
    EXPECT_EQ(resolution.height, 720);
    Pump(800);
    SaveScreen(QStringLiteral("wide-2-clips"));

    // Push Left on the cut, from the Transition page the cut's marker opens.
    ASSERT_NO_FATAL_FAILURE(addPushLeftOnTheCut(window));
    Pump(500);
    SaveScreen(QStringLiteral("wide-3-transition"));

    // Golden Warmth dragged onto the second clip.
    ASSERT_NO_FATAL_FAILURE(dragGoldenWarmthOntoTheSecondClip(window));
    Pump(500);
    SaveScreen(QStringLiteral("wide-4-filter"));

    // The Stars sticker at 1 s.
    CJNTrackSticker* sticker = nullptr;
    ASSERT_NO_FATAL_FAILURE(addStarsStickerAt(window, 1000000, QStringLiteral("wide-5-sticker"), sticker));

    // A caption from the caption page's first tile, at 2.5 s.
    CJNPageCaption* captions = nullptr;
    CJNTrackCaption* caption = nullptr;
    {
        timeline->seekTo(2500000);
        Pump(300);
        click(browser->tabButton(CJNBrowserPanel::TabCaption));
        captions = browser->pageCaption();
        ASSERT_NE(captions, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return captions->defaultTile() != nullptr; }, 10000));
        ASSERT_TRUE(addByDoubleClick(captions->defaultTile(), [&] {
            return (caption = FirstCaption(manager->getMainTimeline(true))) != nullptr;
        })) << "the caption is added";
        Pump(800);
        SaveScreen(QStringLiteral("wide-6-caption"));
    }

    // Title With Subtitle at 6.5 s, from the Templates tab.
    CJNTrackCompoundCaption* compound = nullptr;
    QImage previewWithTemplate;
    {
        timeline->seekTo(6500000);
        Pump(300);
        CJNIconItem* titled = nullptr;
        ASSERT_NO_FATAL_FAILURE(
            openTemplateTile(captions, "Title With Subtitle", QStringLiteral("wide-7-templates"), titled));
        CNvLiveWindowWidget* live = window->playerPanel()->liveWindow();
        const auto small = [&] {
            return live->grabFramebuffer().scaled(64, 36).convertToFormat(QImage::Format_RGB888);
        };
        const QImage before = small();
        ASSERT_NO_FATAL_FAILURE(addTemplate(captions, titled, compound));
        EXPECT_TRUE(PumpUntil([&] { return MeanDifference(small(), before) > 0.5; }, 10000))
            << "the preview shows the template at the needle";
        Pump(1500);
        SaveScreen(QStringLiteral("wide-8-template-added"));
        // The player's picture beside the export's at the same size, to compare their text.
        previewWithTemplate = live->grabFramebuffer();
        SaveFrame(previewWithTemplate, QStringLiteral("wide-8b-preview-framebuffer"));
    }

    // Play from the start for a while, then stop.
    playFromTheStart(window, 1500, QStringLiteral("wide-9-playing"));

    // Export at 1080p: the resolution slider's middle step, of 480P, 720P, 1080P, 2K and 4K.
    QString chosen;
    const QString exported = ExportThroughTheDialog(
        window, [this](const QPoint& at) { click(at); },
        [&](CJNExportDialog* dialog) {
            if (auto* res = dialog->findChild<CJNStepSlider*>(QStringLiteral("slider_res"))) {
                QWidget* bar = res->slider();
                click(bar->mapToGlobal(QPoint(bar->width() / 2, bar->height() / 2)));
                chosen = res->currentText();
                EXPECT_EQ(chosen, QStringLiteral("1080P"));
            }
            Pump(300);
            SaveScreen(QStringLiteral("wide-10-export-dialog"));
        });
    ASSERT_FALSE(exported.isEmpty());
    const QJsonObject video =
        vantrel::test::ProbedStreamOf(vantrel::test::ProbeStreamsAndFormat(exported, 60000), "video");
    EXPECT_EQ(video.value(QStringLiteral("width")).toInt(), 1920) << chosen.toStdString();
    EXPECT_EQ(video.value(QStringLiteral("height")).toInt(), 1080);
    const double duration = double(MainTrack()->getClipByIndex(1)->getOutPoint()) / 1e6;
    for (double t = 0.25; t < duration; t += 0.5)
        SaveFrame(Decoded(exported, t, 960, 540),
                  QStringLiteral("wide-frame-%1").arg(t, 5, 'f', 2, QLatin1Char('0')));
    const double templateMiddle =
        double(compound->getInPoint()) / 1e6 + double(compound->getDuration()) / 2e6;
    SaveFrame(Decoded(exported, templateMiddle, 1920, 1080), QStringLiteral("wide-frame-template-full"));
    if (!previewWithTemplate.isNull())
        SaveFrame(Decoded(exported, 6.5, previewWithTemplate.width(), previewWithTemplate.height()),
                  QStringLiteral("wide-frame-template-at-preview-size"));

    const QString captionText = caption->getText();
    ASSERT_TRUE(closeAndReopenTheDraft(window, 1));
    manager = CJNEngineManager::getInstance();
    ASSERT_TRUE(PumpUntil(
        [&] {
            CJNTimeline* t = manager->getMainTimeline(true);
            return t && FirstCaption(t) && FirstCompoundCaption(t) && FirstSticker(t);
        },
        20000))
        << "the draft reopens with the caption, the template and the sticker";
    EXPECT_EQ(FirstCaption(manager->getMainTimeline(true))->getText(), captionText);
    Pump(1500);
    SaveScreen(QStringLiteral("wide-11-reopened"));
    const QByteArray text = log.Take();
    qInstallMessageHandler(nullptr);
    NvSetLogSinks(NV_LOG_DEBUG, false);
    const QByteArray folder = qgetenv("VANTREL_SCREENSHOTS");
    if (!folder.isEmpty()) {
        QFile file(QFile::decodeName(folder) + QStringLiteral("/wide-log.txt"));
        if (file.open(QIODevice::WriteOnly))
            file.write(text);
    }
}

} // namespace

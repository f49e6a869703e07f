// An opened draft shows the picture at its needle every time, whatever the order in which the window,
// its live window's GL context and the engine become ready: two drafts are opened again and again in
// a new window before it shows, in a shown window whose live window has its GL context, in a window
// showing the other draft, and with a browser list losing focus (which stops the engine) right
// after. Each time the live window's own framebuffer must come to show the colour at the needle.

#include "tests/app/shell/main_window/event_loop_waits.h"

#include "app/browser/jn_browser_pages.h"
#include "app/browser/jn_browser_panel.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/persistence/jn_draft_index.h"
#include "app/persistence/jn_draft_store.h"
#include "app/persistence/jn_project_xml.h"
#include "app/preview/jn_player_panel.h"
#include "app/shell/jn_main_edit_window.h"
#include "app/timeline/jn_timeline_widget.h"
#include "app/widgets/lists/jn_list_widget.h"
#include "engine/streaming/nv_live_window_widget.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/xtest_input.h"

#include <QCursor>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QScreen>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

// Named: the folder's tests are compiled as one unit, and the tour has helpers of the same names.
namespace draftfirstpicture {
namespace {

using mainwindowtest::Pump;
using mainwindowtest::PumpUntil;

constexpr int64_t kSecond = 1000000;

QString ColourClip(const char* colour)
{
    return vantrel::test::RequiredMediaFixture(
        {"-f", "lavfi", "-i", QStringLiteral("color=c=%1:s=320x240:r=30:d=2").arg(QLatin1String(colour)), "-c:v",
         "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
        QStringLiteral("first_picture_%1.mp4").arg(QLatin1String(colour)));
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
    return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor(Qt::black);
}

int Distance(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

struct SDraft
{
    QString id;
    QColor atNeedle;
};

// A draft of two 2 s clips of one colour each, saved with its needle at 3 s (in the second clip).
SDraft SaveDraft(const QString& name, const QString& first, const QString& second, const QColor& atNeedle)
{
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    CJNTimeline* main = manager->getMainTimeline(true);
    EXPECT_NE(main, nullptr);
    if (!main)
        return {};
    CJNVideoTrack* track = main->getVideoTrackByIndex(1) ? main->getVideoTrackByIndex(1) : main->appendVideoTrack();
    EXPECT_NE(track, nullptr);
    if (!track)
        return {};
    track->uiIndex = 1;
    while (track->clipCount() > 0)
        track->removeClip(0, false);
    EXPECT_NE(track->appendClipWithTrim(first, 0, 2 * kSecond), nullptr);
    EXPECT_NE(track->appendClipWithTrim(second, 0, 2 * kSecond), nullptr);
    manager->lastSeekPos = 3 * kSecond;
    manager->projectId.clear();
    EXPECT_TRUE(manager->saveProject(name, manager->mainTimelinePointer().toWeakRef(), 4 * kSecond, {}, {}));
    return {manager->projectId, atNeedle};
}

class DraftFirstPicture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        JNRegisterProjectXml();
        JNRegisterDraftStore();
        // The pointer rests on the title bar: over the timeline rows it would move the preview line,
        // which shows the hovered time instead of the needle's.
        pointerWas = QCursor::pos();
        if (QScreen* screen = QGuiApplication::primaryScreen())
            MovePointer(QPoint(screen->geometry().center().x(), 8));
        const QString red = ColourClip("red"), green = ColourClip("green"), blue = ColourClip("blue"),
                      yellow = ColourClip("yellow");
        ASSERT_FALSE(red.isEmpty() || green.isEmpty() || blue.isEmpty() || yellow.isEmpty());
        drafts[0] = SaveDraft(QStringLiteral("Red and green"), red, green, QColor(0, 128, 0));
        drafts[1] = SaveDraft(QStringLiteral("Blue and yellow"), blue, yellow, QColor(255, 255, 0));
        ASSERT_FALSE(drafts[0].id.isEmpty() || drafts[1].id.isEmpty());
    }

    void TearDown() override
    {
        delete window.data();
        Pump(100);
        MovePointer(pointerWas);
        // The drafts go, so that the next test finds the drafts list as it was.
        QList<SJNDraftInfo> entries;
        JNReadDraftIndex(draftRootPath(), &entries);
        for (const SDraft& draft : drafts) {
            if (draft.id.isEmpty())
                continue;
            entries.erase(std::remove_if(entries.begin(), entries.end(),
                                         [&](const SJNDraftInfo& e) { return e.id == draft.id; }),
                          entries.end());
            JNRemoveDraftFolder(draftRootPath(), draft.id);
        }
        JNWriteDraftIndex(draftRootPath(), entries);
    }

    void MovePointer(const QPoint& to)
    {
        if (input.isAvailable())
            input.moveTo(to);
        else
            QCursor::setPos(to);
    }

    // Opens the draft in the window and waits until the live window shows its needle's colour; false
    // (with the reason added) when it does not.
    bool OpenAndSee(const SDraft& draft, const char* order, bool listLosesFocus)
    {
        if (!window->openDraft(QStringLiteral("Draft"), draft.id)) {
            ADD_FAILURE() << order << ": the draft did not open";
            return false;
        }
        if (listLosesFocus) {
            CJNPageAsset* page = window->browserPanel()->pageAsset();
            if (!page || !page->listWidget()) {
                ADD_FAILURE() << order << ": no media list";
                return false;
            }
            QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
            QCoreApplication::sendEvent(page->listWidget(), &out);
        }
        CNvLiveWindowWidget* live = window->playerPanel()->liveWindow();
        QColor shown;
        // Generous: a machine busy with other software-rendered tests draws slowly.
        const bool seen = PumpUntil(
            [&] {
                if (!live->isValid() || !window->isVisible())
                    return false;
                shown = MeanColour(live->grabFramebuffer());
                return Distance(shown, draft.atNeedle) < 90;
            },
            30000);
        if (!seen) {
            ADD_FAILURE() << order << ": the live window shows " << shown.name().toStdString() << ", not "
                          << draft.atNeedle.name().toStdString();
            return false;
        }
        EXPECT_EQ(window->timelineWidget()->needleTimeMs(), 3000) << order;
        return true;
    }

    vantrel::test::XTestInput input;
    QPoint pointerWas;
    SDraft drafts[2];
    QPointer<CJNMainEditWindow> window;
};

TEST_F(DraftFirstPicture, ShowsTheNeedlesPictureInEveryOrderOfReadiness)
{
    // Each round opens each draft twice; a run that fails often stops early.
    const int rounds = 12;
    int failures = 0;
    for (int round = 0; round < rounds && failures < 3; ++round) {
        const SDraft& first = drafts[round % 2];
        const SDraft& second = drafts[1 - round % 2];

        window = new CJNMainEditWindow();
        failures += !OpenAndSee(first, "before the window shows", false);
        failures += !OpenAndSee(second, "into a window showing the other draft", false);
        delete window.data();
        Pump(20);

        window = new CJNMainEditWindow();
        window->show();
        ASSERT_TRUE(PumpUntil([&] { return window->playerPanel()->liveWindow()->isValid(); }, 30000))
            << "the live window's GL context";
        failures += !OpenAndSee(second, "after the live window has its GL context", false);
        failures += !OpenAndSee(first, "with a list losing focus right after", true);
        delete window.data();
        Pump(20);
    }
    EXPECT_EQ(failures, 0);
}

} // namespace
} // namespace draftfirstpicture

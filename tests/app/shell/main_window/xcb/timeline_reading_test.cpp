// What a new user reads on the editor's timeline, on a real X server and read back from the screen:
// a set transition shows the overlap it covers and its length, and a press on its edge inside that
// span resizes it, while the marker of a cut without a transition does not resize; a selected
// block's trim handles lie inside its bar, and pressing one there trims; the caption panel's
// Arrange page keeps the margin the Text page keeps from the window's edge. With VANTREL_SCREENSHOTS
// set, each state is also saved there as a picture.

#include "tests/app/shell/main_window/event_loop_waits.h"

#include "app/browser/jn_browser_panel.h"
#include "app/model/jn_app_settings.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/model/jn_track_caption.h"
#include "app/model/jn_transition.h"
#include "app/panels/jn_edit_panel.h"
#include "app/persistence/jn_draft_store.h"
#include "app/persistence/jn_project_xml.h"
#include "app/preview/jn_player_panel.h"
#include "app/shell/jn_main_edit_window.h"
#include "app/shell/jn_startup.h"
#include "app/timeline/jn_timeline_widget.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_track_widget.h"
#include "app/timeline/jn_transition_clip_widget.h"
#include "app/timeline/jn_video_clip_widget.h"
#include "tests/support/media_fixtures.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace timelinereading {
namespace {

using mainwindowtest::Pump;
using mainwindowtest::PumpUntil;

constexpr int64_t kSecond = 1000000;
constexpr int kHangMs = 60000;

// A clip of one dark colour: over it, what the timeline draws in light colours stands out.
QString NavyClip()
{
    return vantrel::test::RequiredMediaFixture({"-f", "lavfi", "-i", "color=c=0x102040:s=320x240:r=30:d=4",
                                                "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                                               QStringLiteral("reading_navy.mp4"));
}

QImage Screen()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32) : QImage();
}

void Save(const QImage& image, const char* name)
{
    const QByteArray folder = qgetenv("VANTREL_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(QFile::decodeName(folder));
    image.save(QFile::decodeName(folder) + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
}

// The colour on the screen at a point of a widget.
QColor At(const QImage& screen, const QWidget* w, QPoint local)
{
    const QPoint g = w->mapToGlobal(local);
    return screen.rect().contains(g) ? QColor(screen.pixel(g)) : QColor();
}

bool Light(const QColor& c)
{
    return c.isValid() && c.lightness() >= 170;
}

// The handles' blue.
bool HandleBlue(const QColor& c)
{
    return c.isValid() && c.blue() >= 180 && c.red() <= 120 && c.blue() - c.red() >= 100;
}

// A gesture with explicit global positions, as a real drag reports them.
void Send(QWidget* w, QEvent::Type type, QPoint local, int dx)
{
    const QPoint to = local + QPoint(dx, 0);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, to, w->mapToGlobal(local) + QPoint(dx, 0), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void DragBy(QWidget* w, QPoint local, int dx)
{
    Send(w, QEvent::MouseButtonPress, local, 0);
    Send(w, QEvent::MouseMove, local, dx / 2);
    Send(w, QEvent::MouseMove, local, dx);
    Send(w, QEvent::MouseButtonRelease, local, dx);
}

class TimelineReadingTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        JNRegisterProjectXml();
        JNRegisterDraftStore();
    }
    void SetUp() override
    {
        const QString navy = NavyClip();
        ASSERT_FALSE(navy.isEmpty());
        setSettingsValue(QStringLiteral("autoSaveInterval"), 600000);
        CJNEngineManager* manager = CJNEngineManager::getInstance();
        main = manager->getMainTimeline(true);
        ASSERT_NE(main, nullptr);
        CJNVideoTrack* track = main->getVideoTrackByIndex(1) ? main->getVideoTrackByIndex(1) : main->appendVideoTrack();
        ASSERT_NE(track, nullptr);
        // Three touching clips: a transition on the first cut, none on the second.
        for (int i = 0; i < 3; ++i)
            ASSERT_NE(track->addClip(navy, i * 4 * kSecond, 0, 4 * kSecond), nullptr) << i;
        CJNVideoTransition* fade = track->setBuiltinTransition(0, QStringLiteral("Fade"));
        ASSERT_NE(fade, nullptr);
        fade->setDuration(kSecond, 1);
        transition = fade;
        CJNVideoTrack* overlay = main->appendVideoTrack();
        ASSERT_NE(overlay, nullptr);
        auto* carrier = qobject_cast<CJNVideoClip*>(overlay->addClip(manager->transparentImagePath(), 0, 0, 3 * kSecond));
        ASSERT_NE(carrier, nullptr);
        carrier->setClipType(2);
        ASSERT_NE(overlay->addCaption(QStringLiteral("Hello"), 0, 3 * kSecond, QString(), false), nullptr);

        CJNAudioTrack* sounds = main->appendAudioTrack();
        ASSERT_NE(sounds, nullptr);
        ASSERT_NE(sounds->addClip(vantrel::test::RequiredMediaFixture(
                                      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "4",
                                       "-ac", "2", "-c:a", "pcm_s16le"},
                                      QStringLiteral("reading_tone.wav")),
                                  0, 0, 3 * kSecond),
                  nullptr);

        JNApplyApplicationColours();
        JNApplyStyleSheet();
        window = new CJNMainEditWindow();
        ASSERT_TRUE(PumpUntil([&] { return window->delayedSetUpDone() && mainwindowtest::ShownAndExposed(window); },
                              kHangMs));
        window->setMinimumSize(0, 0);
        window->showNormal();
        window->move(0, 0);
        window->resize(1600, 900);
        ASSERT_TRUE(PumpUntil([&] { return window->size() == QSize(1600, 900); }, kHangMs));
        window->timelineWidget()->setTotalDuration(main->getDuration());
        window->attachTimeline(main);
        row = window->timelineWidget()->trackListWidget()->mainTrackRow();
        ASSERT_TRUE(PumpUntil([&] { return row && row->clipWidgets().size() == 3; }, kHangMs));
        // Close enough for a one-second transition to be read.
        CJNTimeLineWidget* timeline = window->timelineWidget();
        for (int i = 0; i < 200 && Marker(0) && Marker(0)->width() < 120; ++i) {
            timeline->on_smallSlider_clicked();
            Pump(20);
        }
        Pump(500);
    }
    void TearDown() override
    {
        if (window)
            delete window.data();
        Pump(50);
        setSettingsValue(QStringLiteral("autoSaveInterval"), 15000);
    }

    // The marker of the first cut (with the transition) or of the second (without).
    CJNTransitionClipWidget* Marker(int cut) const
    {
        CJNClipWidget* before = row->clipWidgets().value(cut);
        return before ? qobject_cast<CJNTransitionClipWidget*>(before->nextTransition()) : nullptr;
    }

    CJNTimeline* main = nullptr;
    QPointer<CJNTransition> transition;
    QPointer<CJNMainEditWindow> window;
    QPointer<CJNTrackWidget> row;
};

TEST_F(TimelineReadingTest, ATransitionShowsItsSpanAndLengthAndOnlyASetOneResizesByItsEdges)
{
    CJNTransitionClipWidget* marker = Marker(0);
    CJNTransitionClipWidget* bare = Marker(1);
    ASSERT_NE(marker, nullptr);
    ASSERT_NE(bare, nullptr);
    ASSERT_TRUE(marker->hasEngineTransition());
    ASSERT_FALSE(bare->hasEngineTransition());
    ASSERT_TRUE(marker->isVisible());
    // As wide as its second at the current zoom, centred on the cut.
    const double scale = CJNTimelineWidgetManager::instance()->scale();
    EXPECT_EQ(marker->endTime() - marker->startTime(), 1000);
    EXPECT_NEAR(marker->width() - 2 * CJNClipWidget::HandleWidth, scale * 1000, 1.0);
    ASSERT_GE(marker->width(), 60) << "zoomed too far out for the span to be read";

    const QImage shown = Screen();
    Save(shown, "timeline_transition");
    const int left = CJNClipWidget::HandleWidth;
    const int right = marker->width() - CJNClipWidget::HandleWidth - 1;
    const int middle = marker->height() / 2;
    // Its span is outlined over the clips' dark pictures on both ends...
    EXPECT_TRUE(Light(At(shown, marker, QPoint(left, middle)))) << "left end of the span";
    EXPECT_TRUE(Light(At(shown, marker, QPoint(right, middle)))) << "right end of the span";
    // ...and its length is written inside it, below the icon.
    int lightBelow = 0;
    for (int y = marker->height() - 14; y < marker->height() - 2; ++y)
        for (int x = left + 3; x < right - 2; ++x)
            lightBelow += Light(At(shown, marker, QPoint(x, y))) ? 1 : 0;
    EXPECT_GE(lightBelow, 8) << "no length written in the span";
    // The marker of a cut without a transition shows no span.
    EXPECT_FALSE(Light(At(shown, bare, QPoint(left, middle))));

    // Selected, a set transition is resized symmetrically by its handle inside the span.
    QTest::mouseClick(marker, Qt::LeftButton, {}, QPoint(marker->width() / 2, middle));
    ASSERT_TRUE(PumpUntil([&] { return marker->isSelected(); }, kHangMs));
    Pump(200);
    Save(Screen(), "timeline_transition_selected");
    const int64_t before = transition->getDuration();
    const int step = int(std::ceil(200 * scale)) + 2; // at least 100 ms more on each side
    DragBy(marker, QPoint(marker->width() - CJNClipWidget::HandleWidth - 4, middle), step);
    Pump(200);
    ASSERT_TRUE(transition);
    EXPECT_GT(transition->getDuration(), before + 150 * 1000) << "the handle inside the span did not resize it";
    EXPECT_GT(marker->endTime() - marker->startTime(), 1150);

    // Without a transition at the cut, its marker's edges change nothing.
    Marker(1)->raise();
    const int64_t bareStart = bare->startTime(), bareEnd = bare->endTime();
    DragBy(bare, QPoint(bare->width() - 3, middle), step);
    Pump(100);
    EXPECT_EQ(bare->startTime(), bareStart);
    EXPECT_EQ(bare->endTime(), bareEnd);
}

// Either clip beside a set transition selected: the transition's span and length stay in sight, and
// the selected clip's handle at that cut shows and still trims.
TEST_F(TimelineReadingTest, ATransitionStaysInSightBesideASelectedNeighbour)
{
    const struct
    {
        const char* name;
        int block;
        bool leftHandle; // the selected clip's handle at the cut
    } cases[] = {{"clip before the cut", 0, false}, {"clip after the cut", 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CJNClipWidget* block = row->clipWidgets().value(c.block);
        ASSERT_NE(block, nullptr);
        QTest::mouseClick(block, Qt::LeftButton, {}, QPoint(block->width() / 2 + (c.leftHandle ? 30 : -30), 20));
        ASSERT_TRUE(PumpUntil([&] { return block->isSelected(); }, kHangMs));
        Pump(300);
        CJNTransitionClipWidget* marker = Marker(0);
        ASSERT_NE(marker, nullptr);
        const QImage shown = Screen();
        Save(shown, c.leftHandle ? "timeline_transition_next_selected" : "timeline_transition_prev_selected");
        EXPECT_TRUE(marker->isVisible()) << "the transition was hidden";
        const int left = CJNClipWidget::HandleWidth;
        const int right = marker->width() - CJNClipWidget::HandleWidth - 1;
        const int middle = marker->height() / 2;
        EXPECT_TRUE(Light(At(shown, marker, QPoint(left, middle)))) << "left end of the span";
        EXPECT_TRUE(Light(At(shown, marker, QPoint(right, middle)))) << "right end of the span";
        int lightBelow = 0;
        for (int y = marker->height() - 14; y < marker->height() - 2; ++y)
            for (int x = left + 3; x < right - 2; ++x)
                lightBelow += Light(At(shown, marker, QPoint(x, y))) ? 1 : 0;
        EXPECT_GE(lightBelow, 8) << "no length written in the span";
        // The selected clip's handle at the cut shows through the span...
        const QRect handle = c.leftHandle ? block->leftHandleRect() : block->rightHandleRect();
        const int y = block->height() / 5;
        EXPECT_TRUE(HandleBlue(At(shown, block, QPoint(handle.center().x(), y)))) << "handle at the cut covered";
        // ...and a press on it trims the clip, not the transition.
        const int64_t transitionBefore = transition->getDuration();
        const int64_t endBefore = block->endTime();
        const int64_t startBefore = block->startTime();
        const double scale = CJNTimelineWidgetManager::instance()->scale();
        const int dx = (c.leftHandle ? 1 : -1) * (int(std::ceil(300 * scale)) + 2);
        DragBy(block, QPoint(handle.center().x(), block->height() / 2), dx);
        Pump(300);
        ASSERT_TRUE(transition);
        EXPECT_EQ(transition->getDuration(), transitionBefore);
        CJNClip* clip = row->clipWidgets().value(c.block) ? row->clipWidgets().value(c.block)->clip() : nullptr;
        ASSERT_NE(clip, nullptr);
        CJNClipWidget* after = row->clipWidgets().value(c.block);
        EXPECT_LT(after->endTime() - after->startTime(), endBefore - startBefore - 200) << "the handle did not trim";
    }
}

TEST_F(TimelineReadingTest, ASelectedClipsTrimHandlesLieInsideItsBarAndTrimFromThere)
{
    CJNClipWidget* block = row->clipWidgets().value(1);
    ASSERT_NE(block, nullptr);
    QTest::mouseClick(block, Qt::LeftButton, {}, QPoint(block->width() / 2, 20));
    ASSERT_TRUE(PumpUntil([&] { return block->isSelected(); }, kHangMs));
    Pump(300);
    const QImage shown = Screen();
    Save(shown, "timeline_selected_clip");
    const int h = CJNClipWidget::HandleWidth;
    const int middle = block->height() / 2;
    const int w = block->width();
    // The handles show inside the clip's bar, none outside it.
    // Read above the grip drawn in each handle's middle.
    const int y = block->height() / 5;
    EXPECT_TRUE(HandleBlue(At(shown, block, QPoint(h + 3, y)))) << "left handle inside the bar";
    EXPECT_TRUE(HandleBlue(At(shown, block, QPoint(w - h - 4, y)))) << "right handle inside the bar";
    EXPECT_FALSE(HandleBlue(At(shown, block, QPoint(h / 2, y)))) << "left handle outside the bar";
    EXPECT_FALSE(HandleBlue(At(shown, block, QPoint(w - h / 2, y)))) << "right handle outside the bar";
    EXPECT_TRUE(block->rect().adjusted(h, 0, -h, 0).contains(block->leftHandleRect()));
    EXPECT_TRUE(block->rect().adjusted(h, 0, -h, 0).contains(block->rightHandleRect()));

    // A press on the handle drawn inside the bar trims the clip's start.
    CJNClip* clip = block->clip();
    ASSERT_NE(clip, nullptr);
    const int64_t trimIn = clip->getTrimIn();
    const double scale = CJNTimelineWidgetManager::instance()->scale();
    DragBy(block, QPoint(h + h / 2, middle), int(std::ceil(500 * scale)) + 2);
    Pump(200);
    clip = row->clipWidgets().value(1) ? row->clipWidgets().value(1)->clip() : nullptr;
    ASSERT_NE(clip, nullptr);
    EXPECT_GE(clip->getTrimIn(), trimIn + 400 * 1000) << "the handle inside the bar did not trim";
}

TEST_F(TimelineReadingTest, TheCaptionPanelsArrangePageKeepsTheTextPagesMarginFromTheEdge)
{
    CJNTrackListWidget* list = window->timelineWidget()->trackListWidget();
    CJNClipWidget* caption = nullptr;
    ASSERT_TRUE(PumpUntil(
        [&] {
            for (CJNClipWidget* b : list->findChildren<CJNClipWidget*>())
                if (b->trackType() == JNBlockFamily_Effect && b->isVisible())
                    caption = b;
            return caption != nullptr;
        },
        kHangMs));
    QTest::mouseClick(caption, Qt::LeftButton, {}, QPoint(caption->width() / 2, caption->height() / 2));
    QWidget* panel = window->editPanel();
    QWidget* textPage = panel->findChild<QWidget*>(QStringLiteral("pageEdit_Text"));
    QWidget* arrangePage = panel->findChild<QWidget*>(QStringLiteral("pageEdit_Arrange"));
    auto* arrangeTab = panel->findChild<QPushButton*>(QStringLiteral("btn_Arrange"));
    ASSERT_NE(textPage, nullptr);
    ASSERT_NE(arrangePage, nullptr);
    ASSERT_NE(arrangeTab, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return textPage->isVisible(); }, kHangMs));
    // What the Text page keeps between its contents and the window's right edge.
    const int textMargin = textPage->layout()->contentsMargins().right();
    ASSERT_GT(textMargin, 0);
    arrangeTab->click();
    ASSERT_TRUE(PumpUntil([&] { return arrangePage->isVisible(); }, kHangMs));
    Pump(200);
    Save(Screen(), "caption_arrange");
    EXPECT_GE(arrangePage->layout()->contentsMargins().right(), textMargin);
    const int windowRight = window->mapToGlobal(QPoint(window->width(), 0)).x();
    for (QWidget* child : arrangePage->findChildren<QWidget*>()) {
        if (!child->isVisible())
            continue;
        const int childRight = child->mapToGlobal(QPoint(child->width(), 0)).x();
        EXPECT_LE(childRight, windowRight - textMargin) << child->objectName().toStdString();
        // Its words are read whole.
        if (auto* label = qobject_cast<QLabel*>(child)) {
            const QRect needed = label->fontMetrics().boundingRect(
                QRect(0, 0, label->width(), 1000), label->wordWrap() ? int(Qt::TextWordWrap) : 0, label->text());
            EXPECT_LE(needed.width(), label->width()) << label->text().toStdString();
            EXPECT_LE(needed.height(), label->height()) << label->text().toStdString();
        }
    }
}


// As a user has it: the window as large as the screen, one kind of block selected after another.
TEST_F(TimelineReadingTest, ThePlayersWidthAndTheBrowsersBottomStayWhateverPanelShows)
{
    window->resize(1920, 1080);
    ASSERT_TRUE(PumpUntil([&] { return window->size() == QSize(1920, 1080); }, kHangMs));
    Pump(500);
    QWidget* browser = window->browserPanel();
    QWidget* player = window->playerPanel();
    CJNTrackListWidget* list = window->timelineWidget()->trackListWidget();
    const auto blockOf = [&](int family, int index) -> CJNClipWidget* {
        QList<CJNClipWidget*> found;
        for (CJNClipWidget* b : list->findChildren<CJNClipWidget*>())
            if (b->trackType() == family && b->isVisible())
                found.append(b);
        std::sort(found.begin(), found.end(), [](CJNClipWidget* a, CJNClipWidget* b) { return a->x() < b->x(); });
        return found.value(index);
    };
    struct SStep
    {
        const char* name;
        int family;
        int index;
    };
    const SStep steps[] = {{"nothing", -1, 0}, {"clip", JNBlockFamily_Video, 0}, {"caption", JNBlockFamily_Effect, 0},
                           {"sound", JNBlockFamily_Audio, 0}};
    int playerWidth = -1, browserBottom = -1, browserRight = -1;
    for (const SStep& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.family >= 0) {
            CJNClipWidget* block = blockOf(step.family, step.index);
            ASSERT_NE(block, nullptr);
            QTest::mouseClick(block, Qt::LeftButton, {}, QPoint(block->width() / 2, block->height() / 2));
            ASSERT_TRUE(PumpUntil([&] { return block->isSelected(); }, kHangMs));
        }
        Pump(400);
        Save(Screen(), (std::string("layout_") + step.name).c_str());
        const QRect b = browser->geometry();
        if (playerWidth < 0) {
            playerWidth = player->width();
            browserBottom = browser->mapToGlobal(QPoint(0, b.height())).y();
            browserRight = browser->mapToGlobal(QPoint(b.width(), 0)).x();
        }
        EXPECT_EQ(player->width(), playerWidth);
        EXPECT_EQ(browser->mapToGlobal(QPoint(0, browser->height())).y(), browserBottom);
        EXPECT_EQ(browser->mapToGlobal(QPoint(browser->width(), 0)).x(), browserRight);
    }
}

} // namespace
} // namespace timelinereading

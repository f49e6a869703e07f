// A speed change made on the clip's speed page in the main edit window: the recognised speech captions,
// timed for the clip's old speed, leave the timeline with it in the one "speed change" step, and undo
// brings them back together with the old speed.

#include "tests/app/shell/main_window/event_loop_waits.h"

#include "app/model/jn_app_settings.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/model/jn_track_caption.h"
#include "app/panels/jn_base_speed_panel.h"
#include "app/panels/jn_clip_edit_panel.h"
#include "app/panels/jn_edit_panel.h"
#include "app/panels/jn_speed_edit_panel.h"
#include "app/persistence/jn_draft_store.h"
#include "app/persistence/jn_project_xml.h"
#include "app/shell/jn_main_edit_window.h"
#include "app/timeline/jn_timeline_widget.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_track_list_widget.h"
#include "tests/support/media_fixtures.h"

#include <QMouseEvent>
#include <QPointer>
#include <QToolButton>

#include <gtest/gtest.h>

using mainwindowtest::Pump;
using mainwindowtest::PumpUntil;

namespace {

constexpr int64_t kSpeedSecond = 1000000;

QString SpeedClip()
{
    return vantrel::test::RequiredMediaFixture({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=4", "-c:v",
                                                "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                                               QStringLiteral("speed_captions_clip.mp4"));
}

class SpeedCaptionsWindowTest : public ::testing::Test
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
        window = new CJNMainEditWindow();
        Pump(250);
        manager = CJNEngineManager::getInstance();
        CJNTimeline* main = manager->getMainTimeline(true);
        ASSERT_NE(main, nullptr);
        const QString path = SpeedClip();
        ASSERT_FALSE(path.isEmpty());
        CJNVideoTrack* track =
            main->getVideoTrackByIndex(1) ? main->getVideoTrackByIndex(1) : main->appendVideoTrack();
        CJNClip* clip = track->addClip(path, 0, 0, 4 * kSpeedSecond);
        ASSERT_NE(clip, nullptr);
        // What a recognition leaves: a marked track of placeholder clips, each under its caption.
        CJNVideoTrack* captions = main->appendVideoTrack();
        ASSERT_NE(captions, nullptr);
        captions->setAttachment(QStringLiteral("identiftyCaption"), QStringLiteral("true"));
        for (int64_t start : {kSpeedSecond / 2, 2 * kSpeedSecond}) {
            auto* carrier = qobject_cast<CJNVideoClip*>(
                captions->addClip(manager->transparentImagePath(), start, 0, kSpeedSecond));
            ASSERT_NE(carrier, nullptr);
            carrier->setClipType(4);
            carrier->setAttachment(QStringLiteral("attachedClipId"), clip->getUniqueId().toString());
            CJNTrackCaption* caption =
                captions->addModularCaption(QStringLiteral("said"), start, kSpeedSecond);
            ASSERT_NE(caption, nullptr);
            caption->setVoiceIdentified(true);
            caption->setAttachment(QStringLiteral("identify"), QStringLiteral("true"));
        }
        window->attachTimeline(main);
        window->resize(1600, 1000);
        window->show();
        manager->saveCurrentOperation(QStringLiteral("start"));
        Pump(100);
    }
    void TearDown() override
    {
        if (window)
            delete window.data();
        Pump(50);
        setSettingsValue(QStringLiteral("autoSaveInterval"), 15000);
    }

    // The captions on tracks marked as recognised, over the main timeline as it is now (undo makes
    // the wrappers anew).
    int RecognisedCaptions(int* tracks) const
    {
        CJNTimeline* main = manager->getMainTimeline(true);
        int captions = 0;
        *tracks = 0;
        for (uint32_t i = 0; main && i < uint32_t(main->videoTrackCount()); ++i) {
            CJNVideoTrack* track = main->getVideoTrackByIndex(i);
            if (!track || track->getAttachment(QStringLiteral("identiftyCaption")).isEmpty())
                continue;
            ++*tracks;
            captions += track->getCaptions().size();
        }
        return captions;
    }
    CJNClip* MainClip() const
    {
        CJNTimeline* main = manager->getMainTimeline(true);
        CJNVideoTrack* track = main ? main->getVideoTrackByIndex(1) : nullptr;
        return track ? track->getClipByIndex(0) : nullptr;
    }

    QPointer<CJNMainEditWindow> window;
    CJNEngineManager* manager = nullptr;
};

TEST_F(SpeedCaptionsWindowTest, ASpeedChangeTakesTheRecognisedCaptionsInItsStep)
{
    int tracks = 0;
    ASSERT_EQ(RecognisedCaptions(&tracks), 2);
    ASSERT_EQ(tracks, 1);
    const int rowsBefore = window->timelineWidget()->trackListWidget()->count();

    // The main clip chosen as a click in the player chooses it, then its speed page.
    window->timelineWidget()->onClickedClipByout(1, 0);
    ASSERT_TRUE(
        PumpUntil([] { return CJNTimelineWidgetManager::instance()->selectedClipWidget() != nullptr; }));
    CJNClipEditPanel* page = window->editPanel()->clipPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(PumpUntil([page] { return page->isVisible(); }));
    page->tabButton(2)->click();
    CJNSpeedEditPanel* speed = page->speedPanel();
    ASSERT_TRUE(PumpUntil([speed, this] { return speed->clip() && speed->clip() == MainClip(); }));
    auto* base = speed->findChild<CJNBaseSpeedPanel*>();
    ASSERT_NE(base, nullptr);

    const int32_t steps = manager->undoCount();
    emit base->signalSpeedChange(2.0, true); // what the page's slider, boxes and switch report
    Pump(50);
    ASSERT_NE(MainClip(), nullptr);
    EXPECT_FLOAT_EQ(MainClip()->getSpeed(), 2.0f);
    EXPECT_EQ(RecognisedCaptions(&tracks), 0);
    EXPECT_EQ(tracks, 0) << "the recognised captions' track is gone";
    EXPECT_EQ(window->timelineWidget()->trackListWidget()->count(), rowsBefore - 1) << "and its row";
    EXPECT_EQ(manager->undoCount(), steps + 1) << "in the speed change's own step";

    EXPECT_FALSE(manager->undo().isEmpty());
    Pump(50);
    EXPECT_EQ(RecognisedCaptions(&tracks), 2);
    EXPECT_EQ(tracks, 1);
    ASSERT_NE(MainClip(), nullptr);
    EXPECT_FLOAT_EQ(MainClip()->getSpeed(), 1.0f);
}

// A draft saved with recognised captions and opened in a new window: the timeline holds them as its
// recognised captions, as the edit panels do, so a later recognition's list still names them.
TEST_F(SpeedCaptionsWindowTest, AnOpenedDraftsRecognisedCaptionsAreTheTimelinesToo)
{
    const QPoint inside = window->timelineWidget()->mapToGlobal(QPoint(5, 5));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(inside), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    window->on_globalMousePressed(&press);
    window->autoSaveDraft();
    const QString draft = manager->projectId;
    ASSERT_FALSE(draft.isEmpty());
    delete window.data();
    Pump(50);
    window = new CJNMainEditWindow();
    window->resize(1600, 1000);
    window->show();
    ASSERT_TRUE(PumpUntil([this] { return window->delayedSetUpDone(); }, 60000));
    manager = CJNEngineManager::getInstance();
    ASSERT_TRUE(window->openDraft(QStringLiteral("said"), draft));
    Pump(100);
    const QList<QPointer<CJNTrackCaption>>& held = window->timelineWidget()->identifiedCaptions();
    ASSERT_EQ(held.size(), 2);
    for (const QPointer<CJNTrackCaption>& caption : held) {
        ASSERT_FALSE(caption.isNull());
        EXPECT_TRUE(caption->isVoiceIdentified());
        EXPECT_EQ(caption->getText(), QStringLiteral("said"));
    }
}

} // namespace

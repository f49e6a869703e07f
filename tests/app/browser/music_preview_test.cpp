// The music preview strip: the time texts, and play, pause, seek and the end on its own preview
// timeline, a seek keeping whether it plays.

#include "tests/app/browser/browser_test_support.h"

#include "app/browser/jn_music_preview_panel.h"
#include "app/widgets/common/jn_prograss_slider.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

using namespace browsertest;

[[maybe_unused]] const bool kEnvironment = (vantrel::test::RegisterManagerEnvironment(), true);

TEST(FormatMicrosecondsHMS, HoursMinutesSeconds)
{
    const struct
    {
        int64_t time;
        const char* text;
    } cases[] = {{-1, "00:00:00"},
                 {0, "00:00:00"},
                 {59999999, "00:00:59"},
                 {60000000, "00:01:00"},
                 {3723000000, "01:02:03"},
                 {360000000000, "100:00:00"}};
    for (const auto& c : cases)
        EXPECT_EQ(formatMicrosecondsHMS(c.time), QString::fromLatin1(c.text)) << c.time;
}

class MusicPreviewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureShellResources();
        panel = std::make_unique<CJNMusicPreviewPanel>();
        panel->resize(461, 72);
        panel->show();
        item.type = JNItemType_Audio;
        item.filePath = Tone();
        item.title = QStringLiteral("A tone");
        item.artist = QStringLiteral("Tester");
        item.duration = 1000000;
    }
    void TearDown() override
    {
        CJNEngineManager::getInstance()->stop();
        panel.reset();
    }
    std::unique_ptr<CJNMusicPreviewPanel> panel;
    SJNAssetItemInfo item;
};

// A click plays the item from the start on the strip's own timeline; the same item again pauses
// and plays; the time texts follow the notifications; the end leaves the next play at 0.
TEST_F(MusicPreviewTest, PlayPauseAndEnd)
{
    panel->previewItem(&item);
    ASSERT_NE(panel->previewTimeline(), nullptr);
    EXPECT_NE(panel->previewTimeline(), CJNEngineManager::getInstance()->getMainTimeline(true));
    EXPECT_TRUE(panel->isPlaying());
    EXPECT_EQ(panel->duration(), 1500000) << "the file's whole length, by the pages' rule";
    EXPECT_EQ(panel->durationText(), "00:00:01");
    EXPECT_EQ(panel->titleText(), "A tone.wav - Tester");
    panel->previewItem(&item);
    EXPECT_FALSE(panel->isPlaying()) << "the same item again pauses";
    panel->previewItem(&item);
    EXPECT_TRUE(panel->isPlaying());

    panel->setCurrentTime(700000);
    EXPECT_EQ(panel->position(), 700000);
    EXPECT_EQ(panel->slider()->value(), 700);
    panel->playbackStoped();
    EXPECT_FALSE(panel->isPlaying());
    EXPECT_EQ(panel->position(), 0) << "the next play starts from the beginning";
    EXPECT_EQ(panel->currentTimeText(), "00:00:01");
    EXPECT_EQ(panel->slider()->value(), 1500);

    panel->on_btn_close_clicked();
    EXPECT_EQ(panel->maximumHeight(), 0) << "collapsed";
    EXPECT_TRUE(panel->currentPath().isEmpty());
    EXPECT_EQ(panel->durationText(), "00:00:00");
}

// A seek keeps the play state: a playing strip plays on from the new place, a paused one stays
// paused there.
TEST_F(MusicPreviewTest, SeekKeepsThePlayState)
{
    panel->previewItem(&item);
    ASSERT_TRUE(panel->isPlaying());
    emit panel->slider()->sliderValueChanged(600000);
    EXPECT_TRUE(panel->isPlaying());
    EXPECT_EQ(panel->position(), 600000);
    panel->playButton()->click();
    ASSERT_FALSE(panel->isPlaying());
    emit panel->slider()->sliderValueChanged(300000);
    EXPECT_FALSE(panel->isPlaying());
    EXPECT_EQ(panel->position(), 300000);
    // While the slider is held the notifications leave it alone; the next play click lets go.
    emit panel->slider()->sliderPressed();
    panel->setCurrentTime(900000);
    EXPECT_EQ(panel->position(), 300000);
    panel->playButton()->click();
    EXPECT_TRUE(panel->isPlaying());
    panel->setCurrentTime(900000);
    EXPECT_EQ(panel->position(), 900000);
}

} // namespace

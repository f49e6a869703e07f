// What a user reads is words, never an identifier or a stand-in file's name: every text of the edit
// window's panels (labels, buttons, boxes, tips), a new caption's text, and the block of a clip whose
// file is missing, which is named after that file.

#include "tests/app/shell/main_window/event_loop_waits.h"

#include "app/browser/jn_browser_panel.h"
#include "app/browser/jn_page_caption.h"
#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/persistence/jn_draft_store.h"
#include "app/persistence/jn_project_xml.h"
#include "app/shell/jn_main_edit_window.h"
#include "app/shell/jn_startup.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_timeline_widget.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_track_widget.h"
#include "app/widgets/lists/jn_icon_item.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QToolButton>

#include <gtest/gtest.h>

using mainwindowtest::Pump;
using mainwindowtest::PumpUntil;

// Named: the folder's tests are compiled together.
namespace userwords {
namespace {

// An identifier or a file name where words belong: one token written in camel case ("defaultCaption"),
// with an underscore ("default_missingVideo.mp4"), or naming a stand-in file.
bool LooksLikeAnIdentifier(const QString& text)
{
    // A text with a space inside passes as words at once, whatever else it contains; trimming
    // first keeps a padded single token from passing that way.
    const QString t = text.trimmed();
    if (t.isEmpty() || t.contains(QLatin1Char(' ')))
        return false;
    // Lower-case letters first, then a capital, then only letters and digits: "btnSelect" matches,
    // "Export" fails on its first letter and "holiday.mp4" has no capital. Being static, the
    // pattern is built once for the many texts checked.
    static const QRegularExpression camel(QStringLiteral("^[a-z]+[A-Z][A-Za-z0-9]*$"));
    // The last two tests catch what the pattern misses: the dot keeps "default_missingVideo.mp4"
    // from matching as camel case, but its underscore gives it away. Any single token starting
    // with "default" counts too, even the bare word.
    return camel.match(t).hasMatch() || t.contains(QLatin1Char('_')) || t.startsWith(QLatin1String("default"));
}

// Guards the helper itself: if it stopped flagging anything, the panel test below would pass
// without checking anything.
TEST(UserWords, TheTestTellsWordsFromIdentifiers)
{
    const struct
    {
        const char* text;
        bool identifier;
    } cases[] = {
        {"defaultCaption", true},     {"default_missingVideo.mp4", true}, {"btnSelect", true},
        {"Enter text", false},        {"Export", false},                  {"holiday.mp4", false},
        {"00:00:30", false},          {"", false},                        {"Start identify", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LooksLikeAnIdentifier(QLatin1String(c.text)), c.identifier) << c.text;
}

// Each test gets its own styled main edit window, used only once its delayed set-up has finished.
class UserWordsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        JNRegisterProjectXml();
        JNRegisterDraftStore();
    }
    void SetUp() override
    {
        JNApplyApplicationColours();
        JNApplyStyleSheet();
        window = new CJNMainEditWindow();
        // If this wait fails, the test body is skipped but TearDown still runs and deletes the
        // window.
        ASSERT_TRUE(PumpUntil([&] { return window->delayedSetUpDone(); }, 60000));
    }
    void TearDown() override
    {
        if (window)
            delete window.data();
        Pump(50);
    }
    // Turns null by itself when the window is destroyed, so TearDown cannot delete it twice.
    QPointer<CJNMainEditWindow> window;
};

TEST_F(UserWordsTest, PanelsAndANewCaptionReadAsWords)
{
    // Every tab once, so that every page is made and read.
    const QList<QToolButton*> tabs =
        window->browserPanel()->findChildren<QToolButton*>(QStringLiteral("browserPanelToolButton"));
    // The expected number of tabs is fixed here, so adding or removing one means changing it.
    ASSERT_EQ(tabs.size(), 8);
    for (QToolButton* tab : tabs) {
        tab->click();
        Pump(20);
    }
    CJNPageCaption* captions = window->browserPanel()->pageCaption();
    ASSERT_NE(captions, nullptr);
    // Called before the default tile is asked for, which the next check needs to exist.
    captions->ensureLoaded();
    ASSERT_NE(captions->defaultTile(), nullptr);
    EXPECT_FALSE(LooksLikeAnIdentifier(captions->defaultTile()->item().name))
        << "a new caption's text: " << captions->defaultTile()->item().name.toStdString();

    // Offending texts are gathered instead of failing at the first, so one run names them all,
    // each with its kind and the widget's object name.
    QStringList found;
    const auto check = [&](QWidget* widget, const QString& kind, const QString& text) {
        if (LooksLikeAnIdentifier(text))
            found << QStringLiteral("%1 %2 \"%3\"").arg(kind, widget->objectName(), text);
    };
    // The search is recursive and takes hidden widgets too, so pages behind the current tab are
    // read as well.
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        check(widget, QStringLiteral("tip of"), widget->toolTip());
        if (auto* label = qobject_cast<QLabel*>(widget))
            check(widget, QStringLiteral("label"), label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            check(widget, QStringLiteral("button"), button->text());
        // A field has two texts to read: its content and the hint shown while it is empty.
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            check(widget, QStringLiteral("field"), edit->text());
            check(widget, QStringLiteral("hint of"), edit->placeholderText());
        }
        // Choices are items of the box, not child widgets, so the search above does not reach them
        // and they are read by index.
        if (auto* box = qobject_cast<QComboBox*>(widget))
            for (int i = 0; i < box->count(); ++i)
                check(widget, QStringLiteral("choice of"), box->itemText(i));
    }
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

TEST_F(UserWordsTest, AMissingClipIsNamedAfterTheFileThatIsMissing)
{
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    CJNTimeline* main = manager->getMainTimeline(true);
    ASSERT_NE(main, nullptr);
    CJNVideoTrack* track = main->getVideoTrackByIndex(1) ? main->getVideoTrackByIndex(1) : main->appendVideoTrack();
    CJNVideoTrack* above = main->appendVideoTrack();
    CJNAudioTrack* below = main->appendAudioTrack();
    const struct
    {
        CJNTrack* track;
        QString standIn;
        const char* missing;
    } cases[] = {
        {track, manager->missingVideoPath(), "/gone/holiday.mp4"},
        {above, manager->missingImagePath(), "/gone/beach.jpg"},
        {below, manager->missingAudioPath(), "/gone/song.mp3"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.standIn.isEmpty());
        CJNClip* clip = qobject_cast<CJNAudioTrack*>(c.track) ? c.track->addClipAt(c.standIn, 0)
                                                                : c.track->addClip(c.standIn, 0, 0, 2000000);
        ASSERT_NE(clip, nullptr) << c.missing;
        clip->setAttachment(QStringLiteral("oriPath"), QLatin1String(c.missing));
    }
    window->attachTimeline(main);
    CJNTrackListWidget* list = window->timelineWidget()->trackListWidget();
    // Five rows are the three tracks filled above plus the first and last rows, which the loop
    // below leaves out.
    ASSERT_TRUE(PumpUntil([&] { return list->count() == 5; }, 20000));
    QStringList names;
    for (int i = 1; i < list->count() - 1; ++i)
        for (CJNClipWidget* block : list->trackRowAt(i)->clipWidgets())
            names << block->displayName();
    // Sorted so that the order of the rows does not matter; comparing whole lists still fails on a
    // missing or extra block.
    names.sort();
    EXPECT_EQ(names, (QStringList{"beach.jpg", "holiday.mp4", "song.mp3"}));
}

} // namespace
} // namespace userwords

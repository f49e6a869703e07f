// The local audio page: sounds, and the sound of videos, become tiles of kind audio behind the import
// tile; a file without sound or one the engine cannot read is refused with a message; the add button
// reaches the browser; the draft's audio list comes back.

#include "tests/app/browser/browser_test_support.h"

#include "app/browser/jn_browser_panel.h"
#include "app/browser/jn_page_audio_library.h"
#include "engine/media/readers/nv_av_file_info.h"

#include <QFileInfo>
#include <QStackedWidget>
#include <QToolButton>

using namespace browsertest;

namespace {

// Drives the audio page inside a real browser panel, so that adds are observed where they leave
// the panel, at signalAddItem. The fixture gives each test a new, visible panel and borrows its
// page. The tests import files or switch views, then compare tiles, paths, the stored folder and
// the messages shown. The constant below exists for its initializer: the comma expression
// registers the environment during static initialization, before any test runs, and yields true.
[[maybe_unused]] const bool kEnvironment = (vantrel::test::RegisterManagerEnvironment(), true);

class LocalAudioPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureShellResources();
        // Settings outlive a panel, so a folder stored by an earlier test would otherwise still be
        // here.
        QSettings().remove(QStringLiteral("AudioLastPath"));
        browser = std::make_unique<CJNBrowserPanel>();
        browser->resize(700, 500);
        browser->show();
        page = browser->pageAudio();
    }
    void TearDown() override
    {
        // Messages are closed while the page still exists; the reset then destroys the panel the
        // page came from.
        CloseMessages(page);
        browser.reset();
    }
    std::unique_ptr<CJNBrowserPanel> browser;
    CJNPageAudio* page = nullptr;
};

} // namespace

TEST_F(LocalAudioPageTest, SoundsBecomeAudioTiles)
{
    const QString tone = Tone();
    const QString withSound =
        Clip(QStringLiteral("320x180"), QStringLiteral("2"), QStringLiteral("browser_2s_sound.mp4"), true);
    const QString silent = Clip(QStringLiteral("320x180"), QStringLiteral("1"), QStringLiteral("browser_good.mp4"));
    BrokenFiles broken;
    const QString picture = Picture();

    // The result counts tiles added, not files chosen: five go in, and only the tone and the clip
    // with sound stay.
    EXPECT_EQ(page->importChosenFiles({tone, silent, withSound, broken.corrupt, picture}), 2);
    ASSERT_EQ(page->mediaTileCount(), 2);
    // The import tile takes row 0 of the list, while mediaTile(0) is already the first sound.
    EXPECT_EQ(page->listWidget()->itemWidget(page->listWidget()->item(0)), page->importTile());
    EXPECT_EQ(page->assetPaths(), (QStringList{tone, withSound}));
    for (int i = 0; i < 2; ++i) {
        CJNIconItem* tile = page->mediaTile(i);
        EXPECT_EQ(tile->itemType(), JNItemType_Audio);
        SNvAVFileInfo info{};
        ASSERT_TRUE(CJNEngineManager::getInstance()->streamingContext()->GetAVFileInfo(tile->item().filePath, &info,
                                                                                       0, nullptr));
        // The engine's length is cut to whole frames of 1/30 s, so 999999 becomes 966666 (29
        // frames); comparing with the raw length could fail.
        EXPECT_EQ(tile->item().duration, mediaDurationInWholeFrames(info.duration)) << "the import's rule";
        EXPECT_GT(tile->item().duration, 0);
        EXPECT_EQ(tile->item().title, QFileInfo(tile->item().filePath).baseName());
    }
    EXPECT_EQ(page->mediaTile(0)->durationText(), QStringLiteral("00:00:01"));
    // The folder is that of the last file added, although two refused files were chosen after it.
    EXPECT_EQ(QSettings().value(QStringLiteral("AudioLastPath")).toString(), QFileInfo(withSound).absolutePath());
    const QList<Shown> shown = ShownMessages(page);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].title, QStringLiteral("These files cannot be read"));
    // Refused files are listed in the order chosen, by name without folder, one per line.
    EXPECT_EQ(shown[0].message, QStringLiteral("browser_good.mp4\ncorrupt.mp4\nbrowser_picture.png"));

    QList<SJNAssetItemInfo> added;
    // The signal carries a pointer, so the record is copied during the call and can be checked
    // afterwards.
    QObject::connect(browser.get(), &CJNBrowserPanel::signalAddItem,
                     [&](const SJNAssetItemInfo* item) { added << *item; });
    page->mediaTile(1)->addButton()->click();
    ASSERT_EQ(added.size(), 1);
    EXPECT_EQ(added[0].filePath, withSound);
    EXPECT_EQ(added[0].type, JNItemType_Audio);
}

TEST_F(LocalAudioPageTest, TheDraftsListComesBack)
{
    const QString tone = Tone();
    BrokenFiles broken;
    // Unlike a user's import, this path drops the unreadable file without a message; the repeated
    // tone gives one tile.
    page->importFiles({broken.truncated, tone, tone});
    EXPECT_EQ(page->assetPaths(), QStringList{tone});
    EXPECT_TRUE(ShownMessages(page).isEmpty());
}

// The three views of the page: each library is built on its first visit, once, with its own query
// (music: category 2, sounds: category 1) and its adds leave through the page; the stand-alone import
// tile hides over a library and comes back with the local list.
TEST_F(LocalAudioPageTest, EachLibraryIsBuiltOnceWithItsQuery)
{
    // With no sounds the list has no rows at all: the import tile stands outside it.
    ASSERT_EQ(page->listWidget()->count(), 0);
    EXPECT_EQ(page->viewStack()->currentWidget(), page->listWidget());
    EXPECT_FALSE(page->importTile()->isHidden());
    EXPECT_EQ(page->musicLibrary(), nullptr);
    EXPECT_EQ(page->soundLibrary(), nullptr);

    // Button and category numbers do not match: button 0 asks for category 2, button 1 for
    // category 1.
    const struct
    {
        int button;
        int category;
    } views[] = {{0, 2}, {1, 1}};
    for (const auto& v : views) {
        SCOPED_TRACE(v.button);
        page->viewButton(v.button)->click();
        CJNPageAudioLibrary* library = v.button == 0 ? page->musicLibrary() : page->soundLibrary();
        ASSERT_NE(library, nullptr);
        EXPECT_EQ(page->viewStack()->currentWidget(), library);
        EXPECT_EQ(library->query().type, 200);
        EXPECT_EQ(library->query().category, v.category);
        EXPECT_EQ(library->query().kind, -1);
        EXPECT_TRUE(page->importTile()->isHidden()) << "the import tile does not float over a library";
    }
    CJNPageAudioLibrary* music = page->musicLibrary();
    page->viewButton(0)->click();
    EXPECT_EQ(page->musicLibrary(), music) << "built once";
    // The local list and two libraries make three; a library built again and added on the second
    // visit would make four.
    EXPECT_EQ(page->viewStack()->count(), 3);

    QList<QString> added;
    QObject::connect(browser.get(), &CJNBrowserPanel::signalAddItem,
                     [&](const SJNAssetItemInfo* item) { added << item->id; });
    SJNAssetItemInfo song;
    song.type = JNItemType_Audio;
    song.id = QStringLiteral("m1");
    // Emitting the library's signal by hand tests the route to the panel without needing any
    // library content.
    emit music->signalAssetAdd(&song);
    EXPECT_EQ(added, QList<QString>{QStringLiteral("m1")});

    page->viewButton(2)->click();
    EXPECT_EQ(page->viewStack()->currentWidget(), page->listWidget());
    EXPECT_FALSE(page->importTile()->isHidden());
}

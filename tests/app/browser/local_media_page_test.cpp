// The local media page: files imported through its import path become tiles of the right kind,
// length and text, behind the import tile; files the engine cannot read are refused, named to the
// user in one message per import, and leave the page, the draft's media list and the setting as they
// were; desktop drops, the draft's media list, the add button and clicks, deleting, replacing a file
// and the timeline's marks.

#include "tests/app/browser/browser_test_support.h"
#include "tests/support/test_environment.h"

#include "app/browser/jn_browser_panel.h"
#include "app/model/jn_clip.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"

#include "engine/media/readers/nv_av_file_info.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>

using namespace browsertest;

namespace {

[[maybe_unused]] const bool kEnvironment = (vantrel::test::RegisterManagerEnvironment(), true);

// The length the engine gives a file.
int64_t ProbedDuration(const QString& path)
{
    SNvAVFileInfo info{};
    CNvStreamingContext* context = CJNEngineManager::getInstance()->streamingContext();
    return context && context->GetAVFileInfo(path, &info, 0, nullptr) ? info.duration : -1;
}

class LocalMediaPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureShellResources();
        QSettings().remove(QStringLiteral("MediaLastPath"));
        page = std::make_unique<CJNPageAsset>();
        page->resize(700, 500);
        page->show();
        QApplication::processEvents();
    }
    void TearDown() override
    {
        CloseMessages(page.get());
        page.reset();
    }

    QStringList Kinds() const
    {
        QStringList kinds;
        for (int i = 0; i < page->mediaTileCount(); ++i)
            kinds << QString::number(int(page->mediaTile(i)->itemType()));
        return kinds;
    }

    std::unique_ptr<CJNPageAsset> page;
};

} // namespace

TEST(FormatSecondsHMS, HoursMinutesSeconds)
{
    const std::vector<std::pair<int, const char*>> cases{
        {0, "00:00:00"}, {59, "00:00:59"}, {60, "00:01:00"}, {3599, "00:59:59"}, {3600, "01:00:00"},
        {3725, "01:02:05"}, {360000, "100:00:00"}};
    for (const auto& c : cases)
        EXPECT_EQ(formatSecondsHMS(c.first), QString::fromLatin1(c.second)) << c.first;
}

// One integer rule for every length the pages give: whole frames of 1/30 s, counted without
// floating point, so that an exact second stays whole (import, reload and the audio page alike).
TEST(MediaDuration, CutToWholeFramesOfAThirtiethOfASecond)
{
    const std::vector<std::pair<int64_t, int64_t>> cases{
        {10010000, 10000000},     // 300 whole frames
        {1000000, 1000000},       // exactly 30 frames: a whole second
        {999999, 966666},         // 29 frames
        {3725010000, 3725000000}, // 1 h 2 min 5.01 s
        {3725000000, 3725000000}, // exactly 1 h 2 min 5 s stays so
        {33333, 0},
        {33334, 33333},
        {0, 0},
        {-5, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(mediaDurationInWholeFrames(c.first), c.second) << c.first;
    EXPECT_EQ(formatSecondsHMS(int(mediaDurationInWholeFrames(3725000000) / 1000000)), QStringLiteral("01:02:05"));
}

// Three clips, a picture and a sound, imported in one go: five tiles after the import tile, in the
// order chosen, each with its kind, its length cut to whole frames and its texts; the draft's list
// names them in that order and the setting remembers the folder. Nothing is refused.
TEST_F(LocalMediaPageTest, ImportedFilesBecomeTilesOfTheirKind)
{
    const QString a = Clip(QStringLiteral("1920x1080"), QStringLiteral("1"), QStringLiteral("browser_1080p_1s.mp4"));
    const QString b = Clip(QStringLiteral("320x180"), QStringLiteral("2.5"), QStringLiteral("browser_2_5s.mp4"));
    const QString c = Clip(QStringLiteral("320x180"), QStringLiteral("4"), QStringLiteral("browser_4s.mp4"), true);
    const QString picture = Picture();
    const QString tone = Tone();
    ASSERT_FALSE(a.isEmpty() || b.isEmpty() || c.isEmpty() || picture.isEmpty() || tone.isEmpty());
    ASSERT_EQ(page->mediaTileCount(), 0);
    ASSERT_FALSE(page->importTile()->listItem());

    EXPECT_EQ(page->importChosenFiles({a, b, c, picture, tone}), 5);
    ASSERT_EQ(page->listWidget()->count(), 6);
    EXPECT_EQ(page->listWidget()->itemWidget(page->listWidget()->item(0)), page->importTile())
        << "the import tile is row 0";
    EXPECT_EQ(page->importTile()->itemType(), JNItemType_None);
    EXPECT_EQ(Kinds(), (QStringList{"2", "2", "2", "4", "3"}));
    EXPECT_EQ(page->assetPaths(), (QStringList{a, b, c, picture, tone}));
    EXPECT_EQ(page->records().size(), 5);

    for (int i = 0; i < 3; ++i) {
        CJNIconItem* tile = page->mediaTile(i);
        const int64_t probed = ProbedDuration(tile->item().filePath);
        SCOPED_TRACE(tile->item().name.toStdString());
        EXPECT_EQ(tile->item().duration, mediaDurationInWholeFrames(probed));
        EXPECT_LE(tile->item().duration, probed);
        EXPECT_GE(tile->item().duration + 33334, probed) << "at most one frame is cut";
        EXPECT_EQ(tile->durationText(), formatSecondsHMS(int(tile->item().duration / 1000000)));
        EXPECT_EQ(tile->item().name, QFileInfo(tile->item().filePath).fileName());
        EXPECT_FALSE(tile->item().missing);
    }
    EXPECT_EQ(page->mediaTile(1)->durationText(), QStringLiteral("00:00:02"));

    CJNIconItem* image = page->mediaTile(3);
    EXPECT_EQ(image->item().duration, 4000000);
    EXPECT_EQ(image->item().durationText, QStringLiteral("00:00:04"));
    EXPECT_EQ(image->item().cover.height(), 72);
    EXPECT_FALSE(image->coverPixmap().isNull());
    EXPECT_TRUE(CJNEngineManager::getInstance()->hasImageThumbnail(picture));
    EXPECT_EQ(CJNEngineManager::getInstance()->imageThumbnail(picture).size(), QSize(160, 120))
        << "the whole picture is kept for the timeline's blocks";

    CJNIconItem* sound = page->mediaTile(4);
    EXPECT_EQ(sound->item().duration, mediaDurationInWholeFrames(ProbedDuration(tone)));
    EXPECT_EQ(sound->durationText(), QStringLiteral("00:00:01"));
    EXPECT_EQ(sound->item().cover.width(), 72);

    // The names as shown: the full name in the tool tip, the text elided to the tile.
    for (int i = 0; i < 5; ++i) {
        CJNIconItem* tile = page->mediaTile(i);
        EXPECT_FALSE(tile->nameText().isEmpty());
        EXPECT_TRUE(tile->item().name.startsWith(tile->nameText().remove(QChar(0x2026))))
            << tile->nameText().toStdString();
    }
    EXPECT_EQ(QSettings().value(QStringLiteral("MediaLastPath")).toString(), QFileInfo(tone).absolutePath());
    EXPECT_TRUE(ShownMessages(page.get()).isEmpty());
}

// Pictures that only FFmpeg's image decoders read (run-length TGA, QOI; the toolkit has no reader for
// them) are imported as pictures: the tile shows their cover and the whole picture is kept for the
// timeline's blocks, each as the ffmpeg tool decodes it.
TEST_F(LocalMediaPageTest, PicturesOnlyFFmpegDecodesGetTheirCover)
{
    const QStringList pictures = vantrel::test::FFmpegOnlyPictureFixtures();
    ASSERT_EQ(pictures.size(), 2);
    ASSERT_FALSE(pictures.contains(QString()));
    EXPECT_EQ(page->importChosenFiles(pictures), 2);
    EXPECT_EQ(Kinds(), (QStringList{"4", "4"}));
    EXPECT_TRUE(ShownMessages(page.get()).isEmpty());
    for (int i = 0; i < 2; ++i) {
        const QString& path = pictures[i];
        SCOPED_TRACE(path.toStdString());
        const QImage reference = QImage(RequiredMediaFixture({"-i", path, "-pix_fmt", "rgb24"},
                                                             QFileInfo(path).fileName() + ".png"))
                                     .convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(reference.size(), QSize(64, 32));

        CJNIconItem* tile = page->mediaTile(i);
        ASSERT_EQ(tile->item().filePath, path);
        const QImage cover = tile->item().cover.toImage();
        ASSERT_EQ(cover.size(), QSize(144, 72));
        EXPECT_FALSE(tile->coverPixmap().isNull());
        // The cover is the picture scaled: brought back to the picture's size it differs from it only
        // by the scaling's blur.
        const QImage back = cover.scaled(64, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                .convertToFormat(QImage::Format_RGB32);
        double difference = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x) {
                const QRgb a = back.pixel(x, y);
                const QRgb b = reference.pixel(x, y);
                difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                              std::abs(qBlue(a) - qBlue(b));
            }
        EXPECT_LT(difference / (64 * 32 * 3), 12.0);
        ASSERT_TRUE(CJNEngineManager::getInstance()->hasImageThumbnail(path));
        EXPECT_TRUE(CJNEngineManager::getInstance()->imageThumbnail(path).convertToFormat(
                        QImage::Format_RGB32) == reference);
    }
}

// A sound's tile has its name beside the cover, not under it: the name is shortened with an ellipsis
// to the room the cover leaves, and is not cut off mid-letter at the tile's edge.
TEST_F(LocalMediaPageTest, ASoundsNameIsShortenedToTheRoomBesideItsCover)
{
    const QString tone = Tone();
    ASSERT_FALSE(tone.isEmpty());
    ASSERT_EQ(page->importChosenFiles({tone}), 1);
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    CJNIconItem* sound = page->mediaTile(0);
    ASSERT_EQ(sound->itemType(), JNItemType_Audio);
    auto* name = sound->findChild<QLabel*>(QStringLiteral("label_12px_FFFFFF80"));
    ASSERT_NE(name, nullptr);
    ASSERT_EQ(name->text(), sound->nameText());
    EXPECT_TRUE(sound->nameToolTip().contains(QFileInfo(tone).fileName())) << "the whole name is in the tip";
    EXPECT_TRUE(name->text().endsWith(QChar(0x2026))) << name->text().toStdString() << " is not shortened";
    EXPECT_LE(name->fontMetrics().horizontalAdvance(name->text()), name->width()) << name->text().toStdString();
    const QRect shown(name->mapTo(sound, QPoint(0, 0)), name->size());
    EXPECT_LE(shown.right(), sound->width() - 1) << "the name runs past the tile's edge";
}

struct RefusalCase
{
    const char* name;
    // Which files are chosen: "good" a readable clip, else a member of BrokenFiles.
    QStringList chosen;
    int added;
    const char* title;
    QStringList named;
};

[[maybe_unused]] void PrintTo(const RefusalCase& c, std::ostream* out)
{
    *out << c.name;
}

class LocalMediaRefusalTest : public LocalMediaPageTest, public ::testing::WithParamInterface<RefusalCase>
{
};

// Files the engine cannot read are refused: no tile, no entry in the draft's list, the setting left
// to the last file added, and one message naming them; the readable files of the same import still
// come in.
TEST_P(LocalMediaRefusalTest, UnreadableFilesAreRefusedWithAMessage)
{
    const RefusalCase c = GetParam();
    BrokenFiles broken;
    const QString good = Clip(QStringLiteral("320x180"), QStringLiteral("1"), QStringLiteral("browser_good.mp4"));
    QTemporaryDir other;
    const QString fifo = other.filePath(QStringLiteral("pipe.mp4"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString gone = other.filePath(QStringLiteral("gone.mp4"));
    auto pathOf = [&](const QString& key) {
        return key == "good" ? good : key == "corrupt" ? broken.corrupt : key == "truncated" ? broken.truncated
                                  : key == "text" ? broken.text : key == "fifo" ? fifo : gone;
    };
    QStringList chosen;
    for (const QString& key : c.chosen)
        chosen << pathOf(key);
    QSettings().setValue(QStringLiteral("MediaLastPath"), QStringLiteral("/before"));
    const int32_t steps = CJNEngineManager::getInstance()->undoCount();

    EXPECT_EQ(page->importChosenFiles(chosen), c.added);
    EXPECT_EQ(page->mediaTileCount(), c.added);
    EXPECT_EQ(page->assetPaths(), c.added ? QStringList{good} : QStringList{});
    EXPECT_EQ(page->records().size(), c.added);
    EXPECT_EQ(QSettings().value(QStringLiteral("MediaLastPath")).toString(),
              c.added ? QFileInfo(good).absolutePath() : QStringLiteral("/before"));
    EXPECT_EQ(CJNEngineManager::getInstance()->undoCount(), steps);
    const QList<Shown> shown = ShownMessages(page.get());
    ASSERT_EQ(shown.size(), 1) << "one message per import";
    EXPECT_EQ(shown[0].title, QString::fromLatin1(c.title));
    QStringList names;
    for (const QString& key : c.named)
        names << QFileInfo(pathOf(key)).fileName();
    EXPECT_EQ(shown[0].message, names.join(QLatin1Char('\n')));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LocalMediaRefusalTest,
    ::testing::Values(RefusalCase{"corrupt", {"corrupt"}, 0, "This file cannot be read", {"corrupt"}},
                      RefusalCase{"truncated", {"truncated"}, 0, "This file cannot be read", {"truncated"}},
                      RefusalCase{"text as a picture", {"text"}, 0, "This file cannot be read", {"text"}},
                      RefusalCase{"FIFO (never probed)", {"fifo"}, 0, "This file cannot be read", {"fifo"}},
                      RefusalCase{"missing", {"gone"}, 0, "This file cannot be read", {"gone"}},
                      RefusalCase{"mixed",
                                  {"corrupt", "good", "truncated"},
                                  1,
                                  "These files cannot be read",
                                  {"corrupt", "truncated"}}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return "case" + std::to_string(info.index); });

// A message names ten files at most and counts the others.
// The first import opens where a user keeps videos (or the home folder), not in the program's
// folder; once something was imported, the folder it came from.
TEST_F(LocalMediaPageTest, TheImportDialogStartsInTheUsersFolders)
{
    auto openedIn = [&] {
        QString folder;
        QTimer::singleShot(0, [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QFileDialog*>(top); dialog && dialog->isVisible()) {
                    folder = dialog->directory().absolutePath();
                    dialog->reject();
                }
        });
        page->on_assetImport();
        return folder;
    };
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    const QString first = openedIn();
    EXPECT_NE(first, QCoreApplication::applicationDirPath());
    EXPECT_EQ(first, QFileInfo(videos).isDir() ? videos
                                               : QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
    const QString kept = vantrel::test::TestHome();
    QSettings().setValue(QStringLiteral("MediaLastPath"), kept);
    EXPECT_EQ(openedIn(), QFileInfo(kept).absoluteFilePath());
}

TEST_F(LocalMediaPageTest, ALongRefusalListIsCut)
{
    QTemporaryDir dir;
    QStringList chosen;
    for (int i = 0; i < 12; ++i) {
        chosen << dir.filePath(QStringLiteral("bad%1.mp4").arg(i, 2, 10, QLatin1Char('0')));
        ASSERT_TRUE(vantrel::test::WriteFileBytes(chosen.last(), QByteArray(512, char(i))));
    }
    EXPECT_EQ(page->importChosenFiles(chosen), 0);
    const QList<Shown> shown = ShownMessages(page.get());
    ASSERT_EQ(shown.size(), 1);
    const QStringList lines = shown[0].message.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 11);
    EXPECT_EQ(lines.first(), QStringLiteral("bad00.mp4"));
    EXPECT_EQ(lines.last(), QStringLiteral("and 2 more"));
}

// A file already on the page is skipped without a word; an import that adds nothing keeps the
// setting.
TEST_F(LocalMediaPageTest, FilesAlreadyOnThePageAreSkipped)
{
    const QString a = Clip(QStringLiteral("320x180"), QStringLiteral("1"), QStringLiteral("browser_good.mp4"));
    const QString picture = Picture();
    ASSERT_EQ(page->importChosenFiles({a}), 1);
    QSettings().setValue(QStringLiteral("MediaLastPath"), QStringLiteral("/kept"));
    EXPECT_EQ(page->importChosenFiles({a, a}), 0);
    EXPECT_EQ(QSettings().value(QStringLiteral("MediaLastPath")).toString(), QStringLiteral("/kept"));
    EXPECT_EQ(page->importChosenFiles({a, picture, picture}), 1);
    EXPECT_EQ(page->assetPaths(), (QStringList{a, picture}));
    EXPECT_TRUE(ShownMessages(page.get()).isEmpty());
}

// The draft's media list when a project opens: readable files in order, the others left out with a
// log line and no message (nobody asked for them just now).
TEST_F(LocalMediaPageTest, TheDraftsListComesBackInOrder)
{
    BrokenFiles broken;
    const QString a = Clip(QStringLiteral("320x180"), QStringLiteral("1"), QStringLiteral("browser_good.mp4"));
    const QString picture = Picture();
    page->importFiles({picture, broken.corrupt, a, picture});
    EXPECT_EQ(page->assetPaths(), (QStringList{picture, a}));
    EXPECT_TRUE(ShownMessages(page.get()).isEmpty());
}

// Files dropped from the desktop: the readable ones become tiles, the others are named in one
// message; the setting is left alone, and the drop is taken as a copy so that the file manager keeps
// its files.
TEST_F(LocalMediaPageTest, DesktopDrops)
{
    BrokenFiles broken;
    const QString a = Clip(QStringLiteral("320x180"), QStringLiteral("1"), QStringLiteral("browser_good.mp4"));
    QSettings().setValue(QStringLiteral("MediaLastPath"), QStringLiteral("/kept"));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(broken.truncated), QUrl::fromLocalFile(a)});
    const QPoint inside = page->containerWidget()->geometry().center();
    // Shift held: the file manager proposes a move.
    QDragEnterEvent enter(inside, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::ShiftModifier);
    ASSERT_EQ(enter.proposedAction(), Qt::MoveAction);
    QApplication::sendEvent(page.get(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(inside, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(page.get(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
    EXPECT_EQ(page->assetPaths(), QStringList{a});
    EXPECT_EQ(QSettings().value(QStringLiteral("MediaLastPath")).toString(), QStringLiteral("/kept"));
    const QList<Shown> shown = ShownMessages(page.get());
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].message, QStringLiteral("truncated.mp4"));

    // Over the navigation row a drag is not taken.
    QDragEnterEvent above(page->navigationWidget()->geometry().center(), Qt::CopyAction, &mime, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(page.get(), &above);
    EXPECT_FALSE(above.isAccepted());
}

// A click on a tile asks for its preview, its add button for its addition, each with a copy of the
// tile's record; the browser re-emits both. The import tile previews an empty record.
TEST_F(LocalMediaPageTest, ClickAndAddButtonReachTheBrowser)
{
    const QString a = Clip(QStringLiteral("320x180"), QStringLiteral("1"), QStringLiteral("browser_good.mp4"));
    CJNBrowserPanel browser;
    browser.resize(700, 500);
    browser.show();
    CJNPageAsset* assets = browser.pageAsset();
    ASSERT_EQ(assets->importChosenFiles({a}), 1);
    QApplication::processEvents();
    QList<SJNAssetItemInfo> added;
    QList<SJNAssetItemInfo> previewed;
    QObject::connect(&browser, &CJNBrowserPanel::signalAddItem, [&](const SJNAssetItemInfo* item) { added << *item; });
    QObject::connect(&browser, &CJNBrowserPanel::assetPreview, [&](const SJNAssetItemInfo* item) { previewed << *item; });

    CJNIconItem* tile = assets->mediaTile(0);
    ASSERT_NE(tile->addButton(), nullptr);
    tile->addButton()->click();
    ASSERT_EQ(added.size(), 1);
    EXPECT_EQ(added[0].filePath, a);
    EXPECT_EQ(added[0].type, JNItemType_Video);
    EXPECT_EQ(added[0].duration, tile->item().duration);

    QTest::mouseClick(tile, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    ASSERT_EQ(previewed.size(), 1);
    EXPECT_EQ(previewed[0].filePath, a);
    EXPECT_EQ(assets->listWidget()->selectedItemWidget(), tile);

    // The import tile opens the file picker, after the click has been handled; it is cancelled here.
    bool picked = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* picker = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            picked = true;
            picker->reject();
        }
    });
    closer.start(20);
    QTest::mouseClick(assets->importTile(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    ASSERT_EQ(previewed.size(), 2);
    EXPECT_EQ(previewed[1].type, JNItemType_None);
    EXPECT_FALSE(picked) << "not inside the click";
    EXPECT_TRUE(QTest::qWaitFor([&] { return picked; }, 120000));
    QTest::qWait(50);
    EXPECT_EQ(assets->mediaTileCount(), 1);
    EXPECT_EQ(added.size(), 1);
}

// The add button shows while the mouse is over a tile of a present file.
TEST_F(LocalMediaPageTest, TheAddButtonShowsOnHover)
{
    const QString picture = Picture();
    const QString tone = Tone();
    ASSERT_EQ(page->importChosenFiles({picture, tone}), 2);
    for (int i = 0; i < 2; ++i) {
        CJNIconItem* tile = page->mediaTile(i);
        QWidget* background = tile->findChild<QWidget*>(QStringLiteral("item_background"));
        ASSERT_NE(background, nullptr);
        EXPECT_FALSE(tile->isAddButtonShown());
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(background, &enter);
        EXPECT_TRUE(tile->isAddButtonShown()) << i;
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(background, &leave);
        EXPECT_FALSE(tile->isAddButtonShown()) << i;
    }
}

// The timeline's use of files: a tile counts each entry naming its file and shows its badge while
// used; a later list without it hides the badge.
TEST_F(LocalMediaPageTest, ReferenceMarksFollowTheTimeline)
{
    const QString a = Clip(QStringLiteral("320x180"), QStringLiteral("1"), QStringLiteral("browser_good.mp4"));
    const QString picture = Picture();
    ASSERT_EQ(page->importChosenFiles({a, picture}), 2);
    page->setReferenceMarks({a, picture, a}, true);
    EXPECT_EQ(page->mediaTile(0)->addedCount(), 2);
    EXPECT_TRUE(page->mediaTile(0)->isAddedBadgeShown());
    EXPECT_EQ(page->mediaTile(1)->addedCount(), 1);
    EXPECT_TRUE(page->mediaTile(1)->isAddedBadgeShown());
    page->setReferenceMarks({picture}, true);
    EXPECT_EQ(page->mediaTile(0)->addedCount(), 0);
    EXPECT_FALSE(page->mediaTile(0)->isAddedBadgeShown());
    EXPECT_TRUE(page->mediaTile(1)->isAddedBadgeShown());
    page->clearReferenceMarks();
    EXPECT_FALSE(page->mediaTile(1)->isAddedBadgeShown());

    // The picture of a tile keeps its thumbnail while the timeline does not use it; a picture the
    // page no longer shows loses it once unused.
    const QString other = RequiredMediaFixture({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                QStringLiteral("color=c=red:s=64x48"), QStringLiteral("-frames:v"),
                                                QStringLiteral("1")},
                                               QStringLiteral("browser_other_picture.png"));
    ASSERT_FALSE(other.isEmpty());
    CJNEngineManager::getInstance()->setImageThumbnail(other, QImage(other));
    page->setReferenceMarks({a}, true);
    EXPECT_TRUE(CJNEngineManager::getInstance()->hasImageThumbnail(picture));
    EXPECT_FALSE(CJNEngineManager::getInstance()->hasImageThumbnail(other));
}

// A project's saved list naming files that are gone: a file whose name says a media kind comes
// back as a missing tile of that kind, with the missing picture, kept in the draft's list; "Reload"
// is offered for it and a reload makes it a present tile again. A gone file of no media kind is
// left out.
TEST_F(LocalMediaPageTest, FilesGoneSinceTheProjectWasSavedAreMissingTiles)
{
    const QString a = Clip(QStringLiteral("320x180"), QStringLiteral("1"), QStringLiteral("browser_good.mp4"));
    QTemporaryDir gone;
    const QString clip = gone.filePath(QStringLiteral("holiday.MP4"));
    const QString photo = gone.filePath(QStringLiteral("photo.jpg"));
    const QString song = gone.filePath(QStringLiteral("song.aac"));
    const QString notes = gone.filePath(QStringLiteral("notes.txt"));
    page->importFiles({clip, a, photo, song, notes});
    EXPECT_EQ(page->assetPaths(), (QStringList{clip, a, photo, song}));
    EXPECT_EQ(Kinds(), (QStringList{"2", "2", "4", "3"}));
    for (int i : {0, 2, 3}) {
        CJNIconItem* tile = page->mediaTile(i);
        SCOPED_TRACE(tile->item().name.toStdString());
        EXPECT_TRUE(tile->item().missing);
        EXPECT_TRUE(tile->isMissing());
        EXPECT_EQ(tile->item().cover.height(), 72) << "the missing picture";
        EXPECT_FALSE(tile->coverPixmap().isNull());
    }
    EXPECT_EQ(page->mediaTile(2)->item().duration, 4000000);
    EXPECT_FALSE(CJNEngineManager::getInstance()->hasImageThumbnail(photo)) << "no empty thumbnail";
    EXPECT_FALSE(page->mediaTile(1)->item().missing);
    EXPECT_TRUE(ShownMessages(page.get()).isEmpty());

    // The menu over a missing tile offers Reload; over a present one it does not.
    for (int row : {1, 2}) {
        const QRect area = page->listWidget()->visualItemRect(page->listWidget()->item(row));
        bool offered = false;
        bool answered = false;
        QTimer::singleShot(100, [&] {
            answered = true;
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                offered = menu->actions().contains(page->reloadAction());
                menu->close();
            }
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, area.center(),
                                page->listWidget()->viewport()->mapToGlobal(area.center()));
        QApplication::sendEvent(page->listWidget()->viewport(), &event);
        EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 2000));
        EXPECT_EQ(offered, row == 1) << row;
    }

    const QString found = Clip(QStringLiteral("320x180"), QStringLiteral("2.5"), QStringLiteral("browser_2_5s.mp4"));
    ASSERT_TRUE(page->reloadTile(page->mediaTile(0), found));
    EXPECT_FALSE(page->mediaTile(0)->item().missing);
    EXPECT_FALSE(page->mediaTile(0)->isMissing());
    EXPECT_GT(page->mediaTile(0)->item().duration, 0);
}

// Deleting asks first (and warns when the project plays the file); the last tile gone, the page is
// back to the import tile alone. Cancel keeps the tile.
TEST_F(LocalMediaPageTest, DeleteAsksFirst)
{
    const QString a = Clip(QStringLiteral("320x180"), QStringLiteral("1"), QStringLiteral("browser_good.mp4"));
    const QString picture = Picture();
    ASSERT_EQ(page->importChosenFiles({a, picture}), 2);
    CJNTimeline* timeline = CJNEngineManager::getInstance()->getMainTimeline(true);
    ASSERT_NE(timeline, nullptr);
    CJNVideoTrack* track = timeline->appendVideoTrack();
    ASSERT_NE(track, nullptr);
    ASSERT_NE(track->appendClip(a), nullptr);

    Shown seen;
    page->listWidget()->setCurrentRow(1);
    {
        const auto answer = AnswerNextModal(false, &seen);
        page->deleteAction()->trigger();
    }
    EXPECT_EQ(seen.title, QStringLiteral("Are you sure to delete the selected material?"));
    EXPECT_EQ(seen.message, QStringLiteral("The timeline uses this file: its clips stay on the timeline."));
    EXPECT_EQ(page->assetPaths(), (QStringList{a, picture}));

    seen = Shown();
    {
        const auto answer = AnswerNextModal(true, &seen);
        page->deleteAction()->trigger();
    }
    EXPECT_EQ(page->assetPaths(), QStringList{picture});
    EXPECT_EQ(page->records().size(), 1);
    EXPECT_EQ(track->clipCount(), 1) << "the timeline's clips are not touched";

    seen = Shown();
    page->listWidget()->setCurrentRow(1);
    {
        const auto answer = AnswerNextModal(true, &seen);
        page->deleteAction()->trigger();
    }
    EXPECT_TRUE(seen.message.isEmpty()) << "the picture is not used";
    EXPECT_FALSE(CJNEngineManager::getInstance()->hasImageThumbnail(picture))
        << "an unused picture's thumbnail goes with its tile";
    EXPECT_EQ(page->listWidget()->count(), 0);
    ASSERT_NE(page->importTile(), nullptr);
    EXPECT_EQ(page->importTile()->parentWidget(), page->containerWidget());
    EXPECT_TRUE(page->importTile()->isVisible());
    timeline->removeVideoTrack(uint32_t(track->getIndex()));
}

// Replacing a tile's file: the tile and the records take the new file and the browser hears of it;
// a file the engine cannot read is refused with the message and changes nothing.
TEST_F(LocalMediaPageTest, ReloadReplacesTheFile)
{
    const QString a = Clip(QStringLiteral("320x180"), QStringLiteral("1"), QStringLiteral("browser_good.mp4"));
    const QString b = Clip(QStringLiteral("320x180"), QStringLiteral("2.5"), QStringLiteral("browser_2_5s.mp4"));
    BrokenFiles broken;
    ASSERT_EQ(page->importChosenFiles({a}), 1);
    QList<QPair<SJNAssetItemInfo, QString>> reloaded;
    QObject::connect(page.get(), &CJNPageAsset::reloadAsset,
                     [&](const SJNAssetItemInfo* item, QString previous) { reloaded.append({*item, previous}); });

    EXPECT_FALSE(page->reloadTile(page->mediaTile(0), broken.truncated));
    EXPECT_EQ(page->assetPaths(), QStringList{a});
    EXPECT_TRUE(reloaded.isEmpty());
    ASSERT_EQ(ShownMessages(page.get()).size(), 1);
    EXPECT_EQ(ShownMessages(page.get())[0].message, QStringLiteral("truncated.mp4"));
    CloseMessages(page.get());

    EXPECT_FALSE(page->reloadTile(page->mediaTile(0), broken.dir.filePath(QStringLiteral("notes.txt"))));
    EXPECT_TRUE(ShownMessages(page.get()).isEmpty()) << "a suffix of no kind is not offered at all";

    ASSERT_TRUE(page->reloadTile(page->mediaTile(0), b));
    EXPECT_EQ(page->assetPaths(), QStringList{b});
    ASSERT_EQ(page->records().size(), 1);
    EXPECT_EQ(page->records()[0].filePath, b);
    ASSERT_EQ(reloaded.size(), 1);
    EXPECT_EQ(reloaded[0].first.filePath, b);
    EXPECT_EQ(reloaded[0].second, a);
    EXPECT_EQ(page->mediaTile(0)->durationText(), QStringLiteral("00:00:02"));
    EXPECT_EQ(page->mediaTile(0)->item().duration, mediaDurationInWholeFrames(ProbedDuration(b)))
        << "a reload cuts the length by the same rule as the import";
}

// The preview position marks the selected tile while the media page is the browser's current page:
// a line at the position's share of the tile's width, hidden within 80 000 of either end.
TEST_F(LocalMediaPageTest, PreviewProgressOnTheSelectedTile)
{
    const QString a = Clip(QStringLiteral("320x180"), QStringLiteral("1"), QStringLiteral("browser_good.mp4"));
    CJNBrowserPanel browser;
    browser.resize(700, 500);
    browser.show();
    CJNPageAsset* assets = browser.pageAsset();
    ASSERT_EQ(assets->importChosenFiles({a}), 1);
    QApplication::processEvents();
    CJNIconItem* tile = assets->mediaTile(0);
    QTest::mouseClick(tile, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    ASSERT_EQ(assets->listWidget()->currentRow(), 1);
    struct Case
    {
        int64_t position;
        bool shown;
    };
    const int64_t length = 1000000;
    for (const Case c : {Case{80000, false}, Case{80001, true}, Case{500000, true}, Case{920000, false},
                         Case{919999, true}}) {
        browser.updatePreviewProgress(c.position, length);
        EXPECT_EQ(tile->isPreviewProgressShown(), c.shown) << c.position;
        if (c.shown) {
            EXPECT_EQ(tile->previewProgressX(), std::max(2, int(double(tile->width()) / length * c.position)));
        }
    }
    // Another page current: the media page is not told.
    browser.updatePreviewProgress(80000, length);
    ASSERT_FALSE(tile->isPreviewProgressShown());
    browser.tabButton(CJNBrowserPanel::TabAudio)->click();
    browser.updatePreviewProgress(500000, length);
    EXPECT_FALSE(tile->isPreviewProgressShown());
}

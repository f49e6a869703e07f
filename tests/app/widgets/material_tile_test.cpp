// The browser tile by kind: which parts each kind has, the download states of a material, the
// "Added" badge, the preview progress line's bounds, animated covers that play on hover, library
// music details, and a video tile that goes before its thumbnail arrives.

#include "app/web/jn_http_get_effect_manager.h"
#include "app/web/jn_local_catalogue.h"
#include "app/widgets/common/jn_shell_resources.h"
#include "app/widgets/lists/jn_icon_item.h"
#include "tests/app/model/model_test_support.h"
#include "tests/support/media_fixtures.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QMap>
#include <QMovie>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <QToolTip>
#include <gtest/gtest.h>

#include <memory>

namespace {

[[maybe_unused]] const bool kEnvironment = (vantrel::test::RegisterManagerEnvironment(), true);

std::unique_ptr<CJNIconItem> MakeTile(JNItemType type, const QString& name = QStringLiteral("Tile name"),
                                      const QSize& size = QSize(80, 100))
{
    ensureShellResources();
    SJNAssetItemInfo record;
    record.type = type;
    record.name = name;
    record.title = QStringLiteral("Title text");
    record.artist = QStringLiteral("Artist");
    record.durationText = QStringLiteral("00:00:03");
    auto tile = std::make_unique<CJNIconItem>(nullptr, &record, nullptr);
    tile->setSizeIncrement(size);
    tile->resize(size);
    return tile;
}

// The tile's card: a widget of its own on most tiles; a material tile is its own card.
QWidget* Background(CJNIconItem* tile)
{
    if (QWidget* card = tile->findChild<QWidget*>(QStringLiteral("item_background")))
        return card;
    return tile->itemType() >= JNItemType_CaptionStyle && tile->itemType() <= JNItemType_Transition ? tile : nullptr;
}

void Hover(CJNIconItem* tile, bool enter)
{
    QEvent event(enter ? QEvent::Enter : QEvent::Leave);
    QApplication::sendEvent(Background(tile), &event);
}

// What each kind of tile is made of, found by what its operations do.
struct KindCase
{
    const char* name;
    JNItemType type;
    bool cover;
    bool nameLabel;
    bool title;
    bool add;
    bool download; // a download button exists
    bool downloadShownAtStart;
    bool loading;
    bool badge;
    bool duration;
    bool hint;
    bool downloadedAtStart;
};

class TileKindTest : public ::testing::TestWithParam<KindCase>
{
};

TEST_P(TileKindTest, HasThePartsOfItsKind)
{
    const KindCase c = GetParam();
    auto tile = MakeTile(c.type);
    ASSERT_NE(Background(tile.get()), nullptr);
    EXPECT_EQ(tile->itemType(), c.type);
    EXPECT_EQ(tile->isDownloaded(), c.downloadedAtStart);
    EXPECT_EQ(tile->downloadButton() != nullptr, c.download);
    EXPECT_EQ(tile->isDownloadButtonShown(), c.downloadShownAtStart);
    EXPECT_EQ(tile->addButton() != nullptr, c.add);
    EXPECT_FALSE(tile->isAddButtonShown()) << "the add button waits for the mouse";

    QPixmap picture(40, 40);
    picture.fill(Qt::red);
    tile->setCoverPixmap(picture);
    EXPECT_EQ(!tile->coverPixmap().isNull(), c.cover);
    EXPECT_EQ(!tile->nameText().isEmpty(), c.nameLabel);
    tile->setTitleText(QStringLiteral("A title"));
    EXPECT_EQ(tile->titleText() == QStringLiteral("A title"), c.title);
    tile->setLoading(true);
    EXPECT_EQ(tile->isLoadingShown(), c.loading);
    if (c.loading)
        EXPECT_FALSE(tile->isDownloadButtonShown()) << "the animation takes the button's place";
    tile->setLoading(false);
    EXPECT_FALSE(tile->isLoadingShown());
    tile->changeAddedCount(true);
    EXPECT_EQ(tile->isAddedBadgeShown(), c.badge);
    tile->setDurationText(QStringLiteral("00:01:00"));
    EXPECT_EQ(tile->durationText() == QStringLiteral("00:01:00"), c.duration);
    tile->setHintText(QStringLiteral("A hint"));
    const auto* hint = tile->findChild<QLabel*>(QStringLiteral("label_8px_FFFFFF30"));
    EXPECT_EQ(hint && hint->text() == QStringLiteral("A hint"), c.hint);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TileKindTest,
    ::testing::Values(
        //       name           type                        cover  name   title  add    dl     dlShown load   badge  dur    hint   done
        KindCase{"Import", JNItemType_None, false, false, false, false, false, false, false, false, false, true, false},
        KindCase{"Plain", JNItemType_Plain, true, true, false, false, false, false, false, false, false, false, false},
        KindCase{"Video", JNItemType_Video, true, true, false, true, false, false, false, true, true, false, true},
        KindCase{"Audio", JNItemType_Audio, true, true, false, true, true, false, true, true, true, false, false},
        KindCase{"Image", JNItemType_Image, true, true, false, true, false, false, false, true, false, false, true},
        KindCase{"Caption", JNItemType_Caption, false, true, true, true, false, false, false, false, false, false,
                 true},
        KindCase{"CaptionStyle", JNItemType_CaptionStyle, true, true, false, true, true, true, true, false, false,
                 false, false},
        KindCase{"Sticker", JNItemType_Sticker, true, true, false, true, true, true, true, false, false, false, false},
        KindCase{"Effect", JNItemType_Effect, true, true, false, true, true, true, true, false, false, false, false},
        KindCase{"Filter", JNItemType_Filter, true, true, false, true, true, true, true, false, false, false, false},
        KindCase{"Transition", JNItemType_Transition, true, true, false, true, true, true, true, false, false, false,
                 false},
        KindCase{"Adjustment", JNItemType_Adjustment, false, true, true, true, false, false, false, false, false,
                 false, true}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// The import tile shows its icon beside "Import" under the application's style sheet, as on the
// media and audio pages (the icon label was there but empty, so "Import" stood off-centre beside a gap).
TEST(ImportTile, ShowsItsIconBesideImport)
{
    ensureShellResources();
    QFile sheet(QStringLiteral(":/res/main.qss"));
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    for (const QSize size : {QSize(140, 102), QSize(180, 100)}) {
        auto tile = MakeTile(JNItemType_None, QString(), size);
        tile->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tile.get()));
        auto* icon = tile->findChild<QLabel*>(QStringLiteral("item_import_icon"));
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->size(), QSize(16, 16));
        EXPECT_TRUE(icon->isVisible());
        // Only what the label itself paints, over nothing.
        QImage shot(icon->size(), QImage::Format_ARGB32_Premultiplied);
        shot.fill(Qt::transparent);
        icon->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
        int drawn = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                drawn += shot.pixelColor(x, y).alpha() > 60 && shot.pixelColor(x, y).lightness() > 200 ? 1 : 0;
        EXPECT_GE(drawn, 12) << "a visible glyph at " << size.width() << "x" << size.height();
    }
    qApp->setStyleSheet(QString());
}

// The tiles' texts take the size and the strength of white their names give under the
// application's style sheet: the import tile's "Import" and its small faint hint, a clip's name and
// length, a sound's name (the hint stood as large and as white as "Import" above it).
TEST(TileTexts, TakeTheSizeAndWhiteTheirNamesGive)
{
    ensureShellResources();
    QFile sheet(QStringLiteral(":/res/main.qss"));
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    struct SCase
    {
        JNItemType type;
        const char* objectName;
        int pixels;
        int alpha;
    };
    for (const SCase& c : {SCase{JNItemType_None, "label_12px_FFFFFF80", 12, 0x80},
                           SCase{JNItemType_None, "label_8px_FFFFFF30", 8, 0x30},
                           SCase{JNItemType_Video, "label_10px_FFFFFF80", 10, 0x80},
                           SCase{JNItemType_Video, "label_10px_FFFFFF60", 10, 0x60},
                           SCase{JNItemType_Audio, "label_12px_FFFFFF80", 12, 0x80}}) {
        auto tile = MakeTile(c.type, QStringLiteral("clip.mp4"), QSize(180, 100));
        tile->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tile.get()));
        auto* label = tile->findChild<QLabel*>(QLatin1String(c.objectName));
        ASSERT_NE(label, nullptr) << c.objectName;
        label->ensurePolished();
        EXPECT_EQ(label->font().pixelSize(), c.pixels) << c.objectName;
        const QColor text = label->palette().color(QPalette::WindowText);
        EXPECT_EQ(text.rgb(), QColor(Qt::white).rgb()) << c.objectName;
        EXPECT_EQ(text.alpha(), c.alpha) << c.objectName;
    }
    qApp->setStyleSheet(QString());
}

// Not downloaded → loading → reload offered → downloaded, and the add button on hover only once
// the download button has gone.
TEST(MaterialTileStates, DownloadLoadingReloadAndAdd)
{
    auto tile = MakeTile(JNItemType_Effect);
    QSignalSpy download(tile.get(), &CJNIconItem::signalbtnDownLoadClicked);
    QSignalSpy add(tile.get(), &CJNIconItem::signalbtnAddClicked);
    ASSERT_TRUE(tile->isDownloadButtonShown());
    Hover(tile.get(), true);
    EXPECT_FALSE(tile->isAddButtonShown()) << "nothing to add before the download";
    Hover(tile.get(), false);

    tile->downloadButton()->click();
    EXPECT_EQ(download.count(), 1);
    tile->setLoading(true);
    EXPECT_TRUE(tile->isLoadingShown());
    EXPECT_FALSE(tile->isDownloadButtonShown());

    tile->showReload();
    EXPECT_FALSE(tile->isLoadingShown());
    EXPECT_TRUE(tile->isDownloadButtonShown());
    EXPECT_TRUE(tile->isReloadOffered());
    tile->downloadButton()->click();
    EXPECT_EQ(download.count(), 2) << "the reload button starts the download again";

    tile->setLoading(true);
    tile->setLoading(false);
    tile->setDownloaded(true);
    EXPECT_FALSE(tile->isDownloadButtonShown());
    Hover(tile.get(), true);
    EXPECT_TRUE(tile->isAddButtonShown());
    tile->addButton()->click();
    EXPECT_EQ(add.count(), 1);
    Hover(tile.get(), false);
    EXPECT_FALSE(tile->isAddButtonShown());

    // A download that turns out missing again while the mouse is over the tile takes the add away.
    Hover(tile.get(), true);
    tile->setDownloaded(false);
    EXPECT_FALSE(tile->isAddButtonShown());
    EXPECT_TRUE(tile->isDownloadButtonShown());
}

// A tile whose add button is switched off keeps it hidden whatever the mouse or a download does.
TEST(MaterialTileStates, DisabledAddButtonStaysHidden)
{
    auto tile = MakeTile(JNItemType_Filter);
    tile->setDownloaded(true);
    tile->setAddButtonEnabled(false);
    Hover(tile.get(), true);
    EXPECT_FALSE(tile->isAddButtonShown());
    tile->setDownloaded(true);
    EXPECT_FALSE(tile->isAddButtonShown());
    tile->setAddButtonEnabled(true);
    EXPECT_TRUE(tile->isAddButtonShown());
}

TEST(MaterialTileStates, AddedCountNeverGoesBelowZero)
{
    auto tile = MakeTile(JNItemType_Video);
    tile->changeAddedCount(false);
    EXPECT_EQ(tile->addedCount(), 0);
    EXPECT_FALSE(tile->isAddedBadgeShown());
    tile->changeAddedCount(true);
    tile->changeAddedCount(true);
    tile->changeAddedCount(false);
    EXPECT_EQ(tile->addedCount(), 1);
    EXPECT_TRUE(tile->isAddedBadgeShown());
    tile->changeAddedCount(false);
    EXPECT_FALSE(tile->isAddedBadgeShown());
}

// A material tile's bottom row: the widgets that show sit side by side in the order name, loading,
// add, download, 4 pixels above the bottom, inside the tile; centred on effects, filters and
// transitions, at the right on the others.
struct RowCase
{
    const char* name;
    JNItemType type;
    bool names;
    const char* state; // "new", "loading", "reload", "hoverDownloaded"
    int shownCount;    // how many show
    bool centred;
};

class MaterialRowTest : public ::testing::TestWithParam<RowCase>
{
};

TEST_P(MaterialRowTest, WidgetsSitInOneRow)
{
    const RowCase c = GetParam();
    auto tile = MakeTile(c.type, QStringLiteral("Name"), QSize(100, 100));
    tile->show();
    tile->setNameVisible(c.names);
    const std::string state = c.state;
    if (state == "loading") {
        tile->setLoading(true);
    } else if (state == "reload") {
        tile->setLoading(true);
        tile->showReload();
    } else if (state == "hoverDownloaded") {
        tile->setDownloaded(true);
        Hover(tile.get(), true);
    }
    QApplication::processEvents();
    QLabel* loading = nullptr;
    for (QLabel* label : tile->findChildren<QLabel*>())
        if (label->movie())
            loading = label;
    // The name is painted on the card: its place counts as one of the row's parts.
    QList<QRect> shown;
    if (tile->isNameShown() && tile->nameArea().isValid())
        shown.append(tile->nameArea());
    for (QWidget* widget : {static_cast<QWidget*>(loading), static_cast<QWidget*>(tile->addButton()),
                            static_cast<QWidget*>(tile->downloadButton())})
        if (widget && widget->isVisible())
            shown.append(widget->geometry());
    ASSERT_EQ(shown.size(), c.shownCount);
    const QRect card = Background(tile.get())->rect();
    EXPECT_EQ(card, tile->rect());
    for (int i = 0; i < shown.size(); ++i) {
        const QRect r = shown[i];
        EXPECT_EQ(r.height(), 20) << i;
        EXPECT_EQ(r.bottom(), card.bottom() - 4) << i;
        EXPECT_TRUE(card.contains(r)) << i;
        EXPECT_GT(r.width(), 0) << i;
        if (i > 0)
            EXPECT_EQ(r.left(), shown[i - 1].right() + 1) << "side by side: " << i;
    }
    const int leftGap = shown.first().left() - card.left();
    const int rightGap = card.right() - shown.last().right();
    if (c.centred)
        EXPECT_LE(std::abs(leftGap - rightGap), 1);
    else
        EXPECT_EQ(rightGap, 0);
}

INSTANTIATE_TEST_SUITE_P(
    States, MaterialRowTest,
    ::testing::Values(RowCase{"EffectNew", JNItemType_Effect, true, "new", 2, true},
                      RowCase{"FilterLoading", JNItemType_Filter, true, "loading", 2, true},
                      RowCase{"TransitionReload", JNItemType_Transition, true, "reload", 2, true},
                      RowCase{"EffectAddNoName", JNItemType_Effect, false, "hoverDownloaded", 1, true},
                      RowCase{"StickerNew", JNItemType_Sticker, true, "new", 2, true},
                      RowCase{"StickerAdd", JNItemType_Sticker, true, "hoverDownloaded", 2, true},
                      RowCase{"CaptionStyleLoading", JNItemType_CaptionStyle, false, "loading", 1, false}),
    [](const ::testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

// A clip's or picture's add button, made when the mouse first comes over the tile, sits in the
// bottom right corner of the cover, 4 pixels in.
TEST(LocalTileAddButton, SitsInTheCoverCorner)
{
    for (JNItemType type : {JNItemType_Video, JNItemType_Image}) {
        auto tile = MakeTile(type, QStringLiteral("clip.mp4"), QSize(140, 102));
        tile->show();
        QApplication::processEvents();
        Hover(tile.get(), true);
        QApplication::processEvents();
        ASSERT_TRUE(tile->isAddButtonShown()) << type;
        QToolButton* add = tile->addButton();
        const QSize cover = add->parentWidget()->size();
        EXPECT_EQ(add->geometry(), QRect(cover.width() - 24, cover.height() - 24, 20, 20)) << type;
        Hover(tile.get(), false);
        EXPECT_FALSE(tile->isAddButtonShown()) << type;
    }
}

// A material's name is placed as a label as wide as the tile less 20 would place it: its text
// centred in that place, on the right-hand side of the row for captions, in the middle for
// stickers, effects, filters and transitions; a short name never hugs the cover's right edge (the caption
// animation lists showed "Fade In" against the edge of each tile).
TEST(MaterialTileLook, AShortNameIsCentredInAPlaceAsWideAsTheTileLessTwenty)
{
    for (JNItemType type : {JNItemType_CaptionStyle, JNItemType_CompoundCaption, JNItemType_Sticker,
                            JNItemType_Effect, JNItemType_Filter, JNItemType_Transition}) {
        auto tile = MakeTile(type, QStringLiteral("Fade In"), QSize(90, 90));
        tile->setDownloaded(true);
        tile->show();
        QApplication::processEvents();
        const QRect name = tile->nameArea();
        ASSERT_TRUE(name.isValid()) << type;
        EXPECT_EQ(name.width(), 70) << type;
        const bool centred = type >= JNItemType_Sticker;
        EXPECT_EQ(name.right(), centred ? 79 : 89) << type;
        // Where the white text lies in the row.
        const QImage shot = tile->grab().toImage();
        int first = -1;
        int last = -1;
        for (int x = 0; x < shot.width(); ++x)
            for (int y = name.top(); y <= name.bottom(); ++y)
                if (shot.pixelColor(x, y).green() > 150) {
                    if (first < 0)
                        first = x;
                    last = x;
                }
        ASSERT_GE(first, 0) << type;
        EXPECT_LE(std::abs((first + last) / 2 - name.center().x()), 2) << type;
        EXPECT_LE(last, 80) << "clear of the right edge: " << type;
    }
}

// A caption material is named by its title although its item's name is "Text".
TEST(MaterialTileStates, CaptionMaterialShowsItsTitle)
{
    auto tile = MakeTile(JNItemType_CaptionStyle, QStringLiteral("Text"));
    EXPECT_EQ(tile->nameText(), QStringLiteral("Title text"));
    tile->setNameVisible(false);
    EXPECT_FALSE(tile->isNameShown());
}

struct ProgressCase
{
    int64_t position;
    int64_t duration;
    bool shown;
    int x; // expected position when shown
};

class PreviewProgressTest : public ::testing::TestWithParam<ProgressCase>
{
};

TEST_P(PreviewProgressTest, ShownOnlyAwayFromBothEnds)
{
    const ProgressCase c = GetParam();
    auto tile = MakeTile(JNItemType_Effect, QStringLiteral("Tile"), QSize(100, 100));
    tile->showPreviewProgress(c.position, c.duration);
    EXPECT_EQ(tile->isPreviewProgressShown(), c.shown);
    if (c.shown)
        EXPECT_EQ(tile->previewProgressX(), c.x);
    tile->setSelected(true);
    EXPECT_FALSE(tile->isPreviewProgressShown()) << "selecting hides the line";
}

INSTANTIATE_TEST_SUITE_P(Bounds, PreviewProgressTest,
                         ::testing::Values(ProgressCase{80000, 1000000, false, 0},
                                           ProgressCase{80001, 1000000, true, 8},
                                           ProgressCase{500000, 1000000, true, 50},
                                           ProgressCase{919999, 1000000, true, 91},
                                           ProgressCase{920000, 1000000, false, 0},
                                           ProgressCase{10000, 1000000, false, 0},
                                           // No length: nothing to mark, and no division by it.
                                           ProgressCase{100000, 0, false, 0},
                                           ProgressCase{100000, -5, false, 0}));

// A four-frame GIF whose frames differ.
QString FourFrameGif()
{
    return vantrel::test::RequiredMediaFixture({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                QStringLiteral("testsrc2=size=64x48:rate=4:duration=1")},
                                               QStringLiteral("tile_cover_4.gif"));
}

struct CoverCase
{
    const char* name;
    int type, category, kind;
    int stillFrame;     // the frame shown once the cover is set
    int leftOnFrame;    // the frame shown after the mouse left
};

class AnimatedCoverTest : public ::testing::TestWithParam<CoverCase>
{
};

TEST_P(AnimatedCoverTest, StillFrameByKindAndPlaysOnHover)
{
    const CoverCase c = GetParam();
    const QString gif = FourFrameGif();
    ASSERT_FALSE(gif.isEmpty());
    auto tile = MakeTile(JNItemType_Sticker);
    SJNEffectInfo material;
    material.type = c.type;
    material.category = c.category;
    material.kind = c.kind;
    material.coverPath = gif;
    tile->setMaterial(material);
    QMovie shared;
    tile->setCoverMovie(&shared);
    tile->setCover(gif);
    ASSERT_EQ(shared.frameCount(), 4);
    EXPECT_EQ(shared.currentFrameNumber(), c.stillFrame);
    EXPECT_FALSE(tile->coverPixmap().isNull());
    EXPECT_EQ(tile->coverFile(), gif);
    EXPECT_FALSE(tile->isCoverPlaying());

    Hover(tile.get(), true);
    EXPECT_TRUE(tile->isCoverPlaying());
    Hover(tile.get(), false);
    EXPECT_FALSE(tile->isCoverPlaying());
    EXPECT_EQ(shared.currentFrameNumber(), c.leftOnFrame);
    EXPECT_FALSE(tile->coverPixmap().isNull());
}

INSTANTIATE_TEST_SUITE_P(Materials, AnimatedCoverTest,
                         // Leaving restarts the movie (which reads its second frame) before the
                         // still frame is picked again.
                         ::testing::Values(CoverCase{"Sticker", 4, -1, -1, 2, 3}, CoverCase{"Effect", 2, 2, -1, 2, 3},
                                           CoverCase{"Filter", 2, 1, -1, 0, 1},
                                           CoverCase{"ClipInAnimation", 2, 3, 1, 2, 3},
                                           CoverCase{"ClipLoopAnimation", 2, 3, 3, 2, 3}),
                         [](const ::testing::TestParamInfo<CoverCase>& info) { return std::string(info.param.name); });

TEST(MaterialCover, StillPictureAndUnsizedTile)
{
    const QString png = vantrel::test::RequiredMediaFixture(
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc2=size=160x120:rate=1"),
         QStringLiteral("-frames:v"), QStringLiteral("1")},
        QStringLiteral("tile_cover.png"));
    auto tile = MakeTile(JNItemType_Filter);
    tile->setCover(png);
    EXPECT_EQ(tile->coverPixmap().size(), QSize(80, 60));
    EXPECT_EQ(tile->item().cover.size(), QSize(80, 60));
    EXPECT_FALSE(tile->isCoverPlaying());
    Hover(tile.get(), true);
    EXPECT_FALSE(tile->isCoverPlaying()) << "a still cover has nothing to play";

    auto unsized = MakeTile(JNItemType_Filter, QStringLiteral("x"), QSize(0, 0));
    unsized->setCover(png);
    EXPECT_TRUE(unsized->coverPixmap().isNull());
    // A file that is no picture leaves an empty cover rather than failing.
    auto broken = MakeTile(JNItemType_Filter);
    const QString text = QDir::temp().filePath(QStringLiteral("tile_not_a_picture.gif"));
    vantrel::test::WriteFileBytes(text, QByteArray("GIF89a but nothing more"));
    broken->setMaterial(SJNEffectInfo{});
    broken->setCover(text);
    EXPECT_TRUE(broken->coverPixmap().isNull());
    QFile::remove(text);
}

// A material tile is one widget: it paints its card, the cover and the name itself (a page makes
// dozens of tiles at once), yet shows what the card and its labels showed: the cover centred, the name in white over
// it, hidden on request, the full name as its tip, and the add button under the mouse.
TEST(MaterialTileLook, TheTilePaintsItsCardCoverAndNameItself)
{
    auto tile = MakeTile(JNItemType_Transition, QStringLiteral("Cross fade"), QSize(80, 80));
    tile->setDownloaded(true);
    QPixmap red(80, 45);
    red.fill(Qt::red);
    tile->setFittedCover(QStringLiteral("cover.png"), red);
    tile->show();
    QApplication::processEvents();
    EXPECT_TRUE(tile->findChildren<QLabel*>().isEmpty());
    EXPECT_TRUE(tile->findChildren<QWidget*>().isEmpty()) << "the tile is its own card";
    EXPECT_EQ(tile->accessibleName(), QStringLiteral("Cross fade")) << "what a screen reader says";
    EXPECT_EQ(tile->nameText(), QStringLiteral("Cross fade"));
    EXPECT_TRUE(tile->nameToolTip().contains(QStringLiteral("Cross fade")));
    const QRect name = tile->nameArea();
    ASSERT_TRUE(name.isValid());
    auto whiteIn = [](const QImage& shot, const QRect& area) {
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                count += shot.pixelColor(x, y).green() > 150 ? 1 : 0;
        return count;
    };
    // The full name is the tip over the painted name.
    QHelpEvent overName(QEvent::ToolTip, name.center(), tile->mapToGlobal(name.center()));
    QApplication::sendEvent(tile.get(), &overName);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("Cross fade")));
    QToolTip::hideText();
    QImage shot = tile->grab().toImage();
    EXPECT_EQ(shot.pixelColor(40, 25), QColor(Qt::red)) << "the cover, centred";
    EXPECT_EQ(shot.pixelColor(40, 5), QColor(0x25, 0x25, 0x25)) << "the card above it";
    EXPECT_GT(whiteIn(shot, name), 10) << "the name over the cover";
    tile->setNameVisible(false);
    EXPECT_FALSE(tile->nameArea().isValid());
    shot = tile->grab().toImage();
    EXPECT_EQ(whiteIn(shot, name), 0) << "a hidden name is not painted";
    Hover(tile.get(), true);
    EXPECT_TRUE(tile->isAddButtonShown());
    Hover(tile.get(), false);
    EXPECT_FALSE(tile->isAddButtonShown());
}

// A name too long for one line wraps between words onto a second line where the tile has room (a
// tile taller than wide by a name row) and is cut only on its last line: there its first words and
// its last one where they fit ("Slide... Left"), else its first words ("Wipe Up...", never "Wipe Up
// R..."); a one-word name is cut at its end. Names that differ only at their end stay apart. Each
// line is painted inside the name's place, above the buttons' row's bottom. The full name is the
// tip anywhere over the tile, the cover included.
TEST(MaterialTileLook, LongNamesWrapThenAreCutBetweenWordsKeepingTheirEndAndTippedOverTheWholeTile)
{
    const struct
    {
        const char* full;
        QSize size;
        const char* shown; // null: checked by the rule only
    } cases[] = {{"Slide In From Left", QSize(80, 80), "Slide\u2026 Left"},
                 {"Slide In From Below", QSize(80, 80), nullptr},
                 {"High Contrast", QSize(80, 100), "High\nContrast"},
                 {"Slide In From Left", QSize(80, 100), "Slide In\nFrom Left"},
                 {"Slide In From Below Slowly Then Left", QSize(80, 100), nullptr},
                 {"Slide In From Below Slowly Then Right", QSize(80, 100), nullptr},
                 {"Wipe Up Right Wipe Up Right", QSize(80, 80), nullptr},
                 {"Glow Glow Glow Glow Glow Glowingly", QSize(80, 100), nullptr},
                 {"Extraordinarilylongname", QSize(80, 100), nullptr},
                 {"Extraordinarilylongname Blur", QSize(80, 100), nullptr}};
    QStringList shownNames;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.full);
        const QString full = QString::fromUtf8(c.full);
        auto tile = MakeTile(JNItemType_Transition, full, c.size);
        tile->setDownloaded(true);
        tile->show();
        QApplication::processEvents();
        const QString shown = tile->nameText();
        shownNames << shown;
        if (c.shown)
            EXPECT_EQ(shown, QString::fromUtf8(c.shown));
        const QStringList lines = shown.split(QLatin1Char('\n'));
        ASSERT_LE(lines.size(), c.size.height() - c.size.width() >= 20 ? 2 : 1) << shown.toStdString();
        // Whole words on every line but the last (a first word too long for a line is cut at its
        // end); the last is cut as a one-line name is.
        const QStringList words = full.split(QLatin1Char(' '));
        const QStringList before =
            lines.mid(0, lines.size() - 1).join(QLatin1Char(' ')).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (int i = 0; i < before.size(); ++i) {
            if (before[i].endsWith(QChar(0x2026)))
                EXPECT_TRUE(i == 0 && words[0].startsWith(before[i].chopped(1))) << shown.toStdString();
            else
                EXPECT_EQ(before[i], words.value(i)) << shown.toStdString();
        }
        const QString rest = words.mid(before.size()).join(QLatin1Char(' '));
        const QString last = lines.last();
        const int cut = last.indexOf(QChar(0x2026));
        if (cut < 0) {
            EXPECT_EQ(last, rest) << "uncut, the last line ends the name";
        } else {
            const QString kept = last.left(cut);
            const QString after = last.mid(cut + 1);
            ASSERT_FALSE(kept.isEmpty());
            if (rest.contains(QLatin1Char(' '))) {
                EXPECT_TRUE(rest.startsWith(kept + QLatin1Char(' ')))
                    << "cut inside a word: " << shown.toStdString();
                EXPECT_TRUE(after.isEmpty() || (after.startsWith(QLatin1Char(' ')) && rest.endsWith(after)))
                    << shown.toStdString();
            } else {
                EXPECT_TRUE(after.isEmpty()) << shown.toStdString();
                EXPECT_TRUE(rest.startsWith(kept)) << shown.toStdString();
            }
        }
        // The lines fit their place, which ends at the buttons' row's bottom.
        const QRect name = tile->nameArea();
        EXPECT_EQ(name.bottom(), tile->height() - 5);
        EXPECT_GE(name.height(), lines.size() * 12) << "room for every line";
        // Over the cover, far from the name.
        const QPoint cover(tile->width() / 2, 10);
        ASSERT_FALSE(name.contains(cover));
        QHelpEvent overCover(QEvent::ToolTip, cover, tile->mapToGlobal(cover));
        QApplication::sendEvent(tile.get(), &overCover);
        EXPECT_TRUE(QToolTip::isVisible());
        EXPECT_TRUE(QToolTip::text().contains(full)) << QToolTip::text().toStdString();
        QToolTip::hideText();
    }
    EXPECT_NE(shownNames[0], shownNames[1]);
    EXPECT_NE(shownNames[4], shownNames[5]);
}

// A name on two lines stays clear of a landscape cover: the cover sits a little above the card's
// middle on every tile whose name may take two lines, and stays centred where names keep to one.
TEST(MaterialTileLook, ATwoLineNameStaysClearOfALandscapeCover)
{
    for (const QSize size : {QSize(80, 100), QSize(80, 80)}) {
        SCOPED_TRACE(size.height());
        auto tile = MakeTile(JNItemType_Filter, QStringLiteral("High Contrast"), size);
        tile->setDownloaded(true);
        QPixmap red(80, 45);
        red.fill(Qt::red);
        tile->setFittedCover(QStringLiteral("cover.png"), red);
        tile->show();
        QApplication::processEvents();
        const QImage shot = tile->grab().toImage();
        int top = -1;
        int bottom = -1;
        for (int y = 0; y < shot.height(); ++y) {
            const QColor c = shot.pixelColor(shot.width() / 2, y);
            if (c.red() > 200 && c.green() < 60) {
                top = top < 0 ? y : top;
                bottom = y;
            }
        }
        ASSERT_GE(top, 0) << "the cover is painted";
        const QRect name = tile->nameArea();
        if (size.height() == 100) {
            EXPECT_EQ(tile->nameText(), QStringLiteral("High\nContrast"));
            EXPECT_LT(bottom, name.top()) << "the cover ends above the name's first line";
            EXPECT_LT(top - 2, size.height() - 2 - bottom) << "lifted above the middle";
        } else {
            EXPECT_EQ(tile->nameText().count(QLatin1Char('\n')), 0);
            EXPECT_LE(std::abs((top - 2) - (size.height() - 3 - bottom)), 1) << "centred";
        }
    }
}

// Every name the program ships, on the tile its list shows it on (names shown: 80 x 100): it reads
// whole, on one or two lines, never as a first word cut off ("High..." for "High Contrast"), and the
// names of one page's category read apart.
TEST(MaterialTileLook, EveryBuiltInNameReadsWholeAndApartFromItsPageNeighbours)
{
    const QStringList named = {QStringLiteral("transition"),
                               QStringLiteral("filter"),
                               QStringLiteral("effect"),
                               QStringLiteral("caption-in-animation"),
                               QStringLiteral("caption-out-animation"),
                               QStringLiteral("caption-loop-animation"),
                               QStringLiteral("clip-in-animation"),
                               QStringLiteral("clip-out-animation"),
                               QStringLiteral("clip-loop-animation")};
    QMap<QString, QStringList> pages;
    int checked = 0;
    for (const SJNCatalogueEntry& entry : CJNLocalCatalogue::instance().entries()) {
        if (!named.contains(entry.kind))
            continue;
        SCOPED_TRACE(entry.name.toStdString());
        const JNItemType type = entry.kind == QLatin1String("transition") ? JNItemType_Transition
                                : entry.kind == QLatin1String("filter")   ? JNItemType_Filter
                                                                          : JNItemType_Effect;
        auto tile = MakeTile(type, entry.name, QSize(80, 100));
        tile->setDownloaded(true);
        tile->show();
        QApplication::processEvents();
        const QString shown = tile->nameText();
        EXPECT_EQ(QString(shown).replace(QLatin1Char('\n'), QLatin1Char(' ')), entry.name.simplified())
            << "shown as " << shown.toStdString();
        const QStringList words = entry.name.simplified().split(QLatin1Char(' '));
        if (words.size() > 1)
            EXPECT_NE(shown, words.first() + QChar(0x2026)) << "a first word alone";
        pages[entry.kind + QLatin1Char('/') + entry.category] << shown;
        ++checked;
    }
    EXPECT_GT(checked, 50) << "the catalogue's named materials were met";
    for (auto page = pages.cbegin(); page != pages.cend(); ++page) {
        SCOPED_TRACE(page.key().toStdString());
        const QStringList& names = page.value();
        EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size())
            << names.join(" | ").toStdString();
    }
}

// A library track's details say where its package goes; the tile is downloaded when that file is
// there already.
TEST(MaterialTileMusic, DetailsSetThePackageFile)
{
    auto tile = MakeTile(JNItemType_Audio);
    SJNEffectInfo material;
    material.id = QStringLiteral("m42");
    tile->setMaterial(material);
    tile->setDownloaded(false);
    ASSERT_TRUE(tile->isDownloadButtonShown());
    const QString cache = CJNHttpGetEffectManager::instance()->effectCacheDirectory();
    SJNEffectInfo details;
    details.packageUrl = QStringLiteral("http://127.0.0.1:1/files/track.v2.mp3");
    tile->slotGetEffectInfoFinish(details);
    EXPECT_EQ(tile->material().bagPath, cache + QStringLiteral("m42.mp3"));
    EXPECT_EQ(tile->item().filePath, cache + QStringLiteral("m42.mp3"));
    EXPECT_FALSE(tile->isDownloaded());
    EXPECT_TRUE(tile->isDownloadButtonShown());

    QDir().mkpath(cache);
    ASSERT_TRUE(vantrel::test::WriteFileBytes(cache + QStringLiteral("m42.mp3"), QByteArray("ID3")));
    tile->slotGetEffectInfoFinish(details);
    EXPECT_TRUE(tile->isDownloaded());
    EXPECT_FALSE(tile->isDownloadButtonShown());
    QFile::remove(cache + QStringLiteral("m42.mp3"));
    CJNHttpGetEffectManager::destroyInstance();
}

// A video tile asks the engine for its thumbnail; a tile destroyed before the answer comes is left
// alone (run under the address sanitizer to see it), one that lives gets the picture.
TEST(VideoTileThumbnail, ArrivesOrIsDroppedWhenTheTileWentFirst)
{
    CJNEngineManager::getInstance();
    ASSERT_NE(CNvStreamingContext::GetInstance(), nullptr);
    const QString clip = vantrel::test::RequiredMediaFixture(
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("testsrc2=size=160x90:rate=30:duration=1"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
         QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")},
        QStringLiteral("tile_thumbnail.mp4"));
    ensureShellResources();
    SJNAssetItemInfo record;
    record.type = JNItemType_Video;
    record.name = QStringLiteral("tile_thumbnail.mp4");
    record.filePath = clip;
    for (int i = 0; i < 5; ++i) {
        auto gone = std::make_unique<CJNIconItem>(nullptr, &record, nullptr);
        gone.reset();
    }
    auto kept = std::make_unique<CJNIconItem>(nullptr, &record, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !kept->coverPixmap().isNull(); }, 10000));
    // A second request releases the first receiver; the tile still gets the answer.
    kept->requestThumbnail();
    kept.reset();
    QTest::qWait(50);
}

} // namespace

// The sticker page's animation lists with no material service (the test settings point it at a
// closed port): each list is filled from the built-in catalogue with every sticker animation of its
// kind, named and with its cover, and a tile chosen there installs the embedded package and puts
// the animation on the sticker as one step to undo, written in the draft.

#include "tests/app/panels/pages_test_support.h"
#include "tests/app/persistence/project_xml_test_support.h"

#include "app/browser/jn_effect_list_widget.h"
#include "app/model/jn_material_path.h"
#include "app/model/jn_track_sticker.h"
#include "app/panels/jn_sticker_edit_panel.h"
#include "app/web/jn_local_catalogue.h"
#include "app/widgets/lists/jn_icon_item.h"

#include <QFileInfo>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

using namespace pagestest;

namespace {

using vantrel::test::kSecond;

struct SAnimationList
{
    const char* button;
    CJNEffectListWidget* (CJNStickerEditPanel::*list)() const;
    QStringList names;
};

const SAnimationList kLists[] = {
    {"btnAnimation_In", &CJNStickerEditPanel::inAnimationList, {"Fade In", "Pop In", "Drop In", "Slide In"}},
    {"btnAnimation_Out", &CJNStickerEditPanel::outAnimationList, {"Fade Out", "Shrink Out", "Fly Away"}},
    {"btnAnimation_Loop", &CJNStickerEditPanel::loopAnimationList, {"Bob", "Spin", "Throb"}},
};

class StickerAnimations : public PagesTest
{
public:
    void SetUp() override
    {
        PagesTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        qRegisterMetaType<EDITOPERATION>("EDITOPERATION");
        QString arrow;
        for (const SJNCatalogueEntry& entry : CJNLocalCatalogue::instance().entries())
            if (entry.id == QLatin1String("arrow-right"))
                arrow = Manager().installAssetPackage(CJNLocalCatalogue::materialPathOf(entry), 3);
        ASSERT_FALSE(arrow.isEmpty());
        ASSERT_NE(AddVideo(main, 0, 4 * kSecond), nullptr);
        ASSERT_NE(main->addAnimatedSticker(0, 4 * kSecond, arrow, false, QString(), false), nullptr);
        Manager().saveCurrentOperation(QStringLiteral("sticker added"));
        window.resize(300, 400);
        page = new CJNStickerEditPanel(&window);
        page->resize(300, 400);
        window.show();
        snapshots.watch(page);
        page->setSticker(Sticker());
        ASSERT_TRUE(page->isBuilt());
    }

    // Undo and redo make the sticker again: always ask the track.
    CJNTrackSticker* Sticker() const
    {
        CJNVideoTrack* track = MainTrack();
        return track && !track->getStickers().isEmpty() ? track->getStickers().first().data() : nullptr;
    }

    // Shows a kind's list and waits for its tiles.
    CJNEffectListWidget* Open(const SAnimationList& kind)
    {
        page->findChild<QPushButton*>(QLatin1String(kind.button))->click();
        CJNEffectListWidget* list = (page->*kind.list)();
        if (!list)
            return nullptr;
        PumpUntil([&] { return list->tiles().size() >= kind.names.size(); }, 20000);
        return list;
    }

    static CJNIconItem* TileNamed(CJNEffectListWidget* list, const QString& name)
    {
        for (CJNIconItem* tile : list->tiles())
            if (tile->item().name == name)
                return tile;
        return nullptr;
    }

    QWidget window;
    CJNStickerEditPanel* page = nullptr;
    SnapshotRecorder snapshots;
};

TEST_F(StickerAnimations, EveryBuiltInAnimationIsOfferedWithItsNameAndCover)
{
    // The Animation tab is there to open (the tabs are laid out on a shown page, so they show at the
    // next turn of the event loop), and opens the lists' page.
    ASSERT_NE(page->animationTabButton(), nullptr);
    Pump();
    EXPECT_TRUE(page->animationTabButton()->isVisibleTo(page));
    page->animationTabButton()->click();
    EXPECT_EQ(
        page->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"))->currentWidget()->objectName(),
        QStringLiteral("pageSticker_Animation"));
    for (const SAnimationList& kind : kLists) {
        SCOPED_TRACE(kind.button);
        CJNEffectListWidget* list = Open(kind);
        ASSERT_NE(list, nullptr);
        QStringList names;
        for (CJNIconItem* tile : list->tiles()) {
            SCOPED_TRACE(tile->item().name.toStdString());
            names << tile->item().name;
            // At hand at once: the package is embedded, nothing is downloaded.
            EXPECT_TRUE(tile->isDownloaded());
            EXPECT_TRUE(JNIsEmbeddedMaterial(tile->material().bagPath))
                << tile->material().bagPath.toStdString();
            const QPixmap cover = tile->coverPixmap();
            EXPECT_FALSE(cover.isNull()) << "no cover";
            EXPECT_GT(cover.width(), 20);
        }
        EXPECT_EQ(names, kind.names);
    }
    EXPECT_TRUE(snapshots.names.isEmpty()) << "showing the lists changed the project";
}

TEST_F(StickerAnimations, AChosenTileGoesOnTheStickerAsOneStepKeptInTheDraft)
{
    page->animationTabButton()->click();
    const struct
    {
        const SAnimationList& kind;
        const char* tile;
        const char* attribute;
        QString (CJNTrackSticker::*id)() const;
    } cases[] = {{kLists[0], "Pop In", "inAnimationId", &CJNTrackSticker::getInAnimationId},
                 {kLists[1], "Fly Away", "outAnimationId", &CJNTrackSticker::getOutAnimationId},
                 {kLists[2], "Spin", "animationId", &CJNTrackSticker::getPeriodAnimationId}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tile);
        page->setSticker(Sticker());
        CJNEffectListWidget* list = Open(c.kind);
        ASSERT_NE(list, nullptr);
        CJNIconItem* tile = TileNamed(list, QLatin1String(c.tile));
        ASSERT_NE(tile, nullptr);
        // The package installs under the embedded file's own name.
        const QString package = QFileInfo(tile->material().bagPath).completeBaseName();
        const ModelState before = ModelState::of(timeline);
        emit tile->itemClicked();
        ASSERT_NE(Sticker(), nullptr);
        EXPECT_EQ((Sticker()->*c.id)(), package);
        ExpectOneStep(before, QStringLiteral("sticker change"), snapshots.names);
        const QString after = StableDump(timeline);

        const QByteArray draft = Manager().serializeProject(Manager().mainTimelinePointer(), 0, {}, {});
        const QVector<vantrel::test::projectxml::SElement> stickers = vantrel::test::projectxml::Named(
            vantrel::test::projectxml::Elements(draft), QStringLiteral("sticker"));
        ASSERT_EQ(stickers.size(), 1);
        EXPECT_EQ(stickers.first().value(QLatin1String(c.attribute)), package);

        ExpectUndoRedo(before, after);
        ASSERT_NE(Sticker(), nullptr);
        EXPECT_EQ((Sticker()->*c.id)(), package) << "redo from the draft lost the animation";
    }
}

} // namespace

// The clip panel's background fill: the type and tile a stored background shows (without writing,
// also for colours outside the palette), tiles that write their choice with one named step, the
// user's "null" choice, the picture tiles read from "clipbackground" beside the program, and
// apply-to-all.

#include "tests/app/panels/panel_host_fixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace paneltest;

namespace {

// Drives the clip panel's background page as a user would and checks both what it shows and what
// it writes to the clip's positioner. The fixture puts two clips on the main track. A test stores
// values directly or uses the combo box and tiles, then compares model state, positioner
// parameters and the snapshot count. The order matters: Baseline comes after direct changes to the
// model, then Show, then OpenBackground, and only then are the controls used. Asking for the
// newest snapshot's name may rebuild the tracks, so code after it looks the track up again.
class ClipPanelBackground : public PanelHostTest
{
public:
    void SetUp() override
    {
        PanelHostTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so without this check
        // the lines below would go on with a half-built fixture.
        if (HasFatalFailure())
            return;
        host->show();
        ASSERT_NE(AddVideo(main, 0, 2 * vantrel::test::kSecond), nullptr);
        ASSERT_NE(AddVideo(main, 0, 2 * vantrel::test::kSecond), nullptr);
        // Comes after both clips are added, so the snapshot counts in the tests leave out this
        // preparation.
        Baseline();
    }

    QComboBox* Combo() const { return Child<QComboBox>("comboBox_backgroundType"); }
    QListWidget* List(const char* name) const { return Child<QListWidget>(name); }

    // The lookup needs exactly this object name: with another spelling findChild returns null, and
    // the click would go through a null pointer. Processing events afterwards lets work queued by
    // the click finish before a test looks at the page.
    void OpenBackground()
    {
        page->findChild<QPushButton*>(QStringLiteral("btn_FrameBackgound"))->click();
        QCoreApplication::processEvents();
    }

    // A user's press on a tile.
    void Press(QListWidget* list, int row)
    {
        QListWidgetItem* item = list->item(row);
        ASSERT_NE(item, nullptr);
        // A tile scrolled out of sight has a rectangle outside the viewport, so the press would
        // miss it. Scrolling must come before visualItemRect is read, as that rectangle is
        // relative to the viewport's current position.
        list->scrollToItem(item);
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
    }

    // A user's choice in the combo box.
    void Choose(int index) { Combo()->setCurrentIndex(index); }

    // Stores a plain colour without going through the panel. The channels are fractions from 0 to
    // 1, so #E46459 has a red of 228 / 255, about 0.894. With the default alpha of 1 the colour is
    // opaque; the panel shows alpha 0 as no background.
    static void SetColor(CJNClip* clip, const QColor& color, float alpha = 1.0f)
    {
        CJNFilter* positioner = Positioner(clip);
        ASSERT_NE(positioner, nullptr);
        positioner->setMenuParam("Background Mode", 0);
        positioner->setColorParam("Background Color", float(color.redF()), float(color.greenF()),
                                  float(color.blueF()), alpha);
    }
};

// What a stored background shows: the type, and the first tile holding the stored value.
TEST_F(ClipPanelBackground, StoredBackgroundsShowTypeAndTile)
{
    BackgroundFolder folder(3);
    struct Case
    {
        const char* what;
        std::function<void(CJNFilter*)> store;
        // The combo index is not the stored mode. Mode 0 gives index 1 for a palette colour but
        // index 0 when alpha is 0; mode 1 (blur) gives index 2 and mode 2 (picture) gives index 3.
        int index;
        const char* list;
        // -1 means that no tile is current; it is compared only when a list is named.
        int row;
    } cases[] = {
        {"last palette colour",
         [](CJNFilter* p) {
             p->setMenuParam("Background Mode", 0);
             p->setColorParam("Background Color", 0x8E / 255.f, 0x97 / 255.f, 0x78 / 255.f, 1);
         },
         1, "listWidget_bkColor", 64},
        {"twice in the palette",
         [](CJNFilter* p) {
             p->setMenuParam("Background Mode", 0);
             // 0x98 is 152, stored as about 0.596 in each channel. The palette holds this grey
             // twice, and row 2 is the first match.
             p->setColorParam("Background Color", 0x98 / 255.f, 0x98 / 255.f, 0x98 / 255.f, 1);
         },
         1, "listWidget_bkColor", 2},
        {"transparent",
         [](CJNFilter* p) {
             p->setMenuParam("Background Mode", 0);
             p->setColorParam("Background Color", 0, 0, 0, 0);
         },
         0, nullptr, -1},
        {"blur 25",
         [](CJNFilter* p) {
             p->setMenuParam("Background Mode", 1);
             p->setFloatParam("Background Blur Radius", 25);
         },
         2, "listWidget_bkBlur", 1},
        {"picture 1",
         [&](CJNFilter* p) {
             p->setMenuParam("Background Mode", 2);
             p->setStringParam("Background Image", folder.path(1));
         },
         3, "listWidget_bkStyle", 1},
        {"picture elsewhere",
         [&](CJNFilter* p) {
             p->setMenuParam("Background Mode", 2);
             // The path of the fixture's video is none of the folder's pictures, so the type is
             // still the picture one but no tile becomes current.
             p->setStringParam("Background Image", video);
         },
         3, "listWidget_bkStyle", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case reuses clip 0 and sets only the mode and one value, so values from earlier
        // cases stay stored. The blur radius of 25 is still there in the picture cases, and the
        // mode has to decide what is shown.
        CJNFilter* positioner = Positioner(Clip(0));
        ASSERT_NE(positioner, nullptr);
        c.store(positioner);
        Baseline();
        Show(main, 0);
        OpenBackground();
        const SModelState before = State();
        EXPECT_EQ(Combo()->currentIndex(), c.index);
        if (c.list) {
            EXPECT_EQ(List(c.list)->currentRow(), c.row);
        }
        EXPECT_TRUE(State() == before);
        // Counted from the Baseline above, so this also covers showing the clip and opening the
        // page.
        EXPECT_EQ(snapshots, 0);
    }
}

// Showing never writes: clips whose colour is no palette colour show "null" and keep the colour,
// however often they are shown.
TEST_F(ClipPanelBackground, ShowingANonPaletteColourKeepsIt)
{
    // The two clips get different colours, so a colour carried from one clip to the other would
    // change the state.
    SetColor(Clip(0), QColor("#123456"));
    SetColor(Clip(1), QColor("#654321"));
    Baseline();
    const SModelState before = State();
    // The clips are shown in the order 0, 1, 0, 1, so each is also shown again after the panel has
    // held the other one.
    for (int round = 0; round < 2; ++round) {
        for (int index : {0, 1}) {
            Show(main, index);
            OpenBackground();
            // Index 0 appears here although alpha is 1: it stands for an opaque colour outside the
            // palette as well as for a transparent one.
            EXPECT_EQ(Combo()->currentIndex(), 0);
        }
    }
    EXPECT_TRUE(State() == before);
    float rgba[4] = {0, 0, 0, 0};
    Clip(1)->getPositioner()->getColorParam("Background Color", rgba);
    EXPECT_EQ(QColor::fromRgbF(rgba[0], rgba[1], rgba[2]).name(), QStringLiteral("#654321"));
    EXPECT_FLOAT_EQ(rgba[3], 1.0f);
}

// The tiles: each writes its choice, clears the other lists' selection and records one step.
TEST_F(ClipPanelBackground, TilesWriteTheirChoiceWithOneStep)
{
    BackgroundFolder folder(2);
    Show(main, 0);
    OpenBackground();
    // Counts over the whole test. Three tiles are pressed, so the count of 3 at the end also shows
    // that Show and Choose add no signal.
    QSignalSpy baseChanges(page, &CJNClipEditPanel::signalBaseChange);
    CJNVideoClip* clip = Clip(0);

    Choose(1);
    Press(List("listWidget_bkColor"), 5);
    EXPECT_EQ(snapshots, 1);
    CJNFilter* positioner = clip->getPositioner();
    ASSERT_NE(positioner, nullptr);
    EXPECT_EQ(positioner->getIntParam("Background Mode"), 0);
    float rgba[4] = {0, 0, 0, 0};
    positioner->getColorParam("Background Color", rgba);
    // QColor::name gives lower-case hex digits, hence toUpper before the comparison.
    EXPECT_EQ(QColor::fromRgbF(rgba[0], rgba[1], rgba[2]).name().toUpper(), QStringLiteral("#F2CED2"));

    Choose(2);
    EXPECT_EQ(snapshots, 1) << "choosing a type only shows";
    Press(List("listWidget_bkBlur"), 2);
    EXPECT_EQ(positioner->getIntParam("Background Mode"), 1);
    // Row 1 stands for 25 and row 2 for 37.5, a value that a float holds exactly.
    EXPECT_DOUBLE_EQ(positioner->getFloatParam("Background Blur Radius"), 37.5);
    EXPECT_EQ(List("listWidget_bkColor")->currentRow(), -1);
    EXPECT_EQ(List("listWidget_bkStyle")->currentRow(), -1);
    EXPECT_EQ(snapshots, 2);
    EXPECT_EQ(NewestSnapshotName(), QStringLiteral("set background blur"));

    // Reading the snapshot's name may have rebuilt the tracks through undo and redo, so the track
    // is taken from the timeline again instead of through main.
    Show(timeline->getVideoTrackByIndex(1), 0);
    OpenBackground();
    Choose(3);
    Press(List("listWidget_bkStyle"), 1);
    // Fetched again, because the earlier pointer may belong to a clip that has been replaced.
    positioner = Clip(0)->getPositioner();
    EXPECT_EQ(positioner->getIntParam("Background Mode"), 2);
    EXPECT_EQ(positioner->getStringParam("Background Image"), folder.path(1));
    EXPECT_EQ(NewestSnapshotName(), QStringLiteral("set background pic"));
    EXPECT_EQ(baseChanges.count(), 3);
}

// Undo after a tile press restores the earlier model; redo the later.
TEST_F(ClipPanelBackground, UndoRestoresTheBackground)
{
    Show(main, 0);
    OpenBackground();
    const SModelState before = State();
    Choose(2);
    Press(List("listWidget_bkBlur"), 3);
    const SModelState after = State();
    // An empty name would mean that nothing was undone, and the comparison below would then prove
    // nothing.
    ASSERT_FALSE(Manager().undo().isEmpty());
    EXPECT_EQ(State().dump, before.dump);
    ASSERT_EQ(Manager().redo(), QStringLiteral("set background blur"));
    EXPECT_EQ(State().dump, after.dump);
    // Undo and redo may have replaced the track, so the current one is shown. The page must then
    // read the redone blur back from the model: type 2, tile 3.
    Show(timeline->getVideoTrackByIndex(1), 0);
    OpenBackground();
    EXPECT_EQ(Combo()->currentIndex(), 2);
    EXPECT_EQ(List("listWidget_bkBlur")->currentRow(), 3);
}

// The user's "null" resets all four parameters and records one step.
// The background choices and the page's buttons read as plain words.
TEST_F(ClipPanelBackground, ChoicesReadPlainWords)
{
    Show(main, 0);
    OpenBackground();
    QStringList types;
    for (int i = 0; i < Combo()->count(); ++i)
        types << Combo()->itemText(i);
    // The order counts as much as the words, since the other tests choose a type by its index from
    // 0 to 3.
    EXPECT_EQ(types, (QStringList{"None", "Color", "Blur", "Image"}));
    for (const char* name : {"btn_applyall_bk", "btn_apply"}) {
        ASSERT_NE(Child<QPushButton>(name), nullptr) << name;
        EXPECT_EQ(Child<QPushButton>(name)->text(), QStringLiteral("Apply to all")) << name;
    }
    const struct
    {
        const char* name;
        const char* text;
    } tabs[] = {{"btnAnimation_In", "In"}, {"btnAnimation_Out", "Out"}, {"btnAnimation_Compound", "Loop"}};
    for (const auto& t : tabs) {
        ASSERT_NE(Child<QPushButton>(t.name), nullptr) << t.name;
        EXPECT_EQ(Child<QPushButton>(t.name)->text(), QLatin1String(t.text)) << t.name;
    }
}

// Starts from a palette colour so that the combo box stands at 1. QComboBox signals only a real
// change of index, so choosing 0 while it was already at 0 would reset nothing and record no step.
TEST_F(ClipPanelBackground, UsersNullResetsWithOneStep)
{
    SetColor(Clip(0), QColor("#E46459"));
    Baseline();
    Show(main, 0);
    OpenBackground();
    ASSERT_EQ(Combo()->currentIndex(), 1);
    Choose(0);
    CJNFilter* positioner = Clip(0)->getPositioner();
    // Filled with ones so that the alpha of 0 expected below has to come from the positioner and
    // not from the array's starting values.
    float rgba[4] = {1, 1, 1, 1};
    positioner->getColorParam("Background Color", rgba);
    EXPECT_FLOAT_EQ(rgba[3], 0.0f);
    EXPECT_EQ(positioner->getIntParam("Background Mode"), 0);
    EXPECT_DOUBLE_EQ(positioner->getFloatParam("Background Blur Radius"), 0.0);
    EXPECT_TRUE(positioner->getStringParam("Background Image").isEmpty());
    EXPECT_EQ(snapshots, 1);
    EXPECT_EQ(NewestSnapshotName(), QStringLiteral("set background null"));
}

TEST_F(ClipPanelBackground, PictureTilesComeFromTheFolderBesideTheProgram)
{
    {
        // No folder: an empty list and nothing else.
        QDir(getAppDirPath() + QStringLiteral("/clipbackground")).removeRecursively();
        Show(main, 0);
        OpenBackground();
        Choose(3);
        EXPECT_EQ(List("listWidget_bkStyle")->count(), 0);
        EXPECT_EQ(snapshots, 0);
    }
    // Pictures of other names still count, and are named bk0.jpg, bk1.jpg.
    auto host2 = std::make_unique<CJNEditPanel>();
    const QString dir = getAppDirPath() + QStringLiteral("/clipbackground");
    QDir().mkpath(dir);
    QImage image(8, 8, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels, so it is filled before it is saved. save takes the
    // file format from each name's suffix.
    image.fill(Qt::red);
    image.save(dir + QStringLiteral("/first.png"));
    image.save(dir + QStringLiteral("/second.jpeg"));
    SJNEditBlock block = ClipBlock(main, 0);
    host2->onBlockClicked(&block);
    CJNClipEditPanel* other = host2->clipPage();
    other->findChild<QPushButton*>(QStringLiteral("btn_FrameBackgound"))->click();
    other->findChild<QComboBox*>(QStringLiteral("comboBox_backgroundType"))->setCurrentIndex(3);
    QListWidget* list = other->findChild<QListWidget*>(QStringLiteral("listWidget_bkStyle"));
    ASSERT_EQ(list->count(), 2);
    // The tile carries the picture's full path in its user data, already under the new name. Which
    // of the two files became bk1.jpg is left open.
    EXPECT_EQ(list->item(1)->data(Qt::UserRole).toString(), dir + QStringLiteral("/bk1.jpg"));
    // Takes the folder away again so that later tests don't find these pictures.
    QDir(dir).removeRecursively();
}

// Apply to all: every other clip of type 0 on tracks from 1, with the current choice; one step.
TEST_F(ClipPanelBackground, ApplyToAllWritesEveryOtherClip)
{
    CJNVideoTrack* second = timeline->appendVideoTrack();
    ASSERT_NE(second, nullptr);
    ASSERT_NE(AddVideo(second, 0, vantrel::test::kSecond), nullptr);
    CJNVideoClip* carrier = qobject_cast<CJNVideoClip*>(AddVideo(second, 0, vantrel::test::kSecond));
    ASSERT_NE(carrier, nullptr);
    // Sets this clip to type 1, so it must be passed over although it lies on the same track as a
    // target.
    carrier->setClipType(1);
    Baseline();

    Show(main, 0);
    OpenBackground();
    Choose(2); // blur, no tile current
    page->findChild<QPushButton*>(QStringLiteral("btn_applyall_bk"))->click();
    EXPECT_EQ(snapshots, 1);
    for (CJNClip* clip : {main->getClipByIndex(1), second->getClipByIndex(0)}) {
        auto* video = qobject_cast<CJNVideoClip*>(clip);
        ASSERT_TRUE(video->isPositionerEnabled());
        EXPECT_EQ(video->getPositioner()->getIntParam("Background Mode"), 1);
        // With no blur tile current, the mode is still written to the targets, and the radius is
        // 0.
        EXPECT_DOUBLE_EQ(video->getPositioner()->getFloatParam("Background Blur Radius"), 0.0);
    }
    EXPECT_FALSE(Clip(0)->isPositionerEnabled()) << "the shown clip is not a target";
    EXPECT_FALSE(qobject_cast<CJNVideoClip*>(second->getClipByIndex(1))->isPositionerEnabled());
    // Track 0 lies below the first track that apply-to-all covers, so its clip must stay without a
    // positioner.
    EXPECT_FALSE(qobject_cast<CJNVideoClip*>(timeline->getVideoTrackByIndex(0)->getClipByIndex(0))
                     ->isPositionerEnabled());
    // Read last, because it may rebuild the tracks and leave main and second pointing at old ones.
    EXPECT_EQ(NewestSnapshotName(), QStringLiteral("bk setting applyall"));
}

} // namespace

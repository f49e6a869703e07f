// The compound caption page on compound captions from packages made by the tests and installed for
// real: item edits touch the clicked item only, the item index is clamped when another compound
// caption is loaded and an out-of-range item is refused, the X box moves by whole units, canvas
// scales under the threshold are ignored, colours keep the item's opacity and come only from the
// colour button, and a font that cannot be registered changes nothing.

#include "tests/app/panels/pages_test_support.h"
#include "tests/support/asset_package_maker.h"
#include "tests/support/test_environment.h"

#include "app/model/jn_app_utils.h"
#include "app/model/jn_track_compound_caption.h"
#include "app/panels/jn_caption_fonts.h"
#include "app/panels/jn_compound_caption_edit_panel.h"
#include "app/widgets/color/jn_color_tool_button.h"
#include "app/widgets/jn_slider_pair.h"
#include "app/widgets/jn_spin_box.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QTextEdit>

using namespace pagestest;
using namespace vantrel::test;

namespace {

// Drives the panel through its widgets and public slots, then compares the caption's model values,
// the operation numbers the panel signals and the undo snapshots it asks for. SetUp installs a
// two-item and a one-item package, lays both captions on the timeline and saves a step, so a test
// starts from a recorded state. A test shows a caption with Load, acts, then reads the two
// recorders. These only grow, so a test that loads again after an edit has to clear them first.
const QString kDejaVuSans = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");

class CompoundPageTest : public PagesTest
{
public:
    void SetUp() override
    {
        PagesTest::SetUp();
        // A fatal failure or skip in the base SetUp only returns from that function, so it has to
        // be checked here before the timeline is used.
        if (HasFatalFailure() || IsSkipped())
            return;
        qRegisterMetaType<EDITOPERATION>("EDITOPERATION");
        // The font map is reached through a free function and outlives the fixture, so it is
        // emptied here and again in TearDown to keep one test's fonts out of the next.
        captionFontMap().clear();
        captionFontMap().insert(QStringLiteral("Broken"), QStringLiteral("/nonexistent/broken.ttf"));
        captionFontMap().insert(QStringLiteral("DejaVu"), kDejaVuSans);
        files = MakeTempDir(QStringLiteral("compound"));
        ASSERT_NE(AddVideo(main, 0, 4 * kSecond), nullptr);
        const QString two = Install(2);
        const QString one = Install(1);
        ASSERT_FALSE(two.isEmpty() || one.isEmpty());
        // The two captions lie end to end, 0 to 2 s and 2 to 4 s, within the 4 s video, so they do
        // not overlap.
        twoItems = main->addCompoundCaption(0, 2 * kSecond, two);
        oneItem = main->addCompoundCaption(2 * kSecond, 2 * kSecond, one);
        ASSERT_NE(twoItems, nullptr);
        ASSERT_NE(oneItem, nullptr);
        // The item counts are asserted before the texts are set, because the calls below use items
        // 0 and 1.
        ASSERT_EQ(twoItems->getCaptionItemCount(), 2);
        ASSERT_EQ(oneItem->getCaptionItemCount(), 1);
        twoItems->setText(0, QStringLiteral("first"));
        twoItems->setText(1, QStringLiteral("second"));
        oneItem->setText(0, QStringLiteral("only"));
        // Saving here puts the setup edits into a step of their own, so a later one-step check
        // measures the page's edit alone.
        Manager().saveCurrentOperation(QStringLiteral("compound captions"));
        window.resize(400, 600);
        page = new CJNCompoundCaptionEditPanel(&window);
        window.show();
        // Both recorders attach once the page is built, so they hold only what it sends from here
        // on.
        snapshots.watch(page);
        QObject::connect(page, &CJNCompoundCaptionEditPanel::signalCaptionChange,
                         [this](CJNTrackCompoundCaption*, EDITOPERATION o) { operations << int(o); });
    }
    void TearDown() override
    {
        captionFontMap().clear();
        PagesTest::TearDown();
    }

    // Builds and installs a package with one style per item and returns the result of the
    // installation, which SetUp takes as a failure when empty. Each name in info.json needs a
    // storyboard of the same base name: two items give caption0 and caption1 with caption0.xml and
    // caption1.xml, at posY 60 and -60.
    QString Install(int items)
    {
        const QString id = NewPackageId();
        QJsonArray captions;
        for (int i = 0; i < items; ++i)
            captions.append(QJsonObject{{QStringLiteral("captionStyleFileBaseName"), QStringLiteral("caption%1").arg(i)}});
        ArchiveEntries entries;
        entries.insert(QStringLiteral("info.json"), MakeInfoJson(id, 1, QJsonObject{{QStringLiteral("captions"), captions}}));
        // Each item's look: one text track, the items one above the other.
        for (int i = 0; i < items; ++i)
            entries.insert(QStringLiteral("caption%1.xml").arg(i),
                           QStringLiteral("<storyboard sceneWidth=\"1280\" sceneHeight=\"720\"><textTrack "
                                          "source=\"x\" height=\"80\" posY=\"%1\" color=\"1,1,1,1\" "
                                          "clipStart=\"0\" clipDuration=\"1000\"/></storyboard>")
                               .arg(60 - 120 * i)
                               .toUtf8());
        const QString path = WritePackageFile(files, id, 7, entries, 2, QStringLiteral(".compoundcaption"));
        return Manager().installAssetPackage(path, 7);
    }

    // Shows a caption and checks that loading alone edits, signals and records nothing. The checks
    // look at the whole recorders, so both must be empty before the call.
    void Load(CJNTrackCompoundCaption* caption)
    {
        const ModelState before = ModelState::of(timeline);
        page->setCompoundCaption(caption);
        ExpectUnchanged(before, timeline, "loading a compound caption");
        EXPECT_TRUE(operations.isEmpty());
        EXPECT_TRUE(snapshots.names.isEmpty());
    }

    // Gives null when the page has no child of this type and name, and callers use the result at
    // once, so the names must match the panel's object names.
    template <class T> T* Child(const char* name) const { return page->findChild<T*>(QLatin1String(name)); }
    QTextEdit* Text() const { return Child<QTextEdit>("textEdit"); }

    QString files;
    CJNTrackCompoundCaption* twoItems = nullptr;
    CJNTrackCompoundCaption* oneItem = nullptr;
    QWidget window;
    // Owned by window as its Qt parent, so it must not be deleted separately.
    CJNCompoundCaptionEditPanel* page = nullptr;
    SnapshotRecorder snapshots;
    // Operation numbers in the order sent. The tests expect 18 for an X move, 20 for typed text,
    // 21 for a colour and 22 for a font.
    QList<int> operations;
};

TEST_F(CompoundPageTest, TypingChangesTheClickedItemOnly)
{
    Load(twoItems);
    EXPECT_EQ(Text()->toPlainText(), QStringLiteral("first"));
    // The translation belongs to the whole caption, not to an item, so the X box must read the
    // same after the other item is selected.
    const double x = Child<CJNDoubleSpinBox>("spinbox_X")->value();
    page->selectItem(1);
    EXPECT_EQ(Text()->toPlainText(), QStringLiteral("second"));
    EXPECT_EQ(Child<CJNDoubleSpinBox>("spinbox_X")->value(), x);
    // Typed text goes in at the cursor, so it is moved to the end first to get "second!".
    Text()->moveCursor(QTextCursor::End);
    QTest::keyClicks(Text(), QStringLiteral("!"));
    EXPECT_EQ(twoItems->getText(1), QStringLiteral("second!"));
    EXPECT_EQ(twoItems->getText(0), QStringLiteral("first"));
    // One typed character gives exactly one signal and one snapshot, which also shows that
    // selecting the item sent nothing.
    EXPECT_EQ(operations, QList<int>{20});
    EXPECT_EQ(snapshots.names, QStringList{QStringLiteral("compoundCaption change")});
}

TEST_F(CompoundPageTest, TheItemIndexIsClampedAndOutOfRangeRefused)
{
    Load(twoItems);
    page->selectItem(1);
    ASSERT_EQ(page->itemIndex(), 1);
    // With two items, -1 is just below the range, 2 just past it and 7 far outside. Each is
    // refused, so the index stays at 1 instead of moving to the nearest item.
    for (int index : {-1, 2, 7}) {
        page->selectItem(index);
        EXPECT_EQ(page->itemIndex(), 1) << index;
    }
    // Index 1 does not exist in this caption, so the page must fall back to 0. Load also proves
    // here that the selections above sent nothing.
    Load(oneItem);
    EXPECT_EQ(page->itemIndex(), 0);
    EXPECT_EQ(Text()->toPlainText(), QStringLiteral("only"));
    Text()->moveCursor(QTextCursor::End);
    QTest::keyClicks(Text(), QStringLiteral("?"));
    EXPECT_EQ(oneItem->getText(0), QStringLiteral("only?"));
    // Loading the first again starts at its first item.
    operations.clear();
    // Typing the question mark filled both recorders, and Load expects them empty.
    snapshots.names.clear();
    Load(twoItems);
    EXPECT_EQ(Text()->toPlainText(), QStringLiteral("first"));
}

TEST_F(CompoundPageTest, TheXBoxMovesByWholeUnitsInOneStep)
{
    twoItems->setTranslation(QPointF(100, 20));
    Manager().saveCurrentOperation(QStringLiteral("at 100"));
    Load(twoItems);
    auto* box = Child<CJNDoubleSpinBox>("spinbox_X");
    const ModelState before = ModelState::of(timeline);
    // The fraction is dropped, not rounded: 150.7 ends at 150, where rounding would give 151.
    box->setValue(150.7);
    // Setting the value and ending the tracking together must come to one operation and one undo
    // step.
    emit box->endTracking();
    EXPECT_NEAR(twoItems->getTranslation().x(), 150, 1e-4);
    EXPECT_NEAR(twoItems->getTranslation().y(), 20, 1e-4);
    EXPECT_EQ(operations, QList<int>{18});
    ExpectOneStep(before, QStringLiteral("compoundCaption change"), snapshots.names);
}

TEST_F(CompoundPageTest, CanvasChangesShowWithoutSignals)
{
    Load(twoItems);
    ASSERT_NEAR(twoItems->getScaleX(), 1.0, 1e-4);
    // A factor of 1.05 is ignored here, while the next test's 1.2 is applied.
    page->setScaleFromCanvas(1.05f, 1.05f);
    EXPECT_NEAR(twoItems->getScaleX(), 1.0, 1e-4) << "below the threshold nothing happens";
    const QPointF start = twoItems->getTranslation();
    page->translateFromCanvas(QPointF(10, -4));
    EXPECT_NEAR(twoItems->getTranslation().x(), start.x() + 10, 1e-4);
    // The box follows the canvas move, yet this update must not come back as a user edit, so both
    // recorders stay empty.
    EXPECT_NEAR(Child<CJNDoubleSpinBox>("spinbox_X")->value(), start.x() + 10, 1e-2);
    EXPECT_TRUE(operations.isEmpty());
    EXPECT_TRUE(snapshots.names.isEmpty());
}

// Scale and rotation turn around the middle of the compound caption's quad.
TEST_F(CompoundPageTest, CanvasScaleAndRotationTurnAroundTheQuad)
{
    Load(twoItems);
    QVector<QPointF> corners;
    twoItems->getBoundingVertices(2, nullptr, corners);
    // Both outcomes are accepted: with four corners the changes must apply, otherwise they must be
    // refused and logged.
    if (corners.size() != 4) {
        // Without a quad there is no centre: nothing moves, and the log says why.
        LogRecorder log;
        page->setScaleFromCanvas(1.2f, 1.2f);
        page->setRotationFromCanvas(20);
        EXPECT_NEAR(twoItems->getScaleX(), 1.0, 1e-4);
        EXPECT_NEAR(twoItems->getRotation(), 0.0, 1e-4);
        EXPECT_TRUE(log.text().contains(QStringLiteral("no bounding polygon")));
        return;
    }
    page->setScaleFromCanvas(1.2f, 1.2f);
    EXPECT_NEAR(twoItems->getScaleX(), 1.2, 1e-4);
    // The slider shows the scale in percent, so 1.2 reads 120.
    EXPECT_EQ(Child<CJNIntSlider>("slider_zoom")->spinBox()->value(), 120);
    page->setRotationFromCanvas(20);
    EXPECT_NEAR(twoItems->getRotation(), 20, 1e-3);
    EXPECT_TRUE(operations.isEmpty());
    EXPECT_TRUE(snapshots.names.isEmpty());
}

// A canvas rotation ends at the angle dragged to, whatever fraction of a degree the compound
// caption had.
TEST_F(CompoundPageTest, CanvasRotationEndsAtTheAngleExactly)
{
    Load(twoItems);
    QVector<QPointF> corners;
    twoItems->getBoundingVertices(2, nullptr, corners);
    // Unlike the test above, this one cannot go on without the quad.
    ASSERT_EQ(corners.size(), 4);
    // Each call gives the target angle, not an increment; adding would make the second call end at
    // 30.7. The fraction matters too: a turn worked out from a rounded 11 would be 9 degrees and
    // end at 19.7.
    page->setRotationFromCanvas(10.7f);
    EXPECT_NEAR(twoItems->getRotation(), 10.7, 1e-3);
    page->setRotationFromCanvas(20.0f);
    EXPECT_NEAR(twoItems->getRotation(), 20.0, 1e-3);
    page->setRotationFromCanvas(0.0f);
    EXPECT_NEAR(twoItems->getRotation(), 0.0, 1e-3);
    EXPECT_EQ(Child<CJNIntSlider>("slider_rotate")->spinBox()->value(), 0);
    EXPECT_TRUE(operations.isEmpty());
}

TEST_F(CompoundPageTest, ColoursKeepOpacityAndComeFromTheButtonOnly)
{
    twoItems->setTextColor(0, SNvColor{1, 1, 1, 0.5f});
    Manager().saveCurrentOperation(QStringLiteral("half"));
    Load(twoItems);
    // Called directly, the slot has no colour button as its sender, so the page must ignore it.
    page->onBtnColorChange(QColor(255, 0, 0));
    EXPECT_TRUE(operations.isEmpty()) << "not sent by the colour button";
    EXPECT_TRUE(snapshots.names.isEmpty());
    Child<CJNColorToolButton>("btn_TextColor")->on_colorSelected(QColor(255, 0, 0));
    const SNvColor colour = twoItems->getTextColor(0);
    EXPECT_NEAR(colour.r, 1, 1e-3);
    EXPECT_NEAR(colour.g, 0, 1e-3);
    // The chosen QColor is fully opaque, so 0.5 here can only be the item's earlier opacity.
    EXPECT_NEAR(colour.a, 0.5, 1e-2);
    // A single 21 after two requests confirms that the direct call was not counted.
    EXPECT_EQ(operations, QList<int>{21});
    EXPECT_EQ(snapshots.names, QStringList{QStringLiteral("compoundCaption change")});
}

// The box lists the default font first, whatever names sort before it, and shows it for a text in
// the default font, not the font of the text shown before.
TEST_F(CompoundPageTest, ATextInTheDefaultFontShowsSystem)
{
    // Added before Load so that the box can list it. Broken and DejaVu both sort before System, so
    // finding it first shows that the list is not simply alphabetical.
    captionFontMap().insert(QStringLiteral("System"), QString());
    Load(twoItems);
    auto* box = Child<QComboBox>("comBox_Font");
    ASSERT_GT(box->count(), 0);
    EXPECT_EQ(box->itemText(0), QStringLiteral("System"));
    EXPECT_EQ(box->currentText(), QStringLiteral("System"));
    box->setCurrentIndex(box->findText(QStringLiteral("DejaVu")));
    // The box shows the map's name, DejaVu, while the caption stores the font's family, DejaVu
    // Sans. Selecting item 0 again below checks the way back from family to name.
    ASSERT_EQ(twoItems->getFontFamily(0), QStringLiteral("DejaVu Sans"));
    page->selectItem(1);
    EXPECT_EQ(box->currentText(), QStringLiteral("System")) << "the second text keeps the default font";
    EXPECT_TRUE(twoItems->getFontFamily(1).isEmpty() || twoItems->getFontFamily(1) != QStringLiteral("DejaVu Sans"));
    page->selectItem(0);
    EXPECT_EQ(box->currentText(), QStringLiteral("DejaVu"));
}

TEST_F(CompoundPageTest, AFontThatCannotBeRegisteredChangesNothing)
{
    Load(twoItems);
    auto* box = Child<QComboBox>("comBox_Font");
    ASSERT_GE(box->findText(QStringLiteral("Broken")), 0);
    // A working font is chosen first, so the failed choice has a stored font it could wrongly
    // replace.
    box->setCurrentIndex(box->findText(QStringLiteral("DejaVu")));
    EXPECT_EQ(twoItems->getFontFamily(0), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(operations, QList<int>{22});
    EXPECT_EQ(snapshots.names, QStringList{QStringLiteral("compoundCaption change")});
    const ModelState before = ModelState::of(timeline);
    LogRecorder log;
    box->setCurrentIndex(box->findText(QStringLiteral("Broken")));
    ExpectUnchanged(before, timeline, "choosing a font without a family");
    // Still the one entry from the working font, so the failed choice sent no signal.
    EXPECT_EQ(operations, QList<int>{22});
    EXPECT_TRUE(log.text().contains(QStringLiteral("no family"))) << log.text().toStdString();
}

} // namespace

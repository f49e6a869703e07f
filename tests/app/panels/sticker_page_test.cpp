// The sticker page on the fake installed sticker packages: building once with both tabs, showing a
// sticker without writing anything (its animation durations included), value edits with their
// frame operations, one named snapshot per gesture that changed a value, canvas changes shown
// without signals, animation durations, a refused animation package keeping the sticker's
// animation, the look the application's style sheet gives the page, and a deleted sticker leaving
// the page inert.

#include "tests/app/panels/apply_all_fake_packages.h"
#include "tests/app/panels/pages_test_support.h"

#include "app/browser/jn_effect_list_widget.h"
#include "app/model/jn_asset_item_info.h"
#include "app/model/jn_track_sticker.h"
#include "app/panels/jn_sticker_edit_panel.h"
#include "app/widgets/common/jn_shell_resources.h"
#include "app/widgets/jn_slider.h"
#include "app/widgets/jn_slider_pair.h"
#include "app/widgets/jn_spin_box.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QToolButton>

#include <cmath>

using namespace pagestest;
using namespace vantrel::test::projectxml;

namespace {

using vantrel::test::kSecond;

class StickerPage : public PagesTest
{
public:
    void SetUp() override
    {
        PagesTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        applyalltest::ExpectPackagesWithFxInstalled();
        if (HasFatalFailure())
            return;
        qRegisterMetaType<EDITOPERATION>("EDITOPERATION");
        ASSERT_NE(AddVideo(main, 0, 4 * kSecond), nullptr);
        sticker = main->addAnimatedSticker(0, 8 * kSecond, kStickerPackage, false, QString(), false);
        ASSERT_NE(sticker, nullptr);
        Manager().saveCurrentOperation(QStringLiteral("sticker added"));
        window.resize(300, 400);
        page = new CJNStickerEditPanel(&window);
        page->resize(300, 400);
        window.show();
        snapshots.watch(page);
        QObject::connect(page, &CJNStickerEditPanel::signalStickerChange,
                         [this](CJNTrackSticker*, EDITOPERATION op) { operations << int(op); });
        QObject::connect(page, &CJNStickerEditPanel::signalStickterAnimationChange,
                         [this](QObject*, int type) { animationChanges << type; });
    }

    template <class T> T* Child(const char* name) const { return page->findChild<T*>(QLatin1String(name)); }
    CJNIntSlider* Rotate() const { return Child<CJNIntSlider>("slider_StickerRotate"); }
    CJNIntSlider* Zoom() const { return Child<CJNIntSlider>("slider_StickerZoom"); }
    CJNDoubleSpinBox* X() const { return Child<CJNDoubleSpinBox>("spinbox_StickerX"); }
    CJNDoubleSpinBox* Y() const { return Child<CJNDoubleSpinBox>("spinbox_StickerY"); }
    CJNDoubleSlider* AnimationTime() const { return Child<CJNDoubleSlider>("slider_animationTime"); }
    QRadioButton* Voice() const { return Child<QRadioButton>("btn_stickervoice"); }
    QPushButton* Mirror() const { return Child<QPushButton>("btn_stickerreverse"); }

    // Selects the sticker, checking that this wrote nothing and sent nothing.
    void Select()
    {
        const ModelState before = ModelState::of(timeline);
        page->setSticker(sticker);
        ExpectUnchanged(before, timeline, "selecting a sticker");
        EXPECT_TRUE(operations.isEmpty());
        EXPECT_TRUE(animationChanges.isEmpty());
        EXPECT_TRUE(snapshots.names.isEmpty());
    }

    static void ReleaseOn(QWidget* widget) { Release(widget, widget->rect().center()); }

    CJNTrackSticker* sticker = nullptr;
    QWidget window;
    CJNStickerEditPanel* page = nullptr;
    SnapshotRecorder snapshots;
    QList<int> operations;
    QList<int> animationChanges;
};

TEST_F(StickerPage, BuiltOnceOnFirstStickerWithBothTabs)
{
    EXPECT_FALSE(page->isBuilt());
    EXPECT_EQ(page->editTabButton(), nullptr);
    Select();
    ASSERT_TRUE(page->isBuilt());
    ASSERT_NE(page->animationTabButton(), nullptr);
    // Laid out on a shown page, the tabs show at the next turn of the event loop.
    Pump();
    EXPECT_TRUE(page->editTabButton()->isVisibleTo(page));
    EXPECT_TRUE(page->animationTabButton()->isVisibleTo(page));
    EXPECT_TRUE(page->editTabButton()->isChecked());
    EXPECT_EQ(Child<QStackedWidget>("stackedWidget")->currentWidget()->objectName(),
              QStringLiteral("pageSticker_Edit"));
    QToolButton* edit = page->editTabButton();
    page->setSticker(sticker);
    EXPECT_EQ(page->editTabButton(), edit);
    EXPECT_EQ(page->findChildren<CJNEffectListWidget*>().size(), 3);
    EXPECT_EQ(Rotate()->tagValue(QStringLiteral("operator")), QStringLiteral("sticker rotate change"));
    EXPECT_EQ(Zoom()->tagValue(QStringLiteral("operator")), QStringLiteral("sticker zoom change"));
    EXPECT_EQ(AnimationTime()->tagValue(QStringLiteral("operator")), QStringLiteral("sticker animationtime change"));
}

// The page's captions read as plain words and the rotation shows degrees.
TEST_F(StickerPage, CaptionsReadPlainWords)
{
    Select();
    ASSERT_TRUE(page->isBuilt());
    const struct
    {
        const char* name;
        const char* text;
    } labels[] = {
        {"label_20", "Position"}, {"label_23", "Rotation"}, {"label_24", "Scale"}, {"label_4", "Duration"}};
    for (const auto& l : labels) {
        ASSERT_NE(Child<QLabel>(l.name), nullptr) << l.name;
        EXPECT_EQ(Child<QLabel>(l.name)->text(), QLatin1String(l.text)) << l.name;
    }
    const struct
    {
        const char* name;
        const char* text;
    } buttons[] = {{"btnAnimation_In", "In"}, {"btnAnimation_Out", "Out"}, {"btnAnimation_Loop", "Loop"}};
    for (const auto& b : buttons) {
        ASSERT_NE(Child<QPushButton>(b.name), nullptr) << b.name;
        EXPECT_EQ(Child<QPushButton>(b.name)->text(), QLatin1String(b.text)) << b.name;
    }
    EXPECT_EQ(Rotate()->spinBox()->suffix(), QString(QChar(0x00B0)));
}

// What a selected sticker shows; nothing is written, the animation durations included (a 5000 ms
// in-animation shows 3.00 and stays 5000 ms).
TEST_F(StickerPage, SelectingShowsValuesAndWritesNothing)
{
    sticker->setRotation(90);
    sticker->setScale(1.5f);
    sticker->setTranslation(QPointF(12.5, -40));
    sticker->setHorizontalFlip(true);
    sticker->setVolume(0);
    ASSERT_TRUE(sticker->applyStickerInAnimation(kInAnimation));
    sticker->setInAnimationDuration(5000);
    ASSERT_EQ(sticker->getInAnimationDuration(), 5000);
    Manager().saveCurrentOperation(QStringLiteral("sticker set"));
    Select();
    EXPECT_EQ(Rotate()->spinBox()->value(), 90);
    EXPECT_EQ(Zoom()->spinBox()->value(), 150);
    EXPECT_DOUBLE_EQ(X()->value(), 12.5);
    EXPECT_DOUBLE_EQ(Y()->value(), -40);
    EXPECT_TRUE(Mirror()->isChecked());
    EXPECT_TRUE(Voice()->isChecked());
    EXPECT_EQ(Voice()->isVisibleTo(page), sticker->hasAudio());
    EXPECT_DOUBLE_EQ(AnimationTime()->value(), 3.0);
    EXPECT_EQ(sticker->getInAnimationDuration(), 5000);
    EXPECT_EQ(sticker->getInAnimationId(), kInAnimation);
}

TEST_F(StickerPage, PairsApplyWholeUnitsWithTheirOperation)
{
    Select();
    struct Case
    {
        const char* pair;
        int hundredths;
        float rotation, scale;
        int operation;
    };
    const Case cases[] = {{"zoom", 15000, 0, 1.5f, 16},
                          {"zoom", 15049, 0, 1.5f, 16},
                          {"rotate", 9000, 90, 1.5f, 14},
                          {"rotate", 4599, 45, 1.5f, 14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pair << " " << c.hundredths);
        operations.clear();
        CJNIntSlider* pair = QLatin1String(c.pair) == QLatin1String("zoom") ? Zoom() : Rotate();
        pair->slider()->setValue(c.hundredths);
        if (c.rotation != 0) {
            EXPECT_FLOAT_EQ(sticker->getRotation(), c.rotation);
        }
        EXPECT_FLOAT_EQ(sticker->getScale(), c.scale);
        ASSERT_FALSE(operations.isEmpty());
        EXPECT_EQ(operations.last(), c.operation);
    }
}

// One snapshot per gesture that changed a value: the pair and the page both see the release, and a
// release after no change makes none.
TEST_F(StickerPage, OneSnapshotPerChangedGesture)
{
    Select();
    struct Case
    {
        const char* what;
        std::function<QWidget*(StickerPage*)> change; // returns the widget released on
        const char* name;
    };
    const Case cases[] = {
        {"rotate", [](StickerPage* t) { t->Rotate()->slider()->setValue(3000); return t->Rotate()->slider(); },
         "sticker rotate change"},
        {"zoom", [](StickerPage* t) { t->Zoom()->slider()->setValue(20000); return t->Zoom()->slider(); },
         "sticker zoom change"},
        {"x", [](StickerPage* t) { t->X()->setValue(33); return static_cast<QWidget*>(t->X()); }, "sticker change"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ModelState before = ModelState::of(timeline);
        snapshots.names.clear();
        QWidget* released = c.change(this);
        ReleaseOn(released);
        ReleaseOn(released->parentWidget());
        EXPECT_EQ(snapshots.names, QStringList{QLatin1String(c.name)});
        ExpectOneStep(before, QLatin1String(c.name), snapshots.names);
        // A release without a change: no step.
        ReleaseOn(released);
        EXPECT_EQ(snapshots.names.size(), 1);
    }
    // Undo goes back one gesture at a time.
    const QString last = StableDump(timeline);
    ASSERT_FALSE(Manager().undo().isEmpty());
    EXPECT_NE(StableDump(timeline), last);
}

// A mouse releases a drag on the animation length's inner slider, which takes the release: the
// length is still one undo step of its own.
TEST_F(StickerPage, TheAnimationLengthIsAStepOfItsOwnWhenItsSliderIsReleased)
{
    ASSERT_TRUE(sticker->applyStickerInAnimation(kInAnimation));
    Manager().saveCurrentOperation(QStringLiteral("sticker set"));
    Select();
    const ModelState before = ModelState::of(timeline);
    const int64_t length = sticker->getInAnimationDuration();
    snapshots.names.clear();
    CJNSlider* slider = AnimationTime()->slider();
    // Pressed, so the slider takes the release as a real drag's.
    Press(slider, slider->rect().center());
    slider->setValue(slider->value() == slider->minimum() ? slider->maximum() : slider->minimum());
    EXPECT_NE(sticker->getInAnimationDuration(), length);
    ReleaseOn(slider);
    EXPECT_EQ(snapshots.names, QStringList{QStringLiteral("sticker animationtime change")});
    ExpectOneStep(before, QStringLiteral("sticker animationtime change"), snapshots.names);
}

TEST_F(StickerPage, PositionMirrorAndSound)
{
    Select();
    Y()->setValue(-40);
    operations.clear();
    X()->setValue(12.5);
    EXPECT_EQ(sticker->getTranslation(), QPointF(12.5, -40));
    EXPECT_EQ(operations, QList<int>{15});
    ReleaseOn(X());
    EXPECT_EQ(snapshots.names.last(), QStringLiteral("sticker change"));

    snapshots.names.clear();
    operations.clear();
    Voice()->click();
    EXPECT_TRUE(Voice()->isChecked());
    EXPECT_FLOAT_EQ(sticker->getVolume(), 0.0f);
    Mirror()->click();
    EXPECT_TRUE(sticker->isHorizontalFlip());
    EXPECT_EQ(operations, (QList<int>{0, 0}));
    EXPECT_EQ(snapshots.names, (QStringList{QStringLiteral("sticker change"), QStringLiteral("sticker change")}));
}

TEST_F(StickerPage, CanvasChangesAreShownWithoutSignals)
{
    Select();
    page->setRotationFromCanvas(45);
    page->setScaleFromCanvas(7.0f);
    page->translateFromCanvas(QPointF(3, 4));
    EXPECT_EQ(Rotate()->spinBox()->value(), 45);
    EXPECT_FLOAT_EQ(sticker->getRotation(), 45);
    EXPECT_FLOAT_EQ(sticker->getScale(), 7.0f) << "the sticker takes the canvas scale unchanged";
    EXPECT_EQ(Zoom()->spinBox()->value(), 500) << "the pair shows its clamped value";
    EXPECT_DOUBLE_EQ(X()->value(), sticker->getTranslation().x());
    EXPECT_DOUBLE_EQ(Y()->value(), sticker->getTranslation().y());
    EXPECT_TRUE(operations.isEmpty());
    EXPECT_TRUE(snapshots.names.isEmpty());
}

TEST_F(StickerPage, AnimationDurationFollowsTheShownKind)
{
    ASSERT_TRUE(sticker->applyStickerInAnimation(kInAnimation));
    Select();
    AnimationTime()->setValue(1.5);
    EXPECT_EQ(sticker->getInAnimationDuration(), 1500);
    EXPECT_EQ(animationChanges, QList<int>{5});
    // The loop page: its refresh shows the period without writing it.
    const int32_t period = sticker->getAnimationPeriod();
    Child<QPushButton>("btnAnimation_Loop")->click();
    EXPECT_EQ(sticker->getAnimationPeriod(), period);
    EXPECT_EQ(sticker->getInAnimationDuration(), 1500);
    AnimationTime()->setValue(2.25);
    EXPECT_EQ(sticker->getAnimationPeriod(), 2250);
}

// Packages cannot be installed: the install gives an empty id, which must not remove the sticker's
// animation; the refusal is logged with the package path.
TEST_F(StickerPage, RefusedAnimationPackageKeepsTheAnimation)
{
    ASSERT_TRUE(sticker->applyStickerInAnimation(kInAnimation));
    ASSERT_TRUE(sticker->applyStickerPeriodAnimation(kLoopAnimation));
    Manager().saveCurrentOperation(QStringLiteral("animated"));
    Select();
    const ModelState before = ModelState::of(timeline);
    SJNAssetItemInfo item;
    item.type = JNItemType(8);
    item.filePath = QStringLiteral("/nowhere/spin.animatedstickerinanimation");
    LogRecorder log;
    emit page->inAnimationList()->signalAddCancelEffect(item);
    item.filePath = QStringLiteral("/nowhere/loop.animatedstickeranimation");
    emit page->loopAnimationList()->signalAddCancelEffect(item);
    EXPECT_EQ(sticker->getInAnimationId(), kInAnimation);
    EXPECT_EQ(sticker->getPeriodAnimationId(), kLoopAnimation);
    EXPECT_TRUE(log.text().contains(
        QStringLiteral("applyStickerInAnimation failed srcPath: /nowhere/spin.animatedstickerinanimation")))
        << log.text().toStdString();
    EXPECT_TRUE(log.text().contains(
        QStringLiteral("applyStickerPeriodAnimation failed srcPath: /nowhere/loop.animatedstickeranimation")));
    EXPECT_EQ(animationChanges, (QList<int>{5, 5}));
    ExpectUnchanged(before, timeline, "a refused animation package");
}

// Pixels of a grab drawn by the editor's own pictures: the light grey of their strokes and the red
// of the muted speaker's cross. Neither the dark panel nor the toolkit's radio indicator has them.
int CountPixels(const QImage& image, bool red, int fromX = 0)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = fromX; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (red ? (c.red() > 200 && c.green() < 130 && c.blue() < 130)
                    : (c.red() > 150 && c.green() > 150 && c.blue() > 150))
                ++count;
        }
    return count;
}

// Under the application's style sheet the mirror button shows its picture and the sound switch
// shows the muted speaker while checked (sound off) and the sounding one while unchecked, in place
// of a blank button and the toolkit's round indicator; the title strip and the duration row stand
// off the page on darker grounds of their own.
TEST_F(StickerPage, StyleSheetGivesButtonsTheirPicturesAndRowsTheirGrounds)
{
    ensureShellResources();
    QFile sheet(QStringLiteral(":/res/main.qss"));
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    struct RestoreLook
    {
        const QPalette palette = QApplication::palette();
        ~RestoreLook()
        {
            qApp->setStyleSheet(QString());
            QApplication::setPalette(palette);
        }
    } restore;
    // The editor's dark colours (a style sheet overrides a widget's own palette), so that only the
    // pictures are light.
    QPalette dark = restore.palette;
    dark.setColor(QPalette::Window, QColor(0x1B, 0x1B, 0x1C));
    dark.setColor(QPalette::Base, QColor(0x14, 0x14, 0x14));
    dark.setColor(QPalette::Button, QColor(0x2D, 0x2D, 0x2D));
    QApplication::setPalette(dark);
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    Select();
    ASSERT_TRUE(page->isBuilt());
    Voice()->setVisible(true); // a sticker without sound hides the switch; its look is the same
    Pump();

    const QImage mirror = Mirror()->grab().toImage();
    EXPECT_EQ(mirror.size(), QSize(20, 20));
    EXPECT_GE(CountPixels(mirror, false), 20) << "the mirror button shows no picture";

    for (bool muted : {true, false}) {
        Voice()->setChecked(muted);
        const QImage voice = Voice()->grab().toImage();
        // The toolkit's indicator is a small circle at the left; the sounding speaker's waves and
        // the muted speaker's cross lie in the right part of the 20 x 20 picture.
        EXPECT_GE(CountPixels(voice, muted, 12), 6) << "checked " << muted;
        if (!muted)
            EXPECT_EQ(CountPixels(voice, true), 0) << "the sounding speaker shows the muted cross";
    }

    // A corner of each row, clear of its tabs and controls.
    const auto ground = [](QWidget* row) {
        row->ensurePolished();
        return row->grab().toImage().pixelColor(2, 2).name().toStdString();
    };
    QWidget* title = Child<QWidget>("widgetTitleSticker");
    QWidget* duration = Child<QWidget>("widget_animationTime");
    ASSERT_NE(title, nullptr);
    ASSERT_NE(duration, nullptr);
    duration->setVisible(true);
    EXPECT_EQ(ground(title), "#0d0d0d");
    EXPECT_EQ(ground(duration), "#141414");
}

TEST_F(StickerPage, DeletedStickerLeavesThePageInert)
{
    Select();
    main->removeSticker(sticker);
    ASSERT_EQ(page->sticker(), nullptr);
    const ModelState before = ModelState::of(timeline);
    Rotate()->slider()->setValue(12000);
    ReleaseOn(Rotate()->slider());
    X()->setValue(5);
    Voice()->click();
    Mirror()->click();
    page->setRotationFromCanvas(10);
    page->translateFromCanvas(QPointF(1, 1));
    AnimationTime()->setValue(1.0);
    EXPECT_TRUE(operations.isEmpty());
    EXPECT_TRUE(snapshots.names.isEmpty());
    EXPECT_TRUE(animationChanges.isEmpty());
    ExpectUnchanged(before, timeline, "controls of a deleted sticker");
}

} // namespace

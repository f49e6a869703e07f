// Word art, bubbles and animations on the caption page with packages made by the tests and
// installed for real: a loop animation removes in and out, an in animation removes the loop and
// keeps the out, a failed install keeps the slot, a renderer reaches the shown caption only while a
// plain style reaches every recognised caption, a bubble reaches them all in one step, items that
// are no bubble send nothing, and the reset clears other captions' bubbles only with apply-to-all.

#include "tests/app/panels/captions/caption_page_fixture.h"
#include "tests/support/asset_package_maker.h"
#include "tests/support/test_environment.h"

#include "app/browser/jn_effect_list_widget.h"
#include "app/model/jn_asset_item_info.h"
#include "app/model/jn_material_path.h"
#include "app/widgets/common/jn_reminder_widget.h"
#include "app/widgets/lists/jn_icon_item.h"
#include "app/widgets/lists/jn_list_widget.h"
#include "app/widgets/jn_slider_pair.h"

using namespace captiontest;
using namespace vantrel::test;

namespace {

class CaptionPackagesTest : public CaptionPageTest
{
public:
    void SetUp() override
    {
        CaptionPageTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        files = MakeTempDir(QStringLiteral("captionpackages"));
        Select();
    }

    // A package file of the type with the suffix; its item as a list hands it out.
    SJNAssetItemInfo Package(int type, const char* suffix)
    {
        const QString id = NewPackageId();
        SJNAssetItemInfo item;
        item.id = id;
        item.type = JNItemType(6);
        item.filePath = WritePackageFile(files, id, type, MakeMinimalPackageFiles(type, id), 2, QLatin1String(suffix));
        return item;
    }
    static SJNAssetItemInfo Plain()
    {
        SJNAssetItemInfo item;
        item.type = JNItemType(1);
        return item;
    }
    SJNAssetItemInfo Missing(const char* suffix) const
    {
        SJNAssetItemInfo item;
        item.id = QStringLiteral("missing");
        item.type = JNItemType(6);
        item.filePath = files + QStringLiteral("/missing") + QLatin1String(suffix);
        return item;
    }

    // A list hands out an item; the step it made (0 or 1) and its name are checked by the callers.
    int32_t Hand(CJNEffectListWidget* list, const SJNAssetItemInfo& item)
    {
        const int32_t before = Manager().undoCount();
        emit list->signalAddCancelEffect(item);
        return Manager().undoCount() - before;
    }

    QString files;
};

TEST_F(CaptionPackagesTest, AnimationSlotsExcludeEachOther)
{
    const SJNAssetItemInfo in = Package(11, ".captioninanimation");
    const SJNAssetItemInfo out = Package(12, ".captionoutanimation");
    const SJNAssetItemInfo loop = Package(10, ".captionanimation");
    ASSERT_EQ(Hand(page->inAnimationList(), in), 1);
    EXPECT_EQ(caption->getInAnimationId(), in.id);
    ASSERT_EQ(Hand(page->outAnimationList(), out), 1);
    EXPECT_EQ(caption->getOutAnimationId(), out.id);
    ASSERT_EQ(Hand(page->loopAnimationList(), loop), 1);
    EXPECT_EQ(caption->getAnimationId(), loop.id);
    EXPECT_TRUE(caption->getInAnimationId().isEmpty()) << "a loop removes the in animation";
    EXPECT_TRUE(caption->getOutAnimationId().isEmpty()) << "and the out animation";
    ASSERT_EQ(Hand(page->outAnimationList(), out), 1);
    EXPECT_TRUE(caption->getAnimationId().isEmpty()) << "an out animation removes the loop";
    ASSERT_EQ(Hand(page->inAnimationList(), in), 1);
    EXPECT_EQ(caption->getInAnimationId(), in.id);
    EXPECT_EQ(caption->getOutAnimationId(), out.id) << "an in animation keeps the out animation";
    EXPECT_EQ(animationChanges, (QList<int>{1, 2, 3, 2, 1}));
    EXPECT_EQ(snapshots.names, Repeated(5, QStringLiteral("caption change")));
    // The plain item clears its slot and sends slot 0.
    ASSERT_EQ(Hand(page->inAnimationList(), Plain()), 1);
    EXPECT_TRUE(caption->getInAnimationId().isEmpty());
    EXPECT_EQ(animationChanges.last(), 0);
}

TEST_F(CaptionPackagesTest, AFailedInstallKeepsTheSlot)
{
    const SJNAssetItemInfo in = Package(11, ".captioninanimation");
    const SJNAssetItemInfo renderer = Package(9, ".captionrenderer");
    ASSERT_EQ(Hand(page->inAnimationList(), in), 1);
    ASSERT_EQ(Hand(page->wordArtList(), renderer), 1);
    EXPECT_EQ(caption->getRendererId(), renderer.id);
    const ModelState before = ModelState::of(timeline);
    LogRecorder log;
    EXPECT_EQ(Hand(page->inAnimationList(), Missing(".captioninanimation")), 0);
    EXPECT_EQ(Hand(page->wordArtList(), Missing(".captionrenderer")), 0);
    EXPECT_EQ(Hand(page->bubbleList(), Missing(".captioncontext")), 0);
    ExpectUnchanged(before, timeline, "failed installs");
    EXPECT_EQ(caption->getInAnimationId(), in.id);
    EXPECT_EQ(caption->getRendererId(), renderer.id);
    EXPECT_TRUE(log.text().contains(QStringLiteral("applyCaptionInAnimation failed srcPath: ")));
    EXPECT_TRUE(log.text().contains(QStringLiteral("applyCaptionRenderer failed srcPath: ")));
    EXPECT_TRUE(log.text().contains(QStringLiteral("applyCaptionContext failed srcPath: ")));
}

// Opening the In slot of a caption with a 3.5 s in-animation shows 3 s and keeps 3.5 s.
TEST_F(CaptionPackagesTest, OpeningASlotShowsTheDurationWithoutWritingIt)
{
    ASSERT_EQ(Hand(page->inAnimationList(), Package(11, ".captioninanimation")), 1);
    caption->setInAnimationDuration(3500);
    ASSERT_EQ(caption->getInAnimationDuration(), 3500);
    Manager().saveCurrentOperation(QStringLiteral("long in"));
    snapshots.names.clear();
    animationChanges.clear();
    changes.clear();
    Select();
    QTest::mouseClick(Child<QPushButton>("btn_Animation"), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(Child<CJNDoubleSlider>("slider_animationTime")->value(), 3.0);
    EXPECT_EQ(caption->getInAnimationDuration(), 3500);
    EXPECT_TRUE(animationChanges.isEmpty());
    // Moving it does write, and the release records the step.
    Child<CJNDoubleSlider>("slider_animationTime")->setValue(1.5);
    EXPECT_EQ(caption->getInAnimationDuration(), 1500);
    EXPECT_EQ(animationChanges, QList<int>{1});
}

// A caption style package (a whole look, ".captionstyle") chosen in the Word art list: installed as
// a caption style, not as a renderer. The shown modular caption gives way to a styled caption with
// the style's look, keeping its text, place and handle, in one step that undo takes back; a caption
// with an animation is left as it is (the animation would be lost).
TEST_F(CaptionPackagesTest, ACaptionStylePackageGivesTheShownCaptionItsLook)
{
    const QString id = NewPackageId();
    SJNAssetItemInfo style;
    style.id = id;
    style.type = JNItemType(6);
    style.filePath = WriteRedCaptionStylePackage(files, id);
    ASSERT_FALSE(style.filePath.isEmpty());
    caption->setTranslation(QPointF(30, -20));
    const QPointF placed = caption->getTranslation();
    Manager().saveCurrentOperation(QStringLiteral("placed"));
    snapshots.names.clear();
    const ModelState modular = ModelState::of(timeline);

    ASSERT_EQ(Hand(page->wordArtList(), style), 1);
    EXPECT_FALSE(caption->isModular());
    EXPECT_EQ(caption->getStyleId(), id);
    EXPECT_EQ(caption->getText(), "Hello");
    EXPECT_NEAR(caption->getTranslation().x(), placed.x(), 0.5);
    EXPECT_NEAR(caption->getTranslation().y(), placed.y(), 0.5);
    EXPECT_FLOAT_EQ(caption->getTextColor().r, 1.0f);
    EXPECT_FLOAT_EQ(caption->getTextColor().g, 0.0f);
    EXPECT_TRUE(caption->isDrawOutline());
    EXPECT_EQ(MainTrack()->firstCaption(), caption) << "the same handle holds the styled caption";
    EXPECT_EQ(MainTrack()->nextCaption(caption), nullptr) << "and the modular one is gone";
    EXPECT_EQ(changes.back().operation, 7);
    ExpectOneStep(modular, QStringLiteral("caption change"), snapshots.names);
    // Undo gives back the modular caption, redo the styled one (the tracks are rebuilt each time).
    const auto onlyCaption = [this]() -> CJNTrackCaption* {
        CJNTrackCaption* first = MainTrack()->firstCaption();
        return first && !MainTrack()->nextCaption(first) ? first : nullptr;
    };
    ASSERT_FALSE(Manager().undo().isEmpty());
    ASSERT_NE(onlyCaption(), nullptr);
    EXPECT_TRUE(onlyCaption()->isModular());
    EXPECT_TRUE(onlyCaption()->getStyleId().isEmpty());
    EXPECT_FLOAT_EQ(onlyCaption()->getTextColor().g, 1.0f);
    ASSERT_EQ(Manager().redo(), QStringLiteral("caption change"));
    ASSERT_NE(onlyCaption(), nullptr);
    EXPECT_FALSE(onlyCaption()->isModular());
    EXPECT_EQ(onlyCaption()->getStyleId(), id);
    EXPECT_FLOAT_EQ(onlyCaption()->getTextColor().g, 0.0f);

    // A caption with an in-animation keeps it: the style is refused.
    CJNTrackCaption* animated = MainTrack()->addModularCaption(QStringLiteral("Moving"), 0, 2 * kSecond);
    ASSERT_NE(animated, nullptr);
    Manager().saveCurrentOperation(QStringLiteral("animated"));
    snapshots.names.clear();
    changes.clear();
    animationChanges.clear();
    Select(animated);
    ASSERT_EQ(Hand(page->inAnimationList(), Package(11, ".captioninanimation")), 1);
    const ModelState withAnimation = ModelState::of(timeline);
    EXPECT_EQ(Hand(page->wordArtList(), style), 0);
    ExpectUnchanged(withAnimation, timeline, "a style on an animated caption");
    EXPECT_TRUE(animated->isModular());
    // ...and says so, rather than leave the style's tile marked over a look the caption lacks.
    QStringList toasts;
    for (CJNReminderWidget* toast : page->findChildren<CJNReminderWidget*>())
        for (QLabel* label : toast->findChildren<QLabel*>())
            toasts << label->text();
    EXPECT_TRUE(toasts.contains(QStringLiteral("Remove the caption's bubble and animations to give it a caption style")))
        << toasts.join('|').toStdString();
}

// The Word art list marks the shown caption's look: a styled caption's own style (chosen from the
// list's built-in caption styles), a modular caption's word art. Shown again after another caption's
// word art was marked, the styled caption's style tile is the marked one again (the word art tile
// stayed marked); a page that opens its Word art tab after the caption was shown marks it once the
// tiles come.
TEST_F(CaptionPackagesTest, TheWordArtListMarksTheShownCaptionsStyle)
{
    CJNEffectListWidget* list = page->wordArtList();
    QTest::mouseClick(Child<QPushButton>("btn_Wordart"), Qt::LeftButton);
    const auto firstTile = [](CJNEffectListWidget* tiles, bool style) -> CJNIconItem* {
        for (CJNIconItem* tile : tiles->tiles())
            if (JNIsCaptionStylePackage(tile->material().bagPath) == style)
                return tile;
        return nullptr;
    };
    ASSERT_TRUE(PumpUntil([&] { return firstTile(list, true) && firstTile(list, false); }, 20000));
    CJNIconItem* styleTile = firstTile(list, true);
    CJNIconItem* wordArtTile = firstTile(list, false);
    const auto clickTile = [&](CJNIconItem* tile) {
        const int steps = snapshots.names.size();
        emit tile->itemClicked();
        return PumpUntil([&] { return snapshots.names.size() > steps; }, 20000);
    };
    const auto clear = [&] {
        page->clearCaption();
        changes.clear();
        animationChanges.clear();
        snapshots.names.clear();
    };

    ASSERT_TRUE(clickTile(styleTile));
    ASSERT_FALSE(caption->isModular());
    ASSERT_FALSE(caption->getStyleId().isEmpty());
    ASSERT_TRUE(caption->getRendererId().isEmpty());
    EXPECT_EQ(list->tileById(caption->getStyleId()), styleTile);

    CJNTrackCaption* other = main->addModularCaption(QStringLiteral("Other"), 0, 4 * kSecond);
    ASSERT_NE(other, nullptr);
    Manager().saveCurrentOperation(QStringLiteral("other"));
    clear();
    Select(other);
    ASSERT_TRUE(clickTile(wordArtTile));
    ASSERT_FALSE(other->getRendererId().isEmpty());
    clear();
    Select(other);
    EXPECT_EQ(list->listWidget()->selectedItemWidget(), wordArtTile) << "the modular caption's word art";

    clear();
    Select(caption);
    EXPECT_EQ(list->listWidget()->selectedItemWidget(), styleTile) << "the styled caption's style";

    // A second page shows the styled caption first and opens its Word art tab afterwards.
    auto* second = new CJNCaptionEditPanel(&window);
    second->resize(720, 900);
    second->show();
    second->setCaption(caption);
    QTest::mouseClick(second->findChild<QPushButton*>(QStringLiteral("btn_Wordart")), Qt::LeftButton);
    CJNEffectListWidget* secondList = second->wordArtList();
    ASSERT_TRUE(PumpUntil([&] { return secondList->tileById(caption->getStyleId()) != nullptr; }, 20000));
    EXPECT_EQ(secondList->listWidget()->selectedItemWidget(), secondList->tileById(caption->getStyleId()));
    delete second;
}

class CaptionPackagesAllTest : public CaptionPackagesTest
{
public:
    void SetUp() override
    {
        CaptionPageTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        files = MakeTempDir(QStringLiteral("captionpackages"));
        caption->setVoiceIdentified(true);
        caption->related = true;
        other = main->addModularCaption(QStringLiteral("Other"), 0, 4 * kSecond);
        ASSERT_NE(other, nullptr);
        other->setVoiceIdentified(true);
        other->related = true;
        page->setIdentifiedCaptions({caption, other});
        Manager().saveCurrentOperation(QStringLiteral("voices"));
        Select();
        ASSERT_TRUE(page->isApplyAllActive());
    }
    CJNTrackCaption* other = nullptr;
};

TEST_F(CaptionPackagesAllTest, RendererOnTheShownCaptionPlainStyleOnAll)
{
    const SJNAssetItemInfo renderer = Package(9, ".captionrenderer");
    ASSERT_EQ(Hand(page->wordArtList(), renderer), 1);
    EXPECT_EQ(caption->getRendererId(), renderer.id);
    EXPECT_TRUE(other->getRendererId().isEmpty());
    SJNAssetItemInfo style;
    style.type = JNItemType(6);
    style.captionStyle.color = QStringLiteral("#FF00FF00");
    style.captionStyle.opacity = 100;
    ASSERT_EQ(Hand(page->wordArtList(), style), 1);
    EXPECT_EQ(caption->getLastStyleInfo().color, style.captionStyle.color);
    EXPECT_EQ(other->getLastStyleInfo().color, style.captionStyle.color);
    EXPECT_EQ(changes.back().operation, 7);
}

TEST_F(CaptionPackagesAllTest, TheNoneItemWithoutARendererDoesNothing)
{
    const ModelState before = ModelState::of(timeline);
    EXPECT_EQ(Hand(page->wordArtList(), Plain()), 0);
    ExpectUnchanged(before, timeline, "none without a renderer");
    EXPECT_TRUE(changes.empty());
}

TEST_F(CaptionPackagesAllTest, ABubbleReachesEveryCaptionInOneStep)
{
    const SJNAssetItemInfo bubble = Package(8, ".captioncontext");
    ASSERT_EQ(Hand(page->bubbleList(), bubble), 1);
    EXPECT_EQ(caption->getContextId(), bubble.id);
    EXPECT_EQ(other->getContextId(), bubble.id);
    // An item that is neither a bubble package nor the none item sends nothing.
    const int operations = int(changes.size());
    EXPECT_EQ(Hand(page->bubbleList(), Package(9, ".captionrenderer")), 0);
    EXPECT_EQ(int(changes.size()), operations);
    // The none item clears every caption's bubble.
    ASSERT_EQ(Hand(page->bubbleList(), Plain()), 1);
    EXPECT_TRUE(caption->getContextId().isEmpty());
    EXPECT_TRUE(other->getContextId().isEmpty());
}

TEST_F(CaptionPackagesAllTest, TheResetClearsOtherBubblesOnlyWithApplyToAll)
{
    const SJNAssetItemInfo bubble = Package(8, ".captioncontext");
    ASSERT_EQ(Hand(page->bubbleList(), bubble), 1);
    Child<QCheckBox>("checkBox_apply_all")->setChecked(false);
    ASSERT_FALSE(page->isApplyAllActive());
    QTest::mouseClick(Child<QPushButton>("btn_captionEditReset"), Qt::LeftButton);
    EXPECT_TRUE(caption->getContextId().isEmpty());
    EXPECT_EQ(other->getContextId(), bubble.id) << "apply-to-all is off";
    Child<QCheckBox>("checkBox_apply_all")->setChecked(true);
    ASSERT_EQ(Hand(page->bubbleList(), bubble), 1);
    QTest::mouseClick(Child<QPushButton>("btn_captionEditReset"), Qt::LeftButton);
    EXPECT_TRUE(caption->getContextId().isEmpty());
    EXPECT_TRUE(other->getContextId().isEmpty());
    EXPECT_EQ(snapshots.names.last(), QStringLiteral("caption reset change"));
}

// The lists a caption cannot take are not offered: for a caption made from a caption style the
// bubble and animation pages show, in place of their lists, a line saying why; for a modular caption
// the lists are back. A modular caption given a caption style from the Word art tab loses them at once.
TEST_F(CaptionPackagesTest, BubblesAndAnimationsAreOfferedOnlyToCaptionsThatTakeThem)
{
    const auto offered = [this] {
        QList<bool> shown;
        for (CJNEffectListWidget* list :
             {page->bubbleList(), page->inAnimationList(), page->outAnimationList(), page->loopAnimationList()}) {
            QLabel* note = list->parentWidget()->findChild<QLabel*>(QStringLiteral("label_onlyModularCaptions"));
            EXPECT_NE(note, nullptr);
            if (!note)
                return QList<bool>();
            // The list and its note are never shown together.
            EXPECT_NE(list->isHidden(), note->isHidden());
            shown << !list->isHidden();
        }
        return shown;
    };
    const QList<bool> all{true, true, true, true};
    const QList<bool> none{false, false, false, false};
    EXPECT_EQ(offered(), all) << "a modular caption takes bubbles and animations";

    CJNTrackCaption* general = main->addCaption(QStringLiteral("General"), 0, kSecond, QString(), false);
    ASSERT_NE(general, nullptr);
    page->setCaption(general);
    EXPECT_EQ(offered(), none);
    page->setCaption(caption);
    EXPECT_EQ(offered(), all);

    SJNAssetItemInfo style;
    style.id = NewPackageId();
    style.type = JNItemType(6);
    style.filePath = WriteRedCaptionStylePackage(files, style.id);
    ASSERT_EQ(Hand(page->wordArtList(), style), 1);
    ASSERT_FALSE(caption->isModular());
    EXPECT_EQ(offered(), none) << "the styled caption takes no bubble from now on";
}

TEST_F(CaptionPackagesTest, AGeneralCaptionIgnoresBubblesAndAnimations)
{
    CJNTrackCaption* general = main->addCaption(QStringLiteral("General"), 0, kSecond, QString(), false);
    ASSERT_NE(general, nullptr);
    ASSERT_FALSE(general->isModular());
    Manager().saveCurrentOperation(QStringLiteral("general"));
    snapshots.names.clear();
    page->setCaption(general);
    const ModelState before = ModelState::of(timeline);
    EXPECT_EQ(Hand(page->bubbleList(), Package(8, ".captioncontext")), 0);
    EXPECT_EQ(Hand(page->inAnimationList(), Package(11, ".captioninanimation")), 0);
    ExpectUnchanged(before, timeline, "packages on a general caption");
}

} // namespace

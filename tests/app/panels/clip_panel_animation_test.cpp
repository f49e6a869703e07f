// The clip panel's animation slots and the filter and effect rows: what an installed package writes
// into the positioner's two slots by list (and what a refused installation keeps), the duration
// ranges and values shown for long and short clips, the duration slider, the tiles the lists select
// again, and the tagged filter and effect rows with their strength and delete buttons.

#include "tests/app/panels/panel_host_fixture.h"

#include "app/widgets/lists/jn_icon_item.h"
#include "app/widgets/lists/jn_list_widget.h"
#include "tests/support/capture_stderr.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace paneltest;

namespace {

constexpr int64_t kSec = vantrel::test::kSecond;

class ClipPanelAnimation : public PanelHostTest
{
public:
    void SetUp() override
    {
        PanelHostTest::SetUp();
        if (HasFatalFailure())
            return;
        host->show();
    }

    // The lists' materials come with the lists, their packages already downloaded. The panel makes
    // its lists when it is first set up, so they are filled just before their tab opens.
    void FillLists()
    {
        if (!withMaterials || !page->inList())
            return;
        for (CJNEffectListWidget* list : {page->inList(), page->outList(), page->loopList()}) {
            if (!list->presetList.isEmpty())
                continue;
            QList<SJNEffectInfo> materials;
            for (const char* id : {"none", "in-a", "out-a", "loop-a"}) {
                SJNEffectInfo material;
                material.id = QLatin1String(id);
                material.displayNameZhCn = QStringLiteral("%1 %2").arg(id).arg(list->query().kind);
                material.bagPath = m_packages.filePath(QStringLiteral("%1.videofx").arg(id));
                QFile file(material.bagPath);
                EXPECT_TRUE(file.open(QIODevice::WriteOnly));
                materials.append(material);
            }
            list->presetList = materials;
        }
    }
    bool withMaterials = true;
    QTemporaryDir m_packages;

    CJNVideoClip* ShowClipOf(int64_t length)
    {
        CJNVideoClip* clip = AddVideo(main, 0, length);
        EXPECT_NE(clip, nullptr);
        Baseline();
        Show(main, main->clipCount() - 1);
        return clip;
    }

    void OpenAnimation(const char* button)
    {
        FillLists();
        page->tabButton(3)->click();
        FillLists();
        page->findChild<QPushButton*>(QLatin1String(button))->click();
    }

    CJNDoubleSlider* Duration() const { return Slider("slider_animationTime"); }
    double Low() const { return Duration()->spinBox()->minimum(); }
    double High() const { return Duration()->spinBox()->maximum(); }
};

// A refused installation (empty id) keeps the slot, logs, and records nothing.
TEST_F(ClipPanelAnimation, RefusedInstallationKeepsTheSlot)
{
    CJNVideoClip* clip = ShowClipOf(4 * kSec);
    CJNFilter* positioner = Positioner(clip);
    positioner->setAttachment(QStringLiteral("AnimationIn"), QStringLiteral("kept"));
    positioner->setFloatParam("Package Effect Out", 700000);
    Baseline();
    Show(main, 0);
    OpenAnimation("btnAnimation_In");
    const SModelState before = State();
    QSignalSpy changes(page, &CJNClipEditPanel::signalClipAnimatioChange);
    vantrel::test::CapturedStderr capture;
    SJNAssetItemInfo item;
    item.id = QStringLiteral("in-a");
    item.filePath = QStringLiteral("/nowhere/in-a.videofx");
    for (CJNEffectListWidget* list : {page->inList(), page->outList(), page->loopList()})
        emit list->signalAddCancelEffect(item);
    EXPECT_TRUE(State() == before);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(snapshots, 0);
    EXPECT_EQ(positioner->getAttachment(QStringLiteral("AnimationIn")), QStringLiteral("kept"));
    EXPECT_TRUE(capture.Take().contains("animation package not installed"));
}

// What an installed package writes, by list, on a 10 s clip.
TEST_F(ClipPanelAnimation, PackagesFillTheSlotsByList)
{
    CJNVideoClip* clip = ShowClipOf(10 * kSec);
    QSignalSpy changes(page, &CJNClipEditPanel::signalClipAnimatioChange);
    OpenAnimation("btnAnimation_In");
    page->applyAnimationPackage(page->inList(), QStringLiteral("in-a"));
    CJNFilter* positioner = clip->getPositioner();
    ASSERT_NE(positioner, nullptr);
    EXPECT_EQ(positioner->getStringParam("Package Id"), QStringLiteral("in-a"));
    EXPECT_EQ(positioner->getAttachment(QStringLiteral("AnimationIn")), QStringLiteral("in-a"));
    EXPECT_DOUBLE_EQ(positioner->getFloatParam("Package Effect In"), 0);
    EXPECT_DOUBLE_EQ(positioner->getFloatParam("Package Effect Out"), 500000);
    EXPECT_NEAR(Duration()->value(), 0.5, 1e-9);
    EXPECT_EQ(NewestSnapshotName(), QStringLiteral("clip animationin change"));
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(int(changes.last().at(1).value<ANIMATIONTYPE>()), 5);
    Show(main, 0);
    OpenAnimation("btnAnimation_In");
    EXPECT_NEAR(Low(), 0.1, 1e-6);
    EXPECT_NEAR(High(), 9.5, 1e-6);
    OpenAnimation("btnAnimation_Out");
    EXPECT_NEAR(High(), 9.5, 1e-6);

    // Out with the duration at 2 s, then at 0.1 s (the span falls back to 0.5 s); the in-animation stays.
    clip = Clip(0);
    Duration()->setValue(2.0);
    page->applyAnimationPackage(page->outList(), QStringLiteral("out-a"));
    positioner = clip->getPositioner();
    EXPECT_DOUBLE_EQ(positioner->getFloatParam("Package2 Effect In"), 8000000);
    EXPECT_DOUBLE_EQ(positioner->getFloatParam("Package2 Effect Out"), 10000000);
    EXPECT_EQ(positioner->getStringParam("Package Id"), QStringLiteral("in-a"));
    Duration()->setValue(0.1);
    page->applyAnimationPackage(page->outList(), QStringLiteral("out-a"));
    EXPECT_DOUBLE_EQ(positioner->getFloatParam("Package2 Effect In"), 9500000);
    EXPECT_EQ(positioner->getStringParam("Package2 Id"), QStringLiteral("out-a"));
    EXPECT_EQ(positioner->getAttachment(QStringLiteral("AnimationOut")), QStringLiteral("out-a"));
    EXPECT_EQ(int(changes.last().at(1).value<ANIMATIONTYPE>()), 6);
    EXPECT_EQ(NewestSnapshotName(), QStringLiteral("clip animationout change"));

    // A loop after in and out clears slot 2 and the in and out choices.
    clip = Clip(0);
    Show(main, 0);
    OpenAnimation("btnAnimation_Compound");
    page->applyAnimationPackage(page->loopList(), QStringLiteral("loop-a"));
    positioner = clip->getPositioner();
    EXPECT_TRUE(positioner->getStringParam("Package2 Id").isEmpty());
    EXPECT_EQ(positioner->getStringParam("Package Id"), QStringLiteral("loop-a"));
    EXPECT_TRUE(positioner->getAttachment(QStringLiteral("AnimationIn")).isEmpty());
    EXPECT_TRUE(positioner->getAttachment(QStringLiteral("AnimationOut")).isEmpty());
    EXPECT_EQ(positioner->getAttachment(QStringLiteral("Animationloop")), QStringLiteral("loop-a"));
    EXPECT_EQ(NewestSnapshotName(), QStringLiteral("clip animationloop change"));
}

// An out-animation after a loop: the loop would go on playing unseen under it, so slot 1 is
// cleared too.
TEST_F(ClipPanelAnimation, OutAfterLoopClearsTheLoop)
{
    CJNVideoClip* clip = ShowClipOf(10 * kSec);
    OpenAnimation("btnAnimation_Compound");
    page->applyAnimationPackage(page->loopList(), QStringLiteral("loop-a"));
    OpenAnimation("btnAnimation_Out");
    Duration()->setValue(1.0);
    page->applyAnimationPackage(page->outList(), QStringLiteral("out-a"));
    CJNFilter* positioner = clip->getPositioner();
    EXPECT_TRUE(positioner->getStringParam("Package Id").isEmpty());
    EXPECT_DOUBLE_EQ(
        positioner->getFloatParam("Package Effect Out") - positioner->getFloatParam("Package Effect In"), 0);
    EXPECT_TRUE(positioner->getAttachment(QStringLiteral("Animationloop")).isEmpty());
    EXPECT_EQ(positioner->getStringParam("Package2 Id"), QStringLiteral("out-a"));
    EXPECT_DOUBLE_EQ(positioner->getFloatParam("Package2 Effect In"), 9000000);
    EXPECT_EQ(snapshots, 2);
}

// Duration ranges by clip length: short clips keep the range and the default span inside the clip.
TEST_F(ClipPanelAnimation, ShortClipsKeepRangesInsideTheClip)
{
    struct Case
    {
        int64_t length;
        double low, high;
        double defaultSpan;
    } cases[] = {
        {10 * kSec, 0.1, 9.5, 500000}, {800000, 0.1, 0.15, 500000}, {700000, 0.1, 0.1, 500000},
        {600000, 0.1, 0.1, 500000},    {400000, 0.1, 0.1, 400000},  {80000, 0.08, 0.08, 80000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        CJNVideoClip* clip = ShowClipOf(c.length);
        ASSERT_NE(clip, nullptr);
        OpenAnimation("btnAnimation_In");
        EXPECT_NEAR(Low(), c.low, 1e-6);
        EXPECT_NEAR(High(), c.high, 1e-6);
        EXPECT_LE(Low(), High());
        page->applyAnimationPackage(page->inList(), QStringLiteral("in-a"));
        CJNFilter* positioner = clip->getPositioner();
        EXPECT_DOUBLE_EQ(positioner->getFloatParam("Package Effect Out"), c.defaultSpan);
        OpenAnimation("btnAnimation_Out");
        Duration()->setValue(0.1);
        page->applyAnimationPackage(page->outList(), QStringLiteral("out-a"));
        EXPECT_GE(positioner->getFloatParam("Package2 Effect In"), 0);
        EXPECT_DOUBLE_EQ(positioner->getFloatParam("Package2 Effect Out"), double(c.length));
    }
}

// Releasing the duration slider at 1.5 s on the out page of a 10 s clip.
TEST_F(ClipPanelAnimation, DurationSliderWritesThePageSlot)
{
    CJNVideoClip* clip = ShowClipOf(10 * kSec);
    QSignalSpy changes(page, &CJNClipEditPanel::signalClipAnimatioChange);
    OpenAnimation("btnAnimation_Out");
    page->onSliderAnimationTime(1.5);
    CJNFilter* positioner = clip->getPositioner();
    EXPECT_DOUBLE_EQ(positioner->getFloatParam("Package2 Effect In"), 8500000);
    EXPECT_DOUBLE_EQ(positioner->getFloatParam("Package2 Effect Out"), 10000000);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(int(changes.last().at(1).value<ANIMATIONTYPE>()), 6);
    EXPECT_EQ(snapshots, 1);
    OpenAnimation("btnAnimation_In");
    page->onSliderAnimationTime(2.0);
    EXPECT_DOUBLE_EQ(positioner->getFloatParam("Package Effect Out"), 2000000);
    EXPECT_EQ(NewestSnapshotName(), QStringLiteral("clip animationin change"));
}

// The lists load on the tab's first click and select the tile of the stored choice again.
TEST_F(ClipPanelAnimation, ListsSelectTheStoredChoice)
{
    CJNVideoClip* clip = ShowClipOf(4 * kSec);
    CJNFilter* positioner = Positioner(clip);
    positioner->setAttachment(QStringLiteral("AnimationIn"), QStringLiteral("in-a"));
    positioner->setFloatParam("Package Effect Out", 1200000);
    Baseline();
    Show(main, 0);
    const SModelState before = State();
    OpenAnimation("btnAnimation_In");
    EXPECT_TRUE(State() == before);
    ASSERT_TRUE(page->inList()->isLoaded());
    ASSERT_EQ(page->inList()->tiles().size(), 4);
    EXPECT_EQ(page->inList()->listWidget()->selectedItemWidget(),
              page->inList()->tileById(QStringLiteral("in-a")));
    EXPECT_NEAR(Duration()->value(), 1.2, 1e-9);
    EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("editbtn_widget_container"))->isHidden());
    // A click on a tile hands its record out (and the refused installation writes nothing).
    QSignalSpy chosen(page->outList(), &CJNEffectListWidget::signalAddCancelEffect);
    OpenAnimation("btnAnimation_Out");
    ASSERT_TRUE(page->outList()->isLoaded());
    emit page->outList()->tiles().at(2)->itemClicked();
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.first().at(0).value<SJNAssetItemInfo>().id, QStringLiteral("out-a"));
    EXPECT_TRUE(State() == before);
}

// Without the material service (and the built-in catalogue set aside) the list asks, hears of the
// failure and counts as not loaded, so that the page asks again.
TEST_F(ClipPanelAnimation, ListsWithoutServiceStayUnloaded)
{
    qputenv("VANTREL_BUILTIN_CATALOGUE", "off");
    struct SRestore
    {
        ~SRestore() { qunsetenv("VANTREL_BUILTIN_CATALOGUE"); }
    } restore;
    withMaterials = false;
    ShowClipOf(4 * kSec);
    const SModelState before = State();
    OpenAnimation("btnAnimation_In");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page->inList()->isLoaded(); }, 10000));
    EXPECT_TRUE(page->inList()->tiles().isEmpty());
    EXPECT_TRUE(State() == before);
}

// Without the service the editor's own clip animations are offered, each at hand, and showing
// them writes nothing.
TEST_F(ClipPanelAnimation, WithoutServiceTheBuiltinAnimationsAreOffered)
{
    withMaterials = false;
    ShowClipOf(4 * kSec);
    const SModelState before = State();
    const struct
    {
        const char* button;
        CJNEffectListWidget* (CJNClipEditPanel::*list)() const;
        int count;
    } pages[] = {{"btnAnimation_In", &CJNClipEditPanel::inList, 5},
                 {"btnAnimation_Out", &CJNClipEditPanel::outList, 4},
                 {"btnAnimation_Compound", &CJNClipEditPanel::loopList, 3}};
    for (const auto& shown : pages) {
        SCOPED_TRACE(shown.button);
        OpenAnimation(shown.button);
        CJNEffectListWidget* list = (page->*shown.list)();
        EXPECT_TRUE(QTest::qWaitFor([&] { return list->tiles().size() == shown.count; }, 10000));
        QApplication::processEvents();
        // What each tile shows tells it from the others ("Slide In From Left" and "... From Below"
        // both cut to "Slide In..." did not), and its whole name is its tip.
        QStringList names;
        for (CJNIconItem* tile : list->tiles()) {
            const QString full = tile->material().displayName;
            EXPECT_TRUE(tile->isDownloaded()) << full.toStdString();
            const QString name = tile->nameText();
            EXPECT_FALSE(name.isEmpty()) << full.toStdString();
            EXPECT_FALSE(names.contains(name)) << name.toStdString() << " shown twice";
            names << name;
            EXPECT_TRUE(tile->nameToolTip().contains(full.toHtmlEscaped())) << full.toStdString();
        }
    }
    EXPECT_TRUE(State() == before);
}

// Records a block's flags as the timeline would show them.
class BlockFlags : public IJNClipBlockFlags
{
public:
    bool hasSelectedBlock() const override { return selected; }
    bool hasFilter() const override { return filter; }
    bool hasEffect() const override { return effect; }
    void setHasFilter(bool on) override { filter = on; }
    void setHasEffect(bool on) override { effect = on; }
    void repaintSelectedBlock() override { ++repaints; }
    bool selected = true;
    bool filter = true;
    bool effect = true;
    int repaints = 0;
};

class ClipPanelRows : public ClipPanelAnimation
{
public:
    void SetUp() override
    {
        ClipPanelAnimation::SetUp();
        if (HasFatalFailure())
            return;
        clip = AddVideo(main, 0, 4 * kSec);
        ASSERT_NE(clip, nullptr);
        CJNFilter* first = clip->appendBuiltinFx(QStringLiteral("Sharpen"));
        CJNFilter* second = clip->appendBuiltinFx(QStringLiteral("Sharpen"));
        CJNFilter* effect = clip->appendBuiltinFx(QStringLiteral("Sharpen"));
        ASSERT_TRUE(first && second && effect);
        first->setAttachment(QStringLiteral("TagFilter"), QStringLiteral("Warm"));
        first->setFilterIntensity(0.25f);
        second->setAttachment(QStringLiteral("TagFilter"), QStringLiteral("Cold"));
        effect->setAttachment(QStringLiteral("TagEffect"), QStringLiteral("Shake"));
        Baseline();
        CJNClipEditPanel::setSelectedBlockFlags(&flags);
    }
    void TearDown() override
    {
        CJNClipEditPanel::setSelectedBlockFlags(nullptr);
        ClipPanelAnimation::TearDown();
    }
    bool RowShown(const char* name) const { return !Child<QWidget>(name)->isHidden(); }

    CJNVideoClip* clip = nullptr;
    BlockFlags flags;
};

TEST_F(ClipPanelRows, RowsShowTheFirstTaggedFilterAndEffect)
{
    Show(main, 0);
    EXPECT_EQ(Child<QLabel>("lable_filterName")->text(), QStringLiteral("Warm"));
    EXPECT_EQ(Child<QLabel>("label_effectName")->text(), QStringLiteral("Shake"));
    EXPECT_NEAR(Slider("slider_filterStrength")->value(), 25.0, 1e-4);
    for (const char* row : {"label_filternametext", "widget_Filter", "label_filterStrengthtext",
                            "slider_filterStrength", "label_effecttext", "widget_effect", "line_top"})
        EXPECT_TRUE(RowShown(row)) << row;
    Slider("slider_filterStrength")->setValue(40);
    EXPECT_NEAR(clip->getFxByIndex(0)->getFilterIntensity(), 0.4f, 1e-6);
    EXPECT_NEAR(clip->getFxByIndex(1)->getFilterIntensity(), 1.0f, 1e-6);
}

// A name wider than its row's label is cut with an ellipsis inside the label, not clipped mid-letter,
// and shown whole in the label's tool tip.
TEST_F(ClipPanelRows, LongNamesAreElidedInsideTheirLabelsAndWholeInTheirToolTips)
{
    const QString filterName = QStringLiteral("Golden Warmth Extra Long");
    const QString effectName = QStringLiteral("Chromatic Aberration");
    clip->getFxByIndex(0)->setAttachment(QStringLiteral("TagFilter"), filterName);
    clip->getFxByIndex(2)->setAttachment(QStringLiteral("TagEffect"), effectName);
    Show(main, 0);
    for (const auto& [name, full] :
         {std::make_pair("lable_filterName", filterName), std::make_pair("label_effectName", effectName)}) {
        auto* label = Child<QLabel>(name);
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->maximumWidth()) << name;
        EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
        EXPECT_TRUE(full.startsWith(label->text().chopped(1))) << label->text().toStdString();
        EXPECT_EQ(label->toolTip(), full);
    }
}

TEST_F(ClipPanelRows, DeletingRemovesOnlyTheFirstAndRecordsOneStep)
{
    Show(main, 0);
    QSignalSpy baseChanges(page, &CJNClipEditPanel::signalBaseChange);
    Child<QPushButton>("btnFilterDelete")->click();
    ASSERT_EQ(clip->getFxCount(), 2);
    EXPECT_EQ(clip->getFxByIndex(0)->getAttachment(QStringLiteral("TagFilter")), QStringLiteral("Cold"));
    EXPECT_FALSE(flags.filter);
    EXPECT_TRUE(flags.effect);
    EXPECT_EQ(flags.repaints, 1);
    EXPECT_FALSE(RowShown("widget_Filter"));
    EXPECT_TRUE(RowShown("line_top"));
    EXPECT_EQ(baseChanges.count(), 1);
    EXPECT_EQ(snapshots, 1);

    Child<QPushButton>("btnEffectDelete")->click();
    ASSERT_EQ(clip->getFxCount(), 1);
    EXPECT_FALSE(flags.effect);
    EXPECT_FALSE(RowShown("widget_effect"));
    EXPECT_FALSE(RowShown("line_top"));
    EXPECT_EQ(snapshots, 2);
    const SModelState after = State();
    EXPECT_EQ(NewestSnapshotName(), QStringLiteral("clip delete filter"));
    EXPECT_EQ(State().dump, after.dump);
}

// Without a selected block the filter goes but the rows stay until the next refresh.
TEST_F(ClipPanelRows, DeleteWithoutSelectedBlockKeepsTheRows)
{
    flags.selected = false;
    Show(main, 0);
    Child<QPushButton>("btnFilterDelete")->click();
    EXPECT_EQ(clip->getFxCount(), 2);
    EXPECT_TRUE(RowShown("widget_Filter"));
    EXPECT_EQ(flags.repaints, 0);
    EXPECT_EQ(snapshots, 1);
}

} // namespace

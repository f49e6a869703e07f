// A new user's portrait project, on a real X server through the real windows with real pointer input
// and no material service: a new draft set to 9:16 by the player's ratio box, two phone clips (360 x
// 640) dragged onto the main row, Push Left on their cut from the Transition page, the Golden Warmth
// look dragged onto the second clip, the Stars sticker and the End Card template laid at the needle,
// Slide In From Left on the first clip from the clip panel; played, exported at the lowest
// resolution, closed and reopened. The export is decoded back: a 9:16 picture where every material
// shows at its own time, the template's text inside the frame, no black band once the slide and the
// push have finished; the reopened draft holds the same layout.

#include "tests/app/shell/new_user_session.h"

#include "app/model/jn_transition.h"
#include "app/widgets/common/jn_custome_combo_box.h"
#include "tests/support/media_probe.h"

#include <QAbstractItemView>
#include <QImage>
#include <QJsonObject>
#include <QString>

#include <gtest/gtest.h>

#include <array>

using namespace shelltest;

namespace {

// A phone's portrait clip of one flat colour, so that what a material adds stands out of it.
QString PortraitClip(const char* name, const char* colour, int seconds)
{
    return SessionClip(
        QStringLiteral("color=c=%1:size=360x640:rate=30:duration=%2").arg(QLatin1String(colour)).arg(seconds),
        QStringLiteral("portrait_project_%1.mp4").arg(QLatin1String(name)));
}

// Portrait frames are compared at 9:16.
constexpr int kPW = 36, kPH = 64;

// The box of the pixels where two frames differ by more than `threshold` in a channel.
QRect DifferingBox(const QImage& a, const QImage& b, int threshold)
{
    QRect box;
    for (int y = 0; y < a.height() && a.size() == b.size(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q))}) > threshold)
                box |= QRect(x, y, 1, 1);
        }
    return box;
}

// How many columns at the frame's left and right edges are dark (a band where nothing is drawn).
int DarkEdgeColumns(const QImage& frame)
{
    const auto dark = [&](int x) {
        double sum = 0;
        for (int y = 0; y < frame.height(); ++y)
            sum += qGray(frame.pixel(x, y));
        return sum / frame.height() < 24;
    };
    int count = 0;
    for (int x = 0; x < frame.width() && dark(x); ++x)
        ++count;
    for (int x = frame.width() - 1; x >= 0 && dark(x); --x)
        ++count;
    return count;
}

// What a reopened draft must hold again.
struct SPortraitLayout
{
    int width = 0, height = 0;
    std::vector<std::array<int64_t, 4>> clips;
    QString transition;
    QStringList looks;
    QString slide;
    int64_t stickerIn = -1, stickerDuration = -1;
    QString stickerPackage;
    int64_t templateIn = -1, templateDuration = -1;
    QStringList templateTexts;
    bool operator==(const SPortraitLayout& o) const
    {
        return width == o.width && height == o.height && clips == o.clips && transition == o.transition &&
               looks == o.looks && slide == o.slide && stickerIn == o.stickerIn &&
               stickerDuration == o.stickerDuration && stickerPackage == o.stickerPackage &&
               templateIn == o.templateIn && templateDuration == o.templateDuration &&
               templateTexts == o.templateTexts;
    }
};

std::ostream& operator<<(std::ostream& out, const SPortraitLayout& l)
{
    out << l.width << "x" << l.height << " clips";
    for (const auto& c : l.clips)
        out << " [" << c[0] << "," << c[1] << " trim " << c[2] << ".." << c[3] << "]";
    return out << " transition " << l.transition.toStdString() << " looks " << l.looks.join(',').toStdString()
               << " slide " << l.slide.toStdString() << " sticker " << l.stickerPackage.toStdString()
               << " at " << l.stickerIn << "+" << l.stickerDuration << " template at " << l.templateIn << "+"
               << l.templateDuration << " " << l.templateTexts.join('|').toStdString();
}

SPortraitLayout LayoutOf(const CJNTimeline* timeline)
{
    SPortraitLayout layout;
    if (!timeline)
        return layout;
    layout.width = timeline->getVideoResolution().width;
    layout.height = timeline->getVideoResolution().height;
    CJNVideoTrack* main = timeline->getVideoTrackByIndex(1);
    for (int i = 0; main && i < main->clipCount(); ++i)
        if (const CJNClip* clip = main->getClipByIndex(i))
            layout.clips.push_back(
                {clip->getInPoint(), clip->getOutPoint(), clip->getTrimIn(), clip->getTrimOut()});
    if (CJNTransition* t = main ? main->getTransitionByIndex(0) : nullptr)
        layout.transition = t->getName();
    if (main && main->clipCount() == 2) {
        layout.looks = FxNames(main->getClipByIndex(1));
        auto* first = qobject_cast<CJNVideoClip*>(main->getClipByIndex(0));
        if (first && first->isPositionerEnabled() && first->getPositioner())
            layout.slide = first->getPositioner()->getStringParam("Package Id");
    }
    if (CJNTrackSticker* sticker = FirstSticker(timeline)) {
        layout.stickerIn = sticker->getInPoint();
        layout.stickerDuration = sticker->getDuration();
        layout.stickerPackage = sticker->getPackageId();
    }
    if (CJNTrackCompoundCaption* compound = FirstCompoundCaption(timeline)) {
        layout.templateIn = compound->getInPoint();
        layout.templateDuration = compound->getDuration();
        for (int i = 0; i < compound->getCaptionItemCount(); ++i)
            layout.templateTexts << compound->getText(i);
    }
    return layout;
}

class PortraitProject : public CNewUserSession
{
};

TEST_F(PortraitProject, NineBySixteenDraftWithEveryKindOfMaterialExportsAndReopens)
{
    const QString clipA = PortraitClip("a", "0x3060C0", 4);
    const QString clipB = PortraitClip("b", "0x40A060", 5);
    ASSERT_FALSE(clipA.isEmpty() || clipB.isEmpty());

    QPointer<CJNMainEditWindow> window = openNewDraft();
    ASSERT_TRUE(window);
    SaveScreen(QStringLiteral("portrait-1-new-draft"));
    CJNTimeLineWidget* timeline = window->timelineWidget();
    CJNBrowserPanel* browser = window->browserPanel();
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    const auto resolution = [&] { return manager->getMainTimeline(true)->getVideoResolution(); };

    // 9:16 chosen in the player's ratio box: its pop-up opened by a click, the entry clicked.
    {
        CJNCustomeComboBox* ratio = window->playerPanel()->ratioComboBox();
        click(ratio);
        QAbstractItemView* view = ratio->view();
        ASSERT_TRUE(PumpUntil([&] { return view->isVisible(); }, 5000)) << "the ratio box opens its list";
        const int row = ratio->findData(5);
        ASSERT_GE(row, 0);
        EXPECT_EQ(ratio->itemText(row).trimmed(), QStringLiteral("9:16"));
        Pump(300);
        SaveScreen(QStringLiteral("portrait-2-ratio-list"));
        const QModelIndex index = view->model()->index(row, ratio->modelColumn());
        click(view->viewport()->mapToGlobal(view->visualRect(index).center()));
        EXPECT_TRUE(PumpUntil([&] { return !view->isVisible(); }, 5000));
    }

    // The two clips, dragged from the media page onto the main row.
    ASSERT_TRUE(placeOnTheMainRow(window, {clipA, clipB}));
    ASSERT_TRUE(PumpUntil([&] { return resolution().width * 16 == resolution().height * 9; }, 5000))
        << "the timeline is 9:16: " << resolution().width << "x" << resolution().height;
    ASSERT_EQ(MainTrack()->clipCount(), 2);
    Pump(500);
    SaveScreen(QStringLiteral("portrait-3-clips"));

    // Push Left on the cut, from the Transition page the cut's marker opens.
    ASSERT_NO_FATAL_FAILURE(addPushLeftOnTheCut(window, [] {
        Pump(300);
        SaveScreen(QStringLiteral("portrait-4-transitions"));
    }));

    // Golden Warmth dragged onto the second clip.
    ASSERT_NO_FATAL_FAILURE(dragGoldenWarmthOntoTheSecondClip(window, [] {
        Pump(300);
        SaveScreen(QStringLiteral("portrait-5-filters"));
    }));

    // The Stars sticker at 1.5 s, on the first clip.
    CJNTrackSticker* sticker = nullptr;
    ASSERT_NO_FATAL_FAILURE(
        addStarsStickerAt(window, 1500000, QStringLiteral("portrait-6-sticker"), sticker));

    // The End Card template at 6 s, on the second clip, from the caption page's Templates tab.
    CJNTrackCompoundCaption* compound = nullptr;
    {
        timeline->seekTo(6000000);
        Pump(300);
        click(browser->tabButton(CJNBrowserPanel::TabCaption));
        CJNPageCaption* captions = browser->pageCaption();
        ASSERT_NE(captions, nullptr);
        CJNIconItem* endCard = nullptr;
        ASSERT_NO_FATAL_FAILURE(
            openTemplateTile(captions, "End Card", QStringLiteral("portrait-7-templates"), endCard));
        ASSERT_NO_FATAL_FAILURE(addTemplate(captions, endCard, compound));
        Pump(500);
        SaveScreen(QStringLiteral("portrait-8-template-added"));
    }

    // Slide In From Left on the first clip, from the clip panel's Animation page.
    double windowIn = 0, windowOut = 0;
    {
        CJNClipEditPanel* panel = openClipAnimationPage(window, 0);
        ASSERT_NE(panel, nullptr) << "the clip panel's Animation page opens";
        CJNIconItem* slide = DownloadedTileNamed(panel->inList(), "Slide In From Left");
        ASSERT_NE(slide, nullptr);
        panel->inList()->listWidget()->scrollToItem(slide->listItem());
        Pump(300);
        click(slide);
        auto* first = qobject_cast<CJNVideoClip*>(MainTrack()->getClipByIndex(0));
        ASSERT_TRUE(PumpUntil(
            [&] {
                return first->isPositionerEnabled() && first->getPositioner() &&
                       !first->getPositioner()->getStringParam("Package Id").isEmpty();
            },
            10000))
            << "the slide is laid in the clip's placement";
        windowIn = first->getPositioner()->getFloatParam("Package Effect In") / 1e6;
        windowOut = first->getPositioner()->getFloatParam("Package Effect Out") / 1e6;
        ASSERT_GT(windowOut - windowIn, 0.2);
        Pump(1500);
        SaveScreen(QStringLiteral("portrait-9-slide"));
    }

    // Play from the start for a while, then stop.
    playFromTheStart(window, 1800, QStringLiteral("portrait-10-playing"));

    const SPortraitLayout saved = LayoutOf(manager->getMainTimeline(true));
    const QString exported = exportAtLowestResolution(window);
    ASSERT_FALSE(exported.isEmpty());
    const QJsonObject video =
        vantrel::test::ProbedStreamOf(vantrel::test::ProbeStreamsAndFormat(exported, 60000), "video");
    const int width = video.value(QStringLiteral("width")).toInt();
    const int height = video.value(QStringLiteral("height")).toInt();
    ASSERT_GT(width, 0);
    EXPECT_NEAR(double(width) / height, 9.0 / 16.0, 0.01) << width << "x" << height;

    // Times on the timeline: the cut, the push's span, the sticker's and the template's.
    const double cut = double(MainTrack()->getClipByIndex(0)->getOutPoint()) / 1e6;
    const double bIn = double(MainTrack()->getClipByIndex(1)->getInPoint()) / 1e6;
    CJNTransition* push = MainTrack()->getTransitionByIndex(0);
    ASSERT_NE(push, nullptr);
    const double pushEnd = cut + double(push->getDuration()) / 2e6;
    const double stickerIn = double(sticker->getInPoint()) / 1e6;
    const double stickerMiddle = std::min(stickerIn + double(sticker->getDuration()) / 2e6, cut - 0.7);
    const double templateIn = double(compound->getInPoint()) / 1e6;
    const double templateMiddle = std::min(templateIn + double(compound->getDuration()) / 2e6,
                                           double(MainTrack()->getClipByIndex(1)->getOutPoint()) / 1e6 - 0.2);
    const double looked = pushEnd + 0.3;
    ASSERT_LT(looked, templateIn) << "the look is seen alone between the push and the template";
    ASSERT_LT(windowOut + 0.1, stickerIn) << "the slide ends before the sticker starts";

    // Five pictures of the export, kept for a look.
    const double slideMiddle = windowIn + (windowOut - windowIn) / 2;
    SaveFrame(Decoded(exported, slideMiddle, 180, 320), QStringLiteral("portrait-frame-1-slide"));
    SaveFrame(Decoded(exported, stickerMiddle, 180, 320), QStringLiteral("portrait-frame-2-sticker"));
    SaveFrame(Decoded(exported, cut, 180, 320), QStringLiteral("portrait-frame-3-push"));
    SaveFrame(Decoded(exported, looked, 180, 320), QStringLiteral("portrait-frame-4-look"));
    SaveFrame(Decoded(exported, templateMiddle, 180, 320), QStringLiteral("portrait-frame-5-template"));

    // The slide: part-way the clip is partly in, black where it has not come yet; from its end on the
    // plain clip fills the frame, with no band at either side.
    {
        const QImage plain = Decoded(clipA, 0.5, kPW, kPH);
        const double shownShare = MeanLevel(Decoded(exported, slideMiddle, kPW, kPH)) / MeanLevel(plain);
        EXPECT_GT(shownShare, 0.1) << "half-way through the slide some of the clip shows";
        EXPECT_LT(shownShare, 0.95) << "and not yet all of it";
        const double early = windowIn + 0.25 * (windowOut - windowIn);
        EXPECT_GT(MeanLevel(Decoded(exported, early, kPW, kPH)) / MeanLevel(plain), 0.02)
            << "a quarter into the slide the clip has started to come in";
        const QImage after = Decoded(exported, windowOut + 2.0 / 30, 180, 320);
        EXPECT_EQ(DarkEdgeColumns(after), 0) << "no black band once the slide has finished";
        EXPECT_LT(MeanDifference(Decoded(exported, windowOut + 2.0 / 30, kPW, kPH), plain), 3.0)
            << "the plain clip from the slide's end on";
    }
    // The sticker shows on the first clip at its time, and not before.
    EXPECT_GT(
        MeanDifference(Decoded(exported, stickerMiddle, kPW, kPH), Decoded(clipA, stickerMiddle, kPW, kPH)),
        1.0)
        << "the sticker shows";
    // The push: its middle is neither clip alone; from its end on, the second clip fills the frame.
    const QImage withLook = Decoded(exported, looked, kPW, kPH);
    EXPECT_GT(MeanDifference(Decoded(exported, cut, kPW, kPH), Decoded(clipA, 1.0, kPW, kPH)), 10)
        << "the push's middle is not the first clip alone";
    EXPECT_GT(MeanDifference(Decoded(exported, cut, kPW, kPH), withLook), 10) << "nor the second alone";
    EXPECT_EQ(DarkEdgeColumns(Decoded(exported, pushEnd + 2.0 / 30, 180, 320)), 0)
        << "no black band once the push has finished";
    // The look changes the second clip's colours visibly.
    EXPECT_GT(MeanDifference(withLook, Decoded(clipB, looked - bIn, kPW, kPH)), 6) << "the look shows";
    // The template: shows at its time, its text inside the frame, clear of its sides.
    {
        const QImage with = Decoded(exported, templateMiddle, 180, 320);
        const QImage without = Decoded(exported, looked, 180, 320);
        const QRect box = DifferingBox(with, without, 40);
        ASSERT_FALSE(box.isEmpty()) << "the template shows";
        EXPECT_GE(box.left(), 3) << "its text keeps off the left side";
        EXPECT_LE(box.right(), with.width() - 4) << "and off the right side";
        EXPECT_GE(box.top(), 3);
        EXPECT_LE(box.bottom(), with.height() - 4);
        EXPECT_GT(box.height(), 10) << "both its lines show";
    }

    // Close (the draft is saved) and reopen it from the start window: the same layout.
    ASSERT_TRUE(closeAndReopenTheDraft(window, 1));
    manager = CJNEngineManager::getInstance();
    ASSERT_TRUE(PumpUntil([&] { return LayoutOf(manager->getMainTimeline(true)) == saved; }, 20000))
        << "reopened " << LayoutOf(manager->getMainTimeline(true)) << "\nsaved " << saved;
    Pump(1500);
    SaveScreen(QStringLiteral("portrait-11-reopened"));
}

} // namespace

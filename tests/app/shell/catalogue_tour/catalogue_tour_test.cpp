// The built-in catalogue as a new user meets it, on a real X server through the real windows with
// real pointer input, and no material service (its address answers nothing): a new draft with
// three clips; a click on the marker between the first two opens the Transition page with Cross
// Fade first, and a double click puts it on that cut; the Soft Green look (the engine's Sage)
// dragged onto the second clip and Mosaic onto the third; a caption style added at the needle. The export is decoded
// back: the cut's middle mixes both sides, the looked clip's colours moved, the third clip squared,
// the caption shows. The draft reopens holding all four.

#include "engine/components/nv_streaming_engine_host.h"
#include "tests/app/shell/new_user_session.h"

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

using namespace shelltest;

namespace {

// A clip of one flat colour, so that what a material adds stands out of it.
QString FlatClip(const char* name, const char* colour, int seconds)
{
    return vantrel::test::RequiredMediaFixture(
        {"-f", "lavfi", "-i",
         QStringLiteral("color=c=%1:size=320x180:rate=30:duration=%2").arg(QLatin1String(colour)).arg(seconds),
         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-colorspace", "bt709",
         "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"},
        QStringLiteral("catalogue_tour_flat_%1.mp4").arg(QLatin1String(name)));
}

QString SourceClip(const char* name, const char* source)
{
    return vantrel::test::RequiredMediaFixture(
        {"-f", "lavfi", "-i", QStringLiteral("%1=size=320x180:rate=30:duration=2").arg(QLatin1String(source)),
         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-colorspace", "bt709",
         "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"},
        QStringLiteral("catalogue_tour_%1.mp4").arg(QLatin1String(name)));
}

// How many pixels of a frame are yellow (strong red and green, little blue).
int YellowPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            count += qRed(p) > 170 && qGreen(p) > 140 && qBlue(p) < 90 ? 1 : 0;
        }
    return count;
}

class CatalogueTour : public CNewUserSession
{
};

TEST_F(CatalogueTour, TransitionFilterEffectAndCaptionStyleWithNoService)
{
    const QString clipA = SourceClip("a", "testsrc2");
    const QString clipB = SourceClip("b", "rgbtestsrc");
    const QString clipC = SourceClip("c", "testsrc");
    ASSERT_FALSE(clipA.isEmpty() || clipB.isEmpty() || clipC.isEmpty());

    QPointer<CJNMainEditWindow> window = openNewDraft();
    ASSERT_TRUE(window);
    CJNTimeLineWidget* timeline = window->timelineWidget();
    CJNBrowserPanel* browser = window->browserPanel();

    // Three clips on the main row, dragged from the media page.
    ASSERT_TRUE(placeOnTheMainRow(window, {clipA, clipB, clipC}));
    CJNTrackListWidget* rows = timeline->trackListWidget();
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    CJNVideoTrack* mainTrack = manager->getMainTimeline(true)->getVideoTrackByIndex(1);
    ASSERT_EQ(mainTrack->clipCount(), 3);

    // The marker between the first two clips opens the Transition page: Cross Fade comes first.
    CJNTrackWidget* mainRow = rows->mainTrackRow();
    CJNClipWidget* marker = nullptr;
    for (CJNClipWidget* m : mainRow->transitionWidgets())
        if (m->prevClip() == MainBlocks(timeline)[0])
            marker = m;
    ASSERT_NE(marker, nullptr);
    marker->show();
    click(marker);
    CJNPageEffect* transitions = nullptr;
    ASSERT_TRUE(PumpUntil(
        [&] {
            transitions = browser->pageEffect(CJNBrowserPanel::TabTransition);
            return transitions && browser->pageStack()->currentWidget() == transitions;
        },
        10000))
        << "the marker opens the Transition page";
    CJNCategoryLists* categories = transitions->categories();
    ASSERT_TRUE(PumpUntil(
        [&] { return categories->currentList() && !categories->currentList()->tiles().isEmpty(); }, 20000));
    CJNIconItem* crossFade = categories->currentList()->tiles().first();
    EXPECT_EQ(crossFade->item().name, "Cross Fade");
    ASSERT_TRUE(PumpUntil([&] { return categories->categoriesFailed(); }, 30000));
    EXPECT_TRUE(categories->unavailableLine()->isVisible()) << "the service's absence is said";
    Pump(500);
    SaveScreen(QStringLiteral("catalogue-1-transitions"));
    ASSERT_TRUE(addByDoubleClick(crossFade, [&] {
        CJNTransition* t = manager->getMainTimeline(true)->getVideoTrackByIndex(1)->getTransitionByIndex(0);
        return t && t->getName() == "Fade";
    })) << "Cross Fade lands on the marker's cut";
    mainTrack = manager->getMainTimeline(true)->getVideoTrackByIndex(1);
    EXPECT_EQ(mainTrack->getTransitionByIndex(0)->getDuration(), 1000000);
    EXPECT_EQ(mainTrack->getTransitionByIndex(1), nullptr) << "the other cut stays plain";

    // Sage dragged onto the second clip, Mosaic onto the third.
    click(browser->tabButton(CJNBrowserPanel::TabFilter));
    CJNPageEffect* filters = nullptr;
    ASSERT_TRUE(
        PumpUntil([&] { return (filters = browser->pageEffect(CJNBrowserPanel::TabFilter)) != nullptr; }));
    CJNIconItem* sage = nullptr;
    // Its tile is named for what it does; the engine still knows the effect as "Sage".
    ASSERT_TRUE(PumpUntil([&] { return (sage = TileNamed(filters, "Soft Green")) != nullptr; }, 20000));
    Pump(500);
    SaveScreen(QStringLiteral("catalogue-2-filters"));
    drag(CentreOf(sage), CentreOf(MainBlocks(timeline)[1]));
    ASSERT_TRUE(PumpUntil([&] {
        return FxNames(manager->getMainTimeline(true)->getVideoTrackByIndex(1)->getClipByIndex(1))
            .contains("Sage");
    })) << "Sage is on the second clip";
    click(browser->tabButton(CJNBrowserPanel::TabEffect));
    CJNPageEffect* effects = nullptr;
    ASSERT_TRUE(
        PumpUntil([&] { return (effects = browser->pageEffect(CJNBrowserPanel::TabEffect)) != nullptr; }));
    CJNIconItem* mosaic = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (mosaic = TileNamed(effects, "Mosaic")) != nullptr; }, 20000));
    Pump(500);
    SaveScreen(QStringLiteral("catalogue-3-effects"));
    drag(CentreOf(mosaic), CentreOf(MainBlocks(timeline)[2]));
    ASSERT_TRUE(PumpUntil([&] {
        return FxNames(manager->getMainTimeline(true)->getVideoTrackByIndex(1)->getClipByIndex(2))
            .contains("Mosaic");
    })) << "Mosaic is on the third clip";

    // A caption style added at the needle (at the start).
    click(browser->tabButton(CJNBrowserPanel::TabCaption));
    CJNPageCaption* captions = browser->pageCaption();
    ASSERT_NE(captions, nullptr);
    CJNIconItem* style = CaptionTileNamed(captions, "Bold Yellow");
    ASSERT_NE(style, nullptr);
    Pump(500);
    SaveScreen(QStringLiteral("catalogue-4-captions"));
    captions->captionList()->addTile(style);
    ASSERT_TRUE(PumpUntil([&] { return HasCaption(manager->getMainTimeline(true)); }, 10000))
        << "the caption is added";

    // The Sticker page offers the editor's own stickers.
    click(browser->tabButton(CJNBrowserPanel::TabSticker));
    CJNPageEffect* stickers = nullptr;
    ASSERT_TRUE(
        PumpUntil([&] { return (stickers = browser->pageEffect(CJNBrowserPanel::TabSticker)) != nullptr; }));
    CJNIconItem* arrow = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (arrow = TileNamed(stickers, "Arrow Right")) != nullptr; }, 20000));
    EXPECT_TRUE(arrow->isDownloaded()) << "an embedded sticker is at hand";
    Pump(500);
    SaveScreen(QStringLiteral("catalogue-5-stickers"));

    // Export, at the dialog's lowest resolution.
    const QString exported = exportAtLowestResolution(window);
    ASSERT_FALSE(exported.isEmpty());

    // Decoded back. The clips lie at 0-2, 2-4 and 4-6 s; the cross-fade covers 1.5-2.5 s.
    mainTrack = manager->getMainTimeline(true)->getVideoTrackByIndex(1);
    const double cut = double(mainTrack->getClipByIndex(0)->getOutPoint()) / 1e6;
    const double bIn = double(mainTrack->getClipByIndex(1)->getInPoint()) / 1e6;
    const double cIn = double(mainTrack->getClipByIndex(2)->getInPoint()) / 1e6;
    const QImage middle = Decoded(exported, cut);
    EXPECT_GT(MeanDifference(middle, Decoded(clipA, 1.96)), 10)
        << "the cut's middle is not the first clip alone";
    EXPECT_GT(MeanDifference(middle, Decoded(clipB, 0.04)), 10) << "nor the second alone";
    const QImage looked = Decoded(exported, bIn + 1.0);
    EXPECT_GT(MeanDifference(looked, Decoded(clipB, 1.0)), 6) << "Sage changes the second clip's colours";
    // At the source's own size, where the mosaic's squares show.
    const QImage squared = Decoded(exported, cIn + 1.0, 320, 180);
    EXPECT_GT(MeanDifference(squared, Decoded(clipC, 1.0, 320, 180)), 4) << "Mosaic squares the third clip";
    EXPECT_GT(MeanDifference(Decoded(exported, 0.5), Decoded(clipA, 0.5)), 1) << "the caption shows";

    // Close (the draft is saved) and reopen it from the start window: all four are there.
    ASSERT_TRUE(closeAndReopenTheDraft(window, 1));
    manager = CJNEngineManager::getInstance();
    ASSERT_TRUE(PumpUntil([&] {
        CJNTimeline* t = manager->getMainTimeline(true);
        return t && t->getVideoTrackByIndex(1) && t->getVideoTrackByIndex(1)->clipCount() == 3;
    }));
    CJNTimeline* reopened = manager->getMainTimeline(true);
    CJNVideoTrack* track = reopened->getVideoTrackByIndex(1);
    ASSERT_NE(track->getTransitionByIndex(0), nullptr);
    EXPECT_EQ(track->getTransitionByIndex(0)->getName(), "Fade");
    EXPECT_TRUE(FxNames(track->getClipByIndex(1)).contains("Sage"));
    EXPECT_TRUE(FxNames(track->getClipByIndex(2)).contains("Mosaic"));
    EXPECT_TRUE(HasCaption(reopened));
}

// The editor's own packaged materials, from the pages a new user finds them on, with no service:
// a 3D transition on the cut, a word-art caption given an in-animation in the caption panel, and a
// sticker further on. The export shows each: the cut's middle is neither clip, the caption fades in,
// the sticker stands on the second clip.
TEST_F(CatalogueTour, PackagedTransitionWordArtWithInAnimationAndStickerShowInTheExport)
{
    const QString clipA = FlatClip("a", "0x3060C0", 2);
    const QString clipB = FlatClip("b", "0xC06030", 6);
    ASSERT_FALSE(clipA.isEmpty() || clipB.isEmpty());

    QPointer<CJNMainEditWindow> window = openNewDraft();
    ASSERT_TRUE(window);
    CJNTimeLineWidget* timeline = window->timelineWidget();
    CJNBrowserPanel* browser = window->browserPanel();
    ASSERT_TRUE(placeOnTheMainRow(window, {clipA, clipB}));
    CJNTrackListWidget* rows = timeline->trackListWidget();
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    const auto mainTrack = [&] { return manager->getMainTimeline(true)->getVideoTrackByIndex(1); };

    // Cube Up, from the Transition page's 3D category, onto the cut.
    CJNClipWidget* marker = nullptr;
    for (CJNClipWidget* m : rows->mainTrackRow()->transitionWidgets())
        if (m->prevClip() == MainBlocks(timeline)[0])
            marker = m;
    ASSERT_NE(marker, nullptr);
    marker->show();
    click(marker);
    CJNPageEffect* transitions = nullptr;
    ASSERT_TRUE(PumpUntil(
        [&] { return (transitions = browser->pageEffect(CJNBrowserPanel::TabTransition)) != nullptr; }, 10000));
    CJNIconItem* cube = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (cube = TileNamed(transitions, "Cube Up")) != nullptr; }, 20000));
    ASSERT_TRUE(PumpUntil([&] { return cube->isDownloaded(); }, 10000)) << "an embedded package is at hand";
    ASSERT_TRUE(addByDoubleClick(cube, [&] {
        CJNTransition* t = mainTrack()->getTransitionByIndex(0);
        return t && t->getName() != "Fade";
    })) << "Cube Up lands on the cut";

    // Word art at the start, from the caption page, given the Fade In animation in the caption panel.
    timeline->seekTo(0);
    Pump(300);
    click(browser->tabButton(CJNBrowserPanel::TabCaption));
    CJNPageCaption* captions = browser->pageCaption();
    ASSERT_NE(captions, nullptr);
    CJNIconItem* neon = CaptionTileNamed(captions, "Neon");
    ASSERT_NE(neon, nullptr);
    captions->captionList()->addTile(neon);
    CJNTrackCaption* caption = nullptr;
    ASSERT_TRUE(PumpUntil(
        [&] {
            CJNTimeline* t = manager->getMainTimeline(true);
            for (uint32_t i = 0; t && i < uint32_t(t->videoTrackCount()); ++i)
                if (CJNVideoTrack* track = t->getVideoTrackByIndex(i); track && track->firstCaption())
                    caption = track->firstCaption();
            return caption != nullptr;
        },
        10000))
        << "the word art is added";
    EXPECT_FALSE(caption->getRendererId().isEmpty()) << "the caption is drawn by the word art's renderer";
    // A click on the caption's block opens its panel.
    CJNClipWidget* captionBlock = nullptr;
    ASSERT_TRUE(PumpUntil(
        [&] {
            for (CJNClipWidget* block : rows->findChildren<CJNClipWidget*>())
                if (block->boundObject() == caption && block->isVisible())
                    captionBlock = block;
            return captionBlock != nullptr;
        },
        10000))
        << "the caption has a block on the timeline";
    CJNCaptionEditPanel* panel = nullptr;
    const auto panelShown = [&] {
        panel = window->findChild<CJNCaptionEditPanel*>();
        return panel && panel->isVisible();
    };
    // The first click on the timeline may only give it the focus: click again then. The click keeps
    // off the block's middle, where the needle a first click moved would take the next one.
    for (int attempt = 0; attempt < 3 && !panelShown(); ++attempt) {
        click(captionBlock->mapToGlobal(QPoint(captionBlock->width() / 4 + attempt * 10, captionBlock->height() / 2)));
        PumpUntil(panelShown, 3000);
    }
    ASSERT_TRUE(panelShown())
        << "the caption's block opens its panel";
    auto* animationTab = panel->findChild<QAbstractButton*>(QStringLiteral("btn_Animation"));
    ASSERT_NE(animationTab, nullptr);
    click(animationTab);
    CJNEffectListWidget* inList = panel->inAnimationList();
    ASSERT_NE(inList, nullptr);
    CJNIconItem* fadeIn = nullptr;
    ASSERT_TRUE(PumpUntil(
        [&] {
            for (CJNIconItem* tile : inList->tiles())
                if (tile->item().name == "Fade In" || tile->material().displayName == "Fade In")
                    fadeIn = tile;
            return fadeIn && fadeIn->isDownloaded() && fadeIn->isShown();
        },
        20000))
        << "the panel's in-animation list offers Fade In";
    inList->listWidget()->scrollToItem(fadeIn->listItem());
    Pump(300);
    click(fadeIn);
    ASSERT_TRUE(PumpUntil([&] { return !caption->getInAnimationId().isEmpty(); }, 10000))
        << "Fade In is the caption's in-animation";
    ASSERT_GT(caption->getInAnimationDuration(), 0);
    Pump(500);
    SaveScreen(QStringLiteral("catalogue-6-word-art"));

    // A sticker on the second clip, after the transition and the caption.
    const int64_t captionEnd = caption->getInPoint() + caption->getDuration();
    const int64_t stickerAt = std::max<int64_t>(captionEnd, mainTrack()->getClipByIndex(1)->getInPoint() + 1000000) + 200000;
    timeline->seekTo(stickerAt);
    Pump(300);
    click(browser->tabButton(CJNBrowserPanel::TabSticker));
    CJNPageEffect* stickers = nullptr;
    ASSERT_TRUE(
        PumpUntil([&] { return (stickers = browser->pageEffect(CJNBrowserPanel::TabSticker)) != nullptr; }));
    CJNIconItem* heart = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (heart = TileNamed(stickers, "Pulsing Heart")) != nullptr; }, 20000));
    ASSERT_TRUE(PumpUntil([&] { return heart->isDownloaded(); }, 10000));
    CJNTrackSticker* sticker = nullptr;
    // On a track of the draft's own: the preview's track holds one too while it plays.
    ASSERT_TRUE(addByDoubleClick(heart, [&] {
        CJNTimeline* t = manager->getMainTimeline(true);
        for (uint32_t i = 0; t && i < uint32_t(t->videoTrackCount()); ++i)
            if (CJNVideoTrack* track = t->getVideoTrackByIndex(i);
                track && !track->isPreview() && track->firstSticker())
                sticker = track->firstSticker();
        return sticker != nullptr;
    })) << "the sticker is added";
    const int64_t stickerIn = sticker->getInPoint();
    const int64_t stickerOut = stickerIn + sticker->getDuration();
    ASSERT_GE(stickerIn, captionEnd) << "the sticker starts after the caption";
    Pump(500);
    SaveScreen(QStringLiteral("catalogue-7-sticker"));
    {
        // The sticker's block opens its panel, whose Animation page lists in, out and loop animations.
        CJNClipWidget* stickerBlock = nullptr;
        ASSERT_TRUE(PumpUntil(
            [&] {
                for (CJNClipWidget* block : rows->findChildren<CJNClipWidget*>())
                    if (block->boundObject() == sticker && block->isVisible())
                        stickerBlock = block;
                return stickerBlock != nullptr;
            },
            10000))
            << "the sticker has a block on the timeline";
        CJNStickerEditPanel* panel = nullptr;
        const auto panelShown = [&] {
            panel = window->findChild<CJNStickerEditPanel*>();
            return panel && panel->isVisible();
        };
        for (int attempt = 0; attempt < 3 && !panelShown(); ++attempt) {
            click(stickerBlock->mapToGlobal(QPoint(stickerBlock->width() / 4 + attempt * 10, stickerBlock->height() / 2)));
            PumpUntil(panelShown, 3000);
        }
        ASSERT_TRUE(panelShown()) << "the sticker's block opens its panel";
        click(panel->animationTabButton());
        // Each list fills when its kind is first shown.
        const auto kindButton = [&](const QString& text) {
            for (QPushButton* button : panel->findChildren<QPushButton*>())
                if (button->text() == text && button->isVisible())
                    return button;
            return static_cast<QPushButton*>(nullptr);
        };
        const std::pair<QString, CJNEffectListWidget*> kinds[] = {
            {QStringLiteral("Out"), panel->outAnimationList()},
            {QStringLiteral("Loop"), panel->loopAnimationList()},
            {QStringLiteral("In"), panel->inAnimationList()},
        };
        for (const auto& kind : kinds) {
            const QString& text = kind.first;
            CJNEffectListWidget* list = kind.second;
            QPushButton* button = kindButton(text);
            ASSERT_NE(button, nullptr) << text.toStdString();
            ASSERT_NE(list, nullptr);
            click(button);
            EXPECT_TRUE(PumpUntil([&] { return !list->tiles().isEmpty(); }, 20000))
                << "the " << text.toStdString() << " list offers animations";
        }
        Pump(500);
        SaveScreen(QStringLiteral("catalogue-7b-sticker-animations"));
    }

    const QString exported = exportAtLowestResolution(window);
    ASSERT_FALSE(exported.isEmpty());

    // The cut's middle: Cube Up shows the turning faces, neither clip alone.
    const double cut = double(mainTrack()->getClipByIndex(0)->getOutPoint()) / 1e6;
    const double bIn = double(mainTrack()->getClipByIndex(1)->getInPoint()) / 1e6;
    const QImage middle = Decoded(exported, cut);
    EXPECT_GT(MeanDifference(middle, Decoded(clipA, 1.0)), 10) << "the cut's middle is not the first clip alone";
    EXPECT_GT(MeanDifference(middle, Decoded(clipB, 1.0)), 10) << "nor the second alone";
    // The word art: hardly there at its first frame, fully there once faded in.
    const double captionIn = double(caption->getInPoint()) / 1e6;
    const double fadedIn = captionIn + double(caption->getInAnimationDuration()) / 1e3 + 0.2;
    const double atStart = MeanDifference(Decoded(exported, captionIn), Decoded(clipA, 0.0));
    const double shown = MeanDifference(Decoded(exported, std::min(fadedIn, cut - 0.6)), Decoded(clipA, 0.5));
    EXPECT_GT(shown, 1.0) << "the word art shows on the first clip";
    EXPECT_LT(atStart, shown / 2) << "and fades in";
    // The sticker, against the second clip at the same place.
    const double bOut = double(mainTrack()->getClipByIndex(1)->getOutPoint()) / 1e6;
    const double stickerMiddle = std::min(double(stickerIn + stickerOut) / 2e6, bOut - 0.3);
    EXPECT_GT(MeanDifference(Decoded(exported, stickerMiddle), Decoded(clipB, stickerMiddle - bIn)), 1.0)
        << "the sticker shows on the second clip";
    if (double(stickerIn) / 1e6 - 0.2 > std::max(bIn + 0.6, double(captionEnd) / 1e6))
        EXPECT_LT(MeanDifference(Decoded(exported, double(stickerIn) / 1e6 - 0.2),
                                 Decoded(clipB, double(stickerIn) / 1e6 - 0.2 - bIn)),
                  1.0)
            << "and only from its own start";
}

// A caption style and a compound caption template, from the caption page as a new user finds them
// with no service: Bold Yellow (a caption style package) at the start, then the Title With Subtitle
// template further on, its title rewritten in its panel. The export shows both, each at its time;
// the draft reopens with the styled caption and the template with its new title.
TEST_F(CatalogueTour, CaptionStyleAndCompoundCaptionTemplateShowInTheExportAndReopen)
{
    const QString clip = FlatClip("long", "0x203880", 7);
    ASSERT_FALSE(clip.isEmpty());
    QPointer<CJNMainEditWindow> window = openNewDraft();
    ASSERT_TRUE(window);
    CJNTimeLineWidget* timeline = window->timelineWidget();
    CJNBrowserPanel* browser = window->browserPanel();
    ASSERT_TRUE(placeOnTheMainRow(window, {clip}));
    CJNTrackListWidget* rows = timeline->trackListWidget();
    CJNEngineManager* manager = CJNEngineManager::getInstance();

    // Bold Yellow at the start.
    timeline->seekTo(0);
    Pump(300);
    click(browser->tabButton(CJNBrowserPanel::TabCaption));
    CJNPageCaption* captions = browser->pageCaption();
    ASSERT_NE(captions, nullptr);
    CJNIconItem* boldYellow = CaptionTileNamed(captions, "Bold Yellow");
    ASSERT_NE(boldYellow, nullptr);
    EXPECT_TRUE(boldYellow->isDownloaded()) << "an embedded caption style is at hand";
    captions->captionList()->addTile(boldYellow);
    CJNTrackCaption* caption = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (caption = FirstCaption(manager->getMainTimeline(true))) != nullptr; }, 10000))
        << "the caption style is added";
    EXPECT_FALSE(caption->isModular()) << "a caption style makes a styled caption";
    const QString styleId = caption->getStyleId();
    EXPECT_FALSE(styleId.isEmpty()) << "with the style package's look";
    const int64_t captionIn = caption->getInPoint();
    const int64_t captionEnd = captionIn + caption->getDuration();

    // The Templates tab, after the caption: Title With Subtitle.
    const int64_t templateAt = captionEnd + 500000;
    timeline->seekTo(templateAt);
    Pump(300);
    QAbstractButton* templatesTab = nullptr;
    for (QAbstractButton* tab : captions->tabButtons())
        if (tab->text() == "Templates")
            templatesTab = tab;
    ASSERT_NE(templatesTab, nullptr) << "the caption page has a Templates tab";
    click(templatesTab);
    CJNEffectListWidget* templates = captions->templateList();
    ASSERT_NE(templates, nullptr);
    CJNIconItem* titled = nullptr;
    ASSERT_TRUE(PumpUntil(
        [&] {
            for (CJNIconItem* tile : templates->tiles())
                if (tile->material().displayName == "Title With Subtitle")
                    titled = tile;
            return titled && titled->isShown();
        },
        20000))
        << "the Templates tab lists Title With Subtitle";
    EXPECT_EQ(templates->tiles().size(), 4);
    Pump(500);
    SaveScreen(QStringLiteral("catalogue-8-templates"));
    // As a user adds it: a click on the tile previews it for a while; once that preview is over and
    // the plain clip shows again, its add button adds it at the needle.
    CNvLiveWindowWidget* live = window->playerPanel()->liveWindow();
    ASSERT_TRUE(live->isValid());
    click(titled);
    CJNTimeline* main = manager->getMainTimeline(true);
    EXPECT_TRUE(PumpUntil([&] { return main->isPreviewMode(); }, 10000)) << "a click on the tile previews it";
    // The preview is over when its end took its items off the timeline (the player's play state is
    // no sign of it: it follows the position notices, which may not have come yet when the preview
    // has just started). Its own picture shows the same template, so a picture taken while it
    // still plays would look like the template already added.
    const auto previewItemsOn = [&] {
        for (int i = 0; i < main->videoTrackCount(); ++i)
            if (CJNVideoTrack* track = main->getVideoTrackByIndex(uint32_t(i)); track && track->isPreview())
                return true;
        return false;
    };
    // Playback and pictures may be slow on a busy machine, not stuck: these waits go on while the
    // editor's picture work moves.
    ASSERT_TRUE(mainwindowtest::PumpWhilePicturesProgress([&] { return !previewItemsOn(); })) << "the preview ends";
    // The needle's picture comes back a moment after the preview's end.
    ASSERT_TRUE(mainwindowtest::PumpWhilePicturesProgress([&] {
        return manager->getStreamingEngineState() == NV_STREAMING_STATE_STOPPED &&
               std::abs(live->DisplayedStreamTime() - templateAt) < 40000 && live->LastPaintDrewFrame();
    }))
        << "the needle's picture shows again (" << live->DisplayedStreamTime() << ")";
    Pump(300);
    const QImage plainPreview = live->grabFramebuffer().scaled(64, 36).convertToFormat(QImage::Format_RGB888);
    QWidget* addButton = titled->addButton();
    ASSERT_NE(addButton, nullptr);
    input.moveTo(CentreOf(titled));
    XTestInput::settle(200);
    if (addButton->isVisible())
        click(addButton);
    else
        templates->addTile(titled);
    CJNTrackCompoundCaption* compound = nullptr;
    ASSERT_TRUE(PumpUntil(
        [&] { return (compound = FirstCompoundCaption(manager->getMainTimeline(true))) != nullptr; }, 10000))
        << "the template is added";
    // The preview shows it at once, with no seek.
    double shownChange = 0;
    EXPECT_TRUE(mainwindowtest::PumpWhilePicturesProgress([&] {
        shownChange =
            MeanDifference(live->grabFramebuffer().scaled(64, 36).convertToFormat(QImage::Format_RGB888), plainPreview);
        return shownChange > 0.5;
    }))
        << "the preview still shows the plain clip (" << shownChange << ")";
    // At the needle (to the frame it stands on).
    EXPECT_NEAR(double(compound->getInPoint()), double(templateAt), 50000.0) << "at the needle";
    const int64_t templateIn = compound->getInPoint();
    ASSERT_EQ(compound->getCaptionItemCount(), 2);
    EXPECT_EQ(compound->getText(0), "TITLE");

    // A click on its block opens its panel, where the title is rewritten.
    CJNClipWidget* block = nullptr;
    ASSERT_TRUE(PumpUntil(
        [&] {
            for (CJNClipWidget* b : rows->findChildren<CJNClipWidget*>())
                if (b->boundObject() == compound && b->isVisible())
                    block = b;
            return block != nullptr;
        },
        10000));
    CJNCompoundCaptionEditPanel* panel = nullptr;
    const auto panelShown = [&] {
        panel = window->findChild<CJNCompoundCaptionEditPanel*>();
        return panel && panel->isVisible() && panel->compoundCaption() == compound;
    };
    for (int attempt = 0; attempt < 3 && !panelShown(); ++attempt) {
        click(block->mapToGlobal(QPoint(block->width() / 4 + attempt * 10, block->height() / 2)));
        PumpUntil(panelShown, 3000);
    }
    ASSERT_TRUE(panelShown()) << "the template's block opens its panel";
    panel->selectItem(0);
    auto* text = panel->findChild<QTextEdit*>();
    ASSERT_NE(text, nullptr);
    text->setPlainText(QStringLiteral("OUR TRIP"));
    ASSERT_TRUE(PumpUntil([&] { return compound->getText(0) == "OUR TRIP"; }, 5000))
        << "the panel rewrites the title";
    EXPECT_EQ(compound->getText(1), "Subtitle goes here");
    Pump(500);
    SaveScreen(QStringLiteral("catalogue-9-compound-caption"));

    const QString exported = exportAtLowestResolution(window);
    ASSERT_FALSE(exported.isEmpty());
    // The styled caption: yellow letters at its time, none after it; the template at its own time.
    const double captionMiddle = double(captionIn + captionEnd) / 2e6;
    const QImage withCaption = Decoded(exported, captionMiddle, 320, 180);
    EXPECT_GT(YellowPixels(withCaption), 20) << "Bold Yellow shows in its own colour";
    EXPECT_GT(MeanDifference(withCaption, Decoded(clip, captionMiddle, 320, 180)), 0.5);
    const double templateMiddle = double(compound->getInPoint()) / 1e6 + double(compound->getDuration()) / 2e6;
    const QImage withTemplate = Decoded(exported, templateMiddle, 320, 180);
    EXPECT_EQ(YellowPixels(Decoded(exported, double(captionEnd) / 1e6 + 0.25, 320, 180)), 0)
        << "the caption ends at its out point";
    EXPECT_GT(MeanDifference(withTemplate, Decoded(clip, templateMiddle, 320, 180)), 0.5)
        << "the template shows";

    // Close (the draft is saved) and reopen it from the start window.
    ASSERT_TRUE(closeAndReopenTheDraft(window, 0));
    manager = CJNEngineManager::getInstance();
    ASSERT_TRUE(PumpUntil([&] {
        CJNTimeline* t = manager->getMainTimeline(true);
        return t && FirstCaption(t) && FirstCompoundCaption(t);
    })) << "the draft reopens with both";
    CJNTimeline* reopened = manager->getMainTimeline(true);
    CJNTrackCaption* styled = FirstCaption(reopened);
    EXPECT_FALSE(styled->isModular());
    EXPECT_EQ(styled->getStyleId(), styleId);
    CJNTrackCompoundCaption* kept = FirstCompoundCaption(reopened);
    ASSERT_EQ(kept->getCaptionItemCount(), 2);
    EXPECT_EQ(kept->getText(0), "OUR TRIP");
    EXPECT_EQ(kept->getInPoint(), templateIn);
}

// A clip animation of the editor's own, from the clip panel's Animation page: Fade In laid on a clip
// is one undo step; the export fades the clip in from black over the animation's window, as the
// animation's easing says, and shows the plain clip after it; the draft reopens with it, and the
// panel shows its tile chosen.
TEST_F(CatalogueTour, ClipFadeInFromTheClipPanelShowsInTheExport)
{
    const QString clip = FlatClip("warm", "0xC06030", 3);
    ASSERT_FALSE(clip.isEmpty());
    QPointer<CJNMainEditWindow> window = openNewDraft();
    ASSERT_TRUE(window);
    CJNTimeLineWidget* timeline = window->timelineWidget();
    ASSERT_TRUE(placeOnTheMainRow(window, {clip}));
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    const auto mainClip = [&] {
        return qobject_cast<CJNVideoClip*>(manager->getMainTimeline(true)->getVideoTrackByIndex(1)->getClipByIndex(0));
    };
    ASSERT_NE(mainClip(), nullptr);

    // The clip's block opens the clip panel; its Animation tab shows the In list.
    const auto openAnimationPage = [&](CJNClipEditPanel** out) {
        return (*out = openClipAnimationPage(window, 0)) != nullptr;
    };
    const auto tileNamed = [](CJNEffectListWidget* list, const char* name) { return DownloadedTileNamed(list, name); };
    CJNClipEditPanel* panel = nullptr;
    ASSERT_TRUE(openAnimationPage(&panel)) << "the clip panel's Animation page opens";
    CJNEffectListWidget* inList = panel->inList();
    ASSERT_EQ(inList->tiles().size(), 5) << "the In list offers the five in-animations";
    ASSERT_EQ(panel->outList()->query().kind, 2);
    CJNIconItem* fadeIn = tileNamed(inList, "Fade In");
    ASSERT_NE(fadeIn, nullptr) << "the In list offers Fade In, at hand";
    inList->listWidget()->scrollToItem(fadeIn->listItem());
    Pump(300);
    const int32_t steps = manager->undoCount();
    click(fadeIn);
    CJNFilter* placement = nullptr;
    ASSERT_TRUE(PumpUntil(
        [&] {
            placement = mainClip()->isPositionerEnabled() ? mainClip()->getPositioner() : nullptr;
            return placement && !placement->getStringParam("Package Id").isEmpty();
        },
        10000))
        << "Fade In is laid in the clip's placement";
    Pump(500);
    EXPECT_EQ(manager->undoCount(), steps + 1) << "applying it is one undo step";
    const QString packageId = placement->getStringParam("Package Id");
    const double windowIn = placement->getFloatParam("Package Effect In") / 1e6;
    const double windowOut = placement->getFloatParam("Package Effect Out") / 1e6;
    ASSERT_GT(windowOut - windowIn, 0.2);
    SaveScreen(QStringLiteral("catalogue-8-clip-animation"));

    // The preview shows it: after the fade the clip as it is, at its start black, half-way half as bright.
    CNvLiveWindowWidget* live = window->playerPanel()->liveWindow();
    ASSERT_NE(live, nullptr);
    const auto previewLevel = [&](double seconds) {
        timeline->seekTo(int64_t(seconds * 1e6));
        double shown = -1, last = -2;
        // Wait for the picture to settle at that time.
        PumpUntil(
            [&] {
                last = shown;
                Pump(300);
                QScreen* screen = QGuiApplication::primaryScreen();
                shown = MeanLevel(screen->grabWindow(0).toImage().copy(
                    QRect(live->mapToGlobal(QPoint(live->width() / 4, live->height() / 4)), live->size() / 2)));
                return std::abs(shown - last) < 1.0;
            },
            20000);
        return shown;
    };
    const auto shownLevel = [&] {
        QScreen* screen = QGuiApplication::primaryScreen();
        return MeanLevel(screen->grabWindow(0).toImage().copy(
            QRect(live->mapToGlobal(QPoint(live->width() / 4, live->height() / 4)), live->size() / 2)));
    };
    // The panel plays the animation's window once; then, with no seek, the preview shows the needle's
    // own picture: black where the needle stands at the fade's start (where it was when the fade was
    // chosen), the clip as it is if the needle followed the play past the fade.
    double atNeedle = -1;
    int64_t needleMs = -1;
    EXPECT_TRUE(PumpUntil(
        [&] {
            atNeedle = shownLevel();
            needleMs = timeline->needleTimeMs();
            if (window->playerPanel()->isPlaying())
                return false;
            return needleMs < 40 ? atNeedle < 12 : needleMs >= windowOut * 1000 - 40 && atNeedle > 60;
        },
        15000))
        << "after the applied animation the preview shows the needle's picture (" << atNeedle << " at "
        << needleMs << " ms)";
    const double plainLevel = previewLevel(windowOut + 1.0);
    ASSERT_GT(plainLevel, 60) << "the clip shows in the preview";
    EXPECT_LT(previewLevel(windowIn) / plainLevel, 0.15) << "the preview starts the clip black";
    EXPECT_NEAR(previewLevel(windowIn + 0.5 * (windowOut - windowIn)) / plainLevel, 0.5, 0.15)
        << "and half-way through the fade half as bright";

    const QString exported = exportAtLowestResolution(window);
    ASSERT_FALSE(exported.isEmpty());
    // The fade's easing, a half sine: its level at a share of the window.
    const auto level = [](double share) { return (1.0 - std::cos(M_PI * std::clamp(share, 0.0, 1.0))) / 2.0; };
    const double span = windowOut - windowIn;
    for (const double share : {0.0, 0.5, 0.8}) {
        SCOPED_TRACE(share);
        const double at = windowIn + share * span;
        const double ratio = MeanLevel(Decoded(exported, at)) / MeanLevel(Decoded(clip, at));
        EXPECT_NEAR(ratio, level(share), 0.15) << "the clip's level part-way through the fade";
    }
    EXPECT_LT(MeanDifference(Decoded(exported, windowOut + 0.5), Decoded(clip, windowOut + 0.5)), 3.0)
        << "after the animation the clip shows as it is";
    EXPECT_LT(MeanDifference(Decoded(exported, 2.5), Decoded(clip, 2.5)), 3.0);

    // Close (the draft is saved) and reopen it: the animation is kept and its tile is the chosen one.
    ASSERT_TRUE(closeAndReopenTheDraft(window, 1));
    timeline = window->timelineWidget();
    manager = CJNEngineManager::getInstance();
    ASSERT_TRUE(PumpUntil([&] {
        CJNTimeline* t = manager->getMainTimeline(true);
        return t && t->getVideoTrackByIndex(1) && t->getVideoTrackByIndex(1)->clipCount() == 1 &&
               !MainBlocks(timeline).isEmpty();
    }));
    ASSERT_TRUE(mainClip()->isPositionerEnabled());
    placement = mainClip()->getPositioner();
    ASSERT_NE(placement, nullptr);
    EXPECT_EQ(placement->getStringParam("Package Id"), packageId);
    EXPECT_NEAR(placement->getFloatParam("Package Effect Out") / 1e6, windowOut, 1e-3);
    Pump(1000);
    ASSERT_TRUE(openAnimationPage(&panel)) << "the reopened clip's Animation page opens";
    fadeIn = tileNamed(panel->inList(), "Fade In");
    ASSERT_NE(fadeIn, nullptr);
    EXPECT_EQ(panel->inList()->listWidget()->selectedItemWidget(), fadeIn) << "Fade In is shown chosen";
    auto* duration = panel->findChild<QWidget*>(QStringLiteral("slider_animationTime"));
    ASSERT_NE(duration, nullptr);
    EXPECT_TRUE(duration->isVisible()) << "with its duration slider";
}

} // namespace

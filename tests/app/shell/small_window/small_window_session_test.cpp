// A new user's session in a 1280 x 720 editor window, on a real X server through the real windows
// with real pointer input and no material service.
// - Stickers, captions and caption templates added from the browser over several rows above the
//   main row: after each add the new item's row shows inside the timeline's visible rows, clear of
//   the pinned copy of the main row, and the new item is the selected block, shown by its panel
//   (before, the row could sit under the pinned copy or out of view, and the panel kept showing
//   what was selected before).
// - A draft reopened while the pointer rests over the timeline shows the needle's picture and time
//   (before, the hovered time's picture, with the time in the hover colour) until the pointer moves.

#include "app/panels/jn_compound_caption_edit_panel.h"
#include "app/timeline/jn_timeline_preview_line.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "tests/app/shell/new_user_session.h"
#include "tests/support/capture_stderr.h"

#include <QScrollBar>
#include <QSet>

#include <gtest/gtest.h>

using namespace shelltest;

namespace {

QString FlatClip(const char* name, const char* colour, int seconds)
{
    return vantrel::test::RequiredMediaFixture(
        {"-f", "lavfi", "-i",
         QStringLiteral("color=c=%1:size=320x180:rate=30:duration=%2")
             .arg(QLatin1String(colour))
             .arg(seconds),
         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-colorspace", "bt709",
         "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"},
        QStringLiteral("small_window_%1.mp4").arg(QLatin1String(name)));
}

// The items the timeline's blocks stand for (captions, stickers, compound captions).
QSet<QObject*> BoundObjects(CJNTrackListWidget* rows)
{
    QSet<QObject*> objects;
    for (CJNClipWidget* block : rows->findChildren<CJNClipWidget*>())
        if (QObject* object = block->boundObject())
            objects.insert(object);
    return objects;
}

CJNClipWidget* BlockOf(CJNTrackListWidget* rows, const QObject* object)
{
    for (CJNClipWidget* block : rows->findChildren<CJNClipWidget*>())
        if (block->boundObject() == object && block->trackWidget() != rows->frozenMainTrackRow())
            return block;
    return nullptr;
}

// The mean colour of the middle of a widget as the screen shows it.
QColor ShownColour(const QWidget* widget)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QColor();
    const QImage rgb = screen->grabWindow(0)
                           .toImage()
                           .copy(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()))
                           .convertToFormat(QImage::Format_RGB32);
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (int y = rgb.height() * 3 / 8; y < rgb.height() * 5 / 8; y += 2)
        for (int x = rgb.width() * 3 / 8; x < rgb.width() * 5 / 8; x += 2) {
            const QRgb p = rgb.pixel(x, y);
            r += qRed(p);
            g += qGreen(p);
            b += qBlue(p);
            ++n;
        }
    return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
}

int ChannelDistance(const QColor& a, const QColor& b)
{
    return std::max(
        {std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

class SmallWindowSession : public CNewUserSession
{
protected:
    // The editor's window made 1280 x 720, as on a small screen; false when it does not take the size.
    static bool makeSmall(CJNMainEditWindow* window)
    {
        if (window->size() == QSize(1280, 720))
            return true;
        window->setMinimumSize(0, 0);
        window->showNormal();
        window->move(0, 0);
        window->resize(1280, 720);
        const bool sized = PumpUntil([&] { return window->size() == QSize(1280, 720); }, 60000);
        Pump(500);
        return sized;
    }
};

} // namespace

TEST_F(SmallWindowSession, AddedStickersCaptionsAndTemplatesComeIntoViewSelected)
{
    const QString clipA = FlatClip("a", "0x3060C0", 6);
    const QString clipB = FlatClip("b", "0xC06030", 6);
    ASSERT_FALSE(clipA.isEmpty() || clipB.isEmpty());
    QPointer<CJNMainEditWindow> window = openNewDraft();
    ASSERT_TRUE(window);
    ASSERT_TRUE(makeSmall(window));
    CJNTimeLineWidget* timeline = window->timelineWidget();
    CJNBrowserPanel* browser = window->browserPanel();
    CJNEditPanel* panel = window->editPanel();
    ASSERT_TRUE(placeOnTheMainRow(window, {clipA, clipB}));
    CJNTrackListWidget* rows = timeline->trackListWidget();
    QScrollBar* bar = rows->verticalScrollBar();

    // The materials, found once: a sticker, a caption style and a caption template.
    click(browser->tabButton(CJNBrowserPanel::TabSticker));
    CJNPageEffect* stickers = nullptr;
    ASSERT_TRUE(
        PumpUntil([&] { return (stickers = browser->pageEffect(CJNBrowserPanel::TabSticker)) != nullptr; }));
    CJNIconItem* heart = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (heart = TileNamed(stickers, "Pulsing Heart")) != nullptr; }, 20000));
    ASSERT_TRUE(PumpUntil([&] { return heart->isDownloaded(); }, 10000));
    click(browser->tabButton(CJNBrowserPanel::TabCaption));
    CJNPageCaption* captions = browser->pageCaption();
    ASSERT_NE(captions, nullptr);
    CJNIconItem* neon = CaptionTileNamed(captions, "Neon");
    ASSERT_NE(neon, nullptr);
    CJNEffectListWidget* templates = captions->templateList();
    ASSERT_NE(templates, nullptr);
    templates->loadIfNeeded();
    CJNIconItem* titled = nullptr;
    ASSERT_TRUE(PumpUntil(
        [&] {
            for (CJNIconItem* tile : templates->tiles())
                if (tile->material().displayName == "Title With Subtitle")
                    titled = tile;
            return titled != nullptr;
        },
        20000));

    enum class EKind
    {
        Sticker,
        Caption,
        Template
    };
    const auto add = [&](EKind kind, const char* shot) {
        SCOPED_TRACE(shot);
        const QSet<QObject*> before = BoundObjects(rows);
        const auto added = [&] { return BoundObjects(rows).size() == before.size() + 1; };
        if (kind == EKind::Sticker) {
            click(browser->tabButton(CJNBrowserPanel::TabSticker));
            Pump(300);
            ASSERT_TRUE(addByDoubleClick(heart, added)) << "the sticker is added";
        } else {
            click(browser->tabButton(CJNBrowserPanel::TabCaption));
            Pump(300);
            if (kind == EKind::Caption)
                captions->captionList()->addTile(neon);
            else
                templates->addTile(titled);
            ASSERT_TRUE(PumpUntil(added, 10000)) << "the item is added";
        }
        QObject* item = nullptr;
        for (QObject* object : BoundObjects(rows))
            if (!before.contains(object))
                item = object;
        ASSERT_NE(item, nullptr);
        Pump(500);
        CJNClipWidget* block = BlockOf(rows, item);
        ASSERT_NE(block, nullptr) << "the new item has a block";
        auto* row = qobject_cast<CJNTrackWidget*>(block->trackWidget());
        ASSERT_NE(row, nullptr);

        // Its row lies inside the visible rows, and not under the pinned copy of the main row.
        const QRect rowRect(row->mapTo(rows, QPoint(0, 0)), row->size());
        const QRect view(rows->viewport()->mapTo(rows, QPoint(0, 0)), rows->viewport()->size());
        EXPECT_TRUE(row->isVisible());
        EXPECT_GE(rowRect.top(), view.top()) << "scroll " << bar->value() << " of " << bar->maximum();
        EXPECT_LE(rowRect.bottom(), view.bottom()) << "scroll " << bar->value() << " of " << bar->maximum();
        CJNTrackWidget* pinned = rows->frozenMainTrackRow();
        if (pinned->frozenCopyShown())
            EXPECT_FALSE(rowRect.intersects(pinned->geometry()))
                << "the row at " << rowRect.y() << " lies under the pinned main row at " << pinned->y();

        // It is the selected block, and the panel shows it.
        EXPECT_EQ(CJNTimelineWidgetManager::instance()->selectedClipWidget(), block);
        EXPECT_TRUE(block->isSelected());
        QWidget* page = panel->currentPage();
        switch (kind) {
        case EKind::Sticker:
            EXPECT_EQ(page, panel->stickerPage());
            EXPECT_EQ(panel->stickerPage()->sticker(), item);
            break;
        case EKind::Caption:
            EXPECT_EQ(page, panel->captionPage());
            EXPECT_EQ(panel->captionPage()->caption(), item);
            break;
        case EKind::Template:
            EXPECT_EQ(page, panel->compoundCaptionPage());
            EXPECT_EQ(panel->compoundCaptionPage()->compoundCaption(), item);
            break;
        }
        SaveScreen(QString::fromLatin1(shot));
    };

    // Three items at the same time: each takes a new row above the others.
    timeline->seekTo(500000);
    Pump(300);
    add(EKind::Sticker, "small-window-1-sticker");
    if (HasFatalFailure())
        return;
    add(EKind::Caption, "small-window-2-caption");
    if (HasFatalFailure())
        return;
    add(EKind::Template, "small-window-3-template");
    if (HasFatalFailure())
        return;
    ASSERT_GT(bar->maximum(), 0) << "the rows are more than the timeline shows";

    // The rows scrolled to the top: a caption at a free time goes to the row just above the main
    // row, which the pinned copy of the main row covers from there.
    bar->setValue(0);
    Pump(300);
    timeline->seekTo(4000000);
    Pump(300);
    add(EKind::Caption, "small-window-4-caption-low");
    if (HasFatalFailure())
        return;

    // The rows scrolled to the bottom: a sticker at a busy time takes a new row at the top.
    bar->setValue(bar->maximum());
    Pump(300);
    timeline->seekTo(500000);
    Pump(300);
    add(EKind::Sticker, "small-window-5-sticker-top");
}

TEST_F(SmallWindowSession, ReopenedDraftUnderARestingPointerShowsTheNeedle)
{
    // What the session writes to the console, for the stop at its end.
    vantrel::test::CapturedStderr log;
    const QString clipA = FlatClip("a", "0x3060C0", 6);
    const QString clipB = FlatClip("b", "0xC06030", 6);
    ASSERT_FALSE(clipA.isEmpty() || clipB.isEmpty());
    // The clips' colours as decoded, to compare the player's picture with.
    const QImage a = Decoded(clipA, 1.0), b = Decoded(clipB, 1.0);
    ASSERT_FALSE(a.isNull() || b.isNull());
    const QColor blue(a.pixel(kW / 2, kH / 2)), orange(b.pixel(kW / 2, kH / 2));
    // The window as it opens, maximised on the screen, both times: the reopened one has the
    // timeline where the first one had it.
    QPointer<CJNMainEditWindow> window = openNewDraft();
    ASSERT_TRUE(window);
    ASSERT_TRUE(placeOnTheMainRow(window, {clipA, clipB}));
    CJNTimeLineWidget* timeline = window->timelineWidget();
    timeline->seekTo(1000000);
    Pump(500);
    ASSERT_EQ(timeline->needleTimeMs(), 1000);

    // Where the reopened window will have the main row's second clip: the pointer rests there.
    CJNClipWidget* second = MainBlocks(timeline).value(1);
    ASSERT_NE(second, nullptr);
    const QPoint rest = second->mapToGlobal(QPoint(second->width() / 2, second->height() / 2));

    QWidget* draft = closeAndListTheDrafts(window, 1);
    ASSERT_NE(draft, nullptr);
    // The start window moved so that its draft lies where the pointer is to rest.
    start->move(start->pos() + (rest - CentreOf(draft)));
    ASSERT_TRUE(PumpUntil([&] { return CentreOf(draft) == rest; }, 10000));
    ASSERT_TRUE(openListedDraft(draft, window));
    timeline = window->timelineWidget();
    ASSERT_TRUE(mainwindowtest::PumpWhilePicturesProgress(
        [&] { return MainBlocks(timeline).size() == 2 && timeline->needleTimeMs() == 1000; }));
    Pump(1500);
    CJNClipWidget* hovered = MainBlocks(timeline).value(1);
    ASSERT_NE(hovered, nullptr);
    ASSERT_TRUE(QRect(hovered->mapToGlobal(QPoint(0, 0)), hovered->size()).contains(QCursor::pos()))
        << "the pointer rests over the second clip";

    // The needle's picture and time, not the hovered ones.
    CJNPlayerPanel* player = window->playerPanel();
    EXPECT_TRUE(timeline->previewLine()->isHidden());
    EXPECT_FALSE(player->currentTimeLabel()->styleSheet().contains(QLatin1String("255,128,0")))
        << "the time display is in the hover colour";
    EXPECT_TRUE(player->currentTimeLabel()->text().contains(QLatin1String("00:00:01")))
        << player->currentTimeLabel()->text().toStdString();
    QColor shown;
    PumpUntil([&] { return ChannelDistance(shown = ShownColour(player->liveWindow()), blue) <= 24; }, 20000);
    EXPECT_LE(ChannelDistance(shown, blue), 24) << "shown " << shown.name().toStdString();
    SaveScreen(QStringLiteral("small-window-6-reopened-under-pointer"));

    // A real move over the timeline previews the time under the pointer again.
    input.moveTo(rest + QPoint(12, 0));
    XTestInput::settle(150);
    EXPECT_TRUE(PumpUntil([&] { return !timeline->previewLine()->isHidden(); }, 10000));
    EXPECT_TRUE(
        PumpUntil([&] { return ChannelDistance(ShownColour(player->liveWindow()), orange) <= 24; }, 20000))
        << "the hovered clip shows once the pointer moves";
    input.moveTo(CentreOf(player));
    XTestInput::settle(150);

    // Played a little and closed, as a user ends the session: every part of the engine stops at once.
    click(player->playButton());
    ASSERT_TRUE(PumpUntil([&] { return window->isPlaying(); }, 10000));
    Pump(1500);
    auto* closeAgain = window->findChild<QAbstractButton*>(QStringLiteral("btn_close"));
    ASSERT_NE(closeAgain, nullptr);
    click(closeAgain);
    ASSERT_TRUE(PumpUntil([&] { return !window || !window->isVisible(); }, 20000));
    const QByteArray text = log.Take();
    EXPECT_FALSE(text.contains("Unable to stop streaming component")) << "a component did not stop in time:\n"
                                                                      << text.toStdString();
}

// The media tile list on the offscreen platform: drag images, the payload resolver, the drag as the
// drag seam answers it, selection, menus and a list refilled under its remembered tiles. The
// toolkit's own drag loop runs on real X (xcb/).

#include "app/widgets/common/jn_base_item.h"
#include "app/widgets/common/jn_drag_runner.h"
#include "app/widgets/jn_timeline_view_model.h"
#include "app/widgets/lists/jn_drag_payload.h"
#include "app/widgets/lists/jn_icon_item.h"
#include "app/widgets/lists/jn_list_widget.h"
#include "tests/app/widgets/list_test_support.h"

#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QToolButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace {

// The resolver: only a live token from a widget of this process yields a record.
enum class Source { None, Owner, OtherWidget };

// One row of the resolver table. Three things vary, the mime format, the bytes and the source
// widget, and the row says whether the resolver may fill in a record.
struct ResolveCase
{
    const char* name;
    bool hasFormat;
    // The payload: "live" the lease's token, "stale" a finished lease's token, else literal bytes.
    QByteArray payload;
    // The widget handed over as the drag's source; None passes a null pointer, which is what Qt
    // reports for a drag from another application.
    Source source;
    bool accepted;
};

class PayloadResolveTest : public ::testing::TestWithParam<ResolveCase>
{
};

// Takes two leases in turn, builds the row's mime data and resolves it. The second lease stays
// alive through every row, so a refusal is never caused by there being no live record.
TEST_P(PayloadResolveTest, AnswersOnlyForLiveDragsOfThisProcess)
{
    const ResolveCase c = GetParam();
    QWidget owner;
    QWidget other;
    SJNAssetItemInfo dragged = record(JNItemType_Video, 4000000);
    dragged.id = "uuid-1";
    dragged.captionStyle.color = "#FF0000";

    // The inner block ends the first lease before the second begins, which leaves staleToken
    // naming a record that is no longer leased.
    int64_t staleToken = 0;
    {
        CJNDragRecordLease finished(dragged, &owner);
        staleToken = finished.token();
    }
    CJNDragRecordLease lease(dragged, &owner);
    QByteArray bytes = c.payload;
    // Tokens and addresses exist only at run time, so the table holds keywords that are swapped
    // for decimal digits here. Besides live and stale, address gives the address of the dragged
    // record. A row such as 12345 matches no keyword and goes through unchanged.
    if (bytes == "live")
        bytes = QByteArray::number(qlonglong(lease.token()));
    else if (bytes == "stale")
        bytes = QByteArray::number(qlonglong(staleToken));
    else if (bytes == "address")
        bytes = QByteArray::number(qlonglong(reinterpret_cast<quintptr>(&dragged)));

    QMimeData mime;
    if (c.hasFormat)
        mime.setData(kClipVideoMimeFormat, bytes);
    else
        mime.setData("text/plain", bytes);
    const QObject* source = c.source == Source::Owner         ? &owner
                            : c.source == Source::OtherWidget ? &other
                                                              : nullptr;
    SJNAssetItemInfo out;
    EXPECT_EQ(resolveClipVideoMimeData(&mime, source, &out), c.accepted) << c.name;
    if (c.accepted) {
        EXPECT_EQ(out.id, dragged.id);
        EXPECT_EQ(out.filePath, dragged.filePath);
        EXPECT_EQ(out.type, dragged.type);
        EXPECT_EQ(out.duration, dragged.duration);
        EXPECT_EQ(out.captionStyle, dragged.captionStyle);
    } else {
        EXPECT_TRUE(out.filePath.isEmpty()) << "a refusal leaves the record untouched";
    }
}

// The first row is the one accepted case, and the rows below it differ from it in the source, the
// bytes or the format. The overlong row has 24 digits, more than the 19 a signed 64-bit token can
// need.
INSTANTIATE_TEST_SUITE_P(
    Table, PayloadResolveTest,
    ::testing::Values(ResolveCase{"live", true, "live", Source::Owner, true},
                      ResolveCase{"no source (another process)", true, "live", Source::None, false},
                      ResolveCase{"another widget", true, "live", Source::OtherWidget, false},
                      ResolveCase{"stale token", true, "stale", Source::Owner, false},
                      ResolveCase{"unknown token", true, "12345", Source::Owner, false},
                      ResolveCase{"an address", true, "address", Source::Owner, false},
                      ResolveCase{"garbage", true, "\x01zz\xff", Source::Owner, false},
                      ResolveCase{"trailing text", true, "123abc", Source::Owner, false},
                      ResolveCase{"empty", true, "", Source::Owner, false},
                      ResolveCase{"overlong", true, "123456789012345678901234", Source::Owner, false},
                      ResolveCase{"other format", false, "live", Source::Owner, false}));

TEST(PayloadResolve, NullMimeAndDeadSourceAreRefused)
{
    SJNAssetItemInfo out;
    EXPECT_FALSE(resolveClipVideoMimeData(nullptr, nullptr, &out));
    auto owner = std::make_unique<QWidget>();
    const CJNDragRecordLease lease(record(JNItemType_Video, 1), owner.get());
    // Kept as a bare address after the widget is gone. The lease is still alive and its token is
    // the one sent, so the refusal has to come from the dead source.
    const QObject* stalePointer = owner.get();
    owner.reset();
    std::unique_ptr<QMimeData> mime(makeClipVideoMimeData(lease.token()));
    EXPECT_EQ(mime->formats(), QStringList({"clipvideomimedata"}));
    EXPECT_FALSE(resolveClipVideoMimeData(mime.get(), stalePointer, &out));
}

TEST(PayloadResolve, LeasesComeAndGo)
{
    // Compared with a starting count instead of zero, so leases held elsewhere in the process do
    // not upset the test.
    const int before = liveDragRecordCount();
    {
        QWidget owner;
        const CJNDragRecordLease a(record(JNItemType_Video, 1), &owner);
        // Same record content and same owner, yet a token of its own: a token names a lease, not a
        // record.
        const CJNDragRecordLease b(record(JNItemType_Video, 1), &owner);
        EXPECT_NE(a.token(), b.token());
        EXPECT_EQ(liveDragRecordCount(), before + 2);
    }
    EXPECT_EQ(liveDragRecordCount(), before);
}

// A list with a few tiles.
struct ListFixture
{
    // Declared first so that it is registered before the list is built and goes after the window
    // has deleted its child widgets.
    FakeTimeline timeline;
    QWidget window;
    QLineEdit* other = new QLineEdit(&window);
    CJNListWidget* list = new CJNListWidget(&window);
    // Tiles in row order, held as plain pointers that are not owned here; they dangle once the
    // list is cleared.
    QList<CJNBaseItem*> tiles;

    explicit ListFixture(const QList<JNItemType>& kinds)
    {
        window.resize(500, 400);
        list->setGeometry(0, 30, 500, 370);
        list->setViewMode(QListView::IconMode);
        for (JNItemType kind : kinds) {
            const SJNAssetItemInfo r = record(kind, 4000000);
            tiles.append(list->addIconItem(QSize(100, 80), &r, true, false));
        }
        window.show();
        // Focus changes take effect only in the active window, and several tests depend on a real
        // focus-out.
        QApplication::setActiveWindow(&window);
        // EXPECT because the ASSERT macros return from the function, which a constructor does not
        // allow.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    QPoint centreOf(int row) const { return list->visualItemRect(list->item(row)).center(); }
    // Five pixels in from the bottom right corner. One or two tiles of 100 by 80 at the top left
    // of a list about 500 by 370 come nowhere near it.
    QPoint emptySpace() const { return QPoint(list->viewport()->width() - 5, list->viewport()->height() - 5); }
    // Sends the click straight to the tile widget at its own point (10, 10), whereas other tests
    // press on the viewport so that the list receives the event first.
    void clickTile(int row)
    {
        QTest::mouseClick(tiles.at(row), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    }
};

bool tileSelected(CJNBaseItem* tile)
{
    // The cast is unchecked, so the argument has to be an icon tile, as those made by addIconItem
    // are.
    return static_cast<CJNIconItem*>(tile)->isSelected();
}

TEST(ListSelection, ClickSelectsAndKindZeroLeavesTheSelection)
{
    ListFixture f({JNItemType_Video, JNItemType_None, JNItemType_Image});
    f.clickTile(0);
    EXPECT_TRUE(tileSelected(f.tiles[0]));
    EXPECT_EQ(f.list->selectedItemWidget(), f.tiles[0]);
    f.clickTile(1);
    EXPECT_EQ(f.list->selectedItemWidget(), f.tiles[0]) << "a tile of kind 0 changes nothing";
    EXPECT_FALSE(tileSelected(f.tiles[1]));
    f.clickTile(2);
    EXPECT_FALSE(tileSelected(f.tiles[0]));
    EXPECT_TRUE(tileSelected(f.tiles[2]));
    // Selecting from code follows the same rule as a click: the kind 0 tile is refused and the
    // image tile stays selected.
    f.list->setSelectedItemWidget(f.tiles[1]);
    EXPECT_EQ(f.list->selectedItemWidget(), f.tiles[2]);
}

struct EmptyPressCase
{
    bool keepSelection;
    bool staysSelected;
    int noItemSignals;
};

class ListEmptyPressTest : public ::testing::TestWithParam<EmptyPressCase>
{
};

TEST_P(ListEmptyPressTest, EmptySpacePressClearsUnlessKept)
{
    const EmptyPressCase c = GetParam();
    ListFixture f({JNItemType_Video, JNItemType_Audio});
    f.list->keepSelection = c.keepSelection;
    // The tile is clicked before the spy and the connection exist, so what they record comes from
    // the press on empty space alone.
    f.clickTile(1);
    QSignalSpy none(f.list, &CJNListWidget::noItemSelected);
    QList<QListWidgetItem*> clicked;
    QObject::connect(f.list, &QListWidget::itemClicked, [&](QListWidgetItem* i) { clicked.append(i); });
    QTest::mouseClick(f.list->viewport(), Qt::LeftButton, Qt::NoModifier, f.emptySpace());
    EXPECT_EQ(tileSelected(f.tiles[1]), c.staysSelected);
    EXPECT_EQ(f.list->selectedItemWidget() != nullptr, c.staysSelected);
    EXPECT_EQ(none.size(), c.noItemSignals);
    // Stops before at(0) if nothing was recorded. The null item is how the list reports a click on
    // empty space through the toolkit's itemClicked signal.
    ASSERT_GE(clicked.size(), 1);
    EXPECT_EQ(clicked.at(0), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, ListEmptyPressTest,
                         ::testing::Values(EmptyPressCase{false, false, 1},
                                           EmptyPressCase{true, true, 0}));

TEST(ListSelection, FocusOutDeselectsButRemembers)
{
    ListFixture f({JNItemType_Video});
    // The list must hold the focus first, or moving it to the line edit would send the list no
    // focus-out.
    f.list->setFocus();
    f.clickTile(0);
    f.other->setFocus();
    // The highlight on the tile and the list's remembered tile are separate: losing focus drops
    // the first, and clearSelectedItemWidget drops the second.
    EXPECT_FALSE(tileSelected(f.tiles[0]));
    EXPECT_EQ(f.list->selectedItemWidget(), f.tiles[0]);
    f.list->clearSelectedItemWidget();
    EXPECT_EQ(f.list->selectedItemWidget(), nullptr);
}

// The list refilled under its remembered tile: the next press on empty space and the next focus
// change must not reach the dead tile (the sanitizer build sees any such access).
TEST(ListSelection, ListClearedUnderASelectedTileThenClickedAndUnfocused)
{
    ListFixture f({JNItemType_Video, JNItemType_Image});
    f.list->setFocus();
    f.clickTile(0);
    f.list->clear();
    // Item views discard tile widgets with deleteLater, and no event loop runs here, so the
    // deletes are delivered by hand. From this point the old tile pointers are dead.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(f.list->selectedItemWidget(), nullptr);
    QSignalSpy none(f.list, &CJNListWidget::noItemSelected);
    QTest::mouseClick(f.list->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    f.list->setFocus();
    f.other->setFocus();
    EXPECT_EQ(none.size(), 0) << "nothing was selected any more";
}

TEST(ListDoubleClick, MediaTilesAndEmptySpace)
{
    ListFixture f({JNItemType_Video, JNItemType_Effect});
    QList<QListWidgetItem*> item;
    // Three double clicks follow, on the video tile, on the effect tile and on empty space. The
    // first reaches itemDoubleClicked, the second neither signal and the third doubleClickedSpace.
    QObject::connect(f.list, &QListWidget::itemDoubleClicked, [&](QListWidgetItem* i) { item.append(i); });
    QSignalSpy space(f.list, &CJNListWidget::doubleClickedSpace);
    QTest::mouseDClick(f.list->viewport(), Qt::LeftButton, Qt::NoModifier, f.centreOf(0));
    QTest::mouseDClick(f.list->viewport(), Qt::LeftButton, Qt::NoModifier, f.centreOf(1));
    QTest::mouseDClick(f.list->viewport(), Qt::LeftButton, Qt::NoModifier, f.emptySpace());
    ASSERT_EQ(item.size(), 1);
    EXPECT_EQ(item.at(0), f.list->item(0));
    EXPECT_EQ(space.size(), 1);
}

TEST(ListTiles, InsertAtRowOneSizeAndCover)
{
    ListFixture f({JNItemType_None, JNItemType_Audio});
    SJNAssetItemInfo video = record(JNItemType_Video, 1);
    video.cover = QPixmap(10, 10);
    video.cover.fill(Qt::red);
    // The last argument puts the tile at row 1, behind the first tile; the later two pass false
    // and leave it there, as item(1) shows below.
    auto* presentVideo = static_cast<CJNIconItem*>(f.list->addIconItem(QSize(90, 70), &video, true, true));
    video.missing = true;
    auto* missingVideo = static_cast<CJNIconItem*>(f.list->addIconItem(QSize(90, 70), &video, true, false));
    SJNAssetItemInfo image = record(JNItemType_Image, 1);
    image.cover = video.cover;
    auto* imageTile = static_cast<CJNIconItem*>(f.list->addIconItem(QSize(90, 70), &image, true, false));
    EXPECT_EQ(f.list->itemWidget(f.list->item(1)), presentVideo);
    EXPECT_EQ(f.list->item(1)->sizeHint(), QSize(90, 70));
    EXPECT_EQ(presentVideo->sizeIncrement(), QSize(90, 70));
    EXPECT_TRUE(presentVideo->coverPixmap().isNull()) << "a present video makes its own cover";
    EXPECT_FALSE(missingVideo->coverPixmap().isNull());
    EXPECT_FALSE(imageTile->coverPixmap().isNull());
    EXPECT_TRUE(missingVideo->isMissing());
}

// A page of material tiles is placed by the view when it next lays out: until then each tile must
// already have its own size. A tile shown at a widget's default size covered the whole view, and
// every paint until the layout painted every tile of the page over the others.
TEST(ListTiles, APageOfTilesIsPaintedOnlyAtTheTileSize)
{
    CJNListWidget list;
    list.setViewMode(QListView::IconMode);
    list.setResizeMode(QListView::Adjust);
    list.setSpacing(15);
    list.resize(420, 600);
    list.show();
    QApplication::processEvents();

    // Notes the size each watched tile has at the moment it is painted. It is destroyed before the
    // list, and Qt drops a destroyed filter by itself.
    struct PaintSizes : QObject
    {
        QList<QSize> sizes;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                sizes.append(static_cast<QWidget*>(watched)->size());
            return false;
        }
    } painted;
    const QSize tileSize(80, 100);
    const QList<QListWidgetItem*> rows = list.appendRows(12);
    for (QListWidgetItem* row : rows) {
        SJNAssetItemInfo material = record(JNItemType_Transition, 0);
        material.name = QStringLiteral("Cross fade");
        CJNBaseItem* tile = list.placeIconItem(row, tileSize, &material, false);
        ASSERT_NE(tile, nullptr);
        // Read right after placing, before events run, so the view has had no chance to lay out
        // and set the size itself.
        EXPECT_EQ(tile->size(), tileSize) << "sized before it shows";
        tile->installEventFilter(&painted);
    }
    // The first repaint paints at once, before the pending layout, when a wrongly sized tile would
    // show; the second repeats it after the layout has run.
    list.viewport()->repaint();
    QApplication::processEvents();
    list.viewport()->repaint();
    // Without a recorded paint the loop below would pass while checking nothing.
    ASSERT_FALSE(painted.sizes.isEmpty());
    for (const QSize& size : painted.sizes)
        EXPECT_EQ(size, tileSize);
}

// A list that paints its material tiles shows them as their widgets showed them, and a tile
// becomes its item's widget when the pointer comes over it, when a press or a double click reaches
// the list first (the tile gets it, as before), or when it has a button to show.
TEST(ListTiles, APaintingListPaintsMaterialTilesUntilOneIsNeededAsAWidget)
{
    CJNListWidget list;
    list.paintsTiles = true;
    list.viewport()->setMouseTracking(true);
    list.setViewMode(QListView::IconMode);
    list.setResizeMode(QListView::Adjust);
    list.setSpacing(15);
    list.resize(420, 300);
    list.show();
    QApplication::processEvents();

    const QSize tileSize(80, 100);
    const QList<QListWidgetItem*> rows = list.appendRows(4);
    // The view lays the rows out before their tiles come (and their sizes with them).
    QApplication::processEvents();
    QList<CJNIconItem*> tiles;
    for (int i = 0; i < rows.size(); ++i) {
        SJNAssetItemInfo material = record(JNItemType_Transition, 0);
        // Long enough to be elided to the tile's width.
        material.name = QStringLiteral("Dip to Black and White %1").arg(i);
        auto* tile = static_cast<CJNIconItem*>(list.placeIconItem(rows[i], tileSize, &material, false));
        ASSERT_NE(tile, nullptr);
        // A tile not yet downloaded has a download button to show and would turn into a widget, so
        // it is marked as downloaded to stay painted.
        tile->setDownloaded(true);
        QPixmap cover(76, 43);
        // Green runs 0, 40, 80, 120 over the four rows, so tiles painted in each other's places
        // would make the two pictures differ.
        cover.fill(QColor(200, 40 * i, 90));
        tile->setFittedCover(QStringLiteral("cover%1.png").arg(i), cover);
        tiles.append(tile);
    }
    QApplication::processEvents();
    for (int i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(list.itemWidget(rows[i]), nullptr) << i;
        EXPECT_EQ(list.tileOf(rows[i]), tiles[i]) << i;
        EXPECT_TRUE(tiles[i]->isPaintedByList()) << i;
        // The widget stays hidden while the list paints it, so isVisible is false; isShown is the
        // tile's own answer and still says yes.
        EXPECT_FALSE(tiles[i]->isVisible()) << i;
        EXPECT_TRUE(tiles[i]->isShown()) << i;
        EXPECT_EQ(tiles[i]->geometry(), list.visualItemRect(rows[i])) << "kept on its item's place";
        EXPECT_EQ(list.visualItemRect(rows[i]).size(), tileSize) << "laid out again at its size";
        if (i > 0)
            EXPECT_FALSE(list.visualItemRect(rows[i]).intersects(list.visualItemRect(rows[i - 1])));
        EXPECT_NE(tiles[i]->nameText(), tiles[i]->readerName()) << "elided to the tile's width";
        EXPECT_EQ(rows[i]->data(Qt::AccessibleTextRole).toString(),
                  QStringLiteral("Dip to Black and White %1").arg(i))
            << "what a screen reader reads of the cell";
    }

    // The same pixels as the tile widgets paint.
    const QImage painted = list.viewport()->grab().toImage();
    // Turns the rows into widgets after the first picture is taken, so both pictures show the same
    // tiles, covers and names.
    for (QListWidgetItem* row : rows)
        list.showTileWidget(row);
    QApplication::processEvents();
    const QImage widgets = list.viewport()->grab().toImage();
    ASSERT_EQ(painted.size(), widgets.size());
    EXPECT_TRUE(painted == widgets) << "a painted tile looks as its widget";
    for (int i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(list.itemWidget(rows[i]), tiles[i]);
        EXPECT_FALSE(tiles[i]->isPaintedByList());
        EXPECT_TRUE(tiles[i]->isVisible());
        EXPECT_EQ(tiles[i]->accessibleName(), QStringLiteral("Dip to Black and White %1").arg(i));
    }
}

// A press and a move with the button held, as made-up input gives them, start the tile's drag through
// the seam: the runner sees the one payload format naming the tile's record while the drag lives,
// and the drop's answer decides whether the list reports a cancelled add.
struct SeamDropCase
{
    Qt::DropAction answer;
    int cancels;
};

class ListDragSeamTest : public ::testing::TestWithParam<SeamDropCase>
{
};

// Press, one move at the start distance and one just past it. With a distance of 10, the move of
// 10 pixels starts nothing and the eleventh pixel starts the drag. The runner answers in place of
// the toolkit's drag loop, which would block waiting for real input.
TEST_P(ListDragSeamTest, ADragBeyondTheStartDistanceRunsThroughTheSeam)
{
    const SeamDropCase c = GetParam();
    FakeTimeline timeline;
    timeline.empty = false;
    CJNListWidget list;
    list.setViewMode(QListView::IconMode);
    list.resize(420, 300);
    const SJNAssetItemInfo dragged = record(JNItemType_Video, 4000000, "/media/seam.mp4");
    list.addIconItem(QSize(100, 80), &dragged, false, false);
    list.show();
    QApplication::processEvents();
    const QPoint from = list.visualItemRect(list.item(0)).center();
    const int base = liveDragRecordCount();

    int runs = 0;
    QStringList formats;
    // Filled inside the runner and read after the drag, when the lease has ended, so it has to
    // hold the values by itself by then.
    SJNAssetItemInfo seen;
    bool resolved = false;
    QList<int> cancelled;
    QObject::connect(&list, &CJNListWidget::clipAddCancel, [&](JNItemType t) { cancelled.append(int(t)); });
    {
        const CJNScopedDragRunner runner([&](QDrag& drag, Qt::DropActions actions) {
            ++runs;
            EXPECT_EQ(actions, Qt::MoveAction);
            formats = drag.mimeData()->formats();
            resolved = resolveClipVideoMimeData(drag.mimeData(), drag.source(), &seen);
            return c.answer;
        });
        QTest::mousePress(list.viewport(), Qt::LeftButton, Qt::NoModifier, from);
        const QPoint near = from + QPoint(QApplication::startDragDistance(), 0);
        // Moves are built by hand because they must carry the left button as held; a move has no
        // button of its own, hence NoButton before it.
        QMouseEvent within(QEvent::MouseMove, near, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &within);
        EXPECT_EQ(runs, 0) << "no drag within the start distance";
        QMouseEvent beyond(QEvent::MouseMove, near + QPoint(1, 0), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &beyond);
        QTest::mouseRelease(list.viewport(), Qt::LeftButton, Qt::NoModifier, near);
    }
    ASSERT_EQ(runs, 1);
    EXPECT_EQ(formats, QStringList({"clipvideomimedata"}));
    EXPECT_TRUE(resolved);
    EXPECT_EQ(seen.filePath, dragged.filePath);
    EXPECT_EQ(seen.duration, dragged.duration);
    EXPECT_EQ(liveDragRecordCount(), base) << "the record lives only as long as the drag";
    ASSERT_EQ(cancelled.size(), c.cancels);
    if (c.cancels)
        EXPECT_EQ(cancelled.at(0), int(JNItemType_Video));
}

// A drop taken as a move reports no cancel; an ignored one reports one, with the dragged kind.
INSTANTIATE_TEST_SUITE_P(Table, ListDragSeamTest,
                         ::testing::Values(SeamDropCase{Qt::MoveAction, 0}, SeamDropCase{Qt::IgnoreAction, 1}));

// A runner holds only for its scope: the one found before is in place again afterwards.
TEST(DragRunner, AScopedRunnerPutsBackTheOneItFound)
{
    QWidget source;
    QStringList calls;
    // Runs one drag through the current runner. The QDrag is created on the heap because it is
    // deleted later through a posted delete; the QPointer turns null when that happens.
    const auto run = [&source] {
        auto* drag = new QDrag(&source);
        drag->setMimeData(new QMimeData);
        QPointer<QDrag> guarded(drag);
        // The runner's answer comes back as it is: MoveAction is offered, yet the outer runner's
        // CopyAction is what the last call returns.
        const Qt::DropAction action = JNRunDrag(*drag, Qt::MoveAction);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(guarded.isNull()) << "an answered drag is deleted as the toolkit's would be";
        return action;
    };
    const CJNScopedDragRunner outer([&](QDrag&, Qt::DropActions) {
        calls << "outer";
        return Qt::CopyAction;
    });
    {
        const CJNScopedDragRunner inner([&](QDrag&, Qt::DropActions) {
            calls << "inner";
            return Qt::MoveAction;
        });
        EXPECT_EQ(run(), Qt::MoveAction);
    }
    EXPECT_EQ(run(), Qt::CopyAction);
    EXPECT_EQ(calls, QStringList({"inner", "outer"}));
}

TEST(ListTiles, APaintedTileBecomesAWidgetUnderThePointerOnAPressOrWithAButtonToShow)
{
    CJNListWidget list;
    list.paintsTiles = true;
    // Without tracking, Qt sends a widget no moves while no button is held, and the change under a
    // bare pointer depends on those moves.
    list.viewport()->setMouseTracking(true);
    list.setViewMode(QListView::IconMode);
    list.setSpacing(15);
    list.resize(420, 300);
    list.show();
    QApplication::processEvents();
    const QList<QListWidgetItem*> rows = list.appendRows(4);
    QList<QPointer<CJNIconItem>> tiles;
    for (QListWidgetItem* row : rows) {
        SJNAssetItemInfo material = record(JNItemType_Filter, 0);
        auto* tile = static_cast<CJNIconItem*>(list.placeIconItem(row, QSize(80, 100), &material, false));
        tile->setDownloaded(true);
        tiles.append(tile);
    }
    QApplication::processEvents();
    // Works out the place anew at each call, as the view may lay the rows out again between steps.
    const auto centre = [&](int i) { return list.visualItemRect(rows[i]).center(); };

    // The pointer over the first.
    QMouseEvent move(QEvent::MouseMove, centre(0), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &move);
    EXPECT_EQ(list.itemWidget(rows[0]), tiles[0].data());
    EXPECT_TRUE(tiles[0]->isVisible());
    EXPECT_EQ(list.itemWidget(rows[1]), nullptr) << "the others stay painted";

    // A press that reached the list: the tile is clicked, and the list makes its row current.
    QSignalSpy clicked(tiles[1].data(), &CJNBaseItem::itemClicked);
    // The press is sent to the viewport, as the painted tile has no visible widget to receive it.
    // The list makes the tile the row's widget and passes the press to it, which emits
    // itemClicked.
    QTest::mousePress(list.viewport(), Qt::LeftButton, Qt::NoModifier, centre(1));
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(list.itemWidget(rows[1]), tiles[1].data());
    EXPECT_EQ(list.currentRow(), 1) << "the press went on to the list as the tile's parent";
    EXPECT_EQ(list.selectedItemWidget(), tiles[1].data());
    QTest::mouseRelease(list.viewport(), Qt::LeftButton, Qt::NoModifier, centre(1));

    // A double click that reached the list.
    QSignalSpy doubled(tiles[2].data(), &CJNIconItem::itemDoubleClicked);
    // A lone double-click event. QTest::mouseDClick would send a plain press first, and that press
    // alone would already turn the tile into a widget.
    QMouseEvent twice(QEvent::MouseButtonDblClick, centre(2), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &twice);
    EXPECT_EQ(doubled.count(), 1);
    EXPECT_EQ(list.itemWidget(rows[2]), tiles[2].data());

    // A material no longer at hand shows its download button: only its widget can.
    ASSERT_EQ(list.itemWidget(rows[3]), nullptr);
    tiles[3]->setDownloaded(false);
    QApplication::processEvents();
    EXPECT_EQ(list.itemWidget(rows[3]), tiles[3].data());
    EXPECT_TRUE(tiles[3]->isDownloadButtonShown());
    ASSERT_NE(tiles[3]->downloadButton(), nullptr);
    EXPECT_TRUE(tiles[3]->downloadButton()->isVisible());
}

TEST(ListTiles, APaintedTileGoesWithItsRow)
{
    CJNListWidget list;
    list.paintsTiles = true;
    list.show();
    const QList<QListWidgetItem*> rows = list.appendRows(3);
    QList<QPointer<CJNBaseItem>> tiles;
    for (QListWidgetItem* row : rows) {
        SJNAssetItemInfo material = record(JNItemType_Sticker, 0);
        tiles.append(list.placeIconItem(row, QSize(80, 80), &material, false));
        static_cast<CJNIconItem*>(tiles.last().data())->setDownloaded(true);
    }
    ASSERT_EQ(list.paintedTileCount(), 3);
    // takeItem hands the item to the caller, so it is deleted here; the painted tile has to follow
    // although it is not set as the item's widget.
    delete list.takeItem(1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(tiles[1].isNull());
    EXPECT_FALSE(tiles[0].isNull());
    EXPECT_EQ(list.paintedTileCount(), 2);
    list.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(tiles[0].isNull());
    EXPECT_TRUE(tiles[2].isNull());
    EXPECT_EQ(list.paintedTileCount(), 0);
}

// Context menus block in exec(): a queued close records what was shown.
struct MenuCase
{
    const char* name;
    int actionCount;
    bool missing;
    JNItemType kind;
    // Entries the menu holds after the event, whether or not it was shown.
    int expectedActions;
    bool shown;
};

class ListItemMenuTest : public ::testing::TestWithParam<MenuCase>
{
};

TEST_P(ListItemMenuTest, AddsOnlyActionsThatExist)
{
    const MenuCase c = GetParam();
    ListFixture f({});
    SJNAssetItemInfo r = record(c.kind, 1);
    r.missing = c.missing;
    f.list->addIconItem(QSize(100, 80), &r, false, false);
    QMenu menu;
    QList<QAction*> actions;
    // Making the menu an action's parent does not add the action to it, so menu.actions() counts
    // just what the list put in.
    for (int i = 0; i < c.actionCount; ++i)
        actions.append(new QAction(QString("action %1").arg(i), &menu));
    f.list->setContextMenuActions(&menu, actions);
    int shown = 0;
    QObject::connect(&menu, &QMenu::aboutToShow, [&] {
        ++shown;
        QTimer::singleShot(0, &menu, &QMenu::close);
    });
    const QPoint pos = f.centreOf(0);
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, f.list->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(f.list->viewport(), &event);
    EXPECT_EQ(menu.actions().size(), c.expectedActions) << c.name;
    EXPECT_EQ(shown, c.shown ? 1 : 0) << c.name;
}

// The first action appears in each row that offers one; the second joins it when the file is
// missing. With two offered, a present video gets one entry and a missing audio two. With none
// offered the empty menu still announces itself, and a sticker gets one entry but no menu.
INSTANTIATE_TEST_SUITE_P(
    Table, ListItemMenuTest,
    ::testing::Values(MenuCase{"present", 2, false, JNItemType_Video, 1, true},
                      MenuCase{"missing", 2, true, JNItemType_Audio, 2, true},
                      MenuCase{"missing, one action only", 1, true, JNItemType_Image, 1, true},
                      MenuCase{"no actions", 0, true, JNItemType_Video, 0, true},
                      MenuCase{"not media", 2, false, JNItemType_Sticker, 1, false}));

TEST(ListSpaceMenu, ShownOnlyWhenTheListHasItems)
{
    ListFixture f({});
    QMenu menu;
    int shown = 0;
    QObject::connect(&menu, &QMenu::aboutToShow, [&] {
        ++shown;
        QTimer::singleShot(0, &menu, &QMenu::close);
    });
    f.list->setContextMenu(&menu);
    const QPoint pos(20, 20);
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, f.list->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(f.list->viewport(), &event);
    EXPECT_EQ(shown, 0);
    // The second try has one tile in the list and a point beside it, so the change in the count
    // comes from the list having an item.
    const SJNAssetItemInfo r = record(JNItemType_Video, 1);
    f.list->addIconItem(QSize(100, 80), &r, false, false);
    const QPoint space = f.emptySpace();
    QContextMenuEvent again(QContextMenuEvent::Mouse, space, f.list->viewport()->mapToGlobal(space));
    QApplication::sendEvent(f.list->viewport(), &again);
    EXPECT_EQ(shown, 1);
}

TEST(TreeWidget, TakeAllItemsKeepsOrderAndOwnership)
{
    CJNTreeWidget tree;
    auto* a = new CJNListItem(record(JNItemType_Video, 1), &tree, {"a"});
    auto* b = new CJNListItem(record(JNItemType_Audio, 1), &tree, {"b"});
    EXPECT_EQ(a->itemType(), JNItemType_Video);
    // The items come back in their old order and now belong to the caller. The tree will not
    // delete them any more, so the test does so at the end.
    const QList<QTreeWidgetItem*> taken = tree.takeAllItems();
    ASSERT_EQ(taken.size(), 2);
    EXPECT_EQ(taken.at(0), a);
    EXPECT_EQ(taken.at(1), b);
    EXPECT_EQ(tree.topLevelItemCount(), 0);
    qDeleteAll(taken);
}

} // namespace

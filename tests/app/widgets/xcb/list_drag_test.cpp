// The media tile list's drag on real X: QDrag runs its own loop, so the moves, drops and key
// presses inside it are queued from timers. Also the drag images, whose width is cut to the
// desktop (1920 pixels here).

#include "app/widgets/common/jn_base_item.h"
#include "app/widgets/dialogs/jn_msg_dialog.h"
#include "app/widgets/jn_timeline_view_model.h"
#include "app/widgets/lists/jn_drag_payload.h"
#include "app/widgets/lists/jn_icon_item.h"
#include "app/widgets/lists/jn_list_widget.h"
#include "tests/app/widgets/list_test_support.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

// One row of the table below: the kind of item, the exact height its drag image must have, and the
// colour expected near the bottom edge.
struct ClipImageCase
{
    JNItemType type;
    int height;
    QColor fill;
};

class ClipDragPixmapTest : public ::testing::TestWithParam<ClipImageCase>
{
};

// The width is the duration times the timeline's scale. The duration is in microseconds and the
// scale in pixels per millisecond, so 10000000 is 10000 ms, and the expected 1000 pixels mean a
// scale of 0.1 in the fake timeline.
TEST_P(ClipDragPixmapTest, HeightAndColourFollowTheKind)
{
    const ClipImageCase c = GetParam();
    // Not passed to the call below, but it has to exist first: the image's width depends on the
    // scale it supplies.
    FakeTimeline timeline;
    const QPixmap pixmap = makeClipDragPixmap(record(c.type, 10000000));
    ASSERT_EQ(pixmap.size(), QSize(1000, c.height));
    const QImage image = pixmap.toImage();
    // Sampled at mid-width, four pixels above the bottom, well away from the arrow and the rounded
    // corners.
    EXPECT_EQ(image.pixelColor(500, c.height - 4), c.fill);
    // Rounded corners are masked (the arrow covers the top-left one).
    EXPECT_EQ(image.pixelColor(999, 0).alpha(), 0);
    EXPECT_EQ(image.pixelColor(0, c.height - 1).alpha(), 0);
    EXPECT_EQ(image.pixelColor(999, c.height - 1).alpha(), 0);
    // The top edge is opaque between the corners, so the transparent pixels above come from the
    // rounding and not from an empty first row.
    EXPECT_EQ(image.pixelColor(500, 0).alpha(), 255);
    EXPECT_NE(image.pixelColor(2, 10), c.fill) << "the arrow is drawn at the top left";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClipDragPixmapTest,
    ::testing::Values(ClipImageCase{JNItemType_Video, 76, QColor(10, 34, 61)},
                      ClipImageCase{JNItemType_Audio, 55, QColor(10, 34, 61)},
                      ClipImageCase{JNItemType_Image, 76, QColor(1, 74, 81)},
                      ClipImageCase{JNItemType_Caption, 76, QColor("#E8A019")},
                      ClipImageCase{JNItemType_CaptionStyle, 76, QColor("#E8A019")},
                      ClipImageCase{JNItemType_CompoundCaption, 76, QColor("#E8A019")},
                      ClipImageCase{JNItemType_Sticker, 76, QColor("#E67392")},
                      ClipImageCase{JNItemType_Effect, 30, QColor("#72C646")},
                      ClipImageCase{JNItemType_Filter, 30, QColor("#E2585D")},
                      ClipImageCase{JNItemType_Transition, 50, QColor(1, 74, 81)},
                      ClipImageCase{JNItemType_Adjustment, 30, QColor("#46B2C6")},
                      ClipImageCase{JNItemType_Plain, 76, QColor(1, 74, 81)}));

// At 1 pixel per millisecond, 600000000 microseconds would need 600000 pixels. The width must stop
// at the desktop's, while the height stays that of a video.
TEST(ClipDragPixmap, WidthIsCutToTheDesktop)
{
    FakeTimeline timeline;
    timeline.pxPerMs = 1.0;
    const QPixmap pixmap = makeClipDragPixmap(record(JNItemType_Video, 600000000));
    EXPECT_EQ(pixmap.width(), QGuiApplication::primaryScreen()->virtualGeometry().width());
    EXPECT_EQ(pixmap.height(), 76);
}

TEST(ClipDragPixmap, WidthTruncatesAndNeverGoesNegative)
{
    FakeTimeline timeline;
    timeline.pxPerMs = 0.1;
    // 10009999 microseconds at 0.1 pixels per millisecond come to 1000.9999 pixels. Rounding would
    // give 1001, so 1000 shows that the fraction is dropped.
    EXPECT_EQ(makeClipDragPixmap(record(JNItemType_Video, 10009999)).width(), 1000);
    // A negative duration would come to -500 pixels. The result must be a null pixmap, which
    // callers can test with isNull().
    EXPECT_TRUE(makeClipDragPixmap(record(JNItemType_Video, -5000000)).isNull());
}

TEST(DragCursorPixmap, NullWidgetGivesNullAndAWidgetItsGrabWithTheArrow)
{
    EXPECT_TRUE(makeDragCursorPixmap(nullptr).isNull());
    // Never shown: the image is grabbed from a hidden widget. The plain green lets one pixel tell
    // whether the arrow was drawn over it: (2, 10) lies under the arrow, (40, 30) is clear of it.
    QWidget widget;
    widget.resize(60, 40);
    widget.setStyleSheet("background: rgb(0, 255, 0);");
    widget.setAutoFillBackground(true);
    const QImage image = makeDragCursorPixmap(&widget).toImage();
    ASSERT_EQ(image.size(), QSize(60, 40));
    EXPECT_NE(image.pixelColor(2, 10), QColor(0, 255, 0));
    EXPECT_EQ(image.pixelColor(40, 30), QColor(0, 255, 0));
}

// A drop target of this process, as the timeline's rows are.
class DropTarget : public QWidget
{
public:
    QStringList formats;
    bool resolved = false;
    SJNAssetItemInfo received;
    int drops = 0;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        // Qt sends moves and the drop to a widget that accepted the enter event, so this check on
        // the format decides for the whole visit, and dragMoveEvent can accept without asking
        // again.
        if (event->mimeData()->hasFormat(kClipVideoMimeFormat))
            event->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
    void dropEvent(QDropEvent* event) override
    {
        ++drops;
        formats = event->mimeData()->formats();
        // Resolved inside the handler, while the event's mime data and source are still valid. The
        // tests read the results from the fields after the drag has ended.
        resolved = resolveClipVideoMimeData(event->mimeData(), event->source(), &received);
        event->acceptProposedAction();
    }
};

// A window with the tile list and a second focusable field, a separate drop target, and a timer
// that answers message boxes. Member order matters: the window must exist before the children made
// with it as parent, and the fake timeline, declared first, outlives the widgets. A test presses a
// tile, queues steps with during(), and then makes the move that starts the drag, because that
// move may not return until the drag is over.
struct DragFixture
{
    FakeTimeline timeline;
    QWidget window;
    // Takes the focus away from the list when a test needs a focus change. The window owns it, as
    // it owns the list.
    QLineEdit* other = new QLineEdit(&window);
    CJNListWidget* list = new CJNListWidget(&window);
    DropTarget target;
    // Plain pointers in row order, not owned here. They dangle once the list is cleared and its
    // tiles are deleted.
    QList<CJNBaseItem*> tiles;
    int messages = 0;
    QString messageTitle;
    QTimer modalWatch;

    explicit DragFixture(const QList<JNItemType>& kinds)
    {
        // Covers x 0 to 499 and y 0 to 399. The target starts at x 900, so the two never overlap
        // and the global point (1600, 900) is over neither.
        window.setGeometry(0, 0, 500, 400);
        list->setGeometry(0, 30, 500, 370);
        list->setViewMode(QListView::IconMode);
        for (JNItemType kind : kinds) {
            const SJNAssetItemInfo r = record(kind, 4000000);
            tiles.append(list->addIconItem(QSize(100, 80), &r, false, false));
        }
        target.setGeometry(900, 100, 300, 300);
        target.setAcceptDrops(true);
        window.show();
        target.show();
        // The window handle that the mouse helpers use exists once the window has been shown, so
        // no test may press before this.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&target));
        // Modal message boxes block too: answer each one as it comes.
        QObject::connect(&modalWatch, &QTimer::timeout, [this] {
            // The cast gives null both when nothing is modal and when the modal widget is of
            // another type, so other dialogs are left alone.
            if (auto* dialog = qobject_cast<CJNMsgDialog*>(QApplication::activeModalWidget())) {
                ++messages;
                if (auto* title = dialog->findChild<QLabel*>("label_16px"))
                    messageTitle = title->text();
                // Ends the box's own event loop. Without it the code that opened the box would
                // never return and the test would hang.
                dialog->accept();
            }
        });
        modalWatch.start(20);
    }
    QWindow* handle() { return window.windowHandle(); }
    // visualItemRect() is in viewport coordinates, while the events are sent to the window, hence
    // the mapping. The row must still be in the list when this is called.
    QPoint tileCentre(int row) { return list->viewport()->mapTo(&window, list->visualItemRect(list->item(row)).center()); }
    // A point in the list window's coordinates for a global position.
    QPoint fromGlobal(const QPoint& global) { return global - window.geometry().topLeft(); }

    void press(int row) { QTest::mousePress(handle(), Qt::LeftButton, Qt::NoModifier, tileCentre(row)); }
    void moveTo(const QPoint& pos) { QTest::mouseMove(handle(), pos); }
    // Runs `step` from the drag's own loop (or after the move when no drag starts).
    void during(int ms, std::function<void()> step) { QTimer::singleShot(ms, &window, std::move(step)); }
};

// extra is added to the platform's start distance. With a distance of 10, a move of 10 pixels is
// still no drag and one of 11 is.
struct StartCase
{
    int extra;
    bool drags;
};

class ListDragStartTest : public ::testing::TestWithParam<StartCase>
{
};

TEST_P(ListDragStartTest, StartsOnlyBeyondTheStartDistance)
{
    const StartCase c = GetParam();
    DragFixture f({JNItemType_Video});
    // The records are counted for the process, so the tests compare with the count before the
    // press instead of with zero.
    const int base = liveDragRecordCount();
    bool sawDrag = false;
    f.press(0);
    const QPoint start = f.tileCentre(0);
    // Queued before the move, since a drag that starts there blocks in its own loop. Escape is
    // sent just when a drag is running; it is what ends that loop.
    f.during(100, [&] {
        sawDrag = liveDragRecordCount() > base;
        if (sawDrag)
            QTest::keyClick(f.handle(), Qt::Key_Escape);
    });
    f.moveTo(start + QPoint(QApplication::startDragDistance() + c.extra, 0));
    // When no drag starts, the move returns at once, and this wait is what lets the queued step
    // run before its result is checked.
    QTest::qWait(200);
    QTest::mouseRelease(f.handle(), Qt::LeftButton, Qt::NoModifier, start);
    EXPECT_EQ(sawDrag, c.drags);
    EXPECT_EQ(liveDragRecordCount(), base) << "the record lives only as long as the drag";
}

INSTANTIATE_TEST_SUITE_P(Table, ListDragStartTest, ::testing::Values(StartCase{0, false}, StartCase{1, true}));

TEST(ListDrag, ASameProcessTargetGetsAnEqualCopyFromTheOneFormat)
{
    DragFixture f({JNItemType_Video});
    const SJNAssetItemInfo dragged = f.tiles[0]->assetItemInfo();
    QSignalSpy cancelled(f.list, &CJNListWidget::clipAddCancel);
    f.press(0);
    // The target's middle: with the target at (900, 100) it is the global point (1050, 250),
    // expressed relative to the list window because that window gets the events during the drag.
    const QPoint over = f.fromGlobal(f.target.mapToGlobal(QPoint(150, 150)));
    // Entering five pixels short and then moving on gives the target a move inside it before the
    // drop. The three steps are 100 ms apart to keep that order.
    f.during(100, [&] { f.moveTo(over - QPoint(5, 0)); });
    f.during(200, [&] { f.moveTo(over); });
    f.during(300, [&] { QTest::mouseRelease(f.handle(), Qt::LeftButton, Qt::NoModifier, over); });
    f.moveTo(f.tileCentre(0) + QPoint(30, 0));
    QTest::qWait(100);
    ASSERT_EQ(f.target.drops, 1);
    EXPECT_EQ(f.target.formats, QStringList({"clipvideomimedata"}));
    EXPECT_TRUE(f.target.resolved);
    EXPECT_EQ(f.target.received.filePath, dragged.filePath);
    EXPECT_EQ(f.target.received.type, dragged.type);
    EXPECT_EQ(f.target.received.duration, dragged.duration);
    EXPECT_EQ(cancelled.size(), 0);
}

// messages is the number of message boxes expected. Audio dropped nowhere on an empty timeline
// brings up one; video there, or audio with a timeline that has clips, brings up none.
struct CancelCase
{
    JNItemType kind;
    bool timelineEmpty;
    int messages;
};

class ListDragCancelTest : public ::testing::TestWithParam<CancelCase>
{
};

TEST_P(ListDragCancelTest, ADropOutsideReportsTheKind)
{
    const CancelCase c = GetParam();
    DragFixture f({c.kind});
    // Set before the press, so the drag meets this state from its start to its cancellation.
    f.timeline.empty = c.timelineEmpty;
    QList<int> cancelled;
    QObject::connect(f.list, &CJNListWidget::clipAddCancel, [&](JNItemType t) { cancelled.append(int(t)); });
    f.press(0);
    const QPoint nowhere = f.fromGlobal(QPoint(1600, 900));
    f.during(100, [&] { f.moveTo(nowhere); });
    f.during(200, [&] { QTest::mouseRelease(f.handle(), Qt::LeftButton, Qt::NoModifier, nowhere); });
    f.moveTo(f.tileCentre(0) + QPoint(30, 0));
    QTest::qWait(150);
    // Exactly one signal for the cancelled drag; the assertion also guards the at(0) below.
    ASSERT_EQ(cancelled.size(), 1);
    EXPECT_EQ(cancelled.at(0), int(c.kind));
    EXPECT_EQ(f.messages, c.messages);
    if (c.messages) {
        EXPECT_EQ(f.messageTitle, "Add a video clip first");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ListDragCancelTest,
                         ::testing::Values(CancelCase{JNItemType_Video, true, 0},
                                           CancelCase{JNItemType_Audio, true, 1},
                                           CancelCase{JNItemType_Audio, false, 0}));

// Only an item with something to place is dragged: a file, or a caption look given as colours (a
// caption style of the service without a package).
struct PlaceCase
{
    const char* name;
    JNItemType kind;
    const char* path;
    const char* captionColour;
    bool drags;
};

// GoogleTest finds this overload by argument type and prints the case's name in place of its raw
// bytes.
[[maybe_unused]] void PrintTo(const PlaceCase& c, std::ostream* out)
{
    *out << c.name;
}

class ListDragPlaceTest : public ::testing::TestWithParam<PlaceCase>
{
};

TEST_P(ListDragPlaceTest, OnlyAnItemWithAFileOrACaptionLookIsDragged)
{
    const PlaceCase& c = GetParam();
    SCOPED_TRACE(c.name);
    // No tiles from the fixture, whose records take the default path. The tile is added below with
    // the case's own path and colour, so it is reached by row and f.tiles stays empty.
    DragFixture f({});
    SJNAssetItemInfo plain = record(c.kind, 1, QString::fromLatin1(c.path));
    plain.captionStyle.color = QString::fromLatin1(c.captionColour);
    f.list->addIconItem(QSize(100, 80), &plain, false, false);
    const int base = liveDragRecordCount();
    bool sawDrag = false;
    f.during(100, [&] {
        sawDrag = liveDragRecordCount() > base;
        if (sawDrag)
            QTest::keyClick(f.handle(), Qt::Key_Escape);
    });
    f.press(0);
    f.moveTo(f.tileCentre(0) + QPoint(40, 0));
    QTest::qWait(200);
    QTest::mouseRelease(f.handle(), Qt::LeftButton, Qt::NoModifier, f.tileCentre(0));
    EXPECT_EQ(sawDrag, c.drags);
}

INSTANTIATE_TEST_SUITE_P(Table, ListDragPlaceTest,
                         ::testing::Values(PlaceCase{"nothing", JNItemType_Effect, "", "", false},
                                           PlaceCase{"a package", JNItemType_Effect, "/m/a.videofx", "", true},
                                           PlaceCase{"a caption look", JNItemType_CaptionStyle, "", "#FF0000", true}));

// The list refilled from inside the drag's loop: the dragged and selected tiles die under it, and
// neither the end of the drag, nor the next click, nor the next focus change may touch them.
TEST(ListDrag, ListRefilledDuringTheDrag)
{
    DragFixture f({JNItemType_Video, JNItemType_Image});
    // Selects the first tile, so the list holds it both as selected and as dragged when it is
    // cleared.
    QTest::mouseClick(f.tiles[0], Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    ASSERT_EQ(f.list->selectedItemWidget(), f.tiles[0]);
    f.press(0);
    f.during(100, [&] {
        // Cleared before Escape is sent, so the drag ends with its tile already removed from the
        // list.
        f.list->clear();
        QTest::keyClick(f.handle(), Qt::Key_Escape);
    });
    f.moveTo(f.tileCentre(0) + QPoint(30, 0));
    QTest::qWait(100);
    // Carries out deletions still queued, so the tiles are really gone before the list's pointers
    // and later events are tried.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(f.list->draggedItemWidget(), nullptr);
    EXPECT_EQ(f.list->selectedItemWidget(), nullptr);
    EXPECT_TRUE(f.list->dragCursorFor(nullptr).isNull());
    // (250, 300) falls in the list, which starts at y 30 and is now empty. The focus then enters
    // the list and leaves it again, to run its handling of both changes with no tile left.
    QTest::mouseClick(f.handle(), Qt::LeftButton, Qt::NoModifier, QPoint(250, 300));
    f.list->setFocus();
    f.other->setFocus();
}

TEST(ListDragCursor, BothChoicesOverTheTimelineRows)
{
    DragFixture f({JNItemType_Video});
    f.press(0);
    f.during(100, [&] { QTest::keyClick(f.handle(), Qt::Key_Escape); });
    f.moveTo(f.tileCentre(0) + QPoint(30, 0));
    QTest::qWait(100);
    // The list still knows the dragged tile after the cancelled drag, which is why the cursor can
    // be asked for outside the drag's loop.
    ASSERT_EQ(f.list->draggedItemWidget(), f.tiles[0]);
    // A bare object stands for a timeline row: the name is all it has in common with one. The
    // unnamed object further down is the contrast.
    QObject row;
    row.setObjectName("trackWidget");
    // Xvfb has no panel: the available height equals the full height, so the tile's own image.
    const QPixmap cursor = f.list->dragCursorFor(&row);
    EXPECT_EQ(cursor.size(), f.tiles[0]->size());
    // The other choice, as a screen with a panel would give it.
    const QPixmap clip = makeClipDragPixmap(f.tiles[0]->assetItemInfo());
    // 4000000 microseconds are 4000 ms, at 0.1 pixels per millisecond 400 pixels wide; 76 is the
    // height for a video.
    EXPECT_EQ(clip.size(), QSize(400, 76));
    QObject elsewhere;
    EXPECT_EQ(f.list->dragCursorFor(&elsewhere).size(), f.tiles[0]->size());
}

} // namespace

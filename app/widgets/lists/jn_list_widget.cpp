/*
 * Implements a list of tiles, the drag that carries a tile to the timeline, and a folder tree. A
 * placed tile becomes its item's widget at once, or stays a hidden viewport child that the
 * delegate paints until the pointer or the tile itself asks for the widget. The hash of painted
 * tiles is the state behind this: an entry lives only while its tile is painted, and row removal
 * and reset drop entries. A left press records a point and an index, and a move far enough from
 * that point runs the drag, after which the list or its tiles may be gone.
 */
#include "app/widgets/common/jn_drag_runner.h"
#include "app/widgets/lists/jn_list_widget.h"

#include "app/model/jn_editor_times.h"
#include "app/model/jn_engine_manager.h"
#include "app/widgets/common/jn_base_item.h"
#include "app/widgets/common/jn_shell_resources.h"
#include "app/widgets/dialogs/jn_msg_dialog.h"
#include "app/widgets/jn_timeline_view_model.h"
#include "app/widgets/lists/jn_drag_payload.h"
#include "app/widgets/lists/jn_icon_item.h"

#include <QAction>
#include <QApplication>
#include <QBitmap>
#include <QDrag>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace {

const char* const kArrowImage = ":/res/images/timeline/arrowCur.png";

// Decides which items open the item menus of the list and the tree, and which list items report a
// double click.
bool isMediaKind(JNItemType type)
{
    return type == JNItemType_Video || type == JNItemType_Audio || type == JNItemType_Image;
}

struct SClipLook
{
    int height;
    QColor fill;
};

// Audio shares the video colour but is lower, 55 against 76. A type without its own case gets the
// same look as an image.
SClipLook clipLook(JNItemType type)
{
    switch (type) {
    case JNItemType_Video:
        return {76, QColor(10, 34, 61)};
    case JNItemType_Audio:
        return {55, QColor(10, 34, 61)};
    case JNItemType_Image:
        return {76, QColor(1, 74, 81)};
    case JNItemType_Caption:
    case JNItemType_CaptionStyle:
    case JNItemType_CompoundCaption:
        return {76, QColor("#E8A019")};
    case JNItemType_Sticker:
        return {76, QColor("#E67392")};
    case JNItemType_Effect:
        return {30, QColor("#72C646")};
    case JNItemType_Filter:
        return {30, QColor("#E2585D")};
    case JNItemType_Transition:
        return {50, QColor(1, 74, 81)};
    case JNItemType_Adjustment:
        return {30, QColor("#46B2C6")};
    default:
        return {76, QColor(1, 74, 81)};
    }
}

// Width of the whole virtual desktop, across its screens. Without a screen it is 0, which makes
// the clip image null.
int desktopWidth()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->virtualGeometry().width() : 0;
}

// The timeline's rows are recognised by object name alone, so renaming one of those widgets
// silently loses the clip-shaped cursor over it.
bool isTimelineRow(const QObject* target)
{
    if (!target)
        return false;
    const QString name = target->objectName();
    return name == QLatin1String("trackWidget") || name == QLatin1String("main_track_frozen") ||
           name == QLatin1String("trackListWidget");
}

} // namespace

QPixmap makeClipDragPixmap(const SJNAssetItemInfo& record)
{
    ensureShellResources();
    // Clamped as a double before the cast, since converting a value too large for int is
    // undefined. On a 1920 wide desktop 250.9 gives 250 and 5000 gives 1920.
    const double exact = JNUsToMsExact(timelineScale() * double(record.duration));
    const int width = int(std::clamp(std::trunc(exact), 0.0, double(desktopWidth())));
    const SClipLook look = clipLook(record.type);
    QPixmap pixmap(width, look.height);
    // A width of 0 makes a null pixmap, on which no painter can be opened.
    if (pixmap.isNull())
        return pixmap;
    pixmap.fill(look.fill);

    // Pixels of color0 become transparent and pixels of color1 stay visible, so only the corners
    // outside the rounded rectangle are cut away.
    QBitmap mask(pixmap.size());
    mask.fill(Qt::color0);
    {
        // The scope ends this painter before setMask reads the bitmap.
        QPainter painter(&mask);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::color1);
        painter.drawRoundedRect(QRect(QPoint(0, 0), pixmap.size()), 5, 5, Qt::AbsoluteSize);
    }
    pixmap.setMask(mask);

    QPainter painter(&pixmap);
    painter.setPen(Qt::NoPen);
    painter.drawPixmap(QRect(0, 0, 14, 21), QPixmap(QString::fromLatin1(kArrowImage)));
    QFont font;
    const float uiScale = timelineUiScale();
    // Divides the size by the interface scale: a scale of 2 gives 4 points. A scale of zero or
    // less falls back to 8.
    font.setPointSizeF(uiScale > 0 ? 8.0 / uiScale : 8.0);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QPoint(8, 13), record.name + QStringLiteral("  ") + record.durationText);
    return pixmap;
}

QPixmap makeDragCursorPixmap(QWidget* widget)
{
    if (!widget)
        return QPixmap();
    ensureShellResources();
    // grab() renders a hidden widget too, so a tile that the list still paints itself can also
    // supply the image.
    QPixmap pixmap = widget->grab();
    QPainter painter(&pixmap);
    painter.drawPixmap(QRect(0, 0, 14, 21), QPixmap(QString::fromLatin1(kArrowImage)));
    return pixmap;
}

// A parent that is not a CJNListWidget leaves m_list null, and paint() then does only what the
// base class does.
CJNListWidgetDelegate::CJNListWidgetDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
    , m_list(qobject_cast<CJNListWidget*>(parent))
{
}

// The list is passed apart from the parent because CJNListWidget hands its delegate to its own
// parent widget when it has one.
CJNListWidgetDelegate::CJNListWidgetDelegate(CJNListWidget* list, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_list(list)
{
}

void CJNListWidgetDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                 const QModelIndex&) const
{
    editor->setGeometry(option.rect);
}

// The base class paints first so that the cell's background lies under the tile. An item whose
// tile is already a widget finds nothing in the lookup and so is not drawn twice.
void CJNListWidgetDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    if (auto* tile = qobject_cast<CJNIconItem*>(m_list ? m_list->paintedTileAt(index) : nullptr))
        tile->paintTile(*painter, option.rect);
}

CJNListWidget::CJNListWidget(QWidget* parent)
    : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    // The view's built-in drag stays off because mouseMoveEvent starts the drag itself.
    setDragEnabled(false);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setItemDelegate(new CJNListWidgetDelegate(this, parent ? static_cast<QObject*>(parent) : this));
    setFocusPolicy(Qt::ClickFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

// Inserting at row 1 leaves the first row in its place; in an empty list Qt clamps the row and the
// item becomes the first.
CJNBaseItem* CJNListWidget::addIconItem(const QSize& tileSize, const SJNAssetItemInfo* record,
                                        bool showCover, bool insertAtRowOne)
{
    auto* item = new QListWidgetItem;
    if (insertAtRowOne)
        insertItem(1, item);
    else
        addItem(item);
    return placeIconItem(item, tileSize, record, showCover);
}

// Returns the new items in row order: 3 rows added to a list of 5 are rows 5, 6 and 7. A count of
// zero or less adds nothing.
QList<QListWidgetItem*> CJNListWidget::appendRows(int count)
{
    QList<QListWidgetItem*> rows;
    if (count <= 0)
        return rows;
    const int first = this->count();
    insertItems(first, QStringList(QVector<QString>(count).toList()));
    for (int row = first; row < first + count; ++row)
        rows.append(item(row));
    return rows;
}

// Makes the tile, sizes it, gives it its cover and then chooses between painting it and setting it
// as the item's widget. The item must already be in this list. Which types can be painted is a
// range test from JNItemType_CaptionStyle to JNItemType_Transition, so reordering that enum
// changes the choice. Without a record the tile gets no cover and is an ordinary item widget.
CJNBaseItem* CJNListWidget::placeIconItem(QListWidgetItem* item, const QSize& tileSize,
                                          const SJNAssetItemInfo* record, bool showCover)
{
    if (!item)
        return nullptr;
    item->setSizeHint(tileSize);
    // A tile the list may paint is made where it stays, a child of the viewport (moving it there
    // afterwards costs as much again as making it).
    const bool paintable = paintsTiles && record && record->type >= JNItemType_CaptionStyle &&
                           record->type <= JNItemType_Transition;
    auto* tile = new CJNIconItem(item, record, paintable ? viewport() : nullptr);
    tile->setSizeIncrement(tileSize);
    // Sized before it shows: the view places its tiles when it next lays out, and a tile painted
    // before that at a widget's default size (640x480) covered the whole view, every tile of a
    // page over every other.
    tile->resize(tileSize);
    // A video gets its record's cover here only when its file is missing.
    if (showCover && record && (record->type != JNItemType_Video || record->missing))
        tile->setCoverPixmap(record->cover);
    connect(tile, &CJNBaseItem::itemClicked, this, &CJNListWidget::on_itemSelectChanged);
    // Asked only after the cover is set. A tile that fails this test goes to setItemWidget below,
    // even if it was made as a viewport child.
    if (paintable && tile->isCoverPainted()) {
        // Painted in its item's place until it is needed as a widget; kept hidden on that place,
        // where its item is, so that it can be found there.
        tile->hide();
        tile->setPaintedByList(true);
        // A screen reader reads the list's cell: it carries the tile's name.
        item->setData(Qt::AccessibleTextRole, tile->readerName());
        m_paintedTiles.insert(item, tile);
        // The lambda holds the bare item pointer; showTileWidget cuts this connection when the
        // tile becomes a widget.
        connect(tile, &CJNIconItem::widgetNeeded, this, [this, item] { showTileWidget(item); });
        // Placed, as item widgets are, when the view next lays its rows out; a row whose size is
        // given after the view laid it out is laid out again then, as for an item widget (a view
        // of icons does not lay out again for a new size alone). Asking for the item's place now
        // would lay the rows out once per tile.
        scheduleDelayedItemsLayout();
        return tile;
    }
    setItemWidget(item, tile);
    return tile;
}

// A tile is in one of the two places at a time, because showTileWidget takes it out of the hash
// before setting it as the widget.
CJNBaseItem* CJNListWidget::tileOf(QListWidgetItem* item) const
{
    if (!item)
        return nullptr;
    if (auto* tile = qobject_cast<CJNBaseItem*>(itemWidget(item)))
        return tile;
    return m_paintedTiles.value(item);
}

// Runs for each cell the delegate paints, so a list without painted tiles leaves before looking up
// the item.
CJNBaseItem* CJNListWidget::paintedTileAt(const QModelIndex& index) const
{
    if (m_paintedTiles.isEmpty() || !index.isValid())
        return nullptr;
    return m_paintedTiles.value(itemFromIndex(index));
}

// The entry leaves the hash first, so that a repaint caused by setItemWidget no longer paints the
// tile through the delegate. With no entry, or a tile already destroyed, the item's current widget
// is returned, which may be null.
CJNBaseItem* CJNListWidget::showTileWidget(QListWidgetItem* item)
{
    const QPointer<CJNBaseItem> tile = m_paintedTiles.take(item);
    if (!tile)
        return qobject_cast<CJNBaseItem*>(itemWidget(item));
    if (auto* iconTile = qobject_cast<CJNIconItem*>(tile.data())) {
        disconnect(iconTile, &CJNIconItem::widgetNeeded, this, nullptr);
        iconTile->setPaintedByList(false);
    }
    setItemWidget(item, tile);
    return tile;
}

// Moves the hidden tiles onto their items' present rectangles; entries whose tile has been
// destroyed are skipped.
void CJNListWidget::placePaintedTiles()
{
    for (auto it = m_paintedTiles.cbegin(); it != m_paintedTiles.cend(); ++it)
        if (it.value())
            it.value()->setGeometry(visualItemRect(it.key()));
}

// The entry goes at once but the tile only when control returns to the event loop, so a tile whose
// own handler removes its row is not destroyed while that handler runs.
void CJNListWidget::dropPaintedTile(QListWidgetItem* item)
{
    // As the view lets go of an item widget whose row goes.
    if (const QPointer<CJNBaseItem> tile = m_paintedTiles.take(item))
        tile->deleteLater();
}

// The base class goes first, so that the rectangles read afterwards match the updated scroll
// ranges.
void CJNListWidget::updateGeometries()
{
    QListWidget::updateGeometries();
    placePaintedTiles();
}

// Must run before the base class and the removal itself, while item(r) still finds the rows. Both
// ends of the range are included.
void CJNListWidget::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    if (!m_paintedTiles.isEmpty() && !parent.isValid())
        for (int r = start; r <= end; ++r)
            dropPaintedTile(item(r));
    QListWidget::rowsAboutToBeRemoved(parent, start, end);
}

void CJNListWidget::reset()
{
    // The keys are copied because dropPaintedTile changes the hash. QListWidget::clear() has
    // already deleted the items when the reset arrives, so these pointers may serve only as hash
    // keys and must not be dereferenced.
    const QList<QListWidgetItem*> items = m_paintedTiles.keys();
    for (QListWidgetItem* item : items)
        dropPaintedTile(item);
    QListWidget::reset();
}

// Turns a painted tile into a widget when a move, hover, press or double click falls on it. Moves
// and hovers then continue to the view as usual, while presses and double clicks are sent on to
// the tile.
bool CJNListWidget::viewportEvent(QEvent* event)
{
    if (m_paintedTiles.isEmpty())
        return QListWidget::viewportEvent(event);
    // The pointer over a painted tile makes it the item's widget (its add button, its tip and its
    // animated cover come with it); a press or double click that reached the view first goes on
    // to the tile as it would have reached it.
    QPoint pos;
    bool forward = false;
    switch (event->type()) {
    case QEvent::MouseMove:
        pos = static_cast<QMouseEvent*>(event)->pos();
        break;
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
        pos = static_cast<QHoverEvent*>(event)->pos();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        pos = static_cast<QMouseEvent*>(event)->pos();
        forward = true;
        break;
    default:
        return QListWidget::viewportEvent(event);
    }
    QListWidgetItem* under = itemAt(pos);
    if (!under || !m_paintedTiles.contains(under))
        return QListWidget::viewportEvent(event);
    CJNBaseItem* tile = showTileWidget(under);
    if (!forward || !tile)
        return QListWidget::viewportEvent(event);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // The position is translated to the tile: a press at (110, 65) on a tile placed at (100, 50)
    // becomes (10, 15). If the tile ignores the copy, it comes back through this method, but the
    // item has left the hash by then, so the base class handles it.
    QMouseEvent copy(mouse->type(), QPointF(tile->mapFrom(viewport(), pos)), mouse->windowPos(),
                     mouse->screenPos(), mouse->button(), mouse->buttons(), mouse->modifiers(), mouse->source());
    // Not accepted by the tile, it goes on to the view as the tile's parent, as before.
    QApplication::sendEvent(tile, &copy);
    return true;
}

void CJNListWidget::setContextMenu(QMenu* menu)
{
    m_spaceMenu = menu;
}

// The first action is offered for each media item and the rest only for a missing file, so their
// order matters. The menu is filled each time it opens, in contextMenuEvent.
void CJNListWidget::setContextMenuActions(QMenu* menu, const QList<QAction*>& actions)
{
    m_itemMenu = menu;
    m_itemActions.clear();
    for (QAction* action : actions)
        m_itemActions.append(action);
}

// Keeps at most one tile marked by unmarking the previous one first. The tile must not be null;
// both callers check that.
void CJNListWidget::selectTile(CJNBaseItem* tile)
{
    if (m_selectedTile && m_selectedTile != tile)
        m_selectedTile->setSelected(false);
    tile->setSelected(true);
    m_selectedTile = tile;
}

void CJNListWidget::setSelectedItemWidget(CJNBaseItem* tile)
{
    if (!tile || tile->itemType() == JNItemType_None)
        return;
    selectTile(tile);
}

// Only forgets the tile: setSelected(false) is not called on it, so its own selected state stays
// as it was.
void CJNListWidget::clearSelectedItemWidget()
{
    m_selectedTile = nullptr;
}

// Finds the tile through sender(), so it works only as a slot of a tile's signal; called directly
// it does nothing.
void CJNListWidget::on_itemSelectChanged()
{
    auto* tile = qobject_cast<CJNBaseItem*>(sender());
    if (!tile || tile->itemType() == JNItemType_None)
        return;
    selectTile(tile);
}

void CJNListWidget::mousePressEvent(QMouseEvent* event)
{
    QListWidgetItem* item = itemAt(event->pos());
    if (event->button() == Qt::LeftButton && dragArmed) {
        m_pressPoint = event->pos();
        // A press on empty space stores an invalid index, which keeps mouseMoveEvent from starting
        // a drag.
        m_pressedIndex = item ? QPersistentModelIndex(indexFromItem(item)) : QPersistentModelIndex();
    }
    // Receivers of itemClicked must accept a null item, which here means a click on empty space.
    if (event->button() == Qt::LeftButton && !item)
        emit itemClicked(nullptr);
    if (!item && m_selectedTile && !keepSelection) {
        m_selectedTile->setSelected(false);
        m_selectedTile = nullptr;
        emit noItemSelected();
    }
    QListWidget::mousePressEvent(event);
}

// Forgets the pressed item, so that a later move needs a new press before it can start a drag.
void CJNListWidget::mouseReleaseEvent(QMouseEvent* event)
{
    QListWidget::mouseReleaseEvent(event);
    m_pressedIndex = QPersistentModelIndex();
}

// Starts a drag once the left button is held, an item was pressed and the pointer has gone beyond
// the start distance. With a distance of 10, a move by (6, 4) is not enough and one by (7, 4) is.
void CJNListWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) ||
        (event->pos() - m_pressPoint).manhattanLength() <= QApplication::startDragDistance() ||
        !m_pressedIndex.isValid()) {
        QListWidget::mouseMoveEvent(event);
        return;
    }
    auto* tile = tileOf(itemFromIndex(m_pressedIndex));
    if (!tile) {
        QListWidget::mouseMoveEvent(event);
        return;
    }
    // Remembered for onTargetChanged, which redraws the cursor from it while the drag runs.
    m_draggedTile = tile;
    // A copy, because the tile can die during the drag and the record's type is still read
    // afterwards.
    const SJNAssetItemInfo record = tile->assetItemInfo();
    // Something to place: a file, or a caption look that needs no package (a caption style of the
    // service that comes as colours only).
    if (record.filePath.isEmpty() && record.captionStyle.color.isEmpty())
        return;

    auto* drag = new QDrag(this);
    connect(drag, &QDrag::targetChanged, this, &CJNListWidget::onTargetChanged);
    Qt::DropAction result = Qt::IgnoreAction;
    {
        // The record stays resolvable exactly as long as the drag runs.
        const CJNDragRecordLease lease(record, this);
        drag->setMimeData(makeClipVideoMimeData(lease.token()));
        drag->setDragCursor(makeDragCursorPixmap(tile), Qt::MoveAction);
        // The drag runs its own event loop, in which the list itself may be deleted; after it no
        // member may be touched before this check.
        const QPointer<CJNListWidget> self(this);
        result = JNRunDrag(*drag, Qt::MoveAction);
        if (!self)
            return;
    }
    // A drag that ended without a drop is reported with its type. For audio the user is also told
    // to add a video first, if the timeline's tracks are all empty.
    if (result == Qt::IgnoreAction) {
        emit clipAddCancel(record.type);
        if (record.type == JNItemType_Audio && timelineAllTracksEmpty()) {
            // The message box deletes itself when it closes.
            const QPointer<CJNMsgDialog> message =
                new CJNMsgDialog(tr("Add a video clip first"), QString(), this, false);
            const QPointer<CJNListWidget> self(this);
            message->exec();
            // Deletes the dialog by hand only if it still exists and does not delete itself on
            // closing.
            if (message && !message->testAttribute(Qt::WA_DeleteOnClose))
                message->deleteLater();
            if (!self)
                return;
        }
    }
    if (m_selectedTile)
        m_selectedTile->setSelected(false);
    QListWidget::mouseMoveEvent(event);
}

// The base class is not called, so its own itemDoubleClicked does not come as well. The signal is
// sent only in icon mode and for media items, and a double click on empty space counts only when
// the list has items.
void CJNListWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    QListWidgetItem* item = itemAt(event->pos());
    if (item) {
        auto* tile = tileOf(item);
        if (viewMode() == QListView::IconMode && tile && isMediaKind(tile->itemType()))
            emit itemDoubleClicked(item);
    } else if (count() > 0) {
        emit doubleClickedSpace();
    }
}

void CJNListWidget::contextMenuEvent(QContextMenuEvent* event)
{
    QListWidgetItem* item = itemAt(event->pos());
    if (item) {
        if (!m_itemMenu)
            return;
        auto* tile = tileOf(item);
        if (!tile)
            return;
        // QMenu::clear() deletes actions that the menu itself owns and no other widget shows, so
        // the actions given to setContextMenuActions need another owner to survive.
        m_itemMenu->clear();
        if (!m_itemActions.isEmpty() && m_itemActions.at(0))
            m_itemMenu->addAction(m_itemActions.at(0));
        // The further actions (reload, locate) are for a missing file only.
        if (tile->assetItemInfo().missing)
            for (int i = 1; i < m_itemActions.size(); ++i)
                if (m_itemActions.at(i))
                    m_itemMenu->addAction(m_itemActions.at(i));
        if (isMediaKind(tile->itemType()))
            m_itemMenu->exec(event->globalPos());
        return;
    }
    if (m_spaceMenu && count() > 0)
        m_spaceMenu->exec(event->globalPos());
}

// The vertical scroll bar may show while the pointer is inside; leaveEvent turns it off again.
void CJNListWidget::enterEvent(QEvent* event)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QListWidget::enterEvent(event);
}

void CJNListWidget::leaveEvent(QEvent* event)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QListWidget::leaveEvent(event);
}

// Unmarks the tile but keeps m_selectedTile, so selectedItemWidget() still returns it after the
// focus has gone.
void CJNListWidget::focusOutEvent(QFocusEvent*)
{
    CJNEngineManager::getInstance()->stop(0);
    if (m_selectedTile)
        m_selectedTile->setSelected(false);
    clearSelection();
}

QPixmap CJNListWidget::dragCursorFor(const QObject* target) const
{
    if (!m_draggedTile)
        return QPixmap();
    if (isTimelineRow(target)) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        // A panel is detected by height alone: 1080 against 1040 available gives the clip shape,
        // equal heights give the tile's image. A panel at the side does not count.
        if (screen && screen->geometry().height() - screen->availableGeometry().height() >= 2)
            return makeClipDragPixmap(m_draggedTile->assetItemInfo());
    }
    return makeDragCursorPixmap(m_draggedTile);
}

// Needs the QDrag as sender, and replaces the cursor only for the move action, the one
// mouseMoveEvent offers.
void CJNListWidget::onTargetChanged(QObject* target)
{
    auto* drag = qobject_cast<QDrag*>(sender());
    if (!drag || !m_draggedTile)
        return;
    drag->setDragCursor(dragCursorFor(target), Qt::MoveAction);
}

CJNTreeWidget::CJNTreeWidget(QWidget* parent)
    : QTreeWidget(parent)
{
}

void CJNTreeWidget::setContextMenu(QMenu* menu)
{
    m_spaceMenu = menu;
}

void CJNTreeWidget::setItemContextMenu(QMenu* menu)
{
    m_itemMenu = menu;
}

QList<QTreeWidgetItem*> CJNTreeWidget::takeAllItems()
{
    QList<QTreeWidgetItem*> items;
    while (topLevelItemCount() > 0)
        items.append(takeTopLevelItem(0));
    return items;
}

void CJNTreeWidget::mousePressEvent(QMouseEvent* event)
{
    QTreeWidgetItem* item = itemAt(event->pos());
    if (event->button() == Qt::LeftButton && item) {
        m_pressPoint = event->pos();
        m_pressedIndex = QPersistentModelIndex(indexFromItem(item));
    }
    QTreeWidget::mousePressEvent(event);
}

// The base class is not called, so a double click does not expand a row. The signal carries column
// 0 whichever column was hit, and it is sent for items of any type.
void CJNTreeWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTreeWidgetItem* item = itemAt(event->pos());
    if (item)
        emit itemDoubleClicked(item, 0);
    else if (topLevelItemCount() > 0)
        emit doubleClickedSpace();
}

void CJNTreeWidget::contextMenuEvent(QContextMenuEvent* event)
{
    QTreeWidgetItem* item = itemAt(event->pos());
    if (item) {
        // A dynamic_cast is needed because QTreeWidgetItem is not a QObject. Rows that are not
        // CJNListItem get no menu.
        auto* entry = dynamic_cast<CJNListItem*>(item);
        if (m_itemMenu && entry && isMediaKind(entry->itemType()))
            m_itemMenu->exec(event->globalPos());
        return;
    }
    // Unlike in the list, this menu also opens when the tree is empty.
    if (m_spaceMenu)
        m_spaceMenu->exec(event->globalPos());
}

// Passing the tree to QTreeWidgetItem appends the row and gives the tree ownership; the QObject
// side has no parent, so it brings no second owner.
CJNListItem::CJNListItem(const SJNAssetItemInfo& record, QTreeWidget* parent, const QStringList& columnTexts)
    : QObject(nullptr)
    , QTreeWidgetItem(parent, columnTexts, 0)
    , m_record(record)
{
}

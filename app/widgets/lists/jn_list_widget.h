#pragma once
// CJNListWidget: a list of tile widgets (CJNBaseItem) that keeps one selected tile, shows item and
// empty-space menus, and starts the drag with which an item goes onto the timeline; while the drag
// is over the timeline the cursor becomes a clip-shaped block sized with the timeline's scale.
// CJNTreeWidget and CJNListItem: the folder tree of the local-media page.

#include "app/model/jn_asset_item_info.h"
#include "app/widgets/common/jn_item_type.h"

#include <QHash>
#include <QList>
#include <QListWidget>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTreeWidget>

class CJNBaseItem;
class QAction;
class QMenu;

// The clip-shaped drag image of a record, sized with the timeline's scale.
QPixmap makeClipDragPixmap(const SJNAssetItemInfo& record);
// The widget grabbed whole with the arrow drawn at its top left; null for a null widget.
QPixmap makeDragCursorPixmap(QWidget* widget);

class CJNListWidget;

class CJNListWidgetDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    // A delegate of a list of tiles; a painting list's delegate knows the list (see paintsTiles).
    explicit CJNListWidgetDelegate(QObject* parent = nullptr);
    CJNListWidgetDelegate(CJNListWidget* list, QObject* parent);
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    // The item as a list paints it, then a tile the list paints itself (see paintsTiles) over it,
    // where its widget would be.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    CJNListWidget* m_list = nullptr;
};

class CJNListWidget : public QListWidget
{
    Q_OBJECT
public:
    explicit CJNListWidget(QWidget* parent = nullptr);

    CJNBaseItem* addIconItem(const QSize& tileSize, const SJNAssetItemInfo* record, bool showCover,
                             bool insertAtRowOne);
    // A page of tiles: `count` empty rows appended in one insertion (the view lays its rows out
    // once, not once per row), each then given its tile with placeIconItem.
    QList<QListWidgetItem*> appendRows(int count);
    CJNBaseItem* placeIconItem(QListWidgetItem* item, const QSize& tileSize, const SJNAssetItemInfo* record,
                               bool showCover);
    void setContextMenu(QMenu* menu);
    void setContextMenuActions(QMenu* menu, const QList<QAction*>& actions);
    void setSelectedItemWidget(CJNBaseItem* tile);
    void clearSelectedItemWidget();

    CJNBaseItem* selectedItemWidget() const { return m_selectedTile; }
    // The tile of an item: its item widget, or the tile the list paints in its place; null for none.
    CJNBaseItem* tileOf(QListWidgetItem* item) const;
    // The tile the list paints in the item's place (not yet shown as a widget); null for none.
    CJNBaseItem* paintedTileAt(const QModelIndex& index) const;
    // Puts the tile the list painted for the item in its place as the item's widget (from then on
    // the tile is an ordinary item widget); the item's widget as before when it has one.
    CJNBaseItem* showTileWidget(QListWidgetItem* item);
    int paintedTileCount() const { return m_paintedTiles.size(); }
    CJNBaseItem* draggedItemWidget() const { return m_draggedTile; }

    // The cursor image for a drag over `target`: clip-shaped over the timeline's rows when the
    // screen has a panel, the tile's own image otherwise.
    QPixmap dragCursorFor(const QObject* target) const;

    // A press on empty space keeps the selected tile.
    bool keepSelection = false;
    // Only while set does a left press record where a drag may start.
    bool dragArmed = true;
    // While set, a material tile placed with placeIconItem is painted by the list in its item's
    // place rather than shown as a widget, as long as the tile shows no widget of its own: a page
    // opens with dozens of tiles, and a widget per tile is made, shown, painted and destroyed with
    // it. The tile (a hidden child of the viewport, kept on its item's place) becomes the item's
    // widget once the pointer comes over it, or it asks to show a button, an animation or a line.
    bool paintsTiles = false;

signals:
    void doubleClickedSpace();
    void clipAddCancel(JNItemType type);
    void noItemSelected();

public slots:
    void onTargetChanged(QObject* target);
    void on_itemSelectChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void updateGeometries() override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void reset() override;

private:
    void selectTile(CJNBaseItem* tile);
    void placePaintedTiles();
    void dropPaintedTile(QListWidgetItem* item);

    // The tiles painted by the list (see paintsTiles), by item.
    QHash<QListWidgetItem*, QPointer<CJNBaseItem>> m_paintedTiles;

    QPointer<QMenu> m_spaceMenu;
    QPointer<QMenu> m_itemMenu;
    QList<QPointer<QAction>> m_itemActions;
    QPoint m_pressPoint;
    // Held as an index: a list refilled between press and move must not leave it dangling.
    QPersistentModelIndex m_pressedIndex;
    // Tiles die with their items when the list is refilled, even inside the drag's own loop.
    QPointer<CJNBaseItem> m_draggedTile;
    QPointer<CJNBaseItem> m_selectedTile;
};

class CJNTreeWidget : public QTreeWidget
{
    Q_OBJECT
public:
    explicit CJNTreeWidget(QWidget* parent = nullptr);

    void setContextMenu(QMenu* menu);
    void setItemContextMenu(QMenu* menu);
    // Takes every top-level item out, first to last, without deleting it: the caller owns them.
    QList<QTreeWidgetItem*> takeAllItems();

signals:
    void doubleClickedSpace();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QPointer<QMenu> m_spaceMenu;
    QPointer<QMenu> m_itemMenu;
    QPoint m_pressPoint;
    QPersistentModelIndex m_pressedIndex;
};

class CJNListItem : public QObject, public QTreeWidgetItem
{
    Q_OBJECT
public:
    CJNListItem(const SJNAssetItemInfo& record, QTreeWidget* parent, const QStringList& columnTexts);

    const SJNAssetItemInfo& record() const { return m_record; }
    JNItemType itemType() const { return m_record.type; }

private:
    SJNAssetItemInfo m_record;
};

#pragma once
// CJNIconItem: the material tile a CJNListWidget shows. It keeps its own copy of the item record.
// Tiles of the user's own files (the import tile, video, audio and image tiles) carry the name, the
// duration, an "Added" badge while the timeline uses the file, an add button shown while the mouse
// is over them and a preview progress line; a video tile asks the engine for its own thumbnail.
// Tiles of other kinds show the cover and the selected border only.

#include "app/widgets/common/jn_base_item.h"

class CJNThumbnailReceiver;
class QFrame;
class QLabel;
class QListWidgetItem;
class QStackedLayout;
class QToolButton;

class CJNIconItem : public CJNBaseItem
{
    Q_OBJECT
public:
    CJNIconItem(QListWidgetItem* item, const SJNAssetItemInfo* record, QWidget* parent = nullptr);
    ~CJNIconItem() override;

    void setSelected(bool selected) override;
    SJNAssetItemInfo assetItemInfo() override;
    const SJNAssetItemInfo& item() const { return m_record; }
    // Replaces the whole record (a tile whose file was replaced); the widgets are refreshed by the
    // caller with the setters below.
    void setItem(const SJNAssetItemInfo& record);

    void setCoverPixmap(const QPixmap& pixmap);
    // An image file as the cover; the record's cover becomes the scaled picture.
    void setCover(const QString& path);
    QPixmap coverPixmap() const;
    QListWidgetItem* listItem() const { return m_listItem; }
    bool isSelected() const { return m_selected; }
    bool isMissing() const { return m_missing; }
    const QString& itemName() const { return m_itemName; }

    // The name, elided at the right to the tile's width; the full text is the tool tip.
    void setName(const QString& text);
    QString nameText() const;
    void setDurationText(const QString& text);
    QString durationText() const;
    void setHintText(const QString& text);
    // The file is present: the add button may show while the mouse is over the tile.
    void setDownloaded(bool downloaded);
    bool isDownloaded() const { return m_downloaded; }
    void setAddButtonEnabled(bool enabled);
    bool isAddButtonShown() const;
    QToolButton* addButton() const { return m_addButton; }

    // One use more (added) or less on the timeline, never below 0; the badge shows above 0.
    void changeAddedCount(bool added);
    void resetAddedCount();
    int addedCount() const { return m_addedCount; }
    bool isAddedBadgeShown() const;

    // The line marking a preview position (both values in the same unit); hidden near both ends.
    void showPreviewProgress(int64_t position, int64_t duration);
    bool isPreviewProgressShown() const;
    int previewProgressX() const;

    // Video tiles only: asks the engine for a new thumbnail of the record's file.
    void requestThumbnail();

signals:
    void signalbtnAddClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class CJNThumbnailReceiver;
    bool isLocalKind() const;
    void buildLocalTile();
    QLabel* makeAddedBadge(QWidget* parent);
    QToolButton* makeAddButton(QWidget* parent);
    void onThumbnail(const QImage& image);
    int tileWidth() const;

    QListWidgetItem* m_listItem = nullptr;
    SJNAssetItemInfo m_record;
    QString m_itemName;
    bool m_missing = false;
    bool m_selected = false;
    bool m_downloaded = false;
    bool m_hovered = false;
    bool m_addButtonEnabled = true;
    int m_addedCount = 0;
    QLabel* m_cover = nullptr;
    QWidget* m_background = nullptr;
    QStackedLayout* m_coverStack = nullptr;
    QLabel* m_nameLabel = nullptr;
    QLabel* m_durationLabel = nullptr;
    QLabel* m_hintLabel = nullptr;
    QLabel* m_addedLabel = nullptr;
    QToolButton* m_addButton = nullptr;
    QFrame* m_progressLine = nullptr;
    CJNThumbnailReceiver* m_thumbnailReceiver = nullptr;
};

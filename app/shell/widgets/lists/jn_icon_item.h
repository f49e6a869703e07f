#pragma once
// CJNIconItem: the material tile a CJNListWidget shows: the cover and the selected border. It
// keeps its own copy of the item record. (The browser adds its name, duration and state labels.)

#include "app/shell/widgets/common/jn_base_item.h"

class QLabel;
class QListWidgetItem;

class CJNIconItem : public CJNBaseItem
{
    Q_OBJECT
public:
    CJNIconItem(QListWidgetItem* item, const SJNAssetItemInfo* record, QWidget* parent = nullptr);

    void setSelected(bool selected) override;
    SJNAssetItemInfo assetItemInfo() override;

    void setCoverPixmap(const QPixmap& pixmap);
    QPixmap coverPixmap() const;
    QListWidgetItem* listItem() const { return m_listItem; }
    bool isSelected() const { return m_selected; }
    bool isMissing() const { return m_missing; }
    const QString& itemName() const { return m_itemName; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QListWidgetItem* m_listItem = nullptr;
    SJNAssetItemInfo m_record;
    QString m_itemName;
    bool m_missing = false;
    bool m_selected = false;
    QLabel* m_cover = nullptr;
};

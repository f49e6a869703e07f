#pragma once
// CJNBaseItem: the base of every tile a CJNListWidget shows (material tiles, draft tiles). The
// list selects tiles and reads their records through the two pure operations.

#include "app/model/jn_asset_item_info.h"
#include "app/widgets/common/jn_item_type.h"

#include <QFrame>

class CJNBaseItem : public QFrame
{
    Q_OBJECT
public:
    explicit CJNBaseItem(QWidget* parent = nullptr);

    virtual void setSelected(bool selected) = 0;
    virtual SJNAssetItemInfo assetItemInfo() = 0;

    JNItemType itemType() const { return m_itemType; }

signals:
    void itemClicked();

protected:
    JNItemType m_itemType = JNItemType_None;
};

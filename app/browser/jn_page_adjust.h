#pragma once
// CJNPageAdjust: the browser's "Adjust" page: one tile for the custom adjustment, added with its add
// button or dragged onto a track, where it becomes an adjustment block.

#include "app/browser/jn_base_page_panel.h"
#include "app/model/jn_asset_item_info.h"
#include "app/widgets/common/jn_item_type.h"

#include <QPoint>

class CJNIconItem;

class CJNPageAdjust : public CJNBasePagePanel
{
    Q_OBJECT
public:
    explicit CJNPageAdjust(QWidget* parent = nullptr);

    int pageKind() const override { return 1; }
    CJNIconItem* adjustTile() const { return m_tile; }

signals:
    void signalAddAdjust(const SJNAssetItemInfo* item);
    void clipAddCancel(JNItemType type);

public slots:
    void on_btnAddClicked();
    void on_targetChanged(QObject* target);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CJNIconItem* m_tile = nullptr;
    QPoint m_pressPosition;
};

#include "app/browser/jn_effect_list_widget.h"

#include "app/widgets/common/jn_reminder_widget.h"
#include "app/widgets/lists/jn_icon_item.h"
#include "app/widgets/lists/jn_list_widget.h"

#include <QDebug>
#include <QHBoxLayout>

namespace {
JNEffectListLoader& loaderSlot()
{
    static JNEffectListLoader loader;
    return loader;
}

const QSize kTileSize(64, 64);
} // namespace

void JNSetEffectListLoader(JNEffectListLoader loader)
{
    loaderSlot() = std::move(loader);
}

CJNEffectListWidget::CJNEffectListWidget(const SJNEffectListQuery& query, QWidget* parent, bool showNames,
                                         bool selectionMode, bool loadingOverlay)
    : QWidget(parent), m_query(query), m_showNames(showNames), m_selectionMode(selectionMode),
      m_loadingOverlay(loadingOverlay)
{
    m_list = new CJNListWidget(this);
    m_list->setViewMode(QListView::IconMode);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setMovement(QListView::Static);
    m_list->dragArmed = false;
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
}

bool CJNEffectListWidget::loadIfNeeded()
{
    if (m_loaded)
        return true;
    QList<SJNAssetItemInfo> items;
    const JNEffectListLoader& loader = loaderSlot();
    if (!loader || !loader(m_query, &items)) {
        qDebug() << "material list" << m_query.type << m_query.subtype << m_query.kind << "failed to load";
        if (isVisible()) {
            auto* toast = new CJNReminderWidget(tr(" Network exception please try again "), this);
            toast->popup();
        }
        return false;
    }
    for (const SJNAssetItemInfo& item : items) {
        auto* tile = qobject_cast<CJNIconItem*>(m_list->addIconItem(kTileSize, &item, true, false));
        if (!tile)
            continue;
        connect(tile, &CJNIconItem::itemClicked, this, &CJNEffectListWidget::onTileClicked);
    }
    m_loaded = true;
    return true;
}

QList<CJNIconItem*> CJNEffectListWidget::tiles() const
{
    QList<CJNIconItem*> result;
    for (int row = 0; row < m_list->count(); ++row) {
        if (auto* tile = qobject_cast<CJNIconItem*>(m_list->itemWidget(m_list->item(row))))
            result.append(tile);
    }
    return result;
}

CJNIconItem* CJNEffectListWidget::tileById(const QString& id) const
{
    if (id.isEmpty())
        return nullptr;
    for (CJNIconItem* tile : tiles()) {
        if (tile->assetItemInfo().id == id)
            return tile;
    }
    return nullptr;
}

void CJNEffectListWidget::onTileClicked()
{
    auto* tile = qobject_cast<CJNIconItem*>(sender());
    if (!tile || !m_selectionMode)
        return;
    emit signalAddCancelEffect(tile->assetItemInfo());
}

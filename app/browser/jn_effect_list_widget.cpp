#include "app/browser/jn_effect_list_widget.h"

#include "app/shell/widgets/lists/jn_icon_item.h"
#include "app/shell/widgets/lists/jn_list_widget.h"

#include <QHBoxLayout>

namespace {
JNEffectListLoader& loaderSlot()
{
    static JNEffectListLoader loader;
    return loader;
}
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
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
}

bool CJNEffectListWidget::loadIfNeeded()
{
    return m_loaded;
}

QList<CJNIconItem*> CJNEffectListWidget::tiles() const
{
    return {};
}

CJNIconItem* CJNEffectListWidget::tileById(const QString&) const
{
    return nullptr;
}

void CJNEffectListWidget::onTileClicked() {}

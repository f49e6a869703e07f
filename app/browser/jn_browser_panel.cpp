#include "app/browser/jn_browser_panel.h"

#include "app/browser/jn_browser_pages.h"
#include "app/widgets/common/jn_base_item.h"
#include "app/widgets/lists/jn_list_widget.h"

#include <QDebug>
#include <QTabWidget>
#include <QVBoxLayout>

CJNBrowserPanel::CJNBrowserPanel(QWidget* parent)
    : QWidget(parent), m_tabs(new QTabWidget(this)), m_pageAsset(new CJNPageAsset(m_tabs)),
      m_pageAudio(new CJNPageAudio(m_tabs))
{
    setObjectName(QStringLiteral("browserPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tabs);
    m_tabs->addTab(m_pageAsset, tr("Media"));
    m_tabs->addTab(m_pageAudio, tr("Audio"));

    connect(m_pageAsset, &CJNPageAsset::assetPreview, this, &CJNBrowserPanel::assetPreview);
    connect(m_pageAsset, &CJNPageAsset::noItemSelected, this, &CJNBrowserPanel::noItemSelected);
    connect(m_pageAsset, &CJNPageAsset::assetAdd, this, &CJNBrowserPanel::signalAddItem);
    connect(m_pageAsset, &CJNPageAsset::reloadAsset, this, &CJNBrowserPanel::reloadAsset);
    m_controlWidth = m_pageAsset->navigationWidget()->width();
    qDebug() << "control width:" << m_controlWidth;
    connect(m_pageAudio, &CJNPageAudio::signalAssetAdd, this, &CJNBrowserPanel::signalAddItem);
    connect(m_tabs, &QTabWidget::currentChanged, this, &CJNBrowserPanel::onCurrentTabChanged);
}

void CJNBrowserPanel::importAsset()
{
    m_pageAsset->on_assetImport();
    m_tabs->setCurrentWidget(m_pageAsset);
}

void CJNBrowserPanel::updatePreviewProgress(int64_t position, int64_t length)
{
    m_previewPosition = position;
    m_previewLength = length;
    if (m_tabs->currentWidget() == m_pageAsset)
        m_pageAsset->updatePreviewProgress(position, length);
}

void CJNBrowserPanel::clearItemSelection()
{
    auto* page = qobject_cast<CJNBasePagePanel*>(m_tabs->currentWidget());
    if (!page)
        return;
    QList<CJNListWidget*> lists = page->listWidgets();
    if (CJNListWidget* list = page->currentListWidget())
        lists.append(list);
    for (CJNListWidget* list : lists) {
        for (int row = 0; row < list->count(); ++row)
            if (auto* tile = qobject_cast<CJNBaseItem*>(list->itemWidget(list->item(row))))
                tile->setSelected(false);
        list->clearSelection();
    }
}

void CJNBrowserPanel::onCurrentTabChanged(int)
{
    clearItemSelection();
    emit browserTabChanged();
}

void CJNBrowserPanel::on_ClipClickedbyTimeline(CJNClipWidget*)
{
    clearItemSelection();
}

void CJNBrowserPanel::onClearItemSelect(CJNClipWidget*)
{
    clearItemSelection();
}

void CJNBrowserPanel::on_AssetRefCountChanged(QStringList paths, bool used)
{
    m_pageAsset->setReferenceMarks(paths, used);
}

void CJNBrowserPanel::on_ClearAssetRef()
{
    m_pageAsset->clearReferenceMarks();
}

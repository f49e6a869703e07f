#include "app/browser/jn_browser_panel.h"

#include "app/browser/jn_browser_pages.h"
#include "app/shell/widgets/common/jn_file_dialogs.h"
#include "app/shell/widgets/common/jn_base_item.h"
#include "app/shell/widgets/lists/jn_list_widget.h"

#include <QFileInfo>
#include <QSettings>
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
    connect(m_tabs, &QTabWidget::currentChanged, this, [this] { emit browserTabChanged(); });
    connect(m_pageAsset->listWidget(), &CJNListWidget::noItemSelected, this, &CJNBrowserPanel::noItemSelected);
    connect(m_pageAudio->listWidget(), &CJNListWidget::noItemSelected, this, &CJNBrowserPanel::noItemSelected);
}

void CJNBrowserPanel::importAsset()
{
    m_tabs->setCurrentWidget(m_pageAsset);
    QSettings settings;
    const QStringList files =
        getOpenMediaFiles(tr("Media (*.mp4 *.mov *.mkv *.avi *.jpg *.jpeg *.png *.bmp *.gif *.mp3 *.wav *.aac)"),
                          settings.value(QStringLiteral("MediaLastPath")).toString());
    if (files.isEmpty())
        return;
    settings.setValue(QStringLiteral("MediaLastPath"), QFileInfo(files.first()).absolutePath());
    m_pageAsset->importFiles(files);
}

void CJNBrowserPanel::updatePreviewProgress(int64_t position, int64_t length)
{
    m_previewPosition = position;
    m_previewLength = length;
}

void CJNBrowserPanel::clearItemSelection()
{
    m_pageAsset->listWidget()->clearSelectedItemWidget();
    m_pageAudio->listWidget()->clearSelectedItemWidget();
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
    for (const QString& path : paths) {
        if (used)
            m_usedPaths.insert(path);
        else
            m_usedPaths.remove(path);
    }
}

void CJNBrowserPanel::on_ClearAssetRef()
{
    m_usedPaths.clear();
}

#include "app/browser/jn_browser_pages.h"

#include "app/shell/widgets/common/jn_base_item.h"
#include "app/shell/widgets/lists/jn_list_widget.h"

#include <QDebug>
#include <QFileInfo>
#include <QListWidgetItem>
#include <QVBoxLayout>

CJNPageAsset::CJNPageAsset(QWidget* parent) : QWidget(parent), m_list(new CJNListWidget(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
}

void CJNPageAsset::importFiles(const QStringList& paths)
{
    for (const QString& path : paths) {
        if (m_paths.contains(path))
            continue;
        const QFileInfo info(path);
        if (!info.isFile()) {
            qDebug().noquote() << "browser: the" << kindName() << "file is missing and not listed:" << path;
            continue;
        }
        m_paths.append(path);
        auto* item = new QListWidgetItem(info.fileName(), m_list);
        item->setToolTip(path);
    }
}

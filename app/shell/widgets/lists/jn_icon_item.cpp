/*
 * Shows one material as a cover label inside a border that marks selection, working from its own
 * copy of the record.
 */
#include "app/shell/widgets/lists/jn_icon_item.h"

#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

CJNIconItem::CJNIconItem(QListWidgetItem* item, const SJNAssetItemInfo* record, QWidget* parent)
    : CJNBaseItem(parent)
    , m_listItem(item)
{
    // A null record is accepted and leaves the default-constructed values in place.
    if (record)
        m_record = *record;
    m_itemType = m_record.type;
    m_missing = m_record.missing;
    m_itemName = m_record.name;
    m_cover = new QLabel(this);
    m_cover->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(m_cover);
    setSelected(false);
}

void CJNIconItem::setSelected(bool selected)
{
    m_selected = selected;
    // The unselected border is transparent but just as wide, so the cover does not shift when the
    // selection changes.
    setStyleSheet(selected ? QStringLiteral("CJNIconItem{border:2px solid #007AFF;}")
                           : QStringLiteral("CJNIconItem{border:2px solid transparent;}"));
}

SJNAssetItemInfo CJNIconItem::assetItemInfo()
{
    return m_record;
}

void CJNIconItem::setCoverPixmap(const QPixmap& pixmap)
{
    // The list hands the tile size over as the size increment.
    const QSize size = sizeIncrement().isValid() && !sizeIncrement().isEmpty() ? sizeIncrement() : pixmap.size();
    // The aspect ratio is kept: a 200x100 cover in a 100x100 tile becomes 100x50. A null pixmap
    // skips scaling and clears the label.
    m_cover->setPixmap(pixmap.isNull() ? pixmap
                                       : pixmap.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

QPixmap CJNIconItem::coverPixmap() const
{
    return m_cover->pixmap(Qt::ReturnByValue);
}

void CJNIconItem::mousePressEvent(QMouseEvent* event)
{
    CJNBaseItem::mousePressEvent(event);
    if (event->button() == Qt::LeftButton)
        emit itemClicked();
}

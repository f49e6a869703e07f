/*
 * Grabs a picture of a block once and then only moves it. The snapshot flag chooses between the
 * two, so setSnapshotTaken(false) has to come before a different block can be shown.
 */
#include "app/timeline/jn_hover_widget.h"

#include "app/timeline/jn_clip_widget.h"

#include <QBitmap>
#include <QPainter>

CJNHoverWidget::CJNHoverWidget(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void CJNHoverWidget::showSnapshot(CJNClipWidget* block, const QPoint& position)
{
    if (!block)
        return;
    if (!m_snapshotTaken) {
        m_snapshot = block->grab();
        resize(m_snapshot.size());
        QBitmap mask(m_snapshot.size());
        mask.clear();
        {
            // The inner scope ends the painter before the mask is used. Only bits painted with
            // color1 stay visible, which cuts a handle's width off each side.
            QPainter painter(&mask);
            painter.setPen(Qt::NoPen);
            painter.setBrush(Qt::color1);
            painter.drawRoundedRect(QRect(CJNClipWidget::HandleWidth, 0, m_snapshot.width() - 2 * CJNClipWidget::HandleWidth,
                                          m_snapshot.height()),
                                    5, 5);
        }
        m_snapshot.setMask(mask);
        setMask(mask);
        m_snapshotTaken = true;
    }
    move(position.x() + 2, position.y());
    show();
    raise();
}

void CJNHoverWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_snapshot);
}

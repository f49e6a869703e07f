/*
 * Offers a single adjustment tile that reaches the timeline in two ways. Its add button leads to
 * on_btnAddClicked, which emits the tile's record. A drag is recognised by the event filter
 * installed on the tile: it lends the record out under a token, runs the drag and emits
 * clipAddCancel when nothing took the drop. While the drag runs, on_targetChanged swaps the cursor
 * picture to suit the widget under the pointer.
 */
#include "app/browser/jn_page_adjust.h"

#include "app/widgets/common/jn_drag_runner.h"
#include "app/widgets/lists/jn_drag_payload.h"
#include "app/widgets/lists/jn_icon_item.h"
#include "app/widgets/lists/jn_list_widget.h"

#include <QApplication>
#include <QDrag>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int64_t kAdjustmentLength = 3000000;
} // namespace

CJNPageAdjust::CJNPageAdjust(QWidget* parent)
    : CJNBasePagePanel(0, parent)
{
    auto* button = new QPushButton(tr("Adjust"), navigationWidget());
    button->setObjectName(QStringLiteral("btn_checkedonly"));
    button->setCheckable(true);
    button->setChecked(true);
    button->setFixedSize(80, 40);
    auto* navigation = new QHBoxLayout(navigationWidget());
    navigation->setContentsMargins(0, 0, 0, 0);
    navigation->addWidget(button);
    navigation->addStretch();

    SJNAssetItemInfo record;
    record.type = JNItemType_Adjustment;
    record.name = tr("adjust");
    record.duration = kAdjustmentLength;
    m_tile = new CJNIconItem(nullptr, &record, containerWidget());
    m_tile->setFixedSize(140, 102);
    m_tile->setSizeIncrement(140, 102);
    m_tile->setTitleText(tr("Adjustment"));
    m_tile->setNameVisible(false);
    auto* content = new QVBoxLayout(containerWidget());
    content->setContentsMargins(10, 10, 0, 0);
    content->addWidget(m_tile);
    content->addStretch();
    connect(m_tile, &CJNIconItem::signalbtnAddClicked, this, &CJNPageAdjust::on_btnAddClicked);
    m_tile->installEventFilter(this);
    setAcceptDrops(true);
}

void CJNPageAdjust::on_btnAddClicked()
{
    // The signal carries a pointer to this local copy, so a slot must use or copy the record
    // before it returns.
    const SJNAssetItemInfo record = m_tile->assetItemInfo();
    emit signalAddAdjust(&record);
}

bool CJNPageAdjust::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_tile) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* press = static_cast<QMouseEvent*>(event);
            if (press->button() == Qt::LeftButton)
                m_pressPosition = press->pos();
        } else if (event->type() == QEvent::MouseMove) {
            auto* move = static_cast<QMouseEvent*>(event);
            // A move event has no button() of its own, so the held buttons are tested. With a
            // start distance of 10, a move by (6, 4) counts as 10 and does nothing, while (6, 5)
            // counts as 11 and starts the drag.
            if ((move->buttons() & Qt::LeftButton) &&
                (move->pos() - m_pressPosition).manhattanLength() > QApplication::startDragDistance()) {
                auto* drag = new QDrag(this);
                connect(drag, &QDrag::targetChanged, this, &CJNPageAdjust::on_targetChanged);
                const SJNAssetItemInfo record = m_tile->assetItemInfo();
                Qt::DropAction result = Qt::IgnoreAction;
                {
                    // The record resolves for a drop exactly while the drag runs.
                    const CJNDragRecordLease lease(record, this);
                    drag->setMimeData(makeClipVideoMimeData(lease.token()));
                    drag->setDragCursor(makeDragCursorPixmap(m_tile), Qt::MoveAction);
                    // The page may be destroyed while the drag runs. The pointer is then null, and
                    // the filter returns without touching a member or the base class.
                    const QPointer<CJNPageAdjust> self(this);
                    result = JNRunDrag(*drag, Qt::MoveAction);
                    if (!self)
                        return true;
                }
                if (result == Qt::IgnoreAction)
                    emit clipAddCancel(JNItemType_Adjustment);
            }
        }
    }
    return CJNBasePagePanel::eventFilter(watched, event);
}

void CJNPageAdjust::on_targetChanged(QObject* target)
{
    // The drag is found through sender(), so this works as a slot of targetChanged; without a
    // QDrag as sender it does nothing.
    auto* drag = qobject_cast<QDrag*>(sender());
    if (!drag)
        return;
    if (target && target->objectName() == QLatin1String("trackWidget"))
        drag->setDragCursor(makeClipDragPixmap(m_tile->assetItemInfo()), Qt::MoveAction);
    else
        drag->setDragCursor(makeDragCursorPixmap(m_tile), Qt::MoveAction);
}

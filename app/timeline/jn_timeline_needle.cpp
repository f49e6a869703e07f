#include "app/timeline/jn_timeline_needle.h"

#include "app/model/jn_editor_times.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/timeline/jn_timeline_widget_resources.h"
#include "app/timeline/jn_timeline_widget_manager.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDragEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWindow>

namespace {

constexpr int kNeedleWidth = 10;
constexpr int kHeadHeight = 12;

// Reaches a scroll area's handler of the events of its viewport, where the view takes its drags.
class CViewportEvents : public QAbstractScrollArea
{
public:
    static bool deliver(QAbstractScrollArea* area, QEvent* event)
    {
        return (area->*(&CViewportEvents::viewportEvent))(event);
    }
};

// Hands a drag event the needle passes on straight to the handler of the widget beneath. Sent
// through the application instead, a drag move, drop or leave goes to the toolkit's current drag
// target, which is the needle itself, with its position mapped into the window: the row would never
// see it and the needle would take the move for one over nothing. A scroll area's viewport hands
// its drags to the view around it.
bool deliverToRow(QWidget* row, QEvent* event)
{
    if (auto* area = qobject_cast<QAbstractScrollArea*>(row->parentWidget()); area && area->viewport() == row)
        return CViewportEvents::deliver(area, event);
    return static_cast<QObject*>(row)->event(event);
}

bool allTracksEmpty()
{
    return CJNTimelineWidgetManager::instance()->isAllTrackEmpty();
}

// The main timeline's duration in ms; 0 without one.
int64_t mainDurationMs()
{
    const QSharedPointer<CJNTimeline> timeline = CJNEngineManager::getInstance()->mainTimelinePointer();
    return timeline ? JNUsToMs(timeline->getDuration()) : 0;
}

} // namespace

CJNTimelineNeedle::CJNTimelineNeedle(QWidget* parent) : QWidget(parent)
{
    setFixedWidth(kNeedleWidth);
    m_headImage = head(false);
    m_headHeight = m_headImage.isNull() ? kHeadHeight : m_headImage.height();
    move(135, 32);
    setAcceptDrops(true);
}

CJNTimelineNeedle::~CJNTimelineNeedle() = default;

QImage CJNTimelineNeedle::loadHead(bool disabled)
{
    ensureTimelineFrameResources();
    const QImage image(disabled ? QStringLiteral(":/res/images/timeline/timelineNeedleHead_disable.png")
                                : QStringLiteral(":/res/images/timeline/timelineNeedleHead.png"));
    if (image.isNull())
        return image;
    return image.scaled(kNeedleWidth, kHeadHeight, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

const QImage& CJNTimelineNeedle::head(bool disabled)
{
    // Decoded once per look: the needle repaints at every zoom and scroll step and at every picture
    // of playback, and reading the picture file again each time cost more than all its drawing.
    QImage& image = m_heads[disabled ? 1 : 0];
    if (image.isNull())
        image = loadHead(disabled);
    return image;
}

void CJNTimelineNeedle::setNeedleHeight(int h)
{
    m_needleHeight = qMax(h - 30, 0);
    setFixedHeight(m_needleHeight);
    m_line = QLine(5, m_headHeight, 5, m_needleHeight - m_headHeight);
    update();
}

void CJNTimelineNeedle::showEvent(QShowEvent* event)
{
    m_line = QLine(5, m_headHeight, 5, height() - m_headHeight);
    QWidget::showEvent(event);
}

void CJNTimelineNeedle::paintEvent(QPaintEvent*)
{
    const bool disabled = allTracksEmpty();
    QPainter painter(this);
    painter.setPen(QPen(disabled ? QColor(50, 50, 50) : QColor(20, 141, 254), 2));
    painter.drawLine(m_line);
    m_headImage = head(disabled);
    if (!m_headImage.isNull())
        painter.drawImage(QRect(0, 0, kNeedleWidth, m_headHeight), m_headImage);
}

void CJNTimelineNeedle::mousePressEvent(QMouseEvent* event)
{
    if (!allTracksEmpty() && (event->buttons() & Qt::LeftButton))
        emit signalNeedleMouseisPressed(true);
}

void CJNTimelineNeedle::mouseMoveEvent(QMouseEvent* event)
{
    if (allTracksEmpty() || !(event->buttons() & Qt::LeftButton))
        return;
    const CJNTimelineWidgetManager* model = CJNTimelineWidgetManager::instance();
    int x = parentWidget() ? mapToParent(event->pos()).x() : event->pos().x();
    x = qMax(x, model->viewMargin() - 5);
    x = qMin(x, model->timeToViewX(mainDurationMs()));
    move(x - 5, y());
    emit needlePosChanged(x);
}

void CJNTimelineNeedle::mouseReleaseEvent(QMouseEvent* event)
{
    if (!allTracksEmpty()) {
        emit needleMoveStop();
        emit signalNeedleMouseisPressed(false);
    }
    QWidget::mouseReleaseEvent(event);
}

void CJNTimelineNeedle::dragEnterEvent(QDragEnterEvent* event)
{
    // Let the drag fall through to the track row under the needle; the timeline widget takes the
    // needle back when the drop was added or cancelled. The window goes on sending the drag here
    // until the pointer moves again, so until then the needle passes it on itself: a drag released
    // right where it reached the needle still lands on the row.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    // Not every drop ends in an add or a cancel the timeline widget hears of (an effect put on a
    // clip, a file from the desktop refused or dropped elsewhere): the needle also watches its window
    // for the end of the drag, or it could no longer be dragged.
    qApp->installEventFilter(this);
    forwardDrag(event, QEvent::DragEnter);
}

bool CJNTimelineNeedle::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // The window drags reach the needle through: the timeline's own when it has one.
    const QWidget* native = nativeParentWidget();
    if ((type == QEvent::Drop || type == QEvent::DragLeave) && native && watched == native->windowHandle()) {
        // The drag dropped in the window or left it. The window hands the drop on after this, to the
        // target it already chose; the needle takes the mouse once that is done.
        qApp->removeEventFilter(this);
        QTimer::singleShot(0, this, [this] { setAttribute(Qt::WA_TransparentForMouseEvents, false); });
    }
    return QWidget::eventFilter(watched, event);
}

void CJNTimelineNeedle::dragMoveEvent(QDragMoveEvent* event)
{
    forwardDrag(event, QEvent::DragMove);
}

void CJNTimelineNeedle::dragLeaveEvent(QDragLeaveEvent* event)
{
    if (m_dragTarget) {
        QDragLeaveEvent leave;
        deliverToRow(m_dragTarget, &leave);
    }
    m_dragTarget = nullptr;
    event->accept();
}

void CJNTimelineNeedle::dropEvent(QDropEvent* event)
{
    forwardDrag(event, QEvent::Drop);
    m_dragTarget = nullptr;
}

QWidget* CJNTimelineNeedle::dropTargetAt(const QPoint& pos)
{
    QWidget* parent = parentWidget();
    if (!parent)
        return nullptr;
    const bool transparent = testAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    QWidget* widget = parent->childAt(mapTo(parent, pos));
    setAttribute(Qt::WA_TransparentForMouseEvents, transparent);
    if (!widget)
        widget = parent;
    while (widget && !widget->acceptDrops() && widget != parent)
        widget = widget->parentWidget();
    return widget && widget != this && widget->acceptDrops() ? widget : nullptr;
}

void CJNTimelineNeedle::forwardDrag(QDropEvent* event, QEvent::Type type)
{
    QWidget* target = dropTargetAt(event->pos());
    if (target != m_dragTarget) {
        if (m_dragTarget) {
            QDragLeaveEvent leave;
            deliverToRow(m_dragTarget, &leave);
        }
        m_dragTarget = target;
        if (target) {
            QDragEnterEvent enter(target->mapFromGlobal(mapToGlobal(event->pos())), event->possibleActions(),
                                  event->mimeData(), event->mouseButtons(), event->keyboardModifiers());
            deliverToRow(target, &enter);
        }
    }
    if (!target) {
        event->ignore();
        return;
    }
    const QPoint at = target->mapFromGlobal(mapToGlobal(event->pos()));
    if (type == QEvent::Drop) {
        QDropEvent drop(at, event->possibleActions(), event->mimeData(), event->mouseButtons(),
                        event->keyboardModifiers());
        deliverToRow(target, &drop);
        event->setDropAction(drop.dropAction());
        event->setAccepted(drop.isAccepted());
        return;
    }
    QDragMoveEvent move(at, event->possibleActions(), event->mimeData(), event->mouseButtons(),
                        event->keyboardModifiers());
    deliverToRow(target, &move);
    event->setDropAction(move.dropAction());
    event->setAccepted(move.isAccepted());
}

#include "app/widgets/common/jn_reminder_widget.h"

#include <QApplication>
#include <QFontMetrics>
#include <QScreen>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

#include <algorithm>

CJNReminderWidget::CJNReminderWidget(const QString& text, QWidget* parent) : QFrame(parent), m_text(text)
{
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedHeight(33);

    m_label = new QLabel(text, this);
    m_label->setObjectName("ptextlabel");
    m_label->setFixedWidth(QFontMetrics(font()).horizontalAdvance(text) + 20);
    m_label->setAlignment(Qt::AlignCenter);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_label);
    setStyleSheet("#ptextlabel{background-color: rgb(255, 255, 255);border-radius: 6px;color: #27272A;"
                  "opacity: 1;font-size: 12px;}");
}

void CJNReminderWidget::popup()
{
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &CJNReminderWidget::onTimeupDestroy);
    timer->start(m_duration);
    adjustSize();
    move(popupPosition());
    show();
}

QPoint CJNReminderWidget::popupPosition() const
{
    // Over the widget that raised it, centred near its bottom, where the user is looking; without
    // one, over the active window. Kept on the screen that shows that widget.
    const QWidget* anchor = parentWidget() ? parentWidget() : QApplication::activeWindow();
    QRect area;
    if (anchor && anchor->isVisible())
        area = QRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    QScreen* screen = anchor ? anchor->screen() : QGuiApplication::primaryScreen();
    const QRect screenArea = screen ? screen->availableGeometry() : QRect();
    if (area.isEmpty())
        area = screenArea;
    const QSize own = size();
    // A quarter of the way up from the bottom of a tall widget; the middle of a low one.
    const int fromBottom = std::min(area.height() / 4, 80);
    QPoint place(area.center().x() - own.width() / 2, area.bottom() - fromBottom - own.height());
    if (place.y() < area.top())
        place.setY(area.center().y() - own.height() / 2);
    if (!screenArea.isEmpty()) {
        place.setX(std::clamp(place.x(), screenArea.left(), std::max(screenArea.left(), screenArea.right() - own.width())));
        place.setY(std::clamp(place.y(), screenArea.top(), std::max(screenArea.top(), screenArea.bottom() - own.height())));
    }
    return place;
}

void CJNReminderWidget::onTimeupDestroy()
{
    close();
}

void CJNReminderWidget::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    // close() while already closing is a no-op, so a hide from close() does not recurse.
    close();
}

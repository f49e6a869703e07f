#include "app/widgets/common/jn_reminder_widget.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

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
    show();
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

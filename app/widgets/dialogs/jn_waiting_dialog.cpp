/*
 * A one-second timer walks the label through three prepared versions of the text, while paintEvent
 * lays a translucent black over the dialog. Cancel tells listeners through a signal, then stops
 * the timer and closes. The class stands directly on QDialog and sets its own window flags.
 */
#include "app/widgets/dialogs/jn_waiting_dialog.h"

#include "app/widgets/common/jn_shell_resources.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Not reset by the constructor: a new dialog shows the full text until its first tick, whatever
// this holds.
int g_waitingTick = 0;

// Returns a layout without a parent; the caller's addLayout takes it over.
QHBoxLayout* centredRow(QWidget* widget)
{
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(widget);
    row->addStretch();
    return row;
}

} // namespace

CJNWaitingDialog::CJNWaitingDialog(const QString& text, QWidget* parent) : QDialog(parent)
{
    ensureShellResources();
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setWindowModality(Qt::WindowModal);
    setFixedSize(400, 200);

    m_textLabel = new QLabel(text, this);
    m_textLabel->setObjectName("waitingidentifylabel");
    auto* icon = new QLabel(this);
    icon->setFixedSize(80, 96);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(QPixmap(":/res/images/browser/caption_identifying.png"));
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setFixedSize(90, 25);
    cancel->setFocusPolicy(Qt::NoFocus);
    connect(cancel, &QPushButton::clicked, this, &CJNWaitingDialog::onCancelclicked);

    // For "Wait..." the entries are "Wait...", "Wait." and "Wait..", so a rising index adds one
    // dot a time and then starts again. qMax matters for texts shorter than two characters, since
    // left() with a negative length returns the whole string.
    m_texts << text << text.left(qMax(0, text.size() - 2)) << text.left(qMax(0, text.size() - 1));

    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &CJNWaitingDialog::onLoading);
    m_timer->start();

    auto* column = new QVBoxLayout;
    column->addStretch();
    column->addLayout(centredRow(icon));
    column->addLayout(centredRow(m_textLabel));
    column->addLayout(centredRow(cancel));
    column->addStretch();
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 20, 0, 20);
    outer->addStretch();
    outer->addLayout(column);
    outer->addStretch();
    outer->setAlignment(Qt::AlignCenter);
}

void CJNWaitingDialog::onLoading()
{
    ++g_waitingTick;
    m_textLabel->setText(m_texts.at(g_waitingTick % 3));
}

void CJNWaitingDialog::onCancelclicked()
{
    // Emitted first, so listeners are told while the dialog is still open.
    emit signalbtnCancelclicked();
    m_timer->stop();
    close();
}

void CJNWaitingDialog::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    // Source mode writes the colour and its alpha as they are instead of blending, so repeated
    // repaints do not grow darker.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), QColor(0, 0, 0, 200));
}

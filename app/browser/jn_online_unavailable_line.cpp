/*
 * Builds a one-row notice that starts hidden and leaves it to its owner to decide when it appears.
 */
#include "app/browser/jn_online_unavailable_line.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

CJNOnlineUnavailableLine::CJNOnlineUnavailableLine(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("onlineUnavailableLine"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 2, 8, 2);
    auto* text = new QLabel(tr("Online materials are unavailable"), this);
    text->setObjectName(QStringLiteral("label_12px"));
    m_retry = new QPushButton(tr("Retry"), this);
    m_retry->setObjectName(QStringLiteral("btn_msg_cancel"));
    m_retry->setFixedSize(64, 22);
    layout->addWidget(text);
    layout->addStretch();
    layout->addWidget(m_retry);
    connect(m_retry, &QPushButton::clicked, this, [this] {
        // The line hides before the signal goes out, so a slot that shows it again at once is not
        // undone.
        hide();
        emit retryClicked();
    });
    hide();
}

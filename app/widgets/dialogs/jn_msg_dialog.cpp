/*
 * The constructor builds the whole box itself, title label included, without calling
 * setupTitleAndButtons. Its buttons go straight to QDialog's accept() and reject(), which end a
 * running exec().
 */
#include "app/widgets/dialogs/jn_msg_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CJNMsgDialog::CJNMsgDialog(const QString& title, const QString& message, QWidget* parent, bool showCancel)
    : CJNBaseDialog(parent)
{
    auto* content = new QWidget(this);
    m_msgTitleLabel = new QLabel(title, content);
    m_msgTitleLabel->setObjectName("label_16px");
    m_msgTitleLabel->setAlignment(Qt::AlignCenter);
    m_messageLabel = new QLabel(message, content);
    m_messageLabel->setObjectName("label_12px");
    m_messageLabel->setAlignment(Qt::AlignCenter);

    // The stretches at both ends keep the buttons centred as a group, whether Cancel is there or
    // not.
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    if (showCancel) {
        auto* cancel = new QPushButton(tr("Cancel"), content);
        cancel->setObjectName("btn_msg_cancel");
        cancel->setFixedSize(96, 24);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        buttonRow->addWidget(cancel);
    }
    m_msgOkButton = new QPushButton(tr("OK"), content);
    m_msgOkButton->setObjectName("btn_msg_ok");
    m_msgOkButton->setFixedSize(96, 24);
    connect(m_msgOkButton, &QPushButton::clicked, this, &QDialog::accept);
    buttonRow->addWidget(m_msgOkButton);
    buttonRow->addStretch();
    buttonRow->setSpacing(20);

    auto* column = new QVBoxLayout(content);
    column->addWidget(m_msgTitleLabel);
    column->addWidget(m_messageLabel);
    column->addStretch();
    column->addLayout(buttonRow);
    column->setSpacing(10);
    column->setContentsMargins(0, 20, 0, 20);
    addContentWidget(content, 10);

    resize(296, 88);
    // A hidden widget takes no room in its layout, so without a title the message moves up into
    // the title's place.
    if (title.isEmpty())
        m_msgTitleLabel->hide();
}

// Replaces the text alone; the size given in the constructor is not worked out again here.
void CJNMsgDialog::setMessage(const QString& text)
{
    m_messageLabel->setText(text);
}

/*
 * Shows a fixed notice with two buttons, each wired to a public slot of the dialog. The download
 * address is kept from construction until Update is pressed, and opening it is handed to the
 * desktop, so the dialog does no downloading itself.
 */
#include "app/widgets/dialogs/jn_update_dialog.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

CJNUpdateDialog::CJNUpdateDialog(const QString& address, const QString& /*message*/, QWidget* parent)
    : CJNBaseDialog(parent), m_address(address)
{
    auto* content = new QWidget(this);
    auto* title = new QLabel(tr("Update available"), content);
    title->setObjectName("label_16px");
    title->setAlignment(Qt::AlignCenter);
    auto* notice = new QLabel(tr("A new version is available."), content);
    notice->setObjectName("label_12px");
    notice->setAlignment(Qt::AlignCenter);

    auto* cancel = new QPushButton(tr("Cancel"), content);
    cancel->setObjectName("btn_msg_cancel");
    cancel->setFixedSize(96, 24);
    m_updateOkButton = new QPushButton(tr("Update"), content);
    m_updateOkButton->setObjectName("btn_msg_ok");
    m_updateOkButton->setFixedSize(96, 24);
    connect(m_updateOkButton, &QPushButton::clicked, this, &CJNUpdateDialog::onClickOk);
    connect(cancel, &QPushButton::clicked, this, &CJNUpdateDialog::onClickCancel);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(cancel);
    buttonRow->addWidget(m_updateOkButton);
    buttonRow->addStretch();
    buttonRow->setSpacing(20);

    // The stretches above and below the notice share the spare height, which keeps the notice
    // midway between the title and the buttons.
    auto* column = new QVBoxLayout(content);
    column->addWidget(title);
    column->addStretch();
    column->addWidget(notice);
    column->addStretch();
    column->addLayout(buttonRow);
    column->setSpacing(10);
    column->setContentsMargins(0, 20, 0, 20);
    addContentWidget(content, 10);
    resize(360, 240);
}

// Does not close the dialog, so the user can press Update again. With an empty address the press
// does nothing.
void CJNUpdateDialog::onClickOk()
{
    if (!m_address.isEmpty())
        QDesktopServices::openUrl(QUrl(m_address));
}

// Closing a visible QDialog also rejects it, so a running exec() ends with the rejected result.
void CJNUpdateDialog::onClickCancel()
{
    close();
}

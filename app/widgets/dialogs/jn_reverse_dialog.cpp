/*
 * The caller feeds percentages to setProgress and asks isCancelled() whether to stop; the Cancel
 * button sets that flag and closes the dialog.
 */
#include "app/widgets/dialogs/jn_reverse_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CJNReverseDialog::CJNReverseDialog(QWidget* parent) : CJNBaseDialog(parent)
{
    // Turns off the self-deletion of the base dialog, so the caller can still read isCancelled()
    // after closing.
    setAttribute(Qt::WA_DeleteOnClose, false);

    auto* content = new QWidget(this);
    m_progressLabel = new QLabel(tr("Reversing the clip... 0%"), content);
    m_progressLabel->setObjectName(QStringLiteral("label_reverseProgress"));
    auto* cancel = new QPushButton(tr("Cancel"), content);
    cancel->setObjectName(QStringLiteral("btn_reverseCancel"));
    cancel->setFixedHeight(30);
    connect(cancel, &QPushButton::clicked, this, &CJNReverseDialog::on_cancelClicked);

    auto* column = new QVBoxLayout(content);
    column->addWidget(m_progressLabel);
    column->addWidget(cancel);
    column->setContentsMargins(10, 10, 10, 10);
    addContentWidget(content, 10);
    resize(200, 180);
}

void CJNReverseDialog::setProgress(int percent)
{
    if (!m_progressLabel || m_cancelled)
        return;
    m_progressLabel->setText(tr("Reversing the clip... %1%").arg(percent));
}

void CJNReverseDialog::on_cancelClicked()
{
    // Set before reject(), so code that runs as the dialog closes already sees isCancelled() as
    // true.
    m_cancelled = true;
    reject();
}

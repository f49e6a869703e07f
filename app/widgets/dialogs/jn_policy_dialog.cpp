#include "app/widgets/dialogs/jn_policy_dialog.h"

#include <QFile>
#include <QTextEdit>

CJNPolicyDialog::CJNPolicyDialog(const QString& title, const QString& filePath, QWidget* parent)
    : CJNBaseDialog(parent)
{
    setupTitleAndButtons(false);
    setTitle(title);
    setButtonsVisible(false);

    m_view = new QTextEdit(this);
    m_view->setReadOnly(true);
    m_view->setObjectName("textedit_bk_white");
    addContentWidget(m_view, 2);
    resize(720, 800);
    m_view->setFixedSize(700, 780);

    // A page that cannot be read leaves the view empty; the dialog itself says nothing more.
    QFile file(filePath);
    if (file.open(QIODevice::ReadOnly))
        m_view->setHtml(QString::fromUtf8(file.readAll()));
}

void CJNPolicyDialog::onLoadFinished()
{
    setCursor(Qt::ArrowCursor);
}

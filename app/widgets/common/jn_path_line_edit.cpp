/*
 * Joins a text field and a picker button in one frame. The QLineEdit holds the only copy of the
 * path: setText() and the picker write it, and text() reads it back.
 */
#include "app/widgets/common/jn_path_line_edit.h"

#include "app/widgets/common/jn_file_dialogs.h"

#include "app/widgets/common/jn_shell_resources.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QPushButton>

CJNPathLineEdit::CJNPathLineEdit(QWidget* parent) : QFrame(parent)
{
    // Has to run before the button's icon is loaded from ":/res", or the picture may not be found.
    ensureShellResources();
    m_lineEdit = new QLineEdit(this);
    m_lineEdit->setObjectName("lineEdit_path");
    m_lineEdit->setFixedHeight(28);
    m_button = new QPushButton(this);
    m_button->setObjectName("btn_lineEdit");
    m_button->setFixedSize(28, 28);
    m_button->setIcon(QIcon(":/res/images/common/btn_path.png"));

    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_lineEdit);
    layout->addWidget(m_button);
    connect(m_button, &QPushButton::clicked, this, &CJNPathLineEdit::on_btnClicked);
}

void CJNPathLineEdit::setText(const QString& text)
{
    m_lineEdit->setText(text);
}

QString CJNPathLineEdit::text() const
{
    return m_lineEdit->text();
}

void CJNPathLineEdit::on_btnClicked()
{
    // The picker starts from the field's text as it stands, typed or set. A cancelled pick answers
    // empty and must not wipe that text.
    const QString folder = getExportFolder(text());
    if (!folder.isEmpty())
        setText(folder);
}

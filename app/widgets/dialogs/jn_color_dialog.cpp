/*
 * A QColorDialog sits as a child widget inside the base dialog's shell, and its change signal is
 * chained straight to this class's own signal, with no slot between.
 */
#include "app/widgets/dialogs/jn_color_dialog.h"

#include <QColorDialog>

CJNColorDialog::CJNColorDialog(QWidget* parent) : CJNBaseDialog(parent)
{
    setupTitleAndButtons(false);
    setTitle(tr("Select color"));
    setButtonsVisible(false);

    m_colorDialog = new QColorDialog(this);
    m_colorDialog->setAttribute(Qt::WA_DeleteOnClose);
    m_colorDialog->setOptions(QColorDialog::NoButtons);
    connect(m_colorDialog, &QColorDialog::currentColorChanged, this, &CJNColorDialog::currentColorChanged);
    addContentWidget(m_colorDialog, 10);
}

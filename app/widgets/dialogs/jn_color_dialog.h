#pragma once
// CJNColorDialog: the colour picker. It has no Ok or Cancel: every change applies live through
// currentColorChanged, and the title bar's close button ends it.

#include "app/widgets/dialogs/jn_base_dialog.h"

class QColorDialog;

class CJNColorDialog : public CJNBaseDialog
{
    Q_OBJECT
public:
    explicit CJNColorDialog(QWidget* parent = nullptr);

    QColorDialog* colorDialog() const { return m_colorDialog; }

signals:
    void currentColorChanged(QColor color);

private:
    QColorDialog* m_colorDialog = nullptr;
};

#include "app/panels/jn_filter_edit_panel.h"

CJNFilterEditPanel::CJNFilterEditPanel(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("CJNFilterEditPanel"));
}

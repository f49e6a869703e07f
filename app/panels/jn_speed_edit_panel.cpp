#include "app/panels/jn_speed_edit_panel.h"

CJNSpeedEditPanel::CJNSpeedEditPanel(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("CJNSpeedEditPanel"));
}

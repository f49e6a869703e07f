#include "app/panels/jn_transition_edit_panel.h"

CJNTransitionEditPanel::CJNTransitionEditPanel(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("CJNTransitionEditPanel"));
}

/*
 * Names the frame "base_panel" on construction, the name that style rules match.
 */
#include "app/widgets/common/jn_base_panel.h"

CJNBasePanel::CJNBasePanel(QWidget* parent) : QFrame(parent)
{
    setObjectName("base_panel");
}

#include "app/panels/jn_blank_panel.h"

CJNBlankPanel::CJNBlankPanel(QWidget* parent) : QFrame(parent) {}

#include "app/panels/jn_speed_arrow_label.h"

CJNSpeedArrowLabel::CJNSpeedArrowLabel(QWidget* parent) : QLabel(parent) {}
void CJNSpeedArrowLabel::paintEvent(QPaintEvent* event) { QLabel::paintEvent(event); }

#include "app/panels/jn_base_speed_panel.h"

namespace Ui {
class CJNBaseSpeedPanel
{
};
} // namespace Ui

CJNBaseSpeedPanel::CJNBaseSpeedPanel(QWidget* parent) : QFrame(parent) {}
CJNBaseSpeedPanel::~CJNBaseSpeedPanel() = default;
void CJNBaseSpeedPanel::setClipInfo(double, double speed, bool) { m_speed = speed; }
void CJNBaseSpeedPanel::onSpinboxTimeValueChange(double) {}
void CJNBaseSpeedPanel::onSpinBoxMultipleValueChange(double) {}
void CJNBaseSpeedPanel::onSliderMultipleValueChange(int) {}
void CJNBaseSpeedPanel::onbtnParaphonialicked() {}
bool CJNBaseSpeedPanel::eventFilter(QObject* watched, QEvent* event) { return QFrame::eventFilter(watched, event); }

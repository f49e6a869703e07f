#include "app/panels/jn_adjust_edit_panel.h"

namespace Ui {
class CJNAdjustEditPanel
{
};
} // namespace Ui

CJNAdjustEditPanel::CJNAdjustEditPanel(QWidget* parent) : QFrame(parent) {}
CJNAdjustEditPanel::~CJNAdjustEditPanel() = default;
void CJNAdjustEditPanel::initPanel() {}
void CJNAdjustEditPanel::setFilters(const QVector<CJNFilter*>&, bool timelineMode) { m_timelineMode = timelineMode; }
CJNFilter* CJNAdjustEditPanel::ownerOf(const QString&) const { return nullptr; }
CJNDoubleSlider* CJNAdjustEditPanel::sliderOf(const QString&) const { return nullptr; }
void CJNAdjustEditPanel::on_slideValudeChange(double) {}
void CJNAdjustEditPanel::on_btnResetClicked() {}
void CJNAdjustEditPanel::on_btnApplyAllClicked() {}
void CJNAdjustEditPanel::on_slidermouseRelease() {}

#include "app/panels/jn_audio_edit_panel.h"

#include "app/model/jn_clip.h"

namespace Ui {
class CJNAudioEditPanel
{
};
} // namespace Ui

CJNAudioEditPanel::CJNAudioEditPanel(QWidget* parent) : QFrame(parent) {}
CJNAudioEditPanel::~CJNAudioEditPanel() = default;
void CJNAudioEditPanel::initPanel() {}
void CJNAudioEditPanel::setClip(CJNClip* clip) { m_clip = clip; }
void CJNAudioEditPanel::onGroupBtnClicked(QAbstractButton*) {}
void CJNAudioEditPanel::onAudioFxitemClicked() {}
void CJNAudioEditPanel::onAudioFadeValueChanged(double) {}
void CJNAudioEditPanel::onbtnResetClicked() {}
void CJNAudioEditPanel::onbtnApplyClicked() {}
void CJNAudioEditPanel::onbtnParaphonialicked() {}
void CJNAudioEditPanel::onSliderVolumValueChanged(int) {}
void CJNAudioEditPanel::onSpinboxVolumValueChanged(int) {}
void CJNAudioEditPanel::onSpinboxTimeValueChange(double) {}
void CJNAudioEditPanel::onSpinBoxMultipleValueChange(double) {}
void CJNAudioEditPanel::onSliderMultipleValueChange(int) {}
void CJNAudioEditPanel::onSliderMouseRelease() {}
bool CJNAudioEditPanel::eventFilter(QObject* watched, QEvent* event) { return QFrame::eventFilter(watched, event); }
void CJNAudioEditPanel::hideEvent(QHideEvent* event) { QFrame::hideEvent(event); }
void CJNAudioEditPanel::applyVoiceItem(CJNIconItem*, bool) {}
void CJNAudioEditPanel::applySpeed(double) {}

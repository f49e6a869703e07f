#include "app/panels/jn_clip_edit_panel.h"

struct SJNClipEditPanelForm
{
};

CJNClipEditPanel::CJNClipEditPanel(QWidget* parent) : CJNBasePanel(parent) {}

CJNClipEditPanel::~CJNClipEditPanel() = default;

void CJNClipEditPanel::initPanel() {}

void CJNClipEditPanel::setClip(CJNClip*) {}

void CJNClipEditPanel::setAdjustFilters(QVector<CJNFilter*>, bool) {}

void CJNClipEditPanel::clearClip() {}

void CJNClipEditPanel::hideEvent(QHideEvent*) {}

bool CJNClipEditPanel::eventFilter(QObject*, QEvent*)
{
    return false;
}

CJNAdjustEditPanel* CJNClipEditPanel::adjustPanel() const
{
    return nullptr;
}

CJNAudioEditPanel* CJNClipEditPanel::audioPanel() const
{
    return nullptr;
}

CJNSpeedEditPanel* CJNClipEditPanel::speedPanel() const
{
    return nullptr;
}

void CJNClipEditPanel::changeRotationByPlayPanel(int) {}

void CJNClipEditPanel::changeTranslationByPlayPanel(CNvPointF) {}

void CJNClipEditPanel::changeScaleByPlayPanel(double, double) {}

void CJNClipEditPanel::on_frameBtnClicked(QAbstractButton*) {}

void CJNClipEditPanel::on_animationBtnClicked(QAbstractButton*) {}

void CJNClipEditPanel::onClipApplyAnimation(SJNAssetItemInfo) {}

void CJNClipEditPanel::onSliderAnimationTime(double) {}

void CJNClipEditPanel::on_slideBaseValudeChange(double) {}

void CJNClipEditPanel::on_spinBoxValudeChange(double) {}

void CJNClipEditPanel::onBkBlurChanged(QListWidgetItem*) {}

void CJNClipEditPanel::onBkColorChanged(QListWidgetItem*) {}

void CJNClipEditPanel::onBkStyleChanged(QListWidgetItem*) {}

void CJNClipEditPanel::on_clipBaseSavecurrentOperator() {}

void CJNClipEditPanel::on_comboBox_backgroundType_currentIndexChanged(int) {}

void CJNClipEditPanel::onclipBaseResetClicked() {}

void CJNClipEditPanel::onclipBaseApplyalllicked() {}

void CJNClipEditPanel::on_btnFilterDelete_clicked() {}

void CJNClipEditPanel::on_btnEffectDelete_clicked() {}

void CJNClipEditPanel::on_btn_applyall_bk_clicked() {}

QToolButton* CJNClipEditPanel::createTabButton(const QString&, const QString&)
{
    return nullptr;
}

void CJNClipEditPanel::initAnimationLists() {}

void CJNClipEditPanel::initBaseControls() {}

void CJNClipEditPanel::initBackgroundLists() {}

void CJNClipEditPanel::setupIconGrid(QListWidget*) {}

void CJNClipEditPanel::updateAudioPage() {}

void CJNClipEditPanel::updateSpeedPage() {}

void CJNClipEditPanel::updateAdjustPage() {}

void CJNClipEditPanel::updateAnimationPage() {}

void CJNClipEditPanel::updateBasePage() {}

void CJNClipEditPanel::updateFilterRows() {}

void CJNClipEditPanel::updateBackgroundPage() {}

int CJNClipEditPanel::backgroundIndexOfClip(CJNFilter*) const
{
    return 0;
}

void CJNClipEditPanel::fillBlurTiles() {}

void CJNClipEditPanel::fillColorTiles() {}

void CJNClipEditPanel::fillPictureTiles() {}

void CJNClipEditPanel::connectBaseHandlers(bool) {}

CJNVideoClip* CJNClipEditPanel::boundVideoClip() const
{
    return nullptr;
}

CJNFilter* CJNClipEditPanel::positionerOf(CJNVideoClip*) const
{
    return nullptr;
}

QToolButton* CJNClipEditPanel::tabButton(int) const
{
    return nullptr;
}

void CJNClipEditPanel::on_btnClicked(QAbstractButton*) {}

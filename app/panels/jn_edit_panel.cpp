#include "app/panels/jn_edit_panel.h"

#include <QStackedLayout>

bool JNReadEditBlock(CJNClipWidget*, SJNEditBlock*)
{
    return false;
}

CJNEditPanel::CJNEditPanel(QWidget* parent) : QWidget(parent) {}

CJNEditPanel::~CJNEditPanel() = default;

void CJNEditPanel::resetPages() {}

void CJNEditPanel::updateBlock(const SJNEditBlock&) {}

void CJNEditPanel::onBlockClicked(const SJNEditBlock*) {}

void CJNEditPanel::onTimelineBlockRefresh(CJNTimeline*, const SJNEditBlock*) {}

void CJNEditPanel::on_editVideoAudioClipClicked(CJNClip*) {}

void CJNEditPanel::on_editTransition(CJNVideoTransition*, QString, int64_t) {}

void CJNEditPanel::on_editFilter(CJNFilter*, QString) {}

void CJNEditPanel::on_editCaption(CJNTrackCaption*) {}

void CJNEditPanel::on_editCompoundCaption(CJNTrackCompoundCaption*) {}

void CJNEditPanel::on_editAdjust(QVector<CJNFilter*>) {}

void CJNEditPanel::on_editSticker(CJNTrackSticker*) {}

void CJNEditPanel::onSeekTimeByOut(int64_t) {}

void CJNEditPanel::onAddClipToTimeLineFinish(CJNClipWidget*) {}

void CJNEditPanel::onClipClicked(CJNClipWidget*) {}

void CJNEditPanel::onTimelineTrackRefresh(CJNTimeline*, CJNClipWidget*) {}

void CJNEditPanel::onGraphisRectRotateChangebyPlayPanel(int, RECTTYPE) {}

void CJNEditPanel::onGraphisRectTranslationChangebyPlayPanel(CNvPointF, RECTTYPE) {}

void CJNEditPanel::onGraphisRectScaleChangebyPlayPanel(float, float, RECTTYPE) {}

void CJNEditPanel::onCompoundCaptionTextRectClicked(int) {}

void CJNEditPanel::onClickItemByPanel(const SJNAssetItemInfo*) {}

bool CJNEditPanel::captionEditHasFous()
{
    return false;
}

void CJNEditPanel::updateClip(CJNClipWidget*) {}

void CJNEditPanel::updateTimeline() {}

void CJNEditPanel::updateTimelineseek(QObject*, ANIMATIONTYPE) {}

void CJNEditPanel::onCaptionChange(CJNTrackCaption*, EDITOPERATION) {}

void CJNEditPanel::onStickerChange(CJNTrackSticker*, EDITOPERATION) {}

void CJNEditPanel::onCompoundCaptionChange(CJNTrackCompoundCaption*, EDITOPERATION) {}

void CJNEditPanel::onClipBoundChange(CJNVideoClip*, EDITOPERATION) {}

void CJNEditPanel::onSpeedChange() {}

void CJNEditPanel::onSaveCurrentOperator(QString) {}

void CJNEditPanel::onAdjustApplyAll(QVector<CJNFilter*>) {}

void CJNEditPanel::onAudioApplyAllClip(CJNClip*) {}

void CJNEditPanel::onTransitionApplyAll(uint) {}

void CJNEditPanel::onClipBaseApplyall(CJNClip*) {}

void CJNEditPanel::makeCurrent(QWidget*) {}

void CJNEditPanel::prepareClipPage() {}

void CJNEditPanel::connectPages() {}

void CJNEditPanel::on_updateVoiceIdentifiedCaptions(std::vector<QPointer<CJNTrackCaption>>) {}

QWidget* CJNEditPanel::currentPage() const
{
    return nullptr;
}

#include "app/preview/jn_player_panel.h"

#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/preview/jn_graphics_rect_item.h"
#include "app/preview/jn_graphics_scene.h"
#include "app/shell/widgets/common/jn_custome_combo_box.h"
#include "app/shell/widgets/common/jn_prograss_slider.h"
#include "engine/streaming/nv_live_window_widget.h"

#include <QGraphicsView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CJNPlayerPanel::CJNPlayerPanel(QWidget* parent) : CJNBasePanel(parent)
{
    m_engineManager = CJNEngineManager::getInstance();
}

CJNPlayerPanel::~CJNPlayerPanel() = default;

void CJNPlayerPanel::loadPreviewAsset(const SJNAssetItemInfo&) {}
void CJNPlayerPanel::onPlaybackPosition(int64_t) {}
void CJNPlayerPanel::onPlaybackStopped() {}
void CJNPlayerPanel::onPlaybackEnd() {}
void CJNPlayerPanel::setPlayEnabled(bool) {}
void CJNPlayerPanel::setTitle(const QString&) {}
void CJNPlayerPanel::syncRatioBox() {}
void CJNPlayerPanel::detachLiveWindow() {}
void CJNPlayerPanel::setFullScreenFlag(bool fullScreen)
{
    m_fullScreen = fullScreen;
}
void CJNPlayerPanel::prepareFullScreen() {}
void CJNPlayerPanel::showFullScreenLayout() {}

CJNTimeline* CJNPlayerPanel::timeline() const
{
    return m_timeline.data();
}

void CJNPlayerPanel::setSelectedBlockSource(IJNSelectedBlockSource* source)
{
    m_selection = source;
}

CJNGraphicsRectItem* CJNPlayerPanel::createFrame(QObject*, const SJNFrameKey&)
{
    return nullptr;
}
void CJNPlayerPanel::removeFrame() {}
void CJNPlayerPanel::frameSelectedBlock() {}
void CJNPlayerPanel::updateFrameGeometry() {}
SJNFramedObject CJNPlayerPanel::findFramedObject(CJNTimeline* timeline, int trackIndex, int clipIndex, int64_t position)
{
    return JNFindFramedObject(timeline, trackIndex, clipIndex, position);
}
QRectF CJNPlayerPanel::frameRectFromVertices(const QVector<QPointF>& vertices)
{
    return JNFrameRectFromVertices(m_liveWindow, vertices);
}
QVector<QPointF> CJNPlayerPanel::clipFrameVertices(CJNVideoClip* clip, CJNTimeline* timeline)
{
    return JNClipFrameVertices(clip, timeline);
}
QSize CJNPlayerPanel::fittedMediaSize(CJNTimeline* timeline, const QString& mediaPath)
{
    return JNFittedMediaSize(timeline, mediaPath);
}
void CJNPlayerPanel::updateTextItemOutlines(CJNGraphicsRectItem*) {}
void CJNPlayerPanel::layoutLiveWindow(int) {}
QSize CJNPlayerPanel::ratioCanvasSize(int)
{
    return QSize(0, 0);
}
QSize CJNPlayerPanel::firstClipCanvasSize()
{
    return QSize(-1, -1);
}

void CJNPlayerPanel::on_fullScreenClicked()
{
    emit signalFullscreenClicked();
}
void CJNPlayerPanel::on_btnClicked() {}
void CJNPlayerPanel::on_pause()
{
    m_sliderHeld = true;
}
void CJNPlayerPanel::on_prograssValueChanged(int64_t) {}
void CJNPlayerPanel::on_ratioBoxChange(const QString&) {}
void CJNPlayerPanel::setCurrentTimeline(CJNTimeline*, int64_t) {}
void CJNPlayerPanel::onTimelineSeekChange(int64_t) {}
void CJNPlayerPanel::onPreviewLineSeekChange(int64_t, int64_t) {}
void CJNPlayerPanel::onClipClickedbyTimeline(CJNClipWidget*) {}
void CJNPlayerPanel::onAddClipToTimeLineFinish(CJNClipWidget*) {}
void CJNPlayerPanel::onCaptionBoundChangebyEditPanel(CJNTrackCaption*, EDITOPERATION) {}
void CJNPlayerPanel::onStickerBoundChangebyEditPanel(CJNTrackSticker*, EDITOPERATION) {}
void CJNPlayerPanel::onClipBoundChangebyEditPanel(CJNVideoClip*, EDITOPERATION) {}
void CJNPlayerPanel::onCompoundCaptionBoundChangebyEditPanel(CJNTrackCompoundCaption*, EDITOPERATION) {}
void CJNPlayerPanel::onTimelineTrackRefresh(CJNTimeline*, CJNClipWidget*) {}
void CJNPlayerPanel::onNeedleMouseisPressedbyTimeline(bool) {}
void CJNPlayerPanel::onChoseComboBoxItem(const QString&) {}
void CJNPlayerPanel::onPreviewLineVisibleChanged(bool) {}
void CJNPlayerPanel::onGraphisRectRotateChange(int angle, RECTTYPE type)
{
    emit signalGraphisRectRotateChange(angle, type);
}
void CJNPlayerPanel::onGraphisRectTranslationChange(QPointF, RECTTYPE) {}
void CJNPlayerPanel::onGraphisRectScaleChange(float sx, float sy, RECTTYPE type)
{
    emit signalGraphisRectScaleChange(sx, sy, type);
}
void CJNPlayerPanel::onSaveCurrentOperator() {}

void CJNPlayerPanel::keyPressEvent(QKeyEvent*) {}
void CJNPlayerPanel::resizeEvent(QResizeEvent*) {}
void CJNPlayerPanel::dragEnterEvent(QDragEnterEvent*) {}
void CJNPlayerPanel::dragMoveEvent(QDragMoveEvent*) {}
void CJNPlayerPanel::dropEvent(QDropEvent*) {}
void CJNPlayerPanel::paintEvent(QPaintEvent*) {}
void CJNPlayerPanel::closeEvent(QCloseEvent*) {}

void CJNPlayerPanel::buildForm() {}
void CJNPlayerPanel::buildControlBar() {}
void CJNPlayerPanel::buildFullScreenBar() {}
void CJNPlayerPanel::buildGraphicsView() {}
void CJNPlayerPanel::showTimes(int64_t) {}
void CJNPlayerPanel::showCurrentTime(int64_t) {}
void CJNPlayerPanel::setPlayState(bool playing)
{
    m_playing = playing;
}
bool CJNPlayerPanel::selectedBlock(SJNSelectedBlock* block) const
{
    return m_selection && m_selection->selectedBlock(block);
}
int CJNPlayerPanel::currentRatioCode() const
{
    return 0;
}

#include "app/timeline/jn_timeline_widget.h"

#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/timeline/jn_timeline_needle.h"
#include "app/timeline/jn_timeline_preview_line.h"
#include "app/timeline/jn_timeline_ruler.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTimerEvent>
#include <QWheelEvent>

const QVector<int>& CJNTimeLineWidget::unitFramesList()
{
    static const QVector<int> units{0,    216000, 108000, 54000, 36000, 18000, 9000, 3600, 1800, 900,
                                    600,  300,    150,    60,    30,    15,    10,   5,    2};
    return units;
}

CJNTimeLineWidget::CJNTimeLineWidget(QWidget* parent, IJNTimelineWidgetHost* mainWindow)
    : QFrame(parent), m_tickUnits(unitFramesList()), m_mainWindow(mainWindow)
{
    m_engineManager = CJNEngineManager::getInstance();
}

CJNTimeLineWidget::~CJNTimeLineWidget() = default;

CJNTrackListWidget* CJNTimeLineWidget::trackListWidget() const
{
    return m_listWidget;
}

void CJNTimeLineWidget::initViewport() {}
void CJNTimeLineWidget::setTimeline(CJNTimeline* timeline)
{
    m_timeline = timeline;
}
void CJNTimeLineWidget::setTotalDuration(int64_t durationUs)
{
    Q_UNUSED(durationUs);
}
int64_t CJNTimeLineWidget::totalDuration() const
{
    return int64_t(m_rulerLength * 1000 / 3.5);
}
int CJNTimeLineWidget::zoomValue() const
{
    return 0;
}
void CJNTimeLineWidget::setSavedZoomValue(int64_t value)
{
    m_savedZoomValue = value;
}
int CJNTimeLineWidget::scrollValue() const
{
    return 0;
}
void CJNTimeLineWidget::setScrollValue(int) {}
void CJNTimeLineWidget::zoomToFit() {}
int64_t CJNTimeLineWidget::setTotalDurationMs(const int64_t& durationMs)
{
    m_rulerLength = int64_t(durationMs * 3.5);
    return m_rulerLength;
}
void CJNTimeLineWidget::setZoomAnchor(int x)
{
    m_zoomAnchored = true;
    m_zoomAnchorX = x;
}
int64_t CJNTimeLineWidget::needleTime() const
{
    return 0;
}
void CJNTimeLineWidget::setNeedleTime(int64_t) {}
void CJNTimeLineWidget::seekTo(const int64_t&) {}
void CJNTimeLineWidget::stepFrame(bool) {}
void CJNTimeLineWidget::seekToNeighbourEdge(bool) {}
void CJNTimeLineWidget::keepNeedleVisible() {}
void CJNTimeLineWidget::updateEditButtons() {}
QAction* CJNTimeLineWidget::findMenuAction(const QString&) const
{
    return nullptr;
}
void CJNTimeLineWidget::copySelectedClip() {}
void CJNTimeLineWidget::cutSelectedClip() {}
void CJNTimeLineWidget::rememberPastePosition() {}
void CJNTimeLineWidget::pasteClipAtMark(int) {}
void CJNTimeLineWidget::pasteClip(int64_t, int) {}
void CJNTimeLineWidget::splitAtNeedle(bool) {}
void CJNTimeLineWidget::trimSelectedAtNeedle(bool) {}
void CJNTimeLineWidget::reloadAsset(const SJNAssetItemInfo*, QString) {}

void CJNTimeLineWidget::onSeekTimeByOut(int64_t) {}
void CJNTimeLineWidget::onClickedClipByout(int, int) {}
void CJNTimeLineWidget::onSpeedChanged() {}
void CJNTimeLineWidget::onRulerSliderValueChanged(int) {}
void CJNTimeLineWidget::OnNeedlePosChanged(int) {}
void CJNTimeLineWidget::on_scrollBar_valueChanged(int) {}
void CJNTimeLineWidget::onChangeTotalDuration(int64_t) {}
void CJNTimeLineWidget::onUpdateTotalDuration() {}
void CJNTimeLineWidget::onClipAddCancel(JNItemType) {}
void CJNTimeLineWidget::onChangeNeedlePos(int) {}
void CJNTimeLineWidget::onCursorComboBoxIndexChanged(int) {}
void CJNTimeLineWidget::onClipClicked(CJNClipWidget*) {}
void CJNTimeLineWidget::onUpdateTrack() {}
void CJNTimeLineWidget::onSeekClipTriming(int64_t) {}
void CJNTimeLineWidget::onCurEditClipChanged() {}
void CJNTimeLineWidget::onRightButtonClicked(QPoint) {}
void CJNTimeLineWidget::onBtnTriggered() {}
void CJNTimeLineWidget::onAddFilterOnClip() {}
void CJNTimeLineWidget::onSaveOpration() {}
void CJNTimeLineWidget::addItem(const SJNAssetItemInfo*) {}
void CJNTimeLineWidget::on_bigSlider_clicked() {}
void CJNTimeLineWidget::on_smallSlider_clicked() {}
void CJNTimeLineWidget::onNeedleMoveStop() {}
void CJNTimeLineWidget::onIdentifyCaption(bool) {}
void CJNTimeLineWidget::onidentifyAudioFinish(bool) {}
void CJNTimeLineWidget::onCancelIdentifyCaption() {}
void CJNTimeLineWidget::onModifyIdentifyCaption(CJNClipWidget*) {}
void CJNTimeLineWidget::onTransitionParamChanged() {}
void CJNTimeLineWidget::onTransitionApplyAll() {}
void CJNTimeLineWidget::onEditApplyAll() {}
void CJNTimeLineWidget::onCaptionBoundChangebyEditPanel(CJNTrackCaption*, int) {}
void CJNTimeLineWidget::onSignalAudioChange() {}
void CJNTimeLineWidget::on_btn_splite_clicked() {}
void CJNTimeLineWidget::on_btn_del_clicked() {}
void CJNTimeLineWidget::on_btn_copy_clicked() {}
void CJNTimeLineWidget::on_btn_freeze_clicked() {}
void CJNTimeLineWidget::on_btn_mirror_clicked() {}
void CJNTimeLineWidget::on_btn_upend_clicked() {}
void CJNTimeLineWidget::on_btn_rotate_clicked() {}
void CJNTimeLineWidget::on_btn_undo_clicked() {}
void CJNTimeLineWidget::on_btn_redo_clicked() {}
void CJNTimeLineWidget::on_btn_trim_clicked() {}
void CJNTimeLineWidget::onShowPreviewLineAndSeekCurTime(int) {}
void CJNTimeLineWidget::onHidePreviewLineAndSeekOldTime() {}
void CJNTimeLineWidget::onClipMoving(QPoint) {}
void CJNTimeLineWidget::onClipMovingStop() {}
void CJNTimeLineWidget::on_comboBox_cursor_currentIndexChanged(int) {}
void CJNTimeLineWidget::on_btn_hoverLineSwitch_clicked() {}
void CJNTimeLineWidget::on_btn_magnetSwitch_clicked() {}

bool CJNTimeLineWidget::event(QEvent* event)
{
    return QWidget::event(event);
}
bool CJNTimeLineWidget::eventFilter(QObject* watched, QEvent* event)
{
    return QFrame::eventFilter(watched, event);
}
void CJNTimeLineWidget::wheelEvent(QWheelEvent*) {}
void CJNTimeLineWidget::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
}
void CJNTimeLineWidget::timerEvent(QTimerEvent* event)
{
    QFrame::timerEvent(event);
}

void CJNTimeLineWidget::buildForm() {}
void CJNTimeLineWidget::buildMenus() {}
void CJNTimeLineWidget::connectTrackList() {}
void CJNTimeLineWidget::updateZoomRange() {}
void CJNTimeLineWidget::chooseTickUnit(double) {}
void CJNTimeLineWidget::autoScrollAtEdge(int, int) {}
void CJNTimeLineWidget::stopAutoScroll() {}
int64_t CJNTimeLineWidget::mainDurationMs() const
{
    return 0;
}
int64_t CJNTimeLineWidget::frameAtViewX(int) const
{
    return 0;
}
void CJNTimeLineWidget::placeNeedle() {}
bool CJNTimeLineWidget::hoverPreviewOn() const
{
    return false;
}
bool CJNTimeLineWidget::hostIsPlaying() const
{
    return m_mainWindow && m_mainWindow->isPlaying();
}
void CJNTimeLineWidget::setScrollMaximumFromScale() {}
CJNTimeline* CJNTimeLineWidget::timeline() const
{
    return m_timeline.data();
}
void CJNTimeLineWidget::onAddedClip(CJNTrackWidget*, CJNClipWidget*, AddedClipInfo) {}
void CJNTimeLineWidget::keepRulerLengthSane() {}
int64_t CJNTimeLineWidget::mainDurationUs() const
{
    return 0;
}
void CJNTimeLineWidget::releaseNeedleForMouse() {}

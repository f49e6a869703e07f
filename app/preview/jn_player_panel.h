#pragma once
// CJNPlayerPanel: the preview monitor of the main edit window. It holds the engine's live window
// (which draws the timeline connected to it) under a transparent graphics view carrying the frame of
// the selected object, a title bar, a control bar (time labels, play, aspect ratio, full screen) and
// a floating full-screen bar with a progress slider. It starts and stops playback through the engine
// manager, shows the position, resizes the timeline for the chosen aspect ratio and previews browser
// items; a second, frameless instance is the full-screen monitor.
//
// The panel never calls the timeline editor or the edit panels: the window that joins them connects
// signals to slots, forwards the engine's notices and hands in the reader of the editor's selection.
// GUI thread only.

#include "app/model/jn_asset_item_info.h"
#include "app/preview/jn_preview_types.h"
#include "app/widgets/common/jn_base_panel.h"

#include <QMap>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QVector>

#include <cstdint>

class CJNClipWidget;
class CJNCustomeComboBox;
class CJNEngineManager;
class CJNGraphicsRectItem;
class CJNGraphicsScene;
class CJNPrograssSlider;
class CJNTimeline;
class CJNTrackCaption;
class CJNTrackCompoundCaption;
class CJNTrackSticker;
class CJNVideoClip;
class CNvLiveWindowWidget;
class QGraphicsView;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

class CJNPlayerPanel : public CJNBasePanel
{
    Q_OBJECT
public:
    explicit CJNPlayerPanel(QWidget* parent = nullptr);
    ~CJNPlayerPanel() override;

    // --- Called by the main edit window -------------------------------------------------------
    void loadPreviewAsset(const SJNAssetItemInfo& info);
    // The engine's notices for this panel's timeline (t in µs).
    void onPlaybackPosition(int64_t t);
    void onPlaybackStopped();
    void onPlaybackEnd();
    void setPlayEnabled(bool enabled);
    void setTitle(const QString& title);
    void syncRatioBox();
    void detachLiveWindow();
    void setFullScreenFlag(bool fullScreen);
    void prepareFullScreen();
    void showFullScreenLayout();

    // What the main edit window reads when it switches between the normal and full-screen panel.
    bool isPlaying() const { return m_playing; }
    int64_t resumePosition() const { return m_resumePosition; }
    CJNTimeline* timeline() const;
    int64_t duration() const { return m_duration; }
    bool isFullScreen() const { return m_fullScreen; }
    bool isSliderHeld() const { return m_sliderHeld; }

    // The reader of the timeline editor's selection (not owned; null: the editor's own state).
    void setSelectedBlockSource(IJNSelectedBlockSource* source);
    IJNSelectedBlockSource* selectedBlockSource() const { return m_selection; }

    // --- The on-canvas frame -------------------------------------------------------------------
    CJNGraphicsRectItem* createFrame(QObject* object, const SJNFrameKey& key);
    void removeFrame();
    void frameSelectedBlock();
    void updateFrameGeometry();
    SJNFramedObject findFramedObject(CJNTimeline* timeline, int trackIndex, int clipIndex, int64_t position);
    QRectF frameRectFromVertices(const QVector<QPointF>& vertices);
    QVector<QPointF> clipFrameVertices(CJNVideoClip* clip, CJNTimeline* timeline);
    QSize fittedMediaSize(CJNTimeline* timeline, const QString& mediaPath);
    void updateTextItemOutlines(CJNGraphicsRectItem* frame);
    CJNGraphicsRectItem* currentFrame() const { return m_frame; }

    // --- Layout and the aspect ratio ----------------------------------------------------------
    // Places the preview widget for a ratio code (0 original ... 5 9:16) in the area above the bars.
    void layoutLiveWindow(int code);
    // The canvas size of a ratio code; code 0 gives firstClipCanvasSize, others 0 × 0.
    QSize ratioCanvasSize(int code);
    // The canvas size "original" takes from the main track's first clip; invalid (−1 × −1) when
    // there is none or its file is unusable.
    QSize firstClipCanvasSize();

    // --- Parts, for the window's wiring and for tests ------------------------------------------
    CNvLiveWindowWidget* liveWindow() const { return m_liveWindow; }
    QGraphicsView* graphicsView() const { return m_view; }
    CJNGraphicsScene* graphicsScene() const { return m_scene; }
    QPushButton* playButton() const { return btnPlay; }
    QPushButton* fullScreenButton() const { return btnFullScreen; }
    QPushButton* normalSizeButton() const { return m_btnNormal; }
    QPushButton* fullScreenPlayButton() const { return m_btnFsPlay; }
    CJNCustomeComboBox* ratioComboBox() const { return comboBoxRatio; }
    CJNPrograssSlider* progressSlider() const { return m_slider; }
    QLabel* titleLabel() const { return m_titleLabel; }
    QLabel* currentTimeLabel() const { return m_curTimeLabel; }
    QLabel* durationLabel() const { return m_durationLabel; }
    QLabel* fullScreenCurrentTimeLabel() const { return m_fsCurTimeLabel; }
    QLabel* fullScreenDurationLabel() const { return m_fsDurationLabel; }
    QWidget* fullScreenBar() const { return m_fsBar; }

signals:
    void signalGraphisRectRotateChange(int angle, RECTTYPE type);
    void signalGraphisRectTranslationChange(CNvPointF offset, RECTTYPE type);
    void signalGraphisRectScaleChange(float sx, float sy, RECTTYPE type);
    void signalGraphisRectClick(int trackIndex, int clipIndex);
    void signalCompoundCaptionTextRectClicked(int index);
    void signalFullscreenClicked();
    void signalPlayNormal();
    void hidePreviewLineAndSeekOldTime();
    void signalAddItem(const SJNAssetItemInfo* item);

public slots:
    void on_fullScreenClicked();
    void on_btnClicked();
    void on_pause();
    void on_prograssValueChanged(int64_t t);
    void on_ratioBoxChange(const QString& text);
    void setCurrentTimeline(CJNTimeline* timeline, int64_t t);
    void onTimelineSeekChange(int64_t t);
    void onPreviewLineSeekChange(int64_t t, int64_t needle);
    void onClipClickedbyTimeline(CJNClipWidget* block);
    void onAddClipToTimeLineFinish(CJNClipWidget* block);
    void onCaptionBoundChangebyEditPanel(CJNTrackCaption* caption, EDITOPERATION op);
    void onStickerBoundChangebyEditPanel(CJNTrackSticker* sticker, EDITOPERATION op);
    void onClipBoundChangebyEditPanel(CJNVideoClip* clip, EDITOPERATION op);
    void onCompoundCaptionBoundChangebyEditPanel(CJNTrackCompoundCaption* caption, EDITOPERATION op);
    void onTimelineTrackRefresh(CJNTimeline* timeline, CJNClipWidget* block);
    void onNeedleMouseisPressedbyTimeline(bool pressed);
    void onChoseComboBoxItem(const QString& text);
    void onPreviewLineVisibleChanged(bool visible);
    void onGraphisRectRotateChange(int angle, RECTTYPE type);
    void onGraphisRectTranslationChange(QPointF scenePos, RECTTYPE type);
    void onGraphisRectScaleChange(float sx, float sy, RECTTYPE type);
    void onSaveCurrentOperator();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Where play starts: one picture after the paused time when the preview shows that picture
    // already (and the next picture is before the end), else the paused time.
    int64_t playStart(int64_t end) const;
    void buildForm();
    void buildControlBar();
    void buildFullScreenBar();
    void buildGraphicsView();
    void showTimes(int64_t t);
    void showCurrentTime(int64_t t);
    void setPlayState(bool playing);
    bool selectedBlock(SJNSelectedBlock* block) const;
    int currentRatioCode() const;

    // Members in the order the panel declares them.
    QPushButton* btnFullScreen = nullptr;
    QPushButton* m_btnNormal = nullptr;
    QPushButton* btnPlay = nullptr;
    QPushButton* m_btnFsPlay = nullptr;
    QLabel* m_titleLabel = nullptr;
    QLabel* m_curTimeLabel = nullptr;
    QLabel* m_durationLabel = nullptr;
    CJNCustomeComboBox* comboBoxRatio = nullptr;
    QWidget* m_fsBar = nullptr;
    QLabel* m_fsCurTimeLabel = nullptr;
    QLabel* m_fsDurationLabel = nullptr;
    CJNPrograssSlider* m_slider = nullptr;
    bool m_fullScreen = false;
    // The bars are hidden for the full-screen monitor (prepareFullScreen ran).
    bool m_fullScreenLayout = false;
    bool m_playing = false;
    bool m_sliderHeld = false;
    // A release of the progress slider is being handled: its value signal is the play action.
    bool m_sliderReleasing = false;
    int64_t m_resumePosition = 0;
    int64_t m_duration = 0;
    CJNEngineManager* m_engineManager = nullptr;
    QPointer<CJNTimeline> m_timeline;
    QGraphicsView* m_view = nullptr;
    CJNGraphicsScene* m_scene = nullptr;
    CJNGraphicsRectItem* m_frame = nullptr;

    // The form's widgets.
    QVBoxLayout* m_verticalLayout = nullptr;
    QWidget* m_titleBar = nullptr;
    QWidget* m_container = nullptr;
    QVBoxLayout* m_playerLayout = nullptr;
    QWidget* m_liveHolder = nullptr;
    CNvLiveWindowWidget* m_liveWindow = nullptr;
    QWidget* m_controlBar = nullptr;

    IJNSelectedBlockSource* m_selection = nullptr;
};

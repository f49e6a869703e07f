#pragma once
// CJNTimeLineWidget: the timeline editor's frame in the main edit window. It holds the toolbar (undo
// and redo, the edit commands, the cursor mode, the magnet and preview-line switches, the zoom
// controls), the time ruler, the track list, the needle, the hover preview line and the horizontal
// scroll bar; it owns the editor's zoom and horizontal scroll, keeps the edited timeline and the
// needle's frame, and turns needle, ruler, key and hover requests into engine seeks.
//
// Zoom: the zoom slider's value is a scale in millionths of a pixel per millisecond on a
// fourth-power curve between the scale at which the whole editable length fits the view and about
// 1.8 pixels per millisecond; the time/pixel model takes the nearest scale at which one labelled
// tick spans 80..239 whole pixels.
//
// GUI thread only.

#include "app/model/jn_track_caption.h"
#include "app/widgets/common/jn_item_type.h"
#include "engine/foundation/nv_rational.h"
#include "app/timeline/jn_timeline_types.h"
#include "app/timeline/jn_timeline_widget_host.h"

#include <QFrame>
#include <QList>
#include <QMap>
#include <QUuid>
#include <QPoint>
#include <QPointer>
#include <QSharedPointer>
#include <QStringList>
#include <QVector>

#include <atomic>

#include <cstdint>

class CJNClip;
class CJNClipWidget;
class CJNEngineManager;
class CJNTimeLineRuler;
class CJNTimeline;
class CJNTimelineNeedle;
class CJNTimelinePreviewLine;
class CJNTrackListWidget;
class CJNTrackWidget;
class CJNVoiceIdentifyHelper;
class CJNWaitingDialog;
class CNvStreamingContext;
class QAction;
class QComboBox;
class QFrame;
class QGridLayout;
class QMenu;
class QPushButton;
class QScrollBar;
class QSlider;
struct SJNAssetItemInfo;

// The one operation of the track-adding callback: sets the editable length from a duration in ms.
class IJNAddTrackCallback
{
public:
    virtual ~IJNAddTrackCallback() = default;
    virtual int64_t setTotalDurationMs(const int64_t& durationMs) = 0;
};

class CJNTimeLineWidget : public QFrame, public IJNAddTrackCallback
{
    Q_OBJECT
public:
    // The tick units in frames, widest first; 0 is a placeholder the zoom rule skips.
    static const QVector<int>& unitFramesList();
    // The zoom slider's upper end: about 1.8 pixels per millisecond.
    static constexpr int kZoomSliderMax = 1799999;

    CJNTimeLineWidget(QWidget* parent, IJNTimelineWidgetHost* mainWindow);
    ~CJNTimeLineWidget() override;

    CJNTrackListWidget* trackListWidget() const;
    CJNTimeLineRuler* ruler() const { return m_ruler; }
    CJNTimelineNeedle* needle() const { return m_needle; }
    CJNTimelinePreviewLine* previewLine() const { return m_previewLine; }
    QSlider* zoomSlider() const { return m_rulerSlider; }
    QScrollBar* horizontalScrollBar() const { return m_scrollBar; }
    QWidget* toolBar() const { return m_toolBar; }

    // --- Construction, zoom and scroll -------------------------------------------------------
    // The delayed initialisation, once the window has its final size.
    void initViewport();
    void setTimeline(CJNTimeline* timeline);
    CJNTimeline* timeline() const;
    // The editable length from a timeline duration (µs); values that give no length keep the
    // current one.
    void setTotalDuration(int64_t durationUs);
    int64_t totalDuration() const;
    int64_t rulerLength() const { return m_rulerLength; }
    int viewportWidth() const { return m_viewportWidth; }
    int zoomValue() const;
    void setSavedZoomValue(int64_t value);
    int scrollValue() const;
    void setScrollValue(int value);
    void zoomToFit();
    int64_t setTotalDurationMs(const int64_t& durationMs) override;
    // The next zoom step keeps the time under x (this widget's coordinates) in place, when the
    // preview line is shown.
    void setZoomAnchor(int x);
    bool isZoomAnchored() const { return m_zoomAnchored; }
    // Zooms by a factor of the shown scale (1.25 is one step in, 1 / 1.25 one step out), as far as
    // the zoom range goes: each step is one a user sees.
    void zoomByFactor(double factor);
    static constexpr double kZoomStepFactor = 1.25;
    int autoScrollStep() const { return m_autoScrollStep; }
    bool isAutoScrolling() const { return m_autoScrollTimerId != -1; }

    // --- Needle and seeks ---------------------------------------------------------------------
    // The needle's time in µs.
    int64_t needleTime() const;
    // The needle's time in whole ms and its frame on the 30-per-second grid.
    int64_t needleTimeMs() const { return m_needleTimeMs; }
    int64_t needleFrame() const { return m_needleFrame; }
    // Moves the needle to the frame of ms without seeking (playback position notices).
    void setNeedleTime(int64_t ms);
    // Seeks the engine to the frame of t (µs) and moves the needle there.
    void seekTo(const int64_t& t);
    void stepFrame(bool forward);
    void seekToNeighbourEdge(bool forward);
    void keepNeedleVisible();
    // Keeps the hover preview off until the pointer moves from where it is now: a draft opened
    // under a resting pointer shows the needle's picture and time, not those under the pointer.
    void holdHoverPreviewUntilPointerMoves();
    bool isHoverPreviewHeld() const { return m_hoverPreviewHeld; }

    // --- Edit commands (filled by later work) -------------------------------------------------
    void updateEditButtons();
    // Why the freeze command refuses the selected block at the needle, in the user's words; empty
    // when it freezes there, or when no video block is selected.
    QString freezeRefusal() const;
    QAction* findMenuAction(const QString& text) const;
    void copySelectedClip();
    void cutSelectedClip();
    void rememberPastePosition();
    void pasteClipAtMark(int mode);
    void pasteClip(int64_t timeMs, int mode);
    void splitAtNeedle(bool keepSelection);
    void trimSelectedAtNeedle(bool left);
    void reloadAsset(const SJNAssetItemInfo* item, QString sourcePath);

    // --- Adding materials (jn_timeline_widget_materials.cpp) ----------------------------------
    // Adds a browser item at the needle; fromSelection (the audio separation of the selected
    // block) places it over the selected block instead.
    void addItemAt(const SJNAssetItemInfo* item, bool fromSelection);
    // The first media file of a timeline-less editor: the main timeline becomes the edited one and
    // its video size follows the file. False (logged) when the file cannot be read.
    bool prepareEmptyTimelineForMedia(const QString& path);
    // A main track with the file on it (trim 0..lengthUs) for a timeline without one; the new clip,
    // or null when the engine refused (nothing then stays behind).
    CJNClip* addMediaToEmptyTimeline(const QString& path, int64_t lengthUs);
    // The timeline's video size and frame rate from its first media file; false (logged) when it
    // cannot be read.
    bool applyFirstMediaVideoSize(CJNTimeline* timeline, const QString& path);
    // The video size the first media file gives (before the even/multiple-of-4 rounding);
    // false when the file cannot be read. An audio file answers true with w = h = 0. frameRate, when
    // given, gets a video's own rate when it is one a project is edited at (15 to 120 frames a
    // second), else 0/0: pictures, slide shows and time-lapses leave the timeline's rate alone.
    static bool firstMediaVideoSize(CNvStreamingContext* context, const QString& path, int* width, int* height,
                                    SNvRational* frameRate = nullptr);
    // The raw effects every new video clip starts with (nothing for other clips).
    static void addDefaultRawEffects(CJNClip* clip);

signals:
    void setCurrentTimeline(CJNTimeline* timeline, int64_t needleTimeUs);
    void timelineSeekChange(int64_t timeUs);
    void signalClipClicked(CJNClipWidget* block);
    void signalAddClipToTimeLineFinish(CJNClipWidget* block);
    void signalTimelineUpdate(CJNTimeline* timeline, CJNClipWidget* selected);
    void signalNeedleMouseisPressed(bool pressed, bool previewing);
    void signalNeedleMouseisPressed(bool pressed);
    void signalAssetRefCountChanged(QStringList paths, bool used);
    void showWindowCover(bool shown);
    void signalNoClipClickedForSeek(int64_t timeMs);
    void signalPreviewLineSeekCurTime(int64_t previewTimeUs, int64_t needleTimeUs);
    void previewLineVisibleChanged(bool visible);
    void signalVoiceIdentifyCaptionUpdated(QList<QPointer<CJNTrackCaption>> captions);

public slots:
    void onSeekTimeByOut(int64_t timeUs);
    void onClickedClipByout(int trackIndex, int clipIndex);
    void onSpeedChanged();
    void onRulerSliderValueChanged(int value);
    void OnNeedlePosChanged(int x);
    void on_scrollBar_valueChanged(int value);
    void onChangeTotalDuration(int64_t durationUs);
    void onUpdateTotalDuration();
    void onClipAddCancel(JNItemType type);
    void onAddedClip(CJNTrackWidget* row, CJNClipWidget* block, AddedClipInfo info);
    void onChangeNeedlePos(int globalX);
    void onCursorComboBoxIndexChanged(int index);
    void onClipClicked(CJNClipWidget* block);
    void onUpdateTrack();
    void onSeekClipTriming(int64_t timeMs);
    void onCurEditClipChanged();
    void onRightButtonClicked(QPoint point);
    void onBtnTriggered();
    void onAddFilterOnClip();
    void onSaveOpration();
    void addItem(const SJNAssetItemInfo* item);
    void on_bigSlider_clicked();
    void on_smallSlider_clicked();
    void onNeedleMoveStop();
    void onIdentifyCaption(bool clearExisting);
    void onidentifyAudioFinish(bool ok);
    void onCancelIdentifyCaption();
    void onModifyIdentifyCaption(CJNClipWidget* block);
    // Removes the caption tracks of earlier speech-caption requests.
    // Removes the tracks of recognised captions; true when there were any.
    bool clearIdentifiedCaptions();
    // The recognised captions of the timeline: those a recognition made, or those an opened draft
    // holds. A later recognition adds its own to them.
    const QList<QPointer<CJNTrackCaption>>& identifiedCaptions() const { return m_identifiedCaptions; }
    void setIdentifiedCaptions(const QList<QPointer<CJNTrackCaption>>& captions);
    void onTransitionParamChanged();
    void onTransitionApplyAll();
    void onEditApplyAll();
    // The operation is the edit panels' EDITOPERATION value (declared above this library).
    void onCaptionBoundChangebyEditPanel(CJNTrackCaption* caption, int operation);
    void onSignalAudioChange();
    void on_btn_splite_clicked();
    void on_btn_del_clicked();
    void on_btn_copy_clicked();
    void on_btn_freeze_clicked();
    void on_btn_mirror_clicked();
    void on_btn_upend_clicked();
    void on_btn_rotate_clicked();
    void on_btn_undo_clicked();
    void on_btn_redo_clicked();
    void on_btn_trim_clicked();
    void onShowPreviewLineAndSeekCurTime(int x);
    void onHidePreviewLineAndSeekOldTime();
    void onClipMoving(QPoint globalPos);
    void onClipMovingStop();
    void on_comboBox_cursor_currentIndexChanged(int index);
    void on_btn_hoverLineSwitch_clicked();
    void on_btn_magnetSwitch_clicked();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void buildForm();
    void buildMenus();
    void announceHistoryStep();
    void connectTrackList();
    void updateZoomRange();
    void keepRulerLengthSane();
    void chooseTickUnit(double scale);
    // Starts, redirects or stops the edge scroll for an x of this widget; edge is the width of the
    // band at each side of the view.
    void autoScrollAtEdge(int x, int edge);
    void stopAutoScroll();
    // The main timeline's duration in µs and ms (0 without one).
    int64_t mainDurationUs() const;
    int64_t mainDurationMs() const;
    void releaseNeedleForMouse();
    // The needle's frame of a widget x: the nearest frame to its time.
    int64_t frameAtViewX(int x) const;
    void placeNeedle();
    // The x of a frame in this widget.
    int frameViewX(int64_t frame) const;
    bool hoverPreviewOn() const;
    bool hostIsPlaying() const;
    void setScrollMaximumFromScale();
    // Edit commands (jn_timeline_widget_commands.cpp): the menus' "AVSplite", the sound of the
    // selected video block as an audio clip at its place.
    void separateAudio();
    // Runs a menu at a screen point from the event loop, after the event being handled.
    void runMenuLater(QMenu* menu, QPoint at);
    // Adding materials (jn_timeline_widget_materials.cpp).
    void finishAddItem();
    bool addMediaItemToMainTrack(const SJNAssetItemInfo* item);
    bool addTransitionAtNeedle(const SJNAssetItemInfo* item);
    bool addItemThroughPaste(const SJNAssetItemInfo* item, bool fromSelection);
    bool createDroppedItem(CJNTrackWidget* row, CJNClipWidget* block, const AddedClipInfo& info);
    // A media file to be added that the engine cannot read (any more) is refused before anything
    // changes: logged, and named to the user in a toast. False in that case.
    bool acceptReadableMedia(const QString& path);

    // Form.
    QGridLayout* m_gridLayout = nullptr;
    QWidget* m_toolBar = nullptr;
    QComboBox* m_comboBoxCursor = nullptr;
    QPushButton* m_btnUndo = nullptr;
    QPushButton* m_btnRedo = nullptr;
    QPushButton* m_btnSplite = nullptr;
    QPushButton* m_btnCopy = nullptr;
    QPushButton* m_btnDel = nullptr;
    QPushButton* m_btnMirror = nullptr;
    QPushButton* m_btnRotate = nullptr;
    QPushButton* m_btnTrim = nullptr;
    QPushButton* m_btnFreeze = nullptr;
    QPushButton* m_btnUpend = nullptr;
    QFrame* m_zoomFrame = nullptr;
    QPushButton* m_btnMagnetSwitch = nullptr;
    QPushButton* m_btnHoverLineSwitch = nullptr;
    QPushButton* m_bigSlider = nullptr;
    QSlider* m_rulerSlider = nullptr;
    QPushButton* m_smallSlider = nullptr;
    CJNTimeLineRuler* m_ruler = nullptr;
    CJNTrackListWidget* m_listWidget = nullptr;
    QScrollBar* m_scrollBar = nullptr;

    CJNEngineManager* m_engineManager = nullptr;
    int64_t m_rulerLength = 12600000;
    int64_t m_savedZoomValue = 0;
    int m_viewportWidth = 0;
    CJNTimelineNeedle* m_needle = nullptr;
    int m_scrollPosition = 0;
    int64_t m_needleTimeMs = 0;
    int64_t m_needleFrame = 0;
    int m_autoScrollTimerId = -1;
    int m_autoScrollStep = 0;
    bool m_blockDragging = false;
    bool m_zoomInProgress = false;
    int64_t m_pastePositionMs = 0;
    QVector<int> m_tickUnits;
    QMenu* m_contextMenu = nullptr;
    QMenu* m_pasteMenu = nullptr;
    QList<QAction*> m_menuActions;
    QPointer<CJNTimeline> m_timeline;
    CNvStreamingContext* m_streamingContext = nullptr;
    // Speech captions: the busy flag while recognised captions are filed, the job (made on the
    // first request), the waiting dialog of the request, and the captions made since the last
    // clearing, all and by clip.
    bool m_identifyingCaption = false;
    CJNVoiceIdentifyHelper* m_voiceIdentifyHelper = nullptr;
    QPointer<CJNWaitingDialog> m_identifyDialog;
    QList<QPointer<CJNTrackCaption>> m_identifiedCaptions;
    QMap<QUuid, QList<QPointer<CJNTrackCaption>>> m_identifiedCaptionsByClip;
    std::atomic<bool> m_identifyCancelled{false};
    bool m_identifyClearsExisting = false;
    bool m_identifyRequestRunning = false;
    bool m_zoomAnchored = false;
    int m_zoomAnchorX = 0;
    bool m_previewLineWasOn = false;
    // Set by holdHoverPreviewUntilPointerMoves: the pointer's place (global) when it was asked.
    bool m_hoverPreviewHeld = false;
    QPoint m_hoverPreviewHeldAt;
    int64_t m_previewLineTimeMs = 0;
    CJNTimelinePreviewLine* m_previewLine = nullptr;
    IJNTimelineWidgetHost* m_mainWindow = nullptr;
};

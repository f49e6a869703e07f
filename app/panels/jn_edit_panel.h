#pragma once
// CJNEditPanel: the property area beside the player. It keeps one page per kind of timeline object
// in a stacked layout, shows the page that fits the block selected on the timeline, loads the
// block's object into it and turns what the pages report into signals towards the player and the
// timeline, preview refreshes and animation previews through the engine manager, and undo
// snapshots. Pages never reach the player, the timeline or one another; everything passes here.
//
// GUI thread only; every connection is direct, which the refresh guard around speed changes and the
// audio apply-to-all relies on.

#include "app/model/jn_clip.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/panels/jn_panel_types.h"

#include <QPointer>
#include <QString>
#include <QVector>
#include <QWidget>

#include <cstdint>
#include <vector>

class CJNBlankPanel;
class CJNCaptionEditPanel;
class CJNClip;
class CJNClipEditPanel;
class CJNClipWidget;
class CJNCompoundCaptionEditPanel;
class CJNFilter;
class CJNFilterEditPanel;
class CJNStickerEditPanel;
class CJNTimeline;
class CJNTrack;
class CJNTrackCaption;
class CJNTrackCompoundCaption;
class CJNTrackSticker;
class CJNTransitionEditPanel;
class CJNVideoClip;
class CJNVideoTransition;
class QStackedLayout;
struct SJNAssetItemInfo;

// What the host reads of a timeline block to choose and load a page: the block's kinds, its
// object, and for clips and transitions where it stands in its row. Read from a CJNClipWidget by
// JNReadEditBlock; callers that hold no block widget fill it themselves.
struct SJNEditBlock
{
    // 0 video or image clip, 1 audio clip, 2 item on a video track, 3 transition.
    int trackType = -1;
    // Item kind of a track-kind-2 block: 0, 1 caption, 3 compound caption, 5 sticker, 6, 7 timeline
    // filter, 8 adjustment.
    int clipType = -1;
    QPointer<QObject> boundObject;
    QString displayName;
    QVector<CJNFilter*> adjustFilters;
    // The block's row track and its index in the row's clip list (-1 when not in the row).
    QPointer<CJNTrack> track;
    int indexInRow = -1;
    // Transition blocks: whether the neighbouring clip blocks exist, the previous one's index in the
    // row, and each one's out time minus in time (ms).
    bool hasPrev = false;
    bool hasNext = false;
    int prevIndexInTrack = -1;
    int64_t prevDurationMs = 0;
    int64_t nextDurationMs = 0;
    // The block itself, repainted when an animation preview starts.
    QPointer<QWidget> widget;
};

// Fills `block` from a timeline block; false (block untouched) for a null widget.
bool JNReadEditBlock(CJNClipWidget* widget, SJNEditBlock* block);

class CJNEditPanel : public QWidget
{
    Q_OBJECT
public:
    explicit CJNEditPanel(QWidget* parent = nullptr);
    ~CJNEditPanel() override;

    // Forgets the timeline and asks the clip, caption and transition pages to forget their objects.
    void resetPages();

    // Page selection from a block record (what updateClip does after reading the block).
    void updateBlock(const SJNEditBlock& block);
    // Clicks and refreshes with a block record; the record's widget becomes the current block.
    void onBlockClicked(const SJNEditBlock* block);
    void onTimelineBlockRefresh(CJNTimeline* timeline, const SJNEditBlock* block);

    // The stretch of the main timeline an animation preview plays: false when there is nothing to
    // play from (a clip whose positioner cannot be had). Types other than 1 to 3 and 5 to 7, and
    // objects of the wrong kind, give 0..0.
    bool animationPreviewWindow(QObject* object, ANIMATIONTYPE type, int64_t* start, int64_t* end) const;

    QStackedLayout* stackedLayout() const { return m_stack; }
    CJNBlankPanel* blankPage() const { return m_blankPage; }
    CJNTransitionEditPanel* transitionPage() const { return m_transitionPage; }
    CJNFilterEditPanel* filterPage() const { return m_filterPage; }
    CJNClipEditPanel* clipPage() const { return m_clipPage; }
    CJNCaptionEditPanel* captionPage() const { return m_captionPage; }
    CJNStickerEditPanel* stickerPage() const { return m_stickerPage; }
    CJNCompoundCaptionEditPanel* compoundCaptionPage() const { return m_compoundCaptionPage; }
    QWidget* currentPage() const;
    CJNTimeline* timeline() const { return m_timeline.data(); }
    QWidget* currentBlock() const { return m_currentBlock.data(); }
    bool acceptRefresh() const { return m_acceptRefresh; }

signals:
    void signalTimelineSeekChange(int64_t time);
    void signalCapTionBoundChange(CJNTrackCaption* caption, EDITOPERATION operation);
    void signalStickerBoundChange(CJNTrackSticker* sticker, EDITOPERATION operation);
    void signalCompoundCaptionBoundChange(CJNTrackCompoundCaption* caption, EDITOPERATION operation);
    void signalClipBoundChange(CJNVideoClip* clip, EDITOPERATION operation);
    void signalSpeedChange();
    void signalTransitionApplyAll();
    void signalTransitionParamChange();
    void signalAudioChange();
    void signalapplyAll();

public slots:
    void on_updateVoiceIdentifiedCaptions(std::vector<QPointer<CJNTrackCaption>> captions);
    void on_editVideoAudioClipClicked(CJNClip* clip);
    void on_editTransition(CJNVideoTransition* transition, QString displayName, int64_t durationLimit);
    void on_editFilter(CJNFilter* filter, QString displayName);
    void on_editCaption(CJNTrackCaption* caption);
    void on_editCompoundCaption(CJNTrackCompoundCaption* caption);
    void on_editAdjust(QVector<CJNFilter*> filters);
    void on_editSticker(CJNTrackSticker* sticker);
    void onSeekTimeByOut(int64_t time);
    void onAddClipToTimeLineFinish(CJNClipWidget* block);
    void onClipClicked(CJNClipWidget* block);
    void onTimelineTrackRefresh(CJNTimeline* timeline, CJNClipWidget* block);
    void onGraphisRectRotateChangebyPlayPanel(int degrees, RECTTYPE type);
    void onGraphisRectTranslationChangebyPlayPanel(CNvPointF offset, RECTTYPE type);
    void onGraphisRectScaleChangebyPlayPanel(float scaleX, float scaleY, RECTTYPE type);
    void onCompoundCaptionTextRectClicked(int index);
    void onClickItemByPanel(const SJNAssetItemInfo* item);
    bool captionEditHasFous();
    void updateClip(CJNClipWidget* block);
    void updateTimeline();
    void updateTimelineseek(QObject* object, ANIMATIONTYPE type);
    void onCaptionChange(CJNTrackCaption* caption, EDITOPERATION operation);
    void onStickerChange(CJNTrackSticker* sticker, EDITOPERATION operation);
    void onCompoundCaptionChange(CJNTrackCompoundCaption* caption, EDITOPERATION operation);
    void onClipBoundChange(CJNVideoClip* clip, EDITOPERATION operation);
    void onSpeedChange();
    void onSaveCurrentOperator(QString operation);
    void onAdjustApplyAll(QVector<CJNFilter*> filters);
    void onAudioApplyAllClip(CJNClip* clip);
    void onTransitionApplyAll(uint cut);
    void onClipBaseApplyall(CJNClip* clip);

private:
    bool timelineAlive() const { return !m_timeline.isNull(); }
    void makeCurrent(QWidget* page);
    // The seek of a preview refresh, made at once.
    void refreshNow();
    void prepareClipPage();
    void connectPages();

    QStackedLayout* m_stack = nullptr;
    CJNBlankPanel* m_blankPage = nullptr;
    CJNTransitionEditPanel* m_transitionPage = nullptr;
    CJNFilterEditPanel* m_filterPage = nullptr;
    CJNClipEditPanel* m_clipPage = nullptr;
    CJNCaptionEditPanel* m_captionPage = nullptr;
    CJNStickerEditPanel* m_stickerPage = nullptr;
    CJNCompoundCaptionEditPanel* m_compoundCaptionPage = nullptr;
    QPointer<CJNTimeline> m_timeline;
    // Guarded: track rebuilds delete blocks while the host still refers to the one last selected.
    QPointer<QWidget> m_currentBlock;
    bool m_clipPagePrepared = false;
    bool m_acceptRefresh = true;
    // A refresh is queued for the next event-loop turn.
    bool m_refreshPending = false;
};

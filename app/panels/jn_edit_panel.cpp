/*
 * Chooses the edit page for a selected timeline block and carries changes between pages, canvas,
 * preview and host. A clicked widget is flattened by JNReadEditBlock into an SJNEditBlock, from
 * whose track and clip type updateBlock picks the page. Page signals, wired once in connectPages,
 * lead to a queued redraw, an undo step, a signal to the host or a mix of them. Redraws act on
 * m_timeline and do nothing without one. m_acceptRefresh is lowered while the host hears of a
 * speed change or an audio apply-all, so block refreshes coming back meanwhile are ignored.
 */
#include "app/panels/jn_edit_panel.h"

#include "app/model/jn_editor_times.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_track_caption.h"
#include "app/model/jn_track_compound_caption.h"
#include "app/model/jn_track_sticker.h"
#include "app/model/jn_transition.h"
#include "app/panels/jn_adjust_edit_panel.h"
#include "app/panels/jn_apply_to_all.h"
#include "app/panels/jn_audio_edit_panel.h"
#include "app/panels/jn_blank_panel.h"
#include "app/panels/jn_caption_edit_panel.h"
#include "app/panels/jn_clip_edit_panel.h"
#include "app/panels/jn_compound_caption_edit_panel.h"
#include "app/panels/jn_filter_edit_panel.h"
#include "app/panels/jn_speed_edit_panel.h"
#include "app/panels/jn_sticker_edit_panel.h"
#include "app/panels/jn_transition_edit_panel.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/widgets/common/jn_reminder_widget.h"

#include <QStackedLayout>

#include <algorithm>

// Takes a snapshot of what page selection needs, so updateBlock works on plain values instead of
// asking the widget and its neighbours again. The result is gathered in a local record and copied
// out at the end; on false the caller's record is untouched.
bool JNReadEditBlock(CJNClipWidget* widget, SJNEditBlock* block)
{
    if (!widget || !block)
        return false;
    SJNEditBlock read;
    read.trackType = widget->trackType();
    read.clipType = widget->clipType();
    read.boundObject = widget->boundObject();
    read.displayName = widget->displayName();
    // An adjust object that is not a CJNFilter is appended as null here; updateBlock drops the
    // nulls before the list reaches the page.
    for (QObject* filter : widget->adjustFilters())
        read.adjustFilters.append(qobject_cast<CJNFilter*>(filter));
    // A widget that sits in no row keeps the record's default track and index, and updateBlock
    // then shows nothing for the types that need a track.
    if (IJNBlockRow* row = widget->trackRow()) {
        read.track = row->rowTrack();
        read.indexInRow = row->indexOfClipWidget(widget);
    }
    CJNClipWidget* prev = widget->prevClip();
    CJNClipWidget* next = widget->nextClip();
    read.hasPrev = prev != nullptr;
    read.hasNext = next != nullptr;
    if (prev) {
        // A transition is found through the block before it, so that block's index in the track is
        // kept along with its length.
        read.prevIndexInTrack = prev->indexInTrack();
        read.prevDurationMs = prev->endTime() - prev->startTime();
    }
    if (next)
        read.nextDurationMs = next->endTime() - next->startTime();
    read.widget = widget;
    *block = read;
    return true;
}

CJNEditPanel::CJNEditPanel(QWidget* parent) : QWidget(parent)
{
    // Created without a parent; setLayout hands the layout to this widget, which then owns it.
    m_stack = new QStackedLayout();
    m_stack->setContentsMargins(0, 0, 0, 0);
    setLayout(m_stack);
    m_blankPage = new CJNBlankPanel(this);
    m_transitionPage = new CJNTransitionEditPanel(this);
    m_filterPage = new CJNFilterEditPanel(this);
    m_clipPage = new CJNClipEditPanel(this);
    m_captionPage = new CJNCaptionEditPanel(this);
    m_stickerPage = new CJNStickerEditPanel(this);
    m_compoundCaptionPage = new CJNCompoundCaptionEditPanel(this);
    // The casts give the braced list one common element type; with seven different page types the
    // loop's list could not be deduced.
    for (QWidget* page : {static_cast<QWidget*>(m_blankPage), static_cast<QWidget*>(m_transitionPage),
                          static_cast<QWidget*>(m_filterPage), static_cast<QWidget*>(m_clipPage),
                          static_cast<QWidget*>(m_captionPage), static_cast<QWidget*>(m_stickerPage),
                          static_cast<QWidget*>(m_compoundCaptionPage)})
        m_stack->addWidget(page);
    m_stack->setCurrentWidget(m_blankPage);
    // Comes last because the wiring reaches into the pages, for instance through
    // m_clipPage->speedPanel(), and so needs them all constructed.
    connectPages();
}

CJNEditPanel::~CJNEditPanel() = default;

void CJNEditPanel::connectPages()
{
    CJNSpeedEditPanel* speed = m_clipPage->speedPanel();
    // Qt calls directly connected slots in the order they were connected: onSpeedChange first
    // tells the host and saves the undo step, and after that the redraw is queued.
    connect(speed, &CJNSpeedEditPanel::signalSpeedChange, this, &CJNEditPanel::onSpeedChange);
    connect(speed, &CJNSpeedEditPanel::signalSpeedChange, this, &CJNEditPanel::updateTimeline);
    connect(speed, &CJNSpeedEditPanel::signalTimeLineSeekChange, this,
            &CJNEditPanel::signalTimelineSeekChange);

    CJNAudioEditPanel* audio = m_clipPage->audioPanel();
    connect(audio, &CJNAudioEditPanel::signalAudioChange, this, &CJNEditPanel::updateTimeline);
    connect(audio, &CJNAudioEditPanel::signalAudioChange, this, &CJNEditPanel::signalAudioChange);
    connect(audio, &CJNAudioEditPanel::signalSpeedChange, this, &CJNEditPanel::onSpeedChange);
    connect(audio, &CJNAudioEditPanel::signalApplyAllClip, this, &CJNEditPanel::onAudioApplyAllClip);
    connect(audio, &CJNAudioEditPanel::signalSaveCurrentOperator, this, &CJNEditPanel::onSaveCurrentOperator);

    CJNAdjustEditPanel* adjust = m_clipPage->adjustPanel();
    connect(adjust, &CJNAdjustEditPanel::signalAdjustChange, this, &CJNEditPanel::updateTimeline);
    connect(adjust, &CJNAdjustEditPanel::signalAdjustApplyAll, this, &CJNEditPanel::updateTimeline);
    connect(adjust, &CJNAdjustEditPanel::signalSaveCurrentOperator, this,
            &CJNEditPanel::onSaveCurrentOperator);

    connect(m_clipPage, &CJNClipEditPanel::signalClipAnimatioChange, this,
            [this](CJNVideoClip* clip, ANIMATIONTYPE type) { updateTimelineseek(clip, type); });
    connect(m_clipPage, &CJNClipEditPanel::signalBaseChange, this, &CJNEditPanel::updateTimeline);
    connect(m_clipPage, &CJNClipEditPanel::signalClipBoundingChange, this, &CJNEditPanel::onClipBoundChange);
    connect(m_clipPage, &CJNClipEditPanel::signalSaveCurrentOperator, this,
            &CJNEditPanel::onSaveCurrentOperator);
    connect(m_clipPage, &CJNClipEditPanel::signalclipBaseApplyall, this, &CJNEditPanel::onClipBaseApplyall);

    connect(m_stickerPage, &CJNStickerEditPanel::signalStickerChange, this, &CJNEditPanel::onStickerChange);
    connect(m_stickerPage, &CJNStickerEditPanel::signalSaveCurrentOperator, this,
            &CJNEditPanel::onSaveCurrentOperator);
    // A chosen animation or a new animation length shows on the monitor at once.
    connect(m_stickerPage, &CJNStickerEditPanel::signalStickterAnimationChange, this,
            [this](QObject*, int) { updateTimeline(); });
    connect(m_compoundCaptionPage, &CJNCompoundCaptionEditPanel::signalCaptionChange, this,
            &CJNEditPanel::onCompoundCaptionChange);
    connect(m_compoundCaptionPage, &CJNCompoundCaptionEditPanel::signalSaveCurrentOperator, this,
            &CJNEditPanel::onSaveCurrentOperator);
    connect(m_transitionPage, &CJNTransitionEditPanel::signalTransitionApplyAll, this,
            &CJNEditPanel::onTransitionApplyAll);
    // One parameter change has two effects: the preview redraw is queued, and the same signal is
    // passed on to the host.
    connect(m_transitionPage, &CJNTransitionEditPanel::signalTransitionParamChange, this,
            &CJNEditPanel::updateTimeline);
    connect(m_transitionPage, &CJNTransitionEditPanel::signalTransitionParamChange, this,
            &CJNEditPanel::signalTransitionParamChange);
    connect(m_transitionPage, &CJNTransitionEditPanel::signalSaveCurrentOperator, this,
            &CJNEditPanel::onSaveCurrentOperator);
    connect(m_filterPage, &CJNFilterEditPanel::signalSaveCurrentOperator, this,
            &CJNEditPanel::onSaveCurrentOperator);
    connect(m_filterPage, &CJNFilterEditPanel::signalFilterParamChange, this, &CJNEditPanel::updateTimeline);
    connect(m_captionPage, &CJNCaptionEditPanel::signalCaptionAnimatioChange, this,
            &CJNEditPanel::updateTimelineseek);
    connect(m_captionPage, &CJNCaptionEditPanel::signalSaveCurrentOperator, this,
            &CJNEditPanel::onSaveCurrentOperator);
    connect(m_captionPage, &CJNCaptionEditPanel::signalCaptionChange, this, &CJNEditPanel::onCaptionChange);
}

QWidget* CJNEditPanel::currentPage() const
{
    return m_stack->currentWidget();
}

void CJNEditPanel::makeCurrent(QWidget* page)
{
    if (m_stack->currentWidget() != page)
        m_stack->setCurrentWidget(page);
}

// The clip page is initialised on first use and only once. Each path that shows a clip or adjust
// filters calls this before handing the page its data.
void CJNEditPanel::prepareClipPage()
{
    if (m_clipPagePrepared)
        return;
    m_clipPage->initPanel();
    m_clipPagePrepared = true;
}

// Dropping the timeline makes updateTimeline a no-op until a later selection sets it again, so a
// change signal fired while the pages are being emptied causes no seek.
void CJNEditPanel::resetPages()
{
    m_timeline.clear();
    m_clipPage->clearClip();
    m_captionPage->clearCaption();
    m_transitionPage->clearTransition();
}

// --- Page selection -----------------------------------------------------------------------------------

void CJNEditPanel::updateClip(CJNClipWidget* block)
{
    // Shows the block without emptying the other pages and without moving m_currentBlock, unlike
    // onBlockClicked.
    SJNEditBlock record;
    if (JNReadEditBlock(block, &record))
        updateBlock(record);
}

// Track type 2 is decided by the block's bound object; types 0, 1 and 3 look their object up in
// the track. When a lookup fails the current page mostly stays as it is; the exception is a
// missing transition, which brings up the blank page.
void CJNEditPanel::updateBlock(const SJNEditBlock& block)
{
    // Set before a page is filled, so that changes the page reports have a timeline to redraw.
    m_timeline = CJNEngineManager::getInstance()->mainTimelinePointer().data();
    if (block.trackType == 2) {
        // The bound object may be gone or of another class. Each case below casts it first and
        // switches page only on success, so a page is not shown without its object.
        QObject* object = block.boundObject.data();
        switch (block.clipType) {
        case 0:
        case 1:
            if (auto* caption = qobject_cast<CJNTrackCaption*>(object)) {
                makeCurrent(m_captionPage);
                m_captionPage->setCaption(caption);
            }
            break;
        case 3:
            if (auto* caption = qobject_cast<CJNTrackCompoundCaption*>(object)) {
                makeCurrent(m_compoundCaptionPage);
                m_compoundCaptionPage->setCompoundCaption(caption);
            }
            break;
        case 5:
            if (auto* sticker = qobject_cast<CJNTrackSticker*>(object)) {
                makeCurrent(m_stickerPage);
                m_stickerPage->setSticker(sticker);
            }
            break;
        case 6:
        case 7:
            if (auto* filter = qobject_cast<CJNFilter*>(object)) {
                makeCurrent(m_filterPage);
                m_filterPage->setFilter(QPointer<CJNFilter>(filter), block.displayName);
            }
            break;
        // The adjust case uses the filter list instead of the bound object, and shows the page
        // even when no live filter is left in the list.
        case 8: {
            QVector<CJNFilter*> filters;
            for (CJNFilter* filter : block.adjustFilters) {
                if (filter)
                    filters.append(filter);
            }
            prepareClipPage();
            makeCurrent(m_clipPage);
            m_clipPage->setAdjustFilters(filters, true);
            break;
        }
        default:
            break;
        }
        // Leaves before the track check below, so these blocks can be shown without a track.
        return;
    }
    CJNTrack* track = block.track.data();
    if (!track)
        return;
    if (block.trackType == 0 || block.trackType == 1) {
        CJNClip* clip = track->getClipByIndex(block.indexInRow);
        if (!clip)
            return;
        prepareClipPage();
        makeCurrent(m_clipPage);
        m_clipPage->setClip(clip);
    } else if (block.trackType == 3) {
        // A transition joins two blocks; with one neighbour missing there is no length limit to
        // work out, and the page is left unchanged.
        if (!block.hasPrev || !block.hasNext)
            return;
        // The division result is cut to whole seconds, not rounded: 3900 ms counts as 3.
        const auto seconds = [](int64_t ms) { return int64_t(double(ms) / 1000.0); };
        // The transition may last no longer than the shorter neighbour, and at most 5 seconds.
        // Neighbours of 3900 ms and 12000 ms give min(3, 12, 5) = 3; a neighbour under one second
        // gives 0.
        const int64_t limit =
            std::min({seconds(block.prevDurationMs), seconds(block.nextDurationMs), int64_t(5)});
        auto* videoTrack = qobject_cast<CJNVideoTrack*>(track);
        // The cast yields null on a track that is not a video track, which ends in the blank page
        // just like an index without a transition.
        auto* transition =
            videoTrack
                ? qobject_cast<CJNVideoTransition*>(videoTrack->getTransitionByIndex(block.prevIndexInTrack))
                : nullptr;
        if (!transition) {
            makeCurrent(m_blankPage);
            return;
        }
        makeCurrent(m_transitionPage);
        m_transitionPage->setTransition(transition, transition->getDisplayName(), limit);
    }
}

// A null block means nothing is selected: the blank page appears, while the timeline and the
// contents of the hidden pages are kept.
void CJNEditPanel::onBlockClicked(const SJNEditBlock* block)
{
    if (!block) {
        m_currentBlock.clear();
        makeCurrent(m_blankPage);
        return;
    }
    // The reset has to come before updateBlock, which sets m_timeline and fills the chosen page;
    // the other way round it would wipe both again.
    resetPages();
    // Remembered so that updateTimelineseek can repaint the block when its clip's animation
    // changes.
    m_currentBlock = block->widget;
    updateBlock(*block);
}

void CJNEditPanel::onTimelineBlockRefresh(CJNTimeline* timeline, const SJNEditBlock* block)
{
    // Lowered by onSpeedChange and onAudioApplyAllClip while they notify the host. A refresh sent
    // back in that time would reload or blank the page the user is still working on.
    if (!m_acceptRefresh)
        return;
    if (block) {
        m_timeline = timeline;
        updateBlock(*block);
        return;
    }
    // Without a block the blank page is shown first and the others are emptied afterwards, so the
    // user does not see a page lose its contents.
    makeCurrent(m_blankPage);
    resetPages();
}

void CJNEditPanel::onClipClicked(CJNClipWidget* block)
{
    SJNEditBlock record;
    // A null block is passed on as a deselection; otherwise the record lives on the stack and is
    // only valid during the call.
    if (block && JNReadEditBlock(block, &record))
        onBlockClicked(&record);
    else if (!block)
        onBlockClicked(nullptr);
}

void CJNEditPanel::onTimelineTrackRefresh(CJNTimeline* timeline, CJNClipWidget* block)
{
    SJNEditBlock record;
    if (block && JNReadEditBlock(block, &record))
        onTimelineBlockRefresh(timeline, &record);
    else if (!block)
        onTimelineBlockRefresh(timeline, nullptr);
}

void CJNEditPanel::onAddClipToTimeLineFinish(CJNClipWidget* block)
{
    if (block)
        updateClip(block);
}

void CJNEditPanel::onClickItemByPanel(const SJNAssetItemInfo* item)
{
    Q_UNUSED(item)
    m_currentBlock.clear();
    makeCurrent(m_blankPage);
}

// --- Direct entry points ------------------------------------------------------------------------------

void CJNEditPanel::on_updateVoiceIdentifiedCaptions(std::vector<QPointer<CJNTrackCaption>> captions)
{
    m_captionPage->setIdentifiedCaptions(captions);
}

void CJNEditPanel::on_editVideoAudioClipClicked(CJNClip* clip)
{
    if (!clip)
        return;
    prepareClipPage();
    makeCurrent(m_clipPage);
    m_clipPage->setClip(clip);
}

// The caller supplies the limit here, and it goes to the same page argument that updateBlock fills
// with whole seconds.
void CJNEditPanel::on_editTransition(CJNVideoTransition* transition, QString displayName,
                                     int64_t durationLimit)
{
    makeCurrent(m_transitionPage);
    m_transitionPage->setTransition(transition, displayName, durationLimit);
}

void CJNEditPanel::on_editFilter(CJNFilter* filter, QString displayName)
{
    if (!filter)
        return;
    makeCurrent(m_filterPage);
    m_filterPage->setFilter(QPointer<CJNFilter>(filter), displayName);
}

void CJNEditPanel::on_editCaption(CJNTrackCaption* caption)
{
    if (!caption)
        return;
    // A caption shown straight from the timeline (a new one) edits the main timeline too: its
    // changes refresh the preview and its gestures are undo steps.
    m_timeline = CJNEngineManager::getInstance()->mainTimelinePointer().data();
    makeCurrent(m_captionPage);
    m_captionPage->setCaption(caption);
}

void CJNEditPanel::on_editCompoundCaption(CJNTrackCompoundCaption* caption)
{
    if (!caption)
        return;
    // A caption shown straight from the timeline (a new one) edits the main timeline too: its
    // changes refresh the preview and its gestures are undo steps.
    m_timeline = CJNEngineManager::getInstance()->mainTimelinePointer().data();
    makeCurrent(m_compoundCaptionPage);
    m_compoundCaptionPage->setCompoundCaption(caption);
}

void CJNEditPanel::on_editAdjust(QVector<CJNFilter*> filters)
{
    prepareClipPage();
    makeCurrent(m_clipPage);
    m_clipPage->setAdjustFilters(filters, true);
}

void CJNEditPanel::on_editSticker(CJNTrackSticker* sticker)
{
    if (!sticker)
        return;
    makeCurrent(m_stickerPage);
    m_stickerPage->setSticker(sticker);
}

void CJNEditPanel::onSeekTimeByOut(int64_t time)
{
    if (timelineAlive())
        m_clipPage->speedPanel()->updateCurrentTime(time);
}

// --- Canvas changes -----------------------------------------------------------------------------------

void CJNEditPanel::onGraphisRectRotateChangebyPlayPanel(int degrees, RECTTYPE type)
{
    // The type number picks the page: 1 caption, 2 sticker, 3 clip, 4 compound caption; the
    // translation and scale handlers use the same numbers. The page is addressed directly, whether
    // or not it is the one on show. Other types change nothing but still ask for a redraw.
    switch (int(type)) {
    case 1:
        m_captionPage->setRotationFromCanvas(float(degrees));
        break;
    case 2:
        m_stickerPage->setRotationFromCanvas(float(degrees));
        break;
    case 3:
        m_clipPage->changeRotationByPlayPanel(degrees);
        break;
    case 4:
        m_compoundCaptionPage->setRotationFromCanvas(float(degrees));
        break;
    default:
        break;
    }
    updateTimeline();
}

void CJNEditPanel::onGraphisRectTranslationChangebyPlayPanel(CNvPointF offset, RECTTYPE type)
{
    switch (int(type)) {
    case 1:
        m_captionPage->setTranslationFromCanvas(offset);
        break;
    case 2:
        m_stickerPage->translateFromCanvas(offset);
        break;
    case 3:
        m_clipPage->changeTranslationByPlayPanel(offset);
        break;
    case 4:
        m_compoundCaptionPage->translateFromCanvas(offset);
        break;
    default:
        break;
    }
    updateTimeline();
}

void CJNEditPanel::onGraphisRectScaleChangebyPlayPanel(float scaleX, float scaleY, RECTTYPE type)
{
    switch (int(type)) {
    case 1:
        m_captionPage->setScaleFromCanvas(scaleX, scaleY);
        break;
    case 2:
        // The sticker page takes a single factor, so scaleY is dropped for stickers while the
        // other three types receive both.
        m_stickerPage->setScaleFromCanvas(scaleX);
        break;
    case 3:
        m_clipPage->changeScaleByPlayPanel(double(scaleX), double(scaleY));
        break;
    case 4:
        m_compoundCaptionPage->setScaleFromCanvas(scaleX, scaleY);
        break;
    default:
        break;
    }
    updateTimeline();
}

void CJNEditPanel::onCompoundCaptionTextRectClicked(int index)
{
    // The page itself clamps the index to the items its caption has, so it is passed on unchecked.
    m_compoundCaptionPage->selectItem(index);
}

bool CJNEditPanel::captionEditHasFous()
{
    return m_captionPage->textEditHasFocus();
}

// --- Preview ------------------------------------------------------------------------------------------

void CJNEditPanel::updateTimeline()
{
    // A drag reports every step; one seek per event-loop turn shows the last of them.
    if (!m_timeline || m_refreshPending)
        return;
    // Raised until the queued call runs, so further requests in the same turn are absorbed: twenty
    // drag steps handled before the event loop returns cost one seek.
    m_refreshPending = true;
    // Passing this as the context object lets Qt discard the queued call if the panel is destroyed
    // first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the seek, so a change reported during the seek can queue a redraw of
            // its own.
            m_refreshPending = false;
            refreshNow();
        },
        Qt::QueuedConnection);
}

// Seeks to the position the timeline already has, which draws the frame again with the changed
// values. The timeline is read anew because it may have been cleared since the redraw was queued.
void CJNEditPanel::refreshNow()
{
    CJNTimeline* timeline = m_timeline.data();
    if (!timeline)
        return;
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    manager->seekTimeline(timeline, manager->getTimelineCurrentPosition(timeline), 0, 0);
}

// Works out the stretch of the timeline that plays to show an animation. False is returned only
// when a clip has no positioner to read the times from; an object of the wrong class or a kind
// outside 1-3 and 5-7 returns true with the window left at 0 to 0.
bool CJNEditPanel::animationPreviewWindow(QObject* object, ANIMATIONTYPE type, int64_t* start,
                                          int64_t* end) const
{
    *start = 0;
    *end = 0;
    const int kind = int(type);
    if (kind >= 1 && kind <= 3) {
        auto* caption = qobject_cast<CJNTrackCaption*>(object);
        if (!caption)
            return true;
        const int64_t in = caption->getInPoint();
        // Kind 1 covers the start of the caption, kind 2 its end, counted back from the in point
        // plus the duration, and kind 3 one animation period from the in point. The lengths pass
        // through JNMsToUs before they are added to the in point.
        if (kind == 1) {
            *start = in;
            *end = in + JNMsToUs(caption->getInAnimationDuration());
        } else if (kind == 2) {
            *end = in + caption->getDuration();
            *start = *end - JNMsToUs(caption->getOutAnimationDuration());
        } else {
            *start = in;
            *end = in + JNMsToUs(caption->getAnimationPeriod());
        }
        return true;
    }
    if (kind < 5 || kind > 7)
        return true;
    auto* clip = qobject_cast<CJNVideoClip*>(object);
    if (!clip)
        return true;
    // The animation times are read from the positioner, so it is switched on before it is fetched.
    // The method is const for the panel only; the clip itself is changed here.
    clip->setPositionerEnabled(true);
    CJNFilter* positioner = clip->getPositioner();
    if (!positioner)
        return false;
    // Kind 6 is measured back from the clip's end, kinds 5 and 7 forward from its start. With an
    // out point of 10000000 and the Package2 parameters Out 900000 and In 400000, kind 6 plays
    // from 9500000 to 10000000.
    if (kind == 6) {
        *end = clip->getOutPoint();
        *start = int64_t(double(*end) - (positioner->getFloatParam("Package2 Effect Out") -
                                         positioner->getFloatParam("Package2 Effect In")));
    } else {
        *start = clip->getInPoint();
        *end = int64_t(double(*start) + (positioner->getFloatParam("Package Effect Out") -
                                         positioner->getFloatParam("Package Effect In")));
    }
    return true;
}

// Plays the changed animation once the pages report it. For clip kind 4 the frame is redrawn first
// and the window stays 0 to 0.
void CJNEditPanel::updateTimelineseek(QObject* object, ANIMATIONTYPE type)
{
    CJNTimeline* timeline = m_timeline.data();
    if (!timeline)
        return;
    const int kind = int(type);
    const bool clipKind = kind >= 4 && kind <= 7 && qobject_cast<CJNVideoClip*>(object);
    // Before the playback request, which a later seek would stop.
    if (clipKind && kind == 4)
        refreshNow();
    int64_t start = 0;
    int64_t end = 0;
    // Leaves without playback when the clip has no positioner.
    if (!animationPreviewWindow(object, type, &start, &end))
        return;
    if (clipKind) {
        // The selected block's widget may have been deleted since the click, hence the check
        // before it is repainted.
        if (QWidget* block = m_currentBlock.data())
            block->update();
    }
    CJNEngineManager::getInstance()->playbackTimeline(timeline, start, end, 0, true, 0);
}

// --- Change reports ----------------------------------------------------------------------------------

void CJNEditPanel::onCaptionChange(CJNTrackCaption* caption, EDITOPERATION operation)
{
    // A report without a caption or a live timeline is dropped whole: neither the host nor the
    // preview hears of it.
    if (!timelineAlive() || !caption)
        return;
    // The host is told at once while the redraw is only queued, so directly connected listeners
    // have finished before the preview is drawn. The sticker, compound caption and clip reports
    // below rely on the same order.
    emit signalCapTionBoundChange(caption, operation);
    updateTimeline();
}

void CJNEditPanel::onStickerChange(CJNTrackSticker* sticker, EDITOPERATION operation)
{
    // Operation 0 is not passed to the host and only leads to a redraw.
    if (int(operation) != 0)
        emit signalStickerBoundChange(sticker, operation);
    updateTimeline();
}

void CJNEditPanel::onCompoundCaptionChange(CJNTrackCompoundCaption* caption, EDITOPERATION operation)
{
    emit signalCompoundCaptionBoundChange(caption, operation);
    updateTimeline();
}

void CJNEditPanel::onClipBoundChange(CJNVideoClip* clip, EDITOPERATION operation)
{
    emit signalClipBoundChange(clip, operation);
    updateTimeline();
}

// The undo step is saved after the signal, so it includes what directly connected listeners did in
// response. Both happen while refreshes are refused, so neither can reload the page in the middle
// of the change.
void CJNEditPanel::onSpeedChange()
{
    m_acceptRefresh = false;
    emit signalSpeedChange();
    onSaveCurrentOperator(QStringLiteral("speed change"));
    m_acceptRefresh = true;
}

void CJNEditPanel::onSaveCurrentOperator(QString operation)
{
    // Without a live timeline the request is ignored and no undo step is made.
    if (timelineAlive())
        CJNEngineManager::getInstance()->saveCurrentOperation(operation);
}

// --- Apply to all (the copies live in jn_apply_to_all) ----------------------------------------------

void CJNEditPanel::onAdjustApplyAll(QVector<CJNFilter*> filters)
{
    Q_UNUSED(filters)
}

void CJNEditPanel::onAudioApplyAllClip(CJNClip* clip)
{
    // The copies are made before the undo step is saved, so one undo takes back the whole
    // apply-all.
    JNApplyAudioToAll(m_timeline.data(), clip);
    (new CJNReminderWidget(tr("Applied to all!"), this))->popup();
    onSaveCurrentOperator(QStringLiteral("audio applyall change"));
    // Refreshes are refused only around the signal here; the undo step has already been saved.
    m_acceptRefresh = false;
    emit signalapplyAll();
    m_acceptRefresh = true;
}

void CJNEditPanel::onTransitionApplyAll(uint cut)
{
    // False ends the action at once: no message, no undo step and no signal for the host.
    if (!JNApplyTransitionToAll(m_timeline.data(), cut))
        return;
    (new CJNReminderWidget(tr("Applied to all!"), this))->popup();
    onSaveCurrentOperator(QStringLiteral("transition applyall change"));
    emit signalTransitionApplyAll();
}

void CJNEditPanel::onClipBaseApplyall(CJNClip* clip)
{
    const EJNClipApplyAll result = JNApplyClipBaseToAll(m_timeline.data(), clip);
    // Only this result stops the action; any other one redraws the preview, shows the message and
    // saves an undo step.
    if (result == EJNClipApplyAll::NoSourcePositioner)
        return;
    updateTimeline();
    (new CJNReminderWidget(tr("Applied to all!"), this))->popup();
    onSaveCurrentOperator(QStringLiteral("clip applyall change"));
}

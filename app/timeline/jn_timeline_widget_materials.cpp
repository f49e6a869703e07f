// Adding materials to the timeline: a click on the browser's add button (addItem), and the engine
// item behind a block a row has placed after a drop (onAddedClip). Every engine object is made
// before anything it replaces goes, every creation is checked, and a failed add leaves the model as
// it was (a carrier clip made for a failed caption or sticker goes again). Each gesture ends with
// the rows laid out from the model; an undo step is recorded only when the model changed.

#include "app/model/jn_app_utils.h"
#include "app/model/jn_asset_item_info.h"
#include "app/model/jn_clip.h"
#include "app/model/jn_clipboard_item.h"
#include "app/model/jn_editor_times.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_material_path.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/model/jn_track_caption.h"
#include "app/model/jn_track_compound_caption.h"
#include "app/model/jn_track_sticker.h"
#include "app/model/jn_transition.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_timeline_needle.h"
#include "app/timeline/jn_timeline_packages.h"
#include "app/timeline/jn_timeline_ruler.h"
#include "app/timeline/jn_timeline_widget.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_track_widget.h"
#include "app/widgets/common/jn_reminder_widget.h"
#include "app/widgets/dialogs/jn_msg_dialog.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/streaming/nv_streaming_context.h"

#include <QDebug>
#include <QFileInfo>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>

namespace {

CJNTimelineWidgetManager* Model()
{
    return CJNTimelineWidgetManager::instance();
}

// Asset types of the package installer.
constexpr int32_t kAssetVideoFx = 0;
constexpr int32_t kAssetTransition = 1;
constexpr int32_t kAssetCaptionStyle = 2;
constexpr int32_t kAssetSticker = 3;
constexpr int32_t kAssetCompoundCaption = 7;

// Carrier clip types: what a transparent carrier clip holds.
constexpr int32_t kCarrierSticker = 1;
constexpr int32_t kCarrierCaption = 2;
constexpr int32_t kCarrierStyledCaption = 4;
constexpr int32_t kCarrierCompoundCaption = 5;

// Above this many pixels the first media file's size is brought down to a 720-pixel short side.
constexpr int64_t kLargestKeptArea = 921600;
// The frame rates of the first video a project takes as its own; outside them it keeps its rate.
constexpr int64_t kLowestTakenFrameRate = 15;
constexpr int64_t kHighestTakenFrameRate = 120;

bool IsMediaItem(int type)
{
    return type == JNItemType_Video || type == JNItemType_Image;
}

// Items whose file the timeline plays.
bool IsFileItem(int type)
{
    return IsMediaItem(type) || type == JNItemType_Audio;
}

// A carrier clip of the given type over [in, out) on the track; null when the engine refuses.
CJNVideoClip* AddCarrierClip(CJNVideoTrack* track, int64_t in, int64_t out, int32_t type)
{
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    if (!track || !manager || out <= in)
        return nullptr;
    auto* carrier = qobject_cast<CJNVideoClip*>(track->addClip(manager->transparentImagePath(), in, 0, out - in));
    if (carrier)
        carrier->setClipType(type);
    return carrier;
}

// Takes a carrier clip off again when the item it was made for could not be created: it stays in
// place of nothing otherwise and plays as a transparent clip.
void RemoveCarrierClip(CJNVideoTrack* track, CJNVideoClip* carrier)
{
    if (!track || !carrier)
        return;
    const int32_t index = carrier->getIndex();
    if (index < 0 || !track->removeClip(index, true))
        qWarning() << "carrier clip of a failed item could not be removed, index" << index;
}

} // namespace

// ---- First media and default effects -------------------------------------------------------------

bool CJNTimeLineWidget::firstMediaVideoSize(CNvStreamingContext* context, const QString& path, int* width,
                                            int* height, SNvRational* frameRate)
{
    if (!context || path.isEmpty() || !width || !height)
        return false;
    SNvAVFileInfo info{};
    if (!context->GetAVFileInfo(path, &info, 0, nullptr))
        return false;
    *width = 0;
    *height = 0;
    if (frameRate) {
        *frameRate = SNvRational{0, 0};
        const SNvRational own = info.videoStream.frameRate;
        const bool editable = info.mediaKind == NV_MEDIA_KIND_VIDEO && info.videoStreamCount > 0 && own.num > 0 &&
                              own.den > 0 && int64_t(own.num) >= int64_t(own.den) * kLowestTakenFrameRate &&
                              int64_t(own.num) <= int64_t(own.den) * kHighestTakenFrameRate;
        if (editable)
            *frameRate = own;
    }
    if ((info.mediaKind != NV_MEDIA_KIND_VIDEO && info.mediaKind != NV_MEDIA_KIND_IMAGE) ||
        info.videoStreamCount <= 0)
        return true;
    int w = info.videoStream.width;
    int h = info.videoStream.height;
    if (w <= 0 || h <= 0)
        return false;
    if (info.videoStream.displayRotation == 1 || info.videoStream.displayRotation == 3)
        std::swap(w, h);
    if (int64_t(w) * int64_t(h) > kLargestKeptArea) {
        const float r = float(w) / float(h);
        if (r >= 1.0f) {
            h = 720;
            w = int(r * 720.0f);
        } else {
            w = 720;
            h = int(720.0f / r);
        }
    }
    *width = w;
    *height = h;
    return true;
}

bool CJNTimeLineWidget::applyFirstMediaVideoSize(CJNTimeline* timeline, const QString& path)
{
    int w = 0;
    int h = 0;
    SNvRational rate{0, 0};
    if (!firstMediaVideoSize(CJNEngineManager::engineContext(), path, &w, &h, &rate)) {
        qDebug() << "file is not supported: " + path;
        return false;
    }
    if (timeline && w > 0 && h > 0 && !timeline->changeVideoSize((w + 3) / 4 * 4, (h + 1) / 2 * 2, 0))
        qWarning() << "the timeline kept its video size; refused" << w << "x" << h;
    // A project of 30-frame video is edited, saved and exported at 30 frames, not the default rate.
    if (timeline && rate.num > 0 && !timeline->changeFrameRate(rate))
        qWarning() << "the timeline kept its frame rate; refused" << rate.num << "/" << rate.den;
    return true;
}

void CJNTimeLineWidget::addDefaultRawEffects(CJNClip* clip)
{
    auto* video = qobject_cast<CJNVideoClip*>(clip);
    if (!video)
        return;
    for (const char* name : {"BasicImageAdjust", "Sharpen", "Tint", "Transform 2D", "Mask Generator"}) {
        CJNVideoClipFilter* fx = video->appendRawBuiltinFx(QLatin1String(name));
        if (!fx) {
            qWarning() << "default raw effect not added:" << name;
            continue;
        }
        fx->setAttachment(QStringLiteral("default"), QStringLiteral("true"));
        if (qstrcmp(name, "Sharpen") == 0)
            fx->setFloatParam("Amount", 0.0);
    }
    if (CJNVideoClipFilter* mirror = video->appendRawBuiltinFx(QStringLiteral("Transform 2D")))
        mirror->setAttachment(QStringLiteral("forMirror"), QStringLiteral("true"));
    else
        qWarning() << "mirror transform not added";
}

bool CJNTimeLineWidget::prepareEmptyTimelineForMedia(const QString& path)
{
    CJNTimeline* timeline = m_engineManager ? m_engineManager->getMainTimeline(true) : nullptr;
    if (!timeline)
        return false;
    setTimeline(timeline);
    return applyFirstMediaVideoSize(timeline, path);
}

CJNClip* CJNTimeLineWidget::addMediaToEmptyTimeline(const QString& path, int64_t lengthUs)
{
    CJNTimeline* timeline = m_timeline.data();
    if (!timeline && m_engineManager)
        timeline = m_engineManager->mainTimelinePointer().data();
    if (!timeline)
        return nullptr;
    CJNVideoTrack* track = timeline->appendVideoTrack();
    if (!track)
        return nullptr;
    CJNClip* clip = track->appendClipWithTrim(path, 0, lengthUs);
    if (!clip) {
        // Nothing may stay behind: the track goes again.
        for (int64_t i = timeline->videoTrackCount() - 1; i >= 1; --i) {
            if (timeline->getVideoTrackByIndex(uint32_t(i)) == track) {
                timeline->removeVideoTrack(uint32_t(i));
                break;
            }
        }
        qDebug() << "the main track could not take" << path;
        return nullptr;
    }
    CJNTrackListWidget* list = trackListWidget();
    list->mainTrackRow()->setTrack(track);
    if (CJNTrackWidget* frozen = list->frozenMainTrackRow())
        frozen->setTrack(track);
    list->renumberRows();
    if (auto* video = qobject_cast<CJNVideoClip*>(clip)) {
        video->setClipType(0);
        video->setPositionerEnabled(true);
    }
    addDefaultRawEffects(clip);
    emit setCurrentTimeline(timeline, needleTime());
    return clip;
}

bool CJNTimeLineWidget::acceptReadableMedia(const QString& path)
{
    SNvAVFileInfo info{};
    if (CJNEngineManager::readMediaInfo(path, &info))
        return true;
    qDebug() << "file is not supported: " + path;
    (new CJNReminderWidget(tr("This file cannot be read: %1").arg(QFileInfo(path).fileName()), this))->popup();
    return false;
}

// ---- A click on the browser's add button ---------------------------------------------------------

void CJNTimeLineWidget::addItem(const SJNAssetItemInfo* item)
{
    addItemAt(item, false);
}

void CJNTimeLineWidget::addItemAt(const SJNAssetItemInfo* item, bool fromSelection)
{
    if (!item || !m_engineManager)
        return;
    CJNTrackListWidget* list = trackListWidget();
    CJNTrackWidget* mainRow = list->mainTrackRow();
    const int type = int(item->type);
    if (list->count() <= 3 && mainRow->clipWidgets().isEmpty() && type == JNItemType_Audio &&
        Model()->isAllTrackEmpty()) {
        auto* dialog = new CJNMsgDialog(tr("Add a video clip first"), QString(), this, false);
        dialog->exec();
        return;
    }
    // Before anything is made: a refused file leaves the project, the view and the history alone.
    if (IsFileItem(type) && !acceptReadableMedia(item->filePath))
        return;
    QSharedPointer<CJNTimeline> main = m_engineManager->mainTimelinePointer();
    if (!main) {
        if (!IsMediaItem(type))
            return;
        onChangeTotalDuration(item->duration);
        if (!prepareEmptyTimelineForMedia(item->filePath))
            return;
        main = m_engineManager->mainTimelinePointer();
        const bool added = addMediaToEmptyTimeline(item->filePath, item->duration) != nullptr;
        if (main)
            list->rebuildRows(main.data());
        if (added)
            finishAddItem();
        return;
    }
    if (mainRow->track()) {
        bool changed = false;
        if (IsMediaItem(type))
            changed = addMediaItemToMainTrack(item);
        else if (type == JNItemType_Transition)
            changed = addTransitionAtNeedle(item);
        else
            changed = addItemThroughPaste(item, fromSelection);
        if (changed)
            finishAddItem();
        return;
    }
    if (!m_timeline)
        setTimeline(main.data());
    if (!IsMediaItem(type))
        return;
    onChangeTotalDuration(item->duration);
    if (!applyFirstMediaVideoSize(main.data(), item->filePath))
        return;
    const bool added = addMediaToEmptyTimeline(item->filePath, item->duration) != nullptr;
    list->rebuildRows(main.data());
    if (added)
        finishAddItem();
}

bool CJNTimeLineWidget::addMediaItemToMainTrack(const SJNAssetItemInfo* item)
{
    CJNTimeline* main = m_engineManager->mainTimelinePointer().data();
    CJNVideoTrack* track = main ? main->getVideoTrackByIndex(1) : nullptr;
    if (!track)
        return false;
    CJNTrackListWidget* list = trackListWidget();
    const CJNClip* under = track->getClipByTime(needleTime());
    CJNClip* clip = under ? track->insertClip(item->filePath, under->getIndex()) : track->appendClip(item->filePath);
    if (!clip) {
        qDebug() << "the main track did not take" << item->filePath;
        list->rebuildRows(main);
        return false;
    }
    if (auto* video = qobject_cast<CJNVideoClip*>(clip)) {
        video->setClipType(0);
        video->setPositionerEnabled(true);
    }
    clip->setAttachment(QStringLiteral("oriPath"), item->filePath);
    addDefaultRawEffects(clip);
    // The selected block of a main row moved right by the new clip's length.
    if (CJNClipWidget* selected = Model()->selectedClipWidget()) {
        auto* row = qobject_cast<CJNTrackWidget*>(selected->trackWidget());
        if (row && row->isMainRow() && clip->getIndex() <= row->indexOfClipWidget(selected)) {
            const int64_t lengthMs = JNUsToMs(clip->getOutPoint() - clip->getInPoint());
            Model()->setLastEditPosition(list->rowIndexOf(list->mainTrackRow()), selected->startTime() + lengthMs);
        }
    }
    list->rebuildRows(main);
    return true;
}

bool CJNTimeLineWidget::addTransitionAtNeedle(const SJNAssetItemInfo* item)
{
    CJNTimeline* main = m_engineManager->mainTimelinePointer().data();
    CJNVideoTrack* track = main ? main->getVideoTrackByIndex(1) : nullptr;
    if (!track)
        return false;
    // The marker the user clicked names its cut; otherwise the track takes the cut nearest the needle.
    int32_t chosen = -1;
    CJNClipWidget* marker = Model()->selectedClipWidget();
    if (marker && marker->trackType() == JNBlockFamily_Transition) {
        auto* row = qobject_cast<CJNTrackWidget*>(marker->trackWidget());
        const int cut = row && row->isMainRow() ? row->clipIndexOfBlock(marker->prevClip()) : -1;
        if (cut >= 0 && row->clipIndexOfBlock(marker->nextClip()) == cut + 1)
            chosen = cut;
    }
    using Refusal = CJNVideoTrack::ETransitionRefusal;
    const CJNVideoTrack::STransitionPlan plan =
        track->planTransition(CJNVideoTrack::ETransitionUse::Add, chosen, needleTime());
    switch (plan.refusal) {
    case Refusal::None:
        break;
    case Refusal::TooFewClips:
        (new CJNReminderWidget(tr("A transition needs at least two video clips"), this))->popup();
        return false;
    case Refusal::NoClipNearNeedle:
        (new CJNReminderWidget(tr("Drag the transition between two clips"), this))->popup();
        return false;
    case Refusal::ClipTooShort:
        (new CJNReminderWidget(tr("The clip is too short for a transition"), this))->popup();
        return false;
    case Refusal::NotVideoClips:
        return false;
    }
    // An empty id would take the cut's transition away instead of placing one.
    const QString id = JNInstallTimelinePackage(item->filePath, kAssetTransition);
    if (id.isEmpty()) {
        qDebug() << "transition package not installed:" << item->filePath;
        return false;
    }
    CJNVideoTransition* transition = track->setPackagedTransition(plan.cut, id);
    if (!transition) {
        qDebug() << "transition not placed at cut" << plan.cut << id;
        return false;
    }
    transition->setDuration(plan.length, 1);
    main->keepUserTransitionAt(plan.cut);
    transition->setDisplayName(item->name);
    CJNTrackListWidget* list = trackListWidget();
    if (CJNClipWidget* selected = Model()->selectedClipWidget()) {
        if (auto* row = qobject_cast<CJNTrackWidget*>(selected->trackWidget()))
            Model()->setLastEditPosition(list->rowIndexOf(row), selected->startTime());
    }
    list->rebuildRows(main);
    return true;
}

bool CJNTimeLineWidget::addItemThroughPaste(const SJNAssetItemInfo* item, bool fromSelection)
{
    const int type = int(item->type);
    SJNClipboardItem made;
    made.origin = 1;
    made.kind = type == JNItemType_Audio ? 1 : 2;
    made.trimIn = 0;
    made.trimOut = 3000;
    made.length = 3000;
    auto package = [&](int32_t assetType, bool required) {
        made.packageId = JNInstallTimelinePackage(item->filePath, assetType);
        if (required && made.packageId.isEmpty()) {
            qDebug() << "package not installed:" << item->filePath << "type" << assetType;
            return false;
        }
        return true;
    };
    switch (type) {
    case JNItemType_Audio: {
        SNvAVFileInfo info{};
        if (!CJNEngineManager::readMediaInfo(item->filePath, &info)) {
            qDebug() << "file is not supported: " + item->filePath;
            return false;
        }
        made.mediaPath = item->filePath;
        made.trimOut = made.length = JNUsToMs(mediaDurationInWholeFrames(info.duration));
        break;
    }
    case JNItemType_Caption:
    case JNItemType_CaptionStyle:
    case JNItemType_CompoundCaption:
    case JNItemType_Sticker: {
        made.subKind = type == JNItemType_Caption           ? JNBlockKind_Caption
                       : type == JNItemType_CaptionStyle    ? JNBlockKind_StyledCaption
                       : type == JNItemType_CompoundCaption ? JNBlockKind_CompoundCaption
                                                            : JNBlockKind_Sticker;
        made.mediaPath = m_engineManager->transparentImagePath();
        made.secondText = item->filePath;
        const int32_t assetType = type == JNItemType_Caption           ? kAssetCaptionStyle
                                  : type == JNItemType_CaptionStyle    ? JNCaptionMaterialPackageType(item->filePath)
                                  : type == JNItemType_CompoundCaption ? kAssetCompoundCaption
                                                                       : kAssetSticker;
        // A caption goes without a style and a styled caption falls back to its style fields;
        // stickers and compound captions are nothing without their package.
        if (!package(assetType, type == JNItemType_CompoundCaption || type == JNItemType_Sticker))
            return false;
        if (type == JNItemType_Caption || type == JNItemType_CaptionStyle)
            made.text = made.extraText = item->name;
        // A compound caption's block is named after its template.
        if (type == JNItemType_CompoundCaption)
            made.extraText = item->name;
        if (type == JNItemType_CaptionStyle)
            made.captionStyle = item->captionStyle;
        break;
    }
    case JNItemType_Effect:
    case JNItemType_Filter:
        made.subKind = type == JNItemType_Effect ? JNBlockKind_TimelineEffect : JNBlockKind_TimelineFilter;
        made.mediaPath = item->filePath;
        if (!package(kAssetVideoFx, true))
            return false;
        made.extraText = item->name;
        break;
    case JNItemType_Adjustment:
        made.subKind = JNBlockKind_Adjust;
        made.mediaPath = item->filePath;
        made.extraText = tr("adjust");
        made.pathList = QStringList{QStringLiteral("BasicImageAdjust"), QStringLiteral("Sharpen"),
                                    QStringLiteral("Tint")};
        break;
    default:
        return false;
    }
    int64_t t = needleTimeMs();
    CJNClipWidget* selected = Model()->selectedClipWidget();
    if (fromSelection && selected) {
        t = selected->startTime();
        made.trimIn = selected->trimIn();
        made.trimOut = selected->trimOut();
    }
    CJNTrackListWidget* list = trackListWidget();
    list->pasteClipboardItems(t, QList<SJNClipboardItem*>{&made}, 0, fromSelection, true);
    if (list->lastPastePlacedCount() <= 0)
        return false;
    // What the browser added is what the user works on next: its row comes into view (a new row
    // above the main row can sit under the main row's pinned copy) and it is selected as a click
    // would select it, so the edit panel shows it and not the block selected before.
    CJNClipWidget* block = fromSelection ? nullptr : list->lastPastedBlock();
    auto* row = block ? qobject_cast<CJNTrackWidget*>(block->trackWidget()) : nullptr;
    if (row) {
        list->scrollRowIntoView(row);
        if (Model()->selectedClipWidget() != block)
            row->selectClipWidgetAtTime(block->startTime());
        emit row->selectTrack();
        // The click's path also hands the live window the timeline again at the needle, so the
        // preview shows what was added at once, as after a drop.
        onClipClicked(Model()->selectedClipWidget());
        return true;
    }
    // The preview shows what was added under the needle at once, as after a drop, not at the next
    // seek: the live window takes the timeline again at the needle.
    if (CJNTimeline* timeline = m_engineManager->mainTimelinePointer().data())
        emit setCurrentTimeline(timeline, needleTime());
    return true;
}

void CJNTimeLineWidget::finishAddItem()
{
    const int64_t durationUs = mainDurationUs();
    if (JNUsToMs(durationUs) > m_rulerLength) {
        m_rulerLength = int64_t(JNUsToMsExact(double(durationUs) * 3.5));
        updateZoomRange();
        m_scrollBar->setMaximum(int(Model()->scale() * double(m_rulerLength) - m_viewportWidth));
    }
    emit signalAssetRefCountChanged(trackListWidget()->usedAssetPaths(), true);
    m_engineManager->saveCurrentOperation(QStringLiteral("add clip"));
}

// ---- The engine item behind a dropped block ------------------------------------------------------

void CJNTimeLineWidget::onAddedClip(CJNTrackWidget* row, CJNClipWidget* block, AddedClipInfo info)
{
    releaseNeedleForMouse();
    qDebug() << "onAddedClip" << info.path << "info" << info.inPoint << "info.trackType" << info.trackType
             << "info.effectType" << info.effectType << "info.clipType" << info.clipType;
    if (!m_engineManager)
        return;
    CJNTrackListWidget* list = trackListWidget();
    QPointer<CJNClipWidget> guard(block);
    auto rebuild = [&] {
        if (CJNTimeline* main = m_engineManager->mainTimelinePointer().data())
            list->rebuildRows(main);
    };
    auto refuse = [&] {
        if (guard) {
            if (auto* holder = qobject_cast<CJNTrackWidget*>(guard->trackWidget()))
                holder->removeClipWidget(guard.data());
            else
                delete guard.data();
        }
        rebuild();
    };
    // A file read when the drag began may be gone by the drop.
    if ((info.clipType == JNBlockFamily_Video || info.clipType == JNBlockFamily_Audio) &&
        !acceptReadableMedia(info.path)) {
        refuse();
        return;
    }

    // A timeline without a main track takes the file as its first media.
    const bool noTimeline = !m_timeline;
    if (noTimeline || !list->mainTrackRow()->track()) {
        if (info.clipType != JNBlockFamily_Video) {
            refuse();
            return;
        }
        const bool ready = noTimeline ? prepareEmptyTimelineForMedia(info.path)
                                      : applyFirstMediaVideoSize(m_timeline.data(), info.path);
        if (!ready || !addMediaToEmptyTimeline(info.path, info.length)) {
            refuse();
            return;
        }
        emit setCurrentTimeline(m_timeline.data(), needleTime());
        emit signalAddClipToTimeLineFinish(guard.data());
        rebuild();
        if (!noTimeline)
            onClipClicked(list->mainTrackRow()->clipWidgetAt(0));
    } else {
        if (!row)
            return;
        if (!createDroppedItem(row, block, info)) {
            refuse();
            return;
        }
        rebuild();
    }
    emit signalAssetRefCountChanged(list->usedAssetPaths(), true);
    m_engineManager->saveCurrentOperation(QStringLiteral("createClip"));
    updateEditButtons();
}

bool CJNTimeLineWidget::createDroppedItem(CJNTrackWidget* row, CJNClipWidget* block, const AddedClipInfo& info)
{
    CJNTimeline* timeline = m_timeline.data();
    if (!timeline || !block)
        return false;
    CJNTrack* track = row->track();
    auto* videoTrack = qobject_cast<CJNVideoTrack*>(track);
    const int64_t in = info.inPoint;
    const int64_t out = info.outPoint;
    const QString text = block->displayName();
    switch (info.clipType) {
    case JNBlockFamily_Video: {
        if (!videoTrack)
            return false;
        CJNClip* clip = row->isMainRow()
                            ? videoTrack->insertClipWithTrim(info.path, 0, info.length, row->indexOfClipWidget(block))
                            : videoTrack->addClip(info.path, in, 0, info.length);
        if (!clip)
            return false;
        if (auto* video = qobject_cast<CJNVideoClip*>(clip)) {
            video->setClipType(0);
            video->setPositionerEnabled(true);
        }
        clip->setAttachment(QStringLiteral("oriPath"), info.path);
        addDefaultRawEffects(clip);
        emit setCurrentTimeline(timeline, needleTime());
        emit signalAddClipToTimeLineFinish(block);
        return true;
    }
    case JNBlockFamily_Audio: {
        if (!qobject_cast<CJNAudioTrack*>(track))
            return false;
        CJNClip* clip = track->addClipAt(info.path, in);
        if (!clip)
            return false;
        clip->setAttachment(QStringLiteral("oriPath"), info.path);
        emit setCurrentTimeline(timeline, needleTime());
        emit signalAddClipToTimeLineFinish(block);
        return true;
    }
    case JNBlockFamily_Transition: {
        if (!videoTrack)
            return false;
        // The cut is the engine clip of the block before the marker; the block after it must stand
        // for the next clip, or the transition would land on some other cut.
        const int cut = row->clipIndexOfBlock(block->prevClip());
        if (cut < 0 || row->clipIndexOfBlock(block->nextClip()) != cut + 1)
            return false;
        // An empty id would take the cut's transition away; the old one is replaced only by a new
        // one the engine made.
        const QString id = JNInstallTimelinePackage(info.path, kAssetTransition);
        if (id.isEmpty())
            return false;
        CJNVideoTransition* transition = videoTrack->setPackagedTransition(cut, id);
        if (!transition)
            return false;
        // The tile's length, as a double click would give it: shortened to what the two clips can
        // give (the engine's own default is a second whatever the clips).
        const CJNClip* a = videoTrack->getClipByIndex(cut);
        const CJNClip* b = videoTrack->getClipByIndex(cut + 1);
        if (a && b) {
            transition->setDuration(JNFittedTransitionLength(info.length, a->getOutPoint() - a->getInPoint(),
                                                             b->getOutPoint() - b->getInPoint()),
                                    1);
        }
        if (CJNTimeline* owner = m_engineManager->mainTimelinePointer().data())
            owner->keepUserTransitionAt(cut);
        transition->setDisplayName(text);
        block->setBoundObject(transition);
        emit signalAddClipToTimeLineFinish(block);
        return true;
    }
    case JNBlockFamily_Effect:
        break;
    default:
        return true;
    }

    bool made = false;
    switch (info.effectType) {
    case JNBlockKind_Caption:
    case JNBlockKind_StyledCaption: {
        if (!videoTrack)
            return false;
        const bool styled = info.effectType == JNBlockKind_StyledCaption;
        // A caption style package makes a styled caption with that look; word art dresses a modular one.
        const bool stylePackage = styled && JNIsCaptionStylePackage(info.path);
        const QString id =
            styled ? JNInstallTimelinePackage(info.path, JNCaptionMaterialPackageType(info.path)) : QString();
        if (stylePackage && id.isEmpty())
            return false;
        CJNVideoClip* carrier = AddCarrierClip(videoTrack, in, out, styled ? kCarrierStyledCaption : kCarrierCaption);
        if (!carrier)
            return false;
        CJNTrackCaption* caption = stylePackage ? videoTrack->addCaption(text, in, out - in, id, false)
                                                : videoTrack->addModularCaption(text, in, out - in);
        if (!caption) {
            RemoveCarrierClip(videoTrack, carrier);
            return false;
        }
        if (styled && !stylePackage) {
            if (id.isEmpty())
                caption->applyStyleInfo(info.captionStyle);
            else if (!caption->applyCaptionRenderer(id))
                qDebug() << "caption renderer not applied:" << id;
        }
        block->setBoundObject(caption);
        made = true;
        break;
    }
    case JNBlockKind_CompoundCaption: {
        if (!videoTrack)
            return false;
        const QString id = JNInstallTimelinePackage(info.path, kAssetCompoundCaption);
        if (id.isEmpty())
            return false;
        CJNVideoClip* carrier = AddCarrierClip(videoTrack, in, out, kCarrierCompoundCaption);
        if (!carrier)
            return false;
        CJNTrackCompoundCaption* compound = videoTrack->addCompoundCaption(in, out - in, id);
        if (!compound) {
            RemoveCarrierClip(videoTrack, carrier);
            return false;
        }
        compound->setDisplayName(text);
        block->setBoundObject(compound);
        made = true;
        break;
    }
    case JNBlockKind_Sticker: {
        if (!videoTrack)
            return false;
        const bool packaged = QFileInfo(info.path).suffix() == QLatin1String("animatedsticker");
        const QString id = JNInstallTimelinePackage(packaged ? info.path : JNCustomStickerTemplatePath(), kAssetSticker);
        if (id.isEmpty())
            return false;
        CJNVideoClip* carrier = AddCarrierClip(videoTrack, in, out, kCarrierSticker);
        if (!carrier)
            return false;
        CJNTrackSticker* sticker = packaged
                                       ? videoTrack->addAnimatedSticker(in, out - in, id, false, QString(), false)
                                       : videoTrack->addAnimatedSticker(in, out - in, id, true, info.path, false);
        if (!sticker) {
            RemoveCarrierClip(videoTrack, carrier);
            return false;
        }
        block->setBoundObject(sticker);
        made = true;
        break;
    }
    case JNBlockKind_TimelineEffect:
    case JNBlockKind_TimelineFilter: {
        const QString id = JNInstallTimelinePackage(info.path, kAssetVideoFx);
        if (id.isEmpty())
            return false;
        CJNTimelineFilter* filter = timeline->addPackagedTimelineVideoFx(in, out - in, id);
        if (!filter)
            return false;
        block->setBoundObject(filter);
        filter->uiIndex = trackListWidget()->rowIndexOf(row);
        filter->displayName = text;
        filter->uiType = info.effectType == JNBlockKind_TimelineFilter ? 1 : 0;
        emit signalAddClipToTimeLineFinish(block);
        made = true;
        break;
    }
    case JNBlockKind_Adjust: {
        const int n = trackListWidget()->nextAdjustNumber();
        QList<CJNTimelineFilter*> group;
        for (const char* name : {"BasicImageAdjust", "Sharpen", "Tint"}) {
            CJNTimelineFilter* f = timeline->addBuiltinTimelineVideoFx(in, out - in, QLatin1String(name));
            if (!f) {
                // A group is whole or not there.
                for (CJNTimelineFilter* done : qAsConst(group))
                    timeline->removeTimelineFilter(done);
                return false;
            }
            group.append(f);
            if (qstrcmp(name, "Sharpen") == 0)
                f->setFloatParam("Amount", 0.0);
            f->uiIndex = trackListWidget()->rowIndexOf(row);
            f->setAttachment(QStringLiteral("Adjust"), QStringLiteral("filter") + QString::number(n));
        }
        for (CJNTimelineFilter* f : qAsConst(group))
            block->addAdjustFilter(f);
        emit signalAddClipToTimeLineFinish(block);
        made = true;
        break;
    }
    default:
        // Speech captions and their second kind are not made by a drop.
        made = true;
        break;
    }
    if (info.effectType == JNBlockKind_Caption || info.effectType == JNBlockKind_StyledCaption ||
        info.effectType == JNBlockKind_CompoundCaption || info.effectType == JNBlockKind_Sticker) {
        emit setCurrentTimeline(timeline, needleTime());
        emit signalAddClipToTimeLineFinish(block);
    }
    m_engineManager->seekTimeline(timeline, m_engineManager->getTimelineCurrentPosition(timeline), 0, 0);
    return made;
}

// ---- A drag from the browser that ended without an add -------------------------------------------

void CJNTimeLineWidget::onClipAddCancel(JNItemType type)
{
    releaseNeedleForMouse();
    CJNTrackListWidget* list = trackListWidget();
    list->onClipAddStateChanged(ClipAddState_Cancelled);
    InsertPosLineRegion above = InsertPosLineRegion_Above;
    InsertPosLineRegion below = InsertPosLineRegion_Below;
    bool hide = false;
    list->onShowInsertPosLine(nullptr, above, hide);
    hide = false;
    list->onShowInsertPosLine(nullptr, below, hide);
    list->viewport()->update();
    const int t = int(type);
    if (Model()->videoRowCount() >= CJNTimelineWidgetManager::MaxVideoRows &&
        (t == JNItemType_Video || (t >= JNItemType_Caption && t <= JNItemType_Sticker))) {
        auto* dialog = new CJNMsgDialog(tr("There are already 5 video tracks"), QString(), this, false);
        dialog->exec();
    }
}

void CJNTimeLineWidget::onAddFilterOnClip()
{
    m_engineManager->saveCurrentOperation(QStringLiteral("add filter on clip"));
    emit signalClipClicked(nullptr);
    onClipClicked(Model()->selectedClipWidget());
}

// The row's blocks as a view of the edit model: built again from the engine track (or, on an effect
// row, from the timeline filters that belong to the row) after every change, the blocks of clips
// that still make the same kind of block from the same file filled in again rather than made anew,
// and the per-clip commands the timeline widget routes to the row of the selected block.

#include "app/timeline/jn_track_widget.h"

#include "app/model/jn_app_utils.h"
#include "app/model/jn_clip.h"
#include "app/model/jn_editor_times.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/model/jn_track_caption.h"
#include "app/model/jn_track_compound_caption.h"
#include "app/model/jn_track_sticker.h"
#include "app/model/jn_transition.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_effect_clip_widget.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_transition_clip_widget.h"
#include "app/timeline/jn_video_clip_widget.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/streaming/nv_streaming_context.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace {

CJNTimelineWidgetManager* Model()
{
    return CJNTimelineWidgetManager::instance();
}

// The file's duration in µs when the engine can read it, else -1; each file is asked once per rebuild.
int64_t FileDuration(const QString& path, QHash<QString, int64_t>& durations)
{
    const auto known = durations.constFind(path);
    if (known != durations.constEnd())
        return known.value();
    int64_t duration = -1;
    SNvAVFileInfo info = {};
    if (!path.isEmpty() && CJNEngineManager::readMediaInfo(path, &info))
        duration = info.duration;
    durations.insert(path, duration);
    return duration;
}

QString FileName(const QString& path)
{
    return QFileInfo(path).fileName();
}

// The name a clip's block shows: the file it plays, or, while a stand-in plays for a missing file,
// the name of the file that is missing (the stand-in's own name tells the user nothing).
QString ShownFileName(const CJNClip* clip, const QString& path)
{
    static const QStringList standIns = {QStringLiteral("default_missingVideo.mp4"),
                                         QStringLiteral("default_missingImage.png"),
                                         QStringLiteral("default_missingAudio.mp3")};
    const QString name = FileName(path);
    if (clip && standIns.contains(name)) {
        const QString original = clip->getAttachment(QStringLiteral("oriPath"));
        if (!original.isEmpty())
            return FileName(original);
    }
    return name;
}

} // namespace

CJNClipWidget* CJNTrackWidget::selectedBlockOfRow() const
{
    CJNClipWidget* selected = Model()->selectedClipWidget();
    return selected && m_clipWidgets.contains(selected) ? selected : nullptr;
}

// The block of clip `index`, or null when the clip makes none (unknown carrier kind, or a carrier
// whose item is gone). A kept block of the same kind and file is filled in instead of a new one.
CJNClipWidget* CJNTrackWidget::buildClipBlock(int index, CJNClip* clip, QHash<QString, int64_t>& durations,
                                              SKeptBlocks* kept)
{
    const QString path = clip->getPath();
    const int64_t in = clip->getInPoint();
    const int64_t out = clip->getOutPoint();
    int64_t length = out - in;
    CJNClipWidget* block = nullptr;
    CJNClipWidget* reused = nullptr;
    auto reuse = [&](int family, int kind) {
        reused = kept ? kept->take(index, path, family, kind) : nullptr;
        return reused;
    };

    if (m_rowKind == AudioRow) {
        auto* audio = qobject_cast<CJNVideoClipWidget*>(reuse(JNBlockFamily_Audio, 6));
        if (!audio)
            audio = new CJNVideoClipWidget(JNBlockFamily_Audio, this);
        const int64_t duration = FileDuration(path, durations);
        if (duration >= 0)
            length = mediaDurationInWholeFrames(duration);
        audio->setDisplayName(ShownFileName(clip, path));
        block = audio;
    } else {
        auto* videoClip = qobject_cast<CJNVideoClip*>(clip);
        auto* videoTrack = qobject_cast<CJNVideoTrack*>(m_track.data());
        const int carrier = videoClip ? videoClip->getClipType() : 0;
        const int64_t probe = in + 1;
        switch (carrier) {
        case 0: {
            auto* video = qobject_cast<CJNVideoClipWidget*>(reuse(JNBlockFamily_Video, 6));
            if (!video)
                video = new CJNVideoClipWidget(JNBlockFamily_Video, this);
            const int64_t duration = m_videoSuffixes.contains(QFileInfo(path).suffix().toLower())
                                         ? FileDuration(path, durations)
                                         : -1;
            if (duration >= 0)
                length = mediaDurationInWholeFrames(duration);
            video->setMuted(clip->getVolume() == 0.0f);
            video->setDisplayName(ShownFileName(clip, path));
            video->setHasEffect(false);
            video->setHasFilter(false);
            if (videoClip) {
                int tagged = 0;
                for (int i = 0; i < videoClip->getFxCount(); ++i) {
                    CJNVideoClipFilter* fx = videoClip->getFxByIndex(i);
                    if (!fx)
                        continue;
                    const bool effect = !fx->getAttachment(QStringLiteral("TagEffect")).isEmpty();
                    const bool filter = !fx->getAttachment(QStringLiteral("TagFilter")).isEmpty();
                    if (effect)
                        video->setHasEffect(true);
                    if (filter)
                        video->setHasFilter(true);
                    if (effect || filter)
                        ++tagged;
                    else if (tagged >= 2)
                        break;
                }
            }
            block = video;
            break;
        }
        case 1: {
            QVector<CJNTrackSticker*> found;
            if (videoTrack)
                videoTrack->getStickersByTimelinePosition(probe, found);
            if (found.isEmpty())
                return nullptr;
            CJNClipWidget* sticker = reuse(JNBlockFamily_Effect, JNBlockKind_Sticker);
            if (!sticker)
                sticker = new CJNEffectClipWidget(JNBlockFamily_Effect, JNBlockKind_Sticker, this);
            sticker->setBoundObject(found.last());
            block = sticker;
            break;
        }
        case 2:
        case 3:
        case 4: {
            QVector<CJNTrackCaption*> found;
            if (videoTrack)
                videoTrack->getCaptionsByTimelinePosition(probe, found);
            if (found.isEmpty())
                return nullptr;
            const int kind = carrier == 4 ? JNBlockKind_StyledCaption : JNBlockKind_Caption;
            CJNClipWidget* caption = reuse(JNBlockFamily_Effect, kind);
            if (!caption)
                caption = new CJNEffectClipWidget(JNBlockFamily_Effect, kind, this);
            caption->setBoundObject(found.last());
            caption->setDisplayName(found.last()->getText());
            block = caption;
            break;
        }
        case 5: {
            QVector<CJNTrackCompoundCaption*> found;
            if (videoTrack)
                videoTrack->getCompoundCaptionsByTimelinePosition(probe, found);
            if (found.isEmpty())
                return nullptr;
            CJNClipWidget* compound = reuse(JNBlockFamily_Effect, JNBlockKind_CompoundCaption);
            if (!compound)
                compound = new CJNEffectClipWidget(JNBlockFamily_Effect, JNBlockKind_CompoundCaption, this);
            compound->setBoundObject(found.last());
            compound->setDisplayName(found.last()->getDisplayName());
            block = compound;
            break;
        }
        default:
            return nullptr;
        }
    }
    block->setClipIndex(index);
    if (reused) {
        // Still this row's child, connected and registered: it only goes back into the list.
        m_clipWidgets.append(block);
    } else {
        block->setBuilderSerial(m_serial);
        addClipWidget(block, false);
    }
    block->setDragging(false);
    // A kept block has this file already; an image's picture is taken again, as for a new block.
    if (!reused || block->isImage())
        block->setFilePath(path);
    // The waveform follows half the clip's volume.
    block->updateVolume();
    block->setClipTimes(JNUsToMs(in), JNUsToMs(out), JNUsToMs(clip->getTrimIn()),
                        JNUsToMs(clip->getTrimOut()), JNUsToMs(length));
    block->updatePosition();
    return block;
}

void CJNTrackWidget::rebuildEffectRow(int position)
{
    CJNTimeline* timeline = m_engineManager ? m_engineManager->getMainTimeline(true) : nullptr;
    if (!timeline)
        return;
    QVector<CJNTimelineFilter*> all;
    timeline->getTimelineFilters(all);
    QList<CJNTimelineFilter*> filters;
    // A previewed effect is the browser's: it has no block (its row numbers are not the user's).
    for (CJNTimelineFilter* filter : all)
        if (filter && !filter->isPreview && filter->uiIndex == position)
            filters.append(filter);
    if (filters.isEmpty())
        return;
    CJNTimelineWidgetManager* model = Model();
    const QString adjustKey = QStringLiteral("Adjust");
    if (!filters.first()->getAttachment(adjustKey).isEmpty()) {
        CJNClipWidget* last = nullptr;
        while (!filters.isEmpty()) {
            const QString group = filters.first()->getAttachment(adjustKey);
            QList<QObject*> members{filters.takeFirst()};
            for (int i = 0; i < filters.size();) {
                if (filters[i]->getAttachment(adjustKey) == group)
                    members.append(filters.takeAt(i));
                else
                    ++i;
            }
            auto* first = static_cast<CJNTimelineFilter*>(members.first());
            auto* block = new CJNEffectClipWidget(JNBlockFamily_Effect, JNBlockKind_Adjust, this);
            block->setDisplayName(tr("Adjust"));
            addClipWidget(block, false);
            block->setDragging(false);
            const int64_t in = JNUsToMs(first->getInPoint());
            const int64_t duration = JNUsToMs(first->getDuration());
            block->setTimes(in, in + duration, duration);
            block->setAdjustFilters(members);
            block->updatePosition();
            last = block;
        }
        // The adjustment built last becomes the selection, but only when no other row holds one.
        CJNClipWidget* selected = model->selectedClipWidget();
        if (last && (!selected || m_clipWidgets.contains(selected))) {
            last->setSelected(true);
            if (selected != last)
                model->setSelectedClipWidget(last);
        }
        return;
    }
    for (CJNTimelineFilter* filter : filters) {
        auto* block = new CJNEffectClipWidget(
            JNBlockFamily_Effect, filter->uiType == 1 ? JNBlockKind_TimelineFilter : JNBlockKind_TimelineEffect, this);
        block->setDisplayName(filter->displayName);
        addClipWidget(block, false);
        block->setDragging(false);
        const int64_t in = JNUsToMs(filter->getInPoint());
        const int64_t duration = JNUsToMs(filter->getDuration());
        block->setTimes(in, in + duration, duration);
        block->setBoundObject(filter);
        block->updatePosition();
    }
}

void CJNTrackWidget::rebuildClipWidgets()
{
    placeDeferredBlocks();
    CJNTimelineWidgetManager* model = Model();
    if (!m_track && m_rowKind != EffectRow) {
        model->setMainTrackSyncing(false);
        emit updateTrack();
        return;
    }
    const bool syncing = model->isMainTrackSyncing();
    // The blocks this row built are filled in again where their clip still makes the same kind of
    // block from the same file: making, showing and deleting thousands of widgets is most of a
    // rebuild's cost. Effect rows are made afresh.
    SKeptBlocks kept;
    if (m_rowKind == EffectRow)
        clearClipWidgets();
    else
        takeBlocksForReuse(&kept);
    int position = rowPosition();
    if (m_isFrozenCopy) {
        CJNTrackListWidget* list = trackList();
        position = list ? list->rowIndexOf(list->mainTrackRow()) : -1;
    }

    if (m_rowKind == EffectRow) {
        rebuildEffectRow(position);
        if (m_clipWidgets.isEmpty()) {
            // Nothing of this row is left in the model; the list removes the empty row.
            if (model->takeSelectionChanged())
                emit curEditClipChanged();
            model->setMainTrackSyncing(false);
            return;
        }
    } else {
        const int count = m_track->clipCount();
        m_builtClipCount = count;
        QHash<QString, int64_t> durations;
        for (int i = 0; i < count; ++i) {
            CJNClip* clip = m_track->getClipByIndex(i);
            if (clip)
                buildClipBlock(i, clip, durations, &kept);
        }
        deleteUnusedBlocks(&kept);
        placeTransitionWidgets(&kept);
    }

    // Blocks are made hidden and only those in view are shown: showing thousands of widgets that
    // the next layout hides again is most of a rebuild's cost.
    updateVisibleClipWidgets();

    // A timeline that was empty is not any more: the flag goes down and the main row's tip away.
    if (model->isAllTrackEmpty() && !m_clipWidgets.isEmpty())
        updateEmptyTimelineState();

    if (position == model->lastEditRow() && position > 0 && !syncing && model->lastEditTime() >= 0) {
        CJNClipWidget* block = clipWidgetAtTime(model->lastEditTime() + 1);
        if (block) {
            block->setSelected(true);
            model->setSelectedClipWidget(block);
        }
        model->clearLastEditPosition();
        model->clearHiddenMarkers();
    }
    if (model->takeSelectionChanged())
        emit curEditClipChanged();
    emit updateTrack();
    model->setMainTrackSyncing(false);
}

// ---- Clip commands -------------------------------------------------------------------------------

void CJNTrackWidget::deleteClipWidget(CJNClipWidget* block)
{
    placeDeferredBlocks();
    if (!block || (!m_clipWidgets.contains(block) && !m_transitionWidgets.contains(block)))
        return;
    if (!m_track && m_rowKind != EffectRow) {
        // Nothing of the model stands behind the block: only the block goes.
        removeClipWidget(block);
        return;
    }
    CJNTimelineWidgetManager* model = Model();
    CJNTimeline* timeline = m_engineManager ? m_engineManager->getMainTimeline(true) : nullptr;
    const int tt = block->trackType();
    const int ct = block->clipType();
    const int index = clipIndexOfBlock(block);
    if (tt == JNBlockFamily_Video || tt == JNBlockFamily_Audio) {
        if (m_track && index >= 0)
            m_track->removeClip(index, !m_isMainRow);
    } else if (tt == JNBlockFamily_Transition) {
        auto* videoTrack = qobject_cast<CJNVideoTrack*>(m_track.data());
        const int cut = clipIndexOfBlock(block->prevClip());
        if (videoTrack && cut >= 0)
            videoTrack->setPackagedTransition(cut, QString());
    } else if (ct == JNBlockKind_TimelineEffect || ct == JNBlockKind_TimelineFilter) {
        if (auto* filter = qobject_cast<CJNTimelineFilter*>(block->boundObject()); filter && timeline)
            timeline->removeTimelineFilter(filter);
    } else if (ct == JNBlockKind_Adjust) {
        if (timeline)
            for (QObject* object : block->adjustFilters())
                if (auto* filter = qobject_cast<CJNTimelineFilter*>(object))
                    timeline->removeTimelineFilter(filter);
    } else {
        auto* videoTrack = qobject_cast<CJNVideoTrack*>(m_track.data());
        QObject* bound = block->boundObject();
        if (videoTrack && bound) {
            if (auto* sticker = qobject_cast<CJNTrackSticker*>(bound))
                videoTrack->removeSticker(sticker);
            else if (auto* compound = qobject_cast<CJNTrackCompoundCaption*>(bound))
                videoTrack->removeCompoundCaption(compound);
            else if (auto* caption = qobject_cast<CJNTrackCaption*>(bound))
                videoTrack->removeCaption(caption);
            if (index >= 0)
                m_track->removeClip(index, !m_isMainRow);
        }
    }
    if (model->selectedClipWidget() == block) {
        block->setSelected(false);
        model->setSelectedClipWidget(nullptr);
    }
    if (model->takeSelectionChanged())
        emit curEditClipChanged();
    rebuildClipWidgets();
    syncMainRowTwin();
    updateEmptyTimelineState();
    removeEmptyEngineTrack();
    emit removeEmptyTrack();
}

bool CJNTrackWidget::freezeSelectedClip(int64_t t)
{
    placeDeferredBlocks();
    CJNClipWidget* block = selectedBlockOfRow();
    if (!block || block->trackType() != JNBlockFamily_Video || !m_track)
        return false;
    if (!(block->startTime() <= t && t < block->endTime()))
        return false;
    const int index = clipIndexOfBlock(block);
    if (index < 0 || !m_track->insertFreezeFrame(index, JNMsToUs(t)))
        return false;
    Model()->setLastEditPosition(rowPosition(), t);
    rebuildClipWidgets();
    syncMainRowTwin();
    return true;
}

bool CJNTrackWidget::mirrorSelectedClip()
{
    placeDeferredBlocks();
    CJNClipWidget* block = selectedBlockOfRow();
    if (!block || block->trackType() != JNBlockFamily_Video || !m_track)
        return false;
    auto* clip = qobject_cast<CJNVideoClip*>(clipOfBlock(block));
    if (!clip)
        return false;
    CJNVideoClipFilter* mirror = nullptr;
    for (int i = 0; i < clip->getRawFxCount() && !mirror; ++i) {
        CJNVideoClipFilter* fx = clip->getRawFxByIndex(i);
        if (fx && fx->getAttachment(QStringLiteral("forMirror")) == QLatin1String("true") &&
            fx->getName() == QLatin1String("Transform 2D"))
            mirror = fx;
    }
    // Without the effect that mirrors there is nothing to flip: no change, so no undo step.
    if (!mirror || !mirror->setFloatParam("Scale X", -mirror->getFloatParam("Scale X")))
        return false;
    Model()->setLastEditPosition(rowPosition(), block->startTime());
    rebuildClipWidgets();
    syncMainRowTwin();
    return true;
}

bool CJNTrackWidget::rotateSelectedClip()
{
    placeDeferredBlocks();
    CJNClipWidget* block = selectedBlockOfRow();
    if (!block || block->trackType() != JNBlockFamily_Video || !m_track)
        return false;
    auto* clip = qobject_cast<CJNVideoClip*>(clipOfBlock(block));
    CJNVideoClipFilter* positioner = clip ? clip->getPositioner() : nullptr;
    if (!positioner)
        return false;
    float rotation = float(positioner->getFloatParam("Rotation")) - 90.0f;
    if (rotation < 0)
        rotation += 360.0f;
    if (!positioner->setFloatParam("Rotation", rotation))
        return false;
    Model()->setLastEditPosition(rowPosition(), block->startTime());
    rebuildClipWidgets();
    syncMainRowTwin();
    return true;
}

void CJNTrackWidget::recenterTransitionWidgets()
{
    placeDeferredBlocks();
    for (CJNClipWidget* marker : m_transitionWidgets)
        recenterTransitionWidget(marker);
}

void CJNTrackWidget::recenterTransitionWidget(CJNClipWidget* marker)
{
    placeDeferredBlocks();
    if (!marker)
        return;
    auto* transition = qobject_cast<CJNVideoTransition*>(marker->boundObject());
    CJNClipWidget* prev = marker->prevClip();
    CJNClipWidget* next = marker->nextClip();
    if (!transition || !prev || !next)
        return;
    const int64_t d = JNUsToMs(transition->getDuration());
    const int64_t start = prev->endTime() - d / 2;
    marker->setTimes(start, next->startTime() + d / 2, d);
    marker->updatePosition();
    marker->move(marker->x(), 13);
}

void CJNTrackWidget::setEffectRowIndex(int index)
{
    if (m_rowKind != EffectRow)
        return;
    for (CJNClipWidget* block : m_clipWidgets) {
        if (auto* filter = qobject_cast<CJNTimelineFilter*>(block->boundObject()))
            filter->uiIndex = index;
        for (QObject* object : block->adjustFilters())
            if (auto* filter = qobject_cast<CJNTimelineFilter*>(object))
                filter->uiIndex = index;
    }
}

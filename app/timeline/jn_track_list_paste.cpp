// Copy and paste between the selected block, the clip clipboard and the rows, the numbering of
// adjustment groups, and undo and redo with the rows laid out again from the model.
//
// A paste makes its own engine objects: a pasted caption or sticker takes its source's properties
// through their project XML element, never the source's engine object, so the two stay independent.
// An item whose caption, sticker or compound caption the engine refuses leaves nothing behind (its
// carrier clip, and a track made only for it, go again). Every paste ends with the rows rebuilt from
// the model, and tells the caller how many items it placed so that only a change is recorded.

#include "app/model/jn_app_utils.h"
#include "app/model/jn_clip.h"
#include "app/model/jn_editor_times.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_material_path.h"
#include "app/model/jn_project_xml_service.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/model/jn_track_caption.h"
#include "app/model/jn_track_compound_caption.h"
#include "app/model/jn_track_sticker.h"
#include "app/model/jn_xml_fragment.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_track_widget.h"
#include "app/widgets/dialogs/jn_msg_dialog.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/project/nv_proj_track.h"
#include "engine/project/nv_proj_track_sticker.h"

#include <QDebug>
#include <QFileInfo>
#include <QScrollBar>
#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

CJNTimelineWidgetManager* Model()
{
    return CJNTimelineWidgetManager::instance();
}

// Attachment key that holds a filter's adjustment group name. pasteClipboardItems writes it and
// nextAdjustNumber reads it, so both must use the same key.
const char kAdjustKey[] = "Adjust";
// Attachment key under which a pasted audio or video clip records the media path it was made from.
// Carrier clips of captions and stickers do not get it.
const char kOriginalPathKey[] = "oriPath";
// Kept without the dot because the paste compares it with QFileInfo::suffix(), which returns the
// text after the last dot. copySelectedClip adds the dot itself.
const char kStickerPackageSuffix[] = "animatedsticker";
// The ending that marks a copied styled caption's package id as a caption style package's.
const char kCaptionStylePackageSuffix[] = ".captionstyle";
// Passed to installAssetPackage when the template package for custom stickers is installed.
constexpr int32_t kAssetSticker = 3;

// Carrier clip types.
constexpr int32_t kCarrierNone = 0;
// The values from here on go to setClipType on the clip that carries a caption or sticker. A plain
// video clip gets kCarrierNone instead.
constexpr int32_t kCarrierSticker = 1;
constexpr int32_t kCarrierCaption = 2;
constexpr int32_t kCarrierStyledCaption = 4;
constexpr int32_t kCarrierCompoundCaption = 5;

// Reads forward to the next start element called name and leaves the reader on it, so the caller
// can take its attributes() at once. Returns false at the end of the text and also on malformed
// XML, because atEnd() turns true after a parse error.
bool SeekElement(QXmlStreamReader& reader, const QString& name)
{
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == name)
            return true;
    }
    return false;
}

// The source caption's properties (style, renderer, look, placement, animations) onto the new one,
// through the caption element of the project format.
void CopyCaptionProperties(CJNTrackCaption* source, CJNTrackCaption* target)
{
    // Starts as null, so if getEngineObject sets nothing, the check below returns and the new
    // caption keeps the properties it was created with.
    CNvProjTrackCaption* made = nullptr;
    source->getEngineObject(&made);
    const CNvComPtr<CNvProjTrackCaption> engine = CNvComPtr<CNvProjTrackCaption>::Adopt(made);
    if (!engine)
        return;
    IJNProjectXmlService* service = JNProjectXmlService();
    // The lambda captures locals by reference, so it has to run inside this call. The bytes are
    // complete once it returns and are parsed straight away.
    const QByteArray bytes = JNWriteXmlFragment([&](QXmlStreamWriter& writer) {
        service->writeCaption(writer, engine.Get(), source->isVoiceIdentified(), false);
    });
    QXmlStreamReader reader(bytes);
    // The element name has to match what writeCaption produces. If it is not found, the target is
    // left as it was.
    if (SeekElement(reader, QStringLiteral("caption")))
        service->readCaption(reader.attributes(), target);
}

// Works like CopyCaptionProperties, but through the sticker element. The paste calls it after the
// new sticker exists, so the target already has an engine object of its own to receive the values.
void CopyStickerProperties(CJNTrackSticker* source, CJNTrackSticker* target)
{
    CNvProjTrackAnimatedSticker* made = nullptr;
    source->getEngineObject(&made);
    const CNvComPtr<CNvProjTrackAnimatedSticker> engine = CNvComPtr<CNvProjTrackAnimatedSticker>::Adopt(made);
    if (!engine)
        return;
    IJNProjectXmlService* service = JNProjectXmlService();
    const QByteArray bytes =
        JNWriteXmlFragment([&](QXmlStreamWriter& writer) { service->writeSticker(writer, engine.Get()); });
    QXmlStreamReader reader(bytes);
    if (SeekElement(reader, QStringLiteral("sticker")))
        service->readSticker(reader.attributes(), target);
}

// Takes a clip made for an item off its track again.
void RemoveClip(CJNTrack* track, CJNClip* clip, bool keepSpace)
{
    if (!track || !clip)
        return;
    // The index is looked up at the moment of removal, not remembered from when the clip was
    // added. A negative index means the clip is not on a track, and removeClip is then not called.
    const int32_t index = clip->getIndex();
    if (index < 0 || !track->removeClip(index, keepSpace))
        qWarning() << "paste: a clip made for a refused item could not be removed, index" << index;
}

// Takes a track made for an item off the timeline again when nothing was placed on it.
void RemoveEmptyTrack(CJNTimeline* timeline, CJNTrack* track)
{
    // A track that still holds a clip stays, so a refused item's carrier clip must be removed
    // before this is called.
    if (!timeline || !track || track->clipCount() > 0)
        return;
    const int32_t index = track->getIndex();
    // Kind 0 is a video track. Video tracks 0 and 1 are never removed here, since the main row
    // stands for video track 1; audio tracks can go from index 0 up.
    if (track->getTrackKind() == 0 && index > 1)
        timeline->removeVideoTrack(uint32_t(index));
    else if (track->getTrackKind() != 0 && index >= 0)
        timeline->removeAudioTrack(uint32_t(index));
}

} // namespace

// ---- Copy --------------------------------------------------------------------------------------

void CJNTrackListWidget::copySelectedClip()
{
    CJNClipWidget* block = Model()->selectedClipWidget();
    // Transitions are not copied. Returning here leaves the clipboard untouched, because copyClip
    // is the last step of this method.
    if (!block || block->trackType() == JNBlockFamily_Transition || !m_engineManager)
        return;
    auto* row = qobject_cast<CJNTrackWidget*>(block->trackWidget());
    SJNClipboardItem item;
    // Origin 0 marks an item copied from the timeline. The custom sticker branch of the paste
    // relies on it to reuse the source's package id.
    item.origin = 0;
    item.kind = block->trackType();
    // A Caption2 block in the effect family is recorded as a Caption, so the paste needs one
    // branch for both.
    item.subKind = block->trackType() == JNBlockFamily_Effect && block->clipType() == JNBlockKind_Caption2
                       ? int(JNBlockKind_Caption)
                       : block->clipType();
    const int ct = block->clipType();
    QObject* bound = block->boundObject();
    if (item.kind == JNBlockFamily_Effect && JNIsVideoRowItemKind(ct == JNBlockKind_Caption2 ? 0 : ct)) {
        // Captions and stickers have no media of their own. The paste lays a clip of this
        // transparent image on the track and attaches the real item over it.
        item.mediaPath = m_engineManager->transparentImagePath();
        // The type of the bound object decides which fields are filled. A block bound to none of
        // the three types keeps just the transparent image path and the trims below.
        if (auto* caption = qobject_cast<CJNTrackCaption*>(bound)) {
            item.text = caption->getText();
            if (ct == JNBlockKind_StyledCaption) {
                // A styled caption is pasted from its style package, a modular one from its word art.
                if (caption->isModular()) {
                    item.packageId = caption->getRendererId();
                } else {
                    // The suffixed form goes to secondText, which the paste tests to tell a style
                    // package from word art. A style id "abc" gives packageId "abc" and secondText
                    // "abc.captionstyle".
                    item.packageId = caption->getStyleId();
                    item.secondText = item.packageId + QLatin1String(kCaptionStylePackageSuffix);
                }
                item.captionStyle = caption->getLastStyleInfo();
                // The paste prefers this object for copying properties. When it no longer yields a
                // caption, the paste falls back to the package id or the style info saved here.
                item.sourceObject = caption;
            }
        } else if (auto* compound = qobject_cast<CJNTrackCompoundCaption*>(bound)) {
            // No source object is kept for a compound caption: the paste rebuilds it from the
            // package and restores only the display name.
            item.packageId = compound->getPackageId();
            item.extraText = compound->getDisplayName();
        } else if (auto* sticker = qobject_cast<CJNTrackSticker*>(bound)) {
            // A package sticker pastes from its package, a custom one from its picture.
            item.packageId = sticker->getPackageId();
            // secondText decides the paste route by its suffix. Without a picture, package id
            // "abc" becomes "abc.animatedsticker"; with one, the picture's path is stored, and its
            // different suffix marks a custom sticker.
            const QString picture = sticker->getCustomImage();
            item.secondText = picture.isEmpty()
                                  ? item.packageId + QLatin1Char('.') + QLatin1String(kStickerPackageSuffix)
                                  : picture;
            item.sourceObject = sticker;
        }
    } else {
        item.mediaPath = block->filePath();
        if (item.kind == JNBlockFamily_Effect &&
            (ct == JNBlockKind_TimelineEffect || ct == JNBlockKind_TimelineFilter)) {
            if (auto* filter = qobject_cast<CJNTimelineFilter*>(bound)) {
                // A built-in effect is pasted by its built-in path with the settings that differ
                // from its defaults (a catalogue material's, or the user's), a packaged one by its id.
                item.packageId = filter->getEffectKind() == 1
                                     ? filter->getName()
                                     : JNBuiltinMaterialPath(filter->getName(), filter->changedParamsAsText());
                // extraText carries the name shown on the block; the paste puts it back into
                // displayName on the filter it creates.
                item.extraText = filter->displayName;
            }
        } else if (item.kind == JNBlockFamily_Effect && ct == JNBlockKind_Adjust) {
            item.extraText = tr("adjust");
            // One adjustment block stands for several filters. Their names are listed in order,
            // and the paste adds one built-in effect per name under a shared group name.
            for (QObject* object : block->adjustFilters())
                if (auto* filter = qobject_cast<CJNTimelineFilter*>(object))
                    item.pathList.append(filter->getName());
        }
    }
    // These times are in milliseconds; the paste converts them with JNMsToUs. Audio and video
    // clips are pasted by their trims, while effects, captions and stickers take length as their
    // duration.
    item.trimIn = block->trimIn();
    item.trimOut = block->trimOut();
    item.length = block->length();
    const bool video = row && (row->rowKind() == MainRow || row->rowKind() == VideoRow);
    // A block whose parent is not a track row is still copied, with a null track and clip index
    // -1.
    m_engineManager->copyClip(item, row ? row->track() : nullptr, row ? row->clipIndexOfBlock(block) : -1,
                              video);
}

// ---- Adjustment groups -------------------------------------------------------------------------

int CJNTrackListWidget::nextAdjustNumber() const
{
    // Finds the lowest number not yet used as an adjustment group name. With "filter0" and
    // "filter2" on the timeline it returns 1; with no timeline or no groups it returns 0. The
    // filters of one group share a name, which the set folds into one entry.
    CJNTimeline* timeline = m_engineManager ? m_engineManager->getMainTimeline(true) : nullptr;
    QSet<QString> taken;
    if (timeline) {
        QVector<CJNTimelineFilter*> filters;
        timeline->getTimelineFilters(filters);
        for (CJNTimelineFilter* filter : qAsConst(filters)) {
            const QString value = filter ? filter->getAttachment(QString::fromLatin1(kAdjustKey)) : QString();
            if (!value.isEmpty())
                taken.insert(value);
        }
    }
    int n = 0;
    while (taken.contains(QStringLiteral("filter%1").arg(n)))
        ++n;
    return n;
}

// ---- Paste -------------------------------------------------------------------------------------

int CJNTrackListWidget::pasteClipboardItems(int64_t t, const QList<SJNClipboardItem*>& items, int rowMode,
                                            bool audioBelowMain, bool markFromSelection)
{
    // Reset before the first early return, so that after a paste that did nothing lastPastedBlock
    // returns null instead of an earlier paste's block.
    m_lastPastePlaced = 0;
    m_lastPastedRow = -1;
    m_lastPastedTimeMs = -1;
    CJNTimeline* timeline = m_engineManager ? m_engineManager->getMainTimeline(true) : nullptr;
    if (!timeline)
        return -1;
    CJNTimelineWidgetManager* model = Model();
    // Set only by the audio branch, to the row index of the last audio clip placed. Whether other
    // items were placed shows in m_lastPastePlaced, not in the return value.
    int result = -1;
    // Row index handed to setLastEditPosition at the end, when the position is not taken from the
    // selection.
    int n = -1;
    bool stoppedAtLimit = false;

    for (SJNClipboardItem* item : items) {
        if (!item)
            continue;
        // Length of the used part of the source in milliseconds. It is the room asked of a row for
        // audio, video and caption-like items; effects ask for item->length.
        const int64_t span = item->trimOut - item->trimIn;

        if (item->kind == JNBlockFamily_Audio) {
            const int mainPos = rowIndexOf(m_mainTrackRow);
            CJNTrackWidget* row = nullptr;
            // Audio rows start directly below the main row, so audio track i is looked for at
            // mainPos + 1 + i. The first row with room at t wins, which fills the upper rows
            // before a new one is made.
            for (int64_t i = 0; i < timeline->audioTrackCount() && !row; ++i) {
                CJNTrackWidget* r = trackRowAt(mainPos + 1 + int(i));
                if (r && r->rowKind() == AudioRow && r->track() &&
                    r->canPlaceItem(t, span, item->kind, item->subKind))
                    row = r;
            }
            const bool made = !row;
            // With true as its last argument, createTrackRow also appends an engine audio track.
            // Position count() - 1 puts the row just above the bottom null row.
            if (made)
                row = createTrackRow(AudioRow, audioBelowMain ? mainPos + 1 : count() - 1, true);
            CJNTrack* track = row->track();
            CJNClip* clip = track ? track->addClip(item->mediaPath, JNMsToUs(t), JNMsToUs(item->trimIn),
                                                   JNMsToUs(item->trimOut))
                                  : nullptr;
            if (clip) {
                clip->setAttachment(QString::fromLatin1(kOriginalPathKey), item->mediaPath);
                m_engineManager->pasteClip(*item, clip);
                result = rowIndexOf(row);
                ++m_lastPastePlaced;
                m_lastPastedRow = result;
                m_lastPastedTimeMs = t;
            } else if (made) {
                // A track made for this clip must not stay behind empty. The row widget itself
                // goes when rebuildRows lays the list out again.
                RemoveEmptyTrack(timeline, track);
            }
            n = rowIndexOf(row);
            continue;
        }

        if (item->kind == JNBlockFamily_Effect && JNIsEffectRowKind(item->subKind)) {
            CJNTrackWidget* row = nullptr;
            // Effect rows take the positions from 1 to effectRowCount(), directly under the top
            // null row, so this range covers them from top to bottom.
            for (int i = 1; i <= effectRowCount() && !row; ++i) {
                CJNTrackWidget* r = trackRowAt(i);
                if (r && r->rowKind() != MainRow &&
                    r->canPlaceItem(t, item->length, item->kind, item->subKind))
                    row = r;
            }
            // No engine track is made for an effect row. The new row goes in at position 1,
            // pushing the others down, and the filter remembers it through uiIndex alone.
            if (!row)
                row = createTrackRow(EffectRow, 1, true);
            const int position = rowIndexOf(row);
            bool created = false;
            if (item->subKind == JNBlockKind_Adjust) {
                // The number is worked out per item, after the previous item's filters received
                // their attachment, so two adjustments in one paste get different groups.
                const QString group = QStringLiteral("filter%1").arg(nextAdjustNumber());
                for (const QString& name : qAsConst(item->pathList)) {
                    CJNTimelineFilter* filter =
                        timeline->addBuiltinTimelineVideoFx(JNMsToUs(t), JNMsToUs(item->length), name);
                    // A refused filter is skipped and the remaining ones are still added. The
                    // block counts as pasted if at least one was created.
                    if (!filter)
                        continue;
                    // rebuildRows groups filters into rows by uiIndex, so filters of one
                    // adjustment must share the position to end up on the same row.
                    filter->uiIndex = position;
                    filter->setAttachment(QString::fromLatin1(kAdjustKey), group);
                    created = true;
                }
            } else {
                CJNTimelineFilter* filter = timeline->addPackagedTimelineVideoFx(
                    JNMsToUs(t), JNMsToUs(item->length), item->packageId);
                if (filter) {
                    filter->uiIndex = position;
                    filter->displayName = item->extraText;
                    // 0 marks a timeline effect; the other kinds that reach this branch are stored
                    // as 1.
                    filter->uiType = item->subKind == JNBlockKind_TimelineEffect ? 0 : 1;
                    created = true;
                }
            }
            if (created) {
                // Counts the block once, however many filters an adjustment consists of.
                ++m_lastPastePlaced;
                n = position;
                m_lastPastedRow = position;
                m_lastPastedTimeMs = t;
            }
            continue;
        }

        const bool isVideo = item->kind == JNBlockFamily_Video;
        const bool isCaptionLike = item->kind == JNBlockFamily_Effect && JNIsVideoRowItemKind(item->subKind);
        if (!isVideo && !isCaptionLike)
            continue; // transitions and speech captions are not pasted

        // The remembered row may have been deleted since. containsRow only compares addresses and
        // does not read the row, so a stale pointer can be tested and dropped here.
        if (m_currentTrackRow && !containsRow(m_currentTrackRow))
            m_currentTrackRow = nullptr;
        if (!m_currentTrackRow) {
            // With no current row, the row of the selected block is used, or else the first video
            // or main row from the top.
            if (CJNClipWidget* selected = model->selectedClipWidget())
                m_currentTrackRow = qobject_cast<CJNTrackWidget*>(selected->trackWidget());
            for (int i = 1; i < count() && !m_currentTrackRow; ++i)
                if (CJNTrackWidget* r = trackRowAt(i);
                    r && (r->rowKind() == VideoRow || r->rowKind() == MainRow))
                    m_currentTrackRow = r;
        }
        const int mainPos = rowIndexOf(m_mainTrackRow);
        const int currentKind = m_currentTrackRow ? m_currentTrackRow->rowKind() : -1;
        // Start of the search for a free row: the main row for rowMode 0, or when the current row
        // holds neither video nor main clips; otherwise the current row itself.
        int s = rowMode == 0 || (currentKind != MainRow && currentKind != VideoRow)
                    ? mainPos
                    : rowIndexOf(m_currentTrackRow);
        // Mode 2 starts one row higher, so the starting row is not considered. From a main row at
        // position 4 the search begins at 3.
        if (rowMode == 2)
            --s;
        CJNTrackWidget* row = nullptr;
        // A falling index moves up the screen. The search ends at the first position after the
        // effect rows: with one effect row the last one tried is 2. Captions and stickers skip the
        // main row, which takes video only.
        for (; s >= effectRowCount() + 1; --s) {
            CJNTrackWidget* r = trackRowAt(s);
            if (r && r->track() && (r->rowKind() != MainRow || isVideo) &&
                r->canPlaceItem(t, span, item->kind, item->subKind)) {
                row = r;
                break;
            }
        }
        bool made = false;
        if (!row) {
            if (model->videoRowCount() >= CJNTimelineWidgetManager::MaxVideoRows) {
                // The dialog deletes itself when it closes.
                auto* dialog =
                    new CJNMsgDialog(tr("There are already 5 video tracks"), QString(), this, false);
                dialog->exec();
                // Ends the whole paste, not just this item. Items placed earlier stay, and the
                // flag changes the return value and keeps the last edit position as it was.
                stoppedAtLimit = true;
                break;
            }
            // The new row goes directly under the effect rows, above the existing video rows.
            row = createTrackRow(VideoRow, effectRowCount() + 1, true);
            made = true;
        }
        auto* track = qobject_cast<CJNVideoTrack*>(row->track());
        // On the main row a clip is appended at the end of the track, whatever t is: with
        // 8,000,000 µs already there, a paste at 3000 ms starts at 8,000,000. Caption-like items
        // do not reach the main row, so for them this equals JNMsToUs(t), the start used for the
        // caption or sticker below.
        const int64_t at = row->isMainRow() && track ? track->getDuration() : JNMsToUs(t);
        auto* clip = track ? qobject_cast<CJNVideoClip*>(track->addClip(
                                 item->mediaPath, at, JNMsToUs(item->trimIn), JNMsToUs(item->trimOut)))
                           : nullptr;
        // With no carrier clip there is nothing to undo except a track made for it.
        if (!clip) {
            if (made)
                RemoveEmptyTrack(timeline, track);
            continue;
        }
        m_engineManager->pasteClip(*item, clip);
        bool ok = true;
        if (isVideo) {
            clip->setClipType(kCarrierNone);
            clip->setAttachment(QString::fromLatin1(kOriginalPathKey), item->mediaPath);
        } else if (item->subKind == JNBlockKind_Sticker) {
            clip->setClipType(kCarrierSticker);
            CJNTrackSticker* sticker = nullptr;
            // "abc.animatedsticker" is added directly from its package, while a picture such as
            // "cat.png" takes the custom route, which passes the picture's path along.
            if (QFileInfo(item->secondText).suffix() == QLatin1String(kStickerPackageSuffix)) {
                sticker = track->addAnimatedSticker(JNMsToUs(t), JNMsToUs(item->length), item->packageId,
                                                    false, QString(), false);
            } else {
                // A custom sticker copied from the timeline keeps the package its source was made
                // through; a picture from the browser goes through the template package.
                const QString id =
                    item->origin == 0 && !item->packageId.isEmpty()
                        ? item->packageId
                        : m_engineManager->installAssetPackage(JNCustomStickerTemplatePath(), kAssetSticker);
                // An empty id means no package is available. The sticker then stays null and the
                // item is handled as refused.
                if (!id.isEmpty())
                    sticker = track->addAnimatedSticker(JNMsToUs(t), JNMsToUs(item->length), id, true,
                                                        item->secondText, false);
            }
            // Without a live source, as when the copied sticker is gone, the new one keeps the
            // properties it was created with.
            if (sticker)
                if (auto* source = qobject_cast<CJNTrackSticker*>(item->sourceObject.data()))
                    CopyStickerProperties(source, sticker);
            ok = sticker != nullptr;
        } else if (item->subKind == JNBlockKind_Caption) {
            clip->setClipType(kCarrierCaption);
            ok = track->addModularCaption(item->text, JNMsToUs(t), JNMsToUs(item->length)) != nullptr;
        } else if (item->subKind == JNBlockKind_StyledCaption) {
            clip->setClipType(kCarrierStyledCaption);
            // A caption style package makes a styled caption (its look is the style's); word art and
            // plain looks dress a modular caption.
            const bool styled = JNIsCaptionStylePackage(item->secondText);
            CJNTrackCaption* caption =
                styled ? track->addCaption(item->text, JNMsToUs(t), JNMsToUs(item->length), item->packageId,
                                           false)
                       : track->addModularCaption(item->text, JNMsToUs(t), JNMsToUs(item->length));
            if (caption) {
                // The order matters: a live source carries the full look, then the style already
                // applied by addCaption, then the word art renderer, and last the saved style
                // info.
                if (auto* source = qobject_cast<CJNTrackCaption*>(item->sourceObject.data()))
                    CopyCaptionProperties(source, caption);
                else if (styled) {
                    // A style that did not take effect is only logged. The caption is kept,
                    // because its text was still placed.
                    if (caption->getStyleId() != item->packageId)
                        qDebug() << "paste: the caption style was not usable:" << item->packageId;
                } else if (!item->packageId.isEmpty())
                    caption->applyCaptionRenderer(item->packageId);
                else
                    caption->applyStyleInfo(item->captionStyle);
            }
            ok = caption != nullptr;
        } else if (item->subKind == JNBlockKind_CompoundCaption) {
            clip->setClipType(kCarrierCompoundCaption);
            CJNTrackCompoundCaption* compound =
                track->addCompoundCaption(JNMsToUs(t), JNMsToUs(item->length), item->packageId);
            if (compound)
                compound->setDisplayName(item->extraText);
            ok = compound != nullptr;
        }
        if (!ok) {
            qWarning().noquote() << "paste: the engine refused the item of kind" << item->subKind
                                 << "; its carrier clip goes again";
            // The clip goes before the track, because RemoveEmptyTrack leaves a track that still
            // has clips. On the main row keepSpace is false; on other rows it is true.
            RemoveClip(track, clip, !row->isMainRow());
            if (made)
                RemoveEmptyTrack(timeline, track);
            continue;
        }
        ++m_lastPastePlaced;
        n = rowIndexOf(row);
        m_lastPastedRow = n;
        // Taken from at, not t, because a clip on the main row was appended and may start
        // elsewhere.
        m_lastPastedTimeMs = JNUsToMs(at);
    }

    if (!stoppedAtLimit) {
        // Has to run before rebuildRows, which clears the selection that this branch reads.
        if (markFromSelection) {
            if (CJNClipWidget* selected = model->selectedClipWidget())
                model->setLastEditPosition(rowIndexOf(qobject_cast<CJNTrackWidget*>(selected->trackWidget())),
                                           selected->startTime());
        } else {
            model->setLastEditPosition(n, t);
        }
    }
    // The rows always show the model afterwards, also when the paste stopped at the row limit with
    // some items placed.
    rebuildRows(timeline);
    // -1 can also mean that something was placed, either before the row limit was reached or
    // outside the audio branch. m_lastPastePlaced holds the real count.
    return stoppedAtLimit ? -1 : result;
}

// Finds the block by row index and time instead of by pointer, because the paste ends in
// rebuildRows, which makes the block widgets anew. One millisecond past the start lies inside the
// block, not on the edge it may share with the one before.
CJNClipWidget* CJNTrackListWidget::lastPastedBlock() const
{
    if (m_lastPastePlaced <= 0 || m_lastPastedTimeMs < 0)
        return nullptr;
    CJNTrackWidget* row = trackRowAt(m_lastPastedRow);
    return row ? row->clipWidgetAtTime(m_lastPastedTimeMs + 1) : nullptr;
}

// ---- Undo and redo -----------------------------------------------------------------------------

void CJNTrackListWidget::rebuildAfterHistory(bool undo)
{
    // With no step to take, nothing is hidden or rebuilt, and rows and scroll position stay as
    // they are.
    if (!m_engineManager || !(undo ? m_engineManager->canUndo() : m_engineManager->canRedo()))
        return;
    // Read before the rebuild, which takes rows out and puts new ones in and so moves the scroll
    // bar.
    const int scroll = verticalScrollBar()->value();
    const bool wasHidden = isHidden();
    // The intermediate states are not painted.
    hide();
    if (undo)
        m_engineManager->undo();
    else
        m_engineManager->redo();
    // The timeline is fetched after the step, so the rows are laid out from the state that undo or
    // redo left.
    rebuildRows(m_engineManager->getMainTimeline(true));
    // rebuildRows returns early, without its closing cleanup, when there is no main track, so
    // empty rows are cleared here as well.
    onRemoveEmptyTrack();
    // Restored once the rows are back, because the scroll range depends on them and setValue
    // clamps to that range.
    verticalScrollBar()->setValue(scroll);
    if (!wasHidden)
        show();
    refreshAllBlocks();
}

void CJNTrackListWidget::undoAndRebuild()
{
    rebuildAfterHistory(true);
}

void CJNTrackListWidget::redoAndRebuild()
{
    rebuildAfterHistory(false);
}

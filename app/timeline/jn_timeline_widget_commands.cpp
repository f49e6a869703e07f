// The timeline widget's edit commands: the toolbar's edit buttons, the block and paste menus, the
// operations the main edit window's shortcuts call, and the refresh slots the edit panels drive.
// Every command reaches the engine through the rows, the track list and the edit model's wrappers,
// leaves the rows rebuilt from the model, and ends a change with one undo step.

#include "app/timeline/jn_timeline_widget.h"

#include "app/model/jn_asset_item_info.h"
#include "app/model/jn_clip.h"
#include "app/model/jn_editor_times.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_filter.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/model/jn_track_caption.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_crop_command.h"
#include "app/timeline/jn_timeline_needle.h"
#include "app/timeline/jn_timeline_preview_line.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_track_widget.h"
#include "app/widgets/common/jn_item_type.h"
#include "app/widgets/common/jn_reminder_widget.h"

#include <QAction>
#include <QCursor>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace {

CJNTimelineWidgetManager* Model()
{
    return CJNTimelineWidgetManager::instance();
}

CJNTrackWidget* RowOf(const CJNClipWidget* block)
{
    return block ? qobject_cast<CJNTrackWidget*>(block->trackWidget()) : nullptr;
}

// The actions of the two menus. Their data is the id, so that dispatch and lookups find them
// whatever text they show, in any language.
struct SMenuEntry
{
    const char* id;
    const char* text;
    const char* shortcut;
    bool enabled;
};

constexpr SMenuEntry kBlockMenu[] = {
    {"Cut", QT_TRANSLATE_NOOP("CJNTimeLineWidget", "Cut"), "Ctrl+X", true},
    {"Copy", QT_TRANSLATE_NOOP("CJNTimeLineWidget", "Copy"), "Ctrl+C", true},
    {"Delete", QT_TRANSLATE_NOOP("CJNTimeLineWidget", "Delete"), "Del", true},
    {nullptr, nullptr, nullptr, false}, // the separator
    {"AVSplite", QT_TRANSLATE_NOOP("CJNTimeLineWidget", "Separate audio"), "", false},
    {"Freeze", QT_TRANSLATE_NOOP("CJNTimeLineWidget", "Freeze frame"), "", false},
    {"Upend", QT_TRANSLATE_NOOP("CJNTimeLineWidget", "Reverse"), "", false},
    {"Mirror", QT_TRANSLATE_NOOP("CJNTimeLineWidget", "Mirror"), "", false},
    {"Rotate", QT_TRANSLATE_NOOP("CJNTimeLineWidget", "Rotate"), "", false},
    {"Trim", QT_TRANSLATE_NOOP("CJNTimeLineWidget", "Crop"), "", false},
};
constexpr SMenuEntry kPasteEntry = {"Paste", QT_TRANSLATE_NOOP("CJNTimeLineWidget", "Paste"), "Ctrl+V",
                                    false};

} // namespace

// --- Menus ---------------------------------------------------------------------------------------

void CJNTimeLineWidget::buildMenus()
{
    const auto addAction = [this](QMenu* menu, const SMenuEntry& entry) {
        const QString id = QString::fromLatin1(entry.id);
        auto* action = new QAction(tr(entry.text), menu);
        action->setData(id);
        if (entry.shortcut[0] != '\0')
            action->setShortcut(QKeySequence(QString::fromLatin1(entry.shortcut)));
        action->setEnabled(entry.enabled);
        menu->addAction(action);
        m_menuActions.append(action);
        connect(action, &QAction::triggered, this, &CJNTimeLineWidget::onBtnTriggered);
        return action;
    };
    m_contextMenu = new QMenu(this);
    for (const SMenuEntry& entry : kBlockMenu) {
        if (entry.id)
            addAction(m_contextMenu, entry);
        else
            m_contextMenu->addSeparator();
    }
    m_pasteMenu = new QMenu(this);
    addAction(m_pasteMenu, kPasteEntry);
}

QAction* CJNTimeLineWidget::findMenuAction(const QString& text) const
{
    for (QAction* action : m_menuActions) {
        if (action->data().toString() == text)
            return action;
    }
    return nullptr;
}

void CJNTimeLineWidget::onRightButtonClicked(QPoint point)
{
    CJNClipWidget* selected = Model()->selectedClipWidget();
    const QPoint cursor = QCursor::pos();
    if (selected) {
        // The block menu opens only over the selected block (point is its top-left on the screen).
        const bool inside = cursor.x() >= point.x() && cursor.x() <= point.x() + selected->width() &&
                            cursor.y() >= point.y() && cursor.y() <= point.y() + selected->height();
        if (!inside || !m_contextMenu)
            return;
        for (const char* id : {"AVSplite", "Freeze", "Upend", "Mirror", "Rotate", "Trim"})
            if (QAction* action = findMenuAction(QString::fromLatin1(id)))
                action->setEnabled(false);
        if (selected->trackType() == JNBlockFamily_Video) {
            for (const char* id : {"Upend", "Mirror", "Rotate", "Trim"})
                if (QAction* action = findMenuAction(QString::fromLatin1(id)))
                    action->setEnabled(true);
            if (QAction* freeze = findMenuAction(QStringLiteral("Freeze")))
                freeze->setEnabled(m_btnFreeze->isEnabled());
            if (QAction* split = findMenuAction(QStringLiteral("AVSplite")))
                split->setEnabled(selected->videoHasAudio());
        }
        runMenuLater(m_contextMenu, cursor);
        return;
    }
    // Without a selection the point is the cursor's: a paste lands at the time under it.
    m_pastePositionMs = Model()->viewXToTime(mapFromGlobal(point).x());
    runMenuLater(m_pasteMenu, cursor);
}

void CJNTimeLineWidget::runMenuLater(QMenu* menu, QPoint at)
{
    // The right click reaches us from inside the row's release handler. The menu's own event loop,
    // and a command run from it that removes that row (cutting or deleting a row's last block),
    // must not run there: the row would go while its handler still runs. The menu opens once the
    // release has been handled.
    if (!menu)
        return;
    const QPointer<QMenu> guarded(menu);
    QTimer::singleShot(0, this, [guarded, at] {
        if (guarded)
            guarded->exec(at);
    });
}

void CJNTimeLineWidget::onBtnTriggered()
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    const QString id = action->data().toString();
    if (id == QLatin1String("Delete")) {
        on_btn_del_clicked();
    } else if (id == QLatin1String("Copy")) {
        m_listWidget->copySelectedClip();
    } else if (id == QLatin1String("Cut")) {
        cutSelectedClip();
    } else if (id == QLatin1String("Paste")) {
        pasteClip(-1, 1);
    } else if (id == QLatin1String("Freeze")) {
        on_btn_freeze_clicked();
    } else if (id == QLatin1String("Upend")) {
        on_btn_upend_clicked();
    } else if (id == QLatin1String("Mirror")) {
        on_btn_mirror_clicked();
    } else if (id == QLatin1String("Rotate")) {
        on_btn_rotate_clicked();
    } else if (id == QLatin1String("Trim")) {
        on_btn_trim_clicked();
    } else if (id == QLatin1String("AVSplite")) {
        separateAudio();
    }
}

// --- Edit buttons ----------------------------------------------------------------------------------

void CJNTimeLineWidget::onCurEditClipChanged()
{
    CJNClipWidget* selected = Model()->selectedClipWidget();
    const int64_t t = m_needleTimeMs;
    if (selected) {
        setFocus();
        const bool video = selected->trackType() == JNBlockFamily_Video;
        m_btnTrim->setEnabled(video);
        m_btnMirror->setEnabled(video);
        m_btnRotate->setEnabled(video);
        m_btnUpend->setEnabled(video && !selected->isImage());
        m_btnFreeze->setEnabled(video && selected->startTime() <= t && t < selected->endTime());
        m_btnDel->setEnabled(true);
        m_btnCopy->setEnabled(true);
    } else {
        for (QPushButton* button : {m_btnUpend, m_btnDel, m_btnCopy, m_btnTrim, m_btnMirror, m_btnRotate, m_btnFreeze})
            button->setEnabled(false);
    }
    updateEditButtons();
}

void CJNTimeLineWidget::updateEditButtons()
{
    const int64_t t = m_needleTimeMs;
    const auto splittable = [t](const CJNClipWidget* block) {
        return block && block->startTime() + 100 <= t && t <= block->endTime() - 100;
    };
    CJNClipWidget* selected = Model()->selectedClipWidget();
    bool split = selected && (selected->trackType() == JNBlockFamily_Video ||
                              selected->trackType() == JNBlockFamily_Audio) && splittable(selected);
    if (!split) {
        CJNTrackWidget* mainRow = m_listWidget->mainTrackRow();
        split = mainRow && splittable(mainRow->clipWidgetAtTime(t, false));
    }
    m_btnSplite->setEnabled(split);

    bool reversible = false;
    if (selected && selected->trackType() == JNBlockFamily_Video && !selected->isImage()) {
        CJNTrackWidget* row = RowOf(selected);
        auto* clip = row ? qobject_cast<CJNVideoClip*>(row->clipOfBlock(selected)) : nullptr;
        reversible = clip && !clip->isClipFreezeFrameEnabled();
    }
    m_btnUpend->setEnabled(reversible);
    m_btnFreeze->setEnabled(reversible && selected->startTime() <= t && t < selected->endTime());
    // A greyed-out button says why on hover: at a clip's end there is no picture left to freeze.
    const QString refusal = freezeRefusal();
    m_btnFreeze->setToolTip(refusal.isEmpty() ? tr("Freeze frame") : tr("Freeze frame: %1").arg(refusal));
}

QString CJNTimeLineWidget::freezeRefusal() const
{
    CJNClipWidget* selected = Model()->selectedClipWidget();
    if (!selected || selected->trackType() != JNBlockFamily_Video)
        return QString();
    const int64_t t = m_needleTimeMs;
    if (selected->isImage())
        return tr("a picture is already still");
    CJNTrackWidget* row = RowOf(selected);
    auto* clip = row ? qobject_cast<CJNVideoClip*>(row->clipOfBlock(selected)) : nullptr;
    if (clip && clip->isClipFreezeFrameEnabled())
        return tr("this clip is already a frozen frame");
    if (t == selected->endTime())
        return tr("the needle is at the clip's end, after its last picture; move it back onto the clip");
    if (t < selected->startTime() || t > selected->endTime())
        return tr("move the needle onto the selected clip");
    return QString();
}

// --- Delete, copy, cut and paste ----------------------------------------------------------------

void CJNTimeLineWidget::on_btn_del_clicked()
{
    CJNClipWidget* block = Model()->selectedClipWidget();
    CJNTrackWidget* row = RowOf(block);
    if (!row)
        return;
    row->deleteClipWidget(block);
    emit setCurrentTimeline(m_timeline.data(), needleTime());

    CJNTimeline* main = m_engineManager->mainTimelinePointer().data();
    if (main && main->videoTrackCount() <= 1) {
        // Without a main track nothing is left to hold the timeline's effects and sounds: they go
        // with the last clip, in the same step.
        // Each deletion takes at least one timeline filter; one the model keeps ends the loop.
        QVector<CJNTimelineFilter*> filters;
        main->getTimelineFilters(filters);
        for (int tries = filters.size(); tries > 0 && m_listWidget->effectRowCount() >= 1; --tries) {
            CJNTrackWidget* effects = m_listWidget->trackRowAt(1);
            if (!effects || effects->rowKind() != EffectRow || effects->clipWidgets().isEmpty())
                break;
            effects->deleteClipWidget(effects->clipWidgets().first());
        }
        while (main->audioTrackCount() > 0 && main->removeAudioTrack(0)) {
        }
        m_listWidget->rebuildRows(main);
    }
    emit signalAssetRefCountChanged(m_listWidget->usedAssetPaths(), true);
    if (Model()->isAllTrackEmpty())
        initViewport();
    m_engineManager->saveCurrentOperation(QStringLiteral("deleteClip"));
}

void CJNTimeLineWidget::copySelectedClip()
{
    m_listWidget->copySelectedClip();
}

void CJNTimeLineWidget::on_btn_copy_clicked()
{
    // A transition marker is never copied: pasting after it would duplicate whatever the clipboard
    // held before instead of the selection.
    CJNClipWidget* block = Model()->selectedClipWidget();
    if (!block || block->trackType() == JNBlockFamily_Transition)
        return;
    const int64_t start = block->startTime();
    m_listWidget->copySelectedClip();
    pasteClip(start, 2);
}

void CJNTimeLineWidget::cutSelectedClip()
{
    m_listWidget->copySelectedClip();
    CJNClipWidget* block = Model()->selectedClipWidget();
    CJNTrackWidget* row = RowOf(block);
    if (!row)
        return;
    row->deleteClipWidget(block);
    Model()->setSelectedClipWidget(nullptr);
    emit setCurrentTimeline(m_timeline.data(), needleTime());
    m_engineManager->saveCurrentOperation(QStringLiteral("cut Clip"));
}

void CJNTimeLineWidget::rememberPastePosition()
{
    m_pastePositionMs = m_needleTimeMs;
}

void CJNTimeLineWidget::pasteClipAtMark(int mode)
{
    pasteClip(-1, mode);
}

void CJNTimeLineWidget::pasteClip(int64_t timeMs, int mode)
{
    if (timeMs < 0) {
        if (m_previewLine->isVisible())
            m_pastePositionMs = std::max<int64_t>(Model()->viewXToTime(m_previewLine->x() + 5), 0);
        timeMs = m_pastePositionMs;
    }
    QList<SJNClipboardItem> items = m_engineManager->clipboardItems();
    QList<SJNClipboardItem*> pointers;
    for (SJNClipboardItem& item : items)
        pointers.append(&item);
    m_listWidget->pasteClipboardItems(timeMs, pointers, mode, false, false);
    emit signalAssetRefCountChanged(m_listWidget->usedAssetPaths(), true);
    // A paste may place nothing (every item refused, the video row limit): then it is no step.
    if (m_listWidget->lastPastePlacedCount() > 0)
        m_engineManager->saveCurrentOperation(QStringLiteral("paste clip"));
}

// --- Split, trims and the block commands -----------------------------------------------------------

void CJNTimeLineWidget::on_btn_splite_clicked()
{
    splitAtNeedle(false);
}

void CJNTimeLineWidget::splitAtNeedle(bool usePreviewLine)
{
    int64_t t = m_needleTimeMs;
    if (usePreviewLine && m_previewLine->isVisible())
        t = Model()->viewXToTime(m_previewLine->x() + 5);
    CJNClipWidget* selected = Model()->selectedClipWidget();
    CJNTrackWidget* row = nullptr;
    if (selected && selected->startTime() <= t && t <= selected->endTime())
        row = RowOf(selected);
    if (!row)
        row = m_listWidget->mainTrackRow();
    if (row && row->splitClipAt(t))
        m_engineManager->saveCurrentOperation(QStringLiteral("spliteClip"));
}

void CJNTimeLineWidget::trimSelectedAtNeedle(bool inPoint)
{
    const int64_t t = m_needleTimeMs;
    CJNClipWidget* block = Model()->selectedClipWidget();
    if (!block || !(block->startTime() < t && t < block->endTime()))
        return;
    const QPointer<CJNTrackWidget> row = RowOf(block);
    // The block records its own step ("trim left Clip" or "trim right Clip").
    if (inPoint)
        block->trimInTo(t);
    else
        block->trimOutTo(t);
    // The row shows what the model now holds, also when the model refused the trim.
    if (row) {
        row->rebuildClipWidgets();
        row->syncMainRowTwin();
    }
}

void CJNTimeLineWidget::on_btn_freeze_clicked()
{
    const int64_t t = m_needleTimeMs;
    CJNClipWidget* selected = Model()->selectedClipWidget();
    CJNTrackWidget* row = nullptr;
    if (selected && selected->startTime() <= t && t <= selected->endTime())
        row = RowOf(selected);
    if (!row)
        row = m_listWidget->mainTrackRow();
    if (row && row->freezeSelectedClip(t)) {
        m_engineManager->saveCurrentOperation(QStringLiteral("freezeClip"));
        return;
    }
    // Refused (the menu and the shortcuts reach here whatever the button shows): say why.
    const QString refusal = freezeRefusal();
    if (!refusal.isEmpty())
        (new CJNReminderWidget(tr("Nothing was frozen: %1").arg(refusal), this))->popup();
}

void CJNTimeLineWidget::on_btn_mirror_clicked()
{
    CJNTrackWidget* row = RowOf(Model()->selectedClipWidget());
    if (row && row->mirrorSelectedClip())
        m_engineManager->saveCurrentOperation(QStringLiteral("mirrorClip"));
}

void CJNTimeLineWidget::on_btn_rotate_clicked()
{
    CJNTrackWidget* row = RowOf(Model()->selectedClipWidget());
    if (row && row->rotateSelectedClip())
        m_engineManager->saveCurrentOperation(QStringLiteral("rotateClip"));
}

void CJNTimeLineWidget::on_btn_trim_clicked()
{
    // Crop: the dialog itself is registered from above (the preview library).
    CJNClipWidget* block = Model()->selectedClipWidget();
    CJNVideoClip* clip = block ? qobject_cast<CJNVideoClip*>(block->clip()) : nullptr;
    const JNCropDialogRunner& runDialog = JNCropDialogRunnerFunction();
    if (!clip || !runDialog)
        return;
    emit showWindowCover(true);
    const bool accepted = runDialog(this, clip);
    if (accepted) {
        if (CJNTimeline* timeline = m_engineManager->mainTimelinePointer().data())
            m_engineManager->seekTimeline(timeline, m_engineManager->getTimelineCurrentPosition(timeline), 0, 0);
        m_engineManager->saveCurrentOperation(QStringLiteral("clip crop operator"));
        onUpdateTrack();
    }
    emit showWindowCover(false);
}

void CJNTimeLineWidget::separateAudio()
{
    // The sound of the selected video block as an audio clip at the block's place.
    CJNClipWidget* block = Model()->selectedClipWidget();
    if (!block || block->trackType() != JNBlockFamily_Video || !block->videoHasAudio())
        return;
    SJNAssetItemInfo item;
    item.filePath = block->filePath();
    item.name = QFileInfo(item.filePath).fileName();
    item.type = JNItemType(3);
    item.duration = JNMsToUs(block->length());
    addItemAt(&item, true);
}

// --- Undo and redo -----------------------------------------------------------------------------------

void CJNTimeLineWidget::on_btn_undo_clicked()
{
    m_listWidget->undoAndRebuild();
    announceHistoryStep();
}

void CJNTimeLineWidget::on_btn_redo_clicked()
{
    m_listWidget->redoAndRebuild();
    announceHistoryStep();
}

// After undo or redo: the buttons follow the history, the player and the browser the restored model.
void CJNTimeLineWidget::announceHistoryStep()
{
    m_btnUndo->setEnabled(m_engineManager->canUndo());
    m_btnRedo->setEnabled(m_engineManager->canRedo());
    emit setCurrentTimeline(m_timeline.data(), needleTime());
    emit signalAssetRefCountChanged(m_listWidget->usedAssetPaths(), true);
}

// --- Refresh slots of the edit panels and relinking ------------------------------------------------

void CJNTimeLineWidget::onEditApplyAll()
{
    if (CJNTimeline* main = m_engineManager->mainTimelinePointer().data())
        m_listWidget->rebuildRows(main);
}

void CJNTimeLineWidget::onTransitionApplyAll()
{
    if (CJNTimeline* main = m_engineManager->mainTimelinePointer().data())
        m_listWidget->rebuildRows(main);
    for (CJNTrackWidget* row : {m_listWidget->mainTrackRow(), m_listWidget->frozenMainTrackRow()})
        if (row)
            row->recenterTransitionWidgets();
}

void CJNTimeLineWidget::onTransitionParamChanged()
{
    CJNClipWidget* selected = Model()->selectedClipWidget();
    if (CJNTrackWidget* row = RowOf(selected))
        row->recenterTransitionWidget(selected);
}

void CJNTimeLineWidget::onSignalAudioChange()
{
    if (CJNClipWidget* selected = Model()->selectedClipWidget()) {
        selected->updateVolume();
        selected->update();
    }
}

void CJNTimeLineWidget::onCaptionBoundChangebyEditPanel(CJNTrackCaption* caption, int operation)
{
    // A caption restyled in the panel may have a new carrier clip type: its block takes the kind
    // the rows would give it, in place, so that it stays selected and copies as what it now is.
    for (int i = 1; caption && i < m_listWidget->count() - 1; ++i) {
        CJNTrackWidget* row = m_listWidget->trackRowAt(i);
        if (!row || row->rowKind() != VideoRow)
            continue;
        for (CJNClipWidget* block : row->clipWidgets()) {
            if (block->boundObject() != caption)
                continue;
            if (auto* carrier = qobject_cast<CJNVideoClip*>(row->clipOfBlock(block)))
                block->setCaptionKind(carrier->getClipType() == 4 ? JNBlockKind_StyledCaption
                                                                  : JNBlockKind_Caption);
        }
    }
    // 10: the caption's text changed in the edit panel.
    CJNClipWidget* selected = Model()->selectedClipWidget();
    if (operation != 10 || !caption || !selected)
        return;
    selected->setDisplayName(caption->getText());
    selected->update();
}

void CJNTimeLineWidget::reloadAsset(const SJNAssetItemInfo* item, QString sourcePath)
{
    if (!item)
        return;
    const QString oriPath = QStringLiteral("oriPath");
    for (int i = 1; i < m_listWidget->count() - 1; ++i) {
        CJNTrackWidget* row = m_listWidget->trackRowAt(i);
        if (!row || row->rowKind() == EffectRow)
            continue;
        for (CJNClipWidget* block : row->clipWidgets()) {
            if (block->trackType() != JNBlockFamily_Video && block->trackType() != JNBlockFamily_Audio)
                continue;
            CJNClip* clip = row->clipOfBlock(block);
            if (!clip || clip->getAttachment(oriPath) != sourcePath)
                continue;
            clip->removeAttachment(oriPath);
            clip->changeFilePath(item->filePath, false, true);
        }
        row->rebuildClipWidgets();
        row->syncMainRowTwin();
    }
}

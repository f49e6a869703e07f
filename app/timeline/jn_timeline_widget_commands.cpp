// The timeline widget's edit commands: the toolbar's edit buttons, the block and paste menus, the
// operations the main edit window's shortcuts call, and the refresh slots the edit panels drive.
// Every command reaches the engine through the rows, the track list and the edit model's wrappers
// and ends a change with one undo step.

#include "app/timeline/jn_timeline_widget.h"

#include "app/model/jn_asset_item_info.h"
#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_crop_command.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_track_widget.h"

#include <QAction>


void CJNTimeLineWidget::updateEditButtons() {}

QAction* CJNTimeLineWidget::findMenuAction(const QString& text) const
{
    for (QAction* action : m_menuActions) {
        if (action->data().toString() == text)
            return action;
    }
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

void CJNTimeLineWidget::onCurEditClipChanged()
{
    updateEditButtons();
}

void CJNTimeLineWidget::onRightButtonClicked(QPoint) {}
void CJNTimeLineWidget::onBtnTriggered() {}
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
void CJNTimeLineWidget::on_btn_rotate_clicked() {}
void CJNTimeLineWidget::on_btn_trim_clicked()
{
    // Crop: the dialog itself is registered from above (the preview library).
    CJNClipWidget* block = CJNTimelineWidgetManager::instance()->selectedClipWidget();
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

void CJNTimeLineWidget::on_btn_undo_clicked()
{
    // A step replaces the wrappers of what it restores: the rows are laid out again from the model.
    if (m_engineManager->canUndo() && !m_engineManager->undo().isEmpty() && m_timeline)
        trackListWidget()->rebuildRows(m_timeline.data());
    onSaveOpration();
}

void CJNTimeLineWidget::on_btn_redo_clicked()
{
    if (m_engineManager->canRedo() && !m_engineManager->redo().isEmpty() && m_timeline)
        trackListWidget()->rebuildRows(m_timeline.data());
    onSaveOpration();
}


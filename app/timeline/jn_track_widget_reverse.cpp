// Reversing a clip: the engine manager switches a clip between its two files, or converts its file
// into a reversed copy; the row runs the conversion's modal progress dialog meanwhile and lays its
// blocks out anew once the clip plays the other file.

#include "app/timeline/jn_track_widget.h"

#include "app/model/jn_clip.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_track.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_timeline_widget.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/widgets/common/jn_reminder_widget.h"
#include "app/widgets/dialogs/jn_reverse_dialog.h"
#include "engine/output/nv_file_convert_engine.h"

#include <QPointer>

// ---- The command ---------------------------------------------------------------------------------

bool CJNTrackWidget::reverseSelectedClip()
{
    placeDeferredBlocks();
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    // One conversion at a time: its convertor must outlive its modal loop.
    if (!manager || manager->isReverseConverting() || m_reverseDialog)
        return false;
    // Each command gets a fresh convertor; the previous one goes with whatever it still runs.
    if (m_fileConvertor)
        m_fileConvertor->Release();
    m_fileConvertor = new CNvMediaFileConvertor();

    CJNClipWidget* block = selectedBlockOfRow();
    if (!block || block->trackType() != JNBlockFamily_Video || !m_track)
        return false;
    CJNClip* clip = clipOfBlock(block);
    if (!clip)
        return false;

    switch (CJNEngineManager::switchReversedFile(clip)) {
    case CJNEngineManager::EReverseStep::Refused:
        return false;
    case CJNEngineManager::EReverseStep::NeedsConversion:
        return startReverseConversion(m_fileConvertor, clip, clip->getOriginalPath());
    case CJNEngineManager::EReverseStep::Switched:
        break;
    }
    rebuildClipWidgets();
    syncMainRowTwin();
    return true;
}

bool CJNTrackWidget::startReverseConversion(CNvMediaFileConvertor* convertor, CJNClip* clip,
                                            const QString& sourcePath)
{
    CJNEngineManager* manager = CJNEngineManager::getInstance();
    // One conversion at a time (the modal dialog keeps the user from starting another).
    if (!manager || m_reverseDialog || !manager->startReverseConversion(convertor, clip, sourcePath))
        return false;

    // The manager's reports are queued to this thread, so none can arrive before the modal loop runs.
    auto* dialog = new CJNReverseDialog(this);
    m_reverseDialog = dialog;
    m_reverseSwitched = false;
    m_reverseShownPercent = -1;
    const QMetaObject::Connection progress = connect(manager, &CJNEngineManager::reverseConversionProgress,
                                                     this, &CJNTrackWidget::onReverseProgress);
    const QMetaObject::Connection ended =
        connect(manager, &CJNEngineManager::reverseConversionEnded, this, &CJNTrackWidget::onReverseEnded);
    const QPointer<CJNTrackWidget> self(this);
    dialog->exec();
    if (!self)
        return false; // the row went during the conversion, giving it up; its convertor went with it
    disconnect(progress);
    disconnect(ended);
    // The dialog goes here, never while its modal loop may still be running.
    delete m_reverseDialog.data();
    m_reverseDialog = nullptr;
    if (m_reverseSwitched)
        return true; // switched when the conversion ended during the modal loop

    // Cancelled, or closed on a failure: stop the engine; whatever it still reports is stale.
    convertor->CancelAllTasks();
    manager->abandonReverseConversion();
    return false;
}

// ---- The conversion's reports, on the GUI thread ----------------------------------------------------

void CJNTrackWidget::onReverseProgress(float progress)
{
    if (!m_reverseDialog)
        return;
    const int percent = int(progress * 100);
    if (percent <= m_reverseShownPercent)
        return;
    m_reverseShownPercent = percent;
    m_reverseDialog->setProgress(percent);
}

void CJNTrackWidget::onReverseEnded(bool switched)
{
    if (switched) {
        m_reverseSwitched = true;
        rebuildClipWidgets();
        syncMainRowTwin();
    }
    // Ends the modal loop; the conversion deletes the dialog once the loop has returned.
    if (CJNReverseDialog* dialog = m_reverseDialog.data()) {
        if (switched)
            dialog->accept();
        else
            dialog->reject();
    }
}

void CJNTrackWidget::updateReverseClip()
{
    if (CJNEngineManager* manager = CJNEngineManager::existingInstance())
        manager->finishReverseConversion();
}

void CJNTrackWidget::releaseReverseConversion()
{
    // A row that goes during its conversion gives it up; deleting the convertor cancels its tasks
    // and waits for its threads.
    if (m_reverseDialog) {
        if (CJNEngineManager* manager = CJNEngineManager::existingInstance())
            manager->abandonReverseConversion();
    }
    if (m_fileConvertor) {
        m_fileConvertor->Release();
        m_fileConvertor = nullptr;
    }
}

// ---- The timeline widget's reverse command --------------------------------------------------------

void CJNTimeLineWidget::on_btn_upend_clicked()
{
    CJNClipWidget* block = CJNTimelineWidgetManager::instance()->selectedClipWidget();
    auto* row = block ? qobject_cast<CJNTrackWidget*>(block->trackWidget()) : nullptr;
    if (!row)
        return;
    const QPointer<CJNTimeLineWidget> self(this);
    const bool reversed = row->reverseSelectedClip();
    if (!self)
        return;
    if (reversed) {
        (new CJNReminderWidget(tr("The clip was reversed"), this))->popup();
        if (m_engineManager)
            m_engineManager->saveCurrentOperation(QStringLiteral("reverseClip"));
    } else {
        (new CJNReminderWidget(tr("Reversing was cancelled"), this))->popup();
    }
}

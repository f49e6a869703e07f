// The main edit window's side of the engine: playback and export notices turned into updates of the
// player, the timeline editor, the edit panels, the browser and the export dialog; previews, seeks,
// full screen and the export dialog.

#include "app/shell/jn_main_edit_window.h"

#include "app/browser/jn_browser_panel.h"
#include "app/browser/jn_music_preview_panel.h"
#include "app/model/jn_editor_times.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/panels/jn_edit_panel.h"
#include "app/preview/jn_player_panel.h"
#include "app/shell/jn_export_dialog.h"
#include "app/widgets/common/jn_item_type.h"
#include "app/widgets/dialogs/jn_msg_dialog.h"
#include "app/timeline/jn_timeline_widget.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "engine/project/nv_proj_timeline.h"

#include <QPushButton>
#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

// Turns engine notices into updates of the work areas and handles the switches between preview,
// main timeline and full screen. A position notice is first matched to a timeline by its engine
// object, then goes to the player, the needle or the browser. The engine and the player take
// microseconds while the needle is set in milliseconds, so times are converted on the way. The
// main timeline is fetched from the engine manager at each use and may be null. Full screen uses a
// second player panel, which receives the first one's timeline, position and play state and hands
// them back.
CJNTimeline* CJNMainEditWindow::playerTimeline() const
{
    return m_player ? m_player->timeline() : nullptr;
}

bool CJNMainEditWindow::isEngineTimeline(CJNTimeline* timeline, CNvProjTimeline* engine) const
{
    // Null on either side is no match, so callers may pass timeline pointers they have not
    // checked.
    if (!timeline || !engine)
        return false;
    CNvProjTimeline* own = nullptr;
    timeline->getEngineObject(&own);
    // getEngineObject hands out a counted reference. Adopt takes it over without adding another
    // and releases it on return; without this, every position notice would leave one reference
    // behind. The comparison below needs the pointer's identity only.
    const CNvComPtr<CNvProjTimeline> held = CNvComPtr<CNvProjTimeline>::Adopt(own);
    return own == engine;
}

void CJNMainEditWindow::OnPlaybackPosition(CNvProjTimeline* timeline, int64_t position)
{
    if (!m_engineManager || !timeline)
        return;
    CJNTimeline* shown = playerTimeline();
    // The full-screen player is updated under the same test because it was given this player's
    // timeline.
    if (m_player && isEngineTimeline(shown, timeline)) {
        m_player->onPlaybackPosition(position);
        if (m_fullScreenPlayer)
            m_fullScreenPlayer->onPlaybackPosition(position);
    }
    // The browser's music preview follows its own timeline only.
    CJNTimeline* music = m_engineManager->musicPreviewTimelinePointer().data();
    const bool isMusic = isEngineTimeline(music, timeline);
    CJNTimeline* main = m_engineManager->mainTimelinePointer().data();
    CJNTimeline* preview = m_engineManager->previewTimelinePointer().data();
    // Pointers are compared here, not engine objects: this asks what the player shows, not which
    // timeline sent the notice. While the preview timeline is shown, positions of the main one
    // leave the needle alone.
    const bool showsPreview = shown && shown == preview;
    if (isMusic) {
        if (m_browser && m_browser->musicPreviewPanel())
            m_browser->musicPreviewPanel()->setCurrentTime(position);
        return;
    }
    // Only the main timeline moves the needle: a position of any other timeline (a crop or a
    // capture timeline, a timeline being replaced) is not the project's time.
    if (!showsPreview && isEngineTimeline(main, timeline)) {
        // In preview mode the main timeline plays a browser item, so the needle and the edit panel
        // stay where they are and the browser's progress moves instead. It gets the reported
        // position and the window's length: a window from 2000000 to 5000000 gives 3000000.
        if (!main->isPreviewMode()) {
            if (m_timeline)
                m_timeline->setNeedleTime(JNUsToMs(position));
            if (m_editPanel)
                m_editPanel->onSeekTimeByOut(position);
        } else if (m_browser) {
            m_browser->updatePreviewProgress(position, main->getPreviewEnd() - main->getPreviewStart());
        }
    }
    if (showsPreview && preview && m_browser && isEngineTimeline(preview, timeline))
        m_browser->updatePreviewProgress(position, preview->getPreviewEnd() - preview->getPreviewStart());
}

void CJNMainEditWindow::OnPlaybackStopped(CNvProjTimeline*)
{
    // Whichever timeline stopped, the music preview no longer plays.
    if (m_browser && m_browser->musicPreviewPanel())
        m_browser->musicPreviewPanel()->resetPlayButton();
    if (m_player)
        m_player->onPlaybackStopped();
    if (m_fullScreenPlayer)
        m_fullScreenPlayer->onPlaybackStopped();
    // The needle was moved by the position notices; once they end, the timeline view is asked to
    // keep it in sight.
    if (m_timeline)
        m_timeline->keepNeedleVisible();
}

void CJNMainEditWindow::OnPlaybackReachedEnd(CNvProjTimeline*)
{
    if (m_browser && m_browser->musicPreviewPanel())
        m_browser->musicPreviewPanel()->playbackStoped();
    if (!m_engineManager)
        return;
    CJNTimeline* main = m_engineManager->mainTimelinePointer().data();
    if (!main)
        return;
    // Compared in whole half-seconds: the last position reported is the last frame's, a frame before
    // the end, so the end counts from the half-second holding that frame (a 4 s timeline at 30 fps
    // ends at 3.967 s, which the end itself, in the next half-second, would never reach).
    const int64_t position = m_engineManager->getTimelineCurrentPosition(main);
    const int64_t duration = main->getDuration();
    const SNvRational& fps = main->getFps();
    // Length of one frame in microseconds, rounded down: 30000/1001 fps gives 33366. A rate with a
    // zero or negative part gives 0, which avoids dividing by zero and makes the test below use
    // the full duration.
    const int64_t frame = fps.num > 0 && fps.den > 0 ? int64_t(1000000) * fps.den / fps.num : 0;
    // A play that stops early does not count as the end: on a 4 s timeline at 30 fps the threshold
    // is half-second 7, and a window ending at 2 s is in half-second 4. The max keeps a timeline
    // shorter than one frame from giving a negative threshold.
    if (position / 500000 >= std::max<int64_t>(0, duration - frame) / 500000 && m_player)
        m_player->onPlaybackEnd();
    if (main->isPreviewMode()) {
        main->clearPreviewItems();
        // The timer is bound to this window, so it does not fire after the window is gone. seek()
        // fetches the main timeline again, since it may have changed within that second.
        QTimer::singleShot(1000, this, &CJNMainEditWindow::seek);
    } else if (m_timeline && std::abs(m_timeline->needleTime() - position) > frame) {
        // A play the needle did not follow (a panel playing an animation's window once) ends on the
        // needle's own picture, not on the window's last one.
        m_engineManager->seekTimeline(main, m_timeline->needleTime(), 0, 0);
    }
}

void CJNMainEditWindow::seek()
{
    CJNTimeline* main = m_engineManager ? m_engineManager->mainTimelinePointer().data() : nullptr;
    if (main && m_timeline)
        m_timeline->seekTo(main->getPreviewStart());
}

void CJNMainEditWindow::OnCompileProgressFine(CNvProjTimeline*, float percent)
{
    if (m_exportDialog)
        m_exportDialog->onCompileProgress(percent);
}

void CJNMainEditWindow::OnCompileFinished(CNvProjTimeline*, bool, int32_t result, const CNvString& text, int32_t)
{
    // The outcome goes along: a failed or stopped export must not end as finished.
    if (m_exportDialog)
        m_exportDialog->onCompileFinished(result, text);
}

void CJNMainEditWindow::on_exportClicked()
{
    if (!m_engineManager || m_exportDialog)
        return;
    CJNTimeline* main = m_engineManager->mainTimelinePointer().data();
    // Only an existing, empty timeline is turned away here; with no main timeline the dialog still
    // opens, with a null cover image.
    if (main && main->getDuration() <= 0) {
        runModal(new CJNMsgDialog(tr("The timeline is empty: there is nothing to export."), QString(), this,
                                  false));
        return;
    }
    const int64_t needle = m_timeline ? JNMsToUs(m_timeline->needleTimeMs()) : 0;
    const QImage cover = main ? m_engineManager->grabImageFromTimeline(main, needle, 1, 1, 1) : QImage();
    auto* dialog = new CJNExportDialog(cover, this, m_draftName->text());
    // Set before the modal loop starts, because progress and finish notices arrive while runModal
    // is still running. It also makes a second export request return early.
    m_exportDialog = dialog;
    runModal(dialog);
    m_exportDialog = nullptr;
}

void CJNMainEditWindow::on_assetPreview(const SJNAssetItemInfo* item)
{
    if (m_player && item)
        m_player->loadPreviewAsset(*item);
}

void CJNMainEditWindow::on_PreviewItem(SJNAssetItemInfo* item)
{
    if (!m_player || !m_engineManager || !item)
        return;
    QString kind;
    // Picks the word for the title: types 5, 6 and 7 share one, so type 6 shows "Preview:
    // Caption". The item itself is not loaded here; the player is put back on the main timeline at
    // the engine's current position.
    switch (int(item->type)) {
    case 5:
    case 6:
    case 7:
        kind = tr("Caption");
        break;
    case 8:
        kind = tr("Sticker");
        break;
    case 9:
        kind = tr("Effect");
        break;
    case 10:
        kind = tr("Filter");
        break;
    case 11:
        kind = tr("Transition");
        break;
    default:
        break;
    }
    m_player->setTitle(tr("Preview") + QStringLiteral(": ") + kind);
    CJNTimeline* main = m_engineManager->mainTimelinePointer().data();
    if (main)
        m_player->setCurrentTimeline(main, m_engineManager->getTimelineCurrentPosition(main));
}

void CJNMainEditWindow::on_BrowserTabChanged()
{
    if (m_engineManager)
        m_engineManager->stop(0);
}

void CJNMainEditWindow::on_NoAssetSelected()
{
    if (!m_engineManager || !m_timeline || !m_player)
        return;
    if (CJNTimeline* main = m_engineManager->mainTimelinePointer().data())
        m_player->setCurrentTimeline(main, JNMsToUs(m_timeline->needleTimeMs()));
}

void CJNMainEditWindow::onNeedleMouseisPressedbyTimeline(bool pressed, bool onPreviewLine)
{
    if (m_player)
        m_player->onNeedleMouseisPressedbyTimeline(pressed);
    // A press on the preview line leaves the player on the timeline it has; any other press or
    // release brings back the main timeline at the needle.
    if (m_engineManager && m_timeline && m_player && !onPreviewLine) {
        if (CJNTimeline* main = m_engineManager->mainTimelinePointer().data())
            m_player->setCurrentTimeline(main, JNMsToUs(m_timeline->needleTimeMs()));
    }
    if (m_browser)
        m_browser->clearItemSelection();
}

void CJNMainEditWindow::onNeedleMouseisPressedbyTimeline(bool pressed)
{
    onNeedleMouseisPressedbyTimeline(pressed, false);
}

void CJNMainEditWindow::onNoClipClickedForSeek(int64_t timeMs)
{
    if (CJNTimelineWidgetManager::instance()->isAllTrackEmpty() || !m_engineManager)
        return;
    CJNTimeline* main = m_engineManager->mainTimelinePointer().data();
    if (!main)
        return;
    // Kept within the project: on a 4 s timeline a click at 9000 ms gives 4000, and one at -50
    // gives 0.
    const int64_t target = std::max<int64_t>(0, std::min<int64_t>(timeMs, JNUsToMs(main->getDuration())));
    if (m_player) {
        m_player->onPlaybackPosition(JNMsToUs(target));
        m_player->onPlaybackEnd();
    }
    if (m_timeline)
        m_timeline->setNeedleTime(target);
    // The player and the needle were set directly above; this seek brings the engine's picture to
    // the same time, 4000 ms becoming 4000000.
    m_engineManager->seekTimeline(main, JNMsToUs(target), 0, 0);
}

void CJNMainEditWindow::onTimelineAllTrackIsEmpty(bool empty)
{
    if (m_player)
        m_player->setPlayEnabled(!empty);
}

void CJNMainEditWindow::on_PlayerFullscreen()
{
    if (!m_player)
        return;
    // Read before the handover, so that a running playback can be started again in the other
    // panel.
    const bool playing = m_player->isPlaying();
    if (!m_fullScreenPlayer) {
        // Has no parent, so it is a window of its own and on_PlayerNormal must delete it.
        auto* fullScreen = new CJNPlayerPanel(nullptr);
        fullScreen->prepareFullScreen();
        fullScreen->hide();
        connect(fullScreen->normalSizeButton(), &QPushButton::clicked, this, &CJNMainEditWindow::on_PlayerNormal);
        connect(fullScreen, &CJNPlayerPanel::signalPlayNormal, this, &CJNMainEditWindow::on_PlayerNormal);
        fullScreen->setFullScreenFlag(false);
        m_fullScreenPlayer = fullScreen;
    }
    m_fullScreenPlayer->showFullScreenLayout();
    m_fullScreenPlayer->setFullScreenFlag(true);
    m_fullScreenPlayer->setCurrentTimeline(m_player->timeline(), m_player->resumePosition());
    // Clicking the button, rather than calling the engine, starts playback through the panel's own
    // handler and keeps its button in step.
    if (playing && m_fullScreenPlayer->fullScreenPlayButton())
        m_fullScreenPlayer->fullScreenPlayButton()->click();
}

void CJNMainEditWindow::on_PlayerNormal()
{
    CJNPlayerPanel* fullScreen = m_fullScreenPlayer;
    if (!fullScreen || !m_player)
        return;
    const bool playing = fullScreen->isPlaying();
    m_player->setCurrentTimeline(fullScreen->timeline(), fullScreen->resumePosition());
    // The live window is detached while the panel still exists, before it is closed and queued for
    // deletion.
    fullScreen->detachLiveWindow();
    fullScreen->close();
    // Deleted later: this may run inside the full-screen player's own click.
    fullScreen->deleteLater();
    // Cleared at once: until the event loop deletes the panel, the QPointer would still hold it,
    // and a quick return to full screen would reuse a panel about to vanish.
    m_fullScreenPlayer = nullptr;
    if (playing && m_player->playButton())
        m_player->playButton()->click();
}

CJNPlayerPanel* CJNMainEditWindow::fullScreenPlayer() const
{
    return m_fullScreenPlayer.data();
}

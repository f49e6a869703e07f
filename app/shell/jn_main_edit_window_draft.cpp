// The main edit window's draft: opening a saved draft, the delayed set-up once the window is shown,
// the auto-save and the save on close, and the return to the start window.

#include "app/shell/jn_main_edit_window.h"

#include "app/browser/jn_browser_pages.h"
#include "app/browser/jn_browser_panel.h"
#include "app/model/jn_app_settings.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track_caption.h"
#include "app/persistence/jn_draft_index.h"
#include "app/persistence/jn_draft_store.h"
#include "app/preview/jn_player_panel.h"
#include "app/widgets/common/jn_file_dialogs.h"
#include "app/widgets/common/jn_reminder_widget.h"
#include "app/timeline/jn_timeline_widget.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_track_list_widget.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QDebug>
#include <QScreen>
#include <QLabel>
#include <QTime>
#include <QWindowStateChangeEvent>

bool CJNMainEditWindow::openDraft(const QString& name, const QString& id)
{
    if (!m_engineManager)
        return false;
    // The id names a folder under the drafts root: only the form the editor itself gives ids.
    if (!JNIsDraftId(id)) {
        qWarning().noquote() << "main window: refused to open the draft id" << id;
        return false;
    }
    m_engineManager->defaultBlackImagePath();
    const QString path = draftRootPath() + QLatin1Char('/') + id + QStringLiteral("/project.xml");
    QStringList media;
    QStringList audio;
    // A draft whose folder, project or cover is a link, pipe or device is not opened: its saves
    // would go where the link points.
    const QString refusal = JNDraftRefusal(draftRootPath(), id);
    if (!refusal.isEmpty())
        qWarning().noquote() << "main window: the draft" << id << "is refused:" << refusal;
    const QWeakPointer<CJNTimeline> loaded =
        refusal.isEmpty() ? m_engineManager->openProject(path, &media, &audio).toWeakRef()
                          : QWeakPointer<CJNTimeline>();
    if (!loaded) {
        // The window goes on with an empty project saved under a new id: the broken draft stays as
        // it is on disc for the start window to show.
        qWarning().noquote() << "main window: the draft" << id << "could not be read; a new draft is started";
        m_engineManager->projectId.clear();
        m_draftName->setText(name);
        auto* toast = new CJNReminderWidget(tr("The draft could not be opened; a new draft was started"), this);
        toast->popup();
        return false;
    }
    if (m_timeline) {
        m_timeline->setSavedZoomValue(m_engineManager->rulerSliderValue);
        m_timeline->setTotalDuration(m_engineManager->rulerDuration);
        QList<QPointer<CJNTrackCaption>> captions;
        for (const QWeakPointer<CJNTrackCaption>& weak : qAsConst(m_engineManager->voiceCaptions)) {
            const QSharedPointer<CJNTrackCaption> caption = weak.toStrongRef();
            if (!caption)
                continue;
            caption->related = m_engineManager->voiceCaptionsRelated;
            captions.append(caption.data());
        }
        // The timeline keeps them too: a later recognition's list then still holds the draft's.
        m_timeline->setIdentifiedCaptions(captions);
        emit m_timeline->signalVoiceIdentifyCaptionUpdated(captions);
        if (m_engineManager->needsRulerFit()) {
            QPointer<CJNTimeLineWidget> timeline = m_timeline;
            QTimer::singleShot(500, m_timeline, [timeline] {
                if (timeline)
                    timeline->zoomToFit();
            });
        }
    }
    m_engineManager->projectId = id;
    m_draftOpened = true;
    // The window opens where the pointer rests, often over the timeline: the player shows the
    // needle's picture until the pointer moves.
    if (m_timeline)
        m_timeline->holdHoverPreviewUntilPointerMoves();
    m_draftName->setText(name);
    if (m_browser) {
        m_browser->pageAsset()->importFiles(media);
        m_browser->pageAudio()->importFiles(audio);
    }
    if (m_delayedInitDone) {
        const QSharedPointer<CJNTimeline> timeline = loaded.toStrongRef();
        attachTimeline(timeline.data());
        if (m_timeline) {
            m_timeline->seekTo(m_engineManager->lastSeekPos);
            m_timeline->setScrollValue(m_engineManager->lastScrollBarValue);
        }
    }
    return true;
}

void CJNMainEditWindow::attachTimeline(CJNTimeline* timeline)
{
    if (timeline && m_timeline)
        m_timeline->setTimeline(timeline);
    if (m_timeline && m_timeline->trackListWidget()) {
        if (timeline) {
            m_timeline->trackListWidget()->rebuildRows(timeline);
            m_timeline->updateEditButtons();
            if (m_browser)
                m_browser->on_AssetRefCountChanged(m_timeline->trackListWidget()->usedAssetPaths(), true);
        }
        if (m_player)
            m_player->syncRatioBox();
    }
    if (timeline) {
        m_timelineAttached = true;
        if (m_player)
            m_player->setCurrentTimeline(timeline, 0);
        // The state the first edit undoes back to. A new project has it already ("Create New
        // Project"): a second, equal snapshot would make a first Undo that changes nothing.
        if (m_engineManager && (m_draftOpened || m_engineManager->undoCount() == 0))
            m_engineManager->saveCurrentOperation(QStringLiteral("resume draft"));
    }
}

void CJNMainEditWindow::delayShowMax()
{
    maximizeToDesktop();
}

void CJNMainEditWindow::delayInitParam()
{
    if (!m_timeline)
        return;
    m_timeline->initViewport();
    m_delayedInitDone = true;
    if (m_timelineAttached || !m_engineManager)
        return;
    if (CJNTimeline* main = m_engineManager->mainTimelinePointer().data())
        attachTimeline(main);
    m_timeline->seekTo(m_engineManager->lastSeekPos);
    m_timeline->setScrollValue(m_engineManager->lastScrollBarValue);
}

bool CJNMainEditWindow::saveDraft()
{
    if (!m_engineManager || !m_timeline || !m_browser)
        return false;
    const QStringList media = m_browser->pageAsset()->assetPaths();
    const QStringList audio = m_browser->pageAudio()->assetPaths();
    const int64_t rulerDuration = m_timeline->totalDuration();
    m_engineManager->rulerSliderValue = m_timeline->zoomValue();
    m_engineManager->lastSeekPos = m_timeline->needleTime();
    m_engineManager->lastScrollBarValue = m_timeline->scrollValue();
    const bool saved = m_engineManager->saveProject(
        m_draftName->text(), m_engineManager->mainTimelinePointer().toWeakRef(), rulerDuration, media, audio);
    if (saved) {
        m_saveFailureDismissed = false;
        if (m_saveFailureBar)
            m_saveFailureBar->hide();
    } else if (!m_engineManager->lastSaveFailure().isEmpty()) {
        showSaveFailure(m_engineManager->lastSaveFailure());
    }
    return saved;
}

void CJNMainEditWindow::setupSaveFailureBar(QWidget* parent)
{
    m_saveFailureBar = new QFrame(parent);
    m_saveFailureBar->setObjectName(QStringLiteral("saveFailureBar"));
    m_saveFailureBar->setStyleSheet(QStringLiteral("#saveFailureBar { background: #a32020; border-radius: 3px; }"
                                                   "#saveFailureBar QLabel { color: white; }"));
    m_saveFailureText = new QLabel(m_saveFailureBar);
    m_saveFailureText->setObjectName(QStringLiteral("saveFailureText"));
    m_saveFailureText->setWordWrap(true);
    m_saveFailureText->setTextFormat(Qt::PlainText);
    auto* choose = new QPushButton(tr("Choose another folder..."), m_saveFailureBar);
    choose->setObjectName(QStringLiteral("btnChooseDraftFolder"));
    auto* dismiss = new QPushButton(tr("Dismiss"), m_saveFailureBar);
    dismiss->setObjectName(QStringLiteral("btnDismissSaveFailure"));
    auto* layout = new QHBoxLayout(m_saveFailureBar);
    layout->setContentsMargins(10, 4, 10, 4);
    layout->addWidget(m_saveFailureText, 1);
    layout->addWidget(choose);
    layout->addWidget(dismiss);
    connect(choose, &QPushButton::clicked, this, [this] { chooseDraftFolderAndSave(); });
    // Dismissed, the bar stays away while the same trouble goes on; closing still asks.
    connect(dismiss, &QPushButton::clicked, this, [this] {
        m_saveFailureDismissed = true;
        m_saveFailureBar->hide();
    });
    m_saveFailureBar->hide();
}

void CJNMainEditWindow::showSaveFailure(const QString& reason)
{
    const QString folder = draftRootPath();
    qWarning().noquote() << "main window: the draft could not be saved in" << folder + ":" << reason;
    if (!m_saveFailureBar)
        return;
    m_saveFailureText->setText(tr("The draft could not be saved in %1: %2. Your changes are not kept until "
                                  "it can be saved.")
                                   .arg(QDir::toNativeSeparators(folder), reason));
    if (!m_saveFailureDismissed)
        m_saveFailureBar->show();
}

bool CJNMainEditWindow::chooseDraftFolderAndSave()
{
    // Qt's own dialog: the same on every desktop, and reachable by the window's tests.
    QFileDialog dialog(this, tr("Choose a folder for drafts"), QDir::homePath());
    dialog.setObjectName(QStringLiteral("draftFolderDialog"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    QStringList chosen;
    if (JNRunFileDialog(dialog) == QDialog::Accepted)
        chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || !QDir::isAbsolutePath(chosen.first()))
        return false;
    setSettingsValue(QStringLiteral("draftsFolder"), QDir::cleanPath(chosen.first()));
    m_saveFailureDismissed = false;
    qInfo().noquote() << "main window: drafts are now saved in" << QDir::cleanPath(chosen.first());
    // Saving at once tells the user whether the new folder takes the draft.
    return saveDraft();
}

bool CJNMainEditWindow::confirmCloseWithoutSave()
{
    for (;;) {
        auto* box = new QMessageBox(QMessageBox::Warning, tr("The draft was not saved"),
                                    m_saveFailureText ? m_saveFailureText->text() : QString(), QMessageBox::NoButton,
                                    this);
        box->setObjectName(QStringLiteral("unsavedDraftBox"));
        QPushButton* keep = box->addButton(tr("Keep editing"), QMessageBox::RejectRole);
        keep->setObjectName(QStringLiteral("btnKeepEditing"));
        QPushButton* discard = box->addButton(tr("Discard the draft"), QMessageBox::DestructiveRole);
        discard->setObjectName(QStringLiteral("btnDiscardDraft"));
        QPushButton* choose = box->addButton(tr("Choose another folder..."), QMessageBox::AcceptRole);
        choose->setObjectName(QStringLiteral("btnChooseDraftFolder"));
        box->setDefaultButton(choose);
        box->setEscapeButton(keep);
        box->exec();
        QAbstractButton* clicked = box->clickedButton();
        delete box;
        if (clicked == discard) {
            qWarning("main window: the unsaved draft was discarded by the user");
            return true;
        }
        if (clicked != choose)
            return false;
        if (chooseDraftFolderAndSave()) {
            m_savedOnClose = true;
            return true;
        }
    }
}

void CJNMainEditWindow::autoSaveDraft()
{
    if (!m_engineManager || !m_browser || !m_userInteracted)
        return;
    if (saveDraft())
        m_autoSaveTip->setText(QTime::currentTime().toString(Qt::TextDate) + QLatin1Char(' ') +
                               tr("auto-saved"));
}

void CJNMainEditWindow::closeEvent(QCloseEvent* event)
{
    if (m_closing) {
        event->accept();
        return;
    }
    m_closing = true;
    m_autoSaveTimer.stop();
    // A playing engine refuses the save: the last state of the draft would be lost on close.
    if (m_engineManager)
        m_engineManager->stop(0);
    // A draft the disk refused is not closed silently: closing would lose it.
    m_savedOnClose = m_userInteracted && m_engineManager && saveDraft();
    if (m_userInteracted && m_engineManager && !m_savedOnClose && !m_engineManager->lastSaveFailure().isEmpty() &&
        !confirmCloseWithoutSave()) {
        m_closing = false;
        m_exitRequested = false;
        m_autoSaveTimer.start();
        event->ignore();
        return;
    }
    if (m_player)
        m_player->detachLiveWindow();
    if (!m_exitRequested) {
        CJNTimelineWidgetManager::instance()->resetEditorState();
        emit backHomeWindow();
    }
    event->accept();
}

void CJNMainEditWindow::changeEvent(QEvent* event)
{
    CJNFramelessMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    if (windowState() == (Qt::WindowMaximized | Qt::WindowFullScreen)) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect available = screen->availableGeometry();
            setGeometry(0, 0, available.width(), available.height() - 1);
        }
    }
}

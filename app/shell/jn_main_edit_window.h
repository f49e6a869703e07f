#pragma once
// CJNMainEditWindow: the editor's one main window. It builds the four work areas (the material
// browser, the player, the edit panel host and the timeline editor) under its own title bar, makes
// every connection between them (the areas never call one another), turns the engine's playback and
// export notices into updates of those areas, owns the auto-save of the draft and the window-wide
// menus and keys, and moves and resizes itself without a system frame.
//
// Lifetime: the start window creates it; it deletes itself when closed (Back, Exit, the close
// button) and takes the engine manager, the timeline editor's model and the material service client
// with it, so the next window starts them afresh. GUI thread only.

#include "app/model/jn_asset_item_info.h"
#include "app/shell/jn_frameless_main_window.h"
#include "app/timeline/jn_timeline_widget_host.h"
#include "engine/streaming/nv_streaming_context_callback.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <cstdint>

class CJNBrowserPanel;
class CJNEditPanel;
class CJNEngineManager;
class CJNExportDialog;
class CJNHttpGetEffectManager;
class CJNPlayerPanel;
class CJNTimeLineWidget;
class CJNTimeline;
class QAction;
class QDialog;
class QEvent;
class QLabel;
class QMenu;
class QPushButton;
class QSplitter;
class QToolButton;

class CJNMainEditWindow : public CJNFramelessMainWindow,
                          public CNvDummyStreamingContextCallback,
                          public IJNTimelineWidgetHost
{
    Q_OBJECT
public:
    explicit CJNMainEditWindow(QWidget* parent = nullptr);
    ~CJNMainEditWindow() override;

    // Whether a main edit window exists now: the start window builds no second one.
    static CJNMainEditWindow* current();

    // --- Draft ------------------------------------------------------------------------------------
    // Opens the draft whose folder is id (only the 36-character upper-case UUID form) and shows name.
    // A draft that does not load leaves the window on a new, empty project under a new id, so the
    // broken draft is never overwritten; the user is told. False then, and for a refused id.
    bool openDraft(const QString& name, const QString& id);
    void attachTimeline(CJNTimeline* timeline);
    // Whether the user pressed the mouse in the window (outside the close button): only then does the
    // window write its draft.
    bool userInteracted() const { return m_userInteracted; }
    // Whether the draft was written as the window closed: false when the user never pressed in it,
    // when the disk refused it and the user discarded it, or while it is not closing.
    bool savedOnClose() const { return m_savedOnClose; }
    // Whether the set-up put off until the window shows (the viewport, the main timeline) has run.
    bool delayedSetUpDone() const { return m_delayedInitDone; }
    // The auto-save interval, "autoSaveInterval" in the settings (15000 ms by default).
    static int autoSaveIntervalMs();

    bool isPlaying() const override;

    // The work areas, the title-bar widgets and the menus, for the start window and the tests.
    CJNBrowserPanel* browserPanel() const { return m_browser; }
    CJNPlayerPanel* playerPanel() const { return m_player; }
    CJNPlayerPanel* fullScreenPlayer() const;
    CJNEditPanel* editPanel() const { return m_editPanel; }
    CJNTimeLineWidget* timelineWidget() const { return m_timeline; }
    QLabel* autoSaveTip() const { return m_autoSaveTip; }
    // The red bar that says a save failed (where and why); it stays until dismissed or a later save
    // writes the draft.
    QWidget* saveFailureBar() const { return m_saveFailureBar; }
    QLabel* draftNameLabel() const { return m_draftName; }
    QWidget* cover() const { return m_cover; }
    QMenu* mainMenu() const { return m_mainMenu; }
    QMenu* shortcutMenu() const { return m_shortcutMenu; }
    QAction* findAction(const QString& data) const;
    void updateEditActions();
    // Menu > Exit and Ctrl+Q: the window closes (saving, or asking when the draft cannot be saved)
    // without going back to the start window, and the program ends.
    void quitEditor();

    // --- Engine notices (the streaming context's callback) ----------------------------------------
    void OnPlaybackPosition(CNvProjTimeline* timeline, int64_t position) override;
    void OnPlaybackStopped(CNvProjTimeline* timeline) override;
    void OnPlaybackReachedEnd(CNvProjTimeline* timeline) override;
    void OnCompileProgressFine(CNvProjTimeline* timeline, float percent) override;
    void OnCompileFinished(CNvProjTimeline* timeline, bool customWriter, int32_t result, const CNvString& text,
                           int32_t reserved) override;

signals:
    void backHomeWindow();
    void createNewProject();

public slots:
    void delayInitParam();
    void delayShowMax();
    void on_btnShortcutClicked();
    void on_btnTriggered();
    void on_exportClicked();
    void on_assetPreview(const SJNAssetItemInfo* item);
    void seek();
    void on_globalMousePressed(QEvent* event);
    void autoSaveDraft();
    void on_PlayerFullscreen();
    void on_PlayerNormal();
    void on_PreviewItem(SJNAssetItemInfo* item);
    void on_ReloadAsset(const SJNAssetItemInfo* item, QString path);
    void on_ShowMainWindowCover(const bool& show);
    void on_BrowserTabChanged();
    void on_NoAssetSelected();
    void onNeedleMouseisPressedbyTimeline(bool pressed, bool onPreviewLine);
    void onNeedleMouseisPressedbyTimeline(bool pressed);
    void onNoClipClickedForSeek(int64_t timeMs);
    void onTimelineAllTrackIsEmpty(bool empty);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Runs a dialog modally and deletes it after, unless it deleted itself on close (the editor's
    // dialogs do): dialogs are made on the heap for that reason.
    static int runModal(QDialog* dialog);
    void setupTitleBar();
    void setupLayout();
    // Heights of the work areas above and of the timeline below for a splitter of this height.
    QList<int> areaHeights(int splitterHeight) const;
    // The widths of the browser, the player and the edit panel for a top row this wide.
    QList<int> areaWidths(int splitterWidth) const;
    void connectAreas();
    void setupMenus();
    QAction* addMenuAction(const char* id, QMenu* menu);
    // The draft's save step, shared by the auto-save and the close. A save the disk refused shows
    // the failure bar; a save put off while the engine is busy shows nothing.
    bool saveDraft();
    void setupSaveFailureBar(QWidget* parent);
    void showSaveFailure(const QString& reason);
    // Asks for another drafts folder (a folder dialog), makes it the drafts folder and saves there at
    // once; true when the draft was written.
    bool chooseDraftFolderAndSave();
    // The close of a draft that could not be saved: the user keeps editing (false), discards the
    // draft, or saves it in another folder (true for both; savedOnClose() tells them apart).
    bool confirmCloseWithoutSave();
    // A key press of the window: false when a text field has the focus (typing runs no command).
    void handleKeyPress(QEvent* event);
    void handleMousePress(QEvent* event);
    // The player's timeline, or null when its weak reference is gone.
    CJNTimeline* playerTimeline() const;
    bool isEngineTimeline(CJNTimeline* timeline, CNvProjTimeline* engine) const;

    QSplitter* m_topSplitter = nullptr;
    QSplitter* m_verticalSplitter = nullptr;
    // The user dragged the handle between the work areas and the timeline: their heights are theirs.
    bool m_timelineHeightChosen = false;
    bool m_topWidthsChosen = false; // the user moved a handle of the top row
    // The timeline's minimum height as built; the window lowers it on small screens.
    int m_timelineBuiltMinimum = 0;
    QToolButton* m_btnMenu = nullptr;
    QLabel* m_autoSaveTip = nullptr;
    QWidget* m_saveFailureBar = nullptr;
    QLabel* m_saveFailureText = nullptr;
    bool m_saveFailureDismissed = false;
    QLabel* m_draftName = nullptr;
    QToolButton* m_btnShortcut = nullptr;
    QMenu* m_shortcutMenu = nullptr;
    QMenu* m_mainMenu = nullptr;
    QPushButton* m_btnExport = nullptr;
    QPushButton* m_btnClose = nullptr;
    QPushButton* m_btnMax = nullptr;
    QPushButton* m_btnMin = nullptr;
    QWidget* m_titleBar = nullptr;
    bool m_exitRequested = false;
    bool m_delayedInitDone = false;
    CJNBrowserPanel* m_browser = nullptr;
    CJNPlayerPanel* m_player = nullptr;
    QPointer<CJNPlayerPanel> m_fullScreenPlayer;
    CJNEditPanel* m_editPanel = nullptr;
    CJNTimeLineWidget* m_timeline = nullptr;
    QPointer<CJNExportDialog> m_exportDialog;
    QList<QAction*> m_actions;
    CJNEngineManager* m_engineManager = nullptr;
    CJNHttpGetEffectManager* m_effectManager = nullptr;
    QTimer m_autoSaveTimer;
    QPointer<QWidget> m_cover;
    bool m_userInteracted = false;
    bool m_timelineAttached = false;
    bool m_draftOpened = false; // a saved draft was read into this window
    bool m_closing = false;
    bool m_savedOnClose = false;
};

// Registers the main edit window as the editor the start window opens drafts in.
void JNRegisterMainEditWindow();

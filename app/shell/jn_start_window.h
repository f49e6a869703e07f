#pragma once
// CJNStartWindow: the first window: a large "Start" button that creates a new project and the list
// of saved drafts, newest first, one CJNListWidgetItemDraft per draft. From a tile the user opens,
// copies, renames or deletes a draft; manage mode deletes several at once. The drafts index is read
// and written through the persistence library's one reader and writer; drafts the index lost are
// completed from their folders (marked recovered), drafts whose project is not whole are marked
// damaged and do not open.
//
// The editor window is made through the factory registered with setEditorWindowFactory (the main
// edit window registers itself; tests register a stand-in). The window it makes must declare the
// signals backHomeWindow() and createNewProject().

#include "app/persistence/jn_draft_index.h"
#include "app/persistence/jn_draft_store.h"
#include "app/shell/jn_start_setting_widget.h"

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPair>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>

class CJNCustomListWgt;
class CJNListWidgetItemDraft;
class QFrame;
class QLabel;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QToolButton;
class QWidgetAction;

// How the start window makes and drives an editor window.
struct SJNEditorWindowFactory
{
    // A new editor window without parent, not shown yet (its construction may run the event loop);
    // null when none can be made.
    std::function<QWidget*()> create;
    // Loads the draft (name, id) into the editor, which shows itself.
    std::function<void(QWidget* editor, const QString& name, const QString& id)> openDraft;
    // True when the editor's draft was written as it went back; false when nothing was saved (no
    // press in the editor, or a draft the disk refused and the user discarded).
    std::function<bool(QWidget* editor)> savedToDrafts;
};

class CJNStartWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit CJNStartWindow(QWidget* parent = nullptr);
    ~CJNStartWindow() override;

    // Process-wide; an empty factory makes no editor (Start and tiles then do nothing, logged).
    static void setEditorWindowFactory(const SJNEditorWindowFactory& factory);

    // The form's widgets.
    struct Ui
    {
        QWidget* centralwidget = nullptr;
        QWidget* widget_shadow = nullptr;
        QLayout* btn_layout = nullptr;
        QFrame* frame_3 = nullptr;
        QFrame* frame = nullptr;
        QLabel* labelHomeLogo = nullptr;
        QLabel* labelHomePro = nullptr;
        QLabel* labelHomeTitleInfo = nullptr;
        QFrame* frame_2 = nullptr;
        QToolButton* btnSetting = nullptr;
        QToolButton* btnAccount = nullptr;
        QWidget* widget_3 = nullptr;
        QFrame* line = nullptr;
        QToolButton* btnVideoNew = nullptr;
        QLabel* label_drafttext = nullptr;
        QLabel* label_draftsNum = nullptr;
        QWidget* widget_btnStartContainer = nullptr;
        QPushButton* btnDel = nullptr;
        QFrame* lineDelCanl = nullptr;
        QPushButton* btnCancel = nullptr;
        QPushButton* btnManage = nullptr;
        QFrame* frame_4 = nullptr;
        CJNCustomListWgt* listWidget_draft = nullptr;
    };
    const Ui& ui() const { return *m_ui; }

    QWidget* editorWindow() const { return m_mainWindow; }
    bool isOpeningEditor() const { return m_opening; }
    // The drafts held in memory, by id.
    const QMap<QString, SJNDraftInfo>& draftMap() const { return m_draftMap; }
    // The tile of a row, made now when it was not made yet (tiles are made as they come into view,
    // the rest a few per event-loop turn).
    CJNListWidgetItemDraft* tileAt(int row) const;
    int tileCount() const;
    int madeTileCount() const;
    CJNStartSettingWidget* settingWidget() const { return m_settingWidget; }
    QMenu* settingMenu() const { return m_settingMenu; }

    void refreshDraftList();
    // Makes the tiles in view and reads their covers (the rest follow a few per event-loop turn).
    // Returns the number of covers read now.
    int loadVisibleCovers();

signals:
    void backHomeWindow();

public slots:
    void on_btnVideoNew_clicked();
    void on_listWidgetItemClicked(QListWidgetItem* item, int index);
    void on_listWidgetItemCopy(QListWidgetItem* item, int index);
    void on_listWidgetItemNameChange(QListWidgetItem* item, const QString& name);
    void on_listWidgetItemDeleted(QListWidgetItem* item, int index);
    void on_btnManage_clicked();
    void on_btnCancel_clicked();
    void on_btnDel_clicked();
    void on_listWidgetItemSelectionChanged();
    void on_backStartWindow();
    void on_createNewProject();
    void fromNewProject();
    void onBackHome();
    void on_btnStartMinClicked();
    void on_btnStartHomeCloseClicked();
    void onSettingWidgetArrowClick(CJNStartSettingWidget::SETTINGARROW arrow);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void initWidgets();
    void loadDraftInfo(const QString& root);
    void saveDraftInfo(const QString& root);
    bool copyDraft(const QString& root, const SJNDraftInfo& draft);
    void deleteDrafts(const QString& root, const QList<SJNDraftInfo>& drafts);
    void setItemsSelectMode(bool on);
    void updateDraftCount();
    void makeRemainingTiles();
    CJNListWidgetItemDraft* existingTile(int row) const;
    CJNListWidgetItemDraft* makeTile(QListWidgetItem* item);
    // Makes an editor through the factory with the opening mark set; null when none was made.
    QWidget* makeEditor();
    void connectEditor(QWidget* editor, bool fromNewProject);
    void applyResizeRule();
    // Gives the Start box its height and, below the full size, less padding so its content fits.
    void fitStartBox(int height);

    Ui* m_ui = nullptr;
    QPointer<QWidget> m_mainWindow;
    bool m_leftPressed = false;
    QPoint m_grabOffset;
    CJNStartSettingWidget* m_settingWidget = nullptr;
    QMenu* m_settingMenu = nullptr;
    QWidgetAction* m_settingAction = nullptr;
    QPushButton* m_btnMin = nullptr;
    QPushButton* m_btnClose = nullptr;
    QWidget* m_titleButtons = nullptr;
    // Keyed by id: drafts saved in the same millisecond are different drafts.
    QMap<QString, SJNDraftInfo> m_draftMap;
    // The drafts of m_draftMap that only their folders gave (the index does not hold them).
    QSet<QString> m_recoveredIds;
    // Set from the moment an editor is asked for until it is recorded (its construction may run the
    // event loop, and a click then must not make a second one).
    bool m_opening = false;
    bool m_tilesPending = false;
    // Manage mode: tiles made while it is on start in select mode.
    bool m_selectMode = false;
    // The Start box's padding above and below as the style sheet gives it at full size, and as now.
    static constexpr int StartBoxPaddingTop = 70;
    static constexpr int StartBoxPaddingBottom = 40;
    QPair<int, int> m_startBoxPadding{StartBoxPaddingTop, StartBoxPaddingBottom};
};

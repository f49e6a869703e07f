// The main edit window's menus, shortcuts and window-wide key and mouse handling: the Menu button's
// menu tree, the shortcut list, the dispatch of menu commands, and the keys that work wherever the
// focus is in the window (except while the user types into a text field).

#include "app/shell/jn_main_edit_window.h"

#include "app/browser/jn_browser_panel.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/panels/jn_edit_panel.h"
#include "app/preview/jn_player_panel.h"
#include "app/shell/jn_settings_dialog.h"
#include "app/widgets/dialogs/jn_policy_dialog.h"
#include "app/widgets/dialogs/jn_shor_cut_dialog.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_timeline_widget.h"
#include "app/timeline/jn_timeline_widget_manager.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

namespace {

// One row links an action id to its key. The name must be spelled exactly like the id given to
// addMenuAction, because the two are compared with qstrcmp, case included; a row whose name
// matches no id is simply not picked up.
struct SShortcut
{
    const char* name;
    QKeySequence key;
    bool enabled;
};

// The shortcut table: the key each named action shows, and whether it starts enabled.
const QVector<SShortcut>& ShortcutTable()
{
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid. The edit commands start disabled because nothing is selected, copied or
    // undoable yet; updateEditActions switches them on later.
    static const QVector<SShortcut> table = {
        {"Undo", QKeySequence(Qt::CTRL | Qt::Key_Z), false},
        {"Redo", QKeySequence(Qt::CTRL | Qt::Key_Y), false},
        {"Copy", QKeySequence(Qt::CTRL | Qt::Key_C), false},
        {"Cut", QKeySequence(Qt::CTRL | Qt::Key_X), false},
        {"Paste", QKeySequence(Qt::CTRL | Qt::Key_V), false},
        {"Delete", QKeySequence(Qt::Key_Delete), false},
        {"Play/Pause", QKeySequence(Qt::Key_Space), true},
        {"Split", QKeySequence(Qt::Key_B), true},
        {"TrimIn", QKeySequence(Qt::Key_BracketLeft), true},
        {"TrimOut", QKeySequence(Qt::Key_BracketRight), true},
        {"Forward", QKeySequence(Qt::Key_Right), true},
        {"Backward", QKeySequence(Qt::Key_Left), true},
        {"PreIn/Out", QKeySequence(Qt::Key_Up), true},
        {"NextIn/Out", QKeySequence(Qt::Key_Down), true},
        {"Enlarge", QKeySequence(Qt::Key_Plus), true},
        {"Reduce", QKeySequence(Qt::Key_Minus), true},
        {"SelectAll", QKeySequence(Qt::CTRL | Qt::Key_A), true},
    };
    return table;
}

// The shown text of each menu id. An action keeps its id as its data: dispatch and look-ups compare
// ids, so they work in any language and whatever the text reads.
struct SMenuText
{
    const char* id;
    const char* text;
};

// QT_TRANSLATE_NOOP only marks the text for the translation tools and leaves it in the source
// language. The real translation happens in MenuText through CJNMainEditWindow::tr, so the context
// named in each row must stay "CJNMainEditWindow" or the look-up finds no translation. Id and text
// may differ: the id "JNSetting" reads "Settings", while "Preferences" reads "Settings...".
const SMenuText kMenuTexts[] = {
    {"File", QT_TRANSLATE_NOOP("CJNMainEditWindow", "File")},
    {"Edit", QT_TRANSLATE_NOOP("CJNMainEditWindow", "Edit")},
    {"JNSetting", QT_TRANSLATE_NOOP("CJNMainEditWindow", "Settings")},
    {"Help", QT_TRANSLATE_NOOP("CJNMainEditWindow", "Help")},
    {"NewDraft", QT_TRANSLATE_NOOP("CJNMainEditWindow", "New draft")},
    {"Import", QT_TRANSLATE_NOOP("CJNMainEditWindow", "Import")},
    {"Export", QT_TRANSLATE_NOOP("CJNMainEditWindow", "Export")},
    {"Undo", QT_TRANSLATE_NOOP("CJNMainEditWindow", "Undo")},
    {"Redo", QT_TRANSLATE_NOOP("CJNMainEditWindow", "Redo")},
    {"Copy", QT_TRANSLATE_NOOP("CJNMainEditWindow", "Copy")},
    {"Cut", QT_TRANSLATE_NOOP("CJNMainEditWindow", "Cut")},
    {"Paste", QT_TRANSLATE_NOOP("CJNMainEditWindow", "Paste")},
    {"Delete", QT_TRANSLATE_NOOP("CJNMainEditWindow", "Delete")},
    {"Preferences", QT_TRANSLATE_NOOP("CJNMainEditWindow", "Settings...")},
    {"Agreement", QT_TRANSLATE_NOOP("CJNMainEditWindow", "User agreement")},
    {"Policy", QT_TRANSLATE_NOOP("CJNMainEditWindow", "Privacy policy")},
    {"Shortcut", QT_TRANSLATE_NOOP("CJNMainEditWindow", "Keyboard shortcuts")},
    {"Enlarge", QT_TRANSLATE_NOOP("CJNMainEditWindow", "Zoom in")},
    {"Reduce", QT_TRANSLATE_NOOP("CJNMainEditWindow", "Zoom out")},
    {"Play/Pause", QT_TRANSLATE_NOOP("CJNMainEditWindow", "Play/Pause")},
    {"Split", QT_TRANSLATE_NOOP("CJNMainEditWindow", "Split")},
    {"Forward", QT_TRANSLATE_NOOP("CJNMainEditWindow", "Next frame")},
    {"Backward", QT_TRANSLATE_NOOP("CJNMainEditWindow", "Previous frame")},
    {"PreIn/Out", QT_TRANSLATE_NOOP("CJNMainEditWindow", "Previous in/out point")},
    {"NextIn/Out", QT_TRANSLATE_NOOP("CJNMainEditWindow", "Next in/out point")},
};

QString MenuText(const char* id)
{
    for (const SMenuText& entry : kMenuTexts)
        if (qstrcmp(entry.id, id) == 0)
            return CJNMainEditWindow::tr(entry.text);
    // An id without a row is shown as it stands, so a forgotten row gives an untranslated entry
    // rather than an empty one.
    return QString::fromLatin1(id);
}

// Whether the user is typing: a key then belongs to the text, not to the editor's commands.
bool TypingInto(QWidget* focus)
{
    if (!focus)
        return false;
    // qobject_cast also accepts subclasses, so a custom line edit counts as well. Spin boxes are
    // tested themselves because they, and not the line edit inside them, hold the keyboard focus.
    if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) ||
        qobject_cast<QPlainTextEdit*>(focus) || qobject_cast<QAbstractSpinBox*>(focus))
        return true;
    // An editable combo box holds the focus for its inner line edit in the same way. One that only
    // offers a list takes no text, so its keys still count as editor commands.
    auto* combo = qobject_cast<QComboBox*>(focus);
    return combo && combo->isEditable();
}

} // namespace

// Needs m_btnMenu to exist already and is meant to run once: a second run would append every
// action to m_actions again. The main menu is built before the shortcut menu, and findAction
// relies on that order.
void CJNMainEditWindow::setupMenus()
{
    m_mainMenu = new QMenu(this);
    const auto addSubmenu = [this](const char* title, std::initializer_list<const char*> ids) {
        QAction* titled = m_mainMenu->addAction(MenuText(title));
        auto* submenu = new QMenu(this);
        for (const char* id : ids)
            addMenuAction(id, submenu);
        // setMenu makes the titled action the submenu's own menu action, so the addMenu call that
        // follows adds the same action again. A widget holds an action only once, so the entry
        // appears once.
        titled->setMenu(submenu);
        m_mainMenu->addMenu(submenu);
    };
    addSubmenu("File", {"NewDraft", "Import", "Export"});
    addSubmenu("Edit", {"Undo", "Redo", "Copy", "Cut", "Paste", "Delete"});
    addSubmenu("JNSetting", {"Preferences", "Agreement", "Policy"});
    addSubmenu("Help", {"Shortcut"});
    // Back and Exit are made by hand and not through addMenuAction: they are missing from
    // m_actions, so findAction does not find them, but their data still leads on_btnTriggered to
    // the right branch.
    QAction* back = m_mainMenu->addAction(tr("Back"));
    back->setData(QStringLiteral("backAction"));
    connect(back, &QAction::triggered, this, &CJNMainEditWindow::on_btnTriggered);
    QAction* exit = m_mainMenu->addAction(tr("Exit"));
    exit->setData(QStringLiteral("exitAction"));
    // The key is shown in the menu; the window's key handler runs it wherever the focus is.
    exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    exit->setShortcutContext(Qt::WidgetShortcut);
    connect(exit, &QAction::triggered, this, &CJNMainEditWindow::on_btnTriggered);
    m_btnMenu->setMenu(m_mainMenu);

    // This menu is the source of the list that on_btnShortcutClicked hands to the shortcut dialog.
    // Its Undo and Redo are second actions with the same ids as those in the Edit menu.
    m_shortcutMenu = new QMenu(this);
    for (const char* id : {"Undo", "Redo", "Enlarge", "Reduce", "Play/Pause", "Split", "Forward", "Backward",
                           "PreIn/Out", "NextIn/Out"})
        addMenuAction(id, m_shortcutMenu);
}

// Creates the action, gives it its id, text and key, and records it for findAction. The menu owns
// the action and m_actions holds plain pointers, so those are valid only as long as the menu
// lives.
QAction* CJNMainEditWindow::addMenuAction(const char* id, QMenu* menu)
{
    auto* action = new QAction(MenuText(id), menu);
    action->setData(QString::fromLatin1(id));
    menu->addAction(action);
    connect(action, &QAction::triggered, this, &CJNMainEditWindow::on_btnTriggered);
    for (const SShortcut& row : ShortcutTable()) {
        // The first matching row decides. "Undo", for example, gets Ctrl+Z and starts disabled,
        // while "Import" has no row and so keeps no key and the enabled state a new action has.
        if (qstrcmp(row.name, id) != 0)
            continue;
        action->setShortcut(row.key);
        action->setEnabled(row.enabled);
        break;
    }
    // The keys themselves run through the window's key handler, wherever the focus is: the action
    // takes its key only inside its own open menu, so no command runs twice.
    action->setShortcutContext(Qt::WidgetShortcut);
    m_actions.append(action);
    return action;
}

// Returns the first action with this id, or null when there is none. For "Undo" and "Redo" that is
// the one in the Edit menu, since it was added before its double in the shortcut menu.
QAction* CJNMainEditWindow::findAction(const QString& data) const
{
    for (QAction* action : m_actions)
        if (action->data().toString() == data)
            return action;
    return nullptr;
}

void CJNMainEditWindow::on_btnTriggered()
{
    // sender() is only set while a signal is being delivered, so a direct call of this slot ends
    // here. All menu actions share the slot, and the id in the action's data picks the command.
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    const QString data = action->data().toString();
    if (data == QLatin1String("Undo")) {
        if (m_timeline)
            m_timeline->on_btn_undo_clicked();
    } else if (data == QLatin1String("Redo")) {
        if (m_timeline)
            m_timeline->on_btn_redo_clicked();
    } else if (data == QLatin1String("Delete")) {
        if (m_timeline)
            m_timeline->on_btn_del_clicked();
    } else if (data == QLatin1String("Shortcut")) {
        on_btnShortcutClicked();
    } else if (data == QLatin1String("exitAction")) {
        quitEditor();
    } else if (data == QLatin1String("Preferences")) {
        runModal(new CJNSettingsDialog(this));
    } else if (data == QLatin1String("backAction")) {
        // Back closes the window without setting m_exitRequested; that flag is what separates it
        // from Exit, which goes through quitEditor.
        close();
    } else if (data == QLatin1String("Import")) {
        if (m_browser)
            m_browser->importAsset();
    } else if (data == QLatin1String("Export")) {
        on_exportClicked();
    } else if (data == QLatin1String("NewDraft")) {
        emit createNewProject();
    } else if (data == QLatin1String("Agreement")) {
        runModal(new CJNPolicyDialog(MenuText("Agreement"),
                                     QStringLiteral(":/res/policy/ServiceAgreeMent.html"), this));
    } else if (data == QLatin1String("Policy")) {
        runModal(
            new CJNPolicyDialog(MenuText("Policy"), QStringLiteral(":/res/policy/PrivacyPolicy.html"), this));
    } else if (data == QLatin1String("Copy")) {
        if (m_timeline)
            m_timeline->copySelectedClip();
    } else if (data == QLatin1String("Cut")) {
        if (m_timeline)
            m_timeline->cutSelectedClip();
    } else if (data == QLatin1String("Paste")) {
        if (m_timeline) {
            // The same two calls in the same order as for Ctrl+V in handleKeyPress. Menu and key
            // run separate code, so a change to a command here has to be made there too.
            m_timeline->rememberPastePosition();
            m_timeline->pasteClipAtMark(0);
        }
    }
}

void CJNMainEditWindow::quitEditor()
{
    // Set before close(), because close() delivers the close event before it returns and the flag
    // must already be in place by then.
    m_exitRequested = true;
    showNormal();
    close();
}

void CJNMainEditWindow::on_btnShortcutClicked()
{
    if (!m_shortcutMenu)
        return;
    runModal(new CJNShorCutDialog(m_shortcutMenu, this));
}

// Takes key presses as well as mouse presses, whatever its name says, and drops other event types.
// Once m_closing is set nothing is handled, so no command starts while the window goes down. The
// event is neither accepted nor stopped here.
void CJNMainEditWindow::on_globalMousePressed(QEvent* event)
{
    if (!event || m_closing)
        return;
    if (event->type() == QEvent::MouseButtonPress)
        handleMousePress(event);
    else if (event->type() == QEvent::KeyPress)
        handleKeyPress(event);
}

void CJNMainEditWindow::handleMousePress(QEvent* event)
{
    // The cast holds because on_globalMousePressed has checked the event type. Global coordinates
    // are needed since the press may have landed on any widget; the buttons' rectangles are mapped
    // to the screen for the same reason. A 30 by 30 button at (100, 200) contains (129, 229) but
    // not (130, 230).
    const QPoint global = static_cast<QMouseEvent*>(event)->globalPos();
    CJNTimeline* main = m_engineManager ? m_engineManager->mainTimelinePointer().data() : nullptr;
    if (main) {
        QPushButton* play = m_player ? m_player->playButton() : nullptr;
        if (play && QRect(play->mapToGlobal(QPoint(0, 0)), play->size()).contains(global))
            return; // the play button keeps an asset preview running
        // A press elsewhere ends the asset preview. The mode is switched off before the signal
        // goes out, so a directly connected receiver already finds the main timeline out of
        // preview mode, and the needle time goes along as the position.
        if (main->isPreviewMode()) {
            main->setPreviewMode(false);
            if (m_timeline)
                emit m_timeline->setCurrentTimeline(main, m_timeline->needleTime());
            if (m_player)
                m_player->setTitle(tr("Player"));
        }
    }
    // Any press that gets this far, one on the Menu button included, brings the edit entries up to
    // date with the selection, the clipboard and the undo state.
    updateEditActions();
    if (m_btnClose && !QRect(m_btnClose->mapToGlobal(QPoint(0, 0)), m_btnClose->size()).contains(global))
        m_userInteracted = true;
}

// The order of the tests matters: Ctrl+Q comes before the typing check, the other Ctrl keys come
// next, and the bare keys last. Only Ctrl is looked at, so Shift+Left steps a frame just as Left
// does.
void CJNMainEditWindow::handleKeyPress(QEvent* event)
{
    auto* key = static_cast<QKeyEvent*>(event);
    // Ctrl+Q quits as Menu > Exit does, also while a text field has the focus (it types no text).
    if (key->key() == Qt::Key_Q && (key->modifiers() & Qt::ControlModifier) && !key->isAutoRepeat()) {
        // Waits until control is back in the event loop, so the window does not close in the
        // middle of delivering this key. The timer is bound to the window and is dropped if the
        // window is destroyed first; m_closing is read again because closing may have begun
        // meanwhile.
        QTimer::singleShot(0, this, [this] {
            if (!m_closing)
                quitEditor();
        });
        return;
    }
    if (TypingInto(QApplication::focusWidget()) || !m_timeline)
        return;
    if (key->modifiers() & Qt::ControlModifier) {
        switch (key->key()) {
        case Qt::Key_C:
            m_timeline->copySelectedClip();
            break;
        case Qt::Key_V:
            m_timeline->rememberPastePosition();
            m_timeline->pasteClipAtMark(0);
            break;
        case Qt::Key_X:
            m_timeline->cutSelectedClip();
            break;
        case Qt::Key_Y:
            m_timeline->on_btn_redo_clicked();
            break;
        case Qt::Key_Z:
            m_timeline->on_btn_undo_clicked();
            break;
        default:
            break;
        }
        // Returns for Ctrl keys without a command too, so Ctrl+B does not fall through to the bare
        // B and split a clip.
        return;
    }
    switch (key->key()) {
    case Qt::Key_Space:
        // A held key repeats its press; without this test, holding Space would flip playback on
        // and off.
        if (!key->isAutoRepeat() && m_player)
            m_player->on_btnClicked();
        break;
    case Qt::Key_Minus:
        // The anchor is the pointer's horizontal screen position and is set before the zoom call
        // that is to use it. Despite the names, on_bigSlider_clicked is the zoom-out call and
        // on_smallSlider_clicked the zoom-in call.
        m_timeline->setZoomAnchor(QCursor::pos().x());
        m_timeline->on_bigSlider_clicked();
        break;
    // "+" is Shift and the equals key on most keyboards (and its own key on the keypad): both zoom
    // in, as the bare equals key does.
    case Qt::Key_Equal:
    case Qt::Key_Plus:
        m_timeline->setZoomAnchor(QCursor::pos().x());
        m_timeline->on_smallSlider_clicked();
        break;
    case Qt::Key_B:
        m_timeline->splitAtNeedle(true);
        break;
    case Qt::Key_BracketLeft:
        // True belongs to the key the table lists as TrimIn, false to the one for TrimOut.
        m_timeline->trimSelectedAtNeedle(true);
        break;
    case Qt::Key_BracketRight:
        m_timeline->trimSelectedAtNeedle(false);
        break;
    case Qt::Key_Escape: {
        CJNTimelineWidgetManager* model = CJNTimelineWidgetManager::instance();
        // The selection is kept in two places, on the clip widget and in the manager, and both are
        // cleared. The braces around this case are needed because a later label may not jump past
        // the initialised variable.
        if (CJNClipWidget* selected = model->selectedClipWidget())
            selected->setSelected(false);
        model->setSelectedClipWidget(nullptr);
        break;
    }
    case Qt::Key_Delete:
        // A second guard beside TypingInto: while the edit panel reports that its caption editor
        // has the focus, Delete belongs to the caption and the clip stays.
        if (!m_editPanel || !m_editPanel->captionEditHasFous())
            m_timeline->on_btn_del_clicked();
        break;
    case Qt::Key_Left:
        // False goes back and true goes forward, here and for the edges below. Repeats are not
        // filtered, so a held arrow key keeps stepping.
        m_timeline->stepFrame(false);
        break;
    case Qt::Key_Right:
        m_timeline->stepFrame(true);
        break;
    case Qt::Key_Up:
        m_timeline->seekToNeighbourEdge(false);
        break;
    case Qt::Key_Down:
        m_timeline->seekToNeighbourEdge(true);
        break;
    default:
        break;
    }
}

void CJNMainEditWindow::updateEditActions()
{
    if (!m_engineManager)
        return;
    if (QAction* undo = findAction(QStringLiteral("Undo")))
        undo->setEnabled(m_engineManager->canUndo());
    if (QAction* redo = findAction(QStringLiteral("Redo")))
        redo->setEnabled(m_engineManager->canRedo());
    const bool selected = CJNTimelineWidgetManager::instance()->selectedClipWidget() != nullptr;
    for (const char* name : {"Copy", "Cut", "Delete"})
        if (QAction* action = findAction(QLatin1String(name)))
            action->setEnabled(selected);
    // Asked once and applied to two separate Paste actions, the one in this window's menu and the
    // one in the timeline's own menu, so that they agree.
    const bool clipboard = m_engineManager->hasClipboardItem();
    if (QAction* paste = findAction(QStringLiteral("Paste")))
        paste->setEnabled(clipboard);
    if (m_timeline)
        if (QAction* paste = m_timeline->findMenuAction(QStringLiteral("Paste")))
            paste->setEnabled(clipboard);
}

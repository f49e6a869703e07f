/*
 * Builds the editor that the start window tests open in place of the real one, and hands the start
 * window three callbacks: make it, open a draft in it, ask whether it saved.
 */
#include "tests/app/shell/start/stand_in_editor.h"

#include "app/shell/jn_start_window.h"

int CStandInEditor::made = 0;
int CStandInEditor::alive = 0;
std::function<void()> CStandInEditor::duringConstruction;

CStandInEditor::CStandInEditor()
{
    ++made;
    ++alive;
    // The real editor deletes itself when it closes.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(200, 100);
    // Both counters have risen by now, so a hook that pumps events already finds this instance
    // counted.
    if (duringConstruction)
        duringConstruction();
}

CStandInEditor::~CStandInEditor()
{
    --alive;
}

void CStandInEditor::registerFactory()
{
    SJNEditorWindowFactory factory;
    factory.create = []() -> QWidget* { return new CStandInEditor; };
    factory.openDraft = [](QWidget* editor, const QString& name, const QString& id) {
        auto* standIn = static_cast<CStandInEditor*>(editor);
        standIn->openedName = name;
        standIn->openedId = id;
        standIn->show();
    };
    factory.savedToDrafts = [](QWidget* editor) {
        return static_cast<CStandInEditor*>(editor)->savedToDrafts;
    };
    CJNStartWindow::setEditorWindowFactory(factory);
}

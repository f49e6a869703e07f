#pragma once
// A stand-in for the main edit window, registered with the start window's editor factory: it has
// the two signals the start window listens to, records the draft it was asked to open, counts how
// many were made and are alive, and can run the event loop during its construction as the real
// editor does (engine start, panels), so tests can click meanwhile.

#include <QString>
#include <QWidget>

#include <functional>

class CStandInEditor : public QWidget
{
    Q_OBJECT
public:
    CStandInEditor();
    ~CStandInEditor() override;

    static int made;
    static int alive;
    // Run inside the constructor when set.
    static std::function<void()> duringConstruction;

    QString openedName;
    QString openedId;
    bool savedToDrafts = false;

    // Registers the factory that makes stand-ins.
    static void registerFactory();

signals:
    void backHomeWindow();
    void createNewProject();
};

#pragma once
// CJNGlobalApp: the program's application object. It reports every mouse button press and key
// press that reaches the main edit window's native window, before the widget under the pointer or
// with the focus sees it, so the main window can end transient states (an asset preview) on any
// interaction. Presses in other top-level windows (dialogs) are not reported.

#include <QApplication>

class QEvent;

class CJNGlobalApp : public QApplication
{
    Q_OBJECT

public:
    CJNGlobalApp(int& argc, char** argv);
    ~CJNGlobalApp() override;

    bool notify(QObject* receiver, QEvent* event) override;

signals:
    void globalMousePressed(QEvent* event);
};

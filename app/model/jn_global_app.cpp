#include "app/model/jn_global_app.h"

#include <QEvent>

namespace {

// The native window Qt creates for the main edit window carries its object name plus "Window"; every
// press inside that window reaches this object first.
const QString kMainWindowWindowName = QStringLiteral("CJNMainEditWindowWindow");

} // namespace

CJNGlobalApp::CJNGlobalApp(int& argc, char** argv) : QApplication(argc, argv) {}

CJNGlobalApp::~CJNGlobalApp() = default;

bool CJNGlobalApp::notify(QObject* receiver, QEvent* event)
{
    if (receiver && event &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress) &&
        receiver->objectName() == kMainWindowWindowName)
        emit globalMousePressed(event);
    return QApplication::notify(receiver, event);
}

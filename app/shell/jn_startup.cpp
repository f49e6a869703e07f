#include "app/shell/jn_startup.h"

#include <QTranslator>
#include <QWidget>

const char kJNApplicationFontFamily[] = "Noto Sans CJK SC";
const char kJNStyleSheetResource[] = ":/res/main.qss";

void JNPrepareToolkit() {}
void JNSetApplicationIdentity() {}
void JNApplyApplicationFont() {}
QString JNStyleSheetText(const QByteArray&)
{
    return QString();
}
bool JNApplyStyleSheet(const QString&)
{
    return false;
}
QString JNApplyLocale()
{
    return QString();
}
SJNTranslators JNInstallTranslators(const QString&)
{
    return SJNTranslators();
}
void JNShowCentredOnDesktop(QWidget*) {}
void JNSetUpdateCheck(JNUpdateCheck) {}
bool JNCheckForUpdate(QWidget*, QString*, QString*)
{
    return false;
}
int JNRunEventLoopOrUpdate(QWidget*)
{
    return 0;
}
void JNDeliverDeferredDeletes() {}
int JNRunProgram(int&, char**, const std::function<QWidget*()>&)
{
    return 0;
}

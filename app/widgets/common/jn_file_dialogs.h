#pragma once
// The file pickers the windows share: one or several media files to open, a folder to export to.
// Each answers empty when the user cancels.

#include <QString>
#include <QStringList>

#include <functional>

class QFileDialog;

QString getOpenMediaFile(const QString& filter, const QString& startFolder);
QStringList getOpenMediaFiles(const QString& filter, const QString& startFolder);
QString getExportFolder(const QString& startFolder);

// A file dialog built by its caller is run modally through here. A runner registered in its place
// answers the dialog without showing it (tests set the chosen file and return the dialog's result);
// an empty function puts back the modal run. GUI thread only.
using JNFileDialogRunner = std::function<int(QFileDialog& dialog)>;
void JNSetFileDialogRunner(JNFileDialogRunner runner);
int JNRunFileDialog(QFileDialog& dialog);

// Puts a runner in place for its own lifetime and puts back the one it found when it ends.
class CJNScopedFileDialogRunner
{
public:
    explicit CJNScopedFileDialogRunner(JNFileDialogRunner runner);
    ~CJNScopedFileDialogRunner();
    CJNScopedFileDialogRunner(const CJNScopedFileDialogRunner&) = delete;
    CJNScopedFileDialogRunner& operator=(const CJNScopedFileDialogRunner&) = delete;

private:
    JNFileDialogRunner m_previous;
};

/*
 * Opens the shared pickers through QFileDialog's static functions, and runs dialogs built by
 * callers through one replaceable runner. The pickers do not go through that runner, so
 * registering one leaves them unchanged. The runner is a single shared value that
 * JNSetFileDialogRunner() overwrites and CJNScopedFileDialogRunner swaps and later restores.
 */
#include "app/widgets/common/jn_file_dialogs.h"

#include <QCoreApplication>
#include <QFileDialog>

#include <utility>

QString getOpenMediaFile(const QString& filter, const QString& startFolder)
{
    return QFileDialog::getOpenFileName(nullptr, QCoreApplication::translate("QObject", "Select file"),
                                        startFolder, filter);
}

QStringList getOpenMediaFiles(const QString& filter, const QString& startFolder)
{
    return QFileDialog::getOpenFileNames(nullptr, QCoreApplication::translate("QObject", "Select files"),
                                         startFolder, filter);
}

QString getExportFolder(const QString& startFolder)
{
    return QFileDialog::getExistingDirectory(nullptr,
                                             QCoreApplication::translate("QObject", "Select export folder"),
                                             startFolder, QFileDialog::ShowDirsOnly);
}

namespace {

JNFileDialogRunner& registeredFileDialogRunner()
{
    // Built on first use, so it is ready even when another file's static initialiser registers a
    // runner.
    static JNFileDialogRunner runner;
    return runner;
}

} // namespace

void JNSetFileDialogRunner(JNFileDialogRunner runner)
{
    registeredFileDialogRunner() = std::move(runner);
}

int JNRunFileDialog(QFileDialog& dialog)
{
    const JNFileDialogRunner& runner = registeredFileDialogRunner();
    return runner ? runner(dialog) : dialog.exec();
}

// std::exchange installs the new runner and hands back the old one, which may be empty. Nested
// scopes must end in reverse order, or an older runner comes back too late.
CJNScopedFileDialogRunner::CJNScopedFileDialogRunner(JNFileDialogRunner runner)
    : m_previous(std::exchange(registeredFileDialogRunner(), std::move(runner)))
{
}

CJNScopedFileDialogRunner::~CJNScopedFileDialogRunner()
{
    // This also discards a runner set through JNSetFileDialogRunner() during the scope.
    registeredFileDialogRunner() = std::move(m_previous);
}

#pragma once
// An export run as a user runs it, for the tests that drive the real windows: the main window's
// Export button opens the dialog, the lowest resolution is picked on its slider, more may be
// chosen, Export is pressed, and the dialog is closed once the file is written.

#include "app/shell/jn_export_dialog.h"
#include "tests/app/shell/main_window/event_loop_waits.h"

#include <QApplication>
#include <QFile>
#include <QPoint>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace shelltest {

// `click` clicks at a point of the screen; `choose`, when given, sets more in the shown dialog
// before Export is pressed. The exported file, or empty when the export did not finish.
inline QString ExportThroughTheDialog(QWidget* window, const std::function<void(const QPoint&)>& click,
                                      const std::function<void(CJNExportDialog*)>& choose = {})
{
    using mainwindowtest::Pump;
    using mainwindowtest::PumpUntil;
    QString exported;
    bool finished = false;
    // Polls from whichever loop runs (the dialog's own included) for as long as this call lasts.
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<CJNExportDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll.stop();
        Pump(300);
        if (QWidget* res = dialog->findChild<QWidget*>(QStringLiteral("slider_res")))
            click(res->mapToGlobal(QPoint(3, res->height() / 2)));
        if (choose)
            choose(dialog);
        exported = dialog->outputPath();
        QFile::remove(exported);
        auto* start = dialog->findChild<QPushButton*>(QStringLiteral("btn_Export"));
        auto* close = dialog->findChild<QPushButton*>(QStringLiteral("btn_closeDlg"));
        if (!start || !close) {
            dialog->reject();
            return;
        }
        click(start->mapToGlobal(start->rect().center()));
        finished = PumpUntil([&] { return !dialog->isCompiling() && close->isVisible(); }, 240000);
        click(close->mapToGlobal(close->rect().center()));
    });
    poll.start();
    auto* exportButton = window->findChild<QPushButton*>(QStringLiteral("btn_purple"));
    if (!exportButton)
        return QString();
    click(exportButton->mapToGlobal(exportButton->rect().center()));
    if (!PumpUntil([&] { return finished && !QApplication::activeModalWidget(); }, 300000))
        return QString();
    return exported;
}

} // namespace shelltest

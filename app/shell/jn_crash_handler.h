#pragma once
// Crash reports. installCrashHandler() comes first in main: on SIGSEGV, SIGBUS, SIGILL, SIGFPE or
// SIGABRT the handler writes a report into the "log" folder of the user's documents folder, named
// by the local time of the crash ("yyyy-MM-dd-HH-mm-ss" followed by "PradovaCrash.dmp"), then
// raises the signal again with its default action, so the process still dies by that signal.
//
// The report is plain text: the signal, the time, the program's build id, the effect plug-in and
// its action when the thread was inside one, and the backtrace frames of the crashing thread. A
// crash inside a plug-in also appends its bundle to pluginCrashRecordFile(), which the plug-in
// host reads at the next start to skip that bundle until its file changes. The handler runs on the crashing thread and only makes async-signal-safe
// calls; every path, the build id and the time-zone offset are prepared at installation.

#include <QDateTime>
#include <QString>

// Installs the handler for the process and an alternate signal stack for the calling thread (so a
// stack overflow can still be reported). False when a signal could not be hooked.
bool installCrashHandler();

// Gives the calling thread an alternate signal stack of its own, so a stack overflow on that thread
// is reported too (the main thread gets one from installCrashHandler). Threads that never call it
// still report every other crash; an overflow there ends the process without a report.
bool installCrashAltStackOnCurrentThread();

// The folder reports go to: the documents folder + "/log".
QString crashReportFolder();
// The record of bundles that crashed the editor: the report folder + "/PluginCrashes.txt".
QString pluginCrashRecordFile();
// The report file's name for a crash at the given local time.
QString crashReportFileName(const QDateTime& localTime);

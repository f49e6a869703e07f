#pragma once
// Where the engine's log lines that pass the level filter (nv_log.h) go. The debugger output takes
// those at consoleLevel (an ENvLogLevel) and above; with allToLogFile every one also goes to the
// log file, whether its site asked for it or not. The engine starts with every level on the
// debugger output and only the asked-for lines in the file; the editor keeps its console to
// warnings and errors and its file whole.

#include <cstdint>

void NvSetLogSinks(int32_t consoleLevel, bool allToLogFile);

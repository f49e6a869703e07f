#pragma once
// Files named by outside data (a draft's effect parameters, a package's descriptions) are opened
// here. A path may name a FIFO, whose open() blocks until a writer comes (forever, on the thread
// that renders), or a device such as /dev/zero, which never ends: such files are refused before
// anything is read, and whole-file reads stop at a size no real description reaches.

#include "engine/foundation/nv_types.h"

class QFile;

// The largest description (XML, JSON, plain text) read whole from a file.
constexpr qint64 kNvDescriptionFileLimit = qint64(16) * 1024 * 1024;

// Whether `path` names a regular file (links followed). Nothing is opened, so a FIFO cannot stall.
bool NvIsRegularFile(const CNvString& path);

// How a failure is said: "Failed to open " + what + path (+ " due to " + the system's reason when
// `withReason`), "Refused " + what + path + ": not a regular file", or for a file over its limit
// "Refused " + what + path + ": N bytes, more than L". `what` names the kind of file with its
// separator ("lut file ", "file ", "" for the path alone); a null `what` logs nothing.
struct SNvFileWhat
{
    const char* what = nullptr;
    bool withReason = false;
    SNvFileWhat(const char* w = nullptr, bool reason = false) : what(w), withReason(reason) {}
};

// Opens `path` read-only into `file` without blocking, keeping it only when the opened file is a
// regular one. Resource paths (":/") open as they are. On failure one line is logged and false
// returned.
bool NvOpenRegularFile(QFile& file, const CNvString& path, SNvFileWhat what, bool unbuffered = false);

// Reads the whole of a regular file of at most `limit` bytes into `bytes`. False, with one logged
// line, when the file cannot be opened, is not a regular file or is larger.
bool NvReadRegularFile(const CNvString& path, qint64 limit, SNvFileWhat what, CNvByteArray* bytes);

#pragma once
// The files of a draft as outside data. Drafts arrive from copied and synced folders and from
// archives, so any of their entries may be a symbolic link, a pipe or a device. A link is never
// followed (reading through it would show another file's bytes as the draft's, writing through it
// would replace a file outside the draft), a pipe or device is never opened (the open or the read
// would block or never end), and a read stops at a size limit.
//
// Writes replace a file whole: a temporary file made in the same folder (never through a link), its
// bytes flushed to the disc, renamed over the old entry (a link there is replaced, its target left
// alone), and the folder flushed after the rename, so that neither a killed process nor a power loss
// leaves an empty or half-written file.

#include <QByteArray>
#include <QString>

class QFile;

// What an entry of the file system is, taken without following a link.
enum class EJNEntryKind
{
    Missing,
    RegularFile,
    Folder,
    Link,
    Special // a pipe, socket or device
};

EJNEntryKind JNEntryKind(const QString& path);

// A short English name of the kind, for log lines ("a link", "a pipe or device", ...).
QString JNEntryKindText(EJNEntryKind kind);

enum class EJNFileRead
{
    Read,
    Missing,
    NotRegular, // a link, pipe, device or folder: not opened
    TooLarge,   // larger than the limit: not read
    Failed      // could not be opened or read
};

// Reads a regular file (not through a link) of at most maxBytes into *bytes. The file is opened
// without blocking and checked on the opened descriptor, so a pipe put there after a check does
// not block either.
EJNFileRead JNReadDraftFile(const QString& path, qint64 maxBytes, QByteArray* bytes);

// Opens a regular file (not through a link) for reading into *file, with the same checks as
// JNReadDraftFile; for reading a part of a large file.
EJNFileRead JNOpenDraftFile(const QString& path, QFile* file);

// Replaces path whole with bytes (see above). False when nothing was replaced (logged with the
// path): the old entry stays as it was.
bool JNReplaceDraftFile(const QString& path, const QByteArray& bytes);

// Makes the folder path when missing (its parent must exist). True when path is a real folder
// afterwards; false, logged, when it is a link or anything else.
bool JNMakeDraftFolder(const QString& path);

// The error number of the last write or folder creation above that was refused on this thread (0:
// none yet), and setting it (a caller's own refusal, such as a folder it could not make).
int JNLastDraftWriteError();
void JNSetLastDraftWriteError(int error);
// A short English reason for an error number of a refused write, as the user is told it: "the disk
// is full", "the folder is read-only", and the system's text for the rest.
QString JNWriteErrorReason(int error);

#pragma once
// What an export's output folder can take, asked before the export starts and again when it fails,
// so the user is told why in plain words (the disk is full, the folder is read-only) rather than
// only that it failed; and the hidden temporary files a killed export leaves behind.

#include <QString>

#include <cstdint>

// The folder exports go to: the setting "exportFolder" when it holds an absolute path, else the
// user's movies folder.
QString JNExportFolder();

// Why an export into folder cannot start, in a sentence for the user; empty when it can. The folder
// must exist as a folder and take a new file (tried with a small file that is removed again).
QString JNExportFolderRefusal(const QString& folder);

// When the folder's free space is below what an export may take at most (boundBytes plus a margin),
// a sentence saying so with both figures; empty when it fits or the space cannot be asked. The file
// is usually well under the bound, so this is a warning for the user to weigh, not a refusal.
QString JNExportSpaceShortfall(const QString& folder, int64_t boundBytes);

// Why an export into folder failed, guessed from the folder after the failure: full, read-only, or
// (when the folder takes files) the encoder or a source; a sentence for the user.
QString JNExportFailureReason(const QString& folder);

// Bytes the folder's file system gives an ordinary writer; -1 when it cannot be asked.
int64_t JNFreeBytes(const QString& folder);

// Removes the hidden temporary files of unfinished exports in folder (".<name>.<hex>.part" with an
// optional extension; regular files only, never through a link). Returns how many went.
int JNRemoveExportLeftovers(const QString& folder);

#pragma once
// What an export's output folder can take, asked before the export starts and again when it fails,
// so the user is told why in plain words (the disk is full, the folder is read-only) rather than
// only that it failed; and the hidden temporary files a killed export leaves behind.

#include <QString>

#include <cstdint>

// The folder exports go to: the setting "exportFolder" when it holds an absolute path, else the
// user's movies folder.
QString JNExportFolder();

// Why an export of about estimatedBytes into folder cannot start, in a sentence for the user; empty
// when it can. The folder must exist as a folder, take a new file (tried with a small file that is
// removed again) and have room for the estimate plus a margin.
QString JNExportFolderRefusal(const QString& folder, int64_t estimatedBytes);

// Why an export into folder failed, guessed from the folder after the failure: full, read-only, or
// (when the folder takes files) the encoder or a source; a sentence for the user.
QString JNExportFailureReason(const QString& folder);

// Bytes the folder's file system gives an ordinary writer; -1 when it cannot be asked.
int64_t JNFreeBytes(const QString& folder);

// Removes the hidden temporary files of unfinished exports in folder (".<name>.<hex>.part" with an
// optional extension; regular files only, never through a link). Returns how many went.
int JNRemoveExportLeftovers(const QString& folder);

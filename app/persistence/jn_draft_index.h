#pragma once
// The drafts index "draftInfo.json" in the drafts root: the one reader and writer of it, used by the
// draft save and by the start window. The file is {"draftInfos": [{"duration", "id", "modifyTime",
// "name"}, ...]}, indented, members by name; entries are in the order the savers keep (a replaced
// entry stays in place, a new one goes first), not sorted by time.
//
// An id names a folder under the drafts root, so only the upper-case UUID form the editor makes is
// accepted; anything else ("", "../x", "/") is skipped when read and refused when written.
//
// GUI thread only.

#include <QByteArray>
#include <QList>
#include <QString>

// One draft of the index.
struct SJNDraftInfo
{
    QString id;            // folder name under the drafts root: upper-case UUID without braces
    QString name;          // shown on the draft's tile
    qint64 duration = 0;   // timeline length in microseconds
    qint64 modifyTime = 0; // time of the last save, milliseconds since the epoch
};

bool operator==(const SJNDraftInfo& a, const SJNDraftInfo& b);
inline bool operator!=(const SJNDraftInfo& a, const SJNDraftInfo& b)
{
    return !(a == b);
}

// The folder the user chose for drafts (the setting "draftsFolder", when an absolute path), else the
// documents folder + "/RiloVideoProjects" (not created here).
QString draftRootPath();
// The default of draftRootPath, whatever the setting holds.
QString defaultDraftRootPath();
// root + "/draftInfo.json".
QString draftIndexPath(const QString& root);

// True for the 36-character upper-case UUID form ("XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", hex).
bool JNIsDraftId(const QString& id);
// A new random id in that form.
QString JNNewDraftId();

// What the bytes of an index hold.
struct SJNDraftIndexContent
{
    // False when the bytes are not a JSON object whose "draftInfos" is an array (empty or broken
    // file, other document): such a file is kept aside rather than rewritten over.
    bool usable = false;
    // The whole entries in file order; an id appears once (the first entry of an id is kept).
    QList<SJNDraftInfo> entries;
    // Elements left out (not an object, a member missing or of the wrong type, a bad or repeated id,
    // a number out of range); each is logged.
    int skipped = 0;
};

// Reads index bytes. Never fails; see SJNDraftIndexContent.
SJNDraftIndexContent JNParseDraftIndex(const QByteArray& bytes);
// The index document of the entries, in their order (entries with a bad id are left out, logged).
QByteArray JNDraftIndexBytes(const QList<SJNDraftInfo>& entries);

// The largest index read: far above any real one (a few hundred bytes a draft), small enough that
// a huge or endless file (a device) is refused at once rather than read whole.
constexpr qint64 kDraftIndexMaxBytes = qint64(16) * 1024 * 1024;

enum class EJNDraftIndexRead
{
    Read,      // the file was read (entries may still have been skipped)
    Missing,   // there is no index yet
    SetAside,  // the file was not an index (broken, larger than kDraftIndexMaxBytes, a link, pipe
               // or device): renamed to "draftInfo.json.bad" (replacing an older one)
    Unreadable // the file exists but could not be read (nor kept aside); left where it is
};

// Reads root's index into *entries (cleared first). A broken index is moved aside so that the next
// write does not destroy what may still be recovered from it; logged.
EJNDraftIndexRead JNReadDraftIndex(const QString& root, QList<SJNDraftInfo>* entries);
// Replaces root's index whole with the entries (through a temporary file renamed over the old one,
// never through a link; a failed write leaves the old file as it was). Creates root when missing. False when not written
// (logged).
bool JNWriteDraftIndex(const QString& root, const QList<SJNDraftInfo>& entries);
// Adds entry to root's index: an entry with the same id is replaced in place, a new one goes first.
// False when the index was not written (logged).
bool JNUpdateDraftIndex(const QString& root, const SJNDraftInfo& entry);

#pragma once
// ZIP archives for asset packages: a reader that lists and extracts downloaded material archives,
// and a writer that packs template folders. The subset handled: stored and deflated entries, no
// encryption, no ZIP64, one disk. Archives come from outside, so the reader trusts nothing in them:
// entry paths are confined to the destination, inflation stops at the declared size and every
// entry's data must match its CRC-32 and size before extraction counts as a success.
//
// Archives whose entries declare far more bytes than the archive holds are refused before anything
// is written (NvZipUnpackedSizeLimit); ZIP64 archives, indexes whose size or count disagree with the
// end record, and indexes naming one path twice are refused as incomplete.
//
// Entry names carry the UTF-8 flag or not; names without it are read as UTF-8 when they are valid
// UTF-8 and as GBK otherwise (archives made by tools on Chinese systems). The same rule decodes
// names wherever the reader compares or lists them.

#include "engine/foundation/nv_types.h"

#include <QFileDevice>
#include <QIODevice>
#include <memory>
#include <vector>

class QFile;
using CNvFile = QFile;

// Zip status of a reader or writer. 1 means a read error for a reader and a write error for a writer.
enum ENvZipStatus : int32_t
{
    NV_ZIP_NO_ERROR = 0,
    NV_ZIP_FILE_READ_ERROR = 1,
    NV_ZIP_FILE_WRITE_ERROR = 1,
    NV_ZIP_FILE_OPEN_ERROR = 2,
    NV_ZIP_FILE_PERMISSIONS_ERROR = 3,
    NV_ZIP_FILE_ERROR = 4,
};

// Kinds of entries given to CNvZipWriter::AddEntry.
enum ENvZipEntryKind : int32_t
{
    NV_ZIP_ENTRY_DIRECTORY = 0,
    NV_ZIP_ENTRY_FILE = 1,
    NV_ZIP_ENTRY_LINK = 2,
};

// One entry as the reader lists it.
struct SNvZipEntryInfo
{
    CNvString path;
    uint32_t isDir : 1;
    uint32_t isFile : 1;
    uint32_t isSymLink : 1;
    // The name as stored is absolute or climbs out with "..": extraction would refuse it.
    uint32_t escapesDestination : 1;
    QFileDevice::Permissions permissions;
    uint32_t crc = 0;
    int64_t size = 0;
    uint32_t lastModified = 0; // the raw DOS value: date in the high 16 bits, time in the low 16

    SNvZipEntryInfo() : isDir(0), isFile(0), isSymLink(0), escapesDestination(0) {}
};

class CNvZipReader
{
public:
    CNvZipReader(const CNvString& path, QIODevice::OpenMode mode = QIODevice::ReadOnly);
    // Reads an archive from any random-access device (an archive in memory, for one); takes ownership.
    explicit CNvZipReader(QIODevice* device);
    ~CNvZipReader();
    CNvZipReader(const CNvZipReader&) = delete;
    CNvZipReader& operator=(const CNvZipReader&) = delete;

    bool IsReadable() const;
    int32_t Status() const { return m_status; }
    // The whole index was read and is one this reader can extract; ExtractAll refuses otherwise.
    bool IsIndexComplete();
    // The sum of the sizes the file entries declare.
    int64_t DeclaredUnpackedSize();
    // Whether the declared sizes stay within NvZipUnpackedSizeLimit of the archive's size; warns,
    // naming both, when they do not. ExtractAll makes the same check.
    bool CheckUnpackedSize();

    // One record per central directory entry, in directory order.
    CNvList<SNvZipEntryInfo> FileInfoList();
    // The archive comment (empty until the directory has been read).
    CNvByteArray Comment() const { return m_comment; }
    // The uncompressed bytes of the first entry with that path; empty on any failure (missing entry,
    // unsupported method or version, encryption, corrupt data, CRC-32 or size mismatch).
    CNvByteArray FileData(const CNvString& path);
    // Extracts every directory and file entry under the destination (created when missing). Fails,
    // writing nothing, when the file is no archive, its index is incomplete, or an entry is
    // unsupported or would land outside the destination; fails when an entry's data is corrupt, in
    // which case that entry's file is removed again. Folders get 0755, files 0644.
    bool ExtractAll(const CNvString& destination);

    void Close();

    // Where an entry's bytes go while it is read (memory or a file).
    class CSink;

private:
    struct SCentralEntry;

    void Scan();
    bool ReadEntryData(const SCentralEntry& entry, CSink& sink);
    bool CheckEntryForExtraction(int index, const SCentralEntry& entry, const SNvZipEntryInfo& info);
    SNvZipEntryInfo MakeInfo(int index, const SCentralEntry& entry) const;

    std::unique_ptr<QIODevice> m_device;
    std::vector<SCentralEntry> m_entries;
    CNvByteArray m_comment;
    bool m_dirty = true;
    bool m_indexComplete = false; // the whole directory was read without a fault
    int32_t m_status = NV_ZIP_NO_ERROR;
};

// The most bytes an archive of `archiveSize` bytes may unpack to: 100 times its size, and never
// less than 16 MiB. Deflate can squeeze repetitive data a thousandfold, so a small download could
// otherwise fill a disk; real material (pictures, sounds, descriptions) rarely shrinks tenfold, and
// the floor keeps small packages of flat pictures and plain text out of the rule.
int64_t NvZipUnpackedSizeLimit(int64_t archiveSize);

class CNvZipWriter
{
public:
    CNvZipWriter(const CNvString& path,
                 QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Truncate);
    ~CNvZipWriter();
    CNvZipWriter(const CNvZipWriter&) = delete;
    CNvZipWriter& operator=(const CNvZipWriter&) = delete;

    bool IsWritable() const;
    int32_t Status() const { return m_status; }

    // kind is one of ENvZipEntryKind; a directory name gets a trailing slash when it lacks one.
    void AddEntry(int32_t kind, const CNvString& name, const CNvByteArray& data);
    // Writes the central directory and the end record and closes the file.
    void Close();

private:
    std::unique_ptr<QFile> m_device;
    CNvByteArray m_centralDirectory; // the central headers written so far, with their names
    int32_t m_entryCount = 0;
    int64_t m_centralDirectoryOffset = 0;
    int32_t m_status = NV_ZIP_NO_ERROR;
};

// Adds the folder's directory entry (under the prefix, when one is given), then its files and
// sub-folders recursively, in the order the file system lists them. False when the folder does not
// exist or a file cannot be read or written.
bool NvZipAddFolder(CNvZipWriter* writer, const CNvString& folderPath, const CNvString& prefix);

/*
 * Reads and writes ZIP archives, using zlib for raw deflate and CRC-32, without ZIP64, encryption
 * or split archives. On the reading side Scan parses the central directory once into m_entries,
 * and listing, size checks, FileData and ExtractAll work from that table; local headers are
 * consulted for where data begins. Entry bytes then flow from the device through ReadEntryData
 * into a CSink, which is a byte array or a file on disk. On the writing side AddEntry puts each
 * compressed entry on the device and gathers its directory header in memory, and Close writes that
 * directory with the end record, so an archive is unreadable until Close or the destructor has
 * run. Failures are logged where they occur and passed up as false, an empty result or m_status.
 */
#include "engine/foundation/nv_zip.h"

#include "engine/foundation/nv_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTextCodec>
#include <algorithm>
#include <cstring>
#include <limits>
#include <zlib.h>

namespace {

// The values are written as ReadU32 yields them from little-endian bytes: 0x04034b50 is stored as
// 50 4B 03 04, the letters "PK" followed by 3 and 4.
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kEndRecordSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr int kZip64LocatorSize = 20;
// These sizes cover the fixed part of each record; names, extra fields and comments follow it,
// with lengths given inside the record.
constexpr int kLocalHeaderSize = 30;
constexpr int kCentralHeaderSize = 46;
constexpr int kEndRecordSize = 22;
constexpr int kMaxCommentLength = 65535;
constexpr int kMaxEntryCount = 65535;
// In a 32-bit size or offset field this value marks a number moved to a ZIP64 record, so the
// reader refuses it. The writer uses it as the upper bound for an entry's end.
constexpr int64_t kMax32 = 0xFFFFFFFFll;
// Data moves through fixed buffers of this size, so memory use does not follow the entry sizes.
constexpr int64_t kChunkSize = 256 * 1024;
// FileData hands the whole entry back in one byte array.
constexpr int64_t kMaxInMemoryEntry = 0x7FFFFFFFll - 4096;

// Bits 0 and 11 of the flags field, followed by the two compression methods that ReadEntryData can
// undo.
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagUtf8Name = 0x0800;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;

// File type bits of a Unix mode. Together with the permission bits they sit in the upper 16 bits
// of the external attributes.
constexpr uint32_t kUnixTypeMask = 0xF000;
constexpr uint32_t kUnixDirectory = 0x4000;
constexpr uint32_t kUnixFile = 0x8000;
constexpr uint32_t kUnixLink = 0xA000;
constexpr uint32_t kWrittenMode = 0775;

// The upper byte of "version made by". It decides whether MakeInfo reads the external attributes
// as a Unix mode or as DOS attribute bits.
enum EHostSystem
{
    HOST_FAT = 0,
    HOST_UNIX = 3,
    HOST_HPFS = 6,
    HOST_NTFS = 11,
    HOST_VFAT = 14,
};

// Numbers are put together byte by byte, so the pointer needs no alignment and the host's byte
// order does not matter: 50 4B gives 0x4B50.
inline uint16_t ReadU16(const uchar* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t ReadU32(const uchar* p)
{
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
// Stores the low 16 bits and drops the rest without notice, so the caller must keep the value in
// range.
inline void WriteU16(uchar* p, uint32_t v)
{
    p[0] = uchar(v);
    p[1] = uchar(v >> 8);
}
inline void WriteU32(uchar* p, uint32_t v)
{
    p[0] = uchar(v);
    p[1] = uchar(v >> 8);
    p[2] = uchar(v >> 16);
    p[3] = uchar(v >> 24);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const CNvByteArray& text)
{
    const auto* p = reinterpret_cast<const uchar*>(text.constData());
    const auto* end = p + text.size();
    while (p < end) {
        const uchar c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        // The lead byte fixes the sequence length, the first bits of the code and the smallest
        // code that needs that length, which is how overlong forms are recognised below.
        int length;
        uint32_t code;
        uint32_t minimum;
        if ((c & 0xE0) == 0xC0) {
            length = 2;
            code = c & 0x1F;
            minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            code = c & 0x0F;
            minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            code = c & 0x07;
            minimum = 0x10000;
        } else {
            return false;
        }
        // A sequence cut off by the end of the name is invalid, and this test also keeps the loop
        // below from reading past the buffer.
        if (end - p < length)
            return false;
        for (int i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (p[i] & 0x3F);
        }
        // C0 80 decodes to 0, below the minimum 0x80 for two bytes, and is refused as overlong; ED
        // A0 80 decodes to 0xD800 and is refused as a surrogate.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        p += length;
    }
    return true;
}

// The codec is looked up on the first call and kept. The result is null when Qt has no GBK codec,
// and DecodeName then falls back to the local 8-bit encoding.
QTextCodec* GbkCodec()
{
    static QTextCodec* const codec = QTextCodec::codecForName("GBK");
    return codec;
}

// Many archives hold UTF-8 names without setting the flag, so valid UTF-8 is accepted unflagged,
// and GBK is tried for the rest. The order matters: GBK would also decode many UTF-8 byte
// sequences, but into wrong characters.
CNvString DecodeName(const CNvByteArray& name, uint16_t flags)
{
    // Explicit lengths: a NUL inside a name must stay visible to the path checks, not end the name.
    if ((flags & kFlagUtf8Name) || IsValidUtf8(name))
        return CNvString::fromUtf8(name.constData(), name.size());
    if (QTextCodec* codec = GbkCodec())
        return codec->toUnicode(name.constData(), name.size());
    return CNvString::fromLocal8Bit(name.constData(), name.size());
}

// The listed form of a name whose backslashes are already slashes: leading "/" and "./" and trailing
// slashes removed. Names that merely begin with a dot (".nomedia") keep it.
CNvString CleanEntryPath(const CNvString& slashed)
{
    // Slashes and single dots are dropped one at a time, so "/./a/b/" becomes "a/b" and "./"
    // becomes empty. Dots and doubled slashes in the middle stay, as does a leading "..", which
    // EscapeReason looks for.
    int start = 0;
    const int size = slashed.size();
    for (;;) {
        if (start < size && slashed[start] == QLatin1Char('/')) {
            ++start;
        } else if (start < size && slashed[start] == QLatin1Char('.') &&
                   (start + 1 == size || slashed[start + 1] == QLatin1Char('/'))) {
            ++start;
        } else {
            break;
        }
    }
    int end = size;
    while (end > start && slashed[end - 1] == QLatin1Char('/'))
        --end;
    return slashed.mid(start, end - start);
}

// Why a name would place its entry outside the extraction folder; null when it stays inside.
const char* EscapeReason(const CNvString& slashed)
{
    // The callers pass the name with its leading slash still in place; CleanEntryPath would have
    // removed the very thing tested below.
    if (slashed.contains(QChar(0)))
        return "a NUL character";
    if (slashed.startsWith(QLatin1Char('/')))
        return "an absolute path";
    // Matches "C:\x" as well as "C:x", which Windows resolves against that drive's current folder.
    // Only ASCII letters can name a drive.
    if (slashed.size() >= 2 && slashed[1] == QLatin1Char(':') && slashed[0].unicode() < 0x80 &&
        slashed[0].isLetter())
        return "a drive letter";
    // Whole components are compared, so "a/../b" is refused while "a..b" passes. The parts refer
    // into `slashed` and must not outlive it.
    const QVector<QStringRef> parts = slashed.splitRef(QLatin1Char('/'));
    for (const QStringRef& part : parts) {
        if (part == QLatin1String(".."))
            return "a parent-folder component";
    }
    return nullptr;
}

// Besides the control characters this covers U+2028 and U+2029, which break a line in text views
// although Unicode does not class them as controls.
bool IsControlOrLineBreak(QChar c)
{
    const QChar::Category category = c.category();
    return category == QChar::Other_Control || category == QChar::Separator_Line ||
           category == QChar::Separator_Paragraph;
}

// Why a name is no file name to install: a line break, tab or other control character, or markup,
// passes into file lists, log lines and labels that read it as text or as rich text; null when fine.
const char* UnfitNameReason(const CNvString& slashed)
{
    for (const QChar c : slashed) {
        if (IsControlOrLineBreak(c))
            return "a line break, a tab or another control character";
        if (c == QLatin1Char('<') || c == QLatin1Char('>'))
            return "markup";
    }
    return nullptr;
}

// A name as a log line shows it: control characters written as escapes, so that the line stays one.
CNvString ShownName(const CNvString& name)
{
    CNvString shown;
    shown.reserve(name.size());
    for (const QChar c : name) {
        if (c.unicode() == 0)
            shown += QLatin1String("\\0"); // a NUL would end the log line
        else if (c == QLatin1Char('\n'))
            shown += QLatin1String("\\n");
        else if (c == QLatin1Char('\t'))
            shown += QLatin1String("\\t");
        else if (IsControlOrLineBreak(c))
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

// Translates the low nine mode bits; type and set-id bits are ignored. Qt has separate flags for
// the file's owner and the current user, and the owner bits set both, so 0644 gives read and write
// to both and read to group and others.
QFileDevice::Permissions UnixModeToPermissions(uint32_t mode)
{
    QFileDevice::Permissions permissions;
    if (mode & 0400)
        permissions |= QFileDevice::ReadOwner | QFileDevice::ReadUser;
    if (mode & 0200)
        permissions |= QFileDevice::WriteOwner | QFileDevice::WriteUser;
    if (mode & 0100)
        permissions |= QFileDevice::ExeOwner | QFileDevice::ExeUser;
    if (mode & 040)
        permissions |= QFileDevice::ReadGroup;
    if (mode & 020)
        permissions |= QFileDevice::WriteGroup;
    if (mode & 010)
        permissions |= QFileDevice::ExeGroup;
    if (mode & 04)
        permissions |= QFileDevice::ReadOther;
    if (mode & 02)
        permissions |= QFileDevice::WriteOther;
    if (mode & 01)
        permissions |= QFileDevice::ExeOther;
    return permissions;
}

// Extracted folders and files are never group- or world-writable, whatever the archive says.
const QFileDevice::Permissions kExtractedFilePermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                           QFileDevice::ReadUser | QFileDevice::WriteUser |
                                                           QFileDevice::ReadGroup | QFileDevice::ReadOther;
// Adds the execute bits, without which a folder cannot be entered: files end up as 0644 and
// folders as 0755.
const QFileDevice::Permissions kExtractedFolderPermissions = kExtractedFilePermissions |
                                                             QFileDevice::ExeOwner | QFileDevice::ExeUser |
                                                             QFileDevice::ExeGroup | QFileDevice::ExeOther;

// The reader and the writer share this mapping and pass their own status for a failed read or
// write. Errors without a status of their own collapse into NV_ZIP_FILE_ERROR.
int32_t StatusFromFileError(QFileDevice::FileError error, int32_t readOrWriteStatus)
{
    switch (error) {
    case QFileDevice::NoError:
        return NV_ZIP_NO_ERROR;
    case QFileDevice::ReadError:
    case QFileDevice::WriteError:
        return readOrWriteStatus;
    case QFileDevice::OpenError:
        return NV_ZIP_FILE_OPEN_ERROR;
    case QFileDevice::PermissionsError:
        return NV_ZIP_FILE_PERMISSIONS_ERROR;
    default:
        return NV_ZIP_FILE_ERROR;
    }
}

// Owns one zlib inflate state for the length of an entry, so that the many early returns in
// ReadEntryData release it.
class CInflater
{
public:
    // Negative window bits select raw deflate, the form ZIP entries use, without the zlib header
    // and checksum that inflate would otherwise expect.
    CInflater() { m_ok = inflateInit2(&m_stream, -MAX_WBITS) == Z_OK; }
    ~CInflater()
    {
        if (m_ok)
            inflateEnd(&m_stream);
    }
    bool IsReady() const { return m_ok; }
    z_stream& Stream() { return m_stream; }

private:
    // The zeroed structure is required before inflateInit2: null allocator pointers tell zlib to
    // use its own.
    z_stream m_stream{};
    bool m_ok = false;
};

} // namespace

// One central directory header as read, with its decoded names.
struct CNvZipReader::SCentralEntry
{
    uint16_t versionMadeBy = 0;
    uint16_t versionNeeded = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t dosDateTime = 0;
    uint32_t crc = 0;
    // Sizes and CRC come from the directory, and ReadEntryData holds the unpacked data against
    // them.
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    // The meaning depends on HostSystem: a Unix mode in the upper 16 bits, or DOS attributes in
    // the low byte.
    uint32_t externalAttributes = 0;
    // Counted from the start of the archive; a local header with its own name and extra field
    // precedes the data there.
    uint32_t localHeaderOffset = 0;
    CNvByteArray name;
    CNvByteArray extra;
    CNvByteArray comment;
    CNvString slashedName; // decoded, backslashes turned into slashes, otherwise as stored
    // Used for lookup, the duplicate check and the place on disk. It is empty for names such as
    // "/" or "./".
    CNvString path;        // the listed path

    int HostSystem() const { return versionMadeBy >> 8; }
};

// Where extracted bytes go.
class CNvZipReader::CSink
{
public:
    virtual ~CSink() = default;
    // Takes the next piece in order; returning false ends ReadEntryData with a failure. The bytes
    // lie in a buffer that is reused, so they must be consumed before returning. They also arrive
    // before size and CRC have been compared, so whatever was collected must be discarded if
    // ReadEntryData fails.
    virtual bool Write(const char* data, int64_t size) = 0;
};

// ---------------------------------------------------------------------------------------------
// Reader

CNvZipReader::CNvZipReader(const CNvString& path, QIODevice::OpenMode mode)
{
    auto file = std::make_unique<QFile>(path);
    if (file->open(mode))
        m_status = NV_ZIP_NO_ERROR;
    else
        m_status = StatusFromFileError(file->error(), NV_ZIP_FILE_READ_ERROR);
    // The file is kept even if it did not open, so that Scan can try again with read access. Its
    // error had to be read before this move.
    m_device = std::move(file);
}

// The reader takes over the device. It need not be open yet, since Scan opens it, but it must be
// seekable.
CNvZipReader::CNvZipReader(QIODevice* device) : m_device(device)
{
    if (!m_device)
        m_status = NV_ZIP_FILE_OPEN_ERROR;
}

CNvZipReader::~CNvZipReader()
{
    Close();
}

bool CNvZipReader::IsReadable() const
{
    return m_device && m_device->isReadable();
}

// The scanned table outlives the device's closing, so entries can still be listed afterwards.
// Entry data cannot be read any more, because Scan does not reopen the device once the table is
// built.
void CNvZipReader::Close()
{
    if (m_device)
        m_device->close();
}

void CNvZipReader::Scan()
{
    // m_dirty means that the directory has not been parsed yet. The returns before it is cleared
    // leave it set, so a device that could not be opened or read is tried again on the next call.
    if (!m_dirty)
        return;
    if (!m_device) {
        m_status = NV_ZIP_FILE_OPEN_ERROR;
        return;
    }
    if (!m_device->isOpen() && !m_device->open(QIODevice::ReadOnly)) {
        m_status = NV_ZIP_FILE_OPEN_ERROR;
        return;
    }
    // The end record is found from the back and entries are reached by offset, which a pipe or
    // socket cannot offer.
    if (!(m_device->openMode() & QIODevice::ReadOnly) || m_device->isSequential()) {
        m_status = NV_ZIP_FILE_READ_ERROR;
        return;
    }
    // From here on the scan counts as done even if it fails. Each early return below leaves the
    // entries read so far in the table and m_indexComplete false, which is how callers tell a
    // partial index from a whole one.
    m_dirty = false;
    m_entries.clear();
    m_comment.clear();
    m_indexComplete = false;

    // An archive starts with its first entry, or with the end record when it holds no entry.
    uchar signature[4];
    if (!m_device->seek(0) || m_device->read(reinterpret_cast<char*>(signature), 4) != 4 ||
        (ReadU32(signature) != kLocalHeaderSignature && ReadU32(signature) != kEndRecordSignature)) {
        NvWarning() << "Zip: not a zip file!";
        return;
    }

    // The end record sits 22 bytes before the end plus its comment of up to 65535 bytes: read that
    // tail once and search it backwards.
    const int64_t size = m_device->size();
    // The tail is at most 22 + 65535 = 65557 bytes: a file of 100000 bytes is read from 34443, one
    // of 100 bytes from 0.
    const int64_t tailStart = std::max<int64_t>(0, size - kEndRecordSize - kMaxCommentLength);
    CNvByteArray tail;
    if (m_device->seek(tailStart))
        tail = m_device->read(size - tailStart);
    const auto* tailData = reinterpret_cast<const uchar*>(tail.constData());
    int64_t endPosition = -1;
    int commentRoom = 0;
    // Here i is the length of the archive comment that a position implies, so the signature
    // nearest the end of the file wins. In a file of 100 bytes the search runs from position 78
    // down to 0.
    for (int i = 0; i <= kMaxCommentLength; ++i) {
        const int64_t position = size - kEndRecordSize - i;
        // The second condition covers a tail that was read short, so that ReadU32 stays within the
        // bytes present.
        if (position < tailStart || position - tailStart + kEndRecordSize > tail.size())
            break;
        if (ReadU32(tailData + (position - tailStart)) == kEndRecordSignature) {
            endPosition = position;
            commentRoom = i;
            break;
        }
    }
    if (endPosition < 0) {
        NvWarning() << "Zip: EndOfDirectory not found";
        return;
    }
    const uchar* end = tailData + (endPosition - tailStart);
    const int commentLength = ReadU16(end + 20);
    if (commentLength != commentRoom)
        NvWarning() << "Zip: failed to parse zip file.";
    // The smaller length keeps the copy inside the tail: a record that claims 50 bytes with 10
    // behind it yields 10. A mismatch is logged but does not by itself make the index incomplete.
    m_comment = CNvByteArray(reinterpret_cast<const char*>(end + kEndRecordSize),
                             std::min(commentLength, commentRoom));

    const uint16_t thisDisk = ReadU16(end + 4);
    const uint16_t directoryDisk = ReadU16(end + 6);
    const uint16_t entriesOnDisk = ReadU16(end + 8);
    const uint16_t totalEntries = ReadU16(end + 10);
    const uint32_t directorySize = ReadU32(end + 12);
    const uint32_t directoryOffset = ReadU32(end + 16);
    // Problems noted in this flag do not stop the scan. The entries can still be listed, while
    // m_indexComplete ends up false and ExtractAll refuses the archive.
    bool supported = true;
    if (thisDisk != 0 || directoryDisk != 0 || entriesOnDisk != totalEntries) {
        NvWarning() << "Zip: archives spanning several disks are not supported";
        supported = false;
    }
    // A ZIP64 archive keeps its true counts in a record of its own, before the end record, and
    // leaves only their low bits or 0xFFFF here: taking them literally installs part of the archive.
    bool zip64Locator = false;
    // The locator lies directly before the end record. It falls outside the tail when the archive
    // comment is longer than 65515 bytes, and is then read from the device. With fewer than 20
    // bytes before the end record there is no room for one.
    if (endPosition - kZip64LocatorSize >= tailStart) {
        zip64Locator = ReadU32(tailData + (endPosition - kZip64LocatorSize - tailStart)) == kZip64LocatorSignature;
    } else if (endPosition >= kZip64LocatorSize) {
        uchar locator[4];
        zip64Locator = m_device->seek(endPosition - kZip64LocatorSize) &&
                       m_device->read(reinterpret_cast<char*>(locator), 4) == 4 &&
                       ReadU32(locator) == kZip64LocatorSignature;
    }
    if (zip64Locator || directoryOffset == kMax32 || directorySize == kMax32 || totalEntries == 0xFFFF) {
        NvWarning() << "Zip: ZIP64 archives are not supported";
        supported = false;
    }

    if (!m_device->seek(directoryOffset)) {
        NvWarning() << "Zip: Failed to read complete header, index may be incomplete";
        return;
    }
    // The count comes from the file and is bounded by what the file could hold at 46 bytes per
    // header: a file of 1000 bytes that claims 60000 entries reserves 22.
    m_entries.reserve(std::min<int64_t>(totalEntries, size / kCentralHeaderSize + 1));
    // Reads one variable-length field that follows a central header; warns when the file ends first.
    auto readField = [this](CNvByteArray& field, int length, const char* failure) {
        field = m_device->read(length);
        if (field.size() == length)
            return true;
        NvWarning() << failure;
        return false;
    };
    QSet<CNvString> paths;
    // Headers lie back to back, each followed by its name, extra field and comment. The loop
    // relies on the device position moving past exactly those bytes, so nothing in it may seek.
    for (int index = 0; index < totalEntries; ++index) {
        uchar header[kCentralHeaderSize];
        if (m_device->read(reinterpret_cast<char*>(header), kCentralHeaderSize) != kCentralHeaderSize) {
            NvWarning() << "Zip: Failed to read complete header, index may be incomplete";
            return;
        }
        if (ReadU32(header) != kCentralHeaderSignature) {
            NvWarning() << "Zip: invalid header signature, index may be incomplete";
            return;
        }
        SCentralEntry entry;
        entry.versionMadeBy = ReadU16(header + 4);
        entry.versionNeeded = ReadU16(header + 6);
        entry.flags = ReadU16(header + 8);
        entry.method = ReadU16(header + 10);
        entry.dosDateTime = ReadU32(header + 12);
        entry.crc = ReadU32(header + 16);
        entry.compressedSize = ReadU32(header + 20);
        entry.uncompressedSize = ReadU32(header + 24);
        const int nameLength = ReadU16(header + 28);
        const int extraLength = ReadU16(header + 30);
        const int commentLength = ReadU16(header + 32);
        // The four bytes before this field, a disk number and internal attributes, are not read.
        entry.externalAttributes = ReadU32(header + 38);
        entry.localHeaderOffset = ReadU32(header + 42);

        if (!readField(entry.name, nameLength,
                       "Zip: Failed to read filename from zip index, index may be incomplete") ||
            !readField(entry.extra, extraLength,
                       "Zip: Failed to read extra field in zip file, skipping file, index may be incomplete") ||
            !readField(entry.comment, commentLength,
                       "Zip: Failed to read read file comment, index may be incomplete"))
            return;
        entry.slashedName = DecodeName(entry.name, entry.flags);
        // The replacement must follow the decoding: the second byte of a GBK character can be
        // 0x5C, the code of a backslash, and changing it in the raw bytes would destroy the
        // character.
        entry.slashedName.replace(QLatin1Char('\\'), QLatin1Char('/'));
        entry.path = CleanEntryPath(entry.slashedName);
        // Two entries of one name leave which one lands on disk to the order of extraction, and
        // a listing that checked one of them says nothing about the other.
        if (!entry.path.isEmpty()) {
            // Cleaned paths are compared, so "a", "./a" and the folder "a/" count as the same
            // name.
            if (paths.contains(entry.path)) {
                NvWarning() << "Zip: the name " << entry.path << " appears twice in the index";
                supported = false;
            }
            paths.insert(entry.path);
        }
        m_entries.push_back(std::move(entry));
    }
    // The directory must end where the end record says: more entries behind the count mean the
    // count was cut short, and the archive holds more than would be listed.
    if (m_device->pos() != int64_t(directoryOffset) + int64_t(directorySize)) {
        NvWarning() << "Zip: the index holds " << (m_device->pos() - int64_t(directoryOffset))
                    << " bytes of entries, its end record says " << uint64_t(directorySize)
                    << ", index may be incomplete";
        supported = false;
    }
    m_indexComplete = supported;
}

// Turns a directory header into its public form. Kind and permissions are derived from the
// attributes according to the host system, with the closing slash of the stored name as a further
// sign of a folder.
SNvZipEntryInfo CNvZipReader::MakeInfo(int index, const SCentralEntry& entry) const
{
    SNvZipEntryInfo info;
    switch (entry.HostSystem()) {
    case HOST_UNIX: {
        // Attributes of 0x81A40000 give the mode 0x81A4: type 0x8000, a regular file, with
        // permissions 0644.
        const uint32_t mode = entry.externalAttributes >> 16;
        info.permissions = UnixModeToPermissions(mode);
        switch (mode & kUnixTypeMask) {
        case kUnixDirectory:
            info.isDir = 1;
            break;
        case kUnixLink:
            info.isSymLink = 1;
            break;
        case 0:
            // Some tools write permission bits only; their folders are known by the closing slash.
            if (entry.slashedName.endsWith(QLatin1Char('/')))
                info.isDir = 1;
            else
                info.isFile = 1;
            break;
        // Types other than folder and link, devices and pipes among them, are listed as plain
        // files.
        default:
            info.isFile = 1;
            break;
        }
        break;
    }
    case HOST_FAT:
    case HOST_HPFS:
    case HOST_NTFS:
    case HOST_VFAT: {
        const uint32_t attributes = entry.externalAttributes;
        // A name ending in a slash is a folder whatever its attributes say.
        const bool directory = (attributes & 0x90) == 0x10 || entry.slashedName.endsWith(QLatin1Char('/'));
        info.permissions =
            QFileDevice::ReadOwner | QFileDevice::ReadUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;
        // Bit 0x01 is the DOS read-only attribute; without it everybody gets write permission in
        // the listing. Extraction sets its own permissions.
        if (!(attributes & 0x01))
            info.permissions |= QFileDevice::WriteOwner | QFileDevice::WriteUser | QFileDevice::WriteGroup |
                                QFileDevice::WriteOther;
        if (directory) {
            info.isDir = 1;
            info.permissions |=
                QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther;
        } else {
            info.isFile = 1;
        }
        break;
    }
    default:
        // The entry keeps its place in the list but has neither path nor kind set here, which
        // CheckEntryForExtraction takes as grounds for refusal.
        NvWarningF("Zip: Zip entry format at %d is not supported.", index);
        return info;
    }
    info.path = entry.path;
    // Tests the stored form, since the cleaned path has already lost a leading slash.
    info.escapesDestination = EscapeReason(entry.slashedName) != nullptr;
    info.crc = entry.crc;
    info.size = entry.uncompressedSize;
    // The DOS stamp is passed on undecoded, with the time in its low 16 bits and the date in the
    // high 16.
    info.lastModified = entry.dosDateTime;
    return info;
}

// Allows a hundred times the archive's size, but at least 16 MiB so that small archives of very
// repetitive text pass. An archive of 100 KiB gets the floor, since 10240000 is below 16777216;
// one of 1 MiB gets 104857600 bytes.
int64_t NvZipUnpackedSizeLimit(int64_t archiveSize)
{
    constexpr int64_t kFloor = 16ll << 20;
    constexpr int64_t kRatio = 100;
    if (archiveSize <= 0)
        return kFloor;
    // Dividing the maximum instead of multiplying the size finds an overflow before it can happen;
    // the limit then saturates.
    if (archiveSize > std::numeric_limits<int64_t>::max() / kRatio)
        return std::numeric_limits<int64_t>::max();
    return std::max(kFloor, archiveSize * kRatio);
}

bool CNvZipReader::IsIndexComplete()
{
    Scan();
    // m_dirty is still set when the device could not be opened or read, in which case there is no
    // index to speak of.
    return !m_dirty && m_indexComplete;
}

int64_t CNvZipReader::DeclaredUnpackedSize()
{
    Scan();
    // Each size is below 2^32, so the sum of at most 65535 of them cannot overflow. Folders and
    // links declare nothing in an honest archive, and are counted all the same in a dishonest one.
    int64_t total = 0;
    for (const SCentralEntry& entry : m_entries)
        total += int64_t(entry.uncompressedSize);
    return total;
}

bool CNvZipReader::CheckUnpackedSize()
{
    // A true result speaks of sizes alone. An archive whose index could not be read has no
    // entries, declares 0 bytes and passes, so IsIndexComplete has to be asked as well.
    Scan();
    if (!m_device)
        return false;
    const int64_t declared = DeclaredUnpackedSize();
    const int64_t archiveSize = m_device->size();
    if (declared <= NvZipUnpackedSizeLimit(archiveSize))
        return true;
    NvWarning() << "Zip: an archive of " << archiveSize << " bytes declares " << declared
                << " bytes of files, more than " << NvZipUnpackedSizeLimit(archiveSize) << " it may unpack to";
    return false;
}

// Gives one item per scanned entry in directory order, including links and entries that extraction
// would refuse. After a partial scan it holds what was read up to that point.
CNvList<SNvZipEntryInfo> CNvZipReader::FileInfoList()
{
    Scan();
    CNvList<SNvZipEntryInfo> list;
    list.reserve(int(m_entries.size()));
    for (size_t i = 0; i < m_entries.size(); ++i)
        list.append(MakeInfo(int(i), m_entries[i]));
    return list;
}

namespace {

// Whether the reader can produce an entry's data at all; warns when it cannot.
bool IsEntryDataSupported(uint16_t versionNeeded, uint16_t flags, uint16_t method, uint32_t compressedSize,
                          uint32_t uncompressedSize)
{
    // The field holds the version times ten; 2.0 is the level that covers folders and deflate.
    if (versionNeeded > 20) {
        NvWarningF("Zip: .ZIP specification version %d implementationis needed to extract the data.",
                   versionNeeded);
        return false;
    }
    if (flags & kFlagEncrypted) {
        NvWarning() << "Zip: Unsupported encryption method is needed to extract the data.";
        return false;
    }
    if (method != kMethodStored && method != kMethodDeflated) {
        NvWarningF("Zip: Unsupported compression method %d is needed to extract the data.", method);
        return false;
    }
    if (compressedSize == kMax32 || uncompressedSize == kMax32) {
        NvWarning() << "Zip: ZIP64 entries are not supported";
        return false;
    }
    // Stored data is copied unchanged, so a difference between the two sizes means that one of
    // them is wrong.
    if (method == kMethodStored && compressedSize != uncompressedSize) {
        NvWarning() << "Zip: stored entry sizes disagree, data is corrupted";
        return false;
    }
    return true;
}

// Reads the local header at the offset into `local`; warns, naming the entry, when it is missing or
// is no local header.
bool ReadLocalHeader(QIODevice& device, uint32_t offset, const CNvString& path, uchar (&local)[kLocalHeaderSize])
{
    // Moves the device position, so callers seek to the data themselves afterwards.
    if (!device.seek(offset) ||
        device.read(reinterpret_cast<char*>(local), kLocalHeaderSize) != kLocalHeaderSize ||
        ReadU32(local) != kLocalHeaderSignature) {
        NvWarning() << "Zip: local header of " << path << " is missing or damaged";
        return false;
    }
    return true;
}

// Where an entry's data starts: after its local header and the local name and extra field, whose
// lengths may differ from the central directory's.
int64_t LocalDataStart(uint32_t offset, const uchar* local)
{
    // For a header at offset 100 with a name of 5 bytes and no extra field, data starts at 100 +
    // 30 + 5 = 135. The 64-bit sum cannot wrap for offsets close to 4 GiB.
    return int64_t(offset) + kLocalHeaderSize + ReadU16(local + 26) + ReadU16(local + 28);
}

} // namespace

// Streams one entry into the sink and checks length and CRC-32 at the end, so false may come after
// bytes have been delivered. Sizes and CRC are taken from the directory because a local header may
// hold zeros when they were written behind the data.
bool CNvZipReader::ReadEntryData(const SCentralEntry& entry, CSink& sink)
{
    if (!IsEntryDataSupported(entry.versionNeeded, entry.flags, entry.method, entry.compressedSize,
                              entry.uncompressedSize))
        return false;

    uchar local[kLocalHeaderSize];
    if (!ReadLocalHeader(*m_device, entry.localHeaderOffset, entry.path, local))
        return false;
    // The local header carries its own flags, and they may mark as encrypted an entry that the
    // directory shows as plain.
    if (ReadU16(local + 6) & kFlagEncrypted) {
        NvWarning() << "Zip: Unsupported encryption method is needed to extract the data.";
        return false;
    }
    const int64_t dataStart = LocalDataStart(entry.localHeaderOffset, local);
    if (!m_device->seek(dataStart)) {
        NvWarning() << "Zip: data of " << entry.path << " is truncated";
        return false;
    }

    std::unique_ptr<char[]> input(new char[kChunkSize]);
    int64_t remaining = entry.compressedSize;
    const uint64_t declared = entry.uncompressedSize;
    uint64_t produced = 0;
    uLong crc = crc32(0L, Z_NULL, 0);

    // Fetches the next piece of compressed data and never goes past the entry's compressed size.
    // It overwrites `input`, so it may be called only when the previous piece has been used up.
    auto readChunk = [&](int64_t& got) {
        const int64_t want = std::min(kChunkSize, remaining);
        got = m_device->read(input.get(), want);
        if (got != want) {
            NvWarning() << "Zip: data of " << entry.path << " is truncated";
            return false;
        }
        remaining -= got;
        return true;
    };

    if (entry.method == kMethodStored) {
        while (remaining > 0) {
            int64_t got = 0;
            if (!readChunk(got))
                return false;
            crc = crc32_z(crc, reinterpret_cast<const Bytef*>(input.get()), size_t(got));
            produced += uint64_t(got);
            if (!sink.Write(input.get(), got))
                return false;
        }
    } else {
        CInflater inflater;
        if (!inflater.IsReady()) {
            NvWarning() << "Zip: Z_MEM_ERROR: Not enough memory";
            return false;
        }
        z_stream& stream = inflater.Stream();
        std::unique_ptr<char[]> output(new char[kChunkSize]);
        for (;;) {
            // Refills once inflate has consumed the whole buffer, since next_in points into the
            // buffer that readChunk overwrites.
            if (stream.avail_in == 0 && remaining > 0) {
                int64_t got = 0;
                if (!readChunk(got))
                    return false;
                stream.next_in = reinterpret_cast<Bytef*>(input.get());
                stream.avail_in = uInt(got);
            }
            // Room for one byte past the declared size, so an entry that inflates to more than it
            // declares is caught without inflating the rest of it.
            const uint64_t room = std::min<uint64_t>(uint64_t(kChunkSize), declared - produced + 1);
            // room is at least 1, so inflate has space to work with even when all declared bytes
            // are out and just the end mark of the stream is left to read.
            stream.next_out = reinterpret_cast<Bytef*>(output.get());
            stream.avail_out = uInt(room);
            const int ret = inflate(&stream, Z_NO_FLUSH);
            const uint64_t made = room - stream.avail_out;
            if (made > 0) {
                produced += made;
                // With 10 bytes declared and 10 produced, room is 1: a correct stream adds nothing
                // and ends, a longer one brings produced to 11 and stops here. Since this returns,
                // produced cannot exceed declared on the next pass, and the subtraction for room
                // cannot wrap.
                if (produced > declared) {
                    NvWarning() << "Zip: " << entry.path << " inflates to more than its declared size "
                                << uint64_t(declared) << ", data is corrupted";
                    return false;
                }
                crc = crc32_z(crc, reinterpret_cast<const Bytef*>(output.get()), size_t(made));
                if (!sink.Write(output.get(), int64_t(made)))
                    return false;
            }
            if (ret == Z_STREAM_END)
                break;
            if (ret == Z_OK)
                continue;
            // Z_BUF_ERROR says that no progress was possible, not that the data is bad, so the
            // loop goes on while compressed bytes are left. With none left the stream broke off
            // before its end mark, and failing here keeps the loop from running forever.
            if (ret == Z_BUF_ERROR && (stream.avail_in > 0 || remaining > 0))
                continue;
            if (ret == Z_MEM_ERROR)
                NvWarning() << "Zip: Z_MEM_ERROR: Not enough memory";
            else
                NvWarning() << "Zip: Z_DATA_ERROR: Input data is corrupted";
            return false;
        }
    }

    // Catches entries that fall short of their declared size; a surplus has already been caught
    // while inflating.
    if (produced != declared) {
        NvWarning() << "Zip: " << entry.path << " holds " << uint64_t(produced) << " bytes, its index says "
                    << uint64_t(declared) << ", data is corrupted";
        return false;
    }
    if (uint32_t(crc) != entry.crc) {
        NvWarning() << "Zip: CRC-32 of " << entry.path << " does not match its index, data is corrupted";
        return false;
    }
    return true;
}

namespace {

class CByteArraySink : public CNvZipReader::CSink
{
public:
    explicit CByteArraySink(int64_t expected)
    {
        // A hostile index may declare anything: reserve a bounded amount and let the array grow.
        m_data.reserve(int(std::min<int64_t>(expected, 16 * 1024 * 1024)));
    }
    bool Write(const char* data, int64_t size) override
    {
        // Pieces are no larger than kChunkSize, and FileData refuses entries above
        // kMaxInMemoryEntry, so neither the cast nor the array's size overflows.
        m_data.append(data, int(size));
        return true;
    }
    CNvByteArray m_data;
};

// Borrows the file, which must stay open while the sink is in use. QFile buffers its writes, so
// some errors show up only at the flush in ExtractAll.
class CFileSink : public CNvZipReader::CSink
{
public:
    explicit CFileSink(QFile& file) : m_file(file) {}
    bool Write(const char* data, int64_t size) override
    {
        if (m_file.write(data, size) == size)
            return true;
        NvWarning() << "Zip: failed to write " << m_file.fileName() << ": " << m_file.errorString();
        return false;
    }

private:
    QFile& m_file;
};

} // namespace

// Looks for the listed form of a path, "a/b.txt" and not "/a/b.txt", and takes the first match. A
// missing entry, a failed read and an empty file all give an empty array; the last two differ only
// in the log. It also works on a partial index.
CNvByteArray CNvZipReader::FileData(const CNvString& path)
{
    Scan();
    for (const SCentralEntry& entry : m_entries) {
        if (entry.path != path)
            continue;
        if (int64_t(entry.uncompressedSize) > kMaxInMemoryEntry) {
            NvWarning() << "Zip: " << path << " is too large to read into memory";
            return CNvByteArray();
        }
        // One entry alone is held against the limit for the whole archive, since nothing else is
        // unpacked by this call.
        if (int64_t(entry.uncompressedSize) > NvZipUnpackedSizeLimit(m_device->size())) {
            NvWarning() << "Zip: " << path << " declares " << uint64_t(entry.uncompressedSize)
                        << " bytes, more than an archive of " << m_device->size() << " bytes may unpack to";
            return CNvByteArray();
        }
        CByteArraySink sink(entry.uncompressedSize);
        if (!ReadEntryData(entry, sink))
            return CNvByteArray();
        return sink.m_data;
    }
    return CNvByteArray();
}

// Decides from the directory alone whether ExtractAll may go on; a single false refuses the whole
// archive. Links pass before their names are examined because nothing is created for them, and the
// data of folders is not examined because it is not read.
bool CNvZipReader::CheckEntryForExtraction(int index, const SCentralEntry& entry, const SNvZipEntryInfo& info)
{
    if (!info.isDir && !info.isFile && !info.isSymLink)
        return false; // MakeInfo has said why
    if (info.isSymLink)
        return true; // never created
    if (const char* reason = EscapeReason(entry.slashedName)) {
        NvWarning() << "Zip: refusing entry " << ShownName(entry.slashedName) << ": " << reason
                    << " would place it outside the destination";
        return false;
    }
    if (const char* reason = UnfitNameReason(entry.slashedName)) {
        NvWarning() << "Zip: refusing entry " << ShownName(entry.slashedName) << ": its name holds "
                    << reason;
        return false;
    }
    // A file with an empty path would have the destination folder itself as its target. For a
    // folder an empty path is fine and stands for the destination. The index is logged because
    // there is no name to show.
    if (info.isFile && entry.path.isEmpty()) {
        NvWarningF("Zip: entry %d has no file name", index);
        return false;
    }
    if (info.isFile && !IsEntryDataSupported(entry.versionNeeded, entry.flags, entry.method,
                                             entry.compressedSize, entry.uncompressedSize))
        return false;
    return true;
}

namespace {

// Creates the folders of a relative path under the root one component at a time, so no folder is
// reached through a link and each created folder gets the extraction permissions.
class CFolderMaker
{
public:
    // The root is expected without a closing slash, since Make and PathOf add one. It is not
    // examined itself, so the destination may be reached through a link.
    explicit CFolderMaker(const CNvString& root) : m_root(root) {}

    // For "a/b/c" it examines or creates a, a/b and a/b/c below the root in turn. Folders that
    // passed are kept in m_known, so a later "a/b/d" costs one lookup on disk.
    bool Make(const CNvString& relativePath)
    {
        CNvString current = m_root;
        const QVector<QStringRef> parts = relativePath.splitRef(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (const QStringRef& part : parts) {
            if (part == QLatin1String("."))
                continue;
            current += QLatin1Char('/');
            current += part;
            if (m_known.contains(current))
                continue;
            const QFileInfo info(current);
            // The link test comes first because exists() follows links: a link to a missing target
            // would look like a free name, and one to a folder like an ordinary folder.
            if (info.isSymLink()) {
                NvWarning() << "Zip: refusing to extract through the link " << current;
                return false;
            }
            if (info.exists()) {
                if (!info.isDir()) {
                    NvWarning() << "Zip: cannot make directory " << current << ", a file is in the way";
                    return false;
                }
            } else {
                // The mode that mkdir gives depends on the process's umask, hence the explicit
                // permissions. A folder that was already there keeps its own at this point.
                if (!QDir().mkdir(current) || !QFile::setPermissions(current, kExtractedFolderPermissions)) {
                    NvWarning() << "Zip: cannot make directory " << current;
                    return false;
                }
            }
            m_known.insert(current);
        }
        return true;
    }

    CNvString PathOf(const CNvString& relativePath) const { return m_root + QLatin1Char('/') + relativePath; }

private:
    CNvString m_root;
    QSet<CNvString> m_known;
};

} // namespace

bool CNvZipReader::ExtractAll(const CNvString& destination)
{
    Scan();
    // Still set after Scan when there is no device, or it cannot be opened, read or positioned
    // freely.
    if (m_dirty) {
        NvWarning() << "Zip: the archive cannot be read, nothing extracted";
        return false;
    }
    if (!m_indexComplete) {
        NvWarning() << "Zip: the archive index is missing or incomplete, nothing extracted";
        return false;
    }

    // Everything is checked before anything is written: a refused archive leaves no trace.
    struct SRange
    {
        // A half-open range of archive bytes from the local header to the end of the data; index
        // leads back to m_entries for the log once the ranges are sorted.
        int64_t start;
        int64_t end;
        int index;
    };
    std::vector<SRange> ranges;
    // Each entry's listing is worked out once and serves every pass below.
    std::vector<SNvZipEntryInfo> infos;
    infos.reserve(m_entries.size());
    const int64_t archiveSize = m_device->size();
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const SCentralEntry& entry = m_entries[i];
        infos.push_back(MakeInfo(int(i), entry));
        const SNvZipEntryInfo& info = infos.back();
        if (!CheckEntryForExtraction(int(i), entry, info))
            return false;
        if (!info.isFile)
            continue;
        // The entry's data must lie inside the archive and apart from every other entry's data:
        // entries that share their data multiply the output of a small archive.
        uchar local[kLocalHeaderSize];
        if (!ReadLocalHeader(*m_device, entry.localHeaderOffset, entry.path, local))
            return false;
        const int64_t start = int64_t(entry.localHeaderOffset);
        // A header at 100, a name of 5 bytes and 50 bytes of data give the range 100 to 185. The
        // next entry may start at 185 but not before. Counting from the header also catches two
        // entries that share one header.
        const int64_t end = LocalDataStart(entry.localHeaderOffset, local) + int64_t(entry.compressedSize);
        if (end > archiveSize) {
            NvWarning() << "Zip: data of " << entry.path << " is truncated";
            return false;
        }
        ranges.push_back({start, end, int(i)});
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const SRange& a, const SRange& b) { return a.start < b.start; });
    // After sorting it is enough to compare neighbours: if each range starts at or after the end
    // of the one before, no two of them can overlap.
    for (size_t i = 1; i < ranges.size(); ++i) {
        if (ranges[i].start < ranges[i - 1].end) {
            NvWarning() << "Zip: entries " << m_entries[size_t(ranges[i - 1].index)].path << " and "
                        << m_entries[size_t(ranges[i].index)].path << " overlap, nothing extracted";
            return false;
        }
    }
    if (!CheckUnpackedSize()) {
        NvWarning() << "Zip: nothing extracted";
        return false;
    }

    if (!QFileInfo(destination).isDir() && !QDir().mkpath(destination)) {
        NvWarning() << "Zip: cannot make directory " << destination;
        return false;
    }
    // Cleaning removes a closing slash and unifies the separators, so that joined paths have one
    // spelling and m_known recognises them again.
    CFolderMaker folders(QDir::cleanPath(QDir::fromNativeSeparators(destination)));

    // Listed folders come before files. Parents that the archive does not list are made in the
    // file pass.
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const SCentralEntry& entry = m_entries[i];
        if (!infos[i].isDir)
            continue;
        if (!folders.Make(entry.path))
            return false;
        // Make sets permissions on folders it creates; this covers listed folders that existed
        // already or that an earlier entry needed as a parent. An empty path is the destination
        // itself, whose permissions are left alone.
        if (!entry.path.isEmpty() &&
            !QFile::setPermissions(folders.PathOf(entry.path), kExtractedFolderPermissions)) {
            NvWarning() << "Zip: cannot set the permissions of " << folders.PathOf(entry.path);
            return false;
        }
    }
    // Links are skipped with a warning and do not turn the result into a failure.
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (infos[i].isSymLink)
            NvWarning() << "Zip: We don't support symbolic link right now!";
    }
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const SCentralEntry& entry = m_entries[i];
        if (!infos[i].isFile)
            continue;
        // For "a/b/c.txt" the parent is "a/b". Without a slash the result is -1 and the file goes
        // straight into the destination.
        const int slash = entry.path.lastIndexOf(QLatin1Char('/'));
        if (slash > 0 && !folders.Make(entry.path.left(slash)))
            return false;
        const CNvString target = folders.PathOf(entry.path);
        const QFileInfo targetInfo(target);
        // Opening a link for writing would change the file it points to, possibly outside the
        // destination. An ordinary file of the same name is overwritten.
        if (targetInfo.isSymLink() || targetInfo.isDir()) {
            NvWarning() << "Zip: cannot write " << target << ", a folder or link is in the way";
            return false;
        }
        QFile file(target);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            NvWarning() << "Zip: cannot open " << target << " for writing: " << file.errorString();
            return false;
        }
        CFileSink sink(file);
        bool ok = ReadEntryData(entry, sink);
        // Pushes QFile's buffer out while the result can still change; a full disk may show only
        // here.
        if (ok && !file.flush()) {
            NvWarning() << "Zip: failed to write " << target << ": " << file.errorString();
            ok = false;
        }
        // The file is closed before it may be removed, because some platforms do not delete an
        // open file.
        file.close();
        if (!ok) {
            // A half-written file must not pass for the entry.
            QFile::remove(target);
            // Folders and files extracted before the failure stay in place, so after false the
            // destination may hold part of the archive.
            return false;
        }
        // The mode stored in the archive is not applied: a file packed as 0755 ends up as 0644.
        if (!QFile::setPermissions(target, kExtractedFilePermissions)) {
            NvWarning() << "Zip: cannot set the permissions of " << target;
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Writer

CNvZipWriter::CNvZipWriter(const CNvString& path, QIODevice::OpenMode mode)
    : m_device(std::make_unique<QFile>(path))
{
    // AddEntry and Close put only errors into m_status, so one failed step stays visible to
    // whoever asks at the end.
    if (m_device->open(mode))
        m_status = NV_ZIP_NO_ERROR;
    else
        m_status = StatusFromFileError(m_device->error(), NV_ZIP_FILE_WRITE_ERROR);
}

CNvZipWriter::~CNvZipWriter()
{
    // Nobody can ask for the status after destruction. A caller that must know whether the
    // directory was written calls Close first and then looks at Status.
    Close();
}

bool CNvZipWriter::IsWritable() const
{
    return m_device->isWritable();
}

// Compresses the data in memory and writes header, name and data at m_centralDirectoryOffset. The
// directory header, the count and the offset are updated after the write has succeeded, so a
// failed entry is not listed and the next one is written over its remains.
void CNvZipWriter::AddEntry(int32_t kind, const CNvString& name, const CNvByteArray& data)
{
    if (!m_device->isOpen() && !m_device->open(QIODevice::WriteOnly)) {
        m_status = NV_ZIP_FILE_OPEN_ERROR;
        return;
    }
    if (!m_device->isWritable() || !m_device->seek(m_centralDirectoryOffset)) {
        m_status = NV_ZIP_FILE_WRITE_ERROR;
        return;
    }
    if (m_entryCount >= kMaxEntryCount) {
        NvWarning() << "QZip: too many entries for an archive without ZIP64, skipping " << name;
        m_status = NV_ZIP_FILE_WRITE_ERROR;
        return;
    }

    uint32_t type = kUnixFile;
    CNvString entryName = name;
    if (kind == NV_ZIP_ENTRY_DIRECTORY) {
        type = kUnixDirectory;
        // The closing slash is how readers that ignore Unix type bits recognise a folder.
        if (!entryName.endsWith(QLatin1Char('/')))
            entryName += QLatin1Char('/');
    } else if (kind == NV_ZIP_ENTRY_LINK) {
        type = kUnixLink;
    }

    // Always compressed, as raw deflate at the default level.
    const uLong crc =
        crc32_z(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.constData()), size_t(data.size()));
    CNvByteArray compressed;
    bool compressedOk = false;
    {
        z_stream stream{};
        if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) ==
            Z_OK) {
            // deflateBound gives the largest possible output for this input, so a single deflate
            // call can finish, and anything but Z_STREAM_END is a failure. The limit on the bound
            // keeps the cast to int in range.
            const uLong bound = deflateBound(&stream, uLong(data.size()));
            if (bound <= uLong(kMaxInMemoryEntry)) {
                compressed.resize(int(bound));
                stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
                stream.avail_in = uInt(data.size());
                stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
                stream.avail_out = uInt(bound);
                if (deflate(&stream, Z_FINISH) == Z_STREAM_END) {
                    compressed.resize(int(stream.total_out));
                    compressedOk = true;
                }
            }
            deflateEnd(&stream);
        }
    }
    uint32_t entryCrc = uint32_t(crc);
    uint32_t uncompressedSize = uint32_t(data.size());
    if (!compressedOk) {
        // The entry is still written, empty and self-consistent, and the writer reports the loss.
        NvWarning() << "QZip: Z_MEM_ERROR: Not enough memory to compress file, skipping";
        m_status = NV_ZIP_FILE_WRITE_ERROR;
        compressed = CNvByteArray("\x03\x00", 2); // an empty deflate stream
        entryCrc = 0;
        uncompressedSize = 0;
    }

    CNvByteArray nameBytes = entryName.toUtf8();
    if (nameBytes.size() > 0xFFFF) {
        NvWarning() << "QZip: Filename is too long, chopping it to 65535 bytes";
        // cut is the index of the first byte to go and moves back while that byte continues a
        // character. If a three-byte character fills bytes 65533 to 65535, cut ends at 65533 and
        // the whole character goes.
        int cut = 0xFFFF;
        while (cut > 0 && (uchar(nameBytes[cut]) & 0xC0) == 0x80)
            --cut; // never split a character
        nameBytes.truncate(cut);
    }

    const int64_t localOffset = m_centralDirectoryOffset;
    // The entry has to end within 32 bits, because that end becomes the offset of the next entry
    // or of the directory, and both are stored in 32-bit fields.
    if (localOffset > kMax32 ||
        localOffset + kLocalHeaderSize + nameBytes.size() + compressed.size() > kMax32) {
        NvWarning() << "QZip: the archive would need ZIP64, which is not supported; skipping " << name;
        m_status = NV_ZIP_FILE_WRITE_ERROR;
        return;
    }

    uchar central[kCentralHeaderSize];
    WriteU32(central + 0, kCentralHeaderSignature);
    WriteU16(central + 4, 0x0300); // Unix host
    WriteU16(central + 6, 20);
    WriteU16(central + 8, kFlagUtf8Name);
    WriteU16(central + 10, kMethodDeflated);
    WriteU16(central + 12, 0); // no modification time or date
    WriteU16(central + 14, 0);
    WriteU32(central + 16, entryCrc);
    WriteU32(central + 20, uint32_t(compressed.size()));
    WriteU32(central + 24, uncompressedSize);
    WriteU16(central + 28, uint32_t(nameBytes.size()));
    // Lengths of extra field and comment, disk number and internal attributes.
    WriteU16(central + 30, 0);
    WriteU16(central + 32, 0);
    WriteU16(central + 34, 0);
    WriteU16(central + 36, 0);
    // The mode goes into the upper half, as MakeInfo expects for a Unix host: a file gets
    // 0x81FD0000, a folder 0x41FD0000.
    WriteU32(central + 38, (type | kWrittenMode) << 16);
    WriteU32(central + 42, uint32_t(localOffset));

    uchar local[kLocalHeaderSize];
    WriteU32(local, kLocalHeaderSignature);
    // Bytes 6 to 31 of the directory header, from version needed to extra field length, have the
    // same order and meaning as bytes 4 to 29 of the local header. The fields above must therefore
    // be filled in before this copy.
    std::memcpy(local + 4, central + 6, kLocalHeaderSize - 4);

    if (m_device->write(reinterpret_cast<const char*>(local), kLocalHeaderSize) != kLocalHeaderSize ||
        m_device->write(nameBytes) != nameBytes.size() || m_device->write(compressed) != compressed.size()) {
        NvWarning() << "QZip: failed to write the entry " << name << ": " << m_device->errorString();
        m_status = NV_ZIP_FILE_WRITE_ERROR;
        return;
    }
    m_centralDirectory.append(reinterpret_cast<const char*>(central), kCentralHeaderSize);
    m_centralDirectory.append(nameBytes);
    ++m_entryCount;
    m_centralDirectoryOffset = m_device->pos();
}

// Completes the archive and must be the last call, since entries are listed in the directory
// written here. A second call finds the device closed and does nothing, so the destructor may
// follow an explicit Close.
void CNvZipWriter::Close()
{
    if (!m_device->isOpen())
        return;
    if (!(m_device->openMode() & QIODevice::WriteOnly)) {
        m_device->close();
        return;
    }
    uchar end[kEndRecordSize];
    WriteU32(end + 0, kEndRecordSignature);
    WriteU16(end + 4, 0);
    WriteU16(end + 6, 0);
    // The count for this disk and the total are equal because the archive is a single piece; Scan
    // refuses archives where they differ.
    WriteU16(end + 8, uint32_t(m_entryCount));
    WriteU16(end + 10, uint32_t(m_entryCount));
    WriteU32(end + 12, uint32_t(m_centralDirectory.size()));
    WriteU32(end + 16, uint32_t(m_centralDirectoryOffset));
    WriteU16(end + 20, 0); // no archive comment
    // The directory starts where the last complete entry ended and the end record follows it
    // directly, which is the layout Scan checks through offset and size. The flush brings buffered
    // write errors to light before the device closes.
    if (!m_device->seek(m_centralDirectoryOffset) ||
        m_device->write(m_centralDirectory) != m_centralDirectory.size() ||
        m_device->write(reinterpret_cast<const char*>(end), kEndRecordSize) != kEndRecordSize ||
        !m_device->flush()) {
        NvWarning() << "QZip: failed to write the central directory: " << m_device->errorString();
        m_status = NV_ZIP_FILE_WRITE_ERROR;
    }
    m_device->close();
}

// Adds the contents of a folder recursively, each folder's entry ahead of its children. With the
// prefix "tpl" a file a/b.txt yields "tpl/", "tpl/a/" and "tpl/a/b.txt". A file that cannot be
// read is left out and the rest still goes in, so false may come with a partly filled archive.
bool NvZipAddFolder(CNvZipWriter* writer, const CNvString& folderPath, const CNvString& prefix)
{
    if (!writer)
        return false;
    const QFileInfo folderInfo(folderPath);
    if (!folderInfo.exists() || !folderInfo.isDir()) {
        NvError() << "path is not exist";
        return false;
    }
    CNvString entryPrefix;
    // Without a prefix the contents land at the top level of the archive and the folder gets no
    // entry of its own.
    if (!prefix.isEmpty()) {
        entryPrefix = QDir::fromNativeSeparators(prefix);
        if (!entryPrefix.endsWith(QLatin1Char('/')))
            entryPrefix += QLatin1Char('/');
        writer->AddEntry(NV_ZIP_ENTRY_DIRECTORY, entryPrefix, CNvByteArray());
    }

    bool ok = true;
    // Hidden files belong to a template as much as any other; sockets and pipes never do.
    const QFileInfoList children =
        QDir(folderPath)
            .entryInfoList(QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& child : children) {
        const CNvString entryName = QDir::fromNativeSeparators(entryPrefix + child.fileName());
        // isDir and isFile both follow links, which is why links to folders need a test of their
        // own. A link to a file is stored as an ordinary file with the target's content.
        if (child.isDir()) {
            if (child.isSymLink()) {
                // A linked folder may lead back up the tree; the archive holds real folders only.
                NvWarning() << "Skipping linked folder " << child.filePath();
                continue;
            }
            // The recursive call stands first so that it runs even when ok is already false; the
            // other way round, one unreadable file would skip all later subfolders.
            ok = NvZipAddFolder(writer, child.filePath(), entryName) && ok;
        } else if (child.isFile()) {
            QFile file(child.filePath());
            const bool opened = file.open(QIODevice::ReadOnly);
            const CNvByteArray content = opened ? file.readAll() : CNvByteArray();
            // readAll returns an empty array on failure as well as for an empty file, so the
            // file's error state has to tell them apart.
            if (!opened || file.error() != QFileDevice::NoError) {
                NvError() << "Failed to read file " << child.filePath();
                ok = false;
                continue;
            }
            writer->AddEntry(NV_ZIP_ENTRY_FILE, entryName, content);
            file.close();
        }
    }
    // AddEntry returns nothing, so its failures are picked up from the writer's status. That
    // includes failures from before this call.
    return ok && writer->Status() == NV_ZIP_NO_ERROR;
}

#pragma once
// Asset package files: a 16-byte header naming the asset type, then a zip archive. Version 1
// stores the archive as it is; version 2 stores a table of segments and the archive with every byte
// outside the zip record headers inverted. Package files come from outside: the reader trusts no
// size in them, counts the bytes it really reads and refuses any file whose table or payload does
// not add up.

#include "engine/foundation/nv_types.h"

#include <QFile>
#include <QIODevice>

#include <vector>

struct SNvAssetPackageFileHeader
{
    char magic[4] = {'N', 'V', 'A', 'P'};
    uint32_t version = 2;
    uint32_t payloadOffset = 16;
    uint32_t assetType = 0;
};

// Results of reading a package file (the install result codes).
enum ENvAssetPackageFileResult : int32_t
{
    NV_PACKAGE_FILE_OK = 0,
    NV_PACKAGE_FILE_INVALID = 7,
    NV_PACKAGE_FILE_WRONG_TYPE = 8,
    NV_PACKAGE_FILE_IO_ERROR = 13,
    NV_PACKAGE_FILE_NO_MEMORY = 14,
};

// The size of the one buffer the reader streams through.
constexpr int64_t kNvAssetPackageCopyBufferSize = 0x20000;

// Restores the zip archive of a package file into `zip` (open for writing): 0, 7 when the file is
// not a valid package file (signature, version, header, segment table, a payload that ends before
// its table says), 8 when its asset type is not `assetType`, 13 when a file cannot be opened,
// positioned, read or written, 14 when the copy buffer cannot be had. On failure `zip` holds a
// partial archive that the caller discards.
int32_t NvCopyAssetPackagePayload(const CNvString& packagePath, int32_t assetType, QIODevice* zip);

// Writes `packagePath` from the archive `zipPath` with the header's version (2 or more: segmented),
// payload offset and type; the finished file replaces any old one in one rename, so a failed write
// leaves no partial package file. 0 or -1.
int32_t NvWriteAssetPackageFile(const CNvString& zipPath, const CNvString& packagePath,
                                const SNvAssetPackageFileHeader& header);

// The payload of a version 2 file for an archive (table and transformed bytes), as the writer
// makes it.
CNvByteArray NvSegmentAssetPackageArchive(const CNvByteArray& archive);

// Where a package file's archive bytes lie: segments in archive order, each at a file offset and
// stored as is or inverted.
struct SNvAssetPackagePayloadLayout
{
    struct SSegment
    {
        int64_t archiveOffset;
        int64_t fileOffset;
        int64_t length;
        bool inverted;
    };
    int64_t dataOffset = 0;
    int64_t archiveSize = 0;
    std::vector<SSegment> segments;
};

// Checks the header (and table) of an open package file with the codes of NvCopyAssetPackagePayload.
int32_t NvReadAssetPackageLayout(QFile& file, const CNvString& path, int32_t assetType,
                                 SNvAssetPackagePayloadLayout* layout);

// The archive of a package file as a read-only random-access device, restored as it is read: the
// installer unpacks from it without a copy of the archive anywhere.
class CNvAssetPackagePayloadDevice : public QIODevice
{
public:
    explicit CNvAssetPackagePayloadDevice(const CNvString& packagePath);
    ~CNvAssetPackagePayloadDevice() override;
    // Opens the file and checks it: 0, or the code NvCopyAssetPackagePayload would give.
    int32_t OpenPayload(int32_t assetType);
    bool isSequential() const override { return false; }
    qint64 size() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QFile m_file;
    SNvAssetPackagePayloadLayout m_layout;
};

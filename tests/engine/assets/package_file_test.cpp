// The package file format: archives come back byte for byte from both versions, and every kind of
// damage is refused with its code rather than read as a smaller archive.

#include "engine/assets/nv_asset_package_file.h"
#include "tests/support/asset_package_maker.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>

using namespace vantrel::test;

namespace {

QByteArray SampleArchive()
{
    ArchiveEntries entries;
    entries.insert(QStringLiteral("ABC/"), QByteArray());
    entries.insert(QStringLiteral("ABC/info.json"), QByteArray("{\"uuid\":\"x\"}"));
    entries.insert(QStringLiteral("ABC/fx.xml"), QByteArray(3000, 'q') + QByteArray("PK tail"));
    return MakeZipArchive(entries);
}

QString WriteBytes(const QString& name, const QByteArray& bytes)
{
    const QString path = MakeTempDir(QStringLiteral("pkgfile")) + QLatin1Char('/') + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

// Reads a package file as the installer does; the restored archive in *out.
int32_t Copy(const QString& path, int32_t type, QByteArray* out = nullptr)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const int32_t result = NvCopyAssetPackagePayload(path, type, &buffer);
    if (out)
        *out = buffer.data();
    return result;
}

void PutLe32(QByteArray* bytes, int at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        (*bytes)[at + i] = char((v >> (8 * i)) & 0xff);
}

} // namespace

class PackageFileRoundTrip : public ::testing::TestWithParam<int>
{
};

TEST_P(PackageFileRoundTrip, WrittenArchiveComesBackByteIdentical)
{
    const QByteArray archive = SampleArchive();
    ASSERT_FALSE(archive.isEmpty());
    const QString dir = MakeTempDir(QStringLiteral("roundtrip"));
    const QString zipPath = dir + QStringLiteral("/in.zip");
    QFile zip(zipPath);
    ASSERT_TRUE(zip.open(QIODevice::WriteOnly));
    zip.write(archive);
    zip.close();
    SNvAssetPackageFileHeader header;
    header.version = uint32_t(GetParam());
    header.assetType = 3;
    const QString packagePath = dir + QStringLiteral("/out.animatedsticker");
    ASSERT_EQ(NvWriteAssetPackageFile(zipPath, packagePath, header), 0);

    QFile written(packagePath);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    EXPECT_EQ(bytes.left(4), QByteArray("NVAP"));
    EXPECT_EQ(uchar(bytes[4]), GetParam());
    EXPECT_EQ(uchar(bytes[8]), 16);
    EXPECT_EQ(uchar(bytes[12]), 3);
    if (GetParam() == 1)
        EXPECT_EQ(bytes.mid(16), archive);
    else
        EXPECT_NE(bytes.right(archive.size()), archive);

    QByteArray restored;
    EXPECT_EQ(Copy(packagePath, 3, &restored), 0);
    EXPECT_EQ(restored, archive);
    // The independent maker's segmentation reads back the same.
    EXPECT_EQ(Copy(WriteBytes(QStringLiteral("m"), MakePackageFileBytes(archive, 3, GetParam())), 3, &restored), 0);
    EXPECT_EQ(restored, archive);
}

INSTANTIATE_TEST_SUITE_P(Versions, PackageFileRoundTrip, ::testing::Values(1, 2));

// An archive several copy blocks long, cut by the independent maker into short segments of both
// kinds throughout: segments that straddle a block's edges come back restored on both sides of it,
// through the copy and through the payload device.
TEST(PackageFileReader, SegmentsAcrossCopyBlocksComeBackRestored)
{
    QByteArray noise(int(kNvAssetPackageCopyBufferSize * 2 + 777), Qt::Uninitialized);
    uint32_t state = 12345;
    for (char& c : noise) {
        state = state * 1664525u + 1013904223u;
        c = char(state >> 24);
    }
    const QString id = NewPackageId();
    ArchiveEntries entries;
    entries.insert(id + QStringLiteral("/"), QByteArray());
    entries.insert(id + QStringLiteral("/big.bin"), noise);
    entries.insert(id + QStringLiteral("/small.txt"), QByteArray("tail"));
    const QByteArray archive = MakeZipArchive(entries);
    ASSERT_GT(archive.size(), int(kNvAssetPackageCopyBufferSize * 2));
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        const QString path = WriteBytes(QStringLiteral("big"), MakePackageFileBytes(archive, 0, version));
        QByteArray restored;
        ASSERT_EQ(Copy(path, 0, &restored), 0);
        EXPECT_TRUE(restored == archive) << "first difference at " << [&] {
            int i = 0;
            while (i < restored.size() && i < archive.size() && restored[i] == archive[i])
                ++i;
            return i;
        }();
        CNvAssetPackagePayloadDevice device(path);
        ASSERT_EQ(device.OpenPayload(0), 0);
        EXPECT_TRUE(device.readAll() == archive);
    }
}

TEST(PackageFileWriter, SegmentsFollowTheRecordHeaderRule)
{
    struct SCase
    {
        const char* name;
        QByteArray archive;
        QByteArray expectedTable; // (offset, length, flag) triples
    };
    auto table = [](std::initializer_list<uint32_t> values) {
        QByteArray out;
        for (uint32_t v : values)
            for (int i = 0; i < 4; ++i)
                out.append(char((v >> (8 * i)) & 0xff));
        return out;
    };
    const SCase cases[] = {
        // A central directory header at 0: the whole archive is one plain segment.
        {"central at 0", QByteArray("PK\x01\x02xyz", 7), table({0, 7, 0})},
        // "PK" at an odd offset is not seen: one inverted segment.
        {"odd PK", QByteArray("aPKbcd"), table({0, 6, 1})},
        // "PK" in the last two bytes starts no region.
        {"PK at the end", QByteArray("abPK"), table({0, 4, 1})},
        // A local header: 20 plain bytes, inverted gaps around them.
        {"local header", QByteArray("ab") + QByteArray("PK\x03\x04", 4) + QByteArray(16, 'z') + QByteArray("tail"),
         table({0, 2, 1, 2, 20, 0, 22, 4, 1})},
        // Two touching regions keep an empty gap between them, after the second region.
        {"touching", QByteArray("PK\x03\x04", 4) + QByteArray(16, 'a') + QByteArray("PK\x03\x04", 4) + QByteArray(16, 'b'),
         table({0, 20, 0, 20, 20, 0, 20, 0, 1})},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray payload = NvSegmentAssetPackageArchive(c.archive);
        const uint32_t tableSize = uint32_t(4 + c.expectedTable.size());
        QByteArray expectedSize;
        for (int i = 0; i < 4; ++i)
            expectedSize.append(char((tableSize >> (8 * i)) & 0xff));
        EXPECT_EQ(payload.left(int(tableSize)), expectedSize + c.expectedTable);
        // Reading it back gives the archive.
        QByteArray file("NVAP\x02\0\0\0\x10\0\0\0\0\0\0\0", 16);
        QByteArray restored;
        EXPECT_EQ(Copy(WriteBytes(QStringLiteral("seg"), file + payload), 0, &restored), 0);
        EXPECT_EQ(restored, c.archive);
    }
}

TEST(PackageFileWriter, FailureLeavesNoFileAndKeepsTheOldOne)
{
    const QString dir = MakeTempDir(QStringLiteral("writer"));
    SNvAssetPackageFileHeader header;
    EXPECT_EQ(NvWriteAssetPackageFile(dir + QStringLiteral("/missing.zip"), dir + QStringLiteral("/a.videofx"), header),
              -1);
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/a.videofx")));
    // Into a folder that does not exist: refused, nothing made.
    const QString zipPath = WriteBytes(QStringLiteral("in.zip"), SampleArchive());
    EXPECT_EQ(NvWriteAssetPackageFile(zipPath, dir + QStringLiteral("/no/such/a.videofx"), header), -1);
    EXPECT_TRUE(QDir(dir).entryList(QDir::Files).isEmpty());
}

TEST(PackageFileReader, DamagedFilesAreRefusedWithTheirCode)
{
    const QByteArray good = MakePackageFileBytes(SampleArchive(), 0, 2);
    auto with = [&](int at, uint32_t v) {
        QByteArray bytes = good;
        PutLe32(&bytes, at, v);
        return bytes;
    };
    const uint32_t tableSize = uint32_t(uchar(good[16])) | uint32_t(uchar(good[17])) << 8 |
                               uint32_t(uchar(good[18])) << 16 | uint32_t(uchar(good[19])) << 24;
    struct SCase
    {
        const char* name;
        QByteArray bytes;
        int32_t type;
        int32_t expected;
    };
    const SCase cases[] = {
        {"empty file", QByteArray(), 0, 7},
        {"shorter than the version", good.left(6), 0, 7},
        {"bad magic", QByteArray("NVAX") + good.mid(4), 0, 7},
        {"version 0", with(4, 0), 0, 7},
        {"version 3", with(4, 3), 0, 7},
        {"short header", good.left(12), 0, 7},
        {"other type", good, 2, 8},
        {"type out of range reads as 0", with(12, 77), 0, 0},
        {"type out of range is not type 2", with(12, 77), 2, 8},
        {"payload offset below the header", with(8, 4), 0, 7},
        {"payload offset past the end", with(8, uint32_t(good.size() + 1)), 0, 7},
        {"table size 0", with(16, 0), 0, 7},
        {"table size 3 (would wrap)", with(16, 3), 0, 7},
        {"table size not whole entries", with(16, tableSize + 5), 0, 7},
        {"table size past the end", with(16, 0xFFFFFFF0u), 0, 7},
        {"segment longer than the file", with(20 + 4, 0x7FFFFFFF), 0, 7},
        {"payload cut short", good.left(good.size() - 1), 0, 7},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Copy(WriteBytes(QStringLiteral("bad"), c.bytes), c.type), c.expected);
    }
    EXPECT_EQ(Copy(MakeTempDir() + QStringLiteral("/none.videofx"), 0), 13);
}

TEST(PackageFileReader, EveryTruncationOfAVersion2FileIsInvalid)
{
    const QByteArray good = MakePackageFileBytes(SampleArchive(), 0, 2);
    const QString path = MakeTempDir(QStringLiteral("trunc")) + QStringLiteral("/t.videofx");
    // Every cut inside the header and the table, then cuts through the segments' bytes.
    for (int length = 0; length < good.size(); length += length < 400 ? 1 : 29) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(good.left(length));
        file.close();
        ASSERT_EQ(Copy(path, 0), 7) << "cut at " << length;
    }
}

TEST(PackageFileReader, EmptyTableIsAnEmptyArchive)
{
    QByteArray bytes("NVAP\x02\0\0\0\x10\0\0\0\0\0\0\0\x04\0\0\0", 20);
    QByteArray restored("x");
    EXPECT_EQ(Copy(WriteBytes(QStringLiteral("empty"), bytes), 0, &restored), 0);
    EXPECT_TRUE(restored.isEmpty());
}

// The installer reads the archive straight out of the package file: read whole or from any
// position, the device gives the archive's bytes, and it refuses what the copy refuses.
TEST(PackagePayloadDevice, ReadsTheArchiveAtAnyPosition)
{
    const QByteArray archive = SampleArchive();
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        const QString path = WriteBytes(QStringLiteral("dev"), MakePackageFileBytes(archive, 5, version));
        CNvAssetPackagePayloadDevice device(path);
        ASSERT_EQ(device.OpenPayload(5), 0);
        EXPECT_EQ(device.size(), archive.size());
        EXPECT_EQ(device.readAll(), archive);
        for (int at : {0, 1, 7, 100, archive.size() / 2, archive.size() - 3}) {
            ASSERT_TRUE(device.seek(at));
            EXPECT_EQ(device.read(37), archive.mid(at, 37)) << at;
        }
        CNvAssetPackagePayloadDevice wrongType(path);
        EXPECT_EQ(wrongType.OpenPayload(0), 8);
        EXPECT_FALSE(wrongType.isOpen());
    }
    const QByteArray good = MakePackageFileBytes(archive, 0, 2);
    CNvAssetPackagePayloadDevice cut(WriteBytes(QStringLiteral("cut"), good.left(good.size() - 1)));
    EXPECT_EQ(cut.OpenPayload(0), 7);
}

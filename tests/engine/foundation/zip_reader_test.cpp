// What the reader lists: paths, kinds, permissions, CRC, sizes and times; the end-record search
// with comments; links; and reading from memory.

#include "engine/foundation/nv_zip.h"
#include "tests/engine/foundation/zip_test_tools.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QBuffer>

using namespace ziptest;
using vantrel::test::CapturedStderr;

namespace {

// Checks what CNvZipReader reports about an archive: its entries, its comment and the content of
// single files. The archives come from Python's zipfile in a child process or are put together
// byte by byte with RawZip, and they reach the reader as a path or as a QBuffer. The ZipListing
// fixture writes one five-entry archive into a new folder before each of its tests, while the
// other tests build their own. Entries are checked by index, so the order in which a script or
// RawZip adds them is part of every expectation.
const char* const kListingScript = R"PY(
import sys, zipfile
out = sys.argv[1]
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    z.comment = b'C' * 100
    info = zipfile.ZipInfo('docs/readme.txt', date_time=(2020, 5, 17, 13, 45, 30))
    info.create_system = 3
    info.external_attr = 0o100640 << 16
    z.writestr(info, b'read me\n')
    d = zipfile.ZipInfo('./a/b/')
    d.create_system = 3
    d.external_attr = (0o40750 << 16) | 0x10
    z.writestr(d, b'')
    z.writestr('目录/文件.txt', 'flagged utf-8 name\n'.encode())
    for target, name in (('docs/readme.txt', 'link-one'), ('../../etc/passwd', 'link-two')):
        l = zipfile.ZipInfo(name)
        l.create_system = 3
        l.external_attr = 0o120777 << 16
        z.writestr(l, target.encode())
)PY";

class ZipListing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_base = vantrel::test::MakeTempDir(QStringLiteral("zip_list"));
        m_archive = m_base + "/listing.zip";
        const ToolResult made = RunPython(kListingScript, {m_archive}, m_base);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on an
        // archive that was not made. The streamed text is Python's merged stdout and stderr.
        ASSERT_TRUE(made.ok) << made.output.constData();
    }

    QString m_base;
    QString m_archive;
};

TEST_F(ZipListing, ListsEveryEntryAsStored)
{
    CapturedStderr err;
    CNvZipReader reader(m_archive);
    EXPECT_EQ(reader.Status(), NV_ZIP_NO_ERROR);
    const CNvList<SNvZipEntryInfo> list = reader.FileInfoList();
    // Five entries: the text file, the folder, the file with the Chinese name and the two links.
    // This has to be an ASSERT, because the lines below index the list up to 4.
    ASSERT_EQ(list.size(), 5);

    const SNvZipEntryInfo& readme = list[0];
    EXPECT_EQ(readme.path, QStringLiteral("docs/readme.txt"));
    EXPECT_TRUE(readme.isFile && !readme.isDir && !readme.isSymLink);
    // Mode 0640: the 6 gives the owner read and write, the 4 gives the group read, the 0 gives
    // others nothing. The owner's digit is expected twice, as Owner and as User flags.
    EXPECT_EQ(readme.permissions, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                      QFileDevice::WriteUser | QFileDevice::ReadGroup);
    EXPECT_EQ(readme.crc, Crc32("read me\n"));
    EXPECT_EQ(readme.size, 8);
    // DOS packing: 40 years, month 5 and day 17 make 20480 + 160 + 17 = 0x50B1.
    const uint32_t dosDate = ((2020 - 1980) << 9) | (5 << 5) | 17;
    // Seconds are kept in steps of two, so 30 becomes 15: 26624 + 1440 + 15 = 0x6DAF. With the
    // date in the upper half, lastModified is 0x50B16DAF.
    const uint32_t dosTime = (13 << 11) | (45 << 5) | (30 / 2);
    EXPECT_EQ(readme.lastModified, (dosDate << 16) | dosTime);

    EXPECT_EQ(list[1].path, QStringLiteral("a/b")); // "./a/b/" loses its leading "./" and trailing slash
    EXPECT_TRUE(list[1].isDir);
    // Mode 0750: 7 gives the owner everything, 5 gives the group read and execute but no write, 0
    // leaves others without a flag.
    EXPECT_EQ(list[1].permissions, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                       QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser |
                                       QFileDevice::ReadGroup | QFileDevice::ExeGroup);
    // zipfile stores a name that is not ASCII as UTF-8 and sets the entry's UTF-8 flag, so this
    // path comes out right only if the reader decodes it as UTF-8.
    EXPECT_EQ(list[2].path, QString::fromUtf8("目录/文件.txt"));
    // The type bits in mode 0120777 mark both entries as links; their content is the target's
    // path.
    EXPECT_TRUE(list[3].isSymLink);
    EXPECT_TRUE(list[4].isSymLink);

    EXPECT_EQ(reader.Comment(), QByteArray(100, 'C'));
    EXPECT_EQ(err.Take(), QByteArray()); // an honest archive draws no warning
}

TEST_F(ZipListing, FindsFlaggedNonAsciiNamesAndSkipsLinks)
{
    CNvZipReader reader(m_archive);
    EXPECT_EQ(reader.FileData(QString::fromUtf8("目录/文件.txt")), QByteArray("flagged utf-8 name\n"));
    EXPECT_EQ(reader.FileData(QStringLiteral("docs/readme.txt")), QByteArray("read me\n"));

    const QString dest = m_base + "/dest";
    // Capturing starts after the two lookups, so the text compared below comes from the extraction
    // alone.
    CapturedStderr err;
    ASSERT_TRUE(reader.ExtractAll(dest));
    // One line per link, and ExtractAll still returns true: a skipped link does not count as a
    // failure.
    EXPECT_EQ(err.Take(), QByteArray("Zip: We don't support symbolic link right now!\n"
                                     "Zip: We don't support symbolic link right now!\n"));
    const auto tree = SnapshotTree(dest);
    // QMap keeps its keys sorted, so the expected list must be in QString order. The folders "a/",
    // "docs/" and "目录/" have no entries of their own and exist only as parents. An extracted link
    // would add a key ending in "@link".
    EXPECT_EQ(tree.keys(), (QStringList{"a/", "a/b/", "docs/", "docs/readme.txt", QString::fromUtf8("目录/"),
                                        QString::fromUtf8("目录/文件.txt")}));
}

TEST(ZipEndRecord, MismatchedCommentLengthOnlyWarns)
{
    const QString base = vantrel::test::MakeTempDir(QStringLiteral("zip_comment"));
    RawZip zip;
    zip.AddFile("x.txt", "x");
    zip.comment = QByteArray(100, 'c');
    zip.commentLengthAdjust = -3; // the record claims 97 bytes, 100 follow it
    ASSERT_TRUE(WriteFile(base + "/c.zip", zip.Build()));
    CapturedStderr err;
    CNvZipReader reader(base + "/c.zip");
    ASSERT_EQ(reader.FileInfoList().size(), 1);
    // The warning is all that the wrong length causes: the entry is listed above and extracted
    // below.
    EXPECT_EQ(err.Take(), QByteArray("Zip: failed to parse zip file.\n"));
    // The length in the record decides, not the bytes that follow it: 100 - 3 = 97 characters.
    EXPECT_EQ(reader.Comment(), QByteArray(97, 'c'));
    EXPECT_TRUE(reader.ExtractAll(base + "/dest"));
    EXPECT_EQ(ReadFile(base + "/dest/x.txt"), QByteArray("x"));
}

TEST(ZipEndRecord, EmptyArchiveListsNothingAndExtractsNothing)
{
    const QString base = vantrel::test::MakeTempDir(QStringLiteral("zip_empty"));
    ASSERT_TRUE(
        RunPython("import sys, zipfile\nzipfile.ZipFile(sys.argv[1], 'w').close()", {base + "/e.zip"}, base)
            .ok);
    CNvZipReader reader(base + "/e.zip");
    EXPECT_TRUE(reader.FileInfoList().isEmpty());
    EXPECT_TRUE(reader.ExtractAll(base + "/dest"));
    // SnapshotTree gives an empty map for a missing folder as well, so this holds whether or not
    // ExtractAll creates the destination.
    EXPECT_TRUE(SnapshotTree(base + "/dest").isEmpty());
}

TEST(ZipHostSystems, FatAttributesGivePermissionsAndKinds)
{
    RawZip zip;
    // The high byte of versionMadeBy names the host system. Hosts 0, 11 and 14 are used here, and
    // all three must have their attributes read as FAT bits rather than as a Unix mode.
    zip.AddDirectory("dos-dir/").versionMadeBy = 0x0014;
    // An Add call can move the entries in their vector and leave earlier references dangling, so a
    // second field is set through At(index) instead of a kept reference.
    zip.At(0).externalAttributes = 0x10;
    zip.AddFile("dos-dir/readonly.txt", "r").versionMadeBy = (11 << 8) | 20;
    // 0x21 is 0x20 with the read-only bit 0x01 added, which is why only this entry loses its write
    // flags.
    zip.At(1).externalAttributes = 0x21;
    zip.AddFile("dos-dir/normal.txt", "n").versionMadeBy = (14 << 8) | 20;
    zip.At(2).externalAttributes = 0x20;
    QBuffer* buffer = new QBuffer;
    buffer->setData(zip.Build());
    CNvZipReader reader(buffer); // read from memory
    const CNvList<SNvZipEntryInfo> list = reader.FileInfoList();
    ASSERT_EQ(list.size(), 3);
    // FAT knows no owner or group, so each right is expected for all four classes at once; execute
    // is expected only on the folder.
    const QFileDevice::Permissions readAll =
        QFileDevice::ReadOwner | QFileDevice::ReadUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    const QFileDevice::Permissions writeAll =
        QFileDevice::WriteOwner | QFileDevice::WriteUser | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    const QFileDevice::Permissions exeAll =
        QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    EXPECT_TRUE(list[0].isDir);
    EXPECT_EQ(list[0].permissions, readAll | writeAll | exeAll);
    EXPECT_TRUE(list[1].isFile);
    EXPECT_EQ(list[1].permissions, readAll);
    EXPECT_TRUE(list[2].isFile);
    EXPECT_EQ(list[2].permissions, readAll | writeAll);
    EXPECT_EQ(reader.FileData("dos-dir/normal.txt"), QByteArray("n"));
}

TEST(ZipHostSystems, UnknownHostIsListedEmpty)
{
    RawZip zip;
    zip.AddFile("fine.txt", "f");
    zip.AddFile("odd.txt", "o").versionMadeBy = (19 << 8) | 20;
    QBuffer* buffer = new QBuffer;
    buffer->setData(zip.Build());
    CNvZipReader reader(buffer);
    // The reader already exists when capturing starts, so the expected message has to come from
    // FileInfoList.
    CapturedStderr err;
    const CNvList<SNvZipEntryInfo> list = reader.FileInfoList();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(err.Take(), QByteArray("Zip: Zip entry format at 1 is not supported.\n"));
    // The unsupported entry keeps its place in the list as a blank record. Indices therefore still
    // match directory positions, and the "at 1" in the message counts from zero.
    EXPECT_TRUE(list[1].path.isEmpty());
    EXPECT_FALSE(list[1].isDir || list[1].isFile || list[1].isSymLink);
    EXPECT_EQ(list[1].crc, 0u);
    EXPECT_EQ(list[1].size, 0);
}

TEST(ZipNames, BackslashesAndLeadingSeparatorsAreCleaned)
{
    // Only the ends of a name are trimmed: the inner "./" of "./x/./y.txt" stays, and ".hidden"
    // keeps its dot because no separator follows it. Backslashes become slashes, but ".." is not
    // resolved, so a listed path can still point upwards.
    struct Row
    {
        QByteArray stored;
        QString listed;
    } rows[] = {
        {"dir\\file.txt", "dir/file.txt"}, {"/rooted/file.txt", "rooted/file.txt"},
        {"./x/./y.txt", "x/./y.txt"},      {".hidden", ".hidden"},
        {"trailing//", "trailing"},        {"..\\up.txt", "../up.txt"},
    };
    RawZip zip;
    for (const Row& row : rows)
        zip.AddFile(row.stored, "d");
    QBuffer* buffer = new QBuffer;
    buffer->setData(zip.Build());
    CNvZipReader reader(buffer);
    const CNvList<SNvZipEntryInfo> list = reader.FileInfoList();
    // Checked before the loop, which pairs list[i] with rows[i].
    ASSERT_EQ(list.size(), int(std::size(rows)));
    for (int i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i].path, rows[i].listed) << rows[i].stored.constData();
}

} // namespace

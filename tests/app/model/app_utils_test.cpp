// The application's shared tables and helpers: the asset type table and the lookups built on it, the
// image test, paths, colours, the recordings folder, and unpacking downloaded archives, which takes
// only a whole, well-formed package and otherwise leaves the file system as it was.

#include "app/model/jn_app_tables.h"
#include "app/model/jn_app_utils.h"
#include "app/model/jn_editor_times.h"
#include "engine/foundation/nv_zip.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

using namespace vantrel::test;

namespace {

// ---------------------------------------------------------------------------------------------------
// A small ZIP builder (stored entries), so archives can say anything a hostile one could.

struct ZipEntry
{
    // The bytes go unchecked into both headers, so a name can hold "..", a leading slash, or the
    // trailing slash that marks a folder.
    QByteArray name;
    QByteArray data;
    // The octal value carries the file type as well as the permissions: 0100644 is a regular file,
    // 040755 a folder.
    uint32_t unixMode = 0100644; // 0120777 makes a link whose target is the data
    bool badCrc = false;
};

// ZIP numbers are stored low byte first, so the bytes are shifted out one at a time, whatever the
// byte order of the machine. Bits above the low 16 are dropped. Example: 0x0314 is appended as 14
// 03.
void Put16(QByteArray& out, uint32_t v)
{
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

// The low half goes first, which keeps the whole number low byte first: 0x04034b50 becomes 50 4b
// 03 04, the "PK" mark of a local header.
void Put32(QByteArray& out, uint32_t v)
{
    Put16(out, v & 0xffff);
    Put16(out, v >> 16);
}

// Builds the archive in one pass: each entry's local header, name and data go to out, while its
// directory record gathers in central, which is appended after the last entry and followed by the
// end record. Entries keep the given order, and neither names nor duplicates are checked.
QByteArray BuildZip(const std::vector<ZipEntry>& entries)
{
    QByteArray out;
    QByteArray central;
    for (const ZipEntry& e : entries) {
        uint32_t crc =
            uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.data.constData()), uInt(e.data.size())));
        // Flipping fixed bits always gives a value other than the true checksum. Both headers get
        // the same wrong value, so only a reader that checks the data itself can notice.
        if (e.badCrc)
            crc ^= 0x5a5a5a5au;
        // Must be taken before the header is appended, because the directory record points at the
        // header's first byte. After a first entry "ok.txt" holding "fine" the next offset is 30 +
        // 6 + 4 = 40.
        const uint32_t offset = uint32_t(out.size());
        Put32(out, 0x04034b50);
        Put16(out, 20);
        Put16(out, 0); // flags
        Put16(out, 0); // stored
        Put16(out, 0);
        // A DOS date keeps the day in the low five bits and the month in the next four, so 0x21 is
        // 1 January 1980; a plain 0 would have no valid day or month.
        Put16(out, 0x21);
        Put32(out, crc);
        // Compressed and plain size are the same number, since stored data is not packed.
        Put32(out, uint32_t(e.data.size()));
        Put32(out, uint32_t(e.data.size()));
        Put16(out, uint32_t(e.name.size()));
        // No extra field, so the data starts right after the name.
        Put16(out, 0);
        out.append(e.name);
        out.append(e.data);

        Put32(central, 0x02014b50);
        Put16(central, (3 << 8) | 20); // made on Unix: the mode below counts
        Put16(central, 20);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0x21);
        Put32(central, crc);
        Put32(central, uint32_t(e.data.size()));
        Put32(central, uint32_t(e.data.size()));
        Put16(central, uint32_t(e.name.size()));
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        // The Unix mode sits in the upper 16 bits of the external attributes: 0100644 is 0x81a4
        // and gives 0x81a40000. Only the directory record holds it, so a link cannot be told from
        // a file by its local header.
        Put32(central, e.unixMode << 16);
        Put32(central, offset);
        central.append(e.name);
    }
    // Read before the directory is appended, as the end record must say where it starts.
    const uint32_t centralOffset = uint32_t(out.size());
    out.append(central);
    // The 22-byte end record: two disk numbers, the entry count twice (this disk and in total),
    // the directory's size and start, and an empty comment.
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, uint32_t(entries.size()));
    Put16(out, uint32_t(entries.size()));
    Put32(out, uint32_t(central.size()));
    Put32(out, centralOffset);
    Put16(out, 0);
    return out;
}

// Every path under the folder, relative to it, sorted.
QStringList TreeOf(const QString& folder)
{
    QStringList paths;
    // Hidden and System entries are included so that a hidden leftover or a dangling link shows up
    // too. Links are listed but not entered, as FollowSymlinks is not set.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << QDir(folder).relativeFilePath(it.next());
    // The iterator promises no order, so the list is sorted to compare with a fixed one.
    paths.sort();
    return paths;
}

// EXPECT is used because ASSERT returns without a value and would not compile here. A failed write
// marks the test as failed, yet the path is still returned.
QString WriteArchive(const QString& folder, const QString& name, const QByteArray& bytes)
{
    const QString path = folder + QLatin1Char('/') + name;
    EXPECT_TRUE(WriteFileBytes(path, bytes));
    return path;
}

// ---------------------------------------------------------------------------------------------------
// Tables

TEST(AppTables, AssetTypeTableHasSixteenRowsInTypeOrder)
{
    // The map iterates by ascending key, so rows can be compared by position. The keys have gaps:
    // 5, 14 and 15 are not there.
    const QMap<int32_t, QString>& table = JNAssetTypeTable();
    const QList<QPair<int32_t, const char*>> expected = {
        {0, "*.videofx"},
        {1, "*.videotransition"},
        {2, "*.captionstyle"},
        {3, "*.animatedsticker"},
        {4, "*.theme"},
        {6, "*.arscene"},
        {7, "*.compoundcaption"},
        {8, "*.captioncontext"},
        {9, "*.captionrenderer"},
        {10, "*.captionanimation"},
        {11, "*.captioninanimation"},
        {12, "*.captionoutanimation"},
        {13, "*.template"},
        {16, "*.animatedstickeranimation"},
        {17, "*.animatedstickerinanimation"},
        {18, "*.animatedstickeroutanimation"},
    };
    // Has to stop the test on a mismatch, or the loop could read past the end of the expected
    // list.
    ASSERT_EQ(table.size(), expected.size());
    int i = 0;
    for (auto it = table.cbegin(); it != table.cend(); ++it, ++i) {
        EXPECT_EQ(it.key(), expected[i].first);
        EXPECT_EQ(it.value(), QString::fromLatin1(expected[i].second));
    }
    EXPECT_EQ(JNImageSuffixList(), QStringList({"webp", "gif"}));
    EXPECT_EQ(JNVideoSuffixList(),
              QStringList({"mp4", "mov", "avi", "m4v", "mkv", "mpg", "f4v", "flv", "rmvb"}));
}

TEST(AppTables, MediaTypeOfFileMatchesTheWholeSuffix)
{
    // Three suffixes begin with "animatedsticker", so matching only the beginning would give 3 for
    // the rows of 17 and 18. Unknown, missing and upper-case suffixes give 0, the same number as
    // .videofx, so 0 alone does not prove a match.
    const QList<QPair<const char*, int32_t>> rows = {
        {"/dl/a.captionstyle", 2},
        {"/dl/a.animatedstickerinanimation", 17},
        {"/dl/a.animatedstickeroutanimation", 18},
        {"/dl/a.animatedsticker", 3},
        {"/dl/a.videofx", 0},
        {"/dl/a.png", 0},
        {"/dl/a.CAPTIONSTYLE", 0},
        {"/dl/noext", 0},
        {"/dl/x.theme", 4},
    };
    for (const auto& row : rows)
        EXPECT_EQ(mediaTypeOfFile(QString::fromLatin1(row.first)), row.second) << row.first;
}

TEST(AppTables, PackageLookupFindsThePackageFileOfAnUnpackedDownload)
{
    const QString folder = MakeTempDir(QStringLiteral("lookup"));
    const QString archive = WriteArchive(
        folder, QStringLiteral("pack.second.zip"),
        BuildZip({{"readme.txt", "hello"}, {"ABCD-1234.animatedstickeroutanimation", "package bytes"}}));
    const QString unpacked = pathWithoutSuffix(archive);
    EXPECT_EQ(unpacked, folder + QStringLiteral("/pack"));
    ASSERT_TRUE(extractDownloadedPackage(archive, unpacked));
    EXPECT_EQ(packageFileInDownload(archive),
              unpacked + QStringLiteral("/ABCD-1234.animatedstickeroutanimation"));

    // Unpacking succeeds without a package file inside; it is the lookup that then returns an
    // empty path.
    const QString other =
        WriteArchive(folder, QStringLiteral("plain.zip"), BuildZip({{"readme.txt", "hello"}}));
    ASSERT_TRUE(extractDownloadedPackage(other, pathWithoutSuffix(other)));
    EXPECT_TRUE(packageFileInDownload(other).isEmpty());
}

// Which file of an unpacked folder is the package: a name ending in a package suffix, in any case;
// hidden files, folders and names that only contain a suffix are not.
TEST(AppTables, PackageLookupMatchesPackageEndingsInAnyCase)
{
    struct Row
    {
        const char* file; // made in the folder ("dir/" makes a folder)
        bool found;
    };
    const std::vector<Row> rows = {
        {"a.videofx", true},
        {"A.VIDEOFX", true},
        {"b.CaptionStyle", true},
        {"c.animatedstickeroutanimation", true},
        {"d.videofx.txt", false},
        {"videofx", false},
        {".videofx", false},
        {".hidden.theme", false},
        {"e.theme/", false},
        {"f.png", false},
    };
    const QString folder = MakeTempDir(QStringLiteral("endings"));
    for (size_t i = 0; i < rows.size(); ++i) {
        // Each row has its own folder, so a match from an earlier row cannot answer for this one.
        // No archive is written: the lookup gets the path "pack0.zip" and searches the folder
        // "pack0" beside it.
        const QString unpacked = folder + QStringLiteral("/pack%1").arg(i);
        ASSERT_TRUE(QDir().mkpath(unpacked));
        const QString name = QString::fromLatin1(rows[i].file);
        if (name.endsWith(QLatin1Char('/')))
            ASSERT_TRUE(QDir().mkpath(unpacked + QLatin1Char('/') + name));
        else
            ASSERT_TRUE(WriteFileBytes(unpacked + QLatin1Char('/') + name, QByteArray("x")));
        const QString found = packageFileInDownload(unpacked + QStringLiteral(".zip"));
        // The path found keeps the case of the name on disk, so "A.VIDEOFX" comes back as written.
        EXPECT_EQ(found, rows[i].found ? unpacked + QLatin1Char('/') + name : QString()) << rows[i].file;
    }
}

// ---------------------------------------------------------------------------------------------------
// Paths and colours

TEST(AppUtils, IsImageFileNeedsAnExistingFileWithAnAnimatableSuffix)
{
    // The files hold just the letter x, so the answers rest on name and existence, not on image
    // content.
    const QString folder = MakeTempDir(QStringLiteral("images"));
    for (const char* name : {"a.gif", "b.GIF", "c.png", "d.webp"})
        ASSERT_TRUE(WriteFileBytes(folder + "/" + name, "x"));
    EXPECT_TRUE(isImageFile(folder + "/a.gif"));
    EXPECT_FALSE(isImageFile(folder + "/b.GIF")) << "case-sensitive";
    EXPECT_FALSE(isImageFile(folder + "/c.png"));
    EXPECT_TRUE(isImageFile(folder + "/d.webp"));
    EXPECT_FALSE(isImageFile(folder + "/missing.gif"));
}

TEST(AppUtils, PathWithoutSuffixEndsTheNameAtItsFirstDot)
{
    EXPECT_EQ(pathWithoutSuffix("/dl/pack.second.zip"), QStringLiteral("/dl/pack"));
    EXPECT_EQ(pathWithoutSuffix("/dl/sub/pack.zip"), QStringLiteral("/dl/sub/pack"));
    EXPECT_EQ(pathWithoutSuffix("/dl/pack"), QStringLiteral("/dl/pack"));
    // A relative path comes back absolute, based on the current directory.
    EXPECT_TRUE(pathWithoutSuffix("relative/pack.zip").startsWith(QDir::currentPath()));
}

TEST(AppUtils, ColoursConvertAsTheEngineKeepsThem)
{
    // 0.5 * 255 is 127.5 and is cut to 127, not rounded to 128. The way back divides by 255, so
    // 0.5 returns as about 0.498 and the round trip is not exact.
    const QColor colour = toQColor(SNvColor{1.0f, 0.5f, 0.0f, 1.0f});
    EXPECT_EQ(colour, QColor(255, 127, 0, 255));
    const SNvColor back = fromQColor(colour);
    EXPECT_FLOAT_EQ(back.r, 1.0f);
    EXPECT_FLOAT_EQ(back.g, float(127.0 / 255.0));
    EXPECT_FLOAT_EQ(back.b, 0.0f);
    EXPECT_FLOAT_EQ(back.a, 1.0f);
    EXPECT_EQ(toQColor(SNvColor{0.0f, 0.0f, 0.0f, 0.0f}), QColor(0, 0, 0, 0));
}

TEST(AppUtils, FoldersOfTheProgramAndTheRecordings)
{
    EXPECT_EQ(getAppDirPath(), QCoreApplication::applicationDirPath());
    const QString expected =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/RecordFile");
    // Deletes the folder with its contents first, so its presence below shows that recordFileDir()
    // creates it.
    QDir(expected).removeRecursively();
    EXPECT_EQ(recordFileDir(), expected);
    EXPECT_TRUE(QFileInfo(expected).isDir());
}

// ---------------------------------------------------------------------------------------------------
// Unpacking downloads

TEST(ExtractDownloadedPackage, UnpacksFilesAndFoldersOfAWellFormedArchive)
{
    const QString folder = MakeTempDir(QStringLiteral("extract"));
    const QString archive = WriteArchive(
        folder, "good.zip",
        BuildZip({{"sub/", "", 040755}, {"sub/inner.txt", "inner"}, {"top.videofx", "package"}}));
    // "deep" does not exist yet, so unpacking has to create the parent folders as well.
    const QString destination = folder + QStringLiteral("/deep/good");
    ASSERT_TRUE(extractDownloadedPackage(archive, destination));
    EXPECT_EQ(TreeOf(destination), QStringList({"sub", "sub/inner.txt", "top.videofx"}));
    EXPECT_EQ(ReadFileBytes(destination + "/sub/inner.txt"), QByteArray("inner"));
    EXPECT_EQ(TreeOf(folder), QStringList({"deep", "deep/good", "deep/good/sub", "deep/good/sub/inner.txt",
                                           "deep/good/top.videofx", "good.zip"}))
        << "no staging folder is left behind";

    // Unpacking again over the earlier copy replaces its files and keeps what else is there.
    ASSERT_TRUE(WriteFileBytes(destination + "/top.videofx", "stale"));
    // This name is not in the archive; its survival shows that the new files are merged in and the
    // folder is not replaced.
    ASSERT_TRUE(WriteFileBytes(destination + "/mine.txt", "mine"));
    ASSERT_TRUE(extractDownloadedPackage(archive, destination));
    EXPECT_EQ(ReadFileBytes(destination + "/top.videofx"), QByteArray("package"));
    EXPECT_EQ(ReadFileBytes(destination + "/mine.txt"), QByteArray("mine"));
}

// Most rows put a sound "ok.txt" next to the faulty entry, so code that writes entries as it reads
// them would leave that file behind and fail the tree check.
TEST(ExtractDownloadedPackage, HostileArchivesAreRefusedWholeAndWriteNothing)
{
    const QByteArray good = BuildZip({{"ok.txt", "fine"}, {"second.txt", "second"}});
    // The cut takes the 22-byte end record and the last 8 bytes of the directory before it.
    QByteArray truncated = good.left(good.size() - 30);
    // 24 MiB of zeros deflated into a few kilobytes: sound, and far more than its size.
    QByteArray flat;
    {
        const QString bombFolder = MakeTempDir(QStringLiteral("flat"));
        {
            // BuildZip only stores, so the engine's writer does the deflating. The inner scope
            // ends its life before the file is read back.
            CNvZipWriter writer(bombFolder + "/flat.zip");
            writer.AddEntry(NV_ZIP_ENTRY_FILE, "ok.txt", "fine");
            writer.AddEntry(NV_ZIP_ENTRY_FILE, "flat.raw", QByteArray(24 << 20, '\0'));
            writer.Close();
        }
        flat = ReadFileBytes(bombFolder + "/flat.zip");
        // Makes sure the data was really packed: 24 MiB is 25165824 bytes, over 250 times this
        // limit.
        ASSERT_LT(flat.size(), 100000);
    }
    struct Row
    {
        const char* name;
        QByteArray archive;
    };
    // With the destination at out/pack, both "../escaped.txt" and "a/../../escaped.txt" resolve to
    // out/escaped.txt, which the listing of the whole folder would show.
    const Row rows[] = {
        {"zip slip", BuildZip({{"ok.txt", "fine"}, {"../escaped.txt", "evil"}})},
        {"deep zip slip", BuildZip({{"ok.txt", "fine"}, {"a/../../escaped.txt", "evil"}})},
        {"absolute path", BuildZip({{"ok.txt", "fine"}, {"/tmp/vantrel-absolute-escape.txt", "evil"}})},
        {"link", BuildZip({{"ok.txt", "fine"}, {"link", "/etc", 0120777}})},
        {"link then file through it", BuildZip({{"link", "..", 0120777}, {"link/escaped.txt", "evil"}})},
        {"truncated", truncated},
        {"damaged second entry", BuildZip({{"ok.txt", "fine"}, {"second.txt", "second", 0100644, true}})},
        {"no file at all", BuildZip({{"only/", "", 040755}})},
        {"not an archive", QByteArray("PK\x03\x04 this is not really a zip file")},
        {"empty file", QByteArray()},
        {"unpacks to far more than its size", flat},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString folder = MakeTempDir(QStringLiteral("hostile"));
        const QString archive = WriteArchive(folder, "hostile.zip", row.archive);
        const QString destination = folder + QStringLiteral("/out/pack");
        CapturedStderr captured;
        EXPECT_FALSE(extractDownloadedPackage(archive, destination));
        EXPECT_FALSE(captured.Take().isEmpty()) << "the refusal is logged";
        EXPECT_EQ(TreeOf(folder), QStringList({"hostile.zip"})) << "nothing written, not even the folder";
        // An absolute name would land outside the test folder, where TreeOf cannot see it, hence
        // the direct check.
        EXPECT_FALSE(QFileInfo::exists("/tmp/vantrel-absolute-escape.txt"));
        // Covers unpacking by way of a folder directly under the temp directory, from which ".."
        // would lead here.
        EXPECT_FALSE(QFileInfo::exists(QDir::tempPath() + "/escaped.txt"));

        // Into an existing destination, nothing is added either.
        ASSERT_TRUE(QDir().mkpath(destination));
        // The name matches an entry in most rows but the content differs, so an overwrite shows as
        // well as an addition.
        ASSERT_TRUE(WriteFileBytes(destination + "/ok.txt", "earlier"));
        EXPECT_FALSE(extractDownloadedPackage(archive, destination));
        EXPECT_EQ(TreeOf(destination), QStringList({"ok.txt"}));
        EXPECT_EQ(ReadFileBytes(destination + "/ok.txt"), QByteArray("earlier"));
    }
}

TEST(ExtractDownloadedPackage, ALinkInTheDestinationIsNeverFollowed)
{
    const QString folder = MakeTempDir(QStringLiteral("linked"));
    const QString outside = MakeTempDir(QStringLiteral("outside"));
    const QString destination = folder + QStringLiteral("/pack");
    ASSERT_TRUE(QDir().mkpath(destination));
    // The archive below is well formed; what makes it unacceptable is this link, through which
    // "sub/escaped.txt" would be written into the outside folder.
    ASSERT_TRUE(QFile::link(outside, destination + "/sub"));
    const QString archive =
        WriteArchive(folder, "pack.zip", BuildZip({{"a.txt", "a"}, {"sub/escaped.txt", "evil"}}));
    EXPECT_FALSE(extractDownloadedPackage(archive, destination));
    EXPECT_TRUE(TreeOf(outside).isEmpty());
    // "a.txt" comes before the entry under the link, so its absence shows that nothing is put in
    // place before all entries are accepted.
    EXPECT_FALSE(QFileInfo::exists(destination + "/a.txt")) << "refused whole";
}

TEST(ExtractDownloadedPackage, MissingArchiveCreatesNoFolder)
{
    const QString folder = MakeTempDir(QStringLiteral("missing"));
    EXPECT_FALSE(extractDownloadedPackage(folder + "/absent.zip", folder + "/absent"));
    EXPECT_FALSE(extractDownloadedPackage(folder, folder + "/absent")) << "a folder is no archive";
    EXPECT_FALSE(extractDownloadedPackage(QString(), folder + "/absent"));
    EXPECT_TRUE(TreeOf(folder).isEmpty());
}

// The widgets' grid and millisecond conversions: whole milliseconds cut toward zero (a model time
// just before 0 is still 0 ms), and a picture of exactly 1000 / 30 ms, the value every pixel and
// snap computation of the timeline was written against.
TEST(EditorTimes, WidgetMillisecondsAreWholeAndCutTowardZero)
{
    struct
    {
        int64_t us, ms;
    } rows[] = {{0, 0}, {999, 0}, {1000, 1}, {33333, 33}, {-999, 0}, {-1500, -1}, {4000000, 4000}};
    for (const auto& row : rows) {
        EXPECT_EQ(JNUsToMs(row.us), row.ms) << row.us;
        // Going back does not restore what was cut: 33333 µs becomes 33 ms and then 33000 µs.
        EXPECT_EQ(JNMsToUs(row.ms), row.ms * 1000) << row.ms;
    }
    EXPECT_EQ(kJNEditorFrameMs, 1000.0 / 30.0);
    // The length is cut to whole pictures at 30 per second, then to whole microseconds. One second
    // is exactly 30 pictures and stays as it is; 66666 falls just short of two and drops to one,
    // 33333; 66667 reaches two and gives 66666.
    EXPECT_EQ(mediaDurationInWholeFrames(1000000), 1000000);
    EXPECT_EQ(mediaDurationInWholeFrames(66666), 33333) << "two frames at 30 fps end at 66666.67 µs";
    EXPECT_EQ(mediaDurationInWholeFrames(66667), 66666);
}

} // namespace

// Downloaded archives are outside input: escaping paths, truncation, corrupt data, lying sizes and
// CRCs and zip bombs must all make extraction fail and leave nothing outside the destination.

#include "engine/foundation/nv_zip.h"
#include "tests/engine/foundation/zip_test_tools.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace ziptest;
using vantrel::test::CapturedStderr;

namespace {

// Every regular file under the base folder other than the archive itself.
QStringList FilesBesidesArchive(const QString& base, const QString& archiveName)
{
    QStringList files;
    const auto tree = SnapshotTree(base);
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        if (!it.key().endsWith(QLatin1Char('/')) && it.key() != archiveName)
            files << it.key();
    }
    return files;
}

// Names that would leave the destination, each in an archive that also holds a harmless file.
// "%BASE%" stands for the test's own folder, so an absolute name that got through would show up there.
const char* const kSlipNames[] = {
    "../evil.txt",
    "../../evil.txt",
    "sub/../../evil.txt",
    "sub/../sub/../../evil.txt",
    "%BASE%/abs-evil.txt",
    "C:/evil.txt",
    "c:evil.txt",
    "..\\evil.txt",
    "sub\\..\\..\\evil.txt",
    "\\%BASE_BACKSLASHED%\\abs-evil.txt",
    "./../evil.txt",
    "sub/..",
};

class ZipSlip : public ::testing::TestWithParam<const char*>
{
};

const char* const kSlipScript = R"PY(
import sys, zipfile
out, name = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('harmless.txt', b'fine')
    z.writestr(zipfile.ZipInfo(name), b'evil')
assert name in zipfile.ZipFile(out).namelist()
)PY";

TEST_P(ZipSlip, RefusedBeforeAnythingIsWritten)
{
    const QString base = vantrel::test::MakeTempDir(QStringLiteral("zip_slip"));
    QString name = QString::fromUtf8(GetParam());
    name.replace(QStringLiteral("%BASE%"), base);
    QString backslashed = base.mid(1);
    backslashed.replace(QLatin1Char('/'), QLatin1Char('\\'));
    name.replace(QStringLiteral("%BASE_BACKSLASHED%"), backslashed);
    const QString archive = base + "/slip.zip";
    const ToolResult made = RunPython(kSlipScript, {archive, name}, base);
    ASSERT_TRUE(made.ok) << made.output.constData();

    const QString dest = base + "/inner/dest";
    CapturedStderr err;
    CNvZipReader reader(archive);
    EXPECT_FALSE(reader.ExtractAll(dest));
    EXPECT_TRUE(err.Take().contains("Zip: refusing entry")) << name.toStdString();
    EXPECT_EQ(FilesBesidesArchive(base, "slip.zip"), QStringList()) << name.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dest));
    EXPECT_FALSE(QFileInfo::exists("/abs-evil.txt"));
}

INSTANTIATE_TEST_SUITE_P(Names, ZipSlip, ::testing::ValuesIn(kSlipNames));

// Names that stay inside the destination but are no file names to install: they would reach file
// lists, log lines and rich-text labels as line breaks, tabs or markup. The archive is refused whole,
// with a line that stays one line; names of every other kind install.
TEST(ZipNames, ControlCharactersAndMarkupInNamesAreRefused)
{
    const struct
    {
        const char* name; // UTF-8
        bool installed;
    } cases[] = {
        {"line\nbreak.png", false},           {"tab\there.png", false},
        {"sub/carriage\rreturn.png", false},  {"del\x7f.png", false},
        {"para\xe2\x80\xa9graph.png", false}, {"<b>bold</b>.png", false},
        {"sub/<img src=x>/a.png", false},     {"R\xc3\xa9sum\xc3\xa9 & co (1) \xe5\x9b\xbe.png", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString base = vantrel::test::MakeTempDir(QStringLiteral("zip_names"));
        RawZip zip;
        zip.AddFile("harmless.txt", "fine");
        zip.AddFile(c.name, "named").flags = 0x800; // UTF-8 name
        const QString archive = base + "/names.zip";
        ASSERT_TRUE(WriteFile(archive, zip.Build()));
        const QString dest = base + "/dest";
        CapturedStderr err;
        CNvZipReader reader(archive);
        EXPECT_EQ(reader.ExtractAll(dest), c.installed);
        const QByteArray log = err.Take();
        if (c.installed) {
            EXPECT_TRUE(QFileInfo::exists(dest + "/" + QString::fromUtf8(c.name))) << log.constData();
            continue;
        }
        EXPECT_TRUE(log.contains("Zip: refusing entry ")) << log.constData();
        EXPECT_TRUE(log.contains(": its name holds ")) << log.constData();
        EXPECT_EQ(log.count('\n'), 1) << log.constData();
        EXPECT_FALSE(log.contains('\t')) << log.constData();
        EXPECT_EQ(FilesBesidesArchive(base, "names.zip"), QStringList());
        EXPECT_FALSE(QFileInfo::exists(dest));
    }
}

// Archives bent field by field from an honest one holding a small file and a larger one.
struct BentCase
{
    const char* name;
    std::function<void(RawZip&)> bend;
    const char* expectedWarning;
    bool failsBeforeWriting; // refused while checking, before the destination is made
    const char* badEntry;    // the entry FileData must refuse too; null when only extraction is refused
};

std::ostream& operator<<(std::ostream& out, const BentCase& c)
{
    return out << c.name;
}

QByteArray Zeros(int size)
{
    return QByteArray(size, '\0');
}

RawZip HonestArchive()
{
    RawZip zip;
    zip.AddFile("first.txt", "first");
    zip.AddFile("pkg/data.bin", NoiseBytes(70000, 3) + Zeros(70000));
    return zip;
}

const BentCase kBentCases[] = {
    {"CorruptDeflateBlockType", [](RawZip& z) { z.At(1).stored[0] = char(0xFF); },
     "Zip: Z_DATA_ERROR: Input data is corrupted", false, "pkg/data.bin"},

    {"DeflateStreamCutShort",
     [](RawZip& z) {
         z.At(1).stored.chop(z.At(1).stored.size() / 2);
         z.At(1).compressedSize = uint32_t(z.At(1).stored.size());
     },
     "Zip: Z_DATA_ERROR: Input data is corrupted", false, "pkg/data.bin"},

    {"CrcMismatch", [](RawZip& z) { z.At(1).crc ^= 0x00010000; }, "does not match its index", false,
     "pkg/data.bin"},

    {"DeclaredSizeTooLarge", [](RawZip& z) { z.At(1).uncompressedSize += 100; }, "its index says", false,
     "pkg/data.bin"},

    {"DeclaredSizeTooSmall", [](RawZip& z) { z.At(1).uncompressedSize -= 1; },
     "inflates to more than its declared", false, "pkg/data.bin"},

    {"StoredSizesDisagree",
     [](RawZip& z) {
         z.At(0).method = 0;
         z.At(0).stored = "first";
         z.At(0).compressedSize = 5;
         z.At(0).uncompressedSize = 4;
     },
     "stored entry sizes disagree", true, "first.txt"},

    {"DataRunsPastEndOfArchive", [](RawZip& z) { z.At(1).compressedSize += 1000000; }, "is truncated", true,
     "pkg/data.bin"},

    {"CentralDirectoryShorterThanEndRecordSays", [](RawZip& z) { z.totalEntriesAdjust = 1; },
     "Zip: Failed to read complete header, index may be incomplete", true, nullptr},

    // A count that lost its high bits (a writer without ZIP64) would list part of the archive.
    {"CountCutShort", [](RawZip& z) { z.totalEntriesAdjust = -1; }, "its end record says", true, nullptr},

    {"DuplicateName", [](RawZip& z) { z.At(0).name = "pkg/data.bin"; },
     "Zip: the name pkg/data.bin appears twice in the index", true, nullptr},

    {"VersionNeededTooHigh", [](RawZip& z) { z.At(1).versionNeeded = 45; },
     "Zip: .ZIP specification version 45 implementationis needed to extract the data.", true, "pkg/data.bin"},

    {"Encrypted", [](RawZip& z) { z.At(1).flags |= 1; },
     "Zip: Unsupported encryption method is needed to extract the data.", true, "pkg/data.bin"},

    {"UnknownMethod", [](RawZip& z) { z.At(1).method = 12; },
     "Zip: Unsupported compression method 12 is needed to extract the data.", true, "pkg/data.bin"},

    {"UnsupportedHostSystem", [](RawZip& z) { z.At(1).versionMadeBy = (5 << 8) | 20; },
     "Zip: Zip entry format at 1 is not supported.", true, nullptr},

    {"NameWithNul", [](RawZip& z) { z.At(1).name = QByteArray("pkg/ok\0/../../evil.bin", 22); },
     "a NUL character", true, nullptr},
    {"FileEntryWithoutName",
     [](RawZip& z) {
         z.At(1).name = "./";
         z.At(1).externalAttributes = 0100644u << 16;
     },
     "has no file name", true, nullptr},
};

class ZipBentArchive : public ::testing::TestWithParam<BentCase>
{
};

TEST_P(ZipBentArchive, ExtractionFailsAndLeavesNoFile)
{
    const BentCase& c = GetParam();
    const QString base = vantrel::test::MakeTempDir(QStringLiteral("zip_bent"));
    RawZip zip = HonestArchive();
    c.bend(zip);
    const QString archive = base + "/bent.zip";
    ASSERT_TRUE(WriteFile(archive, zip.Build()));

    const QString dest = base + "/dest";
    CapturedStderr err;
    CNvZipReader reader(archive);
    EXPECT_FALSE(reader.ExtractAll(dest));
    const QByteArray log = err.Take();
    EXPECT_TRUE(log.contains(c.expectedWarning)) << log.constData();
    QStringList leftOver = FilesBesidesArchive(base, "bent.zip");
    if (!c.failsBeforeWriting) {
        // Entries before the bad one may stand; the bad entry's half-written file may not.
        leftOver.removeAll("dest/first.txt");
    } else {
        EXPECT_FALSE(QFileInfo::exists(dest));
    }
    EXPECT_EQ(leftOver, QStringList());
    if (c.badEntry) {
        EXPECT_TRUE(reader.FileData(c.badEntry).isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ZipBentArchive, ::testing::ValuesIn(kBentCases),
                         [](const ::testing::TestParamInfo<BentCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ZipHostileInput, NonArchivesAreRefused)
{
    const QString base = vantrel::test::MakeTempDir(QStringLiteral("zip_nonarchive"));
    struct Row
    {
        const char* name;
        QByteArray content;
        const char* warning;
    } rows[] = {
        {"text.zip", "this is plainly not an archive\n", "Zip: not a zip file!"},
        {"empty.zip", QByteArray(), "Zip: not a zip file!"},
        {"headonly.zip", QByteArray("PK\x03\x04", 4) + NoiseBytes(1000, 1), "Zip: EndOfDirectory not found"},
    };
    for (const Row& row : rows) {
        const QString archive = base + "/" + row.name;
        ASSERT_TRUE(WriteFile(archive, row.content));
        CapturedStderr err;
        CNvZipReader reader(archive);
        EXPECT_TRUE(reader.FileInfoList().isEmpty()) << row.name;
        EXPECT_FALSE(reader.ExtractAll(base + "/dest")) << row.name;
        EXPECT_TRUE(err.Take().contains(row.warning)) << row.name;
        EXPECT_FALSE(QFileInfo::exists(base + "/dest")) << row.name;
    }
    CNvZipReader missing(base + "/no-such.zip");
    EXPECT_EQ(missing.Status(), NV_ZIP_FILE_OPEN_ERROR);
    EXPECT_FALSE(missing.IsReadable());
    EXPECT_TRUE(missing.FileInfoList().isEmpty());
    EXPECT_FALSE(missing.ExtractAll(base + "/dest"));
    EXPECT_FALSE(QFileInfo::exists(base + "/dest"));
}

const char* const kTruncationSourceScript = R"PY(
import sys, zipfile, random
random.seed(5)
out = sys.argv[1]
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('one.txt', b'one' * 1000)
    z.writestr('two/noise.bin', bytes(random.getrandbits(8) for _ in range(50000)))
    z.writestr('three.txt', b'three' * 1000)
)PY";

TEST(ZipHostileInput, TruncatedArchivesAreRefusedAtEveryCut)
{
    const QString base = vantrel::test::MakeTempDir(QStringLiteral("zip_truncated"));
    const QString whole = base + "/whole.zip";
    ASSERT_TRUE(RunPython(kTruncationSourceScript, {whole}, base).ok);
    const QByteArray bytes = ReadFile(whole);
    ASSERT_GT(bytes.size(), 50000);
    ASSERT_TRUE(CNvZipReader(whole).ExtractAll(base + "/control"));

    const int cuts[] = {4,
                        29,
                        100,
                        bytes.size() / 2,
                        bytes.size() - 200,
                        bytes.size() - 60,
                        bytes.size() - 23,
                        bytes.size() - 1};
    for (int cut : cuts) {
        const QString dir = vantrel::test::MakeTempDir(QStringLiteral("zip_cut"));
        ASSERT_TRUE(WriteFile(dir + "/cut.zip", bytes.left(cut)));
        CapturedStderr err;
        EXPECT_FALSE(CNvZipReader(dir + "/cut.zip").ExtractAll(dir + "/dest")) << "cut at " << cut;
        EXPECT_EQ(FilesBesidesArchive(dir, "cut.zip"), QStringList()) << "cut at " << cut;
    }
}

TEST(ZipHostileInput, BombsStopAtTheDeclaredSize)
{
    const QString base = vantrel::test::MakeTempDir(QStringLiteral("zip_bomb"));
    // 64 MB of zeros squeezed into about 64 KB, declaring 1000 bytes.
    RawZip liar;
    liar.AddFile("bomb.bin", Zeros(64 << 20)).uncompressedSize = 1000;
    const QByteArray liarBytes = liar.Build();
    ASSERT_LT(liarBytes.size(), 200000);
    ASSERT_TRUE(WriteFile(base + "/liar.zip", liarBytes));
    {
        CapturedStderr err;
        CNvZipReader reader(base + "/liar.zip");
        EXPECT_TRUE(reader.FileData("bomb.bin").isEmpty());
        EXPECT_FALSE(reader.ExtractAll(base + "/dest"));
        EXPECT_TRUE(err.Take().contains("inflates to more than its declared size 1000"));
        EXPECT_FALSE(QFileInfo::exists(base + "/dest/bomb.bin"));
    }

    // Many entries sharing one compressed body multiply a small archive's output.
    RawZip overlapping;
    overlapping.AddFile("payload/0.bin", Zeros(4 << 20));
    for (int i = 1; i < 200; ++i) {
        overlapping.AddFile(QByteArray("payload/") + QByteArray::number(i) + ".bin", QByteArray())
            .sharesDataOf = 0;
        overlapping.At(i).crc = overlapping.At(0).crc;
        overlapping.At(i).compressedSize = overlapping.At(0).compressedSize;
        overlapping.At(i).uncompressedSize = overlapping.At(0).uncompressedSize;
    }
    ASSERT_TRUE(WriteFile(base + "/overlap.zip", overlapping.Build()));
    CapturedStderr err;
    EXPECT_FALSE(CNvZipReader(base + "/overlap.zip").ExtractAll(base + "/dest2"));
    EXPECT_TRUE(err.Take().contains("overlap, nothing extracted"));
    EXPECT_FALSE(QFileInfo::exists(base + "/dest2"));
}

// A small archive honestly declaring far more than it holds: every entry's data is sound, but
// unpacking it would turn a download of a few kilobytes into a disk's worth of files.
TEST(ZipHostileInput, ArchivesUnpackingToFarMoreThanTheirSizeAreRefused)
{
    const QString base = vantrel::test::MakeTempDir(QStringLiteral("zip_ratio"));
    RawZip bomb;
    bomb.AddFile("first.txt", "first");
    bomb.AddFile("flat.raw", Zeros(24 << 20));
    const QByteArray bombBytes = bomb.Build();
    ASSERT_LT(bombBytes.size(), 100000);
    ASSERT_TRUE(WriteFile(base + "/bomb.zip", bombBytes));
    {
        CapturedStderr err;
        CNvZipReader reader(base + "/bomb.zip");
        EXPECT_TRUE(reader.IsIndexComplete());
        EXPECT_EQ(reader.DeclaredUnpackedSize(), (24 << 20) + 5);
        EXPECT_FALSE(reader.CheckUnpackedSize());
        EXPECT_FALSE(reader.ExtractAll(base + "/dest"));
        EXPECT_TRUE(reader.FileData("flat.raw").isEmpty());
        EXPECT_EQ(reader.FileData("first.txt"), QByteArray("first"));
        EXPECT_TRUE(err.Take().contains("bytes of files, more than")) ;
        EXPECT_FALSE(QFileInfo::exists(base + "/dest"));
    }

    // Below the floor, the same flat data unpacks whatever its ratio; above it, noise that makes
    // the archive big enough keeps it within the ratio.
    RawZip flat;
    flat.AddFile("flat.raw", Zeros(12 << 20));
    ASSERT_TRUE(WriteFile(base + "/flat.zip", flat.Build()));
    EXPECT_TRUE(CNvZipReader(base + "/flat.zip").ExtractAll(base + "/flat"));
    EXPECT_EQ(QFileInfo(base + "/flat/flat.raw").size(), 12 << 20);

    RawZip mixed;
    mixed.AddFile("noise.bin", NoiseBytes(300000, 7));
    mixed.AddFile("flat.raw", Zeros(24 << 20));
    ASSERT_TRUE(WriteFile(base + "/mixed.zip", mixed.Build()));
    EXPECT_TRUE(CNvZipReader(base + "/mixed.zip").ExtractAll(base + "/mixed"));
    EXPECT_EQ(QFileInfo(base + "/mixed/flat.raw").size(), 24 << 20);

    EXPECT_EQ(NvZipUnpackedSizeLimit(0), 16 << 20);
    EXPECT_EQ(NvZipUnpackedSizeLimit(1 << 20), 100ll << 20);
    EXPECT_EQ(NvZipUnpackedSizeLimit(std::numeric_limits<int64_t>::max() / 10),
              std::numeric_limits<int64_t>::max());
}

// More than 65535 entries need ZIP64: the end record then holds 0xFFFF and the true count lives in
// a record of its own. Python writes one exactly as other tools do.
const char* const kManyEntriesScript = R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:
    for i in range(65540):
        z.writestr('e/%d' % i, b'')
)PY";

TEST(ZipHostileInput, Zip64ArchivesAreRefusedNotReadInPart)
{
    const QString base = vantrel::test::MakeTempDir(QStringLiteral("zip_zip64"));
    const QString archive = base + "/many.zip";
    ASSERT_TRUE(RunPython(kManyEntriesScript, {archive}, base).ok);
    CapturedStderr err;
    CNvZipReader reader(archive);
    EXPECT_FALSE(reader.IsIndexComplete());
    EXPECT_FALSE(reader.ExtractAll(base + "/dest"));
    EXPECT_TRUE(err.Take().contains("Zip: ZIP64 archives are not supported"));
    EXPECT_FALSE(QFileInfo::exists(base + "/dest"));
}

// Folders written with permission bits only, or with DOS attributes that do not say so, are known
// by the slash that ends their name.
TEST(ZipFolders, ATypelessEntryEndingInASlashIsAFolder)
{
    const QString base = vantrel::test::MakeTempDir(QStringLiteral("zip_typeless"));
    RawZip zip;
    zip.AddDirectory("plain/").externalAttributes = 0755u << 16;
    zip.AddFile("plain/inside.txt", "inside");
    zip.AddDirectory("dos/").versionMadeBy = 0x0014;
    zip.At(2).externalAttributes = 0x20;
    zip.AddFile("dos/inside.txt", "dos");
    zip.AddFile("typeless.txt", "file").externalAttributes = 0644u << 16;
    ASSERT_TRUE(WriteFile(base + "/typeless.zip", zip.Build()));
    CNvZipReader reader(base + "/typeless.zip");
    const CNvList<SNvZipEntryInfo> list = reader.FileInfoList();
    ASSERT_EQ(list.size(), 5);
    EXPECT_TRUE(list[0].isDir && !list[0].isFile);
    EXPECT_TRUE(list[2].isDir && !list[2].isFile);
    EXPECT_TRUE(list[4].isFile && !list[4].isDir);
    ASSERT_TRUE(reader.ExtractAll(base + "/dest"));
    EXPECT_EQ(ReadFile(base + "/dest/plain/inside.txt"), QByteArray("inside"));
    EXPECT_EQ(ReadFile(base + "/dest/dos/inside.txt"), QByteArray("dos"));
    EXPECT_EQ(ReadFile(base + "/dest/typeless.txt"), QByteArray("file"));
}

} // namespace

// Extraction of archives made by the tools people really use (Python's zipfile, Info-ZIP's zip),
// including names in GBK without the UTF-8 flag, and the permissions extraction leaves behind.

#include "engine/foundation/nv_zip.h"
#include "tests/engine/foundation/zip_test_tools.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QTextCodec>
#include <sys/stat.h>

using namespace ziptest;

namespace {

// A source tree with what archives of materials hold: nested folders, an empty file, data that
// does not compress, data that compresses well, and names outside ASCII.
void MakeSourceTree(const QString& root)
{
    ASSERT_TRUE(WriteFile(root + "/a.txt", "hello, archive\n"));
    // The size and seed are repeated where ExtractByteIdentically checks FileData, so both places
    // must change together.
    ASSERT_TRUE(WriteFile(root + "/sub/deep/noise.bin", NoiseBytes(200000, 7)));
    ASSERT_TRUE(WriteFile(root + "/sub/empty.dat", QByteArray()));
    // These 1048576 zero bytes deflate to very little, so the archive unpacks to many times its
    // own size. The whole tree has to stay below the 16 MiB that NvZipUnpackedSizeLimit allows
    // even the smallest archive.
    ASSERT_TRUE(WriteFile(root + "/zeros.bin", QByteArray(1 << 20, '\0')));
    ASSERT_TRUE(WriteFile(root + QString::fromUtf8("/中文目录/名字 with space.txt"), "utf-8 name\n"));
    // Each folder in this tree holds at least one file. An empty folder added here would be lost
    // by the cases that write no directory entries, and their comparison would fail.
    ASSERT_TRUE(WriteFile(root + "/.nomedia", "dot file\n"));
}

// The third argument picks the variant. Only 'stored_with_dirs' writes directory entries, leaving
// out the root. 'mixed' falls to the last branch, where entry 0 is stored, entry 1 deflated, and
// so on. Unseekable has no tell or seek, which makes zipfile fall back to data descriptors.
// Sorting dirs in place also fixes the order in which os.walk descends, so the entry order is
// repeatable.
const char* const kPythonZipScript = R"PY(
import os, sys, zipfile
src, out, mode = sys.argv[1], sys.argv[2], sys.argv[3]

class Unseekable:
    """Makes zipfile stream: sizes and CRCs follow each entry's data in a data descriptor."""
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()

target = Unseekable(open(out, 'wb')) if mode == 'streamed' else out
with zipfile.ZipFile(target, 'w') as z:
    i = 0
    for root, dirs, files in os.walk(src):
        dirs.sort(); files.sort()
        rel = os.path.relpath(root, src)
        if mode == 'stored_with_dirs' and rel != '.':
            z.write(root, rel + '/', compress_type=zipfile.ZIP_STORED)
        for f in files:
            path = os.path.join(root, f)
            if mode in ('deflated', 'streamed'):
                method = zipfile.ZIP_DEFLATED
            elif mode == 'stored_with_dirs':
                method = zipfile.ZIP_STORED
            else:
                method = zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED
            i += 1
            z.write(path, os.path.relpath(path, src), compress_type=method)
)PY";

struct ToolCase
{
    // Becomes the suffix of the generated test's name, so it must be unique and hold only letters,
    // digits or underscores.
    const char* name;
    const char* tool; // "python" or "zip"
    // For "python" these follow the source and archive paths, so the first one arrives as the
    // script's mode. For "zip" they are options and go before the archive path.
    QStringList arguments;
};

// GoogleTest prints parameters through this operator, so a failure shows the case name and not a
// dump of the struct's bytes.
std::ostream& operator<<(std::ostream& out, const ToolCase& c)
{
    return out << c.name;
}

class ZipToolArchives : public ::testing::TestWithParam<ToolCase>
{
};

// Packs the same tree with the case's tool, extracts it and compares snapshots of both trees. The
// keys are compared first, which catches missing and extra paths, and then the content behind each
// key.
TEST_P(ZipToolArchives, ExtractByteIdentically)
{
    const ToolCase& c = GetParam();
    const QString base = vantrel::test::MakeTempDir(QStringLiteral("zip_tool"));
    const QString src = base + "/src";
    MakeSourceTree(src);
    // The archive stands beside the source folder, not in it, so a recursive run of zip over "."
    // cannot pick up its own output.
    const QString archive = base + "/archive.zip";
    ToolResult made;
    if (QLatin1String(c.tool) == QLatin1String("python"))
        made = RunPython(kPythonZipScript, QStringList{src, archive} + c.arguments, base);
    else
        made = RunTool(QStringLiteral("zip"), c.arguments + QStringList{archive, QStringLiteral(".")}, src);
    ASSERT_TRUE(made.ok) << made.output.constData();

    CNvZipReader reader(archive);
    ASSERT_TRUE(reader.IsReadable());
    const QString dest = base + "/out/dest"; // neither folder exists yet
    ASSERT_TRUE(reader.ExtractAll(dest));
    const auto expected = SnapshotTree(src);
    const auto extracted = SnapshotTree(dest);
    EXPECT_EQ(extracted.keys(), expected.keys());
    // Comparing inside EXPECT_TRUE keeps a failure message down to the path; EXPECT_EQ would print
    // the contents, up to a megabyte of them.
    for (auto it = expected.begin(); it != expected.end(); ++it)
        EXPECT_TRUE(extracted.value(it.key()) == it.value()) << it.key().toStdString();

    // FileData reads the same bytes by the listed path.
    EXPECT_EQ(reader.FileData(QStringLiteral("sub/deep/noise.bin")), NoiseBytes(200000, 7));
    EXPECT_EQ(reader.FileData(QString::fromUtf8("中文目录/名字 with space.txt")), QByteArray("utf-8 name\n"));
    EXPECT_TRUE(reader.FileData(QStringLiteral("no/such/entry")).isEmpty());
}

// For zip, -D leaves out directory entries, -0 stores without compressing, -9 compresses hardest
// and -X drops extra file attributes.
INSTANTIATE_TEST_SUITE_P(
    Tools, ZipToolArchives,
    ::testing::Values(ToolCase{"PythonDeflatedNoDirectoryEntries", "python", {"deflated"}},
                      ToolCase{"PythonStoredWithDirectoryEntries", "python", {"stored_with_dirs"}},
                      ToolCase{"PythonMixedMethods", "python", {"mixed"}},
                      ToolCase{"PythonStreamedWithDataDescriptors", "python", {"streamed"}},
                      ToolCase{"ZipRecursive", "zip", {"-q", "-r"}},
                      ToolCase{"ZipNoDirectoryEntries", "zip", {"-q", "-r", "-D"}},
                      ToolCase{"ZipStored", "zip", {"-q", "-r", "-0"}},
                      ToolCase{"ZipBestNoExtraFields", "zip", {"-q", "-r", "-9", "-X"}}),
    [](const ::testing::TestParamInfo<ToolCase>& info) { return std::string(info.param.name); });

// Names written in GBK by tools on Chinese systems carry no UTF-8 flag.
const char* const kGbkOnDiskScript = R"PY(
import os, sys
src = sys.argv[1].encode()
os.makedirs(src + b'/' + '素材'.encode('gbk'), exist_ok=True)
open(src + b'/' + '素材'.encode('gbk') + b'/' + '中文名.txt'.encode('gbk'), 'wb').write(b'gbk named file\n')
open(src + b'/plain.txt', 'wb').write(b'plain\n')
)PY";

// Writes an ASCII placeholder as long as the GBK name (15 bytes), then swaps the bytes in the
// finished file. Equal length keeps the recorded name lengths and offsets valid, and the CRC
// covers only the data. The count of 2 is the local header plus the central directory. An ASCII
// name leaves flag 0x800 unset, which the last assertion confirms.
const char* const kGbkPatchedScript = R"PY(
import sys, zipfile
out = sys.argv[1]
name = '素材/中文名.txt'.encode('gbk')
placeholder = b'Q' * len(name)
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr(placeholder.decode(), b'gbk named file\n')
    z.writestr('plain.txt', b'plain\n')
data = open(out, 'rb').read()
assert data.count(placeholder) == 2
data = data.replace(placeholder, name)
open(out, 'wb').write(data)
z = zipfile.ZipFile(out)
assert all(i.flag_bits & 0x800 == 0 for i in z.infolist())
)PY";

class ZipGbkNames : public ::testing::TestWithParam<const char*>
{
};

// The archive comes either from zip run over files whose names on disk are raw GBK bytes, or from
// the patched Python archive. Both must list, read and extract under the same decoded path.
TEST_P(ZipGbkNames, DecodedAsGbkWhenNotUtf8)
{
    // Without this codec in the Qt build the names could not be decoded, so the test stops here
    // with a plain cause.
    ASSERT_NE(QTextCodec::codecForName("GBK"), nullptr);
    const QString base = vantrel::test::MakeTempDir(QStringLiteral("zip_gbk"));
    const QString archive = base + "/gbk.zip";
    if (QLatin1String(GetParam()) == QLatin1String("zip")) {
        const QString src = base + "/src";
        ASSERT_TRUE(RunPython(kGbkOnDiskScript, {src}, base).ok);
        const ToolResult made = RunTool(QStringLiteral("zip"), {"-q", "-r", "-D", archive, "."}, src);
        ASSERT_TRUE(made.ok) << made.output.constData();
    } else {
        const ToolResult made = RunPython(kGbkPatchedScript, {archive}, base);
        ASSERT_TRUE(made.ok) << made.output.constData();
    }
    const QString gbkPath = QString::fromUtf8("素材/中文名.txt");

    CNvZipReader reader(archive);
    QStringList paths;
    for (const SNvZipEntryInfo& info : reader.FileInfoList())
        paths << info.path;
    EXPECT_TRUE(paths.contains(gbkPath)) << paths.join(", ").toStdString();
    EXPECT_EQ(reader.FileData(gbkPath), QByteArray("gbk named file\n"));

    const QString dest = base + "/dest";
    ASSERT_TRUE(reader.ExtractAll(dest));
    EXPECT_EQ(ReadFile(dest + "/" + gbkPath), QByteArray("gbk named file\n"));
    EXPECT_EQ(ReadFile(dest + "/plain.txt"), QByteArray("plain\n"));
}

INSTANTIATE_TEST_SUITE_P(Tools, ZipGbkNames, ::testing::Values("zip", "python"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

// Returns the permission bits, or -1 when stat fails, which matches no expected mode. The mask
// drops the file type: 0100644 becomes 0644.
int ModeOf(const QString& path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// The upper 16 bits of external_attr carry the Unix mode, and create_system 3 marks the entry as
// made on Unix. The parents of group.txt get no entries of their own, so extraction has to create
// them without any recorded mode.
const char* const kWideOpenModesScript = R"PY(
import sys, zipfile
out = sys.argv[1]
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    d = zipfile.ZipInfo('open/')
    d.create_system = 3
    d.external_attr = (0o40777 << 16) | 0x10
    z.writestr(d, b'')
    f = zipfile.ZipInfo('open/all.txt')
    f.create_system = 3
    f.external_attr = 0o100777 << 16
    z.writestr(f, b'x')
    g = zipfile.ZipInfo('implied/parents/group.txt')
    g.create_system = 3
    g.external_attr = 0o100666 << 16
    z.writestr(g, b'y')
)PY";

TEST(ZipExtractPermissions, NeverGroupOrWorldWritable)
{
    const QString base = vantrel::test::MakeTempDir(QStringLiteral("zip_modes"));
    const QString archive = base + "/modes.zip";
    ASSERT_TRUE(RunPython(kWideOpenModesScript, {archive}, base).ok);
    const QString dest = base + "/dest";
    CNvZipReader reader(archive);
    ASSERT_TRUE(reader.ExtractAll(dest));
    // The archive asks for 0777 here; clearing the group and world write bits (022) gives 0755.
    EXPECT_EQ(ModeOf(dest + "/open"), 0755);
    EXPECT_EQ(ModeOf(dest + "/implied"), 0755);
    EXPECT_EQ(ModeOf(dest + "/implied/parents"), 0755);
    // Also recorded as 0777, but a file is expected to lose its execute bits too, hence 0644 and
    // not 0755.
    EXPECT_EQ(ModeOf(dest + "/open/all.txt"), 0644);
    EXPECT_EQ(ModeOf(dest + "/implied/parents/group.txt"), 0644);
    EXPECT_EQ(ReadFile(dest + "/implied/parents/group.txt"), QByteArray("y"));
}

TEST(ZipExtractOverwrite, ReplacesEarlierFilesButNeverWritesThroughLinks)
{
    const QString base = vantrel::test::MakeTempDir(QStringLiteral("zip_links"));
    RawZip zip;
    zip.AddFile("pkg/a.txt", "new content");
    const QString archive = base + "/a.zip";
    ASSERT_TRUE(WriteFile(archive, zip.Build()));

    const QString dest = base + "/dest";
    // The old text is 26 bytes and the new one 11, so a file overwritten without being cut short
    // would show leftover bytes.
    ASSERT_TRUE(WriteFile(dest + "/pkg/a.txt", "old content that is longer"));
    ASSERT_TRUE(CNvZipReader(archive).ExtractAll(dest));
    EXPECT_EQ(ReadFile(dest + "/pkg/a.txt"), QByteArray("new content"));

    // A link already standing in the destination must not carry the entry elsewhere.
    const QString outside = base + "/outside";
    ASSERT_TRUE(QDir().mkpath(outside));
    const QString linked = base + "/linked";
    ASSERT_TRUE(QDir().mkpath(linked));
    // The link takes the place of the entry's folder: followed blindly, pkg/a.txt would land in
    // outside/a.txt.
    ASSERT_TRUE(QFile::link(outside, linked + "/pkg"));
    vantrel::test::CapturedStderr err;
    EXPECT_FALSE(CNvZipReader(archive).ExtractAll(linked));
    EXPECT_TRUE(err.Take().contains("Zip: refusing to extract through the link"));
    // Hidden entries are listed as well, so a dot file left behind the link would also fail the
    // test.
    EXPECT_TRUE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

} // namespace

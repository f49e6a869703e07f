// Archives written by CNvZipWriter and NvZipAddFolder, checked by outside readers (Python's
// zipfile, unzip -t) as well as by our own reader.

#include "engine/foundation/nv_zip.h"
#include "tests/engine/foundation/zip_test_tools.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace ziptest;
using vantrel::test::CapturedStderr;

namespace {

// Python's view of an archive: one object per entry in directory order, and whether testzip
// found every CRC right.
const char* const kInspectScript = R"PY(
import json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
entries = [dict(name=i.filename, external=i.external_attr, date=list(i.date_time), flags=i.flag_bits,
                method=i.compress_type, system=i.create_system, size=i.file_size) for i in z.infolist()]
print(json.dumps(dict(entries=entries, bad=z.testzip())))
)PY";

// Writes archives with CNvZipWriter, directly or through NvZipAddFolder, and has them judged by
// programs that share no code with it before the project's own reader unpacks them. Inspect runs
// the Python script and parses the JSON it prints; a failed run is recorded as a test failure and
// yields an empty object. ExpectUnzipAccepts does the same job with unzip. The writer has to be
// closed, by Close or by its destructor, before anything opens the archive, which is why many
// writers live in a block of their own.
QJsonObject Inspect(const QString& archive)
{
    const ToolResult result = RunPython(kInspectScript, {archive}, QFileInfo(archive).absolutePath());
    EXPECT_TRUE(result.ok) << result.output.constData();
    return QJsonDocument::fromJson(result.output).object();
}

void ExpectUnzipAccepts(const QString& archive)
{
    // With -t, unzip unpacks the entries without writing them and checks their CRCs. Both the exit
    // code and the closing phrase must be right; neither check is fatal, so the calling test goes
    // on.
    const ToolResult test =
        RunTool(QStringLiteral("unzip"), {"-t", archive}, QFileInfo(archive).absolutePath());
    EXPECT_TRUE(test.ok) << test.output.constData();
    EXPECT_TRUE(test.output.contains("No errors detected")) << test.output.constData();
}

TEST(ZipAddFolder, WritesPrefixedEntriesThatOtherToolsAccept)
{
    const QString base = vantrel::test::MakeTempDir(QStringLiteral("zip_addfolder"));
    const QString folder = base + "/template";
    ASSERT_TRUE(WriteFile(folder + "/x.txt", "x content\n"));
    ASSERT_TRUE(WriteFile(folder + "/y.z/w.txt", "w content\n"));
    const QString archive = base + "/out.zip";
    {
        CNvZipWriter writer(archive);
        EXPECT_TRUE(writer.IsWritable());
        EXPECT_TRUE(NvZipAddFolder(&writer, folder, QStringLiteral("P")));
        writer.Close();
        // Status is read after Close, so an error met while finishing the archive counts too.
        EXPECT_EQ(writer.Status(), NV_ZIP_NO_ERROR);
    }
    ExpectUnzipAccepts(archive);

    const QJsonObject view = Inspect(archive);
    // testzip returns None when no entry is damaged, which arrives as JSON null. A missing key
    // would be undefined, not null, so an empty object from a failed Inspect does not pass.
    EXPECT_TRUE(view.value("bad").isNull());
    const QJsonArray entries = view.value("entries").toArray();
    QStringList names;
    for (const QJsonValue& value : entries) {
        const QJsonObject entry = value.toObject();
        const QString name = entry.value("name").toString();
        names << name;
        const bool directory = name.endsWith('/');
        // The upper 16 bits hold the Unix mode: 0x4000 marks a folder, 0x8000 a regular file. A
        // file gives 0x81FD0000, or 2,180,841,472, which is more than a 32-bit int holds, hence
        // the 64-bit types on both sides.
        EXPECT_EQ(entry.value("external").toVariant().toLongLong(),
                  qint64(((directory ? 0x4000 : 0x8000) | 0775)) << 16)
            << name.toStdString();
        // Date and time are stored as zero, which Python unpacks as 1980 plus 0 years, month 0,
        // day 0.
        EXPECT_EQ(entry.value("date").toArray(), (QJsonArray{1980, 0, 0, 0, 0, 0})) << name.toStdString();
        // Bit 0x800 declares the name to be UTF-8; it is expected even though the names here are
        // plain ASCII.
        EXPECT_EQ(entry.value("flags").toInt() & 0x800, 0x800);
        EXPECT_EQ(entry.value("method").toInt(), 8);
        EXPECT_EQ(entry.value("system").toInt(), 3);
    }
    // The folder's entries come in the file system's order, each sub-folder's entry before its content.
    ASSERT_EQ(names.size(), 4);
    EXPECT_EQ(names[0], "P/");
    // Sorting a copy removes the dependence on the file system's order, while names keeps the real
    // order for the check of parent before child.
    QStringList sorted = names;
    sorted.sort();
    EXPECT_EQ(sorted, (QStringList{"P/", "P/x.txt", "P/y.z/", "P/y.z/w.txt"}));
    EXPECT_LT(names.indexOf("P/y.z/"), names.indexOf("P/y.z/w.txt"));

    CNvZipReader reader(archive);
    const QString dest = base + "/dest";
    ASSERT_TRUE(reader.ExtractAll(dest));
    // The prefix "P" becomes a folder on extraction, so the comparison starts one level below
    // dest.
    EXPECT_EQ(SnapshotTree(dest + "/P"), SnapshotTree(folder));
}

TEST(ZipAddFolder, RoundTripsNestedUnicodeHiddenAndLargeFiles)
{
    const QString base = vantrel::test::MakeTempDir(QStringLiteral("zip_roundtrip"));
    const QString folder = base + "/template";
    // One MiB of noise hardly shrinks under deflate, so a large compressed stream passes through
    // the writer and the readers.
    ASSERT_TRUE(WriteFile(folder + "/noise.bin", NoiseBytes(1 << 20, 11)));
    ASSERT_TRUE(WriteFile(folder + "/empty.txt", QByteArray()));
    ASSERT_TRUE(WriteFile(folder + "/.config", "hidden\n"));
    ASSERT_TRUE(WriteFile(folder + QString::fromUtf8("/字幕/样式/style.xml"), "<style/>\n"));
    // An empty folder survives the round trip only if it has an entry of its own, since no file
    // inside would bring it back.
    ASSERT_TRUE(QDir().mkpath(folder + "/empty-folder"));
    const QString archive = base + "/out.zip";
    {
        CNvZipWriter writer(archive);
        EXPECT_TRUE(NvZipAddFolder(&writer, folder, QString()));
    } // the destructor closes
    ExpectUnzipAccepts(archive);
    EXPECT_TRUE(Inspect(archive).value("bad").isNull());

    const QString pythonDest = base + "/python";
    ASSERT_TRUE(RunPython("import sys, zipfile\nzipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])",
                          {archive, pythonDest}, base)
                    .ok);
    // SnapshotTree includes hidden files, so losing .config would show here as well.
    EXPECT_EQ(SnapshotTree(pythonDest), SnapshotTree(folder));

    const QString ownDest = base + "/own";
    ASSERT_TRUE(CNvZipReader(archive).ExtractAll(ownDest));
    EXPECT_EQ(SnapshotTree(ownDest), SnapshotTree(folder));
}

TEST(ZipAddFolder, MissingFolderFails)
{
    const QString base = vantrel::test::MakeTempDir(QStringLiteral("zip_missing"));
    CNvZipWriter writer(base + "/out.zip");
    CapturedStderr err;
    EXPECT_FALSE(NvZipAddFolder(&writer, base + "/no-such-folder", QStringLiteral("P")));
    // The text is taken before the call with a null writer, so for that call only the result is
    // checked.
    EXPECT_EQ(err.Take(), QByteArray("path is not exist\n"));
    EXPECT_FALSE(NvZipAddFolder(nullptr, base, QString()));
}

TEST(ZipWriter, EntryKindsAndNames)
{
    const QString base = vantrel::test::MakeTempDir(QStringLiteral("zip_kinds"));
    const QString archive = base + "/kinds.zip";
    {
        CNvZipWriter writer(archive);
        writer.AddEntry(NV_ZIP_ENTRY_DIRECTORY, QStringLiteral("folder"), QByteArray());
        writer.AddEntry(NV_ZIP_ENTRY_FILE, QStringLiteral("folder/file.txt"), QByteArray(5000, 'a'));
        // A link's data is its target, which FileData returns below as plain content.
        writer.AddEntry(NV_ZIP_ENTRY_LINK, QStringLiteral("folder/link"), QByteArray("file.txt"));
        writer.AddEntry(NV_ZIP_ENTRY_FILE, QStringLiteral("empty.txt"), QByteArray());
        writer.Close();
        EXPECT_EQ(writer.Status(), NV_ZIP_NO_ERROR);
    }
    ExpectUnzipAccepts(archive);
    CNvZipReader reader(archive);
    const CNvList<SNvZipEntryInfo> list = reader.FileInfoList();
    ASSERT_EQ(list.size(), 4);
    // The writer stores a folder name with a slash at the end and the reader strips it, so the
    // same entry is "folder" here and "folder/" in Python's view below.
    EXPECT_EQ(list[0].path, "folder");
    EXPECT_TRUE(list[0].isDir);
    EXPECT_TRUE(list[1].isFile);
    EXPECT_EQ(list[1].size, 5000);
    EXPECT_EQ(list[1].crc, Crc32(QByteArray(5000, 'a')));
    EXPECT_EQ(list[1].lastModified, 0u);
    EXPECT_TRUE(list[2].isSymLink);
    EXPECT_EQ(reader.FileData("folder/link"), QByteArray("file.txt"));
    EXPECT_EQ(reader.FileData("empty.txt"), QByteArray());
    EXPECT_EQ(Inspect(archive).value("entries").toArray()[0].toObject().value("name").toString(), "folder/");
}

TEST(ZipWriter, ClosedEmptyWriterMakesAnEmptyArchive)
{
    const QString base = vantrel::test::MakeTempDir(QStringLiteral("zip_emptywriter"));
    const QString archive = base + "/empty.zip";
    CNvZipWriter(archive).Close();
    // 22 bytes is the size of an end record without a comment (4 + 4 × 2 + 2 × 4 + 2), so the
    // archive holds nothing else.
    EXPECT_EQ(QFileInfo(archive).size(), 22);
    EXPECT_TRUE(Inspect(archive).value("entries").toArray().isEmpty());
    CNvZipReader reader(archive);
    EXPECT_TRUE(reader.FileInfoList().isEmpty());
    EXPECT_TRUE(reader.ExtractAll(base + "/dest"));
}

TEST(ZipWriter, UnopenableFileIsReported)
{
    const QString base = vantrel::test::MakeTempDir(QStringLiteral("zip_badwriter"));
    // The source folder exists and has a file, so the failure of NvZipAddFolder below can only
    // come from the writer.
    ASSERT_TRUE(WriteFile(base + "/template/a.txt", "a"));
    CNvZipWriter writer(base + "/no/such/folder/out.zip");
    EXPECT_NE(writer.Status(), NV_ZIP_NO_ERROR);
    EXPECT_FALSE(writer.IsWritable());
    EXPECT_FALSE(NvZipAddFolder(&writer, base + "/template", QString()));
    // Neither the writer nor NvZipAddFolder may create the missing parent folders.
    EXPECT_FALSE(QFileInfo::exists(base + "/no"));
}

} // namespace

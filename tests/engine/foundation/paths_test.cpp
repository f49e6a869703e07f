/*
 * Creates real folders under a temporary directory to check path creation, and compares the
 * writable locations with those Qt reports. Return values are checked together with the text on
 * stderr, since a failed creation also has to print a message. The capture therefore starts before
 * the calls under test and is read after them.
 */
#include "engine/foundation/nv_path.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

using vantrel::test::CapturedStderr;

TEST(Paths, MakePathCreatesParentsAndAcceptsExistingFolders)
{
    const QString base = vantrel::test::MakeTempDir(QStringLiteral("paths"));
    CapturedStderr captured;
    EXPECT_TRUE(NvMakePath(base + QStringLiteral("/a/b/c")));
    EXPECT_TRUE(QFileInfo(base + QStringLiteral("/a/b/c")).isDir());
    EXPECT_TRUE(NvMakePath(base + QStringLiteral("/a/b/c")));
    // Success prints nothing, whether the folder was new or already there.
    EXPECT_TRUE(captured.Take().isEmpty());
}

TEST(Paths, MakePathFailsCleanlyWhereAParentIsAFile)
{
    const QString base = vantrel::test::MakeTempDir(QStringLiteral("paths"));
    QFile file(base + QStringLiteral("/file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    CapturedStderr captured;
    const QString target = base + QStringLiteral("/file/sub/dir");
    EXPECT_FALSE(NvMakePath(target));
    // The last component is cut off first, so the message names the same folder as the call
    // before.
    EXPECT_FALSE(NvEnsureParentPath(target + QStringLiteral("/x.txt")));
    // An existing plain file does not count as an existing folder.
    EXPECT_FALSE(NvMakePath(base + QStringLiteral("/file")));
    EXPECT_EQ(QString::fromUtf8(captured.Take()), QStringLiteral("Failed to make path %1\n"
                                                                 "Failed to make path %1\n"
                                                                 "Failed to make path %2/file\n")
                                                      .arg(target, base));
}

TEST(Paths, EnsureParentPathWorksOnRelativePathsAsWritten)
{
    const QString base = vantrel::test::MakeTempDir(QStringLiteral("paths"));
    const QString saved = QDir::currentPath();
    // The current folder belongs to the whole process, so it is put back before the checks on
    // absolute paths.
    ASSERT_TRUE(QDir::setCurrent(base));
    EXPECT_TRUE(NvEnsureParentPath(QStringLiteral("a/b/c.txt")));
    // A bare name has no parent to create and still succeeds.
    EXPECT_TRUE(NvEnsureParentPath(QStringLiteral("bare.txt")));
    QDir::setCurrent(saved);
    EXPECT_TRUE(QFileInfo(base + QStringLiteral("/a/b")).isDir());
    EXPECT_FALSE(QFileInfo(base + QStringLiteral("/a/b/c.txt")).exists());
}

TEST(Paths, WritableLocationsFollowTheStandardLocations)
{
    const struct
    {
        int kind;
        QStandardPaths::StandardLocation location;
    } rows[] = {{0, QStandardPaths::DocumentsLocation},
                {1, QStandardPaths::TempLocation},
                {2, QStandardPaths::CacheLocation},
                {3, QStandardPaths::GenericCacheLocation},
                {4, QStandardPaths::AppDataLocation}};
    for (const auto& row : rows) {
        const QString path = NvGetWritableLocation(row.kind);
        EXPECT_EQ(path, QStandardPaths::writableLocation(row.location));
        // Catches a lookup that would reach folders outside the test home.
        EXPECT_TRUE(path.startsWith(vantrel::test::TestHome())) << "escaped the test home: " << path.toStdString();
    }
    EXPECT_TRUE(NvGetWritableLocation(4).endsWith(QStringLiteral("/Orlan/Vantrel")));
    // Kinds outside 0 to 4 give an empty string.
    EXPECT_TRUE(NvGetWritableLocation(5).isEmpty());
    EXPECT_TRUE(NvGetWritableLocation(-1).isEmpty());
}

// Files named by outside data: only regular files are opened, a FIFO is refused without being
// opened (its open would block for good), and whole-file reads stop at their limit.

#include "engine/foundation/nv_regular_file.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/fifo_probe.h"
#include "tests/support/test_environment.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace vantrel::test;

namespace {

// The file is closed, and so flushed, when the QFile goes out of scope on return; callers can read
// it at once. The open is checked with EXPECT_TRUE because the ASSERT macros need a function
// returning void.
QString WriteFile(const QString& name, const QByteArray& bytes)
{
    const QString path = MakeTempDir(QStringLiteral("regular")) + QLatin1Char('/') + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

TEST(RegularFileTest, RegularFilesAreReadWholeUpToTheLimit)
{
    const QString path = WriteFile(QStringLiteral("a.xml"), QByteArray("<a/>"));
    CNvByteArray bytes;
    // The limit is inclusive: 4 bytes pass with a limit of 4, while the 5-byte file in the next
    // test is refused.
    EXPECT_TRUE(NvReadRegularFile(path, 4, "test file ", &bytes));
    EXPECT_EQ(bytes, QByteArray("<a/>"));
    EXPECT_TRUE(NvIsRegularFile(path));
    QFile file;
    ASSERT_TRUE(NvOpenRegularFile(file, path, "test file "));
    EXPECT_EQ(file.readAll(), QByteArray("<a/>"));
}

TEST(RegularFileTest, EverythingElseIsRefusedWithOneLine)
{
    CFifoProbe fifo;
    const QString large = WriteFile(QStringLiteral("large.xml"), QByteArray(5, 'x'));
    struct SCase
    {
        QString path;
        // A fragment that must occur exactly once in the log. Cases in temporary folders give only
        // the end of the message, as their paths vary; the empty path's fragment ends in a newline
        // to show that no name follows.
        const char* line;
    };
    const SCase cases[] = {
        {fifo.Path(), ": not a regular file"},
        {QStringLiteral("/dev/zero"), "Refused test file /dev/zero: not a regular file"},
        {MakeTempDir(QStringLiteral("folder")), ": not a regular file"},
        {QStringLiteral("/nonexistent/a.xml"), "Failed to open test file /nonexistent/a.xml"},
        {large, "bytes, more than 4"},
        {QString(), "Failed to open test file \n"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        CapturedStderr err;
        // Filled beforehand to show that a failed read empties the output.
        CNvByteArray bytes("left over");
        EXPECT_FALSE(NvReadRegularFile(c.path, 4, "test file ", &bytes));
        EXPECT_TRUE(bytes.isEmpty());
        const QByteArray log = err.Take();
        EXPECT_EQ(log.count(c.line), 1) << log.constData();
        EXPECT_EQ(log.count('\n'), 1) << log.constData();
        // The large file is a regular one; only the size limit of the whole-file read refuses it.
        if (c.path != large) {
            EXPECT_FALSE(NvIsRegularFile(c.path));
            QFile file;
            EXPECT_FALSE(NvOpenRegularFile(file, c.path, nullptr));
            EXPECT_FALSE(file.isOpen());
            EXPECT_TRUE(err.Take().isEmpty()); // quiet when asked
        }
    }
    // Checked last, so that it covers all three functions called in the loop.
    EXPECT_FALSE(fifo.WasOpened());
}

} // namespace

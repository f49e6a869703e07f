// Failed paths are remembered with their file's state: asked again, a path counts as failed until
// its file appears, goes or is rewritten.

#include "engine/foundation/nv_failed_paths.h"
#include "tests/support/test_environment.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// Opening for writing alone empties an existing file first, and a short write counts as failure.
// The file is closed when the local object goes, so the new state is on disk before the caller
// asks again.
bool Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

TEST(FailedPathsTest, AFailureHoldsUntilTheFileChanges)
{
    const QString dir = vantrel::test::MakeTempDir(QStringLiteral("failed"));
    const QString missing = dir + QStringLiteral("/missing.png");
    const QString broken = dir + QStringLiteral("/broken.png");
    ASSERT_TRUE(Write(broken, "not a picture"));
    CNvFailedPaths failed;
    EXPECT_FALSE(failed.HasFailed(missing));
    failed.MarkFailed(missing);
    failed.MarkFailed(broken);
    EXPECT_TRUE(failed.HasFailed(missing));
    EXPECT_TRUE(failed.HasFailed(broken));
    EXPECT_FALSE(failed.HasFailed(dir + QStringLiteral("/other.png")));

    ASSERT_TRUE(Write(missing, "now here"));
    EXPECT_FALSE(failed.HasFailed(missing)) << "it appeared";
    // The content grows from 13 to 25 bytes, so the change shows in the size even if both writes
    // get the same time stamp.
    ASSERT_TRUE(Write(broken, "rewritten at another size"));
    EXPECT_FALSE(failed.HasFailed(broken)) << "it was rewritten";
    // Marked again to record the rewritten state; otherwise the removal below would have no
    // standing failure to end.
    failed.MarkFailed(broken);
    ASSERT_TRUE(QFile::remove(broken));
    EXPECT_FALSE(failed.HasFailed(broken)) << "it went";

    failed.Forget(missing);
    EXPECT_FALSE(failed.HasFailed(missing));
}

TEST(FailedPathsTest, RecordsStayWithinTheirCapacity)
{
    CNvFailedPaths failed(4);
    for (int i = 0; i < 10; ++i) {
        failed.MarkFailed(QStringLiteral("/nonexistent/%1").arg(i));
        // Checked after each mark, so going over the capacity for even one step shows.
        EXPECT_LE(failed.Count(), 4u);
    }
    // Making room must cost older records, not the newest one.
    EXPECT_TRUE(failed.HasFailed(QStringLiteral("/nonexistent/9")));
    failed.Clear();
    EXPECT_EQ(failed.Count(), 0u);
}

} // namespace

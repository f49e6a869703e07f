// Pictures read on a thread of their own while tiles are made: each path handed over once, in any
// order, with its fitted copy; what is no picture comes back empty, what was not given not at all.

#include "app/widgets/lists/jn_picture_reads.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

// The files: "wide" and "tall" pictures, "text" a file that is no picture, "gone" no file at all.
QString FileOf(const QString& folder, const std::string& key)
{
    const QString path = folder + QLatin1Char('/') + QString::fromStdString(key) + QStringLiteral(".png");
    if (QFileInfo::exists(path) || key == "gone")
        return path;
    if (key == "text") {
        vantrel::test::WriteFileBytes(path, QByteArray("no picture here"));
    } else {
        QImage image(key.rfind("wide", 0) == 0 ? QSize(64, 32) : QSize(20, 40), QImage::Format_RGB32);
        image.fill(Qt::green);
        image.save(path);
    }
    return path;
}

struct TakeCase
{
    const char* name;
    std::vector<std::string> given;
    // In this order; "other" is a path never given.
    std::vector<std::string> taken;
    // Per take: false when nothing is handed over; else the sizes (0 x 0 for a null picture).
    std::vector<bool> handed;
    std::vector<QSize> pictures;
};

class PictureReadsTest : public ::testing::TestWithParam<TakeCase>
{
};

TEST_P(PictureReadsTest, HandsEachPictureOverOnce)
{
    const TakeCase c = GetParam();
    const QString folder = vantrel::test::MakeTempDir(QStringLiteral("picture_reads"));
    QStringList given;
    for (const std::string& key : c.given)
        given << FileOf(folder, key);
    // The fitted copy: half the size, so it is told apart from the picture.
    CJNPictureReads reads(given, [](const QImage& picture) { return picture.scaled(picture.size() / 2); });
    for (size_t i = 0; i < c.taken.size(); ++i) {
        QImage picture(1, 1, QImage::Format_RGB32);
        QImage fitted(1, 1, QImage::Format_RGB32);
        const bool handed = reads.take(FileOf(folder, c.taken[i]), &picture, &fitted);
        EXPECT_EQ(handed, c.handed[i]) << i;
        if (!handed) {
            EXPECT_EQ(picture.size(), QSize(1, 1)) << "left alone: " << i;
            continue;
        }
        const QSize expected = c.pictures[i];
        EXPECT_EQ(picture.isNull() ? QSize() : picture.size(), expected.isEmpty() ? QSize() : expected) << i;
        EXPECT_EQ(fitted.isNull() ? QSize() : fitted.size(), expected.isEmpty() ? QSize() : expected / 2) << i;
    }
    QDir(folder).removeRecursively();
}

INSTANTIATE_TEST_SUITE_P(
    Orders, PictureReadsTest,
    ::testing::Values(
        TakeCase{"InOrder", {"wide", "tall"}, {"wide", "tall"}, {true, true}, {QSize(64, 32), QSize(20, 40)}},
        TakeCase{"Backwards", {"wide", "tall"}, {"tall", "wide"}, {true, true}, {QSize(20, 40), QSize(64, 32)}},
        TakeCase{"TwiceGivenOnceTaken", {"wide", "wide"}, {"wide", "wide"}, {true, false}, {QSize(64, 32), QSize()}},
        TakeCase{"NotGiven", {"wide"}, {"tall", "wide"}, {false, true}, {QSize(), QSize(64, 32)}},
        TakeCase{"NoPicture", {"text", "gone", "tall"}, {"text", "gone", "tall"}, {true, true, true},
                 {QSize(0, 0), QSize(0, 0), QSize(20, 40)}},
        TakeCase{"NothingGiven", {}, {"wide"}, {false}, {QSize()}}),
    [](const ::testing::TestParamInfo<TakeCase>& info) { return std::string(info.param.name); });

// Going before anything was taken stops the thread: the destructor returns.
TEST(PictureReads, GoesWithPicturesUntaken)
{
    const QString folder = vantrel::test::MakeTempDir(QStringLiteral("picture_reads"));
    QStringList given;
    for (int i = 0; i < 40; ++i)
        given << FileOf(folder, (i % 2 ? "wide" : "tall") + std::to_string(i));
    for (int round = 0; round < 20; ++round) {
        CJNPictureReads reads(given, nullptr);
        if (round % 2) {
            QImage picture;
            QImage fitted;
            EXPECT_TRUE(reads.take(given.first(), &picture, &fitted));
            EXPECT_FALSE(picture.isNull());
            EXPECT_TRUE(fitted.isNull()) << "nothing fitted without a fit";
        }
    }
    QDir(folder).removeRecursively();
}

// A file the acceptance check turns down is handed over as refused, with nothing decoded; the
// others are read as before. The check runs once per file, whichever thread reads it.
TEST(PictureReads, RefusedFilesAreHandedOverEmpty)
{
    const QString folder = vantrel::test::MakeTempDir(QStringLiteral("picture_reads"));
    const QStringList given{FileOf(folder, "wide"), FileOf(folder, "tall"), FileOf(folder, "wide2")};
    std::atomic<int> checks{0};
    CJNPictureReads reads(
        given, [](const QImage& picture) { return picture.scaled(picture.size() / 2); },
        [&checks](const QString& path) {
            ++checks;
            return !path.endsWith(QLatin1String("tall.png"));
        });
    // Taken backwards so that some are read here and some on the thread.
    for (int i = given.size() - 1; i >= 0; --i) {
        QImage picture(1, 1, QImage::Format_RGB32);
        QImage fitted(1, 1, QImage::Format_RGB32);
        bool refused = true;
        ASSERT_TRUE(reads.take(given[i], &picture, &fitted, &refused)) << i;
        EXPECT_EQ(refused, i == 1) << i;
        EXPECT_EQ(picture.isNull(), i == 1) << i;
        EXPECT_EQ(fitted.isNull(), i == 1) << i;
    }
    EXPECT_EQ(checks.load(), 3);
    QDir(folder).removeRecursively();
}

} // namespace

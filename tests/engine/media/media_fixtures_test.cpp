/*
 * Checks the helpers that make test media: a generated file is reused for equal arguments, a
 * failure comes back as an empty path with a reason, and an orientation tag is put right behind a
 * JPEG's start marker.
 */
#include "tests/support/media_fixtures.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFileInfo>

using vantrel::test::MediaFixture;

TEST(MediaFixtures, MadeOnceAndKeyedByTheirArguments)
{
    const QStringList tone = {"-f", "lavfi", "-i", "sine=frequency=440:duration=0.2", "-c:a", "pcm_s16le"};
    QString error;
    const QString first = MediaFixture(tone, "tone.wav", &error);
    ASSERT_FALSE(first.isEmpty()) << error.toStdString();
    const QDateTime made = QFileInfo(first).lastModified();
    const qint64 size = QFileInfo(first).size();
    // A plain WAV header takes 44 bytes, so anything larger holds samples.
    EXPECT_GT(size, 44);

    // The same arguments give the same file, not a new one.
    EXPECT_EQ(MediaFixture(tone, "tone.wav"), first);
    EXPECT_EQ(QFileInfo(first).lastModified(), made);

    // Only the tone changes while the file name stays, so the name alone cannot be the key.
    QStringList other = tone;
    other[3] = "sine=frequency=880:duration=0.2";
    const QString second = MediaFixture(other, "tone.wav");
    ASSERT_FALSE(second.isEmpty());
    EXPECT_NE(second, first);
}

TEST(MediaFixtures, FailuresSayWhy)
{
    QString error;
    EXPECT_TRUE(MediaFixture({"-f", "lavfi", "-i", "nosuchsource"}, "x.wav", &error).isEmpty());
    EXPECT_TRUE(error.contains("ffmpeg failed")) << error.toStdString();
    EXPECT_TRUE(MediaFixture({}, "../escape.wav", &error).isEmpty());
}

TEST(MediaFixtures, ExifOrientationNeedsAJpeg)
{
    EXPECT_TRUE(vantrel::test::JpegWithExifOrientation(QByteArray("PNG"), 6).isEmpty());
    const QByteArray jpeg = QByteArray::fromHex("FFD8FFD9");
    const QByteArray tagged = vantrel::test::JpegWithExifOrientation(jpeg, 6);
    // Two marker bytes plus a segment of 0x22 = 34, a length that counts itself.
    ASSERT_EQ(tagged.size(), jpeg.size() + 36);
    EXPECT_EQ(tagged.mid(2, 4), QByteArray::fromHex("FFE10022"));
    EXPECT_EQ(tagged.mid(6, 6), QByteArray("Exif\0\0", 6));
}

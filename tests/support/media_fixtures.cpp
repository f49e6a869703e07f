/*
 * Makes media files with ffmpeg on first use and keeps them in a cache folder named by a hash of
 * what defines them, so later calls and runs just get the path. Single files and slice sets share
 * one lock, and each becomes visible as finished only after ffmpeg succeeds: by a rename for a
 * file, by a marker for a set. The rest works on bytes: finding a box in an MP4, adding an
 * orientation to a JPEG, flipping bytes to damage data, and building a Qt resource bundle with
 * rcc.
 */
#include "tests/support/media_fixtures.h"

#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QResource>
#include <QSaveFile>
#include <mutex>

namespace vantrel::test {

namespace {

// Held through the whole ffmpeg run, so a second thread asking for the same fixture waits and then
// finds it in the cache.
std::mutex g_fixtureMutex;

// Reads four bytes unchecked, so the caller must have made sure they exist; 00 00 00 18 gives 24.
uint32_t Be32(const QByteArray& bytes, qint64 pos)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData() + pos);
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// These boxes hold child boxes straight after their header. Types left out, such as moof or meta,
// are stepped over, so nothing inside them is found.
bool IsContainerBox(const QByteArray& type)
{
    static const char* const kContainers[] = {"moov", "trak", "mdia", "minf", "stbl",
                                              "edts", "udta", "mvex", "dinf"};
    for (const char* name : kContainers) {
        if (type == name)
            return true;
    }
    return false;
}

// Bytes between a sample entry's header and its child boxes.
int SampleEntryFieldBytes(const QByteArray& type)
{
    // A visual entry has 8 bytes common to all sample entries and 70 of its own before its
    // children; an audio entry has 8 and 20, hence 28 below.
    static const char* const kVisual[] = {"avc1", "avc3", "hvc1", "hev1", "mp4v", "av01", "vp09"};
    for (const char* name : kVisual) {
        if (type == name)
            return 78;
    }
    if (type == "mp4a" || type == "Opus" || type == "fLaC" || type == "ac-3")
        return 28;
    return -1;
}

// Walks the sibling boxes between begin and end depth first and returns the payload, without
// header, of the first match. A malformed size ends the walk at that level with an empty result.
QByteArray FindBoxIn(const QByteArray& file, qint64 begin, qint64 end, const QByteArray& wanted, int depth)
{
    // Bounds the recursion on deeply nested input.
    if (depth > 16)
        return QByteArray();
    qint64 pos = begin;
    while (end - pos >= 8) {
        qint64 size = Be32(file, pos);
        const QByteArray type = file.mid(int(pos + 4), 4);
        qint64 header = 8;
        // A size of 1 means the real size follows the type as 64 bits, making the header 16 bytes;
        // 0 means the box runs to the end of its parent.
        if (size == 1) {
            if (end - pos < 16)
                return QByteArray();
            size = (qint64(Be32(file, pos + 8)) << 32) | Be32(file, pos + 12);
            header = 16;
        } else if (size == 0) {
            size = end - pos;
        }
        // Keeps the walk moving forward and inside the parent; a 64-bit size that turned negative
        // is caught here too.
        if (size < header || size > end - pos)
            return QByteArray();
        const qint64 payload = pos + header;
        const qint64 boxEnd = pos + size;
        if (type == wanted)
            return file.mid(int(payload), int(boxEnd - payload));
        QByteArray found;
        if (IsContainerBox(type)) {
            found = FindBoxIn(file, payload, boxEnd, wanted, depth + 1);
        } else if (type == "stsd") {
            // If fewer than 8 bytes remain, begin lies past the end and the loop in the nested
            // call does not run.
            found = FindBoxIn(file, payload + 8, boxEnd, wanted, depth + 1); // version, flags, entry count
        } else {
            const int fields = SampleEntryFieldBytes(type);
            if (fields >= 0)
                found = FindBoxIn(file, payload + fields, boxEnd, wanted, depth + 1);
        }
        // A nested match with an empty payload looks like no match, so the search then goes on to
        // the next sibling.
        if (!found.isEmpty())
            return found;
        pos = boxEnd;
    }
    return QByteArray();
}

} // namespace

QString MediaFixtureCacheDir()
{
    // An empty value counts as unset and falls back to the test home.
    const QByteArray configured = qgetenv("VANTREL_MEDIA_FIXTURES");
    if (!configured.isEmpty())
        return QFile::decodeName(configured);
    return TestHome() + QStringLiteral("/media-fixtures");
}

// Returns the cached path, or an empty string with the reason in error, which may be null.
QString MediaFixture(const QStringList& arguments, const QString& fileName, QString* error)
{
    auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return QString();
    };
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/')))
        return fail(QStringLiteral("bad fixture file name: ") + fileName);

    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const QString& argument : arguments) {
        hash.addData(argument.toUtf8());
        // The zero byte keeps argument borders in the hash: without it {"ab", "c"} and {"a", "bc"}
        // would share a folder.
        hash.addData("\0", 1);
    }
    hash.addData(fileName.toUtf8());
    const QString folder =
        MediaFixtureCacheDir() + QLatin1Char('/') + QString::fromLatin1(hash.result().toHex().left(16));
    const QString path = folder + QLatin1Char('/') + fileName;

    std::lock_guard<std::mutex> lock(g_fixtureMutex);
    if (QFileInfo(path).isFile())
        return path;
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("cannot make fixture folder ") + folder);

    // ffmpeg picks the container from the output's extension, so the temporary name keeps it.
    const QString temporary = folder + QStringLiteral("/partial-") +
                              QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-') +
                              fileName;
    // With -nostdin ffmpeg cannot wait for terminal input, and -y lets it overwrite a partial file
    // left under the same process id.
    QStringList command = {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                           QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y")};
    command << arguments << temporary;
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"), command);
    if (!ffmpeg.waitForStarted(30000))
        return fail(QStringLiteral("cannot start ffmpeg (is the ffmpeg package installed?)"));
    if (!ffmpeg.waitForFinished(120000)) {
        ffmpeg.kill();
        ffmpeg.waitForFinished(5000);
        QFile::remove(temporary);
        return fail(QStringLiteral("ffmpeg did not finish: ") + command.join(QLatin1Char(' ')));
    }
    const QString output = QString::fromLocal8Bit(ffmpeg.readAll());
    if (ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0 ||
        !QFileInfo(temporary).isFile()) {
        QFile::remove(temporary);
        return fail(QStringLiteral("ffmpeg failed: ") + command.join(QLatin1Char(' ')) + QLatin1Char('\n') +
                    output);
    }
    // QFile::rename refuses to replace an existing file, and another process may have put one
    // there meanwhile, since the mutex covers this process only.
    QFile::remove(path);
    if (!QFile::rename(temporary, path)) {
        QFile::remove(temporary);
        return fail(QStringLiteral("cannot move fixture into place: ") + path);
    }
    return path;
}

QString RequiredMediaFixture(const QStringList& arguments, const QString& fileName)
{
    QString error;
    const QString path = MediaFixture(arguments, fileName, &error);
    // The failure is recorded but does not stop the test, so callers still have to cope with an
    // empty path.
    EXPECT_FALSE(path.isEmpty()) << error.toStdString();
    return path;
}

// The expression goes unquoted into the filter text, so a bare comma or colon in it would end it
// early; 0.5*sin(2*PI*440*t) is fine.
QString ExpressionWavFixture(const QString& fileName, const QString& exprs, int rate, double seconds)
{
    return RequiredMediaFixture({"-f", "lavfi", "-i",
                                 QString("aevalsrc=exprs=%1:s=%2:d=%3").arg(exprs).arg(rate).arg(seconds),
                                 "-c:a", "pcm_s16le"},
                                fileName);
}

// Both files come from the same single frame; one that fails leaves an empty entry in the list
// besides the recorded failure.
QStringList FFmpegOnlyPictureFixtures()
{
    const QStringList picture = {"-f", "lavfi", "-i", "testsrc2=size=64x32", "-frames:v", "1"};
    return {RequiredMediaFixture(picture + QStringList{"-pix_fmt", "bgr24", "-c:v", "targa", "-rle", "1"},
                                 QStringLiteral("ffmpeg_only_rle.tga")),
            RequiredMediaFixture(picture + QStringList{"-pix_fmt", "rgba", "-c:v", "qoi"},
                                 QStringLiteral("ffmpeg_only.qoi"))};
}

// Streams are copied, not re-encoded, so cuts fall on key frames and slices can outlast the asked
// length: with key frames every 1.2 s and 1 s asked, the first cut comes at 1.2 s.
QStringList MediaSliceFixtures(const QString& source, double seconds, const QString& extension,
                               bool keepTimestamps, QString* error)
{
    auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return QStringList();
    };
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(source.toUtf8());
    // The size makes a source rewritten at the same path with another length get its own folder.
    hash.addData(QByteArray::number(QFileInfo(source).size()));
    hash.addData(QByteArray::number(seconds) + extension.toUtf8() + (keepTimestamps ? "k" : "r"));
    const QString folder = MediaFixtureCacheDir() + QStringLiteral("/slices-") +
                           QString::fromLatin1(hash.result().toHex().left(16));
    std::lock_guard<std::mutex> lock(g_fixtureMutex);
    // Counts up from 0 to the first gap, which gives playing order; sorting by name would put
    // seg-10 before seg-2.
    auto list = [&] {
        QStringList files;
        for (int i = 0; QFileInfo(folder + QStringLiteral("/seg-%1.%2").arg(i).arg(extension)).isFile(); ++i)
            files << folder + QStringLiteral("/seg-%1.%2").arg(i).arg(extension);
        return files;
    };
    if (QFileInfo(folder + QStringLiteral("/done")).isFile())
        return list();
    // Without the marker the folder may hold slices of an interrupted run, which could be listed
    // after the new ones.
    QDir(folder).removeRecursively();
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("cannot make fixture folder ") + folder);
    QStringList command = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", source, "-c", "copy",
                           "-map", "0", "-f", "segment", "-segment_time", QString::number(seconds)};
    // Each slice then starts its timestamps near zero instead of continuing those of the source.
    if (!keepTimestamps)
        command << "-reset_timestamps" << "1";
    command << folder + QStringLiteral("/seg-%d.") + extension;
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"), command);
    if (!ffmpeg.waitForStarted(30000))
        return fail(QStringLiteral("cannot start ffmpeg (is the ffmpeg package installed?)"));
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        ffmpeg.kill();
        return fail(QStringLiteral("ffmpeg failed: ") + command.join(QLatin1Char(' ')) + QLatin1Char('\n') +
                    QString::fromLocal8Bit(ffmpeg.readAll()));
    }
    // Written last, since its presence alone makes later calls accept the folder.
    WriteFileBytes(folder + QStringLiteral("/done"), "1");
    return list();
}

// An unreadable file and an empty one both give an empty array.
QByteArray ReadFileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteFileBytes(const QString& path, const QByteArray& bytes)
{
    // QSaveFile writes to a temporary file until commit, so an early return leaves any earlier
    // file at the path untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size())
        return false;
    return file.commit();
}

// Exactly four bytes of type are read, so it must have at least that many characters.
QByteArray FindMp4Box(const QByteArray& file, const char* type)
{
    const QByteArray wanted(type, 4);
    return FindBoxIn(file, 0, file.size(), wanted, 0);
}

// Returns an empty array when the input lacks the JPEG start marker.
QByteArray JpegWithExifOrientation(const QByteArray& jpeg, int orientation)
{
    if (jpeg.size() < 4 || uchar(jpeg[0]) != 0xFF || uchar(jpeg[1]) != 0xD8)
        return QByteArray();
    // TIFF header (big-endian, first IFD at offset 8), one IFD entry: Orientation (0x0112), SHORT,
    // count 1, value left-aligned in the 4-byte field; then no next IFD.
    QByteArray tiff = QByteArray::fromHex("4D4D002A00000008"
                                          "0001"
                                          "011200030000000100000000"
                                          "00000000");
    // The value sits at offset 18: 8 bytes of header, 2 of entry count, then tag, type and count
    // in 8. Orientation 6 is stored as 00 06.
    tiff[18] = char((orientation >> 8) & 0xFF);
    tiff[19] = char(orientation & 0xFF);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    // The JPEG segment length counts its own two bytes but not the marker: 6 + 26 bytes of payload
    // give 34.
    const int length = payload.size() + 2;
    QByteArray segment;
    segment.append(char(0xFF)).append(char(0xE1));
    segment.append(char((length >> 8) & 0xFF)).append(char(length & 0xFF));
    segment.append(payload);
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// Inverts every step-th byte of a copy; with 10 bytes, first 2 and step 3 those are bytes 2, 5 and
// 8. The step must be positive or the loop does not end, and a second pass restores the data.
QByteArray WithFlippedBytes(QByteArray bytes, int first, int step)
{
    for (int i = first; i < bytes.size(); i += step)
        bytes[i] = char(~bytes[i]);
    return bytes;
}

// The files are named relative to the folder and appear under the prefix: "/fx" with "a.json"
// becomes ":/fx/a.json". Names enter the XML unescaped, so they must not contain characters such
// as & or <.
QString RegisterResourceBundle(const QString& rccPath, const QString& folder, const QString& bundleName,
                               const QString& prefix, const QStringList& files, QString* error)
{
    QByteArray qrc = "<RCC><qresource prefix=\"" + prefix.toUtf8() + "\">";
    for (const QString& file : files)
        qrc += "<file>" + file.toUtf8() + "</file>";
    qrc += "</qresource></RCC>";
    const QString qrcName = bundleName + QStringLiteral(".qrc");
    const QString rccName = bundleName + QStringLiteral(".rcc");
    if (!WriteFileBytes(folder + QLatin1Char('/') + qrcName, qrc)) {
        if (error)
            *error = QStringLiteral("cannot write ") + qrcName;
        return QString();
    }
    QProcess rcc;
    rcc.setWorkingDirectory(folder);
    rcc.start(rccPath, {QStringLiteral("-binary"), qrcName, QStringLiteral("-o"), rccName});
    // The wait also returns false when rcc could not be started, and the error text then has no
    // output to show.
    if (!rcc.waitForFinished(60000) || rcc.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("rcc failed: ") + QString::fromLocal8Bit(rcc.readAllStandardError());
        return QString();
    }
    const QString bundle = folder + QLatin1Char('/') + rccName;
    // Registration holds for the whole process; the returned path is what a caller needs to
    // unregister the bundle.
    if (!QResource::registerResource(bundle)) {
        if (error)
            *error = QStringLiteral("cannot register ") + bundle;
        return QString();
    }
    return bundle;
}

} // namespace vantrel::test

/*
 * Builds asset package files in memory or on disk so tests can feed them to package-reading code.
 * Callers assemble a map of archive paths to contents, and WritePackageFile moves those under one
 * top folder, has MakeZipArchive turn them into zip bytes, wraps these with MakePackageFileBytes
 * and writes the result. The metadata makers only produce map entries or JSON bytes, so a test can
 * alter or drop entries before packing. Nothing is shared between calls.
 */
#include "tests/support/asset_package_maker.h"

#include "engine/foundation/nv_zip.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

namespace vantrel::test {

namespace {

// Shifts the bytes out lowest first, so the result doesn't depend on the host's byte order: 16
// becomes 10 00 00 00 in hex.
void AppendLe32(QByteArray* out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out->append(char((v >> (8 * i)) & 0xff));
}

} // namespace

QString NewPackageId()
{
    QString text = QUuid::createUuid().toString().toUpper();
    // QUuid's text form is 38 characters with its braces; taking 36 from index 1 leaves just the
    // digits and hyphens.
    return text.mid(1, 36);
}

QByteArray MakeZipArchive(const ArchiveEntries& entries, const QMap<QString, QString>& links)
{
    const QString dir = MakeTempDir(QStringLiteral("zip"));
    const QString path = dir + QStringLiteral("/archive.zip");
    {
        // The inner scope destroys the writer before the archive is opened for reading below.
        CNvZipWriter writer(path);
        // QMap iterates in key order, so a folder entry such as "a/" comes before "a/x", whatever
        // order the caller inserted them in.
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it.key().endsWith(QLatin1Char('/')))
                writer.AddEntry(NV_ZIP_ENTRY_DIRECTORY, it.key(), QByteArray());
            else
                writer.AddEntry(NV_ZIP_ENTRY_FILE, it.key(), it.value());
        }
        // A link is stored as an entry whose content is the target path in UTF-8.
        for (auto it = links.begin(); it != links.end(); ++it)
            writer.AddEntry(NV_ZIP_ENTRY_LINK, it.key(), it.value().toUtf8());
        writer.Close();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray bytes = file.readAll();
    file.close();
    // The file is closed first because Windows does not remove a file that is still open.
    QDir(dir).removeRecursively();
    return bytes;
}

QByteArray MakePackageFileBytes(const QByteArray& archive, int assetType, int formatVersion)
{
    QByteArray out("NVAP");
    AppendLe32(&out, uint32_t(formatVersion));
    AppendLe32(&out, 16);
    AppendLe32(&out, uint32_t(assetType));
    // Every version other than 2 gets the archive unchanged straight after the 16 header bytes, so
    // a test can also pass a version number that is neither 1 nor 2.
    if (formatVersion != 2)
        return out + archive;
    // Segments of 1, 2, ... 13 bytes in turn, plain and inverted alternately, with an empty one
    // after every fifth.
    struct SSeg
    {
        uint32_t offset, length, flag;
    };
    QVector<SSeg> segments;
    uint32_t offset = 0;
    uint32_t step = 1;
    int n = 0;
    while (offset < uint32_t(archive.size())) {
        // The last segment is cut to what is left. A 20-byte archive gives lengths 1, 2, 3, 4, 5,
        // an empty one at offset 15, then 5 instead of 6.
        const uint32_t length = std::min<uint32_t>(step, uint32_t(archive.size()) - offset);
        segments.push_back({offset, length, uint32_t(n % 2)});
        offset += length;
        step = step % 13 + 1;
        // n counts only the segments that hold data, so an empty one does not disturb the
        // alternation of flags. It carries flag 1 and the offset at which the next segment starts.
        if (++n % 5 == 0)
            segments.push_back({offset, 0, 1});
    }
    // The size counts its own four bytes as well as 12 per segment: the seven segments of a
    // 20-byte archive give 88, and the data then starts at 16 + 88 = 104.
    AppendLe32(&out, uint32_t(4 + 12 * segments.size()));
    for (const SSeg& s : segments) {
        AppendLe32(&out, s.offset);
        AppendLe32(&out, s.length);
        AppendLe32(&out, s.flag);
    }
    // Segments are contiguous and written in table order, so a segment's offset in the archive is
    // also its offset in the data after the table.
    for (const SSeg& s : segments) {
        QByteArray part = archive.mid(int(s.offset), int(s.length));
        // Flag 1 inverts every bit, so 0x50 is stored as 0xAF; inverting again restores it.
        if (s.flag)
            for (char& c : part)
                c = char(~uchar(c));
        out += part;
    }
    return out;
}

QString WritePackageFile(const QString& folder, const QString& id, int assetType, const ArchiveEntries& files,
                         int formatVersion, const QString& suffix, const QString& topFolder)
{
    // A topFolder that differs from the id makes a package whose inner folder disagrees with its
    // file name.
    const QString top = topFolder.isEmpty() ? id : topFolder;
    ArchiveEntries entries;
    entries.insert(top + QLatin1Char('/'), QByteArray());
    for (auto it = files.begin(); it != files.end(); ++it)
        entries.insert(top + QLatin1Char('/') + it.key(), it.value());
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + id + suffix;
    QFile file(path);
    // An empty path tells the caller that the file could not be opened.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(MakePackageFileBytes(MakeZipArchive(entries), assetType, formatVersion));
    return path;
}

QByteArray MakeInfoJson(const QString& id, int version, const QJsonObject& extra, const QString& aspectRatios)
{
    // Starting from the extra keys lets the fixed ones win: insert replaces an existing key, so a
    // "version" in extra is overwritten by the argument. A "supportedAspectRatio" in extra
    // survives when aspectRatios is empty.
    QJsonObject object = extra;
    object.insert(QStringLiteral("uuid"), id);
    object.insert(QStringLiteral("version"), version);
    object.insert(QStringLiteral("minSdkVersion"), QStringLiteral("1.0.0"));
    if (!aspectRatios.isEmpty())
        object.insert(QStringLiteral("supportedAspectRatio"), aspectRatios);
    return QJsonDocument(object).toJson();
}

ArchiveEntries MakeMinimalPackageFiles(int assetType, const QString& id, int version)
{
    ArchiveEntries files;
    // Types 2 and 4 carry their metadata as XML attributes; the other types go through
    // MakeInfoJson.
    if (assetType == 2) {
        files.insert(QStringLiteral("info.xml"),
                     QStringLiteral("<captionStyleInfo uuid=\"%1\" version=\"%2\" minSdkVersion=\"1.0.0\"/>")
                         .arg(id)
                         .arg(version)
                         .toUtf8());
        files.insert(QStringLiteral("style.xml"), QByteArray("<storyboard/>"));
    } else if (assetType == 4) {
        files.insert(QStringLiteral("theme.xml"),
                     QStringLiteral("<theme uuid=\"%1\" version=\"%2\" minSdkVersion=\"1.0.0\"/>")
                         .arg(id)
                         .arg(version)
                         .toUtf8());
    } else if (assetType == 7) {
        // The list gets one caption that names "caption0", but no file of that name is added; a
        // test that needs it must insert it.
        QJsonObject caption;
        caption.insert(QStringLiteral("captionStyleFileBaseName"), QStringLiteral("caption0"));
        QJsonObject extra;
        extra.insert(QStringLiteral("captions"), QJsonArray{caption});
        files.insert(QStringLiteral("info.json"), MakeInfoJson(id, version, extra));
    } else {
        files.insert(QStringLiteral("info.json"), MakeInfoJson(id, version));
        if (assetType == 0)
            files.insert(QStringLiteral("fx.xml"), QByteArray("<storyboard/>"));
        if (assetType == 3)
            files.insert(QStringLiteral("sticker.xml"), QByteArray("<storyboard/>"));
        // A word-art package needs a renderer description: one without it is refused as damaged.
        if (assetType == 9)
            files.insert(QStringLiteral("renderer.xml"), QByteArray("<complexRender/>"));
    }
    return files;
}

QString WriteRedCaptionStylePackage(const QString& folder, const QString& id, bool outlined)
{
    ArchiveEntries files = MakeMinimalPackageFiles(2, id);
    const QByteArray outline = outlined ? QByteArray(" drawOutline=\"1\" outlineWidth=\"4\"") : QByteArray();
    // Inserting under an existing key replaces the plain style.xml from MakeMinimalPackageFiles,
    // while info.xml stays as it was made.
    files.insert(QStringLiteral("style.xml"),
                 "<storyboard sceneWidth=\"1280\" sceneHeight=\"720\"><textTrack source=\"Text\" height=\"72\" "
                 "color=\"1,0,0,1\"" +
                     outline + "/></storyboard>");
    // The first 2 is the asset type, the second the segmented format version.
    return WritePackageFile(folder, id, 2, files, 2, QStringLiteral(".captionstyle"));
}

} // namespace vantrel::test

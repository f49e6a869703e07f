/*
 * Keeps one process-wide map from a font's display name to its font file and fills it from two
 * sources: a JSON list beside the program and the scalable fonts that fontconfig reports. Entries
 * from the JSON list replace an entry of the same name, while installed fonts just fill names that
 * are still free, so the outcome depends on who comes first. The names are read back sorted, with
 * "System" moved to the front. A separate path check tells whether a file, existing or still to be
 * written, lies directly in a given folder.
 */
#include "app/panels/jn_caption_fonts.h"

#include "app/model/jn_app_utils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <fontconfig/fontconfig.h>

#include <cstdlib>

QMap<QString, QString>& captionFontMap()
{
    // Created at the first call and kept until the program ends, so a reference held by a caller
    // stays valid while others add entries.
    static QMap<QString, QString> fonts;
    return fonts;
}

QStringList captionFontNames()
{
    QStringList names = captionFontMap().keys();
    const QString system = QStringLiteral("System");
    // removeOne() returns false while "System" has not been added yet; the list is then simply in
    // name order, without an invented first entry.
    if (names.removeOne(system))
        names.prepend(system);
    return names;
}

QString fontInfoFilePath()
{
    return getAppDirPath() + QStringLiteral("/Font/Fontinfo.json");
}

void loadFontInfoFile(const QString& path)
{
    QMap<QString, QString>& fonts = captionFontMap();
    // Done before the file is opened, so that each early return below still leaves the default
    // font in the map.
    fonts.insert(QStringLiteral("System"), QString());
    qDebug().noquote() << "font path:" << path;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "font json file failed!";
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    file.close();
    if (document.isNull() || error.error != QJsonParseError::NoError)
        return;
    qDebug() << "font json parse success!";
    if (!document.isArray())
        return;
    const QJsonArray entries = document.array();
    for (const QJsonValue& entry : entries) {
        if (!entry.isObject())
            continue;
        const QJsonObject object = entry.toObject();
        const QJsonValue name = object.value(QLatin1String("packageName"));
        const QJsonValue file = object.value(QLatin1String("packagePath"));
        if (!name.isString() || !file.isString())
            continue;
        // When a name occurs twice in the list, the later element wins, and it also replaces an
        // entry added earlier from elsewhere.
        fonts.insert(name.toString(), file.toString());
    }
}

QMap<QString, QString> installedFonts()
{
    QMap<QString, QString> fonts;
    if (!FcInit()) {
        qDebug() << "installed fonts: fontconfig could not be initialised";
        return fonts;
    }
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcObjectSet* objects =
        FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT, FC_WIDTH, nullptr);
    // The family and file strings read in the loop belong to the patterns of this set. They are
    // copied into QStrings there, because FcFontSetDestroy() below frees them.
    FcFontSet* set = pattern && objects ? FcFontList(nullptr, pattern, objects) : nullptr;
    // How far a face is from upright regular: the family keeps its closest face.
    QMap<QString, int> distance;
    for (int i = 0; set && i < set->nfont; ++i) {
        FcPattern* font = set->fonts[i];
        FcChar8* family = nullptr;
        FcChar8* file = nullptr;
        int index = 0;
        if (FcPatternGetString(font, FC_FAMILY, 0, &family) != FcResultMatch ||
            FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch)
            continue;
        // A pattern without an index counts as the first face of its file.
        if (FcPatternGetInteger(font, FC_INDEX, 0, &index) == FcResultMatch && index != 0)
            continue;
        // FcPatternGetInteger() leaves its output alone when the property is missing or no plain
        // integer, so such a face counts as regular, upright and of normal width.
        int weight = FC_WEIGHT_REGULAR;
        int slant = FC_SLANT_ROMAN;
        int width = FC_WIDTH_NORMAL;
        FcPatternGetInteger(font, FC_WEIGHT, 0, &weight);
        FcPatternGetInteger(font, FC_SLANT, 0, &slant);
        FcPatternGetInteger(font, FC_WIDTH, 0, &width);
        const QString name = QString::fromUtf8(reinterpret_cast<const char*>(family)).trimmed();
        const QString path = QString::fromUtf8(reinterpret_cast<const char*>(file));
        if (name.isEmpty() || !QFileInfo(path).isFile())
            continue;
        // A bold upright face is 200 - 80 = 120 away and a regular italic one 1000, so an upright
        // face of a family beats a slanted one whatever its weight.
        const int away = std::abs(weight - FC_WEIGHT_REGULAR) + std::abs(width - FC_WIDTH_NORMAL) +
                         (slant == FC_SLANT_ROMAN ? 0 : 1000);
        // Equal faces: the first file by name, so the choice does not follow fontconfig's cache order.
        if (!distance.contains(name) || away < distance.value(name) ||
            (away == distance.value(name) && path < fonts.value(name))) {
            distance.insert(name, away);
            fonts.insert(name, path);
        }
    }
    if (set)
        FcFontSetDestroy(set);
    if (objects)
        FcObjectSetDestroy(objects);
    if (pattern)
        FcPatternDestroy(pattern);
    return fonts;
}

void addInstalledFonts()
{
    QMap<QString, QString>& fonts = captionFontMap();
    const QMap<QString, QString> installed = installedFonts();
    for (auto it = installed.cbegin(); it != installed.cend(); ++it) {
        if (!fonts.contains(it.key()))
            fonts.insert(it.key(), it.value());
    }
}

bool isFileDirectlyInFolder(const QString& path, const QString& folder)
{
    if (path.isEmpty() || folder.isEmpty())
        return false;
    const auto resolvedFolder = [](const QString& p) {
        const QFileInfo info(p);
        const QString canonical = info.canonicalFilePath();
        // canonicalFilePath() is empty for a folder that does not exist, so the cleaned absolute
        // path stands in for it.
        return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
    };
    const QString dir = resolvedFolder(folder);
    const QFileInfo existing(path);
    if (existing.exists()) {
        // A link inside the folder to a file elsewhere is elsewhere.
        const QFileInfo real(existing.canonicalFilePath());
        // The folders must be equal, so a file in a subfolder is refused: "/fonts/a/x.ttf" has the
        // folder "/fonts/a", not "/fonts".
        return real.isFile() && real.absolutePath() == dir;
    }
    // The file may not exist yet (a download target): resolve its folder and keep its name.
    const QFileInfo target(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    const QString fileDir = resolvedFolder(target.absolutePath());
    const QFileInfo info(fileDir + QLatin1Char('/') + target.fileName());
    if (target.fileName() == QLatin1String("..") || target.fileName() == QLatin1String("."))
        return false;
    return !info.fileName().isEmpty() && fileDir == dir;
}

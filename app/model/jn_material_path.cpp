/*
 * Reads and writes the strings that identify a material: either "builtin:" with an effect name and
 * an optional query of parameters, or the path or id of a package. Packages embedded in the
 * resources are copied to a cache folder on request, so that callers get a path on disk. The last
 * two functions fit a transition's length to its two neighbours.
 */
#include "app/model/jn_material_path.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace {
const char kBuiltinPrefix[] = "builtin:";
const char kEmbeddedPrefix[] = ":/catalogue/packages/";
} // namespace

bool JNIsBuiltinMaterial(const QString& pathOrId)
{
    constexpr int kPrefixLength = int(sizeof(kBuiltinPrefix) - 1);
    // The size test comes first because it makes at(8) valid. Both "builtin:" and "builtin:?a=1"
    // lack a name and are refused.
    return pathOrId.size() > kPrefixLength && pathOrId.at(kPrefixLength) != QLatin1Char('?') &&
           pathOrId.startsWith(QLatin1String(kBuiltinPrefix));
}

QString JNBuiltinMaterialName(const QString& pathOrId)
{
    if (!JNIsBuiltinMaterial(pathOrId))
        return QString();
    const QString rest = pathOrId.mid(int(sizeof(kBuiltinPrefix) - 1));
    const int query = rest.indexOf(QLatin1Char('?'));
    return query < 0 ? rest : rest.left(query);
}

QList<QPair<QString, QString>> JNBuiltinMaterialParams(const QString& pathOrId)
{
    QList<QPair<QString, QString>> params;
    const int query = pathOrId.indexOf(QLatin1Char('?'));
    if (!JNIsBuiltinMaterial(pathOrId) || query < 0)
        return params;
    // Splitting comes before decoding: "builtin:Blur?mode=a%26b&size=5" gives (mode, a&b) and
    // (size, 5), in that order. Items without a key are dropped.
    const QUrlQuery items(pathOrId.mid(query + 1));
    for (const QPair<QString, QString>& item : items.queryItems(QUrl::FullyDecoded))
        if (!item.first.isEmpty())
            params.append(item);
    return params;
}

QString JNBuiltinMaterialPath(const QString& name, const QList<QPair<QString, QString>>& params)
{
    // The name goes in unencoded, so it must hold no '?': reading the path back ends the name at
    // the first one.
    QString path = QLatin1String(kBuiltinPrefix) + name;
    if (params.isEmpty())
        return path;
    // Every character that means something in a query is encoded, whatever the names hold.
    QStringList items;
    // The pair ("a&b", "1=2") becomes "a%26b=1%3D2", which JNBuiltinMaterialParams turns back into
    // the same pair. Percent-encoded text is plain ASCII, so fromLatin1 loses nothing.
    for (const QPair<QString, QString>& p : params)
        items.append(QString::fromLatin1(QUrl::toPercentEncoding(p.first)) + QLatin1Char('=') +
                     QString::fromLatin1(QUrl::toPercentEncoding(p.second)));
    return path + QLatin1Char('?') + items.join(QLatin1Char('&'));
}

SJNMaterialRef JNResolveMaterial(const QString& pathOrId)
{
    SJNMaterialRef material;
    if (JNIsBuiltinMaterial(pathOrId)) {
        material.effect = JNBuiltinMaterialName(pathOrId);
        material.params = JNBuiltinMaterialParams(pathOrId);
        material.packaged = false;
    } else {
        material.effect = pathOrId;
    }
    return material;
}

bool JNIsEmbeddedMaterial(const QString& path)
{
    return path.startsWith(QLatin1String(kEmbeddedPrefix));
}

bool JNIsCaptionStylePackage(const QString& packagePath)
{
    return packagePath.endsWith(QLatin1String(".captionstyle"), Qt::CaseInsensitive);
}

int32_t JNCaptionMaterialPackageType(const QString& packagePath)
{
    constexpr int32_t kCaptionStylePackage = 2;
    constexpr int32_t kCaptionRendererPackage = 9;
    return JNIsCaptionStylePackage(packagePath) ? kCaptionStylePackage : kCaptionRendererPackage;
}

QString JNMaterialPackageFile(const QString& path)
{
    // Paths outside the resources come back unchanged, without a check that the file exists.
    if (!path.startsWith(QLatin1String(":/")))
        return path;
    // Only a plain package name is taken from the resource: nothing of the path reaches the folder.
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9-]*\\.[a-z0-9]+$"));
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // The comparison with the bare name requires the file to lie directly in the embedded folder:
    // "sub/a.fx" differs from "a.fx" and is refused.
    if (!JNIsEmbeddedMaterial(path) || path.mid(int(sizeof(kEmbeddedPrefix) - 1)) != name ||
        !plainName.match(name).hasMatch()) {
        qWarning().noquote() << "embedded package refused:" << path;
        return QString();
    }
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "embedded package not found:" << path;
        return QString();
    }
    const QByteArray bytes = source.readAll();
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                           QStringLiteral("/catalogue-packages");
    if (!QDir().mkpath(folder)) {
        qWarning().noquote() << "cannot make the package cache folder" << folder;
        return QString();
    }
    const QString target = folder + QLatin1Char('/') + name;
    QFile existing(target);
    // An identical copy is reused; comparing sizes first avoids reading a file that cannot match.
    if (existing.size() == bytes.size() && existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes)
        return target;
    // Windows does not let an open file be replaced, so the handle goes before the commit below.
    existing.close();
    // Written whole beside the target and then put in its place: a broken copy is never installed.
    QSaveFile copy(target);
    // The target changes only in commit(); when an earlier step fails, a previous copy stays as it
    // was.
    if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size() || !copy.commit()) {
        qWarning().noquote() << "cannot copy the embedded package to" << target;
        return QString();
    }
    return target;
}

int64_t JNDefaultTransitionLength(int64_t before, int64_t after)
{
    return JNFittedTransitionLength(kJNTransitionLength, before, after);
}

int64_t JNFittedTransitionLength(int64_t wanted, int64_t before, int64_t after)
{
    const int64_t shorter = std::min(before, after);
    // Half the shorter neighbour is the ceiling: wanted 100 between 300 and 120 gives 60. A wanted
    // length of 0 or less means the default, and a negative neighbour gives 0.
    return std::max<int64_t>(0, std::min(wanted > 0 ? wanted : kJNTransitionLength, shorter / 2));
}

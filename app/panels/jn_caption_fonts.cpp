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

QMap<QString, QString>& captionFontMap()
{
    static QMap<QString, QString> fonts;
    return fonts;
}

QString fontInfoFilePath()
{
    return getAppDirPath() + QStringLiteral("/Font/Fontinfo.json");
}

void loadFontInfoFile(const QString& path)
{
    QMap<QString, QString>& fonts = captionFontMap();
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
        fonts.insert(name.toString(), file.toString());
    }
}

bool isFileDirectlyInFolder(const QString& path, const QString& folder)
{
    if (path.isEmpty() || folder.isEmpty())
        return false;
    const auto resolvedFolder = [](const QString& p) {
        const QFileInfo info(p);
        const QString canonical = info.canonicalFilePath();
        return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
    };
    const QString dir = resolvedFolder(folder);
    const QFileInfo existing(path);
    if (existing.exists()) {
        // A link inside the folder to a file elsewhere is elsewhere.
        const QFileInfo real(existing.canonicalFilePath());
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

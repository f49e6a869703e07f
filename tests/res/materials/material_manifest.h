#pragma once
// The editor's own materials as their kinds' manifests under res/materials list them, for the tests
// that install and render every one.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <vector>

namespace vantrel::test {

struct SMaterial
{
    QString kind;
    QString id;
    QString name;
    QString category;
    QString file; // the package file's full path; empty when the material is no package
    int32_t assetType = -1;
};

inline QStringList MaterialKindFolders()
{
    return {QStringLiteral("transitions"), QStringLiteral("stickers"), QStringLiteral("animations"),
            QStringLiteral("captions"),    QStringLiteral("looks"),    QStringLiteral("effects")};
}

// Every material the manifests of the kind folders list, in their order; with `kind`, only the
// materials of that kind ("sticker", "bubble", ...).
inline std::vector<SMaterial> ListMaterials(const QStringList& kindFolders = MaterialKindFolders(),
                                            const QString& kind = QString())
{
    std::vector<SMaterial> out;
    const QDir root(QStringLiteral(VANTREL_SOURCE_DIR));
    for (const QString& folder : kindFolders) {
        QFile manifest(root.filePath(QStringLiteral("res/materials/%1/packages/manifest.json").arg(folder)));
        if (!manifest.open(QIODevice::ReadOnly))
            continue;
        const QJsonArray rows =
            QJsonDocument::fromJson(manifest.readAll()).object().value("materials").toArray();
        for (const QJsonValue& value : rows) {
            const QJsonObject row = value.toObject();
            SMaterial m;
            m.kind = row.value("kind").toString();
            if (!kind.isEmpty() && m.kind != kind)
                continue;
            m.id = row.value("id").toString();
            m.name = row.value("name").toString();
            m.category = row.value("category").toString();
            const QString source = row.value("source").toString();
            m.file = source.startsWith("package:") ? root.filePath(source.mid(8)) : QString();
            m.assetType = row.value("assetType").toInt(-1);
            out.push_back(m);
        }
    }
    return out;
}

} // namespace vantrel::test

/*
 * Builds three process-wide lookup tables, each a function-local static handed out by const
 * reference, and answers two questions from the asset table: which type a file's suffix stands
 * for, and which file in an unpacked download is the package. Both lookups read the same patterns,
 * so a new row reaches both. They differ in case: the type lookup compares exactly, the folder
 * search ignores case.
 */
#include "app/model/jn_app_tables.h"

#include "app/model/jn_app_utils.h"

#include <QDir>
#include <QFileInfo>

namespace {

QMap<int32_t, QString> MakeAssetTypeTable()
{
    // The keys are handed out as asset types, so the gaps in the numbering must stay; closing them
    // would shift the later types.
    QMap<int32_t, QString> table;
    table.insert(0, QStringLiteral("*.videofx"));
    table.insert(1, QStringLiteral("*.videotransition"));
    table.insert(2, QStringLiteral("*.captionstyle"));
    table.insert(3, QStringLiteral("*.animatedsticker"));
    table.insert(4, QStringLiteral("*.theme"));
    table.insert(6, QStringLiteral("*.arscene"));
    table.insert(7, QStringLiteral("*.compoundcaption"));
    table.insert(8, QStringLiteral("*.captioncontext"));
    table.insert(9, QStringLiteral("*.captionrenderer"));
    table.insert(10, QStringLiteral("*.captionanimation"));
    table.insert(11, QStringLiteral("*.captioninanimation"));
    table.insert(12, QStringLiteral("*.captionoutanimation"));
    table.insert(13, QStringLiteral("*.template"));
    table.insert(16, QStringLiteral("*.animatedstickeranimation"));
    table.insert(17, QStringLiteral("*.animatedstickerinanimation"));
    table.insert(18, QStringLiteral("*.animatedstickeroutanimation"));
    return table;
}

} // namespace

const QMap<int32_t, QString>& JNAssetTypeTable()
{
    static const QMap<int32_t, QString> table = MakeAssetTypeTable();
    return table;
}

const QStringList& JNImageSuffixList()
{
    static const QStringList list = {QStringLiteral("webp"), QStringLiteral("gif")};
    return list;
}

const QStringList& JNVideoSuffixList()
{
    static const QStringList list = {QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("avi"),
                                     QStringLiteral("m4v"), QStringLiteral("mkv"), QStringLiteral("mpg"),
                                     QStringLiteral("f4v"), QStringLiteral("flv"), QStringLiteral("rmvb")};
    return list;
}

namespace {

// The tables are built before main runs, so no reader ever races their construction.
[[maybe_unused]] const bool kTablesBuilt =
    !JNImageSuffixList().isEmpty() && !JNVideoSuffixList().isEmpty() && !JNAssetTypeTable().isEmpty();

} // namespace

int32_t mediaTypeOfFile(const QString& filePath)
{
    // suffix() takes what follows the last dot: "a.b.theme" gives "*.theme" and so type 4. The
    // comparison is case-sensitive, so "a.THEME" matches no row.
    const QString pattern = QStringLiteral("*.") + QFileInfo(filePath).suffix();
    for (auto it = JNAssetTypeTable().cbegin(); it != JNAssetTypeTable().cend(); ++it) {
        if (it.value() == pattern)
            return it.key();
    }
    // 0 is also the key of "*.videofx", so this value alone does not tell an unknown suffix from
    // that type.
    return 0;
}

QString packageFileInDownload(const QString& archivePath)
{
    // The table's "*.suffix" patterns matched as name endings, in any case as the folder listing's
    // name filters would: those filters compile a regular expression per pattern on every call,
    // which took longer than the rest of the lookup.
    static const QStringList endings = [] {
        QStringList list;
        // mid(1) drops the star but keeps the dot, so "my.theme" matches and "mytheme" does not.
        for (const QString& pattern : JNAssetTypeTable())
            list.append(pattern.mid(1));
        return list;
    }();
    const QString folder = pathWithoutSuffix(archivePath);
    // Unsorted leaves the order to the file system, which decides between several package files. A
    // missing folder lists nothing and ends in the empty result.
    const QStringList names = QDir(folder).entryList(QDir::Files, QDir::Unsorted);
    for (const QString& name : names) {
        for (const QString& ending : endings) {
            if (name.endsWith(ending, Qt::CaseInsensitive))
                return folder + QLatin1Char('/') + name;
        }
    }
    return QString();
}

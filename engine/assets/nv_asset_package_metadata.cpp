/*
 * Holds the lookup tables and small checks that package loading is built on. Two fixed tables
 * drive it: one maps type codes to names by position, the other ties an aspect flag to its name,
 * ratio and file suffix. A package's ratio text becomes a flag mask, a request is matched against
 * that mask, and the chosen flag gives the suffix used in file names. Apart from the tables the
 * functions keep no state here, so they can be called in any order.
 */
#include "engine/assets/nv_asset_package_metadata.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_ui_language.h"

#include <QCoreApplication>
#include <cmath>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QThread>
#include <QXmlStreamReader>

namespace {

// The position is the type code, so entry 13 is "template". The order must stay in step with the
// codes that NvCreateAssetPackageByType switches on; a new kind goes at the end.
const char* const kTypeNames[] = {"videofx",
                                  "videotransition",
                                  "captionstyle",
                                  "animatedsticker",
                                  "theme",
                                  "capturescene",
                                  "arscene",
                                  "compoundcaption",
                                  "captioncontext",
                                  "captionrenderer",
                                  "captionanimation",
                                  "captioninanimation",
                                  "captionoutanimation",
                                  "template",
                                  "avatarmodel",
                                  "avatarmaterial",
                                  "animatedstickeranimation",
                                  "animatedstickerinanimation",
                                  "animatedstickeroutanimation",
                                  "makeup"};

// One supported ratio. Parsing matches on name, the nearest choice compares ratio, and path
// building appends suffix, so a row has to be consistent across its fields.
struct SAspectRow
{
    // A single bit, because supported ratios are combined into one mask.
    int32_t flag;
    const char* name;
    float ratio;
    // Goes between the base name and ".xml"; 16v9 has none, so its file is plain "fx.xml" while
    // 9v16 uses "fx9v16.xml".
    const char* suffix;
};

// In scan order of the nearest-ratio choice.
const SAspectRow kAspectRows[] = {
    {1, "16v9", 16.0f / 9.0f, ""},        {4, "9v16", 0.5625f, "9v16"},       {2, "1v1", 1.0f, "1v1"},
    {8, "4v3", 4.0f / 3.0f, "4v3"},       {16, "3v4", 0.75f, "3v4"},          {32, "18v9", 2.0f, "18v9"},
    {64, "9v18", 0.5f, "9v18"},           {128, "2d39v1", 2.39f, "2d39v1"},   {256, "2d55v1", 2.55f, "2d55v1"},
    {512, "21v9", 21.0f / 9.0f, "21v9"}, {1024, "9v21", 9.0f / 21.0f, "9v21"},
};

} // namespace

CNvString NvAssetPackageTypeName(int32_t type)
{
    if (type < 0 || type >= int32_t(sizeof(kTypeNames) / sizeof(kTypeNames[0])))
        return QStringLiteral("unknown");
    return QString::fromLatin1(kTypeNames[type]);
}

int32_t NvAssetPackageTypeOfName(const CNvString& name)
{
    for (int32_t i = 0; i < int32_t(sizeof(kTypeNames) / sizeof(kTypeNames[0])); ++i)
        if (name == QLatin1String(kTypeNames[i]))
            return i;
    return -1;
}

CNvString NvUuidToPackageId(const QUuid& uuid)
{
    // QUuid writes 38 characters with braces, and cutting one from either end leaves the 36 of the
    // id.
    const CNvString text = uuid.toString().toUpper();
    return text.mid(1, text.size() - 2);
}

bool NvCheckMinSdkVersion(const CNvString& text)
{
    // References into the text: every package of a scan passes here.
    const QVector<QStringRef> parts = text.splitRef(QLatin1Char('.'), Qt::SkipEmptyParts);
    // Empty parts are dropped before counting, so "3.0.2." still has three parts, while "3.0" has
    // two and takes the logged path below.
    int64_t numbers[3] = {0, 0, 0};
    bool valid = parts.size() == 3;
    for (int i = 0; valid && i < 3; ++i) {
        numbers[i] = parts[i].toInt();
        valid = numbers[i] >= 0;
    }
    if (!valid) {
        NvError() << "Minimal sdk version is missing!";
        return true;
    }
    // With 16 bits for each number a single comparison orders versions: 2.9.9 packs to 0x200090009
    // and passes, 3.0.2 equals the limit, and 3.1.0 packs to 0x300010000 and is refused.
    const uint64_t value = ((((uint64_t(numbers[0]) << 16) | uint64_t(numbers[1])) << 16) | uint64_t(numbers[2])) &
                           0xFFFFFFFFFFFFull;
    return value <= 0x300000002ull;
}

int32_t NvParseSupportedAspectRatios(const CNvString& text)
{
    if (text.isEmpty())
        return 1;
    int32_t flags = 0;
    // "16v9|9v16" gives 1 | 4 = 5. Unknown names add nothing, so a text made only of them gives 0,
    // which NvNearestSupportedAspectRatio later turns into 1.
    for (const QString& part : text.split(QLatin1Char('|')))
        for (const SAspectRow& row : kAspectRows)
            if (part == QLatin1String(row.name))
                flags |= row.flag;
    return flags;
}

int32_t NvNearestSupportedAspectRatio(int32_t supportedFlags, int32_t requested)
{
    // The request itself is returned, not its overlap with the mask, so callers should pass a
    // single flag; the suffix lookup matches on equality.
    if ((requested & supportedFlags) != 0)
        return requested;
    // A request that is not in the table is treated as 16:9.
    float wanted = 16.0f / 9.0f;
    for (const SAspectRow& row : kAspectRows)
        if (row.flag == requested)
            wanted = row.ratio;
    int32_t best = 0;
    float bestDifference = 0.0f;
    for (const SAspectRow& row : kAspectRows) {
        if (!(supportedFlags & row.flag))
            continue;
        const float difference = std::abs(row.ratio - wanted);
        // With mask 5 and request 2 (1v1), 16v9 is about 0.78 away and 9v16 about 0.44, so 4 wins.
        // The strict comparison leaves ties to the earlier row: for request 16 (0.75), 1v1 and
        // 9v18 are both 0.25 away and 1v1 is chosen.
        if (best == 0 || difference < bestDifference) {
            best = row.flag;
            bestDifference = difference;
        }
    }
    return best == 0 ? 1 : best;
}

CNvString NvAspectRatioSuffix(int32_t flag)
{
    for (const SAspectRow& row : kAspectRows)
        if (row.flag == flag)
            return QString::fromLatin1(row.suffix);
    return CNvString();
}

void NvLoadJsonTranslations(const QJsonArray& array, CNvHash<CNvString, CNvString>* table, const CNvString& language)
{
    if (!table)
        return;
    table->clear();
    const CNvString wanted = language.isEmpty() ? NvDetectUiLanguageOnce() : language;
    for (const QJsonValue& value : array) {
        const QJsonObject entry = value.toObject();
        if (entry.value(QStringLiteral("targetLanguage")).toString() != wanted)
            continue;
        const CNvString original = entry.value(QStringLiteral("originalText")).toString();
        const CNvString target = entry.value(QStringLiteral("targetText")).toString();
        // An entry with either text empty is dropped, so a lookup cannot replace a text with
        // nothing.
        if (!original.isEmpty() && !target.isEmpty() && !table->contains(original))
            table->insert(original, target);
    }
}

void NvLoadXmlTranslations(QXmlStreamReader* reader, CNvHash<CNvString, CNvString>* table, const CNvString& language)
{
    if (!reader || !table)
        return;
    table->clear();
    const CNvString wanted = language.isEmpty() ? NvDetectUiLanguageOnce() : language;
    while (!reader->atEnd()) {
        const QXmlStreamReader::TokenType token = reader->readNext();
        if (token == QXmlStreamReader::EndElement && reader->name() == QLatin1String("translation"))
            return;
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (reader->name() != QLatin1String("entry")) {
            // Skipping the whole element keeps its nested tags away from the end test above, which
            // goes by name only.
            reader->skipCurrentElement();
            continue;
        }
        const QXmlStreamAttributes attributes = reader->attributes();
        if (attributes.value(QLatin1String("targetLanguage")) == wanted) {
            const CNvString original = attributes.value(QLatin1String("originalText")).toString();
            const CNvString target = attributes.value(QLatin1String("targetText")).toString();
            if (!original.isEmpty() && !target.isEmpty() && !table->contains(original))
                table->insert(original, target);
        }
        reader->skipCurrentElement();
    }
}

CNvString NvPackageFilePath(const CNvString& folder, const CNvString& name)
{
    if (name.isEmpty() || folder.isEmpty())
        return CNvString();
    // Both paths are cleaned first so that ".." is resolved before the prefix test. The slash
    // after root matters: with root "/p/a", the name "../ab/x" becomes "/p/ab/x", which starts
    // with "/p/a" but not with "/p/a/".
    const CNvString root = QDir::cleanPath(folder);
    const CNvString path = QDir::cleanPath(root + QLatin1Char('/') + name);
    if (QDir::isAbsolutePath(name) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)) ||
        !path.startsWith(root + QLatin1Char('/'))) {
        NvError() << "Refused path outside package folder: " << name;
        return CNvString();
    }
    return path;
}

bool NvCheckPackageThread(const char* operation)
{
    const QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no GUI thread to compare with, and the call is
    // allowed.
    if (app && QThread::currentThread() != app->thread()) {
        NvError() << operation << " called off the GUI thread; asset packages are GUI-thread objects";
        return false;
    }
    return true;
}

CNvString NvReadPackageTextFile(const CNvString& path)
{
    if (path.isEmpty())
        return CNvString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return CNvString();
    const CNvByteArray bytes = file.readAll();
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

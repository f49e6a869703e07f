#include "app/persistence/jn_draft_index.h"

#include "app/persistence/jn_draft_files.h"
#include "app/model/jn_app_settings.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStandardPaths>
#include <QUuid>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

const QLatin1String kIndexName("draftInfo.json");
const QLatin1String kSetAsideSuffix(".bad");
const QLatin1String kEntries("draftInfos");

// The largest magnitude the index keeps: the JSON writer stores numbers as doubles, so only integers
// a double holds exactly read back as written.
constexpr qint64 kLargestNumber = qint64(1) << 53;

// A JSON number as a 64-bit integer, truncated toward zero; false beyond kLargestNumber (such a
// value would not read back the same, and converting a huge double would be undefined).
bool ToInt64(const QJsonValue& value, qint64* out)
{
    if (!value.isDouble())
        return false;
    const QVariant variant = value.toVariant();
    qint64 number = 0;
    if (variant.userType() == QMetaType::LongLong) {
        number = variant.toLongLong();
    } else {
        const double real = value.toDouble();
        if (!std::isfinite(real) || std::fabs(real) > double(kLargestNumber))
            return false;
        number = qint64(real);
    }
    if (number > kLargestNumber || number < -kLargestNumber)
        return false;
    *out = number;
    return true;
}

} // namespace

bool operator==(const SJNDraftInfo& a, const SJNDraftInfo& b)
{
    return a.id == b.id && a.name == b.name && a.duration == b.duration && a.modifyTime == b.modifyTime;
}

QString defaultDraftRootPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
           QStringLiteral("/RiloVideoProjects");
}

QString draftRootPath()
{
    // A relative or empty value would depend on the working folder: only an absolute one is taken.
    const QString chosen = settingsValue(QStringLiteral("draftsFolder"), QString()).toString();
    if (!chosen.isEmpty() && QDir::isAbsolutePath(chosen))
        return QDir::cleanPath(chosen);
    return defaultDraftRootPath();
}

QString draftIndexPath(const QString& root)
{
    return root + QLatin1Char('/') + kIndexName;
}

bool JNIsDraftId(const QString& id)
{
    if (id.size() != 36)
        return false;
    for (int i = 0; i < 36; ++i) {
        const QChar c = id.at(i);
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != QLatin1Char('-'))
                return false;
        } else if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                     (c >= QLatin1Char('A') && c <= QLatin1Char('F')))) {
            return false;
        }
    }
    return true;
}

QString JNNewDraftId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

SJNDraftIndexContent JNParseDraftIndex(const QByteArray& bytes)
{
    SJNDraftIndexContent content;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (document.isNull() || error.error != QJsonParseError::NoError || !document.isObject())
        return content;
    const QJsonObject root = document.object();
    const auto found = root.constFind(kEntries);
    // An object without the list is an index of no drafts; a list of another type is not an index.
    if (found != root.constEnd() && !found->isArray())
        return content;
    content.usable = true;
    if (found == root.constEnd())
        return content;

    const QJsonArray array = found->toArray();
    for (int i = 0; i < array.size(); ++i) {
        const QJsonValue element = array.at(i);
        const QJsonObject object = element.toObject();
        SJNDraftInfo info;
        const QJsonValue id = object.value(QLatin1String("id"));
        const QJsonValue name = object.value(QLatin1String("name"));
        const bool whole = element.isObject() && id.isString() && name.isString() &&
                           ToInt64(object.value(QLatin1String("duration")), &info.duration) &&
                           ToInt64(object.value(QLatin1String("modifyTime")), &info.modifyTime);
        if (!whole) {
            qDebug("draft index entry %d skipped: not a whole entry", i);
            ++content.skipped;
            continue;
        }
        info.id = id.toString();
        info.name = name.toString();
        if (!JNIsDraftId(info.id)) {
            qDebug().noquote()
                << QStringLiteral("draft index entry %1 skipped: bad id \"%2\"").arg(i).arg(info.id);
            ++content.skipped;
            continue;
        }
        const bool repeated = std::any_of(content.entries.cbegin(), content.entries.cend(),
                                          [&](const SJNDraftInfo& e) { return e.id == info.id; });
        if (repeated) {
            qDebug().noquote()
                << QStringLiteral("draft index entry %1 skipped: repeated id %2").arg(i).arg(info.id);
            ++content.skipped;
            continue;
        }
        content.entries.append(info);
    }
    return content;
}

QByteArray JNDraftIndexBytes(const QList<SJNDraftInfo>& entries)
{
    QJsonArray array;
    for (const SJNDraftInfo& info : entries) {
        if (!JNIsDraftId(info.id)) {
            qDebug().noquote() << QStringLiteral("draft entry with bad id \"%1\" not written").arg(info.id);
            continue;
        }
        QJsonObject object;
        object.insert(QLatin1String("id"), info.id);
        object.insert(QLatin1String("name"), info.name);
        object.insert(QLatin1String("duration"), QJsonValue(info.duration));
        object.insert(QLatin1String("modifyTime"), QJsonValue(info.modifyTime));
        array.append(object);
    }
    QJsonObject root;
    root.insert(kEntries, array);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

namespace {

// Moves the index out of the way (the entry itself: a link is moved, not what it points to) so that
// the next write makes a new one and what the old one held can still be recovered.
EJNDraftIndexRead SetAside(const QString& path, const QString& why)
{
    const QString aside = path + kSetAsideSuffix;
    const QByteArray from = QFile::encodeName(path);
    const QByteArray to = QFile::encodeName(aside);
    if (JNEntryKind(aside) != EJNEntryKind::Folder && std::rename(from.constData(), to.constData()) == 0) {
        qDebug().noquote() << "draft index " + why + "; kept aside as " + aside;
        return EJNDraftIndexRead::SetAside;
    }
    qDebug().noquote() << "draft index " + why + " and could not be kept aside: " + path;
    return EJNDraftIndexRead::Unreadable;
}

} // namespace

EJNDraftIndexRead JNReadDraftIndex(const QString& root, QList<SJNDraftInfo>* entries)
{
    entries->clear();
    const QString path = draftIndexPath(root);
    const EJNEntryKind kind = JNEntryKind(path);
    if (kind == EJNEntryKind::Missing) {
        qDebug("draft json file failed!");
        return EJNDraftIndexRead::Missing;
    }
    if (kind != EJNEntryKind::RegularFile) {
        qDebug("draft json file failed!");
        return SetAside(path, QStringLiteral("is ") + JNEntryKindText(kind) + QStringLiteral(", not a file"));
    }
    QByteArray bytes;
    switch (JNReadDraftFile(path, kDraftIndexMaxBytes, &bytes)) {
    case EJNFileRead::Read:
        break;
    case EJNFileRead::Missing:
        qDebug("draft json file failed!");
        return EJNDraftIndexRead::Missing;
    case EJNFileRead::NotRegular:
        qDebug("draft json file failed!");
        return SetAside(path, QStringLiteral("is not a file"));
    case EJNFileRead::TooLarge:
        qDebug("draft json file failed!");
        return SetAside(path, QStringLiteral("is larger than %1 bytes").arg(kDraftIndexMaxBytes));
    case EJNFileRead::Failed:
        qDebug("draft json file failed!");
        return EJNDraftIndexRead::Unreadable;
    }
    const SJNDraftIndexContent content = JNParseDraftIndex(bytes);
    if (!content.usable)
        return SetAside(path, QStringLiteral("is broken"));
    qDebug("draft json parse success!");
    *entries = content.entries;
    return EJNDraftIndexRead::Read;
}

bool JNWriteDraftIndex(const QString& root, const QList<SJNDraftInfo>& entries)
{
    if (!QDir().mkpath(root)) {
        qDebug().noquote() << "failed to create the drafts folder: " + root;
        return false;
    }
    // Replaced whole and never through a link (jn_draft_files.h).
    const QString path = draftIndexPath(root);
    if (!JNReplaceDraftFile(path, JNDraftIndexBytes(entries))) {
        qDebug().noquote() << "failed to write the draft index: " + path;
        return false;
    }
    return true;
}

bool JNUpdateDraftIndex(const QString& root, const SJNDraftInfo& entry)
{
    if (!JNIsDraftId(entry.id)) {
        qDebug().noquote() << QStringLiteral("draft entry with bad id \"%1\" not written").arg(entry.id);
        return false;
    }
    QList<SJNDraftInfo> entries;
    // An index that exists but cannot be read may still hold every other draft: never write over it.
    if (JNReadDraftIndex(root, &entries) == EJNDraftIndexRead::Unreadable)
        return false;
    auto it =
        std::find_if(entries.begin(), entries.end(), [&](const SJNDraftInfo& e) { return e.id == entry.id; });
    if (it != entries.end())
        *it = entry;
    else
        entries.prepend(entry);
    return JNWriteDraftIndex(root, entries);
}

#include "app/persistence/jn_draft_store.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QXmlStreamReader>

#include <algorithm>

namespace {

const QLatin1String kProjectName("project.xml");
const QLatin1String kCoverName("cover.jpg");
const QLatin1String kRootElement("JNProject");

// A killed save leaves its temporary beside the file it was to replace: the file's name, a dot
// and six letters or digits. The next save of the folder removes them.
void RemoveSaveLeftovers(const QString& folder, const QStringList& names)
{
    QStringList patterns;
    for (const QString& name : names)
        patterns << QRegularExpression::escape(name);
    static const QString kTail = QStringLiteral("\\.[A-Za-z0-9]{6}$");
    const QRegularExpression leftover(QStringLiteral("^(") + patterns.join(QLatin1Char('|')) +
                                      QLatin1Char(')') + kTail);
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& file : files) {
        if (leftover.match(file.fileName()).hasMatch() && QFile::remove(file.absoluteFilePath()))
            qDebug().noquote() << "removed a leftover of an interrupted save: " + file.absoluteFilePath();
    }
}

// The newest ".xml" file of the folder (a leftover "project.xml.abc123" does not end so).
bool NewestProjectFile(const QDir& folder, QFileInfo* newest)
{
    const QFileInfoList xml = folder.entryInfoList(QStringList{QStringLiteral("*.xml")},
                                                   QDir::Files | QDir::NoDotAndDotDot, QDir::Time);
    if (xml.isEmpty())
        return false;
    *newest = xml.first();
    return true;
}

bool CopyTree(const QString& source, const QString& target)
{
    const QFileInfoList entries = QDir(source).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString to = target + QLatin1Char('/') + entry.fileName();
        if (entry.isDir() && !entry.isSymLink()) {
            if (!QDir().mkdir(to) || !CopyTree(entry.absoluteFilePath(), to))
                return false;
        } else if (!QFile::copy(entry.absoluteFilePath(), to)) {
            qDebug().noquote() << "failed to copy " + entry.absoluteFilePath();
            return false;
        }
    }
    return true;
}

// Writes bytes to path through a temporary file renamed over the old one.
bool ReplaceFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qDebug().noquote() << "failed to open file: " + path;
        return false;
    }
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        qDebug("failed to write data");
        return false;
    }
    return true;
}

} // namespace

bool JNIsWholeProjectFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    constexpr qint64 kHead = 4096;
    const QByteArray head = file.read(kHead);

    // The first element must be the project's root. A small document may close it within the head.
    QXmlStreamReader reader(head);
    bool rootSeen = false;
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (!rootSeen && reader.name() != kRootElement)
                return false;
            rootSeen = true;
            ++depth;
        } else if (token == QXmlStreamReader::EndElement) {
            if (--depth == 0 && size <= kHead)
                return !reader.hasError() || reader.error() == QXmlStreamReader::NoError;
        }
    }
    if (!rootSeen || (reader.hasError() && reader.error() != QXmlStreamReader::PrematureEndOfDocumentError))
        return false;

    // A longer one must end with the root's closing tag: a cut-short file does not.
    constexpr qint64 kTail = 64;
    if (!file.seek(std::max<qint64>(0, size - kTail)))
        return false;
    const QByteArray tail = file.read(kTail).trimmed();
    return tail.endsWith(QByteArrayLiteral("</JNProject>"));
}

QList<SJNDraftListing> JNListDrafts(const QString& root, const QList<SJNDraftInfo>& indexed)
{
    QList<SJNDraftListing> listed;
    QSet<QString> indexedIds;
    const auto describe = [&](const SJNDraftInfo& info, const QFileInfo& project, EJNDraftMark mark) {
        SJNDraftListing listing;
        listing.info = info;
        listing.folder = root + QLatin1Char('/') + info.id;
        listing.projectBytes = project.size();
        listing.coverPath = listing.folder + QLatin1Char('/') + kCoverName;
        listing.mark = mark;
        if (!JNIsWholeProjectFile(listing.folder + QLatin1Char('/') + kProjectName)) {
            listing.mark = EJNDraftMark::Damaged;
            qDebug().noquote() << "draft " + info.id + " is damaged: its project is not a whole document";
        }
        listed.append(listing);
    };

    for (const SJNDraftInfo& info : indexed) {
        if (!JNIsDraftId(info.id))
            continue;
        indexedIds.insert(info.id);
        QFileInfo project;
        if (NewestProjectFile(QDir(root + QLatin1Char('/') + info.id), &project))
            describe(info, project, EJNDraftMark::None);
    }

    const QStringList folders = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& id : folders) {
        if (!JNIsDraftId(id) || indexedIds.contains(id))
            continue;
        QFileInfo project;
        if (!NewestProjectFile(QDir(root + QLatin1Char('/') + id), &project))
            continue;
        SJNDraftInfo info;
        info.id = id;
        info.name = id;
        info.modifyTime = project.lastModified().toMSecsSinceEpoch();
        qDebug().noquote() << "draft " + id + " recovered: the index does not hold it";
        describe(info, project, EJNDraftMark::Recovered);
    }

    std::stable_sort(listed.begin(), listed.end(), [](const SJNDraftListing& a, const SJNDraftListing& b) {
        return a.info.modifyTime > b.info.modifyTime;
    });
    return listed;
}

bool copyFolder(const QString& source, const QString& target)
{
    if (!QFileInfo(source).isDir()) {
        qDebug().noquote() << "failed to copy draft folder: no folder " + source;
        return false;
    }
    if (QFileInfo::exists(target) || !QDir().mkdir(target)) {
        qDebug().noquote() << "failed to copy draft folder: cannot make " + target;
        return false;
    }
    if (!CopyTree(source, target)) {
        QDir(target).removeRecursively();
        qDebug().noquote() << "failed to copy draft folder " + source + "; the partial copy was removed";
        return false;
    }
    return true;
}

bool JNRepointProjectReferences(const QString& targetFolder, const QString& sourceFolder)
{
    const QString path = targetFolder + QLatin1Char('/') + kProjectName;
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug().noquote() << "failed to open file: " + path;
        return false;
    }
    QString text = QString::fromUtf8(file.readAll());
    file.close();
    const QString from = sourceFolder + QLatin1Char('/');
    const QString to = targetFolder + QLatin1Char('/');
    const QString before = text;
    text.replace(from, to);
    // Attribute values carry the writer's escapes ("&amp;" and the like) for such folder names.
    text.replace(from.toHtmlEscaped(), to.toHtmlEscaped());
    if (text == before)
        return true;
    return ReplaceFile(path, text.toUtf8());
}

bool JNRemoveDraftFolder(const QString& root, const QString& id)
{
    if (!JNIsDraftId(id)) {
        qDebug().noquote() << QStringLiteral("draft folder with bad id \"%1\" not removed").arg(id);
        return false;
    }
    QDir folder(root + QLatin1Char('/') + id);
    return !folder.exists() || folder.removeRecursively();
}

CJNDraftStore::~CJNDraftStore()
{
    if (JNDraftStore() == this)
        JNSetDraftStore(nullptr);
}

QString CJNDraftStore::newDraftId()
{
    return JNNewDraftId();
}

bool CJNDraftStore::writeDraftFiles(const QString& id, const QByteArray& project, const QImage& cover)
{
    if (!JNIsDraftId(id)) {
        qDebug().noquote() << QStringLiteral("draft with bad id \"%1\" not saved").arg(id);
        return false;
    }
    const QString folder = draftRootPath() + QLatin1Char('/') + id;
    if (!QDir().mkpath(folder)) {
        qDebug().noquote() << "failed to create the draft folder: " + folder;
        return false;
    }
    RemoveSaveLeftovers(folder, {kProjectName, kCoverName});

    if (!cover.isNull()) {
        const QString coverPath = folder + QLatin1Char('/') + kCoverName;
        QSaveFile file(coverPath);
        QImageWriter writer(&file, QByteArrayLiteral("jpg"));
        if (!file.open(QIODevice::WriteOnly) || !writer.write(cover) || !file.commit())
            qDebug().noquote() << "failed to write the cover; the previous one stays: " + coverPath;
    }
    return ReplaceFile(folder + QLatin1Char('/') + kProjectName, project);
}

void CJNDraftStore::updateDraftInfo(const QString& name, const QString& id, qint64 duration)
{
    const QString root = draftRootPath();
    if (!QDir().mkpath(root)) {
        qDebug().noquote() << "failed to create the drafts folder: " + root;
        return;
    }
    RemoveSaveLeftovers(root, {QStringLiteral("draftInfo.json")});
    SJNDraftInfo entry;
    entry.id = id.isEmpty() ? JNNewDraftId() : id;
    entry.name = name;
    entry.duration = duration;
    entry.modifyTime = QDateTime::currentMSecsSinceEpoch();
    JNUpdateDraftIndex(root, entry);
}

QString CJNDraftStore::draftFolder(const QString& id)
{
    return JNIsDraftId(id) ? draftRootPath() + QLatin1Char('/') + id : QString();
}

CJNDraftStore* JNRegisterDraftStore()
{
    static CJNDraftStore store;
    static const bool registered = (JNSetDraftStore(&store), true);
    Q_UNUSED(registered);
    return &store;
}

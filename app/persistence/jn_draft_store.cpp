#include "app/persistence/jn_draft_store.h"

#include "app/model/jn_project_xml_names.h"
#include "app/persistence/jn_draft_files.h"
#include "app/persistence/jn_xml_document_check.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QRegularExpression>
#include <QBuffer>
#include <QSet>
#include <QXmlStreamReader>

#include <algorithm>
#include <cerrno>

#include <unistd.h>

namespace {

const QLatin1String kProjectName("project.xml");
const QLatin1String kCoverName("cover.jpg");
const QLatin1String kRootElement(JNXmlTag::kJNProject);

// A killed save leaves its temporary beside the file it was to replace: the file's name, a dot
// and six letters or digits. The next save of the folder removes them, and so does the listing of
// the drafts when they are older than `minimumAgeSeconds` (a younger one may be another editor's
// save in progress).
void RemoveSaveLeftovers(const QString& folder, const QStringList& names, qint64 minimumAgeSeconds = 0)
{
    QStringList patterns;
    for (const QString& name : names)
        patterns << QRegularExpression::escape(name);
    static const QString kTail = QStringLiteral("\\.[A-Za-z0-9]{6}$");
    const QRegularExpression leftover(QStringLiteral("^(") + patterns.join(QLatin1Char('|')) +
                                      QLatin1Char(')') + kTail);
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QFileInfo& file : files) {
        if (minimumAgeSeconds > 0 && file.lastModified().toUTC().secsTo(now) < minimumAgeSeconds)
            continue;
        if (leftover.match(file.fileName()).hasMatch() && QFile::remove(file.absoluteFilePath()))
            qDebug().noquote() << "removed a leftover of an interrupted save: " + file.absoluteFilePath();
    }
}

// The newest ".xml" file of the folder (a leftover "project.xml.abc123" does not end so). Links,
// pipes and devices are no project files: QDir::Files takes links to files, so each is checked.
bool NewestProjectFile(const QDir& folder, QFileInfo* newest)
{
    const QFileInfoList xml = folder.entryInfoList(QStringList{QStringLiteral("*.xml")},
                                                   QDir::Files | QDir::NoDotAndDotDot, QDir::Time);
    for (const QFileInfo& file : xml) {
        if (JNEntryKind(file.absoluteFilePath()) == EJNEntryKind::RegularFile) {
            *newest = file;
            return true;
        }
    }
    return false;
}

// Copies files and folders. A link is not followed (its target's bytes would land in the copy) and
// a pipe or device is not opened (it would block): each is left out of the copy, logged.
bool CopyTree(const QString& source, const QString& target)
{
    const QStringList names =
        QDir(source).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString from = source + QLatin1Char('/') + name;
        const QString to = target + QLatin1Char('/') + name;
        const EJNEntryKind kind = JNEntryKind(from);
        if (kind == EJNEntryKind::Folder) {
            if (!QDir().mkdir(to) || !CopyTree(from, to))
                return false;
        } else if (kind == EJNEntryKind::RegularFile) {
            if (!QFile::copy(from, to)) {
                qDebug().noquote() << "failed to copy " + from;
                return false;
            }
        } else if (kind != EJNEntryKind::Missing) {
            qDebug().noquote() << "not copied: " + from + " is " + JNEntryKindText(kind);
        }
    }
    return true;
}

} // namespace

bool JNIsWholeProjectFile(const QString& path)
{
    QFile file;
    if (JNOpenDraftFile(path, &file) != EJNFileRead::Read)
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

QString JNDraftRefusal(const QString& root, const QString& id)
{
    const QString folder = root + QLatin1Char('/') + id;
    const EJNEntryKind folderKind = JNEntryKind(folder);
    if (folderKind != EJNEntryKind::Folder)
        return QStringLiteral("its folder is ") + JNEntryKindText(folderKind);
    for (const QLatin1String& name : {kProjectName, kCoverName}) {
        const EJNEntryKind kind = JNEntryKind(folder + QLatin1Char('/') + name);
        if (kind != EJNEntryKind::RegularFile && kind != EJNEntryKind::Missing)
            return QStringLiteral("its %1 is %2").arg(name, JNEntryKindText(kind));
    }
    return QString();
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
    // A draft with a link, pipe or device where a folder, project or cover belongs is listed as
    // damaged without looking through it: it can only be deleted.
    const auto refused = [&](const SJNDraftInfo& info) {
        const QString why = JNDraftRefusal(root, info.id);
        if (why.isEmpty())
            return false;
        qDebug().noquote() << "draft " + info.id + " refused as damaged: " + why;
        SJNDraftListing listing;
        listing.info = info;
        listing.folder = root + QLatin1Char('/') + info.id;
        listing.mark = EJNDraftMark::Damaged;
        listed.append(listing);
        return true;
    };

    for (const SJNDraftInfo& info : indexed) {
        if (!JNIsDraftId(info.id))
            continue;
        indexedIds.insert(info.id);
        if (JNEntryKind(root + QLatin1Char('/') + info.id) == EJNEntryKind::Missing ||
            refused(info))
            continue;
        QFileInfo project;
        if (NewestProjectFile(QDir(root + QLatin1Char('/') + info.id), &project))
            describe(info, project, EJNDraftMark::None);
    }

    const QStringList folders =
        QDir(root).entryList(QDir::Dirs | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& id : folders) {
        if (!JNIsDraftId(id) || indexedIds.contains(id))
            continue;
        SJNDraftInfo info;
        info.id = id;
        info.name = id;
        const QString folder = root + QLatin1Char('/') + id;
        if (JNEntryKind(folder) != EJNEntryKind::Folder) {
            info.modifyTime = 0;
            refused(info);
            continue;
        }
        QFileInfo project;
        if (!NewestProjectFile(QDir(folder), &project))
            continue;
        info.modifyTime = project.lastModified().toMSecsSinceEpoch();
        if (refused(info))
            continue;
        // Its name went with the index: it gets a name of the form new drafts get, from the time its
        // project was last written (the folder id would be a 36-character code in the list and title).
        info.name = project.lastModified().toString(QStringLiteral("yyyyMMddhhmm"));
        qDebug().noquote() << "draft " + id + " recovered: the index does not hold it";
        describe(info, project, EJNDraftMark::Recovered);
    }

    std::stable_sort(listed.begin(), listed.end(), [](const SJNDraftListing& a, const SJNDraftListing& b) {
        return a.info.modifyTime > b.info.modifyTime;
    });
    return listed;
}

void JNRemoveStaleSaveLeftovers(const QString& root)
{
    constexpr qint64 kStaleAfterSeconds = 60;
    if (JNEntryKind(root) != EJNEntryKind::Folder)
        return;
    RemoveSaveLeftovers(root, {QStringLiteral("draftInfo.json")}, kStaleAfterSeconds);
    const QStringList folders = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& id : folders) {
        // Never through a link: its target lies outside the drafts.
        if (JNIsDraftId(id) && JNEntryKind(root + QLatin1Char('/') + id) == EJNEntryKind::Folder)
            RemoveSaveLeftovers(root + QLatin1Char('/') + id, {kProjectName, kCoverName}, kStaleAfterSeconds);
    }
}

bool copyFolder(const QString& source, const QString& target)
{
    const EJNEntryKind kind = JNEntryKind(source);
    if (kind != EJNEntryKind::Folder) {
        qDebug().noquote() << "failed to copy draft folder: " + source + " is " + JNEntryKindText(kind);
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
    QByteArray bytes;
    const EJNFileRead read = JNReadDraftFile(path, SJNXmlDocumentLimits().maxBytes, &bytes);
    if (read == EJNFileRead::Missing)
        return true;
    if (read != EJNFileRead::Read) {
        qDebug().noquote() << "failed to open file: " + path;
        return false;
    }
    QString text = QString::fromUtf8(bytes);
    const QString from = sourceFolder + QLatin1Char('/');
    const QString to = targetFolder + QLatin1Char('/');
    const QString before = text;
    text.replace(from, to);
    // Attribute values carry the writer's escapes ("&amp;" and the like) for such folder names.
    text.replace(from.toHtmlEscaped(), to.toHtmlEscaped());
    if (text == before)
        return true;
    return JNReplaceDraftFile(path, text.toUtf8());
}

bool JNRemoveDraftFolder(const QString& root, const QString& id)
{
    if (!JNIsDraftId(id)) {
        qDebug().noquote() << QStringLiteral("draft folder with bad id \"%1\" not removed").arg(id);
        return false;
    }
    const QString path = root + QLatin1Char('/') + id;
    const EJNEntryKind kind = JNEntryKind(path);
    if (kind == EJNEntryKind::Missing)
        return true;
    if (kind != EJNEntryKind::Folder) {
        // Only the entry itself goes: a link's target is no part of the drafts.
        const bool removed = ::unlink(QFile::encodeName(path).constData()) == 0;
        qDebug().noquote() << QStringLiteral("draft %1 was %2: %3")
                                  .arg(id, JNEntryKindText(kind),
                                       removed ? QStringLiteral("only it was removed")
                                               : QStringLiteral("it could not be removed"));
        return removed;
    }
    return QDir(path).removeRecursively();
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
    m_lastFailure.clear();
    if (!JNIsDraftId(id)) {
        qDebug().noquote() << QStringLiteral("draft with bad id \"%1\" not saved").arg(id);
        m_lastFailure = QStringLiteral("the draft has no valid name");
        return false;
    }
    const QString root = draftRootPath();
    if (!QDir().mkpath(root)) {
        const int error = errno;
        m_lastFailure = JNWriteErrorReason(error == EEXIST ? ENOTDIR : error);
        qWarning().noquote() << "failed to create the draft folder: " + root + " (" + m_lastFailure + ")";
        return false;
    }
    // Never through a link: a draft folder that is one is refused (its target lies outside).
    const QString folder = root + QLatin1Char('/') + id;
    JNSetLastDraftWriteError(0);
    if (!JNMakeDraftFolder(folder)) {
        m_lastFailure = JNWriteErrorReason(JNLastDraftWriteError());
        qWarning().noquote() << "the draft could not be saved in " + folder + ": " + m_lastFailure;
        return false;
    }
    RemoveSaveLeftovers(folder, {kProjectName, kCoverName});

    // The project first: when it cannot be written the draft keeps its old project and cover
    // together; a cover that fails after it leaves the old cover beside the new project.
    if (!JNReplaceDraftFile(folder + QLatin1Char('/') + kProjectName, project)) {
        m_lastFailure = JNWriteErrorReason(JNLastDraftWriteError());
        qWarning().noquote() << "the draft could not be saved in " + folder + ": " + m_lastFailure;
        return false;
    }
    if (!cover.isNull()) {
        const QString coverPath = folder + QLatin1Char('/') + kCoverName;
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        QImageWriter writer(&buffer, QByteArrayLiteral("jpg"));
        if (!buffer.open(QIODevice::WriteOnly) || !writer.write(cover) || !JNReplaceDraftFile(coverPath, jpeg))
            qDebug().noquote() << "failed to write the cover; the previous one stays: " + coverPath;
    }
    return true;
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

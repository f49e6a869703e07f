#pragma once
// What the draft tests share: a fresh drafts root per test (under the test home's documents
// folder, where draftRootPath points), draft folders made by hand, reading the index file back, a
// file-size limit that makes every write past it fail (the tests run as any user, root included,
// so permissions cannot stand in for a full or unwritable disk), and captured log lines.

#include "app/persistence/jn_draft_index.h"
#include "app/persistence/jn_draft_store.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QString>
#include <QStringList>

#include <csignal>
#include <sys/resource.h>

namespace drafttest {

inline QString Root()
{
    return draftRootPath();
}

inline void ResetRoot()
{
    QDir(Root()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(Root()));
}

inline bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QByteArray WholeProject(const QString& marker = QStringLiteral("x"))
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<JNProject rulerDuration=\"0\">\n"
                          "    <footages><footage name=\"%1\"/></footages>\n</JNProject>\n")
        .arg(marker)
        .toUtf8();
}

// A draft folder with a project file (and nothing else); the path of the folder.
inline QString MakeDraftFolder(const QString& id, const QByteArray& project = WholeProject())
{
    const QString folder = Root() + QLatin1Char('/') + id;
    QDir().mkpath(folder);
    WriteFile(folder + QStringLiteral("/project.xml"), project);
    return folder;
}

inline SJNDraftInfo Draft(const QString& id, const QString& name, qint64 duration, qint64 modifyTime)
{
    SJNDraftInfo info;
    info.id = id;
    info.name = name;
    info.duration = duration;
    info.modifyTime = modifyTime;
    return info;
}

inline QList<SJNDraftInfo> IndexEntries()
{
    return JNParseDraftIndex(ReadFile(draftIndexPath(Root()))).entries;
}

inline QStringList IdsOf(const QList<SJNDraftInfo>& entries)
{
    QStringList ids;
    for (const SJNDraftInfo& e : entries)
        ids << e.id;
    return ids;
}

inline QStringList IdsOf(const QList<SJNDraftListing>& listings)
{
    QStringList ids;
    for (const SJNDraftListing& l : listings)
        ids << l.info.id;
    return ids;
}

// Fixed ids, so that failures read well.
inline QString Id(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// While it lives, no file may grow beyond `bytes` (writes past it fail with EFBIG instead of
// raising SIGXFSZ).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_savedHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved{};
    void (*m_savedHandler)(int) = nullptr;
};

// Collects the log lines written while it lives.
class LogLines
{
public:
    LogLines()
    {
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            if (s_lines)
                s_lines->append(text);
        });
    }
    ~LogLines()
    {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    bool contains(const QString& part) const
    {
        for (const QString& line : m_lines) {
            if (line.contains(part))
                return true;
        }
        return false;
    }
    QString all() const { return m_lines.join(QLatin1Char('\n')); }

private:
    static inline QStringList* s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace drafttest

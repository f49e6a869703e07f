#pragma once
// Helpers shared by the zip tests: running the archive tools, comparing folder trees, and a raw
// archive builder for archives no honest tool would make.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstring>
#include <vector>
#include <zlib.h>

namespace ziptest {

struct ToolResult
{
    bool ok = false;
    int exitCode = -1;
    QByteArray output;
};

// Runs a program in a folder and waits generously; ok when it ran and exited with 0.
inline ToolResult RunTool(const QString& program, const QStringList& arguments, const QString& workingDir)
{
    QProcess process;
    process.setWorkingDirectory(workingDir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ToolResult result;
    if (!process.waitForStarted(60000) || !process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished(5000);
        result.output = "could not run " + program.toUtf8();
        return result;
    }
    result.output = process.readAll();
    result.exitCode = process.exitCode();
    result.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return result;
}

inline ToolResult RunPython(const QString& script, const QStringList& arguments, const QString& workingDir)
{
    return RunTool(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), script} + arguments,
                   workingDir);
}

inline QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool WriteFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Deterministic bytes that do not compress.
inline QByteArray NoiseBytes(int size, uint32_t seed)
{
    QByteArray data(size, Qt::Uninitialized);
    uint32_t state = seed * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        data[i] = char(state);
    }
    return data;
}

// Every file (path → content) and folder (path/ → empty) under a root, by relative path.
inline QMap<QString, QByteArray> SnapshotTree(const QString& root)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = base.relativeFilePath(path);
        if (info.isSymLink())
            tree.insert(relative + QStringLiteral("@link"), QByteArray());
        else if (info.isDir())
            tree.insert(relative + QLatin1Char('/'), QByteArray());
        else
            tree.insert(relative, ReadFile(path));
    }
    return tree;
}

inline QByteArray RawDeflate(const QByteArray& data)
{
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}

inline uint32_t Crc32(const QByteArray& data)
{
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

// Builds archives field by field. Each entry's stored fields start honest (sizes and CRC of its
// content) and can then be bent.
class RawZip
{
public:
    struct Entry
    {
        QByteArray name;
        QByteArray stored;               // the bytes after the local header (compressed when method 8)
        uint16_t versionMadeBy = 0x0314; // Unix host
        uint16_t versionNeeded = 20;
        uint16_t flags = 0;
        uint16_t method = 8;
        uint32_t crc = 0;
        uint32_t compressedSize = 0;
        uint32_t uncompressedSize = 0;
        uint32_t externalAttributes = 0100644u << 16;
        int sharesDataOf = -1; // >= 0: points at that entry's local header instead of having its own
    };

    Entry& AddFile(const QByteArray& name, const QByteArray& content, bool deflate = true)
    {
        Entry entry;
        entry.name = name;
        entry.method = deflate ? 8 : 0;
        entry.stored = deflate ? RawDeflate(content) : content;
        entry.crc = Crc32(content);
        entry.compressedSize = uint32_t(entry.stored.size());
        entry.uncompressedSize = uint32_t(content.size());
        m_entries.push_back(entry);
        return m_entries.back();
    }

    Entry& AddDirectory(const QByteArray& name)
    {
        Entry& entry = AddFile(name, QByteArray(), false);
        entry.externalAttributes = (040755u << 16) | 0x10;
        return entry;
    }

    Entry& At(int index) { return m_entries[size_t(index)]; }

    QByteArray comment;
    int commentLengthAdjust = 0; // added to the comment length written in the end record
    int totalEntriesAdjust = 0;  // added to the entry counts written in the end record

    QByteArray Build() const
    {
        QByteArray out;
        std::vector<uint32_t> offsets;
        for (const Entry& entry : m_entries) {
            if (entry.sharesDataOf >= 0) {
                offsets.push_back(offsets[size_t(entry.sharesDataOf)]);
                continue;
            }
            offsets.push_back(uint32_t(out.size()));
            Put32(out, 0x04034b50);
            PutSharedFields(out, entry);
            out += entry.name;
            out += entry.stored;
        }
        const uint32_t directoryOffset = uint32_t(out.size());
        for (size_t i = 0; i < m_entries.size(); ++i) {
            const Entry& entry = m_entries[i];
            Put32(out, 0x02014b50);
            Put16(out, entry.versionMadeBy);
            PutSharedFields(out, entry);
            Put16(out, 0);
            Put16(out, 0);
            Put16(out, 0);
            Put32(out, entry.externalAttributes);
            Put32(out, offsets[i]);
            out += entry.name;
        }
        const uint32_t directorySize = uint32_t(out.size()) - directoryOffset;
        Put32(out, 0x06054b50);
        Put16(out, 0);
        Put16(out, 0);
        Put16(out, uint16_t(int(m_entries.size()) + totalEntriesAdjust));
        Put16(out, uint16_t(int(m_entries.size()) + totalEntriesAdjust));
        Put32(out, directorySize);
        Put32(out, directoryOffset);
        Put16(out, uint16_t(comment.size() + commentLengthAdjust));
        out += comment;
        return out;
    }

private:
    // The run of fields a local header and a central header hold alike: version needed, flags,
    // method, time and date (0), CRC-32, sizes, name length and an empty extra field.
    static void PutSharedFields(QByteArray& out, const Entry& entry)
    {
        Put16(out, entry.versionNeeded);
        Put16(out, entry.flags);
        Put16(out, entry.method);
        Put32(out, 0);
        Put32(out, entry.crc);
        Put32(out, entry.compressedSize);
        Put32(out, entry.uncompressedSize);
        Put16(out, uint16_t(entry.name.size()));
        Put16(out, 0);
    }

    static void Put16(QByteArray& out, uint16_t v)
    {
        out += char(v & 0xFF);
        out += char(v >> 8);
    }
    static void Put32(QByteArray& out, uint32_t v)
    {
        Put16(out, uint16_t(v & 0xFFFF));
        Put16(out, uint16_t(v >> 16));
    }

    std::vector<Entry> m_entries;
};

} // namespace ziptest

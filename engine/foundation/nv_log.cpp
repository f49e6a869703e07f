/*
 * Filters log messages by a process-wide level and sends those that pass to stderr, the daily log
 * file or both. Printf-style calls format into a fixed buffer, while streams gather text in a
 * shared record; both end in CNvLogContext::Write, which picks the form with or without a source
 * prefix and leads to NvLogWrite, where the destinations are chosen. The level and sink settings
 * are relaxed atomics, so they can change while other threads log.
 */
#include "engine/foundation/nv_log.h"

#include "engine/foundation/nv_log_file_writer.h"
#include "engine/foundation/nv_log_sinks.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

std::atomic<int32_t> g_logLevel{3};
// Lowest message level that reaches stderr; it is applied after g_logLevel, so it can narrow that
// filter but not widen it.
std::atomic<int32_t> g_consoleLevel{NV_LOG_DEBUG};
std::atomic<bool> g_allToLogFile{false};
constexpr size_t kLogBufferSize = 1024;

// The debugger output of this platform: one write per line so lines of threads do not interleave.
void WriteDebuggerOutput(const char* text)
{
    const size_t length = std::strlen(text);
    CNvByteArray line;
    line.reserve(int(length + 1));
    line.append(text, int(length));
    line.append('\n');
    const char* p = line.constData();
    size_t left = size_t(line.size());
    // write may take just part of the line, so the loop goes on after the bytes accepted; an error
    // or a zero result abandons the rest.
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0)
            break;
        p += n;
        left -= size_t(n);
    }
}

} // namespace

int32_t NvLogLevel() { return g_logLevel.load(std::memory_order_relaxed); }

void NvSetLogLevel(int32_t level) { g_logLevel.store(level, std::memory_order_relaxed); }

bool NvLogLevelPasses(int32_t level)
{
    const int32_t g = NvLogLevel();
    // The filter runs opposite to the message levels: 2 passes levels 1 and 2, 1 passes level 2
    // alone, and 0 or less passes nothing.
    return g >= 3 || (g == 2 && level >= 1) || (g == 1 && level == 2);
}

void NvLogWrite(const char* text, int32_t level, bool toLogFile)
{
    if (!NvLogLevelPasses(level))
        return;
    // Null text is not queued for the file, yet it still gives an empty line on stderr below.
    if ((toLogFile || g_allToLogFile.load(std::memory_order_relaxed)) && text)
        CNvLogFileWriter::Instance()->Enqueue(text);
    // Here a higher setting prints less: 2 leaves errors, and 3 silences stderr for the three
    // defined levels without touching the file.
    if (level >= g_consoleLevel.load(std::memory_order_relaxed))
        WriteDebuggerOutput(text ? text : "");
}

void NvSetLogSinks(int32_t consoleLevel, bool allToLogFile)
{
    // The two stores are separate, so a line logged meanwhile may see the new console level with
    // the old file flag.
    g_consoleLevel.store(consoleLevel, std::memory_order_relaxed);
    g_allToLogFile.store(allToLogFile, std::memory_order_relaxed);
}

void NvLogWriteWithContext(const char* text, int32_t level, const char* file, int32_t line, const char* function,
                           bool toLogFile)
{
    // NvLogWrite tests the level again; testing here first spares a dropped line the formatting
    // and allocation.
    if (!NvLogLevelPasses(level))
        return;
    char prefix[kLogBufferSize];
    // Only the prefix is cut at 1023 bytes; the message is appended to a growing array and stays
    // whole.
    std::snprintf(prefix, sizeof prefix, "%s(%d), %s: ", file ? file : "", line, function ? function : "");
    CNvByteArray full(prefix);
    full.append(text ? text : "");
    NvLogWrite(full.constData(), level, toLogFile);
}

// ---------------------------------------------------------------------------------------------
// CNvLogContext

CNvLogStream CNvLogContext::Debug() const { return CNvLogStream(*this, NV_LOG_DEBUG); }
CNvLogStream CNvLogContext::Warning() const { return CNvLogStream(*this, NV_LOG_WARNING); }
CNvLogStream CNvLogContext::Error() const { return CNvLogStream(*this, NV_LOG_ERROR); }

void CNvLogContext::Write(const char* text, int32_t level) const
{
    if (file)
        NvLogWriteWithContext(text, level, file, line, function, toLogFile);
    else
        NvLogWrite(text, level, toLogFile);
}

void CNvLogContext::LogV(int32_t level, const char* format, va_list args) const
{
    // Tested before formatting, so a filtered call costs no vsnprintf.
    if (!NvLogLevelPasses(level))
        return;
    char buffer[kLogBufferSize];
    std::vsnprintf(buffer, sizeof buffer, format ? format : "", args);
    Write(buffer, level);
}

// Variadic arguments cannot be passed on as they are, so each generated method wraps them in a
// va_list for LogV, and va_end runs after LogV has returned.
#define NV_LOG_CONTEXT_PRINTF(name, level)                                                               \
    void CNvLogContext::name(const char* format, ...) const                                              \
    {                                                                                                    \
        va_list args;                                                                                    \
        va_start(args, format);                                                                          \
        LogV(level, format, args);                                                                       \
        va_end(args);                                                                                    \
    }
NV_LOG_CONTEXT_PRINTF(DebugF, NV_LOG_DEBUG)
NV_LOG_CONTEXT_PRINTF(WarningF, NV_LOG_WARNING)
NV_LOG_CONTEXT_PRINTF(ErrorF, NV_LOG_ERROR)
#undef NV_LOG_CONTEXT_PRINTF

// ---------------------------------------------------------------------------------------------
// CNvLogStream

struct CNvLogStream::Record
{
    int32_t refCount = 1; // plain: a stream belongs to the thread that builds it
    int32_t level;
    CNvLogContext context;
    CNvString text;
};

// The level is tested once, here: a dropped line gets no record, and raising the level later does
// not bring it back. A line that passed is tested again when it is emitted.
CNvLogStream::CNvLogStream(const CNvLogContext& context, int32_t level)
    : m_record(NvLogLevelPasses(level) ? new Record{1, level, context, {}} : nullptr)
{
}

CNvLogStream::CNvLogStream(const CNvLogStream& other) : m_record(other.m_record)
{
    if (m_record)
        ++m_record->refCount;
}

CNvLogStream& CNvLogStream::operator=(const CNvLogStream& other)
{
    if (other.m_record)
        ++other.m_record->refCount;
    Drop();
    m_record = other.m_record;
    return *this;
}

CNvLogStream::~CNvLogStream() { Drop(); }

void CNvLogStream::Drop()
{
    // Emit reads the text, level and context from the record, so it has to run before the delete.
    if (m_record && --m_record->refCount == 0) {
        Emit();
        delete m_record;
    }
    // Cleared even when other copies still hold the record, so this stream gives up its share
    // once.
    m_record = nullptr;
}

void CNvLogStream::Emit()
{
    // The named array keeps the bytes alive while Write uses the pointer into them.
    const CNvByteArray utf8 = m_record->text.toUtf8();
    m_record->context.Write(utf8.constData(), m_record->level);
}

CNvLogStream& CNvLogStream::AppendUtf8(const char* text)
{
    if (m_record && text)
        m_record->text += QString::fromUtf8(text);
    return *this;
}

CNvLogStream& CNvLogStream::AppendString(const CNvString& text)
{
    if (m_record)
        m_record->text += text;
    return *this;
}

CNvLogStream& CNvLogStream::AppendStringRef(const CNvString& text, int position, int length)
{
    // midRef avoids a temporary copy of the substring. Qt clips the range to the string, and a
    // length of −1 takes everything from position on.
    if (m_record)
        m_record->text += text.midRef(position, length);
    return *this;
}

CNvLogStream& CNvLogStream::AppendByteArray(const CNvByteArray& text)
{
    if (m_record)
        m_record->text += QString::fromUtf8(text);
    return *this;
}

CNvLogStream& CNvLogStream::AppendChar(char c)
{
    // The byte is read as Latin-1, so 0xE9 becomes U+00E9; the bytes of a multi-byte UTF-8
    // character must go through AppendUtf8 instead.
    if (m_record)
        m_record->text += QLatin1Char(c);
    return *this;
}

CNvLogStream& CNvLogStream::AppendInt(int32_t value)
{
    if (m_record)
        m_record->text += QString::number(value);
    return *this;
}

CNvLogStream& CNvLogStream::AppendUInt(uint32_t value)
{
    if (m_record)
        m_record->text += QString::number(value);
    return *this;
}

CNvLogStream& CNvLogStream::AppendLong(int32_t value) { return AppendInt64(value); }

CNvLogStream& CNvLogStream::AppendInt64(int64_t value)
{
    if (m_record)
        m_record->text += QString::number(qlonglong(value));
    return *this;
}

CNvLogStream& CNvLogStream::AppendUInt64(uint64_t value)
{
    if (m_record)
        m_record->text += QString::number(qulonglong(value));
    return *this;
}

CNvLogStream& CNvLogStream::AppendDouble(double value)
{
    // Six significant digits: 0.5 stays 0.5, but 1234567.0 becomes 1.23457e+06.
    if (m_record)
        m_record->text += QString::number(value, 'g', 6);
    return *this;
}

CNvLogStream& CNvLogStream::operator<<(const void* p)
{
    // The hexadecimal digits are not padded, so address 255 prints as 0xff and null as 0x0.
    if (m_record)
        m_record->text += QStringLiteral("0x") + QString::number(quintptr(p), 16);
    return *this;
}

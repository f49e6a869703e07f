#pragma once
// Engine logging: one line of English text per message. Every line that passes the level filter
// goes to the debugger output (stderr here); lines whose log site asks for it also go to the daily
// log file written by a background thread (see nv_log_file_writer.h).
//
// Two styles:
//   NvError() << "Failed to make path " << path;          // stream, emitted when the last holder drops it
//   NvErrorF("Bad value %d", value);                      // printf, cut at 1023 bytes
// A log site that wants the line in the log file builds its context with the flag set:
//   CNvLogContext(true).Error() << "Capture device failed";

#include "engine/foundation/nv_types.h"

#include <cstdarg>

enum ENvLogLevel : int32_t
{
    NV_LOG_DEBUG = 0,
    NV_LOG_WARNING = 1,
    NV_LOG_ERROR = 2,
};

// The global level filter: 0 nothing, 1 errors only, 2 warnings and errors, 3 and above everything.
// It starts at 3; the engine never changes it (tests do).
int32_t NvLogLevel();
void NvSetLogLevel(int32_t level);
bool NvLogLevelPasses(int32_t level);

// Writes a UTF-8 line (no trailing newline) at the given level.
void NvLogWrite(const char* text, int32_t level, bool toLogFile);
// The same, prefixed with "file(line), function: ".
void NvLogWriteWithContext(const char* text, int32_t level, const char* file, int32_t line, const char* function,
                           bool toLogFile);

class CNvLogStream;

// A small record built at each log site.
struct CNvLogContext
{
    explicit CNvLogContext(bool toLogFile = false, const char* file = nullptr, int32_t line = 0,
                           const char* function = nullptr)
        : toLogFile(toLogFile), line(line), file(file), function(function)
    {
    }

    bool toLogFile;
    int32_t line;
    const char* file;
    const char* function;

    CNvLogStream Debug() const;
    CNvLogStream Warning() const;
    CNvLogStream Error() const;

    void DebugF(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void WarningF(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void ErrorF(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void LogV(int32_t level, const char* format, va_list args) const;

    // Sends finished text through the filter to its destinations.
    void Write(const char* text, int32_t level) const;
};

// A message being built. Copies share one record; the release of the last copy emits the text.
// A stream belongs to the thread that builds it.
class CNvLogStream
{
public:
    CNvLogStream(const CNvLogContext& context, int32_t level);
    CNvLogStream(const CNvLogStream& other);
    CNvLogStream& operator=(const CNvLogStream& other);
    ~CNvLogStream();

    CNvLogStream& AppendUtf8(const char* text);
    CNvLogStream& AppendString(const CNvString& text);
    CNvLogStream& AppendStringRef(const CNvString& text, int position, int length);
    CNvLogStream& AppendByteArray(const CNvByteArray& text);
    CNvLogStream& AppendChar(char c);
    CNvLogStream& AppendInt(int32_t value);
    CNvLogStream& AppendUInt(uint32_t value);
    CNvLogStream& AppendLong(int32_t value);
    CNvLogStream& AppendInt64(int64_t value);
    CNvLogStream& AppendUInt64(uint64_t value);
    CNvLogStream& AppendDouble(double value);

    CNvLogStream& operator<<(const char* text) { return AppendUtf8(text); }
    CNvLogStream& operator<<(const CNvString& text) { return AppendString(text); }
    CNvLogStream& operator<<(const CNvByteArray& text) { return AppendByteArray(text); }
    CNvLogStream& operator<<(char c) { return AppendChar(c); }
    CNvLogStream& operator<<(int value) { return AppendInt(value); }
    CNvLogStream& operator<<(unsigned value) { return AppendUInt(value); }
    CNvLogStream& operator<<(long value) { return AppendInt64(value); }
    CNvLogStream& operator<<(unsigned long value) { return AppendUInt64(value); }
    CNvLogStream& operator<<(long long value) { return AppendInt64(value); }
    CNvLogStream& operator<<(unsigned long long value) { return AppendUInt64(value); }
    CNvLogStream& operator<<(double value) { return AppendDouble(value); }
    CNvLogStream& operator<<(float value) { return AppendDouble(value); }
    CNvLogStream& operator<<(bool value) { return AppendUtf8(value ? "true" : "false"); }
    CNvLogStream& operator<<(const void* p);

private:
    struct Record;
    void Emit();
    void Drop();

    Record* m_record; // null when the level filter drops the line: appends are then free
};

// Log sites without source information (the engine's usual form).
inline CNvLogStream NvDebug() { return CNvLogContext().Debug(); }
inline CNvLogStream NvWarning() { return CNvLogContext().Warning(); }
inline CNvLogStream NvError() { return CNvLogContext().Error(); }
#define NvDebugF(...) CNvLogContext().DebugF(__VA_ARGS__)
#define NvWarningF(...) CNvLogContext().WarningF(__VA_ARGS__)
#define NvErrorF(...) CNvLogContext().ErrorF(__VA_ARGS__)

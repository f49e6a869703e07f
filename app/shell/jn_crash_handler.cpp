#include "app/shell/jn_crash_handler.h"

#include "engine/plugins/plux_action_watch.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

// Everything the handler needs, prepared at installation: a signal handler may only make
// async-signal-safe calls, so it formats into fixed buffers and never allocates.
constexpr size_t kPathCapacity = 4096;
constexpr int kMaxFolderLevels = 64;
constexpr int kMaxFrames = 128;
constexpr size_t kAltStackSize = 256 * 1024;

struct SCrashState
{
    // The log folder, and each of its ancestors that may need making, shortest first.
    char folder[kPathCapacity] = {};
    char ancestors[kMaxFolderLevels][kPathCapacity] = {};
    int ancestorCount = 0;
    char buildId[128] = {};
    char program[kPathCapacity] = {};
    // Seconds east of UTC at installation.
    long utcOffset = 0;
};

SCrashState g_state;
std::atomic<bool> g_installed{false};
std::atomic<int> g_handling{0};

const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

// --- Async-signal-safe formatting -----------------------------------------------------------

struct SBuffer
{
    char* data;
    size_t capacity;
    size_t length = 0;

    void append(const char* text)
    {
        while (*text && length + 1 < capacity)
            data[length++] = *text++;
        data[length] = '\0';
    }
    void appendNumber(int64_t value, int width = 0)
    {
        char digits[24];
        int count = 0;
        const bool negative = value < 0;
        uint64_t magnitude = negative ? uint64_t(-(value + 1)) + 1 : uint64_t(value);
        do {
            digits[count++] = char('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0 && count < int(sizeof(digits)));
        if (negative)
            append("-");
        for (int pad = count; pad < width; ++pad)
            append("0");
        char one[2] = {0, 0};
        while (count > 0) {
            one[0] = digits[--count];
            append(one);
        }
    }
};

void WriteAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += written;
        length -= size_t(written);
    }
}

struct SCivilTime
{
    int64_t year;
    int month, day, hour, minute, second;
};

// Local civil time from seconds since the epoch, by arithmetic alone (localtime_r may lock).
SCivilTime CivilTimeOf(int64_t seconds)
{
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Days to a proleptic Gregorian date (H. Hinnant's civil_from_days).
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    SCivilTime t;
    t.day = int(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    t.month = int(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    t.year = yearOfEra + era * 400 + (t.month <= 2 ? 1 : 0);
    t.hour = int(rest / 3600);
    t.minute = int(rest % 3600 / 60);
    t.second = int(rest % 60);
    return t;
}

void AppendTime(SBuffer& out, const SCivilTime& t, const char* dateTimeSeparator, const char* timeSeparator)
{
    out.appendNumber(t.year, 4);
    out.append("-");
    out.appendNumber(t.month, 2);
    out.append("-");
    out.appendNumber(t.day, 2);
    out.append(dateTimeSeparator);
    out.appendNumber(t.hour, 2);
    out.append(timeSeparator);
    out.appendNumber(t.minute, 2);
    out.append(timeSeparator);
    out.appendNumber(t.second, 2);
}

// The interrupted instruction's address, from the signal's machine context.
void* InterruptedAddress(const void* context)
{
    if (!context)
        return nullptr;
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return reinterpret_cast<void*>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return nullptr;
#endif
}

void WriteReport(int signal, const siginfo_t* info, const void* context)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const SCivilTime local = CivilTimeOf(int64_t(now.tv_sec) + g_state.utcOffset);

    for (int i = 0; i < g_state.ancestorCount; ++i)
        ::mkdir(g_state.ancestors[i], 0755);

    char path[kPathCapacity + 64];
    SBuffer pathOut{path, sizeof(path)};
    pathOut.append(g_state.folder);
    pathOut.append("/");
    AppendTime(pathOut, local, "-", "-");
    pathOut.append("PradovaCrash.dmp");
    if (pathOut.length + 1 >= sizeof(path))
        return;

    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        // No report, but a plug-in that crashed is still kept out at the next start.
        NvPluxWriteCrashedAction(-1);
        return;
    }

    char header[kPathCapacity + 512];
    SBuffer out{header, sizeof(header)};
    out.append("Vantrel crash report\nSignal: ");
    out.appendNumber(signal);
    out.append(" (");
    out.append(SignalName(signal));
    out.append(")\n");
    if (info) {
        out.append("Code: ");
        out.appendNumber(info->si_code);
        out.append("\nAddress: 0x");
        char hex[2 * sizeof(uintptr_t) + 1];
        uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
        for (int i = int(sizeof(hex)) - 2; i >= 0; --i) {
            hex[i] = "0123456789abcdef"[address & 0xF];
            address >>= 4;
        }
        hex[sizeof(hex) - 1] = '\0';
        out.append(hex);
        out.append("\n");
    }
    out.append("Time: ");
    AppendTime(out, local, " ", ":");
    out.append("\nBuild id: ");
    out.append(g_state.buildId);
    out.append("\nProgram: ");
    out.append(g_state.program);
    out.append("\nThread: ");
    out.appendNumber(int64_t(::syscall(SYS_gettid)));
    out.append("\n");
    WriteAll(fd, out.data, out.length);
    // The plug-in, action and bundle when the thread was inside a plug-in's action.
    NvPluxWriteCrashedAction(fd);
    WriteAll(fd, "Backtrace:\n", 11);

    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    // Start at the interrupted instruction, leaving out this handler's own frames. The frames
    // below it hold return addresses, which lie after their call: one byte back keeps them inside
    // the calling function (a call to a function that never returns may end its caller).
    int first = 0;
    const void* interrupted = InterruptedAddress(context);
    for (int i = 0; i < count; ++i) {
        if (interrupted && frames[i] == interrupted) {
            first = i;
            break;
        }
    }
    for (int i = first + 1; i < count; ++i)
        frames[i] = static_cast<char*>(frames[i]) - 1;
    // Writes straight to the file, without allocating.
    ::backtrace_symbols_fd(frames + first, count - first, fd);
    ::close(fd);
}

void CrashSignalHandler(int signal, siginfo_t* info, void* context)
{
    // One report per process: a second thread crashing meanwhile only ends the process.
    if (g_handling.fetch_add(1) == 0)
        WriteReport(signal, info, context);

    // Die by the same signal: back to the default action, then raise it again; the raised signal
    // is delivered, with the default action, as soon as this handler returns and unblocks it.
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof(fallback));
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
}

int FindBuildId(dl_phdr_info* info, size_t, void* data)
{
    // The first object listed is the program itself.
    auto* out = static_cast<QByteArray*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_NOTE)
            continue;
        const char* note = reinterpret_cast<const char*>(info->dlpi_addr + header.p_vaddr);
        const char* end = note + header.p_memsz;
        while (note + sizeof(ElfW(Nhdr)) <= end) {
            const auto* nhdr = reinterpret_cast<const ElfW(Nhdr)*>(note);
            const char* name = note + sizeof(ElfW(Nhdr));
            const char* desc = name + ((nhdr->n_namesz + 3) & ~3u);
            if (desc + nhdr->n_descsz > end)
                break;
            if (nhdr->n_type == NT_GNU_BUILD_ID && nhdr->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
                *out = QByteArray(desc, int(nhdr->n_descsz)).toHex();
                return 1;
            }
            note = desc + ((nhdr->n_descsz + 3) & ~3u);
        }
    }
    return 1;
}

void CopyInto(char* target, size_t capacity, const QByteArray& text)
{
    const size_t length = std::min(size_t(text.size()), capacity - 1);
    std::memcpy(target, text.constData(), length);
    target[length] = '\0';
}

void PrepareState()
{
    const QString folder = QDir::cleanPath(crashReportFolder());
    CopyInto(g_state.folder, kPathCapacity, QFile::encodeName(folder));
    NvSetPluginCrashRecordFile(pluginCrashRecordFile());
    // Every ancestor up to the folder, so a missing documents folder is made as well.
    QStringList levels;
    for (QString path = folder; !path.isEmpty() && path != QLatin1String("/");) {
        levels.prepend(path);
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        path = slash > 0 ? path.left(slash) : QString();
    }
    g_state.ancestorCount = 0;
    for (const QString& level : levels) {
        if (g_state.ancestorCount == kMaxFolderLevels)
            break;
        CopyInto(g_state.ancestors[g_state.ancestorCount++], kPathCapacity, QFile::encodeName(level));
    }

    QByteArray buildId;
    dl_iterate_phdr(FindBuildId, &buildId);
    CopyInto(g_state.buildId, sizeof(g_state.buildId), buildId.isEmpty() ? QByteArray("unknown") : buildId);

    char program[kPathCapacity] = {};
    const ssize_t length = ::readlink("/proc/self/exe", program, sizeof(program) - 1);
    CopyInto(g_state.program, kPathCapacity, length > 0 ? QByteArray(program, int(length)) : QByteArray());

    const time_t now = ::time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    g_state.utcOffset = local.tm_gmtoff;

    // backtrace() loads its unwinder on first use, which allocates: do it here, not in the handler.
    void* frames[4];
    ::backtrace(frames, 4);
}

// The calling thread's alternate signal stack; freed (after it is switched off) when the thread
// ends.
struct SAltStack
{
    void* memory = nullptr;
    ~SAltStack()
    {
        if (!memory)
            return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        std::free(memory);
    }
};

} // namespace

bool installCrashAltStackOnCurrentThread()
{
    thread_local SAltStack altStack;
    if (altStack.memory)
        return true;
    void* memory = std::malloc(kAltStackSize);
    if (!memory)
        return false;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAltStackSize;
    stack.ss_flags = 0;
    if (::sigaltstack(&stack, nullptr) != 0) {
        std::free(memory);
        return false;
    }
    altStack.memory = memory;
    return true;
}

bool installCrashHandler()
{
    if (!g_installed.exchange(true))
        PrepareState();
    bool ok = installCrashAltStackOnCurrentThread();
    for (int signal : kSignals) {
        struct sigaction action;
        std::memset(&action, 0, sizeof(action));
        action.sa_sigaction = CrashSignalHandler;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ok = ::sigaction(signal, &action, nullptr) == 0 && ok;
    }
    return ok;
}

QString crashReportFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/log");
}

QString pluginCrashRecordFile()
{
    return crashReportFolder() + QStringLiteral("/PluginCrashes.txt");
}

QString crashReportFileName(const QDateTime& localTime)
{
    return localTime.toString(QStringLiteral("yyyy-MM-dd-HH-mm-ss")) + QStringLiteral("PradovaCrash.dmp");
}

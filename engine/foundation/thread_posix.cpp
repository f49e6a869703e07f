// The POSIX stand-ins of the thread core: thread creation with a stack size, the thread name (15
// bytes, the full name stays the object's name), priorities as nice values and scheduling classes,
// the key that finishes adopted threads when they exit, the monotonic clock and the processor count.

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_thread.h"
#include "engine/foundation/nv_thread_data.h"
#include "engine/foundation/nv_thread_private.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <limits>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

void* ThreadMain(void* arg)
{
    NvThreadEntry(static_cast<SNvThreadStart*>(arg));
    return nullptr;
}

pthread_key_t g_adoptedKey;
pthread_once_t g_adoptedKeyOnce = PTHREAD_ONCE_INIT;

void AdoptedThreadExited(void* value)
{
    NvFinishAdoptedThread(static_cast<CNvThreadData*>(value));
}

void CreateAdoptedKey()
{
    pthread_key_create(&g_adoptedKey, AdoptedThreadExited);
}

// Nice offsets from the process's own nice value for priorities 1-6 (0 is the idle class).
constexpr int kNiceOffsets[7] = {0, 10, 5, 0, -5, -10, -15};

int ProcessBaseNice()
{
    static const int base = [] {
        errno = 0;
        const int value = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
        return errno == 0 ? value : 0;
    }();
    return base;
}

std::atomic<bool> g_priorityFailureLogged{false};

} // namespace

bool NvPosixCreateThread(SNvThreadStart* start, uint32_t stackSize, pthread_t* handle)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    if (stackSize > 0) {
        const long page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
        size_t size = std::max<size_t>(stackSize, PTHREAD_STACK_MIN);
        size = (size + static_cast<size_t>(page) - 1) / static_cast<size_t>(page) * static_cast<size_t>(page);
        pthread_attr_setstacksize(&attr, size);
    }
    const int result = pthread_create(handle, &attr, ThreadMain, start);
    pthread_attr_destroy(&attr);
    return result == 0;
}

void NvPosixSetCurrentThreadName(const QByteArray& name)
{
    // The system keeps 15 bytes; cut on a character boundary so the name stays valid UTF-8.
    int length = std::min(name.size(), 15);
    if (length < name.size()) {
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
            --length;
    }
    pthread_setname_np(pthread_self(), name.left(length).constData());
}

void NvPosixApplyCurrentThreadPriority(int priority)
{
    if (priority < NV_THREAD_PRIORITY_IDLE || priority >= NV_THREAD_PRIORITY_INHERIT)
        return; // a new thread already runs with its creator's class and nice value

    bool ok;
    sched_param param{};
    if (priority == NV_THREAD_PRIORITY_IDLE) {
        ok = pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) == 0;
    } else {
        int policy = SCHED_OTHER;
        sched_param current{};
        if (pthread_getschedparam(pthread_self(), &policy, &current) == 0 && policy != SCHED_OTHER)
            pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
        const int nice = std::max(-20, std::min(19, ProcessBaseNice() + kNiceOffsets[priority]));
        ok = setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice) == 0;
    }
    // Raising a priority needs a privilege most users lack: the thread then keeps its inherited
    // priority, which is said once rather than on every start.
    if (!ok && !g_priorityFailureLogged.exchange(true))
        NvError() << "CNvThread::start: Failed to set thread priority";
}

void NvPosixWatchAdoptedThread(CNvThreadData* data)
{
    pthread_once(&g_adoptedKeyOnce, CreateAdoptedKey);
    pthread_setspecific(g_adoptedKey, data);
}

int64_t NvMonotonicMilliseconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int NvCpuCount()
{
    for (int cpus = 1024; cpus <= 65536; cpus *= 4) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set)
            break;
        const size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const int result = sched_getaffinity(0, size, set);
        const int count = result == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (result == 0 && count > 0)
            return count;
        if (result != 0 && errno != EINVAL)
            break;
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? static_cast<int>(hardware) : 1;
}

uint32_t NvCurrentThreadId()
{
    thread_local const uint32_t id = static_cast<uint32_t>(syscall(SYS_gettid));
    return id;
}

void NvSleepMilliseconds(int64_t ms)
{
    if (ms <= 0)
        return;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t maxNs = std::numeric_limits<int64_t>::max();
    const int64_t nowNs = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    const int64_t deadlineNs = (ms > (maxNs - nowNs) / 1000000) ? maxNs : nowNs + ms * 1000000;
    timespec deadline;
    deadline.tv_sec = static_cast<time_t>(deadlineNs / 1000000000);
    deadline.tv_nsec = static_cast<long>(deadlineNs % 1000000000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

#include "tests/support/tsan_qt_threads.h"

#if defined(__SANITIZE_THREAD__)
#define VANTREL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VANTREL_TSAN 1
#endif
#endif

#if defined(VANTREL_TSAN)
#include <QString>
#include <QThread>

#include <cstring>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();

// The sanitizer's own definitions of the calls replaced below. Where its runtime is linked into the
// executable (clang) they sit there beside ours, and the next definition in the search order is the
// C library's: taking that one would start threads (and make descriptors) the sanitizer never
// registers, and its joins would then fail. Where the runtime is a shared library they resolve to it.
extern "C" int __interceptor_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)
    __attribute__((weak));
extern "C" int __interceptor_eventfd(unsigned int, int) __attribute__((weak));

namespace {

thread_local bool t_unrecorded = false;

struct SStart
{
    void* (*routine)(void*);
    void* arg;
};

void* StartUnrecorded(void* raw)
{
    t_unrecorded = true;
    __tsan_ignore_thread_begin();
    const SStart start = *static_cast<SStart*>(raw);
    delete static_cast<SStart*>(raw);
    void* const result = start.routine(start.arg);
    __tsan_ignore_thread_end();
    return result;
}

// QThread::start hands pthread_create its QThread as the argument; the threads Qt makes for its
// network access manager, its bearer management, its D-Bus connections, the xcb event reader, the
// file dialog's information gatherer and the global thread pool are told by their names or classes.
bool IsQtWorkerThread(void* caller, void* arg)
{
    Dl_info info{};
    if (!caller || !dladdr(caller, &info) || !info.dli_sname ||
        std::strcmp(info.dli_sname, "_ZN7QThread5startENS_8PriorityE") != 0)
        return false;
    const auto* thread = static_cast<const QThread*>(arg);
    const QString name = thread->objectName();
    return name == QLatin1String("QNetworkAccessManager thread") ||
           name == QLatin1String("Qt bearer thread") ||
           std::strcmp(thread->metaObject()->className(), "QDBusConnectionManager") == 0 ||
           // The xcb platform's event reader hands X events to the GUI thread under xcb's own lock.
           std::strcmp(thread->metaObject()->className(), "QXcbEventQueue") == 0 ||
           // A file dialog's model gathers file information on a thread of its own and hands it
           // over (and is stopped) through Qt's wait conditions, out of the sanitizer's sight.
           std::strcmp(thread->metaObject()->className(), "QFileInfoGatherer") == 0 ||
           // Qt's global thread pool scales large images (smooth scaling, image readers) in
           // pieces and hands them back through its own wait conditions.
           std::strcmp(thread->metaObject()->className(), "QThreadPoolThread") == 0;
}

} // namespace

// Every pthread_create of the test process comes here first (the executable's definition comes
// before the sanitizer's) and goes on to the sanitizer's (the next definition), which starts the
// thread; only the threads above start unrecorded.
extern "C" __attribute__((visibility("default"))) int
pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*), void* arg)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create next = __interceptor_pthread_create
                                   ? &__interceptor_pthread_create
                                   : reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (!IsQtWorkerThread(__builtin_return_address(0), arg))
        return next(thread, attr, routine, arg);
    auto* start = new SStart{routine, arg};
    const int result = next(thread, attr, &StartUnrecorded, start);
    if (result != 0)
        delete start;
    return result;
}

// The event loop of such a thread wakes through an eventfd it makes for itself, which other threads
// write when they post to it; the sanitizer would record the making as a write that those threads'
// writes race with, as the descriptor reaches them through Qt's futex-based locks. Made past the
// sanitizer, the descriptor is one it does not track: the thread's wake-ups then carry no
// happens-before edge, which its unrecorded accesses do not need.
extern "C" __attribute__((visibility("default"))) int eventfd(unsigned int count, int flags)
{
    if (t_unrecorded)
        return int(syscall(SYS_eventfd2, count, flags));
    using Make = int (*)(unsigned int, int);
    static const Make next =
        __interceptor_eventfd ? &__interceptor_eventfd : reinterpret_cast<Make>(dlsym(RTLD_NEXT, "eventfd"));
    return next(count, flags);
}

// QCoreApplication::postEvent from our worker threads: Qt appends to the receiver thread's list of
// posted events (and grows it) under a QMutex, a futex the sanitizer does not see, and the GUI thread
// moves and reads that list in sendPostedEvents, so the list's memory read as raced on whenever the
// GUI thread went through its events before reading the wake-up written after the append. What Qt
// does inside the call goes unrecorded; the event, made by the caller before the call, and every
// access of ours around it are recorded as before, and the wake-up's synchronisation is still seen.
// (Calls made inside QtCore itself do not come here.)
void PostEventUnrecorded(QObject* receiver, QEvent* event,
                         int priority) __asm__("_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
__attribute__((visibility("default"))) void PostEventUnrecorded(QObject* receiver, QEvent* event,
                                                                int priority)
{
    using Post = void (*)(QObject*, QEvent*, int);
    static const Post next = reinterpret_cast<Post>(
        dlvsym(RTLD_NEXT, "_ZN16QCoreApplication9postEventEP7QObjectP6QEventi", "Qt_5"));
    __tsan_ignore_thread_begin();
    next(receiver, event, priority);
    __tsan_ignore_thread_end();
}

void vantrel::test::LeaveQtWorkerThreadsUnrecorded() {}

#else

void vantrel::test::LeaveQtWorkerThreadsUnrecorded() {}

#endif

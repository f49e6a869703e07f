#pragma once
// Under ThreadSanitizer, the memory accesses of the worker threads Qt starts for itself (the network
// access manager's HTTP thread, the bearer thread, the D-Bus connection thread, the xcb platform's
// event reader) are not recorded.
// Qt hands requests, replies, strings and connection lists between those threads and the GUI thread
// under its own futex-based QMutex and a QThread::wait on a detached thread, none of which
// ThreadSanitizer can see since Qt is not instrumented, so every such hand-off would read as a race.
// Our code never runs on those threads, their synchronisation (eventfd and pipe wake-ups, pthread
// calls) is still seen, and every other thread is recorded as before: races among our own threads
// and the GUI thread, with or without a Qt frame on the stack, still report. Likewise what Qt does
// inside QCoreApplication::postEvent (its posted-event list, guarded by the same kind of lock) goes
// unrecorded when our threads post. Without ThreadSanitizer this file adds nothing.

namespace vantrel::test {

// The filter is a definition of pthread_create in the test executable; the test main calls this
// so that the linker takes the filter from the support library. It does nothing else.
void LeaveQtWorkerThreadsUnrecorded();

} // namespace vantrel::test

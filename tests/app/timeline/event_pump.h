#pragma once
// Running the event loop in the timeline's tests: rows, blocks and dialogs taken away go with
// deleteLater, so each turn also carries out the deferred deletions.

#include <QCoreApplication>
#include <QElapsedTimer>

namespace timelinetest {

// At least one turn of the event loop, and more until `ms` have passed.
inline void Pump(int ms = 0)
{
    QElapsedTimer timer;
    timer.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    } while (timer.elapsed() < ms);
}

} // namespace timelinetest

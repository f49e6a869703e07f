#pragma once
// Waiting in the main window's tests: the event loop run for a while, or until a condition holds,
// deferred deletions included (closing a window deletes it later).

#include "engine/foundation/nv_wait_progress.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <QWindow>

#include <functional>

namespace mainwindowtest {

inline void Pump(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

inline bool PumpUntil(const std::function<bool()>& condition, int ms = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return condition();
}

// Pumps until the condition holds while the editor's picture work (decoding, drawing) moves on: a
// busy machine may make playback slow, not stuck. Gives up once that work has stood still for
// stallMs; totalMs only guards against a hang that keeps some work moving.
inline bool PumpWhilePicturesProgress(const std::function<bool()>& condition, uint32_t stallMs = 20000,
                                      uint64_t totalMs = 180000)
{
    NvWaitWhileProgressing(
        [&](uint32_t ms) {
            PumpUntil(condition, int(ms));
            return condition();
        },
        NvPictureWorkProgress, stallMs, totalMs, 50);
    return condition();
}

// The editor's window shows itself maximised shortly after it is made. Until that show has been
// handled (its window exposed), the show's own notices are still to come: on a busy machine they
// arrived after a test had made the window normal and sized it, put it back in the maximised state
// and left it at its first 800 x 600, so a size asked then was lost. Tests that size the window
// wait for this first.
inline bool ShownAndExposed(const QWidget* window)
{
    return window && window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed();
}

} // namespace mainwindowtest
